# shellcheck shell=bash
# Sourced by windows.sh: checks the built executable and packs the zip.

# sitegauge_windows_check_exe EXE: fails unless EXE is a 64-bit Windows GUI
# program that needs no DLL beyond the system's and carries its icon,
# version information and manifest.
sitegauge_windows_check_exe() {
  local exe="$1" headers
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -q "^Magic.*20b" <<<"$headers" || { echo "windows.sh: $exe is not a 64-bit (PE32+) program" >&2; return 1; }
  grep -q "^Subsystem.*(Windows GUI)" <<<"$headers" || { echo "windows.sh: $exe is not a GUI program" >&2; return 1; }
  local foreign
  foreign=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | grep -Ei '^(lib|qt|zlib|spng)' || true)
  [ -z "$foreign" ] || { echo "windows.sh: $exe needs DLLs that Windows does not have: $foreign" >&2; return 1; }
  local resources
  resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null)
  local what
  for what in "ICON" "VERSIONINFO" "Microsoft.Windows.Common-Controls"; do
    grep -q "$what" <<<"$resources" || { echo "windows.sh: $exe lacks its $what resource" >&2; return 1; }
  done
}

# sitegauge_windows_zip EXE ZIP SOURCES: the executable, a short
# text on it and the licence notices of everything linked into it.
sitegauge_windows_zip() {
  local exe="$1" zip="$2" sources="$3"
  local stage
  stage=$(mktemp -d)
  cp "$exe" "$stage/sitegauge.exe"
  cat >"$stage/README.txt" <<TEXT
Sitegauge Viewer for Windows (64-bit), $(date -u +%Y-%m-%d)

sitegauge.exe fetches a ranking graph of web sites from the Sitegauge graph
service and shows it; "File", "Save graph as..." writes it as a BMP file.
It is one self-contained program: copy it anywhere and start it; it needs
no installation and writes nothing but its temporary graph file (temp.png
beside the program, or in %LOCALAPPDATA%\\sitegauge\\cache when that folder
cannot be written, as under Program Files) and the files you save.

It runs on 64-bit Windows 10 and later, and under Wine.

LICENSES.txt holds the licence notices of the libraries built into it.
TEXT
  {
    echo "sitegauge.exe contains the following libraries, linked statically."
    echo
    echo "== Qt $SITEGAUGE_QT_VERSION (Debian source package qt6-base), under the GNU LGPL version 3 =="
    echo "Qt's source is Debian's qt6-base source package, unchanged; the program's own"
    echo "source and its build script (windows.sh) let it be linked again with another Qt."
    echo
    cat "$sources"/qt6-base-*/LICENSES/LGPL-3.0-only.txt
    echo
    echo "== Qt's bundled libraries (FreeType, HarfBuzz, PCRE2, libpng, zlib, double-conversion"
    echo "   and others): their notices as Debian's qt6-base copyright file lists them =="
    cat "$sources"/qt6-base-*/debian/copyright
    echo
    echo "== libspng (Debian source package libspng) =="
    cat "$sources"/libspng-*/LICENSE
    echo
    echo "== libdeflate (Debian source package libdeflate) =="
    cat "$sources"/libdeflate-*/COPYING
    echo
    echo "== zlib (Debian package libz-mingw-w64-dev) =="
    cat /usr/share/doc/libz-mingw-w64-dev/copyright
    echo
    echo "== MinGW-w64 run-time and winpthreads (Debian package mingw-w64-x86-64-dev) =="
    cat /usr/share/doc/mingw-w64-x86-64-dev/copyright
    echo
    echo "== GCC run-time libraries (libgcc, libstdc++), under the GCC Runtime Library Exception =="
    cat /usr/share/doc/gcc-mingw-w64-base/copyright
  } >"$stage/LICENSES.txt"
  # Windows' own text viewers want CR LF.
  sed -i 's/$/\r/' "$stage/README.txt" "$stage/LICENSES.txt"
  rm -f "$zip"
  (cd "$stage" && cmake -E tar cf "$zip" --format=zip sitegauge.exe README.txt LICENSES.txt)
  rm -rf "$stage"
}
