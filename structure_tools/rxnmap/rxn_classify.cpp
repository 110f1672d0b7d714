// Reaction classification by element balance: a class for the reaction and
// a type for each reactant, with the element count tables the later steps
// read.
#include <stdlib.h>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

namespace {

// This last slot holds no element: it counts how many elements have a nonzero entry, so loops over
// elements must stop at RxnUtlMaxCountedElement.
const int kNonZeroEntry = RxnUtlElementCountSize - 1;

// Element atoms with atomic numbers 1..104; other atoms are not counted.
void countElements(CtTable *const *cts, int n, RxnUtlElementCount *counts) {
  // Clearing runs through the summary slot as well, because the final loop only adds to it. Entry
  // 0 is not touched.
  for (int z = 1; z < RxnUtlElementCountSize; ++z) counts->entries[z] = 0;
  for (int i = 0; i < n; ++i) {
    CtTable *ct = cts[i];
    if (ct == nullptr) continue;
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      int z = atom.classValue.number;
      if (atom.atomClass == CtAtomElement && z >= 1 && z <= RxnUtlMaxCountedElement) ++counts->entries[z];
    }
  }
  for (int z = 1; z <= RxnUtlMaxCountedElement; ++z) counts->entries[kNonZeroEntry] += counts->entries[z] != 0;
}

// difference = product - reactants; returns the highest atomic number whose
// difference is not 0 (0 when none).
int subtractCounts(const RxnUtlElementCount *product, const RxnUtlElementCount *reactants,
                   RxnUtlElementCount *difference) {
  int top = 0;
  difference->entries[kNonZeroEntry] = 0;
  for (int z = 1; z <= RxnUtlMaxCountedElement; ++z) {
    int d = product->entries[z] - reactants->entries[z];
    difference->entries[z] = d;
    if (d != 0) {
      ++difference->entries[kNonZeroEntry];
      top = z;
    }
  }
  return top;
}

// Sums lost and gained atoms up to top; entries above top are 0, so the totals are complete. Equal
// totals, including a reaction with no difference at all, give RxnReplaceAtoms.
int classFromTotals(const RxnUtlElementCount *difference, int top) {
  int lost = 0, gained = 0;
  for (int z = 1; z <= top; ++z) {
    int d = difference->entries[z];
    if (d < 0) lost -= d;
    else gained += d;
  }
  int dH = difference->entries[1];
  if (lost == gained) return RxnReplaceAtoms;
  // A surplus still counts as replacement when hydrogen makes up the whole gain or exactly the net
  // gain. For Cl -1, O +1, H +1, gained is 2, lost is 1 and dH is 1, which equals 2 - 1.
  if (gained > lost) return dH == gained || dH == gained - lost ? RxnReplaceAtoms : RxnAddingGroup;
  return RxnLeavingGroup;
}

}  // namespace

extern "C" {

KPX_API int rxnClassifyReaction(CtTable **reactants, int nR, CtTable **mainProduct, int productCount,
                                RxnUtlElementCount *productCounts, RxnUtlElementCount *reactantCounts,
                                RxnUtlElementCount *difference, RxnUtlCtRole **roles) {
  (void)productCount;  // one product is read, the one mainProduct names
  if (reactants == nullptr || nR < 1 || mainProduct == nullptr || productCounts == nullptr ||
      reactantCounts == nullptr || difference == nullptr || roles == nullptr)
    return RxnNotClassified;
  // The caller owns this array once *roles is set; the failing returns leave *roles unwritten.
  RxnUtlCtRole *records = (RxnUtlCtRole *)RXN_CALLOC(nR, sizeof *records);
  if (records == nullptr) return RxnNotClassified;
  *roles = records;
  int reactionClass = RxnNotClassified;
  countElements(mainProduct, 1, productCounts);
  for (int i = 0; i < nR; ++i) {
    // Each reactant is first compared with the product on its own, using the two caller tables as
    // scratch space.
    countElements(&reactants[i], 1, reactantCounts);
    int top = subtractCounts(productCounts, reactantCounts, difference);
    int n = difference->entries[kNonZeroEntry];
    int dH = difference->entries[1];
    if (nR == 1 && n == 1 && dH != 0) {
      reactionClass = RxnTransform;
      records[0] = {dH > 0 ? AddingHydrogen : LeavingHydrogen, RxnTransform, 0};
      break;
    }
    if (n == abs(dH) && dH < 0 && nR > 1) {
      reactionClass = RxnMerg;
      records[i] = {LeavingHydrogen, RxnMerg, 0};
      continue;
    }
    int lostElements = 0;
    // Starts at 2 so that hydrogen is left out. Elements are counted, not atoms: a reactant with
    // two chlorines too many still scores 1 and becomes LeavingHevAtom.
    for (int z = 2; z <= top; ++z) lostElements += difference->entries[z] < 0;
    if (top >= 2 && lostElements > 0) {
      // The reaction class is left alone here, so the totals decide it unless another reactant
      // sets RxnMerg.
      records[i] = {lostElements == 1 ? LeavingHevAtom : LeavingGroup, RxnLeavingGroup, 0};
    } else {
      reactionClass = RxnMerg;
      records[i] = {AddedTo_OrMerged, RxnMerg, 0};
    }
  }
  // The tables still describe the last reactant compared, so they are refilled with the sums over
  // all reactants before the caller reads them.
  countElements(reactants, nR, reactantCounts);
  int top = subtractCounts(productCounts, reactantCounts, difference);
  if (reactionClass == RxnNotClassified) reactionClass = classFromTotals(difference, top);
  if (rxnLogOn()) {
    rxnLogf(RxnUtlLogLevel1, "Reaction class: %s\n", rxnReactionClassName(reactionClass));
    for (int i = 0; i < nR; ++i) rxnLogf(RxnUtlLogLevel1, "ct %d type %s\n", i, rxnCtTypeName(records[i].type));
  }
  return reactionClass;
}

}  // extern "C"
