/* Query reformulation: a query whose first structure holds several
 * disconnected pieces becomes an equivalent new query with one structure per
 * piece (pieces that one feature spans stay together). Atom items of
 * constraints and spatial constraints become CENTROID features named
 * "AutoCent_<atom>"; a piece no feature uses gets a FRAGMENT feature named
 * "AutoFrag<structure>". */
#ifndef KPXCHEM_PHARMACOPHORE_PD_REFORMULATE_H
#define KPXCHEM_PHARMACOPHORE_PD_REFORMULATE_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called for each copied atom whose name names a Markush definition of the
 * first structure; the name is freed after the call, the result ignored. */
typedef int (*DbPdRenameFn)(CtTable *piece, const char *atomName);

/* The new query (the caller's; the given one is unchanged), or NULL: without
 * an error when the query has no first structure or it has no atoms, with
 * "DB_PD_REFORMULATE_QUERY" traced on a failure. rename may be NULL. The
 * name, auxiliary text, bin bounds and prefilter structure are not carried
 * over. One call at a time. */
KPX_API PdPharmacophore *DB_PD_REFORMULATE_QUERY(PdPharmacophore *query, DbPdRenameFn rename);

#ifdef __cplusplus
}
#endif

#endif
