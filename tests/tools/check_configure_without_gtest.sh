#!/usr/bin/env bash
# The default configure on a machine without GoogleTest: it succeeds, says
# that the tests are off, and still generates the library, the benchmarks
# and the examples (configure only: the build itself is the suite's own).
#
#   check_configure_without_gtest.sh <source dir> <C compiler> <C++ compiler>
set -euo pipefail
source=$1 cc=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(cmake -S "$source" -B "$work" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) || fail "configure failed:"$'\n'"$out"
# CMake wraps a warning's lines: the words are compared with the blanks squeezed.
tr -s ' \n' '  ' <<<"$out" | grep -q "GoogleTest was not found, so the tests are off" || fail "the configure does not say that the tests are off:"$'\n'"$out"
targets=$(cmake --build "$work" --target help)
for target in kpxchem kpx_client kpx_similar kpx_search3d kpx_conformers bench_srch3; do
  grep -q "\\.\\.\\. $target\$" <<<"$targets" || fail "no target $target without GoogleTest"
done
if grep -q '\.\.\. test_' <<<"$targets"; then fail "test programs configured without GoogleTest"; fi
echo "configured without GoogleTest: tests off, library, benchmarks and examples on"
