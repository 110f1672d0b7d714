/* Reactions: a compound CT whose reactant count is 0 or more holds its
 * reactants, then its products, as child CTs. Part indexes are 0-based.
 *
 * Error texts: a call whose last argument is a text pointer sets it to NULL
 * once the reaction passes the common tests (not NULL, a reaction, reactant
 * count not above part count), and on failure points it at one module
 * buffer holding "<code> in <function>", overwritten by the next failure.
 * These calls raise no library error of their own. */
#ifndef KPXCHEM_CORE_CT_RXN_H
#define KPXCHEM_CORE_CT_RXN_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Reaction CTs ---------------------------------------------------------- */
KPX_API CtTable *DB_CT_RXN_CREATE_CT(void);
KPX_API int DB_CT_RXN_IS_REACTION_CT(const CtTable *ct);
KPX_API int DB_CT_RXN_GET_REACTANTS_COUNT(CtTable *rxn, char **errText);
KPX_API int DB_CT_RXN_GET_PRODUCTS_COUNT(CtTable *rxn, char **errText);
/* 0 both for an empty reaction and on failure (the text tells them apart). */
KPX_API int DB_CT_RXN_GET_PARTS_COUNT(CtTable *rxn, char **errText);
/* *list: a new array of borrowed parts (UTL_DMEM_FREE), NULL for none. */
KPX_API int DB_CT_RXN_GET_REACTANTS(CtTable *rxn, CtTable ***list, char **errText);
KPX_API int DB_CT_RXN_GET_PRODUCTS(CtTable *rxn, CtTable ***list, char **errText);
KPX_API CtTable *DB_CT_RXN_GET_REACTANT(CtTable *rxn, int i, char **errText);
KPX_API CtTable *DB_CT_RXN_GET_PRODUCT(CtTable *rxn, int i, char **errText);
KPX_API CtTable *DB_CT_RXN_GET_PART(CtTable *rxn, int i, char **errText);
/* The part standing at the place is deleted (handing that same part in
 * changes nothing); the reaction owns the new one. */
KPX_API int DB_CT_RXN_SET_REACTANT(CtTable *rxn, int i, CtTable *part, char **errText);
KPX_API int DB_CT_RXN_SET_PRODUCT(CtTable *rxn, int i, CtTable *part, char **errText);
KPX_API int DB_CT_RXN_ADD_REACTANT(CtTable *rxn, CtTable *part, char **errText);
KPX_API int DB_CT_RXN_ADD_PRODUCT(CtTable *rxn, CtTable *part, char **errText);
/* Conditions are not stored: 0 conditions for a non-empty name. */
KPX_API int DB_CT_RXN_GET_CONDITIONS_COUNT(CtTable *rxn, const char *name, char **errText);
KPX_API int DB_CT_RXN_GET_CONDITIONS(CtTable *rxn, const char *name, void **list, char **errText);
KPX_API CtTable *DB_CT_RXN_COPY_CT(CtTable *rxn, int flags);
/* Clears atom maps and reaction-centre entries of every part; 1, or 0 when
 * the CT is no reaction or a part could not be cleared. */
KPX_API int DB_CT_RXN_STRIP_ATOMMAP(CtTable *rxn);
/* Letters of CtBondRC and CtChiralityChange values; another value gives
 * NULL when quiet, else "<value> <Unknown value>" in the error buffer. */
KPX_API const char *DB_CT_RXN_GET_RC_STR_VALUE(int value, int quiet);
KPX_API const char *DB_CT_RXN_GET_CC_STR_VALUE(int value, int quiet);
/* "C" 8, "N" -1, "X" 4: 1 only for the one letter alone; a known first
 * letter is written to *value even when more follows. */
KPX_API int DB_CT_RXN_GET_REACTION_CENTER_VALUE(const char *text, int *value);
/* Reaction-centre terms of bond (1-based) as bits: n all, NOT n 1, x 4,
 * c 8, NOT c 2; 0 without an expression or for an OR. */
KPX_API int DB_CT_RXN_GET_BOND_RC_ATTR(CtTable *ct, int bond, unsigned int *mask, char **errText);

/* ---- Layout, one-CT form, coordinates, product core ----------------------- */
KPX_API double DB_CT_RXN_SET_H_ADJUST(double gap);
KPX_API int DB_CT_RXN_SET_DOUBLE_SPACE(int flag);
/* mode 0 regenerates all coordinates; 1 keeps them; 2 moves the parts when
 * boxes overlap; 3 always lines the parts up. */
KPX_API int DB_CT_RXN_FIX_2D_COORDS(CtTable *rxn, int mode, char **errText);
/* The parts merged into a new CT (*out), with the arrow and plus positions
 * as "ARROW" and "PLUS" user values, or in positions (arrow first). */
KPX_API int DB_CT_RXN_CREATE_ONE_CT(CtTable *rxn, CtTable **out, double *positions, char **errText);
/* type CtCtCoord3d or CtCtCoord2d; *points (UTL_DMEM_FREE) three doubles a
 * point, parts one after another; a NULL points pointer asks for the count. */
KPX_API int DB_CT_RXN_GET_ALL_COORD(CtTable *rxn, int type, double **points, char **errText);
/* As GET, and the parts keep their coordinate attributes with no points. */
KPX_API int DB_CT_RXN_EXTRACT_ALL_COORD(CtTable *rxn, int type, double **points, char **errText);
/* count points (copied) spread over the parts, replacing their first
 * attribute of the type. */
KPX_API int DB_CT_RXN_SET_ALL_COORD(CtTable *rxn, int type, const double *points, int count, char **errText);
/* KPX text of product i with each reactant's Rx groups replaced by one
 * reference atom Y_<reactant>; *text owned by the caller. */
KPX_API int DB_CT_RXN_GET_PRODUCT_CORE(CtTable *rxn, int i, char **text, char **errText);

#ifdef __cplusplus
}
#endif

#endif
