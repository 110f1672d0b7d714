// Single chirality and double-bond stereo values: conversion between the
// R/S, D/L, N/I, E/Z and C/T conventions, the CIP and D/L template orders
// they rest on, removal of all values, the stereocentre test and the bit
// mask of a bond expression.
#include <stdio.h>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ct_stereo.h"
#include "kpxchem/search2d.h"
#include "ct_cip_internal.h"
#include "rarozoduz.h"

namespace {

// Converts chirality and double-bond stereo values between conventions by ranking the neighbours
// and reducing that order to a parity or a side comparison. A chirality conversion asks cipParity,
// dlParity or both, and comparing the two parities links R/S with D/L. The D/L order comes from a
// substructure search with a template that is parsed at first use and then shared, together with
// its search record, by later calls. The ranking and conversion functions return a positive number
// for an answer, 0 for none and -1 for failure with a trace. The strip, centre and expression
// functions stand apart from this machinery.
const char kDlTemplateText[] = "C(H)(C=Het)(HetAny)C(Any)(Any)Any";
// Template atoms whose matches give the D/L order.
const int kDlOrderAtoms[4] = {2, 3, 5, 7};

// Parsed once and kept; a failed parse is tried again at the next use.
CtTable *gDlTemplate = nullptr;
// Filled by dlTemplate along with the template; startAtom is rewritten before each search, so its
// value between calls carries no meaning.
DbSrch2SrchCtrl gDlCtrl;

// Three or four neighbours qualify an atom of any class. Two qualify only nitrogen, phosphorus and
// sulphur, and rsPriority then fills the order up with virtual neighbours.
bool rankableCentre(const CtAtom &atom) {
  const int n = atom.neighbourCount;
  if (n < 2 || n > 4) return false;
  if (n > 2) return true;
  if (atom.atomClass != CtAtomElement) return false;
  const int z = atom.classValue.number;
  return z == 7 || z == 15 || z == 16;
}

// CIP order as four 1-based numbers with the virtual neighbours last.
int rsPriority(CtTable *ct, int atom, int *order, CipContext *ctx) {
  const CtAtom &a = ct->atoms[atom - 1];
  // This test also bounds n to 4, the size of the arrays filled below.
  if (!rankableCentre(a)) return 0;
  const int n = a.neighbourCount;
  int neighbours[4], ranked[4], status = 0;
  for (int i = 0; i < n; ++i) neighbours[i] = a.neighbours[i].neighbour;
  if (!dbCtChiralCipPriority(ct, atom - 1, n, neighbours, ranked, &status, ctx, nullptr, 0)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_GET_RS_PRIORITY");
    return -1;
  }
  // Neither a tie nor a failure writes order, so callers may read it only after a positive result.
  if (status == CipStatusTied) return 0;
  for (int i = 0; i < n; ++i) order[i] = ranked[i] + 1;
  // Virtual numbers lie above every real 1-based atom number. In a table of 10 atoms a
  // two-neighbour centre gets 11 and 12 behind its ranked pair, while a three-neighbour centre
  // gets only 12.
  if (n == 2) order[2] = ct->atomCount + 1;
  if (n < 4) order[3] = ct->atomCount + 2;
  return status;
}

// Lends the shared template to the caller, who must not delete it. On 0 the pointer is still null
// and *out is not written.
int dlTemplate(CtTable **out) {
  if (gDlTemplate == nullptr) {
    CtTable *t = DB_IMPORT_KPX(kDlTemplateText);
    if (t == nullptr || !DB_CT_UTL_CLASSIFY_MARKUSHES(t)) {
      if (t == nullptr && !UTL_ERROR_IS_SET())
        UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "TEMPLATE_PARSE_FAILED", "DB_CT_CHIRAL_GET_DL_PRIORITY");
      // The push and pop keep the pending error intact while the table that failed classification
      // is deleted; t may also be null here.
      UTL_ERROR_PUSH();
      DB_CT_DELETE_CT(t);
      UTL_ERROR_POP();
      return 0;
    }
    // The record is filled before gDlTemplate is set, so a non-null template implies a ready
    // record. One hit is enough, and root atom 1 together with startAtom ties the template's first
    // atom to the atom asked about.
    gDlCtrl = DbSrch2SrchCtrl();
    gDlCtrl.hitMode = DbSrch2HitsUniqueAtoms;
    gDlCtrl.maxHits = 1;
    gDlCtrl.markushExpansion = 2;
    gDlCtrl.rootAtom = 1;
    gDlTemplate = t;
  }
  *out = gDlTemplate;
  return 1;
}

// 1 with the parity of the CIP order, 0 when there is none, -1 on failure.
int cipParity(CtTable *ct, int atom, CipContext *ctx, int *parity, int *status) {
  int order[4];
  const int st = rsPriority(ct, atom, order, ctx);
  *status = st;
  // Without a ranking the order array is unset, so no parity is taken; *status is written in every
  // case.
  if (st <= 0) return st;
  *parity = DB_CT_UTL_IS_CHIRAL_INVERTED(order);
  return 1;
}

// Follows the contract of cipParity for the D/L order: *parity is written only when the result is
// 1.
int dlParity(CtTable *ct, int atom, int *parity) {
  int order[4];
  const int st = DB_CT_CHIRAL_GET_DL_PRIORITY(ct, atom, order);
  if (st <= 0) return st;
  *parity = DB_CT_UTL_IS_CHIRAL_INVERTED(order);
  return 1;
}

// The argument prologue's failure: "ERROR: Atom <n> not defined in
// <function>" on stderr, the function added to the trace, and -1.
int notDefined(const char *what, int n, const char *function) {
  fprintf(stderr, "ERROR: %s %d not defined in %s\n", what, n, function);
  UTL_ERROR_ADD_TRACE(function);
  return -1;
}

int convertFail() {
  UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CONVERT");
  return -1;
}

// An absent type and a failed read both give 0; the caller tells them apart by the pending error.
int bondTypeTerm(CtBond *bond, int *type) {
  *type = 0;
  if (DB_CT_GET_BONDP_ATTR(bond, CtBondTypeTerm, type)) return 1;
  return 0;
}

}  // namespace

extern "C" {

// cipParity calls rsPriority directly and so bypasses these checks; it relies on
// DB_CT_CHIRAL_CONVERT having tested the atom.
KPX_API int DB_CT_CHIRAL_GET_RS_PRIORITY(CtTable *ct, int atom, int *order, CipContext *ctx) {
  if (ct == nullptr || atom < 1 || atom > ct->atomCount || order == nullptr)
    return notDefined("Atom", atom, "DB_CT_CHIRAL_GET_RS_PRIORITY");
  return rsPriority(ct, atom, order, ctx);
}

// Writes the 1-based atoms matched by template atoms 2, 3, 5 and 7. Returns 1 for a full match, 0
// when the template does not fit at this atom and -1 on failure. After 0 the array may be partly
// filled and must not be used.
KPX_API int DB_CT_CHIRAL_GET_DL_PRIORITY(CtTable *ct, int atom, int *order) {
  if (ct == nullptr || atom < 1 || atom > ct->atomCount || order == nullptr)
    return notDefined("Atom", atom, "DB_CT_CHIRAL_GET_DL_PRIORITY");
  CtTable *pattern = nullptr;
  if (!dlTemplate(&pattern)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_GET_DL_PRIORITY");
    return -1;
  }
  gDlCtrl.startAtom = atom;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(pattern, ct, &gDlCtrl);
  if (hits == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_GET_DL_PRIORITY");
    return -1;
  }
  // A hit raises the result to 1, and a mapping that is not a positive atom number lowers it
  // again, because the parity needs all four atoms.
  int found = 0;
  if (DB_SRCH2_GET_HIT_COUNT(hits) > 0) {
    found = 1;
    for (int i = 0; i < 4; ++i) {
      order[i] = DB_SRCH2_GET_ATOM_MAPPING(kDlOrderAtoms[i], hits, 0, 0);
      if (order[i] <= 0) found = 0;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

// Returns 1 with *out converted, 0 when the value has no counterpart in the style, 2 when the
// conversion must wait for other centres, and -1 on failure. Apart from the value A, *out is
// written only with 1.
KPX_API int DB_CT_CHIRAL_CONVERT(CtTable *ct, int atom, int value, int style, int *out, CipContext *ctx) {
  // These cases pass before ct and atom are looked at, so they succeed even with a null table.
  if (value == CtChiralityU || style == CtChiralityStyleKeep) {
    *out = value;
    return 1;
  }
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) return notDefined("Atom", atom, "DB_CT_CHIRAL_CONVERT");
  // The range test lets the default branch of the switch stand for N and I; a value added to the
  // enumeration inside this range would land there too.
  if (value < CtChiralityA || value > CtChiralityI) {
    fprintf(stderr, "Chirality value %d not handled in DB_CT_CHIRAL_CONVERT\n", value);
    return convertFail();
  }
  if (value == CtChiralityA) {
    *out = CtChiralityA;
    return 0;
  }
  if (style != CtChiralityStyleNI && style != CtChiralityStyleRS && style != CtChiralityStyleDL) return 0;

  int p = 0, q = 0, status = 0, r = 0;
  switch (value) {
    case CtChiralityR:
    case CtChiralityS: {
      const bool isS = value == CtChiralityS;
      if (style == CtChiralityStyleRS) {
        *out = value;
        return 1;
      }
      r = cipParity(ct, atom, ctx, &p, &status);
      if (r < 0) return convertFail();
      if (r == 0) return 0;
      if (style == CtChiralityStyleNI) {
        *out = p == (isS ? 1 : 0) ? CtChiralityN : CtChiralityI;
        return 1;
      }
      r = dlParity(ct, atom, &q);
      if (r < 0) return convertFail();
      if (r == 0) return 0;
      *out = isS ? (p == q ? CtChiralityL : CtChiralityD) : (p == q ? CtChiralityD : CtChiralityL);
      return 1;
    }
    case CtChiralityD:
    case CtChiralityL: {
      const bool isL = value == CtChiralityL;
      if (style == CtChiralityStyleDL) {
        *out = value;
        return 1;
      }
      // The D/L parity plays the part that the CIP parity plays for R/S: D with q = 0 is N, L with
      // q = 0 is I.
      r = dlParity(ct, atom, &q);
      if (r < 0) return convertFail();
      if (r == 0) return 0;
      if (style == CtChiralityStyleNI) {
        *out = q == (isL ? 1 : 0) ? CtChiralityN : CtChiralityI;
        return 1;
      }
      // Mirrors the R/S to D/L step, so a value converted there and back returns to itself while
      // both parities stay the same.
      r = cipParity(ct, atom, ctx, &p, &status);
      if (r < 0) return convertFail();
      if (r == 0) return 0;
      *out = isL ? (p == q ? CtChiralityS : CtChiralityR) : (p == q ? CtChiralityR : CtChiralityS);
      return 1;
    }
    default: {  // N, I
      const bool isI = value == CtChiralityI;
      if (style == CtChiralityStyleNI) {
        *out = value;
        return 1;
      }
      if (style == CtChiralityStyleRS) {
        // Only this branch inspects the status: coming from N or I, the caller can convert the
        // other centres first and then ask again after a 2.
        r = cipParity(ct, atom, ctx, &p, &status);
        if (r < 0) return convertFail();
        if (r == 0) return 0;
        // The order rests on values of other centres that are not R/S yet.
        if (status == CipStatusStereo) return 2;
        *out = p == (isI ? 1 : 0) ? CtChiralityR : CtChiralityS;
        return 1;
      }
      r = dlParity(ct, atom, &q);
      if (r < 0) return convertFail();
      if (r == 0) return 0;
      *out = q == (isI ? 1 : 0) ? CtChiralityD : CtChiralityL;
      return 1;
    }
  }
}

// Writes the 0-based substituents of each end, higher ranked first, to first for atom1 and second
// for atom2. Returns 0 when an end has no substituent, more than two, or two that tie; one pair
// may have been written by then.
KPX_API int DB_CT_CHIRAL_GET_STEREO_EZ_PR(CtTable *ct, int bond, int *first, int *second, CipContext *ctx) {
  if (ct == nullptr || bond < 1 || bond > ct->bondCount)
    return notDefined("Bond", bond, "DB_CT_CHIRAL_GET_STEREO_EZ_PR");
  const CtBond &b = ct->bonds[bond - 1];
  const int ends[2] = {b.atom1, b.atom2};
  int *pairs[2] = {first, second};
  int result = 0;
  for (int e = 0; e < 2; ++e) {
    const CtAtom &atom = ct->atoms[ends[e]];
    int others[2], n = 0;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int nb = atom.neighbours[k].neighbour;
      if (nb == ends[1 - e]) continue;
      if (n == 2) return 0;
      others[n++] = nb;
    }
    int status = CipStatusConstitution;
    if (n == 0) return 0;
    if (n == 1) {
      pairs[e][0] = others[0];
      // The index one past the last atom stands in for the absent substituent, so it compares as
      // higher numbered than the real one.
      pairs[e][1] = ct->atomCount;
    } else {
      int ranked[2];
      if (!dbCtChiralCipPriority(ct, ends[e], 2, others, ranked, &status, ctx, nullptr, 0)) {
        UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_GET_STEREO_EZ_PR");
        return -1;
      }
      if (status == CipStatusTied) return 0;
      pairs[e][0] = ranked[0];
      pairs[e][1] = ranked[1];
    }
    // The result is the larger status of the two ends, which relies on the numeric order of the
    // status constants.
    if (status > result) result = status;
  }
  return result;
}

// Conversions among C/T and E/Z are a plain renaming, T with E and C with Z, and do not read the
// table. Crossing to or from N/I depends on atom numbers and needs the ranking of both ends.
KPX_API int DB_CT_CHIRAL_STEREO_CONVERT(CtTable *ct, int bond, int value, int style, int *out, CipContext *ctx) {
  if (value == 0 || value == CtBondStereoU || value == CtBondStereoUStar || style == CtStereoStyleKeep) {
    *out = value;
    return 1;
  }
  if (value < CtBondStereoC || value > CtBondStereoI || style < CtStereoStyleCT || style > CtStereoStyleNI) {
    fprintf(stderr, "Stereo value %d not handled in DB_CT_CHIRAL_STEREO_CONVERT\n", value);
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STEREO_CONVERT");
    return -1;
  }
  const bool ni = value == CtBondStereoN || value == CtBondStereoI;
  if (!ni) {
    const bool trans = value == CtBondStereoT || value == CtBondStereoE;
    if (style == CtStereoStyleCT) {
      *out = trans ? CtBondStereoT : CtBondStereoC;
      return 1;
    }
    if (style == CtStereoStyleEZ) {
      *out = trans ? CtBondStereoE : CtBondStereoZ;
      return 1;
    }
  } else if (style == CtStereoStyleNI) {
    *out = value;
    return 1;
  }
  int first[2], second[2];
  const int r = DB_CT_CHIRAL_GET_STEREO_EZ_PR(ct, bond, first, second, ctx);
  if (r < 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STEREO_CONVERT");
    return -1;
  }
  if (r == 0) return 0;
  // s: the lower-numbered substituents lie on the same sides as the higher ranked ones.
  const bool s = (first[1] < first[0]) == (second[1] < second[0]);
  // With first = {3, 7} and second = {9, 5} the higher ranked atom is the lower numbered one at
  // the first end only, so s is false. T or E then becomes I, and C or Z becomes N.
  if (!ni) {
    const bool trans = value == CtBondStereoT || value == CtBondStereoE;
    *out = trans == s ? CtBondStereoN : CtBondStereoI;
    return 1;
  }
  const bool trans = (value == CtBondStereoN) == s;
  if (style == CtStereoStyleCT) *out = trans ? CtBondStereoT : CtBondStereoC;
  else *out = trans ? CtBondStereoE : CtBondStereoZ;
  return 1;
}

// Removes the atoms' chirality values and the wedge marks of the table. A failure returns 0 at
// once and what was removed before it stays removed.
KPX_API int DB_CT_CHIRAL_STRIP_CHIRAL(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STRIP_CHIRAL");
    return 0;
  }
  for (int a = 0; a < ct->atomCount; ++a) {
    if (!DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[a], CtAtomChirality)) continue;
    if (!DB_CT_UTL_SUB_ANY_ATOM_ATTR(ct, a + 1, CtAtomChirality)) {
      UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STRIP_CHIRAL");
      return 0;
    }
  }
  const int wedges[3] = {CtCtWedgeDown, CtCtWedgeUp, CtCtWedgeEither};
  for (int type : wedges) {
    // The lookup is repeated after each deletion instead of stepping through ids, since a deletion
    // can shift them. A failed deletion has to leave the loop, or the same id would be found again
    // without end.
    for (int id = DB_CT_CT_ATTR_EXISTS(ct, type); id > 0; id = DB_CT_CT_ATTR_EXISTS(ct, type))
      if (!DB_CT_DELETE_CT_ATTR(ct, id)) {
        UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STRIP_CHIRAL");
        return 0;
      }
  }
  return 1;
}

// Removes the stereo values of the bonds and leaves atom chirality and wedges alone.
KPX_API int DB_CT_CHIRAL_STRIP_STEREO(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STRIP_STEREO");
    return 0;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    if (!DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[b], CtBondStereo)) continue;
    if (!DB_CT_UTL_SUB_BOND_ATTR(ct, b + 1, CtBondStereo)) {
      UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_STRIP_STEREO");
      return 0;
    }
  }
  return 1;
}

// Judges by element, bond types and neighbours alone, without any ranking. The four counters may
// each be null; they are zeroed only once the element and neighbour count have passed, so an
// earlier 0 leaves them untouched.
KPX_API int DB_CT_UTL_IS_CHIRAL_TYPE(CtTable *ct, int atom, int carbonFlag, int heteroFlag, int *nH, int *nF, int *nCl,
                                     int *nBr) {
  if (!carbonFlag && !heteroFlag) return 0;
  if (ct == nullptr || atom < 1 || atom > ct->atomCount) return 0;
  const CtAtom &a = ct->atoms[atom - 1];
  if (a.atomClass != CtAtomElement) return 0;
  const int z = a.classValue.number;
  if (z == 6) {
    if (!carbonFlag) return 0;
  } else if (z == 7 || z == 15 || z == 16) {
    if (!heteroFlag) return 0;
  } else {
    return 0;
  }
  if (a.neighbourCount != 3 && a.neighbourCount != 4) return 0;
  int dummy[4];
  int *counts[4] = {nH ? nH : &dummy[0], nF ? nF : &dummy[1], nCl ? nCl : &dummy[2], nBr ? nBr : &dummy[3]};
  for (int *c : counts) *c = 0;
  int ringBonds = 0, doubles = 0;
  for (int k = 0; k < a.neighbourCount; ++k) {
    CtBond *bond = a.neighbours[k].bond;
    int type = 0;
    if (!bondTypeTerm(bond, &type)) {
      // A bond without attributes is an ordinary no and its error is cleared; another error stays
      // pending behind the same result 0.
      if (UTL_ERROR_IS("NO_ATTRIBUTES")) UTL_ERROR_CLEAR();
      else UTL_ERROR_ADD_TRACE("DB_CT_UTL_IS_CHIRAL_TYPE");
      return 0;
    }
    // Phosphorus and sulphur may have one double bond here, while a second one refuses the atom.
    if (type == CtBondDouble && (z == 15 || z == 16)) {
      if (++doubles > 1) return 0;
    } else if (type != CtBondSingle) {
      return 0;
    }
    if (bond->presenceMask & CtBondInRing) ++ringBonds;
    const CtAtom &other = ct->atoms[a.neighbours[k].neighbour];
    if (other.atomClass != CtAtomElement) return 0;
    switch (other.classValue.number) {
      case 1: ++*counts[0]; break;
      case 9: ++*counts[1]; break;
      case 17: ++*counts[2]; break;
      case 35: ++*counts[3]; break;
      default: break;
    }
  }
  // A nitrogen with three neighbours counts only when all three bonds lie in rings; one with four
  // single bonds passes below.
  if (z == 7 && a.neighbourCount == 3) return ringBonds == 3 ? 1 : 0;
  return 1;
}

// The table holds triples of operator, value and mask bits. Returns 0 for bad arguments, otherwise
// 1, where a mask of 0 also covers expressions that cannot be expressed as bits.
KPX_API int DB_CT_UTL_EXPR_CONVERT(CtTable *ct, int isBond, int id, int attrType, const int *table, int tableLength,
                                   unsigned int *mask) {
  if (mask != nullptr) *mask = 0;
  if (ct == nullptr || mask == nullptr) return 0;
  if (id < 1 || id > (isBond ? ct->bondCount : ct->atomCount)) return 0;
  const CtExprNode *top = isBond ? ct->bonds[id - 1].expression : ct->atoms[id - 1].expression;
  if (top == nullptr || top->op == CtExprOr) return 1;
  // Bits gather here and reach *mask only after the whole walk, so an early exit never hands out a
  // partial mask.
  unsigned int acc = 0;
  // One leaf held by a node of operator op: false ends the walk with mask 0.
  auto take = [&](int leaf, int op) -> bool {
    int code = 0, value = 0;
    if (isBond) {
      const CtBond &b = ct->bonds[id - 1];
      if (leaf < 1 || leaf > b.attrCount) return false;
      code = b.attrs[leaf - 1].code;
      value = b.attrs[leaf - 1].value.i;
    } else {
      const CtAtom &a = ct->atoms[id - 1];
      if (leaf < 1 || leaf > a.attrCount) return false;
      code = a.attrs[leaf - 1].code;
    }
    // Leaves of other attribute types place no demand on the mask and are passed over.
    if (code != attrType) return true;
    if (!isBond || table == nullptr || tableLength <= 0) return false;
    // The first triple that fits wins: with {op, 2, 4} a leaf of value 2 under op adds bit value
    // 4. A value absent from the table voids the whole mask.
    for (int k = 0; k < tableLength; ++k)
      if (table[3 * k] == op && table[3 * k + 1] == value) {
        acc |= (unsigned int)table[3 * k + 2];
        return true;
      }
    return false;
  };
  for (int i = 0; i < top->count; ++i) {
    const CtExprChild &child = top->children[i];
    // A kind of -1 ends the child list before count is reached.
    if (child.kind == -1) break;
    if (child.kind == CtExprSubNode) {
      const CtExprNode *sub = child.value.node;
      if (sub == nullptr) continue;
      if (sub->op == CtExprOr) return 1;
      if (sub->count == 0) continue;
      for (int j = 0; j < sub->count; ++j) {
        const CtExprChild &g = sub->children[j];
        if (g.kind == -1) break;
        // The walk covers two levels; a deeper node gives mask 0.
        if (g.kind == CtExprSubNode) return 1;
        // The leaf is looked up under the operator of its own node, so one value can yield
        // different bits at the two levels.
        if (!take(g.value.leaf, sub->op)) return 1;
      }
    } else if (!take(child.value.leaf, top->op)) {
      return 1;
    }
  }
  *mask = acc;
  return 1;
}

}  // extern "C"
