"""SMILES or molfiles to KPX, through RDKit: kpxchem reads neither format, so
another toolkit reads them and this script writes what kpxchem reads.

    python3 smiles_to_kpx.py [file.smi | file.sdf | file.mol]   (SMILES on standard input when none)

A SMILES file holds one SMILES a line (anything after the first blank or tab
is a name and is dropped); .sdf, .sd and .mol files are read as molfiles.
Each molecule gives one KPX line on standard output, written the way the
shared sets of kpxchem are: every hydrogen as the shorthand after its atom
("CH3", "NH2"), aromatic bonds as ":", rings closed with tags ("C[1]...@1"),
charges, isotopes and CIP labels in the atom's bracket ("N[+1]H4",
"C[I=13]H4", "C[s=R]H"), E/Z on double bonds ("=[S=E]"), and several
fragments joined by ".". A molecule RDKit refuses gives an empty line and
a message on standard error, so that line numbers stay those of the input.
Radicals are not written. Needs RDKit (Debian: python3-rdkit).
"""
import sys

from rdkit import Chem

BOND_SYMBOL = {
    Chem.BondType.SINGLE: "",
    Chem.BondType.DOUBLE: "=",
    Chem.BondType.TRIPLE: "#",
    Chem.BondType.AROMATIC: ":",
}


def bond_text(bond):
    symbol = BOND_SYMBOL.get(bond.GetBondType())
    if symbol is None:
        raise ValueError("bond type %s has no KPX symbol" % bond.GetBondType())
    stereo = bond.GetStereo()
    if stereo == Chem.BondStereo.STEREOE:
        symbol += "[S=E]"
    elif stereo == Chem.BondStereo.STEREOZ:
        symbol += "[S=Z]"
    return symbol


def atom_text(atom, tag):
    terms = []
    if atom.GetFormalCharge():
        terms.append("%+d" % atom.GetFormalCharge())
    if atom.GetIsotope():
        terms.append("I=%d" % atom.GetIsotope())
    if atom.HasProp("_CIPCode"):
        terms.append("s=" + atom.GetProp("_CIPCode"))
    items = str(tag) if tag else ""
    if terms:
        items += (":" if items else "") + ";".join(terms)
    text = atom.GetSymbol() + ("[" + items + "]" if items else "")
    hydrogens = atom.GetTotalNumHs()
    if hydrogens:
        text += "H" + (str(hydrogens) if hydrogens > 1 else "")
    return text


def to_kpx(mol):
    Chem.Kekulize(mol, clearAromaticFlags=False)  # checks the aromatic system
    Chem.SetAromaticity(mol)
    Chem.AssignStereochemistry(mol, cleanIt=True, force=True)
    # A depth-first walk: tree bonds and ring closures (written at the
    # later atom, onto a tag of the earlier one).
    order, parent, closures = [], {}, {}
    seen = set()
    for start in range(mol.GetNumAtoms()):
        if start in seen:
            continue
        stack = [(start, None)]
        while stack:
            index, via = stack.pop()
            if index in seen:
                continue
            seen.add(index)
            order.append(index)
            parent[index] = via
            for bond in reversed(list(mol.GetAtomWithIdx(index).GetBonds())):
                other = bond.GetOtherAtomIdx(index)
                if other not in seen:
                    stack.append((other, bond.GetIdx()))
    position = {index: n for n, index in enumerate(order)}
    tree = {b for b in parent.values() if b is not None}
    tags = {}
    for bond in mol.GetBonds():
        if bond.GetIdx() in tree:
            continue
        first, second = sorted((bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()), key=position.get)
        tags.setdefault(first, len(tags) + 1)
        closures.setdefault(second, []).append((bond, first))

    def write(index, out):
        out.append(atom_text(mol.GetAtomWithIdx(index), tags.get(index)))
        for bond, target in closures.get(index, []):
            out.append(bond_text(bond) + "@%d" % tags[target])
        children = [(b, b.GetOtherAtomIdx(index)) for b in mol.GetAtomWithIdx(index).GetBonds()
                    if parent.get(b.GetOtherAtomIdx(index)) == b.GetIdx()]
        children.sort(key=lambda child: position[child[1]])
        for n, (bond, child) in enumerate(children):
            last = n == len(children) - 1
            out.append("" if last else "(")
            out.append(bond_text(bond))
            write(child, out)
            out.append("" if last else ")")

    fragments = []
    for index in order:
        if parent[index] is None:
            out = []
            write(index, out)
            fragments.append("".join(out))
    return ".".join(fragments)


def molecules(path):
    if path and path.lower().endswith((".sdf", ".sd", ".mol")):
        for mol in Chem.SDMolSupplier(path):
            yield mol, "record"
        return
    stream = open(path) if path else sys.stdin
    for line in stream:
        fields = line.split()
        yield (Chem.MolFromSmiles(fields[0]) if fields else None), line.strip()


def main():
    sys.setrecursionlimit(100000)
    for n, (mol, source) in enumerate(molecules(sys.argv[1] if len(sys.argv) > 1 else None), 1):
        try:
            if mol is None:
                raise ValueError("not read by RDKit")
            print(to_kpx(mol))
        except (ValueError, RuntimeError) as error:
            print("smiles_to_kpx: %d: %s: %s" % (n, error, source), file=sys.stderr)
            print()


if __name__ == "__main__":
    main()
