// Whole-CT style conversion and the non-isomeric form: deferred centres,
// relative stereo classes, removal of invalid values with their warnings,
// Markush parts, and the round trip of real ligands.
#include <cctype>
#include <string>
#include <vector>

#include "support/shared_data.h"
#include "test_ct_chiral_util.h"

using chiraltest::chiralityEntry;
using chiraltest::chiralityOf;
using chiraltest::ChiralTest;
using chiraltest::stereoOf;

namespace {

class ChiralConvertAll : public ChiralTest {};

TEST_F(ChiralConvertAll, NothingToConvertCreatesNoContext) {
  CtTable *ct = kpx("CC(O)C=CC");
  ASSERT_NE(ct, nullptr);
  const long before = UTL_DMEM_LIVE_BLOCKS();
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 1, 1), 1);
  EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), before);
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(nullptr, 0, 2), 0);
}

TEST_F(ChiralConvertAll, StylesKeepOrConvertEveryValue) {
  struct Case {
    int chirality, stereo;
    int atomValue, bondValue;
  } cases[] = {
      {3, 3, CtChiralityR, CtBondStereoE},
      {0, 2, CtChiralityN, CtBondStereoN},
      {1, 0, CtChiralityR, CtBondStereoT},
      {3, 1, CtChiralityR, CtBondStereoE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.chirality) + "," + std::to_string(c.stereo));
    CtTable *ct = kpx("BrC[s=R](Cl)(F)H.FC=[S=E]CF.BrC[s=U](Cl)(F)H");
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, c.chirality, c.stereo), 1);
    EXPECT_EQ(chiralityOf(ct, 2), c.atomValue);
    EXPECT_EQ(stereoOf(ct, 6), c.bondValue);
    EXPECT_EQ(chiralityOf(ct, 11), CtChiralityU);
  }
}

// Br1 C2 Cl3 F4 H5 | O6 C7 C8 H9 H10 | C11 C12 F13 | F14 C15 C16 F17;
// bond 9 is C11=C12 (terminal CH2), bond 12 is C15=C16.
const char kMixed[] = "BrC[s=R](Cl)(F)H.OC[s=S](C)(H)H.C=[S=E]CF.FC=[S=Z]CF";

TEST_F(ChiralConvertAll, InvalidValuesAreRemovedAndReported) {
  CtTable *ct = kpx(kMixed);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION"));  // wins over chirality
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_CT_UTL_CHIRAL_CONVERT_ALL");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityN);
  EXPECT_EQ(chiralityOf(ct, 7), -1);
  EXPECT_EQ(stereoOf(ct, 9), -1);
  EXPECT_EQ(stereoOf(ct, 12), CtBondStereoI);

  ct = kpx("BrC[s=R](Cl)(F)H.OC[s=S](C)(H)H");
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 0, 1), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityN);
  EXPECT_EQ(chiralityOf(ct, 7), -1);
}

TEST_F(ChiralConvertAll, RemovalOfChiralityCanBeSwitchedOff) {
  CtTable *ct = kpx(kMixed);
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL_IF_POSSIBLE(ct, 0, 2, 0), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(chiralityOf(ct, 7), CtChiralityS);  // kept as it was
  EXPECT_EQ(stereoOf(ct, 9), -1);               // bond values always go
  ct = kpx("OC[s=S](C)(H)H");
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL_IF_POSSIBLE(ct, 0, 2, 0), 1);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityS);
}

// Values set without a query expression are removed as well.
TEST_F(ChiralConvertAll, PlainlySetValuesAreRemovable) {
  CtTable *ct = own(DB_CT_CREATE_CT(0, 0));
  for (const char *s : {"C", "C", "O", "C"}) DB_CT_CREATE_ELEM_ATOM(ct, s);
  DB_CT_CREATE_XBOND(ct, 1, 2, 2);
  DB_CT_CREATE_XBOND(ct, 2, 3, 1);
  DB_CT_CREATE_XBOND(ct, 3, 4, 1);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 3, CtChiralityR, 0, 0), 0);
  ASSERT_GT(DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, 1, CtBondStereoE), 0);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(chiralityOf(ct, 3), -1);
  EXPECT_EQ(stereoOf(ct, 1), -1);
}

TEST_F(ChiralConvertAll, RelativeClassesNeedTwoMembers) {
  // Atoms 2 and 7 share class (*, 1); atom 12 is alone in (*, 2).
  CtTable *ct = kpx("BrC[s=R*1](Cl)(F)H.BrC[s=S*1](Cl)(F)H.BrC[s=R*2](Cl)(F)H");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  struct Expect {
    int atom, value, modifier, group;
  } expects[] = {{2, CtChiralityN, 1, 1}, {7, CtChiralityI, 1, 1}, {12, CtChiralityU, 1, 0}};
  for (const Expect &e : expects) {
    SCOPED_TRACE(e.atom);
    const CtAtomAttr *entry = chiralityEntry(ct, e.atom);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value.i, e.value);
    EXPECT_EQ(entry->third.chiral.modifier, e.modifier);
    EXPECT_EQ(entry->third.chiral.group, e.group);
  }
}

// Classes (*, 0) .. (*, 100), two centres each: the last one finds the table
// full and stays unknown, although group 0 is a class that was counted.
TEST_F(ChiralConvertAll, RelativeClassesBeyondAHundredBecomeUnknown) {
  CtTable *ct = own(DB_CT_CREATE_CT(0, 0));
  std::vector<int> centres;
  for (int k = 0; k < 202; ++k) {
    const int c = DB_CT_CREATE_ELEM_ATOM(ct, "C");
    for (const char *s : {"Br", "Cl", "F", "H"}) DB_CT_CREATE_XBOND(ct, c, DB_CT_CREATE_ELEM_ATOM(ct, s), 1);
    ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, c, CtChiralityS, 1, k / 2), 0);
    centres.push_back(c);
  }
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  for (int k = 0; k < 202; ++k) {
    const CtAtomAttr *entry = chiralityEntry(ct, centres[k]);
    ASSERT_NE(entry, nullptr);
    const bool kept = k / 2 < 100;
    EXPECT_EQ(entry->value.i, kept ? CtChiralityI : CtChiralityU) << k;  // S in ascending CIP order is I
    EXPECT_EQ(entry->third.chiral.group, kept ? k / 2 : 0) << k;
    EXPECT_EQ(entry->third.chiral.modifier, 1) << k;
  }
}

// C2 ranks its two branches only by their values: it waits until C4 and C8
// are R/S, and the way back gives the same N/I values.
TEST_F(ChiralConvertAll, DeferredCentresFollowTheirNeighbours) {
  CtTable *ct = kpx("FC[s=N](Cl)(C[s=N](Br)(I)H)C[s=I](Br)(I)H");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 1, 3), 1);
  const int c2 = chiralityOf(ct, 2), c4 = chiralityOf(ct, 4), c8 = chiralityOf(ct, 8);
  EXPECT_TRUE(c2 == CtChiralityR || c2 == CtChiralityS) << c2;
  EXPECT_TRUE(c4 == CtChiralityR || c4 == CtChiralityS) << c4;
  EXPECT_NE(c4, c8);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityN);
  EXPECT_EQ(chiralityOf(ct, 4), CtChiralityN);
  EXPECT_EQ(chiralityOf(ct, 8), CtChiralityI);
}

TEST_F(ChiralConvertAll, MarkushPartsAreConvertedWithoutReport) {
  CtTable *ct = kpx("CC");
  ASSERT_NE(ct, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G1");
  ASSERT_NE(def, nullptr);
  CtTable *good = DB_IMPORT_KPX("BrC[s=R](Cl)(F)H");
  CtTable *bad = DB_IMPORT_KPX("OC[s=S](C)(H)H");
  ASSERT_NE(good, nullptr);
  ASSERT_NE(bad, nullptr);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, good), 0);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, bad), 0);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
  EXPECT_EQ(chiralityOf(good, 2), CtChiralityN);
  EXPECT_EQ(chiralityOf(bad, 2), -1);
  // Styles (3, 3) still walk the parts, changing nothing.
  EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 3, 3), 1);
  EXPECT_EQ(chiralityOf(good, 2), CtChiralityN);
}

TEST_F(ChiralConvertAll, FailureDoesNotStopLaterReports) {
  // The centre's two carbons tie; one of them has a bond without type.
  CtTable *ct = own(DB_CT_CREATE_CT(0, 0));
  for (const char *s : {"C", "F", "Cl", "C", "C", "O", "N"}) DB_CT_CREATE_ELEM_ATOM(ct, s);
  for (int b : {2, 3, 4, 5}) DB_CT_CREATE_XBOND(ct, 1, b, 1);
  DB_CT_CREATE_XBOND(ct, 4, 6, 0);
  DB_CT_CREATE_XBOND(ct, 5, 7, 1);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 1, CtChiralityR, 0, 0), 0);
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_BOND_TYPE"));
  UTL_ERROR_CLEAR();
  CtTable *other = kpx("OC[s=S](C)(H)H");
  EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(other), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION"));
  UTL_ERROR_CLEAR();
}

// The chirality ("s=X") and bond stereo ("S=X") terms of a text, in order.
std::vector<std::string> stereoTerms(const std::string &text) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 2 < text.size(); ++i)
    if ((text[i] == 's' || text[i] == 'S') && text[i + 1] == '=' && (i == 0 || !isalpha((unsigned char)text[i - 1])))
      out.push_back(text.substr(i, 3));
  return out;
}

// Ligands whose centres and double bonds carry CIP labels: to N/I and back
// gives every label again, and the writer in R/S style writes them unchanged.
TEST_F(ChiralConvertAll, RealLigandsRoundTripThroughTheNonIsomericForm) {
  KPX_SKIP_WITHOUT_SHARED_DATA("stereo.kpx");
  int lines = 0, centres = 0, bonds = 0;
  for (const std::string &line : kpxtest::sharedDataLines("stereo.kpx")) {
    ++lines;
    SCOPED_TRACE(line);
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr);
    std::vector<int> atomValues, bondValues;
    for (int a = 1; a <= ct->atomCount; ++a) atomValues.push_back(chiralityOf(ct, a));
    for (int b = 1; b <= ct->bondCount; ++b) bondValues.push_back(stereoOf(ct, b));
    EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    for (int a = 1; a <= ct->atomCount; ++a) {
      if (atomValues[a - 1] < 0) continue;
      ++centres;
      const int v = chiralityOf(ct, a);
      EXPECT_TRUE(v == CtChiralityN || v == CtChiralityI) << "atom " << a;
    }
    for (int b = 1; b <= ct->bondCount; ++b) {
      if (bondValues[b - 1] < 0) continue;
      ++bonds;
      const int v = stereoOf(ct, b);
      EXPECT_TRUE(v == CtBondStereoN || v == CtBondStereoI) << "bond " << b;
    }
    EXPECT_EQ(DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 1, 1), 1);
    for (int a = 1; a <= ct->atomCount; ++a) EXPECT_EQ(chiralityOf(ct, a), atomValues[a - 1]) << "atom " << a;
    for (int b = 1; b <= ct->bondCount; ++b) EXPECT_EQ(stereoOf(ct, b), bondValues[b - 1]) << "bond " << b;

    // Back to N/I, then written in R/S style.
    EXPECT_EQ(DB_CT_UTL_MAKE_NI_FORMAT(ct), 1);
    DB_CT_KPX_SET_CHIRALITY_TYPE(1, 1);
    char *text = DB_CT_KPX_GENERATE(ct);
    DB_CT_KPX_SET_CHIRALITY_TYPE(0, 2);
    if (text == nullptr) {
      ADD_FAILURE() << "writer failed: " << (UTL_ERROR_GET_CODE() ? UTL_ERROR_GET_CODE() : "");
      UTL_ERROR_CLEAR();
    } else {
      EXPECT_EQ(stereoTerms(text), stereoTerms(line));
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
    }
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(lines, 210);
  EXPECT_EQ(centres, 56);
  EXPECT_EQ(bonds, 14);
}

}  // namespace
