// Same-structure matching: the 2D search finds what the first CT asks for in
// the second; the reverse check here makes sure every attribute the second
// CT's atoms and bonds carry is carried equally by the first's. Attribute
// lists are read directly from the records, so no getter can fail.
#include <strings.h>

#include "srch2_internal.h"

namespace {

// The first entry of a code, with the given name when name is non-NULL.
template <class Attr>
const Attr *findAttr(const Attr *attrs, int count, int code, const char *name) {
  for (int i = 0; i < count; ++i) {
    const Attr &attr = attrs[i];
    if (attr.code != code) continue;
    if (name == nullptr || (attr.second.text != nullptr && strcmp(attr.second.text, name) == 0)) return &attr;
  }
  return nullptr;
}

const CtAtomAttr *atomAttr(const CtAtom *atom, int code) {
  return findAttr(atom->attrs, atom->attrCount, code, nullptr);
}

// A named entry; an entry without a name matches no name.
const CtAtomAttr *namedAtomAttr(const CtAtom *atom, int code, const char *name) {
  // Without this test a null name would reach findAttr as "no name asked for" and match the first
  // entry of the code.
  return name != nullptr ? findAttr(atom->attrs, atom->attrCount, code, name) : nullptr;
}

const CtBondAttr *bondAttr(const CtBond *bond, int code) {
  return findAttr(bond->attrs, bond->attrCount, code, nullptr);
}

const CtBondAttr *namedBondAttr(const CtBond *bond, int code, const char *name) {
  return name != nullptr ? findAttr(bond->attrs, bond->attrCount, code, name) : nullptr;
}

bool textsEqualIgnoringCase(const char *a, const char *b) {
  // Two missing texts are equal, but a missing text differs from an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  return strcasecmp(a, b) == 0;
}

bool isUnknownChirality(const CtAtomAttr *chirality) {
  // A non-zero modifier makes the entry count as known, even with the value U.
  return chirality->value.i == CtChiralityU && chirality->third.chiral.modifier == 0;
}

bool sameMarkushReference(const CtAtom *a, const CtAtom *b) {
  // A shared definition settles it without looking at names. Otherwise the names decide, case
  // included, and two unnamed references are equal.
  if (a->markushDef != nullptr && a->markushDef == b->markushDef) return true;
  const char *an = a->classValue.name;
  const char *bn = b->classValue.name;
  if (an == nullptr || bn == nullptr) return an == bn;
  return strcmp(an, bn) == 0;
}

// The check runs one way: b's attributes are looked up on a, so the argument order matters.
// Missing entries on a are replaced by a default for isotope, formal charge and spin, and count as
// a mismatch for fractional charge and user data.
int compareAtoms(const CtAtom *a, const CtAtom *b, const DbSrch2SrchCtrl &ctrl, bool compareDegrees) {
  // Markush references carry a name in classValue, other atoms a number, so the class of b decides
  // which member is read.
  if (b->atomClass == CtAtomMarkushRef) {
    if (!sameMarkushReference(a, b)) return 0;
  } else if (a->classValue.number != b->classValue.number) {
    return 0;
  }
  if (compareDegrees && a->neighbourCount != b->neighbourCount) return 0;
  if ((a->presenceMask & CtAtomInRing) != (b->presenceMask & CtAtomInRing)) return 0;
  const CtAtomAttr *chirality = atomAttr(a, CtAtomChirality);
  if (b->attrCount == 0) {
    // With nothing to loop over, a's own chirality still has to be weighed: mode 0 ignores it,
    // mode 2 accepts it if unknown, and other modes reject it.
    if (ctrl.compareChirality != 0 && chirality != nullptr)
      return ctrl.compareChirality == 2 && isUnknownChirality(chirality) ? 1 : 0;
    return 1;
  }
  for (int i = 0; i < b->attrCount; ++i) {
    const CtAtomAttr &want = b->attrs[i];
    const CtAtomAttr *own = nullptr;
    switch (want.code) {
      case CtAtomIsotope:
        if (ctrl.compareIsotopes == 0) break;
        own = atomAttr(a, CtAtomIsotope);
        // The class numbers are already known to be equal, so b's nominal mass can stand in for
        // a's. If that mass is 12, an explicit 12 on b matches an unmarked a, and 13 does not.
        if ((own != nullptr ? own->value.i : dbCtNominalMass(b)) != want.value.i) return 0;
        break;
      case CtAtomFractionalCharge:
        if (ctrl.compareCharges == 0) break;
        own = atomAttr(a, CtAtomFractionalCharge);
        // Compared as exact doubles, and a missing entry does not count as 0.
        if (own == nullptr || own->value.d != want.value.d) return 0;
        break;
      case CtAtomFormalCharge:
        if (ctrl.compareCharges == 0) break;
        own = atomAttr(a, CtAtomFormalCharge);
        // No entry means charge 0, so an explicit 0 on b matches an a without one.
        if ((own != nullptr ? own->value.i : 0) != want.value.i) return 0;
        break;
      case CtAtomSpin:
        if (ctrl.compareCharges == 0) break;
        own = atomAttr(a, CtAtomSpin);
        if ((own != nullptr ? own->value.i : CtSpinSinglet) != want.value.i) return 0;
        break;
      case CtAtomChirality:
        // The 2D search has compared the stereo values themselves.
        if (ctrl.compareChirality == 0 || chirality != nullptr) break;
        // Reached when b has chirality and a has none; that passes if b's is unknown and the mode
        // is 2.
        if (!(isUnknownChirality(&want) && ctrl.compareChirality == 2)) return 0;
        break;
      case CtAtomUserValue:
        // The name must match with its case, the value without regard to case. An entry of b
        // without a name fails.
        own = namedAtomAttr(a, CtAtomUserValue, want.second.text);
        if (own == nullptr || !textsEqualIgnoringCase(own->value.text, want.value.text)) return 0;
        break;
      case CtAtomUserFlag:
        own = namedAtomAttr(a, CtAtomUserFlag, want.second.text);
        if (own == nullptr || own->value.i != want.value.i) return 0;
        break;
      default: break;
    }
  }
  return 1;
}

int compareBonds(const CtBond *a, const CtBond *b, const DbSrch2SrchCtrl &ctrl, bool lenient) {
  if (a->simpleType != b->simpleType) {
    // Leniency accepts a plain bond at once, before the ring and attribute checks below.
    if (lenient && a->attrCount == 0 && a->expression == nullptr) return 1;
    // Under modes 0 and 2 a differing simple type does not decide by itself; the ring bit and the
    // attributes still do.
    if (ctrl.compareBondStereo == 1) return 0;
  }
  if ((a->presenceMask & CtBondInRing) != (b->presenceMask & CtBondInRing)) return 0;
  for (int i = 0; i < b->attrCount; ++i) {
    const CtBondAttr &want = b->attrs[i];
    const CtBondAttr *own = nullptr;
    switch (want.code) {
      case CtBondTypeTerm:
        own = bondAttr(a, CtBondTypeTerm);
        if (own == nullptr || own->value.i != want.value.i) return 0;
        break;
      case CtBondStereo:
        // The 2D search has compared the stereo values themselves.
        if (ctrl.compareBondStereo == 0) break;
        own = bondAttr(a, CtBondStereo);
        // Mode 2 treats unknown stereo on b as equal to no stereo entry on a.
        if (ctrl.compareBondStereo == 2 && want.value.i == CtBondStereoU && own == nullptr) break;
        if (own == nullptr) return 0;
        break;
      case CtBondUserType:
        own = bondAttr(a, CtBondUserType);
        if (own == nullptr || !textsEqualIgnoringCase(own->value.text, want.value.text)) return 0;
        break;
      case CtBondUserFlag:
        own = namedBondAttr(a, CtBondUserFlag, want.second.text);
        if (own == nullptr || own->value.i != want.value.i) return 0;
        break;
      case CtBondUserValue:
        own = namedBondAttr(a, CtBondUserValue, want.second.text);
        if (own == nullptr || !textsEqualIgnoringCase(own->value.text, want.value.text)) return 0;
        break;
      default: break;
    }
  }
  return 1;
}

// Returns a copy, so a null control becomes all zeros, which switches the isotope, charge and
// stereo comparisons off.
DbSrch2SrchCtrl ctrlOrZero(const DbSrch2SrchCtrl *ctrl) {
  DbSrch2SrchCtrl words;
  if (ctrl != nullptr) return *ctrl;
  memset(&words, 0, sizeof(words));
  return words;
}

}  // namespace

extern "C" {

// Compares neighbour counts too, which DB_SRCH2_MATCH_HITS leaves to its compareDegrees argument.
KPX_API int DbSrch2MatchCompareAtoms(CtAtom *a, CtAtom *b, DbSrch2SrchCtrl *ctrl) {
  if (a == nullptr || b == nullptr) return 0;
  return compareAtoms(a, b, ctrlOrZero(ctrl), true);
}

KPX_API int DbSrch2MatchCompareBonds(CtBond *a, CtBond *b, DbSrch2SrchCtrl *ctrl) {
  if (a == nullptr || b == nullptr) return 0;
  return compareBonds(a, b, ctrlOrZero(ctrl), false);
}

// Returns 1 as soon as one hit passes, and 0 when none does or there are no hits. A failing bond
// moves on to the next hit. The ignore array is indexed by the 0-based atoms of first; a non-zero
// entry skips that atom.
KPX_API int DB_SRCH2_MATCH_HITS(DbSrch2SrchCtrl *ctrl, CtTable *first, CtTable *second, DbSrch2Hits *hits,
                                const int *ignore, int compareBondsToo, int compareDegrees, int lenientBonds) {
  if (first == nullptr || second == nullptr) return 0;
  DbSrch2SrchCtrl words = ctrlOrZero(ctrl);
  int hitCount = DB_SRCH2_GET_HIT_COUNT(hits);
  for (int h = 0; h < hitCount; ++h) {
    for (int p = 1; p <= first->atomCount; ++p) {
      if (ignore != nullptr && ignore[p - 1] != 0) continue;
      const CtAtom *pa = &first->atoms[p - 1];
      // A Markush reference may cover several structure atoms; an ordinary atom must have a single
      // partner. The comparison below uses the first partner.
      if (DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h) > 1 && pa->atomClass != CtAtomMarkushRef) return 0;
      int s = DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, 0);
      // Mappings are 1-based, so 0 or a number past the end means the atom has no usable partner.
      if (s < 1 || s > second->atomCount) return 0;
      const CtAtom *sa = &second->atoms[s - 1];
      // An atom failure ends the whole check: later hits map atoms alike.
      if (pa->atomClass != sa->atomClass || !compareAtoms(pa, sa, words, compareDegrees != 0)) return 0;
    }
    if (!compareBondsToo) return 1;
    bool bondsPass = true;
    for (int b = 1; b <= first->bondCount && bondsPass; ++b) {
      int sb = DB_SRCH2_GET_BOND_MAPPING(b, hits, h);
      if (sb < 1 || sb > second->bondCount) {
        bondsPass = false;
        break;
      }
      const CtBond *pb = &first->bonds[b - 1];
      // atom1 and atom2 are 0-based and index ignore directly. A bond is skipped when both its
      // ends are ignored; with one end ignored it is still compared.
      if (ignore != nullptr && ignore[pb->atom1] != 0 && ignore[pb->atom2] != 0) continue;
      bondsPass = compareBonds(pb, &second->bonds[sb - 1], words, lenientBonds != 0) != 0;
    }
    if (bondsPass) return 1;
  }
  return 0;
}

// Returns 1 for the same structure, 0 for different ones and -1 on failure. Two null CTs count as
// the same.
KPX_API int DB_SRCH2_MATCH_CTS(DbSrch2SrchCtrl *ctrl, CtTable *first, CtTable *second) {
  if (first == nullptr && second == nullptr) return 1;
  if (first == nullptr || second == nullptr) {
    UTL_ERROR_SET("DB_SRCH2", "MATCH", "ERROR", "INVALID OR NULL CT", "DB_SRCH2_MATCH_CTS");
    UTL_ERROR_ADD_TRACE("DB_SRCH2_MATCH_CTS");
    return -1;
  }
  // These counts are cheap to compare before the search. Equality also matters for the result: a
  // hit alone would show that first is contained in second, not that nothing is left over.
  if (first->atomCount != second->atomCount || first->bondCount != second->bondCount) return 0;
  if (DB_CT_CT_GET_HEAVY_ATOM_COUNT(first) != DB_CT_CT_GET_HEAVY_ATOM_COUNT(second)) return 0;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(first, second, ctrl);
  if (hits == nullptr) {
    if (!UTL_ERROR_IS_SET()) return 0;  // nothing found is no failure
    UTL_ERROR_ADD_TRACE("DB_SRCH2_MATCH_CTS");
    return -1;
  }
  // Bonds and neighbour counts are compared, without leniency and with no atom ignored.
  int same = DB_SRCH2_GET_HIT_COUNT(hits) > 0 ? DB_SRCH2_MATCH_HITS(ctrl, first, second, hits, nullptr, 1, 1, 0) : 0;
  DB_SRCH2_FREE_HITS(hits);
  return same;
}

}  // extern "C"
