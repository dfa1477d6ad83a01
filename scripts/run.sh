#!/usr/bin/env bash
# The launcher's demo, end to end on this machine: builds everything, generates a demo game
# client, publishes it with tavrin-publish, serves it with nginx over HTTPS on 127.0.0.1:8443
# (with a CA made for the demo), installs the launcher into a demo game folder and starts it.
# A second run reuses what the first one built. The demo server stops when the launcher exits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

demo=$root/build/demo
mkdir -p "$demo"
node tools/demo/make-client.mjs "$demo/source"
if [ ! -s "$demo/site/downloads/listfile.nv" ]; then
  build/tools/publish/tavrin-publish --client "$demo/source/client" --updates "$demo/source/updates" \
    --articles "$demo/source/articles.json" --version 1.0.0 --out "$demo/site"
fi
bash scripts/make-pki.sh "$demo/ca"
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
  bash scripts/demo-window.sh "$game" "$demo/screenshots"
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
