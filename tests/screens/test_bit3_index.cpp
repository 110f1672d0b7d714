// 3D screen definitions: bins, slices and bit numbering, impossible
// triangles, type lookup by text, the bin file and the shipped definition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Exercises the DB_BIT3 calls, which turn a triangle of three typed corners and three binned
// distances into one bit of a screen bitmap. A test writes a small definition file, loads it with
// DB_BIT3_INIT and then queries the definition, which the module holds as shared state: a new load
// replaces it and a failed load leaves none. Bitmaps are sized by the current definition, so a
// test loads first and allocates afterwards. The fixture loads a baseline definition before and
// after each test, so that heap counts compare like with like. Later tests cover the file format,
// failed loads, the shipped definition and allocation failures.
const char kTypeO[] = "CENTROID[name=T0;kpx=O]";
const char kTypeN[] = "CENTROID[name=T1;kpx=N]";
const char kTypeS[] = "CENTROID[name=T2;kpx=S]";

// Test programs run side by side: each writes files of its own and
// removes them at its end.
std::vector<std::string> &writtenFiles() {
  static std::vector<std::string> files;
  return files;
}

// The process id in the name keeps parallel runs apart. Writing the same name again in one process
// overwrites the file and lists its path twice; the second std::remove then finds nothing, and its
// result is ignored.
std::string writeFile(const std::string &name, const std::string &content) {
  std::string path = testing::TempDir() + "bit3_" + std::to_string(getpid()) + "_" + name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller hands the path to DB_BIT3_INIT. Binary mode keeps the line endings exactly as
  // the test spells them, which the "\r\n" case needs.
  std::ofstream(path, std::ios::binary) << content;
  writtenFiles().push_back(path);
  return path;
}

void removeFiles() {
  for (const std::string &path : writtenFiles()) std::remove(path.c_str());
  writtenFiles().clear();
}

// A bin file of the bounds and one-line type blocks.
std::string binFile(const std::string &bounds, const std::vector<std::string> &types) {
  // A line holding only "." ends a block, and the DEFAULTS header is such a block too. Bounds are
  // the inner limits: "2,4" makes three bins, 0 to 2, 2 to 4 and 4 to 9999.
  std::string text = "# test definition\n\nDEFAULTS[BINBOUNDS=" + bounds + "]\n.\n";
  for (const std::string &t : types) text += t + "\n.\n";
  return text;
}

class Bit3IndexTest : public HeapCheckedTest {
 protected:
  // The macro files and a baseline definition are made before the heap is
  // counted; every test leaves that definition behind again, so that the
  // module holds as many blocks at the end as at the start.
  void SetUp() override {
    baseline_ = writeFile("baseline.def", binFile("2,4", {kTypeO}));
    restore();
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    UTL_ERROR_CLEAR();
    restore();
    HeapCheckedTest::TearDown();
    // The files go last because restore() above still reads the baseline file.
    removeFiles();
  }
  // An ASSERT leaves only this function, not its caller, so a failed restore is recorded while the
  // calling test runs on.
  void restore() { ASSERT_GT(DB_BIT3_INIT(1, baseline_.c_str(), nullptr, 1), 0); }
  // Loads a definition of the given content and returns its number of bits, or 0 if it fails. With
  // triplets 0 the bits stand for type pairs instead of triangles. The fixed last argument is the
  // random seed.
  int init(const std::string &name, const std::string &content, int *count = nullptr, int triplets = 1) {
    return DB_BIT3_INIT(triplets, writeFile(name, content).c_str(), count, 7);
  }

  // Owns one bitmap of the size the current definition asks for, so it must be declared after
  // init(). The destructor also frees it when an ASSERT leaves the test early. Tests rely on the
  // words starting out as zero.
  struct Bitmap {
    uint32_t *words = DB_BIT3_ALLOC_BITMAP(1);
    ~Bitmap() { UTL_DMEM_FREE(words, __FILE__, __LINE__); }
    // Bits are numbered from the low end of 32-bit words: bit 37 is in word 37 >> 5 = 1, at
    // position 37 & 31 = 5.
    void set(int bit) { words[bit >> 5] |= 1u << (bit & 31); }
    void clear(int bit) { words[bit >> 5] &= ~(1u << (bit & 31)); }
    // Takes bytes, not bits, and so also sets the unused bits after the last triangle in the final
    // word.
    void fill(int bytes) { memset(words, 0xFF, bytes); }
  };

  std::string baseline_;
};

TEST_F(Bit3IndexTest, DistancesFallIntoTheirBins) {
  int bits = init("bins.def", binFile("2,4,6", {kTypeO}));
  ASSERT_GT(bits, 0);
  const double *bounds = nullptr;
  // The result is the number of bins, one more than the number of inner bounds: 2, 4 and 6 make
  // four bins, and bounds[2] is the last inner bound.
  ASSERT_EQ(DB_BIT3_GET_BIN_BOUNDS(&bounds), 4);
  EXPECT_EQ(bounds[2], 6.0);
  struct Case {
    double side, low, high;
  } cases[] = {{1.9, 0.0, 2.0}, {2.0, 2.0, 4.0}, {0.0, 0.0, 2.0}, {5.99, 4.0, 6.0}, {6.0, 6.0, 9999.0},
               {100.0, 6.0, 9999.0}};
  Bitmap only;
  for (const Case &c : cases) {
    // Sides (d, 100, 100) of one type: the sorted bins start with d's bin.
    int found = -1;
    // Finds the triangle's bit by trial: with only bit t set, the test answers 1 just when t is
    // the bit the three distances map to. DB_BIT3_WHICH_TRIPLET then translates that bit back into
    // bins.
    for (int t = 0; t < bits && found < 0; ++t) {
      memset(only.words, 0, DB_BIT3_GET_NUM_BYTES());
      only.set(t);
      if (DB_BIT3_IS_BIT_SET(only.words, 0, 0, 0, c.side, 100.0, 100.0) == 1) found = t;
    }
    ASSERT_GE(found, 0) << c.side;
    double low[3], high[3];
    ASSERT_EQ(DB_BIT3_WHICH_TRIPLET(found, nullptr, nullptr, nullptr, low, high), 1);
    EXPECT_EQ(low[0], c.low) << c.side;
    EXPECT_EQ(high[0], c.high) << c.side;
    EXPECT_EQ(low[2], 6.0);
    EXPECT_EQ(high[2], 9999.0);
  }
  // Valid bits run from 0 to bits - 1, so these two calls try the nearest number on either side.
  EXPECT_EQ(DB_BIT3_WHICH_TRIPLET(bits, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DB_BIT3_WHICH_TRIPLET(-1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BIT"));
}

TEST_F(Bit3IndexTest, SlicesFollowEachOtherInTypeOrder) {
  EXPECT_EQ(init("one.def", binFile("3", {kTypeO})), 4);  // B = 2: all four sorted bin triples
  EXPECT_EQ(DB_BIT3_GET_NUM_BYTES(), 4);
  // Two types, B = 2: all-equal slices of 4 bits, pair slices of 6.
  int bits = init("two.def", binFile("3", {kTypeO, kTypeN}));
  // With two equal types, the side between them has 2 bins and the other two sides are
  // interchangeable, giving 3 sorted pairs: 2 * 3 = 6 bits. The total is 4 + 6 + 6 + 4 = 20.
  ASSERT_EQ(bits, 20);
  const char *const *texts = nullptr;
  ASSERT_EQ(DB_BIT3_GET_KPXS(&texts), 2);
  std::vector<std::string> order;
  std::vector<int> widths;
  for (int t = 0; t < bits; ++t) {
    const char *a, *b, *c;
    ASSERT_EQ(DB_BIT3_WHICH_TRIPLET(t, &a, &b, &c, nullptr, nullptr), 1);
    // Writes each corner's type as 0 or 1, so "001" means types (0, 0, 1). Comparing pointers
    // works because DB_BIT3_WHICH_TRIPLET hands out the same text pointers as DB_BIT3_GET_KPXS.
    std::string triple = std::to_string(a == texts[1]) + std::to_string(b == texts[1]) + std::to_string(c == texts[1]);
    // A new entry starts whenever the triple changes, so a slice whose bits were not contiguous
    // would appear twice and fail the comparison below.
    if (order.empty() || order.back() != triple) {
      order.push_back(triple);
      widths.push_back(0);
    }
    ++widths.back();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"000", "001", "011", "111"}));
  EXPECT_EQ(widths, (std::vector<int>{4, 6, 6, 4}));
  Bitmap map;
  int width = 0, set = -1;
  // Slice (0, 0, 0) takes bits 0 to 3, so bit 4 opens the next one. Asking for types (1, 0, 0)
  // must reach that same slice, though the returned map number, in base 2 here, follows the order
  // asked for.
  map.set(4);  // the first bit of slice (0, 0, 1)
  EXPECT_EQ(DB_BIT3_GET_SLICE(map.words, 1, 0, 0, &width, &set), (1 * 2 + 0) * 2 + 0);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(set, 1);
  EXPECT_EQ(DB_BIT3_GET_SLICE(map.words, 1, 1, 1, &width, &set), 7);
  EXPECT_EQ(set, 0);
}

TEST_F(Bit3IndexTest, PairScreenCountsBinsPerTypePair) {
  int count = -5;
  // B = 4, three types: 4 x 6 bits, two words.
  EXPECT_EQ(init("pairs.def", binFile("2,4,6", {kTypeO, kTypeN, kTypeS}), &count, 0), 24);
  EXPECT_EQ(DB_BIT3_GET_NUM_BYTES(), 4);
  EXPECT_EQ(count, -5);
  EXPECT_EQ(init("pairs.def", binFile("1,2,3,4,5,6,7", {kTypeO, kTypeN, kTypeS}), &count, 0), 48);
  EXPECT_EQ(DB_BIT3_GET_NUM_BYTES(), 8);
  Bitmap map;
  ASSERT_NE(map.words, nullptr);
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(map.words, 0, 0, 0, 1.0, 1.0, 1.0), -1);
  EXPECT_TRUE(UTL_ERROR_IS("NO_TRIPLET_INDEX"));
}

// Every bit, tested through every order of its types with the sides
// permuted to match, is that bit and no other: the tables, the slices and
// the triple maps agree, and no two triangles share a bit.
TEST_F(Bit3IndexTest, EveryBitIsItsTriangleInEveryTypeOrder) {
  int bits = init("three.def", binFile("2,4", {kTypeO, kTypeN, kTypeS}));
  ASSERT_GT(bits, 0);
  const char *const *texts = nullptr;
  ASSERT_EQ(DB_BIT3_GET_KPXS(&texts), 3);
  auto typeOf = [&](const char *text) { return text == texts[0] ? 0 : text == texts[1] ? 1 : 2; };
  const int bytes = DB_BIT3_GET_NUM_BYTES();
  Bitmap only, others;
  const int orders[6][3] = {{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}};
  for (int t = 0; t < bits; ++t) {
    const char *a, *b, *c;
    double low[3], high[3];
    ASSERT_EQ(DB_BIT3_WHICH_TRIPLET(t, &a, &b, &c, low, high), 1);
    int type[3] = {typeOf(a), typeOf(b), typeOf(c)};
    double side[3][3] = {};  // between corners 0, 1, 2
    double mid[3];
    // Picks a distance inside each bin. The last bin is open-ended, so its midpoint would be about
    // 5000; one above its lower bound is used instead. Bounds 2 and 4 thus give 1, 3 or 5.
    for (int i = 0; i < 3; ++i) mid[i] = high[i] > 9000 ? low[i] + 1.0 : (low[i] + high[i]) / 2;
    // The three distances come in the order of sides 0-1, 0-2 and 1-2. Storing them in both
    // directions lets the loop below look up a side for any order of corners.
    side[0][1] = side[1][0] = mid[0];
    side[0][2] = side[2][0] = mid[1];
    side[1][2] = side[2][1] = mid[2];
    memset(only.words, 0, bytes);
    only.set(t);
    others.fill(bytes);
    // This is the complement of the single-bit map: a triangle that reads 0 here and 1 in the
    // other map depends on bit t and on no other.
    others.clear(t);
    for (const auto &o : orders) {
      const double ab = side[o[0]][o[1]], ac = side[o[0]][o[2]], bc = side[o[1]][o[2]];
      EXPECT_EQ(DB_BIT3_IS_BIT_SET(only.words, type[o[0]], type[o[1]], type[o[2]], ab, ac, bc), 1) << t;
      EXPECT_EQ(DB_BIT3_IS_BIT_SET(others.words, type[o[0]], type[o[1]], type[o[2]], ab, ac, bc), 0) << t;
    }
  }
  // Types (2, 0, 1) with sides (x, y, z) are types (0, 1, 2) with (z, x, y).
  Bitmap map;
  int total = 0;
  for (int t = 0; t < bits; ++t) {
    memset(map.words, 0, bytes);
    map.set(t);
    // The three distances fall into bins 0, 1 and 2. They can't form a real triangle, as 1 + 3 <
    // 5, but the bins can, since sides below 2 and 4 may add up to more than 4. The result is
    // therefore 0 or 1, not -1.
    int permuted = DB_BIT3_IS_BIT_SET(map.words, 2, 0, 1, 1.0, 3.0, 5.0);
    EXPECT_EQ(permuted, DB_BIT3_IS_BIT_SET(map.words, 0, 1, 2, 5.0, 1.0, 3.0));
    total += permuted;
  }
  EXPECT_EQ(total, 1);
}

TEST_F(Bit3IndexTest, ImpossibleTrianglesAreRefusedWithTheirBins) {
  ASSERT_GT(init("imp.def", binFile("2,4", {kTypeO})), 0);
  Bitmap map;
  capture();
  // Refusal depends on the bins, not the exact distances: both short sides lie below 2, so
  // together they stay below 4, where the long side's bin begins.
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(map.words, 0, 0, 0, 5.0, 1.0, 1.0), -1);
  char expected[400];
  snprintf(expected, sizeof expected, "impossible distances:%19.16f %19.16f %19.16f\n", 5.0, 1.0, 1.0);
  std::string lines = expected;
  lines += "5.000000 is in the bin from 4.000000 to 9999.000000\n";
  lines += "1.000000 is in the bin from 0.000000 to 2.000000\n";
  lines += "1.000000 is in the bin from 0.000000 to 2.000000\n";
  EXPECT_EQ(captured(), lines);
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(map.words, 0, 0, 0, 3.0, 1.0, 2.5), 0);  // bins (1, 0, 1)
  int slice = DB_BIT3_GET_SLICE(map.words, 0, 0, 0, nullptr, nullptr);
  capture();
  EXPECT_EQ(DB_BIT3_IS_SLICE_BIT_SET(map.words, slice, 1.0, 5.0, 1.0), -1);
  // %19.16f pads these 18-character numbers by one space, hence the double space between them.
  // Position 0 means the message comes first in the output, with the distances in the order
  // passed.
  EXPECT_EQ(captured().find("impossible distances: 1.0000000000000000  5.0000000000000000"), 0u);
  EXPECT_EQ(DB_BIT3_IS_SLICE_BIT_SET(map.words, 1, 1.0, 1.0, 1.0), -1);  // one type: map 0 only
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_TRIPLE_MAP"));
  UTL_ERROR_CLEAR();
  // The same distances are now accepted: 1.0 falls into the bin from 1 to 4, and two sides of up
  // to 4 can span a third that starts at 4. The result 0 means a clear bit, while -1 would mean a
  // refusal.
  ASSERT_GT(init("imp.def", binFile("1,4", {kTypeO})), 0);  // sorted bins (1, 1, 2): possible
  Bitmap other;
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(other.words, 0, 0, 0, 5.0, 1.0, 1.0), 0);
}

TEST_F(Bit3IndexTest, TypeTextsNameTheFirstTypeTheyStart) {
  ASSERT_GT(init("texts.def", binFile("2,4", {kTypeO, kTypeN})), 0);
  Bitmap map;
  auto slice = [&](const char *a, const char *b, const char *c) {
    // The type arguments are integers that carry either an index or a text pointer, hence the
    // casts.
    return DB_BIT3_GET_SLICE(map.words, (intptr_t)a, (intptr_t)b, (intptr_t)c, nullptr, nullptr);
  };
  EXPECT_EQ(slice("centroid", "centroid", "centroid"), 0);         // a prefix of both names the first
  // Texts match as prefixes without regard to case. This one is long enough to differ from the
  // first type, so it selects type 1.
  EXPECT_EQ(slice("CENTROID[NAME=T1", "centroid", "Centroid"), 4);  // (1 * 2 + 0) * 2 + 0
  EXPECT_EQ(slice(kTypeN, kTypeN, kTypeN), 7);
  EXPECT_EQ(slice("centroid", "DONOR", "centroid"), -1);
  EXPECT_TRUE(UTL_ERROR_IS("UNKNOWN_TYPE"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(slice("centroid", "", "centroid"), -1);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_BIT3_IS_BIT_SET(map.words, (intptr_t) "x", (intptr_t) "x", (intptr_t) "x", 1, 1, 1), -1);
  // The error names the function that found it, and the trace lists the caller it passed through:
  // DB_BIT3_IS_BIT_SET resolves its types through DB_BIT3_GET_SLICE.
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_BIT3_GET_SLICE");
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 1);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(0), "DB_BIT3_IS_BIT_SET");
  UTL_ERROR_CLEAR();
  // Indexes: the first below n makes all three indexes.
  EXPECT_EQ(DB_BIT3_GET_SLICE(map.words, 1, 2, 0, nullptr, nullptr), -1);
  EXPECT_EQ(DB_BIT3_GET_SLICE(map.words, -1, 0, 0, nullptr, nullptr), -1);
  // An index past the types, or a text beside an index, names no type.
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_BIT3_GET_SLICE(map.words, 99, 0, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(UTL_ERROR_IS("UNKNOWN_TYPE"));
  UTL_ERROR_CLEAR();
  // The first argument is a text, so the 1 is not taken as an index. It must be reported as
  // unknown rather than read as a string at address 1.
  EXPECT_EQ(slice("centroid", (const char *)1, "centroid"), -1);
  EXPECT_TRUE(UTL_ERROR_IS("UNKNOWN_TYPE"));
  UTL_ERROR_CLEAR();
}

TEST_F(Bit3IndexTest, BinFileBlocksAndConformationCount) {
  // The header itself is split across lines: "2,\n4" must be joined to "2,4", which gives the
  // three bins expected below.
  const std::string header = "#c\n\n#c\nDEFAULTS[BINBOUNDS=2,\n4]\n.\n";
  int count = 0;
  // A count line, then a block of three lines read whole.
  ASSERT_GT(init("count.def",
                 header + "conformation_count = 250\n  CENTROID[name=T0;\nkpx=O;\r\nscreen=T0]\n.\nCONFORMATION_COUNT\n" +
                     kTypeN + "\n.\n",
                 &count),
            0);
  EXPECT_EQ(count, 250);
  const char *const *texts = nullptr;
  ASSERT_EQ(DB_BIT3_GET_KPXS(&texts), 2);
  // Lines of a block are joined with neither line feed nor carriage return, while leading spaces
  // stay. The CONFORMATION_COUNT line without a number neither changes the 250 nor ends up in the
  // second type's text.
  EXPECT_STREQ(texts[0], "  CENTROID[name=T0;kpx=O;screen=T0]");
  EXPECT_STREQ(texts[1], kTypeN);
  const double *bounds = nullptr;
  EXPECT_EQ(DB_BIT3_GET_BIN_BOUNDS(&bounds), 3);
  ASSERT_GT(init("nocount.def", header + kTypeO + "\n.\n" + kTypeN + "\n", &count), 0);
  // Without a count line the default of 100 is written, replacing the 250 left from the load
  // before.
  EXPECT_EQ(count, 100);
  EXPECT_EQ(DB_BIT3_GET_KPXS(&texts), 1);  // the last block has no "." line: no type
  // Lines and blocks far longer than any fixed buffer.
  std::string comment(6000, 'x'), lines;
  // Blank lines inside a block neither end it nor add to its text; only the "." line closes it.
  for (int i = 0; i < 600; ++i) lines += "\n";
  const std::string one = "CENTROID[name=L;kpx=O;comment=\"" + comment + "\"]";
  const std::string split = "CENTROID[name=M;" + lines + "kpx=N;comment=\"" + comment + "\"]";
  ASSERT_GT(init("long.def", header + one + "\n.\n" + split + "\n.\n"), 0);
  ASSERT_EQ(DB_BIT3_GET_KPXS(&texts), 2);
  EXPECT_EQ(texts[0], one);
  EXPECT_EQ(texts[1], "CENTROID[name=M;kpx=N;comment=\"" + comment + "\"]");
}

TEST_F(Bit3IndexTest, DefinitionSeedsTheSharedGenerator) {
  UTL_MATH_SRAND(99);
  const double first = UTL_MATH_RAND(), second = UTL_MATH_RAND();
  // Moves the generator away from seed 99, so the matches below can only come from the seed given
  // to DB_BIT3_INIT. They also require that loading leaves the sequence at its start, with no
  // number drawn after seeding.
  UTL_MATH_SRAND(5);
  ASSERT_GT(DB_BIT3_INIT(1, baseline_.c_str(), nullptr, 99), 0);
  EXPECT_EQ(UTL_MATH_RAND(), first);
  EXPECT_EQ(UTL_MATH_RAND(), second);
}

TEST_F(Bit3IndexTest, FailedDefinitionsLeaveNone) {
  capture();
  // The header block has no "." line to close it. This load fails silently, without output or an
  // error, but still drops the earlier definition, as the next check shows.
  EXPECT_EQ(init("noheader.def", "# only\nDEFAULTS[BINBOUNDS=2,4]\nCENTROID[name=T0;kpx=O]\n"), 0);
  EXPECT_EQ(captured(), "");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(DB_BIT3_GET_NUM_BYTES(), 0);
  EXPECT_TRUE(UTL_ERROR_IS("NOT_INITIALIZED"));
  UTL_ERROR_CLEAR();
  capture();
  EXPECT_EQ(init("badtype.def", binFile("2,4", {kTypeO, "CENTROID[name=X;kpx=O;bogus=1]"})), 0);
  std::string said = captured();
  EXPECT_NE(said.find("****Error****"), std::string::npos) << said;
  capture();
  std::string missing = testing::TempDir() + "bit3_no_such_file.def";
  EXPECT_EQ(DB_BIT3_INIT(1, missing.c_str(), nullptr, 1), 0);
  EXPECT_EQ(captured(), "couldn't open " + missing + "\n");
  UTL_ERROR_CLEAR();
  // Every call refuses without a definition, changing nothing.
  int count = 3;
  const double *bounds = nullptr;
  const char *const *texts = nullptr;
  // A real word to point at, so that the calls below are refused for want of a definition and not
  // for a null bitmap. The null bitmap gets its own check once a definition is back.
  uint32_t word = 0;
  struct Case {
    const char *name;
    int result, failure;
  } cases[] = {
      {"DB_BIT3_GET_NUM_BYTES", DB_BIT3_GET_NUM_BYTES(), 0},
      {"DB_BIT3_ALLOC_BITMAP", DB_BIT3_ALLOC_BITMAP(1) != nullptr, 0},
      {"DB_BIT3_WHICH_TRIPLET", DB_BIT3_WHICH_TRIPLET(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0},
      {"DB_BIT3_GET_SLICE", DB_BIT3_GET_SLICE(&word, 0, 0, 0, &count, &count), -1},
      {"DB_BIT3_IS_BIT_SET", DB_BIT3_IS_BIT_SET(&word, 0, 0, 0, 1, 1, 1), -1},
      {"DB_BIT3_IS_SLICE_BIT_SET", DB_BIT3_IS_SLICE_BIT_SET(&word, 0, 1, 1, 1), -1},
      {"DB_BIT3_GET_BIN_BOUNDS", DB_BIT3_GET_BIN_BOUNDS(&bounds), 0},
      {"DB_BIT3_GET_KPXS", DB_BIT3_GET_KPXS(&texts), 0},
  };
  // The calls themselves ran in order while the array was built; this loop only compares their
  // stored results.
  for (const Case &c : cases) EXPECT_EQ(c.result, c.failure) << c.name;
  EXPECT_TRUE(UTL_ERROR_IS("NOT_INITIALIZED"));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bounds, nullptr);
  EXPECT_EQ(texts, nullptr);
  UTL_ERROR_CLEAR();
  restore();
  EXPECT_EQ(DB_BIT3_GET_SLICE(nullptr, 0, 0, 0, nullptr, nullptr), -1);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BITMAP"));
}

// The shipped definition parses, and each type compiles as a 3D query whose
// screen feature is the OR of its macro (or the ring centroid).
TEST_F(Bit3IndexTest, ShippedDefinitionParsesAndEveryTypeCompiles) {
  int count = 0;
  // A null path selects the shipped definition.
  int bits = DB_BIT3_INIT(1, nullptr, &count, 12345);
  ASSERT_GT(bits, 0);
  EXPECT_EQ(count, 100);
  const double *bounds = nullptr;
  int bins = DB_BIT3_GET_BIN_BOUNDS(&bounds);
  ASSERT_GT(bins, 4);
  // There are bins - 1 inner bounds, so the last index compared is bins - 2. They must rise
  // strictly, or a bin would be empty.
  for (int i = 1; i < bins - 1; ++i) EXPECT_LT(bounds[i - 1], bounds[i]);
  const char *const *texts = nullptr;
  ASSERT_EQ(DB_BIT3_GET_KPXS(&texts), 6);
  const char *names[] = {"DONOR_ATOM", "ACCEPTOR_ATOM", "HYDROPHOBIC", "POSITIVE_N", "NEGATIVE_CENTER", "CENTROID"};
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(strncmp(texts[t], names[t], strlen(names[t])), 0) << texts[t];
    PdPharmacophore *query = nullptr;
    const char *message = nullptr, *marked = nullptr;
    ASSERT_EQ(DB_PD_KPX3D_PARSE(texts[t], &query, &message, &marked), 1);
    // The query is checked separately from the return value, and the parser's message and marked
    // text are shown if there is none.
    ASSERT_NE(query, nullptr) << (message ? message : "") << " " << (marked ? marked : "");
    int features = 0, screened = 0;
    ASSERT_EQ(DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &features), 1);
    for (int f = 0; f < features; ++f)
      if (DB_PD_GET_FEATURE_TYPE(query, f) > 0 && DB_PD_GET_FEATURE_SCREEN_DEF(query, f) != nullptr) {
        ++screened;
        EXPECT_EQ(DB_PD_GET_FEATURE_TYPE(query, f), t < 5 ? PdFeatureOr : PdFeatureCentroid) << texts[t];
      }
    EXPECT_EQ(screened, 1) << texts[t];
    Srch3Options options = {};
    Srch3Handle *handle = DB_SRCH3_SETUP_QUERY(query, &options);
    EXPECT_NE(handle, nullptr) << texts[t];
    // The search handle is released before the query it was set up from.
    EXPECT_EQ(DB_SRCH3_FREE_SUPPORT(handle), 1);
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(query), 1);
  }
  Bitmap map;
  EXPECT_NE(DB_BIT3_GET_SLICE(map.words, (intptr_t) "hydrophobic", (intptr_t) "donor_atom",
                              (intptr_t) "Negative_Center", nullptr, nullptr),
            -1);
}

TEST_F(Bit3IndexTest, DefinitionSurvivesAllocationFailures) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const std::string path = writeFile("sweep.def", binFile("2,4,6", {kTypeO, kTypeN}));
  // An undisturbed load gives the bit count that the sweep uses as its measure of success, so a
  // load that returned a different number of bits would not count as one.
  const int bits = DB_BIT3_INIT(1, path.c_str(), nullptr, 3);
  ASSERT_GT(bits, 0);
  restore();
  EXPECT_GT(kpxtest::sweepAllocationFailures(
                {"DB_BIT3_INIT", [&] { return DB_BIT3_INIT(1, path.c_str(), nullptr, 3) == bits; }, {}, [&] { restore(); }}),
            4);
  EXPECT_GT(kpxtest::sweepAllocationFailures({"DB_BIT3_ALLOC_BITMAP", [&] {
                                                uint32_t *bitmap = DB_BIT3_ALLOC_BITMAP(1);
                                                UTL_DMEM_FREE(bitmap, __FILE__, __LINE__);
                                                return bitmap != nullptr;
                                              }}),
            1);
}

}  // namespace
