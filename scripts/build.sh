#!/usr/bin/env bash
# Configures and builds the tree. Usage: scripts/build.sh [release|sanitize|windows]
#   release   -> build/        (the programs the main job runs)
#   sanitize  -> build-asan/   (AddressSanitizer and UndefinedBehaviorSanitizer, for the tests)
#   windows   -> build-win64/  (the programs and the Windows stand-ins as .exe, cross-compiled;
#                               needs Qt for Windows from scripts/build-qt-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-release}" in
  release)  dir=build;      flags=(-DCMAKE_BUILD_TYPE=Release -DVELMOVPN_SANITIZE=OFF) ;;
  sanitize) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOVPN_SANITIZE=ON) ;;
  windows)
    dir=build-win64
    prefix=$(scripts/winqt-prefix.sh)
    if [[ ! -f $prefix/.complete ]]; then
      echo "$0: no Qt for Windows in $prefix; build it with: scripts/install.sh windows && scripts/build-qt-windows.sh" >&2
      exit 1
    fi
    flags=(-DCMAKE_BUILD_TYPE=Release -DVELMOVPN_SANITIZE=OFF
           -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DVELMOVPN_WINQT_PREFIX="$prefix") ;;
  *) echo "usage: $0 [release|sanitize|windows]" >&2; exit 2 ;;
esac

# ccache keys on paths relative to the tree, so every clone and work tree shares its results
# (debug information then names the first tree's directory, which only a debugger notices).
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$dir" "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "$dir"
