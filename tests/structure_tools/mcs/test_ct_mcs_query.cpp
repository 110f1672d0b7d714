// Generalised results: bonds become the class of the types and ring states
// they matched, atoms the element, generic atom or element list they met.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcs_fixture.h"

namespace {

using mcstest::kpxOf;
using mcstest::McsRun;
using mcstest::McsTest;
using mcstest::Options;

using McsQueryTest = McsTest;

TEST_F(McsQueryTest, ResultBondsTakeTheClassOfWhatTheyMatched) {
  struct Case {
    std::vector<const char *> mols;
    int bondMode;
    int ringMode;
    const char *result;
  };
  const Case cases[] = {
      // single in one molecule, aromatic in the other: single or aromatic
      {{"C[1]CCCCC@1", "C[1]:C:C:C:C:C:@1"}, 2 | 4, 0, "C[1]-:C-:C-:C-:C-:C-:@1"},
      // ... in rings in both (the ring query stays on a chain result)
      {{"C[1]CCCC@1", "C[1]:C:C:C:C:C:@1"}, 2 | 4, 1, "C~[R;type=-|type=:]C~[R;type=-|type=:]C~[R;type=-|type=:]C"},
      // a bond of type any counts as every type
      {{"CCCC", "CC~CC"}, 1 | 4, 0, "CC~CC"},
      {{"CC~CC", "CCCC"}, 4, 0, "CC~CC"},
      // single and double, outside rings
      {{"CCCC", "CC=CC"}, 1 | 4, 1, "C-[!R]C~[!R;type=-|type==]C-[!R]C"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mols[1]);
    McsRun r;
    for (const char *m : c.mols) r.add(m);
    Options o;
    o.bondMode = c.bondMode;
    o.ringMode = c.ringMode;
    ASSERT_EQ(r.call(o), 1);
    ASSERT_EQ(r.resultCount, 1);
    EXPECT_EQ(kpxOf(r.result()), c.result);
    EXPECT_EQ(r.result()->id, -2);
  }
}

TEST_F(McsQueryTest, ResultAtomsBecomeElementListsThatAddUpAcrossLevels) {
  McsRun first;
  for (const char *m : {"CCC", "CCC", "CCC", "CNC"}) first.add(m);
  Options o;
  o.atomMode = 1 | 4;
  ASSERT_EQ(first.call(o), 1);
  ASSERT_EQ(first.resultCount, 1);
  CtTable *result = first.result();
  EXPECT_EQ(kpxOf(result), "CC3_n1C{C3_n1:Any[IS=C*,N*]}");
  EXPECT_EQ(result->id, -4);
  MarkushDef *def = DB_CT_GET_MARKUSH_BY_NAME(result, nullptr, "C3_n1");
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->partCount, 1);
  EXPECT_EQ(def->parts[0]->atomCount, 1);

  // The result, of weight 4, is a molecule of the next search: its list
  // gives C 3 and N 1, another propane's middle atom C 1.
  McsRun next;
  next.ownsMols = false;
  next.mols = {result, first.mols[0]};
  ASSERT_EQ(next.call(o), 1);
  ASSERT_EQ(next.resultCount, 1);
  EXPECT_EQ(kpxOf(next.result()), "CC4_n1C{C4_n1:Any[IS=C*,N*]}");
}

TEST_F(McsQueryTest, HetWinsOverEverythingElse) {
  McsRun r;
  r.add("CCO");
  r.add("CCHet");
  Options o;
  o.atomMode = 1 | 4;
  ASSERT_EQ(r.call(o), 1);
  ASSERT_EQ(r.resultCount, 1);
  EXPECT_EQ(kpxOf(r.result()), "CCHet");
}

}  // namespace
