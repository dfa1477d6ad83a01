#!/usr/bin/env bash
# Crowd benchmark: many launchers download at once from one host that serves only a few at a
# time. nginx on 127.0.0.1 holds the game files to SLOTS requests at once (limit_conn) and to a
# fixed rate per request (limit_rate); every request beyond the slots is answered 503 with a
# Retry-After header. CROWD headless drivers start together, each fetching its own copy of a small
# release (four files, 4 MiB). The access log, read per launcher, tells how many requests each one
# sent and how many busy answers it got; the wall time of the whole crowd is set beside the ideal,
# all the bytes at the host's full rate (SLOTS x the rate per request).
# Targets: every launcher finishes; no launcher sends more than 2 requests per file beyond the
# busy answers it received.
#   bash bench/crowd.sh [BUILD_DIR]     (default: build; configured when missing)
# BENCH_CROWD (50 launchers), BENCH_CROWD_SLOTS (4), BENCH_CROWD_RATE_KIB (2048 KiB/s per
# request), BENCH_CROWD_RETRY_AFTER (2 s) and BENCH_ROUNDS (3) change the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=$(realpath -m "${1:-$root/build}")
port=18444  # the port compiled into tavrin-launcher-cli-bench (tests/CMakeLists.txt)
crowd=${BENCH_CROWD:-50}
slots=${BENCH_CROWD_SLOTS:-4}
rate_kib=${BENCH_CROWD_RATE_KIB:-2048}
after=${BENCH_CROWD_RETRY_AFTER:-2}
rounds=${BENCH_ROUNDS:-3}

bench_on_private_net "$build" "nginx-light curl" "tavrin-launcher-cli-bench tavrin-publish" "$0" "$@"
cli="$build/tests/tavrin-launcher-cli-bench"
pki="$build/test-pki"

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "port $port is taken; the bench driver is built for it" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-bench-crowd.XXXXXX")
chmod 755 "$work"  # nginx workers read the site as another user
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  bash "$root/scripts/demo-server.sh" stop "$work/nginx" || true
  rm -rf "$work"
}
trap cleanup EXIT

# The release: one set of four files, and a folder per launcher holding links to them. Each
# launcher fetches its own folder, so the access log tells the launchers apart by path; the bytes,
# the sizes and the work per launcher are the same for all.
sizes=(2097152 1048576 524288 524288)
names=(Data/common.bin Data/patch.bin Data/enUS/locale.bin Wow.exe)
mkdir -p "$work/one/Data/enUS"
for i in "${!names[@]}"; do head -c "${sizes[$i]}" /dev/urandom > "$work/one/${names[$i]}"; done
per_launcher=0
for s in "${sizes[@]}"; do per_launcher=$((per_launcher + s)); done
files=${#names[@]}
for n in $(seq -f "p%03g" 1 "$crowd"); do
  mkdir -p "$work/client/$n/Data/enUS"
  for name in "${names[@]}"; do ln "$work/one/$name" "$work/client/$n/$name"; done
done
printf '%s' TestKey0123456789abcdefABCDEF012 > "$work/key.txt"  # the tests' key, in the bench driver
"$build/tools/publish/tavrin-publish" --client "$work/client" --version crowd-1 --out "$work/site" \
  --key-file "$work/key.txt" >/dev/null
rm -rf "$work/client"
for n in $(seq -f "p%03g" 1 "$crowd"); do
  {
    printf '{"id":1,"cmd":"download_updates","params":{"args":{"speedLimitMbps":null,"filesToDownload":['
    for i in "${!names[@]}"; do
      [ "$i" -eq 0 ] || printf ','
      printf '{"path":"%s/%s","source":"game-files","size":%s}' "$n" "${names[$i]}" "${sizes[$i]}"
    done
    printf ']}}}\n'
  } > "$work/request-$n.jsonl"
done

# The host: demo-server.sh's setup, with the game files held to a few requests at once and a rate
# each. Only the game files are limited: the list and the version file are small, fetched once per
# run, and the launcher waits out a busy host for game files only.
start_host() {
  local state=$work/nginx
  bash "$root/scripts/demo-server.sh" stop "$state"
  rm -rf "$state"
  mkdir -p "$state/tmp"
  local user=""
  [ "$(id -u)" -ne 0 ] || user="user $(id -un) $(id -gn);"
  cat > "$state/nginx.conf" <<CONF
$user
worker_processes 1;
daemon on;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 1024; }
http {
  log_format crowd '\$msec \$status \$body_bytes_sent \$uri';
  access_log $state/access.log crowd;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  limit_conn_zone \$server_name zone=host:1m;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $work/site;
    location / { try_files \$uri =404; }
    location /downloads/game-files/ {
      limit_conn host $slots;
      limit_conn_status 503;
      limit_conn_log_level info;
      limit_rate ${rate_kib}k;
      error_page 503 @busy;
      try_files \$uri =404;
    }
    location @busy {
      add_header Retry-After $after always;
      return 503;
    }
  }
}
CONF
  nginx -c "$state/nginx.conf" -e "$state/error.log"
  for _ in $(seq 50); do [ -s "$state/nginx.pid" ] && break; sleep 0.1; done
  [ -s "$state/nginx.pid" ] || { echo "nginx did not start; see $state/error.log" >&2; exit 1; }
}

# The host must say how long to wait: with every slot held, one more request is answered 503 with
# Retry-After. Readers of the largest file hold the slots meanwhile (for about a second each at the
# host's rate), so the probe goes out soon after them, and again when it was too late.
start_host
base="https://localhost:$port/downloads/game-files"
head_file=$work/busy-head.txt
for _ in 1 2 3 4 5; do
  for _ in $(seq "$slots"); do
    curl -sS --cacert "$pki/ca.pem" --max-time 20 -o /dev/null "$base/p001/Data/common.bin" &
    holders+=($!)
  done
  sleep 0.3
  curl -sS --cacert "$pki/ca.pem" -D "$head_file" -o /dev/null "$base/p001/Wow.exe" || true
  for pid in "${holders[@]}"; do wait "$pid" 2>/dev/null || true; done
  holders=()
  head -1 "$head_file" | grep -q ' 503' && break
done
tr -d '\r' < "$head_file" | sed '/^$/d; s/^/      busy answer: /'
if ! head -1 "$head_file" | grep -q ' 503'; then
  echo "the host did not answer 503 with its slots held" >&2
  exit 1
fi
if ! tr -d '\r' < "$head_file" | grep -qi "^Retry-After: $after\$"; then
  echo "the host's 503 carries no Retry-After: $after" >&2
  exit 1
fi

now() { date +%s.%N; }
total_bytes=$((crowd * per_launcher))
rate=$((rate_kib * 1024))
ideal=$(awk -v b="$total_bytes" -v r="$rate" -v k="$slots" 'BEGIN { printf "%.2f", b / (r * k) }')

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'; }
status=0
worst_extra=0 unfinished_rounds=0
walls=() summaries=()
for round in $(seq "$rounds"); do
  echo "round $round of $rounds: $crowd launchers, $slots slots"
  start_host
  rm -rf "$work/dirs" "$work/out"
  mkdir -p "$work/out"
  for n in $(seq -f "p%03g" 1 "$crowd"); do mkdir -p "$work/dirs/$n"; done
  t0=$(now)
  pids=()
  for n in $(seq -f "p%03g" 1 "$crowd"); do
    # A guard only: the launcher gives up waiting on a busy host after ten minutes of waits.
    ( timeout 900 "$cli" --dir "$work/dirs/$n" < "$work/request-$n.jsonl" > "$work/out/$n.jsonl" 2>&1 || true
      now > "$work/out/$n.end" ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  t1=$(sort -g "$work/out/"*.end | tail -1)
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  walls+=("$wall")
  bash "$root/scripts/demo-server.sh" stop "$work/nginx"
  cp "$work/nginx/access.log" "$work/access-$round.log"

  finished=0
  for n in $(seq -f "p%03g" 1 "$crowd"); do
    if grep -q '"ok":null' "$work/out/$n.jsonl"; then
      finished=$((finished + 1))
    else
      echo "      launcher $n did not finish: $(tail -1 "$work/out/$n.jsonl")"
    fi
  done
  [ "$finished" -eq "$crowd" ] || unfinished_rounds=$((unfinished_rounds + 1))

  # Per launcher: requests for its game files, by status; the rest of the log (the list) apart.
  echo "      per launcher (requests: by status):"
  awk -v crowd="$crowd" -v files="$files" '
    $4 ~ "^/downloads/game-files/p[0-9]+/" {
      split($4, part, "/"); who = part[4]
      req[who]++; by[who, $2]++; seen[$2] = 1
      next
    }
    { other[$2 " " $4]++ }
    END {
      n = 0
      for (who in req) {
        line = sprintf("        %s %d:", who, req[who])
        for (s in seen) if (by[who, s]) line = line sprintf(" %s x%d", s, by[who, s])
        print line | "sort"
      }
      close("sort")
      for (k in other) printf "        not a game file: %s x%d\n", k, other[k]
    }' "$work/access-$round.log"
  read -r requests busy ok_count other_count max_req max_busy max_extra launchers_seen < <(awk -v files="$files" '
    $4 ~ "^/downloads/game-files/p[0-9]+/" {
      split($4, part, "/"); who = part[4]
      req[who]++; total++
      if ($2 == 503) { busy[who]++; b++ } else if ($2 == 200) ok++; else other++
    }
    END {
      for (who in req) {
        n++
        if (req[who] > mr) mr = req[who]
        if (busy[who] > mb) mb = busy[who]
        extra = (req[who] - busy[who]) / files
        if (extra > me) me = extra
      }
      printf "%d %d %d %d %d %d %.2f %d\n", total, b, ok, other, mr, mb, me, n
    }' "$work/access-$round.log")
  mapfile -t busy_each < <(awk '$4 ~ "^/downloads/game-files/p[0-9]+/" { split($4, part, "/"); n[part[4]] += 0; if ($2 == 503) n[part[4]]++ }
    END { for (who in n) print n[who] }' "$work/access-$round.log")
  mapfile -t done_each < <(for f in "$work/out/"*.end; do awk -v a="$t0" '{ printf "%.1f\n", $1 - a }' "$f"; done)
  worst_extra=$(awk -v a="$worst_extra" -v b="$max_extra" 'BEGIN { print (b > a) ? b : a }')
  summary="round $round: $finished of $crowd finished in $wall s (ideal $ideal s, $(awk -v w="$wall" -v i="$ideal" 'BEGIN { printf "%.2f", w / i }') x); $requests game-file requests: $ok_count x 200, $busy x 503, $other_count other; per launcher at most $max_req requests, $max_busy busy answers, $max_extra requests per file beyond the busy answers; busy answers per launcher min / median / max $(spread "${busy_each[@]}"); each launcher done after min / median / max $(spread "${done_each[@]}") s"
  summaries+=("$summary")
  echo "      $summary"
done

wall_median=$(median "${walls[@]}")
echo
echo "crowd benchmark ($crowd launchers x $files files, $((per_launcher / 1048576)) MiB each; nginx on 127.0.0.1:$port serving $slots at a time at $rate_kib KiB/s each, 503 with Retry-After: $after beyond; $rounds rounds)"
for s in "${summaries[@]}"; do echo "      $s"; done
if [ "$unfinished_rounds" -eq 0 ]; then
  echo "PASS  crowd of $crowd, $slots slots: every launcher finished in each of $rounds rounds"
else
  echo "FAIL  crowd of $crowd, $slots slots: launchers left unfinished in $unfinished_rounds of $rounds rounds"
  status=1
fi
if awk -v e="$worst_extra" 'BEGIN { exit !(e <= 2) }'; then
  echo "PASS  crowd requests per file: at most $worst_extra per file beyond the busy answers, any launcher, any round (target <= 2)"
else
  echo "FAIL  crowd requests per file: $worst_extra per file beyond the busy answers for one launcher (target <= 2)"
  status=1
fi
echo "INFO  crowd wall time: median $wall_median s of ${walls[*]} s; ideal $ideal s ($((total_bytes / 1048576)) MiB at $slots x $rate_kib KiB/s): $(awk -v w="$wall_median" -v i="$ideal" 'BEGIN { printf "%.2f", w / i }') x the ideal"
exit $status
