#!/usr/bin/env python3
"""Differential run: two builds of the command-line converter, an older and a newer, each update
the same page files from the same page data, and every byte they leave must be the same.

    python3 scripts/differential-run.py OLD_CLI NEW_CLI [--cases 300] [--make-pages PATH]

The page data comes from make-bench-pages (a random number of buttons, the plain or the changed
variant); each page file starts as the converter's own result for the plain variant and is then
roughened at random: duplicate and reordered sections, names in other cases, comments, blank
lines and lines that are no keys, blanks and quotes around values, keys missing or added, other
line ends, no last line end, and, saved in UTF-16, characters the code page cannot hold. The
seed is QUIMBALET_TEST_SEED when it is set, so that a difference replays; the first one found
is kept in the work folder and the run fails.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def sections_of(text):
    """The page file's text as [(header line, [lines])], the lines before the first header first."""
    parts = [("", [])]
    for line in text.splitlines(keepends=True):
        if line.startswith("["):
            parts.append((line, []))
        else:
            parts[-1][1].append(line)
    return parts


def roughen(text, rng):
    parts = sections_of(text)
    for _ in range(rng.randint(0, 12)):
        if len(parts) < 2:
            break
        i = rng.randrange(1, len(parts))
        header, lines = parts[i]
        kind = rng.randrange(11)
        if kind == 0:  # a duplicate section further on, with other values
            parts.insert(rng.randrange(i, len(parts) + 1), (header, [l.replace("=", "=9", 1) for l in lines]))
        elif kind == 1:  # two sections in each other's places
            j = rng.randrange(1, len(parts))
            parts[i], parts[j] = parts[j], parts[i]
        elif kind == 2:  # the name in another case, blanks around it
            parts[i] = (" " + header.swapcase().replace("]", " ]", 1), lines)
        elif kind == 3 and lines:  # a comment, a blank line, a line that is no key
            lines.insert(rng.randrange(len(lines) + 1), rng.choice(["; note\r\n", "\r\n", "no key here\r\n", "  \t\r\n"]))
        elif kind == 4 and lines:  # a key line lost
            del lines[rng.randrange(len(lines))]
        elif kind == 5:  # a key the run does not write
            lines.insert(rng.randrange(len(lines) + 1), "Extra=1\r\n")
        elif kind == 6 and lines:  # blanks around a key and its value, or quotes
            k = rng.randrange(len(lines))
            name, eq, value = lines[k].partition("=")
            if eq:
                lines[k] = rng.choice([f" {name} = {value.rstrip()} \r\n", f'{name}="{value.rstrip()}"\r\n'])
        elif kind == 7 and lines:  # other line ends
            k = rng.randrange(len(lines))
            lines[k] = lines[k].rstrip("\r\n") + rng.choice(["\n", "\r"])
        elif kind == 8 and lines:  # a key in another case
            k = rng.randrange(len(lines))
            name, eq, value = lines[k].partition("=")
            lines[k] = name.upper() + eq + value
        elif kind == 9:  # a long line
            lines.append("Long=" + "x" * rng.randrange(1, 3000) + "\r\n")
        else:  # a section the run knows nothing of
            parts.insert(i, ("[Other" + str(rng.randrange(100)) + "]\r\n", ["a=b\r\n"]))
    result = "".join(header + "".join(lines) for header, lines in parts)
    if rng.random() < 0.3:
        result = result.rstrip("\r\n")
    return result


def to_bytes(text, rng, utf16):
    if not utf16:
        return text.encode("cp932", errors="replace")
    if rng.random() < 0.5:  # a character the code page cannot hold, in a value or a name
        at = rng.randrange(len(text) + 1)
        text = text[:at] + rng.choice(["\u4E02", "\u00E9", "\u2603"]) + text[at:]
    return b"\xff\xfe" + text.encode("utf-16-le", errors="surrogatepass")


def run(cli, folder, dat, ini):
    result = subprocess.run([cli, "--ini", str(ini), "--out", str(folder / "pages.wbx"), str(dat)],
                            capture_output=True, env={**os.environ, "LC_ALL": "C"})
    files = {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}
    said = [text.replace(bytes(folder), b"FOLDER") for text in (result.stdout, result.stderr)]
    return result.returncode, *said, files


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--cases", type=int, default=300)
    parser.add_argument("--make-pages", default=str(ROOT / "build" / "default" / "bench" / "make-bench-pages"))
    args = parser.parse_args()
    seed = int(os.environ.get("QUIMBALET_TEST_SEED", random.SystemRandom().randrange(1 << 30)))
    print(f"QUIMBALET_TEST_SEED={seed}")
    rng = random.Random(seed)
    work = Path(tempfile.mkdtemp(prefix="quimbalet-differential-"))
    data = {}
    replaced = failed = 0
    for case in range(args.cases):
        # 1,500 buttons make a page file larger than the window it is read again through.
        buttons, changed = rng.choice([0, 1, 3, 7, 25, 60, 1500]), rng.random() < 0.5
        key = (buttons, changed)
        if key not in data:
            folder = work / f"data-{buttons}-{changed}"
            subprocess.run([args.make_pages, str(folder), str(buttons), *(["--changed"] if changed else [])],
                           check=True, stdout=subprocess.DEVNULL)
            plain = work / f"plain-{buttons}"
            if not plain.exists():
                subprocess.run([args.make_pages, str(plain), str(buttons)], check=True, stdout=subprocess.DEVNULL)
                subprocess.run([args.new, "--ini", str(plain / "zuv.ini"), "--out", str(plain / "pages.wbx"),
                                str(plain / "zuv.dat")], check=True, stdout=subprocess.DEVNULL)
            data[key] = (folder, (plain / "pages.wbx").read_bytes().decode("cp932"))
        folder, base = data[key]
        utf16 = rng.random() < 0.4
        previous = to_bytes(roughen(base, rng), rng, utf16)
        outcomes = []
        for name, cli in (("old", args.old), ("new", args.new)):
            target = work / f"case-{case}" / name
            target.mkdir(parents=True)
            (target / "pages.wbx").write_bytes(previous)
            (target / "pages.wbx.bak").write_bytes(b"[Older]\r\n")
            outcomes.append(run(cli, target, folder / "zuv.dat", folder / "zuv.ini"))
        if outcomes[0] != outcomes[1]:
            print(f"case {case} differs ({buttons} buttons, {'changed' if changed else 'plain'}, "
                  f"{'UTF-16' if utf16 else 'cp932'}): see {work / f'case-{case}'}", file=sys.stderr)
            sys.exit(1)
        failed += outcomes[0][0] != 0
        replaced += outcomes[0][3].get("pages.wbx") != previous
        shutil.rmtree(work / f"case-{case}")
    shutil.rmtree(work)
    print(f"{args.cases} cases ({replaced} page files replaced, {failed} runs failed), every byte the same")


if __name__ == "__main__":
    main()
