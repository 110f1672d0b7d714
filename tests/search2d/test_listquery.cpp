// List queries: loading a list file, the pass verdict of "Is" and "Not"
// lists, the reordering that learns from hits, and the report at freeing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

#include "kpxchem.h"
#include "srch2_test_support.h"
#include "support/alloc_sweep.h"
#include "support/shared_data.h"

namespace {

class ListQueryTest : public Srch2Test {
 protected:
  // The default aromaticity rules and standardisation context load at their
  // first use and stay for the process: load them before the heap is counted.
  static void SetUpTestSuite() {
    Srch2Test::SetUpTestSuite();
    CtTable *warm = DB_IMPORT_KPX("CN(=O)=O");
    DB_CT_NORM_AROM(warm);
    DB_CT_STANDARD(warm, nullptr);
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
  }
  void TearDown() override {
    SRCH2_LISTQUERY_FREE(&list_, 0);
    if (!file_.empty()) unlink(file_.c_str());
    Srch2Test::TearDown();
  }
  // A list file of the given content; its path goes into the record.
  const char *writeFile(const std::string &content) {
    if (file_.empty()) {
      char name[] = "/tmp/listquery_XXXXXX";
      int fd = mkstemp(name);
      EXPECT_GE(fd, 0);
      close(fd);
      file_ = name;
    }
    FILE *out = fopen(file_.c_str(), "w");
    fputs(content.c_str(), out);
    fclose(out);
    return file_.c_str();
  }
  int load(const std::string &content, int kind) {
    SRCH2_LISTQUERY_FREE(&list_, 0);
    list_.path = UTL_DSTR_SAVE(writeFile(content), __FILE__, __LINE__);
    return SRCH2_LISTQUERY_LOAD(&list_, kind);
  }
  int verdict(const char *structure) { return SRCH2_LISTQUERY_SEARCH(&list_, kpx(structure)); }

  Srch2ListQuery list_ = {};
  std::string file_;
};

TEST_F(ListQueryTest, EmptyListsRejectOrPassEveryStructure) {
  EXPECT_EQ(load("# only a comment\n", 1), 0);
  EXPECT_EQ(verdict("CCO"), 0);
  EXPECT_EQ(load("", 0), 0);
  EXPECT_EQ(verdict("CCO"), 1);
}

TEST_F(ListQueryTest, LinesAreJoinedAtABackslashAndCommentsAndBadLinesSkipped) {
  capture();  // the reader's message about the bad line
  int loaded = load("# acids\nC(=O)\\\nOH\nC((\nS\n", 1);
  captured();
  ASSERT_EQ(loaded, 2);
  EXPECT_EQ(UTL_ERROR_IS_SET(), 0);
  EXPECT_EQ(verdict("CC(=O)OH"), 1);
  EXPECT_EQ(verdict("CC=O"), 0);
  EXPECT_EQ(verdict("CSC"), 1);
}

TEST_F(ListQueryTest, QueriesAreSearchedInNormalisedAndStandardForm) {
  // A Kekule benzene finds an aromatic ring; a nitro group drawn with two
  // double bonds finds the charge-separated one.
  ASSERT_EQ(load("C[1]=CC=CC=C@1\nCN(=O)=O\n", 1), 2);
  EXPECT_EQ(verdict("C[1]:CH:CH:CH:CH:CH:@1"), 1);
  EXPECT_EQ(verdict("CCN[+1](=O)O[-1]"), 1);
  EXPECT_EQ(verdict("CCC=C"), 0);
}

TEST_F(ListQueryTest, AMissingFileIsReported) {
  list_.path = UTL_DSTR_SAVE("/nonexistent/list.kpx", __FILE__, __LINE__);
  capture();
  EXPECT_EQ(SRCH2_LISTQUERY_LOAD(&list_, 1), 0);
  EXPECT_EQ(captured(), "Failure opening kpx list:/nonexistent/list.kpx\n");
  EXPECT_EQ(SRCH2_LISTQUERY_LOAD(nullptr, 1), 0);
  EXPECT_EQ(SRCH2_LISTQUERY_FREE(nullptr, 0), 0);
}

TEST_F(ListQueryTest, AFailedSearchGivesNoVerdict) {
  // Untested, a "Not" list must not pass the structure.
  ASSERT_EQ(load("N\nS\n", 0), 2);
  EXPECT_EQ(SRCH2_LISTQUERY_SEARCH(&list_, nullptr), -1);
  EXPECT_EQ(SRCH2_LISTQUERY_SEARCH(nullptr, kpx("CCO")), -1);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(verdict("CCO"), 1);
  EXPECT_EQ(verdict("CCN"), 0);
}

// Each query is an element that no other query's structure holds, so one
// structure hits exactly one query; "-" hits none.
struct Step {
  const char *hit;    // element of the structure, "-" for none
  const char *order;  // the queries' order afterwards, one letter each
  int promoted;       // promoted count afterwards
};
const std::map<std::string, std::pair<char, const char *>> kQueries = {
    {"N", {'A', "CCN"}}, {"S", {'B', "CCS"}}, {"Cl", {'C', "CCCl"}}, {"Br", {'D', "CCBr"}}, {"-", {'-', "CCC"}}};

TEST_F(ListQueryTest, HitsMoveTheirQueriesTowardsTheFront) {
  struct Scenario {
    const char *file;
    std::vector<Step> steps;
  } scenarios[] = {
      // Four queries: first hits take the promoted places while two places
      // stay behind them; later hits move two places past fewer hits.
      {"N\nS\nCl\nBr\n",
       {{"Br", "DBCA", 1},
        {"Cl", "DCBA", 2},
        {"-", "DCBA", 2},
        {"N", "DCBA", 3},
        {"N", "DABC", 3},
        {"Br", "DABC", 3},
        {"S", "DABC", 4},
        {"N", "ADBC", 4}}},
      // Three queries: the third moves to the front at its first hit.
      {"N\nS\nCl\n", {{"Cl", "CBA", 1}}},
      // Two queries: no first hit moves; the second moves up once it has more hits.
      {"N\nS\n", {{"S", "AB", 1}, {"N", "AB", 2}, {"N", "AB", 2}, {"S", "AB", 2}, {"S", "BA", 2}}},
  };
  for (const Scenario &scenario : scenarios) {
    int n = load(scenario.file, 0);
    ASSERT_EQ(n, (int)strlen(scenario.steps[0].order));
    std::map<DbSrch2Pattern *, char> letters;
    for (int i = 0; i < n; ++i) letters[list_.patterns[i]] = (char)('A' + i);
    int step = 0;
    for (const Step &s : scenario.steps) {
      SCOPED_TRACE(std::string(scenario.file) + " step " + std::to_string(++step));
      EXPECT_EQ(verdict(kQueries.at(s.hit).second), s.hit[0] == '-' ? 1 : 0);
      std::string order;
      for (int i = 0; i < n; ++i) order += letters[list_.patterns[i]];
      EXPECT_EQ(order, s.order);
      EXPECT_EQ(list_.promotedCount, s.promoted);
    }
  }
}

TEST_F(ListQueryTest, TheSearchStopsAtTheFirstHitAndFreeingReportsTheCounts) {
  ASSERT_EQ(load("N\nS\n", 1), 2);
  EXPECT_EQ(verdict("NCCS"), 1);
  EXPECT_EQ(verdict("NCCS"), 1);
  EXPECT_EQ(verdict("CCS"), 1);
  EXPECT_EQ(list_.hitCounts[0], 2);
  EXPECT_EQ(list_.hitCounts[1], 1);
  capture();
  EXPECT_EQ(SRCH2_LISTQUERY_FREE(&list_, 1), 1);
  EXPECT_EQ(captured(), "\n\nIs list: kpx and hitcnts\nN 2\nS 1\ntotal list hits:3\n");
  EXPECT_EQ(list_.queryCount, 0);
  EXPECT_EQ(list_.path, nullptr);
  EXPECT_EQ(list_.queries, nullptr);
  EXPECT_EQ(list_.patterns, nullptr);
  EXPECT_EQ(list_.hitCounts, nullptr);
}

TEST_F(ListQueryTest, BenchmarkPatternsAsAnIsListPassTheMoleculesOneOfThemHits) {
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  list_.path = UTL_DSTR_SAVE(kpxtest::sharedDataPath("patterns.kpx").c_str(), __FILE__, __LINE__);
  ASSERT_EQ(SRCH2_LISTQUERY_LOAD(&list_, 1), 10);
  // The same patterns, normalised and compiled as the list does, searched
  // one by one in file order.
  DbSrch2SrchCtrl ctrl = ctrlOf(DbSrch2HitsSymmetryChecked);
  ctrl.compareCharges = ctrl.compareIsotopes = ctrl.stereoMode = ctrl.maxHits = 1;
  std::vector<DbSrch2Pattern *> patterns;
  for (const std::string &text : kpxtest::sharedDataLines("patterns.kpx")) {
    CtTable *ct = kpx(text.c_str());
    ASSERT_EQ(DB_CT_NORM_AROM(ct), 1);
    ASSERT_EQ(DB_CT_STANDARD(ct, nullptr), 1);
    patterns.push_back(open(ct, &ctrl));
  }
  int passed = 0, disagreements = 0;
  for (const std::string &text : kpxtest::sharedDataLines("wehi10k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    ASSERT_NE(ct, nullptr) << text;
    bool hit = false;
    for (size_t p = 0; p < patterns.size() && !hit; ++p) {
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(patterns[p], ct, p > 0);
      ASSERT_NE(hits, nullptr) << text;
      hit = DB_SRCH2_GET_HIT_COUNT(hits) > 0;
      DB_SRCH2_FREE_HITS(hits);
    }
    DB_CT_DELETE_CT(ct);
    ct = DB_IMPORT_KPX(text.c_str());
    int pass = SRCH2_LISTQUERY_SEARCH(&list_, ct);
    DB_CT_DELETE_CT(ct);
    ASSERT_GE(pass, 0) << text;
    if (pass != (hit ? 1 : 0) && ++disagreements <= 5) ADD_FAILURE() << "list verdict " << pass << " for " << text;
    passed += pass;
  }
  EXPECT_EQ(disagreements, 0);
  int total = 0;
  for (int i = 0; i < list_.queryCount; ++i) total += list_.hitCounts[i];
  EXPECT_EQ(total, passed);
  EXPECT_GT(passed, 8000);  // the benzene ring alone hits 8417
}

TEST_F(ListQueryTest, LoadingSearchingAndFreeingFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const char *path = writeFile("# list\nC(=O)\\\nOH\nC((\nCN(=O)=O\nC[1]=CC=CC=C@1\n");
  Srch2ListQuery list = {};
  auto fresh = [&] {
    list = {};
    list.path = UTL_DSTR_SAVE(path, __FILE__, __LINE__);
  };
  auto drop = [&] { SRCH2_LISTQUERY_FREE(&list, 0); };
  capture();  // the reader's message about the bad line, at every run
  kpxtest::sweepAllocationFailures(
      {"SRCH2_LISTQUERY_LOAD", [&] { return SRCH2_LISTQUERY_LOAD(&list, 0) == 3; }, fresh, drop});
  CtTable *ct = nullptr;
  kpxtest::sweepAllocationFailures({"SRCH2_LISTQUERY_SEARCH", [&] { return SRCH2_LISTQUERY_SEARCH(&list, ct) == 0; },
                                    [&] {
                                      fresh();
                                      SRCH2_LISTQUERY_LOAD(&list, 0);
                                      ct = DB_IMPORT_KPX("O[-1]N[+1](=O)CCC=C");
                                    },
                                    [&] {
                                      drop();
                                      DB_CT_DELETE_CT(ct);
                                      DB_CT_UTL_FREE_CIP();
                                    }});
  kpxtest::sweepAllocationFailures({"SRCH2_LISTQUERY_FREE", [&] { return SRCH2_LISTQUERY_FREE(&list, 1) == 1; },
                                    [&] {
                                      fresh();
                                      SRCH2_LISTQUERY_LOAD(&list, 0);
                                    },
                                    drop});
  captured();
}

}  // namespace
