// Ring perception: one depth-first search marks ring atoms and bonds and
// counts closing bonds; smallest ring sizes come from the breadth-first ring
// search of ct_atomdist. The aromatic ring table, found by 2D search, is
// filled by perception (perception/ct_rings_arom.cpp); this file frees it
// when it recomputes the rings and reads it back.
#include "ct_internal.h"

#include <stdio.h>

#include "ct_rings_internal.h"
#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"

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
