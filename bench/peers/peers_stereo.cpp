// 9. Stereo perception: from 3D coordinates, and from the graph alone.
#include <stdio.h>
#include <string.h>

#include <GraphMol/MolOps.h>

#include "peers.h"

namespace peers {

namespace {

// The points of a KPX text's coord3d block, three numbers an atom.
std::vector<double> coord3dPoints(const std::string &text) {
  std::vector<double> points;
  size_t at = text.find("<coord3d=");
  if (at == std::string::npos) return points;
  const char *p = text.c_str() + at + 9;
  double x, y, z;
  int used = 0;
  while (sscanf(p, "(%lf,%lf,%lf)%n", &x, &y, &z, &used) == 3) {
    points.insert(points.end(), {x, y, z});
    p += used;
    if (*p == ',') ++p;
  }
  return points;
}

// An RDKit molecule of a CT whose hydrogens are all atoms, with the given 3D
// points as its conformer; nullptr when the CT has other than elements or
// RDKit does not sanitise it. RDKit reads no KPX, so the graph is handed over
// atom by atom, in the CT's order.
RDKit::RWMol *rdkitFromCt(CtTable *ct, const std::vector<double> &points) {
  if (points.size() != 3 * (size_t)ct->atomCount) return nullptr;
  auto mol = std::make_unique<RDKit::RWMol>();
  auto *conformer = new RDKit::Conformer(ct->atomCount);
  conformer->set3D(true);
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    int sum = 0, charge = 0, freeValence = 0;
    if (atom->atomClass != CtAtomElement || !DB_CT_GET_ATOMP_VALINFO(ct, atom, &sum, &charge, &freeValence)) {
      delete conformer;
      return nullptr;
    }
    RDKit::Atom rdAtom(atom->classValue.number);
    rdAtom.setFormalCharge(charge);
    rdAtom.setNoImplicit(true);
    mol->addAtom(&rdAtom, true, false);
    conformer->setAtomPos(a, RDGeom::Point3D(points[3 * a], points[3 * a + 1], points[3 * a + 2]));
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond &bond = ct->bonds[b];
    // The type asked for, not the simple mask: a bond with a stereo value has none.
    int terms = 0;
    unsigned int mask = 0;
    const int written = DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &mask);
    RDKit::Bond::BondType type = RDKit::Bond::SINGLE;
    if (written == CtBondAromatic) type = RDKit::Bond::AROMATIC;
    else if (written == CtBondDouble) type = RDKit::Bond::DOUBLE;
    else if (written == CtBondTriple) type = RDKit::Bond::TRIPLE;
    mol->addBond(bond.atom1, bond.atom2, type);
    if (type == RDKit::Bond::AROMATIC) {
      mol->getBondBetweenAtoms(bond.atom1, bond.atom2)->setIsAromatic(true);
      mol->getAtomWithIdx(bond.atom1)->setIsAromatic(true);
      mol->getAtomWithIdx(bond.atom2)->setIsAromatic(true);
    }
  }
  mol->addConformer(conformer, true);
  try {
    RDKit::MolOps::sanitizeMol(*mol);
  } catch (const std::exception &) {
    return nullptr;
  }
  return mol.release();
}

}  // namespace

// Chirality and double-bond stereo from 3D coordinates, over a set with
// hydrogens as atoms and a coord3d block on every line.
Row stereoRow(const std::string &path) {
  std::vector<std::string> texts = readLines(path);
  size_t n = texts.size();
  // The child's numbers: seconds, failed, refused, then from the SMILES
  // written afterwards the chiral atoms and the molecules with double-bond marks.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts;
        double seconds =
            bestSeconds([&] { rereadKpx(texts, cts, refused); },
                        [&] {
                          failed = failuresOver(cts, [&](size_t m) {
                            return DB_CT_UTL_CHIRAL_PERCEIVE(cts[m], 1, 1) && DB_CT_UTL_STEREO_PERCEIVE(cts[m]);
                          });
                        });
        long chiral = 0, withBondStereo = 0;
        for (CtTable *ct : cts) {
          char *text = ct != nullptr ? DB_CT_SMILES_GENERATE(ct, 1) : nullptr;
          if (text == nullptr) UTL_ERROR_CLEAR();
          for (const char *p = text; p != nullptr && *p != 0; ++p) chiral += *p == '@' && (p == text || p[-1] != '@');
          withBondStereo += text != nullptr && strpbrk(text, "/\\") != nullptr;
          UTL_DMEM_FREE(text, __FILE__, __LINE__);
        }
        return std::vector<double>{seconds, (double)failed, (double)refused, (double)chiral, (double)withBondStereo};
      },
      5);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols, rdCopies;
  for (const std::string &text : texts) {
    CtTable *ct = readKpx(text);
    RDKit::RWMol *mol = ct != nullptr ? rdkitFromCt(ct, coord3dPoints(text)) : nullptr;
    DB_CT_DELETE_CT(ct);
    if (mol != nullptr) rdMols.emplace_back(mol);
  }
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) RDKit::MolOps::assignStereochemistryFrom3D(*mol);
  });
  long rdChiral = 0, rdWithBondStereo = 0;
  for (const auto &mol : rdCopies) {
    bool bondStereo = false;
    for (const RDKit::Atom *atom : mol->atoms()) rdChiral += atom->getChiralTag() != RDKit::Atom::CHI_UNSPECIFIED;
    for (const RDKit::Bond *bond : mol->bonds()) bondStereo = bondStereo || bond->getStereo() > RDKit::Bond::STEREOANY;
    rdWithBondStereo += bondStereo;
  }

  Row row{"9. stereo perception from 3D", "mol/s", -1, rate(rdMols.size(), rd), kNotRun, true, 2, "RDKit",
          rate(rdMols.size(), rd),        ""};
  takeRate(row, kpx, n);
  char buffer[500];
  snprintf(buffer, sizeof buffer,
           "DB_CT_UTL_CHIRAL_PERCEIVE (carbon and hetero) + DB_CT_UTL_STEREO_PERCEIVE over %zu molecules against "
           "MolOps::assignStereochemistryFrom3D over the %zu RDKit builds from the same CTs and points; "
           "stereocentres: kpxchem %ld (written with @), RDKit %ld; molecules with a stereo double bond: kpxchem "
           "%ld (written with / or \\), RDKit %ld",
           n, rdMols.size(), kpx.done ? (long)kpx[3] : -1L, rdChiral, kpx.done ? (long)kpx[4] : -1L, rdWithBondStereo);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

// Stereocentres and stereo double bonds found from the graph alone (the set
// has no coordinates): DB_CT_CHIRAL_IS_CHIRAL with the type test and the
// ranking on every heavy atom, isDoubleBondStereo on every double bond.
Row stereoGraphRow(const std::string &kpxPath, const std::string &smiPath) {
  std::vector<std::string> texts = readLines(kpxPath), smiles = readSmiles(smiPath);
  size_t n = texts.size();
  if (n == 0 || n != smiles.size())
    return unreadRow("9. stereo perception", "mol/s", 2, kpxPath + " and " + smiPath + " as twins");
  // The child's numbers: seconds, failed, refused, centres (ranked apart),
  // centres tied but in a ring or at a double bond, stereo double bonds.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        long centres = 0, tied = 0, bonds = 0;
        std::vector<CtTable *> cts;
        CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
        // Rings are perceived outside the timer, as RDKit's sanitisation does.
        auto fresh = [&] {
          rereadKpx(texts, cts, refused);
          for (CtTable *ct : cts)
            if (ct != nullptr && !DB_CT_UTL_FIND_RINGS(ct)) UTL_ERROR_CLEAR();
        };
        double seconds = bestSeconds(fresh, [&] {
          centres = tied = bonds = 0;
          failed = failuresOver(cts, [&](size_t m) {
            CtTable *ct = cts[m];
            for (int a = 0; a < ct->atomCount; ++a) {
              const CtAtom &atom = ct->atoms[a];
              if (atom.atomClass == CtAtomElement && atom.classValue.number == 1) continue;
              const int found = DB_CT_CHIRAL_IS_CHIRAL(ct, a + 1, 3, ctx);
              if (found < 0) return false;
              centres += found >= 2;
              tied += found == 1;
            }
            for (int b = 0; b < ct->bondCount; ++b) {
              // A double bond with a stereo value has no simple type mask: ask for its type.
              int terms = 0, pairA[2], pairB[2];
              unsigned int mask = 0;
              if (DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &mask) != CtBondDouble) continue;
              const int found = isDoubleBondStereo(ct, b + 1, pairA, pairB, 8, 0, 0);
              if (found < 0) return false;
              bonds += found > 0;
            }
            return true;
          });
        });
        DB_CT_CHIRAL_CIP_FREE(ctx);
        return std::vector<double>{seconds,         (double)failed, (double)refused,
                                   (double)centres, (double)tied,   (double)bonds};
      },
      6);

  std::vector<std::unique_ptr<RDKit::RWMol>> rdMols, rdCopies;
  for (const std::string &text : smiles)
    if (RDKit::RWMol *mol = readRdkit(text, true)) rdMols.emplace_back(mol);
  double rd = bestSeconds(copying(rdMols, rdCopies), [&] {
    for (const auto &mol : rdCopies) {
      RDKit::MolOps::assignStereochemistry(*mol, true, true, true);
      RDKit::MolOps::findPotentialStereoBonds(*mol, false);
    }
  });
  long rdCentres = 0, rdBonds = 0;
  for (const auto &mol : rdCopies) {
    for (const RDKit::Atom *atom : mol->atoms())
      rdCentres += atom->hasProp(RDKit::common_properties::_ChiralityPossible);
    for (const RDKit::Bond *bond : mol->bonds())
      rdBonds += bond->getBondType() == RDKit::Bond::DOUBLE && bond->getStereo() != RDKit::Bond::STEREONONE;
  }

  Row row{"9. stereo perception",  "mol/s", -1, rate(rdMols.size(), rd), kNotRun, true, 2, "RDKit",
          rate(rdMols.size(), rd), ""};
  takeRate(row, kpx, n);
  char buffer[600];
  snprintf(buffer, sizeof buffer,
           "DB_CT_CHIRAL_IS_CHIRAL (type test and ranking) on every heavy atom and isDoubleBondStereo (rings of 8 "
           "and more) on every double bond over the %zu molecules of the KPX set, against "
           "MolOps::assignStereochemistry (clean, force, flag possible centres) + findPotentialStereoBonds over the "
           "%zu sanitised SMILES twins; stereocentres: kpxchem %ld ranked apart (and %ld tied ring or double-bond "
           "centres), RDKit %ld flagged possible; stereo double bonds: kpxchem %ld, RDKit %ld",
           n, rdMols.size(), kpx.done ? (long)kpx[3] : -1L, kpx.done ? (long)kpx[4] : -1L, rdCentres,
           kpx.done ? (long)kpx[5] : -1L, rdBonds);
  row.note += (row.note.empty() ? "" : "; ") + std::string(buffer);
  if (kpx.done) noteFailures(row, kpx[1], kpx[2]);
  return row;
}

}  // namespace peers
