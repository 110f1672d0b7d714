// The volume update: every volume constraint scored against the fitted
// coordinates of the final slot. Atoms find their near volume points through
// the lookup grids and keep them in a per-atom record while they move less
// than the cache radius. Once the records exist, an update allocates nothing.
// This file keeps its state to itself, so a test may build it in.
#include <cmath>
#include <cstdlib>

#include "srch3_geometry_internal.h"

namespace {

// The structure and handle last scored: the per-atom records describe them.
int gLastCt = -1;
const Srch3Handle *gLastHandle = nullptr;
// Probe points of sampled CONTAINING volumes.
double *gSamples = nullptr;
int gSampleCapacity = 0;  // points
// Decided at a volume's first atom and kept for its others, so the atoms of two volumes must not
// be scored in turns.
bool gSampling = false;

double distance(const double *a, const double *b) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  double squared = dx * dx + dy * dy + dz * dz;
  return squared <= 1e-12 ? 0.0 : std::sqrt(squared);
}

// The default list and the per-atom records of a volume, fresh for a new
// structure; false when memory runs out.
bool prepareCache(PdVolumeConstraint &volume, int atoms, bool fresh) {
  if (volume.defaultPoints == nullptr) {
    // The caller asks for a cache only for volumes of more than two points, so there is a last
    // entry to mark. Three points give 1, 2, -3; counting from 1 is what makes the sign usable as
    // an end mark.
    int *list = SRCH3_ALLOC(volume.coordinateCount, int);
    if (list == nullptr) return false;
    for (int j = 0; j < volume.coordinateCount; ++j) list[j] = j + 1;
    list[volume.coordinateCount - 1] = -volume.coordinateCount;
    volume.defaultPoints = list;
  }
  auto *records = static_cast<Srch3VolumeAtomCache *>(volume.atomCache);
  if (records == nullptr) {
    // Room for twice the atoms, at least 150, so somewhat larger structures that follow need no
    // new block: 60 atoms get 150 records and 100 get 200.
    int capacity = atoms * 2 > 150 ? atoms * 2 : 150;
    if ((records = SRCH3_ALLOC(capacity, Srch3VolumeAtomCache)) == nullptr) return false;
    volume.atomCache = records;
    volume.atomCacheCapacity = capacity;
  } else if (volume.atomCacheCapacity < atoms) {
    int capacity = atoms + 50;
    auto *grown = static_cast<Srch3VolumeAtomCache *>(UTL_DMEM_REALLOC(
        records, sizeof(Srch3VolumeAtomCache) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (grown == nullptr) return false;
    // Reallocated memory is not cleared, and a stray valid flag would make the update trust a
    // random record.
    for (int r = volume.atomCacheCapacity; r < capacity; ++r) grown[r] = Srch3VolumeAtomCache{};
    volume.atomCache = records = grown;
    volume.atomCacheCapacity = capacity;
  }
  // Old records hold positions of another structure's atoms. Only this structure's atoms are
  // cleared; the rest wait until a larger structure needs them.
  if (fresh)
    for (int r = 0; r < atoms; ++r) {
      records[r].valid = 0;
      records[r].count = 0;
    }
  return true;
}

double atomRadius(Srch3Handle *handle, int atom) {
  // The table is indexed by the atom number itself, which starts at 1. An entry below 1e-10 counts
  // as not yet looked up.
  double *cached = handle->atomRadii != nullptr ? &handle->atomRadii[atom] : nullptr;
  if (cached != nullptr && *cached >= 1e-10) return *cached;
  double radius = DB_CT_UTL_ATOM_VDW_RADIUS(handle->structure, atom, nullptr);
  if (cached != nullptr) *cached = radius;
  return radius;
}

}  // namespace

// Scores one atom without a per-atom record, for containing volumes and those of one or two
// points. It adds to the slot, so the caller resets energy and state first and passes firstAtom
// once per volume. Returns 0 only when the sample buffer cannot grow.
extern "C" int dbSrch3VolumeDirectEnergy(const PdVolumeConstraint *volume, int grid, const double atom[3],
                                         double radius, int firstAtom, Srch3VolumeSlot *slot) {
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  bool containing = volume->type == PdVolumeContaining;
  int samples = volume->sampleCount;
  if (firstAtom) {
    gSampling = containing && volume->coordinateCount > 1;
    if (gSampling && samples >= gSampleCapacity) {
      int capacity = samples + 20;
      double *grown = static_cast<double *>(
          UTL_DMEM_REALLOC(gSamples, sizeof(double) * 3 * static_cast<size_t>(capacity), __FILE__, __LINE__));
      if (grown == nullptr) return 0;
      gSamples = grown;
      gSampleCapacity = capacity;
    }
  }
  const int *list = nullptr;
  // The lists were built for radii up to gridBig; a larger atom could reach spheres they leave
  // out, so it walks all points.
  if (grid >= 0 && radius <= s.gridBig) {
    list = srch3GridCellList(grid, atom);
    if (list == nullptr) {
      if (containing) {
        slot->energy = 1e+100;
        slot->state = 3;
      }
      return 1;
    }
  }
  // Preparation folds the ratio only into exclusion-like radii, so for a containing volume it
  // scales the atom here.
  double base = volume->ratio * radius;
  const double *probes = atom;
  int probeCount = 1;
  if (gSampling) {
    // The probes are spread around the atom at its scaled radius. That radius is now in their
    // positions, so base drops to 0 and is not counted twice.
    probeCount = samples > 0 ? KQ_3DGEOM_GEN_SPHERE(samples, atom, base, gSamples) : 0;
    probes = gSamples;
    base = 0.0;
  }
  int points = volume->coordinateCount;
  for (int p = 0; p < probeCount; ++p) {
    const double *probe = probes + 3 * p;
    double smallest = 1e+100;
    // A list ends at its negative entry; without one the loop ends at the point count.
    for (int k = 0; list != nullptr || k < points; ++k) {
      int j = list != nullptr ? std::abs(list[k]) - 1 : k;
      double rj = srch3PointRadius(volume, j);
      double e = distance(probe, volume->coordinates + 3 * j);
      if (!containing) {
        double dist = e + 1e-10, reach = base + rj + s.edge;
        if (s.coreRadius > 0.0 && dist < (rj < s.coreRadius ? rj : s.coreRadius) * s.miss + base) slot->state = 3;
        // A point without radius has only its core test.
        if (dist < reach && rj > 0.0) {
          // With base and rj 1.5, edge 0.2 and distance 3.0, t is (1 - 3.2 / 3.0) / 1.5, about
          // -0.044, and adds about 0.002.
          double t = (1.0 - reach / dist) / rj;
          slot->energy += t * t;
        }
      } else {
        // The space the sphere leaves around the atom. None left means that it cannot hold the
        // atom at all: state 1, at which the update stops scoring the volume.
        double room = rj - base;
        if (room <= 0.0) {
          slot->state = 1;
          break;
        }
        if (gSampling && e / room < smallest) smallest = e / room;
      }
      if (list != nullptr && list[k] < 0) break;
    }
    if (gSampling) {
      // A hard violation stays hard.
      if (smallest > 1.0 && slot->state != 1) slot->state = 3;
      // Each probe adds its share of a mean over the samples, using the sphere that holds it best.
      // A ratio above 1 means that the probe lies outside each sphere examined.
      if (smallest > 0.0) slot->energy += smallest * smallest / samples;
    }
  }
  return 1;
}

// Resets each live volume's slot, then sums its atoms into it; an atom is scored from its record,
// its grid cell's list or the full point list. With no volumes it succeeds without needing a
// structure.
extern "C" int dbSrch3UpdateVols(Srch3Handle *handle) {
  auto invalid = [] {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_HANDLE", "dbSrch3UpdateVols");
    UTL_ERROR_ADD_TRACE("dbSrch3UpdateVols");
    return 0;
  };
  if (handle == nullptr || handle->pharmacophore == nullptr) return invalid();
  const Srch3VolumeSettings &s = srch3VolumeSettings();
  CtTable *ct = handle->structure;
  PdPharmacophore *query = handle->pharmacophore;
  bool coreOnly = handle->options != nullptr && handle->options->coreAtoms != 0;
  if (coreOnly) handle->volumeTermCount = 0;
  // Merging lowers the number of constraints but does not touch the slot count, so the smaller of
  // the two is the bound.
  int volumes = query->volumeConstraints.count < handle->volumeSlotCount ? query->volumeConstraints.count
                                                                          : handle->volumeSlotCount;
  if (volumes <= 0) return 1;
  if (ct == nullptr) return invalid();
  double *coords = nullptr;
  if (!DB_DT_GET_ATOM_COORDS(handle->finalSlot, 0, nullptr, &coords, 1)) {
    UTL_ERROR_ADD_TRACE("dbSrch3UpdateVols");
    return 0;
  }
  int atoms = ct->atomCount;
  // The records belong to the query, which another handle can share, so a change of handle clears
  // them as well as a change of structure.
  bool fresh = ct->id != gLastCt || handle != gLastHandle;
  for (int v = 0; v < volumes; ++v) {
    PdVolumeConstraint &volume = query->volumeConstraints.records[v];
    Srch3VolumeSlot &slot = handle->volumeSlots[v];
    if (volume.type == 0) continue;
    bool cached = volume.type != PdVolumeContaining && volume.coordinateCount > 2;
    if (cached && (fresh || volume.atomCache == nullptr || volume.defaultPoints == nullptr ||
                   volume.atomCacheCapacity < atoms) &&
        !prepareCache(volume, atoms, fresh || volume.atomCache == nullptr)) {
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateVols");
      return 0;
    }
    // Read after prepareCache, which may have moved or created both blocks.
    auto *records = static_cast<Srch3VolumeAtomCache *>(volume.atomCache);
    const int *defaultList = static_cast<const int *>(volume.defaultPoints);
    slot.energy = 0.0;
    // 2 is the state without a violation; contacts raise it to 3, and 1 ends the atom loop early.
    slot.state = 2;
    bool first = true;
    // A slot with its own atoms scores just those; otherwise all atoms are taken. Atom numbers
    // start at 1 either way.
    int count = slot.atomCount > 0 ? slot.atomCount : atoms;
    for (int i = 0; i < count && slot.state != 1; ++i) {
      int a = slot.atomCount > 0 ? slot.atoms[i] : i + 1;
      if (coreOnly) {
        if (handle->coreAtomFlags == nullptr || handle->coreAtomFlags[a - 1] == 0) continue;
        ++handle->volumeTermCount;
      }
      double radius = atomRadius(handle, a);
      const double *position = coords + 3 * (a - 1);
      // Small atoms use the secondary grid when there is one, since its lists leave out spheres
      // they cannot reach.
      int grid = radius <= s.gridSmall && slot.secondaryGrid >= 0 ? slot.secondaryGrid : slot.primaryGrid;
      if (!cached) {
        // The sampling decision is made at the first atom scored.
        if (!dbSrch3VolumeDirectEnergy(&volume, grid, position, radius, first, &slot)) {
          UTL_ERROR_ADD_TRACE("dbSrch3UpdateVols");
          return 0;
        }
        first = false;
        continue;
      }
      const int *candidates = defaultList;
      if (slot.primaryGrid >= 0 && radius <= s.gridBig) {
        candidates = srch3GridCellList(grid, position);
        // No list means no sphere within reach of this cell, so the atom adds nothing.
        if (candidates == nullptr) continue;
      }
      Srch3VolumeAtomCache &record = records[a - 1];
      // A record is reused only for the same candidate list and a move of at most dynamicGridSize:
      // with 0.1, a move of 0.05 reuses it and 0.15 rebuilds it. Entering a cell with another list
      // rebuilds it at any distance, since the record covers only spheres of its own list.
      if (record.valid != 0 && record.builtFrom == candidates && record.count >= 0 &&
          distance(position, record.position) <= s.dynamicGridSize) {
        // A valid record with count 0 has no list to walk: nothing is near and the energy stays as
        // it is.
        if (record.count > 0) s.energyFn(&volume, record.spheres, position, radius, &record, 0, &slot);
      } else {
        s.energyFn(&volume, candidates, position, radius, &record, 1, &slot);
        record.builtFrom = candidates;
      }
    }
  }
  // Noted only after all volumes succeed, so an update that failed on a new structure starts fresh
  // when it is tried again.
  gLastCt = ct->id;
  gLastHandle = handle;
  return 1;
}
