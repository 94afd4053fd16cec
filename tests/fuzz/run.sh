#!/usr/bin/env bash
# Builds the gate's fuzz target with clang and runs it, seeded with real pictures of every
# format Qt reads here (made with ImageMagick and Qt's writers).
#   tests/fuzz/run.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-600}"
build="${2:-build-fuzz}"
# Under UndefinedBehaviorSanitizer too: any undefined behaviour ends the run as a crash.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_FUZZ=ON -DORVELLE_UBSAN=ON \
  -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF > /dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzz_gate orvelle-decode

corpus="$build/corpus"
seeds="$build/seeds"
mkdir -p "$corpus" "$seeds"
if [ -z "$(ls -A "$seeds")" ]; then
  im=/usr/bin/convert
  base="$seeds/base.png"
  "$im" -size 48x32 plasma:fractal -depth 8 "$base"
  for f in png jpg gif bmp tga tif webp xpm xbm pbm pgm ppm wbmp ico mng jng; do
    "$im" "$base" "$seeds/seed.$f" 2>/dev/null || true
  done
  "$im" "$base" -interlace Plane "$seeds/progressive.jpg"
  "$im" "$base" -interlace GIF "$seeds/interlaced.gif"
  "$im" -delay 10 "$base" -rotate 90 "$base" -negate "$base" "$seeds/animated.gif"
  "$im" -delay 10 "$base" -rotate 90 "$base" -negate "$base" "$seeds/animated.mng"
  "$im" "$base" -define icon:auto-resize=256,32,16 "$seeds/sizes.ico"
  "$im" "$base" -set comment "a comment" -define png:compression-level=9 "$seeds/text.png"
  png64="$(base64 -w0 "$base")"
  printf '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="48" height="32"><rect width="10" height="10" fill="red"/><image width="48" height="32" xlink:href="data:image/png;base64,%s"/></svg>\n' "$png64" > "$seeds/embedded.svg"
  gzip -c "$seeds/embedded.svg" > "$seeds/embedded.svgz"
  # The decoder's answers, for the editor's reading of them.
  "$build/ui/orvelle-decode" load "$seeds/seed.jpg" > "$seeds/answer-load" || true
  "$build/ui/orvelle-decode" probe "$seeds/seed.png" > "$seeds/answer-probe" || true
  "$build/ui/orvelle-decode" read < "$seeds/seed.gif" > "$seeds/answer-read" || true
fi
# The gate takes pictures of up to 2^28 pixels: a real one of that size may take 1-2 GB,
# and under the sanitizer some seconds just to allocate and clear.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$build/tests/fuzz/fuzz_gate" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=2600 \
  -max_len=65536 -artifact_prefix="$build/" "$corpus" "$seeds"
