// Kekule forms: rule maps and their file rules, the run with its filled
// working copy, control points and undo steps; real-data agreement with the
// Kekule writing of the same molecules.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

int aromaticBonds(const CtTable *ct) {
  int n = 0;
  for (int b = 0; b < ct->bondCount; ++b) n += ct->bonds[b].simpleType == CtBondMaskAromatic;
  return n;
}

// Bond-order sum of every atom, aromatic bonds counted as 1.5 twice over.
std::vector<int> orderSums(const CtTable *ct) {
  std::vector<int> sums((size_t)ct->atomCount, 0);
  for (int b = 0; b < ct->bondCount; ++b) {
    const unsigned int t = ct->bonds[b].simpleType;
    const int order = t == CtBondMaskSingle ? 2 : t == CtBondMaskDouble ? 4 : t == CtBondMaskTriple ? 6 : 3;
    sums[(size_t)ct->bonds[b].atom1] += order;
    sums[(size_t)ct->bonds[b].atom2] += order;
  }
  return sums;
}

class Kekule : public HeapCheckedTest {
 protected:
  void SetUp() override {
    CtTable *warm = DB_IMPORT_KPX("C[1]H:CH:CH:CH:CH:CH:@1");  // the default map lives for the process
    DB_CT_KEKULE(warm);
    DB_CT_DELETE_CT(warm);
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    DB_CT_KEKULE_DELMAP(map);
    DB_CT_DELETE_CT(ct);
    HeapCheckedTest::TearDown();
  }
  bool load(const std::string &rules) {
    // One file per test: ctest runs the tests of this program side by side.
    std::string path =
        ::testing::TempDir() + "kekule_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".defs";
    std::ofstream(path) << rules;
    if (map == nullptr) map = DB_CT_KEKULE_NEWMAP();
    return DB_CT_KEKULE_INIT_MAP(map, path.c_str(), nullptr) == 1;
  }
  // Every text gets a Kekule form, quietly, with every atom's valence filled
  // exactly and no atom added.
  void expectFormsWithEveryValenceFilled(const std::vector<const char *> &cases);
  KekuleMap *map = nullptr;
  CtTable *ct = nullptr;
};

TEST_F(Kekule, NullAndNonAromaticTablesSucceedUntouched) {
  EXPECT_EQ(DB_CT_KEKULE(nullptr), 1);
  ct = DB_IMPORT_KPX("CC=CC");
  char *before = DB_CT_KPX_GENERATE(ct);
  EXPECT_EQ(DB_CT_KEKULE(ct), 1);
  char *after = DB_CT_KPX_GENERATE(ct);
  EXPECT_STREQ(before, after);
  UTL_DMEM_FREE(before, __FILE__, __LINE__);
  UTL_DMEM_FREE(after, __FILE__, __LINE__);
}

TEST_F(Kekule, BenzeneGetsThreeAlternatingDoubleBondsAndNoHydrogens) {
  for (const char *text : {"C[1]H:CH:CH:CH:CH:CH:@1", "C[1]:C:C:C:C:C:@1"}) {  // filled, and open valences
    SCOPED_TRACE(text);
    ct = DB_IMPORT_KPX(text);
    const int atoms = ct->atomCount;
    ASSERT_EQ(DB_CT_KEKULE(ct), 1);
    EXPECT_EQ(ct->atomCount, atoms);
    EXPECT_EQ(aromaticBonds(ct), 0);
    for (int a = 0; a < ct->atomCount; ++a) {
      if (ct->atoms[a].classValue.number != 6) continue;
      int doubles = 0;
      for (int n = 0; n < ct->atoms[a].neighbourCount; ++n)
        doubles += ct->atoms[a].neighbours[n].bond->simpleType == CtBondMaskDouble;
      EXPECT_EQ(doubles, 1) << "atom " << a + 1;
      if (text[4] == 'H') {
        EXPECT_EQ(DB_CT_VALIDATE_ATOM(ct, &ct->atoms[a], nullptr, nullptr), 1);
      }
    }
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
  }
}

TEST_F(Kekule, UnsatisfiableRingFailsAndNamesTheStructure) {
  struct Case {
    const char *regId;
    const char *name;
    const char *shown;
  } cases[] = {{"R-17", "pentagon", "R-17"}, {nullptr, "pentagon", "pentagon"}, {nullptr, nullptr, "UNKNOWN regid"}};
  for (const Case &c : cases) {
    ct = DB_IMPORT_KPX("C[1]H:CH:CH:CH:CH:@1");
    if (c.regId) DB_CT_SET_CT_ATTR(ct, CtCtRegId, c.regId);
    if (c.name) DB_CT_SET_CT_ATTR(ct, CtCtName, c.name);
    capture();
    EXPECT_EQ(DB_CT_KEKULE(ct), 0);
    std::string err = captured();
    EXPECT_TRUE(UTL_ERROR_IS("INVALID_OUTPUT_VALENCES") || UTL_ERROR_IS("AROMATIC BONDS NOT PROCESSED"));
    EXPECT_NE(err.find(std::string(" in DB_CT_KEKULE for ") + c.shown + ".\n"), std::string::npos) << err;
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
  }
}

void Kekule::expectFormsWithEveryValenceFilled(const std::vector<const char *> &cases) {
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    CtTable *structure = DB_IMPORT_KPX(text);
    ASSERT_NE(structure, nullptr);
    const int atoms = structure->atomCount;
    capture();
    EXPECT_EQ(DB_CT_KEKULE(structure), 1);
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(structure->atomCount, atoms);
    EXPECT_EQ(aromaticBonds(structure), 0);
    for (int a = 0; a < structure->atomCount; ++a) {
      const char *message = nullptr;
      int freeValence = -1;
      EXPECT_EQ(DB_CT_VALIDATE_ATOM(structure, &structure->atoms[a], &message, &freeValence), 1)
          << "atom " << a + 1 << ": " << (message ? message : "");
      EXPECT_EQ(freeValence, 0) << "atom " << a + 1;
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(structure);
  }
}

// Five-rings with a three-connected nitrogen or a two-connected O or S, alone
// and fused: every atom ends with its valence filled exactly. A guess that
// gave such a nitrogen a double bond could not be undone (its reversal gave
// it the other one), so imidazole, indole and the triazoles had no form, or
// one that left a ring nitrogen two single bonds.
TEST_F(Kekule, HeteroFiveRingsGetFormsWithEveryValenceFilled) {
  expectFormsWithEveryValenceFilled({
      "C[1]H:NH:CH:N:CH:@1",                                         // imidazole
      "N[1]H:N:CH:CH:CH:@1",                                         // pyrazole
      "N[1](CH3):N:N:CH:CH:@1",                                      // 1-methyl-1,2,3-triazole
      "N[1]H:N:N:N:CH:@1",                                           // 1H-tetrazole
      "N[1]:NH:N:N:CH:@1",                                           // 2H-tetrazole
      "N[1]H:C[2]:C(:CH:CH:@1):CH:CH:CH:CH:@2",                      // indole
      "N[1]H:C[2]:C(:N:CH:@1):CH:CH:CH:CH:@2",                       // benzimidazole
      "N[1](:C[2]:C(:C[3]:C:@1:CH:CH:CH:CH:@3):CH:CH:CH:CH:@2)CH3",  // N-methylcarbazole
      "C[1]H:CH:CH:N[2]:C:@1:CH:CH:CH:CH:@2",                        // indolizine: N in both rings
      "C[1]H:CH:N[2]:C(:N:@1):CH:CH:CH:CH:@2",                       // imidazo[1,2-a]pyridine
      "C[1]H:CH:S:N:CH:@1",                                          // isothiazole
      "S[1]:N:C[2]:C(:N:@1):CH:CH:CH:CH:@2",                         // 2,1,3-benzothiadiazole
      // The snapshot rules hit its bonds several times over: the count of
      // bonds left was too low and the run stopped with bonds aromatic.
      "S[1]:C[2]:N(:C[3]:C(:N:@2):CH:CH:CH:CH:@3):C(:CH:@1)CH3",
  });
}

// A charged two-connected ring O or S (pyrylium, thiopyrylium, their benzo
// forms) takes one double bond like a pyridine nitrogen. Its working copy
// used to get a hydrogen on that atom, which left no form at all.
TEST_F(Kekule, CationicRingOxygenAndSulfurTakeADoubleBond) {
  expectFormsWithEveryValenceFilled({
      "C[1]H:CH:CH:O[+1]:CH:CH:@1",                    // pyrylium
      "CH3C[1]:CH:C(:CH:C(:O[+1]:@1)CH3)SCH3",         // a 2,6-dimethyl-4-thio pyrylium
      "C[1]H:CH:CH:S[+1]:CH:CH:@1",                    // thiopyrylium
      "C[1]H:CH:C[2]:C(:O[+1]:CH:@1):CH:CH:CH:CH:@2",  // isochromenylium
      // A thiazine dye: without its double bond on S the ring N was left two single bonds.
      "CH3N(CH3)C[1]:CH:C[2]:C(:CH:CH:@1):N:C[3]:CH:CH:C(:CH:C:@3:S[+1]:@2)N(CH3)CH3",
      "CH3CH2N(CH2CH3)C[1]:CH:C[2]:O[+1]:C[3]:CH:C(:C[4]:CH:CH:CH:CH:C:@4:C:@3:N:C:@2:CH:CH:@1)NH2",
  });
}

TEST_F(Kekule, FileRulesAreSortedByWhatTheyChange) {
  // Loading twice keeps one copy of the file's rules (mended: loads appended).
  const std::string rules = "C:C C-C\nC:C C=C\nC[1]:C:C:C:@1 C[1]=C-C=C-@1\nC:N C-N N\nC:N C-N NC S\n";
  ASSERT_TRUE(load(rules));
  ASSERT_TRUE(load(rules));
  ct = DB_IMPORT_KPX("C[1]H:CH:CH:CH:CH:CH:@1");
  EXPECT_EQ(DB_CT_KEKULE_MAP(map, ct), 1);
  EXPECT_EQ(aromaticBonds(ct), 0);
}

// The first ring rule's condition holds only at the chlorinated ring; once
// the second rule and the propagation have given that ring its form, the
// condition has no hit left and its rule is set aside, so the other ring
// takes the second rule's double bond (a condition answered from its first
// hit, whose bond has since changed, would let the first rule make that bond
// single).
TEST_F(Kekule, ConditionWhoseHitChangedIsSearchedAgain) {
  ASSERT_TRUE(load("C=C-C:C C=C-C-C ClC:C\nC:C C=C\n"));
  ct = DB_IMPORT_KPX("ClC[1]:CH:CH:C(:CH:CH:@1)C[2]:CH:CH:CH:CH:CH:@2");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_KEKULE_MAP(map, ct), 1);
  char *text = DB_CT_KPX_GENERATE(ct);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "ClC[2]=CHCH=C(CH=CH@2)C[12]=CHCH=CHCH=CH@12");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

// One-time rules are all searched in the table as it was before the first
// of them changed it: the second rule still finds the ring oxygen's aromatic
// bonds after the first has made them single.
TEST_F(Kekule, OneTimeRulesSearchTheUnchangedTable) {
  ASSERT_TRUE(load("C:O C-O\nC:C:O C-C-O\n"));
  ct = DB_IMPORT_KPX("C[1]H:CH:CH:CH:O:@1");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_KEKULE_MAP(map, ct), 1);
  UTL_ERROR_CLEAR();
  char *text = DB_CT_KPX_GENERATE(ct);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "C[1]HCH=CHCHO@1");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

TEST_F(Kekule, BadRuleFilesFailTheLoad) {
  struct Case {
    const char *rules;
    const char *message;
  } cases[] = {
      {"C:C\n", "Kekule rule missing Second KPX.\nLine: C:C\n"},
      {"C:C(C)C C:C:C:C\n", "The bonding pattern is not consistent between the  KPXs on row:\nC:C(C)C -> C:C:C:C\n"},
      {"C:CC C=C\n", "The number of atoms are different in the two KPXs:\nC:CC\nC=C\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rules);
    capture();
    EXPECT_FALSE(load(c.rules));
    EXPECT_NE(captured().find(c.message), std::string::npos);
    UTL_ERROR_CLEAR();
  }
  DB_CT_KEKULE_DELMAP(map);
  map = DB_CT_KEKULE_NEWMAP();
  EXPECT_EQ(DB_CT_KEKULE_INIT_MAP(map, "/nonexistent/kekule.defs", nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
}

TEST_F(Kekule, ValenceCheckReportsTheCallersAtomNumber) {
  struct Case {
    const char *text;
    int result;
    const char *message;
  } cases[] = {
      {"C[1]H:CH:CH:CH:CH:CH:@1", 0, nullptr},
      {"C[1]H:CH:CH:CH:CH:@1", 1, "failed convert to kekule format"},
      // Mended: the failing atom was numbered as in the canonical copy.
      // -1: the number of the five-connected carbon in the caller's table.
      {"OHCH2C(CH3)(CH3)(CH3)CH3", -1, "valence for C val:5 charge:0"},
      {"CH3CH2CH2CH2C(F)(F)(F)F", -1, "valence for C val:5 charge:0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ct = DB_IMPORT_KPX(c.text);
    const char *message = "unset";
    capture();
    int expected = c.result;
    for (int a = 0; expected < 0 && a < ct->atomCount; ++a)
      if (ct->atoms[a].neighbourCount == 5) expected = a + 1;
    EXPECT_EQ(DB_CT_VALID_VALENCES(ct, &message), expected);
    captured();
    if (c.message) {
      ASSERT_NE(message, nullptr);
      EXPECT_STREQ(message, c.message);
    } else {
      EXPECT_EQ(message, nullptr);
    }
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
  }
  const char *message = nullptr;
  EXPECT_EQ(DB_CT_VALID_VALENCES(nullptr, &message), -1);
}

// Molecules on which rules that had found nothing find hits again after
// later bond changes, two of them with no Kekule form: each ends with the
// recorded result and form, so a rule passed over while a change could have
// given it a hit, or searched where its first hit is not the full search's,
// shows as another form (the last one when a ring rule's screen reads bond
// counts not brought up to date at a bond change).
TEST_F(Kekule, RulesThatFoundNothingHitAgainAfterChangesThatCanMatch) {
  std::ifstream in(std::string(KPX_TEST_DATA_DIR) + "/kekule_revived.tsv");
  ASSERT_TRUE(in.good());
  int molecules = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    ASSERT_NE(second, std::string::npos) << line;
    const std::string input = line.substr(0, first), expected = line.substr(second + 1);
    const int code = std::stoi(line.substr(first + 1, second - first - 1));
    ct = DB_IMPORT_KPX(input.c_str());
    ASSERT_NE(ct, nullptr) << input;
    EXPECT_EQ(DB_CT_KEKULE(ct), code) << input;
    UTL_ERROR_CLEAR();
    char *text = DB_CT_KPX_GENERATE(ct);
    ASSERT_NE(text, nullptr) << input;
    EXPECT_EQ(std::string(text), expected) << input;
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    DB_CT_DELETE_CT(ct);
    ct = nullptr;
    ++molecules;
  }
  EXPECT_EQ(molecules, 27);
}

// Every aromatic molecule of the shared set: converted completely, each atom
// with the bond-order sum of its twin in the Kekule writing.
TEST_F(Kekule, SharedDataMatchesItsKekuleTwin) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k-kekule.kpx");
  std::vector<std::string> aromatic = kpxtest::sharedDataLines("wehi10k.kpx");
  std::vector<std::string> kekule = kpxtest::sharedDataLines("wehi10k-kekule.kpx");
  ASSERT_EQ(kekule.size(), aromatic.size());
  int molecules = 0, failed = 0, differ = 0;
  for (size_t i = 0; i < aromatic.size(); ++i) {
    CtTable *a = DB_IMPORT_KPX(aromatic[i].c_str());
    CtTable *k = DB_IMPORT_KPX(kekule[i].c_str());
    if (a != nullptr && k != nullptr && aromaticBonds(a) > 0 && a->atomCount == k->atomCount) {
      ++molecules;
      if (DB_CT_KEKULE(a) != 1 || aromaticBonds(a) != 0) {
        if (++failed <= 10) ADD_FAILURE() << "line " << i + 1 << " has no Kekule form: " << aromatic[i];
      } else if (orderSums(a) != orderSums(k)) {
        if (++differ <= 10) ADD_FAILURE() << "line " << i + 1 << " has other bond-order sums: " << aromatic[i];
      }
    }
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(a);
    DB_CT_DELETE_CT(k);
  }
  printf("kekule: %d aromatic molecules, %d failed, %d with other bond-order sums\n", molecules, failed, differ);
  EXPECT_GT(molecules, 9000);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(differ, 0);
}

}  // namespace
