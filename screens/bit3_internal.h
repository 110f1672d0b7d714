// 3D screens: the bin-file definition, its triplet index and lookups
// (bit3_index.cpp), shared with the evaluation.
//
// A definition has m increasing bounds and B = m + 1 distance bins (bin 0
// below b0, bin B - 1 from b(m-1) on) and n feature types, numbered in file
// order, each a parsed KPX3D query with one screen feature. A bit stands for
// an unordered triple of types s0 <= s1 <= s2 and the bins (i, j, k) of the
// sides (s0-s1, s0-s2, s1-s2).
//
// Index: one slice of bits per sorted type triple, in lexicographic order,
// each starting where the one before ends. A slice's bits are numbered by one
// of four bin-triple tables (B^3 offsets, -1 for a triangle that cannot exist)
// chosen by which of its types are equal, so that permuted sides of equal
// types share a bit; each table has an inverse list of (i, j, k) per offset.
// A triple map per ordered type triple (a, b, c), at (a * n + b) * n + c,
// reorders sides given as (a-b, a-c, b-c) into its slice's order.
//
// State: all of it is module-static and process-wide, because the interface
// is a set of calls on one current definition (DB_BIT3_INIT replaces it);
// the containers live in a UtlLifelong record made on first use. The type
// queries, the header query and the type texts come from the tracked heap and
// belong to the module. The fill counts of the slices and the count of bits
// set belong to the most recently allocated bitmap; the evaluation keeps
// them current as it sets bits.
//
// Evaluation (bit3_eval.cpp) fills a feature type's working record for one
// structure and clears it before it returns; its search options and the
// hit-count array it hands out are its own module state.
//
// Failure convention: 0, -1 or NULL with the entry point's trace; a failed
// DB_BIT3_INIT releases what it made and leaves no definition. Bad arguments
// and calls without a definition raise ("DB_BITS", "BIT3", "ERROR", code).
#ifndef KPX_SCREENS_BIT3_INTERNAL_H
#define KPX_SCREENS_BIT3_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "kpxchem/pharmacophore.h"
#include "kpxchem/screens.h"
#include "kpxchem/search3d.h"

// Bin-triple tables, by which types of a slice are equal.
enum Bit3Table { Bit3AllEqual = 0, Bit3FirstPair = 1, Bit3LastPair = 2, Bit3Distinct = 3, Bit3TableCount = 4 };

// One feature type. query and screenFeature come from the bin file; the rest
// is the evaluation's working record for one structure.
struct Bit3FeatureType {
  PdPharmacophore *query;
  Srch3Handle *handle;
  double *points;  // three doubles per hit
  int hitCount;
  int screenFeature;
  int firstFittingFeature;
  int *nodes;  // fitting node per hit
  int isStatic;
};

struct Bit3Slice {
  int first;  // first bit
  int end;    // one past the last bit
  int table;  // Bit3Table
  int fillCount;
};

struct Bit3TripleMap {
  int positions[3];
  int reorder;
  int slice;
};

struct Bit3State {
  enum Kind { kNone = 0, kPairs = 1, kTriplets = 2 };
  int kind = kNone;
  std::vector<double> bounds, squares;
  int binCount = 0;  // B
  std::vector<Bit3FeatureType> types;
  std::vector<char *> texts;  // tracked copies, one per type
  PdPharmacophore *header = nullptr;
  std::vector<int32_t> tables[Bit3TableCount];   // B^3 offsets each
  std::vector<int32_t> lists[Bit3TableCount];    // (i, j, k) per offset
  std::vector<Bit3Slice> slices;
  std::vector<Bit3TripleMap> maps;
  int bitCount = 0;
  int wordCount = 0;
  int conformationCount = 100;
  int bitsSet = 0;  // since the last DB_BIT3_ALLOC_BITMAP
  int recentSlice = -1, recentMap = -1;
};

Bit3State &bit3State();

// The bin of a distance (or of a squared distance against squared bounds).
int dbBit3Bin(const std::vector<double> &bounds, double value);
// Raises ("DB_BITS", "BIT3", "ERROR", code) for function.
void dbBit3Raise(const char *code, const char *function);
// Whether a triplet index is defined; false raises for function.
bool dbBit3HaveIndex(const char *function);
// The offset in the slice of the bins (i, j, k) of its sides, -1 for a
// triangle that cannot exist.
int dbBit3TableEntry(const Bit3Slice &slice, const int bins[3]);
// Puts sides given as (a-b, a-c, b-c) of the map's types into its slice's
// order and bins them: the offset in the slice, -1 for an impossible one.
int dbBit3MapOffset(const Bit3TripleMap &map, const double sides[3], double ordered[3], int bins[3]);
// The type named by a text (first whose text starts with it, case ignored),
// -1 for none or an empty text.
int dbBit3FindType(const char *text);

#endif
