/* 2D substructure search: the control record, compiled patterns, hit sets,
 * the search level and the search entry points.
 *
 * Numbering: inside the records atoms and bonds are 0-based indices into the
 * CT's arrays; every accessor takes 1-based pattern atoms and bonds and
 * 0-based hit and mapping indexes, and returns 1-based structure atoms and
 * bonds, 0 meaning none or error. The records are laid out so that the
 * search into combinatorial structures can resume a running search with a
 * search state of its own. One thread at a time. */
#ifndef KPXCHEM_SEARCH2D_H
#define KPXCHEM_SEARCH2D_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/combinatorial.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbSrch2Pattern DbSrch2Pattern;
typedef struct DbSrch2Hits DbSrch2Hits;
typedef struct DbSrch2SearchState DbSrch2SearchState;
typedef struct DbSrch2Mapping DbSrch2Mapping;
typedef struct DbSrch2TreeNode DbSrch2TreeNode;
typedef struct DbSrch2PolySupport DbSrch2PolySupport; /* polymer searches */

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

/* Hit modes (word 0). */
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
 * the needed words set. A pattern keeps its own copy. */
typedef struct DbSrch2SrchCtrl {
  int hitMode;                 /* 0 */
  int compareCharges;          /* 1 */
  int compareIsotopes;         /* 2 */
  int stereoMode;              /* 3 */
  int trapInterrupt;           /* 4 */
  int markCovered;             /* 5 */
  int maxHits;                 /* 6: 0 no limit */
  int startAtom;               /* 7: 1-based structure atom of the root, 0 any */
  int rootAtom;                /* 8: 1-based pattern atom forced as root, 0 by rarity */
  int genericMatching;         /* 9 */
  int markushExpansion;        /* 10: 0 all, 1 macros only, 2 none */
  int compareChirality;        /* 11 */
  int compareBondStereo;       /* 12 */
  DbSrch2HitFn hitCallback;    /* 13 */
  void *callbackData;          /* 14 */
  int dupGroupCount;           /* 15 */
  int dupGroupCapacity;        /* 16 */
  DbSrch2DupGroup *dupGroups;  /* 17: owned by the record */
  int timeout;                 /* 18: wall-clock seconds, 0 none */
  DbSrch2CkpxStatus *ckpxStatus; /* 19 */
  int markushByName;           /* 20 */
  int reactionMap;             /* 21 */
  int namedGroups;             /* 22 */
  int exclusiveGroupAtoms;     /* 23 */
  int unspecifiedStereo;       /* 24 */
} DbSrch2SrchCtrl;

/* The 0-based structure atoms one pattern atom maps to. */
typedef struct DbSrch2AtomMap {
  int count;
  int *atoms;
} DbSrch2AtomMap;

typedef struct DbSrch2DupEntry {
  int length;
  int *list;
} DbSrch2DupEntry;

typedef struct DbSrch2DupBucket {
  int count;
  int capacity;                /* grows by 5 */
  DbSrch2DupEntry *entries;
} DbSrch2DupBucket;

/* A hit set, owned by the caller of the search (DB_SRCH2_FREE_HITS). */
struct DbSrch2Hits {
  int hitCount;
  int capacity;
  int patternAtomCount;
  DbSrch2AtomMap **atomMaps;   /* per hit: one map per pattern atom */
  int patternBondCount;
  int **bondMaps;              /* per hit: 0-based structure bond per pattern bond, -1 none */
  int interrupted;
  int dupBucketCount;
  DbSrch2DupBucket *dupBuckets;
  int partIndex;
};

/* The mapping work record of one search. */
struct DbSrch2Mapping {
  int *used;                   /* per structure atom */
  int *absorbed;               /* per structure atom */
  int entryCount;              /* pattern atoms + 1 */
  DbSrch2AtomMap *atomMaps;
  DbSrch2AtomMap *choiceAtoms;
  int bondCount;
  int *bondMap;                /* per pattern bond; -1 unmapped */
};

/* Tree node kinds. */
enum { DbSrch2NodeRoot = 0, DbSrch2NodeExtension = 1, DbSrch2NodeRingClosure = 2 };

struct DbSrch2TreeNode {
  int kind;
  int atom;                    /* 0-based pattern atom (far end for a ring closure) */
  int fromAtom;
  int neighbourSlot;
  CtBond *bond;                /* pattern bond, NULL for a root */
};

typedef DbSrch2TreeNode *DbSrch2SearchTree;

typedef struct DbSrch2StereoDef {
  int atom1;
  int atom2;
  int ref1[2];
  int ref2[2];
  int value;                   /* CtBondStereoValue */
} DbSrch2StereoDef;

typedef struct DbSrch2ChiralDef {
  int centre;
  int neighbours[4];
  int parity;                  /* 5 N, 6 I */
  int modifier;
  int group;
} DbSrch2ChiralDef;

typedef struct DbSrch2RelGroup {
  int relation;                /* 0 none, 1 same, 2 inverted */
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
  int *atoms;                  /* ascending */
  CtAtom *groupAtom;           /* floating, owned */
} DbSrch2RxTrack;

typedef struct DbSrch2RangeRefs {
  MarkushDef **defs;
  int count;
  int capacity;                /* grows by 16 */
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
  CkpxSearchCache *ckpxCache;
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

/* A compiled pattern; it borrows (and has changed in place) its CT. */
struct DbSrch2Pattern {
  CtTable *patternCt;
  DbSrch2SearchTree tree;
  int nodeCount;
  int leadingNonCovering;
  DbSrch2SearchState state;
  DbSrch2SrchCtrl ctrl;
};

/* ---- Hit sets ------------------------------------------------------------ */
KPX_API DbSrch2Hits *DB_SRCH2_ALLOC_HITS(int patternAtomCount, int patternBondCount);
KPX_API int DB_SRCH2_GET_HIT_COUNT(DbSrch2Hits *hits);          /* -1 for NULL */
KPX_API int DB_SRCH2_GET_PATTERN_ATOM_COUNT(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_GET_PATTERN_BOND_COUNT(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_GET_ATOM_MAPPING_COUNT(int patternAtom, DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_GET_ATOM_MAPPING(int patternAtom, DbSrch2Hits *hits, int hit, int mapping);
KPX_API int DB_SRCH2_GET_BOND_MAPPING(int patternBond, DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_DELETE_HIT(DbSrch2Hits *hits, int hit);
KPX_API int DB_SRCH2_WAS_INTERRUPTED(DbSrch2Hits *hits);
KPX_API int DB_SRCH2_FREE_HITS(DbSrch2Hits *hits);              /* NULL accepted */
KPX_API int DB_SRCH2_DUMP_HITS(DbSrch2Hits *hits);              /* standard error */

/* ---- Mapping work record (for searches that resume a running search) ---- */
KPX_API int SRCH2_AllocMapping(DbSrch2Mapping *mapping, int structureAtomCount, CtTable *patternCt);
KPX_API void SRCH2_FreeMapping(DbSrch2Mapping *mapping);

/* ---- Control record and pattern ----------------------------------------- */
KPX_API int DB_SRCH2_SET_PATTERN_MAXHITS(DbSrch2Pattern *pattern, int maxHits);
KPX_API DbSrch2SrchCtrl *DB_SRCH2_GET_PATTERN_SRCH_CTRL(DbSrch2Pattern *pattern);
KPX_API int DB_SRCH2_ADD_SPECIFIC_DUP(DbSrch2SrchCtrl *ctrl, int count, const int *atoms);
KPX_API int DB_SRCH2_FREE_SPECIFIC_DUPS(DbSrch2SrchCtrl *ctrl);

/* Compiles patternCt (borrowed, changed in place) with a copy of ctrl. */
KPX_API int DB_SRCH2_OPEN_PATTERN(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern **out);
/* Frees the pattern, not its CT; NULL is accepted. Returns 1. */
KPX_API int DB_SRCH2_CLOSE_PATTERN(DbSrch2Pattern *pattern);

/* ---- The search ------------------------------------------------------------ */
KPX_API int SRCH2_SEARCH_LEVEL(DbSrch2TreeNode **cursor, CtTable *structure, int *level, int nodeCount,
                               DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                               CtTable *patternCt, DbSrch2SearchState *state, const int *candidates,
                               int candidateCount);
KPX_API int SRCH2_SRCH_IS_DUPLICATE(DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits, DbSrch2AtomMap *atomMaps,
                                    int patternAtomCount, const int *bondMap, int patternBondCount,
                                    int chainFlag, int chainEnd, int *isDuplicate);
KPX_API int SRCH2_RecordHit(CtTable *structure, CtTable *patternCt, DbSrch2SearchState *state,
                            DbSrch2Hits *hits, DbSrch2SrchCtrl *ctrl, int *unwind);

/* Entry points. Each returns a hit set (also after a timeout or interrupt,
 * see DB_SRCH2_WAS_INTERRUPTED) or NULL on failure. */
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_PATTERN(DbSrch2Pattern *pattern, CtTable *structure, int prepared);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
KPX_API DbSrch2Hits *DB_SRCH2_SEARCH_STRUCTURE(CtTable *patternCt, CtTable *structure, DbSrch2SrchCtrl *ctrl);
KPX_API int DB_SRCH2_INIT_STRUCTURE(CtTable *structure, int niForm);
KPX_API int SRCH2_SEARCH_INTERRUPTED(void);

#ifdef __cplusplus
}
#endif

#endif
