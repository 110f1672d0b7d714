// The CT text dump: the listing's lines for atoms, bonds, attribute texts
// and Markush definitions.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "core/ct_test_support.h"
#include "kpxchem/core.h"

namespace {

// Compares the dump as text: dump() captures it through a temporary file, and tests look for whole
// lines because spacing and punctuation are part of the listing.
class DumpTest : public CtTest {
 protected:
  static std::string dump(CtTable *ct, int expected = 1) {
    FILE *f = tmpfile();
    DB_CT_DUMP_SET_FP(f);
    EXPECT_EQ(DB_CT_DUMP_CT(ct), expected);
    // The dump's stream is a setting that outlives the call, so it is cleared before the file is
    // closed.
    DB_CT_DUMP_SET_FP(nullptr);
    std::string text;
    // Going back to the start also makes the switch from writing to reading on the same stream
    // valid.
    rewind(f);
    for (int c; (c = fgetc(f)) != EOF;) text += (char)c;
    fclose(f);
    return text;
  }
  // Hand-made atom entries, for values the setters refuse.
  static CtAtomAttr *entries(CtAtom *atom, int n) {
    // Replaces the array without freeing an earlier one, so it suits only an atom without
    // attributes. The zeroed entries let a test set just the fields it needs; presenceMask is left
    // to the caller.
    atom->attrs = (CtAtomAttr *)UTL_DMEM_CALLOC((size_t)n, sizeof(CtAtomAttr), __FILE__, __LINE__);
    atom->attrCount = atom->attrCapacity = (unsigned short)n;
    return atom->attrs;
  }
};

TEST_F(DumpTest, OneCarbon) {
  CtTable *ct = chain({"C"});
  EXPECT_EQ(dump(ct),
            "CONNECTION TABLE\nAtoms: 1\nBonds: 0\nRings: 0\n***** ATOMS *****\n"
            "1  : AtomElement, Atomic# 6, BondCount 0\n\tAttributes: !RING,!N,Covered=N\n"
            "\tExtended connectivity: 0\n***** BONDS *****\nMARKUSH DEFS\n");
}

TEST_F(DumpTest, NullWritesNothing) {
  DB_CT_DUMP_SET_FP(nullptr);
  EXPECT_EQ(DB_CT_DUMP_CT(nullptr), 1);
  EXPECT_EQ(dump(nullptr), "");
}

TEST_F(DumpTest, BondLines) {
  CtTable *ct = DB_IMPORT_KPX("C-[rc=x]C=C");
  ASSERT_NE(ct, nullptr);
  owned_.push_back(ct);
  // Affects the second bond, listed as 2 because bond lines count from 1, while atom and bond
  // numbers inside the lines count from 0.
  ct->bonds[1].simpleType = 3;
  std::string text = dump(ct);
  EXPECT_NE(
      text.find(
          "1  :   0-1  , STYPE:NOT_SIMPLE !RING 8000 Extended connectivity: 0 ,1(ReactionCenter=x,TYPE=SINGLE)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("2  :   1-2  , STYPE:NONE"), std::string::npos) << text;
  EXPECT_NE(text.find("\tBonds (Bond#:Atom#):   0:0,  1:2,\n"), std::string::npos) << text;
}

TEST_F(DumpTest, AtomAttributeTexts) {
  CtTable *ct = chain({"C"});
  CtAtom *atom = &ct->atoms[0];
  CtAtomAttr *e = entries(atom, 8);
  e[0].code = CtAtomChirality;
  e[0].value.i = 9;
  e[1].code = CtAtomChirality;
  e[1].value.i = CtChiralityR;
  e[2].code = CtAtomChirality;
  e[2].value.i = CtChiralityS;
  // Modifier and group are appended to the S, giving "C=SR2".
  e[2].third.chiral.modifier = 1;
  e[2].third.chiral.group = 2;
  e[3].code = CtAtomFormalCharge;
  e[3].value.i = -1;
  e[4].code = CtAtomFormalCharge;
  e[4].value.i = -1;
  // Left at zero, as in e[3], the charge prints as plain "-1"; with a comparison it becomes
  // "charge>=-1".
  e[4].second.i = QueryCompareGe;
  e[5].code = CtAtomMolWeight;
  // A 1 here selects the single number in third.d; the zero in e[6] selects the range.
  e[5].value.i = 1;
  e[5].third.d = 180.5;
  e[6].code = CtAtomMolWeight;
  e[6].third.range = DB_CT_CREATE_RANGE();
  // The open lower end prints as "*", giving "MW=*-250.000".
  e[6].third.range->open = CtRangeLowOpen;
  e[6].third.range->high = 250;
  e[7].code = CtAtomHc;
  // The listing shows this mask in hexadecimal: 80640 contains 80000, which is the 524288 printed
  // in decimal for the kind without a text.
  atom->presenceMask = CtAtomChirality | CtAtomFormalCharge | CtAtomMolWeight | CtAtomHc;
  std::string text = dump(ct);
  EXPECT_NE(text.find("\tAttribute List: 80640 C=Unknown chirality value,C=R,C=SR2,-1,charge>=-1,MW=180.500,"
                      "MW=*-250.000,<UnknownAtomAttr 524288>\n"),
            std::string::npos)
      << text;
}

TEST_F(DumpTest, MarkushPartsAreListedWithTheirText) {
  CtTable *ct = DB_IMPORT_KPX("CG1{G1:N,O}");
  ASSERT_NE(ct, nullptr);
  owned_.push_back(ct);
  std::string text = dump(ct);
  EXPECT_NE(text.find("2  : MarkushRef,  Name= G1, BondCount 1, BondOrderingCount 0\n"), std::string::npos) << text;
  // Each part is headed by its own text, here N, before its nested table.
  EXPECT_NE(text.find("MARKUSH DEFS\nPart Count:  2\nMARKUSH PART\nN\nCONNECTION TABLE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Markush Class:  "), std::string::npos) << text;
  UTL_ERROR_CLEAR();
}

}  // namespace
