#!/usr/bin/env python3
"""Benchmark: the update of page files as users have them, whatever their order and shape.

    python3 bench/run-update-shapes.py [--sizes 5000,100000] [--repeat 15] [--out build/bench/shapes]
                                       [--cli build/default/cli/quimbalet-cli]

For each size the runner makes the page data (make-bench-pages) and the page file it converts to,
then the page data with every button changed, and updates copies of that page file turned into
the shapes below, in the code page and in UTF-16 (the same text, FF FE first):

- in order: the page file as the converter wrote it;
- reversed: its sections in the reverse order;
- shuffled: its sections in a random order (seed QUIMBALET_TEST_SEED, or 1);
- shaped: after every header a comment and a line without "=", the first key once more in every
  tenth section, a line of 3,000 bytes in every hundredth;
- roughened: shaped, with every fiftieth section again further on (other values) and every
  hundredth moved to the end of the file.

The updates of one size and encoding are taken in turns, each from a fresh copy on the disk
(not timed), --repeat rounds; each shape's time per byte of its old file is divided by the
in-order update's of the same round, and the median of those ratios is reported, with the peak
resident memory against the old file (the goal: at most 1.25× it + 8 MiB).
"""
import argparse
import importlib.util
import os
import random
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def load(path, name):
    """The Python file at `path` as a module: the runner's measuring, the differential run's
    reading of a page file's sections."""
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


runner = load(ROOT / "bench" / "run-benchmarks.py", "runner")
sections_of = load(ROOT / "scripts" / "differential-run.py", "differential").sections_of


def joined(parts):
    return "".join(header + "".join(lines) for header, lines in parts)


def shaped(parts):
    out = []
    for i, (header, lines) in enumerate(parts):
        if not header:
            out.append((header, lines))
            continue
        lines = ["; note\r\n", "no key here\r\n", *lines]
        if i % 10 == 0 and len(lines) > 2:
            lines.append(lines[2].split("=", 1)[0] + "=again\r\n")
        if i % 100 == 0:
            lines.append("Long=" + "x" * 3000 + "\r\n")
        out.append((header, lines))
    return out


def roughened(parts):
    parts = shaped(parts)
    out, late, pending = [], [], []
    for i, part in enumerate(parts):
        (late if part[0] and i % 100 == 0 else out).append(part)
        if part[0] and i % 50 == 0:
            pending.append((i + 10, (part[0], [line.replace("=", "=9", 1) for line in part[1]])))
        while pending and pending[0][0] <= i:
            out.append(pending.pop(0)[1])
    return out + [part for _, part in pending] + late


def shapes(text, seed):
    parts = sections_of(text)
    head, body = parts[:1], parts[1:]
    shuffled = list(body)
    random.Random(seed).shuffle(shuffled)
    return {
        "in order": text,
        "reversed": joined(head + body[::-1]),
        "shuffled": joined(head + shuffled),
        "shaped": joined(shaped(parts)),
        "roughened": joined(roughened(parts)),
    }


def measure_in_turns(cases, repeat):
    """The runner's rounds in turns, the converter's own line of output to /dev/null."""
    runs = {name: [] for name in cases}
    for round_ in range(repeat):
        order = list(cases.items())
        for name, (argv, before) in (order if round_ % 2 == 0 else reversed(order)):
            runs[name].append(runner.run_once(argv, before, stdout=os.devnull))
    return {name: runner.summary(taken) for name, taken in runs.items()}


def encoded(text, utf16):
    return b"\xff\xfe" + text.encode("utf-16-le") if utf16 else text.encode("cp932")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="5000,100000")
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "bench" / "shapes")
    parser.add_argument("--cli", type=Path, default=runner.BUILD / "cli" / "quimbalet-cli")
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if not args.no_build:
        runner.build()
    seed = int(os.environ.get("QUIMBALET_TEST_SEED", "1"))
    make = str(runner.BUILD / "bench" / "make-bench-pages")
    failed = False
    for buttons in (int(s) for s in args.sizes.split(",")):
        folder = args.out / str(buttons)
        subprocess.run([make, str(folder / "plain"), str(buttons)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([make, str(folder / "changed"), str(buttons), "--changed"], check=True,
                       stdout=subprocess.DEVNULL)
        plain = folder / "plain" / "pages.wbx"
        plain.unlink(missing_ok=True)
        subprocess.run([str(args.cli), "--out", str(plain), str(folder / "plain" / "zuv.dat")], check=True,
                       stdout=subprocess.DEVNULL)
        text = plain.read_bytes().decode("cp932")
        for utf16 in (False, True):
            cases, sizes = {}, {}
            for name, variant in shapes(text, seed).items():
                work = folder / ("utf16" if utf16 else "cp932") / name.replace(" ", "-")
                work.mkdir(parents=True, exist_ok=True)
                source = work / "old.wbx"
                source.write_bytes(encoded(variant, utf16))
                sizes[name] = source.stat().st_size
                target = work / "pages.wbx"
                argv = [str(args.cli), "--ini", str(folder / "changed" / "zuv.ini"), "--out", str(target),
                        str(folder / "changed" / "zuv.dat")]
                cases[name] = (argv, runner.fresh_copy(source, target))
            results = measure_in_turns(cases, args.repeat)
            base = results["in order"]
            print(f"{buttons:,} buttons, {'UTF-16' if utf16 else 'cp932'}:")
            for name, result in results.items():
                ratio = statistics.median(
                    (t / sizes[name]) / (b / sizes["in order"]) for t, b in zip(result["times_s"], base["times_s"]))
                peak = result["peak_kib"] * 1024
                limit = 1.25 * sizes[name] + 8 * 2**20
                goal = 1.2 if name in ("reversed", "shuffled") else 1.5
                met = ratio <= goal and peak <= limit
                failed |= not met
                print(f"  {name:10} {sizes[name] / 1e6:7.1f} MB  median {result['median_s'] * 1000:8.1f} ms "
                      f"(best {result['min_s'] * 1000:7.1f})  per byte ÷ in order {ratio:5.2f} (goal {goal})  "
                      f"peak {peak / 2**20:6.1f} MiB ÷ old {peak / sizes[name]:4.2f} "
                      f"(limit {limit / 2**20:.1f} MiB){'' if met else '  NOT MET'}", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
