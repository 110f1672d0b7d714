/* 3D pharmacophore search: the design shared by the srch3_ files.
 *
 * Handle. DB_SRCH3_SETUP_QUERY (srch3_compile.cpp) makes a Srch3Handle that
 * borrows the query and the options and owns every slot array: one pattern
 * slot per query structure plus one for the merged 2D query, one feature
 * status per feature, one constraint, spatial and volume slot per record of
 * the query. Per-structure contents of the slots are reset by
 * DB_SRCH3_SETUP_STRUCTURE and released with the handle by
 * DB_SRCH3_FREE_SUPPORT (srch3_release.cpp).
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
 * error code, as callers expect. */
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

/* Releases a query's site scratch, as for a query never searched. */
extern "C" void dbSrch3ResetSpatialSupport(PdPharmacophore *query);

/* Partial-match state of the running search, shared with the recursion. */
struct Srch3PartialState {
  int total;
  int optionalLeft;
  int matchedNow;
  int best;
};
extern Srch3PartialState gSrch3Partial;

/* Later stages of the search (srch3_stages.cpp). The mapping and the bond
 * paths answer 1 (may match), 0 (cannot match) or -1 (failure). */
int dbSrch3Do2dSearch(Srch3Handle *handle, int slot, int maxHits);
int dbSrch3SetupFeatureMaps(Srch3Handle *handle);
int dbSrch3SetupBondPaths(Srch3Handle *handle);
int dbSrch3SpatialConnectivity(Srch3Handle *handle);
int dbSrch3DoSearch(Srch3Handle *handle);

/* Compilation steps (srch3_compile.cpp). */
int dbSrch3TargetsFromCoords(PdPharmacophore *query, Srch3Handle *handle, int feature);
int dbSrch3AddAtomAsFeature(Srch3Handle *handle, int ct, int atom);
int dbSrch3AddFeatToTree(Srch3Handle *handle, int *nodeCount, int feature, int *featureNode, int *patternNode);
int dbSrch3AddPatternToTree(Srch3Handle *handle, int *nodeCount, int ct, int *patternNode, int optional);

/* Appends value to a growable int list (count, capacity, list) by step. */
int srch3AppendInt(int *count, int *capacity, int **list, int value, int step);

#endif
