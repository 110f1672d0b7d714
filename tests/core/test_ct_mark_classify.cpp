// Markush classification, structure normalisation, conversions into Markush
// references, the polymer and combinatorial tests and the atom counters.
#include "core/test_ct_mark_util.h"

namespace {

class MarkClassify : public MarkTest {};

TEST_F(MarkClassify, DefinitionsAreClassified) {
  struct Case {
    const char *text;
    const char *name;
    // C,N,O is a simple choice; a charge on one of the parts makes it a list, though each still is
    // one atom. A single part such as C or CC gives a macro.
    int cls;
    // Separate from the class: {G:C} and {G:CC} are both macros, but only the first stands for one
    // atom. G2 with C,N passes its 1 on to a G that refers to it, and the empty alternative in
    // {G:,C} brings 0.
    int single;
  } cases[] = {
      {"CG{G:C,N,O}", "G", MarkushClassSimpleChoice, 1},
      {"CG{G:CC}", "G", MarkushClassMacro, 0},
      {"CG{G:C}", "G", MarkushClassMacro, 1},
      {"CG{G:C,CC}", "G", MarkushClassList, 0},
      {"CG{G:C,N[charge=1]}", "G", MarkushClassList, 1},
      {"CG{G:}", "G", MarkushClassOpaque, 1},
      {"CG{G:,C}", "G", MarkushClassList, 0},
      {"CG{G:G2}{G2:C,N}", "G", MarkushClassList, 1},
      {"CG{G:G2C}{G2:CC}", "G", MarkushClassMacro, 0},
      {"CG{G:CQz}", "G", MarkushClassList, 0},
      {"CG{G:CR1}", "G", MarkushClassMacro, 0},
      {"CG{G:Any}", "G", MarkushClassMacro, 1},
      {"CG{G:C<occurs=1-3>,N}", "G", MarkushClassList, 1},
  };
  for (const Case &c : cases) {
    CtTable *ct = parse(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1) << c.text;
    MarkushDef *d = def(ct, nullptr, c.name);
    ASSERT_NE(d, nullptr) << c.text;
    EXPECT_EQ(d->markushClass, c.cls) << c.text;
    EXPECT_EQ(d->actsAsSingleAtom, c.single) << c.text;
  }
  // A source whose parts are not read yet stays undetermined.
  CtTable *ct = parse("CG{G:@TABLE=T1}");
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1);
  EXPECT_EQ(def(ct, nullptr, "G")->markushClass, MarkushClassUndetermined);
  // A missing part CT is reported.
  MarkushDef *broken = DB_CT_CREATE_MARKUSH_DEF(DB_CT_CREATE_NAMESPACE(ct, nullptr), ct, "G9");
  ASSERT_NE(broken, nullptr);
  // The zeroed slot leaves part 1 null while partCount claims it is there, which is the state the
  // classification has to report.
  broken->parts = (CtTable **)UTL_DMEM_CALLOC(1, sizeof(CtTable *), __FILE__, __LINE__);
  broken->partCount = 1;
  capture();
  EXPECT_EQ(DB_CT_UTL_CLASSIFY_A_MARKUSH(broken), 0);
  EXPECT_EQ(captured(), "Markush Part 1 of Markush G9 has no CT in DB_CT_UTL_CLASSIFY_A_MARKUSH.\n");
}

TEST_F(MarkClassify, CombinatorialAndPolymerTests) {
  struct Case {
    const char *text;
    // {C,CC} counts as combinatorial, while a definition with one part, an R group beside it or a
    // POLY mark each bring 0.
    int ckpx;
    // The result depends on the words in QMV and is more than yes or no: POLY gives 8, POLY REPEAT
    // 40. markPolymer differs for OPAQUE (4 against 0) and for OTHER (0 against 128), so the two
    // calls cannot stand in for each other.
    int polymer;
    int markPolymer;
  } cases[] = {
      {"CG1{G1:C,N}", 1, 0, 0},
      {"CG1{G1:C,CC}", 1, 0, 0},
      {"CG1{G1:CC}", 0, 0, 0},
      {"CG1R1{G1:C,N}", 0, 0, 0},
      {"CG1{G1:C,N}<QMV=POLY>", 0, 8, 8},
      {"CG1{G1:C,N}<QMV=OPAQUE>", 1, 0, 4},
      {"CG1{G1:C,N}<qmv=\"POLY REPEAT\">", 0, 40, 40},
      {"CC<QMV=OTHER>", 0, 128, 0},
      {"CC", 0, 0, 0},
  };
  for (const Case &c : cases) {
    CtTable *ct = parse(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    EXPECT_EQ(DB_CT_UTL_IS_CKPX(ct), c.ckpx) << c.text;
    EXPECT_EQ(DB_CT_UTL_IS_POLYMER(ct), c.polymer) << c.text;
    EXPECT_EQ(DB_CT_MARK_IS_POLYMER(ct), c.markPolymer) << c.text;
  }
  EXPECT_EQ(DB_CT_UTL_IS_CKPX(nullptr), 0);
}

TEST_F(MarkClassify, NormalisationSetsSimpleFlagsOnceAndSortsNeighbours) {
  CtTable *ct = parse("C[charge=1|charge=2]C(N)O{G1:C[charge=1&I=13]}");
  ASSERT_NE(ct, nullptr);
  // Scramble the neighbour order of atom 2 (C bonded to 1, 3, 4).
  std::swap(ct->atoms[1].neighbours[0], ct->atoms[1].neighbours[2]);
  // Without the reset a table that counts as classified would be skipped, and the swapped
  // neighbours would stay.
  ct->normState = CtNormNone;
  ASSERT_EQ(DB_CT_UTL_NORMALIZE_STR(ct), 1);
  EXPECT_EQ(ct->normState, CtNormClassified);
  // A choice of charge=1 or charge=2 is not simple; charge=1 together with I=13, in the part
  // below, is.
  EXPECT_EQ(ct->atoms[0].expression->simple, 0);
  CtTable *part = def(ct, nullptr, "G1")->parts[0];
  EXPECT_EQ(part->atoms[0].expression->simple, 1);
  EXPECT_EQ(part->normState, CtNormClassified);
  // Neighbours are held as indexes from 0: after sorting, atom 2 lists 0, 2, 3.
  EXPECT_EQ(ct->atoms[1].neighbours[0].neighbour, 0);
  EXPECT_EQ(ct->atoms[1].neighbours[2].neighbour, 3);
  // Unchanged: the flags are not recomputed.
  ct->atoms[0].expression->simple = 7;
  ASSERT_EQ(DB_CT_UTL_NORMALIZE_STR(ct), 1);
  EXPECT_EQ(ct->atoms[0].expression->simple, 7);
  // Calling the step directly ignores normState, so the marker 7 is replaced by the real 0.
  EXPECT_EQ(DB_CT_UTL_CLASSIFY_SIMPLE(ct), 1);
  EXPECT_EQ(ct->atoms[0].expression->simple, 0);
}

TEST_F(MarkClassify, ConversionsIntoMarkushReferences) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  owned_.push_back(ct);
  DB_CT_CREATE_R_GROUP(ct, 2);
  DB_CT_CREATE_R_GROUP(ct, 2);
  DB_CT_CREATE_X_GROUP(ct, 2);
  DB_CT_CREATE_ELEM_ATOM(ct, "C");
  // Both R groups numbered 2 change and are counted; the X group with the same number stays.
  EXPECT_EQ(DB_CT_ALTER_RX_TO_MARKUSH(ct, 1, 2, "Q2"), 2);
  EXPECT_EQ(ct->atoms[2].atomClass, CtAtomXGroup);
  EXPECT_STREQ(ct->atoms[1].classValue.name, "Q2");
  EXPECT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(ct, 4, "Qc"), 1);
  // Renames a reference made above, so Q2 is left on atom 2 alone.
  EXPECT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(ct, 1, "Qa"), 1);
  EXPECT_STREQ(ct->atoms[0].classValue.name, "Qa");
  EXPECT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(ct, 5, "Qa"), 0);
  EXPECT_EQ(DB_CT_ALTER_ATOM_TO_MARKUSH(ct, 1, nullptr), 0);

  // Unbound references get opaque definitions: Qa, Q2 (atom 2) and Qc.
  EXPECT_EQ(DB_CT_ALTER_R_TO_OPMARKUSH(ct), 1);
  int defs = 0;
  for (MarkushDef *d = DB_CT_GET_NAMESPACE(ct, nullptr)->first; d != nullptr; d = d->next) ++defs;
  EXPECT_EQ(defs, 3);
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(ct), 1);
  EXPECT_EQ(def(ct, nullptr, "Qa")->markushClass, MarkushClassOpaque);
  EXPECT_NE(ct->atoms[0].markushDef, nullptr);
}

TEST_F(MarkClassify, AtomCountersIncludeDefinitionParts) {
  CtTable *ct = parse("CCG1{G1:CC,NN}");
  ASSERT_NE(ct, nullptr);
  int count = 0;
  EXPECT_EQ(DB_CT_UTL_ATOM_COUNTER(ct, &count), 1);
  // Three atoms in the structure, G1 included, plus two in each part: 3 + 2 + 2.
  EXPECT_EQ(count, 7);
  ASSERT_TRUE(DB_CT_SET_CT_ATTR(def(ct, nullptr, "G1")->parts[1], CtCtUserFlag, 1, "BRACKET_ONLY"));
  EXPECT_EQ(DB_CT_UTL_ATOM_COORD_COUNTER(ct, &count), 1);
  // The NN part is now marked BRACKET_ONLY and left out: 7 - 2 = 5.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(DB_CT_UTL_ATOM_COUNTER(nullptr, &count), 0);
  EXPECT_EQ(DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(2), 2);
  EXPECT_EQ(DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(0), 0);
}

}  // namespace
