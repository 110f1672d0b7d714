// Atom and bond signatures, the comparison of a reactant list with a
// product list, and the sort orders the mapping shares.
#include <string.h>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

// Sorts an unmatched list's pointers in CT order (two pointers: swapped when
// the first has the larger CT index, nothing else compared).
static void rxnSortCtOrder(RxnUtlAtomSig **records, int count);
// Distinct CT indices along pointers in CT order.
static int rxnCountCtChanges(RxnUtlAtomSig *const *records, int count);

namespace {

// Pair codes need 32-bit arithmetic: max * 0x7F00 + min.
const int kPairFactor = 32512;

// Wraps around in 32 bits (unsigned arithmetic, no overflow) for the class
// values of non-element atoms, which can be far above any atomic number.
int pairCode(int za, int zb) {
  // The larger class value takes the factor, so a bond gets the same code from either of its ends:
  // carbon and oxygen give 8 * 32512 + 6 = 260102 both ways round.
  unsigned int high = (unsigned int)(za > zb ? za : zb), low = (unsigned int)(za > zb ? zb : za);
  return (int)(high * (unsigned int)kPairFactor + low);
}

// (weight << 16) + pair code, wrapping around in 32 bits.
int signatureWord(int weight, int pair) { return (int)(((unsigned int)weight << 16) + (unsigned int)pair); }

// Weight of a simple type mask; 0 for a mask that is no single simple type.
int bondWeight(unsigned int mask) {
  switch (mask) {
    case CtBondMaskSingle: return 1;
    case CtBondMaskDouble: return 4;
    case CtBondMaskTriple: return 6;
    case CtBondMaskAromatic: return 3;
    default: return 0;
  }
}

// The bond's weight, 0 when its type cannot be reduced to one simple type.
int simpleBondWeight(CtBond *bond) {
  unsigned int mask = 0;
  int count = 0;
  int code = DB_CT_GET_BONDP_TYPE(bond, &count, &mask);
  // The error state is cleared whatever the type query returned, so a bond that cannot be reduced
  // is reported to the caller through the 0 alone.
  rxnClearError();
  if (code == CtBondAny || code == CtBondNotSimple || code < 0) return 0;
  return bondWeight(mask);
}

// Which record of a merge step has no partner.
enum MergeVerdict { SetApartReactant = -1, Partners = 0, SetApartProduct = 1 };

// Decides one merge step between the current reactant and product records. Partners requires the
// signature, the word count and every kept word to agree; otherwise the verdict names the side
// whose record is set apart and whose cursor alone moves on.
MergeVerdict compareForMinimum(const RxnUtlAtomSig *a, const RxnUtlAtomSig *b) {
  // Both lists run from large to small signatures, so the record with the larger one can no longer
  // meet an equal on the other side: 6978 against 6500 sets apart the 6978.
  if (a->signature != b->signature) return a->signature > b->signature ? SetApartReactant : SetApartProduct;
  if (a->wordCount != b->wordCount) return a->wordCount < b->wordCount ? SetApartProduct : SetApartReactant;
  for (int w = 0; w < a->wordCount; ++w) {
    if (a->neighbourWords[w] != b->neighbourWords[w])
      return a->neighbourWords[w] < b->neighbourWords[w] ? SetApartProduct : SetApartReactant;
  }
  return Partners;
}

// A new unmatched list of the records set apart, NULL for none or when it
// cannot be allocated.
RxnUtlSigList *newUnmatchedList(RxnUtlAtomSig **records, int count) {
  if (count == 0) return nullptr;
  // The zeroed list gets only a pointer array; its records and ctSigs stay NULL. The records still
  // belong to the list they were generated in, which must outlive this one, and freeing the
  // unmatched list leaves them alone.
  RxnUtlSigList *list = (RxnUtlSigList *)RXN_CALLOC(1, sizeof *list);
  RxnUtlAtomSig **sorted = (RxnUtlAtomSig **)RXN_CALLOC(count, sizeof *sorted);
  if (list == nullptr || sorted == nullptr) {
    RXN_FREE(list);
    RXN_FREE(sorted);
    return nullptr;
  }
  // The pointers are copied because the caller frees its work array, and because sorting by CT
  // must not disturb the signature order of the source list.
  memcpy(sorted, records, count * sizeof *sorted);
  rxnSortCtOrder(sorted, count);
  list->sorted = sorted;
  list->recordCount = count;
  // Counts only the CTs that have a record here, so in an unmatched list ctCount is no upper bound
  // for the ctIndex values of its records.
  list->ctCount = rxnCountCtChanges(sorted, count);
  return list;
}

// The merge of both comparisons; byValueAlone selects the maximum one.
int unmatchedRecords(RxnUtlSigList *reactants, RxnUtlSigList *products, RxnUtlSigList **unmatchedReactants,
                     RxnUtlSigList **unmatchedProducts, bool byValueAlone) {
  // Both outputs are cleared before any check can fail, so a caller that passed them sees NULL
  // rather than an old pointer after a return of 0.
  if (unmatchedReactants != nullptr) *unmatchedReactants = nullptr;
  if (unmatchedProducts != nullptr) *unmatchedProducts = nullptr;
  if (reactants == nullptr || products == nullptr || unmatchedReactants == nullptr || unmatchedProducts == nullptr)
    return 0;
  // The merge relies on both sorted arrays being in signature order, as
  // RXN_UTL_GEN_ATOM_SIGNATURES leaves them. An unmatched list is in CT order and must not be fed
  // back in here.
  int nA = reactants->recordCount, nB = products->recordCount;
  // The extra slot keeps the request above zero for an empty list, so a NULL can be read as lack
  // of memory. Each array can hold its whole side, the case where nothing matches.
  RxnUtlAtomSig **apartA = (RxnUtlAtomSig **)RXN_CALLOC(nA + 1, sizeof *apartA);
  RxnUtlAtomSig **apartB = (RxnUtlAtomSig **)RXN_CALLOC(nB + 1, sizeof *apartB);
  if (apartA == nullptr || apartB == nullptr) {
    RXN_FREE(apartA);
    RXN_FREE(apartB);
    return 0;
  }
  RxnUtlAtomSig **a = reactants->sorted, **b = products->sorted;
  int i = 0, j = 0, kA = 0, kB = 0;
  while (i < nA && j < nB) {
    if (byValueAlone) {
      int value = a[i]->signature, other = b[j]->signature;
      if (value != other) {
        if (value > other) apartA[kA++] = a[i++];
        else apartB[kB++] = b[j++];
        continue;
      }
      // Records of one signature are handled as a block, without looking at their neighbour words.
      // Both ends are found before anything is moved, as the block lengths decide the outcome.
      int endA = i, endB = j;
      while (endA < nA && a[endA]->signature == value) ++endA;
      while (endB < nB && b[endB]->signature == value) ++endB;
      // Blocks of equal length cancel out; otherwise both go to the unmatched side in full. Two
      // reactant records and one product record of the same signature set apart all three, where
      // the minimum comparison would pair one couple if their words agree.
      if (endA - i != endB - j) {
        while (i < endA) apartA[kA++] = a[i++];
        while (j < endB) apartB[kB++] = b[j++];
      }
      i = endA;
      j = endB;
      continue;
    }
    MergeVerdict verdict = compareForMinimum(a[i], b[j]);
    if (verdict == SetApartReactant) {
      apartA[kA++] = a[i++];
    } else if (verdict == SetApartProduct) {
      apartB[kB++] = b[j++];
    } else {
      // Partners are used up one to one, so duplicates on one side need as many duplicates on the
      // other.
      ++i;
      ++j;
    }
  }
  while (i < nA) apartA[kA++] = a[i++];
  while (j < nB) apartB[kB++] = b[j++];
  *unmatchedReactants = newUnmatchedList(apartA, kA);
  *unmatchedProducts = newUnmatchedList(apartB, kB);
  RXN_FREE(apartA);
  RXN_FREE(apartB);
  return 1;
}

}  // namespace

// Compares instead of subtracting: signature words wrap around in 32 bits and can be negative, so
// a difference could overflow and turn the order round.
int rxnCompareDescendingInts(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return x > y ? -1 : x < y ? 1 : 0;
}

// The sorted elements are themselves pointers, hence the double indirection. Larger signatures
// come first, then fewer words, then larger words; the word loop is reached only with equal
// counts, so both arrays are read within their used length.
int rxnCompareSignatureOrder(const void *a, const void *b) {
  const RxnUtlAtomSig *x = *(RxnUtlAtomSig *const *)a, *y = *(RxnUtlAtomSig *const *)b;
  if (x->signature != y->signature) return x->signature > y->signature ? -1 : 1;
  if (x->wordCount != y->wordCount) return x->wordCount < y->wordCount ? -1 : 1;
  for (int w = 0; w < x->wordCount; ++w) {
    int c = rxnCompareDescendingInts(&x->neighbourWords[w], &y->neighbourWords[w]);
    if (c != 0) return c;
  }
  return 0;
}

int rxnCompareCtOrder(const void *a, const void *b) {
  const RxnUtlAtomSig *x = *(RxnUtlAtomSig *const *)a, *y = *(RxnUtlAtomSig *const *)b;
  if (x->ctIndex != y->ctIndex) return x->ctIndex < y->ctIndex ? -1 : 1;
  // The atom index breaks ties within a CT, which gives a fixed result from a sort that need not
  // keep equal elements in place.
  return x->index < y->index ? -1 : x->index > y->index ? 1 : 0;
}

// Over RxnUtlBondSig values.
static int rxnCompareBondOrder(const void *a, const void *b) {
  return rxnCompareDescendingInts(&((const RxnUtlBondSig *)a)->signature, &((const RxnUtlBondSig *)b)->signature);
}

static void rxnSortCtOrder(RxnUtlAtomSig **records, int count) {
  if (count == 2) {
    if (records[0]->ctIndex > records[1]->ctIndex) {
      RxnUtlAtomSig *first = records[0];
      records[0] = records[1];
      records[1] = first;
    }
  } else if (count > 2) {
    qvo_qsort(records, count, sizeof *records, rxnCompareCtOrder);
  }
}

static int rxnCountCtChanges(RxnUtlAtomSig *const *records, int count) {
  int distinct = 0;
  // A record counts when it is the first or differs in CT from the one before, so CT indices 0, 0,
  // 2, 2, 3 give 3. Without CT order a CT could be counted more than once.
  for (int i = 0; i < count; ++i) distinct += i == 0 || records[i]->ctIndex != records[i - 1]->ctIndex;
  return distinct;
}

void rxnFreeBondSigList(RxnUtlBondSigList *list) {
  if (list == nullptr) return;
  RXN_FREE(list->entries);
  RXN_FREE(list);
}

extern "C" {

// Writes one record for each element atom other than hydrogen and returns how many. The caller
// provides room for up to atomCount records; 0 stands for a failure as well as for a CT with no
// such atom, and after a failure some records may already be filled.
KPX_API int GenAtomSignature(CtTable *ct, RxnUtlAtomSig *records, int ctIndex) {
  if (ct == nullptr || records == nullptr) return 0;
  int written = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    // Hydrogens get no record of their own, but as neighbours they still count in the degree, the
    // squares and the words of the atom they are bonded to.
    if (atom->atomClass != CtAtomElement || atom->classValue.number == 1) continue;
    int z = atom->classValue.number;
    int d = atom->neighbourCount;
    // Words of all bonds, largest first, of which the first six are kept:
    // the kept words then do not depend on the order of the neighbours.
    int words[256];
    // The stack array serves up to 256 neighbours and only a larger degree allocates. Every exit
    // after this point has to compare all with words before freeing.
    int *all = d <= 256 ? words : (int *)RXN_CALLOC(d, sizeof(int));
    if (all == nullptr) return 0;
    int squares = 0;
    for (int n = 0; n < d; ++n) {
      const CtNeighbour &neighbour = atom->neighbours[n];
      int weight = simpleBondWeight(neighbour.bond);
      if (weight == 0) {
        rxnLogf(RxnUtlLogLevel1, "GenAtomSignature: Bond type can not be reduced to simple type. ct %d bond %d\n",
                ctIndex, n);
        if (all != words) RXN_FREE(all);
        return 0;
      }
      // A double bond from carbon to oxygen adds 4 * 4 = 16 here and gives the word (4 << 16) +
      // 260102 = 522246.
      squares += weight * weight;
      all[n] = signatureWord(weight, pairCode(z, ct->atoms[neighbour.neighbour].classValue.number));
    }
    if (d == 2) {
      if (all[0] < all[1]) {
        int first = all[0];
        all[0] = all[1];
        all[1] = first;
      }
    } else if (d > 2) {
      qvo_qsort(all, d, sizeof(int), rxnCompareDescendingInts);
    }
    RxnUtlAtomSig *r = &records[written++];
    r->atom = atom;
    // This is the position in ct->atoms, not the position among the records; the two part ways as
    // soon as an atom has been skipped.
    r->index = a;
    r->atomicNumber = z;
    // A carbon with two single bonds and one double bond gets 6 * 1010 + 9 * 100 + (1 + 1 + 16) =
    // 6978. Different surroundings can still add up to the same value, which is why the words are
    // kept beside it.
    r->signature = z * 1010 + d * d * 100 + squares;
    r->wordCount = d < RxnUtlMaxNeighbourWords ? d : RxnUtlMaxNeighbourWords;
    memcpy(r->neighbourWords, all, r->wordCount * sizeof(int));
    r->ctIndex = (short)ctIndex;
    r->group = -2;
    if (all != words) RXN_FREE(all);
  }
  return written;
}

KPX_API int RXN_UTL_ATOM_SIGNATURE(CtTable *ct, RxnUtlAtomSig *records, int ctIndex) {
  return GenAtomSignature(ct, records, ctIndex);
}

// Releases what the list holds but not the list structure itself, which is reset to empty and can
// be filled again. A NULL list is accepted.
KPX_API void RXN_UTL_FREE_ATOM_SIG(RxnUtlSigList *list) {
  if (list != nullptr) {
    RXN_FREE(list->records);
    RXN_FREE(list->sorted);
    if (list->ctSigs != nullptr) {
      for (int i = 0; i < list->ctCount; ++i) {
        // Slots may be NULL when generation stopped part way, since ctCount is set before the
        // slots are filled.
        if (list->ctSigs[i] == nullptr) continue;
        RXN_FREE(list->ctSigs[i]->records);
        RXN_FREE(list->ctSigs[i]);
      }
      RXN_FREE(list->ctSigs);
    }
    *list = RxnUtlSigList{};
  }
  rxnClearError();
}

// Fills one list with the records of all CTs of a side: a single record array, a pointer array in
// signature order and a pointer array per CT. Existing contents are overwritten without being
// freed, so the list should come in empty.
KPX_API int RXN_UTL_GEN_ATOM_SIGNATURES(CtTable **cts, int nCts, int atomTotal, RxnUtlSigList *list,
                                        const char **errorText) {
  if (cts == nullptr || nCts < 1 || list == nullptr) return 0;
  // The caller's total is checked: the records of every CT must fit.
  long sum = 0;
  for (int i = 0; i < nCts; ++i) {
    if (cts[i] == nullptr) return 0;
    sum += cts[i]->atomCount;
  }
  if (atomTotal < sum) return 0;
  list->records = (RxnUtlAtomSig *)RXN_CALLOC(atomTotal, sizeof(RxnUtlAtomSig));
  if (list->records == nullptr) return 0;
  // Set before the slots are allocated, because the clean-up after a failure walks ctSigs up to
  // this count.
  list->ctCount = nCts;
  list->sorted = (RxnUtlAtomSig **)RXN_CALLOC(atomTotal, sizeof(RxnUtlAtomSig *));
  list->ctSigs = (RxnUtlCtSigs **)RXN_CALLOC(nCts, sizeof(RxnUtlCtSigs *));
  bool ok = list->sorted != nullptr && list->ctSigs != nullptr;
  int total = 0;
  for (int i = 0; ok && i < nCts; ++i) {
    // The CTs' records lie back to back, each CT starting where the last one's written records
    // ended. The array must not be moved afterwards, as both pointer arrays point into it.
    RxnUtlAtomSig *first = list->records + total;
    int k = GenAtomSignature(cts[i], first, i);
    RxnUtlCtSigs *ctSigs = k > 0 ? (RxnUtlCtSigs *)RXN_CALLOC(1, sizeof *ctSigs) : nullptr;
    list->ctSigs[i] = ctSigs;
    if (ctSigs != nullptr) ctSigs->records = (RxnUtlAtomSig **)RXN_CALLOC(k, sizeof(RxnUtlAtomSig *));
    // A CT that yields no record fails the whole call, so in a finished list every ctSigs slot is
    // filled.
    if (ctSigs == nullptr || ctSigs->records == nullptr) {
      ok = false;
      break;
    }
    ctSigs->count = k;
    // Both arrays start out in atom order. Only list->sorted is rearranged below; the per CT array
    // keeps the atom order.
    for (int r = 0; r < k; ++r) ctSigs->records[r] = list->sorted[total + r] = first + r;
    total += k;
  }
  if (!ok) {
    RXN_UTL_FREE_ATOM_SIG(list);
    return 0;
  }
  list->recordCount = total;
  RxnUtlAtomSig **sorted = list->sorted;
  if (total == 2) {
    if (sorted[0]->signature < sorted[1]->signature) {
      RxnUtlAtomSig *first = sorted[0];
      sorted[0] = sorted[1];
      sorted[1] = first;
    }
  } else if (total > 2) {
    qvo_qsort(sorted, total, sizeof *sorted, rxnCompareSignatureOrder);
  }
  if (errorText != nullptr) *errorText = nullptr;
  return 1;
}

KPX_API int RXN_UTL_MIN_UED(RxnUtlSigList *reactants, RxnUtlSigList *products, RxnUtlSigList **unmatchedReactants,
                            RxnUtlSigList **unmatchedProducts) {
  return unmatchedRecords(reactants, products, unmatchedReactants, unmatchedProducts, false);
}

KPX_API int RXN_UTL_MAX_UED(RxnUtlSigList *reactants, RxnUtlSigList *products, RxnUtlSigList **unmatchedReactants,
                            RxnUtlSigList **unmatchedProducts) {
  return unmatchedRecords(reactants, products, unmatchedReactants, unmatchedProducts, true);
}

KPX_API int GenBondSigList(CtTable *ct, RxnUtlBondSigList **list) {
  if (list == nullptr) return 0;
  *list = nullptr;
  if (ct == nullptr) return 0;
  RxnUtlBondSigList *result = (RxnUtlBondSigList *)RXN_CALLOC(1, sizeof *result);
  RxnUtlBondSig *entries = (RxnUtlBondSig *)RXN_CALLOC(ct->bondCount + 1, sizeof *entries);
  if (result == nullptr || entries == nullptr) {
    RXN_FREE(result);
    RXN_FREE(entries);
    return 0;
  }
  // From here the result owns the entries, so one rxnFreeBondSigList call cleans up both on a
  // later failure.
  result->entries = entries;
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *bond = &ct->bonds[b];
    int z1 = ct->atoms[bond->atom1].classValue.number, z2 = ct->atoms[bond->atom2].classValue.number;
    if (z1 == 1 || z2 == 1) continue;
    unsigned int mask = 0;
    int count = 0;
    int code = DB_CT_GET_BONDP_TYPE(bond, &count, &mask);
    rxnClearError();
    if (code == CtBondAny || code == CtBondNotSimple || code < 0) {
      rxnLogf(RxnUtlLogLevel1, "GenBondSigList: Bond not reduceable to simple bond, bond index %d\n", b);
      rxnFreeBondSigList(result);
      return 0;
    }
    // The stored index is 1-based, one more than the position in ct->bonds; rxnMT subtracts the 1
    // again. The bond pointer refers into the CT, which has to outlive the list.
    entries[result->count++] = {bond, b + 1, signatureWord(bondWeight(mask), pairCode(z1, z2))};
  }
  if (result->count > 1) qvo_qsort(entries, result->count, sizeof *entries, rxnCompareBondOrder);
  *list = result;
  return 1;
}

// Takes the difference of two bond lists with duplicates respected, and needs both in descending
// order as GenBondSigList leaves them. Signatures 9, 5, 5 against 9, 5 leave one 5 in onlyA and
// NULL in onlyB.
KPX_API int rxnBondSigDiff(RxnUtlBondSigList *a, RxnUtlBondSigList *b, RxnUtlBondSigList **onlyA,
                           RxnUtlBondSigList **onlyB) {
  if (onlyA == nullptr || onlyB == nullptr) return 0;
  *onlyA = *onlyB = nullptr;
  // A NULL list counts as empty, so all bonds of the other side come out as its difference.
  int nA = a != nullptr ? a->count : 0, nB = b != nullptr ? b->count : 0;
  RxnUtlBondSig *entriesA = (RxnUtlBondSig *)RXN_CALLOC(nA + 1, sizeof *entriesA);
  RxnUtlBondSig *entriesB = (RxnUtlBondSig *)RXN_CALLOC(nB + 1, sizeof *entriesB);
  RxnUtlBondSigList *listA = (RxnUtlBondSigList *)RXN_CALLOC(1, sizeof *listA);
  RxnUtlBondSigList *listB = (RxnUtlBondSigList *)RXN_CALLOC(1, sizeof *listB);
  if (entriesA == nullptr || entriesB == nullptr || listA == nullptr || listB == nullptr) {
    RXN_FREE(entriesA);
    RXN_FREE(entriesB);
    RXN_FREE(listA);
    RXN_FREE(listB);
    return 0;
  }
  int i = 0, j = 0;
  while (i < nA && j < nB) {
    int x = a->entries[i].signature, y = b->entries[j].signature;
    if (x == y) {
      ++i;
      ++j;
    } else if (x > y) {
      // Entries are copied by value, so the results do not depend on the input lists, only on the
      // CTs their bond pointers refer to.
      entriesA[listA->count++] = a->entries[i++];
    } else {
      entriesB[listB->count++] = b->entries[j++];
    }
  }
  while (i < nA) entriesA[listA->count++] = a->entries[i++];
  while (j < nB) entriesB[listB->count++] = b->entries[j++];
  listA->entries = entriesA;
  listB->entries = entriesB;
  // An empty difference is freed and reported as NULL, so a list handed out has at least one entry
  // and belongs to the caller.
  if (listA->count == 0) rxnFreeBondSigList(listA);
  else *onlyA = listA;
  if (listB->count == 0) rxnFreeBondSigList(listB);
  else *onlyB = listB;
  return 1;
}

}  // extern "C"
