# Sourced by the scale benchmarks: DAYS and LINES from the arguments, the
# build's two programs copied into the work folder (so the build may go on
# meanwhile), and the name of day i's list from 2023-01-01 on.
#   source workfolder.sh PREFIX "$@"    (PREFIX: of the default work folder)
DAYS="${2:?usage: $(basename "$0") DAYS LINES}"
LINES="${3:?usage: $(basename "$0") DAYS LINES}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${SITEGAUGE_BUILD:-$ROOT/build}"
WORK="${SCALE_WORK:-$BUILD/$1-$DAYS-$LINES}"
for program in sitegauge-graphd sitegauge-bench-scale; do
  [ -x "$BUILD/bin/$program" ] || { echo "missing $BUILD/bin/$program: build the project first" >&2; exit 1; }
done
mkdir -p "$WORK"
cp "$BUILD/bin/sitegauge-graphd" "$BUILD/bin/sitegauge-bench-scale" "$WORK/"
cd "$WORK"

FIRST_DAY_SECONDS=$(date -u -d 2023-01-01 +%s)
# dayOf I: the ISO day of list I (0 = 2023-01-01).
dayOf() { date -u -d "@$((FIRST_DAY_SECONDS + $1 * 86400))" +%F; }
