#!/usr/bin/env bash
# Builds and runs the whole test suite twice: the plain build in the default
# configuration (as a user's `cmake -S . -B build` makes it: no allocation
# countdown, so the out-of-memory sweeps skip) and the AddressSanitizer +
# UndefinedBehaviorSanitizer build with the tracked heap's failure countdown
# (KPX_ALLOC_COUNTDOWN), which runs the sweeps. CI thereby compiles and runs both.
#   JOBS=n  parallel build and test jobs (default: the machine's cores)
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v nm >/dev/null || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "missing: ${need[*]} (install them, then run again)" >&2; exit 1
  fi
fi

# The SMILES real-data check reads our SMILES back with RDKit (Debian's
# python3-rdkit); without it that one test skips, so a failed install is no failure.
if ! /usr/bin/python3 -c 'import rdkit' 2>/dev/null && [ "$(id -u)" -eq 0 ]; then
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-rdkit; } ||
    echo "python3-rdkit not installed: the SMILES real-data check will skip" >&2
fi

jobs=${JOBS:-$(nproc)}
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

# The default options, said out loud so that a reused build directory is reset to them.
run_suite build -DKPX_ALLOC_COUNTDOWN=OFF -DKPX_SANITIZE=OFF -DKPX_BUILD_BENCH=ON
ASAN_OPTIONS=detect_leaks=1 run_suite build-asan -DKPX_SANITIZE=ON -DKPX_ALLOC_COUNTDOWN=ON -DKPX_BUILD_BENCH=OFF
