#!/usr/bin/env bash
# What hostile or large server resources cost the headless driver, measured (never asserted in
# tests): the peak memory while a 200 MiB manifest body without a Content-Length is refused, and
# the time the closing version-cache refresh of a download adds when it compares the run's files
# with a manifest of 100,000 entries (best of BENCH_ROUNDS rounds, 5 by default). Prints each
# figure; exits 1 when the memory bound (160 MiB) is missed.
#   bash bench/limits.sh [BUILD_DIR]
# Needs the packages of scripts/setup.sh (openssl, xxhash, time) and port 18444 free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
port=18444  # the port compiled into tavrin-launcher-cli-bench (tests/CMakeLists.txt)
rounds=${BENCH_ROUNDS:-5}
key=TestKey0123456789abcdefABCDEF012  # the tests' key, compiled into the bench driver

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" tavrin-launcher-cli-bench tavrin-bench-server >/dev/null
cli="$build/tests/tavrin-launcher-cli-bench"
serve="$build/tests/tavrin-bench-server"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-limits.XXXXXX")
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    exec 4>&-
    wait "$server_pid" || true
    server_pid=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server ROOT [PATH SIZE]: the server runs until its standard input (fd 4) closes.
start_server() {
  mkfifo "$work/ctl"
  "$serve" "$@" < "$work/ctl" > "$work/ready" &
  server_pid=$!
  exec 4> "$work/ctl"
  rm "$work/ctl"
  for _ in $(seq 100); do grep -q ready "$work/ready" 2>/dev/null && return; sleep 0.05; done
  echo "the bench server did not start" >&2
  exit 1
}

# seal PLAIN OUT: the resource container (16-byte IV, then AES-256-CBC with PKCS#7 padding).
seal() {
  local iv keyhex
  iv=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  keyhex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')
  { printf '%s' "$iv" | xxd -r -p; openssl enc -aes-256-cbc -K "$keyhex" -iv "$iv" -in "$1"; } > "$2"
}

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

# 1. A 200 MiB manifest streamed without a Content-Length.
mkdir -p "$work/site/downloads" "$work/tav"
printf '{"version":"1"}' > "$work/version.json"
seal "$work/version.json" "$work/site/downloads/version.vn"
start_server "$work/site" "$port" /downloads/listfile.nv $((200 * 1024 * 1024))
echo '{"id":1,"cmd":"check_for_updates"}' |
  /usr/bin/time -v -o "$work/time.txt" "$cli" --dir "$work/tav" > "$work/out.jsonl"
stop_server
cat "$work/out.jsonl"
grep -q '"error":"Failed to read response: response body larger than the limit of 64 MiB"' "$work/out.jsonl"
peak=$(peak_kib "$work/time.txt")
verdict=PASS
[ "$peak" -lt $((160 * 1024)) ] || verdict=FAIL
echo "$verdict  200 MiB manifest refused: driver peak memory $((peak / 1024)) MiB (bound 160 MiB)"

# 2. The refresh after a download against a manifest of 100,000 entries, beside the same run
#    whose refresh stops at a missing manifest.
head -c 65536 /dev/urandom > "$work/one.bin"
mkdir -p "$work/site/downloads/game-files/Data"
cp "$work/one.bin" "$work/site/downloads/game-files/Data/one.bin"
digest=$(xxhsum -H0 "$work/one.bin" 2>/dev/null | cut -d' ' -f1)
awk -v d="$digest" 'BEGIN {
  printf "{\"gameFiles\":[{\"name\":\"one\",\"path\":\"Data/one.bin\",\"size\":65536,\"modified\":\"m\",\"hash\":\"%s\",\"fileType\":\"bin\"}", d
  for (i = 0; i < 99999; i++)
    printf ",{\"name\":\"f\",\"path\":\"Data/bulk/%d.bin\",\"size\":1,\"modified\":\"2025-01-01T00:00:00Z\",\"hash\":\"02cc5d05\",\"fileType\":\"bin\"}", i
  printf "],\"updates\":[]}"
}' > "$work/manifest.json"
seal "$work/manifest.json" "$work/listfile.nv"
request='{"id":1,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"Data/one.bin","source":"game-files","size":65536}]}}}'
start_server "$work/site" "$port"
run() {  # run WITH_MANIFEST: prints seconds; checks what the cache says
  rm -rf "$work/tav" && mkdir -p "$work/tav"
  if [ "$1" = yes ]; then cp "$work/listfile.nv" "$work/site/downloads/listfile.nv"; else rm -f "$work/site/downloads/listfile.nv"; fi
  local t0 t1
  t0=$(now)
  echo "$request" | /usr/bin/time -v -o "$work/time-$1.txt" "$cli" --dir "$work/tav" > "$work/out.jsonl"
  t1=$(now)
  grep -q '"ok":null' "$work/out.jsonl" || { echo "the download failed: $(cat "$work/out.jsonl")" >&2; exit 1; }
  if [ "$1" = yes ]; then [ "$(cat "$work/tav/version-cache.txt")" = 1 ]; else [ ! -e "$work/tav/version-cache.txt" ]; fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
with=() without=()
for _ in $(seq "$rounds"); do
  with+=("$(run yes)")
  without+=("$(run no)")
done
stop_server
w=$(best "${with[@]}") wo=$(best "${without[@]}")
echo "INFO  refresh with a 100,000-entry manifest ($(stat -c %s "$work/listfile.nv") bytes sealed):" \
  "download run ${w} s, without the manifest ${wo} s, cost $(awk -v a="$w" -v b="$wo" 'BEGIN { printf "%.3f", a - b }') s;" \
  "peak memory $(( $(peak_kib "$work/time-yes.txt") / 1024 )) MiB (without: $(( $(peak_kib "$work/time-no.txt") / 1024 )) MiB)"
[ "$verdict" = PASS ]
