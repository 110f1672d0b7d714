// Byte swapping and the library's sort.
#include "rarozoduz.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Compare = int (*)(const void *, const void *);

void swapElements(char *a, char *b, size_t size) {
  char chunk[64];
  while (size) {
    size_t n = size < sizeof chunk ? size : sizeof chunk;
    std::memcpy(chunk, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, chunk, n);
    a += n;
    b += n;
    size -= n;
  }
}

// Stable: an element moves left only past elements that compare greater.
void insertionSort(char *base, size_t count, size_t size, Compare compare) {
  for (size_t i = 1; i < count; ++i)
    for (size_t j = i; j > 0 && compare(base + (j - 1) * size, base + j * size) > 0; --j)
      swapElements(base + (j - 1) * size, base + j * size, size);
}

// Merges the sorted runs [left, mid) and [mid, right) of from into to; ties
// take the left run first, which keeps the sort stable.
void merge(const char *from, char *to, size_t left, size_t mid, size_t right, size_t size, Compare compare) {
  size_t i = left, j = mid, k = left;
  if (mid < right && compare(from + (mid - 1) * size, from + mid * size) <= 0) {
    std::memcpy(to + left * size, from + left * size, (right - left) * size);
    return;
  }
  while (i < mid && j < right) {
    if (compare(from + i * size, from + j * size) <= 0) {
      std::memcpy(to + k * size, from + i * size, size);
      ++i;
    } else {
      std::memcpy(to + k * size, from + j * size, size);
      ++j;
    }
    ++k;
  }
  if (i < mid) std::memcpy(to + k * size, from + i * size, (mid - i) * size);
  if (j < right) std::memcpy(to + k * size, from + j * size, (right - j) * size);
}

constexpr size_t kRun = 16;

}  // namespace

extern "C" {

void UTL_SWAP_BYTES(const void *source, void *destination, size_t size) {
  if (!source || !destination || size == 0) return;
  unsigned char *out = static_cast<unsigned char *>(destination);
  std::memmove(out, source, size);  // also right when source and destination overlap
  for (size_t i = 0, j = size - 1; i < j; ++i, --j) {
    unsigned char t = out[i];
    out[i] = out[j];
    out[j] = t;
  }
}

void qvo_qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *)) {
  if (!base || !compare || count < 2 || size == 0) return;
  char *data = static_cast<char *>(base);
  // Bottom-up merge sort over insertion-sorted runs of kRun elements: the
  // comparisons made, and so the result, depend only on the input.
  if (count <= kRun) {
    insertionSort(data, count, size, compare);
    return;
  }
  char *scratch = count <= SIZE_MAX / size ? static_cast<char *>(std::malloc(count * size)) : nullptr;
  if (!scratch) {
    insertionSort(data, count, size, compare);  // stable too, only slower
    return;
  }
  for (size_t start = 0; start < count; start += kRun)
    insertionSort(data + start * size, count - start < kRun ? count - start : kRun, size, compare);
  char *from = data, *to = scratch;
  for (size_t width = kRun; width < count; width *= 2) {
    for (size_t left = 0; left < count; left += 2 * width) {
      size_t mid = left + width < count ? left + width : count;
      size_t right = mid + width < count ? mid + width : count;
      merge(from, to, left, mid, right, size, compare);
    }
    char *t = from;
    from = to;
    to = t;
    if (width > SIZE_MAX / 2) break;
  }
  if (from != data) std::memcpy(data, from, count * size);
  std::free(scratch);
}

}  // extern "C"
