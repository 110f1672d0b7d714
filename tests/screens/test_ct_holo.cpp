// Molecular holograms: which fragments are counted, how parameters change
// their texts, the shortcut counters and the rule cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "holo_params.h"
#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

std::vector<std::string> gTexts;
void recordText(unsigned int, const char *text) { gTexts.push_back(text); }

struct Contribution {
  std::vector<int> atoms;
  int bin;
};
std::vector<Contribution> gContributions;
void recordContribution(int count, const int *atoms, int bin) {
  gContributions.push_back({std::vector<int>(atoms, atoms + count), bin});
}

class HoloTest : public HeapCheckedTest {
 protected:
  // The module's scratch CTs live for the process: made before the heap is
  // counted, by a hologram that reaches two depths of ring opening.
  void SetUp() override {
    CtTable *warm = DB_IMPORT_KPX("C[1]CCC[2]CCCCC@2C@1");
    std::vector<unsigned> bins(16, 0);
    HoloParams p = holoParams(16, 1, 10);
    p.connectionPoints = 1;
    DB_CT_HOLO_GENERATE(warm, bins.data(), &p);
    DB_CT_DELETE_CT(warm);
    DB_CT_UTL_FREE_CIP();
    // Markush definitions that fragments bind by name, and whatever the
    // donor/acceptor encoder keeps: both live for the process.
    static bool defined = false;
    if (!defined) {
      CtTable *defs = DB_IMPORT_KPX("C{Qz:F,Cl}{Qy:O,S}");
      EXPECT_EQ(DB_CT_MARKUSH_PROMOTE_DEFS(defs), 1);
      DB_CT_DELETE_CT(defs);
      CtTable *probe = DB_IMPORT_KPX("CC(=O)O");
      CtTable *encoded = DB_CT_ENCODE_DA(probe);
      if (encoded != probe) DB_CT_DELETE_CT(encoded);
      DB_CT_DELETE_CT(probe);
      UTL_ERROR_CLEAR();
      defined = true;
    }
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
    DB_CT_HOLO_CONTRIB_FUNC(nullptr);
    DB_CT_HOLO_CACHE_REC_CLEAR();
    DB_CT_UTL_FREE_CIP();  // the stereo conversions keep their ranking context
    HeapCheckedTest::TearDown();
  }
  // Runs one hologram and returns the texts recorded, in order.
  std::vector<std::string> texts(const char *kpx, HoloParams p, std::vector<unsigned> *bins = nullptr) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    if (ct == nullptr) return {};
    std::vector<unsigned> hologram((size_t)p.length, 0);
    gTexts.clear();
    DB_CT_HOLO_RECORD_FUNC(recordText, 1);
    EXPECT_EQ(DB_CT_HOLO_GENERATE(ct, hologram.data(), &p), 1) << kpx;
    DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
    DB_CT_DELETE_CT(ct);
    if (bins) *bins = hologram;
    return gTexts;
  }
  static unsigned total(const std::vector<unsigned> &bins) { return std::accumulate(bins.begin(), bins.end(), 0u); }
  static std::map<std::string, int> tally(const std::vector<std::string> &list) {
    std::map<std::string, int> counts;
    for (const std::string &t : list) ++counts[t];
    return counts;
  }
};

TEST_F(HoloTest, EthaneCountsBothCarbonsAndTheirPair) {
  std::vector<unsigned> bins;
  std::vector<std::string> seen = texts("CC", holoParams(1024, 1, 2), &bins);
  std::map<std::string, int> counts = tally(seen);
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_EQ(counts.size(), 2u) << "the two carbons share one text";
  EXPECT_EQ(bins[DB_CT_HOLO_GEN_CRC("C") % 1024], 2u);
  EXPECT_EQ(bins[DB_CT_HOLO_GEN_CRC("CC") % 1024], 1u);
  EXPECT_EQ(counts["C"], 2);
  EXPECT_EQ(counts["CC"], 1);
  EXPECT_EQ(total(bins), 3u);
}

TEST_F(HoloTest, FragmentCountsPerSize) {
  struct Case {
    const char *kpx;
    int minSize, maxSize, prune;
    unsigned fragments;
  } cases[] = {
      // Canonical order F C F F: the first fluorine's C-F, then from the
      // carbon one C-F for its two twin fluorines; the triples F-C-F from the
      // first fluorine (one twin tried) and F-C-F from the carbon.
      {"C(F)(F)F", 2, 2, 1, 2},
      {"C(F)(F)F", 3, 3, 1, 2},
      {"C(F)(F)F", 2, 2, 0, 3},
      {"C(F)(F)F", 3, 3, 0, 3},
      {"C(F)(F)F", 4, 4, 0, 1},
      {"C[1]CCCCC@1", 6, 6, 0, 7},  // the ring and its six opened chains
      {"C[1]CCCCC@1", 1, 1, 0, 6},
      {"CCCC", 1, 4, 0, 4 + 3 + 2 + 1},
      {"CC", 3, 2, 0, 0},        // empty range
      {"CC.CC", 2, 2, 0, 2},
  };
  for (const Case &c : cases) {
    HoloParams p = holoParams(512, c.minSize, c.maxSize);
    p.prune = c.prune;
    std::vector<unsigned> bins;
    EXPECT_EQ(texts(c.kpx, p, &bins).size(), c.fragments) << c.kpx << " " << c.minSize << "-" << c.maxSize;
    EXPECT_EQ(total(bins), c.fragments) << c.kpx;
  }
}

TEST_F(HoloTest, ParametersChangeTheTexts) {
  HoloParams noTypes = holoParams(1024, 2, 2);
  noTypes.atomTypes = 0;
  EXPECT_EQ(texts("CN", noTypes), texts("CC", noTypes)) << "atom types off writes carbon";
  EXPECT_NE(texts("CN", holoParams(1024, 2, 2)), texts("CC", holoParams(1024, 2, 2)));

  HoloParams noBonds = holoParams(1024, 2, 2);
  noBonds.bondTypes = 0;
  EXPECT_EQ(texts("C=C", noBonds), texts("CC", noBonds)) << "bond types off makes bonds single";
  EXPECT_NE(texts("C=C", holoParams(1024, 2, 2)), texts("CC", holoParams(1024, 2, 2)));

  HoloParams points = holoParams(1024, 1, 1);
  points.connectionPoints = 1;
  std::vector<std::string> ethane = texts("CC", points), methane = texts("C", points);
  ASSERT_EQ(ethane.size(), 2u);
  ASSERT_EQ(methane.size(), 1u);
  EXPECT_NE(ethane[0], methane[0]) << "a carbon with a leaving bond carries an X atom";
}

TEST_F(HoloTest, HydrogenModes) {
  // The aldehyde H and the hydroxyl H are essential; the CH2's are not.
  const char *kpx = "HC(=O)C(H)(H)OH";
  auto hydrogens = [&](int mode) {
    HoloParams p = holoParams(1024, 1, 1);
    p.hydrogens = mode;
    return texts(kpx, p).size() - 4;  // four heavy atoms
  };
  EXPECT_EQ(hydrogens(0), 0u);
  EXPECT_EQ(hydrogens(1), 4u);
  EXPECT_EQ(hydrogens(2), 2u);
}

TEST_F(HoloTest, ClearWordDecidesWhetherCountsAccumulate) {
  CtTable *ct = DB_IMPORT_KPX("CC");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned> bins(64, 0);
  HoloParams p = holoParams(64, 1, 2);
  p.clear = 0;
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(total(bins), 6u);
  p.clear = 1;
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(total(bins), 3u);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloTest, ShortcutsAndRuleCacheCountRepeatsOnce) {
  CtTable *ct = DB_IMPORT_KPX("CCC");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned> bins(256, 0);
  HoloParams p = holoParams(256, 2, 2);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(total(bins), 2u) << "no level table: both C-C pairs";

  int levels[8] = {0, 0, 1, 1, 0, 0, 0, 0};
  DB_CT_HOLO_RULE_CACHE(levels, 8);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(total(bins), 1u) << "with a level table the pair is met once";

  // The second hologram of the same structure is served from the cache.
  std::vector<unsigned> first(bins);
  gTexts.clear();
  DB_CT_HOLO_RECORD_FUNC(recordText, 0);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_TRUE(gTexts.empty()) << "served from the cache without texts";
  EXPECT_EQ(bins, first);
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);

  // Asking for every fragment turns the shortcuts off.
  DB_CT_HOLO_CACHE_REC_CLEAR();
  DB_CT_HOLO_RULE_CACHE(levels, 8);
  DB_CT_HOLO_RECORD_FUNC(recordText, 1);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  EXPECT_EQ(total(bins), 2u);
  DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloTest, ContributionsNameTheFragmentAtoms) {
  CtTable *ct = DB_IMPORT_KPX("C[1]CC@1");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned> bins(97, 0);
  HoloParams p = holoParams(97, 3, 3);
  gContributions.clear();
  DB_CT_HOLO_CONTRIB_FUNC(recordContribution);
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &p), 1);
  ASSERT_EQ(gContributions.size(), 4u) << "the ring and its three opened chains";
  for (const Contribution &c : gContributions) {
    EXPECT_EQ(c.atoms.size(), 3u);
    EXPECT_GT(bins[(size_t)c.bin], 0u);
  }
  DB_CT_DELETE_CT(ct);
}

TEST_F(HoloTest, RefusesBadInputAndPendingErrors) {
  CtTable *ct = DB_IMPORT_KPX("CC");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned> bins(8, 7);
  HoloParams good = holoParams(8, 1, 2), zero = holoParams(0, 1, 2);
  struct Case {
    CtTable *ct;
    unsigned *bins;
    HoloParams *p;
  } cases[] = {{nullptr, bins.data(), &good}, {ct, nullptr, &good}, {ct, bins.data(), nullptr},
               {ct, bins.data(), &zero}};
  for (const Case &c : cases) {
    EXPECT_EQ(DB_CT_HOLO_GENERATE(c.ct, c.bins, c.p), 0);
    EXPECT_TRUE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(bins, std::vector<unsigned>(8, 7)) << "refused calls change nothing";

  UTL_ERROR_SET("TEST", "HOLO", "ERROR", "PENDING", "test");
  capture();
  EXPECT_EQ(DB_CT_HOLO_GENERATE(ct, bins.data(), &good), 0);
  std::string printed = captured();
  EXPECT_NE(printed.find("ERROR: DB_CT_HOLO_GENERATE called with error already set.\n"), std::string::npos);
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

// The donor/acceptor encoding marks a hydroxyl oxygen, which then counts
// through each member of its marker: the element and the donor and acceptor
// roles the shipped macros give it.
TEST_F(HoloTest, DonorAcceptorModeCountsAHydroxylThroughItsRoles) {
  HoloParams encoded = holoParams(4096, 1, 2);
  encoded.donorAcceptor = 1;
  using Counts = std::map<std::string, int>;
  EXPECT_EQ(tally(texts("CH3OH", encoded)),
            (Counts{{"C", 1}, {"O", 1}, {"Don", 1}, {"Acc", 1}, {"OC", 1}, {"CDon", 1}, {"CAcc", 1}}));
  // An ether oxygen only accepts.
  encoded.maxSize = 1;
  EXPECT_EQ(tally(texts("CH3OCH3", encoded)), (Counts{{"C", 2}, {"O", 1}, {"Acc", 1}}));
  // Without the mode the oxygen is only itself.
  EXPECT_EQ(tally(texts("CH3OH", holoParams(4096, 1, 2))), (Counts{{"C", 1}, {"O", 1}, {"OC", 1}}));
}

// Fragments that hold defined Markush atoms count through their members;
// the structures hold no donor or acceptor, so the encoding marks nothing.
TEST_F(HoloTest, MarkushModeCountsFragmentsThroughTheirMembers) {
  HoloParams markush = holoParams(4096, 1, 3);
  markush.donorAcceptor = 1;
  std::map<std::string, int> counts = tally(texts("CCQz", markush));
  EXPECT_EQ(counts, (std::map<std::string, int>{{"C", 2}, {"CC", 1}, {"F", 1}, {"Cl", 1}, {"FC", 1}, {"ClC", 1},
                                                {"FCC", 1}, {"ClCC", 1}}));
  // Without the mode a Markush atom joins no fragment.
  EXPECT_EQ(tally(texts("CCQz", holoParams(4096, 1, 3))), (std::map<std::string, int>{{"C", 2}, {"CC", 1}}));
  // Atom types off: the other atoms become carbon, the members stay what they are.
  HoloParams untyped = markush;
  untyped.atomTypes = 0;
  EXPECT_EQ(tally(texts("NQz", untyped)), (std::map<std::string, int>{{"C", 1}, {"F", 1}, {"Cl", 1}, {"FC", 1}, {"ClC", 1}}));
  // A reference without a definition counts as itself.
  HoloParams three = markush;
  three.minSize = 3;
  std::vector<std::string> unbound = texts("CCQx", three);
  ASSERT_EQ(unbound.size(), 1u);
  EXPECT_NE(unbound[0].find("Qx"), std::string::npos) << unbound[0];
  // The ring and its three opened chains, each through both members, each
  // reported with the atoms of the fragment it came from.
  gContributions.clear();
  DB_CT_HOLO_CONTRIB_FUNC(recordContribution);
  std::vector<unsigned> bins;
  std::vector<std::string> ring = texts("Qy[1]CC@1", three, &bins);
  DB_CT_HOLO_CONTRIB_FUNC(nullptr);
  EXPECT_EQ(ring.size(), 8u);
  EXPECT_EQ(total(bins), 8u);
  ASSERT_EQ(gContributions.size(), 8u);
  for (const Contribution &c : gContributions) EXPECT_EQ(c.atoms.size(), 3u);
  for (const std::string &text : ring) EXPECT_EQ(text.find("Qy"), std::string::npos) << text;
}

HoloParams stereoParams(int minSize, int maxSize) {
  HoloParams p = holoParams(4096, minSize, maxSize);
  p.stereo = 1;
  return p;
}

TEST_F(HoloTest, StereoTellsIsomersApartWhereTheFragmentCarriesTheirStereo) {
  struct Case {
    const char *first, *second;
    int minSize, maxSize;
    bool differ;
  } cases[] = {
      {"C[s=N](F)(Cl)Br", "C[s=I](F)(Cl)Br", 4, 4, true},
      // A centre needs three of its neighbours in the fragment.
      {"C[s=N](F)(Cl)Br", "C[s=I](F)(Cl)Br", 1, 3, false},
      // In C-C(O)-C the two carbons look alike: no stereocentre there.
      {"CC[s=N](O)CC", "CC[s=I](O)CC", 4, 4, false},
      {"CC[s=N](O)CC", "CC[s=I](O)CC", 5, 5, true},
      {"CC[s=R](O)CC", "CC[s=S](O)CC", 5, 5, true},
      {"FC=[S=E]CCl", "FC=[S=Z]CCl", 4, 4, true},
      // Each end of a double bond needs a neighbour in the fragment.
      {"FC=[S=E]CCl", "FC=[S=Z]CCl", 1, 3, false},
  };
  for (const Case &c : cases) {
    std::vector<unsigned> a, b;
    texts(c.first, stereoParams(c.minSize, c.maxSize), &a);
    texts(c.second, stereoParams(c.minSize, c.maxSize), &b);
    EXPECT_EQ(a != b, c.differ) << c.first << " " << c.minSize << "-" << c.maxSize;
    HoloParams flat = stereoParams(c.minSize, c.maxSize);
    flat.stereo = 0;
    texts(c.first, flat, &a);
    texts(c.second, flat, &b);
    EXPECT_EQ(a, b) << c.first << " without stereo";
  }
}

TEST_F(HoloTest, StereoValuesCountTheSameInEveryNotation) {
  // R/S and E/Z values and their parity forms describe one structure.
  const char *kpx = "OC[s=R](F)C=[S=E]CC[s=S](Cl)CC";
  std::vector<unsigned> given, parity;
  texts(kpx, stereoParams(1, 6), &given);
  CtTable *ct = DB_IMPORT_KPX(kpx);
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  char *converted = DB_CT_KPX_GENERATE_NOATTR(ct, nullptr);
  ASSERT_NE(converted, nullptr);
  EXPECT_NE(std::string(converted).find("s=N"), std::string::npos) << converted;
  texts(converted, stereoParams(1, 6), &parity);
  EXPECT_EQ(given, parity) << converted;
  UTL_DMEM_FREE(converted, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
}

// A ring centre with four heavy neighbours keeps its value where a broken
// ring bond leaves it three: in every ring-opened form but the one whose
// two branches are alike.
TEST_F(HoloTest, RingOpeningKeepsTheValueOfAFullySubstitutedCentre) {
  std::vector<unsigned> right, left;
  std::vector<std::string> forms = texts("C[1]C(C)CCCC[s=N]@1(F)Cl", stereoParams(9, 9), &right);
  texts("C[1]C(C)CCCC[s=I]@1(F)Cl", stereoParams(9, 9), &left);
  ASSERT_EQ(forms.size(), 7u) << "the ring and its six opened chains";
  EXPECT_EQ(std::count_if(forms.begin(), forms.end(), [](const std::string &t) { return t.find("s=") != t.npos; }), 6);
  EXPECT_NE(right, left);
}

// Stereo values are parities of the neighbour order: a fragment's text must
// not depend on the order the structure's atoms come in, nor on the order
// its bonds are broken in.
TEST_F(HoloTest, StereoHologramsDoNotDependOnTheAtomOrder) {
  const char *structures[] = {
      "FC[s=N](Cl)C[s=I](O)C=[S=E]CC",
      "OC[1]C[s=N](F)CC[s=I](Cl)C@1C=[S=Z]CBr",
  };
  for (int points = 0; points <= 1; ++points)
  for (const char *kpx : structures) {
    HoloParams p = stereoParams(1, 7);
    p.connectionPoints = points;
    std::vector<unsigned> reference;
    texts(kpx, p, &reference);
    CtTable *ct = DB_IMPORT_KPX(kpx);
    ASSERT_NE(ct, nullptr);
    std::vector<int> order((size_t)ct->atomCount);
    std::iota(order.begin(), order.end(), 0);
    for (int shift = 1; shift < ct->atomCount; shift += 3) {
      std::vector<int> turned(order);
      std::rotate(turned.begin(), turned.begin() + shift, turned.end());
      std::reverse(turned.begin(), turned.end());
      CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
      ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(copy, turned.data()), 1);
      std::vector<unsigned> bins((size_t)p.length, 0);
      ASSERT_EQ(DB_CT_HOLO_GENERATE(copy, bins.data(), &p), 1);
      EXPECT_EQ(bins, reference) << kpx << " order " << shift << (points ? " with connection points" : "");
      DB_CT_DELETE_CT(copy);
    }
    DB_CT_DELETE_CT(ct);
  }
}

// Fragments met before are counted from the memo of their CRCs; with a record
// callback set (shortcuts left on) every fragment is built and written again. Both must give the
// same bins, in every mode, for structures whose fragments differ only in an
// element, a bond type, a ring closure or a leaving bond.
TEST_F(HoloTest, RepeatedFragmentsCountAsFreshlyBuiltOnes) {
  const char *const structures[] = {"CC(=O)OC", "CC(O)OC", "CC(=O)SC", "C[1]CCCCC@1O", "C[1]:C:C:C:C:C:@1O",
                                    "C[1]CCCC@1CO", "OC[1]CCC(N)CC@1C=O", "C[1]CCC[2]CCCCC@2C@1", "CC(=O)OC"};
  struct Mode {
    const char *name;
    int atomTypes, bondTypes, connectionPoints, hydrogens;
  };
  const Mode modes[] = {{"plain", 1, 1, 0, 0}, {"no atom types", 0, 1, 0, 0}, {"no bond types", 1, 0, 0, 0},
                        {"connection points", 1, 1, 1, 0}, {"hydrogens", 1, 1, 0, 1}};
  for (const Mode &mode : modes) {
    HoloParams p = holoParams(997, 1, 7);
    p.atomTypes = mode.atomTypes;
    p.bondTypes = mode.bondTypes;
    p.connectionPoints = mode.connectionPoints;
    p.hydrogens = mode.hydrogens;
    p.prune = 1;
    for (int pass = 0; pass < 2; ++pass)
      for (const char *kpx : structures) {
        CtTable *ct = DB_IMPORT_KPX(kpx);
        ASSERT_NE(ct, nullptr) << kpx;
        std::vector<unsigned> rebuilt((size_t)p.length, 0), remembered((size_t)p.length, 0);
        DB_CT_HOLO_RECORD_FUNC(recordText, 0);
        EXPECT_EQ(DB_CT_HOLO_GENERATE(ct, rebuilt.data(), &p), 1);
        DB_CT_HOLO_RECORD_FUNC(nullptr, 0);
        EXPECT_EQ(DB_CT_HOLO_GENERATE(ct, remembered.data(), &p), 1);
        DB_CT_DELETE_CT(ct);
        EXPECT_EQ(remembered, rebuilt) << mode.name << ": " << kpx;
      }
  }
}

// A fragment's record blocks are kept for the next fragment: the fragments
// of a small component, built on the blocks of a larger one's (stereo
// values, X atoms, four neighbours), count as in the component alone, whose
// first fragments are built on fresh blocks.
TEST_F(HoloTest, FragmentsBuiltAfterLargerOnesKeepNothingOfThem) {
  const char *const larger[] = {"OC[1]C[s=N](F)CC[s=R](Cl)C@1C=[S=E]CBr", "C[1]CCC[2]CCCCC@2C@1",
                                "CC(C)(C)C(C)(C)C"};
  const char *const smaller[] = {"CC(=O)OC", "C[1]:C:C:C:C:C:@1O", "C[s=R](F)(Cl)CC=[S=Z]CC"};
  DB_CT_HOLO_RECORD_FUNC(recordText, 0);  // every fragment built, none from the memo
  auto hologram = [](const std::string &kpx, HoloParams p) {
    CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
    std::vector<unsigned> bins((size_t)p.length, 0);
    EXPECT_EQ(ct != nullptr && DB_CT_HOLO_GENERATE(ct, bins.data(), &p) == 1, true) << kpx;
    DB_CT_DELETE_CT(ct);
    return bins;
  };
  for (int mode = 0; mode < 4; ++mode) {
    HoloParams p = holoParams(997, 1, 6);
    p.prune = 1;
    p.stereo = mode & 1;
    p.connectionPoints = mode >> 1;
    for (const char *big : larger)
      for (const char *small : smaller) {
        std::vector<unsigned> apart = hologram(big, p);
        const std::vector<unsigned> alone = hologram(small, p);
        for (size_t b = 0; b < apart.size(); ++b) apart[b] += alone[b];
        EXPECT_EQ(hologram(std::string(big) + "." + small, p), apart) << "mode " << mode << ": " << big << "." << small;
      }
  }
  gTexts.clear();
}

TEST_F(HoloTest, AllocationSweep) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = DB_IMPORT_KPX("OC[1]CCC(N)CC@1C=O");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned> bins(128, 0);
  int levels[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  for (int points = 0; points <= 1; ++points) {
    HoloParams p = holoParams(128, 1, 6);
    p.connectionPoints = points;
    kpxtest::sweepAllocationFailures({"DB_CT_HOLO_GENERATE", [&] { return DB_CT_HOLO_GENERATE(ct, bins.data(), &p) == 1; },
                                      [&] {
                                        DB_CT_HOLO_CACHE_REC_CLEAR();
                                        DB_CT_HOLO_RULE_CACHE(levels, 8);
                                      },
                                      [] { DB_CT_HOLO_CACHE_REC_CLEAR(); },
                                      [&] {
                                        char *text = DB_CT_KPX_GENERATE(ct);
                                        std::string kept = text ? text : "";
                                        UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                        return kept;
                                      }});
  }
  DB_CT_DELETE_CT(ct);

  ct = DB_IMPORT_KPX("OC[1]C[s=N](F)CC[s=R](Cl)C@1C=[S=E]CBr");
  ASSERT_NE(ct, nullptr);
  HoloParams p = stereoParams(1, 5);
  p.length = (int)bins.size();
  kpxtest::sweepAllocationFailures({"DB_CT_HOLO_GENERATE",
                                    [&] {
                                      const bool ok = DB_CT_HOLO_GENERATE(ct, bins.data(), &p) == 1;
                                      DB_CT_UTL_FREE_CIP();  // process-lived, made on first use
                                      return ok;
                                    },
                                    {}, {},
                                    [&] {
                                      char *text = DB_CT_KPX_GENERATE(ct);
                                      std::string kept = text ? text : "";
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      DB_CT_UTL_FREE_CIP();
                                      return kept;
                                    }});
  DB_CT_DELETE_CT(ct);

  ct = DB_IMPORT_KPX("Qy[1]CC@1CQz");
  ASSERT_NE(ct, nullptr);
  p = holoParams((int)bins.size(), 1, 4);
  p.donorAcceptor = 1;
  kpxtest::sweepAllocationFailures({"DB_CT_HOLO_GENERATE", [&] { return DB_CT_HOLO_GENERATE(ct, bins.data(), &p) == 1; },
                                    {}, {}, [&] {
                                      char *text = DB_CT_KPX_GENERATE(ct);
                                      std::string kept = text ? text : "";
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return kept;
                                    }});
  DB_CT_DELETE_CT(ct);
}

}  // namespace

namespace {

TEST(HoloChirality, ReportsTheFirstUndefinedStereocentre) {
  struct Case {
    const char *kpx;
    int result, atom;
  } cases[] = {{"CC(O)N", 2, 2}, {"CC(C)C", 1, 0}, {"OCC(N)C(F)Cl", 2, 3}};
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    int atom = 0;
    EXPECT_EQ(DB_CT_HOLO_PERCEIVE_CHIRALITY(ct, &atom), c.result) << c.kpx;
    EXPECT_EQ(atom, c.atom) << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(DB_CT_HOLO_PERCEIVE_CHIRALITY(nullptr, nullptr), -1);
  UTL_ERROR_CLEAR();
}

// With 3D coordinates the chirality comes from them, ready for stereo
// holograms: a centre and its mirror image count apart.
TEST(HoloChirality, PerceivesCentresFromCoordinates) {
  const char *centre = "CH(F)(Cl)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>";
  const char *mirror = "CH(F)(Cl)Br<coord3d=0,0,0, -1,1,1, -1,-1,-1, 1,1,-1, 1,-1,1>";
  std::vector<std::vector<unsigned>> holograms;
  std::vector<int> values;
  for (const char *kpx : {centre, mirror}) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    ASSERT_NE(ct, nullptr);
    int atom = -7;
    EXPECT_EQ(DB_CT_HOLO_PERCEIVE_CHIRALITY(ct, &atom), 1) << kpx;
    EXPECT_EQ(atom, -7) << "no atom is reported with coordinates";
    int value = 0;
    EXPECT_NE(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomChirality, &value), 0);
    values.push_back(value);
    HoloParams p = stereoParams(4, 5);
    holograms.emplace_back((size_t)p.length, 0);
    EXPECT_EQ(DB_CT_HOLO_GENERATE(ct, holograms.back().data(), &p), 1);
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_TRUE((values[0] == CtChiralityN && values[1] == CtChiralityI) ||
              (values[0] == CtChiralityI && values[1] == CtChiralityN));
  EXPECT_NE(holograms[0], holograms[1]);
}

// What the hologram relies on: a CT to use, the input itself or a new one.
TEST(CtEncode, ReturnsTheCtToUse) {
  CtTable *ct = DB_IMPORT_KPX("CC(=O)O");
  ASSERT_NE(ct, nullptr);
  CtTable *encoded = DB_CT_ENCODE_DA(ct);
  EXPECT_NE(encoded, nullptr);
  if (encoded != ct) DB_CT_DELETE_CT(encoded);
  EXPECT_EQ(DB_CT_ENCODE_DA(nullptr), nullptr);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

}  // namespace
