#!/usr/bin/env bash
# The operator's recipe of the README ("Your first release"), run as written with settings of its
# own: a server name, a port, keys, a CA and a small client. Then what a player does with the
# result: the archive unpacked into an empty game folder, a check and a download against the
# published site served with nginx under that name, and the folder compared with the client.
# Last, a release configured with each demo setting in turn must fail naming it. CI runs it.
#   bash scripts/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib.sh

# The second half, in a network and mount namespace of its own: the server's name resolves to
# this loopback through a hosts file seen only in here.
if [ "${1:-}" = "--as-player" ]; then
  work=$2 name=$3 port=$4
  mount --bind "$work/hosts" /etc/hosts
  ip link set lo up
  bash scripts/demo-server.sh start "$work/server" "$work/site" "$work/pki" "$port"
  trap 'bash "$root/scripts/demo-server.sh" stop "$work/server"' EXIT
  cli=$work/game/tavrin-launcher-cli
  check=$(echo '{"id":1,"cmd":"check_for_updates"}' | "$cli" | tail -n 1)
  files=$(node -e 'const a=JSON.parse(process.argv[1]); if(!a.ok) {console.error(process.argv[1]); process.exit(1)} console.log(JSON.stringify(a.ok.filesToDownload))' "$check")
  { echo '{"id":1,"cmd":"check_for_updates"}'
    echo "{\"id\":2,\"cmd\":\"download_updates\",\"params\":{\"args\":{\"filesToDownload\":$files}}}"
    echo '{"id":3,"cmd":"check_for_updates"}'; } | "$cli" >"$work/player.jsonl"
  grep -qxF '{"id":2,"ok":null}' "$work/player.jsonl" || { echo "check-release: the download failed:" >&2; tail -n 3 "$work/player.jsonl" >&2; exit 1; }
  grep -q '^{"id":3,"ok":{"upToDate":true' "$work/player.jsonl" || { echo "check-release: not up to date after the download" >&2; exit 1; }
  exit 0
fi

install_packages openssl nginx-light iproute2 util-linux
[ "$(id -u)" -eq 0 ] || { echo "check-release: run as root (it mounts a hosts file in a namespace of its own)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-release.XXXXXX")
on_exit "rm -rf '$work'"
name=play.tavrin.test
port=9443
bash scripts/make-pki.sh "$work/pki" "$name"
mkdir -p "$work/client/Data/enUS" "$work/client/WTF"
printf 'MZ release check\n' >"$work/client/Wow.exe"
head -c 3000000 /dev/urandom >"$work/client/Data/common.MPQ"
printf 'set realmlist old\r\n' >"$work/client/Data/enUS/realmlist.wtf"

# The README's block, its settings lines replaced by this check's.
recipe=$(awk '/<!-- release-recipe:start -->/{on=1; next} /<!-- release-recipe:end -->/{on=0} on' README.md | sed '1d;$d')
[ -n "$recipe" ] || { echo "check-release: no release recipe in README.md" >&2; exit 1; }
declare -A settings=(
  [SERVER]=$name [PORT]=$port [CA]=$work/pki/ca.pem [KEYS]=$work/keys [CLIENT]=$work/client
  [SITE]=$work/site [LABEL]=1.0.0 [WEBSITE]=https://$name/ [DISCORD]=https://discord.com/
)
for var in "${!settings[@]}"; do
  grep -q "^$var=" <<<"$recipe" || { echo "check-release: the recipe sets no $var" >&2; exit 1; }
  recipe=$(awk -v var="$var" -v value="${settings[$var]}" 'index($0, var "=") == 1 {print var "=\"" value "\""; next} {print}' <<<"$recipe")
done
echo "check-release: running the README's recipe for $name:$port"
bash -euo pipefail -c "$recipe"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
archive=build-release/tavrin-launcher-$version-linux-x86_64.tar.gz
[ -s "$archive" ] || { echo "check-release: the recipe made no $archive" >&2; exit 1; }
mkdir -p "$work/game"
tar -xzf "$archive" -C "$work/game"
[ -x "$work/game/tavrin-launcher" ] || { echo "check-release: no tavrin-launcher in the archive" >&2; exit 1; }
about=$("$work/game/tavrin-launcher" --version)
grep -qxF "server: https://$name:$port" <<<"$about" || { echo "check-release: the launcher names another server: $about" >&2; exit 1; }
if grep -q "release key: none" <<<"$about"; then
  echo "check-release: the release launcher verifies no release" >&2
  exit 1
fi
# The launcher and the site name the same keys.
if [ -s "$work/site/downloads/key-fingerprints.txt" ]; then
  for kind in resource release; do
    fingerprint=$(sed -n "s/^$kind-key //p" "$work/site/downloads/key-fingerprints.txt")
    grep -q "^$kind key: $fingerprint" <<<"$about" || { echo "check-release: the site's $kind key is not the launcher's" >&2; exit 1; }
  done
fi
# The archive carries the window; the driver built with the same settings stands in for it.
install -m 755 build-release/native/src/tavrin-launcher-cli "$work/game/tavrin-launcher-cli"
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$name" >"$work/hosts"
unshare -mn -- bash "$0" --as-player "$work" "$name" "$port"
for f in Wow.exe Data/common.MPQ; do
  cmp -s "$work/client/$f" "$work/game/$f" || { echo "check-release: $f was not installed as published" >&2; exit 1; }
done
echo "check-release: the README's release installed into a fresh folder from https://$name:$port"

# A release configured with any one demo setting fails, naming it.
good=(-DLAUNCHER_RELEASE=ON -DLAUNCHER_BUILD_GUI=OFF -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_SERVER_HOST=$name
  -DLAUNCHER_SERVER_PORT=$port -DLAUNCHER_RESOURCE_KEY="$(cat "$work/keys/resource.key")"
  -DLAUNCHER_CA_FILE="$work/pki/ca.pem" -DLAUNCHER_RELEASE_PUBLIC_KEY_FILE="$work/keys/release.pub"
  -DLAUNCHER_WEBSITE_URL=https://$name/)
cmake -S . -B "$work/configure" -G Ninja "${good[@]}" >/dev/null
cp "$work/keys/release.pub" "$work/configure/release.pub"
declare -A demo=(
  [LAUNCHER_SERVER_HOST]=localhost [LAUNCHER_SERVER_PORT]=8443
  [LAUNCHER_RESOURCE_KEY]=DemoKey0Tavrin0Launcher0Local000 [LAUNCHER_CA_FILE]=$work/configure/demo/ca/ca.pem
  [LAUNCHER_RELEASE_PUBLIC_KEY_FILE]=$work/configure/release.pub [LAUNCHER_WEBSITE_URL]=https://localhost:8443/
)
failures=0
for var in "${!demo[@]}"; do
  out=$(cmake -S . -B "$work/configure" "${good[@]}" "-D$var=${demo[$var]}" 2>&1) && {
    echo "check-release: a release with the demo's $var configured" >&2
    failures=$((failures + 1))
    continue
  }
  grep -q "^ *$var" <<<"$out" || { echo "check-release: the refusal does not name $var: $out" >&2; failures=$((failures + 1)); }
done
out=$(cmake -S . -B "$work/configure" "${good[@]}" -DLAUNCHER_RELEASE_PUBLIC_KEY_FILE= 2>&1) &&
  { echo "check-release: a release without a release key configured" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "check-release: a release with any demo setting is refused, naming it"
