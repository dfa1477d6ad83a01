#!/usr/bin/env bash
# Window benchmark, under Xvfb with openbox and WebKit's software rendering, in one run:
#  - start-up: exec to the window visible with its page painted, for the launcher and for a bare
#    WebKitGTK window that loads a tiny page, interleaved, BENCH_ROUNDS rounds (5 by default)
#    after one warm-up each; median against median (target: launcher <= 1.15 x bare);
#  - idle: CPU of the launcher's whole process tree (launcher, web and network processes) over
#    10 s with the window shown and nothing running (target < 2 % of one core);
#  - download: CPU of the same tree while UPDATE fetches 512 MiB from nginx on 127.0.0.1
#    (reported, no target).
# "Painted" is the moment a grid of points over the window's upper part shows the picture the
# program settles on (tavrin-bench-screen-watch); the bottom panel changes with the start-up
# check and is left out.
#   bash bench/window.sh [BUILD_DIR]     (default: build; configured when missing)
# BENCH_WINDOW_STARTUP_ONLY=1 measures the start-up alone, against a small distribution.
# Installs the packages it needs. Xvfb, the window and nginx (port 18446) share a loopback of
# their own (scripts/lib.sh), like the tests: whatever else listens here is no obstacle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
source "$root/bench/window_lib.sh"
build=$(realpath -m "${1:-$root/build}")
port=18446  # compiled into tavrin-launcher-bench-window (tests/gui/CMakeLists.txt)
rounds=${BENCH_ROUNDS:-5}

if [ -z "${TAVRIN_BENCH_XVFB:-}" ]; then
  bash "$root/scripts/setup.sh"
  install_packages xvfb xauth openbox xdotool x11-utils nginx-light
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  ninja -C "$build" tavrin-launcher-bench-window tavrin-bench-bare-window tavrin-bench-screen-watch \
    tavrin-publish >/dev/null
  export TAVRIN_BENCH_XVFB=1
  in_private_net xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash "$0" "$build"
  exit
fi

launcher_build="$build/tests/gui/tavrin-launcher-bench-window"
bare="$build/tests/gui/tavrin-bench-bare-window"
watch="$build/tests/gui/tavrin-bench-screen-watch"
publish="$build/tools/publish/tavrin-publish"
key=TestKey0123456789abcdefABCDEF012  # TAVRIN_TEST_KEY of tests/CMakeLists.txt

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench window is built for it" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-window.XXXXXX")
chmod 755 "$work"  # nginx workers read the site as another user
launcher_pid=
wm_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill -- "-$launcher_pid" 2>/dev/null || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT

start_window_manager
xdotool mousemove 0 0  # no hover effect anywhere over the window

startup_only=${BENCH_WINDOW_STARTUP_ONLY:-}
parts=8
[ -z "$startup_only" ] || parts=1
echo "preparing a $((parts * 64)) MiB distribution in $work"
mkdir -p "$work/client/Data"
for n in $(seq $parts); do head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/client/Data/part-$n.MPQ"; done
printf '%s' "$key" > "$work/key.txt"
"$publish" --client "$work/client" --version 1.0.0 --out "$work/site" --key-file "$work/key.txt" >/dev/null
bash "$root/scripts/demo-server.sh" start "$work/nginx" "$work/site" "$build/test-pki" "$port"
cat "$work/client/Data/"* > /dev/null

# The launcher directory is the executable's folder; its web data goes under the bench's own XDG
# folders (the bare window's too), so the user's own are never touched.
game="$work/game"
mkdir -p "$game"
cp "$launcher_build" "$game/tavrin-launcher"
launcher="$game/tavrin-launcher"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1

# The window is 1100 x 680, centred on the 1920 x 1080 screen: its origin is 410,200.
ox=410 oy=200
probes=""
for y in 60 180 300 420; do
  for x in 70 260 450 650 840 1030; do probes+="$((ox + x)),$((oy + y));"; done
done

# A first start with fresh web data folders takes seconds longer than any later one: one
# untimed start of each program, then the picture each settles on.
"$watch" --probes "$probes" --settle-s 8 -- "$launcher" >/dev/null
"$watch" --probes "$probes" --settle-s 4 -- "$bare" >/dev/null
target_launcher=$("$watch" --probes "$probes" --settle-s 6 -- "$launcher")
target_bare=$("$watch" --probes "$probes" --settle-s 4 -- "$bare")
for target in "$target_launcher" "$target_bare"; do
  if [ "$(tr ';' '\n' <<<"$target" | grep -c -e f6f5f4 -e ffffff)" -gt 0 ]; then
    echo "a program did not paint its page within the settling time: $target" >&2
    exit 1
  fi
done
echo "settled picture at the probes: launcher $target_launcher"
echo "                               bare     $target_bare"

# One timed start: prints "appeared_ms painted_ms light_polls".
time_launcher() { "$watch" --probes "$probes" --targets "$target_launcher" -- "$launcher"; }
time_bare() { "$watch" --probes "$probes" --targets "$target_bare" -- "$bare"; }

start_l=() start_b=() light=0
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    read -r la lp ll < <(time_launcher); sleep 0.5
    read -r ba bp _ < <(time_bare)
  else
    read -r ba bp _ < <(time_bare); sleep 0.5
    read -r la lp ll < <(time_launcher)
  fi
  sleep 0.5
  start_l+=("$lp") start_b+=("$bp") light=$((light + ll))
  echo "round $round: launcher appeared ${la} ms, painted ${lp} ms (light polls $ll); bare appeared ${ba} ms, painted ${bp} ms"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }

# CPU ticks (user + system) of a process and all its descendants, as "pid ticks" lines.
tree_ticks() {
  local pid
  for pid in $(tree_pids "$1"); do
    awk -v p="$pid" '{ sub(/.*\) /, ""); print p, $12 + $13 }' "/proc/$pid/stat" 2>/dev/null || true
  done
}

# Percent of one core used by the tree between two tree_ticks snapshots over SECONDS.
tree_percent() {  # tree_percent BEFORE_FILE AFTER_FILE SECONDS
  awk -v secs="$3" -v hz="$(getconf CLK_TCK)" 'NR == FNR { before[$1] = $2; next }
    { used += $2 - before[$1] } END { printf "%.1f", 100 * used / hz / secs }' "$1" "$2"
}

ml=$(median "${start_l[@]}") mb=$(median "${start_b[@]}")
status=0
verdict() {  # verdict LABEL CONDITION(awk) TEXT
  if awk "BEGIN { exit !($2) }"; then echo "PASS  $1: $3"; else echo "FAIL  $1: $3"; status=1; fi
}
startup_verdict() {
  verdict "start-up" "$ml <= 1.15 * $mb && $light == 0" \
    "$(awk -v l="$ml" -v b="$mb" 'BEGIN { printf "exec to painted window: launcher %d ms, bare WebKitGTK window %d ms (medians): %.2f x (target <= 1.15)", l, b, l / b }'); mostly light polls before the paint: $light"
}
if [ -n "$startup_only" ]; then
  echo "      launcher painted ${start_l[*]} ms; bare ${start_b[*]} ms; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  startup_verdict
  exit $status
fi

rm -f "$game/update-checked-files.log"
setsid "$launcher" &
launcher_pid=$!
for _ in $(seq 600); do [ -e "$game/update-checked-files.log" ] && break; sleep 0.1; done
sleep 3  # the answer reaches the page, which shows UPDATE and stops
tree_ticks "$launcher_pid" > "$work/idle0"
sleep 10
tree_ticks "$launcher_pid" > "$work/idle1"
idle=$(tree_percent "$work/idle0" "$work/idle1" 10)
echo "idle: $(wc -l < "$work/idle1") processes, ${idle} % of one core over 10 s"

xdotool mousemove $((ox + 1030)) $((oy + 640)) click 1
now() { date +%s.%N; }
t0=$(now)
tree_ticks "$launcher_pid" > "$work/dl0"
for _ in $(seq 6000); do [ -e "$game/version-cache.txt" ] && break; sleep 0.1; done
tree_ticks "$launcher_pid" > "$work/dl1"
t1=$(now)
[ -e "$game/version-cache.txt" ] || { echo "the download did not finish" >&2; exit 1; }
dl_secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
download=$(tree_percent "$work/dl0" "$work/dl1" "$dl_secs")
kill -- "-$launcher_pid" 2>/dev/null || true
launcher_pid=

echo
echo "window benchmark ($rounds interleaved rounds; Xvfb + openbox, software rendering)"
echo "      launcher painted ${start_l[*]} ms (range $(spread "${start_l[@]}")); bare ${start_b[*]} ms (range $(spread "${start_b[@]}"))"
echo "      load average during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
startup_verdict
verdict "idle CPU" "$idle < 2" "launcher + web processes ${idle} % of one core over 10 s (target < 2 %)"
verdict "download CPU" "1" "launcher + web processes ${download} % of one core while fetching 512 MiB in ${dl_secs} s ($(awk -v s="$dl_secs" 'BEGIN { printf "%.0f", 536.870912 / s }') MB/s, includes the final check)"
exit $status
