// The screen-definition language and the screen object it builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kpxchem.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"

namespace {

// The caret line under a message, for a token at column.
std::string caret(size_t messageLength, int column) { return std::string(messageLength + 2 + column, ' ') + "^\n"; }

// Bit2Test counts the heap from the base SetUp to the base TearDown. Both readers hand the new
// screen to the test, which must pass it to DB_BIT2_DELETE_2DSCREEN before it ends.
class Bit2Test : public HeapCheckedTest {
 protected:
  // The scanner's line buffer lives for the process: made before the heap
  // is counted.
  void SetUp() override {
    DB_BIT2_INIT_LEX(std::string(200, ' ').c_str());
    // One complete parse and delete of a pattern statement, so that whatever the parser and the
    // KPX reader set up on first use is not charged to the test. The reader takes a char *, hence
    // a std::string and not a literal.
    std::string warm = "BY_KPX 1-8 KPX = C[1]:C:C:C:C:C:@1 ALL";
    DB_BIT2_DELETE_2DSCREEN(DB_BIT2_PARSE_2DSCREEN_CHAR(&warm[0]));
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    // The parser's count of syntax errors is global and outlives a screen; reset here, it cannot
    // reach the next test.
    DB_BIT2_INIT_BITS_PARSER();
    HeapCheckedTest::TearDown();
  }
  // Runs the text reader on a copy of the text and compares the two afterwards, which shows
  // whether the reader wrote into its input. The result may be NULL and is passed on as it is.
  static Bit2Screen *parse(const std::string &text) {
    std::string copy = text;
    Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&copy[0]);
    EXPECT_EQ(copy, text) << "the caller's text changed";
    return screen;
  }
  static Bit2Screen *parseStream(const std::string &text) {
    FILE *stream = tmpfile();
    fputs(text.c_str(), stream);
    // Writing leaves the position at the end of the file, and C requires a reposition between
    // writing and reading the same stream.
    rewind(stream);
    Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN(stream);
    fclose(stream);
    return screen;
  }
};

TEST_F(Bit2Test, LengthStatementsSetSizesAndFlags) {
  // With no option the flags are atom and bond types; a NO_ word takes one away.
  // ESSENTIAL_HYDROGENS or NO_HYDROGENS after HYDROGENS leaves the hydrogen flag clear. The last
  // row shows that keywords may be in lower case and that a single number stands for both ends, so
  // 7 gives 7 to 7.
  struct Case {
    const char *text;
    int first, last, minimum, maximum, flags;
  } cases[] = {
      {"BY_LENGTH 1-64 1-5", 1, 64, 1, 5, Bit2AtomTypes | Bit2BondTypes},
      {"BY_LENGTH 1-64 1-5 NO_ATOM_TYPES HYDROGENS", 1, 64, 1, 5, Bit2BondTypes | Bit2Hydrogens},
      {"BY_LENGTH 1-64 1-5 HYDROGENS ESSENTIAL_HYDROGENS", 1, 64, 1, 5, Bit2AtomTypes | Bit2BondTypes},
      {"BY_LENGTH 1-64 1-5 HYDROGENS NO_HYDROGENS", 1, 64, 1, 5, Bit2AtomTypes | Bit2BondTypes},
      {"by_length 7 3 connection_points no_bond_types", 7, 7, 3, 3, Bit2AtomTypes | Bit2ConnectionPoints},
  };
  for (const Case &c : cases) {
    Bit2Screen *screen = parse(c.text);
    ASSERT_NE(screen, nullptr) << c.text;
    int first = 0, last = 0, minimum = 0, maximum = 0, flags = -1, fprintClass = -1;
    // What follows the bit range depends on the class of the definition: a length definition fills
    // minimum, maximum and flags, a pattern definition (next test) a CtTable pointer and the
    // control.
    ASSERT_EQ(DB_BIT2_GET_FPRINT(screen, 1, &first, &last, &minimum, &maximum, &flags), 1);
    ASSERT_EQ(DB_BIT2_GET_ATTR(screen, 2, 1, &fprintClass), 1);
    EXPECT_EQ(fprintClass, Bit2ByLength);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
    EXPECT_EQ(minimum, c.minimum) << c.text;
    EXPECT_EQ(maximum, c.maximum) << c.text;
    EXPECT_EQ(flags, c.flags) << c.text;
    DB_BIT2_DELETE_2DSCREEN(screen);
  }
  EXPECT_EQ(DB_BIT2_VALID_2D_SCREEN(), 1);
}

TEST_F(Bit2Test, PatternStatementsTakeTheirControl) {
  // The control words map to 0, 1 and 2, and a pattern with no word after it gives 4. The blank
  // that ends the last row is needed: without it the statement is an error, as the error table
  // below shows.
  struct Case {
    const char *text;
    int control;
  } cases[] = {
      {"BY_KPX 65-70 KPX = C[1]:C:C:C:C:C:@1 ALL", 0},
      {"BY_KPX 65-70 KPX = C[1]:C:C:C:C:C:@1 NO_TRIVIAL_REDUNDANCY", 1},
      {"BY_KPX 65-70 KPX = C[1]:C:C:C:C:C:@1 MUTUALLY_EXCLUSIVE", 2},
      {"BY_KPX 65-70 KPX = CCO ", 4},
  };
  for (const Case &c : cases) {
    Bit2Screen *screen = parse(c.text);
    ASSERT_NE(screen, nullptr) << c.text;
    int first = 0, last = 0, control = -1;
    CtTable *pattern = nullptr;
    // The pattern stays the screen's: the test deletes the screen alone, and the heap count would
    // show a pattern left over.
    ASSERT_EQ(DB_BIT2_GET_FPRINT(screen, 1, &first, &last, &pattern, &control), 1);
    EXPECT_EQ(first, 65);
    EXPECT_EQ(last, 70);
    EXPECT_NE(pattern, nullptr);
    EXPECT_EQ(control, c.control) << c.text;
    // The width is the highest bit rounded up to a multiple of 32: 70 gives 96.
    EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 96);
    DB_BIT2_DELETE_2DSCREEN(screen);
  }
  EXPECT_EQ(DB_BIT2_VALID_2D_SCREEN(), 1);
}

TEST_F(Bit2Test, ErrorsArePrintedWithACaretAndCounted) {
  // Two kinds of failure. A syntax or pattern error raises the error count; a range or length that
  // is refused prints its message, but the line is accepted and the count stays 0. A counted error
  // need not give NULL either: both pattern errors leave a screen with no definitions. In the
  // first row the caret follows 12 + 2 + 10 = 24 blanks, which puts it under the 0 of 0-10.
  struct Case {
    const char *text;
    std::string printed;  // found on the error stream
    int definitions;      // of the screen when the last line is accepted, -1 for NULL
    int errors;
  } cases[] = {
      {"BY_LENGTH 0-10 1-5", "\nsyntax error: BY_LENGTH 0-10 1-5\n" + caret(12, 10), -1, 1},
      // The pattern message keeps its fixed caret field of 68.
      {"BY_KPX 1-8 KPX = CCO",
       "\nKPX in BY_KPX rule must be followed by a space and optional control\n: BY_KPX 1-8 KPX = CCO\n" + caret(68, 17),
       0, 1},
      {"BY_LENGTH 5-3 1-2", "ERROR: Bit range (5 - 3) upper bound is smaller than lower bound\n", 0, 0},
      {"BY_LENGTH 1-8 4-2", "ERROR: Maximum fragment length (2) is greater than the minimum (4)\n", 0, 0},
      {"BY_KPX 1-8 KPX = C(( ALL", "\nInvalid KPX: BY_KPX 1-8 KPX = C(( ALL\n", 0, 1},
      // A later statement's error keeps the earlier one (the line is not accepted).
      {"BY_LENGTH 1-8 1-2 BY_LENGTH 9-16 1 =", "\nsyntax error: BY_LENGTH 1-8 1-2 BY_LENGTH 9-16 1 =\n" + caret(12, 35), -1, 1},
      {"INDEXED_BITS 1-10 20 30-* *", "", 0, 0},
      {"BY_MACRO 1-8 all", "\nsyntax error: BY_MACRO 1-8 all\n", -1, 1},
  };
  for (const Case &c : cases) {
    // Without the reset the errors of earlier rows would add to this row's count.
    DB_BIT2_INIT_BITS_PARSER();
    capture();
    Bit2Screen *screen = parse(c.text);
    std::string printed = captured();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.text << "\n" << printed;
    EXPECT_EQ(BIT2_PARSEnerrs, c.errors) << c.text;
    if (c.definitions < 0) {
      EXPECT_EQ(screen, nullptr) << c.text;
    } else {
      ASSERT_NE(screen, nullptr) << c.text;
      EXPECT_EQ(screen->count, c.definitions) << c.text;
    }
    DB_BIT2_DELETE_2DSCREEN(screen);
    // DB_BIT2_DEFINE_FPRINT called directly leaves the error set when it refuses a range; through
    // the parser nothing stays set, so the printed text and the missing definition are the signs.
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.text;
  }
  DB_BIT2_INIT_BITS_PARSER();
}

TEST_F(Bit2Test, StreamAndTextReadersDifferOnEarlierErrors) {
  // One bad line, then a good one. The stream reader gives up the whole screen for it; the text
  // reader returns the good line's definition and leaves the caller to ask
  // DB_BIT2_VALID_2D_SCREEN.
  const std::string text = "BY_LENGTH 0-10 1-5\nBY_LENGTH 1-10 1-5\n";
  capture();
  EXPECT_EQ(parseStream(text), nullptr);
  EXPECT_NE(captured().find("Number of syntax errors: 1 \n"), std::string::npos);
  capture();
  Bit2Screen *screen = parse(text);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->count, 1);
  EXPECT_EQ(DB_BIT2_VALID_2D_SCREEN(), 0);
  EXPECT_NE(captured().find("Number of syntax errors: 1 \n"), std::string::npos);
  // The call that answered 0 also cleared the count, so a second one answers 1: a caller must keep
  // the first answer.
  EXPECT_EQ(DB_BIT2_VALID_2D_SCREEN(), 1);
  DB_BIT2_DELETE_2DSCREEN(screen);

  // Comments, continuation (stream only), short lines and CR LF ends.
  screen = parseStream("# a screen\nBY_LENGTH 1-32 \\\n 1-4 NO_BOND_TYPES\r\nBY_KPX 33-40 KPX = CC ALL\n");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->count, 2);
  DB_BIT2_DELETE_2DSCREEN(screen);
  // The blank line and the one-letter line are passed over, and the byte 0x1a ends the text, so
  // the word after it does not spoil the last statement.
  std::string withEnd = "#\r\nBY_LENGTH 1-32 1-4\r\n\r\nx\nBY_LENGTH 33-64 2\x1a" "garbage";
  screen = parse(withEnd);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->count, 2);
  DB_BIT2_DELETE_2DSCREEN(screen);
  EXPECT_EQ(parse(""), nullptr);
  EXPECT_EQ(parseStream(""), nullptr);

  // A token that does not fit the token text fails its line.
  DB_BIT2_INIT_BITS_PARSER();
  capture();
  EXPECT_EQ(parse("BY_MACRO 1-8 " + std::string(9000, 'a')), nullptr);
  EXPECT_NE(captured().find("token too large, exceeds YYLMAX\n"), std::string::npos);
  EXPECT_EQ(DB_BIT2_VALID_2D_SCREEN(), 0);
}

TEST_F(Bit2Test, DefinitionsWidenTheScreenAndRefuseBadRanges) {
  Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
  ASSERT_NE(screen, nullptr);
  int flags = Bit2AtomTypes;
  EXPECT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByLength, 1, 10, 1, 3, &flags), 1);
  // Definitions get the ids 1, 2, 3 in the order they are made, and 0 means refused. Bit 40 widens
  // the screen from 32 to 64 bits, or 8 bytes; bit 64 in the next definition still fits.
  EXPECT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByLength, 11, 40, 2, 2, &flags), 2);
  EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 64);
  EXPECT_EQ(DB_BIT2_GET_SIZE(screen), 8);
  EXPECT_EQ(DB_BIT2_DEFINE_FPRINT(screen, Bit2ByLength, 41, 64, 1, 1, &flags), 3);
  EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 64);
  EXPECT_EQ(screen->definitions->id, 3) << "newest first";
  // In the last row 2147483617 is the first bound that cannot be rounded up to a multiple of 32
  // within an int: the result would be 2147483648.
  struct Case {
    int fprintClass, first, last, minimum, maximum;
    const char *message;
  } refused[] = {
      {Bit2ByLength, 0, 5, 1, 2, "ERROR: Bit range (0 - 5) has a zero or negative lower bound\n"},
      {Bit2ByLength, 5, 3, 1, 2, "ERROR: Bit range (5 - 3) upper bound is smaller than lower bound\n"},
      {Bit2ByLength, 1, 8, 0, 2, "ERROR: Minimum fragment length (0) is too small\n"},
      {Bit2ByLength, 1, 8, 4, 2, "ERROR: Maximum fragment length (2) is greater than the minimum (4)\n"},
      {7, 1, 8, 0, 0, "ERROR: Unknown finger print class 7\n"},
      {Bit2ByLength, 1, 2147483617, 1, 2, "ERROR: Bit range (1 - 2147483617) is too wide\n"},
  };
  for (const Case &c : refused) {
    capture();
    EXPECT_EQ(DB_BIT2_DEFINE_FPRINT(screen, c.fprintClass, c.first, c.last, c.minimum, c.maximum, &flags), 0);
    EXPECT_EQ(captured(), c.message);
    EXPECT_TRUE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(screen->count, 3);
  EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 64) << "a refused range that would not fit keeps the width";
  EXPECT_EQ(DB_BIT2_GET_SIZE(screen), 8);
  capture();
  EXPECT_EQ(DB_BIT2_GET_FPRINT(screen, 9, nullptr, nullptr), 0);
  EXPECT_EQ(captured(), "ERROR: No such fingerprint of id 9\n");
  int value = 0;
  EXPECT_EQ(DB_BIT2_GET_ATTR(screen, 5, &value), 0);
  UTL_ERROR_CLEAR();
  DB_BIT2_DELETE_2DSCREEN(screen);

  screen = DB_BIT2_CREATE_GENERICSCREEN(16);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 128);
  EXPECT_EQ(screen->count, 0);
  DB_BIT2_DELETE_2DSCREEN(screen);
  // Byte counts whose width in bits is negative or does not fit an int.
  for (int bytes : {-1, 268435456, 2147483647}) {
    EXPECT_EQ(DB_BIT2_CREATE_GENERICSCREEN(bytes), nullptr) << bytes;
    ASSERT_TRUE(UTL_ERROR_IS_SET());
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_BIT2_CREATE_GENERICSCREEN");
    UTL_ERROR_CLEAR();
  }
  // The largest byte count that fits: 8 x 268435455 = 2147483640. This width is not a multiple of
  // 32, so a generic screen keeps it unrounded.
  screen = DB_BIT2_CREATE_GENERICSCREEN(268435455);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(DB_BIT2_GET_WIDTH(screen), 2147483640);
  DB_BIT2_DELETE_2DSCREEN(screen);
}

TEST_F(Bit2Test, AllocationSweep) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const std::string text = "BY_LENGTH 1-64 1-5\nBY_KPX 65-72 KPX = CCO ALL\n";
  kpxtest::sweepAllocationFailures({"DB_BIT2_PARSE_2DSCREEN|DB_BIT2_DEFINE_FPRINT|DB_BIT2_CREATE_2DSCREEN", [&] {
                                      std::string copy = text;
                                      Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&copy[0]);
                                      // A screen that lost one of its two definitions to short
                                      // memory must count as a failed run, not as a success. The
                                      // count is read before the screen is deleted.
                                      bool ok = screen != nullptr && screen->count == 2;
                                      DB_BIT2_DELETE_2DSCREEN(screen);
                                      // A run that fails may leave errors counted, which the next
                                      // run must not inherit.
                                      DB_BIT2_INIT_BITS_PARSER();
                                      return ok;
                                    }});
}

}  // namespace
