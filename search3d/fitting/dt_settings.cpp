// The small calls of a fitting slot: penalty settings, the minimisation
// mode, the variable torsions, the reference conformation and copies, the
// rigid-body rotation and translation, and atom coordinates.
#include <math.h>
#include <string.h>

#include <new>
#include <vector>

#include "dt_internal.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

// The buffer of DB_DT_GET_ATOM_COORDS, overwritten by the next call.
UtlLifelong<std::vector<double>> gCoordBuffer;

// The matrices here are nine doubles in row order, so the entries with i % 4 == 0 (0, 4 and 8) are
// the diagonal.
void identity(double *R) {
  for (int i = 0; i < 9; ++i) R[i] = i % 4 == 0 ? 1.0 : 0.0;
}

// out = R v (or R^T v).
void turn(const double *R, const double *v, double *out, int inverse) {
  // The result is built in a local array because callers such as move pass the same array as v and
  // out; writing out directly would spoil components still to be read.
  double r[3];
  // Rows of R give R v and columns give R^T v. The transpose undoes R only while R is a pure
  // rotation, and nothing here checks that.
  for (int k = 0; k < 3; ++k)
    r[k] = inverse ? R[k] * v[0] + R[3 + k] * v[1] + R[6 + k] * v[2] : KQ_3DVEC_DOT(R + 3 * k, v);
  memcpy(out, r, sizeof r);
}

// The rigid-body motion of a point, each part only where `always` or its counter says it is set.
void move(const DtSupport *dt, const double *p, double *out, bool always) {
  // Working on a copy lets p and out be the same array and keeps the stored coordinates behind p
  // unchanged.
  double q[3];
  memcpy(q, p, sizeof q);
  // The turn is about centreOfRotation, so the point is shifted to the centre, turned and shifted
  // back before the translation is added. DB_DT_MOVE_POINT undoes these steps in the reverse
  // order, and the two must stay in step.
  if (always || dt->rotationCounter != 0) {
    KQ_3DVEC_DIFF(q, dt->centreOfRotation, q);
    turn(dt->rotation, q, q, 0);
    KQ_3DVEC_SUM(q, dt->centreOfRotation, q);
  }
  if (always || dt->translationCounter != 0) KQ_3DVEC_SUM(q, dt->translation, q);
  memcpy(out, q, sizeof q);
}

// Callers take -1 as an invalid axis and must test for it before using the result as an index.
int axisIndex(int axis) {
  switch (axis) {
    case 'X': case 'x': return 0;
    case 'Y': case 'y': return 1;
    case 'Z': case 'z': return 2;
    default: return -1;
  }
}

// A bound slot with its terms prepared, else the call's trace.
bool ready(DtSupport *dt, const char *fn) {
  // dbDtCheckBound records its own error and trace, so only a failure of dbDtPrepare needs the
  // trace added below.
  if (!dbDtCheckBound(dt, fn)) return false;
  if (dbDtPrepare(dt)) return true;
  UTL_ERROR_ADD_TRACE(fn);
  return false;
}

// Work stamped with the earlier value no longer matches changeStamp after this, which is how stale
// torsion frames and a differing reference are noticed.
void advance(DtSupport *dt) { dt->changeStamp = dbDtAdvance(dt->changeStamp); }

// The atom of a real node: the end of its bond that maps to it.
int nodeAtom(const DtSupport *dt, int node) {
  const DtNode &n = dt->nodes[node];
  // A node without a bond has no ends to test, so its atom is found by searching the whole atom
  // map; -1 means that no atom maps to it.
  if (n.bond < 0) {
    for (int a = 0; a < dt->atomCount; ++a)
      if (dt->atomToNode[a] == node) return a;
    return -1;
  }
  const CtBond &bond = dt->structure->bonds[n.bond];
  // Only atom1 is tested. The answer atom2 is right only if one end of the bond really maps to
  // this node, so a node that stands for no atom must not be passed in.
  return dt->atomToNode[bond.atom1] == node ? bond.atom1 : bond.atom2;
}

// The atom must be one of the two ends; for any other atom this returns atom1.
int otherEnd(const CtBond &bond, int atom) { return bond.atom1 == atom ? bond.atom2 : bond.atom1; }

}  // namespace

void dbDtResetRotTrans(DtSupport *dt) {
  identity(dt->rotation);
  memset(dt->translation, 0, sizeof dt->translation);
  // A zero counter marks its part as unset, and move then skips that part unless called with
  // `always`.
  dt->rotationCounter = dt->translationCounter = 0;
  if (dt->numericalDerivatives) {
    identity(dt->referenceRotation);
    memset(dt->referenceTranslation, 0, sizeof dt->referenceTranslation);
    dt->referenceRotationCounter = dt->referenceTranslationCounter = 0;
  }
}

/* ---- Settings ---- */

KPX_API void DB_DT_SET_AMIDE(DtSupport *dt, int on) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_AMIDE")) return;
  dt->amideOn = on;
  // Switching amides either way marks the preparation stale, so the next call that goes through
  // ready has dbDtPrepare look at it again.
  dt->prepared = 0;
  if (on) dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_AMIDE_TOLERANCE(DtSupport *dt, double degrees) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_AMIDE_TOLERANCE")) return;
  // The sign is dropped and degrees become radians, so 90 and -90 both give about 1.571.
  double radians = fabs(degrees) / 180.0 * kDtPi;
  // Exactly zero is kept as zero, but a positive value below kDtTiny is replaced by five degrees.
  dt->amideTolerance = radians > 0.0 && radians < kDtTiny ? kDtFiveDegrees : radians;
}

KPX_API void DB_DT_SET_AMIDE_FACTOR(DtSupport *dt, double factor) {
  if (dbDtCheckSlot(dt, "DB_DT_SET_AMIDE_FACTOR")) dt->amideFactor = factor;
}

KPX_API void DB_DT_SET_VDW_SCALE(DtSupport *dt, double scale) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_VDW_SCALE")) return;
  if (scale != dt->vdwScale) {
    // Contacts and sweep radii are proportional to the scale, so they can be multiplied in place
    // without going back to the radii. Going from 0.64 to 0.8 gives a ratio of 1.25, and a contact
    // of 2.0 becomes 2.5. A new scale of 0 sets them all to 0, after which the next change has to
    // take the other branch.
    if (dt->vdwScale != 0.0) {
      double ratio = scale / dt->vdwScale;
      for (int p = 0; p < dt->vdwPairCount; ++p) dt->vdwPairs[p].contact *= ratio;
      for (int n = 0; n < dt->treeNodeCount; ++n) dt->nodeVdw[n].sweepRadius *= ratio;
    } else {  // nothing to scale from: the contacts again from the radii
      // The sweep radii are cleared first because the loop below only ever raises them to a
      // maximum.
      for (int n = 0; n < dt->treeNodeCount; ++n) dt->nodeVdw[n].sweepRadius = 0.0;
      for (int p = 0; p < dt->vdwPairCount; ++p) {
        DtVdwPair &pair = dt->vdwPairs[p];
        pair.contact = (dt->nodeVdw[pair.nodeA].radius + dt->nodeVdw[pair.nodeB].radius) * scale;
        double &sweep = dt->nodeVdw[pair.nodeA].sweepRadius;
        // The sweep radius of nodeA ends as 1.1 times its largest contact. Radii 1.7 and 1.5 at
        // scale 0.64 give a contact of 2.048 and a sweep of at least 2.2528. Only nodeA is
        // updated, so the order of nodes within a pair matters.
        if (1.1 * pair.contact > sweep) sweep = 1.1 * pair.contact;
      }
    }
    dt->vdwScale = scale;
  }
  dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_VDW_CONSTANT(DtSupport *dt, double constant) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_VDW_CONSTANT")) return;
  dt->vdwConstant = constant;
  // Clearing the evaluation stamp keeps results computed with the old constant from being taken as
  // current; the ring settings below do the same.
  dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_RING_TOLERANCE(DtSupport *dt, double tolerance) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_RING_TOLERANCE")) return;
  dt->ringTolerance = tolerance;
  dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_RING_FACTOR(DtSupport *dt, double factor) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_RING_FACTOR")) return;
  dt->ringFactor = factor;
  dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_NUMERICAL_DERIVATIVES(DtSupport *dt, int on) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_NUMERICAL_DERIVATIVES")) return;
  // This flag also decides whether dbDtResetRotTrans resets the reference transform along with the
  // live one.
  dt->numericalDerivatives = on;
  dt->evaluationStamp = 0;
}

KPX_API void DB_DT_SET_MODE(DtSupport *dt, int torsions, int rigidBody) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_MODE")) return;
  dt->varyTorsions = torsions;
  dt->varyRigidBody = rigidBody;
}

KPX_API void DB_DT_GET_MODE(DtSupport *dt, int *torsions, int *rigidBody) {
  if (!dbDtCheckSlot(dt, "DB_DT_GET_MODE")) return;
  // Either output may be null when the caller wants only the other.
  if (torsions != nullptr) *torsions = dt->varyTorsions;
  if (rigidBody != nullptr) *rigidBody = dt->varyRigidBody;
}

/* ---- Counts and variable torsions ---- */

KPX_API int DB_DT_GET_COUNTS(DtSupport *dt, int *variables, int *terms, int *constantTerms, int *numerical) {
  // The counts belong to the prepared terms, so the slot is prepared before they are read;
  // DB_DT_REMOVE_QUERY, for example, leaves three of them at zero until then.
  if (!ready(dt, "DB_DT_GET_COUNTS")) return 0;
  if (variables != nullptr) *variables = dt->variableCount;
  if (terms != nullptr) *terms = dt->termCount;
  if (constantTerms != nullptr) *constantTerms = dt->constantTermCount;
  if (numerical != nullptr) *numerical = dt->numericalDerivatives;
  return 1;
}

KPX_API int DB_DT_GET_ROT_BOND_VALS(DtSupport *dt, double *angles) {
  const char *fn = "DB_DT_GET_ROT_BOND_VALS";
  if (!ready(dt, fn)) return 0;
  // A null array is accepted when there is no variable torsion, since nothing would be written.
  if (angles == nullptr && dt->variableCount > 0) {
    dbDtArgFail(fn);
    return 0;
  }
  // Callers number the variables from 0 without gaps, and variableTorsions maps that number to an
  // index in torsions. If it holds {2, 5}, variable 1 is torsion 5. The calls that set or change
  // angles use the same order.
  for (int v = 0; v < dt->variableCount; ++v) angles[v] = dt->torsions[dt->variableTorsions[v]].angle;
  return 1;
}

KPX_API int DB_DT_GET_ROT_BONDS_INFO(DtSupport *dt, int (*atoms)[4]) {
  const char *fn = "DB_DT_GET_ROT_BONDS_INFO";
  if (!ready(dt, fn)) return 0;
  if (atoms == nullptr && dt->variableCount > 0) {
    dbDtArgFail(fn);
    return 0;
  }
  const CtTable *ct = dt->structure;
  // Each row becomes the chain a-b-c-d about the bond b-c, where c is the atom of the torsion's
  // node and b the end on the parent's side. The numbers handed out start at 1, and a row stays at
  // -1 if its node is not rotatable.
  for (int v = 0; v < dt->variableCount; ++v) {
    const DtTorsion &t = dt->torsions[dt->variableTorsions[v]];
    const DtNode &node = dt->nodes[t.node];
    for (int k = 0; k < 4; ++k) atoms[v][k] = -1;
    if (node.rotationType != DtRotatable) continue;
    int c = nodeAtom(dt, t.node), b = otherEnd(ct->bonds[node.bond], c);
    int a = -1, d = -1;
    const DtNode &parent = dt->nodes[node.parent];
    // The parent's own bond ends in b, so its other end is the atom before b in the chain.
    if (parent.bond >= 0) {
      a = otherEnd(ct->bonds[parent.bond], b);
    } else {  // the parent is a root: any other neighbour of b
      for (int i = 0; i < ct->atoms[b].neighbourCount && a < 0; ++i)
        if (ct->atoms[b].neighbours[i].neighbour != c) a = ct->atoms[b].neighbours[i].neighbour;
    }
    // The search for a child starts just after the node itself, which relies on children being
    // stored after their parents. The first child found supplies d.
    for (int n = t.node + 1; n < dt->treeNodeCount && d < 0; ++n)
      if (dt->nodes[n].parent == t.node) d = otherEnd(ct->bonds[dt->nodes[n].bond], c);
    // An incomplete chain ends the call with 0 and no error recorded, and the rows before this one
    // are already filled.
    if (a < 0 || b < 0 || c < 0 || d < 0) return 0;
    atoms[v][0] = a + 1;
    atoms[v][1] = b + 1;
    atoms[v][2] = c + 1;
    atoms[v][3] = d + 1;
  }
  return 1;
}

KPX_API int DB_DT_SET_ROT_BONDS(DtSupport *dt, int n, const double *angles) {
  const char *fn = "DB_DT_SET_ROT_BONDS";
  if (!ready(dt, fn)) return 0;
  // Fewer angles than variables are allowed: the first n are replaced and the rest keep their
  // values.
  if (n < 0 || n > dt->variableCount || (n > 0 && angles == nullptr)) {
    dbDtArgFail(fn);
    return 0;
  }
  for (int v = 0; v < n; ++v) dt->torsions[dt->variableTorsions[v]].angle = angles[v];
  advance(dt);
  return 1;
}

KPX_API int DB_DT_MODIFY_ROT_BONDS(DtSupport *dt, const double *deltas) {
  const char *fn = "DB_DT_MODIFY_ROT_BONDS";
  if (!ready(dt, fn)) return 0;
  if (deltas == nullptr && dt->variableCount > 0) {
    dbDtArgFail(fn);
    return 0;
  }
  for (int v = 0; v < dt->variableCount; ++v) {
    DtTorsion &t = dt->torsions[dt->variableTorsions[v]];
    // Angles are summed as they are, without being wrapped into one turn.
    t.angle += deltas[v];
    t.modified = 1;
  }
  advance(dt);
  return 1;
}

KPX_API int DB_DT_MODIFY_ONE_ROT_BOND(DtSupport *dt, int variable, double delta) {
  const char *fn = "DB_DT_MODIFY_ONE_ROT_BOND";
  if (!ready(dt, fn)) return 0;
  if (variable < 0 || variable >= dt->variableCount) {
    dbDtArgFail(fn);
    return 0;
  }
  // Instead of making all frames stale, this call carries the new stamp over to the frames that
  // the turn does not affect, so they need not be computed again.
  int turned = dt->variableTorsions[variable];
  int old = dt->changeStamp, now = dbDtAdvance(old);
  dt->changeStamp = now;
  dt->torsions[turned].angle += delta;
  // Frames not below the turned one stay valid: they take the new stamp.
  for (int k = 1; k < dt->torsionCount; ++k) {
    DtTorsion &t = dt->torsions[k];
    if (k == turned) {
      t.modified = 1;
      continue;
    }
    const DtTorsion &parent = dt->torsions[t.parentTorsion];
    if (parent.modified) t.modified = 1;
    // A frame that was already stale before the turn does not carry the old stamp, so it is not
    // declared valid here.
    if (t.stamp == old && (t.parentTorsion == 0 || parent.stamp == now)) t.stamp = now;
  }
  return 1;
}

KPX_API int DB_DT_GET_CALC_INDEX(DtSupport *dt, int *stamp, int *referenceStamp) {
  if (!dbDtCheckSlot(dt, "DB_DT_GET_CALC_INDEX")) return 0;
  // The two stamps are equal when the live torsions stand at the saved reference, which is the
  // test used by the two reference calls below.
  if (stamp != nullptr) *stamp = dt->changeStamp;
  if (referenceStamp != nullptr) *referenceStamp = dt->referenceStamp;
  return 1;
}

/* ---- Reference conformation and copies ---- */

KPX_API int DB_DT_SET_REFERENCE(DtSupport *dt) {
  const char *fn = "DB_DT_SET_REFERENCE";
  if (!dbDtCheckBound(dt, fn)) return 0;
  // Matching stamps mean that the saved nodes and torsions are already these, so the copying is
  // skipped. Translation and rotation have counters of their own and are compared separately
  // further down.
  if (dt->changeStamp != dt->referenceStamp) {
    // Both arrays are grown before anything is changed, so a failed allocation leaves the live
    // state and the reference stamp as they were.
    if (!dbDtGrow((void **)&dt->referenceNodes, &dt->referenceNodeCapacity, dt->nodeCount, 1, sizeof(DtNode)) ||
        !dbDtGrow((void **)&dt->referenceTorsions, &dt->referenceTorsionCapacity, dt->torsionCount, 1,
                  sizeof(DtTorsion))) {
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
    // The frames are brought up to date before copying, so the reference does not store stale
    // ones. Clearing `modified` makes DB_DT_HAVE_ATOMS_MOVED count from this conformation on.
    for (int t = 1; t < dt->torsionCount; ++t) {
      dt->torsions[t].modified = 0;
      dbDtUpdateAggregate(dt, t, 0);
    }
    // This copies the list pointers inside the nodes, not the lists. The live nodes remain the
    // owners, so the copies must never be freed or followed after a feature has changed.
    memcpy(dt->referenceNodes, dt->nodes, (size_t)dt->nodeCount * sizeof(DtNode));
    memcpy(dt->referenceTorsions, dt->torsions, (size_t)dt->torsionCount * sizeof(DtTorsion));
    dt->referenceStamp = dt->changeStamp;
  }
  if (dt->translationCounter != dt->referenceTranslationCounter) {
    memcpy(dt->referenceTranslation, dt->translation, sizeof dt->translation);
    dt->referenceTranslationCounter = dt->translationCounter;
  }
  if (dt->rotationCounter != dt->referenceRotationCounter) {
    memcpy(dt->referenceRotation, dt->rotation, sizeof dt->rotation);
    dt->referenceRotationCounter = dt->rotationCounter;
  }
  return 1;
}

KPX_API int DB_DT_RESET_TO_REFERENCE(DtSupport *dt) {
  if (!dbDtCheckBound(dt, "DB_DT_RESET_TO_REFERENCE")) return 0;
  if (dt->changeStamp != dt->referenceStamp) {
    // The owned lists stay the live nodes' own: a feature set since the
    // reference was saved may have replaced them.
    int nodes = dt->nodeCount < dt->referenceNodeCapacity ? dt->nodeCount : dt->referenceNodeCapacity;
    for (int n = 0; n < nodes; ++n) {
      DtNode &node = dt->nodes[n];
      DtNode saved = dt->referenceNodes[n];
      saved.torsionSet = node.torsionSet;
      saved.featureAtomCount = node.featureAtomCount;
      saved.featureAtoms = node.featureAtoms;
      node = saved;
    }
    int torsions = dt->torsionCount < dt->referenceTorsionCapacity ? dt->torsionCount : dt->referenceTorsionCapacity;
    memcpy(dt->torsions, dt->referenceTorsions, (size_t)torsions * sizeof(DtTorsion));
    // The change stamp goes back to an earlier value here, so the evaluation stamp is cleared to
    // keep a later comparison from matching by accident.
    dt->evaluationStamp = 0;
    dt->changeStamp = dt->referenceStamp;
  }
  if (dt->translationCounter != dt->referenceTranslationCounter) {
    memcpy(dt->translation, dt->referenceTranslation, sizeof dt->translation);
    dt->translationCounter = dt->referenceTranslationCounter;
  }
  if (dt->rotationCounter != dt->referenceRotationCounter) {
    memcpy(dt->rotation, dt->referenceRotation, sizeof dt->rotation);
    dt->rotationCounter = dt->referenceRotationCounter;
  }
  return 1;
}

KPX_API int DB_DT_HAVE_ATOMS_MOVED(DtSupport *dt, int n, const int *atoms) {
  const char *fn = "DB_DT_HAVE_ATOMS_MOVED";
  if (!dbDtCheckBound(dt, fn)) return 0;
  if (n < 0 || (n > 0 && atoms == nullptr)) {
    dbDtArgFail(fn);
    return 0;
  }
  // The scan stops at the first moved atom, so atom numbers after it are not checked. A return of
  // 0 means either that none moved or that an argument was bad, and only the latter records an
  // error. Rigid-body motion is not considered.
  for (int i = 0; i < n; ++i) {
    if (atoms[i] < 1 || atoms[i] > dt->atomCount) {
      dbDtArgFail(fn);
      return 0;
    }
    int t = dt->nodes[dt->atomToNode[atoms[i] - 1]].torsion;
    if (t >= 0 && dt->torsions[t].modified) return 1;
  }
  return 0;
}

KPX_API int DB_DT_COPY_CONF(const DtSupport *from, DtSupport *to) {
  const char *fn = "DB_DT_COPY_CONF";
  if (!dbDtCheckBound(from, fn) || !dbDtCheckBound(to, fn)) return 0;
  // Only the number of torsions is compared, and a mismatch returns 0 without recording an error.
  // It is up to the caller that both slots hold the same structure with the same torsion order.
  if (from->torsionCount != to->torsionCount) return 0;
  // Only the angles are copied, since the frames belong to the target's own geometry. Stamp 0
  // marks those frames as out of date.
  for (int t = 0; t < to->torsionCount; ++t) {
    to->torsions[t].angle = from->torsions[t].angle;
    to->torsions[t].modified = 1;
    to->torsions[t].stamp = 0;
  }
  advance(to);
  memcpy(to->translation, from->translation, sizeof to->translation);
  memcpy(to->rotation, from->rotation, sizeof to->rotation);
  memcpy(to->centreOfRotation, from->centreOfRotation, sizeof to->centreOfRotation);
  // Live counters of 1 against reference counters of 0 make the transform count as set and as
  // different from the reference, whatever the counters of the source were.
  to->referenceRotationCounter = to->referenceTranslationCounter = 0;
  to->rotationCounter = to->translationCounter = 1;
  return 1;
}

/* ---- Rigid-body state ---- */

KPX_API void DB_DT_SET_TRANSLATION(DtSupport *dt, const double t[3]) {
  // A null vector is ignored without an error, as in the other transform setters.
  if (!dbDtCheckSlot(dt, "DB_DT_SET_TRANSLATION") || t == nullptr) return;
  memcpy(dt->translation, t, sizeof dt->translation);
  // Advancing the counter makes move apply the translation and shows the reference calls that it
  // has changed.
  dt->translationCounter = dbDtAdvance(dt->translationCounter);
}

KPX_API void DB_DT_GET_TRANSLATION(DtSupport *dt, double t[3]) {
  if (dbDtCheckSlot(dt, "DB_DT_GET_TRANSLATION") && t != nullptr) memcpy(t, dt->translation, sizeof dt->translation);
}

KPX_API void DB_DT_SET_ROTATION(DtSupport *dt, const double R[9]) {
  if (!dbDtCheckSlot(dt, "DB_DT_SET_ROTATION") || R == nullptr) return;
  memcpy(dt->rotation, R, sizeof dt->rotation);
  dt->rotationCounter = dbDtAdvance(dt->rotationCounter);
}

KPX_API void DB_DT_GET_ROTATION(DtSupport *dt, double R[9]) {
  if (dbDtCheckSlot(dt, "DB_DT_GET_ROTATION") && R != nullptr) memcpy(R, dt->rotation, sizeof dt->rotation);
}

KPX_API void DB_DT_SET_ROTTRANS(DtSupport *dt, const double R[9], const double c[3], const double t[3]) {
  // All three parts are required; if one is null nothing is stored, so the transform is not left
  // half replaced.
  if (!dbDtCheckSlot(dt, "DB_DT_SET_ROTTRANS") || R == nullptr || c == nullptr || t == nullptr) return;
  memcpy(dt->rotation, R, sizeof dt->rotation);
  memcpy(dt->centreOfRotation, c, sizeof dt->centreOfRotation);
  memcpy(dt->translation, t, sizeof dt->translation);
  dt->rotationCounter = dbDtAdvance(dt->rotationCounter);
  dt->translationCounter = dbDtAdvance(dt->translationCounter);
}

KPX_API void DB_DT_GET_ROTTRANS(DtSupport *dt, double R[9], double c[3], double t[3]) {
  if (!dbDtCheckSlot(dt, "DB_DT_GET_ROTTRANS")) return;
  if (R != nullptr) memcpy(R, dt->rotation, sizeof dt->rotation);
  if (c != nullptr) memcpy(c, dt->centreOfRotation, sizeof dt->centreOfRotation);
  if (t != nullptr) memcpy(t, dt->translation, sizeof dt->translation);
}

// The centre has no counter of its own, and move uses it only once a rotation has been set.
KPX_API void DB_DT_SET_CENTER_OF_ROTATION(DtSupport *dt, const double c[3]) {
  if (dbDtCheckSlot(dt, "DB_DT_SET_CENTER_OF_ROTATION") && c != nullptr)
    memcpy(dt->centreOfRotation, c, sizeof dt->centreOfRotation);
}

KPX_API int DB_DT_MODIFY_ROTATION(DtSupport *dt, int axis, double angle) {
  const char *fn = "DB_DT_MODIFY_ROTATION";
  if (!dbDtCheckSlot(dt, fn)) return 0;
  int k = axisIndex(axis);
  if (k < 0) {
    dbDtArgFail(fn);
    return 0;
  }
  // A, the right-handed turn about world axis k.
  double c = cos(angle), s = sin(angle), A[9];
  identity(A);
  // Taking i and j in cyclic order gives the right-handed sign for all three axes. For Z, k = 2
  // gives i = 0 and j = 1, so a turn of pi/2 carries x onto y. The angle is in radians.
  int i = (k + 1) % 3, j = (k + 2) % 3;
  A[3 * i + i] = c;
  A[3 * i + j] = -s;
  A[3 * j + i] = s;
  A[3 * j + j] = c;
  // The new turn is multiplied from the left, so it acts after the existing rotation and about the
  // fixed axes. The product needs its own array because each of its entries reads a whole column
  // of the old matrix.
  double R[9];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col)
      R[3 * r + col] = A[3 * r] * dt->rotation[col] + A[3 * r + 1] * dt->rotation[3 + col] +
                       A[3 * r + 2] * dt->rotation[6 + col];
  memcpy(dt->rotation, R, sizeof R);
  dt->rotationCounter = dbDtAdvance(dt->rotationCounter);
  return 1;
}

KPX_API int DB_DT_MODIFY_TRANSLATION(DtSupport *dt, int axis, double d) {
  const char *fn = "DB_DT_MODIFY_TRANSLATION";
  if (!dbDtCheckSlot(dt, fn)) return 0;
  int k = axisIndex(axis);
  if (k < 0) {
    dbDtArgFail(fn);
    return 0;
  }
  dt->translation[k] += d;
  dt->translationCounter = dbDtAdvance(dt->translationCounter);
  return 1;
}

KPX_API void DB_DT_MOVE_POINT(DtSupport *dt, const double p[3], double out[3], int inverse) {
  if (!dbDtCheckSlot(dt, "DB_DT_MOVE_POINT") || p == nullptr || out == nullptr) return;
  if (!inverse) {
    // Both parts are applied here whatever the counters say, unlike for atom coordinates.
    move(dt, p, out, true);
    return;
  }
  double q[3];
  // The inverse removes the translation first and then turns back about the centre. With centre
  // (1,0,0), a quarter turn about Z and translation (0,0,5), the point (2,0,0) moves to (1,1,5);
  // going back gives (1,1,0), then (0,1,0) from the centre, (1,0,0) after the turn, and (2,0,0).
  KQ_3DVEC_DIFF(p, dt->translation, q);
  KQ_3DVEC_DIFF(q, dt->centreOfRotation, q);
  turn(dt->rotation, q, q, 1);
  KQ_3DVEC_SUM(q, dt->centreOfRotation, out);
}

KPX_API void DB_DT_MOVE_VECTOR(DtSupport *dt, const double v[3], double out[3], int inverse) {
  // A direction is only turned: the centre and the translation would change it as if it were a
  // point.
  if (dbDtCheckSlot(dt, "DB_DT_MOVE_VECTOR") && v != nullptr && out != nullptr) turn(dt->rotation, v, out, inverse);
}

/* ---- Atom coordinates ---- */

namespace {

// The atom number starts at 1 and is not checked here, so both callers test its range first.
int atomCoord(DtSupport *dt, int atom, double *out, int moved) {
  const double *world = dbDtGetNodeCoords(dt, dt->atomToNode[atom - 1]);
  if (world == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_DT_GET_NODE_COORD");
    return 0;
  }
  if (moved)
    move(dt, world, out, false);
  else
    memcpy(out, world, 3 * sizeof(double));
  // Finite coordinates far beyond any molecule can still overflow.
  return dbDtCheckFinite(out, 3, "DB_DT_GET_NODE_COORD");
}

}  // namespace

KPX_API int DB_DT_GET_ATOM_COORD(DtSupport *dt, int atom, double out[3], int moved) {
  const char *fn = "DB_DT_GET_ATOM_COORD";
  if (!dbDtCheckBound(dt, fn)) return 0;
  if (atom < 1 || atom > dt->atomCount || out == nullptr) {
    dbDtArgFail(fn);
    return 0;
  }
  if (atomCoord(dt, atom, out, moved)) return 1;
  UTL_ERROR_ADD_TRACE(fn);
  return 0;
}

KPX_API int DB_DT_GET_ATOM_COORDS(DtSupport *dt, int n, const int *atoms, double **out, int moved) {
  const char *fn = "DB_DT_GET_ATOM_COORDS";
  if (!dbDtCheckBound(dt, fn)) return 0;
  // All arguments are checked before any coordinate is computed. With n == 0 the atom list is not
  // read and the call covers every atom of the structure.
  bool valid = out != nullptr && n >= 0 && (n == 0 || atoms != nullptr);
  for (int i = 0; valid && i < n; ++i) valid = atoms[i] >= 1 && atoms[i] <= dt->atomCount;
  if (!valid) {
    dbDtArgFail(fn);
    return 0;
  }
  int count = n == 0 ? dt->atomCount : n;
  std::vector<double> &buffer = gCoordBuffer.object;
  bool sized = utlGuardAlloc(fn, false, [&] {
    // The buffer only grows, and has three doubles to spare: two atoms need 9. Growing can move
    // the storage, so a pointer from an earlier call may no longer be valid at all. The resize can
    // throw, which is why it runs inside the guard.
    if (buffer.size() < 3 * (size_t)count + 3) buffer.resize(3 * (size_t)count + 3);
    return true;
  });
  if (!sized) return 0;
  for (int i = 0; i < count; ++i) {
    // The caller's pointer is set only after the last atom has succeeded, so a failure leaves it
    // untouched although the buffer is partly overwritten.
    if (!atomCoord(dt, n == 0 ? i + 1 : atoms[i], buffer.data() + 3 * i, moved)) {
      UTL_ERROR_ADD_TRACE(fn);
      return 0;
    }
  }
  *out = buffer.data();
  return 1;
}
