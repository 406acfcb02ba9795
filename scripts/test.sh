#!/usr/bin/env bash
# Runs every test against the sanitizer build, then a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh sanitize >/dev/null
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
scripts/fuzz.sh 15
