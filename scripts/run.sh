#!/usr/bin/env bash
# Installs what is needed, builds Corvena and starts it (a window with a display, else `serve`
# and the browser). Extra arguments are passed to `corvena`. Only what changed is rebuilt: the
# interface's packages when the lock file is newer than the installed ones, its bundle when a
# source is newer than the bundle, the program through ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ -f ui/package.json ]]; then
  if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    (cd ui && npm ci --no-audit --no-fund --silent)
  fi
  stamp=ui/dist/index.html
  if [[ ! -f "$stamp" ]] || [[ -n $(find ui/src ui/public ui/index.html ui/package.json ui/package-lock.json \
      ui/vite.config.ts ui/tsconfig.json -newer "$stamp" -print -quit 2>/dev/null) ]]; then
    (cd ui && npm run --silent build)
  fi
fi
dir=$(bash scripts/build.sh release)
exec "$dir/app/corvena" "$@"
