/* Torsion profiles: the module's shared state and helpers.
 *
 * Files: tprof_utl (Log, names, geometry tests, random draws, debug files),
 * tprof_torsion (turns, bumps, torsion lists), tprof_files (the type table,
 * its files and sampling tables), tprof_train (the prepared structure and
 * the matching pass), tprof_conf (the conformer tree and generations),
 * tprof_topo (scores and reorderings).
 *
 * Data model. The type table (tprofModule().types, .typeCount) holds one
 * TprofProfile per torsion type, sorted by ascending priority once loaded;
 * each owns its name, pattern CT, compiled pattern, atom lists and bond
 * profiles (tracked heap). A bond profile keeps TPROF_MAX_BINS bins whatever
 * NBINS says; NBINS (1 to 360) is how many of them are used. Bin b covers
 * b * 2pi / NBINS up to (b + 1) * 2pi / NBINS, with 2pi taken as kTwoPi.
 *
 * The prepared structure (tprofPrepared()) is borrowed: one CT, known by pointer,
 * id and atom and bond counts at preparation. Its torsion hits point into
 * the type table's bond profiles, and in mode 2 its conformer tree (a
 * TprofConformerTree whose arrays live in TprofTreeStore's vectors) links
 * the rigid fragments along the rotatable bonds. A structure becomes the
 * prepared one only when its preparation succeeded; a reordering forgets it.
 *
 * Why static: the table is loaded once and kept until TPROF_COMPLETE, which
 * unloads the module (the next load, the on-demand one of mode 2 included,
 * reads its file again), and the 3D search draws conformers of the prepared
 * structure between calls. One thread at a time.
 *
 * A sampling table holds 360 bin numbers; when fewer were filled from data
 * (fillCount), the filled ones come first, sorted, and draws take only them.
 * The conformer tree cuts fragments at rotatable chain bonds only, so no turn
 * opens a ring; a generation recomputes only the node pairs whose relative
 * position a turn changed (the `moved` signatures).
 *
 * Random numbers: the module's own generator of the C runtime's classic form
 * (tprofRand15, 0 to 32767), which the profile loaders seed; neither the base
 * library's shared generator, which other modules reseed, nor the host's
 * rand() is touched.
 *
 * Failures: only Log lines and return values; callees' errors are cleared
 * where the module goes on. Scratch memory is standard containers, caught at
 * each exported call (std::bad_alloc: the failure value, a level-0 line). */
#ifndef KPX_SEARCH3D_TPROF_INTERNAL_H
#define KPX_SEARCH3D_TPROF_INTERNAL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "kpxchem/search3d/tprof.h"
#include "rarozoduz.h"

inline constexpr double kTwoPi = 6.283185308;
inline constexpr double kRadToDeg = 57.29577950560105;
inline constexpr const char *kTprofDefaultProfile = "TPDefaultProfile.def";

struct TprofModule {
  TprofProfile *types = nullptr;
  int typeCount = 0;
  bool loaded = false;
  std::string version = "Unknown";
  int nbins = TPROF_MAX_BINS;
  double clashScale = 1.0;
  int confFlag = 0;
  DbSrch2SrchCtrl ctrl{};
};

// The arrays of a conformer tree.
struct TprofTreeStore {
  TprofConformerTree tree{};
  std::vector<double> radius, secondRadius, bumps;
  std::vector<int> rotBondBonds, bondAssignment, branchEnds;
  std::vector<TprofRotBond> rotBonds;
  std::vector<TprofNode> nodes;
  std::vector<std::vector<int>> nodeAtoms, nodeChildren;
  std::vector<std::vector<TprofRotBond *>> nodeChildBonds;
  std::vector<TprofBranch> branches;
  std::vector<std::vector<TprofNode *>> branchNodes;
  // Within one generation: the turns each node took since the last bump sum,
  // as a signature; pairs with equal signatures kept their bump.
  std::vector<unsigned long long> moved;
  unsigned long long turnCount = 0;
  std::vector<double> boxes; // per node: low x, y, z, high x, y, z
  double maxRadius = 0.0;
  long long pairBumps = 0;  // node pairs whose bump was summed, and bump totals
  long long bumpTotals = 0; // taken (benchmark figures)
};

struct TprofPrepared {
  CtTable *ct = nullptr;
  int id = 0;
  int atomCount = 0;
  int bondCount = 0;
  std::vector<TprofTorsionHit> hits;
  size_t hitRoom = 0;
  TprofTreeStore *store = nullptr; // mode 2 only
};

TprofModule &tprofModule();
TprofPrepared &tprofPrepared();

// ---- tprof_utl.cpp -------------------------------------------------------
int tprofRand15();                 // 0 to 32767
void tprofSeed(unsigned int seed); // seeds the shared generator
// The structure's first 3D coordinate set (three doubles per atom), or NULL.
double *tprofCoords(CtTable *ct);
// Creates name in the working directory for writing, refusing to follow a
// link; NULL with a level-0 line when it cannot.
FILE *tprofCreateDebugFile(const char *name);
// Prints and clears a pending error (the module goes on).
void tprofDropError();

// ---- tprof_torsion.cpp ---------------------------------------------------
// The torsions about the rotatable bonds, four 1-based atoms each (may throw
// std::bad_alloc).
void tprofFindTorsions(CtTable *ct, std::vector<int> &found);

// ---- tprof_files.cpp -----------------------------------------------------
int tprofLoadFile(const char *path, int mode);
const TprofProfile *tprofTypeWithId(int id);
// A sampling-table entry drawn at random: rand / divisor (divisor 0:
// rand * 360 / 32767), at most 359, over a full table; uniformly over the
// filled entries of a partly filled one.
int tprofDrawEntry(const TprofBondProfile *profile, int divisor);

// ---- tprof_train.cpp -----------------------------------------------------
bool tprofIsPrepared(CtTable *ct);
// Forgets the prepared structure, its torsion hits and its tree.
void tprofForget();
// The conformer tree of the prepared structure, NULL when there is none.
TprofConformerTree *tprofTree();

// ---- tprof_conf.cpp ------------------------------------------------------
TprofTreeStore *tprofCreateTree(CtTable *ct, double scale);
void tprofFreeTree(TprofTreeStore *store);
// Makes the matched bond rotatable (mode 2 of the matching pass).
void tprofAddRotBond(TprofTreeStore *store, int bond, const TprofTorsionHit &hit, int hitNumber, const double *xyz);
bool tprofBuildTree(TprofTreeStore *store);
void tprofListTree(const TprofTreeStore *store);

#endif
