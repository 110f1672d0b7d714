/* Common substructures: the growth of connected fragments of a CT, the
 * maximum common substructure of a set of molecules, its settings and
 * reports, and the clustering of molecules by common substructures level by
 * level (DB_CT_MCS with clusterMode). */
#ifndef KPXCHEM_STRUCTURE_TOOLS_MCS_H
#define KPXCHEM_STRUCTURE_TOOLS_MCS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fragment growth --------------------------------------------------------
 * Called once for every connected fragment with at least the report
 * threshold of atoms: atomIn and bondIn hold 1 per atom and bond of the
 * fragment (0-based, read only); parentAccepted is 1 when the previous call
 * was for this fragment's parent and extended it. The result 0 fails the
 * growth; otherwise *verdict decides: -1 stop, 0 do not extend, else extend. */
typedef int (*DbCtGenfragFn)(CtTable *ct, const int *atomIn, const int *bondIn, int parentAccepted, void *arg,
                             int *verdict);

/* 1 when the enumeration ended (also after a stop by the verdict or an
 * interrupt, and at once for a NULL ct); 0 after a failed allocation or when
 * fn returned 0. Hydrogen atoms take part only with keepHydrogens; atoms
 * other than elements and generic atoms split the CT. fn may be NULL. */
KPX_API int DB_CT_GENFRAG_GROW(CtTable *ct, int keepHydrogens, DbCtGenfragFn fn, void *arg);
/* The bound that prunes the growth: only branches that can still exceed
 * minAtoms atoms (or reach them with more than minBonds bonds) are grown.
 * Callable from inside the callback. */
KPX_API void DB_CT_GENFRAG_GROW_SET_MIN(int minAtoms, int minBonds);
/* DB_CT_GENFRAG_SET_VERBOSE, which does nothing, is declared with the other
 * no-op names in kpxchem/perception/ct_rot_bonds.h. */

/* ---- Maximum common substructure ------------------------------------------
 * The record DB_CT_MCS hands to the growth as the callback argument. */
typedef struct McsSearchContext {
  int molCount;
  CtTable **mols; /* borrowed */
  int referenceIndex;
  int resultCount;
  int resultCapacity;
  CtTable **results; /* owned until handed to the caller */
  int bestHeavyAtoms;
  int bestHeavyBonds;
  int bestRingBonds;
  int bestHeteroAtoms;
  int bestBranchAtoms;
  int bestScore;
  int maxResults;
  int examined;
  int atomMode;
  int bondMode;
  int ringMode;
  int requiredHits;
  int *memberFlags; /* the caller's array or NULL */
  int missLimit;
  int bestMisses;
  int bestHits;
  int memberWeight;
  int clusterMode;
  int timeLimit;
  int level;
} McsSearchContext;

/* An accepted fragment of the running growth: one bit per atom and bond of
 * the reference molecule, 32 a word. */
typedef struct McsHitEntry {
  unsigned int *atomBits;
  unsigned int *bondBits;
  int atomCount;
  int bondCount;
  struct McsHitEntry *next;
} McsHitEntry;

/* Accepted fragments of the running growth, newest first; emptied before
 * each growth run. */
KPX_API extern McsHitEntry *hitHead;

/* The largest substructure common to molecules (each one connected
 * fragment), grown from a reference molecule and searched in the others.
 *   molCount, mols   the molecules (at least 1); borrowed.
 *   maxResults       how many equally good fragments to return at most.
 *   keepHydrogens    non-zero lets hydrogen atoms take part; 0 compares the
 *                    heavy atoms only.
 *   atomMode         bits: 1 atoms become Any/Hev, 2 N, O, P and S become
 *                    "Het", 4 generalise Markush molecules first; 0 compares
 *                    elements.
 *   bondMode         bits: 1 chain bonds, 2 ring bonds lose their type, 4 as
 *                    in atomMode; 0 compares bond types exactly.
 *   ringMode         non-zero: a ring bond matches only a ring bond, a chain
 *                    bond only a chain bond.
 *   minHits          0: the fragment must be in every molecule. A positive
 *                    value asks for min(molCount, minHits) molecules and
 *                    SKIPS the plain search, so only the clustering step
 *                    (clusterMode) can give a result: 0 for a plain MCS.
 *   minAtoms         the smallest fragment offered, in atoms.
 *   clusterMode      non-zero (with maxResults 1 and memberFlags) runs the
 *                    level-wise clustering; 0 for a plain MCS.
 *   timeLimit        CPU time in seconds (not wall clock, not ms); 0 none,
 *                    negative the stored limit. The search first runs up to
 *                    10 x the limit and, after each better fragment, at most
 *                    the limit more; MCS_GET_NUM_TIMEOUTS counts the stops.
 *   level            clustering level; 0 for a plain MCS.
 *   resultCount, results  out: the fragments (below).
 *   memberFlags      molCount ints or NULL: clustering membership.
 *   hitCount         out: molecules that contain the result.
 *   examinedCount    out: candidate fragments examined.
 *   prepareMode      2 or more: every molecule is prepared for search,
 *                    mixtures are refused and the reference is chosen (the
 *                    fewest rings, then bonds); -2 rebuilds the clustering
 *                    records; other values take mols[0] as the reference
 *                    unprepared (the caller has prepared them).
 * 1 on success (also after a timeout), 0 on failure. results receives a new
 * array (UTL_DMEM_FREE) of resultCount query CTs owned by the caller
 * (DB_CT_DELETE_CT each), NULL when there are none. Per-molecule records, made when level changes to a
 * non-zero value or with prepareMode -2, stay for later calls: they are
 * matched to mols by position and filter its searches by counts, and a
 * molCount above the number of molecules left in them is refused. */
KPX_API int DB_CT_MCS(int molCount, CtTable **mols, int maxResults, int keepHydrogens, int atomMode, int bondMode,
                      int ringMode, int minHits, int minAtoms, int clusterMode, int timeLimit, int level,
                      int *resultCount, CtTable ***results, int *memberFlags, int *hitCount, int *examinedCount,
                      int prepareMode);
/* The candidate test that DB_CT_MCS passes to the growth (arg: a
 * McsSearchContext). */
KPX_API int DB_CT_MCS_CALLBACK(CtTable *ct, const int *atomIn, const int *bondIn, int parentAccepted, void *arg,
                               int *verdict);
/* The number of molecules among mols (count of them) that contain query;
 * flags (count entries or NULL) receives 1 for each. */
KPX_API int DB_CT_MCS_SEARCH(CtTable *query, int count, CtTable **mols, int *flags);
/* Returns the atom count; *rings receives bonds - atoms + 1 and *bonds the
 * bond count. */
KPX_API int DB_CT_MCS_ORDERINFO(CtTable *ct, int *rings, int *bonds);

/* Similarity of molecule sizes in the clustering (0.4 at process start): a
 * value outside [0, 1] is refused (0); else 1 when it differs from 0.4. */
KPX_API int MCS_SET_SIMILARITY(double similarity);
/* Cluster score factor and the score weights of ring bonds, hetero atoms and
 * branch atoms (0.8, 2, 4, 2 at process start); returns how many of them
 * differ from 1.0, 3, 5 and 2. */
KPX_API int MCS_SET_WEIGHTING_FACTORS(double clusterFactor, int ringWeight, int heteroWeight, int branchWeight);
/* The number of timeouts since process start; *runs (when given) receives
 * the number of fragment growths the searches started. */
KPX_API int MCS_GET_NUM_TIMEOUTS(int *runs);

#ifdef __cplusplus
}
#endif

#endif
