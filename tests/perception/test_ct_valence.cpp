// Atom valences, the valence check of one atom and the valence table's
// loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace {

// The global Markush definitions of the first read live for the process.
class Valences : public HeapCheckedTest {
 protected:
  void SetUp() override {
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
    HeapCheckedTest::SetUp();
  }
};

struct Computed {
  int valence, charge, free;
};

Computed computed(CtTable *ct, int atom) {
  Computed c = {0, 0, 0};
  EXPECT_EQ(DB_CT_VALID_GET_ATOMP_VALENCE(ct, &ct->atoms[atom - 1], &c.valence, &c.charge, &c.free), 1);
  return c;
}

TEST_F(Valences, BondOrderSumsAndFreeValencesFollowTheRules) {
  struct Case {
    const char *kpx;
    int atom, valence, free;
  } cases[] = {
      {"C[1]H:CH:CH:CH:CH:CH:@1", 1, 4, 0},      // aromatic CH: two aromatic bonds, one H, the extra
      {"N[1]:CH:CH:CH:CH:CH:@1", 1, 3, 0},       // pyridine-type N
      {"N[1]H:CH:CH:CH:CH:@1", 1, 3, 0},         // pyrrole-type N: no extra with three neighbours
      {"C[1]H:CH:CH:CH:N[+1]H:CH:@1", 9, 4, 0},  // ... but with +1
      {"O[1]:CH:CH:CH:CH:@1", 1, 2, 0},          // furan-type O: no extra with two neighbours
      {"C[1]H:CH:CH:O[+1]:CH:CH:@1", 7, 3, 0},   // ... but with +1 (pyrylium): no hydrogen to add
      {"C[1]H:CH:CH:S[+1]:CH:CH:@1", 7, 3, 0},   // thiopyrylium likewise
      {"CN(=O)=O", 2, 3, 0},                     // nitro without charges counts as 3
      {"CN(=O)O", 4, 1, 0},                      // an O on such an N: one bond less allowed
      {"C[spin=s]", 1, 0, 2},                    // singlet carbon: 4 - 2 allowed
      {"C[charge>0]", 1, -100, -100},            // a charge comparison is a query
      {"CCC~C", 3, -100, -100},                  // a bond of type any
      {"CP(=O)C", 2, 4, 1},                      // one double bond on P: allowed + 2
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    Computed got = computed(ct, c.atom);
    EXPECT_EQ(got.valence, c.valence) << c.kpx;
    EXPECT_EQ(got.free, c.free) << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(Valences, AnAtomWithoutItsTableStillGetsValues) {
  CtTable *ct = DB_IMPORT_KPX("CN(=O)O");
  int valence, charge, free;
  EXPECT_EQ(DB_CT_VALID_GET_ATOMP_VALENCE(nullptr, &ct->atoms[3], &valence, &charge, &free), 1);
  EXPECT_EQ(valence, 1);
  EXPECT_EQ(free, 1);  // the oxygen rule needs the connection table
  DB_CT_DELETE_CT(ct);
}

TEST_F(Valences, ShippedTableChecksAtoms) {
  struct Case {
    const char *kpx;
    int atom, passes;
    const char *message;
  } cases[] = {
      {"CN[+1](C)(C)C", 2, 1, ""}, {"CP(C)(C)C", 2, 0, "valence for P val:4 charge:0"},
      {"CP(C)(C)Si", 2, 1, ""},    {"CC(C)(C)(C)C", 2, 0, "valence for C val:5 charge:0"},
      {"C[spin=d]H3", 1, 1, ""},   {"C[spin=t]H3", 1, 0, "valence for C val:3 charge:0 spin:T"},
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    const char *message = nullptr;
    int free = 77;
    EXPECT_EQ(DB_CT_VALIDATE_ATOM(ct, &ct->atoms[c.atom - 1], &message, &free), c.passes) << c.kpx;
    if (!c.passes) {
      EXPECT_STREQ(message, c.message) << c.kpx;
    }
    EXPECT_NE(free, 77) << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
}

// Tables load once per process: each fixture runs in a process of its own.
class ValenceTableDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

bool checks(const char *kpx, int atom, int passes, const char *message) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  const char *got = "";
  int result = DB_CT_VALIDATE_ATOM(ct, &ct->atoms[atom - 1], &got, nullptr);
  bool good = result == passes && (passes || std::string(got) == message);
  if (!good) fprintf(stderr, "%s: %d '%s'\n", kpx, result, got);
  DB_CT_DELETE_CT(ct);
  return good;
}

TEST_F(ValenceTableDeathTest, FixtureLoadsItsGoodLinesAndReportsTheBadOnes) {
  std::string path = std::string(KPX_TEST_DATA_DIR) + "/valences_fixture.defs";
  std::string expected =
      "\nFailed loading line:4 'Sx 4' from valences.defs.\n"
      "\nFailed loading line:5 'Cl 1 4\\[\\+1,X\\]' from valences.defs.\n"
      "\nFailed loading line:6 'Abc 2' from valences.defs.\n"
      "\nWarning: duplicate entry ignored for atom 'O' in valences.defs.\n"
      "\nWarning: duplicate entry ignored for atom 'N' in valences.defs.\n"
      "\nFailed to load filename .*valences_fixture.defs for valid valences without error.\n";
  EXPECT_EXIT(
      {
        int first = DB_CT_VALID_VALENCES_INIT(path.c_str());
        int second = DB_CT_VALID_VALENCES_INIT(nullptr);  // tried: the first result, nothing read
        bool good = first == 0 && second == 0 && checks("CN[+1](C)(C)C", 2, 1, "") &&
                    checks("CN(C)(C)C", 2, 0, "valence for N val:4 charge:0") &&
                    checks("CP(C)(C)C", 2, 0, "valence for P val:4 charge:0") &&
                    checks("C[spin=d]H3", 1, 0, "valence for C val:3 charge:0 spin:D") &&
                    checks("C[spin=d]H2", 1, 1, "") &&      // "2[,D]"
                    checks("O[+1](C)(C)(C)C", 1, 1, "") &&  // "4[+]" is +1
                    checks("O[charge=-1&spin=d]C", 1, 0, "valence for O val:1 charge:-1 spin:D") &&
                    checks("O[charge=-1&spin=d](C)C", 1, 1, "") &&  // "2[-,D]"
                    checks("ClC", 1, 1, "");                        // no entries for Cl: not checked
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^" + expected + "$");
}

TEST_F(ValenceTableDeathTest, MissingTableWarnsOnceAndPassesEverything) {
  EXPECT_EXIT(
      {
        CtTable *ct = DB_IMPORT_KPX("CC(C)(C)(C)C");
        UTL_TABLES_SET_DIR("/nonexistent-tables");
        int free;
        DB_CT_GET_ATOMP_FREE_VALENCES(ct, &ct->atoms[1], &free);
        bool good =
            DB_CT_VALIDATE_ATOM(ct, &ct->atoms[1], nullptr, nullptr) == 1 && DB_CT_VALID_VALENCES_INIT(nullptr) == 1;
        DB_CT_DELETE_CT(ct);
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^\nWarning: cannot open /nonexistent-tables/valences.defs: its checks pass every structure.\n$");
}

TEST_F(ValenceTableDeathTest, ShippedTablesLoadWithoutComplaint) {
  EXPECT_EXIT(
      {
        bool good = DB_CT_VALID_VALENCES_INIT(nullptr) == 1 && DB_CT_VALID_ISOTOPES_INIT("") == 1 &&
                    DB_CT_INVALID_PATTERNS_INIT(nullptr) == 1 && !UTL_ERROR_IS_SET();
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST_F(ValenceTableDeathTest, IsotopeLinesNeedAKnownElementUpTo103AndAMass) {
  std::string path = std::string(KPX_TEST_DATA_DIR) + "/isotopes_fixture.defs";
  EXPECT_EXIT(
      {
        bool good = DB_CT_VALID_ISOTOPES_INIT(path.c_str()) == 0 && DB_CT_VALID_ISOTOPES_INIT(path.c_str()) == 0;
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^\nWarning: duplicate entry ignored for atom 'C' in Isotopes.defs.\n"
      "\nFailed loading line:3 'Rf 261' from Isotopes.defs.\n"
      "\nFailed loading line:4 'Xx 1' from Isotopes.defs.\n"
      "\nFailed loading line:5 'N' from Isotopes.defs.\n"
      "\nFailed to load filename .*isotopes_fixture.defs for valid Isotopes without error.\n$");
}

}  // namespace
