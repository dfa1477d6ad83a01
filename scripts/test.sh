#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test (native, page, window).
# The tests run on a loopback of their own (see scripts/lib.sh): their servers use fixed ports,
# which another program on this machine may hold. They need root: one test runs the launcher as
# another user, another mounts a small tmpfs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
as_root scripts/test.sh "$@"
hand_back build
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
cd build
# The cross-platform comparison (label windows) belongs to scripts/test-windows.sh.
in_private_net ctest --output-on-failure -j"$(nproc)" -LE '^windows$'
