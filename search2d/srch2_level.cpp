// The search level: depth-first backtracking over the nodes of a
// pattern's search tree, with the bond test, cover rules, atom comparison,
// mapping and unmapping, the final tests of a complete mapping and the
// unwind protocol of the hit callback.
#include "srch2_internal.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

enum { kFail = -1, kNext = 0, kEndLevel = 1 };

bool isGroupAtom(const CtAtom *atom) {
  return atom->atomClass == CtAtomRGroup || atom->atomClass == CtAtomXGroup || atom->atomClass == CtAtomRxGroup;
}

// Absorbs the structure behind s into p's map: neighbours from the last entry
// to the first that are neither used nor covered, depth first.
int mapTree(DbSrch2Mapping *mapping, CtTable *structure, int p, int s) {
  struct Frame {
    int atom;
    int next;
  };
  std::vector<Frame> stack;
  stack.push_back({s, structure->atoms[s].neighbourCount - 1});
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next < 0) {
      stack.pop_back();
      continue;
    }
    const CtNeighbour &n = structure->atoms[frame.atom].neighbours[frame.next--];
    int b = n.neighbour;
    if (mapping->used[b] || structure->atoms[b].extendedConnectivity != 0) continue;
    if (!dbSrch2MapAppend(mapping, p, b)) {
      UTL_ERROR_ADD_TRACE("dbSrch2MapTree");
      return 0;
    }
    mapping->used[b] = 1;
    stack.push_back({b, structure->atoms[b].neighbourCount - 1});
  }
  return 1;
}

int mapAtoms(DbSrch2SearchState *state, CtTable *structure, CtTable *patternCt, int s, int p, int partIndex) {
  DbSrch2Mapping *mapping = &state->mapping;
  CtAtom *P = &patternCt->atoms[p];
  if (mapping->atomMaps[p].count > 0 || mapping->used[s]) {
    UTL_ERROR_ADD_TRACE("dbSrch2MapAtoms");
    return 0;
  }
  if (!isGroupAtom(P)) {
    if (partIndex >= 0) {
      DbSrch2DefData *data = dbSrch2DefData(dbSrch2AtomDef(P), 0);
      if (data != nullptr && data->rangeTable != nullptr && partIndex < data->rangeCount)
        data->rangeTable[partIndex].occurrences++;
    }
    dbSrch2MapSingle(mapping, p, s);
    return 1;
  }
  mapping->absorbed[s] = 1;
  int ok = utlGuardAlloc(
      "dbSrch2MapTree", 0,
      [&] {
        int appended = dbSrch2MapAppend(mapping, p, s);
        if (!appended) return appended;
        mapping->used[s] = 1;
        return (int)mapTree(mapping, structure, p, s);
      },
      kSrch2Alloc);
  if (!ok) {
    UTL_ERROR_ADD_TRACE("dbSrch2MapAtoms");
    return 0;
  }
  if (P->atomClass != CtAtomRGroup) {
    const DbSrch2AtomMap &map = mapping->atomMaps[p];
    for (int i = 0; i < map.count; ++i) mapping->used[map.atoms[i]] = 0;
  }
  return 1;
}

int unmapAtoms(DbSrch2Mapping *mapping, CtTable *structure, int p) {
  DbSrch2AtomMap *map = &mapping->atomMaps[p];
  for (int i = map->count - 1; i >= 0; --i) {
    int a = map->atoms[i];
    if (a < 0 || a >= structure->atomCount) {
      UTL_ERROR_ADD_TRACE("dbSrch2UnmapStrAtoms");
      UTL_ERROR_ADD_TRACE("dbSrch2UnmapAtoms");
      return 0;
    }
    mapping->used[a] = 0;
  }
  if (map->count > 0) mapping->absorbed[map->atoms[0]] = 0;
  dbSrch2MapClear(mapping, p);
  return 1;
}

bool rangeOccurrencesHold(DbSrch2SearchState *state) {
  if (!state->rangeRefFlag || state->rangeRefs == nullptr) return true;
  for (int d = 0; d < state->rangeRefs->count; ++d) {
    DbSrch2DefData *data = dbSrch2DefData(state->rangeRefs->defs[d], 0);
    if (data == nullptr || data->rangeTable == nullptr) continue;
    for (int i = 0; i < data->rangeCount; ++i) {
      const DbSrch2RangeEntry &entry = data->rangeTable[i];
      if (entry.condition == nullptr) continue;
      int n = entry.occurrences;
      bool holds = false;
      for (const CtOccursNode *node = entry.condition; node != nullptr && !holds; node = node->next) {
        if (node->kind == CtOccursValueList) {
          const CtOccursValues *values = (const CtOccursValues *)node->payload;
          for (int k = 0; values != nullptr && k < values->count; ++k)
            if (values->values[k] == n) holds = true;
        } else if (node->kind == CtOccursBounds) {
          const CtOccursBoundsRec *bounds = (const CtOccursBoundsRec *)node->payload;
          if (bounds != nullptr && n >= bounds->low && n <= bounds->high) holds = true;
        } else if (node->kind == 4) {
          holds = true;
        }
      }
      if (!holds) return false;
    }
  }
  return true;
}

// Final tests of a complete mapping; 1 done (recorded or rejected), 0 failure.
int finalTests(CtTable *structure, CtTable *patternCt, DbSrch2SearchState *state, DbSrch2Hits *hits,
               DbSrch2SrchCtrl *ctrl, int *unwind, bool checkRx) {
  if (!rangeOccurrencesHold(state)) return 1;
  int stereoOk = 1;
  if (!dbSrch2SearchCheckStereo(ctrl, state, structure, patternCt, &stereoOk)) return 0;
  if (!stereoOk) return 1;
  if (checkRx && state->rxTrackCount > 0 && !dbSrch2CheckRxGroups(patternCt, ctrl, state)) return 1;
  int duplicate = 0;
  if (!SRCH2_SRCH_IS_DUPLICATE(ctrl, hits, state->mapping.atomMaps, patternCt->atomCount, state->mapping.bondMap,
                               patternCt->bondCount, state->chainFlag, state->chainEnd, &duplicate))
    return 0;
  if (duplicate) return 1;
  return SRCH2_RecordHit(structure, patternCt, state, hits, ctrl, unwind);
}

struct LevelArgs {
  DbSrch2TreeNode **cursor;
  CtTable *structure;
  int *level;
  int nodeCount;
  DbSrch2SrchCtrl *ctrl;
  DbSrch2Hits *hits;
  int *unwind;
  int unwindLevel;
  CtTable *patternCt;
  DbSrch2SearchState *state;
  const unsigned long long *marks;  // the structure screen's, nullptr none
  bool ringFlags;                   // the structure's ring flags are perceived
  bool pruneGroups;                 // groupsCanBePruned
  // Symmetry checks, and no structure atom has an expression: the check
  // then neither reports nor changes anything, so the refusals it comes
  // before may come first (while no error is pending).
  bool silentSymmetry;
  // A pattern of element and generic atoms with perceived rings over a
  // structure without Markush atoms, rings perceived: its atoms map to
  // distinct atoms, so a pattern cycle maps to a structure cycle, and a
  // pattern ring atom (bond) can only stand for a structure ring atom (bond).
  bool ringsBind;
  bool oneOrder;  // oneOrderOfTerminalsSuffices, fixed for the search
  // The driver's pass where it is not yet made in full (nullptr otherwise):
  // it lists further roots and is completed at a structure Markush atom.
  DbSrch2StructurePass *pass;
  // Per level of this walk (a level always holds the same node): whether its
  // node and the one before are interchangeable terminals, found when the
  // level is first reached (levels past 63 are tested every time).
  unsigned long long pairedKnown = 0, paired = 0;
};

// The element refusal of the atom comparison: an element atom of another
// element, or of fewer neighbours, cannot stand for element atom P.
inline bool elementRefuses(const CtAtom *S, const CtAtom *P) {
  return S->atomClass == CtAtomElement &&
         (S->classValue.number != P->classValue.number || S->neighbourCount < P->neighbourCount);
}

// The degree refusal for generic atom P: fewer neighbours, unless S is a
// Markush atom (which expands).
inline bool degreeRefuses(const CtAtom *S, const CtAtom *P) {
  return S->neighbourCount < P->neighbourCount && S->atomClass != CtAtomMarkushRef;
}

bool expandsAsMarkush(const CtAtom *S, const DbSrch2SrchCtrl *ctrl) {
  if (S->atomClass != CtAtomMarkushRef) return false;
  const MarkushDef *def = dbSrch2AtomDef(S);
  if (def == nullptr) return false;
  int c = def->markushClass;
  if (c != MarkushClassMacro && c != MarkushClassSimpleChoice && c != MarkushClassList) return false;
  return ctrl->markushExpansion == 0 || (ctrl->markushExpansion == 1 && c == MarkushClassMacro);
}

int searchLevel(LevelArgs &a, const int *candidates, int candidateCount);

bool isListed(const int *atoms, int count, int s) {
  for (int i = 0; i < count; ++i)
    if (atoms[i] == s) return true;
  return false;
}

// Advance to the next node (or run the final tests at the last node), then retreat.
// A Markush part mapping completed at the last node skips the Rx-group test.
int advance(LevelArgs &a, bool fromParts = false) {
  int here = *a.level;
  (*a.level)++;
  (*a.cursor)++;
  int ok;
  if (here + 1 < a.nodeCount)
    ok = searchLevel(a, nullptr, 0);  // as SRCH2_SEARCH_LEVEL with the same arguments, known valid
  else ok = finalTests(a.structure, a.patternCt, a.state, a.hits, a.ctrl, a.unwind, !fromParts);
  (*a.level)--;
  (*a.cursor)--;
  return ok;
}

// Stop tests after a candidate: kEndLevel ends the level, kNext goes on.
int stopTests(LevelArgs &a) {
  if (a.ctrl->maxHits != 0 && a.hits->hitCount >= a.ctrl->maxHits) return kEndLevel;
  if (*a.unwind) {
    if (*a.level > a.unwindLevel) return kEndLevel;
    *a.unwind = 0;
  }
  if (dbSrch2Stopped()) return kEndLevel;
  return kNext;
}

void clearPartMapping(DbSrch2Mapping *mapping, int p) {
  DbSrch2AtomMap &map = mapping->atomMaps[p];
  for (int i = map.count - 1; i >= 0; --i) mapping->used[map.atoms[i]] = 0;
  dbSrch2MapClear(mapping, p);
  SRCH2_FREE(mapping->choiceAtoms[p].atoms);
  mapping->choiceAtoms[p].atoms = nullptr;
  mapping->choiceAtoms[p].count = 0;
}

int appendChoice(DbSrch2Mapping *mapping, int p, int s) {
  DbSrch2AtomMap &list = mapping->choiceAtoms[p];
  int *grown = (int *)SRCH2_REALLOC(list.atoms, sizeof(int) * (size_t)(list.count + 1));
  if (grown == nullptr) return 0;
  grown[list.count++] = s;
  list.atoms = grown;
  return 1;
}

// Maps P onto each hit of each matching part in turn and goes on from there.
int markushPartLoop(LevelArgs &a, const DbSrch2TreeNode *node, CtAtom *P, DbSrch2Hits **partHits, int partCount) {
  DbSrch2Mapping *mapping = &a.state->mapping;
  int p = node->atom;
  MarkushDef *def = dbSrch2AtomDef(P);
  DbSrch2DefData *data = dbSrch2DefData(def, 0);
  for (int i = 0; i < partCount; ++i) {
    DbSrch2Hits *hits = partHits[i];
    if (hits == nullptr) continue;
    int partIndex = hits->partIndex;
    CtTable *part = def != nullptr && partIndex >= 0 && partIndex < def->partCount ? def->parts[partIndex] : nullptr;
    if (part == nullptr) continue;
    int mapCount = 0, *mapIds = nullptr, *valences = nullptr;
    if (DB_CT_CT_ATTR_EXISTS(part, CtCtValenceMap) &&
        !DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &mapCount, &mapIds, &valences)) {
      UTL_ERROR_ADD_TRACE("dbSrch2SearchPMarkushes");
      return kFail;
    }
    for (int h = 0; h < hits->hitCount; ++h) {
      bool ok = true;
      for (int q = 0; q < part->atomCount && ok; ++q) {
        const DbSrch2AtomMap &m = hits->atomMaps[h][q];
        for (int k = 0; k < m.count && ok; ++k) {
          ok = dbSrch2MapAppend(mapping, p, m.atoms[k]) != 0;
          if (ok) mapping->used[m.atoms[k]] = 1;
        }
      }
      for (int e = 0; ok && mapIds != nullptr && mapCount > 0 && e < P->neighbourCount; ++e) {
        if (node->kind != DbSrch2NodeRoot && e == node->neighbourSlot) continue;
        int order = P->neighbours[e].order - (P->declaredOrderCount != 0 ? 1 : 0);
        int entry = ((order % mapCount) + mapCount) % mapCount;
        int q = mapIds[entry] - 1;
        if (q < 0 || q >= part->atomCount) continue;
        const DbSrch2AtomMap &m = hits->atomMaps[h][q];
        for (int k = 0; k < m.count && ok; ++k) ok = appendChoice(mapping, p, m.atoms[k]) != 0;
      }
      if (!ok) {
        clearPartMapping(mapping, p);
        UTL_ERROR_ADD_TRACE("dbSrch2SearchPMarkushes");
        return kFail;
      }
      bool ranged = data != nullptr && data->rangeTable != nullptr && partIndex < data->rangeCount;
      if (ranged) data->rangeTable[partIndex].occurrences++;
      int advanced = advance(a, true);
      if (ranged) data->rangeTable[partIndex].occurrences--;
      clearPartMapping(mapping, p);
      if (!advanced) {
        UTL_ERROR_ADD_TRACE("dbSrch2SearchPMarkushes");
        return kFail;
      }
      if (stopTests(a) == kEndLevel) return kEndLevel;
    }
  }
  return kNext;
}

// dbSrch2BondCompare, its simple-type tests inline.
inline int quickOrFull(CtBond *structureBond, CtBond *patternBond, DbSrch2SrchCtrl *ctrl) {
  int quick = dbSrch2BondQuick(structureBond, patternBond);
  return quick >= 0 ? quick : dbSrch2BondCompare(structureBond, patternBond, ctrl);
}

enum { kDescendRing = 2, kDescendMapped = 3 };
enum { kPendingNone = 0, kPendingMapped = 1 };

// One level of the search under way: where its walk over the candidates
// stands and what the candidate being tried left to undo.
struct LevelFrame {
  enum Kind { kRootSingle, kRootAll, kGrow } kind;
  const int *candidates;  // the caller's list, nullptr none
  int candidateCount;
  DbSrch2StructurePass *pass;  // kRootAll: lists further candidates, nullptr none
  int savedStart;  // the control record's start atom on entry
  int single;      // kRootSingle: the start atom, 0-based
  int count;       // kRootAll: candidates to walk
  int i;           // kRootAll: next candidate; kGrow: anchor
  int k;           // kGrow: next neighbour of the anchor, -1 not begun
  const int *anchorAtoms;
  int anchorCount;
  bool listed, extension, byElement, ringBond, clean;
  // A generic node atom: the atom comparison refuses a candidate of fewer
  // neighbours (other than a Markush atom, which expands) before anything
  // else; passed over while no error is pending (then a refusal fails).
  // With silent symmetry checks the element refusal waits for that too.
  bool byDegree, symElement, quiet;
  bool ringAtom;  // kRootAll: the root is a pattern ring atom and rings bind
  // kRootAll: the bond of the root's first extension, where the root atom
  // has no expression (its comparison neither reports nor changes anything):
  // a candidate without a bond that could stand for it has no extension.
  const CtBond *firstBond;
  const unsigned long long *marks;
  unsigned long long bit;
  int pending;  // kPendingMapped: the node's atom is mapped
  int choice;
  CtAtom *patternAtom;  // the node's
};

// The frames of one walk: the first levels in place, deeper ones on the heap
// (kept for the walk once made), so a short pattern allocates nothing.
class LevelFrames {
 public:
  // The new top frame, nullptr when memory runs out (reported).
  LevelFrame *push() {
    if (depth_ >= kInPlace) {
      size_t spilled = (size_t)(depth_ - kInPlace);
      if (spilled == deeper_.size()) {
        bool grown = utlGuardAlloc(
            "SRCH2_SEARCH_LEVEL", false,
            [&] {
              deeper_.emplace_back();
              return true;
            },
            kSrch2Alloc);
        if (!grown) return nullptr;
      }
    }
    ++depth_;
    top_ = &slot(depth_ - 1);
    return top_;
  }
  void pop() {
    --depth_;
    top_ = depth_ > 0 ? &slot(depth_ - 1) : nullptr;
  }
  bool empty() const { return depth_ == 0; }
  LevelFrame &top() { return *top_; }

 private:
  enum { kInPlace = 32 };
  // Taken afresh at every push and pop: a push may move the deeper frames.
  LevelFrame &slot(int at) { return at < kInPlace ? inPlace_[at] : deeper_[(size_t)(at - kInPlace)]; }
  LevelFrame inPlace_[kInPlace];
  std::vector<LevelFrame> deeper_;
  int depth_ = 0;
  LevelFrame *top_ = nullptr;
};

// A candidate up to the step to the next node: kDescendMapped (its choice in
// *choiceOut) or kDescendRing when the next node waits, else its result.
int beginCandidate(LevelArgs &a, const DbSrch2TreeNode *node, CtAtom *P, int s, CtBond *structureBond,
                   int *choiceOut) {
  DbSrch2Mapping *mapping = &a.state->mapping;
  CtTable *structure = a.structure, *patternCt = a.patternCt;
  DbSrch2SrchCtrl *ctrl = a.ctrl;
  int p = node->atom;
  if (node->kind != DbSrch2NodeRoot) {
    int quick = quickOrFull(structureBond, node->bond, ctrl);
    if (quick == 0) return UTL_ERROR_IS_SET() ? kFail : kNext;
  }
  if (ctrl->exclusiveGroupAtoms != 0 && mapping->absorbed[s]) return kNext;
  // A ring closure or an extension maps its bond (both have one, as has the
  // structure side).
  auto mapBond = [&] {
    mapping->bondMap[(int)(node->bond - patternCt->bonds)] = (int)(structureBond - structure->bonds);
  };

  if (node->kind == DbSrch2NodeRingClosure) {
    const DbSrch2AtomMap &map = mapping->atomMaps[p];
    bool mapped = false;
    for (int i = 0; i < map.count && !mapped; ++i) mapped = map.atoms[i] == s;
    if (!mapped) return kNext;
    mapBond();
    return kDescendRing;
  }

  if (mapping->used[s]) return kNext;
  CtAtom *S = &structure->atoms[s];
  if (a.pass != nullptr && S->atomClass == CtAtomMarkushRef) dbSrch2PassComplete(a.pass);
  if ((S->cover == CtCoverY && P->cover == CtCoverN) || (S->cover == CtCoverN && P->cover == CtCoverY)) return kNext;
  if (ctrl->hitMode == DbSrch2HitsSymmetryChecked && !(ctrl->exclusiveGroupAtoms != 0 && isGroupAtom(P)) &&
      !dbSrch2TrivialSymCheck(s, structure, ctrl, mapping->used))
    return UTL_ERROR_IS_SET() ? kFail : kNext;
  if (expandsAsMarkush(S, ctrl)) {
    int stop = 0;
    dbSrch2MappingFlagsRewritten();
    if (!SRCH2_EXPAND_STRUCT_MARKUSH(a.cursor, s, structure, ctrl, a.level, a.nodeCount, a.hits, a.unwind,
                                     a.unwindLevel, p, patternCt, a.state, &stop))
      return kFail;
    return stop ? kEndLevel : kNext;
  }
  // Cheap refusals before the full comparison: different elements, too few neighbours.
  if (P->atomClass == CtAtomElement && elementRefuses(S, P)) return kNext;
  DbSrch2Hits **partHits = nullptr;
  int partCount = 0, choice = -1;
  // An element without a query expression against an element atom: past the
  // refusals above the full comparison could only agree.
  // So could an Any without an expression against an element atom with
  // enough neighbours (with too few the comparison must refuse, which
  // fails the search while an error is pending).
  bool plain = S->atomClass == CtAtomElement && P->expression == nullptr && ctrl->reactionMap == 0 &&
               (P->atomClass == CtAtomElement ||
                (P->atomClass == CtAtomGeneric && P->classValue.number == CtGenericAny &&
                 S->neighbourCount >= P->neighbourCount));
  if (!plain && !dbSrch2AtomCompare(s, p, structure, patternCt, node->neighbourSlot, ctrl, a.state, &partHits,
                                    &partCount, &choice))
    return UTL_ERROR_IS_SET() ? kFail : kNext;
  if (node->kind == DbSrch2NodeExtension) mapBond();
  if (partHits != nullptr) {
    // The part loop steps to the next node itself, once per part hit.
    int result = markushPartLoop(a, node, P, partHits, partCount);
    bool freed = true;
    for (int i = 0; i < partCount; ++i)
      if (!DB_SRCH2_FREE_HITS(partHits[i])) freed = false;
    SRCH2_FREE(partHits);
    if (!freed) {
      UTL_ERROR_ADD_TRACE("DB_SRCH2_FREE_HITS");
      return kFail;
    }
    return result;
  }
  if (!mapAtoms(a.state, structure, patternCt, s, p, choice)) return kFail;
  *choiceOut = choice;
  return kDescendMapped;
}

// The rest of a candidate once the next node came back (advanced: its result).
inline int finishCandidate(LevelArgs &a, LevelFrame &frame, int advanced) {
  if (!advanced) return kFail;
  if (frame.pending == kPendingMapped) {
    int p = (*a.cursor)->atom;
    if (frame.choice >= 0) {
      DbSrch2DefData *data = dbSrch2DefData(dbSrch2AtomDef(&a.patternCt->atoms[p]), 0);
      if (data != nullptr && data->rangeTable != nullptr && frame.choice < data->rangeCount)
        data->rangeTable[frame.choice].occurrences--;
    }
    if (!unmapAtoms(&a.state->mapping, a.structure, p)) return kFail;
  }
  return stopTests(a);
}

// One hit is wanted and nothing looks at the order of a parent's neighbours (stereo) or at each
// mapping (a callback, symmetry checks, reaction maps).
bool oneOrderOfTerminalsSuffices(const DbSrch2SrchCtrl *ctrl) {
  return ctrl->maxHits == 1 && ctrl->hitMode != DbSrch2HitsSymmetryChecked && ctrl->hitCallback == nullptr &&
         ctrl->reactionMap == 0 && ctrl->stereoMode == 0 && ctrl->compareChirality == 0 && ctrl->compareBondStereo == 0;
}

bool plainTerminal(const CtAtom &atom, const CtBond &bond) {
  return atom.atomClass == CtAtomElement && atom.expression == nullptr && atom.attrCount == 0 &&
         atom.presenceMask == 0 && atom.mapNumber == 0 && atom.neighbourCount == 1 && bond.simpleType != 0 &&
         bond.presenceMask == 0;
}

// Extensions to two terminal atoms of one parent that no test can tell apart.
bool interchangeableTerminals(const CtTable *patternCt, const DbSrch2TreeNode &a, const DbSrch2TreeNode &b) {
  if (a.kind != DbSrch2NodeExtension || b.kind != DbSrch2NodeExtension || a.fromAtom != b.fromAtom) return false;
  const CtAtom &x = patternCt->atoms[a.atom], &y = patternCt->atoms[b.atom];
  return plainTerminal(x, *a.bond) && plainTerminal(y, *b.bond) && x.classValue.number == y.classValue.number &&
         x.cover == y.cover && x.nonCovering == y.nonCovering && a.bond->simpleType == b.bond->simpleType;
}

// Where in the anchor's neighbour list an extension starts. Interchangeable terminal atoms that
// follow each other in the tree take the anchor's neighbours in increasing order only: each other
// order gives a mapping that differs by swapping them, found after the increasing one, so the
// first hit stays the same and the search no longer tries every order of a parent's hydrogens.
bool pairedWithPrevious(LevelArgs &a, const DbSrch2TreeNode *node) {
  const int level = *a.level;
  if (level == 0 || !a.oneOrder) return false;
  if (level >= 64) return interchangeableTerminals(a.patternCt, node[-1], *node);
  const unsigned long long bit = 1ULL << level;
  if ((a.pairedKnown & bit) == 0) {
    a.pairedKnown |= bit;
    if (interchangeableTerminals(a.patternCt, node[-1], *node)) a.paired |= bit;
  }
  return (a.paired & bit) != 0;
}

int firstNeighbourToTry(LevelArgs &a, const DbSrch2TreeNode *node, int anchor) {
  if (!pairedWithPrevious(a, node)) return 0;
  const DbSrch2TreeNode *previous = node - 1;
  const DbSrch2AtomMap &map = a.state->mapping.atomMaps[previous->atom];
  if (map.count != 1 || a.structure->atoms[map.atoms[0]].atomClass != CtAtomElement) return 0;
  const CtAtom &atom = a.structure->atoms[anchor];
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (atom.neighbours[k].neighbour == map.atoms[0]) return k + 1;
  return 0;
}

bool isXOrRxGroup(const CtAtom *atom) { return atom->atomClass == CtAtomXGroup || atom->atomClass == CtAtomRxGroup; }

// Whether the pattern has an X or Rx atom bonded to another atom and the
// structure no Markush atom (whose expansion could give a group new paths).
bool groupsCanBePruned(const CtTable *patternCt, const CtTable *structure) {
  bool linked = false;
  for (int p = 0; p < patternCt->atomCount && !linked; ++p)
    linked = isXOrRxGroup(&patternCt->atoms[p]) && patternCt->atoms[p].neighbourCount > 0;
  if (!linked) return false;
  for (int s = 0; s < structure->atomCount; ++s)
    if (structure->atoms[s].atomClass == CtAtomMarkushRef) return false;
  return true;
}

// Whether pattern rings can only stand for structure rings (LevelArgs).
bool ringsBind(const CtTable *patternCt, const CtTable *structure, bool ringFlags) {
  if (!ringFlags || patternCt->ringLevel == 0 || patternCt->ringCount == 0) return false;
  for (int p = 0; p < patternCt->atomCount; ++p) {
    unsigned int atomClass = patternCt->atoms[p].atomClass;
    if (atomClass != CtAtomElement && atomClass != CtAtomGeneric) return false;
  }
  for (int s = 0; s < structure->atomCount; ++s)
    if (structure->atoms[s].atomClass == CtAtomMarkushRef) return false;
  return true;
}

// Whether the symmetry checks run and can neither report nor fail: they
// compare expressions of structure atoms only.
bool symmetryIsSilent(const DbSrch2SrchCtrl *ctrl, const CtTable *structure) {
  if (ctrl->hitMode != DbSrch2HitsSymmetryChecked) return false;
  for (int s = 0; s < structure->atomCount; ++s)
    if (structure->atoms[s].expression != nullptr) return false;
  return true;
}

// Visit marks of the fragment walks below, reused between them.
struct FragmentScratch {
  std::vector<unsigned> visited;
  std::vector<int> stack;
  unsigned generation = 0;
};

// Whether the fragment that X group x would absorb from structure atom s (the
// walk of the group comparison) has, for each of x's bonds, a boundary bond
// whose simple type could match it to an atom x's neighbour maps to.
bool fragmentCouldServe(const LevelArgs &a, const CtAtom &x, int s, FragmentScratch &scratch) {
  const CtTable *structure = a.structure;
  const DbSrch2Mapping &mapping = a.state->mapping;
  if (++scratch.generation == 0) {
    std::fill(scratch.visited.begin(), scratch.visited.end(), 0u);
    scratch.generation = 1;
  }
  const unsigned generation = scratch.generation;
  const int bonds = x.neighbourCount;
  const unsigned long long all = bonds >= 64 ? ~0ULL : (1ULL << bonds) - 1;
  unsigned long long served = 0;
  scratch.stack.clear();
  scratch.stack.push_back(s);
  scratch.visited[(size_t)s] = generation;
  while (!scratch.stack.empty()) {
    int t = scratch.stack.back();
    scratch.stack.pop_back();
    const CtAtom &atom = structure->atoms[t];
    for (int e = 0; e < atom.neighbourCount; ++e) {
      const CtNeighbour &entry = atom.neighbours[e];
      int b = entry.neighbour;
      const CtAtom &next = structure->atoms[b];
      if (next.atomClass == CtAtomLonePair) continue;
      if (mapping.used[b] || next.extendedConnectivity != 0) {
        for (int k = 0; k < bonds; ++k) {
          if ((served >> k) & 1) continue;
          const DbSrch2AtomMap &map = mapping.atomMaps[x.neighbours[k].neighbour];
          if (!isListed(map.atoms, map.count, b) || dbSrch2BondQuick(entry.bond, x.neighbours[k].bond) == 0) continue;
          served |= 1ULL << k;
          if (served == all) return true;
        }
        continue;
      }
      if (scratch.visited[(size_t)b] == generation) continue;
      scratch.visited[(size_t)b] = generation;
      scratch.stack.push_back(b);
    }
  }
  return false;
}

// Whether X or Rx atom x, once every atom it is bonded to is mapped, can
// still absorb a fragment that reaches them all: a fragment is bounded by
// the used atoms, which only grow as the search goes deeper, so one that
// serves x at x's own level serves it now. Undecided counts as yes.
bool groupCouldBeServed(const LevelArgs &a, const CtAtom &x) {
  const DbSrch2Mapping &mapping = a.state->mapping;
  if (x.neighbourCount == 0 || x.neighbourCount > 64) return true;
  for (int k = 0; k < x.neighbourCount; ++k)
    if (mapping.atomMaps[x.neighbours[k].neighbour].count == 0) return true;
  thread_local FragmentScratch scratch;
  bool scratchMade = utlTryAlloc([&] {
    if (scratch.visited.size() < (size_t)a.structure->atomCount) scratch.visited.resize((size_t)a.structure->atomCount);
    scratch.stack.reserve((size_t)a.structure->atomCount);
  });
  if (!scratchMade) return true;
  // x's candidates: the neighbours of the atoms its tree parent maps to.
  const DbSrch2AtomMap &parent = mapping.atomMaps[x.neighbours[0].neighbour];
  for (int i = 0; i < parent.count; ++i) {
    const CtAtom &anchor = a.structure->atoms[parent.atoms[i]];
    for (int e = 0; e < anchor.neighbourCount; ++e) {
      const CtNeighbour &entry = anchor.neighbours[e];
      int s = entry.neighbour;
      if (mapping.used[s] || dbSrch2BondQuick(entry.bond, x.neighbours[0].bond) == 0) continue;
      // A structure group atom matches x without a fragment.
      if (isGroupAtom(&a.structure->atoms[s])) return true;
      if (fragmentCouldServe(a, x, s, scratch)) return true;
    }
  }
  return false;
}

// Whether every X or Rx atom bonded to the just mapped pattern atom p can
// still be served.
bool groupsCouldBeServed(const LevelArgs &a, int p) {
  const CtAtom &P = a.patternCt->atoms[p];
  for (int k = 0; k < P.neighbourCount; ++k) {
    const CtAtom &x = a.patternCt->atoms[P.neighbours[k].neighbour];
    if (isXOrRxGroup(&x) && !groupCouldBeServed(a, x)) return false;
  }
  return true;
}

// Whether a bond of atom could stand for the pattern bond by its simple type.
bool anyBondCouldStand(const CtAtom &atom, const CtBond *patternBond) {
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (dbSrch2BondQuick(atom.neighbours[k].bond, patternBond) != 0) return true;
  return false;
}

// Sets up the walk of the level at the cursor: -1 walk it, else the level's
// result (0 failure, 1 done) without a candidate.
inline int openLevel(LevelArgs &a, LevelFrame &f, const int *candidates, int candidateCount) {
  const DbSrch2TreeNode *node = *a.cursor;
  DbSrch2Mapping *mapping = &a.state->mapping;
  CtTable *structure = a.structure;
  f.candidates = candidates;
  f.candidateCount = candidateCount;
  f.savedStart = a.ctrl->startAtom;
  f.listed = candidateCount > 0 && candidates != nullptr;
  f.pending = kPendingNone;
  f.i = 0;
  f.k = -1;
  const CtAtom *P = &a.patternCt->atoms[node->atom];
  f.patternAtom = &a.patternCt->atoms[node->atom];
  // The refusals a root or an extension may make without beginCandidate
  // (LevelFrame): element, element under silent symmetry checks, degree.
  const bool symmetry = a.ctrl->hitMode == DbSrch2HitsSymmetryChecked;
  const bool byElement = P->atomClass == CtAtomElement && !symmetry;
  const bool symElement = P->atomClass == CtAtomElement && symmetry && a.silentSymmetry;
  const bool byDegree = P->atomClass == CtAtomGeneric && (!symmetry || a.silentSymmetry);
  if (node->kind == DbSrch2NodeRoot) {
    if (a.ctrl->startAtom != 0) {
      int s = a.ctrl->startAtom - 1;
      a.ctrl->startAtom = 0;
      // A start atom outside the structure offers no candidate.
      if (s < 0 || s >= structure->atomCount) return 1;
      f.kind = LevelFrame::kRootSingle;
      f.single = s;
      return -1;
    }
    f.kind = LevelFrame::kRootAll;
    f.count = f.listed ? candidateCount : structure->atomCount;
    f.pass = f.listed ? a.pass : nullptr;
    // The element refusal of beginCandidate, without the call: nothing it
    // tests before can fail for an element atom unless symmetry checks run.
    f.byElement = byElement;
    f.symElement = symElement;
    f.byDegree = byDegree;
    f.ringAtom = a.ringsBind && (P->presenceMask & CtAtomInRing) != 0;
    f.firstBond = nullptr;
    if (f.byDegree && P->expression == nullptr && a.ctrl->reactionMap == 0 && *a.level + 1 < a.nodeCount) {
      const DbSrch2TreeNode *next = node + 1;
      if (next->kind == DbSrch2NodeExtension && next->fromAtom == node->atom && next->bond->simpleType != 0)
        f.firstBond = next->bond;
    }
    f.quiet = (f.byDegree || f.symElement || f.ringAtom) && !UTL_ERROR_IS_SET();
    // An unmarked atom leads to no complete mapping; passed over while no
    // error is pending (trying it could then fail the search).
    f.marks = a.marks;
    f.bit = a.marks != nullptr ? 1ULL << node->atom : 0;
    f.clean = a.marks != nullptr && !UTL_ERROR_IS_SET();
    return -1;
  }
  f.kind = LevelFrame::kGrow;
  int from = node->fromAtom;
  const DbSrch2AtomMap *anchors = &mapping->choiceAtoms[from];
  int anchorCount = anchors->count;
  if (anchorCount == 0) {
    anchors = &mapping->atomMaps[from];
    anchorCount = anchors->count;
    if (anchorCount == 0) {
      fprintf(stderr, "ERROR: Atom index %d out of bounds in dbSrch2PatomMapsTo\n", from);
      UTL_ERROR_ADD_TRACE("dbSrch2PatomMapsTo");
      UTL_ERROR_ADD_TRACE("dbSrch2GetChoiceAtoms");
      return 0;
    }
    if (a.patternCt->atoms[from].atomClass == CtAtomRGroup) anchorCount = 1;
  }
  f.anchorAtoms = anchors->atoms;
  f.anchorCount = anchorCount;
  // A caller that resumes the search at this level (the Markush expansion)
  // lists the atoms that are new here: the other neighbours were tried by
  // the level it resumes.
  // beginCandidate's refusals of an extension, without the call, where a
  // settled bond test means nothing before them can fail: bond (a refused
  // bond fails the search while an error is pending, so only without one),
  // used atom, element (symmetry checks aside).
  // With the screen's marks, also an unmarked atom and, for a ring bond of
  // the pattern, a chain bond (only while clean: see the root above).
  f.extension = node->kind == DbSrch2NodeExtension;
  f.byElement = f.extension && byElement;
  f.symElement = f.extension && symElement;
  f.byDegree = f.extension && byDegree;
  f.clean = f.extension && !UTL_ERROR_IS_SET();
  f.quiet = f.clean;
  f.marks = f.extension ? a.marks : nullptr;
  f.bit = f.marks != nullptr ? 1ULL << node->atom : 0;
  f.ringBond = f.extension && (f.marks != nullptr ? a.ringFlags : a.ringsBind) &&
               (node->bond->presenceMask & CtBondInRing) != 0;
  return -1;
}

// The level's next candidate past the cheap refusals; false when none is left.
bool nextCandidate(LevelArgs &a, LevelFrame &f, int *s, CtBond **bond) {
  CtTable *structure = a.structure;
  const DbSrch2TreeNode *node = *a.cursor;
  const CtAtom *P = f.patternAtom;
  *bond = nullptr;
  if (f.kind == LevelFrame::kRootSingle) {
    if (f.i++ > 0) return false;
    *s = f.single;
    return true;
  }
  if (f.kind == LevelFrame::kRootAll) {
    for (;;) {
      if (f.i >= f.count && (f.pass == nullptr || (f.count = dbSrch2PassListMore(f.pass)) <= f.i)) return false;
      int c = f.listed ? f.candidates[f.i] : f.i;
      f.i++;
      if (c < 0 || c >= structure->atomCount) continue;
      if (f.clean && (f.marks[c] & f.bit) == 0) continue;
      if (f.byElement) {
        const CtAtom *S = &structure->atoms[c];
        if (elementRefuses(S, P)) continue;
      }
      if (f.quiet) {
        const CtAtom *S = &structure->atoms[c];
        if (f.ringAtom && (S->presenceMask & CtAtomInRing) == 0) continue;
        if (f.firstBond != nullptr && S->atomClass != CtAtomMarkushRef && !anyBondCouldStand(*S, f.firstBond)) continue;
        if (f.byDegree && degreeRefuses(S, P)) continue;
        if (f.symElement && elementRefuses(S, P)) continue;
      }
      *s = c;
      return true;
    }
  }
  while (f.i < f.anchorCount) {
    int anchor = f.anchorAtoms[f.i];
    const CtAtom *atom = &structure->atoms[anchor];
    if (f.k < 0) f.k = f.extension && f.anchorCount == 1 ? firstNeighbourToTry(a, node, anchor) : 0;
    while (f.k < atom->neighbourCount) {
      const CtNeighbour &entry = atom->neighbours[f.k++];
      if (f.listed && !isListed(f.candidates, f.candidateCount, entry.neighbour)) continue;
      if (f.extension) {
        int quick = dbSrch2BondQuick(entry.bond, node->bond);
        if (quick == 0 && f.clean) continue;
        if (quick > 0) {
          int c = entry.neighbour;
          if (a.state->mapping.used[c]) continue;
          if (f.marks != nullptr && f.clean) {
            if ((f.marks[c] & f.bit) == 0 || (f.ringBond && (entry.bond->presenceMask & CtBondInRing) == 0)) continue;
          } else {
            if (f.ringBond && f.clean && (entry.bond->presenceMask & CtBondInRing) == 0) continue;
            const CtAtom *S = &structure->atoms[c];
            if (f.byElement && elementRefuses(S, P)) continue;
            if (f.byDegree && f.clean && degreeRefuses(S, P)) continue;
            if (f.symElement && f.clean && elementRefuses(S, P)) continue;
          }
        }
      }
      *s = entry.neighbour;
      *bond = entry.bond;
      return true;
    }
    f.i++;
    f.k = -1;
  }
  return false;
}

// What a candidate's result means for its level: -1 go on, else the level's result.
int afterCandidate(LevelFrame &f, int r) {
  if (r == kFail) return 0;
  if (r == kEndLevel || f.kind == LevelFrame::kRootSingle) return 1;
  if (f.kind == LevelFrame::kRootAll) {
    if (f.marks != nullptr || f.byDegree || f.symElement || f.ringAtom) {
      const bool quiet = !UTL_ERROR_IS_SET();
      if (f.marks != nullptr) f.clean = quiet;
      f.quiet = (f.byDegree || f.symElement || f.ringAtom) && quiet;
    }
  } else if (f.extension) {
    f.clean = !UTL_ERROR_IS_SET();
  }
  return -1;
}

// SRCH2_SEARCH_LEVEL after its argument checks: depth first over the nodes
// from the cursor on, one frame per level on an explicit stack, so a long
// pattern costs no call stack. Level and cursor step as a recursive walk
// steps them: the Markush searches nested from a level read them.
int searchLevel(LevelArgs &a, const int *candidates, int candidateCount) {
  if (dbSrch2Stopped()) return 1;
  // The frames of nested searches (Markush parts) are their own walks'.
  LevelFrames frames;
  LevelFrame *first = frames.push();
  if (first == nullptr) return 0;
  int value = openLevel(a, *first, candidates, candidateCount);
  for (;;) {
    if (value >= 0) {
      // The level on top is done: close it and go back to its candidate below.
      a.ctrl->startAtom = frames.top().savedStart;
      if (!value) UTL_ERROR_ADD_TRACE("SRCH2_SEARCH_LEVEL");
      frames.pop();
      if (frames.empty()) return value;
      (*a.level)--;
      (*a.cursor)--;
      value = afterCandidate(frames.top(), finishCandidate(a, frames.top(), value));
      continue;
    }
    int s = -1;
    CtBond *bond = nullptr;
    if (!nextCandidate(a, frames.top(), &s, &bond)) {
      value = 1;
      continue;
    }
    int choice = -1;
    int r = beginCandidate(a, *a.cursor, frames.top().patternAtom, s, bond, &choice);
    if (r != kDescendRing && r != kDescendMapped) {
      value = afterCandidate(frames.top(), r);
      continue;
    }
    frames.top().pending = r == kDescendMapped ? kPendingMapped : kPendingNone;
    frames.top().choice = choice;
    // A group that can no longer be served ends every deeper mapping at its own level.
    if (r == kDescendMapped && a.pruneGroups && !groupsCouldBeServed(a, (*a.cursor)->atom)) {
      value = afterCandidate(frames.top(), finishCandidate(a, frames.top(), 1));
      continue;
    }
    int here = (*a.level)++;
    (*a.cursor)++;
    int advanced;
    if (here + 1 >= a.nodeCount) {
      advanced = finalTests(a.structure, a.patternCt, a.state, a.hits, a.ctrl, a.unwind, true);
    } else if (dbSrch2Stopped()) {
      advanced = 1;
    } else if (LevelFrame *next = frames.push()) {
      value = openLevel(a, *next, nullptr, 0);
      continue;
    } else {
      UTL_ERROR_ADD_TRACE("SRCH2_SEARCH_LEVEL");
      advanced = 0;
    }
    (*a.level)--;
    (*a.cursor)--;
    value = afterCandidate(frames.top(), finishCandidate(a, frames.top(), advanced));
  }
}

// The argument checks of SRCH2_SEARCH_LEVEL, then the level.
int enterLevel(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount, DbSrch2SrchCtrl *ctrl,
               DbSrch2Hits *hits, int *unwind, int unwindLevel, CtTable *patternCt, DbSrch2SearchState *state,
               const int *candidates, int candidateCount, const unsigned long long *marks, bool ringFlags,
               DbSrch2StructurePass *pass) {
  if (dbSrch2Stopped()) return 1;
  if (cursor == nullptr || *cursor == nullptr || structure == nullptr || level == nullptr || ctrl == nullptr ||
      hits == nullptr || unwind == nullptr || patternCt == nullptr || state == nullptr || *level >= nodeCount) {
    UTL_ERROR_ADD_TRACE("SRCH2_SEARCH_LEVEL");
    return 0;
  }
  LevelArgs a = {cursor,
                 structure,
                 level,
                 nodeCount,
                 ctrl,
                 hits,
                 unwind,
                 unwindLevel,
                 patternCt,
                 state,
                 marks,
                 ringFlags,
                 groupsCanBePruned(patternCt, structure),
                 symmetryIsSilent(ctrl, structure),
                 ringsBind(patternCt, structure, ringFlags),
                 oneOrderOfTerminalsSuffices(ctrl),
                 pass};
  return searchLevel(a, candidates, candidateCount);
}

}  // namespace

extern "C" {

KPX_API int SRCH2_SEARCH_LEVEL(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount,
                               DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                               CtTable *patternCt, DbSrch2SearchState *state, const int *candidates,
                               int candidateCount) {
  return enterLevel(cursor, structure, level, nodeCount, ctrl, hits, unwind, unwindLevel, patternCt, state, candidates,
                    candidateCount, nullptr, false, nullptr);
}

}  // extern "C"

int dbSrch2SearchLevelScreened(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount,
                               DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                               CtTable *patternCt, DbSrch2SearchState *state, const int *candidates, int candidateCount,
                               const unsigned long long *marks, int ringFlags, DbSrch2StructurePass *pass) {
  return enterLevel(cursor, structure, level, nodeCount, ctrl, hits, unwind, unwindLevel, patternCt, state, candidates,
                    candidateCount, marks, ringFlags != 0, pass);
}
