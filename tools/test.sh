#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; then builds the same sources with AddressSanitizer
# and UndefinedBehaviorSanitizer into a folder of its own (build-asan, or $ONDRIX_BUILD-asan) and runs every
# test there again. Any sanitizer report, from a test or from a program a test starts, fails the run.
# ONDRIX_SANITIZE_SUITE=0 leaves the second round out (for a quick look while working; CI runs both).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
bash tools/build.sh
build=${ONDRIX_BUILD:-build}
export QT_QPA_PLATFORM=offscreen
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

# The playback tests need a device that plays in real time: a private PulseAudio with a null sink for this run,
# reached through ALSA's pulse plugin. It goes away with the script.
if command -v pulseaudio >/dev/null; then
  sound=$(mktemp -d /tmp/ondrix-sound.XXXXXX)
  HOME=$sound XDG_RUNTIME_DIR=$sound pulseaudio --daemonize=yes -n --exit-idle-time=-1 --use-pid-file=yes \
    --load="module-null-sink sink_name=ondrix_null rate=48000 norewinds=1" \
    --load="module-native-protocol-unix socket=$sound/native auth-anonymous=1" \
    --log-target="file:$sound/log" </dev/null || true
  # The server may still write its files while it ends: wait for it before its folder goes.
  cleanup+=("p=\$(cat '$sound/pulse/pid' 2>/dev/null); if [ -n \"\$p\" ]; then kill \"\$p\" 2>/dev/null; for _ in \$(seq 100); do kill -0 \"\$p\" 2>/dev/null || break; sleep 0.05; done; fi; rm -rf '$sound' 2>/dev/null || true")
  export PULSE_SERVER="unix:$sound/native" ONDRIX_AUDIO_DEVICE=pulse
fi
# Window tests where real placement and input matter run on a private virtual X server; it picks a free display
# itself and names it once it accepts clients. Everything else stays on the offscreen platform.
if command -v Xvfb >/dev/null; then
  xdir=$(mktemp -d /tmp/ondrix-x.XXXXXX)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$xdir/display" </dev/null >"$xdir/log" 2>&1 &
  xpid=$!
  cleanup+=("kill $xpid 2>/dev/null || true; rm -rf '$xdir'")
  for _ in $(seq 100); do [ -s "$xdir/display" ] && break; sleep 0.05; done
  if [ -s "$xdir/display" ]; then export ONDRIX_XVFB_DISPLAY=":$(head -n1 "$xdir/display")"; fi
fi
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"

[ "${ONDRIX_SANITIZE_SUITE:-1}" = 0 ] && exit 0
checked=$build-asan
ONDRIX_BUILD=$checked ONDRIX_SANITIZE=address,undefined bash tools/build.sh
# Reports go to files as well as ending the process, so that one from a program a test started (whose exit
# status the test may not look at) is seen too. Leaks count: the suppressions name only libraries of the
# system that keep what they allocate until the process ends, never our code.
reports=$(mktemp -d /tmp/ondrix-reports.XXXXXX)
cleanup+=("rm -rf '$reports'")
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$checked" --output-on-failure --parallel "$(nproc)" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  for f in "$reports"/*; do echo "== sanitizer report $(basename "$f")"; cat "$f"; done
  echo "Sanitizer reports above: the checking build fails." >&2
  status=1
fi
exit $status
