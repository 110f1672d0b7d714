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

/* Later stages of the search (srch3_stages.cpp; the 2D stage in srch3_stage2d.cpp). The mapping and the bond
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

/* ---- Feature values, definition references and the 2D stage ----------------
 * (srch3_feat_value.cpp, srch3_stage2d.cpp)
 *
 * A feature's definition items follow its pattern slot's current hit: they
 * are remapped only when that hit changes, and every fresh 2D search of a
 * slot forgets the mapped hits, definition-atom lists and per-site values of
 * the features, constraints and spatial constraints on it (hit numbers then
 * name other hits). Values are cached per site while the bound coordinates
 * are current, and per (fitted slot, reference stamp, site) while a fit runs.
 * The item-point scratch is a process-wide stack: a value that needs the
 * value of a referenced feature computes it above its own points. */

/* One site of the feature-site mapping (owned by its type's site list). */
struct Srch3SiteList;
struct Srch3Site {
  int atomCount;                 /* distinct structure atoms of the hit */
  int lowestAtom;                /* smallest 0-based atom index among them */
  int hit;                       /* 0-based 2D hit that made the site */
  unsigned char *atomMask;       /* per structure atom: 1-based pattern atom, 0 none; atomCount > 1 only */
  const double *extensionValues; /* EXTENSION distance, dihedral, angle; not owned */
  double *centre;                /* owned, or NULL */
  Srch3SiteList **pairTable;     /* owned; one entry per macro reference, NULL entries allowed */
  int inUse;
  int number;                    /* creation order over all types of one mapping */
  Srch3Site *next;
};
/* A list of sites: an allowed-site list of a macro reference, or one entry of
 * a site's pair table (status unused there). */
struct Srch3SiteList {
  int status;
  int count;
  int capacity;
  Srch3Site **sites;
};
/* One 2D search made for a site type. */
struct Srch3SiteGroup {
  DbSrch2Hits *hits;       /* owned */
  DbSrch2Pattern *pattern; /* shared */
  Srch3Site **sites;       /* owned array, one per remaining hit */
  int siteCount;
  const char *key;         /* points into the member feature's name */
  Srch3SiteGroup *next;
};
/* Per-pair pattern data of a site type, kept from structure to structure. */
struct Srch3PairCache {
  int capacity;   /* 100 at first, doubled */
  int **filters;  /* site-atom filters */
  int **covers;   /* cover arrays */
};
enum { SRCH3_SITE_TYPES = 20 };
/* The query's per-structure site scratch, shared by every handle. */
struct Srch3SiteScratch {
  int *refTypes;       /* per macro reference (+1): site type, -1 none */
  int *refPartial;     /* 1: may stay unmatched */
  int *refPaired;      /* -1 none */
  int *refAssignments;
  Srch3Site *siteLists[SRCH3_SITE_TYPES];
  int siteCounts[SRCH3_SITE_TYPES];
  int requiredRefs[SRCH3_SITE_TYPES];
  int refCounts[SRCH3_SITE_TYPES];
  int *atomFlags[SRCH3_SITE_TYPES]; /* per structure atom, 1 in a site of the type */
  Srch3SiteGroup *groupHead[SRCH3_SITE_TYPES];
  Srch3SiteGroup *groupTail[SRCH3_SITE_TYPES];
  Srch3PairCache pairCache[SRCH3_SITE_TYPES];
  int siteCounter;
  int *sitePairs; /* siteCounter squared, -1 filled */
  int atomCount;
  int mappingResult;
  int lastCtId;
  /* The allowed-site list and the current site of each macro reference. */
  int allowedCount;
  Srch3SiteList *allowedSites;
  Srch3Site **currentSites;
};

/* The query's site scratch, NULL when none was made yet. */
Srch3SiteScratch *srch3SiteScratch(PdPharmacophore *query);

/* KQ_RING_TOLERANCE, read once per process for every fitting slot. */
double srch3RingTolerance();

int dbSrch3UpdateFeatValue(Srch3Handle *handle, int feature);
int dbSrch3UpdateFeatDefRefs(Srch3Handle *handle, int feature);
int dbSrch3UpdateConstrDefRefs(Srch3Handle *handle, int constraint);
int dbSrch3FeatRefVal(Srch3Handle *handle, const Srch3DefItem *item, double point[3], double *direction, int *defined);
int dbSrch3GetConstrDefAtoms(Srch3Handle *handle, int constraint, int key, int *count, int **atoms);
int dbSrch3RecursAtomList(Srch3Handle *handle, Srch3DefItem *items, int itemCount, int *count, int *capacity,
                          int **atoms);
DtSupport *dbSrch3GetDtSupport(Srch3Handle *handle);
/* Value computations made since the process started (caches excluded). */
long srch3ValueComputations();
/* Forgets the mapped hits and per-site values that name hits of slot p. */
void srch3ForgetSlotHits(Srch3Handle *handle, int p);

int dbSrch3HitSiteRejected(Srch3SiteList *allowed, Srch3PatternSlot *slot, int hit, int hitCount, int macroRef);
int dbSrch3SiteConflict(PdPharmacophore *query, int macroRef);
/* ---- end of feature values and the 2D stage ---- */

#endif
