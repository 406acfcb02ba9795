#!/usr/bin/env bash
# The Windows part of the gate: runs scripts/test-windows.sh when this machine has Qt for
# Windows, and otherwise says in one line that it was skipped and how to enable it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f $(scripts/winqt-prefix.sh)/.complete ]]; then
  exec scripts/test-windows.sh
fi
echo "Windows build and Wine run skipped: no Qt for Windows here (enable with: scripts/install.sh windows && scripts/build-qt-windows.sh)"
