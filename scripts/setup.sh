#!/usr/bin/env bash
# Installs every Debian 12 package the build, the app and the tests need. Idempotent and quiet
# when everything is present. Run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libicu-dev libpcre2-dev
  nlohmann-json3-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libpolkit-gobject-1-dev
  gnome-keyring dbus dbus-x11 xvfb xauth xdg-utils
  clang-14 libclang-rt-14-dev clang-format
  nodejs npm chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node 20 may come from elsewhere than Debian's package; accept any node >= 18 on PATH.
if command -v node >/dev/null 2>&1 && node -e 'process.exit(parseInt(process.versions.node) >= 18 ? 0 : 1)'; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
