/* Surface files of SURFACE volume constraints, and their conversion into
 * EXCLUSION spheres.
 *
 * A surface file is binary, in the writer's byte order: version (1), point
 * count n, selected count s, extra count m (32-bit ints), two doubles, then
 * n points and n vectors (3 floats each), s selected 0-based point indexes,
 * m extra points (3 four-byte values each) and m extra values. The reader
 * swaps every field when the header does not read as plausible in the host's
 * order. These calls set no error code of their own: a failure answers 0
 * with "DB_PD_..._SURF_FILE (step)" traced onto whatever error is pending. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_SURFACE_H
#define KPXCHEM_PHARMACOPHORE_PD_SURFACE_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates or replaces the file; 1, or 0. */
KPX_API int DB_PD_SAVE_SURF_FILE(const char *path, int n, const float *points, const float *vectors, int m,
                                 const void *extraPoints, const void *extraValues, int s, const int *selected,
                                 double firstParameter, double secondParameter);
/* Reads a regular file. Each array holds exactly its elements and is the
 * caller's (UTL_DMEM_FREE), also after a failure. The extras are read only
 * when m and extraPoints are given (their values also needing extraValues);
 * the outputs marked optional may be NULL. A selected index outside
 * 0 .. n - 1 refuses the file. */
KPX_API int DB_PD_LOAD_SURF_FILE(const char *path, int *n, float **points, float **vectors, int *m /* optional */,
                                 void **extraPoints /* optional */, void **extraValues /* optional */, int *s,
                                 int **selected, double *firstParameter /* optional */,
                                 double *secondParameter /* optional */);
/* Every SURFACE constraint becomes an EXCLUSION of one sphere per selected
 * point p with vector v: centre p + v, radius |v|. 1, or 0 at the first
 * constraint that fails (those before it stay converted). */
KPX_API int DB_PD_CONVERT_SURF(PdPharmacophore *query);

#ifdef __cplusplus
}
#endif

#endif
