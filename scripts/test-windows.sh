#!/usr/bin/env bash
# The Windows build and its tests, from this Debian machine: builds the libraries for mingw once
# (scripts/windows-deps.sh, cached outside the checkout), cross-builds the core, the headless
# driver and their tests into build-windows/, runs those tests under wine, then the
# cross-platform comparison (the Linux driver and the Windows driver over one published
# distribution), and packs build-windows/tavrin-launcher-cli-<version>-windows-x86_64.zip.
# Everything runs on a loopback of its own (see scripts/lib.sh), as root like scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
as_root scripts/test-windows.sh "$@"
hand_back build build-windows
bash scripts/setup.sh
prefix=$(bash scripts/windows-deps.sh)
jobs=$(nproc)
root=$PWD

# The Linux side: the tests' CA and server, the publisher, the Linux driver and the comparison.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_WINDOWS_BUILD="$root/build-windows" >/dev/null
cmake --build build -j"$jobs" --target crossplatform_tests tavrin-launcher-cli-test tavrin-publish

# The Windows side. The release driver trusts the system's store unless LAUNCHER_CA_FILE says
# otherwise; the demo's CA path is a Linux one and means nothing there.
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTAVRIN_MINGW_PREFIX="$prefix" \
  -DTAVRIN_TEST_PKI_DIR="$root/build/test-pki" -DLAUNCHER_CA_FILE= >/dev/null
cmake --build build-windows -j"$jobs"

# The release needs nothing but Windows' own DLLs.
dlls=$(x86_64-w64-mingw32-objdump -p build-windows/native/src/tavrin-launcher-cli.exe | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | advapi32.dll | bcrypt.dll | crypt32.dll | secur32.dll | shell32.dll | ws2_32.dll | user32.dll | \
      msvcrt.dll | normaliz.dll | ntdll.dll | iphlpapi.dll | api-ms-win-*) ;;
    *) echo "tavrin-launcher-cli.exe needs $dll, which is not a Windows system DLL" >&2; exit 1 ;;
  esac
done

# A wine prefix of this build's own: its wineserver starts inside the private network below,
# where the tests' servers listen.
# wine's own errors (a library it cannot load, a server it cannot reach) stay on: they land in the
# standard error a failing test shows. Its fixmes and traces stay off.
export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
# wine spells Windows file names in the Unix locale's character set: without a UTF-8 locale (a bare
# root, cron, env -i) a name with a non-ASCII letter cannot reach the disk ("File not found").
export LC_ALL=C.UTF-8
# wine refuses a prefix of another user (one handed back after an earlier run through sudo).
if [ -d "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then rm -rf "$WINEPREFIX"; fi
# The persistent server below changes into the prefix, so it must exist before wineboot fills it.
mkdir -p "$WINEPREFIX"
in_private_net bash -c '
  set -e
  # The first start makes the prefix and starts background services that would hold the first
  # program'"'"'s standard output open: let that happen on a program whose output goes nowhere.
  # A persistent server first: later programs then start in a fraction of a second.
  wineserver -p
  trap "wineserver -k 2>/dev/null || true" EXIT
  wineboot -i >/dev/null 2>&1 </dev/null || true
  # No second tries: a suite that fails or stands still (each has a limit of its own,
  # tests/windows/CMakeLists.txt) fails the run.
  (cd build-windows && ctest --output-on-failure -j"$1")
  (cd build && ctest --output-on-failure -L "^windows$")
' bash "$jobs"

(cd build-windows && cpack >/dev/null && ls -1 ./*.zip)
