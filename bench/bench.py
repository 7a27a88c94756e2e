#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times stampdup against the least work its job needs and against the ways
the same job is done without it.

For each N it makes N files with varied stamps in a temporary directory and
a response file listing them, then runs every command in turn, alternating,
for RUNS rounds, and reports median wall times, their ratio to the baseline
and the peak resident memory of stampdup (at N = 10^6, also for the list
ten times over, 10^7 lines). The commands include stampdup and
a parallel baseline (the same least work on T threads) held to T CPUs with
taskset, for T = 1, 2, 4, 8 and all.

Then, as root where /dev/fuse and libfuse3 are there, the same job on a slow
file system: a read-only FUSE passthrough (bench/slowfs.cc) that waits a
fixed delay in every lookup and attribute request, caches off.

Usage: bench/bench.py [--runs R] [--slow-names M] [--slow-ms MS] [N ...]
       (after the release build; --slow-names 0 leaves the slow file system
       out)
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAMPDUP = os.path.join(ROOT, "build", "release", "stampdup")
BASELINE = os.path.join(ROOT, "build", "bench", "baseline")
PARALLEL = os.path.join(ROOT, "build", "bench", "parallel_baseline")
PEAK = os.path.join(ROOT, "build", "bench", "peak")
SLOWFS = os.path.join(ROOT, "build", "bench", "slowfs")
CPUS = sorted(os.sched_getaffinity(0))
# From this N on, the list is also read ten times over, for the memory that
# a list of ten times as many lines takes.
LONG_FROM = 1000000

PY_LOOP = (
    "import os, sys\n"
    "newest = max(os.stat(n).st_mtime_ns for n in open(sys.argv[1]).read().split())\n"
    "os.utime(sys.argv[2], ns=(os.stat(sys.argv[2]).st_atime_ns, newest))\n"
)


def build_helpers():
    os.makedirs(os.path.dirname(BASELINE), exist_ok=True)
    for exe in (BASELINE, PARALLEL, PEAK):
        source = os.path.join(ROOT, "bench", os.path.basename(exe) + ".cc")
        subprocess.run(["g++", "-std=c++20", "-O2", "-static", "-pthread",
                        "-I", ROOT, "-o", exe, source], check=True)


def build_slowfs():
    """The FUSE passthrough; False where libfuse3 is missing."""
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"],
                           stdout=subprocess.PIPE, text=True)
    if flags.returncode != 0:
        return False
    source = os.path.join(ROOT, "bench", "slowfs.cc")
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT, "-o", SLOWFS,
                    source] +
                   flags.stdout.split(), check=True)
    return True


def on_cpus(t, argv):
    """|argv| held to the first |t| CPUs this process may use."""
    return ["taskset", "-c", ",".join(map(str, CPUS[:t]))] + argv


def thread_counts():
    return sorted({t for t in (1, 2, 4, 8) if t < len(CPUS)} | {len(CPUS)})


def make_files(top, n):
    """N files of 24-byte names, 1000 a directory, stamps over 40 years."""
    rng = random.Random(n)
    names = []
    for i in range(n):
        d = "d%04d" % (i // 1000)
        if i % 1000 == 0:
            os.mkdir(os.path.join(top, d))
        name = "%s/f%08d-%05d.dat" % (d, i, rng.randrange(100000))
        path = os.path.join(top, name)
        os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
        t = rng.randrange(315532800, 1577836800) * 10**9 + rng.randrange(10**9)
        os.utime(path, ns=(t, t))
        names.append(name)
    with open(os.path.join(top, "list"), "w") as f:
        f.write("".join(name + "\n" for name in names))
    open(os.path.join(top, "D"), "w").close()


def run_once(argv, cwd):
    """Wall seconds of one run."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def peak_kb(argv, cwd):
    """Peak resident kilobytes of one run, measured by the peak helper."""
    p = subprocess.run([PEAK] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=True, text=True)
    return int(p.stderr.split()[-1])


def compare(title, commands, cwd, runs, spread=False):
    """Runs the commands alternately; the first is the reference. With
    |spread|, the fastest and the slowest run of each too."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            times[name].append(run_once(argv, cwd))
    medians = {name: statistics.median(t) for name, t in times.items()}
    ref = next(iter(commands))
    print("\n%s" % title)
    for name, m in medians.items():
        line = "  %-34s %10.3f ms  %6.2fx" % (name, m * 1000, m / medians[ref])
        if spread:
            line += "  (%.0f to %.0f ms)" % (min(times[name]) * 1000,
                                           max(times[name]) * 1000)
        print(line)
    return medians


def starts(command, count):
    """A shell loop that starts |command| |count| times."""
    return ["sh", "-c", "i=0; while [ $i -lt %d ]; do %s; i=$((i+1)); done"
            % (count, command)]


def long_list(top, n, runs):
    """The list ten times over: its time and stampdup's peak memory."""
    with open(os.path.join(top, "list")) as f:
        text = f.read()
    with open(os.path.join(top, "list10"), "w") as f:
        for _ in range(10):
            f.write(text)
    compare("%d lines: the %d names ten times over" % (10 * n, n), {
        "parallel baseline, %d threads" % len(CPUS): [
            PARALLEL, str(len(CPUS)), "D", "list10"],
        "stampdup -uD @list10": [STAMPDUP, "-uD", "@list10"],
    }, top, min(runs, 3))
    print("  stampdup peak memory: %.1f MB" %
          (peak_kb([STAMPDUP, "-uD", "@list10"], top) / 1024))


def slow_fs(n, ms, runs):
    """The job on the FUSE passthrough with |ms| of delay a request."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("\nslow file system: left out (needs root and /dev/fuse)")
        return
    if not build_slowfs():
        print("\nslow file system: left out (needs libfuse3)")
        return
    top = tempfile.mkdtemp(prefix="stampdup-bench-")
    src, mnt = os.path.join(top, "src"), os.path.join(top, "mnt")
    os.mkdir(src)
    os.mkdir(mnt)
    server = None
    try:
        make_files(src, n)
        server = subprocess.Popen([SLOWFS, src, str(ms), mnt])
        for _ in range(100):
            if os.path.ismount(mnt):
                break
            time.sleep(0.05)
        else:
            sys.exit("slowfs did not mount")
        # The names are read through the mount; the list and the
        # destination stay outside it.
        lst, dest = os.path.join(src, "list"), os.path.join(top, "D")
        medians = compare(
            "slow file system: %d names, %d ms a request, caches off"
            % (n, ms), {
                "baseline (read, stat, set)": [BASELINE, dest, lst],
                "stampdup -uD @list": [STAMPDUP, "-u" + dest, "@" + lst],
                "parallel baseline, %d threads" % len(CPUS): [
                    PARALLEL, str(len(CPUS)), dest, lst],
                "parallel baseline, 64 threads": [PARALLEL, "64", dest, lst],
                "stampdup on 2 CPUs": on_cpus(
                    2, [STAMPDUP, "-u" + dest, "@" + lst]),
            }, mnt, runs)
    finally:
        if server is not None:
            subprocess.run(["fusermount3", "-u", mnt])
            server.wait()
        shutil.rmtree(top)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--slow-names", type=int, default=2000)
    ap.add_argument("--slow-ms", type=int, default=1)
    ap.add_argument("sizes", type=int, nargs="*",
                    default=[10000, 100000, 1000000])
    args = ap.parse_args()
    if not os.access(STAMPDUP, os.X_OK):
        sys.exit("build the program first: cmake --workflow --preset release")
    build_helpers()
    print("cores: %d, runs: %d, medians of wall time" %
          (os.cpu_count(), args.runs))

    summary = []
    for n in args.sizes:
        top = tempfile.mkdtemp(prefix="stampdup-bench-")
        try:
            make_files(top, n)
            stampdup = [STAMPDUP, "-uD", "@list"]
            # taskset's own start is in every held command, the one-thread
            # baseline's too.
            held = {"baseline under taskset": on_cpus(
                len(CPUS), [BASELINE, "D", "list"])}
            for t in thread_counts():
                held["stampdup on %d CPUs" % t] = on_cpus(t, stampdup)
                held["parallel baseline, %d threads" % t] = on_cpus(
                    t, [PARALLEL, str(t), "D", "list"])
            medians = compare("N = %d" % n, {
                "baseline (read, stat, set)": [BASELINE, "D", "list"],
                "stampdup -uD @list": stampdup,
                "xargs stat | sort | touch -d": [
                    "sh", "-c", "touch -d @$(xargs stat -c %Y < list"
                    " | sort -n | tail -n 1) D"],
                "find -printf | sort | touch -d": [
                    "sh", "-c", "touch -d @$(find d* -type f -printf"
                    " '%T@\\n' | sort -n | tail -n 1) D"],
                "python os.stat loop": ["python3", "-c", PY_LOOP, "list", "D"],
                **held,
            }, top, args.runs)
            summary.append((n, medians["stampdup -uD @list"],
                            medians["baseline (read, stat, set)"],
                            peak_kb(stampdup, top)))
            if n >= LONG_FROM:
                long_list(top, n, args.runs)
            base = medians["baseline under taskset"]
            print("  on T CPUs: stampdup against the one-thread baseline and"
                  " the parallel baseline, all under taskset")
            for t in thread_counts():
                mine = medians["stampdup on %d CPUs" % t]
                par = medians["parallel baseline, %d threads" % t]
                print("    T = %2d  %5.2fx baseline  %5.2fx parallel baseline"
                      % (t, mine / base, mine / par))
        finally:
            shutil.rmtree(top)

    top = tempfile.mkdtemp(prefix="stampdup-bench-")
    try:
        make_files(top, 1)
        count = 200
        medians = compare("a single copy: %d starts in a shell loop" % count, {
            "touch -r SRC DST": starts("touch -r list D", count),
            "stampdup SRC DST": starts(STAMPDUP + " list D", count),
        }, top, args.runs)
        print("  per start: touch -r %.3f ms, stampdup %.3f ms" % (
            medians["touch -r SRC DST"] * 1000 / count,
            medians["stampdup SRC DST"] * 1000 / count))
    finally:
        shutil.rmtree(top)

    if args.slow_names > 0:
        slow_fs(args.slow_names, args.slow_ms, min(args.runs, 3))

    print("\nstampdup -uD @list against the baseline, and its growth with N")
    prev = None
    for n, t, base, kb in summary:
        growth = "" if prev is None else "  %5.2fx the time at N = %d" % (
            t / prev[1], prev[0])
        print("  N = %8d  %5.2fx baseline  peak %6.1f MB%s" %
              (n, t / base, kb / 1024, growth))
        prev = (n, t)


if __name__ == "__main__":
    main()
