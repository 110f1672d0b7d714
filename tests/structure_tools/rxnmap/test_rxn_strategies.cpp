// Reaction mapping end to end: map numbers shared across the arrow and the
// reaction centres the mapping leaves on both sides.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "rxn_test_support.h"

namespace {

class RxnStrategyTest : public RxnMapTest {
 protected:
  CtTable *fixture(const char *name) {
    std::ifstream in(std::string(KPX_TEST_DATA_DIR) + "/" + name);
    std::string line;
    std::getline(in, line);
    return parse(line.c_str());
  }
  static int bondType(const CtBond *bond) { return DB_CT_GET_BONDP_TYPE(const_cast<CtBond *>(bond), nullptr, nullptr); }
  static int centreOf(CtTable *ct, int bond) {
    int value = 0;
    if (!DB_CT_BOND_ATTR_EXISTS(ct, bond + 1, CtBondReactionCenter)) return 0;
    DB_CT_GET_BOND_ATTR(ct, bond + 1, CtBondReactionCenter, &value);
    return value;
  }
  // Every mapped product atom shares its number with one reactant atom of
  // its element; bonds between mapped atoms carry 8 when their order
  // changes, 4 when they exist on one side only, nothing when unchanged.
  static std::string checkMapping(CtTable *rxn) {
    std::ostringstream out;
    int nR = rxn->reactantCount;
    std::map<int, std::pair<int, int>> reactantAtom;  // number -> (part, atom)
    for (int p = 0; p < nR; ++p)
      for (int a = 0; a < rxn->children[p]->atomCount; ++a) {
        int m = rxn->children[p]->atoms[a].mapNumber;
        if (m == 0) continue;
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
        if (m1 == 0 || m2 == 0) continue;
        auto &other = sides[product ? 0 : 1];
        if (!other.count(m1) || !other.count(m2)) continue;
        int expected = 4;
        if (other[m1].first == other[m2].first) {
          CtTable *oct = rxn->children[other[m1].first];
          int ob = bondBetween(oct, other[m1].second, other[m2].second);
          if (ob >= 0) expected = bondType(&oct->bonds[ob]) == bondType(&bond) ? 0 : 8;
        }
        int found = centreOf(ct, b);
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
    EXPECT_NE(RXN_UTL_MAP(rxn, 99, &text), 0) << name << ": " << (text ? text : "");
    EXPECT_GT(mapNumberCount(rxn), 0) << name;
    EXPECT_EQ(checkMapping(rxn), "") << name;
  }
}

}  // namespace
