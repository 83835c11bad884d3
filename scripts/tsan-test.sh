#!/usr/bin/env bash
# Runs the concurrency suites of a ThreadSanitizer build (default build/tsan); any report fails.
# Only GLib's own internals are suppressed (scripts/tsan.supp, each entry says why).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir="${1:-build/tsan}"
[[ "$dir" = /* ]] || dir="$root/$dir"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
export CORVENA_SECRET_STORE=file
for var in YAHOO_QUERY1 YAHOO_QUERY2 YAHOO_COOKIE EODHD BRANDFETCH WORLDBANK CLOUD UPDATES; do
  name="CORVENA_URL_$var"
  export "$name=${!name:-http://127.0.0.1:1}"
done

# suite binary, gtest filter
runs=(
  "db db_tests *"
  "net net_tests *"
  "market market_tests *"
  "api api_tests LocalApiTest.*:*Seed*:RequestIsolation.*:WarmUp.*"
  "host host_tests Server*:CorvenaProgram.*:DesktopByteStore.*:StoreFixture.*:HostCommands.*:RestartApp.*"
)
pids=()
out=$(mktemp -d)
for run in "${runs[@]}"; do
  read -r folder binary filter <<<"$run"
  "$dir/tests/$folder/$binary" --gtest_filter="$filter" >"$out/$binary.log" 2>&1 &
  pids+=("$!:$binary")
done
failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  binary=${entry#*:}
  if wait "$pid"; then
    echo "tsan: $binary passed ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$out/$binary.log" | head -1))"
  else
    echo "tsan: $binary FAILED" >&2
    tail -n 80 "$out/$binary.log" >&2
    failed=1
  fi
done
rm -rf "$out"
exit "$failed"
