// Wedges and chirality values of stereocentres: which bonds of a centre to draw as wedges, the
// handedness that a drawing's wedges give a centre, and the check of a CT's wedges against its
// stored values (the wedge and centre tables of ct_wedge_internal.h).
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_arom.h"
#include "kpxchem/perception/ct_chiral.h"
#include "ct_stereo_internal.h"
#include "ct_wedge_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

const char kAssign[] = "DB_CT_CHIRAL_ASSIGN_WEDGES";
const char kFix[] = "DB_CT_CHIRAL_FIX_WEDGE_BONDS";

// Process-wide working tables, shared by the exported functions and their helpers. Collecting
// wedges replaces the first list, while centre entries accumulate until dbCtChiralClearCentres is
// called, so that call belongs before the entries of another CT.
struct WedgeTables {
  std::vector<DbCtWedgeEntry> wedges;
  std::vector<DbCtCentreEntry> centres;
};

WedgeTables &tables() {
  static UtlLifelong<WedgeTables> state;
  return state.object;
}

// Sets and traces the error, then returns -1. A function whose failure value is 0 calls it for the
// error alone and returns its own value.
int argFail(const char *function) {
  UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
  return -1;
}

// The centre's neighbours (at most four), 0-based and ascending, with their bonds.
int sortedNeighbours(const CtTable *ct, int centre, int *atoms, CtBond **bonds) {
  // Neighbours past the fourth in stored order are ignored, and output slots from n upwards stay
  // unset, so callers that need a fourth point fill it themselves.
  const CtAtom &a = ct->atoms[centre];
  const int n = std::min<int>(a.neighbourCount, 4);
  CtBond *held[4] = {};
  for (int i = 0; i < n; ++i) {
    // Insertion by atom number: four entries at most.
    int j = i;
    // The bond pointers move in step with the atom numbers, so bonds[i] still belongs to atoms[i]
    // after sorting.
    for (; j > 0 && atoms[j - 1] > a.neighbours[i].neighbour; --j) {
      atoms[j] = atoms[j - 1];
      held[j] = held[j - 1];
    }
    atoms[j] = a.neighbours[i].neighbour;
    held[j] = a.neighbours[i].bond;
  }
  if (bonds != nullptr)
    for (int i = 0; i < n; ++i) bonds[i] = held[i];
  return n;
}

bool isHydrogen(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.classValue.number == 1; }

// Directions (+1 up, -1 down) that draw the centre with the given handedness: neighbour 1 and
// one of the others up, the rest down, chosen from the angles around neighbour 1.
void geometricDirections(const double *coords, int centre, const int *nb, int n, bool inverted, int *dirs) {
  // u[1] to u[4] are unit vectors from the centre, numbered like the neighbours. A missing fourth
  // neighbour uses the centre itself, so its distance is 0 and has4 stays false.
  const double *p0 = coords + 3 * centre;
  double u[5][3] = {};
  bool has4 = false;
  for (int k = 1; k <= 4; ++k) {
    const double *p = k <= n ? coords + 3 * nb[k - 1] : p0;
    const double d = KQ_3DVEC_2POINT_NORM(p0, p, u[k]);
    if (k == 4) has4 = d != 0.0;
  }
  const double d2 = KQ_3DVEC_DOT(u[1], u[2]), d3 = KQ_3DVEC_DOT(u[1], u[3]);
  // Cosines of unit vectors lie between -1 and 1, so -2 makes an absent fourth neighbour lose each
  // comparison below.
  const double d4 = has4 ? KQ_3DVEC_DOT(u[1], u[4]) : -2.0;
  int a, b;
  // a becomes the neighbour at the smallest angle to neighbour 1 and b the next one, whichever
  // side they lie on. With neighbours 1 to 4 at 0, 80, 180 and 270 degrees, the cosines for 2, 3
  // and 4 are about 0.17, -1 and 0, so a is 2 and b is 4.
  if (d2 > d3 && d2 > d4) {
    a = 2;
    b = d3 > d4 ? 3 : 4;
  } else if (d3 > d4) {
    a = 3;
    b = d2 > d4 ? 2 : 4;
  } else {
    a = 4;
    b = d2 > d3 ? 2 : 3;
  }
  // The sign tells the side of neighbour 1 on which k lies: positive is counterclockwise, with x
  // to the right and y upwards.
  auto cross = [&](int k) { return u[1][0] * u[k][1] - u[1][1] * u[k][0]; };
  // The indices 2, 3 and 4 add up to 9, so this is the one left over: 9 - 2 - 4 = 3 in the
  // example.
  const int t = 9 - a - b;
  int q, r, up;
  // q becomes the next neighbour clockwise from neighbour 1, r the next one counterclockwise, and
  // up the one across from it. If a and b lie on the same side, b is across; if they lie on
  // opposite sides, t is. In the example r is 2, q is 4 and up is 3.
  if (cross(a) < 0) {
    q = a;
    r = cross(b) < 0 ? t : b;
    up = cross(b) < 0 ? b : t;
  } else {
    r = a;
    q = cross(b) < 0 ? b : t;
    up = cross(b) < 0 ? t : b;
  }
  dirs[0] = 1;
  dirs[1] = dirs[2] = dirs[3] = -1;
  dirs[up - 1] = 1;
  // With three neighbours all of them point the same way, so the handedness rests on the common
  // sign alone.
  if (n == 3) dirs[1] = dirs[2] = 1;
  // Tells whether the neighbour numbers run round the centre in the sense for which the pattern
  // already draws the uninverted handedness; otherwise all signs flip. In the example r = 2 and q
  // = 4 is not cyclic, so {1, -1, 1, -1} is negated for N and kept for I.
  const bool cyclic = n == 4 ? (r == 2 && q == 3) || (r == 3 && q == 4) || (r == 4 && q == 2) : r == 3;
  if (cyclic == inverted)
    for (int i = 0; i < 4; ++i) dirs[i] = -dirs[i];
}

// A neighbour taken out of the choice, with the direction it had, so that chooseWedges can give
// the wedge back when too few others remain.
struct Exclusion {
  int position;
  int direction;
  int reason;  // 0 stereocentre neighbour, 1 ring bond, 2 aromatic neighbour (the mildest)
};

// The record with the highest reason (the first on ties) among those that pass; -1 when none.
template <typename Pass>
int mildestExclusion(const Exclusion *records, int n, Pass pass) {
  int best = -1;
  for (int i = 0; i < n; ++i)
    if (pass(records[i]) && (best < 0 || records[i].reason > records[best].reason)) best = i;
  return best;
}

// Whether the atom (0-based) has an aromatic bond once the CT is normalised; the normalised
// copy is made at the first question. -1 on failure.
int hasAromaticBond(CtTable *ct, CtTable **normalised, int atom) {
  // Normalising works on a copy, so the caller's bond types stay as they are. The copy is kept in
  // *normalised for later neighbours and belongs to the caller, which must release it even after a
  // failure.
  if (*normalised == nullptr) {
    *normalised = DB_CT_UTL_DUP_CT(ct, 0);
    if (*normalised == nullptr) return -1;
    if (!DB_CT_NORM_AROM(*normalised)) return -1;
  }
  const CtAtom &a = (*normalised)->atoms[atom];
  for (int k = 0; k < a.neighbourCount; ++k) {
    int type = 0;
    const int read = dbCtUtlBondTypeTerm(a.neighbours[k].bond, &type);
    if (read < 0) return -1;
    if (read > 0 && type == CtBondAromatic) return 1;
  }
  return 0;
}

// Sizes of the fragments the neighbours lead into once the centre is taken away; neighbours
// without a direction count 9999. false on failure.
bool branchSizes(CtTable *ct, int centre, const int *nb, int n, const int *dirs, int *sizes) {
  int count = 0, *fragments = nullptr;
  if (!DB_CT_UTL_FIND_FRAGS(ct, 1, &centre, 0, nullptr, &count, &fragments)) return false;
  std::fill(sizes, sizes + n, 0);
  for (int i = 0; i < n; ++i) {
    if (dirs[i] == 0) {
      sizes[i] = 9999;
      continue;
    }
    // Fragment labels are indexed by 1-based atom number, hence the + 1. Two neighbours joined by
    // a path that avoids the centre share a label, and each gets the size of the whole fragment.
    const int f = fragments[nb[i] + 1];
    for (int atom = 1; atom <= ct->atomCount; ++atom)
      if (fragments[atom] == f) ++sizes[i];
  }
  UTL_DMEM_FREE(fragments, __FILE__, __LINE__);
  return true;
}

// Steps of the assignment after the initial directions: exclusions, then the choice by branch
// size. 1 done, -1 failure (error pending).
int chooseWedges(CtTable *ct, int centre, const int *nb, CtBond **bonds, int n, int *dirs) {
  // Only a carbon centre avoids aromatic neighbours; for other elements that test, and the
  // normalised copy it needs, is skipped.
  const bool carbon = ct->atoms[centre].atomClass == CtAtomElement && ct->atoms[centre].classValue.number == 6;
  Exclusion records[4];
  int recordCount = 0;
  bool hydrogen = false;
  CtTable *normalised = nullptr;
  int result = 1;
  for (int i = 0; i < n && result > 0; ++i) {
    const CtAtom &other = ct->atoms[nb[i]];
    if (isHydrogen(other)) hydrogen = true;
    // The tests run from the strongest reason to the mildest and stop at the first that holds, so
    // a neighbour gets at most one record. A ring bond to a stereocentre is therefore recorded
    // with reason 0.
    const CtAtomAttr *value = dbCtChiralEntry(ct, nb[i]);
    int reason = -1;
    if (value != nullptr && value->value.i != 0) {
      reason = 0;
    } else if (DB_CT_BONDP_IN_RING(bonds[i])) {
      reason = 1;
    } else {
      int type = 0;
      const int read = dbCtUtlBondTypeTerm(bonds[i], &type);
      if (read < 0) {
        result = -1;
        break;
      }
      // Outside rings, a bond that is not single or has no type loses its direction without a
      // record, so no later step can bring it back.
      if (read == 0 || type != CtBondSingle) {
        dirs[i] = 0;
        continue;
      }
      if (carbon) {
        const int aromatic = hasAromaticBond(ct, &normalised, nb[i]);
        if (aromatic < 0) result = -1;
        if (aromatic > 0) reason = 2;
      }
    }
    if (reason >= 0) {
      records[recordCount++] = {i, dirs[i], reason};
      dirs[i] = 0;
    }
  }
  // Deleting the copy must not disturb an error left by the loop, so the error state is set aside
  // around it.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(normalised);
  UTL_ERROR_POP();
  if (result < 0) return -1;

  int remaining = 0;
  for (int i = 0; i < n; ++i)
    if (dirs[i] != 0) ++remaining;
  // If nothing is left, the mildest excluded bond takes its wedge back. With reasons 1, 1 and 0,
  // the first of the two ring bonds is used. No record at all means that each bond was dropped for
  // its type, which is reported as an error.
  if (remaining == 0) {
    const int r = mildestExclusion(records, recordCount, [](const Exclusion &) { return true; });
    if (r < 0) {
      UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "BAD_STATUS", kAssign);
      UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_ASSIGN_WEDGES - Bad Status");
      return -1;
    }
    dirs[records[r].position] = records[r].direction;
    return 1;
  }
  if (remaining >= 2) {
    int sizes[4];
    if (!branchSizes(ct, centre, nb, n, dirs, sizes)) {
      UTL_ERROR_ADD_TRACE(kAssign);
      return -1;
    }
    // Starting at 9998 shuts out the 9999 of neighbours without a direction. A branch as small as
    // the minimum replaces the earlier choice, so the later one wins a tie.
    int minimum = 9998, best = -1, second = -1;
    bool hydrogenSwitch = false;
    for (int i = 0; i < n; ++i) {
      if (sizes[i] > minimum) continue;
      // A hydrogen, once met, stays the best choice, and later small branches compete for second
      // place only. Sizes 5, 1 (hydrogen), 3 and 9 give best = 1 and second = 2. Without a
      // hydrogen, second is merely the previous best, so it stays -1 when the first branch is the
      // smallest.
      if (!hydrogenSwitch) {
        second = best;
        best = i;
      } else {
        second = i;
      }
      if (sizes[i] == 1 && isHydrogen(ct->atoms[nb[i]])) hydrogenSwitch = true;
      else minimum = sizes[i];
    }
    // Reached when each branch that still has a direction exceeds 9998 atoms; the directions then
    // stay as they are.
    if (best < 0) return 1;
    // Two wedges should point opposite ways. If the second does not, the first neighbour with the
    // opposite direction replaces it. Direction 2 has no opposite, so undefined centres are left
    // alone.
    if (second >= 0 && dirs[second] != -dirs[best] && dirs[best] != 2 && remaining >= 3) {
      for (int i = 0; i < 4; ++i)
        if (i != best && dirs[i] == -dirs[best]) {
          second = i;
          break;
        }
    }
    for (int i = 0; i < 4; ++i)
      if (i != best && i != second) dirs[i] = 0;
    // Without a hydrogen neighbour the second wedge survives only at a four-neighbour centre, and
    // only as the opposite of the first. Three neighbours thus end with a single wedge.
    if (second >= 0 && !hydrogen && (n == 3 || dirs[best] == dirs[second])) {
      dirs[second] = 0;
      return 1;
    }
  }
  int wedge = -1, wedges = 0;
  for (int i = 0; i < n; ++i)
    if (dirs[i] != 0) {
      wedge = i;
      ++wedges;
    }
  // A centre with a hydrogen neighbour that has just one wedge left gets a second from the
  // excluded bonds, the mildest that points the other way. Any excluded bond will do when the
  // direction is 2.
  if (hydrogen && wedges == 1 && recordCount > 0) {
    const int direction = dirs[wedge];
    const int r = mildestExclusion(records, recordCount,
                                   [&](const Exclusion &e) { return direction == 2 || e.direction != direction; });
    if (r >= 0) dirs[records[r].position] = records[r].direction;
  }
  return 1;
}

// The handedness that the given wedges (others, kinds) give the centre: 1 with *out N, I or U;
// 0 when the centre is no stereocentre of three or four neighbours; -1 on failure.
int computeChirality(CtTable *ct, const int *others, const int *kinds, int wedgeCount, int centre, const double *coords,
                     int use3D, int *out) {
  *out = CtChiralityU;
  // A result of 0 (no stereocentre) or below (failure) goes straight back, with *out left at U.
  const int type = DB_CT_CHIRAL_IS_CHIRAL_TYPE(ct, centre, 1, 1, 0, nullptr, nullptr);
  if (type <= 0) return type;
  const int c = centre - 1;
  const int n = ct->atoms[c].neighbourCount;
  if (n != 3 && n != 4) return 0;
  int nb[4];
  sortedNeighbours(ct, c, nb, nullptr);
  // The centre stands in as the fourth point of a three-neighbour centre, so the handedness is
  // always taken over four points.
  if (n == 3) nb[3] = c;
  double points[5][3];
  int wedged = -1;
  for (int i = 0; i < 4; ++i) {
    const double *p = coords + 3 * nb[i];
    points[i][0] = p[0];
    points[i][1] = p[1];
    // Real coordinates already carry the depth, so the wedge kinds are not looked at in this mode.
    if (use3D) {
      points[i][2] = p[2];
      continue;
    }
    // In a drawing the neighbours lie flat at z = 0 and the wedges lift or lower them by 0.6; the
    // centre standing in as fourth keeps its own z. The wedge list holds 1-based atoms, hence the
    // + 1. A wedge of neither kind ends the work with U, which counts as success.
    points[i][2] = i < n ? 0.0 : p[2];
    for (int w = 0; w < wedgeCount && i < n; ++w) {
      if (others[w] != nb[i] + 1) continue;
      if (kinds[w] == kWedgeKindUp) points[i][2] = 0.6;
      else if (kinds[w] == kWedgeKindDown) points[i][2] = -0.6;
      else return 1;
      wedged = i;
    }
  }
  const double *p0 = coords + 3 * c;
  points[4][0] = p0[0];
  points[4][1] = p0[1];
  points[4][2] = p0[2];
  // With one wedge among four neighbours, the neighbour across from it gets the same height,
  // matching the pattern of geometricDirections. The key s * (1 + cosine) orders the neighbours
  // round the centre.
  if (!use3D && wedgeCount == 1 && n == 4 && wedged >= 0) {
    double u[4][3], values[4], sorted[4];
    for (int i = 0; i < 4; ++i) KQ_3DVEC_2POINT_NORM(points[4], points[i], u[i]);
    const double *uw = u[wedged];
    for (int i = 0; i < 4; ++i) {
      // With bonds of length 1, the centre at z = 0, an up wedge at 0 degrees and the others at
      // 90, 180 and 270, the keys are 2, -1, about 0.14 and 1. The second smallest, 0.14, marks
      // the neighbour at 180 degrees.
      const double s = u[i][0] * uw[1] - u[i][1] * uw[0] >= 0 ? 1.0 : -1.0;
      values[i] = sorted[i] = s * (1.0 + KQ_3DVEC_DOT(uw, u[i]));
    }
    std::sort(sorted, sorted + 4);
    for (int i = 0; i < 4; ++i)
      if (fabs(values[i] - sorted[1]) <= 1e-5) {
        points[i][2] = points[wedged][2];
        break;
      }
  }
  const int order[4] = {0, 1, 2, 3};
  // Only a drawn centre with four neighbours has a tolerance. When no sense comes out, *out stays
  // U and the call still succeeds.
  const double tolerance = !use3D && n == 4 ? 0.05 : 0.0;
  int sense = 0;
  if (DB_CT_UTL_COMPUTE_CHIRALITY(&points[0][0], order, tolerance, &sense) && sense != 0)
    *out = sense == 1 ? CtChiralityN : CtChiralityI;
  return 1;
}

// Releases a wedge's list and leaves its record with type 0.
void emptyWedge(CtTable *ct, int index) {
  if (index < 0 || index >= ct->ctAttrCount) return;  // entered by the check, from a copy
  CtAttribute *attr = &ct->ctAttrs[index];
  if (!dbCtIsWedgeType(attr->type)) return;
  CtAttrList *list = attr->value.list;
  if (list != nullptr) {
    UTL_DMEM_FREE(list->items, __FILE__, __LINE__);
    UTL_DMEM_FREE(list->name, __FILE__, __LINE__);
    UTL_DMEM_FREE(list->key, __FILE__, __LINE__);
    UTL_DMEM_FREE(list, __FILE__, __LINE__);
  }
  // The record stays in its slot, because centre entries refer to wedges by their index in this
  // array and removing one would shift those after it.
  attr->type = 0;
  attr->value.ptr = nullptr;
  attr->secondValue.ptr = nullptr;
  dbCtWedgeRefreshMask(ct);
}

// Whether a centre's wedges give its stored value: 1 yes (*stored set), 0 no (also without a
// value), -1 on failure.
int centreAgrees(CtTable *ct, const DbCtCentreEntry &centre, const double *coords, int use3D, int *stored) {
  const CtAtomAttr *entry = dbCtChiralEntry(ct, centre.atom - 1);
  if (entry == nullptr || entry->value.i == 0) return 0;
  *stored = entry->value.i;
  int computed = 0;
  const int r = computeChirality(ct, centre.others, centre.kinds, centre.count, centre.atom, coords, use3D, &computed);
  // A centre that is no longer a stereocentre gives 0 here, so callers treat its wedges like those
  // that contradict the stored value.
  if (r <= 0) return r;
  return dbCtChiralSameValue(ct, centre.atom, *stored, computed, nullptr, nullptr);
}

void emptyCentreWedges(CtTable *ct, const DbCtCentreEntry &centre) {
  for (int k = 0; k < centre.count; ++k) emptyWedge(ct, centre.attrs[k]);
}

}  // namespace

// Up and down are meant as seen from the wedge's first atom, so they swap for the atom at the
// other end. Any other type counts as either.
int dbCtWedgeKind(int type, bool fromWide) {
  if (type == CtCtWedgeUp) return fromWide ? kWedgeKindDown : kWedgeKindUp;
  if (type == CtCtWedgeDown) return fromWide ? kWedgeKindUp : kWedgeKindDown;
  return kWedgeKindEither;
}

// Takes a 0-based atom. The existence test returns a 1-based position, with 0 for none, hence the
// - 1. The result points into the atom's own attribute array.
CtAtomAttr *dbCtChiralEntry(CtTable *ct, int atom) {
  const int entry = DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[atom], CtAtomChirality);
  return entry > 0 ? &ct->atoms[atom].attrs[entry - 1] : nullptr;
}

// Searches from the end, so the last suitable set wins. A set whose point count differs from the
// atom count is passed over, since its points could not be indexed by atom. The array remains the
// CT's.
double *dbCtChiralCoords2d(CtTable *ct) {
  for (int i = ct->ctAttrCount - 1; i >= 0; --i) {
    const CtAttribute &attr = ct->ctAttrs[i];
    if (attr.type == CtCtCoord2d && attr.secondValue.points != nullptr && attr.value.i == ct->atomCount)
      return attr.secondValue.points;
  }
  return nullptr;
}

int dbCtChiralSameValue(CtTable *ct, int atom, int stored, int computed, CipContext *ctx, int *converted) {
  if (converted != nullptr) *converted = computed;
  int style = -1;
  if (stored == CtChiralityR || stored == CtChiralityS) style = CtChiralityStyleRS;
  else if (stored == CtChiralityD || stored == CtChiralityL) style = CtChiralityStyleDL;
  if (style < 0 || (computed != CtChiralityN && computed != CtChiralityI)) return stored == computed ? 1 : 0;
  int out = 0;
  const int r = DB_CT_CHIRAL_CONVERT(ct, atom, computed, style, &out, ctx);
  if (r < 0) return -1;
  if (r != 1) {
    // No label at this centre: the values cannot be compared, so they differ.
    if (UTL_ERROR_IS_SET()) UTL_ERROR_CLEAR();
    return 0;
  }
  if (converted != nullptr) *converted = out;
  return out == stored ? 1 : 0;
}

// Returns the number of wedges, or -1 when memory runs out, and then empties the table so that no
// partial list remains. Wedges whose two atoms cannot be read or are not bonded are left out;
// bonds are stored 1-based.
int dbCtChiralCollectWedges(CtTable *ct) {
  WedgeTables &t = tables();
  t.wedges.clear();
  auto collect = [&] {
    for (int i = 0; i < ct->ctAttrCount; ++i) {
      const CtAttribute *attr = &ct->ctAttrs[i];
      int first, second;
      if (!dbCtIsWedgeType(attr->type) || !dbCtWedgeAtoms(attr, &first, &second)) continue;
      const int bond = dbCtWedgeBondBetween(ct, first, second);
      if (bond >= 0) t.wedges.push_back({attr->type, first, second, bond + 1});
    }
    return (int)t.wedges.size();
  };
  return utlGuardAllocElse("dbCtChiralCollectWedges", collect, [&] {
    t.wedges.clear();
    return -1;
  });
}

int dbCtChiralWedgeCount(void) { return (int)tables().wedges.size(); }

// The index is not checked. The pointer holds only until the wedges are collected again.
const DbCtWedgeEntry *dbCtChiralWedgeAt(int index) { return &tables().wedges[(size_t)index]; }

void dbCtChiralClearCentres(void) { tables().centres.clear(); }

// Each atom has one entry, which gathers its wedges. False means that memory ran out; a fifth
// wedge is ignored and still returns true.
bool dbCtChiralAddCentreEntry(int atom, int other, int kind, int attr) {
  std::vector<DbCtCentreEntry> &centres = tables().centres;
  DbCtCentreEntry *centre = nullptr;
  for (DbCtCentreEntry &c : centres)
    if (c.atom == atom) centre = &c;
  if (centre == nullptr) {
    const bool added = utlGuardAlloc("dbCtChiralAddCentreEntry", false, [&] {
      centres.push_back(DbCtCentreEntry{atom, 0, {}, {}, {}});
      return true;
    });
    if (!added) return false;
    centre = &centres.back();
  }
  if (centre->count == 4) return true;
  centre->others[centre->count] = other;
  centre->kinds[centre->count] = kind;
  centre->attrs[centre->count] = attr;
  ++centre->count;
  return true;
}

int dbCtChiralCentreCount(void) { return (int)tables().centres.size(); }

// The index is not checked, and adding another centre may move the entries, so the pointer must
// not be kept across additions.
const DbCtCentreEntry *dbCtChiralCentreAt(int index) { return &tables().centres[(size_t)index]; }

extern "C" {

// Returns 1 with two arrays of four slots that pass to the caller, 0 when there is nothing to draw
// and -1 on failure. Go by this value and not by *count, which may already hold the neighbour
// count when the arrays are null.
KPX_API int DB_CT_CHIRAL_ASSIGN_WEDGES(CtTable *ct, int atom, int *reserved, int **bondIds, int *count,
                                       int **directions) {
  if (count != nullptr) *count = 0;
  if (bondIds != nullptr) *bondIds = nullptr;
  if (directions != nullptr) *directions = nullptr;
  if (ct == nullptr || atom < 1 || atom > ct->atomCount || reserved == nullptr || bondIds == nullptr ||
      count == nullptr || directions == nullptr)
    return argFail(kAssign);
  const int c = atom - 1;
  const CtAtomAttr *entry = dbCtChiralEntry(ct, c);
  if (entry == nullptr) return 0;
  const int value = entry->value.i;
  if (value != CtChiralityN && value != CtChiralityI && value != CtChiralityU) return 0;
  const int n = ct->atoms[c].neighbourCount;
  *count = n;
  *reserved = 0;
  if (n != 3 && n != 4) {
    *count = 0;
    return 0;
  }
  // Must come before chooseWedges, which asks whether bonds lie in a ring.
  if (!DB_CT_UTL_FIND_RINGS(ct)) {
    UTL_ERROR_ADD_TRACE(kAssign);
    return -1;
  }
  const double *coords = dbCtChiralCoords2d(ct);
  if (coords == nullptr) return 0;

  int nb[4];
  CtBond *bonds[4];
  sortedNeighbours(ct, c, nb, bonds);
  int dirs[4] = {2, 2, 2, 2};
  if (value != CtChiralityU) geometricDirections(coords, c, nb, n, value == CtChiralityI, dirs);
  if (chooseWedges(ct, c, nb, bonds, n, dirs) < 0) {
    UTL_ERROR_ADD_TRACE(kAssign);
    return -1;
  }
  int *ids = (int *)UTL_DMEM_CALLOC(4, sizeof(int), __FILE__, __LINE__);
  int *out = ids != nullptr ? (int *)UTL_DMEM_CALLOC(4, sizeof(int), __FILE__, __LINE__) : nullptr;
  // The second array is requested only after the first succeeds, so a null out covers both
  // failures.
  if (out == nullptr) {
    UTL_ERROR_PUSH();
    if (ids != nullptr) UTL_DMEM_FREE(ids, __FILE__, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_ASSIGN_WEDGES - Out of Memory");
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    // The bond's position in the CT's array plus one gives its 1-based number; 0 fills an unused
    // slot.
    ids[i] = i < n ? (int)(bonds[i] - ct->bonds) + 1 : 0;
    out[i] = dirs[i];
  }
  *bondIds = ids;
  *directions = out;
  return 1;
}

KPX_API int DB_CT_CHIRAL_COMPUTE_CHIRALITY(CtTable *ct, const int *others, const int *kinds, int wedgeCount, int centre,
                                           const double *coords, int use3D, int *out) {
  static const char kTrace[] = "DB_CT_CHIRAL_COMPUTE_CHIRALITY";
  if (out == nullptr) return argFail(kTrace);
  *out = CtChiralityU;
  if (ct == nullptr || centre < 1 || centre > ct->atomCount || coords == nullptr || wedgeCount < 0 ||
      (wedgeCount > 0 && (others == nullptr || kinds == nullptr)))
    return argFail(kTrace);
  const int r = computeChirality(ct, others, kinds, wedgeCount, centre, coords, use3D, out);
  if (r < 0) UTL_ERROR_ADD_TRACE(kTrace);
  return r;
}

// When fix is zero, each end with a chirality entry is marked by the type of its wedge. Otherwise
// the wedges are first grouped by centre and then tested against the stored values: agreeing
// centres are marked and the wedges of the others are emptied. A mark is 255 for undefined and 1
// for defined.
KPX_API int DB_CT_CHIRAL_FIX_WEDGE_BONDS(CtTable *ct, int fix, const double *coords, unsigned char **marks) {
  if (marks == nullptr || ct == nullptr || (fix && coords == nullptr)) {
    argFail(kFix);
    return 0;
  }
  *marks = nullptr;
  // A stereocentre needs at least three bonds. This is a success with *marks null, so callers must
  // allow for that.
  if (ct->bondCount < 3) return 1;
  unsigned char *mark = (unsigned char *)UTL_DMEM_CALLOC((size_t)ct->atomCount, 1, __FILE__, __LINE__);
  if (mark == nullptr) {
    UTL_ERROR_ADD_TRACE(kFix);
    return 0;
  }
  dbCtChiralClearCentres();
  bool ok = true;
  for (int i = 0; i < ct->ctAttrCount && ok; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int ends[2];
    if (!dbCtIsWedgeType(attr->type) || !dbCtWedgeAtoms(attr, &ends[0], &ends[1])) continue;
    if (ends[0] < 1 || ends[1] < 1 || ends[0] > ct->atomCount || ends[1] > ct->atomCount) continue;
    // Both ends are looked at, since one bond may join two stereocentres; the second end sees the
    // wedge from its wide side.
    for (int e = 0; e < 2 && ok; ++e) {
      if (dbCtChiralEntry(ct, ends[e] - 1) == nullptr) continue;
      if (!fix) mark[ends[e] - 1] = attr->type == CtCtWedgeEither ? 255 : 1;
      else ok = dbCtChiralAddCentreEntry(ends[e], ends[1 - e], dbCtWedgeKind(attr->type, e == 1), i);
    }
  }
  for (int k = 0; fix && ok && k < dbCtChiralCentreCount(); ++k) {
    const DbCtCentreEntry &centre = *dbCtChiralCentreAt(k);
    int stored = 0;
    const int agrees = centreAgrees(ct, centre, coords, 0, &stored);
    if (agrees < 0) ok = false;
    else if (agrees > 0) mark[centre.atom - 1] = stored == CtChiralityU ? 255 : 1;
    else emptyCentreWedges(ct, centre);
  }
  if (!ok) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(mark, __FILE__, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kFix);
    return 0;
  }
  *marks = mark;
  return 1;
}

// Needs the centre table filled beforehand. Returns the atom when its wedges agree. Otherwise it
// returns 0, after emptying the wedges on disagreement or with the error pending on failure.
KPX_API int DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES(int index, CtTable *ct, const double *coords, int use3D) {
  if (index < 0 || index >= dbCtChiralCentreCount() || ct == nullptr || coords == nullptr) return 0;
  const DbCtCentreEntry &centre = *dbCtChiralCentreAt(index);
  if (centre.atom > ct->atomCount) return 0;
  int stored = 0;
  const int agrees = centreAgrees(ct, centre, coords, use3D, &stored);
  if (agrees > 0) return centre.atom;
  if (agrees < 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CHECK_CHIRAL_WEDGES");
    return 0;
  }
  emptyCentreWedges(ct, centre);
  return 0;
}

}  // extern "C"
