#!/usr/bin/env bash
# The real viewer's window under Xvfb behaves as its platform's windows do:
# it asks the X server for no minimum size, and the splitter dragged to its
# right limit and beyond leaves the window its size and no minimum. A service
# that floods the answer's head with header lines costs the viewer no memory
# to speak of: the fetch fails with a message, the connection is closed at
# once and the next "Get..." reaches the service at once.
set -euo pipefail
VIEWER=$(realpath "$1")
LISTEN=$3   # the viewer's built-in service address
source "$(dirname "$0")/e2esupport.sh"
FLOOD_SERVER="$(dirname "$0")/headflood.py"

# The minimum size the window asks for, as "W H", or "none".
minimum_size() {
  xprop -id "$WINDOW" WM_NORMAL_HINTS | awk '/minimum size/{print $(NF-2), $NF; found=1} END{if (!found) print "none"}'
}
no_minimum() {
  local size; size=$(minimum_size)
  [ "$size" = "none" ] && return 0
  read -r w h <<<"$size"
  [ "$w" -le 1 ] && [ "$h" -le 1 ]
}

e2e_begin "$(realpath -m "$2")"
e2e_require_free "$LISTEN"

step "a service whose first answer floods its head"
convert -size 300x200 gradient:'#20a040-#a02060' "PNG24:$WORK/after.png"
python3 "$FLOOD_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" "$WORK/after.png" >"$WORK/server.log" 2>&1 &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "the flooding service did not start: $(cat "$WORK/server.log")"

step "window"
e2e_start_viewer "$VIEWER"
no_minimum || fail "the window asks for a minimum size: $(minimum_size)"
read -r _ _ WIDTH HEIGHT < <(xsession_geometry "$WINDOW")
[ "$WIDTH" -eq 855 ] || fail "window width $WIDTH, not 855"

step "the splitter dragged to its right limit and past it"
xsession_screenshot "$WINDOW" "$WORK/before.png"
for target in 851 900 1270; do
  xdotool mousemove --window "$WINDOW" 163 $((MENU + 100)) mousedown 1 \
    mousemove --window "$WINDOW" $((target + 2)) $((MENU + 100)) mouseup 1
  xsession_wait_settled "$WINDOW" || fail "the window never settled after the drag"
  read -r _ _ W H < <(xsession_geometry "$WINDOW")
  [ "$W" -eq 855 ] && [ "$H" -eq "$HEIGHT" ] || fail "the drag to $target made the window ${W} x ${H}"
  no_minimum || fail "the drag to $target gave the window a minimum size: $(minimum_size)"
done
xsession_screenshot "$WINDOW" "$WORK/dragged.png"
# The panel is wider now: the splitter bar stands far right of where it stood.
[ "$(e2e_pixel_difference "$WORK/before.png" "$WORK/dragged.png")" != "0" ] || fail "the drag moved nothing"
# Back to the panel's own width, for the fetches below.
xdotool mousemove --window "$WINDOW" $((855 - 72 - 2)) $((MENU + 100)) mousedown 1 \
  mousemove --window "$WINDOW" 163 $((MENU + 100)) mouseup 1
xsession_wait_settled "$WINDOW" || fail "the window never settled after the drag back"

step "Get...: the head floods"
requests() { grep -c '^GET ' "$WORK/server.log" || true; }
requests_at_least() { [ "$(requests)" -ge "$1" ]; }
flood_closed() { grep -q '^closed after' "$WORK/server.log"; }
viewer_click_get "$WINDOW"
xsession_poll 10 flood_closed || fail "the viewer kept the flooded connection: $(cat "$WORK/server.log")"
read -r _ _ SENT _ _ TOOK _ < <(grep '^closed after' "$WORK/server.log")
echo "the service sent $SENT bytes of head in $TOOK ms before the viewer closed the connection"
[ "$SENT" -lt $((16 * 1024 * 1024)) ] || fail "the viewer read $SENT bytes of head before closing"
RSS=$(ps -o rss= -p "$VIEWER_PID" | tr -d ' ')
echo "the viewer's resident memory: $RSS KiB"
[ "$RSS" -lt $((150 * 1024)) ] || fail "the viewer holds $RSS KiB after the flood"
xsession_poll 10 xsession_shows_windows sitegauge 2 || fail "no message about the flooded answer"
xdotool key Return
xsession_poll 10 xsession_shows_windows sitegauge 1 || fail "the message did not close on Enter"

step "Get... again reaches the service at once"
START=$(now_ms)
viewer_click_get "$WINDOW"
xsession_poll 5 requests_at_least 2 || fail "the second Get... never reached the service"
TOOK=$(( $(now_ms) - START ))
echo "the second request reached the service after $TOOK ms"
[ "$TOOK" -le 2000 ] || fail "the second request took $TOOK ms to reach the service"
e2e_wait_for_picture "$WORK/after.png" || fail "the second answer was not shown ($DIFF pixels differ)"

step "the window can be made smaller than its contents"
xdotool windowsize "$WINDOW" 120 90
xsession_poll 5 bash -c "xwininfo -id $WINDOW | grep -q 'Width: 120'" || fail "the window could not be made 120 x 90"
