// 3D screen objects: the layout of a 3D screen as a list of fingerprint
// definitions, each owning a bit range.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include "bits_internal.h"
#include "kpxchem/screens.h"
#include "rarozoduz.h"

namespace {

// Builds the layout of a 3D screen as a linked list of fingerprint definitions and answers
// questions about it. A screen starts zeroed; each accepted definition takes the next id, goes to
// the head of the list and may widen the screen. Readers find a definition by id through
// findDefinition or return the width and byte size kept up to date by the definer. Functions that
// take a screen report a null one through refuseScreen and return 0.
void refuseScreen(const char *function) { UTL_ERROR_SET("DB_BITS", "BIT3", "ERROR", "INVALID_SCREEN", function); }

// Ids start at 1, so 0 or a negative id finds nothing. The signature also serves as the lookup
// callback handed to dbBitsReadScreenAttr.
Bit3FprintDef *findDefinition(Bit3Screen *screen, int id) {
  for (Bit3FprintDef *d = screen->definitions; d != nullptr; d = d->next)
    if (d->id == id) return d;
  return nullptr;
}

}  // namespace

extern "C" {

KPX_API Bit3Screen *DB_BIT3_CREATE_3DSCREEN(void) {
  Bit3Screen *screen = static_cast<Bit3Screen *>(UTL_DMEM_CALLOC(1, sizeof(Bit3Screen), __FILE__, __LINE__));
  if (screen == nullptr) UTL_ERROR_ADD_TRACE("DB_BIT3_CREATE_3DSCREEN");
  return screen;
}

KPX_API int DB_BIT3_DEFINE_FPRINT(Bit3Screen *screen, int fprintClass, int first, int last, ...) {
  static const char kFunction[] = "DB_BIT3_DEFINE_FPRINT";
  if (screen == nullptr) {
    refuseScreen(kFunction);
    return 0;
  }
  if (first < 1) {
    fprintf(stderr, "ERROR: Bit range (%d - %d) has a zero or negative lower bound\n", first, last);
    return 0;
  }
  if (last < first) {
    fprintf(stderr, "ERROR: Bit range (%d - %d) upper bound is smaller than lower bound\n", first, last);
    return 0;
  }
  // Rounds up to whole 32-bit words: 33 becomes 64, while 64 stays 64. The sum is done in 64 bits
  // because last + 31 would overflow an int near INT_MAX.
  const long long rounded = (static_cast<long long>(last) + 31) / 32 * 32;
  if (rounded > INT_MAX) {  // the width would not fit its field
    fprintf(stderr, "ERROR: Bit range (%d - %d) is too wide\n", first, last);
    return 0;
  }
  // The record is allocated before the width changes, so running out of memory leaves the screen
  // as it was.
  Bit3FprintDef *d = nullptr;
  if (fprintClass == Bit3ByKpx) {
    d = static_cast<Bit3FprintDef *>(UTL_DMEM_CALLOC(1, sizeof(Bit3FprintDef), __FILE__, __LINE__));
    if (d == nullptr) {
      UTL_ERROR_ADD_TRACE(kFunction);
      return 0;
    }
  }
  // The width follows the range before the class is judged.
  if (last > screen->width) {
    screen->width = static_cast<int>(rounded);
    screen->bytes = screen->width / 8;
  }
  if (d == nullptr) {
    fprintf(stderr, "ERROR: Unknown finger print class %d\n", fprintClass);
    return 0;
  }
  d->fprintClass = fprintClass;
  d->first = first;
  d->last = last;
  va_list args;
  va_start(args, last);
  // Both trailing arguments are read as intptr_t, so callers must pass them at that width; a plain
  // int literal does not match.
  d->value1 = va_arg(args, intptr_t);
  d->value2 = va_arg(args, intptr_t);
  va_end(args);
  d->next = screen->definitions;
  screen->definitions = d;
  d->id = ++screen->count;
  return d->id;
}

KPX_API int DB_BIT3_GET_FPRINT(Bit3Screen *screen, int id, int *first, int *last, ...) {
  static const char kFunction[] = "DB_BIT3_GET_FPRINT";
  if (screen == nullptr) {
    refuseScreen(kFunction);
    return 0;
  }
  const Bit3FprintDef *d = findDefinition(screen, id);
  if (d == nullptr) {
    fprintf(stderr, "ERROR: No such fingerprint of id %d\n", id);
    return 0;
  }
  if (first != nullptr) *first = d->first;
  if (last != nullptr) *last = d->last;
  if (d->fprintClass == Bit3ByKpx) {
    va_list args;
    // Only this class reads the two extra pointers. Callers that want neither value still pass two
    // typed null pointers.
    va_start(args, last);
    intptr_t *value1 = va_arg(args, intptr_t *);
    intptr_t *value2 = va_arg(args, intptr_t *);
    va_end(args);
    if (value1 != nullptr) *value1 = d->value1;
    if (value2 != nullptr) *value2 = d->value2;
  }
  return 1;
}

KPX_API int DB_BIT3_GET_ATTR(Bit3Screen *screen, int code, ...) {
  static const char kFunction[] = "DB_BIT3_GET_ATTR";
  if (screen == nullptr) {
    refuseScreen(kFunction);
    return 0;
  }
  va_list args;
  va_start(args, code);
  int ok = dbBitsReadScreenAttr(screen, code, args, findDefinition);
  va_end(args);
  return ok;
}

KPX_API int DB_BIT3_GET_SIZE(Bit3Screen *screen) {
  if (screen != nullptr) return screen->bytes;
  refuseScreen("DB_BIT3_GET_SIZE");
  return 0;
}

KPX_API int DB_BIT3_GET_WIDTH(Bit3Screen *screen) {
  if (screen != nullptr) return screen->width;
  refuseScreen("DB_BIT3_GET_WIDTH");
  return 0;
}

}  // extern "C"
