// Sub-searches of the parts of a Markush pattern atom (macro or list) at one
// candidate structure atom: each part is searched as a small pattern rooted
// at its attachment atom, on the candidate, with the outer mapping's atoms
// kept out.
#include "srch2_internal.h"

#include <string.h>

namespace {

// Finds which parts of a Markush definition can stand at a structure atom. dbSrch2EvaluateMarkush
// walks the allowed parts, dbSrch2SearchMarkushExpr turns the neighbour slot into a root atom, and
// dbSrch2SearchMarkush runs the level search from that root. All three work for one
// DbSrch2MarkushSearch, whose ctrl.rootAtom is set just for the length of a part's search and
// whose partHits receives the hit lists. A 0 from the part search means no match or failure, so
// the error state has to be read to tell them apart.
const int kMaxAttachAtoms = 16;

// Attachment atoms (1-based) of a part: its valence map, or the atoms with
// free valences. -1 on failure; *fromMap tells which.
int attachmentAtoms(CtTable *part, int *atoms, int capacity, int **mapAtoms, int *fromMap) {
  *fromMap = 0;
  if (DB_CT_CT_ATTR_EXISTS(part, CtCtValenceMap)) {
    int count = 0, *ids = nullptr, *valences = nullptr;
    if (!DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &count, &ids, &valences)) return -1;
    *fromMap = 1;
    *mapAtoms = ids;
    // The map's count is returned as it stands, not limited by capacity, because the caller then
    // reads mapAtoms and not its own array.
    return count;
  }
  int n = 0;
  // With free valences on atoms 2 and 5 the result is {2, 5}, so order 2 later picks atom 5.
  for (int a = 0; a < part->atomCount && n < capacity; ++a) {
    int free = 0;
    if (!DB_CT_GET_ATOMP_FREE_VALENCES(part, &part->atoms[a], &free)) return -1;
    if (free != 0) atoms[n++] = a + 1;
  }
  return n;
}

}  // namespace

// Returns a hit list the caller must free. A list with no hits is a normal result; nullptr means
// failure.
static DbSrch2Hits *dbSrch2SearchMarkush(CtTable *part, CtTable *structure, DbSrch2SrchCtrl *ctrl, const int *used,
                                         DbSrch2SearchState *outer, DbSrch2PartTree *partTree) {
  DbSrch2Hits *hits = DB_SRCH2_ALLOC_HITS(part->atomCount, part->bondCount);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ALLOC_HITS");
    UTL_ERROR_ADD_TRACE("dbSrch2SearchMarkush");
    return nullptr;
  }
  DbSrch2SearchState sub;
  // Zeroed first so that the common cleanup below can run whichever step failed.
  memset(&sub, 0, sizeof sub);
  DbSrch2SearchTree tree = nullptr;
  int nodeCount = 0, leading = 0;
  bool owned = false;
  // A tree prepared for the same attachment atom is reused; one is grown here when no variant
  // fits.
  for (int v = 0; partTree != nullptr && v < partTree->variantCount && tree == nullptr; ++v)
    if (partTree->attachAtoms[v] == ctrl->rootAtom) {
      tree = partTree->trees[v];
      nodeCount = partTree->nodeCount;
      leading = partTree->leadingNonCovering[v];
    }
  bool ok = true;
  if (tree == nullptr) {
    // Marks the tree for release below. A tree taken from partTree stays with partTree.
    owned = true;
    ok = dbSrch2GrowSearchTree(part, &tree, &nodeCount, &leading, &sub, ctrl) != 0;
  }
  if (ok) ok = DB_CT_UTL_FIND_RINGS(part) != 0;
  if (ok && !SRCH2_AllocMapping(&sub.mapping, structure->atomCount, part)) {
    UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
    ok = false;
  }
  if (ok && nodeCount > 0) {
    // The outer mapping's marks go into the sub-search's own array, so the caller's stays as it
    // was. It must hold at least structure->atomCount entries.
    memcpy(sub.mapping.used, used, sizeof(int) * (size_t)structure->atomCount);
    sub.ckpxCache = outer->ckpxCache;
    sub.rangeRefs = outer->rangeRefs;
    DbSrch2TreeNode *cursor = tree;
    int level = 0, unwind = 0;
    ok = SRCH2_SEARCH_LEVEL(&cursor, structure, &level, nodeCount, ctrl, hits, &unwind, leading, part, &sub, nullptr,
                            0) != 0;
  }
  SRCH2_FreeMapping(&sub.mapping);
  dbSrch2FreeRxTracking(&sub);
  if (owned) SRCH2_FREE(tree);
  SRCH2_FREE(sub.stereoDefs);
  SRCH2_FREE(sub.chiralDefs);
  if (!ok) {
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("dbSrch2SearchMarkush");
    return nullptr;
  }
  return hits;
}

static int dbSrch2SearchMarkushExpr(int i, DbSrch2MarkushSearch *ms) {
  CtTable *part = ms->parts[i];
  if (part == nullptr || part->atomCount == 0) return 0;
  int found[kMaxAttachAtoms], *mapAtoms = nullptr, fromMap = 0;
  int count = attachmentAtoms(part, found, kMaxAttachAtoms, &mapAtoms, &fromMap);
  if (count < 0) {
    UTL_ERROR_ADD_TRACE("dbSrch2SearchMarkushExpr");
    return 0;
  }
  const CtAtom *M = ms->markushAtom;
  // Slot 0 gives index 1 by default. If the atom declares an order and that neighbour has order 2,
  // the index becomes 2 and the second attachment atom is the root.
  int index = ms->slot + 1;
  if (M->declaredOrderCount != 0 && ms->slot >= 0 && ms->slot < M->neighbourCount)
    index = M->neighbours[ms->slot].order;
  int root = 0;
  if (fromMap) {
    // An index outside a valence map is an error, while without a map the root just stays 0.
    if (index < 1 || index > count) {
      UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "INVALID_VALENCES", "dbSrch2SearchMarkushExpr");
      UTL_ERROR_ADD_TRACE("dbSrch2SearchMarkushExpr");
      return 0;
    }
    root = mapAtoms[index - 1];
  } else if (index >= 1 && index <= count) {
    root = found[index - 1];
  }
  if (root > part->atomCount) root = 1;
  ms->ctrl.rootAtom = root;
  DbSrch2PartTree *tree = ms->partTrees != nullptr && i < ms->partTreeCount ? ms->partTrees[i] : nullptr;
  DbSrch2Hits *hits = dbSrch2SearchMarkush(part, ms->structure, &ms->ctrl, ms->used, ms->state, tree);
  ms->ctrl.rootAtom = 0;
  if (hits == nullptr) {
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("dbSrch2SearchMarkushExpr");
    return 0;
  }
  // Empty lists are freed here, so partHits receives lists with at least one hit.
  if (hits->hitCount == 0) {
    DB_SRCH2_FREE_HITS(hits);
    return 0;
  }
  hits->partIndex = i;
  ms->partHits[i] = hits;
  return 1;
}

// Returns the number of matching parts, their indices ascending in *list. The caller owns the
// list, which is allocated even when no allowed part matches.
int dbSrch2EvaluateMarkush(DbSrch2MarkushSearch *ms, int **list, int *count) {
  *list = nullptr;
  *count = 0;
  if (ms->def->partCount <= 0) return 0;
  int *matches = (int *)SRCH2_CALLOC((size_t)ms->def->partCount, sizeof(int));
  if (matches == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSrch2EvaluateMarkush");
    return 0;
  }
  int n = 0;
  for (int i = 0; i < ms->def->partCount; ++i) {
    if (!dbSrch2PartAllowed(ms->def, i)) continue;
    if (dbSrch2SearchMarkushExpr(i, ms)) {
      matches[n++] = i;
    } else if (UTL_ERROR_IS_SET()) {
      // Just the index list is released; hit lists of earlier parts remain in ms->partHits.
      SRCH2_FREE(matches);
      UTL_ERROR_ADD_TRACE("dbSrch2EvaluateMarkush");
      return 0;
    }
  }
  *list = matches;
  *count = n;
  return n;
}
