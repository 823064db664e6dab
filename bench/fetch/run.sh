#!/usr/bin/env bash
# The viewer's fetch where it used to hurt, each against the way it was done
# before: a gzip-coded answer, a decode to the 1 GiB limit, and the time from
# a close request during a trickling answer to the program's end (the real
# viewer under Xvfb, through the end-to-end test's script).
# Usage: bench/fetch/run.sh [BUILD_DIR] [RUNS]   (default: build, 5)
# The close runs use the build's built-in service address: nothing else may
# listen there meanwhile.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath "${1:-$here/../../build}")"
runs="${2:-5}"
bench="$build/bin/sitegauge-bench-fetch"
for program in "$bench" "$build/bin/sitegauge" "$build/tests/slowgraphserver" "$build/tests/closerequest"; do
  [[ -x "$program" ]] || { echo "build first: $program is missing" >&2; exit 1; }
done
listen=$(sed -n 's/^SITEGAUGE_GRAPH_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")

"$bench" gzip "$runs"
echo
"$bench" decode "$runs"
echo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
times=()
for run in $(seq 1 "$runs"); do
  out=$(bash "$here/../../tests/e2e/close_e2e.sh" "$build/bin/sitegauge" "$build/tests/slowgraphserver" \
          "$build/tests/closerequest" "$work/close-$run" "$listen" 2>&1) || { echo "$out" >&2; exit 1; }
  times+=("$(sed -n 's/^the viewer ended \([0-9]*\) ms after the close request$/\1/p' <<<"$out")")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
n=${#sorted[@]}
if (( n % 2 )); then median=${sorted[n / 2]}; else median=$(( (sorted[n / 2 - 1] + sorted[n / 2]) / 2 )); fi
echo "close during a trickling answer to the program's end: min ${sorted[0]}  median $median  max ${sorted[n - 1]} ms ($n runs)"
