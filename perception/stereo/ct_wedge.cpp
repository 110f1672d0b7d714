// Wedge bonds of a connection table: reading the wedge attributes into bond
// lists and codes, keeping the bonds' "WEDGE_BOND" texts in step, flipping
// wedges of a mirrored centre and storing checked atom pairs.
#include "kpxchem/perception/ct_wedge.h"

#include <string.h>

#include <new>
#include <vector>

#include "rarozoduz.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/structure_tools/layout2d.h"
#include "ct_wedge_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Keeps the wedge attributes of a connection table and the wedge texts on its bonds in agreement.
// An attribute names two 1-based atoms, narrow end first; dbCtWedgeBondBetween turns the pair into
// a bond, wedgeCode relates it to the bond's atom order and setBondWedgeText records the outcome.
// DB_CT_UTL_SET_WEDGE_BONDS creates wedges instead: it finds or generates 2D coordinates, lets the
// chirality calls fix and propose wedges, and stores the proposals atom by atom. A type changed in
// place has to be followed by dbCtWedgeRefreshMask, or the table's presence bits go stale.
const char kWedgeBondName[] = "WEDGE_BOND";

// The code depends on which way the bond record runs: an up wedge is CtWedgeCodeWedge when its
// narrow end is the bond's atom1 and CtWedgeCodeWedgeI when it is atom2.
int wedgeCode(int type, bool narrowIsFirst) {
  if (type == CtCtWedgeUp) return narrowIsFirst ? CtWedgeCodeWedge : CtWedgeCodeWedgeI;
  if (type == CtCtWedgeDown) return narrowIsFirst ? CtWedgeCodeDash : CtWedgeCodeDashI;
  return CtWedgeCodeEither;
}

const char *wedgeText(int code) {
  switch (code) {
    case CtWedgeCodeWedge: return "wedge";
    case CtWedgeCodeDash: return "dash";
    case CtWedgeCodeDashI: return "dashI";
    case CtWedgeCodeWedgeI: return "wedgeI";
    default: return "either";
  }
}

// The bond's "WEDGE_BOND" text, nullptr when it has none.
const char *bondWedgeText(const CtBond *bond) {
  for (int i = 0; i < bond->attrCount; ++i) {
    const CtBondAttr *entry = &bond->attrs[i];
    // An entry without a value yields an empty text rather than nullptr, so setBondWedgeText
    // modifies it instead of adding a second one.
    if (entry->code == CtBondUserValue && entry->second.text != nullptr &&
        strcmp(entry->second.text, kWedgeBondName) == 0)
      return entry->value.text != nullptr ? entry->value.text : "";
  }
  return nullptr;
}

int setBondWedgeText(CtTable *ct, int bond, const char *text) {
  const char *old = bondWedgeText(&ct->bonds[bond]);
  if (old != nullptr && strcmp(old, text) == 0) return 1;
  if (old != nullptr) return DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond + 1, CtBondUserValue, text, kWedgeBondName);
  return DB_CT_SET_BOND_ATTR(ct, bond + 1, CtBondUserValue, text, kWedgeBondName) != 0;
}

// Exchanges up and down of the wedges whose atoms pass the test.
template <typename Pick>
void flipWedges(CtTable *ct, Pick pick) {
  if (ct == nullptr) return;
  bool changed = false;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    CtAttribute *attr = &ct->ctAttrs[i];
    if (attr->type != CtCtWedgeUp && attr->type != CtCtWedgeDown) continue;
    if (!pick(attr)) continue;
    attr->type = attr->type == CtCtWedgeUp ? CtCtWedgeDown : CtCtWedgeUp;
    // The list keeps its own copy of the type, which has to change with the attribute.
    if (attr->value.list != nullptr) attr->value.list->type = attr->type;
    changed = true;
  }
  if (changed) dbCtWedgeRefreshMask(ct);
}

// The wedges whose narrow end is atom (1-based), or all for 0.
void flipCentreWedges(CtTable *ct, int atom) {
  flipWedges(ct, [atom](const CtAttribute *attr) {
    int first, second;
    return atom == 0 || (dbCtWedgeAtoms(attr, &first, &second) && first == atom);
  });
}

// The wedges drawn on the bond between two 1-based atoms, in either order.
void flipBondWedges(CtTable *ct, int a, int b) {
  flipWedges(ct, [a, b](const CtAttribute *attr) {
    int first, second;
    return dbCtWedgeAtoms(attr, &first, &second) && ((first == a && second == b) || (first == b && second == a));
  });
}

// Stores one pair as a new wedge attribute; the CT takes over the copy.
int storePair(CtTable *ct, int type, int first, int second) {
  int *pair = (int *)UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__);
  if (pair == nullptr) return 0;
  pair[0] = first;
  pair[1] = second;
  if (DB_CT_SET_CT_ATTR(ct, type, (int)CtAttrListAtoms, (char *)nullptr, (char *)nullptr, 2, pair) == 0) {
    // The pending error is set aside while the pair is freed, so the caller still sees why storing
    // failed.
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(pair, __FILE__, __LINE__);
    UTL_ERROR_POP();
    return 0;
  }
  return 1;
}

// The proposals of the wedge assignment for one atom, applied to its bonds: a bond without a
// wedge gets one, a disagreeing wedge is flipped. codes holds each bond's wedge code (0 none).
// false when an attribute cannot be made.
bool applyProposals(CtTable *ct, int atom, const int *bondIds, const int *directions, int count,
                    std::vector<int> &codes) {
  for (int k = 0; k < count; ++k) {
    const int bond = bondIds[k] - 1;
    // Direction 0 is no proposal; 1 means up, -1 down and other values either.
    if (directions[k] == 0 || bond < 0 || bond >= ct->bondCount) continue;
    const CtBond &record = ct->bonds[bond];
    if (record.atom1 != atom - 1 && record.atom2 != atom - 1) continue;
    const bool first = record.atom1 == atom - 1;
    // For atom 3 and a bond record with atom1 = 4 and atom2 = 2, first is false and other is 5; an
    // up proposal then stores the pair (3, 5) and the code CtWedgeCodeWedgeI.
    const int other = (first ? record.atom2 : record.atom1) + 1;
    int type = CtCtWedgeEither;
    if (directions[k] == 1) type = CtCtWedgeUp;
    else if (directions[k] == -1) type = CtCtWedgeDown;
    const int code = wedgeCode(type, first);
    const int existing = codes[(size_t)bond];
    if (existing == 0) {
      if (!storePair(ct, type, atom, other)) return false;
    } else if (code == CtWedgeCodeEither || existing == code || existing + code == 5) {
      continue;
    } else {
      // Flips the attribute already on the bond, whichever end is narrow, instead of adding
      // another.
      flipBondWedges(ct, atom, other);
    }
    if (!setBondWedgeText(ct, bond, wedgeText(code))) return false;
    // Recorded at once, since a later atom may get a proposal for the same bond.
    codes[(size_t)bond] = code;
  }
  return true;
}

// Wedges for the chirality values of a CT with its 2D coordinates.
bool setWedgeBonds(CtTable *ct, const double *coords) {
  unsigned char *marks = nullptr;
  int *ids = nullptr, *codes = nullptr, n = 0;
  // Runs before the wedge list is read, so the codes gathered next reflect the wedges as this call
  // leaves them. Atoms it marks get no proposals below.
  if (!DB_CT_CHIRAL_FIX_WEDGE_BONDS(ct, 1, coords, &marks)) return false;
  bool ok = DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(ct, &ids, &codes, &n, 1) != 0;
  auto propose = [&] {
    // Indexed by 0-based bond while ids are 1-based; 0 means no wedge. If two attributes sit on
    // one bond, the later one wins.
    std::vector<int> bondCodes(ok ? (size_t)ct->bondCount : 0, 0);
    for (int i = 0; ok && i < n; ++i) bondCodes[(size_t)ids[i] - 1] = codes[i];
    for (int atom = 1; ok && atom <= ct->atomCount; ++atom) {
      if (marks != nullptr && marks[atom - 1] != 0) continue;
      int reserved = 0, count = 0, *bondIds = nullptr, *directions = nullptr;
      // Below 0 is a failure, 0 leaves the atom alone, above 0 brings proposals. The two arrays
      // are released in each round whatever the answer.
      const int r = DB_CT_CHIRAL_ASSIGN_WEDGES(ct, atom, &reserved, &bondIds, &count, &directions);
      if (r < 0) ok = false;
      else if (r > 0) ok = applyProposals(ct, atom, bondIds, directions, count, bondCodes);
      UTL_ERROR_PUSH();
      if (bondIds != nullptr) UTL_DMEM_FREE(bondIds, __FILE__, __LINE__);
      if (directions != nullptr) UTL_DMEM_FREE(directions, __FILE__, __LINE__);
      UTL_ERROR_POP();
    }
  };
  // ids, codes and marks live outside the guarded code, so the frees below still reach them when
  // bondCodes cannot be allocated.
  utlGuardAllocElse("DB_CT_UTL_SET_WEDGE_BONDS", propose, [&] { ok = false; });
  UTL_ERROR_PUSH();
  if (ids != nullptr) UTL_DMEM_FREE(ids, __FILE__, __LINE__);
  if (codes != nullptr) UTL_DMEM_FREE(codes, __FILE__, __LINE__);
  if (marks != nullptr) UTL_DMEM_FREE(marks, __FILE__, __LINE__);
  UTL_ERROR_POP();
  return ok;
}

}  // namespace

int dbCtWedgeBondBetween(const CtTable *ct, int a, int b) {
  if (a < 1 || b < 1 || a > ct->atomCount || b > ct->atomCount) return -1;
  const CtAtom *atom = &ct->atoms[a - 1];
  for (int k = 0; k < atom->neighbourCount; ++k) {
    // The neighbour's bond pointer points into ct->bonds, so the subtraction gives the index.
    if (atom->neighbours[k].neighbour == b - 1 && atom->neighbours[k].bond != nullptr)
      return (int)(atom->neighbours[k].bond - ct->bonds);
  }
  return -1;
}

bool dbCtWedgeAtoms(const CtAttribute *attr, int *first, int *second) {
  const CtAttrList *list = attr->value.list;
  if (list == nullptr || list->items == nullptr || list->count < 2) return false;
  *first = list->items[0];
  *second = list->items[1];
  return true;
}

bool dbCtIsWedgeType(int type) { return type == CtCtWedgeUp || type == CtCtWedgeDown || type == CtCtWedgeEither; }

void dbCtWedgeRefreshMask(CtTable *ct) {
  // Rebuilt from the attributes because several can share a type: flipping one of two up wedges
  // must leave the up bit set and add the down bit.
  ct->ctAttrMask &= ~(unsigned int)(CtCtWedgeUp | CtCtWedgeDown | CtCtWedgeEither);
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (dbCtIsWedgeType(ct->ctAttrs[i].type)) ct->ctAttrMask |= (unsigned int)ct->ctAttrs[i].type;
}

extern "C" {

KPX_API int DB_CT_UTL_SET_WEDGE_BONDS(CtTable *ct) {
  if (ct == nullptr) return 0;
  // Fewer than three bonds cannot make a stereocentre; having nothing to do counts as success.
  if (ct->bondCount < 3) return 1;
  const double *coords = dbCtChiralCoords2d(ct);
  double *generated = nullptr;
  if (coords == nullptr) {
    generated = (double *)UTL_DMEM_CALLOC((size_t)ct->atomCount * 3, sizeof(double), __FILE__, __LINE__);
    if (generated == nullptr) return 0;
    bool ok = DB_CT_2D_COORD_GEN(ct, generated) != 0;
    // A CT without a 2D set takes the generated one and owns it from then on. If it has a set that
    // dbCtChiralCoords2d did not accept, the generated points serve this call only and are freed
    // below.
    if (ok && DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d) == 0) {
      ok = DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, generated, ct->atomCount) != 0;
      if (ok) {
        coords = generated;  // the CT keeps them
        generated = nullptr;
      }
    } else {
      coords = generated;
    }
    if (!ok) {
      UTL_ERROR_PUSH();
      UTL_DMEM_FREE(generated, __FILE__, __LINE__);
      UTL_ERROR_POP();
      return 0;
    }
  }
  const bool ok = setWedgeBonds(ct, coords);
  if (generated != nullptr) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(generated, __FILE__, __LINE__);
    UTL_ERROR_POP();
  }
  return ok ? 1 : 0;
}

// Stops at capacity and returns the number written; atoms and bonds in the records are 1-based.
// With hydrogenOnly, a wedge is kept only if its narrow end is a hydrogen. Wedges without a pair
// or between unbonded atoms are skipped.
KPX_API int DB_CT_UTL_GET_WEDGE_BONDS(CtTable *ct, CtWedgeRecord *records, int capacity, int hydrogenOnly) {
  if (ct == nullptr || records == nullptr || ct->bondCount < 3) return 0;
  int n = 0;
  for (int i = 0; i < ct->ctAttrCount && n < capacity; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int first, second;
    if (!dbCtIsWedgeType(attr->type) || !dbCtWedgeAtoms(attr, &first, &second)) continue;
    int bond = dbCtWedgeBondBetween(ct, first, second);
    if (bond < 0) continue;
    if (hydrogenOnly) {
      const CtAtom *atom = &ct->atoms[first - 1];
      if (atom->atomClass != CtAtomElement || atom->classValue.number != 1) continue;
    }
    records[n].first = first;
    records[n].second = second;
    records[n].bond = bond + 1;
    records[n].type = attr->type;
    ++n;
  }
  return n;
}

// Fills two parallel lists, 1-based bond and code, which the caller frees. Each output is
// optional. With fewer than three bonds the lists are null, the count is 0 and the answer is still
// 1. A nonzero set also updates the bond texts.
KPX_API int DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(CtTable *ct, int **bondIds, int **codes, int *count, int set) {
  if (bondIds != nullptr) *bondIds = nullptr;
  if (codes != nullptr) *codes = nullptr;
  if (count != nullptr) *count = 0;
  if (ct == nullptr || ct->bondCount < 3) return 1;
  int *ids = nullptr, *codeList = nullptr;
  if (bondIds != nullptr || codes != nullptr) {
    ids = (int *)UTL_DMEM_CALLOC((size_t)ct->bondCount, sizeof(int), __FILE__, __LINE__);
    codeList = (int *)UTL_DMEM_CALLOC((size_t)ct->bondCount, sizeof(int), __FILE__, __LINE__);
    if (ids == nullptr || codeList == nullptr) {
      UTL_ERROR_PUSH();
      if (ids != nullptr) UTL_DMEM_FREE(ids, __FILE__, __LINE__);
      if (codeList != nullptr) UTL_DMEM_FREE(codeList, __FILE__, __LINE__);
      UTL_ERROR_POP();
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE");
      return 0;
    }
  }
  int n = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int first, second;
    if (!dbCtIsWedgeType(attr->type) || !dbCtWedgeAtoms(attr, &first, &second)) continue;
    int bond = dbCtWedgeBondBetween(ct, first, second);
    if (bond < 0) continue;
    int code = wedgeCode(attr->type, ct->bonds[bond].atom1 == first - 1);
    // Several wedges may name one bond, so n can pass bondCount; entries beyond the lists are
    // dropped and the reported count is capped to match.
    if (ids != nullptr && n < ct->bondCount) {
      ids[n] = bond + 1;
      codeList[n] = code;
    }
    ++n;
    // A failed text update is not fatal to the list; its error is dropped.
    if (set && !setBondWedgeText(ct, bond, wedgeText(code))) UTL_ERROR_CLEAR();
  }
  if (count != nullptr) *count = n < ct->bondCount ? n : ct->bondCount;
  if (bondIds != nullptr) *bondIds = ids;
  else if (ids != nullptr) UTL_DMEM_FREE(ids, __FILE__, __LINE__);
  if (codes != nullptr) *codes = codeList;
  else if (codeList != nullptr) UTL_DMEM_FREE(codeList, __FILE__, __LINE__);
  return 1;
}

KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS(CtTable *ct) { flipCentreWedges(ct, 0); }

KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(CtTable *ct, int atom) {
  // 0 would reach flipCentreWedges as a request for all wedges.
  if (atom < 1) return;
  flipCentreWedges(ct, atom);
}

KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS(CtTable *ct, const int *ids, int length) {
  if (ct == nullptr || ids == nullptr || length != 2) return 0;
  return dbCtWedgeBondBetween(ct, ids[0], ids[1]) >= 0 ? 1 : 0;
}

// Takes the ids pair by pair; more than one pair needs listFlag. An unbonded pair makes the result
// 0 but does not stop the rest: with {1, 2, 3, 9, 4, 5} and no bond 3-9, the pairs 1-2 and 4-5 are
// stored and 0 is returned. When storing fails the call ends at once and the earlier pairs stay.
KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(CtTable *ct, int type, const int *ids, int length, int listFlag) {
  if (length <= 0) return 1;
  if (ct == nullptr || ids == nullptr || (length != 2 && !listFlag) || length % 2 != 0) return 0;
  int result = 1;
  for (int i = 0; i + 1 < length; i += 2) {
    if (dbCtWedgeBondBetween(ct, ids[i], ids[i + 1]) < 0) {
      result = 0;
      continue;
    }
    if (!storePair(ct, type, ids[i], ids[i + 1])) return 0;
  }
  return result;
}

}  // extern "C"
