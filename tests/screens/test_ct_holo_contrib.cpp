// Hologram contributions and the specific-fragment dictionary.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "holo_params.h"
#include "support/heap_checked_test.h"

namespace {

// Checks how a hologram's fragments are shared out over the atoms of a structure, and how the
// specific-fragment dictionary grows, keeps its order and is emptied. The dictionary and the
// installed callback are shared by the whole process, so TearDown clears both before the base
// teardown runs. SetUp generates one hologram before the base SetUp, so that scratch which
// outlives a test already exists when the base fixture starts. The helpers contributions(),
// specific() and dictionary() copy what the library returns into vectors, so results can be
// compared after later calls have changed the library's state.
class HoloContribTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The hologram's scratch CTs live for the process.
    CtTable *warm = DB_IMPORT_KPX("C[1]CCC[2]CCCCC@2C@1");
    std::vector<unsigned> bins(16);
    HoloParams p = holoParams(16, 1, 10);
    DB_CT_HOLO_GENERATE(warm, bins.data(), &p);
    DB_CT_DELETE_CT(warm);
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_HOLO_CONTRIB_FUNC(nullptr);
    DB_CT_HOLO_SPEC_RESET();
    HeapCheckedTest::TearDown();
  }
  // Contributions of every atom, or empty on failure.
  static std::vector<double> contributions(CtTable *ct, HoloParams p, int binCount, const std::vector<double> &w) {
    int n = -1;
    double *c = nullptr;
    // A failed call returns at once without freeing c, which relies on failure leaving no array
    // behind; BadArgumentsGiveEmptyOutputs checks this for a null structure.
    if (!DB_CT_HOLO_CONTRIB(ct, &p, binCount, w.data(), nullptr, nullptr, &n, &c)) return {};
    std::vector<double> out(c, c + n);
    UTL_DMEM_FREE(c, __FILE__, __LINE__);
    return out;
  }
};

TEST_F(HoloContribTest, EthaneCarbonsGetTheirFragmentShares) {
  CtTable *ct = DB_IMPORT_KPX("CC");
  const std::vector<double> ones(64, 1.0);
  // With sizes 1 to 2 each carbon gets 1 from its own one-atom fragment and half of the C-C pair,
  // so 1 + 1/2 = 1.5.
  EXPECT_EQ(contributions(ct, holoParams(64, 1, 2), 64, ones), (std::vector<double>{1.5, 1.5}));
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloContribTest, BinsFromTheBinCountOnAreLeftOut) {
  CtTable *ct = DB_IMPORT_KPX("OC(=O)C[1]:C:C:C(Cl):C:C:@1");
  const int length = 23;
  HoloParams p = holoParams(length, 1, 5);
  std::vector<unsigned> hologram((size_t)length);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, hologram.data(), &p), 1);
  const std::vector<double> ones((size_t)length, 1.0);
  // Every counted form spreads weight 1 over its atoms: the contributions
  // add up to the hologram's counts of the bins below the bin count.
  for (int binCount : {0, 1, 7, 15, length, length + 5}) {
    const std::vector<double> c = contributions(ct, p, binCount, ones);
    ASSERT_EQ(c.size(), (size_t)ct->atomCount) << binCount;
    // The min keeps the range inside the hologram when binCount is 28 against 23 bins; the
    // expected sum is then that of the whole hologram. With binCount 0 the range is empty and
    // every contribution must add up to 0.
    const unsigned below =
        std::accumulate(hologram.begin(), hologram.begin() + std::min(binCount, length), 0u);
    // Shares such as 1/3 are not exact in binary, so the sum is compared within a tolerance.
    EXPECT_NEAR(std::accumulate(c.begin(), c.end(), 0.0), (double)below, 1e-9) << binCount;
  }
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloContribTest, BadArgumentsGiveEmptyOutputs) {
  int n = 7;
  // Both outputs start with wrong values, n as 7 and c as a non-null pointer that must not be
  // freed, so the checks below pass only if the refused call overwrites them.
  double *c = reinterpret_cast<double *>(&n);
  HoloParams p = holoParams(8, 1, 2);
  const double w[1] = {1.0};
  EXPECT_EQ(DB_CT_HOLO_CONTRIB(nullptr, &p, 1, w, nullptr, nullptr, &n, &c), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(c, nullptr);
  ASSERT_TRUE(UTL_ERROR_IS_SET());
  UTL_ERROR_CLEAR();
}

// Occurrences of one structure as a map from dictionary text to count.
struct Specific {
  // Indexed by dictionary position, so occurrences[e] belongs to the text dictionary()[e] taken
  // after the same call.
  std::vector<int> occurrences;
  int entries = 0;
};
Specific specific(const char *kpx, HoloParams p) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  int *occurrences = nullptr;
  Specific out;
  // EXPECT rather than ASSERT lets a failed call go on to the frees below; the null check then
  // leaves the occurrences empty.
  EXPECT_EQ(DB_CT_HOLO_SPECIFIC(ct, &occurrences, &out.entries, &p), 1) << kpx;
  if (occurrences != nullptr) out.occurrences.assign(occurrences, occurrences + out.entries);
  UTL_DMEM_FREE(occurrences, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  return out;
}

std::vector<std::string> dictionary() {
  char **texts = nullptr;
  int count = -1;
  DB_CT_HOLO_SPEC_LIST(&texts, &count);
  // The texts are copied into strings, so a list taken earlier can still be compared once the
  // dictionary has grown or been reset.
  return std::vector<std::string>(texts, texts + count);
}

TEST_F(HoloContribTest, TheDictionaryGrowsOverStructures) {
  HoloParams p = holoParams(1024, 1, 2);
  const Specific first = specific("CO", p);
  const std::vector<std::string> afterFirst = dictionary();
  ASSERT_EQ(first.entries, (int)afterFirst.size());
  EXPECT_EQ(std::accumulate(first.occurrences.begin(), first.occurrences.end(), 0), 3);  // C, O, C-O
  const Specific second = specific("CC", p);
  const std::vector<std::string> afterSecond = dictionary();
  ASSERT_EQ(second.entries, (int)afterSecond.size());
  ASSERT_GT(afterSecond.size(), afterFirst.size());
  // The first structure's own entries: C is shared, O and C-O show 0.
  for (size_t e = 0; e < afterFirst.size(); ++e) {
    // An old entry counts as shared only if its text kept its position and the second structure
    // has it. For "CC" the entry C must then show 2, while O and C-O show 0; an entry that moved
    // would be expected to show 0 and fail if it was counted.
    const bool shared = afterFirst[e] == afterSecond[e] && second.occurrences[e] != 0;
    EXPECT_EQ(second.occurrences[e], shared ? 2 : 0) << afterFirst[e];
  }
  EXPECT_EQ(std::accumulate(second.occurrences.begin(), second.occurrences.end(), 0), 3);  // C twice, C-C
  EXPECT_EQ(p.length, 1024);  // the caller's parameters stay as they were
  unsigned int *crcs = nullptr;
  int count = -1;
  DB_CT_HOLO_SPEC_CRCS(&crcs, &count);
  ASSERT_EQ(count, (int)afterSecond.size());
  // The CRC list runs parallel to the text list, so hashing the text at e must give the CRC at e.
  for (int e = 0; e < count; ++e) EXPECT_EQ(crcs[e], DB_CT_HOLO_GEN_CRC(afterSecond[(size_t)e].c_str()));
  EXPECT_EQ(DB_CT_HOLO_SPEC_RESET(), 1);
  EXPECT_TRUE(dictionary().empty());
}

// Two texts of one CRC, hashed while the dictionary's recorder is installed.
void hashCollidingTexts(int, const int *, int) {
  DB_CT_HOLO_GEN_CRC("CCFONSOPOFFS");
  DB_CT_HOLO_GEN_CRC("NCICNSCPFCPP");
}

TEST_F(HoloContribTest, TextsOfOneCrcAreTwoEntries) {
  // These two calls run outside a specific-fragment call and leave no entries, as the size of 3
  // below confirms; they only establish that the two texts really collide.
  ASSERT_EQ(DB_CT_HOLO_GEN_CRC("CCFONSOPOFFS"), 0x91CEA48Cu);
  ASSERT_EQ(DB_CT_HOLO_GEN_CRC("NCICNSCPFCPP"), 0x91CEA48Cu);
  DB_CT_HOLO_CONTRIB_FUNC(hashCollidingTexts);
  // A lone carbon with sizes 1 to 1 has one fragment, so the callback adds each colliding text
  // once. The entries are C and then the two texts in hashing order, each with count 1; a lookup
  // by CRC alone would merge the last two.
  const Specific one = specific("C", holoParams(8, 1, 1));
  DB_CT_HOLO_CONTRIB_FUNC(nullptr);
  const std::vector<std::string> texts = dictionary();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "CCFONSOPOFFS");
  EXPECT_EQ(texts[2], "NCICNSCPFCPP");
  EXPECT_EQ(one.occurrences, (std::vector<int>{1, 1, 1}));
}

TEST_F(HoloContribTest, TheEveryFragmentFlagIsPutBack) {
  // With the flag clear and a level table installed, the three C-C pairs of
  // butane are counted once; a specific-fragment call must leave it so.
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  specific("CCCC", holoParams(8, 1, 2));
  int levels[4] = {0, 0, 1, 0};
  DB_CT_HOLO_RULE_CACHE(levels, 4);
  CtTable *ct = DB_IMPORT_KPX("CCCC");
  std::vector<unsigned> bins(8);
  // Sizes 2 to 2 leave only the C-C pairs, so the sum of the bins shows directly whether they were
  // counted once.
  HoloParams p = holoParams(8, 2, 2);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(std::accumulate(bins.begin(), bins.end(), 0u), 1u);
  DB_CT_HOLO_CACHE_REC_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloContribTest, ShortagesFailTheCall) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // The structure is imported outside the sweeps, so the failures fall on the call under test and
  // not on the import.
  CtTable *ct = DB_IMPORT_KPX("OC(=O)C[1]:C:C:C(Cl):C:C:@1");
  const std::vector<double> ones(64, 1.0);
  HoloParams p = holoParams(64, 1, 4);
  kpxtest::sweepAllocationFailures({"DB_CT_HOLO_CONTRIB", [&] {
                                      int n = 0;
                                      double *c = nullptr;
                                      const int ok = DB_CT_HOLO_CONTRIB(ct, &p, 64, ones.data(), nullptr, nullptr, &n, &c);
                                      UTL_DMEM_FREE(c, __FILE__, __LINE__);
                                      return ok == 1;
                                    }});
  // The dictionary outlives a call, so the last lambda empties it; otherwise entries left by one
  // run would spare the next run the growth that is to be tested. The occurrences are freed
  // whether or not the call succeeded.
  kpxtest::sweepAllocationFailures({"DB_CT_HOLO_SPECIFIC", [&] {
                                      int n = 0, *occurrences = nullptr;
                                      const int ok = DB_CT_HOLO_SPECIFIC(ct, &occurrences, &n, &p);
                                      UTL_DMEM_FREE(occurrences, __FILE__, __LINE__);
                                      return ok == 1;
                                    },
                                    {}, [] { DB_CT_HOLO_SPEC_RESET(); }});
  DB_CT_DELETE_CT(ct);
}

}  // namespace
