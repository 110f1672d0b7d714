/* Chemical formula, weight and percent composition of a CT, and the table of
 * formula symbols with user-settable atomic weights.
 *
 * Only the atoms present are counted (implicit hydrogens count after the
 * valences are filled); Markush references count through every part of their
 * definitions. Rows: 0 empty, 1..109 the elements by atomic number, then D,
 * T, R, X and Bead. The formula and composition texts live in module buffers
 * that the next call of the same function replaces. One thread at a time. */
#ifndef KPXCHEM_PERCEPTION_CTCHEM_H
#define KPXCHEM_PERCEPTION_CTCHEM_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CT_CHEM_ROW_COUNT = 115,
  CT_CHEM_ROW_D = 110,
  CT_CHEM_ROW_T = 111,
  CT_CHEM_ROW_R = 112,
  CT_CHEM_ROW_X = 113,
  CT_CHEM_ROW_BEAD = 114
};

/* Rows 1..114 in the byte order of their symbols. */
KPX_API extern const short alphabetize_element_mapping[CT_CHEM_ROW_COUNT - 1];

/* *formula: the module buffer, not to be freed, overwritten by the next call
 * (carbon, hydrogen, the rest by symbol, then D, T, R, X, Bead). It counts
 * the atoms present (KPX has no implicit hydrogens: CCO gives C2O) and leaves
 * out the net charge (NH4[+] and NH3 differ only in H). 1, or 0 when
 * counting fails. */
KPX_API int DB_CT_CHEM_FORMULA(CtTable *ct, char **formula);
/* 1 when the rows present other than H and C, in row order, are not in
 * symbol order; 0 when they are or counting fails. */
KPX_API int DB_CT_CHEM_MF_REORDER(CtTable *ct);
/* Molecular weight in g/mol (daltons) into *weight: each element atom's
 * atomic weight (its isotope's mass with an isotope term; a weight set in
 * this module's element table wins), over the atoms present and the parts of
 * Markush definitions reached; 1, or 0 with an error pending.
 * DB_CT_GET_MOL_WEIGHT (perception/ct_properties.h) gives the same sum in
 * the same unit as its result and never fails. */
KPX_API int DB_CT_CHEM_WEIGHT(CtTable *ct, double *weight);
/* "H 11.19% O 88.81%": a module buffer, released by the next call. */
KPX_API int DB_CT_CHEM_COMPOSITION(CtTable *ct, char **text);
/* Rows 1..114; process-wide. 1, or 0 for another row. */
KPX_API int DB_CT_CHEM_SET_ATOMIC_WEIGHT(int row, double weight);

#ifdef __cplusplus
}
#endif

#endif
