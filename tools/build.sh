#!/usr/bin/env bash
# Configures and builds everything into ./build (or $ONDRIX_BUILD).
# With ONDRIX_SANITIZE (e.g. "address,undefined") it makes the checking build instead: every target
# instrumented, lightly optimised with line tables for the reports, without the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ONDRIX_BUILD:-build}
if [ -n "${ONDRIX_SANITIZE:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DONDRIX_SANITIZE="$ONDRIX_SANITIZE" -DONDRIX_BENCH=OFF >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DONDRIX_SANITIZE= >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"
