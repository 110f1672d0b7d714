// Wedge bonds of a connection table: reading the wedge attributes into bond
// lists and codes, keeping the bonds' "WEDGE_BOND" texts in step, flipping
// wedges of a mirrored centre and storing checked atom pairs.
#include "kpxchem/perception/ct_wedge.h"

#include <string.h>

#include "rarozoduz.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_utl.h"

namespace {

// Texts are looked up and written under this one name, so a second run finds the earlier entry and
// changes it instead of adding another.
const char kWedgeBondName[] = "WEDGE_BOND";

bool isWedgeType(int type) { return type == CtCtWedgeUp || type == CtCtWedgeDown || type == CtCtWedgeEither; }

// The two atoms of a wedge attribute, 1-based; false when it has no pair.
bool wedgeAtoms(const CtAttribute *attr, int *first, int *second) {
  // On false neither output is written, so callers test the result before they read the atoms.
  const CtAttrList *list = attr->value.list;
  if (list == nullptr || list->items == nullptr || list->count < 2) return false;
  *first = list->items[0];
  *second = list->items[1];
  return true;
}

// 0-based bond joining two 1-based atoms, -1 when none or out of range.
int bondBetween(const CtTable *ct, int a, int b) {
  if (a < 1 || b < 1 || a > ct->atomCount || b > ct->atomCount) return -1;
  const CtAtom *atom = &ct->atoms[a - 1];
  for (int k = 0; k < atom->neighbourCount; ++k) {
    // Neighbour indices are 0-based, hence b - 1. The bond's index is a pointer distance, which
    // holds only while neighbour entries point into ct->bonds.
    if (atom->neighbours[k].neighbour == b - 1 && atom->neighbours[k].bond != nullptr)
      return (int)(atom->neighbours[k].bond - ct->bonds);
  }
  return -1;
}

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
    // An entry without a value answers "" rather than nullptr, so setBondWedgeText modifies it
    // instead of adding a second one.
    if (entry->code == CtBondUserValue && entry->second.text != nullptr &&
        strcmp(entry->second.text, kWedgeBondName) == 0)
      return entry->value.text != nullptr ? entry->value.text : "";
  }
  return nullptr;
}

// Takes a 0-based bond, while the attribute calls count from 1. An equal text counts as success
// and leaves the bond untouched.
int setBondWedgeText(CtTable *ct, int bond, const char *text) {
  const char *old = bondWedgeText(&ct->bonds[bond]);
  if (old != nullptr && strcmp(old, text) == 0) return 1;
  if (old != nullptr) return DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(ct, bond + 1, CtBondUserValue, text, kWedgeBondName);
  return DB_CT_SET_BOND_ATTR(ct, bond + 1, CtBondUserValue, text, kWedgeBondName) != 0;
}

// The presence mask follows the types after a flip.
void refreshWedgeMask(CtTable *ct) {
  // Both bits go first because a flip may have turned the last wedge of a kind: a table with a
  // single up wedge ends with just the down bit. The either bit stays, since flipping skips that
  // type.
  ct->ctAttrMask &= ~(unsigned int)(CtCtWedgeUp | CtCtWedgeDown);
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == CtCtWedgeUp || ct->ctAttrs[i].type == CtCtWedgeDown)
      ct->ctAttrMask |= (unsigned int)ct->ctAttrs[i].type;
}

// Atom 0 selects all up and down wedges, a positive atom those whose pair starts at it. The bonds'
// texts are not rewritten here; DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE does that when asked to set.
void flipWedges(CtTable *ct, int atom) {
  if (ct == nullptr) return;
  bool changed = false;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    CtAttribute *attr = &ct->ctAttrs[i];
    if (attr->type != CtCtWedgeUp && attr->type != CtCtWedgeDown) continue;
    int first, second;
    if (atom > 0 && (!wedgeAtoms(attr, &first, &second) || first != atom)) continue;
    attr->type = attr->type == CtCtWedgeUp ? CtCtWedgeDown : CtCtWedgeUp;
    // The list carries its own copy of the type, which has to change together with the
    // attribute's.
    if (attr->value.list != nullptr) attr->value.list->type = attr->type;
    changed = true;
  }
  if (changed) refreshWedgeMask(ct);
}

// Stores one pair as a new wedge attribute; the CT takes over the copy.
int storePair(CtTable *ct, int type, int first, int second) {
  int *pair = (int *)UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__);
  if (pair == nullptr) return 0;
  pair[0] = first;
  pair[1] = second;
  // Once stored, the pair belongs to the CT and must not be freed here. After a refusal it is
  // still ours, and the push and pop keep the pending error apart from the release.
  if (DB_CT_SET_CT_ATTR(ct, type, (int)CtAttrListAtoms, (char *)nullptr, (char *)nullptr, 2, pair) == 0) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(pair, __FILE__, __LINE__);
    UTL_ERROR_POP();
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_UTL_GET_WEDGE_BONDS(CtTable *ct, CtWedgeRecord *records, int capacity, int hydrogenOnly) {
  if (ct == nullptr || records == nullptr || ct->bondCount < 3) return 0;
  int n = 0;
  // Wedges beyond the capacity are dropped silently, so a result equal to capacity may mean there
  // were more.
  for (int i = 0; i < ct->ctAttrCount && n < capacity; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int first, second;
    if (!isWedgeType(attr->type) || !wedgeAtoms(attr, &first, &second)) continue;
    int bond = bondBetween(ct, first, second);
    if (bond < 0) continue;
    if (hydrogenOnly) {
      const CtAtom *atom = &ct->atoms[first - 1];
      // The class is tested before the number, which is an atomic number only for element atoms.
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

KPX_API int DB_CT_UTL_CT_WEDGE_SET_BOND_WEDGE(CtTable *ct, int **bondIds, int **codes, int *count, int set) {
  if (bondIds != nullptr) *bondIds = nullptr;
  if (codes != nullptr) *codes = nullptr;
  if (count != nullptr) *count = 0;
  if (ct == nullptr || ct->bondCount < 3) return 1;
  int *ids = nullptr, *codeList = nullptr;
  // Both arrays are made even if one is wanted, so the loop can fill them together; the unwanted
  // one is freed at the end. Returned arrays are the caller's to free.
  if (bondIds != nullptr || codes != nullptr) {
    ids = (int *)UTL_DMEM_CALLOC((size_t)ct->bondCount, sizeof(int), __FILE__, __LINE__);
    codeList = (int *)UTL_DMEM_CALLOC((size_t)ct->bondCount, sizeof(int), __FILE__, __LINE__);
    if (ids == nullptr || codeList == nullptr) {
      UTL_ERROR_PUSH();
      if (ids != nullptr) UTL_DMEM_FREE(ids, __FILE__, __LINE__);
      if (codeList != nullptr) UTL_DMEM_FREE(codeList, __FILE__, __LINE__);
      UTL_ERROR_POP();
      return 0;
    }
  }
  int n = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    int first, second;
    if (!isWedgeType(attr->type) || !wedgeAtoms(attr, &first, &second)) continue;
    int bond = bondBetween(ct, first, second);
    if (bond < 0) continue;
    int code = wedgeCode(attr->type, ct->bonds[bond].atom1 == first - 1);
    // Several attributes may name the same bond, so n can pass the array length. With 4 bonds and
    // 5 usable wedges, four entries are stored and the count is cut to 4, while the texts are
    // still updated for the fifth.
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

KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS(CtTable *ct) { flipWedges(ct, 0); }

KPX_API void DB_CT_UTL_FLIP_WEDGE_BONDS_FOR_CHIRAL_CENTER(CtTable *ct, int atom) {
  // Zero must stop here, because flipWedges would take it as a request to flip the whole table.
  if (atom < 1) return;
  flipWedges(ct, atom);
}

KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS(CtTable *ct, const int *ids, int length) {
  if (ct == nullptr || ids == nullptr || length != 2) return 0;
  return bondBetween(ct, ids[0], ids[1]) >= 0 ? 1 : 0;
}

KPX_API int DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(CtTable *ct, int type, const int *ids, int length, int listFlag) {
  // An empty list succeeds before the pointers are looked at, so null ids with length 0 are
  // accepted.
  if (length <= 0) return 1;
  if (ct == nullptr || ids == nullptr || (length != 2 && !listFlag) || length % 2 != 0) return 0;
  int result = 1;
  for (int i = 0; i + 1 < length; i += 2) {
    // An unbonded pair is skipped but spoils the result. With listFlag and ids 1, 2, 1, 9, where
    // only 1-2 is a bond, that pair is stored and the answer is 0.
    if (bondBetween(ct, ids[i], ids[i + 1]) < 0) {
      result = 0;
      continue;
    }
    // A failed store ends the loop; pairs stored before it stay in the table.
    if (!storePair(ct, type, ids[i], ids[i + 1])) return 0;
  }
  return result;
}

}  // extern "C"
