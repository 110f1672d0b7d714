// Specific fragments: a process-wide dictionary of distinct hologram
// fragment texts, and per structure the occurrences of each entry.
#include <string.h>

#include <new>
#include <vector>

#include "ct_holo_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Runs the hologram generator with a recorder installed and counts how often each fragment text
// turns up in one structure. The recorder looks a text up in a process-wide dictionary, appends it
// when new, and raises that entry's count in an array belonging to the running call. On success
// the array passes to the caller, while the dictionary stays, so entry numbers keep their meaning
// from structure to structure until the reset. The dictionary and the running counts are unguarded
// global state, so calls must not overlap.
const char kSpecific[] = "DB_CT_HOLO_SPECIFIC";
const char kRecord[] = "dbCtHoloSpecRecord";
constexpr int kGrowth = 1000;
constexpr int kHintSlots = 1001;
constexpr int kScratchLength = 8;

struct HintSlot {
  unsigned int crc;  // 0: empty
  int entry;
};

// Texts and CRCs in order of first appearance (an entry is its CRC and its
// text together); the hint maps CRC % 1001 to an entry with that CRC.
struct HoloSpecificTable {
  char **texts = nullptr;
  unsigned int *crcs = nullptr;
  int count = 0;
  int capacity = 0;
  HintSlot hint[kHintSlots] = {};
  int *occurrences = nullptr;  // of the running call
  int occurrenceCapacity = 0;
  int recorded = 0;
};
HoloSpecificTable gSpecificTable;

// The capacity rises only once both arrays have grown. If the second growth fails, the enlarged
// text array is kept, because the old pointer may no longer be valid.
bool grow(HoloSpecificTable &t) {
  const size_t old = (size_t)t.capacity;
  char **texts = (char **)UTL_DMEM_RECALLOC(t.texts, old * sizeof(char *), kGrowth * sizeof(char *), __FILE__, __LINE__);
  if (texts == nullptr) return false;
  t.texts = texts;
  unsigned int *crcs = (unsigned int *)UTL_DMEM_RECALLOC(t.crcs, old * sizeof(unsigned int),
                                                         kGrowth * sizeof(unsigned int), __FILE__, __LINE__);
  if (crcs == nullptr) return false;
  t.crcs = crcs;
  t.capacity += kGrowth;
  return true;
}

int findEntry(const HoloSpecificTable &t, unsigned int crc, const char *text) {
  // Different CRCs can share a slot: 5 and 1006 both give 5 modulo 1001. A slot taken by another
  // CRC or text therefore leads to the full scan, while an empty one ends the lookup at once.
  const HintSlot &slot = t.hint[crc % kHintSlots];
  if (slot.crc == crc && slot.crc != 0 && strcmp(t.texts[slot.entry], text) == 0) return slot.entry;
  if (slot.crc == 0) return -1;
  for (int e = 0; e < t.count; ++e)
    if (t.crcs[e] == crc && strcmp(t.texts[e], text) == 0) return e;
  return -1;
}

void recordSpecificFragment(unsigned int crc, const char *text) {
  HoloSpecificTable &t = gSpecificTable;
  if (text == nullptr) return;
  int entry = findEntry(t, crc, text);
  if (entry < 0) {
    if (t.count == t.capacity && !grow(t)) {
      UTL_ERROR_ADD_TRACE(kRecord);
      return;
    }
    char *copy = UTL_DSTR_SAVE(text, __FILE__, __LINE__);
    if (copy == nullptr) {
      UTL_ERROR_ADD_TRACE(kRecord);
      return;
    }
    // The entry is counted only after room and the text copy are secured, so a failure up to here
    // leaves the dictionary as it was.
    entry = t.count++;
    t.texts[entry] = copy;
    t.crcs[entry] = crc;
  }
  // The counts follow the dictionary's capacity, not its count: the first fragment of a call
  // allocates them whole, and a dictionary growing from 1000 to 2000 during the call adds 1000
  // more. The increment below relies on the added part being zeroed.
  if (t.occurrenceCapacity < t.capacity) {
    int *grown = (int *)UTL_DMEM_RECALLOC(t.occurrences, (size_t)t.occurrenceCapacity * sizeof(int),
                                          (size_t)(t.capacity - t.occurrenceCapacity) * sizeof(int), __FILE__, __LINE__);
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE(kRecord);
      return;
    }
    t.occurrences = grown;
    t.occurrenceCapacity = t.capacity;
  }
  // Covers the whole dictionary, so entries known from earlier structures but absent from this one
  // are reported with a count of 0.
  t.recorded = t.count;
  ++t.occurrences[entry];
  HintSlot &slot = t.hint[crc % kHintSlots];
  // The slot goes to the entry seen more often in this call, which spares frequent texts the scan.
  if (slot.crc == 0 || t.occurrences[entry] > t.occurrences[slot.entry]) slot = HintSlot{crc, entry};
}

}  // namespace

extern "C" {

KPX_API int DB_CT_HOLO_SPECIFIC(CtTable *ct, int **occurrences, int *entryCount, HoloParams *parameters) {
  if (occurrences != nullptr) *occurrences = nullptr;
  if (entryCount != nullptr) *entryCount = 0;
  if (ct == nullptr || occurrences == nullptr || entryCount == nullptr || parameters == nullptr) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_ARGUMENT", kSpecific);
    return 0;
  }
  HoloSpecificTable &t = gSpecificTable;
  t.occurrences = nullptr;  // the previous call's array is its caller's
  t.occurrenceCapacity = 0;
  t.recorded = 0;
  // The caller's parameters and record flag are left as they were.
  HoloParams p = *parameters;
  p.length = kScratchLength;
  const int everyFragment = dbCtHoloRecordEveryFragment();
  unsigned int scratch[kScratchLength] = {};
  DB_CT_HOLO_RECORD_FUNC(recordSpecificFragment, 1);
  // A fragment the recorder could not keep fails the call: its counts
  // would be short.
  const int ok = DB_CT_HOLO_GENERATE(ct, scratch, &p) && !UTL_ERROR_IS_SET();
  // Restored before the result is looked at, so that a failed run does not leave the recorder
  // installed either.
  DB_CT_HOLO_RECORD_FUNC(nullptr, everyFragment);
  if (!ok) {
    // The pending error is set aside while the counts are freed, then brought back for the caller.
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(t.occurrences, __FILE__, __LINE__);
    UTL_ERROR_POP();
    t.occurrences = nullptr;
    t.occurrenceCapacity = 0;
    UTL_ERROR_ADD_TRACE(kSpecific);
    return 0;
  }
  *occurrences = t.occurrences;
  *entryCount = t.recorded;
  t.occurrences = nullptr;
  t.occurrenceCapacity = 0;
  return 1;
}

// Hands out the live array, not a copy: a later recording that grows the dictionary, or a reset,
// makes the pointer stale.
KPX_API int DB_CT_HOLO_SPEC_LIST(char ***texts, int *count) {
  if (texts != nullptr) *texts = gSpecificTable.texts;
  if (count != nullptr) *count = gSpecificTable.count;
  return 1;
}

KPX_API int DB_CT_HOLO_SPEC_CRCS(unsigned int **crcs, int *count) {
  if (crcs != nullptr) *crcs = gSpecificTable.crcs;
  if (count != nullptr) *count = gSpecificTable.count;
  return 1;
}

KPX_API int DB_CT_HOLO_SPEC_RESET(void) {
  HoloSpecificTable &t = gSpecificTable;
  for (int e = 0; e < t.count; ++e)
    if (!UTL_DMEM_FREE(t.texts[e], __FILE__, __LINE__)) {
      UTL_ERROR_ADD_TRACE("DB_CT_HOLO_SPEC_RESET");
      return 0;
    }
  if (!UTL_DMEM_FREE(t.texts, __FILE__, __LINE__) || !UTL_DMEM_FREE(t.crcs, __FILE__, __LINE__)) {
    UTL_ERROR_ADD_TRACE("DB_CT_HOLO_SPEC_RESET");
    return 0;
  }
  t.texts = nullptr;
  t.crcs = nullptr;
  t.count = t.capacity = 0;
  // The slots hold entry numbers, which would otherwise index texts that are gone.
  memset(t.hint, 0, sizeof t.hint);
  return 1;
}

}  // extern "C"
