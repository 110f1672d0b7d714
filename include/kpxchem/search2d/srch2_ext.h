/* Extended search: a whole structure compared with a prepared query
 * component by component and, inside a component, fragment by fragment.
 * Failures are reported through the options record (message callback and
 * error-text pointer); the library error is cleared. One thread at a time:
 * the message buffer is process-wide. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_EXT_H
#define KPXCHEM_SEARCH2D_SRCH2_EXT_H

#include "kpxchem/export.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "kpxchem/search2d/srch2_tautomer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DbSrch2ExtPattern DbSrch2ExtPattern;

/* Non-zero goes on, 0 fails the preparation. */
typedef int (*DbSrch2ExtQueryInitFn)(DbSrch2ExtPattern *handle, int componentIndex);
typedef int (*DbSrch2ExtStructInitFn)(DbSrch2ExtPattern *handle, int componentIndex);
/* The text lies in the message buffer and is valid only during the call. */
typedef void (*DbSrch2ExtMsgFn)(const char *text);

/* Borrowed by the handle for its whole life. */
typedef struct DbSrch2ExtOptions {
  DbSrch2ExtQueryInitFn queryInit;
  DbSrch2ExtStructInitFn structInit;
  DbSrch2ExtMsgFn message;
  char **errorText; /* the last error text; NULL at every open and structure preparation */
} DbSrch2ExtOptions;

typedef struct DbSrch2ExtQueryFrag {
  int matchedFragment; /* 0-based in the matched structure component */
  int splitNumber;     /* 1-based position before sorting */
  int atomCount;
  int bondCount;
  CtTable *ct;
  DbSrch2TautHandle *taut; /* owned */
  DbSrch2Pattern *pattern; /* owned; NULL for a tautomer fragment */
  int *cache;              /* owned: 0 not tried, 1 match, -1 no match */
  DbSrch2Hits **hits;      /* owned: the kept hit set of a match */
} DbSrch2ExtQueryFrag;

typedef struct DbSrch2ExtQueryComp {
  int fragmentCount;
  int splitCount;
  int matchedComponent; /* -1 none */
  CtTable *ct;
  CtTable **splitCts;    /* owned, split order */
  CtTable **strippedCts; /* owned; mixed tautomer case only */
  int atomCount;
  int bondCount;
  int tautomerFragments;
  int *atomFragment;              /* owned; by 1-based atom, 1-based sorted fragment position */
  int *atomInFragment;            /* owned; by 1-based atom, 1-based atom inside the fragment */
  DbSrch2ExtQueryFrag *fragments; /* owned, splitCount entries */
  int *results;                   /* owned, one per structure component: 1, -1, 0 not tried */
} DbSrch2ExtQueryComp;

typedef struct DbSrch2ExtStructComp {
  int fragmentCount;
  CtTable *ct;
  CtTable **splitCts;    /* owned */
  CtTable **strippedCts; /* owned; class 2 only */
  int *atomFragment;
  int *atomInFragment;
  int *fragmentAtoms; /* not made in fast mode */
  int *fragmentBonds;
  int strippedCount;
} DbSrch2ExtStructComp;

typedef struct DbSrch2ExtMappedAtom {
  int component; /* 0-based within the reactants or the products */
  int atom;      /* 0-based */
  int mapNumber;
} DbSrch2ExtMappedAtom;

struct DbSrch2ExtPattern {
  int type;
  int klass;
  int queryCount;
  int queryReactants;
  int structCount;
  int structReactants;
  int fragmentStride;
  int structCapacity;
  int cacheCapacity;
  int multiReactant;
  int multiProduct;
  DbSrch2SrchCtrl *ctrl;
  DbSrch2ExtQueryComp *queryComps;
  CtTable *queryCopy;
  CtTable *structure;
  CtTable **queryCts;
  CtTable **structCts;
  DbSrch2ExtStructComp *structComps;
  int reactantMapped;
  DbSrch2ExtMappedAtom *reactantMaps;
  int productMapped;
  DbSrch2ExtMappedAtom *productMaps;
  DbSrch2ExtOptions *options;
  int fast;
  int ownsStructure;
};

/* type: 0 substructure, 1 exact fragments, 2 exact structure. class: -1, 0
 * hydrogens, 1 neutral query, 2 tautomer, 3 counter ions removed, 5
 * fragments counted with type 0. 1 and *handleOut, or 0 and NULL. */
KPX_API int DB_SRCH2_EXT_OPEN_PATTERN(CtTable **queries, int queryCount, DbSrch2SrchCtrl *ctrl, int type, int klass,
                                      DbSrch2ExtOptions *options, DbSrch2ExtPattern **handleOut);
/* Structures are then prepared in place; the caller keeps them alive until
 * the next search or the close. */
KPX_API DbSrch2ExtPattern *DB_SRCH2_EXT_SET_FAST(DbSrch2ExtPattern *handle);
KPX_API int DB_SRCH2_EXT_CLOSE_PATTERN(DbSrch2ExtPattern *handle); /* NULL accepted; 1 */
/* 1 match, 0 none, -1 error. */
KPX_API int DB_SRCH2_EXT_SEARCH_PATTERN(DbSrch2ExtPattern *handle, CtTable *structure);
/* Open, search, close, without options; -1 when the open fails. */
KPX_API int DB_SRCH2_EXT_SEARCH(CtTable *query, CtTable *structure, DbSrch2SrchCtrl *ctrl, int type, int klass);

#ifdef __cplusplus
}
#endif

#endif
