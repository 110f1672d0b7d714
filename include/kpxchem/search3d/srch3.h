/* 3D pharmacophore search: a compiled query searched in structures with 3D
 * coordinates, and its hits. This header holds what a client needs: the
 * options, the set-up, the search and the hit accessors.
 * "kpxchem/search3d/srch3_records.h", included at its end, holds the
 * search's working records and inner calls, which the library's own tests
 * and benchmarks use.
 *
 * A search is used in three steps: DB_SRCH3_SETUP_QUERY compiles a query into
 * a handle that borrows the query and the options (compiling changes the
 * query in place), DB_SRCH3_SETUP_STRUCTURE binds one structure at a time
 * (borrowed until the next is bound), and DB_SRCH3_DO_SEARCH records hits in
 * the handle; DB_SRCH3_FREE_SUPPORT releases it, before the query. Indices
 * are 0-based, structure atoms in atom lists 1-based. Lengths are in the unit
 * of the structures' 3D coordinates (Angstrom for the shipped sets), as are
 * the query's distances; angles are degrees. docs/kpx3d.md is the guide. */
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

/* The compiled search; its fields are in srch3_records.h. */
typedef struct Srch3Handle Srch3Handle;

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
  double tolerance;        /* every fit stops once the largest component of its
                            * gradient is below this; 0 runs each fit to its
                            * iteration limit */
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

/* ---- Set-up and search ------------------------------------------------------ */
/* Compiles a query; the handle borrows query and options. NULL on failure. */
KPX_API Srch3Handle *DB_SRCH3_SETUP_QUERY(PdPharmacophore *query, Srch3Options *options);
/* Binds the next structure. 1, or 0 with "DB_SRCH3_SETUP_STRUCTURE" traced. */
KPX_API int DB_SRCH3_SETUP_STRUCTURE(CtTable *structure, Srch3Handle *handle);
/* Frees the hits; keep non-zero keeps the array for reuse. */
KPX_API void DB_SRCH3_FREE_HITS(Srch3Handle *handle, int keep);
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
/* ---- A hit's feature atoms and fitted coordinates ---- */
/* The structure atoms defining a feature at its current site (after
 * DB_SRCH3_OUTPUT_FEATURE, the hit's), through the features it refers to;
 * the list belongs to the handle and stays valid while the site stays.
 * Count 0 and NULL for a feature without a site. */
KPX_API int DB_SRCH3_GET_FEAT_DEF_ATOMS(Srch3Handle *handle, int feature, int *count, int **atoms);
/* The fitted coordinates of hit `hit` (0-based; three doubles per structure
 * atom in Angstrom, in the query's frame, kept with the hit). 1, or 0 ("Bad_Hit_Number" for an index outside
 * the hits). */
KPX_API int DB_SRCH3_OUTPUT_COORDS(Srch3Handle *handle, int hit, double **coordinates);

#ifdef __cplusplus
}
#endif

#include "kpxchem/search3d/srch3_records.h"

#endif
