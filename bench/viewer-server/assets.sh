#!/bin/bash
# Asset serving with keep-alive: wrk against the viewer and against nginx
# serving the same bytes from disk, alternating, in one run.
#   TAV_DOTS_VIEWER  the binary (default build/viewer/tav-dots-viewer)
#   RUNS, DURATION, CONNECTIONS, THREADS  wrk settings (5, 5s, 32, 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
viewer=${TAV_DOTS_VIEWER:-$repo/build/viewer/tav-dots-viewer}
runs=${RUNS:-5}
duration=${DURATION:-5s}
connections=${CONNECTIONS:-32}
threads=${THREADS:-1}

work=$(mktemp -d /tmp/tavdots-bench-XXXXXX)
viewer_pid=
nginx_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill -INT "$viewer_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
viewer_port=$(free_port)
nginx_port=$(free_port)

mkdir -p "$work/run" "$work/dots" "$work/www" "$work/nginx"
XDG_RUNTIME_DIR="$work/run" TAV_DOTS_LOG=warn "$viewer" -a 127.0.0.1 -p "$viewer_port" -d "$work/dots" >/dev/null &
viewer_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$viewer_port/" && break; sleep 0.05; done

# The large asset: the script bundle when it is embedded, else the largest
# file of the web client's folder.
if curl -sf -o /dev/null "http://127.0.0.1:$viewer_port/dist/bundle.js"; then
  large=dist/bundle.js
else
  large=$(cd "$repo/viewer/static" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2-)
fi
# nginx serves exactly the bytes that the viewer serves.
for asset in index.html "$large"; do
  mkdir -p "$work/www/$(dirname "$asset")"
  curl -sf -o "$work/www/$asset" "http://127.0.0.1:$viewer_port/$asset"
done

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  types { text/html html; text/javascript js; }
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/index.html" && break; sleep 0.05; done

echo "index.html: $(stat -c %s "$work/www/index.html") bytes; $large: $(stat -c %s "$work/www/$large") bytes"
echo "wrk -t$threads -c$connections -d$duration, $runs alternating runs"

rps() { wrk -t"$threads" -c"$connections" -d"$duration" "$1" | awk '/^Requests\/sec/ { print $2 }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for asset in index.html "$large"; do
  : > "$work/viewer.rps"; : > "$work/nginx.rps"
  for run in $(seq "$runs"); do
    v=$(rps "http://127.0.0.1:$viewer_port/$asset")
    n=$(rps "http://127.0.0.1:$nginx_port/$asset")
    echo "$v" >> "$work/viewer.rps"; echo "$n" >> "$work/nginx.rps"
    echo "  $asset run $run: viewer $v req/s, nginx $n req/s"
  done
  v=$(median < "$work/viewer.rps"); n=$(median < "$work/nginx.rps")
  echo "$asset median: viewer $v req/s, nginx $n req/s, viewer/nginx $(awk -v a="$v" -v b="$n" 'BEGIN { printf "%.2f", a / b }')"
done
