// The normal form and the counter-ion filter over the shared molecule sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"
#include "standard_test_support.h"

namespace {

// Runs the normal form and the counter-ion filter over files that hold one molecule per line, and
// skips a test when its file is not there. Mismatches are counted over the whole file while at
// most 20 of them are written out, and a summary line gives the totals. The fixture prepares the
// process-wide state before heap checking starts, and each line leaves its tables deleted and the
// error state cleared for the next one.
class StandardData : public HeapCheckedTest {
 protected:
  void SetUp() override {
    standardtest::warmUp();
    DB_CT_UTL_FREE_CIP();
    HeapCheckedTest::SetUp();
  }
  static std::string text(CtTable *ct) { return standardtest::text(ct); }
  // The canonical text of the normal form; empty when a step failed.
  static std::string normalForm(const std::string &kpx, int *code = nullptr) {
    CtTable *ct = DB_IMPORT_KPX(kpx.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      if (code) *code = 0;
      return "";
    }
    CtNormalFormOptions options = {};
    const int result = DB_CT_TO_NORMAL_FORM(ct, &options);
    if (code) *code = result;
    // No DB_CT_UNIQ is needed before taking the text, because the short call already numbers the
    // table canonically when its options are zero.
    std::string s = result == DbCtNormalFormOk ? text(ct) : "";
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
    return s;
  }
};

TEST_F(StandardData, NormalFormIsIdempotentOverNci) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  int lines = 0, failed = 0, differ = 0;
  for (const std::string &line : kpxtest::sharedDataLines("nci5k.kpx")) {
    ++lines;
    int code = 0;
    const std::string once = normalForm(line, &code);
    if (once.empty()) {
      ++failed;
      // Records the failure and goes on, so one bad line does not hide the rest.
      ADD_FAILURE() << "code " << code << ": " << line;
      continue;
    }
    const std::string twice = normalForm(once);
    // The counter goes up for every mismatch because it stands in the condition; the limit of 20
    // applies to the printing.
    if (twice != once && ++differ <= 20) ADD_FAILURE() << line << "\n  " << once << "\n  " << twice;
  }
  printf("normal form over nci5k: %d lines, %d failed, %d not idempotent\n", lines, failed, differ);
  EXPECT_EQ(differ, 0);
}

TEST_F(StandardData, KekuleAndAromaticTextsGiveOneNormalForm) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k-kekule.kpx");
  std::vector<std::string> kekule = kpxtest::sharedDataLines("wehi10k-kekule.kpx");
  std::vector<std::string> aromatic = kpxtest::sharedDataLines("wehi10k.kpx");
  // The two files are paired by line number, so a difference in length would compare unrelated
  // molecules.
  ASSERT_EQ(kekule.size(), aromatic.size());
  int compared = 0, differ = 0;
  for (size_t i = 0; i < kekule.size(); ++i) {
    // Only where aromaticity normalisation gives back the written aromatic
    // bonds, bond for bond.
    CtTable *k = DB_IMPORT_KPX(kekule[i].c_str());
    CtTable *a = DB_IMPORT_KPX(aromatic[i].c_str());
    // The null checks come first, so a failed import ends the test before any field is read.
    // DB_CT_NORM_AROM then changes k, which serves for this comparison alone.
    bool same = k != nullptr && a != nullptr && k->atomCount == a->atomCount && DB_CT_NORM_AROM(k) == 1;
    for (int b = 0; same && b < k->bondCount; ++b) {
      // Bonds are matched by their atoms and not by position, as the two texts may list them
      // differently. Bonds store atoms from 0 while the lookup takes and returns numbers from 1; a
      // result below 1 means that there is no such bond.
      const int twin = DB_CT_UTL_GET_BONDID(a, k->bonds[b].atom1 + 1, k->bonds[b].atom2 + 1);
      same = twin >= 1 &&
             (k->bonds[b].simpleType == CtBondMaskAromatic) == (a->bonds[twin - 1].simpleType == CtBondMaskAromatic);
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(k);
    DB_CT_DELETE_CT(a);
    if (!same) continue;
    ++compared;
    // Starts again from the written lines, since k has been altered above.
    const std::string fromKekule = normalForm(kekule[i]), fromAromatic = normalForm(aromatic[i]);
    // Two failed normal forms would both be empty and so equal, hence the extra test.
    if ((fromKekule != fromAromatic || fromKekule.empty()) && ++differ <= 20)
      ADD_FAILURE() << "line " << i + 1 << "\n  " << fromKekule << "\n  " << fromAromatic;
  }
  printf("normal form over wehi10k: %d of %zu line pairs compared, %d differ\n", compared, kekule.size(), differ);
  EXPECT_EQ(differ, 0);
}

TEST_F(StandardData, ShippedCounterIonsReduceNciSalts) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  CounterIonContext *context = DB_CT_COUNTER_ION_INIT(0, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  int multi = 0, reduced = 0, single = 0;
  std::map<std::string, int> partners;
  for (const std::string &line : kpxtest::sharedDataLines("nci5k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    int fragments = 0;
    // Lines that cannot be read, cannot be counted or hold a single fragment are passed over and
    // do not enter the multi count.
    if (ct == nullptr || !DB_CT_UTL_COUNT_FRAGS(ct, 0, nullptr, 0, nullptr, &fragments) || fragments < 2) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      continue;
    }
    ++multi;
    CtTable *kept = nullptr;
    EXPECT_EQ(DB_CT_COUNTER_ION_FILTER_CT(context, ct, &kept, nullptr), 1) << line;
    int left = 0;
    // A filter that keeps nothing leaves left at 0, and the molecule then counts as reduced and as
    // single.
    if (kept != nullptr) DB_CT_UTL_COUNT_FRAGS(kept, 0, nullptr, 0, nullptr, &left);
    // The filter may hand back the table it was given. That means nothing was removed, and it also
    // decides below whether kept has to be deleted apart from ct.
    if (kept != ct) ++reduced;
    if (left <= 1) ++single;
    if (left >= 2) {
      // The fragments left beside the largest one.
      CtTable **pieces = nullptr;
      int count = 0;
      DB_CT_UTL_SPLIT_CT(kept, &count, &pieces, nullptr, nullptr);
      int largest = 0;
      // On equal atom counts the first piece stays the largest, so an equal twin is listed as a
      // partner.
      for (int i = 1; i < count; ++i)
        if (pieces[i]->atomCount > pieces[largest]->atomCount) largest = i;
      for (int i = 0; i < count; ++i) {
        if (i != largest) {
          // Renumbered so that the same fragment drawn in two ways ends up under one key.
          DB_CT_UNIQ(pieces[i]);
          ++partners[text(pieces[i])];
        }
        DB_CT_DELETE_CT(pieces[i]);
      }
      UTL_DMEM_FREE(pieces, __FILE__, __LINE__);
    }
    if (kept != ct) DB_CT_DELETE_CT(kept);
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
  DB_CT_COUNTER_ION_FREE(context);
  std::vector<std::pair<int, std::string>> left;
  // The count goes first in the pair, so sorting through the reverse iterators lists the most
  // frequent partners first.
  for (const auto &p : partners) left.push_back({p.second, p.first});
  std::sort(left.rbegin(), left.rend());
  printf("counter ions over nci5k: %d multi-fragment molecules, %d reduced, %d down to one fragment\n", multi, reduced,
         single);
  printf("partners left beside the largest fragment (%zu kinds):", left.size());
  for (const auto &p : left) printf(" %s x%d;", p.second.c_str(), p.first);
  printf("\n");
  // An exact number, since it depends on the molecules and on fragment counting but not on the
  // counter-ion table.
  EXPECT_EQ(multi, 138);
  EXPECT_GE(reduced, 80);  // 87 with the shipped table
}

}  // namespace
