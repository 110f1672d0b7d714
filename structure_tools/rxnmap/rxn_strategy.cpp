// The replication test that re-classifies a reaction whose one product is a
// whole multiple of its one reactant.
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

static void rxnDumpAtomClass(const RxnUtlAtomSig *record);
static int *rxnHeavyAtomFlags(CtTable *ct, int *count);
static int rxnStripHydrogens(CtTable *ct, int atom, int *keep, int *keptCount, int limit);

namespace {

// Heavy element records neither Mapped nor LeavingAtom, per CT of a list.
int countedAtoms(const RxnUtlSigList *list, int ct) {
  // A CT without per-atom records counts as 0. This also covers unmatched lists, whose ctSigs is
  // NULL although their ctCount is not 0.
  if (list->ctSigs == nullptr || ct >= list->ctCount || list->ctSigs[ct] == nullptr) return 0;
  int count = 0;
  const RxnUtlCtSigs *part = list->ctSigs[ct];
  for (int i = 0; i < part->count; ++i) {
    const RxnUtlAtomSig *r = part->records[i];
    count += rxnIsHeavyElement(r->atom) && r->atomClass != Mapped && r->atomClass != LeavingAtom;
  }
  return count;
}

int countedSum(const RxnUtlSigList *list) {
  int sum = 0;
  for (int ct = 0; ct < list->ctCount; ++ct) sum += countedAtoms(list, ct);
  return sum;
}

}  // namespace

int rxnReplicatedProducts(const RxnUtlSigList *reactantSigs, const RxnUtlSigList *productSigs, RxnUtlCtRole *roles,
                          const RxnUtlElementCount *difference, const RxnUtlElementCount *reactantCounts,
                          int *symmetric) {
  *symmetric = 0;
  // Mapped and LeavingAtom records are left out of both sums, so the atom classes must be assigned
  // before this test is run.
  int reactantSum = countedSum(reactantSigs), productSum = countedSum(productSigs);
  // Only one reactant against one larger product can be a replication; equal sums are left out, so
  // a count found here is at least 2.
  if (reactantSigs->ctCount == 1 && productSigs->ctCount == 1 && productSum > reactantSum) {
    bool newElement = false;
    // An element with a positive difference that the reactant does not contain cannot come from
    // copies of it, and rules replication out even when the sums divide evenly.
    for (int z = 1; z <= RxnUtlMaxCountedElement && !newElement; ++z)
      newElement = difference->entries[z] > 0 && reactantCounts->entries[z] == 0;
    if (!newElement && reactantSum > 0 && productSum % reactantSum == 0) {
      // Six counted reactant atoms and twelve counted product atoms give 2; thirteen would leave a
      // remainder and change nothing.
      roles[0].replicationCount = productSum / reactantSum;
      *symmetric = 1;
    }
  }
  for (int i = 0; i < reactantSigs->ctCount; ++i)
    if (roles[i].replicationCount != 0)
      rxnLogf(RxnUtlLogLevel2, "Reactant %d replicated %d times in Product\n", i, roles[i].replicationCount);
  // The return value is 1 in either case; the verdict is in *symmetric.
  return 1;
}

// ---- The strategies ------------------------------------------------------------
// Each cuts patterns out of one side around its unmatched atoms and maps them
// into the other side through the pattern search.

namespace {

const char *const kClassHeader = "ct\tidx\tatom\tsig\tclass\n";

// The atoms of one CT that a pattern keeps, its centre atoms and their classes.
struct CutWork {
  // Borrowed from the caller and replaced by each start(); the three arrays are owned and freed by
  // the destructor, so a CutWork must not be copied.
  CtTable *ct = nullptr;
  // One flag per atom of ct, nonzero while the atom stays in the pattern.
  int *keep = nullptr;
  // Equals the number of set keep flags and is passed on as the size of the pattern, so code that
  // clears a flag has to lower it too.
  int kept = 0;
  // Atom indices in the order they were added, handed to the pattern search as its starting atoms.
  int *centres = nullptr;
  int centreCount = 0;
  int *centreClass = nullptr;  // per atom, -1 off the centre list
  ~CutWork() {
    RXN_FREE(keep);
    RXN_FREE(centres);
    RXN_FREE(centreClass);
  }
  bool allocate(int maxAtoms) {
    // The arrays are sized once for the largest CT of the side and reused for each CT. At least
    // one slot is requested, so NULL means lack of memory.
    int n = maxAtoms > 0 ? maxAtoms : 1;
    keep = (int *)RXN_CALLOC(n, sizeof(int));
    centres = (int *)RXN_CALLOC(n, sizeof(int));
    centreClass = (int *)RXN_CALLOC(n, sizeof(int));
    return keep != nullptr && centres != nullptr && centreClass != nullptr;
  }
  // Puts the arrays back to the whole CT kept and no centres. It has to run before any strip or
  // addCentre for a new CT, as the arrays still hold the choices made for the last one.
  void start(CtTable *c) {
    ct = c;
    kept = c->atomCount;
    centreCount = 0;
    for (int a = 0; a < c->atomCount; ++a) {
      keep[a] = 1;
      centreClass[a] = -1;
    }
  }
  bool strippedAny() const { return kept < ct->atomCount; }
  void strip(int atom) {
    // Atoms can be stripped again, for instance as a neighbour and then by their own record; the
    // guard keeps kept from being lowered twice.
    if (!keep[atom]) return;
    keep[atom] = 0;
    --kept;
  }
  // Removes kept hydrogens bonded to the atom but not the atom itself, and returns how many went.
  // A negative limit means no limit.
  int stripHydrogens(int atom, int limit = -1) { return rxnStripHydrogens(ct, atom, keep, &kept, limit); }
  void stripWithHydrogens(int atom) {
    strip(atom);
    stripHydrogens(atom);
  }
  void addCentre(int atom, int atomClass) {
    // The first class given to an atom stands. Since an atom enters once, centres cannot outgrow
    // the atom count, provided that the classes passed in are not negative.
    if (centreClass[atom] >= 0) return;
    centres[centreCount++] = atom;
    centreClass[atom] = atomClass;
  }
};

// Work arrays shared by the CTs of one strategy run.
struct SideWork {
  // One byte per atom of the cut side, all CTs in one block; slice() finds the part of a CT.
  char *visited = nullptr;
  int *visitedStart = nullptr;  // slice of each pattern-side CT
  // One byte per bond over all searched CTs together. The marks carry over from one cut CT to the
  // next, so later searches see what earlier ones marked.
  char *bondMarks = nullptr;
  // The state of bondMarks at the last saveMarks(), to which a retry goes back.
  char *savedMarks = nullptr;
  int markCount = 0;
  CutWork cut;
  ~SideWork() {
    RXN_FREE(visited);
    RXN_FREE(visitedStart);
    RXN_FREE(bondMarks);
    RXN_FREE(savedMarks);
  }
  // Sizes everything from the two sides. After a false return the object needs no clean-up by the
  // caller, since the destructors free whatever was allocated.
  bool allocate(CtTable **cutSide, int cutCount, CtTable **searched, int searchedCount) {
    int atoms = 0, maxAtoms = 0;
    visitedStart = (int *)RXN_CALLOC(cutCount > 0 ? cutCount : 1, sizeof(int));
    if (visitedStart == nullptr) return false;
    for (int i = 0; i < cutCount; ++i) {
      // The start is the sum of the atom counts before it: CTs of 5, 3 and 4 atoms start at 0, 5
      // and 8.
      visitedStart[i] = atoms;
      atoms += cutSide[i]->atomCount;
      if (cutSide[i]->atomCount > maxAtoms) maxAtoms = cutSide[i]->atomCount;
    }
    for (int i = 0; i < searchedCount; ++i) markCount += searched[i]->bondCount;
    visited = (char *)RXN_CALLOC(atoms > 0 ? atoms : 1, 1);
    bondMarks = (char *)RXN_CALLOC(markCount > 0 ? markCount : 1, 1);
    savedMarks = (char *)RXN_CALLOC(markCount > 0 ? markCount : 1, 1);
    return visited != nullptr && bondMarks != nullptr && savedMarks != nullptr && cut.allocate(maxAtoms);
  }
  void saveMarks() {
    for (int i = 0; i < markCount; ++i) savedMarks[i] = bondMarks[i];
  }
  void restoreMarks() {
    for (int i = 0; i < markCount; ++i) bondMarks[i] = savedMarks[i];
  }
  char *slice(int c) { return visited + visitedStart[c]; }
  void clearSlice(int c, int atomCount) {
    for (int a = 0; a < atomCount; ++a) slice(c)[a] = 0;
  }
};

int differenceOf(const RxnUtlElementCount *difference, int z) {
  // An element outside the counted range reads as a difference of 0, so the strategies treat it as
  // balanced.
  return z >= 1 && z <= RxnUtlMaxCountedElement ? difference->entries[z] : 0;
}

// The records of CT c in an unmatched list in CT order: [first, end).
int recordsEnd(const RxnUtlSigList *list, int first) {
  int end = first;
  while (end < list->recordCount && list->sorted[end]->ctIndex == list->sorted[first]->ctIndex) ++end;
  return end;
}

// The CTs met in the list, one flag each.
bool markMetCts(const RxnUtlSigList *list, int ctCount, char *met) {
  // Returns true only when every CT has at least one record in the list; a NULL list marks none.
  // rxnSC maps the CTs left at 0 as wholes.
  for (int c = 0; c < ctCount; ++c) met[c] = 0;
  bool all = true;
  if (list != nullptr)
    for (int i = 0; i < list->recordCount; ++i)
      if (list->sorted[i]->ctIndex < ctCount) met[list->sorted[i]->ctIndex] = 1;
  for (int c = 0; c < ctCount; ++c) all = all && met[c];
  return all;
}

void deletePattern(CtTable *&pattern, int *&order) {
  DB_CT_DELETE_CT(pattern);
  RXN_FREE(order);
  // Both pointers are references and are cleared, so the caller's variables can be used for a
  // second pattern without pointing at freed memory.
  pattern = nullptr;
  order = nullptr;
}

// Deletes 1-based pattern bonds (any order, duplicates allowed).
bool deletePatternBonds(CtTable *pattern, int *bonds, int count) {
  // An empty list is a success and leaves the pattern untouched.
  if (count == 0) return true;
  // Sorting brings duplicates together, and the loop then packs the list in place: 3, 7, 3 becomes
  // 7, 3, 3 and then 7, 3, so each bond is named once in the deletion.
  qvo_qsort(bonds, (size_t)count, sizeof(int), rxnCompareDescendingInts);
  int unique = 0;
  for (int i = 0; i < count; ++i)
    if (unique == 0 || bonds[unique - 1] != bonds[i]) bonds[unique++] = bonds[i];
  if (DB_CT_DELETE_LISTS(pattern, 0, nullptr, unique, bonds)) return true;
  rxnClearError();
  return false;
}

// Maps a CT that had no unmatched atom as a whole: its heavy atoms, fewest
// neighbours first.
int mapWholeCt(CtTable *ct, CtTable **targets, int targetCount, int *nextMap, int depth, char *visited, char *bondMarks,
               int tolerant, bool relax, const char *logLine, const char **errorText) {
  // Hydrogens are left out of the pattern. A CT without heavy atoms, or a failed allocation,
  // counts as not mapped.
  int count = 0;
  int *keep = rxnHeavyAtomFlags(ct, &count);
  if (keep == nullptr || count == 0) {
    RXN_FREE(keep);
    return 0;
  }
  int *atoms = (int *)RXN_CALLOC(count, sizeof(int));
  int *order = nullptr;
  CtTable *pattern = atoms != nullptr ? rxnBuildPattern(ct, &order, keep, count, nullptr, 0) : nullptr;
  int result = 0;
  if (pattern != nullptr) {
    int n = 0;
    // Collects the kept atoms in index order, so atoms holds indices of the CT and not of the
    // pattern.
    for (int a = 0; a < ct->atomCount; ++a)
      if (keep[a]) atoms[n++] = a;
    // A simple exchange sort that brings chain ends to the front: neighbour counts 3, 1, 2 end up
    // as 1, 2, 3. The counts are those of the full CT, hydrogens included.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        if (ct->atoms[atoms[j]].neighbourCount < ct->atoms[atoms[i]].neighbourCount) {
          int swap = atoms[i];
          atoms[i] = atoms[j];
          atoms[j] = swap;
        }
    if (relax) rxnAnyMultipleBonds(pattern);
    rxnLog(RxnUtlLogLevel2, logLine);
    result = rxnSearchPattern(ct, pattern, targets, targetCount, order, nextMap, depth, atoms, n, visited, bondMarks,
                              tolerant, errorText);
  }
  // Reached on success and failure alike, after the search is done with the pattern and its order
  // array.
  deletePattern(pattern, order);
  RXN_FREE(atoms);
  RXN_FREE(keep);
  return result;
}

const char *const kScMemory = "rxnSC: Memory Allocation error";

// Puts the kept heavy neighbours of the records' atoms on the centre list.
bool rxnStartingPoints(const RxnUtlSigList *list, int first, int end, CutWork &cut) {
  // Used when stripping left a CT with no centre: the atoms next to the unmatched ones take over
  // as starting atoms. The return value tells whether one was found.
  bool added = false;
  for (int i = first; i < end; ++i) {
    const CtAtom &atom = cut.ct->atoms[list->sorted[i]->index];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int n = atom.neighbours[k].neighbour;
      // Stripped neighbours are no longer in the pattern, hydrogens do not qualify, and a
      // neighbour shared by two records is listed once.
      if (!cut.keep[n] || !rxnIsHeavyElement(&cut.ct->atoms[n]) || cut.centreClass[n] >= 0) continue;
      cut.addCentre(n, 11);
      added = true;
    }
  }
  return added;
}

// Bonds among ring-lost centre atoms leave the pattern.
int rxnRingLostBonds(CtTable *pattern, CtTable *ct, const int *centreClass, const int *bondIndexMap, int *deleteList,
                     int *length) {
  for (int a = 0; a < ct->atomCount; ++a) {
    int own = centreClass[a];
    // Only bonds with both ends on the centre list in one of these three classes are candidates;
    // atoms off the list carry -1 and drop out here.
    if (own != BrokenBondMember && own != ReactiveAtom && own != AttachPoint) continue;
    const CtAtom &atom = ct->atoms[a];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int n = atom.neighbours[k].neighbour;
      if (!rxnIsHeavyElement(&ct->atoms[n])) continue;
      int other = centreClass[n];
      // A bond between two AttachPoint atoms stays; every other pairing of the three classes is
      // cut.
      bool cut = other == BrokenBondMember || other == ReactiveAtom || (other == AttachPoint && own != AttachPoint);
      // The pointer difference gives the bond's 0-based position in the CT, and the map turns it
      // into the pattern's position. A negative value means that the bond is not in the pattern.
      int q = bondIndexMap[atom.neighbours[k].bond - ct->bonds];
      if (!cut || q < 0) continue;
      bool listed = false;
      // Each bond is met from both of its ends, and user deletions may already be in the list, so
      // a bond is looked up before it is added.
      for (int i = 0; i < *length && !listed; ++i) listed = deleteList[i] == q + 1;
      if (!listed) deleteList[(*length)++] = q + 1;
    }
  }
  return deletePatternBonds(pattern, deleteList, *length) ? 1 : 0;
}

// The user bond edits of CT c on a fresh pattern (step f of the search
// centre strategy). false on a failed deletion or lack of memory.
bool editUserBonds(CtTable *ct, int c, CtTable *pattern, const int *order, const CutWork &cut,
                   const RxnUtlUserBondCentreList *centres, int ringVerdict, int *tolerant) {
  // The bond map is built from the atom map, and both describe this one pattern. They must be made
  // before bonds are deleted, while the pattern's bond numbers still hold.
  int *atomMap = rxnAtomIndexMap(ct->atomCount, order, pattern->atomCount);
  int *bondMap = atomMap != nullptr ? rxnBondIndexMap(ct, pattern, atomMap) : nullptr;
  int *deleteList = (int *)RXN_CALLOC(ct->bondCount + 1, sizeof(int));
  bool ok = atomMap != nullptr && bondMap != nullptr && deleteList != nullptr;
  int length = 0;
  bool userEntries = false;
  for (int i = 0; ok && centres != nullptr && i < centres->count; ++i) {
    const RxnUtlUserBondCentre &e = centres->centres[i];
    if (e.ctIndex != c) continue;
    // Set for any entry of this CT, even one that deletes no bond, because its presence alone
    // switches the search to tolerant.
    userEntries = true;
    // Only placement 10 removes the bond. The user's bond index is 1-based and range checked; a
    // bond whose atoms were stripped has no place in the pattern and is passed over.
    if (e.placement == 10 && e.bondIndex >= 1 && e.bondIndex <= ct->bondCount && bondMap[e.bondIndex - 1] >= 0)
      deleteList[length++] = bondMap[e.bondIndex - 1] + 1;
  }
  if (ok && userEntries) {
    *tolerant = 1;
    // The ring case appends its bonds to the user's and deletes all in one go, since a first
    // deletion could renumber the bonds that the map refers to.
    ok = ringVerdict == RxnRingLost ? rxnRingLostBonds(pattern, ct, cut.centreClass, bondMap, deleteList, &length) != 0
                                    : deletePatternBonds(pattern, deleteList, length);
  } else if (ok && ringVerdict == RxnRingLost) {
    ok = rxnRingLostBonds(pattern, ct, cut.centreClass, bondMap, deleteList, &length) != 0;
  }
  RXN_FREE(atomMap);
  RXN_FREE(bondMap);
  RXN_FREE(deleteList);
  return ok;
}

// Steps b and c of the search centre strategy for the records [first, end).
void chooseScCentres(const RxnUtlSigList *list, int first, int end, const RxnUtlElementCount *difference,
                     CutWork &cut) {
  // Elements of terminal reactive atoms, or of terminal atoms in the default case with a zero
  // difference, are noted here for the second pass over the whole CT.
  bool counted[RxnUtlElementCountSize] = {};
  bool anyCounted = false;
  for (int i = first; i < end; ++i) {
    const RxnUtlAtomSig *r = list->sorted[i];
    if (rxnLogOn()) rxnDumpAtomClass(r);
    // A FalseHit record changes nothing: its atom stays in the pattern but does not become a
    // centre.
    if (r->atomClass == FalseHit) continue;
    int a = r->index, z = r->atomicNumber;
    bool terminal = rxnIsTerminalAtom(cut.ct, a);
    int d = differenceOf(difference, z);
    auto count = [&]() {
      if (z >= 1 && z <= RxnUtlMaxCountedElement) counted[z] = anyCounted = true;
    };
    switch (r->atomClass) {
      case Mapped:
      // These atoms leave the pattern together with their hydrogens and are not centres, so a CT
      // with only such records ends up with an empty centre list.
      case LeavingAtom: cut.stripWithHydrogens(a); break;
      case AttachPoint:
        cut.addCentre(a, r->atomClass);
        // A terminal AttachPoint keeps its hydrogens for now. They are what rxnSC removes for its
        // second attempt.
        if (!terminal) cut.stripHydrogens(a);
        break;
      case ReactiveAtom:
        if (terminal) count();
        cut.addCentre(a, r->atomClass);
        cut.stripHydrogens(a);
        break;
      default:
        // For the remaining classes the element balance decides. A zero difference keeps the atom
        // as a centre; otherwise a terminal atom is stripped, while an inner atom stays, as its
        // removal could split the pattern.
        if (d == 0) {
          if (terminal) count();
          cut.addCentre(a, r->atomClass);
          cut.stripHydrogens(a);
        } else if (terminal) {
          cut.stripWithHydrogens(a);
        } else {
          cut.addCentre(a, r->atomClass);
          cut.stripHydrogens(a);
        }
    }
  }
  if (!anyCounted) return;
  // Extends the hydrogen removal to the other terminal atoms of a noted element, whether they have
  // a record or not: if one terminal oxygen was noted, every terminal oxygen in the CT loses its
  // hydrogens. Carbon is exempt.
  for (int a = 0; a < cut.ct->atomCount; ++a) {
    const CtAtom &atom = cut.ct->atoms[a];
    if (!rxnIsHeavyElement(&atom) || atom.classValue.number == 6) continue;
    int z = atom.classValue.number;
    if (z <= RxnUtlMaxCountedElement && counted[z] && rxnIsTerminalAtom(cut.ct, a)) cut.stripHydrogens(a);
  }
}

// Builds CT c's pattern with its bond edits; NULL also for a pattern
// without a heavy atom.
CtTable *buildScPattern(int c, CutWork &cut, const RxnUtlUserBondCentreList *userBondCentres, int ringVerdict,
                        int *tolerant, int **order, bool logInitial, const char **errorText) {
  CtTable *pattern = rxnBuildPattern(cut.ct, order, cut.keep, cut.kept, cut.centres, cut.centreCount);
  if (pattern == nullptr) return nullptr;
  if (logInitial) rxnLogCtText("Initial Pattern:\n%.240s\n", pattern);
  // On failure the pattern is freed here, so the caller has nothing to delete when it gets NULL.
  if (!editUserBonds(cut.ct, c, pattern, *order, cut, userBondCentres, ringVerdict, tolerant)) {
    *errorText = "rxnSC: Bond manipulation error";
    deletePattern(pattern, *order);
    return nullptr;
  }
  if (!rxnHasHeavyElement(pattern)) {
    deletePattern(pattern, *order);
    return nullptr;
  }
  return pattern;
}

// Searches CT c's pattern with its bonds as drawn and, when that fails,
// again with its double and triple bonds relaxed to any bonds. The search
// centre strategy retries only when the first search hit no target: relaxed
// first, the earliest hit depends on the other side's atom order and can put
// a C-O single bond on a C=O. The ring-forming strategy retries after any
// failure. The first search's message is taken back, so a retry that maps
// leaves none; the bond marks are restored, and after a miss (which wrote
// nothing) c's visited slice is cleared.
int searchWithRelaxedRetry(int c, CtTable *pattern, const int *order, CtTable **targets, int targetCount,
                           int *nextMap, int depth, SideWork &work, int tolerant, bool retryAfterAnyFailure,
                           const char *retryLine, const char **errorText) {
  CutWork &cut = work.cut;
  // Kept so that a failed first search followed by a successful retry does not leave an error
  // message behind.
  const char *textBefore = *errorText;
  bool missed = false;
  // Taken before the first search so that the marks can go back to their state before this CT.
  // rxnSC's second attempt relies on the same copy after this function has returned.
  work.saveMarks();
  int found = rxnSearchPattern(cut.ct, pattern, targets, targetCount, order, nextMap, depth, cut.centres,
                               cut.centreCount, work.slice(c), work.bondMarks, tolerant, errorText, &missed);
  // A success is final. So is a failure that did hit a target, unless the caller asked for a retry
  // after any failure.
  if (found || !(missed || retryAfterAnyFailure)) return found;
  // The pattern is changed in place, so after a retry the caller holds the relaxed one. A 0 result
  // ends here with the first search's message still in place.
  if (!rxnAnyMultipleBonds(pattern)) return 0;
  if (retryLine != nullptr) rxnLog(RxnUtlLogLevel2, retryLine);
  *errorText = textBefore;
  work.restoreMarks();
  if (missed) work.clearSlice(c, cut.ct->atomCount);
  return rxnSearchPattern(cut.ct, pattern, targets, targetCount, order, nextMap, depth, cut.centres, cut.centreCount,
                          work.slice(c), work.bondMarks, tolerant, errorText);
}

}  // namespace

static void rxnDumpAtomClass(const RxnUtlAtomSig *record) {
  rxnLogf(RxnUtlLogLevel2, "%d\t%d\t%d\t%d\t%d\t%s\t\n", record->ctIndex, record->index, record->atomicNumber,
          record->group, record->signature, rxnAtomClassName(record->atomClass));
}

static int rxnStripHydrogens(CtTable *ct, int atom, int *keep, int *keptCount, int limit) {
  int stripped = 0;
  const CtAtom &a = ct->atoms[atom];
  // The limit counts hydrogens actually removed and not neighbours looked at, so limit 1 takes the
  // first kept hydrogen wherever it stands in the neighbour list.
  for (int k = 0; k < a.neighbourCount && (limit < 0 || stripped < limit); ++k) {
    int n = a.neighbours[k].neighbour;
    if (!keep[n] || !rxnIsElementHydrogen(&ct->atoms[n])) continue;
    keep[n] = 0;
    --*keptCount;
    ++stripped;
  }
  return stripped;
}

static int *rxnHeavyAtomFlags(CtTable *ct, int *count) {
  *count = 0;
  // The caller frees the array. The flags are 0 or 1, so their sum is the number of heavy atoms;
  // the count is 0 when the allocation fails.
  int *flags = (int *)RXN_CALLOC(ct->atomCount > 0 ? ct->atomCount : 1, sizeof(int));
  if (flags == nullptr) return nullptr;
  for (int a = 0; a < ct->atomCount; ++a) {
    flags[a] = rxnIsHeavyElement(&ct->atoms[a]);
    *count += flags[a];
  }
  return flags;
}

// Cuts one pattern for each CT of side A that has unmatched atoms, searches it in side B, then
// maps the remaining CTs whole. The unmatched list must belong to side A and be in CT order.
int rxnSC(CtTable **sideA, int countA, CtTable **sideB, int countB, RxnUtlSigList *unmatched,
          const RxnUtlElementCount *difference, RxnUtlCtRole *, int *nextMap, int depth,
          const RxnUtlUserBondCentreList *userBondCentres, const RxnUtlUserAtomMapList *userAtomMaps, int ringVerdict,
          const char **errorText) {
  bool userAtoms = userAtomMaps != nullptr && userAtomMaps->count > 0;
  // User edits of either kind make the search tolerant from the start. editUserBonds can also
  // switch it on, and it then stays on for the CTs that follow.
  int tolerant = userAtoms || (userBondCentres != nullptr && userBondCentres->count > 0);
  SideWork work;
  char *met = (char *)RXN_CALLOC(countA > 0 ? countA : 1, 1);
  if (met == nullptr || !work.allocate(sideA, countA, sideB, countB)) {
    RXN_FREE(met);
    *errorText = kScMemory;
    return 0;
  }
  bool allMet = markMetCts(unmatched, countA, met);
  int result = 1;
  CutWork &cut = work.cut;
  for (int first = 0; unmatched != nullptr && first < unmatched->recordCount;) {
    // One round handles all records of one CT, and c is read from the first of them.
    int end = recordsEnd(unmatched, first), c = unmatched->sorted[first]->ctIndex;
    CtTable *ct = sideA[c];
    cut.start(ct);
    rxnLog(RxnUtlLogLevel1, kClassHeader);
    chooseScCentres(unmatched, first, end, difference, cut);
    // Without a centre the search has nowhere to start. If nothing was stripped either, the
    // records gave no reaction centre at all; otherwise the neighbours of the stripped atoms are
    // tried.
    if (cut.centreCount == 0) {
      if (!cut.strippedAny()) {
        *errorText = "rxnSC:reaction center not detected";
        RXN_FREE(met);
        return 0;
      }
      if (!rxnStartingPoints(unmatched, first, end, cut)) {
        *errorText = "rxnSC: Atom mapping starting point(s) was not discovered.";
        RXN_FREE(met);
        return 0;
      }
    }
    int *order = nullptr;
    CtTable *pattern = buildScPattern(c, cut, userBondCentres, ringVerdict, &tolerant, &order, true, errorText);
    if (pattern == nullptr) {
      RXN_FREE(met);
      return 0;
    }
    rxnLog(RxnUtlLogLevel2, "rxnSC: Searching reactive atom pattern\n");
    int found = searchWithRelaxedRetry(c, pattern, order, sideB, countB, nextMap, depth, work, tolerant, false, nullptr,
                                       errorText);
    deletePattern(pattern, order);
    if (!found) {
      int stripped = 0;
      // The second attempt also gives up the hydrogens of the AttachPoint centres. With none left
      // to remove, the pattern would be the same and so would the result.
      for (int i = 0; i < cut.centreCount; ++i)
        if (cut.centreClass[cut.centres[i]] == AttachPoint) stripped += cut.stripHydrogens(cut.centres[i]);
      if (stripped == 0) {
        rxnLog(RxnUtlLogLevel2, "\trxnSC: 2nd attempt search would not alter search pattern.\n");
        // The failure is remembered but the loop goes on, so the other CTs still get their mapping
        // before 0 is returned.
        result = 0;
      } else {
        // Visited flags and bond marks of the failed attempt would hide atoms and bonds from the
        // next one, so both are reset first.
        work.clearSlice(c, ct->atomCount);
        work.restoreMarks();
        // Built anew from the keep flags, because the first pattern was deleted and may have had
        // its multiple bonds relaxed.
        pattern = buildScPattern(c, cut, userBondCentres, ringVerdict, &tolerant, &order, false, errorText);
        if (pattern == nullptr) {
          RXN_FREE(met);
          return 0;
        }
        rxnLog(RxnUtlLogLevel2, "\trxnSC: Searching reactive atom pattern, 2nd attempt\n");
        found = searchWithRelaxedRetry(c, pattern, order, sideB, countB, nextMap, depth, work, tolerant, false, nullptr,
                                       errorText);
        deletePattern(pattern, order);
        if (!found) {
          RXN_FREE(met);
          return 0;
        }
      }
    }
    first = end;
  }
  // CTs without an unmatched atom come last, so they are searched with the bond marks left by the
  // reacting CTs already in place.
  for (int c = 0; !allMet && c < countA; ++c) {
    if (met[c]) continue;
    if (userAtoms) tolerant = 1;
    if (!mapWholeCt(sideA[c], sideB, countB, nextMap, depth, work.slice(c), work.bondMarks, tolerant, false,
                    "rxnSC: Searching merging pattern\n", errorText)) {
      RXN_FREE(met);
      return 0;
    }
  }
  RXN_FREE(met);
  return result;
}

int rxnMT(CtTable **reactants, CtTable **products, int productCount, const RxnUtlBondSigList *bonds, int *nextMap,
          int depth, const char **errorText) {
  // Only the first reactant is used, so the bonds in the list must belong to that CT.
  CtTable *ct = reactants[0];
  SideWork work;
  if (!work.allocate(reactants, 1, products, productCount)) {
    *errorText = "rxnMT: Memory Allocation error";
    return 0;
  }
  CutWork &cut = work.cut;
  cut.start(ct);
  int listed = bonds != nullptr ? bonds->count : 0;
  for (int i = 0; i < listed; ++i) {
    const CtBond *bond = bonds->entries[i].bond;
    bool t1 = rxnIsTerminalAtom(ct, bond->atom1), t2 = rxnIsTerminalAtom(ct, bond->atom2);
    // The terminal end is preferred as the centre; when both ends are terminal it is atom1, and
    // when neither is, atom2.
    cut.addCentre(t1 ? bond->atom1 : bond->atom2, ReactiveAtom);
    // If an end is terminal, both ends lose their hydrogens, so a hydrogen count that differs
    // between the sides does not block the match.
    if (t1 || t2) {
      cut.stripHydrogens(bond->atom1);
      cut.stripHydrogens(bond->atom2);
    }
  }
  int *order = nullptr;
  CtTable *pattern = rxnBuildPattern(ct, &order, cut.keep, cut.kept, cut.centres, cut.centreCount);
  if (pattern == nullptr) return 0;
  rxnLog(RxnUtlLogLevel2, "rxnMT: Searching reactive atom pattern\n");
  int *atomMap = rxnAtomIndexMap(ct->atomCount, order, pattern->atomCount);
  int *bondMap = atomMap != nullptr ? rxnBondIndexMap(ct, pattern, atomMap) : nullptr;
  int result = 0;
  if (bondMap != nullptr) {
    for (int i = 0; i < listed; ++i) {
      // The list's bond index is 1-based while the map is 0-based. A negative result means that
      // the bond is not in the pattern.
      int q = bondMap[bonds->entries[i].index - 1];
      // The listed bonds are relaxed to any type, so the pattern can still fit where the bond
      // order differs; all other bonds must match as drawn.
      if (q >= 0) rxnMakeAnyBond(&pattern->bonds[q]);
    }
    // With a single CT its slice starts at 0, so the whole visited array can be passed.
    result = rxnSearchPattern(ct, pattern, products, productCount, order, nextMap, depth, cut.centres, cut.centreCount,
                              work.visited, work.bondMarks, 0, errorText);
  } else {
    *errorText = "rxnMT: Memory Allocation error";
  }
  RXN_FREE(atomMap);
  RXN_FREE(bondMap);
  deletePattern(pattern, order);
  return result;
}

int rxnMRF(CtTable **reactants, int reactantCount, CtTable **products, int productCount, RxnUtlSigList *unmatched,
           RxnUtlCtRole *roles, int *nextMap, int depth, const RxnUtlUserAtomMapList *userAtomMaps,
           const RxnUtlUserBondCentreList *userBondCentres, const char **errorText) {
  int tolerant = (userAtomMaps != nullptr && userAtomMaps->count > 0) ||
                 (userBondCentres != nullptr && userBondCentres->count > 0);
  SideWork work;
  char *handled = (char *)RXN_CALLOC(reactantCount > 0 ? reactantCount : 1, 1);
  if (handled == nullptr || !work.allocate(reactants, reactantCount, products, productCount)) {
    RXN_FREE(handled);
    *errorText = "rxnMRF: Memory Allocation error";
    return 0;
  }
  // Runs over the full list before any pattern is cut, because the loop below reads the roles. A
  // CT that was AddedTo_OrMerged and holds such a record is reassigned here and no longer skipped.
  for (int i = 0; unmatched != nullptr && i < unmatched->recordCount; ++i) {
    const RxnUtlAtomSig *r = unmatched->sorted[i];
    if ((r->atomClass == Mapped || r->atomClass == LeavingAtom) && roles[r->ctIndex].type != LeavingHevAtom) {
      roles[r->ctIndex].type = LeavingHevAtom;
      rxnLogf(RxnUtlLogLevel1, "reactant ct %d reassigned to 'LeavingHevAtom'\n", r->ctIndex);
    }
  }
  CutWork &cut = work.cut;
  int result = 1;
  for (int first = 0; result && unmatched != nullptr && first < unmatched->recordCount;) {
    int end = recordsEnd(unmatched, first), c = unmatched->sorted[first]->ctIndex;
    // Advanced before the skip below, which would otherwise repeat the same CT without end.
    first = end;
    // A skipped CT is not marked as handled, so the closing loop maps it as a whole.
    if (roles[c].type == AddedTo_OrMerged) continue;
    handled[c] = 1;
    CtTable *ct = reactants[c];
    cut.start(ct);
    rxnLog(RxnUtlLogLevel1, kClassHeader);
    for (int i = 0; i < unmatched->recordCount; ++i) {
      const RxnUtlAtomSig *r = unmatched->sorted[i];
      if (r->ctIndex != c) continue;
      if (rxnLogOn()) rxnDumpAtomClass(r);
      // Mapped and LeavingAtom records take only their own atom out at this step and every other
      // class becomes a centre; hydrogens are decided separately below.
      if (r->atomClass == LeavingAtom || r->atomClass == Mapped) cut.strip(r->index);
      else cut.addCentre(r->index, r->atomClass);
      if (roles[c].type == LeavingHydrogen || r->atomClass == Mapped || r->atomClass == AttachPoint ||
          r->atomClass == MergAttachPoint || r->atomClass == ReactiveAtom)
        cut.stripHydrogens(r->index);
    }
    // A CT with stripped atoms but no centre is allowed through to the pattern search, unlike in
    // rxnSC, which looks for substitute starting atoms.
    if (cut.centreCount == 0 && !cut.strippedAny()) {
      *errorText = "rxnMRF:reaction center not detected";
      result = 0;
      break;
    }
    int *order = nullptr;
    CtTable *pattern = rxnBuildPattern(ct, &order, cut.keep, cut.kept, cut.centres, cut.centreCount);
    if (pattern == nullptr) {
      result = 0;
      break;
    }
    // Here the relaxed pattern is tried after any failure, not just when no target was hit.
    result = searchWithRelaxedRetry(c, pattern, order, products, productCount, nextMap, depth, work, tolerant, true,
                                    "Trying Alternate pattern...\n", errorText);
    deletePattern(pattern, order);
  }
  for (int c = 0; result && c < reactantCount; ++c) {
    if (handled[c]) continue;
    // Whole CTs are searched with multiple bonds relaxed from the start, and the first failure
    // ends the loop.
    result = mapWholeCt(reactants[c], products, productCount, nextMap, depth, work.slice(c), work.bondMarks, tolerant,
                        true, "", errorText);
  }
  RXN_FREE(handled);
  return result;
}

// Maps each reactant CT with unmatched atoms into the first product through rxnMPS, which is given
// the CT's role. Reactants without an unmatched record are not mapped here.
int rxnMS(CtTable **reactants, int reactantCount, CtTable **products, int, RxnUtlSigList *unmatched,
          const RxnUtlElementCount *difference, RxnUtlCtRole *roles, int *nextMap, int depth, const char **errorText) {
  SideWork work;
  // The bond marks are sized for products[0] alone, the one product this strategy works on.
  if (!work.allocate(reactants, reactantCount, products, 1)) {
    *errorText = "rxnMS: Memory Allocation error";
    return 0;
  }
  CutWork &cut = work.cut;
  int result = 1;
  for (int first = 0; result && unmatched != nullptr && first < unmatched->recordCount;) {
    int end = recordsEnd(unmatched, first), c = unmatched->sorted[first]->ctIndex;
    CtTable *ct = reactants[c];
    cut.start(ct);
    rxnLog(RxnUtlLogLevel1, kClassHeader);
    for (int i = first; i < end; ++i) {
      const RxnUtlAtomSig *r = unmatched->sorted[i];
      if (rxnLogOn()) rxnDumpAtomClass(r);
      int a = r->index, d = differenceOf(difference, r->atomicNumber);
      switch (r->atomClass) {
        case UnMapped:
          // An unmapped atom is stripped only when its element is out of balance, and its
          // hydrogens stay in the pattern.
          if (d != 0) cut.strip(a);
          break;
        case Mapped:
        case LeavingAtom:
          if (d != 0) cut.stripWithHydrogens(a);
          break;
        case AttachPoint:
          cut.addCentre(a, r->atomClass);
          // At most one hydrogen goes from each centre, where rxnSC would remove all of them; a
          // terminal AttachPoint keeps all of its own.
          if (!rxnIsTerminalAtom(ct, a)) cut.stripHydrogens(a, 1);
          break;
        case MergPoint:
        case MergAttachPoint:
        case ReactiveAtom:
          cut.addCentre(a, r->atomClass);
          cut.stripHydrogens(a, 1);
          break;
        default: break;
      }
    }
    first = end;
    if (cut.centreCount == 0 && !cut.strippedAny()) {
      *errorText = "rxnMS:reaction center not detected";
      result = 0;
      break;
    }
    int *order = nullptr;
    // Without a centre no pattern is built, so a CT whose records were only stripped fails below.
    CtTable *pattern =
        cut.centreCount > 0 ? rxnBuildPattern(ct, &order, cut.keep, cut.kept, cut.centres, cut.centreCount) : nullptr;
    if (pattern == nullptr) {
      // A more specific message set while the pattern was built is kept; the general one only
      // fills the gap.
      if (*errorText == nullptr) *errorText = "rxnMS: Strip atom(s) phase of pattern generation failed.";
      result = 0;
      break;
    }
    rxnLog(RxnUtlLogLevel2, "rxnMS: Searching reactive atom pattern\n");
    if (!rxnMPS(ct, pattern, products, order, nextMap, depth, cut.centres, cut.centreCount, work.slice(c),
                work.bondMarks, &roles[c], errorText)) {
      if (*errorText == nullptr) *errorText = "rxnMS: Symmetric atom mapping failed.";
      result = 0;
    }
    deletePattern(pattern, order);
  }
  // Failures inside the loop break out instead of returning, so the first product's atoms are
  // uncovered in those cases too. A failure of this step clears the error and leaves the result as
  // it was.
  if (!DB_CT_UTL_UNCOVER_ATOMS(products[0])) rxnClearError();
  return result;
}
