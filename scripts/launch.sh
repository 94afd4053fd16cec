#!/usr/bin/env bash
# Starts the built editor at the user's desktop; refuses clearly when there is no display.
set -euo pipefail
build_dir="${1:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "orvelle: no display found (DISPLAY is not set); start it from a desktop session." >&2
  exit 1
fi
exec "$build_dir/ui/orvelle" "${@:2}"
