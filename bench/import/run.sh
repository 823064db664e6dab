#!/usr/bin/env bash
# Import benchmark: one generated million-line daily list imported by
# `sitegauge-graphd import`, against the sqlite3 shell's .import of the same
# file into a plain row-per-rank schema. Prints min/median/max of RUNS runs of each case
# and the ratio of the medians.
#
#   bench/import/run.sh                      (RUNS=5, LINES=1000000)
#   SITEGAUGE_BUILD=/path/to/build RUNS=3 bench/import/run.sh
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${SITEGAUGE_BUILD:-$ROOT/build}"
RUNS="${RUNS:-5}"
LINES="${LINES:-1000000}"
DRIVER="$BUILD/bin/bench_import_driver"
[ -x "$DRIVER" ] || { echo "missing $DRIVER: build the project first (cmake --build $BUILD)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is missing (Debian package sqlite3)" >&2; exit 1; }
if [ -x "$BUILD/bin/sitegauge-graphd" ]; then
  IMPORTER=("$BUILD/bin/sitegauge-graphd" import)
else
  IMPORTER=("$DRIVER" import) # the same importer, linked on its own
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/sitegauge-import-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

DAY1=2024-05-01 DAY1_NUMBER=19844 # days since 1970-01-01
DAY2=2024-05-02 DAY2_NUMBER=19845
echo "importer: ${IMPORTER[*]}"
echo "sqlite3:  $(sqlite3 --version | cut -d' ' -f1)"
echo "machine:  $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Generating two $LINES-line lists in $WORK ..."
"$DRIVER" makelist "$LINES" "list-$DAY1.csv"
# The next day: the same sites in another order (a fixed shuffle).
cut -d, -f2 "list-$DAY1.csv" | shuf --random-source=<(yes) | awk '{ print NR "," $0 }' >"list-$DAY2.csv"
gzip -6 -c "list-$DAY1.csv" >"gz-$DAY1.csv.gz"

# The reference gets the plainest schema for the same content, one row per
# (domain, day) as the store's first format had it, and the importer's
# connection settings.
cat >schema.sql <<'SQL'
CREATE TABLE domains(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE ranks(domain_id INTEGER NOT NULL, day INTEGER NOT NULL, rank INTEGER NOT NULL,
                   PRIMARY KEY(domain_id, day)) WITHOUT ROWID;
CREATE INDEX ranks_by_day ON ranks(day);
SQL
SETTINGS="PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-524288;"

# The shell's way into the same tables: .import into a staging table, then SQL.
reference_sql() { # LIST DAY-NUMBER
  cat <<SQL
$SETTINGS
BEGIN;
CREATE TEMP TABLE staging(rank INTEGER, domain TEXT);
.import --csv $1 staging
INSERT OR IGNORE INTO domains(name) SELECT lower(domain) FROM staging;
DELETE FROM ranks WHERE day = $2;
INSERT INTO ranks(domain_id, day, rank)
  SELECT d.id, $2, s.rank FROM staging s JOIN domains d ON d.name = lower(s.domain);
COMMIT;
SQL
}
reference_sql "list-$DAY1.csv" $DAY1_NUMBER >ref-day1.sql
reference_sql "list-$DAY2.csv" $DAY2_NUMBER >ref-day2.sql
# The floor: the bare .import into a two-column table, no index, no ids.
printf '%s\nCREATE TABLE raw(rank INTEGER, domain TEXT);\n.import --csv %s raw\n' "$SETTINGS" "list-$DAY1.csv" >raw.sql

declare -A TIMES
timed() { # NAME STDIN-FILE COMMAND...
  local start end
  start=$(date +%s%N)
  if ! "${@:3}" <"$2" >out.log 2>err.log; then
    echo "$1 failed:" >&2
    cat err.log >&2
    exit 1
  fi
  end=$(date +%s%N)
  TIMES[$1]+="$(((end - start) / 1000000)) "
}
remove_store() { rm -f "$1" "$1-wal" "$1-shm"; }
new_reference() { remove_store "$1"; sqlite3 "$1" <schema.sql; }
ranks_in() { sqlite3 "$1" "SELECT count(*) FROM ranks WHERE day = $2"; }
ours_ranks_in() { sqlite3 "$1" "SELECT ranks FROM days WHERE day = $2"; }

# Stores holding day 1, for the next-day runs (not timed).
remove_store ours-day1.db
"${IMPORTER[@]}" --db ours-day1.db "list-$DAY1.csv" >/dev/null
new_reference ref-day1.db
sqlite3 ref-day1.db <ref-day1.sql >/dev/null

for run in $(seq "$RUNS"); do
  echo "run $run of $RUNS"
  remove_store ours.db
  timed "first day: sitegauge-graphd import" /dev/null "${IMPORTER[@]}" --db ours.db "list-$DAY1.csv"
  new_reference ref.db
  timed "first day: sqlite3 .import + SQL" ref-day1.sql sqlite3 ref.db
  remove_store raw.db
  timed "first day: sqlite3 bare .import" raw.sql sqlite3 raw.db

  remove_store ours.db
  cp ours-day1.db ours.db
  timed "next day: sitegauge-graphd import" /dev/null "${IMPORTER[@]}" --db ours.db "list-$DAY2.csv"
  remove_store ref.db
  cp ref-day1.db ref.db
  timed "next day: sqlite3 .import + SQL" ref-day2.sql sqlite3 ref.db
  [ "$(ours_ranks_in ours.db $DAY2_NUMBER)" = "$LINES" ] && [ "$(ranks_in ref.db $DAY2_NUMBER)" = "$LINES" ] ||
    { echo "the two stores disagree on the number of ranks" >&2; exit 1; }

  remove_store ours.db
  timed "first day, gzip: sitegauge-graphd import" /dev/null "${IMPORTER[@]}" --db ours.db "gz-$DAY1.csv.gz"
done

median_of() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() { tr ' ' '\n' <<<"$1" | grep . | sort -n |
  awk '{ v[NR] = $1 } END { printf "%7.2f %7.2f %7.2f", v[1] / 1000, v[int((NR + 1) / 2)] / 1000, v[NR] / 1000 }'; }

echo
printf '%-42s %7s %7s %7s   (seconds, %s runs, %s lines)\n' "case" "min" "median" "max" "$RUNS" "$LINES"
for name in "first day: sitegauge-graphd import" "first day: sqlite3 .import + SQL" "first day: sqlite3 bare .import" \
  "next day: sitegauge-graphd import" "next day: sqlite3 .import + SQL" "first day, gzip: sitegauge-graphd import"; do
  printf '%-42s %s\n' "$name" "$(summary "${TIMES[$name]}")"
done
ratio() { awk -v a="$(median_of "${TIMES[$1]}")" -v b="$(median_of "${TIMES[$2]}")" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "ratio, median sitegauge-graphd import / median sqlite3 (below 1: the importer is faster)"
echo "  first day vs .import + SQL (row per rank):  $(ratio "first day: sitegauge-graphd import" "first day: sqlite3 .import + SQL")"
echo "  next day  vs .import + SQL (row per rank):  $(ratio "next day: sitegauge-graphd import" "next day: sqlite3 .import + SQL")"
echo "  first day vs bare .import (no schema):     $(ratio "first day: sitegauge-graphd import" "first day: sqlite3 bare .import")"
