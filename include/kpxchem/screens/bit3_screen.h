/* 3D screens: one bit per triangle of pharmacophore feature types and
 * distance bins, one bin per side. The definition comes from a bin file
 * (default "BinBounds.def": a KPX3D header whose DEFAULTS statement gives
 * the bin bounds, then one KPX3D block per feature type, each closed by a
 * line starting with "."), is process-wide and lasts until the next
 * DB_BIT3_INIT. Bitmaps are arrays of 32-bit words, bit t in word t >> 5 at
 * mask 1 << (t & 31) (least significant bit first), bits numbered from 0.
 *
 * Feature types are passed as three word-sized values: when the first is
 * below the number of types all three are type indexes, otherwise all three
 * are texts, each naming the first type whose text starts with it (letter
 * case ignored). Sides are given in the order a-b, a-c, b-c. */
#ifndef KPXCHEM_SCREENS_BIT3_SCREEN_H
#define KPXCHEM_SCREENS_BIT3_SCREEN_H

#include <stdint.h>
#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/pharmacophore/pd_schema.h"
#include "kpxchem/screens/bits_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Bins and triplets ----------------------------------------------------- */

/* Loads the bin file (path as given, else its name in the tables directory)
 * and seeds the shared random generator with seed. With triplets set, builds
 * the triplet index and stores the file's conformation count (100 when it
 * gives none) through conformationCount when given; returns the number of
 * bits. With triplets 0 the screen is a pair screen of bins x n(n+1)/2 bits
 * (returned; nothing sets or reads pair bits). 0 on failure, which leaves no
 * definition until the next successful call. */
KPX_API int DB_BIT3_INIT(int triplets, const char *path, int *conformationCount, int seed);
/* Bytes of one bitmap; 0 before a successful DB_BIT3_INIT. */
KPX_API int DB_BIT3_GET_NUM_BYTES(void);
/* A new zeroed bitmap (freed with UTL_DMEM_FREE). Restarts the count of bits
 * set; reset non-zero also restarts every slice's fill count, as each new
 * structure needs. NULL on failure. */
KPX_API uint32_t *DB_BIT3_ALLOC_BITMAP(int reset);
/* The types (their texts, owned by the module) and the side ranges of bit:
 * low[0..2] and high[0..2] for the sides a-b, a-c, b-c (0.0 below the first
 * bound, 9999.0 above the last). Every out pointer may be NULL. 1, or 0 for
 * a bit outside the screen. */
KPX_API int DB_BIT3_WHICH_TRIPLET(int bit, const char **typeA, const char **typeB, const char **typeC, double *low,
                                  double *high);
/* The triple map index of the types (for DB_BIT3_IS_SLICE_BIT_SET); width
 * (optional) receives the width of their slice and setCount (optional) the
 * bits of the slice set in bitmap. -1 on failure. */
KPX_API int DB_BIT3_GET_SLICE(const uint32_t *bitmap, intptr_t typeA, intptr_t typeB, intptr_t typeC, int *width,
                              int *setCount);
/* 1 set, 0 clear, -1 on failure, including a triangle that cannot exist with
 * the sides' bins (reported on the standard error stream). */
KPX_API int DB_BIT3_IS_BIT_SET(const uint32_t *bitmap, intptr_t typeA, intptr_t typeB, intptr_t typeC, double sideAB,
                               double sideAC, double sideBC);
KPX_API int DB_BIT3_IS_SLICE_BIT_SET(const uint32_t *bitmap, int tripleMap, double sideAB, double sideAC,
                                     double sideBC);
/* The bounds (the module's array) and the number of bins, one more than the
 * number of bounds; 0 before a successful DB_BIT3_INIT. */
KPX_API int DB_BIT3_GET_BIN_BOUNDS(const double **bounds);
/* The type texts (the module's array) and the number of types; 0 before a
 * successful DB_BIT3_INIT. */
KPX_API int DB_BIT3_GET_KPXS(const char *const **texts);

/* ---- Evaluation ---------------------------------------------------------------
 * Allocate the bitmap with DB_BIT3_ALLOC_BITMAP(1) for each new structure: the
 * slices' fill counts and the count of bits set belong to it. */

/* Searches every feature type of the definition in the structure (one point
 * per hit, the position of the type's screen feature) and sets the bit of
 * every triangle of three points, in the input geometry and in up to
 * *conformationCount - 1 conformations of the fitting service (first and
 * scale as DB_DT_GOOD_CONF takes them; scale 0.0 checks no bumps). Flexible
 * searches fit torsions. With screen 0 only the searches run: neither the
 * bitmap nor the structure changes. *conformationCount is lowered to the
 * conformations screened when ten tries in a row bring no new one. setCount
 * (optional) receives the bits set since the bitmap's allocation, hitCounts
 * (optional) the module's array of hit counts, one per type. The structure's
 * coordinates are the input ones again on return. 1, or 0 with the trace
 * "DB_BIT3_EVALUATE (%d)" naming the failing step.
 * Cost: no time limit applies (the searches run without a timeout); the
 * conformation count and the flexible flag are the caller's bounds. A
 * flexible evaluation grows as about N^3.5 with the atom count N: with 5
 * conformations about 1 s at 100 atoms, 9 s at 200 and minutes at 500, and
 * the shipped bin file asks for 100 conformations. */
KPX_API int DB_BIT3_EVALUATE(CtTable *structure, uint32_t *bitmap, int *setCount, int flexible, int screen, int first,
                             double scale, int *conformationCount, int **hitCounts);
/* Sets the bit of every triangle of the target points of the query's OR
 * features, the k-th point typed by the name of the k-th macro reference.
 * triangleCount (optional) receives the triangles visited. 1; -3 (feature
 * count), -1 (target point), -2 (memory), 0 (macro reference or bad
 * arguments), -4 (a name that is no type; the bitmap is left as it was). */
KPX_API int DB_BIT3_EVALUATE_FROM_QUERY(PdPharmacophore *query, uint32_t *bitmap, int *triangleCount);

/* ---- 3D screen objects --------------------------------------------------------
 * The layout of a 3D screen as a list of fingerprint definitions, each owning
 * a 1-based bit range; the width grows with every definition to its last bit
 * rounded up to 32. The owner frees the records with UTL_DMEM_FREE. */

enum { Bit3ByKpx = 0 }; /* the one class of definition */

typedef struct Bit3FprintDef Bit3FprintDef;
struct Bit3FprintDef {
  Bit3FprintDef *next; /* the definition made before this one */
  int fprintClass;     /* Bit3ByKpx */
  int id;              /* 1-based, in order of definition */
  int first;           /* 1-based bit range */
  int last;
  intptr_t value1; /* the caller's two values, kept unchanged */
  intptr_t value2;
};

typedef struct Bit3Screen {
  int width; /* bits, a multiple of 32 */
  int bytes; /* width / 8 */
  int count; /* definitions; the id of the newest */
  Bit3FprintDef *definitions; /* newest first */
} Bit3Screen;

KPX_API Bit3Screen *DB_BIT3_CREATE_3DSCREEN(void);
/* For class 0 two intptr_t values follow. The new id, 0 on failure (the
 * width raised by a definition of an unknown class stays raised). */
KPX_API int DB_BIT3_DEFINE_FPRINT(Bit3Screen *screen, int fprintClass, int first, int last, ...);
/* For class 0 two intptr_t * outs follow (each may be NULL). 1, or 0. */
KPX_API int DB_BIT3_GET_FPRINT(Bit3Screen *screen, int id, int *first, int *last, ...);
/* code 0 (int *width), 1 (int *count), 2 (int id, int *class). 1, or 0. */
KPX_API int DB_BIT3_GET_ATTR(Bit3Screen *screen, int code, ...);
/* The width in bytes; 0 for NULL. */
KPX_API int DB_BIT3_GET_SIZE(Bit3Screen *screen);
/* The width in bits; 0 for NULL. */
KPX_API int DB_BIT3_GET_WIDTH(Bit3Screen *screen);

/* ---- The 3D bit-screen index ---------------------------------------------------
 * The bit-screen index (bits_screen.h) for 3D queries: the same chunks, slots,
 * fill function and numbering, but a query is a list of bit strings of R bits
 * each (the layout of a DB_BITS_SEARCH query), and a molecule passes when it
 * has at least one bit of every string. The rows of each string are ORed into
 * the OR chunks, which are then ANDed into the candidates. Slots: the K
 * candidate chunks, then the K OR chunks, then row chunks as the budget
 * allows (in partial and minimum storage after the shared slot). */

typedef struct Bits3Screen {
  int fullStorage;      /* 1 when every row chunk has its own slot */
  int molecules;        /* N */
  int rows;             /* R, the number of screen bits */
  int chunkBytes;       /* C / 8 */
  int chunksPerRow;     /* K */
  int slotCapacity;
  int slotsUsed;        /* slots handed out at creation */
  int fullStorageSlots; /* (R + 2) x K */
  unsigned char *storage;
  unsigned char *sharedSlot; /* partial and minimum storage: the slot of row chunks without one */
  unsigned int *queryCopy;   /* the bit string being applied */
  int survivingCount;
  BitsChunkDesc *candidateChunks; /* K */
  int orCount;                    /* 0 whenever the OR chunks are cleared */
  BitsChunkDesc *orChunks;        /* K: the OR of one bit string's rows */
  BitsRowDesc *rowDescs;          /* R */
  DbBitsRowFillFn fill;
  void *fillData;
} Bits3Screen;

/* A new 3D index of rows R over molecules N in chunks of chunkSize molecules,
 * held in memKB kilobytes (0: no limit). NULL when memory runs out (after a
 * message on the standard error stream) or when chunkSize, rows or molecules
 * is below 1 or fill is NULL. */
KPX_API Bits3Screen *DB_BITS3_CREATE(int memKB, int rows, int molecules, DbBitsRowFillFn fill, void *fillData,
                                     int chunkSize);
/* Frees the index and all it owns (rows is the index's own R); returns 0, -1
 * for a NULL index. */
KPX_API int DB_BIT3_DELETE(Bits3Screen *index, int rows);
/* Restricts the next search started with all = 0 to the listed molecules
 * (numbers outside 1 to N are ignored) and clears the OR chunks; returns 1,
 * 0 on bad arguments. */
KPX_API int DB_BITS3_SET_SCREEN(Bits3Screen *index, int n, const int *molecules);
/* The molecules, of all N (all non-zero) or of those set by
 * DB_BITS3_SET_SCREEN, that have at least one bit of each of the count bit
 * strings: their number, with *hits pointing to their numbers in ascending
 * order in a module buffer that the next search overwrites. When stopCount
 * and minimumBits are both non-zero, the candidates are counted after each
 * string with at least minimumBits bits set, and the search stops once at
 * most stopCount remain. -1 with an error pending when the fill function
 * fails, memory for the results runs out or an argument is bad. */
KPX_API int DB_BITS3_SCREEN(Bits3Screen *index, int count, const unsigned int *const *strings, int stopCount,
                            int minimumBits, int all, int **hits);
/* Writes a listing of the screen's definitions to stream; 1, or 0 for a NULL
 * screen or stream. */
KPX_API int DB_BIT3_PRINT_3DSCREEN(Bit3Screen *screen, FILE *stream);
/* Stubs: each says that it is one on the standard error stream and returns 0
 * (DB_BIT3_DELETE_3DSCREEN releases nothing; free a screen's records with
 * UTL_DMEM_FREE). */
KPX_API int DB_BIT3_SCANF_3DSCREEN(void);
KPX_API int DB_BITFLEX_EVALUATE(void);
KPX_API int DB_BIT3_DELETE_3DSCREEN(void);

#ifdef __cplusplus
}
#endif

#endif
