// Deletion: whole CTs with everything they own, removal of atoms and bonds
// with renumbering, CT-attribute follow-up, and cutting a CT back.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace {

// Tests either build through chain() or store their CT in ct_, so TearDown deletes the CT in
// whatever state the test left it, and that release is part of what is tested.
class CtDelete : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // The standard Markush definitions live for the process; load them first.
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    // Runs before the base TearDown so the CT is already gone when the base does its own work. A
    // test that never set ct_ passes null here, which DB_CT_DELETE_CT accepts.
    DB_CT_DELETE_CT(ct_);
    HeapCheckedTest::TearDown();
  }
  // A chain of the given elements, bonded in order.
  CtTable *chain(std::initializer_list<const char *> elements) {
    // Overwrites ct_ without releasing an earlier CT, so a test that calls chain() repeatedly must
    // delete the previous one itself.
    ct_ = DB_CT_CREATE_CT(0, 0);
    int n = 0;
    for (const char *e : elements) {
      // Atom and bond numbers returned by the create calls count from 1. For {"C", "C", "N"} the
      // atoms are 1, 2, 3, bond 1 joins 1-2 and bond 2 joins 2-3.
      EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct_, e), ++n);
      if (n > 1) {
        EXPECT_EQ(DB_CT_CREATE_BOND(ct_, n - 1, n), n - 1);
      }
    }
    return ct_;
  }
  // Uses the library allocator because the ring or CT attribute that receives the array takes it
  // over; the tests never free it themselves.
  static int *ints(std::initializer_list<int> values) {
    int *array = static_cast<int *>(UTL_DMEM_ALLOC(sizeof(int) * values.size(), __FILE__, __LINE__));
    int i = 0;
    for (int v : values) array[i++] = v;
    return array;
  }
  static double *triples(int n) {
    double *p = static_cast<double *>(UTL_DMEM_CALLOC(3 * static_cast<size_t>(n), sizeof(double), __FILE__, __LINE__));
    // Integer division groups the indices by three: i = 3, 4, 5 all give 3 / 3 + 1 = 2, the triple
    // of atom 2. A triple's value therefore tells which atom it belonged to before a removal.
    for (int i = 0; i < 3 * n; ++i) p[i] = i / 3 + 1;  // x = y = z = atom number
    return p;
  }
  static std::vector<int> atomSerials(const CtTable *ct) {
    std::vector<int> s;
    for (int i = 0; i < ct->atomCount; ++i) s.push_back(ct->atoms[i].serial);
    return s;
  }
  static std::vector<int> bondSerials(const CtTable *ct) {
    std::vector<int> s;
    for (int i = 0; i < ct->bondCount; ++i) s.push_back(ct->bonds[i].serial);
    return s;
  }
  // Every neighbour entry reaches a bond of this CT that joins the atom to
  // the named neighbour, and every bond is listed at both ends.
  static void expectConsistent(const CtTable *ct) {
    int entries = 0;
    // The index a counts from 0, and so do atom1, atom2 and neighbour inside the records, unlike
    // the atom numbers passed to the API.
    for (int a = 0; a < ct->atomCount; ++a) {
      const CtAtom &atom = ct->atoms[a];
      for (int j = 0; j < atom.neighbourCount; ++j) {
        const CtNeighbour &nb = atom.neighbours[j];
        // Neighbour entries point into the bonds array, so they go stale when bonds slide down or
        // the array moves. The range is asserted before the pointer is read; a failure leaves only
        // this helper, not the calling test.
        ASSERT_GE(nb.bond, ct->bonds);
        ASSERT_LT(nb.bond, ct->bonds + ct->bondCount);
        EXPECT_TRUE((nb.bond->atom1 == a && nb.bond->atom2 == nb.neighbour) ||
                    (nb.bond->atom2 == a && nb.bond->atom1 == nb.neighbour));
        ++entries;
      }
    }
    // A chain of five atoms has 4 bonds and must give 8 entries; a leftover entry of a removed
    // bond or a lost one changes the sum.
    EXPECT_EQ(entries, 2 * ct->bondCount);
  }
  // Owned by the fixture. A test that deletes this CT itself must set it back to null, or TearDown
  // deletes it twice.
  CtTable *ct_ = nullptr;
};

TEST_F(CtDelete, NullAndNestedCtsAreReleased) {
  EXPECT_EQ(DB_CT_DELETE_CT(nullptr), 1);
  // A reaction with a reactant and a product, each with a Markush
  // definition, a CT attribute and an atom with a user value.
  CtTable *rxn = DB_CT_CREATE_CT(0, 0);
  for (int i = 0; i < 2; ++i) {
    CtTable *part = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(part, "C");
    DB_CT_CREATE_ELEM_ATOM(part, "O");
    DB_CT_CREATE_BOND(part, 1, 2);
    DB_CT_SET_ANY_ATOM_ATTR(part, 1, CtAtomUserValue, "v", "NAME");
    DB_CT_SET_CT_ATTR(part, CtCtName, "part");
    MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(part, "ns"), part, "G1");
    // Reached only through its owners: the reaction holds the part, the part its namespace, the
    // namespace the definition, and the definition this CT. Deleting the reaction has to walk that
    // whole path.
    CtTable *sub = DB_CT_CREATE_CT(0, 0);
    DB_CT_CREATE_ELEM_ATOM(sub, "N");
    DB_CT_CREATE_MARKUSH_PART(def, sub);
    // From here the part belongs to the reaction and must not be deleted separately.
    DB_CT_ADD_CHILD(rxn, part);
  }
  // One of the two children counts as a reactant, which leaves the other as the product.
  DB_CT_SET_CT_ATTR(rxn, CtCtNumReactants, 1);
  EXPECT_EQ(DB_CT_DELETE_CT(rxn), 1);
}

// The cache fields are filled by hand and nothing is released here; the deletion in TearDown has
// to free the text, the buffer, the pattern and the cached CT.
TEST_F(CtDelete, SearchCachesOfDefinitionsAreReleased) {
  ct_ = DB_CT_CREATE_CT(0, 0);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct_, ""), ct_, "G1");
  def->inlineText = UTL_DSTR_SAVE("{G1:C}", __FILE__, __LINE__);
  def->searchBuffer = UTL_DMEM_ALLOC(32, __FILE__, __LINE__);
  // A real compiled pattern that borrows the cached CT, as the search leaves it.
  def->searchCt = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(def->searchCt, "C");
  DbSrch2SrchCtrl ctrl = {};
  // The pattern keeps using searchCt after this call, so deleting the definition must release
  // both, and the shared CT only once.
  ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(def->searchCt, &ctrl, &def->searchPattern), 1);
  DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrFile, "g1.defs");
  EXPECT_EQ(DB_SRCH2_CLOSE_PATTERN(nullptr), 1);
}

TEST_F(CtDelete, RemovingTheMiddleAtomOfAChainRenumbers) {
  CtTable *ct = chain({"C", "C", "N"});
  // Atom 2 is an end of both bonds, so both go with it and the next bond serial falls back to 1.
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct, 2), 1);
  EXPECT_EQ(ct->atomCount, 2);
  EXPECT_EQ(atomSerials(ct), (std::vector<int>{1, 2}));
  EXPECT_EQ(ct->bondCount, 0);
  // This removal renumbers the serials as well: two atoms remain, so the next one gets 3.
  // DB_CT_UTL_RESTORE_CT, tested further down, leaves the serials alone instead.
  EXPECT_EQ(ct->nextAtomSerial, 3);
  EXPECT_EQ(ct->nextBondSerial, 1);
  // 7 is the atomic number of nitrogen, which proves that the record itself moved and not just its
  // serial.
  EXPECT_EQ(ct->atoms[1].classValue.number, 7);  // the old atom 3
  EXPECT_EQ(ct->atoms[0].neighbourCount, 0);
  EXPECT_EQ(ct->atoms[1].neighbourCount, 0);
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "O"), 3);
  EXPECT_EQ(ct->atoms[2].serial, 3);
}

TEST_F(CtDelete, RemovingAnAtomKeepsOtherBondsReachable) {
  // A branched structure: 1-2, 2-3, 3-4, 2-5, 5-6.
  ct_ = DB_CT_CREATE_CT(0, 0);
  // Only atom 4 is an oxygen, so it can be recognised by its atomic number 8 after the atoms have
  // shifted.
  for (int i = 0; i < 6; ++i) DB_CT_CREATE_ELEM_ATOM(ct_, i == 3 ? "O" : "C");
  int pairs[][2] = {{1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}};
  for (auto &p : pairs) DB_CT_CREATE_BOND(ct_, p[0], p[1]);
  // Bonds 2 (2-3) and 3 (3-4) go with atom 3. Bonds 1, 4 and 5 stay and become 1, 2 and 3, so the
  // neighbour entries of the surviving atoms must be pointed at the new places.
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct_, 3), 1);
  EXPECT_EQ(ct_->atomCount, 5);
  EXPECT_EQ(ct_->bondCount, 3);
  EXPECT_EQ(bondSerials(ct_), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ct_->nextBondSerial, 4);
  expectConsistent(ct_);
  EXPECT_EQ(ct_->atoms[2].classValue.number, 8);  // the old atom 4, now alone
  EXPECT_EQ(ct_->atoms[2].neighbourCount, 0);
  EXPECT_EQ(ct_->bonds[2].atom1, 3);  // old 5-6 is now 4-5 (0-based 3, 4)
  EXPECT_EQ(ct_->bonds[2].atom2, 4);
}

TEST_F(CtDelete, RemovalResetsPerceptionAndReleasesRings) {
  CtTable *ct = chain({"C", "C", "C"});
  ct->ringLevel = 8;
  ct->normState = CtNormCanonical;
  // A chain has no ring, so the ring record, level and normalisation state are planted by hand.
  // The zeroed allocation leaves the ring's other fields empty for the release.
  ct->rings = static_cast<CtRing *>(UTL_DMEM_CALLOC(1, sizeof(CtRing), __FILE__, __LINE__));
  ct->rings[0].atoms = ints({0, 1, 2});
  ct->ringCount = 1;
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct, 1), 1);
  EXPECT_EQ(ct->ringLevel, 0);
  EXPECT_EQ(ct->ringCount, 0);
  EXPECT_EQ(ct->rings, nullptr);
  EXPECT_EQ(ct->normState, CtNormNone);
}

TEST_F(CtDelete, AtomOutOfRangeIsAFatalError) {
  CtTable *ct = chain({"C", "C", "C"});
  testing::internal::CaptureStderr();
  // Atoms count from 1, so 4 is the first number past the end of a three-atom chain. The call must
  // refuse it before changing anything.
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct, 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Atom 4 not defined in DB_CT_DELETE_ATOM_FROM_CT.\n");
  EXPECT_TRUE(UTL_ERROR_IS("INVALID-ATOMID"));
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 1);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(0), "DB_CT_DELETE_ATOM_FROM_CT");
  EXPECT_EQ(ct->atomCount, 3);
}

// Each removal renumbers everything above it, so lists must run from high to low for the remaining
// numbers to keep their meaning.
TEST_F(CtDelete, ListsMustFall) {
  struct Case {
    const char *name;
    std::vector<int> atoms, bonds;
    int result;
    const char *message;
    int atomsLeft, bondsLeft;
  };
  // Entries are checked one at a time, not up front, so a refused list can be half done. For {2,
  // 5} atom 2 and its two bonds are gone before 5 is refused, leaving 4 atoms and 2 bonds; {3, 3}
  // loses bond 3 once. In bonds_then_atoms, bonds 4 and 2 go first, then atom 1 takes bond 1,
  // which leaves one bond.
  const Case cases[] = {
      {"atoms_rising", {2, 5}, {}, 0, "ERROR: Atoms not sorted in DB_CT_DELETE_LISTS\n", 4, 2},
      {"atoms_falling", {5, 2}, {}, 1, "", 3, 1},
      {"bonds_then_atoms", {1}, {4, 2}, 1, "", 4, 1},
      {"bonds_equal", {}, {3, 3}, 0, "ERROR: Bonds not sorted in DB_CT_DELETE_LISTS\n", 5, 3},
      {"bond_out_of_range", {}, {9}, 0, "ERROR: Bond 9 not defined in DB_CT_DELETE_LISTS\n", 5, 4},
      {"atom_out_of_range", {0}, {}, 0, "ERROR: Atom 0 not defined in DB_CT_DELETE_LISTS\n", 5, 4},
      {"both_empty", {}, {}, 1, "", 5, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CtTable *ct = chain({"C", "C", "C", "C", "C"});
    testing::internal::CaptureStderr();
    // data() of an empty vector may be null, so a count of 0 must be enough to keep the list from
    // being read.
    EXPECT_EQ(DB_CT_DELETE_LISTS(ct, (int)c.atoms.size(), c.atoms.data(), (int)c.bonds.size(), c.bonds.data()),
              c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(ct->atomCount, c.atomsLeft);
    EXPECT_EQ(ct->bondCount, c.bondsLeft);
    expectConsistent(ct);
    DB_CT_DELETE_CT(ct);
    // The CT was deleted just above; without this, TearDown would delete the last one again.
    ct_ = nullptr;
  }
  testing::internal::CaptureStderr();
  // A missing CT is an error even with two empty lists, while empty lists on a real CT succeed.
  EXPECT_EQ(DB_CT_DELETE_LISTS(nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: No input ct in DB_CT_DELETE_LISTS\n");
}

TEST_F(CtDelete, AtomRemovalFollowsUpAtomAttributesOfTheCt) {
  CtTable *ct = chain({"C", "C", "C", "C"});
  DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, triples(4), 4);
  DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListAtoms, UTL_DSTR_SAVE("L", __FILE__, __LINE__), nullptr, 3,
                    ints({1, 2, 4}));
  // A wedge needs both of its atoms. Losing atom 2 removes the whole entry although atom 3
  // survives, whereas the user list above only shrinks from {1, 2, 4} to {1, 3}.
  DB_CT_SET_CT_ATTR(ct, CtCtWedgeUp, CtAttrListAtoms, nullptr, nullptr, 2, ints({2, 3}));
  DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListBonds, UTL_DSTR_SAVE("B", __FILE__, __LINE__), nullptr, 2,
                    ints({2, 3}));
  DB_CT_SET_CT_ATTR(ct, CtCtWedgeDown, CtAttrListAtoms, nullptr, nullptr, 2, ints({3, 4}));
  DB_CT_SET_CT_ATTR(ct, CtCtDCharge, CtAttrListAtoms, nullptr, nullptr, 1, ints({2}));
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct, 2), 1);

  double *xyz = nullptr;
  int count = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count), 1);
  ASSERT_EQ(count, 3);
  // Index 3 is the x of the second triple and index 6 that of the third; they now hold the values
  // of the old atoms 3 and 4.
  EXPECT_EQ(xyz[3], 3.0);  // old atom 3 moved down
  EXPECT_EQ(xyz[6], 4.0);

  // The wedge naming atom 2 and the one-item DCHARGE list went; the user
  // list lost the atom; the list of bonds names no atoms and stays.
  ASSERT_EQ(ct->ctAttrCount, 4);
  int kind = 0, n = 0, *items = nullptr;
  char *name = nullptr, *key = nullptr;
  // The 1 asks for the first attribute of this kind, while the result is its position among all
  // attributes of the CT. Coordinates stand at 1, the two user lists at 2 and 3, and the remaining
  // wedge at 4.
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(ct, CtCtUserList, 1, &kind, &name, &key, &n, &items), 2);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(items[1], 3);
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(ct, CtCtUserList, 2, &kind, &name, &key, &n, &items), 3);
  EXPECT_EQ(items[0], 2);
  EXPECT_EQ(items[1], 3);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtWedgeDown, &kind, &name, &key, &n, &items), 4);
  EXPECT_EQ(items[0], 2);
  EXPECT_EQ(items[1], 3);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtWedgeUp), 0);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtDCharge), 0);
}

TEST_F(CtDelete, CtAttributeRemovalShiftsAndRebuildsTheMask) {
  ct_ = DB_CT_CREATE_CT(0, 0);
  DB_CT_SET_CT_ATTR(ct_, CtCtName, "a");
  DB_CT_SET_CT_ATTR(ct_, CtCtRegId, "r");
  DB_CT_SET_CT_ATTR(ct_, CtCtName, "b");
  // Removes the CtCtRegId entry in the middle, so the second name slides from position 3 to 2.
  EXPECT_EQ(DB_CT_DELETE_CT_ATTR(ct_, 2), 1);
  EXPECT_EQ(ct_->ctAttrCount, 2);
  // The bit for CtCtName must survive because names remain, and only the bit of the removed kind
  // may go.
  EXPECT_EQ(ct_->ctAttrMask, static_cast<unsigned int>(CtCtName));
  char *text = nullptr;
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(ct_, CtCtName, 2, &text), 2);
  EXPECT_STREQ(text, "b");
  // Position 3 was valid before the removal; now only two attributes are left.
  EXPECT_EQ(DB_CT_DELETE_CT_ATTR(ct_, 3), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_ATTRIBUTE"));
}

TEST_F(CtDelete, DefinitionsInUseAreKept) {
  ct_ = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, "");
  MarkushDef *g1 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G1");
  // Adds atom 1, which refers to G1 and so keeps the definition in use.
  DB_CT_CREATE_INLINE_MARKUSH(ct_, g1);
  // -1 reports that a definition was kept because it is in use, as distinct from the 1 returned
  // once all are released. Deleting the referring atom lets the second call succeed and drop the
  // namespace too.
  EXPECT_EQ(DB_CT_DELETE_MARKUSH_DEFS(ct_), -1);
  EXPECT_EQ(ct_->markushNamespaces, ns);
  EXPECT_EQ(ns->first, g1);
  EXPECT_EQ(DB_CT_DELETE_ATOM_FROM_CT(ct_, 1), 1);
  EXPECT_EQ(DB_CT_DELETE_MARKUSH_DEFS(ct_), 1);
  EXPECT_EQ(ct_->markushNamespaces, nullptr);
}

TEST_F(CtDelete, DeletingOneDefinitionUnlinksIt) {
  ct_ = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, "");
  MarkushDef *a = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "A");
  MarkushDef *b = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "B");
  MarkushDef *c = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "C");
  // The definitions are linked in creation order, A to B to C, so the true predecessor of C is B.
  DB_CT_DELETE_MARKUSH(c, a);  // a is not c's predecessor: nothing happens
  EXPECT_EQ(b->next, c);
  DB_CT_DELETE_MARKUSH(b, nullptr);  // found in its namespace without a predecessor
  EXPECT_EQ(a->next, c);
  // A heads the list, so the namespace's first pointer has to move on to C.
  DB_CT_DELETE_MARKUSH(a, nullptr);
  EXPECT_EQ(ns->first, c);
  DB_CT_DELETE_MARKUSH(c, nullptr);
  EXPECT_EQ(ns->first, nullptr);
  DB_CT_DELETE_MARKUSH(nullptr, nullptr);
}

TEST_F(CtDelete, RestoreCutsBackAndKeepsSerials) {
  CtTable *ct = chain({"C", "C"});
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, "");
  MarkushDef *kept = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "K");
  DB_CT_SET_CT_ATTR(ct, CtCtName, "kept");
  // The marks to cut back to. The counter is read after K was created, so K lies before the cut
  // while L and M lie behind it.
  int atoms = ct->atomCount, bonds = ct->bondCount, counter = ct->markushDefCounter, attrs = ct->ctAttrCount;

  DB_CT_CREATE_ELEM_ATOM(ct, "N");
  DB_CT_CREATE_ELEM_ATOM(ct, "O");
  DB_CT_CREATE_BOND(ct, 2, 3);
  DB_CT_CREATE_BOND(ct, 3, 4);
  DB_CT_CREATE_MARKUSH_DEF(ns, ct, "L");  // unused: released
  MarkushDef *used = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "M");
  DB_CT_CREATE_INLINE_MARKUSH(ct, used);  // atom 5; removed with the cut, so M goes too
  DB_CT_SET_CT_ATTR(ct, CtCtRegId, "gone");
  ct->normState = CtNormCanonical;

  EXPECT_EQ(DB_CT_UTL_RESTORE_CT(ct, atoms, bonds, counter, attrs), 1);
  EXPECT_EQ(ct->atomCount, 2);
  EXPECT_EQ(ct->bondCount, 1);
  // Serials are not handed out again after a cut: five atoms and three bonds were created, so the
  // next serials are 6 and 4.
  EXPECT_EQ(ct->nextAtomSerial, 6);
  EXPECT_EQ(ct->nextBondSerial, 4);
  EXPECT_EQ(ct->ctAttrCount, 1);
  EXPECT_EQ(ct->ctAttrMask, static_cast<unsigned int>(CtCtName));
  EXPECT_EQ(ct->markushDefCounter, counter);
  EXPECT_EQ(ns->first, kept);
  EXPECT_EQ(kept->next, nullptr);
  EXPECT_EQ(ct->normState, CtNormNone);
  expectConsistent(ct);
  // Atom 2 is kept but was also joined to atom 3, so its entry for that bond must go and only the
  // one for bond 1-2 stays.
  EXPECT_EQ(ct->atoms[1].neighbourCount, 1);
  // Position and serial part ways here: the new atom is number 3 in the CT but carries serial 6.
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "S"), 3);
  EXPECT_EQ(ct->atoms[2].serial, 6);
}

TEST_F(CtDelete, RestoreKeepsDefinitionsStillReferenced) {
  ct_ = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, "");
  MarkushDef *late = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G1");
  DB_CT_CREATE_INLINE_MARKUSH(ct_, late);
  // Keeps atom 1, which still refers to G1, while the counter 0 puts G1 behind the cut. The
  // reference wins and the definition stays, yet the counter goes back to 0.
  EXPECT_EQ(DB_CT_UTL_RESTORE_CT(ct_, 1, 0, 0, 0), 1);
  EXPECT_EQ(ns->first, late);
  EXPECT_EQ(ct_->markushDefCounter, 0);
}

TEST_F(CtDelete, RestoreToEmptyAndCoordinateTriples) {
  CtTable *ct = chain({"C", "C", "C", "C"});
  DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, triples(4), 4);
  // The coordinate attribute itself is kept, but its triples must be cut to the two remaining
  // atoms.
  EXPECT_EQ(DB_CT_UTL_RESTORE_CT(ct, 2, 1, 0, 1), 1);
  double *xyz = nullptr;
  int count = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count), 1);
  EXPECT_EQ(count, 2);
  // With no atoms left the attribute still exists, now with a count of 0 and a null array.
  EXPECT_EQ(DB_CT_UTL_RESTORE_CT(ct, 0, 0, 0, 1), 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(xyz, nullptr);
  EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "C"), 1);
  EXPECT_EQ(ct->atoms[0].serial, 5);
}

TEST_F(CtDelete, RestoreRefusesCountsOutOfRange) {
  CtTable *ct = chain({"C", "C"});
  DB_CT_SET_CT_ATTR(ct, CtCtName, "n");
  struct Case {
    int atoms, bonds, attrs;
    const char *message;
  };
  // The CT has 2 atoms, 1 bond and 1 attribute, and a count above that or below zero is refused.
  // In the last case all three are too high, which shows that the atom count is checked first.
  const Case cases[] = {
      {3, 0, 0, "ERROR: Invalid atom count, 3, supplied to DB_CT_UTL_RESTORE_CT.\n"},
      {-1, 0, 0, "ERROR: Invalid atom count, -1, supplied to DB_CT_UTL_RESTORE_CT.\n"},
      {1, 2, 0, "ERROR: Invalid bond count, 2, supplied to DB_CT_UTL_RESTORE_CT.\n"},
      {1, 0, 2, "ERROR: Invalid CT attribute count, 2, supplied to DB_CT_UTL_RESTORE_CT.\n"},
      {5, 5, 5, "ERROR: Invalid atom count, 5, supplied to DB_CT_UTL_RESTORE_CT.\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_CT_UTL_RESTORE_CT(ct, c.atoms, c.bonds, 0, c.attrs), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // All cases ran on the same CT, so this also shows that no refused call cut anything.
  EXPECT_EQ(ct->atomCount, 2);
  EXPECT_EQ(ct->bondCount, 1);
}

TEST_F(CtDelete, ScratchRecordsAndSingleEntries) {
  // Floating records belong to no CT, so the test must release them itself.
  CtAtom *atom = DB_CT_UTL_ALLOC_FLOATING_ATOM();
  ASSERT_NE(atom, nullptr);
  DB_CT_SET_ATOMP_ATTR(atom, CtAtomUserValue, "v", "NAME");
  // The call gets the entry alone, without its atom, and the atom must still be releasable
  // afterwards.
  EXPECT_EQ(DB_CT_DELETE_ATOM_ATTR(&atom->attrs[0]), 1);
  EXPECT_EQ(DB_CT_DELETE_ATOMS(1, atom), 1);
  CtBond *bond = DB_CT_UTL_ALLOC_FLOATING_BOND();
  EXPECT_EQ(DB_CT_DELETE_BONDS(1, bond), 1);
  EXPECT_EQ(DB_CT_DELETE_ATOMS(0, nullptr), 1);
  EXPECT_EQ(DB_CT_DELETE_RINGS(0, nullptr), 1);
}

}  // namespace
