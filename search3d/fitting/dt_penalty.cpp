// Penalty terms: one evaluation of every constraint, ring closure, van der
// Waals pair and amide per change stamp, the terms' contributions and their
// derivatives by the variable torsions.
#include <math.h>
#include <string.h>

#include <new>
#include <vector>

#include "dt_internal.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kUpdate[] = "dbDtUpdateConstraints";
constexpr int kCachedPositions = 1000;

struct SweepEntry {
  int node;
  double distance;  // from the sweep corner
};

// Scratch of the van der Waals sweep, grown to the largest tree seen.
struct SweepScratch {
  std::vector<SweepEntry> sorted;
  std::vector<int> rank;  // node -> position in `sorted`
  // Positions of the first 1000 nodes, refilled by each sweep; nodes beyond that are looked up
  // again when needed.
  const double *cache[kCachedPositions];
};
UtlLifelong<SweepScratch> gSweep;

// Compares rather than subtracts: a difference of 0.3 cut to an int would read as equal.
int bySweepDistance(const void *a, const void *b) {
  double da = static_cast<const SweepEntry *>(a)->distance, db = static_cast<const SweepEntry *>(b)->distance;
  return da < db ? -1 : da > db ? 1 : 0;
}

// Satisfied within |r| <= 1, inside the band (penalty 0) within |r| <= 0.9.
void bandRule(double r, double factor, double *penalty, int *satisfied, int *inside) {
  // The penalty grows from 0 at 0.9, so a value between 0.9 and 1 is satisfied yet still pulled
  // inward. It keeps the sign of r: with factor 2, r = 1.2 gives 0.6 and r = -0.95 gives -0.1.
  double size = fabs(r);
  *satisfied = size <= 1.0;
  *inside = size <= 0.9;
  *penalty = *inside ? 0.0 : (r > 0.0 ? r - 0.9 : r + 0.9) * factor;
}

// Distance from a to b, the unit direction (zero below 1e-6) and b stored.
double measure(const double *a, const double *b, double *direction, double *positionB) {
  double v[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  double square = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  double d = square <= 1e-12 ? 0.0 : sqrt(square);
  // Coincident points have no direction; the zero vector avoids a division by zero and makes their
  // distance derivative 0.
  for (int k = 0; k < 3; ++k) direction[k] = d < kDtTiny ? 0.0 : v[k] / d;
  memcpy(positionB, b, 3 * sizeof(double));
  return d;
}

// Without a filter array every node passes.
bool passesFilter(const DtSupport *dt, int node) { return dt->importantAtoms == nullptr || dt->importantAtoms[node]; }

int updateConstraints(DtSupport *dt) {
  for (int c = 0; c < dt->constraintCount; ++c) {
    DtDistanceConstraint &k = dt->constraints[c];
    int nodeA = dt->features[k.featureA].node, nodeB = dt->features[k.featureB].node;
    const double *a = dbDtGetNodeCoords(dt, nodeA);
    // `a` is still used after the second lookup, which relies on reading a position not moving the
    // node storage.
    const double *b = a != nullptr ? dbDtGetNodeCoords(dt, nodeB) : nullptr;
    if (b == nullptr) return 0;
    k.distance = measure(a, b, k.direction, k.positionB);
    if (k.kind == DtDistanceRange) {
      // With target 5 and tolerance 0.5, a distance of 5.6 gives r = 1.2, penalty 0.3 and
      // unsatisfied; 5.4 gives r = 0.8 and no penalty.
      bandRule((k.distance - k.target) / k.tolerance, 1.0, &k.penalty, &k.satisfied, &k.insideBand);
    } else if (k.kind == DtDistanceMaximise) {
      // The negative sign makes a falling value mean a growing distance. Such a term is never
      // satisfied, so it alone keeps an analytic minimisation from reporting 0.
      k.penalty = -k.distance;
      k.satisfied = k.insideBand = 0;
    } else {
      // Pulls the nodes together until they are within the sum of their radii. The band flag stays
      // 0, so the term goes on contributing after it is satisfied.
      k.penalty = k.distance;
      k.satisfied = k.distance <= dt->nodeVdw[nodeA].radius + dt->nodeVdw[nodeB].radius;
      k.insideBand = 0;
    }
  }
  return 1;
}

int updateRingClosures(DtSupport *dt) {
  for (int r = 0; r < dt->ringClosureCount; ++r) {
    DtRingClosure &rc = dt->ringClosures[r];
    // A closure with a filtered-out end counts as met. Its old direction stays in the record, but
    // the inside flag makes the derivative call return before using it.
    if (!passesFilter(dt, rc.nodeA) || !passesFilter(dt, rc.nodeB)) {
      rc.penalty = rc.distance = 0.0;
      rc.satisfied = rc.insideBand = 1;
      continue;
    }
    const double *a = dbDtGetNodeCoords(dt, rc.nodeA);
    const double *b = a != nullptr ? dbDtGetNodeCoords(dt, rc.nodeB) : nullptr;
    if (b == nullptr) return 0;
    rc.distance = measure(a, b, rc.direction, rc.positionB);
    // The wanted distance is 0, so the ratio is never negative: with tolerance 0.2, a gap of 0.24
    // gives 1.2 and is unsatisfied.
    bandRule(rc.distance / dt->ringTolerance, dt->ringFactor, &rc.penalty, &rc.satisfied, &rc.insideBand);
  }
  return 1;
}

// Sort-and-sweep along the distance from the corner: two nodes closer than a
// sweep radius differ in that distance by less than the radius.
int updateVdw(DtSupport *dt) {
  SweepScratch &s = gSweep.object;
  int nodes = dt->treeNodeCount;
  // Pairs the sweep does not reach must read as 0; a value left from the previous conformation
  // would count as a clash.
  if (dt->vdwPairCount > 0) memset(dt->vdwValues, 0, (size_t)dt->vdwPairCount * sizeof(double));
  memset(s.cache, 0, sizeof s.cache);
  if (s.sorted.size() < (size_t)nodes) {
    s.sorted.resize((size_t)nodes);
    s.rank.resize((size_t)nodes);
  }
  // This pass also brings every node position up to date before pairs are compared.
  for (int k = 0; k < nodes; ++k) {
    const double *p = dbDtGetNodeCoords(dt, k);
    if (p == nullptr) return 0;
    if (k < kCachedPositions) s.cache[k] = p;
    double v[3] = {p[0] - dt->sweepCorner[0], p[1] - dt->sweepCorner[1], p[2] - dt->sweepCorner[2]};
    s.sorted[(size_t)k] = SweepEntry{k, sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])};
  }
  qvo_qsort(s.sorted.data(), (size_t)nodes, sizeof(SweepEntry), bySweepDistance);
  // Inverts the sorted order, so a node's place in it is found without searching.
  for (int k = 0; k < nodes; ++k) s.rank[(size_t)s.sorted[(size_t)k].node] = k;
  auto position = [&](int node) { return node < kCachedPositions ? s.cache[node] : dbDtGetNodeCoords(dt, node); };
  auto visit = [&](int i, const double *pi, int j) {
    // The table has one row of `nodes` entries per node; a negative entry means the two nodes form
    // no pair.
    int index = dt->pairIndex[(size_t)i * (size_t)nodes + (size_t)j];
    if (index < 0) return;
    DtVdwPair &pair = dt->vdwPairs[index];
    const double *pj = position(j);
    // A cheap test before the square root: a gap of 1.1 contacts along one axis alone already puts
    // the ratio at 1.1 or more, where the value is 0. For contact 3.0 the box is 3.3.
    double box = 1.1 * pair.contact;
    if (fabs(pj[0] - pi[0]) >= box || fabs(pj[1] - pi[1]) >= box || fabs(pj[2] - pi[2]) >= box) return;
    pair.distance = measure(pi, pj, pair.direction, pair.positionB);
    // The penalty starts at 1.1 contacts, but a pair is clear from 1.0. For contact 3.0, distance
    // 3.15 gives -0.05 times the constant and is clear; 2.7 gives -0.2 times it and is not.
    double ratio = pair.distance / pair.contact;
    pair.clear = ratio >= 1.0;
    if (ratio < 1.1) dt->vdwValues[index] = (ratio - 1.1) * dt->vdwConstant;
  };
  for (int i = 0; i < nodes; ++i) {
    const DtNodeVdw &vi = dt->nodeVdw[i];
    if (vi.pairCount == 0) continue;
    // Scans outward both ways and stops at the first node out of reach, which the sorting makes
    // final. With distance 10 and reach 4, only nodes strictly between 6 and 14 are visited.
    int at = s.rank[(size_t)i];
    double di = s.sorted[(size_t)at].distance, reach = vi.sweepRadius;
    const double *pi = position(i);
    for (int k = at - 1; k >= 0 && s.sorted[(size_t)k].distance > di - reach; --k) visit(i, pi, s.sorted[(size_t)k].node);
    for (int k = at + 1; k < nodes && s.sorted[(size_t)k].distance < di + reach; ++k)
      visit(i, pi, s.sorted[(size_t)k].node);
  }
  return 1;
}

void updateAmides(DtSupport *dt) {
  for (int m = 0; m < dt->amideCount; ++m) {
    DtAmide &amide = dt->amides[m];
    amide.currentAngle = amide.referenceAngle + dt->torsions[amide.torsion].angle;
    // Folds the angle into -pi/2 up to pi/2, so both flat forms, 0 and pi, count as no deviation:
    // 3.0 becomes 3.0 - 3.1416 = -0.1416.
    double folded = amide.currentAngle - kDtPi * floor((amide.currentAngle + kDtPi / 2) / kDtPi);
    bandRule(folded / dt->amideTolerance, dt->amideFactor, &amide.penalty, &amide.satisfied, &amide.insideBand);
  }
}

int evaluate(DtSupport *dt) {
  // Repeated reads of one conformation cost a single evaluation, however many terms are asked for.
  if (dt->evaluationStamp == dt->changeStamp) return 1;
  dt->evaluationStamp = dt->changeStamp;
  int ok = utlGuardAlloc(kUpdate, 0, [&] {
    return (int)(updateConstraints(dt) && updateRingClosures(dt) && (!dt->vdwOn || updateVdw(dt)));
  });
  if (!ok) {
    // Makes the next call evaluate again instead of reading half-updated records; advancing a
    // stamp yields 1 or more, so 0 does not match it.
    dt->evaluationStamp = 0;
    UTL_ERROR_ADD_TRACE(kUpdate);
    return 0;
  }
  // Amides need only torsion angles, not node positions, so this step has no failure to report.
  if (dt->amideOn) updateAmides(dt);
  return 1;
}

// Bound, prepared and evaluated; else the call's trace.
bool evaluated(DtSupport *dt, const char *fn) {
  if (!dbDtCheckBound(dt, fn)) return false;
  // Preparing comes first because it builds the terms and pairs that evaluate fills in.
  if (dbDtPrepare(dt) && evaluate(dt)) return true;
  UTL_ERROR_ADD_TRACE(fn);
  return false;
}

double squareOutside(int inside, double penalty) { return inside ? 0.0 : penalty * penalty; }

}  // namespace

KPX_API int DB_DT_GET_FUNCTION_VALUE(DtSupport *dt, int term, int constant, double *value, double *measure,
                                     int *satisfied) {
  const char *fn = "DB_DT_GET_FUNCTION_VALUE";
  if (!evaluated(dt, fn)) return 0;
  // Read only after `evaluated`, since preparing the slot can rebuild the term lists.
  int count = constant ? dt->constantTermCount : dt->termCount;
  if (term < 0 || term >= count || value == nullptr || satisfied == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  const DtTerm &t = constant ? dt->constantTerms[term] : dt->terms[term];
  double at = 0.0;
  switch (t.kind) {
    case DtTermConstraint: {
      // A maximised distance is returned unsquared: squaring -5 would give 25 and reward a shorter
      // distance.
      const DtDistanceConstraint &k = dt->constraints[t.index];
      *satisfied = k.satisfied;
      at = k.distance;
      *value = k.insideBand ? 0.0 : k.kind == DtDistanceMaximise ? k.penalty : k.penalty * k.penalty;
      break;
    }
    case DtTermRingClosure: {
      const DtRingClosure &rc = dt->ringClosures[t.index];
      *satisfied = rc.satisfied;
      at = rc.distance;
      *value = squareOutside(rc.insideBand, rc.penalty);
      break;
    }
    case DtTermVdwPair: {
      const DtVdwPair &pair = dt->vdwPairs[t.index];
      // A value of 0 means satisfied without consulting `clear`, which the sweep may not have
      // updated for this pair.
      double v = dt->vdwValues[t.index];
      *satisfied = v == 0.0 ? 1 : pair.clear;
      *value = v * v;
      at = pair.distance;
      break;
    }
    default: {
      const DtAmide &amide = dt->amides[t.index];
      *satisfied = amide.satisfied;
      at = amide.currentAngle;
      *value = squareOutside(amide.insideBand, amide.penalty);
    }
  }
  // The measure is optional: a distance for the first three kinds, an angle in radians for an
  // amide.
  if (measure != nullptr) *measure = at;
  return 1;
}

// Applies the chain rule: the change of the term's value with its distance (`rate`) times the
// change of that distance with the torsion angle. A variable beyond the known ones is not a fault
// and gives 0.
KPX_API int DB_DT_GET_DERIVATIVES(DtSupport *dt, int term, int variable, double *derivative, int *inside) {
  const char *fn = "DB_DT_GET_DERIVATIVES";
  if (!evaluated(dt, fn)) return 0;
  if (term < 0 || term >= dt->termCount || variable < 0 || derivative == nullptr || inside == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  const DtTerm &t = dt->terms[term];
  *derivative = 0.0;
  const double *direction = nullptr, *positionB = nullptr;
  double rate = 0.0;  // derivative of the contribution by the distance's rate of change
  switch (t.kind) {
    case DtTermConstraint: {
      const DtDistanceConstraint &k = dt->constraints[t.index];
      *inside = k.insideBand;
      direction = k.direction;
      positionB = k.positionB;
      // A maximised term's value is minus the distance, hence -1. For a range the value is the
      // squared penalty: penalty 0.3 with tolerance 0.5 gives 2 * 0.3 / 0.5 = 1.2.
      rate = k.kind == DtDistanceMaximise ? -1.0 : 2.0 * k.penalty / k.tolerance;
      break;
    }
    case DtTermRingClosure: {
      const DtRingClosure &rc = dt->ringClosures[t.index];
      *inside = rc.insideBand;
      direction = rc.direction;
      positionB = rc.positionB;
      rate = rc.penalty * 2.0 * dt->ringFactor / dt->ringTolerance;
      break;
    }
    case DtTermVdwPair: {
      const DtVdwPair &pair = dt->vdwPairs[t.index];
      double v = dt->vdwValues[t.index];
      *inside = v == 0.0;
      direction = pair.direction;
      positionB = pair.positionB;
      // The value v is negative for a pair that is too close, so the rate is negative and descent
      // pushes the nodes apart.
      rate = 2.0 * v * dt->vdwConstant / pair.contact;
      break;
    }
    default:
      *inside = dt->amides[t.index].insideBand;
  }
  // The bounds are tested before the dependency entry is read. An entry of 0 means this torsion
  // does not change the term.
  if (*inside || variable >= t.dependencyCapacity || variable >= dt->variableCount || t.dependency[variable] == 0)
    return 1;
  // The amide angle changes one for one with its torsion, so no geometry is needed.
  if (t.kind == DtTermAmide) {
    *derivative = 2.0 * dt->amides[t.index].penalty * dt->amideFactor / dt->amideTolerance;
    return 1;
  }
  int torsion = dt->variableTorsions[variable];
  // Row 0 of the frame's rotation is read directly below, so the frame must be current first.
  dbDtUpdateAggregate(dt, torsion, 0);
  const DtTorsion &frame = dt->torsions[torsion];
  // A negative sign stands for the first end turning instead of the second. Turning one end has
  // the same effect on the distance as turning the other backwards, so position B serves both
  // cases.
  int sign = t.dependency[variable];
  // Either atom of the bond lies on the axis, and sliding the pivot along the axis does not change
  // the result.
  const double *pivot = dbDtGetNodeCoords(dt, sign > 0 ? frame.node : frame.parentNode);
  if (pivot == nullptr) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  double a[3] = {sign * frame.rotation[0], sign * frame.rotation[1], sign * frame.rotation[2]};
  double r[3] = {positionB[0] - pivot[0], positionB[1] - pivot[1], positionB[2] - pivot[2]};
  // The velocity of B per radian. Axis (0,0,1) and r = (2,0,0) give (0,2,0); along direction
  // (0,1,0) the distance grows by 2 per radian, which a rate of 1.2 turns into 2.4.
  double cross[3] = {a[1] * r[2] - a[2] * r[1], a[2] * r[0] - a[0] * r[2], a[0] * r[1] - a[1] * r[0]};
  double g = cross[0] * direction[0] + cross[1] * direction[1] + cross[2] * direction[2];
  *derivative = g * rate;
  return 1;
}

KPX_API int DB_DT_GET_CONSTRAINT_VALUE(DtSupport *dt, int n, double *distance) {
  const char *fn = "DB_DT_GET_CONSTRAINT_VALUE";
  if (!evaluated(dt, fn)) return 0;
  // Constraint numbers start at 1, unlike the term indices, which start at 0.
  if (n < 1 || n > dt->constraintCount) {
    UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "Constraint ID out of range", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  if (distance == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  *distance = dt->constraints[n - 1].distance;
  return 1;
}

KPX_API int DB_DT_GET_VDW_RING_CONTRIB(DtSupport *dt, double *sum, int *allSatisfied, int *count) {
  const char *fn = "DB_DT_GET_VDW_RING_CONTRIB";
  if (!evaluated(dt, fn)) return 0;
  if (sum == nullptr || allSatisfied == nullptr || count == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  double total = 0.0;
  int all = 1;
  // Penalties inside the band are already 0, so they are squared without testing the flag.
  // Distance constraints are left out, and the sum is not averaged.
  for (int r = 0; r < dt->ringClosureCount; ++r) {
    const DtRingClosure &rc = dt->ringClosures[r];
    total += rc.penalty * rc.penalty;
    if (!rc.satisfied) all = 0;
  }
  if (dt->vdwOn)
    for (int p = 0; p < dt->vdwPairCount; ++p) {
      double v = dt->vdwValues[p];
      // Skips pairs without a contribution before `clear` is read, since that flag may date from
      // an earlier conformation.
      if (v == 0.0) continue;
      total += v * v;
      if (!dt->vdwPairs[p].clear) all = 0;
    }
  if (dt->amideOn)
    for (int m = 0; m < dt->amideCount; ++m) {
      const DtAmide &amide = dt->amides[m];
      total += amide.penalty * amide.penalty;
      if (!amide.satisfied) all = 0;
    }
  *sum = total;
  *allSatisfied = all;
  *count = dt->ringClosureCount + dt->vdwPairCount + dt->amideCount;
  return 1;
}
