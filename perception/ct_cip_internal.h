/* CIP ranking shared by the chirality and stereo modules of perception. */
#ifndef KPXCHEM_PERCEPTION_CT_CIP_INTERNAL_H
#define KPXCHEM_PERCEPTION_CT_CIP_INTERNAL_H

#include "kpxchem/perception.h"

/* Ranking statuses of dbCtChiralCipPriority and the priority queries. */
enum {
  CipStatusTied = 0,
  CipStatusConstitution = 1,
  CipStatusStereo = 2,
  CipStatusConverging = 3
};

/* Node kinds: a regular node's ring flag, or a duplicate of a double bond
 * whose partner has a regular node of its own. */
enum { CipKindPlain = 0, CipKindRing = 1, CipKindDoubleDuplicate = 2 };

/* Stored on a node for R, X and Rx group atoms in place of a chirality. */
#define CIP_GROUP_STEREO(classValue, atomClass) (10 * (classValue) * (atomClass) + 1)

/* Array growths allowed in one ranking; past it the centre stays unranked. */
#define CIP_GROWTH_LIMIT 20000

/* Internal results of the digraph steps: done, failed with an error pending,
 * or stopped at the growth limit with nothing pending. */
enum { CipStepFailed = 0, CipStepOk = 1, CipStepLimit = 2 };

/* Ranks the n neighbours (0-based atoms) of centre. order receives them
 * highest first and status the outcome (CipStatus*); order is written only
 * when status is not 0. ctx may be NULL (a process-wide root is used and
 * cleared again). pair (room for 2, may be NULL) asks for the one tied pair;
 * stereoTest asks whether the order needs stereo values. 1 when the ranking
 * reached an outcome (also at the growth limit, with status 0); 0 on failure
 * with the error pending and a trace. */
int dbCtChiralCipPriority(CtTable *ct, int centre, int n, const int *neighbours, int *order, int *status,
                          CipContext *ctx, int *pair, int stereoTest);

/* ---- Digraph primitives (ct_cip.cpp) --------------------------------------- */
/* Frees every subtree under node and its arrays; node itself stays. */
void dbCtChiralCipDeleteChildren(CipNode *node);
/* Frees the subtrees under node but keeps its arrays for the next ranking. */
void dbCtChiralCipClearChildren(CipNode *node);
/* Room for `slots` children in total. CipStepOk, CipStepFailed (memory) or
 * CipStepLimit (growth counter past CIP_GROWTH_LIMIT; nothing allocated). */
int dbCtChiralCipAlloc(CipNode *node, int slots);
/* Starts the growth counter of a new ranking. */
void dbCtChiralCipResetGrowth(void);
/* Partial Kekule bond orders of ct, one entry per bond (UTL_DMEM_FREE);
 * NULL on failure with a trace. */
int *dbCtChiralCipKekule(CtTable *ct);

/* ---- The stereo family's CIP context ------------------------------------------
 * Kept by the whole-CT conversion (ct_chiral_convert.cpp) for the process
 * (created on demand when create is non-zero) and released by
 * DB_CT_UTL_FREE_CIP. */
CipContext *dbCtUtlCachedCip(int create);

#endif
