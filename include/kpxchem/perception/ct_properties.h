/* Whole-structure properties of property filters: molecular weight, the
 * MLOGP estimate of the octanol-water partition coefficient and
 * hydrogen-bond donor and acceptor counts. They count the atoms present in
 * the CT (implicit hydrogens only once the valences are filled) and the
 * Markush references through every alternative part of their definitions. */
#ifndef KPXCHEM_PERCEPTION_CT_PROPERTIES_H
#define KPXCHEM_PERCEPTION_CT_PROPERTIES_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Molecular weight in g/mol (daltons): the sum of the atomic weights
 * (isotope masses) of the element atoms present, with those of every part
 * of the Markush definitions reached; never fails (0.0 for a CT without
 * atoms). KPX has no implicit hydrogens: fill valences first for a skeleton.
 * DB_CT_CHEM_WEIGHT (perception/ctchem.h) is the same quantity from the
 * formula's weight table, returned through a pointer with a failure value. */
KPX_API double DB_CT_GET_MOL_WEIGHT(CtTable *ct);

/* MLOGP; the CT is prepared for searching in place first. -1.0 on failure
 * (an atom other than an element, lone pair, attachment or extended valence,
 * a pattern that does not compile, a failed search) with an error pending
 * and the trace "DB_CT_GET_MLOGP (%d)" naming the step: as -1.0 is also a
 * value a structure may have, callers tell a failure by the pending error.
 * The unsaturation taken below 0 by nitro groups counts as 0. The 27
 * patterns are compiled on first use and kept for the process. */
KPX_API double DB_CT_GET_MLOGP(CtTable *ct);

/* Acceptors: the N and O atoms; donors: those of them with a hydrogen atom
 * as neighbour (implicit hydrogens make no donor). Both are set to 0 first;
 * always 1. */
KPX_API int DB_CT_GET_DONOR_ACCEPTOR_COUNTS(CtTable *ct, int *donors, int *acceptors);

#ifdef __cplusplus
}
#endif

#endif
