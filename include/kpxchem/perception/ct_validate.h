/* Validation tables and the valence check of one atom.
 *
 * Three process-wide tables, each loaded once per process by its
 * initialisation call or by the first check that needs it: allowed valences
 * ("valences.defs"), allowed isotopes ("isotopes.defs") and invalid
 * structures ("invalid.defs"). */
#ifndef KPXCHEM_PERCEPTION_CT_VALIDATE_H
#define KPXCHEM_PERCEPTION_CT_VALIDATE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load a table from the named file, or from the default file of the tables
 * directory for NULL or "". 1 when loaded (a missing file leaves the table
 * empty), 0 when lines failed; once a table was tried, its loaded flag
 * without reading. 0 with OUT_OF_MEMORY pending when memory ran short (the
 * table is then tried again at the next use). */
KPX_API int DB_CT_VALID_VALENCES_INIT(const char *fileName);
KPX_API int DB_CT_VALID_ISOTOPES_INIT(const char *fileName);
KPX_API int DB_CT_INVALID_PATTERNS_INIT(const char *fileName);

/* 1 when the atom's valence, charge and spin are allowed by the valence
 * table, 0 when not (*message then points to a module text overwritten by
 * the next message). *freeValence receives the free valences once the
 * valence computation ran and keeps the caller's value otherwise. */
KPX_API int DB_CT_VALIDATE_ATOM(CtTable *ct, CtAtom *atom, const char **message, int *freeValence);

/* Checks every atom of a Kekule copy of ct (retried on a canonically
 * numbered copy when an atom fails): 0 when all pass, the caller's 1-based
 * number of the first failing atom (*message set), 1 with *message "failed
 * convert to kekule format" when the conversion fails, -1 for NULL
 * arguments, a valence table that failed to load or a failed copy (memory
 * that ran out, the retry's copy included, stays pending). */
KPX_API int DB_CT_VALID_VALENCES(CtTable *ct, const char **message);

/* Checks ct in a fixed order: the table itself (code 1), the valences of a
 * Kekule form (code 2, index the caller's failing atom, 1 for a failed
 * Kekule form, -1 for a valence table that failed to load), the invalid
 * structures (code 3, index the record), the net charge under NO_NET_CHARGE
 * (code 2, index the record) and the isotopes (code 4, index the atom, -1
 * for a table that failed to load). 1 when valid (code 0, index 0, message
 * NULL), else 0; each output is optional. A NULL ct writes only code -1.
 * Memory that runs out gives no verdict: code 2 (4 while loading the isotope
 * table), index -1, no message, with OUT_OF_MEMORY pending. */
KPX_API int DB_CT_VALID(CtTable *ct, int *code, int *index, const char **message);

/* The number of the first invalid-structure record that matches ct, or 0;
 * -1 with OUT_OF_MEMORY pending when memory runs out. *message is written
 * only when the matching check gives a message. */
KPX_API int DB_CT_INVALID_PATTERNS(CtTable *ct, const char **message);

/* 0 when every isotope of ct is allowed, else the 1-based number of the
 * first atom whose isotope is not (*message "isotope for %s :%d "); -1 for
 * NULL arguments or an isotope table that failed to load. */
KPX_API int DB_CT_VALID_ISOTOPES(CtTable *ct, const char **message);

/* The net formal charge of the element atoms of ct and of the Markush parts
 * its reference atoms reach, each part once. */
KPX_API int DB_CT_VALID_GET_FORMAL_CHARGE(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
