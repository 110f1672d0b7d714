// Hit-identifier texts, feature names, serial numbers and the copy of a
// processed fragment's points and hit ids back into its CT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"

namespace {

using ctutl::HeapTest;

// Hit texts stored as user values on a CT are parsed into items, renumbered, read back under a
// chosen name and copied from a fragment into the table it came from. An item keeps its ids in one
// flat array, and its group sizes say how that array is divided. Two settings act across calls:
// the conversion flag stays until it is changed, while a chosen hit name is used up by the next
// read. Serial lists and feature names are tested in the same way, as text on the CT.
std::vector<int> idsOf(const Hit3dItem &item) { return std::vector<int>(item.ids, item.ids + item.idCount); }
// Sizes apply to consecutive ids, so {1, 3} over the ids 4,5,6,7 means 4 alone, then 5,6,7
// together.
std::vector<int> groupsOf(const Hit3dItem &item) {
  return std::vector<int>(item.groupSizes, item.groupSizes + item.groupCount);
}

std::string userValue(CtTable *ct, const char *name) {
  char *text = nullptr;
  // A missing value becomes a marker text, because a std::string must not be built from a null
  // pointer.
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &text, name) == 0 || text == nullptr) return "<none>";
  return text;
}

// Three unconnected atoms with 3D points at x = 0, 1, 2 ... plus offset.
CtTable *pointsCt(int n, double offset) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  std::vector<double> xyz;
  for (int i = 0; i < n; ++i) {
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    xyz.insert(xyz.end(), {offset + i, 0.0, 0.0});
  }
  // The table takes over the array it is given, so the vector's values are copied into a separate
  // heap block first.
  double *points = (double *)UTL_DMEM_ALLOC(sizeof(double) * xyz.size(), __FILE__, __LINE__);
  std::copy(xyz.begin(), xyz.end(), points);
  EXPECT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, n), 0);
  return ct;
}

TEST_F(HeapTest, HitTextParsesItemsGroupsAndReferencesAndWritesBack) {
  int count = -1;
  Hit3dItem *items = nullptr;
  // The text covers three forms of item: f1 with a single id and a bracketed group, f2 with no
  // ids, written as 0, and f3 pointing to another item by name.
  const char *text = "f1=4,(5,6,7);f2=0;f3=f1";
  ASSERT_EQ(DB_CT_PARSE_HIT_3D(text, &count, &items), 1);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(items[0].name, "f1");
  EXPECT_EQ(idsOf(items[0]), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(groupsOf(items[0]), (std::vector<int>{1, 3}));
  // A 0 follows the last group size and ends the list for readers that do not use groupCount.
  EXPECT_EQ(items[0].groupSizes[2], 0);
  EXPECT_EQ(items[0].reference, -1);
  EXPECT_EQ(items[1].idCount, 0);
  // A reference is the 0-based index of the item named, here f1, and -1 means there is none.
  EXPECT_EQ(items[2].reference, 0);
  EXPECT_STREQ(DB_CT_HIT_3D_STRING(count, items), text);

  // Text without a name still gives one item. "0" and a null text both succeed with no items, and
  // both are written back as "0".
  struct Case {
    const char *text;
    int count;
    const char *written;
  } cases[] = {{"1,2,3", 1, "1,2,3"}, {"0", 0, "0"}, {nullptr, 0, "0"}};
  for (const Case &c : cases) {
    ASSERT_EQ(DB_CT_PARSE_HIT_3D(c.text, &count, &items), 1);
    EXPECT_EQ(count, c.count);
    EXPECT_STREQ(DB_CT_HIT_3D_STRING(count, items), c.written);
  }
  // A negative count gives an empty text, unlike a count of 0.
  EXPECT_STREQ(DB_CT_HIT_3D_STRING(-1, nullptr), "");
}

TEST_F(HeapTest, ConvertRenumbersIdsThroughTheMapUnlessSwitchedOff) {
  CtTable *ct = ctutl::build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "1,(2,3)", "HIT_3D"), 0);
  // The map is indexed by the old id less one and holds 0-based new positions: id 1 reads map[0] =
  // 2 and becomes 3, id 2 becomes 1 and id 3 becomes 2.
  const int map[] = {2, 0, 1};
  int count = 0;
  Hit3dItem *items = nullptr;
  ASSERT_EQ(DB_CT_UTL_CONVERT_3DHITIDS(ct, map, &count, &items), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(idsOf(items[0]), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(groupsOf(items[0]), (std::vector<int>{1, 2}));
  EXPECT_EQ(userValue(ct, "HIT_3D"), "1,(2,3)");  // the CT's text stays

  EXPECT_EQ(DB_CT_UTL_SET_CONVERT_3DHIT_FLAG(0), 0);
  ASSERT_EQ(DB_CT_UTL_CONVERT_3DHITIDS(ct, map, &count, &items), 1);
  EXPECT_EQ(idsOf(items[0]), (std::vector<int>{1, 2, 3}));
  // The flag applies to later calls as well, so it is switched on again; otherwise the refusal
  // below would be tested with renumbering off.
  EXPECT_EQ(DB_CT_UTL_SET_CONVERT_3DHIT_FLAG(1), 1);

  // Id 4 lies outside the three atoms that the map covers, so the conversion fails as a whole.
  ASSERT_EQ(DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtUserValue, "1,(2,4)", "HIT_3D"), 1);
  EXPECT_EQ(DB_CT_UTL_CONVERT_3DHITIDS(ct, map, &count, &items), 0);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, HitNameServesOneCallAndIsCopied) {
  CtTable *ct = ctutl::build({"C", "C"}, {{1, 2}});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "1", "HIT_3D"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "2", "HIT_3D_2"), 0);
  {
    std::string name = "HIT_3D_2";  // gone before the name is used
    DB_CT_UTL_SET_3DHIT_NAME(name.c_str());
    name.assign("xxxxxxxx");
  }
  int count = 0;
  Hit3dItem *items = nullptr;
  ASSERT_EQ(DB_CT_UTL_GET_3DHITIDS(ct, &count, &items), 1);
  EXPECT_EQ(items[0].ids[0], 2);
  // No name was set since the last read, so this one falls back to "HIT_3D" and finds 1 instead of
  // 2.
  ASSERT_EQ(DB_CT_UTL_GET_3DHITIDS(ct, &count, &items), 1);
  EXPECT_EQ(items[0].ids[0], 1);

  EXPECT_EQ(DB_CT_UTL_SET_FEATNAMES(ct, "donor,acceptor,"), 1);
  char *name = DB_CT_UTL_GET_A_FEATNAME(ct, 2);
  EXPECT_STREQ(name, "acceptor");
  UTL_DMEM_FREE(name, __FILE__, __LINE__);
  // Names are counted from 1. The comma at the end of the list does not open a third, empty name.
  EXPECT_EQ(DB_CT_UTL_GET_A_FEATNAME(ct, 3), nullptr);
  EXPECT_EQ(DB_CT_UTL_GET_A_FEATNAME(ct, 0), nullptr);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, SerialsAreStoredReadAndIndexed) {
  CtTable *ct = ctutl::build({"C"}, {});
  const int serials[] = {17, 4, 250};
  // Three serials are accepted on a table with one atom, so the length of the list is not tied to
  // the atom count.
  EXPECT_EQ(DB_CT_UTL_SET_KPXSERIALS(ct, serials, 3), 1);
  EXPECT_EQ(userValue(ct, "KpxSerials"), "17,4,250");
  int *read = nullptr, count = 0;
  ASSERT_EQ(DB_CT_UTL_GET_KPXSERIALS(ct, &read, &count), 1);
  EXPECT_EQ(std::vector<int>(read, read + count), (std::vector<int>{17, 4, 250}));
  UTL_DMEM_FREE(read, __FILE__, __LINE__);
  // The index is the 1-based place in the list, so serial 4 gives 2, which leaves 0 free to mean
  // not found.
  EXPECT_EQ(DB_CT_UTL_KPXSERIAL_TO_FRAG_INDEX(ct, 4), 2);
  EXPECT_EQ(DB_CT_UTL_KPXSERIAL_TO_FRAG_INDEX(ct, 5), 0);

  // A list longer than the old fixed buffer is kept whole.
  std::vector<int> many(600, 123456);
  // 600 numbers of six digits and 599 commas make a text of 4199 characters. It also replaces the
  // three serials stored before.
  EXPECT_EQ(DB_CT_UTL_SET_KPXSERIALS(ct, many.data(), (int)many.size()), 1);
  ASSERT_EQ(DB_CT_UTL_GET_KPXSERIALS(ct, &read, &count), 1);
  EXPECT_EQ(count, 600);
  EXPECT_EQ(read[599], 123456);
  UTL_DMEM_FREE(read, __FILE__, __LINE__);

  int serial = 0;
  EXPECT_EQ(DB_CT_UTL_SET_REGSERIAL(ct, 7), 1);
  EXPECT_EQ(DB_CT_UTL_SET_REGSERIAL(ct, 8), 1);
  ASSERT_EQ(DB_CT_UTL_GET_REGSERIAL(ct, &serial), 1);
  EXPECT_EQ(serial, 8);
  DB_CT_UTL_CLEAR_REGSERIAL(ct);
  // After clearing, the read gives 0 without leaving an error, so a missing serial is an ordinary
  // answer.
  EXPECT_EQ(DB_CT_UTL_GET_REGSERIAL(ct, &serial), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(ct);
}

TEST_F(HeapTest, FragmentCopyMovesItsHitIdsAndPointsBehindTheFirstFragment) {
  CtTable *ct = pointsCt(8, 0.0);
  for (int b = 1; b < 5; ++b) DB_CT_CREATE_BOND(ct, b, b + 1);  // fragment 1: atoms 1-5
  DB_CT_CREATE_BOND(ct, 6, 7);
  DB_CT_CREATE_BOND(ct, 7, 8);  // fragment 2: atoms 6-8
  CtTable *frag = pointsCt(3, 100.0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(frag, CtCtUserValue, "1,(2,3)", "HIT_3D"), 0);
  // Fragment 1 holds five atoms, so the ids 1, 2 and 3 of the fragment become 6, 7 and 8 in the
  // whole table.
  ASSERT_EQ(DB_CT_UTL_REPLACE_FRAG_ATTRS(ct, frag, 2), 1);
  EXPECT_EQ(userValue(ct, "HIT_3D"), "6,(7,8)");
  double *xyz = nullptr;
  ASSERT_GT(DB_CT_GET_ATOM_3DCOORD(ct, 6, &xyz), 0);
  EXPECT_DOUBLE_EQ(xyz[0], 100.0);
  // Atom 5 is the last one before the copied range, and its unchanged x of 4.0 shows that the copy
  // did not start too early.
  ASSERT_GT(DB_CT_GET_ATOM_3DCOORD(ct, 5, &xyz), 0);
  EXPECT_DOUBLE_EQ(xyz[0], 4.0);

  // A fragment number above the count, or a copy running past the CT: refused.
  EXPECT_EQ(DB_CT_UTL_REPLACE_FRAG_ATTRS(ct, frag, 3), 0);
  // Four atoms starting at atom 6 would need an atom 9, but the table ends at 8.
  CtTable *big = pointsCt(4, 200.0);
  EXPECT_EQ(DB_CT_UTL_REPLACE_FRAG_ATTRS(ct, big, 2), 0);
  // Atom 8 still has 100 + 2 from the first copy, so the refused call left that point alone.
  ASSERT_GT(DB_CT_GET_ATOM_3DCOORD(ct, 8, &xyz), 0);
  EXPECT_DOUBLE_EQ(xyz[0], 102.0);
  DB_CT_DELETE_CT(big);
  DB_CT_DELETE_CT(frag);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
