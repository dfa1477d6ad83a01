#!/usr/bin/env bash
# Builds the native tests under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer (the GUI is left out: its window test runs in the normal build) and runs them
# on a loopback of their own, as root, like scripts/test.sh.
#   bash scripts/sanitize.sh [asan|tsan|all]
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
source scripts/lib.sh
as_root scripts/sanitize.sh "$@"
hand_back build build-asan build-tsan
bash scripts/setup.sh
run() {
  local dir=$1 flag=$2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$flag"=ON -DLAUNCHER_BUILD_GUI=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  (cd "$dir" && in_private_net ctest --output-on-failure -j"$(nproc)" -E '^web_tests$' -LE '^windows$')
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test runs the driver as nobody, who may not be able to read the checkout: the suppressions
# every instrumented process reads go to a file of their own outside it.
supp=$(mktemp /tmp/tavrin-tsan-XXXXXX.supp)
on_exit "rm -f $supp"
cp tests/tsan.supp "$supp"
chmod 644 "$supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp"
case "$which" in
  asan) run build-asan LAUNCHER_SANITIZE ;;
  tsan) run build-tsan LAUNCHER_TSAN ;;
  all) run build-asan LAUNCHER_SANITIZE; run build-tsan LAUNCHER_TSAN ;;
  *) echo "usage: sanitize.sh [asan|tsan|all]" >&2; exit 2 ;;
esac
