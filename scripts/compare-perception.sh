#!/usr/bin/env bash
# Dumps the Kekule forms, aromaticity normalisation, standardisation, hydrogen
# stripping and counts, 2D coordinates (with and without hydrogens), formulas,
# weights, MLOGP and the 2D hit lists of ../shared/data/patterns.kpx for every
# set of ../shared/data/ and the shipped sample, then in sections of their own
# the holograms, 2D screens and atom-pair fingerprints (topological, and with
# 3D distances where a structure has 3D coordinates) that bench_screens and
# bench_atom_pairs make, and the hits of four 3D searches of the structures
# with 3D coordinates: each hit's atoms, feature points, fitted coordinates
# and score (bench/dump_perception.cpp and its dump_*.cpp); and compares them
# byte for byte with a saved baseline.
#
#   scripts/compare-perception.sh --save DIR    write the baseline into DIR
#   scripts/compare-perception.sh DIR           compare the current build with DIR
#
# A baseline named NAME.sha256 is the dumps' checksums alone (small enough to
# commit; bench/perception-baseline.sha256 is the committed one): the
# comparison then says which dumps differ, and a DIR baseline of the same
# build shows how.
#
# BUILD_DIR (default build-bench, a Release build) is configured and built
# when needed; DATA_DIR defaults to the build's KPX_SHARED_DATA_DIR. JOBS
# (default 4) dumps run at once. The baseline belongs outside the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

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
data=${DATA_DIR:-$(sed -n 's/^KPX_SHARED_DATA_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")}
if [[ ! -f $data/patterns.kpx ]]; then
  echo "no patterns.kpx in the data directory '$data' (set DATA_DIR)" >&2
  exit 2
fi
# The atom-pair definitions are read only where KQ_QVX is defined.
export KQ_QVX=1

sets=("$root/examples/data/sample.kpx")
for file in "$data"/*.kpx; do
  [[ $(basename "$file") == patterns.kpx ]] || sets+=("$file")
done

sums=0
[[ $dir == *.sha256 ]] && sums=1
out=$dir
[[ $mode == save && $sums == 0 ]] || out=$(mktemp -d)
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

checksums() { (cd "$out" && for file in "${sets[@]}"; do n=$(basename "$file" .kpx); sha256sum "$n.out" "$n.err"; done); }
if [[ $mode == save ]]; then
  if (( sums )); then
    checksums >"$dir"
    rm -rf "$out"
  fi
  echo "baseline of ${#sets[@]} sets saved in $dir"
  exit 0
fi
status=0
if (( sums )); then
  while read -r line; do
    echo "DIFFERENT: ${line##* }"
    status=1
  done < <(diff <(checksums) "$dir" | sed -n 's/^< //p')
fi
for file in "${sets[@]}"; do
  (( sums )) && break
  name=$(basename "$file" .kpx)
  for part in out err; do
    if ! cmp -s "$dir/$name.$part" "$out/$name.$part"; then
      echo "DIFFERENT: $name.$part"
      { diff "$dir/$name.$part" "$out/$name.$part" || true; } | head -20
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
