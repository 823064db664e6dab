#!/usr/bin/env bash
# The real viewer under Xvfb, closed while an answer trickles in one byte at
# a time: the close request ends the fetch and the program within a second,
# with status 0 and no partly written temp.png left beside it.
set -euo pipefail
VIEWER=$(realpath "$1")
SLOW_SERVER=$(realpath "$2")
CLOSE_REQUEST=$(realpath "$3")
LISTEN=$5   # the viewer's built-in service address
source "$(dirname "$0")/e2esupport.sh"

TEMP="$(dirname "$VIEWER")/temp.png"

e2e_begin "$(realpath -m "$4")"
e2e_require_free "$LISTEN"
rm -f "$TEMP"

step "a service that sends its answer one byte every 200 ms"
convert -size 300x200 gradient:'#c03020-#2040c0' "PNG24:$WORK/slow.png"
"$SLOW_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" 200 "$WORK/slow.png" trickle >"$WORK/server.log" 2>&1 &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "the slow service did not answer; its log: $(cat "$WORK/server.log")"

step "window, Get..., and the answer begins to arrive"
e2e_start_viewer "$VIEWER"
viewer_click_get "$WINDOW"
for _ in $(seq 1 100); do [ -s "$TEMP" ] && break; sleep 0.05; done
[ -s "$TEMP" ] || fail "no answer began to arrive in $TEMP"

step "the close box"
e2e_close_within_a_second "$CLOSE_REQUEST"
[ ! -e "$TEMP" ] || fail "the partly written $TEMP is left"
