/* Reaction atom mapping: classification by element balance, atom and bond
 * signatures with the comparison of the two sides, the atom maps and
 * reaction-centre marks a user put into the CTs, the mapping log and the
 * mapping driver. These calls raise no library error and add no trace; they
 * report through their results, the driver's text pointer and the log. */
#ifndef KPXCHEM_STRUCTURE_TOOLS_RXNMAP_H
#define KPXCHEM_STRUCTURE_TOOLS_RXNMAP_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Mapping log ------------------------------------------------------------
 * text is a constant or the module's line buffer, valid until the next line. */
typedef void (*RxnUtlLogFn)(void *context, const char *text);

/* A level-1 line goes to the callback whenever one is set; a level-2 line
 * only while the stored level is 2 or more. */
enum { RxnUtlLogLevel1 = 1, RxnUtlLogLevel2 = 2 };

KPX_API void RXN_UTL_ENABLE_LOG(RxnUtlLogFn logFn, void *logContext, int logLevel);
/* Clears the callback and the level; the context stays. Returns 0. */
KPX_API int RXN_UTL_DISABLE_LOG(void);

/* ---- Reaction classification ------------------------------------------------ */
typedef enum RxnUtlReactionClass {
  RxnNotClassified = 0,
  RxnReplaceAtoms = 1,
  RxnLeavingGroup = 2,
  RxnAddingGroup = 3,
  RxnMerg = 4,
  RxnRingForming = 5,
  RxnTransform = 6,
  RxnSymmetricProduct = 7
} RxnUtlReactionClass;

typedef enum RxnUtlCtType {
  RxCtNotClassified = 0,
  LeavingHevAtom = 1,
  LeavingHydrogen = 2,
  LeavingGroup = 3,
  AddingGroup = 4,
  AddedTo_OrMerged = 5,
  AddingHydrogen = 6
} RxnUtlCtType;

/* One per reactant, in reactant order. */
typedef struct RxnUtlCtRole {
  int type;             /* RxnUtlCtType */
  int suggestedClass;   /* RxnUtlReactionClass this reactant points to, 0 untyped */
  int replicationCount; /* 0 from the classifier */
} RxnUtlCtRole;

/* entries[z] for atomic numbers 1..104; entries[105] the non-zero entries. */
enum { RxnUtlElementCountSize = 106, RxnUtlMaxCountedElement = 104 };
typedef struct RxnUtlElementCount {
  int entries[RxnUtlElementCountSize];
} RxnUtlElementCount;

/* Only *mainProduct is read (productCount is not). The tables are
 * overwritten; *roles receives nR records (UTL_DMEM_FREE). 0 only when the
 * records cannot be allocated (then *roles is not written). */
KPX_API int rxnClassifyReaction(CtTable **reactants, int nR, CtTable **mainProduct, int productCount,
                                RxnUtlElementCount *productCounts, RxnUtlElementCount *reactantCounts,
                                RxnUtlElementCount *difference, RxnUtlCtRole **roles);

/* ---- Atom signatures ---------------------------------------------------------- */
typedef enum RxnUtlAtomClass {
  UnMapped = 0,
  FalseHit = 1,
  Mapped = 2,
  AttachPoint = 3,
  LoseHydrogen = 4,
  LeavingAtom = 5,
  MergPoint = 6,
  MergAttachPoint = 7,
  ReactiveAtom = 8,
  LoneHevAtom = 9,
  BrokenBondMember = 10
} RxnUtlAtomClass;

enum { RxnUtlMaxNeighbourWords = 6 };

/* One per heavy element atom. */
typedef struct RxnUtlAtomSig {
  CtAtom *atom; /* borrowed */
  int index;    /* 0-based in its CT */
  int atomicNumber;
  int signature;
  int wordCount; /* min(neighbour count, 6) */
  int neighbourWords[RxnUtlMaxNeighbourWords];
  int atomClass; /* RxnUtlAtomClass */
  int userState; /* 3: placed by a user-mapping step */
  short ctIndex; /* position of the CT in the list's CT array */
  short group;   /* -2 at creation */
} RxnUtlAtomSig;

typedef struct RxnUtlCtSigs {
  int count;
  RxnUtlAtomSig **records; /* owned array, atom order */
} RxnUtlCtSigs;

/* A signature list owns its record block, per-CT arrays and sorted pointers
 * (signature order). An unmatched list owns only its sorted pointers (CT
 * order) into a signature list's records; its ctCount is the number of
 * distinct CT indices among them. */
typedef struct RxnUtlSigList {
  int ctCount;
  int recordCount;
  RxnUtlAtomSig *records;
  RxnUtlCtSigs **ctSigs;
  RxnUtlAtomSig **sorted;
} RxnUtlSigList;

/* One record per heavy element atom into records (room for the CT's atom
 * count); the number written, 0 when none or for a bond type that is no
 * single simple type. */
KPX_API int GenAtomSignature(CtTable *ct, RxnUtlAtomSig *records, int ctIndex);
KPX_API int RXN_UTL_ATOM_SIGNATURE(CtTable *ct, RxnUtlAtomSig *records, int ctIndex);
/* The caller has set list->ctCount to nCts; atomTotal must be at least the
 * sum of the CTs' atom counts. 1 (and *errorText = NULL), or 0 with the list
 * zeroed. */
KPX_API int RXN_UTL_GEN_ATOM_SIGNATURES(CtTable **cts, int nCts, int atomTotal, RxnUtlSigList *list,
                                        const char **errorText);
/* Frees what the list owns and zeroes it (not the record itself). */
KPX_API void RXN_UTL_FREE_ATOM_SIG(RxnUtlSigList *list);
/* New unmatched lists (RXN_UTL_FREE_ATOM_SIG, then UTL_DMEM_FREE) of the
 * records without partner, NULL for a side without any. MIN sets apart the
 * surplus; MAX every record of a signature value counted unequally. 1, or 0
 * when the working arrays cannot be allocated. */
KPX_API int RXN_UTL_MIN_UED(RxnUtlSigList *reactants, RxnUtlSigList *products, RxnUtlSigList **unmatchedReactants,
                            RxnUtlSigList **unmatchedProducts);
KPX_API int RXN_UTL_MAX_UED(RxnUtlSigList *reactants, RxnUtlSigList *products, RxnUtlSigList **unmatchedReactants,
                            RxnUtlSigList **unmatchedProducts);

/* ---- Bond signatures ------------------------------------------------------------ */
typedef struct RxnUtlBondSig {
  CtBond *bond;
  int index; /* 1-based */
  int signature;
} RxnUtlBondSig;

typedef struct RxnUtlBondSigList {
  int count;
  RxnUtlBondSig *entries; /* owned */
} RxnUtlBondSigList;

/* Bonds without a hydrogen end, larger signature first: 1 with a new list,
 * 0 with NULL. The caller frees entries, then the list (UTL_DMEM_FREE). */
KPX_API int GenBondSigList(CtTable *ct, RxnUtlBondSigList **list);
/* Entries of each list without partner in the other, new lists as those of
 * GenBondSigList, NULL when none (a NULL input counts as empty). 1, or 0
 * with both outputs NULL. */
KPX_API int rxnBondSigDiff(RxnUtlBondSigList *a, RxnUtlBondSigList *b, RxnUtlBondSigList **onlyA,
                           RxnUtlBondSigList **onlyB);

/* ---- Atom-map lookups and user maps ------------------------------------------------ */
typedef struct RxnUtlUserAtomMap {
  int ctIndex;
  int atomIndex; /* 0-based */
  int mapNumber;
} RxnUtlUserAtomMap;

typedef struct RxnUtlUserBondCentre {
  int ctIndex;
  int bondIndex; /* 1-based */
  int placement; /* 0 when collected */
  int centreMask;
} RxnUtlUserBondCentre;

typedef struct RxnUtlUserAtomMapList {
  int count;
  RxnUtlUserAtomMap *maps; /* owned (UTL_DMEM_FREE) */
} RxnUtlUserAtomMapList;

typedef struct RxnUtlUserBondCentreList {
  int count;
  RxnUtlUserBondCentre *centres; /* owned (UTL_DMEM_FREE) */
} RxnUtlUserBondCentreList;

/* The first atom (1-based) at or after max(startAtom, 1) with a map number,
 * written to *mapNumber; 0 with *mapNumber = 0 when none, 0 without writing
 * when the start lies beyond the last atom. */
KPX_API int RxnUtl_FindNextMappedAtom(CtTable *ct, int startAtom, int *mapNumber);
/* The atom (1-based) carrying mapNumber, searched from CT *ctIndex on (from
 * startAtom in that CT); *ctIndex receives its CT. 0 when not found. */
KPX_API int RxnUtl_FindWhereAtomMapped(CtTable **cts, int nCts, int mapNumber, int *ctIndex, int startAtom);
/* Collects the mapped atoms and user-marked reaction-centre bonds; either
 * output may be NULL. *maxMapNumber is raised to the largest number met.
 * With nothing found the outputs are not written. 1, or 0 when memory runs
 * out. */
KPX_API int RxnUtl_CheckAtomMap(CtTable **cts, int nCts, int *maxMapNumber, RxnUtlUserBondCentreList *bondCentres,
                                RxnUtlUserAtomMapList *atomMaps);

/* ---- Reaction-centre groups ----------------------------------------------------------
 * One per attachment point of a side's unmatched atoms; the mapping keeps a
 * NULL-terminated array of them per side and frees each with its members. */
typedef struct RxnUtlCentreGroup {
  int ctIndex;     /* in the side's CT array */
  int groupNumber; /* running number from 0, also in the members' group field */
  int attachAtom;  /* 0-based */
  CtAtom *attachRecord;
  int externalBonds; /* kept neighbours at first; at the end bonds to heavy atoms outside the unmatched set */
  int keptNeighbours[4];
  int memberCount;
  RxnUtlAtomSig **members; /* owned array; the attachment atom's record first */
  int terminalCarbons;
  int terminalAtoms;
} RxnUtlCentreGroup;

/* ---- Mapping driver --------------------------------------------------------------------
 * Sets the atom-map numbers (CtAtomMapNumber, "#n" in KPX) of a reaction CT
 * in place. mapSpreadDepth: how many unchanged bonds deep the numbers spread
 * from the reaction-centre atoms; 0 numbers the centre atoms and their
 * partners only, a large value (99) every atom that can be mapped.
 * *errorText is written only when the call leaves a message (a constant the
 * caller does not free). 0 failure; non-zero success, possibly with a notice.
 * A failed call leaves the reaction as it was; one that ran short of memory
 * returns 0 with OUT_OF_MEMORY pending and the text
 * "rxnMap: Memory Allocation error", the only error the mapping raises. */
KPX_API int RXN_UTL_MAP(CtTable *reaction, int mapSpreadDepth, const char **errorText);
/* As RXN_UTL_MAP with the log set for this call; afterwards the callback and
 * the level are cleared (the context stays). */
KPX_API int RXN_UTL_MAP_LOG(CtTable *reaction, int mapSpreadDepth, RxnUtlLogFn logFn, void *logContext, int logLevel,
                            const char **errorText);

#ifdef __cplusplus
}
#endif

#endif
