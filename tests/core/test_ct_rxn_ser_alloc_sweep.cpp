// Reactions, their layout and product core, the dump and CT images with the
// 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

class RxnSerAllocSweep : public KpxAllocSweepTest {
 protected:
  void SetUp() override {
    // Reaction layout loads the 2D layout templates, which live for the process.
    CtTable *warm = DB_IMPORT_KPX("CCO");
    std::vector<double> xyz(3 * (size_t)warm->atomCount);
    DB_CT_2D_COORD_GEN(warm, xyz.data());
    DB_CT_DELETE_CT(warm);
    UTL_ERROR_CLEAR();
    KpxAllocSweepTest::SetUp();
  }
};

// A reaction of the given parts; with points, every atom gets a 2D point.
CtTable *reaction(const std::vector<const char *> &reactants, const std::vector<const char *> &products, bool points) {
  CtTable *rxn = DB_CT_RXN_CREATE_CT();
  for (size_t i = 0; i < reactants.size() + products.size(); ++i) {
    bool reactant = i < reactants.size();
    CtTable *part = DB_IMPORT_KPX(reactant ? reactants[i] : products[i - reactants.size()]);
    if (points) {
      double *xy = (double *)UTL_DMEM_CALLOC((size_t)part->atomCount * 3, sizeof(double), __FILE__, __LINE__);
      for (int a = 0; a < part->atomCount; ++a) xy[3 * a] = a + 3.0 * i;
      DB_CT_SET_CT_ATTR(part, CtCtCoord2d, xy, part->atomCount);
    }
    if (reactant) DB_CT_RXN_ADD_REACTANT(rxn, part, nullptr);
    else DB_CT_RXN_ADD_PRODUCT(rxn, part, nullptr);
  }
  return rxn;
}

TEST_F(RxnSerAllocSweep, ReactionsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  std::vector<CtTable *> parts;
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_CREATE_CT|DB_CT_RXN_ADD_REACTANT|DB_CT_RXN_ADD_PRODUCT|DB_CT_RXN_GET_PRODUCTS",
       [&] {
         CtTable *rxn = DB_CT_RXN_CREATE_CT();
         bool ok = rxn != nullptr;
         for (size_t i = 0; i < parts.size(); ++i) {
           bool added = ok && (i == 1 ? DB_CT_RXN_ADD_PRODUCT(rxn, parts[i], nullptr)
                                      : DB_CT_RXN_ADD_REACTANT(rxn, parts[i], nullptr));
           if (!added) DB_CT_DELETE_CT(parts[i]);
           ok = ok && added;
         }
         CtTable **list = nullptr;
         ok = ok && DB_CT_RXN_GET_PRODUCTS(rxn, &list, nullptr) == 1;
         UTL_DMEM_FREE(list, __FILE__, __LINE__);
         DB_CT_DELETE_CT(rxn);
         return ok;
       },
       [&] {
         parts = {DB_IMPORT_KPX("CC"), DB_IMPORT_KPX("CCO"), DB_IMPORT_KPX("O")};
       },
       {},
       {}});
  CtTable *rxn = reaction({"CC(=O)O", "OCC"}, {"CC(=O)OCC"}, true);
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_COPY_CT|DB_CT_UTL_DUP_CT", [&] { return kept(DB_CT_RXN_COPY_CT(rxn, 0)); }, {}, {}, {}, true});
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_CREATE_ONE_CT",
                                    [&] {
                                      CtTable *one = nullptr;
                                      int ok = DB_CT_RXN_CREATE_ONE_CT(rxn, &one, nullptr, nullptr);
                                      DB_CT_DELETE_CT(one);
                                      return ok == 1;
                                    },
                                    {},
                                    {},
                                    {},
                                    true});
  kpxtest::sweepAllocationFailures({"GetRxnCoords",
                                    [&] {
                                      double *points = nullptr;
                                      int n = DB_CT_RXN_GET_ALL_COORD(rxn, CtCtCoord2d, &points, nullptr);
                                      UTL_DMEM_FREE(points, __FILE__, __LINE__);
                                      return n == 13;
                                    },
                                    {},
                                    {},
                                    {}});
  std::vector<double> flat(3 * 13, 1.5);
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_SET_ALL_COORD",
       [&] { return DB_CT_RXN_SET_ALL_COORD(rxn, CtCtCoord2d, flat.data(), 13, nullptr) == 1; },
       {},
       {},
       {}});
  DB_CT_DELETE_CT(rxn);
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_FIX_2D_COORDS",
                                    [&] { return DB_CT_RXN_FIX_2D_COORDS(target, 0, nullptr) == 1; },
                                    [&] {
                                      target = reaction({"CCC", "O"}, {"CCCO"}, false);
                                    },
                                    [&] { DB_CT_DELETE_CT(target); },
                                    {}});
}

TEST_F(RxnSerAllocSweep, ProductCoreAndDumpFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *rxn = reaction({"Rx1CCRx2", "Rx3N"}, {"Rx1OC(Rx2)CNRx3"}, false);
  kpxtest::sweepAllocationFailures({"DB_CT_RXN_GET_PRODUCT_CORE",
                                    [&] {
                                      char *text = nullptr;
                                      int ok = DB_CT_RXN_GET_PRODUCT_CORE(rxn, 0, &text, nullptr);
                                      UTL_DMEM_FREE(text, __FILE__, __LINE__);
                                      return ok == 1;
                                    },
                                    {},
                                    {},
                                    {},
                                    true});
  DB_CT_DELETE_CT(rxn);
  CtTable *ct = DB_IMPORT_KPX("CC{G1:N,O}G1C-[rc=x]C[IS=CO;+1]C");
  FILE *sink = fopen("/dev/null", "w");
  DB_CT_DUMP_SET_FP(sink);
  kpxtest::sweepAllocationFailures({"DB_CT_DUMP_CT", [&] { return DB_CT_DUMP_CT(ct) == 1; }, {}, {}, {}, true});
  DB_CT_DUMP_SET_FP(nullptr);
  fclose(sink);
  DB_CT_DELETE_CT(ct);
}

TEST_F(RxnSerAllocSweep, ImagesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"CC{G1:N,O}G1C-[rc=x]C[IS=CO;+1]C<score=5>", "CC+O->CC[s=R](F)O"}) {
    SCOPED_TRACE(text);
    CtTable *ct = DB_IMPORT_KPX(text);
    kpxtest::sweepAllocationFailures({"DB_CT_SER_CT_SAVE",
                                      [&] {
                                        DbCtSerBuffer *buffer = nullptr;
                                        int ok = DB_CT_SER_CT_SAVE(&buffer, ct, 2);
                                        DB_CT_SER_FREE(buffer);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      [&] { return textOf(ct); }});
    DbCtSerBuffer *saved = nullptr;
    ASSERT_EQ(DB_CT_SER_CT_SAVE(&saved, ct, 2), 1);
    kpxtest::sweepAllocationFailures({"DB_CT_SER_CT_RESTORE|DB_CT_SER_DUP_BUFFER",
                                      [&] {
                                        DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(saved);
                                        CtTable *back = nullptr;
                                        int ok = copy != nullptr && DB_CT_SER_CT_RESTORE(copy, &back, 2, 0);
                                        if (ok) DB_CT_SER_DELETE_CT(back);
                                        else DB_CT_SER_FREE(copy);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      {}});
    for (int ascii = 0; ascii <= 1; ++ascii) {
      FILE *f = tmpfile();
      ascii ? DB_CT_SER_SAVE_IN_FILE_ASCII(f, saved) : DB_CT_SER_SAVE_IN_FILE_BIN(f, saved);
      kpxtest::sweepAllocationFailures({ascii ? "DB_CT_SER_GET_FROM_FILE_ASCII" : "DB_CT_SER_GET_FROM_FILE_BIN",
                                        [&] {
                                          rewind(f);
                                          DbCtSerBuffer *read = nullptr;
                                          int ok = ascii ? DB_CT_SER_GET_FROM_FILE_ASCII(f, &read)
                                                         : DB_CT_SER_GET_FROM_FILE_BIN(f, &read);
                                          DB_CT_SER_FREE(read);
                                          return ok == 1;
                                        },
                                        {},
                                        {},
                                        {}});
      fclose(f);
    }
    DB_CT_SER_FREE(saved);
    DB_CT_DELETE_CT(ct);
  }
}

}  // namespace
