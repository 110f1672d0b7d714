// Reaction-centre classification and formula balance: settles the classes of
// the unmatched reactant atoms so that the atoms marked as leaving account
// for the difference of the reactant and product formulas, then checks the
// balance element by element.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

namespace {

// These texts are constants because fail stores only the pointer, which the caller of rxnCB reads
// after the return.
const char *const kMemory = "rxnCB: Memory Allocation error";
const char *const kNoValence = "rxnCGB: Could not obtain valance info.";
const char *const kNoReplacement = "rxnCGB: Could not find replacement atom signature";

// The balance text stays readable after the call; later log lines use the
// log's own buffer, so it has one of its own.
char balanceText[RxnLogLineSize];

enum WalkResult { WalkNothing = 0, WalkFound = 2 };

// Anything that is not an element, or lies above the counted range, gives 0. Step 1 leaves
// balance[0] at 0, so such atoms count neither as missing nor as surplus.
int elementOf(const CtAtom *atom) {
  int z = atom->atomClass == CtAtomElement ? atom->classValue.number : 0;
  return z > 0 && z <= RxnUtlMaxCountedElement ? z : 0;
}

// Holds the state shared by the steps that rxnCB runs in order. Each step changes record classes
// and groups in place and keeps balance and total for the next one, so the steps can't be
// reordered.
struct Balancer {
  CtTable **reactants;
  RxnUtlCentreGroup **groups;
  int groupCount;
  const RxnUtlElementCount *difference;
  RxnUtlSigList *unmatched;
  RxnUtlSigList *sigs;
  const char **errorText;
  int leaving[RxnUtlElementCountSize];
  // Per element, the counted atoms plus the formula difference. Negative means atoms are still
  // missing from the leaving side, positive means too many were marked.
  int balance[RxnUtlElementCountSize];
  int total;
  // Work tables over the largest reactant (centre classes, visited bytes),
  // walk lists over all reactant atoms and the added records.
  int *centre;
  unsigned char *visited;
  int *walk1, *walk2, walkCapacity, walk1Count, walk2Count;
  RxnUtlAtomSig **added;
  int addedCount, addedCapacity;
  int *gains;  // elements raised by the leaving-group growth
  int gainCount;
  int largest;
  // The reactant that centre, visited and ct now describe; -1 before the first load. Methods that
  // read ct depend on it being the reactant of their group.
  int loadedCt;
  CtTable *ct;
  // The group that takes in further atoms; null until a walk has succeeded.
  RxnUtlCentreGroup *master;
  // Atom index noted by a walk, -1 until then. It belongs to the reactant that was loaded during
  // that walk.
  int found;
  // Bounds the recursion of both walks; rxnCB sets it to the number of unmatched records.
  int depthLimit;
  bool grown;

  bool allocate(int reactantCount) {
    // Starting at 1 keeps the table sizes above zero even without reactants or atoms.
    largest = 1;
    int sum = 1;
    for (int i = 0; i < reactantCount; ++i) {
      if (reactants[i]->atomCount > largest) largest = reactants[i]->atomCount;
      sum += reactants[i]->atomCount;
    }
    // Each group's walk may reach every atom of its reactant again.
    walkCapacity = sum + largest * groupCount;
    // Room for each signature record once, with one entry to spare. gains has the same size, since
    // a gain is noted only after its record was added.
    addedCapacity = sigs->recordCount + 1;
    centre = (int *)RXN_CALLOC(largest, sizeof(int));
    visited = (unsigned char *)RXN_CALLOC(largest, 1);
    walk1 = (int *)RXN_CALLOC(walkCapacity, sizeof(int));
    walk2 = (int *)RXN_CALLOC(walkCapacity, sizeof(int));
    added = (RxnUtlAtomSig **)RXN_CALLOC(addedCapacity, sizeof *added);
    gains = (int *)RXN_CALLOC(addedCapacity, sizeof(int));
    // False when any table is missing; the caller then still has to call release for those that
    // were made.
    return centre != nullptr && visited != nullptr && walk1 != nullptr && walk2 != nullptr && added != nullptr &&
           gains != nullptr;
  }
  void release() {
    RXN_FREE(centre);
    RXN_FREE(visited);
    RXN_FREE(walk1);
    RXN_FREE(walk2);
    RXN_FREE(added);
    RXN_FREE(gains);
  }
  // rxnClassTable: the centre classes of CT c and cleared visited bytes.
  void load(int c) {
    // Starts a reactant afresh. centre is a snapshot: later changes to a record's class do not
    // show in it until the next load, unless a step also writes centre itself. An atom without an
    // unmatched record stays 0, which the walks take as outside the centre.
    loadedCt = c;
    ct = reactants[c];
    memset(centre, 0, largest * sizeof(int));
    memset(visited, 0, largest);
    for (int i = 0; i < unmatched->recordCount; ++i) {
      const RxnUtlAtomSig *r = unmatched->sorted[i];
      if (r->ctIndex == c) centre[r->index] = r->atomClass;
    }
  }
  int excessOrZero(int atom) {
    int excess = 0;
    // A failed lookup is treated like an atom without excess bond order.
    return rxnExcessBondOrder(ct, atom, &excess) ? excess : 0;
  }
  // rxnUnsaturation.
  int unsaturation(CtTable *in, int atom) {
    // Ranks atoms for step 2. A heteroatom scores 1. A carbon with excess 1 scores 2 and so beats
    // it; a carbon without excess takes the excess of its first unsaturated heavy neighbour, or 0.
    const CtAtom &a = in->atoms[atom];
    int z = elementOf(&a);
    if (z != 6 && z != 1) return 1;
    int excess = 0;
    if (rxnExcessBondOrder(in, atom, &excess) && excess != 0) return excess + 1;
    for (int n = 0; n < a.neighbourCount; ++n) {
      int y = a.neighbours[n].neighbour;
      if (!rxnIsHeavyElement(&in->atoms[y])) continue;
      int other = 0;
      if (rxnExcessBondOrder(in, y, &other) && other != 0) return other;
    }
    return 0;
  }
  bool pushWalk(int *list, int *count, int atom) {
    // Refuses the entry when the list is full, so nothing is written past its end.
    if (*count >= walkCapacity) return false;
    list[(*count)++] = atom;
    return true;
  }
  bool pushAdded(RxnUtlAtomSig *record) {
    if (addedCount >= addedCapacity) return false;
    added[addedCount++] = record;
    return true;
  }
  // Steps 3 and 4 start a walk only from a group that has terminal carbons, a single external bond
  // and a carbon attachment atom without excess bond order.
  bool qualifies(const RxnUtlCentreGroup *g, int excess) const {
    const CtAtom *attach = g->attachRecord;
    return g->terminalCarbons > 0 && g->externalBonds == 1 && elementOf(attach) == 6 && excess == 0;
  }
  static RxnUtlAtomSig *firstAttachMember(const RxnUtlCentreGroup *g) {
    // Null when no member is an attachment point; such a group is not elected master.
    for (int m = 0; m < g->memberCount; ++m)
      if (g->members[m]->atomClass == AttachPoint) return g->members[m];
    return nullptr;
  }
  void electMaster(RxnUtlCentreGroup *g) {
    // The first group elected stays master; later ones are only logged.
    if (master == nullptr) master = g;
    else rxnLog(RxnUtlLogLevel1, "multiple master rxnCenters encountered\n");
  }
  // record joins the master group; false when the members cannot grow.
  bool joinMaster(RxnUtlAtomSig *record) {
    // The record goes into the group and into the added list. The second is needed so that
    // appendAdded can later put it on the unmatched list.
    record->atomClass = Mapped;
    record->group = (short)master->groupNumber;
    return rxnAddMember(master, record) && pushAdded(record);
  }
  bool appendAdded(int from) {
    // Having nothing to append counts as success. Only the entries from this position on are
    // handed over.
    return from >= addedCount || rxnAppendUnmatched(unmatched, addedCount - from, added + from);
  }
  // The result is passed through: 0 stands for an error, 2 for a formula that does not balance.
  int fail(const char *text, int result) {
    *errorText = text;
    return result;
  }

  // rxnWalkToUnsaturation: depth-first to the first atom with excess bond
  // order, recording every atom reached.
  int walkToUnsaturation(int atom, int depth) {
    if (depth > depthLimit) return WalkNothing;
    const CtAtom &a = ct->atoms[atom];
    for (int n = 0; n < a.neighbourCount; ++n) {
      int x = a.neighbours[n].neighbour;
      if (!rxnIsHeavyElement(&ct->atoms[x]) || visited[x]) continue;
      // Marked before the descent, so that a ring can't lead the walk back to the same atom.
      visited[x] = 1;
      // Atoms on branches that end without success stay in the list too, so walk1 holds more than
      // the direct path.
      pushWalk(walk1, &walk1Count, x);
      if (excessOrZero(x) != 0) {
        found = x;
        return WalkFound;
      }
      if (walkToUnsaturation(x, depth + 1) == WalkFound) return WalkFound;
    }
    return WalkNothing;
  }

  // rxnWalkToCentre: 2 when the walk passed another group's attachment
  // point and came out into atoms outside the unmatched list, else the state
  // it reached short of that (0 or 1).
  int walkToCentre(int atom, int state, int depth) {
    // A walk already past the attachment point starts from 1, so that a dead end there is not
    // mistaken for WalkFound, which is also 2.
    int last = state == 2 ? 1 : state;
    if (depth > depthLimit) return last;
    const CtAtom &a = ct->atoms[atom];
    for (int n = 0; n < a.neighbourCount; ++n) {
      int x = a.neighbours[n].neighbour;
      if (!rxnIsHeavyElement(&ct->atoms[x]) || visited[x]) continue;
      visited[x] = 1;
      int cc = centre[x];
      // State 0 is still among atoms outside the unmatched list, state 1 is inside the centre,
      // state 2 is past an attachment point. For y (class 0), P (AttachPoint), q (class 0, not
      // terminal), the walk from y notes P in found, goes on in state 2 and returns WalkFound at
      // q.
      if (state == 0) {
        if (cc == AttachPoint) {
          found = x;
          last = walkToCentre(x, 2, depth + 1);
        } else if (cc == 0) {
          pushWalk(walk1, &walk1Count, x);
          last = walkToCentre(x, 0, depth + 1);
        } else {
          last = walkToCentre(x, 1, depth + 1);
        }
      } else if (state == 1) {
        if (cc == AttachPoint) found = x;
        last = walkToCentre(x, cc == AttachPoint ? 2 : 1, depth + 1);
      } else {
        // A terminal atom next to the centre leads nowhere, so it does not count as having come
        // out on the other side.
        if (rxnIsTerminalAtom(ct, x)) continue;
        if (cc == 0) return WalkFound;
        // walk2 gathers the centre atoms on the far side, which masterThroughCentre pairs with
        // those in walk1.
        pushWalk(walk2, &walk2Count, x);
        last = walkToCentre(x, 2, depth + 1);
      }
      if (last == WalkFound) return WalkFound;
    }
    return last;
  }

  // rxnGLG: grows a leaving group from atom through atoms outside the
  // unmatched list, taking only elements still missing while the total is
  // not balanced. 0 with a text when a record is missing.
  int growLeavingGroup(int atom, int c) {
    const CtAtom &a = ct->atoms[atom];
    for (int n = 0; n < a.neighbourCount && !grown; ++n) {
      int x = a.neighbours[n].neighbour;
      if (!rxnIsHeavyElement(&ct->atoms[x]) || centre[x] != 0) continue;
      int z = elementOf(&ct->atoms[x]);
      // While atoms are missing, only elements with a negative balance are taken. At total 0 the
      // element no longer matters.
      if (total != 0 && balance[z] >= 0) continue;
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, c, x);
      if (record == nullptr) return fail("rxnGLG: Could not find signature for growing LG", 0);
      if (!pushAdded(record)) return fail(kMemory, 0);
      // The atom reached once the total is 0 is recorded but not counted; it becomes the new
      // attachment point in balanceGroups. grown then stops all open levels of the recursion.
      if (total == 0) {
        grown = true;
        return 1;
      }
      ++balance[z];
      ++total;
      // Noted so that balanceGroups can undo the raised balances if the growth does not end at
      // total 0.
      gains[gainCount++] = z;
      // Any nonzero class keeps the recursion from taking the atom a second time.
      centre[x] = 1;
      if (!growLeavingGroup(x, c)) return 0;
    }
    return 1;
  }

  // Step 1: leaving atoms, the balance and its total.
  void markLeavingAtoms() {
    for (int i = 0; i < unmatched->recordCount; ++i) {
      RxnUtlAtomSig *r = unmatched->sorted[i];
      int z = elementOf(r->atom);
      // An unmapped atom leaves only if the formulas show its element being lost; otherwise it
      // keeps its class and is logged.
      if (r->atomClass == UnMapped) {
        if (difference->entries[z] < 0) r->atomClass = LeavingAtom;
        else rxnLogf(RxnUtlLogLevel1, "rxnCB: Unclassified reactive atom ct %d atom %d\n", r->ctIndex, r->index);
      }
      if (r->atomClass == LeavingAtom || r->atomClass == Mapped) ++leaving[z];
    }
    total = 0;
    for (int z = 1; z <= RxnUtlMaxCountedElement; ++z) {
      // A difference of -2 for oxygen with one counted oxygen gives -1, so one more has to be
      // found.
      balance[z] = leaving[z] + difference->entries[z];
      // Hydrogen is left out of the total. A total of 0 does not prove a balance, because +1
      // nitrogen and -1 oxygen cancel out; checkBalance therefore looks at each element.
      if (z >= 2) total += balance[z];
    }
  }

  // Step 2: re-chooses the attachment atom of spread leaving groups by
  // unsaturation; true when some group qualified.
  bool chooseByUnsaturation(const RxnUtlCtRole *roles) {
    bool any = false;
    for (int g = 0; g < groupCount; ++g) {
      RxnUtlCentreGroup *group = groups[g];
      // Only leaving groups with several external bonds, an attachment atom outside rings and no
      // terminal carbons are looked at again.
      if (roles[group->ctIndex].type != LeavingGroup || group->externalBonds <= 1 ||
          (group->attachRecord->presenceMask & CtAtomInRing) != 0 || group->terminalCarbons != 0)
        continue;
      // Set even if the attachment atom stays the same, because the result also selects step 4
      // over step 3.
      any = true;
      CtTable *in = reactants[group->ctIndex];
      int best = 0, bestScore = unsaturation(in, group->members[0]->index);
      for (int m = 1; m < group->memberCount; ++m) {
        int score = unsaturation(in, group->members[m]->index);
        // Only a strictly higher score wins, so the earliest member is kept on a tie.
        if (score > bestScore) {
          best = m;
          bestScore = score;
        }
      }
      if (best == 0) continue;
      // Member 0 is taken to be the present attachment point. Both classes and both attachment
      // fields of the group must change together, since later steps read either.
      group->members[0]->atomClass = Mapped;
      group->members[best]->atomClass = AttachPoint;
      group->attachAtom = group->members[best]->index;
      group->attachRecord = group->members[best]->atom;
    }
    return any;
  }

  // Step 3: the master of a single group, found by walking to the first
  // unsaturated atom; the atoms on the way join for missing elements.
  int masterByUnsaturation() {
    RxnUtlAtomSig *remembered = nullptr;
    bool lastSucceeded = false;
    for (int g = 0; g < groupCount; ++g) {
      RxnUtlCentreGroup *group = groups[g];
      int excess = 0;
      if (!rxnExcessBondOrder(reactants[group->ctIndex], group->attachAtom, &excess)) return fail(kNoValence, 0);
      if (!qualifies(group, excess)) continue;
      RxnUtlAtomSig *first3 = firstAttachMember(group);
      remembered = first3;
      // Groups of the same reactant share one load, so atoms visited for an earlier group are not
      // walked again.
      if (group->ctIndex != loadedCt) load(group->ctIndex);
      visited[group->attachAtom] = 1;
      bool succeeded = false;
      const CtAtom &attach = ct->atoms[group->attachAtom];
      for (int n = 0; n < attach.neighbourCount && !succeeded; ++n) {
        int y = attach.neighbours[n].neighbour;
        // The walk starts only at heavy neighbours outside the unmatched list, leading away from
        // the known centre.
        if (!rxnIsHeavyElement(&ct->atoms[y]) || centre[y] != 0) continue;
        pushWalk(walk1, &walk1Count, y);
        if (excessOrZero(y) != 0) {
          found = y;
          succeeded = true;
        } else {
          visited[y] = 1;
          succeeded = walkToUnsaturation(y, 1) == WalkFound;
        }
      }
      // Holds the outcome of the last group that qualified, not whether any of them succeeded.
      lastSucceeded = succeeded;
      if (succeeded && first3 != nullptr) {
        first3->atomClass = Mapped;
        electMaster(group);
      }
    }
    // Finding no master is no error; the group balance still runs.
    if (!lastSucceeded || walk1Count == 0 || master == nullptr) return 1;
    if (master->ctIndex != loadedCt) load(master->ctIndex);
    bool joined = false;
    for (int i = 0; i < walk1Count; ++i) {
      int w = walk1[i];
      bool seen = false;
      // A start atom is listed without a look at visited, so an atom can be in walk1 twice; only
      // its first entry is used.
      for (int j = 0; j < i && !seen; ++j) seen = walk1[j] == w;
      if (seen) continue;
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, master->ctIndex, w);
      if (record == nullptr) return fail(kNoReplacement, 0);
      int z = elementOf(record->atom);
      // Atoms whose element is not missing stay out of the group.
      if (balance[z] >= 0) continue;
      if (!joinMaster(record)) return fail(kMemory, 0);
      // The table is not reloaded here, so the new class is written by hand for the steps that
      // follow.
      centre[w] = Mapped;
      ++balance[z];
      ++total;
      joined = true;
    }
    // Comes after the joining loop, which may have given this very atom the class Mapped.
    if (found >= 0) {
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, master->ctIndex, found);
      if (record == nullptr) return fail(kNoReplacement, 0);
      record->atomClass = AttachPoint;
    }
    if (!joined) {
      // No atom was taken in, so the attachment member demoted above gets its class back.
      if (remembered != nullptr) remembered->atomClass = AttachPoint;
    } else if (!appendAdded(0)) {
      return fail(kMemory, 0);
    }
    return 1;
  }

  // Step 4: the master among several groups, found by walking through
  // another group's attachment point; equivalent atoms on both sides of it
  // are paired off.
  int masterThroughCentre() {
    int lastResult = WalkNothing;
    for (int g = 0; g < groupCount; ++g) {
      RxnUtlCentreGroup *group = groups[g];
      int excess = 0;
      // Unlike in step 3, a missing valence does not end the work but counts as no excess.
      if (!rxnExcessBondOrder(reactants[group->ctIndex], group->attachAtom, &excess)) excess = 0;
      if (!qualifies(group, excess)) continue;
      RxnUtlAtomSig *first3 = firstAttachMember(group);
      // Loads every time, even for the same reactant, so each group's walk starts with cleared
      // visited bytes.
      load(group->ctIndex);
      visited[group->attachAtom] = 1;
      int state = 0, result = WalkNothing;
      const CtAtom &attach = ct->atoms[group->attachAtom];
      for (int n = 0; n < attach.neighbourCount; ++n) {
        int y = attach.neighbours[n].neighbour;
        if (!rxnIsHeavyElement(&ct->atoms[y]) || centre[y] != 0) continue;
        pushWalk(walk1, &walk1Count, y);
        visited[y] = 1;
        result = walkToCentre(y, state, 1);
        // The state reached through one neighbour is carried over to the next.
        state = result;
        if (result == WalkFound) break;
      }
      lastResult = result;
      if (result == WalkFound && first3 != nullptr) {
        first3->atomClass = Mapped;
        electMaster(group);
      }
    }
    if (walk1Count == 0 || lastResult != WalkFound || master == nullptr) return 1;
    int c = master->ctIndex;
    // One byte more than needed, because walk2 may be empty.
    unsigned char *paired = (unsigned char *)RXN_CALLOC(walk2Count + 1, 1);
    int *unpaired = (int *)RXN_CALLOC(walk1Count, sizeof(int));
    int unpairedCount = 0, result = 1;
    if (paired == nullptr || unpaired == nullptr) result = fail(kMemory, 0);
    for (int i = 0; result == 1 && i < walk1Count; ++i) {
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, c, walk1[i]);
      if (record == nullptr) {
        result = fail(kNoReplacement, 0);
        break;
      }
      RxnUtlAtomSig *twin = nullptr;
      for (int j = 0; j < walk2Count && twin == nullptr; ++j) {
        if (paired[j]) continue;
        RxnUtlAtomSig *other = rxnFindCtSig(sigs, c, walk2[j]);
        // Equal signatures mark equivalent atoms. The far one is given up as FalseHit and the near
        // one joins the master in its place, a swap of like for like that leaves the balance
        // alone. paired makes sure each far atom is used once.
        if (other != nullptr && other->signature == record->signature) {
          paired[j] = 1;
          twin = other;
        }
      }
      if (twin == nullptr) {
        unpaired[unpairedCount++] = walk1[i];
        continue;
      }
      twin->atomClass = FalseHit;
      if (!joinMaster(record)) result = fail(kMemory, 0);
    }
    if (result == 1 && found >= 0) {
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, c, found);
      if (record != nullptr) {
        // Groups that shared the number of the attachment atom's group are merged into the master.
        // Their number no longer equals their index, so balanceGroups passes over them.
        for (int g = 0; g < groupCount; ++g)
          if (groups[g] != master && groups[g]->groupNumber == record->group)
            groups[g]->groupNumber = master->groupNumber;
        record->group = (short)master->groupNumber;
        master->attachAtom = found;
        master->attachRecord = record->atom;
      }
    }
    for (int i = 0; result == 1 && i < unpairedCount; ++i) {
      RxnUtlAtomSig *record = rxnFindCtSig(sigs, c, unpaired[i]);
      if (record == nullptr) {
        result = fail(kNoReplacement, 0);
        break;
      }
      int z = elementOf(record->atom);
      // An atom without a twin may join only to fill a missing element; otherwise the formula
      // can't be explained and the result is 2.
      if (balance[z] >= 0) {
        result = fail("rxnCGB: Unable to account for imbalanced formula.", 2);
        break;
      }
      ++balance[z];
      ++total;
      if (!joinMaster(record)) result = fail(kMemory, 0);
    }
    RXN_FREE(paired);
    RXN_FREE(unpaired);
    // Returns only after both work tables have been freed, which is why the loops above set result
    // instead of returning.
    if (result != 1) return result;
    if (!appendAdded(0)) return fail(kMemory, 0);
    if (addedCount == 0) return 1;
    for (int g = 0; g < groupCount; ++g) {
      RxnUtlCentreGroup *group = groups[g];
      // After atoms have moved to the master, groups that still stand alone, have no terminal
      // carbons and have several external bonds are dissolved. The number -1 keeps them out of
      // balanceGroups.
      if (group->groupNumber != g || group->terminalCarbons != 0 || group->externalBonds <= 1) continue;
      for (int m = 0; m < group->memberCount; ++m) {
        group->members[m]->atomClass = FalseHit;
        group->members[m]->group = -1;
      }
      group->groupNumber = -1;
    }
    return 1;
  }

  bool aromaticContact(const RxnUtlCentreGroup *group) const {
    // Reads ct and centre, so the group's reactant must be loaded first.
    const CtAtom &attach = ct->atoms[group->attachAtom];
    for (int n = 0; n < attach.neighbourCount; ++n)
      if (attach.neighbours[n].bond->simpleType == CtBondMaskAromatic && centre[attach.neighbours[n].neighbour] != 0)
        return true;
    return false;
  }

  // Step 5: the balance group by group.
  int balanceGroups(int ringVerdict) {
    for (int g = 0; g < groupCount; ++g) {
      RxnUtlCentreGroup *group = groups[g];
      // Only groups whose number still equals their index are balanced; merged and dissolved ones
      // are skipped.
      if (group->groupNumber != g) continue;
      if (group->ctIndex != loadedCt) load(group->ctIndex);
      int c = group->ctIndex;
      int za = elementOf(&ct->atoms[group->attachAtom]);
      RxnUtlAtomSig *first = group->members[0];
      if (group->externalBonds > 1) {
        for (int m = 0; m < group->memberCount; ++m) {
          RxnUtlAtomSig *member = group->members[m];
          int z = elementOf(member->atom);
          if (member->atomClass != Mapped || balance[z] <= 0) continue;
          bool nextToHetero = false;
          for (int n = 0; n < member->atom->neighbourCount && !nextToHetero; ++n) {
            int y = member->atom->neighbours[n].neighbour;
            int zy = elementOf(&ct->atoms[y]);
            // Looks for a heavy neighbour other than carbon that lies outside the centre and is
            // not terminal. A surplus member next to one is taken as reactive instead of leaving.
            nextToHetero = rxnIsHeavyElement(&ct->atoms[y]) && zy != 6 && centre[y] == 0 && !rxnIsTerminalAtom(ct, y);
          }
          if (!nextToHetero) continue;
          member->atomClass = ReactiveAtom;
          if (--balance[z] == 0) break;
        }
      }
      if (balance[za] < 0 && aromaticContact(group)) {
        // Total and list length are kept so that a failed growth can be taken back.
        int savedTotal = total, from = addedCount;
        ++total;
        gainCount = 0;
        grown = false;
        if (!growLeavingGroup(first->index, c)) return 0;
        // Growth counts only if the total came out at exactly 0 and a record was added. The last
        // record is the atom that ended it, and it takes over as attachment point from the first
        // member.
        if (total == 0 && addedCount > from) {
          if (!appendAdded(from)) return fail(kMemory, 0);
          RxnUtlAtomSig *last = added[addedCount - 1];
          last->atomClass = AttachPoint;
          group->attachAtom = last->index;
          group->attachRecord = last->atom;
          first->atomClass = Mapped;
        } else {
          // Each noted gain is taken back once, then the total and the list length return to their
          // saved values.
          for (int i = 0; i < gainCount; ++i) --balance[gains[i]];
          total = savedTotal;
          addedCount = from;
        }
      }
      if (balance[za] > 0 && first->atomClass == AttachPoint && first->userState != 3 && total != 0) {
        for (int n = 0; n < first->atom->neighbourCount; ++n) {
          RxnUtlAtomSig *record = rxnFindUnmatched(unmatched, c, first->atom->neighbours[n].neighbour);
          if (record == nullptr || record->atomClass != Mapped) continue;
          int z = elementOf(record->atom);
          if (balance[z] <= 0) continue;
          // A saturated neighbour simply becomes reactive. An unsaturated one takes over as
          // attachment point, and the former one becomes reactive in its place.
          if (excessOrZero(record->index) == 0) {
            record->atomClass = ReactiveAtom;
          } else {
            record->atomClass = AttachPoint;
            first->atomClass = ReactiveAtom;
          }
          --balance[z];
          --total;
          // At most one neighbour per group is changed here.
          break;
        }
      }
      if (balance[8] > 0 && za == 6) {
        RxnUtlAtomSig *doubleOxygen = nullptr;
        bool singleOxygen = false;
        const CtAtom &attach = ct->atoms[group->attachAtom];
        for (int n = 0; n < attach.neighbourCount; ++n) {
          int y = attach.neighbours[n].neighbour;
          if (elementOf(&ct->atoms[y]) != 8) continue;
          RxnUtlAtomSig *record = rxnFindUnmatched(unmatched, c, y);
          if (record == nullptr) continue;
          unsigned int type = attach.neighbours[n].bond->simpleType;
          if (type == CtBondMaskDouble && record->atomClass == Mapped && doubleOxygen == nullptr) doubleOxygen = record;
          else if (type == CtBondMaskSingle) singleOxygen = true;
        }
        // Needs both oxygens on the attachment carbon: a double-bonded one marked Mapped and a
        // single-bonded one on the unmatched list.
        if (doubleOxygen != nullptr && singleOxygen) doubleOxygen->atomClass = ReactiveAtom;
      }
      if (total != 0) {
        for (int m = 0; m < group->memberCount; ++m) {
          RxnUtlAtomSig *member = group->members[m];
          int z = elementOf(member->atom);
          // leaving[z] == 1 limits this to elements with a single counted atom, so there is no
          // choice between several candidates.
          if (member->atomClass != Mapped || balance[z] <= 0 || leaving[z] != 1 || member->atom->neighbourCount == 0)
            continue;
          bool ringLost = ringVerdict == RxnRingLost && (member->atom->presenceMask & CtAtomInRing) != 0;
          // The member must be terminal, or be a ring atom when the verdict says a ring was lost.
          if (!rxnIsTerminalAtom(ct, member->index) && !ringLost) continue;
          member->atomClass = ReactiveAtom;
          for (int n = 0; n < member->atom->neighbourCount; ++n) {
            int y = member->atom->neighbours[n].neighbour;
            if (!rxnIsHeavyElement(&ct->atoms[y]) || centre[y] != 0) continue;
            --balance[z];
            --total;
          }
        }
      }
    }
    return 1;
  }

  // Step 6, rxnCGB.
  int checkBalance() {
    int tooFew = 0, tooMany = 0;
    // Starts at 2, so a hydrogen difference is never reported.
    for (int z = 2; z <= RxnUtlMaxCountedElement; ++z) {
      tooFew += balance[z] < 0;
      tooMany += balance[z] > 0;
    }
    if (tooFew == 0 && tooMany == 0) return 1;
    // Written to the static buffer, since errorText will point to it after the Balancer is gone.
    snprintf(balanceText, sizeof balanceText,
             "rxnCGB: Unable to balance formula, mapping may fail. %d to few; %d to many \n", tooFew, tooMany);
    rxnLog(RxnUtlLogLevel1, balanceText);
    return fail(balanceText, 2);
  }
};

}  // namespace

// Returns 1 when the formula balances, 2 when it does not and 0 on an error. errorText is set only
// in the last two cases. groups may be null; otherwise it must end with a null entry, which is how
// the groups are counted.
int rxnCB(CtTable **reactants, int reactantCount, RxnUtlCentreGroup **groups, const RxnUtlElementCount *difference,
          RxnUtlSigList *unmatched, RxnUtlSigList *sigs, const RxnUtlCtRole *roles, int ringVerdict,
          const char **errorText) {
  Balancer b = {};
  b.reactants = reactants;
  b.groups = groups;
  while (groups != nullptr && groups[b.groupCount] != nullptr) ++b.groupCount;
  b.difference = difference;
  b.unmatched = unmatched;
  b.sigs = sigs;
  b.errorText = errorText;
  b.loadedCt = -1;
  b.found = -1;
  b.depthLimit = unmatched->recordCount;
  if (!b.allocate(reactantCount)) {
    b.release();
    return b.fail(kMemory, 0);
  }
  b.markLeavingAtoms();
  // With fewer than two groups the attachment atoms are not chosen again, and step 3 looks for the
  // master.
  bool several = b.groupCount >= 2 && b.chooseByUnsaturation(roles);
  int result = several ? b.masterThroughCentre() : b.masterByUnsaturation();
  // Each later step runs only after a 1, so an earlier failure keeps its own text and code.
  if (result == 1) result = b.balanceGroups(ringVerdict);
  if (result == 1) result = b.checkBalance();
  b.release();
  return result;
}
