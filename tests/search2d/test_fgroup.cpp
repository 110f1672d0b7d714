// The functional-group table, its file, and the groups found in a structure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "kpxchem.h"
#include "srch2_test_support.h"

namespace {

// Tests a process-wide table of named groups, filled by single adds or from a file, and the result
// list that a search over it leaves behind. Since both outlive a test, they are emptied before and
// after each one. SetUp first runs a search that has a hit, so that the lasting array exists
// before the base class starts its heap check, and TearDown releases results and table before the
// base class ends it.
class FGroupTest : public Srch2Test {
 protected:
  void SetUp() override {
    // The result list's array lives for the process once made.
    DB_CTCHEM_FGROUP_ADD("warm", "C");
    DB_CTCHEM_FGROUP_FIND_ALL("C");
    DB_CTCHEM_FGROUP_FREE_RESULT();
    DB_CTCHEM_FGROUP_FREE_FGROUP();
    Srch2Test::SetUp();
  }
  void TearDown() override {
    DB_CTCHEM_FGROUP_FREE_RESULT();
    DB_CTCHEM_FGROUP_FREE_FGROUP();
    if (!path_.empty()) unlink(path_.c_str());
    Srch2Test::TearDown();
  }
  // The path is returned from the member, so the pointer holds only until the next call.
  const char *file(const std::string &content) {
    char name[] = "/tmp/fgroup_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    path_ = name;
    return path_.c_str();
  }
  std::string path_;
};

TEST_F(FGroupTest, AddingANameAgainReplacesTheTextAndKeepsTheFirstSpelling) {
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("amide", "C(=O)N"), 1);
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("Amide", "C(=O)NH2"), 1);
  EXPECT_EQ(DB_CTCHEM_FGROUP_ADD(nullptr, "C"), 0);
  EXPECT_EQ(DB_CTCHEM_FGROUP_ADD("x", nullptr), 0);
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ALL("CC(=O)NH2"), 1);
  char *name = nullptr, *text = nullptr;
  // The returned number is the group's hit count: 1 here, 2 for a diol's hydroxyls in a later
  // test, and 0 for an index past the end.
  EXPECT_EQ(DB_CTCHEM_FGROUP_GET_RESULT(0, &name, &text), 1);
  EXPECT_STREQ(name, "amide");
  EXPECT_STREQ(text, "C(=O)NH2");
  EXPECT_EQ(DB_CTCHEM_FGROUP_GET_RESULT(1, &name, &text), 0);
}

TEST_F(FGroupTest, FileLinesSplitAtTheirFirstColon) {
  // The comment line is skipped, ester gets the text C(=O)O:x, and the backslash joins two lines
  // into C=O. Loading does not parse the texts, so a bad one fails only when searched.
  ASSERT_EQ(DB_CTCHEM_FGROUP_READ_FILE(file("# groups\nester:C(=O)O:x\ncarbonyl:C=\\\nO\n")), 1);
  int hits = -1;
  char *text = nullptr;
  CtTable *ct = DB_IMPORT_KPX("CC(=O)CCC(=O)C");
  ASSERT_EQ(DB_CTCHEM_FGROUP_FIND_ONE("ester", ct, &hits, &text), 0);  // the text does not parse
  UTL_ERROR_CLEAR();
  ASSERT_EQ(DB_CTCHEM_FGROUP_FIND_ONE("CARBONYL", ct, &hits, &text), 1);
  EXPECT_EQ(hits, 2);  // two separate carbonyls, whatever their symmetry
  EXPECT_STREQ(text, "C=O");
  // An unknown name is not an error: the call returns 1 with no hits and a null text, whereas 0
  // means the search failed.
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ONE("nitrile", ct, &hits, &text), 1);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(text, nullptr);
  DB_CT_DELETE_CT(ct);
  DB_CTCHEM_FGROUP_FREE_FGROUP();
  // Colons after the first belong to the text.
  ASSERT_EQ(DB_CTCHEM_FGROUP_READ_FILE(file("ring:C[1]:C:C:C:C:C:@1\n")), 1);
  CtTable *benzene = DB_IMPORT_KPX("C[1]:CH:CH:CH:CH:CH:@1");
  ASSERT_EQ(DB_CTCHEM_FGROUP_FIND_ONE("ring", benzene, &hits, &text), 1);
  EXPECT_STREQ(text, "C[1]:C:C:C:C:C:@1");
  EXPECT_EQ(hits, 1);
  DB_CT_DELETE_CT(benzene);

  capture();
  EXPECT_EQ(DB_CTCHEM_FGROUP_READ_FILE(file("ok:C\nno separator\nlater:N\n")), 0);
  EXPECT_EQ(captured(), "Missing semicolon in line defining no separator\n");
  capture();
  EXPECT_EQ(DB_CTCHEM_FGROUP_READ_FILE("/nonexistent/groups"), 0);
  EXPECT_EQ(captured(), "Can't open file /nonexistent/groups\n");
}

TEST_F(FGroupTest, FindAllListsTheGroupsWithHitsAndReleasesTheEarlierResults) {
  capture();
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ALL("CCO"), 0);
  EXPECT_EQ(captured(), "No funtional groups defined.\n");
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("hydroxyl", "OH"), 1);
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("amine", "NH2"), 1);
  ASSERT_EQ(DB_CTCHEM_FGROUP_ADD("carbonyl", "C=O"), 1);
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ALL("NH2CH2C(=O)CH2OH"), 3);
  // Started again without FREE_RESULT: the heap check at the end finds any
  // text of the first list left behind.
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ALL("OHCH2CH2OH"), 1);
  char *name = nullptr;
  EXPECT_EQ(DB_CTCHEM_FGROUP_GET_RESULT(0, &name, nullptr), 2);
  EXPECT_STREQ(name, "hydroxyl");
  // A structure that does not parse gives 0, the same as one with no groups.
  EXPECT_EQ(DB_CTCHEM_FGROUP_FIND_ALL("C(("), 0);
}

}  // namespace
