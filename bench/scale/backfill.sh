#!/usr/bin/env bash
# Back-filling benchmark: DAYS made-up daily lists of LINES lines (from
# 2023-01-01 on), imported once by a single `sitegauge-graphd import` given
# every file in a shuffled order, and once by one import per file in day
# order. Prints both times, the days each store holds and how many are
# folded, and checks that both hold the same content version.
#
#   bench/scale/backfill.sh DAYS LINES            (for example 40 1000000)
#   SCALE_WORK=/big/disk/folder bench/scale/backfill.sh 40 1000000
set -euo pipefail

source "$(dirname "$0")/workfolder.sh" backfill "$@"
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is missing (Debian package sqlite3)" >&2; exit 1; }
rm -f shuffled.db* in-order.db* list-*.csv

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $DAYS days of $LINES lines ($CHURN % new names a day) in $WORK"
lists=()
for ((i = 0; i < DAYS; i++)); do
  list="list-$(dayOf "$i").csv"
  ./sitegauge-bench-scale makeday "$LINES" "$i" "$list" "$CHURN"
  lists+=("$list")
done

now() { date +%s%N; }
start=$(now)
./sitegauge-graphd import --db shuffled.db $(printf '%s\n' "${lists[@]}" | shuf) >shuffled.log 2>&1 || { cat shuffled.log >&2; exit 1; }
shuffled_ms=$((($(now) - start) / 1000000))

start=$(now)
for list in "${lists[@]}"; do
  ./sitegauge-graphd import --db in-order.db "$list" >>in-order.log 2>&1 || { cat in-order.log >&2; exit 1; }
done
in_order_ms=$((($(now) - start) / 1000000))

summary() { sqlite3 "$1" "SELECT count(*) || ' days, ' || sum(folded) || ' folded, content ' || (SELECT value FROM meta WHERE key = 'content') FROM days"; }
echo "one import, files shuffled: $shuffled_ms ms ($(summary shuffled.db))"
echo "one import a day, in order: $in_order_ms ms ($(summary in-order.db))"
# Both hold the same days and content; the in-order store may still have a
# month folding by slices, which changes where its days are, not what they say.
[ "$(sqlite3 shuffled.db "SELECT value FROM meta WHERE key = 'content'")" = \
  "$(sqlite3 in-order.db "SELECT value FROM meta WHERE key = 'content'")" ] || { echo "the two stores differ" >&2; exit 1; }
rm -f list-*.csv
