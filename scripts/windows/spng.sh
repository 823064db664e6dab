# shellcheck shell=bash
# Sourced by windows.sh: builds libspng for 64-bit Windows from Debian's own
# libspng source package, as a static library on MinGW's zlib
# (libz-mingw-w64-dev), once into the cache folder, with a pkg-config file
# that names both static libraries and SPNG_STATIC (without it spng.h
# declares its functions as imported from a DLL). MinGW's static zlib is
# copied beside libspng, where -lz finds it before the import library of
# zlib1.dll.

# sitegauge_build_spng CACHE TOOLCHAIN: prints the prefix.
sitegauge_build_spng() {
  local cache="$1" toolchain="$2" src version digest prefix
  src=$(sitegauge_debian_source libspng "$cache/apt" "$cache/src")
  version=$(basename "$src" | sed 's/^libspng-//')
  digest=$( { cat "$toolchain" "${BASH_SOURCE[0]}"; x86_64-w64-mingw32-gcc-posix --version | head -n1; } \
            | sha256sum | cut -c1-12)
  prefix="$cache/libspng-$version-$digest"
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return 0
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  # One C file: compiled as the package's own build would, without its
  # CMake, which insists on a DLL beside the static library.
  local cc=x86_64-w64-mingw32-gcc-posix
  if ! "$cc" -O2 -std=c99 -DSPNG_STATIC -DSPNG__BUILD -c "$src/spng/spng.c" -o "$prefix/spng.o" \
         >"$cache/libspng-build.log" 2>&1 ||
     ! x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libspng.a" "$prefix/spng.o" >>"$cache/libspng-build.log" 2>&1; then
    echo "windows.sh: the libspng build failed; its log is $cache/libspng-build.log" >&2
    tail -n 20 "$cache/libspng-build.log" >&2
    return 1
  fi
  rm -f "$prefix/spng.o"
  cp "$src/spng/spng.h" "$prefix/include/"
  cp /usr/x86_64-w64-mingw32/lib/libz.a "$prefix/lib/"
  cat >"$prefix/lib/pkgconfig/spng.pc" <<PC
prefix=$prefix
Name: spng
Description: PNG decoding and encoding library (static, for Windows)
Version: $version
Cflags: -I\${prefix}/include -DSPNG_STATIC
Libs: -L\${prefix}/lib -lspng -lz
PC
  touch "$prefix/.complete"
  echo "$prefix"
}
