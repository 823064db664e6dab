#!/usr/bin/env bash
# The real viewer in a real X window (Xvfb) talking to the real graph service:
# the window appears centred with its client size, the status-bar link hands
# the maker's page to the desktop, "Get..." sends the default address and
# shows the served chart centred, "Save graph as..." through the
# real dialog writes a BMP of that chart, and "File", "Exit" ends with status 0,
# having written nothing under the viewer's home.
set -euo pipefail
VIEWER=$(realpath "$1")
GRAPHD=$(realpath "$2")
LISTEN=$4   # the viewer's built-in service address
MAKER_PAGE=$5  # the viewer's built-in maker's page
source "$(dirname "$0")/e2esupport.sh"

e2e_begin "$(realpath -m "$3")"
e2e_require_free "$LISTEN"

step "graph service with sample data"
"$GRAPHD" sample --db "$WORK/store.sqlite" >/dev/null
"$GRAPHD" serve --db "$WORK/store.sqlite" --listen "$LISTEN" 2>"$WORK/graphd.log" &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "graph service did not answer; log: $(cat "$WORK/graphd.log")"
curl -sf -o "$WORK/served.png" "http://$LISTEN$DEFAULT_TARGET" || fail "the service gives no chart for the default address"

step "window"
e2e_start_viewer "$VIEWER"
e2e_check_start_window 1 1

step "the link opens the maker's page"
xsession_click "$WINDOW" 20 $((MENU + 493 + 14))
xsession_poll 10 test -s "$WORK/opened.txt" || fail "the link handed nothing to the desktop's opener"
[ "$(cat "$WORK/opened.txt")" = "$MAKER_PAGE" ] || fail "the link opened \"$(cat "$WORK/opened.txt")\", not $MAKER_PAGE"

step "Get..."
viewer_click_get "$WINDOW"
xsession_poll 10 grep -qF "GET $DEFAULT_TARGET " "$WORK/graphd.log" || fail "the service never saw $DEFAULT_TARGET; log: $(cat "$WORK/graphd.log")"
e2e_wait_for_picture "$WORK/served.png" || fail "the graph area does not show the served chart ($DIFF pixels differ)"
[ ! -e "$(dirname "$VIEWER")/temp.png" ] || fail "temp.png left behind after a good fetch"

step "File, Save graph as..."
e2e_open_file_menu
xdotool key Down Return
DIALOG=$(xsession_wait_window "Save As" 10) || fail "no save dialog appeared"
xsession_poll 10 xsession_has_focus "$DIALOG" || fail "the save dialog never took the keyboard focus"
xdotool type --delay 5 "$WORK/saved.png"
xdotool key Return
# The file is written beside its name and renamed into place when complete.
xsession_poll 10 test -e "$WORK/saved.png" || fail "nothing saved at $WORK/saved.png"
[ "$(head -c 2 "$WORK/saved.png")" = "BM" ] || fail "saved file is not a BMP"
DIFF=$(e2e_pixel_difference "$WORK/served.png" "bmp:$WORK/saved.png")
[ "$DIFF" = "0" ] || fail "the saved BMP differs from the served chart in $DIFF pixels"

step "File, Exit"
e2e_open_file_menu
xdotool key Down Down Return
STATUS=0
xsession_poll 10 eval '! kill -0 "$VIEWER_PID" 2>/dev/null' || fail "the viewer did not end after File, Exit"
wait "$VIEWER_PID" || STATUS=$?
VIEWER_PID=""
[ "$STATUS" -eq 0 ] || fail "the viewer ended with status $STATUS"
e2e_home_is_empty || fail "the viewer wrote under its home: $(cd "$WORK/home" && find . -mindepth 1)"
