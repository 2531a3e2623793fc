#!/usr/bin/env python3
"""Benchmark runner: times whole conversions of 1,000 / 10,000 / 100,000 buttons beside a plain
copy of their output, measures peak memory, runs the in-process Google Benchmarks, and writes
the results (JSON, a Markdown table and a PNG plot of time against buttons).

    python3 bench/run-benchmarks.py [--sizes 1000,10000,100000] [--repeat 10] [--out build/bench]
                                    [--plot docs/performance.png]

Each whole command is run --repeat times in a fresh process; the runner takes the wall time
and, from wait4(), the peak resident memory of that process. The tables give the median and
the best time; the plot and the ratios use the best, which other work on a shared machine
disturbs least. The load average before and after is recorded beside them.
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


def build():
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "-j2", "--target",
                    "quimbalet-cli", "make-bench-pages", "quimbalet-bench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def run_once(argv, before=None):
    """Runs argv once in a new process; returns (seconds, peak resident KiB)."""
    if before:
        before()
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, argv))}")
    return seconds, usage.ru_maxrss


def measure(argv, repeat, before=None):
    runs = [run_once(argv, before) for _ in range(repeat)]
    times = [seconds for seconds, _ in runs]
    return {"median_s": statistics.median(times), "min_s": min(times), "max_s": max(times),
            "peak_kib": max(kib for _, kib in runs), "runs": len(runs)}


def remove(path):
    def remover():
        if path.exists():
            path.unlink()
    return remover


def window_startup():
    # TODO(window): the Qt window does not exist yet. Once it does, start it here with
    # QT_QPA_PLATFORM=offscreen and a flag that makes it quit at its first paint, time it with
    # measure(), and report the median beside the conversions.
    return None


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
        # Fewer repetitions of the largest size keep the run short; its spread is small.
        n = max(3, repeat if buttons <= 10000 else repeat // 2)
        row = {"buttons": buttons, "input_bytes": dat.stat().st_size}
        row["convert_new"] = measure(convert, n, remove(pages))
        row["output_bytes"] = pages.stat().st_size
        row["update_same_size"] = measure(convert, n)
        row["cp"] = measure(["/bin/cp", str(pages), str(copy)], n, remove(copy))
        row["cp_fsync"] = measure(["/bin/dd", f"if={pages}", f"of={copy}", "bs=1M", "conv=fsync", "status=none"],
                                  n, remove(copy))
        row["window_startup"] = window_startup()
        new = row["convert_new"]["min_s"]
        row["in_MBps"] = row["input_bytes"] / new / 1e6
        row["out_MBps"] = row["output_bytes"] / new / 1e6
        row["ratio_to_cp"] = new / row["cp"]["min_s"]
        row["ratio_to_cp_fsync"] = new / row["cp_fsync"]["min_s"]
        row["peak_to_output"] = row["convert_new"]["peak_kib"] * 1024 / row["output_bytes"]
        row["us_per_button"] = new / buttons * 1e6
        results.append(row)
        print(f"{buttons:>7} buttons (best): new {new:.3f}s, update {row['update_same_size']['min_s']:.3f}s, "
              f"cp {row['cp']['min_s']:.3f}s, cp+fsync {row['cp_fsync']['min_s']:.3f}s, "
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
        rows.append({"name": entry["run_name"], "ms": entry["real_time"],
                     "in_MBps": entry.get("in_MB/s"), "out_MBps": entry.get("out_MB/s")})
    return rows


def markdown(results, benchmarks, load):
    mib = lambda kib: f"{kib / 1024:.1f}"
    both = lambda m: f"{m['median_s']:.3f} ({m['min_s']:.3f})"
    lines = [f"Load average before and after: {load[0]:.2f}, {load[1]:.2f}. Times in seconds: median (best).", "",
             "| Buttons | Input MB | Output MB | New file s | Update s | cp s | cp+fsync s | in MB/s | out MB/s "
             "| × cp | × cp+fsync | µs/button | Peak MiB new | Peak MiB update | Peak ÷ output |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append(
            f"| {r['buttons']:,} | {r['input_bytes'] / 1e6:.1f} | {r['output_bytes'] / 1e6:.1f} "
            f"| {both(r['convert_new'])} | {both(r['update_same_size'])} "
            f"| {both(r['cp'])} | {both(r['cp_fsync'])} | {r['in_MBps']:.0f} | {r['out_MBps']:.0f} "
            f"| {r['ratio_to_cp']:.1f} | {r['ratio_to_cp_fsync']:.1f} | {r['us_per_button']:.1f} "
            f"| {mib(r['convert_new']['peak_kib'])} | {mib(r['update_same_size']['peak_kib'])} "
            f"| {r['peak_to_output']:.1f} |")
    lines += ["", "| In-process (Google Benchmark, median of 3) | ms | in MB/s | out MB/s |", "|---|---:|---:|---:|"]
    for b in benchmarks:
        fmt = lambda v: "" if v is None else f"{v:.0f}"
        lines.append(f"| {b['name']} | {b['ms']:.2f} | {fmt(b['in_MBps'])} | {fmt(b['out_MBps'])} |")
    return "\n".join(lines) + "\n"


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
                              ("update_same_size", "conversion, update in place", "s-"),
                              ("cp_fsync", "copy of the output + fsync (dd)", "^--"),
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
    benchmarks = [] if args.skip_google_benchmark else in_process(args.out)
    load = (load_before, os.getloadavg()[0])
    (args.out / "results.json").write_text(
        json.dumps({"load_average": load, "whole_commands": results, "in_process": benchmarks}, indent=2))
    table = markdown(results, benchmarks, load)
    (args.out / "results.md").write_text(table)
    print(table)
    plot(results, args.plot)


if __name__ == "__main__":
    main()
