// Tautomer handles and tautomer CRCs. The handle keeps a canonical copy of
// the query, its hydrogen-free skeleton (hydrogens stripped in place order,
// so the skeleton-to-query map is ascending) and the tautomeric atoms: the
// ends and inner atoms of walks along alternating bonds that start at
// donor-capable heteroatoms. The walks use an explicit stack, so a long
// conjugated chain cannot exhaust the call stack. All memory handed out is
// on the tracked heap; failures free what was made under an error push/pop.
#include <new>
#include <vector>

#include "kpxchem/screens/ct_holo_crc.h"
#include "srch2_tautomer_internal.h"

namespace {

// Bond kinds of the walk, as DB_CT_GET_BONDP_TYPE codes; 0 for a bond that is
// never walked (any, not simple, or an unreadable type).
int walkKind(CtBond *bond) {
  int count = 0;
  unsigned int mask = 0;
  int kind = DB_CT_GET_BONDP_TYPE(bond, &count, &mask);
  // Clearing matters beyond this call: copyFixedAttributes later tests UTL_ERROR_IS_SET to tell a
  // real failure from a bond without stereo, and a leftover error would abort the handle there.
  if (kind < 0) UTL_ERROR_CLEAR();
  return kind >= CtBondSingle && kind <= CtBondAromatic ? kind : 0;
}

// Single must be followed by double or aromatic, double by single or aromatic, while aromatic
// accepts all three. A triple bond is refused as the next step, so a walk can neither enter nor
// continue from one.
bool alternates(int previous, int next) {
  if (next == CtBondTriple || next == 0) return false;
  if (previous == CtBondSingle) return next == CtBondDouble || next == CtBondAromatic;
  if (previous == CtBondDouble) return next == CtBondSingle || next == CtBondAromatic;
  return previous == CtBondAromatic;
}

// The marked atoms in order, with their flags kept in step.
struct Marks {
  // Kept in the order of marking, without duplicates because mark ignores an atom already flagged.
  // This order becomes the order of the handle's tautomeric atoms.
  std::vector<int> list;  // 0-based
  std::vector<char> flag;
  void mark(int a) {
    if (flag[(size_t)a]) return;
    flag[(size_t)a] = 1;
    list.push_back(a);
  }
  // The search runs from the back because the atom to drop was usually added recently. Erasing
  // keeps the order of the rest but shifts later positions, so a saved length stays valid only if
  // nothing before it is unmarked.
  void unmark(int a) {
    if (!flag[(size_t)a]) return;
    flag[(size_t)a] = 0;
    for (size_t i = list.size(); i-- > 0;)
      if (list[i] == a) {
        list.erase(list.begin() + (long)i);
        break;
      }
  }
  // Rolls back to a length saved earlier. This works because followPath unmarks only atoms that
  // were unmarked when it reached them, which therefore lie behind the saved length.
  void truncate(size_t length) {
    while (list.size() > length) {
      flag[(size_t)list.back()] = 0;
      list.pop_back();
    }
  }
};

// The end test: a hydrogen-bearing start needs a multiple bond into w, one
// without hydrogens needs a hydrogen on w.
bool endsWalk(CtTable *ct, const CtAtom *w, int kind, bool startHasNoHydrogen) {
  if (!dbSrch2TautIsEndElement(w->classValue.number)) return false;
  // Two cases: from N-H in H-N-C=O the oxygen qualifies through its double bond. From the oxygen,
  // which has no hydrogen, the nitrogen qualifies through its hydrogen although the bond is
  // single.
  return startHasNoHydrogen ? dbSrch2TautHydrogenCount(ct, w) > 0 : kind != CtBondSingle;
}

// One frame stands for one level of a recursive walk. The child fields keep what the parent needs
// once the child's frame has been popped and its result is in finished.
struct WalkFrame {
  int atom;
  int kind;  // of the bond that reached the atom
  int next;  // neighbour index to try next
  int sum;
  int child;  // the path-element neighbour being walked, -1 none
  // Read before the child is marked for its own walk; afterwards the flag could no longer tell an
  // older mark from this one.
  bool childWasMarked;
  int childKind;
};

// The alternating walk from y (reached from the start by a bond of kind
// kind0): the sum of the contributions plus 1, or 0 when nothing is reached.
int followPath(CtTable *ct, int y, int kind0, bool startHasNoHydrogen, std::vector<char> &visited, Marks &marks) {
  std::vector<WalkFrame> stack;
  // y is marked before it is known whether the walk succeeds; on failure the caller removes the
  // mark with truncate.
  marks.mark(y);
  stack.push_back({y, kind0, 0, 0, -1, false, 0});
  int finished = -1;  // result of the frame just popped
  while (!stack.empty()) {
    // This reference points into the vector and push_back may move the storage. Hence all writes
    // to the parent frame come before the push, and the loop continues right after it.
    WalkFrame &frame = stack.back();
    const CtAtom *atom = &ct->atoms[frame.atom];
    // Back in the parent after a child was popped: its result is settled first, before the next
    // neighbour is tried.
    if (frame.child >= 0) {
      int w = frame.child;
      frame.child = -1;
      // A child marked before this visit already belongs to a tautomeric path, so reaching it
      // counts as one success whatever its own walk returned.
      if (frame.childWasMarked) {
        frame.sum += 1;
      } else if (finished > 0) {
        frame.sum += finished;
      } else {
        // The child led nowhere, but it may still be an end itself, as carbon, nitrogen and sulfur
        // are in both element sets. If it passes, marking it again puts it at the tail of the
        // list.
        marks.unmark(w);
        if (endsWalk(ct, &ct->atoms[w], frame.childKind, startHasNoHydrogen)) {
          marks.mark(w);
          frame.sum += 1;
        }
      }
    }
    if (frame.next >= atom->neighbourCount) {
      // For H-N-C1=C2-C3=O started at N, the oxygen gives C3 a sum of 1 and a result of 2, C2 then
      // returns 3 and C1 returns 4. A success is therefore at least 2, which is what the caller
      // tests.
      finished = frame.sum != 0 ? frame.sum + 1 : 0;
      stack.pop_back();
      continue;
    }
    const CtNeighbour &nb = atom->neighbours[frame.next++];
    int w = nb.neighbour;
    const CtAtom *wa = &ct->atoms[w];
    if (visited[(size_t)w] || wa->atomClass != CtAtomElement || wa->classValue.number == 1) continue;
    // Set before the bond checks, so an atom refused through one bond is not tried again through
    // another in the same walk. Flags are not undone when a frame is popped, which keeps each atom
    // to one visit and guarantees an end.
    visited[(size_t)w] = 1;
    int kind = walkKind(nb.bond);
    if (kind == 0) continue;
    // Skips a substituent that can neither continue the path nor give a hydrogen, such as a
    // chlorine bonded only to the chain.
    if (kind == CtBondSingle && dbSrch2TautHydrogenCount(ct, wa) == 0 && wa->neighbourCount == 1) continue;
    if (!alternates(frame.kind, kind)) continue;
    // This test precedes the end test, so an atom that could both continue and end a walk is
    // walked first and tested as an end only if that fails.
    if (dbSrch2TautIsPathElement(wa->classValue.number)) {
      frame.child = w;
      frame.childWasMarked = marks.flag[(size_t)w] != 0;
      frame.childKind = kind;
      marks.mark(w);
      finished = -1;
      stack.push_back({w, kind, 0, 0, -1, false, 0});
      continue;
    }
    if (endsWalk(ct, wa, kind, startHasNoHydrogen)) {
      marks.mark(w);
      frame.sum += 1;
    }
  }
  return finished;
}

}  // namespace

// Atomic numbers of atoms a walk may pass through. Oxygen, selenium and tellurium are absent and
// can only end a walk; the halogens listed here can be passed but cannot end one.
bool dbSrch2TautIsPathElement(int z) {
  return z == 6 || z == 7 || z == 15 || z == 16 || z == 17 || z == 33 || z == 35 || z == 51;
}

bool dbSrch2TautIsEndElement(int z) { return z == 6 || z == 7 || z == 8 || z == 16 || z == 34 || z == 52; }

static bool dbSrch2TautIsDonorElement(int z) { return z == 7 || z == 8 || z == 16 || z == 34 || z == 52; }

// Counts only hydrogens present as atoms of the table. On the stripped skeleton the count would be
// zero, so the walks have to run on the query copy.
int dbSrch2TautHydrogenCount(CtTable *ct, const CtAtom *atom) {
  int count = 0;
  for (int i = 0; i < atom->neighbourCount; ++i) {
    const CtAtom *n = &ct->atoms[atom->neighbours[i].neighbour];
    if (n->atomClass == CtAtomElement && n->classValue.number == 1) ++count;
  }
  return count;
}

bool dbSrch2TautIsTerminal(CtTable *ct, const CtAtom *atom) {
  // Satisfied by one neighbour, or by one neighbour besides the hydrogens: a hydroxyl oxygen has 2
  // neighbours and 1 hydrogen, so 1 == 2 - 1. A chain ether oxygen gives 0 against 1, and an
  // isolated atom 0 against -1, so both fail.
  return atom->neighbourCount == 1 || dbSrch2TautHydrogenCount(ct, atom) == atom->neighbourCount - 1;
}

bool dbSrch2TautIsDonorCapable(CtTable *ct, const CtAtom *atom) {
  if (atom->atomClass != CtAtomElement || !dbSrch2TautIsDonorElement(atom->classValue.number)) return false;
  // Nitrogen qualifies in any position; the others must be terminal or in a ring, so a chain ether
  // oxygen is refused and a ring oxygen accepted. The smallestRing test needs ring perception to
  // have run.
  return atom->classValue.number == 7 || dbSrch2TautIsTerminal(ct, atom) || atom->smallestRing != 0;
}

// Tautomeric atoms (1-based) of ct in the order found, and the donor count;
// 0 when ring perception fails (trace added).
static int dbSrch2TautCollectAtoms(CtTable *ct, std::vector<int> &atoms, int *donorCount) {
  *donorCount = 0;
  atoms.clear();
  // Rings are needed first because dbSrch2TautIsDonorCapable reads smallestRing, and they are
  // computed only if the table has none yet.
  if (ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) {
    UTL_ERROR_ADD_TRACE("dbSrch2TautCollectAtoms");
    return 0;
  }
  int n = ct->atomCount;
  Marks marks;
  marks.flag.assign((size_t)n, 0);
  std::vector<char> visited((size_t)n, 0);
  for (int x = 0; x < n; ++x) {
    const CtAtom *xa = &ct->atoms[x];
    if (!dbSrch2TautIsDonorCapable(ct, xa)) continue;
    int h = dbSrch2TautHydrogenCount(ct, xa);
    bool markedForThisStart = false;
    bool anySuccess = false;
    for (int i = 0; i < xa->neighbourCount; ++i) {
      int y = xa->neighbours[i].neighbour;
      const CtAtom *ya = &ct->atoms[y];
      if (ya->atomClass != CtAtomElement || ya->classValue.number == 1 ||
          !dbSrch2TautIsPathElement(ya->classValue.number))
        continue;
      int kind = walkKind(xa->neighbours[i].bond);
      // A single bond is refused when the start has no hydrogen and no other neighbour, as with a
      // singly bonded bare oxygen: it has neither a hydrogen nor a double bond to shift.
      bool accepted =
          kind == CtBondDouble || kind == CtBondAromatic || (kind == CtBondSingle && (h > 0 || xa->neighbourCount > 1));
      if (!accepted) continue;
      // The start is marked before the length is saved below, so a failed attempt does not remove
      // it and the other neighbours can still be tried.
      if (!marks.flag[(size_t)x]) {
        marks.mark(x);
        markedForThisStart = true;
      }
      size_t before = marks.list.size();
      bool yWasMarked = marks.flag[(size_t)y] != 0;
      // Flagging the start keeps the walk from returning through it. The flags are cleared after
      // each attempt, so every neighbour gets a fresh walk.
      visited[(size_t)x] = visited[(size_t)y] = 1;
      int result = followPath(ct, y, kind, h == 0, visited, marks);
      std::fill(visited.begin(), visited.end(), 0);
      if (result >= 2) {
        anySuccess = true;
      } else {
        // Only this attempt's marks go: earlier successes of X stay.
        marks.truncate(before);
        // Reaching an atom that an earlier walk had marked joins the start to that tautomeric
        // system, even if this walk found nothing new.
        if (yWasMarked) anySuccess = true;
      }
    }
    // Removes the start only if this iteration marked it; a mark from an earlier start's walk
    // stays.
    if (!anySuccess && markedForThisStart) marks.unmark(x);
  }
  for (int a : marks.list) {
    atoms.push_back(a + 1);
    // Counts donors among all marked atoms, not only starts: for H-N-C=O the nitrogen, carbon and
    // oxygen are marked and the count is 2.
    if (dbSrch2TautIsDonorCapable(ct, &ct->atoms[a])) ++*donorCount;
  }
  return 1;
}

namespace {

// Handles may arrive partly filled, with the members not yet reached still zero from SRCH2_CALLOC.
// Patterns are closed before the tables they were opened on are deleted.
void freeHandle(DbSrch2TautHandle *handle) {
  if (handle == nullptr) return;
  DB_SRCH2_CLOSE_PATTERN(handle->skeletonPattern);
  DB_SRCH2_CLOSE_PATTERN(handle->queryPattern);
  DB_CT_DELETE_CT(handle->skeleton);
  DB_CT_DELETE_CT(handle->query);
  SRCH2_FREE(handle->skeletonToQuery);
  SRCH2_FREE(handle->skeletonToQuery1);
  SRCH2_FREE(handle->tautAtoms);
  SRCH2_FREE(handle->tautSkeletonAtoms);
  SRCH2_FREE(handle);
}

void tautomerError(const char *code, const char *function) {
  UTL_ERROR_SET("DB_SRCH2", "TAUTOMER", "FATAL", code, function);
}

void fillControl(DbSrch2TautHandle *handle, const DbSrch2SrchCtrl *given) {
  DbSrch2SrchCtrl &ctrl = handle->ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = 1;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 3;
  ctrl.maxHits = 8;
  ctrl.markushExpansion = 2;
  ctrl.compareChirality = 2;
  ctrl.compareBondStereo = 1;
  // Only these five settings follow the caller. The hit mode, hit limit and Markush expansion keep
  // the values above even when a control is given.
  if (given != nullptr) {
    ctrl.compareCharges = given->compareCharges;
    ctrl.compareIsotopes = given->compareIsotopes;
    ctrl.stereoMode = given->stereoMode;
    ctrl.compareChirality = given->compareChirality;
    ctrl.compareBondStereo = given->compareBondStereo;
  }
}

// Takes 0-based atoms in either order and returns the 1-based bond number the attribute copy
// expects, leaving 0 to mean no such bond.
int firstBondJoining(CtTable *ct, int a, int b) {
  for (int i = 0; i < ct->bondCount; ++i) {
    const CtBond &bond = ct->bonds[i];
    if ((bond.atom1 == a && bond.atom2 == b) || (bond.atom1 == b && bond.atom2 == a)) return i + 1;
  }
  return 0;
}

// Attributes of the non-tautomeric atoms and stereo bonds go back onto the
// skeleton, so the skeleton search asks for them; double-bond stereo is
// re-inverted where stripping changed the reference atoms' order.
bool copyFixedAttributes(DbSrch2TautHandle *handle, const std::vector<char> &tautomeric,
                         const std::vector<int> &skeletonOf) {
  CtTable *query = handle->query;
  CtTable *skeleton = handle->skeleton;
  for (int s = 0; s < skeleton->atomCount; ++s) {
    int q = handle->skeletonToQuery[s];
    const CtAtom *qa = &query->atoms[q];
    // Attributes on tautomeric atoms are left out on purpose of the rule: the skeleton pattern
    // must not demand them where the tautomeric form may differ.
    if (qa->attrCount == 0 || qa->classValue.number == 1 || tautomeric[(size_t)q]) continue;
    if (!DB_CT_UTL_COPY_ATOM_ATTRS(query, q + 1, skeleton, s + 1)) return false;
  }
  for (int b = 0; b < query->bondCount; ++b) {
    const CtBond *qb = &query->bonds[b];
    if (qb->attrCount < 2 || tautomeric[(size_t)qb->atom1] || tautomeric[(size_t)qb->atom2]) continue;
    int s1 = skeletonOf[(size_t)qb->atom1];
    int s2 = skeletonOf[(size_t)qb->atom2];
    if (s1 < 0 || s2 < 0) continue;
    int sb = firstBondJoining(skeleton, s1, s2);
    if (sb == 0) continue;
    int qA[2], qB[2], sA[2], sB[2];
    if (!DB_CT_UTL_GET_STEREO_ATOMS(query, qb->atom1, qb->atom2, qA, qB)) {
      // A failure without an error means the bond has no stereo atoms to compare and is skipped;
      // only a set error stops the copying.
      if (UTL_ERROR_IS_SET()) return false;
      continue;
    }
    int queryInverted = DB_CT_UTL_IS_STEREO_INVERTED(qA, qB);
    // Here a failure always ends the copy, because the query bond did yield stereo atoms and its
    // skeleton counterpart is expected to as well.
    if (!DB_CT_UTL_GET_STEREO_ATOMS(skeleton, s1, s2, sA, sB)) {
      if (!UTL_ERROR_IS_SET()) tautomerError("Expected Stereo quality in taut pattern", "DB_SRCH2_TAUT_GET_HANDLE");
      return false;
    }
    int skeletonInverted = DB_CT_UTL_IS_STEREO_INVERTED(sA, sB);
    if (!DB_CT_UTL_COPY_BOND_ATTRS(query, b + 1, skeleton, sb)) {
      tautomerError("Error copying bond Attr QueryCt to tCt", "DB_SRCH2_TAUT_GET_HANDLE");
      return false;
    }
    CtBond *out = &skeleton->bonds[sb - 1];
    const CtBondAttr *stereo = nullptr;
    for (int i = 0; i < qb->attrCount; ++i)
      if (qb->attrs[i].code == CtBondStereo) stereo = &qb->attrs[i];
    // The stereo value is relative to the reference atoms. If exactly one of the two tables reads
    // as inverted, the same geometry needs the opposite value, so CtBondStereoN becomes
    // CtBondStereoI.
    if (queryInverted != skeletonInverted && out->attrCount > 0 && out->attrs[0].code == CtBondStereo &&
        stereo != nullptr)
      out->attrs[0].value.i = stereo->value.i == CtBondStereoN ? CtBondStereoI : CtBondStereoN;
  }
  return true;
}

// Fills a zeroed handle; on false the caller frees what was made.
bool makeHandle(DbSrch2TautHandle *handle, CtTable *query, DbSrch2SrchCtrl *given) {
  // Works on a copy because DB_CT_UNIQ renumbers the table. All atom numbers stored in the handle
  // therefore refer to this copy and not to the caller's query.
  handle->query = DB_CT_UTL_DUP_CT(query, 0);
  if (handle->query == nullptr || !DB_CT_UNIQ(handle->query)) return false;
  int *map = nullptr;
  handle->skeleton = DB_CT_UTL_GET_STRIPPED_HYDROGEN(handle->query, DB_CT_UTL_COPY_PLAIN, &map, 2);
  if (handle->skeleton == nullptr) return false;
  fillControl(handle, given);
  int queryAtoms = handle->query->atomCount;
  int skeletonAtoms = handle->skeleton->atomCount;
  // Inverse of the skeleton-to-query map; -1 stays for atoms that stripping removed.
  std::vector<int> skeletonOf((size_t)queryAtoms, -1);
  if (skeletonAtoms > 0) {
    handle->skeletonToQuery = (int *)SRCH2_CALLOC((size_t)skeletonAtoms, sizeof(int));
    // The 1-based twin of the map needs one more slot; entry 0 is unused and stays zero. A
    // skeleton atom 0 that came from query atom 4 gives map1[1] = 5.
    handle->skeletonToQuery1 = (int *)SRCH2_CALLOC((size_t)skeletonAtoms + 1, sizeof(int));
    if (handle->skeletonToQuery == nullptr || handle->skeletonToQuery1 == nullptr) return false;
    for (int s = 0; s < skeletonAtoms; ++s) {
      handle->skeletonToQuery[s] = map[s];
      handle->skeletonToQuery1[s + 1] = map[s] + 1;
      skeletonOf[(size_t)map[s]] = s;
    }
    // This pattern carries no copied attributes. It remains the final one when there are no
    // donors, and is replaced further down otherwise.
    if (DB_SRCH2_OPEN_PATTERN(handle->skeleton, &handle->ctrl, &handle->skeletonPattern) != 1) return false;
  }
  // Each atom is found at most once, so the extra slot leaves at least one zero after the last
  // entry.
  handle->tautAtoms = (int *)SRCH2_CALLOC((size_t)queryAtoms + 1, sizeof(int));
  if (handle->tautAtoms == nullptr) return false;
  std::vector<int> found;
  if (!dbSrch2TautCollectAtoms(handle->query, found, &handle->donorCount)) {
    UTL_ERROR_CLEAR();  // without rings the set stays empty
    found.clear();
    handle->donorCount = 0;
  }
  handle->tautAtomCount = (int)found.size();
  std::vector<char> tautomeric((size_t)queryAtoms, 0);
  for (size_t i = 0; i < found.size(); ++i) {
    handle->tautAtoms[i] = found[i];
    tautomeric[(size_t)found[i] - 1] = 1;
  }
  // Still a success: the handle then has a skeleton pattern if the skeleton has atoms, while
  // tautSkeletonAtoms and queryPattern stay null.
  if (handle->donorCount == 0) return true;
  handle->tautSkeletonAtoms = (int *)SRCH2_CALLOC((size_t)queryAtoms + 1, sizeof(int));
  if (handle->tautSkeletonAtoms == nullptr) return false;
  for (size_t i = 0; i < found.size(); ++i) {
    int s = skeletonOf[(size_t)found[i] - 1];
    if (s < 0) {
      tautomerError("taut Atom not mapped to tCt from QueryCt ", "DB_SRCH2_TAUT_GET_HANDLE");
      return false;
    }
    handle->tautSkeletonAtoms[i] = s + 1;
  }
  if (!copyFixedAttributes(handle, tautomeric, skeletonOf)) return false;
  // Runs after the attributes were copied and before the patterns are opened, so both patterns are
  // built from the tables in their final state.
  if (!DB_CT_UTL_CLASSIFY_SIMPLE(handle->query) || !DB_CT_UTL_CLASSIFY_SIMPLE(handle->skeleton)) return false;
  DB_SRCH2_CLOSE_PATTERN(handle->skeletonPattern);
  // Reset so that a failed reopening does not leave freeHandle with a pattern that was already
  // closed.
  handle->skeletonPattern = nullptr;
  if (DB_SRCH2_OPEN_PATTERN(handle->skeleton, &handle->ctrl, &handle->skeletonPattern) != 1 ||
      DB_SRCH2_OPEN_PATTERN(handle->query, &handle->ctrl, &handle->queryPattern) != 1)
    return false;
  return true;
}

// The CRC of the canonical attribute-free text of a hydrogen-free table; the
// table is renumbered. 0 without a text.
unsigned int crcOfText(CtTable *ct, bool polymer, char **textOut) {
  // Canonical numbering must come before the text, so that the same structure entered in a
  // different atom order gives the same CRC.
  if (!DB_CT_UNIQ(ct)) return 0;
  char *text = polymer ? DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(ct) : DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(ct);
  if (text == nullptr) return 0;
  unsigned int crc = DB_CT_HOLO_GEN_CRC(text);
  // With textOut the caller takes over the text and must free it; otherwise it is released here.
  if (textOut != nullptr) *textOut = text;
  else SRCH2_FREE(text);
  return crc;
}

// Returns a new table the caller must delete. For polymers an intermediate copy made with
// DB_CT_UTL_COPY_NO_MARKUSH is stripped and then dropped, so the caller's table is not the one
// renumbered later.
CtTable *withoutHydrogens(CtTable *ct, bool polymer) {
  if (!polymer) return DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, DB_CT_UTL_COPY_PLAIN, nullptr, 2);
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, DB_CT_UTL_COPY_NO_MARKUSH);
  if (copy == nullptr) return nullptr;
  CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(copy, DB_CT_UTL_COPY_PLAIN, nullptr, 2);
  DB_CT_DELETE_CT(copy);
  return stripped;
}

}  // namespace

extern "C" {

KPX_API DbSrch2TautHandle *DB_SRCH2_TAUT_GET_HANDLE(CtTable *query, DbSrch2SrchCtrl *ctrl) {
  if (query == nullptr) {
    tautomerError("INVALID_HANDLE", "DB_SRCH2_TAUT_GET_HANDLE");
    return nullptr;
  }
  DbSrch2TautHandle *handle = (DbSrch2TautHandle *)SRCH2_CALLOC(1, sizeof(DbSrch2TautHandle));
  bool made = false;
  if (handle != nullptr) {
    // The vectors used inside makeHandle can throw on allocation failure, and no exception may
    // leave this C interface; false sends such a case to the common cleanup below.
    made = utlGuardAlloc(
        "DB_SRCH2_TAUT_GET_HANDLE", false, [&] { return (bool)makeHandle(handle, query, ctrl); }, kSrch2Alloc);
  }
  if (made) return handle;
  UTL_ERROR_PUSH();
  freeHandle(handle);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_HANDLE");
  return nullptr;
}

KPX_API void DB_SRCH2_TAUT_HANDLE_FREE(DbSrch2TautHandle *handle) {
  UTL_ERROR_PUSH();
  freeHandle(handle);
  UTL_ERROR_POP();
}

KPX_API int DB_SRCH2_TAUT_ATOMS(DbSrch2TautHandle *handle, int *countOut, int **atomsOut) {
  if (handle == nullptr) {
    tautomerError("INVALID_HANDLE", "DB_SRCH2_TAUT_ATOMS");
    return -1;
  }
  // Returns 0 without writing the outputs, so a caller must check the result before reading them.
  if (handle->donorCount < 1 || handle->tautAtomCount == 0) return 0;
  if (countOut != nullptr) *countOut = handle->tautAtomCount;
  // Hands out the handle's own array of 1-based query-copy atoms. It is freed with the handle, so
  // the caller must neither free it nor use it afterwards.
  if (atomsOut != nullptr) *atomsOut = handle->tautAtoms;
  return handle->tautAtomCount;
}

KPX_API unsigned int DB_SRCH2_TAUT_GET_TCRC(CtTable *ct) {
  if (ct == nullptr) return 0;
  bool polymer = DB_CT_UTL_IS_POLYMER(ct) != 0;
  CtTable *stripped = withoutHydrogens(ct, polymer);
  if (stripped == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_TCRC");
    return 0;
  }
  unsigned int crc = crcOfText(stripped, polymer, nullptr);
  // A zero result gets a trace only if an error is set; otherwise it is returned without one.
  if (crc == 0 && UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("GetTautomerCRC");
    UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_TCRC");
  }
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(stripped);
  UTL_ERROR_POP();
  return crc;
}

KPX_API unsigned int DB_SRCH2_TAUT_GET_TCRC_FAST(CtTable *ct, unsigned int *perFragment) {
  if (ct == nullptr || perFragment == nullptr) return 0;
  bool polymer = DB_CT_UTL_IS_POLYMER(ct) != 0;
  CtTable *stripped = withoutHydrogens(ct, polymer);
  if (stripped == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_TCRC_FAST");
    return 0;
  }
  char *text = nullptr;
  unsigned int whole = crcOfText(stripped, polymer, &text);
  char *dot = text != nullptr ? strchr(text, '.') : nullptr;
  // A text without a dot is a single fragment: the function then returns 0 and leaves perFragment
  // untouched, so 0 does not by itself mean an error.
  if (whole == 0 || dot == nullptr) {
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_TCRC_FAST");
    SRCH2_FREE(text);
    DB_CT_DELETE_CT(stripped);
    return 0;
  }
  *dot = '\0';
  // Cutting at the first dot leaves the first fragment's text: for "A.B" only "A" is hashed. This
  // must follow the CRC of the whole text, which the cut destroys.
  unsigned int first = DB_CT_HOLO_GEN_CRC(text);
  SRCH2_FREE(text);
  int count = 0;
  CtTable **fragments = nullptr;
  // Splits the table that crcOfText has already renumbered; the fragments get their texts below
  // without another DB_CT_UNIQ.
  if (!DB_CT_UTL_SPLIT_CT(stripped, &count, &fragments, nullptr, nullptr)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_GET_TCRC_FAST");
    DB_CT_DELETE_CT(stripped);
    return 0;
  }
  // Entries go only up to the fragment count found here.
  perFragment[0] = first;
  // The array must have room for every fragment, since its size is not passed in. Entry 0 is
  // already filled, so the first pass only deletes its fragment.
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      char *own = polymer ? DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(fragments[i])
                          : DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(fragments[i]);
      // A fragment without a text gets 0 in its entry and its error is dropped, so the other
      // fragments and the whole CRC are still returned.
      if (own == nullptr) UTL_ERROR_CLEAR();
      perFragment[i] = own != nullptr ? DB_CT_HOLO_GEN_CRC(own) : 0;
      SRCH2_FREE(own);
    }
    DB_CT_DELETE_CT(fragments[i]);
  }
  SRCH2_FREE(fragments);
  DB_CT_DELETE_CT(stripped);
  return whole;
}

}  // extern "C"
