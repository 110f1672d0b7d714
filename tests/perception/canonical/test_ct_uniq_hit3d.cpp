// Canonical numbering carries a table's 3D-hit ids over to the new numbers.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "perception/canonical/test_ct_uniq_support.h"
#include "support/heap_checked_test.h"

namespace {

// Stores 3D-hit ids on small tables, runs DB_CT_UNIQ and reads the ids back to see that they still
// name the same atoms. The numbering may move any atom, so the check looks up the element behind
// each returned id instead of comparing numbers. The suite's setup numbers a throwaway table
// first, so that whatever a first run leaves loaded is there before the test itself runs.
class UniqHit3dTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    CtTable *ct = uniqtest::build({"C", "O"}, {{1, 2, 1}});
    DB_CT_UNIQ(ct);
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
};

TEST_F(UniqHit3dTest, HitIdsFollowTheirAtoms) {
  // Written in an order the numbering changes: the ids must still name O, N, S.
  struct Case {
    std::vector<const char *> atoms;
    std::vector<uniqtest::Bond> bonds;
  } cases[] = {{{"C", "C", "C", "O", "N", "S"}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}}},
               {{"S", "N", "O", "C", "C", "C"}, {{3, 4, 1}, {4, 5, 1}, {5, 6, 1}}},
               {{"N", "O", "C", "C", "C", "S"}, {{2, 3, 1}, {3, 4, 1}, {4, 5, 1}}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.atoms[0]);
    CtTable *ct = uniqtest::build(c.atoms, c.bonds);
    ASSERT_NE(ct, nullptr);
    int o = 0, n = 0, s = 0;
    for (int i = 0; i < ct->atomCount; ++i) {
      // A carbon matches none of the three elements, so its number lands in the scratch z and is
      // dropped.
      int z = ct->atoms[i].classValue.number;
      (z == 8 ? o : z == 7 ? n : z == 16 ? s : z) = i + 1;
    }
    // In the first case O, N and S are atoms 4, 5 and 6, which gives "a=4,(5,6)".
    std::string hits = "a=" + std::to_string(o) + ",(" + std::to_string(n) + "," + std::to_string(s) + ")";
    ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, hits.c_str(), "HIT_3D"), 0);
    ASSERT_EQ(DB_CT_UNIQ(ct), 1);
    int count = 0;
    Hit3dItem *items = nullptr;
    ASSERT_EQ(DB_CT_UTL_GET_3DHITIDS(ct, &count, &items), 1);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(items[0].idCount, 3);
    // The ids come back in the order written, O, N, S, and count from 1, hence the -1.
    EXPECT_EQ(ct->atoms[items[0].ids[0] - 1].classValue.number, 8);
    EXPECT_EQ(ct->atoms[items[0].ids[1] - 1].classValue.number, 7);
    EXPECT_EQ(ct->atoms[items[0].ids[2] - 1].classValue.number, 16);
    DB_CT_DELETE_CT(ct);
  }
}

}  // namespace
