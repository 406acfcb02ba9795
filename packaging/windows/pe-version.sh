#!/usr/bin/env bash
# Prints the file version and languages of a program or DLL's version resource as the File
# table wants them, "5.15.8.0<TAB>1033", and nothing when the file has no version resource.
#   packaging/windows/pe-version.sh <file.exe|file.dll>
# MinGW's windres reads a PE file's resources back as resource script text.
set -euo pipefail
rc=$(x86_64-w64-mingw32-windres -J coff -i "$1" -O rc 2>/dev/null) || exit 0
version=$(sed -n 's/^ *FILEVERSION *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1.\2.\3.\4/p' <<<"$rc" | head -n 1)
[[ -n $version ]] || exit 0
# "Translation" pairs a language with a code page: 0x409, 1200 is US English in UTF-16.
languages=()
read -r -a pairs <<<"$(sed -n 's/^ *VALUE "Translation", *//p' <<<"$rc" | head -n 1 | tr -d '\r' | tr ',' ' ')"
for ((i = 0; i < ${#pairs[@]}; i += 2)); do languages+=("$((pairs[i]))"); done
printf '%s\t%s\n' "$version" "$(IFS=, && echo "${languages[*]:-0}")"
