#!/usr/bin/env bash
# Configures and builds one flavour: release (default), asan, tsan, bench or fuzz. Prints the build folder.
# Further arguments name the targets to build (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
# Paths under the checkout are hashed relative to it, so checkouts share compiler-cache hits.
export CCACHE_BASEDIR="$(pwd)"
dir="build/$flavour"
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$flavour" in
  release) args+=(-DCORVENA_TESTS=OFF -DCORVENA_BENCH=OFF) ;;
  # Light optimisation and line tables only: sanitizer builds compile much faster this way.
  asan) args+=(-DCORVENA_SANITIZE=ON -DCORVENA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  tsan) args+=(-DCORVENA_TSAN=ON -DCORVENA_BENCH=OFF -DCORVENA_DESKTOP=OFF) ;;
  # Frame pointers so that perf record -g gives call graphs of the benchmarks.
  bench) args+=(-DCORVENA_TESTS=ON -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer") ;;
  # libFuzzer targets of the file readers, with ASan and UBSan (clang 14).
  fuzz) args+=(-DCORVENA_FUZZ=ON -DCORVENA_TESTS=OFF -DCORVENA_BENCH=OFF -DCORVENA_DESKTOP=OFF
               -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug
               "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S . -B "$dir" "${args[@]}" >/dev/null
fi
# Parallel jobs: CORVENA_JOBS, else the cores, but no more than the free memory carries
# (an ASan compile of a test file takes up to ~1.5 GB).
jobs="${CORVENA_JOBS:-}"
if [[ -z "$jobs" ]]; then
  jobs=$(nproc)
  avail_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
  by_mem=$(( avail_kb / 1500000 ))
  (( by_mem < 1 )) && by_mem=1
  (( by_mem < jobs )) && jobs=$by_mem
fi
targets=()
for t in "${@:2}"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}" >&2
echo "$dir"
