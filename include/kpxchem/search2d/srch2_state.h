/* The state of one running 2D search: the mapping work record, the search
 * tree, the stereo, relative-group and range bookkeeping, and the calls that
 * run or resume the level search on them.
 *
 * Frozen layout: the combinatorial search resumes a running search with a
 * search state of its own (SRCH2_EXPAND_STRUCT_MARKUSH), so the layout of
 * these records must not change. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_STATE_H
#define KPXCHEM_SEARCH2D_SRCH2_STATE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_hits.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbSrch2SearchState DbSrch2SearchState;
typedef struct DbSrch2Mapping DbSrch2Mapping;
typedef struct DbSrch2TreeNode DbSrch2TreeNode;
typedef struct DbSrch2PolySupport DbSrch2PolySupport; /* polymer searches */

struct CkpxSearchCache; /* per-search cache of a combinatorial structure, declared by combinatorial/ct_ckpx_cache.h */

/* The mapping work record of one search. */
struct DbSrch2Mapping {
  int *used;      /* per structure atom */
  int *absorbed;  /* per structure atom */
  int entryCount; /* pattern atoms + 1 */
  DbSrch2AtomMap *atomMaps;
  DbSrch2AtomMap *choiceAtoms;
  int bondCount;
  int *bondMap; /* per pattern bond; -1 unmapped */
};

/* Tree node kinds. */
enum { DbSrch2NodeRoot = 0, DbSrch2NodeExtension = 1, DbSrch2NodeRingClosure = 2 };

struct DbSrch2TreeNode {
  int kind;
  int atom; /* 0-based pattern atom (far end for a ring closure) */
  int fromAtom;
  int neighbourSlot;
  CtBond *bond; /* pattern bond, NULL for a root */
};

typedef DbSrch2TreeNode *DbSrch2SearchTree;

typedef struct DbSrch2StereoDef {
  int atom1;
  int atom2;
  int ref1[2];
  int ref2[2];
  int value; /* CtBondStereoValue */
} DbSrch2StereoDef;

typedef struct DbSrch2ChiralDef {
  int centre;
  int neighbours[4];
  int parity; /* 5 N, 6 I */
  int modifier;
  int group;
} DbSrch2ChiralDef;

typedef struct DbSrch2RelGroup {
  int relation; /* 0 none, 1 same, 2 inverted */
  int modifier;
  int group;
  int partner;
} DbSrch2RelGroup;

/* Up to this many relative stereo groups per table. */
#define DB_SRCH2_MAX_REL_GROUPS 100

typedef struct DbSrch2RxTrack {
  int patternAtom;
  int structureAtom;
  int atomCount;
  int *atoms;        /* ascending */
  CtAtom *groupAtom; /* floating, owned */
} DbSrch2RxTrack;

typedef struct DbSrch2RangeRefs {
  MarkushDef **defs;
  int count;
  int capacity; /* grows by 16 */
} DbSrch2RangeRefs;

/* The part of a pattern that one search works on. */
struct DbSrch2SearchState {
  DbSrch2Mapping mapping;
  int stereoDefCount;
  DbSrch2StereoDef *stereoDefs;
  int chiralDefCount;
  DbSrch2ChiralDef *chiralDefs;
  int chainFlag;
  int chainEnd;
  struct CkpxSearchCache *ckpxCache;
  int rangeRefFlag;
  DbSrch2RangeRefs *rangeRefs;
  int patternRelGroupCount;
  int structRelGroupCount;
  DbSrch2RelGroup *patternRelGroups;
  DbSrch2RelGroup *structRelGroups;
  unsigned char *pairingMatrix;
  int polymerKinds;
  DbSrch2PolySupport *polySupport;
  int rxTrackCount;
  DbSrch2RxTrack **rxTracks;
};

/* ---- Mapping work record (for searches that resume a running search) ---- */
KPX_API int SRCH2_AllocMapping(DbSrch2Mapping *mapping, int structureAtomCount, CtTable *patternCt);
KPX_API void SRCH2_FreeMapping(DbSrch2Mapping *mapping);

/* ---- The level search ---------------------------------------------------- */
KPX_API int SRCH2_SEARCH_LEVEL(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount,
                               DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                               CtTable *patternCt, DbSrch2SearchState *state, const int *candidates,
                               int candidateCount);
KPX_API int SRCH2_SRCH_IS_DUPLICATE(DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, DbSrch2AtomMap *atomMaps,
                                    int patternAtomCount, const int *bondMap, int patternBondCount, int chainFlag,
                                    int chainEnd, int *isDuplicate);
KPX_API int SRCH2_RecordHit(CtTable *structure, CtTable *patternCt, DbSrch2SearchState *state, DbSrch2Hits *hits,
                            DbSrch2SrchCtrl *ctrl, int *unwind);

#ifdef __cplusplus
}
#endif

#endif
