/* Molecular volume: the volume of the union of the atoms' van der Waals
 * spheres, by Monte Carlo sampling of the box around them. The radii are
 * built in (elements 1 to 86) and can be overridden from "CT_VDW"; the
 * random points come from fixed seeds and are cached for the process, so
 * equal inputs give equal volumes. One volume at a time per process. */
#ifndef KPXCHEM_PERCEPTION_CT_MOLVOL_H
#define KPXCHEM_PERCEPTION_CT_MOLVOL_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Points thrown per volume: 20 per cubic Angstrom of the box, at least
 * 10,000 and at most this many (a box beyond 50,000 cubic Angstrom gets no
 * denser sampling, so its cache stays at 24 MB). */
enum { DB_CT_MOLVOL_MAX_POINTS = 1000000 };

/* 1 with *volume in cubic Angstrom from the CT's 3D coordinates, or 0 with
 * the trace "DB_CT_MOLVOL [err %d]": 10 no atom count, 20 no 3D coordinates,
 * 30 they cannot be read, 40 an atom that is not an element (the warning
 * "INVALID_ATYPE" with the atom's name as message), 50 no atomic number,
 * 60 an element beyond 86, 70 and 80 no memory for the point cache. */
KPX_API int DB_CT_MOLVOL(CtTable *ct, double *volume);

/* Radius overrides, pairs "symbol radius" separated by white space (symbols
 * matched without case, unknown ones ignored; reading stops at a pair that
 * does not read), from path or, for NULL, "CT_VDW" in the tables directory.
 * Returns the result of closing the file (0 when it closed), or 0 when it
 * cannot be opened or there is no tables directory (whose error is cleared).
 * Overrides stay for the process. */
KPX_API int DB_CT_MOLVOL_INIT(const char *path);

/* Frees the point cache: the result of the free, or 0 without a cache. */
KPX_API int DB_CT_MOLVOL_CLEANUP(void);

#ifdef __cplusplus
}
#endif

#endif
