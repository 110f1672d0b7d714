/* Query ordering for the 3D search: the most selective records first, by the
 * macro that made each feature ("POSITIVE_N", "NEGATIVE_CENTER",
 * "HYDROPHOBIC", "DONOR_ATOM", "ACCEPTOR_ATOM", "DONOR_SITE",
 * "ACCEPTOR_SITE", in that order; any other feature last). */
#ifndef KPXCHEM_PHARMACOPHORE_PD_OPTIMIZE_H
#define KPXCHEM_PHARMACOPHORE_PD_OPTIMIZE_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reorders the SPATIAL_POINT constraints on features when there are two or
 * more, else the point-to-point distance constraints (those only in a query
 * with macro references), writing a short report to the standard error
 * stream; spatial groups and bonds follow their constraints. 1, or 0 when
 * memory runs out (the query unchanged). */
KPX_API int DB_PD_UTL_OPTIMIZE_QUERY(PdPharmacophore *query);

#ifdef __cplusplus
}
#endif

#endif
