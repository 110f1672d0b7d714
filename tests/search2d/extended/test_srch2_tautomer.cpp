// Same-structure matching, tautomer handles, tautomer CRCs and the tautomer
// search.
#include <random>
#include <set>

#include "search2d/srch2_test_support.h"
#include "support/shared_data.h"

namespace {

// Words not named here stay 0, chirality among them. With hitMode 1 a test that needs more than
// one hit has to reset it.
DbSrch2SrchCtrl words(int charges, int isotopes, int bondStereo) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = 1;
  ctrl.compareCharges = charges;
  ctrl.compareIsotopes = isotopes;
  ctrl.compareBondStereo = bondStereo;
  return ctrl;
}

class Srch2TautomerTest : public Srch2Test {
 protected:
  // The handles are freed before the base fixture's teardown runs.
  void TearDown() override {
    for (DbSrch2TautHandle *handle : handles_) DB_SRCH2_TAUT_HANDLE_FREE(handle);
    Srch2Test::TearDown();
  }
  // A handle that was made is kept for TearDown, so callers must not free it. On failure the test
  // is marked as failed and null is returned, which callers have to check.
  DbSrch2TautHandle *handle(const char *text) {
    DbSrch2TautHandle *made = DB_SRCH2_TAUT_GET_HANDLE(kpx(text), nullptr);
    EXPECT_NE(made, nullptr) << text;
    if (made != nullptr) handles_.push_back(made);
    return made;
  }
  // Describes the tautomeric atoms by element and hydrogen count, so the expected values do not
  // depend on atom numbers. The listed numbers start at 1 and the table's array at 0, hence the -
  // 1. Being a set, it merges equal atoms: the three methyls of a tert-butyl group would give one
  // C/3. An error and a molecule without such atoms both give the empty set.
  std::set<std::string> tautomericSymbols(DbSrch2TautHandle *made) {
    int count = 0;
    int *atoms = nullptr;
    std::set<std::string> out;
    if (DB_SRCH2_TAUT_ATOMS(made, &count, &atoms) <= 0) return out;
    for (int i = 0; i < count; ++i)
      out.insert(std::string(DB_CT_UTL_ATOMIC_SYMBOL(made->query->atoms[atoms[i] - 1].classValue.number)) + "/" +
                 std::to_string(dbHydrogens(made->query, atoms[i] - 1)));
    return out;
  }
  // Counts hydrogens that are atoms of the table, not implied ones. This is why the tautomer
  // queries write them out: CH3 gives 3 here, a bare C gives 0.
  static int dbHydrogens(CtTable *ct, int a) {
    int h = 0;
    for (int i = 0; i < ct->atoms[a].neighbourCount; ++i)
      if (ct->atoms[ct->atoms[a].neighbours[i].neighbour].classValue.number == 1) ++h;
    return h;
  }
  int tautomerMatch(const char *query, const char *structure) {
    DbSrch2TautHandle *made = handle(query);
    // -2 marks a query without a handle, which the search's own -1 could not show.
    return made != nullptr ? DB_SRCH2_TAUT_SEARCH(made, kpx(structure)) : -2;
  }
  std::vector<DbSrch2TautHandle *> handles_;
};

TEST_F(Srch2TautomerTest, MatchingNullTablesAndCharges) {
  DbSrch2SrchCtrl ctrl = words(1, 1, 0);
  // Two null tables count as equal and raise no error, while a single null table is an error with
  // a code.
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, nullptr, nullptr), 1);
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, kpx("CC"), nullptr), -1);
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "INVALID OR NULL CT");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, kpx("CC(=O)O"), kpx("CC(=O)O[-1]")), 0);
  DbSrch2SrchCtrl lax = words(0, 1, 0);
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&lax, kpx("CC(=O)O"), kpx("CC(=O)O[-1]")), 1);
  // The same acid written from the other end: atom order must not matter.
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, kpx("CC(=O)O"), kpx("OC(=O)C")), 1);
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, kpx("CC(=O)O"), kpx("CC(=O)N")), 0);
}

TEST_F(Srch2TautomerTest, LabelledHydrogenIsNotCarriedByThePlainOne) {
  DbSrch2SrchCtrl ctrl = words(1, 1, 0);
  CtTable *plain = kpx("CH4");
  CtTable *labelled = kpx("CH4");
  ASSERT_EQ(plain->atomCount, 5);
  // Atom numbers start at 1 in this call, so 2 is the atom after the carbon, the first hydrogen.
  // Both tables have the same atoms and bonds, and the label is the only difference.
  ASSERT_GT(DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(labelled, 2, 2), 0);
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, plain, labelled), 0);
  DbSrch2SrchCtrl noIsotopes = words(1, 0, 0);
  EXPECT_EQ(DB_SRCH2_MATCH_CTS(&noIsotopes, kpx("CH4"), labelled), 1);
}

TEST_F(Srch2TautomerTest, BondMasksCountOnlyWithStrictBondStereo) {
  CtTable *a = kpx("C=C");
  CtTable *b = kpx("C:C");
  DbSrch2SrchCtrl strict = words(1, 1, 1);
  DbSrch2SrchCtrl loose = words(1, 1, 0);
  // A double bond against an aromatic one fails under the strict word, and the next line shows
  // that two double bonds pass.
  EXPECT_EQ(DbSrch2MatchCompareBonds(&a->bonds[0], &b->bonds[0], &strict), 0);
  EXPECT_EQ(DbSrch2MatchCompareBonds(&a->bonds[0], &kpx("C=C")->bonds[0], &strict), 1);
  // The atoms compare as equal although their bonds differ, so the bond kind has no part in the
  // atom test.
  EXPECT_EQ(DbSrch2MatchCompareAtoms(&a->atoms[0], &b->atoms[0], &loose), 1);
  CtTable *charged = kpx("C[+1]=C");
  EXPECT_EQ(DbSrch2MatchCompareAtoms(&a->atoms[0], &charged->atoms[0], &loose), 0);
}

// The first hit's atom failure ends the check; a bond failure moves on to
// the next hit. The failures are made by editing one hit of a real set.
TEST_F(Srch2TautomerTest, HitOrderDecidesBetweenAtomAndBondFailures) {
  DbSrch2SrchCtrl ctrl = words(1, 1, 1);
  // All hits are wanted here: CC maps onto itself forwards and backwards, which gives the two hits
  // the edits below need.
  ctrl.hitMode = 0;
  CtTable *first = kpx("CC");
  CtTable *second = kpx("CC");
  DbSrch2Hits *hits = keep(DB_SRCH2_SEARCH(first, second, &ctrl));
  ASSERT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 2);
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, first, second, hits, nullptr, 1, 1, 0), 1);
  // Each molecule has a single bond, so both hits hold the same bond index and one saved value can
  // restore both.
  int bond = hits->bondMaps[0][0];
  hits->bondMaps[0][0] = -1;
  // The first hit has lost its bond, but the second is whole and still gives a match. Only when
  // both have lost it does the result turn to 0.
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, first, second, hits, nullptr, 1, 1, 0), 1);
  hits->bondMaps[1][0] = -1;
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, first, second, hits, nullptr, 1, 1, 0), 0);
  hits->bondMaps[0][0] = hits->bondMaps[1][0] = bond;
  int mapped = hits->atomMaps[0][0].count;
  // With no atom mapped in the first hit the result is 0, although the second hit is whole again.
  hits->atomMaps[0][0].count = 0;
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, first, second, hits, nullptr, 1, 1, 0), 0);
  // The hit set goes back to its real count before the fixture disposes of it.
  hits->atomMaps[0][0].count = mapped;
  // The ignore flags skip an atom whose charge the first CT lacks.
  CtTable *plain = kpx("CN");
  CtTable *charged = kpx("C[+1]N");
  DbSrch2Hits *chargedHits = keep(DB_SRCH2_SEARCH(plain, charged, &ctrl));
  ASSERT_GT(DB_SRCH2_GET_HIT_COUNT(chargedHits), 0);
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, plain, charged, chargedHits, nullptr, 1, 1, 0), 0);
  // One flag for each atom in table order: the carbon, which carries the charge, is skipped and
  // the nitrogen is still compared.
  int ignoreCarbon[2] = {1, 0};
  EXPECT_EQ(DB_SRCH2_MATCH_HITS(&ctrl, plain, charged, chargedHits, ignoreCarbon, 1, 1, 0), 1);
}

TEST_F(Srch2TautomerTest, TautomericAtomsFollowAlternatingWalks) {
  DbSrch2TautHandle *ethane = handle("CH3CH3");
  ASSERT_NE(ethane, nullptr);
  // No tautomeric atoms is a plain 0, and both out parameters may be null when only the number is
  // wanted. A null handle gives -1 and an error instead.
  EXPECT_EQ(DB_SRCH2_TAUT_ATOMS(ethane, nullptr, nullptr), 0);
  EXPECT_EQ(ethane->queryPattern, nullptr);
  EXPECT_EQ(DB_SRCH2_TAUT_ATOMS(nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "INVALID_HANDLE");
  UTL_ERROR_CLEAR();
  struct Case {
    const char *query;
    std::set<std::string> atoms;  // symbol/hydrogens
  } cases[] = {
      {"O=CHNH2", {"O/0", "C/1", "N/2"}},
      {"CH3C(=O)C(CH3)(CH3)CH3", {"O/0", "C/0", "C/3"}},
      // A triple bond and two single bonds in a row stop every walk: the
      // amine stays out, the aldehyde keeps its enol partner.
      {"NH2C#CCH3", {}},
      {"NH2CH2CH2CH=O", {"O/0", "C/1", "C/2"}},
  };
  for (const Case &c : cases) {
    DbSrch2TautHandle *made = handle(c.query);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(tautomericSymbols(made), c.atoms) << c.query;
  }
  DbSrch2TautHandle *amide = handle("O=CHNH2");
  int count = 0;
  int *atoms = nullptr;
  // The number comes back twice, as the result and through count. An amide has three such atoms:
  // the oxygen, the carbon and the nitrogen.
  EXPECT_EQ(DB_SRCH2_TAUT_ATOMS(amide, &count, &atoms), 3);
  EXPECT_EQ(count, 3);
  EXPECT_NE(amide->queryPattern, nullptr);
}

TEST_F(Srch2TautomerTest, TautomerCrcIgnoresHydrogens) {
  // The reference value has implied hydrogens. The same amide with written hydrogens and its
  // imidic acid form must give the same CRC, while the acid, with an oxygen in place of the
  // nitrogen, must not.
  unsigned int implicitH = DB_SRCH2_TAUT_GET_TCRC(kpx("CC(=O)N"));
  EXPECT_NE(implicitH, 0u);
  EXPECT_EQ(DB_SRCH2_TAUT_GET_TCRC(kpx("CH3C(=O)NH2")), implicitH);
  EXPECT_EQ(DB_SRCH2_TAUT_GET_TCRC(kpx("CH3C(OH)=NH")), implicitH);
  EXPECT_NE(DB_SRCH2_TAUT_GET_TCRC(kpx("CC(=O)O")), implicitH);
  // The 7s are markers that show which entries were written. A single fragment gives 0 and leaves
  // the array alone; two fragments fill the first two entries and the third keeps its 7.
  unsigned int perFragment[3] = {7, 7, 7};
  EXPECT_EQ(DB_SRCH2_TAUT_GET_TCRC_FAST(kpx("CC(=O)N"), perFragment), 0u);
  EXPECT_EQ(perFragment[0], 7u);
  unsigned int whole = DB_SRCH2_TAUT_GET_TCRC_FAST(kpx("CC(=O)N.ClH"), perFragment);
  EXPECT_EQ(whole, DB_SRCH2_TAUT_GET_TCRC(kpx("CC(=O)N.Cl")));
  EXPECT_NE(perFragment[0], 7u);
  EXPECT_NE(perFragment[1], 7u);
  EXPECT_EQ(perFragment[2], 7u);
}

TEST_F(Srch2TautomerTest, TautomerSearch) {
  struct Case {
    const char *query;
    const char *structure;
    int expected;
  } cases[] = {
      {"O=CHNH2", "O=CHNH2", 1},
      {"OHC[1]=NCH=CHCH=CH@1", "O=C[1]NHCH=CHCH=CH@1", 1},
      {"O=C[1]NHCH=CHCH=CH@1", "OHC[1]=NCH=CHCH=CH@1", 1},
      {"CH3C(=O)NH2", "CH3C(OH)=NH", 1},
      // One hydrogen more or less.
      {"CH3C(=O)NH2", "CH3C(=O)NH", 0},
      // A hydrogen moved onto the methyl carbon, outside the tautomeric system.
      {"CH3CH2C(=O)NH2", "CH2CH3C(=O)NH3", 0},
      // A compared charge on a tautomeric atom.
      {"CH3C(=O)NH2", "CH3C(=O[+1])NH2", 0},
      // Imidazole's 1,3-shift, reached by both ring paths.
      {"C[1]H:N:CH:C(:NH:@1)CH3", "C[1]H:NH:CH:C(:N:@1)CH3", 1},
      {"C[1]H:NH:CH:C(:N:@1)CH3", "C[1]H:N:CH:C(:NH:@1)CH3", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tautomerMatch(c.query, c.structure), c.expected) << c.query << " " << c.structure;
  // Pairs that do not match are ordinary results and must not leave an error behind.
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DbSrch2TautHandle *noDonors = handle("CH3CH3");
  // Ethane gets a handle but has no tautomeric atoms. Searching with it is an error, even against
  // ethane itself, so callers should ask for the atoms first.
  EXPECT_EQ(DB_SRCH2_TAUT_SEARCH(noDonors, kpx("CH3CH3")), -1);
  EXPECT_STREQ(UTL_ERROR_GET_CODE(), "INVALID_HANDLE");
  UTL_ERROR_CLEAR();
}

// Stereo of a bond outside the tautomeric system is copied onto the skeleton,
// so a moved hydrogen is found but the other isomer is not.
TEST_F(Srch2TautomerTest, FixedBondStereoStaysOnTheSkeleton) {
  // A CH2 separates the chlorovinyl double bond from the amide, so the hydrogen moves between
  // nitrogen and oxygen without touching that bond. The E form must be found and the Z form
  // refused.
  const char *query = "ClCH=[S=E]CHCH2C(=O)NH2";
  EXPECT_EQ(tautomerMatch(query, "ClCH=[S=E]CHCH2C(OH)=NH"), 1);
  EXPECT_EQ(tautomerMatch(query, "ClCH=[S=Z]CHCH2C(OH)=NH"), 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

// The settled depth-1 rule: a terminal oxygen partner of a terminal oxygen
// start must carry the same isotope (and charge).
TEST_F(Srch2TautomerTest, TerminalPartnerOfTheStartElementKeepsItsIsotope) {
  // Labels the first oxygen that has exactly one hydrogen atom. The loop counts from 0 and the
  // call from 1, hence a + 1. The result is false when there is no such oxygen or the label is
  // refused.
  auto labelHydroxyOxygen = [](CtTable *ct) {
    for (int a = 0; a < ct->atomCount; ++a)
      if (ct->atoms[a].classValue.number == 8 && dbHydrogens(ct, a) == 1)
        return DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, a + 1, 18) > 0;
    return false;
  };
  auto labelOxoOxygen = [](CtTable *ct) {
    for (int a = 0; a < ct->atomCount; ++a)
      if (ct->atoms[a].classValue.number == 8 && dbHydrogens(ct, a) == 0)
        return DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, a + 1, 18) > 0;
    return false;
  };
  CtTable *query = kpx("CH3C(=O)OH");
  CtTable *moved = kpx("CH3C(=O)OH");
  ASSERT_TRUE(labelHydroxyOxygen(query));
  ASSERT_TRUE(labelOxoOxygen(moved));
  DbSrch2TautHandle *made = DB_SRCH2_TAUT_GET_HANDLE(query, nullptr);
  ASSERT_NE(made, nullptr);
  handles_.push_back(made);
  // The query has its label on the hydroxy oxygen, the structure on the oxo oxygen. A hydrogen
  // shift between the two oxygens would turn one into the other, but the isotope rule forbids it.
  EXPECT_EQ(DB_SRCH2_TAUT_SEARCH(made, moved), 0);
  CtTable *same = kpx("CH3C(=O)OH");
  ASSERT_TRUE(labelHydroxyOxygen(same));
  EXPECT_EQ(DB_SRCH2_TAUT_SEARCH(made, same), 1);
}

// Long conjugated chains: the walks and the partner search keep their own
// stacks. The enol's hydrogen moves from the oxygen to the far methylene; that
// chain is shorter because the 2D search itself recurses once per atom.
std::string polyenal(int units) {
  // Gives 2 * units + 3 heavy atoms. One unit is O=CHCH=CHCH3, with five heavy atoms and six
  // hydrogens.
  std::string text = "O=CH";
  for (int i = 0; i < units; ++i) text += "CH=CH";
  return text + "CH3";
}

// The enol with the same atoms as polyenal of equal units: one unit is OHCH=CHCH=CH2, again five
// heavy atoms and six hydrogens. The two differ in where one hydrogen and the double bonds sit.
std::string polyenol(int units) {
  std::string text = "OHCH";
  for (int i = 0; i < units; ++i) text += "=CHCH";
  return text + "=CH2";
}

TEST_F(Srch2TautomerTest, LongPolyeneNeedsNoDeepRecursion) {
  DbSrch2TautHandle *made = handle(polyenal(6000).c_str());
  ASSERT_NE(made, nullptr);
  // 6000 units make 12003 heavy atoms, so more than 12000 means that the walk ran along
  // practically the whole chain.
  EXPECT_GT(DB_SRCH2_TAUT_ATOMS(made, nullptr, nullptr), 12000);
  DbSrch2TautHandle *shorter = handle(polyenal(1000).c_str());
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(DB_SRCH2_TAUT_SEARCH(shorter, kpx(polyenol(1000).c_str())), 1);
}

}  // namespace

namespace {

// A copy of ct with its atoms in a random order.
CtTable *shuffled(CtTable *ct, std::mt19937 &random) {
  // A copy that cannot be renumbered is deleted here, so the caller gets either a finished copy to
  // own or null.
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  if (copy == nullptr) return nullptr;
  std::vector<int> order((size_t)copy->atomCount);
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::shuffle(order.begin(), order.end(), random);
  if (!DB_CT_UTL_RENUMBER_CT(copy, order.data())) {
    DB_CT_DELETE_CT(copy);
    return nullptr;
  }
  return copy;
}

TEST_F(Srch2TautomerTest, RealMoleculesMatchTheirShuffledCopies) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  std::vector<std::string> lines = kpxtest::sharedDataLines("wehi10k.kpx");
  std::mt19937 random(31);
  DbSrch2SrchCtrl ctrl = words(1, 1, 0);
  CtTable *previous = nullptr;
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    CtTable *original = kpx(line.c_str());
    if (original == nullptr) continue;
    unsigned int crc = DB_SRCH2_TAUT_GET_TCRC(original);
    ASSERT_NE(crc, 0u);
    // Taking the hydrogens out of the table must leave the CRC as it was.
    CtTable *stripped = own(DB_CT_UTL_GET_STRIPPED_HYDROGEN(original, DB_CT_UTL_COPY_PLAIN, nullptr, 2));
    EXPECT_EQ(DB_SRCH2_TAUT_GET_TCRC(stripped), crc);
    DbSrch2TautHandle *made = DB_SRCH2_TAUT_GET_HANDLE(original, nullptr);
    ASSERT_NE(made, nullptr);
    handles_.push_back(made);
    // A search with a handle that has no tautomeric atoms gives -1, so such molecules skip that
    // check in the loop below.
    bool tautomeric = DB_SRCH2_TAUT_ATOMS(made, nullptr, nullptr) > 0;
    for (int k = 0; k < 3; ++k) {
      CtTable *copy = own(shuffled(original, random));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(DB_SRCH2_TAUT_GET_TCRC(copy), crc);
      EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, original, copy), 1);
      if (tautomeric) {
        EXPECT_EQ(DB_SRCH2_TAUT_SEARCH(made, copy), 1);
      }
    }
    // Different CRCs prove that the neighbours are different structures, so they must not match.
    // Equal CRCs prove nothing either way, and such pairs are passed over.
    if (previous != nullptr && DB_SRCH2_TAUT_GET_TCRC(previous) != crc) {
      EXPECT_EQ(DB_SRCH2_MATCH_CTS(&ctrl, previous, original), 0);
    }
    previous = original;
    EXPECT_FALSE(UTL_ERROR_IS_SET());
    UTL_ERROR_CLEAR();
  }
}

}  // namespace
