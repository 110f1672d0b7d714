/* CIP priority context: the reusable ranking digraph of stereocentres. */
#ifndef KPXCHEM_PERCEPTION_CT_CIP_H
#define KPXCHEM_PERCEPTION_CT_CIP_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A reusable holder for the CIP ranking of stereocentres: the root node of
 * the ranking digraph, whose node arrays are recycled between rankings. */
typedef struct CipNode CipNode;
struct CipNode {
  int atom; /* 0-based CT atom, -1 for a duplicate */
  int atomicNumerator;
  int atomicDenominator;
  int childCount;
  int childCapacity;
  int isotopeMark; /* 256 with an isotope attribute, else 2 */
  int massNumber;
  int stereoValue;
  CipNode *children; /* owned, creation order */
  CipNode **ranked;  /* owned, pointers into children, rank order */
  CipNode *parent;   /* not owned; NULL at the root */
  unsigned char tied;
  unsigned char unexpanded;
  unsigned char kind;
  unsigned char closed;
};

typedef struct CipContext {
  int *bondOrders; /* owned Kekule bond-order cache, NULL when none */
  CipNode *root;   /* owned */
} CipContext;

/* A new context with an empty root; NULL when memory runs out. */
KPX_API CipContext *DB_CT_CHIRAL_CIP_SETUP(void);
/* Frees the context with its tree; 1, or -1 when a release fails. The
 * context must not be NULL. */
KPX_API int DB_CT_CHIRAL_CIP_FREE(CipContext *ctx);

#ifdef __cplusplus
}
#endif

#endif
