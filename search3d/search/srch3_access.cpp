// Hit accessors. Each list-returning accessor owns one module buffer, valid
// until the same accessor is called again; indexes outside their range are
// refused with the accessor's failure value.
#include <cstring>

#include "srch3_internal.h"

namespace {
// A growable int buffer owned by one accessor.
struct IntBuffer {
  int *atoms = nullptr;
  int capacity = 0;
};

// Returning 0 lets both int and bool callers end with one return statement, since it converts to
// false.
int fail(const char *fn) {
  UTL_ERROR_ADD_TRACE(fn);
  return 0;
}

int badArgument(const char *fn) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", fn);
  return fail(fn);
}

// Reports its own error before returning false, so a caller only has to return its own failure
// value: 0, -1 or -1.0. Hit numbers run from 0 to hitCount - 1.
bool validHit(const Srch3Handle *handle, int hit, const char *fn) {
  if (handle == nullptr) return badArgument(fn);
  if (hit < 0 || hit >= handle->hitCount) {
    UTL_ERROR_SET("DB_SRCH3", "SEARCH", "ERROR", "Bad_Hit_Number", fn);
    UTL_ERROR_ADD_TRACE(fn);
    return false;
  }
  return true;
}

// Appends the atoms every pattern atom of CT p maps to in its 2D hit.
bool appendCtAtoms(const Srch3Handle *handle, int p, int hit2d, IntBuffer &buffer, int *count) {
  // The count is passed in and carried on, not reset, so calls for successive structures lay their
  // atoms end to end in one buffer. Pattern atoms are numbered from 1.
  CtTable *pattern = handle->pharmacophore->structures.records[p];
  DbSrch2Hits *hits = handle->patternSlots[p].hits;
  for (int a = 1; a <= pattern->atomCount; ++a)
    if (!DB_SRCH3_GET_ATOM_MAPPING(hits, a, hit2d, &buffer.atoms, &buffer.capacity, count)) return false;
  return true;
}

IntBuffer gFeatAtoms, gMappedAtoms, gFeatBonds;

// The items of DB_SRCH3_GET_HIT_3D (old items keep their arrays for reuse)
// and, per query structure, its first item.
Hit3dItem *gItems = nullptr;
int gItemCapacity = 0;
// Set to 0 while the list is being rebuilt, so after a failed call DB_SRCH3_GET_MACRO_ATOMS
// refuses every index into gItems.
int gItemCount = 0; // items of the last successful call
// Indexed by query structure; -1 means that no item of the current list refers to that structure
// yet.
IntBuffer gFirstItem;
IntBuffer gMacroAtoms;

// The point feature of a macro member: the next feature of its reference
// without a structure, or -1.
int macroPointFeature(const PdPharmacophore *query, int member) {
  // Only features after the member are looked at, so the point feature has to follow its members.
  // With members 3 and 4 and a point feature 5 sharing one reference, both members give 5.
  int ref = query->features.records[member].macroRef;
  for (int g = member + 1; g < query->features.count; ++g)
    if (query->features.records[g].macroRef == ref && query->features.records[g].ctIndex < 0) return g;
  return -1;
}

// Fills the item with the atoms every pattern atom of CT p maps to and how
// many each gave.
bool fillItemAtoms(const Srch3Handle *handle, int p, int hit2d, Hit3dItem &item) {
  CtTable *pattern = handle->pharmacophore->structures.records[p];
  // One entry per pattern atom plus the closing 0 written at the end.
  if (item.groupCapacity < pattern->atomCount + 1) {
    int capacity = pattern->atomCount + 10;
    int *grown = static_cast<int *>(UTL_DMEM_REALLOC(item.groupSizes, sizeof(int) * static_cast<size_t>(capacity),
                                                     __FILE__, __LINE__));
    if (grown == nullptr) {
      UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "DB_SRCH3_GET_HIT_3D");
      return false;
    }
    item.groupSizes = grown;
    item.groupCapacity = capacity;
  }
  DbSrch2Hits *hits = handle->patternSlots[p].hits;
  for (int a = 1; a <= pattern->atomCount; ++a) {
    // The mapping call appends to ids and advances idCount, so the difference is the number of
    // atoms this pattern atom gave. Counts of 1, 2 and 1 leave groupSizes as 1, 2, 1, 0.
    int before = item.idCount;
    if (!DB_SRCH3_GET_ATOM_MAPPING(hits, a, hit2d, &item.ids, &item.idCapacity, &item.idCount)) return false;
    item.groupSizes[item.groupCount++] = item.idCount - before;
  }
  // The closing 0 is not counted in groupCount.
  item.groupSizes[item.groupCount] = 0;
  return true;
}
} // namespace

extern "C" {

int DB_SRCH3_GET_COUNT(Srch3Handle *handle) { return handle == nullptr ? 0 : handle->hitCount; }

PdPharmacophore *DB_SRCH3_GET_PD(Srch3Handle *handle) { return handle == nullptr ? nullptr : handle->pharmacophore; }

double DB_SRCH3_GET_DOF(Srch3Handle *handle, int hit, int *calls) {
  if (!validHit(handle, hit, "DB_SRCH3_GET_DOF")) return -1.0;
  // This number belongs to the whole search, so it is the same for every hit of the handle.
  if (calls != nullptr) *calls = handle->completeMatches;
  return handle->hits[hit].score;
}

int DB_SRCH3_SET_TOL(Srch3Handle *handle, double distanceScale, double angleScale) {
  if (handle == nullptr) return badArgument("DB_SRCH3_SET_TOL");
  handle->distanceScale = distanceScale;
  handle->angleScale = angleScale;
  return 1;
}

int DB_SRCH3_GET_FEAT_ATOMS(Srch3Handle *handle, int hit, int *count, int **atoms) {
  const char *fn = "DB_SRCH3_GET_FEAT_ATOMS";
  if (count == nullptr || atoms == nullptr) return badArgument(fn);
  if (!validHit(handle, hit, fn)) return 0;
  const Srch3HitRecord &record = handle->hits[hit];
  int n = 0;
  // An entry of -1 in hits2d marks a structure without a 2D hit in this record, and it adds
  // nothing. The caller's count and pointer are written only after all structures have succeeded,
  // so a failure leaves them as they were.
  for (int p = 0; p < handle->pharmacophore->structures.count; ++p)
    if (record.hits2d[p] != -1 && !appendCtAtoms(handle, p, record.hits2d[p], gFeatAtoms, &n)) return fail(fn);
  *count = n;
  *atoms = gFeatAtoms.atoms;
  return 1;
}

int DB_SRCH3_GET_MAPPED_ATOMS(Srch3Handle *handle, int hit, int feature, int patternAtom, int *count, int **atoms) {
  const char *fn = "DB_SRCH3_GET_MAPPED_ATOMS";
  if (count == nullptr || atoms == nullptr) return badArgument(fn);
  if (!validHit(handle, hit, fn)) return 0;
  if (feature < 0 || feature >= handle->pharmacophore->features.count) return badArgument(fn);
  const Srch3HitRecord &record = handle->hits[hit];
  int p = handle->pharmacophore->features.records[feature].ctIndex;
  *count = 0;
  // An unmatched feature, or one without a structure, is a success with a count of 0; the atoms
  // pointer is not written then, so callers must test the count first.
  if (record.sites[feature] == -1 || p < 0) return 1;
  int n = 0;
  if (!DB_SRCH3_GET_ATOM_MAPPING(handle->patternSlots[p].hits, patternAtom, record.hits2d[p], &gMappedAtoms.atoms,
                                 &gMappedAtoms.capacity, &n))
    return fail(fn);
  *count = n;
  *atoms = gMappedAtoms.atoms;
  return 1;
}

int DB_SRCH3_GET_FEAT_BONDS(Srch3Handle *handle, int hit, int *count, int **bonds) {
  const char *fn = "DB_SRCH3_GET_FEAT_BONDS";
  if (count == nullptr || bonds == nullptr) return badArgument(fn);
  if (!validHit(handle, hit, fn)) return 0;
  const Srch3HitRecord &record = handle->hits[hit];
  int n = 0;
  for (int p = 0; p < handle->pharmacophore->structures.count; ++p) {
    if (record.hits2d[p] == -1) continue;
    int patternBonds = handle->pharmacophore->structures.records[p]->bondCount;
    for (int b = 1; b <= patternBonds; ++b) {
      // Bond numbers start at 1 here, and a mapping of 0 ends the whole call as a failure instead
      // of being skipped.
      int bond = DB_SRCH2_GET_BOND_MAPPING(b, handle->patternSlots[p].hits, record.hits2d[p]);
      if (bond == 0) return fail(fn);
      if (!srch3AppendInt(&n, &gFeatBonds.capacity, &gFeatBonds.atoms, bond, 10)) {
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
        return fail(fn);
      }
    }
  }
  *count = n;
  *bonds = gFeatBonds.atoms;
  return 1;
}

int DB_SRCH3_GET_HIT_3D(Srch3Handle *handle, int hit, int *count, Hit3dItem **items) {
  const char *fn = "DB_SRCH3_GET_HIT_3D";
  if (count == nullptr || items == nullptr) return badArgument(fn);
  if (!validHit(handle, hit, fn)) return 0;
  const PdPharmacophore *query = handle->pharmacophore;
  const Srch3HitRecord &record = handle->hits[hit];
  int cts = query->structures.count;
  // Grown when the capacity is equal to the number of structures too, so at least one entry is
  // spare: 5 structures with a capacity of 5 give a capacity of 10.
  if (gFirstItem.capacity <= cts) {
    int *grown = static_cast<int *>(
        UTL_DMEM_REALLOC(gFirstItem.atoms, sizeof(int) * static_cast<size_t>(cts + 5), __FILE__, __LINE__));
    if (grown == nullptr) {
      UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
      return fail(fn);
    }
    gFirstItem.atoms = grown;
    gFirstItem.capacity = cts + 5;
  }
  for (int p = 0; p < cts; ++p) gFirstItem.atoms[p] = -1;
  // Cleared before the first item is touched, because the items are overwritten in place and a
  // failure midway leaves a mixture of old and new ones.
  gItemCount = 0;
  int n = 0;
  for (int f = 0; f < query->features.count; ++f) {
    const PdFeature &feature = query->features.records[f];
    if (record.sites[f] == -1 || feature.ctIndex < 0 || feature.ctIndex >= cts) continue;
    // A plain feature resumes at the next one; a macro member moves this on to its point feature.
    int resumeAfter = f;
    if (feature.macroRef >= 0) {
      // A member counts only while its macro's point feature is matched; the
      // other members of the same OR feature are then passed over.
      int point = macroPointFeature(query, f);
      // An unmatched member never gets this far, so the next member of the macro is tried in its
      // turn. Once member 3 is taken with point feature 5, the loop goes on at 6 and member 4 is
      // not visited.
      if (point < 0 || record.sites[point] == -1) continue;
      resumeAfter = point;
    }
    if (n >= gItemCapacity) {
      Hit3dItem *grown = static_cast<Hit3dItem *>(UTL_DMEM_REALLOC(
          gItems, sizeof(Hit3dItem) * static_cast<size_t>(gItemCapacity + 5), __FILE__, __LINE__));
      if (grown == nullptr) {
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
        return fail(fn);
      }
      // New items must start out empty: the code below frees the name and grows the arrays of
      // whatever item it is given, so those pointers have to be null at first use.
      for (int i = gItemCapacity; i < gItemCapacity + 5; ++i) grown[i] = Hit3dItem{};
      gItems = grown;
      gItemCapacity += 5;
    }
    Hit3dItem &item = gItems[n];
    // An unnamed feature gives an unnamed item.
    char *name = nullptr;
    if (feature.name != nullptr) {
      size_t length = std::strlen(feature.name) + 1;
      // The copy is made before the old name is freed, so running out of memory leaves the item
      // with a name it still owns.
      name = static_cast<char *>(UTL_DMEM_ALLOC(length, __FILE__, __LINE__));
      if (name == nullptr) {
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
        return fail(fn);
      }
      std::memcpy(name, feature.name, length);
    }
    UTL_DMEM_FREE(item.name, __FILE__, __LINE__);
    item.name = name;
    // Only the counts go back to 0; the capacities stay, which is how the arrays of an earlier
    // call are reused.
    item.idCount = 0;
    item.groupCount = 0;
    int &first = gFirstItem.atoms[feature.ctIndex];
    // Must be copied before first is updated below. The first item of a structure thus keeps -1
    // and holds the atoms itself, while a later one gets the index of that item and an idCount of
    // 0. If items 0 and 3 share a structure, item 3 has reference 0.
    item.reference = first;
    if (first == -1) {
      first = n;
      if (!fillItemAtoms(handle, feature.ctIndex, record.hits2d[feature.ctIndex], item)) return fail(fn);
    }
    ++n;
    f = resumeAfter;
  }
  *count = gItemCount = n;
  *items = gItems;
  return 1;
}

int DB_SRCH3_GET_MACRO_FEAT_USED(Srch3Handle *handle, int hit, int feature) {
  const char *fn = "DB_SRCH3_GET_MACRO_FEAT_USED";
  if (!validHit(handle, hit, fn)) return -1;
  const PdPharmacophore *query = handle->pharmacophore;
  if (feature < 0 || feature >= query->features.count) {
    badArgument(fn);
    return -1;
  }
  // The member's own feature index, which the other accessors take.
  const PdFeature &owner = query->features.records[feature];
  // The first matched member in the order of the owner's item list wins. A result of -1 means
  // either that none is matched or that the call failed; only a failure sets an error.
  const int *sites = handle->hits[hit].sites;
  for (int i = 0; i < owner.itemCount; ++i) {
    const PdItemRef &item = owner.items[i];
    if (item.kind == PdRefFeature && item.id >= 0 && item.id < query->features.count && sites[item.id] != -1)
      return item.id;
  }
  return -1;
}

int DB_SRCH3_GET_MACRO_ATOMS(Srch3Handle *handle, Hit3dItem *items, int itemIndex, int **atoms, int *count) {
  const char *fn = "DB_SRCH3_GET_MACRO_ATOMS";
  // The upper bound can be tested only for the module's own array, whose length is known here.
  if (handle == nullptr || items == nullptr || atoms == nullptr || count == nullptr || itemIndex < 0 ||
      (items == gItems && itemIndex >= gItemCount))
    return badArgument(fn);
  PdPharmacophore *query = handle->pharmacophore;
  const Hit3dItem &item = items[itemIndex];
  int features = 0;
  if (!DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &features)) return fail(fn);
  int feature = -1;
  // The item carries no feature index, so its feature is found again by name, ignoring case; the
  // first feature with that name is taken.
  for (int f = 0; f < features && feature < 0 && item.name != nullptr; ++f) {
    const char *name = query->features.records[f].name;
    if (name != nullptr && UTL_STR_CMP_NOCASE(name, item.name) == 0) feature = f;
  }
  // An unnamed item, or a name that no feature bears, is a success that leaves the caller's atoms
  // and count unwritten.
  if (feature < 0) return 1;
  PdItemRef *refs = DB_PD_GET_FEATURE_FEATS(query, feature);
  int refCount = DB_PD_GET_FEATURE_FEAT_COUNT(query, feature);
  if (refs == nullptr || DB_PD_GET_FEATURE_MACRO_ID(query, feature) < 0 || refCount < 1) return badArgument(fn);
  // A later item of the same structure refers to the item holding the atoms.
  const Hit3dItem &holder = item.reference >= 0 && item.reference < itemIndex ? items[item.reference] : item;
  // Built apart from gMacroAtoms, so the list handed out earlier survives a call that fails on one
  // of the references.
  int *list = SRCH3_ALLOC(refCount, int);
  if (list == nullptr) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", fn);
    return fail(fn);
  }
  for (int k = 0; k < refCount; ++k) {
    // The first atom of pattern atom refs[k].id: past the atoms of the
    // pattern atoms before it when the item counts them per pattern atom.
    int patternAtom = refs[k].id, position = patternAtom - 1;
    if (refs[k].kind == PdRefAtom && holder.groupCount > 0) {
      position = 0;
      // With group sizes 1, 2 and 1, pattern atom 3 starts at position 1 + 2 = 3 in ids. A pattern
      // atom past the groups, or one that gave no atoms, is turned into -1 and refused below.
      for (int a = 0; a < patternAtom - 1 && a < holder.groupCount; ++a) position += holder.groupSizes[a];
      if (patternAtom > holder.groupCount || holder.groupSizes[patternAtom - 1] < 1) position = -1;
    }
    if (refs[k].kind != PdRefAtom || position < 0 || position >= holder.idCount) {
      SRCH3_FREE(list);
      return badArgument(fn);
    }
    list[k] = holder.ids[position];
  }
  // Only now, with every reference resolved, does the previous list go; pointers to it from an
  // earlier call end here.
  SRCH3_FREE(gMacroAtoms.atoms);
  gMacroAtoms.atoms = list;
  gMacroAtoms.capacity = refCount;
  *atoms = list;
  *count = refCount;
  return 1;
}

} // extern "C"
