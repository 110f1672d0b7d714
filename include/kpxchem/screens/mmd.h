/* Diversity selection: picks rows of a fingerprint table one at a time by
 * Tanimoto similarity. MMD_fp_more adds the candidate least like the rows
 * selected so far (max-min), MMD_fp_less the one most like all of them;
 * both stop early at a similarity threshold. The caller owns the context,
 * the table and the two integer sets (rarozoduz.h); results are printed
 * through ORVI2_WRITEF and left in the selection order. A context that
 * cannot be used (NULL parts, rows outside the table) fails with
 * ("DB_BITS", "MMD", "ERROR", "INVALID_ARGUMENT") pending. */
#ifndef KPXCHEM_SCREENS_MMD_H
#define KPXCHEM_SCREENS_MMD_H

#include "kpxchem/export.h"
#include "rarozoduz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MmdContext {
  /* 0: MMD_fp_begin prepares each candidate's highest similarity to the
   * selected rows (for MMD_fp_more), else its lowest (for MMD_fp_less). */
  int mode;
  int bytes; /* per fingerprint */
  int reserved1;
  int reserved2;
  int rows; /* numbered 0 to rows - 1 */
  int numberToSelect;
  int numberSelected;  /* on entry the preselected rows, on return all selected */
  int maximumBitCount; /* the largest bit count a fingerprint can have */
  const int *bitCounts;                /* one per row, trusted */
  const unsigned char *fingerprints;   /* row r at fingerprints + r x bytes, or NULL */
  const void *const *rowRecords;       /* when fingerprints is NULL: per row a record whose
                                          bytes follow a leading 32-bit word; rows are then
                                          printed and returned numbered from 1 */
  UtlSet *selected;
  UtlSet *candidates;
  int *selectionOrder; /* room for numberToSelect rows */
  int print;           /* not 0: print the selections */
} MmdContext;

/* Bits set in both of a and b (returned) and their similarity c / (A + B - c),
 * 1.0 when A + B equals c; -1 for a NULL print or output. */
KPX_API int MMD_GET_TANIMOTO(const unsigned char *a, const unsigned char *b, int bitsA, int bitsB,
                             double *similarity, int byteCount);
/* Fills values (one per row) for the unselected candidates as the mode says
 * and rewrites the selection order from the selected set; 1, 0 on failure. */
KPX_API int MMD_fp_begin(MmdContext *context, double *values);
/* Adds a start row to the selection: a candidate drawn at random among those
 * not selected (random not 0), or the end of two passes toward the least
 * similar row; 1, 0 when there is none. */
KPX_API int MMD_get_starting_point(MmdContext *context, int random);
/* A selection run; 1, 0 on a refused request (after its message, with the
 * selection cleared). */
KPX_API int MMD_fp_more(MmdContext *context, double threshold);
KPX_API int MMD_fp_less(MmdContext *context, double threshold);
/* Prints a selection made elsewhere as a run does; 1. */
KPX_API int MMD_format_results(MmdContext *context, const double *values);

#ifdef __cplusplus
}
#endif

#endif
