// Clustering by levels: the choice of the cluster, its members and output,
// and the growth pass that gives each molecule its candidate cluster.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mcs_fixture.h"

namespace {

using mcstest::kpxOf;
using mcstest::McsRun;
using mcstest::McsTest;
using mcstest::Options;

Options clustering(int level, int minHits) {
  Options o;
  o.clusterMode = 1;
  o.level = level;
  o.minHits = minHits;
  o.prepareMode = 0;
  return o;
}

class McsClusterTest : public McsTest {
 protected:
  void TearDown() override {
    MCS_SET_SIMILARITY(0.4);
    MCS_SET_WEIGHTING_FACTORS(0.8, 2, 4, 2);
    McsTest::TearDown();
  }
};

TEST_F(McsClusterTest, EqualScoresChooseTheClusterWithFewerHits) {
  McsRun r;
  for (int i = 0; i < 5; ++i) r.add("CCCCCCCC");  // score 15 in five molecules
  for (int i = 0; i < 3; ++i) r.add("OCCCCC");    // score 15 in three
  capture();
  ASSERT_EQ(r.call(clustering(1, 2)), 1);
  captured();
  ASSERT_EQ(r.resultCount, 1);
  EXPECT_EQ(r.flags, std::vector<int>({0, 0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(r.hitCount, 3);
  EXPECT_EQ(kpxOf(r.result()), "OCCCCC");
  EXPECT_EQ(r.result()->id, -3);

  // The next call of the level passes the molecules left, in their order.
  McsRun rest;
  rest.ownsMols = false;
  rest.mols.assign(r.mols.begin(), r.mols.begin() + 5);
  ASSERT_EQ(rest.call(clustering(1, 2)), 1);
  ASSERT_EQ(rest.resultCount, 1);
  EXPECT_EQ(rest.flags, std::vector<int>({1, 1, 1, 1, 1}));
  EXPECT_EQ(kpxOf(rest.result()), "CCCCCCCC");
  EXPECT_EQ(rest.result()->id, -5);
}

// Q and R share a large cluster without M; M's own cluster (the ring and one
// carbon, score 24) is found only in Q and R, so once they are gone the
// octane cluster of A and D (score 15) is chosen, and M, which contains the
// octane, joins it only when its own score times the factor, truncated, is
// not greater than 15.
TEST_F(McsClusterTest, MemberWithAClearlyBetterClusterOfItsOwnStaysOut) {
  struct Case {
    double factor;  // 24 x 0.8 = 19.2; 24 x 0.66 = 15.84
    std::vector<int> flags;
  };
  const Case cases[] = {{0.8, {0, 1, 1}}, {0.66, {1, 1, 1}}};
  int level = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.factor);
    MCS_SET_SIMILARITY(0.0);
    MCS_SET_WEIGHTING_FACTORS(c.factor, 2, 4, 2);
    McsRun r;
    for (const char *m : {"NC(=O)C[1]CCCC@1", "NC(=O)C[1]CCCC@1C", "C[1]CCCC@1CCCCCCCC", "CCCCCCCC", "OCCCCCCCC"})
      r.add(m);
    capture();
    ASSERT_EQ(r.call(clustering(level, 2)), 1);
    captured();
    ASSERT_EQ(r.resultCount, 1);
    EXPECT_EQ(r.flags, std::vector<int>({1, 1, 0, 0, 0}));
    McsRun rest;
    rest.ownsMols = false;
    rest.mols.assign(r.mols.begin() + 2, r.mols.end());
    ASSERT_EQ(rest.call(clustering(level, 2)), 1);
    ASSERT_EQ(rest.resultCount, 1);
    EXPECT_EQ(rest.flags, c.flags);
    EXPECT_EQ(kpxOf(rest.result()), "CCCCCCCC");
    ++level;
  }
}

TEST_F(McsClusterTest, GrowthPassReportsProgressEveryTenMolecules) {
  McsRun r;
  for (int i = 0; i < 25; ++i) r.add(i % 2 ? "CCO" : "CCN");
  capture();
  ASSERT_EQ(r.call(clustering(3, 2)), 1);
  std::istringstream lines(captured());
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "Starting level: 3");
  EXPECT_EQ(seen[1].rfind("level: 3   10 of 25    40.00% complete  ", 0), 0u) << seen[1];
  EXPECT_EQ(seen[2].rfind("level: 3   20 of 25    80.00% complete  ", 0), 0u) << seen[2];
  EXPECT_NE(seen[1].find("% timed out "), std::string::npos);
}

TEST_F(McsClusterTest, NothingSharedGivesNoCluster) {
  McsRun r;
  r.add("CCC");
  r.add("OOO");
  Options o = clustering(1, 2);
  o.minAtoms = 3;
  capture();
  ASSERT_EQ(r.call(o), 1);
  captured();
  EXPECT_EQ(r.resultCount, 0);
  EXPECT_EQ(r.results, nullptr);
  EXPECT_EQ(r.hitCount, 0);
  EXPECT_EQ(r.flags, std::vector<int>({-1, -1}));
}

TEST_F(McsClusterTest, SingleMemberClusterIsTheMoleculeItself) {
  struct Case {
    int level;
    int atomMode;
    const char *result;
  };
  // At level 1 a duplicate, at other levels the query built from it.
  const Case cases[] = {{1, 1, "CC(=O)OCC"}, {2, 1, "HevHev(=Hev)HevHevHev"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    McsRun r;
    r.add("CC(=O)OCC");
    r.mols[0]->id = -3;  // a cluster of three molecules of an earlier level
    Options o = clustering(c.level, 1);
    o.atomMode = c.atomMode;
    capture();
    ASSERT_EQ(r.call(o), 1);
    captured();
    ASSERT_EQ(r.resultCount, 1);
    EXPECT_EQ(kpxOf(r.result()), c.result);
    EXPECT_EQ(r.result()->id, -3);
    EXPECT_EQ(r.flags, std::vector<int>({1}));
    EXPECT_EQ(r.hitCount, 1);
  }
}

TEST_F(McsClusterTest, SearchCountsTheMoleculesThatContainTheQuery) {
  McsRun r;
  for (const char *m : {"CCO", "CCCO", "CCN"}) r.add(m);
  Options records;  // the molecules' records filter the searches by counts
  records.minHits = 1;
  ASSERT_EQ(r.call(records), 1);
  CtTable *query = DB_IMPORT_KPX("CO");
  std::vector<int> flags(3, 9);
  EXPECT_EQ(DB_CT_MCS_SEARCH(query, 3, r.mols.data(), flags.data()), 2);
  EXPECT_EQ(flags, std::vector<int>({1, 1, 0}));
  EXPECT_EQ(DB_CT_MCS_SEARCH(query, 0, r.mols.data(), flags.data()), 0);
  DB_CT_DELETE_CT(query);
}

}  // namespace
