#!/usr/bin/env bash
# Builds the library and runs the example client on the shipped sample.
# Until the KPX reader lands, the example is the base library's test program.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DKPX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target test_base
./build/tests/test_base --gtest_brief=1
