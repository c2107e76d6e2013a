#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for SECONDS (default 60) on a
# scratch copy of its seed corpus, so that nothing the fuzzer generates lands in the tree.
# Exits non-zero on the first finding; the reproducer is left in build-fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]       TARGET: reader, run (default: both)
#   FUZZ_JOBS=N fuzz/run.sh 3600            N fuzzing processes per target (-fork=N)
#   build-fuzz/fuzz_run FILE                replays one input (a reproducer)
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader run)
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-1}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DANCESTRY_FUZZ=ON \
  -DANCESTRY_TESTS=OFF -DANCESTRY_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$build/findings
mkdir -p "$findings"
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds}s"
  mkdir -p "$scratch/$target"
  cp "$root/fuzz/corpus/$target"/* "$scratch/$target/"
  fork=()
  [ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
  # -timeout catches an input that hangs; a finding stops the run with a non-zero status.
  "$build/fuzz_$target" "${fork[@]}" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$scratch/$target" \
    2>"$scratch/$target.log" || {
    tail -n 60 "$scratch/$target.log"
    echo "fuzz_$target: finding, reproducer in $findings/" >&2
    exit 1
  }
  grep -E '^#[0-9]+.*(DONE|pulse)|^stat::' "$scratch/$target.log" | tail -n 6
done
