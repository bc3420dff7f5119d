#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and runs each for SECONDS.
# Usage: run-fuzz.sh SOURCE_DIR BUILD_DIR SECONDS
# Exits 77 (skipped) when clang++ is missing, 1 when a target finds a crash;
# its input is then left in BUILD_DIR/fuzz-artifacts/ to be kept as a
# regression input under tests/fuzz/corpus/TARGET/.
set -euo pipefail
src=$1 build=$2 seconds=$3
command -v clang++ >/dev/null || { echo "clang++ not found: fuzzing skipped"; exit 77; }
cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRELVO_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.cmake.log" 2>&1 ||
  { cat "$build.cmake.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target fuzz_targets >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }
mkdir -p "$build/fuzz-artifacts"
status=0
for t in tavcolor ospath keydecode args; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -artifact_prefix="$build/fuzz-artifacts/$t-" -print_final_stats=1 \
      "$work" "$src/tests/fuzz/corpus/$t" >"$build/fuzz-$t.log" 2>&1; then
    tail -40 "$build/fuzz-$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$build/fuzz-$t.log" | tail -2
  fi
done
exit $status
