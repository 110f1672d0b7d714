#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and checks that
# the moved install still works: the libraries' and the programs' RUNPATH,
# the installed client, the installed examples of the 3D search, similarity
# and conformers on the installed samples (run outside any tree, they print
# what the build tree's copies print), the installed guides and example
# sources, a consumer built through find_package and one built through
# pkg-config with no flag of its own (each finding the tables of the moved
# prefix, and none once they are gone: an installed library never falls back
# to a source tree), and the Python ctypes recipe.
#
#   check_install.sh <build dir> <source dir> <C compiler> [flags for the consumers]
set -euo pipefail
build=$1 source=$2 cc=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix=$work/moved
unset KPXCHEM_TABLES
pcfile=$(find "$prefix" -name kpxchem.pc)
[ -n "$pcfile" ] || fail "no kpxchem.pc installed"
libdir=$(dirname "$(dirname "$pcfile")")
tables=$(cd "$prefix/share/kpxchem/tables" && pwd -P)

for lib in libkpxchem.so librarozoduz.so liborvi2.so; do
  readelf -d "$libdir/$lib" | grep -q 'RUNPATH.*\[\$ORIGIN\]' || fail "$lib has no RUNPATH \$ORIGIN"
done
programs="kpx_client kpx_similar kpx_search3d kpx_conformers"
for program in $programs; do
  readelf -d "$prefix/bin/$program" | grep -q 'RUNPATH.*\[\$ORIGIN/' || fail "$program has no RUNPATH under \$ORIGIN"
done

# The installed client, found and run with nothing set.
out=$(echo CCO | "$prefix/bin/kpx_client" -c)
grep -q '^      canonical OCC$' <<<"$out" || fail "installed client: $out"

# The guides and the examples' sources and samples beside them.
docs=$prefix/share/doc/kpxchem
for file in notation.md tasks.md kpx3d.md screens.md from-smiles.md examples/kpx_search3d.c examples/example_input.h \
            examples/smiles_to_kpx.py examples/data/sample.kpx examples/data/ligands3d.kpx; do
  [ -s "$docs/$file" ] || fail "not installed: share/doc/kpxchem/$file"
done

# The installed examples, run from a directory outside any tree (the
# conformers find the torsion profile in the moved tables), print what the
# build tree's copies print on the same samples.
mkdir "$work/elsewhere"
same_output() {  # program, arguments
  local program=$1 installed built
  shift
  installed=$(cd "$work/elsewhere" && "$prefix/bin/$program" "$@") || fail "installed $program failed"
  built=$(cd "$work/elsewhere" && "$build/examples/$program" "$@")
  [ -n "$installed" ] && [ "$installed" = "$built" ] ||
    fail "installed $program:"$'\n'"$installed"$'\n'"build tree:"$'\n'"$built"
}
same_output kpx_similar -n 3 "$(head -n 1 "$docs/examples/data/sample.kpx")" "$docs/examples/data/sample.kpx"
same_output kpx_search3d "$docs/examples/data/ligands3d.kpx"
same_output kpx_conformers -n 2 "$docs/examples/data/ligands3d.kpx"

# A consumer: its tables are those of the moved prefix, then none.
check_consumer() {
  local program=$1 how=$2 out dir
  out=$("$program")
  dir=$(sed -n 's/^tables //p' <<<"$out")
  [ "$dir" != none ] && [ "$(cd "$dir" && pwd -P)" = "$tables" ] || fail "$how: tables $dir, not $tables"
  grep -q '^atoms 9$' <<<"$out" && grep -q '^canonical OHCH2CH3$' <<<"$out" || fail "$how: $out"
}

cmake -S "$source/tests/tools/install_consumer" -B "$work/cmake-consumer" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
check_consumer "$work/cmake-consumer/consumer" find_package

# pkg-config's flags alone: its run path finds the moved libraries.
export PKG_CONFIG_PATH=$(dirname "$pcfile")
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags kpxchem) "$source/tests/tools/install_consumer/consumer.c" \
      $(pkg-config --libs kpxchem) -o "$work/pc-consumer"
(unset LD_LIBRARY_PATH; check_consumer "$work/pc-consumer" pkg-config)
[ "$(cd "$(pkg-config --define-prefix --variable=prefix kpxchem)" && pwd -P)" = "$(cd "$prefix" && pwd -P)" ] ||
  fail "pkg-config --define-prefix does not find the moved prefix"

# The ctypes recipe of the README (not with a sanitised library, whose
# runtime must be loaded before the interpreter starts).
if [ -z "$flags" ]; then
  python=$(command -v /usr/bin/python3 || command -v python3 || true)
  if [ -n "$python" ]; then
    out=$("$python" "$source/examples/kpx_ctypes.py" "$libdir/libkpxchem.so")
    [ "$out" = $'canonical OHCH2CH3\nweight 46.068' ] || fail "ctypes recipe: $out"
  fi
fi

# Without its tables an installed library has none: no build or source tree.
rm -rf "$prefix/share/kpxchem/tables"
out=$("$work/cmake-consumer/consumer" 2>/dev/null)
grep -q '^tables none$' <<<"$out" || fail "tables removed, still: $out"
echo "install moved and used: $prefix"
