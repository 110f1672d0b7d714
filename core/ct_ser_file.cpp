// Image buffers (setup, copies, freeing) and image files in binary and ASCII form.
#include "ct_ser_internal.h"

#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"

// Allocates a buffer of capacity bytes (header included) with the header set;
// nullptr with the allocation failure pending.
static DbCtSerBuffer *dbCtSerAllocBuffer(uint32_t capacity);

// The header words are read through the public record, which matches the
// little-endian wire format on the hosts the library is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "image headers are little-endian");
static_assert(sizeof(SerPrefix) == 16, "the prefix keeps the header 16-byte aligned");

namespace {

const uint32_t kPrefixMagic = 0x53455242u;

SerPrefix *prefixOfBlock(void *block) { return (SerPrefix *)block; }
DbCtSerBuffer *bufferOfBlock(void *block) { return (DbCtSerBuffer *)((unsigned char *)block + sizeof(SerPrefix)); }
void *blockOf(DbCtSerBuffer *buffer) { return (unsigned char *)buffer - sizeof(SerPrefix); }

void setHeader(DbCtSerBuffer *buffer, uint32_t capacity) {
  buffer->capacity = capacity;
  buffer->version = kSerVersion;
  buffer->platform = kSerPlatform;
  buffer->used = kSerHeaderSize;
}

// The capacity that takes used: the old one plus the smallest multiple of
// 4096 reaching it, computed without wrapping; 0 when beyond 32 bits.
uint32_t grownCapacity(uint32_t capacity, uint32_t used) {
  uint64_t missing = used > capacity ? (uint64_t)used - capacity : 0;
  uint64_t grown = capacity + (missing + kSerGrowth - 1) / kSerGrowth * kSerGrowth;
  return grown > UINT32_MAX ? 0 : (uint32_t)grown;
}

// Bytes left in a seekable stream; -1 when it cannot tell.
long long bytesLeft(FILE *stream) {
  long here = ftell(stream);
  if (here < 0 || fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = ftell(stream);
  if (fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
  return (long long)end - here;
}

// Makes room for used bytes as the readers do: a new buffer replaces the old
// one (the header values kept); false with *buffer NULL when that fails.
bool readerRoom(DbCtSerBuffer **buffer, uint32_t used, const char *function) {
  if (used <= (*buffer)->capacity) return true;
  DbCtSerBuffer *old = *buffer;
  uint32_t capacity = grownCapacity(old->capacity, used);
  DbCtSerBuffer *fresh = capacity == 0 ? nullptr : dbCtSerAllocBuffer(capacity);
  if (fresh == nullptr) {
    if (capacity == 0) dbCtSerErrorAdd("Failed during input");
    UTL_ERROR_ADD_TRACE(function);
    dbCtSerFreeBuffer(old);
    *buffer = nullptr;
    return false;
  }
  fresh->version = old->version;
  fresh->platform = old->platform;
  // A CT restored from the old buffer stays tied to the buffer that replaces it.
  SerArena *arena = dbCtSerPrefix(old)->arena;
  dbCtSerPrefix(old)->arena = nullptr;
  dbCtSerFreeBuffer(old);
  if (arena != nullptr) {
    dbCtSerPrefix(fresh)->arena = arena;
    dbCtSerRebindArena(arena, fresh);
  }
  *buffer = fresh;
  return true;
}

}  // namespace

SerPrefix *dbCtSerPrefix(DbCtSerBuffer *buffer) { return prefixOfBlock(blockOf(buffer)); }

static DbCtSerBuffer *dbCtSerAllocBuffer(uint32_t capacity) {
  void *block = DB_CT_CALLOC(1, sizeof(SerPrefix) + (size_t)capacity);
  if (block == nullptr) return nullptr;
  prefixOfBlock(block)->magic = kPrefixMagic;
  DbCtSerBuffer *buffer = bufferOfBlock(block);
  setHeader(buffer, capacity);
  return buffer;
}

DbCtSerBuffer *dbCtSerGrowBuffer(DbCtSerBuffer *buffer, uint32_t capacity) {
  void *block = DB_CT_REALLOC(blockOf(buffer), sizeof(SerPrefix) + (size_t)capacity);
  if (block == nullptr) return nullptr;
  DbCtSerBuffer *grown = bufferOfBlock(block);
  grown->capacity = capacity;
  SerPrefix *prefix = prefixOfBlock(block);
  if (prefix->arena != nullptr) dbCtSerRebindArena(prefix->arena, grown);
  return grown;
}

void dbCtSerFreeBuffer(DbCtSerBuffer *buffer) {
  if (buffer == nullptr) return;
  SerPrefix *prefix = dbCtSerPrefix(buffer);
  if (prefix->arena != nullptr) dbCtSerFreeArena(prefix->arena);
  prefix->magic = 0;
  DB_CT_FREE(prefix);
}

extern "C" {

KPX_API int DB_CT_SER_INIT(DbCtSerBuffer **buffer) {
  if (buffer == nullptr) return 0;
  dbCtSerErrorClear();
  if (*buffer == nullptr) {
    *buffer = dbCtSerAllocBuffer(kSerFirstCapacity);
    if (*buffer == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_CT_SER_INIT");
      return 0;
    }
    return 1;
  }
  (*buffer)->used = kSerHeaderSize;
  dbCtSerPrefix(*buffer)->written = 0;
  return 1;
}

KPX_API void DB_CT_SER_FREE(DbCtSerBuffer *buffer) { dbCtSerFreeBuffer(buffer); }

KPX_API DbCtSerBuffer *DB_CT_SER_DUP_BUFFER(DbCtSerBuffer *buffer) {
  dbCtSerErrorClear();
  if (buffer == nullptr || buffer->used < kSerHeaderSize || buffer->used > buffer->capacity) return nullptr;
  // Room for used rounded up to a word, so the ASCII form can be written from the copy.
  uint32_t used = buffer->used;
  DbCtSerBuffer *copy = dbCtSerAllocBuffer((used + 3) & ~3u);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_SER_DUP_BUFFER");
    return nullptr;
  }
  memcpy(copy, buffer, used);
  copy->capacity = used;
  dbCtSerPrefix(copy)->written = dbCtSerPrefix(buffer)->written;
  return copy;
}

KPX_API const char *DB_CT_SER_GET_ERROR(void) { return dbCtSerError(); }

KPX_API int DB_CT_SER_SAVE_IN_FILE_BIN(FILE *stream, DbCtSerBuffer *buffer) {
  if (stream == nullptr || buffer == nullptr || buffer->used > buffer->capacity) return 0;
  return (int)fwrite(buffer, buffer->used, 1, stream);
}

KPX_API int DB_CT_SER_GET_FROM_FILE_BIN(FILE *stream, DbCtSerBuffer **buffer) {
  const char *function = "DB_CT_SER_GET_FROM_FILE_BIN";
  if (stream == nullptr) return 0;
  if (!DB_CT_SER_INIT(buffer)) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  DbCtSerBuffer header;
  if (fread(&header, sizeof header, 1, stream) != 1) {
    dbCtSerErrorAdd("EOF");
    return 0;
  }
  if (header.version != kSerVersion || header.platform != kSerPlatform) {
    dbCtSerErrorAdd("Wrong Version and/or Platform");
    return 0;
  }
  long long left = bytesLeft(stream);
  if (header.used < kSerHeaderSize || (left >= 0 && (long long)header.used - kSerHeaderSize > left)) {
    dbCtSerErrorAdd("Failed during input");
    return 0;
  }
  if (!readerRoom(buffer, header.used, function)) return 0;
  (*buffer)->used = header.used;
  if (fread(dbCtSerBytes(*buffer) + kSerHeaderSize, 1, header.used - kSerHeaderSize, stream) !=
      header.used - kSerHeaderSize) {
    dbCtSerErrorAdd("Failed during input");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_SER_SAVE_IN_FILE_ASCII(FILE *stream, DbCtSerBuffer *buffer) {
  if (stream == nullptr || buffer == nullptr || buffer->used > buffer->capacity) return 0;
  uint32_t used = (buffer->used + 3) & ~3u;
  if (used > buffer->capacity) {
    // Only a copy made with used off a word boundary: its block has the room.
    memset(dbCtSerBytes(buffer) + buffer->used, 0, used - buffer->used);
    buffer->capacity = used;
  }
  buffer->used = used;
  uint32_t words = used / 4;
  for (uint32_t i = 0; i < words; ++i) {
    if (fprintf(stream, "%08X ", dbCtSerGet32(dbCtSerBytes(buffer) + 4 * i)) < 0) return 0;
    if ((i + 1) % 8 == 0 && fputc('\n', stream) == EOF) return 0;
  }
  if (words % 8 != 0 && fputc('\n', stream) == EOF) return 0;
  return ferror(stream) ? 0 : 1;
}

KPX_API int DB_CT_SER_GET_FROM_FILE_ASCII(FILE *stream, DbCtSerBuffer **buffer) {
  const char *function = "DB_CT_SER_GET_FROM_FILE_ASCII";
  if (stream == nullptr) return 0;
  if (!DB_CT_SER_INIT(buffer)) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  unsigned int words[4];
  for (unsigned int &word : words)
    if (fscanf(stream, "%X", &word) != 1) return 0;
  uint32_t used = words[3];
  // Each further word takes at least two characters of the file.
  long long left = bytesLeft(stream);
  if (used < kSerHeaderSize || (left >= 0 && ((long long)used - kSerHeaderSize) / 4 * 2 > left + 1)) {
    dbCtSerErrorAdd("Failed during input");
    return 0;
  }
  if (!readerRoom(buffer, used, function)) return 0;
  (*buffer)->version = words[1];
  (*buffer)->platform = words[2];
  (*buffer)->used = used;
  uint32_t count = (used - kSerHeaderSize) / 4;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned int word;
    if (fscanf(stream, "%X ", &word) != 1) {
      dbCtSerErrorAdd("ERROR: Wrong Element #%d\n", (int)(count - i));
      fprintf(stderr, "ERROR: Wrong Element #%d\n", (int)(count - i));
      return 0;
    }
    dbCtSerPut32(dbCtSerBytes(*buffer) + kSerHeaderSize + 4 * i, word);
  }
  return 1;
}

}  // extern "C"
