/* 2D screens: a fixed-width bit string per structure whose layout is a list
 * of fingerprint definitions (hologram, 2D pattern or 3D macro ranges),
 * normally written in the screen-definition language. Bits are numbered
 * from 1, the most significant bit of each 32-bit host-order word first. */
#ifndef KPXCHEM_SCREENS_BIT2_SCREEN_H
#define KPXCHEM_SCREENS_BIT2_SCREEN_H

#include <stdint.h>
#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { Bit2ScreenDefined = 0, Bit2ScreenGeneric = 2 };
enum { Bit2ByLength = 0, Bit2ByKpx = 1, Bit2ByMacro = 2 };
/* BY_LENGTH flags. */
enum { Bit2AtomTypes = 1, Bit2BondTypes = 2, Bit2Hydrogens = 4, Bit2ConnectionPoints = 8 };

typedef struct Bit2FprintDef Bit2FprintDef;
struct Bit2FprintDef {
  Bit2FprintDef *next; /* the definition made before this one */
  int fprintClass;     /* Bit2ByLength, Bit2ByKpx, Bit2ByMacro */
  int id;              /* 1-based, in order of definition */
  int first;           /* 1-based bit range */
  int last;
  /* BY_LENGTH: minimum, maximum, flags; BY_KPX: pattern CT (owned), control
   * code, compiled pattern (owned, made at the first evaluation); BY_MACRO:
   * name (owned copy), pharmacophore (owned), compiled 3D search (owned,
   * with the options record it borrows). */
  intptr_t wordA;
  intptr_t wordB;
  intptr_t wordC;
};

typedef struct Bit2Screen {
  int kind;  /* Bit2ScreenDefined or Bit2ScreenGeneric */
  int width; /* bits, a multiple of 32 */
  int size;  /* bytes, width / 8 */
  int count; /* definitions; the id of the newest */
  Bit2FprintDef *definitions; /* newest first */
} Bit2Screen;

KPX_API Bit2Screen *DB_BIT2_CREATE_2DSCREEN(void);
KPX_API Bit2Screen *DB_BIT2_CREATE_GENERICSCREEN(int bytes);
/* Varargs by class: 0 int minimum, int maximum, int *flags; 1 CtTable
 * *pattern (passes to the screen), int control; 2 const char *macro name
 * (copied). Returns the new id, 0 on failure (the reason printed on the
 * standard error stream). The flags are taken as given: 0 means no atom and
 * no bond types, where a BY_LENGTH statement of the language without flag
 * keywords gives Bit2AtomTypes | Bit2BondTypes. */
KPX_API int DB_BIT2_DEFINE_FPRINT(Bit2Screen *screen, int fprintClass, int first, int last, ...);
/* code 0 (int *width), 1 (int *count), 2 (int id, int *class). */
KPX_API int DB_BIT2_GET_ATTR(Bit2Screen *screen, int code, ...);
/* By class: 0 int *minimum, int *maximum, int *flags; 1 CtTable **pattern,
 * int *control; 2 nothing more. */
KPX_API int DB_BIT2_GET_FPRINT(Bit2Screen *screen, int id, int *first, int *last, ...);
KPX_API int DB_BIT2_GET_SIZE(Bit2Screen *screen);
KPX_API int DB_BIT2_GET_WIDTH(Bit2Screen *screen);
/* Frees the screen and all its definitions with what they hold; returns 0. */
KPX_API int DB_BIT2_DELETE_2DSCREEN(Bit2Screen *screen);

/* ---- Evaluation ---------------------------------------------------------------
 * Bit strings are the caller's arrays of the screen's size in bytes
 * (DB_BIT2_GET_SIZE); an evaluation clears the string itself before filling
 * it, so it need not be zeroed. A structure with n hits of a counted range
 * sets its first n bits, a query only the n-th. count (optional) receives
 * the number of set bits, the figure a similarity descriptor needs. */
/* 1 with the bits set, or 0 with an error pending (a hologram, pattern or
 * 2D search failure; the bits set until then stay). A failure of a macro
 * range's 3D search is none: it sets the whole range. */
KPX_API int DB_BIT2_EVALUATE(CtTable *structure, Bit2Screen *screen, unsigned char *bits, int *count);
/* Query coding; exact (optional) receives 1 when the query is one of the
 * screen's patterns that it hits. */
KPX_API int DB_BIT2_EVALUATE_QUERY(CtTable *query, Bit2Screen *screen, unsigned char *bits, int *count, int *exact);
/* One evaluation without macro expansion or polymer handling; the
 * pharmacophore serves the macro ranges in query mode. */
KPX_API int DB_BIT2_PD_EVALUATE(CtTable *structure, Bit2Screen *screen, unsigned char *bits, int *count,
                                PdPharmacophore *query);
/* Sets the query mode (0 structure coding); returns the previous one. */
KPX_API int DB_BIT_EVAL_QUERY_MODE(int mode);
/* Merges from into into range by range; returns 1. */
KPX_API int DB_BIT2_MERGE(Bit2Screen *screen, unsigned char *into, unsigned char *from);
/* mode 1 sets every bit, any other clears them; returns the count. */
KPX_API int DB_BIT2_SET_BITS(Bit2Screen *screen, unsigned char *bits, int *count, int mode);
/* Writes the definitions as a report that reads back as a definition. */
KPX_API int DB_BIT2_PRINT_2DSCREEN(Bit2Screen *screen, FILE *stream);

/* ---- The screen-definition language ----------------------------------------
 * One statement per fingerprint range:
 *   BY_LENGTH first[-last] min[-max] [flag keywords]
 *   BY_KPX first[-last] KPX = pattern [ALL|MUTUALLY_EXCLUSIVE|NO_DUPLICATES|NO_TRIVIAL_REDUNDANCY]
 *   BY_MACRO first[-last] name
 *   INDEXED_BITS items (accepted, no effect)
 * Syntax errors are printed with the line and a caret and counted. */

/* A new screen, or NULL after any syntax error, without a line, or when the
 * screen cannot be made; backslash continues a line, "#" starts a comment. */
KPX_API Bit2Screen *DB_BIT2_PARSE_2DSCREEN(FILE *stream);
/* A new screen when the last line parsed was accepted, else NULL; lines of
 * fewer than two characters and "#" lines are skipped, no continuation. The
 * caller's text is not changed. Leaves the error count for
 * DB_BIT2_VALID_2D_SCREEN.
 * "Accepted" is the grammar's word: a line whose range DB_BIT2_DEFINE_FPRINT
 * refuses (a bit or fragment range upside down, an unknown macro) prints
 * its reason, is no syntax error and leaves the screen without that range,
 * at width 0 when nothing else widened it; a BY_KPX pattern that ends the
 * line without a blank or control word, or does not read, counts a syntax
 * error and defines nothing, and the screen still comes back. A caller
 * tells a usable screen by all three: a screen, DB_BIT2_VALID_2D_SCREEN()
 * 1, and a range count (DB_BIT2_GET_ATTR code 1) equal to the statements
 * written. The width alone does not tell: a refused BY_LENGTH range has
 * widened the screen already. Every similarity over a screen of width 0
 * is 0. */
KPX_API Bit2Screen *DB_BIT2_PARSE_2DSCREEN_CHAR(char *text);
/* Prints "Number of syntax errors: %d \n" when any, resets the count; 1
 * when there was none (refused ranges are not counted, see above). */
KPX_API int DB_BIT2_VALID_2D_SCREEN(void);
KPX_API void DB_BIT2_INIT_BITS_PARSER(void);
/* Makes line the scanner's input (copied); 1, or 0 without memory. */
KPX_API int DB_BIT2_INIT_LEX(const char *line);
/* 1 the pattern state, any other value the normal state; returns 1. */
KPX_API int DB_BIT2_SET_LEX_STATE(int state);
/* Prints message with the line and a caret, counts it; returns 0. */
KPX_API int DB_BIT2_SYNTAX_ERROR(const char *message);
/* The next token code, 0 at the end of the line. */
KPX_API int BIT2_PARSElex(void);
/* Parses the scanner's line: 0 accepted, 1 syntax error, 2 out of memory. */
KPX_API int BIT2_PARSEparse(void);

/* Scanner and parser state, exported for inspection; no client needs to
 * write them. */
KPX_API extern char BIT2_PARSEtext[8192]; /* the current token's text */
KPX_API extern int BIT2_PARSEleng;        /* its length */
KPX_API extern int BIT2_PARSElval;        /* the value of a number token */
KPX_API extern int BIT2_PARSEnerrs;       /* syntax errors counted */
KPX_API extern int BIT2_PARSE_LexColumn;  /* the current token's column */
KPX_API extern const char *BIT2_PARSE_LexTokenName; /* the last name token's text */
KPX_API extern char *yytext_ptr;          /* BIT2_PARSEtext */

#ifdef __cplusplus
}
#endif

#endif
