// Stereocentre and symmetry tests, double-bond and 3D chirality perception,
// the stereo clean-up, the meso test, CIP priorities and stereo conversion
// with the 1st, 2nd, 3rd ... allocation failing (support/alloc_sweep.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define KPX_DEFINE_FAILING_NEW  // this program's one definition
#include "support/failing_new.h"

#include "kpxchem.h"
#include "perception/sweep_texts.h"
#include "support/kpx_alloc_sweep_test.h"
#include "support/shared_data.h"

namespace {

using StereoAllocSweep = KpxAllocSweepTest;

// Runs the stereo calls of the library while allocations fail one after another. Each test walks a
// set of molecule texts and hands the sweep three parts: fresh(line) to build the shared target, a
// lambda that makes the calls on it, and drop() to get rid of it. The lambda reports true for a
// completed run and false for a failed one, so it has to tell a negative result or a pending error
// from an ordinary "no". Since some calls edit the target, every sweep gets its own fresh(line).
std::vector<std::string> stereoTexts() {
  // The written texts mix centres without a stereo value, centres with s=R, s=S and s=U, and
  // double bonds with s=N and s=U, the last of them inside an eight-membered ring.
  std::vector<std::string> texts = {
      "CC(O)CC",
      "CS(=O)CC(O)CC",
      "OC(=O)C[s=R](O)C(O)C[s=S](O)C(=O)O",
      "CN[1]CCC[s=U](O)CC@1",
      "CCC(CC)=[S=N]CC",
      "CS(C)=[S=U]O",
      "C[1]=[S=N]CCCCCCC@1",
  };
  // These are added to the seven written texts, which still run if the shared set yields nothing.
  for (std::string &line : kpxtest::sharedDataLines("stereo.kpx", 3)) texts.push_back(line);
  return texts;
}

TEST_F(StereoAllocSweep, StereocentreTestsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : stereoTexts()) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_IS_CHIRAL_TYPE|DB_CT_CHIRAL_IS_CHIRAL|DB_CT_CHIRAL_IS_ZE",
                                      [&] {
                                        // The calls take atom numbers from 1 while the atoms array
                                        // starts at 0: atom 1 is target->atoms[0].
                                        for (int atom = 1; atom <= target->atomCount; ++atom) {
                                          // Only a negative result is a failure. Zero is a valid
                                          // answer, so an atom that is no stereocentre does not
                                          // end the run.
                                          if (DB_CT_CHIRAL_IS_CHIRAL_TYPE(target, atom, 1, 1, 0, nullptr, nullptr) < 0)
                                            return false;
                                          if (DB_CT_CHIRAL_IS_ASYM(target, atom, nullptr) < 0) return false;
                                          // The range test comes first in the && chain, so an atom
                                          // with no neighbours or with five is never passed to
                                          // this call and cannot end the run through it.
                                          if (target->atoms[atom - 1].neighbourCount >= 1 &&
                                              target->atoms[atom - 1].neighbourCount <= 4 &&
                                              DB_CT_CHIRAL_IS_CHIRAL(target, atom, 3, nullptr) < 0)
                                            return false;
                                        }
                                        // Bonds are numbered from 1 here, unlike in the symmetry
                                        // test below, which passes them from 0.
                                        for (int bond = 1; bond <= target->bondCount; ++bond)
                                          if (DB_CT_CHIRAL_IS_ZE(target, bond, nullptr) < 0) return false;
                                        return true;
                                      },
                                      fresh(line), drop()});
  }
}

TEST_F(StereoAllocSweep, SymmetryTestsFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const char *line : {"CC[1]CCC(O)CC@1", "CC(C)=C(C)CC", "CC(C)O<coord3d=0,0,1, 0,0,0, 1,0,-0.5, -1,0,-0.5>"}) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_IS_BOND_SYMM|DB_CT_UTL_CHECK_ATOM_SYMM",
                                      [&] {
                                        for (int bond = 0; bond < target->bondCount; ++bond) {
                                          int second = 0;
                                          DB_CT_UTL_IS_BOND_SYMM(target, bond, 1, &second);
                                          // The result of the call is ignored, so the error state
                                          // is the only sign of a failure. It is read after each
                                          // of the two calls, so that the second never starts with
                                          // an error of the first pending.
                                          if (UTL_ERROR_IS_SET()) return false;
                                          DB_CT_UTL_IS_BOND_SYMM(target, bond, 0, &second);
                                          if (UTL_ERROR_IS_SET()) return false;
                                        }
                                        return true;
                                      },
                                      [&] {
                                        // fresh(line) only returns the builder; the second pair of
                                        // brackets runs it. The target must exist before its rings
                                        // can be found, and both steps belong to the set-up, not
                                        // to the calls under test.
                                        fresh(line)();
                                        DB_CT_UTL_FIND_RINGS(target);
                                      },
                                      drop(), inputs()});
  }
}

TEST_F(StereoAllocSweep, PerceptionFromCoordinatesFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // In the first text the double bond runs from (0,0) to (1,0), with one end carbon above it at y
  // = 0.87 and the other below at y = -0.87, a trans drawing. The second has stereo values but no
  // coordinates. In the third, one end of the double bond carries two ethyl groups, so exchanging
  // them changes nothing.
  for (const char *line : {"CC=CC<coord2d=(-0.5,0.87),(0,0),(1,0),(1.5,-0.87)>", "CC=[S=N]CC(C)=[S=E]CC",
                           "CCC(CC)=CC<coord2d=(0,1),(0,0),(1,0),(2,0),(3,0),(1,-1),(2,-1)>"}) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_STEREO_PERCEIVE_MARK_RING",
                                      [&] { return DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(target, 8) == 1; }, fresh(line),
                                      drop()});
  }
  // The centre sits at the origin with its neighbours on alternate corners of a cube, a regular
  // tetrahedron. The first text has four different neighbours; the second repeats a carbon.
  for (const char *line : {"CH(F)(Cl)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>",
                           "CH(C)(C)Br<coord3d=0,0,0, 1,1,1, 1,-1,-1, -1,1,-1, -1,-1,1>"}) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_CHIRAL_PERCEIVE",
                                      [&] { return DB_CT_UTL_CHIRAL_PERCEIVE(target, 1, 1) == 1; }, fresh(line),
                                      drop()});
  }
}

TEST_F(StereoAllocSweep, CleanUpCheckAndMarkingFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : stereoTexts()) {
    SCOPED_TRACE(line);
    // The clean-up may change the target, so the two sweeps after it build theirs again from the
    // text. Zero or more counts as success here, whereas the check below must give exactly 1.
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES",
                                      [&] { return DB_CT_UTL_CLEAN_STEREO_ATTRIBUTES(target, 8) >= 0; }, fresh(line),
                                      drop()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_CHECK_STEREO_ATTRIBUTES",
                                      [&] { return DB_CT_UTL_CHECK_CHIRAL_ATTRIBUTES(target) == 1; }, fresh(line),
                                      drop()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_MARK_CHIRAL_CENTERS",
                                      [&] { return DB_CT_UTL_MARK_CHIRAL_CENTERS(target, 1, 1, 1) >= 0; }, fresh(line),
                                      drop()});
  }
}

// Removing stereo values the CT cannot carry is the call's warning, not a failure.
bool converted(int result) {
  // Example: result 0 with INVALID_STEREO_SPECIFICATION pending is cleared and then counts as
  // success; result 0 with any other code stays pending and counts as failure.
  if (result == 0 && (UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") || UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")))
    UTL_ERROR_CLEAR();
  // This must follow the clearing above, because it reads the error state again. A result of 1 is
  // accepted without looking at that state.
  return result == 1 || !UTL_ERROR_IS_SET();
}

TEST_F(StereoAllocSweep, CipPrioritiesAndStereoConversionFailCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  for (const std::string &line : kpxtest::perceptionSweepTexts()) {
    SCOPED_TRACE(line);
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_CHIRAL_CONVERT_ALL",
                                      [&] { return converted(DB_CT_UTL_CHIRAL_CONVERT_ALL(target, 1, 1)); },
                                      fresh(line), drop(), inputs()});
    kpxtest::sweepAllocationFailures({"DB_CT_UTL_MAKE_NI_FORMAT|DB_CT_UTL_CHIRAL_CONVERT_ALL",
                                      [&] { return DB_CT_UTL_MAKE_NI_FORMAT(target) == 1; }, fresh(line), drop()});
    // Ranked atoms: those with the neighbours a ranking needs.
    fresh(line)();
    // Found once in a plain run before the sweep. An atom whose ranking is refused would otherwise
    // make the lambda return false even when no allocation fails.
    std::vector<int> ranked;
    // Filled by the ranking calls and never read; only their sign matters here.
    int order[4];
    for (int atom = 1; atom <= target->atomCount; ++atom)
      if (DB_CT_CHIRAL_GET_RS_PRIORITY(target, atom, order, nullptr) >= 0) ranked.push_back(atom);
    // A refused atom may have left an error pending, which must not reach the sweep.
    UTL_ERROR_CLEAR();
    // Releases the probe's target before the sweep builds its own. The numbers kept in ranked
    // still fit, as the same text is parsed again.
    drop()();
    kpxtest::sweepAllocationFailures({"DB_CT_CHIRAL_GET_RS_PRIORITY",
                                      [&] {
                                        // With no ranked atom the loop is empty and the run
                                        // succeeds at once.
                                        for (int atom : ranked)
                                          if (DB_CT_CHIRAL_GET_RS_PRIORITY(target, atom, order, nullptr) < 0)
                                            return false;
                                        return true;
                                      },
                                      fresh(line), drop(), inputs()});
  }
}

TEST_F(StereoAllocSweep, MesoTestFailsCleanly) {
  KPX_SKIP_WITHOUT_COUNTDOWN();
  // Two neighbouring centres with the same substituents, one R and one S, mirror each other. The
  // answer is therefore 1, and the lambda can treat anything else as a failed run.
  const std::string line = "OHC(=O)C[s=R]H(OH)C[s=S]H(OH)C(=O)OH";
  kpxtest::sweepAllocationFailures(
      {"DB_CT_MESO_IS_MESO", [&] { return DB_CT_MESO_IS_MESO(target) == 1; }, fresh(line), drop()});
}

}  // namespace
