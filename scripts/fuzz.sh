#!/usr/bin/env bash
# The libFuzzer targets, built with clang into build-fuzz/.
#   scripts/fuzz.sh [seconds]        open-ended: builds, then runs each target that long
#                                    (default 20) on a corpus that grows in build-fuzz/corpus/
#   scripts/fuzz.sh build            builds the targets
#   scripts/fuzz.sh targets          lists them
#   scripts/fuzz.sh replay TARGET    runs each committed input once: fuzz/seeds/TARGET and the
#                                    inputs that once found a fault, fuzz/regressions/TARGET
#   scripts/fuzz.sh explore TARGET   a bounded run from the committed inputs with a fixed seed
#                                    and number of runs, so it does the same work every time
#   scripts/fuzz.sh explore-twice TARGET
#                                    the same twice in a row; fails unless both end with the same
#                                    coverage
# A fault leaves its input in build-fuzz/artifacts/; once fixed, that input is committed under
# fuzz/regressions/TARGET/ so that every later replay tries it again.
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs per target for `explore`, sized so that the four take about a minute in all on the
# shared 2-core build machine.
declare -A explore_runs=(
  [fuzz_frame]=100000
  [fuzz_routedocument]=220000
  [fuzz_request]=270000
  [fuzz_accountstatus]=200000
)
explore_seed=1

targets() {
  sed -n 's/^velmovpn_add_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt
}

build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMOVPN_FUZZ=ON -DVELMOVPN_BUILD_TESTS=OFF -DVELMOVPN_BUILD_BENCH=OFF >/dev/null
  # shellcheck disable=SC2046
  cmake --build build-fuzz -j"$(nproc)" --target $(targets)
  echo "built $(targets | wc -l) fuzz targets in build-fuzz/fuzz"
}

# Runs build-fuzz/fuzz/TARGET with the given arguments; on a fault, says where its input is.
run() {
  local target=$1; shift
  local artifacts=build-fuzz/artifacts/$target
  mkdir -p "$artifacts"
  local status=0
  # Without address-space randomisation: where things sit in memory steers some of the paths an
  # exploration takes, which must be the same work on every run.
  setarch -R "build-fuzz/fuzz/$target" -artifact_prefix="$artifacts/" "$@" || status=$?
  if [[ $status -ne 0 ]]; then
    echo "$target found a fault (exit $status); input kept in $artifacts/"
  fi
  return $status
}

# The directories holding a target's committed inputs.
input_dirs() {
  local dir
  for dir in "fuzz/seeds/$1" "fuzz/regressions/$1"; do
    [[ -d $dir ]] && echo "$dir"
  done
  return 0
}

replay() {
  local target=$1 inputs
  mapfile -t inputs < <(input_dirs "$target" | xargs -r -I{} find {} -type f | sort)
  [[ ${#inputs[@]} -gt 0 ]] || { echo "$target: no committed inputs"; return 1; }
  local log=build-fuzz/$target-replay.log
  if ! run "$target" "${inputs[@]}" >"$log" 2>&1; then
    grep -vE '^(Running|Executed) ' "$log" | tail -n 40
    return 1
  fi
  echo "$target: ${#inputs[@]} committed inputs replayed, no fault"
}

explore() {
  local target=$1
  local runs=${explore_runs[$target]:?no run count for $target in $0}
  local corpus=build-fuzz/explore/$target log=build-fuzz/$target-explore.log began=$SECONDS
  rm -rf "$corpus"
  mkdir -p "$corpus"
  # The same work every time needs Qt's hash order fixed (it steers which branches run), no
  # rereading of the corpus directory on a timer, and no traced comparison operands: libFuzzer
  # takes those as material for its mutations, and among them are addresses, which differ from
  # run to run (with address-space randomisation, and without it too, as threads map memory in
  # the order they happen to run).
  # shellcheck disable=SC2046
  if ! QT_HASH_SEED=0 run "$target" -seed=$explore_seed -runs="$runs" -reload=0 -use_cmp=0 \
      -print_final_stats=1 "$corpus" $(input_dirs "$target") >"$log" 2>&1; then
    tail -n 40 "$log"
    return 1
  fi
  echo "$target: $runs runs from seed $explore_seed, no fault; $(coverage "$log") ($((SECONDS - began)) s)"
}

coverage() {
  grep -o 'cov: [0-9]* ft: [0-9]*' "$1" | tail -n 1
}

explore_twice() {
  local target=$1 first
  explore "$target" || return 1
  first=$(coverage "build-fuzz/$target-explore.log")
  explore "$target" || return 1
  if [[ $(coverage "build-fuzz/$target-explore.log") != "$first" ]]; then
    echo "$target: two explorations from one seed ended differently ($first, then $(coverage "build-fuzz/$target-explore.log"))"
    return 1
  fi
}

open_ended() {
  local seconds=$1 target
  build
  for target in $(targets); do
    local corpus=build-fuzz/corpus/$target log=build-fuzz/$target.log
    mkdir -p "$corpus"
    echo "== $target: $seconds s"
    # shellcheck disable=SC2046
    if ! run "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" \
        $(input_dirs "$target") >"$log" 2>&1; then
      grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz_)' "$log" || true
      echo "see $log" >&2
      return 1
    fi
    grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units)' "$log" || true
  done
}

case "${1:-}" in
  build) build ;;
  targets) targets ;;
  replay) replay "${2:?usage: $0 replay TARGET}" ;;
  explore) explore "${2:?usage: $0 explore TARGET}" ;;
  explore-twice) explore_twice "${2:?usage: $0 explore-twice TARGET}" ;;
  ''|[0-9]*) open_ended "${1:-20}" ;;
  *) echo "usage: $0 [seconds] | build | targets | replay TARGET | explore[-twice] TARGET" >&2; exit 2 ;;
esac
