#!/usr/bin/env bash
# Configures and builds one flavour: release (default), asan or tsan. Prints the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
dir="build/$flavour"
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$flavour" in
  release) args+=(-DCORVENA_TESTS=OFF) ;;
  asan) args+=(-DCORVENA_SANITIZE=ON -DCORVENA_BENCH=OFF) ;;
  tsan) args+=(-DCORVENA_TSAN=ON -DCORVENA_BENCH=OFF -DCORVENA_DESKTOP=OFF) ;;
  bench) args+=(-DCORVENA_TESTS=ON -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" "${args[@]}" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" >&2
echo "$dir"
