# Sourced by `test.sh --sanitize`: builds in build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and sets how their reports end a test.
SITEGAUGE_SANITIZE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SITEGAUGE_BUILD="${SITEGAUGE_SANITIZE_BUILD:-$(cd "$SITEGAUGE_SANITIZE_DIR/../.." && pwd)/build-sanitize}"
SITEGAUGE_CMAKE_OPTIONS=(-DSITEGAUGE_SANITIZE=ON)
# Any report fails the test that met it; leaks inside system libraries' own code are
# listed in lsan.supp.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$SITEGAUGE_SANITIZE_DIR/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
