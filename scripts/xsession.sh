#!/usr/bin/env bash
# Sourced helpers for driving the viewer in a real X window under Xvfb:
# used by ./run.sh on a machine without a display and by the end-to-end tests.

# Starts Xvfb on a free display; sets DISPLAY and XVFB_PID.
xsession_start() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
  XVFB_PID=$!
  if ! xsession_poll 5 test -s "$fdfile"; then
    echo "Xvfb did not start" >&2
    rm -f "$fdfile"
    return 1
  fi
  DISPLAY=":$(head -n1 "$fdfile")"
  export DISPLAY
  rm -f "$fdfile"
}

# Ends a process this script started, by its id, and reaps it.
stop_process() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
}

xsession_stop() {
  stop_process "${XVFB_PID:-}"
  XVFB_PID=""
}

# Prints the id of the visible window whose title is $1, waiting up to $2 s.
xsession_wait_window() {
  local title=$1 timeout=${2:-20}
  xsession_poll "$timeout" xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 1
  xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1
}

# Runs "${@:2}" every 50 ms until it succeeds, for at most $1 seconds.
xsession_poll() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# Whether the program of window class $1 shows exactly $2 windows: a menu
# that opened or closed is one window more or less.
xsession_shows_windows() {
  [ "$(xdotool search --onlyvisible --class "^$1\$" 2>/dev/null | wc -l)" -eq "$2" ]
}

# Whether the keyboard focus is in window $1.
xsession_has_focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]
}

# Where the window is and a digest of its pixels.
xsession_look() {
  echo "$(xsession_geometry "$1") $(import -window "$1" rgb:- 2>/dev/null | md5sum)"
}

# Waits up to $2 s (default 20) until the window is drawn and has settled:
# two looks in a row find it at the same place with the same pixels.
xsession_wait_settled() {
  local window=$1 deadline=$((SECONDS + ${2:-20})) last="" now
  while [ $SECONDS -lt $deadline ]; do
    now=$(xsession_look "$window")
    [ "$now" = "$last" ] && return 0
    last=$now
  done
  return 1
}

# Window geometry as "X Y WIDTH HEIGHT".
xsession_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                           /^ *Width:/{w=$NF} /^ *Height:/{h=$NF} END{print x, y, w, h}'
}

# Clicks at a point given in the window's own coordinates.
xsession_click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Saves a screenshot of the window as PNG.
xsession_screenshot() {
  import -window "$1" "PNG24:$2"
}

# The viewer's window: its menu bar is whatever the window is taller than
# its 520-pixel client area.
viewer_menu_height() {
  local height
  read -r _ _ _ height < <(xsession_geometry "$1")
  echo $((height - 520))
}

# Presses "Get...", which stands at 8,458 in the client area, 137 x 25.
viewer_click_get() {
  xsession_click "$1" 76 $(($(viewer_menu_height "$1") + 470))
}
