#!/usr/bin/env bash
# ./build.sh run    installs the dependencies, builds and starts the editor
# ./build.sh test   installs the dependencies, builds and runs every test
# ./build.sh bench  also installs the benchmark baselines and builds the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

what="${1:-run}"
jobs="$(nproc 2>/dev/null || echo 2)"

case "$what" in
  run|test) scripts/install-deps.sh ;;
  bench) scripts/install-deps.sh --bench ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac

build_dir="build"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
# Starting the editor needs only the editor and its decoder, not the tests and benchmarks.
targets=()
if [ "$what" = run ]; then
  targets=(--target orvelle orvelle-decode)
fi
cmake --build "$build_dir" --parallel "$jobs" ${targets[@]+"${targets[@]}"}

case "$what" in
  run) exec scripts/launch.sh "$build_dir" ;;
  test) cd "$build_dir" && ctest --output-on-failure --parallel "$jobs" ;;
  bench) echo "Benchmarks built in $build_dir/bench (see README)." ;;
esac
