#!/usr/bin/env python3
"""Benchmark runner: times whole conversions of 1,000 / 10,000 / 100,000 buttons beside a plain
copy of their output, measures peak memory, times the window's start-up to its first paint
(offscreen), runs the in-process Google Benchmarks, and writes the results (JSON, Markdown
tables and a PNG plot of time against buttons).

    python3 bench/run-benchmarks.py [--sizes 1000,10000,100000] [--repeat 10] [--out build/bench]
                                    [--plot docs/performance.png]

Each whole command is run --repeat times in a fresh process, the commands of one size taken in
turns (one run of each a round), so that those compared with each other see the machine alike;
the runner takes the wall time and, through GNU time, the peak resident memory of that process.
The tables give the median and the best time; the plot and the ratios use the best, which other
work on a shared machine disturbs least. The load average before and after is recorded beside them.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "default"


WINDOW_STARTUP = BUILD / "bench" / "quimbalet-window-startup"


def build():
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    targets = ["quimbalet-cli", "make-bench-pages", "quimbalet-bench", "quimbalet-floor"]
    # The window's tool is there only where the Qt front end is built; every generator makes
    # a folder for each target it knows.
    if (BUILD / "bench" / "CMakeFiles" / "quimbalet-window-startup.dir").is_dir():
        targets.append("quimbalet-window-startup")
    subprocess.run(["cmake", "--build", "--preset", "default", "-j2", "--target", *targets], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


TIME = "/usr/bin/time"
PEAK_FILE = Path(os.environ.get("TMPDIR", "/tmp")) / f"quimbalet-bench-peak-{os.getpid()}"


def run_once(argv, before=None, after=None, env=None, stdout=None, stderr=None):
    """Runs argv once in a new process, its output into the files `stdout` and `stderr` if
    given, then calls after(); returns (seconds, peak resident KiB).

    The process is started by GNU time, which forks it from its own small process and reports
    its peak memory: a process this runner spawned directly would count the runner's own
    memory (the kernel takes the peak of the memory the process had before its exec, which a
    spawn from Python shares with Python). The fork costs well under a millisecond."""
    if before:
        before()
    actions = [(os.POSIX_SPAWN_OPEN, fd, str(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
               for fd, path in ((1, stdout), (2, stderr)) if path]
    start = time.perf_counter()
    pid = os.posix_spawn(TIME, [TIME, "-q", "-f", "%M", "-o", str(PEAK_FILE), *map(str, argv)], env or os.environ,
                         file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, argv))}" + (f" (its errors: {stderr})" if stderr else ""))
    peak_kib = int(PEAK_FILE.read_text().split()[-1])
    if after:
        after()
    return seconds, peak_kib


def summary(runs):
    times = [seconds for seconds, _ in runs]
    return {"median_s": statistics.median(times), "min_s": min(times), "max_s": max(times),
            "peak_kib": max(kib for _, kib in runs), "runs": len(runs), "times_s": times}


def measure(argv, repeat, before=None, after=None, env=None, stdout=None, stderr=None):
    return summary([run_once(argv, before, after, env, stdout, stderr) for _ in range(repeat)])


def measure_in_turns(cases, repeat):
    """Runs each of `cases` ({name: (argv, before)}) once a round, for `repeat` rounds; returns
    {name: summary}. The host's speed drifts over minutes, so the cases that are compared with
    each other are taken in the same rounds, not one after the other: each then sees the machine
    as the others did. Every other round takes them in the reverse order, since the later of two
    runs close together can come out faster."""
    runs = {name: [] for name in cases}
    for round_ in range(repeat):
        order = list(cases.items())
        for name, (argv, before) in (order if round_ % 2 == 0 else reversed(order)):
            runs[name].append(run_once(argv, before))
    return {name: summary(taken) for name, taken in runs.items()}


def per_round_ratio(command, floor):
    """The median over the rounds of command ÷ floor, each round's pair taken minutes apart at most."""
    return statistics.median(c / f for c, f in zip(command["times_s"], floor["times_s"]))


def fresh_copy(source, target):
    """Copies the page file a timed update starts from, and puts the copy on the disk first:
    the update's own fsync would otherwise also wait for the copy's 48 MB, which a user's page
    file, written long before, never makes it do."""
    def copier():
        shutil.copyfile(source, target)
        os.sync()
    return copier


def remove(path):
    def remover():
        if path.exists():
            path.unlink()
    return remover


def window_startup(repeat, out):
    """Starts the window offscreen as the program does, up to its first paint: the whole
    process (wall time, peak memory) and, as the tool reports it, the time from main()."""
    if not WINDOW_STARTUP.exists():
        print("quimbalet-window-startup is not built (no Qt front end): no window start-up", file=sys.stderr)
        return None
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # The toolkit's warnings of every start (such as XDG_RUNTIME_DIR not set) go to a file.
    output, errors = out / "window-startup.txt", out / "window-startup-errors.txt"
    steps = []

    def collect():
        # main_to_first_paint_ms=… application_ms=… form_ms=… shown_ms=… paint_start_ms=…
        line = output.read_text().split()
        steps.append({key: float(value) for key, value in (item.split("=") for item in line)})

    # One start first, uncounted: the first start after a build reads the libraries and fonts
    # from the disk, which a user's second start does not.
    run_once([str(WINDOW_STARTUP)], env=env, stdout=output, stderr=errors)
    result = {"process": measure([str(WINDOW_STARTUP)], repeat, after=collect, env=env, stdout=output,
                                 stderr=errors)}
    result["in_process_ms"] = {key: {"median": statistics.median(s[key] for s in steps),
                                     "min": min(s[key] for s in steps)} for key in steps[0]}
    process, main_ms = result["process"], result["in_process_ms"]["main_to_first_paint_ms"]
    print(f"window start-up to first paint (offscreen): process {process['median_s'] * 1000:.0f} ms "
          f"(best {process['min_s'] * 1000:.0f}), from main() {main_ms['median']:.0f} ms "
          f"(best {main_ms['min']:.0f}), peak {process['peak_kib'] / 1024:.0f} MiB", flush=True)
    return result


def whole_commands(sizes, repeat, out):
    cli = str(BUILD / "cli" / "quimbalet-cli")
    results = []
    for buttons in sizes:
        folder = out / str(buttons)
        if folder.exists():
            shutil.rmtree(folder)
        subprocess.run([str(BUILD / "bench" / "make-bench-pages"), str(folder), str(buttons)], check=True,
                       stdout=subprocess.DEVNULL)
        dat, ini, pages, copy = folder / "zuv.dat", folder / "zuv.ini", folder / "pages.wbx", folder / "copy.wbx"
        convert = [cli, "--ini", str(ini), "--out", str(pages), str(dat)]
        row = {"buttons": buttons, "input_bytes": dat.stat().st_size}
        # The page file the updates start from, and the same page data with every button
        # changed: converted over a copy of that file, every button section differs.
        subprocess.run(convert, check=True, stdout=subprocess.DEVNULL)
        row["output_bytes"] = pages.stat().st_size
        changed = folder / "changed"
        subprocess.run([str(BUILD / "bench" / "make-bench-pages"), str(changed), str(buttons), "--changed"],
                       check=True, stdout=subprocess.DEVNULL)
        unchanged = folder / "unchanged.wbx"
        shutil.copyfile(pages, unchanged)
        # The same page file in UTF-16 (the same text, FF FE first), updated in a folder of its
        # own, so that each update replaces an older backup of its own kind.
        utf16 = folder / "unchanged-utf16.wbx"
        utf16.write_bytes(b"\xff\xfe" + unchanged.read_bytes().decode("cp932").encode("utf-16-le"))
        row["utf16_bytes"] = utf16.stat().st_size
        updated, updated16 = changed / "pages.wbx", changed / "utf16" / "pages.wbx"
        updated16.parent.mkdir(exist_ok=True)

        def update(target):
            return [cli, "--ini", str(ini), "--out", str(target), str(changed / "zuv.dat")]

        # The floors: the work each command cannot avoid, one small process each (bench/Floors.cpp),
        # writing as many bytes as the command's result, in folders of their own.
        floor = str(BUILD / "bench" / "quimbalet-floor")
        fresh_copy(utf16, updated16)()
        subprocess.run(update(updated16), check=True, stdout=subprocess.DEVNULL)
        utf16_result_bytes = updated16.stat().st_size
        floors = folder / "floors"
        (floors / "utf16").mkdir(parents=True, exist_ok=True)
        floor_new, floor_old, floor_old16 = floors / "new.wbx", floors / "pages.wbx", floors / "utf16" / "pages.wbx"

        # Fewer rounds for the largest size keep the run short; its spread is small.
        n = max(3, repeat if buttons <= 10000 else repeat // 2)
        row.update(measure_in_turns({
            "convert_new": (convert, remove(pages)),
            # The run into the page file it wrote before, which already holds every value.
            "update_same_size": (convert, None),
            # Each update of a changed page starts from a fresh copy of the file, already on
            # the disk (not timed).
            "update_changed": (update(updated), fresh_copy(unchanged, updated)),
            "update_changed_utf16": (update(updated16), fresh_copy(utf16, updated16)),
            "floor_new": ([floor, "new", str(dat), str(row["output_bytes"]), str(floor_new)], remove(floor_new)),
            "floor_update": ([floor, "update", str(changed / "zuv.dat"), str(floor_old), str(row["output_bytes"])],
                             fresh_copy(unchanged, floor_old)),
            "floor_update_utf16": ([floor, "update", str(changed / "zuv.dat"), str(floor_old16),
                                    str(utf16_result_bytes)], fresh_copy(utf16, floor_old16)),
            "cp": (["/bin/cp", str(pages), str(copy)], remove(copy)),
            "cp_fsync": (["/bin/dd", f"if={pages}", f"of={copy}", "bs=1M", "conv=fsync", "status=none"],
                         remove(copy)),
            # A durable copy of the conversion's own work: reading its input, then writing its
            # output and waiting for the disk.
            "durable_copy": (["/bin/sh", "-c",
                              'cat "$1" >/dev/null && exec dd if="$2" of="$3" bs=1M conv=fsync status=none',
                              "sh", str(dat), str(pages), str(copy)], remove(copy)),
        }, n))
        if pages.stat().st_size != row["output_bytes"] or updated.stat().st_size != row["output_bytes"]:
            sys.exit("the page data did not give page files of the same size each time")
        new = row["convert_new"]["min_s"]
        row["in_MBps"] = row["input_bytes"] / new / 1e6
        row["out_MBps"] = row["output_bytes"] / new / 1e6
        row["ratio_to_cp"] = new / row["cp"]["min_s"]
        row["ratio_to_cp_fsync"] = new / row["cp_fsync"]["min_s"]
        row["peak_to_output"] = row["convert_new"]["peak_kib"] * 1024 / row["output_bytes"]
        row["us_per_button"] = new / buttons * 1e6
        durable = row["durable_copy"]["min_s"]
        row["new_to_durable"] = new / durable
        row["update_to_durable"] = row["update_changed"]["min_s"] / durable
        row["utf16_to_cp932"] = row["update_changed_utf16"]["min_s"] / row["update_changed"]["min_s"]
        # Against the floors: the median of the per-round ratios, as the rounds were taken in turns.
        row["new_to_floor"] = per_round_ratio(row["convert_new"], row["floor_new"])
        row["update_to_floor"] = per_round_ratio(row["update_changed"], row["floor_update"])
        row["utf16_to_floor"] = per_round_ratio(row["update_changed_utf16"], row["floor_update_utf16"])
        row["update_peak_to_output"] = row["update_changed"]["peak_kib"] * 1024 / row["output_bytes"]
        row["utf16_peak_to_output"] = row["update_changed_utf16"]["peak_kib"] * 1024 / utf16_result_bytes
        # An update's peak against what it may take: 1.25 times the old file and 8 MiB.
        allowed = lambda old_bytes: 1.25 * old_bytes + 8 * 2**20
        row["update_peak_to_allowed"] = row["update_changed"]["peak_kib"] * 1024 / allowed(row["output_bytes"])
        row["utf16_peak_to_allowed"] = row["update_changed_utf16"]["peak_kib"] * 1024 / allowed(row["utf16_bytes"])
        results.append(row)
        print(f"{buttons:>7} buttons (best): new {new:.3f}s, update {row['update_same_size']['min_s']:.3f}s, "
              f"changed {row['update_changed']['min_s']:.3f}s, "
              f"UTF-16 changed {row['update_changed_utf16']['min_s']:.3f}s, "
              f"cp {row['cp']['min_s']:.3f}s, cp+fsync {row['cp_fsync']['min_s']:.3f}s, "
              f"durable copy {durable:.3f}s, "
              f"floors new {row['floor_new']['min_s']:.3f}s, update {row['floor_update']['min_s']:.3f}s, "
              f"UTF-16 update {row['floor_update_utf16']['min_s']:.3f}s, "
              f"peak {row['convert_new']['peak_kib'] / 1024:.0f} MiB", flush=True)
    return results


def in_process(out):
    report = out / "google-benchmark.json"
    subprocess.run([str(BUILD / "bench" / "quimbalet-bench"), "--benchmark_repetitions=3",
                    "--benchmark_report_aggregates_only=true", f"--benchmark_out={report}",
                    "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
    rows = []
    for entry in json.loads(report.read_text())["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        rows.append({"name": entry["run_name"].removesuffix("/real_time"), "ms": entry["real_time"],
                     "in_MBps": entry.get("in_MB/s"), "out_MBps": entry.get("out_MB/s")})
    return rows


def window_markdown(window):
    process, steps = window["process"], window["in_process_ms"]
    ms = lambda m: f"{m['median']:.1f} ({m['min']:.1f})"
    return [f"| Window start-up to first paint, offscreen ({process['runs']} starts) | ms |", "|---|---:|",
            f"| Whole process, from its start to the end of the first paint | "
            f"{process['median_s'] * 1000:.1f} ({process['min_s'] * 1000:.1f}) |",
            f"| In the process, from main() to the end of the first paint | {ms(steps['main_to_first_paint_ms'])} |",
            f"| · from main() to QApplication and the icon ready | {ms(steps['application_ms'])} |",
            f"| · from main() to TForm1 constructed | {ms(steps['form_ms'])} |",
            f"| · from main() to show() returned | {ms(steps['shown_ms'])} |",
            f"| · from main() to the form's first Paint event | {ms(steps['paint_start_ms'])} |",
            f"| Peak memory of the process, MiB | {process['peak_kib'] / 1024:.1f} |", ""]


def markdown(results, benchmarks, load, window):
    mib = lambda kib: f"{kib / 1024:.1f}"
    both = lambda m: f"{m['median_s']:.3f} ({m['min_s']:.3f})"
    lines = [f"Load average before and after: {load[0]:.2f}, {load[1]:.2f}. Times in seconds: median (best).", "",
             *(window_markdown(window) if window else []),
             "| Buttons | Input MB | Output MB | New file s | Update s | Update changed s | cp s | cp+fsync s "
             "| in MB/s | out MB/s | × cp | × cp+fsync | µs/button | Peak MiB new | Peak MiB update "
             "| Peak MiB changed | Peak ÷ output |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append(
            f"| {r['buttons']:,} | {r['input_bytes'] / 1e6:.1f} | {r['output_bytes'] / 1e6:.1f} "
            f"| {both(r['convert_new'])} | {both(r['update_same_size'])} | {both(r['update_changed'])} "
            f"| {both(r['cp'])} | {both(r['cp_fsync'])} | {r['in_MBps']:.0f} | {r['out_MBps']:.0f} "
            f"| {r['ratio_to_cp']:.1f} | {r['ratio_to_cp_fsync']:.1f} | {r['us_per_button']:.1f} "
            f"| {mib(r['convert_new']['peak_kib'])} | {mib(r['update_same_size']['peak_kib'])} "
            f"| {mib(r['update_changed']['peak_kib'])} "
            f"| {r['peak_to_output']:.1f} |")
    lines += ["", "| Buttons | Durable copy s | Update changed, UTF-16 s | UTF-16 MB | × durable, new "
              "| × durable, update changed | UTF-16 ÷ cp932 update | Peak MiB UTF-16 | Peak ÷ output, update changed |",
              "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append(
            f"| {r['buttons']:,} | {both(r['durable_copy'])} | {both(r['update_changed_utf16'])} "
            f"| {r['utf16_bytes'] / 1e6:.1f} | {r['new_to_durable']:.2f} | {r['update_to_durable']:.2f} "
            f"| {r['utf16_to_cp932']:.2f} | {mib(r['update_changed_utf16']['peak_kib'])} "
            f"| {r['update_peak_to_output']:.2f} |")
    lines += ["", "| Buttons | Floor new s | Floor update s | Floor UTF-16 update s | New ÷ floor "
              "| Update changed ÷ floor | UTF-16 update ÷ floor |", "|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append(
            f"| {r['buttons']:,} | {both(r['floor_new'])} | {both(r['floor_update'])} "
            f"| {both(r['floor_update_utf16'])} | {r['new_to_floor']:.2f} | {r['update_to_floor']:.2f} "
            f"| {r['utf16_to_floor']:.2f} |")
    lines += ["", *goals_markdown(results)]
    lines += ["", "| In-process (Google Benchmark, median of 3) | ms | in MB/s | out MB/s |", "|---|---:|---:|---:|"]
    for b in benchmarks:
        fmt = lambda v: "" if v is None else f"{v:.0f}"
        lines.append(f"| {b['name']} | {b['ms']:.2f} | {fmt(b['in_MBps'])} | {fmt(b['out_MBps'])} |")
    return "\n".join(lines) + "\n"


def goals(results):
    """The performance goals against the largest size (and its growth from the size 10 times
    smaller): (goal, measured text, met)."""
    largest = results[-1]
    # (goal, the row's ratio, its limit)
    limits = [
        ("peak memory, new file ≤ 0.2× the output", "peak_to_output", 0.2),
        ("peak memory, update ≤ 1.25× the old file + 8 MiB (÷ that)", "update_peak_to_allowed", 1.0),
        ("peak memory, the UTF-16 update ≤ 1.25× its old file + 8 MiB (÷ that)", "utf16_peak_to_allowed", 1.0),
        ("new page file ≤ 1.5× its floor (median of the rounds' ratios)", "new_to_floor", 1.5),
        ("update, every button changed ≤ 1.5× its floor", "update_to_floor", 1.5),
        ("the same update in UTF-16 ≤ 1.5× its floor", "utf16_to_floor", 1.5)]
    rows = [(goal, f"{largest[key]:.2f}×", largest[key] <= limit) for goal, key, limit in limits]
    smaller = [r for r in results if r["buttons"] * 10 == largest["buttons"]]
    if smaller:
        growth = largest["convert_new"]["min_s"] / smaller[0]["convert_new"]["min_s"]
        rows.append((f"growth {smaller[0]['buttons']:,} to {largest['buttons']:,} buttons ≤ 11× the time",
                     f"{growth:.1f}×", growth <= 11))
    return rows


def goals_markdown(results):
    return [f"| Goal ({results[-1]['buttons']:,} buttons, best times) | Measured | Met? |", "|---|---:|---|",
            *(f"| {goal} | {measured} | {'yes' if met else 'no'} |" for goal, measured, met in goals(results))]


def plot(results, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is missing (bash scripts/setup bench installs it): no plot", file=sys.stderr)
        return
    buttons = [r["buttons"] for r in results]
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=100)
    for key, label, style in [("convert_new", "conversion, new page file", "o-"),
                              ("update_same_size", "conversion, update in place, same data", "s-"),
                              ("update_changed", "conversion, update in place, every button changed", "D-"),
                              ("update_changed_utf16", "the same update of a UTF-16 page file", "P-"),
                              ("durable_copy", "durable copy: read the input, copy the output + fsync", "^--"),
                              ("cp", "cp of the output", "v--")]:
        ax.plot(buttons, [r[key]["min_s"] for r in results], style, label=label)
    last = results[-1]
    ax.plot(buttons, [last["convert_new"]["min_s"] * b / last["buttons"] for b in buttons], ":",
            color="grey", label="linear through the largest conversion")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("buttons")
    ax.set_ylabel("seconds (best of the repetitions)")
    ax.set_title("Conversion time against buttons")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path)
    print(f"plot: {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--plot", type=Path, default=ROOT / "docs" / "performance.png")
    parser.add_argument("--skip-google-benchmark", action="store_true")
    args = parser.parse_args()

    build()
    args.out.mkdir(parents=True, exist_ok=True)
    load_before = os.getloadavg()[0]
    results = whole_commands([int(s) for s in args.sizes.split(",")], args.repeat, args.out)
    # Starts are short and vary more than conversions: twice the repetitions.
    window = window_startup(2 * args.repeat, args.out)
    benchmarks = [] if args.skip_google_benchmark else in_process(args.out)
    load = (load_before, os.getloadavg()[0])
    (args.out / "results.json").write_text(json.dumps(
        {"load_average": load, "whole_commands": results, "window_startup": window, "in_process": benchmarks},
        indent=2))
    table = markdown(results, benchmarks, load, window)
    (args.out / "results.md").write_text(table)
    print(table)
    for goal, measured, met in goals(results):
        print(f"goal: {goal}: {measured} ({'met' if met else 'NOT met'})")
    plot(results, args.plot)


if __name__ == "__main__":
    main()
