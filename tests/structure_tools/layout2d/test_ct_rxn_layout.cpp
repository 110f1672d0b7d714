// Reaction layout: parts side by side, the one-CT form, flat coordinates and
// the product core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ct_rxn_support.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/structure_tools.h"

namespace {

// Lays out one small molecule before the base set-up, so that the process-wide templates already
// exist when it runs. The helpers build one-atom parts, whose boxes have no width, so that
// expected positions consist of gaps alone.
class RxnTest : public kpxtest::RxnFixture {
 protected:
  void SetUp() override {
    // Reaction layout loads the 2D layout templates, which live for the process.
    CtTable *warm = DB_IMPORT_KPX("CC");
    // The generator writes x, y and z for each atom, hence three numbers per atom.
    std::vector<double> xyz(3 * (size_t)warm->atomCount);
    DB_CT_2D_COORD_GEN(warm, xyz.data());
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
    RxnFixture::SetUp();
  }
  // One atom with its 2D point at (x, y).
  static CtTable *pointPart(double x, double y) {
    CtTable *ct = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(ct, "C");
    // The zeroed buffer leaves z at 0, so only x and y have to be filled in.
    double *points = (double *)UTL_DMEM_CALLOC(3, sizeof(double), __FILE__, __LINE__);
    points[0] = x;
    points[1] = y;
    EXPECT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, 1), 0);
    return ct;
  }
  static double firstX(CtTable *ct) {
    // The attribute id counts from 1 and 0 means absent, so the array index is id - 1. The value
    // -1000 is not expected by any test and so makes a missing coordinate set fail the comparison.
    int id = DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d);
    return id > 0 ? ct->ctAttrs[id - 1].secondValue.points[0] : -1000;
  }
};

// With parts of no width each gap is 1, and the double space adds 1 more before the products. Two
// reactants and a product therefore land at 0, 1 and 1 + 2 = 3, or at 0, 1 and 2 without it. A
// product with no reactants before it starts at 2.
TEST_F(RxnTest, LayoutPlacesPartsLeftToRight) {
  struct Case {
    int doubleSpace;
    int mode;
    int reactants;
    std::vector<double> xs;
  } cases[] = {
      {1, 3, 2, {0, 1, 3}}, {0, 3, 2, {0, 1, 2}}, {1, 3, 0, {2}}, {1, 1, 2, {5, 5, 5}},  // mode 1 keeps coordinates
      {1, 2, 2, {0, 1, 3}},  // mode 2: the boxes touch, so the parts move
  };
  for (const Case &c : cases) {
    // The setting is global. The setter returns the old value, which is put back at the end of the
    // case so that later tests see what they expect.
    int previous = DB_CT_RXN_SET_DOUBLE_SPACE(c.doubleSpace);
    CtTable *rxn = newReaction();
    // All parts of a case start at the same point. Starting mode 1 at 5 tells kept coordinates
    // apart from a layout that begins at 0.
    double start = c.mode == 1 ? 5 : 0;
    for (size_t i = 0; i < c.xs.size(); ++i) {
      // Reactants are added before products, so the index into xs is also the index into the
      // children of the reaction.
      if ((int)i < c.reactants) DB_CT_RXN_ADD_REACTANT(rxn, pointPart(start, 0), nullptr);
      else DB_CT_RXN_ADD_PRODUCT(rxn, pointPart(start, 0), nullptr);
    }
    // A non-null start value proves that the call itself resets err on success.
    char *err = (char *)"unset";
    EXPECT_EQ(DB_CT_RXN_FIX_2D_COORDS(rxn, c.mode, &err), 1);
    EXPECT_EQ(err, nullptr);
    for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_DOUBLE_EQ(firstX(rxn->children[i]), c.xs[i]) << "part " << i;
    DB_CT_RXN_SET_DOUBLE_SPACE(previous);
  }
  // Mode 2 with separate boxes moves nothing.
  CtTable *rxn = newReaction();
  DB_CT_RXN_ADD_REACTANT(rxn, pointPart(0, 0), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, pointPart(7, 0), nullptr);
  EXPECT_EQ(DB_CT_RXN_FIX_2D_COORDS(rxn, 2, nullptr), 1);
  EXPECT_DOUBLE_EQ(firstX(rxn->children[1]), 7);
}

// Mode 1 keeps coordinates that exist, but these parts have none, so they are generated and the
// parts are then placed side by side.
TEST_F(RxnTest, LayoutRegeneratesPartsWithoutCoordinates) {
  CtTable *rxn = newReaction();
  DB_CT_RXN_ADD_REACTANT(rxn, part("CCC"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, part("CO"), nullptr);
  EXPECT_EQ(DB_CT_RXN_FIX_2D_COORDS(rxn, 1, nullptr), 1);
  double xmin, ymin, xmax, ymax;
  ASSERT_EQ(DB_CT_2D_COORD_EXTENTS(rxn->children[0], &xmin, &ymin, &xmax, &ymax), 1);
  // The next call overwrites all four extents, so the right edge of the reactant is saved first.
  double reactantRight = xmax;
  ASSERT_EQ(DB_CT_2D_COORD_EXTENTS(rxn->children[1], &xmin, &ymin, &xmax, &ymax), 1);
  // The distance of 2 holds only while the double space is on, which is why the test that switches
  // it off restores it.
  EXPECT_DOUBLE_EQ(xmin, reactantRight + 2);  // gap, then the extra gap before the products
}

TEST_F(RxnTest, OneCtCarriesArrowAndPlusPositions) {
  CtTable *rxn = newReaction();
  DB_CT_RXN_ADD_REACTANT(rxn, pointPart(2, 0), nullptr);
  DB_CT_RXN_ADD_REACTANT(rxn, pointPart(5, 0), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, pointPart(9, 0), nullptr);
  DB_CT_SET_CT_NAME_OR_REGID(rxn, CtCtName, "esterification");
  DB_CT_SET_CT_NAME_OR_REGID(rxn, CtCtRxnId, "R7");
  CtTable *one = nullptr;
  char *err = (char *)"unset";
  ASSERT_EQ(DB_CT_RXN_CREATE_ONE_CT(rxn, &one, nullptr, &err), 1);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(one), 3);
  char *value = nullptr;
  ASSERT_GT(DB_CT_GET_CT_ATTR(one, CtCtUserValue, &value, "PLUS"), 0);
  // The plus is recorded at the right edge of the reactant before it, x = 2, and not halfway to
  // the next one at 5. Likewise the arrow is at 5, the right edge of the last reactant. The text
  // is padded to eight characters.
  EXPECT_STREQ(value, "  2.0000");
  ASSERT_GT(DB_CT_GET_CT_ATTR(one, CtCtUserValue, &value, "ARROW"), 0);
  EXPECT_STREQ(value, "  5.0000");
  // There is no third user value: one plus and one arrow are all that this reaction yields.
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(one, CtCtUserValue, 3, &value, (const char *)nullptr), 0);
  char *name = nullptr;
  ASSERT_GT(DB_CT_GET_CT_ATTR(one, CtCtName, &name), 0);
  EXPECT_STREQ(name, "esterification");
  ASSERT_GT(DB_CT_GET_CT_ATTR(one, CtCtRxnId, &name), 0);
  EXPECT_STREQ(name, "R7");
  DB_CT_DELETE_CT(one);

  // Given an array, the call writes the arrow position to entry 0 and the plus position to entry
  // 1, and attaches no user values to the table. The start values of -1 show that both entries are
  // written.
  double positions[2] = {-1, -1};
  ASSERT_EQ(DB_CT_RXN_CREATE_ONE_CT(rxn, &one, positions, &err), 1);
  EXPECT_DOUBLE_EQ(positions[0], 5);
  EXPECT_DOUBLE_EQ(positions[1], 2);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(one, CtCtUserValue), 0);
  DB_CT_DELETE_CT(one);
}

TEST_F(RxnTest, FlatCoordinatesGoOutAndBackIn) {
  CtTable *rxn = newReaction();
  DB_CT_RXN_ADD_REACTANT(rxn, pointPart(1, 2), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, pointPart(3, 4), nullptr);
  char *err = nullptr;
  double *points = nullptr;
  // A type that is not a coordinate set is refused with a message and a count of 0.
  EXPECT_EQ(DB_CT_RXN_GET_ALL_COORD(rxn, 8, &points, &err), 0);
  EXPECT_STREQ(err, "WRONG_COORD_TYPE_VALUE in GetRxnCoords");
  // Without a place for the points the call still answers with the number of atoms.
  EXPECT_EQ(DB_CT_RXN_GET_ALL_COORD(rxn, CtCtCoord2d, nullptr, &err), 2);
  ASSERT_EQ(DB_CT_RXN_GET_ALL_COORD(rxn, CtCtCoord2d, &points, &err), 2);
  EXPECT_DOUBLE_EQ(points[0], 1);
  // Atoms follow each other with three numbers each, so index 4 = 3 * 1 + 1 is the y of the
  // product's atom.
  EXPECT_DOUBLE_EQ(points[4], 4);
  UTL_DMEM_FREE(points, __FILE__, __LINE__);
  EXPECT_EQ(DB_CT_RXN_GET_ALL_COORD(rxn, CtCtCoord3d, &points, &err), 0);  // the parts have no 3D set
  // The variable still held the address released above, so null here shows that the call resets it
  // even when it returns 0.
  EXPECT_EQ(points, nullptr);

  double moved[6] = {10, 20, 0, 30, 40, 0};
  // The count must match the two atoms of the reaction. With 1 the call is refused before anything
  // is written, so the reactant keeps its x of 1.
  EXPECT_EQ(DB_CT_RXN_SET_ALL_COORD(rxn, CtCtCoord2d, moved, 1, &err), 0);
  EXPECT_STREQ(err, "WRONG_COORD_NUMBER in DB_CT_RXN_SET_ALL_COORD");
  EXPECT_DOUBLE_EQ(firstX(rxn->children[0]), 1);
  ASSERT_EQ(DB_CT_RXN_SET_ALL_COORD(rxn, CtCtCoord2d, moved, 2, &err), 1);
  // The set is replaced: one attribute, which the readers see.
  EXPECT_EQ(DB_CT_GET_CT_NATTR_ID(rxn->children[1], CtCtCoord2d, 2), 0);
  EXPECT_DOUBLE_EQ(firstX(rxn->children[1]), 30);

  ASSERT_EQ(DB_CT_RXN_EXTRACT_ALL_COORD(rxn, CtCtCoord2d, &points, &err), 2);
  EXPECT_DOUBLE_EQ(points[3], 30);
  UTL_DMEM_FREE(points, __FILE__, __LINE__);
  int id = DB_CT_CT_ATTR_EXISTS(rxn->children[0], CtCtCoord2d);
  ASSERT_GT(id, 0);
  // Extracting returns the points as the plain getter does, but also takes them from the parts:
  // the attribute entry remains and its value drops to 0.
  EXPECT_EQ(rxn->children[0]->ctAttrs[id - 1].value.i, 0);
}

// Each reactant becomes one reference atom, Y_01 for the one with Rx1 and Rx2 and Y_02 for the one
// with Rx3. The reference is bonded to the product atoms that carried those groups, and the
// declared order records which bond belongs to which group.
TEST_F(RxnTest, ProductCoreReplacesEachReactantByOneReference) {
  CtTable *rxn = newReaction();
  DB_CT_RXN_ADD_REACTANT(rxn, part("Rx1CCRx2"), nullptr);
  DB_CT_RXN_ADD_REACTANT(rxn, part("Rx3N"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, part("Rx1OC(Rx2)CNRx3"), nullptr);
  char *text = nullptr, *err = (char *)"unset";
  ASSERT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(rxn, 0, &text, &err), 1) << (err ? err : "");
  ASSERT_NE(text, nullptr);
  CtTable *core = DB_IMPORT_KPX(text);
  ASSERT_NE(core, nullptr) << text;
  // O C C N, then Y_01 bonded to O and the first C, Y_02 to N.
  int y1 = 0, y2 = 0;
  // The name lookup counts atoms from 1, whereas core->atoms and the neighbour indices count from
  // 0, hence the - 1 below. Each name is released by the caller.
  for (int a = 1; a <= core->atomCount; ++a) {
    char *name = DB_CT_GET_ANY_ATOM_NAME(core, a);
    if (name != nullptr && std::string(name) == "Y_01") y1 = a;
    if (name != nullptr && std::string(name) == "Y_02") y2 = a;
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
  }
  ASSERT_GT(y1, 0) << text;
  ASSERT_GT(y2, 0) << text;
  // Declared order: the O (from Rx1) first, the C (from Rx2) second.
  const CtAtom &first = core->atoms[y1 - 1];
  ASSERT_EQ(first.neighbourCount, 2) << text;
  ASSERT_EQ(first.declaredOrderCount, 2) << text;
  for (int i = 0; i < 2; ++i) {
    // Atomic number 8 is the oxygen that carried Rx1 and so has order 1. The other neighbour is
    // the carbon that carried Rx2 and has order 2.
    int z = core->atoms[first.neighbours[i].neighbour].classValue.number;
    EXPECT_EQ(first.neighbours[i].order, z == 8 ? 1 : 2) << text;
  }
  const CtAtom &second = core->atoms[y2 - 1];
  ASSERT_EQ(second.neighbourCount, 1) << text;
  EXPECT_EQ(core->atoms[second.neighbours[0].neighbour].classValue.number, 7) << text;
  DB_CT_DELETE_CT(core);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  UTL_ERROR_CLEAR();
}

TEST_F(RxnTest, ProductCoreRefusals) {
  char *text = nullptr, *err = nullptr;
  // Rx1 occurs in both reactants, so it could not be told which reactant a product atom was joined
  // to.
  CtTable *twice = newReaction();
  DB_CT_RXN_ADD_REACTANT(twice, part("Rx1C"), nullptr);
  DB_CT_RXN_ADD_REACTANT(twice, part("Rx1N"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(twice, part("CN"), nullptr);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(twice, 0, &text, &err), 0);
  EXPECT_STREQ(err, "DUPLICATED_RX_NUMBER in DB_CT_RXN_GET_PRODUCT_CORE");

  CtTable *many = newReaction();
  for (int i = 0; i < 51; ++i) DB_CT_RXN_ADD_REACTANT(many, part("C"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(many, part("C"), nullptr);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(many, 0, &text, &err), 0);
  EXPECT_STREQ(err, "TOO_MANY_REACTANTS_IN_REACTION in DB_CT_RXN_GET_PRODUCT_CORE");
  // Product numbers count from 0, so 1 is out of range here. This reaction also has 51 reactants,
  // which shows that the product number is checked before the reactant count.
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(many, 1, &text, &err), 0);
  EXPECT_STREQ(err, "WRONG_COMPOUND_NUMBER in DB_CT_RXN_GET_PRODUCT_CORE");

  CtTable *plain = newReaction();
  DB_CT_RXN_ADD_REACTANT(plain, part("C"), nullptr);
  DB_CT_RXN_ADD_PRODUCT(plain, part("C"), nullptr);
  EXPECT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(plain, 0, &text, &err), 0);
  EXPECT_STREQ(err, "NO_RX_GROUPS_IN_REACTION in DB_CT_RXN_GET_PRODUCT_CORE");
  // None of the refusals above has set text, so there is nothing to release.
  EXPECT_EQ(text, nullptr);
}

TEST_F(RxnTest, ProductCoreTakesAnyNumberOfGroupsFromOneReactant) {
  CtTable *rxn = newReaction();
  std::string reactant = "C", product = "C";
  // Each arm of the product is a carbon between the centre and one Rx group, so the core has
  // twelve carbons bonded to both the centre and Y_01. In the expected text one arm comes before
  // Y_01, ten are branches and one ends the chain: 1 + 10 + 1 = 12.
  for (int g = 1; g <= 12; ++g) {
    reactant += "(Rx" + std::to_string(g) + ")";
    product += "(CRx" + std::to_string(g) + ")";
  }
  DB_CT_RXN_ADD_REACTANT(rxn, part(reactant.c_str()), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, part(product.c_str()), nullptr);
  char *text = nullptr, *err = nullptr;
  ASSERT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(rxn, 0, &text, &err), 1) << (err ? err : "");
  // Y_01 stands between the centre and the twelve arms, each closing back to the centre.
  EXPECT_STREQ(text, "C[1]CY_01(C@1)(C@1)(C@1)(C@1)(C@1)(C@1)(C@1)(C@1)(C@1)(C@1)C@1");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  UTL_ERROR_CLEAR();
}

// Twelve groups on four atoms, three each: Y_01 has three bonds to each atom, and its text reads
// back with every declared order k on the atom that carried Rx k, and is written the same again.
TEST_F(RxnTest, ProductCoreTextReadsBackAsTheCoreItWrote) {
  CtTable *rxn = newReaction();
  std::string reactant = "C", product;
  for (int g = 1; g <= 12; ++g) reactant += "(Rx" + std::to_string(g) + ")";
  for (int c = 0; c < 4; ++c) {
    product += "C";
    // Carbon c carries three consecutive groups: c = 0 has Rx1 to Rx3, c = 1 has Rx4 to Rx6, and c
    // = 3 ends with Rx12.
    for (int g = 3 * c + 1; g <= 3 * c + 3; ++g) product += "(Rx" + std::to_string(g) + ")";
  }
  DB_CT_RXN_ADD_REACTANT(rxn, part(reactant.c_str()), nullptr);
  DB_CT_RXN_ADD_PRODUCT(rxn, part(product.c_str()), nullptr);
  char *text = nullptr, *err = nullptr;
  ASSERT_EQ(DB_CT_RXN_GET_PRODUCT_CORE(rxn, 0, &text, &err), 1) << (err ? err : "");
  CtTable *core = DB_IMPORT_KPX(text);
  ASSERT_NE(core, nullptr) << text;
  ASSERT_EQ(core->atomCount, 5) << text;  // the four carbons in their product order, then Y_01
  const CtAtom &y = core->atoms[4];
  ASSERT_EQ(y.atomClass, (unsigned)CtAtomMarkushRef) << text;
  // Y_01 has only four different neighbours but twelve entries, as each of the three bonds to a
  // carbon is kept as an entry of its own.
  ASSERT_EQ(y.neighbourCount, 12) << text;
  ASSERT_EQ(y.declaredOrderCount, 12) << text;
  // Order k belongs to Rx k, so the carbon index is (k - 1) / 3 in whole numbers: orders 4, 5 and
  // 6 give 1, and order 12 gives 3. This works because the carbons kept their product order at
  // indices 0 to 3.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(y.neighbours[i].neighbour, (y.neighbours[i].order - 1) / 3) << text << " entry " << i;
  char *again = DB_CT_KPX_GENERATE_STRIPPED(core);
  EXPECT_STREQ(again, text);
  UTL_DMEM_FREE(again, __FILE__, __LINE__);
  DB_CT_DELETE_CT(core);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
}

}  // namespace
