#!/usr/bin/env bash
# The SMILES route of docs/from-smiles.md: examples/smiles_to_kpx.py (RDKit)
# turns the SMILES twins of the shared sets, and a molfile written from some
# of them, into KPX that reads to the same canonical text as the sets' own
# KPX lines. Skips (77) without RDKit or without the shared sets.
#
#   check_smiles_to_kpx.sh <python3> <kpx_client> <source dir> <shared data dir>
set -euo pipefail
python=$1 client=$2 source=$3 data=$4
script=$source/examples/smiles_to_kpx.py
"$python" -c 'import rdkit' 2>/dev/null || { echo "RDKit not installed: skipped"; exit 77; }
[ -r "$data/wehi10k.smi" ] && [ -r "$data/stereo.smi" ] || { echo "shared sets not found: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
canonical() { "$client" -c "$1" | sed -n 's/^      canonical //p'; }

for set in wehi10k:300 stereo:210 nci5k:300; do
  name=${set%%:*} count=${set##*:}
  head -n "$count" "$data/$name.smi" >"$work/$name.smi"
  head -n "$count" "$data/$name.kpx" >"$work/$name.kpx"
  "$python" "$script" "$work/$name.smi" >"$work/$name.converted" 2>"$work/$name.err" ||
    fail "$name: the script failed: $(cat "$work/$name.err")"
  [ "$(wc -l <"$work/$name.converted")" -eq "$count" ] || fail "$name: not $count lines"
  diff <(canonical "$work/$name.converted") <(canonical "$work/$name.kpx") >"$work/diff" ||
    fail "$name: canonical texts differ:"$'\n'"$(head -n 6 "$work/diff")"
done

# Molfiles: the first ten stereo ligands through an SD file.
"$python" - "$work/stereo.smi" "$work/ten.sdf" <<'PY'
import sys
from rdkit import Chem
writer = Chem.SDWriter(sys.argv[2])
for line in open(sys.argv[1]).readlines()[:10]:
    writer.write(Chem.MolFromSmiles(line.split()[0]))
writer.close()
PY
"$python" "$script" "$work/ten.sdf" >"$work/ten.converted"
diff <(canonical "$work/ten.converted") <(canonical "$work/stereo.kpx" | head -n 10) >&2 ||
  fail "the SD file's KPX differs from the set's"

# An unreadable SMILES keeps its line, empty, and is reported.
out=$(printf 'CCO\nC1CC\nc1ccccc1\n' | "$python" "$script" 2>"$work/err")
[ "$out" = $'CH3CH2OH\n\nC[1]H:CH:CH:CH:CH:CH:@1' ] || fail "bad SMILES line: $out"
grep -q '^smiles_to_kpx: 2: ' "$work/err" || fail "bad SMILES not reported: $(cat "$work/err")"
# The guide's own example: the SMILES it pipes in and the line it shows.
guide=$source/docs/from-smiles.md
smiles=$(sed -n "s/^ *echo '\([^']*\)' | python3 .*/\1/p" "$guide")
shown=$(grep -A1 "^ *echo '" "$guide" | tail -n 1 | sed 's/^ *//')
[ -n "$smiles" ] && [ -n "$shown" ] || fail "no example in docs/from-smiles.md"
[ "$(echo "$smiles" | "$python" "$script")" = "$shown" ] || fail "docs/from-smiles.md: $smiles does not give $shown"
echo "SMILES and molfiles converted to the sets' KPX"
