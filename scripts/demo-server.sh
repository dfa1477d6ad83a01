#!/usr/bin/env bash
# Serves a published tree over HTTPS on 127.0.0.1 with nginx, as a server operator's static
# host would. The state (config, pid, logs) lives in STATE_DIR. The workers run as the user who
# starts the server, root included: the site usually sits in a home folder (mode 0700 on Debian)
# that nginx's default worker user could not read, and a copy would double the demo's disk use.
#   demo-server.sh start STATE_DIR SITE_DIR PKI_DIR PORT
#   demo-server.sh stop STATE_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cmd=${1:?usage: demo-server.sh start|stop STATE_DIR [SITE_DIR PKI_DIR PORT]}
state=$(realpath -m "${2:?state dir}")

stop() {
  if [ -s "$state/nginx.pid" ]; then
    local pid
    pid=$(cat "$state/nginx.pid")
    kill "$pid" 2>/dev/null || true
    # The master removes its pid file before it closes its listening sockets: wait for the
    # process itself, so that the port is free when this returns.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
}

case "$cmd" in
  stop) stop ;;
  start)
    site=$(realpath "${3:?site dir}")
    pki=$(realpath "${4:?pki dir}")
    port=${5:?port}
    require_tools nginx:nginx-light
    stop
    mkdir -p "$state/tmp"
    # Only a master started as root switches its workers to another user; name this one.
    user=""
    [ "$(id -u)" -ne 0 ] || user="user $(id -un) $(id -gn);"
    cat > "$state/nginx.conf" <<CONF
$user
worker_processes 1;
daemon on;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 256; }
http {
  access_log $state/access.log;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    root $site;
    location / { try_files \$uri =404; }
  }
}
CONF
    nginx -c "$state/nginx.conf" -e "$state/error.log"
    for _ in $(seq 50); do [ -s "$state/nginx.pid" ] && break; sleep 0.1; done
    [ -s "$state/nginx.pid" ] || { echo "nginx did not start on 127.0.0.1:$port; see $state/error.log" >&2; exit 1; }
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
