// Reaction atom mapping, shared inside the engine.
//
// Data model. A reaction CT holds reactants, then products, as child CTs;
// the driver borrows them through the reaction accessors and keeps its
// working state of one call in an RxnMapState (released before it returns).
// Atom signatures live in RxnUtlSigList records: a signature list owns one
// block of RxnUtlAtomSig records (one per heavy element atom, CT by CT),
// per-CT pointer arrays in atom order and one pointer array in signature
// order; an unmatched list owns only a pointer array in CT order into a
// signature list's records, so class and group written through it change
// the shared records. Atom indexes in records are 0-based, bond indexes
// 1-based, CT indexes are positions in the CT array a list was built from.
//
// Module state. The log callback, its context, the level and one 256-byte
// line buffer are process-wide (rxn_utl.cpp): the public calls set them
// between mappings, so they cannot live in a call's state. The shortage
// flag of the running mapping sits beside them, since the allocation
// helpers of every step set it. The formula
// balance's warning has a buffer of its own (rxn_balance.cpp), since it is
// handed to the caller and later log lines would overwrite the log's.
// Nothing here is locked: one mapping at a time per process.
//
// Classes. Between the signature comparison and a strategy the steps write
// RxnUtlAtomClass values and group numbers into the shared records: the
// refinement (rxn_refine.cpp), the centre groups (rxn_groups.cpp, one
// RxnUtlCentreGroup per attachment point, NULL-terminated arrays the driver
// frees), the balance (rxn_balance.cpp) and the user maps (rxn_user.cpp).
//
// Failure convention. The engine raises no library error and adds no trace,
// with one exception: a mapping that ran short of memory anywhere fails with
// OUT_OF_MEMORY pending, raised by RXN_UTL_MAP. Otherwise results and the
// driver's error text report; a library error that an accessor or a
// tracked-heap allocation leaves is cleared where the engine tolerates or
// reports the failure (rxnClearError, which notes a shortage first).
#ifndef KPX_RXN_INTERNAL_H
#define KPX_RXN_INTERNAL_H

#include "kpxchem/search2d.h"
#include "kpxchem/structure_tools.h"
#include "rarozoduz.h"

// ---- Memory shortage of a mapping -----------------------------------------------
// Several steps go on after an allocation fails (a list that counts as
// empty, a search passed over), which would make a mapping that ran short
// look like a clean one. So every shortage is noted before its error is
// cleared, and the driver fails a call that noted one with OUT_OF_MEMORY
// pending, the caller's reaction unchanged.
void rxnWatchShortage();  // forgets earlier shortages: a mapping starts
bool rxnRanShort();
void rxnNoteShortage();
// Clears the pending error, noting it first when it is a memory shortage.
void rxnClearError();

// ---- Tracked heap ------------------------------------------------------------
// A zeroed block; a failure is noted and its error cleared (the engine
// reports through its results).
inline void *rxnCallocAt(size_t count, size_t size, const char *file, int line) {
  void *block = UTL_DMEM_CALLOC(count, size, file, line);
  if (block == nullptr) rxnClearError();
  return block;
}
#define RXN_CALLOC(count, size) rxnCallocAt((count), (size), __FILE__, __LINE__)
#define RXN_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)

// ---- Log -------------------------------------------------------------------
enum { RxnLogLineSize = 256 };

// True while a callback is set (level-1 lines go out).
bool rxnLogOn();
// Hands a constant text to the callback when the level lets it through.
void rxnLog(int level, const char *text);
// Formats into the module buffer (cut at 255 characters) only when the line
// goes out.
void rxnLogf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The atom table of an unmatched list at level 2 (nothing without pointers).
void rxnLogAtomTable(const RxnUtlSigList *list);
const char *rxnAtomClassName(int atomClass);
const char *rxnReactionClassName(int reactionClass);
const char *rxnCtTypeName(int ctType);

// ---- Sort orders (qvo_qsort comparators) -------------------------------------
// Over RxnUtlAtomSig pointers.
int rxnCompareSignatureOrder(const void *a, const void *b);
int rxnCompareCtOrder(const void *a, const void *b);
// Over ints.
int rxnCompareDescendingInts(const void *a, const void *b);

// ---- Bond lists ----------------------------------------------------------------
void rxnFreeBondSigList(RxnUtlBondSigList *list);

// ---- Driver records ------------------------------------------------------------
// One per distinct product.
struct RxnUtlProductGroup {
  int productIndex;
  int hasDuplicates;
  int duplicateCount;
  int *duplicates;        // owned
  DbSrch2Hits **hitSets;  // owned, one per duplicate
};

// ---- Shared atom tests and record lookups -----------------------------------------
// An element atom of atomic number 1.
bool rxnIsElementHydrogen(const CtAtom *atom);
// An element atom other than hydrogen.
bool rxnIsHeavyElement(const CtAtom *atom);
// Not a hydrogen, and one neighbour, or n neighbours of which n-1 are
// element hydrogens and no ring flag.
bool rxnIsTerminalAtom(const CtTable *ct, int atom);
// The bond-order sum minus the neighbour count; false when the valence
// information cannot be had (its error cleared).
bool rxnExcessBondOrder(CtTable *ct, int atom, int *excess);
// Same signature value, word count and neighbour words.
bool rxnSameSignature(const RxnUtlAtomSig *a, const RxnUtlAtomSig *b);
// The record of a 0-based atom in CT ctIndex's part of a signature list.
RxnUtlAtomSig *rxnFindCtSig(const RxnUtlSigList *sigs, int ctIndex, int atom);
// The record of (ctIndex, atom) in an unmatched list.
RxnUtlAtomSig *rxnFindUnmatched(const RxnUtlSigList *list, int ctIndex, int atom);
// Sorts an unmatched list's pointers in CT order with the full comparator.
void rxnSortUnmatched(RxnUtlSigList *list);
// Appends records to an unmatched list and sorts it; their classes stay. 1,
// or 0 with the list unchanged when its array cannot grow.
int rxnAddUnmatched(RxnUtlSigList *list, int count, RxnUtlAtomSig *const *records);
// Appends one member to a group; 0 when its array cannot grow.
int rxnAddMember(RxnUtlCentreGroup *group, RxnUtlAtomSig *record);
void rxnFreeCentreGroups(RxnUtlCentreGroup **groups);

// ---- Refinement of the unmatched lists, groups, balance, user maps ----------------
struct RxnUtlProductGroup;
// *unmatchedReactants may be NULL: the records set apart for the first
// further product with any then become the list.
int rxnAI(int groupCount, const RxnUtlProductGroup *groups, RxnUtlSigList *reactantSigs,
          RxnUtlSigList **unmatchedReactants, CtTable **products, const char **errorText);
int rxnVL(CtTable **cts, int nCts, RxnUtlSigList *unmatched, RxnUtlSigList *sigs, const RxnUtlCtRole *roles);
int VerifyUnMapped(CtTable **reactants, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatchedReactants,
                   const RxnUtlCtRole *roles);
int rxnABM(RxnUtlBondSigList *reactantBonds, RxnUtlBondSigList *changedBonds,
           const RxnUtlUserBondCentreList *userBondCentres, const char **errorText);
int rxnAssignAtomClasses(CtTable **reactants, RxnUtlSigList *unmatchedReactants, const RxnUtlElementCount *difference,
                         int reactionClass, RxnUtlCtRole *roles, RxnUtlCentreGroup *const *leavingGroups);
int rxnMakeGroups(CtTable **cts, RxnUtlSigList *unmatched, RxnUtlCentreGroup ***groups,
                  const RxnUtlElementCount *difference, int flag);
int rxnCA(CtTable **reactants, int reactantCount, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatched,
          RxnUtlCentreGroup ***groups, const RxnUtlElementCount *difference, int flag, const char **errorText);
int rxnCB(CtTable **reactants, int reactantCount, RxnUtlCentreGroup **groups, const RxnUtlElementCount *difference,
          RxnUtlSigList *unmatched, RxnUtlSigList *sigs, const RxnUtlCtRole *roles, int ringVerdict,
          const char **errorText);
int rxnAM(CtTable **reactants, RxnUtlSigList *reactantSigs, RxnUtlSigList *unmatched,
          const RxnUtlUserAtomMapList *userAtomMaps, RxnUtlUserBondCentreList *userBondCentres,
          const RxnUtlElementCount *difference, RxnUtlCtRole *roles, const char **errorText);
int rxnAppendUnmatched(RxnUtlSigList *list, int count, RxnUtlAtomSig *const *records);
void rxnReapplyUserMaps(CtTable **reactants, int reactantCount, CtTable **products, int firstNewMap,
                        const RxnUtlUserAtomMapList *userAtomMaps);
int rxnReplicatedProducts(const RxnUtlSigList *reactantSigs, const RxnUtlSigList *productSigs, RxnUtlCtRole *roles,
                          const RxnUtlElementCount *difference, const RxnUtlElementCount *reactantCounts,
                          int *symmetric);

// ---- Reaction patterns and map setting ------------------------------------------
// Logs format with the CT's KPX text (%.240s) when a callback is set.
void rxnLogCtText(const char *format, CtTable *ct);
// Drops the bond's query expression and attributes: any bond type matches.
void rxnMakeAnyBond(CtBond *bond);
// CT atom to pattern atom (-1 none); NULL when memory runs out.
int *rxnAtomIndexMap(int atomCount, const int *order, int patternAtomCount);
// CT bond to the first pattern bond not yet taken between the mapped atoms
// (-1 none), sized to the larger bond count; NULL when memory runs out.
int *rxnBondIndexMap(CtTable *ct, CtTable *pattern, const int *atomIndexMap);
// The kept atoms (0-based flags) as a new pattern, bonds among two centre
// atoms made any bonds; *order[i] is the CT atom of pattern atom i.
CtTable *rxnBuildPattern(CtTable *ct, int **order, const int *keep, int keptCount, const int *centreAtoms,
                         int centreCount);
// The reaction-centre value of bond (0-based); false without a readable one.
bool rxnCentreValue(CtTable *ct, int bond, int *value);
// True when the CT has an element atom other than hydrogen.
bool rxnHasHeavyElement(const CtTable *ct);
int rxnAnyMultipleBonds(CtTable *pattern);
// *missed (when given) tells a failure because no target was hit, which
// writes nothing, from a failure while mapping a hit.
int rxnSearchPattern(CtTable *source, CtTable *pattern, CtTable **targets, int targetCount, const int *order,
                     int *nextMap, int depth, const int *atoms, int atomCount, char *visited, char *bondMarks,
                     int tolerant, const char **message, bool *missed = nullptr);
int rxnMPS(CtTable *source, CtTable *pattern, CtTable **targets, const int *order, int *nextMap, int depth,
           const int *atoms, int atomCount, char *visited, char *bondMarks, const RxnUtlCtRole *replication,
           const char **message);

// ---- Mapping strategies -------------------------------------------------------------
int rxnSC(CtTable **sideA, int countA, CtTable **sideB, int countB, RxnUtlSigList *unmatched,
          const RxnUtlElementCount *difference, RxnUtlCtRole *roles, int *nextMap, int depth,
          const RxnUtlUserBondCentreList *userBondCentres, const RxnUtlUserAtomMapList *userAtomMaps, int ringVerdict,
          const char **errorText);
int rxnMT(CtTable **reactants, CtTable **products, int productCount, const RxnUtlBondSigList *bonds, int *nextMap,
          int depth, const char **errorText);
int rxnMRF(CtTable **reactants, int reactantCount, CtTable **products, int productCount, RxnUtlSigList *unmatched,
           RxnUtlCtRole *roles, int *nextMap, int depth, const RxnUtlUserAtomMapList *userAtomMaps,
           const RxnUtlUserBondCentreList *userBondCentres, const char **errorText);
int rxnMS(CtTable **reactants, int reactantCount, CtTable **products, int productCount, RxnUtlSigList *unmatched,
          const RxnUtlElementCount *difference, RxnUtlCtRole *roles, int *nextMap, int depth, const char **errorText);

// Ring verdict of the ring step.
enum { RxnRingNoChange = 0, RxnRingForms = 1, RxnRingLost = 2 };

// Working state of one mapping call, in the order the steps fill it.
struct RxnMapState {
  CtTable *reaction;
  int mapSpreadDepth;
  CtTable **reactants;  // borrowed parts, owned array
  int nR;
  CtTable **products;
  int nP;
  int mainProduct;  // index of the first largest product
  int maxPA;
  int sumRA;
  int reactionClass;
  RxnUtlCtRole *roles;  // nR records
  RxnUtlElementCount productCounts;
  RxnUtlElementCount reactantCounts;
  RxnUtlElementCount difference;
  int ringVerdict;
  RxnUtlSigList reactantSigs;
  RxnUtlSigList productSigs;
  RxnUtlSigList *unmatchedReactants;
  RxnUtlSigList *unmatchedProducts;
  RxnUtlBondSigList *reactantBonds;  // transform only
  RxnUtlBondSigList *productBonds;
  RxnUtlBondSigList *changedReactantBonds;
  RxnUtlBondSigList *changedProductBonds;
  RxnUtlUserAtomMapList userAtomMaps;
  RxnUtlUserBondCentreList userBondCentres;
  int nextMapNumber;
  int startMapNumber;
  int groupCount;
  RxnUtlProductGroup *groups;
  RxnUtlCentreGroup **leavingGroups;  // NULL-terminated
  RxnUtlCentreGroup **addingGroups;
  int symmetricProduct;
  const char *errorText;
  int runningResult;
  int secondResult;
};

#endif
