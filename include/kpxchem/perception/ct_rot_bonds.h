/* Conformational search: the bonds of a CT about which it can rotate;
 * bond-path distances; the polymer display record; names kept for clients
 * that do nothing. */
#ifndef KPXCHEM_PERCEPTION_CT_ROT_BONDS_H
#define KPXCHEM_PERCEPTION_CT_ROT_BONDS_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The n >= 1 chosen atoms (1-based) of a one-fragment CT are joined through
 * the depth-first search tree into one part, and every ring system the part
 * touches is taken whole. *bonds: the rotatable bonds of the part (selected,
 * on no ring, single, both atoms with two or more selected bonds), *atoms:
 * the atoms of the part, both 1-based in ascending order, new arrays of the
 * caller (UTL_DMEM_FREE); *start: the first atom of the part with fewer than
 * two selected bonds, else 1. Returns 1, or 0 with the trace
 * "DB_CT_ROT_BONDS_CSEARCH" (a message on the standard error stream when
 * there are more chosen atoms than atoms or a chosen atom is out of range). */
KPX_API int DB_CT_ROT_BONDS_CSEARCH(CtTable *ct, int n, const int *selection, int *nBonds, int **bonds, int *nAtoms,
                                    int **atoms, int *start);

/* distance (one int per atom) receives the bond count of a shortest path from
 * the 0-based atom start: 0 for start, -1 for atoms it cannot reach. */
KPX_API void DB_CT_PATH_COUNT_LENGTH(CtTable *ct, int start, int *distance);

/* A drawing of a polymer: line segments and text labels in 2D. */
typedef struct CtPolymerSegment {
  double x1, y1, x2, y2;
} CtPolymerSegment;
typedef struct CtPolymerLabel {
  double x, y;
  const char *text;
} CtPolymerLabel;
typedef struct CtPolymerDisplay {
  int segmentCount;
  CtPolymerSegment *segments;
  int labelCount;
  CtPolymerLabel *labels;
} CtPolymerDisplay;

/* The module's display record (never NULL); no call of the library reads or
 * writes it. */
KPX_API CtPolymerDisplay *DB_CT_POLYMER_GET_DISPLAY(void);

/* Accept any arguments and do nothing. */
#ifdef __cplusplus
KPX_API void DB_CT_POLYMER_CLEAN(...);
KPX_API void DB_CT_FKPX_CT_SET_FLAGS(...);
KPX_API void DB_CT_GENFRAG_SET_VERBOSE(...);
KPX_API void DB_SRCH3_SINGLE_PD(...);
#else
KPX_API void DB_CT_POLYMER_CLEAN();
KPX_API void DB_CT_FKPX_CT_SET_FLAGS();
KPX_API void DB_CT_GENFRAG_SET_VERBOSE();
KPX_API void DB_SRCH3_SINGLE_PD();
#endif

#ifdef __cplusplus
}
#endif

#endif
