# shellcheck shell=bash
# Sourced by windows.sh: builds Qt's base modules for 64-bit Windows from
# Debian's qt6-base source package, once. The result is installed into a cache
# folder outside the checkout whose name holds Qt's version and a digest of the
# options and toolchain, so a changed option builds a new Qt beside the old one
# and every later run reuses it.

SITEGAUGE_QT_VERSION=6.4.2
SITEGAUGE_QT_JOBS="${SITEGAUGE_QT_JOBS:-4}"

# What the viewer and its tests need of Qt (Core, Gui, Widgets, Network, Test
# and the Windows platform plugin), nothing more. Debian's source leaves out
# the bundled SQLite and the Wintab headers, hence no SQL and no tablet events.
SITEGAUGE_QT_OPTIONS=(
  -xplatform win32-g++ -static -static-runtime -release
  -no-opengl -no-dbus -no-icu -no-openssl -no-pkg-config
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -qt-doubleconversion
  -no-feature-tabletevent -no-feature-sql -no-feature-printsupport
  -nomake examples -nomake tests
  -qt-host-path /usr
)

# sitegauge_qt_prefix CACHE TOOLCHAIN: prints the folder this Qt goes to.
sitegauge_qt_prefix() {
  local cache="$1" toolchain="$2" digest
  digest=$( { echo "$SITEGAUGE_QT_VERSION"; printf '%s\n' "${SITEGAUGE_QT_OPTIONS[@]}"; cat "$toolchain"; \
              x86_64-w64-mingw32-g++-posix --version | head -n1; } | sha256sum | cut -c1-12)
  echo "$cache/qt-$SITEGAUGE_QT_VERSION-$digest"
}

# sitegauge_build_qt CACHE TOOLCHAIN: builds Qt into sitegauge_qt_prefix unless
# it is there already; prints the prefix. The build's wall and CPU time and the
# machine's load go to <prefix>/build-time.txt.
sitegauge_build_qt() {
  local cache="$1" toolchain="$2" prefix
  prefix=$(sitegauge_qt_prefix "$cache" "$toolchain")
  # One build at a time: a second run waits for the first and reuses it.
  local lock
  exec {lock}>"$prefix.lock"
  if ! flock -n "$lock"; then
    echo "windows.sh: another build of this Qt runs into $prefix; waiting for it" >&2
    flock "$lock"
  fi
  if [ -f "$prefix/.complete" ]; then
    exec {lock}>&-
    echo "$prefix"
    return 0
  fi
  local src
  src=$(sitegauge_debian_source qt6-base "$cache/apt" "$cache/src")
  local build="$prefix.build"
  rm -rf "$build" "$prefix"
  mkdir -p "$build"
  echo "windows.sh: building Qt $SITEGAUGE_QT_VERSION for Windows into $prefix ($SITEGAUGE_QT_JOBS jobs; an hour and a half on a busy 8-core machine)" >&2
  local load_before
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  (
    cd "$build"
    /usr/bin/time -f "%e %U %S" -o "$build/time.txt" bash -c '
      set -e
      "$1/configure" -prefix "$2" "${@:5}" -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$3" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
      cmake --build . --parallel "$4"
      cmake --install .
    ' qtbuild "$src" "$prefix" "$toolchain" "$SITEGAUGE_QT_JOBS" "${SITEGAUGE_QT_OPTIONS[@]}"
  ) >"$cache/qt-build.log" 2>&1 || {
    echo "windows.sh: the Qt build failed; its log is $cache/qt-build.log" >&2
    tail -n 30 "$cache/qt-build.log" >&2
    exec {lock}>&-
    return 1
  }
  local wall user sys
  read -r wall user sys <"$build/time.txt"
  {
    echo "Qt $SITEGAUGE_QT_VERSION for Windows, $SITEGAUGE_QT_JOBS jobs on $(nproc) cores"
    echo "wall ${wall} s, CPU $(awk -v u="$user" -v s="$sys" "BEGIN{print u+s}") s (user $user, system $sys)"
    echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "installed: $(du -sm "$prefix" | cut -f1) MB"
    echo "options: ${SITEGAUGE_QT_OPTIONS[*]}"
  } >"$prefix/build-time.txt"
  rm -rf "$build"
  touch "$prefix/.complete"
  exec {lock}>&-
  cat "$prefix/build-time.txt" >&2
  echo "$prefix"
}
