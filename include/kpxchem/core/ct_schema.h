/* Connection tables: the CT record, element tables, atoms, bonds, atom and
 * bond attributes, query expressions and numeric ranges.
 *
 * Records are plain structs; callers normally reach them only through the
 * calls below. Atoms and bonds are numbered from 1 in every call and from 0
 * inside bond and neighbour records. Where a field holds "a word" whose use
 * depends on a code, it is a pointer-sized union. */
#ifndef KPXCHEM_CORE_CT_SCHEMA_H
#define KPXCHEM_CORE_CT_SCHEMA_H

#include <stdarg.h>
#include <stddef.h>

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records owned by other modules of the core (declared there) ------- */
typedef struct CtAttribute CtAttribute; /* CT attributes */
typedef struct CtAttrList CtAttrList;
typedef struct CtOccursNode CtOccursNode;
typedef struct MarkushNamespace MarkushNamespace; /* Markush store */
typedef struct MarkushDef MarkushDef;
typedef struct MarkushDefMap MarkushDefMap;

typedef struct CtTable CtTable;
typedef struct CtRing CtRing;
typedef struct CtAtom CtAtom;
typedef struct CtBond CtBond;
typedef struct CtNeighbour CtNeighbour;
typedef struct CtAtomAttr CtAtomAttr;
typedef struct CtBondAttr CtBondAttr;
typedef struct CtIsNotNode CtIsNotNode;
typedef struct CtExprNode CtExprNode;
typedef struct CtExprChild CtExprChild;
typedef struct CtRange CtRange;
typedef struct ElementProperty ElementProperty;

/* ---- Code sets ----------------------------------------------------------- */
typedef enum CtType { CtTypeCompound = 0, CtTypeStructure = 1, CtTypeMarkushPart = 2 } CtType;

typedef enum CtNormState { CtNormNone = 0, CtNormClassified = 1, CtNormCanonical = 2 } CtNormState;

typedef enum CtAtomClass {
  CtAtomElement = 0,
  CtAtomRGroup = 1,
  CtAtomXGroup = 2,
  CtAtomMarkushRef = 3,
  CtAtomGeneric = 4,
  CtAtomLonePair = 5,
  CtAtomAttachment = 6,
  CtAtomRxGroup = 7,
  CtAtomExtendedValence = 8
} CtAtomClass;

/* Subtypes of CtAtomGeneric. */
enum { CtGenericAny = 0, CtGenericHev = 1 };

typedef enum CtBondType {
  CtBondAny = 0,
  CtBondSingle = 1,
  CtBondDouble = 2,
  CtBondTriple = 3,
  CtBondAromatic = 4,
  CtBondNotSimple = 5
} CtBondType;

/* Simple-type mask bits of a bond. */
enum {
  CtBondMaskSingle = 0x1,
  CtBondMaskDouble = 0x2,
  CtBondMaskTriple = 0x4,
  CtBondMaskAromatic = 0x8,
  CtBondMaskAny = 0xFF
};

typedef enum QueryCompareOp {
  QueryCompareEq = 0,
  QueryCompareGt = 1,
  QueryCompareLt = 2,
  QueryCompareNe = 3,
  QueryCompareGe = 4,
  QueryCompareLe = 5
} QueryCompareOp;

typedef enum CtChirality {
  CtChiralityA = 0,
  CtChiralityR = 1,
  CtChiralityS = 2,
  CtChiralityD = 3,
  CtChiralityL = 4,
  CtChiralityN = 5,
  CtChiralityI = 6,
  CtChiralityU = 7
} CtChirality;

typedef enum CtBondStereoValue {
  CtBondStereoC = 1,
  CtBondStereoT = 2,
  CtBondStereoE = 3,
  CtBondStereoZ = 4,
  CtBondStereoN = 5,
  CtBondStereoI = 6,
  CtBondStereoU = 7,
  CtBondStereoUStar = 8
} CtBondStereoValue;

typedef enum CtBondRC { CtBondRCIsNotCenter = -1, CtBondRCCreatedBroken = 4, CtBondRCTypeChanged = 8 } CtBondRC;

typedef enum CtChiralityChange {
  CtChiralityChangeI = 1,
  CtChiralityChangeR = 2,
  CtChiralityChangeX = 3,
  CtChiralityChangeM = 4
} CtChiralityChange;

typedef enum CtSpin { CtSpinSinglet = 1, CtSpinDoublet = 2, CtSpinTriplet = 3 } CtSpin;

typedef enum CtCover { CtCoverN = 0, CtCoverY = 1, CtCoverO = 2 } CtCover;

/* Atom attribute codes: one bit per stored kind, negative pseudo codes. */
typedef enum CtAtomAttrType {
  CtAtomUserFlag = 0x1,
  CtAtomUserValue = 0x2,
  CtAtomIs = 0x4,
  CtAtomNot = 0x8,
  CtAtomF = 0x10,
  CtAtomMustBeInRing = 0x20,
  CtAtomFormalCharge = 0x40,
  CtAtomFractionalCharge = 0x80,
  CtAtomIsotope = 0x100,
  CtAtomChirality = 0x200,
  /* Interface code: chirality with modifier and relative group. */
  CtAtomChiralityFull = 0x201,
  CtAtomMolWeight = 0x400,
  CtAtomInRing = 0x800,
  CtAtomSpin = 0x2000,
  CtAtomRbc = 0x10000,
  CtAtomTbo = 0x20000,
  CtAtomTac = 0x40000,
  CtAtomHc = 0x80000,
  CtAtomSrc = 0x100000,
  CtAtomHac = 0x200000,
  CtAtomMustBeMapped = 0x400000,
  CtAtomChiralCenter = 0x800000,
  CtAtomHtc = 0x1000000,
  CtAtomNtc = 0x2000000,

  CtAtomExpression = -1,
  CtAtomAttrCount = -2,
  CtAtomBondCount = -3,
  CtAtomBonds = -4,
  CtAtomNeighbours = -5,
  CtAtomBondOrder = -6,
  CtAtomName = -7,
  CtAtomCovered = -8,
  CtAtomNonCovering = -9,
  CtAtomRingFlag = -10,
  CtAtomFreeValence = -11,
  CtAtomDefaultValence = -12,
  CtAtomValue = -13,
  CtAtomExprSimple = -14,
  CtAtomAtomicWeight = -15,
  CtAtomMarkushClass = -16,
  CtAtomRingBondCount = -17,
  CtAtomSmallestRing = -18,
  CtAtomMapNumber = -19
} CtAtomAttrType;

typedef enum CtBondAttrType {
  CtBondUserFlag = 0x1,
  CtBondUserValue = 0x2,
  CtBondMustBeInRing = 0x20,
  CtBondInRing = 0x800,
  CtBondStereo = 0x1000,
  CtBondTypeTerm = 0x2000,
  CtBondUserType = 0x4000,
  CtBondReactionCenter = 0x8000,

  CtBondExpression = -1,
  CtBondAtoms = -2,
  CtBondAttrCount = -3,
  CtBondRingFlag = -4,
  CtBondExprSimple = -5,
  CtBondSimpleType = -6
} CtBondAttrType;

/* Query-expression operators and child kinds. */
enum { CtExprAnd = 0, CtExprOr = 1, CtExprNot = 2 };
enum { CtExprLeaf = 0, CtExprSubNode = 1 };

/* Open-end flags of a CtRange. */
enum { CtRangeLowOpen = 0x1, CtRangeHighOpen = 0x2 };

/* ---- Records ------------------------------------------------------------- */

/* One value word of an attribute entry; its meaning depends on the code. */
typedef union CtValueWord {
  int i;
  unsigned int u;
  double d;
  char *text;
  void *ptr;
  CtIsNotNode *isNot;
  CtRange *range;
  struct {
    unsigned short modifier;
    unsigned short group;
  } chiral;
} CtValueWord;

struct CtTable {
  int kind; /* CtType */
  int id;
  int childCount;
  int nextAtomSerial;
  int atomCount;
  int atomCapacity;
  CtAtom *atoms;
  int nextBondSerial;
  int bondCount;
  int bondCapacity;
  CtBond *bonds;
  CtTable **children;
  MarkushNamespace *markushNamespaces;
  int markushDefCounter;
  int ringLevel;
  int ringCount;
  CtRing *rings;
  unsigned int ctAttrMask; /* OR of the CtAttrType codes present */
  int ctAttrCount;
  int ctAttrCapacity;
  CtAttribute *ctAttrs;
  int normState;     /* CtNormState */
  CtTable *parent;   /* not owned */
  int anchor;        /* 1-based, 0 none */
  int reactantCount; /* -1: no reaction */
  unsigned int changeCount; /* raised by every reset of normState: cached results keep it */
};

/* Resets the normal state of a changed CT and counts the change. */
static inline void dbCtNoteChange(CtTable *ct) {
  ct->normState = CtNormNone;
  ct->changeCount++;
}

/* One aromatic ring found by ring perception. */
struct CtRing {
  int number; /* 1-based position in the ring table */
  int size;
  int *atoms; /* owned, 0-based atom indices in ring order */
  int aromatic;
};

struct CtNeighbour {
  CtBond *bond;  /* into the CT's bond array */
  int neighbour; /* 0-based atom at the other end */
  int order;
};

struct CtAtom {
  unsigned int atomClass; /* CtAtomClass */
  int serial;
  union {
    int number; /* atomic number, group number, subtype */
    char *name; /* CtAtomMarkushRef: owned name or NULL */
  } classValue;
  CtNeighbour *neighbours;
  CtExprNode *expression;
  MarkushDef *markushDef; /* not owned */
  CtAtomAttr *attrs;
  int extendedConnectivity;
  int smallestRing;
  unsigned int presenceMask;
  unsigned short neighbourCount;
  unsigned short neighbourCapacity;
  unsigned short declaredOrderCount;
  unsigned short attrCount;
  unsigned short attrCapacity;
  unsigned short mapNumber;
  unsigned char cover; /* CtCover */
  unsigned char nonCovering;
  /* Serial of markushDef when the link was made: a stale link is detected. */
  unsigned int markushDefSerial;
  /* CtAtomMarkushRef: owned name of the namespace the reference was made in,
   * NULL for the default one; it names the namespace of a reference that no
   * definition resolves. */
  char *markushNamespace;
};

/* Uses of the words by code:
 *   0x1 value.i flag, second.text name; 0x2 value.text, second.text name;
 *   0x4/0x8 value.isNot list; value + op codes value.i, second.i op;
 *   0x80 value.d, third.i op; 0x200 value.i, third.chiral;
 *   0x400 value.i 1 single / 0 range, third.d or third.range (owned);
 *   others value.i. */
struct CtAtomAttr {
  int code;
  CtValueWord value;
  CtValueWord second;
  CtValueWord third;
};

struct CtIsNotNode {
  CtTable *query; /* owned; its anchor is the qualified atom */
  char *text;     /* owned cache of the writer */
  CtIsNotNode *next;
};

struct CtBond {
  int atom1; /* 0-based, -1 until assigned */
  int atom2;
  int serial;
  unsigned int presenceMask;
  unsigned char smallestRing; /* ring bonds: written by the double-bond stereo test */
  unsigned char attrCount;
  unsigned short attrCapacity;
  CtBondAttr *attrs;
  CtExprNode *expression;
  int extendedConnectivity;
  unsigned int simpleType; /* CtBondMask* bits, 0xFF any, 0 not simple */
};

/* For the rule tables of perception (aromaticity, Kekule forms,
 * standardisation): 1 when two tables whose bond counts are equal join the
 * same atom pairs bond for bond, either way round, as the two structures of a
 * rule that changes bond types only. */
static inline int dbCtSameBonding(const CtTable *first, const CtTable *second) {
  for (int n = first->bondCount - 1; n >= 0; --n) {
    const CtBond *x = &first->bonds[n], *y = &second->bonds[n];
    if (!((x->atom1 == y->atom1 && x->atom2 == y->atom2) || (x->atom1 == y->atom2 && x->atom2 == y->atom1))) return 0;
  }
  return 1;
}

/* 0x1 value.i, second.text name; 0x2 value.text, second.text name;
 * 0x4000 value.text; others value.i. */
struct CtBondAttr {
  int code;
  CtValueWord value;
  CtValueWord second;
};

struct CtExprChild {
  int kind; /* CtExprLeaf or CtExprSubNode */
  union {
    int leaf;
    CtExprNode *node; /* owned */
  } value;
};

struct CtExprNode {
  int simple; /* 1: no OR and no NOT below (cached) */
  int op;     /* CtExprAnd, CtExprOr, CtExprNot */
  int capacity;
  int count;
  CtExprChild *children;
};

struct CtRange {
  unsigned int open; /* CtRangeLowOpen | CtRangeHighOpen */
  int single;
  double low;
  double high;
};

struct ElementProperty {
  const char *symbol;
  int massNumber;
  int rarity;
  short defaultValence; /* -100: none */
  short chargeRule;     /* 0 v+c, 1 v-|c|, 2 v-c, 3 v+|c| */
  double atomicWeight;
  double monoisotopicMass;
};

/* ---- Callbacks ------------------------------------------------------------ */
/* Visitor of the traversals: item is a CtTable (or a MarkushDef in the Markush
 * walks); 0 stops the traversal. */
typedef int (*DbCtTravFn)(void *item, void *arg);
typedef int (*DbCtTravFn1)(void *item);
typedef int (*DbCtExprEvalFn)(int leafValue, void *arg);
typedef void (*DbCtExprInfixOpFn)(int op, int depth, int childCount, int childIndex, void *arg);
typedef void (*DbCtExprInfixLeafFn)(int leafValue, int depth, void *arg);
typedef void (*DbCtExprInfixParenFn)(int ch, int depth, int op, void *arg);
typedef int (*DbCtExprNegateFn)(int leafValue, void *arg);

/* ---- Connection-table record and child CTs ---------------------------------
 * Guarded calls refuse to run while an error is pending. */
KPX_API CtTable *DB_CT_CREATE_CT(int atomHint, int bondHint); /* guarded */
KPX_API int DB_CT_GET_CTID(CtTable *ct);
KPX_API int DB_CT_ADD_CHILD(CtTable *container, CtTable *child);
KPX_API int DB_CT_TRAV_CTS(CtTable *ct, DbCtTravFn fn, void *arg, int visitSelf);
/* Pass as fn with a DbCtTravFn1 as arg to visit with a one-argument function. */
KPX_API int DB_CT_TRAV_PASSTHROUGH(void *item, void *fn1);
KPX_API int DB_CT_IS_EMPTY(CtTable *ct);
KPX_API int DB_CT_GET_ANCHOR(CtTable *ct);
KPX_API int DB_CT_SET_ANCHOR(CtTable *ct, int atom);
KPX_API int DB_CT_CT_GET_ATOM_COUNT(CtTable *ct);
KPX_API int DB_CT_CT_GET_BOND_COUNT(CtTable *ct);
KPX_API int DB_CT_CT_GET_HEAVY_ATOM_COUNT(CtTable *ct);
KPX_API int DB_CT_UTL_IS_STRUCTURE(CtTable *ct);

/* ---- Element tables (rows 1..109; row Z-1 for atomic number Z) ------------ */
KPX_API const ElementProperty *DB_CT_UTL_GET_ELEMENT_ARRAY(void);
KPX_API int DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(const char *symbol);
KPX_API const char *DB_CT_UTL_ATOMIC_SYMBOL(int z);

/* ---- Atoms ----------------------------------------------------------------
 * Constructors return the new 1-based atom index, 0 on failure. */
KPX_API int DB_CT_CREATE_ELEM_ATOM(CtTable *ct, const char *symbol);
KPX_API int DB_CT_CREATE_ELEM_ATOM_BY_NUM(CtTable *ct, int z);
KPX_API int DB_CT_CREATE_ANY(CtTable *ct);
KPX_API int DB_CT_CREATE_HEV(CtTable *ct);
KPX_API int DB_CT_CREATE_LONE_PAIR(CtTable *ct);
KPX_API int DB_CT_CREATE_EXTENDED_VALENCE(CtTable *ct);
KPX_API int DB_CT_CREATE_R_GROUP(CtTable *ct, int n);
KPX_API int DB_CT_CREATE_X_GROUP(CtTable *ct, int n);
KPX_API int DB_CT_CREATE_ATTACHMENT(CtTable *ct, int n);
KPX_API int DB_CT_CREATE_RX_GROUP(CtTable *ct, int n);
KPX_API int DB_CT_CREATE_MARKUSH(CtTable *ct, const char *name, const char *namespaceName);
KPX_API int DB_CT_CREATE_INLINE_MARKUSH(CtTable *ct, MarkushDef *def);

/* New text owned by the caller (UTL_DMEM_FREE). */
KPX_API char *DB_CT_GET_ATOMP_NAME(const CtAtom *atom);
KPX_API char *DB_CT_GET_ANY_ATOM_NAME(CtTable *ct, int n); /* guarded */
KPX_API int DB_CT_GET_ATOM_CLASS(CtTable *ct, int n);
KPX_API int DB_CT_MOD_ATOM_TYPE(CtTable *ct, int n, const char *identifier);
KPX_API int DB_CT_REPLACE_WITH_X_GROUP(CtTable *ct, int n, int number);

KPX_API int DB_CT_GET_ATOMP_FREE_VALENCES(CtTable *ct, CtAtom *atom, int *freeValence);
KPX_API int DB_CT_GET_ATOMP_VALINFO(CtTable *ct, CtAtom *atom, int *bondOrderSum, int *charge, int *freeValence);

KPX_API int DB_CT_GET_ATOM_ATTR_TYPE(CtTable *ct, int n, int id);
KPX_API int DB_CT_GET_ANY_ATOM_ATTR_TYPE(CtTable *ct, int n, int id); /* guarded */
KPX_API int DB_CT_GET_BOND_ATTR_TYPE(CtTable *ct, int n, int id);
KPX_API int DB_CT_GET_CT_ATTR_TYPE(CtTable *ct, int id);

/* Scratch records outside any CT, owned by the caller. */
KPX_API CtAtom *DB_CT_UTL_ALLOC_FLOATING_ATOM(void);
KPX_API CtBond *DB_CT_UTL_ALLOC_FLOATING_BOND(void);

/* ---- Bonds ------------------------------------------------------------------
 * Creation returns the new 1-based bond index, 0 on failure. */
KPX_API int DB_CT_INIT_BOND(CtTable *ct);
KPX_API int DB_CT_CREATE_BOND(CtTable *ct, int a1, int a2);
KPX_API int DB_CT_CREATE_XBOND(CtTable *ct, int a1, int a2, int type);             /* guarded */
KPX_API int DB_CT_CREATE_HBOND(CtTable *ct, int a1, int a2);                       /* guarded */
KPX_API int DB_CT_ASSIGN_BOND_ATOMS(CtTable *ct, int bond, int a1, int a2);        /* guarded */
KPX_API int DB_CT_SET_BOND_ATTR_BOND_ATOMS(CtTable *ct, int bond, int a1, int a2); /* guarded */
KPX_API int DB_CT_GROW_BOND_MEM(CtAtom *atom, int n);
KPX_API int DB_CT_GROW_ATOM_BOND_MEM(CtTable *ct, int a, int n);
KPX_API int DB_CT_GROW_ATOM_BOND_FAST(CtTable *ct, int a, int n);

KPX_API int DB_CT_SIMPLE_BOND_TYPE(int type);               /* CtBondType -> mask */
KPX_API int DB_CT_TRANSLATE_SIMPLE_BOND(unsigned int mask); /* mask -> CtBondType */
KPX_API int DB_CT_SET_BONDP_TYPE(CtBond *bond, int type);
KPX_API int DB_CT_SET_BOND_TYPE(CtTable *ct, int n, int type);
KPX_API int DB_CT_GET_BONDP_TYPE(CtBond *bond, int *count, unsigned int *mask);
KPX_API int DB_CT_GET_BOND_TYPE(CtTable *ct, int n, int *count, unsigned int *mask);
KPX_API unsigned int DB_CT_GET_BOND_SIMPLETYPE(CtTable *ct, int n);
KPX_API unsigned int DB_CT_CALC_SIMPLE_TYPE(CtTable *ct, int n);
KPX_API int DB_CT_BONDP_IN_RING(const CtBond *bond);
KPX_API int DB_CT_BOND_IN_RING(CtTable *ct, int n);

/* ---- Atom attributes --------------------------------------------------------
 * Setters return the 1-based index of the new entry (1 for a pseudo code),
 * getters the index of the entry read (1 for a pseudo code); 0 on failure
 * ("NO_ATTRIBUTES" when the atom has none of the code, "NON_SIMPLE" when it
 * has more than one; both leave an error pending).
 * Out-arguments of the variadic getters, by code (values lent, not copied):
 *   CtAtomFormalCharge, CtAtomRbc, CtAtomTbo, CtAtomTac, CtAtomHc,
 *   CtAtomSrc, CtAtomHac, CtAtomHtc, CtAtomNtc: int *value, int *op (the
 *     QueryCompareOp; both are read, op may be NULL);
 *   CtAtomFractionalCharge: double *value, int *op;
 *   CtAtomChirality: int *value; CtAtomChiralityFull: int *value,
 *     int *modifier, int *group;
 *   CtAtomIs, CtAtomNot: int *count, CtTable ***queries (a new array the
 *     caller frees with UTL_DMEM_FREE; the query CTs stay the atom's);
 *   CtAtomUserValue: char **value, const char *name (input: which one);
 *   CtAtomUserFlag: int *value, const char *name (input);
 *   every other stored code (CtAtomIsotope, CtAtomSpin, ...): int *value;
 *   pseudo codes: one pointer of the field's type (int * for most,
 *     double * for CtAtomAtomicWeight, CtExprNode ** for CtAtomExpression).
 * The bond getters read the same way: int *value for CtBondStereo,
 * CtBondTypeTerm, CtBondMustBeInRing, CtBondReactionCenter and
 * CtBondUserFlag (with const char *name after it), char ** for
 * CtBondUserType and CtBondUserValue (with the name after it). */
KPX_API int DB_CT_SET_ATOMP_ATTR(CtAtom *atom, int code, ...); /* guarded */
KPX_API int DB_CT_SET_ATOMP_ATTR_E(CtAtom *atom, int code, va_list args);
KPX_API int DB_CT_GET_ATOMP_ATTR(CtAtom *atom, int code, ...); /* guarded */
KPX_API int DB_CT_ATOMP_ATTR_EXISTS(const CtAtom *atom, int code);
KPX_API CtAtomAttr *DB_CT_GET_ATOM_ATTR_P(CtAtom *atom, int code, int nth, int *index);
KPX_API int DB_CT_ATOMP_DELETE_ATTR(CtAtom *atom, int id);
KPX_API int DB_CT_ALLOW_ATOM_ATTR(CtAtom *atom);
KPX_API int DB_CT_GET_ATOMP_ATOMIC_WEIGHT(CtAtom *atom, double *weight);
/* The same weight read straight from the records, without the checks, for
 * per-atom loops: 0.0 for an atom that is not an element atom; with several
 * isotope entries the first counts (as the CtAtomAtomicWeight attribute
 * answers). The one weight rule: every weight of the library comes from it. */
static inline double dbCtAtomicWeight(const CtAtom *atom) {
  int z = atom->classValue.number;
  if (atom->atomClass != CtAtomElement || DB_CT_UTL_ATOMIC_SYMBOL(z) == NULL) return 0.0;
  const ElementProperty *row = &DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1];
  if (atom->presenceMask & CtAtomIsotope) {
    for (int i = 0; i < atom->attrCount; ++i)
      if (atom->attrs[i].code == CtAtomIsotope) return row->monoisotopicMass + (atom->attrs[i].value.i - row->massNumber);
  }
  return row->atomicWeight;
}

/* An atom's first entry of a code, or NULL, read straight from the records. */
static inline const CtAtomAttr *dbCtFirstAtomAttr(const CtAtom *atom, int code) {
  for (int i = 0; i < atom->attrCount; ++i)
    if (atom->attrs[i].code == code) return &atom->attrs[i];
  return NULL;
}

/* 1 when DB_CT_CT_GET_HEAVY_ATOM_COUNT counts the atom: an element other
 * than hydrogen, a heavy-atom generic or one with two or more neighbours, a
 * Markush reference. */
static inline int dbCtCountsHeavy(const CtAtom *atom) {
  switch (atom->atomClass) {
    case CtAtomElement: return atom->classValue.number != 1;
    case CtAtomGeneric: return atom->classValue.number == CtGenericHev || atom->neighbourCount >= 2;
    case CtAtomMarkushRef: return 1;
    default: return 0;
  }
}

/* The nominal mass of an element atom (0 otherwise). */
static inline int dbCtNominalMass(const CtAtom *atom) {
  int z = atom->classValue.number;
  if (atom->atomClass != CtAtomElement || z < 1 || z > 118) return 0;
  return DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].massNumber;
}

KPX_API int DB_CT_SET_ANY_ATOM_ATTR(CtTable *ct, int n, int code, ...); /* guarded */
KPX_API int DB_CT_SET_ANY_ATOM_ATTR_E(CtTable *ct, int n, int code, va_list args);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR(CtTable *ct, int n, int code, ...); /* guarded */
KPX_API int DB_CT_GET_ANY_ATOM_ATTR(CtTable *ct, int n, int code, ...);  /* guarded */
KPX_API int DB_CT_GET_ELEM_ATOM_ATTR(CtTable *ct, int n, int code, ...); /* guarded */
KPX_API int DB_CT_ANY_ATOM_ATTR_EXISTS(CtTable *ct, int n, int code);
KPX_API int DB_CT_ELEM_ATOM_ATTR_EXISTS(CtTable *ct, int n, int code, const char *name);

/* Readers by 1-based entry index (guarded); *type receives the entry's code
 * (holding CtAtomChiralityFull on entry asks for modifier and group too). */
KPX_API int DB_CT_GET_ATOMP_ATTR_BY_ID(CtAtom *atom, int id, int *type, ...);
KPX_API int DB_CT_GET_ANY_ATOM_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...);
KPX_API int DB_CT_GET_ELEM_ATOM_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...);

/* Fast setters of the notation reader: no range test, no guard. */
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(CtTable *ct, int n, int charge);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_RADICAL(CtTable *ct, int n, int spin);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(CtTable *ct, int n, int value, int modifier, int group);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(CtTable *ct, int n, int mass);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_DOUBLE_CHARGE(CtTable *ct, int n, double charge);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(CtTable *ct, int n, const char *value, const char *name);
KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_USER_BOOLEAN(CtTable *ct, int n, int value, const char *name);

/* Per-atom 3D coordinates, kept in the CT attribute CtCtCoord3d. */
KPX_API int DB_CT_GET_ATOM_3DCOORD(CtTable *ct, int n, double **xyz);
KPX_API int DB_CT_MOD_ATOM_3DCOORD(CtTable *ct, int n, const double *xyz);
KPX_API int DB_CT_ADD_ATOM_3DCOORD(CtTable *ct, int n, const double *xyz);

/* a op b with a QueryCompareOp; 0 for an unknown op. */
KPX_API int DB_CT_UTL_COMPARE_INTS(int a, int op, int b);
KPX_API int DB_CT_UTL_COMPARE_DOUBLES(double a, int op, double b);

/* ---- Bond attributes --------------------------------------------------------- */
KPX_API int DB_CT_SET_BONDP_ATTR(CtBond *bond, int code, ...); /* guarded */
KPX_API int DB_CT_SET_BONDP_ATTR_E(CtBond *bond, int code, va_list args);
KPX_API int DB_CT_GET_BONDP_ATTR(CtBond *bond, int code, ...); /* guarded */
KPX_API int DB_CT_BONDP_ATTR_EXISTS(const CtBond *bond, int code);
KPX_API int DB_CT_GET_BONDP_ATTR_BY_ID(CtBond *bond, int id, int *type, ...); /* guarded */
KPX_API int DB_CT_BONDP_DELETE_ATTR(CtBond *bond, int id);
KPX_API int DB_CT_SET_BOND_ATTR(CtTable *ct, int n, int code, ...); /* guarded */
KPX_API int DB_CT_SET_BOND_ATTR_E(CtTable *ct, int n, int code, va_list args);
KPX_API int DB_CT_GET_BOND_ATTR(CtTable *ct, int n, int code, ...); /* guarded */
KPX_API int DB_CT_BOND_ATTR_EXISTS(CtTable *ct, int n, int code);
KPX_API int DB_CT_GET_BOND_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...); /* guarded */
KPX_API void DB_CT_SET_BOND_ATTR_BOND_TYPE(CtTable *ct, int n, unsigned int mask);
KPX_API int DB_CT_SET_BOND_ATTR_BOND_STEREO(CtTable *ct, int n, int value);

/* ---- Query expressions --------------------------------------------------------- */
KPX_API CtExprNode *DB_CT_EXPR_ARRAY_ADD(int op, const CtExprChild *children, int n);
KPX_API int CT_EXPR_ARRAY_ADD_CHILDREN(CtExprNode *node, const CtExprChild *children, int n);
KPX_API int DB_CT_EXPR_ADOPT_CHILDREN(CtExprNode *from, CtExprNode *to);
KPX_API CtExprNode *DB_CT_EXPR_COPY(const CtExprNode *node);
KPX_API int DB_CT_EXPR_DELETE(CtExprNode *node);
KPX_API int DB_CT_EXPR_COMPARE(const CtExprNode *a, const CtExprNode *b);
/* With nHits and hits given, *hits receives a new list (UTL_DMEM_FREE). */
KPX_API int DB_CT_EXPR_EVAL(const CtExprNode *node, DbCtExprEvalFn fn, void *arg, int *nHits, int **hits);
KPX_API int DB_CT_EXPR_INFIX(const CtExprNode *node, DbCtExprInfixOpFn opFn, DbCtExprInfixLeafFn leafFn,
                             DbCtExprInfixParenFn parenFn, void *arg);
KPX_API int DB_CT_EXPR_COUNT(const CtExprNode *node, int *nAnd, int *nOr, int *nNot);
KPX_API int DB_CT_EXPR_IS_SIMPLE(const CtExprNode *node);
KPX_API int DB_CT_EXPR_CHILD_EXISTS(const CtExprNode *node, int n, const int *values, int *found);
/* Returns the tree to keep in place of node (NULL when it became empty). */
KPX_API CtExprNode *DB_CT_EXPR_DELETE_CHILD(CtExprNode *node, int value);
KPX_API int DB_CT_EXPR_REORDER(CtExprNode *node, int n, const int *oldValues, const int *newValues);
/* Normalises node in place and returns it (the root keeps its address).
 * NULL with no error pending: the tree became empty and node was freed;
 * NULL with an error pending: failure, node unchanged and still the caller's. */
KPX_API CtExprNode *DB_CT_EXPR_NORMALIZE(CtExprNode *node, DbCtExprNegateFn negateFn, void *arg, int pushNots);

/* ---- Markush references of atoms -----------------------------------------------
 * CONNECT binds a reference atom to the definition of its name (0 bound, now
 * or before, or no reference; 1 left unbound); CLASSIFY_A_MARKUSH sets a
 * definition's MarkushClass and acts-as-single-atom flag (1, or 0). */
KPX_API int DB_CT_CONNECT_MARKUSH(CtAtom *atom, const char *namespaceName, CtTable *ct);
KPX_API int DB_CT_UTL_CLASSIFY_A_MARKUSH(MarkushDef *def);

/* ---- Numeric ranges (tolerance 1e-5) -------------------------------------------- */
KPX_API CtRange *DB_CT_CREATE_RANGE(void);
KPX_API void DB_CT_RANGE_DELETE_RANGE(CtRange *range);
KPX_API int DB_CT_RANGE_PARSE(const char *text, CtRange **range);
KPX_API int DB_CT_RANGE_RANGE_IS_VALUE(const CtRange *range, double *value);
KPX_API int DB_CT_RANGE_COMPARE_NUMBER(const CtRange *range, double x);
KPX_API int DB_CT_RANGE_COMPARE_RANGE(const CtRange *a, const CtRange *b);

#ifdef __cplusplus
}
#endif

#endif
