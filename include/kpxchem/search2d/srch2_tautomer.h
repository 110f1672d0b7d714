/* Tautomer queries: a handle made once per query (canonical copy, hydrogen-
 * free skeleton, tautomeric atoms found by walks along alternating bonds from
 * donor-capable N, O, S, Se, Te, and the compiled patterns), the tautomer
 * search of a structure with it, and the tautomer CRC: the CRC of the
 * canonical attribute-free text of the hydrogen-free skeleton. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_TAUTOMER_H
#define KPXCHEM_SEARCH2D_SRCH2_TAUTOMER_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Atom numbers are 0-based in the maps, 1-based in the atom lists. */
typedef struct DbSrch2TautHandle {
  CtTable *skeleton;               /* the query copy without hydrogen atoms */
  DbSrch2Pattern *skeletonPattern; /* NULL for a skeleton without atoms */
  CtTable *query;                  /* canonically numbered copy of the query */
  int *skeletonToQuery;            /* per skeleton atom its query atom */
  int *skeletonToQuery1;           /* 1-based, skeleton atom count + 1 entries */
  DbSrch2Pattern *queryPattern;    /* only with donors */
  DbSrch2SrchCtrl ctrl;            /* used for both patterns and the checks */
  int donorCount;
  int tautAtomCount;
  int *tautAtoms;         /* query atoms in the order found */
  int *tautSkeletonAtoms; /* the same as skeleton atoms; only with donors */
} DbSrch2TautHandle;

/* A new handle owned by the caller, or NULL. ctrl (or NULL) gives words 1, 2,
 * 3, 11 and 12; the query is not changed. */
KPX_API DbSrch2TautHandle *DB_SRCH2_TAUT_GET_HANDLE(CtTable *query, DbSrch2SrchCtrl *ctrl);
/* NULL is accepted. */
KPX_API void DB_SRCH2_TAUT_HANDLE_FREE(DbSrch2TautHandle *handle);
/* The tautomeric atom count with the handle's list of 1-based query atoms
 * (still owned by the handle); 0 without donors (outputs not written); -1 for
 * a NULL handle. */
KPX_API int DB_SRCH2_TAUT_ATOMS(DbSrch2TautHandle *handle, int *countOut, int **atomsOut);
/* 1 the structure is the query or a tautomer of it, 0 not, -1 error. The
 * structure is prepared for searching in place unless prepared is non-zero. */
KPX_API int DB_SRCH2_TAUT_SEARCH(DbSrch2TautHandle *handle, CtTable *structure);
KPX_API int DB_SRCH2_TAUT_SEARCH_PATTERN(DbSrch2TautHandle *handle, CtTable *structure, int prepared);
/* The tautomer CRC, 0 on failure. */
KPX_API unsigned int DB_SRCH2_TAUT_GET_TCRC(CtTable *ct);
/* The whole CRC with one CRC per fragment in perFragment, which must hold
 * as many entries as the structure has fragments (its CtCtNumFrags); 0 for
 * one fragment or on failure, when nothing or only part is written. */
KPX_API unsigned int DB_SRCH2_TAUT_GET_TCRC_FAST(CtTable *ct, unsigned int *perFragment);

#ifdef __cplusplus
}
#endif

#endif
