// IS=/NOT= query lists of pattern atoms and the leaf test of R, X and Rx
// group atoms. A multi-atom query is searched with a compiled sub-search
// that is built at its first use and kept until the end of the outer search.
#include "srch2_internal.h"

#include <string.h>

#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// A sub-search compiled from one list node's query: the tree, the state it runs on and the control
// block it was grown with. searchQuery makes and reuses it, and freeCache releases it.
struct QualCache {
  // Not owned: freeCache leaves it alone. searchQuery compares it with the node's query before
  // each reuse.
  const CtTable *query;  // the CT the tree was grown for
  DbSrch2SearchTree tree;
  int nodeCount;
  int leadingNonCovering;
  DbSrch2SearchState state;
  // Kept with the tree. Its settings date from the first use of the node; between runs only
  // startAtom changes.
  DbSrch2SrchCtrl ctrl;
};

// The list nodes carry no room for the cache, so it is kept beside them.
std::map<const CtIsNotNode *, QualCache *> &caches() {
  // The key is the address of the list node, and the table owns the caches it points to.
  static std::map<const CtIsNotNode *, QualCache *> table;
  return table;
}

// Also takes a half-built cache: buildCache starts from a zeroed block, so members it has not
// reached are still null. The members go before the block that holds them.
void freeCache(QualCache *cache) {
  if (cache == nullptr) return;
  SRCH2_FreeMapping(&cache->state.mapping);
  SRCH2_FREE(cache->tree);
  SRCH2_FREE(cache->state.stereoDefs);
  SRCH2_FREE(cache->state.chiralDefs);
  SRCH2_FREE(cache);
}

// Rings and stereo form are worked out on the query CT itself, not on a copy, and before the tree
// is grown from it. Any failure frees the cache and returns null. The caller fills in the query
// field.
QualCache *buildCache(CtTable *query, const DbSrch2SrchCtrl *outer) {
  QualCache *cache = (QualCache *)SRCH2_CALLOC(1, sizeof(QualCache));
  if (cache == nullptr) return nullptr;
  DbSrch2SrchCtrl &c = cache->ctrl;
  c.hitMode = 0;
  // Charges and isotopes are compared whatever the outer search asks for, while stereo, interrupt
  // and generic settings follow it.
  c.compareCharges = 1;
  c.compareIsotopes = 1;
  // An outer mode of 0 becomes 1; any other mode is taken over as it is.
  c.stereoMode = outer->stereoMode != 0 ? outer->stereoMode : 1;
  c.trapInterrupt = outer->trapInterrupt;
  // One hit is enough, since searchQuery only asks whether there is any.
  c.maxHits = 1;
  c.rootAtom = query->anchor;
  c.genericMatching = outer->genericMatching;
  c.markushExpansion = 2;
  c.reactionMap = 1;
  if (!DB_CT_UTL_FIND_RINGS(query)) {
    freeCache(cache);
    return nullptr;
  }
  if (!dbSrch2MakeNiFormat(query)) {
    // These two errors do not stop the build: the tree is grown from the query as the conversion
    // left it. The error is cleared so that it does not look like a failure of the search. Any
    // other error ends the build.
    if (UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") || UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")) {
      UTL_ERROR_CLEAR();
    } else {
      freeCache(cache);
      return nullptr;
    }
  }
  if (!dbSrch2GrowSearchTree(query, &cache->tree, &cache->nodeCount, &cache->leadingNonCovering, &cache->state, &c)) {
    freeCache(cache);
    return nullptr;
  }
  return cache;
}

// 1 found, 0 not, -1 failure.
int searchQuery(CtTable *structure, const CtAtom *s, const CtIsNotNode *node, int rootBinding,
                const DbSrch2SrchCtrl *outer) {
  std::map<const CtIsNotNode *, QualCache *> &table = caches();
  QualCache *cache = nullptr;
  auto it = table.find(node);
  // A cache left behind by a search that never reached its driver's end
  // belongs to another CT when the list node was reused.
  if (it != table.end() && it->second->query != node->query) {
    // The entry leaves the table together with its cache, so no freed pointer stays behind;
    // setting the iterator to the end then sends control into the build below.
    freeCache(it->second);
    table.erase(it);
    it = table.end();
  }
  if (it != table.end()) {
    cache = it->second;
  } else {
    cache = buildCache(node->query, outer);
    if (cache == nullptr) return -1;
    cache->query = node->query;
    // Inserting into the map can throw when memory runs out. The guard then runs the second
    // function, which frees the cache that no table entry owns yet.
    bool kept = utlGuardAllocElse(
        "dbSrch2EvalQualAtom",
        [&] {
          table[node] = cache;
          return true;
        },
        [&] {
          freeCache(cache);
          return false;
        },
        kSrch2Alloc);
    if (!kept) return -1;
  }
  // A tree without nodes can find nothing. The cache stays in the table, so the next call gets
  // here without building again.
  if (cache->nodeCount == 0) return 0;
  CtTable *query = node->query;
  DbSrch2Hits *hits = DB_SRCH2_ALLOC_HITS(query->atomCount, query->bondCount);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_ALLOC_HITS");
    return -1;
  }
  // The driver's mapping blocks, one nesting level down: no heap per sub-search.
  int mappingToken = -1;
  if (!dbSrch2AcquireMapping(&cache->state.mapping, structure->atomCount, query, &mappingToken)) {
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_ADD_TRACE("SRCH2_AllocMapping");
    return -1;
  }
  // Start atoms are numbered from 1 and 0 means none: with root binding, the atom at index 4 gives
  // 5. This needs s to point into structure->atoms.
  cache->ctrl.startAtom = rootBinding ? (int)(s - structure->atoms) + 1 : 0;
  // The search gets the address of a local cursor, so cache->tree keeps pointing at the root for
  // the next run and for freeCache.
  DbSrch2TreeNode *cursor = cache->tree;
  int level = 0, unwind = 0;
  int ok = SRCH2_SEARCH_LEVEL(&cursor, structure, &level, cache->nodeCount, &cache->ctrl, hits, &unwind,
                              cache->leadingNonCovering, query, &cache->state, nullptr, 0);
  // The control block outlives this call, so the start atom must not carry over to the next one.
  cache->ctrl.startAtom = 0;
  // Read before the hit set is freed below.
  int found = hits->hitCount > 0;
  dbSrch2ReleaseMapping(&cache->state.mapping, mappingToken, ok);
  dbSrch2FreeRxTracking(&cache->state);
  if (!DB_SRCH2_FREE_HITS(hits)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_FREE_HITS");
    return -1;
  }
  // A failed search answers -1 even if it had recorded a hit before failing.
  return ok ? found : -1;
}

// The NOT is counted over the whole expression, so it need not stand at the chirality term itself.
bool hasChiralityNot(const CtAtom *a) {
  if ((a->presenceMask & CtAtomChirality) == 0 || a->expression == nullptr) return false;
  int nAnd = 0, nOr = 0, nNot = 0;
  DB_CT_EXPR_COUNT(a->expression, &nAnd, &nOr, &nNot);
  return nNot > 0;
}

// An element-like query atom a against structure atom s.
int elementFound(CtAtom *s, CtAtom *a, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *queryCt) {
  // Atomic numbers are not compared here; the callers have matched them already. The reaction map
  // comes first and can refuse the atom alone.
  if (!dbSrch2ReactionMapHolds(s, a, ctrl)) return 0;
  // With nothing to evaluate the atom is accepted. A chirality atom with a NOT in its expression
  // is accepted too, without evaluating any of its terms.
  if (a->expression == nullptr || hasChiralityNot(a)) return 1;
  DbSrch2AtomCmpContext c = {s, a, ctrl, structure, queryCt, nullptr, nullptr};
  return DB_CT_EXPR_EVAL(a->expression, dbSrch2AtomAttrCompare, &c, nullptr, nullptr) != 0;
}

// Structure atom s against part atom b: s a Markush reference is taken part by part.
int partAtomFound(CtAtom *s, CtAtom *b, DbSrch2SrchCtrl *ctrl, CtTable *structure, CtTable *partCt) {
  if (s->atomClass != CtAtomMarkushRef) return elementFound(s, b, ctrl, structure, partCt);
  return dbSrch2AtomExprCheck(s, b, ctrl, structure, partCt);
}

// Returns -1 so that the caller can pass the result straight on. A definition without a name is
// reported as IN-LINE.
int multiAtomMarkush(const CtAtom *a) {
  std::string message = "Markush \"";
  message += a->classValue.name != nullptr ? a->classValue.name : "IN-LINE";
  message += "\" in Qualifier list resolves to more than one atom.\n";
  UTL_ERROR_SET("DB_SRCH2", "SEARCH", "ERROR", "MULTI-ATOM-MARKUSH", "dbSrch2EvalQualAtom");
  UTL_ERROR_SET_MESSAGE(message.c_str());
  UTL_ERROR_ADD_TRACE("dbSrch2EvalQualAtom");
  return -1;
}

// Zero for an atom that is no element, which makes the z > 0 and z > 1 tests in oneAtomQuery fail
// for it.
int atomicNumber(const CtAtom *s) { return s->atomClass == CtAtomElement ? s->classValue.number : 0; }

// One-atom query: 1 found, 0 not, 2 the whole list answers 0, -1 failure.
int oneAtomQuery(CtTable *structure, CtAtom *s, CtTable *query, DbSrch2SrchCtrl *ctrl) {
  CtAtom *a = &query->atoms[0];
  switch (a->atomClass) {
    case CtAtomGeneric:
      // Hydrogen against Hev ends the whole list, not just this entry: for the list Hev, H a
      // hydrogen atom answers 0 here and the H entry is not reached.
      if (a->classValue.number == CtGenericHev && s->atomClass == CtAtomElement && s->classValue.number <= 1) return 2;
      return dbSrch2AtomExprCheck(s, a, ctrl, structure, query);
    case CtAtomElement:
      if (s->atomClass != CtAtomElement || s->classValue.number != a->classValue.number) return 0;
      return elementFound(s, a, ctrl, structure, query);
    case CtAtomMarkushRef: {
      MarkushDef *def = dbSrch2AtomDef(a);
      if (def == nullptr) return 0;
      if (def->markushClass == MarkushClassSimpleChoice && def->partCount == 0) return 0;
      // Any class but a simple choice must have exactly one part of exactly one atom. The tests
      // run in this order so that parts[0] is read only once it is known to exist.
      if (def->markushClass != MarkushClassSimpleChoice &&
          (def->partCount != 1 || def->parts == nullptr || def->parts[0] == nullptr || def->parts[0]->atomCount != 1))
        return multiAtomMarkush(a);
      int z = atomicNumber(s);
      for (int i = 0; i < def->partCount; ++i) {
        CtTable *part = def->parts[i];
        if (part == nullptr || part->atomCount == 0) continue;
        CtAtom *b = &part->atoms[0];
        // Carbon (z = 6) fits Any, Hev and element 6; hydrogen (z = 1) fits Any and element 1; an
        // atom that is no element (z = 0) fits Any only. A part that does not fit, or whose check
        // finds nothing, gives way to the next.
        bool fits = (b->atomClass == CtAtomGeneric && b->classValue.number == CtGenericAny) ||
                    (b->atomClass == CtAtomGeneric && b->classValue.number == CtGenericHev && z > 1) ||
                    (b->atomClass == CtAtomElement && b->classValue.number == z && z > 0);
        if (fits && partAtomFound(s, b, ctrl, structure, part)) return 1;
      }
      return 0;
    }
    // This value is outside the four answers, so dbSrch2EvalQualAtom passes the query on to
    // searchQuery.
    default: return -3;  // searched
  }
}

}  // namespace

// The entries are alternatives, tried in list order until one decides. The answer says only
// whether something was found; turning it round for NOT is left to the caller, as in groupIsNot.
int dbSrch2EvalQualAtom(CtTable *structure, CtTable *patternCt, CtAtom *s, CtAtom *p, CtIsNotNode *list,
                        int rootBinding, DbSrch2SrchCtrl *ctrl) {
  (void)patternCt;
  (void)p;
  for (const CtIsNotNode *node = list; node != nullptr; node = node->next) {
    CtTable *query = node->query;
    // An empty query counts as neither a match nor a failure, so a list of nothing else answers 0.
    if (query == nullptr || query->atomCount == 0) continue;
    int r = -3;
    if (query->atomCount == 1) r = oneAtomQuery(structure, s, query, ctrl);
    if (r == -3) r = searchQuery(structure, s, node, rootBinding, ctrl);
    if (r < 0) {
      UTL_ERROR_ADD_TRACE("dbSrch2EvalQualAtom");
      return -1;
    }
    if (r == 2) return 0;
    if (r == 1) return 1;
  }
  return 0;
}

// Finds the caches by walking the pattern's own lists, nested ones included. The depth limit ends
// the recursion after level 64.
static void freeCachesOf(CtTable *ct, int depth) {
  if (ct == nullptr || depth > 64) return;
  std::map<const CtIsNotNode *, QualCache *> &table = caches();
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    for (int e = 0; e < atom->attrCount; ++e) {
      if (atom->attrs[e].code != CtAtomIs && atom->attrs[e].code != CtAtomNot) continue;
      for (const CtIsNotNode *node = atom->attrs[e].value.isNot; node != nullptr; node = node->next) {
        auto it = table.find(node);
        if (it != table.end()) {
          freeCache(it->second);
          table.erase(it);
        }
        // Done whether or not the node had a cache: a one-atom query may have been answered
        // without one and still carry lists of its own.
        freeCachesOf(node->query, depth + 1);
      }
    }
  }
}

// Must run while the pattern's list nodes still exist, because their addresses are the keys of the
// table.
void dbSrch2FreeQualCaches(CtTable *patternCt) {
  if (caches().empty()) return;
  freeCachesOf(patternCt, 0);
}

// ---- Group leaf test ---------------------------------------------------------

namespace {

bool isHydrogenAtom(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number == 1; }

// Copies the group's atoms into a CT of their own and runs the list on that. Without root binding
// a multi-atom query may match anywhere in the copy, while a one-atom query is tested against its
// first atom.
int groupIsNot(const CtAtomAttr *entry, DbSrch2GroupContext *c) {
  std::vector<int> atoms((size_t)c->atomCount);
  // The context holds indices from 0 and the copy takes numbers from 1: atoms 4 and 7 are passed
  // as 5 and 8.
  for (int i = 0; i < c->atomCount; ++i) atoms[(size_t)i] = c->atoms[i] + 1;
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(c->structure, c->atomCount, atoms.data(), &map, 0);
  if (copy == nullptr || copy->atomCount == 0) {
    if (copy != nullptr) DB_CT_DELETE_CT(copy);
    return 0;
  }
  int r = dbSrch2EvalQualAtom(copy, c->patternCt, &copy->atoms[0], c->patternAtom, entry->value.isNot, 0, c->ctrl);
  DB_CT_DELETE_CT(copy);
  // A failure makes the leaf false for IS and for NOT alike; it must not be read as "not found",
  // which would make NOT true.
  if (r < 0) return 0;
  return entry->code == CtAtomIs ? r > 0 : r == 0;
}

}  // namespace

// Leaves are numbered from 1 in the order of the pattern atom's attributes; a number outside that
// range is false.
int dbSrch2EvalAtomQualifier(int leaf, void *arg) {
  DbSrch2GroupContext *c = (DbSrch2GroupContext *)arg;
  const CtAtom *P = c->patternAtom;
  if (leaf < 1 || leaf > P->attrCount) return 0;
  const CtAtomAttr *entry = &P->attrs[leaf - 1];
  // Read before the code is known, so these two mean something only for codes that store integers
  // there. The other cases read the entry again.
  int value = entry->value.i, op = entry->second.i;
  int boundary = c->groupAtom->neighbourCount;
  CtTable *st = c->structure;
  switch (entry->code) {
    case CtAtomIs:
    case CtAtomNot: return groupIsNot(entry, c);
    case CtAtomF: return boundary == P->neighbourCount;
    // A value of -9999 stands for the pattern atom's own neighbour count.
    case CtAtomTac: return DB_CT_UTL_COMPARE_INTS(boundary, op, value == -9999 ? P->neighbourCount : value);
    case CtAtomMolWeight: {
      double sum = 0.0;
      for (int i = 0; i < c->atomCount; ++i) sum += dbCtAtomicWeight(&st->atoms[c->atoms[i]]);
      // A value of 1 asks for equality with one number; otherwise the sum must lie in the range,
      // and a missing range is false.
      if (entry->value.i == 1) return DB_CT_UTL_COMPARE_DOUBLES(sum, QueryCompareEq, entry->third.d);
      return entry->third.range != nullptr && DB_CT_RANGE_COMPARE_NUMBER(entry->third.range, sum);
    }
    case CtAtomNtc: {
      int n = 0;
      for (int i = 0; i < c->atomCount; ++i) {
        const CtAtom *a = &st->atoms[c->atoms[i]];
        int d = a->neighbourCount, h = 0;
        for (int k = 0; k < d; ++k) h += isHydrogenAtom(&st->atoms[a->neighbours[k].neighbour]);
        // Counts atoms with at least two neighbours that are not hydrogen: four neighbours with
        // two hydrogens count (2 < 3), with three they do not. Neighbours outside the group are
        // included.
        if (d > 1 && h < d - 1) ++n;
      }
      return DB_CT_UTL_COMPARE_INTS(n, op, value);
    }
    case CtAtomHtc: {
      int n = 0;
      for (int i = 0; i < c->atomCount; ++i) {
        const CtAtom *a = &st->atoms[c->atoms[i]];
        int z = a->atomClass == CtAtomElement ? a->classValue.number : 0;
        if (z == 7 || z == 8 || z == 15 || z == 16) ++n;
      }
      return DB_CT_UTL_COMPARE_INTS(n, op, value);
    }
    case CtAtomHac: {
      int n = 0;
      for (int i = 0; i < c->atomCount; ++i) {
        const CtAtom *a = &st->atoms[c->atoms[i]];
        if (a->atomClass == CtAtomElement && a->classValue.number > 1) ++n;
      }
      return DB_CT_UTL_COMPARE_INTS(n, op, value);
    }
    case CtAtomMustBeInRing: {
      // An atom with a single neighbour cannot lie in a ring, so the wanted value alone decides.
      if (c->atomCount == 1) {
        const CtAtom *a = &st->atoms[c->atoms[0]];
        if (a->neighbourCount == 1) return value == 0;
      }
      for (int i = 0; i < c->atomCount; ++i) {
        const CtAtom *a = &st->atoms[c->atoms[i]];
        // In larger groups end atoms are passed over, and the remaining atoms must all agree with
        // the wanted value.
        if (c->atomCount >= 2 && a->neighbourCount == 1) continue;
        bool ring = (a->presenceMask & CtAtomInRing) != 0;
        if (ring != (value != 0)) return 0;
      }
      return 1;
    }
    // Each atom of the group needs a user value equal in both texts; a null text matches nothing.
    case CtAtomUserValue:
      for (int i = 0; i < c->atomCount; ++i) {
        const CtAtom *a = &st->atoms[c->atoms[i]];
        bool same = false;
        for (int e = 0; e < a->attrCount && !same; ++e) {
          const CtAtomAttr &s = a->attrs[e];
          same = s.code == CtAtomUserValue && s.second.text != nullptr && entry->second.text != nullptr &&
                 strcmp(s.second.text, entry->second.text) == 0 && s.value.text != nullptr &&
                 entry->value.text != nullptr && strcmp(s.value.text, entry->value.text) == 0;
        }
        if (!same) return 0;
      }
      return 1;
    case CtAtomFormalCharge: {
      if (c->ctrl->compareCharges == 0) return 1;
      int sum = 0;
      for (int i = 0; i < c->atomCount; ++i) {
        CtAtom *a = &st->atoms[c->atoms[i]];
        if (a->atomClass != CtAtomElement) continue;
        for (int e = 0; e < a->attrCount; ++e)
          if (a->attrs[e].code == CtAtomFormalCharge) {
            sum += a->attrs[e].value.i;
            // Only the first charge entry of an atom counts. Atoms without one add 0, so charges
            // of +1 and -1 sum to 0.
            break;
          }
      }
      return DB_CT_UTL_COMPARE_INTS(sum, op, value);
    }
    case CtAtomFractionalCharge: {
      double sum = 0.0;
      for (int i = 0; i < c->atomCount; ++i) {
        CtAtom *a = &st->atoms[c->atoms[i]];
        if (a->atomClass != CtAtomElement) continue;
        for (int e = 0; e < a->attrCount; ++e)
          if (a->attrs[e].code == CtAtomFractionalCharge) {
            sum += a->attrs[e].value.d;
            break;
          }
      }
      // Here the operator is in third and the number is a double, so the op and value read at the
      // top are not used.
      return DB_CT_UTL_COMPARE_DOUBLES(sum, entry->third.i, entry->value.d);
    }
    default: return 0;
  }
}
