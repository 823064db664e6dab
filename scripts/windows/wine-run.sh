#!/usr/bin/env bash
# Runs a Windows program under Wine: CTest's emulator for the cross-built
# tests and the end-to-end run's starter. WINEPREFIX names the prefix
# (windows.sh uses build-windows/wine). "--init" makes the prefix; "--hold"
# keeps the prefix's Wine server and its services running until "--release"
# ends them.
#
# Wine workarounds:
# - WINEDLLOVERRIDES turns off Wine's Mono and Gecko, whose installers would
#   otherwise ask for a download on the first start of a prefix.
# - WINEDEBUG=-all keeps Wine's own "fixme" lines out of the tests' output.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${1:-}" = "--init" ]; then
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
  wineserver --wait
  exit 0
fi
# - A test program that is the first Wine process of a prefix, starting its
#   server and services while another starts beside it, could hang until its
#   time-out; the tests therefore run against a server held running, its
#   services brought up by one program before them.
if [ "${1:-}" = "--hold" ]; then
  wineserver --persistent
  wine cmd /c exit >/dev/null 2>&1
  exit 0
fi
if [ "${1:-}" = "--release" ]; then
  wineserver --kill
  wineserver --wait
  exit 0
fi
exec wine "$@"
