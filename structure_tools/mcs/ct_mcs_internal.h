// Common substructures: fragment growth, the candidate test, clustering by
// levels and query generalisation.
//
// Data model. The growth (ct_mcs_genfrag.cpp) enumerates the connected bond
// sets of one CT with an explicit stack of levels, so its depth costs no
// machine stack. DB_CT_MCS (ct_mcs.cpp) grows fragments of a reference
// molecule and tests each as a query CT in the other molecules; the fragment
// is read from the growth's atom array (0-based atoms), the query is a
// partial copy of the reference molecule. Atoms and bonds are 0-based inside
// the module and 1-based at every call of the core.
//
// Module state, static because the engine serves one search at a time and
// the growth calls back into it: the settings (similarity, score factor and
// weights), the counters (timeouts, growth runs), the time limit (measured
// on the calling thread's CPU clock and polled by the candidate test), the
// list of accepted fragments (hitHead), the quick-reject memory of the
// reference molecule, and the clustering's per-molecule records with their
// working list and similarity mask (ct_mcs_cluster.cpp). What lives beyond
// a call is kept in standard containers or plain new, never on the tracked
// heap, except the CTs: the records' cluster queries (freed by the next
// rebuild) and the bond-class templates (parsed once, kept for the process).
//
// Ownership. Result CTs and their array belong to the context until
// DB_CT_MCS hands them to the caller; skeleton copies belong to the call
// that made them.
//
// Failures. Entry points add their trace name and return 0. The builders of
// ct_mcs_query.cpp clear the errors of their steps and go on with what they
// have, as the clustering forgives a failed growth.
#ifndef KPXCHEM_STRUCTURE_TOOLS_MCS_CT_MCS_INTERNAL_H
#define KPXCHEM_STRUCTURE_TOOLS_MCS_CT_MCS_INTERNAL_H

#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "kpxchem/structure_tools/mcs.h"

// The counts by which candidates and molecules are compared.
struct McsCounts {
  int heavyAtoms = 0;
  int heavyBonds = 0;
  int ringBonds = 0;
  int heteroAtoms = 0;
  int branchAtoms = 0;
  int score = 0;
};

// Counts of a CT (ring flags as they stand) and their score.
McsCounts dbCtMcsCounts(const CtTable *ct);
int dbCtMcsScore(const McsCounts &c);
// Each of the five counts of a no larger than that of b.
bool dbCtMcsCountsFit(const McsCounts &a, const McsCounts &b);

// The query of the atoms selected in ct (an int per atom) with the
// context's atom, bond and ring modes; nullptr with an error pending.
CtTable *dbCtMcsPartialCopy(CtTable *ct, const int *atomSelect, const McsSearchContext *ctx);

// The control record of every search of the module: all mappings with
// symmetric chains once, one hit, widened generic atoms, no Markush expansion.
DbSrch2SrchCtrl dbCtMcsSearchCtrl();

// Settings.
double dbCtMcsSimilarity();
double dbCtMcsClusterFactor();

// The time limit: arm with t seconds (> 0 stored, < 0 the stored limit,
// 0 none); cancel it and the growth run's bound; and the timeout flag.
void dbCtMcsArmLimit(int seconds);
void dbCtMcsCancelLimit();
void dbCtMcsClearTimeout();
void dbCtMcsCountGrowthRun();
long dbCtMcsGrowthRuns();
long dbCtMcsTimeouts();

// Before a growth run of reference molecule ref: sizes and clears the
// quick-reject memory, empties hitHead and starts remembering the outcome of
// each searched atom set. false after a failed allocation.
bool dbCtMcsStartRun(const CtTable *ref);
// After the growth run: forgets those outcomes.
void dbCtMcsEndRun();

// Clustering (ct_mcs_cluster.cpp).
struct McsMoleculeRecord {
  CtTable *molecule = nullptr;
  CtTable *clusterQuery = nullptr;  // owned
  int clusterHits = 0;
  McsCounts cluster;  // the cluster query's counts and score
  int index = 0;
  McsCounts own;  // the molecule's own counts and score
};
// Records of the level and the working list; nullptr when none exist.
std::vector<McsMoleculeRecord *> *dbCtMcsWorkingList();
// The similarity mask while the clustering runs its growth pass, else nullptr.
const std::vector<int> *dbCtMcsActiveMask();
// Rebuilds the records when the call asks for it; false after a failure.
bool dbCtMcsMaybeRebuild(int molCount, CtTable **mols, int level, int prepareMode);
// The clustering step; false after a failure.
bool dbCtMcsCluster(McsSearchContext *ctx, int keepHydrogens, int minAtoms);
int dbCtMcsMemberWeight(const CtTable *ct);

// Query generalisation (ct_mcs_query.cpp).
CtTable *dbCtMcsBuildQuery(CtTable *source, const McsSearchContext *ctx);
// Fills copies (count entries) with the generalised skeleton copies of the
// Markush molecules and the others as they are; the number copied.
int dbCtMcsSkeletonCopies(CtTable **mols, int count, CtTable **copies, int bondMode, int ringMode);
// Rebuilds results[0] against the molecules; 1, or 0 when it stays.
int dbCtMcsRebuildResult(int count, CtTable **searched, CtTable **results, int ringMode, CtTable **callers);
// Removes the ring query from the bonds that are ring bonds in ct itself.
void dbCtMcsDropImpliedRingQueries(CtTable *ct);

#endif
