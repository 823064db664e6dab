#!/usr/bin/env bash
# The real viewer in a real X window (Xvfb) talking to the real graph service:
# the window appears centred with its client size, "Get..." sends the default
# address and shows the served chart centred, "Save graph as..." through the
# real dialog writes a BMP of that chart, and "File", "Exit" ends with status 0.
set -euo pipefail
VIEWER=$(realpath "$1")
GRAPHD=$(realpath "$2")
WORK=$(realpath -m "$3")
LISTEN=$4   # the viewer's built-in service address
source "$(dirname "$0")/../../scripts/xsession.sh"

DEFAULT_TARGET='/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com'

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

rm -rf "$WORK"; mkdir -p "$WORK"
SERVICE_PID=""; VIEWER_PID=""
cleanup() {
  stop_process "$VIEWER_PID"
  stop_process "$SERVICE_PID"
  xsession_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if curl -s -o /dev/null "http://$LISTEN/healthz"; then
  fail "something already listens on $LISTEN; the viewer's end-to-end test needs that address"
fi

step "graph service with sample data"
"$GRAPHD" sample --db "$WORK/store.sqlite" >/dev/null
"$GRAPHD" serve --db "$WORK/store.sqlite" --listen "$LISTEN" 2>"$WORK/graphd.log" &
SERVICE_PID=$!
for _ in $(seq 1 100); do curl -sf "http://$LISTEN/healthz" >/dev/null && break; sleep 0.1; done
curl -sf "http://$LISTEN/healthz" >/dev/null || fail "graph service did not answer; log: $(cat "$WORK/graphd.log")"
curl -sf -o "$WORK/served.png" "http://$LISTEN$DEFAULT_TARGET" || fail "the service gives no chart for the default address"

step "window"
xsession_start
( cd "$WORK" && exec env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK" "$VIEWER" ) &
VIEWER_PID=$!
WINDOW=$(xsession_wait_window "Sitegauge Viewer" 30) || fail "no window titled \"Sitegauge Viewer\""
sleep 0.5
read -r X Y WIDTH HEIGHT < <(xsession_geometry "$WINDOW")
MENU=$((HEIGHT - 520))
[ "$WIDTH" -eq 855 ] || fail "window width $WIDTH, not 855"
[ "$MENU" -ge 12 ] && [ "$MENU" -le 40 ] || fail "window height $HEIGHT leaves no 855 x 520 client area below a menu bar"
CX=$((X + WIDTH / 2)); CY=$((Y + HEIGHT / 2))
[ $((CX - 640)) -ge -1 ] && [ $((CX - 640)) -le 1 ] && [ $((CY - 512)) -ge -1 ] && [ $((CY - 512)) -le 1 ] \
  || fail "window not centred: centre at $CX,$CY on a 1280 x 1024 screen"

xsession_screenshot "$WINDOW" "$WORK/start.png"
# The link in the status bar is blue text at 8,8 of the bar.
BLUE=$(convert "$WORK/start.png" -crop "180x13+8+$((MENU + 493 + 8))" +repage -fill black +opaque '#0000ff' \
       -fill white -opaque '#0000ff' -format '%[fx:int(mean*w*h+0.5)]' info:)
[ "$BLUE" -ge 30 ] || fail "no blue link in the status bar ($BLUE blue pixels)"
COLOURS=$(convert "$WORK/start.png" -format '%k' info:)
[ "$COLOURS" -ge 8 ] || fail "the window shows only $COLOURS colours: no controls drawn"

step "Get..."
xsession_click "$WINDOW" 76 $((MENU + 470))
for _ in $(seq 1 100); do grep -qF "GET $DEFAULT_TARGET " "$WORK/graphd.log" && break; sleep 0.1; done
grep -qF "GET $DEFAULT_TARGET " "$WORK/graphd.log" || fail "the service never saw $DEFAULT_TARGET; log: $(cat "$WORK/graphd.log")"
# The 640 x 480 chart stands centred in the 686 x 489 graph area (inside a 2-pixel border).
CROP="640x480+$((165 + 2 + 23))+$((MENU + 2 + 4))"
SAME=""
for _ in $(seq 1 20); do
  xsession_screenshot "$WINDOW" "$WORK/fetched.png"
  convert "$WORK/fetched.png" -crop "$CROP" +repage "PNG24:$WORK/graph-area.png"
  DIFF=$(compare -metric AE "$WORK/served.png" "$WORK/graph-area.png" null: 2>&1 || true)
  [ "$DIFF" = "0" ] && { SAME=1; break; }
  sleep 0.3
done
[ -n "$SAME" ] || fail "the graph area does not show the served chart ($DIFF pixels differ)"
[ ! -e "$(dirname "$VIEWER")/temp.png" ] || fail "temp.png left behind after a good fetch"

step "File, Save graph as..."
xsession_click "$WINDOW" 14 $((MENU / 2))
sleep 0.5
xdotool key Down Return
DIALOG=""
for _ in $(seq 1 50); do
  DIALOG=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | head -n1) || true
  [ -n "$DIALOG" ] && break
  sleep 0.1
done
[ -n "$DIALOG" ] || fail "no save dialog appeared"
sleep 0.5
xdotool type --delay 5 "$WORK/saved.png"
xdotool key Return
for _ in $(seq 1 50); do [ -s "$WORK/saved.png" ] && break; sleep 0.1; done
[ -s "$WORK/saved.png" ] || fail "nothing saved at $WORK/saved.png"
sleep 0.3
[ "$(head -c 2 "$WORK/saved.png")" = "BM" ] || fail "saved file is not a BMP"
DIFF=$(compare -metric AE "$WORK/served.png" "bmp:$WORK/saved.png" null: 2>&1 || true)
[ "$DIFF" = "0" ] || fail "the saved BMP differs from the served chart in $DIFF pixels"

step "File, Exit"
xsession_click "$WINDOW" 14 $((MENU / 2))
sleep 0.5
xdotool key Down Down Return
STATUS=0
for _ in $(seq 1 50); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$VIEWER_PID" 2>/dev/null && fail "the viewer did not end after File, Exit"
wait "$VIEWER_PID" || STATUS=$?
VIEWER_PID=""
[ "$STATUS" -eq 0 ] || fail "the viewer ended with status $STATUS"
