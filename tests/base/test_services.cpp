// Sets, random numbers, strings and text buffers, tables lookup, file names,
// interrupts and clocks.
#include "base_test_util.h"

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

using BaseServices = HeapCheckedTest;

TEST_F(BaseServices, IntegerSetsWalkAscending) {
  UtlSet *set = UTL_SET_CREATE();
  ASSERT_NE(set, nullptr);
  // The value -1 serves both as the starting point of a walk and as its end, which works because
  // members cannot be negative.
  EXPECT_EQ(UTL_SET_NEXT(set, -1), -1);
  // Inserting 3 a second time still returns 1, so the result means that the member is present, not
  // that it is new. Six inserts leave five members.
  for (int m : {700, 3, 64, 63, 0, 3}) EXPECT_EQ(UTL_SET_INSERT(set, m), 1);
  EXPECT_EQ(UTL_SET_INSERT(set, -2), 0);
  EXPECT_EQ(UTL_SET_CARDINALITY(set), 5);
  std::vector<int> walk;
  for (int m = UTL_SET_NEXT(set, -1); m >= 0; m = UTL_SET_NEXT(set, m)) walk.push_back(m);
  EXPECT_EQ(walk, (std::vector<int>{0, 3, 63, 64, 700}));
  EXPECT_TRUE(UTL_SET_MEMBER(set, 63));
  EXPECT_FALSE(UTL_SET_MEMBER(set, 65));
  // Asking for a number far above the largest member is allowed and simply answers no.
  EXPECT_FALSE(UTL_SET_MEMBER(set, 1 << 30));
  EXPECT_EQ(UTL_SET_REMOVE(set, 63), 1);
  // Unlike insertion, removal tells whether anything changed: the second attempt returns 0.
  EXPECT_EQ(UTL_SET_REMOVE(set, 63), 0);
  // The walk continues from any value to the next larger member; with 63 gone, 64 follows 3.
  EXPECT_EQ(UTL_SET_NEXT(set, 3), 64);
  UTL_SET_CLEAR(set);
  EXPECT_EQ(UTL_SET_CARDINALITY(set), 0);
  EXPECT_EQ(UTL_SET_NEXT(set, -1), -1);
  UTL_SET_DESTROY(set);
}

TEST(RandomNumbers, SeedGivesTheSameSequenceEverywhere) {
  UTL_MATH_SRAND(1234567);
  EXPECT_EQ(UTL_MATH_IRAND(), 751790091);  // fixed arithmetic: no platform dependence
  // This is the second draw after seeding, since the integer and floating-point calls advance the
  // same sequence. Swapping the two checks would change both values.
  EXPECT_DOUBLE_EQ(UTL_MATH_RAND(), 0.17364409667091263);
  std::vector<double> first, second;
  UTL_MATH_SRAND(42);
  for (int i = 0; i < 100; ++i) first.push_back(UTL_MATH_RAND());
  UTL_MATH_SRAND(42);
  for (int i = 0; i < 100; ++i) second.push_back(UTL_MATH_RAND());
  EXPECT_EQ(first, second);
  for (double v : first) {
    EXPECT_GE(v, 0.0);
    // The upper bound is exclusive, so scaling by n and truncating cannot produce the index n.
    EXPECT_LT(v, 1.0);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_GE(UTL_MATH_IRAND(), 0);
}

TEST_F(BaseServices, StringComparisonsAndSearch) {
  EXPECT_EQ(UTL_STR_CMP_NOCASE("Benzene", "bENZENE"), 0);
  EXPECT_LT(UTL_STR_CMP_NOCASE("ab", "ABC"), 0);
  EXPECT_GT(UTL_STR_CMP_NOCASE("b", "A"), 0);
  // Null is accepted and sorts before the empty string.
  EXPECT_LT(UTL_STR_CMP_NOCASE(nullptr, ""), 0);
  EXPECT_EQ(UTL_STR_NCMP_NOCASE("KPXREF=1", "kpx", 3), 0);
  // A text shorter than the compared length does not match a longer prefix.
  EXPECT_NE(UTL_STR_NCMP_NOCASE("KP", "kpx", 3), 0);
  // Positions count from 1, so that 0 can mean not found: the colon after "name" is at 5.
  EXPECT_EQ(UTL_STR_SUBSTRING("name:C1CC1", ":"), 5);
  EXPECT_EQ(UTL_STR_SUBSTRING("name", ":"), 0);
  EXPECT_EQ(UTL_STR_SUBSTRING_NOCASE("Donor Acceptor", "ACC"), 7);
  EXPECT_EQ(UTL_STR_SUBSTRING_NOCASE("Donor", "x"), 0);
  char *upper = UTL_STR_UPCASE("Hydrophobe_2");
  EXPECT_STREQ(upper, "HYDROPHOBE_2");
  // The upper-case text is a new string that the caller owns and must free through the library's
  // heap.
  UTL_DMEM_FREE(upper, __FILE__, __LINE__);
}

TEST_F(BaseServices, TextBufferGrowsAndHandsOverItsText) {
  UtlStrBuff *buffer = UTL_STR_BUFF_CREATE(0);
  ASSERT_NE(buffer, nullptr);
  // A fresh buffer yields an empty string and not null, even with an initial size of 0.
  EXPECT_STREQ(UTL_STR_BUFF_GET(buffer), "");
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(UTL_STR_BUFF_ADDF(buffer, "%d,", i), 1);
    expected += std::to_string(i) + ",";
  }
  ASSERT_EQ(UTL_STR_BUFF_ADD(buffer, "end"), 1);
  expected += "end";
  EXPECT_EQ(UTL_STR_BUFF_GET(buffer), expected);
  EXPECT_EQ(UTL_STR_BUFF_LENGTH(buffer), expected.size());
  UTL_STR_BUFF_CLEAR(buffer);
  EXPECT_STREQ(UTL_STR_BUFF_GET(buffer), "");
  UTL_STR_BUFF_ADD(buffer, "kept");
  // Release hands the text to the caller, who frees it. No destroy call follows for this buffer,
  // in contrast to the unused one created below.
  char *text = UTL_STR_BUFF_RELEASE(buffer);
  EXPECT_STREQ(text, "kept");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  UTL_STR_BUFF_DESTROY(UTL_STR_BUFF_CREATE(64));
}

// Restores the environment and the tables setting around each test.
class TablesLookup : public HeapCheckedTest {
 protected:
  void SetUp() override {
    HeapCheckedTest::SetUp();
    const char *env = std::getenv("KPXCHEM_TABLES");
    hadEnv_ = env != nullptr;
    // The value is copied because a later change of the environment may invalidate the pointer
    // that getenv returned.
    if (env) savedEnv_ = env;
  }
  void TearDown() override {
    // A variable that was unset before must be unset again; setting it to an empty string would
    // not be the same state.
    if (hadEnv_) setenv("KPXCHEM_TABLES", savedEnv_.c_str(), 1);
    else unsetenv("KPXCHEM_TABLES");
    UTL_TABLES_SET_DIR(nullptr);
    HeapCheckedTest::TearDown();
  }

 private:
  bool hadEnv_ = false;
  std::string savedEnv_;
};

TEST_F(TablesLookup, SettingThenEnvironmentThenSourceTree) {
  UTL_TABLES_SET_DIR("/opt/tables/");
  // The directory was given with a trailing slash, yet the joined path holds a single one.
  EXPECT_STREQ(UTL_TABLES_FILESPEC("markush.defs"), "/opt/tables/markush.defs");
  setenv("KPXCHEM_TABLES", "/env/tables", 1);
  EXPECT_STREQ(UTL_TABLES_FILESPEC("markush.defs"), "/opt/tables/markush.defs") << "setting wins";
  // Null withdraws the explicit setting, which lets the environment variable take effect.
  UTL_TABLES_SET_DIR(nullptr);
  EXPECT_STREQ(UTL_TABLES_FILESPEC("kekule.defs"), "/env/tables/kekule.defs");
  EXPECT_STREQ(UTL_TABLES_DIR(), "/env/tables");
  unsetenv("KPXCHEM_TABLES");
  UTL_TABLES_SET_DIR(nullptr);
  // In a build tree the installed directory normally does not exist yet.
  const char *dir = UTL_TABLES_DIR();
  ASSERT_NE(dir, nullptr);
  // Either fallback directory is accepted, because the result depends on whether the tables are
  // installed on the machine running the test.
  EXPECT_TRUE(std::string(dir) == KPX_SOURCE_TABLES_DIR || std::string(dir).find("kpxchem/tables") != std::string::npos)
      << dir;
  EXPECT_EQ(UTL_TABLES_FILESPEC(nullptr), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_FILE_NAME"));
}

TEST_F(BaseServices, FileExpandOnlyExpandsHomePrefix) {
  const char *home = std::getenv("HOME");
  if (home && *home) {
    std::string h = home;
    // A trailing slash on HOME is dropped so that the expected path has one slash at the join.
    if (h.size() > 1 && h.back() == '/') h.pop_back();
    EXPECT_EQ(std::string(UTL_FILE_FEXPAND("~/rgroups.kpx")), h + "/rgroups.kpx");
  }
  // Expansion applies to a leading "~/" alone. Variables, other users' homes, a tilde further in
  // and backquotes come back unchanged, so no shell rules are applied to file names.
  for (const char *same : {"$HOME/rgroups.kpx", "${HOME}/x", "~other/x", "a~/b", "`id`", "rel/x.kpx"})
    EXPECT_STREQ(UTL_FILE_FEXPAND(same), same);
  EXPECT_EQ(UTL_FILE_FEXPAND(nullptr), nullptr);
}

TEST(Interrupts, TrapRaisesPendingInterrupt) {
  UTL_INTR_CLEAR();
  UtlSignalHandler previous = UTL_INTR_TRAP();
  // An assertion that stops the test is needed here: without the handler in place, the raised
  // signal would end the whole test program by default.
  ASSERT_NE(previous, SIG_ERR);
  std::raise(SIGINT);
  EXPECT_TRUE(UTL_INTR_PENDING());
  UTL_INTR_CLEAR();
  EXPECT_FALSE(UTL_INTR_PENDING());
  // Raising the flag directly has the same visible effect as the signal, without involving a
  // handler.
  UTL_INTR_RAISE();
  EXPECT_TRUE(UTL_INTR_PENDING());
  UTL_INTR_CLEAR();
  // Puts the earlier handler back, so that an interrupt from the keyboard acts normally in the
  // tests that follow.
  EXPECT_NE(UTL_SIGNAL_SIGNAL(SIGINT, previous), SIG_ERR);
  EXPECT_EQ(UTL_SIGNAL_SIGNAL(-1, SIG_DFL), SIG_ERR);
}

TEST(Clocks, MoveForward) {
  long long wall = UTL_TIME_WALL_MS();
  double cpu = UTL_TIME_THREAD_CPU();
  // The volatile variable forces the loop to run; otherwise the compiler could drop it and no
  // processor time would be spent.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  // The wall clock counts whole milliseconds and may show the same value twice, so equality is
  // allowed, while the thread's processor time must have grown.
  EXPECT_GE(UTL_TIME_WALL_MS(), wall);
  EXPECT_GT(UTL_TIME_THREAD_CPU(), cpu);
}

}  // namespace
