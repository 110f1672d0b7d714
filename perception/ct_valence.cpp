// Valences of atoms from their bonds and the element table, with the rules
// for boron cages, phosphorus ylides, N-oxides and nitro groups.
#include <stdio.h>
#include <stdlib.h>

#include "kpxchem/perception.h"
#include "kpxchem/core/ct_schema.h"
#include "ct_validate_internal.h"
#include "rarozoduz.h"

namespace {

// Works out how many bonds an element atom has and how many it can still take.
// DB_CT_VALID_GET_ATOMP_VALENCE first sets its outputs to unknown, then walkBonds sums the bond
// orders and may settle the answer alone. Otherwise charge and spin adjust the default valence
// from the element table, and the free valence is that figure minus the sum, unless a rule for
// cages, ylides or nitro-like groups steps in. The value -100 stands for unknown throughout.
const int kUnknown = -100;
enum { kBoron = 5, kCarbon = 6, kNitrogen = 7, kOxygen = 8, kPhosphorus = 15, kSulfur = 16 };

int allowedValence(int defaultValence, int rule, int charge) {
  // Tested first, so that a charge cannot turn -100 into an ordinary number. For a default of 3
  // and charge +1, rules 0 to 3 give 4, 2, 2 and 4; for charge -1 they give 2, 2, 4 and 4.
  if (defaultValence == kUnknown) return kUnknown;
  switch (rule) {
    case 0: return defaultValence + charge;
    case 1: return defaultValence - abs(charge);
    case 2: return defaultValence - charge;
    case 3: return defaultValence + abs(charge);
    default: return defaultValence;
  }
}

// Number of bonds lost to electrons that stay on the atom: two for a singlet or triplet, one for a
// doublet.
int spinReduction(int spin) {
  switch (spin) {
    case CtSpinSinglet: return 2;
    case CtSpinDoublet: return 1;
    case CtSpinTriplet: return 2;
    default: return 0;
  }
}

bool isElement(const CtAtom *atom, int z) { return atom->atomClass == CtAtomElement && atom->classValue.number == z; }

// What the bond walk of one atom found.
struct BondCounts {
  // An aromatic bond adds just 1 to orderSum; the caller adds the ring's extra bond once per atom.
  // singleRing counts single bonds that lie in a ring, not rings.
  int orderSum = 0, aromatic = 0, doubles = 0, singleRing = 0;
  // These stay 0 without a CT. The first two are filled for carbon and boron centres over single
  // bonds, the last for nitrogen.
  int boronNeighbours = 0, carbonNeighbours = 0, doubleToOxygen = 0;
};

// 1 walked, 0 failed (error pending); -1 the answer is already final.
int walkBonds(CtTable *ct, CtAtom *atom, BondCounts &counts, int *freeValence) {
  int z = atom->classValue.number;
  for (int i = 0; i < atom->neighbourCount; ++i) {
    CtBond *bond = atom->neighbours[i].bond;
    // ct may be null, in which case the rules that look at neighbours do not apply.
    CtAtom *other = ct != nullptr ? &ct->atoms[atom->neighbours[i].neighbour] : nullptr;
    int type = DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
    if (type == CtBondNotSimple && !DB_CT_GET_BONDP_ATTR(bond, CtBondTypeTerm, &type)) {
      // A failed read with no error pending means the bond has no type term, so it is left out of
      // the sum.
      if (!UTL_ERROR_IS_SET()) continue;
      if (!UTL_ERROR_IS("NON_SIMPLE")) return 0;
      UTL_ERROR_CLEAR();  // several type terms: nothing can be said
      if (freeValence) *freeValence = 0;
      return -1;
    }
    switch (type) {
      case CtBondAny:
        // A bond of any type has no usable order, so the whole atom becomes unknown.
        if (freeValence) *freeValence = kUnknown;
        return -1;
      case CtBondSingle:
        counts.orderSum += 1;
        if (DB_CT_BONDP_IN_RING(bond)) ++counts.singleRing;
        if (other != nullptr && (z == kCarbon || z == kBoron)) {
          if (isElement(other, kBoron)) ++counts.boronNeighbours;
          if (isElement(other, kCarbon)) ++counts.carbonNeighbours;
        }
        break;
      case CtBondDouble:
        counts.orderSum += 2;
        ++counts.doubles;
        if (other != nullptr && z == kNitrogen && isElement(other, kOxygen)) ++counts.doubleToOxygen;
        break;
      case CtBondTriple: counts.orderSum += 3; break;
      case CtBondAromatic:
        counts.orderSum += 1;
        ++counts.aromatic;
        break;
      default: break;  // a larger type term is not counted
    }
  }
  return 1;
}

// An oxygen on a nitrogen that carries exactly two oxygens or sulfurs (a
// nitro or N-oxide form written without charges) takes one bond less.
bool onNitroLikeNitrogen(CtTable *ct, CtAtom *oxygen) {
  // Relies on the caller having checked that ct is not null and the oxygen has one neighbour.
  CtAtom *nitrogen = &ct->atoms[oxygen->neighbours[0].neighbour];
  if (!isElement(nitrogen, kNitrogen)) return false;
  int chalcogens = 0;
  for (int i = 0; i < nitrogen->neighbourCount; ++i) {
    CtAtom *other = &ct->atoms[nitrogen->neighbours[i].neighbour];
    if (isElement(other, kOxygen) || isElement(other, kSulfur)) ++chalcogens;
  }
  // The count includes the asking oxygen itself, so a nitrogen with three oxygens does not
  // qualify.
  return chalcogens == 2;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_VALID_GET_ATOMP_VALENCE(CtTable *ct, CtAtom *atom, int *valence, int *charge, int *freeValence) {
  // Set before any test, so an early return of 1 means the answer is unknown, while 0 means
  // failure or a null atom.
  if (valence) *valence = kUnknown;
  if (charge) *charge = 0;
  if (freeValence) *freeValence = kUnknown;
  if (atom == nullptr) return 0;
  if (atom->atomClass != CtAtomElement) return 1;
  // An atom with CtAtomF reports no open valence without a bond walk, unless the caller also wants
  // the valence.
  if (valence == nullptr && DB_CT_ATOMP_ATTR_EXISTS(atom, CtAtomF)) {
    if (freeValence) *freeValence = 0;
    return 1;
  }
  switch (ctValidValencesReady()) {
    case CtValidLoadReady: break;
    case CtValidLoadLinesFailed: return 0;
    case CtValidLoadFailed: UTL_ERROR_ADD_TRACE("DB_CT_VALID_GET_ATOMP_VALENCE"); return 0;
  }
  int z = atom->classValue.number;
  if (DB_CT_UTL_ATOMIC_SYMBOL(z) == nullptr) return 1;
  const ElementProperty *row = &DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1];
  // The bond sum can be given without a default valence, so this stops only when nobody asked for
  // it.
  if (row->defaultValence == kUnknown && valence == nullptr) return 1;

  BondCounts counts;
  int walked = walkBonds(ct, atom, counts, freeValence);
  if (walked <= 0) {
    if (walked == 0) UTL_ERROR_ADD_TRACE("DB_CT_VALID_GET_ATOMP_VALENCE");
    return walked < 0 ? 1 : 0;
  }
  int index;
  const CtAtomAttr *spinEntry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomSpin, 1, &index);
  int spin = spinEntry != nullptr ? spinEntry->value.i : 0;
  int reduction = spinReduction(spin);

  int formalCharge = 0, op = QueryCompareEq;
  const CtAtomAttr *chargeEntry = DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFormalCharge, 1, &index);
  if (chargeEntry != nullptr) {
    if (DB_CT_GET_ATOM_ATTR_P(atom, CtAtomFormalCharge, 2, &index) != nullptr) {
      // Several charges: the read fails; its error is shown and dropped.
      DB_CT_GET_ATOMP_ATTR(atom, CtAtomFormalCharge, &formalCharge, &op);
      UTL_ERROR_PRINT(stderr);
      UTL_ERROR_CLEAR();
      return 1;
    }
    formalCharge = chargeEntry->value.i;
    op = chargeEntry->second.i;
  }
  if (charge) *charge = formalCharge;

  int n = atom->neighbourCount;
  if (counts.aromatic > 0) {
    // Only an uncharged or negative atom gives its lone pair to the ring: a
    // pyrylium oxygen counts like a pyridine nitrogen.
    bool exempt = formalCharge <= 0 &&
                  (((z == kSulfur || z == kOxygen) && n == 2) || ((z == kNitrogen || z == kPhosphorus) && n == 3));
    if (!exempt) counts.orderSum += 1;
  }
  int nAnd, nOr, nNot;
  DB_CT_EXPR_COUNT(atom->expression, &nAnd, &nOr, &nNot);
  // A charge compared by anything but equality, or an expression with OR or NOT, describes several
  // possible atoms, so no single valence fits.
  if (op != QueryCompareEq || nOr + nNot > 0) {
    if (freeValence) *freeValence = kUnknown;
    return 1;
  }
  int allowed = allowedValence(row->defaultValence, row->chargeRule, formalCharge);
  // Stops at zero: 4 less 2 gives 2, but 1 less 2 gives 0. A negative figure, including -100,
  // passes unchanged.
  if (allowed >= reduction) allowed -= reduction;
  else if (allowed > 0) allowed = 0;

  // Nitrogen drawn with double bonds to oxygen instead of charges is counted as trivalent: a nitro
  // group sums to 1 + 2 + 2 = 5 and is set to 3. This comes before the valence is reported, so
  // callers see the 3.
  if (z == kNitrogen && n == 3 && counts.orderSum > 3 && (counts.doubleToOxygen == 1 || counts.doubleToOxygen == 2) &&
      formalCharge == 0)
    counts.orderSum = 3;
  if (valence) *valence = counts.orderSum;
  if (freeValence == nullptr) return 1;

  // A cage atom has more neighbours than ordinary bonds allow, so subtracting would go to zero or
  // below. It gets one open valence for the bond pointing out of the cage.
  if ((z == kCarbon || z == kBoron) && n >= 4 && counts.singleRing == n &&
      counts.boronNeighbours + counts.carbonNeighbours == n && counts.boronNeighbours >= 1 &&
      (formalCharge == -1 || formalCharge == 0)) {
    *freeValence = 1;
    return 1;
  }
  // Treats the phosphorus as able to take two more bonds. With allowed 3, one double and two
  // single bonds sum to 4, leaving 3 + 2 - 4 = 1.
  if (z == kPhosphorus && formalCharge == 0 && spin == 0 && counts.doubles == 1 && counts.orderSum < 5 &&
      counts.orderSum >= allowed && (n > 2 || counts.singleRing == 0)) {
    *freeValence = allowed + 2 - counts.orderSum;
    return 1;
  }
  // With allowed 2 and one single bond, the result is 1 - 1 = 0, so this oxygen is not offered a
  // hydrogen.
  if (z == kOxygen && formalCharge == 0 && spin == 0 && counts.doubles == 0 && n == 1 && ct != nullptr &&
      onNitroLikeNitrogen(ct, atom))
    allowed -= 1;
  // The result is negative for an atom with more bonds than allowed; fillValences treats that as
  // nothing to fill.
  if (allowed != kUnknown) *freeValence = allowed - counts.orderSum;
  return 1;
}

}  // extern "C"
