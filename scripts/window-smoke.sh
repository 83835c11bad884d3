#!/usr/bin/env bash
# Runs the desktop window under Xvfb on a fresh `corvena serve`, waits for the home screen and
# checks that its snapshot is not blank. $1: the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/asan}"
data=$(mktemp -d)
out=tests/e2e/artifacts
mkdir -p "$out"
errlog=$(mktemp)
export CORVENA_DATA_DIR="$data" CORVENA_SECRET_STORE=file ASAN_OPTIONS=detect_leaks=0
exec 3< <(exec "$build/app/corvena" serve --port 0 --no-browser 2>"$errlog")
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$data" "$errlog"' EXIT
line=""
while read -r line <&3; do
  [[ "$line" == Corvena:* ]] && break
done
url="${line#Corvena: }"
[[ "$url" == http* ]] || { echo "window-smoke: the server never printed its address" >&2; cat "$errlog" >&2; exit 1; }
WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a -s "-screen 0 1400x1000x24" "$build/tests/e2e/window_smoke" "$url" "$out/window.png"
