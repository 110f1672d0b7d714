#!/usr/bin/env bash
# Dumps the Kekule forms, aromaticity normalisation, standardisation, hydrogen
# stripping and counts, 2D coordinates (with and without hydrogens), formulas,
# weights, MLOGP and the 2D hit lists of ../shared/data/patterns.kpx for every
# set of ../shared/data/ and the shipped sample (bench/dump_perception.cpp),
# and compares them byte for byte with a saved baseline.
#
#   scripts/compare-perception.sh --save DIR    write the baseline into DIR
#   scripts/compare-perception.sh DIR           compare the current build with DIR
#
# BUILD_DIR (default build-bench, a Release build) is configured and built
# when needed; DATA_DIR defaults to ../shared/data. The baseline belongs
# outside the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
data=${DATA_DIR:-$root/../shared/data}

mode=compare
if [[ ${1:-} == --save ]]; then
  mode=save
  shift
fi
dir=${1:?usage: compare-perception.sh [--save] DIR}

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKPX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-4}" --target dump_perception >/dev/null
dump=$build/bench/dump_perception

sets=("$root/examples/data/sample.kpx")
for file in "$data"/*.kpx; do
  [[ $(basename "$file") == patterns.kpx ]] || sets+=("$file")
done

out=$dir
[[ $mode == save ]] || out=$(mktemp -d)
mkdir -p "$out"
pids=()
for file in "${sets[@]}"; do
  name=$(basename "$file" .kpx)
  "$dump" "$data/patterns.kpx" "$file" >"$out/$name.out" 2>"$out/$name.err" &
  pids+=($!)
  if (( ${#pids[@]} >= ${JOBS:-4} )); then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

if [[ $mode == save ]]; then
  echo "baseline of ${#sets[@]} sets saved in $dir"
  exit 0
fi
status=0
for file in "${sets[@]}"; do
  name=$(basename "$file" .kpx)
  for part in out err; do
    if ! cmp -s "$dir/$name.$part" "$out/$name.$part"; then
      echo "DIFFERENT: $name.$part"
      diff "$dir/$name.$part" "$out/$name.$part" | head -20
      status=1
    fi
  done
done
if (( status == 0 )); then
  echo "same as the baseline: ${#sets[@]} sets"
  rm -rf "$out"
else
  echo "current dumps kept in $out"
fi
exit $status
