// Private helpers shared by the modules of core/: the connection table and what it owns.
//
// Data model. A CtTable holds two record arrays, atoms[] and bonds[], with counts and capacities;
// they grow zero-filled (doubling; 10 atoms or 14 bonds when none were reserved), so an unset
// field reads 0. Calls number atoms and bonds from 1 unless they say otherwise; inside the records
// they are 0-based (CtBond.atom1/atom2, CtNeighbour.neighbour). A neighbour entry points at its
// bond record in ct->bonds, so growing the bond array re-bases every entry and removing a bond
// moves the later pointers down. Serials count from 1; deleting an atom or bond moves the later
// serials down. An atom's attribute entries sit in its attrs[] (at most 65535), a bond's in its
// own (at most 255); entries are named by 1-based index, and the leaves of a query expression are
// those indices. presenceMask is the OR of the entries' codes plus the ring flag set by
// perception. ringLevel 0 means ring perception is stale: adding an atom, assigning a bond's atoms
// and removing atoms or bonds set it back to 0. CT ids come from a process counter; a CT whose id
// is 0 gets a negative one when first asked for it.
//
// Ownership. Everything below a CT is on the tracked heap (the DB_CT_* macros). A CT owns its
// atom, bond and ring arrays, children, Markush namespaces (with their definitions and part CTs)
// and CT attributes; an atom its entries, neighbour array, expression and Markush name; a bond its
// entries and expression; an entry its texts, its IS=/NOT= nodes with their query CTs and its
// weight range. CtTable.parent and CtAtom.markushDef are borrowed. FreeContents releases and
// zeroes a record that stays in its array, ReleaseContents one about to be freed. Scratch inside a
// call may use standard containers; buffers lent to callers until the next call of their kind
// (read results, listings, the copy's atom map) are file-scope containers.
//
// Module state. The library serves one thread at a time, so what outlives a call is kept in
// file-scope variables: the CT id counters, the lent buffers, and the caches and registries that
// the other private headers of core/ describe (ring flags, Markush store, structure utilities).
//
// Failures. dbCtRaise sets the pending error ("DB_CT", module, "ERROR", code, function); every
// failing function adds its own trace and returns its failure value (0, nullptr, -1 for counts). Some
// refusals only print their message on the standard error stream and return the failure value with
// nothing pending. Guarded calls refuse while an error is pending (dbCtRefuseWithError). A failed
// tracked-heap allocation leaves the heap's OUT_OF_MEMORY pending; std::bad_alloc never leaves the
// core: it is caught at the boundary of the code that uses the containers and turned into that
// call's allocation failure. Clean-up that could raise a second error is bracketed by
// UTL_ERROR_PUSH/UTL_ERROR_POP.
#ifndef KPXCHEM_CORE_CT_INTERNAL_H
#define KPXCHEM_CORE_CT_INTERNAL_H

#include <stdio.h>
#include <string.h>

#include <type_traits>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core/ct_schema.h"

#define DB_CT_ALLOC(size) UTL_DMEM_ALLOC((size), __FILE__, __LINE__)
#define DB_CT_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define DB_CT_REALLOC(block, size) UTL_DMEM_REALLOC((block), (size), __FILE__, __LINE__)
#define DB_CT_RECALLOC(block, oldSize, added) UTL_DMEM_RECALLOC((block), (oldSize), (added), __FILE__, __LINE__)
#define DB_CT_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)
#define DB_CT_STRDUP(text) UTL_DSTR_SAVE((text), __FILE__, __LINE__)

// Entry guard of the calls that refuse to run with an error pending: prints
// the pending error and the guard line and answers 1 (refuse).
int dbCtRefuseWithError(void);

// Raises ("DB_CT", module, "ERROR", code, function).
void dbCtRaise(const char *module, const char *code, const char *function);

// ---- Atom and bond arguments ----
// The argument prologue of an entry point that takes a 1-based atom or bond:
// true when ct has it; else "ERROR: Atom <n> not defined in <function>" and
// the line end on stderr, function added to the trace, and false.
bool dbCtAtomArgOk(const CtTable *ct, int n, const char *function, const char *end = "\n");
bool dbCtBondArgOk(const CtTable *ct, int n, const char *function, const char *end = "\n");
// The message alone, for any numbered thing ("Atom attribute", "Markush").
void dbCtReportNotDefined(const char *what, int n, const char *function, const char *end = "\n");

// The allocation failures of core/ at a std::bad_alloc boundary
// (utlAllocFailed): the structure utilities', the Markush modules' and the
// attribute services'.
inline constexpr UtlAllocSource kDbCtUtlAlloc = {"DB_CT", "UTL", "ERROR"};
inline constexpr UtlAllocSource kDbCtMarkushAlloc = {"DB_CT", "MARKUSH", "ERROR"};
inline constexpr UtlAllocSource kDbCtAttrAlloc = {"DB_CT", "ATTR", "ERROR"};

// Makes room for one more bond record (zero-filled growth that re-bases every
// neighbour entry). 1, or 0 with the traces added.
int dbCtCheckBondAlloc(CtTable *ct);

// Appends one zeroed entry slot; 1, or 0 with the trace "dbCtCheck...". The
// entry only counts once the caller increments attrCount. A full atom list
// (65535) or bond list (255) is refused with TOO_MANY_ATTRIBUTES.
int dbCtCheckAtomAttrAlloc(CtAtom *atom);
int dbCtCheckBondAttrAlloc(CtBond *bond);

// ---- One body for atom and bond records --------------------------------
// CtAtom and CtBond keep their entries alike (attrs, attrCount, attrCapacity,
// presenceMask); noun ("Atom", "Bond") and function name the record and the
// caller in messages and traces.

// The growth behind dbCtCheckAtomAttrAlloc and dbCtCheckBondAttrAlloc.
template <class Record>
int dbCtCheckRecordAttrAlloc(Record *record, int limit, const char *noun, const char *function) {
  typedef typename std::remove_pointer<decltype(record->attrs)>::type Entry;
  if (record->attrCount >= limit) {
    dbCtRaise("SCHEMA", "TOO_MANY_ATTRIBUTES", function);
    fprintf(stderr, "ERROR: %s has too many attributes in %s\n", noun, function);
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  if (record->attrCount < record->attrCapacity) return 1;
  size_t oldBytes = record->attrs == nullptr ? 0 : sizeof(Entry) * record->attrCapacity;
  Entry *attrs = (Entry *)DB_CT_RECALLOC(record->attrs, oldBytes, sizeof(Entry));
  if (attrs == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  record->attrs = attrs;
  record->attrCapacity = (unsigned short)(record->attrCapacity + 1);
  return 1;
}

// Removes the 1-based entry id, its values released by freeValues; the
// presence mask is made again from the entries left and the ring bit. 1, or
// 0 after "ERROR: <noun> does not have attribute <id> in <function>".
template <class Record, class Entry>
int dbCtDeleteRecordAttr(Record *record, int id, void (*freeValues)(Entry *), unsigned int ringBit, const char *noun,
                         const char *function) {
  if (record == nullptr || id < 1 || id > record->attrCount) {
    fprintf(stderr, "ERROR: %s does not have attribute %d in %s\n", noun, id, function);
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  freeValues(&record->attrs[id - 1]);
  memmove(&record->attrs[id - 1], &record->attrs[id], sizeof(Entry) * (size_t)(record->attrCount - id));
  record->attrCount--;
  memset(&record->attrs[record->attrCount], 0, sizeof(Entry));
  unsigned int mask = record->presenceMask & ringBit;
  for (int i = 0; i < record->attrCount; ++i) mask |= (unsigned int)record->attrs[i].code;
  record->presenceMask = mask;
  return 1;
}

// Releases what one entry owns (texts, IS=/NOT= nodes with their query CTs,
// the molecular-weight range); the entry stays in its list, zeroed values.
void dbCtFreeAtomAttrValues(CtAtomAttr *entry);
void dbCtFreeBondAttrValues(CtBondAttr *entry);

// Releases everything an atom / bond record owns (entries, entry array,
// neighbour array, expression, Markush name) and zeroes the record. Deletion
// of CTs and atoms calls these.
void dbCtFreeAtomContents(CtAtom *atom);
// Releases an IS=/NOT= chain with its queries and cached texts.
void dbCtFreeIsNotChain(CtIsNotNode *node);
void dbCtFreeBondContents(CtBond *bond);
// The same without clearing the record, for records about to be freed.
void dbCtReleaseAtomContents(CtAtom *atom);
void dbCtReleaseBondContents(CtBond *bond);

// Element lookups: the fast path for C H O N S, then the sorted table.
int dbCtElementNumber(const char *symbol);

// The simple-type mask recomputed from the bond's terms and expression.
unsigned int dbCtBondMaskFromTerms(const CtBond *bond);

// Free valence of an atom through perception, raised to -100.
int dbCtAtomFreeValence(CtTable *ct, CtAtom *atom, int *freeValence);

// Deep copy of a range (nullptr for nullptr); nullptr with a trace on failure.
CtRange *dbCtRangeCopy(const CtRange *range);

// A CT flagged with the user flag "BRACKET_ONLY" takes no points of its own.
// The KPX writer keeps its own copy of this test and must agree with it.
bool isBracketOnly(CtTable *ct);

#endif
