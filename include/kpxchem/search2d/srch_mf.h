/* Formula queries: the formula language (a query such as C6H(10-14)O2, also
 * the reading of a molecular formula), its query record, and the formula
 * search of a structure or a formula text.
 *
 * The scanner and parser keep their state in the exported MFQUERY variables
 * and read from a module-wide text window, so one parse runs at a time. */
#ifndef KPXCHEM_SEARCH2D_SRCH_MF_H
#define KPXCHEM_SEARCH2D_SRCH_MF_H

#include <stddef.h>
#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One term: an element with a count (maximum -1: exactly the minimum), or a
 * counter term (label in second, counts 0 and 0). Both texts owned. */
typedef struct DbSrchFormulaTerm {
  char *symbol;
  char *second; /* a copy of the symbol, or the counter's label */
  int minimum;
  int maximum;
} DbSrchFormulaTerm;

/* Mode 0 exact formula, 1 or 2 sub-formula. Terms sorted by symbol. */
typedef struct DbSrchFormulaQuery {
  int mode;
  int termCount;
  int termCapacity;
  DbSrchFormulaTerm *terms;
} DbSrchFormulaQuery;

/* 1 and *query; 0 with a NULL query and a trace for a mode other than 0..2,
 * a text that does not parse to its end (MFQUERYnerrs 1) or no memory. */
KPX_API int DB_SRCH_FORMULA_PARSEQUERY(int mode, const char *text, DbSrchFormulaQuery **query);
KPX_API void DB_SRCH_FORMULA_FREEQUERY(DbSrchFormulaQuery *query);

/* 1 with *result 1 (match) or 0; 0 for a NULL argument, a formula that
 * cannot be made or a formula text that does not read to its end. */
KPX_API int DB_SRCH_FORMULA_SEARCH(DbSrchFormulaQuery *query, CtTable *ct, int *result);
KPX_API int DB_SRCH_FORMULA_SEARCH_STR(DbSrchFormulaQuery *query, const char *formula, int *result);
/* Per term of list, the summed minima of the query terms it contains; the
 * total sums the non-hydrogen minima. Arrays new (UTL_DMEM_FREE). */
KPX_API void DB_SRCH_FORMULA_PATTERN_COUNT(DbSrchFormulaQuery *query, DbSrchFormulaQuery *list, int *total,
                                           int **counts);
KPX_API void DB_SRCH_SUBFORMULA_PATTERN_COUNT(DbSrchFormulaQuery *query, DbSrchFormulaQuery *list, int *total,
                                              int **minima, int **maxima);

/* ---- The parser's interface ------------------------------------------------ */
typedef union MFQUERYSTYPE {
  char *text;
  int number;
} MFQUERYSTYPE;

/* The query under construction (NULL outside a parse). */
KPX_API extern DbSrchFormulaQuery *queryStack;
/* The text window: start, read position, end. */
KPX_API extern char *mfqueryinput;
KPX_API extern char *mfqueryinputptr;
KPX_API extern char *mfqueryinputlim;
KPX_API extern MFQUERYSTYPE MFQUERYlval;
KPX_API extern int MFQUERYchar; /* look-ahead token, -2 none */
KPX_API extern int MFQUERYnerrs;

/* Parser actions: append a term to the query under construction. 1, or 0
 * when memory runs out. */
KPX_API int MFQuery_AtomPush(const char *symbol, int minimum, int maximum);
KPX_API int MFQuery_LabelPush(const char *symbol, const char *label);
/* 0 accepted, 1 syntax error, 2 out of memory. */
KPX_API int MFQUERYparse(void);
KPX_API int MFQUERYerror(const char *message);
KPX_API int mfquery_input(char *buffer, int size);

/* ---- The scanner's interface (the conventional one of a generated scanner) -- */
enum { MFQUERY_ELEMENT = 258, MFQUERY_WORD = 259, MFQUERY_NUMBER = 260, MFQUERY_COUNTER = 261 };

typedef struct MFQUERY_buffer_state *MFQUERY_BUFFER_STATE;

KPX_API extern FILE *MFQUERYin;
KPX_API extern FILE *MFQUERYout;
KPX_API extern char *MFQUERYtext;
KPX_API extern int MFQUERYleng;
KPX_API extern int MFQUERYlineno;
KPX_API extern int MFQUERY_flex_debug;

/* The next token, 0 at the end of the input, -1 when the scan cannot go on. */
KPX_API int MFQUERYlex(void);
KPX_API int MFQUERYwrap(void);
KPX_API void MFQUERYrestart(FILE *input);
KPX_API MFQUERY_BUFFER_STATE MFQUERY_create_buffer(FILE *file, int size);
KPX_API void MFQUERY_delete_buffer(MFQUERY_BUFFER_STATE buffer);
KPX_API void MFQUERY_switch_to_buffer(MFQUERY_BUFFER_STATE buffer);
KPX_API void MFQUERY_flush_buffer(MFQUERY_BUFFER_STATE buffer);
KPX_API void MFQUERYpush_buffer_state(MFQUERY_BUFFER_STATE buffer);
KPX_API void MFQUERYpop_buffer_state(void);
KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_buffer(char *base, size_t size);
KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_string(const char *text);
KPX_API MFQUERY_BUFFER_STATE MFQUERY_scan_bytes(const char *bytes, int length);
KPX_API int MFQUERYlex_destroy(void);
KPX_API int MFQUERYget_lineno(void);
KPX_API FILE *MFQUERYget_in(void);
KPX_API FILE *MFQUERYget_out(void);
KPX_API int MFQUERYget_leng(void);
KPX_API char *MFQUERYget_text(void);
KPX_API int MFQUERYget_debug(void);
KPX_API void MFQUERYset_lineno(int lineno);
KPX_API void MFQUERYset_in(FILE *input);
KPX_API void MFQUERYset_out(FILE *output);
KPX_API void MFQUERYset_debug(int debug);
KPX_API void *MFQUERYalloc(size_t size);
KPX_API void *MFQUERYrealloc(void *block, size_t size);
KPX_API void MFQUERYfree(void *block);

#ifdef __cplusplus
}
#endif

#endif
