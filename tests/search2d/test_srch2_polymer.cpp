// Polymer search: variants of S-groups, the support record, the assignment
// of pattern entries to structure entries and the search flags.
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "srch2_test_support.h"

namespace {

class PolymerTest : public Srch2Test {
 protected:
  void TearDown() override {
    for (DbSrch2Pattern *p : polymers_) DB_SRCH2_CLOSE_PATTERN(p);
    Srch2Test::TearDown();
  }
  CtTable *read(const std::string &text) { return kpx(text.c_str()); }
  DbSrch2Pattern *open(const std::string &text) {
    DbSrch2SrchCtrl ctrl = {};
    DbSrch2Pattern *pattern = nullptr;
    EXPECT_EQ(DB_SRCH2_POLYMER_OPEN_PATTERN(read(text), &ctrl, &pattern), 1) << text;
    polymers_.push_back(pattern);
    return pattern;
  }
  int search(DbSrch2Pattern *pattern, const std::string &structure, int flags = 0) {
    return DB_SRCH2_POLY_SEARCH(pattern, read(structure), flags);
  }
  std::vector<DbSrch2Pattern *> polymers_;
};

TEST_F(PolymerTest, RepeatUnitsWithAHeadAndATailGetTheirFrameShifts) {
  struct Case {
    const char *sgroup;
    int variants;
  } cases[] = {
      {"CC<SGP=SRU;v=1,2>", 1},           // head bonded to the tail
      {"CCCCC<SGP=SRU;v=1,5>", 5},        // a ring-free chain of five
      {"C[1]CCCCC@1<SGP=SRU;v=1,4>", 1},  // head and tail in a ring
      {"CCCCC<SGP=DAT;v=1,5>", 1},        // data S-groups do not shift
      {"CCCCC<SGP=GRA;v=1,5>", 1},        // graft copolymers only with CONNECT
      {"CCCCC<SGP=GRA;CONNECT=HT;v=1,5>", 5},
      {"CCCCC<SGP=SRU>", 1},  // no head and tail
  };
  for (const Case &c : cases) {
    DbSrch2Pattern *pattern = open(std::string("CG1C{G1:") + c.sgroup + "}<QMV=POLY>");
    ASSERT_NE(pattern, nullptr) << c.sgroup;
    EXPECT_EQ(DB_SRCH2_PATTERN_IS_POLYMER(pattern), 8);
    const DbSrch2PolySupport *support = pattern->state.polySupport;
    ASSERT_EQ(support->entryCount, 2) << c.sgroup;
    EXPECT_STREQ(support->entries[0].name, "G1");
    EXPECT_EQ(support->entries[0].variantCount, c.variants) << c.sgroup;
    EXPECT_EQ(support->entries[1].variantCount, 1);
  }
  // Each shift is a chain of the same five atoms.
  int count = 0;
  CtTable **cts = nullptr;
  ASSERT_EQ(DB_SRCH2_POLY_GET_POLY_CTS(polymers_[1]->state.polySupport, &count, &cts), 1);
  ASSERT_EQ(count, 6);
  for (int i = 0; i < count; ++i) {
    if (i < 5) {
      EXPECT_EQ(cts[i]->atomCount, 5);
    }
    DB_CT_DELETE_CT(cts[i]);
  }
  UTL_DMEM_FREE(cts, __FILE__, __LINE__);
  EXPECT_EQ(DB_SRCH2_POLY_GET_POLY_CTS(nullptr, &count, &cts), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(PolymerTest, APatternWithoutSgroupsMatchesAStructureThatContainsIt) {
  DbSrch2Pattern *pattern = open("CCO<QMV=POLY>");
  EXPECT_EQ(pattern->state.polySupport->entryCount, 1);
  EXPECT_EQ(search(pattern, "CCCO"), 1);
  EXPECT_EQ(search(pattern, "CCC"), 0);
  EXPECT_EQ(DB_SRCH2_POLY_SEARCH(pattern, nullptr, 0), -1);
  EXPECT_EQ(DB_SRCH2_POLY_SEARCH(nullptr, read("C"), 0), -1);
}

TEST_F(PolymerTest, SgroupsMatchShiftedFramesOfTheStructure) {
  DbSrch2Pattern *pattern = open("CG1C{G1:CCCCO<SGP=SRU;v=1,5>}<QMV=POLY>");
  EXPECT_EQ(search(pattern, "CG1C{G1:CCCCO<SGP=SRU;v=1,5>}<QMV=POLY>"), 1);
  EXPECT_EQ(search(pattern, "CG1C{G1:OCCCC<SGP=SRU;v=1,5>}<QMV=POLY>"), 1);  // another frame
  EXPECT_EQ(search(pattern, "CG1C{G1:CCCCN<SGP=SRU;v=1,5>}<QMV=POLY>"), 0);
}

TEST_F(PolymerTest, AssignmentLeavesOutStructureSgroupsThatAreNotNeeded) {
  // Both structure S-groups match the pattern's one, the pattern's own CT
  // matches only the structure's own CT: an assignment that must give every
  // structure S-group a partner finds none.
  DbSrch2Pattern *pattern = open("CG1{G1:CCl}<QMV=POLY>");
  EXPECT_EQ(search(pattern, "CG1.CG2{G1:CCl}{G2:CCl}<QMV=POLY>"), 1);
  EXPECT_EQ(search(pattern, "CG1{G1:CBr}<QMV=POLY>"), 0);
}

TEST_F(PolymerTest, ExactMatchNeedsAsManySgroupsAndTheFlagsStay) {
  DbSrch2Pattern *pattern = open("CG1{G1:CCl}<QMV=POLY>");
  const char *more = "CG1.CG2{G1:CCl}{G2:CCl}<QMV=POLY>";
  EXPECT_EQ(search(pattern, more), 1);
  EXPECT_EQ(search(pattern, more, DbSrch2PolyExact), 0);
  EXPECT_EQ(search(pattern, more, 0), 0);  // exact match stays in force
  EXPECT_EQ(pattern->state.polySupport->exactMatch, 1);
  EXPECT_EQ(search(pattern, "CG1{G1:CCl}<QMV=POLY>"), 1);

  DbSrch2Pattern *labelled = open("CG1{G1:CCl<SGP=SUP;LABEL=a>}<QMV=POLY>");
  EXPECT_EQ(search(labelled, "CG1{G1:CCl<SGP=SUP;LABEL=b>}<QMV=POLY>"), 1);
  EXPECT_EQ(search(labelled, "CG1{G1:CCl<SGP=SUP;LABEL=b>}<QMV=POLY>", DbSrch2PolyAttributes), 0);
  EXPECT_EQ(search(labelled, "CG1{G1:CCl<SGP=SUP;LABEL=a>}<QMV=POLY>"), 1);
}

TEST_F(PolymerTest, PolymerPatternsAreRefusedWhileASupportIsBuilt) {
  EXPECT_EQ(DB_SRCH2_IN_POLYMER(1), 0);
  DbSrch2Pattern *pattern = nullptr;
  EXPECT_EQ(DB_SRCH2_POLYMER_OPEN_PATTERN(read("CC<QMV=POLY>"), nullptr, &pattern), 0);
  EXPECT_EQ(pattern, nullptr);
  EXPECT_EQ(DB_SRCH2_IN_POLYMER(0), 1);
  EXPECT_EQ(DB_SRCH2_PATTERN_IS_POLYMER(nullptr), 0);
}

}  // namespace
