#!/usr/bin/env bash
# Builds Qt 5.15 for Windows (x86_64-w64-mingw32) from Debian's own source packages, once per
# machine: qtbase with only what the programs use, and qtsvg for the window icon. Prints the
# install prefix. A second run finds the finished prefix and does nothing.
#   VELMOVPN_WINQT_PREFIX   where Qt goes (default ~/.cache/velmovpn/qt5-win64)
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(scripts/winqt-prefix.sh)
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

scripts/install.sh windows >&2
work=${prefix}-src
mkdir -p "$work"
jobs=$(nproc)

fetch() { # package directory-glob
  local dir
  dir=$(find "$work" -maxdepth 1 -type d -name "$2" | head -n 1)
  if [[ -z $dir ]]; then
    (cd "$work" && apt-get source -q "$1" >&2)
    dir=$(find "$work" -maxdepth 1 -type d -name "$2" | head -n 1)
  fi
  echo "$dir"
}

qtbase=$(fetch qtbase-opensource-src 'qtbase-opensource-src-5.15*')
qtsvg=$(fetch qtsvg-opensource-src 'qtsvg-opensource-src-5.15*')
# Qt names two of the Windows import libraries as Windows spells them; MinGW-w64 ships them in
# lower case, and this file system tells the two apart.
sed -i 's/"-lSecur32" "-lCrypt32"/"-lsecur32" "-lcrypt32"/' "$qtbase/src/network/ssl/ssl.pri"

# Out-of-source builds, so a failed or interrupted run starts over cleanly.
build=$work/build-qtbase
rm -rf "$build" "$prefix"
mkdir -p "$build"
(
  cd "$build"
  # Debian's tarball lacks the header the Windows plugin needs for tablet events.
  "$qtbase/configure" -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    -prefix "$prefix" -opensource -confirm-license -release -shared -strip \
    -nomake examples -nomake tests -no-compile-examples \
    -no-opengl -no-dbus -no-icu -no-fontconfig -no-feature-tabletevent \
    -no-feature-sql -no-feature-printer -no-feature-concurrent -no-feature-xml \
    -no-feature-testlib -no-feature-vulkan -no-feature-sessionmanager \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -schannel -no-openssl >&2
  make -j"$jobs" >&2
  # With fewer jobs than the build, install rebuilds parts of the tree one at a time.
  make -j"$jobs" install >&2
)

build=$work/build-qtsvg
rm -rf "$build"
mkdir -p "$build"
(
  cd "$build"
  "$prefix/bin/qmake" "$qtsvg" >&2
  make -j"$jobs" >&2
  make -j"$jobs" install >&2
)

touch "$prefix/.complete"
echo "$prefix"
