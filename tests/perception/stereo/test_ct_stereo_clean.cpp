// Stereo clean-up, the chirality and double-bond check, centre marking,
// lone relative centres and the neighbour order of opaque Markush atoms.
#include <string>
#include <vector>

#include "perception/stereo/test_ct_chiral_util.h"
#include "support/shared_data.h"

namespace {

using chiraltest::bondOf;
using chiraltest::chiralityEntry;
using chiraltest::chiralityOf;
using chiraltest::ChiralTest;
using chiraltest::stereoOf;

using StereoCleanUp = ChiralTest;

// The KPX text of a copy (the writer converts the stereo values it writes).
std::string textOf(CtTable *ct) {
  // The copy takes the writer's conversions, so ct itself can still be compared and tested after
  // its text has been taken.
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  char *text = DB_CT_KPX_GENERATE(copy);
  std::string out = text != nullptr ? text : "<none>";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(copy);
  return out;
}

// The sulfur carries the two methyls and the oxygen, so the unknown belongs to the atom: the
// clean-up returns 1, empties the bond and leaves U with modifier 0 on atom 2. For the C=C bond it
// returns 0 and changes nothing.
TEST_F(StereoCleanUp, UnknownAtAHeteroCentreMovesOntoTheAtom) {
  CtTable *ct = kpx("CS(C)=[S=U]O");
  ASSERT_NE(ct, nullptr);
  // Atoms count from 1 in text order: C1, S2, C3, O4.
  const int so = bondOf(ct, 2, 4);
  EXPECT_EQ(DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(ct, 8), 1);
  EXPECT_EQ(stereoOf(ct, so), -1);
  const CtAtomAttr *entry = chiralityEntry(ct, 2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value.i, CtChiralityU);
  EXPECT_EQ(entry->third.chiral.modifier, 0);
  // A C=C bond keeps its unknown.
  CtTable *butene = kpx("CC=[S=U]CC");
  ASSERT_NE(butene, nullptr);
  EXPECT_EQ(DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(butene, 8), 0);
  EXPECT_EQ(stereoOf(butene, 2), CtBondStereoU);
}

TEST_F(StereoCleanUp, RemovesValuesTheBondsCannotCarry) {
  struct Case {
    const char *text;
    int a1, a2, result, stereo;
  } cases[] = {
      {"CCO", 1, 2, 0, -1},                    // nothing to clean
      {"CC=[S=E]CC", 2, 3, 0, CtBondStereoE},  // a real stereo bond
      {"CC(C)=[S=E]CC", 2, 4, 1, -1},          // equal substituents
      {"C[1]=[S=N]CCCCC@1", 1, 2, 1, -1},      // a six-ring
  };
  for (const Case &c : cases) {
    CtTable *ct = kpx(c.text);
    ASSERT_NE(ct, nullptr);
    // Taken before the clean-up, so that a result of 0 can be held against the whole structure and
    // not just the one bond in the table.
    const std::string before = textOf(ct);
    EXPECT_EQ(DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(ct, 8), c.result) << c.text;
    EXPECT_EQ(stereoOf(ct, bondOf(ct, c.a1, c.a2)), c.stereo) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(textOf(ct), before) << c.text;
    }
  }
}

// Both calls return 1, so the result doesn't show whether a value was removed; only the labels
// read afterwards do. The first call spares atom 2 through its mask, the second has no mask and
// strips it, because its two methyls are equal.
TEST_F(StereoCleanUp, CheckRemovesChiralityOfSymmetricCentresUnlessMasked) {
  CtTable *ct = kpx("CC[s=R](C)O.CC[s=R](O)CC");
  ASSERT_NE(ct, nullptr);
  std::vector<unsigned char> mask((size_t)ct->atomCount, 1);
  // The mask is indexed from 0, while chiralityOf counts from 1: mask[1] is atom 2. A zero exempts
  // the atom from the check.
  mask[1] = 0;  // the isopropanol carbon
  EXPECT_EQ(DB_CT_UTL_CHECK_STEREO_ATTRIBUTES(ct, mask.data()), 1);
  EXPECT_EQ(chiralityOf(ct, 2), CtChiralityR);
  EXPECT_EQ(DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(ct), 1);
  EXPECT_EQ(chiralityOf(ct, 2), -1);
  EXPECT_NE(chiralityOf(ct, 6), -1);  // 2-butanol's stays (in the non-isomeric form)
}

TEST_F(StereoCleanUp, CheckRemovesDoubleBondValuesFoundInverted) {
  // Atom 3 carries two ethyls. Exchanging them inverts the double bond yet gives the same
  // molecule, so N says nothing there and must go.
  CtTable *symmetric = kpx("CCC(CC)=[S=N]CC");
  ASSERT_NE(symmetric, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(symmetric), 1);
  EXPECT_EQ(stereoOf(symmetric, bondOf(symmetric, 3, 6)), -1);
  CtTable *butene = kpx("CC=[S=N]CC");
  ASSERT_NE(butene, nullptr);
  EXPECT_EQ(DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(butene), 1);
  EXPECT_EQ(stereoOf(butene, 2), CtBondStereoN);
}

TEST_F(StereoCleanUp, MarkingFollowsTheElementFlagsAndTheRelativeFlag) {
  // A sulfoxide sulfur and an asymmetric carbon; the methyl carbons are no centres.
  const char text[] = "CS(=O)CCC(O)CC";
  struct Case {
    int carbon, hetero, relative;
    int marked;
    bool sulfur, carbonCentre;
  } cases[] = {
      {1, 0, 0, 1, false, true},
      {0, 1, 0, 1, true, false},
      {1, 1, 1, 2, true, true},
      {0, 0, 0, 0, false, false},
  };
  // Marking writes into the table, so each row starts from a fresh one.
  for (const Case &c : cases) {
    CtTable *ct = kpx(text);
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(DB_CT_UTL_MARK_CHIRAL_CENTERS(ct, c.carbon, c.hetero, c.relative), c.marked);
    // Comparing truth values tests both directions: the atom must be U when its element flag is on
    // and must not be U when it is off.
    EXPECT_EQ(chiralityOf(ct, 2) == CtChiralityU, c.sulfur);
    EXPECT_EQ(chiralityOf(ct, 6) == CtChiralityU, c.carbonCentre);
    for (int atom : {2, 6}) {
      const CtAtomAttr *entry = chiralityEntry(ct, atom);
      // An atom left unmarked may have no chirality entry; where there is one, its modifier equals
      // the relative flag passed in.
      if (entry != nullptr) {
        EXPECT_EQ(entry->third.chiral.modifier, c.relative);
      }
    }
  }
  CtTable *empty = own(DB_CT_CREATE_CT(0, 0));
  EXPECT_EQ(DB_CT_UTL_MARK_CHIRAL_CENTERS(empty, 1, 1, 0), 0);
}

// Atoms 2 and 5 share group 1, while atom 8 is alone in group 2. A relative label only relates
// centres of one group, so a single member has nothing to relate to: it becomes U and its group
// drops to 0, but the modifier stays 1.
TEST_F(StereoCleanUp, LoneRelativeCentreBecomesUnknown) {
  CtTable *ct = kpx("CC(O)CC(O)CC(O)CC");
  ASSERT_NE(ct, nullptr);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 2, CtChiralityR, 1, 1), 0);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 5, CtChiralityS, 1, 1), 0);
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ct, 8, CtChiralityR, 1, 2), 0);
  EXPECT_EQ(DB_CT_UTL_FIX_UNIQUE_RELATIVE_CENTERS(ct), 1);
  const CtAtomAttr *lone = chiralityEntry(ct, 8);
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(lone->value.i, CtChiralityU);
  EXPECT_EQ(lone->third.chiral.group, 0);
  EXPECT_EQ(lone->third.chiral.modifier, 1);
  for (int atom : {2, 5}) {
    const CtAtomAttr *pair = chiralityEntry(ct, atom);
    ASSERT_NE(pair, nullptr);
    EXPECT_NE(pair->value.i, CtChiralityU);
    EXPECT_EQ(pair->third.chiral.group, 1);
  }
  EXPECT_EQ(DB_CT_UTL_FIX_UNIQUE_RELATIVE_CENTERS(ct), 0);  // nothing left to change
}

TEST_F(StereoCleanUp, OpaqueMarkushAtomLosesItsDeclaredOrder) {
  CtTable *ct = kpx("CG(C)C{G:}");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1);
  CtAtom &g = ct->atoms[1];
  ASSERT_EQ(g.atomClass, (unsigned)CtAtomMarkushRef);
  ASSERT_NE(g.markushDef, nullptr);
  ASSERT_EQ(g.markushDef->markushClass, MarkushClassOpaque);
  // Set by hand to give the clean-up something to remove. It returns 1 when it resets the count
  // and 0 on the second call, when none is left.
  g.declaredOrderCount = 2;
  EXPECT_EQ(DB_CT_UTL_CLEAN_BOND_ORDERING_ATTRIBUTES(ct), 1);
  EXPECT_EQ(g.declaredOrderCount, 0);
  EXPECT_EQ(DB_CT_UTL_CLEAN_BOND_ORDERING_ATTRIBUTES(ct), 0);
}

// A protonated amine nitrogen (a hydrogen and three heavy neighbours): the
// nitrogen pattern rules it out as a stereocentre, its proton exchanging.
bool protonatedNitrogen(const CtTable *ct, int atom) {
  // The atom argument counts from 1, but the neighbour fields used below are already indexes from
  // 0.
  const CtAtom &a = ct->atoms[atom - 1];
  if (a.classValue.number != 7 || a.neighbourCount != 4) return false;
  int hydrogens = 0;
  for (int k = 0; k < 4; ++k) hydrogens += ct->atoms[a.neighbours[k].neighbour].classValue.number == 1;
  // Exactly one hydrogen is required, so a nitrogen with two or more is not counted here.
  return hydrogens == 1;
}

// Ligands whose labels come from their 3D structures: the check and the
// clean-up keep every value but those of protonated amine nitrogens, and
// every other centre that carried one is found again by marking.
TEST_F(StereoCleanUp, RealLigandsKeepTheirStereoAndTheirCentresAreMarked) {
  KPX_SKIP_WITHOUT_SHARED_DATA("stereo.kpx");
  int chiralities = 0, stereoBonds = 0, protonated = 0;
  for (const std::string &line : kpxtest::sharedDataLines("stereo.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr) << line;
    std::vector<int> centres, bonds;
    for (int a = 1; a <= ct->atomCount; ++a)
      if (chiralityOf(ct, a) != -1) {
        // Set aside because the check may drop this label; the later expectations cover only the
        // atoms in centres.
        if (protonatedNitrogen(ct, a)) ++protonated;
        else centres.push_back(a);
        // Counts both kinds, so the total of 56 includes the one protonated nitrogen.
        ++chiralities;
      }
    for (int b = 1; b <= ct->bondCount; ++b)
      if (stereoOf(ct, b) != -1) bonds.push_back(b);
    stereoBonds += (int)bonds.size();
    EXPECT_EQ(DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(ct, 8), 0) << line;
    EXPECT_EQ(DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(ct), 1) << line;
    for (int a : centres) EXPECT_NE(chiralityOf(ct, a), -1) << line << " atom " << a;
    for (int b : bonds) EXPECT_NE(stereoOf(ct, b), -1) << line << " bond " << b;
    // The old labels must go before marking, otherwise a U found below would not prove that
    // marking had found the centre itself.
    ASSERT_EQ(DB_CT_CHIRAL_STRIP_CHIRAL(ct), 1);
    // At least as many, not equal: marking may also find centres that carried no label in the
    // input.
    EXPECT_GE(DB_CT_UTL_MARK_CHIRAL_CENTERS(ct, 1, 1, 0), (int)centres.size()) << line;
    for (int a : centres) EXPECT_EQ(chiralityOf(ct, a), CtChiralityU) << line << " atom " << a;
    DB_CT_DELETE_CT(ct);
  }
  // Fixed totals make sure the data was really read; with no lines, the loop above would pass
  // without testing anything.
  EXPECT_EQ(chiralities, 56);
  EXPECT_EQ(stereoBonds, 14);
  EXPECT_EQ(protonated, 1);
}

}  // namespace
