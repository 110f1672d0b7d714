// Structure set-up and release of a 3D search handle.
#include <algorithm>

#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

namespace {

// Readies a search handle for its next structure and releases it at the end.
// DB_SRCH3_SETUP_STRUCTURE first empties what the previous structure left in the slots, then sizes
// the volume and radius arrays for the new one and links it last. Ownership decides what may be
// freed: a pattern slot can borrow its hit set from the query's site scratch, and compiled
// patterns can belong to the query, so the release code tests for both. Borrowing slots must be
// unlinked before the scratch frees its hits, which dbSrch3ResetSpatialSupport does through the
// last handle noted in the work area. Atom lists of reference items are freed only where the kind
// is PdRefAtom.
void freeKindOneAtoms(Srch3DefItem *items, int count) {
  for (int i = 0; i < count; ++i)
    if (items[i].kind == PdRefAtom) {
      SRCH3_FREE(items[i].atoms);
      items[i].atoms = nullptr;
      items[i].count = 0;
    }
}

// The cap bounds how many of a slot's items are walked: a type with 6 support features gives 4,
// one with 3 gives 3.
int supportCount(const PdPharmacophore *query, int c) {
  int n = DB_PD_GET_SUPPORT_FEATURE_COUNT(query->constraints.records[c].type);
  return n > 4 ? 4 : n;
}

void freeMemoRows(Srch3ConstraintSlot &slot) {
  for (int r = 0; r < slot.memoRowsAllocated; ++r) SRCH3_FREE(slot.memoRowPointers[r]);
  SRCH3_FREE(slot.memoRowPointers);
  // Pointer and count are cleared together, so a second call finds no rows to walk.
  slot.memoRowPointers = nullptr;
  slot.memoRowsAllocated = 0;
}

// These links are dropped without being freed, as the handle does not own what they point to. A
// null searchSlot also makes the next DB_SRCH3_DO_SEARCH bind its coordinates again.
void clearSlotLinks(Srch3Handle *handle) {
  handle->distanceSlot = nullptr;
  handle->checkSlot = nullptr;
  handle->searchSlot = nullptr;
  handle->finalSlot = nullptr;
}

// Stored in the query as its release callback, hence the untyped argument. The scratch is emptied
// with its caches before the area that points to it goes.
void releaseWork(void *work) {
  Srch3Work *w = static_cast<Srch3Work *>(work);
  if (w != nullptr && w->siteScratch != nullptr) {
    srch3ReleaseSiteScratch(w->siteScratch, 0);
    SRCH3_FREE(w->siteScratch);
  }
  SRCH3_FREE(work);
}

// The 2D stage's per-structure parts of a slot: the claims of an OR chain,
// the segmented copy and the site-test memo.
void releaseStructureClaims(Srch3PatternSlot &slot) {
  SRCH3_FREE(slot.claimMask);
  slot.claimMask = nullptr;
  DB_CT_DELETE_CT(slot.segmented);
  slot.segmented = nullptr;
  SRCH3_FREE(slot.siteMemo);
  slot.siteMemo = nullptr;
}

// A pattern of the query's compiled-pattern array belongs to the query,
// which closes it with itself, whatever slot took it.
bool heldByQuery(const PdPharmacophore *query, const DbSrch2Pattern *pattern) {
  if (query->compiledPatterns == nullptr) return false;
  // The bound is inclusive because the array has one more entry than the query has structures, for
  // the merged prefilter pattern. Patterns are compared by address, so one taken over by another
  // slot is still recognised.
  for (int i = 0; i <= query->structures.count; ++i)
    if (query->compiledPatterns[i] == pattern) return true;
  return false;
}

}  // namespace

// Makes the work area on first use and returns null on a shortage of memory. It belongs to the
// query, so it outlives any one handle.
Srch3Work *srch3Work(PdPharmacophore *query) {
  if (query->search3dWork == nullptr) {
    query->search3dWork = SRCH3_ALLOC(1, Srch3Work);
    if (query->search3dWork == nullptr) return nullptr;
    query->search3dWorkRelease = releaseWork;
  }
  return static_cast<Srch3Work *>(query->search3dWork);
}

extern "C" {

// A non-zero keep retains the array and its capacity for reuse; the count drops to 0 either way.
void DB_SRCH3_FREE_HITS(Srch3Handle *handle, int keep) {
  if (handle == nullptr || handle->hits == nullptr) return;
  for (int h = 0; h < handle->hitCount; ++h) {
    Srch3HitRecord &hit = handle->hits[h];
    SRCH3_FREE(hit.hits2d);
    SRCH3_FREE(hit.sites);
    SRCH3_FREE(hit.fittedCoordinates);
    // The fitted torsions are freed whenever held: clearing the flexible
    // switch (in-place searches) must not leak them.
    SRCH3_FREE(hit.torsions);
    SRCH3_FREE(hit.generatedCoordinates);
    // Blanking the record matters when the array is kept: a later release would otherwise free the
    // same pointers again.
    hit = Srch3HitRecord{};
  }
  if (keep == 0) {
    SRCH3_FREE(handle->hits);
    handle->hits = nullptr;
    handle->hitCapacity = 0;
  }
  handle->hitCount = 0;
}

void dbSrch3ResetSpatialSupport(PdPharmacophore *query) {
  if (query == nullptr) return;
  // The site scratch of the feature-site mapping lives in the work area;
  // resetting it leaves the query as one never searched.
  if (query->search3dWork != nullptr) {
    Srch3Work *work = static_cast<Srch3Work *>(query->search3dWork);
    work->mappingResult = 0;
    // Pattern slots still borrowing the scratch's hit sets lose them.
    Srch3Handle *last = work->lastHandle;
    // The handle is used only if it still works on this query. DB_SRCH3_FREE_SUPPORT clears
    // lastHandle for a handle it frees, so this pointer does not dangle.
    if (last != nullptr && last->pharmacophore == query && last->patternSlots != nullptr)
      for (int s = 0; s <= query->structures.count; ++s) {
        Srch3PatternSlot &slot = last->patternSlots[s];
        if (!slot.hitsBorrowed) continue;
        slot.hits = nullptr;
        slot.currentHit = -1;
        slot.siteRecords = nullptr;
        slot.siteRecordCount = 0;
      }
    // Must follow the loop above, since it frees the hit sets the slots were borrowing. The pair
    // caches stay: they derive from the patterns, not from the structure.
    srch3ReleaseSiteScratch(work->siteScratch, 1);
  }
  query->lastStructureId = 0;
}

Srch3Handle *DB_SRCH3_FREE_SPATIAL_SUPPORT(Srch3Handle *handle) {
  if (handle == nullptr || handle->pharmacophore == nullptr) return handle;
  // The bond-path summary goes too: the next structure makes it again.
  Srch3SiteScratch *scratch = srch3SiteScratch(handle->pharmacophore);
  // The reset that follows releases the bond paths with keepCaches set, so the full release has to
  // be made here first.
  if (scratch != nullptr) srch3ReleaseBondPaths(scratch, 0);
  dbSrch3ResetSpatialSupport(handle->pharmacophore);
  return handle;
}

// Returns 0 on failure, possibly with the old structure's data already gone. The handle then needs
// another successful set-up before a search.
int DB_SRCH3_SETUP_STRUCTURE(CtTable *structure, Srch3Handle *handle) {
  if (structure == nullptr || handle == nullptr || handle->pharmacophore == nullptr) {
    UTL_ERROR_SET("SRCH3", "SETUP", "ERROR", "INVALID_ARGUMENT", "DB_SRCH3_SETUP_STRUCTURE");
    return 0;
  }
  PdPharmacophore *query = handle->pharmacophore;
  int ctCount = query->structures.count;
  // Runs up to and including ctCount, so the merged prefilter slot is emptied as well.
  for (int s = 0; s <= ctCount; ++s) {
    Srch3PatternSlot &slot = handle->patternSlots[s];
    // Only an owned hit set is freed. A borrowed one is merely unlinked below, because the site
    // scratch still holds it.
    if (!slot.hitsBorrowed && slot.hits != nullptr && !DB_SRCH2_FREE_HITS(slot.hits)) {
      UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_STRUCTURE");
      return 0;
    }
    SRCH3_FREE(slot.ownedAtoms);
    SRCH3_FREE(slot.ownedBonds);
    slot.ownedAtoms = nullptr;
    slot.ownedBonds = nullptr;
    slot.currentHit = -1;
    slot.hits = nullptr;
    DB_CT_DELETE_CT(slot.derived);
    slot.derived = nullptr;
    releaseStructureClaims(slot);
  }
  for (int f = 0; f < query->features.count; ++f) {
    Srch3FeatureStatus &status = handle->featureStatus[f];
    if (status.currentCandidate >= 0 && status.items != nullptr)
      freeKindOneAtoms(status.items, query->features.records[f].itemCount);
    status.currentCandidate = -1;
    status.refreshedHit = -1;
    status.listCandidate = -1;
    SRCH3_FREE(status.atoms);
    SRCH3_FREE(status.valueStates);
    SRCH3_FREE(status.cachedPoints);
    status.atoms = nullptr;
    status.valueStates = nullptr;
    status.cachedPoints = nullptr;
    status.atomCount = status.atomCapacity = status.valueCapacity = 0;
    SRCH3_FREE(status.cachedDirections);
    status.cachedDirections = nullptr;
    // -1 rather than 0, because 0 is a valid count of candidates.
    status.candidateCount = -1;
  }
  for (int c = 0; c < query->constraints.count; ++c) {
    Srch3ConstraintSlot &slot = handle->constraintSlots[c];
    if (slot.refreshedHit >= 0) freeKindOneAtoms(slot.items, supportCount(query, c));
    SRCH3_FREE(slot.atoms);
    slot.atoms = nullptr;
    slot.atomCount = slot.atomCapacity = 0;
    freeMemoRows(slot);
    slot.fitKey = -1.0;
    slot.refreshedHit = -1;
    slot.memoRows = -1;
    slot.state = 0;
    slot.memoRowWords = 0;
  }
  for (int s = 0; s < query->spatialConstraints.count; ++s) {
    Srch3SpatialSlot &slot = handle->spatialSlots[s];
    if (slot.refreshedHit >= 0) freeKindOneAtoms(&slot.item, 1);
    slot.refreshedHit = -1;
    slot.state = 0;
  }
  DB_SRCH3_FREE_HITS(handle, 0);
  clearSlotLinks(handle);

  int atoms = structure->atomCount;
  handle->atomPointPairs = 0;
  // The smaller of the two counts keeps the loop inside both the query's records and the handle's
  // slots.
  int volumes = std::min(query->volumeConstraints.count, handle->volumeSlotCount);
  for (int v = 0; handle->volumeSlots != nullptr && v < volumes; ++v) {
    const PdVolumeConstraint &volume = query->volumeConstraints.records[v];
    if (volume.type == 0) continue;
    Srch3VolumeSlot &slot = handle->volumeSlots[v];
    if (volume.elementCount > 0) {
      // The result goes into a local first, so the slot keeps its old list if the call fails. The
      // extra element keeps the size above zero for a structure without atoms.
      int *list = static_cast<int *>(
          UTL_DMEM_REALLOC(slot.atoms, sizeof(int) * static_cast<size_t>(atoms + 1), __FILE__, __LINE__));
      if (list == nullptr) {
        UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_STRUCTURE");
        return 0;
      }
      slot.atoms = list;
      slot.atomCount = 0;
      for (int a = 1; a <= atoms; ++a) {
        if (DB_CT_GET_ATOM_CLASS(structure, a) != 0) continue;
        int element = 0;
        if (!DB_CT_GET_ELEM_ATOM_ATTR(structure, a, CtAtomValue, &element)) {
          UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_STRUCTURE");
          return 0;
        }
        bool listed = false;
        for (int e = 0; e < volume.elementCount && !listed; ++e) listed = volume.elements[e] == element;
        // An included atom enters the list once, however often its element is listed.
        if (listed == (volume.includeFlag != 0)) slot.atoms[slot.atomCount++] = a;
      }
    }
    slot.state = 0;
    // Without an element list all atoms count: 10 points against 30 atoms add 300 pairs, while a
    // list of 4 atoms would add 40.
    int selected = volume.elementCount > 0 && slot.atomCount > 0 ? slot.atomCount : atoms;
    handle->atomPointPairs += volume.coordinateCount * selected;
  }
  if (handle->volumePointCount > 0) {
    // Atoms are numbered from 1, so the array has one element more than the structure has atoms.
    // It is zeroed because a reallocated block may still hold the last structure's radii.
    double *radii = static_cast<double *>(
        UTL_DMEM_REALLOC(handle->atomRadii, sizeof(double) * static_cast<size_t>(atoms + 1), __FILE__, __LINE__));
    if (radii == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_STRUCTURE");
      return 0;
    }
    handle->atomRadii = radii;
    for (int a = 0; a <= atoms; ++a) radii[a] = 0.0;
  }
  SRCH3_FREE(handle->structureBuffer);
  handle->structureBuffer = nullptr;
  SRCH3_FREE(handle->coreAtomFlags);
  handle->coreAtomFlags = nullptr;
  if (!DB_SRCH2_INIT_STRUCTURE(structure, 1)) {
    UTL_ERROR_ADD_TRACE("DB_SRCH3_SETUP_STRUCTURE");
    return 0;
  }
  // Linked only once every step above has succeeded.
  handle->structure = structure;
  return 1;
}

// The handle is gone whatever the result: 0 says that closing a pattern or freeing a hit set
// failed, not that the handle can still be used.
int DB_SRCH3_FREE_SUPPORT(Srch3Handle *handle) {
  if (handle == nullptr) return 1;
  // Comes first because the reset may write into this handle's pattern slots, which are freed
  // further down.
  DB_SRCH3_FREE_SPATIAL_SUPPORT(handle);
  if (handle->pharmacophore != nullptr && handle->pharmacophore->search3dWork != nullptr) {
    Srch3Work *work = static_cast<Srch3Work *>(handle->pharmacophore->search3dWork);
    // The work area lives on with the query, so its link to this handle must be cut before the
    // handle is freed.
    if (work->lastHandle == handle) work->lastHandle = nullptr;
  }
  for (int n = 0; handle->tree != nullptr && n < handle->nodeCount; ++n) {
    SRCH3_FREE(handle->tree[n].constraints);
    SRCH3_FREE(handle->tree[n].partials);
    SRCH3_FREE(handle->tree[n].orGroups);
  }
  SRCH3_FREE(handle->tree);
  handle->tree = nullptr;
  handle->nodeCount = 0;
  PdPharmacophore *query = handle->pharmacophore;
  int failed = 0;
  if (handle->patternSlots != nullptr) {
    for (int s = 0; s <= query->structures.count; ++s) {
      Srch3PatternSlot &slot = handle->patternSlots[s];
      // While a slot borrows its hits, neither they nor its pattern are released through it; the
      // scratch frees the hit set with its site group.
      if (!slot.hitsBorrowed) {
        // A failed close is reported, but the rest is still released.
        if (slot.pattern != nullptr && !heldByQuery(query, slot.pattern) && !DB_SRCH2_CLOSE_PATTERN(slot.pattern) &&
            !failed)
          failed = 1;
        if (slot.hits != nullptr && !DB_SRCH2_FREE_HITS(slot.hits) && !failed) failed = 1;
      }
      SRCH3_FREE(slot.ownedAtoms);
      SRCH3_FREE(slot.ownedBonds);
      DB_CT_DELETE_CT(slot.derived);
      releaseStructureClaims(slot);
    }
    SRCH3_FREE(handle->patternSlots);
  }
  if (handle->featureStatus != nullptr) {
    for (int f = 0; f < query->features.count; ++f) {
      Srch3FeatureStatus &status = handle->featureStatus[f];
      // Unlike the set-up, this does not ask whether a candidate is current: the items array
      // itself is freed next, and lists left in it would be lost.
      if (status.items != nullptr) freeKindOneAtoms(status.items, query->features.records[f].itemCount);
      SRCH3_FREE(status.items);
      SRCH3_FREE(status.atoms);
      SRCH3_FREE(status.radixWeights);
      SRCH3_FREE(status.valueStates);
      SRCH3_FREE(status.cachedPoints);
      SRCH3_FREE(status.cachedDirections);
    }
    SRCH3_FREE(handle->featureStatus);
  }
  if (handle->constraintSlots != nullptr) {
    for (int c = 0; c < query->constraints.count; ++c) {
      Srch3ConstraintSlot &slot = handle->constraintSlots[c];
      freeKindOneAtoms(slot.items, supportCount(query, c));
      SRCH3_FREE(slot.atoms);
      SRCH3_FREE(slot.radixWeights);
      freeMemoRows(slot);
    }
    SRCH3_FREE(handle->constraintSlots);
  }
  if (handle->spatialSlots != nullptr) {
    for (int s = 0; s < query->spatialConstraints.count; ++s) freeKindOneAtoms(&handle->spatialSlots[s].item, 1);
    SRCH3_FREE(handle->spatialSlots);
  }
  SRCH3_FREE(handle->atomRadii);
  if (handle->volumeSlots != nullptr) {
    // The grids go while the slots still exist, before the slot array is freed.
    srch3ReleaseVolumeGrids(handle);
    for (int v = 0; v < handle->volumeSlotCount; ++v) SRCH3_FREE(handle->volumeSlots[v].atoms);
    SRCH3_FREE(handle->volumeSlots);
  }
  DB_SRCH3_FREE_HITS(handle, 0);
  SRCH3_FREE(handle->partialGroups);
  SRCH3_FREE(handle->orOwners);
  SRCH3_FREE(handle->orConnections);
  SRCH3_FREE(handle->atomFeatures);
  SRCH3_FREE(handle->coreAtomFlags);
  SRCH3_FREE(handle->structureBuffer);
  clearSlotLinks(handle);
  SRCH3_FREE(handle);
  if (failed) {
    UTL_ERROR_ADD_TRACE("DB_SRCH3_FREE_SUPPORT");
    return 0;
  }
  return 1;
}

}  // extern "C"
