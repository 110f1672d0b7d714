// Whole-query checks and repairs: consistency, targets, unconnected point
// features with their placeholder distances, tolerance scaling, structure
// removal and the feature deleter.
#include <math.h>
#include <stdio.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// The limit is tested after a pair is added, so the list can hold exactly this many and the pair
// that reaches the limit is kept.
constexpr int kMaxPairs = 10000;

// The pairs the last DB_PD_CHECK_CONSTRAINTS recorded, by name, so that the
// repair needs no query; and the repair's text. Kept for the process.
struct PairState {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string repaired;
};
UtlLifelong<PairState> gPairs;

// The support items of a resolved constraint (types 2-5, 7-11); 0 otherwise.
int supportCount(const PdConstraint &c) { return pdInUse(c) ? DB_PD_GET_SUPPORT_FEATURE_COUNT(c.type) : 0; }

// True only for a feature reference whose id lies inside the array, so callers may use the id
// directly as an index into their per-feature marks.
bool featureItem(const PdItemRef &item, int featureCount) {
  return item.kind == PdRefFeature && item.id >= 0 && item.id < featureCount;
}

// Returns the message of the first rule broken, or null when all hold. The marks need one entry
// per feature and serve twice: first for the items of one constraint at a time, then for the
// features that OR features list.
const char *checkQuery(const PdPharmacophore *q, std::vector<char> &marks) {
  const int n = q->features.count;
  for (int k = 0; k < q->constraints.count; ++k) {
    const PdConstraint &c = q->constraints.records[k];
    // Cleared for each constraint, because different constraints may share a feature. Within one
    // constraint, items 4, 7, 4 fail at the third, which finds mark 4 already set.
    std::fill(marks.begin(), marks.end(), 0);
    for (int i = 0; i < supportCount(c); ++i) {
      if (!featureItem(c.items[i], n)) continue;
      if (marks[c.items[i].id]) return "A constraint uses the same feature twice";
      marks[c.items[i].id] = 1;
    }
  }
  // From here a mark means that some OR feature lists this feature; the marks add up over all ORs
  // and are not cleared again.
  std::fill(marks.begin(), marks.end(), 0);
  bool anyOr = false;
  for (int f = 0; f < n; ++f) {
    const PdFeature &feature = q->features.records[f];
    if (feature.type != PdFeatureOr) continue;
    anyOr = true;
    for (int i = 0; i < feature.itemCount; ++i) {
      if (feature.items[i].kind == PdRefAtom)
        return "An OR feature is based on a atom Id. ORs can only reference other features";
      if (featureItem(feature.items[i], n)) marks[feature.items[i].id] = 1;
    }
  }
  // Without an OR feature no mark is set, so the remaining scans could find nothing.
  if (!anyOr) return nullptr;
  for (int k = 0; k < q->constraints.count; ++k) {
    const PdConstraint &c = q->constraints.records[k];
    for (int i = 0; i < supportCount(c); ++i)
      if (featureItem(c.items[i], n) && marks[c.items[i].id])
        return "A Constraint cannot reference a Feature which is used to define an OR feature";
  }
  for (int s = 0; s < q->spatialConstraints.count; ++s) {
    const PdSpatialConstraint &spatial = q->spatialConstraints.records[s];
    if (pdInUse(spatial) && featureItem(spatial.item, n) && marks[spatial.item.id])
      return "A Spatial Constraint cannot reference a Feature used to define an OR feature";
  }
  return nullptr;
}

// The pairs of point features no constraint connects; false at the limit.
bool recordPairs(const PdPharmacophore *q, std::vector<std::pair<std::string, std::string>> &pairs) {
  const int n = q->features.count;
  // The spatial and skip entries for a feature are filled when the outer loop reaches it. That is
  // early enough, since the pairing loop reads them only for j up to i. The linked entries are
  // rebuilt for each i.
  std::vector<char> spatial(static_cast<size_t>(n), 0), skip(static_cast<size_t>(n), 0), linked(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const PdFeature &f = q->features.records[i];
    if (!pdInUse(f) || f.macroRef >= 0 || f.featureClass != PdClassPoint) {
      skip[i] = 1;
      continue;
    }
    for (int s = 0; s < q->spatialConstraints.count; ++s) {
      const PdSpatialConstraint &sc = q->spatialConstraints.records[s];
      if (pdInUse(sc) && sc.item.kind == PdRefFeature && sc.item.id == i) spatial[i] = 1;
    }
    // Only direct links count: with constraints 0-1 and 1-2, the pair 0-2 is still recorded.
    std::fill(linked.begin(), linked.end(), 0);
    for (int k = 0; k < q->constraints.count; ++k) {
      const PdConstraint &c = q->constraints.records[k];
      // A constraint that holds feature i links it to all its other items, so one on features 3, 5
      // and 8 keeps 3-5, 3-8 and 5-8 off the list.
      bool holds = false;
      for (int m = 0; m < supportCount(c); ++m)
        holds = holds || (c.items[m].kind == PdRefFeature && c.items[m].id == i);
      if (!holds) continue;
      for (int m = 0; m < supportCount(c); ++m)
        if (featureItem(c.items[m], n)) linked[c.items[m].id] = 1;
    }
    // Taking j below i yields each pair once, lower index first. Two features that both have a
    // spatial constraint are left out; if only one has, the pair is still recorded.
    for (int j = 0; j < i; ++j) {
      if (linked[j] || skip[j] || (spatial[j] && spatial[i])) continue;
      const char *first = q->features.records[j].name, *second = f.name;
      pairs.emplace_back(first != nullptr ? first : "", second != nullptr ? second : "");
      if (static_cast<int>(pairs.size()) >= kMaxPairs) {
        fprintf(stderr,
                "Too many features to complete automatic distance constraint operation.\nStopping at %d distance "
                "constraints.\n",
                kMaxPairs);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Deletes depth first: if 2 is built on 1 and 3 on 2, deleting 1 frees 3, then 2, then 1. An index
// without a record counts as success.
bool dbPdDeleteFeature(PdPharmacophore *query, int index, int *done) {
  PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, index);
  *done = 1;
  if (f == nullptr) return true;
  // The slot counts as free while its dependants go, so that features
  // built on each other cannot recurse for ever.
  int type = f->type;
  f->type = 0;
  for (int i = 0; i < query->features.count; ++i) {
    const PdFeature &other = query->features.records[i];
    // An OR feature that lists this one is not treated as a dependant, so this loop does not
    // delete it.
    if (!pdInUse(other) || other.type == PdFeatureOr) continue;
    bool builtOn = false;
    for (int k = 0; k < other.itemCount; ++k)
      builtOn = builtOn || (other.items[k].kind == PdRefFeature && other.items[k].id == index);
    if (builtOn && !dbPdDeleteFeature(query, i, done)) {
      // The type is put back so that the slot counts as in use again after a failure. Dependants
      // already deleted stay deleted.
      f = &query->features.records[index];
      f->type = type;
      return false;
    }
  }
  // Looked up again by index, because the recursive calls have worked on the same array since the
  // pointer was taken.
  f = &query->features.records[index];
  query->features.hasFreeSlot = 1;
  if (!pdFreeFeature(f)) {
    f->type = type;
    UTL_ERROR_ADD_TRACE("dbPdDeleteFeature");
    return false;
  }
  return true;
}

extern "C" {

// The return value tells whether the check could run, and ok whether the query passed. A broken
// rule therefore returns 1 with ok at 0. The message is a string literal that the caller must not
// free.
KPX_API int DB_PD_CHECK(PdPharmacophore *query, int *ok, const char **message) {
  *ok = 1;
  *message = nullptr;
  if (query == nullptr || query->features.count == 0) return 1;
  const bool checked = utlGuardAlloc("DB_PD_CHECK", false, [&] {
    std::vector<char> marks(static_cast<size_t>(query->features.count), 0);
    *message = checkQuery(query, marks);
    return true;
  });
  if (!checked) {
    UTL_ERROR_ADD_TRACE("DB_PD_CHECK");
    return 0;
  }
  if (*message != nullptr) *ok = 0;
  return 1;
}

// Returns 0 when a distance constraint disagrees with the targets of its two features. It warns
// about each such constraint instead of stopping at the first.
KPX_API int DB_PD_CHECK_TARGETS(PdPharmacophore *query) {
  if (query == nullptr || query->constraints.count == 0) return 1;
  // One spatial constraint in use is enough to skip the whole comparison and report agreement.
  for (int s = 0; s < query->spatialConstraints.count; ++s)
    if (pdInUse(query->spatialConstraints.records[s])) return 1;
  int agrees = 1;
  for (int k = 0; k < query->constraints.count; ++k) {
    const PdConstraint &c = query->constraints.records[k];
    if (c.type != PdConstraintDistPointPoint) continue;
    const PdFeature *a =
        c.items[0].kind == PdRefFeature ? pdRecordAt(query, &PdPharmacophore::features, c.items[0].id) : nullptr;
    const PdFeature *b =
        c.items[1].kind == PdRefFeature ? pdRecordAt(query, &PdPharmacophore::features, c.items[1].id) : nullptr;
    if (a == nullptr || b == nullptr || !a->hasTarget || !b->hasTarget) continue;
    double sum = 0;
    for (int x = 0; x < 3; ++x)
      sum += (a->targetPoint[x] - b->targetPoint[x]) * (a->targetPoint[x] - b->targetPoint[x]);
    double d = sum <= 1e-12 ? 0.0 : sqrt(sum);
    // Both ends of the range are allowed. With value 5.0 and tolerance 0.5, targets at (0,0,0) and
    // (3,4,0) give 5.0 and pass, while a distance of 6.0 exceeds 5.5 and is reported.
    if (c.value - c.tolerance > d || d > c.value + c.tolerance) {
      fprintf(stderr, "WARNING: distance constraint of %.2f +/- %.2f between %s and %s is inconsistent\n", c.value,
              c.tolerance, a->name, b->name);
      fprintf(stderr, "with distance of %.2f between targets %.2f %.2f %.2f and %.2f %.2f %.2f\n", d, a->targetPoint[0],
              a->targetPoint[1], a->targetPoint[2], b->targetPoint[0], b->targetPoint[1], b->targetPoint[2]);
      agrees = 0;
    }
  }
  return agrees;
}

KPX_API int DB_PD_CHECK_CONSTRAINTS(PdPharmacophore *query) {
  PairState &state = gPairs.object;
  // Cleared before the null test, so that a later repair cannot pick up pairs from an earlier
  // query.
  state.pairs.clear();
  if (query == nullptr) return 1;
  auto record = [&] {
    // At the limit the result is 0 but the pairs stay, so the repair can still write them out.
    if (!recordPairs(query, state.pairs)) return 0;
    return state.pairs.empty() ? 1 : 0;
  };
  return utlGuardAllocElse("DB_PD_CHECK_CONSTRAINTS", record, [&] {
    // A partial list is dropped after a failed allocation. The result is 0 as for unconnected
    // pairs; only the error trace tells the two apart.
    state.pairs.clear();
    UTL_ERROR_ADD_TRACE("DB_PD_CHECK_CONSTRAINTS");
    return 0;
  });
}

// Returns the text followed by one entry per recorded pair. The string belongs to the shared state
// and holds only until the next call, so callers must copy what they keep and must not free it.
KPX_API const char *DB_PD_FIX_CONSTRAINTS(const char *text) {
  PairState &state = gPairs.object;
  const bool repaired = utlGuardAlloc("DB_PD_FIX_CONSTRAINTS", false, [&] {
    state.repaired.assign(text != nullptr ? text : "");
    // Value and tolerance nearly cancel: 99999.001 - 99999.0 leaves a lower bound of 0.001, and
    // the upper is 199998.001. The entry thus connects the pair while hardly restricting its
    // distance.
    for (const auto &pair : state.pairs)
      state.repaired +=
          "DISTANCE[features=" + pair.first + "," + pair.second + ";distance=99999.001;tolerance=99999.0] ";
    return true;
  });
  if (!repaired) {
    UTL_ERROR_ADD_TRACE("DB_PD_FIX_CONSTRAINTS");
    return nullptr;
  }
  return state.repaired.c_str();
}

// Scales in place, so repeated calls multiply: 2 and then 3 gives six times the first tolerance.
// The constraint values themselves stay as they are.
KPX_API void DB_PD_MODIFY_TOLERANCES(PdPharmacophore *query, double factor) {
  if (query == nullptr) return;
  for (int k = 0; k < query->constraints.count; ++k)
    if (pdInUse(query->constraints.records[k])) query->constraints.records[k].tolerance *= factor;
  for (int s = 0; s < query->spatialConstraints.count; ++s)
    if (pdInUse(query->spatialConstraints.records[s])) query->spatialConstraints.records[s].tolerance *= factor;
}

KPX_API int DB_PD_RESET_CT(PdPharmacophore *query, int index, int deleteFeatures, int *done) {
  *done = 1;
  // An index past the array names no structure: nothing to remove.
  if (pdRecordAt(query, &PdPharmacophore::structures, index) == nullptr) return 1;
  PdFeatureArray &features = query->features;
  bool used = false;
  for (int i = 0; i < features.count; ++i)
    used = used || (pdInUse(features.records[i]) && features.records[i].ctIndex == index);
  // A refusal is not an error: the result is 1 with done at 0, and nothing has been changed.
  if (used && !deleteFeatures) {
    *done = 0;
    return 1;
  }
  // Features go before the structure they refer to. Use is tested at each step because deleting
  // one feature may already have freed later ones built on it.
  for (int i = 0; i < features.count; ++i) {
    if (!pdInUse(features.records[i]) || features.records[i].ctIndex != index) continue;
    if (!dbPdDeleteFeature(query, i, done)) {
      UTL_ERROR_ADD_TRACE("DB_PD_RESET_FEATURE");
      UTL_ERROR_ADD_TRACE("DB_PD_RESET_CT");
      return 0;
    }
  }
  if (!DB_CT_DELETE_CT(query->structures.records[index])) {
    UTL_ERROR_ADD_TRACE("DB_PD_RESET_CT");
    return 0;
  }
  // The slot is emptied, not closed up, so the other structures keep their indexes and the ctIndex
  // of the remaining features stays valid.
  query->structures.records[index] = nullptr;
  query->structures.hasFreeSlot = 1;
  *done = 1;
  return 1;
}

}  // extern "C"
