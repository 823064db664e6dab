# shellcheck shell=bash
# Sourced by windows.sh: fetches a Debian source package through a private apt
# configuration, so the machine's own apt sources and lists stay as they are.
# The deb-src entry mirrors the archive /etc/apt/sources.list.d/debian.sources
# names for the binary packages (Debian 12, main).

SITEGAUGE_DEBIAN_MIRROR="${SITEGAUGE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
SITEGAUGE_DEBIAN_SUITE="${SITEGAUGE_DEBIAN_SUITE:-bookworm}"

# sitegauge_private_apt DIR: prints the apt options of a configuration kept in DIR.
sitegauge_private_apt_options() {
  local dir="$1"
  printf '%s\n' \
    "-o" "Dir::Etc::SourceList=$dir/sources.list" \
    "-o" "Dir::Etc::SourceParts=$dir/sources.list.d" \
    "-o" "Dir::State::Lists=$dir/lists" \
    "-o" "Dir::Cache=$dir/cache" \
    "-o" "APT::Sandbox::User=root"
}

sitegauge_private_apt_update() {
  local dir="$1"
  mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  local entry="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $SITEGAUGE_DEBIAN_MIRROR $SITEGAUGE_DEBIAN_SUITE main"
  if [ "$(cat "$dir/sources.list" 2>/dev/null)" != "$entry" ] || ! ls "$dir/lists/"*Sources* >/dev/null 2>&1; then
    echo "$entry" >"$dir/sources.list"
    local opts
    mapfile -t opts < <(sitegauge_private_apt_options "$dir")
    apt-get -qq "${opts[@]}" update >&2
  fi
}

# sitegauge_debian_source PACKAGE APTDIR DEST: unpacks PACKAGE's source into
# DEST/<package>-<version>/ (once) and prints that folder.
sitegauge_debian_source() {
  local package="$1" aptdir="$2" dest="$3"
  sitegauge_private_apt_update "$aptdir"
  local opts
  mapfile -t opts < <(sitegauge_private_apt_options "$aptdir")
  mkdir -p "$dest"
  local found
  found=$(find "$dest" -maxdepth 1 -mindepth 1 -type d -name "${package}-*" | head -n1)
  if [ -z "$found" ]; then
    (cd "$dest" && apt-get -qq "${opts[@]}" source "$package" >&2)
    found=$(find "$dest" -maxdepth 1 -mindepth 1 -type d -name "${package}-*" | head -n1)
  fi
  [ -n "$found" ] || { echo "windows.sh: no source of $package unpacked in $dest" >&2; return 1; }
  echo "$found"
}
