// Donor and acceptor encoding. The encoder reads its macro file once per
// process and never again, so each macro-file case runs in a process of its
// own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kpxchem.h"
#include "support/alloc_sweep.h"

namespace {

// Checks which heavy atoms the encoder replaces by markers, and which directory its macro file is
// taken from. Each case runs in a child process: it first sets the tables and working directories,
// then encodes structures, turns each result into a line of atom names and compares that with the
// expected line. The directories must be set before the first encoding, since later changes would
// not be noticed. The child's exit code carries the verdict to the parent.
std::string fixture(const char *name) { return std::string(KPX_TEST_DATA_DIR) + "/" + name; }

std::string emptyDirectory() {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char name[] = "/tmp/ct_encodeXXXXXX";
  return mkdtemp(name) != nullptr ? name : "/nonexistent";
}

// In the child: tables directory and working directory of the case.
void place(const std::string &tables, const std::string &working) {
  UTL_TABLES_SET_DIR(tables.c_str());
  // Code 3 differs from the 0 and 1 of the verdicts, so a failed setup can be told from a wrong
  // encoding.
  if (chdir(working.c_str()) != 0) std::exit(3);
}

// The names of the heavy atoms of the encoding of text, a "*" after each
// marker bound to a definition; "same" when the input came back.
std::string encoded(const char *text) {
  CtTable *ct = DB_IMPORT_KPX(text);
  CtTable *out = DB_CT_ENCODE_DA(ct);
  std::string names = out == nullptr ? "NULL" : out == ct ? "same" : "";
  for (int a = 0; out != nullptr && out != ct && a < out->atomCount; ++a) {
    const CtAtom &atom = out->atoms[a];
    // Hydrogens are left out, so the expected lines name heavy atoms only.
    if (atom.atomClass == CtAtomElement && atom.classValue.number == 1) continue;
    char *name = DB_CT_GET_ATOMP_NAME(&atom);
    names += std::string(names.empty() ? "" : " ") + (name != nullptr ? name : "?");
    if (atom.atomClass == CtAtomMarkushRef && atom.markushDef != nullptr) names += "*";
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
  }
  // The input keeps its atoms.
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].atomClass == CtAtomMarkushRef && std::string(text).find("Het") == std::string::npos)
      names += " (input changed)";
  // The encoder may return its input, and deleting both pointers would then free the same CT
  // twice.
  if (out != ct) DB_CT_DELETE_CT(out);
  DB_CT_DELETE_CT(ct);
  return names;
}

bool same(const std::string &got, const std::string &expected) {
  if (got == expected) return true;
  // The child's stderr is shown by the parent when the death test fails, so the mismatch can be
  // read there.
  fprintf(stderr, "got      %s\nexpected %s\n", got.c_str(), expected.c_str());
  return false;
}

class EncodeDeathTest : public ::testing::Test {
 protected:
  // In this style the child runs the test program afresh instead of continuing from a fork of the
  // parent, so it inherits no macro file already read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EncodeDeathTest, DonorsAndAcceptorsGetTheirMarkers) {
  // The null call comes last because it sets the error that the check before it requires to be
  // absent. "CC" shows that with macros loaded a new CT comes back even when nothing is marked.
  EXPECT_EXIT(
      {
        place(fixture("encode_macros"), emptyDirectory());
        bool good = same(encoded("OHNH2"), "Zdono* N") && same(encoded("CH3CH=O"), "C C Zacco*") &&
                    same(encoded("OHCH2CH3"), "Zdao* C C") && same(encoded("ClCH3"), "Zdoncl C") &&
                    same(encoded("HetCH2OH"), "Het* C Zdao*") && same(encoded("CC"), "C C");
        good = good && !UTL_ERROR_IS_SET() && DB_CT_ENCODE_DA(nullptr) == nullptr && UTL_ERROR_IS_SET();
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(EncodeDeathTest, WithoutAMacroFileTheInputComesBack) {
  // The pattern only has to occur somewhere in the child's stderr.
  EXPECT_EXIT(
      {
        const std::string tables = emptyDirectory();
        place(tables, emptyDirectory());
        bool good = same(encoded("OHCH2CH3"), "same") && same(encoded("CH3CH=O"), "same");
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "kpx3d_macros.def: No such file or directory\n");
}

TEST_F(EncodeDeathTest, AFileWithoutBlocksMarksNothing) {
  EXPECT_EXIT(
      {
        place(fixture("encode_macros_none"), emptyDirectory());
        std::exit(same(encoded("OHCH2CH=O"), "O C C O") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(EncodeDeathTest, TheTablesDirectoryComesBeforeTheWorkingDirectory) {
  // Both directories hold a macro file, so plain names prove that the tables directory's was read;
  // the other would give "Zdao* C C Zacco*".
  EXPECT_EXIT(
      {
        place(fixture("encode_macros_none"), fixture("encode_macros"));
        std::exit(same(encoded("OHCH2CH=O"), "O C C O") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The working directory's file serves when the tables directory has none.
  EXPECT_EXIT(
      {
        place(emptyDirectory(), fixture("encode_macros"));
        std::exit(same(encoded("OHCH2CH=O"), "Zdao* C C Zacco*") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(EncodeDeathTest, AShortageFailsTheCall) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Failures recorded by the sweep stay in the child, so HasFailure turns them into the exit code.
  EXPECT_EXIT(
      {
        place(fixture("encode_macros"), emptyDirectory());
        CtTable *ct = DB_IMPORT_KPX("OHCH2CH2Cl");
        kpxtest::sweepAllocationFailures({"DB_CT_ENCODE_DA", [&] {
                                            CtTable *out = DB_CT_ENCODE_DA(ct);
                                            if (out != ct) DB_CT_DELETE_CT(out);
                                            return out != nullptr;
                                          }});
        DB_CT_DELETE_CT(ct);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
