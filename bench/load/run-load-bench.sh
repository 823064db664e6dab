#!/usr/bin/env bash
# Load benchmark of sitegauge-graphd: wrk against the real service on
# 127.0.0.1, first with a different address on every request (cache misses),
# then with the viewer's default address over and over (cache hits), each
# for a bounded time on 64 keep-alive connections. Prints requests/s, p99
# latency, errors and the service's peak memory (VmHWM) before and after.
#
#   bench/load/run-load-bench.sh [SITEGAUGE_GRAPHD] [SECONDS_EACH] [CONNECTIONS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
graphd="${1:-$here/../../build/bin/sitegauge-graphd}"
seconds="${2:-10}"
connections="${3:-64}"
threads=2

command -v wrk >/dev/null || { echo "load bench: wrk is not installed" >&2; exit 1; }
[ -x "$graphd" ] || { echo "load bench: $graphd: no such program (build sitegauge-graphd first)" >&2; exit 1; }

work="$(mktemp -d)"
. "$here/service.sh"
cleanup() {
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT

"$graphd" sample --db "$work/store.sqlite" --end 2024-06-30 >/dev/null
start_service "$graphd" "$work/store.sqlite" "$work/serve.log"

vmhwm() { vmhwm_kib; }
base="http://127.0.0.1:$port"
default="/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com"
curl -fsS -o /dev/null "$base$default"
hwm_start="$(vmhwm)"

run_wrk() { # name, output, wrk arguments...
  local out="$2"
  shift 2
  wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 10s --latency "$@" >"$out"
}
run_wrk misses "$work/misses.txt" -s "$here/misses.lua" "$base"
hwm_misses="$(vmhwm)"
# The misses may have pushed the default chart out of the cache: put it back,
# so that this run measures answers from the cache only.
curl -fsS -o /dev/null "$base$default"
run_wrk hits "$work/hits.txt" "$base$default"
hwm_hits="$(vmhwm)"
stats="$(curl -fsS "$base/stats")"

figures() { # file -> "requests/s p99 errors non2xx"
  awk '
    /Requests\/sec:/ { rps = $2 }
    /^ *99%/ { p99 = $2 }
    /Socket errors:/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { non2xx = $5 }
    END { printf "%s %s %d %d\n", rps, p99, errors, non2xx }' "$1"
}
read -r miss_rps miss_p99 miss_err miss_non2xx < <(figures "$work/misses.txt")
read -r hit_rps hit_p99 hit_err hit_non2xx < <(figures "$work/hits.txt")
requests_logged="$(grep -c '^GET ' "$work/serve.log" || true)"

echo "Load: wrk, $threads threads, $connections keep-alive connections, ${seconds} s each, service on 127.0.0.1:$port"
printf "  %-34s %12s %10s %8s %8s\n" "" "requests/s" "p99" "errors" "non-2xx"
printf "  %-34s %12s %10s %8s %8s\n" "distinct addresses (cache misses)" "$miss_rps" "$miss_p99" "$miss_err" "$miss_non2xx"
printf "  %-34s %12s %10s %8s %8s\n" "one address (cache hits)" "$hit_rps" "$hit_p99" "$hit_err" "$hit_non2xx"
echo "  ratio hits/misses requests/s: $(awk -v h="$hit_rps" -v m="$miss_rps" 'BEGIN { printf "%.1f", h / m }')"
echo "  peak memory (VmHWM): $((hwm_start / 1024)) MiB at start, $((hwm_misses / 1024)) MiB after misses, $((hwm_hits / 1024)) MiB after hits"
echo "  service counters: $(echo "$stats" | grep -E '^(cache_hits|cache_misses|cache_evictions|charts_drawn) ' | tr '\n' ' ')"
echo "  requests logged by the service: $requests_logged"
status=0
if [ "$miss_err" -ne 0 ] || [ "$hit_err" -ne 0 ] || [ "$miss_non2xx" -ne 0 ] || [ "$hit_non2xx" -ne 0 ]; then
  echo "  ERRORS: the goal is 0" >&2
  status=1
fi
exit "$status"
