#!/usr/bin/env bash
# Sourced by run.sh and test.sh: installs what the build and tests need from
# Debian's archive (only when something is missing), then configures and builds.
set -euo pipefail

SITEGAUGE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SITEGAUGE_BUILD="${SITEGAUGE_BUILD:-$SITEGAUGE_ROOT/build}"

SITEGAUGE_PACKAGES=(
  g++ make cmake pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-svg-dev libgl-dev libspng-dev zlib1g-dev libdeflate-dev libfontconfig-dev
  libcpp-httplib-dev libssl-dev libbrotli-dev
  libsqlite3-dev sqlite3 libarchive-dev libboost1.81-dev
  libidn2-dev libpsl-dev publicsuffix
  fonts-dejavu-core fonts-liberation fonts-noto-core fonts-noto-cjk xdg-utils curl nginx systemd
  xvfb xauth xdotool x11-utils imagemagick libx11-dev poppler-utils time
  chromium chromium-driver python3 python3-selenium python3-prometheus-client
)

sitegauge_install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # Packages such as nginx start their system service when installed; the
  # tests start their own servers on loopback ports, so keep daemons down.
  local policy=/usr/sbin/policy-rc.d made_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && made_policy=1
  fi
  local status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$made_policy" ] || $sudo rm -f "$policy"
  return "$status"
}

sitegauge_build() {
  cmake -S "$SITEGAUGE_ROOT" -B "$SITEGAUGE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${SITEGAUGE_CMAKE_OPTIONS[@]+"${SITEGAUGE_CMAKE_OPTIONS[@]}"} >/dev/null
  # As many jobs as cores, at most 4.
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  cmake --build "$SITEGAUGE_BUILD" -j"$((cores < 4 ? cores : 4))"
}

[ -z "${SITEGAUGE_PREPARE_DEFINE_ONLY:-}" ] || return 0 # windows.sh takes the helpers only
sitegauge_install_packages "${SITEGAUGE_PACKAGES[@]}" ${SITEGAUGE_EXTRA_PACKAGES[@]+"${SITEGAUGE_EXTRA_PACKAGES[@]}"}
sitegauge_build
