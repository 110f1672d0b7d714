#!/bin/sh
# Installs RDKit, Boost and Open Babel when missing, builds bench_peers in its
# own build directory and runs it.
#   bench/run-peers.sh [build-dir]     (JOBS=n limits the parallel build)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$source_dir/build-peers"}

missing=
for package in librdkit-dev libboost-dev libopenbabel-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

cmake -S "$source_dir" -B "$build_dir" -DKPX_BENCH_PEERS=ON -DCMAKE_BUILD_TYPE=Release \
  -DKPX_BUILD_TESTS=OFF -DKPX_BUILD_BENCH=ON
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target bench_peers
"$build_dir/bench/peers/bench_peers"
