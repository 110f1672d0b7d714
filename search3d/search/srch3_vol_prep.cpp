// Volume preparation of a compilation: surface volumes loaded, ratios folded
// into the radii, plain volumes merged, and lookup grids whose cells list the
// volume spheres an atom in the cell can reach.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "srch3_geometry_internal.h"

namespace {

// Grid settings, kept for the process.
double gSpacing = 0.8;
// Once false, makeGrids leaves each slot without grids and the update walks whole point lists
// instead.
bool gPrimaryGrid = true;
double gBigContact = -1.0;   // also: below 0.1 the settings are (still) to be read
double gSmallContact = -1.0;
double gSmallRead = -1.0;    // the smaller radius before the contact factor
// The farthest an atom inside a cubic cell can be from the cell's centre: 0.8 * 1.732 / 2 is about
// 0.693.
double gHalfDiagonal = 0.8 * 1.7320508075688772 / 2.0;
// Of the running compilation.
double gMargin = 4.0;
bool gStatistics = false;

// Surface volumes count as exclusions because loadSurface turns them into plain spheres before
// anything else looks at their points.
bool exclusionLike(const PdVolumeConstraint &v) { return v.type == PdVolumeExclusion || v.type == PdVolumeSurface; }

// Returns 0, the failure value of the int functions here, so a caller can return the call itself.
int fail(const char *code) {
  UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", code, "dbSrch3PrepareVolumes");
  return 0;
}

// Room for needed entries of width doubles each; capacity counts entries.
bool reserve(double **array, int *capacity, int needed, int width) {
  // No headroom is added here; a caller that expects more growth asks for it. Zero needed entries
  // still get a block of one, so the array is not null after success. On failure the old array and
  // capacity stay in force.
  if (needed <= *capacity && *array != nullptr) return true;
  size_t entries = static_cast<size_t>(needed > 0 ? needed : 1);
  double *grown = static_cast<double *>(
      UTL_DMEM_REALLOC(*array, sizeof(double) * static_cast<size_t>(width) * entries, __FILE__, __LINE__));
  if (grown == nullptr) return false;
  *array = grown;
  *capacity = static_cast<int>(entries);
  return true;
}

// The search's own words of a volume describe its old points.
void dropSearchWords(PdVolumeConstraint &v) {
  // Both blocks refer to spheres by their number in the point list, so they go stale once points
  // are replaced or appended. The null pointers make the next volume update build them again.
  SRCH3_FREE(v.atomCache);
  SRCH3_FREE(v.defaultPoints);
  v.atomCache = v.defaultPoints = nullptr;
  v.atomCacheCapacity = 0;
}

// Owns the three blocks the loader fills; the destructor frees them on every way out of
// loadSurface, failures included.
struct LoadedSurface {
  int vertices = 0, samples = 0;
  float *points = nullptr, *vectors = nullptr;
  int *selected = nullptr;
  ~LoadedSurface() {
    SRCH3_FREE(points);
    SRCH3_FREE(vectors);
    SRCH3_FREE(selected);
  }
};

// One sphere per selected sample s: centre V[s] + N[s], radius |N[s]|. The
// loader refuses a file whose sample indexes lie outside its vertices.
int loadSurface(PdVolumeConstraint &v) {
  const char *path = v.surfaceFile != nullptr ? v.surfaceFile : "";
  LoadedSurface surface;
  if (v.surfaceFile == nullptr ||
      !DB_PD_LOAD_SURF_FILE(v.surfaceFile, &surface.vertices, &surface.points, &surface.vectors, nullptr, nullptr,
                            nullptr, &surface.samples, &surface.selected, nullptr, nullptr)) {
    std::fprintf(stderr, "couldn't open .surf file %s\n", path);
    return fail("BAD_SURFACE_FILE");
  }
  if (!reserve(&v.coordinates, &v.coordinateCapacity, surface.samples, 3) ||
      !reserve(&v.radii, &v.radiusCapacity, surface.samples, 1))
    return 0;
  for (int k = 0; k < surface.samples; ++k) {
    int s = surface.selected[k];
    // A vertex at (1, 0, 0) with vector (0, 0, 1.5) gives a sphere at (1, 0, 1.5) of radius 1.5,
    // which touches the surface at that vertex. A vector shorter than about 1e-6 gives radius 0.
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      double n = surface.vectors[3 * s + axis];
      v.coordinates[3 * k + axis] = static_cast<double>(surface.points[3 * s + axis]) + n;
      squared += n * n;
    }
    v.radii[k] = squared <= 1e-12 ? 0.0 : std::sqrt(squared);
  }
  v.coordinateCount = v.radiusCount = surface.samples;
  dropSearchWords(v);
  return 1;
}

// One radius per point, scaled by factor (1.0: none).
bool expandRadii(PdVolumeConstraint &v, double factor) {
  // Without radii there is nothing to scale, and the volume keeps its ratio.
  if (v.radiusCount <= 0) return true;
  // A count that differs from the point count means one shared radius: the first one is copied to
  // each point, so 1.5 for three points becomes 1.5, 1.5, 1.5. Merging relies on this, since
  // spheres of different volumes then sit in one list.
  if (v.radiusCount != v.coordinateCount) {
    double single = v.radii[0];
    double *spread = SRCH3_ALLOC(v.coordinateCount > 0 ? v.coordinateCount : 1, double);
    if (spread == nullptr) return false;
    for (int j = 0; j < v.coordinateCount; ++j) spread[j] = single;
    SRCH3_FREE(v.radii);
    v.radii = spread;
    v.radiusCount = v.radiusCapacity = v.coordinateCount;
  }
  if (factor != 1.0)
    for (int j = 0; j < v.radiusCount; ++j) v.radii[j] *= factor;
  // The ratio is now part of the radii; 1.0 keeps it from being applied a second time by a later
  // preparation or by the scoring.
  v.ratio = 1.0;
  return true;
}

// Appends the spheres of from to to. A side without radii gives its points
// radius 0, so the merged volume has one radius per point when either has.
bool appendVolume(PdVolumeConstraint &to, const PdVolumeConstraint &from) {
  int total = to.coordinateCount + from.coordinateCount;
  // The 50 spare entries let several small volumes be appended to the same target without a
  // reallocation each time.
  int grow = total + 50;
  if (total > to.coordinateCapacity && !reserve(&to.coordinates, &to.coordinateCapacity, grow, 3)) return false;
  bool radii = to.radiusCount > 0 || from.radiusCount > 0;
  if (radii && (total > to.radiusCapacity || to.radii == nullptr) && !reserve(&to.radii, &to.radiusCapacity, grow, 1))
    return false;
  for (int k = 0; k < 3 * from.coordinateCount; ++k) to.coordinates[3 * to.coordinateCount + k] = from.coordinates[k];
  if (radii) {
    // Three points without radii followed by two of radius 1.2 end up as 0, 0, 0, 1.2, 1.2. A
    // single shared radius of the target is spread over its old points first.
    for (int j = to.radiusCount; j < to.coordinateCount; ++j) to.radii[j] = to.radiusCount == 1 ? to.radii[0] : 0.0;
    for (int j = 0; j < from.coordinateCount; ++j) to.radii[to.coordinateCount + j] = srch3PointRadius(&from, j);
    to.radiusCount = total;
  }
  // The count changes last because the copies above use the old one as the place where the new
  // spheres begin.
  to.coordinateCount = total;
  dropSearchWords(to);
  return true;
}

void freeVolumeRecord(PdVolumeConstraint &v) {
  for (void *block : {static_cast<void *>(v.name), static_cast<void *>(v.coordinates), static_cast<void *>(v.radii),
                      static_cast<void *>(v.elements), static_cast<void *>(v.surfaceFile), v.atomCache,
                      v.defaultPoints})
    SRCH3_FREE(block);
  // The reset leaves no pointer to a freed block, and its type 0 marks the record as empty.
  v = PdVolumeConstraint{};
}

// Counts for the optional report of the grid; no result depends on them.
struct Statistics {
  int centres = 0, primary = 0, secondary = 0, same = 0;
  long total1 = 0, total2 = 0;
};

// The lists of every cell centre of the volume's primary grid.
int fillCells(PdVolumeConstraint &v, Srch3VolumeSlot &slot, const double low[3], const double high[3],
              Statistics &stats) {
  const Srch3Grid &g = dbSrch3GridBuffer[slot.primaryGrid];
  const double origin[3] = {g.originX, g.originY, g.originZ};
  double start[3];
  for (int axis = 0; axis < 3; ++axis) {
    // Moves the start to the middle of a cell. With origin 0 and spacing 0.8, low 0 gives k = 1
    // and start 0.4, and low 1.0 gives k = 2 and start 1.2.
    double k = std::floor(((low[axis] - origin[axis]) + gSpacing / 2.0) / gSpacing + 0.5);
    start[axis] = origin[axis] + k * gSpacing - gSpacing / 2.0;
  }
  // Each list has room for all spheres of the volume, because DB_SRCH3_COMPUTE_VOLS writes without
  // a bounds check.
  std::vector<int> list1(v.coordinateCount > 0 ? v.coordinateCount : 1), list2(list1.size());
  // The secondary grid's cells refer to lists kept in the primary grid's store. This is what lets
  // both cells hold the same list number below, and it has to be set up before any list is stored.
  if (slot.secondaryGrid >= 0 && !srch3GridShareStore(slot.secondaryGrid, slot.primaryGrid)) return 0;
  double centre[3];
  for (centre[0] = start[0]; centre[0] <= high[0] + gSpacing; centre[0] += gSpacing)
    for (centre[1] = start[1]; centre[1] <= high[1] + gSpacing; centre[1] += gSpacing)
      for (centre[2] = start[2]; centre[2] <= high[2] + gSpacing; centre[2] += gSpacing) {
        int *cell = srch3GridCell(slot.primaryGrid, centre);
        // The loops run one spacing past the high corner, so a centre can fall outside the grid.
        if (cell == nullptr) continue;
        ++stats.centres;
        slot.energy = 0.0;
        slot.state = 2;
        int count1 = 0, count2 = 0;
        // The half diagonal is taken off each distance, so the list holds for an atom anywhere in
        // the cell and not just at its centre.
        DB_SRCH3_COMPUTE_VOLS(&v, centre, gBigContact, gHalfDiagonal, &slot.energy, list1.data(), &count1,
                              gSmallContact, list2.data(), &count2);
        if (count1 == 0) continue;
        ++stats.primary;
        stats.total1 += count1;
        stats.total2 += count2;
        // Zero is the store's failure value, so a stored list has a nonzero number.
        if ((*cell = srch3GridStoreList(slot.primaryGrid, list1.data(), count1)) == 0) return 0;
        if (count2 > 0) ++stats.secondary;
        if (count2 == count1) ++stats.same;
        if (slot.secondaryGrid < 0 || count2 == 0) continue;
        int *second = srch3GridCell(slot.secondaryGrid, centre);
        if (second == nullptr) continue;
        // The same count means the same spheres: the lists are ascending
        // and the smaller radius reaches no sphere the larger one misses.
        *second = count2 == count1 ? *cell : srch3GridStoreList(slot.primaryGrid, list2.data(), count2);
        if (*second == 0) return 0;
      }
  return 1;
}

// Returns 1 also when the volume gets no grid; both slots are then -1 and the update falls back to
// the full point list. Only a failure while filling the cells returns 0.
int makeGrids(Srch3Handle *handle, int v) {
  PdVolumeConstraint &volume = handle->pharmacophore->volumeConstraints.records[v];
  Srch3VolumeSlot &slot = handle->volumeSlots[v];
  handle->volumePointCount += volume.coordinateCount;
  slot.primaryGrid = slot.secondaryGrid = -1;
  // Under three points a lookup is not used: the volume update keeps per-atom records only for
  // volumes of more than two points too.
  if (volume.coordinateCount < 3 || handle->options->grids == 0 || !gPrimaryGrid) return 1;
  double low[3], high[3];
  // The box starts inside out, so the first sphere sets all six bounds.
  for (int axis = 0; axis < 3; ++axis) {
    low[axis] = HUGE_VAL;
    high[axis] = -HUGE_VAL;
  }
  for (int j = 0; j < volume.coordinateCount; ++j) {
    double r = srch3PointRadius(&volume, j);
    for (int axis = 0; axis < 3; ++axis) {
      double c = volume.coordinates[3 * j + axis];
      if (c - r < low[axis]) low[axis] = c - r;
      if (c + r > high[axis]) high[axis] = c + r;
    }
  }
  // The margin gives atoms a little outside the spheres' box a cell as well.
  for (int axis = 0; axis < 3; ++axis) {
    low[axis] -= gMargin;
    high[axis] += gMargin;
  }
  int primary = DB_SRCH3_IP_TABLE_CREATE(low, high, 4, gSpacing, 0.0);
  // The second grid serves atoms up to the smaller radius with shorter lists. A disabled smaller
  // radius is -1 and gives no second grid.
  int secondary = primary >= 0 && gSmallRead > 1.0 ? DB_SRCH3_IP_TABLE_CREATE(low, high, 4, gSpacing, 0.0) : -1;
  if (primary < 0 || (gSmallRead > 1.0 && secondary < 0)) {
    // A grid only speeds the search up, so failing to create one is reported but not fatal: the
    // pending error is cleared, a primary grid without its partner is given back, and the volume
    // is scored without grids.
    std::fputs("Failed to create grid \n", stderr);
    UTL_ERROR_CLEAR();
    srch3GridRelease(primary);
    return 1;
  }
  // The slot takes the grids before they are filled, so srch3ReleaseVolumeGrids can still find
  // them when fillCells fails halfway.
  slot.primaryGrid = primary;
  slot.secondaryGrid = secondary;
  Statistics stats;
  if (!fillCells(volume, slot, low, high, stats)) {
    return 0;  // the allocator has set the error
  }
  if (gStatistics)
    std::fprintf(stderr,
                 "# grid size: %6.3lf number of grid points: %d   non empty: %d %d   same list: %d  totals: %d %d \n",
                 gSpacing, stats.centres, stats.primary, stats.secondary, stats.same, static_cast<int>(stats.total1),
                 static_cast<int>(stats.total2));
  return 1;
}

}  // namespace

// Sets the spacing and contact radii that makeGrids and fillCells use, so it has to run before
// srch3PrepareVolumes. Once a usable contact radius is stored, later calls reset only the margin
// and the statistics switch.
void srch3VolumeGridSettings() {
  gMargin = 4.0;
  gStatistics = false;
  if (gBigContact >= 0.1) return;
  double big = -1.0, small = -1.0;
  getOlvanaVolumeGridSizes(&big, &small);
  if (const char *text = std::getenv("OLVANA_GRID_SIZE")) {
    // Text that is not a number reads as 0 and so turns the primary grid off.
    double value = std::atof(text);
    if (value < 0.1) {
      std::fputs("grid size less than 0.1 disables primary grid.\n", stderr);
      gSpacing = 0.8;
      gPrimaryGrid = false;
    } else {
      if (value > 2.0) std::fputs("grid size greater than 2.0 not recommended \n", stderr);
      gSpacing = value;
      gStatistics = true;
    }
  }
  // The settings move a lone smaller radius into the larger one, so two negative values mean that
  // both grid sizes are disabled.
  if (big < 0.0 && small < 0.0) {
    gMargin = 4.0;
    gPrimaryGrid = false;
  } else {
    // With the default spacing of 0.8 the margin is 4.6.
    gMargin = 2.0 * gSpacing + 3.0;
  }
  // One percent extra keeps an atom whose radius equals the limit inside the lists: 2.21 becomes
  // 2.2321, while the update compares against 2.21.
  gBigContact = big * 1.01;
  gSmallContact = small * 1.01;
  gSmallRead = small;
  gHalfDiagonal = gSpacing * std::sqrt(3.0) / 2.0;
}

/* Returns the new number of volume constraints (0 with an error pending
 * when memory runs out). */
static int dbSrch3MergeVolumes(PdPharmacophore *query) {
  // Works in three passes: radii are scaled in all exclusion-like volumes, the mergeable ones are
  // appended to the first of them, and the emptied records are closed up. Scaling comes first
  // because the ratio belongs to a volume and would be lost in a merged list.
  PdVolumeArray &volumes = query->volumeConstraints;
  int before = volumes.count;
  bool merging = true, report = false;
  if (const char *text = std::getenv("OLVANA_MERGE_VOL")) {
    // 0 or text without a number turns merging off, 1 turns it on, and a larger value also reports
    // each merge.
    int value = std::atoi(text);
    merging = value != 0;
    report = value > 1;
    std::fprintf(stderr, "# merging volumes is: %s \n", merging ? "On" : "Off");
  }
  double environmentRatio = 1.0;
  if (const char *text = std::getenv("OLVANA_VOL_RATIO")) {
    environmentRatio = std::atof(text);
    if (environmentRatio < 0.1) {
      std::fputs("environment variable OLVANA_VOL_RATIO cannot be set to less than 0.1\n", stderr);
      environmentRatio = 0.1;
    }
  }
  // Radii already carry the environment ratio after the query's first
  // preparation: a query compiled again (once per structure by the 3D
  // screens) must not shrink or grow them again.
  Srch3Work *work = srch3Work(query);
  if (work == nullptr) return 0;
  if (work->volumesPrepared) environmentRatio = 1.0;
  for (int v = 0; v < before; ++v) {
    PdVolumeConstraint &volume = volumes.records[v];
    if (!exclusionLike(volume)) continue;
    // A volume's own ratio replaces the environment's and is not multiplied with it: ratio 0.8
    // with an environment ratio of 1.2 turns radius 1.5 into 1.2.
    double factor = volume.ratio != 1.0 ? volume.ratio : environmentRatio;
    if (!expandRadii(volume, factor)) return 0;
  }
  // A volume with elements stays separate, because appendVolume carries over points and radii but
  // no element list. The first volume without elements receives the others.
  int target = -1, candidates = 0;
  for (int v = 0; v < before; ++v)
    if (exclusionLike(volumes.records[v]) && volumes.records[v].elementCount == 0) {
      if (target < 0) target = v;
      ++candidates;
    }
  if (!merging || candidates < 2) return before;
  PdVolumeConstraint &into = volumes.records[target];
  for (int v = target + 1; v < before; ++v) {
    PdVolumeConstraint &from = volumes.records[v];
    if (!exclusionLike(from) || from.elementCount != 0) continue;
    if (report)
      std::fprintf(stderr, "# Merging in %s to %s  counts: %d %d \n", from.name ? from.name : "",
                   into.name ? into.name : "", from.coordinateCount, into.coordinateCount);
    if (!appendVolume(into, from)) return 0;
    // A merged record is spent; the free type lets the compaction drop it.
    from.type = 0;
  }
  // Closes the gaps and keeps the order: if the third of three volumes went into the first,
  // records 0 and 1 remain. Records that already had type 0 are dropped here too.
  int kept = 0;
  for (int v = 0; v < before; ++v) {
    PdVolumeConstraint &record = volumes.records[v];
    if (record.type == 0) {
      freeVolumeRecord(record);
      continue;
    }
    if (kept != v) {
      // The blocks change owner by a plain copy, so the old record is emptied to keep them from
      // being freed twice.
      volumes.records[kept] = record;
      record = PdVolumeConstraint{};
    }
    ++kept;
  }
  volumes.count = kept;
  if (report) std::fprintf(stderr, "# Number of volume constraints pre-merge: %d  Now: %d \n", before, kept);
  // The target itself stays, so at least one record is left and 0 remains free to mean an error.
  return kept;
}

// Loads surfaces, scales and merges, then builds grids. The order matters: merging needs the
// surfaces as spheres, and the grids need final radii and final record positions.
int srch3PrepareVolumes(Srch3Handle *handle) {
  PdPharmacophore *query = handle->pharmacophore;
  if (srch3VolumeSettings().inconsistentSoftness) return fail("BAD_VOLUME_SOFTNESS");
  if (handle->options == nullptr) return fail("INVALID_OPTIONS");
  Srch3Work *work = srch3Work(query);
  if (work == nullptr) return 0;
  PdVolumeArray &volumes = query->volumeConstraints;
  bool exclusions = false;
  for (int v = 0; v < volumes.count; ++v) {
    PdVolumeConstraint &volume = volumes.records[v];
    // A surface is read once per query. Reading it again would bring back unscaled radii and throw
    // away spheres merged into the record.
    if (volume.type == PdVolumeSurface && !work->volumesPrepared && !loadSurface(volume)) return 0;
    exclusions = exclusions || exclusionLike(volume);
  }
  if (exclusions) {
    int before = volumes.count;
    int now = dbSrch3MergeVolumes(query);
    if (now == 0 && before > 0) return 0;
  }
  // Set after the merge, which reads it to decide whether the environment ratio still has to be
  // applied.
  work->volumesPrepared = 1;
  // Slots go by record position, so they are filled after the merge has moved records.
  for (int v = 0; v < volumes.count; ++v) {
    handle->volumeSlots[v].primaryGrid = handle->volumeSlots[v].secondaryGrid = -1;
    if (volumes.records[v].type != 0 && !makeGrids(handle, v)) return 0;
  }
  return 1;
}

void srch3ReleaseVolumeGrids(Srch3Handle *handle) {
  if (handle->volumeSlots == nullptr) return;
  for (int v = 0; v < handle->volumeSlotCount; ++v) {
    Srch3VolumeSlot &slot = handle->volumeSlots[v];
    // The secondary grid goes first, since its lists lie in the primary's store. Both numbers then
    // become -1, so a repeated call does not release the same grids again.
    srch3GridRelease(slot.secondaryGrid);
    srch3GridRelease(slot.primaryGrid);
    slot.primaryGrid = slot.secondaryGrid = -1;
  }
}

// Lists the spheres, numbered from 1 in ascending order, that an atom of the larger and of the
// smaller radius can reach from within margin of the point. Returns 1, or -1 when it refuses the
// input; the counts are then left untouched, so fillCells zeroes them before the call.
extern "C" int DB_SRCH3_COMPUTE_VOLS(const PdVolumeConstraint *volume, const double point[3], double larger,
                                     double margin, double *value, int *list1, int *count1, double smaller,
                                     int *list2, int *count2) {
  if (value != nullptr) *value = 0.0;
  if (volume == nullptr || point == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "DB_SRCH3_COMPUTE_VOLS");
    UTL_ERROR_ADD_TRACE("DB_SRCH3_COMPUTE_VOLS");
    return -1;
  }
  if (list1 == nullptr || count1 == nullptr || list2 == nullptr || count2 == nullptr ||
      volume->type == PdVolumeContaining || volume->radiusCount <= 0 || volume->radii == nullptr)
    return -1;
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  *count1 = *count2 = 0;
  for (int i = 0; i < volume->coordinateCount; ++i) {
    double r = srch3PointRadius(volume, i);
    const double *c = volume->coordinates + 3 * i;
    double dx = point[0] - c[0], dy = point[1] - c[1], dz = point[2] - c[2];
    double squared = dx * dx + dy * dy + dz * dz;
    double d = squared <= 1e-12 ? 0.0 : std::sqrt(squared);
    // The nearest an atom within the margin can come: 3.0 from the centre with margin 0.693 leaves
    // 2.307. The floor of 1e-10 keeps the division below finite.
    double e = margin > 0.0 ? d - margin : d;
    if (e < 1e-10) e = 1e-10;
    if (s.softnessEnergy) {
      // With r = 1.5, larger = 2.2321 and softness 0.9 a sphere is listed while e is below 3.7321
      // / 0.9, about 4.147. This is the range in which srch3SoftnessEnergy adds energy.
      if ((r + larger) / e > s.softness) list1[(*count1)++] = i + 1;
      if (smaller > 1.0 && (r + smaller) / e > s.softness) list2[(*count2)++] = i + 1;
    } else {
      // The edge energy ends at the sum of the radii plus the edge; 0.02 more is allowed as slack.
      // The same numbers with edge 0.2 give a limit of 3.9521.
      if (e < r + larger + s.edge + 0.02) list1[(*count1)++] = i + 1;
      if (smaller > 1.0 && e < r + smaller + s.edge + 0.02) list2[(*count2)++] = i + 1;
    }
  }
  return 1;
}
