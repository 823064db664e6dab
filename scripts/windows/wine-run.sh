#!/usr/bin/env bash
# Runs a Windows program under Wine: CTest's emulator for the cross-built
# tests and the end-to-end run's starter. WINEPREFIX names the prefix
# (windows.sh uses build-windows/wine). "--init" makes the prefix.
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
exec wine "$@"
