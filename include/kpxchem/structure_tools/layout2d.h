/* 2D layout: coordinates of a CT from template drawings, the templates and
 * settings of the layout, and the extents of a stored 2D set. */
#ifndef KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_H
#define KPXCHEM_STRUCTURE_TOOLS_LAYOUT2D_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes x, y and 0 per atom, in atom order, into points (three doubles an
 * atom, the caller's array of 3 x atom count); non-zero on success, 0 on
 * failure. Units are bond lengths, not Angstrom: a bond between heavy atoms
 * is drawn 1.0 long, a bond to hydrogen shorter. The CT itself is not
 * changed: store the points as a CtCtCoord2d attribute to keep them. */
KPX_API int DB_CT_2D_COORD_GEN(CtTable *ct, double *points);
/* Bounding box of the points of the CT's first CtCtCoord2d attribute: 1, or
 * 0 with the outputs untouched when there is no such set or it is empty. */
KPX_API int DB_CT_2D_COORD_EXTENTS(CtTable *ct, double *xmin, double *ymin, double *xmax, double *ymax);

/* Loads the file templates from path, or from "coord2D.defs" in the tables
 * directory for NULL or ""; 1, or 0 with an error pending. Client templates
 * stay in front of the reloaded file templates. */
KPX_API int DB_CT_2D_COORD_INIT(const char *path);
/* Adds ct (adopted) with its CtCtCoord2d set as a template tried before all
 * others; its handle, or NULL with an error pending ("NO-2D-COORDINATES-IN-CT"
 * without coordinates). */
KPX_API void *DB_CT_2D_ADD_USER_CT(CtTable *ct);
/* Removes and deletes a template added by DB_CT_2D_ADD_USER_CT; other
 * handles are ignored. */
KPX_API void DB_CT_2D_REMOVE_USER_CT(void *handle);
/* Sets the bond count above which structures without a stereo double bond
 * are not post-processed (0 or less: all are); returns the previous value,
 * -1 while none was set or decided. */
KPX_API int DB_CT_2D_SET_PP_COUNT(int n);
/* Post-processing never shortens bonds to element z (0 or less: none
 * exempted); returns z. */
KPX_API int DB_CT_2D_COORD_DONT_SHORTEN(int z);

#ifdef __cplusplus
}
#endif

#endif
