#!/usr/bin/env bash
# The real viewer under Xvfb while a slow answer is on its way: the window
# keeps painting ("Please, wait..." shows), and clicks and typing made
# meanwhile are dropped, not replayed once the graph has arrived.
set -euo pipefail
VIEWER=$(realpath "$1")
SLOW_SERVER=$(realpath "$2")
WORK=$(realpath -m "$3")
LISTEN=$4   # the viewer's built-in service address
source "$(dirname "$0")/../../scripts/xsession.sh"

DEFAULT_TARGET='/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com'
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }
requests() { grep -c '^GET ' "$WORK/server.log" || true; }

rm -rf "$WORK"; mkdir -p "$WORK"
SERVER_PID=""; VIEWER_PID=""
cleanup() {
  stop_process "$VIEWER_PID"
  stop_process "$SERVER_PID"
  xsession_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if curl -s -o /dev/null "http://$LISTEN/healthz"; then
  fail "something already listens on $LISTEN; the viewer's end-to-end test needs that address"
fi

step "a service that answers after 2.5 s"
convert -size 300x200 gradient:'#c03020-#2040c0' "PNG24:$WORK/slow.png"
"$SLOW_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" 2500 "$WORK/slow.png" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do curl -sf "http://$LISTEN/healthz" >/dev/null && break; sleep 0.05; done

step "window"
xsession_start
( cd "$WORK" && exec env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK" "$VIEWER" ) &
VIEWER_PID=$!
WINDOW=$(xsession_wait_window "Sitegauge Viewer" 30) || fail "no viewer window"
sleep 0.5
read -r _ _ _ HEIGHT < <(xsession_geometry "$WINDOW")
MENU=$((HEIGHT - 520))
BUTTON="137x25+8+$((MENU + 458))"
xsession_screenshot "$WINDOW" "$WORK/idle.png"

step "Get..., then click and type while the answer is on its way"
xsession_click "$WINDOW" 76 $((MENU + 470))
for _ in $(seq 1 50); do [ "$(requests)" -ge 1 ] && break; sleep 0.05; done
sleep 0.4
xsession_screenshot "$WINDOW" "$WORK/busy.png"
convert "$WORK/idle.png" -crop "$BUTTON" +repage "PNG24:$WORK/button-idle.png"
convert "$WORK/busy.png" -crop "$BUTTON" +repage "PNG24:$WORK/button-busy.png"
DIFF=$(compare -metric AE "$WORK/button-idle.png" "$WORK/button-busy.png" null: 2>&1 || true)
[ "$DIFF" != "0" ] || fail "the button was not repainted during the fetch"
xsession_click "$WINDOW" 76 $((MENU + 470))
xsession_click "$WINDOW" 80 $((MENU + 150))
xdotool type --delay 20 "zz"

step "the graph arrives; nothing typed or clicked meanwhile follows it"
CROP="300x200+$((165 + 2 + 193))+$((MENU + 2 + 144))"
SHOWN=""
for _ in $(seq 1 40); do
  xsession_screenshot "$WINDOW" "$WORK/after.png"
  convert "$WORK/after.png" -crop "$CROP" +repage "PNG24:$WORK/graph-area.png"
  DIFF=$(compare -metric AE "$WORK/slow.png" "$WORK/graph-area.png" null: 2>&1 || true)
  [ "$DIFF" = "0" ] && { SHOWN=1; break; }
  sleep 0.25
done
[ -n "$SHOWN" ] || fail "the slow answer was never shown ($DIFF pixels differ)"
sleep 1.5
[ "$(requests)" -eq 1 ] || fail "a click made during the fetch was taken: $(requests) requests"

step "Get... again: the list is as it was"
xsession_click "$WINDOW" 76 $((MENU + 470))
for _ in $(seq 1 50); do [ "$(requests)" -ge 2 ] && break; sleep 0.1; done
[ "$(requests)" -eq 2 ] || fail "the second Get... sent nothing"
SECOND=$(grep '^GET ' "$WORK/server.log" | sed -n 2p)
[ "$SECOND" = "GET $DEFAULT_TARGET" ] || fail "typing during the fetch reached the list: $SECOND"
