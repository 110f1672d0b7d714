#!/usr/bin/env bash
# Every defined dynamic symbol of each library must be a C name declared in the
# public headers; no C++ (mangled) symbol may leak out.
#   check-symbols.sh [--test-only <header>] <include dir> <library>...
# --test-only: a build with a test-only interface (the heap's countdown) may
# also export the UTL_ names that header declares, and must export all of them.
set -euo pipefail
test_only=
if [ "${1:-}" = --test-only ]; then test_only=$2; shift 2; fi
include_dir=$1; shift
declared=$(mktemp)
extra=$(mktemp)
trap 'rm -f "$declared" "$extra"' EXIT
grep -rhoE '\b[A-Za-z_][A-Za-z0-9_]*\b' "$include_dir" | sort -u > "$declared"
[ -n "$test_only" ] && grep -hoE '\bUTL_[A-Z0-9_]+\b' "$test_only" | sort -u > "$extra"
status=0
for lib in "$@"; do
  while read -r name; do
    case "$name" in _init|_fini|_edata|_end|__bss_start) continue ;; esac
    if [[ "$name" == _Z* ]]; then
      echo "$(basename "$lib"): C++ symbol exported: $name"; status=1
    elif ! grep -qxF "$name" "$declared" && ! grep -qxF "$name" "$extra"; then
      echo "$(basename "$lib"): symbol not declared in the headers: $name"; status=1
    fi
  done < <(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
done
exported=$(for lib in "$@"; do nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//'; done)
if [ -n "$test_only" ]; then
  while read -r name; do
    grep -qxF "$name" <<<"$exported" || { echo "test-only name not exported: $name"; status=1; }
  done < "$extra"
fi
# The other way round: every function or variable a header declares with a
# library's export macro is exported (a version script can hide one).
while read -r name; do
  grep -qxF "$name" <<<"$exported" || { echo "declared for export but not exported: $name"; status=1; }
done < <(grep -rhE '^[[:space:]]*[A-Z0-9]+_API\b' "$include_dir" |
         perl -ne 'print "$1\n" if /^\s*[A-Z0-9]+_API\b[^(;]*?\b([A-Za-z_]\w*)\s*[(\[;]/' | sort -u)
[ $status -eq 0 ] && echo "exported symbols: all declared C names, and every name declared for export"
exit $status
