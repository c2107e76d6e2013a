"""Lists what llvm-cov export's JSON (standard input) shows unreached in each file: the code
regions executed 0 times and the branch sides taken 0 times, as file:line:column, with the
source line. Reads the sources under the root given as the one argument."""

import json
import os
import sys

# Kinds of llvm-cov segments and regions: a code region, and a branch region.
CODE_REGION, BRANCH_REGION = 0, 4


def main():
    root = sys.argv[1]
    data = json.load(sys.stdin)
    for export in data["data"]:
        for entry in export["files"]:
            path = entry["filename"]
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            name = os.path.relpath(path, root)
            # A function inlined into several objects has a record in each: what any of
            # them reached is reached.
            regions, branches = {}, {}
            for function in export.get("functions", []):
                names = function["filenames"]
                for region in function["regions"]:
                    line, col, end_line, end_col, count, file_id, _, kind = region
                    if kind == CODE_REGION and names[file_id] == path:
                        key = (line, col, end_line, end_col)
                        regions[key] = regions.get(key, 0) + count
                for branch in function.get("branches", []):
                    line, col, end_line, end_col, taken, not_taken, file_id, _, _ = branch
                    if names[file_id] == path:
                        key = (line, col, end_line, end_col)
                        was = branches.get(key, (0, 0))
                        branches[key] = (was[0] + taken, was[1] + not_taken)
            unreached = set()
            for (line, col, _, _), count in regions.items():
                if count == 0:
                    unreached.add((line, col, "region never run"))
            for (line, col, _, _), (taken, not_taken) in branches.items():
                if taken == 0:
                    unreached.add((line, col, "branch never true"))
                if not_taken == 0:
                    unreached.add((line, col, "branch never false"))
            for line, col, what in sorted(unreached):
                print(f"{name}:{line}:{col}: {what}: {lines[line - 1].strip()}")


if __name__ == "__main__":
    main()
