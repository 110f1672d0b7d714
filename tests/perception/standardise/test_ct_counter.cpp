// Counter-ion filter: its three modes, the keep pattern, hydrogens on either
// side and the registry ids of an all-ion salt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "standard_test_support.h"

namespace {

// Runs the counter-ion filter over small salts and checks what it keeps and what it removes. Each
// test makes a context, from the shipped definitions or from a short list written to a temporary
// file, filters a parsed salt and compares the fragments by canonical text. When nothing is
// removed the filter hands back the input table itself, so a test deletes the kept table only when
// it differs from the salt.
class CounterIon : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The static runs once per process and before the base SetUp, so definitions that stay loaded
    // after first use are not charged to whichever test runs first.
    static bool warm = [] {
      CounterIonContext *context = DB_CT_COUNTER_ION_INIT(0, nullptr, nullptr);
      CtTable *ct = DB_IMPORT_KPX("CCN.Cl"), *kept = nullptr;
      DB_CT_COUNTER_ION_FILTER_CT(context, ct, &kept, nullptr);
      if (kept != ct) DB_CT_DELETE_CT(kept);
      DB_CT_DELETE_CT(ct);
      DB_CT_COUNTER_ION_FREE(context);
      UTL_ERROR_CLEAR();
      return true;
    }();
    (void)warm;
    HeapCheckedTest::SetUp();
  }
  static std::string ionFile(const std::string &lines) {
    // One file per process: the test programs run side by side.
    std::string path = ::testing::TempDir() + "/counter_ions_" + std::to_string(getpid()) + ".defs";
    // The temporary stream closes at the end of this statement, so the lines are on disk before
    // the path is used.
    std::ofstream(path) << lines;
    return path;
  }
  // A context from the listed ions (NULL: the shipped counterion.defs).
  static CounterIonContext *contextOf(int mode, const char *keep, const char *ions) {
    if (ions == nullptr) return DB_CT_COUNTER_ION_INIT(mode, keep, nullptr);
    const std::string path = ionFile(ions);
    CounterIonContext *context = DB_CT_COUNTER_ION_INIT(mode, keep, path.c_str());
    // The file goes as soon as the context is made, so the init must have read all it needs by
    // then.
    std::remove(path.c_str());
    return context;
  }
  // A missing table gives "(none)" and an empty one "", so the two cannot be confused. Any other
  // table is numbered in place, which can change the caller's atom order.
  static std::string canonical(CtTable *ct) {
    if (ct == nullptr) return "(none)";
    if (ct->atomCount == 0) return "";
    DB_CT_UNIQ(ct);
    return standardtest::text(ct);
  }
  static std::string canonical(const char *kpx) {
    CtTable *ct = DB_IMPORT_KPX(kpx);
    std::string s = canonical(ct);
    DB_CT_DELETE_CT(ct);
    return s;
  }
};

// The rows with two chains and a listed Cl tell the modes apart: mode 0 removes just the Cl and
// keeps both chains, mode 1 keeps only the longer chain, and mode 2 keeps only the shorter one,
// with the rest going to removed.
TEST_F(CounterIon, ModesKeepPatternsAndHydrogens) {
  struct Case {
    const char *ions;  // NULL: the shipped counterion.defs
    int mode;
    const char *keep;
    const char *salt;
    const char *kept;     // NULL: the input itself
    const char *removed;  // NULL: none
  } cases[] = {
      {nullptr, 1, nullptr, "CCCN", nullptr, nullptr},
      {nullptr, 2, nullptr, "CCCN", nullptr, nullptr},
      {nullptr, 0, nullptr, "CCN.Cl", "CCN", "Cl"},
      {nullptr, 0, nullptr, "CCN.CCO", nullptr, nullptr},
      {"Cl\n", 1, nullptr, "CCCCCCCCCC.CCCCCCCCCCCC.Cl", "CCCCCCCCCCCC", "CCCCCCCCCC.Cl"},
      {"Cl\n", 2, nullptr, "CCCCCCCCCC.CCCCCCCCCCCC.Cl", "CCCCCCCCCC", "CCCCCCCCCCCC.Cl"},
      {"Cl\n", 0, nullptr, "CCCCCCCCCC.CCCCCCCCCCCC.Cl", "CCCCCCCCCC.CCCCCCCCCCCC", "Cl"},
      // A fragment holding the keep pattern stays although it is listed.
      {"CC(=O)O\n", 0, "C(=O)O", "CCN.CC(=O)O", nullptr, nullptr},
      // Hydrogens written on either side do not prevent a match.
      {"# explicit hydrogens\nClH\n", 0, nullptr, "CCN.Cl[-1]", "CCN", "Cl[-1]"},
      {"Cl\n", 0, nullptr, "CCN.ClH", "CCN", "ClH"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.salt) + " mode " + std::to_string(c.mode));
    CounterIonContext *context = contextOf(c.mode, c.keep, c.ions);
    ASSERT_NE(context, nullptr);
    CtTable *salt = DB_IMPORT_KPX(c.salt), *kept = nullptr, *removed = nullptr;
    // Taken from a second parse of the text, because canonical would renumber salt itself before
    // the filter saw it.
    const std::string before = canonical(c.salt);
    EXPECT_EQ(DB_CT_COUNTER_ION_FILTER_CT(context, salt, &kept, &removed), 1);
    // Compares pointers, not structures: with nothing to remove, the result must be the input and
    // not a copy.
    if (c.kept == nullptr) EXPECT_EQ(kept, salt);
    else EXPECT_EQ(canonical(kept), canonical(c.kept));
    // removed starts as null and must stay so when nothing is taken out, which reads as "(none)".
    EXPECT_EQ(canonical(removed), c.removed ? canonical(c.removed) : "(none)");
    if (kept != salt) DB_CT_DELETE_CT(kept);
    DB_CT_DELETE_CT(removed);
    EXPECT_EQ(canonical(salt), before);  // the input is not changed
    DB_CT_DELETE_CT(salt);
    DB_CT_COUNTER_ION_FREE(context);
  }
}

// Both fragments are ions, so what is kept is a new table with no atoms. It still carries the
// registry id, but not the name.
TEST_F(CounterIon, AllIonSaltLeavesAnEmptyTableWithTheRegistryIds) {
  CounterIonContext *context = DB_CT_COUNTER_ION_INIT(0, nullptr, nullptr);
  CtTable *salt = DB_IMPORT_KPX("Na[+1].Cl[-1]<regid=NSC-1;name=salt>"), *kept = nullptr;
  ASSERT_NE(salt, nullptr);
  EXPECT_EQ(DB_CT_COUNTER_ION_FILTER_CT(context, salt, &kept, nullptr), 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->atomCount, 0);
  char *regid = nullptr;
  EXPECT_NE(DB_CT_GET_CT_ATTR(kept, CtCtRegId, &regid), 0);
  EXPECT_STREQ(regid, "NSC-1");
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(kept, CtCtName), 0);
  DB_CT_DELETE_CT(kept);
  DB_CT_DELETE_CT(salt);
  DB_CT_COUNTER_ION_FREE(context);
}

TEST_F(CounterIon, KeptFragmentCarriesTheNamesAndIds) {
  CounterIonContext *context = DB_CT_COUNTER_ION_INIT(1, nullptr, nullptr);
  CtTable *salt = DB_IMPORT_KPX("CCN.Cl<regid=NSC-2;name=amine>"), *kept = nullptr;
  EXPECT_EQ(DB_CT_COUNTER_ION_FILTER_CT(context, salt, &kept, nullptr), 1);
  char *text = nullptr, *name = nullptr;
  // The expected name is read from the salt, so the test compares what was stored and not a
  // spelling of its own.
  ASSERT_NE(DB_CT_GET_CT_ATTR(salt, CtCtName, &name), 0);
  EXPECT_NE(DB_CT_GET_CT_ATTR(kept, CtCtName, &text), 0);
  EXPECT_STREQ(text, name);
  EXPECT_NE(DB_CT_GET_CT_ATTR(kept, CtCtRegId, &text), 0);
  EXPECT_STREQ(text, "NSC-2");
  DB_CT_DELETE_CT(kept);
  DB_CT_DELETE_CT(salt);
  DB_CT_COUNTER_ION_FREE(context);
}

TEST_F(CounterIon, MissingOrBrokenFilesFail) {
  EXPECT_EQ(DB_CT_COUNTER_ION_INIT(0, nullptr, "/nonexistent/counterion.defs"), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  UTL_ERROR_CLEAR();
  capture();
  // The first line is valid, but the open bracket in the second must make the whole init fail, not
  // just drop that ion.
  EXPECT_EQ(contextOf(0, nullptr, "Cl\nC(C\n"), nullptr);
  captured();
  UTL_ERROR_CLEAR();
  CounterIonContext *none = DB_CT_COUNTER_ION_INIT(0, nullptr, DB_CT_COUNTER_ION_NO_FILE);
  ASSERT_NE(none, nullptr);
  CtTable *salt = DB_IMPORT_KPX("CCN.Cl"), *kept = nullptr;
  EXPECT_EQ(DB_CT_COUNTER_ION_FILTER_CT(none, salt, &kept, nullptr), 1);
  // With no ions listed even Cl stays, so kept is the salt and one delete covers both.
  EXPECT_EQ(kept, salt);
  DB_CT_DELETE_CT(salt);
  DB_CT_COUNTER_ION_FREE(none);
}

}  // namespace
