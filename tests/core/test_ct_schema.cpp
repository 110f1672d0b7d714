// The CT record: ids, growth, child CTs, traversal, counts, the entry guard
// and the element tables.
#include <cstdlib>
#include <vector>

#include "core/ct_test_support.h"

namespace {

using CtSchema = CtTest;

// Runs in a fresh process (threadsafe death-test style re-executes the
// binary), so the counters start at their initial values.
TEST(CtSchemaProcess, IdsComeFromProcessWideCounters) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The block runs in a child process, where a failed EXPECT would not reach the parent. Every
  // check is therefore folded into ok and reported by the exit code. A CT whose id was zeroed gets
  // a negative one on request, -1 and then -2, and keeps it when asked again. These come from a
  // counter of their own: the next CT created still gets 3.
  EXPECT_EXIT(
      {
        CtTable *a = DB_CT_CREATE_CT(0, 0);
        CtTable *b = DB_CT_CREATE_CT(0, 0);
        bool ok = a->id == 1 && b->id == 2;
        a->id = 0;
        b->id = 0;
        ok = ok && DB_CT_GET_CTID(a) == -1 && DB_CT_GET_CTID(b) == -2 && DB_CT_GET_CTID(a) == -1;
        DB_CT_DELETE_CT(a);
        DB_CT_DELETE_CT(b);
        CtTable *c = DB_CT_CREATE_CT(0, 0);
        ok = ok && c->id == 3 && DB_CT_GET_CTID(nullptr) == 0;
        DB_CT_DELETE_CT(c);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A reactantCount of -1 marks a CT that is not a reaction, and 0 would already mean a reaction
// without reactants. Without a hint no arrays are allocated, and a negative hint such as -4 counts
// as 0.
TEST_F(CtSchema, CreateSetsKindSerialsAndReactantCount) {
  CtTable *ct = newCt();
  EXPECT_EQ(ct->kind, CtTypeStructure);
  EXPECT_EQ(ct->nextAtomSerial, 1);
  EXPECT_EQ(ct->nextBondSerial, 1);
  EXPECT_EQ(ct->reactantCount, -1);
  EXPECT_EQ(ct->atoms, nullptr);
  EXPECT_EQ(ct->atomCapacity, 0);
  EXPECT_EQ(ct->bonds, nullptr);
  CtTable *hinted = newCt(3, -4);
  EXPECT_EQ(hinted->atomCapacity, 3);
  EXPECT_NE(hinted->atoms, nullptr);
  EXPECT_EQ(hinted->bondCapacity, 0);
}

TEST_F(CtSchema, AtomArrayStartsAtTenAndDoubles) {
  CtTable *ct = newCt();
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "C"), 1);
  EXPECT_EQ(ct->atomCapacity, 10);
  EXPECT_EQ(ct->atoms[0].serial, 1);
  // Atoms 2 to 10 fill the first block exactly, so the capacity is still 10. The 11th atom is the
  // one that doubles it to 20.
  for (int i = 2; i <= 10; ++i) DB_CT_CREATE_ELEM_ATOM(ct, "C");
  EXPECT_EQ(ct->atomCapacity, 10);
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "C"), 11);
  EXPECT_EQ(ct->atomCapacity, 20);
  EXPECT_EQ(ct->atoms[10].serial, 11);
  // Index 11 lies past the 11 atoms in use but within the capacity of 20, so it may be read.
  EXPECT_EQ(ct->atoms[11].atomClass, 0u);  // records beyond the count stay zero
  // With a hint the doubling starts from the hint.
  CtTable *hinted = newCt(3, 0);
  // The hint of 3 is used up by the third atom, and the fourth doubles it to 6 instead of jumping
  // to 10.
  for (int i = 0; i < 4; ++i) DB_CT_CREATE_ANY(hinted);
  EXPECT_EQ(hinted->atomCapacity, 6);
}

// Adding the first child is what turns a structure into a compound. Each call answers the new
// number of children, so 0 is free to mean a refusal, as for a null child or a null container.
TEST_F(CtSchema, AddChildMakesAContainerAndTravVisitsChildren) {
  CtTable *container = newCt();
  CtTable *kids[3];
  for (CtTable *&kid : kids) kid = DB_CT_CREATE_CT(0, 0);
  EXPECT_EQ(DB_CT_ADD_CHILD(container, kids[0]), 1);
  EXPECT_EQ(container->kind, CtTypeCompound);
  EXPECT_EQ(DB_CT_ADD_CHILD(container, kids[1]), 2);
  EXPECT_EQ(DB_CT_ADD_CHILD(container, kids[2]), 3);
  EXPECT_EQ(kids[1]->parent, container);
  EXPECT_EQ(DB_CT_ADD_CHILD(container, nullptr), 0);
  EXPECT_EQ(DB_CT_ADD_CHILD(nullptr, container), 0);

  struct Visits {
    std::vector<CtTable *> seen;
    CtTable *stopAt = nullptr;
  } visits;
  // The lambda captures nothing, so that it can convert to a plain function pointer; its state
  // comes in through arg. Returning 0 ends the traversal.
  DbCtTravFn record = [](void *item, void *arg) -> int {
    Visits *v = static_cast<Visits *>(arg);
    v->seen.push_back(static_cast<CtTable *>(item));
    return item == v->stopAt ? 0 : 1;
  };
  // The walk stops at the second child: the third is not visited and the traversal itself answers
  // 0.
  visits.stopAt = kids[1];
  EXPECT_EQ(DB_CT_TRAV_CTS(container, record, &visits, 0), 0);
  EXPECT_EQ(visits.seen, (std::vector<CtTable *>{kids[0], kids[1]}));

  visits.seen.clear();
  visits.stopAt = nullptr;
  // With 1 as last argument the container is visited too, before its children, which makes 1 + 3 =
  // 4 visits.
  EXPECT_EQ(DB_CT_TRAV_CTS(container, record, &visits, 1), 1);
  EXPECT_EQ(visits.seen.size(), 4u);
  EXPECT_EQ(visits.seen[0], container);

  visits.seen.clear();
  EXPECT_EQ(DB_CT_TRAV_CTS(kids[0], record, &visits, 0), 1);  // a structure has no children to visit
  EXPECT_TRUE(visits.seen.empty());
  EXPECT_EQ(DB_CT_TRAV_CTS(nullptr, record, &visits, 1), 0);

  // Static because a lambda without captures cannot reach an ordinary local. A static keeps its
  // value when the test is repeated in one process, hence the separate reset.
  static int oneArgCalls;
  oneArgCalls = 0;
  DbCtTravFn1 oneArg = [](void *) -> int { return ++oneArgCalls; };
  // The passthrough callback receives the one-argument function as its arg and calls it for each
  // child. The function answers 1, 2 and 3, none of which is 0, so the walk goes on to the end.
  EXPECT_EQ(DB_CT_TRAV_CTS(container, DB_CT_TRAV_PASSTHROUGH, (void *)oneArg, 0), 1);
  EXPECT_EQ(oneArgCalls, 3);
}

TEST_F(CtSchema, ReactionCountsSumTheirParts) {
  CtTable *reaction = newCt();
  CtTable *reactant = DB_CT_CREATE_CT(0, 0);
  CtTable *product = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < 5; ++i) DB_CT_CREATE_ELEM_ATOM(reactant, "C");
  for (int i = 0; i < 6; ++i) DB_CT_CREATE_ELEM_ATOM(product, "O");
  DB_CT_CREATE_BOND(reactant, 1, 2);
  DB_CT_ADD_CHILD(reaction, reactant);
  DB_CT_ADD_CHILD(reaction, product);
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(reaction), 0);  // a container that is no reaction answers its own count
  // Setting the count by hand is all it takes to make this container a reaction. Its counts then
  // become sums over the parts: 5 + 6 = 11 atoms and the single bond of the reactant.
  reaction->reactantCount = 1;
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(reaction), 11);
  EXPECT_EQ(DB_CT_CT_GET_BOND_COUNT(reaction), 1);
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(reactant), 5);
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(nullptr), -1);
  EXPECT_EQ(DB_CT_CT_GET_BOND_COUNT(nullptr), -1);
  // The reaction has no atoms of its own but is not empty, because its parts have some.
  EXPECT_EQ(DB_CT_IS_EMPTY(reaction), 0);
  EXPECT_EQ(DB_CT_IS_EMPTY(newCt()), 1);
}

TEST_F(CtSchema, HeavyAtomCountTakesElementsHevAnyWithTwoNeighboursAndMarkush) {
  CtTable *ct = newCt();
  DB_CT_CREATE_ELEM_ATOM(ct, "C");  // 1
  DB_CT_CREATE_ELEM_ATOM(ct, "H");  // 2
  DB_CT_CREATE_ANY(ct);             // 3: one neighbour
  DB_CT_CREATE_ANY(ct);             // 4: two neighbours
  DB_CT_CREATE_HEV(ct);             // 5
  DB_CT_CREATE_R_GROUP(ct, 1);      // 6
  DB_CT_CREATE_BOND(ct, 3, 1);
  DB_CT_CREATE_BOND(ct, 4, 1);
  DB_CT_CREATE_BOND(ct, 4, 5);
  // Counted are the carbon, atom 4 with its bonds to 1 and 5, and the HEV atom. The hydrogen, the
  // R group and atom 3 with its single bond are left out. The Markush atom added next counts
  // without any bond, which gives 4.
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(ct), 3);
  DB_CT_CREATE_MARKUSH(ct, "G1", nullptr);
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(ct), 4);
  EXPECT_EQ(DB_CT_CT_GET_HEAVY_ATOM_COUNT(nullptr), -1);
}

TEST_F(CtSchema, AnchorRefusesNegativeAtoms) {
  CtTable *ct = newCt();
  // The CT has no atoms, yet 3 is accepted: only negative numbers are refused, and nobody checks
  // that the atom exists. The refused -1 leaves the earlier 3 in place.
  EXPECT_EQ(DB_CT_SET_ANCHOR(ct, 3), 1);
  EXPECT_EQ(DB_CT_SET_ANCHOR(ct, -1), 0);
  EXPECT_EQ(DB_CT_GET_ANCHOR(ct), 3);
  EXPECT_EQ(DB_CT_SET_ANCHOR(nullptr, 1), 0);
  EXPECT_EQ(DB_CT_GET_ANCHOR(nullptr), 0);
}

TEST_F(CtSchema, IsStructureRefusesQueryAtomsAndOrExpressions) {
  CtTable *ct = chain({"C", "O"});
  EXPECT_EQ(DB_CT_UTL_IS_STRUCTURE(ct), 1);
  CtExprChild leaves[2] = {{CtExprLeaf, {1}}, {CtExprLeaf, {2}}};
  // Putting an OR on the bond is enough to turn a structure into a query, although both its atoms
  // are still plain elements.
  DB_CT_SET_BOND_ATTR(ct, 1, CtBondExpression, DB_CT_EXPR_ARRAY_ADD(CtExprOr, leaves, 2));
  EXPECT_EQ(DB_CT_UTL_IS_STRUCTURE(ct), 0);
  CtTable *query = newCt();
  DB_CT_CREATE_ANY(query);
  EXPECT_EQ(DB_CT_UTL_IS_STRUCTURE(query), 0);
}

TEST_F(CtSchema, GuardRefusesCreateWhileAConstructorsErrorIsPending) {
  CtTable *ct = newCt();
  capture();
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "Xq"), 0);
  EXPECT_EQ(captured(), "ERROR: Element name Xq has no atomic number in DB_CT_CREATE_ELEM_ATOM\n");
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
  EXPECT_EQ(ct->atomCount, 0);

  capture();
  // Creating a CT is refused as long as an error is pending. The call prints the pending code and
  // the function that raised it, and leaves the error set for the caller.
  EXPECT_EQ(DB_CT_CREATE_CT(0, 0), nullptr);
  std::string text = captured();
  EXPECT_NE(text.find("DB_CT-SCHEMA-ERROR-NOT_AN_ELEMENT in DB_CT_CREATE_ELEM_ATOM\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR: DB_CT function called with error already set.\n"), std::string::npos) << text;
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));

  // Constructors do not test for a pending error.
  EXPECT_EQ(DB_CT_CREATE_ANY(ct), 1);
  // The atom gets number 2, so the failed "Xq" used up no number. A constructor that succeeds does
  // not clear the old error either.
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "N"), 2);
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
}

// ---- Element tables ----------------------------------------------------------

TEST_F(CtSchema, SymbolsGiveAtomicNumbersCaseSensitively) {
  // Two numbers have two accepted symbols each: Lw and Lr give 103, Ku and Rf give 104. The whole
  // symbol must match, case included, so neither "CL" nor "Cll" is taken for chlorine. Unknown
  // text, like null, gives 0.
  struct Case {
    const char *symbol;
    int z;
  } cases[] = {{"Lw", 103}, {"Lr", 103}, {"Ku", 104}, {"Rf", 104}, {"Cl", 17},  {"C", 6},
               {"H", 1},    {"S", 16},   {"B", 5},    {"Ba", 56},  {"Bh", 107}, {"Mt", 109},
               {"R", 0},    {"cl", 0},   {"", 0},     {"CL", 0},   {"Xq", 0},   {"Cll", 0}};
  for (const Case &c : cases) EXPECT_EQ(DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(c.symbol), c.z) << c.symbol;
  EXPECT_EQ(DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(nullptr), 0);
  EXPECT_STREQ(DB_CT_UTL_ATOMIC_SYMBOL(109), "Mt");
  // Symbols exist for 1 to 109; a number just outside at either end gives null.
  EXPECT_EQ(DB_CT_UTL_ATOMIC_SYMBOL(110), nullptr);
  EXPECT_EQ(DB_CT_UTL_ATOMIC_SYMBOL(0), nullptr);
}

TEST_F(CtSchema, EverySymbolRoundTripsThroughBothTables) {
  const ElementProperty *rows = DB_CT_UTL_GET_ELEMENT_ARRAY();
  // The rows count from 0, so atomic number z is in row z - 1. Likewise the rows checked below are
  // one less than the atomic number: row 5 is carbon and row 16 is chlorine.
  for (int z = 1; z <= 109; ++z) {
    EXPECT_STREQ(DB_CT_UTL_ATOMIC_SYMBOL(z), rows[z - 1].symbol);
    EXPECT_EQ(DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(rows[z - 1].symbol), z) << rows[z - 1].symbol;
  }
  EXPECT_EQ(rows[5].defaultValence, 4);
  EXPECT_EQ(rows[6].chargeRule, 0);
  EXPECT_EQ(rows[1].defaultValence, -100);
  EXPECT_EQ(rows[16].rarity, 7);
  EXPECT_EQ(rows[66].massNumber, 165);  // holmium's only stable isotope
  EXPECT_DOUBLE_EQ(rows[85].atomicWeight, 222.0175705);
}

TEST_F(CtSchema, AtomicWeightUsesTheIsotopeMass) {
  // With an isotope set, the weight is the tabled isotope mass shifted by the difference in mass
  // number. Chlorine 37 starts from 34.96885271 for mass number 35 and adds 2; holmium 165 is the
  // tabled isotope itself and adds nothing. Without an isotope the average weight is used, such as
  // 12.0107 for carbon.
  struct Case {
    const char *symbol;
    int isotope;  // 0: none
    double weight;
  } cases[] = {{"H", 2, 1.0078250321 + 1}, {"C", 13, 13.0},   {"Cl", 37, 34.96885271 + 2},
               {"Ho", 165, 164.930319},    {"C", 0, 12.0107}, {"O", 0, 15.9994}};
  for (const Case &c : cases) {
    CtTable *ct = newCt();
    DB_CT_CREATE_ELEM_ATOM(ct, c.symbol);
    if (c.isotope) {
      EXPECT_EQ(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIsotope, c.isotope), 1);
    }
    double weight = -1;
    EXPECT_EQ(DB_CT_GET_ATOMP_ATOMIC_WEIGHT(&ct->atoms[0], &weight), 1);
    EXPECT_NEAR(weight, c.weight, 1e-9) << c.symbol << c.isotope;
    // The same weight must come back through the attribute call, which fills a double for this
    // code where most other reads in these tests fill an int.
    EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 1, CtAtomAtomicWeight, &weight), 1);
    EXPECT_NEAR(weight, c.weight, 1e-9);
  }
  CtTable *ct = newCt();
  DB_CT_CREATE_R_GROUP(ct, 1);
  double weight = -1;
  // An R group has no weight of its own, but the read still succeeds and writes 0.0 over the -1. A
  // caller summing weights thus gets no failure to warn it of such an atom.
  EXPECT_EQ(DB_CT_GET_ATOMP_ATOMIC_WEIGHT(&ct->atoms[0], &weight), 1);
  EXPECT_EQ(weight, 0.0);
}

}  // namespace
