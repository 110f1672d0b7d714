// Query ordering for the 3D search: spatial points by macro priority and
// distance from a reference point, else distances by their features'
// priorities.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <new>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Reorders a query's records in place so that those with higher-ranked macros come first. The
// entry point collects candidate slots in index order and takes one of two paths: two or more
// feature-based spatial points are sorted if present, otherwise two or more point-to-point
// distances. Both paths rank a feature by its macro name's position in the table below, sort a
// list of old slot numbers, and only then move the records. Spatial groups and bonds refer to
// spatial records by index, so that path ends by translating their indexes.
constexpr const char *kPriorityMacros[] = {"POSITIVE_N",    "NEGATIVE_CENTER", "HYDROPHOBIC",  "DONOR_ATOM",
                                           "ACCEPTOR_ATOM", "DONOR_SITE",      "ACCEPTOR_SITE"};
// Serves both as the number of names above and as the rank of an item without a listed macro, so
// such items sort last. The table and this value must change together.
constexpr int kNoPriority = 7;

// The macro name of the feature's macro reference, or nullptr.
const char *macroNameOf(PdPharmacophore *query, int feature) {
  const PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, feature);
  if (f == nullptr) return nullptr;
  const PdMacroRef *ref = pdRecordAt(query, &PdPharmacophore::macroRefs, f->macroRef);
  return ref != nullptr ? ref->macroName : nullptr;
}

// A smaller rank comes first: DONOR_ATOM gives 3, while an atom item, a feature without a macro or
// an unlisted name gives 7.
int priorityOf(PdPharmacophore *query, const PdItemRef &item) {
  if (item.kind != PdRefFeature) return kNoPriority;
  const char *name = macroNameOf(query, item.id);
  if (name == nullptr) return kNoPriority;
  for (int p = 0; p < kNoPriority; ++p)
    if (strcmp(name, kPriorityMacros[p]) == 0) return p;
  return kNoPriority;
}

// Rebuilds a record array: the listed slots in their new order, then the
// other slots in use in index order, then zeroed free slots; capacity and
// count unchanged. newIndex receives the new place of every old slot (-1 for
// a free one).
template <class Array>
void rebuild(Array &a, const std::vector<int> &listed, std::vector<int> &newIndex) {
  newIndex = pdRenumberedSlots(a, 0, listed);
  // The move reads from a copy of the slots, because old and new places share one array and a
  // record could be overwritten before it was moved.
  pdMoveSlots(a, newIndex, pdSlotsCopy(a));
  int inUse = 0;
  for (int i : newIndex) inUse += i >= 0 ? 1 : 0;
  a.hasFreeSlot = inUse < a.count ? 1 : 0;
}

// Spatial groups and bonds name spatial constraints by index.
void remapSpatialIndexes(PdPharmacophore *query, const std::vector<int> &newIndex) {
  auto remap = [&](int *indexes, int count) {
    for (int i = 0; i < count && indexes != nullptr; ++i) pdFollow(newIndex, &indexes[i]);
  };
  for (PdSpatialGroup *g = query->spatialGroups; g != nullptr; g = g->next) remap(g->spatialIndexes, g->memberCount);
  for (PdSpatialBond *b = query->spatialBonds; b != nullptr; b = b->next) remap(b->spatialIndexes, b->memberCount);
}

double squaredDistance(const double *a, const double *b) {
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) sum += (a[axis] - b[axis]) * (a[axis] - b[axis]);
  return sum;
}

void orderSpatialPoints(PdPharmacophore *query, std::vector<int> &listed) {
  PdSpatialConstraint *records = query->spatialConstraints.records;
  const double count = static_cast<double>(listed.size());
  double centre[3] = {0.0, 0.0, 0.0};
  for (int i : listed)
    for (int axis = 0; axis < 3; ++axis) centre[axis] += records[i].point[axis] / count;
  struct Entry {
    int index, priority;
    double distance, fromReference;
  };
  std::vector<Entry> entries;
  double sumSquares = 0.0, sum = 0.0;
  // Points into entries, so it is set only after that vector has stopped growing. The caller
  // passes at least two slots, so it is not null after the loop.
  const Entry *reference = nullptr;
  for (int i : listed) {
    double d = sqrt(squaredDistance(records[i].point, centre));
    entries.push_back({i, priorityOf(query, records[i].item), d, 0.0});
    sumSquares += d * d;
    sum += d;
  }
  // The lowest rank wins and the distance to the centroid breaks ties: ranks 3, 0, 0 at distances
  // 1, 5, 2 select the third point.
  for (const Entry &e : entries)
    if (reference == nullptr || e.priority < reference->priority ||
        (e.priority == reference->priority && e.distance < reference->distance))
      reference = &e;
  fprintf(stderr, "Normalized sum of squares: %g\n", sumSquares / count);
  fprintf(stderr, "Normalized sum           : %g\n", sum / count);
  // A best rank of 7 means that no point has a listed macro, and the existing order is kept.
  if (reference->priority == kNoPriority) return;
  // Taken before the sort, which may put a different entry where reference points.
  const double *r = records[reference->index].point;
  for (Entry &e : entries) e.fromReference = squaredDistance(records[e.index].point, r);
  // Rank decides first, then closeness to the reference point; squared distances order the same
  // way as real ones. Stability keeps index order for full ties.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return a.priority != b.priority ? a.priority < b.priority : a.fromReference < b.fromReference;
  });
  for (size_t k = 0; k < entries.size(); ++k) listed[k] = entries[k].index;
  std::vector<int> newIndex;
  rebuild(query->spatialConstraints, listed, newIndex);
  remapSpatialIndexes(query, newIndex);
}

bool hasMacroRefs(const PdPharmacophore *query) {
  for (int i = 0; i < query->macroRefs.count; ++i)
    if (pdInUse(query->macroRefs.records[i])) return true;
  return false;
}

// An atom item, or a feature without a macro, is reported as "-".
const char *reportName(PdPharmacophore *query, const PdItemRef &item) {
  const char *name = item.kind == PdRefFeature ? macroNameOf(query, item.id) : nullptr;
  return name != nullptr ? name : "-";
}

void orderDistances(PdPharmacophore *query, std::vector<int> &listed) {
  if (!hasMacroRefs(query)) return;
  PdConstraint *records = query->constraints.records;
  // A feature shared by several distances counts once in the centroid, which is only reported and
  // has no part in the sorting.
  std::vector<bool> met(static_cast<size_t>(query->features.count), false);
  double centre[3] = {0.0, 0.0, 0.0};
  int features = 0;
  for (int i : listed)
    for (int k = 0; k < 2; ++k) {
      const PdItemRef &item = records[i].items[k];
      const PdFeature *f = item.kind == PdRefFeature ? pdRecordAt(query, &PdPharmacophore::features, item.id) : nullptr;
      if (f == nullptr || met[static_cast<size_t>(item.id)]) continue;
      met[static_cast<size_t>(item.id)] = true;
      for (int axis = 0; axis < 3; ++axis) centre[axis] += f->targetPoint[axis];
      ++features;
    }
  if (features > 0)
    for (double &axis : centre) axis /= features;
  fprintf(stderr, "Centroid: %g %g %g\n", centre[0], centre[1], centre[2]);
  // The better rank of the two ends leads: ranks 4 and 2 give (2, 4), which sorts ahead of (3, 7).
  auto key = [&](int i) {
    int a = priorityOf(query, records[i].items[0]), b = priorityOf(query, records[i].items[1]);
    return std::make_pair(std::min(a, b), std::max(a, b));
  };
  // Each pass carries a largest key to the end of the range. Equal neighbours are exchanged too,
  // so two distances with the same key swap places, and the shrinking bound is what ends the loop.
  // The subtraction needs a non-empty list, which the caller ensures.
  for (size_t bound = listed.size() - 1; bound >= 1; --bound) {
    bool exchanged = false;
    for (size_t k = 0; k < bound; ++k)
      if (!(key(listed[k + 1]) > key(listed[k]))) {
        std::swap(listed[k], listed[k + 1]);
        exchanged = true;
      }
    if (!exchanged) break;
  }
  fputs("New order of distance constraints\n", stderr);
  // Printed before the rebuild, while listed still holds old slot numbers that match the records.
  for (size_t k = 0; k < listed.size(); ++k)
    fprintf(stderr, "%d: %s\t%s\n", static_cast<int>(k + 1), reportName(query, records[listed[k]].items[0]),
            reportName(query, records[listed[k]].items[1]));
  std::vector<int> newIndex;
  rebuild(query->constraints, listed, newIndex);
}

}  // namespace

extern "C" {

KPX_API int DB_PD_UTL_OPTIMIZE_QUERY(PdPharmacophore *query) {
  if (query == nullptr) return 1;
  auto order = [&] {
    std::vector<int> listed;
    const PdSpatialArray &spatial = query->spatialConstraints;
    for (int i = 0; i < spatial.count; ++i)
      if (spatial.records[i].type == PdSpatialPoint && spatial.records[i].item.kind == PdRefFeature)
        listed.push_back(i);
    // Two suitable spatial points settle the path: distances are then left alone, even if no point
    // had a listed macro.
    if (listed.size() >= 2) {
      orderSpatialPoints(query, listed);
      return 1;
    }
    listed.clear();
    const PdConstraintArray &constraints = query->constraints;
    for (int i = 0; i < constraints.count; ++i)
      if (constraints.records[i].type == PdConstraintDistPointPoint) listed.push_back(i);
    if (listed.size() >= 2) orderDistances(query, listed);
    return 1;
  };
  // A null query or one with too few candidates also yields 1; the 0 below belongs to a failed
  // allocation.
  return utlGuardAllocElse("DB_PD_UTL_OPTIMIZE_QUERY", order, [] {
    fprintf(stderr, "Error (%d) in DB_PD_UTL_OPTIMIZE_QUERY.\n", -1);
    return 0;
  });
}

}  // extern "C"
