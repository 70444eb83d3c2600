#!/usr/bin/env bash
# Builds the tests with clang's source-based coverage, runs them, and prints a summary per
# source file of the program (the transcript tests' runs of the real program included).
# Information for finding untested paths, not a gate.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-coverage"
CXX=${COVERAGE_CXX:-clang++} cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DQUENDIVAR_TESTS=ON -DQUENDIVAR_COVERAGE=ON >/dev/null
cmake --build "$build" -j4 >/dev/null
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
# The tests' own output is kept out of the summary, but a failing test's is shown before the
# run ends.
if ! LLVM_PROFILE_FILE="$build/profiles/%p.profraw" ctest --test-dir "$build" -j4 \
  --output-on-failure >"$build/ctest.log" 2>&1; then
  cat "$build/ctest.log"
  exit 1
fi
# A run given a limit on the size of its files (the full-disk tests) cannot write all of its
# profile; such profiles are left out of the summary rather than ending it.
llvm-profdata merge -sparse --failure-mode=all "$build"/profiles/*.profraw \
  -o "$build/merged.profdata"
llvm-cov report "$build/quendivar" -object "$build/tests/quendivar_tests" \
  -instr-profile="$build/merged.profdata" "$top/src"
