#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, run and test (only those missing).
# jackd2 asks whether JACK may run with real-time priority; without a terminal the default answer
# (no) is taken.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libtag1-dev liblo-dev liblo-tools
  librtmidi-dev libjack-jackd2-dev jackd2 libxcb1-dev dbus-daemon
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool ffmpeg sox imagemagick python3 python3-pil libvips-dev
  fonts-dejavu-core fonts-noto-cjk
  desktop-file-utils appstream shared-mime-info dpkg-dev file
  pulseaudio pulseaudio-utils
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
