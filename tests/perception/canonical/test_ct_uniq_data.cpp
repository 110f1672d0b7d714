// Canonical text over the real molecule sets: every molecule entered in
// three random atom orders (bonds and parity values carried along) gives the
// text of the original, and two molecules share a text only when they are
// the same structure (the same canonical SMILES in the set's .smi file).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "perception/canonical/test_ct_uniq_support.h"
#include "support/shared_data.h"

namespace {

struct Molecule {
  std::string kpx, smiles;
};

// The standard definitions live for the process: loaded before the heap is counted.
class UniqRealData : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    UTL_ERROR_CLEAR();
  }
};

// The set's KPX texts paired line by line with the SMILES of its .smi file.
std::vector<Molecule> readSet(const std::string &name) {
  std::vector<Molecule> set;
  std::vector<std::string> kpx = kpxtest::sharedDataLines(name + ".kpx");
  std::vector<std::string> smi = kpxtest::sharedDataLines(name + ".smi");
  for (size_t i = 0; i < kpx.size() && i < smi.size(); ++i)
    set.push_back({kpx[i], smi[i].substr(0, smi[i].find('\t'))});
  return set;
}

// Canonical text of a table; the table is numbered in place.
std::string canonical(CtTable *ct) {
  if (DB_CT_UNIQ(ct) != 1) {
    UTL_ERROR_CLEAR();
    return "<DB_CT_UNIQ failed>";
  }
  return uniqtest::canonicalText(ct);
}

// The molecule entered again in another atom order: the permuted table's own
// (non-canonical) text read back, or the permuted table when that fails.
CtTable *enteredInOtherOrder(CtTable *ct, std::mt19937 &rng, int *viaText) {
  CtTable *copy = uniqtest::permutedCopy(ct, rng);
  if (copy == nullptr) return copy;
  char *text = DB_CT_KPX_GENERATE(copy);
  DB_CT_UTL_FREE_CIP();
  if (text == nullptr) {
    UTL_ERROR_CLEAR();
    return copy;
  }
  CtTable *reread = uniqtest::parse(text);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  if (reread == nullptr) return copy;
  DB_CT_DELETE_CT(copy);
  ++*viaText;
  return reread;
}

void checkSet(const char *name) {
  KPX_SKIP_WITHOUT_SHARED_DATA(std::string(name) + ".kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA(std::string(name) + ".smi");
  std::vector<Molecule> set = readSet(name);
  std::mt19937 rng(5);
  std::map<std::string, std::set<std::string>> byText;    // canonical text -> SMILES
  std::map<std::string, std::set<std::string>> bySmiles;  // SMILES -> canonical texts
  int unread = 0, checked = 0, viaText = 0, mismatches = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    CtTable *ct = uniqtest::parse(set[i].kpx.c_str());
    if (ct == nullptr) {
      ++unread;
      continue;
    }
    std::vector<CtTable *> others;
    for (int k = 0; k < 3; ++k) others.push_back(enteredInOtherOrder(ct, rng, &viaText));
    std::string expected = canonical(ct);
    for (CtTable *other : others) {
      std::string text = other != nullptr ? canonical(other) : "<copy failed>";
      if (text != expected && ++mismatches <= 5)
        ADD_FAILURE() << name << " line " << i + 1 << ": " << set[i].kpx << "\n  " << expected << "\n  " << text;
      DB_CT_DELETE_CT(other);
    }
    byText[expected].insert(set[i].smiles);
    bySmiles[set[i].smiles].insert(expected);
    DB_CT_DELETE_CT(ct);
    ++checked;
  }
  int collisions = 0;
  for (const auto &entry : byText)
    if (entry.second.size() > 1 && ++collisions <= 5) {
      std::string list;
      for (const std::string &s : entry.second) list += " " + s;
      ADD_FAILURE() << name << ": different structures share " << entry.first << ":" << list;
    }
  // Duplicates written in other atom orders in the set must meet as well.
  int split = 0;
  for (const auto &entry : bySmiles)
    if (entry.second.size() > 1 && ++split <= 5) ADD_FAILURE() << name << ": " << entry.first << " has several texts";
  std::printf(
      "[ INFO ] %s: %d molecules numbered (%d not read), %d orders read back from text, "
      "%zu distinct texts, %d order mismatches, %d collisions, %d duplicates apart\n",
      name, checked, unread, viaText, byText.size(), mismatches, collisions, split);
  EXPECT_EQ(split, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(collisions, 0);
  EXPECT_GT(checked, (int)set.size() * 9 / 10);
}

TEST_F(UniqRealData, Wehi10kIsInvariantUnderAtomOrder) { checkSet("wehi10k"); }

TEST_F(UniqRealData, Nci5kIsInvariantUnderAtomOrder) { checkSet("nci5k"); }

// Chirality and double-bond terms, and a congeneric series.
TEST_F(UniqRealData, StereoAndSeriesSetsAreInvariantUnderAtomOrder) {
  checkSet("stereo");
  checkSet("chembl1017");
}

}  // namespace
