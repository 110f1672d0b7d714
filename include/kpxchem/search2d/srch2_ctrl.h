/* The 2D search's control record: hit mode, comparison switches, limits, the
 * hit callback and the duplicate groups.
 *
 * Frozen layout: the combinatorial search resumes a running search with the
 * caller's control record, and callers address it by word, so the layout
 * must not change. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_CTRL_H
#define KPXCHEM_SEARCH2D_SRCH2_CTRL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_hits.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DbSrch2CkpxStatus; /* status of a combinatorial search, declared by combinatorial/ct_ckpx_cache.h */

/* Called after each recorded hit with the new hit count: negative fails the
 * search, 0 abandons the partial mapping that produced the hit, positive
 * goes on. */
typedef int (*DbSrch2HitFn)(CtTable *structure, void *callbackData, int hitCount, DbSrch2Hits *hits);

/* 1-based pattern atoms; in hit mode 6 two hits are duplicates when every
 * group maps to the same set of structure atoms. */
typedef struct DbSrch2DupGroup {
  int count;
  int *atoms;
} DbSrch2DupGroup;

/* Hit modes (word 0). What a hit count means depends on it: for a benzene
 * ring pattern in benzene, modes 0, 1 and 3 give 12 (every mapping, the
 * ring's symmetry included), 2 and 4 give 1.
 *   0 every mapping (the zero-filled default);
 *   1 every mapping, a symmetric unbranched chain found once;
 *   2 hits that share no structure atom;
 *   3 as 0;
 *   4 one hit per distinct set of structure atoms: "how many times does the
 *     group occur", the count most callers want;
 *   5 one hit per distinct set of structure atoms and bonds;
 *   6 one hit per distinct set of atoms of the duplicate groups (words 15
 *     to 17). */
enum {
  DbSrch2HitsAll = 0,
  DbSrch2HitsSymmetryChecked = 1,
  DbSrch2HitsNonOverlapping = 2,
  DbSrch2HitsAllToo = 3,
  DbSrch2HitsUniqueAtoms = 4,
  DbSrch2HitsUniqueAtomsBonds = 5,
  DbSrch2HitsUniqueGroups = 6
};

/* The caller's control record: 25 words, zero-filled by the caller and only
 * the needed words set. A pattern keeps its own copy. Zero-filled it means:
 * every mapping counted (hit mode 0), charges, isotopes and stereo not
 * compared, no hit limit, no timeout, Markush atoms of the structure
 * expanded; set compareCharges (and compareIsotopes) for the usual
 * substructure semantics. */
typedef struct DbSrch2SrchCtrl {
  int hitMode;                          /* 0 */
  int compareCharges;                   /* 1 */
  int compareIsotopes;                  /* 2 */
  int stereoMode;                       /* 3 */
  int trapInterrupt;                    /* 4 */
  int markCovered;                      /* 5 */
  int maxHits;                          /* 6: 0 no limit */
  int startAtom;                        /* 7: 1-based structure atom of the root, 0 any */
  int rootAtom;                         /* 8: 1-based pattern atom forced as root, 0 by rarity */
  int genericMatching;                  /* 9 */
  int markushExpansion;                 /* 10: 0 all, 1 macros only, 2 none */
  int compareChirality;                 /* 11 */
  int compareBondStereo;                /* 12 */
  DbSrch2HitFn hitCallback;             /* 13 */
  void *callbackData;                   /* 14 */
  int dupGroupCount;                    /* 15 */
  int dupGroupCapacity;                 /* 16 */
  DbSrch2DupGroup *dupGroups;           /* 17: owned by the record */
  int timeout;                          /* 18: wall-clock seconds, 0 none */
  struct DbSrch2CkpxStatus *ckpxStatus; /* 19 */
  int markushByName;                    /* 20 */
  int reactionMap;                      /* 21 */
  int namedGroups;                      /* 22 */
  int exclusiveGroupAtoms;              /* 23 */
  int unspecifiedStereo;                /* 24 */
} DbSrch2SrchCtrl;

KPX_API int DB_SRCH2_ADD_SPECIFIC_DUP(DbSrch2SrchCtrl *ctrl, int count, const int *atoms);
KPX_API int DB_SRCH2_FREE_SPECIFIC_DUPS(DbSrch2SrchCtrl *ctrl);

#ifdef __cplusplus
}
#endif

#endif
