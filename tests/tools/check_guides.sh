#!/usr/bin/env bash
# The guides in docs/ name only what the headers declare: every call of the
# task map in the header its row names, every call named anywhere in the
# guides somewhere under include/, and every Srch3Options field of the 3D
# guide's options table in the record. (The guides' KPX, KPX3D and screen
# texts are read by the test programs: notation, search3d/search, screens.)
#
#   check_guides.sh <source dir>
set -euo pipefail
source=$1
docs=$source/docs include=$source/include
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }
declared() { grep -qE "\\b$1[[:space:]]*\\(" "${@:2}"; }  # name, files

# The task map: | task | header(s) | calls | shown in |
while IFS= read -r row; do
  headers=$(cut -d'|' -f3 <<<"$row" | grep -o '`include/[^`]*`' | tr -d '`' || true)
  calls=$(cut -d'|' -f4 <<<"$row" | grep -oE '`[A-Za-z_][A-Za-z0-9_]*`' | tr -d '`' || true)
  [ -n "$headers" ] || continue
  files=()
  for header in $headers; do
    [ -f "$source/$header" ] || problem "tasks.md: no header $header"
    files+=("$source/$header")
  done
  for call in $calls; do
    declared "$call" "${files[@]}" || problem "tasks.md: $call is not declared in $headers"
  done
done < <(grep -E '^\| [a-zA-Z0-9 ,()-]+ \| `include/' "$docs/tasks.md")

# Every call named in a guide.
for guide in "$docs"/*.md; do
  for call in $(grep -oE '`(DB|UTL|TPROF|BIT2_SIM|BITS_AP|RXN_UTL|MMD|SRCH2)_[A-Za-z0-9_]*`' "$guide" | tr -d '`' | sort -u); do
    declared "$call" -r "$include" || problem "$(basename "$guide"): $call is declared nowhere under include/"
  done
done

# The options table of the 3D guide names fields of Srch3Options.
record=$(sed -n '/typedef struct Srch3Options {/,/} Srch3Options;/p' "$include/kpxchem/search3d/srch3.h")
[ -n "$record" ] || problem "no Srch3Options record in srch3.h"
table=$(sed -n '/^| field | meaning |$/,/^$/p' "$docs/kpx3d.md")
[ -n "$table" ] || problem "kpx3d.md: no options table"
for field in $(cut -d'|' -f2 <<<"$table" | grep -oE '`[a-zA-Z]+`' | tr -d '`'); do
  grep -qE "[[:space:]]$field;" <<<"$record" || problem "kpx3d.md: $field is no field of Srch3Options"
done
[ "$fail" -eq 0 ] || exit 1
echo "guides checked against the headers"
