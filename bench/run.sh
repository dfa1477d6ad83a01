#!/usr/bin/env bash
# Every benchmark in one run, each measured beside its reference on this machine (xxhsum for the
# scan, curl for the downloads, jq and python3 for a large manifest's check, a bare WebKitGTK
# window for the launcher's window; the limits against their bounds; a crowd of launchers against
# a host that serves a few at a time), then one table of the verdicts. Exits 1 when a target is missed.
#   bash bench/run.sh [BUILD_DIR]
# Each benchmark installs the packages it needs and runs on a loopback of its own (a running demo
# is no obstacle). About 5 GB of free disk. Logs of each benchmark go to BUILD_DIR/bench-*.log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
mkdir -p "$build"
status=0
benches=(scan download crowd scale limits release window window_memory)
for bench in "${benches[@]}"; do
  echo "== $bench benchmark (log: $build/bench-$bench.log)"
  bash "$root/bench/$bench.sh" "$build" > "$build/bench-$bench.log" 2>&1 || status=1
done
echo
echo "Benchmark results (launcher beside its reference, measured in this run)"
printf '%-6s %s\n' "result" "measure: figures"
for bench in "${benches[@]}"; do
  grep -hE '^(PASS|FAIL|INFO)  ' "$build/bench-$bench.log"
done | sed -E 's/^(PASS|FAIL|INFO)  /\1   /'
exit $status
