#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOVPN_FUZZ=ON >/dev/null
targets=$(sed -n 's/^velmovpn_add_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)
cmake --build build-fuzz -j"$(nproc)" --target $targets

for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  [[ -d fuzz/seeds/$t ]] && cp -n fuzz/seeds/$t/* "$corpus"/ 2>/dev/null || true
  echo "== $t: $seconds s"
  log=build-fuzz/$t.log
  status=0
  build-fuzz/fuzz/$t -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$log" || true
  [[ $status -eq 0 ]] || { echo "$t found a fault; see $log" >&2; exit 1; }
done
