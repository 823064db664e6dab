# Sourced by the load benches: starts and stops sitegauge-graphd on 127.0.0.1
# with a free port, and reads its peak memory.
#
#   start_service GRAPHD STORE LOG   sets pid and port; exits when it does not start
#   stop_service                     SIGTERM, then waits; clears pid
#   vmhwm_kib                        the running service's VmHWM in KiB

pid=""
port=""

start_service() {
  "$1" serve --db "$2" --listen 127.0.0.1:0 2>"$3" &
  pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's|.*on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$3" | head -1)"
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "bench: the service did not start:" >&2
  cat "$3" >&2
  exit 1
}

stop_service() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}

vmhwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$pid/status"; }
