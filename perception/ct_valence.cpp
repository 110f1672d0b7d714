// Valences of atoms from their bonds and the element table.
#include "kpxchem/perception.h"

#include <stdlib.h>

#include "kpxchem/core/ct_schema.h"

namespace {

const int kUnknown = -100;

int allowedValence(int defaultValence, int rule, int charge) {
  if (defaultValence == kUnknown) return kUnknown;
  switch (rule) {
    case 0: return defaultValence + charge;
    case 1: return defaultValence - abs(charge);
    case 2: return defaultValence - charge;
    case 3: return defaultValence + abs(charge);
    default: return defaultValence;
  }
}

int spinReduction(CtAtom *atom) {
  int index;
  const CtAtomAttr *entry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomSpin, 1, &index);
  if (entry == nullptr) return 0;
  switch (entry->value.i) {
    case CtSpinSinglet: return 2;
    case CtSpinDoublet: return 1;
    case CtSpinTriplet: return 2;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// First version: the general rule only; the valence table file and the
// special cases (boron rings, phosphorus, N-oxides, nitro groups) come later.
KPX_API int DB_CT_VALID_GET_ATOMP_VALENCE(CtTable *ct, CtAtom *atom, int *valence, int *charge, int *freeValence) {
  (void)ct;
  if (valence) *valence = kUnknown;
  if (charge) *charge = 0;
  if (freeValence) *freeValence = kUnknown;
  if (atom == nullptr) return 0;
  if (atom->atomClass != CtAtomElement) return 1;
  if (valence == nullptr && DB_CT_ATOMP_ATTR_EXISTS(atom, CtAtomF)) {
    if (freeValence) *freeValence = 0;
    return 1;
  }
  const char *symbol = DB_CT_UTL_ATOMIC_SYMBOL(atom->classValue.number);
  if (symbol == nullptr) return 1;
  const ElementProperty *row = &DB_CT_UTL_GET_ELEMENT_ARRAY()[atom->classValue.number - 1];
  if (row->defaultValence == kUnknown && valence == nullptr) return 1;

  int orderSum = 0, aromatic = 0;
  for (int i = 0; i < atom->neighbourCount; ++i) {
    CtBond *bond = atom->neighbours[i].bond;
    int count = 0;
    int type = DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
    if (type == CtBondNotSimple) {
      type = DB_CT_GET_BONDP_TYPE(bond, &count, nullptr);
      if (count == 0) continue;  // no type term: the bond is not counted
      if (count > 1) {           // alternatives: nothing can be said
        if (freeValence) *freeValence = 0;
        return 1;
      }
    }
    switch (type) {
      case CtBondAny:
        if (freeValence) *freeValence = kUnknown;
        return 1;
      case CtBondSingle: orderSum += 1; break;
      case CtBondDouble: orderSum += 2; break;
      case CtBondTriple: orderSum += 3; break;
      case CtBondAromatic:
        orderSum += 1;
        ++aromatic;
        break;
      default: break;
    }
  }
  int reduction = spinReduction(atom);
  int formalCharge = 0, op = QueryCompareEq, index;
  const CtAtomAttr *chargeEntry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFormalCharge, 1, &index);
  if (chargeEntry != nullptr) {
    formalCharge = chargeEntry->value.i;
    op = chargeEntry->second.i;
  }
  if (charge) *charge = formalCharge;
  if (aromatic > 0) {
    int z = atom->classValue.number, n = atom->neighbourCount;
    bool exempt = ((z == 16 || z == 8) && n == 2) || ((z == 7 || z == 15) && n == 3 && formalCharge <= 0);
    if (!exempt) orderSum += 1;
  }
  int nAnd, nOr, nNot;
  DB_CT_EXPR_COUNT(atom->expression, &nAnd, &nOr, &nNot);
  if (op != QueryCompareEq || nOr + nNot > 0) {
    if (freeValence) *freeValence = kUnknown;
    return 1;
  }
  int allowed = allowedValence(row->defaultValence, row->chargeRule, formalCharge);
  if (allowed >= reduction) allowed -= reduction;
  else if (allowed > 0) allowed = 0;
  if (valence) *valence = orderSum;
  if (freeValence && allowed != kUnknown) *freeValence = allowed - orderSum;
  return 1;
}

}  // extern "C"
