/* rarozoduz for the C++ code above it: inline helpers, nothing exported.
 *
 * The std::bad_alloc boundary. Code that uses standard containers runs them
 * through utlGuardAlloc where it meets the C interface, which reports a
 * shortage as the allocation failure of its module and returns the failure
 * value written at the call:
 *
 *   return utlGuardAlloc("dbCtKpxGenerateAtom", 0, [&] { ...; return 1; });
 *
 * utlGuardAllocElse takes, in place of the value, the clean-up of an entry
 * that releases partial state; it runs after the error is set and returns the
 * failure value. A body that returns nothing gives a guard that returns
 * nothing. utlTryAlloc and utlTryAllocElse are for the helpers that recover
 * from a shortage: they set no error.
 *
 * The failure is the pending error (facility, module, severity,
 * "OUT_OF_MEMORY", function). By default it is the tracked heap's own
 * ("UTL", "DMEM", "ERROR"); a module that reports it under its own name keeps
 * that source in one constant of its private header and passes it last. */
#ifndef RAROZODUZ_CXX_H
#define RAROZODUZ_CXX_H

#ifndef __cplusplus
#error "rarozoduz_cxx.h is for C++ callers"
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include "rarozoduz.h"

#include <new>
#include <type_traits>
#include <utility>

struct UtlAllocSource {
  const char *facility;
  const char *module;
  const char *severity;
};

inline constexpr UtlAllocSource kUtlDmemAlloc = {"UTL", "DMEM", "ERROR"};

inline void utlAllocFailed(const char *function, UtlAllocSource source = kUtlDmemAlloc) noexcept {
  UTL_ERROR_SET(source.facility, source.module, source.severity, "OUT_OF_MEMORY", function);
}

template <class Body>
using UtlGuardResult = std::invoke_result_t<Body &>;

// Runs body; a std::bad_alloc leaving it becomes the allocation failure of
// function, and failure is returned.
template <class Body, class R = UtlGuardResult<Body>, std::enable_if_t<!std::is_void_v<R>, int> = 0>
R utlGuardAlloc(const char *function, std::common_type_t<R> failure, Body &&body,
                UtlAllocSource source = kUtlDmemAlloc) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    utlAllocFailed(function, source);
    return failure;
  }
}

template <class Body, std::enable_if_t<std::is_void_v<UtlGuardResult<Body>>, int> = 0>
void utlGuardAlloc(const char *function, Body &&body, UtlAllocSource source = kUtlDmemAlloc) {
  try {
    body();
  } catch (const std::bad_alloc &) {
    utlAllocFailed(function, source);
  }
}

// As utlGuardAlloc, with onFailure run after the error is set; it releases
// what body left half made and returns the failure value.
template <class Body, class OnFailure>
UtlGuardResult<Body> utlGuardAllocElse(const char *function, Body &&body, OnFailure &&onFailure,
                                       UtlAllocSource source = kUtlDmemAlloc) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    utlAllocFailed(function, source);
    return onFailure();
  }
}

// For a helper that recovers from a shortage itself: runs body and says
// whether it ran to its end; sets no error.
template <class Body>
bool utlTryAlloc(Body &&body) {
  try {
    body();
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// As utlTryAlloc, for a body with a value: a shortage returns onShortage().
template <class Body, class OnShortage>
UtlGuardResult<Body> utlTryAllocElse(Body &&body, OnShortage &&onShortage) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return onShortage();
  }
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
