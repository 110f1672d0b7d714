/* rarozoduz: the base library under kpxchem.
 *
 * Error state, tracked heap, line scanner, strings and text buffers, integer
 * sets, pseudo-random numbers, interrupts, timers and a watchdog, table-file
 * lookup, byte swapping, a deterministic sort and 3D geometry (rarozoduz_geom.h).
 * Plain C interface; one thread at a time, like the library above it. */
#ifndef RAROZODUZ_H
#define RAROZODUZ_H

#include <stddef.h>
#include <stdio.h>

#if defined(RZD_BUILDING)
#define RZD_API __attribute__((visibility("default")))
#else
#define RZD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error state ------------------------------------------------------
 * One pending error per process: facility, module, severity, code, the
 * function that raised it, an optional message and a trace of the function
 * names that failed after it. Setting a new error replaces the pending one;
 * SET_MESSAGE and ADD_TRACE do nothing while no error is pending. */
RZD_API void UTL_ERROR_SET(const char *facility, const char *module, const char *severity, const char *code,
                           const char *function);
RZD_API void UTL_ERROR_SET_MESSAGE(const char *text);
RZD_API void UTL_ERROR_ADD_TRACE(const char *function);
RZD_API int UTL_ERROR_IS_SET(void);
RZD_API int UTL_ERROR_IS(const char *code);
RZD_API void UTL_ERROR_CLEAR(void);
/* Both leave the error pending. PRINT writes the error and its message,
 * DUMP writes those and the trace. Format:
 *   "%s-%s-%s-%s in %s\n"  (facility, module, severity, code, function)
 *   "  message: %s\n"      (when a message was set)
 *   "  trace: %s\n"        (DUMP only, one line per traced name)          */
RZD_API void UTL_ERROR_PRINT(FILE *stream);
RZD_API void UTL_ERROR_DUMP(FILE *stream);
/* Set the pending error aside (a stack) and bring it back. While pushed,
 * no error is pending; POP discards whatever was raised in between. */
RZD_API void UTL_ERROR_PUSH(void);
RZD_API void UTL_ERROR_POP(void);
/* Read access for tests and reports; NULL when nothing is pending. */
RZD_API const char *UTL_ERROR_GET_CODE(void);
RZD_API const char *UTL_ERROR_GET_FUNCTION(void);
RZD_API const char *UTL_ERROR_GET_MESSAGE(void);
RZD_API int UTL_ERROR_GET_TRACE_COUNT(void);
RZD_API const char *UTL_ERROR_GET_TRACE(int index);

/* ---- Tracked heap ------------------------------------------------------
 * Every block records the caller's file and line. A failed allocation returns
 * NULL with ("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", name) pending; a size
 * of 0 gives a valid block. A pointer that is not a live block of this heap
 * fails with "INVALID_BLOCK" pending (REALLOC, RECALLOC: NULL; FREE: 0). */
RZD_API void *UTL_DMEM_CALLOC(size_t count, size_t size, const char *file, int line);
RZD_API void *UTL_DMEM_ALLOC(size_t size, const char *file, int line);
RZD_API void *UTL_DMEM_REALLOC(void *block, size_t size, const char *file, int line);
/* Grows block from oldSize by addedSize bytes, the added bytes zeroed. */
RZD_API void *UTL_DMEM_RECALLOC(void *block, size_t oldSize, size_t addedSize, const char *file, int line);
/* 1 on success (NULL is accepted), also while an error is pending. */
RZD_API int UTL_DMEM_FREE(void *block, const char *file, int line);
RZD_API char *UTL_DSTR_SAVE(const char *text, const char *file, int line);
/* Live blocks and bytes of the tracked heap, and a listing "file:line size". */
RZD_API long UTL_DMEM_LIVE_BLOCKS(void);
RZD_API long UTL_DMEM_LIVE_BYTES(void);
RZD_API void UTL_DMEM_LIST_LIVE(FILE *stream);

/* A counted vector: the first word is the element array, then the count and
 * the kind (1 ints, 2 doubles); elements zeroed, NULL for a count of 0.
 * Freed with UTL_VECTOR_FREE. */
typedef struct UtlVector {
  void *elements;
  int count;
  int kind;
} UtlVector;
enum { UTL_VECTOR_INTS = 1, UTL_VECTOR_DOUBLES = 2 };
RZD_API UtlVector *UtlVectorAlloc(int count, int kind);
RZD_API void UTL_VECTOR_FREE(UtlVector *vector);

/* ---- Line scanner --------------------------------------------------------
 * Logical lines: a line ending in the continuation text is joined with the
 * next (the continuation removed); with a comment marker, lines starting with
 * it are skipped. The line lives in the scanner's buffer of the current level
 * until the next read of that level. Returns the line's length, -1 at end of
 * file. PUSH opens a fresh level so a nested load keeps the outer line.
 * Lines have no length limit; "\n" and "\r\n" both end a line; blank lines
 * are delivered; only the first physical line of a logical line can make it
 * a comment (a continued comment stays one; a continuation line starting with
 * the marker does not); a continuation mark on the file's last line is dropped. GETS and LINE
 * are the same reader. */
RZD_API int UTL_SCAN_GETS(FILE *stream, const char *continuation, const char *comment, char **line);
RZD_API int UTL_SCAN_LINE(FILE *stream, const char *continuation, const char *comment, char **line);
RZD_API void UTL_SCAN_PUSH(void);
RZD_API void UTL_SCAN_POP(void);
/* Splits text in place at every separator character; returns the pieces.
 * With pieces non-NULL, up to maxPieces starts are stored there. An empty
 * text has 0 pieces; "a;;b" has 3. */
RZD_API int UTL_SCAN_TOKENIZE(char *text, const char *separators, int maxPieces, char **pieces);

/* ---- Strings and text buffers -------------------------------------------
 * Case is folded for ASCII letters only, whatever the locale; comparisons
 * answer like strcmp, with NULL before every text. */
RZD_API int UTL_STR_CMP_NOCASE(const char *a, const char *b);
RZD_API int UTL_STR_NCMP_NOCASE(const char *a, const char *b, size_t n);
/* 0 when pattern does not occur in text, else its 1-based position. */
RZD_API int UTL_STR_SUBSTRING(const char *text, const char *pattern);
RZD_API int UTL_STR_SUBSTRING_NOCASE(const char *text, const char *pattern);
/* A new upper-case copy on the tracked heap. */
RZD_API char *UTL_STR_UPCASE(const char *text);

typedef struct UtlStrBuff UtlStrBuff;
RZD_API UtlStrBuff *UTL_STR_BUFF_CREATE(size_t initialSize);
RZD_API int UTL_STR_BUFF_ADD(UtlStrBuff *buffer, const char *text);
RZD_API int UTL_STR_BUFF_ADDF(UtlStrBuff *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
RZD_API const char *UTL_STR_BUFF_GET(const UtlStrBuff *buffer);
RZD_API size_t UTL_STR_BUFF_LENGTH(const UtlStrBuff *buffer);
RZD_API void UTL_STR_BUFF_CLEAR(UtlStrBuff *buffer);
/* Hands the text to the caller (tracked heap) and frees the buffer. */
RZD_API char *UTL_STR_BUFF_RELEASE(UtlStrBuff *buffer);
RZD_API void UTL_STR_BUFF_DESTROY(UtlStrBuff *buffer);

/* ---- Integer sets (non-negative members) --------------------------------
 * INSERT: 1, also when already a member; 0 for a negative member or when
 * memory runs out. REMOVE: 1 when the member was there. */
typedef struct UtlSet UtlSet;
RZD_API UtlSet *UTL_SET_CREATE(void);
RZD_API void UTL_SET_DESTROY(UtlSet *set);
RZD_API int UTL_SET_INSERT(UtlSet *set, int member);
RZD_API int UTL_SET_REMOVE(UtlSet *set, int member);
RZD_API int UTL_SET_MEMBER(const UtlSet *set, int member);
/* Next member above previous in ascending order; -1 starts, -1 at the end. */
RZD_API int UTL_SET_NEXT(const UtlSet *set, int previous);
RZD_API int UTL_SET_CARDINALITY(const UtlSet *set);
RZD_API void UTL_SET_CLEAR(UtlSet *set);

/* ---- Pseudo-random numbers: one shared, seeded, reproducible generator ---
 * splitmix64; the same sequence for a seed on every platform. Before any
 * SRAND it runs as if seeded with 1. */
RZD_API void UTL_MATH_SRAND(unsigned int seed);
RZD_API double UTL_MATH_RAND(void); /* [0, 1) */
RZD_API int UTL_MATH_IRAND(void);   /* [0, INT_MAX] */

/* ---- Interrupts and timers ---------------------------------------------- */
typedef void (*UtlSignalHandler)(int);
RZD_API UtlSignalHandler UTL_SIGNAL_SIGNAL(int signalNumber, UtlSignalHandler handler);
RZD_API int UTL_INTR_PENDING(void);
RZD_API void UTL_INTR_CLEAR(void);
/* Marks a user interrupt as pending (what the interrupt handler does). */
RZD_API void UTL_INTR_RAISE(void);
/* Installs the handler that raises the pending interrupt on SIGINT; returns
 * the previous handler so the caller can restore it. */
RZD_API UtlSignalHandler UTL_INTR_TRAP(void);
/* CPU time of the calling thread in seconds, and milliseconds of a monotonic
 * wall clock (for intervals). Safe to call from any thread. */
RZD_API double UTL_TIME_THREAD_CPU(void);
RZD_API long long UTL_TIME_WALL_MS(void);

/* ---- Watchdog ------------------------------------------------------------
 * Sets a stop flag once a time limit has passed, so that long work polls a
 * flag instead of a clock. A block is static storage of its user, zero-filled
 * but for its clock: the CPU time of the thread that arms it, or a monotonic
 * wall clock. Its thread starts on the first arm and lives, like the block's
 * state, as long as the process. ARM begins a new measuring period (ending
 * one still running); the thread looks every 750 ms and at limitMs stores 1
 * in *stopFlag. The flag is shared with that thread: read and write it with
 * __atomic builtins. ARM leaves it as it is. After DONE returns, the period
 * sets nothing. ARM: 1, or 0 when no thread could be started or the arming
 * thread's clock cannot be read (the work then runs without a limit). */
enum { UTL_WATCHDOG_WALL_CLOCK = 0, UTL_WATCHDOG_THREAD_CPU = 1 };
typedef struct UtlWatchdog {
  int clock;   /* UTL_WATCHDOG_WALL_CLOCK or UTL_WATCHDOG_THREAD_CPU */
  void *state; /* made by the first arm, never released */
} UtlWatchdog;
RZD_API int UTL_WATCHDOG_ARM(UtlWatchdog *watchdog, int *stopFlag, long long limitMs);
RZD_API void UTL_WATCHDOG_DONE(UtlWatchdog *watchdog);

/* ---- Files and tables --------------------------------------------------- */
/* Sets the tables directory (NULL forgets the setting). Lookup order: this
 * setting, the KPXCHEM_TABLES environment variable, the tables installed
 * beside this library (../share/kpxchem/tables from the directory it was
 * loaded from) when they exist; only the build tree's library then tries the
 * source tree's tables/ (an installed one never does). The
 * environment is read at the first lookup and kept; SET_DIR(NULL) makes the
 * next lookup read it again. No directory: NULL with ("UTL", "TABLES",
 * "ERROR", "NO_TABLES_DIRECTORY", name) pending. */
RZD_API void UTL_TABLES_SET_DIR(const char *directory);
RZD_API const char *UTL_TABLES_DIR(void);
/* Path of name in the tables directory, in a library buffer overwritten by
 * the next call; the file need not exist. NULL with an error pending when no
 * path can be formed (also for a NULL or empty name: "INVALID_FILE_NAME"). */
RZD_API const char *UTL_TABLES_FILESPEC(const char *name);
/* Expands a leading "~/" to the home directory; nothing else (no shell, no
 * environment variables; "~user/" stays as written). Returns a library
 * buffer overwritten by the next call, NULL for NULL. */
RZD_API const char *UTL_FILE_FEXPAND(const char *name);

/* ---- Bytes and sorting -------------------------------------------------- */
/* Writes the size bytes of source in reverse order to destination (which may
 * be source itself). */
RZD_API void UTL_SWAP_BYTES(const void *source, void *destination, size_t size);
/* Stable merge sort: elements that compare equal keep their input order, so
 * the result depends only on the input and the comparator, the same on every
 * platform (never the C library's qsort). Comparator as for qsort. */
RZD_API void qvo_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

#ifdef __cplusplus
}
#endif

#include "rarozoduz_geom.h"

#endif
