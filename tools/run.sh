#!/usr/bin/env bash
# Installs what is needed, builds, and runs the tool's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
build=${ONDRIX_BUILD:-build}
echo "Built into $build/bin."
