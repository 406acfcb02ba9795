#!/usr/bin/env bash
# Installs what is missing, builds and runs the main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install.sh
scripts/build.sh release >/dev/null
exec scripts/run.sh "$@"
