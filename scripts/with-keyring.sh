#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so tests reach a
# real Secret Service. Falls back to running the command as it is when no dbus-run-session exists.
set -euo pipefail
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
export CORVENA_KEYRING_HOME="$(mktemp -d)"
exec dbus-run-session -- bash -c '
  export HOME="$CORVENA_KEYRING_HOME" XDG_DATA_HOME="$CORVENA_KEYRING_HOME/.local/share"
  mkdir -p "$XDG_DATA_HOME"
  # A throwaway keyring in a temporary home: an empty password creates no login keyring (and so
  # no default collection), so it gets a fixed one.
  eval "$(printf "corvena-test" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export CORVENA_SECRET_SERVICE_AVAILABLE=1
  "$@"' bash "$@"
