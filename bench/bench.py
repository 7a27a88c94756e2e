#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times stampdup against the least work its job needs and against the ways
the same job is done without it.

For each N it makes N files with varied stamps in a temporary directory and
a response file listing them, then runs every command in turn, for RUNS
interleaved rounds (each round runs every command once, in an order that is
reversed every other round), and reports median wall times, the spread,
their ratio to the baseline and the peak resident memory of stampdup (at
N = 10^6, also for the list ten times over, 10^7 lines). The commands
include stampdup and a parallel baseline (the same least work on T threads)
held to T CPUs with taskset, for T = 1, 2, 4, 8 and all. A figure that
compares two commands is the median of the ratios of their times in each
round, with the least and the greatest of those ratios: both commands of a
round meet the same load from the rest of the machine.

The other parts, chosen with --parts (the part above is newest):

  copy    one "stampdup SRC DST" against touch -r and the build before the
          stream, in a shell loop of starts;
  shapes  lists of the largest N's names in other shapes (a thousand names
          a line, or as many as a piece of a line holds, CR LF lines,
          100 MB of blanks and tabs, 20 million empty lines, one 16 MB line
          without a separator) against the build before the stream (commit
          BEFORE, which the benchmark builds itself from git archive into
          build/bench/, release preset), on 4 CPUs and on all;
  slow    as root where /dev/fuse and libfuse3 are there, the job on a slow
          file system: a read-only FUSE passthrough (bench/slowfs.cc) that
          waits a fixed delay in every lookup and attribute request, caches
          off, against the parallel baseline at 15, 30 and 64 threads; then
          a list of one name there followed by 10^5 local names, against
          the same;
  cold    as root, the job on a cold disk: an ext4 image of --cold-names
          names on a loop device attached with direct I/O (no page cache
          of the image's file), unmounted and mounted again before every
          run so that no name or inode is cached, against the parallel
          baseline at 15, 30 and 64 threads. The loop device is detached
          and the image removed whatever happens.

--also REF runs another build side by side with the program in every part
(a commit, built like the one before the stream, or the path of a built
stampdup), with its ratio to the program in each round.

Usage: bench/bench.py [--runs R] [--parts LIST] [--also REF]... [--slow-names
       M] [--slow-ms MS] [--cold-names C] [--before COMMIT] [N ...]
       (after the release build)
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAMPDUP = os.path.join(ROOT, "build", "release", "stampdup")
BENCH = os.path.join(ROOT, "build", "bench")
BASELINE = os.path.join(BENCH, "baseline")
PARALLEL = os.path.join(BENCH, "parallel_baseline")
PEAK = os.path.join(BENCH, "peak")
SLOWFS = os.path.join(BENCH, "slowfs")
CPUS = sorted(os.sched_getaffinity(0))
# From this N on, the list is also read ten times over, for the memory that
# a list of ten times as many lines takes.
LONG_FROM = 1000000
# The last commit before the sources were streamed into the stamp phase.
BEFORE_STREAM = "72422e3"
# The parallel baseline's thread counts where names wait on a device or a
# server rather than on a CPU.
WAITING_THREADS = (15, 30, 64)
PARTS = ("newest", "copy", "shapes", "slow", "cold")
# The local names after the one name on the slow file system: a slow name
# now and then must not make a list of local ones slow.
MIXED_LOCAL = 100000

PY_LOOP = (
    "import os, sys\n"
    "newest = max(os.stat(n).st_mtime_ns for n in open(sys.argv[1]).read().split())\n"
    "os.utime(sys.argv[2], ns=(os.stat(sys.argv[2]).st_atime_ns, newest))\n"
)


def build_helpers():
    os.makedirs(BENCH, exist_ok=True)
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


def build_commit(ref):
    """The release program of commit |ref|, built once into build/bench/
    from git archive; None after a message where the commit is not in the
    repository (a shallow clone) or does not build."""
    rev = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "-q",
                          ref + "^{commit}"], stdout=subprocess.PIPE,
                         text=True)
    if rev.returncode != 0:
        print("commit %s: not in this repository" % ref)
        return None
    commit = rev.stdout.strip()
    src = os.path.join(BENCH, "src-" + commit[:12])
    exe = os.path.join(src, "build", "release", "stampdup")
    if os.access(exe, os.X_OK):
        return exe
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit],
                               stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout,
                   check=True)
    archive.stdout.close()
    if archive.wait() != 0:
        sys.exit("git archive %s failed" % commit)
    log = os.path.join(src, "build.log")
    with open(log, "w") as out:
        ok = (subprocess.run(["cmake", "--preset", "release"], cwd=src,
                             stdout=out, stderr=out).returncode == 0 and
              subprocess.run(["cmake", "--build", "build/release"], cwd=src,
                             stdout=out, stderr=out).returncode == 0)
    if not ok or not os.access(exe, os.X_OK):
        print("commit %s: the release build failed, see %s" % (ref, log))
        return None
    return exe


def on_cpus(t, argv):
    """|argv| held to the first |t| CPUs this process may use."""
    return ["taskset", "-c", ",".join(map(str, CPUS[:t]))] + argv


def thread_counts():
    return sorted({t for t in (1, 2, 4, 8) if t < len(CPUS)} | {len(CPUS)})


def make_files(top, n, list_dir=None):
    """N files of 24-byte names, 1000 a directory, stamps over 40 years; the
    list of them and the destination D in |list_dir| (|top| by default)."""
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
    list_dir = list_dir or top
    with open(os.path.join(list_dir, "list"), "w") as f:
        f.write("".join(name + "\n" for name in names))
    open(os.path.join(list_dir, "D"), "w").close()
    return names


def run_once(argv, cwd, check=True):
    """Wall seconds of one run."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, check=check)
    return time.perf_counter() - start


def peak_kb(argv, cwd):
    """Peak resident kilobytes of one run, measured by the peak helper."""
    p = subprocess.run([PEAK] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=True, text=True)
    return int(p.stderr.split()[-1])


class Rounds:
    """The times of commands run in interleaved rounds."""

    def __init__(self, times):
        self.times = times

    def median(self, name):
        return statistics.median(self.times[name])

    def ratio(self, name, ref):
        """The median, least and greatest of |name|'s time over |ref|'s in
        each round."""
        r = [a / b for a, b in zip(self.times[name], self.times[ref])]
        return statistics.median(r), min(r), max(r)

    def best(self, names):
        """Of |names|, the one of the least median time."""
        return min(names, key=self.median)


def rounds(commands, cwd, runs, before_each=None, check=True):
    """Runs every command once a round for |runs| rounds, the order reversed
    every other round; |before_each| is called before every run, outside
    the time."""
    times = {name: [] for name in commands}
    order = list(commands)
    for i in range(runs):
        for name in (order if i % 2 == 0 else reversed(order)):
            if before_each is not None:
                before_each()
            times[name].append(run_once(commands[name], cwd, check))
    return Rounds(times)


def show(title, r, ref):
    """Prints the medians, the spread and the ratio of each median to
    |ref|'s."""
    print("\n%s" % title)
    for name, t in r.times.items():
        print("  %-40s %10.3f ms  %6.2fx  (%.1f to %.1f ms)" % (
            name, r.median(name) * 1000, r.median(name) / r.median(ref),
            min(t) * 1000, max(t) * 1000))


def compare(title, commands, cwd, runs, spread=False):
    """Runs the commands in interleaved rounds and prints their medians
    against the first; returns the medians by name."""
    r = rounds(commands, cwd, runs)
    show(title, r, next(iter(commands)))
    return {name: r.median(name) for name in commands}


def show_ratio(label, r, name, ref):
    m, lo, hi = r.ratio(name, ref)
    print("    %-58s %5.2fx  (%.2f to %.2f)" % (label, m, lo, hi))


class Programs:
    """The program measured and the builds run side by side with it, by
    label; the first is the reference of the side-by-side ratios."""

    def __init__(self, main, also):
        self.items = [("stampdup", main)] + also

    def commands(self, argv_of):
        """A command for each build: |argv_of|(path, label)."""
        return {label: argv_of(path, label) for label, path in self.items}

    def labels(self):
        return [label for label, _ in self.items]

    def show_side_by_side(self, r, label_of=lambda l: l):
        first = label_of(self.labels()[0])
        for label in self.labels()[1:]:
            show_ratio("%s against %s" % (label_of(label), first), r,
                       label_of(label), first)


def newest(top, n, runs, programs):
    """The job on N names, on T CPUs and run as it is."""
    held = {"baseline under taskset": on_cpus(
        len(CPUS), [BASELINE, "D", "list"])}
    for t in thread_counts():
        for label, path in programs.items:
            held["%s on %d CPUs" % (label, t)] = on_cpus(
                t, [path, "-uD", "@list"])
        held["parallel baseline, %d threads" % t] = on_cpus(
            t, [PARALLEL, str(t), "D", "list"])
    free = {"%s -uD @list" % label: [path, "-uD", "@list"]
            for label, path in programs.items}
    r = rounds({
        "baseline (read, stat, set)": [BASELINE, "D", "list"],
        **free,
        "xargs stat | sort | touch -d": [
            "sh", "-c", "touch -d @$(xargs stat -c %Y < list"
            " | sort -n | tail -n 1) D"],
        "find -printf | sort | touch -d": [
            "sh", "-c", "touch -d @$(find d* -type f -printf"
            " '%T@\\n' | sort -n | tail -n 1) D"],
        "python os.stat loop": ["python3", "-c", PY_LOOP, "list", "D"],
        **held,
    }, top, runs)
    show("N = %d" % n, r, "baseline (read, stat, set)")
    print("  on T CPUs, per round: against the parallel baseline on T"
          " threads, and the one-thread baseline, all under taskset")
    for t in thread_counts():
        par = "parallel baseline, %d threads" % t
        for label in programs.labels():
            mine = "%s on %d CPUs" % (label, t)
            show_ratio("T = %2d  %s / parallel baseline" % (t, label), r,
                       mine, par)
            show_ratio("T = %2d  %s / one-thread baseline" % (t, label), r,
                       mine, "baseline under taskset")
        programs.show_side_by_side(
            r, lambda label, t=t: "%s on %d CPUs" % (label, t))
    return r


def long_list(top, n, runs, programs):
    """The list ten times over: its time and stampdup's peak memory."""
    with open(os.path.join(top, "list")) as f:
        text = f.read()
    with open(os.path.join(top, "list10"), "w") as f:
        for _ in range(10):
            f.write(text)
    par = "parallel baseline, %d threads" % len(CPUS)
    r = rounds({
        par: on_cpus(len(CPUS), [PARALLEL, str(len(CPUS)), "D", "list10"]),
        **programs.commands(
            lambda path, _: on_cpus(len(CPUS), [path, "-uD", "@list10"])),
    }, top, runs)
    show("%d lines: the %d names ten times over" % (10 * n, n), r, par)
    for label in programs.labels():
        show_ratio("%s / parallel baseline" % label, r, label, par)
    programs.show_side_by_side(r)
    for label, path in programs.items:
        print("  %s peak memory: %.1f MB" % (
            label, peak_kb([path, "-uD", "@list10"], top) / 1024))
    os.unlink(os.path.join(top, "list10"))


def starts(command, count):
    """A shell loop that starts |command| |count| times."""
    return ["sh", "-c", "i=0; while [ $i -lt %d ]; do %s; i=$((i+1)); done"
            % (count, command)]


def single_copy(runs, programs, before):
    top = tempfile.mkdtemp(prefix="stampdup-bench-")
    try:
        make_files(top, 1)
        count = 300
        commands = {"touch -r SRC DST": starts("touch -r list D", count)}
        if before is not None:
            commands["before the stream"] = starts(before + " list D", count)
        commands.update(programs.commands(
            lambda path, _: starts(path + " list D", count)))
        r = rounds(commands, top, runs)
        show("a single copy: %d starts in a shell loop" % count, r,
             "touch -r SRC DST")
        for label in programs.labels():
            print("  per start: %s %.3f ms" % (
                label, r.median(label) * 1000 / count))
            show_ratio("%s / touch -r" % label, r, label, "touch -r SRC DST")
            if before is not None:
                show_ratio("%s / before the stream" % label, r, label,
                           "before the stream")
        programs.show_side_by_side(r)
    finally:
        shutil.rmtree(top)


def write_shapes(top, names):
    """The lists of other shapes, by title and file name."""
    shapes = {}

    def shape(title, file, chunks):
        with open(os.path.join(top, file), "w", newline="") as f:
            for chunk in chunks:
                f.write(chunk)
        shapes[title] = file

    shape("%d names, one a line" % len(names), "list",
          (name + "\n" for name in names))
    # A line is read in pieces of at most 16383 bytes, and a name across a
    # cut is two names: so as many names a line as one piece holds, a
    # thousand where the names are short enough.
    wide = min(1000, 16383 // (max(map(len, names)) + 1))
    shape("%d names, %d a line" % (len(names), wide), "list-wide",
          (" ".join(names[i:i + wide]) + "\n"
           for i in range(0, len(names), wide)))
    shape("%d names, CR LF lines" % len(names), "list-crlf",
          (name + "\r\n" for name in names))
    rng = random.Random(1)
    block = "".join(rng.choice(" \t") for _ in range(1 << 20))
    shape("100 MB of blanks and tabs", "list-blanks",
          (block for _ in range(100)))
    shape("20 million empty lines", "list-empty",
          ("\n" * 1000000 for _ in range(20)))
    shape("one 16 MB line without a separator", "list-long",
          ("x" * (1 << 20) for _ in range(16)))
    return shapes


def outcome(argv, cwd):
    """Standard output, status and the destination's time of one run."""
    p = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return p.stdout, p.returncode, os.stat(os.path.join(cwd, "D")).st_mtime_ns


def list_shapes(top, names, runs, programs, before):
    """Each shape against the build before the stream, on 4 CPUs and on
    all, after a check that every build does the same with it."""
    shapes = write_shapes(top, names)
    counts = sorted({min(4, len(CPUS)), len(CPUS)})
    for title, file in shapes.items():
        first = outcome([before, "-uD", "@" + file], top)
        for label, path in programs.items:
            got = outcome([path, "-uD", "@" + file], top)
            if got != first:
                print("\n%s: %s DIFFERS from the build before the stream: "
                      "%r against %r" % (title, label, got, first))
        commands = {}
        for t in counts:
            commands["before the stream on %d CPUs" % t] = on_cpus(
                t, [before, "-uD", "@" + file])
            for label, path in programs.items:
                commands["%s on %d CPUs" % (label, t)] = on_cpus(
                    t, [path, "-uD", "@" + file])
        r = rounds(commands, top, runs, check=False)
        show("list shape: %s (status %d)" % (title, first[1]), r,
             "before the stream on %d CPUs" % counts[-1])
        for t in counts:
            for label in programs.labels():
                show_ratio("T = %2d  %s / before the stream" % (t, label), r,
                           "%s on %d CPUs" % (label, t),
                           "before the stream on %d CPUs" % t)
            programs.show_side_by_side(
                r, lambda label, t=t: "%s on %d CPUs" % (label, t))
    for file in set(shapes.values()) - {"list"}:
        os.unlink(os.path.join(top, file))


def against_waiting(title, cwd, lst, dest, runs, programs, before_each=None):
    """The job against the parallel baseline at the thread counts where
    names wait, all held to every CPU; the ratio to the best of them."""
    commands = {}
    for t in WAITING_THREADS:
        commands["parallel baseline, %d threads" % t] = on_cpus(
            len(CPUS), [PARALLEL, str(t), dest, lst])
    commands.update(programs.commands(
        lambda path, _: on_cpus(len(CPUS), [path, "-u" + dest, "@" + lst])))
    r = rounds(commands, cwd, runs, before_each)
    best = r.best(["parallel baseline, %d threads" % t
                   for t in WAITING_THREADS])
    show(title, r, best)
    for label in programs.labels():
        show_ratio("%s / best parallel baseline (%s)" % (
            label, best.split(", ")[1]), r, label, best)
        show_ratio("%s / parallel baseline, 64 threads" % label, r, label,
                   "parallel baseline, 64 threads")
    programs.show_side_by_side(r)


class signals_held:
    """A block that a stop asked for by a signal does not cut short: the
    signals wait until its end."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __enter__(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, self.SIGNALS)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, self.SIGNALS)


def remove(top, mnt):
    """Removes |top| unless |mnt| in it is still mounted, which would take
    the files of what is mounted with it."""
    if os.path.ismount(mnt):
        print("%s is still mounted: %s left in place" % (mnt, top))
    else:
        shutil.rmtree(top)


def stop_fuse(server, mnt):
    """Unmounts |mnt| and ends |server|, its server, by its process id."""
    if subprocess.run(["fusermount3", "-u", mnt]).returncode != 0:
        subprocess.run(["fusermount3", "-u", "-z", mnt])
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def slow_fs(n, ms, runs, programs):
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
        names = make_files(src, n)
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
        # The one-thread baseline takes seconds a run: one run of it.
        print("\nslow file system: the one-thread baseline, one run: "
              "%.3f s" % run_once([BASELINE, dest, lst], mnt))
        against_waiting("slow file system: %d names, %d ms a request, "
                        "caches off" % (n, ms), mnt, lst, dest, runs,
                        programs)
        mixed_list(top, os.path.join(mnt, names[0]), ms, runs, programs)
    finally:
        with signals_held():
            if server is not None:
                stop_fuse(server, mnt)
            remove(top, mnt)


def mixed_list(top, slow_name, ms, runs, programs):
    """The job on |slow_name|, on the slow file system, then MIXED_LOCAL
    local names, in |top|."""
    local = os.path.join(top, "local")
    os.mkdir(local)
    names = make_files(local, MIXED_LOCAL)
    lst, dest = os.path.join(top, "mixed"), os.path.join(top, "D")
    with open(lst, "w") as f:
        f.write(slow_name + "\n" + "".join(name + "\n" for name in names))
    against_waiting("one name on the slow file system (%d ms a request), "
                    "then %d local names" % (ms, MIXED_LOCAL), local, lst,
                    dest, runs, programs)


class ColdDisk:
    """An ext4 image on a loop device with direct I/O, in |top|; stop()
    unmounts it and detaches the device, by its name, whatever was done."""

    def __init__(self, top):
        self.image = os.path.join(top, "image")
        self.mnt = os.path.join(top, "mnt")
        self.device = None

    def start(self, n):
        os.mkdir(self.mnt)
        with open(self.image, "wb") as f:
            f.truncate((256 + n // 250) << 20)
        # Inode tables written now, not by a thread of the kernel while
        # the names are timed.
        subprocess.run(["mkfs.ext4", "-q", "-F", "-N", str(n + n // 10 + 1000),
                        "-E", "lazy_itable_init=0,lazy_journal_init=0",
                        self.image], check=True)
        p = subprocess.run(["losetup", "--direct-io=on", "--find", "--show",
                            self.image], stdout=subprocess.PIPE, text=True,
                           check=True)
        self.device = p.stdout.strip()
        dio = "/sys/block/%s/loop/dio" % os.path.basename(self.device)
        with open(dio) as f:
            if f.read().strip() != "1":
                print("cold disk: %s took no direct I/O" % self.device)
        self.mount()

    def mount(self):
        subprocess.run(["mount", "-t", "ext4", self.device, self.mnt],
                       check=True)

    def unmount(self):
        subprocess.run(["umount", self.mnt], check=True)
        # The device's own buffers too, so that no block is cached.
        subprocess.run(["blockdev", "--flushbufs", self.device], check=True)

    def remount(self):
        self.unmount()
        self.mount()

    def reads(self):
        """Read requests completed by the device so far, and their bytes."""
        with open("/sys/block/%s/stat" % os.path.basename(self.device)) as f:
            fields = f.read().split()
        return int(fields[0]), int(fields[2]) * 512

    def stop(self):
        for _ in range(20):
            if not os.path.ismount(self.mnt):
                break
            if subprocess.run(["umount", self.mnt]).returncode != 0:
                time.sleep(0.5)
        if os.path.ismount(self.mnt):
            subprocess.run(["umount", "--lazy", self.mnt])
        devices = [self.device] if self.device else []
        # Any other device on the image, as when losetup was stopped after
        # it attached one.
        if os.path.exists(self.image):
            p = subprocess.run(["losetup", "--noheadings", "--output",
                                "NAME", "--associated", self.image],
                               stdout=subprocess.PIPE, text=True)
            devices += [d for d in p.stdout.split() if d not in devices]
        for device in devices:
            subprocess.run(["losetup", "--detach", device])


def cold_disk(n, runs, programs):
    """The job on names none of which is cached."""
    if os.geteuid() != 0:
        print("\ncold disk: left out (needs root, for a loop device)")
        return
    missing = [t for t in ("mkfs.ext4", "losetup", "blockdev")
               if shutil.which(t) is None]
    if missing:
        print("\ncold disk: left out (needs %s)" % ", ".join(missing))
        return
    top = tempfile.mkdtemp(prefix="stampdup-bench-")
    disk = ColdDisk(top)
    try:
        disk.start(n)
        # The list and the destination stay outside the image.
        make_files(disk.mnt, n, list_dir=top)
        lst, dest = os.path.join(top, "list"), os.path.join(top, "D")
        # What one run reads from the device: the proof that it was cold.
        disk.remount()
        before = disk.reads()
        run_once([STAMPDUP, "-u" + dest, "@" + lst], disk.mnt)
        after = disk.reads()
        print("\ncold disk: one run of stampdup read %d requests, %.1f MB,"
              " from the device" % (after[0] - before[0],
                                     (after[1] - before[1]) / 1e6))
        against_waiting("cold disk: %d names on ext4, loop device with direct"
                        " I/O, mounted again before every run" % n, disk.mnt,
                        lst, dest, runs, programs, disk.remount)
    finally:
        with signals_held():
            disk.stop()
            remove(top, disk.mnt)


def also_builds(refs):
    """The builds of --also by label: a built program's path, or a commit
    built here."""
    also = []
    for ref in refs:
        if os.path.isfile(ref) and os.access(ref, os.X_OK):
            also.append((ref, os.path.abspath(ref)))
            continue
        exe = build_commit(ref)
        if exe is None:
            sys.exit("--also %s: no program to run" % ref)
        also.append((ref, exe))
    return also


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--parts", default=",".join(PARTS),
                    help="of %s" % ",".join(PARTS))
    ap.add_argument("--also", action="append", default=[])
    ap.add_argument("--before", default=BEFORE_STREAM)
    ap.add_argument("--slow-names", type=int, default=2000)
    ap.add_argument("--slow-ms", type=int, default=1)
    ap.add_argument("--cold-names", type=int, default=100000)
    ap.add_argument("sizes", type=int, nargs="*",
                    default=[10000, 100000, 1000000])
    args = ap.parse_args()
    parts = set(args.parts.split(","))
    if parts - set(PARTS):
        sys.exit("--parts: of %s" % ",".join(PARTS))
    if not os.access(STAMPDUP, os.X_OK):
        sys.exit("build the program first: cmake --workflow --preset release")
    # A stop asked for by a signal still unmounts and detaches what was set
    # up, in the finally clauses.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda s, _: sys.exit(128 + s))
    build_helpers()
    programs = Programs(STAMPDUP, also_builds(args.also))
    before = None
    if parts & {"copy", "shapes"}:
        before = build_commit(args.before)
    print("cores: %d, runs: %d, medians of wall time" %
          (os.cpu_count(), args.runs))
    for label, path in programs.items:
        print("  %s: %s" % (label, path))

    summary = []
    sizes = args.sizes if parts & {"newest", "shapes"} else []
    for n in sizes:
        top = tempfile.mkdtemp(prefix="stampdup-bench-")
        try:
            names = make_files(top, n)
            stampdup = [STAMPDUP, "-uD", "@list"]
            if "newest" in parts:
                r = newest(top, n, args.runs, programs)
                summary.append((n, r.median("stampdup -uD @list"),
                                r.median("baseline (read, stat, set)"),
                                peak_kb(stampdup, top)))
                if n >= LONG_FROM:
                    long_list(top, n, args.runs, programs)
            if "shapes" in parts and n == max(sizes):
                if before is None:
                    print("\nlist shapes: left out (no build before the"
                          " stream)")
                else:
                    list_shapes(top, names, args.runs, programs, before)
        finally:
            shutil.rmtree(top)

    if "copy" in parts:
        single_copy(args.runs, programs, before)
    if "slow" in parts and args.slow_names > 0:
        slow_fs(args.slow_names, args.slow_ms, args.runs, programs)
    if "cold" in parts and args.cold_names > 0:
        cold_disk(args.cold_names, args.runs, programs)

    if summary:
        print("\nstampdup -uD @list against the baseline, and its growth"
              " with N")
    prev = None
    for n, t, base, kb in summary:
        growth = "" if prev is None else "  %5.2fx the time at N = %d" % (
            t / prev[1], prev[0])
        print("  N = %8d  %5.2fx baseline  peak %6.1f MB%s" %
              (n, t / base, kb / 1024, growth))
        prev = (n, t)


if __name__ == "__main__":
    main()
