#!/usr/bin/env bash
# Builds the viewer for 64-bit Windows: one self-contained, statically linked
# sitegauge.exe and a zip holding it, cross-built here with MinGW-w64 against
# Qt and libspng built from Debian's own source packages (once, into a cache
# folder outside the checkout), then tests it under Wine.
#
#   ./windows.sh [--no-test] [CMAKE_ARGUMENT...]
#
# Arguments after the options go to CMake, e.g.
#   ./windows.sh -DSITEGAUGE_GRAPH_SERVICE_HOST=ranks.example.org
# SITEGAUGE_WINDOWS_BUILD: the build folder (default build-windows/);
# SITEGAUGE_WINDOWS_CACHE: Qt and libspng for Windows (default
# /var/cache/sitegauge-windows); SITEGAUGE_WINDOWS_JOBS: build jobs (3).
set -euo pipefail

SITEGAUGE_ROOT="$(cd "$(dirname "$0")" && pwd)"
WINDOWS_BUILD="${SITEGAUGE_WINDOWS_BUILD:-$SITEGAUGE_ROOT/build-windows}"
WINDOWS_CACHE="${SITEGAUGE_WINDOWS_CACHE:-/var/cache/sitegauge-windows}"
WINDOWS_JOBS="${SITEGAUGE_WINDOWS_JOBS:-3}"
TOOLCHAIN="$SITEGAUGE_ROOT/cmake/mingw-w64-x86_64.cmake"
MINGW=x86_64-w64-mingw32

RUN_TESTS=1
while [ $# -gt 0 ]; do
  case "$1" in
    --no-test) RUN_TESTS=0; shift ;;
    --help | -h) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
CMAKE_ARGUMENTS=("$@")

SITEGAUGE_PREPARE_DEFINE_ONLY=1 source "$SITEGAUGE_ROOT/scripts/prepare.sh"
source "$SITEGAUGE_ROOT/scripts/windows/debiansource.sh"
source "$SITEGAUGE_ROOT/scripts/windows/qt.sh"
source "$SITEGAUGE_ROOT/scripts/windows/spng.sh"
source "$SITEGAUGE_ROOT/scripts/windows/deflate.sh"
source "$SITEGAUGE_ROOT/scripts/windows/package.sh"

WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev ninja-build cmake dpkg-dev xz-utils
  qt6-base-dev-tools time
)
if [ "$RUN_TESTS" -eq 1 ]; then
  # Wine runs the tests; the end-to-end run also needs the Linux build of
  # the graph service and the X tools the Linux end-to-end tests use.
  WINDOWS_PACKAGES+=(wine wine64 "${SITEGAUGE_PACKAGES[@]}")
fi
sitegauge_install_packages "${WINDOWS_PACKAGES[@]}"

mkdir -p "$WINDOWS_CACHE"
QT_PREFIX=$(sitegauge_build_qt "$WINDOWS_CACHE" "$TOOLCHAIN")
SPNG_PREFIX=$(sitegauge_build_spng "$WINDOWS_CACHE" "$TOOLCHAIN")
DEFLATE_PREFIX=$(sitegauge_build_deflate "$WINDOWS_CACHE" "$TOOLCHAIN")
echo "Qt for Windows: $QT_PREFIX"
echo "libspng for Windows: $SPNG_PREFIX"

# What the toolchain file searches besides MinGW's own folder; pkg-config
# sees only the Windows libraries.
export SITEGAUGE_WINDOWS_PREFIXES="$QT_PREFIX;$SPNG_PREFIX;$DEFLATE_PREFIX"
export PKG_CONFIG_LIBDIR="$SPNG_PREFIX/lib/pkgconfig:$DEFLATE_PREFIX/lib/pkgconfig:/usr/$MINGW/lib/pkgconfig"
unset PKG_CONFIG_PATH

TEST_ARGUMENTS=(-DBUILD_TESTING=OFF)
if [ "$RUN_TESTS" -eq 1 ]; then
  HTTPLIB_SOURCE=$(sitegauge_debian_source cpp-httplib "$WINDOWS_CACHE/apt" "$WINDOWS_CACHE/src")
  TEST_ARGUMENTS=(-DBUILD_TESTING=ON -DSITEGAUGE_HTTPLIB_HEADER_DIR="$HTTPLIB_SOURCE"
                  -DCMAKE_CROSSCOMPILING_EMULATOR="$SITEGAUGE_ROOT/scripts/windows/wine-run.sh")
fi

cmake -S "$SITEGAUGE_ROOT" -B "$WINDOWS_BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DQt6_DIR="$QT_PREFIX/lib/cmake/Qt6" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DZLIB_LIBRARY="/usr/$MINGW/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$MINGW/include" \
  -DSITEGAUGE_VIEWER_ONLY=ON "${TEST_ARGUMENTS[@]}" \
  ${CMAKE_ARGUMENTS[@]+"${CMAKE_ARGUMENTS[@]}"}
cmake --build "$WINDOWS_BUILD" --parallel "$WINDOWS_JOBS"

EXE="$WINDOWS_BUILD/bin/sitegauge.exe"
$MINGW-strip "$EXE"
sitegauge_windows_check_exe "$EXE"
sitegauge_windows_zip "$EXE" "$WINDOWS_BUILD/sitegauge-windows-x86_64.zip" "$WINDOWS_CACHE/src"
echo "Built $EXE ($(du -k "$EXE" | cut -f1) KiB) and $WINDOWS_BUILD/sitegauge-windows-x86_64.zip"

[ "$RUN_TESTS" -eq 1 ] || exit 0

# One Wine prefix for every test, made once in the build folder.
export WINEPREFIX="$WINDOWS_BUILD/wine"
"$SITEGAUGE_ROOT/scripts/windows/wine-run.sh" --init
"$SITEGAUGE_ROOT/scripts/windows/wine-run.sh" --hold
status=0
(cd "$WINDOWS_BUILD" && ctest --output-on-failure --timeout 600 -j2) || status=$?
# The prefix's server, held without a display for the tests, ends before the
# end-to-end run starts one on its own virtual display.
"$SITEGAUGE_ROOT/scripts/windows/wine-run.sh" --release

# The end-to-end run against the real graph service, built for Linux.
cmake -S "$SITEGAUGE_ROOT" -B "$SITEGAUGE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$SITEGAUGE_BUILD" -j2 --target sitegauge-graphd slowgraphserver closerequest
host=$(sed -n 's/^SITEGAUGE_GRAPH_SERVICE_HOST:STRING=//p' "$WINDOWS_BUILD/CMakeCache.txt")
maker=$(sed -n 's/^SITEGAUGE_MAKER_HOME_PAGE:STRING=//p' "$WINDOWS_BUILD/CMakeCache.txt")
bash "$SITEGAUGE_ROOT/tests/e2e/wine_e2e.sh" "$EXE" "$SITEGAUGE_BUILD/bin/sitegauge-graphd" \
  "$SITEGAUGE_BUILD/tests/slowgraphserver" "$SITEGAUGE_BUILD/tests/closerequest" \
  "$WINDOWS_BUILD/e2e" "$host" "$maker" || status=$?
exit "$status"
