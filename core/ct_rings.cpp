// Ring perception: one depth-first search marks ring atoms and bonds and
// counts closing bonds; smallest ring sizes come from the breadth-first ring
// search of ct_atomdist; aromatic rings of 5 to 8 atoms are found by
// searching four built-in ring patterns with the 2D search.
#include "ct_internal.h"

#include <stdio.h>

#include "ct_rings_internal.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"

namespace {

const char kFindRings[] = "DB_CT_UTL_FIND_RINGS";

struct Frame {
  int atom;
  int next;  // next neighbour slot to scan
};

void markRingBond(CtTable *ct, CtBond *bond) {
  bond->presenceMask |= CtBondInRing;
  ct->atoms[bond->atom1].presenceMask |= CtAtomInRing;
  ct->atoms[bond->atom2].presenceMask |= CtAtomInRing;
}

// Depth-first search from root (iterative, so long chains cannot exhaust
// the stack). A bond to a deeper atom already visited closes a ring and is
// counted from its upper end; a tree bond lies in a ring exactly when the
// subtree below it reaches its upper atom or higher by another bond (it is
// no bridge), which flags every bond of every cycle in linear time.
void ringSearch(CtTable *ct, int root, int *depth, int *low, CtBond **parentBond, Frame *stack) {
  int top = 0;
  depth[root] = low[root] = 1;
  parentBond[root] = nullptr;
  stack[top++] = {root, 0};
  while (top > 0) {
    Frame &frame = stack[top - 1];
    const int u = frame.atom;
    CtAtom *atom = &ct->atoms[u];
    if (frame.next < atom->neighbourCount) {
      CtNeighbour &n = atom->neighbours[frame.next++];
      const int v = n.neighbour;
      if (n.bond == parentBond[u] || v == u) continue;
      if (depth[v] == 0) {
        parentBond[v] = n.bond;
        depth[v] = low[v] = depth[u] + 1;
        stack[top++] = {v, 0};
      } else if (depth[v] < depth[u]) {
        if (depth[v] < low[u]) low[u] = depth[v];
      } else {
        markRingBond(ct, n.bond);
        ct->ringCount++;
      }
      continue;
    }
    --top;
    if (top > 0) {
      const int p = stack[top - 1].atom;
      if (low[u] < low[p]) low[p] = low[u];
      if (low[u] <= depth[p]) markRingBond(ct, parentBond[u]);
    }
  }
}

// Ring systems that are one simple cycle (every atom on exactly two ring
// bonds) have their size as every atom's smallest ring: found here in one
// pass, where the ring search would walk the whole cycle once per atom.
// cycleSize[i] receives that size, or 0 for atoms left to the search.
void simpleCycleSizes(const CtTable *ct, int *cycleSize, int *queue) {
  const int n = ct->atomCount;
  for (int i = 0; i < n; ++i) cycleSize[i] = 0;
  for (int root = 0; root < n; ++root) {
    if (cycleSize[root] != 0 || (ct->atoms[root].presenceMask & CtAtomInRing) == 0) continue;
    int head = 0, tail = 0;
    bool simple = true;
    cycleSize[root] = -1;
    queue[tail++] = root;
    while (head < tail) {
      const CtAtom *atom = &ct->atoms[queue[head++]];
      int ringBonds = 0;
      for (int k = 0; k < atom->neighbourCount; ++k) {
        if ((atom->neighbours[k].bond->presenceMask & CtBondInRing) == 0) continue;
        ++ringBonds;
        int v = atom->neighbours[k].neighbour;
        if (cycleSize[v] == 0) {
          cycleSize[v] = -1;
          queue[tail++] = v;
        }
      }
      if (ringBonds != 2) simple = false;
    }
    // Two atoms joined twice are no ring for the search: leave them to it.
    int size = simple && tail >= 3 ? tail : -1;
    for (int i = 0; i < tail; ++i) cycleSize[queue[i]] = size;
  }
  for (int i = 0; i < n; ++i)
    if (cycleSize[i] < 0) cycleSize[i] = 0;
}

bool mustNotBeInRing(const CtAtom *atom) {
  if ((atom->presenceMask & CtAtomMustBeInRing) == 0) return false;
  for (int k = 0; k < atom->attrCount; ++k)
    if (atom->attrs[k].code == CtAtomMustBeInRing && atom->attrs[k].value.i == 0) return true;
  return false;
}

// ---- Aromatic ring patterns, parsed and compiled once per process ----------

struct RingPattern {
  const char *text;
  bool tried;
  CtTable *parsed;
  CtTable *expanded;  // the parsed CT itself when nothing expanded
  DbSrch2Pattern *compiled;
  int size;    // atoms of the expanded pattern
  int *order;  // pattern atoms (0-based) in ring order
};

RingPattern gPatterns[4] = {
    {"Ar6[1]:Ar6:Ar6:Ar6:Ar6:Ar6:@1", false, nullptr, nullptr, nullptr, 0, nullptr},
    {"Ar5[1]:Ar5:Ar5:Ar5:Ar5:@1", false, nullptr, nullptr, nullptr, 0, nullptr},
    {"Ar7[1]:Ar7:Ar7:Ar7:Ar7:Ar7:Ar7:@1", false, nullptr, nullptr, nullptr, 0, nullptr},
    {"Ar8[1]:Ar8:Ar8:Ar8:Ar8:Ar8:Ar8:Ar8:@1", false, nullptr, nullptr, nullptr, 0, nullptr},
};

void dropPattern(RingPattern *p) {
  DB_SRCH2_CLOSE_PATTERN(p->compiled);
  if (p->expanded != p->parsed) DB_CT_DELETE_CT(p->expanded);
  DB_CT_DELETE_CT(p->parsed);
  DB_CT_FREE(p->order);
  p->compiled = nullptr;
  p->expanded = p->parsed = nullptr;
  p->order = nullptr;
  p->size = 0;
}

// Pattern atoms in the order of a walk around the ring, so every record
// lists bonded atoms next to each other whatever numbering the expansion
// gave; the atom order itself when the pattern is no simple ring.
void fillRingOrder(RingPattern *p) {
  const CtTable *ct = p->expanded;
  const int n = p->size;
  for (int i = 0; i < n; ++i) p->order[i] = i;
  for (int i = 0; i < n; ++i)
    if (ct->atoms[i].neighbourCount != 2) return;
  int *walk = (int *)DB_CT_CALLOC((size_t)n, sizeof(int));
  if (walk == nullptr) {
    UTL_ERROR_CLEAR();
    return;
  }
  int prev = -1, cur = 0, k = 0;
  for (; k < n && cur != -1; ++k) {
    walk[k] = cur;
    const CtAtom *atom = &ct->atoms[cur];
    int next = atom->neighbours[0].neighbour != prev ? atom->neighbours[0].neighbour : atom->neighbours[1].neighbour;
    prev = cur;
    cur = next;
    // Back at the start before every atom was seen: no single ring.
    if (cur == 0 && k + 1 < n) cur = -1;
  }
  if (k == n && cur == 0)
    for (int i = 0; i < n; ++i) p->order[i] = walk[i];
  DB_CT_FREE(walk);
}

void preparePattern(RingPattern *p) {
  if (p->tried) return;
  p->tried = true;
  // The Ar names resolve through the standard definitions: loaded first so
  // the parse binds them (a failed load is reported by the loader).
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  p->parsed = DB_IMPORT_KPX(p->text);
  if (p->parsed == nullptr) {
    if (UTL_ERROR_IS_SET()) UTL_ERROR_DUMP(stderr);
    UTL_ERROR_CLEAR();
    return;
  }
  p->expanded = DB_CT_CKPX_EXPLODE_MACROS(p->parsed);
  p->size = DB_CT_CT_GET_ATOM_COUNT(p->expanded);
  p->order = p->size > 0 ? (int *)DB_CT_CALLOC((size_t)p->size, sizeof(int)) : nullptr;
  static DbSrch2SrchCtrl ctrl;
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.stereoMode = 1;
  ctrl.markushExpansion = 2;
  ctrl.timeout = 30;
  if (p->order == nullptr || !DB_SRCH2_OPEN_PATTERN(p->expanded, &ctrl, &p->compiled)) {
    UTL_ERROR_CLEAR();
    dropPattern(p);
    return;
  }
  fillRingOrder(p);
}

void freeRingTable(CtTable *ct) {
  DB_CT_DELETE_RINGS(ct->ringCount, ct->rings);
  ct->rings = nullptr;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_RINGS_FindRingsAndMarkDoubleBonds(CtTable *ct, int request) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE(kFindRings);
    return 0;
  }
  if (request == 1) request = 2;
  if (ct->ringLevel != 0 && (request == 0 || request == ct->ringLevel)) return 1;
  const int n = ct->atomCount;
  const size_t count = n > 0 ? (size_t)n : 1;
  int *depth = (int *)DB_CT_CALLOC(count, sizeof(int));
  int *low = (int *)DB_CT_CALLOC(count, sizeof(int));
  CtBond **parentBond = (CtBond **)DB_CT_CALLOC(count, sizeof(CtBond *));
  Frame *stack = (Frame *)DB_CT_CALLOC(count, sizeof(Frame));
  if (depth == nullptr || low == nullptr || parentBond == nullptr || stack == nullptr) {
    DB_CT_FREE(depth);
    DB_CT_FREE(low);
    DB_CT_FREE(parentBond);
    DB_CT_FREE(stack);
    UTL_ERROR_ADD_TRACE(kFindRings);
    return 0;
  }
  if (ct->ringLevel == 0) {
    // Everything is recomputed: stale bond bits and an old ring table go.
    freeRingTable(ct);
    for (int i = 0; i < n; ++i) {
      ct->atoms[i].presenceMask &= ~(unsigned int)CtAtomInRing;
      ct->atoms[i].smallestRing = 0;
    }
    for (int i = 0; i < ct->bondCount; ++i) ct->bonds[i].presenceMask &= ~(unsigned int)CtBondInRing;
    ct->ringCount = 0;
    for (int i = 0; i < n; ++i)
      if (depth[i] == 0) ringSearch(ct, i, depth, low, parentBond, stack);
    dbCtRingFlagsChanged();
  }
  int *cycleSize = depth, *queue = low;  // reused as work space
  simpleCycleSizes(ct, cycleSize, queue);
  int result = 1;
  for (int i = 0; i < n; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if ((atom->presenceMask & CtAtomInRing) == 0) continue;
    if (mustNotBeInRing(atom)) {
      fprintf(stderr, "ERROR: Ring flag on atom %d inconsistent in DB_CT_UTL_FIND_RINGS\n", i + 1);
      result = 0;
      break;
    }
    int size = cycleSize[i] > 0 ? cycleSize[i] : CT_ATOM_SMALLEST_RING(ct, i);
    if (size > 0) atom->smallestRing = size;
  }
  DB_CT_FREE(depth);
  DB_CT_FREE(low);
  DB_CT_FREE(parentBond);
  DB_CT_FREE(stack);
  if (!result) return 0;
  ct->ringLevel = request == 0 ? 1 : request;
  return 1;
}

KPX_API int DB_CT_UTL_FIND_RINGS(CtTable *ct) {
  if (ct != nullptr && ct->ringLevel != 0) return 1;
  return DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 0);
}

KPX_API int DB_CT_CT_GET_RING_COUNT(CtTable *ct) {
  if (ct == nullptr) return -1;
  if (ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) return -1;
  return ct->ringCount;
}

KPX_API int DB_CT_RINGS_FindAromaticRings(CtTable *ct) {
  if (ct == nullptr) return 0;
  // Rings that could not be perceived for want of memory are no answer; an
  // inconsistent ring flag is reported and the table built from what is known.
  if (ct->ringLevel == 0 && !DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 0) && UTL_ERROR_IS("OUT_OF_MEMORY")) {
    UTL_ERROR_ADD_TRACE("DB_CT_RINGS_FindAromaticRings");
    return 0;
  }
  freeRingTable(ct);
  const int capacity = ct->ringCount > 0 ? 2 * ct->ringCount : 0;
  CtRing *table = (CtRing *)DB_CT_CALLOC((size_t)capacity, sizeof(CtRing));
  if (table == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_RINGS_FindAromaticRings");
    return 0;
  }
  ct->rings = table;
  if (ct->ringCount == 0) return 1;
  // Readers, renumbering and deletion see the first ring-count records only,
  // so later hits are not kept: nothing is written past what they free.
  for (RingPattern &p : gPatterns) preparePattern(&p);
  int filled = 0;
  for (RingPattern &p : gPatterns) {
    if (filled >= ct->ringCount) break;
    if (p.compiled == nullptr) continue;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(p.compiled, ct, 0);
    if (hits == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
    for (int h = 0; h < hitCount && filled < ct->ringCount; ++h) {
      int *atoms = (int *)DB_CT_CALLOC((size_t)p.size, sizeof(int));
      if (atoms == nullptr) {
        DB_SRCH2_FREE_HITS(hits);
        UTL_ERROR_ADD_TRACE("DB_CT_RINGS_FindAromaticRings");
        return 0;
      }
      for (int a = 0; a < p.size; ++a) atoms[a] = DB_SRCH2_GET_ATOM_MAPPING(p.order[a] + 1, hits, h, 0) - 1;
      CtRing *ring = &table[filled];
      ring->number = filled + 1;
      ring->size = p.size;
      ring->atoms = atoms;
      ring->aromatic = 1;
      ++filled;
    }
    DB_SRCH2_FREE_HITS(hits);
  }
  return 1;
}

KPX_API int DB_CT_RINGS_GET_ATOMS(CtTable *ct, int n, int *size, int **atoms, int *aromatic) {
  // A table left from before the last change of atoms or bonds is not valid.
  if (ct == nullptr || ct->rings == nullptr || ct->ringLevel == 0 || n < 1 || n > ct->ringCount) return 0;
  const CtRing *ring = &ct->rings[n - 1];
  if (size != nullptr) *size = ring->size;
  if (atoms != nullptr) *atoms = ring->atoms;
  if (aromatic != nullptr) *aromatic = ring->aromatic;
  return 1;
}

}  // extern "C"
