#!/bin/bash
# Times the fill of two revisions in turn in one process, for changes smaller than the
# noise between whole runs:
#
#   bench/pair.sh REV_A REV_B INPUT [ROUNDS]
#
# REV_A and REV_B are git revisions (or "-" for the working tree's src/); INPUT is a file of
# ancestry's input (ancestry-gen's output). Builds both revisions' sources into one program,
# each in a namespace of its own, reads INPUT once, and fills a table mapped beforehand with
# A and B in turn, ROUNDS times (11 by default), the order flipped each round. Prints each
# side's least and median fill and the median of the rounds' ratios B/A with its quartiles.
# Both sides fill one table, mapped before the first fill, so that neither side's time
# depends on where its table's pages lie. Each side is built with this checkout's
# bench/pair_side.cpp, told by PAIR_FILL_TABLE where a revision's fill is still fill_table
# and by PAIR_DEPTH_ARRAY where its growth's entries are still made by make_depth_array.
set -euo pipefail
if [[ $# -lt 3 || $# -gt 4 ]]; then
  echo "usage: bench/pair.sh REV_A REV_B INPUT [ROUNDS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(git -C "$here" rev-parse --show-toplevel)
input=$(realpath "$3")
rounds=${4:-11}
cxx=${CXX:-g++}
for rev in "$1" "$2"; do
  if [[ $rev != - ]] && ! git -C "$root" rev-parse -q --verify "$rev^{commit}" > /dev/null; then
    echo "bench/pair.sh: $rev is not a revision" >&2
    exit 2
  fi
done
[[ -r $input ]] || { echo "bench/pair.sh: cannot read $3" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

objects=()
jobs=()
for side in a b; do
  rev=$1
  [[ $side == b ]] && rev=$2
  mkdir -p "$work/$side"
  if [[ $rev == - ]]; then
    cp -r "$root/src" "$work/$side/"
  else
    git -C "$root" archive "$rev" src | tar -x -C "$work/$side"
  fi
  fill_flag=()
  grep -q 'void fill_table(' "$work/$side/src/ancestors.h" && fill_flag=(-DPAIR_FILL_TABLE)
  grep -q 'make_depth_array(' "$work/$side/src/ancestors.h" && fill_flag+=(-DPAIR_DEPTH_ARRAY)
  # Revisions with a system interface of their own build Linux's.
  system=()
  [[ -d $work/$side/src/system ]] &&
    system=("$work/$side"/src/system/{unix,linux,linux_limits}.cpp)
  for f in "$work/$side"/src/*.cpp "${system[@]}" "$here/pair_side.cpp"; do
    [[ $(basename "$f") == main.cpp ]] && continue
    o="$work/${side}_$(basename "$f" .cpp).o"
    "$cxx" -std=c++20 -O3 -DNDEBUG -Dancestry="ancestry_$side" "-DPAIR_SIDE(x)=${side}_##x" \
      "${fill_flag[@]}" -I"$work/$side/src" -c "$f" -o "$o" &
    jobs+=($!)
    objects+=("$o")
  done
done
for job in "${jobs[@]}"; do wait "$job"; done  # each wait fails the script if its build did
"$cxx" -std=c++20 -O3 "$here/pair_main.cpp" "${objects[@]}" -o "$work/ancestry-pair"
"$work/ancestry-pair" "$rounds" < "$input"
