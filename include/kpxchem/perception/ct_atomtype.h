/* Modelling atom and bond types (the MOL2 vocabulary with older integer
 * codes), from a table of KPX patterns bucketed by atomic number. */
#ifndef KPXCHEM_PERCEPTION_CT_ATOMTYPE_H
#define KPXCHEM_PERCEPTION_CT_ATOMTYPE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the type table from path; 1, or 0 on failure (no table is kept and
 * the next use tries again). */
KPX_API int DB_CT_ATOMTYPE_MAP_INIT(const char *path);
/* Type of an element atom (1-based) by one rooted search per row; needs a
 * loaded table. *type is borrowed from the table. 1, or 0. */
KPX_API int DB_CT_ATOMTYPE_GET_TYPE(CtTable *ct, int atom, const char **type);
/* Type and old integer type of any atom, caching element types in "atype"
 * atom attributes; loads the default table on first use. 1, or 0. */
KPX_API int DB_CT_ATOMTYPE_2KRV_ATOM_TYPE(CtTable *ct, int atom, const char **type, int *oldType);
/* Bond type ("1", "2", "3", "am", "ar", "du", "un") and its code. 1, or 0. */
KPX_API int DB_CT_ATOMTYPE_2KRV_BOND_TYPE(CtTable *ct, int bond, const char **type, int *code);
/* One old integer type per atom (0 untyped), a new array (UTL_DMEM_FREE);
 * *types a new array of borrowed names (NULL untyped); *untyped the number
 * of untyped atoms. NULL on failure; never leaves an error pending. */
KPX_API int *DB_ALL_CT_TO_KRV_ATOM_TYPES(CtTable *ct, const char ***types, int *untyped);
/* Removes the "atype" attribute of every atom. 1, or 0. */
KPX_API int DB_CT_ATOMTYPE_CT_CLEANUP(CtTable *ct);
/* Prepares a CT for typing searches (no non-isomeric form). 1, or 0. */
KPX_API int DB_CT_ATOMTYPE_STR_INIT(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
