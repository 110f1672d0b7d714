// Tracked heap: a header in front of every block links it into a list of live
// blocks, so that freeing is O(1) and leaks can be counted and listed.
#include "rarozoduz.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct alignas(alignof(std::max_align_t)) BlockHeader {
  BlockHeader *prev;
  BlockHeader *next;
  size_t size;
  const char *file;
  int line;
  unsigned magic;
};

constexpr unsigned kLiveMagic = 0x6b707864u;
constexpr unsigned kFreedMagic = 0x66726565u;
constexpr size_t kMaxUser = SIZE_MAX / 2 - sizeof(BlockHeader);

// Circular list with a sentinel: insert and unlink need no branches.
BlockHeader gLive = {&gLive, &gLive, 0, nullptr, 0, 0};
long gLiveBlocks = 0;
long gLiveBytes = 0;

// Freed blocks up to 4 KiB are kept on per-size free lists and handed out again:
// the reader and the CT code make and drop many tiny blocks, and glibc's
// general path is slow for that pattern. Small blocks are always allocated
// at their class size, so any small block fits the class its size maps to.
// Address-sanitized builds skip the lists so that use after free is caught.
#if defined(__SANITIZE_ADDRESS__)
#define UTL_DMEM_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UTL_DMEM_POOL 0
#endif
#endif
#ifndef UTL_DMEM_POOL
#define UTL_DMEM_POOL 1
#endif

constexpr size_t kPoolGrain = 16;
constexpr size_t kPoolClasses = 256;         // user sizes up to 4 KiB
constexpr size_t kPoolBytesPerClass = 1 << 19;  // bounds what a free list keeps

inline size_t poolClass(size_t size) { return size == 0 ? 0 : (size - 1) / kPoolGrain; }

// Bytes to request from malloc for a block of `size` user bytes.
inline size_t rawSize(size_t size) {
  if (size <= kPoolGrain * kPoolClasses) return sizeof(BlockHeader) + (poolClass(size) + 1) * kPoolGrain;
  return sizeof(BlockHeader) + size;
}

#if UTL_DMEM_POOL
BlockHeader *gPool[kPoolClasses] = {};
long gPoolCount[kPoolClasses] = {};

inline BlockHeader *poolTake(size_t size) {
  if (size > kPoolGrain * kPoolClasses) return nullptr;
  size_t c = poolClass(size);
  BlockHeader *h = gPool[c];
  if (h != nullptr) {
    gPool[c] = h->next;
    --gPoolCount[c];
  }
  return h;
}

inline bool poolPut(BlockHeader *h) {
  if (h->size > kPoolGrain * kPoolClasses) return false;
  size_t c = poolClass(h->size);
  if (gPoolCount[c] >= static_cast<long>(kPoolBytesPerClass / ((c + 1) * kPoolGrain))) return false;
  h->next = gPool[c];
  gPool[c] = h;
  ++gPoolCount[c];
  return true;
}
#else
inline BlockHeader *poolTake(size_t) { return nullptr; }
inline bool poolPut(BlockHeader *) { return false; }
#endif

void outOfMemory(const char *function) {
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", function);
}

inline void linkBlock(BlockHeader *h, size_t size, const char *file, int line) {
  h->size = size;
  h->file = file;
  h->line = line;
  h->magic = kLiveMagic;
  h->next = gLive.next;
  h->prev = &gLive;
  gLive.next->prev = h;
  gLive.next = h;
  ++gLiveBlocks;
  gLiveBytes += static_cast<long>(size);
}

inline void unlinkBlock(BlockHeader *h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
  --gLiveBlocks;
  gLiveBytes -= static_cast<long>(h->size);
}

inline BlockHeader *headerOf(void *block) { return static_cast<BlockHeader *>(block) - 1; }

// The header of a block handed out by this heap, or NULL (error set) for a
// pointer that is not a live block of it.
BlockHeader *liveHeader(void *block, const char *function) {
  BlockHeader *h = headerOf(block);
  if (h->magic != kLiveMagic) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "INVALID_BLOCK", function);
    return nullptr;
  }
  return h;
}

void *allocate(size_t size, bool zeroed, const char *file, int line, const char *function) {
  if (size > kMaxUser) {
    outOfMemory(function);
    return nullptr;
  }
  BlockHeader *h = poolTake(size);
  if (h != nullptr) {
    if (zeroed) std::memset(h + 1, 0, size);
  } else {
    size_t total = rawSize(size);
    void *raw = zeroed ? std::calloc(1, total) : std::malloc(total);
    if (!raw) {
      outOfMemory(function);
      return nullptr;
    }
    h = static_cast<BlockHeader *>(raw);
  }
  linkBlock(h, size, file, line);
  return h + 1;
}

// Moves a live block to a new size; the old block stays valid on failure.
void *resize(void *block, size_t size, const char *file, int line, const char *function) {
  BlockHeader *h = liveHeader(block, function);
  if (!h) return nullptr;
  if (size > kMaxUser) {
    outOfMemory(function);
    return nullptr;
  }
#if UTL_DMEM_POOL
  // Small to small: stay in place within a class, otherwise move between
  // the free lists instead of going through realloc.
  if (h->size <= kPoolGrain * kPoolClasses && size <= kPoolGrain * kPoolClasses) {
    if (rawSize(size) == rawSize(h->size)) {
      unlinkBlock(h);
      linkBlock(h, size, file, line);
      return h + 1;
    }
    BlockHeader *moved = poolTake(size);
    if (moved == nullptr) moved = static_cast<BlockHeader *>(std::malloc(rawSize(size)));
    if (moved == nullptr) {
      outOfMemory(function);
      return nullptr;
    }
    std::memcpy(moved + 1, h + 1, size < h->size ? size : h->size);
    unlinkBlock(h);
    h->magic = kFreedMagic;
    if (!poolPut(h)) std::free(h);
    linkBlock(moved, size, file, line);
    return moved + 1;
  }
#endif
  unlinkBlock(h);
  void *raw = std::realloc(h, rawSize(size));
  if (!raw) {
    // realloc left the old block in place: put it back in the list.
    linkBlock(h, h->size, h->file, h->line);
    outOfMemory(function);
    return nullptr;
  }
  BlockHeader *moved = static_cast<BlockHeader *>(raw);
  linkBlock(moved, size, file, line);
  return moved + 1;
}

}  // namespace

extern "C" {

void *UTL_DMEM_CALLOC(size_t count, size_t size, const char *file, int line) {
  if (size != 0 && count > kMaxUser / size) {
    outOfMemory("UTL_DMEM_CALLOC");
    return nullptr;
  }
  return allocate(count * size, true, file, line, "UTL_DMEM_CALLOC");
}

void *UTL_DMEM_ALLOC(size_t size, const char *file, int line) {
  return allocate(size, false, file, line, "UTL_DMEM_ALLOC");
}

void *UTL_DMEM_REALLOC(void *block, size_t size, const char *file, int line) {
  if (!block) return allocate(size, false, file, line, "UTL_DMEM_REALLOC");
  return resize(block, size, file, line, "UTL_DMEM_REALLOC");
}

void *UTL_DMEM_RECALLOC(void *block, size_t oldSize, size_t addedSize, const char *file, int line) {
  if (addedSize > kMaxUser || oldSize > kMaxUser - addedSize) {
    outOfMemory("UTL_DMEM_RECALLOC");
    return nullptr;
  }
  size_t size = oldSize + addedSize;
  if (!block) return allocate(size, true, file, line, "UTL_DMEM_RECALLOC");
  BlockHeader *h = liveHeader(block, "UTL_DMEM_RECALLOC");
  if (!h) return nullptr;
  // The caller's old size cannot exceed the block; what lies beyond the block is zeroed too.
  size_t kept = oldSize < h->size ? oldSize : h->size;
  char *grown = static_cast<char *>(resize(block, size, file, line, "UTL_DMEM_RECALLOC"));
  if (!grown) return nullptr;
  std::memset(grown + kept, 0, size - kept);
  return grown;
}

int UTL_DMEM_FREE(void *block, const char *file, int line) {
  if (!block) return 1;
  BlockHeader *h = liveHeader(block, "UTL_DMEM_FREE");
  if (!h) return 0;
  unlinkBlock(h);
  h->magic = kFreedMagic;
  if (!poolPut(h)) std::free(h);
  return 1;
}

char *UTL_DSTR_SAVE(const char *text, const char *file, int line) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(allocate(length + 1, false, file, line, "UTL_DSTR_SAVE"));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

long UTL_DMEM_LIVE_BLOCKS(void) { return gLiveBlocks; }

long UTL_DMEM_LIVE_BYTES(void) { return gLiveBytes; }

void UTL_DMEM_LIST_LIVE(FILE *stream) {
  if (!stream) stream = stderr;
  // Oldest first: the list is kept newest first, so walk it backwards.
  for (BlockHeader *h = gLive.prev; h != &gLive; h = h->prev)
    fprintf(stream, "%s:%d %zu\n", h->file ? h->file : "?", h->line, h->size);
}

UtlVector *UtlVectorAlloc(int count, int kind) {
  if (count < 0 || (kind != UTL_VECTOR_INTS && kind != UTL_VECTOR_DOUBLES)) {
    UTL_ERROR_SET("UTL", "DMEM", "ERROR", "INVALID_ARGUMENT", "UtlVectorAlloc");
    return nullptr;
  }
  UtlVector *vector =
      static_cast<UtlVector *>(UTL_DMEM_CALLOC(1, sizeof(UtlVector), __FILE__, __LINE__));
  if (!vector) {
    UTL_ERROR_ADD_TRACE("UtlVectorAlloc");
    return nullptr;
  }
  size_t element = kind == UTL_VECTOR_INTS ? sizeof(int) : sizeof(double);
  if (count > 0) {
    vector->elements = UTL_DMEM_CALLOC(static_cast<size_t>(count), element, __FILE__, __LINE__);
    if (!vector->elements) {
      UTL_DMEM_FREE(vector, __FILE__, __LINE__);
      UTL_ERROR_ADD_TRACE("UtlVectorAlloc");
      return nullptr;
    }
  }
  vector->count = count;
  vector->kind = kind;
  return vector;
}

void UTL_VECTOR_FREE(UtlVector *vector) {
  if (!vector) return;
  UTL_DMEM_FREE(vector->elements, __FILE__, __LINE__);
  UTL_DMEM_FREE(vector, __FILE__, __LINE__);
}

}  // extern "C"
