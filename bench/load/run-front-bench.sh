#!/usr/bin/env bash
# The service facing many clients, each figure a ratio measured in this one
# run, each load on a freshly started service so that its peak memory
# (VmHWM) belongs to that load alone:
#   hits   wrk, 64 keep-alive connections, the viewer's default chart from the
#          cache, against nginx serving the same PNG as a static file; the two
#          take turns, ROUNDS times.
#   held   10,000 idle and 1,000 slowloris connections held while 100 fresh
#          requests are timed one by one (held-connections.py), then
#          SIGTERM while they are all still held.
#   misses wrk, 64 connections, every request a new chart (misses.lua).
# The miss path against rrdtool and in-process is sitegauge-bench-render's.
#
#   bench/load/run-front-bench.sh [SITEGAUGE_GRAPHD] [SECONDS_EACH] [ROUNDS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
graphd="${1:-$here/../../build/bin/sitegauge-graphd}"
seconds="${2:-5}"
rounds="${3:-3}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

command -v wrk >/dev/null || { echo "front bench: wrk is not installed" >&2; exit 1; }
[ -x "$nginx_bin" ] || { echo "front bench: nginx is not installed (nginx-light)" >&2; exit 1; }
[ -x "$graphd" ] || { echo "front bench: $graphd: no such program" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"
. "$here/service.sh"
nginx_pid=""
cleanup() {
  stop_service
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -TERM "$nginx_pid"
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

default="/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"
"$graphd" sample --db "$work/store.sqlite" --end 2024-06-30 >/dev/null

start() {
  start_service "$graphd" "$work/store.sqlite" "$work/serve.log"
  curl -fsS -o /dev/null "http://127.0.0.1:$port$default"
}
vmhwm_mib() { echo $(($(vmhwm_kib) / 1024)); }
rps() { wrk -t2 -c64 -d"${seconds}s" --timeout 10s "$@" | awk '/Requests\/sec:/ {print $2}'; }
stats3() { # values -> "min / median / max"
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f / %.0f / %.0f", v[1], m, v[NR] }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# nginx serving the chart the service draws, as a static file.
start
mkdir -p "$work/nginx/root"
curl -fsS -o "$work/nginx/root/graph.png" "http://127.0.0.1:$port$default"
static_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$static_port;
    root $work/nginx/root;
    location / { default_type image/png; try_files /graph.png =404; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$static_port$default" 2>/dev/null && break
  sleep 0.1
done

service_rps=()
nginx_rps=()
for _ in $(seq "$rounds"); do
  service_rps+=("$(rps "http://127.0.0.1:$port$default")")
  nginx_rps+=("$(rps "http://127.0.0.1:$static_port$default")")
done
hits_mib="$(vmhwm_mib)"
stop_service

start
held="$(python3 "$here/held-connections.py" "$port" "$pid" 10000 1000 100 3 stop)"
wait "$pid" 2>/dev/null || true
pid=""

start
miss_rps="$(rps -s "$here/misses.lua" "http://127.0.0.1:$port")"
miss_mib="$(vmhwm_mib)"
stop_service

echo "Front: wrk 2 threads, 64 keep-alive connections, ${seconds} s each, $rounds rounds taking turns"
echo "  hits, requests/s min / median / max: service $(stats3 "${service_rps[@]}"), nginx static $(stats3 "${nginx_rps[@]}")"
echo "  ratio of medians service / nginx: $(awk -v s="$(median "${service_rps[@]}")" -v n="$(median "${nginx_rps[@]}")" 'BEGIN { printf "%.2f", s / n }') (goal >= 0.8)"
echo "  peak memory under hits: $hits_mib MiB"
echo "  $held"
echo "  misses: $miss_rps requests/s, peak memory $miss_mib MiB"
