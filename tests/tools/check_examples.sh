#!/usr/bin/env bash
# Runs the task examples of examples/ on the shipped sample and on small
# texts whose answers are known, and checks what they print.
#
#   check_examples.sh <directory of the built examples> <source dir>
set -euo pipefail
bin=$1 sample=$2/examples/data/sample.kpx
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() {  # output, exact line wanted, what
  grep -qxF -- "$2" <<<"$1" || fail "$3: no line '$2' in:"$'\n'"$1"
}
line1=$(sed -n 1p "$sample") line4=$(sed -n 4p "$sample")

# Properties: a header and one row per structure of the sample; the first
# row's formula, weight, donors (two NH) and acceptors (N, N, O) by hand.
out=$("$bin/kpx_properties" "$sample")
[ "$(wc -l <<<"$out")" -eq 201 ] || fail "kpx_properties: not 200 rows"
expect_line "$out" $'1\tC15H22N2O\t246.348\t3.20\t2\t3\tNH(NHC(=O)C[7]HCH2CH2CH2@7)C[18]:CH:CH:C(:CH:CH:@18)C(CH3)(CH3)CH3' kpx_properties
out=$(printf 'CH3CH2OH\nCCO\n' | "$bin/kpx_properties")
expect_line "$out" $'1\tC2H6O\t46.068\t-0.17\t1\t1\tOHCH2CH3' "kpx_properties ethanol"
expect_line "$out" $'2\tC2O\t40.021\t-0.17\t0\t1\tOCC' "kpx_properties skeleton"

# Search: hits with distinct atoms, so naphthalene holds two benzene rings.
out=$(printf 'C[1]H:CH:CH:CH:CH:CH:@1\nC[1]H:CH:C[2]:C(:CH:CH:@1):CH:CH:CH:CH:@2\nCH3CH2OH\n' |
      "$bin/kpx_search" 'C[1]:C:C:C:C:C:@1')
expect_line "$out" $'1\t1' "kpx_search benzene"
expect_line "$out" $'2\t2' "kpx_search naphthalene"
expect_line "$out" "structures 3, with hits 2, hits 3" "kpx_search totals"
out=$("$bin/kpx_search" 'C[1]:C:C:C:C:C:@1' "$sample")
expect_line "$out" "structures 200, with hits 161, hits 231" "kpx_search sample"

# SMILES: one line per structure of the sample.
out=$("$bin/kpx_smiles" "$sample")
[ "$(wc -l <<<"$out")" -eq 200 ] || fail "kpx_smiles: not 200 lines"
expect_line "$out" 'N(NC(=O)C1CCC1)c2ccc(cc2)C(C)(C)C' "kpx_smiles line 1"

# Molfile: the counts line, one atom line per atom, the charges.
out=$("$bin/kpx_molfile" "$line1" first)
expect_line "$out" " 40 41  0  0  0  0  0  0  0  0999 V2000" "kpx_molfile counts"
[ "$(grep -c '^ *-\?[0-9.]\+ \+-\?[0-9.]\+ \+-\?[0-9.]\+ [A-Z]' <<<"$out")" -eq 40 ] || fail "kpx_molfile: not 40 atom lines"
expect_line "$out" "M  END" "kpx_molfile end"
out=$("$bin/kpx_molfile" 'CH3C(=O)O[-].Na[+]')
expect_line "$out" "  8  6  0  0  0  0  0  0  0  0999 V2000" "kpx_molfile acetate counts"
expect_line "$out" "M  CHG  1   4  -1" "kpx_molfile acetate charge"
expect_line "$out" "M  CHG  1   5   1" "kpx_molfile sodium charge"

# Common substructure: aspirin and phenol share phenol's heavy atoms; the
# sample's first and fourth molecules share a benzene ring.
out=$("$bin/kpx_mcs" 'CH3C(=O)OC[1]:C(C(=O)OH):CH:CH:CH:CH:@1' 'OHC[1]:CH:CH:CH:CH:CH:@1')
expect_line "$out" "atoms 7 bonds 7" "kpx_mcs aspirin phenol"
expect_line "$out" "time limit not reached" "kpx_mcs time"
out=$("$bin/kpx_mcs" "$line1" "$line4")
expect_line "$out" "C[1]:C:C:C:C:C:@1" "kpx_mcs sample"

# Reaction mapping: an amide from an acid chloride; the carbonyl group and
# the methyl groups keep their numbers, C-Cl and N-H break, C-N forms.
out=$("$bin/kpx_rxnmap" 'CH3C(=O)Cl+NH2CH3->CH3C(=O)NHCH3+ClH')
expect_line "$out" 'C[#2]H3C[#1](=O[#3])-[rc=x]Cl+N[#4](-[rc=x]H)(-[rc=x]H)C[#5]H3->C[#2]H3C[#1](=O[#3])-[rc=x]N[#4](-[rc=x]H)C[#5]H3+ClH' kpx_rxnmap
# The shared reader: a NUL byte anywhere in a line is reported (the line is
# not cut there and read as another structure), and an undefined Markush
# reference, such as a misspelt element, is refused.
out=$(printf 'C\0CO\n\0CCO\nCH3CH2OH\nCH3CG9\n' | "$bin/kpx_properties")
expect_line "$out" "1: not read: the line holds a NUL byte" "NUL byte inside a line"
expect_line "$out" "2: not read: the line holds a NUL byte" "NUL byte starting a line"
expect_line "$out" "4: not read: kpx has 1 undefined markushes.  ( markush:G9 )" "undefined Markush reference"
[ "$(wc -l <<<"$out")" -eq 5 ] || fail "kpx_properties: not a header, three reports and one row:"$'\n'"$out"

# Similarity: the query's own line first with 1.000, then the nearest
# others, most similar first.
out=$("$bin/kpx_similar" -n 4 "$line1" "$sample")
expect_line "$out" "query bits 87 of 1024, structures 200" "kpx_similar totals"
expect_line "$out" $'1\t1\t1.000\t87\t'"$line1" "kpx_similar self"
expect_line "$out" $'2\t21\t0.379\t84\tFC[1]:C(:CH:CH:C(:CH:@1)NHC(=O)C[2]HCH2CH2CH2@2)F' "kpx_similar nearest"
sort -t $'\t' -k3,3nr -s <<<"$(tail -n +2 <<<"$out")" | cmp -s - <(tail -n +2 <<<"$out") ||
  fail "kpx_similar: not most similar first:"$'\n'"$out"
[ "$(wc -l <<<"$out")" -eq 5 ] || fail "kpx_similar: not four neighbours"

# 3D search over the shipped 3D sample: every distance printed lies within
# its query value and tolerance, every score within 0 to 100, and the whole
# output is the recorded one. The scores depend on the fitting; after a
# change of the scoring, check the new output by eye and record it with
#   build/examples/kpx_search3d examples/data/ligands3d.kpx > tests/data/kpx_search3d.expected
sample3d=$2/examples/data/ligands3d.kpx
out=$("$bin/kpx_search3d" "$sample3d")
awk '/ A \(query / { d = $2; v = $5; t = $7; sub(/\)/, "", t); if (d < v - t - 5e-4 || d > v + t + 5e-4) bad = bad "\n" $0 }
     / score / { if ($4 < 0 || $4 > 100) bad = bad "\n" $0 }
     END { if (bad != "") { print "out of range:" bad; exit 1 } }' <<<"$out" || fail "kpx_search3d"
expect_line "$out" "structures 6, with hits 5, hits 12" "kpx_search3d totals"
diff <(cat <<<"$out") "$2/tests/data/kpx_search3d.expected" >&2 || fail "kpx_search3d: not the recorded output"
flexible=$("$bin/kpx_search3d" -f "$sample3d" | tail -n 1)
[[ "$flexible" =~ ^structures\ 6,\ with\ hits\ ([0-9]+), ]] && [ "${BASH_REMATCH[1]}" -ge 5 ] ||
  fail "kpx_search3d -f: $flexible"

# Conformers of the first 3D ligand: three rotatable bonds, every conformer
# turns some of them and keeps every bond length.
out=$("$bin/kpx_conformers" "$sample3d")
expect_line "$out" "atoms 43, rotatable bonds 3" "kpx_conformers bonds"
[ "$(grep -c '^conformer [0-9]: bumps ' <<<"$out")" -eq 3 ] || fail "kpx_conformers: not three conformers:"$'\n'"$out"
awk '/^conformer/ { n++ } /^  torsion/ { turned[n]++ }
     /^  bond lengths kept: largest change / { if ($6 > 1e-6) bad = 1 }
     END { for (i = 1; i <= 3; i++) if (!turned[i]) bad = 1; exit bad }' <<<"$out" ||
  fail "kpx_conformers: a conformer with no turn or a changed bond length:"$'\n'"$out"
echo "examples checked"
