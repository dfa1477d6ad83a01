#!/usr/bin/env bash
# What a player receives, checked from a finished build (and whether its configuration warned that
# it verifies no release): `cmake --install` into a temporary game
# folder must leave the executable, its icons and a desktop entry made for that folder (and not
# the entry's template), and
# `cpack` must make the archive with the executable, the icons and the entry's template.
#   bash scripts/check-install.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=$(realpath "${1:-build}")
install_packages desktop-file-utils
require_tools desktop-file-validate:desktop-file-utils

failures=0
problem() { echo "check-install: $*" >&2; failures=$((failures + 1)); }
icons=(icons/16.png icons/24.png icons/32.png icons/48.png icons/64.png icons/128.png icons/256.png icons/icon.svg)

game=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install.XXXXXX")
on_exit "rm -rf '$game'"
cmake --install "$build" --prefix "$game" >/dev/null
[ -f "$game/tavrin-launcher" ] && [ -x "$game/tavrin-launcher" ] || problem "no executable tavrin-launcher in the game folder"
for icon in "${icons[@]}"; do [ -s "$game/$icon" ] || problem "no $icon in the game folder"; done
entry=$game/com.tavrin.launcher.desktop
if [ -s "$entry" ]; then
  # Debian 12's validator (desktop-file-utils 0.26) predates version 1.5 of the format, which the
  # entry declares: that one complaint is expected, any other is a fault.
  errors=$(desktop-file-validate "$entry" 2>&1 | grep 'error:' |
    grep -v 'value "1.5" for key "Version" in group "Desktop Entry" is not a known version' || true)
  [ -z "$errors" ] || problem "the desktop entry is not valid: $errors"
  # The entry names this folder, not the template's placeholder or the build's.
  grep -qxF "Exec=\"$game/tavrin-launcher\"" "$entry" || problem "the desktop entry does not start $game/tavrin-launcher"
  grep -qxF "Icon=$game/icons/256.png" "$entry" || problem "the desktop entry's icon is not $game/icons/256.png"
  ! grep -q @ "$entry" || problem "the desktop entry still holds a placeholder"
else
  problem "no desktop entry in the game folder"
fi
[ ! -e "$game/com.tavrin.launcher.desktop.in" ] || problem "the desktop entry's template was left in the game folder"

# A build that pins no release key says so when it is configured; one that pins a key does not.
pinned=$(sed -n 's/^LAUNCHER_RELEASE_PUBLIC_KEY_FILE:FILEPATH=//p' "$build/CMakeCache.txt")
# CMake wraps its messages: read as one line.
configured=$( (cmake "$build" 2>&1 >/dev/null || true) | tr '\n' ' ' | tr -s ' ')
if [ -z "$pinned" ]; then
  grep -q "this launcher will not verify releases" <<<"$configured" ||
    problem "configuring without LAUNCHER_RELEASE_PUBLIC_KEY_FILE printed no warning"
else
  ! grep -q "will not verify releases" <<<"$configured" || problem "a build that pins $pinned warns that it verifies nothing"
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
archive=$build/tavrin-launcher-$version-linux-x86_64.tar.gz
rm -f "$archive"
(cd "$build" && cpack >/dev/null)
if [ -s "$archive" ]; then
  contents=$(tar -tzf "$archive" | sed 's#^\./##')
  for f in tavrin-launcher com.tavrin.launcher.desktop.in "${icons[@]}"; do
    grep -qxF "$f" <<<"$contents" || problem "$f is not in $archive"
  done
else
  problem "cpack made no $archive"
fi

[ "$failures" -eq 0 ] || exit 1
echo "installed into a game folder and packed: $archive"
