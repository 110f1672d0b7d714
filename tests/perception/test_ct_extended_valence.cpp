// Extended valences: loading the definition table (from definition files
// written into a tables directory of the test's own), finding, attaching,
// removing and testing extended-valence atoms, and the shipped definitions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/read_cts_test.h"

namespace {

class ExtendedValenceTest : public ReadCtsTest {
 protected:
  void SetUp() override {
    // Tables of other modules are read from the real tables directory
    // before a test points the lookup at its own: the global Markush
    // definitions (first read) and the aromaticity rules.
    CtTable *warm = DB_IMPORT_KPX("C[1]H=CHCH=CHCH=CH@1");
    DB_CT_NORM_AROM(warm);
    DB_CT_DELETE_CT(warm);
    ReadCtsTest::SetUp();
  }
  void TearDown() override {
    DB_CT_EXTENDED_VALENCE_CLEAR();
    UTL_TABLES_SET_DIR(nullptr);
    ReadCtsTest::TearDown();
  }
  // The test's own tables directory (tests may run in parallel processes).
  static std::string tablesDir() {
    std::string directory =
        ::testing::TempDir() + "extval_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    mkdir(directory.c_str(), 0700);
    return directory;
  }
  // Points the tables directory at the test's own, holding only this
  // definition file.
  static void definitions(const std::string &text) {
    std::string directory = tablesDir();
    std::ofstream(directory + "ExtendedValences.defs") << text;
    UTL_TABLES_SET_DIR(directory.c_str());
  }
  // The total and the per-atom ids of a find.
  static int find(CtTable *ct, std::vector<int> *ids) {
    int *defs = nullptr;
    int total = DB_CT_EXTENDED_VALENCE_FIND(ct, &defs);
    ids->assign(defs, defs == nullptr ? defs : defs + ct->atomCount);
    if (defs != nullptr) UTL_DMEM_FREE(defs, __FILE__, __LINE__);
    return total;
  }
  // Class and class value of the atoms from the 1-based atom first on.
  static std::vector<std::pair<int, int>> atomsFrom(CtTable *ct, int first) {
    std::vector<std::pair<int, int>> atoms;
    for (int a = first; a <= ct->atomCount; ++a)
      atoms.push_back({(int)ct->atoms[a - 1].atomClass, ct->atoms[a - 1].classValue.number});
    return atoms;
  }
};

TEST_F(ExtendedValenceTest, TableStopsAtOneHundredDefinitionsAndLoadsThem) {
  std::string lines;
  for (int i = 0; i < 105; ++i) lines += "C<EVC=1>\n";
  definitions(lines);
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_INIT(), 1);
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_INIT(), 1);  // loaded once
  EXPECT_EQ(captured(), "ERROR:  maximum of 100 extended valence definition may be defined\n");
  std::vector<int> ids;
  EXPECT_EQ(find(read("CO"), &ids), 100);
  EXPECT_EQ(ids, (std::vector<int>{100, -1}));
}

TEST_F(ExtendedValenceTest, LaterDefinitionNamesTheAtomWhileTheTotalCountsBoth) {
  definitions("# two definitions match the carbon of methanol\nC<EVC=1>\nCO<EVC=2>\nN<EVC=3>\n");
  std::vector<int> ids;
  EXPECT_EQ(find(read("CO"), &ids), 3);
  EXPECT_EQ(ids, (std::vector<int>{2, -1}));
  EXPECT_EQ(find(read("S"), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{-1}));
  EXPECT_FALSE(UTL_ERROR_IS_SET());

  // The table is released and read again: ids start at 1.
  DB_CT_EXTENDED_VALENCE_CLEAR();
  definitions("N<EVC=3>\n");
  EXPECT_EQ(find(read("CN"), &ids), 3);
  EXPECT_EQ(ids, (std::vector<int>{-1, 1}));
}

TEST_F(ExtendedValenceTest, FillBondsByTheDefinitionsBondType) {
  definitions("N<EVC=1>\nO<EVC=1;EVB=5>\nS<EVC=2;EVB=2>\n");
  CtTable *ct = read("NCOCS");
  ASSERT_EQ(DB_CT_EXTENDED_VALENCE_FILL(ct), 1);
  ASSERT_EQ(ct->atomCount, 9);
  struct Bond {
    int carrier, count;
    unsigned int mask;
  };
  std::vector<Bond> bonds;
  for (int b = ct->bondCount - 3; b <= ct->bondCount; ++b) {
    int count = -1;
    unsigned int mask = 0;
    DB_CT_GET_BOND_TYPE(ct, b, &count, &mask);
    bonds.push_back({ct->bonds[b - 1].atom1 + 1, count, count > 0 ? mask : 0});
  }
  // No EVB and EVB 5 make bonds without a type; EVB 2 double bonds.
  EXPECT_EQ(bonds[0].carrier, 1);
  EXPECT_EQ(bonds[0].count, 0);
  EXPECT_EQ(bonds[1].carrier, 3);
  EXPECT_EQ(bonds[1].count, 0);
  for (int k : {2, 3}) {
    EXPECT_EQ(bonds[(size_t)k].carrier, 5);
    EXPECT_EQ(bonds[(size_t)k].count, 1);
    EXPECT_EQ(ct->bonds[ct->bondCount - 3 + k - 1].simpleType, (unsigned int)CtBondMaskDouble);
  }
  for (int a = 6; a <= 9; ++a) EXPECT_EQ(DB_CT_EXTENDED_VALENCE_IS_TRULY_EV(ct, a), 1) << a;
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_IS_TRULY_EV(ct, 5), 0);
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_IS_TRULY_EV(ct, 0), 0);
  EXPECT_EQ(captured(), "ERROR: Atom 0 not defined in DB_CT_EXTENDED_VALENCE_IS_TRULY_EV\n");
}

TEST_F(ExtendedValenceTest, FillersTakeTheKindAskedForAndRemovalKeepsThem) {
  definitions("C<EVC=3>\n");
  struct Case {
    const char *type;
    std::vector<std::pair<int, int>> added;
  } cases[] = {
      {"X", {{CtAtomXGroup, 1}, {CtAtomXGroup, 2}, {CtAtomXGroup, 3}}},
      {"X7", {{CtAtomXGroup, 7}, {CtAtomXGroup, 7}, {CtAtomXGroup, 7}}},
      {"Xe", {{CtAtomXGroup, 0}, {CtAtomXGroup, 0}, {CtAtomXGroup, 0}}},
      {"Any", {{CtAtomGeneric, 0}, {CtAtomGeneric, 0}, {CtAtomGeneric, 0}}},
      {"Cl", {{CtAtomElement, 17}, {CtAtomElement, 17}, {CtAtomElement, 17}}},
  };
  for (const Case &c : cases) {
    CtTable *ct = read("CO");
    std::vector<int> ids;
    ASSERT_EQ(find(ct, &ids), 3);
    EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(ct, ids.data(), c.type), 1) << c.type;
    EXPECT_EQ(atomsFrom(ct, 3), c.added) << c.type;
    // Extended-valence atoms go, the typed ones stay.
    ASSERT_EQ(DB_CT_EXTENDED_VALENCE_FILL(ct), 1);
    EXPECT_GE(ct->atomCount, 8);
    ASSERT_EQ(DB_CT_EXTENDED_VALENCE_REMOVE(ct), 1);
    EXPECT_EQ(atomsFrom(ct, 3), c.added) << c.type;
  }

  CtTable *ct = read("CO");
  std::vector<int> ids;
  find(ct, &ids);
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(ct, ids.data(), "any"), 0);  // no element symbol
  EXPECT_NE(captured(), "");
  UTL_ERROR_CLEAR();

  CtTable *empty = DB_CT_CREATE_CT(0, 0);
  int none = -1;
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(empty, &none, "X"), 1);
  EXPECT_EQ(empty->atomCount, 0);
  DB_CT_DELETE_CT(empty);
}

TEST_F(ExtendedValenceTest, FillWithTypeRefusesIdsTheTableDoesNotHold) {
  definitions("C<EVC=1>\n");
  CtTable *ct = read("CC");
  ASSERT_EQ(DB_CT_EXTENDED_VALENCE_INIT(), 1);
  std::vector<int> ids = {1, 2};
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(ct, ids.data(), nullptr), 0);
  EXPECT_EQ(captured(),
            "ERROR: extended valence definition 2 of atom 2 not loaded in DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE\n");
  EXPECT_EQ(ct->atomCount, 2);
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(nullptr, ids.data(), nullptr), 0);
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(ct, nullptr, nullptr), 0);
  EXPECT_EQ(captured(),
            "Invalid input to DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(1).\n"
            "Invalid input to DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(2).\n");
}

// A load the line reader stops fails with its own message and an error
// pending, and is tried again; only a file that cannot be opened says so.
TEST_F(ExtendedValenceTest, FailedLoadsSayWhyAndAreTriedAgain) {
  std::string path = tablesDir() + "ExtendedValences.defs";
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"C<EVC=1>\nCX1X2<EVC=1>\n",
       "R,X or Rx Groups may not be bonded to other R,X or Rx groups"
       "ERROR:  Can't create search pattern forextended valence definition 1\n"},
      {"C<EVC=1>\nO<EVB=1>\n", "Can't parse EVC attribute from ct\n"},
  };
  for (const Case &c : cases) {
    definitions(c.text);
    capture();
    EXPECT_EQ(DB_CT_EXTENDED_VALENCE_INIT(), 0);
    EXPECT_EQ(captured(), std::string(c.message) + "ERROR:  extended valence definitions of " + path + " not loaded\n");
    EXPECT_TRUE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
    capture();
    std::vector<int> ids;
    EXPECT_EQ(find(read("C"), &ids), 0);
    captured();
    EXPECT_TRUE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
  }
  // A line that is no KPX text is reported and passed over.
  definitions("C<EVC=1>\nC(((<EVC=1>\nO<EVC=2>\n");
  capture();
  std::vector<int> ids;
  EXPECT_EQ(find(read("CO"), &ids), 3);
  EXPECT_NE(captured(), "");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_EXTENDED_VALENCE_CLEAR();

  std::string missing = tablesDir() + "absent";
  UTL_TABLES_SET_DIR(missing.c_str());
  capture();
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_FILL(read("C")), 0);
  EXPECT_EQ(captured(), "Error opening file " + missing + "/ExtendedValences.defs\n");
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
}

TEST_F(ExtendedValenceTest, ShippedDefinitionsMarkExpandedOctets) {
  UTL_TABLES_SET_DIR(KPX_SOURCE_TABLES_DIR);
  struct Case {
    const char *kpx;
    int total;
  } cases[] = {
      {"CS(=O)C", 2},          // sulfoxide
      {"CS(=O)(=O)C", 4},      // sulfone
      {"OS(=O)(=O)O", 4},      // sulfuric acid
      {"CS[+1](O[-1])C", 0},   // charges separated: an octet
      {"CSC", 0},              // sulfide
      {"OP(=O)(O)O", 2},       // phosphoric acid
      {"CP(C)C", 0},           // phosphine
      {"OCl(=O)(=O)=O", 6},    // perchloric acid
      {"CI(=O)=O", 4},         // iodyl
      {"C[1]:C:C:C:S:@1", 0},  // thiophene
  };
  for (const Case &c : cases) {
    std::vector<int> ids;
    EXPECT_EQ(find(read(c.kpx), &ids), c.total) << c.kpx;
    EXPECT_FALSE(UTL_ERROR_IS_SET()) << c.kpx;
  }
  CtTable *dmso = read("CS(=O)C");
  ASSERT_EQ(DB_CT_EXTENDED_VALENCE_FILL(dmso), 1);
  EXPECT_EQ(atomsFrom(dmso, 5),
            (std::vector<std::pair<int, int>>{{CtAtomExtendedValence, 0}, {CtAtomExtendedValence, 0}}));
  EXPECT_EQ(DB_CT_EXTENDED_VALENCE_REMOVE(dmso), 1);
  EXPECT_EQ(dmso->atomCount, 4);
}

}  // namespace
