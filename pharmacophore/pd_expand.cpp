// DB_PD_EXPAND_PD: the spatial constraints of a query become distance
// constraints the 3D search can test between pairs of matched objects.
//
// A region is a SPATIAL_POINT's point, a TORUS's circle or a SPATIAL_CAP's cap
// object. For two regions the smallest and largest distance between them give
// one derived distance: a point against a region is measured exactly, two
// curved regions by the point grid of one against the other. Grids are made
// only when a pair needs one, at most once per constraint and call, and
// freed before the call returns.
//
// Module state: the OLVANA_SPATIAL_DISTANCES switch, read once per process.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <utility>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

const char kFunction[] = "DB_PD_EXPAND_PD";
constexpr double kPlaceholderDistance = 99999.001;
constexpr double kPlaceholderTolerance = 99999.0;

// False when OLVANA_SPATIAL_DISTANCES converts to 0.
bool derivedDistancesOn() {
  static int on = -1;
  if (on == -1) {
    const char *value = getenv("OLVANA_SPATIAL_DISTANCES");
    on = value != nullptr && atoi(value) == 0 ? 0 : 1;
  }
  return on != 0;
}

struct Grid {
  double *points = nullptr;
  int count = 0;
};

// The grids of one call, one slot per spatial constraint.
class Grids {
 public:
  explicit Grids(PdPharmacophore *query) : query_(query) {}
  ~Grids() {
    UTL_ERROR_PUSH();
    for (Grid &g : grids_) PD_FREE(g.points);
    UTL_ERROR_POP();
  }
  bool reserve() {
    return utlGuardAlloc(kFunction, false, [&] {
      grids_.resize(static_cast<size_t>(query_->spatialConstraints.count));
      return true;
    });
  }
  bool has(int index) const { return grids_[index].points != nullptr; }
  // The grid of constraint index, made when missing; NULL when memory runs out.
  const Grid *of(int index) {
    Grid &g = grids_[index];
    if (g.points != nullptr) return &g;
    const PdSpatialConstraint &c = query_->spatialConstraints.records[index];
    g.points = c.type == PdSpatialTorus ? DB_PD_COMPUTE_GRID_FROM_TORUS(c.point, c.vector, c.radius, &g.count)
                                        : DB_PD_COMPUTE_GRID_FROM_CAP(c.capObject, c.angle, c.twist, &g.count);
    return g.points != nullptr ? &g : nullptr;
  }

 private:
  PdPharmacophore *query_;
  std::vector<Grid> grids_;
};

bool hasRegion(int type) { return type == PdSpatialPoint || type == PdSpatialTorus || type == PdSpatialCap; }

// The grid against the other constraint's circle or cap.
void measureGrid(const Grid &grid, const PdSpatialConstraint &other, double *dmin, double *dmax) {
  if (other.type == PdSpatialTorus)
    KQ_3DGEOM_DIST_GRID_CIRCLE(grid.points, grid.count, other.point, other.vector, other.radius, dmin, dmax);
  else KQ_3DGEOM_DIST_GRID_CAP(grid.points, grid.count, other.capObject, dmin, dmax);
}

// Smallest and largest distance between the regions of constraints i and j;
// false when a grid cannot be made.
bool measure(const PdSpatialArray &spatial, int i, int j, Grids &grids, double *dmin, double *dmax) {
  const PdSpatialConstraint *a = &spatial.records[i], *b = &spatial.records[j];
  if (a->type != PdSpatialPoint && b->type == PdSpatialPoint) std::swap(a, b);
  if (a->type == PdSpatialPoint) {
    if (b->type == PdSpatialPoint) {
      double dx = a->point[0] - b->point[0], dy = a->point[1] - b->point[1], dz = a->point[2] - b->point[2];
      *dmin = *dmax = sqrt(dx * dx + dy * dy + dz * dz);
    } else if (b->type == PdSpatialTorus) {
      *dmin = KQ_3DGEOM_DIST_PT_CIRCLE(a->point, b->point, b->vector, b->radius);
      *dmax = KQ_3DGEOM_DIST_PT_CIRCLE(a->point, b->point, b->vector, -b->radius);
    } else {
      *dmin = KQ_3DGEOM_DIST_PT_CAP(a->point, b->capObject);
      *dmax = KQ_3DGEOM_MAX_DIST_PT_CAP(a->point, b->capObject);
    }
    return true;
  }
  // Two curved regions: whose grid is measured against the other's shape.
  int gridOf;
  if (a->type == b->type) {
    if (grids.has(i)) gridOf = i;
    else if (a->type == PdSpatialTorus || grids.has(j)) gridOf = j;
    else gridOf = i;
  } else {
    int torus = a->type == PdSpatialTorus ? i : j, cap = torus == i ? j : i;
    gridOf = !grids.has(torus) && grids.has(cap) ? cap : torus;
  }
  const Grid *grid = grids.of(gridOf);
  if (grid == nullptr) return false;
  measureGrid(*grid, spatial.records[gridOf == i ? j : i], dmin, dmax);
  return true;
}

// True when item is an OR feature whose connection, above 0, is other's id.
bool orConnectedTo(const PdPharmacophore *query, const PdItemRef &item, const PdItemRef &other) {
  if (item.kind != PdRefFeature || item.id < 0 || item.id >= query->features.count) return false;
  const PdFeature &f = query->features.records[item.id];
  return f.type == PdFeatureOr && f.connection > 0 && f.connection == other.id;
}

// A new distance constraint on two items; false with the failure pending.
bool addDistance(PdPharmacophore *query, const PdItemRef (&items)[2], double value, double tolerance, int *index) {
  if (!DB_PD_CREATE_CONSTRAINT(query, PdConstraintDistPointPoint, index)) return false;
  return DB_PD_SET_CONSTRAINT_ATTR(query, *index, PdConAttrItems, items, 2) &&
         DB_PD_SET_CONSTRAINT_ATTR(query, *index, PdConAttrValue, value) &&
         DB_PD_SET_CONSTRAINT_ATTR(query, *index, PdConAttrTolerance, tolerance);
}

bool prepareRegions(PdPharmacophore *query) {
  PdSpatialArray &spatial = query->spatialConstraints;
  for (int i = 0; i < spatial.count; ++i) {
    PdSpatialConstraint &c = spatial.records[i];
    if (c.type == PdSpatialTorus) pdNormalise(c.vector);
    if (c.type != PdSpatialCap) continue;
    void *cap = nullptr;
    if (!KQ_3DGEOM_CAP(c.point, c.connectionPoint, c.vector, c.angle, c.twist, &cap)) return false;
    // Through the setter, which frees a cap object made before.
    if (!DB_PD_SET_SPATIAL_ATTR(query, i, PdSpAttrCapObject, cap)) {
      UTL_ERROR_PUSH();
      PD_FREE(cap);
      UTL_ERROR_POP();
      return false;
    }
  }
  return true;
}

// One derived distance per measured pair; the pairs of item ids, lower
// first, into joined.
bool deriveDistances(PdPharmacophore *query, std::vector<std::pair<int, int>> *joined) {
  const PdSpatialArray &spatial = query->spatialConstraints;
  Grids grids(query);
  if (!grids.reserve()) return false;
  for (int i = 0; i < spatial.count; ++i) {
    for (int j = i + 1; j < spatial.count; ++j) {
      const PdSpatialConstraint &a = spatial.records[i], &b = spatial.records[j];
      if (!pdInUse(a) || !pdInUse(b)) continue;  // a free slot holds no region
      if (a.type == PdSpatialLine || a.type == PdSpatialPlane || b.type == PdSpatialLine || b.type == PdSpatialPlane)
        continue;
      if (a.item.id == b.item.id || orConnectedTo(query, a.item, b.item) || orConnectedTo(query, b.item, a.item))
        continue;
      if (!hasRegion(a.type) || !hasRegion(b.type)) {
        fprintf(stderr, "Unknown spatial constraint type %d\n", hasRegion(a.type) ? b.type : a.type);
        pdRaise("Unknown spatial constraint type", kFunction);
        return false;
      }
      double dmin = 0.0, dmax = 0.0;
      if (!measure(spatial, i, j, grids, &dmin, &dmax)) return false;
      const PdItemRef items[2] = {a.item, b.item};
      int index = -1;
      if (!addDistance(query, items, (dmin + dmax) / 2, (dmax - dmin) / 2 + a.tolerance + b.tolerance, &index) ||
          !DB_PD_SET_CONSTRAINT_ATTR(query, index, PdConAttrDerived, 1))
        return false;
      const bool joinedPair = utlGuardAlloc(kFunction, false, [&] {
        joined->emplace_back(std::min(a.item.id, b.item.id), std::max(a.item.id, b.item.id));
        return true;
      });
      if (!joinedPair) return false;
      // Atom ids count in the structure of the constraint that holds the atom.
      const PdSpatialConstraint &atomHolder = a.item.kind == PdRefAtom ? a : b;
      if (atomHolder.item.kind == PdRefAtom &&
          !DB_PD_SET_CONSTRAINT_ATTR(query, index, PdConAttrCtIndex, atomHolder.ctIndex >= 0 ? atomHolder.ctIndex : 0))
        return false;
    }
  }
  return true;
}

// A placeholder distance for every two OR features of one connection that no
// derived distance joins.
bool addPlaceholders(PdPharmacophore *query, const std::vector<std::pair<int, int>> &joined) {
  const PdFeatureArray &features = query->features;
  for (int f = 0; f < features.count; ++f) {
    if (features.records[f].type != PdFeatureOr || features.records[f].connection <= 0) continue;
    for (int g = f + 1; g < features.count; ++g) {
      const PdFeature &other = features.records[g];
      if (other.type != PdFeatureOr || other.connection != features.records[f].connection) continue;
      bool isJoined = false;
      for (const std::pair<int, int> &pair : joined) isJoined = isJoined || pair == std::make_pair(f, g);
      if (isJoined) continue;
      const PdItemRef items[2] = {{PdRefFeature, f}, {PdRefFeature, g}};
      int index = -1;
      if (!addDistance(query, items, kPlaceholderDistance, kPlaceholderTolerance, &index)) return false;
    }
  }
  return true;
}

// The constraint slots in use before a call, so that a failed call can take
// back the constraints it made: a second call would make them all again.
class AddedConstraints {
 public:
  explicit AddedConstraints(PdPharmacophore *query) : query_(query) {}
  bool record() {
    const PdConstraintArray &a = query_->constraints;
    return utlGuardAlloc(kFunction, false, [&] {
      for (int i = 0; i < a.count; ++i) inUse_.push_back(pdInUse(a.records[i]) ? 1 : 0);
      return true;
    });
  }
  void takeBack() {
    PdConstraintArray &a = query_->constraints;
    const int before = static_cast<int>(inUse_.size());
    UTL_ERROR_PUSH();
    for (int i = 0; i < a.count; ++i) {
      if (!pdInUse(a.records[i]) || (i < before && inUse_[static_cast<size_t>(i)])) continue;
      PD_FREE(a.records[i].name);
      memset(static_cast<void *>(&a.records[i]), 0, sizeof(PdConstraint));
      if (i < before) a.hasFreeSlot = 1;
    }
    UTL_ERROR_POP();
    if (a.count > before) a.count = before;
  }

 private:
  PdPharmacophore *query_;
  std::vector<char> inUse_;
};

}  // namespace

KPX_API int DB_PD_EXPAND_PD(PdPharmacophore *query) {
  if (query == nullptr) {
    pdRaise(kPdInvalidId, kFunction);
    return 0;
  }
  // The constraints of an expanded query were derived already.
  if (query->expanded) return 1;
  std::vector<std::pair<int, int>> joined;
  AddedConstraints added(query);
  if (!added.record()) {
    UTL_ERROR_ADD_TRACE(kFunction);
    return 0;
  }
  if (!prepareRegions(query) || (derivedDistancesOn() && !deriveDistances(query, &joined)) ||
      !addPlaceholders(query, joined)) {
    added.takeBack();
    UTL_ERROR_ADD_TRACE(kFunction);
    return 0;
  }
  query->expanded = 1;
  return 1;
}
