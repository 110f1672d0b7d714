// The classes the mapping gives the unmatched reactant atoms before a
// strategy runs, read from the level-2 atom tables of the log: refinement of
// the unmatched lists, reaction-centre groups, formula balance, user maps and
// bond centres, and the replication test.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rxn_test_support.h"

namespace {

// One row of an atom table: group and class name by (CT index, atom).
struct Row {
  int group;
  std::string atomClass;
};
using Table = std::map<std::pair<int, int>, Row>;

struct Mapping {
  int result = -1;
  std::string text;  // "held" when the call left no message
  std::vector<std::string> lines;
  Table initial, final;
  int initialRows = 0;

  bool logged(const std::string &line) const { return count(line) > 0; }
  int count(const std::string &line) const { return (int)std::count(lines.begin(), lines.end(), line); }
  // The class of (ct, atom) in the final table, "" when it has no row.
  std::string finalClass(int ct, int atom) const {
    auto it = final.find({ct, atom});
    return it == final.end() ? "" : it->second.atomClass;
  }
  int finalGroup(int ct, int atom) const {
    auto it = final.find({ct, atom});
    return it == final.end() ? -99 : it->second.group;
  }
  bool finalHolds(const std::string &atomClass) const {
    for (const auto &row : final)
      if (row.second.atomClass == atomClass) return true;
    return false;
  }
};

class RxnClassesTest : public RxnMapTest {
 protected:
  Mapping map(const char *kpx) {
    Mapping m;
    lines_.clear();
    const char *text = "held";
    m.result = RXN_UTL_MAP_LOG(parse(kpx), 0, collect, &lines_, 2, &text);
    m.text = text != nullptr ? text : "(null)";
    // The lines up to a second attempt, which logs the user-map steps again.
    auto second = std::find(lines_.begin(), lines_.end(), "Making 2nd attempt to apply user mapping.\n");
    m.lines.assign(lines_.begin(), second);
    Table *table = nullptr;
    for (const std::string &line : lines_) {
      if (line == "Initial reaction atom assignment unMapped\n") {
        table = &m.initial;
      } else if (line == "Final reaction atom assignment.\n") {
        table = &m.final;
      } else if (line == "ct\tidx\tatom\tsig\tclass\n" || line == "Making 2nd attempt to apply user mapping.\n") {
        table = nullptr;  // the strategy's own rows follow
      } else if (table != nullptr) {
        int ct = 0, atom = 0, z = 0, group = 0, sig = 0;
        char name[64] = "";
        if (sscanf(line.c_str(), "%d\t%d\t%d\t%d\t%d\t%63s", &ct, &atom, &z, &group, &sig, name) == 6) {
          (*table)[{ct, atom}] = {group, name};
          m.initialRows += table == &m.initial;
        }
      }
    }
    return m;
  }
};

TEST_F(RxnClassesTest, IsolatedUnmatchedAtomsGiveWayToTwinsNextToTheCentre) {
  // Leaving group: the ethyl end of the sulfonate is the true partner of the
  // surplus methyl, not the propyl end.
  Mapping m = map("CCS(=O)(=O)OCCC+N->CCCN");
  EXPECT_TRUE(m.logged("Unmapped atom 8 replaced with atom 0\n"));
  EXPECT_TRUE(m.logged("rxnVL: adding 1 atoms to unmapped sig list\n"));
  EXPECT_EQ(m.initial[std::make_pair(0, 8)].atomClass, "FalseHit");
  EXPECT_EQ(m.initial[std::make_pair(0, 0)].atomClass, "UnMapped");
  EXPECT_EQ(m.finalClass(0, 8), "FalseHit");
  EXPECT_EQ(m.finalClass(0, 0), "Mapped");
  EXPECT_EQ(m.finalClass(1, 0), "LoneHevAtom");  // a merged reactant of one heavy atom
  EXPECT_EQ(m.result, 1);

  // Merged reactant: the saturated methyl gives way to the one next to the
  // double bond.
  m = map("CC=CCC+O->OCCC=CC");
  EXPECT_TRUE(m.logged(" VerifyUnMapped: Unmapped atom 4 replaced with 0\n"));
  EXPECT_EQ(m.finalClass(0, 0), "MergPoint");
  EXPECT_EQ(m.finalClass(0, 4), "");
  EXPECT_EQ(m.finalClass(1, 0), "LoneHevAtom");
}

TEST_F(RxnClassesTest, FurtherProductsAddTheirUnmatchedReactantAtoms) {
  // The acetic acid leaves the ethyl side unmatched, the ethanol the acyl
  // side; the first product's list gains the acyl atoms as reactive.
  Mapping m = map("CC(=O)OCC+O->CC(=O)O+OCC");
  EXPECT_TRUE(m.logged("  unMapped React atoms: 4\n"));
  EXPECT_EQ(m.initial.size(), 6u);
  EXPECT_EQ(m.initial[std::make_pair(0, 1)].atomClass, "ReactiveAtom");
  EXPECT_EQ(m.initial[std::make_pair(0, 2)].atomClass, "ReactiveAtom");
  EXPECT_EQ(m.initial[std::make_pair(0, 3)].atomClass, "UnMapped");
  // The pattern keeps the broken ester bond, which neither product holds.
  EXPECT_EQ(m.text, "Failed to find a mapping for item 1\n");

  // The first product sets apart two records ordered by CT alone; the
  // chloromethane sets apart one of them again, which is not added twice.
  m = map("CCCl->CCBr+CCl");
  EXPECT_EQ(m.initialRows, 3);
  EXPECT_EQ(m.initial.size(), 3u);
  EXPECT_EQ(m.initial[std::make_pair(0, 0)].atomClass, "ReactiveAtom");
}

TEST_F(RxnClassesTest, RingFormingLeavesNoAtomUnclassified) {
  Mapping m = map("ClCCCCCCl->C[1]CCCCC@1");
  ASSERT_TRUE(m.logged("Reaction re-classified: RxnRingForming\n"));
  EXPECT_EQ(m.finalClass(0, 0), "LeavingAtom");
  EXPECT_EQ(m.finalClass(0, 6), "LeavingAtom");
  EXPECT_EQ(m.finalClass(0, 1), "ReactiveAtom");
  EXPECT_EQ(m.finalClass(0, 5), "ReactiveAtom");
  EXPECT_EQ(m.final.size(), 4u);
}

TEST_F(RxnClassesTest, TransformFitsUserBondsIntoTheChangedBonds) {
  struct Case {
    const char *kpx;
    const char *text;
  } cases[] = {
      // The double bond changes: the later single bond is not looked at.
      // The pattern keeps the user's centre marks, which the product lacks.
      {"C=[rc=x]C-[rc=x]C->CHCHC", "Failed to find a mapping for item 1\n"},
      {"C-[rc=x]C=[rc=x]C->CHCHC", "rxnABM: User marked bond not relevent to reaction."},
      {"C=CC-[rc=x]H->CHCHC", "rxnABM: Could not find signature for user mapped bond."},
  };
  for (const Case &c : cases) {
    Mapping m = map(c.kpx);
    EXPECT_TRUE(m.logged("Reaction class: RxnTransform\n")) << c.kpx;
    EXPECT_EQ(m.text, c.text) << c.kpx;
    EXPECT_EQ(m.result, 0) << c.kpx;
  }
}

TEST_F(RxnClassesTest, GroupsGrowFromAttachmentPoints) {
  // The methylamine's nitrogen hangs off one kept carbon.
  Mapping m = map("CC(=O)OC(=O)C+CN->CC(=O)NC");
  EXPECT_EQ(m.finalClass(1, 1), "ReactiveAtom");
  EXPECT_EQ(m.finalGroup(1, 1), -2);
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  for (int atom : {3, 4, 5, 6}) {
    EXPECT_EQ(m.finalClass(0, atom), "Mapped") << atom;
    EXPECT_EQ(m.finalGroup(0, atom), 0) << atom;
  }

  // The nitrite is unmatched whole and holds two oxygens where the reaction
  // loses one: its first oxygen is the attachment point.
  m = map("CON=O+CCCBr->CCCO");
  EXPECT_TRUE(m.logged("Atom 1, ct 0 asserted as attachment point\n"));
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  EXPECT_EQ(m.finalGroup(0, 0), 0);
  EXPECT_EQ(m.finalGroup(0, 3), 0);
  EXPECT_EQ(m.finalClass(1, 2), "AttachPoint");
  EXPECT_EQ(m.finalGroup(1, 2), 1);
}

TEST_F(RxnClassesTest, GroupOnAnEquivalentPositionMovesToTheMaster) {
  // The surplus CH2 was set apart at the far end (atom 4); it is the
  // neighbour of the chlorinated carbon (atom 2) that leaves.
  Mapping m = map("ClCCCCC->C=CCCC");
  EXPECT_EQ(m.initial[std::make_pair(0, 4)].atomClass, "UnMapped");
  EXPECT_EQ(m.finalClass(0, 4), "");
  EXPECT_FALSE(m.finalHolds("FalseHit"));
  EXPECT_EQ(m.finalClass(0, 2), "AttachPoint");
  EXPECT_EQ(m.finalGroup(0, 2), 0);
  EXPECT_EQ(m.finalGroup(0, 0), 0);
  EXPECT_EQ(m.final.size(), 3u);

  // Set apart next to the chlorinated carbon: one group, nothing moves.
  m = map("CCCCCCl->CCCC=C");
  EXPECT_FALSE(m.finalHolds("FalseHit"));
  EXPECT_EQ(m.final.size(), 3u);
  EXPECT_EQ(m.finalClass(0, 3), "AttachPoint");
  EXPECT_EQ(m.finalGroup(0, 3), 0);
  EXPECT_EQ(m.finalGroup(0, 4), 0);
  EXPECT_EQ(m.finalClass(0, 5), "Mapped");
  EXPECT_EQ(m.finalGroup(0, 5), 0);
}

TEST_F(RxnClassesTest, LeavingAtomsAreCheckedAgainstTheFormula) {
  const std::string short1 = "rxnCGB: Unable to balance formula, mapping may fail. 1 to few; 0 to many \n";
  struct Case {
    const char *kpx;
    bool short1;
    std::string text;
    int result;
  } cases[] = {
      {"CCCOC->CCCO", false, "held", 1},   // the methyl accounts for the lost carbon
      {"CCCOC->CCCOH", false, "held", 1},  // a gained hydrogen is not counted
      // The methyl pairs with the product's: one carbon short, and the
      // search then fails.
      {"C=CCCCC->C=CC", true, "Failed to find a mapping for item 1\n", 0},
  };
  for (const Case &c : cases) {
    Mapping m = map(c.kpx);
    EXPECT_EQ(m.text, c.text) << c.kpx;
    EXPECT_EQ(m.count(short1), c.short1 ? 1 : 0) << c.kpx;
    EXPECT_EQ(m.result, c.result) << c.kpx;
  }
}

TEST_F(RxnClassesTest, AlkylGroupsWalkToTheFirstUnsaturatedAtom) {
  // The ethyl of the butene leaves; the walk stops at the alkene carbon,
  // which joins for the missing carbon and becomes the attachment point.
  Mapping m = map("C=CCC+CC(=O)O->C=CCO");
  EXPECT_EQ(m.initial.count({0, 1}), 0u);
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  EXPECT_EQ(m.finalGroup(0, 1), 0);
  EXPECT_EQ(m.finalClass(0, 2), "Mapped");
  EXPECT_EQ(m.finalClass(0, 3), "Mapped");

  // Two such groups: the first is the master, the second is reported once.
  m = map("C=CCCC+C=CCCC->C=CC=C");
  EXPECT_EQ(m.count("multiple master rxnCenters encountered\n"), 1);
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  EXPECT_EQ(m.finalGroup(1, 2), 1);
}

TEST_F(RxnClassesTest, CarboxylCarbonGivesUpItsDoubleBondedOxygen) {
  Mapping m = map("CCC(=O)O+CN->CCCOC");
  EXPECT_EQ(m.finalClass(0, 2), "AttachPoint");
  EXPECT_EQ(m.finalClass(0, 3), "ReactiveAtom");
  EXPECT_EQ(m.finalClass(0, 4), "Mapped");
}

TEST_F(RxnClassesTest, UserMapsAndBondCentresPlaceTheCentre) {
  // A map on an atom already unmatched adds nothing.
  Mapping m = map("CC[#1]Cl->CCBr");
  for (const std::string &line : m.lines) EXPECT_EQ(line.find("rxnAM"), std::string::npos) << line;
  EXPECT_EQ(m.final.size(), 2u);

  // A broken bond to a terminal methyl makes it leave; the methyl that was
  // not unmatched is appended and ends Mapped whatever the bond gave it.
  m = map("C-[rc=x]C[#1]-[rc=x]C+O->CCCO");
  EXPECT_TRUE(m.logged("rxnAM-atoms: adding 1 atoms to unmapped sig list\n"));
  EXPECT_TRUE(m.logged("rxnAM-bonds: adding 1 atoms to unmapped sig list\n"));
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  EXPECT_EQ(m.finalClass(0, 2), "LeavingAtom");
  EXPECT_EQ(m.finalClass(0, 0), "Mapped");
  for (const auto &row : m.final) EXPECT_EQ(row.second.group, -2);

  // A broken bond into a ring grows through the ring, not past the mapped end.
  m = map("OC[#1]-[rc=x]C[1]CC@1+N->OCC[1]CC@1N");
  EXPECT_EQ(m.finalClass(0, 1), "AttachPoint");
  for (int atom : {2, 3, 4}) EXPECT_EQ(m.finalClass(0, atom), "Mapped") << atom;
  EXPECT_EQ(m.finalClass(0, 0), "");

  // Between two mapped atoms.
  m = map("C[#1]-[rc=x]C[#2]C+O->CCCO");
  EXPECT_EQ(m.finalClass(0, 0), "BrokenBondMember");
  EXPECT_EQ(m.finalClass(0, 1), "BrokenBondMember");

  // The user's end of a symmetric molecule wins over the twins set apart.
  m = map("ClC-[rc=x]C[#1]CCl+O->ClCCCO");
  EXPECT_TRUE(m.logged("Replacing Symmetric signatures\n"));
  EXPECT_EQ(m.finalClass(0, 3), "FalseHit");
  EXPECT_EQ(m.finalClass(0, 4), "FalseHit");
  EXPECT_EQ(m.finalClass(0, 0), "Mapped");
  EXPECT_EQ(m.finalClass(0, 1), "Mapped");
  EXPECT_EQ(m.finalClass(0, 2), "AttachPoint");

  // A type change marks both ends reactive; the end taken from outside the
  // list is appended as Mapped. The reactant, no longer only merged, gives
  // its remaining unmatched atom the leaving-side class.
  m = map("C-[rc=c]C=C+O->CCCO");
  EXPECT_EQ(m.finalClass(0, 0), "Mapped");
  EXPECT_EQ(m.finalClass(0, 1), "ReactiveAtom");
  EXPECT_EQ(m.finalClass(0, 2), "MergAttachPoint");
}

TEST_F(RxnClassesTest, ProductOfWholeReactantCopiesIsSymmetric) {
  Mapping m = map("C=CCCCC->CCCCCCCCCCCC");
  EXPECT_TRUE(m.logged("Reactant 0 replicated 2 times in Product\n"));
  EXPECT_TRUE(m.logged("Reaction re-classified: RxnSymmetricProduct\n"));
  m = map("C=CCCCC->CCCCCCCCCCCCC");
  EXPECT_FALSE(m.logged("Reaction re-classified: RxnSymmetricProduct\n"));
  for (const std::string &line : m.lines) EXPECT_EQ(line.find("replicated"), std::string::npos) << line;
}

}  // namespace
