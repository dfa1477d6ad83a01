#!/usr/bin/env bash
# Runs the real-window test (the command given) on an X display: a private Xvfb with openbox
# when xvfb-run exists, otherwise the current $DISPLAY with whatever window manager it has.
# Exits 77 (skipped) when neither can be had; under CI=true it fails instead, because a CI whose
# window test skipped has not tested the window.
set -euo pipefail

if command -v xvfb-run >/dev/null 2>&1; then
  command -v xauth >/dev/null 2>&1 || { echo "xvfb-run needs xauth: install the package xauth" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@" --start-wm
fi
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
if [ "${CI:-}" = true ]; then
  echo "no X server available (install xvfb and xauth): the window test cannot run, and CI=true forbids skipping it" >&2
  exit 1
fi
echo "no X server available: window test skipped" >&2
exit 77
