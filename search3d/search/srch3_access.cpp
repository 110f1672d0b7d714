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

int fail(const char *fn) {
  UTL_ERROR_ADD_TRACE(fn);
  return 0;
}

int badArgument(const char *fn) {
  UTL_ERROR_SET("SRCH3", "SEARCH", "ERROR", "INVALID_ARGUMENT", fn);
  return fail(fn);
}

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
  CtTable *pattern = handle->pharmacophore->structures.records[p];
  DbSrch2Hits *hits = handle->patternSlots[p].hits;
  for (int a = 1; a <= pattern->atomCount; ++a)
    if (!DB_SRCH3_GET_ATOM_MAPPING(hits, a, hit2d, &buffer.atoms, &buffer.capacity, count)) return false;
  return true;
}

IntBuffer gFeatAtoms, gMappedAtoms, gFeatBonds;
} // namespace

extern "C" {

int DB_SRCH3_GET_COUNT(Srch3Handle *handle) { return handle == nullptr ? 0 : handle->hitCount; }

PdPharmacophore *DB_SRCH3_GET_PD(Srch3Handle *handle) { return handle == nullptr ? nullptr : handle->pharmacophore; }

double DB_SRCH3_GET_DOF(Srch3Handle *handle, int hit, int *calls) {
  if (!validHit(handle, hit, "DB_SRCH3_GET_DOF")) return -1.0;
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
      int bond = DB_SRCH2_GET_BOND_MAPPING(b, handle->patternSlots[p].hits, record.hits2d[p]);
      if (bond == 0) return fail(fn);
      if (!srch3AppendInt(&n, &gFeatBonds.capacity, &gFeatBonds.atoms, bond, 10)) {
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "NO_MEMORY", fn);
        return fail(fn);
      }
    }
  }
  *count = n;
  *bonds = gFeatBonds.atoms;
  return 1;
}

} // extern "C"
