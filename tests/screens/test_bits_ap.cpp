// Atom-pair fingerprints: reading definition files, counting distances,
// fragments, failures, bit information, per-atom shares and real data.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "orvi2.h"
#include "support/alloc_sweep.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

// Feeds short definition texts to the atom-pair code and checks the classes, pairs, bins and
// counts that come out. A definition has one count for each pair and bin, at pair * binCount +
// bin, and fingerprints have one bit for each of these. In most tests read() writes the text to a
// temporary file and keeps the definition for TearDown to free. KQ_QVX must be set before a
// definition can be read. The debug and visual switches and the default definition belong to the
// process, so tests that change them put them back.
std::string benchDefinition() { return std::string(KPX_SOURCE_TABLES_DIR) + "/../bench/atom_pairs.def"; }

class AtomPairTest : public HeapCheckedTest {
 protected:
  void SetUp() override {
    // Without this variable creating a definition prints a message and gives null. It is set for
    // each test because one test unsets it.
    setenv("KQ_QVX", "1", 1);
    // Process-wide state (global Markush definitions, module buffers) made
    // before the heap is counted.
    BitsApDef *warm = BITS_AP_CREATE_DEF(benchDefinition().c_str());
    unsigned int fp[64];
    BITS_AP_KPX_COMPUTE_FP_DEF(warm, "CCO", fp);
    BITS_AP_GET_BIT_INFO_DEF(warm, 1);
    BITS_AP_GET_BIT_INFO_SHORT_DEF(warm, 1);
    BITS_AP_DEF_FREE(warm);
    HeapCheckedTest::SetUp();
  }
  void TearDown() override {
    // The list can hold null, since several tests store the pointer before they assert on it.
    for (BitsApDef *def : defs_) BITS_AP_DEF_FREE(def);
    for (const std::string &path : paths_) unlink(path.c_str());
    // These two run after every test, including those that started no per-atom work or set no
    // default. They also clean up after a test that stopped early at a failed assertion.
    BITS_AP_ATOM_COMPUTE_FINISH();
    BITS_AP_COMPLETE();
    HeapCheckedTest::TearDown();
  }
  // A definition file of the given text.
  std::string file(const std::string &text) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // literal.
    char name[] = "/tmp/bits_ap_defXXXXXX";
    const int fd = mkstemp(name);
    // Only the name is needed from here on; the stream below opens the file again by that name.
    if (fd >= 0) close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before a definition is read from it.
    std::ofstream(name) << text;
    paths_.push_back(name);
    return name;
  }
  // The fixture keeps ownership: a test that freed the result itself would have it freed again by
  // TearDown.
  BitsApDef *read(const std::string &text) {
    BitsApDef *def = BITS_AP_CREATE_DEF(file(text).c_str());
    if (def != nullptr) defs_.push_back(def);
    return def;
  }
  // The counts of a structure's bits, through the fragment driver.
  std::vector<int> counts(BitsApDef *def, const char *kpx) {
    // One word per 32 bits, rounded up, plus a spare: 18 bits give 49 / 32 + 1 = 2 words.
    std::vector<unsigned int> fp((size_t)(def->bits + 31) / 32 + 1);
    EXPECT_EQ(BITS_AP_KPX_COMPUTE_FP_DEF(def, kpx, fp.data()), 1) << kpx;
    // Copied out because the next computation with this definition replaces its counts.
    return std::vector<int>(def->counts, def->counts + def->bits);
  }
  // Keeps both the order of the pairs and the order within each pair, since bit numbers and bit
  // names follow from them.
  static std::string pairNames(const BitsApDef *def) {
    std::string out;
    for (int p = 0; p < def->pairCount; ++p)
      out += std::string("(") + def->classes[def->pairs[p].first].name + "," +
             def->classes[def->pairs[p].second].name + ")";
    return out;
  }

  std::vector<BitsApDef *> defs_;
  std::vector<std::string> paths_;
};

// A feature line with two names asks for that pair alone; a line with one name pairs the class
// with every class, itself included. That is why (A,B) appears below but (A,A) does not. A bin
// line with one limit has no upper end.
const char kThreeClasses[] =
    "#@INCLUDE_OTHERS yes\n#@FEATURE A\tB\n#@FEATURE C\n#@BIN\t1\t2\n#@BIN\t3\t4\n#@BIN\t5\n"
    "O<name=A>\nN<name=B>\nC<name=C>\n";

TEST_F(AtomPairTest, ClassesAndPairsAreNumberedFromTheLastFeatureLineUp) {
  BitsApDef *def = read(kThreeClasses);
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->classCount, 4);
  const char *names[] = {"Others (implicit)", "C", "A", "B"};
  // The implicit class takes number 0. C stands on the last feature line and comes next, while A
  // and B keep their order within their line.
  for (int c = 0; c < 4; ++c) EXPECT_STREQ(def->classes[c].name, names[c]);
  EXPECT_EQ(pairNames(def), "(C,C)(C,A)(C,B)(C,Others (implicit))(A,B)(Others (implicit),Others (implicit))");
  EXPECT_EQ(def->bits, 6 * 3);
  EXPECT_EQ(BITS_AP_GET_NBITS(def), 18);
  // The width is in bytes: 18 bits round up to 3.
  EXPECT_EQ(BITS_AP_GET_WIDTH(def), 3);
  EXPECT_EQ(BITS_AP_IS_ATOM_PAIR(def), 1);
  // Bins in file order, the open one ending at the largest limit.
  ASSERT_EQ(def->binCount, 3);
  EXPECT_EQ(def->bins[0].lower, 1.0);
  EXPECT_EQ(def->bins[0].upper, 2.0);
  EXPECT_EQ(def->bins[1].lower, 3.0);
  EXPECT_EQ(def->bins[1].upper, 4.0);
  EXPECT_EQ(def->bins[2].lower, 5.0);
  // The stored upper limit of an open bin is only its own lower limit; openEnded is what lets
  // longer distances into it.
  EXPECT_EQ(def->bins[2].upper, 5.0);
  EXPECT_EQ(def->openEnded, 1);
  EXPECT_EQ(def->minDistance, 1.0);
  EXPECT_EQ(def->maxDistance, 5.0);
  // Bit 0: (C, C) in the first bin.
  std::vector<int> c = counts(def, "CC");
  // The one bond is counted from each end, so a pair of a class with itself gets 2.
  EXPECT_EQ(c[0], 2);
  EXPECT_EQ(std::count_if(c.begin(), c.end(), [](int n) { return n != 0; }), 1);
}

TEST_F(AtomPairTest, APairNamedInBothOrdersIsOnePair) {
  BitsApDef *def = read("#@INCLUDE_OTHERS no\n#@FEATURE A\tB\n#@FEATURE B\tA\n#@BIN\t1\nO<name=A>\nN<name=B>\n");
  ASSERT_NE(def, nullptr);
  // The last feature line is numbered first, so its order B, A is the one kept.
  EXPECT_EQ(pairNames(def), "(B,A)");
}

TEST_F(AtomPairTest, SwitchLinesSetTheirSwitches) {
  // Each line moves at most one switch away from bond distances, no normalising and all fragments.
  // The word after the keyword is read without regard to case.
  struct Case {
    const char *line;
    int needs3d, normalize, allFragments;
  } cases[] = {
      {"#@DISTANCE space", 1, 0, 1},      {"#@DISTANCE bond", 0, 0, 1},    {"#@DISTANCE BOND", 0, 0, 1},
      {"#@NORMALIZE_HEAVY yes", 0, 1, 1}, {"#@INCLUDE_ALL_FRAGMENTS no", 0, 0, 0},
  };
  for (const Case &c : cases) {
    BitsApDef *def = read(std::string(c.line) + "\n#@FEATURE C\n#@BIN\t1\nC<name=C>\n");
    ASSERT_NE(def, nullptr) << c.line;
    EXPECT_EQ(BITS_AP_NEEDS_3D_DEF(def), c.needs3d) << c.line;
    // The call both returns the switch and writes it; -1 shows that the write took place.
    int normalize = -1;
    EXPECT_EQ(BITS_AP_GET_NORMALIZE_DEF(def, &normalize), c.normalize) << c.line;
    EXPECT_EQ(normalize, c.normalize) << c.line;
    EXPECT_EQ(def->allFragments, c.allFragments) << c.line;
  }
  EXPECT_EQ(BITS_AP_NEEDS_3D_DEF(nullptr), 0);
  EXPECT_EQ(BITS_AP_GET_WIDTH(nullptr), 0);
  EXPECT_EQ(BITS_AP_IS_ATOM_PAIR(nullptr), 0);
}

TEST_F(AtomPairTest, DebugLineTakesWholeWordsOnly) {
  // Both none and nonsense contain the letters "on", so a search for part of a word would wrongly
  // turn debug on.
  struct Case {
    const char *line;
    bool debug;
  } cases[] = {{"#@DEBUG none", false}, {"#@DEBUG nonsense", false}, {"#@DEBUG on", true},
               {"#@DEBUG YES", true},   {"#@DEBUG 1", true}};
  for (const Case &c : cases) {
    // The switches outlive a definition, so they are cleared here to make sure that the output
    // comes from this row's line.
    BITS_AP_SET_DEBUG(0);
    BITS_AP_SET_VISUAL(0);
    testing::internal::CaptureStdout();
    read(std::string(c.line) + "\n#@FEATURE C\n#@BIN\t1\nC<name=C>\n");
    const std::string out = testing::internal::GetCapturedStdout();
    BITS_AP_SET_DEBUG(0);
    EXPECT_EQ(out.find("Begin Parsing Bins Definitions") != std::string::npos, c.debug) << c.line;
  }
}

TEST_F(AtomPairTest, ATypeJoinsItsOwnClassElseTheWildcardClass) {
  // N.am has a feature of its own and joins it; N.x has none and falls back to N.*.
  BitsApDef *both = read("#@FEATURE N.am\n#@FEATURE N.*\n#@BIN\t1\nNC=O<name=N.am>\nN<name=N.x>\n");
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(both->typeCount, 2);
  // Types are kept last line first.
  EXPECT_STREQ(both->classes[both->types[1].classNumber].name, "N.am");
  EXPECT_STREQ(both->classes[both->types[0].classNumber].name, "N.*");
  // The same type as above, now without a feature N.am, goes to the wildcard class.
  BitsApDef *wild = read("#@FEATURE N.*\n#@BIN\t1\nNC=O<name=N.am>\n");
  ASSERT_NE(wild, nullptr);
  EXPECT_STREQ(wild->classes[wild->types[0].classNumber].name, "N.*");
}

TEST_F(AtomPairTest, DefinitionsThatDoNotHoldGiveNull) {
  // A feature without a type refuses the whole definition. The reverse, a type without a feature,
  // only brings a message, as the next test shows.
  const std::string path = file("#@FEATURE C\n#@FEATURE Q\n#@BIN\t1\nC<name=C>\n");
  capture();
  EXPECT_EQ(BITS_AP_CREATE_DEF(path.c_str()), nullptr);
  EXPECT_EQ(captured(), "\n\n\t\tBig Problem!!!\n\t\tClass: Q has no associated type defined.\n"
                        "\t\tPlease, check the definition file " + path + ".\n\n\n");
  unsetenv("KQ_QVX");
  capture();
  EXPECT_EQ(BITS_AP_CREATE_DEF(benchDefinition().c_str()), nullptr);
  EXPECT_EQ(BITS_AP_INIT(benchDefinition().c_str()), 0);
  EXPECT_EQ(captured(), "KQ_QVX is not defined.\nKQ_QVX is not defined.\n");
  // Set again before the missing file is tried, so that the failure comes from opening it and not
  // from the variable.
  setenv("KQ_QVX", "1", 1);
  EXPECT_EQ(BITS_AP_CREATE_DEF("/nonexistent/atom_pairs.def"), nullptr);
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  // A null path is expected to leave no error, so the one from the missing file must be gone
  // before that is checked.
  UTL_ERROR_CLEAR();
  capture();
  EXPECT_EQ(BITS_AP_CREATE_DEF(nullptr), nullptr);
  captured();
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(AtomPairTest, BadTypeLinesAreSkippedWithTheirMessages) {
  capture();
  BitsApDef *def = read("#@FEATURE C\n#@BIN\t1\nC<name=C>\nC(((\nCC\nBr<name=Q>\n");
  const std::string err = captured();
  ASSERT_NE(def, nullptr);
  // The line that does not parse and the one without a name are dropped. Q is kept as a type
  // although no pair uses it, which makes two with C.
  EXPECT_EQ(def->typeCount, 2);
  EXPECT_NE(err.find("\nCould not parse type: C(((\n"), std::string::npos) << err;
  EXPECT_NE(err.find("It will be ignored\n\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Could not use type with no name: CC\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Type: Q has no associated pairs defined.\nAtoms classified as \"Q atoms\" will be ignored.\n\n\n"),
            std::string::npos)
      << err;
}

TEST_F(AtomPairTest, DistancesCountInEveryBinThatHoldsThem) {
  // Overlapping bins both count a distance of 2.
  BitsApDef *overlap = read("#@INCLUDE_OTHERS no\n#@FEATURE C\n#@BIN\t1\t2\n#@BIN\t2\t3\nC<name=C>\n");
  ASSERT_NE(overlap, nullptr);
  // CCC has two bonded pairs and one pair at distance 2, each counted from both ends. The bin 1-2
  // takes 4 + 2 = 6 and the bin 2-3 takes 2.
  EXPECT_EQ(counts(overlap, "CCC"), (std::vector<int>{6, 2}));
  // An open bin at 5 takes 5, 9 and 40: every ordered pair at 5 bonds or more.
  BitsApDef *open = read("#@INCLUDE_OTHERS no\n#@FEATURE C\n#@BIN\t1\t4\n#@BIN\t5\nC<name=C>\n");
  ASSERT_NE(open, nullptr);
  const int n = 41;
  int far = 0;
  // A chain of n atoms has n - d pairs at distance d, counted from both ends. For d from 5 to 40
  // that is 2 * (36 + 35 + ... + 1) = 1332.
  for (int d = 5; d < n; ++d) far += 2 * (n - d);
  EXPECT_EQ(counts(open, std::string(n, 'C').c_str())[1], far);
  // Atoms no type matches: class 0 and the pair (0, 0), each two atoms twice.
  BitsApDef *others = read("#@FEATURE X\n#@BIN\t1\n#@BIN\t2\nBr<name=X>\n");
  ASSERT_NE(others, nullptr);
  ASSERT_EQ(pairNames(others), "(X,X)(X,Others (implicit))(Others (implicit),Others (implicit))");
  // Three pairs of two bins each. All of CCO falls into the pair at index 2, which starts at 2 * 2
  // = 4: four counts at one bond, then two at two bonds.
  EXPECT_EQ(counts(others, "CCO"), (std::vector<int>{0, 0, 0, 0, 4, 2}));
}

// Two benzene rings joined by CH2: the ring hits are two bonds apart.
const char kFragmentTypes[] =
    "#@INCLUDE_OTHERS no\n#@FEATURE Ring\n#@FEATURE C\n#@BIN\t1\t10\nC<name=C>\n"
    "C[1]:C:C:C:C:C:@1<name=Ring;type=FRAGMENT>\n";
// Six ring carbons on each side and one between them make 13. No two atoms are more than 8 bonds
// apart, so the bin 1-10 takes every distance from 1 up.
const char kDiphenylmethane[] = "C[1]H:CH:CH:CH:CH:C:@1CH2C[2]:CH:CH:CH:CH:CH:@2";

TEST_F(AtomPairTest, FragmentHitsAreMeasuredHitToHit) {
  BitsApDef *def = read(kFragmentTypes);
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(pairNames(def), "(C,C)(C,Ring)(Ring,Ring)");
  EXPECT_EQ(def->classes[1].fragment, 1);
  CtTable *ct = DB_IMPORT_KPX(kDiphenylmethane);
  std::vector<int> c(3);
  char *description = nullptr;
  ASSERT_EQ(BITS_AP_CT_COMPUTE_DETAILED_DEF(def, ct, c.data(), &description), 1);
  // The distance runs between the nearest atoms of the two rings, over the CH2, and is counted
  // once from each ring.
  EXPECT_EQ(c[2], 2);  // each ring against the other
  // 13 carbons against two rings: its own ring counts at the minimum.
  EXPECT_EQ(c[1], 26);
  ASSERT_NE(description, nullptr);
  const std::string text = description;
  // One line for each of the two ring hits.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find("-2-Ring="), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Ring=", 0), 0u) << text;
  // With path-all, every two distinct atoms of the rings' atom sets once.
  BitsApDef *all = read(std::string("#@PATH all\n") + kFragmentTypes);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(BITS_AP_CT_COMPUTE_DEF(all, ct, c.data()), 1);
  // The rings hold 12 atoms, giving 12 * 11 / 2 = 66 pairs. Unlike the hit-to-hit count, each pair
  // counts once.
  EXPECT_EQ(c[2], 66);
  DB_CT_DELETE_CT(ct);
}

// The user pointer must be the string given to ORVI2_SET_SINK. Text may come in several pieces, so
// it is appended.
void keepText(const char *text, void *user) { *static_cast<std::string *>(user) += text; }

TEST_F(AtomPairTest, VisualOutputTracesHitsAndTabulatesCounts) {
  BitsApDef *def = read(kFragmentTypes);
  ASSERT_NE(def, nullptr);
  CtTable *ct = DB_IMPORT_KPX(kDiphenylmethane);
  std::string trace;
  ORVI2_SET_SINK(keepText, &trace);
  EXPECT_EQ(BITS_AP_SET_VISUAL(1), 1);
  testing::internal::CaptureStdout();
  std::vector<int> c(3);
  EXPECT_EQ(BITS_AP_CT_COMPUTE_DEF(def, ct, c.data()), 1);
  const std::string table = testing::internal::GetCapturedStdout();
  BITS_AP_SET_VISUAL(0);
  // The sink holds a pointer to a local string and must be taken out before that string goes away.
  ORVI2_SET_SINK(nullptr, nullptr);
  // The trace goes to the sink, while the table of counts goes to standard output and is captured
  // separately.
  EXPECT_EQ(trace, "Class Ring hit 1\t vs\tRing hit 2\t= 2\nClass Ring hit 2\t vs\tRing hit 1\t= 2\n");
  EXPECT_NE(table.find("Bins       1 \n----------------------------------------\n"), std::string::npos) << table;
  // The table numbers pairs from 1, so this is the pair at index 2, with the same count of 2 as in
  // the test before.
  EXPECT_NE(table.find("Pair   3:  2 \tRing vs Ring\n"), std::string::npos) << table;
  // Debug turns the visual switch on with it.
  EXPECT_EQ(BITS_AP_SET_DEBUG(2), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(BITS_AP_CT_COMPUTE_DEF(def, ct, c.data()), 1);
  const std::string debug = testing::internal::GetCapturedStdout();
  BITS_AP_SET_DEBUG(0);
  // Needed as well as the line above, because setting debug also turned this switch on.
  BITS_AP_SET_VISUAL(0);
  EXPECT_NE(debug.find("Typing a molecule.\n"), std::string::npos);
  EXPECT_NE(debug.find("Found 2 group hits\n"), std::string::npos);
  EXPECT_NE(debug.find("\n\nFound 2 classes in this molecule.\n"), std::string::npos);
  DB_CT_DELETE_CT(ct);
}

TEST_F(AtomPairTest, FragmentsAreSummedOrOnlyTheLargestCounted) {
  BitsApDef *def = read("#@INCLUDE_OTHERS no\n#@FEATURE C\n#@BIN\t1\n#@BIN\t2\nC<name=C>\n");
  ASSERT_NE(def, nullptr);
  // Takes up the notices about fragments, which appear or not depending on what ran earlier in the
  // process.
  capture();
  // CC gives 2 at one bond; CCC gives 4 at one bond and 2 at two. Added up they are 6 and 2.
  EXPECT_EQ(counts(def, "CC.CCC"), (std::vector<int>{6, 2}));
  BITS_AP_SET_MIXTURES_DEF(def, 1);
  EXPECT_EQ(counts(def, "CC.CCC"), (std::vector<int>{4, 2}));
  // The largest fragment is chosen by its size and not its place, so the swapped order gives the
  // same counts.
  EXPECT_EQ(counts(def, "CCC.CC"), (std::vector<int>{4, 2}));
  captured();
}

// The notices of the fragment driver come once per process.
TEST(AtomPairDeathTest, FragmentNoticesComeOncePerProcess) {
  // This style runs the test binary anew for the child, which then has not given its notices yet.
  // A plain fork would inherit the state of whatever ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Three computations must print one block. The pattern is anchored at both ends, so a second
  // notice, even after the switch to the largest fragment, would fail it. No fixture is used, so
  // the child sets KQ_QVX itself.
  EXPECT_EXIT(
      {
        setenv("KQ_QVX", "1", 1);
        BitsApDef *def = BITS_AP_CREATE_DEF(benchDefinition().c_str());
        unsigned int fp[64];
        BITS_AP_KPX_COMPUTE_FP_DEF(def, "CC.CCC", fp);
        BITS_AP_KPX_COMPUTE_FP_DEF(def, "CC.CCC", fp);
        BITS_AP_SET_MIXTURES_DEF(def, 1);
        BITS_AP_KPX_COMPUTE_FP_DEF(def, "CC.CCC", fp);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "^\nINFO: Found structure with multiple fragments.\nINFO: Combining fingerprints from multiple fragments\n"
      "INFO: All analogous messages will be suppressed.\n\n$");
}

TEST_F(AtomPairTest, FilledHydrogensAndNormalisedCountsLeaveTheCallersCt) {
  BitsApDef *def = read("#@FEATURE C\n#@BIN\t1\t1\nC<name=C>\n");
  ASSERT_NE(def, nullptr);
  // The definition says nothing about others, and the implicit class is there all the same.
  ASSERT_EQ(pairNames(def), "(C,C)(C,Others (implicit))(Others (implicit),Others (implicit))");
  CtTable *ct = DB_IMPORT_KPX("CC");
  ASSERT_EQ(ct->atomCount, 2);
  unsigned int fp[1];
  ASSERT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, ct, fp), 1);
  EXPECT_EQ(std::vector<int>(def->counts, def->counts + 3), (std::vector<int>{2, 0, 0}));
  BITS_AP_SET_VALENCE_DEF(def, 1);
  ASSERT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, ct, fp), 1);
  // Six hydrogens, each one bond from its carbon.
  EXPECT_EQ(std::vector<int>(def->counts, def->counts + 3), (std::vector<int>{2, 6, 0}));
  // The hydrogens were filled in for the computation only; the caller's structure still has its
  // two atoms.
  EXPECT_EQ(ct->atomCount, 2);
  // Back to the atoms as given, so that the normalised count below does not depend on the filled
  // hydrogens.
  BITS_AP_SET_VALENCE_DEF(def, 0);
  double normalized[3];
  ASSERT_EQ(BITS_AP_CT_COMPUTE_NORMALIZED_DEF(def, ct, normalized), 1);
  EXPECT_EQ(normalized[0], 1.0);  // two counts over two heavy atoms
  DB_CT_DELETE_CT(ct);
}

TEST_F(AtomPairTest, FailuresGiveZeroAndAFingerprintOfAllOnes) {
  BitsApDef *def = read("#@INCLUDE_OTHERS no\n#@FEATURE C\n#@BIN\t1\nC<name=C>\n");
  ASSERT_NE(def, nullptr);
  unsigned int fp[2] = {0, 0};
  capture();
  EXPECT_EQ(BITS_AP_KPX_COMPUTE_FP_DEF(def, "C(((", fp), 0);
  const std::string err = captured();
  EXPECT_NE(err.find("Error: Syntax error in kpx: C(((\n"), std::string::npos) << err;
  // The definition has a single bit, yet the whole word is set.
  EXPECT_EQ(fp[0], 0xFFFFFFFFu);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  // Cleared so that the ones checked below must come from this second failure.
  fp[0] = 0;
  capture();
  EXPECT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, nullptr, fp), 0);
  EXPECT_EQ(captured(), "ComputeBondsAtomPairsCt: Error: No Connection Table provided.\n");
  EXPECT_EQ(fp[0], 0xFFFFFFFFu);
  // Without a definition: 0, and the plain forms need the process default.
  capture();
  EXPECT_EQ(BITS_AP_KPX_COMPUTE_FP("CC", fp), 0);
  EXPECT_EQ(BITS_AP_KPX_COMPUTE_FP_DEF(def, nullptr, fp), 0);
  captured();
  // A structure without heavy atoms has no normalised counts.
  double normalized[1];
  capture();
  // Normalising divides by the number of heavy atoms, which is zero here.
  EXPECT_EQ(BITS_AP_KPX_COMPUT_NORMALIZED_DEF(def, "[H][H]", normalized), 0);
  captured();
}

TEST_F(AtomPairTest, GeometricDistancesNeedCoordinates) {
  BitsApDef *def = read("#@DISTANCE space\n#@FEATURE C\n#@BIN\t0\t10\nC<name=C>\n");
  ASSERT_NE(def, nullptr);
  // Read from a string that gives no positions, so the geometric distances have nothing to work
  // from.
  CtTable *ct = DB_IMPORT_KPX("CCO");
  unsigned int fp[1] = {0};
  capture();
  EXPECT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, ct, fp), 0);
  EXPECT_EQ(captured(), "ComputeGeometricAtomPairsCt: Fatal Error: No 3D coordinates.\n");
  // Unlike the failures of the test before, this one also records an error. It must exist before
  // its function name can be read.
  ASSERT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "ComputeGeometricAtomPairsCt");
  UTL_ERROR_CLEAR();
  EXPECT_EQ(fp[0], 0xFFFFFFFFu);
  DB_CT_DELETE_CT(ct);
}

TEST_F(AtomPairTest, BitInformationNamesPairAndBin) {
  BitsApDef *def = read("#@INCLUDE_OTHERS yes\n#@FEATURE A\tB\n#@FEATURE C\n#@BIN\t1\n#@BIN\t2\n#@BIN\t3\n#@BIN\t4\n"
                        "O<name=A>\nN<name=B>\nC<name=C>\n");
  ASSERT_NE(def, nullptr);
  // Bit 5 of 4 bins: pair 2 (C, A), bin 1, second class first.
  EXPECT_STREQ(BITS_AP_GET_BIT_INFO_SHORT_DEF(def, 5), "AC1");
  EXPECT_STREQ(BITS_AP_GET_BIT_INFO_DEF(def, 5), "C - 1.000000:1.000000 - A");
  testing::internal::CaptureStdout();
  BITS_AP_DISPLAY_BIT_INFO_DEF(def, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Definition calls for:\n6 Pairs and 4 Bins for each pair\n24 bits total\n"
            "Bits and Pairs ordering starts from 1 (one).\n\nBit number 5 is set by:\n"
            "Pair   2:          C vs.          A\nDistance from 1.000000 to 1.000000\n\n");
  // The nearest numbers outside the valid range: 6 pairs of 4 bins make bits 1 to 24.
  for (int bit : {0, 25}) {
    capture();
    EXPECT_EQ(BITS_AP_GET_BIT_INFO_SHORT_DEF(def, bit), nullptr);
    EXPECT_EQ(captured(), "Error: Index " + std::to_string(bit) +
                              " is out of range.\nBit index should be between: 1 (one) and 24.\n");
  }
}

TEST_F(AtomPairTest, AtomSharesAddUpToTheWholeCounts) {
  BitsApDef *def = BITS_AP_CREATE_DEF(benchDefinition().c_str());
  defs_.push_back(def);
  ASSERT_NE(def, nullptr);
  CtTable *ct = DB_IMPORT_KPX("OC(=O)C[1]:C:C:C(Cl):C:C:@1");
  std::vector<int> whole((size_t)def->bits);
  ASSERT_EQ(BITS_AP_CT_COMPUTE_DEF(def, ct, whole.data()), 1);
  // Start prepares the structure, one call per atom follows, and End closes the work before the
  // structure is deleted.
  ASSERT_EQ(BITS_AP_ATOM_COMPUTE_START_DEF(def, ct), 1);
  std::vector<int> sum((size_t)def->bits, 0), share((size_t)def->bits);
  for (int a = 0; a < ct->atomCount; ++a) {
    // Each call replaces the contents of share, so it has to be added up before the next atom.
    ASSERT_EQ(BITS_AP_ATOM_COMPUTE_DEF(def, share.data(), a), 1);
    for (size_t b = 0; b < sum.size(); ++b) sum[b] += share[b];
  }
  BITS_AP_ATOM_COMPUTE_END(def);
  // Pairs of a class with itself count twice in both; mixed pairs once in
  // the whole counts and once from each atom.
  for (int p = 0; p < def->pairCount; ++p)
    for (int b = 0; b < def->binCount; ++b) {
      const size_t i = (size_t)(p * def->binCount + b);
      // One bonded C-C pair counts 2 in the whole and 1 from each atom, so the sums agree. One
      // bonded C-O pair counts 1 in the whole but 1 from each atom, so the sum is twice as large.
      const int factor = def->pairs[p].first == def->pairs[p].second ? 1 : 2;
      EXPECT_EQ(sum[i], factor * whole[i]) << "pair " << p << " bin " << b;
    }
  capture();
  EXPECT_EQ(BITS_AP_ATOM_COMPUTE_START(nullptr), 0);
  EXPECT_EQ(captured(), "Error: No Connection Table provided.\n");
  DB_CT_DELETE_CT(ct);
}

TEST_F(AtomPairTest, PlainFormsUseTheProcessDefault) {
  // Reads the file into the process default and returns its number of bits, or 0 on failure.
  const int bits = BITS_AP_INIT(benchDefinition().c_str());
  ASSERT_GT(bits, 0);
  BitsApDef *def = BITS_AP_CREATE_DEF(benchDefinition().c_str());
  defs_.push_back(def);
  ASSERT_EQ(BITS_AP_GET_NBITS(def), bits);
  std::vector<unsigned int> plain((size_t)(bits + 31) / 32), own(plain.size());
  // Takes the default set by BITS_AP_INIT; the next call gets the same definition passed in, so
  // the two results must agree.
  ASSERT_EQ(BITS_AP_KPX_COMPUTE_FP("OC(=O)C[1]:C:C:C(Cl):C:C:@1", plain.data()), 1);
  ASSERT_EQ(BITS_AP_KPX_COMPUTE_FP_DEF(def, "OC(=O)C[1]:C:C:C(Cl):C:C:@1", own.data()), 1);
  EXPECT_EQ(plain, own);
  EXPECT_NE(BITS_AP_GET_BIT_INFO(1), nullptr);
  // Drops the default, after which the plain form fails again.
  BITS_AP_COMPLETE();
  capture();
  EXPECT_EQ(BITS_AP_KPX_COMPUTE_FP("CC", plain.data()), 0);
  captured();
  EXPECT_EQ(plain[0], 0u);  // no definition, so no width to fill
}

TEST_F(AtomPairTest, ShortagesFailReadingAndComputing) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Written before the sweep, so the failures fall on reading the definition and not on making the
  // file.
  const std::string path = file(
      "#@FEATURE C.*\n#@FEATURE Ring\n#@BIN\t1\t2\n#@BIN\t3\nC:A<name=C.ar>\nC<name=C.al>\n"
      "C[1]:C:C:C:C:C:@1<name=Ring;type=FRAGMENT>\n");
  const long runs = kpxtest::sweepAllocationFailures({"BITS_AP_CREATE_DEF", [&] {
                                      BitsApDef *def = BITS_AP_CREATE_DEF(path.c_str());
                                      // Also reached with null when creation failed.
                                      BITS_AP_DEF_FREE(def);
                                      return def != nullptr;
                                    }});
  EXPECT_GT(runs, 20);
  BitsApDef *def = BITS_AP_CREATE_DEF(path.c_str());
  defs_.push_back(def);
  ASSERT_NE(def, nullptr);
  // Filling hydrogens adds work to the computations below, so the sweeps cover that path too.
  BITS_AP_SET_VALENCE_DEF(def, 1);
  // Three classes give at most six pairs, times two bins: 12 bits, well inside four words.
  unsigned int fp[4];
  // Failing runs may print messages; they are taken up here and not compared.
  capture();
  kpxtest::sweepAllocationFailures({"BITS_AP_KPX_COMPUTE_FP_DEF", [&] {
    // The second fragment, CC, sends the computation through the combining of several fragments as
    // well.
    return BITS_AP_KPX_COMPUTE_FP_DEF(def, "OC(=O)C[1]:C:C:C(Cl):C:C:@1.CC", fp) == 1;
  }});
  CtTable *ct = DB_IMPORT_KPX("OC(=O)C[1]:C:C:C(Cl):C:C:@1");
  std::vector<int> out((size_t)def->bits);
  char *description = nullptr;
  kpxtest::sweepAllocationFailures({"BITS_AP_CT_COMPUTE_DETAILED_DEF", [&] {
    return BITS_AP_CT_COMPUTE_DETAILED_DEF(def, ct, out.data(), &description) == 1;
  }});
  captured();
  DB_CT_DELETE_CT(ct);
}

// A random renumbering of every molecule's atoms.
bool renumbered(CtTable *ct, std::mt19937 &random) {
  std::vector<int> order((size_t)ct->atomCount);
  // Starting from 0, 1, 2 and so on and then shuffling keeps the list a permutation: each atom
  // appears exactly once.
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
  std::shuffle(order.begin(), order.end(), random);
  return DB_CT_UTL_RENUMBER_CT(ct, order.data()) != 0;
}

TEST_F(AtomPairTest, FingerprintsDoNotDependOnAtomOrder) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  BitsApDef *def = BITS_AP_CREATE_DEF(benchDefinition().c_str());
  defs_.push_back(def);
  ASSERT_NE(def, nullptr);
  // A fixed seed, so that a failing structure can be met again with the same orders.
  std::mt19937 random(69);
  const size_t words = (size_t)(def->bits + 31) / 32;
  int compared = 0;
  capture();
  for (const std::string &text : kpxtest::sharedDataLines("wehi10k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct == nullptr) {
      // A line that cannot be imported is passed over, and its error must not remain set for the
      // next one.
      UTL_ERROR_CLEAR();
      continue;
    }
    std::vector<unsigned int> first(words), again(words);
    ASSERT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, ct, first.data()), 1) << text;
    for (int round = 0; round < 3; ++round) {
      // Each round shuffles the order left by the round before, while the comparison is still with
      // the fingerprint of the order as read.
      ASSERT_TRUE(renumbered(ct, random)) << text;
      ASSERT_EQ(BITS_AP_CT_COMPUTE_FP_DEF(def, ct, again.data()), 1) << text;
      ASSERT_EQ(first, again) << text;
    }
    DB_CT_DELETE_CT(ct);
    ++compared;
  }
  captured();
  // Keeps the test from passing because too many lines were skipped.
  EXPECT_GT(compared, 9000);
}

TEST_F(AtomPairTest, GeometricCountsSurviveARigidMotion) {
  KPX_SKIP_WITHOUT_SHARED_DATA("ligands3d.kpx");
  // Neighbouring bins share a limit, so a distance of exactly 2.25 would count in both. Distances
  // under 0.5 fall in no bin, and the last bin takes everything from 8.25 up.
  BitsApDef *def = read(
      "#@DISTANCE space\n#@FEATURE C.*\n#@FEATURE N.*\n#@FEATURE O\n"
      "#@BIN\t0.5\t2.25\n#@BIN\t2.25\t4.25\n#@BIN\t4.25\t6.25\n#@BIN\t6.25\t8.25\n#@BIN\t8.25\n"
      "C:A<name=C.ar>\nC<name=C.al>\nN<name=N.al>\nO<name=O>\n");
  ASSERT_NE(def, nullptr);
  // A turn of 0.7 radians about the z axis, followed by a shift of (3.5, -7.25, 11). Neither
  // changes a distance between atoms.
  const double angle = 0.7, c = cos(angle), s = sin(angle);
  int compared = 0;
  capture();
  for (const std::string &text : kpxtest::sharedDataLines("ligands3d.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    std::vector<int> before((size_t)def->bits), after((size_t)def->bits);
    ASSERT_EQ(BITS_AP_CT_COMPUTE_DEF(def, ct, before.data()), 1) << text;
    int n = 0;
    double *points = nullptr;
    // The changes below are made through this pointer and not stored back, so the test depends on
    // it reaching the structure's own coordinates.
    ASSERT_EQ(DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &points), 1);
    for (int a = 0; a < n; ++a) {
      double *p = points + 3 * a;
      // Both old values are saved first, because the new y still needs the old x after p[0] has
      // been overwritten.
      const double x = p[0], y = p[1];
      p[0] = c * x - s * y + 3.5;
      p[1] = s * x + c * y - 7.25;
      p[2] += 11.0;
    }
    ASSERT_EQ(BITS_AP_CT_COMPUTE_DEF(def, ct, after.data()), 1) << text;
    EXPECT_EQ(before, after) << text;
    DB_CT_DELETE_CT(ct);
    // Counts a structure only if at least one of its bins is filled, since two results of all
    // zeros would agree without showing anything.
    compared += std::count(before.begin(), before.end(), 0) < (long)before.size() ? 1 : 0;
  }
  captured();
  EXPECT_GT(compared, 200);
}

}  // namespace
