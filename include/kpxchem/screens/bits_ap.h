/* Atom-pair fingerprints. A definition file names atom types (KPX patterns),
 * groups them into classes, lists the class pairs whose distances are
 * binned and the distance bins; the fingerprint has one bit per pair and
 * bin, bit p x bins + b (from 0) set when pair p has a distance in bin b.
 * Bits are taken most significant first in 32-bit host-order words.
 *
 * Every computation has a _DEF form on a caller's definition and a plain
 * form on the process default read by BITS_AP_INIT. */
#ifndef KPXCHEM_SCREENS_BITS_AP_H
#define KPXCHEM_SCREENS_BITS_AP_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "rarozoduz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BitsApBin {
  double lower;
  double upper;
} BitsApBin;

typedef struct BitsApClass {
  char *name;     /* owned */
  int number;     /* equal to its index */
  int pairCount;  /* pairs in which this class stands first */
  int *pairs;     /* their numbers, room for class-count entries */
  int fragment;   /* 1: its first type (last type line first) is a fragment type */
} BitsApClass;

typedef struct BitsApPair {
  int first;
  int second;
} BitsApPair;

typedef struct BitsApType {
  CtTable *pattern;         /* owned */
  char *name;               /* the pattern's name attribute, owned copy */
  int classNumber;          /* -1: none */
  DbSrch2Pattern *compiled; /* owned, NULL when it did not compile */
  int fragment;             /* 1: user attribute type=FRAGMENT */
} BitsApType;

enum { BitsApKindAtomPair = 1 };

typedef struct BitsApDef {
  int kind;  /* BitsApKindAtomPair */
  int bits;  /* pairs x bins */
  int width; /* bytes, bits / 8 rounded up */
  int allFragments;
  int coverFragmentAtoms;
  int includeOthers;
  int fillValences;
  int normalizeHeavy;
  int detailed;
  int pathAll;
  int bondDistance; /* 1 topological, 0 3D distances */
  int binCount;
  int openEnded;
  double minDistance;
  double maxDistance;
  BitsApBin *bins;
  int classCount;
  BitsApClass *classes;
  int pairCount;
  BitsApPair *pairs;
  int typeCount;
  BitsApType *types; /* last type line first */
  UtlStrBuff *description;
  UtlStrBuff *line;
  int *counts; /* bits counters, the working counts of every computation */
} BitsApDef;

/* While a file is read: the type lines, feature lines and bin lines (each a
 * singly linked list of copied texts, newest first) and the definition. */
KPX_API extern void *BitsCallbackBlk[4];

/* ---- Definitions ------------------------------------------------------------ */
/* NULL when KQ_QVX is not defined, the file cannot be read or a class has no
 * type (messages on the standard error stream). */
KPX_API BitsApDef *BITS_AP_CREATE_DEF(const char *path);
KPX_API void BITS_AP_DEF_FREE(BitsApDef *def);
/* Replaces the process default; its number of bits, 0 on failure. */
KPX_API int BITS_AP_INIT(const char *path);
KPX_API void BITS_AP_COMPLETE(void);

/* A non-zero flag fingerprints only the largest fragment. */
KPX_API int BITS_AP_SET_MIXTURES_DEF(BitsApDef *def, int flag);
KPX_API int BITS_AP_SET_MIXTURES(int flag);
/* Hydrogens filled before measuring (on a copy). */
KPX_API int BITS_AP_SET_VALENCE_DEF(BitsApDef *def, int value);
KPX_API int BITS_AP_SET_VALENCE(int value);
KPX_API int BITS_AP_NEEDS_3D_DEF(BitsApDef *def);
KPX_API int BITS_AP_NEEDS_3D(void);
KPX_API int BITS_AP_IS_ATOM_PAIR(BitsApDef *def);
KPX_API int BITS_AP_GET_WIDTH(BitsApDef *def);
KPX_API int BITS_AP_GET_NBITS(BitsApDef *def);
KPX_API int BITS_AP_GET_NORMALIZE_DEF(BitsApDef *def, int *out);
KPX_API int BITS_AP_GET_NORMALIZE(int *out);

/* ---- Computations: 1, or 0 on failure ------------------------------------------
 * fingerprint: width rounded up to whole 32-bit words; a failure sets every
 * bit. counts: bits ints; normalized: bits doubles (counts per heavy atom);
 * output: counts as ints, or normalized doubles with the normalize switch.
 * description (the DETAILED calls): the text of the fragment pairs in the
 * definition's own buffer, valid until the next computation with that
 * definition or its release; the caller must not free it (the next
 * computation would write into freed memory). */
KPX_API int BITS_AP_CT_COMPUTE_FP_DEF(BitsApDef *def, CtTable *ct, unsigned int *fingerprint);
KPX_API int BITS_AP_CT_COMPUTE_FP(CtTable *ct, unsigned int *fingerprint);
KPX_API int BITS_AP_CT_COMPUTE_DETAILED_DEF(BitsApDef *def, CtTable *ct, int *counts, char **description);
KPX_API int BITS_AP_CT_COMPUTE_DETAILED(CtTable *ct, int *counts, char **description);
KPX_API int BITS_AP_CT_COMPUTE_NORMALIZED_DEF(BitsApDef *def, CtTable *ct, double *normalized);
KPX_API int BITS_AP_CT_COMPUTE_NORMALIZED(CtTable *ct, double *normalized);
KPX_API int BITS_AP_CT_COMPUTE_DEF(BitsApDef *def, CtTable *ct, void *output);
KPX_API int BITS_AP_CT_COMPUTE(CtTable *ct, void *output);
KPX_API int BITS_AP_KPX_COMPUTE_FP_DEF(BitsApDef *def, const char *kpx, unsigned int *fingerprint);
KPX_API int BITS_AP_KPX_COMPUTE_FP(const char *kpx, unsigned int *fingerprint);
KPX_API int BITS_AP_KPX_COMPUTE_DETAILED_DEF(BitsApDef *def, const char *kpx, int *counts, char **description);
KPX_API int BITS_AP_KPX_COMPUTE_DETAILED(const char *kpx, int *counts, char **description);
KPX_API int BITS_AP_KPX_COMPUT_NORMALIZED_DEF(BitsApDef *def, const char *kpx, double *normalized);
KPX_API int BITS_AP_KPX_COMPUTE_NORMALIZED(const char *kpx, double *normalized);
KPX_API int BITS_AP_KPX_COMPUTE_DEF(BitsApDef *def, const char *kpx, void *output);
KPX_API int BITS_AP_KPX_COMPUTE(const char *kpx, void *output);

/* ---- Bit information (bits from 1) ----------------------------------------------- */
KPX_API void BITS_AP_DISPLAY_BIT_INFO_DEF(BitsApDef *def, int bit);
KPX_API void BITS_AP_DISPLAY_BIT_INFO(int bit);
/* Module buffers overwritten by the next call; NULL out of range. */
KPX_API const char *BITS_AP_GET_BIT_INFO_DEF(BitsApDef *def, int bit);
KPX_API const char *BITS_AP_GET_BIT_INFO(int bit);
KPX_API const char *BITS_AP_GET_BIT_INFO_SHORT_DEF(BitsApDef *def, int bit);

/* ---- One atom's share (topological distances) -------------------------------------
 * START keeps the CT and classifies it; COMPUTE gives an atom's (from 0)
 * counts; END/FINISH release the state. */
KPX_API int BITS_AP_ATOM_COMPUTE_START_DEF(BitsApDef *def, CtTable *ct);
KPX_API int BITS_AP_ATOM_COMPUTE_START(CtTable *ct);
KPX_API int BITS_AP_ATOM_COMPUTE_DEF(BitsApDef *def, int *counts, int atom);
KPX_API int BITS_AP_ATOM_COMPUTE(int *counts, int atom);
KPX_API void BITS_AP_ATOM_COMPUTE_END(BitsApDef *def);
KPX_API void BITS_AP_ATOM_COMPUTE_FINISH(void);

/* Output switches; both return value. */
KPX_API int BITS_AP_SET_VISUAL(int value);
KPX_API int BITS_AP_SET_DEBUG(int value);

#ifdef __cplusplus
}
#endif

#endif
