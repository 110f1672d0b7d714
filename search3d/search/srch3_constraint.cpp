// Constraint update: measuring one inter-feature constraint, the two-bit memo
// of its states per combination of hit and candidates, the fit cache and the
// reachability fit of a single distance on fitting slot 0.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

char gTraceName[48];

int fail(int step) {
  std::snprintf(gTraceName, sizeof gTraceName, "dbSrch3UpdateConstraint (%d)", step);
  UTL_ERROR_ADD_TRACE(gTraceName);
  return 0;
}

int badArgument() {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3UpdateConstraint");
  UTL_ERROR_ADD_TRACE("dbSrch3UpdateConstraint");
  return 0;
}

int outOfMemory(int step) {
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "dbSrch3UpdateConstraint");
  return fail(step);
}

// The memo's dimensions: the hits of the constraint's structure (when it has
// one), then the candidate counts of its feature items in item order. A
// constraint has at most four items, so the records live on the stack.
struct Dimensions {
  int count = 0;
  int size[5] = {};
  long long weight[5] = {};
  int digit[5] = {};
  int feature[5] = {}; // -1 for the structure's dimension
};

struct Combination {
  int row = 0;
  int column = 0;
  int index = 0; // over all dimensions; -1 when it does not fit in an int
};

bool isPointItem(const PdPharmacophore *query, const PdItemRef &item) {
  return item.kind == PdRefAtom || query->features.records[item.id].featureClass == PdClassPoint;
}

int &cell(int *row, int k, int *word, int *shift) {
  *word = k / 16;
  *shift = 2 * (k % 16);
  return row[*word];
}

int memoGet(const Srch3ConstraintSlot &slot, const Combination &at) {
  if (slot.memoRows < 0 || at.row >= slot.memoRowsAllocated || slot.memoRowPointers[at.row] == nullptr) return 0;
  int word = 0, shift = 0;
  unsigned bits = static_cast<unsigned>(cell(slot.memoRowPointers[at.row], at.column, &word, &shift));
  return static_cast<int>((bits >> shift) & 3u);
}

// Stores a state in the memo, making the row on demand: 1, or 0 out of memory.
int memoSet(Srch3ConstraintSlot &slot, const Combination &at, int state) {
  if (slot.memoRows < 0 || at.row >= slot.memoRowsAllocated) return 1; // no memo laid out (inside a fit)
  int *&row = slot.memoRowPointers[at.row];
  if (row == nullptr) {
    row = SRCH3_ALLOC(slot.memoRowWords, int);
    if (row == nullptr) return 0;
  }
  int word = 0, shift = 0;
  unsigned bits = static_cast<unsigned>(cell(row, at.column, &word, &shift));
  bits = (bits & ~(3u << shift)) | (static_cast<unsigned>(state & 3) << shift);
  row[word] = static_cast<int>(bits);
  return 1;
}

// Sizes and weights of the dimensions at the current candidate counts, and
// the combination of the current hit and candidates. A count below the
// current candidate (a count not yet taken) is raised to cover it.
void measureDimensions(const Srch3Handle *handle, const PdConstraint &con, int supports, Dimensions &dims,
                       Combination &at) {
  if (con.ctIndex >= 0) {
    const Srch3PatternSlot &pattern = handle->patternSlots[con.ctIndex];
    int hits = DB_SRCH2_GET_HIT_COUNT(pattern.hits);
    int n = dims.count++;
    dims.size[n] = hits > pattern.currentHit ? hits : pattern.currentHit + 1;
    dims.digit[n] = pattern.currentHit;
    dims.feature[n] = -1;
  }
  for (int i = 0; i < supports; ++i) {
    if (con.items[i].kind != PdRefFeature) continue;
    const Srch3FeatureStatus &status = handle->featureStatus[con.items[i].id];
    int n = dims.count++;
    int candidates = status.candidateCount > status.currentCandidate ? status.candidateCount
                                                                      : status.currentCandidate + 1;
    dims.size[n] = candidates > 0 ? candidates : 1;
    dims.digit[n] = status.currentCandidate;
    dims.feature[n] = con.items[i].id;
  }
  long long w = 1;
  for (int n = 0; n < dims.count; ++n) {
    dims.weight[n] = w;
    w = w * dims.size[n] > 0x7fffffffLL ? 0x80000000LL : w * dims.size[n];
  }
  int last = dims.count - 1;
  long long row = 0;
  for (int n = 0; n < last; ++n) row += dims.digit[n] * dims.weight[n];
  at.row = static_cast<int>(row);
  at.column = last >= 0 ? dims.digit[last] : 0;
  long long index = last >= 0 ? row + dims.digit[last] * dims.weight[last] : 0;
  at.index = index > 0x7fffffffLL ? -1 : static_cast<int>(index);
}

// Lays the memo out for the current dimensions, moving existing rows to
// their new places when a weight changed or the rows widened. 1, or 0.
int layOutMemo(Srch3Handle *handle, Srch3ConstraintSlot &slot, const Dimensions &dims) {
  int last = dims.count - 1;
  if (last < 0) return 1;
  for (int n = 0; n <= last; ++n)
    if (dims.weight[n] >= 0x80000000LL) {
      UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "MEMO_TOO_LARGE", "dbSrch3UpdateConstraint");
      return fail(5323);
    }
  int rows = static_cast<int>(dims.weight[last]);
  int words = (dims.size[last] + 15) / 16;
  if (words < 1) words = 1;
  if (slot.memoRows < 0) {
    slot.memoRows = rows;
    slot.memoRowWords = words;
    for (int n = 0; n <= last; ++n)
      if (dims.feature[n] >= 0) slot.radixWeights[dims.feature[n]] = static_cast<int>(dims.weight[n]);
  }
  bool moved = words > slot.memoRowWords;
  long long oldWeight[5];
  for (int n = 0; n <= last; ++n) {
    oldWeight[n] = dims.feature[n] >= 0 ? slot.radixWeights[dims.feature[n]] : 1;
    if (oldWeight[n] != dims.weight[n]) moved = true;
  }
  if (!moved) {
    if (rows > slot.memoRowsAllocated) {
      int **grown = static_cast<int **>(UTL_DMEM_REALLOC(
          slot.memoRowPointers, sizeof(int *) * static_cast<size_t>(rows), __FILE__, __LINE__));
      if (grown == nullptr) return outOfMemory(5363);
      for (int r = slot.memoRowsAllocated; r < rows; ++r) grown[r] = nullptr;
      slot.memoRowPointers = grown;
      slot.memoRowsAllocated = rows;
    }
    slot.memoRows = rows;
    return 1;
  }
  // Re-layout into a fresh row array: each old row index is taken apart into
  // its digits by the old weights and put together by the new ones; a row
  // keeps its cells and is widened with empty ones.
  int capacity = rows > slot.memoRowsAllocated ? rows : slot.memoRowsAllocated;
  int **fresh = SRCH3_ALLOC(capacity > 0 ? capacity : 1, int *);
  if (fresh == nullptr) return outOfMemory(5363);
  for (int r = slot.memoRowsAllocated - 1; r >= 0; --r) {
    int *row = slot.memoRowPointers[r];
    if (row == nullptr) continue;
    long long index = 0;
    bool fits = true;
    for (int n = 0; n < last; ++n) {
      long long oldSize = n + 1 <= last ? oldWeight[n + 1] / (oldWeight[n] > 0 ? oldWeight[n] : 1) : 1;
      long long digit = (r / (oldWeight[n] > 0 ? oldWeight[n] : 1)) % (oldSize > 0 ? oldSize : 1);
      if (digit >= dims.size[n]) fits = false;
      index += digit * dims.weight[n];
    }
    if (!fits || index >= capacity) {
      SRCH3_FREE(row);
      continue;
    }
    if (words > slot.memoRowWords) {
      int *wide = static_cast<int *>(UTL_DMEM_REALLOC(row, sizeof(int) * static_cast<size_t>(words), __FILE__, __LINE__));
      if (wide == nullptr) {
        for (int k = 0; k < capacity; ++k) SRCH3_FREE(fresh[k]);
        SRCH3_FREE(fresh);
        return outOfMemory(5395);
      }
      for (int k = slot.memoRowWords; k < words; ++k) wide[k] = 0;
      row = wide;
    }
    fresh[index] = row;
  }
  SRCH3_FREE(slot.memoRowPointers);
  slot.memoRowPointers = fresh;
  slot.memoRowsAllocated = capacity;
  slot.memoRows = rows;
  slot.memoRowWords = words;
  for (int n = 0; n <= last; ++n)
    if (dims.feature[n] >= 0) slot.radixWeights[dims.feature[n]] = static_cast<int>(dims.weight[n]);
  return 1;
}

double length(const double a[3], const double b[3]) {
  double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  double square = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  return square > 1e-12 ? std::sqrt(square) : 0.0;
}

// The measured value of the constraint (degrees for angles); -1.0 when the
// geometry is undefined.
double measure(const PdPharmacophore *query, const PdConstraint &con, double geometry[4][6]) {
  const double *g0 = geometry[0], *g1 = geometry[1];
  switch (con.type) {
    case PdConstraintDistPointPoint:
      return length(g0, g1);
    case PdConstraintDistPointPlane:
    case PdConstraintDistPointLine: {
      bool firstIsPoint = isPointItem(query, con.items[0]);
      const double *point = firstIsPoint ? g0 : g1, *other = firstIsPoint ? g1 : g0;
      return con.type == PdConstraintDistPointPlane ? KQ_3DGEOM_DIST_PT_PL(point, other)
                                                    : KQ_3DGEOM_DIST_PT_LN(point, other);
    }
    case PdConstraintDistLineLine:
      return KQ_3DGEOM_DIST_2LN(g0, g1);
    case PdConstraintAngleLineLine:
      return KQ_3DGEOM_ANGLE_2VEC(g0 + 3, g1 + 3);
    case PdConstraintAnglePlanePlane:
      return KQ_3DGEOM_ANGLE_2LINES(g0 + 3, g1 + 3);
    case PdConstraintAngleLinePlane: {
      bool firstIsLine = con.items[0].kind == PdRefFeature &&
                         query->features.records[con.items[0].id].featureClass == PdClassLine;
      return firstIsLine ? KQ_3DGEOM_ANGLE_LN_PL(g0, g1) : KQ_3DGEOM_ANGLE_LN_PL(g1, g0);
    }
    case PdConstraintAngle3Points:
      return KQ_3DGEOM_ANGLE_3PT(g1, g0, geometry[2]);
    case PdConstraintDihedral:
      return KQ_3DGEOM_DIHEDRAL(g0, g1, geometry[2], geometry[3]);
    default:
      return -1.0;
  }
}

// The atoms of support item i for a point feature of the reachability fit.
int itemAtoms(Srch3Handle *handle, Srch3ConstraintSlot &slot, int i, int *count, int **atoms) {
  const Srch3DefItem &item = slot.items[i];
  if (item.kind == PdRefAtom) {
    *count = item.count;
    *atoms = item.atoms;
    return 1;
  }
  return DB_SRCH3_GET_FEAT_DEF_ATOMS(handle, item.count, count, atoms);
}

// The reachability fit of a distance on slot 0. Returns the state (1 or 3),
// 0 when a point feature was refused (the ratio then decides), -1 on failure.
int reachability(Srch3Handle *handle, int c, double points[4][6]) {
  const PdConstraint &con = handle->pharmacophore->constraints.records[c];
  Srch3ConstraintSlot &slot = handle->constraintSlots[c];
  gSrch3DeviationSum += 100.0;
  DtSupport *dt = handle->distanceSlot;
  if (dt == nullptr) {
    dt = DB_SRCH3_SETUP_CONSTR_DT(handle);
    if (dt == nullptr) return fail(5574) - 1;
  }
  // A slot made for another use (the 3D screens) gets its query here.
  if (dt->featureCount < 2 || dt->constraintCount < 1) {
    DB_DT_REMOVE_QUERY(dt);
    if (!DB_DT_ADD_FEATURE(dt) || !DB_DT_ADD_FEATURE(dt)) return fail(5578) - 1;
    if (!DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, con.value, con.tolerance)) return fail(5583) - 1;
  }
  if (!DB_DT_RESET_CONF(dt)) return fail(5592) - 1;
  for (int i = 0; i < 2; ++i) {
    int count = 0, *atoms = nullptr;
    if (!itemAtoms(handle, slot, i, &count, &atoms)) return fail(5604) - 1;
    int node = DB_DT_SET_POINT_FEATURE(dt, i + 1, points[i], count, atoms);
    if (node == -1) return 0;
    if (node < -1) return fail(5608) - 1;
  }
  if (!DB_DT_SET_DIST_CONSTRAINT(dt, 1, con.value, con.tolerance)) return fail(5608) - 1;
  int iterations = 500;
  if (con.derived) iterations /= handle->options->iterationDivisor > 0 ? handle->options->iterationDivisor : 1;
  int status = 1, step = 0;
  if (!srch3MinimiseWithRetry(handle, dt, iterations, false, &status, &step, 5633, 5649))
    return fail(step) - 1;
  return status == 0 ? kSrch3Reachable : kSrch3Violated;
}

// Adds a measured ratio to the running score terms of the hit.
void countTerm(double ratio) {
  gSrch3DeviationSum += srch3VolumeSettings().dofSquared ? ratio * ratio : ratio;
  ++gSrch3DeviationCount;
}

// What a fit minimises of a ratio: the part above 0.9, weighted for a
// constraint made from a spatial constraint.
double fitExcess(const PdConstraint &con, double ratio) {
  double excess = ratio > 0.9 ? ratio - 0.9 : 0.0;
  return con.derived ? excess * srch3VolumeSettings().spatialDistEnergy : excess;
}

// Ends an update with a state stored in the memo outside a fit.
int settle(Srch3Handle *handle, Srch3ConstraintSlot &slot, const Combination &at, int state, int step) {
  slot.state = state;
  if (!handle->fitting && !memoSet(slot, at, state)) return outOfMemory(step);
  return 1;
}

} // namespace

int dbSrch3UpdateConstraint(Srch3Handle *handle, int c) {
  if (handle == nullptr || handle->pharmacophore == nullptr || handle->constraintSlots == nullptr ||
      handle->options == nullptr || c < 0 || c >= handle->pharmacophore->constraints.count)
    return badArgument();
  PdPharmacophore *query = handle->pharmacophore;
  const PdConstraint &con = query->constraints.records[c];
  Srch3ConstraintSlot &slot = handle->constraintSlots[c];
  if (con.type == 0) return badArgument();
  if (slot.checkNode > gSrch3CurrentNode) {
    slot.state = kSrch3NotApplicable;
    slot.deviation = 0.0;
    return 1;
  }
  int supports = DB_PD_GET_SUPPORT_FEATURE_COUNT(con.type);
  if (supports < 0 || supports > 4) return badArgument();
  if (con.ctIndex > query->structures.count) return badArgument();
  // A structure without a current hit cannot be measured; an unassigned
  // feature makes the constraint not applicable yet.
  if (con.ctIndex >= 0 && handle->patternSlots[con.ctIndex].currentHit < 0) {
    slot.state = kSrch3Violated;
    slot.deviation = 0.0;
    return 1;
  }
  for (int i = 0; i < supports; ++i)
    if (con.items[i].kind == PdRefFeature && handle->featureStatus[con.items[i].id].currentCandidate < 0) {
      slot.state = kSrch3NotApplicable;
      slot.deviation = 0.0;
      return 1;
    }
  Dimensions dims;
  Combination at;
  measureDimensions(handle, con, supports, dims, at);
  bool fitting = handle->fitting != 0;
  if (!fitting && !layOutMemo(handle, slot, dims)) return 0;

  if (!fitting) {
    int known = memoGet(slot, at);
    if (known != 0) {
      ++gSrch3CachedAnswers;
      slot.state = known;
      return 1;
    }
  }
  double key = -1.0;
  bool storeFit = false;
  if (fitting) {
    DtSupport *fitted = handle->fittedSlot;
    if (fitted == nullptr) {
      UTL_ERROR_SET("DB_SRCH3", "SEARCH", "ERROR", "No_Active_Dt", "dbSrch3UpdateConstraint");
      return fail(5487);
    }
    int stamp = 0, reference = 0;
    if (!DB_DT_GET_CALC_INDEX(fitted, &stamp, &reference)) return fail(5487);
    key = srch3FitKey(handle, reference, at.index);
    if (key >= 0.0 && slot.fitKey == key) {
      bool reuse = stamp == reference;
      if (!reuse) {
        int count = 0, *atoms = nullptr;
        if (!dbSrch3GetConstrDefAtoms(handle, c, at.index, &count, &atoms)) return fail(5506);
        int moved = DB_DT_HAVE_ATOMS_MOVED(fitted, count, atoms);
        if (UTL_ERROR_IS_SET()) return fail(5506);
        reuse = moved == 0;
      }
      // A reused value counts its score term as a fresh measurement would.
      if (reuse) {
        ++gSrch3CachedAnswers;
        countTerm(slot.fitDeviation);
        slot.deviation = fitExcess(con, slot.fitDeviation);
        slot.state = slot.fitState;
        return 1;
      }
    }
    storeFit = key >= 0.0 && stamp == reference;
  }

  if (!dbSrch3UpdateConstrDefRefs(handle, c)) return fail(5522);
  double geometry[4][6] = {};
  for (int i = 0; i < supports; ++i) {
    int defined = 0;
    if (!dbSrch3FeatRefVal(handle, &slot.items[i], geometry[i], geometry[i] + 3, &defined)) return fail(5528);
    if (!defined) {
      slot.deviation = 0.0;
      return settle(handle, slot, at, kSrch3Violated, 5536);
    }
  }
  ++gSrch3Measurements;
  double deviation = 0.0, ratio = 0.0;
  if (con.type != PdConstraintAngle) {
    double measured = measure(query, con, geometry);
    // Coincident or degenerate geometry cannot meet the constraint.
    if (measured < 0.0) {
      slot.deviation = 0.0;
      return settle(handle, slot, at, kSrch3Violated, 5539);
    }
    deviation = measured - con.value;
    if (con.type == PdConstraintDihedral && std::fabs(deviation) > 180.0) deviation = 360.0 - std::fabs(deviation);
    double magnitude = std::fabs(deviation);
    ratio = con.tolerance > 0.0 ? magnitude / con.tolerance : (magnitude > 0.0 ? 1e10 : 0.0);
  }
  bool flexible = handle->options->flexible != 0;
  if (con.type == PdConstraintDistPointPoint && flexible && !fitting && std::fabs(deviation) > con.tolerance) {
    int state = reachability(handle, c, geometry);
    if (state < 0) return 0;
    if (state > 0) {
      slot.deviation = deviation;
      return settle(handle, slot, at, state, 5680);
    }
  }
  countTerm(ratio);
  int state = ratio <= 1.0 ? kSrch3Satisfied : (flexible ? kSrch3Reachable : kSrch3Violated);
  if (fitting) {
    slot.deviation = fitExcess(con, ratio);
    slot.state = state;
    // The cache keeps the ratio, from which both the fitted deviation and
    // the score term follow.
    if (storeFit) {
      slot.fitDeviation = ratio;
      slot.fitState = state;
      slot.fitKey = key;
    }
    return 1;
  }
  slot.deviation = deviation;
  return settle(handle, slot, at, state, 5819);
}

int dbSrch3GetConstrStatus(Srch3Handle *handle, int constraint, int *status) {
  if (status == nullptr || !dbSrch3UpdateConstraint(handle, constraint)) {
    if (status == nullptr) UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", "dbSrch3GetConstrStatus");
    UTL_ERROR_ADD_TRACE("dbSrch3GetConstrStatus");
    return 0;
  }
  *status = handle->constraintSlots[constraint].state;
  return 1;
}
