// Markush store: namespace and definition order, sequence numbers, parts,
// definition attributes, maps and the listings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

namespace {

// The tests build the Markush store by hand, without the text reader: a namespace in a CT,
// definitions in the namespace, parts in a definition, and atoms that refer to definitions. Each
// test starts with a new empty ct_, and what is attached to it is left to its deletion in
// TearDown. Free-standing namespaces, maps, other CTs and returned arrays are not covered by that
// and are released in the test itself. Lookups by position count from 1, and many calls return
// such a position, with 0 for failure.
class Markush : public HeapCheckedTest {
 protected:
  void SetUp() override {
    HeapCheckedTest::SetUp();
    ct_ = DB_CT_CREATE_CT(0, 0);
  }
  // Runs in the reverse order of SetUp: the CT was made after the base was set up, so it goes
  // before the base is torn down.
  void TearDown() override {
    DB_CT_DELETE_CT(ct_);
    HeapCheckedTest::TearDown();
  }
  // Reads the linked list in its stored order. A null name gets a placeholder, since a std::string
  // cannot be built from a null pointer.
  static std::vector<std::string> namespaceNames(const CtTable *ct) {
    std::vector<std::string> names;
    for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
      names.push_back(ns->name ? ns->name : "(unnamed)");
    return names;
  }
  // As above for the definitions of one namespace; those without a name are the in-line ones.
  static std::vector<std::string> defNames(const MarkushNamespace *ns) {
    std::vector<std::string> names;
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
      names.push_back(def->name ? def->name : "(in-line)");
    return names;
  }
  CtTable *ct_ = nullptr;
};

TEST_F(Markush, NamespacesListUnnamedFirstThenByName) {
  // Created in the order b, a, unnamed, the reverse of the expected list, so the result cannot
  // come from plain appending or sorting by age.
  MarkushNamespace *b = DB_CT_CREATE_NAMESPACE(ct_, "b");
  MarkushNamespace *a = DB_CT_CREATE_NAMESPACE(ct_, "a");
  MarkushNamespace *unnamed = DB_CT_CREATE_NAMESPACE(ct_, nullptr);
  EXPECT_EQ(namespaceNames(ct_), (std::vector<std::string>{"(unnamed)", "a", "b"}));
  // The empty string and null mean the same namespace, and creating one that exists returns it
  // instead of adding a second.
  EXPECT_EQ(DB_CT_CREATE_NAMESPACE(ct_, ""), unnamed);
  EXPECT_EQ(DB_CT_CREATE_NAMESPACE(ct_, "b"), b);
  EXPECT_EQ(DB_CT_GET_NAMESPACE(ct_, "a"), a);
  EXPECT_EQ(DB_CT_GET_NAMESPACE(ct_, ""), unnamed);
  // A lookup does not create what it fails to find.
  EXPECT_EQ(DB_CT_GET_NAMESPACE(ct_, "c"), nullptr);
  EXPECT_EQ(unnamed->kind, MarkushNsCtUnnamed);
  EXPECT_EQ(a->kind, MarkushNsCtNamed);

  // Without a CT the namespace is free-standing and the caller's.
  MarkushNamespace *loose = DB_CT_CREATE_NAMESPACE(nullptr, "z");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->kind, MarkushNsFreeNamed);
  // ct_ does not know this namespace, so nothing else would release it.
  DB_CT_DELETE_NAMESPACES(loose);
}

TEST_F(Markush, ChildLooksUpInItsParent) {
  CtTable *child = DB_CT_CREATE_CT(0, 0);
  DB_CT_ADD_CHILD(ct_, child);
  MarkushNamespace *x = DB_CT_CREATE_NAMESPACE(ct_, "x");
  // Creating in a child first finds the parent's x and returns it, so the child gets no x of its
  // own.
  EXPECT_EQ(DB_CT_CREATE_NAMESPACE(child, "x"), x);
  MarkushNamespace *own = DB_CT_CREATE_NAMESPACE(child, "y");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(child->markushNamespaces, own);
  // The parent lacks y, so it was put in the child's list. The plain lookup on a child goes to the
  // parent and does not see it, while the creating call does.
  EXPECT_EQ(DB_CT_GET_NAMESPACE(child, "y"), nullptr);
  EXPECT_EQ(DB_CT_CREATE_NAMESPACE(child, "y"), own);  // not made twice
}

TEST_F(Markush, DefinitionsSortByFirstByteThenName) {
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, nullptr);
  ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G2"), nullptr);
  ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G10"), nullptr);
  ASSERT_NE(DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "A"), nullptr);
  // Names compare as text and not as numbers: G10 comes before G2 because '1' is less than '2'.
  EXPECT_EQ(defNames(ns), (std::vector<std::string>{"A", "G10", "G2"}));
  // A duplicate name gives null without setting an error, so callers must test the result and not
  // the error state.
  EXPECT_EQ(DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G2"), nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_EQ(defNames(ns), (std::vector<std::string>{"A", "G10", "G2"}));
  // In-line definitions go first, in creation order.
  MarkushDef *inl1 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, nullptr);
  MarkushDef *inl2 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, nullptr);
  EXPECT_EQ(ns->first, inl1);
  EXPECT_EQ(inl1->next, inl2);
  // Position 3 follows list order, not creation order: the two in-line definitions come first,
  // then A.
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF(ct_, 3), ns->first->next->next);
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF(ct_, 6), nullptr);
  int n = 0;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct_, CtCtNumMarkushDefs, &n), 1);
  // Three named and two in-line definitions; the refused second G2 is not counted.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(DB_CT_CREATE_MARKUSH_DEF(nullptr, ct_, "Q"), nullptr);
}

TEST_F(Markush, NamedDefinitionsTakeTheCtSequence) {
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, "");
  MarkushDef *g1 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G1");
  MarkushDef *inl = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, nullptr);
  MarkushDef *g2 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G2");
  // The namespace belongs to ct_, but no CT is passed, and it is the passed CT whose counter
  // numbers a definition.
  MarkushDef *free = DB_CT_CREATE_MARKUSH_DEF(ns, nullptr, "G3");
  EXPECT_EQ(g1->sequence, 1);
  EXPECT_EQ(inl->sequence, 0);
  // The in-line definition created in between used no number, so G2 gets 2 and not 3.
  EXPECT_EQ(g2->sequence, 2);
  EXPECT_EQ(free->sequence, 0);
  EXPECT_EQ(ct_->markushDefCounter, 2);
  EXPECT_EQ(g1->nameSpace, ns);
  EXPECT_EQ(g1->markushClass, MarkushClassUndetermined);
  EXPECT_EQ(g1->searchPattern, nullptr);
  EXPECT_NE(g1->serial, g2->serial);
}

TEST_F(Markush, PartsAndDefinitionAttributes) {
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct_, ""), ct_, "G1");
  CtTable *p1 = DB_CT_CREATE_CT(0, 0);
  CtTable *p2 = DB_CT_CREATE_CT(0, 0);
  // The result is the new part's position, counting from 1. Adding also marks the CT as a Markush
  // part.
  EXPECT_EQ(DB_CT_CREATE_MARKUSH_PART(def, p1), 1);
  EXPECT_EQ(DB_CT_CREATE_MARKUSH_PART(def, p2), 2);
  EXPECT_EQ(p1->kind, CtTypeMarkushPart);
  // Starts as a valid pointer, so the null after the failed call shows that the call resets it.
  CtTable *out = p1;
  EXPECT_EQ(DB_CT_GET_MARKUSH_PART_CT(def, 0, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DB_CT_GET_MARKUSH_PART_CT(def, 2, &out), 1);
  EXPECT_EQ(out, p2);
  CtTable *p3 = DB_CT_CREATE_CT(0, 0);
  // Gives the position at which p2 was found. On the second try p2 is no longer in the list, so
  // the result is 0.
  EXPECT_EQ(DB_CT_REPLACE_MARKUSH_PART(def, p2, p3), 2);
  EXPECT_EQ(DB_CT_REPLACE_MARKUSH_PART(def, p2, p3), 0);
  // A replaced part is not deleted by the call and is the caller's again.
  DB_CT_DELETE_CT(p2);

  EXPECT_EQ(DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrTable, "T1"), 1);
  EXPECT_EQ(def->sourceKind, MarkushSourceTable);
  char *source = nullptr;
  // Table and file share one source string. It was set as a table and is read back here under the
  // file code; sourceKind tells which it is.
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR(def, MarkushAttrFile, &source), 1);
  EXPECT_STREQ(source, "T1");
  EXPECT_EQ(DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrFile, "groups.defs"), 1);
  EXPECT_EQ(def->sourceKind, MarkushSourceFile);
  int parts = 0;
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR(def, MarkushAttrPartCount, &parts), 1);
  // Replacing a part leaves the number of parts as it was.
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR(def, MarkushAttrClass, &parts), 0);
  // The name can be read but not set through the attribute calls; DB_CT_MARKUSH_RENAME is the way
  // to change it.
  EXPECT_EQ(DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrName, "x"), 0);
  EXPECT_TRUE(UTL_ERROR_IS("UNKNOWN_MARKUSH_DEF_ATTR"));
  UTL_ERROR_CLEAR();

  EXPECT_EQ(DB_CT_MARKUSH_RENAME(def, "G9"), 1);
  char *name = nullptr;
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR(def, MarkushAttrName, &name), 1);
  EXPECT_STREQ(name, "G9");
  EXPECT_EQ(DB_CT_MARKUSH_RENAME(nullptr, "G9"), 0);
}

TEST_F(Markush, AttributesByReferenceAtom) {
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct_, ""), ct_, "G1");
  CtTable *part = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(part, "C");
  DB_CT_CREATE_ELEM_ATOM(part, "N");
  // The map has one entry: atom 2 of the part, the nitrogen, with valence 0.
  int atoms[] = {2};
  int valences[] = {0};
  char *message = nullptr;
  ASSERT_EQ(DB_CT_SET_CT_ATTR(part, CtCtValenceMap, 1, atoms, valences, &message), 1);
  DB_CT_CREATE_MARKUSH_PART(def, part);
  // Set directly, because no classification runs in this test.
  def->markushClass = MarkushClassSimpleChoice;
  DB_CT_CREATE_ELEM_ATOM(ct_, "C");
  // The result is the id of the new reference atom. The carbon is atom 1, so the reference is 2,
  // the id used in the calls below.
  ASSERT_EQ(DB_CT_CREATE_INLINE_MARKUSH(ct_, def), 2);

  char *name = nullptr;
  // The last argument selects a part, counted from 1. Attributes of the definition as a whole are
  // asked for with 0.
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrName, &name, 0), 1);
  EXPECT_STREQ(name, "G1");
  int value = 0;
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrClass, &value, 0), 1);
  EXPECT_EQ(value, MarkushClassSimpleChoice);
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrValenceCount, &value, 1), 1);
  EXPECT_EQ(value, 1);
  // The caller supplies the array, so it must have room for as many ids as the valence count
  // reports. Here that is one.
  int ids[4] = {-1, -1, -1, -1};
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrValenceAtoms, ids, 1), 1);
  EXPECT_EQ(ids[0], 2);
  CtTable *read = nullptr;
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrPartCt, &read, 1), 1);
  EXPECT_EQ(read, part);

  // The CT has two atoms and G1 has one part. The cases are an atom beyond the end, an atom that
  // is no reference, a part beyond the end and an unknown attribute code.
  struct Case {
    int atom, code, part;
    const char *message;
  };
  const Case cases[] = {
      {3, MarkushAttrName, 0, "ERROR: Markush 3 not defined in DB_CT_GET_MARKUSH_DEF_ATTR_BYREF\n"},
      {1, MarkushAttrName, 0, "ERROR: atom 1 is not a markush reference in DB_CT_GET_MARKUSH_DEF_ATTR_BYREF.\n"},
      {2, MarkushAttrPartCt, 2,
       "ERROR: Part 2 not defined for markush reference G1 in DB_CT_GET_MARKUSH_DEF_ATTR_BYREF\n"},
      {2, -8, 1, "ERROR: Type -8 not retrievable with DB_CT_GET_MARKUSH_DEF_ATTR_BYREF\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, c.atom, c.code, &value, c.part), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  UTL_ERROR_SET("DB_CT", "TEST", "ERROR", "PENDING", "test");
  testing::internal::CaptureStderr();
  // The same call succeeded above. With an error pending it does no work, and the pending error is
  // kept for whoever handles it.
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 2, MarkushAttrName, &name, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "DB_CT_GET_MARKUSH_DEF_ATTR_BYREF called with error set\n");
  EXPECT_TRUE(UTL_ERROR_IS("PENDING"));
}

// A link from an atom to a definition that has been released is recognised
// and dropped instead of being followed.
TEST_F(Markush, LinkToAReleasedDefinitionIsNotFollowed) {
  CtTable *holder = DB_CT_CREATE_CT(0, 0);
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(holder, ""), holder, "G1");
  // The atom in ct_ only links to the definition, which belongs to holder and goes when holder is
  // deleted.
  ASSERT_EQ(DB_CT_CREATE_INLINE_MARKUSH(ct_, def), 1);
  DB_CT_DELETE_CT(holder);
  // A new definition may take the freed address; the serial tells them apart.
  CtTable *other = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(other, ""), other, "G1");
  int parts = -1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct_, 1, MarkushAttrPartCount, &parts, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Markush 1 not defined in DB_CT_GET_MARKUSH_DEF_ATTR_BYREF\n");
  // The failed read clears the link itself, so later calls find a plain null.
  EXPECT_EQ(ct_->atoms[0].markushDef, nullptr);
  // On failure the output is left as the caller set it.
  EXPECT_EQ(parts, -1);
  DB_CT_DELETE_CT(other);
}

TEST_F(Markush, MapsCountAndReleaseTheirDefinitions) {
  MarkushDefMap *map = DB_CT_MARKUSH_NEWMAP();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 0);
  // Namespaces of a map are free-standing ones linked into its list.
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(nullptr, nullptr);
  map->first = ns;
  DB_CT_CREATE_MARKUSH_DEF(ns, nullptr, "Het");
  DB_CT_CREATE_MARKUSH_DEF(ns, nullptr, "Ak");
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 2);
  EXPECT_EQ(DB_CT_GET_GLOBAL_NAMESPACE_MAP(map, ""), ns);
  // The namespace and its definitions are released with the map's contents, so ns must not be used
  // from here on. The map stays usable and empty until DB_CT_MARKUSH_DELMAP releases it.
  DB_CT_MARKUSH_FREE_DEFS_MAP(map);
  EXPECT_EQ(map->first, nullptr);
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 0);
  DB_CT_MARKUSH_DELMAP(map);
  // The global map may hold the standard definitions: ask for a name it lacks.
  EXPECT_EQ(DB_CT_MARKUSH_IS_GLOBAL("Ak", nullptr), 0);
  EXPECT_EQ(DB_CT_MARKUSH_IS_GLOBAL("", nullptr), 0);

  // Values other than zero, so that the zeros checked below must come from the call.
  int a = 5, b = 6;
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_MARKUSH_GET_STD_DEFS(&a, &b), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "DB_CT_MARKUSH_GET_STD_DEFS is obsolete - please remove references to it\n");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
}

TEST_F(Markush, ListingsOverTheFirstUnnamedNamespace) {
  int count = -1;
  // Without any namespace there is nothing to list, and the result is null instead of an empty
  // array.
  EXPECT_EQ(DB_CT_MARK_GET_NAMES(ct_, &count, nullptr, nullptr), nullptr);
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct_, "");
  MarkushDef *g1 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G1");
  MarkushDef *g2 = DB_CT_CREATE_MARKUSH_DEF(ns, ct_, "G2");
  CtTable *labelled = DB_CT_CREATE_CT(0, 0);
  DB_CT_SET_CT_ATTR(labelled, CtCtUserValue, "first", "LABEL");
  DB_CT_CREATE_MARKUSH_PART(g1, labelled);
  DB_CT_CREATE_MARKUSH_PART(g2, DB_CT_CREATE_CT(0, 0));
  DB_CT_CREATE_MARKUSH_PART(g2, DB_CT_CREATE_CT(0, 0));

  char **labels = nullptr;
  CtTable **parts = nullptr;
  // The three arrays run in parallel, with one entry for each definition. G1 has a single labelled
  // part and gets both label and part; G2 has two unlabelled parts and gets null in both.
  char **names = DB_CT_MARK_GET_NAMES(ct_, &count, &labels, &parts);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[0], "G1");
  EXPECT_STREQ(names[1], "G2");
  EXPECT_STREQ(labels[0], "first");
  EXPECT_EQ(labels[1], nullptr);
  EXPECT_EQ(parts[0], labelled);
  EXPECT_EQ(parts[1], nullptr);
  // Only the arrays are the caller's. The CTs listed in parts still belong to their definitions.
  UTL_DMEM_FREE(names, __FILE__, __LINE__);
  UTL_DMEM_FREE(labels, __FILE__, __LINE__);
  UTL_DMEM_FREE(parts, __FILE__, __LINE__);

  CtTable **byName = DB_CT_MARK_GET_CTS_BY_NAME(ct_, "G2", &count);
  // This is the definition's own array and not a copy, so unlike the arrays above it must not be
  // freed.
  EXPECT_EQ(byName, g2->parts);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DB_CT_MARK_GET_CTS_BY_NAME(ct_, "G7", &count), nullptr);
  EXPECT_EQ(count, 0);

  // Pairing parts with a copy needs equal, non-zero part totals.
  CtTable *copy = DB_CT_CREATE_CT(0, 0);
  // ct_ holds three parts, one in G1 and two in G2. The copy has two at first, so the pairing is
  // refused with 0.
  MarkushDef *c1 = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(copy, ""), copy, "G1");
  DB_CT_CREATE_MARKUSH_PART(c1, DB_CT_CREATE_CT(0, 0));
  DB_CT_CREATE_MARKUSH_PART(c1, DB_CT_CREATE_CT(0, 0));
  // Made-up non-null pointers, never followed; they show that the refused call sets both outputs
  // to null.
  CtTable **outA = reinterpret_cast<CtTable **>(1), **outB = reinterpret_cast<CtTable **>(1);
  EXPECT_EQ(DB_CT_MARK_GET_COPY_MAP(ct_, copy, &outA, &outB), 0);
  EXPECT_EQ(outA, nullptr);
  EXPECT_EQ(outB, nullptr);
  DB_CT_CREATE_MARKUSH_PART(c1, DB_CT_CREATE_CT(0, 0));
  // Only the totals have to agree: 1 + 2 parts on one side pair with 3 in a single definition on
  // the other. Parts are taken in list order, so the last entry of outB is the third part of c1.
  EXPECT_EQ(DB_CT_MARK_GET_COPY_MAP(ct_, copy, &outA, &outB), 3);
  EXPECT_EQ(outA[0], labelled);
  EXPECT_EQ(outB[2], c1->parts[2]);
  UTL_DMEM_FREE(outA, __FILE__, __LINE__);
  UTL_DMEM_FREE(outB, __FILE__, __LINE__);
  // The fixture deletes only ct_.
  DB_CT_DELETE_CT(copy);
}

// Runs in a re-executed process, where nothing has touched the global map.
TEST(MarkushFreshProcess, GlobalCountStartsAtZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The checks run in the child process, so its exit code carries the answer back: 0 if the count
  // is zero and no global namespace exists, otherwise 1.
  EXPECT_EXIT(
      {
        int count = DB_CT_MARKUSH_GET_COUNT();
        std::exit(count == 0 && DB_CT_GET_GLOBAL_NAMESPACE(nullptr) == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
