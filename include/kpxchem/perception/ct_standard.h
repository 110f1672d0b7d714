/* Standardisation: rule files of from/to KPX pattern pairs, grouped in
 * optional named rule sets, read into contexts and applied to connection
 * tables in place (first hit rewritten, again and again while a rule still
 * changes something); the counter-ion filter that drops listed salt and
 * solvent fragments; and the normal form that strings the perception steps
 * together. */
#ifndef KPXCHEM_PERCEPTION_CT_STANDARD_H
#define KPXCHEM_PERCEPTION_CT_STANDARD_H

#include <stdint.h>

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

/* ---- Counter-ion filter ----------------------------------------------------
 * Modes: 0 removes the listed fragments and keeps the rest, 1 keeps only the
 * largest other fragment, 2 only the first. A fragment that holds the keep
 * pattern is never a counter ion. */
typedef struct CounterIonContext CounterIonContext;

/* The file argument that reads no file. */
#define DB_CT_COUNTER_ION_NO_FILE ((const char *)(intptr_t)-1)

/* file NULL, "" or "counterion.defs": that file of the tables directory;
 * any other text a path. NULL with a trace on failure. */
KPX_API CounterIonContext *DB_CT_COUNTER_ION_INIT(int mode, const char *keepPattern, const char *file);
/* *kept: ct itself when nothing was removed, else a new CT of the caller;
 * *removed (optional): a new CT of the removed fragments, NULL for none.
 * ct is not changed. 1, or 0 with a trace. */
KPX_API int DB_CT_COUNTER_ION_FILTER_CT(CounterIonContext *context, CtTable *ct, CtTable **kept, CtTable **removed);
KPX_API int DB_CT_COUNTER_ION_FREE(CounterIonContext *context);

/* ---- Normal form ---------------------------------------------------------- */
/* Options and results of the normal form, 43 words. */
typedef struct CtNormalFormOptions {
  int carbonChirality;    /* 1: perceive chirality at carbon */
  int heteroChirality;    /* 1: at N, P and S */
  int ringOption;         /* 0: no double-bond stereo; v: ring-bond threshold v + 1 */
  int validate;           /* 1: run the validity check */
  char message[128];      /* output: the check's message when invalid */
  int validityCode;       /* output */
  int validityIndex;      /* output */
  int fillValences;       /* 1: fill open valences with hydrogens */
  int aromaticity;        /* 1: normalise aromatic bonds (standardises too) */
  int standardise;        /* 1: apply the default standardisation rules */
  int canonicalNumbering; /* 1: number canonically */
  int sortParts;          /* 1: sort the reactants and the products */
} CtNormalFormOptions;

/* Return codes of the normal form. */
enum {
  DbCtNormalFormOk = 1,
  DbCtNormalFormFillFailed = 2,
  DbCtNormalFormAromFailed = 3,
  DbCtNormalFormStandardFailed = 4,
  DbCtNormalFormUniqFailed = 5,
  DbCtNormalFormInvalid = 6,
  DbCtNormalFormChiralFailed = 7,
  DbCtNormalFormStereoFailed = 8,
  DbCtNormalFormNullTable = 9
};

/* A structure: fill, standardise, aromaticity, stereo as the options ask,
 * validity as asked, canonical numbering; a reaction: each part with the
 * steps its option words choose, then the parts sorted when asked. */
KPX_API int DB_CT_TO_NORMAL_FORM(CtTable *ct, CtNormalFormOptions *options);
/* The same with every step of a structure chosen by the option words. */
KPX_API int DB_CT_TO_NORMAL_FORM_FULL(CtTable *ct, CtNormalFormOptions *options);
/* For each part (1-based, products counted after the reactants) its new
 * 1-based position among the reactants or the products when sorted as the
 * normal form sorts them; orders owned by the caller (UTL_DMEM_FREE), each
 * output pair optional. 1, or 0. The reaction is not changed. */
KPX_API int DB_CT_NORMAL_FORM_RXN_REORDERING(CtTable *rxn, int **reactantOrder, int *reactantCount, int **productOrder,
                                             int *productCount);
/* qsort comparator of two CtTable * (a descending order of parts). */
KPX_API int CtNormalFormPartCompare(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif
