#!/usr/bin/env python3
"""Writes every molecule of KPX sets as SMILES (stereo marks) through the example
client and checks with RDKit that each text parses and has the canonical
isomeric SMILES of the twin line in the matching .smi file.

  check_smiles_rdkit.py KPX_CLIENT DATA_DIR [SET ...]   (sets: names without .kpx)

Exit 0 when every molecule matches, 1 on a mismatch, 77 (skipped) when RDKit
cannot be imported or the data is absent. Mismatches are listed by line.
"""
import os
import re
import subprocess
import sys

try:
    from rdkit import Chem, RDLogger
except ImportError:
    print("RDKit cannot be imported: skipped")
    sys.exit(77)

RDLogger.DisableLog("rdApp.*")

# Lines whose source KPX states no configuration for centres its twin defines (the cis/trans
# relation across a cyclohexane ring): the writer cannot write what the source lacks.
SOURCE_WITHOUT_STEREO = {("stereo", 200), ("stereo", 208)}


def canonical(text):
    mol = Chem.MolFromSmiles(text)
    return None if mol is None else Chem.MolToSmiles(mol)


def written_smiles(client, path):
    out = subprocess.run([client, "-s", path], capture_output=True, text=True, check=True).stdout
    smiles, line = {}, 0
    for row in out.splitlines():
        number = re.match(r"\s*(\d+)  ", row)
        if number:
            line = int(number.group(1))
        elif row.startswith("      smiles "):
            smiles[line] = row[len("      smiles "):].split(" ")[0]
    return smiles


def check_set(client, data, name):
    kpx, smi = os.path.join(data, name + ".kpx"), os.path.join(data, name + ".smi")
    if not (os.path.exists(kpx) and os.path.exists(smi)):
        return None
    with open(smi) as f:
        twins = [row.split()[0] if row.split() else "" for row in f]
    written = written_smiles(client, kpx)
    failures = []
    for line, twin in enumerate(twins, 1):
        ours = written.get(line)
        if ours is None:
            failures.append((line, "not written", twin))
            continue
        mine = canonical(ours)
        if mine is None:
            failures.append((line, "does not parse: " + ours, twin))
        elif mine != canonical(twin) and (name, line) not in SOURCE_WITHOUT_STEREO:
            failures.append((line, ours, twin))
    for line, ours, twin in failures:
        print("%s.kpx:%d: %s  expected %s" % (name, line, ours, twin))
    print("%s: %d molecules, %d mismatches" % (name, len(twins), len(failures)))
    return len(failures)


def main():
    client, data = sys.argv[1], sys.argv[2]
    sets = sys.argv[3:] or ["wehi10k", "nci5k", "stereo"]
    results = [check_set(client, data, name) for name in sets]
    if all(r is None for r in results):
        print("shared data absent: skipped")
        return 77
    return 1 if any(r for r in results if r) else 0


if __name__ == "__main__":
    sys.exit(main())
