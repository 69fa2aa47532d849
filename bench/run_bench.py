#!/usr/bin/env python3
"""Times a whole patch run of archive_patcher beside four peers that leave the
same bytes and flush the same files: a shell script that appends in place, a
shell script that follows the patcher's own steps (a linked backup, a new
archive copied under a temporary name, flushed, then both renamed), one that
follows the steps up to 2.1.0 (a backup copy written and renamed first),
and a Python script. A limit row beside them times what the disk allows: the
new archive's bytes (the archive's and the replacement's lengths together)
written from memory into a fresh file and flushed, by dd from /dev/zero with
conv=fsync, which the patcher's whole run should take no longer than.

Each round gives every tool a fresh copy of the same inputs: by default an
archive of 256 MiB with its entry near the end and a replacement of 16 MiB.
It checks that all of them leave identical files, and reports the median wall
time of each with its spread (the fastest and the slowest round), the ratios
to the patcher and to the shell script of the same steps, and each tool's
peak RSS as /usr/bin/time reports it, beside the patcher's bound of 16 MiB.
Timings are reported, never asserted; different bytes fail the script.

With --second-run it times instead what a second run costs: the patcher on
an archive it patched before, beside that archive's backup (so it compares the
two before it goes on), against the patcher on the same archive without a
backup (nothing to compare), both leaving the same bytes.

With --beside OTHER (as often as wanted) it times another build of the
patcher among the tools, such as the last release, so that a change is
measured against it in one run; an OTHER ending in .exe runs under wine.

With --lay-out FOLDER it only writes the same inputs into FOLDER, for a run
by hand (under strace, say), and times nothing.

Usage: bench/run_bench.py PATCHER [--rounds N] [--archive-mib A] [--replacement-mib R] [--smoke] [--second-run]
                          [--beside OTHER]...
       bench/run_bench.py --lay-out FOLDER [--archive-mib A] [--replacement-mib R]
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def random_bytes(rng, n):
    chunk = rng.randbytes(MIB)  # one random MiB, rotated: fast, and no byte run repeats soon
    out = bytearray()
    while len(out) < n:
        k = len(out) // MIB % 4093
        out += chunk[k:] + chunk[:k]
    return out[:n]


def make_inputs(folder, a, r, picture_head=b""):
    """An archive of a bytes with its entry near the end, and a picture of r
    bytes that starts with picture_head."""
    rng = random.Random(7)
    archive = random_bytes(rng, a)
    entry = 4096
    if a < entry + 64 or b"STG_Player01.png" in archive:
        sys.exit("archive too small, or the name stands in the random bytes")
    at = a - entry
    archive[at:at + 25] = b"STG_Player01.png\0" + (1000).to_bytes(4, "little") + (64).to_bytes(4, "little")
    with open(os.path.join(folder, "ru_vek.dat"), "wb") as f:
        f.write(archive)
    with open(os.path.join(folder, "ru.png"), "wb") as f:
        f.write(picture_head + random_bytes(rng, r - len(picture_head)))


def digest(folder):
    h = hashlib.sha256()
    for name in ("ru_vek.dat", "ru_vek.dat.bak", "ru.png"):
        with open(os.path.join(folder, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def run_once(command, inputs, scratch, names=("ru_vek.dat", "ru.png"), leaves_patch=True):
    work = os.path.join(scratch, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.mkdir(work)
    for name in names:
        shutil.copyfile(os.path.join(inputs, name), os.path.join(work, name))
    rss = os.path.join(scratch, "rss")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss] + command, cwd=work)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command} failed with status {done.returncode}")
    with open(rss) as f:
        kib = int(f.read().split()[-1])
    return seconds, kib, digest(work) if leaves_patch else None


def second_run(patcher, inputs, scratch, rounds):
    """The patcher's second run beside its backup, against the same run
    without a backup; returns the median of each."""
    staged = os.path.join(scratch, "staged")
    os.mkdir(staged)
    for name in ("ru_vek.dat", "ru.png"):
        shutil.copyfile(os.path.join(inputs, name), os.path.join(staged, name))
    if subprocess.run([patcher], cwd=staged).returncode != 0:
        sys.exit("the first run failed")
    cases = {"beside its backup": ("ru_vek.dat", "ru.png", "ru_vek.dat.bak"), "no backup": ("ru_vek.dat", "ru.png")}
    times = {name: [] for name in cases}
    peak = {name: 0 for name in cases}
    for _ in range(rounds):
        for name, names in cases.items():
            seconds, kib, _ = run_once([patcher], staged, scratch, names)
            times[name].append(seconds)
            peak[name] = max(peak[name], kib)
    return times, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("patcher", nargs="?")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--archive-mib", type=int, default=256)
    ap.add_argument("--replacement-mib", type=int, default=16)
    ap.add_argument("--smoke", action="store_true",
                    help="one round on 4 MiB and 1 MiB, for CI: shows that it runs, judges no figure")
    ap.add_argument("--second-run", action="store_true", help="what comparing with the backup costs")
    ap.add_argument("--beside", metavar="OTHER", action="append", default=[],
                    help="another build of the patcher to time in the same run (.exe: under wine)")
    ap.add_argument("--lay-out", metavar="FOLDER", help="only write the inputs into FOLDER")
    args = ap.parse_args()
    if args.smoke:
        args.rounds, args.archive_mib, args.replacement_mib = 1, 4, 1
    a, r = args.archive_mib * MIB, args.replacement_mib * MIB
    if args.lay_out:
        os.makedirs(args.lay_out, exist_ok=True)
        make_inputs(args.lay_out, a, r)
        return
    if args.patcher is None:
        ap.error("the patcher to time is missing")
    if args.second_run:
        with tempfile.TemporaryDirectory(prefix="patch_bench.") as scratch:
            inputs = os.path.join(scratch, "inputs")
            os.mkdir(inputs)
            make_inputs(inputs, a, r)
            times, peak = second_run(os.path.abspath(args.patcher), inputs, scratch, args.rounds)
        print(f"second run on {args.archive_mib} MiB + {args.replacement_mib} MiB patched once, {args.rounds} rounds")
        for name in times:
            print(f"  {name:18} median {statistics.median(times[name]) * 1000:8.1f} ms"
                  f"  peak RSS {peak[name] / 1024:7.1f} MiB")
        return
    tools = {
        "archive_patcher": [os.path.abspath(args.patcher)],
        "shell peer": ["sh", os.path.join(HERE, "peers", "patch.sh")],
        "shell rewrite": ["sh", os.path.join(HERE, "peers", "patch_rewrite.sh")],
        "shell copy": ["sh", os.path.join(HERE, "peers", "patch_copy.sh")],
        "python peer": [sys.executable, os.path.join(HERE, "peers", "patch.py")],
    }
    for k, other in enumerate(args.beside, 1):
        command = [os.path.abspath(other)]
        tools[f"beside {k}"] = ["wine"] + command if other.endswith(".exe") else command
    # The disk's own pace: the new archive's bytes written and flushed, with
    # nothing read; it leaves no patch, so its files are not compared.
    limit = "limit"
    tools[limit] = ["dd", "if=/dev/zero", "of=limit.dat", "bs=1M", f"count={args.archive_mib + args.replacement_mib}",
                    "conv=fsync", "status=none"]
    with tempfile.TemporaryDirectory(prefix="patch_bench.") as scratch:
        inputs = os.path.join(scratch, "inputs")
        os.mkdir(inputs)
        make_inputs(inputs, a, r)
        times = {name: [] for name in tools}
        peak = {name: 0 for name in tools}
        digests = set()
        for _ in range(args.rounds):
            for name, command in tools.items():  # interleaved, so drift hits all alike
                seconds, kib, d = run_once(command, inputs, scratch, leaves_patch=name != limit)
                times[name].append(seconds)
                peak[name] = max(peak[name], kib)
                if name != limit:
                    digests.add(d)
        if len(digests) != 1:
            sys.exit("the tools left different bytes")

    print(f"archive {args.archive_mib} MiB, replacement {args.replacement_mib} MiB, {args.rounds} rounds;"
          " all tools but the limit left identical files")
    for k, other in enumerate(args.beside, 1):
        print(f"  beside {k}: {other}")
    base = statistics.median(times["archive_patcher"])
    peer = statistics.median(times["shell rewrite"])
    for name in tools:
        m = statistics.median(times[name])
        print(f"  {name:16} median {m * 1000:8.1f} ms ({min(times[name]) * 1000:.0f} to {max(times[name]) * 1000:.0f})"
              f"  ratio to patcher {m / base:5.2f}  to shell rewrite {m / peer:5.2f}"
              f"  peak RSS {peak[name] / 1024:7.1f} MiB")
    if args.smoke:  # a smoke run shows that the benchmark runs; its figures mean nothing
        return
    bound = 16
    verdict = "within" if peak["archive_patcher"] / 1024 <= bound else "OVER"
    print(f"  patcher peak RSS {peak['archive_patcher'] / 1024:.1f} MiB, {verdict} {bound} MiB")
    pace = base / statistics.median(times[limit])
    print(f"  patcher {pace:.2f} times the limit, {'within' if pace <= 1 else 'OVER'} the disk's limit")


if __name__ == "__main__":
    main()
