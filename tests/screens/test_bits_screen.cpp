// The bit-screen index: chunk geometry, storage, and searches against a plain
// AND of the same screens.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "bits_database.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

using Database = kpxtest::BitsDatabase;
using kpxtest::hitsOf;
// Each screen gets this callback together with the address of a Database. Later searches still
// fill chunks from that Database, so it has to outlive them.
constexpr DbBitsRowFillFn fill = kpxtest::fillFromDatabase;

// Rows in the set count from 0, while molecule numbers count from 1. Molecule m is therefore
// db.bits[m - 1] wherever a test reads the table directly.
std::vector<unsigned int> queryOf(int rows, const std::vector<int> &set) { return kpxtest::bitsQueryOf(rows, set); }

class BitsScreenTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The module's result buffer and row list live for the process: made
    // here, before the heap is counted.
    static bool warm = [] {
      // The static initializer runs this once per process, at the first test. Searching a query
      // without set bits is enough to produce a hit list.
      Database db;
      db.molecules = 1;
      BitsScreen *screen = DB_BITS_CREATE(0, 1, 1, fill, &db, 32);
      std::vector<unsigned int> query = queryOf(1, {});
      int *hits = nullptr;
      DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits);
      DB_BITS_DELETE(screen, 1);
      return true;
    }();
    (void)warm;
    // A value inherited from the shell would move the pass at which counting starts, and with it
    // the fill counts the tests expect.
    unsetenv("KQ_QVX_BIT_COUNTWHEN");
    HeapCheckedTest::SetUp();
  }
  // Both settings outlive a test body, for instance when a loop ends with the variable still set
  // or an ASSERT returns early. Clearing them here keeps the next test independent.
  void TearDown() override {
    DB_BITS_INDEX_FUNC(nullptr);
    unsetenv("KQ_QVX_BIT_COUNTWHEN");
    HeapCheckedTest::TearDown();
  }
};

TEST_F(BitsScreenTest, ChunkGeometryAndStorageFollowTheBudget) {
  struct Case {
    int memKB, rows, molecules, chunkSize;
    // Widths are whole 32-bit words: a chunk size of 1000 gives 1024. With fewer molecules than
    // the chunk size the width follows the molecules, and 64 of them take 96, not 64. Full storage
    // takes (rows + 1) * chunks slots, the extra row being the candidates: 11 * 10 = 110. With a
    // budget, 8192 kB over 512-byte chunks gives 16384 slots, while 1 kB would give 2 and is
    // raised to 25 + 1 = 26.
    int chunkWidth, chunks, full, slots;
  } cases[] = {
      {0, 10, 100, 4096, 128, 1, 1, 11},       {0, 10, 64, 4096, 96, 1, 1, 11},
      {0, 10, 10000, 1000, 1024, 10, 1, 110},  {8192, 1024, 100000, 4096, 4096, 25, 0, 16384},
      {1, 1024, 100000, 4096, 4096, 25, 0, 26},  // minimum: the shared slot and the candidates
      {0, 1024, 1000, 4096, 1024, 1, 1, 1025},   // memKB 0: full, whatever it takes
  };
  Database db;
  for (const Case &c : cases) {
    db.molecules = c.molecules;
    BitsScreen *screen = DB_BITS_CREATE(c.memKB, c.rows, c.molecules, fill, &db, c.chunkSize);
    ASSERT_NE(screen, nullptr);
    std::string where = std::to_string(c.molecules) + " molecules, " + std::to_string(c.memKB) + " kB";
    EXPECT_EQ(screen->chunkBytes * 8, c.chunkWidth) << where;
    EXPECT_EQ(screen->chunksPerRow, c.chunks) << where;
    EXPECT_EQ(screen->fullStorage, c.full) << where;
    EXPECT_EQ(screen->slotCapacity, c.slots) << where;
    // Creation hands out every slot it has, so the used count equals the capacity before any
    // search.
    EXPECT_EQ(screen->slotsUsed, c.slots) << where;
    EXPECT_EQ(screen->fullStorageSlots, (c.rows + 1) * c.chunks) << where;
    // The shared slot exists only when some row chunks have no slot of their own.
    EXPECT_EQ(screen->sharedSlot == nullptr, c.full == 1) << where;
    DB_BITS_DELETE(screen, c.rows);
  }
}

TEST_F(BitsScreenTest, PartialStorageKeepsLowRowsAndRefillsTheRest) {
  Database db;
  db.molecules = 100000;
  db.rows = 1024;
  // Of the 16384 slots, 25 hold the candidates and 1 is shared, which leaves 16358 for rows. 654
  // whole rows take 16350 of them, and the last 8 go to the next row.
  BitsScreen *screen = DB_BITS_CREATE(8192, 1024, 100000, fill, &db, 4096);
  ASSERT_NE(screen, nullptr);
  // 16358 row chunks have slots: rows 1 to 654 whole and 8 chunks of row 655.
  for (int r : {0, 653})
    for (int c = 0; c < 25; ++c) EXPECT_NE(screen->rowDescs[r].chunks[c].bits, nullptr) << r << " " << c;
  // Index 654 is the 655th row, the one split between stored and refilled chunks.
  for (int c = 0; c < 25; ++c) EXPECT_EQ(screen->rowDescs[654].chunks[c].bits != nullptr, c < 8) << c;
  EXPECT_EQ(screen->rowDescs[655].chunks[0].bits, nullptr);

  // One query row lies wholly in storage and the other is the split one, so a repeated search
  // shows both behaviours.
  std::vector<unsigned int> query = queryOf(1024, {0, 654});
  int *hits = nullptr;
  int first = DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits);
  std::vector<int> firstHits = hitsOf(first, hits);
  // Nothing is stored yet, so both rows are filled in all their chunks: 2 * 25 = 50.
  EXPECT_EQ(db.fills, 50);
  db.fills = 0;
  EXPECT_EQ(DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits), first);
  EXPECT_EQ(hitsOf(first, hits), firstHits);
  // Row 0 and 8 chunks of row 654 are kept from the first search, which leaves 25 - 8 = 17 to
  // fill.
  EXPECT_EQ(db.fills, 17) << "only the chunks without a slot are filled again";
  int expected = 0;
  for (int m = 1; m <= 100000; ++m) expected += db.has(m, 0) && db.has(m, 654);
  EXPECT_EQ(first, expected);
  DB_BITS_DELETE(screen, 1024);
}

// The index callback receives nothing but a count pointer, so its data sits at file scope. gKeys
// borrows a vector local to the running test and has to be set anew before an indexed search in
// another test.
int *gKeys = nullptr;
int gKeyCount = 0;
int gIndexCalls = 0;
int *keysOfRows(int *count) {
  ++gIndexCalls;
  *count = gKeyCount;
  return gKeys;
}

TEST_F(BitsScreenTest, SearchesEqualAPlainAndOfTheScreens) {
  const int N = 300, R = 96;
  Database db;
  db.molecules = N;
  db.rows = R;
  // A fixed seed makes the table and the queries the same in each run.
  UTL_MATH_SRAND(144);
  db.bits.assign(N, std::vector<bool>(R));
  std::vector<int> moleculesWithBit(R, 0);
  for (int m = 0; m < N; ++m)
    for (int r = 0; r < R; ++r) {
      // Low rows are common, high rows rare.
      bool set = UTL_MATH_RAND() < 0.95 - 0.9 * r / R;
      // The threshold falls from 0.95 at row 0 through 0.5 at row 48 to about 0.06 at row 95.
      db.bits[m][r] = set;
      moleculesWithBit[r] += set;
    }
  // The keys handed to the index are the true number of molecules in each row.
  gKeys = moleculesWithBit.data();
  gKeyCount = R;
  // A 64-bit chunk takes 8 bytes, so 2 kB makes 256 slots. That lies between the minimum of 5 + 1
  // = 6 and the full 97 * 5 = 485, hence partial storage.
  struct Storage {
    int memKB;
    const char *name;
  } storages[] = {{0, "full"}, {2, "partial"}, {-1, "minimum"}};  // no budget leaves the minimum
  for (const Storage &storage : storages) {
    BitsScreen *screen = DB_BITS_CREATE(storage.memKB, R, N, fill, &db, 64);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->chunksPerRow, 5);
    // Odd queries are indexed and every third is restricted, so six queries in a row cover all
    // four combinations.
    for (int q = 0; q < 60; ++q) {
      // Up to three bits when an index orders the rows, so that the
      // estimate's stop cannot cut the search short; up to eight without.
      bool indexed = q % 2 == 1;
      int bits = 1 + UTL_MATH_IRAND() % (indexed ? 3 : 8);
      std::vector<int> set;
      // The same row may be drawn twice. The expected list is unaffected, since applying an AND
      // again changes nothing.
      for (int b = 0; b < bits; ++b) set.push_back(UTL_MATH_IRAND() % R);
      bool restricted = q % 3 == 0;
      std::vector<int> subset;
      if (restricted)
        for (int m = 1; m <= N; m += 1 + UTL_MATH_IRAND() % 4) subset.push_back(m);
      std::vector<int> expected;
      for (int m = 1; m <= N; ++m) {
        bool pass = !restricted || std::find(subset.begin(), subset.end(), m) != subset.end();
        for (int r : set) pass = pass && db.bits[(size_t)m - 1][(size_t)r];
        if (pass) expected.push_back(m);
      }
      // The candidates have to be set before the search, which is then called with 0 in its fifth
      // argument to start from them. With 1 it starts from all molecules.
      if (restricted) DB_BITS_SET_SCREEN(screen, (int)subset.size(), subset.data());
      if (indexed) DB_BITS_INDEX_FUNC(keysOfRows);
      gIndexCalls = 0;
      std::vector<unsigned int> query = queryOf(R, set);
      int *hits = nullptr;
      int count = DB_BITS_SEARCH(screen, query.data(), 0, 0, restricted ? 0 : 1, &hits);
      ASSERT_GE(count, 0);
      // A search that stops early may leave one candidate that the remaining rows would have
      // removed, so count can be 1 with nothing expected.
      if (count < 2) {
        // The search stops once fewer than two candidates remain.
        EXPECT_LE(expected.size(), (size_t)count) << storage.name << " query " << q;
      } else {
        EXPECT_EQ(hitsOf(count, hits), expected) << storage.name << " query " << q;
      }
      // Whatever the early stop leaves in, no true hit may be missing. This is checked in both
      // cases above.
      for (int m : expected) EXPECT_NE(std::find(hits, hits + count, m), hits + count) << storage.name << " " << m;
      // The keys are fetched once per search, not once per row.
      EXPECT_EQ(gIndexCalls, indexed ? 1 : 0);
      EXPECT_EQ(indexFunction, nullptr) << "an index lasts for one search";
    }
    DB_BITS_DELETE(screen, R);
  }
}

TEST_F(BitsScreenTest, StartingSetsAndFailures) {
  Database db;
  db.molecules = 40;
  BitsScreen *screen = DB_BITS_CREATE(0, 8, 40, fill, &db, 32);
  ASSERT_NE(screen, nullptr);
  int *hits = nullptr;
  // A query without set bits keeps every molecule.
  std::vector<unsigned int> none = queryOf(8, {});
  int count = DB_BITS_SEARCH(screen, none.data(), 0, 0, 1, &hits);
  ASSERT_EQ(count, 40);
  for (int m = 1; m <= 40; ++m) EXPECT_EQ(hits[m - 1], m);
  EXPECT_EQ(db.fills, 0);

  // A number listed twice counts once; numbers outside 1 to N are ignored.
  const int listed[] = {5, 5, 0, 41, -2};
  EXPECT_EQ(DB_BITS_SET_SCREEN(screen, 5, listed), 1);
  EXPECT_EQ(screen->candidateChunks[0].count, 1);
  // With 32-bit chunks, number 41 would fall in the second chunk, among the bits past molecule 40.
  // The zero count shows that it was dropped.
  EXPECT_EQ(screen->candidateChunks[1].count, 0);
  // Molecules fill a word from its top bit down: molecule 1 is bit 31, so molecule 5 is bit 31 - 4
  // = 27.
  EXPECT_EQ(screen->candidateChunks[0].bits[0], 1u << 27);
  EXPECT_EQ(screen->survivingCount, 0);
  count = DB_BITS_SEARCH(screen, none.data(), 0, 0, 0, &hits);
  EXPECT_EQ(hitsOf(count, hits), std::vector<int>{5});
  DB_BITS_DELETE(screen, 8);

  // A fresh screen searched with all = 0 has no candidates and asks for no row.
  screen = DB_BITS_CREATE(0, 8, 40, fill, &db, 32);
  std::vector<unsigned int> two = queryOf(8, {1, 2});
  EXPECT_EQ(DB_BITS_SEARCH(screen, two.data(), 0, 0, 0, &hits), 0);
  EXPECT_EQ(db.fills, 0);

  // A failing fill ends the search with -1; *hits is left alone.
  for (int failAfter : {0, 1}) {
    db.failAfter = failAfter;
    hits = nullptr;
    EXPECT_EQ(DB_BITS_SEARCH(screen, two.data(), 0, 0, 1, &hits), -1) << failAfter;
    // The pointer is reset before each search, so a write by the failing call would show here.
    EXPECT_EQ(hits, nullptr);
    EXPECT_TRUE(UTL_ERROR_IS("FILL_FAILED"));
    EXPECT_TRUE(kpxtest::errorNames("DB_BITS_SCREEN"));
    UTL_ERROR_CLEAR();
  }
  // The same screen is searched again below, so a failed fill also has to leave it usable.
  db.failAfter = -1;
  // An index that does not cover every row is ignored, and dropped all the same.
  std::vector<int> keys(7, 0);
  gKeys = keys.data();
  // Seven keys for eight rows: the function is still called once, and the search goes on without
  // its order.
  gKeyCount = 7;
  gIndexCalls = 0;
  DB_BITS_INDEX_FUNC(keysOfRows);
  EXPECT_GE(DB_BITS_SEARCH(screen, two.data(), 0, 0, 1, &hits), 0);
  EXPECT_EQ(gIndexCalls, 1);
  EXPECT_EQ(indexFunction, nullptr);
  DB_BITS_DELETE(screen, 8);
}

TEST_F(BitsScreenTest, CountingStartsAtTheSetPass) {
  // Row 1 has no molecule: a counted first pass ends the search at once.
  Database db;
  db.molecules = 20;
  db.rows = 3;
  db.bits.assign(20, std::vector<bool>{false, true, true});
  struct Case {
    const char *setting;
    // 20 molecules fit one chunk, so fills equals the number of rows applied. Unset, zero,
    // negative and non-numeric settings count from the first pass and stop after 1 fill. With 2
    // the empty row is noticed one pass later, and 25 lies beyond the three rows, so all are
    // filled.
    int fills;
  } cases[] = {{nullptr, 1}, {"0", 1}, {"-3", 1}, {"many", 1}, {"2", 2}, {"25", 3}};
  std::vector<unsigned int> query = queryOf(3, {0, 1, 2});
  for (const Case &c : cases) {
    if (c.setting) setenv("KQ_QVX_BIT_COUNTWHEN", c.setting, 1);
    else unsetenv("KQ_QVX_BIT_COUNTWHEN");
    // A new screen for each case starts with no stored rows, as rows kept from the previous case
    // would lower the fill count.
    BitsScreen *screen = DB_BITS_CREATE(0, 3, 20, fill, &db, 32);
    db.fills = 0;
    int *hits = nullptr;
    EXPECT_EQ(DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits), 0) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(db.fills, c.fills) << (c.setting ? c.setting : "unset");
    DB_BITS_DELETE(screen, 3);
  }
}

TEST_F(BitsScreenTest, AnIndexedSearchStopsWhenScreeningNoLongerPays) {
  // Rows 1 to 3 keep molecules 1 to 10, row 4 only molecule 1. Three equal
  // counts with rows nearly every molecule has (keys) make screening look
  // dearer than searching the 10 left.
  Database db;
  db.molecules = 1000;
  db.rows = 4;
  db.bits.assign(1000, std::vector<bool>(4, false));
  for (int m = 0; m < 10; ++m) db.bits[m] = {true, true, true, m == 0};
  // The keys deliberately overstate the rows, which really hold 10 or 1 molecules. The estimate
  // works from these keys.
  std::vector<int> keys(4, 1000);
  gKeys = keys.data();
  gKeyCount = 4;
  BitsScreen *screen = DB_BITS_CREATE(0, 4, 1000, fill, &db, 4096);
  std::vector<unsigned int> query = queryOf(4, {0, 1, 2, 3});
  int *hits = nullptr;
  EXPECT_EQ(DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits), 1) << "without an index every row is applied";
  DB_BITS_INDEX_FUNC(keysOfRows);
  // The counts run 10, 10, 10 and the search stops before row 4. The result is a superset of the
  // true answer, which is molecule 1 alone.
  int count = DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits);
  // With this variable set in the environment the early stop is not expected, so the count is left
  // unchecked.
  if (getenv("KQ_QVX_BIT_NOBAILOUT") == nullptr) {
    EXPECT_EQ(count, 10);
  }
  DB_BITS_DELETE(screen, 4);
}

TEST_F(BitsScreenTest, BadArgumentsGiveTheFailureValue) {
  Database db;
  struct Case {
    int rows, molecules, chunkSize;
    DbBitsRowFillFn fn;
  } cases[] = {{0, 10, 32, fill}, {10, 0, 32, fill}, {10, 10, 0, fill}, {10, 10, 32, nullptr}, {-1, 10, 32, fill}};
  // Each case has exactly one bad argument, so no check can hide behind another.
  for (const Case &c : cases) {
    EXPECT_EQ(DB_BITS_CREATE(0, c.rows, c.molecules, c.fn, &db, c.chunkSize), nullptr);
    EXPECT_TRUE(kpxtest::errorNames("DB_BITS_CREATE"));
    UTL_ERROR_CLEAR();
  }
  db.molecules = 10;
  BitsScreen *screen = DB_BITS_CREATE(0, 10, 10, fill, &db, 32);
  std::vector<unsigned int> query = queryOf(10, {1});
  int *hits = nullptr;
  EXPECT_EQ(DB_BITS_SEARCH(nullptr, query.data(), 0, 0, 1, &hits), -1);
  EXPECT_EQ(DB_BITS_SEARCH(screen, nullptr, 0, 0, 1, &hits), -1);
  EXPECT_EQ(DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, nullptr), -1);
  // Here the failure value is 0, which an empty candidate set would give as well.
  EXPECT_EQ(DB_BITS_SET_SCREEN(nullptr, 0, nullptr), 0);
  EXPECT_EQ(DB_BITS_SET_SCREEN(screen, 2, nullptr), 0);
  EXPECT_EQ(DB_BITS_DELETE(nullptr, 10), -1);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
  UTL_ERROR_CLEAR();
  DB_BITS_DELETE(screen, 10);
}

TEST_F(BitsScreenTest, CreateAndSearchSurviveShortMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  Database db;
  db.molecules = 200;
  // 200 molecules in 64-bit chunks need 41 * 4 = 164 slots. 1 kB gives 128, so the second round
  // takes the partial storage path and its own allocation message.
  for (int memKB : {0, 1}) {
    capture();
    kpxtest::sweepAllocationFailures({"DB_BITS_CREATE", [&] {
                                        BitsScreen *screen = DB_BITS_CREATE(memKB, 40, 200, fill, &db, 64);
                                        // A screen that was made is freed inside the attempt. When
                                        // creation fails there is no pointer to free, so
                                        // DB_BITS_CREATE has to release its own partial work.
                                        if (screen) DB_BITS_DELETE(screen, 40);
                                        return screen != nullptr;
                                      }});
    std::string said = captured();
    EXPECT_NE(said.find("ERROR: Out of memory allocating \"Bit Screen Descriptor\" ("), std::string::npos);
    EXPECT_NE(said.find(memKB == 0 ? "\"Bit Storage\"" : "\"Partial Bit Storage\""), std::string::npos);
  }
  BitsScreen *screen = DB_BITS_CREATE(0, 40, 200, fill, &db, 64);
  std::vector<unsigned int> query = queryOf(40, {3, 17, 30});
  std::vector<int> subset = {1, 2, 3, 50, 51, 199, 200};
  kpxtest::sweepAllocationFailures({"DB_BITS_SEARCH", [&] {
                                      int *hits = nullptr;
                                      // The candidates are set again in each attempt, so every
                                      // search starts from the same seven molecules.
                                      DB_BITS_SET_SCREEN(screen, (int)subset.size(), subset.data());
                                      return DB_BITS_SEARCH(screen, query.data(), 0, 0, 0, &hits) >= 0;
                                    }});
  DB_BITS_DELETE(screen, 40);
}

}  // namespace

namespace {

// The statistics switch is read at the first search of the process, so the
// lines are looked at in a process of their own.
TEST(BitsScreenStats, SearchStatisticsGoToTheErrorStream) {
  // This style runs the test binary afresh for the child, so no earlier search has read the switch
  // there. The variables set in the child do not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 40 molecules in 32-bit chunks make 2 chunks per row, and three rows make 6. Counting starts at
  // pass 2, so the first line has no rcnt, the second shows 40 and the empty third row brings it
  // to 0. The child exits with 0 only if the search found nothing.
  EXPECT_EXIT(
      {
        setenv("KQ_QVX_BIT_STATS", "", 1);
        setenv("KQ_QVX_BIT_COUNTWHEN", "2", 1);
        Database db;
        db.molecules = 40;
        db.rows = 3;
        db.bits.assign(40, std::vector<bool>{true, true, false});
        BitsScreen *screen = DB_BITS_CREATE(0, 3, 40, fill, &db, 32);
        std::vector<unsigned int> query = queryOf(3, {0, 1, 2});
        int *hits = nullptr;
        int found = DB_BITS_SEARCH(screen, query.data(), 0, 0, 1, &hits);
        DB_BITS_DELETE(screen, 3);
        exit(found == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "per row:2 bits set:3 maxchunks:6 \n"
      "1: row:0  cnt:0  chunks:2 \n"
      "2: row:1  cnt:0  rcnt:40  chunks:4  srch: 0\\.000 scr: 0\\.000 [0-9]+ +[0-9.]+\n"
      "3: row:2  cnt:0  rcnt:0  chunks:6  srch: 0\\.000 scr: 0\\.000 [0-9]+ +[0-9.]+\n"
      "\nPasses: 3  MaxPasses:3  tchunks:6\n");
}

}  // namespace
