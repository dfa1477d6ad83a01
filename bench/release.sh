#!/usr/bin/env bash
# Release-signature benchmark: the work a release key adds to the start-up check. The headless
# driver built with the tests' release key and the same driver without one both run the start-up
# check of an installed, current game (version file, then the version shortcut; the signed one also
# verifies the signature and the release's age and remembers its sequence) against nginx serving
# one signed site over HTTPS on 127.0.0.1. The CPU time (user + system) of each whole process is
# measured, best of BENCH_ROUNDS interleaved rounds (10); the difference is the signature check's
# work at start-up, whose target is under 50 ms.
#   bash bench/release.sh [BUILD_DIR]     (default: build; configured when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
port=18444  # the port compiled into the bench drivers (tests/CMakeLists.txt)
rounds=${BENCH_ROUNDS:-10}

bench_on_private_net "$build" "nginx-light openssl" \
  "tavrin-launcher-cli-bench tavrin-launcher-cli-bench-signed tavrin-publish" "$0" "$@"
plain="$build/tests/tavrin-launcher-cli-bench"
signed="$build/tests/tavrin-launcher-cli-bench-signed"
pki="$build/test-pki"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench drivers are built for it" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-release.XXXXXX")
chmod 755 "$work"  # nginx workers read the site as another user
cleanup() {
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/client"
head -c $((1024 * 1024)) /dev/urandom > "$work/client/Wow.exe"
printf '%s' TestKey0123456789abcdefABCDEF012 > "$work/key.txt"  # the tests' key, in the bench drivers
"$build/tools/publish/tavrin-publish" --client "$work/client" --version bench-1 --out "$work/site" \
  --key-file "$work/key.txt" --sign-key "$pki/release.key" >/dev/null
bash "$root/scripts/demo-server.sh" start "$work/nginx" "$work/site" "$pki" "$port"

printf '{"id":1,"cmd":"check_for_updates"}\n' > "$work/check.jsonl"
up_to_date='{"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[]}}'
for d in plain signed; do
  mkdir -p "$work/$d"
  printf 'bench-1' > "$work/$d/version-cache.txt"
  answer=$("${!d}" --dir "$work/$d" < "$work/check.jsonl" | tail -n 1)
  [ "$answer" = "$up_to_date" ] || { echo "the $d driver answered $answer" >&2; exit 1; }
done

# CPU seconds (user + system) of one start-up check.
cpu() {
  local TIMEFORMAT='%U %S' t
  t=$( { time "$1" --dir "$2" < "$work/check.jsonl" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.4f\n", $1 + $2 }' <<<"$t"
}
best() { printf '%s\n' "$@" | sort -g | head -1; }
plain_cpu=() signed_cpu=()
for _ in $(seq "$rounds"); do
  plain_cpu+=("$(cpu "$plain" "$work/plain")")
  signed_cpu+=("$(cpu "$signed" "$work/signed")")
done
p=$(best "${plain_cpu[@]}")
s=$(best "${signed_cpu[@]}")
extra_ms=$(awk -v p="$p" -v s="$s" 'BEGIN { d = (s - p) * 1000; if (d < 0) d = 0; printf "%.1f", d }')
figures="$extra_ms ms of CPU beside the same check without a key (signed $(awk -v s="$s" 'BEGIN { printf "%.1f", s * 1000 }') ms, unsigned $(awk -v p="$p" 'BEGIN { printf "%.1f", p * 1000 }') ms, best of $rounds; target < 50 ms)"
if awk -v e="$extra_ms" 'BEGIN { exit !(e < 50) }'; then
  echo "PASS  signature check at start-up: $figures"
else
  echo "FAIL  signature check at start-up: $figures"
  exit 1
fi
