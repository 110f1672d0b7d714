// 3D screen evaluation: the triangles of a structure's feature points, in its
// input geometry and in conformations of the fitting service, and the
// triangles of a query's target points (design in bit3_internal.h).
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "bit3_internal.h"
#include "kpxchem/core.h"
#include "rarozoduz_cxx.h"

namespace {

const char kEvaluate[] = "DB_BIT3_EVALUATE";
const char kFromQuery[] = "DB_BIT3_EVALUATE_FROM_QUERY";

// Squared distances below this put two points at one place.
const double kSamePlace = 1e-10;
// Tolerance of the distance between the first two fitting features: no
// distance within a molecule comes near it, so the constraint never
// penalises a conformation.
const double kAnyDistance = 1.0e6;
const double kRingTolerance = 0.2;
const double kFitTolerance = 0.01;
const double kAmideTolerance = 5.0;
// Calls of the fitting service for one new conformation.
const int kConformationTries = 10;

// What persists between evaluations: the options of every type search and
// the hit counts handed to the caller.
struct EvalState {
  Srch3Options options{};
  std::vector<int> hitCounts;
};

EvalState &evalState() {
  static UtlLifelong<EvalState> state;
  return state.object;
}

void traceStep(int step) {
  char name[48];
  snprintf(name, sizeof name, "DB_BIT3_EVALUATE (%d)", step);
  UTL_ERROR_ADD_TRACE(name);
}

// The type searches find the occurrences in the input geometry, rigid and
// in place, for a flexible screen too: its first conformation is the input
// geometry, and the torsions move those occurrences in the later ones. A
// flexible search would fit every hit of a type toward the first one it
// recorded, bending, moving or losing hits.
void setOptions(Srch3Options &o, int first, double scale) {
  o.maxHits = 0;
  o.flexible = 0;
  o.noInitialAlignment = 0;
  o.inPlace = 1;
  o.rigidFirst = 0;
  o.timeout = 0;
  o.tolerance = kFitTolerance;
  o.bumpCheck = scale != 0.0 ? 1 : 0;
  o.amideTolerance = kAmideTolerance;
  o.flexibleRings = first;
  o.coreAtoms = 1;
  o.restarts = 0;
  o.maxRotatableBonds = 0;
}

// The position of a type's screen feature in hit h of its search, unmoved.
bool screenFeaturePosition(Bit3FeatureType &type, int h, double point[3]) {
  double *at = nullptr, *direction = nullptr;
  int found = 0;
  if (!DB_SRCH3_OUTPUT_FEATURE(type.handle, h, type.screenFeature, 0, &at, &direction, &found)) return false;
  if (!found) {
    dbBit3Raise("NO_SCREEN_FEATURE", kEvaluate);
    return false;
  }
  memcpy(point, at, 3 * sizeof(double));
  return true;
}

double squaredDistance(const double *a, const double *b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return x * x + y * y + z * z;
}

// One evaluation of a structure. Every exit releases the search handles and
// hit arrays and, once a copy was taken, writes the structure's coordinates
// back.
class Evaluation {
 public:
  Evaluation(CtTable *structure, uint32_t *bitmap) : structure_(structure), bitmap_(bitmap) {}
  ~Evaluation() { release(); }
  Evaluation(const Evaluation &) = delete;
  Evaluation &operator=(const Evaluation &) = delete;

  // 0 with the failing step traced, else 1.
  int run(int flexible, int screen, int first, double scale, int *conformationCount);
  // Releases the handles and hit arrays; false with the step traced when a
  // handle failed to close (the rest is released all the same).
  bool release();

 private:
  bool search();
  double *inputCoordinates();
  bool pointFeatures(Srch3Handle *handle, int flexible);
  bool screenConformations(int first, double scale, int *conformationCount);
  bool takePoints();
  bool setTriangleBits();
  bool nextConformation(int first, double scale, bool *accepted);
  bool restoreCoordinates();

  // fails with the step traced; returns false for the caller to pass on.
  bool fail(int step) {
    traceStep(step);
    return false;
  }

  CtTable *structure_;
  uint32_t *bitmap_;
  DtSupport *dt_ = nullptr;
  double *saved_ = nullptr;  // the structure's input coordinates while they may move
  bool anyStatic_ = false;
};

int Evaluation::run(int flexible, int screen, int first, double scale, int *conformationCount) {
  if (!search()) return 0;
  if (!screen && !flexible) return 1;
  // Without a hit there is no point to fit or screen; a search that finds
  // nothing may also have bound no coordinates to take the slot from.
  const Bit3FeatureType *withHits = nullptr;
  for (const Bit3FeatureType &type : bit3State().types)
    if (type.hitCount > 0 && withHits == nullptr) withHits = &type;
  if (withHits == nullptr) return !screen || inputCoordinates() != nullptr ? 1 : 0;
  if (!pointFeatures(withHits->handle, flexible)) return 0;
  if (!screen) return 1;
  if (!screenConformations(first, scale, conformationCount)) {
    UTL_ERROR_PUSH();
    restoreCoordinates();
    UTL_ERROR_POP();
    return 0;
  }
  return restoreCoordinates() ? 1 : 0;
}

bool Evaluation::search() {
  Bit3State &s = bit3State();
  EvalState &e = evalState();
  for (size_t t = 0; t < s.types.size(); ++t) {
    Bit3FeatureType &type = s.types[t];
    type.handle = DB_SRCH3_SEARCH(type.query, structure_, &e.options);
    if (type.handle == nullptr) return fail(1137);
    type.hitCount = DB_SRCH3_GET_COUNT(type.handle);
    e.hitCounts[t] = type.hitCount;
  }
  return true;
}

double *Evaluation::inputCoordinates() {
  double *coordinates = nullptr;
  int count = 0;
  if (DB_CT_GET_CT_ATTR(structure_, CtCtCoord3d, &coordinates, &count) && coordinates != nullptr) return coordinates;
  dbBit3Raise("NO_COORDINATES", kEvaluate);
  traceStep(1216);
  return nullptr;
}

bool Evaluation::pointFeatures(Srch3Handle *handle, int flexible) {
  Bit3State &s = bit3State();
  dt_ = DB_SRCH3_SETUP_CONSTR_DT(handle);
  if (dt_ == nullptr) return fail(1147);
  // The search may have left its reachability features on the slot.
  DB_DT_REMOVE_QUERY(dt_);
  int running = 1;
  for (Bit3FeatureType &type : s.types) {
    type.firstFittingFeature = running;
    if (type.hitCount == 0) continue;
    const size_t hits = static_cast<size_t>(type.hitCount);
    type.nodes = static_cast<int *>(UTL_DMEM_CALLOC(hits, sizeof(int), __FILE__, __LINE__));
    if (type.nodes == nullptr) return fail(1167);
    type.points = static_cast<double *>(UTL_DMEM_CALLOC(3 * hits, sizeof(double), __FILE__, __LINE__));
    if (type.points == nullptr) return fail(1171);
    for (int h = 0; h < type.hitCount; ++h) {
      double *point = type.points + 3 * h;
      if (!screenFeaturePosition(type, h, point)) return fail(1178);
      int atomCount = 0;
      int *atoms = nullptr;
      if (!DB_SRCH3_GET_FEAT_DEF_ATOMS(type.handle, type.screenFeature, &atomCount, &atoms)) return fail(1184);
      if (!DB_DT_RESET_CONF(dt_)) return fail(1187);
      if (DB_DT_ADD_FEATURE(dt_) != running) return fail(1190);
      const int node = DB_DT_SET_POINT_FEATURE(dt_, running, point, atomCount, atoms);
      if (node < -1) return fail(1196);
      if (node == -1) {
        // The atoms share no rigid frame: the type's points come from the
        // search at every conformation.
        DB_DT_DELETE_LAST_FEATURE(dt_);
        type.isStatic = 1;
        anyStatic_ = true;
        break;
      }
      type.nodes[h] = node;
      ++running;
    }
  }
  if (flexible && running > 2 && !DB_DT_ADD_DISTANCE_CONSTRAINT(dt_, DtDistanceRange, 1, 2, 0.0, kAnyDistance))
    return fail(1151);
  return true;
}

bool Evaluation::screenConformations(int first, double scale, int *conformationCount) {
  DB_DT_SET_RING_TOLERANCE(dt_, kRingTolerance);
  const double *coordinates = inputCoordinates();
  if (coordinates == nullptr) return false;
  const size_t bytes = 3 * static_cast<size_t>(structure_->atomCount) * sizeof(double);
  saved_ = static_cast<double *>(UTL_DMEM_ALLOC(bytes, __FILE__, __LINE__));
  if (saved_ == nullptr) return fail(1216);
  memcpy(saved_, coordinates, bytes);
  for (int k = 1; k <= *conformationCount; ++k) {
    if (!takePoints() || !setTriangleBits()) return false;
    if (k >= *conformationCount) break;
    bool accepted = false;
    if (!nextConformation(first, scale, &accepted)) return false;
    if (!accepted) {
      *conformationCount = k;
      break;
    }
  }
  return true;
}

bool Evaluation::takePoints() {
  for (Bit3FeatureType &type : bit3State().types)
    for (int h = 0; h < type.hitCount; ++h) {
      double *point = type.points + 3 * h;
      if (type.isStatic) {
        if (!screenFeaturePosition(type, h, point)) return fail(1233);
      } else if (!DB_DT_GET_NODE_COORD(dt_, type.nodes[h], point)) {
        return fail(1238);
      }
    }
  return true;
}

bool Evaluation::setTriangleBits() {
  Bit3State &s = bit3State();
  const int n = static_cast<int>(s.types.size());
  int index = 0;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b)
      for (int c = b; c < n; ++c, ++index) {
        Bit3Slice &slice = s.slices[static_cast<size_t>(index)];
        const int width = slice.end - slice.first;
        if (slice.fillCount >= width) continue;
        const Bit3FeatureType &ta = s.types[a], &tb = s.types[b], &tc = s.types[c];
        for (int p = 0; p < ta.hitCount; ++p)
          for (int q = a == b ? p + 1 : 0; q < tb.hitCount; ++q) {
            const double *P = ta.points + 3 * p, *Q = tb.points + 3 * q;
            const double pq = squaredDistance(P, Q);
            if (pq < kSamePlace) continue;
            for (int r = b == c ? q + 1 : 0; r < tc.hitCount; ++r) {
              const double *R = tc.points + 3 * r;
              const double pr = squaredDistance(P, R), qr = squaredDistance(Q, R);
              if (pr < kSamePlace || qr < kSamePlace) continue;
              const int bins[3] = {dbBit3Bin(s.squares, pq), dbBit3Bin(s.squares, pr), dbBit3Bin(s.squares, qr)};
              const int entry = dbBit3TableEntry(slice, bins);
              if (entry < 0) {
                fprintf(stderr, "impossible distances: %f %f %f\n", sqrt(pq), sqrt(pr), sqrt(qr));
                return fail(1316);
              }
              const int bit = slice.first + entry;
              uint32_t &word = bitmap_[bit >> 5];
              const uint32_t mask = 1u << (bit & 31);
              if (word & mask) continue;
              word |= mask;
              ++s.bitsSet;
              if (++slice.fillCount >= width) goto nextSlice;
            }
          }
      nextSlice:;
      }
  return true;
}

bool Evaluation::nextConformation(int first, double scale, bool *accepted) {
  int status = 1;
  for (int call = 0; call < kConformationTries && status != 0; ++call)
    if (!DB_DT_GOOD_CONF(dt_, first, scale, &status, kFitTolerance)) return fail(1343);
  *accepted = status == 0;
  if (!*accepted || !anyStatic_) return true;
  // Static types read their points from the structure: move it along.
  double *moved = nullptr;
  if (!DB_DT_GET_ATOM_COORDS(dt_, 0, nullptr, &moved, 0)) return fail(1362);
  if (!DB_CT_MOD_ATOM_3DCOORD(structure_, 0, moved)) return fail(1365);
  for (Bit3FeatureType &type : bit3State().types)
    if (type.isStatic) DB_SRCH3_CLEAR_FEAT_STATUS(type.handle);
  return true;
}

bool Evaluation::restoreCoordinates() {
  if (saved_ == nullptr) return true;
  const bool ok = DB_CT_MOD_ATOM_3DCOORD(structure_, 0, saved_) != 0;
  UTL_DMEM_FREE(saved_, __FILE__, __LINE__);
  saved_ = nullptr;
  return ok || fail(1375);
}

bool Evaluation::release() {
  bool ok = true;
  for (Bit3FeatureType &type : bit3State().types) {
    if (type.handle != nullptr && !DB_SRCH3_FREE_SUPPORT(type.handle)) ok = fail(1573);
    UTL_DMEM_FREE(type.nodes, __FILE__, __LINE__);
    UTL_DMEM_FREE(type.points, __FILE__, __LINE__);
    type.handle = nullptr;
    type.nodes = nullptr;
    type.points = nullptr;
    type.hitCount = 0;
    type.isStatic = 0;
  }
  UTL_DMEM_FREE(saved_, __FILE__, __LINE__);
  saved_ = nullptr;
  return ok;
}

// The code of a bad argument of an evaluation, NULL when all are good.
const char *badEvaluationArgument(CtTable *structure, uint32_t *bitmap, int screen, int *conformationCount) {
  if (structure == nullptr) return "INVALID_CT";
  if (bitmap == nullptr) return "INVALID_BITMAP";
  if (screen && conformationCount == nullptr) return "INVALID_ARGUMENT";
  return nullptr;
}

// The points of the query's OR features (three doubles each), in feature
// order. 1, or the failure value of DB_BIT3_EVALUATE_FROM_QUERY.
int orPoints(PdPharmacophore *query, std::vector<double> &points) {
  int features = 0;
  if (!DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &features)) return -3;
  for (int f = 0; f < features; ++f) {
    if (DB_PD_GET_FEATURE_TYPE(query, f) != PdFeatureOr) continue;
    double point[3];
    if (!DB_PD_GET_FEATURE_TARGET_POINT(query, f, point)) return -1;
    bool kept = utlGuardAlloc(kFromQuery, false, [&] {
      points.insert(points.end(), point, point + 3);
      return true;
    });
    if (!kept) return -2;
  }
  return 1;
}

// The types named by the query's first `count` macro references. 1, or the
// failure value of DB_BIT3_EVALUATE_FROM_QUERY.
int macroTypes(PdPharmacophore *query, int count, std::vector<int> &types) {
  types.resize(static_cast<size_t>(count));
  for (int m = 0; m < count; ++m) {
    char *name = nullptr;
    if (!DB_PD_GET_MACRO_REF_ATTR(query, m, PdMacroRefAttrName, &name)) return 0;
    types[static_cast<size_t>(m)] = dbBit3FindType(name);
    if (types[static_cast<size_t>(m)] < 0) {
      dbBit3Raise("UNKNOWN_TYPE", "DB_BIT3_GET_SLICE");
      UTL_ERROR_ADD_TRACE("DB_BIT3_GET_SLICE");
      return -4;
    }
  }
  return 1;
}

int evaluateQuery(PdPharmacophore *query, uint32_t *bitmap, int *triangleCount) {
  std::vector<double> points;
  int result = orPoints(query, points);
  if (result != 1) return result;
  const int count = static_cast<int>(points.size() / 3);
  std::vector<int> types;
  // Every type is resolved before the first bit is set, so that a query
  // naming an unknown type leaves the bitmap as it was.
  if (count >= 3 && (result = macroTypes(query, count, types)) != 1) return result;
  const Bit3State &s = bit3State();
  const int n = static_cast<int>(s.types.size());
  int triangles = 0;
  for (int p = 0; p < count; ++p)
    for (int q = p + 1; q < count; ++q)
      for (int r = q + 1; r < count; ++r, ++triangles) {
        const double *P = &points[3 * p], *Q = &points[3 * q], *R = &points[3 * r];
        const double sides[3] = {sqrt(squaredDistance(P, Q)), sqrt(squaredDistance(P, R)),
                                 sqrt(squaredDistance(Q, R))};
        const size_t mapIndex = (static_cast<size_t>(types[p]) * n + types[q]) * n + types[r];
        const Bit3TripleMap &map = s.maps[mapIndex];
        double ordered[3];
        int bins[3];
        const int entry = dbBit3MapOffset(map, sides, ordered, bins);
        if (entry < 0) continue;  // only bounds that do not increase allow this
        const int bit = s.slices[static_cast<size_t>(map.slice)].first + entry;
        bitmap[bit >> 5] |= 1u << (bit & 31);
      }
  if (triangleCount != nullptr) *triangleCount = triangles;
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_BIT3_EVALUATE(CtTable *structure, uint32_t *bitmap, int *setCount, int flexible, int screen, int first,
                             double scale, int *conformationCount, int **hitCounts) {
  if (!dbBit3HaveIndex(kEvaluate)) {
    UTL_ERROR_ADD_TRACE(kEvaluate);
    return 0;
  }
  if (const char *bad = badEvaluationArgument(structure, bitmap, screen, conformationCount)) {
    dbBit3Raise(bad, kEvaluate);
    UTL_ERROR_ADD_TRACE(kEvaluate);
    return 0;
  }
  Bit3State &s = bit3State();
  EvalState &e = evalState();
  setOptions(e.options, first, scale);
  int result = 0;
  auto evaluate = [&] {
    if (e.hitCounts.size() < s.types.size() + 1) e.hitCounts.resize(s.types.size() + 10);
    if (hitCounts != nullptr) *hitCounts = e.hitCounts.data();
    Evaluation evaluation(structure, bitmap);
    result = evaluation.run(flexible, screen, first, scale, conformationCount);
    if (result) {
      result = evaluation.release() ? 1 : 0;
    } else {
      UTL_ERROR_PUSH();
      evaluation.release();
      UTL_ERROR_POP();
    }
    return true;
  };
  if (!utlGuardAllocElse(kEvaluate, evaluate, [] {
        traceStep(1128);
        return false;
      }))
    return 0;
  if (result && setCount != nullptr) *setCount = s.bitsSet;
  return result;
}

KPX_API int DB_BIT3_EVALUATE_FROM_QUERY(PdPharmacophore *query, uint32_t *bitmap, int *triangleCount) {
  if (!dbBit3HaveIndex(kFromQuery)) {
    UTL_ERROR_ADD_TRACE(kFromQuery);
    return 0;
  }
  if (query == nullptr || bitmap == nullptr) {
    dbBit3Raise(query == nullptr ? "INVALID_QUERY" : "INVALID_BITMAP", kFromQuery);
    UTL_ERROR_ADD_TRACE(kFromQuery);
    return 0;
  }
  int result = utlGuardAlloc(kFromQuery, -2, [&] { return (int)evaluateQuery(query, bitmap, triangleCount); });
  if (result != 1) UTL_ERROR_ADD_TRACE(kFromQuery);
  return result;
}

}  // extern "C"
