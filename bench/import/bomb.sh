#!/usr/bin/env bash
# Hostile-file benchmark: files a few MB on disk that inflate far past what a
# list may hold, imported by `sitegauge-graphd import` with its default limits.
# Each must be refused (exit status 1, the limit named) quickly and within
# bounded memory. Prints min/median/max of RUNS runs of wall time, CPU time
# and peak memory (VmHWM, from /usr/bin/time -v, Debian package time).
#
#   bench/import/bomb.sh                    (RUNS=3, BYTES=5 GiB)
#   SITEGAUGE_BUILD=/path/to/build RUNS=5 bench/import/bomb.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${SITEGAUGE_BUILD:-$ROOT/build}"
RUNS="${RUNS:-3}"
BYTES="${BYTES:-5368709120}"
DRIVER="$BUILD/bin/bench_import_driver"
[ -x "$DRIVER" ] || { echo "missing $DRIVER: build the project first (cmake --build $BUILD)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (Debian package time)" >&2; exit 1; }
if [ -x "$BUILD/bin/sitegauge-graphd" ]; then
  IMPORTER=("$BUILD/bin/sitegauge-graphd" import)
else
  IMPORTER=("$DRIVER" import)
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/sitegauge-bomb-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
echo "importer: ${IMPORTER[*]}"
echo "machine:  $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Writing the files ($BYTES bytes once decompressed) ..."
"$DRIVER" makebomb gzip "$BYTES" bomb-2024-05-01.csv.gz
"$DRIVER" makebomb zip "$BYTES" nolines-2024-05-01.csv.zip
ls -l bomb-2024-05-01.csv.gz nolines-2024-05-01.csv.zip | awk '{ print "  " $9 ": " $5 " bytes on disk" }'

declare -A WALL CPU PEAK
measure() { # NAME FILE EXPECTED-WORDS
  rm -f bench.db bench.db-wal bench.db-shm
  local status=0
  /usr/bin/time -v -o time.log "${IMPORTER[@]}" --db bench.db "$2" >out.log 2>err.log || status=$?
  if [ "$status" != 1 ] || ! grep -q -- "$3" err.log; then
    echo "$1: expected a refusal naming '$3', got status $status:" >&2
    cat err.log >&2
    exit 1
  fi
  WALL[$1]+="$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' time.log) "
  CPU[$1]+="$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' time.log) "
  PEAK[$1]+="$(awk -F': ' '/Maximum resident set size/ { print $2 / 1024 }' time.log) "
  sed -n '1p' err.log | cut -c1-160 >message.log
}

for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS"
  measure "gzip of 1,bomb.example lines" bomb-2024-05-01.csv.gz "the limit --max-"
  echo "  $(cat message.log)"
  measure "zip without line ends" nolines-2024-05-01.csv.zip "the limit --max-bytes"
  echo "  $(cat message.log)"
done

summary() { tr ' ' '\n' <<<"$1" | grep . | sort -g |
  awk '{ v[NR] = $1 } END { printf "%8.2f %8.2f %8.2f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo
printf '%-30s %-8s %8s %8s %8s\n' "case ($RUNS runs)" "figure" "min" "median" "max"
for name in "gzip of 1,bomb.example lines" "zip without line ends"; do
  printf '%-30s %-8s %s\n' "$name" "wall s" "$(summary "${WALL[$name]}")"
  printf '%-30s %-8s %s\n' "" "CPU s" "$(summary "${CPU[$name]}")"
  printf '%-30s %-8s %s\n' "" "peak MiB" "$(summary "${PEAK[$name]}")"
done
