#!/usr/bin/env bash
# The viewer's figures: PNG decode time against Qt's reader, and start-up to
# the first painted window against a bare Qt window, under a private Xvfb.
# Usage: bench/viewer/run.sh [BUILD_DIR] [RUNS]   (default: build, 15)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-15}"
bench="$build/bin/sitegauge-bench-viewer"
[[ -x "$bench" ]] || { echo "build first: cmake --build $build --target sitegauge-bench-viewer" >&2; exit 1; }

export XDG_RUNTIME_DIR="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; then
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

QT_QPA_PLATFORM=offscreen "$bench" decode "$runs"
echo

# A display of our own; -displayfd hands back the number it took.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 100); do
  read -r -t 0.1 -u "$fd" display && break || true
done
[[ -n "$display" ]] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$bench" startup "$runs"
