// Double-bond stereo perception: which double bonds can carry stereo, their
// N/I values from 3D or 2D coordinates, and the self-search that tells a
// real stereo bond from one whose inversion is the same molecule.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kpxchem/core/ct_atomdist.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "ct_cip_internal.h"
#include "ct_stereo_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kPerceiveTrace[] = "DB_CT_UTL_STEREO_PERCEIVE_MARK_RING";
const char kTestTrace[] = "isDoubleBondStereo";
const char kRecheckTrace[] = "validateStereoBonds";
const int kDefaultRingBonds = 8;

int gRingBonds = -1;  // read from PERCEIVE_RING_BONDS at the first perception

// The environment is read once, so later changes to the variable have no effect. "0", "FALSE" and
// "NO" give 0, text starting with a digit goes through atoi ("12" gives 12), and anything else,
// unset or "-5" included, gives 8. The result is thus not taken for the -1 that means unread.
int ringBondThreshold() {
  if (gRingBonds >= 0) return gRingBonds;
  const char *text = getenv("PERCEIVE_RING_BONDS");
  if (text == nullptr) gRingBonds = kDefaultRingBonds;
  else if (strcmp(text, "0") == 0 || UTL_STR_CMP_NOCASE(text, "FALSE") == 0 || UTL_STR_CMP_NOCASE(text, "NO") == 0)
    gRingBonds = 0;
  else if (text[0] >= '0' && text[0] <= '9') gRingBonds = atoi(text);
  else gRingBonds = kDefaultRingBonds;
  return gRingBonds;
}

// The first stereo value of a bond; 0 with none.
int stereoValue(const CtBond &bond) {
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code == CtBondStereo) return bond.attrs[i].value.i;
  return 0;
}

bool hasStereo(const CtBond &bond) { return DB_CT_BONDP_ATTR_EXISTS(&bond, CtBondStereo) != 0; }

// Replaces the bond's stereo value or adds one; 1, or 0 with the error pending.
int putStereo(CtTable *ct, int bond, int value) {
  if (hasStereo(ct->bonds[bond - 1])) return DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond, CtBondStereo, value) != 0;
  return DB_CT_UTL_ADD_BOND_ATTR(ct, bond, CtBondStereo, value) != 0;
}

// The removal whose failure the callers clear.
void dropStereo(CtTable *ct, int bond) {
  if (!hasStereo(ct->bonds[bond - 1])) return;
  UTL_ERROR_PUSH();
  dbCtUtlRemoveStereo(ct, bond - 1);
  UTL_ERROR_POP();
}

// The structural tests of step 2 for one end: 1 passes, 0 fails, -1 error.
int endCanCarryStereo(CtTable *ct, int atom, const CtBond *doubleBond) {
  const CtAtom &a = ct->atoms[atom];
  // The count includes the other end of the double bond, so an end must have one or two further
  // neighbours.
  if (a.neighbourCount < 2 || a.neighbourCount > 3) return 0;
  // Other atom classes pass on the neighbour count alone; the element and bond type tests below do
  // not apply to them.
  if (a.atomClass != CtAtomElement) return 1;
  for (int k = 0; k < a.neighbourCount; ++k) {
    const CtAtom &x = ct->atoms[a.neighbours[k].neighbour];
    // With two neighbours, one of them is the other end. If the remaining one is hydrogen the end
    // fails, as in =CH2 with one hydrogen stored. With three neighbours a hydrogen is accepted.
    if (a.neighbourCount == 2 && x.atomClass == CtAtomElement && x.classValue.number == 1) return 0;
    CtBond *bond = a.neighbours[k].bond;
    if (bond == doubleBond) continue;
    int type = 0;
    const int read = dbCtUtlBondTypeTerm(bond, &type);
    if (read < 0) return -1;
    // A second multiple bond rules the end out, as at the middle atom of C=C=C. A bond without a
    // type term does not.
    if (read > 0 && type != CtBondSingle) return 0;
  }
  return 1;
}

// Steps 6.1 to 6.5: 1 when the inverted bond is a different molecule, 0 when
// it is found (the value is gone then), -1 on failure.
int selfSearch(CtTable *ct, int bond, int hadEntry) {
  CtBond &b = ct->bonds[bond - 1];
  int before = 0;
  if (hadEntry) {
    before = stereoValue(b);
    // An unknown value has no inverse to search for. The result 2 tells isDoubleBondStereo to
    // leave the entry alone and report 1.
    if (before == CtBondStereoU || before == CtBondStereoUStar) return 2;
    if (before != CtBondStereoN && !DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond, CtBondStereo, CtBondStereoN)) return -1;
  }
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  if (copy == nullptr) return -1;
  int hits = -1;
  if (hadEntry) {
    if (DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(copy, bond, CtBondStereo, CtBondStereoI))
      hits = dbCtUtlSelfSearch(copy, ct, dbCtUtlStereoSelfSearchCtrl(), nullptr);
  } else if (DB_CT_UTL_ADD_BOND_ATTR(ct, bond, CtBondStereo, CtBondStereoN)) {
    if (DB_CT_UTL_ADD_BOND_ATTR(copy, bond, CtBondStereo, CtBondStereoI))
      hits = dbCtUtlSelfSearch(copy, ct, dbCtUtlStereoSelfSearchCtrl(), nullptr);
    if (hits < 0) dropStereo(ct, bond);  // no value of ours left behind
  }
  // The brackets keep the error of a failed search pending while the copy is freed.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  if (hits < 0) return -1;
  if (hits == 0) {
    if (!hadEntry) dropStereo(ct, bond);
    else if (before != CtBondStereoN && !DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond, CtBondStereo, before)) return -1;
    return 1;
  }
  // The inverse is the same molecule, so neither value means anything and the entry goes, whether
  // it was a trial or the bond's own.
  dropStereo(ct, bond);
  return 0;
}

// The undecided bonds' re-check works on a copy of the CT; true on success.
bool recheckPass(CtTable *ct, CtTable *copy, const int *bonds, int n, bool *removed) {
  *removed = false;
  for (int i = 0; i < n; ++i) {
    const int bond = bonds[i];
    // Bonds emptied by an earlier pass, or earlier in this one, are skipped.
    if (!hasStereo(copy->bonds[bond - 1])) continue;
    const int value = stereoValue(copy->bonds[bond - 1]);
    const int inverted = value == CtBondStereoN ? CtBondStereoI : CtBondStereoN;
    if (!DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(copy, bond, CtBondStereo, inverted)) return false;
    const int hits = dbCtUtlSelfSearch(copy, ct, dbCtUtlStereoSelfSearchCtrl(), nullptr);
    if (hits < 0) return false;
    if (hits == 0) {
      // Restoring the value keeps the copy equal to the CT for the next bond. The failure returns
      // may leave it inverted, which does no harm as validateStereoBonds then discards the copy.
      if (!DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(copy, bond, CtBondStereo, value)) return false;
      continue;
    }
    // Both tables lose the entry, so the bonds after this one are already searched without it.
    if (!dbCtUtlRemoveStereo(ct, bond - 1) || !dbCtUtlRemoveStereo(copy, bond - 1)) return false;
    *removed = true;
  }
  return true;
}

// Reads the CT's 3D points, else its 2D points; nullptr when it has neither.
const double *coordinates(CtTable *ct) {
  // 3D points win over 2D points, and a failed 3D read falls back to 2D with its error cleared.
  // Both kinds are later indexed with three numbers per atom.
  for (int type : {(int)CtCtCoord3d, (int)CtCtCoord2d}) {
    if (!DB_CT_CT_ATTR_EXISTS(ct, type)) continue;
    double *points = nullptr;
    int count = 0;
    if (DB_CT_GET_CT_ATTR(ct, type, &points, &count) && points != nullptr) return points;
    UTL_ERROR_CLEAR();
  }
  return nullptr;
}

// The side of the bond A=B that the substituents' geometry gives: N, I, 0
// (no value) or -1 (undecided). pair holds A's and B's substituents.
int geometryValue(const double *p, int atomCount, int A, int B, const int *pairA, const int *pairB) {
  // Sorting by atom index makes the value a parity of the stored order: the substituent with the
  // lower index stands for each end, whatever its rank.
  const int a1 = pairA[0] < pairA[1] ? pairA[0] : pairA[1], a2 = pairA[0] < pairA[1] ? pairA[1] : pairA[0];
  const int b1 = pairB[0] < pairB[1] ? pairB[0] : pairB[1], b2 = pairB[0] < pairB[1] ? pairB[1] : pairB[0];
  double vA[3], vB[3], vAB[3], nA[3], nB[3], w[3], m[3];
  KQ_3DVEC_2POINT_NORM(&p[3 * A], &p[3 * a1], vA);
  KQ_3DVEC_2POINT_NORM(&p[3 * B], &p[3 * b1], vB);
  KQ_3DVEC_2POINT_NORM(&p[3 * A], &p[3 * B], vAB);
  // A substituent almost in line with the bond gives no usable normal, so the answer is undecided
  // rather than a guess.
  if (KQ_3DVEC_CROSS_NORM(vA, vAB, nA) < 0.1) return -1;
  if (KQ_3DVEC_CROSS_NORM(vB, vAB, nB) < 0.1) return -1;
  // A second substituent must lie on the other side of the bond axis.
  const struct {
    int end, second;
    const double *n;
  } seconds[2] = {{A, a2, nA}, {B, b2, nB}};
  for (const auto &s : seconds) {
    // An index at or beyond atomCount is not an atom of the CT and has no point to read, so the
    // test is passed over.
    if (s.second >= atomCount) continue;
    KQ_3DVEC_2POINT_NORM(&p[3 * s.end], &p[3 * s.second], w);
    if (KQ_3DVEC_CROSS_NORM(w, vAB, m) < 0.1) return -1;
    // Both substituents of one end lie on the same side, which no flat double bond allows; the
    // result is no value.
    if (KQ_3DVEC_DOT(s.n, m) > 0) return 0;
  }
  // Parallel normals mean that the lower-index substituents share a side. With A at (0,0), B at
  // (1,0), a1 at (-1,1) and b1 at (2,1), both normals point along -z, the product is positive and
  // the value is I. Moving b1 to (2,-1) turns its normal round and gives N.
  const double d = KQ_3DVEC_DOT(nA, nB);
  if (d > 0) return CtBondStereoI;
  if (d < 0) return CtBondStereoN;
  return 0;
}

int perceiveFail() {
  UTL_ERROR_ADD_TRACE(kPerceiveTrace);
  return 0;
}

}  // namespace

// Passes repeat because removing one value can make the inverse of a bond tested earlier match. If
// bond 3 passes and bond 7 then loses its value, bond 3 has to be searched again. The loop ends,
// since a further pass needs a removal and none adds an entry: n bonds with one entry each take at
// most n + 1 passes.
int validateStereoBonds(CtTable *ct, const int *bonds, int n) {
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE(kRecheckTrace);
    return 0;
  }
  bool ok = true, removed = true;
  while (ok && removed) ok = recheckPass(ct, copy, bonds, n, &removed);
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  if (!ok) {
    UTL_ERROR_ADD_TRACE(kRecheckTrace);
    return 0;
  }
  return 1;
}

extern "C" {

// Returns -1 on failure, 0 when the bond cannot carry stereo, and otherwise a positive status.
// Ring marks must be up to date before the call. The stereoEntry flag governs removal after a
// failed structural or ranking test; a failed self-search removes the entry regardless. A zero
// selfSearchFlag returns converging bonds untested, leaving their re-check to the caller.
KPX_API int isDoubleBondStereo(CtTable *ct, int bond, int *pairA, int *pairB, int threshold, int stereoEntry,
                               int selfSearchFlag) {
  if (ct == nullptr || bond < 1 || bond > ct->bondCount || pairA == nullptr || pairB == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kTestTrace);
    UTL_ERROR_ADD_TRACE(kTestTrace);
    return -1;
  }
  CtBond &b = ct->bonds[bond - 1];
  bool stereo = b.atom1 >= 0 && b.atom2 >= 0;
  if (stereo && (b.presenceMask & CtBondInRing)) {
    const int ring = CT_BOND_SMALLEST_RING(ct, bond - 1);
    // The stored size is a single byte, so rings of 256 or more are kept as 0; the comparison
    // below uses the full number.
    b.smallestRing = (unsigned char)(ring > 0 && ring < 256 ? ring : 0);
    // With a threshold of 8, a bond in a six-membered ring is refused and one in an eight-membered
    // ring goes on. A threshold of 0 refuses every ring bond.
    if (threshold == 0 || ring < threshold) stereo = false;
  }
  for (int end : {b.atom1, b.atom2}) {
    if (!stereo) break;
    const int r = endCanCarryStereo(ct, end, &b);
    if (r < 0) {
      UTL_ERROR_ADD_TRACE(kTestTrace);
      return -1;
    }
    stereo = r == 1;
  }
  int r = 0;
  if (stereo) {
    r = DB_CT_CHIRAL_GET_STEREO_EZ_PR(ct, bond, pairA, pairB, dbCtUtlCachedCip(1));
    if (r < 0) {
      UTL_ERROR_ADD_TRACE(kTestTrace);
      return -1;
    }
  }
  if (r == 0) {
    if (stereoEntry) dropStereo(ct, bond);
    return 0;
  }
  if (r == CipStatusConstitution || (r == CipStatusConverging && !selfSearchFlag)) return r;
  const int s = selfSearch(ct, bond, hasStereo(b) ? 1 : 0);
  if (s < 0) {
    UTL_ERROR_ADD_TRACE(kTestTrace);
    return -1;
  }
  if (s == 2) return 1;  // an unknown value stays as it is
  return s == 1 ? r : 0;
}

KPX_API int DB_CT_UTL_STEREO_PERCEIVE(CtTable *ct) {
  return DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(ct, ringBondThreshold());
}

KPX_API int DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(CtTable *ct, int threshold) {
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kPerceiveTrace);
    return perceiveFail();
  }
  // Without points the call still runs, but it only tests bonds that already have an entry and
  // assigns no values.
  const double *points = coordinates(ct);
  if (!DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, threshold)) return perceiveFail();
  // Fetched ahead of the sweep, so that a failure ends the call before any bond is tested.
  if (dbCtUtlCachedCip(1) == nullptr) return perceiveFail();
  std::vector<int> remembered;
  bool undecided = false;
  // The guard surrounds the sweep because push_back can throw. Returns inside the lambda leave
  // only the lambda, so its result is checked again below.
  const int swept = utlGuardAlloc(kPerceiveTrace, 0, [&] {
    for (int bond = 1; bond <= ct->bondCount; ++bond) {
      CtBond *b = &ct->bonds[bond - 1];
      int type = 0;
      const int read = dbCtUtlBondTypeTerm(b, &type);
      if (read < 0) return perceiveFail();
      if (read == 0 || type != CtBondDouble) continue;
      const bool entry = hasStereo(*b);
      if (points == nullptr && !entry) continue;
      int pairA[2], pairB[2];
      const int r = isDoubleBondStereo(ct, bond, pairA, pairB, threshold, entry ? 1 : 0, 0);
      if (r < 0) return perceiveFail();
      if (r == 0 || points == nullptr) continue;
      b = &ct->bonds[bond - 1];
      if (hasStereo(*b)) {
        int value = 0;
        if (!DB_CT_GET_BONDP_ATTR(b, CtBondStereo, &value)) {
          // An entry that cannot be read as one simple value is left as it stands; other read
          // errors fail the call.
          if (!UTL_ERROR_IS("NON_SIMPLE")) return perceiveFail();
          UTL_ERROR_CLEAR();
          continue;
        }
        // A stored unknown is not overwritten from the coordinates, but it counts as undecided for
        // the re-check.
        if (value == CtBondStereoU || value == CtBondStereoUStar) {
          undecided = true;
          continue;
        }
      }
      const int value = geometryValue(points, ct->atomCount, b->atom1, b->atom2, pairA, pairB);
      if (value < 0) undecided = true;
      if (value <= 0) continue;
      if (!putStereo(ct, bond, value)) return perceiveFail();
      if (r == CipStatusConverging) remembered.push_back(bond);
    }
    return 1;
  });
  if (!swept) return 0;
  // The remembered bonds were ranked with the help of other stereo values. If every bond was
  // decided those values are there and the costly searches are spared; otherwise the remembered
  // bonds must prove themselves.
  if (!remembered.empty() && undecided && !validateStereoBonds(ct, remembered.data(), (int)remembered.size()))
    return perceiveFail();
  return 1;
}

}  // extern "C"
