// Copies of CTs: subset and whole copies, flags, atoms, attribute lists,
// CT attributes and Markush definitions.
#include <cstring>

#include "test_ct_utl_util.h"

namespace {

using ctutl::bondEnds;
using ctutl::build;

// Adds nothing to its base. The tests delete the CTs they build themselves, apart from those
// handed over to another CT or definition.
class UtlCopy : public ctutl::HeapTest {};

// Allocates the list on the library's heap because the attribute it is given to takes it over;
// callers do not free it. The length is not stored, so it has to be passed along separately.
int *ints(std::initializer_list<int> values) {
  int *out = (int *)UTL_DMEM_ALLOC(sizeof(int) * values.size(), __FILE__, __LINE__);
  int i = 0;
  for (int v : values) out[i++] = v;
  return out;
}

TEST_F(UtlCopy, SubsetCopyKeepsSelectedAtomsAscendingWithTheirBonds) {
  CtTable *ct = build({"C", "N", "O", "S", "P"}, {{2, 5}, {2, 3}, {4, 5}});
  // Given out of order on purpose: the copy follows source order, so atoms 2, 4 and 5 become atoms
  // 1, 2 and 3.
  const int atoms[] = {5, 2, 4};
  // Receives a pointer to the library's own selection array, which the caller does not free.
  // Another copy at the same depth uses that array again, so its values must be read before then.
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, 3, atoms, &map, 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(DB_CT_CT_GET_ATOM_COUNT(copy), 3);
  int z[3];
  for (int i = 0; i < 3; ++i) z[i] = copy->atoms[i].classValue.number;
  EXPECT_EQ(z[0], 7);   // source atom 2
  EXPECT_EQ(z[1], 16);  // source atom 4
  EXPECT_EQ(z[2], 15);  // source atom 5
  // The map is indexed by position in the copy and holds zero-based source positions: the first
  // copied atom was source atom 2, hence 1.
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[1], 3);
  EXPECT_EQ(map[2], 4);
  ASSERT_EQ(DB_CT_CT_GET_BOND_COUNT(copy), 2);  // 2-3 is not copied
  // Source bond 2-5 becomes 1-3 and 4-5 becomes 2-3. Bond 2-3 has an end outside the selection.
  EXPECT_EQ(bondEnds(copy, 1), std::make_pair(1, 3));
  EXPECT_EQ(bondEnds(copy, 2), std::make_pair(2, 3));
  EXPECT_EQ(copy->atoms[0].serial, 2);  // serials travel with the atoms
  // Atoms added later get serials above every copied one.
  int added = DB_CT_CREATE_ELEM_ATOM(copy, "C");
  // The highest serial copied is 5. Numbering on from the atom count of 3 would give 4, which the
  // second atom already has.
  EXPECT_GT(copy->atoms[added - 1].serial, 5);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, SubsetCopyRefusesCountWithoutListAndLeavesDepthAlone) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  int *first = nullptr, *again = nullptr;
  // A count of 0 without a list is valid; a nonzero count without a list is not.
  CtTable *a = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &first, 0);
  ASSERT_NE(a, nullptr);
  ::testing::internal::CaptureStderr();
  int *map = nullptr;
  EXPECT_EQ(DB_CT_UTL_COPY_CT(ct, 2, nullptr, &map, 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid input to DB_CT_UTL_COPY_CT.\n");
  // The next copy uses the depth-0 selection array again.
  CtTable *b = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &again, 0);
  ASSERT_NE(b, nullptr);
  // Equal pointers show that the refused call put the depth back; had it stayed raised, this copy
  // would have been given another array.
  EXPECT_EQ(first, again);
  ::testing::internal::CaptureStderr();
  // Atom numbers start at 1, so 3 is just past the end of this two-atom CT.
  const int bad[] = {1, 3};
  EXPECT_EQ(DB_CT_UTL_COPY_CT(ct, 2, bad, &map, 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Atom 3 not defined in DB_CT_UTL_COPY_CT\n");
  DB_CT_DELETE_CT(a);
  DB_CT_DELETE_CT(b);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, DupDropsNamedAttributesUnlessFlag2) {
  CtTable *ct = build({"C"}, {});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtName, "methane"), 0);
  CtTable *plain = DB_CT_UTL_DUP_CT(ct, 0);
  CtTable *named = DB_CT_UTL_DUP_CT(ct, 2);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(named, nullptr);
  // Flag 0 leaves the name out, while flag 2 keeps it.
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(plain, CtCtName), 0);
  char *name = nullptr;
  ASSERT_GT(DB_CT_GET_CT_ATTR(named, CtCtName, &name), 0);
  EXPECT_STREQ(name, "methane");
  // All three CTs are deleted below, so a shared text would be freed twice.
  EXPECT_NE(name, ct->ctAttrs[0].value.text);  // its own text
  DB_CT_DELETE_CT(plain);
  DB_CT_DELETE_CT(named);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, DupIsDeepAndKeepsAtomsBondsAndExpressions) {
  CtTable *ct = build({"C", "N", "O"}, {{1, 2}, {2, 3}});
  // Sets up one thing of each kind a copy has to carry: a charge on atom 2, a text value on atom
  // 1, a double type on bond 2 and a text type on bond 1.
  ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, 2, CtAtomFormalCharge, 1, 0), 0);
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomUserValue, "v1", "TAG"), 0);
  ASSERT_GT(DB_CT_UTL_ADD_BOND_ATTR(ct, 2, CtBondTypeTerm, 2), 0);
  ASSERT_GT(DB_CT_SET_BOND_ATTR(ct, 1, CtBondUserType, "wavy"), 0);
  ct->atoms[2].cover = CtCoverY;
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->atomCount, 3);
  ASSERT_EQ(copy->bondCount, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->atoms[i].serial, ct->atoms[i].serial);
    EXPECT_EQ(copy->atoms[i].attrCount, ct->atoms[i].attrCount);
    EXPECT_EQ(copy->atoms[i].neighbourCount, ct->atoms[i].neighbourCount);
  }
  EXPECT_EQ(copy->atoms[2].cover, CtCoverY);
  EXPECT_NE(copy->atoms[1].expression, ct->atoms[1].expression);
  // A result of 1 means the expressions are equal in content, while the line before shows that
  // they are separate objects.
  EXPECT_EQ(DB_CT_EXPR_COMPARE(copy->atoms[1].expression, ct->atoms[1].expression), 1);
  EXPECT_NE(copy->atoms[0].attrs[0].value.text, ct->atoms[0].attrs[0].value.text);
  EXPECT_STREQ(copy->atoms[0].attrs[0].value.text, "v1");
  EXPECT_EQ(copy->bonds[1].simpleType, (unsigned int)CtBondMaskDouble);
  EXPECT_STREQ(copy->bonds[0].attrs[0].value.text, "wavy");
  // Neighbour entries point into the copy's own bond array.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < copy->atoms[i].neighbourCount; ++k) {
      // A pointer still aimed at the source's bonds would dangle once the source is deleted.
      const CtBond *b = copy->atoms[i].neighbours[k].bond;
      EXPECT_TRUE(b >= copy->bonds && b < copy->bonds + copy->bondCount);
    }
  // Flags exactly 1: bare atoms and bonds with their types only.
  CtTable *bare = DB_CT_UTL_DUP_CT(ct, 1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->atoms[0].attrCount, 0);
  // The source atom has CtCoverY, so the default value here shows that flag 1 leaves the cover
  // setting behind.
  EXPECT_EQ(bare->atoms[2].cover, CtCoverN);
  EXPECT_EQ(bare->bonds[0].attrCount, 0);
  // Bond 1 loses its user type and ends up with no attributes; bond 2 keeps the type term and with
  // it the simple type.
  ASSERT_EQ(bare->bonds[1].attrCount, 1);
  EXPECT_EQ(bare->bonds[1].attrs[0].code, CtBondTypeTerm);
  EXPECT_EQ(bare->bonds[1].simpleType, (unsigned int)CtBondMaskDouble);
  DB_CT_DELETE_CT(bare);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, DupOfMixtureKeepsItsComponents) {
  CtTable *mixture = DB_CT_CREATE_CT(0, 0);
  // The mixture takes over its components, so they are released with it and not deleted here.
  ASSERT_GT(DB_CT_ADD_CHILD(mixture, build({"Na"}, {})), 0);
  ASSERT_GT(DB_CT_ADD_CHILD(mixture, build({"Cl"}, {})), 0);
  ASSERT_EQ(mixture->reactantCount, -1);
  CtTable *copy = DB_CT_UTL_DUP_CT(mixture, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->kind, CtTypeCompound);
  // A reactant count of -1 marks a CT whose children are mixture components and not the sides of a
  // reaction. A copy that reset it to 0 would lose that difference.
  EXPECT_EQ(copy->reactantCount, -1);
  ASSERT_EQ(copy->childCount, 2);
  EXPECT_EQ(copy->children[1]->atoms[0].classValue.number, 17);
  // Children point back to their parent, so the copied ones must name the copy and not the source
  // mixture.
  EXPECT_EQ(copy->children[0]->parent, copy);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(mixture);
}

TEST_F(UtlCopy, AtomCopyReleasesTheDestinationAndKeepsSerialsUnique) {
  CtTable *src = build({"N"}, {});
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(src, 1, CtAtomUserValue, "s", "SRC"), 0);
  CtTable *dst = build({"C", "O"}, {});
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(dst, 2, CtAtomUserValue, "old value", "OLD"), 0);
  // The copy replaces the destination atom's attributes instead of adding to them, so only the SRC
  // entry is left afterwards.
  ASSERT_EQ(DB_CT_UTL_COPY_ATOM(src, 1, dst, 2, 0), 1);  // the old entry's texts are freed (heap check)
  EXPECT_EQ(dst->atoms[1].classValue.number, 7);
  ASSERT_EQ(dst->atoms[1].attrCount, 1);
  EXPECT_STREQ(dst->atoms[1].attrs[0].second.text, "SRC");
  // The source atom also has serial 1, which atom 1 of the destination already uses, so the copied
  // atom cannot bring its serial along.
  EXPECT_NE(dst->atoms[1].serial, dst->atoms[0].serial);  // serial 1 was taken
  int next = DB_CT_CREATE_ELEM_ATOM(dst, "S");
  EXPECT_NE(dst->atoms[next - 1].serial, dst->atoms[1].serial);
  ::testing::internal::CaptureStderr();
  // The source has a single atom, so number 2 is refused with a message and the result 0.
  EXPECT_EQ(DB_CT_UTL_COPY_ATOM(src, 2, dst, 1, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Atom 2 not defined in DB_CT_UTL_COPY_ATOM\n");
  DB_CT_DELETE_CT(src);
  DB_CT_DELETE_CT(dst);
}

TEST_F(UtlCopy, SubsetCopyFiltersListsCoordinatesAndValenceMaps) {
  CtTable *ct = build({"C", "C", "O", "N"}, {{1, 2}, {2, 3}, {3, 4}});
  double *points = (double *)UTL_DMEM_CALLOC(12, sizeof(double), __FILE__, __LINE__);
  // Three doubles per atom with only x set, to 1, 2, 3 and 4, so each point can be traced back to
  // its atom. The attribute takes over the array.
  for (int i = 0; i < 4; ++i) points[3 * i] = i + 1;
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, points, 4), 0);
  // The two lists behave differently in a subset. A wedge needs both of its atoms and is dropped
  // whole when one is missing, while a user list only loses the atoms that were left out.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtWedgeUp, CtAttrListAtoms, nullptr, nullptr, 2, ints({1, 2})), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListAtoms, UTL_DSTR_SAVE("L", __FILE__, __LINE__), nullptr, 3,
                              ints({1, 3, 4})),
            0);
  // Source atoms 2, 3 and 4 become 1, 2 and 3, so the user list {1, 3, 4} turns into {2, 3}.
  const int atoms[] = {4, 2, 3};
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(ct, 3, atoms, &map, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(copy, CtCtWedgeUp), 0);  // atom 1 is not selected
  // The result is the attribute's position counted from 1, or 0 if there is none, hence the id - 1
  // when it is used as an index.
  int id = DB_CT_CT_ATTR_EXISTS(copy, CtCtUserList);
  ASSERT_GT(id, 0);
  const CtAttrList *list = copy->ctAttrs[id - 1].value.list;
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->items[0], 2);  // source 3
  EXPECT_EQ(list->items[1], 3);  // source 4
  EXPECT_STREQ(list->name, "L");
  id = DB_CT_CT_ATTR_EXISTS(copy, CtCtCoord2d);
  ASSERT_GT(id, 0);
  // The first value holds the number of points and the second the array, which now starts with the
  // x of source atom 2.
  EXPECT_EQ(copy->ctAttrs[id - 1].value.i, 3);
  const double *xyz = copy->ctAttrs[id - 1].secondValue.points;
  EXPECT_EQ(xyz[0], 2.0);
  EXPECT_EQ(xyz[3], 3.0);
  EXPECT_EQ(xyz[6], 4.0);
  // Flag 0x100 drops the atom lists.
  CtTable *noLists = DB_CT_UTL_DUP_CT(ct, 0x100);
  ASSERT_NE(noLists, nullptr);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(noLists, CtCtUserList), 0);
  EXPECT_GT(DB_CT_CT_ATTR_EXISTS(noLists, CtCtCoord2d), 0);
  DB_CT_DELETE_CT(noLists);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, BondAttributeCopiesByIndexAndByRecord) {
  CtTable *ct = build({"C", "C", "C"}, {{1, 2}, {2, 3}});
  ASSERT_GT(DB_CT_UTL_ADD_BOND_ATTR(ct, 2, CtBondTypeTerm, 2), 0);
  // Set by hand so that this bond's simple type differs from the double type of bond 2, which
  // makes it visible whether a copy transferred it.
  ct->bonds[0].simpleType = CtBondMaskAny;  // a plain bond without attributes
  // By record: a source without attributes changes nothing.
  EXPECT_EQ(DB_CT_UTL_COPY_BONDP_ATTRS(&ct->bonds[0], &ct->bonds[1]), 1);
  EXPECT_EQ(ct->bonds[1].simpleType, (unsigned int)CtBondMaskDouble);
  // By index: the simple type travels even then.
  EXPECT_EQ(DB_CT_UTL_COPY_BOND_ATTRS(ct, 1, ct, 2), 1);
  // The check by record has to come first, because this call replaces the double type it relies
  // on.
  EXPECT_EQ(ct->bonds[1].simpleType, (unsigned int)CtBondMaskAny);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_UTL_COPY_BOND_ATTRS(ct, 3, ct, 1), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Bond 3 not defined in DB_CT_UTL_COPY_BOND_ATTRS\n");
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, CopiesCarryMarkushDefinitionsAndRebindTheirAtoms) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  ASSERT_NE(ns, nullptr);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "G1");
  ASSERT_NE(def, nullptr);
  // The definition takes over each part, so the part CTs are not deleted separately.
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, build({"Cl"}, {})), 0);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, build({"Br"}, {})), 0);
  // The reference is an atom of the CT, here atom 1, and is bound by name to the definition made
  // above.
  int ref = DB_CT_CREATE_MARKUSH(ct, "G1", nullptr);
  ASSERT_GT(ref, 0);
  int c = DB_CT_CREATE_ELEM_ATOM(ct, "C");
  ASSERT_GT(DB_CT_CREATE_BOND(ct, ref, c), 0);
  ASSERT_EQ(ct->atoms[0].markushDef, def);
  for (int flags : {0, 2}) {
    CtTable *copy = DB_CT_UTL_DUP_CT(ct, flags);
    ASSERT_NE(copy, nullptr);
    MarkushDef *copied = DB_CT_GET_MARKUSH_DEF(copy, 1);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, def);
    EXPECT_STREQ(copied->name, "G1");
    ASSERT_EQ(copied->partCount, 2);
    EXPECT_EQ(copied->parts[1]->atoms[0].classValue.number, 35);
    // A copied atom still bound to the source's definition would point to freed memory after the
    // source is deleted.
    EXPECT_EQ(copy->atoms[0].markushDef, copied);  // bound to its own definition
    DB_CT_DELETE_CT(copy);
  }
  // Flag 4: no definitions; the reference stays unbound.
  CtTable *bare = DB_CT_UTL_DUP_CT(ct, 4);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF(bare, 1), nullptr);
  EXPECT_EQ(bare->atoms[0].markushDef, nullptr);
  DB_CT_DELETE_CT(bare);
  // A subset copy of the reference atom alone still carries the definition.
  const int one[] = {1};
  int *map = nullptr;
  // Only the reference atom is selected. Its carbon neighbour and the bond stay behind, but the
  // definition comes along and the atom is bound to the new one.
  CtTable *part = DB_CT_UTL_COPY_CT(ct, 1, one, &map, 0);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(DB_CT_GET_MARKUSH_DEF(part, 1), nullptr);
  EXPECT_EQ(part->atoms[0].markushDef, DB_CT_GET_MARKUSH_DEF(part, 1));
  DB_CT_DELETE_CT(part);
  DB_CT_DELETE_CT(ct);
}

// A copy classifies its definitions as DB_CT_UTL_CLASSIFY_MARKUSHES does: a
// reference cycle among them is reported by the cycle check, left pending,
// and the copy is still returned.
TEST_F(UtlCopy, CopyReportsAReferenceCycleAndIsStillReturned) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  // Each definition's only part is a carbon bonded to a reference to the other name, so Loop1
  // leads to Loop2 and back to Loop1. Loop2 does not exist yet when the first part names it.
  for (const char *name : {"Loop1", "Loop2"}) {
    CtTable *part = build({"C"}, {});
    ASSERT_EQ(DB_CT_CREATE_MARKUSH(part, std::strcmp(name, "Loop1") == 0 ? "Loop2" : "Loop1", nullptr), 2);
    ASSERT_GT(DB_CT_CREATE_BOND(part, 1, 2), 0);
    ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(DB_CT_CREATE_MARKUSH_DEF(ns, ct, name), part), 0);
  }
  ASSERT_GT(DB_CT_CREATE_MARKUSH(ct, "Loop1", nullptr), 0);
  capture();
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  // The message names the start and the end of the path, which are both Loop1, and leaves out the
  // step through Loop2.
  EXPECT_EQ(captured(), "Markush reference Loop1 to Loop1 causes infinite loop.\n");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("INFINITE MARKUSH"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "dbCtUtlCheckForInfinite");
  // The next line reads the last trace entry, so there must be at least one; with a count of 0 the
  // index would be -1.
  ASSERT_GT(UTL_ERROR_GET_TRACE_COUNT(), 0);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(UTL_ERROR_GET_TRACE_COUNT() - 1), "DB_CT_UTL_CLASSIFY_MARKUSHES");
  EXPECT_EQ(copy->atomCount, 1);
  // The copy succeeded but left the error pending, so it is cleared before further calls.
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, InlineDefinitionIsCopiedOnceWithItsAtom) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
  // The null name makes a definition that no reference can find by name; the atom is tied to it
  // directly.
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, nullptr);
  ASSERT_NE(def, nullptr);
  ASSERT_GT(DB_CT_CREATE_MARKUSH_PART(def, build({"F"}, {})), 0);
  ASSERT_GT(DB_CT_CREATE_INLINE_MARKUSH(ct, def), 0);
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  ASSERT_NE(copy, nullptr);
  int defs = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(copy, CtCtNumMarkushDefs, &defs), 1);
  // The definition can be reached both from the CT's own definitions and from the atom. A copy
  // that followed each path separately would end up with two.
  EXPECT_EQ(defs, 1);
  MarkushDef *copied = DB_CT_GET_MARKUSH_DEF(copy, 1);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copy->atoms[0].markushDef, copied);
  EXPECT_EQ(copied->parts[0]->atoms[0].classValue.number, 9);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, MoveAtomTakesOverNeighboursAndBonds) {
  CtTable *ct = build({"C", "O", "N"}, {{1, 2}});
  // Atom 2 is moved onto atom 3: the oxygen overwrites the nitrogen and brings its bond along,
  // while position 2 stays in the table without neighbours.
  ASSERT_EQ(DB_CT_UTL_MOVE_ATOM(ct, 2, 3), 1);
  EXPECT_EQ(ct->atoms[2].classValue.number, 8);
  EXPECT_EQ(ct->atoms[2].neighbourCount, 1);
  EXPECT_EQ(ct->atoms[1].neighbourCount, 0);
  EXPECT_EQ(bondEnds(ct, 1), std::make_pair(1, 3));
  // Neighbour entries count from 0 and bond ends from 1, so 2 here and 3 in the line above are the
  // same atom.
  EXPECT_EQ(ct->atoms[0].neighbours[0].neighbour, 2);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, AttrCtKeepsNamedAttributesOnly) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtRegId, "R-1"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "7", "COUNT"), 0);
  // This list refers to atoms, and the attribute CT has none, so it must not be carried over.
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtWedgeUp, CtAttrListAtoms, nullptr, nullptr, 2, ints({1, 2})), 0);
  CtTable *attrs = DB_CT_UTL_ATTR_CT(ct);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->atomCount, 0);
  EXPECT_GT(DB_CT_CT_ATTR_EXISTS(attrs, CtCtRegId), 0);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(attrs, CtCtWedgeUp), 0);
  CtTable *other = build({"N"}, {});
  // The same tag as on the source CT, but in lower case and with another value, to show that tags
  // are matched without regard to case.
  ASSERT_GT(DB_CT_SET_CT_ATTR(other, CtCtUserValue, "1", "count"), 0);
  ASSERT_GT(DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "x", "NEW"), 0);
  EXPECT_EQ(DB_CT_UTL_COPY_USER_ATTR_CT(ct, other), 2);
  int values = 0;
  for (int i = 0; i < other->ctAttrCount; ++i) values += other->ctAttrs[i].type == CtCtUserValue;
  EXPECT_EQ(values, 2);  // "COUNT" was there already (case ignored), "NEW" added
  DB_CT_DELETE_CT(other);
  DB_CT_DELETE_CT(attrs);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlCopy, IsListIsCopiedNodeByNode) {
  CtTable *ct = build({"C", "O"}, {{1, 2}});
  CtTable *query = build({"C", "N"}, {{1, 2}});
  CtTable *queries[] = {query};
  char *message = nullptr;
  ASSERT_GT(DB_CT_SET_ANY_ATOM_ATTR(ct, 1, CtAtomIs, 1, queries, &message), 0) << (message ? message : "");
  // Set by hand so that the copy has a text to duplicate along with the query.
  ct->atoms[0].attrs[0].value.isNot->text = UTL_DSTR_SAVE("CN", __FILE__, __LINE__);
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->atoms[0].attrCount, 1);
  const CtIsNotNode *node = copy->atoms[0].attrs[0].value.isNot;
  ASSERT_NE(node, nullptr);
  // Each CT deletes the queries in its own list, so a query shared by source and copy would be
  // deleted twice.
  EXPECT_NE(node->query, query);
  EXPECT_EQ(node->query->atomCount, 2);
  EXPECT_EQ(node->query->anchor, 1);
  EXPECT_STREQ(node->text, "CN");
  EXPECT_EQ(node->next, nullptr);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);  // releases the query it adopted
}

}  // namespace
