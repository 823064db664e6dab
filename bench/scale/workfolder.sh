# Sourced by the scale benchmarks: DAYS, LINES and CHURN (the percentage of
# each day's lines that are new names; 0 by default) from the arguments, the
# build's two programs copied into the work folder (so the build may go on
# meanwhile), and the name of day i's list from 2023-01-01 on.
#   source workfolder.sh PREFIX "$@"    (PREFIX: of the default work folder)
DAYS="${2:?usage: $(basename "$0") DAYS LINES [CHURN]}"
LINES="${3:?usage: $(basename "$0") DAYS LINES [CHURN]}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${SITEGAUGE_BUILD:-$ROOT/build}"
CHURN="${4:-0}"
[[ "$CHURN" =~ ^[0-9]+$ && "$CHURN" -le 100 ]] || { echo "CHURN is a percentage from 0 to 100, not '$CHURN'" >&2; exit 1; }
WORK="${SCALE_WORK:-$BUILD/$1-$DAYS-$LINES$([ "$CHURN" = 0 ] || echo "-churn$CHURN")}"
for program in sitegauge-graphd sitegauge-bench-scale; do
  [ -x "$BUILD/bin/$program" ] || { echo "missing $BUILD/bin/$program: build the project first" >&2; exit 1; }
done
mkdir -p "$WORK"
cp "$BUILD/bin/sitegauge-graphd" "$BUILD/bin/sitegauge-bench-scale" "$WORK/"
cd "$WORK"

FIRST_DAY_SECONDS=$(date -u -d 2023-01-01 +%s)
# dayOf I: the ISO day of list I (0 = 2023-01-01).
dayOf() { date -u -d "@$((FIRST_DAY_SECONDS + $1 * 86400))" +%F; }
