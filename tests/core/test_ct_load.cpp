// Definition-file loader: logical lines, comments, callback protocol, nesting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kpxchem/core/ct_load.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace {

class CtLoad : public HeapCheckedTest {
 protected:
  // Runs after a fatal assertion too, so a test that ends early leaves no files behind.
  void TearDown() override {
    HeapCheckedTest::TearDown();
    for (const std::string &path : files_) std::remove(path.c_str());
  }
  std::string writeFile(const std::string &name, const std::string &text) {
    std::string path = ::testing::TempDir() + "kpx_load_" + name;
    // Binary mode keeps the line ends exactly as the test wrote them.
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    // Noted even when the open failed; removing a file that does not exist does no harm.
    files_.push_back(path);
    return path;
  }
  std::vector<std::string> files_;
};

// Records each line; answers replies[i] for call i (the last reply repeats).
struct Recorder {
  std::vector<int> replies;
  std::vector<std::string> lines;
};

int record(char *line, void *arg) {
  Recorder *r = static_cast<Recorder *>(arg);
  r->lines.push_back(line);
  size_t i = r->lines.size() - 1;
  // Replies {1, 0} answer the first call with 1 and the calls after it with 0. An empty list is
  // not allowed, as size() - 1 would wrap around.
  return r->replies[i < r->replies.size() ? i : r->replies.size() - 1];
}

TEST_F(CtLoad, MissingFileFailsWithOpenFailedAndNoCallback) {
  Recorder r{{1}, {}};
  std::string path = ::testing::TempDir() + "kpx_load_no_such_file.defs";
  // Clears a leftover of that name, so the path is sure to be missing.
  std::remove(path.c_str());
  EXPECT_EQ(DB_CT_LOAD_DEF_FILE(path.c_str(), &r, 1, record), 0);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_CT_LOAD_DEF_FILE");
  EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 0);
  EXPECT_TRUE(r.lines.empty());
}

// A path that opens but cannot be read (a directory) must not look like a
// complete, empty table.
TEST_F(CtLoad, UnreadableFileIsNoSuccess) {
  Recorder r{{1}, {}};
  EXPECT_EQ(DB_CT_LOAD_DEF_FILE(::testing::TempDir().c_str(), &r, 1, record), 0);
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_TRUE(r.lines.empty());
}

TEST_F(CtLoad, LinesCommentsContinuationsAndCallbackResults) {
  struct Case {
    const char *name;
    const char *text;
    // 1 drops lines that begin with #, 0 hands them to the callback like others.
    int hashComments;
    std::vector<int> replies;
    int expected;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", 1, {1}, 1, {}},
      {"comments_skipped", "# one\n#two\n", 1, {1}, 1, {}},
      {"comments_delivered", "# one\n#two\n", 0, {1}, 1, {"# one", "#two"}},
      {"continuation", "CC\\\nO\nN\n", 1, {1}, 1, {"CCO", "N"}},
      {"comment_between_records", "A\n# note\nB\n", 1, {1}, 1, {"A", "B"}},
      {"last_reply_is_result", "a\nb\nc\n", 1, {2}, 2, {"a", "b", "c"}},
      {"zero_stops", "1\n2\n3\n4\n5\n", 1, {1, 0, 1}, 0, {"1", "2"}},
      {"negative_stops_at_once", "x\ny\n", 1, {-5}, -5, {"x"}},
      {"no_final_newline", "a\nb", 1, {3}, 3, {"a", "b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = writeFile(std::string(c.name) + ".defs", c.text);
    Recorder r{c.replies, {}};
    EXPECT_EQ(DB_CT_LOAD_DEF_FILE(path.c_str(), &r, c.hashComments, record), c.expected);
    EXPECT_EQ(r.lines, c.lines);
    // A stop asked for by the callback, even with -5, is no error.
    EXPECT_FALSE(UTL_ERROR_IS_SET());
  }
}

// A callback that loads another file for every line; the outer line must
// survive the inner load.
struct Nested {
  std::string innerPath;
  std::vector<std::string> seen;
};

int innerLine(char *line, void *arg) {
  static_cast<Nested *>(arg)->seen.push_back(std::string("  ") + line);
  return 1;
}

int outerLine(char *line, void *arg) {
  Nested *n = static_cast<Nested *>(arg);
  // The text behind line belongs to the loader. The copy shows afterwards whether the inner load
  // wrote over it.
  std::string before = line;
  int result = DB_CT_LOAD_DEF_FILE(n->innerPath.c_str(), n, 1, innerLine);
  // Noted after the inner load, so each outer line follows the inner ones: first i1 and i2, then
  // o1.
  n->seen.push_back(std::string(line) + (before == line ? "" : " (overwritten)"));
  return result;
}

TEST_F(CtLoad, NestedLoadKeepsTheOuterLine) {
  Nested n;
  n.innerPath = writeFile("inner.defs", "i1\ni2\n");
  std::string outer = writeFile("outer.defs", "o1\no2\n");
  EXPECT_EQ(DB_CT_LOAD_DEF_FILE(outer.c_str(), &n, 1, outerLine), 1);
  std::vector<std::string> expected = {"  i1", "  i2", "o1", "  i1", "  i2", "o2"};
  EXPECT_EQ(n.seen, expected);
}

TEST_F(CtLoad, DatabaseSourceIsNeverUsed) {
  EXPECT_EQ(DB_CT_LOAD_DEF_SOURCE_IS_ORACLE(), 0);
  EXPECT_EQ(DB_CT_LOAD_DEF_SOURCE_IS_ORACLE(), 0);
}

}  // namespace
