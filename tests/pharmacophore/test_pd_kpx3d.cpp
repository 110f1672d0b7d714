// The KPX3D parser: its result contract, blank stripping and keys, the value
// readers, the volume, directive and DEFAULTS statements, and the macro files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"
#include "kpx3d_test_support.h"

namespace {

// Feeds short KPX3D texts to DB_PD_KPX3D_PARSE and compares what comes back: the result code, the
// query, the message and the text with its error mark. The Kpx3dTest cases parse in the test
// process and read the accepted query through q and volume(), or compare a refusal as one string,
// message and marked text joined by " | ". The macro file cases run in child processes, because
// what a parse reports about those files depends on whether an earlier parse in the same process
// has read them. There the order of calls is part of the test, and the child answers with its exit
// code.
const char kExpectedStatement[] = "Expected a macro, macro reference, feature, constraint, or directive";

using kpxtest::Kpx3dTest;
using kpxtest::text;

TEST_F(Kpx3dTest, FaultyTextsGiveNoQueryTheMessageAndTheMarkedText) {
  // The mark stands where reading stopped, in a text whose blanks are already gone: "[ x ]" comes
  // back as "[x]". An unknown keyword is taken as a macro name first, so its mark follows the
  // name, whereas the refused NAME of SPATIAL_BOND is marked in front.
  const Refusal cases[] = {
      {nullptr, "No KPX/3D found | "},
      {" \t\n ", "No KPX/3D found | "},
      {"1EXCLUSION[COORDS=1,2,3]",
       "Expected a macro, macro reference, feature, constraint, or directive | "
       "****Error****1EXCLUSION[COORDS=1,2,3]"},
      {"[ x ]", "Expected a macro, macro reference, feature, constraint, or directive | ****Error****[x]"},
      {"EXCLUSION[COORDS=1,2,3] ; EXCLUSION[COORDS=4,5,6]",
       "Expected a macro, macro reference, feature, constraint, or directive | "
       "EXCLUSION[COORDS=1,2,3]****Error****;EXCLUSION[COORDS=4,5,6]"},
      // The statement's own refusal: a spatial bond has no NAME.
      {"EXCLUSION[COORDS=1,2,3]SPATIAL_BOND[NAME=A]",
       "Expected a Constraint keyword | EXCLUSION[COORDS=1,2,3]SPATIAL_BOND[****Error****NAME=A]"},
      // Any other keyword names a macro.
      {"EXCLUSION[COORDS=1,2,3]NO_SUCH_MACRO[NAME=A]",
       "Macro definition not found | EXCLUSION[COORDS=1,2,3]NO_SUCH_MACRO****Error****[NAME=A]"},
  };
  expectRefusals(cases);
  // The outputs are optional.
  EXPECT_EQ(DB_PD_KPX3D_PARSE("1", nullptr, nullptr, nullptr), 1);
  // A refused text still returns 1, here with q left null. Result 1 therefore does not promise a
  // query, and a caller has to test the pointer before using it.
  PdPharmacophore *kept = nullptr;
  EXPECT_EQ(DB_PD_KPX3D_PARSE("1", &kept, nullptr, nullptr), 1);
  EXPECT_EQ(kept, nullptr);
}

TEST_F(Kpx3dTest, PendingErrorLeavesTheOutputsAlone) {
  UTL_ERROR_SET("T", "T", "ERROR", "EARLIER", "caller");
  // The address is just a recognisable value that is not null. It is compared and never followed,
  // so its type does not matter.
  PdPharmacophore *untouched = reinterpret_cast<PdPharmacophore *>(&message);
  const char *m = "m", *k = "k";
  capture();
  EXPECT_EQ(DB_PD_KPX3D_PARSE("DEFAULTS[]", &untouched, &m, &k), 0);
  EXPECT_EQ(captured(), "T-T-ERROR-EARLIER in caller\nERROR: DB_PD_KPX3D_PARSE called with error already set.\n");
  EXPECT_EQ(untouched, reinterpret_cast<PdPharmacophore *>(&message));
  EXPECT_STREQ(m, "m");
  EXPECT_STREQ(k, "k");
  // The refused call must not replace the error that was there first; its own complaint goes to
  // the printed output.
  EXPECT_TRUE(UTL_ERROR_IS("EARLIER"));
  int count = -1;
  capture();
  EXPECT_EQ(DB_PD_GET_GLOBAL_DEF_NAMES(&count, nullptr, &m, &k), 0);
  EXPECT_EQ(captured(),
            "T-T-ERROR-EARLIER in caller\nERROR: DB_PD_GET_GLOBAL_DEF_NAMES called with error already set.\n");
  EXPECT_EQ(count, -1);
  // The test set this error itself. Left pending, it would make a later parse return 0 just as
  // above.
  UTL_ERROR_CLEAR();
}

// What the query holds, for texts that must mean the same.
std::string describe(const PdPharmacophore *p) {
  // Numbers go through std::to_string, which writes doubles with six decimals, so smaller
  // differences do not show. Of the structures just the count enters the string.
  std::string d;
  for (int i = 0; i < p->volumeConstraints.count; ++i) {
    const PdVolumeConstraint &v = p->volumeConstraints.records[i];
    d += std::to_string(v.type) + text(v.name) + text(v.surfaceFile) + " c";
    // coordinateCount counts points, and coordinates holds x, y and z for each in turn, hence the
    // factor of three: two points give six numbers.
    for (int k = 0; k < 3 * v.coordinateCount; ++k) d += " " + std::to_string(v.coordinates[k]);
    d += " r";
    for (int k = 0; k < v.radiusCount; ++k) d += " " + std::to_string(v.radii[k]);
    d += " e" + std::to_string(v.includeFlag);
    for (int k = 0; k < v.elementCount; ++k) d += " " + std::to_string(v.elements[k]);
    d += " " + std::to_string(v.ratio) + " " + std::to_string(v.sampleCount) + "; ";
  }
  for (int k = 0; k < p->binBoundCount; ++k) d += std::to_string(p->binBounds[k]) + " ";
  return d + std::to_string(p->structures.count);
}

TEST_F(Kpx3dTest, CaseAndBlanksOutsideQuotesDoNotMatter) {
  accept(
      "CONTAINING[NAME=POCKET;COORDS=(1,2,3),4.5,-6,.5;RADIUS=1.5,2;RATIO=0.5;SAMPLECOUNT=7;INCLUDE=C,N]"
      "SURFACE[SURFFILE=X.SURF]");
  // The description is taken as a string of its own before the next accept puts another query into
  // q.
  std::string upper = describe(q);
  accept(
      " containing [ name = pocket ; coords = ( 1 , 2 , 3 ) ,\n 4.5 , -6 , .5 ; radius = 1.5 , 2 ;\n"
      " ratio = 0.5 ; samplecount = 7 ; include = c , n ]\n surface [ surffile = X.SURF ] ");
  // The second text differs by blanks, line breaks and lower case outside quotes. Equal
  // descriptions mean that ( 1 , 2 , 3 ) and c , n were read as the same point and elements.
  EXPECT_EQ(describe(q), upper);
  EXPECT_STREQ(volume().name, "POCKET");
  // Between double quotes blanks and case stay.
  accept("surface[ surffile = \"My Dir/a b.Surf\" ]");
  EXPECT_STREQ(volume().surfaceFile, "My Dir/a b.Surf");
  // Keys are prefixes: NAMES is NAME followed by S.
  EXPECT_EQ(refusal("EXCLUSION[NAMES=A]"),
            "Expected an \"=\" after the NAME keyword | EXCLUSION[NAME****Error****S=A]");
}

// Besides the stored items this pins what a statement holds when an item is left out: a ratio of
// 1.0, no radii and a sample count of 12.
TEST_F(Kpx3dTest, VolumeStatementsStoreTheirItems) {
  accept("EXCLUSION[COORDS=1,2,3,4,5,6,7,8,9;RADIUS=1]");
  EXPECT_EQ(volume().type, PdVolumeExclusion);
  // Nine numbers make three points, so index 8 is the z of the third point.
  EXPECT_EQ(volume().coordinateCount, 3);
  EXPECT_EQ(volume().coordinates[8], 9.0);
  // A single radius for three points is stored once and not copied per point. Code that reads
  // radii must check radiusCount before indexing by point.
  ASSERT_EQ(volume().radiusCount, 1);
  EXPECT_EQ(volume().ratio, 1.0);
  accept("EXCLUSION[COORDS=1,2,3,4,5,6,7,8,9;RADIUS=1,2,3]EXCLUSION[COORDS=1,2,3,4,5,6,7,8,9;IGNORE=o]");
  EXPECT_EQ(volume(0).radiusCount, 3);
  EXPECT_EQ(volume(1).radiusCount, 0);
  // INCLUDE and IGNORE share one element list, and includeFlag tells them apart: 0 for IGNORE
  // here, 1 for INCLUDE below.
  EXPECT_EQ(volume(1).includeFlag, 0);
  ASSERT_EQ(volume(1).elementCount, 1);
  // Elements are kept as atomic numbers and the symbol may be in either case: o gives 8.
  EXPECT_EQ(volume(1).elements[0], 8);
  accept("CONTAINING[COORDS=0,0,0;RADIUS=2]CONTAINING[COORDS=0,0,0;RADIUS=2;SAMPLECOUNT=5]");
  EXPECT_EQ(volume(0).sampleCount, 12);
  EXPECT_EQ(volume(1).sampleCount, 5);
  accept("EXCLUSION[COORDS=1,2,3;INCLUDE=c,CL]");
  EXPECT_EQ(volume().includeFlag, 1);
  ASSERT_EQ(volume().elementCount, 2);
  EXPECT_EQ(volume().elements[0], 6);
  // CL in capitals is read as chlorine, 17, and not as carbon with a stray L behind it.
  EXPECT_EQ(volume().elements[1], 17);
  accept("SURFACE[SURFFILE=\"a b.surf\";RATIO=2]");
  EXPECT_STREQ(volume().surfaceFile, "a b.surf");
  EXPECT_EQ(volume().ratio, 2.0);
}

TEST_F(Kpx3dTest, VolumeStatementsRefuseBadItems) {
  // The place of the mark depends on the fault. A value that cannot be read is marked in front
  // (RADIUS= before -1), while one that reads but is not accepted is marked behind (Xq, or the
  // second name v). A repeated key is marked right after the key, and a missing item shows at the
  // closing bracket. Two radii for three points fail because the count must be 0, 1 or 3.
  const Refusal cases[] = {
      {"EXCLUSION[COORDS=1,2,3,4,5,6,7,8,9;RADIUS=1,2]",
       "Number of Radii must be 0 or 1, or must match the number of Coords | "
       "EXCLUSION[COORDS=1,2,3,4,5,6,7,8,9;RADIUS=1,2****Error****]"},
      {"SURFACE[COORDS=1,2,3]",
       "COORDS is not allowed in a Surface Constraint definition | SURFACE[COORDS****Error****=1,2,3]"},
      {"EXCLUSION[COORDS=1,2,3;INCLUDE=Xq]",
       "Expected an atomic symbol | EXCLUSION[COORDS=1,2,3;INCLUDE=Xq****Error****]"},
      {"EXCLUSION[COORDS=1,2,3;INCLUDE=C;IGNORE=N]",
       "INCLUDE and IGNORE are both specified in an Exclusion Constraint definition | "
       "EXCLUSION[COORDS=1,2,3;INCLUDE=C;IGNORE****Error****=N]"},
      {"EXCLUSION[COORDS=1,2,3;INCLUDE=]",
       "Expected at least one atomic symbol | EXCLUSION[COORDS=1,2,3;INCLUDE=****Error****]"},
      {"EXCLUSION[COORDS=1,2,3;COORDS=1,2,3]",
       "COORDS is specified twice in an Exclusion Constraint definition | "
       "EXCLUSION[COORDS=1,2,3;COORDS****Error****=1,2,3]"},
      {"EXCLUSION[COORDS=]", "Volume Constraints require at least one coordinate | EXCLUSION[COORDS=****Error****]"},
      {"EXCLUSION[COORDS=(1,2,3]", "Expected a \")\" | EXCLUSION[COORDS=(1,2,3****Error****]"},
      {"EXCLUSION[COORDS=1,2,3x]", "Expected a \",\", \"]\", or \";\" | EXCLUSION[COORDS=1,2,3****Error****x]"},
      {"EXCLUSION[COORDS=1,2,3;RADIUS=-1]",
       "Expected a non-negative radius | EXCLUSION[COORDS=1,2,3;RADIUS=****Error****-1]"},
      {"EXCLUSION[COORDS=1,2,3;SAMPLECOUNT=4]",
       "Expected an Exclusion Constraint keyword | EXCLUSION[COORDS=1,2,3;****Error****SAMPLECOUNT=4]"},
      {"CONTAINING[COORDS=1,2,3;RADIUS=1;SAMPLECOUNT=0]",
       "Expected a positive integer count | CONTAINING[COORDS=1,2,3;RADIUS=1;SAMPLECOUNT=****Error****0]"},
      {"CONTAINING[COORDS=1,2,3]",
       "RADIUS not defined for a Containing Constraint | CONTAINING[COORDS=1,2,3****Error****]"},
      {"EXCLUSION[RADIUS=1]", "COORDS not defined for an Exclusion Constraint | EXCLUSION[RADIUS=1****Error****]"},
      {"SURFACE[RATIO=1]", "SURFFILE not defined for a Surface Constraint | SURFACE[RATIO=1****Error****]"},
      {"SURFACE[SURFFILE=]", "Illegal surf file name | SURFACE[SURFFILE=****Error****]"},
      {"EXCLUSION[COORDS=1,2,3",
       "KPX/3D ended in the middle of an Exclusion Constraint definition | "
       "EXCLUSION[COORDS=1,2,3****Error****"},
      {"EXCLUSION(COORDS=1,2,3)",
       "Expected a \"[\" at the beginning of a Volume Constraint definition | EXCLUSION****Error****(COORDS=1,2,3)"},
      {"EXCLUSION[RATIO=1:",
       "Expected a \";\" or a \"]\" in a Volume Constraint definition | "
       "EXCLUSION[RATIO=1****Error****:"},
      {"EXCLUSION[NAME=V;COORDS=1,2,3]EXCLUSION[NAME=v;COORDS=1,2,3]",
       "Duplicate volume constraint name encountered | "
       "EXCLUSION[NAME=V;COORDS=1,2,3]EXCLUSION[NAME=v****Error****;COORDS=1,2,3]"},
      {"EXCLUSION[NAME=1]", "Expected an identifier as a volume constraint name | EXCLUSION[NAME=****Error****1]"},
  };
  expectRefusals(cases);
}

TEST_F(Kpx3dTest, DirectivesAndDefaultsRefuseBadItems) {
  // Without MAX and FEATURES the upper limit is 0, so MIN=2 is refused as 2 greater than 0. The
  // count 3000000000 lies above 2147483647, the largest 32-bit int. BINBOUNDS and a volume
  // constraint exclude each other in either order, and the mark falls on whichever comes second.
  // KPX given twice has one message within a statement and another across two DEFAULTS statements.
  // In "KPX CC" the blank is dropped, which leaves KPX followed by C where "=" is due.
  const Refusal cases[] = {
      {"PARTIAL_MATCH[]",
       "Either MIN or FEATURES must be supplied for a Partial_Match Directive | PARTIAL_MATCH[****Error****]"},
      {"PARTIAL_MATCH[MIN=2]",
       "MIN (2) greater than MAX (0) in a Partial_Match Directive | PARTIAL_MATCH[MIN=2****Error****]"},
      {"PARTIAL_MATCH[FEATURES=A]", "Referenced Feature is not defined | PARTIAL_MATCH[FEATURES=A****Error****]"},
      {"PARTIAL_MATCH[MAX=3000000000]",
       "Expected a positive integer count | PARTIAL_MATCH[MAX=****Error****3000000000]"},
      {"PARTIAL_MATCH[MIN=1;MIN=1]",
       "MIN is specified twice in a Partial_Match Directive | PARTIAL_MATCH[MIN=1;MIN****Error****=1]"},
      {"PARTIAL_MATCH[INDEPENDENT=A]",
       "Expected a Partial_Match Directive keyword | PARTIAL_MATCH[****Error****INDEPENDENT=A]"},
      {"DEPENDENCY[]", "INDEPENDENT not defined for a Dependency Directive | DEPENDENCY[****Error****]"},
      {"DEPENDENCY[DEPENDENT=1]", "Expected a feature name | DEPENDENCY[DEPENDENT=****Error****1]"},
      {"DEPENDENCY[", "KPX/3D ended in the middle of a Dependency Directive definition | DEPENDENCY[****Error****"},
      {"EXCLUSION[COORDS=1,2,3]DEFAULTS[BINBOUNDS=1.5,2.5]",
       "3D Query options and screen-definition options both found | "
       "EXCLUSION[COORDS=1,2,3]DEFAULTS[BINBOUNDS****Error****=1.5,2.5]"},
      {"DEFAULTS[BINBOUNDS=1.5,2.5]EXCLUSION[COORDS=1,2,3]",
       "3D Query options and screen-definition options both found | "
       "DEFAULTS[BINBOUNDS=1.5,2.5]EXCLUSION****Error****[COORDS=1,2,3]"},
      {"DEFAULTS[BINBOUNDS=1.5,0]",
       "Expected a positive number as a BINBOUND | DEFAULTS[BINBOUNDS=1.5,****Error****0]"},
      {"DEFAULTS[BINBOUNDS=1.5", "Expected a \",\", \";\", or a \"]\" | DEFAULTS[BINBOUNDS=1.5****Error****"},
      {"DEFAULTS[KPX=CCO]DEFAULTS[KPX=CC]",
       "KPX was defined in a previous DEFAULTS line | DEFAULTS[KPX=CCO]DEFAULTS[KPX****Error****=CC]"},
      {"DEFAULTS[KPX=CCO;KPX=CC]",
       "KPX is specified twice in the defaults definition | DEFAULTS[KPX=CCO;KPX****Error****=CC]"},
      {"DEFAULTS[KPX CC]", "Expected an \"=\" after the KPX keyword | DEFAULTS[KPX****Error****CC]"},
      {"DEFAULTS[NAME=A]", "Expected a Defaults section keyword | DEFAULTS[****Error****NAME=A]"},
      {"DEFAULTS[", "KPX/3D ended in the middle of the defaults definition | DEFAULTS[****Error****"},
  };
  expectRefusals(cases);
}

TEST_F(Kpx3dTest, DefaultsHoldTheStructureAndTheBinBounds) {
  accept("DEFAULTS[BINBOUNDS=1.5,2.5]");
  ASSERT_EQ(q->binBoundCount, 2);
  EXPECT_EQ(q->binBounds[0], 1.5);
  EXPECT_EQ(q->binBounds[1], 2.5);
  // An empty DEFAULTS statement is valid and yields a query without structures, which is why the
  // macro file cases can use it as a neutral text.
  accept("DEFAULTS[]");
  EXPECT_EQ(q->structures.count, 0);
  // The structure has square brackets of its own, in C[1] and N[+1]. The item must run on past
  // them to the ";" before BINBOUNDS; ending at the first "]" would cut the structure after C[1.
  accept("DEFAULTS[KPX=C[1]:CH:CH:CH:CH:CH:@1CN[+1](C)(C)C;BINBOUNDS=1]");
  ASSERT_EQ(q->structures.count, 1);
  // The same structure read directly gives the atom count to compare with. This table belongs to
  // the test and is deleted below.
  CtTable *plain = DB_IMPORT_KPX("C[1]:CH:CH:CH:CH:CH:@1CN[+1](C)(C)C");
  EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(q->structures.records[0]), DB_CT_CT_GET_ATOM_COUNT(plain));
  DB_CT_DELETE_CT(plain);
  // A faulty structure: the KPX reader's message, marked at the structure's start.
  capture();
  // The mark stands at the start of the structure and not at the missing parenthesis, since the
  // message comes from the structure's own reader.
  EXPECT_EQ(refusal("DEFAULTS[KPX=C(C]"), "Close-parenthesis ')' was expected | DEFAULTS[KPX=****Error****C(C]");
  std::string printed = captured();
  // rfind with position 0 can match just at the start, so this asks whether the printed text
  // begins with that line. The second check accepts its text at any place.
  EXPECT_EQ(printed.rfind("kpx3d macros syntax error: C(C  \n", 0), 0u) << printed;
  EXPECT_NE(printed.find("[KPX=C(C]\nClose-parenthesis ')' was expected\n"), std::string::npos) << printed;
}

TEST_F(Kpx3dTest, PartialMatchWithoutFeaturesTakesMinZero) {
  // MIN 0 equals the empty feature list: the directive asks for nothing and goes.
  accept("PARTIAL_MATCH[MIN=0]");
  // The record stays in the list, with type 0, so the count is 1 and not 0. Code that walks the
  // directives can meet such a record and has to look at its type.
  ASSERT_EQ(q->directives.count, 1);
  EXPECT_EQ(q->directives.records[0].type, 0);
}

TEST_F(Kpx3dTest, DefaultsReadEveryMoleculeOfTheSharedSet) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  int read = 0;
  for (const std::string &line : kpxtest::sharedDataLines("nci5k.kpx")) {
    // Lines with a dot are passed over and do not count as read.
    if (line.find('.') != std::string::npos) continue;
    CtTable *plain = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(plain, nullptr) << line;
    // The line is embedded as it stands, so its own brackets and digits have to survive inside the
    // DEFAULTS brackets.
    std::string statement = "DEFAULTS[KPX=" + line + "]";
    accept(statement.c_str());
    ASSERT_EQ(q->structures.count, 1) << line;
    EXPECT_EQ(DB_CT_CT_GET_ATOM_COUNT(q->structures.records[0]), DB_CT_CT_GET_ATOM_COUNT(plain)) << line;
    DB_CT_DELETE_CT(plain);
    ++read;
  }
  // Without a lower bound a short or empty data file would pass, because the loop would check
  // little or nothing.
  EXPECT_GT(read, 4000);
}

// Each feature's structure is sized from its own KPX item, not from the rest
// of the query behind it, so twice the features hold about twice the heap.
TEST_F(Kpx3dTest, QueryHeapGrowsInStepWithItsFeatures) {
  auto heldFor = [this](int features) {
    std::string query;
    for (int i = 0; i < features; ++i) query += "CENTROID[NAME=F" + std::to_string(i) + ";KPX=C[1]:C:C:C:C:C:@1]";
    // The query of the round before has to go before the baseline is taken. If it were freed after
    // that, its bytes would be subtracted from the growth being measured.
    EXPECT_EQ(DB_PD_DESTROY_PHARMACOPHORE(q), 1);
    q = nullptr;
    const long before = UTL_DMEM_LIVE_BYTES();
    // The names F0, F1 and so on differ because a repeated feature name is refused.
    accept(query.c_str());
    return UTL_DMEM_LIVE_BYTES() - before;
  };
  const long small = heldFor(300);
  const long large = heldFor(600);
  EXPECT_GT(large, small);
  // Proportional growth gives about twice the bytes. If 300 features held 1000 bytes, 600 would
  // have to stay below 2500, whereas sizing each feature by the text behind it would come to about
  // four times as much.
  EXPECT_LT(large, small * 5 / 2) << small << " bytes for 300 features, " << large << " for 600";
}

TEST_F(Kpx3dTest, ValuesEndWhereTheirFormEnds) {
  // Numbers: digits on either side of the point, an optional "-", no "+" and no exponent.
  accept("EXCLUSION[NAME=ab_1'$x;COORDS=.5,5.,-0.5,(1,2,3);RATIO=.25]");
  // Digits, underscore, apostrophe and dollar sign may follow the first letter of a name, and its
  // letters are stored as capitals.
  EXPECT_STREQ(volume().name, "AB_1'$X");
  // The first three numbers form one point without parentheses and (1,2,3) is the second, so both
  // notations may stand in one list.
  ASSERT_EQ(volume().coordinateCount, 2);
  EXPECT_EQ(volume().coordinates[0], 0.5);
  EXPECT_EQ(volume().coordinates[1], 5.0);
  EXPECT_EQ(volume().coordinates[2], -0.5);
  EXPECT_EQ(volume().ratio, 0.25);
  // A number ends at the first character that cannot belong to it: 1e3 is read as 1, and the e
  // then stands where a comma is due. A lone "." or "-" has no digit and is no number at all.
  // 2147483648 is one more than a 32-bit int holds and is refused, not wrapped. SAMPLECOUNT asks
  // for a positive count, while MIN also takes zero.
  const Refusal cases[] = {
      {"EXCLUSION[COORDS=.,1,2]", "Expected an X-coordinate | EXCLUSION[COORDS=****Error****.,1,2]"},
      {"EXCLUSION[COORDS=+5,1,2]", "Expected an X-coordinate | EXCLUSION[COORDS=****Error****+5,1,2]"},
      {"EXCLUSION[COORDS=1e3,1,2]", "Expected a comma | EXCLUSION[COORDS=1****Error****e3,1,2]"},
      {"EXCLUSION[COORDS=1,-,2]", "Expected a Y-coordinate | EXCLUSION[COORDS=1,****Error****-,2]"},
      {"EXCLUSION[COORDS=1,2]", "Expected a comma | EXCLUSION[COORDS=1,2****Error****]"},
      {"EXCLUSION[COORDS=1,2,]", "Expected a Z-coordinate | EXCLUSION[COORDS=1,2,****Error****]"},
      {"EXCLUSION[COORDS=1,2,3)]", "Expected a \",\", \"]\", or \";\" | EXCLUSION[COORDS=1,2,3****Error****)]"},
      {"CONTAINING[COORDS=1,2,3;RADIUS=1;SAMPLECOUNT=2147483648]",
       "Expected a positive integer count | CONTAINING[COORDS=1,2,3;RADIUS=1;SAMPLECOUNT=****Error****2147483648]"},
      {"PARTIAL_MATCH[MIN=2147483648]",
       "Expected a positive or zero integer count | PARTIAL_MATCH[MIN=****Error****2147483648]"},
  };
  expectRefusals(cases);
}

// ---- Macro files --------------------------------------------------------------------
// Each case runs in a process of its own: the files are read once per process.
class Kpx3dMacroFileDeathTest : public HeapCheckedTest {
 public:
  void SetUp() override {
    // In this style the child starts the test program anew, so no macro file has been read in it
    // yet. A merely forked child would inherit whatever earlier tests in the parent had already
    // read. The flag has to be set before EXPECT_EXIT runs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HeapCheckedTest::SetUp();
  }
  static std::string fixture(const char *name) { return std::string(KPX_TEST_DATA_DIR) + "/" + name; }
  // In the child: tables directory and working directory for the case.
  static void place(const std::string &tables, const std::string &working) {
    UTL_TABLES_SET_DIR(tables.c_str());
    // Code 3 keeps a failed change of directory apart from a failed comparison, which exits with
    // 1. Neither passes, since the tests expect 0.
    if (chdir(working.c_str()) != 0) std::exit(3);
  }
  // A fresh empty working directory.
  static std::string emptyDirectory() {
    // mkdtemp overwrites the six X characters in place, so the name must be a writable array and
    // not a pointer to a literal. If it fails, the path returned instead makes chdir in place()
    // fail.
    char name[] = "/tmp/kpx3d_macrosXXXXXX";
    return mkdtemp(name) != nullptr ? name : "/nonexistent";
  }
  // Parses text; whether it gave a query and the message and marked text.
  static std::string outcome(const char *kpx3d) {
    PdPharmacophore *q = nullptr;
    const char *message = nullptr, *marked = nullptr;
    int result = DB_PD_KPX3D_PARSE(kpx3d, &q, &message, &marked);
    // The string is put together before the query is destroyed and the error cleared. A clean
    // parse reads "1 query (null) | (null)", and a pending error adds its code at the end.
    std::string got = std::to_string(result) + (q != nullptr ? " query " : " none ") + text(message) + " | " +
                      text(marked) + (UTL_ERROR_IS_SET() ? " pending " + text(UTL_ERROR_GET_CODE()) : "");
    // A pending error would make the next parse in this process return 0, and the cases that parse
    // twice would then see that refusal instead of the second result.
    UTL_ERROR_CLEAR();
    DB_PD_DESTROY_PHARMACOPHORE(q);
    return got;
  }
  static bool same(const std::string &got, const std::string &expected) {
    if (got == expected) return true;
    // A child can tell the parent no more than its exit code, so the difference is written to
    // stderr, which the death test shows when it fails.
    fprintf(stderr, "got      %s\nexpected %s\n", got.c_str(), expected.c_str());
    return false;
  }
};

// The marked text comes from the macro file and not from the caller, whose text in these cases is
// just DEFAULTS[].
const char kFaultyMessage[] = "1 none Expected a non-negative radius | EXCLUSION[COORDS=1,2,3;RADIUS=****Error****-1]";

TEST_F(Kpx3dMacroFileDeathTest, SyntaxErrorInTheFileIsReportedByTheFirstParseOnly) {
  EXPECT_EXIT(
      {
        place(fixture("kpx3d_macros_faulty"), emptyDirectory());
        bool good =
            same(outcome("DEFAULTS[]"), kFaultyMessage) && same(outcome("DEFAULTS[]"), "1 query (null) | (null)");
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Kpx3dMacroFileDeathTest, MissingFileFailsTheFirstParseOnly) {
  EXPECT_EXIT(
      {
        place(fixture("kpx3d_macros_absent"), emptyDirectory());
        bool good = same(outcome("DEFAULTS[]"),
                         "0 none Unknown Error- report to Quarvel Inc Support | (null) pending OPEN_FAILED") &&
                    same(outcome("DEFAULTS[]"), "1 query (null) | (null)");
        std::exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "kpx3d_macros_absent/kpx3d_macros.def: No such file or directory\n");
}

TEST_F(Kpx3dMacroFileDeathTest, TablesDirectoryComesBeforeTheWorkingDirectory) {
  EXPECT_EXIT(
      {
        place(fixture("kpx3d_macros_none"), fixture("kpx3d_macros_faulty"));
        std::exit(same(outcome("DEFAULTS[]"), "1 query (null) | (null)") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The working directory's file serves when the tables directory has none.
  EXPECT_EXIT(
      {
        place(fixture("kpx3d_macros_absent"), fixture("kpx3d_macros_faulty"));
        std::exit(same(outcome("DEFAULTS[]"), kFaultyMessage) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

bool fileWithoutMacrosGivesNoNames() {
  // The starting values differ from the expected ones where they can, so a count or message that
  // was never written is noticed.
  int count = -1;
  char **names = nullptr;
  const char *message = "m", *marked = "k";
  // The names are asked for before any parse in this process, so this call has to work without
  // one. No macros is a success: result 1, count 0 and a null array.
  bool good = DB_PD_GET_GLOBAL_DEF_NAMES(&count, &names, &message, &marked) == 1 && count == 0 && names == nullptr &&
              message == nullptr && marked == nullptr &&
              DB_PD_GET_GLOBAL_DEF_NAMES(&count, &names, nullptr, nullptr) == 1 && count == 0;
  // The second file is read by the first parse after the switch is turned on.
  return good &&
         Kpx3dMacroFileDeathTest::same(Kpx3dMacroFileDeathTest::outcome("DEFAULTS[]"), "1 query (null) | (null)") &&
         DB_PD_KPX3D_PARSE_KORVANE(1) == 1 &&
         Kpx3dMacroFileDeathTest::same(Kpx3dMacroFileDeathTest::outcome("DEFAULTS[]"),
                                       std::string("1 none ") + kExpectedStatement + " | ****Error****1") &&
         Kpx3dMacroFileDeathTest::same(Kpx3dMacroFileDeathTest::outcome("DEFAULTS[]"), "1 query (null) | (null)");
}

TEST_F(Kpx3dMacroFileDeathTest, FileWithoutMacrosGivesNoNames) {
  EXPECT_EXIT(
      {
        place(fixture("kpx3d_macros_none"), emptyDirectory());
        std::exit(fileWithoutMacrosGivesNoNames() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The order is that of the shipped macro file, and names are compared by index. Adding or moving a
// macro there means changing this list and the count of 7 below.
const char *const kShippedMacros[] = {"POSITIVE_N",    "NEGATIVE_CENTER", "HYDROPHOBIC",  "DONOR_ATOM",
                                      "ACCEPTOR_ATOM", "DONOR_SITE",      "ACCEPTOR_SITE"};

// Every shipped macro parses and expands; the names come in file order, the
// Korvane file's (none) not among them, as one array for every call.
bool shippedMacrosParseAndAreListedInFileOrder() {
  // Turned on before the first parse, so that this parse covers both files.
  DB_PD_KPX3D_PARSE_KORVANE(1);
  int count = -1, again = -1;
  char **names = nullptr, **namesAgain = nullptr;
  const char *message = "m", *marked = "k";
  bool good =
      Kpx3dMacroFileDeathTest::same(Kpx3dMacroFileDeathTest::outcome("DEFAULTS[]"), "1 query (null) | (null)") &&
      DB_PD_GET_GLOBAL_DEF_NAMES(&count, &names, &message, &marked) == 1 && message == nullptr &&
      DB_PD_GET_GLOBAL_DEF_NAMES(&again, &namesAgain, nullptr, nullptr) == 1 && namesAgain == names && again == count &&
      count == 7;
  // The loop runs only while good holds, and good includes count == 7, so i stays inside
  // kShippedMacros. It also stops at the first macro that fails.
  for (int i = 0; good && i < count; ++i) {
    good = Kpx3dMacroFileDeathTest::same(names[i], kShippedMacros[i]);
    // Each reference is parsed as a text of its own, such as DONOR_ATOM[name=AA], so the same name
    // AA can serve for all seven without a duplicate.
    std::string reference = std::string(names[i]) + "[name=AA]";
    good = good && Kpx3dMacroFileDeathTest::same(Kpx3dMacroFileDeathTest::outcome(reference.c_str()),
                                                 "1 query (null) | (null)");
  }
  return good;
}

TEST_F(Kpx3dMacroFileDeathTest, ShippedMacrosParseAndAreListedInFileOrder) {
  EXPECT_EXIT(
      {
        place(KPX_SOURCE_TABLES_DIR, emptyDirectory());
        std::exit(shippedMacrosParseAndAreListedInFileOrder() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
