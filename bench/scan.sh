#!/usr/bin/env bash
# Scan benchmark: a full check_for_updates through the headless bench drivers against nginx
# serving the published manifest over HTTPS on 127.0.0.1, warm page cache, rounds interleaved in
# the same run (best of each):
#  - the driver without a release key (XXH32 only) beside `xxhsum -H0` over the same files;
#  - the driver with the tests' release key, which counts every file in place by its signed
#    SHA-256 as well (both digests from one read), beside `sha256sum` over the same files.
# Prints the throughputs and ratios; exits 1 when the check without a key is below 0.95 x xxhsum
# or the check with a key takes more than 1.1 x sha256sum's time.
#   bash bench/scan.sh [BUILD_DIR] [DATA_DIR]
#     BUILD_DIR  default: build (configured when missing)
#     DATA_DIR   default: /tmp/tavrin-bench-scan; the data set (about 1.6 GB: three 480 MiB
#                files and 4,096 files of 32 KiB) is made there once and reused
# BENCH_ROUNDS (5), BENCH_BIG_MIB (480) and BENCH_SMALL_FILES (4096) change the rounds and the
# data set's shape; a larger set shows how much of a gap is a fixed cost per command.
# Installs the packages it needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
data=$(realpath -m "${2:-/tmp/tavrin-bench-scan}")
rounds=${BENCH_ROUNDS:-5}
big_mib=${BENCH_BIG_MIB:-480}        # size of each of the three large files
small_files=${BENCH_SMALL_FILES:-4096}  # number of 32 KiB files
port=18444  # the port compiled into the bench drivers (tests/CMakeLists.txt)

# Packages and the build first; then the benchmark itself on a loopback of its own
# (scripts/lib.sh), like the tests: whatever else listens here neither holds its port nor sees
# its traffic.
bench_on_private_net "$build" "nginx-light xxhash openssl coreutils" \
  "tavrin-launcher-cli-bench tavrin-launcher-cli-bench-signed tavrin-publish" "$0" "$@"
cli="$build/tests/tavrin-launcher-cli-bench"
signed="$build/tests/tavrin-launcher-cli-bench-signed"
publish="$build/tools/publish/tavrin-publish"
pki="$build/test-pki"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench drivers are built for it" >&2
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
# The manifest is made anew each run, signed with the tests' release key (the driver without a
# key reads the signed site as any site); the served copies of the game files are not needed by
# a check and are dropped.
rm -rf "$data/site"
rm -f "$client/version-cache.txt" "$client/update-checked-files.log" "$client/release-sequence.txt"
printf '%s' TestKey0123456789abcdefABCDEF012 > "$data/key.txt"  # the tests' key, in the bench drivers
"$publish" --client "$client" --version bench-1 --out "$data/site" --key-file "$data/key.txt" \
  --sign-key "$pki/release.key" >/dev/null
rm -rf "$data/site/downloads/game-files"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-scan.XXXXXX")
cleanup() {
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$data" "$data/site"  # nginx workers read the site as another user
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
run_sha256sum() { (cd "$client" && sha256sum "${files[@]}"); }
# Each output line of the driver is stamped on arrival, so the rounds also show where the time
# goes: start to the "update-check-phase" event (process start, TLS, version file) and event to
# answer (manifest fetch and parse, the hashing pass, the log).
run_scan() {  # DRIVER
  rm -f "$client/version-cache.txt"  # no shortcut: every round hashes everything
  local start=$EPOCHREALTIME
  echo '{"id":1,"cmd":"check_for_updates"}' | "$1" --dir "$client" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$work/answer"
  echo "$start" > "$work/start"
}
phases() {
  awk -v s="$(cat "$work/start")" 'NR == 1 { e = $1 } NR == 2 { printf "%.4f %.4f\n", e - s, $1 - e }' "$work/answer"
}
check_answer() {  # VERIFIED: false or true
  local answer
  answer=$(tail -1 "$work/answer" | cut -d' ' -f2-)
  if [ "$answer" != '{"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":'"$1"'}}' ]; then
    echo "unexpected answer: $answer" >&2
    exit 1
  fi
}

# Warm the page cache and every program once.
cat "${files[@]/#/$client/}" > /dev/null
run_xxhsum > /dev/null 2>&1
run_sha256sum > /dev/null 2>&1
run_scan "$cli"
check_answer false
run_scan "$signed"
check_answer true

xx_wall=() xx_cpu=() scan_wall=() scan_cpu=() to_event=() to_answer=()
sha_wall=() signed_wall=() signed_cpu=()
for _ in $(seq "$rounds"); do
  read -r w c < <(timed run_xxhsum); xx_wall+=("$w"); xx_cpu+=("$c")
  read -r w c < <(timed run_scan "$cli"); scan_wall+=("$w"); scan_cpu+=("$c")
  check_answer false
  read -r a b < <(phases); to_event+=("$a"); to_answer+=("$b")
  read -r w c < <(timed run_sha256sum); sha_wall+=("$w")
  read -r w c < <(timed run_scan "$signed"); signed_wall+=("$w"); signed_cpu+=("$c")
  check_answer true
done
echo "xxhsum -H0 wall (s):        ${xx_wall[*]}"
echo "check_for_updates wall (s): ${scan_wall[*]}"
echo "xxhsum -H0 cpu (s):         ${xx_cpu[*]}"
echo "check_for_updates cpu (s):  ${scan_cpu[*]}"
echo "  start to event (s):       ${to_event[*]}"
echo "  event to answer (s):      ${to_answer[*]}"
echo "sha256sum wall (s):         ${sha_wall[*]}"
echo "check, release key wall (s): ${signed_wall[*]}"
echo "check, release key cpu (s):  ${signed_cpu[*]}"
awk -v b="$bytes" -v xw="$(best "${xx_wall[@]}")" -v sw="$(best "${scan_wall[@]}")" \
    -v xc="$(best "${xx_cpu[@]}")" -v sc="$(best "${scan_cpu[@]}")" -v ea="$(best "${to_answer[@]}")" \
    -v hw="$(best "${sha_wall[@]}")" -v kw="$(best "${signed_wall[@]}")" 'BEGIN {
  printf "best wall: xxhsum %.3f s = %.0f MB/s; check_for_updates %.3f s = %.0f MB/s\n", xw, b / xw / 1e6, sw, b / sw / 1e6
  printf "best cpu:  xxhsum %.3f s; check_for_updates %.3f s (ratio %.3f; a check for a loaded machine)\n", xc, sc, xc / sc
  printf "event to answer (manifest, hashing pass, log): %.3f s = %.0f MB/s (ratio %.3f)\n", ea, b / ea / 1e6, xw / ea
  printf "throughput ratio (wall, whole command incl. start, TLS, manifest and log): %.3f (target >= 0.95)\n", xw / sw
  printf "best wall: sha256sum %.3f s = %.0f MB/s; check with a release key %.3f s = %.0f MB/s\n", hw, b / hw / 1e6, kw, b / kw / 1e6
  fail = 0
  printf "%s  full scan, %.2f GB: check_for_updates %.0f MB/s, xxhsum -H0 %.0f MB/s: %.3f x xxhsum (target >= 0.95)\n", \
    (xw / sw >= 0.95 ? "PASS" : "FAIL"), b / 1e9, b / sw / 1e6, b / xw / 1e6, xw / sw
  if (xw / sw < 0.95) fail = 1
  printf "%s  full scan with a release key, %.2f GB: %.3f s, sha256sum %.3f s: %.3f x its time (target <= 1.1)\n", \
    (kw / hw <= 1.1 ? "PASS" : "FAIL"), b / 1e9, kw, hw, kw / hw
  if (kw / hw > 1.1) fail = 1
  exit fail
}'
