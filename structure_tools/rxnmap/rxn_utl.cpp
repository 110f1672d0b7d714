// Atom-map lookups, the collection of user atom maps and reaction-centre
// marks, and the mapping log.
#include <stdarg.h>
#include <stdio.h>

#include "kpxchem/core.h"
#include "rarozoduz.h"
#include "rxn_internal.h"

namespace {

RxnUtlLogFn logFn = nullptr;
void *logContext = nullptr;
int logLevel = 0;
// One buffer serves all formatted lines and the next rxnLogf overwrites it, so a callback must
// copy any text it wants to keep.
char logLine[RxnLogLineSize];
// Stays true once set, through any number of later successes, until rxnWatchShortage lowers it.
bool ranShort = false;

// The map number of atom (1-based), 0 when it has none or cannot be read
// (not an element atom); the read's error is cleared.
int atomMapNumber(CtTable *ct, int atom) {
  int value = 0;
  if (!DB_CT_GET_ELEM_ATOM_ATTR(ct, atom, CtAtomMapNumber, &value)) {
    rxnClearError();
    return 0;
  }
  return value;
}

// The bond's reaction-centre mask when it counts as a user-marked centre
// (positive, a bit besides bit 0), else 0.
int userCentreMask(CtTable *ct, int bond) {
  if (!DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[bond - 1], CtBondReactionCenter)) return 0;
  unsigned int mask = 0;
  char *text = nullptr;
  if (!DB_CT_RXN_GET_BOND_RC_ATTR(ct, bond, &mask, &text)) {
    if (text != nullptr) rxnLog(RxnUtlLogLevel2, text);
    rxnClearError();
    return 0;
  }
  int value = (int)mask;
  // Only bits 1 to 7 are tested, but the whole mask is returned: 1 gives 0, 4 gives 4, 5 gives 5
  // and 256 gives 0.
  return value > 0 && (value & 0xFE) != 0 ? value : 0;
}

}  // namespace

// Call this before the work to be watched and rxnRanShort after it; otherwise an earlier shortage
// is reported again.
void rxnWatchShortage() { ranShort = false; }

bool rxnRanShort() { return ranShort; }

void rxnNoteShortage() { ranShort = true; }

void rxnClearError() {
  // The check must precede the clear, which wipes the pending error and with it the only sign that
  // memory ran out.
  if (UTL_ERROR_IS("OUT_OF_MEMORY")) ranShort = true;
  UTL_ERROR_CLEAR();
}

bool rxnLogOn() { return logFn != nullptr; }

// True while a callback is set and the level is 2 or more.
static bool rxnLogLevel2() { return logFn != nullptr && logLevel >= RxnUtlLogLevel2; }

// logLevel holds back only messages of level 2 and up. With a callback set and logLevel 0, a level
// 1 message still goes out and a level 2 message does not.
static bool lineGoesOut(int level) { return level >= RxnUtlLogLevel2 ? rxnLogLevel2() : rxnLogOn(); }

void rxnLog(int level, const char *text) {
  if (lineGoesOut(level)) logFn(logContext, text);
}

void rxnLogf(int level, const char *format, ...) {
  // Besides saving the formatting, this return guards the call through logFn below, which may be
  // null.
  if (!lineGoesOut(level)) return;
  va_list args;
  va_start(args, format);
  // A line longer than the buffer is cut to RxnLogLineSize - 1 characters and still ends with a
  // null.
  vsnprintf(logLine, sizeof logLine, format, args);
  va_end(args);
  logFn(logContext, logLine);
}

// The class value is the index into the table, so the names must stay in enum order and a new
// class needs its name here. Values outside the range give "don't know".
const char *rxnAtomClassName(int atomClass) {
  static const char *const names[] = {"UnMapped",     "FalseHit",    "Mapped",          "AttachPoint",
                                      "LoseHydrogen", "LeavingAtom", "MergPoint",       "MergAttachPoint",
                                      "ReactiveAtom", "LoneHevAtom", "BrokenBondMember"};
  return atomClass >= 0 && atomClass <= BrokenBondMember ? names[atomClass] : "don't know";
}

// Unlike rxnAtomClassName, a value out of range gives the first name, the same text as for an
// unclassified reaction.
const char *rxnReactionClassName(int reactionClass) {
  static const char *const names[] = {"RxnNotClassified", "RxnReplaceAtoms", "RxnLeavingGroup", "RxnAddingGroup",
                                      "RxnMerg",          "RxnRingForming",  "RxnTransform",    "RxnSymmetricProduct"};
  return reactionClass >= 0 && reactionClass <= RxnSymmetricProduct ? names[reactionClass] : names[0];
}

const char *rxnCtTypeName(int ctType) {
  static const char *const names[] = {"RxCtNotClassified", "LeavingHevAtom",   "LeavingHydrogen", "LeavingGroup",
                                      "AddingGroup",       "AddedTo_OrMerged", "AddingHydrogen"};
  return ctType >= 0 && ctType <= AddingHydrogen ? names[ctType] : names[0];
}

void rxnLogAtomTable(const RxnUtlSigList *list) {
  if (!rxnLogLevel2() || list == nullptr || list->sorted == nullptr) return;
  rxnLog(RxnUtlLogLevel2, "ct\tidx\tatom\tgrp\tsig\tclass\n");
  for (int i = 0; i < list->recordCount; ++i) {
    const RxnUtlAtomSig *r = list->sorted[i];
    rxnLogf(RxnUtlLogLevel2, "%d\t%d\t%d\t%d\t%d\t%s\t\n", r->ctIndex, r->index, r->atomicNumber, r->group,
            r->signature, rxnAtomClassName(r->atomClass));
  }
}

extern "C" {

// The context is handed back unchanged as the callback's first argument. A second call replaces
// the earlier callback, and a null fn turns logging off.
KPX_API void RXN_UTL_ENABLE_LOG(RxnUtlLogFn fn, void *context, int level) {
  logFn = fn;
  logContext = context;
  logLevel = level;
}

KPX_API int RXN_UTL_DISABLE_LOG(void) {
  logFn = nullptr;
  logLevel = 0;
  return 0;
}

// Atoms count from 1, so 0 means none found; pass the returned atom + 1 to go on. A start below 1
// becomes 1. With a null ct or a start past the last atom, mapNumber is left unwritten; after a
// vain scan it is set to 0.
KPX_API int RxnUtl_FindNextMappedAtom(CtTable *ct, int startAtom, int *mapNumber) {
  if (ct == nullptr) return 0;
  int atom = startAtom < 1 ? 1 : startAtom;
  if (atom > ct->atomCount) return 0;
  for (; atom <= ct->atomCount; ++atom) {
    int value = atomMapNumber(ct, atom);
    if (value != 0) {
      if (mapNumber != nullptr) *mapNumber = value;
      return atom;
    }
  }
  if (mapNumber != nullptr) *mapNumber = 0;
  return 0;
}

// ctIndex is both input and output: the search begins in that CT and the CT of the hit is written
// back, while a failed search leaves it alone. Calling again with the returned atom + 1 finds the
// next atom with the same number.
KPX_API int RxnUtl_FindWhereAtomMapped(CtTable **cts, int nCts, int mapNumber, int *ctIndex, int startAtom) {
  if (mapNumber == 0 || cts == nullptr || ctIndex == nullptr) return 0;
  int first = *ctIndex < 0 ? 0 : *ctIndex;
  for (int i = first; i < nCts; ++i) {
    if (cts[i] == nullptr) continue;
    // startAtom applies only to the first CT searched; later ones are read from atom 1.
    int atom = i == first && startAtom > 1 ? startAtom : 1;
    for (; atom <= cts[i]->atomCount; ++atom) {
      if (atomMapNumber(cts[i], atom) == mapNumber) {
        *ctIndex = i;
        return atom;
      }
    }
  }
  return 0;
}

// Counts first, allocates arrays of exactly that size, then fills them in a second pass; the
// caller owns the arrays. Returns 0 only when an allocation fails. maxMapNumber is only ever
// raised, so it needs a starting value, and it is updated only if atomMaps is given.
KPX_API int RxnUtl_CheckAtomMap(CtTable **cts, int nCts, int *maxMapNumber, RxnUtlUserBondCentreList *bondCentres,
                                RxnUtlUserAtomMapList *atomMaps) {
  if (cts == nullptr || nCts < 1) return 1;
  int atomCount = 0, bondCount = 0;
  for (int i = 0; i < nCts; ++i) {
    CtTable *ct = cts[i];
    if (ct == nullptr) continue;
    if (atomMaps != nullptr)
      for (int a = 1; a <= ct->atomCount; ++a) atomCount += atomMapNumber(ct, a) != 0;
    if (bondCentres != nullptr)
      for (int b = 1; b <= ct->bondCount; ++b) bondCount += userCentreMask(ct, b) != 0;
  }
  // Nothing found is a success, but the output lists are not written, so they must hold valid
  // values before the call.
  if (atomCount == 0 && bondCount == 0) return 1;
  RxnUtlUserAtomMap *maps = nullptr;
  RxnUtlUserBondCentre *centres = nullptr;
  if (atomCount > 0) maps = (RxnUtlUserAtomMap *)RXN_CALLOC(atomCount, sizeof *maps);
  if (bondCount > 0) centres = (RxnUtlUserBondCentre *)RXN_CALLOC(bondCount, sizeof *centres);
  if ((atomCount > 0 && maps == nullptr) || (bondCount > 0 && centres == nullptr)) {
    RXN_FREE(maps);
    RXN_FREE(centres);
    return 0;
  }
  int nAtoms = 0, nBonds = 0;
  for (int i = 0; i < nCts; ++i) {
    CtTable *ct = cts[i];
    if (ct == nullptr) continue;
    if (atomMaps != nullptr) {
      // The bound on nAtoms keeps the fill inside the array even if this pass were to read more
      // mapped atoms than were counted.
      for (int a = 1; a <= ct->atomCount && nAtoms < atomCount; ++a) {
        int value = atomMapNumber(ct, a);
        if (value == 0) continue;
        // Atoms are stored 0-based but bonds 1-based: atom 3 of CT 0 with map number 7 becomes {0,
        // 2, 7}, while bond 3 keeps index 3. rxnAM relies on both conventions.
        maps[nAtoms++] = {i, a - 1, value};
        if (maxMapNumber != nullptr && value > *maxMapNumber) *maxMapNumber = value;
      }
    }
    if (bondCentres != nullptr) {
      for (int b = 1; b <= ct->bondCount && nBonds < bondCount; ++b) {
        int mask = userCentreMask(ct, b);
        if (mask != 0) centres[nBonds++] = {i, b, 0, mask};
      }
    }
  }
  // If only one kind was found, the other requested list gets count 0 and a null array.
  if (atomMaps != nullptr) *atomMaps = {nAtoms, maps};
  if (bondCentres != nullptr) *bondCentres = {nBonds, centres};
  return 1;
}

}  // extern "C"
