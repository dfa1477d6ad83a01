#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build for x86_64-w64-mingw32 (posix threads)
# from Debian's own source packages of the bookworm main suite, into a cache folder outside the
# checkout, and prints that folder. A later run with the same versions finds the cache and
# builds nothing. Debian ships no mingw builds of these, so this is the project's set-up step
# for Windows; the build and the tests themselves fetch nothing.
#
#   bash scripts/windows-deps.sh            # prints the prefix (the cache folder), builds if needed
#
# The prefix holds lib/ and include/ for: Brotli (decoder), curl (Schannel, HTTP only, static),
# GoogleTest (from /usr/src/googletest), and the header-only xxHash and RapidJSON copied from
# their Debian packages (so the cross compiler never searches the host's /usr/include).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Named versions of the bookworm main suite (the security suite's sources are not served as
# source packages to this apt). Changing one builds a new cache entry beside the old one.
BROTLI_VERSION=${TAVRIN_BROTLI_VERSION:-1.0.9-2}
CURL_VERSION=${TAVRIN_CURL_VERSION:-7.88.1-10+deb12u15}
TRIPLE=x86_64-w64-mingw32

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev devscripts
  cmake ninja-build googletest libxxhash-dev rapidjson-dev zip unzip ca-certificates)

install_packages "${packages[@]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

gxx_version=$($TRIPLE-g++-posix -dumpfullversion)
key="brotli-${BROTLI_VERSION}_curl-${CURL_VERSION}_gtest-$(dpkg-query -W -f='${Version}' googletest)_gcc-${gxx_version}"
key=${key//+/_}
if [ "$(id -u)" -eq 0 ]; then
  base=${TAVRIN_MINGW_CACHE:-/var/cache/tavrin-mingw}
else
  base=${TAVRIN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin-mingw}
fi
prefix="$base/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "windows-deps: $*" >&2; }
log "building into $prefix"

# Source lines for the bookworm main suite only.
src_list=/etc/apt/sources.list.d/tavrin-bookworm-src.sources
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
  log "adding deb-src lines for bookworm main ($src_list)"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    $SUDO tee "$src_list" >/dev/null
  $SUDO apt-get update -q >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-mingw.XXXXXX")
on_exit 'rm -rf "$work"'
stage="$work/prefix"
mkdir -p "$stage/lib" "$stage/include"
jobs=$(nproc)

toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_PREFIX_PATH="$stage")

fetch() { # fetch NAME VERSION: unpacks Debian's source package into $work/NAME
  (cd "$work" && apt-get source -q --only-source "$1=$2" >&2)
  local dir
  dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1)
  [ -n "$dir" ] || { log "no source tree for $1 $2"; exit 1; }
  mv "$dir" "$work/$1"
}

# ---- Brotli: the decoder and its common tables, static
fetch brotli "$BROTLI_VERSION"
cmake -S "$work/brotli" -B "$work/brotli-build" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON >&2
cmake --build "$work/brotli-build" -j"$jobs" --target brotlicommon-static brotlidec-static >&2
cp "$work/brotli-build/libbrotlicommon-static.a" "$stage/lib/libbrotlicommon.a"
cp "$work/brotli-build/libbrotlidec-static.a" "$stage/lib/libbrotlidec.a"
cp -r "$work/brotli/c/include/brotli" "$stage/include/"

# ---- curl: HTTP(S) only, Windows TLS (Schannel), no CA path of the build machine baked in
fetch curl "$CURL_VERSION"
cmake -S "$work/curl" -B "$work/curl-build" "${cmake_cross[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_BROTLI=ON -DBROTLIDEC_LIBRARY="$stage/lib/libbrotlidec.a" \
  -DBROTLICOMMON_LIBRARY="$stage/lib/libbrotlicommon.a" -DBROTLI_INCLUDE_DIR="$stage/include" \
  -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
  -DENABLE_UNICODE=ON -DENABLE_MANUAL=OFF >&2
cmake --build "$work/curl-build" -j"$jobs" >&2
cmake --install "$work/curl-build" >&2

# ---- GoogleTest from Debian's googletest package
cmake -S /usr/src/googletest -B "$work/gtest-build" "${cmake_cross[@]}" \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF >&2
cmake --build "$work/gtest-build" -j"$jobs" >&2
cmake --install "$work/gtest-build" >&2

# ---- Header-only libraries, copied from their Debian packages
cp /usr/include/xxhash.h "$stage/include/"
cp -r /usr/include/rapidjson "$stage/include/"

{
  echo "brotli $BROTLI_VERSION (Debian source package, bookworm main)"
  echo "curl $CURL_VERSION (Debian source package, bookworm main)"
  echo "googletest $(dpkg-query -W -f='${Version}' googletest) (/usr/src/googletest)"
  echo "xxhash $(dpkg-query -W -f='${Version}' libxxhash-dev), rapidjson $(dpkg-query -W -f='${Version}' rapidjson-dev) (headers)"
  echo "$TRIPLE-g++-posix $gxx_version"
} >"$stage/VERSIONS"
touch "$stage/.complete"

$SUDO mkdir -p "$base"
[ -z "$SUDO" ] || $SUDO chown "$(id -u):$(id -g)" "$base"
rm -rf "$prefix"
mv "$stage" "$prefix" 2>/dev/null || { cp -a "$stage" "$prefix.tmp" && mv "$prefix.tmp" "$prefix"; }
log "done"
echo "$prefix"
