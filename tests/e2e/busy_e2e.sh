#!/usr/bin/env bash
# The real viewer under Xvfb while a slow answer is on its way: the window
# keeps painting ("Please, wait..." shows), and clicks and typing made
# meanwhile are dropped, not replayed once the graph has arrived.
set -euo pipefail
VIEWER=$(realpath "$1")
SLOW_SERVER=$(realpath "$2")
LISTEN=$4   # the viewer's built-in service address
source "$(dirname "$0")/e2esupport.sh"

requests() { grep -c '^GET ' "$WORK/server.log" || true; }
requests_at_least() { [ "$(requests)" -ge "$1" ]; }
# Whether "Get..." looks different from its idle self (it says "Please, wait...").
button_repainted() {
  xsession_screenshot "$WINDOW" "$WORK/busy.png"
  e2e_crop "$WORK/busy.png" "$BUTTON" "$WORK/button-busy.png"
  [ "$(e2e_pixel_difference "$WORK/button-idle.png" "$WORK/button-busy.png")" != "0" ]
}

e2e_begin "$(realpath -m "$3")"
e2e_require_free "$LISTEN"

step "a service that answers after 2.5 s"
convert -size 300x200 gradient:'#c03020-#2040c0' "PNG24:$WORK/slow.png"
"$SLOW_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" 2500 "$WORK/slow.png" >"$WORK/server.log" 2>&1 &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "the slow service did not answer; its log: $(cat "$WORK/server.log")"

step "window"
e2e_start_viewer "$VIEWER"
BUTTON="137x25+8+$((MENU + 458))"
xsession_screenshot "$WINDOW" "$WORK/idle.png"

step "Get..., then click and type while the answer is on its way"
e2e_crop "$WORK/idle.png" "$BUTTON" "$WORK/button-idle.png"
viewer_click_get "$WINDOW"
xsession_poll 5 requests_at_least 1 || fail "Get... sent nothing"
# The answer takes 2.5 s: the new caption must show well before it.
xsession_poll 2 button_repainted || fail "the button was not repainted during the fetch"
viewer_click_get "$WINDOW"
xsession_click "$WINDOW" 80 $((MENU + 150))
xdotool type --delay 20 "zz"

step "the graph arrives; nothing typed or clicked meanwhile follows it"
e2e_wait_for_picture "$WORK/slow.png" || fail "the slow answer was never shown ($DIFF pixels differ)"
# Input that had been held back would come before a click made now: once the
# File menu opens for that click, nothing held back is left to arrive.
e2e_open_file_menu
xdotool key Escape
xsession_poll 5 xsession_shows_windows sitegauge 1 || fail "the File menu did not close"
[ "$(requests)" -eq 1 ] || fail "a click made during the fetch was taken: $(requests) requests"

step "Get... again: the list is as it was"
viewer_click_get "$WINDOW"
xsession_poll 5 requests_at_least 2 || fail "the second Get... sent nothing"
[ "$(requests)" -eq 2 ] || fail "the second Get... sent $(($(requests) - 1)) requests"
SECOND=$(grep '^GET ' "$WORK/server.log" | sed -n 2p)
[ "$SECOND" = "GET $DEFAULT_TARGET" ] || fail "typing during the fetch reached the list: $SECOND"
