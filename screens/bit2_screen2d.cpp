// 2D screens and their fingerprint definitions (design in bit2_internal.h).
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bit2_internal.h"
#include "bits_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/pharmacophore.h"
#include "kpxchem/search2d.h"
#include "kpxchem/search3d.h"
#include "rarozoduz.h"

namespace {

// Creates screens, adds fingerprint definitions to them, answers questions about them and frees
// them. DB_BIT2_DEFINE_FPRINT checks the range, widens the screen, reads the arguments that belong
// to the class into three general words and links the definition at the head of the list. The
// class decides what those words mean, so code that reads or frees them must test it first.
// releaseDefinition serves both a failed definition and the deletion of the screen, and relies on
// unused words being zero.
const char kDefine[] = "DB_BIT2_DEFINE_FPRINT";

// Returns null for an unknown id or a null screen. DB_BIT2_GET_ATTR also hands this function to
// the attribute reader.
Bit2FprintDef *findDefinition(Bit2Screen *screen, int id) {
  for (Bit2FprintDef *d = screen != nullptr ? screen->definitions : nullptr; d != nullptr; d = d->next)
    if (d->id == id) return d;
  return nullptr;
}

// A macro range's compiled search borrows its options record and its
// pharmacophore: the search goes first.
void releaseMacro(Bit2FprintDef *d) {
  if (d->wordC != 0) {
    Srch3Handle *handle = (Srch3Handle *)d->wordC;
    // The options pointer is reached through the handle, so it is read before the handle is freed.
    Srch3Options *options = handle->options;
    DB_SRCH3_FREE_SUPPORT(handle);
    UTL_DMEM_FREE(options, __FILE__, __LINE__);
  }
  if (d->wordB != 0) DB_PD_DESTROY_PHARMACOPHORE((PdPharmacophore *)d->wordB);
  UTL_DMEM_FREE((void *)d->wordA, __FILE__, __LINE__);
}

// Words of a length range are plain numbers and must not be freed. Zero words are skipped, so a
// definition that failed halfway, or a pattern that was never compiled, can be released too.
void releaseDefinition(Bit2FprintDef *d) {
  if (d->fprintClass == Bit2ByKpx) {
    if (d->wordC != 0) DB_SRCH2_CLOSE_PATTERN((DbSrch2Pattern *)d->wordC);
    if (d->wordA != 0) DB_CT_DELETE_CT((CtTable *)d->wordA);
  } else if (d->fprintClass == Bit2ByMacro) {
    releaseMacro(d);
  }
  UTL_DMEM_FREE(d, __FILE__, __LINE__);
}

// Parses a reference to the global macro of that name into word B and
// compiles it into word C, with a search options record whose hit limit is
// the range width. The name is kept as a copy (a final line feed dropped).
// The parser answers a syntax error with 1 and no query, so the query is
// what tells.
int defineMacro(Bit2FprintDef *d, const char *name) {
  char *copy = UTL_DSTR_SAVE(name, __FILE__, __LINE__);
  if (copy == nullptr) return 0;
  // Each piece is stored in the definition as soon as it exists; after a failure the caller's
  // releaseDefinition then frees whatever was made.
  d->wordA = (intptr_t)copy;
  size_t length = strlen(copy);
  // "A" plus a line feed becomes "A"; a name that is just a line feed stays as it is.
  if (length >= 2 && copy[length - 1] == '\n') copy[length - 1] = '\0';
  // Old errors are cleared so that the later tests of UTL_ERROR_IS_SET see just what the parser or
  // the search setup raised.
  UTL_ERROR_CLEAR();
  char text[128];
  // At most 80 characters of the name, 9 of suffix and the terminator make 90, which fits the
  // buffer.
  snprintf(text, sizeof text, "%.80s[name=AA]", copy);
  PdPharmacophore *query = nullptr;
  const char *message = nullptr, *marked = nullptr;
  int parsed = DB_PD_KPX3D_PARSE(text, &query, &message, &marked);
  if (query != nullptr) d->wordB = (intptr_t)query;
  if (!parsed || query == nullptr) {
    fprintf(stderr, "%s\n%s\n", message ? message : "", marked ? marked : "");
    fprintf(stderr, "ERROR loading 3D Macro:%s\n", copy);
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_MACRO", kDefine);
    return 0;
  }
  Srch3Options *options = (Srch3Options *)UTL_DMEM_CALLOC(1, sizeof(Srch3Options), __FILE__, __LINE__);
  if (options == nullptr) return 0;
  // Hits beyond the range width could not change the coded bits.
  options->maxHits = d->last - d->first + 1;
  Srch3Handle *handle = DB_SRCH3_SETUP_QUERY(query, options);
  if (handle == nullptr) {
    // No handle refers to the options yet, so releaseMacro could not find them; they must be freed
    // here.
    UTL_DMEM_FREE(options, __FILE__, __LINE__);
    fprintf(stderr, "ERROR loading 3D Macro:%s\n", copy);
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_MACRO", kDefine);
    return 0;
  }
  d->wordC = (intptr_t)handle;
  return 1;
}

}  // namespace

extern "C" {

KPX_API Bit2Screen *DB_BIT2_CREATE_2DSCREEN(void) {
  Bit2Screen *screen = (Bit2Screen *)UTL_DMEM_CALLOC(1, sizeof(Bit2Screen), __FILE__, __LINE__);
  if (screen == nullptr) UTL_ERROR_ADD_TRACE("DB_BIT2_CREATE_2DSCREEN");
  return screen;
}

// Makes a screen of a fixed size with no definitions. The largest accepted size is 268435455
// bytes, which gives 2147483640 bits.
KPX_API Bit2Screen *DB_BIT2_CREATE_GENERICSCREEN(int bytes) {
  if (bytes < 0 || bytes > INT_MAX / 8) {  // the width in bits would not fit its field
    UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_ARGUMENT", "DB_BIT2_CREATE_GENERICSCREEN");
    return nullptr;
  }
  Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
  if (screen == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_BIT2_CREATE_GENERICSCREEN");
    return nullptr;
  }
  screen->kind = Bit2ScreenGeneric;
  screen->size = bytes;
  screen->width = 8 * bytes;
  return screen;
}

// The trailing arguments depend on the class: two ints and a pointer to the flags for
// Bit2ByLength, a CtTable pointer and an int control for Bit2ByKpx, a name for Bit2ByMacro.
// Returns the new id, from 1, or 0 on failure. On success the screen takes over the pattern and
// deletes it later; on failure the caller must still free it.
KPX_API int DB_BIT2_DEFINE_FPRINT(Bit2Screen *screen, int fprintClass, int first, int last, ...) {
  if (screen == nullptr) {
    UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_SCREEN", kDefine);
    return 0;
  }
  Bit2FprintDef *d = (Bit2FprintDef *)UTL_DMEM_CALLOC(1, sizeof(Bit2FprintDef), __FILE__, __LINE__);
  if (d == nullptr) {
    UTL_ERROR_ADD_TRACE(kDefine);
    return 0;
  }
  d->fprintClass = fprintClass;
  d->first = first;
  d->last = last;
  // Rounds up to a multiple of 32: 33 gives 64 and 64 stays 64. The sum is done in long long
  // because last + 31 could overflow an int.
  const long long rounded = ((long long)last + 31) / 32 * 32;
  int ok = 0;
  va_list args;
  va_start(args, last);
  if (first < 1) {
    fprintf(stderr, "ERROR: Bit range (%d - %d) has a zero or negative lower bound\n", first, last);
  } else if (last < first) {
    fprintf(stderr, "ERROR: Bit range (%d - %d) upper bound is smaller than lower bound\n", first, last);
  } else if (rounded > INT_MAX) {  // the width would not fit its field
    fprintf(stderr, "ERROR: Bit range (%d - %d) is too wide\n", first, last);
  } else {
    // A range inside the present width changes nothing: with width 64, a last bit of 40 leaves it
    // at 64. Because the width is a multiple of 32, the size covers whole words, which setBit and
    // bitIsSet read and write.
    if (last > screen->width) {
      screen->width = (int)rounded;
      screen->size = screen->width / 8;
    }
    switch (fprintClass) {
      case Bit2ByLength: {
        const int minimum = va_arg(args, int), maximum = va_arg(args, int);
        const int *flags = va_arg(args, int *);
        d->wordA = minimum;
        d->wordB = maximum;
        d->wordC = flags != nullptr ? *flags : 0;
        if (minimum < 1)
          fprintf(stderr, "ERROR: Minimum fragment length (%d) is too small\n", minimum);
        else if (maximum < minimum)
          fprintf(stderr, "ERROR: Maximum fragment length (%d) is greater than the minimum (%d)\n", maximum, minimum);
        else
          ok = 1;
        break;
      }
      case Bit2ByKpx:
        d->wordA = (intptr_t)va_arg(args, CtTable *);
        d->wordB = va_arg(args, int);
        ok = 1;
        break;
      case Bit2ByMacro: {
        const char *name = va_arg(args, const char *);
        ok = name != nullptr && defineMacro(d, name);
        break;
      }
      default:
        fprintf(stderr, "ERROR: Unknown finger print class %d\n", fprintClass);
        break;
    }
  }
  va_end(args);
  if (!ok) {
    // A more exact error, such as INVALID_MACRO from defineMacro, is kept; the general one is set
    // when none is pending.
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_FPRINT", kDefine);
    if (fprintClass == Bit2ByKpx) d->wordA = 0;  // a refused pattern stays the caller's
    // Releasing the pieces must not disturb the error that explains the failure.
    UTL_ERROR_PUSH();
    releaseDefinition(d);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kDefine);
    return 0;
  }
  // Linking comes last, so a refused definition is never seen in the list and uses up no id. Ids
  // therefore run from 1 to count without gaps.
  d->next = screen->definitions;
  screen->definitions = d;
  d->id = ++screen->count;
  return d->id;
}

// A null screen and a failed read end in the same error. The arguments after code are passed on to
// dbBitsReadScreenAttr, which gets findDefinition for looking up a definition by id.
KPX_API int DB_BIT2_GET_ATTR(Bit2Screen *screen, int code, ...) {
  va_list args;
  va_start(args, code);
  int ok = screen != nullptr && dbBitsReadScreenAttr(screen, code, args, findDefinition);
  va_end(args);
  if (!ok) {
    UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "INVALID_ATTRIBUTE", "DB_BIT2_GET_ATTR");
    return 0;
  }
  return 1;
}

// The trailing output pointers must match the definition's class: three int pointers for a length
// range, a CtTable pointer's address and an int pointer for a pattern, none for a macro. Null
// pointers are skipped. The pattern handed out still belongs to the screen, so the caller must not
// delete it.
KPX_API int DB_BIT2_GET_FPRINT(Bit2Screen *screen, int id, int *first, int *last, ...) {
  const Bit2FprintDef *d = findDefinition(screen, id);
  if (d == nullptr) {
    fprintf(stderr, "ERROR: No such fingerprint of id %d\n", id);
    UTL_ERROR_SET("DB_BIT2", "SCREEN", "ERROR", "NO_SUCH_FPRINT", "DB_BIT2_GET_FPRINT");
    return 0;
  }
  if (first) *first = d->first;
  if (last) *last = d->last;
  va_list args;
  va_start(args, last);
  if (d->fprintClass == Bit2ByLength) {
    int *minimum = va_arg(args, int *), *maximum = va_arg(args, int *), *flags = va_arg(args, int *);
    if (minimum) *minimum = (int)d->wordA;
    if (maximum) *maximum = (int)d->wordB;
    if (flags) *flags = (int)d->wordC;
  } else if (d->fprintClass == Bit2ByKpx) {
    CtTable **pattern = va_arg(args, CtTable **);
    int *control = va_arg(args, int *);
    if (pattern) *pattern = (CtTable *)d->wordA;
    if (control) *control = (int)d->wordB;
  }
  va_end(args);
  return 1;
}

// The screen must not be null here or in DB_BIT2_GET_WIDTH. This one gives bytes, the other bits.
KPX_API int DB_BIT2_GET_SIZE(Bit2Screen *screen) { return screen->size; }
KPX_API int DB_BIT2_GET_WIDTH(Bit2Screen *screen) { return screen->width; }

// Returns 0 in every case, so the result does not tell success from a null screen. A pending error
// survives the release.
KPX_API int DB_BIT2_DELETE_2DSCREEN(Bit2Screen *screen) {
  if (screen == nullptr) return 0;
  UTL_ERROR_PUSH();
  for (Bit2FprintDef *d = screen->definitions; d != nullptr;) {
    // The link is read before the definition that holds it is freed.
    Bit2FprintDef *next = d->next;
    releaseDefinition(d);
    d = next;
  }
  UTL_DMEM_FREE(screen, __FILE__, __LINE__);
  UTL_ERROR_POP();
  return 0;
}

}  // extern "C"
