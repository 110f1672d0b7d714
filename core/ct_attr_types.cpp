// The table of CT-attribute types: per stored code the form of its value,
// its KPX keyword and operator, what a list's key names, whether it belongs
// to particular atoms, and the rules only the core asks.
#include "ct_attr_internal.h"

#include <stddef.h>

namespace {

// Columns: {type, form, KPX keyword, KPX operator, keyword read, key rule,
// atom bound}, generic, fragment reorder, follows atom removal.
constexpr DbCtAttrType kRows[] = {
    {{CtCtUserFlag, CtAttrFormFlag, nullptr, CtAttrKpxBare, 0, CtAttrKeyText, 0}, true, DbCtFragReorderNever, false},
    {{CtCtUserValue, CtAttrFormNamedText, nullptr, CtAttrKpxEqual, 0, CtAttrKeyText, 0},
     true,
     DbCtFragReorderNever,
     false},
    {{CtCtName, CtAttrFormText, "name", CtAttrKpxEqual, 1, CtAttrKeyText, 0}, true, DbCtFragReorderNever, false},
    {{CtCtRegId, CtAttrFormText, "regId", CtAttrKpxEqual, 1, CtAttrKeyText, 0}, true, DbCtFragReorderNever, false},
    {{CtCtCoord3d, CtAttrFormPoints, "coord3d", CtAttrKpxEqual, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderNever,
     false},
    {{CtCtCoord2d, CtAttrFormPoints, "coord2d", CtAttrKpxEqual, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderNever,
     false},
    {{CtCtRepeatTotal, CtAttrFormNone, "REPEAT_TOTAL", CtAttrKpxEqual, 1, CtAttrKeyText, 0},
     false,
     DbCtFragReorderNever,
     false},
    {{CtCtUserList, CtAttrFormList, nullptr, CtAttrKpxList, 0, CtAttrKeyText, 0}, true, DbCtFragReorderFragItems, true},
    // The reader has no keyword for it: the list reads back as a user list named POLY_TOTAL.
    {{CtCtPolyTotal, CtAttrFormList, "POLY_TOTAL", CtAttrKpxList, 0, CtAttrKeyText, 1},
     true,
     DbCtFragReorderAlways,
     false},
    {{CtCtWedgeUp, CtAttrFormPairList, "WEDGE_UP", CtAttrKpxList, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderFragItems,
     true},
    {{CtCtWedgeDown, CtAttrFormPairList, "WEDGE_DOWN", CtAttrKpxList, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderFragItems,
     true},
    {{CtCtWedgeEither, CtAttrFormPairList, "WEDGE_EITHER", CtAttrKpxList, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderFragItems,
     true},
    {{CtCtSlashBond, CtAttrFormSetList, "SLASH_BOND", CtAttrKpxList, 1, CtAttrKeyAtom, 1},
     true,
     DbCtFragReorderFragItems,
     false},
    {{CtCtDativeBond, CtAttrFormList, "DATIVE_BOND", CtAttrKpxList, 1, CtAttrKeyAtom, 1},
     true,
     DbCtFragReorderFragItems,
     false},
    {{CtCtOffset2d, CtAttrFormNone, "OFFSET2D", CtAttrKpxEqual, 1, CtAttrKeyText, 0},
     false,
     DbCtFragReorderNever,
     false},
    {{CtCtValenceMap, CtAttrFormValenceMap, "v", CtAttrKpxEqual, 1, CtAttrKeyText, 1},
     true,
     DbCtFragReorderNever,
     false},
    {{CtCtDCharge, CtAttrFormList, "DCHARGE", CtAttrKpxList, 1, CtAttrKeyAtomNumber, 1},
     true,
     DbCtFragReorderNever,
     true},
    {{CtCtRangeOccurrence, CtAttrFormOccurs, "OCCURS", CtAttrKpxEqual, 1, CtAttrKeyText, 0},
     true,
     DbCtFragReorderNever,
     false},
    {{CtCtRxnId, CtAttrFormText, "rxnId", CtAttrKpxEqual, 1, CtAttrKeyText, 0}, true, DbCtFragReorderNever, false},
    // Set and read through calls of its own.
    {{CtCtPrivData, CtAttrFormNamedText, nullptr, CtAttrKpxPriv, 0, CtAttrKeyText, 0},
     false,
     DbCtFragReorderNever,
     false},
};

constexpr int kRowCount = (int)(sizeof kRows / sizeof kRows[0]);

const DbCtAttrType kNotStored = {
    {0, CtAttrFormNone, nullptr, CtAttrKpxBare, 0, CtAttrKeyText, 0}, false, DbCtFragReorderNever, false};

// Row of each code bit, -1 where no stored code has that bit.
struct RowIndex {
  signed char row[32];
};

constexpr int bitOf(int type) {
  int bit = 0;
  while (bit < 31 && type != (1 << bit)) ++bit;
  return bit;
}

constexpr RowIndex makeIndex() {
  RowIndex index{};
  for (int bit = 0; bit < 32; ++bit) index.row[bit] = -1;
  for (int r = 0; r < kRowCount; ++r) index.row[bitOf(kRows[r].type)] = (signed char)r;
  return index;
}

// Every row must be a code of one bit, and no code may have two rows.
constexpr bool rowsAreDistinctBits() {
  for (int r = 0; r < kRowCount; ++r) {
    if (bitOf(kRows[r].type) == 31) return false;
    for (int s = 0; s < r; ++s)
      if (kRows[s].type == kRows[r].type) return false;
  }
  return true;
}
static_assert(rowsAreDistinctBits(), "one row per one-bit code");

constexpr RowIndex kIndex = makeIndex();

}  // namespace

const DbCtAttrType &dbCtAttrType(int type) {
  if (type <= 0 || (type & (type - 1)) != 0) return kNotStored;
  int row = kIndex.row[__builtin_ctz((unsigned int)type)];
  return row < 0 ? kNotStored : kRows[row];
}

extern "C" {

KPX_API const CtAttrTypeInfo *DB_CT_CT_ATTR_TYPE_INFO(int type) {
  const DbCtAttrType &row = dbCtAttrType(type);
  return row.type != 0 ? &row : nullptr;
}

}  // extern "C"
