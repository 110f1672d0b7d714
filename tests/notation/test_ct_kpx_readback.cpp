// Shortest texts of faults found by fuzzing: what the writer writes reads back as the same
// structure.
#include <gtest/gtest.h>

#include "test_ct_kpx_util.h"

namespace {

using kpxgen::regen;

class KpxReadBack : public kpxgen::KpxGenTest {};

// Each text is written as `written`, which reads back and is written the same again.
TEST_F(KpxReadBack, WrittenTextReadsBackToTheSameText) {
  struct Case {
    const char *text;
    const char *written;
  };
  const Case cases[] = {
      // a reference named like hydrogen shorthand keeps its bond symbol behind an element
      {"C-H0a", "C-H0a"},
      {"C-H0_", "C-H0_"},
      {"C(C)-H0a", "C(C)H0a"},
      {"C-Hal", "CHal"},
      {"C-H2a", "CH2a"},
      // an unresolved reference keeps the namespace it was read in
      {"{@ns}C", "{@ns}C{@}"},
      {"{@ns}CS1", "{@ns}CS1{@}"},
      {"{@lib}X{@}Y", "{@lib}X{@}Y"},
      // a namespace switch before an in-line macro reads back after "." and after a bond symbol
      {"{@ns}S.{{C}}", "{@ns}S.{@}{{C}}"},
      {"{@ns}CC#{{N}}", "{@ns}CC#{@}{{N}}"},
      // of two stereo values that the centre cannot carry both go, one by one
      {"C[s=R*1;s=S*2]", "C"},
      // a first term that the reader takes for a static item is kept apart by ":"
      {"C[(V)]", "C[:V]"},
      {"C[(!V)]", "C[:!V]"},
      {"C[(V)|R]", "C[:V|R]"},
      {"C[R;V]", "C[R;V]"},
      {"A[(C)]", "A[C]"},  // a group's bracket has no static items but its tag
      // an empty last part of a reaction is written as a "+" at the end, which reads it back
      {"C->C++", "C->C++"},
      {"->+", "->+"},
      {"C->C+", "C->C+"},
      // a double quote that has its backslash gets no second one; the blank stays quoted
      {"C[A='\"a b']", "C[A=\"\\\"a b\"]"},
      {"C<A='x\\'y\"'>", "C<A=\"x\\'y\\\"\">"},
      {"C[A=\"a\\\" b\"]", "C[A=\"a\\\" b\"]"},
      // a "{" in a namespace name opens no block
      {"{@{:I:}I", "I{@{:I:}"},
      // a part that held only a nested definition is written as an empty attribute block
      {"{G:C,{Q:N}}G", "G{G:C|<>}{Q:N}"},
      // declared orders follow the bonds in the order the reader makes them: closures as written,
      // not sorted by their orders, and bonds to one atom apart
      {"C[1]C[2]CY_01[V=1,3,2]@2@1", "C[1]C[2]CY_01[V=1,3,2]@2@1"},
      {"C[1]CY_01[V=2,3,1]@1@1", "C[1]CY_01[V=2,3,1]@1@1"},
      {"C[1]CY_01[V=1,3,2]@1@1", "C[1]CY_01[V=1,3,2]@1@1"},
      {"Y_01[1;V=2,1]C@1", "Y_01[1;V=2,1]C@1"},  // a tree bond and a closure to one later atom
  };
  for (const Case &c : cases) {
    const std::string written = regen(c.text);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(regen(written), written) << c.text;
  }
}

// The namespace of an unresolved reference goes with the atom into a copy, and with its name when
// the atom becomes another.
TEST_F(KpxReadBack, UnresolvedReferenceKeepsItsNamespaceInCopies) {
  CtTable *ct = DB_IMPORT_KPX("{@ns}CC");
  ASSERT_NE(ct, nullptr);
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(kpxgen::gen(copy), "{@ns}CC{@}");
  ASSERT_EQ(DB_CT_MOD_ATOM_TYPE(ct, 1, "N"), 1);
  EXPECT_EQ(kpxgen::gen(ct), "N{@ns}C{@}");
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

// References bound to released definitions are written by name, in the namespace they were read
// in, without following the stale link. In a child process, since the release would take the
// standard definitions from every later test.
TEST(KpxReleasedDefinitions, ReferencesToReleasedDefinitionsAreWrittenByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DB_CT_UTL_INIT_MARKUSH_DEFS();
        CtTable *lib = DB_IMPORT_KPX("{@lib:G:N}");
        DB_CT_MARKUSH_PROMOTE_DEFS(lib);
        DB_CT_DELETE_CT(lib);
        CtTable *het = DB_IMPORT_KPX("CCHet");
        CtTable *inLib = DB_IMPORT_KPX("{@lib}GC");
        const bool bound = het->atoms[2].markushDef != nullptr && inLib->atoms[0].markushDef != nullptr;
        DB_CT_MARKUSH_FREE_DEFS();
        const std::string first = kpxgen::gen(het);
        const std::string second = kpxgen::gen(inLib);
        fprintf(stderr, "bound %d: %s %s\n", bound, first.c_str(), second.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "bound 1: CCHet \\{@lib\\}GC\\{@\\}");
}

// Canonical text of a text: numbered, then written; "<PARSE>" when the reader refuses it.
std::string canonical(const std::string &text) {
  CtTable *ct = DB_IMPORT_KPX(text.c_str());
  if (ct == nullptr) return "<PARSE>";
  EXPECT_EQ(DB_CT_UNIQ(ct), 1) << text;
  std::string out = kpxgen::gen(ct);
  DB_CT_DELETE_CT(ct);
  return out;
}

std::string repeated(const char *unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The canonical text reads back and is its own canonical text.
TEST_F(KpxReadBack, CanonicalTextIsAFixedPoint) {
  const std::string cases[] = {
      // the canonical walk nests one branch per unit; the reader takes any depth it writes
      repeated("C(C)", 402),
      repeated("C(C)", 6000),
      // a hydrogen on an aromatic bond keeps its bond, so the centre's neighbours stay in place
      "FC[s=S]H(Cl):H",
      // values the writer drops, or writes as N or I where the numbering removes those, neither
      // rank atoms nor number relative groups
      "CC[s=*]CC[s=*]KK[s=R]H",
      "K[s=R*1].FC[s=R*2](Cl)CC[s=S*2](F)Cl",
      "S[s=S]HL",
      "S[s=N]HL",
      // identical components with declared neighbour orders are numbered within the limit
      "D.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD",
      // an unresolved reference keeps its namespace; an empty last part stays
      "{@ns}CS1",
      "C->C++",
      "{@{:I:}I",
      "{G:C,{Q:N}}G",
  };
  for (const std::string &text : cases) {
    const std::string first = canonical(text);
    EXPECT_NE(first, "<PARSE>") << text.substr(0, 40);
    EXPECT_EQ(canonical(first), first) << text.substr(0, 40);
  }
}

// Texts of one structure drawn in two orders give one canonical text.
TEST_F(KpxReadBack, DrawingOrderGivesOneCanonicalText) {
  const std::pair<const char *, const char *> cases[] = {
      // unresolved references of one name in two namespaces
      {"{@a}C.{@b}C", "{@b}C.{@a}C"},
      {"{@a}C{@}N{@b}C", "{@b}C{@}N{@a}C"},
  };
  for (const auto &c : cases) EXPECT_EQ(canonical(c.first), canonical(c.second)) << c.first;
}

// Short texts that once took seconds: each finishes with its answer (time bounds live in bench/).
TEST_F(KpxReadBack, ShortTextsFinish) {
  enum Kind { Read, ReadIntoCt, SearchItselfForOneHit, Canonical };
  struct Case {
    const char *text;
    Kind kind;
    bool read;
  };
  const Case cases[] = {
      // a failed read cuts the caller's CT back once, not bond by bond
      {"NH65535(", ReadIntoCt, false},
      {"NH(NNH(NH63666H6366666666&)6*****66C#3", ReadIntoCt, false},
      // a hydrogen's neighbour list grows geometrically past a few entries
      {"HH40000", Read, true},
      // interchangeable terminal hydrogens are placed in one order only
      {"HHHH14O", SearchItselfForOneHit, true},
      // a hydrogen star's candidates are looked up, not scanned, for each atom of an orbit
      {"CH3000", Canonical, true},
      // nor does the ranking widen every atom's key to the centre's, nor the orbit test walk
      // every swap of two hydrogens kept so far
      {"CH12000", Canonical, true},
      // automorphisms that keep declared neighbour orders prune the search too
      {"D.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD.DGD", Canonical, true},
  };
  for (const Case &c : cases) {
    if (c.kind == ReadIntoCt) {
      char *message = nullptr, *marked = nullptr;
      CtTable *ct = DB_IMPORT_KPX("CC");
      EXPECT_EQ(DB_IMPORT_KPX_CT(ct, c.text, &message, &marked) != nullptr, c.read) << c.text;
      if (!c.read) {
        EXPECT_EQ(kpxgen::gen(ct), "CC") << c.text;  // cut back to what it held
      }
      DB_CT_DELETE_CT(ct);
    } else {
      CtTable *ct = DB_IMPORT_KPX(c.text);
      EXPECT_EQ(ct != nullptr, c.read) << c.text;
      if (ct != nullptr && c.kind == Canonical) {
        EXPECT_EQ(DB_CT_UNIQ(ct), 1) << c.text;
        EXPECT_EQ(DB_CT_UNIQ_TIMEDOUT(), 0) << c.text;
      }
      if (ct != nullptr && c.kind == SearchItselfForOneHit) {
        CtTable *structure = DB_IMPORT_KPX(c.text);
        DbSrch2SrchCtrl ctrl = {};
        ctrl.maxHits = 1;
        DbSrch2Hits *hits = DB_SRCH2_SEARCH(ct, structure, &ctrl);
        ASSERT_NE(hits, nullptr) << c.text;
        EXPECT_EQ(DB_SRCH2_GET_HIT_COUNT(hits), 1) << c.text;
        DB_SRCH2_FREE_HITS(hits);
        DB_CT_DELETE_CT(structure);
      }
      DB_CT_DELETE_CT(ct);
    }
  }
}

}  // namespace
