/* The 3D search's working records and inner calls: the compiled handle with
 * its slot records, the hit records, the volume lookup grids, atom mappings,
 * the constraint fitting slot and the goodness of fit. The library's own
 * tests and benchmarks read and call these; a client reads a search through
 * the accessors of srch3.h, which includes this header at its end. */
#ifndef KPXCHEM_SEARCH3D_SRCH3_RECORDS_H
#define KPXCHEM_SEARCH3D_SRCH3_RECORDS_H

#include "kpxchem/search3d/srch3.h"

#ifdef __cplusplus
extern "C" {
#endif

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

struct Srch3Handle {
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
};

/* Releases the site scratch of the handle's query; returns the handle. */
KPX_API Srch3Handle *DB_SRCH3_FREE_SPATIAL_SUPPORT(Srch3Handle *handle);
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
/* ---- Atom mappings and the constraint fitting slot ----------------------- */
/* Appends the structure atoms (1-based) that a pattern atom (1-based) maps to
 * in 2D hit `hit` (0-based) at position *count of *atoms, growing the array
 * to exactly what is needed; a capacity of 0 ignores *atoms and makes a fresh
 * array. 1, or 0 with "DB_SRCH3_GET_ATOM_MAPPING" traced when the pattern
 * atom maps to no atom or the array cannot grow. */
KPX_API int DB_SRCH3_GET_ATOM_MAPPING(DbSrch2Hits *hits, int patternAtom, int hit, int **atoms, int *capacity,
                                      int *count);
/* Fitting slot 0 bound to the handle's structure and coordinate set, made on
 * the first call and kept while both stay bound. NULL on failure. */
KPX_API DtSupport *DB_SRCH3_SETUP_CONSTR_DT(Srch3Handle *handle);

/* ---- Goodness of fit ------------------------------------------------------- */
/* The score function of every fit of the search (a DbDtScoreFn whose
 * argument is the Srch3Handle): the sum of the squared deviations of the
 * terms of the current fitting stage and their count; status 0 satisfied,
 * 1 not yet, 2 a constraint cannot be met, 3 acceptable but improve. 1, or
 * 0 with "dbSrch3GoodnessOfFit (%d)" traced. */
KPX_API int dbSrch3GoodnessOfFit(DtSupport *dt, double *sum, int *status, int *count, void *handle);
/* ---- end of goodness of fit ---- */

#ifdef __cplusplus
}
#endif

#endif
