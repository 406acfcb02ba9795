#!/usr/bin/env bash
# The gate: builds with the sanitizers, runs every test suite, checks the formatting, replays
# the fuzz targets' committed inputs and runs a fixed-seed exploration of each twice (the two
# must end with the same coverage), then builds for Windows and tests that build under Wine
# where this machine has Qt for Windows. Every step runs even when an earlier one failed; the
# last lines sum up each step's result, and the exit status is non-zero if any step failed.
# Arguments go to CTest (e.g. -R manager).
set -uo pipefail
cd "$(dirname "$0")/.."

logs=build-gate
rm -rf "$logs"
mkdir -p "$logs"
results=()
failed=0

# step NAME COMMAND...: runs the command, its output shown and kept in build-gate/; the summary
# gives its result and the last line it printed.
step() {
  local name=$1; shift
  local log=$logs/${name//[^A-Za-z0-9_]/-}.log
  echo "== $name"
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local last
  last=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | cut -c1-120)
  if [[ $status -eq 0 ]]; then
    results+=("$(printf '%-32s passed   %s' "$name" "$last")")
  else
    results+=("$(printf '%-32s FAILED   %s' "$name" "$last")")
    failed=$((failed + 1))
  fi
  return "$status"
}

# skip NAME REASON: a step that could not run, with the reason in the summary.
skip() {
  echo "== $1: skipped, $2"
  results+=("$(printf '%-32s skipped  %s' "$1" "$2")")
}

sanitizer_build() {
  scripts/build.sh sanitize && echo "programs, tests and benchmarks built in build-asan"
}

# The suites' tally and the names of those that failed are the line worth keeping, not CTest's
# closing time.
suites() {
  local output=$logs/ctest-output.log
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@" | tee "$output"
  local status=${PIPESTATUS[0]} tally failures
  tally=$(grep -E 'tests passed|No tests were found' "$output" | tail -n 1)
  failures=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*)$/\1/p' "$output" | xargs)
  echo "$tally${failures:+: $failures}"
  return "$status"
}

if step "build with sanitizers" sanitizer_build; then
  step "test suites (ctest)" suites "$@"
else
  skip "test suites (ctest)" "the build failed"
fi
step "format check" scripts/format.sh --check
if step "fuzz build" scripts/fuzz.sh build; then
  for target in $(scripts/fuzz.sh targets); do
    step "$target replay" scripts/fuzz.sh replay "$target"
    step "$target exploration, twice alike" scripts/fuzz.sh explore-twice "$target"
  done
else
  skip "fuzz targets" "the fuzz build failed"
fi
# Now and then a Wine run fails for a reason of Wine's own: a service just installed reads as
# absent, or a start or stop of the service does nothing (docs/windows.md). Such a run is tried
# once more in a fresh prefix; the first run's files stay.
once_more_on_failure() {
  "$@" && return 0
  echo "== $1 failed; once more in a fresh Wine prefix"
  "$@"
}

# The Windows build and its run under Wine need Qt for Windows, built once per machine.
if [[ -f $(scripts/winqt-prefix.sh)/.complete ]]; then
  step "windows build and wine run" once_more_on_failure scripts/test-windows.sh
  step "windows installer under wine" once_more_on_failure scripts/test-windows-msi.sh
else
  for name in "windows build and wine run" "windows installer under wine"; do
    skip "$name" "no Qt for Windows here (scripts/install.sh windows && scripts/build-qt-windows.sh)"
  done
fi

echo
echo "== Summary (logs in $logs/)"
printf '%s\n' "${results[@]}"
if [[ $failed -ne 0 ]]; then
  echo "FAILED: $failed of ${#results[@]} steps"
  exit 1
fi
echo "passed: all ${#results[@]} steps"
