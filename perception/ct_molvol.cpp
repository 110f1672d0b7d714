// Molecular volume: the volume of the union of the atoms' van der Waals
// spheres, estimated by throwing cached, seeded random points into the box
// around them.
#include "kpxchem/perception/ct_molvol.h"

#include <stdio.h>

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kFn[] = "DB_CT_MOLVOL";

struct RadiusRow {
  char symbol[4];
  float radius;  // Angstrom
};

// Rows in atomic-number order (row Z - 1); overrides from CT_VDW replace
// radii in place for the rest of the process.
RadiusRow gRadii[103] = {
    {"H", 1.20f},  {"He", 1.40f}, {"Li", 1.82f}, {"Be", 1.78f}, {"B", 1.74f},  {"C", 1.70f},  {"N", 1.55f},
    {"O", 1.52f},  {"F", 1.47f},  {"Ne", 1.54f}, {"Na", 2.27f}, {"Mg", 2.22f}, {"Al", 2.16f}, {"Si", 2.10f},
    {"P", 1.80f},  {"S", 1.80f},  {"Cl", 1.75f}, {"Ar", 1.88f}, {"K", 2.75f},  {"Ca", 2.57f}, {"Sc", 2.56f},
    {"Ti", 2.54f}, {"V", 2.52f},  {"Cr", 2.50f}, {"Mn", 2.48f}, {"Fe", 2.46f}, {"Co", 2.44f}, {"Ni", 2.42f},
    {"Cu", 2.41f}, {"Zn", 2.40f}, {"Ga", 2.40f}, {"Ge", 2.10f}, {"As", 1.85f}, {"Se", 1.90f}, {"Br", 1.85f},
    {"Kr", 2.02f}, {"Rb", 3.10f}, {"Sr", 2.80f}, {"Y", 2.77f},  {"Zr", 2.74f}, {"Nb", 2.71f}, {"Mo", 2.68f},
    {"Tc", 2.65f}, {"Ru", 2.62f}, {"Rh", 2.59f}, {"Pd", 2.56f}, {"Ag", 2.53f}, {"Cd", 2.51f}, {"In", 2.50f},
    {"Sn", 2.20f}, {"Sb", 2.10f}, {"Te", 2.06f}, {"I", 1.98f},  {"Xe", 2.16f}, {"Cs", 3.45f}, {"Ba", 3.03f},
    {"La", 2.98f}, {"Ce", 2.98f}, {"Pr", 2.98f}, {"Nd", 2.98f}, {"Pm", 2.98f}, {"Sm", 2.98f}, {"Eu", 2.98f},
    {"Gd", 2.98f}, {"Tb", 2.98f}, {"Dy", 2.98f}, {"Ho", 2.98f}, {"Er", 2.98f}, {"Tm", 2.98f}, {"Yb", 2.98f},
    {"Lu", 2.98f}, {"Hf", 2.94f}, {"Ta", 2.90f}, {"W", 2.86f},  {"Re", 2.82f}, {"Os", 2.78f}, {"Ir", 2.74f},
    {"Pt", 2.70f}, {"Au", 2.65f}, {"Hg", 2.62f}, {"Tl", 2.60f}, {"Pb", 2.30f}, {"Bi", 2.35f}, {"Po", 2.22f},
    {"At", 2.11f}, {"Rn", 2.30f}, {"Fr", 0.0f},  {"Ra", 0.0f},  {"Ac", 0.0f},  {"Th", 0.0f},  {"Pa", 0.0f},
    {"U", 0.0f},   {"Np", 0.0f},  {"Pu", 0.0f},  {"Am", 0.0f},  {"Cm", 0.0f},  {"Bk", 0.0f},  {"Cf", 0.0f},
    {"Es", 0.0f},  {"Fm", 0.0f},  {"Md", 0.0f},  {"No", 0.0f},  {"Lr", 0.0f},
};

// Elements past this number are refused, because their rows in gRadii start at zero; an override
// for them is stored but never reaches a volume.
const int kHighestElement = 86;

// Point cache: count points of three coordinates in [0, 1), each coordinate
// drawn from its own fixed seed, so the first k points are the same whatever
// the cache size.
struct PointCache {
  int count;
  double *points;
};
// Both fields change together: a null pointer goes with count 0, and cacheOf tests the pointer to
// tell a first allocation from growth.
PointCache gCache = {0, nullptr};

// Fills one axis at a time over the whole array, reseeding before each. Drawing from a single run
// of the generator would make the second and third axes start at a place that depends on count,
// and results would shift when the cache grew.
void fillCache() {
  static const unsigned int kSeeds[3] = {12345u, 54321u, 35241u};
  for (int axis = 0; axis < 3; ++axis) {
    UTL_MATH_SRAND(kSeeds[axis]);
    for (int i = 0; i < gCache.count; ++i) gCache.points[3 * (size_t)i + (size_t)axis] = UTL_MATH_RAND();
  }
}

// A cache of at least n points; false when it cannot be made or grown.
bool cacheOf(int n, int *step) {
  if (gCache.points != nullptr && gCache.count >= n) return true;
  // The first allocation holds at least 30000 points, so small molecules share it without growing;
  // later growth goes to exactly n.
  int count = gCache.points == nullptr ? (n > 30000 ? n : 30000) : n;
  size_t bytes = sizeof(double) * 3 * (size_t)count;
  double *points = gCache.points == nullptr ? (double *)UTL_DMEM_ALLOC(bytes, __FILE__, __LINE__)
                                            : (double *)UTL_DMEM_REALLOC(gCache.points, bytes, __FILE__, __LINE__);
  if (points == nullptr) {
    *step = gCache.points == nullptr ? 70 : 80;
    return false;
  }
  // The cache is updated only once the new block is in hand, then refilled from the start; the
  // seeds give the earlier points their old values again.
  gCache.points = points;
  gCache.count = count;
  fillCache();
  return true;
}

// Returns 0, the failure result, so callers can write return fail(step). Step 40 gives the trace
// "DB_CT_MOLVOL [err 40]".
int fail(int step) {
  char trace[40];
  snprintf(trace, sizeof trace, "%s [err %d]", kFn, step);
  UTL_ERROR_ADD_TRACE(trace);
  return 0;
}

// The warning for an atom that is not an element, named in its message.
void invalidAtom(CtTable *ct, int atom) {
  UTL_ERROR_PUSH();
  char *name = DB_CT_GET_ANY_ATOM_NAME(ct, atom);
  UTL_ERROR_POP();
  UTL_ERROR_SET("DB_CT", "MOLVOL", "WARNING", "INVALID_ATYPE", kFn);
  UTL_ERROR_SET_MESSAGE(name != nullptr && name[0] != '\0' ? name : "In-line Markush");
  // The name is released here, after the message has been set from it.
  if (name != nullptr) UTL_DMEM_FREE(name, __FILE__, __LINE__);
}

}  // namespace

extern "C" {

KPX_API int DB_CT_MOLVOL(CtTable *ct, double *volume) {
  int atoms = 0;
  if (ct == nullptr || volume == nullptr || !DB_CT_GET_CT_ATTR(ct, CtCtNumAtoms, &atoms)) return fail(10);
  int n = atoms;
  double *centres = nullptr;
  int found = DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &centres);
  if (found == 0) return fail(20);
  if (found < 0 || centres == nullptr) return fail(30);
  // Runs under utlGuardAllocElse because the vector can throw when memory is short. Every failing
  // path leaves *volume unwritten.
  auto measure = [&] {
    std::vector<double> squared((size_t)atoms);
    double largest = 0.0, low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (int a = 1; a <= atoms; ++a) {
      // One atom that is not an element fails the whole call; it is not skipped.
      if (DB_CT_GET_ATOM_CLASS(ct, a) != CtAtomElement) {
        invalidAtom(ct, a);
        return fail(40);
      }
      int z = 0;
      if (!DB_CT_GET_ELEM_ATOM_ATTR(ct, a, CtAtomValue, &z) || z < 1) return fail(50);
      if (z > kHighestElement) return fail(60);
      double r = gRadii[z - 1].radius;
      squared[(size_t)a - 1] = r * r;
      if (r > largest) largest = r;
      const double *p = centres + 3 * (size_t)(a - 1);
      for (int k = 0; k < 3; ++k) {
        // The first atom sets both bounds, so a molecule far from the origin does not get a box
        // stretched to reach it.
        if (a == 1 || p[k] < low[k]) low[k] = p[k];
        if (a == 1 || p[k] > high[k]) high[k] = p[k];
      }
    }
    double edge[3], box = 1.0;
    for (int k = 0; k < 3; ++k) {
      // Padding every side by the largest radius encloses each sphere, whichever atom lies
      // outermost. The next line uses the lowered bound: low 0, high 1 and largest 1.7 give low
      // -1.7 and edge 4.4.
      low[k] -= largest;
      edge[k] = high[k] + largest - low[k];
      box *= edge[k];
    }
    double wanted = 20.0 * box;
    // Aims at 20 points per unit of box volume, with a floor of 10000 and the maximum as cap. A
    // lone carbon has a box of 3.4 cubed, about 39.3, asking for 786 points, and gets 10000; a box
    // of 800 gets 16000. The cap is tested before the cast to int.
    int points = wanted > DB_CT_MOLVOL_MAX_POINTS ? DB_CT_MOLVOL_MAX_POINTS : wanted > 10000.0 ? (int)wanted : 10000;
    int step = 0;
    if (!cacheOf(points, &step)) return fail(step);
    long inside = 0;
    for (int i = 0; i < points; ++i) {
      const double *u = gCache.points + 3 * (size_t)i;
      double x = low[0] + u[0] * edge[0], y = low[1] + u[1] * edge[1], zc = low[2] + u[2] * edge[2];
      for (int a = 0; a < atoms; ++a) {
        const double *c = centres + 3 * (size_t)a;
        double dx = x - c[0], dy = y - c[1], dz = zc - c[2];
        // Comparing squares avoids a square root. The break counts a point once however many
        // spheres hold it, which makes the result the volume of the union and not the sum of the
        // spheres.
        if (squared[(size_t)a] >= dx * dx + dy * dy + dz * dz) {
          ++inside;
          break;
        }
      }
    }
    *volume = (double)inside / points * box;
    return 1;
  };
  // A failed allocation inside measure ends in step 70, the same step as a failed first allocation
  // of the cache.
  return utlGuardAllocElse(kFn, measure, [] { return fail(70); });
}

KPX_API int DB_CT_MOLVOL_INIT(const char *path) {
  if (path == nullptr) {
    path = UTL_TABLES_FILESPEC("CT_VDW");
    if (path == nullptr) {
      // Overrides are optional: with no table found the error is cleared and 0 returned, leaving
      // the radii as they are.
      UTL_ERROR_CLEAR();
      return 0;
    }
  }
  FILE *file = fopen(path, "r");
  if (file == nullptr) return 0;
  char symbol[24];
  float radius = 0.0f;
  // A symbol of at most 23 characters; reading stops at a pair that does not read.
  while (fscanf(file, "%23s %f", symbol, &radius) == 2) {
    // Symbols match without regard to case, and one with no row is ignored. If a symbol appears
    // twice in the file, the later radius stands.
    for (RadiusRow &row : gRadii)
      if (UTL_STR_CMP_NOCASE(row.symbol, symbol) == 0) {
        row.radius = radius;
        break;
      }
  }
  // Gives 0 when the file closes properly, the same value as when there was no file to read.
  return fclose(file);
}

KPX_API int DB_CT_MOLVOL_CLEANUP(void) {
  if (gCache.points == nullptr) return 0;
  int result = UTL_DMEM_FREE(gCache.points, __FILE__, __LINE__);
  // Resetting both fields makes a second cleanup do nothing and lets the next DB_CT_MOLVOL build
  // the cache afresh.
  gCache.points = nullptr;
  gCache.count = 0;
  return result;
}

}  // extern "C"
