/* Flexible fitting: the design shared by the dt_ files.
 *
 * Slots. Six DtSupport records in static storage (dt_support.cpp), handed out
 * by DB_DT_CREATE_SUPPORT and never released: the 3D search gives each stage
 * its own slot and reuses its buffers from one structure to the next. A slot
 * owns every array it holds (tracked heap); the bound structure is borrowed.
 * structure == NULL means unbound: a failed binding leaves it so, and every
 * call that needs the tree refuses an unbound slot (dbDtCheckBound).
 *
 * Nodes. Binding (dt_tree.cpp) makes one node per atom, grown depth first
 * from the lowest atom of each fragment: roots are nodes 0 .. fragments - 1,
 * then the atoms in walk order, with ghost copies of ring-closing atoms
 * (flexible rings only) among them; atomToNode maps an atom to its real node.
 * treeNodeCount = featureBase = the count once the tree is complete; feature
 * n (1-based) of several atoms uses node featureBase + n above it.
 *
 * Frames. A DtTorsion per rotatable bond, record 0 the rigid-body frame of the
 * roots. A node's world position is R^T local + origin of its carrying frame
 * (node.torsion); a frame's pose follows from its parent's pose, its local
 * origin and rows, and its angle (a right-handed turn about row 0, the axis
 * from the parent atom to the child atom). Bit sets (one bit per torsion
 * index, bondCount / 32 + 1 words) hold the frames a node belongs to.
 *
 * Stamps. Every change of the conformation advances the slot's change stamp
 * (dbDtAdvance: past 0x40000000 it wraps to 1). A frame or node whose stamp
 * differs is recomputed when read (dt_conf.cpp); only frames that are
 * variables or lie below one follow angle changes outside a reset. Reading
 * positions allocates nothing: the refresh walks a scratch stack reserved at
 * binding.
 *
 * Terms (dbDtSetAll) and the van der Waals pair list (dbDtSetVdw) are built
 * lazily; the prepared flag says the terms, variables and dependency vectors
 * match the features, constraints and switches.
 *
 * Failures: the call's failure value with one error pending and the call's
 * name (binding: "DB_DT_SET_CT (line)") in the trace. Argument faults raise
 * ("DB_DT", "SERVICES", "ERROR", "INVALID_ARGUMENT", call). Module switches
 * (coincident atoms, the amide verdict), the scratch and the hits of the graph
 * bound last (the amide and ring-system searches, kept under a key of the
 * graph for the next binding of it, dt_tree.cpp) are process-wide and
 * unlocked: one thread at a time. */
#ifndef KPX_SEARCH3D_FITTING_DT_INTERNAL_H
#define KPX_SEARCH3D_FITTING_DT_INTERNAL_H

#include <stdlib.h>
#include <string.h>

#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"

enum { kDtSlotCount = 6 };
constexpr int kDtStampLimit = 0x40000000;
constexpr double kDtFiveDegrees = 0.08726646259971647;
constexpr double kDtPi = 3.14159265358979323846;
constexpr double kDtTiny = 1e-6;

inline int dbDtAdvance(int stamp) { return stamp + 1 > kDtStampLimit ? 1 : stamp + 1; }

/* Argument fault of a call: the pending error and the call's trace. */
void dbDtArgFail(const char *function);
/* 1 when dt is one of the six slots (and bound, for the second); else the
 * argument fault of the call. */
int dbDtCheckSlot(const DtSupport *dt, const char *function);
int dbDtCheckBound(const DtSupport *dt, const char *function);

/* 1 when the n values are all finite; else the argument fault of the call.
 * Binding refuses coordinates that are not finite, and the coordinate calls
 * never hand one out. */
int dbDtCheckFinite(const double *values, size_t n, const char *function);

/* The coincident-atom switch (DB_DT_SET_COINCIDENT_FLAG). */
int dbDtCoincidentAllowed();

/* ---- Bit sets (one bit per torsion index) ---- */
inline int dbDtBitWords(const DtSupport *dt) { return dt->structure->bondCount / 32 + 1; }
/* A zeroed bit set of n / 32 + 1 words; NULL with trace "dbDtBitInit". */
unsigned int *dbDtBitInit(int n);
inline int dbDtBitTest(const unsigned int *set, int bit) { return set != nullptr && (set[bit >> 5] >> (bit & 31)) & 1u; }
inline void dbDtBitSet(unsigned int *set, int bit) { set[bit >> 5] |= 1u << (bit & 31); }
/* Whether two sets of the slot's size share a bit. */
int dbDtBitShare(const DtSupport *dt, const unsigned int *a, const unsigned int *b);

/* ---- Growth (tracked heap); 0 with the allocator's error pending ---- */
/* Grows an array of `size`-byte records to at least `need` entries; new entries zeroed. */
int dbDtGrow(void **array, int *capacity, int need, int step, size_t size);
/* Node array and per-node van der Waals records to more than `need` entries (46, doubled). */
int dbDtCheckNodeAlloc(DtSupport *dt, int need);
/* Frees the owned lists of every node slot; 0 when a free fails. */
int dbDtFreeNodeLists(DtSupport *dt);

/* ---- Conformation (dt_conf.cpp) ---- */
/* Brings frame t up to date (force: also when inactive). */
void dbDtUpdateAggregate(DtSupport *dt, int t, int force);
/* The node's world position refreshed; NULL with trace "dbDtGetNodeCoords" when it has none. */
const double *dbDtGetNodeCoords(DtSupport *dt, int node);
int dbDtSetVdw(DtSupport *dt, int on);
int dbDtSetAll(DtSupport *dt);
inline int dbDtPrepare(DtSupport *dt) { return dt->prepared ? 1 : dbDtSetAll(dt); }
/* Identity rotation, zero translation, counters 0 (the reference ones too while numerical derivatives are on). */
void dbDtResetRotTrans(DtSupport *dt);
/* Reserves the scratch that reading positions and preparing terms use, so that neither allocates. */
int dbDtReserveScratch(int torsions);

/* ---- Minimiser settings (dt_minimize.cpp reads the environment once) ---- */
struct DtMinimizeSettings {
  int stepCount;  /* successful moves before the step grows; at least 4 */
  int resetCount; /* short line searches before the step shrinks; at least 2 */
  double adjust;  /* iteration-limit factor; 0 reads as 1.0 */
  char mode;      /* 'F' fast, 'S' slow, '2', or 0 none */
};
struct DtMinimizeLimits {
  int stepCount;
  int resetCount;
  double tolerance;
  int maxIterations;
};

inline DtMinimizeSettings dbDtReadMinimizeEnvironment() {
  DtMinimizeSettings s = {8, 4, 1.0, 0};
  if (const char *v = getenv("OLVANA_MAX_STEPCOUNT")) s.stepCount = atoi(v) <= 4 ? 4 : atoi(v);
  if (const char *v = getenv("OLVANA_MAX_RESETCOUNT")) s.resetCount = atoi(v) <= 2 ? 2 : atoi(v);
  if (const char *v = getenv("OLVANA_FLEX_ADJUST")) s.adjust = atof(v) == 0.0 ? 1.0 : atof(v);
  if (const char *v = getenv("OLVANA_FLEX_MODE")) {
    char c = v[0];
    s.mode = c == 'F' || c == 'f' ? 'F' : c == 'S' || c == 's' ? 'S' : c == '2' ? '2' : 0;
  }
  return s;
}

/* The mode's presets over the caller's tolerance and limit, then the adjust
 * factor f (when not 1): limit max(20, (int)(limit * f)), tolerance / f. */
inline DtMinimizeLimits dbDtMinimizeLimits(const DtMinimizeSettings &s, double tolerance, int limit) {
  DtMinimizeLimits out = {s.stepCount, s.resetCount, tolerance, limit};
  switch (s.mode) {
    case 'F':
      out = {8, 4, 0.02, limit == 75 || limit == 150 ? 40 : limit == 500 || limit == 1000 ? 150 : limit};
      break;
    case 'S':
      out = {8, 12, 0.0001, limit == 75 || limit == 150 ? 600 : limit};
      break;
    case '2': {
      int twoLimit = limit == 150 ? 75 : limit;
      out = {4, twoLimit + 1, 0.01, twoLimit};
      break;
    }
    default:
      break;
  }
  if (s.adjust != 1.0) {
    int adjusted = (int)(out.maxIterations * s.adjust);
    out.maxIterations = adjusted < 20 ? 20 : adjusted;
    out.tolerance /= s.adjust;
  }
  return out;
}

#endif
