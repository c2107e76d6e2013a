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
# Each side maps a table of its own: the program needs twice the memory of one run. Each side
# is built with its revision's own bench/pair_side.cpp, which calls that revision's fill, or
# with this one's where the revision has none.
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
  side_file=$here/pair_side.cpp
  if [[ $rev == - ]]; then
    cp -r "$root/src" "$work/$side/"
  else
    git -C "$root" archive "$rev" src | tar -x -C "$work/$side"
    if git -C "$root" cat-file -e "$rev:bench/pair_side.cpp" 2> /dev/null; then
      side_file=$work/$side/pair_side.cpp
      git -C "$root" show "$rev:bench/pair_side.cpp" > "$side_file"
    fi
  fi
  for f in "$work/$side"/src/*.cpp "$side_file"; do
    [[ $(basename "$f") == main.cpp ]] && continue
    o="$work/${side}_$(basename "$f" .cpp).o"
    "$cxx" -std=c++20 -O3 -DNDEBUG -Dancestry="ancestry_$side" "-DPAIR_SIDE(x)=${side}_##x" \
      -I"$work/$side/src" -c "$f" -o "$o" &
    jobs+=($!)
    objects+=("$o")
  done
done
for job in "${jobs[@]}"; do wait "$job"; done  # each wait fails the script if its build did
"$cxx" -std=c++20 -O3 "$here/pair_main.cpp" "${objects[@]}" -o "$work/ancestry-pair"
"$work/ancestry-pair" "$rounds" < "$input"
