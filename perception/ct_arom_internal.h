// What the aromaticity normalisation shares with its tests.
#ifndef KPX_PERCEPTION_CT_AROM_INTERNAL_H
#define KPX_PERCEPTION_CT_AROM_INTERNAL_H

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

// Filter A: single or double ring bonds; its hit count is the work left.
constexpr char kFilterA[] = "Any[r]~[(type=1|type=2)&r]Any";

// The search record of the filters (filter A: every hit, unique atoms and bonds).
inline DbSrch2SrchCtrl dbCtNormFilterCtrl(int hitMode, int maxHits) {
  DbSrch2SrchCtrl ctrl = {};
  ctrl.hitMode = hitMode;
  ctrl.compareCharges = 1;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  ctrl.maxHits = maxHits;
  return ctrl;
}

// Filter A's hit count read from the records where every atom is an element
// atom and no error is pending (then no comparison of its search can report
// or fail), -1 where the search has to answer. The search maps its ring atom
// onto each atom in turn and its bond onto each bond of that atom's list;
// the hits, one per distinct atoms and bonds, are the bonds that serve it in
// either direction: both ends not covered, the root end in a ring and of a
// simple expression, the bond in a ring, of a simple expression, not of any
// type, and single or double by its type as the bond test reads it.
inline int dbCtNormFilterACount(const CtTable *ct) {
  if (UTL_ERROR_IS_SET()) return -1;
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].atomClass != CtAtomElement) return -1;
  auto simple = [](const CtExprNode *expression) {
    return expression == nullptr || DB_CT_EXPR_IS_SIMPLE(expression) != 0;
  };
  auto typeIs = [](const CtBond &bond, int type) {
    if (DB_CT_TRANSLATE_SIMPLE_BOND(bond.simpleType) == type) return true;
    for (int i = 0; i < bond.attrCount; ++i)
      if (bond.attrs[i].code == CtBondTypeTerm) return bond.attrs[i].value.i == type;
    return false;
  };
  thread_local std::vector<unsigned char> counted;
  if (!utlTryAlloc([&] { counted.assign((size_t)ct->bondCount, 0); })) return -1;
  int count = 0;
  for (int u = 0; u < ct->atomCount; ++u) {
    const CtAtom &root = ct->atoms[u];
    // The cheap tests first: the expression walk is the dearest.
    if (root.cover == CtCoverY || (root.presenceMask & CtAtomInRing) == 0 || !simple(root.expression)) continue;
    for (int k = 0; k < root.neighbourCount; ++k) {
      const CtNeighbour &entry = root.neighbours[k];
      const long b = entry.bond - ct->bonds;
      const int v = entry.neighbour;
      if (b < 0 || b >= ct->bondCount || v < 0 || v >= ct->atomCount) return -1;
      const CtBond &bond = ct->bonds[b];
      // A list that does not mirror its bond: the search's answer is not plain.
      if (!((bond.atom1 == u && bond.atom2 == v) || (bond.atom1 == v && bond.atom2 == u))) return -1;
      if (v == u || counted[(size_t)b] || ct->atoms[v].cover == CtCoverY) continue;
      if (bond.simpleType == CtBondMaskAny || (bond.presenceMask & CtBondInRing) == 0 ||
          !(typeIs(bond, CtBondSingle) || typeIs(bond, CtBondDouble)) || !simple(bond.expression))
        continue;
      counted[(size_t)b] = 1;
      ++count;
    }
  }
  return count;
}

#endif
