#!/usr/bin/env bash
# The boundaries between kpxchem's source folders, checked on the built objects
# and on the sources:
#   1. no object of one folder uses a strong (T/D/B/R) symbol that another
#      folder defines and the library does not export (weak and inline
#      instantiations do not count): folders meet through the public interface;
#   2. a call into the public interface of a folder on the same or a higher
#      layer is listed in the allowlist (caller file, callee, why); the layer
#      order is the allowlist's "layers:" line;
#   3. no source file includes a private header of another folder, by any path;
#      a test in tests/<folder>/ may include the private headers of <folder>.
#      The one exception is the 2D search's engine interface, named with its
#      users on the allowlist's "engine:" line: those files may include it and
#      use the internal names it declares (they share its prefix);
#   4. no object defines a strong symbol that the library does not export and
#      that no other source file, of the library or of the tests, uses: a name
#      its own file alone uses is static there (or in its anonymous namespace),
#      and a name nothing uses goes.
# usage: check-boundaries.sh SOURCE_DIR ALLOWLIST MANIFEST LIBRARY [TEST_OBJECTS]
#   MANIFEST: one folder a line, "folder object...", written by tests/CMakeLists.txt.
#   TEST_OBJECTS: the test programs' objects, one a line (rule 4 counts their uses).
set -euo pipefail
src=$(realpath "$1"); allow=$2; manifest=$3; lib=$4; test_objects=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# ---- Layers and allowlist ------------------------------------------------------
layers=$(sed -n 's/^layers:[[:space:]]*//p' "$allow")
[ -n "$layers" ] || { echo "$allow: no layers: line"; exit 1; }
level=0
for word in $layers; do
  if [ "$word" = "<" ]; then level=$((level + 1)); else echo "$word $level"; fi
done > "$work/layers"
awk -F', *' '!/^[[:space:]]*(#|$|layers:|engine:)/ { print $1, $2 }' "$allow" > "$work/allowed"
# engine: HEADER PREFIX USER...
read -r engine_header engine_prefix engine_users <<< "$(sed -n 's/^engine:[[:space:]]*//p' "$allow")"
engine_folder=${engine_header%/*}
is_engine_user() { [[ -n "$engine_header" && " $engine_users " == *" $1 "* ]]; }

# ---- Symbols of each folder's objects --------------------------------------------
# nm -A prefixes each line with "object:"; the source file is the object's
# path below the target's .dir folder, less ".o".
source_of='{ file = $1; sub(/:[^:]*$/, "", file); sub(/.*\.dir\//, "", file); sub(/\.o$/, "", file) }'
while read -r folder objects; do
  grep -q "^$folder " "$work/layers" || { echo "$folder: not on the layers: line of $allow"; status=1; }
  # shellcheck disable=SC2086 # one word per object
  nm -A --defined-only $objects |
    awk -v f="$folder" "$source_of"' NF == 3 && $2 ~ /^[TDBR]$/ { print $3, f, file }' >> "$work/defs"
  # shellcheck disable=SC2086
  nm -A -u $objects | awk -v f="$folder" "$source_of"' $2 == "U" { print $3, f, file }' >> "$work/uses"
done < "$manifest"
touch "$work/defs" "$work/uses"
nm -D --defined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' | sort -u > "$work/exported"

# One line per use of another folder's symbol: symbol, caller folder, caller
# file, callee folder, callee file, exported (1/0), caller level, callee level.
awk 'FILENAME == ARGV[1] { lvl[$1] = $2; next }
     FILENAME == ARGV[2] { pub[$1] = 1; next }
     FILENAME == ARGV[3] { owner[$1] = $2; where[$1] = $3; next }
     ($1 in owner) && owner[$1] != $2 {
       print $1, $2, $3, owner[$1], where[$1], ($1 in pub) ? 1 : 0, lvl[$2], lvl[owner[$1]]
     }' "$work/layers" "$work/exported" "$work/defs" "$work/uses" | sort -u > "$work/cross"

demangle() { c++filt "$1"; }
declare -A allowed
while read -r file sym; do allowed["$file $sym"]=1; done < "$work/allowed"
while read -r sym caller file callee where exported from to; do
  if [ "$exported" = 0 ] && is_engine_user "$file" && [ "${where%/*}" = "$engine_folder" ] &&
     [[ "$(demangle "$sym")" == "$engine_prefix"* ]]; then
    continue
  elif [ "$exported" = 0 ]; then
    echo "internal symbol used across folders: $file uses $(demangle "$sym"), defined in $where and not exported"
    status=1
  elif [ "$from" -le "$to" ] && [ -z "${allowed["$file $sym"]+listed}" ]; then
    echo "upward call not on the allowlist: $file ($caller) calls $sym of $callee"
    status=1
  fi
done < "$work/cross"
while read -r file sym; do
  awk -v f="$file" -v s="$sym" '$3 == f && $1 == s { found = 1 } END { exit !found }' "$work/cross" ||
    echo "note: allowlist entry no longer used: $file, $sym"
done < "$work/allowed"

# ---- File-local symbols --------------------------------------------------------------
# A test program that builds a library source in (the 3D search steps) has an
# object of the same source file below its own .dir folder ("__/" for "..");
# its uses of that file's own names do not count as another file's. Names
# that open with two underscores are the compiler's (the sanitiser's
# indicators of each global).
touch "$work/local"
if [ -n "$test_objects" ]; then
  # shellcheck disable=SC2046 # one word per object
  nm -A -u $(cat "$test_objects") |
    awk "$source_of"' $2 == "U" { sub(/^(__\/)+/, "", file); print $3, "tests", file }' > "$work/test-uses"
  awk 'FILENAME == ARGV[1] { pub[$1] = 1; next }
       FILENAME == ARGV[2] || FILENAME == ARGV[3] { users[$1] = users[$1] " " $3; next }
       !($1 in pub) && $1 !~ /^__/ {
         n = split(users[$1], user, " "); elsewhere = 0
         for (i = 1; i <= n; i++) if (user[i] != $3) elsewhere = 1
         if (!elsewhere) print $1, $3
       }' "$work/exported" "$work/uses" "$work/test-uses" "$work/defs" | sort -u > "$work/local"
else
  echo "note: no test objects given, file-local symbols not checked"
fi
# A qualified name is a member of a class that a private header shares
# between files (the canonical search's): it cannot be static, so it is left.
while read -r sym file; do
  name=$(demangle "$sym")
  [[ "${name%%(*}" == *::* ]] && continue
  echo "external symbol used by its own file only: $file defines $name; make it static (or drop it when unused)"
  status=1
done < "$work/local"

# ---- Includes ----------------------------------------------------------------------
# Sets target to the file an include names, as the compiler would find it in
# the directories given (empty when none has it).
resolve() {
  local name=$1 dir; shift
  target=
  for dir in "$@"; do
    [ -f "$dir/$name" ] && { target=$(realpath "$dir/$name"); return 0; }
  done
  return 0
}
# check_includes FILE OWN_DIR...: an include may reach include/, the own
# directories (a directory ending in "/" with everything below it) and anything
# outside the source tree.
check_includes() {
  local file=$1 line name dir ok; shift
  while IFS= read -r line; do
    name=${line:1}
    if [ "${line:0:1}" = '"' ]; then
      resolve "$name" "${file%/*}" "$src/include" "${@%/}" "$src"
    else
      resolve "$name" "$src/include" "${@%/}" "$src"
    fi
    [[ -n "$target" && "$target" == "$src"/* && "$target" != "$src/include/"* ]] || continue
    ok=0
    [ -n "$engine_header" ] && [ "$target" = "$src/$engine_header" ] && is_engine_user "${file#"$src"/}" && ok=1
    for dir in "$@"; do
      if [[ "$dir" == */ ]]; then [[ "$target" == "$dir"* ]] && ok=1
      else [ "${target%/*}" = "$dir" ] && ok=1
      fi
    done
    if [ $ok = 0 ]; then
      echo "private header of another folder: ${file#"$src"/} includes ${target#"$src"/}"
      status=1
    fi
  done < <(sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">].*@\1\2@p' "$file")
}
for folder in $(awk '{ print $1 }' "$work/layers"); do
  [ -d "$src/$folder" ] || continue
  for file in "$src/$folder"/*.{c,cc,cpp,h,hpp}; do
    [ -f "$file" ] && check_includes "$file" "$src/$folder"
  done
  for file in "$src/tests/$folder"/*.{c,cc,cpp,h,hpp}; do
    [ -f "$file" ] && check_includes "$file" "$src/$folder" "$src/tests/"
  done
done

for user in $engine_users; do
  grep -qE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?${engine_header##*/}[\">]" "$src/$user" 2>/dev/null ||
    echo "note: engine interface user no longer includes it: $user"
done

[ $status -eq 0 ] && echo "subsystem boundaries: no internal symbol, upward call or private header crosses a folder, and no file-local name is external"
exit $status
