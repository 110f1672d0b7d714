// Aromaticity normalisation and Kekule forms with the 1st, 2nd, 3rd ...
// allocation failing (support/alloc_sweep.h): a map made, loaded from the
// shipped rules, applied and freed inside each run; and the aromatic ring
// table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// Sweeps the two conversions between Kekule and aromatic bonds and the search for aromatic rings.
// Both conversion tests take the same path: create a map, let its first use load the rules and
// convert the target, keep the result, then delete the map with the error state set aside. The
// ring test needs no map and works on the target directly.
class AromAllocSweep : public KpxAllocSweepTest {};

TEST_F(AromAllocSweep, LoadingAndApplyingFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Benzene and indole in Kekule form give the rules bonds to change; ethanol has no ring, so
  // nothing in it can become aromatic.
  std::vector<std::string> texts = {"C[1]H=CHCH=CHCH=CH@1", "N[1]HCH=CHC[2]=C@1CH=CHCH=CH@2", "CCO"};
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k-kekule.kpx", 2)) texts.push_back(line);
  for (const std::string &line : texts) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_NORM_AROM|DB_CT_NORM_NEWMAP",
                                      [&] {
                                        NormAromMap *map = DB_CT_NORM_NEWMAP();
                                        // Without a map there is nothing to delete, so the run can
                                        // leave here.
                                        if (map == nullptr) return false;
                                        int ok = DB_CT_NORM_AROM_MAP(map, target);
                                        // Deleting the map must not replace or clear an error from
                                        // the conversion, so that error is pushed away and
                                        // restored afterwards.
                                        UTL_ERROR_PUSH();
                                        DB_CT_NORM_DELMAP(map);
                                        UTL_ERROR_POP();
                                        return ok == 1;
                                      },
                                      fresh(line), drop()});
  }
}

TEST_F(AromAllocSweep, KekuleLoadingAndRunsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Benzene with its hydrogens written and without them, then quinoline, whose two fused rings
  // share a bond and so cannot be assigned independently.
  std::vector<std::string> texts = {"C[1]H:CH:CH:CH:CH:CH:@1", "C[1]:C:C:C:C:C:@1",
                                    "N[1]:CH:CH:CH:C[2]:C:@1:CH:CH:CH:CH:@2"};
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  for (const std::string &line : texts) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_KEKULE|DB_CT_KEKULE_INIT_MAP|DB_CT_KEKULE_NEWMAP",
                                      [&] {
                                        KekuleMap *map = DB_CT_KEKULE_NEWMAP();
                                        if (map == nullptr) return false;
                                        // The result is kept in ok because the map has to be
                                        // deleted before the run returns, whether or not the
                                        // conversion worked.
                                        int ok = DB_CT_KEKULE_MAP(map, target);
                                        UTL_ERROR_PUSH();
                                        DB_CT_KEKULE_DELMAP(map);
                                        UTL_ERROR_POP();
                                        return ok == 1;
                                      },
                                      fresh(line), drop()});
  }
}

TEST_F(AromAllocSweep, AromaticRingTableFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Of the five written texts only the second, a fused pair of six-membered rings, closes a ring.
  // The others bring charges, a second fragment, group atoms, and atom and stereo attributes, and
  // the call must return 1 for them as well.
  std::vector<std::string> texts = {
      "N[+1](=O)O[-1].Na[+]", "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1",
      "CC{G1:N}{G2:O}G1",     "C[1;c=Y:charge=1|charge=-1;R]C=[S=E]CCO<name=a;flag>",
      "C[s=R](F)(Cl)Br",
  };
  for (std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  for (const std::string &line : texts) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_RINGS_FindAromaticRings",
                                      [&] { return DB_CT_RINGS_FindAromaticRings(target) == 1; }, fresh(line),
                                      drop(), inputs()});
  }
}

}  // namespace
