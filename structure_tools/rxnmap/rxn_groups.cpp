// Reaction-centre groups: the clusters of unmatched atoms hanging off the
// part of a molecule that stays, one per attachment point, and the
// correction of groups of one reactant placed on the wrong one of two
// equivalent positions.
#include <string.h>

#include <vector>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rxn_internal.h"

// The array grows by one slot per call. The group is changed only after the reallocation succeeds,
// so on failure the old array and count still agree and can be freed as usual. The record itself
// is borrowed.
int rxnAddMember(RxnUtlCentreGroup *group, RxnUtlAtomSig *record) {
  RxnUtlAtomSig **grown =
      (RxnUtlAtomSig **)UTL_DMEM_REALLOC(group->members, (group->memberCount + 1) * sizeof *grown, __FILE__, __LINE__);
  if (grown == nullptr) {
    rxnClearError();
    return 0;
  }
  grown[group->memberCount++] = record;
  group->members = grown;
  return 1;
}

// Walks to the terminating NULL, so the array must have one. The member records are not freed,
// since they belong to the signature list.
void rxnFreeCentreGroups(RxnUtlCentreGroup **groups) {
  if (groups == nullptr) return;
  for (int g = 0; groups[g] != nullptr; ++g) {
    RXN_FREE(groups[g]->members);
    RXN_FREE(groups[g]);
  }
  RXN_FREE(groups);
}

namespace {

// Per-atom marks of the CT whose unmatched atoms a step is looking at.
struct AtomMarks {
  unsigned char *unmatched = nullptr;
  unsigned char *reached = nullptr;
  int size = 0;
  bool allocate(int atoms) {
    size = atoms;
    unmatched = (unsigned char *)RXN_CALLOC(atoms, 1);
    reached = (unsigned char *)RXN_CALLOC(atoms, 1);
    return unmatched != nullptr && reached != nullptr;
  }
  ~AtomMarks() {
    RXN_FREE(unmatched);
    RXN_FREE(reached);
  }
  // Marks the unmatched atoms of CT c (FalseHit records too unless told not
  // to) and clears the reached marks.
  void load(const RxnUtlSigList *list, int c, bool withFalseHits) {
    // The buffers are sized for the largest CT in the list and reused for each one, so the whole
    // of both is cleared, not just the current CT's atoms.
    memset(unmatched, 0, size);
    memset(reached, 0, size);
    for (int i = 0; i < list->recordCount; ++i) {
      const RxnUtlAtomSig *r = list->sorted[i];
      if (r->ctIndex == c && (withFalseHits || r->atomClass != FalseHit)) unmatched[r->index] = 1;
    }
  }
};

int largestAtomCount(CtTable **cts, const RxnUtlSigList *list) {
  // Starting at 1 keeps the mark buffers from being requested with size 0.
  int largest = 1;
  for (int i = 0; i < list->recordCount; ++i) {
    CtTable *ct = cts[list->sorted[i]->ctIndex];
    if (ct->atomCount > largest) largest = ct->atomCount;
  }
  return largest;
}

// Asserts at most one attachment point in a CT whose heavy atoms are all
// unmatched: the first record of an element lost by the reaction of which
// the CT holds more than the reaction loses.
bool assertAttachmentPoint(CtTable **cts, RxnUtlSigList *list, int first, int end,
                           const RxnUtlElementCount *difference) {
  int c = list->sorted[first]->ctIndex;
  // The run holds one CT's records, so a length equal to the heavy atom count means that no heavy
  // atom of the molecule was matched. Its atoms may then have no kept neighbour, and without an
  // asserted point rxnMakeGroups would start no group there.
  if (DB_CT_CT_GET_HEAVY_ATOM_COUNT(cts[c]) != end - first) return false;
  int counts[RxnUtlElementCountSize] = {};
  for (int k = first; k < end; ++k) {
    int z = list->sorted[k]->atomicNumber;
    if (z > 0 && z <= RxnUtlMaxCountedElement) ++counts[z];
  }
  for (int k = first; k < end; ++k) {
    RxnUtlAtomSig *r = list->sorted[k];
    int z = r->atomicNumber;
    if (z <= 0 || z > RxnUtlMaxCountedElement) continue;
    int d = difference->entries[z];
    // With a difference of -1 for oxygen and two oxygens in the CT, 2 - 1 leaves 1, so the first
    // oxygen is taken. With a single oxygen the result is 0 and the element is passed over.
    if (d < 0 && counts[z] + d > 0) {
      r->atomClass = AttachPoint;
      rxnLogf(RxnUtlLogLevel2, "Atom %d, ct %d asserted as attachment point\n", r->index, c);
      return true;
    }
  }
  return false;
}

}  // namespace

// Grows a group from a member atom through the unmatched atoms not yet
// reached; 0 when a member cannot be appended.
static int rxnGrowGroup(CtTable *ct, const RxnUtlSigList *unmatched, int ctIndex, RxnUtlCentreGroup *group,
                        int groupNumber, int atom, const unsigned char *marks, unsigned char *reached) {
  // Depth-first walk over marked atoms. An atom is flagged as reached before the walk descends
  // into it, which ends the recursion in rings and keeps an atom from joining two groups.
  const CtAtom &a = ct->atoms[atom];
  for (int n = 0; n < a.neighbourCount; ++n) {
    int y = a.neighbours[n].neighbour;
    if (!marks[y] || reached[y]) continue;
    const CtAtom &neighbour = ct->atoms[y];
    // Terminal atoms are counted before the record is examined, so they count even when the atom
    // does not become a member.
    if (!rxnIsElementHydrogen(&neighbour) && rxnIsTerminalAtom(ct, y)) {
      ++group->terminalAtoms;
      if (neighbour.atomClass == CtAtomElement && neighbour.classValue.number == 6) ++group->terminalCarbons;
    }
    reached[y] = 1;
    RxnUtlAtomSig *record = rxnFindUnmatched(unmatched, ctIndex, y);
    // Atoms whose FalseHit or AttachPoint class goes with user state 3 keep that class and stay
    // out of the group, as reactive atoms do. The walk still continues through them.
    bool userKept = record != nullptr && record->userState == 3 &&
                    (record->atomClass == FalseHit || record->atomClass == AttachPoint);
    if (record != nullptr && record->atomClass != ReactiveAtom && !userKept) {
      record->atomClass = Mapped;
      record->group = (short)groupNumber;
      if (!rxnAddMember(group, record)) return 0;
    }
    // An atom with one neighbour leads only back to where the walk came from, so it is not
    // entered.
    if (neighbour.neighbourCount > 1 && !rxnGrowGroup(ct, unmatched, ctIndex, group, groupNumber, y, marks, reached))
      return 0;
  }
  return 1;
}

// Works in three passes: assert attachment points in wholly unmatched CTs, grow a group from each
// attachment point, then recount the external bonds over all members. Returns the number of
// groups, or -1 with *groupsOut NULL and the partial groups freed. The list must be in CT order.
int rxnMakeGroups(CtTable **cts, RxnUtlSigList *unmatched, RxnUtlCentreGroup ***groupsOut,
                  const RxnUtlElementCount *difference, int flag) {
  *groupsOut = nullptr;
  RxnUtlSigList *list = unmatched;
  int n = list != nullptr && list->sorted != nullptr ? list->recordCount : 0;
  int dH = difference->entries[1];
  // Flag 2 reverses the sign test: hydrogen neighbours are ignored when the difference in hydrogen
  // is negative, and for other flags when it is positive.
  bool ignoreHydrogens = flag == 2 ? dH < 0 : dH > 0;
  AtomMarks marks;
  // A record starts at most one group, so n slots are enough and the extra zeroed one remains as
  // the NULL terminator.
  RxnUtlCentreGroup **groups = (RxnUtlCentreGroup **)RXN_CALLOC(n + 1, sizeof *groups);
  if (groups == nullptr || !marks.allocate(n > 0 ? largestAtomCount(cts, list) : 1)) {
    RXN_FREE(groups);
    return -1;
  }
  bool asserted = false;
  for (int first = 0; first < n;) {
    int end = first;
    while (end < n && list->sorted[end]->ctIndex == list->sorted[first]->ctIndex) ++end;
    bool last = end == n;
    // Every run but the last is tried even after an earlier success. The last is tried only when
    // nothing has been asserted yet and it is not CT 0, so a list covering CT 0 alone gets no
    // assertion.
    if (!last || (!asserted && list->sorted[first]->ctIndex != 0))
      asserted = assertAttachmentPoint(cts, list, first, end, difference) || asserted;
    first = end;
  }
  int count = 0, current = -1;
  bool ok = true;
  for (int k = 0; ok && k < n; ++k) {
    RxnUtlAtomSig *r = list->sorted[k];
    int c = r->ctIndex;
    CtTable *ct = cts[c];
    // Marks are loaded once per CT. If a CT's records were not contiguous, reloading would wipe
    // its reached marks and its atoms could be grouped twice.
    if (c != current) {
      current = c;
      marks.load(list, c, true);
    }
    if (r->atomClass == FalseHit || r->atomClass == BrokenBondMember || marks.reached[r->index]) continue;
    const CtAtom *atom = r->atom;
    int kept = 0, skipped = 0, keptNeighbours[4] = {0, 0, 0, 0};
    for (int j = 0; j < atom->neighbourCount; ++j) {
      int y = atom->neighbours[j].neighbour;
      if (ignoreHydrogens && rxnIsElementHydrogen(&ct->atoms[y])) {
        ++skipped;
      } else if (!marks.unmatched[y]) {
        // Only the first four kept neighbours are stored, while kept goes on counting past four.
        if (kept < 4) keptNeighbours[kept] = y;
        ++kept;
      }
    }
    // An atom without a kept neighbour lies inside a cluster; it is left for the growth from that
    // cluster's attachment point. An asserted point is let through.
    if (kept == 0 && r->atomClass != AttachPoint) continue;
    // An atom whose only neighbour is kept has nothing behind it to collect, so it is marked
    // reactive and gets no group.
    if (atom->neighbourCount == 1) {
      r->atomClass = ReactiveAtom;
      continue;
    }
    RxnUtlCentreGroup *group = (RxnUtlCentreGroup *)RXN_CALLOC(1, sizeof *group);
    if (group == nullptr) {
      ok = false;
      break;
    }
    // Stored before its members are added, so that the cleanup after a failure also finds and
    // frees an unfinished group.
    groups[count] = group;
    group->ctIndex = c;
    group->groupNumber = count++;
    group->attachAtom = r->index;
    group->attachRecord = r->atom;
    group->externalBonds = kept;
    memcpy(group->keptNeighbours, keptNeighbours, sizeof keptNeighbours);
    r->atomClass = AttachPoint;
    r->group = (short)group->groupNumber;
    marks.reached[r->index] = 1;
    if (!rxnAddMember(group, r)) {
      ok = false;
      break;
    }
    // Growth is needed only when some neighbour is neither ignored nor kept. With three
    // neighbours, one skipped and one kept, 2 < 3 starts the walk; with one skipped and two kept
    // the group stays a single atom.
    if ((kept == 0 || skipped + kept < atom->neighbourCount) &&
        !rxnGrowGroup(ct, list, c, group, group->groupNumber, r->index, marks.unmatched, marks.reached)) {
      ok = false;
      break;
    }
    // The walk counts the terminal atoms it reaches but not its starting atom, so a group of one
    // carbon has to be judged here.
    if (group->memberCount == 1 && r->atomicNumber == 6) group->terminalCarbons = rxnIsTerminalAtom(ct, r->index);
  }
  if (!ok) {
    rxnFreeCentreGroups(groups);
    return -1;
  }
  for (int g = 0; g < count; ++g) {
    RxnUtlCentreGroup *group = groups[g];
    CtTable *ct = cts[group->ctIndex];
    // FalseHit atoms are left unmarked this time, so bonds to them count as external. The new
    // count covers heavy neighbours of every member and replaces the provisional one: two members
    // with one kept heavy neighbour each give 2, which rxnCA treats as spread.
    marks.load(list, group->ctIndex, false);
    group->externalBonds = 0;
    for (int m = 0; m < group->memberCount; ++m) {
      const CtAtom *atom = group->members[m]->atom;
      for (int j = 0; j < atom->neighbourCount; ++j) {
        int y = atom->neighbours[j].neighbour;
        group->externalBonds += rxnIsHeavyElement(&ct->atoms[y]) && !marks.unmatched[y];
      }
    }
  }
  rxnClearError();
  *groupsOut = groups;
  return count;
}

namespace {

// Working state of the correction of equivalent positions in one reactant.
struct PairWalk {
  CtTable *ct;
  int c;
  const RxnUtlSigList *sigs;
  const RxnUtlSigList *unmatched;
  const RxnUtlCentreGroup *master;
  const unsigned char *unmatchedOfC;  // FalseHit records not counted
  unsigned char *visited;
  std::vector<char> *paired;  // by record position in the signature block
  // Collected during the walk and appended to the unmatched list only when the CT is finished.
  std::vector<RxnUtlAtomSig *> *added;
  const char **errorText;

  // The first member of g not yet paired with record's signature.
  RxnUtlAtomSig *partner(const RxnUtlCentreGroup *g, const RxnUtlAtomSig *record) {
    // The subtraction gives the record's position in the signature block, which is valid because
    // group members point into that block. The paired flag keeps one member from answering for two
    // atoms.
    for (int m = 0; m < g->memberCount; ++m) {
      RxnUtlAtomSig *member = g->members[m];
      if (!(*paired)[member - sigs->records] && rxnSameSignature(member, record)) return member;
    }
    return nullptr;
  }
  // record joins the master, member is set aside as its equivalent.
  void pair(RxnUtlAtomSig *record, RxnUtlAtomSig *member) {
    record->atomClass = Mapped;
    record->group = (short)master->groupNumber;
    // The record may already be in the unmatched list as a FalseHit, or have been paired with a
    // member of another group, so both lists are checked to avoid adding it twice.
    bool known = rxnFindUnmatched(unmatched, c, record->index) != nullptr;
    for (RxnUtlAtomSig *a : *added) known = known || a == record;
    if (!known) added->push_back(record);
    member->atomClass = FalseHit;
    member->group = -1;
    (*paired)[member - sigs->records] = 1;
  }
  RxnUtlAtomSig *find(int atom) {
    RxnUtlAtomSig *record = rxnFindCtSig(sigs, c, atom);
    if (record == nullptr) *errorText = "rxnCA: could not find replacement atom signature\n";
    return record;
  }
  // Accepts heavy atoms that are matched or set aside and not yet visited. The unmatched marks are
  // not updated during pairing, so a member just set aside cannot be picked as a replacement.
  bool outside(int atom) const { return rxnIsHeavyElement(&ct->atoms[atom]) && !unmatchedOfC[atom] && !visited[atom]; }
};

// Continues the pairing from a kept atom whose equivalent in g was found;
// false when a record is missing.
bool rxnPairWalk(PairWalk &w, int atom, const RxnUtlCentreGroup *g) {
  // Follows kept atoms outward as long as g still has an unpaired member with the same signature.
  // An atom without a partner stays visited, so it ends that branch and is not tried again for
  // this CT.
  const CtAtom &a = w.ct->atoms[atom];
  for (int j = 0; j < a.neighbourCount; ++j) {
    int x = a.neighbours[j].neighbour;
    if (!w.outside(x)) continue;
    w.visited[x] = 1;
    RxnUtlAtomSig *record = w.find(x);
    if (record == nullptr) return false;
    RxnUtlAtomSig *member = w.partner(g, record);
    if (member == nullptr) continue;
    w.pair(record, member);
    if (!rxnPairWalk(w, x, g)) return false;
  }
  return true;
}

// The master among CT c's groups and how many c has.
const RxnUtlCentreGroup *chooseMaster(RxnUtlCentreGroup *const *groups, int c, int *groupsOfC, bool *spread) {
  const RxnUtlCentreGroup *master = nullptr;
  *groupsOfC = 0;
  *spread = false;
  for (int g = 0; groups[g] != nullptr; ++g) {
    const RxnUtlCentreGroup *group = groups[g];
    if (group->ctIndex != c) continue;
    ++*groupsOfC;
    *spread = *spread || group->externalBonds > 1;
    if (master == nullptr) {
      master = group;
      continue;
    }
    // Having at least two terminal atoms outranks size: a group with two terminal atoms and three
    // members beats one with a single terminal atom and six members. Otherwise the larger group
    // wins, and on equal size the earlier one stays.
    bool branched = group->terminalAtoms >= 2, masterBranched = master->terminalAtoms >= 2;
    if (branched != masterBranched ? branched : group->memberCount > master->memberCount) master = group;
  }
  return master;
}

}  // namespace

// Pairs kept atoms next to the master group with equivalent members of the reactant's other
// groups, swaps their roles, and then rebuilds all groups from the corrected list. Returns 1 when
// there is nothing to correct, 0 when the walk fails, and otherwise whatever rxnMakeGroups
// returns.
int rxnCA(CtTable **reactants, int reactantCount, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatched,
          RxnUtlCentreGroup ***groupsSlot, const RxnUtlElementCount *difference, int flag, const char **errorText) {
  RxnUtlCentreGroup **groups = *groupsSlot;
  int groupCount = 0;
  while (groups != nullptr && groups[groupCount] != nullptr) ++groupCount;
  if (groupCount <= 1) return 1;
  bool anyChanged = false;
  // The vectors can run out of memory, so the work sits in a lambda that utlTryAllocElse runs with
  // a fallback that notes the shortage and yields 0.
  auto walk = [&] {
    std::vector<char> paired(reactantSigs->recordCount, 0);
    std::vector<RxnUtlAtomSig *> added;
    for (int c = 0; c < reactantCount; ++c) {
      int groupsOfC = 0;
      bool spread = false;
      const RxnUtlCentreGroup *master = chooseMaster(groups, c, &groupsOfC, &spread);
      // A reactant is corrected only if it has at least two groups and one of them has more than
      // one external bond.
      if (!spread || groupsOfC < 2) continue;
      CtTable *ct = reactants[c];
      std::vector<unsigned char> unmatchedOfC(ct->atomCount, 0), visited(ct->atomCount, 0);
      for (int i = 0; i < unmatched->recordCount; ++i) {
        const RxnUtlAtomSig *r = unmatched->sorted[i];
        if (r->ctIndex == c && r->atomClass != FalseHit) unmatchedOfC[r->index] = 1;
      }
      added.clear();
      PairWalk w = {ct,      c,      reactantSigs, unmatched, master, unmatchedOfC.data(), visited.data(),
                    &paired, &added, errorText};
      const CtAtom &attach = ct->atoms[master->attachAtom];
      for (int j = 0; j < attach.neighbourCount; ++j) {
        int n = attach.neighbours[j].neighbour;
        if (!w.outside(n)) continue;
        visited[n] = 1;
        RxnUtlAtomSig *record = w.find(n);
        if (record == nullptr) return 0;
        // Each kept neighbour of the master's attachment atom is offered to all other groups of
        // the same CT, and a match continues outward from that neighbour.
        for (int g = 0; groups[g] != nullptr; ++g) {
          const RxnUtlCentreGroup *other = groups[g];
          if (other->ctIndex != c || other->groupNumber == master->groupNumber) continue;
          RxnUtlAtomSig *member = w.partner(other, record);
          if (member == nullptr) continue;
          w.pair(record, member);
          if (!rxnPairWalk(w, n, other)) return 0;
        }
      }
      if (!added.empty()) {
        if (!rxnAppendUnmatched(unmatched, (int)added.size(), added.data())) return 0;
        anyChanged = true;
      }
    }
    return 1;
  };
  if (!utlTryAllocElse(walk, [] {
        rxnNoteShortage();
        return 0;
      }))
    return 0;
  if (!anyChanged) return 1;
  int kept = 0;
  // Compacts the list in place, dropping the members set aside. The rest go back to UnMapped,
  // because classes left from the first grouping, such as AttachPoint or ReactiveAtom, would steer
  // the second one.
  for (int i = 0; i < unmatched->recordCount; ++i) {
    RxnUtlAtomSig *r = unmatched->sorted[i];
    if (r->atomClass == FalseHit) continue;
    r->atomClass = UnMapped;
    r->group = -2;
    unmatched->sorted[kept++] = r;
  }
  unmatched->recordCount = kept;
  rxnSortUnmatched(unmatched);
  // The old groups still contain members that were set aside, so they are released and the slot is
  // cleared before the rebuild.
  rxnFreeCentreGroups(groups);
  *groupsSlot = nullptr;
  return rxnMakeGroups(reactants, unmatched, groupsSlot, difference, flag);
}
