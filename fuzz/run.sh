#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for SECONDS (default 60) on a
# scratch copy of its seed corpus, so that nothing the fuzzer generates lands in the tree.
# Exits non-zero on the first finding; the reproducer is left in build-fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]       TARGET: reader, run, shape (default: all three)
#   FUZZ_JOBS=N fuzz/run.sh 3600            N fuzzing processes per target, sharing a corpus
#   build-fuzz/fuzz_run FILE                replays one input (a reproducer)
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(reader run shape)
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
  echo "== fuzz_$target for ${seconds}s, $jobs process(es)"
  work=$scratch/$target
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$target"/* "$work/corpus/"
  # -timeout catches an input that hangs; any finding makes the status non-zero. With
  # several jobs each one logs to fuzz-<job>.log in the working directory.
  parallel=()
  log=fuzz-0.log
  if [ "$jobs" -gt 1 ]; then
    parallel=(-jobs="$jobs" -workers="$jobs")
    log=parent.log
  fi
  # A shape program's run takes time in proportion to its count, seconds for the largest
  # on a busy machine: the fast ones are tried more often, and a hang is one of a minute.
  options=(-timeout=10)
  if [ "$target" = shape ]; then options=(-entropic_scale_per_exec_time=1 -timeout=60); fi
  status=0
  (cd "$work" && "$build/fuzz_$target" "${parallel[@]}" "${options[@]}" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" corpus >"$log" 2>&1) || status=$?
  for log in "$work"/fuzz-*.log; do
    if [ "$status" -ne 0 ]; then tail -n 40 "$log"; fi
    grep -E '^#[0-9]+.*DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
  done
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target: finding, reproducer in $findings/" >&2
    exit 1
  fi
done
