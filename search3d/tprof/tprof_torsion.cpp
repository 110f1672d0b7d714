// Turning atoms about a bond, van der Waals overlaps of two atom sets, and the
// torsions about every rotatable bond of a structure or pattern.
#include <new>
#include <vector>

#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Both exported functions below report missing coordinates with this text through bumpFail.
const char kNoCoords[] = "No 3D coordinates in ct, nothing to rotate.";

// The -1.0 cannot be mistaken for an overlap sum, which is built from positive terms and so is
// zero or more. The rotation function drops this value and returns 0 instead.
double bumpFail(const char *why) {
  fprintf(stderr, "Error: %s in rotateAtoms\n", why);
  return -1.0;
}

bool inRange(const CtTable *ct, int count, const int *atoms) {
  for (int i = 0; i < count; ++i)
    if (atoms[i] < 0 || atoms[i] >= ct->atomCount) return false;
  return true;
}

bool bonded(const CtAtom *atom, int other) {
  for (int i = 0; i < atom->neighbourCount; ++i)
    if (atom->neighbours[i].neighbour == other) return true;
  return false;
}

// Whether y is a neighbour of x or of one of x's other neighbours.
bool closePair(const CtTable *ct, int x, int y) {
  const CtAtom *ax = &ct->atoms[x];
  if (bonded(ax, y)) return true;
  for (int i = 0; i < ax->neighbourCount; ++i) {
    int z = ax->neighbours[i].neighbour;
    if (z == y) continue;
    const CtAtom *az = &ct->atoms[z];
    // The y != x test matters because x is found again among its neighbours' neighbours. Without
    // it an atom present in both sets would count as close to itself; with it, such an atom adds
    // the full limit squared to the sum.
    for (int k = 0; k < az->neighbourCount; ++k)
      if (az->neighbours[k].neighbour == y && y != x) return true;
  }
  return false;
}

// A ring bond is judged by its simple type alone. Any other bond is judged by its type terms: one
// single term is enough, otherwise at least two terms must be double or aromatic, so a bond that
// is only double does not turn.
bool rotatableBond(const CtBond *bond) {
  if (DB_CT_BONDP_IN_RING(bond) > 0) return bond->simpleType != CtBondMaskAromatic;
  int multiple = 0;
  for (int i = 0; i < bond->attrCount; ++i) {
    if (bond->attrs[i].code != CtBondTypeTerm) continue;
    int type = bond->attrs[i].value.i;
    if (type == CtBondSingle) return true;
    if (type == CtBondDouble || type == CtBondAromatic) ++multiple;
  }
  return multiple >= 2;
}

}  // namespace

// Appends four 1-based atom numbers per torsion, one torsion for each pairing of a further
// neighbour of atom1 with one of atom2. Three further neighbours on both sides give 9 torsions, or
// 36 numbers; an end atom without further neighbours gives none. Growing the vector can throw, so
// the exported caller wraps this in utlTryAlloc.
void tprofFindTorsions(CtTable *ct, std::vector<int> &found) {
  for (int n = 0; ct != nullptr && n < ct->bondCount; ++n) {
    const CtBond *bond = &ct->bonds[n];
    if (bond->atom1 < 0 || bond->atom2 < 0 || !rotatableBond(bond)) continue;
    const CtAtom *b = &ct->atoms[bond->atom1], *c = &ct->atoms[bond->atom2];
    for (int i = 0; i < b->neighbourCount; ++i) {
      if (b->neighbours[i].bond == bond) continue;
      for (int k = 0; k < c->neighbourCount; ++k) {
        if (c->neighbours[k].bond == bond) continue;
        found.insert(found.end(), {b->neighbours[i].neighbour + 1, bond->atom1 + 1, bond->atom2 + 1,
                                   c->neighbours[k].neighbour + 1});
      }
    }
  }
}

extern "C" {

KPX_API int DB_CT_TORSION_ROTATE_ATOMS(CtTable *ct, int first, int second, double angle, int count, const int *atoms) {
  double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    UTL_ERROR_CLEAR();
    bumpFail(kNoCoords);
    return 0;
  }
  // Everything is checked before the first coordinate changes, so a refused call leaves the
  // structure as it was. A null atom list is accepted only with a count of 0.
  if (first < 0 || first >= ct->atomCount || second < 0 || second >= ct->atomCount || count < 0 ||
      (count > 0 && (atoms == nullptr || !inRange(ct, count, atoms)))) {
    bumpFail("Atom index out of range");
    return 0;
  }
  double transform[UTL_GEOM_TRANSFORM_SIZE];
  // The axis is copied out because the loop below turns coordinates in place, and the atom list
  // may contain the axis atoms themselves.
  double axisStart[3], axisEnd[3];
  for (int k = 0; k < 3; ++k) {
    axisStart[k] = xyz[3 * (size_t)first + k];
    axisEnd[k] = xyz[3 * (size_t)second + k];
  }
  UTL_GEOM_MFORM(axisStart, axisEnd, angle, transform);
  for (int i = 0; i < count; ++i) UTL_GEOM_ROTATE(axisEnd, transform, xyz + 3 * (size_t)atoms[i]);
  return 1;
}

// Adds limit squared minus distance squared for each overlapping pair. Radii of 1.7 and 1.7 with
// scale 0.85 give a limit of 2.89; at distance 2.5 the pair adds 8.3521 - 6.25 = 2.1021.
KPX_API double DB_CT_TORSION_FIND_VDW_BUMPS(CtTable *ct, int count1, const int *atoms1, int count2, const int *atoms2,
                                            const double *radius, const double *second, double scale) {
  if (ct == nullptr || ct->atomCount == 0 || atoms1 == nullptr || atoms2 == nullptr || radius == nullptr)
    return bumpFail("Something happened");
  const double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    UTL_ERROR_CLEAR();
    return bumpFail(kNoCoords);
  }
  if (!inRange(ct, count1, atoms1) || !inRange(ct, count2, atoms2)) return bumpFail("Something happened");
  double sum = 0.0;
  for (int i = 0; i < count1; ++i) {
    int x = atoms1[i];
    const double *p = xyz + 3 * (size_t)x;
    for (int j = 0; j < count2; ++j) {
      int y = atoms2[j];
      const double *q = xyz + 3 * (size_t)y;
      double limit = (radius[x] + radius[y]) * scale;
      double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      // One axis difference beyond the limit already rules out an overlap, which spares most of
      // the arithmetic for distant pairs. It also rejects a negative limit, whose square would
      // otherwise look like a real reach.
      if (dx > limit || -dx > limit || dy > limit || -dy > limit || dz > limit || -dz > limit) continue;
      // The distance before the neighbour test: a pair out of reach adds
      // nothing either way.
      double d2 = dx * dx + dy * dy + dz * dz;
      if (limit * limit > d2 && !closePair(ct, x, y)) sum += limit * limit - d2;
    }
  }
  return sum;
}

// Never fails for lack of room: the list grows with the torsions found.
KPX_API int DB_CT_TORSION_FIND_ALL_TORSIONS(CtTable *ct, int *count, int **torsions) {
  if (count != nullptr) *count = 0;
  if (torsions != nullptr) *torsions = nullptr;
  std::vector<int> found;
  // Running out of memory midway discards the partial list, so the caller gets a count of 0 and
  // never a truncated set.
  if (!utlTryAlloc([&] { tprofFindTorsions(ct, found); })) found.clear();
  // The four extra zeroed ints keep the block non-empty when nothing was found and end the list
  // with a 0-0-0-0 entry, which no 1-based torsion can equal. The caller owns the block.
  int *list = static_cast<int *>(UTL_DMEM_CALLOC(found.size() + 4, sizeof(int), __FILE__, __LINE__));
  if (list == nullptr) {
    UTL_ERROR_CLEAR();
    Log(0, "No memory for the torsions of %s\n", getCtName(ct));
    return 1;
  }
  for (size_t i = 0; i < found.size(); ++i) list[i] = found[i];
  if (count != nullptr) *count = (int)(found.size() / 4);
  if (torsions != nullptr)
    *torsions = list;
  else
    UTL_DMEM_FREE(list, __FILE__, __LINE__);
  return 1;
}

}  // extern "C"
