// The 3D bit-screen index: storage, OR-then-AND searches against a plain
// evaluation of the same screens, counting and early stops, failures; the
// listing of a 3D screen and the calls not built.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bits_database.h"
#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

using kpxtest::BitsDatabase;
using kpxtest::bitsQueryOf;
using kpxtest::hitsOf;
// Builds bit-screen indexes over a small in-memory table of molecules and rows and compares their
// searches with a direct loop over that table. Creation takes this fill function and the table's
// address, and a search reads rows through them, so the table must outlive the index. Within a
// query string the rows are ORed; the results of the strings are then ANDed into the candidates.
// Hits come back in a buffer of the module, which the tests read and do not free. The last tests
// cover the listing of a 3D screen and three calls that only report themselves as stubs.
constexpr DbBitsRowFillFn fill = kpxtest::fillFromDatabase;

// A 3D query: one bit string per list of set bits.
struct Query3 {
  // Owns the bits that the pointers refer to. The object must outlive the search using it, and a
  // copy would still point into the original's strings.
  std::vector<std::vector<unsigned int>> strings;
  std::vector<const unsigned int *> pointers;
  Query3(int rows, const std::vector<std::vector<int>> &sets) {
    for (const auto &set : sets) strings.push_back(bitsQueryOf(rows, set));
    for (const auto &s : strings) pointers.push_back(s.data());
  }
  int count() const { return (int)pointers.size(); }
  // With no sets this may be null, which goes with a count of 0; a null list with a positive count
  // is refused.
  const unsigned int *const *data() const { return pointers.data(); }
};

// The molecules that have at least one bit of every set.
std::vector<int> plainOrThenAnd(const BitsDatabase &db, const std::vector<std::vector<int>> &sets,
                                const std::vector<int> *subset) {
  std::vector<int> passing;
  for (int m = 1; m <= db.molecules; ++m) {
    // Molecules are numbered from 1 and tested in rising order. Looking each one up in the subset
    // means that a number listed twice still gives one hit.
    bool pass = subset == nullptr || std::find(subset->begin(), subset->end(), m) != subset->end();
    for (const auto &set : sets) {
      // An empty set leaves this false, so no molecule passes. With no sets at all the loop is
      // skipped and every molecule, or the whole subset, passes.
      bool any = false;
      for (int r : set) any = any || db.has(m, r);
      pass = pass && any;
    }
    if (pass) passing.push_back(m);
  }
  return passing;
}

class Bits3ScreenTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The module's result buffer lives for the process: made here, before
    // the heap is counted.
    static bool warm = [] {
      // A static initialiser runs once, so only the first test set up in the process does this
      // work.
      BitsDatabase db;
      db.molecules = 1;
      Bits3Screen *index = DB_BITS3_CREATE(0, 1, 1, fill, &db, 32);
      int *hits = nullptr;
      DB_BITS3_SCREEN(index, 0, nullptr, 0, 0, 1, &hits);
      DB_BIT3_DELETE(index, 1);
      return true;
    }();
    (void)warm;
    HeapCheckedTest::SetUp();
  }
};

TEST_F(Bits3ScreenTest, StorageHoldsCandidatesThenOrChunksThenRows) {
  // Slots hold one chunk each. In full storage there are rows + 2 sets of chunks: 10000 molecules
  // in chunks of 1000 make 10 chunks, and (10 + 2) * 10 = 120 slots. In the third row 8192 kB over
  // 512-byte chunks gives 16384 slots; one shared and 2 * 25 scratch slots leave 16333 for rows.
  // In the last row 1 kB would hold two slots, so the minimum of 51 is used.
  struct Case {
    int memKB, rows, molecules, chunkSize;
    int chunks, full, slots, rowChunksWithSlots;
  } cases[] = {
      {0, 100, 100, 4096, 1, 1, 102, 100},           // memKB 0: full storage
      {0, 10, 10000, 1000, 10, 1, 120, 100},         //
      {8192, 1024, 100000, 4096, 25, 0, 16384, 16333},  // partial: after the shared slot and 50 scratch slots
      {1, 1024, 100000, 4096, 25, 0, 51, 0},         // minimum: the shared slot and the scratch chunks
  };
  BitsDatabase db;
  for (const Case &c : cases) {
    db.molecules = c.molecules;
    Bits3Screen *index = DB_BITS3_CREATE(c.memKB, c.rows, c.molecules, fill, &db, c.chunkSize);
    ASSERT_NE(index, nullptr);
    std::string where = std::to_string(c.rows) + " rows, " + std::to_string(c.memKB) + " kB";
    EXPECT_EQ(index->chunksPerRow, c.chunks) << where;
    EXPECT_EQ(index->fullStorage, c.full) << where;
    EXPECT_EQ(index->slotCapacity, c.slots) << where;
    EXPECT_EQ(index->slotsUsed, c.slots) << where;
    // This is what full storage would take, and it is set for partial storage too: 1026 * 25 =
    // 25650 slots in the last two cases.
    EXPECT_EQ(index->fullStorageSlots, (c.rows + 2) * c.chunks) << where;
    // Partial storage begins with the shared slot, which moves the scratch chunks up by one chunk;
    // full storage has no shared slot.
    const unsigned char *firstScratch = index->storage + (c.full ? 0 : index->chunkBytes);
    EXPECT_EQ(index->sharedSlot, c.full ? nullptr : index->storage) << where;
    EXPECT_EQ((const unsigned char *)index->candidateChunks[0].bits, firstScratch) << where;
    // The OR chunks follow directly after one candidate chunk for each chunk of a row.
    EXPECT_EQ((const unsigned char *)index->orChunks[0].bits, firstScratch + (size_t)c.chunks * index->chunkBytes)
        << where;
    // Counts the row chunks that have a slot of their own; in partial storage the others keep a
    // null pointer.
    int withSlots = 0;
    for (int r = 0; r < c.rows; ++r)
      for (int k = 0; k < c.chunks; ++k) withSlots += index->rowDescs[r].chunks[k].bits != nullptr;
    EXPECT_EQ(withSlots, c.rowChunksWithSlots) << where;
    EXPECT_EQ(DB_BIT3_DELETE(index, c.rows), 0);
  }
}

TEST_F(Bits3ScreenTest, EachStringNeedsOneOfItsBits) {
  // Molecule m has bit 3 when m is even and bit 7 when m is a multiple of 3.
  BitsDatabase db;
  db.molecules = 30;
  db.rows = 8;
  db.bits.assign(30, std::vector<bool>(8, false));
  for (int m = 1; m <= 30; ++m) {
    db.bits[m - 1][3] = m % 2 == 0;
    db.bits[m - 1][7] = m % 3 == 0;
  }
  // Of 30 molecules 15 are even, 10 are multiples of 3 and 5 are both. The cases therefore give 15
  // + 10 - 5 = 20 hits, then 5, 0 and 30.
  struct Case {
    const char *what;
    std::vector<std::vector<int>> sets;
  } cases[] = {
      {"one string: either bit", {{3, 7}}},
      {"two strings: both bits", {{3}, {7}}},
      {"an empty string: none", {{3, 7}, {}}},
      {"no string: every molecule", {}},
  };
  Bits3Screen *index = DB_BITS3_CREATE(0, 8, 30, fill, &db, 32);
  for (const Case &c : cases) {
    Query3 query(8, c.sets);
    int *hits = nullptr;
    // The 1 before the hits pointer starts the search from all molecules, so the index can be
    // reused without the candidates of the case before.
    int count = DB_BITS3_SCREEN(index, query.count(), query.data(), 0, 0, 1, &hits);
    std::vector<int> expected = plainOrThenAnd(db, c.sets, nullptr);
    EXPECT_EQ(hitsOf(count, hits), expected) << c.what;
  }
  DB_BIT3_DELETE(index, 8);
}

TEST_F(Bits3ScreenTest, CountsAfterStringsOfEnoughBitsStopTheSearch) {
  // Row 0: molecules 1-10; rows 1 and 2 together 1-10 again; row 3 molecule 1.
  // The strings {0}, {1, 2}, {3} leave 10, 10 and 1 candidates; each row is
  // filled once, so the fills tell how many strings were applied.
  BitsDatabase db;
  db.molecules = 100;
  db.rows = 4;
  db.bits.assign(100, std::vector<bool>(4, false));
  // Rows 1 and 2 hold molecules 1-6 and 5-10, so neither alone gives all ten. Each list needs one
  // entry per row because it replaces the molecule's whole vector.
  for (int m = 1; m <= 10; ++m) db.bits[m - 1] = {true, m <= 6, m >= 5, m == 1};
  // In the first case the string {0} has fewer than two bits, so its 10 candidates are not
  // counted. {1, 2} has two, the count of 10 meets the stop count, and row 3 is never read. The
  // early stop returns 10 although applying every string would leave 1.
  struct Case {
    int stopCount, minimumBits;
    int found, fills;
  } cases[] = {
      {10, 2, 10, 3},    // the one-bit string is not counted; the two-bit one leaves 10 and ends it
      {10, 1, 10, 1},    // counted after the first string
      {10, 3, 1, 4},     // no string has three bits: never counted
      {1000, 0, 1, 4},   // minimum bits 0: no count, whatever the stop count
      {0, 1, 1, 4},      // stop count 0: no count
  };
  Query3 query(4, {{0}, {1, 2}, {3}});
  for (const Case &c : cases) {
    // A filled row stays in the index, so each case needs a new one for its fills to start from
    // nothing.
    Bits3Screen *index = DB_BITS3_CREATE(0, 4, 100, fill, &db, 4096);
    db.fills = 0;
    int *hits = nullptr;
    int found = DB_BITS3_SCREEN(index, query.count(), query.data(), c.stopCount, c.minimumBits, 1, &hits);
    std::string where = "stop " + std::to_string(c.stopCount) + ", minimum " + std::to_string(c.minimumBits);
    EXPECT_EQ(found, c.found) << where;
    EXPECT_EQ(db.fills, c.fills) << where;
    DB_BIT3_DELETE(index, 4);
  }
}

TEST_F(Bits3ScreenTest, SearchesEqualAPlainOrThenAndInEveryStorage) {
  const int N = 300, R = 96;
  BitsDatabase db;
  db.molecules = N;
  db.rows = R;
  // A fixed seed gives the same table and queries on each run.
  UTL_MATH_SRAND(145);
  db.bits.assign(N, std::vector<bool>(R));
  for (int m = 0; m < N; ++m)
    for (int r = 0; r < R; ++r) db.bits[m][r] = UTL_MATH_RAND() < 0.3;
  // Chunks of 64 molecules take 8 bytes, and 300 molecules need 5 of them. Full storage is (96 +
  // 2) * 5 = 490 slots or 3920 bytes, so 2 kB holds only part of it: 256 slots. The minimum is 1 +
  // 2 * 5 = 11 slots.
  struct Storage {
    int memKB;
    const char *name;
  } storages[] = {{0, "full"}, {2, "partial"}, {-1, "minimum"}};  // no budget leaves the minimum
  for (const Storage &storage : storages) {
    Bits3Screen *index = DB_BITS3_CREATE(storage.memKB, R, N, fill, &db, 64);
    ASSERT_NE(index, nullptr);
    ASSERT_EQ(index->chunksPerRow, 5);
    for (int q = 0; q < 60; ++q) {
      // One to four strings of one to five bits each; a bit may be drawn twice within a string,
      // which does not change the OR.
      std::vector<std::vector<int>> sets(1 + UTL_MATH_IRAND() % 4);
      for (auto &set : sets)
        for (int b = 1 + UTL_MATH_IRAND() % 5; b > 0; --b) set.push_back(UTL_MATH_IRAND() % R);
      // Every third query is restricted, so unrestricted searches also run on an index that has
      // just held a subset.
      bool restricted = q % 3 == 0;
      std::vector<int> subset;
      if (restricted) {
        for (int m = 1; m <= N; m += 1 + UTL_MATH_IRAND() % 4) subset.push_back(m);
        subset.push_back(subset.front());  // a repeat counts once
        ASSERT_EQ(DB_BITS3_SET_SCREEN(index, (int)subset.size(), subset.data()), 1);
        // The subset belongs in the candidates alone. The OR scratch is expected to be empty
        // afterwards, checked here by the first word of each chunk and by the count.
        for (int c = 0; c < index->chunksPerRow; ++c) EXPECT_EQ(index->orChunks[c].bits[0], 0u);
        EXPECT_EQ(index->orCount, 0);
      }
      Query3 query(R, sets);
      int *hits = nullptr;
      // 0 continues from the candidates that DB_BITS3_SET_SCREEN stored; 1 discards them and
      // starts from all molecules.
      int count = DB_BITS3_SCREEN(index, query.count(), query.data(), 0, 0, restricted ? 0 : 1, &hits);
      EXPECT_EQ(hitsOf(count, hits), plainOrThenAnd(db, sets, restricted ? &subset : nullptr))
          << storage.name << " query " << q;
      EXPECT_EQ(index->survivingCount, count);
    }
    DB_BIT3_DELETE(index, R);
  }
}

TEST_F(Bits3ScreenTest, FailuresChangeNothing) {
  BitsDatabase db;
  db.molecules = 40;
  // Each row spoils one argument and keeps the others usable, so that argument alone can be the
  // cause of the refusal.
  struct Create {
    int rows, molecules, chunkSize;
    DbBitsRowFillFn fn;
  } creates[] = {{0, 10, 32, fill}, {10, 0, 32, fill}, {10, 10, 0, fill}, {10, 10, 32, nullptr}};
  for (const Create &c : creates) {
    EXPECT_EQ(DB_BITS3_CREATE(0, c.rows, c.molecules, c.fn, &db, c.chunkSize), nullptr);
    EXPECT_TRUE(UTL_ERROR_IS("INVALID_ARGUMENT"));
    EXPECT_TRUE(kpxtest::errorNames("DB_BITS3_CREATE"));
    UTL_ERROR_CLEAR();
  }

  Bits3Screen *index = DB_BITS3_CREATE(0, 8, 40, fill, &db, 32);
  Query3 query(8, {{1, 2}, {3}});
  int *hits = nullptr;
  // A good search comes first, to leave a result that the refused calls below must not disturb.
  ASSERT_GT(DB_BITS3_SCREEN(index, query.count(), query.data(), 0, 0, 1, &hits), 0);
  std::vector<int> before = hitsOf(index->survivingCount, hits);
  // The first string is usable and the second is null, so a check of the first alone would not
  // catch it.
  const unsigned int *withNull[] = {query.data()[0], nullptr};
  struct Search {
    const char *what;
    Bits3Screen *index;
    int count;
    const unsigned int *const *strings;
    int **hits;
  } searches[] = {
      {"no index", nullptr, 2, query.data(), &hits},
      {"negative count", index, -1, query.data(), &hits},
      {"no strings", index, 2, nullptr, &hits},
      {"a NULL string", index, 2, withNull, &hits},
      {"no hits pointer", index, 2, query.data(), nullptr},
  };
  for (const Search &s : searches) {
    // Failure is -1 because 0 is a proper result: a search with no hits.
    EXPECT_EQ(DB_BITS3_SCREEN(s.index, s.count, s.strings, 0, 0, 0, s.hits), -1) << s.what;
    EXPECT_TRUE(kpxtest::errorNames("DB_BITS3_SCREEN")) << s.what;
    UTL_ERROR_CLEAR();
  }
  // Both the stored count and the caller's pointer have to survive the refused searches for this
  // to hold.
  EXPECT_EQ(hitsOf(index->survivingCount, hits), before) << "the last result stands";
  // DB_BITS3_SET_SCREEN returns 1 for success and 0 for failure, while DB_BIT3_DELETE returns 0
  // and -1.
  EXPECT_EQ(DB_BITS3_SET_SCREEN(nullptr, 0, nullptr), 0);
  EXPECT_TRUE(kpxtest::errorNames("DB_BITS3_SET_SCREEN"));
  EXPECT_EQ(DB_BITS3_SET_SCREEN(index, 2, nullptr), 0);
  EXPECT_EQ(DB_BIT3_DELETE(nullptr, 8), -1);
  EXPECT_TRUE(kpxtest::errorNames("DB_BIT3_DELETE"));
  UTL_ERROR_CLEAR();

  // A failing fill ends the search with -1 and leaves *hits alone.
  for (int failAfter : {0, 1}) {
    // The older index has already filled rows 1, 2 and 3 for this query and might not ask for them
    // again. A new one has to call fill.
    Bits3Screen *fresh = DB_BITS3_CREATE(0, 8, 40, fill, &db, 32);
    db.failAfter = failAfter;
    hits = nullptr;
    EXPECT_EQ(DB_BITS3_SCREEN(fresh, query.count(), query.data(), 0, 0, 1, &hits), -1) << failAfter;
    EXPECT_EQ(hits, nullptr);
    EXPECT_TRUE(UTL_ERROR_IS("FILL_FAILED"));
    EXPECT_TRUE(kpxtest::errorNames("DB_BITS3_SCREEN"));
    UTL_ERROR_CLEAR();
    db.failAfter = -1;
    DB_BIT3_DELETE(fresh, 8);
  }
  DB_BIT3_DELETE(index, 8);
}

TEST_F(Bits3ScreenTest, CreateAndSearchSurviveShortMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  BitsDatabase db;
  db.molecules = 200;
  // 0 asks for full storage. With 1 kB, 200 molecules in chunks of 64 need 4 chunks a row, and (40
  // + 2) * 4 = 168 slots of 8 bytes are 1344 bytes, so storage is partial and the other message is
  // expected.
  for (int memKB : {0, 1}) {
    capture();
    kpxtest::sweepAllocationFailures({"DB_BITS3_CREATE", [&] {
                                        Bits3Screen *index = DB_BITS3_CREATE(memKB, 40, 200, fill, &db, 64);
                                        // A successful run deletes its index too, so each run
                                        // starts equal.
                                        if (index) DB_BIT3_DELETE(index, 40);
                                        return index != nullptr;
                                      }});
    std::string said = captured();
    EXPECT_NE(said.find("ERROR: Out of memory allocating \"Bit Screen Descriptor\" ("), std::string::npos);
    EXPECT_NE(said.find("\"OrScratch Chunk Descriptors\""), std::string::npos);
    EXPECT_NE(said.find(memKB == 0 ? "\"Bit Storage\"" : "\"Partial Bit Storage\""), std::string::npos);
  }
  // More hits than the result buffer's first 512 entries: the search grows it.
  db.molecules = 2000;
  // Made outside the sweep, so the failures fall on the search. The same index serves every run,
  // which also shows that a failed search does not spoil the next one.
  Bits3Screen *index = DB_BITS3_CREATE(0, 40, 2000, fill, &db, 64);
  Query3 query(40, {{3, 17}, {30, 31}});
  std::vector<int> expected = plainOrThenAnd(db, {{3, 17}, {30, 31}}, nullptr);
  ASSERT_GT(expected.size(), 512u);
  kpxtest::sweepAllocationFailures({"DB_BITS3_SCREEN", [&] {
                                      int *hits = nullptr;
                                      int found = DB_BITS3_SCREEN(index, query.count(), query.data(), 0, 0, 1, &hits);
                                      if (found >= 0) {
                                        EXPECT_EQ(hitsOf(found, hits), expected);
                                      }
                                      return found >= 0;
                                    }});
  DB_BIT3_DELETE(index, 40);
}

std::string readAll(FILE *stream) {
  std::string text;
  // The stream has just been written, and C requires a repositioning call between writing and
  // reading.
  rewind(stream);
  // An int keeps EOF apart from a byte of value 255.
  for (int ch; (ch = fgetc(stream)) != EOF;) text += (char)ch;
  return text;
}

TEST_F(Bits3ScreenTest, TheListingNamesEachPatternRange) {
  Bit3Screen *screen = DB_BIT3_CREATE_3DSCREEN();
  ASSERT_EQ(DB_BIT3_DEFINE_FPRINT(screen, Bit3ByKpx, 1, 40, (intptr_t)0, (intptr_t)0), 1);
  ASSERT_EQ(DB_BIT3_DEFINE_FPRINT(screen, Bit3ByKpx, 41, 70, (intptr_t)0, (intptr_t)0), 2);
  FILE *stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(DB_BIT3_PRINT_3DSCREEN(screen, stream), 1);
  std::string text = readAll(stream);
  fclose(stream);
  const std::string head = "###\n### 3D Screen Definition: ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  // The time differs between runs, so the comparison starts on the line after it. If no line break
  // were found, npos + 1 would wrap to 0 and the comparison would fail on the whole text.
  size_t afterTime = text.find('\n', head.size()) + 1;  // the time is one line of text
  // The last bit, 70, rounds up to a width of 96. Both definitions were given 0 for their values,
  // and the listing then prints KPX_STRING_NOT_DEFINED in place of a pattern.
  EXPECT_EQ(text.substr(afterTime),
            "###\n###\tScreen Width    : 96\n###\t# Finger Prints : 2\n###\n\n"
            "\n###\n### 1: KPX Pattern Based Fingerprint\n###\n###\tBit Range               : 1 to 40\n###\n\n"
            "BY_KPX 1-40 C[KPX_STRING_NOT_DEFINED]\n"
            "\n###\n### 2: KPX Pattern Based Fingerprint\n###\n###\tBit Range               : 41 to 70\n###\n\n"
            "BY_KPX 41-70 C[KPX_STRING_NOT_DEFINED]\n");
  EXPECT_EQ(DB_BIT3_PRINT_3DSCREEN(nullptr, stdout), 0);
  EXPECT_EQ(DB_BIT3_PRINT_3DSCREEN(screen, nullptr), 0);
  EXPECT_TRUE(kpxtest::errorNames("DB_BIT3_PRINT_3DSCREEN"));
  UTL_ERROR_CLEAR();
  // Freed by hand, since DB_BIT3_DELETE_3DSCREEN only prints that it is a stub, as the next test
  // shows.
  for (Bit3FprintDef *d = screen->definitions; d != nullptr;) {
    Bit3FprintDef *next = d->next;
    UTL_DMEM_FREE(d, __FILE__, __LINE__);
    d = next;
  }
  UTL_DMEM_FREE(screen, __FILE__, __LINE__);
}

TEST_F(Bits3ScreenTest, TheCallsNotBuiltSaySo) {
  struct Case {
    const char *name;
    int (*call)(void);
    const char *said;
    // Whether the call also leaves an error under its own name; the last of the three prints its
    // text without one.
    bool traced;
  } cases[] = {
      {"DB_BIT3_SCANF_3DSCREEN", DB_BIT3_SCANF_3DSCREEN, "just a stub for now\n", true},
      {"DB_BITFLEX_EVALUATE", DB_BITFLEX_EVALUATE, "just a stub for now\n", true},
      {"DB_BIT3_DELETE_3DSCREEN", DB_BIT3_DELETE_3DSCREEN, "DB_BIT3_DELETE_3DSCREEN is a stub\n", false},
  };
  for (const Case &c : cases) {
    capture();
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(captured(), c.said) << c.name;
    EXPECT_EQ(kpxtest::errorNames(c.name), c.traced) << c.name;
    UTL_ERROR_CLEAR();
  }
}

}  // namespace
