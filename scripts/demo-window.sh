#!/usr/bin/env bash
# Starts the installed launcher in GAME_DIR. With a display, the player drives it. Without one,
# it runs under Xvfb and a window manager, plays the player's part (UPDATE, then PLAY) with the
# mouse, and saves a screenshot of each stage into SHOT_DIR. Given a command that stops the demo
# server, it ends with a start while the server is down.
#   demo-window.sh GAME_DIR SHOT_DIR [STOP-SERVER-COMMAND]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
game=$(realpath "${1:?game dir}")
shots=$(realpath -m "${2:?screenshot dir}")
stop_server=${3:-}

if [ -z "${DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ]; then
  require_tools xdpyinfo:x11-utils
fi
if [ -z "${DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting the launcher on $DISPLAY; close its window to stop the demo."
  "$game/tavrin-launcher"
  exit 0
fi

if [ -z "${DEMO_HEADLESS:-}" ]; then
  require_tools xvfb-run:xvfb xauth:xauth xdotool:xdotool import:imagemagick openbox:openbox
  echo "No display: running the demo under Xvfb; screenshots go to $shots"
  export DEMO_HEADLESS=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

mkdir -p "$shots"
rm -f "$shots"/*.png
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$game/tavrin-launcher" &
launcher=$!
trap 'kill $launcher $wm 2>/dev/null || true' EXIT

shot() { import -window root "$shots/$1.png"; echo "  screenshot: $shots/$1.png"; }
# Waits up to $2 seconds for a file to exist.
wait_for() {
  for _ in $(seq $(($2 * 10))); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "demo: gave up waiting for $1" >&2
  return 1
}
# Where the window is, and a click at a point inside it.
window_origin() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "Tavrin-WoW Launcher" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "$X $Y"
}
click_at() {
  read -r x y < <(window_origin)
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
}

echo "1. the window appears and checks the client"
wait_for "$game/update-checked-files.log" 60
sleep 3  # the answer still has to reach the page and be painted
shot 1-checked
# The speed field in the settings dialog: select what it holds and type over it (empty: no limit).
set_limit() {
  click_at 926 624   # the gear beside "Check files"
  sleep 1.5          # the dialog fades in
  click_at 470 292   # the speed field
  xdotool key ctrl+a BackSpace
  [ -z "$1" ] || xdotool type --delay 60 "$1"
  xdotool key Escape
  sleep 1.5
}
if [ ! -e "$game/version-cache.txt" ]; then
  echo "2. A slow line: UPDATE with a limit of 0,01 MB/s shows hours left, and CANCEL stops it"
  set_limit "0,01"
  click_at 1030 640   # the big button at the right end of the bottom panel
  sleep 4             # a few progress events at the slow pace
  shot 2a-slow-download
  click_at 1030 640   # CANCEL takes the big button's place
  sleep 2
  shot 2b-cancelled
  set_limit ""
  echo "3. UPDATE: the download runs with live progress"
  click_at 1030 640
  # A fast machine fetches the demo's 300 MB in a second or two: catch the download once its
  # first 20 MB are in, rather than after a fixed pause that may already be too late.
  for _ in $(seq 300); do
    [ "$(du -sk "$game" | cut -f1)" -lt 20000 ] || break  # blocks written, not sizes announced
    sleep 0.05
  done
  sleep 0.4  # the progress still has to reach the page and be painted
  shot 3a-downloading
  wait_for "$game/version-cache.txt" 600
  sleep 1
  shot 3b-updated
  echo "4. Full repair asks before it fetches the whole client again"
  click_at 926 624
  sleep 1.5
  click_at 268 273   # the Repair tab
  sleep 0.5
  click_at 430 326   # Full repair
  sleep 1
  shot 4-full-repair-question
  xdotool key Escape   # no: back to the settings, where the question was asked
  sleep 1
  xdotool key Escape   # and the settings closed
  sleep 1.5
fi
echo "5. PLAY starts the game client"
rm -f "$game/wow-started.txt"
click_at 1030 640
wait_for "$game/wow-started.txt" 30
sleep 1
shot 5-playing
echo "The stand-in client was started: $(cat "$game/wow-started.txt")"
kill $launcher 2>/dev/null || true
if [ -n "$stop_server" ]; then
  echo "6. The server is down: the check fails, says why, offers Retry and that PLAY still works"
  wait $launcher 2>/dev/null || true
  bash -c "$stop_server"
  "$game/tavrin-launcher" &
  launcher=$!
  sleep 1
  for _ in $(seq 100); do xdotool search --onlyvisible --name "Tavrin-WoW Launcher" >/dev/null && break; sleep 0.1; done
  sleep 4  # the failed check and the question whether the game is there
  shot 6-server-down
  kill $launcher 2>/dev/null || true
fi
