// Entry points: preparation, the wall-clock timeout and the interrupt trap.
#include "srch2_test_support.h"

#include <signal.h>

#include <chrono>

namespace {

// Every pair of n carbons bonded: a search for a long chain in it explores
// a huge number of partial mappings.
CtTable *carbonClique(int n) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < n; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) DB_CT_CREATE_XBOND(ct, i, j, 1);
  return ct;
}

long long timedSearch(CtTable *pattern, CtTable *structure, DbSrch2SrchCtrl *ctrl, DbSrch2Hits **out) {
  auto start = std::chrono::steady_clock::now();
  *out = DB_SRCH2_SEARCH(pattern, structure, ctrl);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Srch2Test, TimeoutReturnsHitsSoFarAndEachSearchGetsAFullPeriod) {
  CtTable *pattern = kpx("CCCCCCCCCCCC");
  CtTable *clique = own(carbonClique(13));
  // Non-overlapping hits: the first mapping is kept, every later one overlaps.
  DbSrch2SrchCtrl ctrl = ctrlOf(2);
  ctrl.timeout = 1;
  DbSrch2Hits *first = nullptr;
  long long elapsed = timedSearch(pattern, clique, &ctrl, &first);
  keep(first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(first), 1);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(first), 1);
  EXPECT_GE(elapsed, 1000);
  EXPECT_EQ(SRCH2_SEARCH_INTERRUPTED(), 1);
  // Right after: a period of its own, not the rest of the previous one.
  DbSrch2Hits *second = nullptr;
  elapsed = timedSearch(pattern, clique, &ctrl, &second);
  keep(second);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(second), 1);
  EXPECT_GE(elapsed, 1000);
  // A search without a timeout is not stopped by the idle watchdog.
  DbSrch2SrchCtrl plain = ctrlOf(0);
  DbSrch2Hits *quick = keep(DB_SRCH2_SEARCH(kpx("CC"), kpx("CCC"), &plain));
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(quick), 0);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(quick), 4);
}

void previousHandler(int) {}

int raiseInterrupt(CtTable *, void *, int, DbSrch2Hits *) {
  raise(SIGINT);
  return 1;
}

int failSearch(CtTable *, void *, int, DbSrch2Hits *) { return -1; }

TEST_F(Srch2Test, InterruptTrapStopsTheSearchAndRestoresTheHandler) {
  UtlSignalHandler saved = signal(SIGINT, previousHandler);
  DbSrch2SrchCtrl ctrl = ctrlOf(0);
  ctrl.trapInterrupt = 1;
  ctrl.hitCallback = raiseInterrupt;
  DbSrch2Hits *hits = search("CC", "CCCC", ctrl);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_WAS_INTERRUPTED(hits), 1);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
  EXPECT_EQ(signal(SIGINT, previousHandler), previousHandler);

  ctrl.hitCallback = failSearch;
  EXPECT_EQ(search("CC", "CCCC", ctrl), nullptr);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(signal(SIGINT, previousHandler), previousHandler);

  // Through an open pattern and the one-shot search of prepared structures.
  DbSrch2Pattern *compiled = open(kpx("CC"), &ctrl);
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(DB_SRCH2_SEARCH_PATTERN(compiled, kpx("CCC"), 0), nullptr);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(signal(SIGINT, previousHandler), previousHandler);
  EXPECT_EQ(DB_SRCH2_SEARCH_STRUCTURE(kpx("CC"), kpx("CCC"), &ctrl), nullptr);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(signal(SIGINT, previousHandler), previousHandler);
  signal(SIGINT, saved);
}

TEST_F(Srch2Test, PreparationIsLeftToTheCallerOfSearchStructure) {
  const char *ring = "C[1]CCCCC@1";
  DbSrch2SrchCtrl ctrl = ctrlOf(4);
  // Unprepared: no ring data in the structure, so the ring count filter refuses it.
  CtTable *raw = kpx(ring);
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH_STRUCTURE(kpx(ring), raw, &ctrl));
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 0);
  EXPECT_EQ(raw->ringLevel, 0);
  // Prepared once, searched by the same call.
  CtTable *prepared = kpx(ring);
  ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(prepared, 0), 1);
  EXPECT_EQ(prepared->ringCount, 1);
  EXPECT_EQ(prepared->atoms[0].smallestRing, 6);
  hits = keep(DB_SRCH2_SEARCH_STRUCTURE(kpx(ring), prepared, &ctrl));
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1);
}

TEST_F(Srch2Test, RingPerceptionMarksRingsOnce) {
  struct Case {
    const char *text;
    int rings;
    std::vector<int> smallest;
  } cases[] = {
      {"CCC", 0, {0, 0, 0}},
      {"C[1]CCCCC@1", 1, {6, 6, 6, 6, 6, 6}},
      {"C[1]CCC[2]CCCCC@2C@1", 2, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},  // naphthalene skeleton
      {"C[1]CC@1C", 1, {3, 3, 3, 0}},
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
    EXPECT_EQ(ct->ringCount, c.rings) << c.text;
    EXPECT_EQ(ct->ringLevel, 1);
    for (int a = 0; a < ct->atomCount; ++a) {
      EXPECT_EQ(ct->atoms[a].smallestRing, c.smallest[(size_t)a]) << c.text << " atom " << a + 1;
      EXPECT_EQ((ct->atoms[a].presenceMask & CtAtomInRing) != 0, c.smallest[(size_t)a] != 0);
    }
  }
}

}  // namespace
