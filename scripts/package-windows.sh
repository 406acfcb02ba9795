#!/usr/bin/env bash
# Builds the two Windows packages from one staged folder VelmoVPN: velmovpn.exe, velmovpnman.exe,
# velmovpnmansrv.exe and velmovpnctl.exe, the Qt DLLs and the plugins they load (platforms,
# styles, imageformats, iconengines), qt.conf, Qt's Russian texts (qtbase_ru.qm) and the MinGW
# runtime DLLs.
#   dist/VelmoVPN-<version>-win64.msi   the Windows Installer package (packaging/windows/)
#   dist/VelmoVPN-<version>-win64.zip   the same folder plus uninstall.bat, to unzip and run
# The version is the CMake project's; VELMOVPN_VERSION=X.Y.Z overrides it for both packages
# (the programs inside keep the project's). The simulated VPN client and the recording
# route/dhclient stay out: on a user's machine the VPN client brings vpncmd and Windows brings
# route. Before packing, every .exe and .dll in the folder is read with objdump and the build
# fails if one imports a DLL that is neither in the folder nor part of Windows. With
# VELMOVPN_SIGN_PKCS12 and VELMOVPN_SIGN_PASSWORD (and VELMOVPN_SIGN_TIMESTAMP_URL, if any) every
# program, DLL and the package are signed (packaging/windows/sign.sh); without, one line says
# they are not. Prints the zip's path; the package beside it has the same name ending in .msi.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/build.sh windows >&2
bin=$root/build-win64/bin
qt=$(scripts/winqt-prefix.sh)
version=${VELMOVPN_VERSION:-$(sed -n 's/^project(VelmoVPN VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
objdump=x86_64-w64-mingw32-objdump
cxx=x86_64-w64-mingw32-g++-posix

# Where the DLLs that are not part of Windows come from: that Qt and the MinGW runtime.
runtime_dirs=("$qt/bin" "$(dirname "$("$cxx" -print-file-name=libstdc++-6.dll)")"
              "$(dirname "$("$cxx" -print-file-name=libwinpthread-1.dll)")")

# DLLs every supported Windows (8.1 and later, 64-bit) has in its system directory. Anything
# else a program imports must travel in the package.
system_dlls=(advapi32 bcrypt comctl32 comdlg32 crypt32 d3d9 d3d11 dnsapi dwmapi dxgi gdi32 imm32
  iphlpapi kernel32 mpr msvcrt ncrypt netapi32 ntdll ole32 oleaut32 rpcrt4 secur32 setupapi
  shell32 shlwapi user32 userenv uxtheme version winmm winspool.drv wtsapi32 ws2_32)
is_system() {
  local name=${1,,} known
  [[ $name == api-ms-win-* || $name == ext-ms-win-* ]] && return 0
  for known in "${system_dlls[@]}"; do
    [[ ${name%.dll} == "$known" ]] && return 0
  done
  return 1
}
imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r'; }
# The file in $2 whose name matches $1 regardless of case, as the Windows loader matches.
find_in() { find "$2" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null; }

stage_root=$(mktemp -d)
trap 'rm -rf "$stage_root"' EXIT
stage=$stage_root/VelmoVPN
mkdir -p "$stage"

for program in velmovpn velmovpnman velmovpnmansrv velmovpnctl; do
  cp "$bin/$program.exe" "$stage/"
done
# Plugins sit in subfolders beside the programs; qt.conf points Qt there instead of the prefix
# it was built for, which on the build machine would be found through Wine's drive Z:.
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qsvg imageformats/qico \
              imageformats/qjpeg imageformats/qgif iconengines/qsvgicon; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin.dll" "$stage/$plugin.dll"
done
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
# The client looks for Qt's own Russian texts (dialog buttons and the like) beside itself first.
translations=/usr/share/qt5/translations/qtbase_ru.qm
[[ -f $translations ]] || { echo "$0: $translations is missing (Debian package qttranslations5-l10n)" >&2; exit 1; }
cp "$translations" "$stage/"

# Every DLL that a file in the folder imports, and that is not part of Windows, is copied from
# the run-time directories into the folder, where the loader looks first; then its imports too.
queue=()
while IFS= read -r file; do queue+=("$file"); done < <(find "$stage" -iname '*.exe' -o -iname '*.dll')
while [[ ${#queue[@]} -gt 0 ]]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while IFS= read -r dll; do
    is_system "$dll" && continue
    [[ -n $(find_in "$dll" "$stage") ]] && continue
    for dir in "${runtime_dirs[@]}"; do
      found=$(find_in "$dll" "$dir")
      if [[ -n $found ]]; then
        cp "$found" "$stage/"
        # Debian ships the MinGW runtime with its symbols: 24 MB of libstdc++ instead of 2.
        x86_64-w64-mingw32-strip --strip-unneeded "$stage/$(basename "$found")"
        queue+=("$stage/$(basename "$found")")
        break
      fi
    done
  done < <(imports "$file")
done

# The check a user's machine would make at start-up: nothing imported may be missing.
missing=0
while IFS= read -r file; do
  while IFS= read -r dll; do
    if ! is_system "$dll" && [[ -z $(find_in "$dll" "$stage") ]]; then
      echo "package check: ${file#"$stage"/} imports $dll, which is neither in the package nor a Windows system DLL" >&2
      missing=1
    fi
  done < <(imports "$file")
done < <(find "$stage" -iname '*.exe' -o -iname '*.dll')
[[ $missing -eq 0 ]] || exit 1

# The installer's own check of C:\Velmo travels inside the package, not in the folder.
check_dll=$stage_root/logfoldercheck.dll
cp "$bin/logfoldercheck.dll" "$check_dll"

# Authenticode, when a certificate is given: every program and DLL before the packages are
# made, so that the zip and the package hold them signed, then the package itself.
msi=dist/VelmoVPN-$version-win64.msi
if [[ -n ${VELMOVPN_SIGN_PKCS12:-} ]]; then
  mapfile -t binaries < <(find "$stage" -iname '*.exe' -o -iname '*.dll')
  packaging/windows/sign.sh "${binaries[@]}" "$check_dll"
else
  echo "package-windows.sh: not signed: no certificate given (VELMOVPN_SIGN_PKCS12, VELMOVPN_SIGN_PASSWORD)" >&2
fi
mkdir -p dist
packaging/windows/build-msi.sh "$stage" "$check_dll" "$version" "$msi" >&2
[[ -z ${VELMOVPN_SIGN_PKCS12:-} ]] || packaging/windows/sign.sh "$msi"

# The zip's users remove the product with this file, which the client's uninstall entry names.
printf '%s\r\n' '@echo off' \
  'rem Stops and removes the VelmoVPN service and the per-user uninstall entry; the folder' \
  'rem itself can then be deleted.' \
  '"%~dp0velmovpnmansrv.exe" -t' \
  '"%~dp0velmovpnmansrv.exe" -u' \
  'reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoVPN" /f >nul 2>&1' \
  'reg delete "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoVPN32" /f >nul 2>&1' \
  'echo VelmoVPN has been removed; you may delete %~dp0 now.' >"$stage/uninstall.bat"
zip=$root/dist/VelmoVPN-$version-win64.zip
rm -f "$zip"
(cd "$stage_root" && zip -q -r -X "$zip" VelmoVPN)
echo "$zip"
