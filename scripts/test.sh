#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UBSan and runs every test: the C++ suites (ctest),
# the fuzz targets of the file readers, the interface's unit tests and the browser tests. Exit status 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# No test reaches a real outside service: unless a test starts its own fake, every service URL is
# a closed loopback port.
for var in YAHOO_QUERY1 YAHOO_QUERY2 YAHOO_COOKIE EODHD BRANDFETCH WORLDBANK CLOUD UPDATES; do
  name="CORVENA_URL_$var"
  export "$name=${!name:-http://127.0.0.1:1}"
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
dir=$(bash scripts/build.sh asan)

# The libsecret suites talk to a real Secret Service: run ctest inside a private D-Bus session
# with an unlocked gnome-keyring (scripts/with-keyring.sh).
bash scripts/with-keyring.sh ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"

# The file readers' fuzz targets: their seed corpora replayed, then a short bounded run each.
bash scripts/fuzz.sh

if [[ -f ui/package.json ]]; then
  bash scripts/ui-test.sh "$dir"
fi
