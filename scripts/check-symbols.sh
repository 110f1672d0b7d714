#!/usr/bin/env bash
# Every defined dynamic symbol of each library must be a C name declared in the
# public headers; no C++ (mangled) symbol may leak out.
set -euo pipefail
include_dir=$1; shift
declared=$(mktemp)
trap 'rm -f "$declared"' EXIT
grep -rhoE '\b[A-Za-z_][A-Za-z0-9_]*\b' "$include_dir" | sort -u > "$declared"
status=0
for lib in "$@"; do
  while read -r name; do
    case "$name" in _init|_fini|_edata|_end|__bss_start) continue ;; esac
    if [[ "$name" == _Z* ]]; then
      echo "$(basename "$lib"): C++ symbol exported: $name"; status=1
    elif ! grep -qxF "$name" "$declared"; then
      echo "$(basename "$lib"): symbol not declared in the headers: $name"; status=1
    fi
  done < <(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//')
done
[ $status -eq 0 ] && echo "exported symbols: all declared C names"
exit $status
