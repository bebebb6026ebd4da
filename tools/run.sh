#!/usr/bin/env bash
# Installs what is needed, builds, and runs the tool's main job: Auto-Sync on a recording of the reference
# clip made by our generator (render delay 45 ms), printing the report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
build=${ONDRIX_BUILD:-build}
mkdir -p "$build/demo"
"$build/bin/ondrix-gen" sync "$build/demo/sync-45ms.mp4" --delay 45 --clip-start 0.5 --size 640x360
"$build/bin/Ondrix" --measure "$build/demo/sync-45ms.mp4"
