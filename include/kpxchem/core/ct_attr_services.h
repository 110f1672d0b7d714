/* Convenience calls on top of the CT attributes: name, registry id and
 * reaction id set once, 3D coordinates, 2D points spread over a CT and the
 * parts of its Markush definitions, private data, user lists, the test for
 * re-orderable fragment lists, the listing of a CT's user-attribute names
 * and a census of the user-attribute names of a file of KPX texts. Errors
 * raised here are ("DB_CT", "ATTR", "ERROR", code, function). */
#ifndef KPXCHEM_CORE_CT_ATTR_SERVICES_H
#define KPXCHEM_CORE_CT_ATTR_SERVICES_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* type CtCtName, CtCtRegId, or CtCtRxnId on a reaction CT: replaces the text
 * of the first attribute of the type (a copy) or appends one; returns its
 * id. 0 with "INVALID_CT", "INVALID_ATTRIBUTE_TYPE" or "INVALID_NAME" (NULL
 * or empty text) raised and no trace, or 0 with a trace when memory runs out. */
KPX_API int DB_CT_SET_CT_NAME_OR_REGID(CtTable *ct, int type, const char *text);
/* n (0 or the atom count) points of three doubles, adopted; replaces the
 * count and array of the first CtCtCoord3d attribute (the replaced array is
 * freed unless it is the same) or appends one. 1, or 0 with "INVALID_CT" /
 * "INCONSISTANT_COORD_COUNT" raised (the array then stays the caller's). */
KPX_API int DB_CT_SET_CT_3DCOORDS(CtTable *ct, int n, double *points);
/* id 0: the first CtCtCoord3d attribute, else attribute id. *n must hold 0
 * or the atom count on entry. 1 with the count and the lent array (three
 * doubles per atom in atom order, in the unit they were given in: Angstrom
 * for KPX coord3d blocks of the shipped sets, and the unit of every 3D
 * search distance; the table's own array, rewritten in place by the
 * conformer calls); 0 when there is no such attribute; -1 with
 * "INVALID_ARGS" or "INVALID_ID". */
KPX_API int DB_CT_GET_CT_3DCOORDS(CtTable *ct, int id, int *n, double **points);
/* n points (three doubles each, copied) spread in order over the CT and the
 * part CTs of its Markush definitions, BRACKET_ONLY parts and parts without
 * atoms left out; n must be that total or the CT's own atom count
 * ("Insufficient coordinates"). 1, or 0 with the trace "DB_CT_SET_KPX_COORD". */
KPX_API int DB_CT_SET_KPX_COORD2D(CtTable *ct, int n, const double *points);
/* Appends a CtCtPrivData attribute with copies of value and name; its id, or
 * 0 with the trace "DB_CT_SET_CT_PRIV_DATA_ATTR". */
KPX_API int DB_CT_SET_CT_ATTR_PRIV_DATA(CtTable *ct, const char *name, const char *value);
/* First private data of that name (case ignored): 1 and the lent text, else 0. */
KPX_API int DB_CT_GET_CT_ATTR_PRIV_DATA(CtTable *ct, const char *name, char **value);
/* First user list of that name (case ignored): 1 with key, count and items
 * (lent), else 0. */
KPX_API int DB_CT_GET_CT_ATTR_USER_REORDER(CtTable *ct, const char *name, char **key, int *count, int **items);
/* 1 when the CT has a POLY_TOTAL attribute or a list attribute of fragments. */
KPX_API int DB_CT_HAS_FRAG_REORDER(CtTable *ct);
/* NULL-terminated names of the CT's user flags and values, in attribute
 * order: a module array overwritten by the next call (and by the census),
 * names lent. NULL when there are none. */
KPX_API char **DB_CT_GET_CT_ATTRIBS(CtTable *ct);
/* Census of the user-attribute names of a file of KPX texts, one per logical
 * line ("\" continues, "#" comments): *names and *counts (both NULL on
 * entry) receive new arrays (UTL_DMEM_FREE, names too) of the distinct names
 * (compared exactly) and the number of texts carrying each. Returns the
 * number of names; -1 out of memory, -2 a result variable not NULL, -3 no
 * path or the file cannot be opened. Lines that do not parse are reported
 * and skipped. */
KPX_API int DB_CT_GET_ALL_CT_ATTRIBS(const char *path, char ***names, int **counts);

#ifdef __cplusplus
}
#endif

#endif
