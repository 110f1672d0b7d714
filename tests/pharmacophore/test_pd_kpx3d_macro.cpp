// KPX3D macros: definitions, references and their expansion, the ranking of
// an OR that ends an expansion, and the shipped macros over real molecules.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/shared_data.h"
#include "kpx3d_test_support.h"

namespace {

using kpxtest::Kpx3dTest;
using kpxtest::text;

// The tests use the size of a structure to tell which one sits in a slot, so the KPX strings they
// compare differ in atom count. The index goes straight into the records with no range check,
// which is why the callers assert structures.count first.
int atomCount(const PdPharmacophore *q, int structure) {
  return DB_CT_CT_GET_ATOM_COUNT(q->structures.records[structure]);
}

// N has no default and K defaults to C. A reference giving just N=X therefore reads "::K::CO" as
// CCO, with 3 atoms, and "::K::N" as CN, with 2, while the OR joins the two centroids by the names
// built from the same N.
const char kMembersAndOr[] =
    "DEFINE::D[N;K:C]"
    "CENTROID[NAME=::N::_A;KPX=::K::CO]CENTROID[NAME=::N::_B;KPX=::K::N]OR[NAME=::N::;FEATURES=::N::_A,::N::_B]"
    "end_define ";

TEST_F(Kpx3dTest, ReferenceExpandsTheBodyWithItsValuesAndTheDefaults) {
  accept((std::string(kMembersAndOr) + "D[N=X]").c_str());
  ASSERT_EQ(q->macros.count, 1);
  const PdMacro &m = q->macros.records[0];
  EXPECT_STREQ(m.name, "D");
  ASSERT_EQ(m.paramCount, 2);
  EXPECT_STREQ(m.paramNames[1], "K");
  // A parameter declared without ":" keeps a null default, so a reader of paramDefaults has to
  // test for null before using the string.
  EXPECT_EQ(m.paramDefaults[0], nullptr);
  EXPECT_STREQ(m.paramDefaults[1], "C");
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. The stored body still holds its placeholders, which lets later references expand
  // it with other values.
  EXPECT_EQ(std::string(m.body).rfind("CENTROID[NAME=::N::_A;KPX=::K::CO]", 0), 0u);
  ASSERT_EQ(q->macroRefs.count, 1);
  ASSERT_EQ(q->features.count, 3);
  const char *names[] = {"X_A", "X_B", "X"};
  // The features arrive in the order of the body, and each carries the index of the reference that
  // produced it, here 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(feature(i).name, names[i]);
    EXPECT_EQ(feature(i).macroRef, 0);
  }
  // Each centroid has its own structure, "::K::" read as its default C.
  ASSERT_EQ(q->structures.count, 2);
  EXPECT_EQ(feature(0).ctIndex, 0);
  EXPECT_EQ(feature(1).ctIndex, 1);
  EXPECT_EQ(atomCount(q, 0), 3);
  EXPECT_EQ(atomCount(q, 1), 2);
  // In each pair the first number is the kind of item, 2 for a feature and 1 for an atom, and the
  // second is its id. Feature ids are indexes from 0.
  EXPECT_EQ(items(2), (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}}));
}

// Each case defines M[P;Q:dq] with one centroid whose comment is the body
// part, references it and reads the comment back.
TEST_F(Kpx3dTest, PlaceholdersAndConditionalsExpand) {
  // The part is placed inside a quoted COMMENT, so the text around a placeholder keeps its case
  // and its blanks. Values differ: an unquoted v arrives as V and the default dq as DQ, while the
  // quoted "v w" stays as written.
  struct Case {
    const char *part, *reference, *comment;
  } cases[] = {
      {"a::P::b", "M[P=v]", "aVb"},
      {"a::P::b", "M[P=\"v w\"]", "av wb"},
      {"::P::", "M[]", ""},  // neither value nor default
      {"::q::", "M[]", "DQ"},
      {"::q::", "M[Q=1;Q=2]", "2"},  // the last value counts
      {"::if:P::yes::endif::", "M[P=v]", "yes"},
      {"::IF:P::yes::ENDIF::", "M[]", ""},
      {"::ifnot:P::no::endif::", "M[]", "no"},
      {"::if:Q::q::endif::", "M[]", ""},  // a default is no value given
      {"::if:P::a::if:Q::b::endif::c::endif::d", "M[P=1]", "acd"},
      {"::if:P::a::if:Q::b::endif::c::endif::d", "M[P=1;Q=2]", "abcd"},
      {"::ifnot:P::a::if:Q::b::endif::c::endif::d", "M[P=1;Q=2]", "d"},
  };
  // In the nested cases an inner condition counts just when the outer one holds. With P alone, a
  // and c are kept, b is dropped and d stands outside, giving "acd". Under ::ifnot:P:: with P
  // given, the whole outer part goes, b included even though Q has a value, and "d" is left.
  for (const Case &c : cases) {
    std::string kpx3d =
        std::string("DEFINE::M[P;Q:dq]CENTROID[NAME=F;KPX=C;COMMENT=\"") + c.part + "\"]end_define" + c.reference;
    accept(kpx3d.c_str());
    // Without a query there is no feature to read. Skipping the comparison lets the remaining
    // cases run.
    if (q != nullptr) {
      EXPECT_STREQ(feature(0).comment, c.comment) << kpx3d;
    }
  }
}

TEST_F(Kpx3dTest, FaultyDefinitionsAndReferencesAreMarked) {
  // Each expected text is the message, " | ", and the input with ****Error**** put in where
  // reading stopped. The echoed input lacks the blank after end_define, so "end_define D[" appears
  // as "end_defineD[". Parameter names are compared without regard to case: n after N is a
  // duplicate, although the echo keeps the small letter.
  const Refusal cases[] = {
      {"DEFINE:D[N]end_define",
       "Expected a double colon \"::\" after the DEFINE keyword | DEFINE****Error****:D[N]end_define"},
      {"DEFINE::[N]end_define", "Expected a macro name | DEFINE::****Error****[N]end_define"},
      {"DEFINE::D(N)end_define",
       "Expected a \"[\" at the beginning of a macro definition | DEFINE::D****Error****(N)end_define"},
      {"DEFINE::D[1]end_define", "Expected a macro parameter name | DEFINE::D[****Error****1]end_define"},
      {"DEFINE::D[N;n]end_define", "Macro parameter name encountered twice | DEFINE::D[N;****Error****n]end_define"},
      {"DEFINE::D[N:]end_define", "Expected a default for a macro parameter | DEFINE::D[N:****Error****]end_define"},
      {"DEFINE::D[N,K]end_define",
       "Expected a \";\", a \":\", or a \"]\" in a macro parameter list | DEFINE::D[N****Error****,K]end_define"},
      {"DEFINE::D[N:\"a\"b]end_define",
       "Expected a \";\" or a \"]\" in a macro parameter list | DEFINE::D[N:\"a\"****Error****b]end_define"},
      {"DEFINE::D[N", "KPX/3D ended in the middle of a macro parameter list | DEFINE::D[N****Error****"},
      {"DEFINE::D[N]CENTROID[]",
       "KPX/3D ended in the middle of a macro definition | DEFINE::D[N]****Error****CENTROID[]"},
      // The first end_define ends the body, here inside a quoted value.
      {"DEFINE::D[N]CENTROID[NAME=A;KPX=C;COMMENT=\"see end_define\"]end_define",
       "end_define found inside a quoted value of a macro definition | "
       "DEFINE::D[N]CENTROID[NAME=A;KPX=C;COMMENT=\"see ****Error****end_define\"]end_define"},
      {"NOSUCH[]", "Macro definition not found | NOSUCH****Error****[]"},
      {"DEFINE::D[N]end_define D(N=1)",
       "Expected a \"[\" at the beginning of a MacroRef definition | DEFINE::D[N]end_defineD****Error****(N=1)"},
      {"DEFINE::D[N]end_define D[M=1]",
       "Invalid Parameter name for this macro | DEFINE::D[N]end_defineD[M****Error****=1]"},
      {"DEFINE::D[N]end_define D[N]",
       "Expected an \"=\" after a macro reference parameter name | DEFINE::D[N]end_defineD[N****Error****]"},
      {"DEFINE::D[N]end_define D[N=]",
       "Expected a value for a macro parameter | DEFINE::D[N]end_defineD[N=****Error****]"},
      {"DEFINE::D[N]end_define D[N=\"1\"2]",
       "Expected a \";\" or a \"]\" in a MacroRef definition | DEFINE::D[N]end_defineD[N=\"1\"****Error****2]"},
      {"DEFINE::D[N]end_define D[N=1",
       "KPX/3D ended in the middle of a Macro Reference | DEFINE::D[N]end_defineD[N=1****Error****"},
  };
  expectRefusals(cases);
}

// Faults of a body mark the body; faults found parsing the expansion mark
// the expanded text. Either way the caller's text is not marked.
TEST_F(Kpx3dTest, FaultyExpansionsMarkTheBodyOrTheExpandedText) {
  // The echoed text shows which stage failed. A conditional fault shows "::N::" constructs as the
  // body has them, while a missing KPX is reported in "CENTROID[NAME=X]", with the value already
  // filled in. In the A and B cycle, odd levels yield "B[]" and even levels "A[]", so the text
  // left after level 32 is "A[]", and the reference in it would be the 33rd level.
  const Refusal cases[] = {
      {"DEFINE::D[N]CENTROID[NAME=A;KPX=C]::if:N::x end_define D[N=1]",
       "Macro definition ended inside ::if: construct | CENTROID[NAME=A;KPX=C]::if:N::x****Error****"},
      {"DEFINE::D[N]::if:N::x end_define D[]",
       "Macro definition ended inside ::if: construct | ::if:N::x****Error****"},
      // A stray ::endif:: does not close a later ::if:.
      {"DEFINE::D[N]::endif::::if:N::x end_define D[N=1]",
       "Error in macro definition - ::endif:: without ::if: or ::ifnot: | ****Error****::endif::::if:N::x"},
      {"DEFINE::D[N]::if:Z::x::endif::end_define D[N=1]",
       "Error in macro definition - invalid parameter name after ::if: or ::ifnot: | ::if:Z****Error****::x::endif::"},
      {"DEFINE::D[N]::if:N:x::endif::end_define D[N=1]",
       "Expected \"::\" after ::if:param_name:: | ::if:N****Error****:x::endif::"},
      {"DEFINE::D[N]::Z::end_define D[N=1]",
       "Error in macro definition - expected \"IF:\" or a parameter name | ::Z****Error****::"},
      {"DEFINE::D[N]::N:x end_define D[N=1]",
       "Error in Macro Definition: Expected \"::\" after ::param_name | ::N****Error****:x"},
      {"DEFINE::D[N]CENTROID[NAME=::N::]end_define D[N=x]",
       "Either features or KPX required for a Centroid feature | CENTROID[NAME=X****Error****]"},
      {"DEFINE::D[N]CENTROID[NAME=::N::_A;KPX=C]CENTROID[NAME=::N::_B;KPX=N]OR[NAME=::N::;FEATURES=::N::_A]"
       "end_define D[N=X]",
       "Feature X_B not used in macro D\n | "
       "CENTROID[NAME=X_A;KPX=C]CENTROID[NAME=X_B****Error****;KPX=N]OR[NAME=X;FEATURES=X_A]"},
      // A macro that refers to itself stops at the 33rd level.
      {"DEFINE::R[]R[]end_define R[]", "Macro references nested more than 32 levels | R[]****Error****"},
      {"DEFINE::A[]B[]end_define DEFINE::B[]A[]end_define A[]",
       "Macro references nested more than 32 levels | A[]****Error****"},
  };
  expectRefusals(cases);
}

// The chain is 15 levels deep, well under the nesting limit of 32, so the count of expansions has
// to stop it. Run to the end it would make 1 + 2 + 4 + ... + 2^14 = 32767 expansions.
TEST_F(Kpx3dTest, ReferencesThatDoubleAtEachLevelStopAtTheExpansionLimit) {
  // Each body names the next macro twice: 2^14 expansions under A1[].
  std::string text;
  for (int i = 1; i < 15; ++i)
    text += "DEFINE::A" + std::to_string(i) + "[]A" + std::to_string(i + 1) + "[]A" + std::to_string(i + 1) +
            "[]end_define ";
  // A15 has an empty body and ends the chain.
  text += "DEFINE::A15[]end_define A1[]";
  // Expansion goes depth first. Counted that way, the 10000th expansion is an A13, whose body is
  // "A14[]A14[]". The first A14 in it would be number 10001, so the mark stands right after that
  // one.
  EXPECT_EQ(refusal(text.c_str()), "Macro references expanded more than 10000 times | A14[]****Error****A14[]");
}

TEST_F(Kpx3dTest, RulesOrderTheMembersAndRemoveTheUnranked) {
  // The RULES keyword sits inside ::if:R::, so a reference without R yields an OR with no rules at
  // all. In "::R::::endif::" the first two colons after R close the placeholder and the next two
  // open ::endif::. With R="B,A" the end of the OR becomes "FEATURES=X_A,X_B;RULES=B,A". The
  // quotes keep the comma within one value.
  const char kDefinition[] =
      "DEFINE::D[N;R]CENTROID[NAME=::N::_A;KPX=CO]CENTROID[NAME=::N::_B;KPX=N]"
      "OR[NAME=::N::;FEATURES=::N::_A,::N::_B::if:R::;RULES=::R::::endif::]end_define";
  accept((std::string(kDefinition) + "D[N=X;R=\"B,A\"]").c_str());
  ASSERT_EQ(q->features.count, 3);
  // Ranks follow the order of the rules, where B stands for X_B of the OR named X. The features
  // stay where they are, and the item list of the OR is what gets sorted by rank.
  EXPECT_EQ(feature(1).rank, 1);
  EXPECT_EQ(feature(0).rank, 2);
  EXPECT_EQ(items(2), (std::vector<std::pair<int, int>>{{2, 1}, {2, 0}}));

  // X_A goes with its structure; X_B takes its place and its structure slot.
  accept((std::string(kDefinition) + "D[N=X;R=B]").c_str());
  ASSERT_EQ(q->features.count, 2);
  EXPECT_STREQ(feature(0).name, "X_B");
  EXPECT_EQ(feature(0).ctIndex, 0);
  ASSERT_EQ(q->structures.count, 1);
  // One atom is the N of X_B. The structure of X_A, CO, would have had two.
  EXPECT_EQ(atomCount(q, 0), 1);
  EXPECT_STREQ(feature(1).name, "X");
  // The item of the OR was feature 1 before the removal and has to become 0, or it would point at
  // the OR itself.
  EXPECT_EQ(items(1), (std::vector<std::pair<int, int>>{{2, 0}}));
}

// Members need no structure of their own: one on the default structure
// leaves it in place, and kept members follow their own structures.
TEST_F(Kpx3dTest, RankingMovesStructuresByEachKeptFeaturesOwnIndex) {
  // Before ranking, the structures are CCO (0), OO (1), N (2) and SSSS (3), and the features P,
  // X_A, X_B, X_C, X_D and X are numbered 0 to 5. X_A uses atom 1 of the default structure, and
  // X_D shares SSSS through KPXREF. The rules drop X_A and X_B, but just one structure, N, may go
  // with them: dropping one per removed feature would take away the default as well.
  accept(
      "DEFAULTS[KPX=CCO]CENTROID[NAME=P;KPX=OO]"
      "DEFINE::D[N]CENTROID[NAME=::N::_A;FEATURES=1]CENTROID[NAME=::N::_B;KPX=N]CENTROID[NAME=::N::_C;KPX=SSSS]"
      "CENTROID[NAME=::N::_D;KPXREF=::N::_C;FEATURES=2]"
      "OR[NAME=::N::;FEATURES=::N::_A,::N::_B,::N::_C,::N::_D;RULES=D,C]end_define D[N=X]");
  ASSERT_EQ(q->structures.count, 3);
  EXPECT_EQ(atomCount(q, 0), 3);  // the default structure stays
  EXPECT_EQ(atomCount(q, 1), 2);
  EXPECT_EQ(atomCount(q, 2), 4);
  ASSERT_EQ(q->features.count, 4);
  const char *names[] = {"P", "X_C", "X_D", "X"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(feature(i).name, names[i]);
  EXPECT_EQ(feature(0).ctIndex, 1);
  // SSSS moved from slot 3 to 2. X_C and X_D share it, so both indexes have to arrive at the same
  // slot.
  EXPECT_EQ(feature(1).ctIndex, 2);
  EXPECT_EQ(feature(2).ctIndex, 2);
  // D comes first in the rules, so X_D, now feature 2, precedes X_C, now feature 1.
  EXPECT_EQ(items(3), (std::vector<std::pair<int, int>>{{2, 2}, {2, 1}}));
}

// Removing X_A moves every later feature down one slot and X_A's structure
// out from under the DEFAULTS structure: each index to a moved record follows.
TEST_F(Kpx3dTest, RankingMovesEveryIndexToAMovedRecord) {
  // P comes before the reference and keeps index 0. X_A is feature 1 with structure 1, and its
  // removal turns the later features 2 to 6 into 1 to 5 and structures 2 and 3 into 1 and 2. The
  // statements after the last OR give each kind of record a reference to a moved feature or
  // structure, so an index that is not adjusted shows up as off by one.
  accept(
      "CENTROID[NAME=P;KPX=OO]"
      "DEFINE::D[N]CENTROID[NAME=::N::_A;KPX=C]CENTROID[NAME=::N::_B;KPX=N]DEFAULTS[KPX=CCO]"
      "NORMAL[NAME=::N::_C;FEATURES=1,2,3;DISTANCE=1;PASS_THROUGH=::N::_B]OR[NAME=::N::_D;FEATURES=::N::_B]"
      "OR[NAME=::N::_E;FEATURES=::N::_B;CONNECTION=::N::_D]"
      "OR[NAME=::N::;FEATURES=::N::_A,::N::_B,::N::_C,::N::_D,::N::_E;RULES=B,C,D,E]"
      "DISTANCE[FEATURES=::N::,3;DISTANCE=3;TOLERANCE=1]"
      "SPATIAL_POINT[NAME=S1;POINT=0,0,0;TOLERANCE=1;FEATURE=::N::]"
      "SPATIAL_POINT[NAME=S2;POINT=1,0,0;TOLERANCE=1;FEATURE=P]"
      "PARTIAL_MATCH[FEATURES=P,::N::]SPATIAL_GROUP[NAME=G;GROUP=S1]"
      "SPATIAL_BOND[FEATURES=S1,S2;MIN_BONDS=1]end_define "
      "D[N=X]SPATIAL_POINT[NAME=S3;POINT=2,0,0;TOLERANCE=1;FEATURE=2]");
  ASSERT_EQ(q->features.count, 6);
  const char *names[] = {"P", "X_B", "X_C", "X_D", "X_E", "X"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(feature(i).name, names[i]);
  // PASS_THROUGH named X_B, which went from 2 to 1. This index lives in the geometry of the
  // feature, apart from its item list.
  EXPECT_EQ(feature(2).geometry->normal.passThrough.id, 1);
  EXPECT_EQ(feature(2).ctIndex, 2);  // the DEFAULTS structure, moved from 3
  EXPECT_EQ(items(3), (std::vector<std::pair<int, int>>{{2, 1}}));
  // CONNECTION is one more index outside the item list: X_D went from 4 to 3.
  EXPECT_EQ(feature(4).connection, 3);
  EXPECT_EQ(items(5), (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 3}, {2, 4}}));
  ASSERT_EQ(q->constraints.count, 1);
  EXPECT_EQ(q->constraints.records[0].items[0].id, 5);
  // The constraint mixes a feature with atom 3, so it needs the moved structure index as well as
  // the moved feature index.
  EXPECT_EQ(q->constraints.records[0].ctIndex, 2);
  ASSERT_EQ(q->spatialConstraints.count, 3);
  EXPECT_EQ(q->spatialConstraints.records[0].item.id, 5);
  EXPECT_EQ(q->spatialConstraints.records[1].item.id, 0);
  EXPECT_EQ(q->spatialConstraints.records[2].ctIndex, 2);  // after the reference, atom ids still count in DEFAULTS
  ASSERT_EQ(q->directives.count, 1);
  // A directive stores plain feature indexes without a kind. P stays 0 and X goes from 6 to 5.
  EXPECT_EQ(std::vector<int>(q->directives.records[0].items, q->directives.records[0].items + 2),
            (std::vector<int>{0, 5}));
  ASSERT_NE(q->spatialGroups, nullptr);
  // Groups and bonds hold the feature index of each member beside the index of its spatial
  // constraint, so these copies have to be adjusted along with the constraint.
  EXPECT_EQ(q->spatialGroups->featureIndexes[0], 5);
  ASSERT_NE(q->spatialBonds, nullptr);
  EXPECT_EQ(std::vector<int>(q->spatialBonds->featureIndexes, q->spatialBonds->featureIndexes + 2),
            (std::vector<int>{5, 0}));
}

TEST_F(Kpx3dTest, ExpansionPutsTheReadersDefaultCoverBack) {
  // The default cover is set on the reader and not on a query, and expansion reads KPX strings
  // too. Starting from 1 shows that the caller's value survives the expansion.
  DB_IMPORT_KPX_SET_DEFAULT_COVER(1);
  accept((std::string(kMembersAndOr) + "D[N=X]").c_str());
  EXPECT_EQ(DB_IMPORT_KPX_GET_DEFAULT_COVER(), 1);
  // The setting outlives the query, so leaving it at 1 would change how later tests in the same
  // process read KPX.
  DB_IMPORT_KPX_SET_DEFAULT_COVER(0);
}

TEST_F(Kpx3dTest, ExpandingAReferenceOfAQueryBuiltByHand) {
  q = DB_PD_CREATE_PHARMACOPHORE();
  ASSERT_NE(q, nullptr);
  int macro = -1, ref = -1;
  ASSERT_EQ(DB_PD_CREATE_MACRO(q, "M", &macro), 1);
  // The null is the default of N, meaning that it has none.
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, macro, PdMacroAttrParams, "N", nullptr), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_ATTR(q, macro, PdMacroAttrBody, "CENTROID[NAME=::N::;KPX=CC]"), 1);
  // The reference is named "m" and its parameter "n", while the definition has "M" and "N". The
  // expansion finds both, so case does not matter here either.
  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "m", &ref), 1);
  ASSERT_EQ(DB_PD_SET_MACRO_REF_ATTR(q, ref, PdMacroRefAttrParams, "n", "Y"), 1);
  // Both pointers start as something other than null, so the null checks below prove that a
  // successful call writes them.
  const char *message = "m", *marked = "k";
  ASSERT_EQ(DB_PD_EXPAND_MACRO_REF(q, ref, &message, &marked), 1);
  EXPECT_EQ(message, nullptr);
  EXPECT_EQ(marked, nullptr);
  ASSERT_EQ(q->features.count, 1);
  EXPECT_STREQ(feature(0).name, "Y");
  EXPECT_EQ(feature(0).macroRef, ref);

  ASSERT_EQ(DB_PD_CREATE_MACRO_REF(q, "ABSENT", &ref), 1);
  // A fault in the macro text still returns 1 and is told through the message. A return of 0, as
  // for the unknown index 7 below, means that the call itself was wrong and the library error is
  // set.
  ASSERT_EQ(DB_PD_EXPAND_MACRO_REF(q, ref, &message, &marked), 1);
  EXPECT_STREQ(message, "Macro definition not found");
  EXPECT_EQ(DB_PD_EXPAND_MACRO_REF(q, 7, nullptr, nullptr), 0);
  EXPECT_TRUE(UTL_ERROR_IS("Invalid invariant id"));
  // Clears the error that was provoked on purpose, so that it does not linger after this test.
  UTL_ERROR_CLEAR();
}

// The donor centroids of the shipped file hit every molecule that a hydroxyl
// hits.
TEST_F(Kpx3dTest, ShippedDonorAtomsHitEveryMoleculeWithAHydroxyl) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  KPX_SKIP_WITHOUT_SHARED_DATA("patterns.kpx");
  // The hydroxyl is taken by its position in the file. The two asserts stop the test if the lines
  // have moved, before the counts below could refer to another pattern.
  std::vector<std::string> patterns = kpxtest::sharedDataLines("patterns.kpx");
  ASSERT_GE(patterns.size(), 2u);
  ASSERT_EQ(patterns[1], "OH");
  // The text does not define DONOR_ATOM, so the definition has to come from the shipped macros.
  accept("DONOR_ATOM[name=AA]");
  int orFeature = DB_PD_FIND_FEATURE(q, "AA");
  // The OR ends the expansion, so it is the last feature and its members come before it.
  ASSERT_EQ(orFeature, q->features.count - 1);
  EXPECT_EQ(feature(orFeature).type, PdFeatureOr);

  DbSrch2SrchCtrl ctrl;
  // Fields that are not set below have to be zero and not stack garbage. One hit is enough,
  // because the test asks whether a molecule matches and not how often.
  memset(&ctrl, 0, sizeof ctrl);
  ctrl.maxHits = 1;
  ctrl.compareCharges = 1;
  std::vector<DbSrch2Pattern *> donors;
  DbSrch2Pattern *hydroxyl = nullptr;
  CtTable *hydroxylCt = DB_IMPORT_KPX(patterns[1].c_str());
  ASSERT_NE(hydroxylCt, nullptr);
  ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(hydroxylCt, &ctrl, &hydroxyl), 1);
  // An item leads to its member feature, and ctIndex leads from there to the structure to search
  // with. The atom list of the centroid is not used: a match of the whole structure counts as a
  // hit.
  for (int i = 0; i < feature(orFeature).itemCount; ++i) {
    const PdFeature &member = feature(feature(orFeature).items[i].id);
    EXPECT_EQ(member.type, PdFeatureCentroid);
    DbSrch2Pattern *compiled = nullptr;
    ASSERT_EQ(DB_SRCH2_OPEN_PATTERN(q->structures.records[member.ctIndex], &ctrl, &compiled), 1);
    donors.push_back(compiled);
  }
  // A null result counts as no hit. The hit list is released here, so callers deal with a plain
  // bool.
  auto hits = [](DbSrch2Pattern *pattern, CtTable *ct) {
    DbSrch2Hits *found = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
    bool hit = found != nullptr && DB_SRCH2_GET_HIT_COUNT(found) > 0;
    DB_SRCH2_FREE_HITS(found);
    return hit;
  };
  int withHydroxyl = 0, missed = 0;
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr) << line;
    // The molecule is prepared once, ahead of all searches on it.
    ASSERT_EQ(DB_SRCH2_INIT_STRUCTURE(ct, 0), 1);
    if (hits(hydroxyl, ct)) {
      ++withHydroxyl;
      bool donor = false;
      // Once one donor pattern has hit, the "||" skips the search for the rest.
      for (DbSrch2Pattern *pattern : donors) donor = donor || hits(pattern, ct);
      if (!donor) ++missed;
    }
    DB_CT_DELETE_CT(ct);
  }
  // The exact count guards the next check: with no hydroxyl found, missed would be 0 without
  // anything having been tested.
  EXPECT_EQ(withHydroxyl, 1717);
  EXPECT_EQ(missed, 0);
  // Patterns are closed before the hydroxyl structure they were opened from is deleted. The donor
  // structures belong to q and are not deleted here.
  for (DbSrch2Pattern *pattern : donors) DB_SRCH2_CLOSE_PATTERN(pattern);
  DB_SRCH2_CLOSE_PATTERN(hydroxyl);
  DB_CT_DELETE_CT(hydroxylCt);
}

}  // namespace
