/* 3D pharmacophore search: the design shared by the srch3_ files, and the
 * handle and its slots.
 *
 * Handle. DB_SRCH3_SETUP_QUERY (srch3_compile.cpp) makes a Srch3Handle that
 * borrows the query and the options and owns every slot array: one pattern
 * slot per query structure plus one for the merged 2D query, one feature
 * status per feature, one constraint, spatial and volume slot per record of
 * the query. Per-structure contents of the slots are reset by
 * DB_SRCH3_SETUP_STRUCTURE and released with the handle by
 * DB_SRCH3_FREE_SUPPORT (srch3_setup.cpp).
 *
 * Slots. The five fitting-slot links of the handle name static DtSupport
 * records of the fitting engine; they are cleared, never freed.
 *
 * Module state (srch3_state.cpp), process-wide and unlocked: the stop flag,
 * written by the watchdog thread and the interrupt handler and therefore an
 * int accessed only through __atomic builtins (the handler only stores); the
 * hit-recorded flag; the no-coordinates count; the two search counters.
 *
 * Failures: the call's failure value with its name in the trace; the few
 * messages of the compilation go to the standard error stream without an
 * error code, as callers expect.
 *
 * Stages. The private declarations follow the search's pipeline, one header
 * a stage, each opening with its own part of the design and including this
 * one: the handle and slots here (compilation, set-up, coordinate sets and
 * fitting slots); the site mapping in srch3_sites_internal.h (the 2D stage,
 * definition references, feature sites, bond paths, connectivity); the
 * geometry checks in srch3_geometry_internal.h (feature values, volume
 * scoring, constraints and spatial scoring); the fit and hits in
 * srch3_fit_internal.h (alignment, minimising, the final check, hit
 * recording and restoring, the conformation loop and the recursion). */
#ifndef KPX_SEARCH3D_SEARCH_SRCH3_INTERNAL_H
#define KPX_SEARCH3D_SEARCH_SRCH3_INTERNAL_H

#include "kpxchem.h"

#define SRCH3_ALLOC(count, type) static_cast<type *>(UTL_DMEM_CALLOC((count), sizeof(type), __FILE__, __LINE__))
#define SRCH3_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)

/* Stop flag and counters shared by the search steps. */
extern int gSrch3Stop;
extern int gSrch3HitRecorded;
extern int gSrch3Candidates;
extern int gSrch3Iterations;

/* The 3D search's work area of a query (PdPharmacophore.search3dWork),
 * shared by every handle compiled from it and released with the query. */
struct Srch3Work {
  int compiledPatternCount; /* entries of query->compiledPatterns */
  Srch3Handle *lastHandle;  /* the handle that last searched the query */
  int mappingResult;        /* of the last per-structure mapping; 0 cannot match */
  int volumesPrepared;      /* 1 once surfaces were loaded and ratios folded into the radii */
  struct Srch3SiteScratch *siteScratch; /* of the feature-site mapping; NULL until made */
};
/* The work area, made on first use; NULL when memory runs out. */
Srch3Work *srch3Work(PdPharmacophore *query);

/* Environment settings of the search, read once per process. */
struct Srch3Environment {
  int targetFactor;   /* OLVANA_TARGET_FACTOR; 16 when unset or 0 */
  int checkIterations; /* OLVANA_MAX_ITER */
  int finalIterations;
  int vdwPass;        /* OLVANA_VDW present */
  int noIntermediate; /* OLVANA_NO_INTERMEDIATE present */
  int fastPartials;   /* OLVANA_FAST_PARTIALS present */
};
/* Reads the variables now (echoing a set target factor on standard output);
 * srch3_env.cpp holds nothing else, so a test may build it in. */
Srch3Environment srch3ReadEnvironment();
/* The settings of the first search of the process, and the target scale of
 * the goodness of fit. */
extern Srch3Environment gSrch3Environment;
extern double gSrch3TargetScale;



/* Appends value to a growable int list (count, capacity, list) by step. */
int srch3AppendInt(int *count, int *capacity, int **list, int value, int step);

/* ---- Coordinate sets and fitting slots (srch3_coordset.cpp) ---- */
/* Takes fitting slot `number` and binds the structure at coordinates with
 * the search's ring and amide tolerances (numerical derivatives on when
 * asked); NULL with "dbSrch3GetDtSupport" traced. */
DtSupport *srch3BindFittingSlot(Srch3Handle *handle, int number, const double *coordinates, int numerical);
/* Binds coordinate set `attribute` for the search, resetting what belonged
 * to the set bound before: 1, or 0 with "dbSrch3ChangeCoordSets" traced (no
 * such set, or fewer points than atoms). */
int srch3BindCoordinateSet(Srch3Handle *handle, int attribute);
/* KQ_RING_TOLERANCE, read once per process for every fitting slot. */
double srch3RingTolerance();

#endif
