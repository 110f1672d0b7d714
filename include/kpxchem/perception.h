/* Chemistry perception: CIP and stereo, wedges, valences, Kekule forms, aromaticity, canonical numbering and standardisation. */
#ifndef KPXCHEM_PERCEPTION_H
#define KPXCHEM_PERCEPTION_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Valence bookkeeping of one atom (ct may be NULL; every output optional):
 * the bond-order sum, the formal charge and the free valence, -100 standing
 * for "not known". 1 when computed (also when left unknown), 0 on failure. */
KPX_API int DB_CT_VALID_GET_ATOMP_VALENCE(CtTable *ct, CtAtom *atom, int *valence, int *charge, int *freeValence);


/* ---- CIP priority context ---------------------------------------------------
 * A reusable holder for the CIP ranking of stereocentres: the root node of
 * the ranking digraph, whose node arrays are recycled between rankings. */
typedef struct CipNode CipNode;
struct CipNode {
  int atom;                    /* 0-based CT atom, -1 for a duplicate */
  int atomicNumerator;
  int atomicDenominator;
  int childCount;
  int childCapacity;
  int isotopeMark;             /* 256 with an isotope attribute, else 2 */
  int massNumber;
  int stereoValue;
  CipNode *children;           /* owned, creation order */
  CipNode **ranked;            /* owned, pointers into children, rank order */
  CipNode *parent;             /* not owned; NULL at the root */
  unsigned char tied;
  unsigned char unexpanded;
  unsigned char kind;
  unsigned char closed;
};

typedef struct CipContext {
  int *bondOrders;             /* owned Kekule bond-order cache, NULL when none */
  CipNode *root;               /* owned */
} CipContext;

/* A new context with an empty root; NULL when memory runs out. */
KPX_API CipContext *DB_CT_CHIRAL_CIP_SETUP(void);
/* Frees the context with its tree; 1, or -1 when a release fails. The
 * context must not be NULL. */
KPX_API int DB_CT_CHIRAL_CIP_FREE(CipContext *ctx);

#ifdef __cplusplus
}
#endif

#include "kpxchem/perception/ct_stereo.h"

#include "kpxchem/perception/ct_uniq.h"
#include "kpxchem/perception/ct_wedge.h"
#include "kpxchem/perception/ct_chiral.h"

#endif
