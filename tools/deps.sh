#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need (Debian 12). Does nothing when all is there.
set -euo pipefail
pkgs=(cmake g++ ninja-build pkg-config qt6-base-dev libgl-dev
      libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
      libasound2-dev libgtest-dev libgmock-dev ffmpeg
      pulseaudio libasound2-plugins
      xvfb xauth qt6-qpa-plugins fonts-dejavu-core libxcb1-dev openbox
      qt6-translations-l10n)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
