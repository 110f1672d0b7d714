/* Ring perception: ring flags of atoms and bonds, the ring count (one per
 * independent cycle), every ring atom's smallest ring size, and on request
 * the table of aromatic rings of 5 to 8 atoms. The results stay in the CT
 * while its ring level is not 0; atom creation, bond-atom assignment, atom
 * attribute copies and resets set the level back to 0, and the next
 * perception recomputes everything (the ring table is dropped then). */
#ifndef KPXCHEM_CORE_CT_RINGS_H
#define KPXCHEM_CORE_CT_RINGS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 at once while the ring level is not 0; otherwise perceives (request 0). */
KPX_API int DB_CT_UTL_FIND_RINGS(CtTable *ct);
/* Perception with a request value (1 means 2, 0 is stored as level 1).
 * Returns 1 at once when the CT has a ring level and the request is 0 or
 * equal to it; another non-zero request recomputes only the smallest ring
 * sizes and the "!R" consistency test. 0 on failure: "ERROR: Ring flag on
 * atom %d inconsistent in DB_CT_UTL_FIND_RINGS\n" for a ring atom required
 * to be acyclic (no trace), or an allocation failure (trace). */
KPX_API int DB_CT_RINGS_FindRingsAndMarkDoubleBonds(CtTable *ct, int request);
/* Ring count, perceiving first when needed; -1 for NULL or a failure. */
KPX_API int DB_CT_CT_GET_RING_COUNT(CtTable *ct);
/* Builds the CT's ring table from the built-in ring patterns Ar6, Ar5, Ar7
 * and Ar8 (Markush references resolved through the loaded definitions),
 * searched with the 2D search: all 6-rings first, then 5-, 7- and 8-rings.
 * Only the first ring-count records are kept. 1, or 0 when the table cannot
 * be allocated. The patterns are parsed and compiled at the first call and
 * kept for the life of the process (on the tracked heap). */
KPX_API int DB_CT_RINGS_FindAromaticRings(CtTable *ct);
/* Ring n (1 to the ring count) of the ring table: size, atoms (0-based, in
 * ring order, lent) and aromatic flag; 0 and nothing stored when there is no
 * valid table or n is out of range. */
KPX_API int DB_CT_RINGS_GET_ATOMS(CtTable *ct, int n, int *size, int **atoms, int *aromatic);

/* ---- Ring blocks -----------------------------------------------------------
 * A ring block is a part of the graph joined by ring bonds, the bonds that lie
 * on a cycle (every bond but the bridges, found here from the bonds alone, not
 * from ring perception). A connected query whose every bond lies on one of
 * its own cycles maps into one ring block, which then has at least its atoms,
 * its bonds and its independent cycles; with as many cycles the image is the
 * whole block (what a block adds to a part with its cycles would be bridges),
 * so it has the query's atoms, bonds and branch bonds (both atoms on three
 * or more bonds of the block) exactly. That is the exact screen of the rule
 * engines ahead of a ring-system search. dbCtRingBlocks writes each block's
 * counts to blocks (room for atomCount) and returns the count, -1 when a bond
 * names no atom of the CT; work holds 5 * atomCount + bondCount ints. A
 * query's own blocks: one block holding every atom and bond means it is
 * connected with every bond on a cycle. */
typedef struct CtRingBlock {
  int atoms;
  int bonds;
  int branchBonds;
} CtRingBlock;

static inline int dbCtRingBlocks(const CtTable *ct, int *work, CtRingBlock *blocks) {
  int n = ct->atomCount, m = ct->bondCount, count = 0, a, b, top;
  int *order = work, *low = work + n, *next = work + 2 * n, *stack = work + 3 * n, *via = work + 4 * n;
  int *bridge = work + 5 * n, seen = 0;
  for (b = 0; b < m; ++b) {
    if (ct->bonds[b].atom1 < 0 || ct->bonds[b].atom1 >= n || ct->bonds[b].atom2 < 0 || ct->bonds[b].atom2 >= n)
      return -1;
    bridge[b] = 0;
  }
  for (a = 0; a < n; ++a) order[a] = -1;
  /* Depth-first order and low points; a tree bond whose child reaches no
   * earlier atom is a bridge. */
  for (a = 0; a < n; ++a) {
    if (order[a] >= 0) continue;
    top = 0;
    stack[top++] = a;
    order[a] = low[a] = seen++;
    next[a] = 0;
    via[a] = -1;
    while (top > 0) {
      int u = stack[top - 1];
      const CtAtom *atom = &ct->atoms[u];
      if (next[u] < atom->neighbourCount) {
        const CtNeighbour *nb = &atom->neighbours[next[u]++];
        int w = nb->neighbour, bond = (int)(nb->bond - ct->bonds);
        if (bond == via[u]) continue;
        if (order[w] < 0) {
          order[w] = low[w] = seen++;
          next[w] = 0;
          via[w] = bond;
          stack[top++] = w;
        } else if (order[w] < low[u]) {
          low[u] = order[w];
        }
        continue;
      }
      --top;
      if (top > 0) {
        int parent = stack[top - 1];
        if (low[u] < low[parent]) low[parent] = low[u];
        if (low[u] > order[parent]) bridge[via[u]] = 1;
      }
    }
  }
  /* Ring bonds per atom (low is free now), then the blocks: atoms joined by
   * ring bonds, each ring bond counted once. */
  for (a = 0; a < n; ++a) low[a] = 0;
  for (b = 0; b < m; ++b)
    if (!bridge[b]) ++low[ct->bonds[b].atom1], ++low[ct->bonds[b].atom2];
  for (a = 0; a < n; ++a) next[a] = -1;
  for (a = 0; a < n; ++a) {
    int atoms = 0, bonds = 0, branchBonds = 0;
    if (next[a] >= 0) continue;
    top = 0;
    stack[top++] = a;
    next[a] = count;
    while (top > 0) {
      int u = stack[--top], k;
      const CtAtom *atom = &ct->atoms[u];
      ++atoms;
      for (k = 0; k < atom->neighbourCount; ++k) {
        const CtNeighbour *nb = &atom->neighbours[k];
        int bond = (int)(nb->bond - ct->bonds);
        if (bridge[bond]) continue;
        if (u < nb->neighbour) {
          ++bonds;
          branchBonds += low[u] >= 3 && low[nb->neighbour] >= 3;
        }
        if (next[nb->neighbour] < 0) {
          next[nb->neighbour] = count;
          stack[top++] = nb->neighbour;
        }
      }
    }
    if (bonds == 0) continue;
    blocks[count].atoms = atoms;
    blocks[count].bonds = bonds;
    blocks[count].branchBonds = branchBonds;
    ++count;
  }
  return count;
}

/* 1 when one of the count blocks can hold a query's ring block: more
 * independent cycles (bonds - atoms + 1) and at least its atoms and bonds,
 * or as many cycles and its counts exactly. */
static inline int dbCtRingBlockHolds(const CtRingBlock *blocks, int count, CtRingBlock query) {
  int k;
  for (k = 0; k < count; ++k) {
    int extraCycles = (blocks[k].bonds - blocks[k].atoms) - (query.bonds - query.atoms);
    if (extraCycles > 0 && blocks[k].atoms >= query.atoms && blocks[k].bonds >= query.bonds) return 1;
    if (extraCycles == 0 && blocks[k].atoms == query.atoms && blocks[k].bonds == query.bonds &&
        blocks[k].branchBonds == query.branchBonds)
      return 1;
  }
  return 0;
}

#ifdef __cplusplus
}
#endif

#endif
