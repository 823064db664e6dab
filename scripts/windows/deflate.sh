# shellcheck shell=bash
# Sourced by windows.sh: builds libdeflate for 64-bit Windows from Debian's
# own libdeflate source package, as a static library, once into the cache
# folder, with a pkg-config file. Without LIBDEFLATE_DLL its header declares
# the functions for static linking.

# sitegauge_build_deflate CACHE TOOLCHAIN: prints the prefix.
sitegauge_build_deflate() {
  local cache="$1" toolchain="$2" src version digest prefix
  src=$(sitegauge_debian_source libdeflate "$cache/apt" "$cache/src")
  version=$(basename "$src" | sed 's/^libdeflate-//')
  digest=$( { cat "$toolchain" "${BASH_SOURCE[0]}"; x86_64-w64-mingw32-gcc-posix --version | head -n1; } \
            | sha256sum | cut -c1-12)
  prefix="$cache/libdeflate-$version-$digest"
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return 0
  fi
  rm -rf "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/obj"
  # The library's C files (its CPU-specific ones choose themselves by the
  # target), compiled as its own Makefile does, without the programs.
  local cc=x86_64-w64-mingw32-gcc-posix file objects=()
  : >"$cache/libdeflate-build.log"
  for file in "$src"/lib/*.c "$src"/lib/*/*.c; do
    local object
    object="$prefix/obj/$(basename "$(dirname "$file")")-$(basename "$file" .c).o"
    if ! "$cc" -O2 -std=c99 -fvisibility=hidden -DNDEBUG -I"$src" -c "$file" -o "$object" \
           >>"$cache/libdeflate-build.log" 2>&1; then
      echo "windows.sh: the libdeflate build failed; its log is $cache/libdeflate-build.log" >&2
      tail -n 20 "$cache/libdeflate-build.log" >&2
      return 1
    fi
    objects+=("$object")
  done
  if ! x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libdeflate.a" "${objects[@]}" \
         >>"$cache/libdeflate-build.log" 2>&1; then
    echo "windows.sh: archiving libdeflate failed; its log is $cache/libdeflate-build.log" >&2
    return 1
  fi
  rm -rf "$prefix/obj"
  cp "$src/libdeflate.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$prefix
Name: libdeflate
Description: DEFLATE, zlib and gzip compression (static, for Windows)
Version: $version
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -ldeflate
PC
  touch "$prefix/.complete"
  echo "$prefix"
}
