#!/usr/bin/env bash
# Builds the bench flavour and runs every benchmark five times, reporting the aggregates
# (median among them). Extra arguments go to the benchmark binary, e.g. --benchmark_filter=heavy.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh bench)
exec "$dir/bench/corvena_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
