// Chunks and slots of the bit-screen indexes (bits_screen.cpp), written so
// that an index of another query shape can stand on them: the 2D index has
// one scratch set (its candidates), the 3D index (bits3_screen_index.cpp) two
// (its candidates and the OR chunks of the bit string being applied).
//
// Geometry: N molecules in chunks of C molecules (a multiple of 32), K =
// N / C rounded up chunks per row, C / 8 bytes per chunk. Molecule m (from 1)
// is position p = (m - 1) mod C of chunk (m - 1) / C: bit 31 - (p mod 32) of
// 32-bit host-order word p / 32. Bits of numbers beyond N stay 0.
//
// Slots: one block of chunk-sized slots owned by the index. In full storage
// the scratch chunk sets come first (K slots each: the candidates, and any
// further scratch set an index needs), then every row chunk, row 1's K chunks
// first. In partial and minimum storage the first slot is shared by every row
// chunk without a slot of its own, then the scratch sets, then row chunks in
// the same order until the slots run out. A row chunk with a slot is filled
// once and kept (the fill function gives the same bits every time); one
// without is filled into the shared slot at every use.
//
// Candidate chunks carry a count (0: skipped whole). A live range per chunk
// (first live word, dead words at its end) keeps ANDs and counts off the dead
// ends; without one a chunk is taken whole.
//
// The 2D and 3D screen objects (bit2_screen2d.cpp, bit3_screen3d.cpp) share
// their attribute reading, which stands at the end.
//
// Module state of an index (its result buffer) belongs to the index's own
// file; nothing here is static. Failures: the shortage message names the
// part that could not be had; the caller adds its trace.
#ifndef KPX_SCREENS_BITS_INTERNAL_H
#define KPX_SCREENS_BITS_INTERNAL_H

#include <stdarg.h>
#include <stddef.h>

#include "kpxchem/screens.h"

struct BitsGeometry {
  int chunkWidth;  // C, molecules per chunk
  int chunkBytes;  // C / 8
  int chunks;      // K
};

enum BitsStorageKind { BitsStorageFull, BitsStorageMinimum, BitsStoragePartial };
struct BitsStoragePlan {
  BitsStorageKind kind;
  long long slots;      // slots to allocate
  long long fullSlots;  // (rows + scratch sets) x K
};

// A zero-filled tracked block, or NULL after the shortage message for part.
void *dbBitsAllocateOrReport(size_t count, size_t size, const char *part);

// Raises ("DB_BITS", "SCREEN", "ERROR", "INVALID_ARGUMENT") in function.
void dbBitsRefuse(const char *function);
// A fill function returned 0: raises "FILL_FAILED" in function unless the
// client left an error of its own, and adds trace.
void dbBitsFillFailed(const char *function, const char *trace);

// What an index owns besides its record: the query copy, the slots, the
// scratch chunk sets (K descriptors each) and the rows with their chunk
// descriptors (one block, row r's K at r x K, reached through row 1).
constexpr int kBitsMaxScratchSets = 2;
struct BitsIndexBlocks {
  BitsGeometry geometry;
  BitsStoragePlan plan;
  unsigned int *queryCopy;
  unsigned char *storage;
  unsigned char *sharedSlot;
  BitsChunkDesc *scratch[kBitsMaxScratchSets];
  BitsRowDesc *rowDescs;
  long long slotsUsed;
};
// Checks the arguments of a new index and plans its storage; false with
// "INVALID_ARGUMENT" raised in function for rows, molecules or chunk size
// below 1, no fill function, or more slots than an int counts.
bool dbBitsPlanIndex(const char *function, int memKB, int rows, int molecules, int chunkSize, DbBitsRowFillFn fill,
                     int scratchSets, BitsIndexBlocks *blocks);
// Allocates the planned blocks (scratch set s named scratchParts[s] in a
// shortage message) and hands out the slots; false after the message, with
// nothing kept.
bool dbBitsAllocateIndex(int rows, int scratchSets, const char *const *scratchParts, BitsIndexBlocks *blocks);
// The 2D and 3D index records share these fields by name: their geometry,
// and a new record filled from its planned blocks (the first scratch set
// holds the candidates; a 3D record takes its OR chunks itself).
template <class Index>
BitsGeometry dbBitsGeometryOf(const Index *index) {
  return BitsGeometry{index->chunkBytes * 8, index->chunkBytes, index->chunksPerRow};
}
template <class Index>
void dbBitsFillIndexRecord(Index *index, const BitsIndexBlocks &blocks, int molecules, int rows,
                           DbBitsRowFillFn fill, void *fillData) {
  index->fullStorage = blocks.plan.kind == BitsStorageFull ? 1 : 0;
  index->molecules = molecules;
  index->rows = rows;
  index->chunkBytes = blocks.geometry.chunkBytes;
  index->chunksPerRow = blocks.geometry.chunks;
  index->slotCapacity = (int)blocks.plan.slots;
  index->slotsUsed = (int)blocks.slotsUsed;
  index->fullStorageSlots = (int)blocks.plan.fullSlots;
  index->storage = blocks.storage;
  index->sharedSlot = blocks.sharedSlot;
  index->queryCopy = blocks.queryCopy;
  index->candidateChunks = blocks.scratch[0];
  index->rowDescs = blocks.rowDescs;
  index->fill = fill;
  index->fillData = fillData;
}
// Frees an index's blocks; any may be NULL.
void dbBitsFreeIndex(unsigned int *queryCopy, unsigned char *storage, BitsChunkDesc *const *scratch, int scratchSets,
                     BitsRowDesc *rowDescs);
// Bytes of the query copy of rows bits: whole 32-bit words.
size_t dbBitsQueryBytes(int rows);
// Bit r (from 0, most significant first in each word) of a query.
inline bool dbBitsQueryBit(const unsigned int *query, int r) { return (query[r / 32] >> (31 - r % 32)) & 1u; }

// The bits of chunk c of row (from 1): its own slot, filled on first use, or
// the shared slot filled anew. NULL when the fill function fails.
const unsigned int *dbBitsRowChunk(BitsChunkDesc *rowChunk, unsigned char *shared, const BitsGeometry &geometry,
                                   DbBitsRowFillFn fill, void *fillData, int row, int c);

// Live range of one candidate chunk, in 32-bit words.
struct BitsLiveRange {
  int first;  // first live word
  int dead;   // dead words at the end
};

// Every molecule 1 to N a candidate; returns N.
int dbBitsAllCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, int molecules);
// Only the listed molecules (outside 1 to N ignored, a repeat counted once);
// returns their number.
int dbBitsListedCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, int molecules, int n,
                           const int *listed);
// Recounts the candidate chunks with a non-zero count (narrowing and storing
// their live ranges when ranges is not NULL); returns the candidates and sets
// *liveChunks to the chunks that still hold one.
int dbBitsCountCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, BitsLiveRange *ranges,
                          int *liveChunks);

// A result buffer of molecule numbers: at least 512 entries once made, grown
// to what a search needs.
struct BitsResultBuffer {
  int *numbers;
  int capacity;
};
// Recounts the candidates, writes their numbers in ascending order and
// points *hits at them; -1 when the buffer cannot be had (error pending).
int dbBitsCollectHits(BitsResultBuffer *buffer, BitsChunkDesc *candidates, const BitsGeometry &geometry,
                      int **hits);

// The attribute reading of the 2D and 3D screens' GET_ATTR for a screen that
// is not NULL, from the arguments after the code: 0 the width and 1 the
// number of definitions (int *), 2 the class of a definition (int id, int *);
// 0 for an unknown code or id. findDefinition(screen, id) is the screen
// type's own lookup.
template <class Screen, class Find>
int dbBitsReadScreenAttr(Screen *screen, int code, va_list args, Find findDefinition) {
  if (code == 0) {
    *va_arg(args, int *) = screen->width;
  } else if (code == 1) {
    *va_arg(args, int *) = screen->count;
  } else if (code == 2) {
    const auto *d = findDefinition(screen, va_arg(args, int));
    int *fprintClass = va_arg(args, int *);
    if (d == nullptr) return 0;
    *fprintClass = d->fprintClass;
  } else {
    return 0;
  }
  return 1;
}

#endif
