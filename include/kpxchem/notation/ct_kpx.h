/* KPX writer: connection tables to KPX text.
 *
 * The text follows a depth-first walk of the CT in its stored atom order
 * (renumber first for a canonical text). Atom numbers inside a text count
 * atoms in text order, folded hydrogens right after their neighbour.
 *
 * What a generation changes in the CT it is given: chirality and
 * double-bond stereo values are converted to the configured styles (that
 * stays; a value that cannot be converted is removed with a warning on the
 * standard error stream), atom and bond query expressions are replaced by
 * their normal forms. Stereo values N and I of double bonds are turned to
 * the written orientation only while the text is written and are put back
 * afterwards, also after a failure.
 *
 * Every text returned is a new buffer owned by the caller (UTL_DMEM_FREE);
 * NULL means nothing was written or the generation failed (then with a
 * trace). The full generators clear a pending error and run. All writer
 * state is module state: one generation at a time per process. */
#ifndef KPXCHEM_NOTATION_CT_KPX_H
#define KPXCHEM_NOTATION_CT_KPX_H

#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Everything, with all CT attributes. */
KPX_API char *DB_CT_KPX_GENERATE(CtTable *ct);
/* As GENERATE; the top-level attribute block holds only the attributes whose
 * CtAttrType code has a bit in mask. */
KPX_API char *DB_CT_KPX_GENERATE_WITH_ATTR(CtTable *ct, unsigned int mask);
/* *order (not NULL) receives the 1-based atom index at each text position:
 * a writer array valid until the next generation, not to be freed. It is set
 * only when a text is returned; an empty text is a failure here. */
KPX_API char *DB_CT_KPX_GENERATE_W_ORDER(CtTable *ct, int **order);
/* Attribute blocks without names, ids, user values and flags, and without
 * coordinates; a reaction's block of compound attributes is left out. */
KPX_API char *DB_CT_KPX_GENERATE_STRIPPED(CtTable *ct);
KPX_API char *DB_CT_KPX_GEN_STRIP_W_ORDER(CtTable *ct, int **order);
/* As STRIPPED without a top-level block, every Markush reference written "M". */
KPX_API char *DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(CtTable *ct);
/* No top-level block, no blocks of Markush parts; order may be NULL and is
 * set whenever the call succeeds (also with a NULL text). */
KPX_API char *DB_CT_KPX_GENERATE_NOATTR(CtTable *ct, int **order);
/* As NOATTR without order, and without atom-map numbers. */
KPX_API char *DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(CtTable *ct);
/* The definition block of one named Markush definition; "" (a new text) when
 * there is no such definition. Refuses to run while an error is pending. */
KPX_API char *DB_CT_KPX_GENERATE_MARKUSH_KPX(CtTable *ct, const char *nameSpace, const char *name);

/* ---- Settings (process-wide, kept until changed) --------------------------- */
/* Chirality and double-bond stereo styles handed to the conversion before
 * every generation (defaults 0 and 2, N/I for both; 3 leaves values as they
 * are). Returns a. */
KPX_API int DB_CT_KPX_SET_CHIRALITY_TYPE(int a, int b);
/* Decimals of "coord3d=" values: 3 for n <= 0, 6 for n > 6. Returns the
 * previous precision. */
KPX_API int DB_CT_KPX_COORD3D_PREC(int n);
/* The cover and non-covering flag an atom may have without a bracket item.
 * Returns cover. */
KPX_API int DB_CT_KPX_SET_DEFAULT_COVER(int cover, int nonCovering);
/* Non-zero: compound-flagged attributes of a plain structure go in a leading
 * block of their own. Returns on. */
KPX_API int DB_CT_KPX_GEN_COMPOUND(int on);

/* ---- Value texts --------------------------------------------------------------- */
/* Letter of a CtBondStereoValue ("U*" for 8, "<Unknown StereoChemistry>"
 * outside 1..8); a constant text. */
KPX_API const char *DB_CT_KPX_GENERATE_STEREO(int value);
/* Text of a molecular-weight term: of term when given (no suffix), else of
 * the first weight term of atom (1-based) of ct followed by "'"; NULL when
 * there is none. A writer buffer overwritten by the next call. */
KPX_API char *DB_CT_KPX_CREATE_MW(CtTable *ct, int atom, const CtAtomAttr *term);

/* ---- Order maps of the last generation ------------------------------------------
 * Arrays of the writer, valid until the next generation, never freed by the
 * caller. 1 with *out set when ct is the CT the last walk wrote (for a
 * reaction or compound CT, its last component), else 0 and *out untouched. */
/* Output position (from 0) of each atom (0-based index). */
KPX_API int DB_CT_KPX_INVERTED(CtTable *ct, int **out);
/* Atom serial at each output position. */
KPX_API int DB_CT_KPX_REFINDEXES(CtTable *ct, int **out);
/* The full text without coordinates in *text (a new buffer the caller frees
 * with UTL_DMEM_FREE, like every text of the writer) and, in *coords
 * (UTL_DMEM_FREE), the 2D
 * points (x, y, 0) of the CT's atoms in output order followed by those of
 * the atoms of its Markush parts (only when every part with atoms has a
 * point per atom or is flagged BRACKET_ONLY). 1, or 0 with *coords NULL,
 * *count 0 and *text untouched ("Insufficient coordinates" when the CT's
 * coordinates do not hold one point per atom). */
KPX_API int DB_CT_GET_KPX_COORD(CtTable *ct, char **text, double **coords);
KPX_API int DB_CT_GET_KPX_COORD_CNT(CtTable *ct, char **text, double **coords, int *count);

/* ---- Single expressions, IS=/NOT= texts, bond types ----------------------------- */
/* The query expression of an atom or bond (1-based) as written inside its
 * bracket (type terms of a bond as "type=" terms); NULL when there is none
 * or on failure. The stored expression is replaced by its normal form. */
KPX_API char *DB_CT_KPX_GET_ATOM_EXPR(CtTable *ct, int atom);
KPX_API char *DB_CT_KPX_GET_BOND_EXPR(CtTable *ct, int bond);
/* atom < 1: makes the texts of every IS=/NOT= query of ct (its children and
 * Markush parts too) and returns 1. Otherwise *out receives the texts of the
 * atom's entries of code (CtAtomIs or CtAtomNot) joined by "," and ended by
 * "'" (a new text); 0 when a text was never made. */
KPX_API int DB_CT_KPX_ATOM_IS_NOT_GEN(CtTable *ct, int atom, int code, char **out);
/* -1 for bad arguments; the bond type (1 to 4) when the bond has exactly one
 * type term and no NOT in its expression; else 0, with *out (optional) set
 * to the digits of two or more type terms («12») or, with a NOT, «!2'» for
 * the first one: a writer buffer overwritten by the next call. */
KPX_API int DB_CT_KPX_BOND_TYPE_GEN(CtTable *ct, int bond, char **out);

/* ---- Line splitting ----------------------------------------------------------------
 * Lines of at most 78 characters, every line but the last ending in "\",
 * cut preferably after a character where KPX may be broken; no line but
 * the first begins with "#". A line callback gets a writer buffer (copy to
 * keep it); -1 from it stops the run. */
typedef int (*DbCtKpxLineFn)(char *line, void *arg);
/* Full text of ct written split; -1 for a NULL stream or CT or no text. */
KPX_API int DB_CT_WRITE(FILE *stream, CtTable *ct);
/* -1 for a NULL stream or text or an empty text. */
KPX_API int DB_CT_KPX_WRITE(FILE *stream, const char *text);
/* Lines to fn (with arg), or written to the stream arg when fn is NULL.
 * 0 for an empty text, else the result of the last output step. */
KPX_API int DB_CT_KPX_SPLIT(const char *text, DbCtKpxLineFn fn, void *arg);

/* ---- Hologram fragment text -------------------------------------------------------
 * Element symbols, "X", "Rx", Markush names, folded hydrogens, bond orders,
 * branches, "[n]" ring-closure targets and "@n" closures, "." between
 * components; nothing else. NULL for a CT without atoms (no error) or on
 * failure. Stereo values of the CT are left as they were. */
KPX_API char *DB_CT_KPX_GENERATE_HOLO(CtTable *ct);

/* Per atom of the CT being walked: 0 no plain hydrogen, 1 hydrogen written
 * as an atom of its own, 2 hydrogen folded into its neighbour. NULL between
 * generations. */
KPX_API extern int *h_type_flag;

#ifdef __cplusplus
}
#endif

#endif
