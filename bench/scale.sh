#!/usr/bin/env bash
# Scale benchmark: check_for_updates through the headless bench driver (tavrin-launcher-cli-bench)
# on a manifest of 100,000 entries served encrypted by nginx over HTTPS on 127.0.0.1, beside
# `jq -c .` and python3's json module reading the same plain JSON text. Rounds are interleaved in
# one run; wall time and peak memory (/usr/bin/time) are medians. Two cases at 100,000 entries:
# every file missing, and every file present and matching. Then the missing case at 10,000 and
# 400,000 entries shows how the cost grows. Exits 1 when a target is missed.
#   bash bench/scale.sh [BUILD_DIR] [DATA_DIR]
#     BUILD_DIR  default: build (configured when missing)
#     DATA_DIR   default: /tmp/tavrin-bench-scale; the manifests and the 100,000 small files of
#                the present case are made there once and reused
# BENCH_ROUNDS (5) changes the rounds. BENCH_OTHER_CLI names a second bench driver (say, one built
# from an older commit) whose checks run in the same rounds and show as rows of their own.
# Installs the packages it needs (xxd besides scripts/setup.sh's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
data=$(realpath -m "${2:-/tmp/tavrin-bench-scale}")
rounds=${BENCH_ROUNDS:-5}
port=18444
sizes=(10000 100000 400000)
base_size=100000

# Packages and the build first; then the benchmark itself on a loopback of its own
# (scripts/lib.sh), like the tests: whatever else listens here neither holds its port nor sees
# its traffic.
bench_on_private_net "$build" "nginx-light jq python3 time xxhash xxd openssl" "tavrin-launcher-cli-bench" "$0" "$@"
cli="$build/tests/tavrin-launcher-cli-bench"
pki="$build/test-pki"
# The bench driver is built with the tests' container key.
key=$(sed -n 's/^set(TAVRIN_TEST_KEY "\(.*\)")$/\1/p' "$root/tests/CMakeLists.txt")
[ ${#key} -eq 32 ] || { echo "cannot find the tests' key in tests/CMakeLists.txt" >&2; exit 1; }
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench driver is built for it" >&2
  exit 1
fi

# Entry i lives in Data\set-NNN\fNNNNNNN.dat (backslashes, as a Windows-made manifest has them).
# The present case's files hold a short line each; their digests come from xxhsum, every other
# entry gets a made-up digest.
rel() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "Data/set-%03d/f%07d.dat\n", i % 997, i }'; }
make_client() {
  echo "making $base_size files in $data/client"
  rm -rf "$data/client"
  mkdir -p "$data/client"
  rel "$base_size" | awk -F/ '{ print "'"$data"'/client/" $1 "/" $2 }' | sort -u | xargs mkdir -p
  rel "$base_size" | awk -v d="$data/client" '{ f = d "/" $0; printf "tavrin bench file %d\n", NR > f; close(f) }'
  (cd "$data/client" && rel "$base_size" | xargs xxhsum -H0 2>/dev/null) | awk '{ print $1 }' > "$data/hashes.txt"
  [ "$(wc -l < "$data/hashes.txt")" -eq "$base_size" ]
}
make_manifest() {  # N: the plain JSON text in one line, as the publisher writes it
  rel "$1" | awk -v hashes="$data/hashes.txt" -v use="$([ "$1" -eq "$base_size" ] && echo 1 || echo 0)" '
    BEGIN { printf "{\"gameFiles\":[" }
    {
      if (use) { getline h < hashes } else { h = sprintf("%08x", ((NR * 2654435761) % 4294967296)) }
      split($0, part, "/"); bs = sprintf("%c%c", 92, 92); p = part[1] bs part[2] bs part[3]; name = part[3]
      printf "%s{\"name\":\"%s\",\"path\":\"%s\",\"size\":%d,\"modified\":\"2025-03-01T14:05:09Z\",\"hash\":\"%s\",\"fileType\":\"dat\"}", \
        (NR > 1 ? "," : ""), name, p, 19 + length(NR), h
    }
    END { printf "],\"updates\":[]}" }'
}
hex() { od -An -tx1 | tr -d ' \n'; }
encrypt() {  # PLAIN OUT: the server's container, the IV in front of the AES-256-CBC text
  local iv
  iv=$(head -c 16 /dev/urandom | hex)
  { printf '%s' "$iv" | xxd -r -p; openssl enc -aes-256-cbc -K "$(printf '%s' "$key" | hex)" -iv "$iv" -in "$1"; } > "$2"
}

shape="${sizes[*]} v1"
if [ "$(cat "$data/complete" 2>/dev/null)" != "$shape" ]; then
  echo "making the data set in $data"
  rm -rf "$data"
  mkdir -p "$data"
  make_client
  for n in "${sizes[@]}"; do make_manifest "$n" > "$data/manifest-$n.json"; done
  echo "$shape" > "$data/complete"
fi
mkdir -p "$data/empty"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-scale.XXXXXX")
chmod 755 "$work"  # nginx workers read the site as another user
cleanup() {
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/site/downloads"
printf '{"version":"scale-1"}' > "$work/version.json"
encrypt "$work/version.json" "$work/site/downloads/version.vn"
for n in "${sizes[@]}"; do encrypt "$data/manifest-$n.json" "$work/listfile-$n.nv"; done
# The served manifest is a link switched between rounds (nginx opens the file anew each time).
serve() { ln -sfn "$work/listfile-$1.nv" "$work/site/downloads/listfile.nv"; }
serve "$base_size"
bash "$root/scripts/demo-server.sh" start "$work/nginx" "$work/site" "$pki" "$port"
for n in "${sizes[@]}"; do echo "manifest of $n entries: $(stat -c %s "$data/manifest-$n.json") bytes"; done

# Each runner leaves "seconds peak_kib" in $work/time.txt.
measured() { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@"; }
run_jq() { measured jq -c . "$data/manifest-$1.json" > /dev/null; }
run_python() { measured python3 -c 'import json, sys; json.load(open(sys.argv[1], "rb"))' "$data/manifest-$1.json"; }
# CASE is missing (an empty folder) or present (the files of the 100,000 entries).
run_check() {  # N DIR [DRIVER]
  local n=$1 dir=$2 driver=${3:-$cli} expect
  serve "$n"
  rm -f "$dir/version-cache.txt" "$dir/update-checked-files.log"  # no shortcut: every round scans
  echo '{"id":1,"cmd":"check_for_updates"}' > "$work/request"
  measured "$driver" --dir "$dir" < "$work/request" > "$work/answer"
  if [ "$dir" = "$data/empty" ]; then expect="\"ok\":{\"upToDate\":false,\"filesNeedingUpdate\":$n,"
  else expect='"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[]}}'; fi
  grep -qF "$expect" "$work/answer" || { echo "unexpected answer: $(tail -c 300 "$work/answer")" >&2; exit 1; }
  [ "$(wc -l < "$dir/update-checked-files.log")" -eq $((n + 2)) ] || { echo "short check log" >&2; exit 1; }
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A wall mem
record() {  # LABEL: takes the last runner's figures
  local s k
  read -r s k < "$work/time.txt"
  wall[$1]+="$s "
  mem[$1]+="$k "
}

# Warm the page cache and every program once.
cat "$data"/manifest-*.json > /dev/null
run_check "$base_size" "$data/client"
run_check "$base_size" "$data/empty"
run_jq "$base_size"

# Rounds interleaved, the order rotated so that no side always follows the same neighbour.
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  steps=(jq python missing present small large)
  [ -z "${BENCH_OTHER_CLI:-}" ] || steps+=(other-missing other-present other-small other-large)
  shift_by=$(( (round - 1) % ${#steps[@]} ))
  for s in "${steps[@]:$shift_by}" "${steps[@]:0:$shift_by}"; do
    case $s in
      jq) run_jq "$base_size"; record jq ;;
      python) run_python "$base_size"; record python ;;
      missing) run_check "$base_size" "$data/empty"; record missing ;;
      present) run_check "$base_size" "$data/client"; record present ;;
      small) run_check "${sizes[0]}" "$data/empty"; record small ;;
      large) run_check "${sizes[2]}" "$data/empty"; record large ;;
      other-missing) run_check "$base_size" "$data/empty" "$BENCH_OTHER_CLI"; record other-missing ;;
      other-present) run_check "$base_size" "$data/client" "$BENCH_OTHER_CLI"; record other-present ;;
      other-small) run_check "${sizes[0]}" "$data/empty" "$BENCH_OTHER_CLI"; record other-small ;;
      other-large) run_check "${sizes[2]}" "$data/empty" "$BENCH_OTHER_CLI"; record other-large ;;
    esac
  done
done

for label in jq python missing present small large ${BENCH_OTHER_CLI:+other-missing other-present other-small other-large}; do
  # shellcheck disable=SC2086
  printf '%-8s wall (s): %s  peak (KiB): %s\n' "$label" "${wall[$label]}" "${mem[$label]}"
done
m() { median ${1}; }
jw=$(m "${wall[jq]}") jm=$(m "${mem[jq]}")
pw=$(m "${wall[python]}") pm=$(m "${mem[python]}")
cw=$(m "${wall[missing]}") cm=$(m "${mem[missing]}")
hw=$(m "${wall[present]}") hm=$(m "${mem[present]}")
sw=$(m "${wall[small]}") sm=$(m "${mem[small]}")
lw=$(m "${wall[large]}") lm=$(m "${mem[large]}")

echo
echo "scale benchmark (medians of $rounds interleaved rounds; nginx on 127.0.0.1:$port)"
printf '%-50s %8s %10s\n' "run" "wall (s)" "peak (MiB)"
row() { awk -v l="$1" -v w="$2" -v k="$3" 'BEGIN { printf "%-50s %8.2f %10.1f\n", l, w, k / 1024 }'; }
row "jq -c . ($base_size entries, plain text)" "$jw" "$jm"
row "python3 json.load ($base_size entries)" "$pw" "$pm"
row "check, ${sizes[0]} entries, every file missing" "$sw" "$sm"
row "check, $base_size entries, every file missing" "$cw" "$cm"
row "check, ${sizes[2]} entries, every file missing" "$lw" "$lm"
row "check, $base_size entries, every file matching" "$hw" "$hm"
if [ -n "${BENCH_OTHER_CLI:-}" ]; then
  for c in "small ${sizes[0]} missing" "missing $base_size missing" "large ${sizes[2]} missing" "present $base_size matching"; do
    read -r label n what <<<"$c"
    row "other driver: $n entries, every file $what" "$(m "${wall[other-$label]}")" "$(m "${mem[other-$label]}")"
  done
fi
echo

status=0
verdict() {  # LABEL CONDITION(awk) TEXT
  if awk "BEGIN { exit !($2) }"; then echo "PASS  $1: $3"; else echo "FAIL  $1: $3"; status=1; fi
}
verdict "check time, 100k missing" "$cw <= 0.75 * $jw" \
  "$(awk -v c="$cw" -v j="$jw" 'BEGIN { printf "check %.2f s, jq -c . %.2f s: %.2f x jq (target <= 0.75)", c, j, c / j }')"
verdict "check memory, 100k missing" "$cm <= 0.75 * $jm" \
  "$(awk -v c="$cm" -v j="$jm" 'BEGIN { printf "check %.1f MiB, jq -c . %.1f MiB: %.2f x jq (target <= 0.75)", c / 1024, j / 1024, c / j }')"
verdict "check growth, 400k / 100k" "$lw <= 4.5 * $cw && $lm <= 4.5 * $cm" \
  "$(awk -v lw="$lw" -v cw="$cw" -v lm="$lm" -v cm="$cm" -v sw="$sw" -v sm="$sm" 'BEGIN { printf "time %.2f x, memory %.2f x (target <= 4.5; 10k to 100k: %.2f x, %.2f x)", lw / cw, lm / cm, cw / sw, cm / sm }')"
exit $status
