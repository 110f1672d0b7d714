// An open pattern keeps its search buffers between searches: structures of
// any size in any order, searches run from a hit callback, and the tracked
// heap must all behave as with a fresh pattern every time.
#include "srch2_test_support.h"

namespace {

struct Nested {
  CtTable *pattern;
  CtTable *structure;
  std::vector<std::vector<std::set<int>>> inner;
};

// Runs a whole second search while the outer one holds its mapping.
int searchInside(CtTable *, void *data, int, DbSrch2Hits *) {
  Nested *nested = (Nested *)data;
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  DbSrch2Hits *hits = DB_SRCH2_SEARCH(nested->pattern, nested->structure, &ctrl);
  if (hits == nullptr) return -1;
  std::vector<std::set<int>> sets;
  for (int h = 0; h < DB_SRCH2_GET_HIT_COUNT(hits); ++h) {
    std::set<int> atoms;
    for (int p = 1; p <= DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits); ++p)
      for (int m = 0; m < DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h); ++m)
        atoms.insert(DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
    sets.push_back(atoms);
  }
  nested->inner.push_back(sets);
  DB_SRCH2_FREE_HITS(hits);
  return 1;
}

}  // namespace

TEST_F(Srch2Test, OpenPatternGivesFreshResultsWhateverTheStructureOrder) {
  // Small, large, small again, then larger still: buffers sized for one
  // structure must neither limit nor leak into the next.
  const char *structures[] = {"NCC",     "CCCCCCCCCCCCNCCCCOCCCCCCCCNCC",
                              "CN",      "CNCC",
                              "OCCNCCO", "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCNCCCCCCCCCCCCCCCCCCCCCCCCCO"};
  const char *patterns[] = {"Rx1NCC", "CCO", "NCC", "C[IS=CO]"};
  for (const char *patternText : patterns) {
    DbSrch2SrchCtrl ctrl = ctrlOf(0);
    CtTable *patternCt = kpx(patternText);
    DbSrch2Pattern *pattern = open(patternCt, &ctrl);
    ASSERT_NE(pattern, nullptr);
    for (int round = 0; round < 2; ++round) {
      for (const char *text : structures) {
        CtTable *structure = kpx(text);
        ASSERT_NE(structure, nullptr);
        DbSrch2Hits *reused = keep(DB_SRCH2_SEARCH_PATTERN(pattern, structure, 0));
        DbSrch2Hits *fresh = search(patternText, text, ctrlOf(0));
        ASSERT_NE(reused, nullptr) << patternText << " in " << text;
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(reused), DB_SRCH2_GET_HIT_COUNT(fresh)) << patternText << " in " << text;
        EXPECT_EQ(atomSets(reused), atomSets(fresh)) << patternText << " in " << text;
      }
    }
  }
}

TEST_F(Srch2Test, SearchFromHitCallbackKeepsOuterMapping) {
  Nested nested;
  nested.pattern = kpx("CCCO");
  nested.structure = kpx("OCCCCCCCCCO");
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.hitCallback = searchInside;
  ctrl.callbackData = &nested;
  DbSrch2Hits *hits = search("NC", "CNC", ctrl);
  ASSERT_NE(hits, nullptr);
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 2);
  EXPECT_EQ(atomSets(hits), (std::vector<std::set<int>>{{1, 2}, {2, 3}}));
  ASSERT_EQ(nested.inner.size(), 2u);
  DbSrch2Hits *alone = search("CCCO", "OCCCCCCCCCO", ctrlOf(0));
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(nested.inner[0], atomSets(alone));
  EXPECT_EQ(nested.inner[1], atomSets(alone));
}
