#!/usr/bin/env bash
# Configures the programs alone (no tests, no benchmarks) with Qt Test made
# unfindable, and checks that the build holds both programs and none of the
# test or benchmark tools, and that cpp-httplib was never looked for.
# Usage: programs_alone.sh SOURCE_DIR BUILD_DIR GENERATOR
set -euo pipefail
source_dir="$1" build_dir="$2" generator="$3"
rm -rf "$build_dir"
cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DBUILD_TESTING=OFF -DSITEGAUGE_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=TRUE >"$build_dir.log" 2>&1 || {
  cat "$build_dir.log"
  echo "FAIL: the programs alone do not configure without Qt Test"
  exit 1
}
targets=$(cmake --build "$build_dir" --target help)
status=0
for wanted in sitegauge sitegauge-graphd; do
  grep -Eq "(^|[ .:])$wanted(:|$| )" <<<"$targets" || { echo "FAIL: no target $wanted"; status=1; }
done
if grep -Eo "(tst_[a-z_]+|sitegauge-bench-[a-z]+|sitegauge_testsupport)" <<<"$targets" | sort -u | grep .; then
  echo "FAIL: test or benchmark targets in the programs-alone build"
  status=1
fi
if grep -qi "httplib" "$build_dir/CMakeCache.txt"; then
  echo "FAIL: cpp-httplib was looked for"
  status=1
fi
[ "$status" -ne 0 ] || echo "programs alone: sitegauge and sitegauge-graphd, no test or benchmark target"
rm -rf "$build_dir" "$build_dir.log"
exit "$status"
