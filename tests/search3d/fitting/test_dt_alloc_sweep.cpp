// Binding, features, term preparation, the pair list, the reference and
// coordinate reads with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h): each fails with its trace, the structure as it
// was, and nothing leaks once the slot is reset.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "dt_fixture.h"
#include "kpxchem.h"
#include "support/alloc_sweep.h"

namespace {

using dttest::DtTest;
using dttest::Mol;

// An amide, a flexible ring and a chain: every part of a binding has work.
const char kKpx[] = "CH3C(=O)NHC[1]H2CH2CH2CH(CH2CH2CH2Cl)CH2CH2@1";

class DtAllocSweep : public DtTest {
 protected:
  Mol mol{kKpx};
  DtSupport *dt = nullptr;

  std::string kpx() {
    char *text = DB_CT_KPX_GENERATE(mol.ct);
    std::string out = text != nullptr ? text : "";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return out;
  }

  // Binds slot 2 and sets three features and two constraints (outside the countdown).
  void bindWithQuery(int vdw) {
    dt = DB_DT_CREATE_SUPPORT(2);
    ASSERT_EQ(DB_DT_SET_CT(dt, mol.ct, vdw, 1, mol.xyz.data()), 1);
    int one = 1, two[2] = {9, 10}, cl = 29;
    for (int f = 0; f < 3; ++f) DB_DT_ADD_FEATURE(dt);
    DB_DT_SET_POINT_FEATURE(dt, 1, mol.xyz.data(), 1, &one);
    DB_DT_SET_POINT_FEATURE(dt, 2, mol.xyz.data() + 24, 2, two);
    DB_DT_SET_POINT_FEATURE(dt, 3, mol.xyz.data() + 84, 1, &cl);
    DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 1, 3, 6.0, 1.0);
    DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 0, 2, 3, 6.0, 1.0);
  }

  // The number of runs made.
  long sweep(const char *call, std::function<bool()> run, std::function<void()> before = {}) {
    SCOPED_TRACE(call);
    return kpxtest::sweepAllocationFailures({call, run, before,
                                      [this] {
                                        DB_DT_SET_IMPORTANT_ATOMS(DB_DT_CREATE_SUPPORT(2), nullptr);
                                        DB_DT_SET_NUMERICAL_DERIVATIVES(DB_DT_CREATE_SUPPORT(2), 0);
                                      },
                                      [this] { return kpx(); }});
  }
};

// A binding of the graph bound last reuses its searches' hits; a noted change
// of the graph makes every run search again, so both paths are swept.
TEST_F(DtAllocSweep, BindingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  ASSERT_EQ(mol.atoms(), 35);
  for (int flexible = 0; flexible <= 1; ++flexible) {
    auto bind = [&] {
      DtSupport *slot = DB_DT_CREATE_SUPPORT(2);
      return DB_DT_SET_CT(slot, mol.ct, 1, flexible, mol.xyz.data()) == 1;
    };
    EXPECT_GT(sweep("DB_DT_SET_CT", bind, [&] { dbCtNoteChange(mol.ct); }), 100);
    sweep("DB_DT_SET_CT", bind);
  }
}

TEST_F(DtAllocSweep, FeaturesAndPreparationFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  int atoms[3] = {5, 6, 7};
  sweep("DB_DT_SET_POINT_FEATURE", [&] { return DB_DT_SET_POINT_FEATURE(dt, 2, mol.xyz.data(), 3, atoms) >= 0; },
        [&] { bindWithQuery(0); });
  sweep("DB_DT_ADD_FEATURE", [&] { return DB_DT_ADD_FEATURE(dt) > 0 && DB_DT_ADD_FEATURE(dt) > 0; },
        [&] { bindWithQuery(0); });
  sweep("DB_DT_ADD_DISTANCE_CONSTRAINT",
        [&] {
          for (int i = 0; i < 6; ++i)
            if (DB_DT_ADD_DISTANCE_CONSTRAINT(dt, 1, 1, 2, 0, 0) == 0) return false;
          return true;
        },
        [&] { bindWithQuery(0); });
  for (int numerical = 0; numerical <= 1; ++numerical)
    sweep("DB_DT_GET_COUNTS", [&] { return DB_DT_GET_COUNTS(dt, nullptr, nullptr, nullptr, nullptr) == 1; },
          [&] {
            bindWithQuery(1);
            DB_DT_SET_AMIDE(dt, 1);
            DB_DT_SET_NUMERICAL_DERIVATIVES(dt, numerical);
          });
  sweep("DB_DT_SET_VDW", [&] { return DB_DT_SET_VDW(dt, 1) == 1; }, [&] { bindWithQuery(0); });
  int flags[35];
  for (int &f : flags) f = 1;
  sweep("DB_DT_SET_IMPORTANT_ATOMS", [&] { return DB_DT_SET_IMPORTANT_ATOMS(dt, flags) == 1; },
        [&] { bindWithQuery(0); });
}

TEST_F(DtAllocSweep, ReferenceAndCoordinatesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  double *xyz = nullptr;
  sweep("DB_DT_SET_REFERENCE", [&] { return DB_DT_SET_REFERENCE(dt) == 1; }, [&] {
    bindWithQuery(1);
    DB_DT_RAND_CONF(dt);
  });
  sweep("DB_DT_GET_ATOM_COORDS", [&] { return DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1) == 1; },
        [&] { bindWithQuery(0); });
}

}  // namespace
