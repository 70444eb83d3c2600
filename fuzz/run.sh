#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 60 seconds),
# first replaying the kept regression cases. The corpus grows in fuzz/corpus-<target>/
# (not committed); a crash is written to fuzz/found/ and ends the run with a failure.
# Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$top/build-fuzz"
CXX=${FUZZ_CXX:-clang++} cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENDIVAR_TESTS=OFF -DQUENDIVAR_FUZZ=ON -DQUENDIVAR_WERROR=ON >/dev/null
cmake --build "$build" -j4 >/dev/null
mkdir -p "$top/fuzz/found"
for target in rewrite driver; do
  corpus="$top/fuzz/corpus-$target"
  mkdir -p "$corpus"
  echo "== $target: kept regression cases"
  "$build/fuzz/${target}_fuzz" "$top/fuzz/regressions/$target"/* 2>&1 | grep -c '^Executed' |
    sed 's/$/ replayed/'
  echo "== $target: fuzzing for $seconds s"
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$top/fuzz/found/" "$corpus" "$top/fuzz/seeds/$target" 2>"$build/$target.log" ||
    { tail -n 40 "$build/$target.log"; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)' \
    "$build/$target.log"
done
