#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times stampdup -uD @list on sshfs over a link with a delay, against the
one-thread baseline and the parallel baseline (bench/baseline.cc,
bench/parallel_baseline.cc).

Two network namespaces of its own, a client and a server, each with a tap
device; vde_switch (a hub) on the client's tap and wirefilter between the
hub and the server's tap carry every packet, delayed by DELAY ms each way
(this kernel has no netem). An sshd of the benchmark's own, with its own
keys and configuration in a temporary directory, listens in the server
namespace on the address 198.18.0.2 (a range set aside for benchmarks);
sshfs, in the client namespace, mounts the temporary directory's files in
the benchmark's mount namespace, with sshfs's cache and the kernel's
attribute and entry caches off, so that every stat goes over the link.
The names are read through the mount; the list and the destination stay
outside it. One priming run (a first lookup in a directory is serial in
the kernel's FUSE client), then the commands in turn for RUNS rounds;
medians of wall time. Bounded by --max-seconds; the namespaces, the mount
and every process it started are removed and ended by name and process id
whatever happens.

Needs root, iproute2, util-linux's nsenter, openssh-server (sshd),
openssh-client, sshfs, fuse3, and vde-switch and vde-wirefilter (Debian:
apt-get install vde-switch vde-wirefilter), after the release build.

Usage: bench/sshfs_bench.py [--names N] [--delay MS] [--runs R]
                            [--max-seconds S]
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

CLIENT_ADDR, SERVER_ADDR = "198.18.0.1", "198.18.0.2"


def sh(*argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL)


def in_ns(ns, argv):
    """|argv| in the network namespace |ns| alone (its mounts are ours)."""
    return ["nsenter", "--net=/run/netns/" + ns] + argv


class Link:
    """The two namespaces and everything started in them, ended in stop()."""

    def __init__(self, top, tag):
        self.top = top
        self.client, self.server = tag + "-c", tag + "-s"
        self.namespaces = []
        self.processes = []  # ended in reverse order
        self.mnt = os.path.join(top, "mnt")
        self.mounted = False

    def start(self, delay_ms):
        for ns, addr in ((self.client, CLIENT_ADDR),
                         (self.server, SERVER_ADDR)):
            sh("ip", "netns", "add", ns)
            self.namespaces.append(ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "tuntap", "add", "dev", "tap0", "mode", "tap")
            sh("ip", "-n", ns, "addr", "add", addr + "/24", "dev", "tap0")
            sh("ip", "-n", ns, "link", "set", "tap0", "up")
        sock = os.path.join(self.top, "vde")
        # Run in the foreground, each on a standard input held open; -f
        # /dev/null: no configuration of the host's.
        self.spawn("vde_switch", in_ns(self.client, [
            "vde_switch", "--hub", "-f", "/dev/null", "--tap", "tap0",
            "--sock", sock]))
        for _ in range(100):
            if os.path.exists(os.path.join(sock, "ctl")):
                break
            time.sleep(0.05)
        else:
            sys.exit("vde_switch did not start")
        self.spawn("wirefilter", in_ns(self.server, [
            "wirefilter", "-v", sock + ":tap://tap0", "-d", str(delay_ms)]))

    def spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.top, name + ".log"), "w")
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=log,
                             stderr=subprocess.STDOUT, **kwargs)
        self.processes.append(p)
        return p

    def start_sshd(self):
        t = self.top
        for key in ("host_key", "client_key"):
            sh("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
               os.path.join(t, key))
        shutil.copy(os.path.join(t, "client_key.pub"),
                    os.path.join(t, "authorized_keys"))
        with open(os.path.join(t, "host_key.pub")) as f:
            host_key = f.read()
        with open(os.path.join(t, "known_hosts"), "w") as f:
            f.write("stampdup-bench-sshd " + host_key)
        with open(os.path.join(t, "sshd_config"), "w") as f:
            f.write("ListenAddress %s\nPort 22\nPidFile none\n"
                    "StrictModes no\nUsePAM no\n"
                    "PermitRootLogin prohibit-password\nAllowUsers root\n"
                    "AuthenticationMethods publickey\n"
                    "AuthorizedKeysFile %s/authorized_keys\n"
                    "KexAlgorithms curve25519-sha256\nPermitUserRC no\n"
                    "PrintMotd no\nPrintLastLog no\nX11Forwarding no\n"
                    "AllowTcpForwarding no\n"
                    "Subsystem sftp internal-sftp\n"
                    "ChrootDirectory %s\n" % (SERVER_ADDR, t, t))
        with open(os.path.join(t, "ssh_config"), "w") as f:
            f.write("Host stampdup-bench\n  HostName %s\n  User root\n"
                    "  HostKeyAlias stampdup-bench-sshd\n"
                    "  IdentityFile %s/client_key\n  IdentitiesOnly yes\n"
                    "  IdentityAgent none\n"
                    "  UserKnownHostsFile %s/known_hosts\n"
                    "  GlobalKnownHostsFile /dev/null\n"
                    "  StrictHostKeyChecking yes\n  UpdateHostKeys no\n"
                    "  BatchMode yes\n  KexAlgorithms curve25519-sha256\n"
                    "  ControlMaster no\n  ControlPath none\n"
                    "  ConnectTimeout 10\n" % (SERVER_ADDR, t, t))
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        self.spawn("sshd", in_ns(self.server, [
            sshd, "-D", "-e", "-f", os.path.join(t, "sshd_config"),
            "-h", os.path.join(t, "host_key")]))
        for _ in range(100):
            with open(os.path.join(t, "sshd.log")) as f:
                if "Server listening" in f.read():
                    return
            time.sleep(0.05)
        sys.exit("sshd did not start")

    def mount(self):
        os.mkdir(self.mnt)
        self.spawn("sshfs", in_ns(self.client, [
            "sshfs", "-f", "-F", os.path.join(self.top, "ssh_config"),
            "stampdup-bench:/remote", self.mnt, "-o",
            "dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0"
        ]))
        for _ in range(200):
            if os.path.ismount(self.mnt):
                self.mounted = True
                return
            time.sleep(0.05)
        sys.exit("sshfs did not mount")

    def round_trip_ms(self, count=20):
        """Median time of a TCP connect to the sshd, from the client."""
        code = ("import socket, statistics, time\nt = []\n"
                "for _ in range(%d):\n"
                "    s = socket.socket()\n    a = time.perf_counter()\n"
                "    s.connect(('%s', 22))\n"
                "    t.append(time.perf_counter() - a)\n    s.close()\n"
                "    time.sleep(0.05)\n"
                "print(statistics.median(t) * 1000)\n" % (count, SERVER_ADDR))
        out = subprocess.run(in_ns(self.client, [sys.executable, "-c", code]),
                             check=True, stdout=subprocess.PIPE, text=True,
                             timeout=60)
        return float(out.stdout)

    def stop(self):
        if self.mounted:
            subprocess.run(["fusermount3", "-uz", self.mnt])
        for p in reversed(self.processes):
            # sshfs's ssh and the sshd's sessions are their children.
            children = subprocess.run(
                ["pgrep", "-P", str(p.pid)], stdout=subprocess.PIPE,
                text=True).stdout.split()
            for pid in children + [str(p.pid)]:
                try:
                    os.kill(int(pid), signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for ns in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "del", ns])


def missing_tools():
    tools = ["ip", "nsenter", "pgrep", "ssh", "ssh-keygen", "sshfs",
             "fusermount3", "vde_switch", "wirefilter"]
    missing = [t for t in tools if shutil.which(t) is None]
    if not (shutil.which("sshd") or os.access("/usr/sbin/sshd", os.X_OK)):
        missing.append("sshd")
    return missing


def on_signal(signum, frame):
    sys.exit("stopped by signal %d" % signum)


def main():
    ap = argparse.ArgumentParser(
        description="stampdup on sshfs over a delayed link (needs root, "
        "sshd, ssh, sshfs, vde-switch and vde-wirefilter)")
    ap.add_argument("--names", type=int, default=2000)
    ap.add_argument("--delay", type=int, default=2,
                    help="milliseconds added each way")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--max-seconds", type=int, default=900)
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: it makes network namespaces and mounts")
    missing = missing_tools()
    if missing:
        sys.exit("missing: %s (Debian: apt-get install iproute2 util-linux "
                 "procps openssh-server openssh-client sshfs fuse3 "
                 "vde-switch vde-wirefilter)" % " ".join(missing))
    if not os.access(bench.STAMPDUP, os.X_OK):
        sys.exit("build the program first: cmake --workflow --preset release")
    bench.build_helpers()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(args.max_seconds)
    # Under /run: the sshd's sessions are held in this directory
    # (ChrootDirectory), and every directory above it must be root's and
    # writable by no one else.
    top = tempfile.mkdtemp(prefix="stampdup-bench-", dir="/run")
    link = Link(top, "stampdup-bench-%d" % os.getpid())
    try:
        remote = os.path.join(top, "remote")
        os.mkdir(remote)
        bench.make_files(remote, args.names)
        link.start(args.delay)
        link.start_sshd()
        link.mount()
        rtt = link.round_trip_ms()
        print("cores: %d, %d names on sshfs, %d ms added each way, TCP "
              "connect %.2f ms, runs: %d, medians of wall time"
              % (os.cpu_count(), args.names, args.delay, rtt, args.runs))
        lst, dest = os.path.join(remote, "list"), os.path.join(top, "D")
        cpus = len(bench.CPUS)
        commands = {
            "baseline (read, stat, set)": [bench.BASELINE, dest, lst],
            "stampdup -uD @list": [bench.STAMPDUP, "-u" + dest, "@" + lst],
            "parallel baseline, %d threads" % cpus: [
                bench.PARALLEL, str(cpus), dest, lst],
            "parallel baseline, 64 threads": [
                bench.PARALLEL, "64", dest, lst],
        }
        prime = bench.run_once(commands["baseline (read, stat, set)"],
                               link.mnt)
        print("priming run of the baseline: %.3f ms" % (prime * 1000))
        medians = bench.compare(
            "sshfs: %d names, %d ms each way, caches off"
            % (args.names, args.delay), commands, link.mnt, args.runs,
            spread=True)
        mine = medians["stampdup -uD @list"]
        for name in commands:
            if name.startswith("parallel"):
                print("  stampdup against the %s: %.2fx"
                      % (name, mine / medians[name]))
    finally:
        signal.alarm(0)
        link.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
