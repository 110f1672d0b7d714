// The extended search over the NCI set: every molecule as an exact-structure
// query finds itself in a shuffled atom order, and every salt as a
// counter-ion-free exact-fragment query finds its largest fragment.
#include <algorithm>
#include <numeric>
#include <random>

#include "search2d/srch2_test_support.h"
#include "support/shared_data.h"

namespace {

class Srch2ExtRealData : public Srch2Test {
 protected:
  // Charges and isotopes are both compared, so molecules that differ in nothing else still count
  // as different.
  DbSrch2SrchCtrl ctrl() {
    DbSrch2SrchCtrl c = ctrlOf(1);
    c.compareCharges = c.compareIsotopes = 1;
    return c;
  }
  // A copy with its atoms in a random order.
  CtTable *shuffled(CtTable *ct, std::mt19937 &random) {
    // The new order is a permutation of 0 to atomCount - 1. The copy belongs to the caller, who
    // must delete it.
    CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
    std::vector<int> order((size_t)copy->atomCount);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    EXPECT_EQ(DB_CT_UTL_RENUMBER_CT(copy, order.data()), 1);
    return copy;
  }
};

TEST_F(Srch2ExtRealData, EveryMoleculeFindsItselfShuffledAndNotItsNeighbour) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("nci5k.kpx");
  // A fixed seed gives the same shuffles on every run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(5);
  CtTable *previous = nullptr;
  DbSrch2ExtPattern *previousHandle = nullptr;
  int compared = 0;
  for (const std::string &line : lines) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) {
      // A line that cannot be read is skipped, and its error is cleared so that it does not stay
      // pending for later calls.
      UTL_ERROR_CLEAR();
      continue;
    }
    DbSrch2SrchCtrl c = ctrl();
    DbSrch2ExtPattern *handle = nullptr;
    ASSERT_EQ(DB_SRCH2_EXT_OPEN_PATTERN(&ct, 1, &c, 2, 0, nullptr, &handle), 1) << line;
    CtTable *copy = shuffled(ct, random);
    EXPECT_EQ(DB_SRCH2_EXT_SEARCH_PATTERN(handle, copy), 1) << line;
    DB_CT_DELETE_CT(copy);
    if (previousHandle != nullptr) {
      int result = DB_SRCH2_EXT_SEARCH_PATTERN(previousHandle, ct);
      // Neighbours in the set may be the same structure twice. A hit is therefore accepted when
      // the direct comparison of both tables agrees; a -1 gets here too and is caught by the check
      // below.
      if (result != 0) {
        DbSrch2SrchCtrl same = ctrl();
        EXPECT_EQ(DB_SRCH2_MATCH_CTS(&same, previous, ct), 1) << line;
      }
      EXPECT_NE(result, -1) << line;
      ++compared;
      DB_SRCH2_EXT_CLOSE_PATTERN(previousHandle);
      DB_CT_DELETE_CT(previous);
    }
    // The current table and its handle pass to the next round, which closes and deletes them. The
    // last pair is left for the lines after the loop.
    previous = ct;
    previousHandle = handle;
  }
  DB_SRCH2_EXT_CLOSE_PATTERN(previousHandle);
  DB_CT_DELETE_CT(previous);
  // Guards against a run that passes because nearly all lines were skipped.
  EXPECT_GT(compared, 4000);
}

TEST_F(Srch2ExtRealData, SaltsFindTheirLargestFragment) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("nci5k.kpx");
  CounterIonContext *ions = DB_CT_COUNTER_ION_INIT(1, nullptr, "counterion.defs");
  ASSERT_NE(ions, nullptr);
  int salts = 0;
  for (const std::string &line : lines) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    int count = 0;
    CtTable **pieces = nullptr;
    ASSERT_EQ(DB_CT_UTL_SPLIT_CT(ct, &count, &pieces, nullptr, nullptr), 1) << line;
    if (count >= 2) {
      // The largest fragment counted with its hydrogens, the first of equals.
      int best = 0, bestSize = -1;
      // Hydrogens can change the ranking: CC fills up to 8 atoms and outranks O=C=O with 3, though
      // it has fewer heavy atoms. The strict comparison keeps the first of equals.
      for (int k = 0; k < count; ++k) {
        CtTable *filled = DB_CT_UTL_DUP_CT(pieces[k], 0);
        DB_CT_UTL_FILL_VALENCES(filled);
        UTL_ERROR_CLEAR();
        if (filled->atomCount > bestSize) {
          bestSize = filled->atomCount;
          best = k;
        }
        DB_CT_DELETE_CT(filled);
      }
      CtTable *kept = nullptr;
      ASSERT_EQ(DB_CT_COUNTER_ION_FILTER_CT(ions, ct, &kept, nullptr), 1) << line;
      // Nothing removable (no listed ion, or nothing but listed ions): excepted.
      if (kept != ct) {
        DB_CT_DELETE_CT(kept);
        ++salts;
        DbSrch2SrchCtrl c = ctrl();
        EXPECT_EQ(DB_SRCH2_EXT_SEARCH(ct, pieces[best], &c, 1, 3), 1) << line;
      }
    }
    for (int k = 0; k < count; ++k) DB_CT_DELETE_CT(pieces[k]);
    UTL_DMEM_FREE(pieces, __FILE__, __LINE__);
    DB_CT_DELETE_CT(ct);
  }
  DB_CT_COUNTER_ION_FREE(ions);
  // Without at least one salt the search above would never have run.
  EXPECT_GT(salts, 0);
}

}  // namespace
