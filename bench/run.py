#!/usr/bin/env python3
"""End-to-end benchmark of ancestry against its yardsticks.

Generates one input file per (kind, count) with ancestry-gen, then times whole processes
on the same file: stdin from the file, stdout to /dev/null, the programs in a shuffled
order each round so that drift in the machine's load touches them all alike, and each timed
run just after an untimed run of the same program so that each meets the machine's memory
in the same state (plain excepted: it is slow). For each child it takes the wall time and
the peak resident memory (ru_maxrss from wait4, taken by ancestry-launch, which forks the
child). Before timing a (kind, count) it checks once that ancestry's standard output is
byte for byte the floor's (and the bound's, the paths tool's and the baseline's, where they
run), so that a broken program cannot look fast. With --baseline another build of ancestry
runs beside them, for a before-and-after comparison in one run.

Prints one row per (kind, count, program): the median and the least wall time, the
median's ratios to the floor, to the bound and to plain, the peak RSS (the largest of
the runs) and that peak over the table's 80 * (2Q+5) bytes. With --plot it also draws
the median time against the count, log-log, one line per program and kind, into an SVG file
(this needs matplotlib, which is imported only then).

    bench/run.py --build-dir build-bench --kinds random,chain --counts 1000000 --runs 5
    /usr/bin/python3 bench/run.py --build-dir build-bench --counts 1e4,1e5,1e6 --plot t.svg
"""

import argparse
import hashlib
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

KINDS = ("random", "chain", "star", "outside", "mixed", "deep", "recent", "broom", "braid",
         "strands")
PROGRAMS = {"ancestry": "ancestry", "floor": "ancestry-floor", "bound": "ancestry-bound",
            "paths": "ancestry-paths", "plain": "ancestry-plain"}
MIB = 1 << 20


def parse_args(argv):
    """Returns the parsed command line."""
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--programs", default="ancestry,floor,plain",
                   help="comma-separated, from: " + ", ".join(PROGRAMS) +
                        ", and paths:P for ancestry-paths keeping P paths, flat and flat:P "
                        "for ancestry-paths --flat "
                        "(default: ancestry,floor,plain)")
    p.add_argument("--kinds", default=",".join(KINDS),
                   help="comma-separated workload kinds, of ancestry-gen's: those named, or "
                        "chains:K for K chains in turn (default: the named ones)")
    p.add_argument("--counts", default="1000000",
                   help="comma-separated query counts; 1e6 style is accepted")
    p.add_argument("--runs", type=int, default=5, help="timed runs per program (default 5)")
    p.add_argument("--build-dir", default="build", help="where the executables are")
    p.add_argument("--cache-dir", default=None,
                   help="where generated inputs are kept (default: a directory under the "
                        "system temp dir, reused between invocations)")
    p.add_argument("--seed", type=int, default=None, help="generator seed (default: its own)")
    p.add_argument("--plain-max", type=float, default=2e6,
                   help="skip plain for counts above this (default 2e6; plain is slow)")
    p.add_argument("--cpu", type=int, default=None,
                   help="run every program on this one CPU (sched_setaffinity), which steadies "
                        "the times on a busy machine")
    p.add_argument("--no-warmup", action="store_true",
                   help="time each run as it comes, without an untimed run of the same program "
                        "just before it (plain never gets one: it is slow)")
    p.add_argument("--baseline", default=None, metavar="PATH",
                   help="another build of ancestry (an older commit's, say) to time beside "
                        "the others, as program 'baseline'")
    p.add_argument("--plot", default=None, metavar="FILE.svg",
                   help="also draw the median time against the count, log-log, one line "
                        "per program and kind, into this SVG file (needs matplotlib)")
    p.add_argument("--no-verify", action="store_true",
                   help="skip the check that ancestry's output equals the floor's and the "
                        "baseline's")
    args = p.parse_args(argv)
    args.programs = [s for s in args.programs.split(",") if s]
    args.kinds = [s for s in args.kinds.split(",") if s]
    args.counts = [int(float(s)) for s in args.counts.split(",") if s]
    for name in args.programs:
        if program_of(name) is None:
            p.error(f"unknown program {name!r}")
    for kind in args.kinds:
        if kind not in KINDS and not re.fullmatch(r"chains:[1-9][0-9]{0,3}", kind):
            p.error(f"unknown kind {kind!r}")
    if args.runs < 1:
        p.error("--runs must be at least 1")
    return args


def program_of(name):
    """Returns (executable's name, arguments) of a program of --programs, or None: paths:P
    is ancestry-paths with the argument P, flat and flat:P the same with --flat."""
    if name in PROGRAMS:
        return PROGRAMS[name], ()
    if name == "flat":
        return PROGRAMS["paths"], ("--flat",)
    match = re.fullmatch(r"(paths|flat):([1-9][0-9]*)", name)
    if match:
        flat = ("--flat",) if match.group(1) == "flat" else ()
        return PROGRAMS["paths"], (*flat, match.group(2))
    return None


def executable(build_dir, name):
    """Returns the path of a built executable, or exits saying it is missing."""
    path = os.path.join(build_dir, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"run.py: {path} is missing; build with -DANCESTRY_BENCH=ON")
    return path


def input_file(gen, cache_dir, kind, count, seed):
    """Returns the path of the input of (kind, count, seed), generating it if absent."""
    tag = "default" if seed is None else str(seed)
    path = os.path.join(cache_dir, f"{kind}-{count}-{tag}.txt")
    if not os.path.exists(path):
        cmd = [gen, kind, str(count)] + ([] if seed is None else [str(seed)])
        partial = path + f".{os.getpid()}.partial"
        with open(partial, "wb") as out:
            subprocess.run(cmd, stdout=out, check=True)
        os.replace(partial, path)  # a file that exists is always complete
    return path


def output_digest(exe, path, args=()):
    """Runs exe with args on the file and returns (exit status, sha256 of its standard
    output)."""
    h = hashlib.sha256()
    with open(path, "rb") as stdin:
        proc = subprocess.Popen([exe, *args], stdin=stdin, stdout=subprocess.PIPE)
        for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
            h.update(chunk)
        status = proc.wait()
    return status, h.hexdigest()


def timed_run(launch, exe, path, args=()):
    """Runs exe with args once on the file with output to /dev/null; returns (seconds, peak
    RSS bytes).

    The child is forked by ancestry-launch rather than from here: a child's peak RSS never
    reads below the RSS of the process that forked it, which for this script is 15-20 MiB.
    """
    read_end, write_end = os.pipe()
    try:
        with open(path, "rb") as stdin, open(os.devnull, "wb") as stdout:
            proc = subprocess.Popen([launch, str(write_end), exe, *args], stdin=stdin, stdout=stdout,
                                    pass_fds=(write_end,))
        os.close(write_end)
        write_end = -1
        with os.fdopen(read_end, "r") as report:
            read_end = -1
            line = report.read()
        if proc.wait() != 0 or not line:
            sys.exit(f"run.py: ancestry-launch failed on {exe} < {path}")
    finally:
        for fd in (read_end, write_end):
            if fd >= 0:
                os.close(fd)
    status, seconds, kilobytes = line.split()
    if int(status) != 0:
        sys.exit(f"run.py: {exe} < {path} exited with status {status}")
    return float(seconds), int(kilobytes) * 1024  # Linux reports kilobytes


def machine():
    """Returns a one-line description of the machine: cores, memory, CPU, kernel."""
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal:"):
                    mem = f"{int(line.split()[1]) / (1 << 20):.1f} GiB"
    except OSError:
        pass
    cpu = platform.processor() or "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    thp = "?"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            thp = f.read().strip()
    except OSError:
        pass
    return (f"{os.cpu_count()} cores, {mem} RAM, {cpu}, Linux {platform.release()}, "
            f"THP {thp}")


def ratio(a, b):
    """Returns a / b formatted, or '-' when b is absent."""
    return "-" if b is None else f"{a / b:.2f}x"


def load_pyplot():
    """Returns matplotlib's pyplot set to draw into files, or exits saying how to get it."""
    try:
        import matplotlib
        matplotlib.use("svg")
        from matplotlib import pyplot
    except ImportError:
        sys.exit(f"run.py: --plot needs matplotlib, which {sys.executable} cannot import; "
                 "on Debian, install the package python3-matplotlib "
                 "(apt-get install python3-matplotlib) and run this script with "
                 "/usr/bin/python3")
    return pyplot


# How each program's line is drawn; each kind has a colour of its own.
LINE_STYLES = {"ancestry": ("-", "o"), "floor": ("--", "s"), "bound": ("--", "v"),
               "plain": (":", "^"), "baseline": ("-.", "D")}


def plot(pyplot, path, args, medians_at, caption):
    """Draws the median time against the count, log-log, one line per kind and program,
    with a line proportional to the count through the floor's first point, into path."""
    pyplot.rcParams["svg.fonttype"] = "none"  # text stays text
    pyplot.rcParams["svg.hashsalt"] = "ancestry"  # the same ids in every drawing
    fig, ax = pyplot.subplots(figsize=(10, 5.5))
    counts = sorted(args.counts)
    for i, kind in enumerate(args.kinds):
        for name in args.programs:
            points = [(c, medians_at[(kind, c, name)]) for c in counts
                      if (kind, c, name) in medians_at]
            if not points:
                continue
            style, marker = LINE_STYLES.get(name, ("-", "x"))
            ax.plot([c for c, _ in points], [m for _, m in points], color=f"C{i % 10}",
                    linestyle=style, marker=marker, markersize=4, label=f"{kind} {name}")
    floors = [medians_at[(kind, counts[0], "floor")] for kind in args.kinds
              if (kind, counts[0], "floor") in medians_at]
    if floors and len(counts) > 1:
        start = min(floors)
        ax.plot(counts, [start * c / counts[0] for c in counts], color="0.6", linewidth=0.8,
                label="proportional to Q")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("count Q")
    ax.set_ylabel("median wall time, s")
    ax.set_title(caption, fontsize="small", loc="left")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize="x-small", loc="upper left", bbox_to_anchor=(1.01, 1))
    fig.tight_layout()
    fig.savefig(path, format="svg", metadata={"Date": None})
    pyplot.close(fig)


def main(argv):
    args = parse_args(argv)
    pyplot = load_pyplot() if args.plot else None
    gen = executable(args.build_dir, "ancestry-gen")
    launch = executable(args.build_dir, "ancestry-launch")
    exes = {}  # name -> (executable, arguments)
    for name in args.programs:
        exe, exe_args = program_of(name)
        exes[name] = (executable(args.build_dir, exe), exe_args)
    if args.baseline:
        if not os.access(args.baseline, os.X_OK):
            sys.exit(f"run.py: {args.baseline} is not an executable")
        exes["baseline"] = (args.baseline, ())
        args.programs.append("baseline")
    cache_dir = args.cache_dir or os.path.join(tempfile.gettempdir(),
                                               f"ancestry-bench-{os.getuid()}")
    os.makedirs(cache_dir, exist_ok=True)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # inherited by ancestry-launch and its child

    command = " ".join(["bench/run.py"] + argv)
    print(f"# {command}")
    print(f"# {machine()}" + ("" if args.cpu is None else f"; programs pinned to CPU {args.cpu}"))
    print(f"# {args.runs} runs per program, in a shuffled order each round"
          + ("" if args.no_warmup else ", each after an untimed one (not plain's)")
          + "; ratios of median wall times; "
          "peak RSS from wait4, largest of the runs")
    header = ("kind", "Q", "program", "median s", "min s", "vs floor", "vs bound", "vs plain",
              "peak RSS MiB", "RSS / table")
    rows = []
    medians_at = {}  # (kind, count, program) -> median seconds
    for count in args.counts:
        for kind in args.kinds:
            path = input_file(gen, cache_dir, kind, count, args.seed)
            names = [n for n in args.programs if n != "plain" or count <= args.plain_max]
            if not args.no_verify:
                checked = [n for n in exes if n != "plain"]
                checked.sort(key=lambda n: n != "ancestry")  # ancestry first, where it runs
                digests = {}
                for name in checked:
                    status, digests[name] = output_digest(exes[name][0], path, exes[name][1])
                    if status != 0:
                        sys.exit(f"run.py: {name} < {path} exited with status {status}")
                for name in checked[1:]:
                    if digests[name] != digests[checked[0]]:
                        sys.exit(f"run.py: {checked[0]}'s output differs from {name}'s on {path}")
            times = {n: [] for n in names}
            peaks = {n: 0 for n in names}
            for i in range(args.runs):
                # A run's page faults cost up to twice as much when the memory it gets has
                # lain free for a second or two (on this virtual machine; ancestry-latency
                # measures it), so what runs before it would set its time.
                # An untimed run of the same program just before each timed one gives every
                # program its own freshly freed memory; the order changes each round.
                order = list(names)
                random.Random(i).shuffle(order)
                for name in order:
                    if not args.no_warmup and name != "plain":
                        timed_run(launch, exes[name][0], path, exes[name][1])
                    seconds, peak = timed_run(launch, exes[name][0], path, exes[name][1])
                    times[name].append(seconds)
                    peaks[name] = max(peaks[name], peak)
            medians = {n: statistics.median(t) for n, t in times.items()}
            medians_at.update({(kind, count, n): m for n, m in medians.items()})
            table_bytes = 80 * max(2 * count + 5, 0)
            for name in names:
                rows.append((kind, str(count), name, f"{medians[name]:.3f}", f"{min(times[name]):.3f}",
                             ratio(medians[name], medians.get("floor")),
                             ratio(medians[name], medians.get("bound")),
                             ratio(medians[name], medians.get("plain")),
                             f"{peaks[name] / MIB:.1f}",
                             f"{peaks[name] / table_bytes:.2f}x"))
            print(f"# done: {kind} Q={count}", file=sys.stderr, flush=True)

    print_table(header, rows, 3)
    # How each program's time grows with the count, against the smallest count's.
    smallest = min(args.counts)
    growth = []
    for kind in args.kinds:
        for name in args.programs:
            for count in args.counts:
                base = medians_at.get((kind, smallest, name))
                m = medians_at.get((kind, count, name))
                if count == smallest or base is None or m is None:
                    continue
                growth.append((kind, name, str(smallest), str(count), f"{count / smallest:.1f}x",
                               ratio(m, base)))
    if growth:
        print()
        print_table(("kind", "program", "from Q", "to Q", "count ratio", "time ratio"), growth, 4)
    if pyplot is not None:
        plot(pyplot, args.plot, args, medians_at, f"{command}\n{machine()}")
        print(f"# plot: {args.plot}", file=sys.stderr)
    return 0


def print_table(header, rows, left):
    """Prints rows as a Markdown table, the first `left` columns aligned left."""
    widths = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h)
              for i, h in enumerate(header)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print("| " + " | ".join(c.ljust(w) if i < left else c.rjust(w)
                                for i, (c, w) in enumerate(zip(r, widths))) + " |")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
