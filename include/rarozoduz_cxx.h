/* rarozoduz for the C++ code above it: inline helpers, nothing exported.
 *
 * The std::bad_alloc boundary. Code that uses standard containers catches
 * std::bad_alloc where it meets the C interface and reports it as the
 * allocation failure of its module; clean-up and the failure value stay the
 * caller's:
 *
 *   } catch (const std::bad_alloc &) {
 *     utlAllocFailed("dbCtKpxGenerateAtom");
 *     return atomFail();
 *   }
 *
 * The failure is the pending error (facility, module, severity,
 * "OUT_OF_MEMORY", function). By default it is the tracked heap's own
 * ("UTL", "DMEM", "ERROR"); a module that reports it under its own name keeps
 * that source in one constant of its private header. */
#ifndef RAROZODUZ_CXX_H
#define RAROZODUZ_CXX_H

#ifndef __cplusplus
#error "rarozoduz_cxx.h is for C++ callers"
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "rarozoduz.h"

struct UtlAllocSource {
  const char *facility;
  const char *module;
  const char *severity;
};

inline constexpr UtlAllocSource kUtlDmemAlloc = {"UTL", "DMEM", "ERROR"};

inline void utlAllocFailed(const char *function, UtlAllocSource source = kUtlDmemAlloc) noexcept {
  UTL_ERROR_SET(source.facility, source.module, source.severity, "OUT_OF_MEMORY", function);
}

// Module state that lives as long as the process, made on first use:
//   static UtlLifelong<State> state;  ... state.object ...
// Its storage is static, so making it needs no memory (the default
// constructors of the standard containers allocate nothing) and no
// std::bad_alloc can leave the first call; it is never destroyed, so code
// running at process exit may still use it.
template <class T>
union UtlLifelong {
  T object;
  UtlLifelong() : object() {}
  ~UtlLifelong() {}
};

// The message a text reader leaves for its caller when a text is refused,
// formatted into the reader's own buffer (cut at its size): message points
// at the buffer. The reader's printf-like primitive calls it between
// va_start and va_end.
template <size_t N>
__attribute__((format(printf, 3, 0))) inline void utlFormatMessage(const char *&message, char (&buffer)[N],
                                                                   const char *format, va_list args) noexcept {
  vsnprintf(buffer, N, format, args);
  message = buffer;
}

#endif
