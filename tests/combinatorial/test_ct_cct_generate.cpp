// The XR connection string and combinatorial CTs built from member files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cct_gen_test_support.h"

namespace {

// Builds combinatorial CTs with DB_CT_CCT_GENERATE_CCT and inspects the tables that result. A test
// writes member files such as lib.X1 into the test folder, then generate() parses the core, stores
// the XR string on it as an attribute and runs the call. In the result, replaced atoms refer to
// Markush definitions, which defOf() finds by name and whose parts are the members. Faults give
// null and an error code, cleared before the next case.
class CctGenerate : public CctGenTest {
 protected:
  // The combinatorial CT of a core text whose XR string is xr, member files
  // named base (in the test folder) + "." + group; owned by the test.
  CtTable *generate(const std::string &core, const std::string &xr, const std::string &base = "lib") {
    CtTable *ct = kpx(core.c_str());
    if (ct == nullptr) return nullptr;
    EXPECT_NE(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, xr.c_str(), "XR"), 0);
    CtTable *made = DB_CT_CCT_GENERATE_CCT((dir_ + "/" + base).c_str(), ct, nullptr);
    return made != nullptr ? own(made) : nullptr;
  }
  // Searches only the table's own atoms, not those inside members, and returns the definition of
  // the first match or null. The name is tested for null first because a std::string cannot be
  // built from a null pointer.
  static const MarkushDef *defOf(CtTable *ct, const char *name) {
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      if (atom.atomClass == CtAtomMarkushRef && atom.classValue.name != nullptr &&
          std::string(atom.classValue.name) == name)
        return atom.markushDef;
    }
    return nullptr;
  }
  // Takes an index from 0, unlike the atom numbers in XR strings, which start at 1. Gives -1 for
  // an atom without a chirality attribute.
  static int chiralityOf(CtTable *ct, int atom) {
    const CtAtom &a = ct->atoms[atom];
    for (int k = 0; k < a.attrCount; ++k)
      if (a.attrs[k].code == CtAtomChirality) return a.attrs[k].value.i;
    return -1;
  }
};

TEST_F(CctGenerate, XrStringFaultsAreFatal) {
  // Atom 3 of CCCC has two neighbours, so "3,X1" needs R numbers, while the end atom 4 does not.
  // The number after "=" must be a bonded neighbour; left out, it is reported as 0.
  struct Case {
    const char *core, *xr, *code, *message;
  } cases[] = {
      {"CCCC", "3,X1", "NO-R-ATOM-SPECIFIED", "MULTI_VALENT_ATOM_MISSING_R_ATOM"},
      {"CCCCCCC", "3,X1R2=7", "INVALID-BOND", "ATOMID 3 NOT CONNECTED TO ATOMID 7"},
      {"CCCC", "3,X1R2", "INVALID-BOND", "ATOMID 3 NOT CONNECTED TO ATOMID 0"},
      {"CCCC", "0,X1", "INVALID-ATOM-ID", "INVALID ATOM ID IN XR STRING"},
      {"CCCC", "5,X1", "INVALID-ATOM-ID", "INVALID ATOM ID IN XR STRING"},
      {"CCCC", "4,X1R1=9", "INVALID-ATOM-ID", "INVALID ATOM ID IN XR STRING"},
      {"CCCC", "3,X1R0=4", "INVALID-ATOM-ID", "INVALID R INDEX IN XR STRING"},
      {"CCCC", "4,X1;a3,X2", "PARSE_FAILED", "EXPECTED A NUMBER, FOUND \"a3\""},
      {"CCCC", "3,X1Rx=4", "PARSE_FAILED", "EXPECTED A NUMBER, FOUND \"x\""},
      {"CCCC", "4,../X1", "PARSE_FAILED", "EXPECTED A GROUP NAME, FOUND \"../X1\""},
  };
  // No member file is written in this test, so the fault has to come from the string itself, as
  // the function name checked below confirms.
  for (const Case &c : cases) {
    EXPECT_EQ(generate(c.core, c.xr), nullptr) << c.xr;
    EXPECT_EQ(code(), c.code) << c.xr;
    EXPECT_EQ(message(), c.message) << c.xr;
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "ParseXRString") << c.xr;
    UTL_ERROR_CLEAR();
  }
}

TEST_F(CctGenerate, GroupsBecomeMarkushSitesNamedByTheirFiles) {
  // The first MARKUSH_NAME wins and is written with a capital first letter. A file without one,
  // like lib.X2, gives the name Y_02 from its group.
  write("lib.X1", "# amines\n#@MARKUSH_NAME amines\nNR1\nOR1\n#@MARKUSH_NAME later\n");
  write("lib.X2", "ClR1\nBrA1\n");
  // An entry without "," is ignored; white space in the group name is skipped.
  CtTable *ct = generate("CC(F)CI", "junk;3, X 1;5,X2");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR(ct, nullptr)), "CC(Amines)CY_02{Amines:N|O}{Y_02:Cl|Br}");
  const MarkushDef *amines = defOf(ct, "Amines");
  ASSERT_NE(amines, nullptr);
  ASSERT_EQ(amines->partCount, 2);
  int count = 0, *atoms = nullptr, *valences = nullptr;
  EXPECT_NE(DB_CT_GET_CT_ATTR(amines->parts[1], CtCtValenceMap, &count, &atoms, &valences), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(atoms[0], 1);
  // An attachment atom is an attachment point as an R atom is.
  EXPECT_NE(DB_CT_GET_CT_ATTR(defOf(ct, "Y_02")->parts[1], CtCtValenceMap, &count, &atoms, &valences), 0);
  ct = generate("C", "");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->atomCount, 1);
  // The string is also found under the attribute name XRLIST, and a core without atoms gives a
  // result without atoms.
  CtTable *empty = own(DB_CT_CREATE_CT(0, 0));
  DB_CT_SET_CT_ATTR(empty, CtCtUserValue, "", "XRLIST");
  CtTable *made = DB_CT_CCT_GENERATE_CCT("lib", empty, "named");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(own(made)->atomCount, 0);
}

TEST_F(CctGenerate, TwoAttachmentsOnOnePlaceholderAreOrderedByRIndex) {
  write("lib.X1", "R1CCR2\nR2NCCR1\n");
  // In FCBr the carbon is atom 2: R1 goes to the bromine, atom 3, and R2 to the fluorine, atom 1.
  // Bromine must therefore come first among the neighbours although its atom number is higher.
  CtTable *ct = generate("FCBr", "2,X1R1=3;2,X1R2=1");
  ASSERT_NE(ct, nullptr);
  const CtAtom &site = ct->atoms[1];
  ASSERT_EQ(site.atomClass, (unsigned)CtAtomMarkushRef);
  EXPECT_EQ(site.declaredOrderCount, 2);
  ASSERT_EQ(site.neighbourCount, 2);
  EXPECT_EQ(site.neighbours[0].order, 1);
  EXPECT_EQ(ct->atoms[site.neighbours[0].neighbour].classValue.number, 35);
  EXPECT_EQ(site.neighbours[1].order, 2);
  const MarkushDef *def = defOf(ct, "Y_01");
  ASSERT_NE(def, nullptr);
  int count = 0, *atoms = nullptr, *valences = nullptr;
  ASSERT_NE(DB_CT_GET_CT_ATTR(def->parts[1], CtCtValenceMap, &count, &atoms, &valences), 0);
  ASSERT_EQ(count, 2);
  // Atoms are numbered after the R atoms are removed: R2NCCR1 becomes N 1, C 2, C 3.
  EXPECT_EQ(atoms[0], 3);  // R1 sat on the last carbon
  EXPECT_EQ(atoms[1], 1);
}

TEST_F(CctGenerate, AmbiguousValencesAreReportedOnceAndKept) {
  // Members with one and with two attachments are mixed. Only the first that differs, N(R1)R2, is
  // reported, and all four stay in the definition.
  write("lib.X1", "NR1\nN(R1)R2\nOR1\nS(R1)R2\n");
  capture();
  CtTable *ct = generate("CCl", "2,X1");
  EXPECT_EQ(captured(), "### Ambiguous Valences detected\nN(R1)R2\n");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(defOf(ct, "Y_01")->partCount, 4);
}

TEST_F(CctGenerate, ParitiesTurnOverWhenTheRAtomStandsAtAnOddPosition) {
  // Counted from 0, R1 stands at place 1, 0 and 2 among the neighbours. Moving it to the front
  // from place 1 is one swap, which turns N into I; from 0 or 2 it is an even number, so N stays.
  write("lib.X1", "C[s=N](F)(R1)Cl\nC[s=N](R1)(F)Cl\nC[s=N](F)(Cl)R1\n");
  CtTable *ct = generate("CI", "2,X1");
  ASSERT_NE(ct, nullptr);
  const MarkushDef *def = defOf(ct, "Y_01");
  ASSERT_EQ(def->partCount, 3);
  EXPECT_EQ(chiralityOf(def->parts[0], 0), CtChiralityI);
  EXPECT_EQ(chiralityOf(def->parts[1], 0), CtChiralityN);
  EXPECT_EQ(chiralityOf(def->parts[2], 0), CtChiralityN);
}

TEST_F(CctGenerate, NestedMembersAreBuiltFromFilesBesideThem) {
  // A member may carry its own XR string after a space, with CORE_NAME choosing the file base. Its
  // atom numbers leave out the R atoms, so 2 is the last carbon.
  write("lib.X1", "R1CC<CORE_NAME=\"sub\"> 2,X1\nOR1\n");
  write("sub.X1", "#@MARKUSH_NAME  amine_LIST\nFR1\nClR1\n");
  CtTable *ct = generate("CBr", "2,X1");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE_NOATTR(ct, nullptr)), "CY_01{Amine_list:F|Cl}{Y_01:CAmine_list|O}");
  EXPECT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1);
  // The nested list gives two products, with F and Cl, and the O member one more.
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(ct), 3);
}

TEST_F(CctGenerate, MemberFileFaultsFailTheRun) {
  struct Case {
    const char *members;  // of lib.X1
    // Null means the run must succeed.
    const char *code;
  } cases[] = {
      // The nested member reads lib.X1 again, which is open.
      {"R1CC 2,X1\n", "INFINITE-RECURSION"},
      {"R1CC<CORE_NAME=\"../lib\"> 2,X1\n", "INVALID-CORE-NAME"},
      {"R1CC<CORE_NAME=\"sub/lib\"> 2,X1\n", "INVALID-CORE-NAME"},
      {"R1CC<CORE_NAME=\"absent\"> 2,X1\n", "ERROR-OPENING-FILE"},
      // Lines that do not parse are skipped, six in a row end the run.
      {"C(\nC(\nC(\nC(\nC(\nNR1\n", nullptr},
      {"C(\nC(\nC(\nC(\nC(\nC(\nNR1\n", "INFINITE-RECURSION"},
  };
  // Each case overwrites the same lib.X1, so no members carry over.
  for (const Case &c : cases) {
    write("lib.X1", c.members);
    capture();
    CtTable *ct = generate("CBr", "2,X1");
    captured();
    if (c.code == nullptr) {
      EXPECT_NE(ct, nullptr) << c.members;
    } else {
      EXPECT_EQ(ct, nullptr) << c.members;
      EXPECT_EQ(code(), c.code) << c.members;
    }
    UTL_ERROR_CLEAR();
  }
  // A group without a member file fails when that file is opened.
  EXPECT_EQ(generate("CBr", "2,X7"), nullptr);
  EXPECT_EQ(code(), "ERROR-OPENING-FILE");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_CCT_GENERATE_CCT(nullptr, kpx("C"), nullptr), nullptr);
  EXPECT_EQ(code(), "NO-CORE-NAME");
  UTL_ERROR_CLEAR();
  // This core has no XR attribute at all, which is an error of its own.
  EXPECT_EQ(DB_CT_CCT_GENERATE_CCT("lib", kpx("C"), nullptr), nullptr);
  EXPECT_EQ(code(), "NO_XR_STRING");
}

}  // namespace
