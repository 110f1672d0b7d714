/* Polymer search: structures whose S-groups are Markush definitions of the
 * CT's unnamed namespace are compared S-group by S-group. Each S-group, and
 * the CT itself as the last entry, becomes a list of variant CTs (a repeat
 * unit with a head and a tail also its frame-shifted forms); a match assigns
 * the pattern's entries to distinct structure entries. The screens take the
 * variant CTs of a structure from the same support record. */
#ifndef KPXCHEM_SEARCH2D_SRCH2_POLYMER_H
#define KPXCHEM_SEARCH2D_SRCH2_POLYMER_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "kpxchem/search2d/srch2_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One variant: the CT is owned (NULL for an empty slot); the pattern is
 * owned and present only in a pattern's support. */
typedef struct DbSrch2PolyVariant {
  CtTable *ct;
  DbSrch2Pattern *pattern;
} DbSrch2PolyVariant;

typedef struct DbSrch2PolySgroup {
  int variantCount;
  DbSrch2PolyVariant *variants;
  const char *name;  /* the definition's name, borrowed */
  const char *label; /* the part's LABEL, borrowed */
  int parent;        /* entry whose variant refers to this one by name, -1 none */
  int patternEntryCount;
  int *matchFlags; /* per pattern entry: non-zero when it matches this entry */
} DbSrch2PolySgroup;

struct DbSrch2PolySupport {
  int entryCount; /* the S-groups and the CT itself, last */
  DbSrch2PolySgroup *entries;
  int leafCount;
  int *leaves; /* entry indices */
  int attributeComparison;
  int exactMatch;
  int markushTolerance;
};

/* Search flags of DB_SRCH2_POLY_SEARCH, kept by the pattern for its later
 * searches: exact match (clears Markush tolerance), attributes, Markush
 * tolerance. */
enum { DbSrch2PolyExact = 1, DbSrch2PolyAttributes = 4, DbSrch2PolyMarkushTolerant = 8 };

/* Sets the polymer-building flag; returns its previous value. */
KPX_API int DB_SRCH2_IN_POLYMER(int flag);
KPX_API int DB_SRCH2_POLYMER_OPEN_PATTERN(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern **out);
/* The polymer kinds of a polymer pattern; 0 for NULL or another pattern. */
KPX_API int DB_SRCH2_PATTERN_IS_POLYMER(DbSrch2Pattern *pattern);
/* compile: variants with frame shifts and compiled patterns; 0: variants
 * prepared as structures. NULL on failure. */
KPX_API DbSrch2PolySupport *DB_SRCH2_BUILD_POLY_SUPPORT(CtTable *ct, DbSrch2SrchCtrl *ctrl, int compile);
KPX_API int DB_SRCH2_POLY_SUPPORT_FREE(DbSrch2PolySupport *support);
/* New copies of every variant CT with atoms (array and CTs the caller's). */
KPX_API int DB_SRCH2_POLY_GET_POLY_CTS(DbSrch2PolySupport *support, int *count, CtTable ***cts);
/* 1 match, 0 no match, -1 error. */
KPX_API int DB_SRCH2_POLY_SEARCH(DbSrch2Pattern *pattern, CtTable *structure, int flags);

#ifdef __cplusplus
}
#endif

#endif
