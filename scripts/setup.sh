#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, run its demo and run its tests.
# Safe to run again: only what is missing is installed. Packages are installed without their
# recommendations, so anything only recommended that a script calls is listed here itself
# (xauth for xvfb-run).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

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
  iproute2 util-linux libfaketime
  nginx-light
  curl time jq
  nodejs
  python3
)

# Debian's nodejs comes without npm; a Node.js that brings its own npm needs no other.
command -v npm >/dev/null 2>&1 || packages+=(npm)

install_packages "${packages[@]}"

# The page's test tools from npm (axe-core, which the real-window accessibility test injects into
# the live page), pinned by web/package-lock.json. Fetched here, once; builds and tests never
# download anything.
web=$(cd "$(dirname "$0")/../web" && pwd)
if [ ! -f "$web/node_modules/axe-core/axe.min.js" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
