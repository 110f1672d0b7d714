// docs/screens.md read as a test: every screen block is parsed and gives
// the ranges, width and bits the guide states, every line of its table of
// outcomes gives the screen, validity, ranges and width the table shows, and
// what it says of the flags, of clearing and of holograms holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/guide_reader.h"

namespace {

// Parses the screen texts found in the guide and checks that they behave as its prose and table
// claim. Parsed holds one screen, its validity and the means to evaluate a structure into a set of
// bit numbers; it deletes the screen when it goes out of scope. blockChecks maps the name of a
// guide block to the check for it, and the first test walks the blocks and the map against each
// other, so neither can grow without the other. The remaining tests cover the outcome table, flags
// given by call, clearing, and agreement with holograms.
struct Parsed {
  Bit2Screen *screen = nullptr;
  int valid = 0;
  explicit Parsed(const std::string &text) {
    // The parser takes a writable, zero-terminated buffer, so the text is copied and the
    // terminator added by hand.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    testing::internal::CaptureStderr();  // refusals are printed
    screen = DB_BIT2_PARSE_2DSCREEN_CHAR(copy.data());
    // The validity call has no screen argument: it reports on the latest parse, so it must come
    // before another text is parsed.
    valid = DB_BIT2_VALID_2D_SCREEN();
    testing::internal::GetCapturedStderr();
  }
  ~Parsed() { DB_BIT2_DELETE_2DSCREEN(screen); }
  int ranges() const {
    int n = -1;
    DB_BIT2_GET_ATTR(screen, 1, &n);
    return n;
  }
  // The bits of a structure (query coding when query is set), numbered from 1.
  std::set<int> bits(const char *kpx, bool query = false) const {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    EXPECT_NE(ct, nullptr) << kpx;
    std::vector<unsigned char> string(DB_BIT2_GET_SIZE(screen));
    int count = -1;
    EXPECT_EQ(query ? DB_BIT2_EVALUATE_QUERY(ct, screen, string.data(), &count, nullptr)
                    : DB_BIT2_EVALUATE(ct, screen, string.data(), &count),
              1);
    DB_CT_DELETE_CT(ct);
    return setBits(string, count);
  }
  // Static, so a buffer filled elsewhere can be decoded too. Bit 1 is the top bit of the first
  // 32-bit word, bit 33 the top bit of the second. The number of bits found must equal the count
  // the evaluation reported.
  static std::set<int> setBits(const std::vector<unsigned char> &string, int count) {
    std::set<int> out;
    const unsigned *words = reinterpret_cast<const unsigned *>(string.data());
    for (size_t b = 1; b <= string.size() * 8; ++b)
      if (words[(b - 1) / 32] >> (31 - (b - 1) % 32) & 1u) out.insert(static_cast<int>(b));
    EXPECT_EQ(static_cast<int>(out.size()), count);
    return out;
  }
};

std::set<int> inRange(const std::set<int> &bits, int first, int last) {
  std::set<int> out;
  for (int b : bits)
    if (b >= first && b <= last) out.insert(b);
  return out;
}

std::set<int> range(int first, int last) {
  std::set<int> out;
  for (int b = first; b <= last; ++b) out.insert(b);
  return out;
}

const char kBenzene[] = "C[1]H:CH:CH:CH:CH:CH:@1";
const char kAspirin[] = "CH3C(=O)OC[1]:C(C(=O)OH):CH:CH:CH:CH:@1";

// The first range's minimum, maximum and flags (the list is newest first,
// ids from 1).
std::vector<int> lengthRange(Bit2Screen *screen, int id) {
  // Returns first, last, minimum, maximum and flags in that order. Use it for length ranges alone:
  // a pattern range takes a structure pointer among these arguments.
  int first = 0, last = 0, minimum = 0, maximum = 0, flags = 0;
  EXPECT_EQ(DB_BIT2_GET_FPRINT(screen, id, &first, &last, &minimum, &maximum, &flags), 1);
  return {first, last, minimum, maximum, flags};
}

const std::map<std::string, std::function<void(Parsed &)>> &blockChecks() {
  // Built once, on the first call. A new screen block in the guide needs an entry here under the
  // same name.
  static const std::map<std::string, std::function<void(Parsed &)>> checks = {
      {"fragments",
       [](Parsed &p) {
         EXPECT_EQ(DB_BIT2_GET_WIDTH(p.screen), 1024);
         EXPECT_EQ(lengthRange(p.screen, 1),
                   (std::vector<int>{1, 1024, 1, 6, Bit2AtomTypes | Bit2BondTypes}));
       }},
      {"fragments_and_patterns",
       [](Parsed &p) {
         EXPECT_EQ(p.ranges(), 4);
         EXPECT_EQ(DB_BIT2_GET_WIDTH(p.screen), 544);
         std::set<int> structure = p.bits(kBenzene), query = p.bits(kBenzene, true);
         // Benzene matches this pattern at least eight times, so as a structure it fills all eight
         // bits, while as a query it sets just the last, 520. The ranges after it find nothing in
         // benzene.
         EXPECT_EQ(inRange(structure, 513, 520), range(513, 520));
         EXPECT_EQ(inRange(query, 513, 520), std::set<int>{520});
         EXPECT_TRUE(inRange(structure, 521, 544).empty());
       }},
      {"typeless_with_hydrogens",
       [](Parsed &p) {
         EXPECT_EQ(lengthRange(p.screen, 1), (std::vector<int>{1, 64, 1, 5, Bit2BondTypes | Bit2Hydrogens}));
         // Checks the number itself as well as the named flags, so renumbering the constants would
         // be noticed.
         EXPECT_EQ(lengthRange(p.screen, 1)[4], 6);
       }},
      {"donor_macro",
       [](Parsed &p) {
         int kind = -1;
         EXPECT_EQ(DB_BIT2_GET_ATTR(p.screen, 2, 1, &kind), 1);
         EXPECT_EQ(kind, Bit2ByMacro);
         EXPECT_EQ(DB_BIT2_GET_WIDTH(p.screen), 32);
         EXPECT_TRUE(p.bits("OHCH2CH2OH").empty());  // no 3D coordinates
         std::set<int> placed = p.bits("OHCH2CH2OH<coord3d=(0,0,0),(0.96,0,0),(-0.5,1.3,0),(-0.5,2.1,-0.7),"
                                       "(-0.5,1.3,0.9),(0.3,3.4,0),(0.3,3.4,0.9),(0.3,4.2,-0.7),(1.6,3.4,0),"
                                       "(2.0,4.3,0)>");
         // The same molecule gave no bit without coordinates; with them its two donors set the
         // first two bits of the 32.
         EXPECT_EQ(placed, range(1, 2));  // two hydroxyl donors
       }},
  };
  return checks;
}

TEST(ScreenGuide, EveryScreenParsesAndGivesWhatTheGuideSays) {
  kpxtest::Guide guide = kpxtest::readGuide("screens.md");
  std::set<std::string> seen;
  for (const kpxtest::GuideBlock &block : guide.blocksOf("screen")) {
    SCOPED_TRACE(block.name);
    // Has to be an ASSERT: the at() call below would throw for a name that is not in the map.
    ASSERT_TRUE(blockChecks().count(block.name)) << "no check for the block " << block.name;
    seen.insert(block.name);
    Parsed p(block.body);
    ASSERT_NE(p.screen, nullptr);
    EXPECT_EQ(p.valid, 1);
    int statements = 0;
    // Takes one range per line, so a blank line or a statement split over two lines in a guide
    // block would fail here.
    for (char c : block.body) statements += c == '\n';
    EXPECT_EQ(p.ranges(), statements);
    blockChecks().at(block.name)(p);
  }
  // The other direction: a check whose block was renamed or removed from the guide is reported.
  for (const auto &check : blockChecks()) EXPECT_TRUE(seen.count(check.first)) << "no block " << check.first;
  UTL_ERROR_CLEAR();
}

TEST(ScreenGuide, EachLineOfTheTableGivesItsScreenValidityRangesAndWidth) {
  std::vector<kpxtest::GuideTable> tables = kpxtest::readGuide("screens.md").tablesHeaded("screen line");
  ASSERT_EQ(tables.size(), 1u);
  // Columns are the quoted screen text, yes when a screen is returned, the validity, the number of
  // ranges and the width. The last two are read only when there is a screen to ask.
  for (const std::vector<std::string> &row : tables[0].rows) {
    SCOPED_TRACE(row[0]);
    Parsed p(kpxtest::guideUnquote(row[0]));
    EXPECT_EQ(p.screen != nullptr, row[1] == "yes");
    EXPECT_EQ(std::to_string(p.valid), row[2]);
    if (p.screen == nullptr) continue;
    EXPECT_EQ(std::to_string(p.ranges()), row[3]);
    EXPECT_EQ(std::to_string(DB_BIT2_GET_WIDTH(p.screen)), row[4]);
  }
  // Over a screen of width 0 every similarity is 0.
  Bit2Fingerprint empty = {nullptr, 0, 0};
  Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &empty, 0.0, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(BIT2_SIM_CALCSIM(context, &empty), 0.0);
  BIT2_SIM_DELETECONTEXT(context);
  UTL_ERROR_CLEAR();
}

TEST(ScreenGuide, TheCallTakesItsFlagsAsGivenWhereTheTextDefaultsToAtomAndBondTypes) {
  Parsed text("BY_LENGTH 1-1024 1-6");
  Parsed byCall("");
  for (int flags : {Bit2AtomTypes | Bit2BondTypes, 0}) {
    Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
    ASSERT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByLength, 1, 1024, 1, 6, &flags), 1);
    // byCall owns its screen, so the old one is deleted before the new one takes its place; the
    // destructor then deletes the last.
    DB_BIT2_DELETE_2DSCREEN(byCall.screen);
    byCall.screen = screen;
    // Spelling out atom and bond types gives the same bits as the text without flags. An explicit
    // 0 is taken as no flags, not as a request for the default, so the bits differ.
    if (flags != 0) EXPECT_EQ(byCall.bits(kAspirin), text.bits(kAspirin));
    else EXPECT_NE(byCall.bits(kAspirin), text.bits(kAspirin));
  }
}

TEST(ScreenGuide, EvaluationClearsTheBitsAndAFoldedHologramIsTheLengthRange) {
  Parsed p("BY_LENGTH 1-1024 1-6");
  CtTable *ct = DB_IMPORT_KPX(kAspirin);
  ASSERT_NE(ct, nullptr);
  // Starts with all bits set, while p.bits starts from a zeroed buffer. Equal results show that
  // evaluation clears what it finds.
  std::vector<unsigned char> bits(DB_BIT2_GET_SIZE(p.screen), 0xFF);
  int count = 0;
  ASSERT_EQ(DB_BIT2_EVALUATE(ct, p.screen, bits.data(), &count), 1);
  std::set<int> evaluated = Parsed::setBits(bits, count);
  EXPECT_EQ(evaluated, p.bits(kAspirin));  // as from a zeroed string
  std::vector<unsigned> hologram(1024);
  // The first three values, 1024, 1 and 6, repeat the length and fragment sizes of the screen's
  // range; the two results are comparable only while they agree.
  HoloParams params = {1024, 1, 6, 0, 1, 1, 1, 1, 0, 0, 0};
  ASSERT_EQ(DB_CT_HOLO_GENERATE(ct, hologram.data(), &params), 1);
  std::set<int> folded;
  for (int bin = 0; bin < 1024; ++bin)
    if (hologram[bin] != 0) folded.insert(bin + 1);
  EXPECT_EQ(folded, evaluated);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
