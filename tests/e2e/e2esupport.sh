#!/usr/bin/env bash
# Sourced by the end-to-end tests: a work folder, the viewer in a real X
# window, and checks of what the window shows.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xsession.sh"

DEFAULT_TARGET='/graph?w=640&h=480&r=10m&y=r&u=google.com&u=yahoo.com&u=msn.com&u=baidu.com'

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# A fresh work folder; whatever the test started is ended on any way out.
e2e_begin() {
  WORK=$1
  rm -rf "$WORK"; mkdir -p "$WORK"
  SERVICE_PID=""; VIEWER_PID=""
  trap e2e_end EXIT
  trap 'exit 130' INT TERM
}

e2e_end() {
  stop_process "$VIEWER_PID"
  stop_process "$SERVICE_PID"
  xsession_stop
}

e2e_require_free() {
  if curl -s -o /dev/null "http://$1/healthz"; then
    fail "something already listens on $1; the viewer's end-to-end tests need that address"
  fi
}

e2e_wait_healthz() {
  xsession_poll 10 curl -sf -o /dev/null "http://$1/healthz"
}

# Starts the viewer on a fresh virtual display, with $WORK/home as its empty
# home; sets VIEWER_PID, WINDOW and MENU (the menu bar's height) once the
# window is drawn.
e2e_start_viewer() {
  xsession_start
  # The desktop's opener is a recorder: what the viewer asks the desktop to
  # open is written to $WORK/opened.txt, and no browser starts.
  mkdir -p "$WORK/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$WORK/opened.txt" >"$WORK/bin/xdg-open"
  chmod +x "$WORK/bin/xdg-open"
  # An empty home of its own, for the tests to see that nothing is written there.
  mkdir -p "$WORK/home"
  ( cd "$WORK" && exec env -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
      HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK" PATH="$WORK/bin:$PATH" "$1" ) &
  VIEWER_PID=$!
  WINDOW=$(xsession_wait_window "Sitegauge Viewer" 30) || fail "no window titled \"Sitegauge Viewer\""
  xsession_wait_settled "$WINDOW" || fail "the window never settled: it kept moving or repainting"
  MENU=$(viewer_menu_height "$WINDOW")
}

# Clicks "File" and waits until its menu is open.
e2e_open_file_menu() {
  xsession_click "$WINDOW" 14 $((MENU / 2))
  xsession_poll 10 xsession_shows_windows sitegauge 2 || fail "the File menu did not open"
}

e2e_crop() {
  convert "$1" -crop "$2" +repage "PNG24:$3"
}

# How many pixels of two pictures differ.
e2e_pixel_difference() {
  compare -metric AE "$1" "$2" null: 2>&1 || true
}

# Waits until the graph area shows the picture, centred in its 686 x 489
# pixels inside a 2-pixel border; sets DIFF to the last difference seen.
e2e_wait_for_picture() {
  local picture=$1 width height
  read -r width height < <(identify -format '%w %h\n' "$picture")
  local crop="${width}x${height}+$((165 + 2 + (686 - width) / 2))+$((MENU + 2 + (489 - height) / 2))"
  for _ in $(seq 1 40); do
    xsession_screenshot "$WINDOW" "$WORK/window.png"
    e2e_crop "$WORK/window.png" "$crop" "$WORK/graph-area.png"
    DIFF=$(e2e_pixel_difference "$picture" "$WORK/graph-area.png")
    [ "$DIFF" = "0" ] && return 0
    sleep 0.25
  done
  return 1
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Sends the window a close request with the program CLOSE_REQUEST; fails
# unless the viewer then ends with status 0 within a second.
e2e_close_within_a_second() {
  local start took status=0
  start=$(now_ms)
  "$1" "$WINDOW" || fail "the close request could not be sent"
  for _ in $(seq 1 100); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.02; done
  took=$(( $(now_ms) - start ))
  kill -0 "$VIEWER_PID" 2>/dev/null && fail "the viewer still runs ${took} ms after the close request"
  wait "$VIEWER_PID" || status=$?
  VIEWER_PID=""
  echo "the viewer ended ${took} ms after the close request"
  [ "$status" -eq 0 ] || fail "the viewer ended with status $status"
  [ "$took" -le 1000 ] || fail "the viewer took ${took} ms to end, not within a second"
}

# Whether the viewer's home is still empty: it keeps no settings.
e2e_home_is_empty() {
  [ -z "$(find "$WORK/home" -mindepth 1 -print -quit)" ]
}

# Checks the window just started: 855 wide above a 520-high client area,
# centred on the 1280 x 1024 screen within $1 pixels across and $2 down,
# the blue link in its status bar (at 8,8 of the bar) and its controls drawn.
# Leaves the screenshot in $WORK/start.png.
e2e_check_start_window() {
  local X Y WIDTH HEIGHT CX CY BLUE COLOURS
  read -r X Y WIDTH HEIGHT < <(xsession_geometry "$WINDOW")
  [ "$WIDTH" -eq 855 ] || fail "window width $WIDTH, not 855"
  [ "$MENU" -ge 12 ] && [ "$MENU" -le 40 ] || fail "window height $HEIGHT leaves no 855 x 520 client area below a menu bar"
  CX=$((X + WIDTH / 2)); CY=$((Y + HEIGHT / 2))
  [ $((CX - 640)) -ge -"$1" ] && [ $((CX - 640)) -le "$1" ] && [ $((CY - 512)) -ge -"$2" ] && [ $((CY - 512)) -le "$2" ] \
    || fail "window not centred: centre at $CX,$CY on a 1280 x 1024 screen"
  xsession_screenshot "$WINDOW" "$WORK/start.png"
  BLUE=$(convert "$WORK/start.png" -crop "180x13+8+$((MENU + 493 + 8))" +repage -fill black +opaque '#0000ff' \
         -fill white -opaque '#0000ff' -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$BLUE" -ge 30 ] || fail "no blue link in the status bar ($BLUE blue pixels)"
  COLOURS=$(convert "$WORK/start.png" -format '%k' info:)
  [ "$COLOURS" -ge 8 ] || fail "the window shows only $COLOURS colours: no controls drawn"
}
