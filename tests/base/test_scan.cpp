/*
 * These tests cover reading logical lines from a stream and splitting text into pieces. A logical
 * line is one or more physical lines joined wherever a line ends in the continuation mark, with
 * comment lines skipped if a comment mark is given. The text is handed out in a buffer that
 * belongs to the current scan level, so a nested read has to be wrapped in a push and a pop to
 * keep the outer line intact. Tokenizing works on a caller's writable text and returns pointers
 * into it.
 */
#include "base_test_util.h"

#include <cstring>
#include <vector>

namespace {

using LineScanner = HeapCheckedTest;

std::vector<std::string> readAll(const std::string &text, const char *comment) {
  std::vector<std::string> lines;
  FILE *f = streamOf(text);
  if (!f) return lines;
  char *line = nullptr;
  int n;
  // The return value is the line's length, so an empty line gives 0 and the loop must run until a
  // negative value. Each line is copied out before the next read can reuse the buffer.
  while ((n = UTL_SCAN_GETS(f, "\\", comment, &line)) >= 0) {
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(line));
    lines.emplace_back(line);
  }
  EXPECT_EQ(UTL_SCAN_GETS(f, "\\", comment, &line), -1) << "stays at the end";
  std::fclose(f);
  return lines;
}

TEST_F(LineScanner, LogicalLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char *text;
    // A null comment mark turns skipping off, so the same text then yields its marked lines as
    // ordinary ones.
    const char *comment;
    Lines expected;
  } cases[] = {
      {"", "#", {}},
      {"C1CC\\\nCC1\nN\n", "#", {"C1CCCC1", "N"}},
      {"a\\\nb\\\nc", nullptr, {"abc"}},
      {"# note\nO\n#@Version 2\n", "#", {"O"}},
      {"# note\nO\n#@Version 2\n", nullptr, {"# note", "O", "#@Version 2"}},
      {"# note\\\nstill comment\nS\n", "#", {"S"}},
      {"C\\\n#N\n", "#", {"C#N"}},  // a continuation line is never a comment
      {"x\r\n\r\ny\n", "#", {"x", "", "y"}},
      {"end\\", "#", {"end"}},
      {"  spaced \\\n  kept\n", "#", {"  spaced   kept"}},
  };
  for (const Case &c : cases) EXPECT_EQ(readAll(c.text, c.comment), c.expected) << c.text;
}

TEST_F(LineScanner, LongLinesHaveNoLimit) {
  std::string longLine(200000, 'C');
  // Two pieces of 200000 characters are joined into one line of 400000, so both the physical and
  // the joined length are tested.
  std::vector<std::string> lines = readAll(longLine + "\\\n" + longLine + "\nO\n", "#");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longLine + longLine);
}

TEST_F(LineScanner, NestedLevelKeepsOuterLine) {
  FILE *outer = streamOf("outer one\nouter two\n");
  FILE *inner = streamOf("inner one\ninner two\n");
  ASSERT_TRUE(outer && inner);
  char *outerLine = nullptr, *innerLine = nullptr;
  ASSERT_EQ(UTL_SCAN_GETS(outer, "\\", "#", &outerLine), 9);
  // Without this push the inner read would share the outer level's buffer, and outerLine could no
  // longer be relied on.
  UTL_SCAN_PUSH();
  EXPECT_EQ(UTL_SCAN_GETS(inner, "\\", "#", &innerLine), 9);
  EXPECT_STREQ(innerLine, "inner one");
  // This call takes the second inner line, 9 characters long, so the read after it finds the end.
  EXPECT_EQ(UTL_SCAN_LINE(inner, "\\", "#", &innerLine), 9);
  EXPECT_EQ(UTL_SCAN_GETS(inner, "\\", "#", &innerLine), -1);
  EXPECT_STREQ(outerLine, "outer one") << "the inner level has its own buffer";
  UTL_SCAN_POP();
  ASSERT_EQ(UTL_SCAN_GETS(outer, "\\", "#", &outerLine), 9);
  EXPECT_STREQ(outerLine, "outer two");
  EXPECT_EQ(UTL_SCAN_GETS(outer, "\\", "#", &outerLine), -1);
  std::fclose(outer);
  std::fclose(inner);
}

TEST_F(LineScanner, TokenizeSplitsInPlace) {
  struct Case {
    const char *text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}},
      {"3,X1", {"3,X1"}},
      {"3,X1;5,X2R2=4", {"3,X1", "5,X2R2=4"}},
      {"a;;b;", {"a", "", "b", ""}},
  };
  for (const Case &c : cases) {
    std::string copy = c.text;
    // A capacity of 0 with no array just counts the pieces, which lets a caller size the array
    // first.
    EXPECT_EQ(UTL_SCAN_TOKENIZE(&copy[0], ";", 0, nullptr), static_cast<int>(c.pieces.size()));
    // The text is restored because splitting may write terminators into it.
    copy = c.text;
    char *starts[8];
    int n = UTL_SCAN_TOKENIZE(&copy[0], ";", 8, starts);
    // Empty pieces count, including the one after a final separator: "a;;b;" gives four. Empty
    // text is the exception and gives none.
    ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << c.text;
    for (int i = 0; i < n; ++i) EXPECT_EQ(starts[i], c.pieces[i]) << c.text;
  }
}

}  // namespace
