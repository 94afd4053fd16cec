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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null 2>&1; then
    {
      echo "These packages are missing: ${missing[*]}"
      echo "Installing them needs root, and sudo is not installed. Run this script as root,"
      echo "install sudo, or install the packages first, for example as root:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    } >&2
    exit 1
  fi
  sudo=(sudo)
fi
${sudo[@]+"${sudo[@]}"} apt-get update
DEBIAN_FRONTEND=noninteractive ${sudo[@]+"${sudo[@]}"} apt-get install -y --no-install-recommends "${missing[@]}"
