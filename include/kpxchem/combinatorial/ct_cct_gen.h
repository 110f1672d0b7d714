/* Combinatorial library generation. Reagent texts: their attachment points
 * are R atoms (an attachment atom A1..A8 reads as R1..R8); a converted
 * reagent has its R atoms replaced by the open-valence attribute "V=" (the
 * atoms that carried R1, R2, ... in the written text) and, with a reagent
 * index, "CS_IDX=". Libraries: a core whose placeholder atoms are named by
 * an XR connection string ("3,X1;7,X2R1=6;7,X2R2=8") becomes one CT with a
 * Markush site per group, read from member files named base + "." + group,
 * or one CKPX text whose sites list the records of reagent files. Errors
 * use facility "DB_CT_CCT", module "GENERATE". One generation at a time. */
#ifndef KPXCHEM_COMBINATORIAL_CT_CCT_GEN_H
#define KPXCHEM_COMBINATORIAL_CT_CCT_GEN_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new CT of the text with attachment atoms A1..A8 read as R atoms and
 * the first attribute key "MW" read as "MOLW"; NULL when it does not parse
 * (the reader has reported it). */
KPX_API CtTable *DB_CT_CCT_IMPORT_KPX(const char *text);
/* As DB_CT_CCT_IMPORT_KPX without the "MW" rewrite; on a syntax error the
 * reader's message and marked text (the reader's) instead of a report. */
KPX_API CtTable *DB_CT_CCT_IMPORT_KPX_WERR(const char *text, char **message, char **markedText);
/* A new text (UTL_DMEM_FREE): the input without its CT attribute block
 * (keepAttrs 0) or with the block's values quoted and empty values made
 * flags. */
KPX_API char *DB_CT_CCT_FIX_KPX(const char *text, int keepAttrs);
/* A new converted text of a reagent CT, or NULL; *status (may be NULL) 0
 * when done or when there was no R atom to convert (NULL returned), -1 on
 * failure (faulty R atoms are reported on the standard error stream).
 * Renumbers ct in place into written order; ct stays the caller's. */
KPX_API char *DB_CT_CCT_RTOV(CtTable *ct, int keepAttrs, int *status);
/* The converted text of a reagent text (its own text when it has no R
 * atom), "CS_IDX=" reagentIndex appended when it is not 0; NULL on failure.
 * aromatize: normalise the reagent's aromaticity first. */
KPX_API char *DB_CT_CCT_CONVERT_RTOV(const char *text, int keepAttrs, int aromatize, int reagentIndex);

/* A new combinatorial CT of core (its user value "XR" or "XRLIST" names
 * the placeholders): each group's placeholders become one Markush
 * reference whose definition holds the members of the file coreName + "."
 * + group ("#@MARKUSH_NAME name" names it, else Y_<group number>). A member
 * with an XR string of its own is built the same way from the files of its
 * user value "CORE_NAME" (a plain name, looked for beside the member file)
 * or of coreName. ctName, when not empty, names the result. NULL with the
 * error pending on failure. */
KPX_API CtTable *DB_CT_CCT_GENERATE_CCT(const char *coreName, CtTable *core, const char *ctName);
/* A new CKPX text (UTL_DMEM_FREE) of the core with one list Y_01, Y_02, ...
 * per reagent file (file n supplies group Xn; at most 255 files), holding
 * its converted records (with selections[n - 1] non-NULL only the records
 * whose entry is not 0, tagged with their record number), then the block
 * of the caller's attributes (a NULL value writes a flag). xrString NULL or
 * empty: the core's own "XR". Progress on the standard error stream. NULL
 * on failure. */
KPX_API char *DB_CT_CCT_GEN_CKPX(const char *coreText, const char *xrString, int reagentFileCount,
                                 const char *const *reagentFileNames, const int *const *selections,
                                 int keepReagentAttrs, int attrCount, const char *const *attrNames,
                                 const char *const *attrValues, int aromatize);
/* keep non-zero: the next successful DB_CT_CCT_GEN_CKPX calls leave their
 * state (reagent lists and groups) for GenerateCombChoice until the next
 * generation; 0 releases a kept state. Returns the previous setting. */
KPX_API int DB_CT_CCT_GEN_KEEP_STATE(int keep);
/* A new product of the core (as parsed from the kept generation's core
 * text) with choices[i] the 1-based reagent of group X<i + 1> or -1 for
 * none. A choice without structure gives an empty CT with the user value
 * "MISSING_REAGENT", one that does not parse an empty CT with
 * "BAD_REAGENT" (both "X<group>,<choice>"). NULL with an error when no
 * generation state is kept or a choice is out of range. */
KPX_API CtTable *GenerateCombChoice(CtTable *core, int groupCount, const int *choices);

#ifdef __cplusplus
}
#endif

#endif
