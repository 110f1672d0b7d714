/* 2D search into combinatorial structures by Markush expansion: a running 2D
 * search continues inside the choices of a structure's Markush site. For
 * each choice a working product (the structure without the site atom, the
 * choice merged in its place) is searched from the same level, and its hits
 * come back with the site atom standing for the choice's atoms. The product
 * is made once per call and cut back to its restore point after each
 * choice. */
#ifndef KPXCHEM_COMBINATORIAL_SRCH2_EXPMARK_H
#define KPXCHEM_COMBINATORIAL_SRCH2_EXPMARK_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/combinatorial/ct_ckpx_cache.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The expansion map of one call: where each structure atom and bond stands
 * in the product and back. Product atoms and bonds are 0-based. */
typedef struct Srch2ExplosionMap {
  int site;          /* 0-based site atom of the structure */
  int poolAtomsUsed; /* pool slots used by the current choice */
  int poolAtomsSize; /* the most atoms a choice brings */
  int *poolAtoms;    /* product atoms of the current choice */
  int poolBondsUsed;
  int poolBondsSize;
  int *poolBonds;           /* product bonds inside the current choice */
  int *atomToProduct;       /* per structure atom; -1 the site atom */
  int *productToAtom;       /* per product atom slot; a choice atom stands for the site */
  int productBondsBase;     /* product bonds before a choice is merged */
  int structureBonds;       /* bonds of the structure */
  int *bondToProduct;       /* per structure bond; -1 none */
  int *productToBond;       /* per product bond slot; -1 none */
  DbSrch2Hits *hits;        /* hits of the search inside the product */
  DbSrch2SearchState state; /* the search state in product numbering; its mapping is the map's own */
  int atomSlots;            /* structure atoms + the most atoms a choice brings */
  int bondSlots;            /* structure bonds + the most bonds a choice brings */
} Srch2ExplosionMap;

/* Continues a running 2D search inside the choices of the structure's
 * Markush atom site (0-based). cursor, level, nodeCount, unwind and
 * unwindLevel are the level's (SRCH2_SEARCH_LEVEL); patternAtom is not read;
 * state is the running search state, whose ckpxCache is the search's cache
 * or NULL. *handled becomes 1 when a complete product was checked with the
 * status record's pattern (the level then ends). 1 when the site was
 * processed, 0 on a failure (error pending, trace
 * "SRCH2_EXPAND_STRUCT_MARKUSH"). */
KPX_API int SRCH2_EXPAND_STRUCT_MARKUSH(DbSrch2TreeNode **cursor, int site, CtTable *structure, DbSrch2SrchCtrl *ctrl,
                                        int *level, int nodeCount, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                                        int patternAtom, CtTable *patternCt, DbSrch2SearchState *state, int *handled);
/* Frees a map and all it holds; NULL accepted. */
KPX_API void SRCH2_FREE_EXPLOSION_MAP(Srch2ExplosionMap *map);
/* The progress reporter of the expansion (reset non-zero restarts its
 * timer): -1 for a NULL cache, else 0. */
KPX_API int SRCH2_EXPMARK_PRINT_STATUS(CkpxSearchCache *cache, DbSrch2SrchCtrl *ctrl, int reset);

#ifdef __cplusplus
}
#endif

#endif
