// The maximum common substructure search: results, counts, settings, the
// refusals and the CPU-time limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "mcs_fixture.h"
#include "size_ladders.h"

namespace {

using mcstest::found;
using mcstest::heavyAtoms;
using mcstest::kpxOf;
using mcstest::McsRun;
using mcstest::McsTest;
using mcstest::Options;

using McsSearchTest = McsTest;

TEST_F(McsSearchTest, IdenticalMoleculesShareTheirWholeSkeleton) {
  McsRun r;
  r.add("OC(=O)C[1]:CH:CH:C(Cl):CH:CH:@1");
  r.add("OC(=O)C[1]:CH:CH:C(Cl):CH:CH:@1");
  ASSERT_EQ(r.call(Options()), 1);
  ASSERT_EQ(r.resultCount, 1);
  EXPECT_EQ(r.hitCount, 2);
  EXPECT_EQ(r.result()->id, -2);
  EXPECT_EQ(r.result()->atomCount, heavyAtoms(r.mols[0]));
  EXPECT_EQ(r.flags, std::vector<int>({-1, -1}));
  EXPECT_GT(r.examined, 0);
  for (CtTable *mol : r.mols) EXPECT_TRUE(found(r.result(), mol));
}

TEST_F(McsSearchTest, CommonPartOfDifferentMolecules) {
  struct Case {
    std::vector<const char *> mols;
    int minAtoms;
    int maxResults;
    int results;  // -1: at least one
    int atoms;
  };
  const Case cases[] = {
      {{"CCC(=O)OC", "NCCC(=O)OCC"}, 0, 1, 1, 6},  // the ester around the carbonyl
      {{"CCCCCCCC", "CCC"}, 4, 1, 0, 0},           // minAtoms above the smaller molecule
      {{"C[1]CCCCC@1CC", "C[1]CCCCC@1", "C[1]CCCCC@1O"}, 0, 1, 1, 6},
      {{"CC(O)CN", "OCCCN"}, 0, 3, -1, 4},  // several four-atom fragments, up to 3 results
      // the ring's atoms as a path and as the ring: one query, a result each time
      {{"OC[1]:CH:CH:CH:CH:CH:@1", "NC[1]:CH:CH:CH:CH:CH:@1"}, 0, 10, 2, 6},
  };
  for (const Case &c : cases) {
    McsRun r;
    for (const char *m : c.mols) r.add(m);
    SCOPED_TRACE(c.mols[0]);
    Options o;
    o.minAtoms = c.minAtoms;
    o.maxResults = c.maxResults;
    ASSERT_EQ(r.call(o), 1);
    if (c.results >= 0) {
      EXPECT_EQ(r.resultCount, c.results);
    } else {
      EXPECT_GE(r.resultCount, 1);
      EXPECT_LE(r.resultCount, c.maxResults);
    }
    if (r.resultCount <= 0) {
      EXPECT_EQ(r.results, nullptr);
      EXPECT_EQ(r.hitCount, 0);
      continue;
    }
    EXPECT_EQ(r.hitCount, (int)c.mols.size());
    for (int i = 0; i < r.resultCount; ++i) {
      EXPECT_EQ(r.result(i)->atomCount, c.atoms) << kpxOf(r.result(i));
      EXPECT_EQ(r.result(i)->bondCount, r.result(0)->bondCount);
      for (CtTable *mol : r.mols) EXPECT_TRUE(found(r.result(i), mol)) << kpxOf(r.result(i));
    }
  }
}

TEST_F(McsSearchTest, ReferenceIsTheMoleculeWithFewestRings) {
  McsRun r;
  r.add("C[1]CCC(CC@1)C[2]CCCCC@2");
  r.add("CCCCCC");
  int rings = 0, bonds = 0;
  EXPECT_EQ(DB_CT_MCS_ORDERINFO(r.mols[1], &rings, &bonds), r.mols[1]->atomCount);
  EXPECT_EQ(rings, r.mols[1]->bondCount - r.mols[1]->atomCount + 1);
  EXPECT_EQ(bonds, r.mols[1]->bondCount);
  Options records;  // this pair's records first: preparation does not rebuild them
  records.minHits = 1;
  ASSERT_EQ(r.call(records), 1);
  Options o;
  o.prepareMode = 2;
  ASSERT_EQ(r.call(o), 1);
  ASSERT_EQ(r.resultCount, 1);
  EXPECT_EQ(r.result()->atomCount, 6);
}

TEST_F(McsSearchTest, RefusesMixturesAndCountsBeyondTheWorkingList) {
  McsRun r;
  r.add("CCO");
  r.add("CC(=O)O.Na[+1]");
  Options records;
  records.minHits = 1;
  ASSERT_EQ(r.call(records), 1);
  Options o;
  o.prepareMode = 2;
  capture();
  EXPECT_EQ(r.call(o), 0);
  EXPECT_EQ(captured(), "ERROR:Mixtures are not allowed in MCS algorithm\n");
  EXPECT_TRUE(UTL_ERROR_IS("MutlipleFragsFound"));
  EXPECT_EQ(r.resultCount, 0);
  UTL_ERROR_CLEAR();

  // A level's records are matched by position: a longer list is refused.
  McsRun level;
  level.add("CCO");
  level.add("CCN");
  Options first;
  first.level = 7;
  first.minHits = 1;
  first.prepareMode = 0;
  capture();
  ASSERT_EQ(level.call(first), 1);
  EXPECT_EQ(captured(), "Starting level: 7\n");
  level.add("CCC");
  EXPECT_EQ(level.call(first), 0);
  EXPECT_EQ(level.resultCount, 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(McsSearchTest, SettingsAnswerWhetherTheyDifferFromTheirReference) {
  EXPECT_EQ(MCS_SET_SIMILARITY(1.5), 0);
  EXPECT_EQ(MCS_SET_SIMILARITY(-0.1), 0);
  EXPECT_EQ(MCS_SET_SIMILARITY(0.4), 0);
  EXPECT_EQ(MCS_SET_SIMILARITY(0.7), 1);
  EXPECT_EQ(MCS_SET_SIMILARITY(0.4), 0);
  EXPECT_EQ(MCS_SET_WEIGHTING_FACTORS(1.0, 3, 5, 2), 0);
  EXPECT_EQ(MCS_SET_WEIGHTING_FACTORS(0.5, 3, 5, 2), 1);
  EXPECT_EQ(MCS_SET_WEIGHTING_FACTORS(0.8, 2, 4, 2), 3);
}

TEST_F(McsSearchTest, TimeLimitEndsTheSearchWithTheBestSoFar) {
  // Two large molecules with many equal rings: far more than a second of
  // growth without a limit.
  std::string a = "C[1]CCCC(C@1)", b = "C[1]CCC(C@1)";
  for (int i = 0; i < 12; ++i) {
    a += "C[" + std::to_string(i + 2) + "]CCC(C@" + std::to_string(i + 2) + ")";
    b += "C[" + std::to_string(i + 2) + "]CCCC(C@" + std::to_string(i + 2) + ")";
  }
  a += "C";
  b += "C";
  McsRun r;
  r.add(a.c_str());
  r.add(b.c_str());
  std::vector<struct sigaction> before(NSIG), after(NSIG);
  for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &before[(size_t)s]);
  int runs = 0;
  int timeouts = MCS_GET_NUM_TIMEOUTS(&runs);
  Options o;
  o.timeLimit = 1;
  ASSERT_EQ(r.call(o), 1);
  int runsAfter = 0;
  EXPECT_EQ(MCS_GET_NUM_TIMEOUTS(&runsAfter), timeouts + 1);
  EXPECT_EQ(runsAfter, runs + 1);
  ASSERT_GE(r.resultCount, 1);
  for (CtTable *mol : r.mols) EXPECT_TRUE(found(r.result(), mol));
  for (int s = 1; s < NSIG; ++s) {
    sigaction(s, nullptr, &after[(size_t)s]);
    EXPECT_EQ(before[(size_t)s].sa_handler, after[(size_t)s].sa_handler) << "signal " << s;
  }
}

TEST_F(McsSearchTest, ImprovementsNeverStretchTheRunPastTenTimesTheLimit) {
  // A molecule against itself improves at nearly every step, and each
  // improvement starts a new period of the limit: without one bound for the
  // whole call these ran for minutes with a limit of a second.
  const struct {
    const char *name;
    std::function<kpxgen::Graph()> build;
  } cases[] = {
      {"diamond chunk of 12,097 atoms", [] { return kpxgen::diamondChunk(27); }},
      {"diamond chunk of 4,513 atoms", [] { return kpxgen::diamondChunk(19); }},
      {"alkane of 5,000 carbons", [] { return kpxgen::alkane(5000); }},
  };
  const int limit = 1;
  const double bound = 10.0 * limit;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    McsRun r;
    CtTable *mol = kpxgen::toTable(c.build());
    ASSERT_NE(mol, nullptr);
    r.mols = {mol, DB_CT_UTL_DUP_CT(mol, 0)};
    ASSERT_NE(r.mols[1], nullptr);
    int runs = 0;
    const int timeouts = MCS_GET_NUM_TIMEOUTS(&runs);
    Options o;
    o.timeLimit = limit;
    const double start = UTL_TIME_THREAD_CPU();
    ASSERT_EQ(r.call(o), 1);
    const double spent = UTL_TIME_THREAD_CPU() - start;
    EXPECT_EQ(MCS_GET_NUM_TIMEOUTS(&runs), timeouts + 1);
    // The clock is read after each test that builds a query; what a test
    // of a fragment of these sizes costs past the bound is well below a second.
    EXPECT_LT(spent, bound + 1.0);
    EXPECT_GE(r.resultCount, 1);
  }
}

}  // namespace
