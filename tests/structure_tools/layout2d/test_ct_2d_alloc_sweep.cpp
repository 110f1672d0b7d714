// The layout entry points with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "layout2d_fixture.h"
#include "support/alloc_sweep.h"
#include "support/shared_data.h"

namespace {

using layout2d::LayoutTest;

// Gives the sweep the structure as KPX text. A failed generation yields an empty string, since a
// std::string must not be built from a null pointer. The generated buffer belongs to the caller
// and is freed here.
std::string textOf(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string out = text != nullptr ? text : "";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return out;
}

using LayoutAllocSweep = LayoutTest;

TEST_F(LayoutAllocSweep, CoordinateGenerationFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::vector<std::string> texts = {"CCO.Na[+1]", "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1CC(C)(C)CO",
                                    "Hev[1]HevHevHevHevHevHevHevHevHev@1"};
  for (std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  for (const std::string &text : texts) {
    SCOPED_TRACE(text);
    CtTable *ct = nullptr;
    std::vector<double> xyz;
    // Each attempt needs its own structure and a zeroed buffer. The functions capture ct and xyz
    // by reference, so the call, drop and textOf work on the structure made last. The buffer holds
    // three values per atom and three spare.
    auto fresh = [&] {
      ct = DB_IMPORT_KPX(text.c_str());
      xyz.assign(3 * (size_t)ct->atomCount + 3, 0.0);
    };
    auto drop = [&] { DB_CT_DELETE_CT(ct); };
    capture();  // a failed post-processing is reported on the standard error stream
    kpxtest::sweepAllocationFailures({"DB_CT_2D_COORD_GEN", [&] { return DB_CT_2D_COORD_GEN(ct, xyz.data()) == 1; },
                                      fresh, drop, [&] { return textOf(ct); }});
    captured();
  }
}

TEST_F(LayoutAllocSweep, TemplateCallsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *drawn = nullptr;
  auto fresh = [&] { drawn = DB_IMPORT_KPX("Hev[1]~Hev~Hev~@1<coord2d=(0,0),(1,0),(0.5,0.9)>"); };
  auto drop = [&] { DB_CT_DELETE_CT(drawn); };
  kpxtest::sweepAllocationFailures({"DB_CT_2D_ADD_USER_CT",
                                    [&] {
                                      // A null handle leaves the drawing with the test, and drop
                                      // deletes it. On success drawn becomes null, so drop cannot
                                      // delete it a second time, and the template is removed at
                                      // once so that it does not pile up over the attempts.
                                      void *handle = DB_CT_2D_ADD_USER_CT(drawn);
                                      if (handle == nullptr) return false;
                                      drawn = nullptr;  // adopted, and deleted with the template
                                      DB_CT_2D_REMOVE_USER_CT(handle);
                                      return true;
                                    },
                                    fresh, drop});
  // A failed load leaves no file templates; the next load makes them again.
  capture();
  kpxtest::sweepAllocationFailures({"DB_CT_2D_COORD_INIT", [] { return DB_CT_2D_COORD_INIT(nullptr) == 1; }, nullptr,
                                    [] {
                                      // Clears the errors of the failed load, then loads again, so
                                      // that later layouts find the templates.
                                      UTL_ERROR_CLEAR();
                                      DB_CT_2D_COORD_INIT(nullptr);
                                    }});
  captured();
}

}  // namespace
