#!/usr/bin/env bash
# The real viewer under Xvfb with a named pipe standing at temp.png beside
# it: "Get..." replaces the pipe with a file of its own and shows the graph,
# twice, and a close request then ends the program within a second, with
# status 0 and nothing left at temp.png. Opened in place, the pipe would hold
# the window in "Please, wait..." for good.
set -euo pipefail
VIEWER=$(realpath "$1")
SLOW_SERVER=$(realpath "$2")
CLOSE_REQUEST=$(realpath "$3")
LISTEN=$5   # the viewer's built-in service address
source "$(dirname "$0")/e2esupport.sh"

TEMP="$(dirname "$VIEWER")/temp.png"
plant_pipe() { rm -rf "$TEMP"; mkfifo "$TEMP"; [ -p "$TEMP" ] || fail "cannot make a named pipe at $TEMP"; }
requests() { grep -c '^GET ' "$WORK/server.log" || true; }
requests_at_least() { [ "$(requests)" -ge "$1" ]; }

e2e_begin "$(realpath -m "$4")"
e2e_require_free "$LISTEN"
trap 'rm -f "$TEMP"; e2e_end' EXIT

step "a service that answers at once"
convert -size 300x200 gradient:'#20a040-#c0c020' "PNG24:$WORK/graph.png"
"$SLOW_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" 0 "$WORK/graph.png" >"$WORK/server.log" 2>&1 &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "the service did not answer; its log: $(cat "$WORK/server.log")"

step "a named pipe at temp.png, then the window and Get..."
plant_pipe
e2e_start_viewer "$VIEWER"
viewer_click_get "$WINDOW"
xsession_poll 5 requests_at_least 1 || fail "Get... sent nothing"
e2e_wait_for_picture "$WORK/graph.png" || fail "the graph was never shown ($DIFF pixels differ)"
[ ! -e "$TEMP" ] || fail "something is left at $TEMP after a good fetch: $(stat -c %F "$TEMP")"

step "a pipe planted again: the next Get... works as well"
plant_pipe
viewer_click_get "$WINDOW"
xsession_poll 5 requests_at_least 2 || fail "the second Get... sent nothing"
xsession_poll 10 eval '[ ! -e "$TEMP" ]' || fail "the second fetch never ended: $(stat -c %F "$TEMP") at $TEMP"

step "the close box"
e2e_close_within_a_second "$CLOSE_REQUEST"
[ ! -e "$TEMP" ] || fail "something is left at $TEMP"
