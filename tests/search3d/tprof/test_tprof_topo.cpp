// Topological scores, the reorderings built on them and the shape estimate.
#include <algorithm>
#include <numeric>

#include "support/canonical_text.h"
#include "support/shared_data.h"
#include "tprof_fixture.h"

namespace tproftest {
namespace {

using TprofTopoTest = TprofTest;

// The scores go into the vector's own storage, which needs one slot for each atom of the
// structure, explicit hydrogens included.
std::vector<int> scoresOf(const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  std::vector<int> scores((size_t)ct->atomCount, 0);
  int *p = scores.data();
  EXPECT_EQ(DB_CT_TOPO_SCORE_ATOMS(ct, &p), 1);
  DB_CT_DELETE_CT(ct);
  return scores;
}

// An atom's score is the product of (size + 1) over the branches around it, and it counts only
// when it is above 3n - 6 for a skeleton of n atoms; otherwise the atom gets 0.
TEST_F(TprofTopoTest, OnlyCentralBranchingAtomsScore) {
  struct Case {
    const char *kpx;
    std::vector<int> scores;
  } cases[] = {
      {"CC(C)C", {0, 8, 0, 0}},  // three single atoms around the centre: 2^3 > 6
      {"CCCC", {0, 0, 0, 0}},    // (1+1)(2+1) = 6 is not above 3n - 6
      {"CCSCC", {0, 0, 0, 0, 0}},  // the flood stops at sulphur
  };
  for (const Case &c : cases) EXPECT_EQ(scoresOf(c.kpx), c.scores) << c.kpx;
  // Explicit hydrogens are left out of the skeleton.
  std::vector<int> withH = scoresOf("CH3CH(CH3)CH3");
  // The score is still 8, so the limit was taken from the four carbons: with all 14 atoms it would
  // be 36 and nothing would score. The position is not checked, only that a single atom scores.
  EXPECT_EQ(*std::max_element(withH.begin(), withH.end()), 8);
  EXPECT_EQ(std::count(withH.begin(), withH.end(), 0), (long)withH.size() - 1);
}

TEST_F(TprofTopoTest, ShapeOfASingleAtomAndOfAChain) {
  CtTable *atom = DB_IMPORT_KPX("C");
  CtTable *chain = DB_IMPORT_KPX("CCCCCC");
  EXPECT_EQ(DB_CT_TOPO_ESTIMATE_CT_SHAPE(atom), 2);
  EXPECT_EQ(DB_CT_TOPO_ESTIMATE_CT_SHAPE(chain), 1);
  DB_CT_DELETE_CT(atom);
  DB_CT_DELETE_CT(chain);
}

// Takes an index into ct->atoms, counted from 0, whereas the isotope calls below count atoms from
// 1.
int degreeOf(CtTable *ct, int atom) { return ct->atoms[atom].neighbourCount; }

TEST_F(TprofTopoTest, ReorderingPutsTheCentreFirstOrLast) {
  // Isobutane with a two-carbon tail on one methyl: the centre is atom 2.
  const std::vector<double> xyz = {0, 0, 0, 1.5, 0, 0, 2, 1.4, 0, 2, -0.7, 1.2, 3, -1, 2, 4, -1, 3};
  // Here n is 6 and the limit 12. The centre has branches of 1, 1 and 3 atoms and scores 2 * 2 * 4
  // = 16; its neighbour in the tail has branches of 3 and 2 and only reaches 4 * 3 = 12, so the
  // centre is unique.
  for (int mode : {0, 1, 2}) {
    CtTable *ct = withCoords("CC(C)CCC", xyz);
    ASSERT_EQ(DB_CT_TOPO_REORDER_CT(ct, mode), 1);
    int n = ct->atomCount;
    const double *p = coords(ct);
    // Mode 0 leaves the atoms where they were, mode 1 moves the centre to the front and mode 2 to
    // the end.
    int centre = mode == 1 ? 0 : mode == 2 ? n - 1 : 1;
    EXPECT_EQ(degreeOf(ct, centre), 3) << mode;
    // All coordinates differ, so they identify an atom after it has been renumbered.
    EXPECT_EQ(std::vector<double>(p + 3 * centre, p + 3 * centre + 3), (std::vector<double>{1.5, 0, 0})) << mode;
    // The farthest atom (the tail's end) ends last in mode 1, first in mode 2.
    if (mode > 0) {
      EXPECT_EQ(std::vector<double>(p + 3 * (mode == 1 ? n - 1 : 0), p + 3 * (mode == 1 ? n : 1)),
                (std::vector<double>{4, -1, 3}));
    }
    // Bonds must be in ascending order of their atom pairs, smaller atom first, in all three
    // modes. The pairs are compared without regard to which end is stored as atom1.
    for (int b = 1; b < ct->bondCount; ++b) {
      const CtBond &x = ct->bonds[b - 1], &y = ct->bonds[b];
      EXPECT_LE(std::make_pair(std::min(x.atom1, x.atom2), std::max(x.atom1, x.atom2)),
                std::make_pair(std::min(y.atom1, y.atom2), std::max(y.atom1, y.atom2)));
    }
    // Each neighbour entry points to its bond, and both have to name the same two atoms.
    // Renumbering only one of them would break this.
    for (int a = 0; a < n; ++a)
      for (int k = 0; k < ct->atoms[a].neighbourCount; ++k) {
        const CtNeighbour &e = ct->atoms[a].neighbours[k];
        EXPECT_TRUE((e.bond->atom1 == a && e.bond->atom2 == e.neighbour) ||
                    (e.bond->atom2 == a && e.bond->atom1 == e.neighbour));
      }
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(TprofTopoTest, LabelsShowScoresAndNewNumbers) {
  CtTable *ct = DB_IMPORT_KPX("CC(C)C");
  // With setting 1 the score of an atom is written as its isotope label; with setting 2, used
  // below, the label is the atom's new number. An atom that scores 0 gets no label.
  DB_CT_TOPO_SET_ADD_ATOM_ATTR(1);
  std::vector<int> scores(4, 0);
  int *p = scores.data();
  ASSERT_EQ(DB_CT_TOPO_SCORE_ATOMS(ct, &p), 1);
  int mass = 0;
  EXPECT_TRUE(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 2, CtAtomIsotope));
  EXPECT_EQ(DB_CT_UTL_GET_ISOTOPE(ct, 2, &mass), 1);
  EXPECT_EQ(mass, 8);
  EXPECT_FALSE(DB_CT_ANY_ATOM_ATTR_EXISTS(ct, 1, CtAtomIsotope));
  DB_CT_DELETE_CT(ct);
  ct = DB_IMPORT_KPX("CCC");
  EXPECT_EQ(DB_CT_TOPO_SET_ADD_ATOM_ATTR(2), 2);
  ASSERT_EQ(DB_CT_TOPO_REORDER_CT(ct, 1), 1);
  for (int a = 1; a <= 3; ++a) {
    EXPECT_EQ(DB_CT_UTL_GET_ISOTOPE(ct, a, &mass), 1);
    EXPECT_EQ(mass, a);
  }
  DB_CT_DELETE_CT(ct);
  UTL_ERROR_CLEAR();
}

TEST_F(TprofTopoTest, AtomsTheCentreCannotReachKeepTheirOrder) {
  // A salt in which no atom scores: the centre is the last atom (the
  // ammonia); the others, which it cannot reach, keep their order after it
  // (mode 1) or before it (mode 2).
  const std::vector<double> xyz = {0, 0, 0, 1.5, 0, 0, 2, 1.4, 0, 2, -0.7, 1.2, 9, 9, 9, 8, 8, 8};
  // Isobutane's centre scores 8, enough on its own, but the six atoms of the whole salt raise the
  // limit to 3 * 6 - 6 = 12.
  for (int mode : {1, 2}) {
    CtTable *ct = withCoords("CC(C)C.O.N", xyz);
    ASSERT_EQ(DB_CT_TOPO_REORDER_CT(ct, mode), 1) << mode;
    // The last three numbers are the ammonia's. Mode 1 expects them in front, while mode 2 expects
    // the original order, as the ammonia is already last.
    std::vector<double> expected(xyz.begin(), xyz.end() - 3);
    expected.insert(mode == 1 ? expected.begin() : expected.end(), xyz.end() - 3, xyz.end());
    EXPECT_EQ(std::vector<double>(coords(ct), coords(ct) + 18), expected) << mode;
    // Coordinates alone could have moved without their atoms, so the element is checked at the
    // same place.
    EXPECT_STREQ(DB_CT_UTL_ATOMIC_SYMBOL(ct->atoms[mode == 1 ? 0 : 5].classValue.number), "N");
    DB_CT_DELETE_CT(ct);
  }
  CtTable *ct = DB_IMPORT_KPX("CC");
  capture();
  // An unknown mode and a missing structure are both refused with 0. The refusal must leave the
  // structure usable, as the mode 0 call afterwards shows.
  EXPECT_EQ(DB_CT_TOPO_REORDER_CT(ct, 7), 0);
  EXPECT_EQ(DB_CT_TOPO_REORDER_CT(nullptr, 1), 0);
  EXPECT_NE(captured(), "");
  EXPECT_EQ(DB_CT_TOPO_REORDER_CT(ct, 0), 1);
  DB_CT_DELETE_CT(ct);
}

TEST_F(TprofTopoTest, TreeReorderingFollowsTheFragments) {
  inFreshProcess([] {
    SetReportLevel(1);
    CtTable *rigid = withCoords("CC(C)C<name=rigid>", {0, 0, 0, 1.5, 0, 0, 2, 1.4, 0, 2, -0.7, 1.2});
    capture();
    // Having nothing to turn is no failure: the call returns 1, tells the user and keeps the atoms
    // in place.
    EXPECT_EQ(TPROF_CT_ReorderCt(rigid, 1), 1);
    EXPECT_EQ(captured(), "No rotatable bonds found in RIGID. Returning original Ct\n");
    EXPECT_EQ(std::vector<double>(coords(rigid), coords(rigid) + 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(TPROF_CT_ReorderCt(rigid, 3), 1);
    DB_CT_DELETE_CT(rigid);

    SetReportLevel(-1);
    std::vector<double> xyz;
    // A flat zig-zag in which neighbours are about 1.54 apart and atoms two places apart 2.514. If
    // bonds and coordinates were reordered differently, some bond would take on a longer distance
    // and the comparison below would fail.
    for (int i = 0; i < 8; ++i) xyz.insert(xyz.end(), {i * 1.257, (i % 2) * 0.889, 0.0});
    CtTable *chain = withCoords("CCCCCCCC", xyz);
    std::vector<double> lengths = bondLengths(chain);
    EXPECT_EQ(TPROF_CT_ReorderCt(chain, 2), 0);
    ASSERT_EQ(TPROF_CT_ReorderCt(chain, 1), 1);
    // A permutation: the same bond lengths in some order, every atom placed once.
    std::vector<double> after = bondLengths(chain);
    std::sort(lengths.begin(), lengths.end());
    std::sort(after.begin(), after.end());
    for (size_t b = 0; b < lengths.size(); ++b) EXPECT_NEAR(after[b], lengths[b], 1e-12);
    // The reordering forgot the preparation made before it.
    EXPECT_EQ(TPROF_CT_GetRandomTorsion(chain, 1, 2, 3, 4), -1.0);
    DB_CT_DELETE_CT(chain);
  });
}

TEST_F(TprofTopoTest, ReorderingKeepsTheCanonicalTextOfNci) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  int changed = 0, checked = 0;
  for (const std::string &line : kpxtest::sharedDataLines("nci5k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    std::string before = kpxtest::canonicalText(ct);
    // Mode 2 works on the structure already reordered by mode 1, and both results are compared
    // with the text taken before either.
    for (int mode : {1, 2}) {
      ASSERT_EQ(DB_CT_TOPO_REORDER_CT(ct, mode), 1) << line;
      std::string after = kpxtest::canonicalText(ct);
      // The counter goes up only when the texts differ, and only the first five differences are
      // printed in full.
      if (after != before && changed++ < 5) ADD_FAILURE() << line << "\nmode " << mode << "\n" << before << "\n" << after;
    }
    ++checked;
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_CLEAR();
  }
  EXPECT_EQ(changed, 0);
  // Lines that do not parse are skipped, so without this floor the test could pass after checking
  // next to nothing.
  EXPECT_GT(checked, 4900);
}

}  // namespace
}  // namespace tproftest
