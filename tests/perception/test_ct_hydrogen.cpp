// Hydrogen filling with its fillers and valence maps, 2D and 3D placement,
// stripping and the other hydrogen and lone-pair calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"

namespace {

// The global Markush definitions of the first read and the shipped type
// table live for the process: both are made before the heap is counted.
class Hydrogens : public HeapCheckedTest {
 protected:
  void SetUp() override {
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
    ASSERT_EQ(DB_CT_ATOMTYPE_MAP_INIT(UTL_TABLES_FILESPEC("KorvaneAtomMaps")), 1);
    HeapCheckedTest::SetUp();
  }
};

// Builds an unbranched chain joined by single bonds. Atom numbers are 1-based, so at index i the
// new atom is i + 1 and its bond goes back to atom i; a single symbol gives no bond. The caller
// deletes the table.
CtTable *chain(const std::vector<const char *> &symbols) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  for (size_t i = 0; i < symbols.size(); ++i) {
    DB_CT_CREATE_ELEM_ATOM(ct, symbols[i]);
    if (i > 0) DB_CT_CREATE_XBOND(ct, (int)i, (int)i + 1, CtBondSingle);
  }
  return ct;
}

// The array comes from the library's allocator because callers hand it to DB_CT_SET_CT_ATTR and do
// not free it themselves.
double *points(const std::vector<double> &xyz) {
  double *p = (double *)UTL_DMEM_ALLOC(sizeof(double) * xyz.size(), __FILE__, __LINE__);
  for (size_t i = 0; i < xyz.size(); ++i) p[i] = xyz[i];
  return p;
}

// The count must equal the current atom number, which after a fill shows that the coordinates grew
// with the added atoms. EXPECT is used because ASSERT cannot stand in a function that returns a
// value.
double *coordinates(CtTable *ct, int type) {
  double *p = nullptr;
  int count = 0;
  EXPECT_NE(DB_CT_GET_CT_ATTR(ct, type, &p, &count), 0);
  EXPECT_EQ(count, ct->atomCount);
  return p;
}

// Reads the first neighbour and turns its 0-based index into an atom number, so the atom must have
// at least one bond.
int carrier(CtTable *ct, int atom) { return ct->atoms[atom - 1].neighbours[0].neighbour + 1; }

TEST_F(Hydrogens, FillingAddsHydrogensInAtomOrder) {
  CtTable *ethane = chain({"C", "C"});
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES(ethane), 1);
  ASSERT_EQ(ethane->atomCount, 8);
  // Each carbon has three open valences: hydrogens 3 to 5 sit on carbon 1 and 6 to 8 on carbon 2.
  for (int h = 3; h <= 8; ++h) EXPECT_EQ(carrier(ethane, h), h <= 5 ? 1 : 2) << h;
  DB_CT_DELETE_CT(ethane);

  // A lone hydrogen is not completed to H2, and leaving it alone still counts as success.
  CtTable *lone = chain({"H"});
  EXPECT_EQ(DB_CT_UTL_FILL_VALENCES(lone), 1);
  EXPECT_EQ(lone->atomCount, 1);
  DB_CT_DELETE_CT(lone);

  // A Markush part whose valence map names atom 2 twice: two H fewer there.
  CtTable *part = chain({"C", "C", "C"});
  part->kind = CtTypeMarkushPart;
  int *atoms = (int *)UTL_DMEM_ALLOC(2 * sizeof(int), __FILE__, __LINE__);
  int *valences = (int *)UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__);
  atoms[0] = atoms[1] = 2;
  char *message = nullptr;
  ASSERT_NE(DB_CT_SET_CT_ATTR(part, CtCtValenceMap, 2, atoms, valences, &message), 0);
  UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
  UTL_DMEM_FREE(valences, __FILE__, __LINE__);
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES(part), 1);
  // Without the map the chain would take 3 + 2 + 3 hydrogens; the two entries for atom 2 use up
  // both of its places, so 6 remain.
  EXPECT_EQ(part->atomCount, 3 + 6);
  EXPECT_EQ(DB_CT_UTL_GET_NUMBER_HYDROGENS(part, 2, 1), 0);
  DB_CT_DELETE_CT(part);
}

TEST_F(Hydrogens, FillersNameXGroupsByTheirFirstCharacter) {
  struct Case {
    const char *filler;
    int numbers[3];
  } cases[] = {{"X", {1, 2, 3}}, {"X5", {5, 5, 5}}, {"Xe", {0, 0, 0}}};
  // A bare X numbers the groups 1, 2, 3 in turn, while X5 gives each the number 5. Xe is not read
  // as xenon: its first character makes it an X group, with number 0.
  for (const Case &c : cases) {
    CtTable *ct = chain({"N"});
    ASSERT_EQ(DB_CT_UTL_FILL_VALENCES_WITH_TYPE(ct, c.filler), 1) << c.filler;
    ASSERT_EQ(ct->atomCount, 4) << c.filler;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(ct->atoms[k + 1].atomClass, (unsigned)CtAtomXGroup) << c.filler;
      EXPECT_EQ(ct->atoms[k + 1].classValue.number, c.numbers[k]) << c.filler;
    }
    DB_CT_DELETE_CT(ct);
  }
  CtTable *ct = chain({"C"});
  // The bond type does not lower the number of fillers: carbon still gets four, each counted as
  // one valence even though the bond is double.
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES_WITH_TYPE_SPECIAL(ct, "Any", CtBondDouble), 1);
  ASSERT_EQ(ct->atomCount, 5);
  EXPECT_EQ(ct->atoms[1].atomClass, (unsigned)CtAtomGeneric);
  EXPECT_EQ(DB_CT_TRANSLATE_SIMPLE_BOND(ct->bonds[0].simpleType), CtBondDouble);
  DB_CT_DELETE_CT(ct);
}

TEST_F(Hydrogens, TwoDimensionalPlacementAndRounding) {
  // A bare carbon: four hydrogens around it, each new point rounded with the
  // 0.000499 offset (1.2345 -> 1.234, -0.0016 -> -0.002).
  CtTable *ct = chain({"C"});
  ASSERT_NE(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points({0.6345, -0.6016, 0}), 1), 0);
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES(ct), 1);
  double *p = coordinates(ct, CtCtCoord2d);
  // The points lie 0.6 to the right, above, left and below the carbon. Coordinates that did not
  // move are rounded as well: 0.6345 becomes 0.634 and -0.6016 becomes -0.602.
  const double expected[4][2] = {{1.234, -0.602}, {0.634, -0.002}, {0.034, -0.602}, {0.634, -1.202}};
  for (int h = 0; h < 4; ++h) {
    EXPECT_NEAR(p[3 * (h + 1)], expected[h][0], 1e-9) << h;
    EXPECT_NEAR(p[3 * (h + 1) + 1], expected[h][1], 1e-9) << h;
  }
  DB_CT_DELETE_CT(ct);

  struct Case {
    std::vector<double> neighbours;  // x, y of each drawn neighbour; the centre at the origin
    double x, y;
  } cases[] = {
      {{1, 0, -1, 0, 0, 1}, 0, -0.6},  // three neighbours: into the free side
      {{2, 0}, -1.2, 0},               // bond length 2: 0.6 x 2
      {{1, 0}, -0.6, 0},
      {{0, 0}, 0, 0},  // a neighbour on the centre: the new atom stays on the centre
  };
  for (const Case &c : cases) {
    int n = (int)c.neighbours.size() / 2;
    CtTable *star = chain({"C"});
    std::vector<double> xyz = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      DB_CT_CREATE_XBOND(star, 1, DB_CT_CREATE_ELEM_ATOM(star, "C"), CtBondSingle);
      xyz.insert(xyz.end(), {c.neighbours[(size_t)(2 * k)], c.neighbours[(size_t)(2 * k + 1)], 0});
    }
    DB_CT_CREATE_XBOND(star, 1, DB_CT_CREATE_ELEM_ATOM(star, "H"), CtBondSingle);
    // A point far from each expected result, with z at 9, so a hydrogen that was never placed
    // cannot pass.
    xyz.insert(xyz.end(), {9, 9, 9});
    // Atom indexes are 0-based here: the centre is 0, the drawn neighbours are 1 to n and the
    // hydrogen is n + 1.
    ASSERT_EQ(CalculateHCoords(star, 0, n + 1, xyz.data()), 1);
    EXPECT_NEAR(xyz[(size_t)(3 * (n + 1))], c.x, 1e-9) << n;
    EXPECT_NEAR(xyz[(size_t)(3 * (n + 1) + 1)], c.y, 1e-9) << n;
    EXPECT_EQ(xyz[(size_t)(3 * (n + 1) + 2)], 0.0);
    DB_CT_DELETE_CT(star);
  }
}

TEST_F(Hydrogens, ThreeDimensionalPlacementFollowsTheCarriersType) {
  CtTable *ct = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1");
  std::vector<double> ring;
  // A regular hexagon with side 1.39 in the plane z = 0.5, so the first carbon lies on the x axis
  // and its hydrogen must move along x alone.
  for (int k = 0; k < 6; ++k) ring.insert(ring.end(), {1.39 * cos(k * M_PI / 3), 1.39 * sin(k * M_PI / 3), 0.5});
  ASSERT_NE(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points(ring), 6), 0);
  ASSERT_EQ(DB_CT_UTL_FILL_VALENCES(ct), 1);
  ASSERT_EQ(ct->atomCount, 12);
  double *p = coordinates(ct, CtCtCoord3d);
  EXPECT_EQ(carrier(ct, 7), 1);
  // Atom 7 starts at index 3 x 6 = 18.
  EXPECT_NEAR(p[18], 1.39 + 1.084, 1e-9);  // opposite the bisector of the ring bonds
  EXPECT_NEAR(p[19], 0, 1e-9);
  EXPECT_NEAR(p[20], 0.5, 1e-9);
  DB_CT_DELETE_CT(ct);

  // A fifth neighbour of a tetrahedral carbon has no rule: it stays on its carrier.
  CtTable *crowded = DB_IMPORT_KPX("C(C)(C)(C)C");
  ASSERT_NE(DB_CT_SET_CT_ATTR(crowded, CtCtCoord3d, points({1, 2, 3, 2, 2, 3, 0, 2, 3, 1, 3, 3, 1, 1, 3}), 5), 0);
  // The hydrogen is added after the coordinates are set, so it has no point of its own until the
  // next call supplies one.
  DB_CT_CREATE_XBOND(crowded, 1, DB_CT_CREATE_ELEM_ATOM(crowded, "H"), CtBondSingle);
  ASSERT_EQ(fix_added_hydrogen_coordinates(crowded, 5), 1);
  p = coordinates(crowded, CtCtCoord3d);
  EXPECT_EQ(p[15], 1.0);
  EXPECT_EQ(p[16], 2.0);
  EXPECT_EQ(p[17], 3.0);
  DB_CT_DELETE_CT(crowded);
}

TEST_F(Hydrogens, StrippingByModeAndFlags) {
  struct Case {
    const char *kpx;
    int flags, mode, kept;
  } cases[] = {
      {"H[+1]CH3", 0, 0, 2},
      {"H[+1]CH3", 0, 2, 1},
      {"H[+1]CH3", 32, 0, 1},
      {"H[I=2]CH3", 0, 0, 2},
      {"H[I=2]CH3", 16, 0, 1},
      {"H[I=2]C[s=R](F)(Cl)Br", 16, 0, 5},
      {"H[I=2]C[s=R](F)(Cl)Br", 16 | 64, 0, 4},
      {"FeH", 0, 0, 2},
      {"FeH", 0, 1, 1},
      {"HH", 0, 0, 2},
      {"HH", 0, 2, 0},
      {"H[I=2]CH3", 0, 2, 1},
  };
  // Mode 0 keeps a charged hydrogen unless flag 32 is set, and an isotope unless flag 16 is set;
  // on the carbon marked s=R the isotope also needs flag 64. Mode 1 takes the hydrogen off iron,
  // and mode 2 removes even both atoms of HH.
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    // A non-null start value shows that the call itself sets the map to null when no atom is kept.
    int *map = (int *)1;
    CtTable *copy = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, c.flags, &map, c.mode);
    ASSERT_NE(copy, nullptr) << c.kpx;
    EXPECT_EQ(copy->atomCount, c.kept) << c.kpx << " " << c.flags << " " << c.mode;
    if (c.kept == 0) {
      EXPECT_EQ(map, nullptr);
    }
    DB_CT_DELETE_CT(copy);
    DB_CT_DELETE_CT(ct);
  }

  // Methane drawn with its hydrogens first: the source is renumbered, kept
  // atoms first; with copy flag 8 it stays as it is.
  for (int flags : {0, 8}) {
    CtTable *ct = DB_IMPORT_KPX("HC(H)(H)H");
    ASSERT_EQ(ct->atoms[0].classValue.number, 1);
    int *map = nullptr;
    CtTable *copy = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, flags, &map, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->atomCount, 1);
    // The map gives the source index of each kept atom: 0 once the source has been renumbered with
    // carbon first, 1 when flag 8 leaves carbon in second place.
    EXPECT_EQ(map[0], flags == 0 ? 0 : 1);
    EXPECT_EQ(ct->atoms[0].classValue.number, flags == 0 ? 6 : 1);
    DB_CT_DELETE_CT(copy);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(Hydrogens, CountsOpenValencesAndLonePairs) {
  CtTable *ct = DB_IMPORT_KPX("CCH3");
  int *free = nullptr, filled = -1;
  // The return value reports that the call worked; the answer is in filled, here 0 because atom 1
  // has three open valences. The free array is indexed by atom number, from 1.
  ASSERT_EQ(DB_CT_UTL_VALENCES_ARE_FILLED(ct, &free, &filled), 1);
  EXPECT_EQ(filled, 0);
  EXPECT_EQ(free[1], 3);
  EXPECT_EQ(free[2], 0);
  EXPECT_EQ(DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, 2, 0), 4);
  EXPECT_EQ(DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, 2, 1), 3);
  capture();
  EXPECT_EQ(DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, 6, 1), -1);
  EXPECT_EQ(captured(), "ERROR: Atom 6 not defined in DB_CT_UTL_GET_NUMBER_HYDROGENS\n");
  int *map = nullptr;
  // With no lone pair present the same table comes back with an identity map, so deleting both
  // result and source would delete one table twice.
  EXPECT_EQ(DB_CT_UTL_REMOVE_LONE_PAIRS(ct, &map), ct);
  for (int a = 0; a < ct->atomCount; ++a) EXPECT_EQ(map[a], a);
  DB_CT_CREATE_XBOND(ct, 1, DB_CT_CREATE_LONE_PAIR(ct), CtBondSingle);
  // Now a separate table is returned, holding the two carbons and three hydrogens, and both tables
  // have to be deleted.
  CtTable *without = DB_CT_UTL_REMOVE_LONE_PAIRS(ct, &map);
  ASSERT_NE(without, ct);
  EXPECT_EQ(without->atomCount, 5);
  DB_CT_DELETE_CT(without);
  DB_CT_DELETE_CT(ct);

  capture();
  EXPECT_EQ(DB_CT_UTL_VALENCES_ARE_FILLED(nullptr, &free, &filled), 0);
  EXPECT_EQ(captured(), "Invalid input to DB_CT_UTL_VALENCES_ARE_FILLED.\n");
}

}  // namespace
