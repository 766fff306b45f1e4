#!/usr/bin/env bash
# scripts/run-test-suite.sh BUILD_DIR JOBS
# Runs every test of BUILD_DIR once; only the tests labelled "wallclock" get a second run after a
# failure. Both groups always run; the suite fails when either does.
set -uo pipefail

build_dir="$1"
jobs="$2"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -LE wallclock || status=1
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -L wallclock --repeat until-pass:2 || status=1
exit "$status"
