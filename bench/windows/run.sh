#!/usr/bin/env bash
# Start-up of the Windows build under Wine on Xvfb: from starting
# sitegauge.exe to its window being shown, against a bare Qt window built
# with the same Qt (sitegauge-bench-barewindow.exe), alternating, RUNS each.
#
#   bench/windows/run.sh [WINDOWS_BUILD_DIR] [RUNS]   # default: build-windows, 10
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(realpath "${1:-$ROOT/build-windows}")"
RUNS="${2:-10}"
source "$ROOT/scripts/xsession.sh"
export WINEPREFIX="${WINEPREFIX:-$BUILD/wine}"
WINE_RUN="$ROOT/scripts/windows/wine-run.sh"
"$WINE_RUN" --init

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Prints the milliseconds from starting program $1 until a window titled $2
# is visible; ends the program.
time_start() {
  local start pid took
  start=$(now_ms)
  "$WINE_RUN" "$1" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1; do
    sleep 0.01
    [ $(( $(now_ms) - start )) -lt 60000 ] || { echo "no window \"$2\" within a minute" >&2; exit 1; }
  done
  took=$(( $(now_ms) - start ))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver --wait
  echo "$took"
}

summary() { sort -n | awk '{v[NR]=$1} END {printf "%d / %d / %d ms", v[1], v[int((NR+1)/2)], v[NR]}'; }

xsession_start
trap xsession_stop EXIT
# One untimed start of each: Wine's first start on a display loads more.
time_start "$BUILD/bin/sitegauge.exe" "Sitegauge Viewer" >/dev/null
time_start "$BUILD/bin/sitegauge-bench-barewindow.exe" "Bare Qt window" >/dev/null
viewer=() bare=()
for _ in $(seq 1 "$RUNS"); do
  viewer+=("$(time_start "$BUILD/bin/sitegauge.exe" "Sitegauge Viewer")")
  bare+=("$(time_start "$BUILD/bin/sitegauge-bench-barewindow.exe" "Bare Qt window")")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sitegauge.exe: $(printf '%s\n' "${viewer[@]}" | summary) (min / median / max of $RUNS)"
echo "bare Qt window: $(printf '%s\n' "${bare[@]}" | summary)"
printf '%s\n' "${viewer[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}' >"$BUILD/startup-viewer-median"
printf '%s\n' "${bare[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}' >"$BUILD/startup-bare-median"
echo "ratio of medians: $(awk -v a="$(cat "$BUILD/startup-viewer-median")" -v b="$(cat "$BUILD/startup-bare-median")" 'BEGIN{printf "%.2f", a/b}')"
echo "executable: $(du -k "$BUILD/bin/sitegauge.exe" | cut -f1) KiB"
