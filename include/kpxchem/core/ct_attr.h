/* CT attributes: names, ids, user flags and values, coordinates, lists of
 * atoms, bonds, parts or fragments, valence maps and occurrence ranges kept
 * on a connection table, and the pseudo codes through which the same calls
 * read and write fields of the CtTable record and computed values.
 *
 * Attribute ids are 1-based positions in the CT's attribute array, which
 * keeps the order of addition and grows by 4 records. */
#ifndef KPXCHEM_CORE_CT_ATTR_H
#define KPXCHEM_CORE_CT_ATTR_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stored codes (one bit each) and pseudo codes (negative). */
typedef enum CtAttrType {
  CtCtUserFlag = 0x1,
  CtCtUserValue = 0x2,
  CtCtName = 0x4,
  CtCtRegId = 0x8,
  CtCtCoord3d = 0x10,
  CtCtCoord2d = 0x20,
  CtCtRepeatTotal = 0x200,
  CtCtUserList = 0x4000,
  CtCtPolyTotal = 0x8000,
  CtCtWedgeUp = 0x10000,
  CtCtWedgeDown = 0x20000,
  CtCtWedgeEither = 0x40000,
  CtCtSlashBond = 0x80000,
  CtCtDativeBond = 0x100000,
  CtCtOffset2d = 0x200000,
  CtCtValenceMap = 0x1000000,
  CtCtDCharge = 0x2000000,
  CtCtRangeOccurrence = 0x4000000,
  CtCtRxnId = 0x8000000,
  CtCtPrivData = 0x10000000,

  CtCtNumAttrs = -2,
  CtCtNormState = -3,
  CtCtNumAtoms = -4,
  CtCtNumBonds = -5,
  CtCtNumMarkushDefs = -6,
  CtCtNumRings = -7,
  CtCtParent = -8,
  CtCtType = -9,
  CtCtNumFrags = -10,
  CtCtNumParts = -11,
  CtCtSlashBondNode = -12,
  CtCtSmallestRing = -13,
  CtCtStructureHash = -14,
  CtCtNumReactants = -15,
  CtCtNumAromRings = -16,
  CtCtId = -17
} CtAttrType;

/* Item kinds of a CtAttrList. */
typedef enum CtAttrListKind {
  CtAttrListAtoms = 0,
  CtAttrListBonds = 1,
  CtAttrListParts = 2,
  CtAttrListFrags = 3
} CtAttrListKind;

/* A list-valued attribute (user lists, POLY_TOTAL, wedges, SLASH_BOND,
 * DATIVE_BOND, DCHARGE). name, key and items are owned. The set nodes of a
 * SLASH_BOND list hang on next and use only count and items. */
struct CtAttrList {
  int itemKind; /* CtAttrListKind */
  int type;     /* code of the attribute holding it */
  char *name;   /* user lists only */
  char *key;
  int count;
  int *items; /* 1-based ids */
  CtAttrList *next;
};

/* Occurrence range of a repeating part: a chain of value lists and bounds. */
typedef enum CtOccursKind { CtOccursValueList = 1, CtOccursBounds = 2 } CtOccursKind;

typedef struct CtOccursValues {
  int count;
  int *values; /* owned */
} CtOccursValues;

typedef struct CtOccursBoundsRec {
  int low;
  int high; /* CT_OCCURS_OPEN_HIGH: no upper end */
} CtOccursBoundsRec;

#define CT_OCCURS_OPEN_HIGH 2147483647

struct CtOccursNode {
  int kind;           /* CtOccursKind */
  void *payload;      /* owned CtOccursValues or CtOccursBoundsRec */
  CtOccursNode *next; /* owned */
};

/* One open valence of a Markush part. */
typedef struct CtValenceMapEntry {
  unsigned short atom;    /* 1-based */
  unsigned short valence; /* 0: not said which */
} CtValenceMapEntry;

/* A value word of a CT attribute; its use depends on the type code. */
typedef union CtAttrWord {
  int i; /* flag value, number of points or entries */
  char *text;
  void *ptr;
  CtAttrList *list;
  CtOccursNode *occurs;
  double *points; /* three doubles per atom */
  CtValenceMapEntry *valenceMap;
} CtAttrWord;

/* Uses of the words by type:
 *   0x1 value.i, secondValue.text name; 0x2 and 0x10000000 value.text,
 *   secondValue.text name; 0x4, 0x8, 0x8000000 value.text;
 *   0x10, 0x20 value.i points, secondValue.points; list kinds value.list;
 *   0x1000000 value.i entries, secondValue.valenceMap;
 *   0x4000000 value.occurs. */
struct CtAttribute {
  int type;     /* CtAttrType */
  int compound; /* 1: describes the whole compound */
  void *offset; /* 16-byte 2D offset record of images */
  CtAttrWord value;
  CtAttrWord secondValue;
  int flags; /* 1: user value written negated */
};

/* Appends an attribute of a stored type (returns its id) or writes a pseudo
 * code (returns 1); 0 on failure. Arguments after the type, by type:
 *   0x1 int value, const char *name; 0x2 const char *value, const char *name;
 *   0x4, 0x8, 0x8000000 const char *text;
 *   0x10, 0x20 double *points (adopted), int count (0 or the atom count);
 *   0x1000000 int n, int *atoms, int *valences, char **message;
 *   0x4000000 CtOccursNode *first (adopted);
 *   list kinds int itemKind, char *name, char *key, int count, int *items
 *     (pointers adopted);
 *   -12 int attrId, int count, int *items (adopted) -> attrId + 1;
 *   -8 CtTable *parent; -9 int type; -15 int reactants; -17 int id. */
KPX_API int DB_CT_SET_CT_ATTR(CtTable *ct, int type, ...);
/* Replaces attribute id (stored types) or writes a pseudo code; arguments
 * as for DB_CT_SET_CT_ATTR. Returns id, 1 for a pseudo code, 0 on failure. */
KPX_API int DB_CT_MOD_CT_ATTR_BY_ID(CtTable *ct, int type, int id, ...);
/* Reads the first attribute of a type; for 0x1 and 0x2 the arguments are
 * (value out, const char *name) and the name is compared without case.
 * Other outputs as for DB_CT_GET_CT_ATTR_BY_ID. Returns the id, 1 for a
 * pseudo code, 0 when none. */
KPX_API int DB_CT_GET_CT_ATTR(CtTable *ct, int type, ...);
/* Reads attribute id, whose type must be type; a negative id reads type as
 * a pseudo code. Outputs (lent, not copied):
 *   0x1 int *value, char **name; 0x2 char **value, char **name;
 *   0x4, 0x8, 0x8000000 char **text; 0x10, 0x20 double **points, int *count;
 *   0x4000000 CtOccursNode **first;
 *   list kinds int *itemKind, char **name, char **key, int *count, int **items;
 *   0x1000000 int *count, int **atoms, int **valences (library buffers,
 *   reused by the next read of a valence map);
 *   -12 (int attrId, int n, int *count, int **items); -8 CtTable **;
 *   other pseudo codes int *. */
KPX_API int DB_CT_GET_CT_ATTR_BY_ID(CtTable *ct, int id, int type, ...);
/* As DB_CT_GET_CT_ATTR for the n-th attribute (from 1) of the type. */
KPX_API int DB_CT_GET_NTH_CT_ATTR(CtTable *ct, int type, int n, ...);
/* Id of the n-th attribute of a stored type (n below 2: the first), 0 none. */
KPX_API int DB_CT_GET_CT_NATTR_ID(CtTable *ct, int type, int n);
/* Id of the first attribute of the type, 0 none; a negative type answers
 * itself. */
KPX_API int DB_CT_CT_ATTR_EXISTS(CtTable *ct, int type);
KPX_API int DB_CT_SET_COMPOUND_ATTR(CtTable *ct, int id);
KPX_API int DB_CT_IS_COMPOUND_ATTR(CtTable *ct, int id);
/* Build one node of an occurrence chain: stored through *head when prev is
 * NULL, else linked behind prev. NULL when memory runs out. */
KPX_API CtOccursNode *DB_CT_ATTR_RANGE_ALLOC(int n, const int *values, CtOccursNode **head, CtOccursNode *prev);
KPX_API CtOccursNode *DB_CT_ATTR_BOUNDS_ALLOC(const int *bounds, CtOccursNode **head, CtOccursNode *prev);

/* What the value words of a stored type hold. */
typedef enum CtAttrForm {
  CtAttrFormNone = 0,       /* nothing: a code that is never stored */
  CtAttrFormFlag = 1,       /* value.i, secondValue.text name */
  CtAttrFormNamedText = 2,  /* value.text, secondValue.text name */
  CtAttrFormText = 3,       /* value.text */
  CtAttrFormPoints = 4,     /* value.i points, secondValue.points */
  CtAttrFormValenceMap = 5, /* value.i entries, secondValue.valenceMap */
  CtAttrFormOccurs = 6,     /* value.occurs */
  CtAttrFormList = 7,       /* value.list */
  CtAttrFormPairList = 8,   /* value.list of atom pairs (the wedge lists) */
  CtAttrFormSetList = 9     /* value.list with set nodes behind it (SLASH_BOND) */
} CtAttrForm;

/* The operator after the keyword in a KPX attribute block. */
typedef enum CtAttrKpxOp {
  CtAttrKpxBare = 0,  /* the name alone */
  CtAttrKpxEqual = 1, /* "=" */
  CtAttrKpxList = 2,  /* ":=" written; ":=" or "=" read */
  CtAttrKpxPriv = 3   /* "^=" */
} CtAttrKpxOp;

/* What the key of a list names. */
typedef enum CtAttrKeyRule {
  CtAttrKeyText = 0,       /* nothing: plain text */
  CtAttrKeyAtomNumber = 1, /* an atom when the text is a number */
  CtAttrKeyAtom = 2        /* an atom */
} CtAttrKeyRule;

/* One stored type: its value form and how KPX writes and reads it. */
typedef struct CtAttrTypeInfo {
  int type;            /* CtAttrType */
  int form;            /* CtAttrForm */
  const char *keyword; /* KPX keyword as written (read in any case); NULL: the
                        * attribute's own name */
  int kpxOp;           /* CtAttrKpxOp */
  int keywordRead;     /* 1: the KPX reader knows the keyword (POLY_TOTAL: read as
                        * a user list of that name) */
  int keyRule;         /* CtAttrKeyRule of a list's key */
  int atomBound;       /* 1: belongs to particular atoms of the CT: never a compound
                        * attribute; such a list is copied only whole and KPX takes
                        * atom ids only for it */
} CtAttrTypeInfo;

/* The record of a stored type code; NULL for any other code. */
KPX_API const CtAttrTypeInfo *DB_CT_CT_ATTR_TYPE_INFO(int type);

#ifdef __cplusplus
}
#endif

#endif
