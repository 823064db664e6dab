#!/usr/bin/env bash
# The real viewer's window under Xvfb behaves as its platform's windows do:
# it asks the X server for no minimum size, and the splitter dragged to its
# right limit and beyond leaves the window its size and no minimum, the
# graph area still showing at the right.
set -euo pipefail
VIEWER=$(realpath "$1")
source "$(dirname "$0")/e2esupport.sh"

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
xsession_screenshot "$WINDOW" "$WORK/after.png"
# The panel is wider now: the splitter bar stands far right of where it stood.
[ "$(e2e_pixel_difference "$WORK/before.png" "$WORK/after.png")" != "0" ] || fail "the drag moved nothing"

step "the window can be made smaller than its contents"
xdotool windowsize "$WINDOW" 120 90
xsession_poll 5 bash -c "xwininfo -id $WINDOW | grep -q 'Width: 120'" || fail "the window could not be made 120 x 90"
