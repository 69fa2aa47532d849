#!/usr/bin/env python3
"""Times the player's window, run_archive_patcher, through a whole run (its
checks, the patch, its check on disk, with the answer typed from a file)
beside archive_patcher alone on the same inputs, and reports the window's own
peak memory.

It runs at each archive size in turn, by default 64 MiB, 256 MiB and 1 GiB,
each with its entry near the end and a picture of 16 MiB. Each round gives
both a fresh copy of the same inputs, written to disk before the clock
starts (the player's files were written long before), and runs them one
after the other, each round in another order, so that drift hits all
alike. It checks that all leave identical files and
that the window ends with status 0, then reports for each size the median
wall time of each, with the fastest and the slowest round, their ratio (the
goal: at most 1.15 from 256 MiB up, and 1.3 below, where the window's start
and its check on disk weigh more beside the patcher's short run) and the
window's own peak RSS (the goal: under 32 MiB whatever the archive's size).
Each round also times the window's checks before its question alone,
answered with Enter, which cancels: its own reading and hashing, which the
spread of the patcher's flushes hides in the whole run.

With --beside OTHER (as often as wanted) it times another build of the
window in the same rounds, on fresh copies of its own, so that two builds
are compared under the same load; the load average, which other builds on a
shared machine move, is printed at each size's start and end.

The window waits for the patcher, so the kernel's figure for the window's
peak RSS (as /usr/bin/time reports it) is the patcher's. Its own is its
VmHWM in /proc, sampled every 2 ms until it ends; the high-water mark only
grows, so a late sample holds all but the last few milliseconds.
Timings are reported, never asserted; different bytes fail the script.

Usage: bench/window_bench.py PATCHER WINDOW [--rounds N] [--archive-mib A]... [--replacement-mib R]
                             [--beside OTHER]... [--smoke]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_bench import MIB, make_inputs as make_archive_and_picture  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def make_inputs(folder, a, r):
    make_archive_and_picture(folder, a, r, PNG_SIGNATURE)
    # The window tells the entry by its shape: the bytes it points at begin
    # as a PNG, as the member does in the game's archive.
    with open(os.path.join(folder, "ru_vek.dat"), "r+b") as f:
        f.seek(1000)
        f.write(PNG_SIGNATURE)



def digest(folder):
    h = hashlib.sha256()
    for name in ("ru_vek.dat", "ru_vek.dat.bak", "ru.png"):
        with open(os.path.join(folder, name), "rb") as f:
            for block in iter(lambda: f.read(MIB), b""):
                h.update(block)
    return h.hexdigest()


def fresh_folder(scratch, inputs, programs):
    work = os.path.join(scratch, "game")
    shutil.rmtree(work, ignore_errors=True)
    os.mkdir(work)
    for name in ("ru_vek.dat", "ru.png"):
        shutil.copyfile(os.path.join(inputs, name), os.path.join(work, name))
    for source, name in programs:
        target = os.path.join(work, name)
        shutil.copyfile(source, target)
        try:
            os.chmod(target, 0o755)
        except OSError:  # FAT through FUSE keeps no modes, and runs every file
            pass
    # The copies' own writing to disk would otherwise fall inside the timed
    # run, and the patcher's flushes wait for it.
    os.sync()
    return work


def own_peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_patcher(patcher, scratch, inputs):
    work = fresh_folder(scratch, inputs, [(patcher, "archive_patcher")])
    start = time.perf_counter()
    done = subprocess.run([os.path.join(work, "archive_patcher")], cwd=work)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"archive_patcher failed with status {done.returncode}")
    return seconds, digest(work)


def run_window(patcher, window, scratch, inputs, answer="1\n", status=0):
    work = fresh_folder(scratch, inputs, [(patcher, "archive_patcher"), (window, "run_archive_patcher")])
    answers = os.path.join(scratch, "answers")
    with open(answers, "w") as f:
        f.write(answer)
    # Started from another folder, as Explorer does, and with a TMPDIR that
    # is not the scratch folder's, which the window would refuse as temporary.
    env = dict(os.environ, TMPDIR=os.path.join(scratch, "temporary files"), LANG="C")
    with open(answers) as typed:
        start = time.perf_counter()
        child = subprocess.Popen([os.path.join(work, "run_archive_patcher")], cwd=scratch, env=env,
                                 stdin=typed, stdout=subprocess.DEVNULL)
        peak = 0
        while child.poll() is None:
            peak = max(peak, own_peak_kib(child.pid))
            time.sleep(0.002)
        seconds = time.perf_counter() - start
    if child.returncode != status:
        sys.exit(f"run_archive_patcher ended with status {child.returncode}, not {status}")
    return seconds, peak, digest(work) if status == 0 else None


def measure(patcher, windows, a, r, rounds):
    """The rounds at one size: the patcher's times, and for each window its
    whole runs, its checks before the question alone and its own peak."""
    with tempfile.TemporaryDirectory(prefix="window_bench.") as scratch:
        inputs = os.path.join(scratch, "inputs")
        os.mkdir(inputs)
        os.mkdir(os.path.join(scratch, "temporary files"))
        make_inputs(inputs, a, r)
        alone, digests = [], set()
        each = [([], [], []) for _ in windows]
        for k in range(rounds):
            # Each round starts one step further along, the patcher among
            # the windows, so that no tool always runs just after another.
            tools = [None] + list(range(len(windows)))
            for tool in tools[k % len(tools):] + tools[:k % len(tools)]:
                if tool is None:
                    seconds, d = run_patcher(patcher, scratch, inputs)
                    alone.append(seconds)
                    digests.add(d)
                    continue
                windowed, checks, peaks = each[tool]
                seconds, peak, d = run_window(patcher, windows[tool], scratch, inputs)
                windowed.append(seconds)
                peaks.append(peak)
                digests.add(d)
                # The window's own reading and hashing, without the patcher's
                # flushes, whose spread hides it in the whole run: its checks
                # before the question, answered with Enter alone, which cancels.
                seconds, peak, _ = run_window(patcher, windows[tool], scratch, inputs, answer="\n", status=1)
                checks.append(seconds)
                peaks.append(peak)
        if len(digests) != 1:
            sys.exit("the windows and the patcher left different bytes")
    return alone, [(window, w, c, max(p) / 1024) for window, (w, c, p) in zip(windows, each)]


def spread(times):
    return f"({min(times) * 1000:.0f} to {max(times) * 1000:.0f})"


def load():
    return "load average " + ", ".join(f"{x:.2f}" for x in os.getloadavg())


def report(archive_mib, replacement_mib, rounds, figures, smoke, loads):
    alone, windows = figures
    base = statistics.median(alone)
    goal = 1.15 if archive_mib >= 256 else 1.3
    print(f"archive {archive_mib} MiB, replacement {replacement_mib} MiB, {rounds} rounds;"
          " all left identical files")
    print(f"  {loads[0]} at the start, {loads[1]} at the end")
    print(f"  archive_patcher alone       median {base * 1000:8.1f} ms {spread(alone)}")
    for window, windowed, checks, peak in windows:
        whole = statistics.median(windowed)
        # A smoke run shows that the benchmark runs; on its small files the
        # figures mean nothing, so they are not held against the goals.
        ratio_verdict = "" if smoke else f"  ({'within' if whole / base <= goal else 'OVER'} the goal of {goal})"
        peak_verdict = "" if smoke else f"  ({'under' if peak < 32 else 'OVER'} the goal of 32 MiB)"
        if len(windows) > 1:
            print(f"  {window}:")
        print(f"  run_archive_patcher, whole  median {whole * 1000:8.1f} ms {spread(windowed)}"
              f"  ratio {whole / base:5.2f}{ratio_verdict}")
        print(f"  run_archive_patcher, checks before the question alone  median"
              f" {statistics.median(checks) * 1000:8.1f} ms {spread(checks)}")
        print(f"  run_archive_patcher's own peak RSS {peak:.1f} MiB{peak_verdict}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("patcher")
    ap.add_argument("window")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--archive-mib", type=int, action="append",
                    help="an archive size to run at (as often as wanted; by default 64, 256 and 1024)")
    ap.add_argument("--replacement-mib", type=int, default=16)
    ap.add_argument("--beside", metavar="OTHER", action="append", default=[],
                    help="another build of the window, timed in the same rounds (as often as wanted)")
    ap.add_argument("--smoke", action="store_true",
                    help="one round on 4 MiB and 1 MiB, for CI: shows that it runs, judges no figure")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.archive_mib, args.replacement_mib = 1, [4], 1
    sizes = args.archive_mib or [64, 256, 1024]
    patcher = os.path.abspath(args.patcher)
    windows = [os.path.abspath(w) for w in [args.window] + args.beside]
    for archive_mib in sizes:
        at_start = load()
        figures = measure(patcher, windows, archive_mib * MIB, args.replacement_mib * MIB, args.rounds)
        report(archive_mib, args.replacement_mib, args.rounds, figures, args.smoke, (at_start, load()))


if __name__ == "__main__":
    main()
