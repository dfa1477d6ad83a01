#!/usr/bin/env bash
# What a dense screen costs in memory: the proportional set size (Pss) of the launcher's whole
# process tree (launcher, web and network processes) with its page shown, at GDK_SCALE=1 and
# GDK_SCALE=2 on a 1920 x 1080 Xvfb with openbox, BENCH_ROUNDS rounds each (3 by default),
# interleaved; medians. At scale 2 the page shows bg_wallpaper@2x.png (2840 x 1598, about
# 18 MB decoded against 4.5 MB for the 1x picture) and the window's surfaces hold four times the
# pixels; at scale 1 the 2x picture is neither fetched nor decoded. No server runs: the
# start-up check fails at once and the screen shows its error dialog in both cases alike: the
# window runs on a loopback of its own (scripts/lib.sh), where nothing answers on its port.
# Installs the packages it needs.
#   bash bench/window_memory.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
source "$root/bench/window_lib.sh"
build=$(realpath -m "${1:-$root/build}")
rounds=${BENCH_ROUNDS:-3}

if [ -z "${TAVRIN_BENCH_XVFB:-}" ]; then
  bash "$root/scripts/setup.sh"
  install_packages xvfb xauth openbox xdotool x11-utils
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  ninja -C "$build" tavrin-launcher-bench-window >/dev/null
  export TAVRIN_BENCH_XVFB=1
  in_private_net xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$0" "$build"
  exit
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-memory.XXXXXX")
launcher_pid=
wm_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill -- "-$launcher_pid" 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_window_manager

mkdir -p "$work/game"
cp "$build/tests/gui/tavrin-launcher-bench-window" "$work/game/tavrin-launcher"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1

# Pss in KiB of a process and all its descendants.
tree_pss() {
  local pid total=0
  for pid in $(tree_pids "$1"); do
    total=$((total + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

measure() {  # measure SCALE: prints the tree's Pss in KiB once the page has settled
  GDK_SCALE=$1 setsid "$work/game/tavrin-launcher" >/dev/null 2>&1 &
  launcher_pid=$!
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name '^Tavrin-WoW Launcher' >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 8
  tree_pss "$launcher_pid"
  kill -- "-$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=
  sleep 1
}

measure 1 >/dev/null  # the first start fills the web data folders
one=() two=()
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then a=$(measure 1); b=$(measure 2); else b=$(measure 2); a=$(measure 1); fi
  one+=("$a") two+=("$b")
  echo "round $round: scale 1 ${a} KiB, scale 2 ${b} KiB"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m1=$(median "${one[@]}") m2=$(median "${two[@]}")
awk -v a="$m1" -v b="$m2" 'BEGIN { printf "INFO  window memory at scale 2: Pss of the process tree (medians) scale 1 %.1f MiB, scale 2 %.1f MiB, difference %.1f MiB\n", a / 1024, b / 1024, (b - a) / 1024 }'
