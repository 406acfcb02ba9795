#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole product on this machine (see
# scripts/demo.sh): with a display the window opens there, without one it runs under Xvfb and
# saves a screenshot. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install.sh
scripts/build.sh release >/dev/null
exec scripts/demo.sh "$@"
