#!/usr/bin/env bash
# Builds the library and runs the example client on the shipped sample.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DKPX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target kpx_client
./build/examples/kpx_client examples/data/sample.kpx
