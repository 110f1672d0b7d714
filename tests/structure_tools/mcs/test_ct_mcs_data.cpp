// The search over a congeneric series of the shared data: each pair of
// consecutive molecules, in both orders, and each molecule with itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcs_fixture.h"
#include "support/shared_data.h"

namespace {

using mcstest::found;
using mcstest::heavyAtoms;
using mcstest::kpxOf;
using mcstest::McsRun;
using mcstest::McsTest;
using mcstest::Options;

struct Outcome {
  int atoms = -1;
  int bonds = -1;
  bool timedOut = false;
};

// The search with the reference chosen by rings and bonds, which makes the
// result independent of the order unless the two molecules tie.
Outcome mcsOf(CtTable *a, CtTable *b) {
  McsRun r;
  r.ownsMols = false;
  r.mols = {a, b};
  Options records;  // the pair's own records: preparation does not rebuild them
  records.minHits = 1;
  EXPECT_EQ(r.call(records), 1);
  Options o;
  o.timeLimit = 10;
  o.prepareMode = 2;
  int runs = 0, before = MCS_GET_NUM_TIMEOUTS(&runs);
  Outcome out;
  EXPECT_EQ(r.call(o), 1);
  out.timedOut = MCS_GET_NUM_TIMEOUTS(&runs) > before;
  EXPECT_EQ(r.resultCount, 1);
  if (r.resultCount != 1) return out;
  CtTable *result = r.result();
  out.atoms = result->atomCount;
  out.bonds = result->bondCount;
  EXPECT_TRUE(found(result, a)) << kpxOf(result);
  EXPECT_TRUE(found(result, b)) << kpxOf(result);
  EXPECT_LE(out.atoms, std::min(heavyAtoms(a), heavyAtoms(b)));
  return out;
}

using McsDataTest = McsTest;

TEST_F(McsDataTest, ConsecutivePairsOfACongenericSeries) {
  KPX_SKIP_WITHOUT_SHARED_DATA("chembl1017.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("chembl1017.kpx");
#if defined(__SANITIZE_ADDRESS__)
  const size_t step = 25;  // the sanitizer build takes a sample of the pairs
#else
  const size_t step = 1;
#endif
  McsRun set;
  for (const std::string &line : lines) set.add(line.c_str());
  ASSERT_EQ(set.mols.size(), lines.size());
  for (size_t i = 0; i + 1 < set.mols.size(); i += step) {
    SCOPED_TRACE(lines[i] + "\n" + lines[i + 1]);
    CtTable *a = set.mols[i], *b = set.mols[i + 1];
    Outcome forward = mcsOf(a, b), backward = mcsOf(b, a);
    int ringsA, bondsA, ringsB, bondsB;
    DB_CT_MCS_ORDERINFO(a, &ringsA, &bondsA);
    DB_CT_MCS_ORDERINFO(b, &ringsB, &bondsB);
    bool tie = ringsA == ringsB && bondsA == bondsB;
    if (!forward.timedOut && !backward.timedOut && !tie) {
      EXPECT_EQ(forward.atoms, backward.atoms);
      EXPECT_EQ(forward.bonds, backward.bonds);
    }
    Outcome self = mcsOf(a, a);
    if (!self.timedOut) {
      EXPECT_EQ(self.atoms, heavyAtoms(a));
    }
  }
}

}  // namespace
