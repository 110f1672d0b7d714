// Combinatorial libraries, shared inside the folder.
//
// Data model. A CKPX structure is one CT whose Markush-reference atoms are
// its sites; a site's choices are the parts of its definition, numbered
// from 1. The search cache (CkpxSearchCache, public header) sorts the sites
// by name and numbers every assignment of current choices in mixed radix
// (weight = product of (count + 2) over the sites before), so partial
// assignments (unset sites count 0) have indexes of their own. The index is
// 64-bit; the cache refuses structures whose index space passes 2^62.
//
// Ownership. The cache owns its site array, each site's bit sets and
// reagent maps, the combination bit set, the snapshot, the exclusion groups
// and the pattern list; the structure, the site atoms and names and the
// status record are borrowed. The combination bit set starts empty and grows
// with the words that recording touches; a word not yet allocated reads 0.
//
// Module state: the count of product-list exclusions processed (process-
// wide, for the progress line), the progress timer of the expansion search
// and its save array of cover marks, and the memo of the largest choice of a
// definition. One search at a time, as for the 2D search that drives them.
//
// Failures: the cache calls report problems of the structure on the
// standard error stream only and raise no error of their own; running out of
// memory leaves "OUT_OF_MEMORY" pending with the call's trace and the
// call's failure value (NULL, 0, or -1 from the readers below).
#ifndef KPXCHEM_COMBINATORIAL_CKPX_INTERNAL_H
#define KPXCHEM_COMBINATORIAL_CKPX_INTERNAL_H

#include <memory>
#include <string>

#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "rarozoduz.h"

#define CKPX_ALLOC(size) UTL_DMEM_ALLOC((size), __FILE__, __LINE__)
#define CKPX_CALLOC(count, size) UTL_DMEM_CALLOC((count), (size), __FILE__, __LINE__)
#define CKPX_REALLOC(block, size) UTL_DMEM_REALLOC((block), (size), __FILE__, __LINE__)
#define CKPX_FREE(block) UTL_DMEM_FREE((block), __FILE__, __LINE__)

// A CT deleted when the holder goes, so a std::bad_alloc thrown while it is
// held leaks nothing.
struct CkpxCtDeleter {
  void operator()(CtTable *ct) const { DB_CT_DELETE_CT(ct); }
};
using CkpxCtHolder = std::unique_ptr<CtTable, CkpxCtDeleter>;

// A library text as a string, the text freed (also when the string cannot
// be made).
std::string ckpxTakeText(char *text);

// The bound definition of a Markush-reference atom (a stale link dropped),
// or nullptr.
MarkushDef *ckpxAtomDef(CtAtom *atom);
// Macro, Simple Choice or List: a class whose definition is expanded.
bool ckpxExpandableClass(int markushClass);
// The text of the CT's first user value of that name (case ignored) and its
// 1-based attribute id, or nullptr.
const char *ckpxUserValue(CtTable *ct, const char *name, int *id);

// A new atom of product copying atom src (1-based) of from, query
// expression included: its 1-based number, 0 on failure.
int ckpxCopyAtomInto(CtTable *product, CtTable *from, int src);
// A new bond of product between 0-based atoms a and b with the attributes
// and expression of bond srcBond (1-based) of from; false on failure.
bool ckpxCopyBondInto(CtTable *product, int a, int b, CtTable *from, int srcBond);
// Copies the definition of Markush reference atom (0-based) of source into
// product unless the product's namespace of that kind and name has one of
// that name, and binds productAtom (0-based) to it; false when the copy
// fails (error pending).
bool ckpxCopyMarkushDef(CtTable *product, CtTable *source, int atom, int productAtom);
// A copy of the text on the tracked heap, or nullptr.
char *ckpxHeapText(const std::string &text);

// Bit sets of 32-bit words, most significant bit first.
inline bool ckpxBit(const unsigned int *bits, long long n) { return (bits[n / 32] & (0x80000000u >> (n % 32))) != 0; }
inline void ckpxSetBit(unsigned int *bits, long long n) { bits[n / 32] |= 0x80000000u >> (n % 32); }

// Sets the combination bit; 0 when memory runs out (error pending).
int ckpxSetComboBit(CkpxSearchCache *cache, long long index);
// Appends a pattern {mask, n} unless one with that mask exists; 0 when
// memory runs out.
int ckpxAddPattern(CkpxSearchCache *cache, const unsigned int *mask, int n);

// Reads the structure's EXCLUSION and PRODUCT_LIST attributes into the
// cache (after its reagent maps): the number of EXCLUSION values that failed
// to parse, or -1 when memory runs out (error pending).
int ckpxReadExclusions(CkpxSearchCache *cache);
// Frees the exclusion groups of the cache.
void ckpxFreeGroups(CkpxSearchCache *cache);

#endif
