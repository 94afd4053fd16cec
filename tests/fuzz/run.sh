#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them, each for SECONDS:
#   gate    the picture gate, seeded with real pictures of every format Qt reads here (made
#           with ImageMagick and Qt's writers);
#   files   the marks and project readers, seeded with small files the program saves.
#   tests/fuzz/run.sh [gate|files|all] [SECONDS] [BUILD_DIR]     (default: all, 600, build-fuzz)
# Needs clang with its libFuzzer (Debian's clang package brings it) and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/../.."
target="all"
case "${1:-}" in
  gate|files|all) target="$1"; shift ;;
  ''|[0-9]*) ;;
  *) echo "usage: $0 [gate|files|all] [SECONDS] [BUILD_DIR]" >&2; exit 2 ;;
esac
seconds="${1:-600}"
build="${2:-build-fuzz}"
targets=()
case "$target" in
  gate) targets=(fuzz_gate) ;;
  files) targets=(fuzz_files) ;;
  all) targets=(fuzz_gate fuzz_files) ;;
esac
# Under UndefinedBehaviorSanitizer too: any undefined behaviour ends the run as a crash.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLE_FUZZ=ON -DORVELLE_UBSAN=ON \
  -DORVELLE_TESTS=OFF -DORVELLE_BENCH=OFF > /dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" orvelle-decode

fuzz_gate() {
  local corpus="$build/corpus" seeds="$build/seeds"
  mkdir -p "$corpus" "$seeds"
  if [ -z "$(ls -A "$seeds")" ]; then
    local im=/usr/bin/convert base="$seeds/base.png"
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
    local png64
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
}

fuzz_files() {
  local corpus="$build/corpus-files" seeds="$build/seeds-files"
  mkdir -p "$corpus" "$seeds"
  if [ -z "$(ls -A "$seeds")" ]; then
    FUZZ_FILES_SEEDS="$seeds" ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/fuzz_files"
  fi
  # Inputs stay far below the reader's bounds; what they let through must still be cheap.
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/fuzz_files" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len=60000 -dict=tests/fuzz/json.dict -artifact_prefix="$build/files-" "$corpus" "$seeds"
}

for t in "${targets[@]}"; do
  "$t"
done
