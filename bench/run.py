#!/usr/bin/env python3
"""Times vorlane, with its pool of threads and one rename at a time, against a
floor program that does only the unavoidable work (read each directory, one
rename per file, no output, one call at a time), side by side, each run on a
freshly written tree, the order of the programs turned round every round.

Volumes, each mounted by the script for its scenarios and unmounted after
(root is needed for all but the work directory's own disk):

  ext4, xfs, btrfs   a loop image of each
  tmpfs              memory
  latency            the project's pass-through FUSE volume (libfuse3,
                     bench/latency_fs.cpp) answering every operation after
                     200 us, as a NAS or a slow FUSE volume would
  latency-noflag     the same, refusing the exclusive rename as every
                     libfuse 2 volume does; its floor renames plainly
  latency-nolink     the same, refusing hard links too, so that each file
                     goes by a placeholder, in a turn
  smb                Samba's smbd on 127.0.0.1 only, mounted with smbnetfs,
                     where both are installed; its floor is a plain Python
                     os.rename loop

    python3 bench/run.py [--runs N] [--only VOLUME,...] [--scale F] [--against VORLANE]

Counts, not times, where a count says more (--only counts for these alone):
the FUSE requests a renamed file, from each daemon's own debug log, on
latency_fs refusing the flag (with hard links, and without) and on a libfuse 2
pass-through (bench/fuse2_passthrough.cpp, where libfuse-dev is installed),
for 20 x 100 and a flat 2000, beside the least a program sends there; the
run's sleeps (clock_nanosleep), flock calls and thread starts under strace;
and the heap allocations a file with --unicode on Cyrillic names, one at a
time and pooled, by valgrind.

Prints, per scenario, the median wall time of each program, the medians of
the pairwise ratios (pool/floor, one-at-a-time/floor, pool/one-at-a-time),
the peak resident memory of each (GNU time), and the pool's system calls per
file (strace -c -f), each where installed. On ext4 it also times the run
without its journal against the run with it, the run with --unicode
against the default run, -t --words against -t, --extension-only
against the whole name, and three --exclude patterns that match nothing
against none (with --unicode on names beyond ASCII), on ASCII names and on
names of letters beyond ASCII. Apart (--only patterns): the run with an
--exclude pattern of 64 KiB against one of 16 KiB. Apart (--only
runs-at-once): on the tests' libfuse 2 volume, six runs at once on one tree
against the same six one after another, and with --against, -lr alone there
against the other build. Apart (--only lists): a list of 20 x 1000 names
through --files0-from against VORLANE_THREADS=1 -lr over the same tree, and
the peak memory of a list of 1,000,000 names against one of 1,000. Apart
(--only instructions): the user-space instructions a 20-byte name by
callgrind on tmpfs, as the difference of a flat 24,000 and a flat 4,000,
one thread: -lr, and beside it -lr with --changes and with --include-vcs.
Apart (--only titles): -t --small-words --keep-capitals against -t --words
on 20 x 1000 titles of four to eight words on tmpfs, side by side, and the
instructions a title of each.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

LATENCY_US = 200
IMAGE_BYTES = 3 << 30
SMB_PORT = 445
PYTHON_RENAME_LOOP = (
    "import os, sys\n"
    "for root, dirs, files in os.walk(sys.argv[1]):\n"
    "    for name in files:\n"
    "        os.rename(os.path.join(root, name), os.path.join(root, name.lower()))\n")

# volume, name, tree shape (directories, files each, case), option word,
# floor arguments, whether to time the journal and --unicode too
SCENARIOS = [
    ("ext4", "-lr on 100 x 1000", (100, 1000, "upper"), "-lr", [], True),
    ("ext4", "-lr on 100 x 1000, Cyrillic names", (100, 1000, "unicode"), "-lr", [], True),
    ("ext4", "-lR on 100 x 1000", (100, 1000, "upper"), "-lR", ["-R"], False),
    ("ext4", "-ld on 1 x 200000", (0, 200000, "upper"), "-ld", [], False),
    ("ext4", "-lr on 20 x 1000", (20, 1000, "upper"), "-lr", [], False),
    ("ext4", "-lr on 100 x 1000, already lower", (100, 1000, "lower"), "-lr", [], False),
    ("xfs", "-lr on 20 x 1000", (20, 1000, "upper"), "-lr", [], False),
    ("btrfs", "-lr on 20 x 1000", (20, 1000, "upper"), "-lr", [], False),
    ("tmpfs", "-lr on 20 x 1000", (20, 1000, "upper"), "-lr", [], False),
    ("tmpfs", "-lr on 1 x 1000000", (0, 1000000, "upper"), "-lr", [], False),
    ("latency", "-lr on 20 x 100", (20, 100, "upper"), "-lr", [], False),
    ("latency", "-lR on 20 x 100", (20, 100, "upper"), "-lR", ["-R"], False),
    ("latency", "-ld on 1 x 2000", (0, 2000, "upper"), "-ld", [], False),
    ("latency", "-lr on 20 x 100, already lower", (20, 100, "lower"), "-lr", [], False),
    ("latency-noflag", "-lr on 20 x 100", (20, 100, "upper"), "-lr", ["-p"], False),
    ("latency-nolink", "-lr on 20 x 100", (20, 100, "upper"), "-lr", ["-p"], False),
    ("latency-nolink", "-ld on 1 x 2000", (0, 2000, "upper"), "-ld", ["-p"], False),
    ("smb", "-lr on 20 x 100", (20, 100, "upper"), "-lr", None, False),
]


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


class Volume:
    """A mounted volume: trees are written below `backing`, the programs run
    below `mount` (the same directory, where nothing lies between)."""

    def __init__(self, work, name):
        self.work, self.name = work, name
        self.backing = self.mount = os.path.join(work, name)
        os.mkdir(self.mount)
        self.counter = 0

    def fresh_directory(self):
        # A new name each time: no lookup the kernel cached of an earlier
        # tree can meet this one. The earlier tree goes.
        if self.counter > 0:
            run(["rm", "-rf", os.path.join(self.backing, f"run{self.counter}")])
        self.counter += 1
        return f"run{self.counter}"

    def close(self):
        pass


class LoopVolume(Volume):
    MAKE = {"ext4": ["mkfs.ext4", "-q", "-F", "-i", "4096"], "xfs": ["mkfs.xfs", "-q", "-f"],
            "btrfs": ["mkfs.btrfs", "-q", "-f"]}

    def __init__(self, work, name):
        super().__init__(work, name)
        self.image = os.path.join(work, name + ".img")
        with open(self.image, "wb") as image:
            image.truncate(IMAGE_BYTES)
        run(self.MAKE[name] + [self.image], stdout=subprocess.DEVNULL)
        self.loop = run(["losetup", "-f", "--show", self.image],
                        capture_output=True, text=True).stdout.strip()
        run(["mount", self.loop, self.mount])

    def close(self):
        subprocess.run(["umount", self.mount], check=False)
        subprocess.run(["losetup", "-d", self.loop], check=False)


class TmpfsVolume(Volume):
    def __init__(self, work, name):
        super().__init__(work, name)
        run(["mount", "-t", "tmpfs", "-o", "size=4g", "tmpfs", self.mount])

    def close(self):
        subprocess.run(["umount", self.mount], check=False)


class LatencyVolume(Volume):
    def __init__(self, work, name, program):
        super().__init__(work, name)
        self.backing = os.path.join(work, name + "-backing")
        os.mkdir(self.backing)
        mode = {"latency-noflag": ["noflag"], "latency-nolink": ["noflag", "nolink"]}.get(name, [])
        run([program, self.backing, self.mount, str(LATENCY_US)] + mode +
            ["-o", "default_permissions,max_threads=64"])

    def close(self):
        subprocess.run(["fusermount3", "-u", self.mount], check=False)


def listening(port):
    with socket.socket() as probe:
        probe.settimeout(0.2)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_for(condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


class SmbVolume(Volume):
    """A share on 127.0.0.1 only, in a directory of the script's own; the
    servers are stopped by process id."""

    def __init__(self, work, name):
        super().__init__(work, name)
        if listening(SMB_PORT):
            sys.exit("something already listens on 127.0.0.1:445")
        server = self.server_directory = os.path.join(work, "smb-server")
        self.backing = os.path.join(work, "smb-share")
        for directory in ("private", "lock", "state", "cache", "pid", "ncalrpc", "home/.smb"):
            os.makedirs(os.path.join(server, directory))
        os.mkdir(self.backing)
        config = os.path.join(server, "smb.conf")
        with open(config, "w") as text:
            text.write(
                "[global]\nserver role = standalone server\ninterfaces = lo\n"
                f"bind interfaces only = yes\nsmb ports = {SMB_PORT}\ndisable netbios = yes\n"
                + "".join(f"{key} = {server}/{value}\n" for key, value in (
                    ("private dir", "private"), ("lock directory", "lock"),
                    ("state directory", "state"), ("cache directory", "cache"),
                    ("pid directory", "pid"), ("ncalrpc dir", "ncalrpc"),
                    ("log file", "smbd.log")))
                + f"passdb backend = tdbsam:{server}/passdb.tdb\nload printers = no\n"
                "printing = bsd\nprintcap name = /dev/null\ndisable spoolss = yes\n"
                f"[vol]\npath = {self.backing}\nread only = no\nstore dos attributes = no\n"
                "ea support = no\ncase sensitive = no\npreserve case = yes\n")
        run(["smbpasswd", "-c", config, "-s", "-a", "root"], input="bench-1\nbench-1\n",
            text=True, stdout=subprocess.DEVNULL)
        # Not a pipe on standard input: in the foreground smbd ends when it
        # closes.
        self.server = subprocess.Popen(["smbd", "-F", "--no-process-group", "-s", config],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, process_group=0)
        if not wait_for(lambda: listening(SMB_PORT)):
            sys.exit("smbd did not start")
        home = os.path.join(server, "home")
        with open(os.path.join(home, ".smb", "smb.conf"), "w") as text:
            text.write("[global]\nworkgroup = WORKGROUP\ninterfaces = lo\n"
                       "bind interfaces only = yes\ndisable netbios = yes\n"
                       "name resolve order = host\nclient min protocol = SMB2_10\n")
        client_config = os.path.join(home, ".smb", "smbnetfs.conf")
        with open(client_config, "w") as text:
            text.write('smb_query_browsers "false"\nuse_libsecret "false"\n'
                       'stat_workaround_depth "0"\n'
                       'stat_workaround_enable_default_entries "false"\n'
                       'auth "127.0.0.1" "root" "bench-1"\nhost "127.0.0.1" visible=true\n')
        os.chmod(client_config, 0o600)
        self.client = subprocess.Popen(
            ["smbnetfs", self.mount, "-f", "-o",
             f"config={client_config},log_file={server}/smbnetfs.log"],
            env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, process_group=0)
        self.share_root = self.mount
        self.mount = os.path.join(self.mount, "127.0.0.1", "vol")
        if not wait_for(lambda: os.path.isdir(self.mount)):
            self.close()
            sys.exit("smbnetfs did not mount the share")

    def close(self):
        subprocess.run(["umount", self.share_root], check=False)
        for process in (self.client, self.server):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        # The server's helpers outlive it: found by this directory.
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as text:
                    if self.server_directory.encode() in text.read():
                        os.kill(int(pid), 9)
            except OSError:
                pass


def fresh_tree(make_tree, shape, volume):
    """A newly written tree below a new directory, flushed to disk before it
    is timed; returns where to run."""
    directory = volume.fresh_directory()
    os.mkdir(os.path.join(volume.backing, directory))
    directories, files, case = shape
    run([make_tree, os.path.join(volume.backing, directory, "TREE"), str(directories), str(files),
         case])
    run(["sync"])
    return os.path.join(volume.mount, directory)


def timed(argv, cwd, env, work):
    """Runs argv in cwd; returns its wall seconds. A failure stops the script
    with what the program said on standard error."""
    error_path = os.path.join(work, "stderr")
    with open(os.path.join(work, "stdout"), "wb") as out, open(error_path, "wb") as err:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=cwd, env=env, stdout=out, stderr=err).returncode
        wall = time.perf_counter() - start
    if status != 0:
        with open(error_path, errors="replace") as err:
            sys.exit(f"{argv} in {cwd} failed with status {status}:\n{err.read()[:4000]}")
    return wall


def peak_memory_kib(argv, cwd, env, work):
    """The peak resident memory of argv, by GNU time: a process of its own,
    so the figure is not inflated by this script's memory."""
    report = os.path.join(work, "time.txt")
    run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, cwd=cwd, env=env,
        stdout=subprocess.DEVNULL)
    with open(report) as text:
        return int(text.read().split()[-1])


def syscalls_per_file(argv, cwd, env, work, files):
    report = os.path.join(work, "strace.txt")
    run(["strace", "-c", "-f", "-o", report] + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    with open(report) as text:
        total = [line for line in text if line.strip().endswith("total")]
    return int(re.split(r"\s+", total[-1].strip())[3]) / files


class CountingFuse:
    """A FUSE daemon in the foreground, its debug log in a file of its own:
    the requests a run sends are the log's "opcode:" lines it adds. Stopped
    by unmounting, then by process id."""

    def __init__(self, work, name, argv, unmount):
        self.backing = os.path.join(work, name + "-backing")
        self.mount = os.path.join(work, name)
        self.unmount = unmount
        os.mkdir(self.backing)
        os.mkdir(self.mount)
        self.log_path = os.path.join(work, name + ".log")
        self.log = open(self.log_path, "wb")
        self.daemon = subprocess.Popen(
            [argument.format(backing=self.backing, mount=self.mount) for argument in argv],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        if not wait_for(lambda: os.path.ismount(self.mount)):
            self.close()
            sys.exit(f"{argv[0]} did not mount")

    def requests(self):
        with open(self.log_path, "rb") as text:
            return text.read().count(b"opcode:")

    def close(self):
        subprocess.run([self.unmount, "-u", self.mount], check=False,
                       stderr=subprocess.DEVNULL)
        try:
            self.daemon.wait(10)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()
        self.log.close()


def fresh_counted_tree(make_tree, shape, volume, name):
    """A new tree on `volume`, written through its backing directory; the
    daemon's log settles before the count begins."""
    backing = os.path.join(volume.backing, name)
    subprocess.run(["rm", "-rf", backing], check=True)
    os.mkdir(backing)
    directories, files, case = shape
    run([make_tree, os.path.join(backing, "TREE"), str(directories), str(files), case])
    return os.path.join(volume.mount, name)


def calls_counted(report, names):
    """From `strace -c -f` output: the calls of each of `names`."""
    counts = dict.fromkeys(names, 0)
    with open(report) as text:
        for line in text:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in counts:
                counts[fields[-1]] = int(fields[3])
    return counts


def request_counts(programs, work, env, scale):
    """FUSE requests a renamed file, counted from each daemon's own log, for
    vorlane and for the least a program can send there; and the run's
    sleeps, lock calls and thread starts, by strace. Returns lines."""
    lines = []
    volumes = [("latency-noflag", [programs["vorlane_latency_fs"], "{backing}", "{mount}", "0",
                                   "noflag", "-d", "-o", "default_permissions,max_threads=64"],
                "fusermount3", [programs["vorlane_floor"], "-k", "TREE"], "link and unlink"),
               ("latency-noflag-nolink",
                [programs["vorlane_latency_fs"], "{backing}", "{mount}", "0", "noflag", "nolink",
                 "-d", "-o", "default_permissions,max_threads=64"],
                "fusermount3", [programs["vorlane_floor"], "-p", "TREE"], "plain rename"),
               ("fuse2-passthrough", [programs["vorlane_fuse2_passthrough"], "{backing}",
                                      "{mount}", "-d", "-o", "default_permissions"],
                "fusermount3", [programs["vorlane_floor"], "-p", "TREE"], "plain rename")]
    shapes = [("20 x 100", (20, max(1, int(100 * scale)), "upper")),
              ("flat 2000", (0, max(1, int(2000 * scale)), "upper"))]
    for name, argv, unmount, floor, floor_name in volumes:
        if not os.access(argv[0], os.X_OK):
            lines.append(f"{name}: skipped, {os.path.basename(argv[0])} is not built")
            continue
        volume = CountingFuse(work, "counted-" + name, argv, unmount)
        try:
            for shape_name, shape in shapes:
                files = max(shape[0], 1) * shape[1]
                figures = {}
                for label, command in (("vorlane", [programs["vorlane"], "-lr", "TREE"]),
                                       ("floor", floor)):
                    cwd = fresh_counted_tree(programs["vorlane_make_tree"], shape, volume, label)
                    time.sleep(0.5)
                    before = volume.requests()
                    run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
                    time.sleep(0.5)
                    figures[label] = (volume.requests() - before) / files
                line = (f"{name}: -lr on {shape_name}: FUSE requests a file: vorlane "
                        f"{figures['vorlane']:.2f}, {floor_name} {figures['floor']:.2f}")
                if shutil.which("strace"):
                    report = os.path.join(work, "strace-counts.txt")
                    cwd = fresh_counted_tree(programs["vorlane_make_tree"], shape, volume,
                                             "traced")
                    run(["strace", "-f", "-c", "-o", report, programs["vorlane"], "-lr", "TREE"],
                        cwd=cwd, env=env, stdout=subprocess.DEVNULL)
                    calls = calls_counted(report, ("clock_nanosleep", "flock", "clone3"))
                    line += (f"; under strace: {calls['clock_nanosleep']} sleeps, "
                             f"{calls['flock']} flock, {calls['clone3']} threads started")
                lines.append(line)
        finally:
            volume.close()
    return lines


def allocations_per_file(programs, work, env, scale):
    """Heap allocations a renamed file with --unicode on Cyrillic names, one
    at a time and pooled: valgrind's count for two tree sizes, the
    difference over the difference in files. Returns lines."""
    if not shutil.which("valgrind"):
        return ["allocations: skipped, valgrind is not installed"]
    lines = []
    sizes = (max(1, int(100 * scale)), max(2, int(1000 * scale)))
    for label, extra in (("one at a time", {"VORLANE_THREADS": "1"}), ("pooled", {})):
        counts = []
        for files_each in sizes:
            where = os.path.join(work, "allocations")
            subprocess.run(["rm", "-rf", where], check=True)
            os.mkdir(where)
            run([programs["vorlane_make_tree"], os.path.join(where, "TREE"), "20",
                 str(files_each), "unicode"])
            report = os.path.join(work, "valgrind.txt")
            run(["valgrind", "--log-file=" + report, programs["vorlane"], "--unicode", "-lr",
                 "TREE"], cwd=where, env=dict(env, **extra), stdout=subprocess.DEVNULL)
            with open(report) as text:
                found = re.search(r"total heap usage: ([\d,]+) allocs", text.read())
            counts.append(int(found.group(1).replace(",", "")))
        per_file = (counts[1] - counts[0]) / (20 * (sizes[1] - sizes[0]))
        lines.append(f"allocations: --unicode -lr on Cyrillic names, {label}: "
                     f"{per_file:.2f} a file")
    return lines


def pattern_reading(programs, work, env, runs):
    """The time a run takes to read an --exclude pattern of 64 KiB of
    unclosed sets against one of 16 KiB, on a directory of one file, the two
    in turn: reading linear in the pattern's length gives at most 4, plus
    the start-up both share."""
    tree = os.path.join(work, "patterns")
    os.makedirs(os.path.join(tree, "TREE"), exist_ok=True)
    with open(os.path.join(tree, "TREE", "A.TXT"), "w"):
        pass
    argv = {size: [programs["vorlane"], "--no-journal", "--dry-run", "--exclude=" + "[" * size,
                   "-lr", "TREE"] for size in (16 << 10, 64 << 10)}
    times = {size: [] for size in argv}
    for round_number in range(runs + 1):  # the first round warms up
        result = {size: timed(argv[size], tree, env, work) for size in argv}
        if round_number:
            for size in argv:
                times[size].append(result[size])
    return [f"patterns: 64 KiB / 16 KiB of unclosed '[', median of pairs: "
            f"{median_ratio(times, 64 << 10, 16 << 10):.2f} "
            f"({statistics.median(times[64 << 10]) * 1000:.1f} ms and "
            f"{statistics.median(times[16 << 10]) * 1000:.1f} ms)"]


def list_reading(programs, work, env, runs):
    """Names from a list against the walk of the same tree: a list of the 20 x
    1000 files of a tree, one name at a time through --files0-from, beside
    VORLANE_THREADS=1 -lr over a fresh copy, in turn; and the peak memory of
    a list of 1,000,000 names of one directory of 1,000 files against the
    list of those 1,000, each name listed once."""
    lines = []
    serial = dict(env, VORLANE_THREADS="1")
    rounds = {"n": 0}

    def fresh(label):
        rounds["n"] += 1
        where = os.path.join(work, f"list-{label}-{rounds['n']}")
        os.mkdir(where)
        run([programs["vorlane_make_tree"], os.path.join(where, "TREE"), "20", "1000", "upper"])
        return where

    def measure(label):
        where = fresh(label)
        if label == "walk":
            seconds = timed([programs["vorlane"], "-lr", "TREE"], where, serial, work)
        else:
            names = os.path.join(where, "names")
            with open(names, "wb") as listed:
                for root, _, files in os.walk(os.path.join(where, "TREE")):
                    for name in files:
                        listed.write(os.path.relpath(os.path.join(root, name), where).encode()
                                     + b"\0")
            seconds = timed([programs["vorlane"], "-l", "--files0-from=names"], where, env, work)
        shutil.rmtree(where)
        return seconds

    times = side_by_side(runs, ["list", "walk"], measure)
    lines.append(f"lists: --files0-from of 20 x 1000 names / VORLANE_THREADS=1 -lr, median of "
                 f"pairs: {median_ratio(times, 'list', 'walk'):.3f} "
                 f"({statistics.median(times['list']):.2f} s and "
                 f"{statistics.median(times['walk']):.2f} s)")
    if shutil.which("time") or os.access("/usr/bin/time", os.X_OK):
        where = os.path.join(work, "list-memory")
        os.mkdir(where)
        run([programs["vorlane_make_tree"], os.path.join(where, "TREE"), "0", "1000", "lower"])
        names = sorted(os.listdir(os.path.join(where, "TREE")))
        peaks = {}
        for count in (1000, 1000000):
            with open(os.path.join(where, "names"), "wb") as listed:
                for i in range(count):
                    listed.write(b"TREE/" + names[i % len(names)].encode() + b"\0")
            peaks[count] = peak_memory_kib([programs["vorlane"], "--no-journal", "-l",
                                            "--files0-from=names"], where, env, work)
        shutil.rmtree(where)
        lines.append(f"lists: peak memory of 1,000,000 names / 1,000: "
                     f"{peaks[1000000] / peaks[1000]:.2f} ({peaks[1000000]} KiB and "
                     f"{peaks[1000]} KiB)")
    return lines


# The names counted in user-space instructions: 20 bytes each.
COUNTED_NAME = "DOCUMENT-{:07d}.TXT"
# Two flat directories whose difference is counted, so that what a run costs
# once (start, banner, journal) drops out.
COUNTED_SMALL, COUNTED_LARGE = 4000, 24000


def write_counted_tree(tree, names, name_of=COUNTED_NAME.format, directories=0):
    """TREE of `names` names: flat, or spread over `directories` directories
    that each hold one subdirectory besides."""
    os.makedirs(tree)
    places = [tree]
    if directories:
        places = [os.path.join(tree, f"DIR-{d:02d}") for d in range(directories)]
        for place in places:
            os.makedirs(os.path.join(place, "SUBDIRECTORY"))
    for i in range(names):
        with open(os.path.join(places[i % len(places)], name_of(i)), "wb"):
            pass


def instructions_of(argv, env, volume, names, inside=False, name_of=COUNTED_NAME.format,
                    directories=0):
    """The user-space instructions (callgrind's Ir, every thread) of one run
    of `argv` on a fresh TREE of `names` names (by default of 20 bytes, in
    upper case; else `name_of(i)`; flat, or over `directories` directories),
    run beside TREE, or in it (`inside`)."""
    name = volume.fresh_directory()
    tree = os.path.join(volume.backing, name, "TREE")
    write_counted_tree(tree, names, name_of, directories)
    where = os.path.join(volume.mount, name, "TREE" if inside else "")
    out = os.path.join(volume.backing, "callgrind.out")
    run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv, cwd=where,
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as counted:
        for line in counted:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    os.remove(out)
    return total


def instructions_per_name(programs, work, env):
    """User-space instructions a name, by callgrind on tmpfs: the difference
    between a flat 24,000 and a flat 4,000 over the 20,000 between, one
    thread; each option beside the run without it."""
    if shutil.which("valgrind") is None:
        return ["instructions: skipped, valgrind is not installed"]
    volume = TmpfsVolume(work, "counted")
    serial = dict(env, VORLANE_THREADS="1")
    # Each run, and whether it runs in TREE, naming it "."; there --changes
    # writes lines as long as the default's.
    commands = {
        "-lr": ([programs["vorlane"], "-lr", "TREE"], False),
        "--changes -lr": ([programs["vorlane"], "--changes", "-lr", "TREE"], False),
        "--include-vcs -lr": ([programs["vorlane"], "--include-vcs", "-lr", "TREE"], False),
        "-lr . in TREE": ([programs["vorlane"], "-lr", "."], True),
        "--changes -lr . in TREE": ([programs["vorlane"], "--changes", "-lr", "."], True),
        # Reading each directory and one rename a name, lean: the least a
        # renamer costs.
        "floor": ([programs["vorlane_floor"], "TREE"], False),
    }
    # 20 bytes each, four Cyrillic capitals among them.
    cyrillic = "\u0414\u041e\u041a\u0423-{:07d}.TXT".format
    # The same on the pool of threads, on 20 directories each holding one
    # subdirectory, and in Cyrillic with --unicode.
    others = {
        "--dry-run -lr": ([programs["vorlane"], "--dry-run", "-lr", "TREE"], serial, {}),
        "--unicode -lr, Cyrillic": ([programs["vorlane"], "--unicode", "-lr", "TREE"], serial,
                                    {"name_of": cyrillic}),
        "-lr with threads, 20 directories": ([programs["vorlane"], "-lr", "TREE"], env,
                                             {"directories": 20}),
    }
    per_name = {}
    try:
        for label, (argv, inside) in commands.items():
            counts = [instructions_of(argv, serial, volume, names, inside)
                      for names in (COUNTED_SMALL, COUNTED_LARGE)]
            per_name[label] = (counts[1] - counts[0]) / (COUNTED_LARGE - COUNTED_SMALL)
        for label, (argv, run_env, shape) in others.items():
            counts = [instructions_of(argv, run_env, volume, names, **shape)
                      for names in (COUNTED_SMALL, COUNTED_LARGE)]
            per_name[label] = (counts[1] - counts[0]) / (COUNTED_LARGE - COUNTED_SMALL)
        peaks = {}
        if os.access("/usr/bin/time", os.X_OK):
            for label, argv in (("run", [programs["vorlane"], "-lr", "TREE"]),
                                ("preview", [programs["vorlane"], "--dry-run", "-lr", "TREE"])):
                name = volume.fresh_directory()
                write_counted_tree(os.path.join(volume.backing, name, "TREE"), 200000)
                peaks[label] = peak_memory_kib(argv, os.path.join(volume.mount, name), env, work)
    finally:
        volume.close()
    lines = [f"instructions a name (callgrind, tmpfs, one thread): {label}: {count:.0f}"
             for label, count in per_name.items()]
    lines.append(f"instructions a name: --changes -lr - -lr: "
                 f"{per_name['--changes -lr'] - per_name['-lr']:+.0f} (each line holds TREE/ "
                 f"twice more); in TREE: "
                 f"{per_name['--changes -lr . in TREE'] - per_name['-lr . in TREE']:+.0f}")
    lines.append(f"instructions a name: -lr (version control left alone) - --include-vcs -lr: "
                 f"{per_name['-lr'] - per_name['--include-vcs -lr']:+.0f}")
    if peaks:
        lines.append(f"peak memory, flat 200,000: preview {peaks['preview']} KiB, run "
                     f"{peaks['run']} KiB, preview / run {peaks['preview'] / peaks['run']:.2f}")
    return lines


# Titles of four to eight words, drawn with small words, words in capitals,
# words with a capital inside and Roman numerals among them.
TITLE_WORDS = ["the", "of", "and", "a", "in", "to", "at", "for", "v", "BBC", "DVDs", "iPhone",
               "McCartney", "II", "iv", "XIV", "LIVE", "love", "night", "river", "song", "blue",
               "tower", "rings", "day", "life", "road", "war", "peace", "city"]


def title_of(i):
    """The i-th title of the benchmark's, drawn from a seed of its own: the
    same names on every run."""
    import random
    draw = random.Random(i)
    words = [draw.choice(TITLE_WORDS) for _ in range(draw.randint(4, 8))]
    suffix = f" {i:06d}" + draw.choice([".MKV", ".mp3", ".TXT", ".flac"])
    # No longer than the 80 bytes a name may have.
    while len(" ".join(words) + suffix) > 80:
        words.pop()
    return " ".join(words) + suffix


def title_styles(programs, work, env, runs):
    """-t --small-words --keep-capitals against -t --words, on a tree of 20 x
    1000 titles, side by side in time on tmpfs; and the instructions a name
    of each, by callgrind, on flat directories of titles."""
    volume = TmpfsVolume(work, "titles")
    lines = []
    try:
        def fresh():
            name = volume.fresh_directory()
            for d in range(20):
                directory = os.path.join(volume.backing, name, "TREE", f"dir-{d:02d}")
                os.makedirs(directory)
                for f in range(1000):
                    with open(os.path.join(directory, title_of(d * 1000 + f)), "wb"):
                        pass
            return os.path.join(volume.mount, name)

        commands = {
            "titles": [programs["vorlane"], "--no-journal", "-tr", "--small-words",
                       "--keep-capitals", "TREE"],
            "words": [programs["vorlane"], "--no-journal", "-tr", "--words", "TREE"],
        }
        times = side_by_side(runs, list(commands),
                             lambda label: timed(commands[label], fresh(), env, work))
        lines.append(f"titles: -t --small-words --keep-capitals / -t --words on 20 x 1000 titles, "
                     f"median of pairs: {median_ratio(times, 'titles', 'words'):.3f} "
                     f"({statistics.median(times['titles']):.3f} s and "
                     f"{statistics.median(times['words']):.3f} s)")
        if shutil.which("valgrind") is not None:
            serial = dict(env, VORLANE_THREADS="1")
            per_name = {}
            for label, argv in commands.items():
                counts = [instructions_of(argv, serial, volume, names, name_of=title_of)
                          for names in (COUNTED_SMALL, COUNTED_LARGE)]
                per_name[label] = (counts[1] - counts[0]) / (COUNTED_LARGE - COUNTED_SMALL)
            lines.append(f"titles: instructions a name (callgrind, one thread): -t --small-words "
                         f"--keep-capitals {per_name['titles']:.0f}, -t --words "
                         f"{per_name['words']:.0f}")
    finally:
        volume.close()
    return lines


def side_by_side(runs, labels, measure):
    """Each label measured once a round, in turn, the order turned round every
    round, after a round that warms up: the times of each label."""
    times = {label: [] for label in labels}
    for round_number in range(runs + 1):
        order = labels if round_number % 2 == 0 else labels[::-1]
        result = {label: measure(label) for label in order}
        if round_number:
            for label in labels:
                times[label].append(result[label])
    return times


# The tests' libfuse 2 volume: ignores case, no links, names listed without
# types, each request answered after 1 ms, as a daemon in a slower language.
RUNS_AT_ONCE_DAEMON = ["{backing}", "{mount}", "foldcase", "nolink", "notype", "delay=1000"]
RUNS_AT_ONCE = [["-lR", "tree"], ["-uR", "tree/alpha"], ["-tR", "tree"],
                ["-uR", "tree/gamma"], ["-lR", "tree/beta"], ["-tR", "tree/alpha/one"]]


def runs_at_once(programs, work, env, runs, against):
    """On the tests' libfuse 2 volume: six runs at once on overlapping parts
    of one tree (3 x 3 directories of 24 files) against the same six one
    after another, each on a fresh tree, in turn; with `against`, -lr alone
    on 20 x 100 against that build. Returns lines."""
    program = programs["vorlane_fuse2_passthrough"]
    if not os.access(program, os.X_OK):
        return ["runs at once: skipped, vorlane_fuse2_passthrough is not built"]
    volume = CountingFuse(work, "runs-at-once", [program] + RUNS_AT_ONCE_DAEMON, "fusermount")
    lines = []
    try:
        def fresh_shared_tree():
            root = os.path.join(volume.backing, "shared")
            subprocess.run(["rm", "-rf", root], check=True)
            for part in ("Alpha", "Beta", "Gamma"):
                for sub in ("One", "Two", "Three"):
                    where = os.path.join(root, "Tree", part, sub)
                    os.makedirs(where)
                    for number in range(24):
                        with open(os.path.join(where, f"File{number}.Txt"), "w") as file:
                            file.write(where)
            return os.path.join(volume.mount, "shared")

        def six(at_once):
            cwd = fresh_shared_tree()
            argv = [[programs["vorlane"]] + words for words in RUNS_AT_ONCE]
            start = time.perf_counter()
            if at_once:
                started = [subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL) for command in argv]
                for process in started:
                    process.wait()
            else:
                for command in argv:
                    subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            return time.perf_counter() - start

        times = side_by_side(runs, ["at once", "in turn"], lambda label: six(label == "at once"))
        pairs = list(zip(times["at once"], times["in turn"]))
        lines.append(f"runs at once (libfuse 2, 6 runs on 216 files): at once / one after "
                     f"another, median of pairs: {median_ratio(times, 'at once', 'in turn'):.3f} "
                     f"({min(a / b for a, b in pairs):.2f}-{max(a / b for a, b in pairs):.2f}; "
                     f"{statistics.median(times['at once']):.2f} s and "
                     f"{statistics.median(times['in turn']):.2f} s)")
        if against:
            shape = (20, 100, "upper")
            argv = {"this": [programs["vorlane"], "-lr", "TREE"],
                    "other": [os.path.abspath(against), "-lr", "TREE"]}

            def lower_alone(label):
                cwd = fresh_counted_tree(programs["vorlane_make_tree"], shape, volume, label)
                return timed(argv[label], cwd, env, work)

            times = side_by_side(runs, ["this", "other"], lower_alone)
            pairs = list(zip(times["this"], times["other"]))
            lines.append(f"runs at once (libfuse 2): -lr on 20 x 100, this / {against}, median "
                         f"of pairs: {median_ratio(times, 'this', 'other'):.3f} "
                         f"({min(a / b for a, b in pairs):.2f}-{max(a / b for a, b in pairs):.2f})")
    finally:
        volume.close()
    return lines


def median_ratio(times, top, bottom):
    return statistics.median(a / b for a, b in zip(times[top], times[bottom]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5, help="counted runs of each (default 5)")
    parser.add_argument("--work", default=None, help="where to work (default: $TMPDIR)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiply every tree's file count (a quick trial: 0.01)")
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    parser.add_argument("--only", help="these volumes' scenarios, by name, comma-separated")
    parser.add_argument("--match", help="only the scenarios whose name holds this text")
    parser.add_argument("--against", help="another build of vorlane, timed beside this one "
                                          "(as 'other'), with the ratio this/other")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else None

    programs = {}
    for name in ("vorlane", "vorlane_floor", "vorlane_make_tree", "vorlane_latency_fs",
                 "vorlane_fuse2_passthrough"):
        programs[name] = os.path.abspath(os.path.join(args.build, name))
    for name in ("vorlane", "vorlane_floor", "vorlane_make_tree"):
        if not os.access(programs[name], os.X_OK):
            sys.exit(f"{programs[name]} is missing: run 'cmake --workflow --preset release'")
    has_strace = shutil.which("strace") is not None
    has_time = os.access("/usr/bin/time", os.X_OK)
    has_smb = shutil.which("smbd") is not None and shutil.which("smbnetfs") is not None

    work = tempfile.mkdtemp(prefix="vorlane-bench-", dir=args.work)
    # The runs keep their journals here, never in the real home.
    state = os.path.join(work, "state")
    base_env = dict(os.environ, HOME=state, XDG_STATE_HOME=state)
    base_env.pop("VORLANE_THREADS", None)
    variants = {
        "pool": lambda option: ([programs["vorlane"], option, "TREE"], base_env),
        "one": lambda option: ([programs["vorlane"], option, "TREE"],
                               dict(base_env, VORLANE_THREADS="1")),
        "no journal": lambda option: ([programs["vorlane"], "--no-journal", option, "TREE"],
                                      base_env),
        "preview": lambda option: ([programs["vorlane"], "--dry-run", option, "TREE"], base_env),
        "unicode": lambda option: ([programs["vorlane"], "--unicode", option, "TREE"], base_env),
    }
    # The styles, each beside the run it changes: each word beside the title
    # form, the extension alone beside the whole name; with --unicode on
    # names beyond ASCII.
    def styled(letters, option_word, *style):
        return ([programs["vorlane"]] + letters + [option_word] + list(style) + ["TREE"], base_env)
    rows, notes, volumes = [], [], {}
    try:
        for where, name, shape, option, floor_args, journal in SCENARIOS:
            if only and where not in only:
                continue
            if args.match and args.match not in name:
                continue
            if where == "smb" and not has_smb:
                notes.append("smb: skipped, samba and smbnetfs are not both installed")
                continue
            if where.startswith("latency") and not os.access(programs["vorlane_latency_fs"],
                                                             os.X_OK):
                sys.exit("vorlane_latency_fs is missing: install libfuse3-dev and rebuild")
            if where not in volumes:
                if where in LoopVolume.MAKE:
                    volumes[where] = LoopVolume(work, where)
                elif where == "tmpfs":
                    volumes[where] = TmpfsVolume(work, where)
                elif where == "smb":
                    volumes[where] = SmbVolume(work, where)
                else:
                    volumes[where] = LatencyVolume(work, where, programs["vorlane_latency_fs"])
            volume = volumes[where]
            directories, files_each, case = shape
            files_each = max(1, int(files_each * args.scale))
            shape = (directories, files_each, case)
            files = max(directories, 1) * files_each
            commands = {label: variants[label](option) for label in ("pool", "one", "preview")}
            if journal:
                commands["no journal"] = variants["no journal"](option)
                commands["unicode"] = variants["unicode"](option)
                letters = ["--unicode"] if case == "unicode" else []
                title = option.replace("l", "t")
                commands["title"] = styled(letters, title)
                commands["words"] = styled(letters, title, "--words")
                commands["whole"] = styled(letters, option)
                commands["extension only"] = styled(letters, option, "--extension-only")
                # Three patterns that match nothing, beside the run without.
                commands["excluding"] = styled(letters, option, "--exclude=*.nothing",
                                               "--exclude=no?such", "--exclude=*[{}]*")
            if args.against:
                commands["other"] = ([os.path.abspath(args.against), option, "TREE"], base_env)
            if floor_args is None:
                commands["floor"] = ([sys.executable, "-c", PYTHON_RENAME_LOOP, "TREE"], base_env)
            else:
                commands["floor"] = ([programs["vorlane_floor"]] + floor_args + ["TREE"], base_env)
            times = {label: [] for label in commands}
            labels = list(commands)
            for round_number in range(args.runs + 1):  # the first round warms up
                order = labels if round_number % 2 == 0 else labels[::-1]
                result = {}
                for label in order:
                    argv, env = commands[label]
                    result[label] = timed(argv, fresh_tree(programs["vorlane_make_tree"], shape,
                                                           volume), env, work)
                if round_number == 0:
                    continue
                for label in labels:
                    times[label].append(result[label])
            peaks = {}
            if has_time:
                for label in ("pool", "one"):
                    argv, env = commands[label]
                    peaks[label] = peak_memory_kib(
                        argv, fresh_tree(programs["vorlane_make_tree"], shape, volume), env, work)
            per_file = None
            if has_strace:
                argv, env = commands["pool"]
                per_file = syscalls_per_file(
                    argv, fresh_tree(programs["vorlane_make_tree"], shape, volume), env, work,
                    files)
            rows.append((f"{where}: {name}", {label: statistics.median(times[label])
                                              for label in labels},
                         median_ratio(times, "pool", "floor"), median_ratio(times, "one", "floor"),
                         median_ratio(times, "pool", "one"),
                         (min(a / b for a, b in zip(times["pool"], times["floor"])),
                          max(a / b for a, b in zip(times["pool"], times["floor"]))),
                         peaks, per_file))
            if args.against:
                notes.append(f"{where}: {name}: this / {args.against}, median of pairs: "
                             f"{median_ratio(times, 'pool', 'other'):.3f} "
                             f"({min(a / b for a, b in zip(times['pool'], times['other'])):.2f}"
                             f"-{max(a / b for a, b in zip(times['pool'], times['other'])):.2f})")
            notes.append(f"{where}: {name}: preview / run, median of pairs: "
                         f"{median_ratio(times, 'preview', 'pool'):.3f} "
                         f"({min(a / b for a, b in zip(times['preview'], times['pool'])):.2f}"
                         f"-{max(a / b for a, b in zip(times['preview'], times['pool'])):.2f})")
            if journal:
                notes.append(f"{where}: {name}: journal kept / no journal, median of pairs: "
                             f"{median_ratio(times, 'pool', 'no journal'):.3f} "
                             f"({min(a / b for a, b in zip(times['pool'], times['no journal'])):.2f}"
                             f"-{max(a / b for a, b in zip(times['pool'], times['no journal'])):.2f})")
                notes.append(f"{where}: {name}: --unicode / default, median of pairs: "
                             f"{median_ratio(times, 'unicode', 'pool'):.3f} "
                             f"({min(a / b for a, b in zip(times['unicode'], times['pool'])):.2f}"
                             f"-{max(a / b for a, b in zip(times['unicode'], times['pool'])):.2f})")
                for styled_label, plain_label in (("words", "title"),
                                                  ("extension only", "whole"),
                                                  ("excluding", "whole")):
                    pairs = list(zip(times[styled_label], times[plain_label]))
                    notes.append(f"{where}: {name}: {styled_label} / {plain_label}, median of "
                                 f"pairs: {median_ratio(times, styled_label, plain_label):.3f} "
                                 f"({min(a / b for a, b in pairs):.2f}"
                                 f"-{max(a / b for a, b in pairs):.2f})")
            print(f"done: {where}: {name}", file=sys.stderr)
        if (only is None or "patterns" in only) and not args.match:
            notes += pattern_reading(programs, work, base_env, args.runs)
        if (only is None or "runs-at-once" in only) and not args.match:
            notes += runs_at_once(programs, work, base_env, args.runs, args.against)
            print("done: runs at once", file=sys.stderr)
        if (only is None or "lists" in only) and not args.match:
            notes += list_reading(programs, work, base_env, args.runs)
            print("done: lists", file=sys.stderr)
        if (only is None or "titles" in only) and not args.match:
            notes += title_styles(programs, work, base_env, args.runs)
            print("done: titles", file=sys.stderr)
        if (only is None or "instructions" in only) and not args.match:
            notes += instructions_per_name(programs, work, base_env)
            print("done: instructions", file=sys.stderr)
        if (only is None or "counts" in only) and not args.match:
            notes += request_counts(programs, work, base_env, args.scale)
            notes += allocations_per_file(programs, work, base_env, args.scale)
            print("done: counts", file=sys.stderr)
    finally:
        for volume in volumes.values():
            volume.close()
        subprocess.run(["rm", "-rf", work])

    if args.scale != 1.0:
        print(f"(file counts scaled by {args.scale})")
    print(f"{'scenario':40} {'pool s':>7} {'one s':>7} {'floor s':>7} {'pool/fl':>7} "
          f"{'one/fl':>7} {'pool/one':>8} {'pool/fl range':>13} {'RSS pool':>9} {'RSS one':>8} "
          f"{'calls/file':>10}")
    for name, medians, pool, one, pool_one, (low, high), peaks, per_file in rows:
        calls = "n/a" if per_file is None else f"{per_file:.3f}"
        memory = {label: "n/a" if label not in peaks else f"{peaks[label] / 1024:.1f}M"
                  for label in ("pool", "one")}
        print(f"{name:40} {medians['pool']:7.3f} {medians['one']:7.3f} {medians['floor']:7.3f} "
              f"{pool:7.3f} {one:7.3f} {pool_one:8.3f} {f'{low:.2f}-{high:.2f}':>13} "
              f"{memory['pool']:>9} {memory['one']:>8} {calls:>10}")
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
