#!/usr/bin/env bash
# Measures how much of the fill the checked-in corpora reach, and how much the tests reach:
# builds the fuzz targets (with the small sizes of a fuzz build) and, apart, the tests (with
# a release's sizes, and their small.* copies) under clang's source-based coverage, replays
# every corpus file through its fuzz target, runs ctest, and prints llvm-cov's report of the
# fill's source files for each, then every region and branch side that stayed unreached.
#
#   fuzz/coverage.sh                       both reports (builds in build-coverage/)
#   fuzz/coverage.sh corpora               the corpora's alone (or: tests)
#   FILL_SOURCES="src/a.cpp src/b.cpp" fuzz/coverage.sh     other files of the fill
#
# Both builds are Release with the assertions off: an assertion's failing side is a branch
# that no input may take, and would only hide the branches that matter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${COVERAGE_BUILD_DIR:-$root/build-coverage}
read -r -a fill_sources <<<"${FILL_SOURCES:-src/ancestors.cpp src/ancestors.h}"
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(corpora tests)
llvm_suffix=${LLVM_SUFFIX:--14}
profdata=llvm-profdata$llvm_suffix
cov=llvm-cov$llvm_suffix
flags="-fprofile-instr-generate -fcoverage-mapping"
sources=("${fill_sources[@]/#/$root/}")

# configure DIR ARGS... configures a coverage build in DIR.
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DANCESTRY_BENCH=OFF "$@" \
    >/dev/null
}

# report NAME PROFILES BINARY... merges the profiles and prints the fill's coverage and
# what it left unreached.
report() {
  local name=$1 profiles=$2
  shift 2
  local objects=("$1")
  for binary in "${@:2}"; do objects+=(-object "$binary"); done
  "$profdata" merge -sparse "$profiles"/*.profraw -o "$profiles.profdata"
  echo "== coverage of the fill from the $name alone"
  "$cov" report "${objects[@]}" -instr-profile="$profiles.profdata" "${sources[@]}"
  echo "-- unreached by the $name (line:column)"
  "$cov" export "${objects[@]}" -instr-profile="$profiles.profdata" "${sources[@]}" |
    /usr/bin/python3 "$root/fuzz/unreached.py" "$root"
}

for part in "${parts[@]}"; do
  profiles=$build/profiles-$part
  rm -rf "$profiles" "$profiles.profdata"
  mkdir -p "$profiles"
  case $part in
  corpora)
    # fuzz/corpus/NAME holds the seeds of the target fuzz_NAME.
    targets=()
    for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
    configure "$build/corpora" -DANCESTRY_FUZZ=ON -DANCESTRY_FUZZ_ASSERTS=OFF -DANCESTRY_TESTS=OFF
    cmake --build "$build/corpora" -j 4 --target "${targets[@]/#/fuzz_}" >/dev/null
    binaries=()
    for target in "${targets[@]}"; do
      binary=$build/corpora/fuzz_$target
      binaries+=("$binary")
      LLVM_PROFILE_FILE="$profiles/$target-%p.profraw" "$binary" -runs=1 \
        "$root/fuzz/corpus/$target"/* >"$profiles/$target.log" 2>&1
    done
    report corpora "$profiles" "${binaries[@]}"
    ;;
  tests)
    configure "$build/tests" -DANCESTRY_TESTS=ON
    cmake --build "$build/tests" -j 4 >/dev/null
    LLVM_PROFILE_FILE="$profiles/%p.profraw" ctest --test-dir "$build/tests" -j 4 >"$profiles.log"
    mapfile -t binaries < <(find "$build/tests" -maxdepth 1 -type f -executable | LC_ALL=C sort)
    report tests "$profiles" "${binaries[@]}"
    ;;
  *)
    echo "coverage.sh: unknown part $part (corpora or tests)" >&2
    exit 2
    ;;
  esac
done
