#!/usr/bin/env bash
# The launcher's demo, end to end on this machine: makes the demo's release key, builds
# everything with its public half pinned, generates a demo game client, publishes it signed with
# tavrin-publish, serves it with nginx over HTTPS on 127.0.0.1:8443 (with a CA made for the
# demo), installs the launcher into a demo game folder and starts it.
# The server and the launcher share a loopback of their own (scripts/lib.sh), so a program that
# already holds 8443 on this machine is no obstacle. A second run reuses what the first one
# built. The demo server stops when the launcher exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/lib.sh
demo=$root/build/demo

# The second half, on the private loopback: the server, then the window (or the driver).
if [ "${1:-}" = "--serve-and-play" ]; then
  bash scripts/demo-server.sh start "$demo/server" "$demo/site" "$demo/ca" 8443
  trap 'bash "$root/scripts/demo-server.sh" stop "$demo/server"' EXIT
  echo "Demo server: https://localhost:8443/downloads/ (CA: $demo/ca/ca.pem)"

  # A fresh game folder each time, so the demo always shows the check, UPDATE and PLAY.
  game=$demo/game
  rm -rf "$game"
  mkdir -p "$game"
  # The demo's stand-in wine starts the stand-in client; a real install uses the real wine.
  export PATH="$root/tools/demo/bin:$PATH"

  if [ -x build/native/src/tavrin-launcher ]; then
    install -m 755 build/native/src/tavrin-launcher "$game/tavrin-launcher"
    bash scripts/demo-window.sh "$game" "$demo/screenshots" \
      "bash '$root/scripts/demo-server.sh' stop '$demo/server'"
  else
    install -m 755 build/native/src/tavrin-launcher-cli "$game/tavrin-launcher-cli"
    cli="$game/tavrin-launcher-cli"
    echo "== check_for_updates"
    check=$(echo '{"id":1,"cmd":"check_for_updates"}' | "$cli" | tail -n 1)
    echo "${check:0:300}"
    files=$(node -e 'const a=JSON.parse(process.argv[1]); console.log(JSON.stringify(a.ok?a.ok.filesToDownload:[]))' "$check")
    echo "== download_updates"
    echo "{\"id\":2,\"cmd\":\"download_updates\",\"params\":{\"args\":{\"filesToDownload\":$files}}}" | "$cli" | tail -n 2
    echo "== check_for_updates again"
    echo '{"id":3,"cmd":"check_for_updates"}' | "$cli" | tail -n 1 | cut -c1-300
    echo "== fetch_articles"
    echo '{"id":4,"cmd":"fetch_articles"}' | "$cli"
    echo "== launch_game"
    echo '{"id":5,"cmd":"launch_game","params":{"args":{}}}' | "$cli"
  fi
  exit 0
fi

bash scripts/setup.sh
# The demo's release key, made once by the publisher before the launcher is built: the launcher
# carries its public half and installs only what its private half signed. (A real operator keeps
# release.key offline; this one is a throwaway key of the demo, README: "Signed releases".)
key=$demo/release-key
if [ ! -s "$key/release.pub" ]; then
  # Configured without a key first: the build may still name one that was removed with build/demo.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_RELEASE_PUBLIC_KEY_FILE= >/dev/null
  cmake --build build -j"$(nproc)" --target tavrin-publish
  build/tools/publish/tavrin-publish keygen --out "$key"
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_RELEASE_PUBLIC_KEY_FILE="$key/release.pub" >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p "$demo"
node tools/demo/make-client.mjs "$demo/source"
# The realm files stay out of the distribution: PLAY rewrites them, so a published copy would be
# offered for download again by every later check. (A site published with them is made again.)
# The site is signed with the demo's key and published again when that key changed or its
# signature is older than 20 days (it expires after 30).
signed_with=$demo/site-signed-with.pub
if [ ! -s "$demo/site/downloads/listfile.nv" ] ||
  [ -e "$demo/site/downloads/game-files/Data/enUS/realmlist.wtf" ] ||
  ! cmp -s "$key/release.pub" "$signed_with" || [ -n "$(find "$signed_with" -mtime +20)" ]; then
  rm -rf "$demo/site" "$signed_with"
  build/tools/publish/tavrin-publish --client "$demo/source/client" --updates "$demo/source/updates" \
    --articles "$demo/source/articles.json" --version 1.0.0 --out "$demo/site" --leave-out-realm-files \
    --sign-key "$key/release.key" --expires-days 30
  cp "$key/release.pub" "$signed_with"
fi
bash scripts/make-pki.sh "$demo/ca"

# A display reached over TCP (ssh -X gives localhost:10) is out of reach from a private loopback:
# then the demo shares the machine's, and needs 127.0.0.1:8443 free.
case "${DISPLAY:-}" in
  ?*:*)
    case "$DISPLAY" in
      unix:* | /*) ;;
      *)
        echo "note: the display $DISPLAY is reached over TCP: the demo runs on the machine's" \
          "loopback and needs 127.0.0.1:8443 free" >&2
        exec bash "$0" --serve-and-play
        ;;
    esac
    ;;
esac
in_private_net bash "$0" --serve-and-play
