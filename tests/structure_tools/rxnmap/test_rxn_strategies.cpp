// Reaction mapping end to end: map numbers shared across the arrow and the
// reaction centres the mapping leaves on both sides.
#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rxn_test_support.h"
#include "structure_tools/rxnmap/sulfonamide_reactions.h"
#include "support/shared_data.h"

namespace {

// Runs whole mappings and judges the numbers and centre marks they leave on the reaction. Most
// tests parse a KPX string or load a fixture, call the mapper with a depth that limits how far
// numbers spread, and pass the result to checkMapping, which recomputes the expected mark of a
// bond from the other side's bonds and returns its complaints as text. A reaction without any
// numbers gives no complaint either, so the tests also check that atoms were numbered. Parts are
// held reactants first, then products, and several tests pick them by that position.
class RxnStrategyTest : public RxnMapTest {
 protected:
  CtTable *fixture(const char *name) {
    std::ifstream in(std::string(KPX_TEST_DATA_DIR) + "/" + name);
    std::string line;
    std::getline(in, line);
    return parse(line.c_str());
  }
  // The library call takes a non-const bond; the cast lets the checker ask for the type from a
  // const reference.
  static int bondType(const CtBond *bond) { return DB_CT_GET_BONDP_TYPE(const_cast<CtBond *>(bond), nullptr, nullptr); }
  static int centreOf(CtTable *ct, int bond) {
    int value = 0;
    // Bonds are numbered from 0 here and from 1 in the attribute calls, hence the + 1. A bond
    // without the attribute reads as 0, the same as unchanged.
    if (!DB_CT_BOND_ATTR_EXISTS(ct, bond + 1, CtBondReactionCenter)) return 0;
    DB_CT_GET_BOND_ATTR(ct, bond + 1, CtBondReactionCenter, &value);
    return value;
  }
  // Every mapped product atom shares its number with one reactant atom of
  // its element; bonds between mapped atoms carry 8 when their order
  // changes, 4 when they exist on one side only, nothing when unchanged.
  static std::string checkMapping(CtTable *rxn) {
    // Faults are gathered and not returned at the first one, so a failing test prints the whole
    // list; an empty string means no fault was found.
    std::ostringstream out;
    int nR = rxn->reactantCount;
    std::map<int, std::pair<int, int>> reactantAtom;  // number -> (part, atom)
    for (int p = 0; p < nR; ++p)
      for (int a = 0; a < rxn->children[p]->atomCount; ++a) {
        int m = rxn->children[p]->atoms[a].mapNumber;
        if (m == 0) continue;
        // A repeated number is a fault only on the reactant side. Products may repeat one, as
        // equal products and a product built from two copies of a reactant do.
        if (reactantAtom.count(m)) out << "number " << m << " twice among the reactants; ";
        reactantAtom[m] = {p, a};
      }
    std::map<int, std::pair<int, int>> productAtom;
    for (int p = nR; p < rxn->childCount; ++p) {
      CtTable *ct = rxn->children[p];
      for (int a = 0; a < ct->atomCount; ++a) {
        int m = ct->atoms[a].mapNumber;
        if (m == 0) continue;
        auto it = reactantAtom.find(m);
        if (it == reactantAtom.end()) {
          out << "product number " << m << " without reactant; ";
          continue;
        }
        const CtAtom &r = rxn->children[it->second.first]->atoms[it->second.second];
        if (r.classValue.number != ct->atoms[a].classValue.number) out << "number " << m << " changes element; ";
      }
    }
    auto bondBetween = [](CtTable *ct, int a1, int a2) -> int {
      for (int k = 0; k < ct->atoms[a1].neighbourCount; ++k)
        if (ct->atoms[a1].neighbours[k].neighbour == a2) return (int)(ct->atoms[a1].neighbours[k].bond - ct->bonds);
      return -1;
    };
    // Partner lookup on the other side: (part, atom) by number.
    auto partnersOn = [&](bool productSide) {
      // If several atoms of one side carry the same number, the last one met is kept, with parts
      // and atoms taken in rising order.
      std::map<int, std::pair<int, int>> side;
      int from = productSide ? nR : 0, to = productSide ? rxn->childCount : nR;
      for (int p = from; p < to; ++p)
        for (int a = 0; a < rxn->children[p]->atomCount; ++a)
          if (rxn->children[p]->atoms[a].mapNumber != 0) side[rxn->children[p]->atoms[a].mapNumber] = {p, a};
      return side;
    };
    std::map<int, std::pair<int, int>> sides[2] = {partnersOn(false), partnersOn(true)};
    for (int p = 0; p < rxn->childCount; ++p) {
      CtTable *ct = rxn->children[p];
      bool product = p >= nR;
      for (int b = 0; b < ct->bondCount; ++b) {
        const CtBond &bond = ct->bonds[b];
        int m1 = ct->atoms[bond.atom1].mapNumber, m2 = ct->atoms[bond.atom2].mapNumber;
        // A bond with an unnumbered end has no counterpart to compare with, so whatever mark it
        // carries is not judged.
        if (m1 == 0 || m2 == 0) continue;
        auto &other = sides[product ? 0 : 1];
        // A reactant atom may hold a number that no product atom shares; its bonds are passed over
        // for the same reason.
        if (!other.count(m1) || !other.count(m2)) continue;
        // The default of 4 stands when the two partners lie in different parts or are not bonded
        // there. In CCBr+O->CCO+Br the product's C-O bond is such a case if both ends are
        // numbered: its partners sit in two reactants.
        int expected = 4;
        if (other[m1].first == other[m2].first) {
          CtTable *oct = rxn->children[other[m1].first];
          int ob = bondBetween(oct, other[m1].second, other[m2].second);
          // With a bond on both sides only the type decides: C-C against C-C expects 0, C=C
          // against C-C expects 8.
          if (ob >= 0) expected = bondType(&oct->bonds[ob]) == bondType(&bond) ? 0 : 8;
        }
        int found = centreOf(ct, b);
        if (found == CtBondRCIsNotCenter) found = 0;  // the caller's own mark stays
        if (found != expected)
          out << (product ? "product " : "reactant ") << p << " bond " << b + 1 << " carries " << found << " not "
              << expected << " (" << bond.atom1 << "-" << bond.atom2 << "); ";
      }
    }
    return out.str();
  }
};

TEST_F(RxnStrategyTest, FixturesMapEveryKeptAtomWithConsistentCentres) {
  // Substitution, amide formation, ring closure (ring forming), halide
  // exchange, reduction (transform) and dimerisation (symmetric product).
  for (const char *name : {"rxn_sn2.kpx", "rxn_amide_formation.kpx", "rxn_ring_closure.kpx", "rxn_halide_exchange.kpx",
                           "rxn_reduction.kpx", "rxn_dimerisation.kpx"}) {
    CtTable *rxn = fixture(name);
    ASSERT_NE(rxn, nullptr) << name;
    const char *text = nullptr;
    // The test is for non-zero because a mapped reaction may return 2.
    EXPECT_NE(RXN_UTL_MAP(rxn, 99, &text), 0) << name << ": " << (text ? text : "");
    // Needed beside checkMapping, which finds nothing to complain about in a reaction left without
    // numbers.
    EXPECT_GT(mapNumberCount(rxn), 0) << name;
    EXPECT_EQ(checkMapping(rxn), "") << name;
  }
}

TEST_F(RxnStrategyTest, IdenticalProductsShareTheFirstOnesResult) {
  CtTable *rxn = parse("CCBr+O->CCO+CCO+Br+CBr");
  const char *text = nullptr;
  ASSERT_EQ(RXN_UTL_MAP(rxn, 99, &text), 1);
  // The parts count as CCBr 0, water 1, the ethanols 2 and 3, Br 4 and CBr 5.
  CtTable *first = rxn->children[2], *second = rxn->children[3], *other = rxn->children[5];
  for (int a = 0; a < first->atomCount; ++a) {
    EXPECT_NE(first->atoms[a].mapNumber, 0) << a;
    EXPECT_EQ(second->atoms[a].mapNumber, first->atoms[a].mapNumber) << a;
  }
  for (int b = 0; b < first->bondCount; ++b) EXPECT_EQ(centreOf(second, b), centreOf(first, b)) << b;
  // Bond index 1 is the second bond of ethanol, the new C-O; this makes sure the comparison above
  // did not merely match two unmarked products.
  EXPECT_EQ(centreOf(first, 1), CtBondRCCreatedBroken);
  // The last product shares no result with the ethanols and stays entirely unnumbered.
  for (int a = 0; a < other->atomCount; ++a) EXPECT_EQ(other->atoms[a].mapNumber, 0);
}

TEST_F(RxnStrategyTest, NumbersSpreadAsDeepAsAsked) {
  // Atom 3 carries the bromine; the depth counts unchanged bonds from it.
  struct Case {
    int depth;
    std::vector<bool> mapped;  // reactant carbons 0..3
  } cases[] = {{0, {false, false, false, true}}, {2, {false, true, true, true}}, {99, {true, true, true, true}}};
  for (const Case &c : cases) {
    CtTable *rxn = parse("CCCCBr+O->CCCCO+Br");
    const char *text = nullptr;
    ASSERT_EQ(RXN_UTL_MAP(rxn, c.depth, &text), 1) << c.depth;
    for (int a = 0; a < 4; ++a) {
      // With depth 2 the numbers go from atom 3 over two bonds to atoms 2 and 1, and atom 0 stays
      // unnumbered; depth 0 numbers atom 3 alone.
      EXPECT_EQ(rxn->children[0]->atoms[a].mapNumber != 0, c.mapped[a]) << c.depth << " atom " << a;
      // The product lists its carbons in the same order, so equal indexes must agree, including 0
      // against 0 where the depth cuts off.
      EXPECT_EQ(rxn->children[2]->atoms[a].mapNumber, rxn->children[0]->atoms[a].mapNumber) << c.depth;
    }
    EXPECT_EQ(checkMapping(rxn), "") << c.depth;
  }
}

TEST_F(RxnStrategyTest, BondMarkedAsNoCentreLetsNumbersSpread) {
  // The marked bond joins the far butyl to the carbon next to the centre.
  CtTable *rxn = parse("CCCC-[rc=n]CCBr+O->CCCCCCO+Br");
  const char *text = nullptr;
  ASSERT_EQ(RXN_UTL_MAP(rxn, 99, &text), 1);
  // The mark sits between atoms 3 and 4. Numbers on atoms 0 to 3 prove that the spread crossed it,
  // since it starts at the other side, by the bromine.
  for (int a = 0; a < 6; ++a) EXPECT_NE(rxn->children[0]->atoms[a].mapNumber, 0) << a;
  EXPECT_EQ(checkMapping(rxn), "");
}

TEST_F(RxnStrategyTest, SecondTargetTakesTheSourceNumbers) {
  // Both ethanols are hit by the ethyl pattern; the second search is
  // tolerant and logs no conflict.
  CtTable *rxn = parse("CCBr+O->CCO+CCO+Br");
  // The conflict line is looked for at level 2, the more detailed log, so that its absence means
  // something.
  lines_.clear();
  const char *text = nullptr;
  ASSERT_EQ(RXN_UTL_MAP_LOG(rxn, 99, collect, &lines_, 2, &text), 1);
  for (int a = 0; a < 2; ++a)
    EXPECT_EQ(rxn->children[3]->atoms[a].mapNumber, rxn->children[0]->atoms[a].mapNumber) << a;
  // The search is for part of a line, so the message would be found whatever atom or part it
  // names.
  for (const std::string &line : lines_) EXPECT_EQ(line.find("already mapped"), std::string::npos) << line;
}

TEST_F(RxnStrategyTest, ReplicatedReactantNumbersEachCopy) {
  CtTable *rxn = fixture("rxn_dimerisation.kpx");
  const char *text = nullptr;
  ASSERT_EQ(RXN_UTL_MAP(rxn, 99, &text), 1);
  std::map<int, int> copies;
  CtTable *product = rxn->children[1];
  for (int a = 0; a < product->atomCount; ++a)
    if (product->atoms[a].mapNumber != 0) ++copies[product->atoms[a].mapNumber];
  // Five numbers, each found twice, make ten numbered product atoms: both copies take the numbers
  // of the one reactant.
  EXPECT_EQ(copies.size(), 5u);
  for (const auto &entry : copies) EXPECT_EQ(entry.second, 2) << entry.first;
}

TEST_F(RxnStrategyTest, CentreConflictsAndFailuresLeaveTheReactionUnchanged) {
  // The caller's mark says the carbon-bromine bond is no centre while the reaction breaks it. That
  // contradiction ends the mapping with 0 and this text.
  const std::string notCentre = "Expected reaction center CtBondRCCreatedBroken, but found CtBondRCIsNotCenter";
  struct Case {
    const char *kpx;
    int result;
    std::string text;
  } cases[] = {
      {"CCCCC-[rc=n]Br+O->CCCCCO+Br", 0, notCentre},
      // A user map makes the source bond's check tolerant.
      {"C[#1]CCCC-[rc=n]Br+O->C[#1]CCCCO+Br", 1, "held"},
      {"C=C+C=C->CC+CC", 0, "rxnSC: Atom mapping starting point(s) was not discovered."},
      {"CC[#1]Cl+Br->CCBr+Cl", 0, "Failed to find a mapping for item 1\n"},
  };
  for (const Case &c : cases) {
    CtTable *rxn = parse(c.kpx);
    char *before = DB_CT_KPX_GENERATE(rxn);
    const char *text = "held";
    EXPECT_EQ(RXN_UTL_MAP(rxn, 99, &text), c.result) << c.kpx;
    EXPECT_EQ(std::string(text), c.text) << c.kpx;
    char *after = DB_CT_KPX_GENERATE(rxn);
    if (c.result == 0) {
      // A result of 0 promises an untouched reaction, so the generated text must be identical,
      // with no numbers or centre marks left from the steps that ran before the failure. A
      // successful call may change it, so it is not compared.
      EXPECT_STREQ(after, before) << c.kpx;
    }
    UTL_DMEM_FREE(before, __FILE__, __LINE__);
    UTL_DMEM_FREE(after, __FILE__, __LINE__);
  }
  // A value no centre code names.
  CtTable *rxn = parse("CCBr+O->CCO+Br");
  // Bond 2, counted from 1, is the carbon-bromine bond, which the mapping expects to mark as
  // broken.
  ASSERT_TRUE(DB_CT_UTL_ADD_BOND_ATTR(rxn->children[0], 2, CtBondReactionCenter, 2));
  const char *text = nullptr;
  EXPECT_EQ(RXN_UTL_MAP(rxn, 99, &text), 0);
  // An unnamed centre value is refused as well and is printed as a number, with the message's own
  // spacing.
  EXPECT_STREQ(text, "Expected reaction center CtBondRCCreatedBroken, but found  unknown center 2 ");
}

TEST_F(RxnStrategyTest, StrippedHydrogensKeptByThePartnerAreNoCentres) {
  CtTable *rxn = parse("CC(H)(H)Br+O->CC(H)(H)O+Br");
  const char *text = nullptr;
  ASSERT_EQ(RXN_UTL_MAP(rxn, 99, &text), 1);
  // Parts 0 and 2 are the bromide and the alcohol, the two that hold the CH2 whose hydrogens are
  // written out.
  for (int p : {0, 2}) {
    CtTable *ct = rxn->children[p];
    for (int b = 0; b < ct->bondCount; ++b) {
      // Either end may be the hydrogen, as the order of a bond's atoms is not relied on.
      bool toHydrogen =
          ct->atoms[ct->bonds[b].atom1].classValue.number == 1 || ct->atoms[ct->bonds[b].atom2].classValue.number == 1;
      if (toHydrogen) {
        EXPECT_EQ(centreOf(ct, b), 0) << p << " bond " << b;
      }
    }
  }
}

TEST_F(RxnStrategyTest, FailedStrategyRetriesFromTheUserMaps) {
  CtTable *rxn = parse("CC[#1]Cl+Br->CCBr+Cl");
  lines_.clear();
  const char *text = nullptr;
  EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 99, collect, &lines_, 2, &text), 0);
  auto second = std::find(lines_.begin(), lines_.end(), "Making 2nd attempt to apply user mapping.\n");
  ASSERT_NE(second, lines_.end());
  // The search starts at the second-attempt line, so the re-applied line must come after it.
  EXPECT_NE(std::find(second, lines_.end(), "Re-applied user mapping.\n"), lines_.end());
  lines_.clear();
  // The same reaction can be used again because the failed call left it as it was. The level 1 run
  // shows that the retry line belongs to level 2 alone.
  EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 99, collect, &lines_, 1, &text), 0);
  for (const std::string &line : lines_) EXPECT_EQ(line.find("2nd attempt"), std::string::npos);  // level 2 only
}

TEST_F(RxnStrategyTest, AddingGroupIsCutFromTheProduct) {
  // The dimethylamino group has no reactant: the product side is cut and
  // searched in the reactant.
  for (const char *kpx : {"OCCCl->OCCN(C)C", "CCCl->CCOC"}) {
    CtTable *rxn = parse(kpx);
    lines_.clear();
    const char *text = nullptr;
    EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 99, collect, &lines_, 1, &text), 1) << kpx;
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_[0], "Reaction class: RxnAddingGroup\n");
    for (int a = 0; a < rxn->children[0]->atomCount; ++a) {
      // The chlorine is replaced and has no partner in the product, so it is the one reactant atom
      // that may stay unnumbered.
      if (rxn->children[0]->atoms[a].classValue.number != 17) {
        EXPECT_NE(rxn->children[0]->atoms[a].mapNumber, 0) << kpx;
      }
    }
    EXPECT_EQ(checkMapping(rxn), "") << kpx;
  }
}

// The reactions carry their true origins as [#n] labels, cleared before
// mapping. In each atom order of the product every mapped product atom
// shares its number with the one reactant atom it came from, and every order
// maps the same labelled atoms.
TEST_F(RxnStrategyTest, MappingDoesNotDependOnTheProductsAtomOrder) {
  const char *reactions[] = {
      // An ester from its acid and alcohol, the alkoxy oxygen written first.
      "C[#1]H3C[#2](=O[#3])OH+O[#4]HC[#5]H2C[#6]H3->C[#1]H3C[#2](O[#4]C[#5]H2C[#6]H3)=O[#3]",
      // An amide from its acid and amine.
      "C[#1]H3C[#2](=O[#3])OH+N[#4]H2C[#5]H2C[#6]H3->C[#1]H3C[#2](N[#4]HC[#5]H2C[#6]H3)=O[#3]",
      // An N-alkylation next to an ester's C=O and C-O.
      "BrC[#1]H2C[#2](=O[#3])O[#4]C[#5]H3+N[#6]H2C[#7]H3->C[#7]H3N[#6]HC[#1]H2C[#2](=O[#3])O[#4]C[#5]H3",
      // A nitrile beside the amine's C-N single bonds.
      "N[#3]#C[#2]C[#1]H2Br+N[#4]H2C[#5]H3->C[#5]H3N[#4]HC[#1]H2C[#2]#N[#3]",
  };
  // A fixed seed keeps the shuffled orders the same from run to run.
  std::mt19937 random(55);
  for (const char *kpx : reactions) {
    CtTable *labelled = parse(kpx);
    ASSERT_NE(labelled, nullptr);
    std::vector<std::vector<int>> origin(labelled->childCount);
    for (int p = 0; p < labelled->childCount; ++p)
      for (int a = 0; a < labelled->children[p]->atomCount; ++a) {
        // The labels are saved and then cleared: left in place they would act as user maps and
        // steer the mapping that they are meant to judge.
        origin[p].push_back(labelled->children[p]->atoms[a].mapNumber);
        ASSERT_TRUE(DB_CT_SET_ANY_ATOM_ATTR(labelled->children[p], a + 1, CtAtomMapNumber, 0));
      }
    int productPart = labelled->childCount - 1;
    std::set<int> firstMapped;
    // The product as written, then in three random orders.
    for (int round = 0; round < 4; ++round) {
      // Each round maps a fresh copy, as numbers and marks from the previous order would otherwise
      // be input to the next.
      CtTable *rxn = keep(DB_CT_UTL_DUP_CT(labelled, DB_CT_UTL_COPY_NAMED_ATTRS));
      CtTable *product = rxn->children[productPart];
      std::vector<int> order(product->atomCount);
      std::iota(order.begin(), order.end(), 0);
      // Round 0 keeps the identity order, so it maps the product exactly as written.
      if (round > 0) std::shuffle(order.begin(), order.end(), random);
      ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(product, order.data()), 1);
      std::vector<std::vector<int>> from = origin;
      // order[a] is the new position of atom a, so the labels have to move along. With order {2,
      // 0, 1}, the label of atom 0 goes to position 2.
      for (int a = 0; a < product->atomCount; ++a) from[productPart][order[a]] = origin[productPart][a];
      const char *text = nullptr;
      // The product is written out before mapping, so a failure message shows the atom order that
      // caused it.
      char *written = DB_CT_KPX_GENERATE(product);
      std::string where = std::string(kpx) + " with the product written " + written;
      UTL_DMEM_FREE(written, __FILE__, __LINE__);
      if (RXN_UTL_MAP(rxn, 100, &text) == 0) {
        ADD_FAILURE() << where << ": " << (text ? text : "");
        // A round that fails has no numbers to check; it is recorded as a failure and the other
        // orders still run.
        continue;
      }
      EXPECT_EQ(checkMapping(rxn), "") << where;
      std::set<int> mapped;
      for (int a = 0; a < product->atomCount; ++a) {
        int number = product->atoms[a].mapNumber;
        if (number == 0) continue;
        mapped.insert(from[productPart][a]);
        std::vector<int> sources;
        for (int p = 0; p < productPart; ++p)
          for (int r = 0; r < rxn->children[p]->atomCount; ++r)
            if (rxn->children[p]->atoms[r].mapNumber == number) sources.push_back(from[p][r]);
        // Comparing with a list of one demands both that exactly one reactant atom has the number
        // and that it is the right one. A number shared with an unlabelled leaving oxygen would
        // give {0} and fail.
        EXPECT_EQ(sources, std::vector<int>{from[productPart][a]})
            << where << ": product atom of label " << from[productPart][a] << " numbered " << number;
      }
      // Keeps a mapping that numbers hardly any atoms from passing merely because it does so in
      // each order.
      EXPECT_GE(mapped.size(), 3u) << where;
      // The written order sets the reference, so in round 0 the next check compares the set with
      // itself and only the shuffled rounds test anything.
      if (round == 0) firstMapped = mapped;
      EXPECT_EQ(mapped, firstMapped) << where;
    }
  }
}

TEST_F(RxnStrategyTest, RetryThatMapsLeavesNoMessage) {
  // The ring-forming pattern hits only with its double bonds relaxed; the
  // first search's miss is no notice of the mapping.
  CtTable *rxn = parse("C=CC=C+C=C->C[1]=CCCCC@1");
  lines_.clear();
  const char *text = "held";
  EXPECT_EQ(RXN_UTL_MAP_LOG(rxn, 99, collect, &lines_, 2, &text), 1);
  // The marker text survives although the first pattern missed: a miss that a later pattern makes
  // good must not reach the caller.
  EXPECT_STREQ(text, "held");
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), "Trying Alternate pattern...\n"), lines_.end());
  // Diene and alkene have 4 + 2 = 6 carbons and the ring has 6, so 12 means that each carbon on
  // both sides is numbered.
  EXPECT_EQ(mapNumberCount(rxn), 12);
  EXPECT_EQ(checkMapping(rxn), "");
}

TEST_F(RxnStrategyTest, SulfonamidesMapFromTheirChlorideAndAmine) {
  KPX_SKIP_WITHOUT_SHARED_DATA("chembl1017.kpx");
  std::vector<std::string> patterns = kpxtest::sharedDataLines("patterns.kpx");
  // The cutter takes the sixth pattern line, so the file must have at least six.
  ASSERT_GE(patterns.size(), 6u);
  SulfonamideCutter cutter(patterns[5].c_str());
  ASSERT_TRUE(cutter.ready());
  int tried = 0, mapped = 0;
  std::vector<std::string> rest;
  for (const std::string &line : kpxtest::sharedDataLines("chembl1017.kpx")) {
    CtTable *rxn = cutter.reaction(line.c_str());
    // A line that gives no reaction is left out of the tally, so the share below is measured over
    // reactions actually tried.
    if (rxn == nullptr) continue;
    ++tried;
    const char *text = nullptr;
    int result = RXN_UTL_MAP(rxn, 99, &text);
    CtTable *p = rxn->children[2];
    bool ok = result != 0 && checkMapping(rxn).empty();
    // Each product atom other than hydrogen must be numbered. Part 2 is the sulfonamide, after the
    // chloride and the amine.
    for (int a = 0; ok && a < p->atomCount; ++a) ok = p->atoms[a].classValue.number == 1 || p->atoms[a].mapNumber != 0;
    std::vector<int> reactantNumbers;
    for (int r = 0; r < 2; ++r)
      for (int a = 0; a < rxn->children[r]->atomCount; ++a)
        if (rxn->children[r]->atoms[a].mapNumber != 0) reactantNumbers.push_back(rxn->children[r]->atoms[a].mapNumber);
    // Sorting brings equal numbers together, which adjacent_find needs to see a number used twice
    // across the two reactants.
    std::sort(reactantNumbers.begin(), reactantNumbers.end());
    ok = ok && std::adjacent_find(reactantNumbers.begin(), reactantNumbers.end()) == reactantNumbers.end();
    if (ok) {
      mapped += 1;
    } else {
      rest.push_back(line + " -> " + std::to_string(result) + " " + (text != nullptr ? text : ""));
    }
    DB_CT_DELETE_CT(rxn);
  }
  // With nothing tried the share check would read 0 >= 0 and pass.
  ASSERT_GT(tried, 0);
  // The share is compared in whole numbers, without a rounding division: of 1000 tried, 980 must
  // map, so 20 may fail.
  EXPECT_GE(mapped * 100, tried * 98) << mapped << " of " << tried;
  std::cout << mapped << " of " << tried << " sulfonamides mapped\n";
  // The reactions that did not map are listed with their result and text even when the share is
  // reached, so the remaining cases stay visible.
  for (const std::string &line : rest) std::cout << "not mapped: " << line << "\n";
}

}  // namespace
