#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 600).
# New inputs go to build-fuzz/corpus/<target>; crashes to build-fuzz/crashes/<target>. Exits 1
# when a target crashes, leaks, times out or runs out of memory, after running the others.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
seconds=${1:-600}
bash scripts/setup.sh
install_packages clang libclang-rt-14-dev
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_FUZZ=ON \
  -DLAUNCHER_BUILD_GUI=OFF -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_container fuzz_records fuzz_args
failed=()
for target in container records args; do
  corpus=build-fuzz/corpus/$target crashes=build-fuzz/crashes/$target
  mkdir -p "$corpus" "$crashes"
  echo "== fuzz_$target for ${seconds}s"
  # The fuzzer's own status decides, not tail's: pipefail carries it through the pipe.
  if ! build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -artifact_prefix="$crashes/" -print_final_stats=1 \
      "$corpus" "fuzz/corpus/$target" 2>&1 | tail -n 60; then
    failed+=("fuzz_$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found a fault in: ${failed[*]} (inputs in build-fuzz/crashes/)" >&2
  exit 1
fi
