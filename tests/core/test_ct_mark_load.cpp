// Loading Markush definitions: the standard definitions, definition files
// read into maps, the once-per-process load, file and table sources, and
// moving definitions into maps and CTs.
#include "core/test_ct_mark_util.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <new>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

namespace {

class MarkLoad : public MarkTest {
 protected:
  // -1 sets a missing definition apart from one without parts, and a failed lookup ends in a
  // failed check instead of a null access.
  static int partCount(MarkushDef *d) { return d != nullptr ? d->partCount : -1; }
  static int countDefs(MarkushNamespace *ns) {
    int n = 0;
    for (MarkushDef *d = ns != nullptr ? ns->first : nullptr; d != nullptr; d = d->next) ++n;
    return n;
  }
};

TEST_F(MarkLoad, StandardDefinitionsHoldHetAndTheAromaticRingAtoms) {
  MarkushNamespace *global = DB_CT_GET_GLOBAL_NAMESPACE(nullptr);
  ASSERT_NE(global, nullptr);
  MarkushDef *het = findDef(global, "Het");
  ASSERT_EQ(partCount(het), 4);
  EXPECT_EQ(het->markushClass, MarkushClassSimpleChoice);
  EXPECT_EQ(het->parts[0]->atoms[0].classValue.number, 8);
  for (const char *name : {"Ar5", "Ar6", "Ar7", "Ar8"}) {
    MarkushDef *ar = findDef(global, name);
    ASSERT_EQ(partCount(ar), 1) << name;
    EXPECT_EQ(ar->markushClass, MarkushClassMacro) << name;
    EXPECT_EQ(ar->actsAsSingleAtom, 1) << name;
    EXPECT_EQ(DB_CT_MARKUSH_IS_GLOBAL(name, nullptr), 1);
  }
  EXPECT_EQ(DB_CT_UTL_INIT_MARKUSH_DEFS(), 1);
}

TEST_F(MarkLoad, DefinitionFileIsReadIntoAMap) {
  // The text mixes good and bad lines: a second Het and G1, a line continued by a backslash, "C("
  // that cannot be parsed and CC without a definition. The read reports the bad line, goes on to
  // G3 behind it and still returns 1.
  std::string path = file(
      "# comment line\n"
      "{Het:C,N}\n"
      "{G1:C}\n"
      "{G1:N,O}\n"
      "{@ns:Alk:C,\\\n"
      "CC}\n"
      "C(\n"
      "{G3:CG4}{G4:N}\n"
      "CC\n"
      "\n");
  MarkushDefMap *map = DB_CT_MARKUSH_NEWMAP();
  ASSERT_NE(map, nullptr);
  capture();
  EXPECT_EQ(DB_CT_MARKUSH_READ_DEFS_MAP(map, path.c_str()), 1);
  std::string errors = captured();
  EXPECT_NE(errors.find("Close-parenthesis ')' was expected"), std::string::npos) << errors;
  MarkushNamespace *unnamed = DB_CT_GET_GLOBAL_NAMESPACE_MAP(map, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(map->first, unnamed);
  MarkushDef *het = findDef(unnamed, "Het");
  ASSERT_EQ(partCount(het), 4) << "the built-in Het wins";
  EXPECT_EQ(het->parts[0]->atoms[0].classValue.number, 8);
  MarkushDef *g1 = findDef(unnamed, "G1");
  ASSERT_EQ(partCount(g1), 1) << "the first G1 wins";
  EXPECT_EQ(g1->parts[0]->atoms[0].classValue.number, 6);
  // The definitions were moved out of the table they were parsed in: the namespace is now the
  // map's, and the parts no longer have a parent CT.
  EXPECT_EQ(g1->nameSpace, unnamed);
  EXPECT_EQ(g1->parts[0]->parent, nullptr);
  MarkushDef *alk = findDef(DB_CT_GET_GLOBAL_NAMESPACE_MAP(map, "ns"), "Alk");
  ASSERT_EQ(partCount(alk), 2);
  EXPECT_EQ(alk->markushClass, MarkushClassList);
  MarkushDef *g3 = findDef(unnamed, "G3");
  ASSERT_EQ(partCount(g3), 1);
  EXPECT_STREQ(g3->parts[0]->atoms[1].classValue.name, "G4");
  EXPECT_NE(findDef(unnamed, "G4"), nullptr);
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 5);

  // A file that cannot be opened: the built-in Het stays, the error is left.
  capture();
  EXPECT_EQ(DB_CT_MARKUSH_READ_DEFS_MAP(map, "/nonexistent/markush.defs"), 0);
  EXPECT_EQ(captured(), "Error opening file /nonexistent/markush.defs\n");
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  UTL_ERROR_CLEAR();
  // Down from 5: a read replaces what the map held, even when the file cannot be opened, so
  // definitions looked up before it may no longer be used.
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 1);
  // Freeing empties the map but keeps it usable, as the count shows; the map itself goes with
  // DB_CT_MARKUSH_DELMAP.
  DB_CT_MARKUSH_FREE_DEFS_MAP(map);
  EXPECT_EQ(DB_CT_MARKUSH_GET_COUNT_MAP(map), 0);
  DB_CT_MARKUSH_DELMAP(map);
}

// In a fresh process: a missing "markush.defs" is reported once, the global
// definitions hold only Het, and the load is not tried again.
TEST(MarkLoadOnce, MissingStandardFileIsReportedOnceAndNotRetried) {
  // The "threadsafe" style runs the program again for the child. A plain fork would inherit this
  // process's state, in which the standard definitions may already be loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first call returns 0, the second 1, because a failed load counts as done. Stderr is
  // captured to count the messages and then written out again, since the pattern below is matched
  // against the child's stderr. Exit code 2 means that no directory could be made, 1 that a
  // condition failed.
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/kpx_tables_XXXXXX";
        if (mkdtemp(dir) == nullptr) std::exit(2);
        UTL_TABLES_SET_DIR(dir);
        ::testing::internal::CaptureStderr();
        int first = DB_CT_UTL_INIT_MARKUSH_DEFS();
        CtTable *ct = DB_IMPORT_KPX("CHet");
        int second = DB_CT_UTL_INIT_MARKUSH_DEFS();
        std::string errors = ::testing::internal::GetCapturedStderr();
        rmdir(dir);
        size_t at = errors.find("Error opening file ");
        bool once = at != std::string::npos && errors.find("Error opening file ", at + 1) == std::string::npos;
        bool onlyHet = DB_CT_MARKUSH_GET_COUNT() == 1 && DB_CT_MARKUSH_IS_GLOBAL("Het", nullptr) == 1;
        bool bound = ct != nullptr && ct->atoms[1].markushDef != nullptr;
        std::fputs(errors.c_str(), stderr);
        std::exit(first == 0 && second == 1 && once && onlyHet && bound ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Error opening file /tmp/kpx_tables_.*/markush.defs\n");
}

// The part count of the definition bound to atom 2, -1 for none.
int hetParts(CtTable *ct) {
  int parts = -1;
  // Atoms are numbered from 1, so 2 is the Het in "CHet", the same as atoms[1].
  if (ct == nullptr || !DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct, 2, MarkushAttrPartCount, &parts, 0)) return -1;
  return parts;
}

// A core call on a CT built without the reader.
bool doneOnMethane(int (*call)(CtTable *)) {
  // Built by hand because the reader itself loads the standard definitions, and the call under
  // test has to be the first to need them.
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  bool done = call(ct) == 1;
  DB_CT_DELETE_CT(ct);
  return done;
}

// Whichever call first needs the standard definitions in a process without
// "markush.defs": the failed load is reported and the call goes on with the
// built-in Het, as the calls after it do.
TEST(MarkLoadOnce, FirstCallWithoutStandardFileGoesOnWithHet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *first;
    // True if the call did its work: for the readers, that atom 2 is bound to a Het with four
    // parts.
    bool (*call)();
  } cases[] = {
      {"DB_IMPORT_KPX",
       [] {
         CtTable *ct = DB_IMPORT_KPX("CHet");
         bool bound = hetParts(ct) == 4;
         DB_CT_DELETE_CT(ct);
         return bound;
       }},
      {"DB_IMPORT_KPX_IMBD",
       [] {
         char *message = nullptr;
         int used = 0;
         CtTable *ct = DB_IMPORT_KPX_IMBD("CHet", &message, &used);
         bool bound = used == 4 && hetParts(ct) == 4;
         DB_CT_DELETE_CT(ct);
         return bound;
       }},
      {"DB_CT_UTL_CLASSIFY_MARKUSHES", [] { return doneOnMethane(DB_CT_UTL_CLASSIFY_MARKUSHES); }},
      {"DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS", [] { return doneOnMethane(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS); }},
  };
  for (const Case &c : cases) {
    // A process of its own for each case, because the load happens once per process. The error
    // state is read between the two calls: the first has to report the failed load and also clear
    // it, or callers would take it for a failure of their own.
    EXPECT_EXIT(
        {
          char dir[] = "/tmp/kpx_tables_XXXXXX";
          if (mkdtemp(dir) == nullptr) std::exit(2);
          UTL_TABLES_SET_DIR(dir);
          ::testing::internal::CaptureStderr();
          bool first = c.call();
          bool pending = UTL_ERROR_IS_SET();
          bool second = c.call();
          std::string errors = ::testing::internal::GetCapturedStderr();
          rmdir(dir);
          std::fputs(errors.c_str(), stderr);
          std::exit(first && !pending && second && DB_CT_MARKUSH_GET_COUNT() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Error opening file /tmp/kpx_tables_.*/markush.defs\n")
        << c.first;
  }
}

TEST_F(MarkLoad, FileSourcesBecomeParts) {
  // Gives C, CC and R1N; the comment and the blank line add no part.
  std::string three = file("C\n# comment\nC\\\nC\n\nR1N\n");
  CtTable *ct = parse("CG1{G1:@FILE=" + three + "}");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 1);
  MarkushDef *g1 = def(ct, nullptr, "G1");
  ASSERT_EQ(partCount(g1), 3);
  EXPECT_EQ(g1->parts[1]->atomCount, 2) << "continued line";
  EXPECT_EQ(g1->parts[0]->kind, CtTypeStructure);
  EXPECT_EQ(g1->parts[2]->atomCount, 1) << "R1 became a valence map";
  EXPECT_NE(DB_CT_CT_ATTR_EXISTS(g1->parts[2], CtCtValenceMap), 0);
  EXPECT_EQ(g1->markushClass, MarkushClassList);
  // A definition with parts is not read again.
  ASSERT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 1);
  EXPECT_EQ(partCount(g1), 3);

  // Unparsable lines are reported by number, without their text; 16 in a
  // row are skipped, the 17th fails the load.
  std::string bad;
  for (int i = 0; i < 16; ++i) bad += "Secret(\n";
  // The N behind the 16 bad lines is still read, which gives the definition its one part.
  std::string sixteen = file(bad + "N\n");
  ct = parse("CG1{G1:@FILE=" + sixteen + "}");
  capture();
  EXPECT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 1);
  std::string errors = captured();
  EXPECT_EQ(partCount(def(ct, nullptr, "G1")), 1);
  EXPECT_NE(errors.find(", line 16: "), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Secret"), std::string::npos) << errors;

  // One more bad line, and N is not reached: the load fails and the definition ends without parts.
  std::string seventeen = file(bad + "Secret(\nN\n");
  ct = parse("CG1{G1:@FILE=" + seventeen + "}");
  capture();
  EXPECT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 0);
  captured();
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_KPX_STRINGS"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(partCount(def(ct, nullptr, "G1")), 0);

  // An empty file leaves the definition without parts.
  ct = parse("CG1{G1:@FILE=" + file("") + "}");
  EXPECT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 1);
  EXPECT_EQ(partCount(def(ct, nullptr, "G1")), 0);
}

TEST_F(MarkLoad, SourcesThatCannotBeRead) {
  CtTable *ct = parse("CG1{G1:@TABLE=T1}");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("ORACLE_UNDEFINED"));
  UTL_ERROR_CLEAR();

  // Removed after the parse, or no regular file: refused when loaded.
  std::string gone = file("C\n");
  ct = parse("CG1{G1:@FILE=" + gone + "}");
  // Only after the parse, so that the load is the one to notice the missing file.
  unlink(gone.c_str());
  EXPECT_EQ(DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_FILE_NAME"));
  UTL_ERROR_CLEAR();
  MarkushDef *dir = def(ct, nullptr, "G1");
  DB_CT_SET_MARKUSH_DEF_ATTR(dir, MarkushAttrFile, "/tmp");
  EXPECT_EQ(DB_CT_MARKUSH_LOAD_FROM_FILE(dir), 0);
  EXPECT_TRUE(UTL_ERROR_IS("INVALID_FILE_NAME"));
  UTL_ERROR_CLEAR();

  // A file whose text names the file itself ends.
  std::string self = file("");
  {
    // The path is known only once the file exists, so it is first made empty and then rewritten
    // with a line that holds its own path.
    FILE *out = std::fopen(self.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "CG2{G2:@FILE=%s}\n", self.c_str());
    std::fclose(out);
  }
  ct = parse("CG1{G1:@FILE=" + self + "}");
  capture();
  // The result is left open; what counts is that the call returns, though G2 in the file leads
  // back to the same file.
  DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct);
  captured();
  UTL_ERROR_CLEAR();
}

TEST_F(MarkLoad, DefinitionsMoveIntoMapsAndCts) {
  MarkushDefMap *map = DB_CT_MARKUSH_NEWMAP();
  CtTable *first = parse("C{G2:S}");
  ASSERT_EQ(DB_CT_MARKUSH_PROMOTE_DEFS_MAP(map, first), 1);
  CtTable *ct = parse("CG1{G1:C}{G2:N}");
  ASSERT_NE(ct, nullptr);
  MarkushDef *g1 = def(ct, nullptr, "G1");
  ASSERT_EQ(DB_CT_MARKUSH_PROMOTE_DEFS_MAP(map, ct), 1);
  MarkushNamespace *unnamed = DB_CT_GET_GLOBAL_NAMESPACE_MAP(map, nullptr);
  ASSERT_EQ(countDefs(unnamed), 2);
  EXPECT_STREQ(unnamed->first->name, "G2");
  EXPECT_EQ(unnamed->first->parts[0]->atoms[0].classValue.number, 16) << "the map's G2 stays";
  EXPECT_EQ(unnamed->first->next, g1) << "G1 behind the existing definitions";
  EXPECT_EQ(g1->nameSpace, unnamed);
  // Nothing stays behind, not even the G2 the map turned down.
  EXPECT_EQ(countDefs(DB_CT_GET_NAMESPACE(ct, nullptr)), 0);
  // The atom still points to g1, which now belongs to the map, so the binding lasts only as long
  // as the map's definitions.
  EXPECT_EQ(ct->atoms[1].markushDef, g1);
  DB_CT_MARKUSH_FREE_DEFS_MAP(map);
  DB_CT_MARKUSH_DELMAP(map);

  CtTable *target = parse("CG1{G1:C}");
  CtTable *source = parse("CC{G1:N}{@ns:G3:O}");
  MarkushDef *g3 = def(source, "ns", "G3");
  ASSERT_EQ(DB_CT_MARKUSH_ADD_NEW_TO_CT(target, source), 1);
  EXPECT_EQ(def(target, "ns", "G3"), g3);
  // The part gets the new CT as its parent, unlike in a map, where it has none.
  EXPECT_EQ(g3->parts[0]->parent, target);
  EXPECT_EQ(partCount(def(target, nullptr, "G1")), 1);
  // The target's own carbon stays; the source's G1 would have given 7 for nitrogen.
  EXPECT_EQ(def(target, nullptr, "G1")->parts[0]->atoms[0].classValue.number, 6);
  EXPECT_EQ(DB_CT_MARKUSH_ADD_NEW_TO_CT(target, parse("CC")), 1);
}

TEST_F(MarkLoad, RunningOutOfMemoryLosesNoDefinition) {
  // Each allocation of a move fails in turn: every definition ends in one of
  // the two tables (the fixture counts the heap), none is left detached.
  bool finished = false;
  // k moves the failing allocation one further in each round, until a round gets through without
  // reaching it.
  for (long k = 0; k < 2000 && !finished; ++k) {
    SCOPED_TRACE(k);
    CtTable *target = parse("CG1{G1:C}");
    CtTable *source = parse("CC{G1:N}{G2:O}{G3:S}{@ns:G4:O}");
    // Armed after both tables are parsed, so that only the move can run out of memory.
    kpxFailNewAt.store(k);
    int ok = DB_CT_MARKUSH_ADD_NEW_TO_CT(target, source);
    // Reads the counter and switches the failing off in one step, so the checks allocate normally.
    // A value still at 0 or more means the failure point was not reached, and the loop may end.
    finished = kpxFailNewAt.exchange(-1) >= 0;
    if (ok == 0) {
      EXPECT_TRUE(UTL_ERROR_IS_SET());
    }
    UTL_ERROR_CLEAR();
  }
  // Shows that the loop ended by a full pass, not by the limit of 2000.
  EXPECT_TRUE(finished);

  // The same for the parts read from a file: more than one growth of the
  // part list.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "CC\n";
  std::string path = file(lines);
  finished = false;
  for (long k = 0; k < 5000 && !finished; ++k) {
    SCOPED_TRACE(k);
    CtTable *ct = parse("CG1{G1:@FILE=" + path + "}");
    MarkushDef *g1 = def(ct, nullptr, "G1");
    ASSERT_NE(g1, nullptr);
    kpxFailNewAt.store(k);
    int ok = DB_CT_MARKUSH_LOAD_FROM_FILE(g1);
    finished = kpxFailNewAt.exchange(-1) >= 0;
    // Either an error or the whole list: a success with fewer than 40 parts would hide lost lines.
    if (ok == 0) {
      EXPECT_TRUE(UTL_ERROR_IS_SET());
    } else EXPECT_EQ(g1->partCount, 40);
    UTL_ERROR_CLEAR();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
