// The six fitting slots, their growth helpers, features, distance
// constraints, the important-atom filter and the coincident-atom switch.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "dt_internal.h"
#include "kpxchem/search3d/dt.h"
#include "rarozoduz.h"

namespace {

// Slots are static and start zeroed. The non-zero defaults come only from DB_DT_CREATE_SUPPORT, so
// a slot has to go through that call before use.
DtSupport gSlots[kDtSlotCount];

// Binding accepts bonded atoms at one point across a rotatable bond.
int gCoincidentAllowed = 1;

// The contents are cleared but the block and its capacity are kept, so a recreated slot can reuse
// its memory.
void zeroArray(void *array, int capacity, size_t size) {
  if (array != nullptr && capacity > 0) memset(array, 0, (size_t)capacity * size);
}

void freeTerms(DtSupport *dt) {
  // The loop covers the capacity and not the current count, because the count can be set to zero
  // while the entries still own their dependency arrays. These must go before the array that
  // points to them.
  for (int i = 0; i < dt->termCapacity; ++i) UTL_DMEM_FREE(dt->terms[i].dependency, __FILE__, __LINE__);
  UTL_DMEM_FREE(dt->terms, __FILE__, __LINE__);
  dt->terms = nullptr;
  dt->termCapacity = 0;
}

void setDefaults(DtSupport *dt) {
  // Starting at 1 keeps the zeroed stamps of a fresh slot from matching the current state.
  dt->changeStamp = 1;
  dt->vdwConstant = 5.0;
  dt->vdwScale = 0.64;
  dt->amideTolerance = kDtFiveDegrees;
  dt->amideFactor = 1.0;
  dt->ringTolerance = 0.1;
  dt->ringFactor = 0.75;
  // The reference transform matches the current one while their counters do.
  for (int i = 0; i < 9; ++i) dt->rotation[i] = dt->referenceRotation[i] = i % 4 == 0 ? 1.0 : 0.0;
}

void storeConstraint(DtDistanceConstraint *c, int kind, int featureA, int featureB, double target, double tolerance) {
  c->kind = kind;
  // Callers number features from 1 and the constraint stores them from 0, so features 3 and 5 are
  // kept as 2 and 4.
  c->featureA = featureA - 1;
  c->featureB = featureB - 1;
  // Target and tolerance are taken only for the range kind; the other kinds get 0 and 1 whatever
  // was passed.
  c->target = kind == DtDistanceRange ? target : 0.0;
  c->tolerance = kind == DtDistanceRange ? tolerance : 1.0;
}

bool constraintArgsValid(const DtSupport *dt, int kind, int featureA, int featureB) {
  // The test by limits relies on the constraint kinds being consecutive values from
  // DtDistanceRange to DtDistanceContact.
  return kind >= DtDistanceRange && kind <= DtDistanceContact && featureA >= 1 && featureA <= dt->featureCount &&
         featureB >= 1 && featureB <= dt->featureCount;
}

}  // namespace

// This both sets the error and adds the trace for the function, so callers return at once without
// adding a second trace.
void dbDtArgFail(const char *function) {
  UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
}

int dbDtCheckSlot(const DtSupport *dt, const char *function) {
  // A slot is recognised by its address within gSlots, without reading through the pointer, so
  // null and foreign pointers are turned away before any member is touched.
  if (dt >= gSlots && dt < gSlots + kDtSlotCount) return 1;
  dbDtArgFail(function);
  return 0;
}

int dbDtCheckBound(const DtSupport *dt, const char *function) {
  if (!dbDtCheckSlot(dt, function)) return 0;
  // A slot counts as bound once it has a structure; calls that use the atom map or the nodes
  // depend on this.
  if (dt->structure != nullptr) return 1;
  dbDtArgFail(function);
  return 0;
}

int dbDtCheckFinite(const double *values, size_t n, const char *function) {
  for (size_t i = 0; i < n; ++i)
    if (!isfinite(values[i])) {
      dbDtArgFail(function);
      return 0;
    }
  return 1;
}

unsigned int *dbDtBitInit(int n) {
  // One word beyond n / 32 leaves room for bits 0 to n inclusive: n = 32 gives two words, and bit
  // 32 is the first of the second.
  unsigned int *set = (unsigned int *)UTL_DMEM_CALLOC((size_t)(n / 32 + 1), sizeof(unsigned int), __FILE__, __LINE__);
  if (set == nullptr) UTL_ERROR_ADD_TRACE("dbDtBitInit");
  return set;
}

int dbDtBitShare(const DtSupport *dt, const unsigned int *a, const unsigned int *b) {
  // A missing set counts as empty and shares nothing. Otherwise both sets must be at least as long
  // as the word count of this slot.
  if (a == nullptr || b == nullptr) return 0;
  for (int w = 0, words = dbDtBitWords(dt); w < words; ++w)
    if (a[w] & b[w]) return 1;
  return 0;
}

// The capacity rises in whole steps until it covers the need: from 5 with step 5, a need of 6
// gives 10. The step must be positive whenever growth is needed. On failure the caller's pointer
// and capacity are unchanged; on success the block may have moved, so pointers into the old one
// are stale.
int dbDtGrow(void **array, int *capacity, int need, int step, size_t size) {
  if (need <= *capacity) return 1;
  int grown = *capacity;
  while (grown < need) grown += step;
  void *block = UTL_DMEM_RECALLOC(*array, (size_t)*capacity * size, (size_t)(grown - *capacity) * size, __FILE__,
                                  __LINE__);
  if (block == nullptr) return 0;
  *array = block;
  *capacity = grown;
  return 1;
}

int dbDtCheckNodeAlloc(DtSupport *dt, int need) {
  // Doubling goes on until the capacity is strictly above the need, so a need of 100 goes 46, 92,
  // 184. The difference is then passed as the step, which makes dbDtGrow arrive at that size at
  // once and keeps nodes and nodeVdw at matching sizes.
  int capacity = dt->nodeCapacity > 0 ? dt->nodeCapacity : 46;
  while (capacity <= need) capacity *= 2;
  if (!dbDtGrow((void **)&dt->nodes, &dt->nodeCapacity, capacity, capacity - dt->nodeCapacity, sizeof(DtNode)) ||
      !dbDtGrow((void **)&dt->nodeVdw, &dt->nodeVdwCapacity, capacity, capacity - dt->nodeVdwCapacity,
                sizeof(DtNodeVdw))) {
    UTL_ERROR_ADD_TRACE("dbDtCheckNodeAlloc");
    return 0;
  }
  return 1;
}

int dbDtFreeNodeLists(DtSupport *dt) {
  // The whole capacity is walked because nodes beyond nodeCount can still own lists after
  // DB_DT_RESET_FEATURES. Pointers are cleared as they are freed, so a later pass does not free
  // them again.
  for (int i = 0; i < dt->nodeCapacity; ++i) {
    DtNode &node = dt->nodes[i];
    if (!UTL_DMEM_FREE(node.featureAtoms, __FILE__, __LINE__) || !UTL_DMEM_FREE(node.torsionSet, __FILE__, __LINE__))
      return 0;
    node.featureAtoms = nullptr;
    node.featureAtomCount = 0;
    node.torsionSet = nullptr;
  }
  return 1;
}

KPX_API DtSupport *DB_DT_CREATE_SUPPORT(int slot) {
  if (slot < 0 || slot >= kDtSlotCount) {
    dbDtArgFail("DB_DT_CREATE_SUPPORT");
    return nullptr;
  }
  DtSupport *dt = &gSlots[slot];
  // The lists owned by the nodes, and then those of the terms, are released before the arrays are
  // zeroed, since zeroing would lose the only pointers to them.
  if (!dbDtFreeNodeLists(dt)) {
    UTL_ERROR_ADD_TRACE("DB_DT_CREATE_SUPPORT");
    return nullptr;
  }
  freeTerms(dt);
  zeroArray(dt->referenceNodes, dt->referenceNodeCapacity, sizeof(DtNode));
  zeroArray(dt->referenceTorsions, dt->referenceTorsionCapacity, sizeof(DtTorsion));
  zeroArray(dt->nodes, dt->nodeCapacity, sizeof(DtNode));
  zeroArray(dt->constraints, dt->constraintCapacity, sizeof(DtDistanceConstraint));
  zeroArray(dt->features, dt->featureCapacity, sizeof(DtFeature));
  zeroArray(dt->vdwPairs, dt->vdwPairCapacity, sizeof(DtVdwPair));
  zeroArray(dt->vdwValues, dt->vdwValueCapacity, sizeof(double));
  zeroArray(dt->nodeVdw, dt->nodeVdwCapacity, sizeof(DtNodeVdw));
  zeroArray(dt->amides, dt->amideCapacity, sizeof(DtAmide));
  zeroArray(dt->ringClosures, dt->ringClosureCapacity, sizeof(DtRingClosure));
  zeroArray(dt->ringClosureBonds, dt->ringClosureBondCapacity, sizeof(int));
  zeroArray(dt->variableTorsions, dt->variableTorsionCapacity, sizeof(int));
  zeroArray(dt->constantTerms, dt->constantTermCapacity, sizeof(DtTerm));
  zeroArray(dt->torsions, dt->torsionCapacity, sizeof(DtTorsion));
  zeroArray(dt->atomToNode, dt->atomToNodeCapacity, sizeof(int));
  // Only the members before referenceNodeCapacity are cleared; those from there on survive. The
  // order of the fields in DtSupport therefore decides what a recreated slot keeps.
  memset(dt, 0, offsetof(DtSupport, referenceNodeCapacity));
  setDefaults(dt);
  return dt;
}

KPX_API int DB_DT_ADD_FEATURE(DtSupport *dt) {
  if (!dbDtCheckSlot(dt, "DB_DT_ADD_FEATURE")) return 0;
  if (!dbDtGrow((void **)&dt->features, &dt->featureCapacity, dt->featureCount + 1, 5, sizeof(DtFeature))) {
    UTL_ERROR_ADD_TRACE("DB_DT_ADD_FEATURE");
    return 0;
  }
  // The new feature counts as not set until DB_DT_SET_POINT_FEATURE places it. Its number,
  // returned below, starts at 1, which leaves 0 for failure.
  dt->features[dt->featureCount] = DtFeature{0, 0};
  return ++dt->featureCount;
}

KPX_API void DB_DT_DELETE_LAST_FEATURE(DtSupport *dt) {
  if (!dbDtCheckSlot(dt, "DB_DT_DELETE_LAST_FEATURE")) return;
  if (dt->featureCount < 1) {
    dbDtArgFail("DB_DT_DELETE_LAST_FEATURE");
    return;
  }
  --dt->featureCount;
}

namespace {

const char kSetFeature[] = "DB_DT_SET_POINT_FEATURE";

int featureFail(const char *step) {
  if (step != nullptr) UTL_ERROR_ADD_TRACE(step);
  UTL_ERROR_ADD_TRACE(kSetFeature);
  // The value -2 stands for an error, while DB_DT_SET_POINT_FEATURE uses -1 for atoms that share
  // no frame and otherwise returns a node index.
  return -2;
}

bool sameAtoms(const DtNode &node, int n, const int *atoms) {
  // The order counts as well: {3, 7} and {7, 3} are taken as different, which costs only a new
  // search for the frame.
  return node.featureAtomCount == n && node.featureAtoms != nullptr &&
         memcmp(node.featureAtoms, atoms, (size_t)n * sizeof(int)) == 0;
}

// Places the feature node at the point in the frame of torsion t.
int placeFeature(DtSupport *dt, int feature, int nodeIndex, int t, const double *point) {
  // The frame has to be current before its origin and rotation are read, or the local coordinates
  // would belong to an earlier conformation.
  dbDtUpdateAggregate(dt, t, 0);
  DtNode &node = dt->nodes[nodeIndex];
  const DtTorsion &frame = dt->torsions[t];
  double d[3];
  KQ_3DVEC_DIFF(point, frame.origin, d);
  for (int k = 0; k < 3; ++k) {
    node.world[k] = point[k];
    // The offset from the frame's origin is projected onto the three rows of its rotation, giving
    // coordinates that stay fixed in the frame while the torsion turns.
    node.local[k] = KQ_3DVEC_DOT(frame.rotation + 3 * k, d);
  }
  node.torsion = t;
  node.ringPartner = -1;
  // The world position was just given for the present state, so it is stamped as current.
  node.stamp = dt->changeStamp;
  dt->features[feature - 1] = DtFeature{nodeIndex, 1};
  return nodeIndex;
}

}  // namespace

KPX_API int DB_DT_SET_POINT_FEATURE(DtSupport *dt, int feature, const double point[3], int n, const int *atoms) {
  if (!dbDtCheckBound(dt, kSetFeature)) return -2;
  bool valid = feature >= 1 && feature <= dt->featureCount && point != nullptr && n >= 1 && atoms != nullptr;
  for (int i = 0; valid && i < n; ++i) valid = atoms[i] >= 1 && atoms[i] <= dt->atomCount;
  if (!valid) {
    dbDtArgFail(kSetFeature);
    return -2;
  }
  dt->prepared = 0;
  // A feature on a single atom uses that atom's own node and needs no extra one. Any list the node
  // held is dropped, and a count of 1 with no list marks this case.
  if (n == 1) {
    int nodeIndex = dt->atomToNode[atoms[0] - 1];
    DtNode &node = dt->nodes[nodeIndex];
    if (nodeIndex != 0) {
      memcpy(node.world, point, sizeof node.world);
      node.stamp = dt->changeStamp;
    }
    UTL_DMEM_FREE(node.featureAtoms, __FILE__, __LINE__);
    node.featureAtoms = nullptr;
    node.featureAtomCount = 1;
    dt->features[feature - 1] = DtFeature{nodeIndex, 1};
    return nodeIndex;
  }
  // Each feature has a fixed node after the tree. With featureBase 20, feature 2 uses node 22; if
  // nodeCount was 20, nodes 20 and 21 are blanked on the way and the count becomes 23.
  int nodeIndex = dt->featureBase + feature;
  if (!dbDtCheckNodeAlloc(dt, nodeIndex + 1)) return featureFail(nullptr);
  // The pointer is taken only after dbDtCheckNodeAlloc, which may move the node array.
  DtNode *node = &dt->nodes[nodeIndex];
  // With the same atoms the frame found before still holds, so only the position is updated.
  if (nodeIndex < dt->nodeCount && sameAtoms(*node, n, atoms) && node->torsion >= 0)
    return placeFeature(dt, feature, nodeIndex, node->torsion, point);
  // The frames every atom belongs to (a ring-closing atom also those of its ghost).
  unsigned int *set = dbDtBitInit(dt->structure->bondCount);
  int *list = (int *)UTL_DMEM_ALLOC((size_t)n * sizeof(int), __FILE__, __LINE__);
  if (set == nullptr || list == nullptr) {
    UTL_DMEM_FREE(set, __FILE__, __LINE__);
    UTL_DMEM_FREE(list, __FILE__, __LINE__);
    return featureFail(nullptr);  // dbDtBitInit traces its own failure
  }
  // Nodes passed over on the way have no position until their features are set.
  for (int k = dt->nodeCount; k < nodeIndex; ++k) {
    if (dt->nodes[k].featureAtoms != nullptr) continue;  // a feature of this binding, dropped by a reset
    UTL_DMEM_FREE(dt->nodes[k].torsionSet, __FILE__, __LINE__);
    dt->nodes[k] = DtNode{};
    dt->nodes[k].parent = dt->nodes[k].bond = dt->nodes[k].ringPartner = dt->nodes[k].torsion = -1;
  }
  if (nodeIndex >= dt->nodeCount) dt->nodeCount = nodeIndex + 1;
  UTL_DMEM_FREE(node->torsionSet, __FILE__, __LINE__);
  UTL_DMEM_FREE(node->featureAtoms, __FILE__, __LINE__);
  *node = DtNode{};
  node->parent = node->bond = node->ringPartner = -1;
  // The set starts with every torsion and loses those that some atom lacks, which leaves the
  // frames common to all. Bits 0110 and 1100 leave 0100, so torsion 2 is chosen.
  for (int t = 0; t < dt->torsionCount; ++t) dbDtBitSet(set, t);
  int words = dbDtBitWords(dt);
  for (int i = 0; i < n; ++i) {
    const DtNode &atomNode = dt->nodes[dt->atomToNode[atoms[i] - 1]];
    const DtNode *partner = atomNode.ringPartner >= 0 ? &dt->nodes[atomNode.ringPartner] : nullptr;
    for (int w = 0; w < words; ++w) {
      // An atom without a set counts as belonging to no frame, and so empties the result unless
      // its ring partner supplies one.
      unsigned int own = atomNode.torsionSet != nullptr ? atomNode.torsionSet[w] : 0u;
      unsigned int ghost = partner != nullptr && partner->torsionSet != nullptr ? partner->torsionSet[w] : 0u;
      set[w] &= own | ghost;
    }
  }
  // The node keeps its own copy of the atom list, so the caller's array need not outlive the call.
  // Both list and set now belong to the node.
  memcpy(list, atoms, (size_t)n * sizeof(int));
  node->torsionSet = set;
  node->featureAtoms = list;
  node->featureAtomCount = n;
  int t = 0;
  while (t < dt->torsionCount && !dbDtBitTest(set, t)) ++t;
  // The atoms share no rigid frame, so the point cannot be tied to one. The node stays in place
  // without a torsion, and -1 is returned with no error recorded.
  if (t == dt->torsionCount) {
    node->torsion = -1;
    UTL_DMEM_FREE(node->torsionSet, __FILE__, __LINE__);
    UTL_DMEM_FREE(node->featureAtoms, __FILE__, __LINE__);
    node->torsionSet = nullptr;
    node->featureAtoms = nullptr;
    node->featureAtomCount = 0;
    dt->features[feature - 1].set = 0;  // an earlier definition no longer holds
    return -1;
  }
  return placeFeature(dt, feature, nodeIndex, t, point);
}

KPX_API int DB_DT_RESET_FEATURES(DtSupport *dt) {
  if (!dbDtCheckSlot(dt, "DB_DT_RESET_FEATURES")) return 0;
  // Only the count is lowered. The feature nodes keep their lists in memory, and these are freed
  // when the node is set again or the slot is recreated.
  dt->nodeCount = dt->featureBase;
  dt->prepared = 0;
  return dt->nodeCount;
}

KPX_API void DB_DT_REMOVE_QUERY(DtSupport *dt) {
  if (!dbDtCheckSlot(dt, "DB_DT_REMOVE_QUERY")) return;
  dt->nodeCount = dt->featureBase;
  // The arrays stay allocated for the next query; only their counts are reset.
  dt->featureCount = dt->constraintCount = 0;
  dt->prepared = 0;
  dt->variableCount = dt->termCount = dt->constantTermCount = 0;
}

KPX_API int DB_DT_ADD_DISTANCE_CONSTRAINT(DtSupport *dt, int kind, int featureA, int featureB, double target,
                                          double tolerance) {
  const char *fn = "DB_DT_ADD_DISTANCE_CONSTRAINT";
  if (!dbDtCheckSlot(dt, fn)) return 0;
  // Both features must have been added already, but they need not have been given a position yet.
  if (!constraintArgsValid(dt, kind, featureA, featureB)) {
    dbDtArgFail(fn);
    return 0;
  }
  if (!dbDtGrow((void **)&dt->constraints, &dt->constraintCapacity, dt->constraintCount + 1, 5,
                sizeof(DtDistanceConstraint))) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // The entry may hold values from an earlier query, so it is cleared before being filled. The
  // number returned starts at 1 and is what the two modifying calls expect.
  DtDistanceConstraint *c = &dt->constraints[dt->constraintCount];
  *c = DtDistanceConstraint{};
  storeConstraint(c, kind, featureA, featureB, target, tolerance);
  dt->evaluationStamp = 0;
  dt->prepared = 0;
  return ++dt->constraintCount;
}

KPX_API int DB_DT_MODIFY_DISTANCE_CONSTRAINT(DtSupport *dt, int n, int kind, int featureA, int featureB, double target,
                                             double tolerance) {
  const char *fn = "DB_DT_MODIFY_DISTANCE_CONSTRAINT";
  if (!dbDtCheckSlot(dt, fn)) return 0;
  if (n < 1 || n > dt->constraintCount || !constraintArgsValid(dt, kind, featureA, featureB)) {
    dbDtArgFail(fn);
    return 0;
  }
  // Kind, features and limits are all rewritten, under the same rules as for a new constraint.
  storeConstraint(&dt->constraints[n - 1], kind, featureA, featureB, target, tolerance);
  dt->evaluationStamp = 0;
  dt->prepared = 0;
  return 1;
}

KPX_API int DB_DT_SET_DIST_CONSTRAINT(DtSupport *dt, int n, double target, double tolerance) {
  const char *fn = "DB_DT_SET_DIST_CONSTRAINT";
  if (!dbDtCheckSlot(dt, fn)) return 0;
  if (n < 1 || n > dt->constraintCount) {
    UTL_ERROR_SET("DB_DT", "SERVICES", "ERROR", "Constraint ID out of range", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // Kind and features stay as they are; only the two limits change, stored as given.
  dt->constraints[n - 1].target = target;
  dt->constraints[n - 1].tolerance = tolerance;
  dt->evaluationStamp = 0;
  dt->prepared = 0;
  return 1;
}

KPX_API int DB_DT_SET_IMPORTANT_ATOMS(DtSupport *dt, const int *flags) {
  const char *fn = "DB_DT_SET_IMPORTANT_ATOMS";
  // Removing the filter needs only a slot, while setting one needs a bound structure because the
  // flags are mapped through atomToNode.
  if (flags == nullptr ? !dbDtCheckSlot(dt, fn) : !dbDtCheckBound(dt, fn)) return 0;
  // The old filter goes first, so if the allocation below fails the slot is left with no filter.
  UTL_DMEM_FREE(dt->importantAtoms, __FILE__, __LINE__);
  dt->importantAtoms = nullptr;
  if (flags == nullptr) return 1;
  int *filter = (int *)UTL_DMEM_CALLOC((size_t)dt->featureBase + 1, sizeof(int), __FILE__, __LINE__);
  if (filter == nullptr) {
    UTL_ERROR_ADD_TRACE(fn);
    return 0;
  }
  // Flags come in atom order but are stored by node: if the third atom sits at node 7, flags[2]
  // goes to filter[7]. Nodes that no atom maps to keep 0.
  for (int i = 0; i < dt->atomCount; ++i) filter[dt->atomToNode[i]] = flags[i];
  dt->importantAtoms = filter;
  return 1;
}

// The flag is shared by all slots. Returning the previous value lets a caller change it for a
// while and put it back.
KPX_API int DB_DT_SET_COINCIDENT_FLAG(int flag) {
  int previous = gCoincidentAllowed;
  gCoincidentAllowed = flag;
  return previous;
}

int dbDtCoincidentAllowed() { return gCoincidentAllowed; }
