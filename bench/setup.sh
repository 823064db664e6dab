#!/usr/bin/env bash
# Installs what the benchmarks measure against besides the build (rrdtool,
# wrk; the sqlite3 shell comes with the build's packages), then builds.
set -euo pipefail
SITEGAUGE_EXTRA_PACKAGES=(rrdtool wrk)
source "$(dirname "$0")/../scripts/prepare.sh"
