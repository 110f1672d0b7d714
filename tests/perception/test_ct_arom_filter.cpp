// The work count of the aromaticity normalisation, read from the records,
// against the hit count of the filter search it stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ct_arom_internal.h"
#include "kpxchem.h"
#include "support/shared_data.h"

namespace {

// The filter's hit count on a prepared table, -1 when the search fails.
int searchedCount(CtTable *ct) {
  CtTable *pattern = DB_IMPORT_KPX(kFilterA);
  if (pattern == nullptr) return -1;
  DbSrch2SrchCtrl ctrl = dbCtNormFilterCtrl(DbSrch2HitsUniqueAtomsBonds, 0);
  DbSrch2Pattern *compiled = nullptr;
  int count = -1;
  if (DB_SRCH2_OPEN_PATTERN(pattern, &ctrl, &compiled)) {
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(compiled, ct, 1);
    if (hits != nullptr) count = hits->hitCount;
    DB_SRCH2_FREE_HITS(hits);
  }
  DB_SRCH2_CLOSE_PATTERN(compiled);
  DB_CT_DELETE_CT(pattern);
  return count;
}

// Both counts on the table as it stands (prepared first); false when the
// records could not answer.
bool countsAgree(CtTable *ct, const std::string &what) {
  EXPECT_TRUE(DB_SRCH2_INIT_STRUCTURE(ct, 0)) << what;
  const int direct = dbCtNormFilterACount(ct);
  if (direct < 0) return false;
  EXPECT_EQ(direct, searchedCount(ct)) << what;
  return true;
}

struct Case {
  const char *kpx;
  int coverY;  // the n-th ring atom (1-based) is given the covered state, 0 none
};

void coverRingAtom(CtTable *ct, int n) {
  ASSERT_TRUE(DB_SRCH2_INIT_STRUCTURE(ct, 0));
  for (int a = 0; a < ct->atomCount; ++a)
    if ((ct->atoms[a].presenceMask & CtAtomInRing) != 0 && --n == 0) {
      ct->atoms[a].cover = CtCoverY;
      return;
    }
  FAIL() << "no such ring atom";
}

TEST(NormAromFilter, RecordCountEqualsTheSearchedCount) {
  const Case cases[] = {
      {"C[1]H=CH-CH=CH-CH=CH-@1", 0},                       // Kekule benzene
      {"C[1]H:CH:CH:CH:CH:CH:@1", 0},                       // aromatic: nothing left
      {"C[1]H2CH2CH2CH2CH2CH2@1", 0},                       // single ring bonds
      {"CH3CH2CH=CH2", 0},                                  // chain bonds are not counted
      {"C[1]H=CH-C[2]=C(-CH=CH-@1)-CH=CH-CH=CH-@2", 0},     // fused rings
      {"C[1]H=CH-N[+]H=CH-CH=CH-@1", 0},                    // charged ring atom
      {"C[1]H=CH-CH=CH-CH=CH-@1", 2},                       // a covered end
      {"C[1]H=C#C-CH=CH-CH2-@1", 0},                        // a triple ring bond
      {"C[1]H=CH-CH~CH-CH=CH-@1", 0},                       // a bond of any type
      {"C[1]H=CH-CH=[type=1|type=2]CH-CH=CH-@1", 0},        // a bond of two types
      {"C[1]H=CH-CH=CH-CH=CH-@1.C[2]H2CH2CH2@2", 0},        // two molecules
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    UTL_ERROR_CLEAR();
    if (c.coverY > 0) coverRingAtom(ct, c.coverY);
    EXPECT_TRUE(countsAgree(ct, c.kpx)) << "the records did not answer for " << c.kpx;
    DB_CT_DELETE_CT(ct);
  }
}

TEST(NormAromFilter, TheSearchAnswersForGenericAtomsAndAPendingError) {
  CtTable *generic = DB_IMPORT_KPX("C[1]H=CH-Any=CH-CH=CH-@1");
  ASSERT_NE(generic, nullptr);
  ASSERT_TRUE(DB_SRCH2_INIT_STRUCTURE(generic, 0));
  EXPECT_EQ(dbCtNormFilterACount(generic), -1);
  CtTable *benzene = DB_IMPORT_KPX("C[1]H=CH-CH=CH-CH=CH-@1");
  ASSERT_NE(benzene, nullptr);
  ASSERT_TRUE(DB_SRCH2_INIT_STRUCTURE(benzene, 0));
  UTL_ERROR_SET("TEST", "FILTER", "ERROR", "PENDING", "TheSearchAnswers");
  EXPECT_EQ(dbCtNormFilterACount(benzene), -1);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(dbCtNormFilterACount(benzene), 6);
  DB_CT_DELETE_CT(generic);
  DB_CT_DELETE_CT(benzene);
}

// Over shared molecules as read and once normalised (ring bonds partly or
// wholly aromatic).
TEST(NormAromFilter, SharedSetsAgreeBeforeAndAfterNormalisation) {
  size_t compared = 0;
  for (const char *name : {"wehi10k-kekule.kpx", "nci5k.kpx"}) {
    for (const std::string &line : kpxtest::sharedDataLines(name, 1500)) {
      CtTable *ct = DB_IMPORT_KPX(line.c_str());
      if (ct == nullptr) {
        UTL_ERROR_CLEAR();
        continue;
      }
      compared += countsAgree(ct, line);
      if (DB_CT_NORM_AROM(ct)) compared += countsAgree(ct, line + " (normalised)");
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
    }
  }
  if (compared == 0) GTEST_SKIP() << kpxtest::sharedDataMissing("wehi10k-kekule.kpx and nci5k.kpx");
}

}  // namespace
