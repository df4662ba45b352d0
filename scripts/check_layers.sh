#!/usr/bin/env bash
# Checks that every source folder includes only the folders below it. Calls go
# downward only; an include of a folder not listed for the includer fails the
# tests. An entry may also name one header (folder/header.h) instead of a folder.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

declare -A may_include=(
  [platform]=""
  [kit]="platform"
  [blockfile]="platform"
  [index]="blockfile platform"
  [engine]="index blockfile platform"
  [dictionary]="engine blockfile platform kit/date.h"
  [screen]="kit platform"
  [report]="screen kit dictionary platform"
  [rec_mgnt]="screen engine blockfile dictionary kit platform"
  [start]="screen dictionary kit platform"
  [newbase]="start rec_mgnt report screen dictionary engine blockfile kit platform"
  [refit]="start rec_mgnt report screen dictionary engine index blockfile kit platform"
  [recfile]="engine index blockfile dictionary kit/date.h kit/cp437.h platform"
)

failures=0
while IFS= read -r file; do
  case "$file" in
    src/*) folder=${file#src/} ;;
    tools/*) folder=${file#tools/} ;;
  esac
  folder=${folder%%/*}
  if [[ ! -v may_include[$folder] ]]; then
    echo "$file: folder '$folder' has no entry in the layer table of $0"
    failures=$((failures + 1))
    continue
  fi
  allowed=" ${may_include[$folder]} "
  while IFS= read -r header; do
    target=${header%%/*}
    [[ "$header" == */* ]] || continue          # a header of the same folder, by its plain name
    [[ "$target" == "$folder" ]] && continue
    [[ "$allowed" == *" $target "* || "$allowed" == *" $header "* ]] && continue
    echo "$file: includes \"$header\", but $folder may include only: ${may_include[$folder]:-nothing of ours}"
    failures=$((failures + 1))
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src tools -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)

if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) against the layers"
  exit 1
fi
echo "every include goes downward"
