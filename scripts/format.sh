#!/usr/bin/env bash
# Formats the tracked C++ sources with clang-format and the tree's .clang-format.
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   lists them instead, and exits with 1 if there are any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/install.sh)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
differing=()
for file in "${files[@]}"; do
  cmp -s "$file" <(clang-format --style=file "$file") || differing+=("$file")
done

if [[ $check -eq 0 ]]; then
  [[ ${#differing[@]} -eq 0 ]] || clang-format --style=file -i "${differing[@]}"
  echo "formatted ${#differing[@]} of ${#files[@]} files"
  exit 0
fi
[[ ${#differing[@]} -eq 0 ]] || printf "%s\n" "${differing[@]}"
if [[ ${#differing[@]} -ne 0 ]]; then
  echo "${#differing[@]} of ${#files[@]} files differ from .clang-format (scripts/format.sh rewrites them)"
  exit 1
fi
echo "all ${#files[@]} files formatted"
