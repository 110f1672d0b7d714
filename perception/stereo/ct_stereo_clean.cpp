// Keeping the stereo attributes of a CT consistent with its constitution:
// the clean-up of double-bond values, the check of chirality and
// double-bond values, marking possible stereocentres, lone relative centres
// and the neighbour order of opaque Markush atoms.
#include <vector>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "ct_cip_internal.h"
#include "ct_stereo_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// The calls here drop stereo values that the structure does not support and mark atoms that could
// be stereocentres. The clean-up sweeps the double bonds through isDoubleBondStereo, which removes
// failing values, and then hands bonds whose ranking leaned on others to validateStereoBonds. The
// check tests chirality atom by atom, then inverts one bond value at a time in a copy and searches
// for that copy in the CT. Order matters: rings are found before the clean-up sweep, and the
// search structure is prepared before the copy is taken. The relative-centre call counts every
// class first and demotes lone members afterwards.
const char kCleanTrace[] = "DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES";
const char kCheckTrace[] = "DB_CT_UTL_CHECK_STEREO_ATTRIBUTES";
const char kMarkTrace[] = "DB_CT_UTL_MARK_CHIRAL_CENTERS";

// Takes the first stereo entry. The found flag is needed because a return of 0 alone would not
// tell a missing entry from a stored value of 0.
int stereoValue(const CtBond &bond, bool *found) {
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code == CtBondStereo) {
      *found = true;
      return bond.attrs[i].value.i;
    }
  *found = false;
  return 0;
}

// Moves an unknown double-bond value onto the first end that can be a
// hetero stereocentre: 1 moved, 0 no such end, -1 failure.
int moveUnknownToAtom(CtTable *ct, int bond) {
  const CtBond &b = ct->bonds[bond - 1];
  for (int end : {b.atom1, b.atom2}) {
    const CtAtom &a = ct->atoms[end];
    // Carbon (6) and nitrogen (7) are passed over, so a sulfur end (16) with three neighbours
    // takes the unknown value, while the oxygen of the same S=O bond fails the neighbour count
    // below.
    if (a.atomClass != CtAtomElement || a.classValue.number == 6 || a.classValue.number == 7) continue;
    if (a.neighbourCount < 3 || a.neighbourCount > 4) continue;
    // The bond index is 0-based here and the atom number in the next call is 1-based, hence bond -
    // 1 beside end + 1.
    if (!dbCtUtlRemoveStereo(ct, bond - 1)) return -1;
    if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, end + 1, CtAtomChiralityFull, CtChiralityU, 0, 0)) return -1;
    return 1;
  }
  return 0;
}

int cleanFail() {
  UTL_ERROR_ADD_TRACE(kCleanTrace);
  return -1;
}

int checkFail() {
  UTL_ERROR_ADD_TRACE(kCheckTrace);
  return 0;
}

// Double-bond values whose inversion is found in the prepared CT go.
void checkBonds(CtTable *ct, CtTable *copy) {
  // Built once and reused by later calls; it holds only the shared stereo words, without the time
  // limit that the self-search record adds.
  static DbSrch2SrchCtrl ctrl = dbCtUtlStereoSearchCtrl();
  for (int bond = 1; bond <= ct->bondCount; ++bond) {
    bool found = false;
    const int value = stereoValue(ct->bonds[bond - 1], &found);
    if (!found || (value != CtBondStereoN && value != CtBondStereoI)) continue;
    const int inverted = value == CtBondStereoN ? CtBondStereoI : CtBondStereoN;
    if (!DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(copy, bond, CtBondStereo, inverted)) break;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_STRUCTURE(copy, ct, &ctrl);
    if (hits == nullptr) break;
    const int count = DB_SRCH2_GET_HIT_COUNT(hits);
    DB_SRCH2_FREE_HITS(hits);
    if (count <= 0) {
      // No hit means the value is real. The copy gets it back, since the next bond's pattern must
      // differ from the CT in its own value only.
      if (!DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(copy, bond, CtBondStereo, value)) break;
      continue;
    }
    // A hit shows that both values describe one molecule, so the entry goes from the CT and the
    // copy alike; they must stay in step for the bonds still to come.
    if (!dbCtUtlRemoveStereo(ct, bond - 1) || !dbCtUtlRemoveStereo(copy, bond - 1)) break;
  }
  UTL_ERROR_CLEAR();  // a failed search leaves the rest unchecked
}

// With a null mask all atoms are tested and the double bonds follow. With a mask, which needs one
// byte per atom, only atoms whose byte is exactly 1 are tested and the bonds are left alone. The
// context is set up for this call and freed on both ways out of the loop.
int checkStereo(CtTable *ct, const unsigned char *mask) {
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kCheckTrace);
    return checkFail();
  }
  CipContext *ctx = DB_CT_CHIRAL_CIP_SETUP();
  if (ctx == nullptr) return checkFail();
  for (int atom = 1; atom <= ct->atomCount; ++atom) {
    if (mask != nullptr && mask[atom - 1] != 1) continue;
    if (!DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[atom - 1], CtAtomChirality)) continue;
    const int r = DB_CT_CHIRAL_IS_ASYM(ct, atom, ctx);
    if (r < 0) {
      // Freeing the context is bracketed so that the error of the failed test is still the pending
      // one when the trace is added.
      UTL_ERROR_PUSH();
      DB_CT_CHIRAL_CIP_FREE(ctx);
      UTL_ERROR_POP();
      return checkFail();
    }
    // Zero means the atom is no stereocentre. Its entry goes at once, so the atoms after it are
    // tested without that value.
    if (r == 0) {
      dbCtUtlRemoveChirality(ct, atom - 1);  // not checked
      UTL_ERROR_CLEAR();
    }
  }
  DB_CT_CHIRAL_CIP_FREE(ctx);
  if (mask != nullptr) return 1;
  // Preparation comes before the duplication, so the copy starts from the CT as prepared and bond
  // numbers agree between the two.
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 1)) return checkFail();
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  if (copy == nullptr) return checkFail();
  checkBonds(ct, copy);
  DB_CT_DELETE_CT(copy);
  return 1;
}

}  // namespace

extern "C" {

// Returns 1 when a value was moved or removed, 0 when nothing changed or the CT has no bonds, and
// -1 on failure. The threshold is the smallest ring size in which a double bond may keep stereo; 0
// rules out ring bonds altogether.
KPX_API int DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(CtTable *ct, int threshold) {
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kCleanTrace);
    return cleanFail();
  }
  if (!DB_CT_RINGS_FindRingsAndMarkDoubleBonds(ct, threshold)) return cleanFail();
  if (dbCtUtlCachedCip(1) == nullptr) return cleanFail();
  if (ct->bondCount == 0) return 0;
  std::vector<int> remembered;
  bool changed = false, removed = false;
  const int swept = utlGuardAlloc(kCleanTrace, -1, [&] {
    for (int bond = 1; bond <= ct->bondCount; ++bond) {
      CtBond *b = &ct->bonds[bond - 1];
      int type = 0;
      const int read = dbCtUtlBondTypeTerm(b, &type);
      if (read < 0) return cleanFail();
      if (read == 0 || type != CtBondDouble || !DB_CT_BONDP_ATTR_EXISTS(b, CtBondStereo)) continue;
      int value = 0;
      if (!DB_CT_GET_BONDP_ATTR(b, CtBondStereo, &value)) return cleanFail();
      // An unknown value is first offered to an end atom. Only if neither end takes it does the
      // bond go on to the ordinary test.
      if (value == CtBondStereoU) {
        const int moved = moveUnknownToAtom(ct, bond);
        if (moved < 0) return cleanFail();
        if (moved > 0) {
          changed = true;
          continue;
        }
      }
      int pairA[2], pairB[2];
      // The two trailing flags ask for failing entries to be dropped and for converging bonds to
      // be self-searched immediately.
      const int r = isDoubleBondStereo(ct, bond, pairA, pairB, threshold, 1, 1);
      if (r < 0) return cleanFail();
      if (r == 0) removed = true;
      if (r == CipStatusConverging) remembered.push_back(bond);
    }
    return 0;
  });
  if (swept < 0) return -1;
  // A converging bond was ranked with the help of other stereo values, so its result is in doubt
  // once one of those has gone. A value moved to an atom sets only changed and does not bring on
  // this re-check.
  if (!remembered.empty() && removed && !validateStereoBonds(ct, remembered.data(), (int)remembered.size()))
    return cleanFail();
  return changed || removed ? 1 : 0;
}

KPX_API int DB_CT_UTL_CHECK_STEREO_ATTRIBUTES(CtTable *ct, const unsigned char *mask) { return checkStereo(ct, mask); }

// The null mask selects every atom, so this call runs the double-bond check as well.
KPX_API int DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(CtTable *ct) { return checkStereo(ct, nullptr); }

// Returns the number of atoms newly marked as unknown centres, or -1. Atoms marked before a
// failure keep their mark.
KPX_API int DB_CT_UTL_MARK_CHIRAL_CENTERS(CtTable *ct, int carbon, int hetero, int relative) {
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "UTL", "ERROR", "INVALID_ARGUMENT", kMarkTrace);
    UTL_ERROR_ADD_TRACE(kMarkTrace);
    return -1;
  }
  int marked = 0;
  for (int atom = 1; atom <= ct->atomCount; ++atom) {
    const CtAtom &a = ct->atoms[atom - 1];
    if (a.atomClass != CtAtomElement || DB_CT_ATOMP_ATTR_EXISTS(&a, CtAtomChirality)) continue;
    const int z = a.classValue.number;
    // Carbon answers to one flag and nitrogen, phosphorus and sulfur (7, 15, 16) to the other.
    // With carbon 1 and hetero 0 a sulfur atom is skipped; other elements are skipped whatever the
    // flags.
    if (!(z == 6 ? carbon : (z == 7 || z == 15 || z == 16) ? hetero : 0)) continue;
    CipContext *ctx = dbCtUtlCachedCip(1);
    if (ctx == nullptr) {
      UTL_ERROR_ADD_TRACE(kMarkTrace);
      return -1;
    }
    const int r = DB_CT_CHIRAL_IS_ASYM(ct, atom, ctx);
    // A failed test is no answer: the call fails rather than mark the atom.
    if (r < 0 ||
        (r > 0 && !DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, atom, CtAtomChiralityFull, CtChiralityU, relative ? 1 : 0, 0))) {
      UTL_ERROR_ADD_TRACE(kMarkTrace);
      return -1;
    }
    if (r > 0) ++marked;
  }
  return marked;
}

// Needs two passes, as a class can have its second member on the last atom. With two entries in
// class (1, 1) and one in (1, 2), only the last becomes U with group 0.
KPX_API int DB_CT_UTL_FIX_UNIQUE_RELATIVE_CENTERS(CtTable *ct) {
  if (ct == nullptr) return 0;
  DbCtRelativeClasses classes;
  // Only the count needs a start value; a class slot is filled when its pair is first met.
  classes.count = 0;
  int changed = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    for (int i = 0; i < atom.attrCount; ++i)
      if (atom.attrs[i].code == CtAtomChirality && !dbCtUtlCountRelativeClass(&classes, &atom.attrs[i])) ++changed;
  }
  changed += dbCtUtlDemoteLoneRelatives(ct, &classes);
  if (changed == 0) return 0;
  dbCtNoteChange(ct);
  return 1;
}

// Resets the declared neighbour order of opaque Markush atoms by zeroing its count. Atoms with
// fewer than two neighbours or declared places are skipped, and the CT is noted as changed only if
// a count was reset.
KPX_API int DB_CT_UTL_CLEAN_BOND_ORDERING_ATTRIBUTES(CtTable *ct) {
  if (ct == nullptr) return 0;
  int dropped = 0;
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom &a = ct->atoms[i];
    if (a.atomClass != CtAtomMarkushRef || a.neighbourCount < 2 || a.declaredOrderCount < 2) continue;
    if (a.markushDef == nullptr || a.markushDef->markushClass != MarkushClassOpaque) continue;
    a.declaredOrderCount = 0;
    dropped = 1;
  }
  if (dropped) dbCtNoteChange(ct);
  return dropped;
}

}  // extern "C"
