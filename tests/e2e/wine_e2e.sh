#!/usr/bin/env bash
# The Windows build of the viewer under Wine in a real X window (Xvfb),
# against the real graph service built for Linux: "Not connected" while no
# service listens; the window with its defaults; the status-bar link and
# "About" handing the maker's page to the browser (Wine passes ShellExecute's
# address on to the host's xdg-open, here a recorder); "Get..." showing the
# served chart; "Save graph as..." writing a BMP equal to it; "File", "Exit"
# ending with status 0; and a close while an answer trickles in ending the
# program within a second.
#
# wine_e2e.sh EXE GRAPHD SLOW_SERVER CLOSE_REQUEST WORK HOST MAKER_PAGE
# WINEPREFIX names the Wine prefix to use (made beforehand).
set -euo pipefail
EXE=$(realpath "$1")
GRAPHD=$(realpath "$2")
SLOW_SERVER=$(realpath "$3")
CLOSE_REQUEST=$(realpath "$4")
LISTEN=$6      # the viewer's built-in service address
MAKER_PAGE=$7  # the viewer's built-in maker's page
source "$(dirname "$0")/e2esupport.sh"
WINE_RUN="$(cd "$(dirname "$0")/../.." && pwd)/scripts/windows/wine-run.sh"
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"

e2e_begin "$(realpath -m "$5")"
e2e_require_free "$LISTEN"
# The program in a folder of its own, where its temp.png goes.
mkdir -p "$WORK/program"
cp "$EXE" "$WORK/program/sitegauge.exe"
TEMP="$WORK/program/temp.png"

# Starts the program under Wine on a fresh virtual display; sets VIEWER_PID,
# WINDOW and MENU as e2e_start_viewer does. Wine's winebrowser hands an
# opened address to the first of its browsers found on PATH, xdg-open first:
# the recorder of e2e_start_viewer.
wine_start_viewer() {
  xsession_start
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$WORK/opened.txt" >"$WORK/bin/xdg-open"
  chmod +x "$WORK/bin/xdg-open"
  ( cd "$WORK/program" && exec env -u QT_QPA_PLATFORM PATH="$WORK/bin:$PATH" "$WINE_RUN" sitegauge.exe ) &
  VIEWER_PID=$!
  # Wine's first start on a display takes some seconds more.
  WINDOW=$(xsession_wait_window "Sitegauge Viewer" 60) || fail "no window titled \"Sitegauge Viewer\""
  xsession_wait_settled "$WINDOW" || fail "the window never settled: it kept moving or repainting"
  MENU=$(viewer_menu_height "$WINDOW")
}

# Wine runs here without a window manager, so X's keyboard focus follows the
# pointer (PointerRoot) and Wine hands the keys to the window Windows has in
# front. The pointer is rested on a window before typing into it; that the
# keys then reach its focused control is what the following steps check.
wine_point_at() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 4))
}

# Sends the window a close request and waits for the window to go (at most
# 10 s) and the program to end with status 0; sets CLOSE_MS to the time the
# window took.
wine_close() {
  local start status=0
  start=$(now_ms)
  "$1" "$WINDOW" || fail "the close request could not be sent"
  for _ in $(seq 1 1000); do xwininfo -id "$WINDOW" >/dev/null 2>&1 || break; sleep 0.01; done
  CLOSE_MS=$(( $(now_ms) - start ))
  xwininfo -id "$WINDOW" >/dev/null 2>&1 && fail "the window still stands ${CLOSE_MS} ms after the close request"
  xsession_poll 10 eval '! kill -0 "$VIEWER_PID" 2>/dev/null' || fail "the program did not end after its window closed"
  wait "$VIEWER_PID" || status=$?
  VIEWER_PID=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# Clicks "File" and waits until its menu is open. Wine names the windows'
# class after the program file, sitegauge.exe.
wine_open_file_menu() {
  xsession_click "$WINDOW" 14 $((MENU / 2))
  xsession_poll 10 xsession_shows_windows 'sitegauge\.exe' 2 || fail "the File menu did not open"
}

step "the window"
wine_start_viewer
# Without a window manager, Wine centres the window less exactly.
e2e_check_start_window 2 20

step "Get... with no service: \"Not connected\""
viewer_click_get "$WINDOW"
BOX=$(xsession_wait_window "Sitegauge" 20) || fail "no message box titled \"Sitegauge\" after Get... with no service"
xsession_screenshot "$BOX" "$WORK/not-connected.png"
wine_point_at "$BOX"
xdotool key Return
xsession_poll 10 eval '! xdotool search --onlyvisible --name "^Sitegauge\$" >/dev/null 2>&1' \
  || fail "the message box did not close on Enter"
[ ! -e "$TEMP" ] || fail "a failed connection left $TEMP"

step "the link and About open the maker's page"
xsession_click "$WINDOW" 20 $((MENU + 493 + 14))
xsession_poll 20 test -s "$WORK/opened.txt" || fail "the link handed nothing to the browser"
[ "$(cat "$WORK/opened.txt")" = "$MAKER_PAGE" ] || fail "the link opened \"$(cat "$WORK/opened.txt")\", not $MAKER_PAGE"
# "About" stands on the menu bar itself; it is clicked, since under Wine the
# menu bar's keyboard mode hands Return on to the focused control.
xsession_click "$WINDOW" 60 $((MENU / 2))
xsession_poll 20 eval '[ "$(wc -l <"$WORK/opened.txt")" -ge 2 ]' || fail "About handed nothing to the browser"
[ "$(sed -n 2p "$WORK/opened.txt")" = "$MAKER_PAGE" ] || fail "About opened \"$(sed -n 2p "$WORK/opened.txt")\""

step "graph service with sample data; Get..."
"$GRAPHD" sample --db "$WORK/store.sqlite" >/dev/null
"$GRAPHD" serve --db "$WORK/store.sqlite" --listen "$LISTEN" 2>"$WORK/graphd.log" &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "graph service did not answer; log: $(cat "$WORK/graphd.log")"
curl -sf -o "$WORK/served.png" "http://$LISTEN$DEFAULT_TARGET" || fail "the service gives no chart for the default address"
viewer_click_get "$WINDOW"
xsession_poll 20 grep -qF "GET $DEFAULT_TARGET " "$WORK/graphd.log" || fail "the service never saw $DEFAULT_TARGET"
e2e_wait_for_picture "$WORK/served.png" || fail "the graph area does not show the served chart ($DIFF pixels differ)"
xsession_poll 10 test ! -e "$TEMP" || fail "temp.png left behind after a good fetch"

step "File, Save graph as..."
wine_open_file_menu
xdotool key Down Return
DIALOG=$(xsession_wait_window "Save As" 20) || fail "no save dialog appeared"
wine_point_at "$DIALOG"
# Wine shows the Linux file system as drive Z:.
xdotool type --delay 5 "Z:$WORK/saved.bmp"
xdotool key Return
xsession_poll 20 test -s "$WORK/saved.bmp" || fail "nothing saved at $WORK/saved.bmp"
xsession_poll 10 eval '[ "$(head -c 2 "$WORK/saved.bmp")" = "BM" ]' || fail "saved file is not a BMP"
DIFF=$(e2e_pixel_difference "$WORK/served.png" "bmp:$WORK/saved.bmp")
[ "$DIFF" = "0" ] || fail "the saved BMP differs from the served chart in $DIFF pixels"
e2e_wait_for_picture "bmp:$WORK/saved.bmp" || fail "the saved BMP is not what the window shows ($DIFF pixels differ)"

step "File, Exit"
wine_open_file_menu
xdotool key Down Down Return
STATUS=0
xsession_poll 20 eval '! kill -0 "$VIEWER_PID" 2>/dev/null' || fail "the program did not end after File, Exit"
wait "$VIEWER_PID" || STATUS=$?
VIEWER_PID=""
[ "$STATUS" -eq 0 ] || fail "the program ended with status $STATUS"
stop_process "$SERVICE_PID"; SERVICE_PID=""
xsession_stop

step "a close while the answer trickles in one byte every 200 ms"
convert -size 300x200 gradient:'#c03020-#2040c0' "PNG24:$WORK/slow.png"
"$SLOW_SERVER" "${LISTEN%:*}" "${LISTEN#*:}" 200 "$WORK/slow.png" trickle >"$WORK/server.log" 2>&1 &
SERVICE_PID=$!
e2e_wait_healthz "$LISTEN" || fail "the slow service did not answer; its log: $(cat "$WORK/server.log")"
# Wine itself takes about two seconds to pass a close request on to a
# window (an idle one as well), so the close during the answer is timed
# against an idle window's under the same Wine.
wine_start_viewer
wine_close "$CLOSE_REQUEST"
IDLE_MS=$CLOSE_MS
xsession_stop
wine_start_viewer
viewer_click_get "$WINDOW"
xsession_poll 20 test -s "$TEMP" || fail "no answer began to arrive in $TEMP"
wine_close "$CLOSE_REQUEST"
echo "the window closed ${CLOSE_MS} ms after the close request during the answer, ${IDLE_MS} ms when idle"
[ "$CLOSE_MS" -le $((IDLE_MS + 1000)) ] || fail "the close during the answer took ${CLOSE_MS} ms, over a second more than an idle window's ${IDLE_MS} ms"
[ ! -e "$TEMP" ] || fail "the partly written $TEMP is left"
echo "PASS: the Windows build under Wine"
