// The SMILES writer and the MDL support with the 1st, 2nd, 3rd ... allocation failing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// Small texts with tetrahedral centres, a double bond value, a ring, charges, a registry id and
// written hydrogens, followed by lines of the shared stereo set.
std::vector<std::string> sweepTexts() {
  std::vector<std::string> texts = {
      "OHC(=O)C[s=R]H(OH)C[s=S]H(OH)C(=O)OH",
      "C[s=S]H(NH2)(CH3)C(=O)OH<regid=A1>",
      "C[1](CH2C(=[S=Z]CHCl)CH2CH=@1)CH3",
      "N[+1]H4.O[-2]",
      "HC[s=N](F)(Cl)Br",
      "CH3OH",
  };
  for (std::string &line : kpxtest::sharedDataLines("stereo.kpx", 2)) texts.push_back(line);
  return texts;
}

using SmilesMdlAllocSweep = KpxAllocSweepTest;

TEST_F(SmilesMdlAllocSweep, WritersAndCopiesFailCleanlyWhenMemoryRunsOut) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  const std::vector<std::string> texts = sweepTexts();
  for (const std::string &line : texts) {
    SCOPED_TRACE(line);
    // Frees the text of each successful call, since a sweep repeats the call many times, and
    // reports only whether there was one.
    auto written = [](char *out) {
      UTL_DMEM_FREE(out, __FILE__, __LINE__);
      return out != nullptr;
    };
    for (int mode = 0; mode <= 2; ++mode)
      kpxtest::sweepAllocationFailures(
          {"DB_CT_SMILES_GENERATE", [&] { return written(DB_CT_SMILES_GENERATE(target, mode)); }, fresh(line), drop()});
    // No flag, then each of three single bits; combinations are not swept.
    for (int flags : {0, 1, 2, 4}) {
      kpxtest::sweepAllocationFailures({"DB_CT_MDL_COPY_CT",
                                        [&] {
                                          // Reset for every attempt, so that the free below never
                                          // sees a map from an earlier one.
                                          int *map = nullptr;
                                          CtTable *copy = DB_CT_MDL_COPY_CT(target, flags, &map);
                                          UTL_DMEM_FREE(map, __FILE__, __LINE__);
                                          return kept(copy);
                                        },
                                        fresh(line), drop(), inputs()});
    }
    // Only a return of exactly 1 counts as success. The call works on target itself, so the sweep
    // is given fresh(line) and drop() around it.
    kpxtest::sweepAllocationFailures(
        {"DB_CT_REORDER_HATOMS", [&] { return DB_CT_REORDER_HATOMS(target) == 1; }, fresh(line), drop()});
  }
}

}  // namespace
