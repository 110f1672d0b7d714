// Modelling atom and bond types from a fixture table and the shipped one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace {

// The type table loads once per process: each table runs in a process of its own.
class AtomTypeDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-executes the test binary for the child process, so the child starts
  // without a type table, whatever its parent has loaded.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string fixture(const char *name) { return std::string(KPX_TEST_DATA_DIR) + "/" + name; }

// A null on either side is a mismatch, two nulls included, so an untyped atom fails here and
// strcmp gets no null.
bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The three typing calls on atom n of a text agree on the type name.
bool typedAs(const char *kpx, int n, const char *expected) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  const char *lookedUp = nullptr, *krv = nullptr, **all = nullptr;
  int old = 0, untyped = -1;
  DB_CT_ATOMTYPE_STR_INIT(ct);
  bool good = DB_CT_ATOMTYPE_GET_TYPE(ct, n, &lookedUp) && DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(ct, n, &krv, &old);
  int *olds = DB_ALL_CT_TO_KRV_ATOM_TYPES(ct, &all, &untyped);
  // Atom n is 1-based but the name array is 0-based; olds is tested before that array is read.
  good = good && olds != nullptr && same(lookedUp, expected) && same(krv, expected) && same(all[n - 1], expected);
  // This output lands in the stderr that the death test matches against an anchored pattern, so a
  // wrong type fails there too.
  if (!good) fprintf(stderr, "%s %d: %s %s %s\n", kpx, n, lookedUp, krv, all ? all[n - 1] : "-");
  UTL_DMEM_FREE(olds, __FILE__, __LINE__);
  UTL_DMEM_FREE(all, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  return good;
}

// Bond 1 is the one asked for, so a text must begin with the bond under test: in NC=O that is N-C,
// expected as am with code 4.
bool bondTyped(const char *kpx, const char *expected, int code) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  const char *type = nullptr;
  int got = 0;
  bool good = DB_CT_ATOMTYPE_2KRV_BOND_TYPE(ct, 1, &type, &got) && same(type, expected) && got == code;
  if (!good) fprintf(stderr, "%s: %s %d\n", kpx, type, got);
  DB_CT_DELETE_CT(ct);
  return good;
}

TEST_F(AtomTypeDeathTest, FixtureTableTypesAtomsAndBonds) {
  std::string path = fixture("atomtypes_fixture.defs");
  // Assertions in the child would not reach the parent, so the checks are folded into good and
  // leave as the exit code. The table is loaded twice, yet the pattern holds the messages for Any
  // and Mt once each: the second call must succeed without reading the file again.
  EXPECT_EXIT(
      {
        bool good = DB_CT_ATOMTYPE_MAP_INIT(path.c_str()) == 1 && DB_CT_ATOMTYPE_MAP_INIT(path.c_str()) == 1;
        good = good && typedAs("OH2", 1, "O.co2");  // a one-row bucket, though its pattern does not match
        good = good && typedAs("CCNH2", 2, "C.2");  // "CN" and "C" both match: the earlier wins
        good = good && typedAs("CCNH2", 1, "C.3");  // "C" before "CC"
        good = good && bondTyped("NC=O", "am", 4) && bondTyped("CC", "1", 1) && bondTyped("C-=N", "un", 8) &&
               bondTyped("C~N", "un", 8);
        good = good && bondTyped("C:C", "ar", 5) && bondTyped("C#N", "3", 3);
        // A carbon, a lone pair and an element without rows.
        CtTable *ct = DB_CT_CREATE_CT(0, 0);
        DB_CT_CREATE_ELEM_ATOM(ct, "C");
        DB_CT_CREATE_LONE_PAIR(ct);
        DB_CT_CREATE_ELEM_ATOM(ct, "S");
        const char **names = nullptr;
        int untyped = -1;
        int *olds = DB_ALL_CT_TO_KRV_ATOM_TYPES(ct, &names, &untyped);
        good = good && olds != nullptr && olds[0] == 1 && olds[1] == 20 && olds[2] == 0 && untyped == 1 &&
               names[2] == nullptr && same(names[1], "LP");
        UTL_DMEM_FREE(olds, __FILE__, __LINE__);
        UTL_DMEM_FREE(names, __FILE__, __LINE__);
        DB_CT_DELETE_CT(ct);
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^KPX Any produced invalid pattern in DB_CT_ATOMTYPE_MAP_INIT\nNon-fatal error --- process continuing\n"
      "KPX Mt produced invalid pattern in DB_CT_ATOMTYPE_MAP_INIT\nNon-fatal error --- process continuing\n$");
}

TEST_F(AtomTypeDeathTest, ALoadThatStopsKeepsNoTable) {
  std::string stops = fixture("atomtypes_stops.defs"), good = fixture("atomtypes_fixture.defs");
  // The failed load comes first, the type call must then find no table, and a good load in the
  // same process must still work: a failure does not use up the one load. The last four lines of
  // the pattern come from the good load.
  EXPECT_EXIT(
      {
        bool ok = DB_CT_ATOMTYPE_MAP_INIT(stops.c_str()) == 0 && UTL_ERROR_IS("LOAD_FAILED");
        UTL_ERROR_CLEAR();
        CtTable *ct = DB_IMPORT_KPX("CC");
        ok = ok && DB_CT_ATOMTYPE_GET_TYPE(ct, 1, nullptr) == 0;  // no table kept
        ok = ok && DB_CT_ATOMTYPE_MAP_INIT(good.c_str()) == 1 && DB_CT_ATOMTYPE_GET_TYPE(ct, 1, nullptr) == 1;
        DB_CT_DELETE_CT(ct);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "^<0>The Old Korvane Type was not found for the line<0> \n\"N\"\n"
      "Failed to load the atom type table .*atomtypes_stops.defs in DB_CT_ATOMTYPE_MAP_INIT\n"
      "No map defining table in DB_CT_ATOMTYPE_GET_TYPE\n"
      "KPX Any produced invalid pattern.*\n.*\n.*\n.*\n$");
}

}  // namespace
