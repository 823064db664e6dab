#!/usr/bin/env bash
# Installs what is missing, builds, starts the graph service with its sample
# data and then the viewer. Without a display, shows the viewer on a virtual
# one, presses "Get...", and saves a screenshot of the window.
set -euo pipefail
source "$(dirname "$0")/scripts/prepare.sh"
source "$SITEGAUGE_ROOT/scripts/xsession.sh"

BIN="$SITEGAUGE_BUILD/bin"
STORE="$SITEGAUGE_BUILD/sample-ranks.sqlite"
LISTEN="127.0.0.1:8808"
SERVICE_LOG="$SITEGAUGE_BUILD/graphd.log"

SERVICE_PID=""
VIEWER_PID=""
cleanup() {
  stop_process "$VIEWER_PID"
  stop_process "$SERVICE_PID"
  xsession_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

service_answers() {
  (exec 3<>"/dev/tcp/${LISTEN%:*}/${LISTEN#*:}" &&
   printf 'GET /healthz HTTP/1.0\r\n\r\n' >&3 && grep -q '^ok' <&3) 2>/dev/null
}

if service_answers; then
  echo "Something already answers on $LISTEN; stop it first (the viewer asks that address)." >&2
  exit 1
fi
[ -f "$STORE" ] || "$BIN/sitegauge-graphd" sample --db "$STORE"
"$BIN/sitegauge-graphd" serve --db "$STORE" --listen "$LISTEN" 2>"$SERVICE_LOG" &
SERVICE_PID=$!
for _ in $(seq 1 100); do service_answers && break; sleep 0.1; done
service_answers || { echo "The graph service did not start; see $SERVICE_LOG" >&2; exit 1; }
echo "Graph service on http://$LISTEN/ (log: $SERVICE_LOG)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$BIN/sitegauge" || true
  exit 0
fi

echo "No display found: showing the viewer on a virtual X display (Xvfb) and saving a screenshot."
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$SITEGAUGE_BUILD/xdg-runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
xsession_start
"$BIN/sitegauge" &
VIEWER_PID=$!
WINDOW=$(xsession_wait_window "Sitegauge Viewer" 30) || { echo "The viewer's window did not appear" >&2; exit 1; }
xsession_wait_settled "$WINDOW" || true
BEFORE=$(xsession_look "$WINDOW")
viewer_click_get "$WINDOW"
xsession_poll 10 grep -q 'GET /graph' "$SERVICE_LOG" || true
# The chart is decoded and painted right after it arrives.
xsession_poll 10 eval '[ "$(xsession_look "$WINDOW")" != "$BEFORE" ]' || true
xsession_wait_settled "$WINDOW" || true
SHOT="$SITEGAUGE_BUILD/screenshot.png"
xsession_screenshot "$WINDOW" "$SHOT"
echo "Screenshot of the window: $SHOT"
