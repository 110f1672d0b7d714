// Stereocentre tests: whether an atom can be a stereocentre and of which
// kind, whether a double bond can carry E/Z stereo, and whether the stereo
// marks of a CT matter: a structural test of the atom (with a nitrogen
// pattern) and the CIP ranking's status.
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/search2d.h"
#include "ct_cip_internal.h"
#include "ct_stereo_internal.h"
#include "rarozoduz.h"

namespace {

// Decides whether atoms and double bonds can carry stereo, in two stages: a structural test of
// element, bonds, terminal neighbours and free valences, then the CIP ranking of the neighbours.
// The structural test comes first where both are used, and it consults a nitrogen pattern that is
// parsed once and shared with its search record. Functions that take a ranking context pass it
// through to the ranking, while the two that scan a whole table make one on demand and free it
// before returning. Atoms are 1-based in the exported calls and 0-based in the neighbour arrays
// and the ranking.
const char kNitrogenText[] = "N[not=NC={{S,O}},NHev:=#Hev,NH(Hev)(Hev)Hev]";

// Parsed once and kept; a failed parse is tried again at the next use.
CtTable *gNitrogenPattern = nullptr;
// Shared by all nitrogen searches; startAtom must be set anew before each one.
DbSrch2SrchCtrl gNitrogenCtrl;

// Lends the shared pattern, which the caller must not delete. The pointer is set last, so a
// non-null pattern comes with a filled record.
int nitrogenPattern(CtTable **out) {
  if (gNitrogenPattern == nullptr) {
    CtTable *t = DB_IMPORT_KPX(kNitrogenText);
    if (t == nullptr) {
      if (!UTL_ERROR_IS_SET())
        UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "TEMPLATE_PARSE_FAILED", "DB_CT_CHIRAL_CHECK_NITROGEN");
      return 0;
    }
    gNitrogenCtrl = DbSrch2SrchCtrl();
    gNitrogenCtrl.hitMode = DbSrch2HitsSymmetryChecked;
    // Only the existence of a hit matters, so the search may stop at the first one.
    gNitrogenCtrl.maxHits = 1;
    gNitrogenCtrl.rootAtom = 1;
    gNitrogenPattern = t;
  }
  *out = gNitrogenPattern;
  return 1;
}

// The first value of a code on the atom; false when it has none.
bool firstAtomValue(const CtAtom &atom, int code, int *value) {
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == code) {
      *value = atom.attrs[i].value.i;
      return true;
    }
  return false;
}

// Two terminal neighbours of one element count as equal unless their isotope
// labels tell them apart; charges are not compared.
bool sameTerminal(const CtAtom &a, const CtAtom &b) {
  // Two unlabelled atoms are equal and so are two with label 2, but a label 2 against no label, or
  // against 3, makes them different.
  int ma = 0, mb = 0;
  const bool la = firstAtomValue(a, CtAtomIsotope, &ma), lb = firstAtomValue(b, CtAtomIsotope, &mb);
  if (!la && !lb) return true;
  return la && lb && ma == mb;
}

// Ranks every neighbour of the 1-based atom; 1 with *status (and order, pair
// as 0-based atoms), 0 on failure with the error pending. A centre of more
// than four neighbours is refused: the ranking's arrays hold four.
int rankAll(CtTable *ct, int atom, CipContext *ctx, int *status, int *order, int *pair, int stereoTest) {
  const CtAtom &a = ct->atoms[atom - 1];
  const int n = a.neighbourCount;
  if (n > 4) {
    UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", "dbCtChiralCipPriority");
    return 0;
  }
  // The ranking is given an order array in every case; scratch serves callers that want only the
  // status.
  int neighbours[4], scratch[4];
  for (int i = 0; i < n; ++i) neighbours[i] = a.neighbours[i].neighbour;
  return dbCtChiralCipPriority(ct, atom - 1, n, neighbours, order ? order : scratch, status, ctx, pair, stereoTest);
}

bool atomOk(CtTable *ct, int atom) { return ct != nullptr && atom >= 1 && atom <= ct->atomCount; }

int argFail(const char *function) {
  UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
  return -1;
}

// The plain-U chirality entry of an element atom, nullptr when it has none.
const CtAtomAttr *plainU(const CtAtom &atom) {
  // The first chirality entry decides: if it is not U, or carries a modifier, later entries are
  // not considered.
  if (atom.atomClass != CtAtomElement) return nullptr;
  for (int i = 0; i < atom.attrCount; ++i)
    if (atom.attrs[i].code == CtAtomChirality)
      return atom.attrs[i].value.i == CtChiralityU && atom.attrs[i].third.chiral.modifier == 0 ? &atom.attrs[i]
                                                                                               : nullptr;
  return nullptr;
}

}  // namespace

extern "C" {

// Returns 1 when the pattern matches at the atom, 0 when it does not and -1 on failure. The
// arguments are not checked here; DB_CT_CHIRAL_IS_CHIRAL_TYPE has done so before it calls.
KPX_API int DB_CT_CHIRAL_CHECK_NITROGEN(CtTable *ct, int atom) {
  CtTable *pattern = nullptr;
  if (!nitrogenPattern(&pattern)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CHECK_NITROGEN");
    return -1;
  }
  gNitrogenCtrl.startAtom = atom;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, ct, &gNitrogenCtrl);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CHECK_NITROGEN");
    return -1;
  }
  const int found = DB_SRCH2_GET_HIT_COUNT(hits) > 0 ? 1 : 0;
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

// Returns 1 for a possible centre, 0 for none and -1 on failure; an invalid atom is a plain 0. A
// set anyElement overrides the carbon and hetero switches. Both counters are optional and written
// only with 1.
KPX_API int DB_CT_CHIRAL_IS_CHIRAL_TYPE(CtTable *ct, int atom, int carbon, int hetero, int anyElement, int *ringBonds,
                                        int *doubleBonds) {
  static const char kTrace[] = "DB_CT_CHIRAL_IS_CHIRAL_TYPE";
  if (!carbon && !hetero && !anyElement) return 0;
  if (!atomOk(ct, atom)) return 0;
  CtAtom &a = ct->atoms[atom - 1];
  if (a.atomClass != CtAtomElement) return 0;
  const int z = a.classValue.number;
  const bool pOrS = z == 15 || z == 16;
  if (!anyElement) {
    if (z == 6) {
      if (!carbon) return 0;
    } else if (z == 7 || pOrS) {
      if (!hetero) return 0;
    } else {
      return 0;
    }
  }
  const int n = a.neighbourCount;
  if (n < 2 || n > 4) return 0;
  // Three neighbours suffice for carbon, nitrogen, phosphorus and sulphur, two only for the last
  // two. Other elements, admitted by anyElement, need four.
  if (n == 3 && z != 6 && z != 7 && !pOrS) return 0;
  if (n == 2 && !pOrS) return 0;

  int rings = 0, doubles = 0, explicitH = 0;
  for (int k = 0; k < n; ++k) {
    CtBond *bond = a.neighbours[k].bond;
    int type = 0;
    const int read = dbCtUtlBondTypeTerm(bond, &type);
    // A result of 0 means no usable bond type and thus no centre; a negative one is a failure, and
    // both are handed on unchanged.
    if (read <= 0) {
      if (read < 0) UTL_ERROR_ADD_TRACE(kTrace);
      return read;
    }
    // Up to two double bonds are allowed on phosphorus and sulphur, none on other elements.
    if (type == CtBondDouble) {
      if (!pOrS || ++doubles > 2) return 0;
    } else if (type != CtBondSingle) {
      return 0;
    }
    if (bond->presenceMask & CtBondInRing) ++rings;
  }
  // Each terminal neighbour is compared with those before it, so a pair is tested once. Two
  // unlabelled chlorines already end the test here, without a ranking.
  for (int k = 0; k < n; ++k) {
    const CtAtom &x = ct->atoms[a.neighbours[k].neighbour];
    if (x.atomClass != CtAtomElement || x.neighbourCount >= 2) continue;
    // A hydrogen with any attribute, such as an isotope label, is not counted, because it can
    // differ from a plain one.
    if (x.classValue.number == 1 && x.attrCount == 0) ++explicitH;
    for (int j = 0; j < k; ++j) {
      const CtAtom &y = ct->atoms[a.neighbours[j].neighbour];
      if (y.atomClass != CtAtomElement || y.neighbourCount >= 2 || y.classValue.number != x.classValue.number) continue;
      if (sameTerminal(x, y)) return 0;
    }
  }
  // Without a plain explicit hydrogen, two neighbours need at least one ring bond. With one, the
  // atom must have four neighbours, or three if it is phosphorus or sulphur.
  if (explicitH == 0) {
    if (n == 2 && rings == 0) return 0;
  } else if (n != 4 && !(n == 3 && pOrS)) {
    return 0;
  }
  int freeValence = 0;
  if (!DB_CT_GET_ATOMP_FREE_VALENCES(ct, &a, &freeValence)) {
    UTL_ERROR_ADD_TRACE(kTrace);
    return -1;
  }
  // This value is sorted out before the sums below, which would otherwise take it for a count.
  if (freeValence == -100) return 0;
  // A free valence weighs like a hydrogen: one explicit hydrogen plus one free valence makes two
  // alike positions, hence no centre.
  if (explicitH + freeValence >= 2) return 0;
  // At least three positions must be filled. Sulphur with two neighbours and no free valence gives
  // 2 and is refused; with one free valence it gives 3 and goes on.
  if (n + (freeValence < 0 ? 0 : freeValence) <= 2) return 0;
  if (z == 7) {
    // A three-neighbour nitrogen without free valence needs all its bonds in rings, and one with a
    // free valence of 1 is refused. The pattern search runs only for those that remain.
    if (freeValence == 0 && n == 3 && rings != 3) return 0;
    if (freeValence == 1 && n == 3) return 0;
    const int r = DB_CT_CHIRAL_CHECK_NITROGEN(ct, atom);
    if (r < 0) {
      UTL_ERROR_ADD_TRACE(kTrace);
      return -1;
    }
    if (r == 0) return 0;
  }
  if (ringBonds != nullptr) *ringBonds = rings;
  if (doubleBonds != nullptr) *doubleBonds = doubles;
  return 1;
}

// Returns 1 only when constitution alone separates the neighbours; an order that rests on other
// stereo values gives 0.
KPX_API int DB_CT_CHIRAL_IS_ASYM(CtTable *ct, int atom, CipContext *ctx) {
  const int type = DB_CT_CHIRAL_IS_CHIRAL_TYPE(ct, atom, 1, 1, 0, nullptr, nullptr);
  if (type <= 0) {
    if (type < 0) UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_IS_CHIRAL");
    return type;
  }
  int status = 0;
  if (!rankAll(ct, atom, ctx, &status, nullptr, nullptr, 0)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_IS_CHIRAL");
    return -1;
  }
  return status == CipStatusConstitution ? 1 : 0;
}

// Bit 1 of flags asks for the structural test and bit 2 for the ranking. The result is 0 for no
// centre, 1 for possible, 2 when constitution decides, 4 when the order is of stereo or converging
// status, and -1 on failure.
KPX_API int DB_CT_CHIRAL_IS_CHIRAL(CtTable *ct, int atom, int flags, CipContext *ctx) {
  static const char kTrace[] = "DB_CT_CHIRAL_IS_CHIRAL";
  if (!atomOk(ct, atom)) return argFail(kTrace);
  int rings = 0, doubles = 0;
  if (flags & 1) {
    const int type = DB_CT_CHIRAL_IS_CHIRAL_TYPE(ct, atom, 1, 1, 0, &rings, &doubles);
    if (type < 0) {
      UTL_ERROR_ADD_TRACE(kTrace);
      return -1;
    }
    if (type == 0) return 0;
  }
  if (!(flags & 2)) return 1;
  int status = 0;
  if (!rankAll(ct, atom, ctx, &status, nullptr, nullptr, 0)) {
    UTL_ERROR_ADD_TRACE(kTrace);
    return -1;
  }
  if (status == CipStatusConstitution) return 2;
  if (status == CipStatusStereo || status == CipStatusConverging) return 4;
  // Any other status, such as a tie, is dropped only if the structural test ran and found neither
  // ring nor double bonds. With flags 3 and two ring bonds the answer is 1; without bit 1 it is 1
  // as well.
  return (flags & 1) && rings == 0 && doubles == 0 ? 0 : 1;
}

// Skips the structural test and ranks with the stereo test switched on, so its answer can differ
// from DB_CT_CHIRAL_IS_ASYM. More than four neighbours is an argument error here.
KPX_API int DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL(CtTable *ct, int atom, CipContext *ctx) {
  static const char kTrace[] = "DB_CT_CHIRAL_IS_CHIRAL_SYMMETRICAL";
  if (!atomOk(ct, atom) || ct->atoms[atom - 1].neighbourCount > 4) return argFail(kTrace);
  int status = 0;
  if (!rankAll(ct, atom, ctx, &status, nullptr, nullptr, 1)) {
    UTL_ERROR_ADD_TRACE(kTrace);
    return -1;
  }
  return status == CipStatusConstitution ? 1 : 0;
}

// Applies to atoms with exactly four singly bonded neighbours. Both arrays are required, and they
// are written only when the result is 1.
KPX_API int DB_CT_CHIRAL_IS_PROCHIRAL(CtTable *ct, int atom, int *pair, int *order, CipContext *ctx) {
  static const char kTrace[] = "DB_CT_CHIRAL_IS_PROCHIRAL";
  if (!atomOk(ct, atom) || pair == nullptr || order == nullptr) return argFail(kTrace);
  const CtAtom &a = ct->atoms[atom - 1];
  if (a.neighbourCount != 4) return 0;
  for (int k = 0; k < 4; ++k) {
    int type = 0;
    const int read = dbCtUtlBondTypeTerm(a.neighbours[k].bond, &type);
    if (read <= 0) {
      if (read < 0) UTL_ERROR_ADD_TRACE(kTrace);
      return read;
    }
    if (type != CtBondSingle) return 0;
  }
  int status = 0, ranked[4], tied[2];
  if (!rankAll(ct, atom, ctx, &status, ranked, tied, 0)) {
    UTL_ERROR_ADD_TRACE(kTrace);
    return -1;
  }
  if (status == CipStatusTied) return 0;
  // The ranking works with 0-based atoms; callers receive 1-based ones.
  for (int i = 0; i < 4; ++i) order[i] = ranked[i] + 1;
  pair[0] = tied[0] + 1;
  pair[1] = tied[1] + 1;
  return 1;
}

// Returns 1 unless an end has more than two substituents or two that tie. The bond's own type is
// not read, so the caller chooses which bonds to ask about.
KPX_API int DB_CT_CHIRAL_IS_ZE(CtTable *ct, int bond, CipContext *ctx) {
  static const char kTrace[] = "DB_CT_CHIRAL_IS_ZE";
  if (ct == nullptr || bond < 1 || bond > ct->bondCount) return argFail(kTrace);
  const CtBond &b = ct->bonds[bond - 1];
  if (b.atom1 < 0 || b.atom2 < 0) return argFail(kTrace);
  const int ends[2] = {b.atom1, b.atom2};
  for (int e = 0; e < 2; ++e) {
    const CtAtom &atom = ct->atoms[ends[e]];
    int others[2], n = 0;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int x = atom.neighbours[k].neighbour;
      if (x == ends[1 - e]) continue;
      if (n == 2) return 0;
      others[n++] = x;
    }
    // An end with one substituent or none has nothing to rank and does not speak against stereo.
    if (n < 2) continue;
    int status = 0, ranked[2];
    if (!dbCtChiralCipPriority(ct, ends[e], 2, others, ranked, &status, ctx, nullptr, 0)) {
      UTL_ERROR_ADD_TRACE(kTrace);
      return -1;
    }
    if (status == CipStatusTied) return 0;
  }
  return 1;
}

// Returns 1 at the first element atom with a chirality value whose ranking status is stereo or
// converging. A failure also gives 0 with its error cleared, so callers cannot tell it from a no.
KPX_API int DB_CT_CHIRAL_CT_IS_SYM(CtTable *ct) {
  if (ct == nullptr) return 0;
  CipContext *ctx = nullptr;
  int result = 0;
  for (int atom = 1; atom <= ct->atomCount && result == 0; ++atom) {
    const CtAtom &a = ct->atoms[atom - 1];
    if (a.atomClass != CtAtomElement || !DB_CT_ATOMP_ATTR_EXISTS(&a, CtAtomChirality)) continue;
    // The context is made at the first marked atom, which spares tables without chirality the
    // setup.
    if (ctx == nullptr && (ctx = DB_CT_CHIRAL_CIP_SETUP()) == nullptr) break;
    int status = 0;
    if (!rankAll(ct, atom, ctx, &status, nullptr, nullptr, 0)) break;
    if (status == CipStatusStereo || status == CipStatusConverging) result = 1;
  }
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_IS_CHIRAL");
    UTL_ERROR_CLEAR();
  }
  if (ctx != nullptr) DB_CT_CHIRAL_CIP_FREE(ctx);
  return result;
}

// Returns 0 when there is no plain U mark or on failure, 1 when the neighbours of all such centres
// can be told apart, and 2 when at least one centre ties. With remove set, tied centres lose their
// mark.
KPX_API int DB_CT_CHIRAL_TEST_U_CHIRALITY(CtTable *ct, int remove) {
  if (ct == nullptr) return 0;
  CipContext *ctx = nullptr;
  int result = 0;
  bool failed = false;
  for (int atom = 1; atom <= ct->atomCount; ++atom) {
    if (plainU(ct->atoms[atom - 1]) == nullptr) continue;
    if (ctx == nullptr && (ctx = DB_CT_CHIRAL_CIP_SETUP()) == nullptr) {
      failed = true;
      break;
    }
    int status = 0;
    if (!rankAll(ct, atom, ctx, &status, nullptr, nullptr, 0)) {
      failed = true;
      break;
    }
    if (status != CipStatusTied) {
      // A later distinct centre must not lower a 2 already found.
      if (result == 0) result = 1;
      continue;
    }
    result = 2;
    // Without removal the first tie settles the answer; with it the scan goes on so that every
    // tied centre is handled.
    if (!remove) break;
    dbCtUtlRemoveChirality(ct, atom - 1);
    UTL_ERROR_CLEAR();  // the removal's result is not checked
  }
  if (ctx != nullptr) DB_CT_CHIRAL_CIP_FREE(ctx);
  // Marks removed before the failure stay removed although the result is 0.
  if (failed) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  return result;
}

}  // extern "C"
