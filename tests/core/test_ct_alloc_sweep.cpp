// The core's entry families with the 1st, 2nd, 3rd ... allocation failing
// (support/alloc_sweep.h): copying, merging, splitting, renumbering,
// CT-attribute editing, Markush loading and ring perception, over a few
// molecules of the shared sets and small fixtures. A copy, merge or split is
// complete when classifying its Markush definitions runs short: it succeeds
// with that failure pending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

// Puts each core call into a record for the sweep: a name, the call, closures that build and drop
// its CT, and a snapshot of what a failed call has to leave unchanged. Calls that only read their
// input share one CT over the whole sweep. Calls that change it work on the fixture's target,
// which the setup closure builds anew. The texts returned here drive the copy, attribute and ring
// tests; the remaining tests use molecules or files written for one purpose.
std::vector<std::string> sweepTexts() {
  std::vector<std::string> texts = {
      "N[+1](=O)O[-1].Na[+]", "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1",
      "CC{G1:N}{G2:O}G1",     "C[1;c=Y:charge=1|charge=-1;R]C=[S=E]CCO<name=a;flag>",
      "C[s=R](F)(Cl)Br",
  };
  for (std::string &line : kpxtest::sharedDataLines("wehi10k.kpx", 2)) texts.push_back(line);
  return texts;
}

using CtAllocSweep = KpxAllocSweepTest;

TEST_F(CtAllocSweep, CopyMergeSplitAndRenumberFailCleanly) {
  // Stands before the first import, so a test that stops here has no CT to delete.
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(ct, nullptr);
    // Copying, merging and splitting must leave ct alone, so one snapshot of it serves all three
    // sweeps below.
    auto inputs = [&] { return textOf(ct); };
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_DUP_CT", [&] { return kept(DB_CT_UTL_DUP_CT(ct, 0)); }, {}, {}, inputs, true});
    std::vector<int> half;
    // Atom numbers start at 1 here and the half is rounded up: 5 atoms select 1, 2, 3, and a
    // single atom still selects itself, so the selection is not empty for a CT with atoms.
    for (int atom = 1; atom <= (ct->atomCount + 1) / 2; ++atom) half.push_back(atom);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_COPY_CT",
                                      [&] {
                                        int *map = nullptr;  // a module array
                                        return kept(DB_CT_UTL_COPY_CT(ct, (int)half.size(), half.data(), &map, 0));
                                      },
                                      {},
                                      {},
                                      inputs,
                                      true});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_MERGE_CTS",
                                      [&] {
                                        // The same CT is passed twice, so the snapshot of ct also
                                        // shows that merging takes nothing away from its inputs.
                                        CtTable *both[2] = {ct, ct};
                                        return kept(DB_CT_UTL_MERGE_CTS(2, both));
                                      },
                                      {},
                                      {},
                                      inputs,
                                      true});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_SPLIT_CT",
                                      [&] {
                                        // These start as null because the three frees below run
                                        // whether or not the split succeeded.
                                        int count = 0, *frags = nullptr, *numbers = nullptr;
                                        CtTable **pieces = nullptr;
                                        int ok = DB_CT_UTL_SPLIT_CT(ct, &count, &pieces, &frags, &numbers);
                                        // The pieces are CTs of their own and are deleted first,
                                        // while the array that lists them still exists; after a
                                        // failed split no piece is touched.
                                        for (int i = 0; ok && i < count; ++i) DB_CT_DELETE_CT(pieces[i]);
                                        UTL_DMEM_FREE(pieces, __FILE__, __LINE__);
                                        UTL_DMEM_FREE(frags, __FILE__, __LINE__);
                                        UTL_DMEM_FREE(numbers, __FILE__, __LINE__);
                                        return ok == 1;
                                      },
                                      {},
                                      {},
                                      inputs,
                                      true});
    // Renumbering changes its CT: each run gets a fresh copy.
    std::vector<int> reversed;
    // Unlike the selection above, this map holds 0-based indexes: 3 atoms give 2, 1, 0.
    for (int i = ct->atomCount - 1; i >= 0; --i) reversed.push_back(i);
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_RENUMBER_CT", [&] { return DB_CT_UTL_RENUMBER_CT(target, reversed.data()) == 1; },
         [&] { target = DB_CT_UTL_DUP_CT(ct, 0); }, [&] { DB_CT_DELETE_CT(target); }, [&] { return textOf(target); }});
    // Has to wait until the last sweep is done: the closures hold ct by reference, and the
    // renumbering setup duplicates it for each run.
    DB_CT_DELETE_CT(ct);
  }
}

// Renumbering prepares the moved coordinate arrays and the new key texts of
// atom-keyed lists before it changes anything: a shortage at any of them
// fails with the CT as it was and nothing of the plan left behind.
TEST_F(CtAllocSweep, RenumberingWithCoordinatesAndKeyedListsFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  auto fresh = [&] {
    target = DB_IMPORT_KPX("CC(=O)NC");
    const int n = target->atomCount;
    for (int type : {CtCtCoord2d, CtCtCoord3d}) {
      // Three doubles for each atom, for the 2D points as well as the 3D ones.
      double *xyz = (double *)UTL_DMEM_CALLOC((size_t)n * 3, sizeof(double), __FILE__, __LINE__);
      // Gives every coordinate its own value, so a value left in the wrong place shows in the
      // snapshot. With 5 atoms i runs from 0 to 14, less than the step of 100 between types, so
      // the two arrays share no value.
      for (int i = 0; i < 3 * n; ++i) xyz[i] = type * 100 + i;
      DB_CT_SET_CT_ATTR(target, type, xyz, n);
    }
    // A list keyed by atom 1 with atom 2 as its one member. The reversal makes atom 1 into atom 5,
    // so the key needs a new text and not just a changed number.
    int *dative = (int *)UTL_DMEM_ALLOC(sizeof(int), __FILE__, __LINE__);
    dative[0] = 2;
    DB_CT_SET_CT_ATTR(target, CtCtDativeBond, CtAttrListAtoms, nullptr, UTL_DSTR_SAVE("1", __FILE__, __LINE__), 1,
                      dative);
  };
  // The text, the coordinates and the list key.
  auto inputs = [&] {
    std::string text = textOf(target);
    for (int a = 0; a < target->ctAttrCount; ++a) {
      const CtAttribute &attr = target->ctAttrs[a];
      // value.i is the atom count given when the points were set, so 5 atoms add 15 numbers to the
      // snapshot.
      if (attr.type == CtCtCoord2d || attr.type == CtCtCoord3d)
        for (int i = 0; i < 3 * attr.value.i; ++i) text += " " + std::to_string(attr.secondValue.points[i]);
      else if (attr.type == CtCtDativeBond)
        text += std::string(" key ") + attr.value.list->key;
    }
    return text;
  };
  // Written out for the five atoms of CC(=O)NC; another molecule in the setup needs a map with one
  // entry for each of its atoms.
  const std::vector<int> reversed = {4, 3, 2, 1, 0};
  kpxtest::sweepAllocationFailures({"DB_CT_UTL_RENUMBER_CT",
                                    [&] { return DB_CT_UTL_RENUMBER_CT(target, reversed.data()) == 1; }, fresh,
                                    [&] { DB_CT_DELETE_CT(target); }, inputs});
}

TEST_F(CtAllocSweep, AttributeEditingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    // The three closures are made once for each text and shared by the sweeps below, since they
    // all act on the fixture's target.
    auto fresh = this->fresh(line);
    auto drop = this->drop();
    auto inputs = this->inputs();
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_ADD_ANY_ATOM_ATTR",
         [&] { return DB_CT_UTL_ADD_ANY_ATOM_ATTR(target, 1, CtAtomFormalCharge, 1, 0) > 0; }, fresh, drop, inputs});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_ADD_ANY_ATOM_ATTR",
                                      [&] { return DB_CT_UTL_ADD_ANY_ATOM_ATTR(target, 1, CtAtomIsotope, 13) > 0; },
                                      fresh, drop, inputs});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR",
                                      [&] { return DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(target, 1, CtAtomIsotope, 14) > 0; },
                                      [&] {
                                        // Isotope 13 is added during setup and not in the call
                                        // under test, so the change to 14 finds an attribute to
                                        // modify.
                                        fresh();
                                        DB_CT_UTL_ADD_ANY_ATOM_ATTR(target, 1, CtAtomIsotope, 13);
                                      },
                                      drop, inputs});
  }
}

// A typed bond comes back with its type, or the call fails: never a bond
// whose type could not be given with the shortage pending.
TEST_F(CtAllocSweep, TypedBondCreationFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  struct Case {
    int type;
    unsigned int mask;
  };
  // The mask is the simple type expected when the bond is read back, one bit for each type.
  const Case cases[] = {{CtBondSingle, 1}, {CtBondDouble, 2}, {CtBondTriple, 4}, {CtBondAromatic, 8}};
  // Two atoms with no bond between them, so that bond 1-2 is a new one.
  auto fresh = this->fresh("C.C");
  auto drop = this->drop();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    kpxtest::sweepAllocationFailures({"DB_CREATE_XBOND",
                                      [&] {
                                        const int bond = DB_CT_CREATE_XBOND(target, 1, 2, c.type);
                                        // No bond counts as a clean failure. A returned bond goes
                                        // on to the checks, even in a run where an allocation
                                        // failed, which is how a bond without its type would be
                                        // caught.
                                        if (bond == 0) return false;
                                        int count = 0;
                                        EXPECT_EQ(DB_CT_GET_BOND_SIMPLETYPE(target, bond), c.mask);
                                        EXPECT_EQ(DB_CT_GET_BOND_TYPE(target, bond, &count, nullptr), c.type);
                                        return true;
                                      },
                                      fresh, drop});
  }
}

TEST_F(CtAllocSweep, RingPerceptionFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : sweepTexts()) {
    SCOPED_TRACE(line);
    auto fresh = this->fresh(line);
    auto drop = this->drop();
    auto inputs = this->inputs();
    kpxtest::sweepAllocationFailures(
        {"DB_CT_UTL_FIND_RINGS", [&] { return DB_CT_UTL_FIND_RINGS(target) == 1; }, fresh, drop, inputs});
  }
}

TEST_F(CtAllocSweep, MarkushLoadingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // A writable array, because mkstemp replaces the X characters in place; the later steps use the
  // resulting name.
  char path[] = "/tmp/kpx_sweep_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Covers a comment line, G1 defined twice, a definition in a namespace continued over a line end
  // by a backslash, and two definitions on one line, of which G3 refers to the G4 that follows it.
  std::string lines = "# definitions\n{G1:C}\n{G1:N,O}\n{@ns:Alk:C,\\\nCC}\n{G3:CG4}{G4:N}\n";
  ASSERT_EQ(write(fd, lines.data(), lines.size()), (ssize_t)lines.size());
  close(fd);
  MarkushDefMap *map = nullptr;
  capture();  // the loader reports each definition it could not keep
  kpxtest::sweepAllocationFailures({"DB_CT_MARKUSH_READ_DEFS_MAP|DB_CT_MARKUSH_READ_DEFS",
                                    [&] { return DB_CT_MARKUSH_READ_DEFS_MAP(map, path) == 1; },
                                    [&] { map = DB_CT_MARKUSH_NEWMAP(); },
                                    [&] {
                                      // The definitions go first, as they are reached through the
                                      // map that the next call deletes.
                                      DB_CT_MARKUSH_FREE_DEFS_MAP(map);
                                      DB_CT_MARKUSH_DELMAP(map);
                                    }});
  // Parts read from a file into a definition of a CT.
  std::string parts;
  for (int i = 0; i < 12; ++i) parts += "CC\n";
  // Opening the stream truncates the file, so the parts replace the definitions under the same
  // path. The temporary stream is closed at the end of this statement, which puts the text on disk
  // before the sweep reads it.
  std::ofstream(path) << parts;
  CtTable *ct = nullptr;
  kpxtest::sweepAllocationFailures(
      {"DB_CT_MARKUSH_LOAD_FROM_FILE",
       [&] { return DB_CT_MARKUSH_LOAD_FROM_FILE(DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, "G1")) == 1; },
       [&] { ct = DB_IMPORT_KPX((std::string("CG1{G1:@FILE=") + path + "}").c_str()); }, [&] { DB_CT_DELETE_CT(ct); }});
  // Ends the capture begun before the first sweep; the reports themselves are not compared.
  captured();
  // The file has to last until here, because the runs of both sweeps read it again.
  unlink(path);
}

// Binding references to their definitions, and moving definitions between
// CTs (a move that fails part way may leave some moved: each stays in one of
// the two CTs, so only the heap and the error are checked).
TEST_F(CtAllocSweep, MarkushBindingFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  CtTable *source = nullptr;
  // The first text defines nothing itself, the second refers to one of its two definitions, and
  // the third reaches G2 only through the definition of G1.
  for (const char *text : {"CCHet", "CC{G1:N}{G2:O}G1", "CG1{G1:CG2}{G2:N,O}"}) {
    SCOPED_TRACE(text);
    kpxtest::sweepAllocationFailures({"DB_CT_CONNECT_DEFS",
                                      [&] {
                                        char *message = nullptr;
                                        // Success is 0 for this call, not 1 as for most calls in
                                        // these tests.
                                        return DB_CT_CONNECT_DEFS(target, &message) == 0;
                                      },
                                      [&] { target = DB_IMPORT_KPX(text); }, [&] { DB_CT_DELETE_CT(target); },
                                      [&] { return textOf(target); }});
    kpxtest::sweepAllocationFailures({"DB_CT_MARKUSH_ADD_NEW_TO_CT",
                                      [&] { return DB_CT_MARKUSH_ADD_NEW_TO_CT(target, source) == 1; },
                                      [&] {
                                        target = DB_IMPORT_KPX(text);
                                        // G1 is also defined in two of the target texts, while G3
                                        // and the namespaced G4 are new to all of them.
                                        source = DB_IMPORT_KPX("CC{G1:N}{G3:S}{@ns:G4:O}");
                                      },
                                      [&] {
                                        // Both CTs are deleted after each run, so a definition is
                                        // released whichever of them holds it by then.
                                        DB_CT_DELETE_CT(target);
                                        DB_CT_DELETE_CT(source);
                                      }});
  }
}

}  // namespace
