#!/usr/bin/python3
"""The measuring half of the mount benchmark (mount_bench.sh sets up the
mounts and hands them over).

In alternating rounds (null file system, vtworm plain, vtworm enciphered,
then again): a 256 MiB sequential write and read with dd bs=1M, with the wall
time and the CPU time the serving process (and the simulated appliance)
spent. Then `ls -l` and `stat` of a 5,000-file folder with the requests the
appliance journalled, and the daemon's peak RSS during a copy of 1 GiB in and
out of the plain mount (checked byte for byte). Prints medians and ratios.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

MIB = 1 << 20
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of a process and all its threads so far."""
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / TICK


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Mount:
    def __init__(self, name, described, control_module=None):
        parts = described.split(":")
        self.name = name
        self.path = parts[0]
        self.pid = int(parts[1])
        self.sim = int(parts[2]) if len(parts) > 2 else None
        self.control = None
        self.store = parts[4] if len(parts) > 4 else None
        if len(parts) > 3 and control_module is not None:
            self.control = control_module.Control(int(parts[3]))
        self.results = {}

    def record(self, key, value):
        self.results.setdefault(key, []).append(value)

    def median(self, key):
        values = self.results.get(key)
        return statistics.median(values) if values else float("nan")


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


def timed(mount, argv):
    """(wall seconds, daemon CPU seconds, appliance CPU seconds) of one command."""
    cpu0 = cpu_seconds(mount.pid)
    sim0 = cpu_seconds(mount.sim) if mount.sim else 0.0
    t0 = time.monotonic()
    run(argv)
    wall = time.monotonic() - t0
    cpu = cpu_seconds(mount.pid) - cpu0
    sim = (cpu_seconds(mount.sim) - sim0) if mount.sim else 0.0
    return wall, cpu, sim


def wait_usable(mount):
    """A mount's first opens wait for its session; write a file until one goes through."""
    probe = os.path.join(mount.path, "probe")
    deadline = time.monotonic() + 30
    while True:
        try:
            with open(probe, "wb") as f:
                f.write(b"x")
            os.unlink(probe)
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def data_requests(mount, code, size_mib):
    """The number of `code` requests per 256 MiB since the journal was last cleared."""
    if mount.control is None:
        return None
    n = len(mount.control.journal(code=code, clear=True))
    return n * 256 / size_mib


def data_round(mount, size_mib, tag):
    target = os.path.join(mount.path, "bench-%s.bin" % tag)
    if mount.control is not None:
        mount.control.clear_journal()
    wall, cpu, sim = timed(mount, ["dd", "if=/dev/zero", "of=" + target, "bs=1M",
                                   "count=%d" % size_mib, "status=none"])
    mount.record("write", size_mib / wall)
    mount.record("write_cpu", cpu * 256 / size_mib)
    mount.record("write_sim", sim * 256 / size_mib)
    mount.record("write_requests", data_requests(mount, "W101", size_mib))
    if os.path.getsize(target) != size_mib * MIB:
        raise SystemExit("%s: the written file has %d bytes" % (mount.name, os.path.getsize(target)))
    if mount.control is not None:
        mount.control.clear_journal()
    wall, cpu, sim = timed(mount, ["dd", "if=" + target, "of=/dev/null", "bs=1M", "status=none"])
    mount.record("read", size_mib / wall)
    mount.record("read_cpu", cpu * 256 / size_mib)
    mount.record("read_sim", sim * 256 / size_mib)
    mount.record("read_requests", data_requests(mount, "R101", size_mib))
    os.unlink(target)


def journal_counts(mount):
    entries = mount.control.journal(clear=True)
    counts = {}
    for e in entries:
        code = e.get("code")
        if code and not e.get("event"):
            counts[code] = counts.get(code, 0) + 1
    return counts


def metadata_rounds(mount, files, rounds):
    folder = os.path.join(mount.store, "many")
    os.makedirs(folder, exist_ok=True)
    for i in range(files):
        with open(os.path.join(folder, "file-%05d.txt" % i), "wb") as f:
            f.write(b"%d\n" % i)
    seen = os.path.join(mount.path, "many")
    names = sorted(os.path.join(seen, n) for n in os.listdir(folder))
    for _ in range(rounds):
        for key, argv in (("ls", ["ls", "-l", seen]), ("stat", ["stat"] + names)):
            # Past the kernel's attribute and entry cache (1 s).
            time.sleep(1.5)
            mount.control.clear_journal()
            wall, cpu, _ = timed(mount, argv)
            counts = journal_counts(mount)
            mount.record(key, wall)
            mount.record(key + "_cpu", cpu)
            mount.record(key + "_requests", sum(counts.values()))
            mount.results[key + "_codes"] = counts


def copy_rss(mount, work, size_mib):
    source = os.path.join(work, "source.bin")
    back = os.path.join(work, "back.bin")
    with open(source, "wb") as f:
        block = os.urandom(MIB)
        for i in range(size_mib):
            f.write(block[i % 256:] + block[:i % 256])
    target = os.path.join(mount.path, "copy.bin")
    with open("/proc/%d/clear_refs" % mount.pid, "w") as f:
        f.write("5")
    idle = status_kib(mount.pid, "VmRSS")
    t0 = time.monotonic()
    run(["cp", source, target])
    run(["cp", target, back])
    wall = time.monotonic() - t0
    run(["cmp", source, back])
    mount.results["rss_idle"] = idle / 1024
    mount.results["rss_peak"] = status_kib(mount.pid, "VmHWM") / 1024
    mount.results["copy_wall"] = wall
    os.unlink(target)
    os.unlink(source)
    os.unlink(back)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--null", required=True)
    ap.add_argument("--plain", required=True)
    ap.add_argument("--enc", required=True)
    ap.add_argument("--simctl", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=256)
    ap.add_argument("--files", type=int, default=5000)
    ap.add_argument("--copy-mib", type=int, default=1024)
    args = ap.parse_args()

    sys.path.insert(0, os.path.dirname(args.simctl))
    import simctl  # noqa: E402

    null = Mount("null FS", args.null)
    plain = Mount("vtworm plain", args.plain, simctl)
    enc = Mount("vtworm enciphered", args.enc, simctl)
    for m in (plain, enc):
        wait_usable(m)

    print("load before: %s" % open("/proc/loadavg").read().strip(), flush=True)
    for r in range(args.rounds):
        for m in (null, plain, enc):
            data_round(m, args.size_mib, "%d" % r)
        print("round %d of %d done" % (r + 1, args.rounds), flush=True)
    metadata_rounds(plain, args.files, args.rounds)
    copy_rss(plain, args.work, args.copy_mib)
    print("load after: %s" % open("/proc/loadavg").read().strip())

    print()
    print("%d MiB sequential, dd bs=1M, medians of %d alternating rounds" % (args.size_mib, args.rounds))
    print("| | write MiB/s | read MiB/s | client CPU s / 256 MiB (w, r) | appliance CPU s / 256 MiB (w, r) "
          "| W101, R101 / 256 MiB |")
    print("|---|---|---|---|---|---|")
    for m in (null, plain, enc):
        cpu = "%.2f, %.2f" % (m.median("write_cpu"), m.median("read_cpu"))
        sim = "%.2f, %.2f" % (m.median("write_sim"), m.median("read_sim")) if m.sim else "-"
        req = "%.0f, %.0f" % (m.median("write_requests"), m.median("read_requests")) if m.control else "-"
        print("| %s | %.0f | %.0f | %s | %s | %s |" % (m.name, m.median("write"), m.median("read"), cpu, sim, req))
    print()
    print("ratios: plain/null write %.2f read %.2f (goal >= 0.25); enciphered/plain write %.2f read %.2f (goal >= 0.5)"
          % (plain.median("write") / null.median("write"), plain.median("read") / null.median("read"),
             enc.median("write") / plain.median("write"), enc.median("read") / plain.median("read")))
    print()
    print("%d-file folder, plain mount, medians of %d rounds" % (args.files, args.rounds))
    print("| | wall s | client CPU s | requests | us client CPU / request |")
    print("|---|---|---|---|---|")
    for key, label in (("ls", "ls -l"), ("stat", "stat of every file")):
        req = plain.median(key + "_requests")
        codes = " ".join("%s %d" % kv for kv in sorted(plain.results.get(key + "_codes", {}).items()))
        print("| %s | %.2f | %.2f | %d (%s) | %.0f |" % (label, plain.median(key), plain.median(key + "_cpu"), req,
                                                        codes, 1e6 * plain.median(key + "_cpu") / max(req, 1)))
    print()
    print("daemon RSS, copy of %d MiB in and out of the plain mount (%.1f s, contents checked): "
          "idle %.1f MiB, peak %.1f MiB (goal <= 30)"
          % (args.copy_mib, plain.results["copy_wall"], plain.results["rss_idle"], plain.results["rss_peak"]))


if __name__ == "__main__":
    main()
