// Hydrogen filling: a filler atom for every open valence, and the positions
// of added atoms in the 3D and 2D coordinate sets.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "ct_hydrogen_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Adds filler atoms to the open valences of a CT and works out where they go. The exported fill
// functions lead to fillValences, which asks for the free valences of each old atom, appends and
// bonds the fillers, and passes the old atom count to fix_added_hydrogen_coordinates. That
// function grows each coordinate set in use and sends it to place3d or place2d. Added atoms stand
// behind the old ones, so an index of firstNew or more marks a new atom throughout.
enum Geometry { kTetrahedral, kTrigonal, kLinear };

struct GeometryRow {
  const char *prefix;
  Geometry geometry;
  double length;
};

// First row whose name is a prefix of the carrier's type; the last is the default.
const GeometryRow kGeometry[] = {
    {"C.3", kTetrahedral, 1.1},   {"C.ar", kTrigonal, 1.084},    {"O.3", kTetrahedral, 0.95},
    {"N.3", kTetrahedral, 1.08},  {"O.2", kTrigonal, 0.95},      {"C.2", kTrigonal, 1.089},
    {"N.2", kTrigonal, 1.008},    {"N.ar", kTrigonal, 1.008},    {"N.4", kTetrahedral, 1.008},
    {"N.am", kTrigonal, 1.0},     {"N.so", kTrigonal, 1.008},    {"N.1", kLinear, 1.008},
    {"N.pl3", kTrigonal, 1.03},   {"C.1", kLinear, 1.056},       {"P.3", kTetrahedral, 1.008},
    {"S.o", kTetrahedral, 1.008}, {"S.o2", kTetrahedral, 1.008}, {"S.3", kTetrahedral, 1.008},
    {"S.2", kTrigonal, 1.008},    {"B", kTrigonal, 1.008},       {"Si", kTetrahedral, 1.008},
    {"Al", kTetrahedral, 1.008},  {"Ca", kLinear, 1.008},        {"As", kTetrahedral, 1.008},
    {"Se", kTrigonal, 0.95},      {"Te", kTrigonal, 0.95},       {"", kTetrahedral, 1.008}};

// Rows are tried in table order and match by prefix, so a longer type name still hits its shorter
// row. The row with the empty prefix matches everything and must stay last.
const GeometryRow &geometryOf(const char *type) {
  for (const GeometryRow &row : kGeometry)
    if (strncmp(type, row.prefix, strlen(row.prefix)) == 0) return row;
  return kGeometry[sizeof kGeometry / sizeof kGeometry[0] - 1];
}

// Angles in radians, 120 and 109.48 degrees. Their cosines are negative (about -0.5 and -0.333),
// which turns a step along a bond into a step away from it.
const double kAngle120 = 2.0943951026666667;
const double kAngle10948 = 1.910786465332889;

bool typeTableLoaded = false;

bool loadTypeTable() {
  if (typeTableLoaded) return true;
  const char *path = UTL_TABLES_FILESPEC("KorvaneAtomMaps");
  if (path == nullptr || !DB_CT_ATOMTYPE_MAP_INIT(path)) return false;
  // Set only after a successful load, so a failed one is tried again at the next call.
  typeTableLoaded = true;
  return true;
}

// Grows a coordinate set to one point per atom; new points start at zero.
bool growPoints(CtTable *ct, CtAttribute *set) {
  int had = set->value.i;
  // value.i is the number of points the set holds; a set that is already long enough is left
  // alone.
  if (had >= ct->atomCount) return true;
  void *grown =
      UTL_DMEM_REALLOC(set->secondValue.points, sizeof(double) * 3 * (size_t)ct->atomCount, __FILE__, __LINE__);
  if (grown == nullptr) return false;
  set->secondValue.points = (double *)grown;
  memset(set->secondValue.points + 3 * had, 0, sizeof(double) * 3 * (size_t)(ct->atomCount - had));
  set->value.i = ct->atomCount;
  return true;
}

HVec pointOf(const double *points, int atom) { return {points[3 * atom], points[3 * atom + 1], points[3 * atom + 2]}; }

// Places the new atoms in index order, each leaning on those placed before it. Only a failed type
// lookup makes it return false.
bool place3d(CtTable *ct, double *points, int firstNew) {
  double cos120 = cos(kAngle120), sin120 = sin(kAngle120);
  double cosTet = cos(kAngle10948), sinTet = sin(kAngle10948);
  for (int h = firstNew; h < ct->atomCount; ++h) {
    CtAtom *atom = &ct->atoms[h];
    if (atom->neighbourCount == 0) continue;
    int carrier = atom->neighbours[0].neighbour;
    CtAtom *p = &ct->atoms[carrier];
    HVec c = pointOf(points, carrier);
    HVec placed[3];
    int nPlaced = 0, more = 0;
    for (int i = 0; i < p->neighbourCount; ++i) {
      int other = p->neighbours[i].neighbour;
      // Skips the atom itself and later new atoms, which have no position yet. On a bare carbon
      // that gets four hydrogens, n is therefore 0, 1, 2 and 3 in turn.
      if (other >= h) continue;
      if (nPlaced < 3) placed[nPlaced++] = pointOf(points, other);
      else ++more;
    }
    bool hasReference = false;
    HVec reference = {0, 0, 0};
    // Looks for an atom two bonds away, reached through an old neighbour of the carrier. It fixes
    // the plane for a trigonal carrier with one placed neighbour.
    for (int i = 0; i < p->neighbourCount && !hasReference; ++i) {
      int old = p->neighbours[i].neighbour;
      if (old >= firstNew) continue;
      const CtAtom *o = &ct->atoms[old];
      for (int k = 0; k < o->neighbourCount; ++k)
        if (o->neighbours[k].neighbour != carrier) {
          reference = pointOf(points, o->neighbours[k].neighbour);
          hasReference = true;
          break;
        }
    }
    const char *type = nullptr;
    if (!DB_CT_ATOMTYPE_GET_TYPE(ct, carrier + 1, &type)) return false;
    const GeometryRow &row = geometryOf(type);
    double l = row.length;
    HVec x = {1, 0, 0};
    // Cases outside the rules (too many placed neighbours) stay on the carrier.
    HVec hPos = c;
    int n = nPlaced + more;
    if (n == 0) {
      hPos = hAdd(c, hScale(x, l));
    } else if (row.geometry == kTetrahedral && n == 3) {
      // w is normal to the plane of the three placed atoms. The sign test puts the new atom on the
      // far side of the carrier from that plane.
      HVec w = hUnitOr(hCross(hSub(placed[0], placed[1]), hSub(placed[0], placed[2])), x);
      hPos = hDot(w, hSub(placed[0], c)) > 0 ? hSub(c, hScale(w, l)) : hAdd(c, hScale(w, l));
    } else if (row.geometry == kTetrahedral && n == 2) {
      // Steps half the length back from the bisector and 0.866 of it along the normal; for 1.1
      // that is 0.55 and 0.953. A second hydrogen then meets n == 3 and goes to the other side.
      HVec a = hUnit(hSub(placed[0], c)), b = hUnit(hSub(placed[1], c));
      HVec s = hUnit(hAdd(a, b)), w = hUnitOr(hCross(a, b), x);
      hPos = hAdd(c, hAdd(hScale(s, l * cos120), hScale(w, l * sin120)));
    } else if (row.geometry == kTetrahedral && n == 1) {
      HVec a = hUnit(hSub(placed[0], c));
      // q only has to be not parallel to a. Along the x axis the usual choice shrinks to zero,
      // hence the fixed vector: a = (1, 0, 0) gives w = (0, -1, 0), and with length 1.1 an offset
      // of (-0.367, -1.037, 0).
      HVec q = fabs(a.y) < 0.002 && fabs(a.z) < 0.002 ? HVec{-1, 0, 1} : HVec{0, a.z, -a.y};
      HVec w = hUnit(hCross(a, q));
      hPos = hAdd(c, hAdd(hScale(a, l * cosTet), hScale(w, l * sinTet)));
    } else if (row.geometry == kTrigonal && n == 2) {
      HVec a = hUnit(hSub(placed[0], c)), b = hUnit(hSub(placed[1], c));
      hPos = hSub(c, hScale(hUnit(hAdd(a, b)), l));
    } else if (row.geometry == kTrigonal && n == 1) {
      HVec a = hUnit(hSub(placed[0], c));
      HVec w;
      bool inPlane = false;
      if (hasReference) {
        // Crossing a with the normal gives a direction in the reference plane that points away
        // from the reference, so the new atom lands trans to it. A normal shorter than 0.002 means
        // the three atoms are nearly in line and define no plane.
        HVec normal = hCross(a, hUnit(hSub(reference, placed[0])));
        if (hLength(normal) >= 0.002) {
          w = hUnit(hCross(a, normal));
          inPlane = true;
        }
      }
      if (!inPlane) w = fabs(a.y) >= 1e-6 || fabs(a.z) >= 1e-6 ? hUnit(hCross(a, HVec{0, a.z, -a.y})) : HVec{0, 0, 1};
      hPos = hAdd(c, hAdd(hScale(a, l * cos120), hScale(w, l * sin120)));
    } else if (row.geometry == kLinear && n == 1) {
      hPos = hSub(c, hScale(hUnit(hSub(placed[0], c)), l));
    }
    // Stored at once, because the next new atom on this carrier reads it as a placed neighbour.
    points[3 * h] = hPos.x;
    points[3 * h + 1] = hPos.y;
    points[3 * h + 2] = hPos.z;
  }
  return true;
}

double roundTo3(double v) {
  double shifted = v > 0 ? (v + 0.000499) * 1000 : (v - 0.000499) * 1000;
  return trunc(shifted) * 0.001;
}

bool place2d(CtTable *ct, double *points, int firstNew) {
  if (ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) return false;
  for (int a = 0; a < firstNew; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    bool hasNew = false;
    for (int i = 0; i < atom->neighbourCount && !hasNew; ++i) hasNew = atom->neighbours[i].neighbour >= firstNew;
    // One call per old atom that carries new neighbours.
    if (hasNew && !CalculateHCoords(ct, a, firstNew, points)) return false;
  }
  // Only the new points are rounded; the old coordinates stay as they were.
  for (int k = 3 * firstNew; k < 3 * ct->atomCount; ++k) points[k] = roundTo3(points[k]);
  return true;
}

// Returns 1 on success, also for an empty CT, and 0 on error. A failure part way leaves the atoms
// added so far in ct.
int fillValences(CtTable *ct, const char *filler, int bondType) {
  if (ct == nullptr || filler == nullptr) {
    fprintf(stderr, "Invalid input to DB_CT_UTL_FILL_VALENCES.\n");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
    return 0;
  }
  if (ct->atomCount == 0) return 1;
  // Ring marks have to exist before valences are asked for, since the rules in ct_valence.cpp test
  // whether bonds lie in rings.
  if (ct->ringLevel == 0 && !DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, 0)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
    return 0;
  }
  return utlGuardAlloc("DB_CT_UTL_FILL_VALENCES", 0, [&] {
    std::vector<int> mapped;
    if (ct->kind == CtTypeMarkushPart && DB_CT_CT_ATTR_EXISTS(ct, CtCtValenceMap)) {
      int count = 0, *atoms = nullptr, *valences = nullptr;
      if (DB_CT_GET_CT_ATTR(ct, CtCtValenceMap, &count, &atoms, &valences) && atoms != nullptr)
        mapped.assign(atoms, atoms + count);
      else if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
        return 0;
      }
    }
    // The old count is fixed here so that the loop does not visit its own fillers. nextX runs on
    // across all atoms of the call.
    int oldCount = ct->atomCount, nextX = 1;
    for (int a = 0; a < oldCount; ++a) {
      int free = 0;
      if (!DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[a], &free)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
        return 0;
      }
      // Also skips atoms with an unknown (-100) or exceeded valence.
      if (free <= 0) continue;
      const CtAtom *atom = &ct->atoms[a];
      // A lone hydrogen atom stays alone instead of becoming H-H.
      if (atom->atomClass == CtAtomElement && atom->classValue.number == 1 && atom->neighbourCount == 0) continue;
      // Each entry in the valence map reserves one open valence, so an atom listed twice gets two
      // fillers fewer.
      for (int number : mapped)
        if (number == a + 1) --free;
      for (int k = 0; k < free; ++k) {
        int added = dbCtAddFiller(ct, filler, nextX);
        // The bond call may hand back a bond whose expression ran short of memory.
        if (added == 0 || DB_CT_CREATE_XBOND(ct, a + 1, added, bondType) == 0 || UTL_ERROR_IS_SET()) {
          UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
          return 0;
        }
      }
    }
    if (ct->atomCount > oldCount && !fix_added_hydrogen_coordinates(ct, oldCount)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_FILL_VALENCES");
      return 0;
    }
    return 1;
  });
}

}  // namespace

// Returns the new 1-based atom number, or 0 on failure. A plain "X" takes the next running number,
// while "X5" uses 5 and leaves nextX untouched.
int dbCtAddFiller(CtTable *ct, const char *filler, int &nextX) {
  if (strcmp(filler, "Any") == 0) return DB_CT_CREATE_ANY(ct);
  if (filler[0] == 'X') return DB_CT_CREATE_X_GROUP(ct, filler[1] == '\0' ? nextX++ : atoi(filler + 1));
  return DB_CT_CREATE_ELEM_ATOM(ct, filler);
}

extern "C" {

KPX_API int DB_CT_UTL_FILL_VALENCES(CtTable *ct) { return fillValences(ct, "H", CtBondSingle); }

KPX_API int DB_CT_UTL_FILL_VALENCES_WITH_TYPE(CtTable *ct, const char *filler) {
  return fillValences(ct, filler, CtBondSingle);
}

KPX_API int DB_CT_UTL_FILL_VALENCES_WITH_TYPE_SPECIAL(CtTable *ct, const char *filler, int bondType) {
  return fillValences(ct, filler, bondType);
}

KPX_API int fix_added_hydrogen_coordinates(CtTable *ct, int firstNew) {
  if (ct == nullptr || ct->ctAttrCount == 0) return 1;
  // With firstNew 0 or less, place3d repositions every bonded atom.
  if (firstNew < 0) firstNew = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    CtAttribute *set = &ct->ctAttrs[i];
    // A set without points is skipped, so no coordinates are made up for a CT that has none.
    if ((set->type != CtCtCoord3d && set->type != CtCtCoord2d) || set->value.i == 0) continue;
    bool placed = growPoints(ct, set);
    if (placed && set->type == CtCtCoord3d) placed = loadTypeTable() && place3d(ct, set->secondValue.points, firstNew);
    else if (placed) placed = place2d(ct, set->secondValue.points, firstNew);
    if (!placed) {
      UTL_ERROR_ADD_TRACE("fix_added_hydrogen_coordinates");
      return 0;
    }
  }
  return 1;
}

}  // extern "C"
