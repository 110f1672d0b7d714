/* Enumeration of the products of a structure with Markush sites (List,
 * Simple Choice and, unless excluded, Macro references without attributes):
 * every combination of one choice per site is built as a new CT and handed
 * to the caller's callback, in a deterministic order (first site outermost,
 * choices in part order, nested sites depth-first). One enumeration at a
 * time; a callback must not start another. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CCT_EXPLODE_H
#define KPXCHEM_COMBINATORIAL_CT_CCT_EXPLODE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/combinatorial/ct_ckpx_cache.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives each product, which is deleted after the call (take a copy to
 * keep it). Negative: an error, the enumeration fails; 0: this product is
 * delivered and the enumeration stops; positive: go on. */
typedef int (*DbCtCctExplodeFn)(void *callbackData, CtTable *product);

/* Enumerates the products over sites (1-based atoms; count 0: every site in
 * atom order). *productCount receives the number delivered. nameTemplate:
 * NULL default names ("Str_S<serial>_<choice>_..."), "" no names, else a
 * template with &S (or &S{digits}: width and first serial), &<n>I, &<n>N,
 * &<n>R. restriction: "A=1,3;B=2" (A=0 leaves A unexpanded), NULL or
 * "default" none. query: a KPX text products must match, NULL or
 * "default" none. A NULL callback walks the combinations only. 1 on
 * success, 0 on failure (products delivered so far stay delivered). */
KPX_API int DB_CT_CCT_EXPLODE_CCT(CtTable *ct, int siteCount, int *sites, int *productCount, int excludeMacros,
                                  int recordChoices, const char *nameTemplate, const char *restriction,
                                  const char *query, DbCtCctExplodeFn callback, void *callbackData);
/* The CT's sites into a module list (overwritten by the next call): order
 * -1 atom order, 0 name ascending, else descending. 1, or 0 with a trace. */
KPX_API int DB_CT_CCT_ORDER_EXPLOSION(CtTable *ct, int *siteCount, int **sites, int order, int excludeMacros);
/* Sets whether products are aromaticity-normalised; the previous setting. */
KPX_API int DB_CT_CCT_EXPLODE_AROM(int flag);
/* Lends a search cache to the enumeration (NULL withdraws it): its excluded
 * combinations are never built, delivered ones are recorded in it. Saves
 * the sites' current choices. */
KPX_API void DB_CT_CCT_SET_SRCH2_CDEF(CkpxSearchCache *cache);
/* Writes the saved current choices back into the lent cache; it stays lent. */
KPX_API void DB_CT_CCT_RESTORE_CDEF(void);

/* Writes a PRODUCT_LIST attribute of the products (one value per site, in
 * site name order) onto ct and lends a cache built from it to the
 * enumeration. 0; -1 for NULL arguments or a count below 1; the 1-based
 * number of the first product with a value out of 0..its site's maximum
 * (nothing written); -2 when the cache cannot be built. */
KPX_API int DB_CT_CREATE_EXCL_FROM_PROD(CtTable *ct, int *products, int productCount, int *maxima, int siteCount);
/* Frees the cache held by DB_CT_CREATE_EXCL_FROM_PROD; the enumeration no
 * longer uses it. */
KPX_API void DB_CT_DESTROY_EXCL_FROM_PROD(void);

#ifdef __cplusplus
}
#endif

#endif
