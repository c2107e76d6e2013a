#!/usr/bin/env python3
"""Benchmark of ancestry-dump: a full dump and a dump of one row against ancestry itself.

Times whole processes as run.py does (stdin from a generated file, stdout to /dev/null,
the cases in a shuffled order each round, each timed run just after an untimed run of the
same case, ancestry-launch taking the wall time and the peak RSS), for each kind and count:

    ancestry    ancestry, its trace to /dev/null
    full        ancestry-dump, every store
    one row     ancestry-dump anc --keys=Q (row Q, in the table's middle)
    baseline    with --baseline PATH, another build's ancestry-dump, every store

Prints one row per (kind, count, case): the median and the least wall time, the median
over ancestry's and over the baseline's, the peak RSS (the largest of the runs) and that
over the table's 80 * (2Q+5) bytes. Before timing it checks once that the full dump is the
baseline's byte for byte and that the one-row dump is the full dump's line of that row.

    /usr/bin/python3 bench/dump.py --build-dir build-bench --counts 1e6,1e7 --runs 7 --cpu 11
    bench/dump.py --build-dir build-bench --baseline OTHER-BUILD/ancestry-dump --kinds random
"""

import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402 (the runner's tools: inputs, timed runs, the machine, tables)

CASES = ("ancestry", "full", "one row", "baseline")


def parse_args(argv):
    """Returns the parsed command line."""
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--kinds", default="random,outside", help="comma-separated workload kinds "
                   "(default: random,outside)")
    p.add_argument("--counts", default="1000000,10000000",
                   help="comma-separated query counts; 1e6 style is accepted (default: 1e6,1e7)")
    p.add_argument("--runs", type=int, default=5, help="timed runs per case (default 5)")
    p.add_argument("--build-dir", default="build", help="where the executables are")
    p.add_argument("--cache-dir", default=None,
                   help="where generated inputs are kept (default: run.py's)")
    p.add_argument("--cpu", type=int, default=None, help="run every case on this one CPU")
    p.add_argument("--baseline", default=None, metavar="PATH",
                   help="another build of ancestry-dump, whose full dump is timed beside")
    args = p.parse_args(argv)
    args.kinds = [s for s in args.kinds.split(",") if s]
    args.counts = [int(float(s)) for s in args.counts.split(",") if s]
    for kind in args.kinds:
        if kind not in run.KINDS:
            p.error(f"unknown kind {kind!r}")
    if args.runs < 1:
        p.error("--runs must be at least 1")
    return args


def output_of(exe, args, path):
    """Returns (exit status, sha256 of the standard output, its first line) of exe with args
    on the file."""
    h = hashlib.sha256()
    first = b""
    with open(path, "rb") as stdin:
        proc = subprocess.Popen([exe, *args], stdin=stdin, stdout=subprocess.PIPE)
        for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
            first = first or chunk.split(b"\n", 1)[0]
            h.update(chunk)
        return proc.wait(), h.hexdigest(), first


def row_line(exe, path, row):
    """Returns the full dump's line of table row `row`, read from the dump as it streams."""
    prefix = f"anc {row} ".encode()
    with open(path, "rb") as stdin:
        proc = subprocess.Popen([exe], stdin=stdin, stdout=subprocess.PIPE)
        line = next((l.rstrip(b"\n") for l in proc.stdout if l.startswith(prefix)), b"")
        proc.stdout.close()
        proc.wait()
    return line


def verify(cases, path, row):
    """Checks the one-row dump against the full dump, and the full dump against the
    baseline's; exits saying what differs."""
    status, digest, _ = output_of(*cases["full"], path)
    if status != 0:
        sys.exit(f"dump.py: {cases['full'][0]} < {path} exited with status {status}")
    if "baseline" in cases and output_of(*cases["baseline"], path)[1] != digest:
        sys.exit(f"dump.py: the full dump differs from the baseline's on {path}")
    status, _, line = output_of(*cases["one row"], path)
    if status != 0 or line != row_line(cases["full"][0], path, row):
        sys.exit(f"dump.py: the dump of row {row} is not the full dump's line on {path}")


def main(argv):
    args = parse_args(argv)
    gen = run.executable(args.build_dir, "ancestry-gen")
    launch = run.executable(args.build_dir, "ancestry-launch")
    dump = run.executable(args.build_dir, "ancestry-dump")
    cache_dir = args.cache_dir or os.path.join(tempfile.gettempdir(),
                                               f"ancestry-bench-{os.getuid()}")
    os.makedirs(cache_dir, exist_ok=True)
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    print(f"# {' '.join(['bench/dump.py'] + argv)}")
    print(f"# {run.machine()}" + ("" if args.cpu is None else f"; pinned to CPU {args.cpu}"))
    print(f"# {args.runs} runs per case, in a shuffled order each round, each after an "
          "untimed one; ratios of median wall times; peak RSS from wait4, largest of the runs")
    header = ("kind", "Q", "case", "median s", "min s", "vs ancestry", "vs baseline",
              "peak RSS MiB", "RSS / table")
    rows = []
    for count in args.counts:
        for kind in args.kinds:
            path = run.input_file(gen, cache_dir, kind, count, None)
            row = max(count, 0)
            cases = {"ancestry": (run.executable(args.build_dir, "ancestry"), ()),
                     "full": (dump, ()), "one row": (dump, ("anc", f"--keys={row}"))}
            if args.baseline:
                cases["baseline"] = (args.baseline, ())
            verify(cases, path, row)
            times = {c: [] for c in cases}
            peaks = {c: 0 for c in cases}
            for i in range(args.runs):
                order = list(cases)
                random.Random(i).shuffle(order)
                for name in order:
                    run.timed_run(launch, cases[name][0], path, cases[name][1])  # untimed
                    seconds, peak = run.timed_run(launch, cases[name][0], path, cases[name][1])
                    times[name].append(seconds)
                    peaks[name] = max(peaks[name], peak)
            medians = {c: statistics.median(t) for c, t in times.items()}
            table_bytes = 80 * max(2 * count + 5, 1)
            for name in [c for c in CASES if c in cases]:
                rows.append((kind, str(count), name, f"{medians[name]:.3f}",
                             f"{min(times[name]):.3f}",
                             run.ratio(medians[name], medians["ancestry"]),
                             run.ratio(medians[name], medians.get("baseline")),
                             f"{peaks[name] / run.MIB:.1f}", f"{peaks[name] / table_bytes:.3f}x"))
            print(f"# done: {kind} Q={count}", file=sys.stderr, flush=True)
    run.print_table(header, rows, 3)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
