/* The KPX reader: whole texts, single items, expressions and single terms. */
#ifndef KPXCHEM_NOTATION_IM_KPX_H
#define KPXCHEM_NOTATION_IM_KPX_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every reader returns a new CT owned by the caller (DB_CT_DELETE_CT) or NULL.
 * A syntax error leaves no error pending: the message and the text marked with
 * "****Error****" at the failing position are printed (DB_IMPORT_KPX,
 * DB_IMPORT_KPX_FAST) or handed back through the optional message and
 * markedText pointers; those texts belong to the reader and stay valid until
 * the next failing call. A failure of the core (memory, a refused attribute)
 * has no message and leaves its error pending with a trace. The reader keeps
 * its state in one module record: one thread at a time. The caller's text is
 * never written. */
KPX_API CtTable *DB_IMPORT_KPX(const char *text);
/* mode 1: bracket terms as plain ";" lists and simple bond masks; mode 2: as
 * 1, and element brackets after the tag and map number and bond brackets are
 * skipped, bonds get no type. No blank removal, no reactions. */
KPX_API CtTable *DB_IMPORT_KPX_FAST(const char *text, int mode);
KPX_API CtTable *DB_IMPORT_KPX_WERR(const char *text, char **message, char **markedText);
/* As WERR, with undefined Markush references refused for this call. */
KPX_API CtTable *DB_IMPORT_KPX_VALID(const char *text, char **message, char **markedText);
/* With ct NULL as WERR without loading file-based Markush definitions. With a
 * compound ct the components become further children; any other ct receives
 * the atoms of a one-component text (tags count from its first new atom) and
 * becomes the container of a reaction or several-CT text. On failure the
 * caller's ct is cut back to its state before the call and stays the
 * caller's. */
KPX_API CtTable *DB_IMPORT_KPX_CT(CtTable *ct, const char *text, char **message, char **markedText);
/* Reads one item (Markush blocks, a chain, one "<...>" block) from the front
 * of text; *used receives the characters read, or the error position after a
 * failure with a message (0 after one without). */
KPX_API CtTable *DB_IMPORT_KPX_IMBD(const char *text, char **message, int *used);

/* Settings: both last for the process. ALLOW_UNDEFINED returns the previous
 * value; SET_DEFAULT_COVER returns the value set. */
KPX_API int DB_IMPORT_KPX_ALLOW_UNDEFINED(int flag);
KPX_API int DB_IMPORT_KPX_SET_DEFAULT_COVER(int cover);
/* The default cover in force, so that a caller that switches it can put it back. */
KPX_API int DB_IMPORT_KPX_GET_DEFAULT_COVER(void);

/* The inside of one atom (static items, ":", expression) or bond bracket for
 * an existing atom or bond (1-based); the expression read replaces the
 * earlier one, which is freed. Returns the new expression (owned by the atom
 * or bond), NULL on failure and, with no message, for a text of static items
 * only. */
KPX_API CtExprNode *DB_IMPORT_EXPR_ATOM_FROM_KPX(CtTable *ct, int atom, const char *text, char **message);
KPX_API CtExprNode *DB_IMPORT_EXPR_BOND_FROM_KPX(CtTable *ct, int bond, const char *text, char **message);

/* Single terms added to an existing atom (1-based) as one more AND term of
 * its expression: "IS=..."/"NOT=..." (returns the new attribute's index),
 * "I=n", "CHARGE" with an operator and an integer; and "TYPE=" with bond
 * types 1 to 4 (several: an OR that becomes the bond's expression; "!" and
 * one type: NOT of it added to the expression). 1 or an index on success,
 * 0 with the message on failure. */
KPX_API int DB_IMPORT_PARSE_IS_NOT(CtTable *ct, const char *text, int atom, char **message);
KPX_API int DB_IMPORT_PARSE_ISOTOP(CtTable *ct, const char *text, int atom, char **message);
KPX_API int DB_IMPORT_PARSE_CHARGE(CtTable *ct, const char *text, int atom, char **message);
KPX_API int DB_IMPORT_PARSE_BOND_TYPE(CtTable *ct, const char *text, int bond, char **message);

#ifdef __cplusplus
}
#endif

#endif
