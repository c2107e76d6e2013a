#!/usr/bin/env python3
"""Smoke checks of the benchmark tools, without any timing threshold.

    bench/smoke.py BUILD_DIR gen|outputs|paths|runner|dump|plot|plot_missing|pair [EMULATOR...]

EMULATOR is the command that runs the built programs, where they are cross-built.

gen           every kind's vertices follow its rule, the same seed gives the same bytes
              and another seed other bytes; chains:K follows its rule, is chain, braid and
              strands at K = 1, 2 and 32, and a K outside 1 .. 1024 is refused
outputs       on each kind, ancestry, ancestry-floor, ancestry-bound, ancestry-paths (at several
              P and walks, in chunks and flat) and ancestry-plain write the same bytes
paths         the rows that ancestry-paths sets from its paths are ancestry-dump's, and its
              counts add up: every row from a path where the chains are no more than the paths
runner        run.py completes a tiny run of every program and kind and prints its table
dump          dump.py completes a tiny run of every case, its own build as the baseline, and
              prints its table
plot          run.py --plot draws a valid SVG with a line for each kind and program
              (status 77, a skip, where this Python cannot import matplotlib)
plot_missing  run.py --plot without matplotlib stops before any run, saying how to get it
pair          pair.sh builds the committed and the working tree's code into one program and
              prints both sides' times and their ratio (status 77 outside a git checkout)
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

KINDS = ("random", "chain", "star", "outside", "mixed", "deep", "recent", "broom", "braid",
         "strands")
CHAINS = (1, 2, 3, 32, 100, 999, 1024)  # K of chains:K, around Q and its ends
Q = 1000
SKIPPED = 77
SVG = "{http://www.w3.org/2000/svg}"
EMULATOR = []  # the command line that runs the built programs, where they are cross-built


def run(build, name, *args, stdin=None):
    """Returns the standard output of a built program, failing on a nonzero status."""
    return subprocess.run([*EMULATOR, os.path.join(build, name), *args], input=stdin,
                          stdout=subprocess.PIPE, check=True).stdout


def emulated(check):
    """Tells, with the reason printed, where a check that times the built programs natively
    cannot run: under an emulator, run.py would time and measure the emulator."""
    if EMULATOR:
        print(f"skipped: {check} times the programs as host processes, not under {EMULATOR[0]}")
    return bool(EMULATOR)


def vertices(text, count):
    """Returns the vertices of generated input, checking its count and length."""
    values = [int(t) for t in text.split()]
    assert values[0] == count, f"count {values[0]}, expected {count}"
    assert len(values) == count + 1, f"{len(values) - 1} vertices, expected {count}"
    return values[1:]


def check_gen(build):
    """Checks each kind's rule on Q vertices, and the seed's effect."""
    last = 2 * Q + 4  # the highest row; every node is below it
    for kind in KINDS:
        vs = vertices(run(build, "ancestry-gen", kind, str(Q)), Q)
        chained = [1] + [2 * (k - 1) + 5 for k in range(1, Q)]
        random_ok = [0 <= v <= 2 * k + 3 for k, v in enumerate(vs)]
        outside_ok = [v < 0 or v > last for v in vs]
        assert all(-2**31 <= v < 2**31 for v in vs), kind
        if kind == "random":
            assert all(random_ok), (kind, vs)
            assert max(vs[Q // 2:]) > Q, f"{kind}: late queries never name late nodes"
        elif kind == "chain":
            assert vs == chained, (kind, vs[:10])
        elif kind == "star":
            assert set(vs) == {0, 1, 2, 3}, (kind, sorted(set(vs)))
        elif kind == "outside":
            assert all(outside_ok), (kind, vs)
            assert any(v < 0 for v in vs) and any(v > last for v in vs), kind
        elif kind == "deep":
            chain = Q * 3 // 5
            assert vs[:chain] == chained[:chain], (kind, vs[:10])
            deeper = range(2 * (chain // 2) + 4, 2 * chain + 4)  # nodes of the chain's deeper half
            assert all(v in deeper for v in vs[chain:]), (kind, vs[chain:chain + 10])
            assert len(set(vs[chain:])) > (Q - chain) // 2, f"{kind}: attachments not spread"
        elif kind == "recent":
            assert 0 <= vs[0] <= 3, (kind, vs[0])
            assert all(2 * max(k - 64, 0) + 4 <= v <= 2 * k + 3 for k, v in enumerate(vs) if k), \
                (kind, vs[:10])
        elif kind == "broom":
            assert vs == chained, f"{kind}: below its handle's length it is a chain"
        elif kind == "braid":
            assert vs[:2] == [1, 2] and all(v == 2 * (k - 2) + 5 for k, v in enumerate(vs) if k >= 2), \
                (kind, vs[:10])
        elif kind == "strands":
            assert vs[:32] == [1 + k % 3 for k in range(32)] and \
                all(v == 2 * (k - 32) + 5 for k, v in enumerate(vs) if k >= 32), (kind, vs[:40])
        elif kind == "mixed":
            picks = {"random": 0, "chain": 0, "outside": 0}
            for k, v in enumerate(vs):
                if v == chained[k]:
                    picks["chain"] += 1
                elif random_ok[k]:
                    picks["random"] += 1
                else:
                    assert outside_ok[k], (kind, k, v)
                    picks["outside"] += 1
            # 60/30/10 with Q = 1000 (a random pick may equal the chained vertex too).
            assert 500 < picks["random"] < 700 and 220 < picks["chain"] < 400 and \
                50 < picks["outside"] < 150, (kind, picks)
        same = run(build, "ancestry-gen", kind, str(Q))
        assert same == run(build, "ancestry-gen", kind, str(Q)), f"{kind}: not deterministic"
        if kind not in ("chain", "broom", "braid", "strands"):  # no random part at this count
            assert same != run(build, "ancestry-gen", kind, str(Q), "12345"), \
                f"{kind}: the seed changes nothing"
    assert vertices(run(build, "ancestry-gen", "random", "0"), 0) == []
    check_gen_chains(build)


def check_gen_chains(build):
    """Checks chains:K: the first K queries name 1, 2, 3, 1, ..., query k >= K the second new
    node of query k-K; the named kinds it generalises are its bytes; bad K are refused."""
    for chains in CHAINS:
        kind = f"chains:{chains}"
        text = run(build, "ancestry-gen", kind, str(Q))
        vs = vertices(text, Q)
        assert vs == [1 + k % 3 if k < chains else 2 * (k - chains) + 5 for k in range(Q)], \
            (kind, vs[:10])
        assert text == run(build, "ancestry-gen", kind, str(Q), "12345"), f"{kind}: seeded"
    for chains, kind in ((1, "chain"), (2, "braid"), (32, "strands")):
        assert run(build, "ancestry-gen", f"chains:{chains}", str(Q)) == \
            run(build, "ancestry-gen", kind, str(Q)), f"chains:{chains} is not {kind}"
    for bad in ("chains:0", "chains:1025", "chains:", "chains:+3", "chains:3x", "chains:-1", "chains:03",
                "chains:99999999999999999999", "chains"):
        done = subprocess.run([*EMULATOR, os.path.join(build, "ancestry-gen"), bad, str(Q)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert done.returncode == 2 and not done.stdout and b"chains:K" in done.stderr, \
            (bad, done)


# ancestry-paths' arguments in the checks: the default, one path that starts none deeper than
# the root's children, and more paths than chains with walks to the root; in chunks and flat.
PATHS_ARGS = ((), ("1", "1"), ("16",), ("256", "1000000"),
              ("--flat",), ("--flat", "1", "1"), ("--flat", "256", "1000000"))
# With each row's path known from a first pass: its trace alone is checked, as the counts and
# rows are the first pass's.
KNOWN_ARGS = (("--known",), ("--known", "1", "1"), ("--known", "256", "1000000"))


def check_outputs(build):
    """Checks that the five programs write the same bytes on each kind."""
    for kind in KINDS + ("chains:7", "chains:300"):
        text = run(build, "ancestry-gen", kind, str(Q))
        expected = run(build, "ancestry", stdin=text)
        assert expected.count(b"\n") == 2 * (2 * Q + 4), kind
        for name in ("ancestry-floor", "ancestry-bound", "ancestry-plain"):
            assert run(build, name, stdin=text) == expected, f"{name} differs on {kind}"
        for args in PATHS_ARGS + KNOWN_ARGS:
            assert run(build, "ancestry-paths", *args, stdin=text) == expected, \
                f"ancestry-paths {args} differs on {kind}"


def run_paths(build, text, *args):
    """Returns the counts of ancestry-paths --stats --rows on text and the set of its anc
    lines, checking that they are distinct."""
    done = subprocess.run([*EMULATOR, os.path.join(build, "ancestry-paths"), *args, "--stats",
                           "--rows"], input=text, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=True)
    lines = done.stderr.decode().splitlines()
    counts = {name: int(value) for name, value in
              re.findall(r"(rows|extended|inside|started|declined|dropped) (\d+)", lines[0])}
    assert len(counts) == 6, lines[0]
    rows = [line for line in lines if line.startswith("anc ")]
    assert len(rows) == len(set(rows)), args
    return counts, set(rows)


def check_paths(build):
    """Checks that each row ancestry-paths sets from a path, its 20 levels, is the row
    ancestry-dump prints; that it sets a row from a path for each row that extended one or
    lay inside one; that every row is set from a path where the chains are no more than the
    paths, and some rows are declined where they are more and deeper than a start walks."""
    for kind in KINDS + ("chains:7", "chains:300"):
        text = run(build, "ancestry-gen", kind, str(Q))
        table = {line for line in run(build, "ancestry-dump", "anc", stdin=text).decode()
                 .splitlines()}
        assert len(table) == 2 * Q + 5, kind
        for args in PATHS_ARGS:
            counts, rows = run_paths(build, text, *args)
            assert rows <= table, (kind, args, sorted(rows - table)[:3])
            assert counts["rows"] == Q, (kind, args, counts)
            if counts["dropped"] == 0:
                assert len(rows) == 2 * (counts["extended"] + counts["inside"]), (kind, args)
            numbers = [a for a in args if a != "--flat"]
            paths = int(numbers[0]) if numbers else 32
            if kind == "outside":
                assert not rows, (kind, args)
            chains = {"chain": 1, "braid": 2, "strands": 32, "chains:7": 7, "chains:300": 300,
                      "deep": 1, "broom": 1}.get(kind)
            if chains is not None and chains <= paths:
                assert len(rows) == 2 * Q and counts["declined"] == 0, (kind, args, counts)
            walk = int(numbers[1]) if len(numbers) > 1 else 16
            if chains is not None and chains > paths and walk + 2 < Q // chains:
                # The chains' ends pass the depth that a start may walk from.
                assert counts["declined"] > 0, (kind, args, counts)


def bench_script(build, cache, script, *args, python=(sys.executable,)):
    """Runs bench/SCRIPT (run.py, dump.py) on the build with a cache directory; returns the
    finished process, its output and errors captured."""
    here = os.path.dirname(os.path.abspath(__file__))
    return subprocess.run([*python, os.path.join(here, script), "--build-dir", build,
                           "--cache-dir", cache, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def check_runner(build):
    """Checks that run.py finishes a tiny run of two counts and prints a row per kind,
    count and program, every program and the baseline's (here the same build) among them,
    and a row of growth from the first count to the second per kind and program."""
    if emulated("run.py"):
        return SKIPPED
    with tempfile.TemporaryDirectory() as cache:
        done = bench_script(build, cache, "run.py", "--counts", "100,200", "--runs", "1",
                            "--programs", "ancestry,floor,bound,paths:16,plain",
                            "--baseline", os.path.join(build, "ancestry"))
    assert done.returncode == 0, done.stderr
    out = done.stdout
    tables = out.split("\n\n")
    assert len(tables) == 2, out
    rows = [line for line in tables[0].splitlines()
            if line.startswith("| ") and "program" not in line]
    assert len(rows) == 2 * 6 * len(KINDS), out
    for name in ("ancestry", "floor", "bound", "paths:16", "plain", "baseline"):
        assert sum(f" {name} " in row for row in rows) == 2 * len(KINDS), (name, out)
    growth = [line for line in tables[1].splitlines()
              if line.startswith("| ") and "program" not in line]
    assert len(growth) == 6 * len(KINDS), out
    assert all(" 100 " in row and " 200 " in row and " 2.0x " in row for row in growth), out
    print(out)
    return 0


def check_dump(build):
    """Checks that dump.py finishes a tiny run of two counts and prints a row per kind,
    count and case, the baseline's (here the same build) among them."""
    if emulated("dump.py"):
        return SKIPPED
    with tempfile.TemporaryDirectory() as cache:
        done = bench_script(build, cache, "dump.py", "--counts", "100,200", "--runs", "1",
                            "--kinds", "random,outside",
                            "--baseline", os.path.join(build, "ancestry-dump"))
    assert done.returncode == 0, done.stderr
    out = done.stdout
    rows = [line for line in out.splitlines() if line.startswith("| ") and "case" not in line]
    assert len(rows) == 2 * 2 * 4, out
    for name in ("ancestry", "full", "one row", "baseline"):
        assert sum(f" {name} " in row for row in rows) == 4, (name, out)
    print(out)
    return 0


def check_plot(build):
    """Checks that run.py --plot writes an SVG document whose legend names every kind and
    program of the run, with the line proportional to the count."""
    if emulated("run.py --plot"):
        return SKIPPED
    try:
        import matplotlib  # noqa: F401 (only whether it imports)
    except ImportError:
        print(f"skipped: {sys.executable} cannot import matplotlib")
        return SKIPPED
    with tempfile.TemporaryDirectory() as cache:
        path = os.path.join(cache, "plot.svg")
        done = bench_script(build, cache, "run.py", "--counts", "100,200", "--runs", "1",
                            "--kinds", "random,chain", "--plot", path)
        assert done.returncode == 0, done.stderr
        root = ElementTree.parse(path).getroot()
    assert root.tag == SVG + "svg", root.tag
    texts = {" ".join("".join(t.itertext()).split()) for t in root.iter(SVG + "text")}
    for label in [f"{kind} {name}" for kind in ("random", "chain")
                  for name in ("ancestry", "floor", "plain")] + ["proportional to Q", "count Q"]:
        assert label in texts, (label, sorted(texts))
    assert not any(t.startswith(("star ", "outside ", "mixed ")) for t in texts), texts
    lines = [p for p in root.iter(SVG + "path") if "clip-path" in p.attrib]
    assert lines, "no line drawn inside the axes"
    return 0


def check_plot_missing(build):
    """Checks that run.py --plot, in a Python where matplotlib cannot be imported, exits
    non-zero before timing anything, naming /usr/bin/python3 and python3-matplotlib."""
    blocked = ("import runpy, sys; sys.modules['matplotlib'] = None; "
               "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")
    with tempfile.TemporaryDirectory() as cache:
        done = bench_script(build, cache, "run.py", "--counts", "100", "--runs", "1", "--plot",
                            os.path.join(cache, "plot.svg"),
                            python=(sys.executable, "-c", blocked))
        assert not os.path.exists(os.path.join(cache, "plot.svg"))
    assert done.returncode != 0, done
    assert "/usr/bin/python3" in done.stderr and "python3-matplotlib" in done.stderr, done.stderr
    assert "|" not in done.stdout and "done:" not in done.stderr, (done.stdout, done.stderr)
    return 0


def check_pair(build):
    """Checks that pair.sh times HEAD against the working tree on a small input and prints
    two sides' least and median fills and a ratio with its quartiles; that it refuses a
    name that is no revision."""
    here = os.path.dirname(os.path.abspath(__file__))
    if subprocess.run(["git", "-C", here, "rev-parse", "HEAD"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: the sources are not a git checkout")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "input.txt")
        with open(path, "wb") as f:
            f.write(run(build, "ancestry-gen", "random", str(Q)))
        out = subprocess.run([os.path.join(here, "pair.sh"), "HEAD", "-", path, "3"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
        refused = subprocess.run([os.path.join(here, "pair.sh"), "HEAD", "no-such-revision",
                                  path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    match = re.fullmatch(r"A ([0-9.]+)/([0-9.]+) ms  B ([0-9.]+)/([0-9.]+) ms \(least/median\)  "
                         r"B/A ([0-9.]+) \[([0-9.]+) ([0-9.]+)\]\n", out)
    assert match, out
    least_a, median_a, least_b, median_b, ratio, low, high = map(float, match.groups())
    assert least_a <= median_a and least_b <= median_b and 0 < low <= ratio <= high, out
    assert refused.returncode == 2 and "no-such-revision" in refused.stderr, refused
    return 0


def main(argv):
    checks = {"gen": check_gen, "outputs": check_outputs, "paths": check_paths,
              "runner": check_runner,
              "dump": check_dump,
              "plot": check_plot, "plot_missing": check_plot_missing, "pair": check_pair}
    if len(argv) < 2 or argv[1] not in checks:
        sys.exit(__doc__)
    EMULATOR.extend(argv[2:])
    return checks[argv[1]](argv[0]) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
