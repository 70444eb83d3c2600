#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays the kept regression cases, then runs each
# target for a while (default 300 seconds) on 4 workers and prints its executions and coverage;
# at the end, the corpus is replayed in a coverage build for a summary of what was reached,
# the rewriter's line loop and its chunk reader shown branch by branch. The corpus grows in
# fuzz/corpus-<target>/ (not committed); a crash is written to fuzz/found/ and ends the run
# with a failure.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build="$top/build-fuzz"
coverage="$top/build-fuzz-coverage"
configure() {
  CXX=${FUZZ_CXX:-clang++} cmake -S "$top" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUENDIVAR_TESTS=OFF -DQUENDIVAR_FUZZ=ON -DQUENDIVAR_WERROR=ON "${@:2}" >/dev/null
  cmake --build "$1" -j4 >/dev/null
}
configure "$build"
mkdir -p "$top/fuzz/found"
# The rewriter's inputs choose its block size, so inputs of a few KiB reach every path.
declare -A max_len=([rewrite]=8192 [driver]=4096 [archive]=8192 [measure]=8192)
for target in rewrite driver archive measure; do
  corpus="$top/fuzz/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target: kept regression cases"
  if [ -d "$top/fuzz/regressions/$target" ]; then
    "$build/fuzz/${target}_fuzz" "$top/fuzz/regressions/$target"/* 2>&1 | grep -c '^Executed' |
      sed 's/$/ replayed/'
  else
    echo "none yet"
  fi
  echo "== $target: fuzzing for $seconds s on 4 workers"
  log="$build/$target.log"
  # Workers still running at the end are killed before they can tidy up: the driver's
  # folders go in a temporary folder of the run's own, removed afterwards.
  scratch="$build/scratch-$target"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  TMPDIR="$scratch" "$build/fuzz/${target}_fuzz" -fork=4 -max_total_time="$seconds" \
    -max_len="${max_len[$target]}" -artifact_prefix="$top/fuzz/found/" "$corpus" \
    "$top/fuzz/seeds/$target" >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }
  rm -rf "$scratch"
  # Fork mode's last status line holds the executions of all workers and the coverage.
  grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 |
    sed -E 's/^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/executions: \1, coverage: \2 edges, \3 features, corpus: \4 inputs/'
done

echo "== coverage reached by the corpus"
configure "$coverage" -DQUENDIVAR_COVERAGE=ON
rm -rf "$coverage/profiles"
mkdir -p "$coverage/profiles"
for target in rewrite driver archive measure; do
  LLVM_PROFILE_FILE="$coverage/profiles/$target.profraw" \
    "$coverage/fuzz/${target}_fuzz" -runs=0 "$top/fuzz/corpus-$target" >/dev/null 2>&1
done
llvm-profdata merge -sparse "$coverage"/profiles/*.profraw -o "$coverage/merged.profdata"
llvm-cov report "$coverage/fuzz/rewrite_fuzz" -object "$coverage/fuzz/driver_fuzz" \
  -object "$coverage/fuzz/archive_fuzz" -object "$coverage/fuzz/measure_fuzz" \
  -instr-profile="$coverage/merged.profdata" "$top/src"
llvm-cov show "$coverage/fuzz/rewrite_fuzz" -instr-profile="$coverage/merged.profdata" \
  -show-branches=count -name-regex='rewrite_lines|fill_chunk|stream_long_line' \
  "$top/src/rewrite/lines.cpp" "$top/src/rewrite/rewrite.cpp"
