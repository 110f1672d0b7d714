/* Extended valences: pseudo atoms of class CtAtomExtendedValence ("Ev")
 * bonded to the atoms that a table of definitions names. The table is
 * process-wide (at most 100 definitions), read from "ExtendedValences.defs"
 * in the tables directory: one KPX pattern a line, its first atom the one
 * that receives the extended valences, the user value "EVC" their count and
 * the optional "EVB" the bond type (1 to 4; anything else a bond without a
 * type). One thread at a time. */
#ifndef KPXCHEM_PERCEPTION_CT_EXTENDED_VALENCE_H
#define KPXCHEM_PERCEPTION_CT_EXTENDED_VALENCE_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the table unless it is loaded: 1 when it is loaded afterwards. 0 with
 * an error pending and the trace "DB_CT_EXTENDED_VALENCE_INIT" when there is
 * no tables directory, no memory, the file cannot be opened ("Error opening
 * file %s\n") or a definition does not compile or has no "EVC" (its own
 * message, then "ERROR:  extended valence definitions of %s not loaded\n");
 * the next use tries again. A 100th definition ends the reading with a
 * message and the load succeeds. */
KPX_API int DB_CT_EXTENDED_VALENCE_INIT(void);

/* Searches every definition in an aromaticity-normalised copy of ct: the sum
 * over the definitions of EVC times their hit count. With atomDefs,
 * *atomDefs receives a new array (UTL_DMEM_FREE) of one id per atom: -1, or
 * the 1-based id of the last definition whose first atom matched the atom
 * (NULL when there is no memory for it). 0 also on failure: with an error
 * pending for a failed load, a failed search or a shortage of memory, without
 * one (and a message) when the copy cannot be made or normalised. */
KPX_API int DB_CT_EXTENDED_VALENCE_FIND(CtTable *ct, int **atomDefs);

/* Finds the extended valences of ct and attaches their atoms, placed in
 * every coordinate set. 1 (also when there is nothing to attach), or 0 with
 * an error pending when the load, the find or an attachment fails. */
KPX_API int DB_CT_EXTENDED_VALENCE_FILL(CtTable *ct);

/* For every atom with an id in atomDefs (from DB_CT_EXTENDED_VALENCE_FIND on
 * the loaded table), EVC new atoms bonded with type EVB: extended-valence
 * atoms for a NULL type, else "Any", "X" (X groups numbered 1, 2, ... in the
 * call), "X<n>" (X group n, 0 without digits) or an element symbol. An id
 * the loaded table does not hold is refused before anything is added. 1, or
 * 0 with the trace "DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE" (atoms added
 * before a failure stay). */
KPX_API int DB_CT_EXTENDED_VALENCE_FILL_WITH_TYPE(CtTable *ct, const int *atomDefs, const char *type);

/* Deletes every extended-valence atom with its bonds. 1, or 0 with the trace
 * "DB_CT_EXTENDED_VALENCE_REMOVE". */
KPX_API int DB_CT_EXTENDED_VALENCE_REMOVE(CtTable *ct);

/* 1 when the 1-based atom is an extended-valence atom; 0 otherwise, and with
 * a message for an atom outside the CT. */
KPX_API int DB_CT_EXTENDED_VALENCE_IS_TRULY_EV(CtTable *ct, int atom);

/* Releases the table; the next use loads the file again, ids from 1. */
KPX_API void DB_CT_EXTENDED_VALENCE_CLEAR(void);

#ifdef __cplusplus
}
#endif

#endif
