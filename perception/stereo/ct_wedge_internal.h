// Wedges of a connection table as the chirality modules see them.
//
// Data model. A wedge is a CT attribute CtCtWedgeUp, CtCtWedgeDown or CtCtWedgeEither whose list
// holds two 1-based atoms, the narrow end (the stereocentre) first. Seen from a centre a wedge
// has a kind: 1 up, 2 down, 6 either; seen from its wide end up and down swap. A wedge is
// emptied by releasing its list and leaving its record in place with type 0, so that the ids of
// the later attributes stay what they were.
//
// Module state, process-wide because the library serves one thread at a time:
// - the wedge table: per wedge attribute whose atoms are bonded, in attribute order, its type,
//   narrow end, wide end (1-based) and the 1-based bond joining them, filled by
//   dbCtChiralCollectWedges;
// - the centre table: per centre, in order of first entry, its 1-based atom and at most four
//   entries {other atom, kind, 0-based attribute index}; filled by DB_CT_CHIRAL_FIX_WEDGE_BONDS
//   and the correctness check, read by DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES.
// Both tables grow as needed (standard containers; std::bad_alloc is caught where they are
// filled and raised as the tracked heap's OUT_OF_MEMORY).
//
// Failures. The helpers answer false (or -1) with the error pending; the exported calls add
// their own trace and return their documented failure value.
#ifndef KPXCHEM_PERCEPTION_CT_WEDGE_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_WEDGE_INTERNAL_H

#include "kpxchem/perception.h"

// Wedge kinds as seen from a centre.
enum { kWedgeKindUp = 1, kWedgeKindDown = 2, kWedgeKindEither = 6 };

struct DbCtWedgeEntry {
  int type;    // CtCtWedgeUp, CtCtWedgeDown or CtCtWedgeEither
  int narrow;  // 1-based
  int wide;    // 1-based
  int bond;    // 1-based
};

struct DbCtCentreEntry {
  int atom;  // 1-based
  int count;
  int others[4];  // 1-based
  int kinds[4];
  int attrs[4];  // 0-based CT-attribute indices
};

// 0-based bond joining two 1-based atoms, -1 when none or out of range.
int dbCtWedgeBondBetween(const CtTable *ct, int a, int b);
// The two atoms of a wedge attribute, 1-based; false when it has no pair.
bool dbCtWedgeAtoms(const CtAttribute *attr, int *first, int *second);
bool dbCtIsWedgeType(int type);
// The presence mask's wedge bits follow the attributes after a change of type.
void dbCtWedgeRefreshMask(CtTable *ct);

// Fills the wedge table from the CT and returns its entry count; -1 when memory runs out.
int dbCtChiralCollectWedges(CtTable *ct);
int dbCtChiralWedgeCount(void);
const DbCtWedgeEntry *dbCtChiralWedgeAt(int index);

// Empties the centre table; adds one wedge under a centre (a fifth entry is ignored). false when
// memory runs out (error pending).
void dbCtChiralClearCentres(void);
bool dbCtChiralAddCentreEntry(int atom, int other, int kind, int attr);
int dbCtChiralCentreCount(void);
const DbCtCentreEntry *dbCtChiralCentreAt(int index);

// The kind of a wedge type seen from its narrow end (fromWide false) or its wide end.
int dbCtWedgeKind(int type, bool fromWide);
// The first chirality entry of an atom (0-based), nullptr when it has none.
CtAtomAttr *dbCtChiralEntry(CtTable *ct, int atom);
// The 2D coordinates of the CT: the last CtCtCoord2d set holding one point per atom, nullptr
// when there is none.
double *dbCtChiralCoords2d(CtTable *ct);
// Whether a value computed from wedges (N, I or U) stands for the stored value: equal, or, for a
// stored R/S or D/L value, equal after converting the computed one to that style. 1 yes, 0 no,
// -1 on failure (error pending). *converted (optional) receives the computed value in the stored
// style (the computed value itself when it cannot be converted).
int dbCtChiralSameValue(CtTable *ct, int atom, int stored, int computed, CipContext *ctx, int *converted);

#endif
