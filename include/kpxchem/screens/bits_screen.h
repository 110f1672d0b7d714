/* The bit-screen index: which molecules of a database have every bit of a
 * query screen.
 *
 * The database is held column-wise: one row per screen bit, each row a
 * bitmap over the molecules cut into chunks of C molecules. Molecule m (from
 * 1) lies in chunk (m - 1) / C at position p = (m - 1) mod C, bit
 * 31 - (p mod 32) of 32-bit host-order word p / 32. Rows are asked of the
 * client's fill function chunk by chunk as a search first needs them, and
 * kept when the memory budget leaves a slot for them. Queries are R bits as
 * 32-bit host-order words, bit r (from 0) being bit 31 - (r mod 32) of word
 * r / 32; row r + 1 of the index belongs to it. */
#ifndef KPXCHEM_SCREENS_BITS_SCREEN_H
#define KPXCHEM_SCREENS_BITS_SCREEN_H

#include "kpxchem/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called as fill(fill data, row from 1, first molecule, last molecule, bits):
 * sets in the zeroed chunk bits the bit of each molecule of the range that has
 * this screen bit (numbers beyond the molecule count stay 0); 0 is a failure. */
typedef int (*DbBitsRowFillFn)(void *data, int row, int first, int last, unsigned int *bits);
/* Called as index(&count): one key per row (indexed from 0), count set to the
 * rows covered; the search takes the query's rows by ascending key. */
typedef int *(*DbBitsIndexFn)(int *count);

typedef struct BitsChunkDesc {
  int count;          /* candidate chunk: candidates at the last count */
  int loaded;         /* row chunk: 1 once its slot holds the row's bits */
  unsigned int *bits; /* the chunk's slot; NULL for a row chunk without one */
} BitsChunkDesc;

typedef struct BitsRowDesc {
  BitsChunkDesc *chunks; /* the row's K chunks */
} BitsRowDesc;

typedef struct BitsScreen {
  int fullStorage;     /* 1 when every row chunk has its own slot */
  int molecules;       /* N */
  int rows;            /* R, the number of screen bits */
  int chunkBytes;      /* C / 8 */
  int chunksPerRow;    /* K */
  int slotCapacity;
  int slotsUsed;       /* slots handed out at creation */
  int fullStorageSlots; /* (R + 1) x K */
  unsigned char *storage;
  unsigned char *sharedSlot; /* partial and minimum storage: the slot of row chunks without one */
  unsigned int *queryCopy;
  int survivingCount;
  BitsChunkDesc *candidateChunks; /* K */
  BitsRowDesc *rowDescs;          /* R */
  DbBitsRowFillFn fill;
  void *fillData;
} BitsScreen;

/* The index the next search orders its rows by; NULL for none. */
KPX_API extern DbBitsIndexFn indexFunction;

/* A new index of rows R over molecules N in chunks of chunkSize molecules,
 * held in memKB kilobytes (0: no limit): full storage when every row chunk
 * fits, else the candidate chunks and as many row chunks, rows of low number
 * first, as the budget allows. NULL when memory runs out (after a message on
 * the standard error stream) or when chunkSize, rows or molecules is below 1
 * or fill is NULL. */
KPX_API BitsScreen *DB_BITS_CREATE(int memKB, int rows, int molecules, DbBitsRowFillFn fill, void *fillData,
                                   int chunkSize);
/* Frees the index and all it owns (rows is the index's own R); returns 0, -1
 * for a NULL screen. */
KPX_API int DB_BITS_DELETE(BitsScreen *screen, int rows);
/* Restricts the next search started with all = 0 to the listed molecules
 * (numbers outside 1 to N are ignored); returns 1, 0 on bad arguments. */
KPX_API int DB_BITS_SET_SCREEN(BitsScreen *screen, int n, const int *molecules);
/* The molecules, of all N (all non-zero) or of those set by
 * DB_BITS_SET_SCREEN, that have every bit of the query: their number, with
 * *hits pointing to their numbers in ascending order in a module buffer that
 * the next search overwrites. -1 with an error pending when the fill function
 * fails or memory for the results runs out. unused1 and unused2 are not read.
 * Environment: KQ_QVX_BIT_COUNTWHEN (pass to start counting at, 1 to 10),
 * KQ_QVX_BIT_NOIDX (ignore the index), KQ_QVX_BIT_STATS (statistics on the
 * standard error stream), KQ_QVX_BIT_NOBAILOUT (no early stop by estimate). */
KPX_API int DB_BITS_SEARCH(BitsScreen *screen, const unsigned int *query, int unused1, int unused2, int all,
                           int **hits);
/* Registers an index for the next search only (NULL clears it). */
KPX_API void DB_BITS_INDEX_FUNC(DbBitsIndexFn fn);

#ifdef __cplusplus
}
#endif

#endif
