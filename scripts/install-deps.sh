#!/usr/bin/env bash
# Installs the Debian packages the editor, its tests and its benchmarks build against.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev libqt5svg5-dev qt5-image-formats-plugins
  libopencv-core-dev libopencv-imgproc-dev
  libexiv2-dev libpolyclipping-dev zlib1g-dev
  libboost-graph-dev libgtest-dev
  xvfb xauth
)
if [ "${1:-}" = "--bench" ]; then
  # Comparison baselines of the benchmarks only (OpenCV contrib modules); the pictures are synthesised.
  packages+=(libopencv-contrib-dev libopencv-photo-dev)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
