// 2D screen evaluation: count coding of pattern ranges, bit order, macro
// ranges, merging, setting and the writer read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// Evaluates 2D screens on small structures and compares the bits set with lists worked out by
// hand. A screen is parsed from text or defined by call, evaluated into a byte buffer, and the
// buffer is decoded by bitSet and setBits, which number bits from 1 starting at the top bit of the
// first 32-bit word. Structure mode and query mode code a count differently, and the mode is
// process-wide state, as is the coincident flag, so tests that change either put it back. The
// fixture also counts the heap, so a test must delete what it makes.
bool bitSet(const std::vector<unsigned char> &bits, int b) {
  unsigned int word;
  memcpy(&word, bits.data() + (b - 1) / 32 * 4, 4);
  return (word >> (31 - (b - 1) % 32)) & 1u;
}

// Lists the set bits in ascending order, so results can be compared with plain lists. It walks the
// whole buffer, padding after the screen's width included, and a stray bit there fails the test.
// The buffer must be a multiple of four bytes, since bitSet copies whole words.
std::vector<int> setBits(const std::vector<unsigned char> &bits) {
  std::vector<int> list;
  for (int b = 1; b <= (int)bits.size() * 8; ++b)
    if (bitSet(bits, b)) list.push_back(b);
  return list;
}

// A structure with 3D coordinates, its heavy atoms along a zigzag, or all on
// one point.
CtTable *withCoordinates(const char *kpx, bool onePoint = false) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  for (int a = 1; ct != nullptr && a <= ct->atomCount; ++a) {
    // Atom 1 lies at (1.3, 0.8, 0), atom 2 at (2.6, 0, 0), atom 3 at (3.9, 0.8, 0). With onePoint
    // they all land on the origin, which gives bonds of zero length. A failed import skips the
    // loop and comes back as null.
    const double xyz[3] = {onePoint ? 0.0 : 1.3 * a, onePoint ? 0.0 : 0.8 * (a % 2), 0.0};
    DB_CT_ADD_ATOM_3DCOORD(ct, a, xyz);
  }
  return ct;
}

// Fixture for the evaluation tests. Its static helpers parse a screen and evaluate one structure;
// the caller owns the screen and deletes it.
class Bit2EvalTest : public HeapCheckedTest {
 protected:
  // Module buffers, the lexer's line and the search tables live for the
  // process: made before the heap is counted.
  void SetUp() override {
    std::string warm = "BY_LENGTH 1-512 1-6\nBY_KPX 513-520 KPX = C[1]:C:C:C:C:C:@1 ALL\n";
    Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&warm[0]);
    CtTable *ct = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1C(=O)C[2]CCCC@2");
    std::vector<unsigned char> bits(1024, 0);
    DB_BIT2_EVALUATE(ct, screen, bits.data(), nullptr);
    DB_CT_DELETE_CT(ct);
    DB_BIT2_DELETE_2DSCREEN(screen);
    // A macro range's search grows the fitting slots and 2D search tables.
    screen = DB_BIT2_CREATE_2DSCREEN();
    DB_BIT2_DEFINE_FPRINT(screen, Bit2ByMacro, 1, 8, "Donor_Atom");
    // The fitting slots keep what the last search left in them: end as the
    // macro test ends, with a binding that is refused.
    int coincident = DB_DT_SET_COINCIDENT_FLAG(1);
    for (int onePoint = 0; onePoint < 2; ++onePoint) {
      for (const char *kpx : {"OHCCOH", "CCOCC"}) {
        ct = withCoordinates(kpx, onePoint == 1);
        // The flag is 1 for the zigzag pass and 0 for the collapsed one, so the last searches run
        // on coinciding atoms that are not accepted. Swapping the passes would end the warm-up in
        // a different state.
        DB_DT_SET_COINCIDENT_FLAG(onePoint == 0);
        capture();
        DB_BIT2_EVALUATE(ct, screen, bits.data(), nullptr);
        captured();
        DB_CT_DELETE_CT(ct);
      }
    }
    // The flag is process-wide, so the value found on entry goes back before a test runs.
    DB_DT_SET_COINCIDENT_FLAG(coincident);
    DB_BIT2_DELETE_2DSCREEN(screen);
    UTL_ERROR_CLEAR();
    HeapCheckedTest::SetUp();
  }
  // Takes the text by value because the parser is given a writable buffer; string literals could
  // not be passed to it directly.
  static Bit2Screen *parse(std::string text) { return DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]); }
  static std::vector<unsigned char> evaluate(Bit2Screen *screen, const char *kpx, bool query, int *count = nullptr,
                                             int *exact = nullptr) {
    // Filled with 0xAA, every second bit set, so bits that the evaluation fails to clear turn up
    // in the result as extras.
    std::vector<unsigned char> bits((size_t)DB_BIT2_GET_SIZE(screen), 0xAA);
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    int ok = query ? DB_BIT2_EVALUATE_QUERY(ct, screen, bits.data(), count, exact)
                   : DB_BIT2_EVALUATE(ct, screen, bits.data(), count);
    EXPECT_EQ(ok, 1) << kpx;
    DB_CT_DELETE_CT(ct);
    return bits;
  }
};

TEST_F(Bit2EvalTest, PatternRangesAreCountCoded) {
  // Ten bits for one pattern. A structure with n matches sets the first n bits of the range, while
  // a query sets just the bit for its own count: CCC gives 11, 12 and 13 as a structure but 13
  // alone as a query. A structure therefore has the query's bit when it matches at least as often.
  Bit2Screen *screen = parse("BY_KPX 11-20 KPX = C ALL");
  ASSERT_NE(screen, nullptr);
  struct Case {
    const char *kpx;
    bool query;
    std::vector<int> bits;
  } cases[] = {
      {"CCC", false, {11, 12, 13}},
      {"CCC", true, {13}},
      {std::string(25, 'C').c_str(), false, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"NO", false, {}},
      {"NO", true, {}},
  };
  std::string chain25(25, 'C');
  // chain25 lives to the end of the test, so this pointer stays valid through the loop and in the
  // query below.
  cases[2].kpx = chain25.c_str();
  for (const Case &c : cases) {
    int count = -1;
    std::vector<unsigned char> bits = evaluate(screen, c.kpx, c.query, &count);
    EXPECT_EQ(setBits(bits), c.bits) << c.kpx << (c.query ? " as a query" : "");
    EXPECT_EQ(count, (int)c.bits.size());
  }
  std::vector<unsigned char> query = evaluate(screen, chain25.c_str(), true);
  // 25 matches are capped at the width of 10, so the query asks for the last bit, 20, which stands
  // for ten or more.
  EXPECT_EQ(setBits(query), std::vector<int>{20});
  int exact = -1;
  // exact is 1 when the query itself is the pattern of a range. A single C is; CC contains it
  // twice but is a different structure.
  evaluate(screen, "C", true, nullptr, &exact);
  EXPECT_EQ(exact, 1) << "the query is the screen's pattern";
  evaluate(screen, "CC", true, nullptr, &exact);
  EXPECT_EQ(exact, 0);
  // The mode call returns the mode it replaces, so a 0 here means the query evaluations above left
  // structure mode in force.
  EXPECT_EQ(DB_BIT_EVAL_QUERY_MODE(0), 0) << "the query call restores structure mode";
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, BitOneIsTheTopBitOfTheFirstWord) {
  // One-bit ranges at the start of the first and second word. NCO holds both atoms, so both words
  // must have their top bit set and nothing else. The comparison is on word values, not on the
  // order of bytes in memory.
  Bit2Screen *screen = parse("BY_KPX 1 KPX = O ALL\nBY_KPX 33 KPX = N ALL");
  ASSERT_NE(screen, nullptr);
  std::vector<unsigned char> bits = evaluate(screen, "NCO", false);
  unsigned int words[2];
  memcpy(words, bits.data(), 8);
  EXPECT_EQ(words[0], 0x80000000u);
  EXPECT_EQ(words[1], 0x80000000u);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, MacroRangesCountTheHitsOfTheMacrosThreeDSearch) {
  Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
  ASSERT_NE(screen, nullptr);
  char macro[] = "Donor_Atom\n";  // a final line feed is dropped from the copy
  ASSERT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByMacro, 1, 16, macro), 1);
  // New definitions go to the head of the list, so this is the macro range just defined. wordB
  // holds its pharmacophore and wordC the search compiled from it, which points back to that same
  // pharmacophore.
  const Bit2FprintDef *d = screen->definitions;
  EXPECT_STREQ((const char *)d->wordA, "Donor_Atom");
  EXPECT_EQ(std::string(macro), "Donor_Atom\n") << "the caller's name is not edited";
  ASSERT_NE(d->wordB, 0);
  ASSERT_NE(d->wordC, 0);
  const Srch3Handle *handle = (const Srch3Handle *)d->wordC;
  EXPECT_EQ(handle->pharmacophore, (PdPharmacophore *)d->wordB);
  // Hits beyond the width could not set further bits, so the search need not go on after 16.
  EXPECT_EQ(handle->options->maxHits, 16) << "the search stops at the range width";
  // A failed definition prints and releases all it made.
  long live = UTL_DMEM_LIVE_BLOCKS();
  capture();
  EXPECT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByMacro, 17, 20, "No_Such_Macro"), 0);
  EXPECT_NE(captured().find("ERROR loading 3D Macro:No_Such_Macro\n"), std::string::npos);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), live);
  UTL_ERROR_CLEAR();
  struct Case {
    const char *kpx;
    bool coordinates;
    int count;
  } cases[] = {
      {"OHCCOH", false, 0},  // no 3D coordinates: no hit
      {"OHCCOH", true, 2},   // two hydroxyl donors
      {"CCOCC", true, 0},    // no donor
  };
  // Shared by the three cases on purpose: the second sets bits 1 and 2, and the third expects
  // none, so leftovers from the case before would show.
  std::vector<unsigned char> bits(4, 0);
  for (const Case &c : cases) {
    CtTable *ct = c.coordinates ? withCoordinates(c.kpx) : DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr);
    int count = -1;
    ASSERT_EQ(DB_BIT2_EVALUATE(ct, screen, bits.data(), &count), 1) << c.kpx;
    EXPECT_EQ(count, c.count) << c.kpx;
    std::vector<int> expected;
    for (int b = 1; b <= c.count; ++b) expected.push_back(b);
    EXPECT_EQ(setBits(bits), expected) << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
  // A 3D stage that fails (binding a structure whose rotatable bond has both
  // atoms on one point is refused) sets the whole range and leaves no error.
  CtTable *collapsed = withCoordinates("OHCCOH", true);
  // With the flag at 0 coinciding atoms are refused, which makes the 3D stage fail here.
  int previous = DB_DT_SET_COINCIDENT_FLAG(0);
  int count = -1;
  capture();
  ASSERT_EQ(DB_BIT2_EVALUATE(collapsed, screen, bits.data(), &count), 1);
  captured();
  DB_DT_SET_COINCIDENT_FLAG(previous);
  // A full range keeps the structure from being screened out on the strength of a search that did
  // not finish.
  EXPECT_EQ(count, 16);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(collapsed);
  std::string report;
  FILE *stream = tmpfile();
  DB_BIT2_PRINT_2DSCREEN(screen, stream);
  rewind(stream);
  for (int c; (c = fgetc(stream)) != EOF;) report += (char)c;
  fclose(stream);
  EXPECT_NE(report.find("BY_MACRO 1-16 Donor_Atom\n"), std::string::npos) << report;
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, AQueryCountsItsReferencesToTheMacro) {
  Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
  // The macro is spelled in capitals here and in two other ways in the query, and all three
  // references must count, so names are matched without regard to case.
  ASSERT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByMacro, 1, 8, "DONOR_ATOM"), 1);
  PdPharmacophore *query = nullptr;
  ASSERT_EQ(DB_PD_KPX3D_PARSE("Donor_Atom[name=D1]donor_atom[name=D2]Donor_Atom[name=D3]", &query, nullptr, nullptr),
            1);
  ASSERT_NE(query, nullptr);
  std::vector<unsigned char> bits(4, 0);
  // DB_BIT2_PD_EVALUATE is called directly, so the test has to switch to query mode itself and
  // restore the old mode at the end.
  int previous = DB_BIT_EVAL_QUERY_MODE(1), count = -1;
  ASSERT_EQ(DB_BIT2_PD_EVALUATE(nullptr, screen, bits.data(), &count, query), 1);
  // Three references in query mode set the third bit alone, not bits 1 to 3.
  EXPECT_EQ(setBits(bits), std::vector<int>{3});
  // Two of the references' OR features on one connection feature count once.
  std::vector<int> ors;
  for (int f = 0; f < query->features.count; ++f)
    if (query->features.records[f].type == PdFeatureOr) ors.push_back(f);
  ASSERT_EQ(ors.size(), 3u);
  // The second and third OR features now share one connection feature, while the first keeps its
  // own. That leaves two distinct connections, hence bit 2.
  query->features.records[ors[1]].connection = ors[0];
  query->features.records[ors[2]].connection = ors[0];
  ASSERT_EQ(DB_BIT2_PD_EVALUATE(nullptr, screen, bits.data(), &count, query), 1);
  EXPECT_EQ(setBits(bits), std::vector<int>{2});
  ASSERT_EQ(DB_BIT2_PD_EVALUATE(nullptr, screen, bits.data(), &count, nullptr), 1);
  EXPECT_EQ(count, 0) << "without a pharmacophore no bit";
  DB_BIT_EVAL_QUERY_MODE(previous);
  DB_PD_DESTROY_PHARMACOPHORE(query);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, MergeAddsCountsUpToTheWidth) {
  Bit2Screen *screen = parse("BY_KPX 1-10 KPX = C ALL\nBY_LENGTH 33-64 1-2");
  ASSERT_NE(screen, nullptr);
  struct Case {
    // Matches in the target, matches in the source and the expected sum, capped at the ten bits of
    // the range: 8 + 6 would be 14 and becomes 10.
    int into, from, merged;
  } cases[] = {{3, 4, 7}, {8, 6, 10}, {0, 5, 5}, {4, 0, 4}, {10, 3, 10}};
  for (const Case &c : cases) {
    std::vector<unsigned char> into(8, 0), from(8, 0);
    // count-coded: the first n bits of the range
    auto fill = [](std::vector<unsigned char> &bits, int n) {
      // Sets the top n bits, so n = 3 gives 0xE0000000. Zero is handled apart because shifting a
      // 32-bit value by 32 is undefined in C++.
      unsigned int word = n == 0 ? 0 : ~0u << (32 - n);
      memcpy(bits.data(), &word, 4);
    };
    fill(into, c.into);
    fill(from, c.from);
    // Values for the second word, bits 33 to 64, which is the length range. Here the merge is a
    // plain OR: 0x00F0000F with 0x0F000000 gives 0x0FF0000F.
    unsigned int lengthBits = 0x00F0000Fu, other = 0x0F000000u;
    memcpy(into.data() + 4, &lengthBits, 4);
    memcpy(from.data() + 4, &other, 4);
    EXPECT_EQ(DB_BIT2_MERGE(screen, into.data(), from.data()), 1);
    std::vector<int> list = setBits(into);
    int inRange = 0;
    // Counts the bits of the pattern range alone; setBits also returns those of the length range.
    for (int b : list) inRange += b <= 10;
    EXPECT_EQ(inRange, c.merged) << c.into << " + " << c.from;
    unsigned int merged;
    memcpy(&merged, into.data() + 4, 4);
    EXPECT_EQ(merged, 0x0FF0000Fu) << "length ranges are OR-ed";
  }
  std::vector<unsigned char> bits(8, 0);
  int count = -1;
  // Setting fills the whole width, including bits 11 to 32 that belong to no range, and the return
  // value and count both give the bits now set: 64, then 0 after clearing.
  EXPECT_EQ(DB_BIT2_SET_BITS(screen, bits.data(), &count, 1), 64);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(bits, std::vector<unsigned char>(8, 0xFF));
  EXPECT_EQ(DB_BIT2_SET_BITS(screen, bits.data(), &count, 0), 0);
  EXPECT_EQ(bits, std::vector<unsigned char>(8, 0));
  DB_BIT2_DELETE_2DSCREEN(screen);

  // The argument is a size in bytes. Evaluating a generic screen sets no bit, yet the 0xAA fill
  // must still be cleared.
  Bit2Screen *generic = DB_BIT2_CREATE_GENERICSCREEN(16);
  std::vector<unsigned char> empty = evaluate(generic, "CCO", false, &count);
  EXPECT_EQ(empty, std::vector<unsigned char>(16, 0));
  EXPECT_EQ(count, 0);
  DB_BIT2_DELETE_2DSCREEN(generic);
}

TEST_F(Bit2EvalTest, TheWriterReadsBackAsTheSameScreen) {
  // The mix covers length ranges with and without flags and patterns with different or omitted
  // keywords, so the round trip shows whether defaults survive being written out.
  Bit2Screen *screen = parse(
      "BY_LENGTH 1-64 1-5\nBY_LENGTH 65-96 2-3 NO_BOND_TYPES HYDROGENS CONNECTION_POINTS\n"
      "BY_KPX 97-104 KPX = C[1]:C:C:C:C:C:@1 MUTUALLY_EXCLUSIVE\nBY_KPX 105-110 KPX = C(=O)O \n");
  ASSERT_NE(screen, nullptr);
  FILE *stream = tmpfile();
  ASSERT_EQ(DB_BIT2_PRINT_2DSCREEN(screen, stream), 1);
  rewind(stream);
  Bit2Screen *back = DB_BIT2_PARSE_2DSCREEN(stream);
  fclose(stream);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, screen->count);
  EXPECT_EQ(back->width, screen->width);
  for (int id = 1; id <= screen->count; ++id) {
    int c1 = -1, c2 = -1;
    DB_BIT2_GET_ATTR(screen, 2, id, &c1);
    DB_BIT2_GET_ATTR(back, 2, id, &c2);
    EXPECT_EQ(c1, c2);
    // The argument arrays start at zero, so slots that a pattern range does not fill compare equal
    // below.
    int f1, l1, f2, l2, a1[3] = {}, a2[3] = {};
    // DB_BIT2_GET_FPRINT takes different arguments for each kind: three integers for a length
    // range, a pattern and one integer for a pattern range. The kind must be known before the
    // call.
    if (c1 == Bit2ByLength) {
      DB_BIT2_GET_FPRINT(screen, id, &f1, &l1, &a1[0], &a1[1], &a1[2]);
      DB_BIT2_GET_FPRINT(back, id, &f2, &l2, &a2[0], &a2[1], &a2[2]);
    } else {
      CtTable *p1, *p2;
      DB_BIT2_GET_FPRINT(screen, id, &f1, &l1, &p1, &a1[0]);
      DB_BIT2_GET_FPRINT(back, id, &f2, &l2, &p2, &a2[0]);
    }
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(std::vector<int>(a1, a1 + 3), std::vector<int>(a2, a2 + 3)) << "definition " << id;
  }
  // Same bits for a structure through both.
  const char *kpx = "C[1]:C:C:C:C:C:@1C(=O)O";
  // The pattern structures p1 and p2 are not compared above; equal bits for a structure that the
  // patterns can match stand in for that.
  EXPECT_EQ(evaluate(screen, kpx, false), evaluate(back, kpx, false));
  DB_BIT2_DELETE_2DSCREEN(back);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, RefusesMissingScreenOrBits) {
  std::vector<unsigned char> bits(8, 0);
  Bit2Screen *screen = parse("BY_LENGTH 1-64 1-2");
  // Each refusal is followed by a clear, so the error check further down sees just the error
  // raised by the negative width.
  EXPECT_EQ(DB_BIT2_EVALUATE(nullptr, nullptr, bits.data(), nullptr), 0);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_BIT2_EVALUATE(nullptr, screen, nullptr, nullptr), 0);
  UTL_ERROR_CLEAR();
  int count = -1;
  EXPECT_EQ(DB_BIT2_EVALUATE(nullptr, screen, bits.data(), &count), 1) << "no structure: nothing set";
  EXPECT_EQ(count, 0);
  // The record's fields are the caller's: a negative width is refused, not
  // carried into the buffers.
  screen->width = -8;
  screen->size = -1;
  EXPECT_EQ(DB_BIT2_EVALUATE(nullptr, screen, bits.data(), &count), 0);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  UTL_ERROR_CLEAR();
  // The true values, 64 bits in 8 bytes, go back before the screen is deleted.
  screen->width = 64;
  screen->size = 8;
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2EvalTest, AllocationSweep) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  Bit2Screen *screen = parse("BY_LENGTH 1-64 1-4\nBY_LENGTH 65-128 2-4\nBY_KPX 129-136 KPX = CC ALL\n");
  ASSERT_NE(screen, nullptr);
  // Screen and structure are made outside the swept call, so the failures fall on allocations of
  // the evaluation itself. A ring with a branch and chains gives both length ranges and the
  // pattern range work to do.
  CtTable *ct = DB_IMPORT_KPX("OC[1]CCC(N)CC@1C=O");
  std::vector<unsigned char> bits(32, 0);
  kpxtest::sweepAllocationFailures({"DB_BIT2_EVALUATE", [&] { return DB_BIT2_EVALUATE(ct, screen, bits.data(), nullptr) == 1; }});
  DB_CT_DELETE_CT(ct);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

// A macro range that cannot be defined releases its name, pharmacophore,
// options and compiled search.
TEST_F(Bit2EvalTest, MacroDefinitionAllocationSweep) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  capture();
  Bit2Screen *screen = nullptr;
  kpxtest::AllocSweep sweep;
  sweep.call = "DB_BIT2_DEFINE_FPRINT";
  // A fresh screen for the call under test: a range left by an earlier success would otherwise
  // already occupy bits 1 to 8. Creating and deleting it in separate steps keeps run down to the
  // definition alone.
  sweep.before = [&] { screen = DB_BIT2_CREATE_2DSCREEN(); };
  sweep.run = [&] { return DB_BIT2_DEFINE_FPRINT(screen, Bit2ByMacro, 1, 8, "Donor_Atom") == 1; };
  sweep.after = [&] { DB_BIT2_DELETE_2DSCREEN(screen); };
  kpxtest::sweepAllocationFailures(sweep);
  captured();
}

}  // namespace
