// Reactions, the dump and CT images with the 1st, 2nd, 3rd ... allocation
// failing (support/alloc_sweep.h). The layout calls are swept with the 2D
// layout (tests/structure_tools/layout2d/test_ct_rxn_layout_alloc_sweep.cpp).
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/ct_rxn_support.h"
#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"

namespace {

using RxnSerAllocSweep = KpxAllocSweepTest;
using kpxtest::reaction;

TEST_F(RxnSerAllocSweep, ReactionsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Declared outside the lambdas because one of them fills the list and the other uses it up.
  std::vector<CtTable *> parts;
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_CREATE_CT|DB_CT_RXN_ADD_REACTANT|DB_CT_RXN_ADD_PRODUCT|DB_CT_RXN_GET_PRODUCTS",
       [&] {
         CtTable *rxn = DB_CT_RXN_CREATE_CT();
         bool ok = rxn != nullptr;
         for (size_t i = 0; i < parts.size(); ++i) {
           // The part at index 1 goes in as the product and those at 0 and 2 as reactants. The
           // last reactant therefore has to be inserted in front of an existing product, a path
           // that appending alone would not reach.
           bool added = ok && (i == 1 ? DB_CT_RXN_ADD_PRODUCT(rxn, parts[i], nullptr)
                                      : DB_CT_RXN_ADD_REACTANT(rxn, parts[i], nullptr));
           // A part that was not added still belongs to this code, while an added one goes away
           // with the reaction. After the first failure ok stays false, so the remaining parts are
           // not tried but are still deleted here, and each part is released exactly once.
           if (!added) DB_CT_DELETE_CT(parts[i]);
           ok = ok && added;
         }
         CtTable **list = nullptr;
         ok = ok && DB_CT_RXN_GET_PRODUCTS(rxn, &list, nullptr) == 1;
         // The list is still null when an earlier step failed, and rxn is null when its creation
         // failed. Both cleanup calls run on every path.
         UTL_DMEM_FREE(list, __FILE__, __LINE__);
         DB_CT_DELETE_CT(rxn);
         return ok;
       },
       [&] {
         // Makes fresh parts, since a run leaves none behind: each was either deleted on its own
         // or together with the reaction.
         parts = {DB_IMPORT_KPX("CC"), DB_IMPORT_KPX("CCO"), DB_IMPORT_KPX("O")};
       },
       {},
       {}});
  // Built before the sweep starts, so the failing allocations fall in the copy and not in the
  // making of its source.
  CtTable *rxn = reaction({"CC(=O)O", "OCC"}, {"CC(=O)OCC"}, true);
  kpxtest::sweepAllocationFailures(
      {"DB_CT_RXN_COPY_CT|DB_CT_UTL_DUP_CT", [&] { return kept(DB_CT_RXN_COPY_CT(rxn, 0)); }, {}, {}, {}, true});
  DB_CT_DELETE_CT(rxn);
}

TEST_F(RxnSerAllocSweep, DumpFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // The text combines a G1 definition, a bond term and atom terms, so the dump has more to print
  // than plain atoms and bonds.
  CtTable *ct = DB_IMPORT_KPX("CC{G1:N,O}G1C-[rc=x]C[IS=CO;+1]C");
  // Only the result of the dump matters here, so its output is thrown away.
  FILE *sink = fopen("/dev/null", "w");
  DB_CT_DUMP_SET_FP(sink);
  kpxtest::sweepAllocationFailures({"DB_CT_DUMP_CT", [&] { return DB_CT_DUMP_CT(ct) == 1; }, {}, {}, {}, true});
  // The dump keeps the stream it was given. It has to be detached before fclose, or a later dump
  // would write to a closed file.
  DB_CT_DUMP_SET_FP(nullptr);
  fclose(sink);
  DB_CT_DELETE_CT(ct);
}

// Runs once for a structure and once for a reaction, and takes each through saving, restoring, and
// reading back from a binary and a text file.
TEST_F(RxnSerAllocSweep, ImagesFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *text : {"CC{G1:N,O}G1C-[rc=x]C[IS=CO;+1]C<score=5>", "CC+O->CC[s=R](F)O"}) {
    SCOPED_TRACE(text);
    CtTable *ct = DB_IMPORT_KPX(text);
    kpxtest::sweepAllocationFailures({"DB_CT_SER_CT_SAVE",
                                      [&] {
                                        DbCtSerBuffer *buffer = nullptr;
                                        int ok = DB_CT_SER_CT_SAVE(&buffer, ct, 2);
                                        // Freed whether or not the save succeeded; the pointer
                                        // starts as null in case the save never gets as far as
                                        // setting it.
                                        DB_CT_SER_FREE(buffer);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      [&] { return textOf(ct); }});
    // This image is made outside any sweep and is the source for all the restore and file runs
    // below, so none of them may use it up.
    DbCtSerBuffer *saved = nullptr;
    ASSERT_EQ(DB_CT_SER_CT_SAVE(&saved, ct, 2), 1);
    kpxtest::sweepAllocationFailures({"DB_CT_SER_CT_RESTORE|DB_CT_SER_DUP_BUFFER",
                                      [&] {
                                        // Restoring works on a duplicate, which leaves the saved
                                        // image whole for the next run.
                                        DbCtSerBuffer *copy = DB_CT_SER_DUP_BUFFER(saved);
                                        CtTable *back = nullptr;
                                        int ok = copy != nullptr && DB_CT_SER_CT_RESTORE(copy, &back, 2, 0);
                                        // After a successful restore the buffer is released
                                        // through the restored CT, so freeing the copy as well
                                        // would release it twice. After a failed one the copy is
                                        // still ours to free.
                                        if (ok) DB_CT_SER_DELETE_CT(back);
                                        else DB_CT_SER_FREE(copy);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      {}});
    for (int ascii = 0; ascii <= 1; ++ascii) {
      FILE *f = tmpfile();
      // The file is written once, before the sweep, so only the reading meets failing allocations.
      ascii ? DB_CT_SER_SAVE_IN_FILE_ASCII(f, saved) : DB_CT_SER_SAVE_IN_FILE_BIN(f, saved);
      kpxtest::sweepAllocationFailures({ascii ? "DB_CT_SER_GET_FROM_FILE_ASCII" : "DB_CT_SER_GET_FROM_FILE_BIN",
                                        [&] {
                                          // The previous run may have stopped anywhere in the
                                          // file, so each run starts again from the beginning.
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
      // Closing a file from tmpfile also removes it.
      fclose(f);
    }
    DB_CT_SER_FREE(saved);
    DB_CT_DELETE_CT(ct);
  }
}

}  // namespace
