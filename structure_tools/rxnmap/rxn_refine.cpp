// Refinement of the unmatched-atom lists: the further products, equivalent
// atoms next to the unmatched region, saturation twins of merged reactants,
// the user's bonds among a transform's changed bonds, and the atom classes
// the strategies start from. Also the atom tests and record lookups the
// centre, balance and user-map steps share.
#include <string.h>

#include <initializer_list>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

// Reshapes the list of unmatched reactant atoms in place, then gives its atoms the classes that
// say how each takes part in the reaction. The lists hold pointers to signature records, so an
// atomClass written by one step is what a later step reads: rxnAI leaves ReactiveAtom,
// VerifyUnMapped leaves MergPoint, and rxnAssignAtomClasses works from whatever it finds. A list
// must stay ordered by CT index, because rxnVL and VerifyUnMapped treat the records of one CT as a
// single unbroken run; rxnAddUnmatched sorts again after adding. rxnABM stands apart and adjusts a
// list of bonds instead.
bool rxnIsElementHydrogen(const CtAtom *atom) {
  return atom->atomClass == CtAtomElement && atom->classValue.number == 1;
}

// Not the complement of rxnIsElementHydrogen: an atom whose class is not CtAtomElement fails both
// tests, because classValue.number is read as an element number only for that class.
bool rxnIsHeavyElement(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number != 1; }

// An atom is terminal when one neighbour at most is something other than hydrogen. Neighbours C,
// H, H, H give 3 hydrogens out of 4, so the atom is terminal; four hydrogens give 4 against 3, so
// it is not. Hydrogen itself, isolated atoms and ring atoms are refused, while a single neighbour
// of any kind is enough.
bool rxnIsTerminalAtom(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  if (rxnIsElementHydrogen(&a)) return false;
  if (a.neighbourCount == 1) return true;
  if (a.neighbourCount == 0 || (a.presenceMask & CtAtomInRing) != 0) return false;
  int hydrogens = 0;
  for (int n = 0; n < a.neighbourCount; ++n) hydrogens += rxnIsElementHydrogen(&ct->atoms[a.neighbours[n].neighbour]);
  return hydrogens == a.neighbourCount - 1;
}

// The excess is the bond sum minus the neighbour count: a sum of 4 over three neighbours gives 1.
// When no valence information is available, *excess is left untouched, so callers must test the
// return value before reading it.
bool rxnExcessBondOrder(CtTable *ct, int atom, int *excess) {
  int sum = 0, charge = 0, freeValence = 0;
  if (!DB_CT_GET_ATOMP_VALINFO(ct, &ct->atoms[atom], &sum, &charge, &freeValence)) {
    rxnClearError();
    return false;
  }
  *excess = sum - ct->atoms[atom].neighbourCount;
  return true;
}

// The comparison function has the form qsort needs, taking pointers to list entries, hence the
// addresses of the two pointers.
bool rxnSameSignature(const RxnUtlAtomSig *a, const RxnUtlAtomSig *b) { return rxnCompareSignatureOrder(&a, &b) == 0; }

// Records are searched by their stored atom index, since their position in the array is not taken
// to equal it. A missing list, a CT index out of range or an absent CT part gives null, just as an
// atom without a record does.
RxnUtlAtomSig *rxnFindCtSig(const RxnUtlSigList *sigs, int ctIndex, int atom) {
  if (sigs == nullptr || sigs->ctSigs == nullptr || ctIndex < 0 || ctIndex >= sigs->ctCount) return nullptr;
  const RxnUtlCtSigs *part = sigs->ctSigs[ctIndex];
  for (int i = 0; part != nullptr && i < part->count; ++i)
    if (part->records[i]->index == atom) return part->records[i];
  return nullptr;
}

// Both indexes must match, because atom numbers repeat from one CT to the next. The scan is linear
// and does not depend on the list being sorted.
RxnUtlAtomSig *rxnFindUnmatched(const RxnUtlSigList *list, int ctIndex, int atom) {
  if (list == nullptr || list->sorted == nullptr) return nullptr;
  for (int i = 0; i < list->recordCount; ++i) {
    RxnUtlAtomSig *r = list->sorted[i];
    if (r->ctIndex == ctIndex && r->index == atom) return r;
  }
  return nullptr;
}

void rxnSortUnmatched(RxnUtlSigList *list) {
  if (list->recordCount > 1) qvo_qsort(list->sorted, list->recordCount, sizeof *list->sorted, rxnCompareCtOrder);
}

// Appends record pointers, not copies, and does not look for duplicates, so callers filter those
// first. Any index or run taken from the list before the call may be stale afterwards, as the
// array can move and is sorted again.
int rxnAddUnmatched(RxnUtlSigList *list, int count, RxnUtlAtomSig *const *records) {
  if (count <= 0) return 1;
  RxnUtlAtomSig **grown =
      (RxnUtlAtomSig **)UTL_DMEM_REALLOC(list->sorted, (list->recordCount + count) * sizeof *grown, __FILE__, __LINE__);
  if (grown == nullptr) {
    rxnClearError();
    return 0;
  }
  memcpy(grown + list->recordCount, records, count * sizeof *grown);
  // Assigned only after the allocation has succeeded, so a failure leaves the old array and count
  // in force.
  list->sorted = grown;
  list->recordCount += count;
  rxnSortUnmatched(list);
  return 1;
}

namespace {

// The records of CT ctIndex in an unmatched list: [first, end).
void ctRun(const RxnUtlSigList *list, int ctIndex, int *first, int *end) {
  *first = *end = 0;
  for (int i = 0; i < list->recordCount; ++i) {
    if (list->sorted[i]->ctIndex != ctIndex) continue;
    // An end of 0 doubles as "nothing found yet", since a hit sets it to at least 1. A CT without
    // records therefore yields the empty run 0, 0.
    if (*end == 0) *first = i;
    *end = i + 1;
  }
}

// Saturation as the merged-reactant check judges it.
bool saturated(CtTable *ct, int atom) {
  int excess = 0;
  bool answered = rxnExcessBondOrder(ct, atom, &excess);
  // An excess of -1 settles the question as saturated, and any other known non-zero value as
  // unsaturated. Zero or an unknown excess falls through to the neighbours, where one non-hydrogen
  // neighbour with a known non-zero excess makes the atom unsaturated.
  if (answered && excess == -1) return true;
  if (answered && excess != 0) return false;
  const CtAtom &a = ct->atoms[atom];
  for (int n = 0; n < a.neighbourCount; ++n) {
    int y = a.neighbours[n].neighbour;
    if (ct->atoms[y].classValue.number == 1) continue;
    int other = 0;
    if (rxnExcessBondOrder(ct, y, &other) && other != 0) return false;
  }
  return true;
}

bool carbonOrHydrogen(int z) { return z == 6 || z == 1; }

}  // namespace

static int rxnUnionUnmatched(RxnUtlSigList *into, RxnUtlSigList *from) {
  if (from == nullptr || from->recordCount == 0) return 1;
  RxnUtlAtomSig **missing = (RxnUtlAtomSig **)RXN_CALLOC(from->recordCount, sizeof *missing);
  if (missing == nullptr) return 0;
  // Looked up rather than merged: a list of two records is ordered by CT
  // index alone.
  int count = 0;
  for (int j = 0; j < from->recordCount; ++j) {
    RxnUtlAtomSig *f = from->sorted[j];
    if (rxnFindUnmatched(into, f->ctIndex, f->index) == nullptr) missing[count++] = f;
  }
  int ok = rxnAddUnmatched(into, count, missing);
  // Only newly added records become ReactiveAtom; those already in the list keep the class an
  // earlier step gave them.
  if (ok)
    for (int j = 0; j < count; ++j) missing[j]->atomClass = ReactiveAtom;
  RXN_FREE(missing);
  return ok;
}

int rxnAI(int groupCount, const RxnUtlProductGroup *groups, RxnUtlSigList *reactantSigs,
          RxnUtlSigList **unmatchedReactants, CtTable **products, const char **errorText) {
  for (int g = 0; g < groupCount; ++g) {
    int p = groups[g].productIndex;
    // Product 0 is not compared here; each other group's product is compared on its own against
    // the full reactant signatures.
    if (p == 0) continue;
    RxnUtlSigList productSigs = {};
    productSigs.ctCount = 1;
    const char *ignored = nullptr;
    if (!RXN_UTL_GEN_ATOM_SIGNATURES(&products[p], 1, products[p]->atomCount, &productSigs, &ignored)) {
      if (*errorText == nullptr) *errorText = "rxnAI: Product Atom Signature Generation Failed.";
      return 0;
    }
    RxnUtlSigList *onlyReactants = nullptr, *onlyProduct = nullptr;
    int compared = RXN_UTL_MIN_UED(reactantSigs, &productSigs, &onlyReactants, &onlyProduct);
    int result = -1;  // -1: go on with the next product
    if (!compared) {
      result = 0;
    } else if (onlyReactants == nullptr && onlyProduct == nullptr) {
      *errorText = "No reaction center detected.";
      // Ends the whole loop with a return of 1 but with errorText set, so the return value alone
      // does not tell the caller that no centre was found.
      result = 1;
    } else if (onlyReactants != nullptr && *unmatchedReactants == nullptr) {
      // Nothing to merge into: these records are the list, as if merged into
      // an empty one.
      for (int i = 0; i < onlyReactants->recordCount; ++i) onlyReactants->sorted[i]->atomClass = ReactiveAtom;
      *unmatchedReactants = onlyReactants;
      // The caller now owns this list; clearing the pointer keeps the loop below from freeing it.
      onlyReactants = nullptr;
    } else if (onlyReactants != nullptr && !rxnUnionUnmatched(*unmatchedReactants, onlyReactants)) {
      result = 1;
    }
    for (RxnUtlSigList *list : {onlyReactants, onlyProduct}) {
      if (list == nullptr) continue;
      RXN_UTL_FREE_ATOM_SIG(list);
      RXN_FREE(list);
    }
    RXN_UTL_FREE_ATOM_SIG(&productSigs);
    if (result >= 0) return result;
  }
  return 1;
}

int rxnVL(CtTable **cts, int nCts, RxnUtlSigList *unmatched, RxnUtlSigList *sigs, const RxnUtlCtRole *roles) {
  if (unmatched == nullptr || unmatched->sorted == nullptr) return 1;
  int largest = 1;
  for (int i = 0; i < nCts; ++i)
    if (cts[i]->atomCount > largest) largest = cts[i]->atomCount;
  // One slot more than the record count keeps the request above zero for an empty list; largest
  // starts at 1 for the same reason.
  RxnUtlAtomSig **candidates = (RxnUtlAtomSig **)RXN_CALLOC(sigs->recordCount + 1, sizeof *candidates);
  unsigned char *flags = (unsigned char *)RXN_CALLOC(largest, 1);
  int ok = candidates != nullptr && flags != nullptr;
  int count = 0;
  for (int i = 0; ok && i < nCts && i < sigs->ctCount; ++i) {
    if (roles[i].type != LeavingGroup && roles[i].type != AddingGroup) continue;
    int first = 0, end = 0;
    ctRun(unmatched, i, &first, &end);
    if (first == end) continue;
    memset(flags, 0, largest);
    // flags marks the unmatched region of this CT by atom index and is updated with each swap, so
    // later records are judged against the region as it then stands.
    for (int k = first; k < end; ++k) flags[unmatched->sorted[k]->index] = 1;
    for (int k = first; k < end; ++k) {
      RxnUtlAtomSig *r = unmatched->sorted[k];
      if (r->atom->mapNumber != 0) continue;
      bool nextToRegion = false;
      for (int n = 0; n < r->atom->neighbourCount; ++n) nextToRegion |= flags[r->atom->neighbours[n].neighbour] != 0;
      if (nextToRegion) continue;
      const RxnUtlCtSigs *part = sigs->ctSigs[i];
      RxnUtlAtomSig *twin = nullptr;
      // Takes the first unflagged atom with an equal signature that touches the region. With atoms
      // 3, 4 and 9 listed, 3 bonded to 4, and atom 5 equivalent to 9 and bonded to 4, atom 9
      // becomes FalseHit and 5 takes its place. Atom 9 stays in the list; only its class and flag
      // change.
      for (int j = 0; j < part->count && twin == nullptr; ++j) {
        RxnUtlAtomSig *s = part->records[j];
        if (s->index == r->index || flags[s->index] || !rxnSameSignature(s, r)) continue;
        for (int n = 0; n < s->atom->neighbourCount; ++n)
          if (flags[s->atom->neighbours[n].neighbour]) twin = s;
      }
      if (twin == nullptr) continue;
      rxnLogf(RxnUtlLogLevel2, "Unmapped atom %d replaced with atom %d\n", r->index, twin->index);
      flags[r->index] = 0;
      flags[twin->index] = 1;
      r->atomClass = FalseHit;
      twin->atomClass = UnMapped;
      // An atom swapped out earlier is unflagged yet still listed, so it can come back as a twin;
      // the lookup prevents a second entry. Additions wait until the loops end because growing the
      // list would upset the run being walked.
      if (rxnFindUnmatched(unmatched, i, twin->index) == nullptr) candidates[count++] = twin;
    }
  }
  if (ok && count > 0) {
    rxnLogf(RxnUtlLogLevel2, "rxnVL: adding %d atoms to unmapped sig list\n", count);
    ok = rxnAddUnmatched(unmatched, count, candidates);
  }
  RXN_FREE(candidates);
  RXN_FREE(flags);
  return ok;
}

int VerifyUnMapped(CtTable **reactants, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatchedReactants,
                   const RxnUtlCtRole *roles) {
  RxnUtlSigList *list = unmatchedReactants;
  if (list == nullptr || list->sorted == nullptr) return 1;
  for (int k = 0; k < list->recordCount;) {
    int c = list->sorted[k]->ctIndex, end = k;
    while (end < list->recordCount && list->sorted[end]->ctIndex == c) ++end;
    RxnUtlAtomSig *r = list->sorted[k];
    int first = k;
    k = end;
    // Only a lone unmatched carbon or hydrogen in a merged reactant is reconsidered; two or more
    // records in one CT are left as they are.
    if (end - first != 1 || roles[c].type != AddedTo_OrMerged || !carbonOrHydrogen(r->atomicNumber)) continue;
    CtTable *ct = reactants[c];
    if (!saturated(ct, r->index)) continue;
    const RxnUtlCtSigs *part = reactantSigs->ctSigs[c];
    for (int j = 0; j < part->count; ++j) {
      RxnUtlAtomSig *s = part->records[j];
      if (s->index == r->index || s->signature != r->signature) continue;
      if (memcmp(s->neighbourWords, r->neighbourWords, s->wordCount * sizeof(int)) != 0) continue;
      // A saturated carbon or hydrogen would be no better than the atom it replaces, so the search
      // goes on. If no candidate qualifies, the original record stays.
      if (carbonOrHydrogen(s->atomicNumber) && saturated(ct, s->index)) continue;
      rxnLogf(RxnUtlLogLevel2, " VerifyUnMapped: Unmapped atom %d replaced with %d\n", r->index, s->index);
      // Replacing in place needs no new sort, as this CT has just one record and the CT index is
      // unchanged.
      list->sorted[first] = s;
      s->atomClass = MergPoint;
      break;
    }
  }
  return 1;
}

int rxnABM(RxnUtlBondSigList *reactantBonds, RxnUtlBondSigList *changedBonds,
           const RxnUtlUserBondCentreList *userBondCentres, const char **errorText) {
  bool foundAmongChanged = false;
  int changedCount = changedBonds != nullptr ? changedBonds->count : 0;
  for (int u = 0; u < userBondCentres->count; ++u) {
    int bond = userBondCentres->centres[u].bondIndex;
    bool listed = false;
    for (int c = 0; c < changedCount && !listed; ++c) listed = changedBonds->entries[c].index == bond;
    if (listed) {
      foundAmongChanged = true;
      continue;
    }
    // Once one of the user's bonds has been found among the changed bonds, later unlisted ones are
    // passed over without a lookup or an error.
    if (foundAmongChanged) continue;
    const RxnUtlBondSig *user = nullptr;
    for (int b = 0; reactantBonds != nullptr && b < reactantBonds->count && user == nullptr; ++b)
      if (reactantBonds->entries[b].index == bond) user = &reactantBonds->entries[b];
    if (user == nullptr) {
      *errorText = "rxnABM: Could not find signature for user mapped bond.";
      return 0;
    }
    // An unlisted user bond displaces the first changed bond of equal signature. If the user marks
    // bond 7 and the list holds 3 and 9, with 3 equivalent to 7, the entry for 3 is overwritten by
    // that of 7 and the count stays the same.
    RxnUtlBondSig *changed = nullptr;
    for (int c = 0; c < changedCount && changed == nullptr; ++c)
      if (changedBonds->entries[c].signature == user->signature) changed = &changedBonds->entries[c];
    if (changed == nullptr) {
      *errorText = "rxnABM: User marked bond not relevent to reaction.";
      return 0;
    }
    *changed = *user;
  }
  return 1;
}

int rxnAssignAtomClasses(CtTable **reactants, RxnUtlSigList *unmatchedReactants, const RxnUtlElementCount *difference,
                         int reactionClass, RxnUtlCtRole *roles, RxnUtlCentreGroup *const *leavingGroups) {
  RxnUtlSigList *list = unmatchedReactants;
  if (list == nullptr || list->sorted == nullptr) return 1;
  int currentCt = -1, heavyAtoms = 0;
  for (int k = 0; k < list->recordCount; ++k) {
    RxnUtlAtomSig *e = list->sorted[k];
    int c = e->ctIndex;
    CtTable *ct = reactants[c];
    if (c != currentCt) {
      currentCt = c;
      // Counted once per CT. The value is read only while the role is AddedTo_OrMerged, and this
      // function never changes a role back to that, so a count from an earlier CT is not used.
      if (roles[c].type == AddedTo_OrMerged) heavyAtoms = DB_CT_CT_GET_HEAVY_ATOM_COUNT(ct);
    }
    int d = difference->entries[e->atomicNumber];
    bool hydrogen = rxnIsElementHydrogen(e->atom);
    bool terminal = rxnIsTerminalAtom(ct, e->index);
    bool hetero = e->atomicNumber != 6 && !hydrogen;
    // A reference, so a role changed by one record decides the branch taken by later records of
    // the same CT.
    int &type = roles[c].type;
    // Ring forming settles every UnMapped atom here, so the role branches further down do not see
    // them. A terminal chlorine with a difference of -1 becomes LeavingAtom, and the next block
    // may then change its CT's role.
    if (reactionClass == RxnRingForming && e->atomClass == UnMapped)
      e->atomClass = !hydrogen && terminal && d < 0 ? LeavingAtom : ReactiveAtom;
    if (e->atomClass != UnMapped) {
      if (e->userState == 3) continue;
      if (e->atomClass == LeavingAtom || e->atomClass == ReactiveAtom) {
        if (type == AddedTo_OrMerged) type = LeavingHevAtom;
      } else if (type == AddedTo_OrMerged && hetero && terminal && d <= 0) {
        e->atomClass = d < 0 ? LeavingAtom : ReactiveAtom;
      }
    } else if (type == AddedTo_OrMerged) {
      // The single heavy atom case comes first and covers every unmapped record of that CT,
      // hydrogens included.
      e->atomClass = heavyAtoms == 1 ? LoneHevAtom : !hydrogen && terminal ? MergPoint : ReactiveAtom;
    } else if (type == LeavingHevAtom) {
      if (hetero && terminal && d < 0) {
        e->atomClass = LeavingAtom;
      } else {
        const RxnUtlCentreGroup *group = nullptr;
        // The array ends with a null pointer, and a negative group number means there is nothing
        // to look up.
        for (int g = 0; e->group >= 0 && leavingGroups != nullptr && leavingGroups[g] != nullptr; ++g)
          if (leavingGroups[g]->groupNumber == e->group) {
            group = leavingGroups[g];
            break;
          }
        // Under RxnLeavingGroup, a group of 3 members with 2 external bonds makes the atom
        // reactive; with 2 members or 1 external bond it becomes MergAttachPoint, as does an atom
        // with no group.
        bool reactive =
            reactionClass == RxnLeavingGroup && group != nullptr && group->memberCount > 2 && group->externalBonds > 1;
        e->atomClass = reactive ? ReactiveAtom : MergAttachPoint;
      }
    }
  }
  return 1;
}
