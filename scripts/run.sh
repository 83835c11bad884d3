#!/usr/bin/env bash
# Installs what is needed, builds Corvena and starts it (a window with a display, else `serve`
# and the browser). Extra arguments are passed to `corvena`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ -f ui/package.json ]]; then
  (cd ui && { [[ -d node_modules ]] || npm ci --no-audit --no-fund --silent; } && npm run --silent build)
fi
dir=$(bash scripts/build.sh release)
exec "$dir/app/corvena" "$@"
