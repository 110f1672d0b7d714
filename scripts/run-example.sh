#!/usr/bin/env bash
# Builds the library and runs the example client on the shipped sample.
#   JOBS=n  parallel build jobs (default: the machine's cores)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
cmake -S . -B build -DKPX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$jobs" --target kpx_client
./build/examples/kpx_client examples/data/sample.kpx
