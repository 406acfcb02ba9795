#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  # the client's Cyrillic texts and its SVG icon at run time
  fonts-dejavu-core qt5-image-formats-plugins
  # tests: the route-configuration server and the desktop session for pictures and the demo
  nginx openssl xvfb xauth trayer x11-utils imagemagick procps
  # fuzzing, memory checks and benchmarks
  clang libclang-rt-14-dev valgrind hyperfine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
