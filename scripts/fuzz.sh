#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers and runs each one: first its seed corpus
# (fuzz/corpus/<name>, replayed), then fresh inputs for a bounded time (FUZZ_SECONDS each,
# default 6). New inputs go to a temporary folder, never into the checkout; a crash stops the
# run with the crashing input saved under build/fuzz/crashes/ (add it to the corpus with its fix).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh fuzz)
seconds="${FUZZ_SECONDS:-6}"
mkdir -p "$dir/crashes"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in qif yahoo_csv price_csv own_format custom_csv; do
  scratch=$(mktemp -d)
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict="fuzz/$name.dict" -artifact_prefix="$dir/crashes/$name-" -print_final_stats=0 \
    "$scratch" "fuzz/corpus/$name" 2>"$scratch.log" || { tail -40 "$scratch.log" >&2; rm -rf "$scratch"; exit 1; }
  echo "fuzz_$name: $(grep -c '' "$scratch.log") lines of log, no crash" >&2
  rm -rf "$scratch" "$scratch.log"
done
