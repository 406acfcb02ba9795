#!/usr/bin/env bash
# Runs every test against the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh sanitize >/dev/null
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" "$@"
