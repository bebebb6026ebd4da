#!/usr/bin/env bash
# Runs "Ondrix --selftest" on two generated recordings and checks its lines.
set -euo pipefail
ondrix=$1 gen=$2 shots=$3
work=$(mktemp -d /tmp/ondrix-selftest.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots"

# Every mark of the reference schedule, the clip starting 0.5 s and 1.25 s into the recordings.
"$gen" sync "$work/a.mp4" --clip-start 0.5 --fps 60
"$gen" sync "$work/b.mkv" --clip-start 1.25 --fps 30

set +e
"$ondrix" --selftest "$work/a.mp4" "$work/b.mkv" --shot "$shots/selftest-menu.png" >"$work/out.txt" 2>"$work/err.txt"
code=$?
set -e
cat "$work/out.txt"
cat "$work/err.txt" >&2

fail() { echo "selftest check failed: $*" >&2; exit 1; }
[ "$code" -eq 0 ] || fail "exit code $code"
grep -q '^LOAD ok in ' "$work/out.txt" || fail "LOAD line"
grep -Eq '^ROW 1 a\.mp4: 320x180 60\.00 fps dur=[0-9.]+ tracks=1 audio=1 chirps=59 align=1 off=0\.50[0-9]* s \(Marken 59/59\)$' \
  "$work/out.txt" || fail "ROW 1"
grep -Eq '^ROW 2 b\.mkv: 320x180 30\.00 fps dur=[0-9.]+ tracks=1 audio=1 chirps=59 align=1 off=1\.2[45][0-9]* s \(Marken 59/59\)$' \
  "$work/out.txt" || fail "ROW 2"
grep -q '^TIMELINE gStart=' "$work/out.txt" || fail "TIMELINE line"
[ "$(grep -c '^T=' "$work/out.txt")" -eq 5 ] || fail "five time points"
if grep '^T=' "$work/out.txt" | grep -Eq 'ZEITUEBERSCHREITUNG'; then fail "a picture was not served"; fi
[ "$(grep '^T=' "$work/out.txt" | grep -o '\[[12]: ' | wc -l)" -eq 10 ] || fail "two rows per time point"
grep -q '^AUDIO Uhr ok: ' "$work/out.txt" || fail "sound clock"
grep -qx 'SELFTEST: OK' "$work/out.txt" || fail "verdict"
[ -s "$shots/selftest-menu.png" ] || fail "menu picture"

# A file that is no recording ends the run with its failure count instead of waiting for a person.
echo "not a video" >"$work/bad.mp4"
set +e
timeout 60 "$ondrix" --selftest "$work/bad.mp4" >"$work/out2.txt" 2>"$work/err2.txt"
code=$?
set -e
cat "$work/out2.txt"
[ "$code" -eq 1 ] || fail "unreadable file: exit code $code"
grep -q '^LOAD FEHLER in ' "$work/out2.txt" || fail "unreadable file: LOAD line"
grep -Eq '^SELFTEST: [1-7] FEHLER$' "$work/out2.txt" || fail "unreadable file: verdict"
# Without any display the windows cannot open: one line, exit code 1, no abort.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$ondrix" >"$work/out3.txt" 2>"$work/err3.txt"
code=$?
set -e
[ "$code" -eq 1 ] || fail "no display: exit code $code"
[ "$(cat "$work/out3.txt" "$work/err3.txt" | wc -l)" -eq 1 ] || fail "no display: not one line"
grep -q 'display' "$work/err3.txt" || fail "no display: message"
echo "selftest checks passed"
