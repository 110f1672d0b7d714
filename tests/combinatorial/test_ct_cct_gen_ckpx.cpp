// CKPX texts from a core and reagent files, and products from a kept
// generation state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cct_gen_test_support.h"
#include "support/alloc_countdown.h"
#include "support/ckpx_library.h"
#include "support/shared_data.h"

namespace {

// Runs DB_CT_CCT_GEN_CKPX on a core, an XR string and reagent files, and compares the CKPX text or
// the error code with the expected one. A test fills a Run, writes its reagent files into the test
// folder and passes the Run to generate(), with capture() and captured() around the printed
// messages. Some texts are parsed back with kpx() to count or enumerate their products.
// GenerateCombChoice depends on a kept generation state, so there keeping is switched on before
// generate() runs.
class CctGenCkpx : public CctGenTest {
 protected:
  // By default the Br (atom 1) and the Cl (atom 4) of the core are replaced. Selections are empty
  // or hold one entry per file, where a null entry keeps every record. Names and values must have
  // equal length.
  struct Run {
    std::string core = "BrCCCl";
    std::string xr = "1,X1;4,X2";
    std::vector<std::string> files;
    std::vector<const int *> selections;
    std::vector<const char *> names, values;
    int keepAttrs = 0;
  };
  // The path array borrows the strings in run.files, so they must stay unchanged during the call.
  // A refused call comes back as the text "(null)".
  std::string generate(const Run &run) {
    std::vector<const char *> paths;
    for (const std::string &file : run.files) paths.push_back(file.c_str());
    return take(DB_CT_CCT_GEN_CKPX(run.core.c_str(), run.xr.c_str(), (int)paths.size(), paths.data(),
                                   run.selections.empty() ? nullptr : run.selections.data(), run.keepAttrs,
                                   (int)run.names.size(), run.names.empty() ? nullptr : run.names.data(),
                                   run.names.empty() ? nullptr : run.values.data(), 0));
  }
  std::string nineBromides() {
    std::string records;
    // Odd records are BrCR1 and even ones ICR1, so a chosen record can be recognised by its
    // halogen.
    for (int r = 1; r <= 9; ++r) records += std::string(r % 2 ? "Br" : "I") + "CR1\n";
    return write("halides", records);
  }
};

TEST_F(CctGenCkpx, ListsHoldTheSelectedRecordsTaggedWithTheirNumbers) {
  Run run;
  run.files = {write("amines", "# two amines\nNR1\nN(C)R1\n"), nineBromides()};
  // One flag per record, in file order: indexes 1 and 4 select records 2 and 5.
  const int keep[9] = {0, 1, 0, 0, 1, 0, 0, 0, 0};
  run.selections = {nullptr, keep};
  capture();
  const std::string text = generate(run);
  EXPECT_EQ(captured(), "reading X file " + run.files[0] + ":  2 of 2 choices selected.\nreading X file " +
                            run.files[1] + ":  2 of 9 choices selected.\n");
  // V is the atom that carried R1: the nitrogen, atom 1, in N(C)R1, but the carbon, atom 2, in
  // ICR1. CS_IDX keeps the record's number in its file and appears only in the list that was given
  // a selection.
  EXPECT_EQ(text, "Y_01CCY_02{Y_01:N<V=1>|NC<V=1>}{Y_02:IC<V=2;CS_IDX=2>|BrC<V=2;CS_IDX=5>}<>");
  CtTable *library = kpx(text);
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(library), 1);
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(library), 4);
  // Unlike a null selection, flags that are all zero select nothing, and the definition stays in
  // the text with an empty list.
  const int none[9] = {0};
  run.selections = {nullptr, none};
  capture();
  EXPECT_EQ(generate(run), "Y_01CCY_02{Y_01:N<V=1>|NC<V=1>}{Y_02:}<>");
  captured();
}

TEST_F(CctGenCkpx, TheCallersAttributesCloseTheText) {
  Run run;
  run.xr = "1,X1";
  run.files = {write("amines", "NR1\n")};
  struct Case {
    // A null value stands for an attribute written as its bare name.
    std::vector<const char *> names, values;
    const char *ending;  // nullptr: refused
  } cases[] = {
      {{"NAME", "F"}, {"x", nullptr}, "<NAME=\"x\";F>"},
      {{"NOTE"}, {"a\"b"}, "<NOTE='a\"b'>"},
      {{"NOTE"}, {"a'b\"c"}, nullptr},
  };
  // A value holding a double quote is put in single quotes. One holding both kinds fits neither
  // form, so the call is refused.
  for (const Case &c : cases) {
    run.names = c.names;
    run.values = c.values;
    capture();
    const std::string text = generate(run);
    captured();
    if (c.ending == nullptr) {
      EXPECT_EQ(text, "(null)");
      EXPECT_EQ(code(), "PARSE_FAILED");
      UTL_ERROR_CLEAR();
      continue;
    }
    EXPECT_EQ(text, std::string("Y_01CCCl{Y_01:N<V=1>}") + c.ending);
    // NAME reads back as the library's name, the others as user values.
    CtTable *library = kpx(text);
    char *value = nullptr;
    EXPECT_NE(
        DB_CT_GET_CT_ATTR(library, std::string(c.names[0]) == "NAME" ? CtCtName : CtCtUserValue, &value, c.names[0]),
        0);
    EXPECT_STREQ(value, c.values[0]);
  }
}

TEST_F(CctGenCkpx, CoreDefinitionsStayAndElevenFilesGiveY11) {
  Run run;
  run.core = "CQa(Cl)CBr{Qa:F,I}";
  // Atoms count in written order, Qa included: C 1, Qa 2, Cl 3, C 4, Br 5.
  run.xr = "3,X1;5,X2";
  run.files = {write("a", "NR1\n"), write("b", "OR1\n")};
  capture();
  EXPECT_EQ(generate(run), "CQa(Y_01)CY_02{Qa:F|I}{Y_01:N<V=1>}{Y_02:O<V=1>}<>");
  run.core.clear();
  run.xr.clear();
  // Each "C(Cl)" adds two atoms, so the nth chlorine is atom 2n: the last entry is "22,X11;". The
  // closing semicolon is accepted.
  for (int n = 1; n <= 11; ++n) {
    run.core += "C(Cl)";
    run.xr += std::to_string(2 * n) + ",X" + std::to_string(n) + ";";
  }
  run.files.clear();
  for (int n = 1; n <= 11; ++n) run.files.push_back(write("r" + std::to_string(n), "FR1\n"));
  const std::string text = generate(run);
  captured();
  EXPECT_NE(text.find("{Y_11:F<V=1>}<>"), std::string::npos) << text;
  EXPECT_NE(text.find("{Y_10:"), std::string::npos) << text;
  // The XR string may come from the core's own attribute, quoted.
  run.core = "BrCCCl<XR=\"1,X1;4,X2\">";
  run.xr = "";
  run.files = {write("a", "NR1\n"), write("b", "OR1\n")};
  capture();
  EXPECT_EQ(generate(run), "Y_01CCY_02{Y_01:N<V=1>}{Y_02:O<V=1>}<>");
  captured();
}

TEST_F(CctGenCkpx, MemberFilesLiveInTheTempFolderOnlyDuringTheCall) {
  const std::string tmp = dir_ + "/tmp";
  // This assertion can leave the test, so it comes before TMPDIR is changed.
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const char *saved = getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Run run;
  run.files = {write("a", "NR1\n"), write("b", "OR1\n")};
  capture();
  EXPECT_NE(generate(run), "(null)");
  run.xr = "1,X1;4,X3";  // no third file: refused before any member file is made
  EXPECT_EQ(generate(run), "(null)");
  EXPECT_EQ(code(), "PARSE_FAILED");
  UTL_ERROR_CLEAR();
  captured();
  if (saved != nullptr) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
  // rmdir succeeds only on an empty folder, so this call is itself the check for leftover files.
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "files left in the temp folder";
  // Also looks in the working directory for a member file named after this process.
  const std::string stale = "core" + std::to_string(getpid()) + ".X1";
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
}

TEST_F(CctGenCkpx, FaultsEndTheGeneration) {
  Run run;
  // The second record has an unclosed parenthesis; the message must give its number and its file.
  run.files = {write("a", "NR1\nN(R1\n"), write("b", "OR1\n")};
  capture();
  EXPECT_EQ(generate(run), "(null)");
  EXPECT_NE(captured().find("Failed to parse kpx 2 in xfile:" + run.files[0] + "\n"), std::string::npos);
  run.files = {dir_ + "/absent", write("b", "OR1\n")};
  capture();
  EXPECT_EQ(generate(run), "(null)");
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(code(), "ERROR-OPENING-FILE");
  UTL_ERROR_CLEAR();
  run.files = {write("a", "NR1\n"), write("b", "OR1\n")};
  // Atom 2 is a carbon with two neighbours, so an entry without R numbers cannot tell which
  // attachment goes to which.
  run.xr = "2,X1";
  capture();
  EXPECT_EQ(generate(run), "(null)");
  captured();
  EXPECT_EQ(code(), "NO-R-ATOM-SPECIFIED");
  UTL_ERROR_CLEAR();
  // The same path 256 times, borrowed from run.files[0], which must not be reassigned before the
  // call.
  std::vector<const char *> many(256, run.files[0].c_str());
  EXPECT_EQ(DB_CT_CCT_GEN_CKPX("C", "1,X1", 256, many.data(), nullptr, 0, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(code(), "PARSE_FAILED");
}

TEST_F(CctGenCkpx, CombChoiceNeedsAKeptStateAndValidChoices) {
  // -1 leaves a site as it is in the core, so two of them give back BrCCCl.
  const int all[2] = {-1, -1};
  EXPECT_EQ(GenerateCombChoice(kpx("BrCCCl"), 2, all), nullptr);
  EXPECT_EQ(code(), "NO-GENERATION-STATE");
  UTL_ERROR_CLEAR();
  // Returns the previous setting, here 0. It must precede generate(), whose text is dropped below
  // because only the state it leaves is wanted.
  EXPECT_EQ(DB_CT_CCT_GEN_KEEP_STATE(1), 0);
  Run run;
  run.files = {write("a", "NR1\nOR1\nSR1\n"), write("b", "OR1\n")};
  capture();
  generate(run);
  captured();
  CtTable *core = kpx("BrCCCl");
  CtTable *copy = GenerateCombChoice(core, 2, all);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(take(DB_CT_KPX_GENERATE(own(copy))), "BrCCCl");
  // Choices count from 1: 3 is SR1, the last record of the first file, and 4 is out of range.
  // Sulfur takes the place of bromine, so the product still has four atoms.
  const int third[2] = {3, -1};
  copy = GenerateCombChoice(core, 2, third);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(own(copy)->atomCount, 4);
  const int outside[2] = {4, -1};
  EXPECT_EQ(GenerateCombChoice(core, 2, outside), nullptr);
  EXPECT_EQ(code(), "INVALID-CHOICE");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(GenerateCombChoice(core, 3, all), nullptr);
  UTL_ERROR_CLEAR();
#ifdef KPX_ALLOC_COUNTDOWN
  // A choice that cannot be read (here: memory runs out while it is read)
  // gives an empty product that names it.
  UTL_DMEM_COUNTDOWN_SET(1, 0);
  CtTable *bad = GenerateCombChoice(core, 2, third);
  // The countdown is reset before the assertions so that they do not run under it.
  UTL_DMEM_COUNTDOWN_SET(0, 0);
  ASSERT_NE(bad, nullptr);
  own(bad);
  EXPECT_EQ(bad->atomCount, 0);
  char *value = nullptr;
  EXPECT_NE(DB_CT_GET_CT_ATTR(bad, CtCtUserValue, &value, "BAD_REAGENT"), 0);
  EXPECT_STREQ(value, "X1,3");
#endif
  // Returns the old setting, 1, and drops the state: the choice that worked above now gives null.
  EXPECT_EQ(DB_CT_CCT_GEN_KEEP_STATE(0), 1);
  EXPECT_EQ(GenerateCombChoice(core, 2, all), nullptr);
}

// ---- Real data ----------------------------------------------------------------

struct ProductTexts {
  std::vector<std::string> texts;
};

// Appends products in the order they are delivered, which the index arithmetic below relies on.
// Returning 1 lets the enumeration go on.
int collectCanonical(void *data, CtTable *product) {
  static_cast<ProductTexts *>(data)->texts.push_back(CkpxTest::canonical(product));
  return 1;
}

TEST_F(CctGenCkpx, WehiReagentsEnumerateToTheProductsJoinedByHand) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  const std::vector<std::string> lines = kpxtest::sharedDataLines("wehi10k.kpx");
  const std::vector<std::string> amines = kpxtest::reagentRecords(lines, "NH2", "NH(R1)", 30);
  const std::vector<std::string> acids = kpxtest::reagentRecords(lines, "C(=O)OH", "C(=O)R1", 20);
  ASSERT_EQ(amines.size(), 30u);
  ASSERT_EQ(acids.size(), 20u);
  std::string amineFile, acidFile;
  for (const std::string &a : amines) amineFile += a + "\n";
  for (const std::string &c : acids) acidFile += c + "\n";
  Run run;
  // Counting the hydrogens, the ring's four CH groups take eight atoms, its two other carbons two
  // and Br one, which makes Cl atom 12.
  run.core = "BrC[1]:CH:CH:C(:CH:CH:@1)Cl";
  run.xr = "1,X1;12,X2";  // hydrogens written are atoms
  run.files = {write("amines", amineFile), write("acids", acidFile)};
  capture();
  const std::string text = generate(run);
  captured();
  CtTable *library = kpx(text);
  ASSERT_NE(library, nullptr) << text.substr(0, 200);
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(library), 1);
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(library), 600);
  ProductTexts products;
  int count = 0;
  ASSERT_EQ(DB_CT_CCT_EXPLODE_CCT(library, 0, nullptr, &count, 0, 0, "", nullptr, nullptr, collectCanonical, &products),
            1);
  ASSERT_EQ(count, 600);
  // By hand: the acid with its carbonyl carbon labelled, then the amine
  // whose R1 is the core ring closing onto that carbon.
  for (size_t a = 0; a < amines.size(); ++a)
    for (size_t c = 0; c < acids.size(); ++c) {
      std::string acid = acids[c];
      // Label 98 opens on the carbonyl carbon. The 7 is the length of "C(=O)R1"; a record without
      // that text would make replace throw.
      acid.replace(acid.find("C(=O)R1"), 7, "C[98]=O");
      std::string amine = amines[a];
      // Label 97 closes the ring on itself, while @98 bonds its last carbon to the acid, joining
      // the two parts across the dot.
      amine.replace(amine.find("(R1)"), 4, "(C[97]:CH:CH:C(:CH:CH:@97)@98)");
      CtTable *joined = kpx(acid + "." + amine);
      ASSERT_NE(joined, nullptr);
      // The first list varies slowest: amine index 1 with acid index 3 is product 1 * 20 + 3 = 23.
      // Canonical texts are compared because the atom order differs.
      EXPECT_EQ(products.texts[a * acids.size() + c], CkpxTest::canonical(joined)) << amines[a] << " + " << acids[c];
    }
  // Keeping five amines gives 100 products.
  std::vector<int> five(30, 0);
  for (int r : {1, 7, 12, 20, 30}) five[(size_t)r - 1] = 1;
  run.selections = {five.data(), nullptr};
  capture();
  CtTable *smaller = kpx(generate(run));
  captured();
  ASSERT_NE(smaller, nullptr);
  ASSERT_EQ(DB_CT_UTL_CLASSIFY_MARKUSHES(smaller), 1);
  EXPECT_EQ(DB_CT_CHOM_GET_COMB_PERMUTATIONS(smaller), 100);
  ProductTexts kept;
  EXPECT_EQ(DB_CT_CCT_EXPLODE_CCT(smaller, 0, nullptr, &count, 0, 0, "", nullptr, nullptr, collectCanonical, &kept), 1);
  ASSERT_EQ(count, 100);
  // With 20 acids per amine, index 20 is the second kept amine with the first acid. Record 7 has
  // index 6, so the full run has that product at 120.
  EXPECT_EQ(kept.texts[20], products.texts[6 * acids.size()]);  // the second amine kept is record 7
}

}  // namespace
