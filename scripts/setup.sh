#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run its demo and run its tests.
# Safe to run again: apt-get skips what is already there. Packages are installed without their
# recommendations, so anything only recommended that a script calls is listed here itself
# (xauth for xvfb-run).
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libxxhash-dev xxhash
  libbrotli-dev brotli
  rapidjson-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev
  libwebkit2gtk-4.1-dev webkit2gtk-driver
  librsvg2-bin
  fonts-inter fonttools python3-brotli
  xvfb xauth x11-utils xdotool imagemagick openbox
  iproute2 util-linux
  nginx-light
  curl time jq
  nodejs
  python3
)

# Debian's nodejs comes without npm; a Node.js that brings its own npm needs no other.
command -v npm >/dev/null 2>&1 || packages+=(npm)

need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done

if [ ${#need[@]} -gt 0 ]; then
  command -v apt-get >/dev/null || { echo "setup.sh installs with apt-get (Debian 12); missing: ${need[*]}" >&2; exit 1; }
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "installing ${need[*]} needs root: run this as root (sudo is not installed)" >&2; exit 1; }
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The page's test tools from npm (axe-core, which the real-window accessibility test injects into
# the live page), pinned by web/package-lock.json. Fetched here, once; builds and tests never
# download anything.
web=$(cd "$(dirname "$0")/../web" && pwd)
if [ ! -f "$web/node_modules/axe-core/axe.min.js" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
