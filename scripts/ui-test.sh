#!/usr/bin/env bash
# The interface's tests: npm ci, typecheck, unit tests (vitest), production build, then the
# browser tests against a real `corvena serve` and the desktop window smoke check under Xvfb.
# $1: the build folder with app/corvena and the test helpers (default build/asan).
# Exit status 0 only when all pass; the last line is the summary the CI reads.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${1:-build/asan}"
[[ "$build" = /* ]] || build="$root/$build"
export CORVENA_BUILD_DIR="$build"

summary=()
fail() {
  echo "ui-test: FAILED at $1" >&2
  echo "ui-test summary: ${summary[*]:-} FAILED($1)"
  exit 1
}

cd ui
npm ci --no-audit --no-fund --loglevel=error >/dev/null || fail "npm ci"
npx tsc --noEmit -p tsconfig.json || fail "typecheck"
summary+=("typecheck:ok")
# Plain text: colour codes (on whenever CI is set) would split the summary lines read below.
export NO_COLOR=1
npx vitest run --reporter=dot 2>&1 | sed 's/\x1b\[[0-9;]*m//g' | tee /tmp/corvena-vitest.$$ | tail -n 8
grep -q "Tests .* passed" /tmp/corvena-vitest.$$ && ! grep -q "failed" /tmp/corvena-vitest.$$ || fail "vitest"
summary+=("vitest:$(grep -o 'Tests  *[0-9]* passed' /tmp/corvena-vitest.$$ | grep -o '[0-9]*' || echo '?')")
rm -f /tmp/corvena-vitest.$$
npx vite build --logLevel error || fail "build"
summary+=("build:ok")
cd "$root"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# Whether this build's `corvena serve` starts and prints its address (it reads the answer with a
# time limit; nothing here waits on a clock otherwise).
serve_works() {
  local d line=""
  d=$(mktemp -d)
  exec 4< <(CORVENA_DATA_DIR="$d" CORVENA_SECRET_STORE=file exec timeout 60 "$build/app/corvena" serve --port 0 --no-browser 2>/dev/null)
  local pid=$!
  read -r -t 60 line <&4 || true
  kill "$pid" 2>/dev/null || true
  exec 4<&-
  rm -rf "$d" 2>/dev/null || true  # the stopped server may still be closing its files
  [[ "$line" == Corvena:* ]]
}

if serve_works; then
  node --test --test-concurrency=1 --test-reporter=tap tests/e2e/*.test.mjs 2>&1 \
    | sed 's/\x1b\[[0-9;]*m//g' | tee /tmp/corvena-e2e.$$ | tail -n 12 || true  # judged below
  if ! { grep -q "^# fail 0" /tmp/corvena-e2e.$$ && grep -q "^# cancelled 0" /tmp/corvena-e2e.$$; }; then
    grep -A 14 "not ok" /tmp/corvena-e2e.$$ | head -n 120 || true  # what failed, and where
    fail "browser tests"
  fi
  summary+=("e2e:$(grep -o '^# pass [0-9]*' /tmp/corvena-e2e.$$ | grep -o '[0-9]*' || echo '?')")
  skipped=$(grep -o '^# skipped [0-9]*' /tmp/corvena-e2e.$$ | grep -o '[0-9]*' || echo 0)
  if [[ "$skipped" != 0 ]]; then
    echo "ui-test: NOTE $skipped browser test(s) skipped: routes they need are not served by this build"
    grep -o "# SKIP not served yet: .*" /tmp/corvena-e2e.$$ | sort -u
    summary+=("e2e-skipped:$skipped")
  fi
  rm -f /tmp/corvena-e2e.$$
  if [[ -x "$build/tests/e2e/window_smoke" ]]; then
    bash scripts/window-smoke.sh "$build" || fail "window smoke"
    summary+=("window:ok")
  else
    echo "ui-test: NOTE the desktop window is not part of this build (no CORVENA_DESKTOP or no host event hub): window smoke not run"
    summary+=("window:not-built")
  fi
else
  fail "corvena serve did not start from $build"
fi

echo "ui-test summary: ${summary[*]} — all run checks passed"
