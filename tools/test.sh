#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
build=${ONDRIX_BUILD:-build}
export QT_QPA_PLATFORM=offscreen

# The playback tests need a device that plays in real time: a private PulseAudio with a null sink for this run,
# reached through ALSA's pulse plugin. It goes away with the script.
if command -v pulseaudio >/dev/null; then
  sound=$(mktemp -d /tmp/ondrix-sound.XXXXXX)
  HOME=$sound XDG_RUNTIME_DIR=$sound pulseaudio --daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes \
    --load="module-null-sink sink_name=ondrix_null rate=48000 norewinds=1" \
    --load="module-native-protocol-unix socket=$sound/native auth-anonymous=1" \
    --log-target="file:$sound/log" </dev/null || true
  trap 'kill "$(cat "$sound/pulse/pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$sound"' EXIT
  export PULSE_SERVER="unix:$sound/native" ONDRIX_AUDIO_DEVICE=pulse
fi
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
