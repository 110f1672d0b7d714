/* 3D pharmacophore search: the compiled search handle and its records, the
 * caller's options, query compilation, structure set-up and release, and the
 * module's counters.
 *
 * A search is used in three steps: DB_SRCH3_SETUP_QUERY compiles a query into
 * a handle that borrows the query and the options, DB_SRCH3_SETUP_STRUCTURE
 * binds one structure at a time, and the search records hits in the handle;
 * DB_SRCH3_FREE_SUPPORT releases it. Indices are 0-based, structure atoms in
 * atom lists 1-based. */
#ifndef KPXCHEM_SEARCH3D_SRCH3_H
#define KPXCHEM_SEARCH3D_SRCH3_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_hit3d.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/pharmacophore/pd_schema.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "kpxchem/search3d/dt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Options of a search: caller-owned, allocated zero-filled. Words are
 * numbered by position, a double taking two; the layout is fixed. The search
 * writes words 3, 12, 16, 26, 28 and 35. */
typedef struct Srch3Options {
  int maxHits;             /* 0: no limit */
  int maxConformations;    /* 0: all stored ones, none generated */
  int generate;            /* 1: search generated conformations */
  int flexible;            /* 1: flexible fitting of torsions; cleared under inPlace */
  int noInitialAlignment;  /* 1: the final check skips the rigid alignment */
  int inPlace;             /* 1: no rigid-body movement; forces a rigid search */
  int grids;               /* 1: volume lookup grids */
  int rigidFirst;          /* 1: a flexible search first searches rigidly */
  int timeout;             /* seconds for a flexible search; 0 none */
  int unused9;
  double tolerance;        /* convergence tolerance of the fits */
  int bumpCheck;           /* 1: van der Waals bumps are checked */
  int alwaysFit;           /* 1: the final check always fits fully */
  double amideTolerance;   /* amide torsion tolerance of every fitting slot */
  int flexibleRings;       /* 1: ring bonds may rotate */
  int coreAtoms;           /* 1: atoms of the current 2D hits are important */
  int restarts;            /* random-rotation restarts of a failed alignment */
  int maxRotatableBonds;   /* 0: no limit */
  int maxDonors;           /* 0: no limit */
  int maxAcceptors;        /* 0: no limit */
  double maxWeight;        /* 0.0: no limit */
  double maxMlogp;         /* 0.0: no limit */
  int missesThatReject;    /* 0: property limits off; lowered to the active limits */
  int unused27;
  int fastPartials;        /* 1: stop at max hits with an incomplete partial match */
  int interactive;         /* 1: interrupt handler and progress lines */
  int keepBest;            /* 1: better matches replace worse ones at max hits */
  int score;               /* 1: hits are scored */
  int torsionProfiles;     /* 1: conformations from torsion-profile sampling */
  int reorder;             /* 1 by torsion profiles, 2 topological, else none */
  int unused34;
  int iterationDivisor;    /* 0 is replaced by 1 */
} Srch3Options;

/* A definition item: kind 1 an atom list (owned), kind 2 a feature. */
typedef struct Srch3DefItem {
  int kind;
  int count; /* atom count, or the feature index */
  int *atoms;
} Srch3DefItem;

/* A node of the search tree, in search order. */
typedef struct Srch3TreeNode {
  int kind;  /* 0 pattern (a query structure), 1 feature */
  int index; /* structure or feature index */
  int constraintCount;
  int constraintCapacity;
  int *constraints; /* constraints whose last needed node this is */
  int partialCount;
  int partialCapacity;
  int *partials; /* partial-match groups of the feature */
  int orCount;
  int orCapacity;
  int *orGroups; /* OR groups of the feature */
  int orNode;    /* node of the OR feature of a member; -1 none */
  int firstMember; /* 1 on the lowest node of an OR group */
  int lastCheck;   /* 1 on the node after which every constraint is checkable */
  int parent;      /* parent feature; -1 none; 0 on pattern nodes */
  int sibling;     /* next node with the same parent; -1 alone; 0 on pattern nodes */
  int lastFeature; /* 1 on the last feature node of its structure */
} Srch3TreeNode;

/* One per query structure and one for the merged 2D query. */
typedef struct Srch3PatternSlot {
  DbSrch2Pattern *pattern; /* opened on first use */
  DbSrch2Hits *hits;
  int currentHit; /* -1 none */
  int optional;   /* 1: needed only by conditional features */
  double *coordinates; /* the query structure's 3D coordinates; NULL none */
  int useCount;
  int parentPattern; /* OR chain: previous member's structure, -2 first, -1 none */
  unsigned *claimMask;
  int segmentSize;
  CtTable *segmented;
  CtTable *segmentExclusion;
  int *siteMemo;
  int atomCount;
  int *ownedAtoms; /* owned arrays of the 2D stage */
  int *ownedBonds;
  CtTable *derived;
  int hitsBorrowed; /* 1: the hit set belongs to the site scratch */
  void **siteRecords;
  int siteRecordCount;
} Srch3PatternSlot;

typedef struct Srch3FeatureStatus {
  int currentCandidate; /* -1 unassigned */
  int refreshedHit;     /* -1 */
  Srch3DefItem *items;  /* one per defining item of the feature */
  int passThrough;      /* NORMAL: index of the pass-through item; -1 none */
  int listCandidate;    /* -1 */
  int atomCount;
  int atomCapacity;
  int *atoms;
  int *radixWeights; /* one per feature */
  int candidateCount; /* -1 before the 2D stage */
  int *valueStates;   /* 0 not computed, 1 undefined, 2 defined */
  int valueCapacity;
  double *cachedPoints;
  double *cachedDirections;
  int valueState;
  double point[3];
  double direction[3];
  double fitKey;
  int fitState;
  double fitPoint[3];
  double fitDirection[3];
  int conditional; /* 1: may stay unassigned */
} Srch3FeatureStatus;

typedef struct Srch3ConstraintSlot {
  double deviation;
  int state;
  int refreshedHit;
  Srch3DefItem items[4];
  int atomKey;
  int atomCount;
  int atomCapacity;
  int *atoms;
  int memoRows; /* -1 none */
  int memoRowWords;
  int *radixWeights;
  int **memoRowPointers;
  int memoRowsAllocated;
  double fitDeviation; /* deviation over tolerance of the cached value */
  int fitState;
  double fitKey; /* -1.0 empty */
  int checkNode; /* tree node from which the constraint is checkable */
} Srch3ConstraintSlot;

typedef struct Srch3SpatialSlot {
  double deviation;
  int state;
  int refreshedHit;
  Srch3DefItem item;
} Srch3SpatialSlot;

typedef struct Srch3VolumeSlot {
  double energy;
  int state;
  int atomCount;
  int *atoms; /* sized to the structure's atom count, kept across structures */
  int primaryGrid;
  int secondaryGrid;
} Srch3VolumeSlot;

typedef struct Srch3PartialMatch {
  int missesAllowed;
  int maxMatched;
  int matchedNow;
} Srch3PartialMatch;

/* A recorded hit: what rebuilds the matched conformation. */
typedef struct Srch3HitRecord {
  int coordinateSet;
  int *hits2d;  /* one per query structure */
  int *sites;   /* one per feature */
  int fitFlag;
  int torsionCount;
  double *torsions;
  double translation[3];
  double rotation[9];
  double rotationCentre[3];
  double *generatedCoordinates;
  double *fittedCoordinates;
  double score;
} Srch3HitRecord;

typedef struct Srch3Handle {
  PdPharmacophore *pharmacophore; /* borrowed */
  CtTable *structure;             /* borrowed */
  Srch3Options *options;          /* borrowed */
  int *coreAtomFlags;
  double *coordinates; /* of the bound 3D coordinate set, borrowed */
  int coordinateSetId; /* 0 none bound */
  int nodeCount;
  Srch3TreeNode *tree;
  Srch3PatternSlot *patternSlots;
  Srch3FeatureStatus *featureStatus;
  Srch3ConstraintSlot *constraintSlots;
  Srch3SpatialSlot *spatialSlots;
  Srch3VolumeSlot *volumeSlots;
  int volumePointCount;
  int volumeTermCount;
  double *atomRadii;
  double distanceScale;
  double angleScale;
  int hitCount;
  int hitCapacity;
  Srch3HitRecord *hits;
  int reserved23;
  int atomFeatureCount;
  int atomFeatureCapacity;
  int *atomFeatures; /* (structure, atom) pairs */
  int partialCount;
  Srch3PartialMatch *partialGroups;
  int partialTotal;
  int *orOwners;
  int *orConnections;
  DtSupport *distanceSlot;
  DtSupport *checkSlot;
  DtSupport *searchSlot;
  DtSupport *fittedSlot;
  DtSupport *finalSlot;
  int fitting;
  int generatedAtomCount;
  int optionalFeatures;
  double firstScore;
  int completeMatches;
  int reserved43;
  /* Working totals of the structure set-up. */
  int orConnectionCapacity;
  int atomPointPairs;
  void *structureBuffer;
  /* Volume slots made by the compilation (volumes may merge afterwards). */
  int volumeSlotCount;
} Srch3Handle;

/* Compiles a query; the handle borrows query and options. NULL on failure. */
KPX_API Srch3Handle *DB_SRCH3_SETUP_QUERY(PdPharmacophore *query, Srch3Options *options);
/* Binds the next structure. 1, or 0 with "DB_SRCH3_SETUP_STRUCTURE" traced. */
KPX_API int DB_SRCH3_SETUP_STRUCTURE(CtTable *structure, Srch3Handle *handle);
/* Frees the hits; keep non-zero keeps the array for reuse. */
KPX_API void DB_SRCH3_FREE_HITS(Srch3Handle *handle, int keep);
/* Releases the site scratch of the handle's query; returns the handle. */
KPX_API Srch3Handle *DB_SRCH3_FREE_SPATIAL_SUPPORT(Srch3Handle *handle);
/* Frees the handle and all it owns; NULL is accepted. 1, or 0 with
 * "DB_SRCH3_FREE_SUPPORT" when a pattern or hit set failed to close (the
 * rest, the handle included, is released all the same). */
KPX_API int DB_SRCH3_FREE_SUPPORT(Srch3Handle *handle);

/* Compiles the query, binds the structure and searches it: the handle, or
 * NULL (the handle made is released, "DB_SRCH3_SEARCH" traced). */
KPX_API Srch3Handle *DB_SRCH3_SEARCH(PdPharmacophore *query, CtTable *structure, Srch3Options *options);
/* Searches the bound structure: 1 (hits in the handle; also for no 2D hit,
 * no 3D coordinates, a property rejection, a timeout or an interrupt), or 0
 * with the error pending and printed on the standard error stream. */
KPX_API int DB_SRCH3_DO_SEARCH(Srch3Handle *handle);
/* 1 when the last search was stopped (timeout or interrupt), unless a
 * partial-match hit was accepted in it. */
KPX_API int DB_SRCH3_SEARCH_IS_TIMEOUT(void);
/* Candidates handed to the checks and minimiser iterations of the last search. */
KPX_API void DB_SRCH3_GET_SEARCH_CNTS(int *candidates, int *iterations);
KPX_API void DB_SRCH3_INIT_NO_COORD_COUNT(void);
KPX_API void DB_SRCH3_INCR_NO_COORD_COUNT(void);
KPX_API int DB_SRCH3_GET_NO_COORD_COUNT(void);
/* Resets every feature status of the handle. */
KPX_API void DB_SRCH3_CLEAR_FEAT_STATUS(Srch3Handle *handle);


/* ---- Volume scoring: sphere lists and lookup grids ------------------------
 * A lookup grid lays cells over a box; cell (0, 0, 0) starts at the stored
 * origin, which lies one spacing below the box's lower corner, so points of
 * the box fall in cells from 1 on. The process holds at most 200 grids. */
typedef struct Srch3Grid {
  double originX, originY, originZ;
  double cellsPerAngstrom;
  int nx, ny, nz;
  char ***cells; /* cells[ix][iy] points at the nz cells of a row */
} Srch3Grid;

/* The grid table, the record and results of the last lookup, and a scratch
 * word of the query compiler. */
KPX_API extern Srch3Grid dbSrch3GridBuffer[200];
KPX_API extern Srch3Grid *dbSrch3Grid;
KPX_API extern Srch3Grid *dbSrch3GridPtr;
KPX_API extern double dbSrch3CellsPerAngstrom;
KPX_API extern int dbSrch3GridX;
KPX_API extern int dbSrch3GridY;
KPX_API extern int dbSrch3GridZ;
KPX_API extern double dbSrch3GridTemp;

/* A new zero-filled grid of cellSize-byte cells over the box from lower to
 * upper widened by margin: its index, or -1 (a spacing not above 0, NULL
 * corners, no memory, or all 200 records live). */
KPX_API int DB_SRCH3_IP_TABLE_CREATE(const double lower[3], const double upper[3], int cellSize, double spacing,
                                     double margin);
/* Frees the cell store of a grid: 1, or 0 with "DB_SRCH3_FREE_GRID" traced
 * for an index never made or already freed. */
KPX_API int DB_SRCH3_FREE_GRID(int grid);
/* The spheres of an EXCLUSION or SURFACE volume that an atom near point can
 * reach: list 1 for an atom of the larger radius, list 2 for the smaller one
 * (filled only when smaller is above 1.0), ascending 1-based numbers, not
 * terminated; margin widens the reach. Sets *value to 0.0. 1, or -1 for a
 * CONTAINING volume, a volume without radius, or a NULL argument. */
KPX_API int DB_SRCH3_COMPUTE_VOLS(const PdVolumeConstraint *volume, const double point[3], double larger,
                                  double margin, double *value, int *list1, int *count1, double smaller, int *list2,
                                  int *count2);
/* ---- end of volume scoring ---- */
/* ---- Definition atoms, atom mappings and the constraint fitting slot ----- */
/* Appends the structure atoms (1-based) that a pattern atom (1-based) maps to
 * in 2D hit `hit` (0-based) at position *count of *atoms, growing the array
 * to exactly what is needed; a capacity of 0 ignores *atoms and makes a fresh
 * array. 1, or 0 with "DB_SRCH3_GET_ATOM_MAPPING" traced when the pattern
 * atom maps to no atom or the array cannot grow. */
KPX_API int DB_SRCH3_GET_ATOM_MAPPING(DbSrch2Hits *hits, int patternAtom, int hit, int **atoms, int *capacity,
                                      int *count);
/* The structure atoms defining a feature at its current site, through the
 * features it refers to; the list belongs to the handle and stays valid while
 * the site stays. Count 0 and NULL for a feature without a site. */
KPX_API int DB_SRCH3_GET_FEAT_DEF_ATOMS(Srch3Handle *handle, int feature, int *count, int **atoms);
/* Fitting slot 0 bound to the handle's structure and coordinate set, made on
 * the first call and kept while both stay bound. NULL on failure. */
KPX_API DtSupport *DB_SRCH3_SETUP_CONSTR_DT(Srch3Handle *handle);

/* ---- Goodness of fit and fitted coordinates ------------------------------ */
/* The score function of every fit of the search (a DbDtScoreFn whose
 * argument is the Srch3Handle): the sum of the squared deviations of the
 * terms of the current fitting stage and their count; status 0 satisfied,
 * 1 not yet, 2 a constraint cannot be met, 3 acceptable but improve. 1, or
 * 0 with "dbSrch3GoodnessOfFit (%d)" traced. */
KPX_API int dbSrch3GoodnessOfFit(DtSupport *dt, double *sum, int *status, int *count, void *handle);
/* The fitted coordinates of hit `hit` (0-based; three doubles per structure
 * atom, kept with the hit). 1, or 0 ("Bad_Hit_Number" for an index outside
 * the hits). */
KPX_API int DB_SRCH3_OUTPUT_COORDS(Srch3Handle *handle, int hit, double **coordinates);
/* ---- end of goodness of fit and fitted coordinates ---- */
/* ---- Hit accessors ----------------------------------------------------------
 * Hits and features are 0-based, pattern atoms 1-based, structure atoms and
 * bonds 1-based. Returned lists belong to the accessor and stay valid until
 * it is called again. A hit index outside the hits fails ("Bad_Hit_Number"). */
/* The number of hits recorded; 0 for NULL. */
KPX_API int DB_SRCH3_GET_COUNT(Srch3Handle *handle);
/* The query the handle was compiled from (borrowed); NULL for NULL. */
KPX_API PdPharmacophore *DB_SRCH3_GET_PD(Srch3Handle *handle);
/* The hit's score, 0 to 100, higher is better: 100 x (1 - the mean term),
 * at least 0, over the terms its own final fit counted (each a deviation
 * over its tolerance, squared unless OLVANA_DOF_SQUARED is off): the
 * spatial constraints of a query that has them, else the constraints of a
 * flexible fit. A hit whose fit counted none scores 0.0 by design: a query
 * without spatial constraints searched rigidly, or flexibly without volume
 * constraints and with alwaysFit clear, and a hit recorded without fitting
 * (the first match of a query without geometry). -2.0 for a search that
 * neither scores nor keeps the best; keepBest keeps the best by these
 * scores. *calls (may be NULL) receives the number of hits the search
 * offered to be recorded. -1.0 for a bad handle or hit. */
KPX_API double DB_SRCH3_GET_DOF(Srch3Handle *handle, int hit, int *calls);
/* Every structure atom the hit's 2D matches cover, in query-structure and
 * pattern-atom order. 1, or 0 with "DB_SRCH3_GET_FEAT_ATOMS" traced. */
KPX_API int DB_SRCH3_GET_FEAT_ATOMS(Srch3Handle *handle, int hit, int *count, int **atoms);
/* The structure atoms one pattern atom of the feature's structure maps to in
 * the hit; count 0 for a feature without a site in the hit or without a
 * structure. 1, or 0 with "DB_SRCH3_GET_MAPPED_ATOMS" traced. */
KPX_API int DB_SRCH3_GET_MAPPED_ATOMS(Srch3Handle *handle, int hit, int feature, int patternAtom, int *count,
                                      int **atoms);
/* Every structure bond the hit's 2D matches cover. 1, or 0 with
 * "DB_SRCH3_GET_FEAT_BONDS" traced. */
KPX_API int DB_SRCH3_GET_FEAT_BONDS(Srch3Handle *handle, int hit, int *count, int **bonds);
/* One item per matched feature with a structure (a macro member only while
 * its macro's point feature is matched): the feature's name, and the atoms
 * of its structure's 2D match, held by the first item of that structure and
 * referred to by later ones. 1, or 0 with "DB_SRCH3_GET_HIT_3D" traced. */
KPX_API int DB_SRCH3_GET_HIT_3D(Srch3Handle *handle, int hit, int *count, Hit3dItem **items);
/* Sets the distance and angle scales of the target discrepancies. 1, or 0
 * with "DB_SRCH3_SET_TOL" traced for NULL. */
KPX_API int DB_SRCH3_SET_TOL(Srch3Handle *handle, double distanceScale, double angleScale);
/* ---- Macro members and feature positions of a hit ---- */
/* The feature index of the first feature item of `feature` that has a site
 * in the hit (for an OR feature: its member that matched), usable with the
 * other accessors; -1 when there is none, and -1 with "Bad_Hit_Number" or
 * "DB_SRCH3_GET_MACRO_FEAT_USED" traced for a bad hit or feature. */
KPX_API int DB_SRCH3_GET_MACRO_FEAT_USED(Srch3Handle *handle, int hit, int feature);
/* For the first macro feature named like items[item] (case ignored): the
 * structure atom of each of its pattern-atom items, taken from the item's
 * atoms (or from the earlier item it refers to). 1 (outputs untouched when no
 * feature has the name), or 0 with "DB_SRCH3_GET_MACRO_ATOMS" traced. */
KPX_API int DB_SRCH3_GET_MACRO_ATOMS(Srch3Handle *handle, Hit3dItem *items, int item, int **atoms, int *count);
/* Restores hit `hit` and gives the position of feature `feature` in it: the
 * point, and for a feature with a direction the direction (direction may be
 * NULL), moved by the hit's rigid-body motion when moved is set (then into
 * two module buffers valid until the next call). *found 0 for a feature index
 * outside the features, a feature without a site in the hit or without a
 * value there (outputs untouched). 1, or 0 with "DB_SRCH3_OUTPUT_FEATURE"
 * traced ("Bad_Hit_Number" for a bad hit). */
KPX_API int DB_SRCH3_OUTPUT_FEATURE(Srch3Handle *handle, int hit, int feature, int moved, double **point,
                                    double **direction, int *found);
/* ---- end of macro members and feature positions ---- */
/* ---- Macro sites of the last mapped structure ---- */
/* Called with the site group's key, the site's lowest atom (0-based) and its
 * atom mask (one byte per structure atom holding the mapped pattern atom;
 * NULL for a single-atom site); the result is ignored. */
typedef int (*Srch3MacroHitFn)(const char *key, int lowestAtom, const unsigned char *atomMask);
/* The number of sites the last feature-site mapping of the query found for a
 * macro name (case ignored), calling fn (may be NULL) for each. -1 for a NULL
 * query or name; 0 when the name cannot be copied. */
KPX_API int DB_SRCH3_RETURN_MACRO_HITS(PdPharmacophore *query, const char *name, Srch3MacroHitFn fn);

#ifdef __cplusplus
}
#endif

#endif
