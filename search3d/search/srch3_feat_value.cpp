// Feature values, definition references, definition atoms and the fitting
// slot of a compiled query.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rarozoduz_cxx.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

// Declared ahead of the unnamed namespace because featureDefAtoms calls it, while its own body
// needs helpers defined there.
static int dbSrch3RecursAtomList(Srch3Handle *handle, Srch3DefItem *items, int itemCount, int *count, int *capacity,
                                 int **atoms);

namespace {

constexpr UtlAllocSource kSearchAlloc = {"SRCH3", "SEARCH", "ERROR"};

// Item points (three doubles each) and weights, used as a stack: a value
// computes its item points from `top` upwards and releases them on return.
struct Scratch {
  std::vector<double> points;
  std::vector<double> weights;
  int capacity = 0;  // in points
  int top = 0;
};
UtlLifelong<Scratch> gScratch;
long gValueComputations = 0;

// Nesting of values and atom lists through feature references: deeper than
// the feature count means a feature refers to itself.
int gDepth = 0;
// The destructor undoes the count on each way out, including the early error returns, so a failed
// value does not leave the depth raised for later calls.
struct DepthGuard {
  DepthGuard() { ++gDepth; }
  ~DepthGuard() { --gDepth; }
};
bool tooDeep(const Srch3Handle *handle, const char *function) {
  // The extra level is for a list that starts at a constraint rather than a feature. With 3
  // features, a constraint list plus a chain of all three reaches depth 4 and passes; depth 5 can
  // only come from a cycle.
  if (gDepth <= handle->pharmacophore->features.count + 1) return false;
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "CYCLIC_FEATURE", function);
  UTL_ERROR_ADD_TRACE(function);
  return true;
}

bool gRingToleranceRead = false;
double gRingTolerance = 0.0;

// Room for point index i: grows to i + 10 points when i reaches the capacity.
bool scratchRoom(int index) {
  Scratch &s = gScratch.object;
  if (index < s.capacity) return true;
  bool grown = utlGuardAlloc(
      "dbSrch3UpdateFeatValue", false,
      [&] {
        s.points.resize(static_cast<size_t>(index + 10) * 3);
        s.weights.resize(static_cast<size_t>(index + 10));
        return true;
      },
      kSearchAlloc);
  if (!grown) return false;
  // The capacity is raised only after both vectors have grown, so a failed allocation leaves it at
  // a size that both of them really have.
  s.capacity = index + 10;
  return true;
}

// Releases the scratch points reserved by one value computation.
struct ScratchFrame {
  // Frames nest strictly: a value computed for a feature item starts its own frame above the
  // caller's points and gives back that space before the caller goes on.
  int base;
  ScratchFrame() : base(gScratch.object.top) {}
  ~ScratchFrame() { gScratch.object.top = base; }
};

// The pointer holds only until scratchRoom next resizes the vectors. Take it after nested values
// have been computed, not before.
double *scratchPoint(int index) { return gScratch.object.points.data() + 3 * static_cast<size_t>(index); }

bool hasDirection(const PdFeature &feature) { return feature.featureClass != PdClassPoint || feature.direction != 0; }

int badArgument(const char *function) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
  return 0;
}

bool featureIndexOk(const Srch3Handle *handle, int feature) {
  return handle != nullptr && handle->pharmacophore != nullptr && handle->featureStatus != nullptr &&
         feature >= 0 && feature < handle->pharmacophore->features.count;
}

int supportCount(const PdPharmacophore *query, int constraint) {
  int n = DB_PD_GET_SUPPORT_FEATURE_COUNT(query->constraints.records[constraint].type);
  // The count is held to 0 through 4, so an unknown type that reports a negative count has no
  // supports and loops over the item array stop at four.
  return n < 0 ? 0 : (n > 4 ? 4 : n);
}

// The current coordinates of a 1-based structure atom: the fitted slot's
// conformation (without its rigid-body motion), else the bound coordinates.
bool atomCoordinates(Srch3Handle *handle, int atom, double out[3]) {
  if (handle->fittedSlot != nullptr) return DB_DT_GET_ATOM_COORD(handle->fittedSlot, atom, out, 0) != 0;
  if (handle->coordinates == nullptr || handle->structure == nullptr || atom < 1 ||
      atom > handle->structure->atomCount) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NO_COORDINATES", "dbSrch3FeatRefVal");
    return false;
  }
  // Atom numbers start at 1 and each atom takes three doubles, so atom 5 is read from offset 12.
  std::memcpy(out, handle->coordinates + 3 * static_cast<size_t>(atom - 1), 3 * sizeof(double));
  return true;
}

// Mean of an atom item's atoms; an empty list gives the origin.
bool atomItemPoint(Srch3Handle *handle, const Srch3DefItem &item, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  for (int a = 0; a < item.count; ++a) {
    double p[3];
    if (!atomCoordinates(handle, item.atoms[a], p)) return false;
    out[0] += p[0];
    out[1] += p[1];
    out[2] += p[2];
  }
  // One atom needs no division, and an empty list must not reach it. Two atoms with x of 1.0 and
  // 3.0 give 2.0.
  if (item.count >= 2)
    for (int k = 0; k < 3; ++k) out[k] /= item.count;
  return true;
}

// Maps one atom item afresh for hit h of the slot's hits.
bool remapAtomItem(DbSrch2Hits *hits, int patternAtom, int hit, Srch3DefItem &item) {
  // The item stores no separate capacity, so its previous atom count stands in for it. The buffer
  // holds at least that many: after 2 atoms, a hit that maps 3 makes the list grow, while one that
  // maps 1 reuses it.
  int capacity = item.count;
  // A list left empty by an earlier failure would be replaced, not reused.
  if (capacity == 0 && item.atoms != nullptr) {
    SRCH3_FREE(item.atoms);
    item.atoms = nullptr;
  }
  item.kind = PdRefAtom;
  // The mapping call appends at the count, so it must start from zero. If the call fails the count
  // stays zero, which is the state the check above recognises next time.
  item.count = 0;
  if (!DB_SRCH3_GET_ATOM_MAPPING(hits, patternAtom, hit, &item.atoms, &capacity, &item.count)) {
    UTL_ERROR_ADD_TRACE("dbSrch3UpdateDefRef");
    return false;
  }
  return true;
}

void copy3(double *to, const double *from) { std::memcpy(to, from, 3 * sizeof(double)); }

// The pending error of a geometry call that only said "undefined".
void forgetGeometryError() { UTL_ERROR_CLEAR(); }

// The best plane through n points: its centre as the point and its normal
// as the direction. Returns the value state (1 undefined, 2 defined).
int bestPlaneValue(int n, const double *pts, Srch3FeatureStatus &status) {
  // The plane call fills the centre into the first three doubles and the normal into the last
  // three. When it finds no plane, its error is cleared, because an undefined value is a valid
  // answer and a leftover error would be taken for a failure by later checks.
  double plane[6];
  if (KQ_3DGEOM_BEST_PLANE(n, pts, plane, nullptr)) {
    copy3(status.point, plane);
    copy3(status.direction, plane + 3);
    return 2;
  }
  forgetGeometryError();
  return 1;
}

// Mass weight of an atom item: the mean mass number of its atoms (0 counts as 1).
bool itemWeight(Srch3Handle *handle, const Srch3DefItem &item, double *weight) {
  if (item.count == 0) {
    *weight = 1.0;
    return true;
  }
  double sum = 0.0;
  for (int a = 0; a < item.count; ++a) {
    int isotope = 0;
    if (!DB_CT_UTL_GET_ISOTOPE(handle->structure, item.atoms[a], &isotope)) return false;
    // Atoms reported as 12 and 0 give (12 + 1) / 2 = 6.5 as the weight of the item.
    sum += isotope == 0 ? 1.0 : isotope;
  }
  *weight = sum / item.count;
  return true;
}

// Applies the rule of the feature's type to its n item points at base.
// Returns the value state (1 undefined, 2 defined); -1 on failure.
int applyRule(Srch3Handle *handle, int f, int base, int n) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  Srch3FeatureStatus &status = handle->featureStatus[f];
  // Nothing below grows the scratch vectors, so this pointer stays good for the whole rule.
  // Callers must have filled points base to base + n - 1 first.
  const double *pts = scratchPoint(base);
  const PdFeatureGeometry *geometry = feat.geometry;
  switch (feat.type) {
    case PdFeatureCentroid:
    case PdFeatureFragment:
      if (n == 1) {
        copy3(status.point, pts);
        return 2;
      }
      // A centroid that also needs a direction is taken from the best plane, which supplies the
      // centre and the normal in one step.
      if (feat.direction != 0) return bestPlaneValue(n, pts, status);
      if (KQ_3DGEOM_CENTROID(n, pts, status.point)) return 2;
      forgetGeometryError();
      return 1;
    case PdFeatureExtension:
      if (n < 3 || geometry == nullptr) return 1;
      if (KQ_3DGEOM_EXTENSION_PT(pts, geometry->extension.distance, geometry->extension.angle,
                                 geometry->extension.dihedral, status.point))
        return 2;
      forgetGeometryError();
      return 1;
    case PdFeatureTetrahedral:
      if (n < 4 || geometry == nullptr) return 1;
      // This call signals success with a null result, the reverse of the other geometry calls
      // here, so the test must not be turned round to match them.
      if (KQ_3DGEOM_TETRAHEDRAL_PT(pts, geometry->tetrahedral.distance, status.point) == nullptr) return 2;
      forgetGeometryError();
      return 1;
    case PdFeatureNormal: {
      if (geometry == nullptr) return 1;
      double basePoints[9];
      // An index within 0 to n - 1 picks the item at which the normal is based. Outside that range
      // the centroid of the items serves as the base, followed by the first two items.
      int through = status.passThrough;
      if (through < 0 || through >= n) {
        if (n < 2 || !KQ_3DGEOM_CENTROID(n, pts, basePoints)) {
          forgetGeometryError();
          return 1;
        }
        copy3(basePoints + 3, pts);
        copy3(basePoints + 6, pts + 3);
      } else {
        copy3(basePoints, pts + 3 * through);
        int others = 0;
        // Collects the first two items other than the base. With the base at item 1 of three,
        // basePoints holds items 1, 0 and 2 in that order, and the order matters because it
        // decides the side on which the point falls.
        for (int i = 0; i < n && others < 2; ++i)
          if (i != through) copy3(basePoints + 3 * (1 + others++), pts + 3 * i);
        if (others < 2) return 1;
      }
      // The normal reuses the extension construction, with the angle fixed at 90 degrees and the
      // handedness passed as the dihedral.
      if (KQ_3DGEOM_EXTENSION_PT(basePoints, geometry->normal.distance, 90.0, geometry->normal.handedness,
                                 status.point))
        return 2;
      forgetGeometryError();
      return 1;
    }
    case PdFeatureLine:
      if (n >= 2 && KQ_3DGEOM_2POINT_LINE(pts, status.point, status.direction)) return 2;
      forgetGeometryError();
      return 1;
    case PdFeaturePlane:
      return bestPlaneValue(n, pts, status);
    case PdFeatureCenterOfMass: {
      if (n == 1) {
        copy3(status.point, pts);
        return 2;
      }
      for (int i = 0; i < n; ++i) {
        double weight = 1.0;
        // The query's item tells the kind, while the atoms come from the status item, which holds
        // the mapping for the current hit. Feature items keep the weight 1.0. A failed mass lookup
        // is a real error, hence -1 and not the undefined state.
        if (feat.items[i].kind == PdRefAtom && !itemWeight(handle, status.items[i], &weight)) return -1;
        // Weights use the same indices as the points, so the frame that reserves the points covers
        // them too.
        gScratch.object.weights[static_cast<size_t>(base + i)] = weight;
      }
      if (KQ_3DGEOM_CENTER_OF_MASS(n, pts, gScratch.object.weights.data() + base, status.point)) return 2;
      forgetGeometryError();
      return 1;
    }
    default:
      return 1;
  }
}

// Computes the value of feature f at its current site and conformation.
int computeValue(Srch3Handle *handle, int f) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  Srch3FeatureStatus &status = handle->featureStatus[f];
  ++gValueComputations;
  status.valueState = 2;
  // The atom lists must be remapped to the current hit before they are read below, or the points
  // would come from the atoms of an earlier hit.
  if (!dbSrch3UpdateFeatDefRefs(handle, f)) return 0;
  if (feat.type == PdFeatureOr) {
    // The first member with a defined value wins, in item order. With members 5 and 7, where 5 is
    // undefined, the point is that of 7; if none is defined, the state stays 1 and the call still
    // succeeds.
    status.valueState = 1;
    for (int i = 0; i < feat.itemCount; ++i) {
      if (feat.items[i].kind != PdRefFeature) continue;
      int g = feat.items[i].id;
      if (!dbSrch3UpdateFeatValue(handle, g)) return 0;
      const Srch3FeatureStatus &member = handle->featureStatus[g];
      if (member.valueState != 2) continue;
      copy3(status.point, member.point);
      if (handle->pharmacophore->features.records[g].featureClass != PdClassPoint || feat.direction != 0)
        copy3(status.direction, member.direction);
      status.valueState = 2;
      break;
    }
    return 1;
  }
  ScratchFrame frame;
  int n = feat.itemCount;
  for (int i = 0; i < n; ++i) {
    int index = frame.base + i;
    if (!scratchRoom(index)) return 0;
    // The top is raised before the item is evaluated, so that a nested value cannot write over
    // this point. With base 4, item 2 gets index 6 and a nested frame starts at 7.
    gScratch.object.top = index + 1;
    if (feat.items[i].kind == PdRefAtom) {
      double p[3];
      if (!atomItemPoint(handle, status.items[i], p)) {
        UTL_ERROR_ADD_TRACE("dbSrch3FeatRefVal");
        return 0;
      }
      copy3(scratchPoint(index), p);
    } else {
      int g = feat.items[i].id;
      if (!dbSrch3UpdateFeatValue(handle, g)) {
        UTL_ERROR_ADD_TRACE("dbSrch3FeatRefVal");
        return 0;
      }
      // One undefined feature item makes the whole value undefined. That is a result and not a
      // failure, so it returns 1 and can be cached.
      if (handle->featureStatus[g].valueState != 2) {
        status.valueState = 1;
        return 1;
      }
      copy3(scratchPoint(index), handle->featureStatus[g].point);
    }
  }
  int state = applyRule(handle, f, frame.base, n);
  if (state < 0) return 0;
  status.valueState = state;
  return 1;
}

// Makes room for site s in the per-site cache of a feature.
bool siteCacheRoom(Srch3FeatureStatus &status, int site, bool direction) {
  // Room is made for all known candidates at once, with 10 to spare. Site 4 with 3 candidates
  // needs 5 and gets 15; with 20 candidates it gets 30.
  int needed = status.candidateCount > site ? status.candidateCount : site + 1;
  if (needed <= status.valueCapacity) return true;
  int capacity = needed + 10;
  size_t bytes = sizeof(double) * 3 * static_cast<size_t>(capacity);
  int *states = static_cast<int *>(
      UTL_DMEM_REALLOC(status.valueStates, sizeof(int) * static_cast<size_t>(capacity), __FILE__, __LINE__));
  if (states == nullptr) return false;
  status.valueStates = states;
  // State 0 marks a site as not computed. Only the new entries are cleared, so values already
  // cached survive the growth; the points need no clearing because they are read only for state 2.
  for (int i = status.valueCapacity; i < capacity; ++i) states[i] = 0;
  double *points = static_cast<double *>(UTL_DMEM_REALLOC(status.cachedPoints, bytes, __FILE__, __LINE__));
  if (points == nullptr) return false;
  status.cachedPoints = points;
  if (direction) {
    double *directions = static_cast<double *>(UTL_DMEM_REALLOC(status.cachedDirections, bytes, __FILE__, __LINE__));
    if (directions == nullptr) return false;
    status.cachedDirections = directions;
  }
  // Set last: if one of the later arrays cannot grow, the old capacity still holds for all of
  // them, and the next call tries again.
  status.valueCapacity = capacity;
  return true;
}

// The definition atoms of feature f at its current site (cached per site).
int featureDefAtoms(Srch3Handle *handle, int f, int *count, int **atoms) {
  *count = 0;
  *atoms = nullptr;
  Srch3FeatureStatus &status = handle->featureStatus[f];
  // A feature without a current site has no definition atoms. The caller gets an empty list and
  // success.
  if (status.currentCandidate < 0) return 1;
  if (status.listCandidate != status.currentCandidate) {
    if (!dbSrch3UpdateFeatDefRefs(handle, f)) return 0;
    status.atomCount = 0;
    // The list is marked invalid while it is rebuilt, so a failure halfway does not leave a
    // partial list that looks cached. The buffer belongs to the status and callers must not free
    // it; its content holds until the next rebuild.
    status.listCandidate = -1;
    const PdFeature &feat = handle->pharmacophore->features.records[f];
    if (!dbSrch3RecursAtomList(handle, status.items, feat.itemCount, &status.atomCount, &status.atomCapacity,
                               &status.atoms))
      return 0;
    status.listCandidate = status.currentCandidate;
  }
  *count = status.atomCount;
  *atoms = status.atoms;
  return 1;
}

}  // namespace

// Counts actual computations, not requests: answers taken from the site or fit cache do not raise
// it.
long srch3ValueComputations() { return gValueComputations; }

double srch3FitKey(const Srch3Handle *handle, int referenceStamp, int index) {
  const DtSupport *slots[] = {handle->distanceSlot, handle->checkSlot, handle->searchSlot, handle->finalSlot};
  // 4 stands for a fitted slot that is none of the four. There is no early exit, so if two links
  // name the same slot the later one decides.
  int which = 4;
  for (int i = 0; i < 4; ++i)
    if (slots[i] == handle->fittedSlot) which = i;
  // These bounds keep the parts of the key from overlapping and the key below 2 to the power 53,
  // where a double still holds integers exactly. Anything outside gives -1.0, which means do not
  // cache.
  if (referenceStamp < 0 || referenceStamp > 0x40000000 || index < 0 || index >= (1 << 19)) return -1.0;
  // Stamp 5, slot 2 and index 7 give (5 * 8 + 2) * 524288 + 7 = 22020103.
  return (static_cast<double>(referenceStamp) * 8.0 + which) * 524288.0 + index;
}

double srch3RingTolerance() {
  // The environment is read at the first call only, so a later change of the variable has no
  // effect in the same process. Unset gives 0.0, for which srch3BindFittingSlot leaves the slot's
  // own tolerance alone.
  if (!gRingToleranceRead) {
    const char *text = std::getenv("KQ_RING_TOLERANCE");
    gRingTolerance = text == nullptr ? 0.0 : std::atof(text);
    gRingToleranceRead = true;
  }
  return gRingTolerance;
}

int dbSrch3UpdateFeatDefRefs(Srch3Handle *handle, int f) {
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  Srch3FeatureStatus &status = handle->featureStatus[f];
  int p = feat.ctIndex;
  if (p < 0 || p > handle->pharmacophore->structures.count || status.items == nullptr) return 1;
  const Srch3PatternSlot &slot = handle->patternSlots[p];
  int hit = slot.currentHit;
  // No current hit means there is nothing to map. An equal number means the lists are already up
  // to date; only the number is compared, so srch3ForgetSlotHits must run when a pattern's hits
  // are replaced.
  if (hit < 0 || hit == status.refreshedHit) return 1;
  for (int i = 0; i < feat.itemCount; ++i) {
    if (feat.items[i].kind != PdRefAtom) continue;
    if (!remapAtomItem(slot.hits, feat.items[i].id, hit, status.items[i])) {
      // Some items may already carry the new hit's atoms and others not. Dropping the mark makes
      // the next call remap all of them.
      status.refreshedHit = -1;
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatDefRefs");
      return 0;
    }
  }
  status.refreshedHit = hit;
  return 1;
}

int dbSrch3UpdateConstrDefRefs(Srch3Handle *handle, int c) {
  const PdPharmacophore *query = handle->pharmacophore;
  const PdConstraint &con = query->constraints.records[c];
  Srch3ConstraintSlot &slot = handle->constraintSlots[c];
  int p = con.ctIndex;
  if (p < 0 || p > query->structures.count) return 1;
  const Srch3PatternSlot &pattern = handle->patternSlots[p];
  int hit = pattern.currentHit;
  if (hit < 0 || hit == slot.refreshedHit) return 1;
  // Only the items the constraint type uses are remapped, and feature items are left out because
  // their own status follows the hit through dbSrch3UpdateFeatDefRefs.
  int supports = supportCount(query, c);
  for (int i = 0; i < supports; ++i) {
    if (con.items[i].kind != PdRefAtom) continue;
    if (!remapAtomItem(pattern.hits, con.items[i].id, hit, slot.items[i])) {
      slot.refreshedHit = -1;
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateConstrDefRefs");
      return 0;
    }
  }
  slot.refreshedHit = hit;
  return 1;
}

// Walks the items depth first and appends their atoms to the caller's list, without looking for
// duplicates: an atom reached through two items is listed twice. The caller sets the count to zero
// to start a new list; on failure the list may be partly filled.
static int dbSrch3RecursAtomList(Srch3Handle *handle, Srch3DefItem *items, int itemCount, int *count, int *capacity,
                                 int **atoms) {
  DepthGuard depth;
  if (tooDeep(handle, "dbSrch3RecursAtomList")) return 0;
  for (int i = 0; i < itemCount; ++i) {
    const Srch3DefItem &item = items[i];
    if (item.kind == PdRefAtom) {
      if (*count + item.count > *capacity) {
        // With 3 atoms listed, room for 5 and an item of 4, the 7 needed exceed the room and the
        // list grows to 12. The spare 5 save a reallocation for the next small items.
        int grown = *count + item.count + 5;
        int *list = static_cast<int *>(
            *atoms == nullptr ? UTL_DMEM_CALLOC(static_cast<size_t>(grown), sizeof(int), __FILE__, __LINE__)
                              : UTL_DMEM_REALLOC(*atoms, sizeof(int) * static_cast<size_t>(grown), __FILE__, __LINE__));
        if (list == nullptr) {
          UTL_ERROR_ADD_TRACE("dbSrch3RecursAtomList");
          return 0;
        }
        *atoms = list;
        *capacity = grown;
      }
      for (int a = 0; a < item.count; ++a) (*atoms)[(*count)++] = item.atoms[a];
    } else if (item.kind == PdRefFeature) {
      // In a definition item of the feature kind, count holds the index of the feature and not a
      // number of atoms. The query's own items keep that index in id.
      int g = item.count;
      if (!featureIndexOk(handle, g)) return badArgument("dbSrch3RecursAtomList");
      if (!dbSrch3UpdateFeatDefRefs(handle, g)) {
        UTL_ERROR_ADD_TRACE("dbSrch3RecursAtomList");
        return 0;
      }
      Srch3FeatureStatus &status = handle->featureStatus[g];
      // A feature that has no current site adds nothing, and the walk goes on with the next item.
      if (status.currentCandidate < 0) continue;
      int n = handle->pharmacophore->features.records[g].itemCount;
      if (!dbSrch3RecursAtomList(handle, status.items, n, count, capacity, atoms)) return 0;
    }
  }
  return 1;
}

// The return value tells only whether the call worked; whether the point may be used is told by
// defined. The direction is optional and is written only for a defined feature that has one, so a
// caller must not rely on it for an atom item.
int dbSrch3FeatRefVal(Srch3Handle *handle, const Srch3DefItem *item, double point[3], double *direction,
                      int *defined) {
  if (handle == nullptr || item == nullptr || point == nullptr || defined == nullptr)
    return badArgument("dbSrch3FeatRefVal");
  *defined = 0;
  if (item->kind == PdRefAtom) {
    if (!atomItemPoint(handle, *item, point)) {
      UTL_ERROR_ADD_TRACE("dbSrch3FeatRefVal");
      return 0;
    }
    *defined = 1;
    return 1;
  }
  int g = item->count;
  if (!featureIndexOk(handle, g)) return badArgument("dbSrch3FeatRefVal");
  if (!dbSrch3UpdateFeatValue(handle, g)) {
    UTL_ERROR_ADD_TRACE("dbSrch3FeatRefVal");
    return 0;
  }
  const Srch3FeatureStatus &status = handle->featureStatus[g];
  if (status.valueState != 2) return 1;
  copy3(point, status.point);
  if (direction != nullptr && hasDirection(handle->pharmacophore->features.records[g]))
    copy3(direction, status.direction);
  *defined = 1;
  return 1;
}

// Brings the feature's value up to date in its status, by one of three ways. Without a fitted
// slot, values are cached per site. While fitting, one value per feature is cached under its fit
// key. With a fitted slot outside fitting, the value is computed afresh and not cached. Undefined
// counts as success.
int dbSrch3UpdateFeatValue(Srch3Handle *handle, int f) {
  if (!featureIndexOk(handle, f)) return badArgument("dbSrch3UpdateFeatValue");
  DepthGuard depth;
  if (tooDeep(handle, "dbSrch3UpdateFeatValue")) return 0;
  const PdFeature &feat = handle->pharmacophore->features.records[f];
  Srch3FeatureStatus &status = handle->featureStatus[f];
  int site = status.currentCandidate;
  if (site < 0) {
    status.valueState = 1;
    return 1;
  }
  bool direction = hasDirection(feat);
  DtSupport *fitted = handle->fittedSlot;
  double key = -1.0;
  bool storeFit = false;
  if (fitted == nullptr) {
    if (!siteCacheRoom(status, site, direction)) {
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatValue");
      return 0;
    }
    // 0 means not computed yet, 1 undefined and 2 defined, so undefined results are remembered too
    // and not worked out again.
    int cached = status.valueStates[site];
    if (cached == 1 || cached == 2) {
      status.valueState = cached;
      if (cached == 2) {
        copy3(status.point, status.cachedPoints + 3 * site);
        if (direction) copy3(status.direction, status.cachedDirections + 3 * site);
      }
      return 1;
    }
  } else if (handle->fitting) {
    int stamp = 0, reference = 0;
    if (!DB_DT_GET_CALC_INDEX(fitted, &stamp, &reference)) {
      UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatValue");
      return 0;
    }
    key = srch3FitKey(handle, reference, site);
    if (key >= 0.0 && status.fitKey == key) {
      // At the reference step itself the stored value holds as it is. At another step it holds
      // only if none of the feature's definition atoms has moved.
      bool reuse = stamp == reference;
      if (!reuse) {
        int count = 0, *atoms = nullptr;
        if (!featureDefAtoms(handle, f, &count, &atoms)) {
          UTL_ERROR_ADD_TRACE("DB_SRCH3_GET_FEAT_DEF_ATOMS");
          UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatValue");
          return 0;
        }
        // The error state is checked as well, because a result of 0 alone does not show that the
        // question was answered.
        reuse = DB_DT_HAVE_ATOMS_MOVED(fitted, count, atoms) == 0 && !UTL_ERROR_IS_SET();
        if (UTL_ERROR_IS_SET()) {
          UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatValue");
          return 0;
        }
      }
      if (reuse) {
        status.valueState = status.fitState;
        if (status.fitState == 2) {
          copy3(status.point, status.fitPoint);
          if (direction) copy3(status.direction, status.fitDirection);
        }
        return 1;
      }
    }
    // Only values computed at the reference step are stored, since the movement test above treats
    // the stored value as belonging to it. With reference 12, a value from step 13 is used once
    // and the entry of step 12 stays, ready for step 14 if the atoms have not moved.
    storeFit = key >= 0.0 && stamp == reference;
  }
  if (!computeValue(handle, f)) {
    UTL_ERROR_ADD_TRACE("dbSrch3UpdateFeatValue");
    return 0;
  }
  if (fitted == nullptr) {
    status.valueStates[site] = status.valueState;
    if (status.valueState == 2) {
      copy3(status.cachedPoints + 3 * site, status.point);
      if (direction) copy3(status.cachedDirections + 3 * site, status.direction);
    }
  } else if (storeFit) {
    status.fitKey = key;
    // The state is stored along with the point and direction, which are copied even when
    // undefined; the state decides on reuse whether they are read.
    status.fitState = status.valueState;
    copy3(status.fitPoint, status.point);
    copy3(status.fitDirection, status.direction);
  }
  return 1;
}

// Needed when the hits of pattern p are replaced: hit and site numbers start to mean other atoms,
// so an equal number no longer proves that a cached list or value fits. Features, constraints and
// spatial constraints of other patterns keep their marks.
void srch3ForgetSlotHits(Srch3Handle *handle, int p) {
  PdPharmacophore *query = handle->pharmacophore;
  for (int f = 0; f < query->features.count; ++f) {
    if (query->features.records[f].ctIndex != p) continue;
    Srch3FeatureStatus &status = handle->featureStatus[f];
    status.refreshedHit = -1;
    status.listCandidate = -1;
    status.fitKey = -1.0;
    // Only the states are cleared. The cached points become unreachable through them, and the
    // buffers stay for reuse.
    for (int s = 0; s < status.valueCapacity; ++s) status.valueStates[s] = 0;
  }
  for (int c = 0; handle->constraintSlots != nullptr && c < query->constraints.count; ++c)
    if (query->constraints.records[c].ctIndex == p) {
      handle->constraintSlots[c].refreshedHit = -1;
      handle->constraintSlots[c].atomKey = -1;
    }
  for (int s = 0; handle->spatialSlots != nullptr && s < query->spatialConstraints.count; ++s)
    if (query->spatialConstraints.records[s].ctIndex == p) handle->spatialSlots[s].refreshedHit = -1;
}

// Gives the atoms behind constraint c, cached under a key chosen by the caller. The caller must
// change the key whenever the atoms may differ, because an equal key returns the old list without
// looking at hits or sites. The list belongs to the constraint slot.
int dbSrch3GetConstrDefAtoms(Srch3Handle *handle, int c, int key, int *count, int **atoms) {
  if (count == nullptr || atoms == nullptr || handle == nullptr || handle->pharmacophore == nullptr ||
      handle->constraintSlots == nullptr || c < 0 || c >= handle->pharmacophore->constraints.count)
    return badArgument("dbSrch3GetConstrDefAtoms");
  *count = 0;
  *atoms = nullptr;
  Srch3ConstraintSlot &slot = handle->constraintSlots[c];
  // The null test covers a slot whose list has not been allocated, whatever its key happens to be.
  if (slot.atomKey != key || slot.atoms == nullptr) {
    if (!dbSrch3UpdateConstrDefRefs(handle, c)) {
      UTL_ERROR_ADD_TRACE("dbSrch3GetConstrDefAtoms");
      return 0;
    }
    slot.atomCount = 0;
    // As with the feature lists, the key is withdrawn during the rebuild and set only once the
    // list is complete.
    slot.atomKey = -1;
    if (!dbSrch3RecursAtomList(handle, slot.items, supportCount(handle->pharmacophore, c), &slot.atomCount,
                               &slot.atomCapacity, &slot.atoms)) {
      UTL_ERROR_ADD_TRACE("dbSrch3GetConstrDefAtoms");
      return 0;
    }
    slot.atomKey = key;
  }
  *count = slot.atomCount;
  *atoms = slot.atoms;
  return 1;
}

// Creates slot 0 on first use and then returns the same one until the link is cleared, as happens
// when another coordinate set is bound. Structure, coordinates and options must be in place before
// the first call.
static DtSupport *dbSrch3GetDtSupport(Srch3Handle *handle) {
  if (handle->distanceSlot != nullptr) return handle->distanceSlot;
  if (handle->structure == nullptr || handle->coordinates == nullptr || handle->options == nullptr) {
    UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "NO_STRUCTURE", "dbSrch3GetDtSupport");
    UTL_ERROR_ADD_TRACE("dbSrch3GetDtSupport");
    return nullptr;
  }
  // A slot whose binding failed is not kept: the next call binds afresh.
  DtSupport *dt = srch3BindFittingSlot(handle, 0, handle->coordinates, 0);
  if (dt == nullptr) return nullptr;
  DB_DT_SET_RING_FACTOR(dt, 0.75);
  DB_DT_SET_MODE(dt, 1, 0);
  // The link is set only after the ring factor and mode are applied, so a slot found through it is
  // fully set up.
  handle->distanceSlot = dt;
  return dt;
}

extern "C" {

// Appends the structure atoms that hit maps to patternAtom, starting at the incoming count, so
// several mappings can share one list. On failure the count is unchanged, though the buffer may
// already have grown. The caller owns the buffer.
int DB_SRCH3_GET_ATOM_MAPPING(DbSrch2Hits *hits, int patternAtom, int hit, int **atoms, int *capacity, int *count) {
  const char *fn = "DB_SRCH3_GET_ATOM_MAPPING";
  if (hits == nullptr || atoms == nullptr || capacity == nullptr || count == nullptr || *count < 0)
    return badArgument(fn);
  int m = DB_SRCH2_GET_ATOM_MAPPING_COUNT(patternAtom, hits, hit);
  if (m <= 0) {
    // An error already set by the lookup is kept, as it tells more than the general one.
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "UNMAPPED_ATOM", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // Without capacity the incoming pointer is ignored, not freed, so a caller that still holds a
  // buffer must release it first, as remapAtomItem does.
  if (*capacity <= 0) {
    *atoms = nullptr;
    *capacity = 0;
  }
  // The list grows to the exact need: 2 atoms present, 3 to add and room for 4 give a new capacity
  // of 5.
  if (*count + m > *capacity) {
    size_t bytes = sizeof(int) * static_cast<size_t>(*count + m);
    int *list = static_cast<int *>(*atoms == nullptr ? UTL_DMEM_ALLOC(bytes, __FILE__, __LINE__)
                                                     : UTL_DMEM_REALLOC(*atoms, bytes, __FILE__, __LINE__));
    if (list == nullptr) {
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
    *atoms = list;
    *capacity = *count + m;
  }
  // The new atoms are written beyond the count, which is raised only after all of them are known
  // to be mapped, so an unmapped one leaves the visible list intact.
  for (int k = 0; k < m; ++k) {
    int atom = DB_SRCH2_GET_ATOM_MAPPING(patternAtom, hits, hit, k);
    if (atom == 0) {
      if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "UNMAPPED_ATOM", fn);
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
    (*atoms)[*count + k] = atom;
  }
  *count += m;
  return 1;
}

int DB_SRCH3_GET_FEAT_DEF_ATOMS(Srch3Handle *handle, int feature, int *count, int **atoms) {
  if (count == nullptr || atoms == nullptr || !featureIndexOk(handle, feature))
    return badArgument("DB_SRCH3_GET_FEAT_DEF_ATOMS");
  if (!featureDefAtoms(handle, feature, count, atoms)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH3_GET_FEAT_DEF_ATOMS");
    return 0;
  }
  return 1;
}

DtSupport *DB_SRCH3_SETUP_CONSTR_DT(Srch3Handle *handle) {
  if (handle == nullptr) {
    badArgument("DB_SRCH3_SETUP_CONSTR_DT");
    return nullptr;
  }
  DtSupport *dt = dbSrch3GetDtSupport(handle);
  if (dt == nullptr) UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_CONSTR_DT");
  return dt;
}

}  // extern "C"
