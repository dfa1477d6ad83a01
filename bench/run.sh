#!/usr/bin/env bash
# Every benchmark in one run, each measured beside its reference on this machine (xxhsum for the
# scan, curl for the downloads, jq and python3 for the large manifest's check), then one table
# of the verdicts. Exits 1 when a target is missed.
#   bash bench/run.sh [BUILD_DIR]
# Needs the packages of scripts/setup.sh, about 5 GB of free disk, and port 8443 free (stop the
# demo first). Logs of each benchmark go to BUILD_DIR/bench-*.log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
mkdir -p "$build"
status=0
for bench in scan download scale; do
  echo "== $bench benchmark (log: $build/bench-$bench.log)"
  bash "$root/bench/$bench.sh" "$build" > "$build/bench-$bench.log" 2>&1 || status=1
done
echo
echo "Benchmark results (launcher beside its reference, measured in this run)"
printf '%-6s %s\n' "result" "measure: figures"
grep -hE '^(PASS|FAIL)  ' "$build/bench-scan.log" "$build/bench-download.log" "$build/bench-scale.log" |
  sed -E 's/^(PASS|FAIL)  /\1   /'
exit $status
