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

/* Later stages of the search (the 2D stage in srch3_stage2d.cpp, the loop in
 * srch3_loop.cpp). The mapping and the bond paths answer 1 (may match), 0
 * (cannot match) or -1 (failure). */
int dbSrch3Do2dSearch(Srch3Handle *handle, int slot, int maxHits);
int dbSrch3SetupFeatureMaps(Srch3Handle *handle, int rebuild);
int dbSrch3SetupBondPaths(Srch3Handle *handle);
int dbSrch3SpatialConnectivity(Srch3Handle *handle, int attributes);

/* Appends value to a growable int list (count, capacity, list) by step. */
int srch3AppendInt(int *count, int *capacity, int **list, int value, int step);


/* ---- Volume scoring (srch3_vol_settings.cpp, srch3_grid.cpp,
 * srch3_vol_prep.cpp, srch3_vol_update.cpp) ----------------------------------
 * Point lists are 1-based point numbers of one volume, the last one negated.
 * A grid cell holds 0 (empty) or 1 + the offset of its list in the list store
 * of its grid (a 4-byte cell cannot hold a pointer); a secondary grid shares
 * the store of its primary grid. */

/* Per-atom record of the spheres near an atom. */
enum { kSrch3CacheSpheres = 70 };
struct Srch3VolumeAtomCache {
  int valid; /* 0 invalid */
  double position[3];
  int count;
  int spheres[kSrch3CacheSpheres];
  const int *builtFrom; /* the list the record was built from */
};
/* Scores one atom against a point list, adding to the slot; rebuild non-zero
 * refills the record. Returns the record's count. */
typedef int (*Srch3VolumeEnergyFn)(const PdVolumeConstraint *volume, const int *list, const double atom[3],
                                   double atomRadius, Srch3VolumeAtomCache *record, int rebuild,
                                   Srch3VolumeSlot *slot);
/* Volume-scoring settings, read once per process by srch3VolumeSettings. */
struct Srch3VolumeSettings {
  double spatialDerivative;   /* OLVANA_SPATIAL_DERIV */
  double spatialDistEnergy;   /* OLVANA_SPATIAL_DIST_ENERGY */
  int softnessEnergy;         /* OLVANA_OLD_VOL non-zero */
  double dynamicGridSize;     /* DYNAMIC_GRID_SIZE; negative: no per-atom cache */
  double cacheRadius;         /* dynamicGridSize x 1.02 */
  double gridBig, gridSmall;  /* GRID_VDW_BIG, GRID_VDW_SMALL; -1.0 off */
  double edge;                /* VOLUME_EDGE */
  double energy;              /* VOLUME_ENERGY */
  double miss;                /* VOLUME_MISS */
  double softness;            /* VOLUME_SOFTNESS */
  double hitSoftness;         /* VOLUME_HIT_SOFTNESS */
  double coreRadius;          /* VOLUME_CORE_RADIUS; negative: no core test */
  int dofSquared;             /* OLVANA_DOF_SQUARED */
  int inconsistentSoftness;   /* the softness pair was refused: volumes cannot be scored */
  Srch3VolumeEnergyFn energyFn; /* softness or edge energy */
};
const Srch3VolumeSettings &srch3VolumeSettings();
/* The larger and smaller grid radius (after their adjustment). */
extern "C" void getOlvanaVolumeGridSizes(double *larger, double *smaller);

int srch3SoftnessEnergy(const PdVolumeConstraint *, const int *, const double *, double, Srch3VolumeAtomCache *, int,
                        Srch3VolumeSlot *);
int srch3EdgeEnergy(const PdVolumeConstraint *, const int *, const double *, double, Srch3VolumeAtomCache *, int,
                    Srch3VolumeSlot *);
/* Radius of point j (0-based): 0 without radii, the single one, or its own. */
inline double srch3PointRadius(const PdVolumeConstraint *volume, int j) {
  if (volume->radiusCount <= 0 || volume->radii == nullptr) return 0.0;
  return volume->radiusCount == 1 ? volume->radii[0] : volume->radii[j];
}

/* The point lists of a grid's cells, reached through one pointer kept
 * behind the last plane of its cell store (cells[nx]). */
struct Srch3GridLists {
  int *entries;
  int count, capacity;
  int owner; /* the grid that frees the lists */
};
enum { kSrch3GridCount = 200 };
/* Toward zero; out-of-range values become -1 (no cell). */
inline int srch3CellIndex(double v) { return v > -2.0e9 && v < 2.0e9 ? static_cast<int>(v) : -1; }
/* The cell word holding point p, or NULL (outside the grid, or a grid that
 * is not live); the record and indexes go to the lookup variables first. */
inline int *srch3GridCell(int grid, const double p[3]) {
  if (grid < 0 || grid >= kSrch3GridCount) return nullptr;
  Srch3Grid *g = &dbSrch3GridBuffer[grid];
  double perAngstrom = g->cellsPerAngstrom;
  dbSrch3GridPtr = g;
  dbSrch3CellsPerAngstrom = perAngstrom;
  int ix = dbSrch3GridX = srch3CellIndex((p[0] - g->originX) * perAngstrom);
  int iy = dbSrch3GridY = srch3CellIndex((p[1] - g->originY) * perAngstrom);
  int iz = dbSrch3GridZ = srch3CellIndex((p[2] - g->originZ) * perAngstrom);
  if (g->cells == nullptr || ix < 0 || iy < 0 || iz < 0 || ix >= g->nx || iy >= g->ny || iz >= g->nz) return nullptr;
  return reinterpret_cast<int *>(g->cells[ix][iy]) + iz;
}
/* The list of the cell holding point p, or NULL (no cell, or an empty one). */
inline const int *srch3GridCellList(int grid, const double p[3]) {
  const int *cell = srch3GridCell(grid, p);
  if (cell == nullptr || *cell == 0) return nullptr;
  const Srch3Grid &g = dbSrch3GridBuffer[grid];
  const Srch3GridLists *lists = reinterpret_cast<const Srch3GridLists *>(g.cells[g.nx]);
  return lists == nullptr ? nullptr : lists->entries + (*cell - 1);
}
/* Appends a list of count entries to the store of grid (negating the last)
 * and returns its cell word, 0 when memory runs out. */
int srch3GridStoreList(int grid, const int *list, int count);
/* Makes grid use the list store of grid owner: 1, or 0 out of memory. */
int srch3GridShareStore(int grid, int owner);
/* Frees a grid with its list store (a shared store stays with its owner,
 * which is released after the grids sharing it); -1 is accepted. */
void srch3GridRelease(int grid);

/* The grid settings, run at the start of every compilation. */
void srch3VolumeGridSettings();
/* Prepares the volumes of a compilation whose handle has its volume slots:
 * surfaces, radii, merging, grids. 1, or 0 with a message or error. */
int srch3PrepareVolumes(Srch3Handle *handle);
/* Frees the grids of every volume slot of the handle. */
void srch3ReleaseVolumeGrids(Srch3Handle *handle);

/* Scores every volume against the fitted coordinates of the final slot: 1,
 * or 0 with "dbSrch3UpdateVols" traced. */
extern "C" int dbSrch3UpdateVols(Srch3Handle *handle);
/* One atom of a volume without per-atom records; 0 when memory runs out. */
extern "C" int dbSrch3VolumeDirectEnergy(const PdVolumeConstraint *volume, int grid, const double atom[3],
                                         double atomRadius, int firstAtom, Srch3VolumeSlot *slot);
/* ---- end of volume scoring ---- */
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
  Srch3SiteList **pairTable;     /* owned; see the bond paths below; NULL entries allowed */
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
  struct Srch3BondPathState *bondPaths; /* of the bond-path test; NULL until used */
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
/* Value computations made since the process started (caches excluded). */
long srch3ValueComputations();
/* Forgets the mapped hits and per-site values that name hits of slot p. */
void srch3ForgetSlotHits(Srch3Handle *handle, int p);

int dbSrch3HitSiteRejected(Srch3SiteList *allowed, Srch3PatternSlot *slot, int hit, int hitCount, int macroRef);
int dbSrch3SiteConflict(PdPharmacophore *query, int macroRef);
/* ---- end of feature values and the 2D stage ---- */
/* ---- Feature-site mapping (srch3_sites.cpp) -----------------------------
 * Sites, site groups and per-reference arrays live in the query's site
 * scratch for one structure; the per-type pattern caches stay for the query.
 * A site group owns its hit set; the pattern slots of every handle borrow it
 * (hitsBorrowed) together with the group's site array. */

/* The answer of dbSrch3MacroSites for one reference, owned by the caller. */
struct Srch3MacroSites {
  int type;
  int refIndex;
  int siteCount;
  int *atomFlags;  /* the type's */
  int atomCount;
  Srch3Site *sites; /* the type's list */
  void *spatialGroup;
  Srch3MacroSites *next;
};

/* The type of a macro name, registering a new name; -1 once 20 types exist
 * or when memory runs out. */
int dbSrch3SiteType(const char *name);
int srch3SiteTypeCount();
/* The 2D searches the mapping made since the process started. */
long srch3SiteSearches();
/* The site scratch of a compiled query, made on first use; NULL when memory
 * runs out. */
Srch3SiteScratch *srch3SiteScratchMake(PdPharmacophore *query);
/* Releases the per-structure parts of a scratch (keepCaches 1) or all of it. */
void srch3ReleaseSiteScratch(Srch3SiteScratch *scratch, int keepCaches);
/* Adds the duplicate groups of what uses structure p (srch3_stage2d.cpp);
 * 0, or the number of the failing step. */
int srch3AddDuplicateGroups(Srch3Handle *handle, int p, DbSrch2SrchCtrl &ctrl);
// The 2D search settings both 2D passes of the 3D search start from: unique
// hit groups, charges, isotopes and stereo compared, Markush atoms expanded.
inline DbSrch2SrchCtrl srch3PatternSearchControl() {
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = DbSrch2HitsUniqueGroups;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}

Srch3MacroSites *dbSrch3MacroSites(Srch3Handle *handle, const char *name, int ref, int search);
Srch3Site *dbSrch3SitesFromHits(CtTable *ct, const int *cover, DbSrch2Hits *hits, const int *filter, int *atomFlags,
                                const int *exclusion, int atomCount, int patternAtomCount,
                                const double *extensionValues, Srch3Handle *handle, int slot, int feature);
Srch3Site *dbSrch3MergeSites(Srch3Site *list, Srch3Site *newSites, int atomCount, int *count, Srch3Site **added);
/* Frees a list of sites with their masks, centres and pair tables. */
void srch3FreeSites(Srch3Site *list, int pairTableSize);
/* ---- end of feature-site mapping ---- */
/* ---- Bond paths (srch3_bond_paths.cpp) -----------------------------------
 * Site pair tables hold allowedCount squared lists, the entry of (own
 * reference, other reference) at own x allowedCount + other. */

/* The bond-path summary: the search order of the references and the
 * smallest and largest bond count of each ordered pair (-1 none). */
struct Srch3BondPathSummary {
  int size;       /* references + 1 */
  int orderCount;
  int *order;     /* references, in search order */
  int *minBonds;  /* size x size */
  int *maxBonds;
};
/* Kept in the site scratch: the summary for the query, the rest per structure. */
struct Srch3BondPathState {
  Srch3BondPathSummary *summary; /* made once per query */
  int minimumPlaced;
  int depth;
  int placed;
  int **layers; /* per structure atom: bond layers from it, made on demand */
  int layerCount;
  CtTable *structure; /* the structure being tested */
};
/* Releases the per-structure parts (keepSummary 1) or all of the state. */
void srch3ReleaseBondPaths(Srch3SiteScratch *scratch, int keepSummary);
void dbSrch3PinSingleSites(Srch3SiteScratch *scratch);
/* Adds a site to a reference's allowed list once. */
void srch3AllowSite(Srch3SiteScratch *scratch, int ref, Srch3Site *site);
/* ---- end of bond paths ---- */

/* ---- Constraint update, spatial scoring, checks and the final check -------
 * (srch3_constraint.cpp, srch3_spatial.cpp, srch3_check.cpp, srch3_final.cpp)
 *
 * Constraint states: 1 violated and not reachable, 2 satisfied, 3 violated
 * here but reachable by fitting, 4 not applicable yet (0 marks an empty memo
 * cell). Outside a fit the state of every combination of the constraint's
 * hit and feature candidates is kept in a two-bit memo; inside a fit the
 * value is cached under the fitted slot's reference stamp and the
 * combination index, so that a reused value equals a fresh measurement. */
enum { kSrch3Violated = 1, kSrch3Satisfied = 2, kSrch3Reachable = 3, kSrch3NotApplicable = 4 };

/* The recursion's current tree node: constraints checkable only from a later
 * node are not applicable yet. */
extern int gSrch3CurrentNode;
/* Deviation sum and term count of the constraint updates since the final
 * check or the goodness of fit last cleared them (a value reused from the
 * fit cache counts as a measurement); with the spatial ones, what a hit's
 * score reads. */
extern double gSrch3DeviationSum;
extern int gSrch3DeviationCount;
/* Spatial score sum and term count of the last spatial update. */
extern double gSrch3SpatialSum;
extern int gSrch3SpatialCount;
/* Constraint measurements made since the process started (memo and fit
 * cache hits excluded), and the updates answered from them. */
extern long gSrch3Measurements;
extern long gSrch3CachedAnswers;

/* Cache key of a value measured during a fit: which of the handle's slots is
 * fitted, its reference stamp and an index (site or combination); -1.0 when
 * they do not fit in the exact integers of a double. */
double srch3FitKey(const Srch3Handle *handle, int referenceStamp, int index);

/* Takes fitting slot `number` and binds the structure at coordinates with
 * the search's ring and amide tolerances (numerical derivatives on when
 * asked); NULL with "dbSrch3GetDtSupport" traced. */
DtSupport *srch3BindFittingSlot(Srch3Handle *handle, int number, const double *coordinates, int numerical);
/* Minimises a slot with the search's stop flag and tolerance, scored by the
 * goodness of fit when score is set; the iterations are counted. */
int srch3Minimise(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status);
/* The same, retried once from a nudged conformation when it fails at its
 * first iteration; *step names the failing call. */
int srch3MinimiseWithRetry(Srch3Handle *handle, DtSupport *dt, int iterations, bool score, int *status, int *step,
                           int firstStep, int retryStep);
/* Marks the structure atoms of the current 2D hits and gives them to dt:
 * 1, or 0 with "dbSrch3GetCoreAtoms" traced. */
int srch3MarkCoreAtoms(Srch3Handle *handle, DtSupport *dt);
/* Which terms the goodness of fit counts: constraint terms on or off, and
 * stage 0 none, 1 spatial or target terms, 2 volume terms as well. */
extern int gSrch3FitConstraints;
extern int gSrch3FitStage;
/* Maps a spatial constraint's atom item through its pattern's current hit
 * when that hit changed: 1, or 0 on failure. */
int srch3MapSpatialItem(Srch3Handle *handle, int spatial);

int dbSrch3UpdateConstraint(Srch3Handle *handle, int constraint);
int dbSrch3GetConstrStatus(Srch3Handle *handle, int constraint, int *status);
int dbSrch3UpdateSpatials(Srch3Handle *handle);
double dbSrch3GetTargetDiscrepancies(Srch3Handle *handle, DtSupport *slot, int *flag, double distanceScale,
                                     double angleScale, int *count);
int dbSrch3InitAlignment(Srch3Handle *handle, DtSupport *dt);
int dbSrch3CheckAllConstraints(Srch3Handle *handle, int *status);
int dbSrch3FinalCheck(Srch3Handle *handle, int *status);
/* Records the current assignment and fitted conformation (or ignores it by
 * the partial-match, max-hits and keep-best rules): 1, or 0 with
 * "dbSrch3RecordHit" traced. The final slot then holds the recorded
 * conformation. */
int dbSrch3RecordHit(Srch3Handle *handle);
/* Rebuilds a record's conformation in fitting slot 3 (the final slot from
 * then on) and copies it into the record's fitted coordinates, reusing their
 * buffer: 1, or 0 with "DB_SRCH3_OUTPUT_COORDS" traced. */
int srch3RebuildHit(Srch3Handle *handle, Srch3HitRecord &record);
/* ---- end of constraint update, spatial scoring, checks and the final check ---- */
/* ---- Restoring a hit (srch3_hits.cpp) -----------------------------------
 * A restore binds the hit's coordinate set, makes fitting slot 3 the final
 * and the fitted slot carrying the hit's conformation (torsions, rigid-body
 * motion, generated coordinates), and puts back the 2D hit of every pattern
 * slot and the site of every feature. Feature values are then measured on
 * that conformation without its rigid-body motion. Slot 3 is rebound only
 * when it does not hold the same base conformation as at the last restore;
 * every other binding of slot 3 forgets that. */
/* 1, or 0 ("Bad_Hit_Number" for an index outside the hits) with
 * "dbSrch3ResetToHit" traced. */
int dbSrch3ResetToHit(Srch3Handle *handle, int hit);
/* Called by every binding of fitting slot 3. */
void srch3ForgetRestoredSlot();
/* Puts a record's conformation into fitting slot 3, the final slot from then
 * on: binds the record's coordinate set when another one is bound, binds the
 * slot (unless reuse is set and it still holds the same base conformation as
 * at the last restore), sets the torsions and the rigid-body motion. The
 * slot, or NULL with fn traced after the callee's trace. */
DtSupport *srch3PlaceHitConformation(Srch3Handle *handle, Srch3HitRecord &record, bool reuse, const char *fn);
/* ---- end of restoring a hit ---- */

/* ---- Conformation loop and assignment recursion (srch3_loop.cpp,
 * srch3_recurse.cpp) ---------------------------------------------------------
 * The loop searches the structure's conformations, attributes 1 to
 * `attributes`: 1, or 0 with "dbSrch3DoSearch (%d)" traced. The recursion
 * assigns tree node L and the nodes after it: 1, or 0 with
 * "dbSrch3Search (%d)" traced; check says that a check asked for above has
 * not run yet. */
int dbSrch3DoSearch(Srch3Handle *handle, int attributes);
int dbSrch3Search(int L, Srch3Handle *handle, int check);
/* Process-wide state of the recursion. */
struct Srch3RecursionState {
  int structureDone;    /* enough hits: ends the conformation loop */
  int backjump;         /* a check failed whatever the node's own candidate */
  int firstCheckNode;   /* first node that checked constraints, -1 none */
  int lastBackjumpNode; /* where the last backjump stopped, -1 none */
  int generatorStatus;  /* of the last generated conformation, 0 made */
};
extern Srch3RecursionState gSrch3Recursion;
/* Pattern candidates tried (gSrch3Candidates counts those passed on to the
 * checks). */
extern int gSrch3Tried;
/* Max hits reached and no better match to wait for: the search may stop. */
bool srch3EnoughHits(const Srch3Handle *handle);
/* Binds coordinate set `attribute` for the search, resetting what belonged
 * to the set bound before: 1, or 0 with "dbSrch3ChangeCoordSets" traced (no
 * such set, or fewer points than atoms). */
int srch3BindCoordinateSet(Srch3Handle *handle, int attribute);
/* ---- end of conformation loop and assignment recursion ---- */

#endif
