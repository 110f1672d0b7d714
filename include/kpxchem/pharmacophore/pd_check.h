/* Whole-query checks and repairs of pharmacophore queries: the consistency
 * check the KPX3D parser runs on every query, distance constraints against
 * feature targets, point features no distance connects and the text repair
 * that adds placeholder distances for them, tolerance scaling and the
 * removal of a structure with the features built on it. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_CHECK_H
#define KPXCHEM_PHARMACOPHORE_PD_CHECK_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 with *ok 1 and *message NULL when the query is consistent, 1 with *ok 0
 * and a constant *message at the first broken rule; 0 when memory runs out. */
KPX_API int DB_PD_CHECK(PdPharmacophore *query, int *ok, const char **message);
/* 1 when every point-to-point distance agrees with its features' targets;
 * 0 otherwise, each disagreement written to the standard error stream. */
KPX_API int DB_PD_CHECK_TARGETS(PdPharmacophore *query);
/* Records the pairs of point features that no constraint connects, with
 * their names, for DB_PD_FIX_CONSTRAINTS; 1 when there are none, 0 when
 * pairs were recorded, the limit of 10000 was reached or memory ran out. */
KPX_API int DB_PD_CHECK_CONSTRAINTS(PdPharmacophore *query);
/* The text followed by one placeholder distance statement per recorded
 * pair, in a buffer of the module that the next call overwrites; NULL when
 * memory runs out. */
KPX_API const char *DB_PD_FIX_CONSTRAINTS(const char *text);
/* Multiplies the tolerance of every constraint and spatial constraint. */
KPX_API void DB_PD_MODIFY_TOLERANCES(PdPharmacophore *query, double factor);
/* Removes structure index, with the features built on it when
 * deleteFeatures is set: *done 1; *done 0 (nothing changed) when features
 * use it and deleteFeatures is 0. 1, or 0 when a deletion fails. */
KPX_API int DB_PD_RESET_CT(PdPharmacophore *query, int index, int deleteFeatures, int *done);

#ifdef __cplusplus
}
#endif

#endif
