#!/usr/bin/env bash
# Configures and builds everything into ./build (or $ONDRIX_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ONDRIX_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)"
