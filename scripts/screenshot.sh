#!/usr/bin/env bash
# Regenerates docs/screenshot.png: runs the end-to-end session of the real editor
# window on a virtual X display (Xvfb) and keeps the grab of the finished cut-out.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"

if ! command -v xvfb-run >/dev/null; then
  echo "screenshot: xvfb-run is missing; run scripts/install-deps.sh first." >&2
  exit 1
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --target ui_test_endtoend --parallel "$(nproc 2>/dev/null || echo 2)"
mkdir -p docs
QT_QPA_PLATFORM=xcb ORVELLE_SCREENSHOT="$PWD/docs/screenshot.png" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build_dir/tests/ui_test_endtoend"
echo "screenshot: wrote docs/screenshot.png"
