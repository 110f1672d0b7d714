// The 3D bit-screen index: the chunks and slots of the bit-screen index with
// a query of bit strings, each ORed over its rows before it is ANDed into the
// candidates; the listing of a 3D screen definition and the three stubs.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bits_internal.h"
#include "rarozoduz.h"

namespace {

const char kCreate[] = "DB_BITS3_CREATE";
const char kScreen[] = "DB_BITS3_SCREEN";

// Module state: one 3D search at a time in the process.
BitsResultBuffer gResults = {nullptr, 0};

void clearOrChunks(Bits3Screen *index) {
  for (int c = 0; c < index->chunksPerRow; ++c) {
    memset(index->orChunks[c].bits, 0, (size_t)index->chunkBytes);
    index->orChunks[c].count = 0;
  }
  index->orCount = 0;
}

// ORs the rows of the bit string's set bits into the OR chunks over every
// chunk (a chunk without candidates now may be needed by no later string,
// but its rows are kept for the next search); false when a fill fails.
bool orRowsOfString(Bits3Screen *index, const BitsGeometry &g, int *setBits) {
  const int words = g.chunkBytes / 4;
  *setBits = 0;
  for (int r = 0; r < index->rows; ++r) {
    if (!dbBitsQueryBit(index->queryCopy, r)) continue;
    ++*setBits;
    for (int c = 0; c < g.chunks; ++c) {
      const unsigned int *row =
          dbBitsRowChunk(&index->rowDescs[r].chunks[c], index->sharedSlot, g, index->fill, index->fillData, r + 1, c);
      if (row == nullptr) return false;
      unsigned int *accumulated = index->orChunks[c].bits;
      for (int w = 0; w < words; ++w) accumulated[w] |= row[w];
    }
  }
  return true;
}

void notBuilt(const char *function) {
  fprintf(stderr, "just a stub for now\n");
  UTL_ERROR_SET("DB_BITS", "BIT3", "ERROR", "NOT_IMPLEMENTED", function);
  UTL_ERROR_ADD_TRACE(function);
}

}  // namespace

extern "C" {

KPX_API Bits3Screen *DB_BITS3_CREATE(int memKB, int rows, int molecules, DbBitsRowFillFn fill, void *fillData,
                                     int chunkSize) {
  BitsIndexBlocks blocks;
  if (!dbBitsPlanIndex(kCreate, memKB, rows, molecules, chunkSize, fill, 2, &blocks)) return nullptr;
  static const char *const kScratchParts[] = {"Scratch Chunk Descriptors", "OrScratch Chunk Descriptors"};
  Bits3Screen *index =
      static_cast<Bits3Screen *>(dbBitsAllocateOrReport(1, sizeof(Bits3Screen), "Bit Screen Descriptor"));
  if (index == nullptr || !dbBitsAllocateIndex(rows, 2, kScratchParts, &blocks)) {
    UTL_DMEM_FREE(index, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE(kCreate);
    return nullptr;
  }
  dbBitsFillIndexRecord(index, blocks, molecules, rows, fill, fillData);
  index->orChunks = blocks.scratch[1];
  return index;
}

KPX_API int DB_BIT3_DELETE(Bits3Screen *index, int rows) {
  (void)rows;  // the index's own R
  if (index == nullptr) {
    dbBitsRefuse("DB_BIT3_DELETE");
    return -1;
  }
  BitsChunkDesc *scratch[] = {index->candidateChunks, index->orChunks};
  dbBitsFreeIndex(index->queryCopy, index->storage, scratch, 2, index->rowDescs);
  UTL_DMEM_FREE(index, __FILE__, __LINE__);
  return 0;
}

KPX_API int DB_BITS3_SET_SCREEN(Bits3Screen *index, int n, const int *molecules) {
  if (index == nullptr || n < 0 || (molecules == nullptr && n > 0)) {
    dbBitsRefuse("DB_BITS3_SET_SCREEN");
    return 0;
  }
  index->survivingCount = 0;
  dbBitsListedCandidates(index->candidateChunks, dbBitsGeometryOf(index), index->molecules, n, molecules);
  clearOrChunks(index);
  return 1;
}

KPX_API int DB_BITS3_SCREEN(Bits3Screen *index, int count, const unsigned int *const *strings, int stopCount,
                            int minimumBits, int all, int **hits) {
  bool valid = index != nullptr && count >= 0 && (strings != nullptr || count == 0) && hits != nullptr;
  for (int q = 0; valid && q < count; ++q) valid = strings[q] != nullptr;
  if (!valid) {
    dbBitsRefuse(kScreen);
    return -1;
  }
  const BitsGeometry g = dbBitsGeometryOf(index);
  const bool counting = minimumBits != 0 && stopCount != 0;
  if (all) index->survivingCount = dbBitsAllCandidates(index->candidateChunks, g, index->molecules);
  const int words = g.chunkBytes / 4;
  for (int q = 0; q < count; ++q) {
    memcpy(index->queryCopy, strings[q], dbBitsQueryBytes(index->rows));
    clearOrChunks(index);
    int setBits = 0;
    if (!orRowsOfString(index, g, &setBits)) {
      dbBitsFillFailed(kScreen, kScreen);
      return -1;
    }
    // A string without set bits leaves the OR chunks empty: no candidate stays.
    for (int c = 0; c < g.chunks; ++c) {
      BitsChunkDesc &candidate = index->candidateChunks[c];
      if (candidate.count == 0) continue;
      const unsigned int *accumulated = index->orChunks[c].bits;
      for (int w = 0; w < words; ++w) candidate.bits[w] &= accumulated[w];
    }
    if (counting && setBits >= minimumBits) {
      index->survivingCount = dbBitsCountCandidates(index->candidateChunks, g, nullptr, nullptr);
      if (index->survivingCount <= stopCount) break;
    }
  }
  int found = dbBitsCollectHits(&gResults, index->candidateChunks, g, hits);
  if (found < 0) {
    UTL_ERROR_ADD_TRACE(kScreen);
    return -1;
  }
  index->survivingCount = found;
  return found;
}

KPX_API int DB_BIT3_PRINT_3DSCREEN(Bit3Screen *screen, FILE *stream) {
  static const char kFunction[] = "DB_BIT3_PRINT_3DSCREEN";
  if (screen == nullptr || stream == nullptr) {
    UTL_ERROR_SET("DB_BITS", "BIT3", "ERROR", "INVALID_SCREEN", kFunction);
    return 0;
  }
  time_t now = time(nullptr);
  char when[64] = "\n";  // the local time as text ends with its own newline
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
  int width = 0, definitions = 0;
  DB_BIT3_GET_ATTR(screen, 0, &width);
  DB_BIT3_GET_ATTR(screen, 1, &definitions);
  fprintf(stream,
          "###\n### 3D Screen Definition: %s###\n###\tScreen Width    : %d\n###\t# Finger Prints : %d\n###\n\n", when,
          width, definitions);
  for (int id = 1; id <= definitions; ++id) {
    fprintf(stream, "\n");
    int fprintClass = -1;
    int first = 0, last = 0;
    if (!DB_BIT3_GET_ATTR(screen, 2, id, &fprintClass) || fprintClass != Bit3ByKpx) continue;
    DB_BIT3_GET_FPRINT(screen, id, &first, &last, (intptr_t *)nullptr, (intptr_t *)nullptr);
    fprintf(stream, "###\n### %d: KPX Pattern Based Fingerprint\n###\n###\tBit Range               : %d to %d\n###\n\n",
            id, first, last);
    fprintf(stream, "BY_KPX %d-%d %s\n", first, last, "C[KPX_STRING_NOT_DEFINED]");
  }
  return 1;
}

KPX_API int DB_BIT3_SCANF_3DSCREEN(void) {
  notBuilt("DB_BIT3_SCANF_3DSCREEN");
  return 0;
}

KPX_API int DB_BITFLEX_EVALUATE(void) {
  notBuilt("DB_BITFLEX_EVALUATE");
  return 0;
}

KPX_API int DB_BIT3_DELETE_3DSCREEN(void) {
  fprintf(stderr, "DB_BIT3_DELETE_3DSCREEN is a stub\n");
  return 0;
}

}  // extern "C"
