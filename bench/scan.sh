#!/usr/bin/env bash
# Scan benchmark: a full check_for_updates through the headless driver (tavrin-launcher-cli)
# against nginx serving the published manifest over HTTPS on 127.0.0.1, beside `xxhsum -H0`
# over the same files, warm page cache, rounds interleaved in the same run (best of each).
# Prints both throughputs and their ratio; exits 1 when the scan is below 0.95 x xxhsum.
#   bash bench/scan.sh [BUILD_DIR] [DATA_DIR]
#     BUILD_DIR  default: build (configured when missing)
#     DATA_DIR   default: /tmp/tavrin-bench-scan; the data set (about 1.6 GB: three 480 MiB
#                files and 4,096 files of 32 KiB) is made there once and reused
# BENCH_ROUNDS (5), BENCH_BIG_MIB (480) and BENCH_SMALL_FILES (4096) change the rounds and the
# data set's shape; a larger set shows how much of a gap is a fixed cost per command.
# Installs the packages it needs. Needs a build whose server host is local (the default build's
# localhost:8443 with its demo CA); a running demo is no obstacle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
data=$(realpath -m "${2:-/tmp/tavrin-bench-scan}")
rounds=${BENCH_ROUNDS:-5}
big_mib=${BENCH_BIG_MIB:-480}        # size of each of the three large files
small_files=${BENCH_SMALL_FILES:-4096}  # number of 32 KiB files

# Packages and the build first; then the benchmark itself on a loopback of its own
# (scripts/lib.sh), like the tests: whatever else listens here neither holds its port nor sees
# its traffic.
bench_on_private_net "$build" "nginx-light xxhash openssl" "tavrin-launcher-cli tavrin-publish" "$0" "$@"
cli="$build/native/src/tavrin-launcher-cli"
publish="$build/tools/publish/tavrin-publish"

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
host=$(setting LAUNCHER_SERVER_HOST)
port=$(setting LAUNCHER_SERVER_PORT)
ca=$(setting LAUNCHER_CA_FILE)
case "$host" in
  localhost|127.0.0.1) ;;
  *) echo "the build's server host is $host; the benchmark needs a local one" >&2; exit 1 ;;
esac
pki=$(dirname "$ca")
if [ ! -s "$ca" ]; then
  bash "$root/scripts/make-pki.sh" "$pki"
elif [ ! -s "$pki/server.pem" ] || [ ! -s "$pki/server.key" ]; then
  echo "no server certificate beside the build's CA $ca" >&2
  exit 1
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken (the demo server?); the build's driver connects there" >&2
  exit 1
fi

client="$data/client"
shape="$big_mib $small_files"
if [ "$(cat "$data/complete" 2>/dev/null)" != "$shape" ]; then
  echo "making the data set in $data"
  rm -rf "$data"
  mkdir -p "$client/Data/small"
  for i in 1 2 3; do head -c $((big_mib * 1024 * 1024)) /dev/urandom > "$client/Data/big-$i.bin"; done
  head -c $((small_files * 32768)) /dev/urandom | split -b 32768 -a 5 -d - "$client/Data/small/f"
  echo "$shape" > "$data/complete"
fi
# The manifest is made anew each run (the build's key may have changed); the served copies of
# the game files are not needed by a check and are dropped.
rm -rf "$data/site"
rm -f "$client/version-cache.txt" "$client/update-checked-files.log"  # left by the last run
# A build with a release key pinned (the demo's) checks only signed releases: signed with the
# private half beside it.
pinned=$(sed -n 's/^LAUNCHER_RELEASE_PUBLIC_KEY_FILE:FILEPATH=//p' "$build/CMakeCache.txt")
sign=()
[ -z "$pinned" ] || sign=(--sign-key "$(dirname "$pinned")/release.key")
"$publish" --client "$client" --version bench-1 --out "$data/site" "${sign[@]}" >/dev/null
rm -rf "$data/site/downloads/game-files"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-scan.XXXXXX")
cleanup() {
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/demo-server.sh" start "$work/nginx" "$data/site" "$pki" "$port"

mapfile -t files < <(cd "$client" && find Data -type f | sort)
bytes=$(cd "$client" && du -cb --apparent-size "${files[@]}" | tail -1 | cut -f1)
echo "data set: ${#files[@]} files, $bytes bytes"

best() { printf '%s\n' "$@" | sort -g | head -1; }
# Runs "$@" and prints its wall-clock seconds and its CPU seconds (user + system).
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }' <<<"$t"
}

run_xxhsum() { (cd "$client" && xxhsum -H0 "${files[@]}"); }
# Each output line of the driver is stamped on arrival, so the rounds also show where the time
# goes: start to the "update-check-phase" event (process start, TLS, version file) and event to
# answer (manifest fetch and parse, the hashing pass, the log).
run_scan() {
  rm -f "$client/version-cache.txt"  # no shortcut: every round hashes everything
  local start=$EPOCHREALTIME
  echo '{"id":1,"cmd":"check_for_updates"}' | "$cli" --dir "$client" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$work/answer"
  echo "$start" > "$work/start"
}
phases() {
  awk -v s="$(cat "$work/start")" 'NR == 1 { e = $1 } NR == 2 { printf "%.4f %.4f\n", e - s, $1 - e }' "$work/answer"
}
check_answer() {
  local answer
  answer=$(tail -1 "$work/answer" | cut -d' ' -f2-)
  if [ "$answer" != '{"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[]}}' ]; then
    echo "unexpected answer: $answer" >&2
    exit 1
  fi
}

# Warm the page cache and both programs once.
cat "${files[@]/#/$client/}" > /dev/null
run_xxhsum > /dev/null 2>&1
run_scan
check_answer

xx_wall=() xx_cpu=() scan_wall=() scan_cpu=() to_event=() to_answer=()
for _ in $(seq "$rounds"); do
  read -r w c < <(timed run_xxhsum); xx_wall+=("$w"); xx_cpu+=("$c")
  read -r w c < <(timed run_scan); scan_wall+=("$w"); scan_cpu+=("$c")
  check_answer
  read -r a b < <(phases); to_event+=("$a"); to_answer+=("$b")
done
echo "xxhsum -H0 wall (s):        ${xx_wall[*]}"
echo "check_for_updates wall (s): ${scan_wall[*]}"
echo "xxhsum -H0 cpu (s):         ${xx_cpu[*]}"
echo "check_for_updates cpu (s):  ${scan_cpu[*]}"
echo "  start to event (s):       ${to_event[*]}"
echo "  event to answer (s):      ${to_answer[*]}"
awk -v b="$bytes" -v xw="$(best "${xx_wall[@]}")" -v sw="$(best "${scan_wall[@]}")" \
    -v xc="$(best "${xx_cpu[@]}")" -v sc="$(best "${scan_cpu[@]}")" -v ea="$(best "${to_answer[@]}")" 'BEGIN {
  printf "best wall: xxhsum %.3f s = %.0f MB/s; check_for_updates %.3f s = %.0f MB/s\n", xw, b / xw / 1e6, sw, b / sw / 1e6
  printf "best cpu:  xxhsum %.3f s; check_for_updates %.3f s (ratio %.3f; a check for a loaded machine)\n", xc, sc, xc / sc
  printf "event to answer (manifest, hashing pass, log): %.3f s = %.0f MB/s (ratio %.3f)\n", ea, b / ea / 1e6, xw / ea
  printf "throughput ratio (wall, whole command incl. start, TLS, manifest and log): %.3f (target >= 0.95)\n", xw / sw
  printf "%s  full scan, %.2f GB: check_for_updates %.0f MB/s, xxhsum -H0 %.0f MB/s: %.3f x xxhsum (target >= 0.95)\n", \
    (xw / sw >= 0.95 ? "PASS" : "FAIL"), b / 1e9, b / sw / 1e6, b / xw / 1e6, xw / sw
  exit (xw / sw >= 0.95 ? 0 : 1)
}'
