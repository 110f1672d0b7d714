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
  int kind;          /* MarkushNamespaceKind */
  char *name;        /* owned, NULL when unnamed */
  MarkushDef *first; /* owned list of definitions */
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
  CtTable **parts; /* owned part CTs, part numbers from 1 */
  MarkushDef *next;
  char *inlineText; /* owned KPX cache of the writer */
  int sourceKind;   /* MarkushSourceKind */
  char *sourceText; /* owned file path or table text */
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
  char message[256]; /* first message of the reference checks */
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
KPX_API int DB_CT_MARK_CHECK_VALENCE_MAP(char *buffer, CtTable *ct, int n, int *atoms, int *valences, char **message);

/* ---- Listings over the first unnamed namespace held by a CT -------------------
 * Texts and CTs are lent. */
/* New arrays (the caller frees them with UTL_DMEM_FREE, not the names or CTs). */
KPX_API char **DB_CT_MARK_GET_NAMES(CtTable *ct, int *count, char ***labels, CtTable ***parts);
/* The named definition's own part array and its part count; NULL (count 0)
 * when no definition has the name. The array belongs to the definition: do
 * not free it. It stays valid until that definition's parts change (a part
 * added, or its parts loaded from its source file) or the definition or its
 * CT is deleted. */
KPX_API CtTable **DB_CT_MARK_GET_CTS_BY_NAME(CtTable *ct, const char *name, int *count);
/* New arrays (the caller frees them with UTL_DMEM_FREE, not the CTs). */
KPX_API int DB_CT_MARK_GET_COPY_MAP(CtTable *ctA, CtTable *ctB, CtTable ***outA, CtTable ***outB);

/* ==== Loading, binding, walks and classification of Markush definitions ====
 * (ct_mark_load, ct_mark_ref, ct_mark_classify) */

/* ---- Loading ------------------------------------------------------------------
 * READ_DEFS replaces the map's content by the built-in "{Het:O|N|P|S}" and
 * the definitions of path (NULL or empty: "markush.defs" in the tables
 * directory). INIT_MARKUSH_DEFS reads the standard definitions into the
 * global map once per process (the flag is set before the load, so a failed
 * load is reported once and not retried). PROMOTE moves a CT's definitions
 * into a map, ADD_NEW_TO_CT into another CT; a definition whose name the
 * target namespace already holds is released. LOAD_FROM_FILE reads the parts
 * of an "@FILE=" definition (a regular file, one KPX text a line);
 * LOAD_MARKUSH_FILE_DEFS does so for every such definition of a CT that has
 * no parts yet. 1, or 0 with a trace. */
KPX_API int DB_CT_MARKUSH_READ_DEFS(const char *path);
KPX_API int DB_CT_MARKUSH_READ_DEFS_MAP(MarkushDefMap *map, const char *path);
KPX_API int DB_CT_UTL_INIT_MARKUSH_DEFS(void);
KPX_API int DB_CT_MARKUSH_PROMOTE_DEFS(CtTable *ct);
KPX_API int DB_CT_MARKUSH_PROMOTE_DEFS_MAP(MarkushDefMap *map, CtTable *ct);
KPX_API int DB_CT_MARKUSH_ADD_NEW_TO_CT(CtTable *ct, CtTable *source);
KPX_API int DB_CT_MARKUSH_LOAD_FROM_FILE(MarkushDef *def);
KPX_API int DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(CtTable *ct);

/* ---- Binding references ----------------------------------------------------------
 * Lookups go to the namespace of that name of the context CT (its parent's
 * when it has one), then of the global map. CONNECT_REFERENCES returns the
 * number of references left unbound and stores the first one's name through
 * first while it holds NULL (-1 for NULL arguments). CONNECT_DEFS binds the
 * CT and the parts of its definitions: 0 when all are bound, else positive
 * with *message pointing at the first problem (global map's buffer, or the
 * caller's 256-byte buffer in the _MAP twin). */
KPX_API MarkushDef *DB_CT_GET_MARKUSH_BY_NAME(CtTable *ct, const char *namespaceName, const char *name);
KPX_API int DB_CT_CONNECT_REFERENCES(CtTable *ct, CtTable *context, MarkushDef *def, char **first);
KPX_API int DB_CT_CONNECT_DEFS(CtTable *ct, char **message);
KPX_API int DB_CT_CONNECT_DEFS_MAP(char *buffer, CtTable *ct, char **message);

/* Reference cycles through def: 0 none; 1 found (the reference closing it is
 * unbound and *message, when NULL, points at a module text overwritten by
 * the next cycle found); -1 when memory runs out. */
KPX_API int DB_CT_UTL_CHECK_INFINITE(MarkushDef *def, char **message);

/* ---- Walks ---------------------------------------------------------------------------
 * 1 when the walk ran to its end, 0 when the visitor returned 0 (or for a
 * NULL CT or visitor). TRAV_MARK visits the CT's definitions (children of a
 * compound CT too; the visitor may release the definition it gets),
 * TRAV_MARK_CT their part CTs, TRAV_MARKDEF one definition's parts. The atom
 * walks follow bound reference atoms depth first into the definitions'
 * parts; a definition already on the path walked is not entered again. */
KPX_API int DB_CT_TRAV_MARK(CtTable *ct, DbCtTravFn fn, void *arg);
KPX_API int DB_CT_TRAV_MARK_CT(CtTable *ct, DbCtTravFn fn, void *arg);
KPX_API int DB_CT_TRAV_MARKDEF(MarkushDef *def, DbCtTravFn fn, void *arg);
KPX_API int DB_CT_TRAV_ATOM_MARK(CtTable *ct, DbCtTravFn fn, void *arg);
KPX_API int DB_CT_TRAV_ATOM_MARK_CT(CtTable *ct, DbCtTravFn fn, void *arg);

/* ---- Parts with attachment atoms -------------------------------------------------------
 * FIX_VALENCE_ATOMS replaces *ct by a copy without its numbered R-group and
 * attachment atoms, carrying a valence map of their centres (the old CT is
 * deleted); a part that has a valence map is left as it is. The outputs are
 * optional new arrays. The ADJUST calls take n pairs of 0-based atoms
 * (centre, valence atom) in ascending attachment number and fix the parity
 * values (N/I) of the centres' chirality and double bonds. */
KPX_API int DB_CT_MARKUSH_FIX_VALENCE_ATOMS(CtTable **ct, int *n, int **atoms, int **valences);
KPX_API void DB_CT_ADJUST_CHIRAL_CENTERS(CtTable *ct, int n, const int *centres, const int *valenceAtoms);
KPX_API void DB_CT_ADJUST_STEREO_BONDS(CtTable *ct, int n, const int *centres, const int *valenceAtoms);

/* ---- Classification and normalisation ---------------------------------------------------
 * CLASSIFY_MARKUSHES binds, checks for cycles ("INFINITE MARKUSH") and
 * classifies every definition of the CT; NORMALIZE_STR also sets the simple
 * flags of query expressions (only while the CT's CtNormState is 0) and
 * sorts neighbour lists, for the CT and the parts of its definitions.
 * 1, or 0 with a trace. */
KPX_API int DB_CT_UTL_CLASSIFY_MARKUSHES(CtTable *ct);
KPX_API int DB_CT_UTL_NORMALIZE_STR(CtTable *ct);
KPX_API int DB_CT_UTL_CLASSIFY_SIMPLE(CtTable *ct);
/* Unbound references get an opaque definition in the unnamed namespace. */
KPX_API int DB_CT_ALTER_R_TO_OPMARKUSH(CtTable *ct);
/* R groups (isR non-zero) or X groups numbered number become unbound
 * references named name; returns how many changed. */
KPX_API int DB_CT_ALTER_RX_TO_MARKUSH(CtTable *ct, int isR, int number, const char *name);
KPX_API int DB_CT_ALTER_ATOM_TO_MARKUSH(CtTable *ct, int n, const char *name);
/* Word mask of the CT's user value "QMV": CKPX 1, MACRO 2, OPAQUE 4, POLY 8,
 * RANGE 16, REPEAT 32, UNKNOWN 64, none of them 128. IS_POLYMER answers 0
 * for OPAQUE alone; MARK_IS_POLYMER needs Markush namespaces. */
KPX_API int DB_CT_UTL_IS_POLYMER(CtTable *ct);
KPX_API int DB_CT_MARK_IS_POLYMER(CtTable *ct);
/* 1 for a combinatorial structure: references to choices or lists, no R, X,
 * Rx or generic atoms. */
KPX_API int DB_CT_UTL_IS_CKPX(CtTable *ct);
/* Atoms of the CT and of the parts of its definitions (COORD_COUNTER leaves
 * out parts without atoms or flagged BRACKET_ONLY). */
KPX_API int DB_CT_UTL_ATOM_COUNTER(CtTable *ct, int *count);
KPX_API int DB_CT_UTL_ATOM_COORD_COUNTER(CtTable *ct, int *count);
/* Cover given to the atoms of IS=/NOT= query copies; returns value. */
KPX_API int DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(int value);
/* The cover set last (0 at the start), so that a caller can restore it. */
KPX_API int DB_CT_UTL_GET_IS_NOT_DEFAULT_COVER(void);

#ifdef __cplusplus
}
#endif

#endif
