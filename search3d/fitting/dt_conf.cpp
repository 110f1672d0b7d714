// Conformations: frame and node positions that follow the angles through the
// change stamps, the wholesale angle calls, the van der Waals pair list and
// the preparation of the penalty terms and their variables.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "dt_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

// Scratch of the position refresh and the term preparation, reserved at
// binding to the largest torsion count seen, so that neither allocates.
struct ConfScratch {
  std::vector<int> frames;      // stale frames from a frame up to the first current one
  std::vector<int> variableOf;  // torsion -> variable, -1 none
};
// One scratch serves whichever DtSupport is being worked on, so its contents mean nothing between
// calls and are reset before use.
UtlLifelong<ConfScratch> gScratch;

// world = R^T v (+ origin) for the rows R of a frame.
void fromFrame(const double *rows, const double *v, double *out) {
  // The result is v[0], v[1] and v[2] times the three rows, so v = (1, 0, 0) gives the first row.
  // The output must not be the same array as v, which is read again for each component.
  for (int k = 0; k < 3; ++k) out[k] = rows[k] * v[0] + rows[3 + k] * v[1] + rows[6 + k] * v[2];
}

// Places a frame from its parent, whose pose must already be current. The first row is the
// rotation axis and does not depend on the angle; the other two turn about it.
void computePose(DtSupport *dt, DtTorsion &frame) {
  const DtTorsion &parent = dt->torsions[frame.parentTorsion];
  fromFrame(parent.rotation, frame.localOrigin, frame.origin);
  KQ_3DVEC_SUM(frame.origin, parent.origin, frame.origin);
  double u[3], v[3];
  fromFrame(parent.rotation, frame.localRows, frame.rotation);
  fromFrame(parent.rotation, frame.localRows + 3, u);
  fromFrame(parent.rotation, frame.localRows + 6, v);
  // An angle of exactly zero gives the same rows without the trigonometry, which is the usual case
  // after DB_DT_RESET_CONF.
  if (frame.angle == 0.0) {
    memcpy(frame.rotation + 3, u, sizeof u);
    memcpy(frame.rotation + 6, v, sizeof v);
    return;
  }
  // At 90 degrees the second row becomes v and the third becomes -u.
  double c = cos(frame.angle), s = sin(frame.angle);
  for (int k = 0; k < 3; ++k) {
    frame.rotation[3 + k] = c * u[k] + s * v[k];
    frame.rotation[6 + k] = -s * u[k] + c * v[k];
  }
}

// The root has no parent and is not recomputed. An inactive frame is left alone unless forced,
// even if its stamp is old.
bool needsUpdate(const DtSupport *dt, const DtTorsion &frame, int force) {
  return (frame.active || force) && frame.parentTorsion >= 0 && frame.stamp != dt->changeStamp;
}

bool passesFilter(const DtSupport *dt, int node) { return dt->importantAtoms == nullptr || dt->importantAtoms[node]; }

// Accepts -1 and returns -1, so calls can be chained past the root.
int parentOf(const DtSupport *dt, int node) { return node >= 0 ? dt->nodes[node].parent : -1; }

}  // namespace

// Has to cover the torsion count before any pose refresh or preparation. The scratch only grows,
// so a smaller structure uses its front part.
int dbDtReserveScratch(int torsions) {
  return utlGuardAlloc("dbDtReserveScratch", 0, [&] {
    ConfScratch &s = gScratch.object;
    s.frames.reserve((size_t)torsions);
    if (s.variableOf.size() < (size_t)torsions) s.variableOf.resize((size_t)torsions);
    return 1;
  });
}

void dbDtUpdateAggregate(DtSupport *dt, int t, int force) {
  std::vector<int> &chain = gScratch.object.frames;  // reserved to the torsion count: no allocation
  chain.clear();
  // Climbs until a frame is current, inactive without force, or the root, stamping frames on the
  // way. With 5 under 3 under 1 and only 1 current, the chain holds 5 then 3.
  for (int k = t; k >= 0 && needsUpdate(dt, dt->torsions[k], force); k = dt->torsions[k].parentTorsion) {
    dt->torsions[k].stamp = dt->changeStamp;
    chain.push_back(k);
  }
  // Runs the chain backwards, because a pose is built from its parent's: in that case 3 is placed
  // before 5.
  for (size_t i = chain.size(); i-- > 0;) computePose(dt, dt->torsions[chain[i]]);
}

const double *dbDtGetNodeCoords(DtSupport *dt, int index) {
  DtNode &node = dt->nodes[index];
  if (node.torsion < 0) {
    UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "NODE_WITHOUT_POSITION", "dbDtGetNodeCoords");
    UTL_ERROR_ADD_TRACE("dbDtGetNodeCoords");
    return nullptr;
  }
  DtTorsion &frame = dt->torsions[node.torsion];
  // A stamp of -1 marks a position that does not follow the angles. Otherwise the stored position
  // counts only if both node and frame carry the current stamp; a node on an inactive frame with
  // an old stamp is worked out again at each call.
  if (node.stamp == -1 || (node.stamp == frame.stamp && node.stamp == dt->changeStamp)) return node.world;
  node.stamp = dt->changeStamp;
  // The frame must be refreshed before its rotation and origin are read below.
  dbDtUpdateAggregate(dt, node.torsion, 0);
  fromFrame(frame.rotation, node.local, node.world);
  KQ_3DVEC_SUM(node.world, frame.origin, node.world);
  return node.world;
}

KPX_API int DB_DT_GET_NODE_COORD(DtSupport *dt, int node, double out[3]) {
  const char *fn = "DB_DT_GET_NODE_COORD";
  if (!dbDtCheckBound(dt, fn)) return 0;
  if (node < 0 || node >= dt->nodeCount || out == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  const double *world = dbDtGetNodeCoords(dt, node);
  if (world == nullptr) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // The check comes before the copy, so out is untouched on failure.
  if (!dbDtCheckFinite(world, 3, fn)) return 0;
  memcpy(out, world, 3 * sizeof(double));
  return 1;
}

KPX_API int DB_DT_RESET_CONF(DtSupport *dt) {
  if (!dbDtCheckBound(dt, "DB_DT_RESET_CONF")) return 0;
  for (int t = 0; t < dt->torsionCount; ++t) dt->torsions[t].angle = 0.0;
  // The stamp moves after the angles are set; without that, frames would still pass as current and
  // keep their old poses.
  dt->changeStamp = dbDtAdvance(dt->changeStamp);
  // Forced, so that inactive frames return to zero as well. A frame reached earlier through a
  // child already has the new stamp and is not computed twice.
  for (int t = 0; t < dt->torsionCount; ++t) dbDtUpdateAggregate(dt, t, 1);
  dbDtResetRotTrans(dt);
  return 1;
}

KPX_API int DB_DT_NUDGE_CONF(DtSupport *dt) {
  const char *fn = "DB_DT_NUDGE_CONF";
  if (!dbDtCheckBound(dt, fn)) return 0;
  if (!dbDtPrepare(dt)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // Torsion 0 is the root and has no rotation to change. Poses are not computed here; the new
  // stamp makes them refresh when a node is next asked for.
  for (int t = 1; t < dt->torsionCount; ++t) dt->torsions[t].angle += kDtFiveDegrees;
  dt->changeStamp = dbDtAdvance(dt->changeStamp);
  return 1;
}

KPX_API int DB_DT_RAND_CONF(DtSupport *dt) {
  const char *fn = "DB_DT_RAND_CONF";
  if (!dbDtCheckBound(dt, fn)) return 0;
  if (!dbDtPrepare(dt)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // Only the variables get a new angle, at the middle of a whole degree: a remainder of 89 gives
  // 89.5 degrees, about 1.562 radians. The variable list must therefore be prepared first.
  for (int v = 0; v < dt->variableCount; ++v)
    dt->torsions[dt->variableTorsions[v]].angle = ((UTL_MATH_IRAND() % 360) + 0.5) / 180.0 * kDtPi;
  dt->changeStamp = dbDtAdvance(dt->changeStamp);
  return 1;
}

namespace {

// The atoms one and two bonds from `from` (not back through `other`), as the
// three levels {from}, first and second neighbours.
void closureLevels(const CtTable *ct, int from, int other, std::vector<int> level[3]) {
  for (int k = 0; k < 3; ++k) level[k].clear();
  level[0].push_back(from);
  const CtAtom &atom = ct->atoms[from];
  for (int i = 0; i < atom.neighbourCount; ++i)
    if (atom.neighbours[i].neighbour != other) level[1].push_back(atom.neighbours[i].neighbour);
  // In a small ring this level can contain the far atom or repeat an atom; that only adds repeated
  // or equal-ended pairs, which the caller tolerates or drops.
  for (int first : level[1]) {
    const CtAtom &next = ct->atoms[first];
    for (int i = 0; i < next.neighbourCount; ++i)
      if (next.neighbours[i].neighbour != from) level[2].push_back(next.neighbours[i].neighbour);
  }
}

// The smaller index goes in the high half, so (7, 3) and (3, 7) give the same key.
uint64_t pairKey(int a, int b) {
  if (a > b) std::swap(a, b);
  return ((uint64_t)(uint32_t)a << 32) | (uint32_t)b;
}

// The 1-2, 1-3 and 1-4 atom pairs across the ring-closing bonds, sorted.
// The lists grow with the atoms' neighbours (no cap per level).
void closureExclusions(const DtSupport *dt, std::vector<uint64_t> &excluded) {
  const CtTable *ct = dt->structure;
  std::vector<int> levelA[3], levelB[3];
  excluded.clear();
  for (int r = 0; r < dt->ringClosureBondCount; ++r) {
    const CtBond &bond = ct->bonds[dt->ringClosureBonds[r]];
    closureLevels(ct, bond.atom1, bond.atom2, levelA);
    closureLevels(ct, bond.atom2, bond.atom1, levelB);
    // Atoms at levels i and j lie i + j + 1 bonds apart across the closing bond, so the limit of 2
    // stops at three bonds, a 1-4 pair.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; i + j <= 2; ++j)
        for (int x : levelA[i])
          for (int y : levelB[j])
            if (x != y) excluded.push_back(pairKey(x, y));
  }
  // buildPairs looks pairs up by binary search, which needs this order; duplicates do no harm
  // there.
  std::sort(excluded.begin(), excluded.end());
}

// Builds the pair list (the first time van der Waals is switched on after a binding).
int buildPairs(DtSupport *dt) {
  std::vector<uint64_t> excluded;
  closureExclusions(dt, excluded);
  int nodes = dt->treeNodeCount;
  // A square table from two nodes to their pair number, -1 for none. The additional int keeps the
  // request above zero bytes when there are no nodes.
  int *matrix = (int *)UTL_DMEM_ALLOC((size_t)nodes * (size_t)nodes * sizeof(int) + sizeof(int), __FILE__, __LINE__);
  if (matrix == nullptr) return 0;  // the old matrix stays
  UTL_DMEM_FREE(dt->pairIndex, __FILE__, __LINE__);
  dt->pairIndex = matrix;
  for (size_t k = 0, n = (size_t)nodes * (size_t)nodes; k < n; ++k) dt->pairIndex[k] = -1;
  double corner[3] = {0.0, 0.0, 0.0};
  dt->vdwPairCount = 0;
  for (int i = 0; i + 1 < dt->atomCount; ++i) {
    int ni = dt->atomToNode[i];
    if (!passesFilter(dt, ni)) continue;
    const double *p = dbDtGetNodeCoords(dt, ni);
    if (p == nullptr) return 0;
    for (int k = 0; k < 3; ++k) corner[k] = std::min(corner[k], p[k]);
    DtNodeVdw &vi = dt->nodeVdw[ni];
    vi.pairCount = 0;
    vi.sweepRadius = 0.0;
    double widest = 0.0;
    const DtNode &a = dt->nodes[ni];
    for (int j = i + 1; j < dt->atomCount; ++j) {
      int nj = dt->atomToNode[j];
      if (!passesFilter(dt, nj)) continue;
      const DtNode &b = dt->nodes[nj];
      // Atoms that share a bit here keep their distance whatever the angles are, so a pair would
      // add only a constant; prepare applies the same test to constraints.
      if (dbDtBitShare(dt, a.torsionSet, b.torsionSet)) continue;
      // Two shapes are excluded: a branch, where one atom's parent is the other's grandparent, and
      // a straight chain, where one atom is the other's great-grandparent. Both are three bonds
      // long.
      int pi = a.parent, pj = b.parent, gpi = parentOf(dt, pi), gpj = parentOf(dt, pj);
      // 1-4 along the tree (a root's missing parent relates nothing).
      if ((pi >= 0 && gpj == pi) || (gpi >= 0 && pj == gpi) || parentOf(dt, gpi) == nj || parentOf(dt, gpj) == ni)
        continue;
      // This list is keyed by atom index, while the tree test above compares node indices.
      if (std::binary_search(excluded.begin(), excluded.end(), pairKey(i, j))) continue;
      // Pairs and values are parallel arrays and grow together. Growth may move them, so the
      // reference to the new pair is taken only afterwards.
      if (!dbDtGrow((void **)&dt->vdwPairs, &dt->vdwPairCapacity, dt->vdwPairCount + 1, 5000, sizeof(DtVdwPair)) ||
          !dbDtGrow((void **)&dt->vdwValues, &dt->vdwValueCapacity, dt->vdwPairCount + 1, 5000, sizeof(double)))
        return 0;
      DtVdwPair &pair = dt->vdwPairs[dt->vdwPairCount];
      pair = DtVdwPair{};
      pair.nodeA = ni;
      pair.nodeB = nj;
      // Radii of 1.7 and 1.2 at a scale of 0.9 give a contact distance of 2.61.
      pair.contact = (dt->nodeVdw[ni].radius + dt->nodeVdw[nj].radius) * dt->vdwScale;
      // Only the row of the lower-numbered atom is filled; a lookup with the nodes the other way
      // round finds -1.
      dt->pairIndex[(size_t)ni * (size_t)nodes + (size_t)nj] = dt->vdwPairCount++;
      vi.pairCount++;
      widest = std::max(widest, pair.contact);
    }
    // Ten per cent beyond the widest contact, so 3.0 gives 3.3; an atom that starts no pair keeps
    // 0.
    vi.sweepRadius = 1.1 * widest;
  }
  for (int k = 0; k < 3; ++k) dt->sweepCorner[k] = corner[k] - 10.0;
  dt->evaluationStamp = 0;
  return 1;
}

}  // namespace

int dbDtSetVdw(DtSupport *dt, int on) {
  dt->vdwRequest = on;
  // The number of terms depends on whether van der Waals is on, so either switch calls for a new
  // preparation.
  dt->prepared = 0;
  if (!on) {
    dt->vdwOn = 0;
    return 1;
  }
  dt->vdwOn = 1;
  // Switching off keeps the pair list, and switching on again reuses it without a rebuild.
  if (dt->vdwPairCount > 0) {
    dt->evaluationStamp = 0;
    return 1;
  }
  int ok = utlGuardAlloc("dbDtSetVdw", 0, [&] { return (int)buildPairs(dt); });
  if (!ok) {
    // A build that failed part way leaves some pairs behind; a count of zero makes the next
    // switch-on start over and not reuse them.
    dt->vdwPairCount = 0;
    UTL_ERROR_ADD_TRACE("dbDtSetVdw");
  }
  return ok;
}

KPX_API int DB_DT_SET_VDW(DtSupport *dt, int on) {
  const char *fn = "DB_DT_SET_VDW";
  // Switching off touches no structure data, so it asks only for the slot check; building pairs
  // needs a bound structure.
  if (on ? !dbDtCheckBound(dt, fn) : !dbDtCheckSlot(dt, fn)) return 0;
  if (!dbDtSetVdw(dt, on)) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  return 1;
}

namespace {

const char kSetAll[] = "dbDtSetAll";

int setAllFail(const char *step) {
  if (step != nullptr) UTL_ERROR_ADD_TRACE(step);
  UTL_ERROR_ADD_TRACE(kSetAll);
  return 0;
}

// The term's dependency vector long enough for the variables made so far (+ 5).
int checkDependency(DtTerm &term, int variables) {
  if (term.dependencyCapacity >= variables) return 1;
  int grown = variables + 5;
  void *block = UTL_DMEM_RECALLOC(term.dependency, (size_t)term.dependencyCapacity,
                                  (size_t)(grown - term.dependencyCapacity), __FILE__, __LINE__);
  if (block == nullptr) {
    UTL_ERROR_ADD_TRACE("dbDtCheckDependMatrixAlloc");
    return 0;
  }
  term.dependency = (signed char *)block;
  term.dependencyCapacity = grown;
  return 1;
}

// The variable of torsion t, made (and its frame activated) on first need; -1 on failure.
int variableFor(DtSupport *dt, int t) {
  std::vector<int> &variableOf = gScratch.object.variableOf;
  if (variableOf[(size_t)t] >= 0) return variableOf[(size_t)t];
  if (!dbDtGrow((void **)&dt->variableTorsions, &dt->variableTorsionCapacity, dt->variableCount + 1, 10,
                sizeof(int))) {
    UTL_ERROR_ADD_TRACE("dbDtCheckRotBondAlloc");
    return -1;
  }
  dt->variableTorsions[dt->variableCount] = t;
  dt->torsions[t].active = 1;
  return variableOf[(size_t)t] = dt->variableCount++;
}

// The variable is made before the length check, so the vector is sized with the new one counted
// and v fits. The sign tells which end of the term the torsion moves.
int mark(DtSupport *dt, DtTerm &term, int t, int sign) {
  int v = variableFor(dt, t);
  if (v < 0 || !checkDependency(term, dt->variableCount)) return 0;
  term.dependency[v] = (signed char)sign;
  return 1;
}

// The two nodes of a term that is not an amide.
void termNodes(const DtSupport *dt, const DtTerm &term, int *a, int *b) {
  switch (term.kind) {
    case DtTermConstraint: {
      const DtDistanceConstraint &c = dt->constraints[term.index];
      *a = dt->features[c.featureA].node;
      *b = dt->features[c.featureB].node;
      return;
    }
    case DtTermRingClosure:
      *a = dt->ringClosures[term.index].nodeA;
      *b = dt->ringClosures[term.index].nodeB;
      return;
    default:
      *a = dt->vdwPairs[term.index].nodeA;
      *b = dt->vdwPairs[term.index].nodeB;
  }
}

// Marks the frames on the path between the term's two points.
int markPath(DtSupport *dt, DtTerm &term) {
  if (term.kind == DtTermAmide) return mark(dt, term, dt->amides[term.index].torsion, 1);
  int nodeA, nodeB;
  termNodes(dt, term, &nodeA, &nodeB);
  const DtNode &a = dt->nodes[nodeA], &b = dt->nodes[nodeB];
  int fa = a.torsion, fb = b.torsion;
  // Climbs from the deeper frame, or from a's side on a tie, until the two meet. With a at depth
  // 3, b at depth 2 and a common frame at depth 1, two torsions get -1 and one gets 1.
  while (fa != fb && fa >= 0 && fb >= 0) {
    if (dt->torsions[fa].depth < dt->torsions[fb].depth) {
      // Once the other node's set holds this frame, the rest of the path is shared and does not
      // change the distance.
      if (dbDtBitTest(a.torsionSet, fb)) break;
      if (!mark(dt, term, fb, 1)) return 0;
      fb = dt->torsions[fb].parentTorsion;
    } else {
      if (dbDtBitTest(b.torsionSet, fa)) break;
      if (!mark(dt, term, fa, -1)) return 0;
      fa = dt->torsions[fa].parentTorsion;
    }
  }
  return 1;
}

// Does no growth of its own; prepare must have reserved enough terms beforehand.
int addTerm(DtSupport *dt, int kind, int index) {
  DtTerm &term = dt->terms[dt->termCount++];
  term.kind = kind;
  term.index = index;
  return 1;
}

int prepare(DtSupport *dt) {
  dt->variableCount = dt->termCount = dt->constantTermCount = 0;
  for (int f = 0; f < dt->featureCount; ++f) {
    if (!dt->features[f].set) {
      UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "ALL_FEATURES_NOT_SET", kSetAll);
      return setAllFail(nullptr);
    }
  }
  // An upper bound: constraints and ring closures found constant below are counted here but take
  // no slot in the term list.
  int total = dt->constraintCount + dt->ringClosureCount + (dt->vdwOn ? dt->vdwPairCount : 0) +
              (dt->amideOn ? dt->amideCount : 0);
  if (total == dt->termCapacity && dt->terms != nullptr) {
    for (int i = 0; i < dt->termCapacity; ++i) {
      DtTerm &term = dt->terms[i];
      // Marks from the previous preparation would otherwise remain on variables that now stand for
      // other torsions.
      if (term.dependency != nullptr) memset(term.dependency, 0, (size_t)term.dependencyCapacity);
    }
  } else {
    for (int i = 0; i < dt->termCapacity; ++i) UTL_DMEM_FREE(dt->terms[i].dependency, __FILE__, __LINE__);
    UTL_DMEM_FREE(dt->terms, __FILE__, __LINE__);
    // Cleared before the allocation, so that if it fails the next call does not walk a freed
    // array.
    dt->termCapacity = 0;
    dt->terms = (DtTerm *)UTL_DMEM_CALLOC((size_t)total + 1, sizeof(DtTerm), __FILE__, __LINE__);
    if (dt->terms == nullptr) return setAllFail(nullptr);
    dt->termCapacity = total;
  }
  for (int c = 0; c < dt->constraintCount; ++c) {
    const DtDistanceConstraint &constraint = dt->constraints[c];
    const DtNode &a = dt->nodes[dt->features[constraint.featureA].node];
    const DtNode &b = dt->nodes[dt->features[constraint.featureB].node];
    // A constraint between points that cannot move relative to each other goes to the constant
    // list, where it needs no variables.
    if (!dbDtBitShare(dt, a.torsionSet, b.torsionSet)) {
      addTerm(dt, DtTermConstraint, c);
      continue;
    }
    if (!dbDtGrow((void **)&dt->constantTerms, &dt->constantTermCapacity, dt->constantTermCount + 1, 5,
                  sizeof(DtTerm)))
      return setAllFail(nullptr);
    dt->constantTerms[dt->constantTermCount++] = DtTerm{DtTermConstraint, c, 0, nullptr};
  }
  for (int r = 0; r < dt->ringClosureCount; ++r) {
    const DtRingClosure &rc = dt->ringClosures[r];
    // A ring closure of fixed length is dropped altogether, unlike a constraint.
    if (!dbDtBitShare(dt, dt->nodes[rc.nodeA].torsionSet, dt->nodes[rc.nodeB].torsionSet))
      addTerm(dt, DtTermRingClosure, r);
  }
  if (dt->vdwOn)
    for (int p = 0; p < dt->vdwPairCount; ++p) addTerm(dt, DtTermVdwPair, p);
  if (dt->amideOn)
    for (int m = 0; m < dt->amideCount; ++m) addTerm(dt, DtTermAmide, m);
  std::vector<int> &variableOf = gScratch.object.variableOf;  // reserved at binding
  std::fill(variableOf.begin(), variableOf.begin() + dt->torsionCount, -1);
  for (int t = 0; t < dt->torsionCount; ++t) dt->torsions[t].active = 0;
  // Numerical derivatives vary each torsion except the root, so torsion t becomes variable t - 1
  // and the vectors are sized at once. Otherwise variables appear as markPath first needs them, in
  // term order.
  if (dt->numericalDerivatives) {
    for (int t = 1; t < dt->torsionCount; ++t)
      if (variableFor(dt, t) < 0) return setAllFail(nullptr);
    for (int i = 0; i < dt->termCount; ++i)
      if (!checkDependency(dt->terms[i], dt->variableCount)) return setAllFail(nullptr);
  }
  for (int i = 0; i < dt->termCount; ++i)
    if (!markPath(dt, dt->terms[i])) return setAllFail(nullptr);
  // A frame below a moving one moves too and must be refreshed, though it is not itself a
  // variable. A single pass reaches deeper descendants only if parents come before their children
  // in the array.
  if (!dt->numericalDerivatives)
    for (int t = 1; t < dt->torsionCount; ++t)
      if (dt->torsions[dt->torsions[t].parentTorsion].active) dt->torsions[t].active = 1;
  dt->prepared = 1;
  return 1;
}

}  // namespace

int dbDtSetAll(DtSupport *dt) { return prepare(dt); }
