// The aromatic ring table of a CT: rings of 5 to 8 atoms found by searching
// four built-in ring patterns (Ar5..Ar8, expanded from the standard Markush
// definitions) with the 2D search, kept in the CT's ring table, which core's
// ring perception frees when it recomputes the rings and DB_CT_RINGS_GET_ATOMS
// reads. The patterns are parsed and compiled at first use and kept for the
// process (the library serves one thread at a time).
#include <stdio.h>

#include "rarozoduz.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"

namespace {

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
  UTL_DMEM_FREE(p->order, __FILE__, __LINE__);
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
  int *walk = (int *)UTL_DMEM_CALLOC((size_t)n, sizeof(int), __FILE__, __LINE__);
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
  UTL_DMEM_FREE(walk, __FILE__, __LINE__);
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
  p->order = p->size > 0 ? (int *)UTL_DMEM_CALLOC((size_t)p->size, sizeof(int), __FILE__, __LINE__) : nullptr;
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

}  // namespace

extern "C" {

KPX_API int DB_CT_RINGS_FindAromaticRings(CtTable *ct) {
  if (ct == nullptr) return 0;
  // Rings that could not be perceived for want of memory are no answer; an
  // inconsistent ring flag is reported and the table built from what is known.
  if (ct->ringLevel == 0 && !DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 0) && UTL_ERROR_IS("OUT_OF_MEMORY")) {
    UTL_ERROR_ADD_TRACE("DB_CT_RINGS_FindAromaticRings");
    return 0;
  }
  // The old table goes, as ring perception drops it when it recomputes.
  DB_CT_DELETE_RINGS(ct->ringCount, ct->rings);
  ct->rings = nullptr;
  const int capacity = ct->ringCount > 0 ? 2 * ct->ringCount : 0;
  CtRing *table = (CtRing *)UTL_DMEM_CALLOC((size_t)capacity, sizeof(CtRing), __FILE__, __LINE__);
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
      int *atoms = (int *)UTL_DMEM_CALLOC((size_t)p.size, sizeof(int), __FILE__, __LINE__);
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

}  // extern "C"
