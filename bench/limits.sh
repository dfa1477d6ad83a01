#!/usr/bin/env bash
# What hostile or large server resources cost the headless driver, measured (never asserted in
# tests): the peak memory while a 200 MiB manifest body without a Content-Length is refused.
# Prints the figure; exits 1 when the memory bound (160 MiB) is missed.
#   bash bench/limits.sh [BUILD_DIR]
# Installs the packages it needs (xxd besides scripts/setup.sh's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
port=18444  # the port compiled into tavrin-launcher-cli-bench (tests/CMakeLists.txt)
rounds=${BENCH_ROUNDS:-5}
key=TestKey0123456789abcdefABCDEF012  # the tests' key, compiled into the bench driver

# Packages and the build first; then the benchmark itself on a loopback of its own
# (scripts/lib.sh), like the tests: whatever else listens here neither holds its port nor sees
# its traffic.
bench_on_private_net "$build" "openssl xxd time" "tavrin-launcher-cli-bench tavrin-bench-server" "$0" "$@"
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

[ "$verdict" = PASS ]
