// Reading and writing with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h), over a few molecules of the shared sets and
// fixtures that exercise the blocks; and the writing fuzz target's seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/failing_new.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// Texts with the blocks, reactions, Markush references and query terms the
// reader and writer handle, then a few real molecules.
std::vector<std::string> sweepTexts() {
  std::vector<std::string> texts = {
      "CCO<name=ethanol;regid=X1;flag>",
      "<name=mix>C<name=a>O<name=b>",
      "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1",
      "N[+1](=O)O[-1].Na[+]",
      "C[1;c=Y:charge=1|charge=-1;R]C=[S=E]C",
      "CCHet",
      "CC+O->CCO",
      "C[s=R](F)(Cl)Br",
  };
  for (const char *set : {"wehi10k.kpx", "stereo.kpx"})
    for (std::string &line : kpxtest::sharedDataLines(set, 2)) texts.push_back(line);
  return texts;
}

using KpxAllocSweep = KpxAllocSweepTest;

TEST_F(KpxAllocSweep, EveryReaderFailsCleanlyWhenMemoryRunsOut) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    const char *text = line.c_str();
    char *message = nullptr;
    char *marked = nullptr;
    int used = 0;
    kpxtest::sweepAllocationFailures({"DB_IMPORT_KPX|DB_IMPORT_KPX_CT", [&] { return kept(DB_IMPORT_KPX(text)); }});
    kpxtest::sweepAllocationFailures(
        {"DB_IMPORT_KPX_WERR|DB_IMPORT_KPX_CT", [&] { return kept(DB_IMPORT_KPX_WERR(text, &message, &marked)); }});
    kpxtest::sweepAllocationFailures(
        {"DB_IMPORT_KPX_IMBD|DB_IMPORT_KPX_CT", [&] { return kept(DB_IMPORT_KPX_IMBD(text, &message, &used)); }});
    for (int mode = 1; mode <= 2; ++mode)  // texts the fast modes refuse are skipped
      if (kept(DB_IMPORT_KPX_FAST(text, mode)))
        kpxtest::sweepAllocationFailures(
            {"DB_IMPORT_KPX_FAST|DB_IMPORT_KPX_CT", [&] { return kept(DB_IMPORT_KPX_FAST(text, mode)); }});
    // Into a CT of the caller's: cut back to what it was when the read fails.
    target = DB_IMPORT_KPX("CC");
    bool extends = DB_IMPORT_KPX_CT(target, text, &message, &marked) != nullptr;
    DB_CT_DELETE_CT(target);
    if (extends)  // texts refused into a CT (reactions) are skipped
      kpxtest::sweepAllocationFailures(
          {"DB_IMPORT_KPX_CT", [&] { return DB_IMPORT_KPX_CT(target, text, &message, &marked) != nullptr; },
           [&] { target = DB_IMPORT_KPX("CC"); }, [&] { DB_CT_DELETE_CT(target); }, [&] { return textOf(target); }});
  }
}

// A line callback that keeps nothing.
int dropLine(char *, void *) { return 0; }

TEST_F(KpxAllocSweep, EveryWriterFailsCleanlyWhenMemoryRunsOut) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr) << line;
    std::string text = textOf(ct);
    auto written = [](char *out) {
      UTL_DMEM_FREE(out, __FILE__, __LINE__);
      return out != nullptr;
    };
    auto inputs = [&] { return textOf(ct); };
    kpxtest::sweepAllocationFailures(
        {"DB_CT_KPX_GENERATE", [&] { return written(DB_CT_KPX_GENERATE(ct)); }, {}, {}, inputs});
    kpxtest::sweepAllocationFailures({"DB_CT_KPX_GENERATE_WITH_ATTR|DB_CT_KPX_GENERATE",
                                      [&] { return written(DB_CT_KPX_GENERATE_WITH_ATTR(ct, ~0u)); },
                                      {},
                                      {},
                                      inputs});
    kpxtest::sweepAllocationFailures(
        {"DB_CT_KPX_GENERATE_STRIPPED", [&] { return written(DB_CT_KPX_GENERATE_STRIPPED(ct)); }, {}, {}, inputs});
    char *holo = DB_CT_KPX_GENERATE_HOLO(ct);  // none for a container, no error
    if (written(holo))
      kpxtest::sweepAllocationFailures(
          {"DB_CT_KPX_GENERATE_HOLO", [&] { return written(DB_CT_KPX_GENERATE_HOLO(ct)); }, {}, {}, inputs});
    kpxtest::sweepAllocationFailures(
        {"DB_CT_KPX_SPLIT", [&] { return DB_CT_KPX_SPLIT(text.c_str(), dropLine, nullptr) >= 0; }});
    DB_CT_DELETE_CT(ct);
  }
}

// The writing fuzz target's seeds hold its property.
TEST_F(KpxAllocSweep, WritingFuzzSeedsReadBackToTheirText) {
  capture();
  for (const std::string &text : kpxtest::readLines(std::string(KPX_TEST_DATA_DIR) + "/kpx_fuzz_corpus.kpx"))
    EXPECT_EQ(kpxfuzz::writingFault(text, false), "") << text;
  captured();
}

}  // namespace

namespace {

// In a fresh process: the writer's first call makes its module state, which
// must need no memory; with memory short from the first allocation the call
// fails with the allocation failure instead of ending in std::terminate.
TEST(KpxAllocFirstUse, WriterStateNeedsNoMemory) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CtTable *ct = DB_IMPORT_KPX("CCO");
#ifdef KPX_ALLOC_COUNTDOWN
        UTL_DMEM_COUNTDOWN_SET(1, 1);
#endif
        char *text = DB_CT_KPX_GENERATE(ct);
#ifdef KPX_ALLOC_COUNTDOWN
        UTL_DMEM_COUNTDOWN_SET(0, 0);
#endif
        bool failed = text == nullptr && UTL_ERROR_IS("OUT_OF_MEMORY");
        std::exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
