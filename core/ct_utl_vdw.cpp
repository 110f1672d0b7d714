// Van der Waals radii from the tables file "VdwRadii.defs", and the pulling
// apart of a CT's fragments in 3D so that their boxes no longer overlap.
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "ct_utl_internal.h"

namespace {

// Looks radii up by atomic number in one shared table that is filled from the file on first use.
// The separation step turns these radii into a box around each fragment and lines the boxes up
// along x. Fragment k stays where it is; the ones before it go to its left and the ones after it
// to its right, worked outwards so that each is placed against a neighbour already in its final
// position.
const int kMaxRadiusNumber = 104;
const char kGetRadius[] = "DB_CT_UTL_GET_VDW_RADIUS";

// Indexed directly by atomic number, so slot 0 is unused. Numbers the file does not list keep 0.0.
struct RadiusTable {
  bool loaded = false;  // set before the load: a failed load is not repeated
  double radius[kMaxRadiusNumber + 1] = {};
  double second[kMaxRadiusNumber + 1] = {};
};

RadiusTable &radii() {
  static UtlLifelong<RadiusTable> table;
  return table.object;
}

bool blank(const char *line) {
  for (; *line; ++line)
    if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n') return false;
  return true;
}

// Reads the file; false when it stopped with a trace added.
bool loadRadii(RadiusTable &table) {
  table.loaded = true;
  const char *spec = UTL_TABLES_FILESPEC("VdwRadii.defs");
  if (spec == nullptr) {
    UTL_ERROR_ADD_TRACE(kGetRadius);
    return false;
  }
  std::string path;
  bool copied = utlGuardAlloc(
      kGetRadius, false,
      [&] {
        path = spec;
        return true;
      },
      kDbCtUtlAlloc);
  if (!copied) return false;
  FILE *file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    fprintf(stderr, "Failed to open file %s DB_CT_UTL_GET_VDW_RADIUS\n", path.c_str());
    UTL_ERROR_ADD_TRACE(kGetRadius);
    return false;
  }
  char *line = nullptr;
  while (UTL_SCAN_GETS(file, "\\", "#", &line) != -1) {
    if (line == nullptr || blank(line)) continue;
    char *end = nullptr;
    long number = strtol(line, &end, 10);
    // A row that does not start with a number becomes 0 and is refused by the range test, which
    // also guards the array index.
    if (end == line) number = 0;
    if (number < 1 || number > kMaxRadiusNumber) {
      fprintf(stderr, "Invalid Atomid Number %ld from file %s in DB_CT_UTL_GET_VDW_RADIUS\n", number, path.c_str());
      fclose(file);
      UTL_ERROR_ADD_TRACE(kGetRadius);
      return false;
    }
    // Missing fields read as 0.0.
    char *p = end;
    double radius = strtod(p, &end);
    if (end == p) radius = 0.0;
    p = end;
    double second = strtod(p, &end);
    if (end == p) second = 0.0;
    table.radius[number] = radius;
    table.second[number] = second;
  }
  fclose(file);
  return true;
}

// The box of a fragment's atoms, each a cube of its radius around its point.
struct Box {
  double low[3];
  double high[3];
  double centre(int axis) const { return (low[axis] + high[axis]) / 2; }
};

// Takes a 0-based atom. Atoms that are not elements, or whose number can't be read, get 0.5; an
// element missing from the table gets 0.0 and counts as a bare point.
double atomRadius(CtTable *ct, int atom) {
  CtAtom *a = &ct->atoms[atom];
  if (a->atomClass != CtAtomElement) return 0.5;
  int z = 0;
  if (DB_CT_GET_ATOMP_ATTR(a, CtAtomValue, &z) == 0) {
    UTL_ERROR_CLEAR();
    return 0.5;
  }
  return DB_CT_UTL_GET_VDW_RADIUS(z, nullptr);
}

// Covers atoms from up to but not including to. The reversed start limits let the first atom set
// all sides. Atoms at x = 0 and 1.5 with radius 1.7 give low -1.7 and high 3.2.
Box fragmentBox(CtTable *ct, const double *points, int from, int to) {
  Box box;
  for (int axis = 0; axis < 3; ++axis) {
    box.low[axis] = 1e300;
    box.high[axis] = -1e300;
  }
  for (int i = from; i < to; ++i) {
    double r = atomRadius(ct, i);
    for (int axis = 0; axis < 3; ++axis) {
      double x = points[3 * (size_t)i + axis];
      if (x - r < box.low[axis]) box.low[axis] = x - r;
      if (x + r > box.high[axis]) box.high[axis] = x + r;
    }
  }
  return box;
}

void moveFragment(double *points, int from, int to, const double *shift) {
  for (int i = from; i < to; ++i)
    for (int axis = 0; axis < 3; ++axis) points[3 * (size_t)i + axis] += shift[axis];
}

}  // namespace

extern "C" {

// A return of 0.0 from the load or range test leaves *second untouched. After a failed load, later
// calls answer from whatever rows were read before it stopped.
KPX_API double DB_CT_UTL_GET_VDW_RADIUS(int z, double *second) {
  RadiusTable &table = radii();
  if (!table.loaded && !loadRadii(table)) return 0.0;
  if (z < 1 || z > kMaxRadiusNumber) return 0.0;
  if (second != nullptr) *second = table.second[z];
  return table.radius[z];
}

// Takes a 1-based atom. A radius of 0.0 counts as failure and adds a trace, whether the atom was
// unsuitable or the table has no value.
KPX_API double DB_CT_UTL_ATOM_VDW_RADIUS(CtTable *ct, int atom, double *second) {
  double radius = 0.0;
  if (ct != nullptr && atom >= 1 && atom <= ct->atomCount && ct->atoms[atom - 1].atomClass == CtAtomElement)
    radius = DB_CT_UTL_GET_VDW_RADIUS((int)ct->atoms[atom - 1].classValue.number, second);
  if (radius == 0.0) UTL_ERROR_ADD_TRACE("DB_CT_UTL_ATOM_VDW_RADIUS");
  return radius;
}

KPX_API int DB_CT_UTL_SEPARATE_3DCOORDS(CtTable *ct, int k) {
  const char kFn[] = "DB_CT_UTL_SEPARATE_3DCOORDS";
  if (ct == nullptr || (ct->ctAttrMask & CtCtCoord3d) == 0) return 1;
  double *points = nullptr;
  int pointCount = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &pointCount) == 0 || points == nullptr) return 1;
  int n = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtNumAtoms, &n) == 0) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (n == 0) return 1;
  int frags = 0, *starts = nullptr;
  if (!DB_CT_UTL_GET_FRAG_ATOMS(ct, &frags, &starts)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (frags < 2) {
    DB_CT_FREE(starts);
    return 1;
  }
  // A k outside the fragments makes the first one the fixed fragment.
  if (k < 1 || k > frags) k = 1;
  // Fragment i (0-based) runs from its start atom to the next start.
  auto from = [&](int i) { return starts[i] - 1; };
  auto to = [&](int i) { return i + 1 < frags ? starts[i + 1] - 1 : n; };
  for (int i = k - 2; i >= 0; --i) {
    Box right = fragmentBox(ct, points, from(i + 1), to(i + 1));
    Box box = fragmentBox(ct, points, from(i), to(i));
    // Brings the box's right side to the neighbour's left side and centres it on the neighbour in
    // y and z. A box from 0 to 4 beside one starting at 1 moves by -3 and ends at 1. Boxes that
    // were apart are drawn together until they touch.
    double shift[3] = {right.low[0] - box.high[0], right.centre(1) - box.centre(1), right.centre(2) - box.centre(2)};
    moveFragment(points, from(i), to(i), shift);
  }
  // As k is 1-based, index k is the fragment just after the fixed one.
  for (int i = k; i < frags; ++i) {
    Box left = fragmentBox(ct, points, from(i - 1), to(i - 1));
    Box box = fragmentBox(ct, points, from(i), to(i));
    double shift[3] = {left.high[0] - box.low[0], left.centre(1) - box.centre(1), left.centre(2) - box.centre(2)};
    moveFragment(points, from(i), to(i), shift);
  }
  DB_CT_FREE(starts);
  return 1;
}

}  // extern "C"
