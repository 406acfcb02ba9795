#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are not fetched again.
#   scripts/install.sh           the Linux build, tests, benchmarks and demo
#   scripts/install.sh windows   also the MinGW-w64 tool chain, Wine and Qt's source packages
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config clang-format ccache
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  # the client tests switch accessibility on through Qt's platform interface
  qtbase5-private-dev
  # the client's Cyrillic texts and its SVG icon at run time
  fonts-dejavu-core qt5-image-formats-plugins qttranslations5-l10n
  # tests: the route-configuration server and the desktop session for pictures and the demo
  nginx openssl xvfb xauth trayer x11-utils imagemagick procps
  # fuzzing, memory checks and benchmarks
  clang libclang-rt-14-dev valgrind hyperfine
)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

windows=0
case "${1:-}" in
  "") ;;
  windows)
    windows=1
    packages+=(
      # the cross tool chain (posix threads: the programs use std::thread and std::mutex)
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      # running and testing the Windows build
      wine wine64 zip unzip
      # the Windows Installer package: built by wixl, its tables read back by msiinfo
      wixl msitools
      # Authenticode signatures on the programs, DLLs and the package, and their check
      osslsigncode
      # Qt for Windows is built from Debian's own source packages
      dpkg-dev perl python3 xz-utils
    )
    # apt-get source needs deb-src entries for the suites this machine already uses.
    src=/etc/apt/sources.list.d/velmovpn-deb-src.sources
    if [[ ! -f $src ]]; then
      sources=$(sed -n 's/^Types: deb$/Types: deb-src/; /^Types:\|^URIs:\|^Suites:\|^Components:\|^Signed-By:\|^$/p' \
        /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
      if [[ -z $sources ]]; then
        sources=$'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
      fi
      printf '%s\n' "$sources" | "${sudo[@]}" tee "$src" >/dev/null
      need_update=1
    fi
    ;;
  *) echo "usage: $0 [windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 || -n ${need_update:-} ]]; then
  "${sudo[@]}" apt-get update -q
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ $windows -eq 1 ]]; then
  for tool in gcc g++; do
    alt=/usr/bin/x86_64-w64-mingw32-$tool-posix
    [[ -x $alt ]] && "${sudo[@]}" update-alternatives --set "x86_64-w64-mingw32-$tool" "$alt" >/dev/null
  done
fi
exit 0
