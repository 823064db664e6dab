#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
source "$(dirname "$0")/scripts/prepare.sh"
cd "$SITEGAUGE_BUILD"
ctest --output-on-failure --timeout 600 "$@"
