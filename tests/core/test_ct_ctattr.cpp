// CT attributes: ids, lookups, growth, list kinds, valence maps, occurrence
// chains, pseudo codes and the messages of refused calls.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "kpxchem.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace {

// Checks the attributes attached to a table as a whole: storing, finding, replacing and refusing
// them, and the pseudo codes that read fields of the table itself. Stored attributes of all types
// share one sequence of ids from 1; the setters return the id, or 0 when they refuse. Lists,
// coordinates and occurrence chains are adopted on success, so ints, text and points allocate them
// with the library's own allocator, while a refused buffer stays with the caller. makeCt keeps the
// table in ct_, and TearDown deletes it with whatever it has adopted.
class CtAttr : public HeapCheckedTest {
 protected:
  // The table goes first, so that its memory is already released when the base class finishes the
  // test. A test that makes no table passes nullptr here.
  void TearDown() override {
    DB_CT_DELETE_CT(ct_);
    HeapCheckedTest::TearDown();
  }
  // A CT of n carbon atoms, deleted after the test.
  CtTable *makeCt(int atoms) {
    ct_ = DB_CT_CREATE_CT(0, 0);
    for (int i = 0; i < atoms; ++i) DB_CT_CREATE_ELEM_ATOM(ct_, "C");
    return ct_;
  }
  // The array must come from UTL_DMEM_ALLOC because the attribute that receives it takes it over;
  // a local array or one from new would not match its release.
  static int *ints(std::initializer_list<int> values) {
    int *array = static_cast<int *>(UTL_DMEM_ALLOC(sizeof(int) * values.size(), __FILE__, __LINE__));
    int i = 0;
    for (int v : values) array[i++] = v;
    return array;
  }
  static char *text(const char *s) { return UTL_DSTR_SAVE(s, __FILE__, __LINE__); }
  // Gives three zeroed doubles for each of the n atoms, also for 2D coordinates.
  static double *points(int n) {
    return static_cast<double *>(UTL_DMEM_CALLOC(3 * static_cast<size_t>(n), sizeof(double), __FILE__, __LINE__));
  }
  CtTable *ct_ = nullptr;
};

TEST_F(CtAttr, NamesGetIdsInOrderOfAddition) {
  CtTable *ct = makeCt(0);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtName, "first"), 1);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtName, "second"), 2);
  char *name = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtName, &name), 1);
  EXPECT_STREQ(name, "first");
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(ct, CtCtName, 2, &name), 2);
  EXPECT_STREQ(name, "second");
  // Asking for the third of two names gives 0, while an n of 0 is treated like 1 and finds the
  // first.
  EXPECT_EQ(DB_CT_GET_CT_NATTR_ID(ct, CtCtName, 3), 0);
  EXPECT_EQ(DB_CT_GET_CT_NATTR_ID(ct, CtCtName, 0), 1);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtName), 1);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtRegId), 0);
  EXPECT_EQ(DB_CT_GET_CT_ATTR_TYPE(ct, 2), CtCtName);
}

TEST_F(CtAttr, UserFlagsAndValuesAreFoundWithoutRegardToCase) {
  CtTable *ct = makeCt(0);
  // The value gets id 1 and the flag id 2, since ids run across types. A lookup therefore returns
  // the attribute's id, not its position within its type.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "7", "COLOUR"), 1);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 1, "X"), 2);
  int flag = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &flag, "x"), 2);
  EXPECT_EQ(flag, 1);
  char *value = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "colour"), 1);
  EXPECT_STREQ(value, "7");
  // An unknown, an empty and a null name all find nothing and return 0.
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &flag, "y"), 0);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &flag, ""), 0);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserFlag, &flag, nullptr), 0);
  // Modification replaces both texts; the old ones are released.
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtUserValue, 1, "8", "Colour"), 1);
  char *name = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR_BY_ID(ct, 1, CtCtUserValue, &value, &name), 1);
  EXPECT_STREQ(value, "8");
  EXPECT_STREQ(name, "Colour");
  EXPECT_EQ(DB_CT_GET_CT_ATTR_BY_ID(ct, 1, CtCtUserFlag, &flag, &name), 0);  // type must match
}

TEST_F(CtAttr, ArrayGrowsByFourRecords) {
  CtTable *ct = makeCt(0);
  EXPECT_EQ(ct->ctAttrCapacity, 0);
  // Four records fit the first block; the fifth takes the capacity from 4 to 8.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtRegId, "r"), i);
  EXPECT_EQ(ct->ctAttrCapacity, 4);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtRxnId, "x"), 5);
  EXPECT_EQ(ct->ctAttrCapacity, 8);
  // The mask holds one bit per type present, so four registry ids and one reaction id leave just
  // two bits set.
  EXPECT_EQ(ct->ctAttrMask, static_cast<unsigned int>(CtCtRegId | CtCtRxnId));
}

TEST_F(CtAttr, PseudoCodesReadAndWriteTheRecord) {
  CtTable *ct = makeCt(3);
  // For a pseudo code the answer is the code itself, even without a table. It is a negative
  // number, so test it against 0 and not for being positive.
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(ct, CtCtNumAtoms), CtCtNumAtoms);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(nullptr, CtCtNumAtoms), CtCtNumAtoms);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(nullptr, CtCtName), 0);
  int value = -99;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumAtoms, &value), 1);
  EXPECT_EQ(value, 3);
  // Pseudo codes have no stored record, so the id passed along is not looked up and -1 works.
  EXPECT_EQ(DB_CT_GET_CT_ATTR_BY_ID(ct, -1, CtCtNumBonds, &value), 1);
  EXPECT_EQ(value, 0);
  // A table without children counts as one part, and its reactant count reads -1 because it is not
  // a reaction.
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumParts, &value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumReactants, &value), 1);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(DB_CT_GET_NTH_CT_ATTR(ct, CtCtNumAtoms, 2, &value), 0);  // pseudo codes only for n = 1

  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtId, 4242), 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtId, &value), 1);
  EXPECT_EQ(value, 4242);

  // CtType 3: refused silently by the setter, with a message by the modifier.
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtType, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtType, 0, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: CtType 3 is undefined.\n");
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtType, CtTypeMarkushPart), 1);
  EXPECT_EQ(ct->kind, CtTypeMarkushPart);

  CtTable *parent = nullptr;
  // The table serves as its own parent just to show that the pointer comes back unchanged. The
  // link is cut at the end, so that TearDown does not delete a table that is its own parent.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtParent, ct), 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtParent, &parent), 1);
  EXPECT_EQ(parent, ct);
  ct->parent = nullptr;
}

TEST_F(CtAttr, ReactantCountFollowsTheChildren) {
  CtTable *ct = makeCt(0);
  // The children are reachable only through the parent, which has to release them. The plain table
  // further down has no parent and is deleted by the test itself.
  DB_CT_ADD_CHILD(ct, DB_CT_CREATE_CT(0, 0));
  DB_CT_ADD_CHILD(ct, DB_CT_CREATE_CT(0, 0));
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtNumReactants, 1), 1);
  int value = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumReactants, &value), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumParts, &value), 1);
  EXPECT_EQ(value, 2);
  testing::internal::CaptureStderr();
  // With two children, a count of 1 is accepted but 3 exceeds the parts there are.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtNumReactants, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Wrong number of reactants(3). # Parts=2\n");

  CtTable *plain = DB_CT_CREATE_CT(0, 0);
  testing::internal::CaptureStderr();
  // Without children even a count of 0 is refused, since the table is no reaction.
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(plain, CtCtNumReactants, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Reactants number can be set only for reactions.\n");
  DB_CT_DELETE_CT(plain);
}

TEST_F(CtAttr, CoordinatesMustCoverEveryAtomOrNone) {
  CtTable *ct = makeCt(3);
  // Two points for three atoms are refused; the count must equal the number of atoms or be 0.
  double *wrong = points(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, wrong, 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Wrong number of coordinates DB_CT_SET_CT_ATTR\n");
  UTL_DMEM_FREE(wrong, __FILE__, __LINE__);  // refused, so still the caller's
  // An empty coordinate set with a null array is still stored and takes id 1, so the 3D set below
  // becomes id 2.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, nullptr, 0), 1);
  double *xyz = points(3);
  xyz[7] = 1.5;
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, xyz, 3), 2);
  double *read = nullptr;
  int count = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &read, &count), 2);
  // Reading returns the very array that was passed in, not a copy, so the caller must not free it.
  EXPECT_EQ(read, xyz);
  EXPECT_EQ(count, 3);
  // A replacing array is adopted and the replaced one released.
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtCoord3d, 2, points(3), 3), 2);
  testing::internal::CaptureStderr();
  // The first call fails because there is no attribute 9, the second because attribute 2 holds 3D
  // coordinates and not a name, which is type 4. One capture collects both messages in call order.
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtCoord3d, 9, xyz, 3), 0);
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtName, 2, "n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Id 9 is not a valid attribute ID.\nERROR: Type 4 does not match type of attribute 2.\n");
}

TEST_F(CtAttr, UnsettableTypesAreRefusedWithTheirCode) {
  CtTable *ct = makeCt(0);
  struct Case {
    int type;
    const char *message;
  };
  // Covers stored types that have no generic setter, a pseudo code that can only be read, and 3,
  // which combines two bits and so names no single type.
  const Case cases[] = {
      {CtCtRepeatTotal, "ERROR: Type 512 not settable with DB_CT_SET_CT_ATTR\n"},
      {CtCtOffset2d, "ERROR: Type 2097152 not settable with DB_CT_SET_CT_ATTR\n"},
      {CtCtPrivData, "ERROR: Type 268435456 not settable with DB_CT_SET_CT_ATTR\n"},
      {CtCtNumAtoms, "ERROR: Type -4 not settable with DB_CT_SET_CT_ATTR\n"},
      {0x3, "ERROR: Type 3 not settable with DB_CT_SET_CT_ATTR\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // The same two strings are passed for every type, so the refusal has to rest on the type
    // alone, before any argument is read as something else.
    EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, c.type, "x", "y"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(ct->ctAttrCount, 0);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(nullptr, CtCtName, "x"), 0);
}

// Private data is set and read through calls of its own; the generic calls refuse it.
TEST_F(CtAttr, PrivateDataIsNotReadOrChangedThroughTheGenericCalls) {
  CtTable *ct = makeCt(0);
  int id = DB_CT_SET_CT_ATTR_PRIV_DATA(ct, "P", "secret");
  ASSERT_GT(id, 0);
  char *value = nullptr, *name = nullptr;
  // Both generic getters return 0 and leave the output untouched, which the null check on value
  // confirms.
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtPrivData, &value, &name), 0);
  EXPECT_EQ(DB_CT_GET_CT_ATTR_BY_ID(ct, id, CtCtPrivData, &value, &name), 0);
  EXPECT_EQ(value, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtPrivData, id, "x", "P"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Type 268435456 not settable with DB_CT_SET_CT_ATTR\n");
  ASSERT_EQ(DB_CT_GET_CT_ATTR_PRIV_DATA(ct, "P", &value), 1);
  EXPECT_STREQ(value, "secret");
}

// The type table answers for the stored codes, each with its own record, and for no other code.
TEST_F(CtAttr, TypeInfoAnswersStoredCodesOnly) {
  const int stored[] = {
      CtCtUserFlag, CtCtUserValue,  CtCtName,    CtCtRegId,           CtCtCoord3d,     CtCtCoord2d,   CtCtRepeatTotal,
      CtCtUserList, CtCtPolyTotal,  CtCtWedgeUp, CtCtWedgeDown,       CtCtWedgeEither, CtCtSlashBond, CtCtDativeBond,
      CtCtOffset2d, CtCtValenceMap, CtCtDCharge, CtCtRangeOccurrence, CtCtRxnId,       CtCtPrivData};
  for (int type : stored) {
    const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(type);
    // ASSERT ends the test on a null record, which the next line would otherwise dereference.
    ASSERT_NE(info, nullptr) << type;
    EXPECT_EQ(info->type, type);
  }
  // Zero, single bits without a stored type, a union of two types and pseudo codes must all give
  // nullptr rather than a neighbouring record.
  const int others[] = {0,
                        0x40,
                        0x400000,
                        0x20000000,
                        0x40000000,
                        CtCtUserFlag | CtCtName,
                        CtCtNumAtoms,
                        CtCtId,
                        static_cast<int>(0x80000000u)};
  for (int type : others) EXPECT_EQ(DB_CT_CT_ATTR_TYPE_INFO(type), nullptr) << type;
}

TEST_F(CtAttr, ListsAdoptTheirBuffersAndSlashBondSetsChain) {
  CtTable *ct = makeCt(4);
  // The arguments after the type are list kind, name, key, count and items. The strings and the
  // array belong to the table from here on, so the test does not free them.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListBonds, text("MYLIST"), text("data"), 2, ints({1, 2})), 1);
  int kind = -1, count = 0;
  char *name = nullptr, *key = nullptr;
  int *items = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtUserList, &kind, &name, &key, &count, &items), 1);
  EXPECT_EQ(kind, CtAttrListBonds);
  EXPECT_STREQ(name, "MYLIST");
  EXPECT_STREQ(key, "data");
  ASSERT_EQ(count, 2);
  EXPECT_EQ(items[1], 2);

  int slash = DB_CT_SET_CT_ATTR(ct, CtCtSlashBond, CtAttrListAtoms, nullptr, text("1"), 0, nullptr);
  ASSERT_EQ(slash, 2);
  // Each call appends a node to the list with id slash, giving {2, 3} as node 1 and {4} as node 2.
  // Both return slash + 1, so the result does not tell which node was added; reading uses the
  // position, from 1.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtSlashBondNode, slash, 2, ints({2, 3})), slash + 1);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtSlashBondNode, slash, 1, ints({4})), slash + 1);
  // Id 1 is the user list, which cannot carry nodes.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtSlashBondNode, 1, 1, nullptr), 0);  // not a SLASH_BOND
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtSlashBondNode, slash, 2, &count, &items), 1);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(items[0], 4);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtSlashBondNode, slash, 1, &count, &items), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtSlashBondNode, slash, 3, &count, &items), 0);

  // A SLASH_BOND list without set nodes answers node 1 itself.
  int bare = DB_CT_SET_CT_ATTR(ct, CtCtSlashBond, CtAttrListAtoms, nullptr, nullptr, 1, ints({3}));
  EXPECT_EQ(DB_CT_GET_CT_ATTR_BY_ID(ct, -1, CtCtSlashBondNode, bare, 1, &count, &items), 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(items[0], 3);
}

TEST_F(CtAttr, CompoundFlagIsRefusedForPerAtomKinds) {
  CtTable *ct = makeCt(1);
  // The coordinates, the list and the charge below get ids 1, 2 and 3, so the later call with id 4
  // addresses an attribute that does not exist.
  int coords = DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points(1), 1);
  int list = DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListAtoms, text("L"), nullptr, 1, ints({1}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_SET_COMPOUND_ATTR(ct, coords), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attribute type not allowed as compound attribute.\n");
  EXPECT_EQ(DB_CT_IS_COMPOUND_ATTR(ct, coords), 0);
  EXPECT_EQ(DB_CT_SET_COMPOUND_ATTR(ct, list), 1);
  EXPECT_EQ(DB_CT_IS_COMPOUND_ATTR(ct, list), 1);
  int charge = DB_CT_SET_CT_ATTR(ct, CtCtDCharge, CtAttrListAtoms, nullptr, nullptr, 1, ints({1}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_SET_COMPOUND_ATTR(ct, charge), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Attribute type not allowed as compound attribute.\n");
  EXPECT_EQ(DB_CT_SET_COMPOUND_ATTR(ct, 4), 0);
  EXPECT_EQ(DB_CT_IS_COMPOUND_ATTR(nullptr, 1), 0);
}

TEST_F(CtAttr, ValenceMapIsCheckedAndReadThroughLibraryBuffers) {
  CtTable *ct = makeCt(3);
  int atoms[] = {1, 3};
  int valences[] = {2, 0};
  // Starts as a non-null dummy, so the check after the call proves that success sets the message
  // to nullptr.
  char *message = reinterpret_cast<char *>(1);
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 2, atoms, valences, &message), 1);
  EXPECT_EQ(message, nullptr);
  // The valence array is also written to: the requested 2 comes back as 0, and 0 is what gets
  // stored. Callers must not expect their input to survive.
  EXPECT_EQ(valences[0], 0);  // a plain atom has no open valence index
  int count = 0;
  int *readAtoms = nullptr, *readValences = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtValenceMap, &count, &readAtoms, &readValences), 1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(readAtoms[0], 1);
  EXPECT_EQ(readAtoms[1], 3);
  EXPECT_EQ(readValences[0], 0);

  // Atom ids start at 1, so 0 is just below the valid range.
  int badAtoms[] = {0};
  int badValences[] = {0};
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 1, badAtoms, badValences, &message), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "A Markush <v=> references invalid atom id:0");
  EXPECT_TRUE(UTL_ERROR_IS("VALENCE-OUT-OF-RANGE"));
  EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 0);  // reported through the message, no trace
  UTL_ERROR_CLEAR();
  // A map of zero entries is refused too, though the arrays are valid. After both refusals only
  // the first map is stored.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, 0, atoms, valences, &message), 0);
  EXPECT_STREQ(message, "Invalid arg.");
  EXPECT_EQ(ct->ctAttrCount, 1);
}

TEST_F(CtAttr, OccurrenceChainsAreBuiltAndReleasedWithTheCt) {
  CtTable *ct = makeCt(0);
  CtOccursNode *head = nullptr;
  int values[] = {1, 3, 5};
  // With no predecessor the new node becomes the head; the second allocation names first as its
  // predecessor and is linked behind it, leaving the head alone.
  CtOccursNode *first = DB_CT_ATTR_RANGE_ALLOC(3, values, &head, nullptr);
  int bounds[] = {7, CT_OCCURS_OPEN_HIGH};
  CtOccursNode *second = DB_CT_ATTR_BOUNDS_ALLOC(bounds, &head, first);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(head, first);
  EXPECT_EQ(first->next, second);
  values[0] = 99;  // the node holds its own copy
  EXPECT_EQ(static_cast<CtOccursValues *>(first->payload)->values[0], 1);
  EXPECT_EQ(static_cast<CtOccursBoundsRec *>(second->payload)->high, CT_OCCURS_OPEN_HIGH);
  // The attribute takes over the whole chain through its head, as the same pointer on reading
  // shows. The test therefore frees no node.
  EXPECT_EQ(DB_CT_SET_CT_ATTR(ct, CtCtRangeOccurrence, head), 1);
  CtOccursNode *read = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtRangeOccurrence, &read), 1);
  EXPECT_EQ(read, head);
}

TEST_F(CtAttr, ComputedRingValuesPerceiveFirst) {
  CtTable *ct = makeCt(2);
  int value = -1;
  // Asking for the ring count runs the perception itself and raises ringLevel to 1, so no earlier
  // call is needed. Starting from -1 shows that the 0 was really written.
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtNumRings, &value), 1);  // perceives
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ct->ringLevel, 1);
  // With no ring in the table, the smallest ring size is reported as 0 and not as an error.
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtSmallestRing, &value), 1);
  EXPECT_EQ(value, 0);
}

}  // namespace
