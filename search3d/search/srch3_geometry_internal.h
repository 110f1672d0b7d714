/* 3D pharmacophore search, geometry checks: feature values, volume scoring,
 * constraint update and spatial scoring (srch3_feat_value.cpp,
 * srch3_vol_settings.cpp, srch3_grid.cpp, srch3_vol_prep.cpp,
 * srch3_vol_update.cpp, srch3_constraint.cpp, srch3_spatial.cpp,
 * srch3_check.cpp).
 *
 * Feature values are cached per site while the bound coordinates are
 * current, and per (fitted slot, reference stamp, site) while a fit runs.
 * The item-point scratch is a process-wide stack: a value that needs the
 * value of a referenced feature computes it above its own points.
 *
 * Volumes: point lists are 1-based point numbers of one volume, the last one
 * negated. A grid cell holds 0 (empty) or 1 + the offset of its list in the
 * list store of its grid (a 4-byte cell cannot hold a pointer); a secondary
 * grid shares the store of its primary grid.
 *
 * Constraint states: 1 violated and not reachable, 2 satisfied, 3 violated
 * here but reachable by fitting, 4 not applicable yet (0 marks an empty memo
 * cell). Outside a fit the state of every combination of the constraint's
 * hit and feature candidates is kept in a two-bit memo; inside a fit the
 * value is cached under the fitted slot's reference stamp and the
 * combination index, so that a reused value equals a fresh measurement. */
#ifndef KPX_SEARCH3D_SEARCH_SRCH3_GEOMETRY_INTERNAL_H
#define KPX_SEARCH3D_SEARCH_SRCH3_GEOMETRY_INTERNAL_H

#include "srch3_internal.h"

/* ---- Feature values (srch3_feat_value.cpp) ---- */
int dbSrch3UpdateFeatValue(Srch3Handle *handle, int feature);
int dbSrch3FeatRefVal(Srch3Handle *handle, const Srch3DefItem *item, double point[3], double *direction, int *defined);
/* Value computations made since the process started (caches excluded). */
long srch3ValueComputations();
/* Cache key of a value measured during a fit: which of the handle's slots is
 * fitted, its reference stamp and an index (site or combination); -1.0 when
 * they do not fit in the exact integers of a double. */
double srch3FitKey(const Srch3Handle *handle, int referenceStamp, int index);

/* ---- Volume scoring (srch3_vol_settings.cpp, srch3_grid.cpp,
 * srch3_vol_prep.cpp, srch3_vol_update.cpp) ---- */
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

/* ---- Constraint update, spatial scoring and checks (srch3_constraint.cpp,
 * srch3_spatial.cpp, srch3_check.cpp) ---- */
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

/* Maps a spatial constraint's atom item through its pattern's current hit
 * when that hit changed: 1, or 0 on failure. */
int srch3MapSpatialItem(Srch3Handle *handle, int spatial);

int dbSrch3UpdateConstraint(Srch3Handle *handle, int constraint);
int dbSrch3GetConstrStatus(Srch3Handle *handle, int constraint, int *status);
int dbSrch3UpdateSpatials(Srch3Handle *handle);
double dbSrch3GetTargetDiscrepancies(Srch3Handle *handle, DtSupport *slot, int *flag, double distanceScale,
                                     double angleScale, int *count);
int dbSrch3CheckAllConstraints(Srch3Handle *handle, int *status);

#endif
