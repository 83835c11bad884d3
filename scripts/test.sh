#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UBSan and the concurrency suites with
# ThreadSanitizer (both flavours at once, sharing the compiler cache), then runs every test: the
# C++ suites (ctest) under ASan, the concurrency suites under TSan (a report fails the run), the
# fuzz targets of the file readers, the interface's unit tests and the browser tests. Exit status
# 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The C++ sources are formatted by the project's .clang-format.
bash scripts/format.sh --check

# No test reaches a real outside service: unless a test starts its own fake, every service URL is
# a closed loopback port.
for var in YAHOO_QUERY1 YAHOO_QUERY2 YAHOO_COOKIE EODHD BRANDFETCH WORLDBANK CLOUD UPDATES; do
  name="CORVENA_URL_$var"
  export "$name=${!name:-http://127.0.0.1:1}"
done

# The sanitizer flavours and the fuzz targets compile side by side, sharing the parallel jobs.
# ThreadSanitizer builds only what its suites need.
jobs="${CORVENA_JOBS:-$(nproc)}"
half=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
third=$(( jobs / 3 > 0 ? jobs / 3 : 1 ))
tsan_suites=(db_tests net_tests market_tests api_tests host_tests)
logs=$(mktemp -d)
CORVENA_JOBS=$half bash scripts/build.sh asan >"$logs/asan.dir" 2>"$logs/asan.log" &
asan_build=$!
CORVENA_JOBS=$half bash scripts/build.sh tsan "${tsan_suites[@]}" corvena >"$logs/tsan.dir" 2>"$logs/tsan.log" &
tsan_build=$!
CORVENA_JOBS=$third bash scripts/build.sh fuzz >/dev/null 2>"$logs/fuzz.log" &
fuzz_build=$!
built=0
wait "$asan_build" || { tail -n 40 "$logs/asan.log" >&2; built=1; }
wait "$tsan_build" || { tail -n 40 "$logs/tsan.log" >&2; built=1; }
wait "$fuzz_build" || { tail -n 40 "$logs/fuzz.log" >&2; built=1; }
(( built == 0 )) || exit 1
asan_dir=$(cat "$logs/asan.dir")
tsan_dir=$(cat "$logs/tsan.dir")
rm -rf "$logs"

# The libsecret suites talk to a real Secret Service: run ctest inside a private D-Bus session
# with an unlocked gnome-keyring (scripts/with-keyring.sh).
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  bash scripts/with-keyring.sh ctest --test-dir "$asan_dir" --output-on-failure -j "$(nproc)"

# The concurrency suites under ThreadSanitizer: the store and its writer, start-up, the spot rates,
# the network, the price refreshes, the server, request isolation and the kill during a refresh.
bash scripts/tsan-test.sh "$tsan_dir"

# The file readers' fuzz targets: their seed corpora replayed, then a short bounded run each.
bash scripts/fuzz.sh

if [[ -f ui/package.json ]]; then
  bash scripts/ui-test.sh "$asan_dir"
fi
