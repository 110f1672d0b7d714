// What the aromaticity and Kekule rule tables share.
#ifndef KPX_PERCEPTION_CT_RULE_TABLES_INTERNAL_H
#define KPX_PERCEPTION_CT_RULE_TABLES_INTERNAL_H

#include "kpxchem/core.h"

// The two structures of a rule row, whose bond counts are checked equal when
// the row is read, join the same atom pairs bond for bond: a rule changes bond
// types only.
inline bool dbCtSameBonding(const CtTable *first, const CtTable *second) {
  for (int n = first->bondCount - 1; n >= 0; --n) {
    const CtBond &x = first->bonds[n], &y = second->bonds[n];
    if (!((x.atom1 == y.atom1 && x.atom2 == y.atom2) || (x.atom1 == y.atom2 && x.atom2 == y.atom1))) return false;
  }
  return true;
}

#endif
