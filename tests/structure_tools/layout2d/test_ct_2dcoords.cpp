// 2D coordinates: the extents of a stored set and the generated points.
#include <gtest/gtest.h>

#include <algorithm>

#include "kpxchem.h"
#include "layout2d_fixture.h"
#include "support/heap_checked_test.h"

namespace {

using Layout2dTest = HeapCheckedTest;
using layout2d::Layout;
using layout2d::layOut;
using layout2d::LayoutTest;

// A CT of n carbons, without bonds (made without the reader, whose first use
// loads process-wide definitions).
CtTable *carbons(int n) {
  // Makes n separate one-atom components; a test that wants a chain adds the bonds itself. The
  // caller deletes the structure.
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < n; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  return ct;
}

TEST_F(Layout2dTest, ExtentsSpanTheFirstStoredSet) {
  CtTable *ct = carbons(3);
  ASSERT_NE(ct, nullptr);
  // The value 99 lies outside the stored points, so it shows whether a call wrote its outputs.
  // Without stored coordinates the call must return 0 and leave xmin alone.
  double xmin = 99, ymin = 99, xmax = 99, ymax = 99;
  EXPECT_EQ(DB_CT_2D_COORD_EXTENTS(ct, &xmin, &ymin, &xmax, &ymax), 0);
  EXPECT_EQ(xmin, 99);
  // Three values per atom, x, y and z; the loop fills x and y and the zeroed allocation supplies
  // z. The points are (0,0), (2,1) and (-1,3), so x runs from -1 to 2 and y from 0 to 3. The test
  // deletes only the structure, not this buffer.
  double *points = (double *)UTL_DMEM_CALLOC(9, sizeof(double), __FILE__, __LINE__);
  const double xy[] = {0, 0, 2, 1, -1, 3};
  for (int i = 0; i < 3; ++i) {
    points[3 * i] = xy[2 * i];
    points[3 * i + 1] = xy[2 * i + 1];
  }
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, 3), 0);
  ASSERT_EQ(DB_CT_2D_COORD_EXTENTS(ct, &xmin, &ymin, &xmax, &ymax), 1);
  EXPECT_EQ(xmin, -1);
  EXPECT_EQ(ymin, 0);
  EXPECT_EQ(xmax, 2);
  EXPECT_EQ(ymax, 3);
  DB_CT_DELETE_CT(ct);
}

TEST_F(LayoutTest, GeneratedPointsAreDistinctAndFlat) {
  CtTable *ct = carbons(4);
  ASSERT_NE(ct, nullptr);
  // Exactly three values for each of the four atoms. The array starts uninitialised, so the checks
  // below depend on the generator writing z as well as x and y. Two points count as distinct when
  // either x or y differs.
  double points[12];
  ASSERT_NE(DB_CT_2D_COORD_GEN(ct, points), 0);
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(points[3 * a + 2], 0);
    for (int b = 0; b < a; ++b) EXPECT_TRUE(points[3 * a] != points[3 * b] || points[3 * a + 1] != points[3 * b + 1]);
  }
  EXPECT_EQ(DB_CT_2D_COORD_GEN(nullptr, points), 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(LayoutTest, OneAtomSitsAtTheOrigin) {
  CtTable *ct = carbons(1);
  // layOut takes the structure over but keeps the same pointer, so it is deleted once, through ct.
  // The buffer was filled with -99 beforehand, so the zeros below must come from the layout.
  Layout l = layOut(ct);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.xyz[0], 0);
  EXPECT_EQ(l.xyz[1], 0);
  EXPECT_EQ(l.xyz[2], 0);
  DB_CT_DELETE_CT(ct);
}

TEST_F(LayoutTest, ComponentsStandSideBySideCentredOnTheAxis) {
  // Propanol and a sodium ion: the ion starts 1.0 right of the first part.
  Layout l = layOut("CCCO.Na[+1]");
  ASSERT_EQ(l.result, 1);
  // Starting bounds far outside the drawing, so the first atom replaces them. Sodium, found by its
  // atomic number 11, is left out, and the bounds then describe the first component with its
  // hydrogens.
  double right = -1e9, low = 1e9, high = -1e9;
  int sodium = -1;
  for (int a = 0; a < l.ct->atomCount; ++a) {
    if (l.ct->atoms[a].classValue.number == 11) {
      sodium = a;
      continue;
    }
    right = std::max(right, l.x(a));
    low = std::min(low, l.y(a));
    high = std::max(high, l.y(a));
  }
  ASSERT_GE(sodium, 0);
  EXPECT_NEAR(l.x(sodium), right + 1.0, 1e-9);
  EXPECT_NEAR(l.y(sodium), 0, 1e-9);
  // Opposite lower and upper edges mean that the component is centred on y = 0; edges of -0.5 and
  // 0.5, for example, add up to 0.
  EXPECT_NEAR(low + high, 0, 1e-9);
  DB_CT_DELETE_CT(l.ct);
}

TEST_F(LayoutTest, ChainsBendAndHydrogensSitClose) {
  // Three carbons built without hydrogens: no template applies.
  CtTable *ct = carbons(3);
  // Bond creation numbers atoms from 1, whereas the layout helpers index them from 0: bond 1-2 is
  // measured as dist(0, 1).
  ASSERT_GT(DB_CT_CREATE_BOND(ct, 1, 2), 0);
  ASSERT_GT(DB_CT_CREATE_BOND(ct, 2, 3), 0);
  Layout chain = layOut(ct);
  ASSERT_EQ(chain.result, 1);
  EXPECT_NEAR(chain.dist(0, 1), 1.0, 1e-9);
  EXPECT_NEAR(chain.dist(1, 2), 1.0, 1e-9);
  EXPECT_NEAR(chain.angle(0, 1, 2), 120.0, 1e-6);
  DB_CT_DELETE_CT(ct);

  Layout ethane = layOut("CH3CH3");
  ASSERT_EQ(ethane.result, 1);
  int hydrogens = 0;
  // Splits the bonds by kind: the carbon-carbon bond must be 1.0 long, and a bond with a hydrogen
  // at either end 0.6. The count of six proves that the hydrogen branch ran for both CH3 groups.
  for (int b = 0; b < ethane.ct->bondCount; ++b) {
    const CtBond &bond = ethane.ct->bonds[b];
    if (!ethane.hydrogen(bond.atom1) && !ethane.hydrogen(bond.atom2)) {
      EXPECT_NEAR(ethane.dist(bond.atom1, bond.atom2), 1.0, 1e-9);
      continue;
    }
    ++hydrogens;
    EXPECT_NEAR(ethane.dist(bond.atom1, bond.atom2), 0.6, 1e-9);
  }
  EXPECT_EQ(hydrogens, 6);
  // Compares every pair once, hydrogens included, so hydrogens of the two carbons may not land on
  // each other either.
  for (int a = 0; a < ethane.ct->atomCount; ++a)
    for (int b = 0; b < a; ++b) EXPECT_GT(ethane.dist(a, b), 0.3) << a << " " << b;
  DB_CT_DELETE_CT(ethane.ct);
}

TEST_F(LayoutTest, LongChainsRunZigzag) {
  // Each chain atom turns away from the atom two bonds back: atoms three
  // bonds apart sit at the trans distance, never folded back.
  Layout l = layOut("CH3CH2CH2CH2CH2CH2CH2CH2CH2CH3");
  ASSERT_EQ(l.result, 1);
  std::vector<int> heavy;
  for (int a = 0; a < l.ct->atomCount; ++a)
    if (!l.hydrogen(a)) heavy.push_back(a);
  ASSERT_EQ(heavy.size(), 10u);
  // With unit bonds and 120 degree angles, atoms three bonds apart are sqrt(7), about 2.65, apart
  // in the zigzag form but only 2.0 when folded to the same side. The limit of 2.5 separates the
  // two. This relies on heavy holding the carbons in chain order.
  for (size_t k = 0; k + 3 < heavy.size(); ++k) EXPECT_GT(l.dist(heavy[k], heavy[k + 3]), 2.5) << k;
  DB_CT_DELETE_CT(l.ct);
}

TEST_F(LayoutTest, HydrogensOfCrowdedBranchesStayAtTheirDistance) {
  // The tert-butyl group is turned and mirrored many times while the chain
  // finds room; its hydrogen directions must stay unit vectors.
  Layout l = layOut("S=C(NHCH2CH2CH2C(=O)OC(CH3)(CH3)CH3)NHC[1]:C(:CH:C(:CH:CH:@1)OCH3)CH3");
  ASSERT_EQ(l.result, 1);
  for (int b = 0; b < l.ct->bondCount; ++b) {
    const CtBond &bond = l.ct->bonds[b];
    // Only hydrogen bonds are measured. The tolerance of 1e-9 is tight enough to show a direction
    // whose length drifts a little with each turn.
    if (l.hydrogen(bond.atom1) || l.hydrogen(bond.atom2)) {
      EXPECT_NEAR(l.dist(bond.atom1, bond.atom2), 0.6, 1e-9) << bond.atom1 << "-" << bond.atom2;
    }
  }
  DB_CT_DELETE_CT(l.ct);
}

TEST_F(LayoutTest, BridgedAndLargeRingsKeepTheirBondsAndRoom) {
  // Ring systems that single-ring drawings cannot cover: every ring bond
  // stays near 1.0 and no two heavy atoms crowd.
  const char *const cases[] = {
      "N[1]CH2CH2CH(CH2CH2@1)CH2CH2@1",                                // quinuclidine
      "N[1](C[2]HCH2CH2CH@1CH2CH(OH)CH2@2)CH3",                        // tropane
      "C[1]H2C[2]HCH2C[3]HCH2CH@1CH2CH(CH2@2)CH2@3",                   // adamantane
      "C[1]H2CH2CH2CH2CH2CH2CH2CH2CH2CH2CH2CH2CH2CH2@1",               // 14-ring
      "C[1]:CH:CH:CH:CH:C:@1CH2CH2CH2CH2CH2CH2C[2]:CH:CH:CH:CH:C:@2",  // benzo-fused 8-ring
      "C[1]:CH:CH:CH:C[2]:C:@1CH2CH2C[3]:CH:CH:CH:CH:C:@3CH2@2",       // dibenzo 7-ring
  };
  for (const char *text : cases) {
    Layout l = layOut(text);
    ASSERT_EQ(l.result, 1) << text;
    for (int b = 0; b < l.ct->bondCount; ++b) {
      const CtBond &bond = l.ct->bonds[b];
      // Chain and substituent bonds are skipped; the range of 0.9 to 1.25 is required of ring
      // bonds only.
      if (!DB_CT_BONDP_IN_RING(&bond)) continue;
      double d = l.dist(bond.atom1, bond.atom2);
      EXPECT_TRUE(d >= 0.9 && d <= 1.25) << text << " bond " << b << " " << d;
    }
    // Bonded pairs are compared too. Ring bonds pass this check by their own lower limit of 0.9,
    // so it mainly finds atoms that overlap across a ring or bridge.
    for (int a = 0; a < l.ct->atomCount; ++a)
      for (int b = 0; b < a; ++b)
        if (!l.hydrogen(a) && !l.hydrogen(b)) {
          EXPECT_GT(l.dist(a, b), 0.5) << text << " " << a << " " << b;
        }
    DB_CT_DELETE_CT(l.ct);
  }
}

TEST_F(LayoutTest, EachBenzeneRingIsATemplateDrawing) {
  // Bibenzyl: the ring template hits twice, each ring keeps its regular hexagon.
  Layout l = layOut("C[1]:CH:CH:CH:CH:C:@1CH2CH2C[2]:CH:CH:CH:CH:CH:@2");
  ASSERT_EQ(l.result, 1);
  std::vector<int> heavy;
  for (int a = 0; a < l.ct->atomCount; ++a)
    if (!l.hydrogen(a)) heavy.push_back(a);
  ASSERT_EQ(heavy.size(), 14u);
  // Heavy atoms 0 to 5 form the first ring, 6 and 7 the linking CH2 groups, and 8 to 13 the second
  // ring. In a regular hexagon the corners lie as far from the centre as the side is long, so a
  // side of 1.0 gives a radius of 1.0.
  for (int first : {0, 8}) {
    double cx = 0, cy = 0;
    for (int k = 0; k < 6; ++k) cx += l.x(heavy[first + k]) / 6, cy += l.y(heavy[first + k]) / 6;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(hypot(l.x(heavy[first + k]) - cx, l.y(heavy[first + k]) - cy), 1.0, 1e-3);
  }
  DB_CT_DELETE_CT(l.ct);
}

TEST_F(LayoutTest, StereoDoubleBondsAreDrawnAsConfigured) {
  // The relation uses the values of Layout::sides: 1 puts the chain neighbours on the same side of
  // the double bond (Z), 2 on opposite sides (E).
  struct Case {
    const char *kpx;
    int relation;
  } cases[] = {
      {"CH3CH=[S=Z]CHCH3", 1}, {"CH3CH=[S=E]CHCH3", 2}, {"CH3CH=[S=Z]CHCH2CH2CH3", 1}, {"CH3CH=[S=E]CHCH2CH2CH3", 2}};
  for (const Case &c : cases) {
    Layout l = layOut(c.kpx);
    ASSERT_EQ(l.result, 1) << c.kpx;
    std::vector<int> heavy;
    for (int a = 0; a < l.ct->atomCount; ++a)
      if (!l.hydrogen(a)) heavy.push_back(a);
    // In all four texts the double bond joins the second and third heavy atoms, so the first and
    // fourth are the neighbours whose sides are compared.
    EXPECT_EQ(l.sides(heavy[1], heavy[2], heavy[0], heavy[3]), c.relation) << c.kpx;
    DB_CT_DELETE_CT(l.ct);
  }
}

}  // namespace
