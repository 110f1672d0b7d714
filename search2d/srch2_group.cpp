// R, X and Rx group atoms of a pattern: the fragment a group atom absorbs,
// built as a free-standing atom with copies of its boundary bonds, the
// qualifiers of the group, and the tracking of what each Rx group absorbed.
//
#include "srch2_internal.h"

#include <algorithm>
#include <new>
#include <vector>

// Matching a group atom walks the structure from a candidate atom, gathers the unclaimed atoms it
// can reach, and copies the bonds where the walk stops onto a temporary group atom. The compare
// function checks those boundary bonds against the pattern and then runs the qualifier expression
// on the group. Both steps read the search state's mapping, so pattern neighbours of X and Rx
// atoms must be mapped first. The group atom and its atom list are freed after the compare, except
// for a matched Rx atom, whose track record in the state takes them over.
static const int *dbSrch2PatomMapsTo(int p, CtTable *patternCt, DbSrch2Mapping *mapping, int *count);
static DbSrch2RxTrack *dbSrch2FindRxTracking(DbSrch2SearchState *state, int p);
static int dbSrch2EvalGroupQualifiers(CtAtom *group, CtAtom *p, int count, int *atoms, DbSrch2SrchCtrl *ctrl,
                                      CtTable *structure, CtTable *patternCt);
static int dbSrch2IndexFreeRxTracking(DbSrch2RxTrack *track);

namespace {

// The bonds go first and the count is zeroed, so the atom is deleted without pointers to bonds
// that are already gone.
void freeGroupAtom(CtAtom *group) {
  if (group == nullptr) return;
  for (int k = 0; k < group->neighbourCount; ++k) DB_CT_DELETE_BONDS(1, group->neighbours[k].bond);
  group->neighbourCount = 0;
  DB_CT_DELETE_ATOMS(1, group);
}

// A boundary bond of the group: a free-standing copy of structure bond
// `entry` of atom a, leading to the outside atom.
int addBoundaryBond(CtAtom *group, const CtNeighbour &entry, int position) {
  if (group->neighbourCount == group->neighbourCapacity) {
    int capacity = group->neighbourCapacity == 0 ? 4 : group->neighbourCapacity * 2;
    // The capacity field is an unsigned short. Doubling from 4 reaches 32768, and the next step,
    // 65536, is refused rather than cut to 0.
    if (capacity > 0xFFFF) return 0;
    CtNeighbour *grown = (CtNeighbour *)SRCH2_REALLOC(group->neighbours, sizeof(CtNeighbour) * (size_t)capacity);
    if (grown == nullptr) return 0;
    group->neighbours = grown;
    group->neighbourCapacity = (unsigned short)capacity;
  }
  CtBond *bond = DB_CT_UTL_ALLOC_FLOATING_BOND();
  if (bond == nullptr) return 0;
  bond->atom1 = bond->atom2 = -1;
  bond->simpleType = entry.bond->simpleType;
  bond->presenceMask = entry.bond->presenceMask & CtBondInRing;
  if (entry.bond->attrCount > 0 && !DB_CT_UTL_COPY_BONDP_ATTRS(entry.bond, bond)) {
    // The copy is not yet in the neighbour list, so freeGroupAtom would not reach it.
    DB_CT_DELETE_BONDS(1, bond);
    return 0;
  }
  // The ring bit is set again in case the attribute copy changed the mask.
  bond->presenceMask |= entry.bond->presenceMask & CtBondInRing;
  CtNeighbour &n = group->neighbours[group->neighbourCount++];
  n.bond = bond;
  n.neighbour = entry.neighbour;
  n.order = position;
  return 1;
}

// Depth-first walk that adds reached atoms to list. On failure it returns 0 and leaves the partly
// built group for the caller to free.
int rxBondsAtom(int a, CtTable *structure, const DbSrch2SearchState *state, std::vector<char> &visited,
                std::vector<int> &list, CtAtom *group) {
  const CtAtom *atom = &structure->atoms[a];
  for (int k = atom->neighbourCount - 1; k >= 0; --k) {
    int b = atom->neighbours[k].neighbour;
    const CtAtom *nb = &structure->atoms[b];
    if (nb->atomClass == CtAtomLonePair) continue;
    // This test comes before the visited check, so an outside atom gives one boundary bond per
    // fragment atom bonded to it. If free atoms 1 and 3 are bonded to each other and both to
    // mapped atom 2, starting at 1 gives the list {1, 3} and two boundary bonds to 2.
    if (state->mapping.used[b] || nb->extendedConnectivity != 0) {
      if (!addBoundaryBond(group, atom->neighbours[k], k)) {
        UTL_ERROR_ADD_TRACE("dbSrch2RXBondsAtom");
        return 0;
      }
      continue;
    }
    if (visited[b]) continue;
    visited[b] = 1;
    list.push_back(b);
    if (!rxBondsAtom(b, structure, state, visited, list, group)) return 0;
  }
  return 1;
}

// The group atom of the fragment behind start, with its ascending atom list.
CtAtom *rxBonds(int start, CtTable *structure, const DbSrch2SearchState *state, int *count, int **atoms) {
  *count = 0;
  *atoms = nullptr;
  CtAtom *group = DB_CT_UTL_ALLOC_FLOATING_ATOM();
  if (group == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return nullptr;
  }
  std::vector<char> visited;
  std::vector<int> list;
  int walked = utlGuardAlloc(
      "dbSrch2RXBonds", 0,
      [&] {
        // The vectors grow inside the guard, so running out of memory comes back as 0, the same as
        // a failed walk.
        visited.assign((size_t)structure->atomCount, 0);
        visited[start] = 1;
        list.push_back(start);
        return (int)rxBondsAtom(start, structure, state, visited, list, group);
      },
      kSrch2Alloc);
  if (!walked) {
    freeGroupAtom(group);
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return nullptr;
  }
  std::sort(list.begin(), list.end());
  // The list holds at least start, so the size is never zero. The caller owns both this array and
  // the returned group.
  int *out = (int *)SRCH2_ALLOC(sizeof(int) * list.size());
  if (out == nullptr) {
    freeGroupAtom(group);
    UTL_ERROR_ADD_TRACE("dbSrch2RXBonds");
    return nullptr;
  }
  std::copy(list.begin(), list.end(), out);
  *count = (int)list.size();
  *atoms = out;
  return group;
}

bool isGroupClass(unsigned int c) { return c == CtAtomRGroup || c == CtAtomXGroup || c == CtAtomRxGroup; }

}  // namespace

// P absorbs the fragment behind structure atom s.
int dbSrch2GroupAtomCompare(int s, int p, CtTable *structure, CtTable *patternCt, DbSrch2SrchCtrl *ctrl,
                            DbSrch2SearchState *state) {
  // A result of 0 means either no match or a failure; only the library error state tells them
  // apart.
  CtAtom *P = &patternCt->atoms[p];
  if (state == nullptr || state->mapping.used == nullptr) return 0;
  int count = 0, *atoms = nullptr;
  CtAtom *group = rxBonds(s, structure, state, &count, &atoms);
  if (group == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
    return 0;
  }
  int answer = 1;
  if (P->atomClass == CtAtomRGroup) {
    // An R group may have at most one boundary bond, counted by bonds and not by outside atoms.
    // Its bond is not compared with the pattern's.
    if (group->neighbourCount > 1) answer = 0;
  } else {
    // Each pattern bond needs a boundary bond that leads to an atom its neighbour maps to and that
    // passes the bond comparison. Boundary bonds left over do not fail the match here.
    for (int k = 0; k < P->neighbourCount && answer; ++k) {
      int q = P->neighbours[k].neighbour;
      int mappedCount = 0;
      const int *mapped = dbSrch2PatomMapsTo(q, patternCt, &state->mapping, &mappedCount);
      if (mapped == nullptr) {
        UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
        answer = 0;
        break;
      }
      bool served = false;
      for (int b = 0; b < group->neighbourCount && !served; ++b) {
        const CtNeighbour &n = group->neighbours[b];
        if (!std::count(mapped, mapped + mappedCount, n.neighbour)) continue;
        if (dbSrch2BondCompare(n.bond, P->neighbours[k].bond, ctrl)) {
          // A plain mismatch goes on to the next boundary bond, while an error ends the whole
          // compare.
          served = true;
        } else if (UTL_ERROR_IS_SET()) {
          UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
          freeGroupAtom(group);
          SRCH2_FREE(atoms);
          return 0;
        }
      }
      if (!served) answer = 0;
    }
  }
  if (answer && !dbSrch2EvalGroupQualifiers(group, P, count, atoms, ctrl, structure, patternCt)) answer = 0;
  if (answer && P->atomClass == CtAtomRxGroup) {
    DbSrch2RxTrack *track = dbSrch2FindRxTracking(state, p);
    if (track != nullptr) {
      // A pattern atom keeps one track, so the fragment of an earlier match is released before the
      // new one is stored.
      dbSrch2IndexFreeRxTracking(track);
    } else {
      DbSrch2RxTrack **grown = (DbSrch2RxTrack **)SRCH2_REALLOC(
          state->rxTracks, sizeof(DbSrch2RxTrack *) * (size_t)(state->rxTrackCount + 1));
      track = grown != nullptr ? (DbSrch2RxTrack *)SRCH2_CALLOC(1, sizeof(DbSrch2RxTrack)) : nullptr;
      // The grown array is stored even if the track allocation failed, because the old pointer is
      // no longer valid after a successful realloc. The count stays unchanged, so the new slot is
      // not read.
      if (grown != nullptr) state->rxTracks = grown;
      if (track == nullptr) {
        freeGroupAtom(group);
        SRCH2_FREE(atoms);
        UTL_ERROR_ADD_TRACE("dbSrch2AtomCompare");
        return 0;
      }
      state->rxTracks[state->rxTrackCount++] = track;
    }
    // From here the track owns atoms and group, hence the return before the frees below.
    track->patternAtom = p;
    track->structureAtom = s;
    track->atomCount = count;
    track->atoms = atoms;
    track->groupAtom = group;
    return 1;
  }
  freeGroupAtom(group);
  SRCH2_FREE(atoms);
  return answer;
}

// The result points into the mapping and must not be freed; a later dbSrch2MapAppend on p may move
// it. For an R group only the first mapped atom is reported.
static const int *dbSrch2PatomMapsTo(int p, CtTable *patternCt, DbSrch2Mapping *mapping, int *count) {
  *count = 0;
  // An atom not mapped yet is treated as an error, just like a bad index.
  if (p < 0 || p >= patternCt->atomCount || mapping->atomMaps[p].count == 0) {
    fprintf(stderr, "ERROR: Atom index %d out of bounds in dbSrch2PatomMapsTo\n", p);
    UTL_ERROR_ADD_TRACE("dbSrch2PatomMapsTo");
    return nullptr;
  }
  *count = patternCt->atoms[p].atomClass == CtAtomRGroup ? 1 : mapping->atomMaps[p].count;
  return mapping->atomMaps[p].atoms;
}

static int dbSrch2EvalGroupQualifiers(CtAtom *group, CtAtom *P, int count, int *atoms, DbSrch2SrchCtrl *ctrl,
                                      CtTable *structure, CtTable *patternCt) {
  if (P->expression == nullptr) return 1;
  if (!isGroupClass(P->atomClass)) return 0;
  // The context lives on the stack and only borrows its pointers, so it is valid just for this
  // evaluation.
  DbSrch2GroupContext c = {P, group, count, atoms, ctrl, structure, patternCt};
  return DB_CT_EXPR_EVAL(P->expression, dbSrch2EvalAtomQualifier, &c, nullptr, nullptr) != 0;
}

static DbSrch2RxTrack *dbSrch2FindRxTracking(DbSrch2SearchState *state, int p) {
  for (int i = 0; i < state->rxTrackCount; ++i)
    if (state->rxTracks[i] != nullptr && state->rxTracks[i]->patternAtom == p) return state->rxTracks[i];
  return nullptr;
}

// Empties the record but keeps it in the array with its patternAtom, so dbSrch2FindRxTracking
// still finds it for reuse.
static int dbSrch2IndexFreeRxTracking(DbSrch2RxTrack *track) {
  freeGroupAtom(track->groupAtom);
  track->groupAtom = nullptr;
  SRCH2_FREE(track->atoms);
  track->atoms = nullptr;
  track->atomCount = 0;
  return 1;
}
