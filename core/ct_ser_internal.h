// Private helpers of the image modules of core/ (ct_ser.cpp writes and restores images,
// ct_ser_file.cpp manages buffers and image files).
//
// Wire format. An image is little-endian with fixed record sizes and field offsets (CT 104,
// atom 56, neighbour 12, atom entry 32, bond 36, bond entry 20, expression node 20 with 8-byte
// children, IS=/NOT= node 16, CT attribute 40, list node 28, point 24, valence entry 4), blocks
// at multiples of 8 with zeroed gaps, offsets from the buffer start, 0 for NULL. The block order
// is fixed by the writer; the restorer walks it in the same order and requires each block to
// start at or after the end of the one before, so no block is read twice and nothing loops.
//
// Buffers. A DbCtSerBuffer is the public header of one tracked-heap block that starts with a
// hidden SerPrefix: whether this process wrote the image (only then may a fast restore skip the
// checks) and the arena of the CT restored from it, if any. The caller's pointer is the header,
// 16 bytes into the block; capacity counts from the header.
//
// Arenas. A restore decodes the image into native records inside one arena allocation (an
// ArenaHeader, then the top CtTable, then everything below it). The image bytes stay as they
// were. The arena and the buffer point at each other, so freeing either through these calls
// frees both, and a buffer that moves (growth) takes its arena along.
//
// Module state: the error text of 800 characters (DB_CT_SER_GET_ERROR), emptied at the start of
// each save, setup, file read and restore. One thread at a time, like the whole core.
#ifndef KPXCHEM_CORE_CT_SER_INTERNAL_H
#define KPXCHEM_CORE_CT_SER_INTERNAL_H

#include <stdint.h>

#include "ct_internal.h"
#include "kpxchem/core/ct_ser.h"

enum : uint32_t {
  kSerHeaderSize = 16,
  kSerFirstCapacity = 24576,
  kSerGrowth = 4096,
  kSerVersion = 1,
  kSerPlatform = 0
};

struct SerArena;

struct SerPrefix {
  uint32_t magic;
  uint32_t written;  // 1: the image is this process's own writing
  SerArena *arena;   // the CT restored from this buffer, or nullptr
};

SerPrefix *dbCtSerPrefix(DbCtSerBuffer *buffer);
// Grows a buffer to capacity bytes, keeping its contents and arena; nullptr
// (the old buffer untouched) when memory runs out.
DbCtSerBuffer *dbCtSerGrowBuffer(DbCtSerBuffer *buffer, uint32_t capacity);
// Frees the buffer and the arena tied to it.
void dbCtSerFreeBuffer(DbCtSerBuffer *buffer);
// Unties and frees the arena of a buffer.
void dbCtSerFreeArena(SerArena *arena);
// Points the arena at the buffer that now holds its image.
void dbCtSerRebindArena(SerArena *arena, DbCtSerBuffer *buffer);

// The module error text.
char *dbCtSerError(void);
void dbCtSerErrorClear(void);
// Appends to the error text (kept within its 800 characters).
void dbCtSerErrorAdd(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Little-endian words of the image.
inline uint32_t dbCtSerGet32(const unsigned char *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}
inline void dbCtSerPut32(unsigned char *at, uint32_t value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
  at[2] = (unsigned char)(value >> 16);
  at[3] = (unsigned char)(value >> 24);
}
inline unsigned char *dbCtSerBytes(DbCtSerBuffer *buffer) { return (unsigned char *)buffer; }

#endif
