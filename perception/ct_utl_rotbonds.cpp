// Rotatable bonds: the atoms handed to the conformational-search bond finder
// and the rules that drop symmetric or coupled rotors from its list; and the
// segmentation of a CT by cutting bonds until no segment is large enough.
// The bond finder itself is ct_rot_bonds.cpp.
#include <cstdlib>
#include <new>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"

namespace {

// The structure utilities' allocation failure, as the rest of the DB_CT_UTL family raises it.
constexpr UtlAllocSource kDbCtUtlAlloc = {"DB_CT", "UTL", "ERROR"};

int atomicNumber(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  return a.atomClass == CtAtomElement ? a.classValue.number : 0;
}

bool isTerminal(int z) { return z == 1 || z == 9 || z == 17 || z == 35 || z == 53; }

// Index of a 1-based bond in the list, still there (-1 when removed or absent).
bool listed(const int *bonds, int n, int bond) {
  for (int i = 0; i < n; ++i)
    if (bonds[i] == bond) return true;
  return false;
}

bool tripleBondRule(const CtTable *ct, const CtBond &bond, const int *bonds, int n) {
  for (int end : {bond.atom1, bond.atom2}) {
    const CtAtom &atom = ct->atoms[end];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      if (atom.neighbours[k].bond->simpleType != CtBondMaskTriple) continue;
      int across = atom.neighbours[k].neighbour;
      if (atomicNumber(ct, end) == 7 || atomicNumber(ct, across) == 7) return true;
      const CtAtom &other = ct->atoms[across];
      for (int m = 0; m < other.neighbourCount; ++m) {
        const CtBond *single = other.neighbours[m].bond;
        if (single->simpleType == CtBondMaskSingle && listed(bonds, n, (int)(single - ct->bonds) + 1)) return true;
      }
    }
  }
  return false;
}

bool hasTripleBond(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  for (int k = 0; k < a.neighbourCount; ++k)
    if (a.neighbours[k].bond->simpleType == CtBondMaskTriple) return true;
  return false;
}

// An amide-like bond: one hydrogen on its nitrogen ends and a carbon end
// doubly bonded to one of the partners (atomic numbers, 0-ended).
bool amideRule(const CtTable *ct, const CtBond &bond, const int *partners) {
  int hydrogens = 0;
  bool doubleBonded = false;
  for (int end : {bond.atom1, bond.atom2}) {
    const CtAtom &atom = ct->atoms[end];
    int z = atomicNumber(ct, end);
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const CtNeighbour &nb = atom.neighbours[k];
      int zn = atomicNumber(ct, nb.neighbour);
      if (z == 7 && zn == 1 && nb.bond->simpleType == CtBondMaskSingle) ++hydrogens;
      if (z == 6 && nb.bond->simpleType == CtBondMaskDouble)
        for (const int *p = partners; *p != 0; ++p)
          if (zn == *p) doubleBonded = true;
    }
  }
  return doubleBonded && hydrogens == 1;
}

bool isMethyl(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  if (atomicNumber(ct, atom) != 6 || a.neighbourCount != 4) return false;
  int hydrogens = 0;
  for (int k = 0; k < a.neighbourCount; ++k)
    if (atomicNumber(ct, a.neighbours[k].neighbour) == 1) ++hydrogens;
  return hydrogens == 3;
}

bool symmetricRotorRule(const CtTable *ct, const CtBond &bond) {
  int z1 = atomicNumber(ct, bond.atom1), z2 = atomicNumber(ct, bond.atom2);
  if (!((z1 == 6 && z2 != 1) || (z1 != 6 && z1 != 1 && z2 == 6))) return false;
  int methyls = 0;
  for (int end : {bond.atom1, bond.atom2}) {
    const CtAtom &atom = ct->atoms[end];
    if (atom.neighbourCount != 4) continue;
    for (int k = 0; k < atom.neighbourCount; ++k)
      if (isMethyl(ct, atom.neighbours[k].neighbour)) ++methyls;
  }
  return methyls == 3;
}

// The 1-based atoms handed to the rotatable-bond finder (the end-group rule
// leaves out methyl-like hydrogens and halogens); throws std::bad_alloc.
void rotorSelection(CtTable *ct, std::vector<int> &selection) {
  selection.clear();
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    if (atom.atomClass != CtAtomElement) continue;
    int z = atom.classValue.number;
    if (!isTerminal(z) || atom.neighbourCount != 1) {
      selection.push_back(i + 1);
      continue;
    }
    const CtAtom &carrier = ct->atoms[atom.neighbours[0].neighbour];
    int others = carrier.neighbourCount - 1, terminals = 0, sameKind = 0;
    int kinds[5] = {1, 9, 17, 35, 53}, perKind[5] = {0, 0, 0, 0, 0};
    for (int k = 0; k < carrier.neighbourCount; ++k) {
      int zn = atomicNumber(ct, carrier.neighbours[k].neighbour);
      for (int t = 0; t < 5; ++t)
        if (zn == kinds[t]) {
          ++terminals;
          ++perKind[t];
        }
    }
    for (int t = 0; t < 5; ++t)
      if (perKind[t] >= others) sameKind = 1;
    // Taken only on an end group that is not one kind of terminal atom throughout.
    if (terminals >= others && !sameKind) selection.push_back(i + 1);
  }
}

// The number of the n 1-based rotatable bonds left after the counting rules;
// the plain count sets the entries it removes to -1, the conformational-search
// count (csearch) leaves the list alone.
int countRotors(CtTable *ct, int n, int *bonds, bool csearch) {
  static const int kAmidePartners[] = {7, 8, 16, 0};
  static const int kOxygenOnly[] = {8, 0};
  int count = n;
  for (int i = 0; i < n; ++i) {
    if (bonds[i] < 1 || bonds[i] > ct->bondCount) continue;
    const CtBond &bond = ct->bonds[bonds[i] - 1];
    if (csearch) {
      if (hasTripleBond(ct, bond.atom1) || hasTripleBond(ct, bond.atom2)) --count;
      else if (amideRule(ct, bond, kOxygenOnly)) --count;
      if (symmetricRotorRule(ct, bond)) --count;
      continue;
    }
    bool removed =
        tripleBondRule(ct, bond, bonds, n) || amideRule(ct, bond, kAmidePartners) || symmetricRotorRule(ct, bond);
    if (removed) {
      --count;
      bonds[i] = -1;
    }
  }
  return count < 0 ? 0 : count;
}

int countRotatable(CtTable *ct, int *count, bool csearch, const char *function) {
  int nBonds = 0, *bonds = nullptr, nAtoms = 0, *atoms = nullptr;
  if (!DB_CT_UTL_FIND_ROTATABLE_BONDS(ct, &nBonds, &bonds, &nAtoms, &atoms)) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  *count = countRotors(ct, nBonds, bonds, csearch);
  UTL_DMEM_FREE(bonds, __FILE__, __LINE__);
  UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
  return 1;
}

// The fragment array of one look, freed also when a container throws.
struct FragmentArray {
  int *fragments = nullptr;
  ~FragmentArray() {
    if (fragments != nullptr) UTL_DMEM_FREE(fragments, __FILE__, __LINE__);
  }
};

// One round of segmentation: the chosen atom and neighbour (0-based), false
// when no candidate reaches minSize or it has no bond to cut.
bool chooseCut(CtTable *ct, int minSize, std::vector<int> &covered, int *atom, int *neighbour) {
  int bestTotal = -1, bestSpread = 0, bestAtom = -1, bestNeighbour = -1;
  for (int i = 0; i < ct->atomCount; ++i) {
    if (ct->atoms[i].cover != 0) continue;
    covered.push_back(i);
    int frags = 0;
    FragmentArray held;
    int ok = DB_CT_UTL_FIND_FRAGS(ct, (int)covered.size(), covered.data(), 0, nullptr, &frags, &held.fragments);
    covered.pop_back();
    if (!ok) throw std::bad_alloc();
    const int *fragments = held.fragments;
    std::vector<int> sizes((size_t)frags + 1, 0);
    for (int a = 1; a <= ct->atomCount; ++a)
      if (fragments[a] > 0) ++sizes[(size_t)fragments[a]];
    const CtAtom &centre = ct->atoms[i];
    int total = 0, largest = 0, largestNeighbour = -1;
    bool ring = false;
    std::vector<int> seen;
    for (int k = 0; k < centre.neighbourCount && !ring; ++k) {
      int nb = centre.neighbours[k].neighbour;
      int f = fragments[nb + 1];
      if (f <= 0) continue;
      for (int s : seen)
        if (s == f) ring = true;
      if (ring) {
        largestNeighbour = nb;
        break;
      }
      seen.push_back(f);
      total += sizes[(size_t)f];
      if (sizes[(size_t)f] > largest) {
        largest = sizes[(size_t)f];
        largestNeighbour = nb;
      }
    }
    if (ring) {
      *atom = i;
      *neighbour = largestNeighbour;
      return true;
    }
    int spread = std::abs(total - 2 * largest);
    if (total > bestTotal || (total == bestTotal && spread < bestSpread)) {
      bestTotal = total;
      bestSpread = spread;
      bestAtom = i;
      bestNeighbour = largestNeighbour;
    }
  }
  if (bestAtom < 0 || bestTotal < minSize || bestNeighbour < 0) return false;
  *atom = bestAtom;
  *neighbour = bestNeighbour;
  return true;
}

bool coverPatternHits(CtTable *ct, CtTable *pattern) {
  static DbSrch2SrchCtrl control;
  control = DbSrch2SrchCtrl{};
  control.hitMode = DbSrch2HitsUniqueGroups;
  control.compareCharges = 1;
  control.compareIsotopes = 1;
  control.markCovered = 1;
  control.markushExpansion = 2;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, ct, &control);
  if (hits == nullptr) return false;
  int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
  bool ok = true;
  for (int h = 0; h < hitCount && ok; ++h)
    for (int p = 1; p <= pattern->atomCount && ok; ++p) {
      int mappings = DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h);
      for (int m = 0; m < mappings && ok; ++m) {
        int atom = DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m);
        ok = atom > 0 && DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomCovered, 1) != 0;
      }
    }
  DB_SRCH2_FREE_HITS(hits);
  return ok;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_FIND_ROTATABLE_BONDS(CtTable *ct, int *nBonds, int **bonds, int *nAtoms, int **atoms) {
  const char kFn[] = "DB_CT_UTL_FIND_ROTATABLE_BONDS";
  *nBonds = 0;
  *bonds = nullptr;
  *nAtoms = 0;
  *atoms = nullptr;
  int frags = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtNumFrags, &frags) == 0) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (frags >= 2) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "Multiple Fragments not allowed", kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  std::vector<int> selection;
  const bool selected = utlGuardAlloc(
      kFn, false,
      [&] {
        rotorSelection(ct, selection);
        return true;
      },
      kDbCtUtlAlloc);
  if (!selected) return 0;
  if (selection.empty()) return 1;
  int start = 0;
  if (!DB_CT_ROT_BONDS_CSEARCH(ct, (int)selection.size(), selection.data(), nBonds, bonds, nAtoms, atoms, &start)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_COUNT_ROTATABLE_BONDS(CtTable *ct, int *count) {
  return countRotatable(ct, count, false, "DB_CT_UTL_COUNT_ROTATABLE_BONDS");
}

KPX_API int DB_CT_UTL_COUNT_CS_ROTATABLE_BONDS(CtTable *ct, int *count) {
  return countRotatable(ct, count, true, "DB_CT_UTL_COUNT_CS_ROTATABLE_BONDS");
}

KPX_API int DB_CT_UTL_SEGMENT_CT(CtTable *ct, int minSize, CtTable *pattern) {
  const char kFn[] = "DB_CT_UTL_SEGMENT_CT";
  if (pattern != nullptr && !coverPatternHits(ct, pattern)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // The covered atoms plus one candidate; kept for the process, as the rounds reuse it.
  static UtlLifelong<std::vector<int>> list;
  std::vector<int> &covered = list.object;
  try {
    for (;;) {
      covered.clear();
      for (int i = 0; i < ct->atomCount; ++i)
        if (ct->atoms[i].cover == 1) covered.push_back(i);
      int atom = 0, neighbour = 0;
      // A round without a bond to cut ends the segmentation (also for minSize 0 or less).
      if (!chooseCut(ct, minSize, covered, &atom, &neighbour)) return 1;
      int bond = DB_CT_UTL_GET_BONDID(ct, atom + 1, neighbour + 1);
      if (bond <= 0 || !DB_CT_DELETE_LISTS(ct, 0, nullptr, 1, &bond)) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
    }
  } catch (const std::bad_alloc &) {
    // Kept by hand: a failed fragment search comes as a throw and keeps its own error.
    if (!UTL_ERROR_IS_SET()) utlAllocFailed(kFn, kDbCtUtlAlloc);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
}

}  // extern "C"
