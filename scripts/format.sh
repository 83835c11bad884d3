#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format (`--check`: changes nothing and fails
# when a file is not formatted, naming it). Only tracked files; the fuzz dictionaries, data and
# the interface are not C++.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
((${#files[@]})) || exit 0
if [[ "${1:-}" == "--check" ]]; then
  if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/corvena-format.$$; then
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' /tmp/corvena-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
    echo "format: run 'bash scripts/format.sh' to format them" >&2
    rm -f /tmp/corvena-format.$$
    exit 1
  fi
  rm -f /tmp/corvena-format.$$
  echo "format: ${#files[@]} C++ files formatted" >&2
else
  clang-format -i "${files[@]}"
fi
