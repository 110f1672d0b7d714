/* Standardisation: rule files of from/to KPX pattern pairs, grouped in
 * optional named rule sets, read into contexts and applied to connection
 * tables in place (first hit rewritten, again and again while a rule still
 * changes something). */
#ifndef KPXCHEM_PERCEPTION_CT_STANDARD_H
#define KPXCHEM_PERCEPTION_CT_STANDARD_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Standardisation ------------------------------------------------------
 * A rule line is two KPX texts separated by blanks: the first pattern and
 * its standard form, with the same heavy atoms and bonds and at most one
 * hydrogen more or less. "#@RULE_SET name" opens a named set, a line that
 * is exactly "#@END_SET" closes it, any other line starting with "#" is a
 * comment. */
typedef struct StandardContext StandardContext;

/* The atoms (1-based) that the running call marked for deletion; emptied
 * and renewed at the start of every application. */
typedef struct StandardDeleteStack {
  int count;
  int capacity;
  int *atoms;
} StandardDeleteStack;

KPX_API extern StandardDeleteStack DeleteStack;
/* The two texts of the rule line being read (NULL otherwise). */
KPX_API extern const char *patternKpx;
KPX_API extern const char *targetKpx;

/* A context from the rule file (NULL or "": "standard.defs", looked up in
 * the tables directory, else used as given); ctrl NULL selects the default
 * search record. NULL when the file cannot be read or a line is refused. */
KPX_API StandardContext *DB_CT_STANDARD_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl);
/* Makes the process's default context: 1, or 0 when building fails or a
 * default context exists already. */
KPX_API int DB_CT_STANDARD_INIT_DEFAULT(const char *fileName, DbSrch2SrchCtrl *ctrl);
/* Applies the context's rules to ct in place; *changes (optional) counts the
 * rule applications that changed something. 1, or 0 with a trace. */
KPX_API int DB_CT_STANDARD_CONTEXT(CtTable *ct, StandardContext *context, int *changes);
/* Applies the named rule sets (NULL-terminated) in the order given; the
 * result of the last application, 1 when none ran. */
KPX_API int DB_CT_STANDARD_CONTEXT_BY_RULESET(CtTable *ct, StandardContext *context, int *changes, const char *names[]);
/* Reads one more line (rule or directive) into the context: 1 accepted. */
KPX_API int DB_CT_STANDARD_ADD_CUSTOM_RULE(const char *line, StandardContext *context);
/* NULL is accepted. */
KPX_API void DB_CT_STANDARD_FREE_CONTEXT(StandardContext *context);
/* As DB_CT_STANDARD_CONTEXT; *atomMap (optional, the caller's, UTL_DMEM_FREE)
 * gets atom count + 1 entries: entry 0 the atom count before, entry i the
 * new 1-based number of old atom i or -1 when it was deleted. */
KPX_API int DB_CT_STANDARD_MAP(CtTable *ct, int *changes, int **atomMap, StandardContext *context);
/* With the default context, made from "standard.defs" at first use. */
KPX_API int DB_CT_STANDARD(CtTable *ct, int *changes);
/* *count: the atoms whose (class, class value) is one of the n pairs, or
 * with invert the other atoms; n 0 counts every atom. Returns 1. */
KPX_API int DB_CT_COUNT_ATOMS_BY_TYPE(CtTable *ct, int n, const int *pairs, int invert, int *count);

#ifdef __cplusplus
}
#endif

#endif
