#!/usr/bin/env bash
# scripts/run-test-suite.sh BUILD_DIR JOBS
# Runs every test of BUILD_DIR once; only the tests labelled "wallclock" get a second run after a
# failure. Both groups always run; the suite fails when either does. The run ends with a summary of
# what failed in each group, so the last lines of the output say why a run failed.
set -uo pipefail

build_dir="$1"
jobs="$2"
logs="$build_dir/Testing/suite"
mkdir -p "$logs"

# run_group NAME CTEST_ARGS...: runs one group, its output shown and kept in $logs/NAME.log.
run_group() {
  local name="$1"
  shift
  rm -f "$build_dir/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 "$@" 2>&1 | tee "$logs/$name.log"
  local status="${PIPESTATUS[0]}"
  cp "$build_dir/Testing/Temporary/LastTestsFailed.log" "$logs/$name.failed" 2>/dev/null || : >"$logs/$name.failed"
  return "$status"
}

summary() {
  local name="$1" status="$2"
  if [ "$status" -eq 0 ]; then
    echo "== $name: passed"
    return
  fi
  echo "== $name: FAILED (ctest exit $status)"
  if [ -s "$logs/$name.failed" ]; then
    sed 's/^/   failed: /' "$logs/$name.failed"
  fi
  # A run that failed before or around its tests (a test program that could not list its tests,
  # say) says so only in ctest's own messages.
  grep -E -A12 "CMake Error|Error running test executable|Errors while running CTest|No tests were found" "$logs/$name.log" | head -60
}

main_status=0
wall_status=0
run_group main -LE wallclock || main_status=$?
run_group wallclock -L wallclock --repeat until-pass:2 || wall_status=$?

echo
echo "== Test suite summary"
summary main "$main_status"
summary wallclock "$wall_status"
[ "$main_status" -eq 0 ] && [ "$wall_status" -eq 0 ]
