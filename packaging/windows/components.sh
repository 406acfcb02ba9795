#!/usr/bin/env bash
# Prints the WiX fragment that installs every file of the staged program folder, folders
# included, as ComponentGroup ProgramFolder under INSTALLDIR: the list the zip is made of, so
# the two packages cannot differ. Files that velmovpn.wxs installs itself (the programs with a
# service, a shortcut or a clean-up attached) are left to it.
#   packaging/windows/components.sh <staged folder> <velmovpn.wxs>
# Sources are named relative to the build's work folder, where "program" is the staged folder.
set -euo pipefail
stage=$1
wxs=$2

declare -A authored
while IFS= read -r name; do authored[$name]=1; done < <(sed -n 's/.*Source="program\/\([^"]*\)".*/\1/p' "$wxs")

# Identifiers allow letters, digits, "_" and "."; file names here never need XML escaping.
id_of() { printf '%s' "${1//[^A-Za-z0-9_.]/_}"; }
refs=()

# emit <folder relative to the stage, empty for the top> <indentation>
emit() {
  local rel=$1 indent=$2 name path
  while IFS= read -r name; do
    path=${rel:+$rel/}$name
    [[ $path =~ ^[A-Za-z0-9._+/-]+$ ]] || { echo "components.sh: unexpected file name: $path" >&2; exit 1; }
    [[ -n ${authored[$path]:-} ]] && continue
    printf '%s<Component Id="c_%s" Guid="*" Win64="yes">\n' "$indent" "$(id_of "$path")"
    printf '%s  <File Id="f_%s" Source="program/%s" KeyPath="yes"/>\n' "$indent" "$(id_of "$path")" "$path"
    printf '%s</Component>\n' "$indent"
    refs+=("c_$(id_of "$path")")
  done < <(find "$stage/$rel" -mindepth 1 -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
  while IFS= read -r name; do
    path=${rel:+$rel/}$name
    printf '%s<Directory Id="d_%s" Name="%s">\n' "$indent" "$(id_of "$path")" "$name"
    emit "$path" "$indent  "
    printf '%s</Directory>\n' "$indent"
  done < <(find "$stage/$rel" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort)
}

printf '%s\n' '<?xml version="1.0" encoding="utf-8"?>' \
  '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">' '  <Fragment>' \
  '    <DirectoryRef Id="INSTALLDIR">'
emit "" "      "
printf '%s\n' '    </DirectoryRef>' '    <ComponentGroup Id="ProgramFolder">'
printf '      <ComponentRef Id="%s"/>\n' "${refs[@]}"
printf '%s\n' '    </ComponentGroup>' '  </Fragment>' '</Wix>'
