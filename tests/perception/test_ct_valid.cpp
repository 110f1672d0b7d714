// The structure check: its order of checks, codes, indexes and messages, and
// the shipped tables over real data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

struct Verdict {
  int result, code, index;
  std::string message;
};

Verdict validate(const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  if (ct == nullptr) return {-9, -9, -9, "unparsed"};
  Verdict v{0, -9, -9, ""};
  const char *message = nullptr;
  v.result = DB_CT_VALID(ct, &v.code, &v.index, &message);
  v.message = message ? message : "";
  DB_CT_DELETE_CT(ct);
  return v;
}

bool is(const Verdict &v, int code, int index, const std::string &message) {
  bool good = v.code == code && v.index == index && v.message == message && v.result == (code == 0);
  if (!good) fprintf(stderr, "got %d %d %d '%s'\n", v.result, v.code, v.index, v.message.c_str());
  return good;
}

// Each test runs in a child process: the tables are loaded once per process.
using ValidDeathTest = ::testing::Test;

// Hydrogens are written out as atoms after their carbon, so "CH3CH2R" has R at 8.
bool fixtureRulesHold() {
  std::string path = std::string(KPX_TEST_DATA_DIR) + "/invalid_fixture.defs";
  bool good = DB_CT_INVALID_PATTERNS_INIT(path.c_str()) == 1 && is(validate("CH3CH3"), 0, 0, "") &&
              is(validate("CH3CH2R"), 3, 1, "atom at 8 is or implies a query") &&
              is(validate("CH3N[+1](CH3)(CH3)C(=O)O[-1]"), 0, 0, "") &&
              is(validate("CH3N[+1](CH3)(CH3)CH3"), 2, 2, "net charge of 1 ") &&
              is(validate("CH4.Xe"), 3, 3, "atom at 6 is on invalid list") &&
              is(validate("CH3OOOCH3"), 3, 4, "Invalid pattern found in molecule.  See invalid.defs for details") &&
              // G1 is a query, but a polymer is reported before any query test.
              is(validate("CH3CH2G1{G1:CH3,NH2}"), 3, 1, "atom at 8 is or implies a query") &&
              is(validate("CH3CH2G1{G1:CH3,NH2}<QMV=POLY>"), 3, 5, "Compound is a Polymer");
  CtTable *ct = DB_IMPORT_KPX("CH3N[+1](CH3)(CH3)CH3");
  const char *message = "untouched";
  good = good && DB_CT_VALID_GET_FORMAL_CHARGE(ct) == 1 && DB_CT_INVALID_PATTERNS(ct, &message) == 0 &&
         std::string(message) == "untouched";
  DB_CT_DELETE_CT(ct);
  return good;
}

bool shippedChecksHold() {
  bool good = is(validate("CC(C)(C)(C)C"), 2, 2, "valence for C val:5 charge:0") &&
              is(validate("C[I=13]H4"), 0, 0, "") && is(validate("CH3C[I=15]H3"), 4, 5, "isotope for C :15 ") &&
              is(validate("CH4.Rf[I=1]"), 0, 0, "");  // Rf: no isotope line
  int code = 7, index = 7;
  const char *message = "untouched";
  good = good && DB_CT_VALID(nullptr, &code, &index, &message) == 0 && code == -1 && index == 7;
  // The core refuses to make a bond from an atom to itself, so the record of
  // a bond between the two atoms is edited into one.
  CtTable *selfBonded = DB_IMPORT_KPX("ClCl");
  selfBonded->bonds[0].atom2 = 0;
  selfBonded->atoms[0].neighbours[0].neighbour = 0;
  selfBonded->atoms[1].neighbourCount = 0;
  good = good && DB_CT_VALID(selfBonded, &code, &index, &message) == 0 && code == 1 && index == 0 &&
         std::string(message) == "ATOM 1 has illegal bond to itself";
  DB_CT_DELETE_CT(selfBonded);
  CtTable *ct = DB_IMPORT_KPX("CH3C[I=15]H3");
  good = good && DB_CT_VALID_ISOTOPES(ct, &message) == 5 && std::string(message) == "isotope for C :15 " &&
         DB_CT_VALID_ISOTOPES(nullptr, &message) == -1;
  DB_CT_DELETE_CT(ct);
  return good;
}

// A structure that cannot be prepared for searching (its G1 names a table
// source that cannot be opened; the reader leaves that error pending) makes
// every pattern search fail: each such record is reported and skipped, so
// the O-O-O record does not reject it.
bool unsearchableRecordIsSkipped() {
  std::string path = std::string(KPX_TEST_DATA_DIR) + "/invalid_fixture.defs";
  if (DB_CT_INVALID_PATTERNS_INIT(path.c_str()) != 1) return false;
  CtTable *ct = DB_IMPORT_KPX("CH3OOOCH2G1{G1:@TABLE=T1}");
  UTL_ERROR_CLEAR();
  int code = -9, index = -9;
  const char *message = "untouched";
  const bool good = ct != nullptr && DB_CT_VALID(ct, &code, &index, &message) == 1 && code == 0 && index == 0 &&
                    message == nullptr && !UTL_ERROR_IS_SET();
  DB_CT_DELETE_CT(ct);
  return good;
}

// Molecules the shipped tables reject, any check; the first few are listed.
int rejectedRealMolecules() {
  int rejected = 0;
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    int code = 0, index = 0;
    const char *message = nullptr;
    if (!DB_CT_VALID(ct, &code, &index, &message) && ++rejected <= 5)
      fprintf(stderr, "%d %d %s: %s\n", code, index, message ? message : "", line.c_str());
    DB_CT_DELETE_CT(ct);
  }
  return rejected;
}

TEST_F(ValidDeathTest, FixtureRulesReportTheirRecords) {
  EXPECT_EXIT(std::exit(fixtureRulesHold() ? 0 : 1), testing::ExitedWithCode(0), "^$");
}

TEST_F(ValidDeathTest, ValencesIsotopesAndNull) {
  EXPECT_EXIT(std::exit(shippedChecksHold() ? 0 : 1), testing::ExitedWithCode(0), "^$");
}

TEST_F(ValidDeathTest, UnsearchableRecordIsReportedAndSkipped) {
  EXPECT_EXIT(std::exit(unsearchableRecordIsSkipped() ? 0 : 1), testing::ExitedWithCode(0),
              "\nPattern 4 is not searchable from invalid\\.defs\n");
}

TEST_F(ValidDeathTest, ShippedTablesAcceptEveryRealMolecule) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  EXPECT_EXIT(std::exit(rejectedRealMolecules() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
