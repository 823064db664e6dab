#!/usr/bin/env bash
# Scale benchmark: DAYS made-up daily lists of LINES lines (see scaletool.cpp
# for how they are made), imported one day at a time by
# `sitegauge-graphd import`, from 2023-01-01 on. Prints the import time of
# checkpoint days (1, 2, 30, 100, 365), min/median/max over all days with and
# without fold work (a slice of the month before, or a whole month), the
# bytes per stored rank (database file and WAL), and the store-read and
# whole-request times of a 10-domain chart.
#
#   bench/scale/run.sh DAYS LINES [CHURN]         (for example 365 1000000, or 30 1000000 10)
#   SITEGAUGE_BUILD=/path/to/build SCALE_WORK=/big/disk/folder bench/scale/run.sh 60 1000000
#
# The binaries are copied into the work folder first, so the build may go on
# meanwhile; the store is kept (WORK/store.db), the lists are removed once imported.
# CHURN: the percentage of each day's lines that are names never listed before.
set -euo pipefail

source "$(dirname "$0")/workfolder.sh" scale "$@"
rm -f store.db store.db-wal store.db-shm days.log

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $DAYS days of $LINES lines ($CHURN % new names a day) in $WORK"
for ((i = 0; i < DAYS; i++)); do
  day=$(dayOf "$i")
  list="list-$day.csv"
  ./sitegauge-bench-scale makeday "$LINES" "$i" "$list" "$CHURN"
  start=$(date +%s%N)
  ./sitegauge-graphd import --db store.db "$list" >import.log 2>&1 || { cat import.log >&2; exit 1; }
  end=$(date +%s%N)
  rm -f "$list"
  folded=$(grep -cE ': fold(ed|ing) ' import.log || true) # a month folded, or a slice of one
  bytes=$(( $(stat -c %s store.db) + $( [ -f store.db-wal ] && stat -c %s store.db-wal || echo 0) ))
  ms=$(((end - start) / 1000000))
  echo "$((i + 1)) $day $ms $folded $bytes" >>days.log
  case $((i + 1)) in 1 | 2 | 30 | 100 | 365) echo "day $((i + 1)) ($day): import $ms ms, store $bytes bytes" ;; esac
done

summary() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%d / %d / %d ms (%d days)", v[1], v[int((NR + 1) / 2)], v[NR], NR; else printf "none" }'; }
echo
echo "import, days without a fold, min / median / max: $(awk '$4 == 0 { print $3 }' days.log | summary)"
echo "import, days with fold work (a slice of the last month), min / median / max: $(awk '$4 > 0 { print $3 }' days.log | summary)"
ranks=$(sqlite3 store.db "SELECT total(ranks) FROM days" | cut -d. -f1)
bytes=$(tail -1 days.log | cut -d' ' -f5)
echo "store: $bytes bytes (database and WAL) for $ranks ranks: $(awk -v b="$bytes" -v r="$ranks" 'BEGIN { printf "%.2f", b / r }') bytes per rank"
echo "  $(sqlite3 store.db "SELECT count(*) || ' days, ' || sum(folded) || ' folded' FROM days")"
./sitegauge-bench-scale chart store.db "$LINES" 50
