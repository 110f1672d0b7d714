// The hit-identifier, serial, validity and listing calls with the 1st, 2nd,
// 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

using CtUtlHitAllocSweep = KpxAllocSweepTest;

// Each call runs in a lambda that kpxtest::sweepAllocationFailures repeats while allocations fail,
// and the lambda returns true once the call has succeeded. The two tables are prepared before the
// sweeps and shared by them, so a failed run must leave them fit for the next. Outputs are local
// to the lambda, so no run sees a pointer from an earlier one.
CtTable *withPoints(const char *kpx) {
  CtTable *ct = DB_IMPORT_KPX(kpx);
  // Three zeroed doubles per atom put every atom at the origin; the sweeps need points to be
  // present, not useful values.
  double *points = (double *)UTL_DMEM_CALLOC(3 * (size_t)ct->atomCount, sizeof(double), __FILE__, __LINE__);
  DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, ct->atomCount);
  return ct;
}

TEST_F(CtUtlHitAllocSweep, HitIdsSerialsAndListingsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *ct = withPoints("CCCCC.CCC");
  CtTable *frag = withPoints("CCC");
  DB_CT_SET_CT_ATTR(frag, CtCtUserValue, "f1=1,(2,3);f2=f1", "HIT_3D");
  DB_CT_SET_CT_ATTR(frag, CtCtUserValue, "2", "HIT_3D_1");
  DB_CT_SET_CT_ATTR(ct, CtCtUserValue, "KpxSerials", "KpxSerials");
  DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(ct, 1, "v", "b");
  DB_CT_CREATE_BOND(ct, 1, 2);
  // The map reverses the three atoms of frag: id 1 becomes 3, 2 stays and 3 becomes 1.
  const int map[] = {2, 1, 0};
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_CONVERT_3DHITIDS|DB_CT_PARSE_HIT_3D", [&] {
                                      int count = 0;
                                      Hit3dItem *items = nullptr;
                                      return DB_CT_UTL_CONVERT_3DHITIDS(frag, map, &count, &items) == 1;
                                    }});
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_SET_3DHITIDS", [&] {
                                      int count = 0;
                                      Hit3dItem *items = nullptr;
                                      // Parsing happens inside the lambda, so a failing allocation
                                      // can hit the parse as well as the store.
                                      DB_CT_PARSE_HIT_3D("a=1,(2,3);b=0;c=a", &count, &items);
                                      return DB_CT_UTL_SET_3DHITIDS(ct, count, items) == 1;
                                    }});
  kpxtest::sweepAllocationFailures(
      {"DB_CT_UTL_REPLACE_FRAG_ATTRS", [&] { return DB_CT_UTL_REPLACE_FRAG_ATTRS(ct, frag, 2) == 1; }});
  const int serials[] = {5, 9, 5};
  // The list is stored before the sweep starts, so only the reading is exposed to failures.
  DB_CT_UTL_SET_KPXSERIALS(ct, serials, 3);
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_GET_KPXSERIALS", [&] {
                                      int *read = nullptr, count = 0;
                                      // A failed read returns early and frees nothing; only a
                                      // successful one hands over an array, which is released in
                                      // the same run.
                                      if (!DB_CT_UTL_GET_KPXSERIALS(ct, &read, &count)) return false;
                                      UTL_DMEM_FREE(read, __FILE__, __LINE__);
                                      return true;
                                    }});
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_CT_IS_VALID", [&] {
                                      const char *message = nullptr;
                                      // Zero or more counts as a completed check, whether the
                                      // table was found valid or not, so only a negative result is
                                      // a failed run.
                                      return DB_CT_UTL_CT_IS_VALID(ct, &message) >= 0;
                                    }});
  kpxtest::sweepAllocationFailures(
      {"DB_CT_GET_ATOM_ATTRIBS", [&] { return DB_CT_GET_ATOM_ATTRIBS(ct, 1) != nullptr; }});
  DB_CT_DELETE_CT(frag);
  DB_CT_DELETE_CT(ct);
}

}  // namespace
