// Tracked heap: a header in front of every block links it into a list of live
// blocks, so that freeing is O(1) and leaks can be counted and listed.
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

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
  unsigned room;  // usable bytes of a small block (whole grains, at least its class), 0 for a large one
};

constexpr unsigned kLiveMagic = 0x6b707864u;
constexpr unsigned kFreedMagic = 0x66726565u;
constexpr size_t kMaxUser = SIZE_MAX / 2 - sizeof(BlockHeader);

// Circular list with a sentinel: insert and unlink need no branches.
BlockHeader gLive = {&gLive, &gLive, 0, nullptr, 0, 0, 0};
long gLiveBlocks = 0;
long gLiveBytes = 0;

// Freed blocks up to 4 KiB are kept on per-size free lists and handed out again:
// the reader and the CT code make and drop many tiny blocks, and glibc's
// general path is slow for that pattern. A small block records its room (a
// whole number of grains, at least its size) and goes back to the list of
// that room.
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
#ifndef UTL_DMEM_COUNTDOWN
#define UTL_DMEM_COUNTDOWN 0
#endif

constexpr size_t kPoolGrain = 16;
constexpr size_t kPoolClasses = 256;            // user sizes up to 4 KiB
constexpr size_t kPoolBytesPerClass = 1 << 19;  // bounds what a free list keeps

constexpr size_t kMaxSmall = kPoolGrain * kPoolClasses;
// Lists started by RECALLOC with a size in this range get room to grow.
constexpr size_t kSlackFrom = 2 * kPoolGrain;
constexpr size_t kSlackUpTo = 4 * kPoolGrain;

inline size_t poolClass(size_t size) { return size == 0 ? 0 : (size - 1) / kPoolGrain; }

// Usable bytes of a small block of `size` user bytes: its class size.
inline size_t classBytes(size_t size) { return (poolClass(size) + 1) * kPoolGrain; }

// Bytes to request from malloc for a block of `size` user bytes.
inline size_t rawSize(size_t size) {
  if (size <= kMaxSmall) return sizeof(BlockHeader) + classBytes(size);
  return sizeof(BlockHeader) + size;
}

inline unsigned roomFor(size_t size) { return size <= kMaxSmall ? static_cast<unsigned>(classBytes(size)) : 0; }

#if UTL_DMEM_POOL
// A free list and its length side by side: both are read on every use.
struct FreeList {
  BlockHeader *first;
  size_t count;
};
FreeList gPool[kPoolClasses] = {};

// A block of the class of `room` bytes (a multiple of the grain), or nullptr.
inline BlockHeader *poolTakeRoom(size_t room) {
  FreeList &list = gPool[room / kPoolGrain - 1];
  BlockHeader *h = list.first;
  if (h != nullptr) {
    list.first = h->next;
    --list.count;
  }
  return h;
}

inline bool poolPut(BlockHeader *h) {
  if (h->room == 0) return false;
  FreeList &list = gPool[h->room / kPoolGrain - 1];
  // Same bound as count >= bytes / class size, without the division.
  if ((list.count + 1) * h->room > kPoolBytesPerClass) return false;
  h->next = list.first;
  list.first = h;
  ++list.count;
  return true;
}
#else
inline bool poolPut(BlockHeader *) { return false; }
#endif

// Zeroes the first `size` bytes of a small block. Most blocks are a few grains
// long: constant-size stores instead of a call.
inline void zeroSmall(void *block, size_t size) {
  unsigned char *p = static_cast<unsigned char *>(block);
  switch ((size + kPoolGrain - 1) / kPoolGrain) {
    case 4: std::memset(p + 48, 0, 16); [[fallthrough]];
    case 3: std::memset(p + 32, 0, 16); [[fallthrough]];
    case 2: std::memset(p + 16, 0, 16); [[fallthrough]];
    case 1: std::memset(p, 0, 16); [[fallthrough]];
    case 0: break;
    default: std::memset(p, 0, size); break;
  }
}

// Zeroes n bytes at p without a call when n is short (overlapping stores).
inline void zeroBytes(void *p, size_t n) {
  unsigned char *q = static_cast<unsigned char *>(p);
  if (n >= 16 && n <= 32) {
    std::memset(q, 0, 16);
    std::memset(q + n - 16, 0, 16);
  } else if (n >= 8 && n < 16) {
    std::memset(q, 0, 8);
    std::memset(q + n - 8, 0, 8);
  } else {
    std::memset(q, 0, n);
  }
}

// Copies the first n bytes of a small block into another whose room holds
// them: whole grains, which both blocks own.
inline void copySmall(void *to, const void *from, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(to);
  const unsigned char *s = static_cast<const unsigned char *>(from);
  switch ((n + kPoolGrain - 1) / kPoolGrain) {
    case 4: std::memcpy(d + 48, s + 48, 16); [[fallthrough]];
    case 3: std::memcpy(d + 32, s + 32, 16); [[fallthrough]];
    case 2: std::memcpy(d + 16, s + 16, 16); [[fallthrough]];
    case 1: std::memcpy(d, s, 16); [[fallthrough]];
    case 0: break;
    default: std::memcpy(d, s, n); break;
  }
}

// Failures and the trips to malloc stay out of line, so that the common path
// through the free lists is short.
__attribute__((noinline, cold)) void outOfMemory(const char *function) { utlAllocFailed(function); }

#if UTL_DMEM_COUNTDOWN
// Failure countdown (test builds only): the allocation that brings the count
// to zero fails, and with gStaysShort set every one after it too.
long gCountdown = 0;
bool gStaysShort = false;
bool gShort = false;
long gCountdownFailures = 0;

inline bool countdownFails() {
  if (!gShort) {
    if (gCountdown == 0 || --gCountdown != 0) return false;
    gShort = gStaysShort;
  }
  ++gCountdownFailures;
  return true;
}
#else
constexpr bool countdownFails() { return false; }
#endif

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

__attribute__((noinline, cold)) BlockHeader *invalidBlock(const char *function) {
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "INVALID_BLOCK", function);
  return nullptr;
}

// The header of a block handed out by this heap, or nullptr (error set) for a
// pointer that is not a live block of it.
inline BlockHeader *liveHeader(void *block, const char *function) {
  BlockHeader *h = headerOf(block);
  if (__builtin_expect(h->magic != kLiveMagic, 0)) return invalidBlock(function);
  return h;
}

// A new block from malloc with the given room (0: a large block).
__attribute__((noinline)) void *allocateFresh(size_t size, bool zeroed, const char *file, int line,
                                              const char *function, size_t room) {
  size_t total = sizeof(BlockHeader) + (room != 0 ? room : size);
  void *raw = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (!raw) {
    outOfMemory(function);
    return nullptr;
  }
  BlockHeader *h = static_cast<BlockHeader *>(raw);
  h->room = static_cast<unsigned>(room);
  linkBlock(h, size, file, line);
  return h + 1;
}

// room: 0 for the class of size, or the larger room (a multiple of the grain,
// at most kMaxSmall) a small block is to get.
inline void *allocate(size_t size, bool zeroed, const char *file, int line, const char *function, size_t room = 0) {
  if (size > kMaxUser || countdownFails()) {
    outOfMemory(function);
    return nullptr;
  }
  if (room == 0) room = roomFor(size);
#if UTL_DMEM_POOL
  if (room != 0) {
    BlockHeader *h = poolTakeRoom(room);
    if (h != nullptr) {
      if (zeroed) zeroSmall(h + 1, size);  // a pooled block is small: whole grains are its own
      linkBlock(h, size, file, line);
      return h + 1;
    }
  }
#endif
  return allocateFresh(size, zeroed, file, line, function, room);
}

// Moves a live block to a new size; the old block stays valid on failure.
void *resize(void *block, size_t size, const char *file, int line, const char *function) {
  BlockHeader *h = liveHeader(block, function);
  if (!h) return nullptr;
  if (size > kMaxUser || countdownFails()) {
    outOfMemory(function);
    return nullptr;
  }
#if UTL_DMEM_POOL
  // Small to small: stay in place while the block's class holds the size
  // (and it does not shrink below half of it), otherwise move between the
  // free lists instead of going through realloc. A block that grows moves to
  // at least twice its room, so that lists grown one entry at a time move
  // only now and then.
  if (h->room != 0 && size <= kMaxSmall) {
    if (size <= h->room && 2 * classBytes(size) > h->room) {
      unlinkBlock(h);
      linkBlock(h, size, file, line);
      return h + 1;
    }
    size_t room = classBytes(size);
    if (size > h->size && room < 2 * static_cast<size_t>(h->room)) {
      room = 2 * static_cast<size_t>(h->room);
      if (room > kMaxSmall) room = kMaxSmall;
    }
    BlockHeader *moved = poolTakeRoom(room);
    if (moved == nullptr) {
      moved = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + room));
      if (moved == nullptr) {
        outOfMemory(function);
        return nullptr;
      }
      moved->room = static_cast<unsigned>(room);
    }
    copySmall(moved + 1, h + 1, size < h->size ? size : h->size);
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
  moved->room = roomFor(size);
  linkBlock(moved, size, file, line);
  return moved + 1;
}

}  // namespace

extern "C" {

void *UTL_DMEM_CALLOC(size_t count, size_t size, const char *file, int line) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total) || total > kMaxUser) {
    outOfMemory("UTL_DMEM_CALLOC");
    return nullptr;
  }
  return allocate(total, true, file, line, "UTL_DMEM_CALLOC");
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
  // A list that starts here is likely to grow an entry at a time: a short one
  // gets twice its class as room, so that its next steps stay in place
  // (only with the free lists; sanitized builds keep blocks tight).
  if (!block) {
    size_t room = UTL_DMEM_POOL && size >= kSlackFrom && size <= kSlackUpTo ? 2 * classBytes(size) : 0;
    return allocate(size, true, file, line, "UTL_DMEM_RECALLOC", room);
  }
  BlockHeader *h = liveHeader(block, "UTL_DMEM_RECALLOC");
  if (!h) return nullptr;
  // The caller's old size cannot exceed the block; what lies beyond the block is zeroed too.
  size_t kept = oldSize < h->size ? oldSize : h->size;
#if UTL_DMEM_POOL
  // Growing within the block's room, the common step of a list grown an
  // entry at a time: the same as resize's first case, without its call.
  if (size > h->size && size <= h->room) {
    if (countdownFails()) {
      outOfMemory("UTL_DMEM_RECALLOC");
      return nullptr;
    }
    unlinkBlock(h);
    linkBlock(h, size, file, line);
    zeroBytes(static_cast<char *>(block) + kept, size - kept);
    return block;
  }
#endif
  char *grown = static_cast<char *>(resize(block, size, file, line, "UTL_DMEM_RECALLOC"));
  if (!grown) return nullptr;
  zeroBytes(grown + kept, size - kept);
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

#if UTL_DMEM_COUNTDOWN
// Declared for the tests in tests/support/alloc_countdown.h; exported only in
// builds with the countdown.
RZD_API void UTL_DMEM_COUNTDOWN_SET(long n, int staysShort) {
  gCountdown = n > 0 ? n : 0;
  gStaysShort = staysShort != 0;
  gShort = false;
  gCountdownFailures = 0;
}

RZD_API long UTL_DMEM_COUNTDOWN_FAILURES(void) { return gCountdownFailures; }

RZD_API int UTL_DMEM_COUNTDOWN_TAKE(void) { return countdownFails() ? 1 : 0; }
#endif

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
  UtlVector *vector = static_cast<UtlVector *>(UTL_DMEM_CALLOC(1, sizeof(UtlVector), __FILE__, __LINE__));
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
