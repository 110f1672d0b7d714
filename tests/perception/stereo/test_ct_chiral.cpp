// Single chirality and double-bond stereo values: conversion between the
// conventions, the D/L template order, removal, the stereocentre test and
// the bit mask of a bond expression.
#include <array>
#include <string>

#include "test_ct_chiral_util.h"

using chiraltest::chiralityOf;
using chiraltest::ChiralTest;
using chiraltest::stereoOf;

namespace {

class ChiralValues : public ChiralTest {};

// Placed in the result argument before a call; finding it there afterwards shows that the call
// wrote nothing.
const int kUntouched = -7;

// BrC(Cl)(F)H ranks 1,3,4,5 (even); ClC(Br)(F)H ranks 3,1,4,5 (odd).
TEST_F(ChiralValues, ChiralityConvertsThroughTheCipParity) {
  // In the first text the neighbour order is even, so R gives N. Writing Cl first swaps one pair
  // of ranks, 3,1,4,5, and the same R gives I.
  struct Case {
    const char *text;
    // Style 0 asks for N or I, 1 for R or S, 2 for D or L, and 3 leaves the value as it is.
    int atom, value, style;
    // 1 means converted, 0 that the centre cannot express the value, 2 that it has to be asked
    // again later, and -1 a bad atom or value. Only -1 comes with a message in these cases.
    int result, out;
    const char *message;
  } cases[] = {
      {"BrC(Cl)(F)H", 2, CtChiralityR, 0, 1, CtChiralityN, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityS, 0, 1, CtChiralityI, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityN, 1, 1, CtChiralityR, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityI, 1, 1, CtChiralityS, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityR, 1, 1, CtChiralityR, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityI, 0, 1, CtChiralityI, ""},
      {"ClC(Br)(F)H", 2, CtChiralityR, 0, 1, CtChiralityI, ""},
      {"ClC(Br)(F)H", 2, CtChiralityI, 1, 1, CtChiralityR, ""},
      {"ClC(Br)(F)H", 2, CtChiralityN, 1, 1, CtChiralityS, ""},
      // U and the style "unchanged" pass through, even for an atom out of range.
      {"BrC(Cl)(F)H", 99, CtChiralityU, 1, 1, CtChiralityU, ""},
      {"BrC(Cl)(F)H", 99, CtChiralityR, 3, 1, CtChiralityR, ""},
      // Values that cannot be expressed at the centre.
      {"CCO", 2, CtChiralityR, 0, 0, kUntouched, ""},        // carbon with two neighbours
      {"CC(C)(O)N", 2, CtChiralityN, 1, 0, kUntouched, ""},  // tied neighbours
      {"BrC(Cl)(F)H", 2, CtChiralityA, 1, 0, CtChiralityA, ""},
      {"BrC(Cl)(F)H", 2, CtChiralityR, 5, 0, kUntouched, ""},
      // Rests on N values of other centres: asked again later.
      {"FC(Cl)(C[s=N](Br)(I)H)C[s=N](Br)(I)H", 2, CtChiralityN, 1, 2, kUntouched, ""},
      {"BrC(Cl)(F)H", 99, CtChiralityR, 1, -1, kUntouched, "ERROR: Atom 99 not defined in DB_CT_CHIRAL_CONVERT\n"},
      {"BrC(Cl)(F)H", 2, 9, 1, -1, kUntouched, "Chirality value 9 not handled in DB_CT_CHIRAL_CONVERT\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " atom " + std::to_string(c.atom) + " value " + std::to_string(c.value) +
                 " style " + std::to_string(c.style));
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    int out = kUntouched;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_CT_CHIRAL_CONVERT(ct, c.atom, c.value, c.style, &out, nullptr), c.result);
    // Compared even where the expected message is empty, so the cases that quietly give 0 or 2
    // must print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(out, c.out);
    UTL_ERROR_CLEAR();  // range errors leave a trace only
  }
}

TEST_F(ChiralValues, DlConversionsFollowTheTemplateParity) {
  // C1 with H2, C3=O4, O5-C6 and the carbon C7 of a tert-butyl: the template's shape.
  CtTable *ct = kpx("C(H)(C=O)(OC)C(C)(C)C");
  ASSERT_NE(ct, nullptr);
  int dl[4];
  ASSERT_EQ(DB_CT_CHIRAL_GET_DL_PRIORITY(ct, 1, dl), 1);
  // The template order is the hydrogen 2, the aldehyde carbon 3, the ester-like oxygen 5 and the
  // tert-butyl carbon 7. It rises, so it needs no swaps.
  EXPECT_EQ(std::vector<int>(dl, dl + 4), (std::vector<int>{2, 3, 5, 7}));
  int rs[4];
  ASSERT_GT(DB_CT_CHIRAL_GET_RS_PRIORITY(ct, 1, rs, nullptr), 0);
  // Both parities are worked out here and not written down, so the expectations below hold
  // whichever way the neighbours rank.
  const int p = DB_CT_UTL_IS_CHIRAL_INVERTED(rs), q = DB_CT_UTL_IS_CHIRAL_INVERTED(dl);
  int out = 0;
  ASSERT_EQ(DB_CT_CHIRAL_CONVERT(ct, 1, CtChiralityS, 2, &out, nullptr), 1);
  // S goes with L when the two orders have the same parity. An odd difference between them mirrors
  // the view and gives D.
  EXPECT_EQ(out, p == q ? CtChiralityL : CtChiralityD);
  int back = 0;
  // Converting back must give the S it started from, whichever letter came out above.
  ASSERT_EQ(DB_CT_CHIRAL_CONVERT(ct, 1, out, 1, &back, nullptr), 1);
  EXPECT_EQ(back, CtChiralityS);
  ASSERT_EQ(DB_CT_CHIRAL_CONVERT(ct, 1, CtChiralityD, 0, &out, nullptr), 1);
  // D against the numbering needs the template parity alone: an even order gives N, an odd one I.
  EXPECT_EQ(out, q == 0 ? CtChiralityN : CtChiralityI);
  // No template hit: nothing to express.
  CtTable *plain = kpx("BrC(Cl)(F)H");
  // Without a match to the template the result is 0 and not an error, and the conversion to D or L
  // below then leaves its output alone.
  EXPECT_EQ(DB_CT_CHIRAL_GET_DL_PRIORITY(plain, 2, dl), 0);
  out = kUntouched;
  EXPECT_EQ(DB_CT_CHIRAL_CONVERT(plain, 2, CtChiralityR, 2, &out, nullptr), 0);
  EXPECT_EQ(out, kUntouched);
}

TEST_F(ChiralValues, PrioritiesRefuseAnUndefinedAtomOrAMissingOrder) {
  CtTable *ct = kpx("BrC(Cl)(F)H");
  int order[4];
  struct Case {
    bool rs;
    int atom;
    // A null order is refused like an undefined atom and with the same message, although atom 2
    // exists.
    int *order;
    const char *message;
  } cases[] = {
      {true, 9, order, "ERROR: Atom 9 not defined in DB_CT_CHIRAL_GET_RS_PRIORITY\n"},
      {true, 2, nullptr, "ERROR: Atom 2 not defined in DB_CT_CHIRAL_GET_RS_PRIORITY\n"},
      {false, 0, order, "ERROR: Atom 0 not defined in DB_CT_CHIRAL_GET_DL_PRIORITY\n"},
      {false, 2, nullptr, "ERROR: Atom 2 not defined in DB_CT_CHIRAL_GET_DL_PRIORITY\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int result = c.rs ? DB_CT_CHIRAL_GET_RS_PRIORITY(ct, c.atom, c.order, nullptr)
                      : DB_CT_CHIRAL_GET_DL_PRIORITY(ct, c.atom, c.order);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// FC=CF: one substituent per end. ClC(F)=C(Br)I: Cl above F, I above Br,
// so E puts Cl (atom 1) cis to Br (atom 5), the lowest numbers: I.
TEST_F(ChiralValues, BondStereoConvertsThroughTheEndPriorities) {
  struct Case {
    const char *text;
    // Style 0 asks for C or T, 1 for E or Z, 2 for N or I, and 3 leaves the value as it is.
    int bond, value, style;
    int result, out;
    const char *message;
  } cases[] = {
      {"CC", 99, CtBondStereoU, 2, 1, CtBondStereoU, ""},
      {"CC", 99, CtBondStereoUStar, 0, 1, CtBondStereoUStar, ""},
      {"CC", 99, CtBondStereoE, 3, 1, CtBondStereoE, ""},
      {"CC", 99, 0, 2, 1, 0, ""},
      {"FC=CF", 2, CtBondStereoE, 2, 1, CtBondStereoN, ""},
      {"FC=CF", 2, CtBondStereoZ, 2, 1, CtBondStereoI, ""},
      {"FC=CF", 2, CtBondStereoN, 1, 1, CtBondStereoE, ""},
      {"FC=CF", 2, CtBondStereoI, 1, 1, CtBondStereoZ, ""},
      {"FC=CF", 2, CtBondStereoN, 0, 1, CtBondStereoT, ""},
      {"FC=CF", 2, CtBondStereoI, 2, 1, CtBondStereoI, ""},
      {"ClC(F)=C(Br)I", 3, CtBondStereoE, 2, 1, CtBondStereoI, ""},
      {"ClC(F)=C(Br)I", 3, CtBondStereoN, 1, 1, CtBondStereoZ, ""},
      // Terminal =CH2 with implicit hydrogens: no priorities, but C/T is E/Z.
      {"C=CCF", 1, CtBondStereoE, 2, 0, kUntouched, ""},
      {"C=CCF", 1, CtBondStereoT, 1, 1, CtBondStereoE, ""},
      {"C=CCF", 1, CtBondStereoC, 1, 1, CtBondStereoZ, ""},
      {"C=CCF", 1, CtBondStereoE, 0, 1, CtBondStereoT, ""},
      {"C=CCF", 1, CtBondStereoZ, 0, 1, CtBondStereoC, ""},
      {"CC(C)=CF", 3, CtBondStereoE, 2, 0, kUntouched, ""},  // isopropylidene
      {"FC=CF", 2, 9, 1, -1, kUntouched, "Stereo value 9 not handled in DB_CT_CHIRAL_STEREO_CONVERT\n"},
      {"FC=CF", 2, CtBondStereoE, 7, -1, kUntouched, "Stereo value 3 not handled in DB_CT_CHIRAL_STEREO_CONVERT\n"},
      {"FC=CF", 99, CtBondStereoC, 1, 1, CtBondStereoZ, ""},
      {"FC=CF", 99, CtBondStereoE, 2, -1, kUntouched, "ERROR: Bond 99 not defined in DB_CT_CHIRAL_GET_STEREO_EZ_PR\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " bond " + std::to_string(c.bond) + " value " + std::to_string(c.value) +
                 " style " + std::to_string(c.style));
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    int out = kUntouched;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_CT_CHIRAL_STEREO_CONVERT(ct, c.bond, c.value, c.style, &out, nullptr), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // Also covers the failing cases: with 0 or -1 the output must still hold the value set before
    // the call.
    EXPECT_EQ(out, c.out);
    UTL_ERROR_CLEAR();  // range errors leave a trace only
  }
}

TEST_F(ChiralValues, DoubleBondPrioritiesPerEnd) {
  CtTable *ct = kpx("ClC(F)=C(Br)I");
  ASSERT_NE(ct, nullptr);
  int first[2], second[2];
  EXPECT_EQ(DB_CT_CHIRAL_GET_STEREO_EZ_PR(ct, 3, first, second, nullptr), 1);
  EXPECT_EQ(std::vector<int>(first, first + 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(std::vector<int>(second, second + 2), (std::vector<int>{5, 4}));
  // Each end has a single substituent. The empty second place is filled with 4, one past the last
  // index of the four atoms, so it cannot be mistaken for an atom.
  ct = kpx("FC=CC");
  EXPECT_EQ(DB_CT_CHIRAL_GET_STEREO_EZ_PR(ct, 2, first, second, nullptr), 1);
  EXPECT_EQ(std::vector<int>(first, first + 2), (std::vector<int>{0, 4}));  // lone: atom count
  EXPECT_EQ(std::vector<int>(second, second + 2), (std::vector<int>{3, 4}));
}

TEST_F(ChiralValues, StripRemovesEveryValue) {
  // Two centres with R and S and two double bonds with E and Z, so both kinds of removal have more
  // than one value to find.
  CtTable *ct = kpx("BrC[s=R](Cl)(F)C[s=S](O)(N)I.FC=[S=E]CF.FC=[S=Z]CF");
  ASSERT_NE(ct, nullptr);
  int pair[2] = {2, 1};
  ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeUp, pair, 2, 0), 1);
  int ids[2] = {5, 8};
  ASSERT_EQ(DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, CtCtWedgeDown, ids, 2, 0), 1);
  EXPECT_EQ(DB_CT_CHIRAL_STRIP_CHIRAL(ct), 1);
  for (int a = 1; a <= ct->atomCount; ++a) EXPECT_EQ(chiralityOf(ct, a), -1) << a;
  // The wedges belong to the table and not to an atom, yet they express chirality too and have to
  // go with the atom values.
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeUp), 0);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeDown), 0);
  // Bond 9 is the E double bond of the second fragment; removing chirality must leave its stereo
  // value in place.
  EXPECT_NE(stereoOf(ct, 9), -1);
  EXPECT_EQ(DB_CT_CHIRAL_STRIP_STEREO(ct), 1);
  for (int b = 1; b <= ct->bondCount; ++b) EXPECT_EQ(stereoOf(ct, b), -1) << b;
}

TEST_F(ChiralValues, StereocentreCandidates) {
  struct Case {
    const char *text;
    // carbon and hetero switch on the kinds of centre to accept. The same BrC(Cl)F gives 1 with
    // carbon on and 0 with hetero alone.
    int atom, carbon, hetero;
    int result;
    // Stays at -7 where the atom is turned away early: out of range, wrong kind or too few
    // neighbours. The counts are filled in where a later test on double bonds or rings says no, so
    // they can be set with a result of 0.
    std::array<int, 4> counts;  // H, F, Cl, Br
  } cases[] = {
      {"BrC(Cl)(F)H", 2, 1, 0, 1, {1, 1, 1, 1}},  {"BrC(Cl)F", 2, 1, 0, 1, {0, 1, 1, 1}},
      {"BrC(Cl)F", 2, 0, 1, 0, {-7, -7, -7, -7}}, {"BrC(Cl)F", 2, 0, 0, 0, {-7, -7, -7, -7}},
      {"FC(Cl)=C", 2, 1, 1, 0, {0, 1, 1, 0}},      // double bond on carbon
      {"CS(=O)C", 2, 0, 1, 1, {0, 0, 0, 0}},       // sulfoxide
      {"CS(=O)(=O)C", 2, 0, 1, 0, {0, 0, 0, 0}},   // two double bonds
      {"CN(C)C", 2, 0, 1, 0, {0, 0, 0, 0}},        // open-chain amine
      {"C[1]CN@1C", 3, 0, 1, 0, {0, 0, 0, 0}},     // aziridine N: one bond outside the ring
      {"OCO", 2, 1, 1, 0, {-7, -7, -7, -7}},       // two neighbours
      {"O(C)(C)C", 1, 1, 1, 0, {-7, -7, -7, -7}},  // oxygen
      {"BrC(Cl)F", 9, 1, 1, 0, {-7, -7, -7, -7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    // Ring data must be there before the test of a centre, as the nitrogen cases depend on which
    // bonds lie in rings.
    ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
    std::array<int, 4> n = {-7, -7, -7, -7};
    EXPECT_EQ(DB_CT_UTL_IS_CHIRAL_TYPE(ct, c.atom, c.carbon, c.hetero, &n[0], &n[1], &n[2], &n[3]), c.result);
    EXPECT_EQ(n, c.counts);
  }
  // A nitrogen whose three bonds all lie in rings.
  CtTable *ct = own(DB_CT_CREATE_CT(0, 0));
  for (const char *s : {"N", "C", "C", "C"}) DB_CT_CREATE_ELEM_ATOM(ct, s);
  for (int b : {2, 3, 4}) DB_CT_CREATE_XBOND(ct, 1, b, 1);
  // With 2-3 and 3-4 joined, the rings 1-2-3 and 1-3-4 share the bond 1-3, so all three bonds of
  // the nitrogen lie in a ring. This nitrogen is accepted, while the open-chain and the aziridine
  // ones above are not.
  DB_CT_CREATE_XBOND(ct, 2, 3, 1);
  DB_CT_CREATE_XBOND(ct, 3, 4, 1);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  int h, f, cl, br;
  EXPECT_EQ(DB_CT_UTL_IS_CHIRAL_TYPE(ct, 1, 0, 1, &h, &f, &cl, &br), 1);
}

TEST_F(ChiralValues, ReactionCentreExpressionBecomesAMask) {
  // The reaction-centre table: {operator, value, bit}.
  const int table[] = {CtExprAnd, -1, -1, CtExprNot, -1, 1, CtExprAnd, 4, 4, CtExprAnd, 8, 8, CtExprNot, 8, 2};
  struct Case {
    const char *text;
    int isBond, id, result;
    // The bits of the matching rows are joined: X gives 4 and C gives 8, so both together give 12.
    // N has the value -1 with bit -1, which sets all 32 bits.
    unsigned int mask;
  } cases[] = {
      {"C-[RC=X]C", 1, 1, 1, 4},
      {"C-[!RC=C]C", 1, 1, 1, 2},
      {"C-[RC=X;RC=C]C", 1, 1, 1, 12},
      {"C-[RC=N]C", 1, 1, 1, 0xFFFFFFFFu},
      {"C-[RC=X|RC=C]C", 1, 1, 1, 0},  // OR
      {"CC", 1, 1, 1, 0},              // no expression
      {"C-[RC=X]C", 0, 1, 1, 0},       // atoms never give a mask
      {"C-[RC=X]C", 1, 2, 0, 0},
      {"C-[RC=X]C", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    // Starts at 77, so an expected 0 shows that the mask was cleared, also when the call returns
    // 0.
    unsigned int mask = 77;
    // The 5 counts rows of three ints, not single numbers.
    EXPECT_EQ(DB_CT_UTL_EXPR_CONVERT(ct, c.isBond, c.id, CtBondReactionCenter, table, 5, &mask), c.result);
    EXPECT_EQ(mask, c.mask);
  }
  unsigned int mask = 77;
  EXPECT_EQ(DB_CT_UTL_EXPR_CONVERT(nullptr, 1, 1, CtBondReactionCenter, table, 5, &mask), 0);
  // A pair missing from the table gives no bits at all.
  CtTable *ct = kpx("C-[RC=X;RC=C]C");
  // With three rows the entry for X is still found but the one for C is not. The mask becomes 0
  // and not 4, since half an expression would say something else, and the call still returns 1.
  EXPECT_EQ(DB_CT_UTL_EXPR_CONVERT(ct, 1, 1, CtBondReactionCenter, table, 3, &mask), 1);
  EXPECT_EQ(mask, 0u);
}

}  // namespace
