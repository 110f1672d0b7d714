// The structure screen of plain ring patterns passes over atoms that cannot
// stand for a pattern atom and refuses structures without enough of them. It
// must never change a result: every hit, in the same order, with the same
// atom and bond mappings as the search that tries every candidate. A hit
// callback turns the screen off (trying a candidate could then have effects
// of its own), so a pass-through callback gives the unscreened search.
#include "srch2_test_support.h"
#include "support/shared_data.h"

namespace {

int goOn(CtTable *, void *, int, DbSrch2Hits *) { return 1; }

// Every hit in order: the structure atoms of each pattern atom, then the
// structure bond of each pattern bond.
std::vector<std::vector<int>> hitList(DbSrch2Hits *hits) {
  std::vector<std::vector<int>> list;
  for (int h = 0; h < DB_SRCH2_GET_HIT_COUNT(hits); ++h) {
    std::vector<int> entry;
    for (int p = 1; p <= DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits); ++p) {
      for (int m = 0; m < DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h); ++m)
        entry.push_back(DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
      entry.push_back(0);
    }
    for (int b = 1; b <= DB_SRCH2_GET_PATTERN_BOND_COUNT(hits); ++b)
      entry.push_back(DB_SRCH2_GET_BOND_MAPPING(b, hits, h));
    list.push_back(entry);
  }
  return list;
}

struct Variant {
  int hitMode;
  int maxHits;
};
const Variant kVariants[] = {{0, 0}, {0, 1}, {2, 0}, {4, 0}, {5, 0}};

class Srch2ScreenTest : public Srch2Test {
 protected:
  // Searches with and without the screen under every variant; both hit
  // lists must agree. Returns the all-hits count of hit mode 0.
  int agreeingHits(CtTable *pattern, CtTable *structure, const std::string &label) {
    int allHits = -1;
    for (const Variant &variant : kVariants) {
      DbSrch2SrchCtrl ctrl = ctrlOf(variant.hitMode);
      ctrl.maxHits = variant.maxHits;
      ctrl.compareCharges = 1;
      DbSrch2SrchCtrl unscreened = ctrl;
      unscreened.hitCallback = goOn;
      DbSrch2Pattern *screenedPattern = open(pattern, &ctrl);
      DbSrch2Pattern *plainPattern = open(pattern, &unscreened);
      if (screenedPattern == nullptr || plainPattern == nullptr) return -1;
      DbSrch2Hits *screened = keep(DB_SRCH2_SEARCH_PATTERN(screenedPattern, structure, 1));
      DbSrch2Hits *tried = keep(DB_SRCH2_SEARCH_PATTERN(plainPattern, structure, 1));
      EXPECT_NE(screened, nullptr) << label;
      EXPECT_NE(tried, nullptr) << label;
      if (screened == nullptr || tried == nullptr) return -1;
      EXPECT_EQ(hitList(screened), hitList(tried))
          << label << ", hit mode " << variant.hitMode << ", at most " << variant.maxHits;
      if (variant.hitMode == 0 && variant.maxHits == 0) allHits = DB_SRCH2_GET_HIT_COUNT(screened);
    }
    return allHits;
  }
  CtTable *prepared(const char *text) {
    CtTable *ct = kpx(text);
    if (ct != nullptr) {
      EXPECT_EQ(DB_SRCH2_INIT_STRUCTURE(ct, 0), 1) << text;
    }
    return ct;
  }
};

const char *const kBenzene = "C[1]:C:C:C:C:C:@1";
const char *const kNaphthalene = "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1";

TEST_F(Srch2ScreenTest, ScreenKeepsEveryHitOfRingPatterns) {
  struct Case {
    const char *pattern;
    const char *structure;
    int allHits;
  } cases[] = {
      // Fused atoms need three ring neighbours of their kind, twice over.
      {kNaphthalene, "C[1]H:CH:CH:C[2]:CH:CH:CH:CH:C:@2:CH:@1", 4},
      {kNaphthalene, "C[1]H:CH:CH:C[2]:CH:C[3]:CH:CH:CH:CH:C:@3:CH:C:@2:CH:@1", 8},
      {kNaphthalene, "C[1]H:CH:CH:C(:CH:CH:@1)C[2]:CH:CH:CH:CH:CH:@2", 0},
      {kNaphthalene, "C[1]H:CH:CH:C[2]:CH:CH:CH:N:C:@2:CH:@1", 0},
      {kNaphthalene, "C[1]H:CH:CH:C[2]:CH:CH:N[+1]H:CH:C:@2:CH:@1", 0},
      // A ring of one element; heteroatoms and chain atoms around it.
      {kBenzene, "C[1]H:CH:CH:CH:CH:CH:@1", 12},
      {kBenzene, "C[1]H:CH:CH:C(CH3):CH:CH:@1", 12},
      {kBenzene, "C[1]H:CH:CH:N:CH:CH:@1", 0},
      {kBenzene, "C[1]H=CHCH=CHCH=CH@1", 0},
      {"C[1]~C~C~C~C~C~@1", "C[1]H=CHCH=CHCH=CH@1", 12},
      {"C[1]CCCCC@1", "C[1]H2CH2CH2CH(CH3)CH2@1", 0},
      {"C[1]CCCCC@1", "C[1]H2CH2CH2CH2CH2CH2@1", 12},
      // Neighbours of two elements; a chain atom on a ring atom.
      {"C[1]~C~N~C~C~N~@1", "N[1]HCH2CH2NHCH2CH2@1", 4},
      {"C[1]~C~N~C~C~N~@1", "N[1]HCH2CH2OCH2CH2@1", 0},
      {"C[1]:C:C:C:C:C:@1Cl", "C[1]H:CH:CH:C(Cl):CH:CH:@1", 2},
      {"C[1]:C:C:C:C:C:@1Cl", "C[1]H:CH:CH:C(CH2Cl):CH:CH:@1", 0},
      // Two rings that need twelve distinct atoms; hydrogens as pattern atoms.
      {"C[1]:C:C:C:C:C:@1.C[1]:C:C:C:C:C:@1", "C[1]H:CH:CH:C(:CH:CH:@1)C[2]:CH:CH:CH:CH:CH:@2", 288},
      {"C[1]:C:C:C:C:C:@1.C[1]:C:C:C:C:C:@1", "C[1]H:CH:CH:C(CH3):CH:CH:@1", 0},
      {"C[1]H:C:C:C:C:C:@1", "C[1]H:CH:CH:C(CH3):CH:CH:@1", 10},
  };
  for (const Case &c : cases) {
    CtTable *pattern = kpx(c.pattern);
    CtTable *structure = prepared(c.structure);
    ASSERT_NE(pattern, nullptr);
    ASSERT_NE(structure, nullptr);
    std::string label = std::string(c.pattern) + " in " + c.structure;
    EXPECT_EQ(agreeingHits(pattern, structure, label), c.allHits) << label;
  }
}

TEST_F(Srch2ScreenTest, CoveredAtomsStayOutOfScreenedRings) {
  CtTable *pattern = kpx(kBenzene);
  CtTable *structure = prepared("C[1]H:CH:CH:CH:CH:CH:@1");
  ASSERT_NE(pattern, nullptr);
  ASSERT_NE(structure, nullptr);
  structure->atoms[0].cover = CtCoverY;
  EXPECT_EQ(agreeingHits(pattern, structure, "benzene, one atom covered"), 0);
  structure->atoms[0].cover = CtCoverO;
  EXPECT_EQ(agreeingHits(pattern, structure, "benzene, one atom either"), 12);
}

TEST_F(Srch2ScreenTest, ScreenKeepsEveryHitOverRealMolecules) {
  for (const char *set : {"patterns.kpx", "wehi10k.kpx", "nci5k.kpx"}) KPX_SKIP_WITHOUT_SHARED_DATA(set);
  std::vector<std::string> patterns = kpxtest::sharedDataLines("patterns.kpx", 10);
  ASSERT_EQ(patterns.size(), 10u);
  for (const char *ring : {"C[1]:C:C:N:C:C:@1", "C[1]CCCCC@1", "C[1]:C:N:C:N:@1", "C[1]CCNC@1", "C[1]CCC[2]CCCCC@2C@1",
                           "C[1]:C:C:C:C:C:@1C[1]:C:C:C:C:C:@1"})
    patterns.push_back(ring);
  std::vector<CtTable *> patternCts;
  for (const std::string &text : patterns) patternCts.push_back(kpx(text.c_str()));
  for (const char *set : {"wehi10k.kpx", "nci5k.kpx"}) {
    long hits = 0;
    for (const std::string &text : kpxtest::sharedDataLines(set, 150)) {
      CtTable *structure = DB_IMPORT_KPX(text.c_str());
      if (structure == nullptr || !DB_SRCH2_INIT_STRUCTURE(structure, 0)) {
        UTL_ERROR_CLEAR();
        DB_CT_DELETE_CT(structure);
        continue;
      }
      own(structure);
      for (size_t p = 0; p < patterns.size(); ++p) {
        if (patternCts[p] == nullptr) continue;
        int count = agreeingHits(patternCts[p], structure, patterns[p] + " in " + text);
        if (count > 0) hits += count;
      }
      // Compiled patterns and hit sets of this structure go now, not at the end.
      for (DbSrch2Hits *h : hits_) DB_SRCH2_FREE_HITS(h);
      for (DbSrch2Pattern *compiled : patterns_) DB_SRCH2_CLOSE_PATTERN(compiled);
      hits_.clear();
      patterns_.clear();
    }
    EXPECT_GT(hits, 0) << set;
  }
}

}  // namespace
