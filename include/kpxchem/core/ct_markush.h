/* Markush store: namespaces of named definitions, each definition with its
 * part CTs, held by a CT or by a definition map (one global map holds the
 * standard definitions). Namespace and definition names are compared byte
 * for byte; a NULL or empty namespace name means the unnamed namespace. */
#ifndef KPXCHEM_CORE_CT_MARKUSH_H
#define KPXCHEM_CORE_CT_MARKUSH_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

struct DbSrch2Pattern; /* compiled 2D pattern, declared by the 2D search */

typedef enum MarkushNamespaceKind {
  MarkushNsCtUnnamed = 0,
  MarkushNsCtNamed = 1,
  MarkushNsFreeUnnamed = 2,
  MarkushNsFreeNamed = 3
} MarkushNamespaceKind;

typedef enum MarkushClass {
  MarkushClassUndetermined = 0,
  MarkushClassMacro = 2,
  MarkushClassSimpleChoice = 3,
  MarkushClassList = 4,
  MarkushClassOpaque = 5
} MarkushClass;

typedef enum MarkushSourceKind {
  MarkushSourceNone = 0,
  MarkushSourceFile = 1,
  MarkushSourceTable = 2
} MarkushSourceKind;

/* Definition attribute codes of the GET/SET_MARKUSH_DEF_ATTR calls. */
enum {
  MarkushAttrName = -2,
  MarkushAttrPartCount = -3,
  MarkushAttrClass = -4,
  MarkushAttrValenceCount = -5,
  MarkushAttrPartCt = -6,
  MarkushAttrValenceAtoms = -7,
  MarkushAttrFile = -8,
  MarkushAttrTable = -9
};

/* A CT's list: unnamed namespaces first, then named ones in ascending byte
 * order. A map's list: each new namespace goes behind the first. */
struct MarkushNamespace {
  int kind;                    /* MarkushNamespaceKind */
  char *name;                  /* owned, NULL when unnamed */
  MarkushDef *first;           /* owned list of definitions */
  MarkushNamespace *next;
};

/* Within a namespace: in-line definitions first (creation order), named ones
 * by the first byte as a signed value, then the whole name byte-wise. */
struct MarkushDef {
  MarkushNamespace *nameSpace; /* the list holding it, not owned */
  char *name;                  /* owned, NULL for an in-line definition */
  int markushClass;            /* MarkushClass */
  int sequence;                /* 0, or the holding CT's counter at creation */
  int actsAsSingleAtom;
  int partCount;
  CtTable **parts;             /* owned part CTs, part numbers from 1 */
  MarkushDef *next;
  char *inlineText;            /* owned KPX cache of the writer */
  int sourceKind;              /* MarkushSourceKind */
  char *sourceText;            /* owned file path or table text */
  /* 2D search caches, all owned; set only by the 2D search. */
  int searchFlag;
  void *searchBuffer;
  CtTable *searchCt;
  struct DbSrch2Pattern *searchPattern;
  /* Process-wide serial: an atom link made to this definition records it,
   * so a link that outlived the definition is recognised and not followed. */
  unsigned int serial;
};

struct MarkushDefMap {
  char message[256];           /* first message of the reference checks */
  MarkushNamespace *first;
};

/* ---- Namespaces -------------------------------------------------------------
 * Lookups on a CT with a parent go to the parent's list. */
KPX_API MarkushNamespace *DB_CT_CREATE_NAMESPACE(CtTable *ct, const char *name);
KPX_API MarkushNamespace *DB_CT_GET_NAMESPACE(CtTable *ct, const char *name);
KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE(const char *name);
KPX_API MarkushNamespace *DB_CT_GET_GLOBAL_NAMESPACE_MAP(MarkushDefMap *map, const char *name);

/* ---- Definitions -------------------------------------------------------------
 * CREATE: NULL without an error when the name exists in the namespace. */
KPX_API MarkushDef *DB_CT_CREATE_MARKUSH_DEF(MarkushNamespace *ns, CtTable *ct, const char *name);
KPX_API MarkushDef *DB_CT_GET_MARKUSH_DEF(CtTable *ct, int n);
KPX_API int DB_CT_MARKUSH_RENAME(MarkushDef *def, const char *name);
/* -2 char ** name, -3 int * part count, -8/-9 char ** source text. */
KPX_API int DB_CT_GET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, void *out);
/* -8 file, -9 table: the source text (copied). */
KPX_API int DB_CT_SET_MARKUSH_DEF_ATTR(MarkushDef *def, int code, const char *text);
/* The definition behind the Markush reference atom (1-based): -2 char **,
 * -3 int *, -4 int *, -5 int * valence-map entries of part "part",
 * -6 CtTable ** part, -7 int * (caller's array) valence-map atom ids. */
KPX_API int DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(CtTable *ct, int atom, int code, void *out, int part);
KPX_API int DB_CT_MARKUSH_IS_GLOBAL(const char *name, const char *namespaceName);

/* ---- Parts ------------------------------------------------------------------- */
KPX_API int DB_CT_CREATE_MARKUSH_PART(MarkushDef *def, CtTable *ct);
KPX_API int DB_CT_REPLACE_MARKUSH_PART(MarkushDef *def, CtTable *oldCt, CtTable *newCt);
KPX_API int DB_CT_GET_MARKUSH_PART_CT(MarkushDef *def, int n, CtTable **out);

/* ---- Maps -------------------------------------------------------------------- */
KPX_API MarkushDefMap *DB_CT_MARKUSH_NEWMAP(void);
/* Frees the record only: release its definitions first. */
KPX_API void DB_CT_MARKUSH_DELMAP(MarkushDefMap *map);
KPX_API void DB_CT_MARKUSH_FREE_DEFS(void);
KPX_API void DB_CT_MARKUSH_FREE_DEFS_MAP(MarkushDefMap *map);
KPX_API int DB_CT_MARKUSH_GET_COUNT(void);
KPX_API int DB_CT_MARKUSH_GET_COUNT_MAP(MarkushDefMap *map);
KPX_API int DB_CT_MARKUSH_GET_STD_DEFS(int *a, int *b); /* obsolete */

/* ---- Valence-map check of a Markush part ------------------------------------
 * Checks n entries (atom ids from 1, valence indices) for the CT and may set
 * valence indices in the caller's array. 0 when valid; 1 with a message
 * stored through message (the global map's buffer, or the caller's 256-byte
 * buffer in the _MAP twin). */
KPX_API int DB_CT_MARK_CHECK_VALENCE(CtTable *ct, int n, int *atoms, int *valences, char **message);
KPX_API int DB_CT_MARK_CHECK_VALENCE_MAP(char *buffer, CtTable *ct, int n, int *atoms, int *valences,
                                         char **message);

/* ---- Listings over the first unnamed namespace held by a CT -------------------
 * Arrays are new (UTL_DMEM_FREE), texts and CTs lent. */
KPX_API char **DB_CT_MARK_GET_NAMES(CtTable *ct, int *count, char ***labels, CtTable ***parts);
KPX_API CtTable **DB_CT_MARK_GET_CTS_BY_NAME(CtTable *ct, const char *name, int *count);
KPX_API int DB_CT_MARK_GET_COPY_MAP(CtTable *ctA, CtTable *ctB, CtTable ***outA, CtTable ***outB);

#ifdef __cplusplus
}
#endif

#endif
