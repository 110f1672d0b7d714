/*
 * Formats printf-style text and passes it to one process-wide sink, or to stdout while none is
 * set.
 */
#include "orvi2.h"

#include <cstdio>
#include <string>

namespace {
Orvi2SinkFn gSink = nullptr;
void *gSinkUser = nullptr;
}  // namespace

extern "C" ORVI2_API int ORVI2_VWRITEF(const char *format, va_list args) {
  if (format == nullptr) return 0;
  va_list copy;
  // Measuring consumes a list, so it uses a copy and args stays valid for the writing pass.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return 0;
  // Room for the terminator: "abc" measures 3, needs 4, then is trimmed to 3.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  if (gSink != nullptr) {
    gSink(text.c_str(), gSinkUser);
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return length;
}

extern "C" ORVI2_API int ORVI2_WRITEF(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int length = ORVI2_VWRITEF(format, args);
  va_end(args);
  return length;
}

extern "C" ORVI2_API void ORVI2_SET_SINK(Orvi2SinkFn sink, void *user) {
  gSink = sink;
  gSinkUser = user;
}
