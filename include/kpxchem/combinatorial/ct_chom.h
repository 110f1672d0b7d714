/* Markush choice access: the sites of a CT (its Markush-reference atoms),
 * their choices (the parts of each site's definition, numbered from 1), the
 * number of products, the choice a product was built from (the product's
 * user value named after the site: the path of choice numbers, "3" or
 * "3.1" for the first nested site of choice 3) and that choice's
 * attributes, and the removal of unreferenced definitions. Sites are found
 * by name: the first in atom order that has a definition. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CHOM_H
#define KPXCHEM_COMBINATORIAL_CT_CHOM_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1; counts macro sites, sites of any other determined class, R-group and
 * X-group atoms (NULL outputs are skipped). */
KPX_API int DB_CT_CHOM_GET_ATOM_COUNTS(CtTable *ct, int *macroRefs, int *otherRefs, int *rGroups, int *xGroups);
/* New NULL-terminated array (UTL_DMEM_FREE the array only) of the names of
 * the Macro, Simple Choice and List sites in atom order; NULL when none. */
KPX_API char **DB_CT_CHOM_GET_MARK_NAMES(CtTable *ct);
/* Number of products over the List and Simple Choice sites, nested sites
 * counted inside their choices; 0 for NULL. More products than an int holds
 * give INT_MAX with a warning on the standard error stream. */
KPX_API int DB_CT_CHOM_GET_COMB_PERMUTATIONS(CtTable *ct);
/* Number of choices of the named site and its part array (lent). */
KPX_API int DB_CT_CHOM_GET_RAW_CTS(CtTable *ct, const char *name, CtTable ***parts);
/* Module array (next call releases it) of the attribute names on the choices
 * of the site, nested choices included; NULL when none. */
KPX_API char **DB_CT_CHOM_GET_ATTRS(CtTable *ct, const char *name);
/* The choice (lent from ckpx) that the product's choice record for the site
 * selects; NULL when there is none. */
KPX_API CtTable *DB_CT_CHOM_GET_EXP_CT(CtTable *ckpx, CtTable *product, const char *name);
/* Module array of that choice's attribute names ("regId", "name", then its
 * user attributes); NULL when none. */
KPX_API char **DB_CT_CHOM_GET_EXPATTRS(CtTable *ckpx, CtTable *product, const char *name);
/* A value of that choice: "regid", "name" (any case), else its user value
 * or user flag ("1" or "0", a module buffer) of that name, else its name
 * when nameFallback is non-zero. The attribute id with *value (lent), or 0
 * with NULL. */
KPX_API int DB_CT_CHOM_GET_EXP_ATTR(CtTable *ckpx, CtTable *product, const char *name, const char *attribute,
                                    int nameFallback, char **value);
/* Deletes the CT's named definitions that no site references (nested sites
 * of referenced definitions count); 1, or 0 with a trace. */
KPX_API int DB_CT_CHOM_REMOVE_MARKUSHES(CtTable *ct);
/* Every choice of every enumeration site (names ascending) as a new CT
 * with an R atom bonded at each attachment point, named X<n>_<j> for a List
 * whose name holds the number n (the definition's name and _<j> otherwise,
 * a Macro's name alone). *siteCount counts the Markush-reference atoms;
 * *choiceCounts (per site with a definition) and *choiceCts (all choices in
 * order) belong to the caller: UTL_DMEM_FREE the arrays, delete the CTs.
 * Empty parts are left out. 1, or 0 with a trace ("MISSING_ATTACHMENTS"
 * when a site has more neighbours than a valence map has entries). */
KPX_API int DB_CT_CHOM_GET_MARKUSH_CTS(CtTable *ct, int *siteCount, int **choiceCounts, CtTable ***choiceCts);
/* Module array (next call releases it), NULL-terminated, of one text per
 * choice of the named site: kind NULL or "INDEX" the KPX text, "KPX" the
 * text without attributes, another kind (any case) that attribute of the
 * choice (its name as fallback; then, with textFallback, the text without
 * attributes, else ""). withAttachments puts R atoms at the attachment
 * points. NULL with a trace on failure. */
KPX_API char **DB_CT_CHOM_GET_CHOICES(CtTable *ct, const char *name, const char *kind, int textFallback,
                                      int withAttachments);
/* 1 with *def NULL when no definition was ever made in the CT, else 0. */
KPX_API int DB_CT_CHOM_FIND_REFERNCED_MARKUSH(CtTable *ct, MarkushDef **def);

#ifdef __cplusplus
}
#endif

#endif
