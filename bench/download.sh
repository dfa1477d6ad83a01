#!/usr/bin/env bash
# Download benchmark: the headless driver's download_updates against nginx serving over HTTPS on
# 127.0.0.1, beside curl fetching the same files to disk in the same run (warm page cache on the
# server side; medians of BENCH_ROUNDS interleaved rounds each, 5 by default, at least 3).
# Prints five figures against their targets and exits 1 when one is missed, and the disk's own
# floor for the small files (creating, writing and syncing each one with no network at all). The
# launcher hashes every file with XXH32 as it streams, checks it against the list and renames it
# into place (then syncs the folder), where curl only writes and syncs: both costs are in the
# launcher's figures. The 1 GiB file is fetched a second time by the driver built with a release
# key, which also computes the file's SHA-256 as it streams and holds it to the signed list.
#   bash bench/download.sh [BUILD_DIR]     (default: build; configured when missing)
# Installs the packages it needs (scripts/setup.sh's and a few tools). About 3 GiB of free disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
port=18444  # the port compiled into the bench drivers (tests/CMakeLists.txt)
rounds=${BENCH_ROUNDS:-5}
[ "$rounds" -ge 3 ] || { echo "BENCH_ROUNDS must be at least 3: the verdicts are medians" >&2; exit 2; }

# Packages and the build first; then the benchmark itself on a loopback of its own
# (scripts/lib.sh), like the tests: whatever else listens here neither holds its port nor sees
# its traffic.
bench_on_private_net "$build" "nginx-light curl time python3" \
  "tavrin-launcher-cli-bench tavrin-launcher-cli-bench-signed tavrin-publish" "$0" "$@"
cli="$build/tests/tavrin-launcher-cli-bench"
signed="$build/tests/tavrin-launcher-cli-bench-signed"
pki="$build/test-pki"
ca="$pki/ca.pem"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench drivers are built for it" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-download.XXXXXX")
chmod 755 "$work"  # nginx workers read the site as another user
cleanup() {
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing files in $work"
# The files are made in a client folder and published, signed with the tests' release key, the
# way an operator publishes a release: the driver without a key reads the signed site as any
# site, the driver with the key holds every file to its signed SHA-256 as well.
client="$work/client"
mkdir -p "$client/small"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$client/big.bin"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$client/limited.bin"
head -c $((2000 * 32768)) /dev/urandom | split -b 32768 -a 4 -d - "$client/small/f"
printf '%s' TestKey0123456789abcdefABCDEF012 > "$work/key.txt"  # the tests' key, in the bench drivers
"$build/tools/publish/tavrin-publish" --client "$client" --version bench-1 --out "$work/site" \
  --key-file "$work/key.txt" --sign-key "$pki/release.key" >/dev/null
rm -rf "$client"  # the site holds the published copy
files="$work/site/downloads/game-files"
bash "$root/scripts/demo-server.sh" start "$work/nginx" "$work/site" "$pki" "$port"
base="https://localhost:$port/downloads/game-files"
# Warm the server's page cache.
cat "$files/big.bin" "$files/small/"* "$files/limited.bin" > /dev/null

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One download_updates request for the driver: entries "path size" on stdin.
request() {
  local limit=$1 first=1
  printf '{"id":1,"cmd":"download_updates","params":{"args":{"speedLimitMbps":%s,"filesToDownload":[' "$limit"
  while read -r path size; do
    [ $first -eq 1 ] || printf ','
    first=0
    printf '{"path":"%s","source":"game-files","size":%s}' "$path" "$size"
  done
  printf ']}}}\n'
}

echo "big.bin 1073741824" | request null > "$work/big.jsonl"
echo "limited.bin 20971520" | request 2 > "$work/limited.jsonl"
for f in "$files/small/"*; do echo "small/$(basename "$f") 32768"; done | request null > "$work/small.jsonl"
for f in "$files/small/"*; do
  n=$(basename "$f")
  printf 'url = "%s/small/%s"\noutput = "%s/curl/small/%s"\n' "$base" "$n" "$work" "$n"
done > "$work/small.curl"

# Runs a driver (the one without a key unless given) on a request file into a fresh folder;
# prints "seconds peak_kib", leaves the output lines in $work/out.jsonl.
run_driver() {
  local driver=${2:-$cli}
  rm -rf "$work/tav"
  mkdir -p "$work/tav"
  local t0 t1
  t0=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$driver" --dir "$work/tav" < "$1" > "$work/out.jsonl"
  t1=$(now)
  grep -q '"ok":null' "$work/out.jsonl" || { echo "the driver failed: $(tail -1 "$work/out.jsonl")" >&2; exit 1; }
  echo "$(seconds "$t0" "$t1") $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")"
}

check_same() {
  cmp -s "$1" "$2" || { echo "downloaded file differs: $2" >&2; exit 1; }
}

# Removing a run's output makes the file system trim and commit in the background (the disk is
# mounted with discard here), which slows whatever syncs next: every timed run starts on a
# quiet disk.
settle() {
  rm -rf "$work/curl" "$work/tav"
  sync
  sleep 1
}
curl_big() {
  settle
  local t0 t1
  t0=$(now)
  curl -sS --fail --cacert "$ca" --create-dirs -o "$work/curl/big.bin" "$base/big.bin"
  sync "$work/curl/big.bin"
  t1=$(now)
  big_curl+=("$(seconds "$t0" "$t1")")
}
driver_big() {
  settle
  local secs kib
  read -r secs kib < <(run_driver "$work/big.jsonl")
  check_same "$files/big.bin" "$work/tav/big.bin"
  big_tav+=("$secs")
  rss+=("$kib")
}
driver_big_signed() {
  settle
  local secs kib
  read -r secs kib < <(run_driver "$work/big.jsonl" "$signed")
  check_same "$files/big.bin" "$work/tav/big.bin"
  big_signed+=("$secs")
  rss+=("$kib")
}
curl_small() {
  settle
  local t0 t1
  t0=$(now)
  curl -sS --fail --cacert "$ca" --create-dirs -K "$work/small.curl"
  sync "$work/curl/small/"*
  t1=$(now)
  small_curl+=("$(seconds "$t0" "$t1")")
}
driver_small() {
  settle
  local secs kib
  read -r secs kib < <(run_driver "$work/small.jsonl")
  diff -rq "$files/small" "$work/tav/small" >/dev/null || { echo "small files differ" >&2; exit 1; }
  small_tav+=("$secs")
}

# The small files' disk floor: each one created, written and synced before the next, with no
# network, as a downloader that must sync a file before it asks for the next one does.
floor_small() {
  settle
  local t0 t1
  t0=$(now)
  python3 - "$files/small" "$work/floor" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
os.makedirs(dst)
for name in sorted(os.listdir(src)):
    with open(os.path.join(src, name), "rb") as f:
        data = f.read()
    fd = os.open(os.path.join(dst, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
PY
  t1=$(now)
  rm -rf "$work/floor"
  small_floor+=("$(seconds "$t0" "$t1")")
}

# Alternating which side goes first evens out whatever else the machine is doing.
big_curl=() big_tav=() big_signed=() rss=() small_curl=() small_tav=() small_floor=()
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  if [ $((round % 2)) -eq 1 ]; then
    curl_big; driver_big; driver_big_signed; curl_small; driver_small; floor_small
  else
    driver_big_signed; driver_big; curl_big; floor_small; driver_small; curl_small
  fi
done
settle

read -r limited_secs _ < <(run_driver "$work/limited.jsonl")
check_same "$files/limited.bin" "$work/tav/limited.bin"
limited_speed=$(grep -o '"speedBytesPerSec":[0-9.eE+-]*' "$work/out.jsonl" | tail -1 | cut -d: -f2)

bc=$(median "${big_curl[@]}") bt=$(median "${big_tav[@]}") bs=$(median "${big_signed[@]}")
sc=$(median "${small_curl[@]}") st=$(median "${small_tav[@]}") sf=$(median "${small_floor[@]}")
peak=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)

status=0
verdict() {  # verdict LABEL CONDITION(awk) TEXT
  if awk "BEGIN { exit !($2) }"; then echo "PASS  $1: $3"; else echo "FAIL  $1: $3"; status=1; fi
}
echo
echo "download benchmark (medians of $rounds interleaved rounds; nginx on 127.0.0.1:$port)"
echo "      each run: 1 GiB launcher ${big_tav[*]} s, with a release key ${big_signed[*]} s, curl+sync ${big_curl[*]} s"
echo "      each run: 2000 files launcher ${small_tav[*]} s, curl+sync ${small_curl[*]} s, disk floor ${small_floor[*]} s"
verdict "1 GiB download" "$bt <= 1.05 * $bc" \
  "$(awk -v t="$bt" -v c="$bc" 'BEGIN { printf "launcher %.0f MB/s (%.2f s), curl+sync %.0f MB/s (%.2f s): %.3f x curl'"'"'s time (target <= 1.05)", 1073.741824 / t, t, 1073.741824 / c, c, t / c }')"
verdict "1 GiB download, release key" "$bs <= 1.05 * $bc" \
  "$(awk -v t="$bs" -v c="$bc" 'BEGIN { printf "launcher with XXH32 and SHA-256 %.0f MB/s (%.2f s), curl+sync %.0f MB/s (%.2f s): %.3f x curl'"'"'s time (target <= 1.05)", 1073.741824 / t, t, 1073.741824 / c, c, t / c }')"
verdict "2000 x 32 KiB" "$st <= 1.3 * $sc" \
  "$(awk -v t="$st" -v c="$sc" 'BEGIN { printf "launcher %.2f s, curl (one connection) + sync per file %.2f s: %.3f x curl (target <= 1.3)", t, c, t / c }')"
echo "INFO  2000 x 32 KiB disk floor: $(awk -v f="$sf" -v t="$st" 'BEGIN { printf "create + write + sync of each file in turn, no network, %.2f s; the launcher spends %.2f s beyond it", f, t - f }')"
verdict "peak RSS, 1 GiB" "$peak < 65536" "$(awk -v k="$peak" 'BEGIN { printf "%.1f MiB (target < 64 MiB)", k / 1024 }')"
verdict "2 MB/s limit, 20 MiB" "$limited_speed >= 0.97 * 2097152 && $limited_speed <= 1.03 * 2097152" \
  "$(awk -v s="$limited_speed" -v t="$limited_secs" 'BEGIN { printf "run average %.0f B/s = %.4f x 2097152 (target within 3%%); wall %.2f s", s, s / 2097152, t }')"
exit $status
