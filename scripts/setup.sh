#!/usr/bin/env bash
# Installs every Debian package Talvane needs to build, run and test.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libcanberra-dev libjpeg62-turbo-dev libssl-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
  libavdevice-dev libswresample-dev
  qt6-translations-l10n
  libmosquitto-dev mosquitto mosquitto-clients
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav libgstrtspserver-1.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-arphic-gbsn00lp fonts-wqy-microhei
  xvfb x11-utils imagemagick xdotool libxcb1-dev
  libboost-dev chromium
)

# node and npm drive the browser test; this machine may have them from
# elsewhere, a fresh one gets Debian's.
if ! command -v npm >/dev/null; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
