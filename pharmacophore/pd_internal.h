// Private helpers shared by the modules of the pharmacophore queries.
//
// Data model. A query (PdPharmacophore) holds one growable array per record
// kind: count (slots in use or freed), capacity, records and a free-slot flag
// set whenever a slot may have been freed since the last append. Records are
// addressed by 0-based index and never move out of their slot; a slot is free
// when its key word is 0 (the type; the name of macros and macro references;
// the element of the structure array). Constructors take the first free slot
// while the flag is set (writing only their named fields into it), else append
// a zeroed record, growing the array by 5.
//
// Ownership. Everything reachable from the query is on the tracked heap
// (PD_* macros) and owned by it: texts are copies, structures and the
// connectivity pattern are deleted with DB_CT_DELETE_CT, compiled patterns
// closed with DB_SRCH2_CLOSE_PATTERN (once each, several slots may share
// one), a PdSharedCt by its last holder. The 3D search's work area is freed
// only through the release function it stored.
//
// Changes are all or nothing: a setter makes its copies and grows its arrays
// before it touches the record, and a refused value (a duplicate name, bad
// defining items) is checked before anything is stored, so a failed call
// leaves the record as it was. Grown arrays are kept even when a later step
// fails; their capacity word says how much is there.
//
// Module state: only the feature pairs DB_PD_CHECK_CONSTRAINTS records (by
// name, so the repair needs no query) and the repaired text, kept for the
// process off the tracked heap; every other call works on its query alone.
//
// Failures. Errors are ("PD", "SCHEMA", "FATAL", message, function) with the
// function also traced (pdRaise); an allocation failure leaves the heap's
// OUT_OF_MEMORY pending and adds the exported name. A NULL query is treated as
// one without records.
#ifndef KPXCHEM_PHARMACOPHORE_PD_INTERNAL_H
#define KPXCHEM_PHARMACOPHORE_PD_INTERNAL_H

#include <string.h>

#include <type_traits>
#include <vector>

#include "rarozoduz.h"
#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "kpxchem/pharmacophore.h"

#define PD_ALLOC(size) UTL_DMEM_ALLOC((size), __FILE__, __LINE__)
#define PD_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define PD_REALLOC(block, size) UTL_DMEM_REALLOC((block), (size), __FILE__, __LINE__)
#define PD_RECALLOC(block, oldSize, addedSize) UTL_DMEM_RECALLOC((block), (oldSize), (addedSize), __FILE__, __LINE__)
#define PD_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)
#define PD_SAVE(text) UTL_DSTR_SAVE((text), __FILE__, __LINE__)

// Record-array growth step.
inline constexpr int kPdGrowth = 5;

inline constexpr const char *kPdInvalidId = "Invalid invariant id";
// The spatial and volume setters spell it so.
inline constexpr const char *kPdInvalidIdSetter = "Invalid Invariant Id";

// Raises ("PD", "SCHEMA", "FATAL", message, function) and traces function.
void pdRaise(const char *message, const char *function);

// ---- Slots --------------------------------------------------------------------
inline bool pdInUse(const PdFeature &r) { return r.type != 0; }
inline bool pdInUse(const PdConstraint &r) { return r.type != 0; }
inline bool pdInUse(const PdSpatialConstraint &r) { return r.type != 0; }
inline bool pdInUse(const PdVolumeConstraint &r) { return r.type != 0; }
inline bool pdInUse(const PdDirective &r) { return r.type != 0; }
inline bool pdInUse(const PdMacro &r) { return r.name != nullptr; }
inline bool pdInUse(const PdMacroRef &r) { return r.macroName != nullptr; }
inline bool pdInUse(CtTable *const &r) { return r != nullptr; }

// The record in use at index, or nullptr (a NULL query has no records).
template <class Array>
auto *pdRecordAt(PdPharmacophore *query, Array PdPharmacophore::*array, int index) {
  using Record = decltype((query->*array).records);
  if (query == nullptr) return Record(nullptr);
  Array &a = query->*array;
  if (index < 0 || index >= a.count || !pdInUse(a.records[index])) return Record(nullptr);
  return a.records + index;
}

// The slot a constructor fills: the first free one while the flag is set
// (reused: true, contents left as they are), else a new zeroed record at the
// end, the array grown by kPdGrowth when full. -1 when memory runs out (the
// array keeps its old capacity).
template <class Array>
int pdTakeSlot(Array &a, bool *reused) {
  *reused = false;
  if (a.hasFreeSlot) {
    for (int i = 0; i < a.count; ++i)
      if (!pdInUse(a.records[i])) {
        *reused = true;
        return i;
      }
  }
  using Record = typename std::remove_pointer<decltype(a.records)>::type;
  if (a.count == a.capacity) {
    size_t size = sizeof(Record) * static_cast<size_t>(a.capacity + kPdGrowth);
    void *grown = a.records == nullptr ? PD_CALLOC(1, size) : PD_REALLOC(a.records, size);
    if (grown == nullptr) return -1;
    a.records = static_cast<Record *>(grown);
    a.capacity += kPdGrowth;
  }
  a.hasFreeSlot = 0;
  memset(static_cast<void *>(&a.records[a.count]), 0, sizeof(Record));
  return a.count++;
}

// ---- Renumbering slots -----------------------------------------------------------
// The new index of every slot of a: slots below first keep theirs; from first
// on, the listed slots (in use, none below first) come first in their order,
// then the other slots in use in index order; a free slot from first on gets
// -1. Callers remap every index they hold through it.
template <class Array>
std::vector<int> pdRenumberedSlots(const Array &a, int first, const std::vector<int> &listed = {}) {
  std::vector<int> newIndex(static_cast<size_t>(a.count), -1);
  for (int i = 0; i < first && i < a.count; ++i) newIndex[static_cast<size_t>(i)] = i;
  int next = first;
  for (int i : listed) newIndex[static_cast<size_t>(i)] = next++;
  for (int i = first; i < a.count; ++i)
    if (newIndex[static_cast<size_t>(i)] < 0 && pdInUse(a.records[i])) newIndex[static_cast<size_t>(i)] = next++;
  return newIndex;
}

// The records of a, copied before any of them moves (pdMoveSlots).
template <class Array>
auto pdSlotsCopy(const Array &a) {
  using Record = typename std::remove_pointer<decltype(a.records)>::type;
  return a.count == 0 ? std::vector<Record>() : std::vector<Record>(a.records, a.records + a.count);
}

// Puts every record of old (pdSlotsCopy of a) into its slot of a after
// newIndex (pdRenumberedSlots), zeroing the slots no record takes; count and
// free-slot flag stay the caller's. Allocates nothing.
template <class Array, class Record>
void pdMoveSlots(Array &a, const std::vector<int> &newIndex, const std::vector<Record> &old) {
  if (a.count == 0) return;
  memset(static_cast<void *>(a.records), 0, sizeof(Record) * static_cast<size_t>(a.count));
  for (int i = 0; i < a.count; ++i)
    if (newIndex[static_cast<size_t>(i)] >= 0)
      a.records[newIndex[static_cast<size_t>(i)]] = old[static_cast<size_t>(i)];
}

// Maps *index through newIndex; an index outside it (-1: none) stays.
inline void pdFollow(const std::vector<int> &newIndex, int *index) {
  if (*index >= 0 && *index < static_cast<int>(newIndex.size())) *index = newIndex[static_cast<size_t>(*index)];
}

// ---- Owned texts and arrays -----------------------------------------------------
// Replaces *field by a copy of text (NULL clears it); false with the old text
// kept when the copy or the free of the old text fails.
bool pdStoreText(char **field, const char *text);

// Makes room for count elements of size bytes: the array grows to exactly
// count (zero-filled when there was none) when count exceeds *capacity.
bool pdReserve(void **array, int *capacity, int count, size_t size);

// True when another record in use of the array has this name (case ignored).
template <class Array>
bool pdNameTaken(const Array &a, int self, const char *name) {
  if (name == nullptr) return false;
  for (int i = 0; i < a.count; ++i)
    if (i != self && pdInUse(a.records[i]) && a.records[i].name != nullptr &&
        UTL_STR_CMP_NOCASE(a.records[i].name, name) == 0)
      return true;
  return false;
}

// ---- Record deleters -------------------------------------------------------------
// Frees what the feature owns and leaves its slot free with the fields reset;
// false when a free fails (the destroyer's step for each feature slot).
bool pdFreeFeature(PdFeature *feature);

// Free a spatial bond or group that is not linked, with its member arrays;
// NULL is accepted. False when a free fails.
bool pdFreeSpatialBond(PdSpatialBond *bond);
bool pdFreeSpatialGroup(PdSpatialGroup *group);

// Deletes feature index of the query, first the features built on it (not
// OR features), and sets the free-slot flag; *done 1. False when a free fails.
bool dbPdDeleteFeature(PdPharmacophore *query, int index, int *done);

// Constraint type after its defining items: 0 when they are bad ("Bad
// Defining Features"), -1 when the current type is no distance or angle.
int dbPdResolveConstraintType(const PdPharmacophore *query, int currentType, const PdItemRef *items, int count);

// ---- Geometry ----------------------------------------------------------------------
// Scales vector (three doubles) to unit length in place; a vector not longer
// than 1e-6 becomes (0, 0, 0), its length taken as 0 when its square is at
// most 1e-12.
void pdNormalise(double *vector);

#endif
