// User atom maps and user bond centres: the atoms the user mapped or whose
// bonds the user marked join the unmatched reactant list with the classes
// the strategies build their patterns around; and the restoration of the
// user's numbers before a second attempt.
#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rxn_internal.h"

// When the append fails, this returns before touching a class, so the records keep the ones they
// had. After a successful append each record becomes Mapped unless it is an AttachPoint, the class
// rxnAM gives the mapped end of a marked bond before it flushes.
int rxnAppendUnmatched(RxnUtlSigList *list, int count, RxnUtlAtomSig *const *records) {
  if (!rxnAddUnmatched(list, count, records)) return 0;
  for (int i = 0; i < count; ++i)
    if (records[i]->atomClass != AttachPoint) records[i]->atomClass = Mapped;
  return 1;
}

namespace {

const char *const kMarkedBondAtomMissing = "rxnAM: Cound not find signature for atoms of marked bond.";

// Records taken from the full list, to be appended to the unmatched list.
struct AddList {
  std::vector<RxnUtlAtomSig *> records;
  // Compares pointers, not contents: two atoms with equal signatures are still two records, while
  // an atom shared by two marked bonds is queued once.
  bool holds(const RxnUtlAtomSig *r) const {
    for (const RxnUtlAtomSig *a : records)
      if (a == r) return true;
    return false;
  }
  // Logs and appends the records, then empties the list.
  bool flush(RxnUtlSigList *unmatched, const char *format) {
    if (records.empty()) return true;
    rxnLogf(RxnUtlLogLevel2, format, (int)records.size());
    if (!rxnAppendUnmatched(unmatched, (int)records.size(), records.data())) return false;
    // Emptying the list lets rxnAM use one AddList for several flushes without appending a record
    // twice. A failed append returns earlier and leaves the records queued.
    records.clear();
    return true;
  }
};

// The unmatched record of (c, atom), else its record in the full list, which
// then goes on the add list; NULL when it has none.
RxnUtlAtomSig *lookUp(RxnUtlSigList *sigs, RxnUtlSigList *unmatched, AddList &add, int c, int atom) {
  // The unmatched list is searched first, so a record that is already in it is never queued for a
  // second append.
  RxnUtlAtomSig *record = rxnFindUnmatched(unmatched, c, atom);
  if (record != nullptr) return record;
  record = rxnFindCtSig(sigs, c, atom);
  if (record != nullptr && !add.holds(record)) add.records.push_back(record);
  return record;
}

void setMapNumber(CtTable *ct, int atom, int value) {
  // Atom indices are 0-based here while the attribute call counts from 1: index 0 sets atom 1. A
  // failed write only has its error cleared, so the caller's loop carries on with the next atom.
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom + 1, CtAtomMapNumber, value)) rxnClearError();
}

}  // namespace

// Grows the user's leaving group from atom through heavy atoms not yet
// marked; 0 when an atom has no record.
static int rxnGrowUserGroup(CtTable *ct, int c, int atom, RxnUtlSigList *sigs, RxnUtlSigList *unmatched, AddList &add,
                            std::vector<unsigned char> &marks) {
  RxnUtlAtomSig *record = rxnFindUnmatched(unmatched, c, atom);
  if (record == nullptr) {
    record = rxnFindCtSig(sigs, c, atom);
    if (record == nullptr) return 0;
    // The first atom arrives already marked, since rxnAM has looked it up and queued it if needed;
    // only atoms reached by the walk are queued here.
    if (!marks[atom] && !add.holds(record)) add.records.push_back(record);
  }
  // Only UnMapped gives way to Mapped, so a class set by an earlier bond, such as AttachPoint,
  // survives the walk.
  if (record->atomClass == UnMapped) record->atomClass = Mapped;
  // Marking before the neighbours are visited ends the recursion in rings, where the walk would
  // otherwise come back to this atom.
  marks[atom] = 1;
  const CtAtom &a = ct->atoms[atom];
  for (int n = 0; n < a.neighbourCount; ++n) {
    int y = a.neighbours[n].neighbour;
    if (!rxnIsHeavyElement(&ct->atoms[y]) || marks[y]) continue;
    if (!rxnGrowUserGroup(ct, c, y, sigs, unmatched, add, marks)) return 0;
  }
  return 1;
}

// Sets apart the symmetric twins of the user's new records among CT c's
// unmatched records, when every new record has one.
static int rxnReplaceSymmetric(RxnUtlSigList *unmatched, int c, int count, RxnUtlAtomSig *const *newRecords) {
  std::vector<RxnUtlAtomSig *> twins;
  // Each unmatched record may serve as twin once, so two new records with equal signatures need
  // two separate twins.
  std::vector<char> taken(unmatched->recordCount, 0);
  for (int i = 0; i < count; ++i) {
    int twin = -1;
    for (int k = 0; k < unmatched->recordCount && twin < 0; ++k) {
      RxnUtlAtomSig *r = unmatched->sorted[k];
      if (r->ctIndex == c && !taken[k] && rxnSameSignature(r, newRecords[i])) twin = k;
    }
    // All or nothing: one new record without a twin ends the search before any class has changed.
    // That still counts as success.
    if (twin < 0) return 1;
    taken[twin] = 1;
    twins.push_back(unmatched->sorted[twin]);
  }
  if (twins.empty()) return 1;
  rxnLog(RxnUtlLogLevel2, "Replacing Symmetric signatures\n");
  for (RxnUtlAtomSig *t : twins) {
    t->atomClass = FalseHit;
    t->userState = 3;
  }
  return 1;
}

// Handles the mapped atoms first, then the marked bonds by their mask: 8 makes both ends
// ReactiveAtom, 4 chooses classes by how many ends carry a map number, and other masks are
// skipped. Returns 1 on success and 0 on failure. errorText is set only when a signature is
// missing, so a failed append or allocation returns 0 without a text.
int rxnAM(CtTable **reactants, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatched,
          const RxnUtlUserAtomMapList *userAtomMaps, RxnUtlUserBondCentreList *userBondCentres,
          const RxnUtlElementCount *difference, RxnUtlCtRole *roles, const char **errorText) {
  auto classify = [&] {
    AddList add;
    for (int i = 0; i < userAtomMaps->count; ++i) {
      const RxnUtlUserAtomMap &m = userAtomMaps->maps[i];
      if (lookUp(reactantSigs, unmatched, add, m.ctIndex, m.atomIndex) == nullptr) {
        *errorText = "rxnAM: Could not find signature for user mapped atom.";
        return 0;
      }
    }
    // This flush runs only after every mapped atom was found, so a missing signature leaves the
    // unmatched list as it was. The bond pass then finds these atoms there.
    if (!add.flush(unmatched, "rxnAM-atoms: adding %d atoms to unmapped sig list\n")) return 0;
    if (userBondCentres->count == 0) return 1;
    std::vector<unsigned char> marks;
    int marksCt = -1;
    for (int i = 0; i < userBondCentres->count; ++i) {
      RxnUtlUserBondCentre &centre = userBondCentres->centres[i];
      int c = centre.ctIndex;
      CtTable *ct = reactants[c];
      // bondIndex counts from 1, as RxnUtl_CheckAtomMap stores it, hence the - 1; the bond's atom
      // numbers index the atoms array directly.
      const CtBond &bond = ct->bonds[centre.bondIndex - 1];
      int ends[2] = {bond.atom1, bond.atom2};
      bool mapped[2] = {ct->atoms[ends[0]].mapNumber != 0, ct->atoms[ends[1]].mapNumber != 0};
      RxnUtlAtomSig *records[2] = {nullptr, nullptr};
      if (centre.centreMask == 8) {
        for (int e = 0; e < 2; ++e) {
          records[e] =
              mapped[e] ? rxnFindCtSig(reactantSigs, c, ends[e]) : lookUp(reactantSigs, unmatched, add, c, ends[e]);
          if (records[e] == nullptr) {
            *errorText = kMarkedBondAtomMissing;
            return 0;
          }
          records[e]->atomClass = ReactiveAtom;
        }
        continue;
      }
      if (centre.centreMask != 4) continue;
      // Both ends are looked up before either is given a class, because the choice below depends
      // on the pair.
      for (int e = 0; e < 2; ++e) {
        records[e] = lookUp(reactantSigs, unmatched, add, c, ends[e]);
        if (records[e] == nullptr) {
          *errorText = kMarkedBondAtomMissing;
          return 0;
        }
      }
      // With no end mapped, each end is judged by its own element: a nonzero entry in difference
      // makes it LeavingAtom, zero makes it ReactiveAtom, so the two ends can differ.
      if (!mapped[0] && !mapped[1]) {
        for (RxnUtlAtomSig *r : records)
          r->atomClass = difference->entries[r->atomicNumber] != 0 ? LeavingAtom : ReactiveAtom;
        centre.placement = ReactiveAtom;
      } else if (mapped[0] && mapped[1]) {
        for (RxnUtlAtomSig *r : records) r->atomClass = BrokenBondMember;
        centre.placement = BrokenBondMember;
      } else {
        int mEnd = mapped[0] ? 0 : 1, uEnd = 1 - mEnd;
        RxnUtlAtomSig *m = records[mEnd], *u = records[uEnd];
        m->atomClass = AttachPoint;
        m->userState = 3;
        centre.placement = AttachPoint;
        u->userState = 3;
        // A heavy terminal atom is the whole leaving group, so no walk is needed. If it was
        // queued, it waits for a later flush.
        if (rxnIsHeavyElement(u->atom) && rxnIsTerminalAtom(ct, u->index)) {
          u->atomClass = LeavingAtom;
          continue;
        }
        u->atomClass = Mapped;
        // Marks are kept between bonds of the same CT, so a group already walked is not walked
        // again, and start afresh when the CT changes: centres on CTs 0, 0, 1 reset them twice.
        if (c != marksCt) {
          marks.assign(ct->atomCount, 0);
          marksCt = c;
        }
        // The mark on the mapped end stops the walk from crossing the marked bond into the part of
        // the molecule that stays.
        marks[m->index] = marks[u->index] = 1;
        if (!rxnGrowUserGroup(ct, c, u->index, reactantSigs, unmatched, add, marks)) {
          *errorText = kMarkedBondAtomMissing;
          return 0;
        }
        roles[c].type = LeavingGroup;
        // Each new record needs a twin of its own, so three new records against two unmatched ones
        // cannot succeed and the search is skipped. It must come before the flush, which would put
        // the new records into the list being searched.
        if ((int)add.records.size() <= unmatched->recordCount)
          rxnReplaceSymmetric(unmatched, c, (int)add.records.size(), add.records.data());
        if (!add.flush(unmatched, "rxnAM-bonds: adding %d atoms to unmapped sig list\n")) return 0;
      }
    }
    // Appends what the bonds without a walk left queued.
    if (!add.flush(unmatched, "rxnAM-bonds: adding %d atoms to unmapped sig list\n")) return 0;
    return 1;
  };
  // Vector growth inside classify can throw; the fallback notes the shortage, so that rxnRanShort
  // can tell it from a missing signature.
  return utlTryAllocElse(classify, [] {
    rxnNoteShortage();
    return 0;
  });
}

void rxnReapplyUserMaps(CtTable **reactants, int reactantCount, CtTable **products, int firstNewMap,
                        const RxnUtlUserAtomMapList *userAtomMaps) {
  // All reactant numbers are cleared before the user's are written back; in the other order the
  // clearing would erase them.
  for (int i = 0; i < reactantCount; ++i)
    for (int a = 0; a < reactants[i]->atomCount; ++a)
      if (reactants[i]->atoms[a].mapNumber != 0) setMapNumber(reactants[i], a, 0);
  CtTable *product = products[0];
  bool anyUserMaps = userAtomMaps != nullptr && userAtomMaps->count > 0;
  if (anyUserMaps)
    for (int i = 0; i < userAtomMaps->count; ++i) {
      const RxnUtlUserAtomMap &m = userAtomMaps->maps[i];
      setMapNumber(reactants[m.ctIndex], m.atomIndex, m.mapNumber);
    }
  for (int a = 0; a < product->atomCount; ++a) {
    int value = product->atoms[a].mapNumber;
    // With user maps, only numbers from firstNewMap up are removed: if it is 4, product atoms
    // numbered 1 to 3 keep theirs and 4 becomes 0. Without user maps every number goes.
    if (value != 0 && (!anyUserMaps || value >= firstNewMap)) setMapNumber(product, a, 0);
  }
}
