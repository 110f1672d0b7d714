// CT attribute services: ids set once, 3D coordinates, 2D points over
// Markush parts, private data, user lists and the attribute-name census.
#include <cstdio>
#include <string>
#include <vector>

#include "core/ct_test_support.h"
#include "kpxchem/notation.h"
#include "support/failing_new.h"

namespace {

// Fixture that builds small tables and the buffers and files the attribute services take. Buffers
// from points() pass to the table when the coordinate setter accepts them and stay with the test
// when it refuses, so a test must free a refused one itself.
class AttrServices : public CtTest {
 protected:
  // The carbons are left unbonded, since the tests here depend on atom counts and not on
  // structure. The index check confirms that the table started empty.
  CtTable *atoms(int n) {
    CtTable *ct = newCt();
    for (int i = 0; i < n; ++i) EXPECT_EQ(DB_CT_CREATE_ELEM_ATOM(ct, "C"), i + 1);
    return ct;
  }
  // Gives an empty string when nothing is pending, so a test that expects an error fails on a
  // plain text comparison.
  static std::string code() { return UTL_ERROR_IS_SET() ? UTL_ERROR_GET_CODE() : ""; }
  // Point i has x = first + i and zero y and z: points(4, 5) starts its triples with 5, 6, 7 and
  // 8. A count of zero still allocates one triple.
  static double *points(int n, double first) {
    double *p = static_cast<double *>(UTL_DMEM_CALLOC(3 * (size_t)(n > 0 ? n : 1), sizeof(double), __FILE__, __LINE__));
    for (int i = 0; i < n; ++i) p[3 * i] = first + i;
    return p;
  }
  std::string writeFile(const std::string &text) {
    // The test's name is part of the path, so tests that write files do not overwrite one
    // another's.
    std::string path =
        ::testing::TempDir() + "census_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".kpx";
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  }
};

// The setter returns the entry's number. Setting the name again returns 1 a second time and the
// count stays at 2, so the value is replaced in place and not appended.
TEST_F(AttrServices, NameRegidAndRxnid) {
  CtTable *ct = atoms(1);
  EXPECT_EQ(DB_CT_SET_CT_NAME_OR_REGID(ct, CtCtName, "first"), 1);
  EXPECT_EQ(DB_CT_SET_CT_NAME_OR_REGID(ct, CtCtRegId, "R1"), 2);
  EXPECT_EQ(DB_CT_SET_CT_NAME_OR_REGID(ct, CtCtName, "second"), 1);
  EXPECT_EQ(ct->ctAttrCount, 2);
  char *text = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtName, &text), 1);
  EXPECT_STREQ(text, "second");
  struct Case {
    CtTable *ct;
    int type;
    const char *text, *code;
  } cases[] = {
      {nullptr, CtCtName, "x", "INVALID_CT"},
      {ct, CtCtRxnId, "x", "INVALID_ATTRIBUTE_TYPE"},
      {ct, CtCtUserFlag, "x", "INVALID_ATTRIBUTE_TYPE"},
      {ct, CtCtName, "", "INVALID_NAME"},
      {ct, CtCtRegId, nullptr, "INVALID_NAME"},
  };
  for (const Case &c : cases) {
    // The setter's error from the previous case has to go first, or code() would report that one.
    UTL_ERROR_CLEAR();
    EXPECT_EQ(DB_CT_SET_CT_NAME_OR_REGID(c.ct, c.type, c.text), 0) << c.code;
    EXPECT_EQ(code(), c.code);
    // The error must carry its code without having gathered any trace entries.
    EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 0);
  }
  UTL_ERROR_CLEAR();
  // A reaction takes a reaction id.
  CtTable *rxn = newCt();
  // A child and a reactant count turn the table into one that accepts a reaction id; the same type
  // was refused above on the plain table.
  ASSERT_EQ(DB_CT_ADD_CHILD(rxn, DB_CT_CREATE_CT(0, 0)), 1);
  ASSERT_EQ(DB_CT_SET_CT_ATTR(rxn, CtCtNumReactants, 1), 1);
  EXPECT_EQ(DB_CT_SET_CT_NAME_OR_REGID(rxn, CtCtRxnId, "RX"), 1);
}

// The point count has to match the atom count, so three points for four atoms are refused. The
// getter has two kinds of failure: 0 when there is nothing of that kind to read, and -1 with an
// error set when the arguments are wrong.
TEST_F(AttrServices, ThreeDCoordinates) {
  CtTable *ct = atoms(4);
  double *three = points(3, 0);
  EXPECT_EQ(DB_CT_SET_CT_3DCOORDS(ct, 3, three), 0);
  EXPECT_EQ(code(), "INCONSISTANT_COORD_COUNT");
  // The refused buffer is still the test's own, so it is released here. The accepted ones further
  // down are not.
  UTL_DMEM_FREE(three, __FILE__, __LINE__);
  UTL_ERROR_CLEAR();
  int n = 0;
  double *read = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &read), 0);
  EXPECT_EQ(DB_CT_SET_CT_3DCOORDS(ct, 0, nullptr), 1);
  EXPECT_EQ(DB_CT_SET_CT_3DCOORDS(ct, 4, points(4, 1)), 1);  // replaces, frees nothing lost
  // The second set of four points takes the place of the first, and the attribute count checked
  // next stays at 1.
  EXPECT_EQ(DB_CT_SET_CT_3DCOORDS(ct, 4, points(4, 5)), 1);
  EXPECT_EQ(ct->ctAttrCount, 1);
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &read), 1);
  EXPECT_EQ(n, 4);
  // Slot 3 is the x of the second point, 5 + 1 = 6, which shows that the later buffer is the one
  // stored.
  EXPECT_EQ(read[3], 6.0);
  DB_CT_SET_CT_NAME_OR_REGID(ct, CtCtName, "n");
  // The count is looked at on entry as well as written, so it goes back to 0 here; left at 2
  // further down, the read is refused.
  n = 0;
  // Entry 2 exists but holds the name, so the answer is 0. Entry 5 does not exist, which is an
  // error and gives -1.
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 2, &n, &read), 0);  // another type
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 5, &n, &read), -1);
  EXPECT_EQ(code(), "INVALID_ID");
  UTL_ERROR_CLEAR();
  n = 2;
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &read), -1);
  EXPECT_EQ(code(), "INVALID_ID");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 0, nullptr, &read), -1);
  EXPECT_EQ(code(), "INVALID_ARGS");
}

// One flat array serves the main table first and then the part: 3 + 2 atoms need five points, or
// 15 doubles. The part is the piece that varies, so the lambda returns it along with the table.
TEST_F(AttrServices, TwoDPointsAreSpreadOverMarkushParts) {
  auto build = [&](bool bracketOnlyPart) {
    CtTable *ct = atoms(3);
    MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(ct, nullptr);
    MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, ct, "G1");
    CtTable *part = DB_CT_CREATE_CT(2, 1);
    DB_CT_CREATE_ELEM_ATOM(part, "N");
    DB_CT_CREATE_ELEM_ATOM(part, "O");
    DB_CT_CREATE_MARKUSH_PART(def, part);
    if (bracketOnlyPart) DB_CT_SET_CT_ATTR(part, CtCtUserFlag, 1, "BRACKET_ONLY");
    return std::make_pair(ct, part);
  };
  double p[15];
  // Each value equals its own position, so a value read back tells where in the array it came
  // from.
  for (int i = 0; i < 15; ++i) p[i] = i;
  auto [ct, part] = build(false);
  ASSERT_EQ(DB_CT_SET_KPX_COORD2D(ct, 5, p), 1);
  double *read = nullptr;
  int n = 0;
  ASSERT_EQ(DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &read, &n), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(read[6], 6.0);
  ASSERT_EQ(DB_CT_GET_CT_ATTR(part, CtCtCoord2d, &read, &n), 1);
  EXPECT_EQ(n, 2);
  // The main table used the first three points, nine doubles, so the part begins at value 9.
  EXPECT_EQ(read[0], 9.0);
  struct Case {
    int n;
    const char *function;
  } cases[] = {{3, "dbSetCoordinates"}, {4, "DB_CT_SET_KPX_COORD"}};
  // Three points leave nothing for the part and four leave it one short. Both give the same code,
  // and the function name on the error tells the two apart.
  for (const Case &c : cases) {
    auto [other, otherPart] = build(false);
    (void)otherPart;
    EXPECT_EQ(DB_CT_SET_KPX_COORD2D(other, c.n, p), 0);
    EXPECT_EQ(code(), "Insufficient coordinates");
    EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), c.function);
    UTL_ERROR_CLEAR();
  }
  auto [bracket, bracketPart] = build(true);
  // The part flagged BRACKET_ONLY takes no points, so three are enough for the whole and the part
  // ends up without coordinates.
  ASSERT_EQ(DB_CT_SET_KPX_COORD2D(bracket, 3, p), 1);
  EXPECT_EQ(DB_CT_CT_ATTR_EXISTS(bracketPart, CtCtCoord2d), 0);
}

// Keys and list names are found regardless of case: "Key" answers to "KEY" and "L" to "l".
TEST_F(AttrServices, PrivateDataUserListsAndFragmentLists) {
  CtTable *ct = atoms(2);
  EXPECT_EQ(DB_CT_SET_CT_ATTR_PRIV_DATA(ct, "Key", "v1"), 1);
  EXPECT_EQ(ct->ctAttrMask & CtCtPrivData, (unsigned)CtCtPrivData);
  char *value = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR_PRIV_DATA(ct, "KEY", &value), 1);
  EXPECT_STREQ(value, "v1");
  EXPECT_EQ(DB_CT_GET_CT_ATTR_PRIV_DATA(ct, "other", &value), 0);
  EXPECT_EQ(DB_CT_HAS_FRAG_REORDER(ct), 0);
  int *items = static_cast<int *>(UTL_DMEM_CALLOC(2, sizeof(int), __FILE__, __LINE__));
  items[0] = 1;
  items[1] = 2;
  ASSERT_NE(DB_CT_SET_CT_ATTR(ct, CtCtUserList, CtAttrListFrags, UTL_DSTR_SAVE("L", __FILE__, __LINE__),
                              UTL_DSTR_SAVE("k", __FILE__, __LINE__), 2, items),
            0);
  char *key = nullptr;
  int count = 0, *read = nullptr;
  EXPECT_EQ(DB_CT_GET_CT_ATTR_USER_REORDER(ct, "l", &key, &count, &read), 1);
  EXPECT_STREQ(key, "k");
  EXPECT_EQ(count, 2);
  // The same pointer comes back, so the list was taken over and not copied. The test must not free
  // it.
  EXPECT_EQ(read, items);
  // This turned from 0 to 1 because a list of kind CtAttrListFrags is now stored.
  EXPECT_EQ(DB_CT_HAS_FRAG_REORDER(ct), 1);
  EXPECT_EQ(DB_CT_HAS_FRAG_REORDER(nullptr), 0);
}

// User flags and user values are listed in the order they were set, and the table's own name is
// left out although it lies between them. The array ends with a null pointer, and a table with no
// attributes gives null instead of an empty array.
TEST_F(AttrServices, NameListing) {
  CtTable *ct = atoms(1);
  EXPECT_EQ(DB_CT_GET_CT_ATTRIBS(ct), nullptr);
  DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 1, "F");
  DB_CT_SET_CT_NAME_OR_REGID(ct, CtCtName, "n");
  DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "v", "V");
  char **names = DB_CT_GET_CT_ATTRIBS(ct);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "F");
  EXPECT_STREQ(names[1], "V");
  EXPECT_EQ(names[2], nullptr);
}

// The name listing is a module array that grows. When it cannot, the
// listing fails with the allocation failure pending, and the census fails
// whole rather than leave out that line's names.
TEST_F(AttrServices, ListingThatCannotGrowFails) {
  // The array never shrinks: each run lists more names than any before it.
  static int listed = 0;
  // The count is static so that repeated runs in one process go on rising: 1000, then 2000, and so
  // on.
  listed += 1000;
  // flags(3) yields "C<F0;F1;F2>": one carbon with three different flag names.
  auto flags = [](int n) {
    std::string text = "C<F0";
    for (int i = 1; i < n; ++i) text += ";F" + std::to_string(i);
    return text + ">";
  };
  CtTable *ct = DB_IMPORT_KPX(flags(listed).c_str());
  ASSERT_NE(ct, nullptr);
  // This table came from the importer and not from newCt, so it is handed to the fixture's list by
  // hand.
  owned_.push_back(ct);
  // Zero makes the very next allocation fail. The hook falls back to -1 once it has fired, which
  // the exchange below uses as proof that an allocation was attempted.
  kpxFailNewAt.store(0);
  char **listing = DB_CT_GET_CT_ATTRIBS(ct);
  EXPECT_EQ(kpxFailNewAt.exchange(-1), -1) << "the listing had to grow";
  EXPECT_EQ(listing, nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_MEMORY"));
  UTL_ERROR_CLEAR();

  // The census fails at each allocation in turn: a line the reader could not
  // take is reported and skipped; a listing that cannot grow fails the call.
  std::string path = writeFile(flags(listed + 500) + "\n");
  bool finished = false, listingFailed = false;
  // k picks the allocation that fails, moving on by one each pass. The upper bound merely stops a
  // loop that would not end by itself.
  for (long k = 0; k < 100000 && !finished; ++k) {
    char **names = nullptr;
    int *counts = nullptr;
    capture();
    kpxFailNewAt.store(k);
    int n = DB_CT_GET_ALL_CT_ATTRIBS(path.c_str(), &names, &counts);
    // A value still at zero or above means the call finished before reaching allocation k, so that
    // pass ran without a failure and its result must be complete.
    finished = kpxFailNewAt.exchange(-1) >= 0;
    std::string err = captured();
    if (finished) {
      EXPECT_EQ(n, listed + 500);
    } else if (err.find("Fail to convert kpx into ct:\n") == std::string::npos) {
      // No report of a skipped line means the failure struck elsewhere, so the census has to fail
      // as a whole with -1 and no names.
      ASSERT_EQ(n, -1) << k;
      EXPECT_EQ(err, "Out of memory\n");
      EXPECT_EQ(names, nullptr);
      listingFailed = true;
    }
    // After a failed census n is -1 and the loop body does not run.
    for (int i = 0; i < n; ++i) UTL_DMEM_FREE(names[i], __FILE__, __LINE__);
    UTL_DMEM_FREE(names, __FILE__, __LINE__);
    UTL_DMEM_FREE(counts, __FILE__, __LINE__);
    UTL_ERROR_CLEAR();
  }
  EXPECT_TRUE(finished);
  // Without this check the loop could pass having hit nothing but reader failures.
  EXPECT_TRUE(listingFailed);
  std::remove(path.c_str());
}

// A appears on two lines, once bare and once with a value, and B on one, giving counts of 2 and 1.
// The comment line adds nothing, and the malformed line is reported with its text while the lines
// around it still count.
TEST_F(AttrServices, CensusOfAKpxFile) {
  std::string path = writeFile("C<A;B>\n# comment\nC<A=1>\nC(((\nCC\n");
  char **names = nullptr;
  int *counts = nullptr;
  capture();
  int n = DB_CT_GET_ALL_CT_ATTRIBS(path.c_str(), &names, &counts);
  std::string err = captured();
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(names[0], "A");
  EXPECT_STREQ(names[1], "B");
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 1);
  EXPECT_NE(err.find("Fail to convert kpx into ct:\n"), std::string::npos);
  EXPECT_NE(err.find("C(((\n"), std::string::npos);
  for (int i = 0; i < n; ++i) UTL_DMEM_FREE(names[i], __FILE__, __LINE__);
  UTL_DMEM_FREE(names, __FILE__, __LINE__);
  UTL_DMEM_FREE(counts, __FILE__, __LINE__);
  std::remove(path.c_str());

  std::string plain = writeFile("CCO\n");
  names = nullptr;
  counts = nullptr;
  // A file without attributes is a success with zero names, and both arrays stay null, so there is
  // nothing to free.
  EXPECT_EQ(DB_CT_GET_ALL_CT_ATTRIBS(plain.c_str(), &names, &counts), 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(counts, nullptr);
  std::remove(plain.c_str());

  struct Case {
    const char *path;
    bool preset;
    int result;
    const char *message;
  } cases[] = {
      {"x", true, -2, "argument not null upon entry into GET_ALL_CT_ATTRIBS\n"},
      {nullptr, false, -3, "null file name in DB_CT_GET_ATTRIBS_FROM_FILE\n"},
      {"/nonexistent/census.kpx", false, -3, "Failed to open file /nonexistent/census.kpx\n"},
  };
  // Both output pointers must be null on entry; here a preset counts array alone is enough for -2.
  // A null path and a file that cannot be opened share -3 and differ in the message.
  for (const Case &c : cases) {
    int dummy = 0;
    names = nullptr;
    counts = c.preset ? &dummy : nullptr;
    capture();
    EXPECT_EQ(DB_CT_GET_ALL_CT_ATTRIBS(c.path, &names, &counts), c.result);
    EXPECT_EQ(captured(), c.message);
  }
}

}  // namespace
