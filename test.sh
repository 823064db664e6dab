#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
# --sanitize: the same suite built with ASan and UBSan in build-sanitize/.
if [ "${1:-}" = "--sanitize" ]; then
  shift
  source "$(dirname "$0")/tests/sanitize/environment.sh"
fi
source "$(dirname "$0")/scripts/prepare.sh"
cd "$SITEGAUGE_BUILD"
ctest --output-on-failure --timeout 600 "$@"
