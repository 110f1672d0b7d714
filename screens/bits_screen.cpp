// The bit-screen index: chunked, column-wise rows filled on demand, and the
// search that ANDs a query's rows into the candidates.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "bits_internal.h"
#include "bits_popcount.h"
#include "rarozoduz.h"

// Screens molecules against a bit query: a row holds one bit per molecule, cut into chunks, and a
// search ANDs the rows of the query's set bits into the candidate chunks and lists what is left.
// Creation plans storage under a memory budget and hands out slots; a row chunk is filled by the
// client's function when a search needs it, and one without its own slot goes through a shared
// slot. A search with all at 0 starts from what DB_BITS_SET_SCREEN or the previous search left.
// Row list and results are process-wide, so searches must not overlap.
DbBitsIndexFn indexFunction = nullptr;

namespace {

const char kCreate[] = "DB_BITS_CREATE";
const char kSearch[] = "DB_BITS_SEARCH";
// The trace a failing fill function leaves.
const char kScreenTrace[] = "DB_BITS_SCREEN";

// The first result block holds at least this many numbers, so even a search without hits allocates
// a block and hands back a pointer that is not NULL.
constexpr int kFirstResultCapacity = 512;
constexpr int kMaxCountStart = 10;

// One row to apply. key stays 0 unless a registered index supplies it; it then decides the order
// of the rows and feeds the early-stop estimate.
struct RowKey {
  int row;  // from 0
  int key;
};

// Module state: one search at a time in the process.
BitsResultBuffer gResults = {nullptr, 0};
RowKey *gRowList = nullptr;  // the row list of the last search
int gRowListCapacity = 0;
// The statistics and bail-out switches are read from the environment at the first search and then
// kept, so changing them later has no effect; the count start is read again at each search.
bool gSwitchesRead = false;
bool gStats = false;
bool gBailOut = true;
bool gNoIndexRead = false;
bool gNoIndex = false;

int wordsOf(const BitsGeometry &g) { return g.chunkBytes / 4; }

// The count start: KQ_QVX_BIT_COUNTWHEN held to 1 to 10, 1 when unset;
// text that is no number reads as 0.
int countStart() {
  const char *text = getenv("KQ_QVX_BIT_COUNTWHEN");
  if (text == nullptr) return 1;
  long value = strtol(text, nullptr, 10);
  if (value < 1) return 1;
  return value > kMaxCountStart ? kMaxCountStart : (int)value;
}

// The row list of this search: the query's set bits in ascending row order.
// When it cannot be had no row is applied, and the shortage is not kept.
int listQueryRows(const unsigned int *query, int rows) {
  // The list only grows and is reused by later searches. It is sized for all rows, not just the
  // set ones, so the loop below needs no bounds check.
  if (rows > gRowListCapacity) {
    UTL_ERROR_PUSH();
    void *grown = UTL_DMEM_REALLOC(gRowList, (size_t)rows * sizeof(RowKey), __FILE__, __LINE__);
    UTL_ERROR_POP();
    if (grown == nullptr) return 0;
    gRowList = static_cast<RowKey *>(grown);
    gRowListCapacity = rows;
  }
  int listed = 0;
  for (int r = 0; r < rows; ++r)
    if (dbBitsQueryBit(query, r)) gRowList[listed++] = RowKey{r, 0};
  return listed;
}

// Takes the registered index once and unregisters it; true when its keys
// now order the row list.
bool orderByIndex(int rows, int listed) {
  DbBitsIndexFn index = indexFunction;
  // Cleared before any test, so keys that turn out unusable are not tried again: each registration
  // serves one search.
  indexFunction = nullptr;
  if (index == nullptr) return false;
  int count = 0;
  int *keys = index(&count);
  if (!gNoIndexRead) {
    gNoIndex = getenv("KQ_QVX_BIT_NOIDX") != nullptr;
    gNoIndexRead = true;
  }
  // The keys are looked up by row number, so an array of any other length than the row count is
  // ignored and the list keeps its ascending row order.
  if (keys == nullptr || count != rows || gNoIndex) return false;
  for (int i = 0; i < listed; ++i) gRowList[i].key = keys[gRowList[i].row];
  // Smallest key first. Equal keys fall back to the row number because std::sort does not keep the
  // order of equal elements.
  std::sort(gRowList, gRowList + listed, [](const RowKey &a, const RowKey &b) {
    return a.key != b.key ? a.key < b.key : a.row < b.row;
  });
  return true;
}

// ANDs a row chunk into a candidate chunk over the candidate's live words.
void andInto(unsigned int *candidate, const unsigned int *row, int first, int end) {
  for (int w = first; w < end; ++w) candidate[w] &= row[w];
}

}  // namespace

// ---- Chunks and slots -------------------------------------------------------

// false when the molecules or chunk size is below 1 or C would not fit an int.
static bool dbBitsChunkGeometry(int molecules, int chunkSize, BitsGeometry *geometry) {
  if (molecules < 1 || chunkSize < 1) return false;
  // With fewer molecules than the chunk size one chunk holds them all, with at least one position
  // to spare: 100 molecules give a width of 128, and 64 give 96, not 64. Otherwise the chunk size
  // is rounded up to whole 32-bit words, so 10000 molecules at 4096 make 3 chunks of 512 bytes.
  long long width = molecules < chunkSize ? (long long)molecules / 32 * 32 + 32 : (long long)chunkSize;
  width = (width + 31) / 32 * 32;
  if (width > INT_MAX - 31) return false;
  geometry->chunkWidth = (int)width;
  geometry->chunkBytes = (int)(width / 8);
  geometry->chunks = (int)(((long long)molecules + width - 1) / width);
  return true;
}

// The storage of rows with scratchSets scratch chunk sets under a budget of
// memKB kilobytes (0: full storage whatever it takes).
static BitsStoragePlan dbBitsPlanStorage(int memKB, int rows, const BitsGeometry &geometry, int scratchSets) {
  // Computed in long long so that slots times chunk bytes does not overflow an int. For 1000 rows,
  // 3 chunks of 512 bytes and one scratch set, full storage is 3003 slots or 1537536 bytes; a
  // budget of 1000 KB gives partial storage of 2000 slots, and 1 KB gives the minimum of 4.
  long long chunkBytes = geometry.chunkBytes;
  long long budget = (long long)memKB * 1024;
  BitsStoragePlan plan;
  plan.fullSlots = ((long long)rows + scratchSets) * geometry.chunks;
  long long minimumSlots = (long long)scratchSets * geometry.chunks + 1;
  if (memKB == 0 || plan.fullSlots * chunkBytes <= budget) {
    plan.kind = BitsStorageFull;
    plan.slots = plan.fullSlots;
  } else if (minimumSlots * chunkBytes > budget) {
    // The scratch sets and the shared slot are needed for any search, so this much is taken even
    // when it exceeds the budget.
    plan.kind = BitsStorageMinimum;
    plan.slots = minimumSlots;
  } else {
    plan.kind = BitsStoragePartial;
    // Rounded up, so partial storage may pass the budget by less than one chunk.
    plan.slots = (budget + chunkBytes - 1) / chunkBytes;
  }
  return plan;
}

// Hands the slots of storage out (see the layout above): the scratch sets'
// chunks, then row chunks; returns the slots used and the shared slot (NULL
// in full storage).
static long long dbBitsHandOutSlots(unsigned char *storage, const BitsStoragePlan &plan, const BitsGeometry &geometry,
                                    BitsChunkDesc *const *scratchSets, int scratchSetCount, BitsRowDesc *rows,
                                    int rowCount, unsigned char **shared) {
  long long next = 0;
  auto slot = [&](long long i) { return reinterpret_cast<unsigned int *>(storage + i * geometry.chunkBytes); };
  *shared = nullptr;
  // The shared slot comes first so that it exists however few slots follow. With 2000 slots, 3
  // chunks and one scratch set, slot 0 is shared, 1 to 3 are scratch, and the other 1996 serve
  // rows 0 to 664 fully and chunk 0 of row 665.
  if (plan.kind != BitsStorageFull) *shared = storage + (next++) * geometry.chunkBytes;
  for (int s = 0; s < scratchSetCount; ++s)
    for (int c = 0; c < geometry.chunks; ++c) scratchSets[s][c].bits = slot(next++);
  // Row chunks reached after the slots run out keep bits at NULL, which is how dbBitsRowChunk
  // knows to use the shared slot.
  for (int r = 0; r < rowCount && next < plan.slots; ++r)
    for (int c = 0; c < geometry.chunks && next < plan.slots; ++c) rows[r].chunks[c].bits = slot(next++);
  return next;
}

// "ERROR: Out of memory allocating \"%s\" (%d bytes)\n" on the standard error
// stream.
static void dbBitsReportShortage(const char *part, long long bytes) {
  fprintf(stderr, "ERROR: Out of memory allocating \"%s\" (%lld bytes)\n", part, bytes);
}

// The block must come zero-filled: descriptors start with NULL bits and loaded at 0, and candidate
// slots start with no molecule set.
void *dbBitsAllocateOrReport(size_t count, size_t size, const char *part) {
  void *block = UTL_DMEM_CALLOC(count, size, __FILE__, __LINE__);
  if (block == nullptr) dbBitsReportShortage(part, (long long)(count * size));
  return block;
}

void dbBitsRefuse(const char *function) { UTL_ERROR_SET("DB_BITS", "SCREEN", "ERROR", "INVALID_ARGUMENT", function); }

void dbBitsFillFailed(const char *function, const char *trace) {
  // The client's function may fail without an error of its own.
  if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_BITS", "SCREEN", "ERROR", "FILL_FAILED", function);
  UTL_ERROR_ADD_TRACE(trace);
}

size_t dbBitsQueryBytes(int rows) { return ((size_t)rows + 31) / 32 * 4; }

bool dbBitsPlanIndex(const char *function, int memKB, int rows, int molecules, int chunkSize, DbBitsRowFillFn fill,
                     int scratchSets, BitsIndexBlocks *blocks) {
  // Every pointer starts as NULL, so dbBitsAllocateIndex can hand a half-built set of blocks to
  // dbBitsFreeIndex.
  memset(blocks, 0, sizeof(*blocks));
  if (rows < 1 || fill == nullptr || scratchSets < 1 || scratchSets > kBitsMaxScratchSets ||
      !dbBitsChunkGeometry(molecules, chunkSize, &blocks->geometry)) {
    dbBitsRefuse(function);
    return false;
  }
  blocks->plan = dbBitsPlanStorage(memKB, rows, blocks->geometry, scratchSets);
  if (blocks->plan.fullSlots > INT_MAX) {
    dbBitsRefuse(function);
    return false;
  }
  return true;
}

// Allocates in a chain that stops at the first failure, frees what was had and returns false; the
// pointers in blocks must not be used after that. The descriptors are linked to each other and to
// the storage only once every block exists.
bool dbBitsAllocateIndex(int rows, int scratchSets, const char *const *scratchParts, BitsIndexBlocks *blocks) {
  const BitsGeometry &g = blocks->geometry;
  const BitsStoragePlan &plan = blocks->plan;
  const char *storagePart = plan.kind == BitsStorageFull      ? "Bit Storage"
                            : plan.kind == BitsStorageMinimum ? "Minimum Bit Storage"
                                                              : "Partial Bit Storage";
  bool ok = (blocks->queryCopy =
                 static_cast<unsigned int *>(dbBitsAllocateOrReport(dbBitsQueryBytes(rows), 1, "Finger Print"))) &&
            (blocks->storage = static_cast<unsigned char *>(
                 dbBitsAllocateOrReport((size_t)plan.slots, (size_t)g.chunkBytes, storagePart)));
  for (int s = 0; ok && s < scratchSets; ++s)
    ok = (blocks->scratch[s] = static_cast<BitsChunkDesc *>(
              dbBitsAllocateOrReport((size_t)g.chunks, sizeof(BitsChunkDesc), scratchParts[s]))) != nullptr;
  ok = ok && (blocks->rowDescs = static_cast<BitsRowDesc *>(
                  dbBitsAllocateOrReport((size_t)rows, sizeof(BitsRowDesc), "Row Descriptors")));
  BitsChunkDesc *rowChunks = nullptr;
  ok = ok && (rowChunks = static_cast<BitsChunkDesc *>(dbBitsAllocateOrReport(
                  (size_t)rows * (size_t)g.chunks, sizeof(BitsChunkDesc), "Chunk Descriptors")));
  if (!ok) {
    dbBitsFreeIndex(blocks->queryCopy, blocks->storage, blocks->scratch, scratchSets, blocks->rowDescs);
    return false;
  }
  // All row chunk descriptors lie in one block, row after row: with 3 chunks, row 2 starts at
  // descriptor 6.
  for (int r = 0; r < rows; ++r) blocks->rowDescs[r].chunks = rowChunks + (size_t)r * g.chunks;
  blocks->slotsUsed = dbBitsHandOutSlots(blocks->storage, plan, g, blocks->scratch, scratchSets, blocks->rowDescs,
                                         rows, &blocks->sharedSlot);
  return true;
}

void dbBitsFreeIndex(unsigned int *queryCopy, unsigned char *storage, BitsChunkDesc *const *scratch, int scratchSets,
                     BitsRowDesc *rowDescs) {
  // The row chunk descriptors are one block, reached through row 1; row
  // descriptors freshly allocated are zero-filled, so row 1's may be NULL.
  if (rowDescs != nullptr) UTL_DMEM_FREE(rowDescs[0].chunks, __FILE__, __LINE__);
  UTL_DMEM_FREE(rowDescs, __FILE__, __LINE__);
  for (int s = 0; s < scratchSets; ++s) UTL_DMEM_FREE(scratch[s], __FILE__, __LINE__);
  UTL_DMEM_FREE(storage, __FILE__, __LINE__);
  UTL_DMEM_FREE(queryCopy, __FILE__, __LINE__);
}

// Gives the bits of chunk c of a row, filling them if they are not held. A result in the shared
// slot lasts only until the next chunk without its own slot is asked for, so it must be used at
// once.
const unsigned int *dbBitsRowChunk(BitsChunkDesc *rowChunk, unsigned char *shared, const BitsGeometry &geometry,
                                   DbBitsRowFillFn fill, void *fillData, int row, int c) {
  if (rowChunk->bits != nullptr && rowChunk->loaded) return rowChunk->bits;
  unsigned int *bits = rowChunk->bits != nullptr ? rowChunk->bits : reinterpret_cast<unsigned int *>(shared);
  // The fill function gets a cleared chunk, because the shared slot still holds another row's bits
  // and a failed fill may have left some behind.
  memset(bits, 0, (size_t)geometry.chunkBytes);
  int first = c * geometry.chunkWidth + 1;
  // Molecule numbers start at 1 and the range covers the whole chunk: at width 128, chunk 0 asks
  // for 1 to 128 even when there are only 100 molecules. The end can pass the int range in the
  // last chunk, hence long long and the clamp.
  long long last = ((long long)c + 1) * geometry.chunkWidth;
  if (fill(fillData, row, first, last > INT_MAX ? INT_MAX : (int)last, bits) == 0) return nullptr;
  // Marked only after a successful fill, so a chunk whose fill failed is filled again at the next
  // request.
  if (rowChunk->bits != nullptr) rowChunk->loaded = 1;
  return bits;
}

int dbBitsAllCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, int molecules) {
  int words = wordsOf(geometry);
  for (int c = 0; c < geometry.chunks; ++c) {
    long long firstMolecule = (long long)c * geometry.chunkWidth;  // molecules before the chunk
    int held = (int)std::min<long long>(geometry.chunkWidth, molecules - firstMolecule);
    unsigned int *bits = candidates[c].bits;
    for (int w = 0; w < words; ++w) {
      // Molecules held by this word, 0 to 32. With 100 molecules, word 3 gets 100 - 96 = 4 and
      // becomes 0xF0000000; the positions past the last molecule stay clear, so stray bits in a
      // row cannot become hits.
      int inWord = std::max(0, std::min(32, held - 32 * w));
      bits[w] = inWord == 32 ? 0xFFFFFFFFu : (inWord == 0 ? 0u : ~(0xFFFFFFFFu >> inWord));
    }
    candidates[c].count = held;
  }
  return molecules;
}

int dbBitsListedCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, int molecules, int n,
                           const int *listed) {
  for (int c = 0; c < geometry.chunks; ++c) {
    memset(candidates[c].bits, 0, (size_t)geometry.chunkBytes);
    candidates[c].count = 0;
  }
  int total = 0;
  for (int i = 0; i < n; ++i) {
    int m = listed[i];
    // Numbers outside 1 to molecules are skipped without an error; the test also keeps the indexes
    // below inside the chunks.
    if (m < 1 || m > molecules) continue;
    int c = (m - 1) / geometry.chunkWidth;
    int p = (m - 1) % geometry.chunkWidth;
    // The first molecule of a word is its most significant bit. Molecule 37 has p = 36, so it is
    // bit 27 of word 1, mask 0x08000000.
    unsigned int mask = 1u << (31 - p % 32);
    unsigned int &word = candidates[c].bits[p / 32];
    // A molecule listed twice is counted once, so the counts match the bits.
    if (word & mask) continue;
    word |= mask;
    ++candidates[c].count;
    ++total;
  }
  return total;
}

// Refreshes each chunk's count and, given ranges, trims zero words from both ends. Trimming is
// sound because candidates are only ANDed during a search: a word that is zero stays zero.
int dbBitsCountCandidates(BitsChunkDesc *candidates, const BitsGeometry &geometry, BitsLiveRange *ranges,
                          int *liveChunks) {
  int words = wordsOf(geometry);
  int total = 0;
  int live = 0;
  for (int c = 0; c < geometry.chunks; ++c) {
    if (candidates[c].count == 0) continue;
    const unsigned int *bits = candidates[c].bits;
    int first = 0, end = words;
    if (ranges != nullptr) {
      first = ranges[c].first;
      // The end is kept as a number of dead words, so a zero-filled range means the whole chunk.
      end = words - ranges[c].dead;
      while (first < end && bits[first] == 0) ++first;
      while (end > first && bits[end - 1] == 0) --end;
      ranges[c].first = first;
      ranges[c].dead = words - end;
    }
    int count = dbBitsPopcount(reinterpret_cast<const unsigned char *>(bits + first), (size_t)(end - first) * 4);
    candidates[c].count = count;
    total += count;
    if (count != 0) ++live;
  }
  if (liveChunks != nullptr) *liveChunks = live;
  return total;
}

int dbBitsCollectHits(BitsResultBuffer *buffer, BitsChunkDesc *candidates, const BitsGeometry &geometry,
                      int **hits) {
  // The counts may be stale, since a search can end before its first counting pass, so they are
  // taken again over whole chunks. This gives the size needed and lets empty chunks be skipped
  // below.
  int count = dbBitsCountCandidates(candidates, geometry, nullptr, nullptr);
  if (buffer->numbers == nullptr || count > buffer->capacity) {
    int capacity = buffer->numbers == nullptr ? std::max(count, kFirstResultCapacity) : count;
    void *grown = UTL_DMEM_REALLOC(buffer->numbers, (size_t)capacity * sizeof(int), __FILE__, __LINE__);
    // The old block and its capacity stay in the buffer when it cannot grow.
    if (grown == nullptr) return -1;
    buffer->numbers = static_cast<int *>(grown);
    buffer->capacity = capacity;
  }
  int written = 0;
  int words = wordsOf(geometry);
  for (int c = 0; c < geometry.chunks; ++c) {
    if (candidates[c].count == 0) continue;
    const unsigned int *bits = candidates[c].bits;
    for (int w = 0; w < words; ++w)
      for (unsigned int word = bits[w]; word != 0;) {
        int bit = __builtin_clz(word);  // most significant first: ascending numbers
        word &= ~(0x80000000u >> bit);
        // Chunk 1 of width 4096, word 2, bit 5 gives 4096 + 64 + 5 + 1 = 4166. The numbers stay in
        // the buffer, which the next collection into it overwrites.
        buffer->numbers[written++] = c * geometry.chunkWidth + 32 * w + bit + 1;
      }
  }
  *hits = buffer->numbers;
  return written;
}

// ---- The 2D index -------------------------------------------------------------

extern "C" {

KPX_API BitsScreen *DB_BITS_CREATE(int memKB, int rows, int molecules, DbBitsRowFillFn fill, void *fillData,
                                   int chunkSize) {
  BitsIndexBlocks blocks;
  if (!dbBitsPlanIndex(kCreate, memKB, rows, molecules, chunkSize, fill, 1, &blocks)) return nullptr;
  static const char *const kScratchParts[] = {"Scratch Chunk Descriptors"};
  BitsScreen *screen =
      static_cast<BitsScreen *>(dbBitsAllocateOrReport(1, sizeof(BitsScreen), "Bit Screen Descriptor"));
  if (screen == nullptr || !dbBitsAllocateIndex(rows, 1, kScratchParts, &blocks)) {
    // dbBitsAllocateIndex has already released its own blocks, so only the descriptor is left to
    // free.
    UTL_DMEM_FREE(screen, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE(kCreate);
    return nullptr;
  }
  dbBitsFillIndexRecord(screen, blocks, molecules, rows, fill, fillData);
  return screen;
}

KPX_API int DB_BITS_DELETE(BitsScreen *screen, int rows) {
  (void)rows;  // the screen's own R
  if (screen == nullptr) {
    dbBitsRefuse("DB_BITS_DELETE");
    return -1;
  }
  dbBitsFreeIndex(screen->queryCopy, screen->storage, &screen->candidateChunks, 1, screen->rowDescs);
  UTL_DMEM_FREE(screen, __FILE__, __LINE__);
  return 0;
}

KPX_API int DB_BITS_SET_SCREEN(BitsScreen *screen, int n, const int *molecules) {
  if (screen == nullptr || n < 0 || (molecules == nullptr && n > 0)) {
    dbBitsRefuse("DB_BITS_SET_SCREEN");
    return 0;
  }
  // The number accepted is not reported: the surviving count stays 0 until a search sets it.
  screen->survivingCount = 0;
  dbBitsListedCandidates(screen->candidateChunks, dbBitsGeometryOf(screen), screen->molecules, n, molecules);
  return 1;
}

// The registration is process-wide, not tied to a screen: the next search to reach its row list
// uses it up.
KPX_API void DB_BITS_INDEX_FUNC(DbBitsIndexFn fn) { indexFunction = fn; }

// Returns the number of hits, or -1 with an error set. A query without set bits applies no row, so
// all starting candidates come back.
KPX_API int DB_BITS_SEARCH(BitsScreen *screen, const unsigned int *query, int unused1, int unused2, int all,
                           int **hits) {
  if (screen == nullptr || query == nullptr || hits == nullptr) {
    dbBitsRefuse(kSearch);
    return -1;
  }
  if (!gSwitchesRead) {
    gStats = getenv("KQ_QVX_BIT_STATS") != nullptr;
    gBailOut = getenv("KQ_QVX_BIT_NOBAILOUT") == nullptr;
    gSwitchesRead = true;
  }
  time_t start = time(nullptr);
  memcpy(screen->queryCopy, query, dbBitsQueryBytes(screen->rows));
  const BitsGeometry g = dbBitsGeometryOf(screen);
  const int K = g.chunks;
  const int words = wordsOf(g);

  // Live ranges; without them every AND covers whole chunks.
  UTL_ERROR_PUSH();
  BitsLiveRange *ranges = static_cast<BitsLiveRange *>(
      UTL_DMEM_CALLOC((size_t)K, sizeof(BitsLiveRange), __FILE__, __LINE__));
  UTL_ERROR_POP();

  if (all) screen->survivingCount = dbBitsAllCandidates(screen->candidateChunks, g, screen->molecules);
  int listed = listQueryRows(screen->queryCopy, screen->rows);
  bool indexed = orderByIndex(screen->rows, listed);
  int startCounting = countStart();
  if (gStats) fprintf(stderr, "per row:%d bits set:%d maxchunks:%d \n", K, listed, K * listed);

  int lastCount = 0, unchangedRun = 0, liveChunks = 0, chunkTotal = 0, passesDone = 0;
  bool counted = false;
  for (int i = 0; i < listed; ++i) {
    const int pass = i + 1;
    const int row = gRowList[i].row;
    const int key = gRowList[i].key;
    double searchEstimate = 0.0, screenEstimate = 0.0;
    if (gBailOut && indexed && counted && lastCount != 0 && liveChunks != 0) {
      // The key as a share of all molecule positions. For lastCount 50, 100 live chunks, f = 0.5
      // and 5 passes, the estimates are 1.0 and about 4.9, so the search stops if the last two
      // passes removed nothing. Stopping early can only leave extra hits, never lose one. The 1.01
      // keeps the divisor above zero when f is 1.
      double f = key / ((double)K * g.chunkWidth);
      searchEstimate = lastCount / 50.0;
      screenEstimate = (liveChunks / 100.0) / (1.01 - f) * (passesDone / 5.0) * (f * 5.0);
      if (screenEstimate > searchEstimate && unchangedRun > 1) break;
    }
    int processed = 0;
    for (int c = 0; c < K; ++c) {
      BitsChunkDesc &candidate = screen->candidateChunks[c];
      // Empty chunks are passed over, which also saves their fills. Until counting starts the
      // counts are not refreshed, so a chunk emptied by the first passes is still processed.
      if (candidate.count == 0) continue;
      const unsigned int *rowBits = dbBitsRowChunk(&screen->rowDescs[row].chunks[c], screen->sharedSlot, g,
                                                   screen->fill, screen->fillData, row + 1, c);
      // The candidates keep the rows applied so far, so a later search should set all or call
      // DB_BITS_SET_SCREEN first.
      if (rowBits == nullptr) {
        UTL_DMEM_FREE(ranges, __FILE__, __LINE__);
        dbBitsFillFailed(kSearch, kScreenTrace);
        return -1;
      }
      int first = ranges ? ranges[c].first : 0;
      int end = words - (ranges ? ranges[c].dead : 0);
      andInto(candidate.bits, rowBits, first, end);
      ++processed;
    }
    chunkTotal += processed;
    liveChunks = processed;
    passesDone = pass;
    if (pass >= startCounting) {
      int count = dbBitsCountCandidates(screen->candidateChunks, g, ranges, &liveChunks);
      screen->survivingCount = count;
      counted = true;
      if (count == lastCount) {
        ++unchangedRun;
      } else {
        unchangedRun = 0;
        lastCount = count;
      }
      if (gStats) {
        long seconds = (long)difftime(time(nullptr), start);
        fprintf(stderr, "%d: row:%d  cnt:%d  rcnt:%d  chunks:%d  srch:%6.3lf scr:%6.3lf %d %6.3lf\n", pass, row, key,
                count, chunkTotal, searchEstimate, screenEstimate, (int)seconds,
                seconds == 0 ? 0.0 : chunkTotal / (seconds - 0.5));
      }
      // With one candidate or none the remaining rows are not applied, so a lone hit has passed
      // only the rows up to here.
      if (count < 2) break;
    } else if (gStats) {
      fprintf(stderr, "%d: row:%d  cnt:%d  chunks:%d \n", pass, row, key, chunkTotal);
    }
  }
  UTL_DMEM_FREE(ranges, __FILE__, __LINE__);
  if (gStats) fprintf(stderr, "\nPasses: %d  MaxPasses:%d  tchunks:%d\n", passesDone, listed, chunkTotal);
  int found = dbBitsCollectHits(&gResults, screen->candidateChunks, g, hits);
  if (found < 0) {
    UTL_ERROR_ADD_TRACE(kSearch);
    return -1;
  }
  screen->survivingCount = found;
  return found;
}

}  // extern "C"
