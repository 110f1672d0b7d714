// The 2D search as the library's rule engines use it: Kekule forms,
// aromaticity, the layout templates, the 3D search's slot bindings and the
// screens run dozens of searches of one structure that they change
// themselves between searches. The one header of the 2D search that other
// folders include; the boundary check allows it by name, with its users, on
// the "engine:" line of scripts/upward-calls.allow.
//
// An engine run is begun on a prepared structure (DB_SRCH2_INIT_STRUCTURE
// done) and kept while only the rule engine changes it. What the driver of a
// public search works out from the structure at every search is then worked
// out once: the covered marks, the heavy and Markush atom counts, per atom
// the simple bond types it has (a byte of type bits), and per element root
// the atoms of that element (listed at the first search rooted there), and
// per bond whether its expression holds OR or NOT (noted at its first
// test). A search of the run lists its root candidates from those:
// the atoms of the root pattern atom's element (or all, for a generic root)
// that have, for every pattern bond of the root, a bond whose simple type can
// stand for it, in increasing atom order as the full walk takes them, so the
// first hit is the full walk's first hit. The bond screen holds only where a
// refused candidate could have had no effect of its own: a pattern of element
// and generic atoms without IS=/NOT= lists, no reaction map, no symmetry
// checks, no error pending; elsewhere the candidates are those of a public
// search.
//
// A ring pattern whose atoms some turn or reflection keeping every test takes
// onto each other (the six-ring rules of aromaticity) is anchored where every
// mapping onto the same atoms passes the same tests (element atoms only, hits
// of distinct atoms or bonds, no stereo or callback, no hit cap): the level
// runs from each root in turn and never steps onto an atom before it, and a
// root with fewer than two later neighbours that may close a cycle is not
// tried. What it leaves out maps an atom before its root, so its atoms were
// reached from that atom and recorded earlier: the hits, their order and
// their mappings are the full walk's.
//
// The engine tells the run of every bond whose type it changed
// (dbSrch2EngineBondChanged); any other change to the structure ends the run
// (begin it again). A search of another structure, or one whose pattern or
// control record asks for more than the run keeps (a Markush structure,
// combinatorial caches, a start atom), is a public search. A run owns plain-
// heap scratch only; it fails with the 2D search's allocation failure.
// Hits and results are those of DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1).
#ifndef KPXCHEM_SEARCH2D_SRCH2_ENGINE_H
#define KPXCHEM_SEARCH2D_SRCH2_ENGINE_H

#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"

struct DbSrch2Engine;

// A new run, not begun; nullptr when memory runs out (raised).
DbSrch2Engine *dbSrch2EngineNew(void);
void dbSrch2EngineFree(DbSrch2Engine *engine);
// Begins a run on the structure (prepared by the caller): 1, or 0 when
// memory runs out (raised; the run is then not begun and searches are public).
int dbSrch2EngineBegin(DbSrch2Engine *engine, CtTable *structure);
// Ends the run: later searches are public until the next begin.
void dbSrch2EngineEnd(DbSrch2Engine *engine);
// The engine changed the simple type of bond (0-based) of the run's structure.
void dbSrch2EngineBondChanged(DbSrch2Engine *engine, int bond);
// DB_SRCH2_SEARCH_PATTERN(pattern, structure, 1), with what the run keeps
// when structure is the run's.
DbSrch2Hits *dbSrch2EngineSearch(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure);
// dbSrch2EngineSearch for a caller that knows no hit of the pattern has its
// root outside roots (0-based atoms, any order) and the atoms from fromAtom
// on: the run tries only those, in increasing atom order as the full walk
// does, so the hits are the same. A search the run does not list roots for
// tries every root.
DbSrch2Hits *dbSrch2EngineSearchRoots(DbSrch2Engine *engine, DbSrch2Pattern *pattern, CtTable *structure,
                                      const int *roots, int rootCount, int fromAtom);

// ---- Ring blocks -----------------------------------------------------------
// A ring block is a part of the graph joined by ring bonds, the bonds that lie
// on a cycle (every bond but the bridges, found here from the bonds alone, not
// from ring perception). A connected query whose every bond lies on one of
// its own cycles maps into one ring block, which then has at least its atoms,
// its bonds and its independent cycles; with as many cycles the image is the
// whole block (what a block adds to a part with its cycles would be bridges),
// so it has the query's atoms, bonds and branch bonds (both atoms on three
// or more bonds of the block) exactly. That is the exact screen of the rule
// engines ahead of a ring-system search. dbSrch2EngineRingBlocks writes each
// block's counts to the first entries of blocks and returns the count, -1 when
// a bond names no atom of the CT; it sizes blocks and its scratch work, which a
// caller may keep from one structure to the next. A
// query's own blocks: one block holding every atom and bond means it is
// connected with every bond on a cycle.
struct DbSrch2RingBlock {
  int atoms;
  int bonds;
  int branchBonds;
};

static inline int dbSrch2EngineRingBlocks(const CtTable *ct, std::vector<int> &scratch,
                                          std::vector<DbSrch2RingBlock> &blocks) {
  int n = ct->atomCount, m = ct->bondCount, count = 0, a, b, top;
  scratch.resize(5 * (size_t)n + (size_t)m);
  blocks.resize((size_t)n + 1);
  int *work = scratch.data();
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
static inline int dbSrch2EngineRingBlockHolds(const DbSrch2RingBlock *blocks, int count, DbSrch2RingBlock query) {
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

#endif
