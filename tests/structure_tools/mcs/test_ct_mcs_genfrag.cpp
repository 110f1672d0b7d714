// Connected-fragment growth: every connected bond set once, in depth-first
// order, steered by the callback's verdicts and pruned by the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "mcs_fixture.h"

namespace {

using mcstest::McsTest;

// Records each offered fragment as its 1-based bond numbers, and answers
// with the verdict the test asks for.
struct Recorder {
  std::vector<std::vector<int>> fragments;
  std::vector<int> parentAccepted;
  std::vector<int> atomCounts;
  std::vector<int> stopAt;  // verdict 0 for these fragments (bond lists as text)
  std::string pruneAt;      // bond list that gets verdict 0
  int stopAfter = -1;       // verdict -1 at this call (0-based)
  int failAfter = -1;       // result 0 at this call
  static std::string key(const std::vector<int> &bonds) {
    std::string s;
    for (int b : bonds) s += std::to_string(b) + ",";
    return s;
  }
  static int call(CtTable *ct, const int *atomIn, const int *bondIn, int parentAccepted, void *arg, int *verdict) {
    Recorder *r = (Recorder *)arg;
    std::vector<int> bonds;
    int atoms = 0;
    for (int b = 0; b < ct->bondCount; ++b)
      if (bondIn[b] == 1) bonds.push_back(b + 1);
    for (int a = 0; a < ct->atomCount; ++a) {
      EXPECT_TRUE(atomIn[a] == 0 || atomIn[a] == 1);
      atoms += atomIn[a] == 1;
    }
    int index = (int)r->fragments.size();
    r->fragments.push_back(bonds);
    r->parentAccepted.push_back(parentAccepted);
    r->atomCounts.push_back(atoms);
    if (index == r->failAfter) {
      UTL_ERROR_SET("TEST", "MCS", "ERROR", "CALLBACK_FAILED", "Recorder");
      return 0;
    }
    *verdict = index == r->stopAfter ? -1 : key(bonds) == r->pruneAt ? 0 : 1;
    return 1;
  }
};

using GrowthTest = McsTest;

TEST_F(GrowthTest, EveryConnectedBondSetComesOnce) {
  struct Case {
    const char *kpx;
    int keepHydrogens;
    size_t fragments;
    int largestBonds;
  };
  const Case cases[] = {
      {"C[1]CC@1", 0, 7, 3},  // 3 one-bond, 3 two-bond, the ring
      {"CH3CH3", 0, 1, 1},    // only C-C without hydrogens
      {"CH3CH3", 1, 78, 7},   // every subtree of the eight atoms
      {"CCCR1", 0, 3, 2},     // no fragment takes the R group
      {"CCHetCC", 0, 2, 1},   // so does a Markush reference
      {"CC(C)Hev", 0, 7, 3},  // generic atoms take part
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kpx);
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    Recorder r;
    EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, c.keepHydrogens, Recorder::call, &r), 1);
    std::set<std::vector<int>> distinct(r.fragments.begin(), r.fragments.end());
    EXPECT_EQ(r.fragments.size(), c.fragments);
    EXPECT_EQ(distinct.size(), r.fragments.size());
    size_t largest = 0;
    for (const auto &f : r.fragments) largest = std::max(largest, f.size());
    EXPECT_EQ((int)largest, c.largestBonds);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(GrowthTest, VerdictsSteerTheDepthFirstOrder) {
  CtTable *ct = DB_IMPORT_KPX("CCC");  // hydrogens are atoms: bonds 1 and 2 are C-C? checked below
  ASSERT_NE(ct, nullptr);
  // Find the two C-C bonds in their index order.
  Recorder plain;
  ASSERT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &plain), 1);
  ASSERT_EQ(plain.fragments.size(), 3u);
  int first = plain.fragments[0][0];
  ASSERT_EQ(plain.fragments[1].size(), 2u);
  int second = plain.fragments[1][1];
  EXPECT_EQ(plain.fragments[2], std::vector<int>({second}));
  EXPECT_EQ(plain.parentAccepted, std::vector<int>({0, 1, 0}));

  Recorder pruned;
  pruned.pruneAt = Recorder::key({first});
  ASSERT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &pruned), 1);
  EXPECT_EQ(pruned.fragments, std::vector<std::vector<int>>({{first}, {second}}));

  Recorder stopped;
  stopped.stopAfter = 0;
  EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &stopped), 1);
  EXPECT_EQ(stopped.fragments.size(), 1u);

  Recorder failing;
  failing.failAfter = 1;
  EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &failing), 0);
  EXPECT_TRUE(UTL_ERROR_IS("CALLBACK_FAILED"));
  std::vector<std::string> trace;
  for (int i = 0; i < UTL_ERROR_GET_TRACE_COUNT(); ++i) trace.push_back(UTL_ERROR_GET_TRACE(i));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "dbCtFragmentGrow"), 2);  // levels 2 and 3
  EXPECT_EQ(trace.back(), "DB_CT_GENFRAG_GROW");
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(GrowthTest, BoundPrunesAndNullInputsAreHarmless) {
  Recorder none;
  EXPECT_EQ(DB_CT_GENFRAG_GROW(nullptr, 0, Recorder::call, &none), 1);
  EXPECT_TRUE(none.fragments.empty());

  CtTable *ct = DB_IMPORT_KPX("CC.CCCC");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, 0, nullptr, nullptr), 1);
  DB_CT_GENFRAG_GROW_SET_MIN(3, 0);
  Recorder r;
  ASSERT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &r), 1);
  for (int atoms : r.atomCounts) EXPECT_GE(atoms, 3);
  EXPECT_EQ(r.fragments.size(), 3u);  // two- and three-bond paths of the butane only
  // The bound at the size of the whole component: nothing in it can grow past it.
  DB_CT_GENFRAG_GROW_SET_MIN(4, 3);
  Recorder whole;
  ASSERT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &whole), 1);
  EXPECT_TRUE(whole.fragments.empty());
  DB_CT_DELETE_CT(ct);
}

TEST_F(GrowthTest, InterruptStopsTheGrowthAsSuccess) {
  CtTable *ct = DB_IMPORT_KPX("CCCCCC");
  ASSERT_NE(ct, nullptr);
  Recorder r;
  UTL_INTR_RAISE();
  EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &r), 1);
  // Polled when an extension has been explored: the first path down to a leaf.
  EXPECT_EQ(r.fragments.size(), 5u);
  EXPECT_FALSE(UTL_INTR_PENDING());
  DB_CT_DELETE_CT(ct);
}

TEST_F(GrowthTest, LongChainGrowsWithoutDeepRecursion) {
  std::string kpx(4000, 'C');
  CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
  ASSERT_NE(ct, nullptr);
  // Only fragments of 3999 atoms or more pass the bound; the whole chain is
  // reached through 3999 levels.
  DB_CT_GENFRAG_GROW_SET_MIN(3999, 0);
  Recorder r;
  EXPECT_EQ(DB_CT_GENFRAG_GROW(ct, 0, Recorder::call, &r), 1);
  EXPECT_EQ(r.fragments.size(), 3u);
  size_t largest = 0;
  for (const auto &f : r.fragments) largest = std::max(largest, f.size());
  EXPECT_EQ(largest, 3999u);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
