#!/usr/bin/env bash
# Peak memory of downloadFile fetching a 1 GiB body from a local server.
# Usage: bench/download/run.sh [BUILD_DIR] [BYTES]   (default: build, 1 GiB)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bytes="${2:-1073741824}"
bench="$build/bin/sitegauge-bench-download"
[[ -x "$bench" ]] || { echo "build first: cmake --build $build --target sitegauge-bench-download" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; then
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bench" serve "$bytes" >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^port ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
port="$(sed -n 's/^port //p' "$work/server.out")"
[[ -n "$port" ]] || { echo "the server did not start" >&2; exit 1; }

# The downloader writes into a temporary folder of its own and removes it.
TMPDIR="$work" "$bench" fetch "http://127.0.0.1:$port/body" "$bytes"
