// The process's pending error and the stack of errors set aside by PUSH.
//
// Raising an error must work when memory has run out (the allocation failure
// is the error most often raised then), so the state allocates nothing: each
// text has a fixed room and is cut to it, the trace keeps its first kTraceRoom
// names, and PUSH sets errors aside in a fixed stack. A PUSH beyond that
// stack only counts itself, so that its POP still pairs with it.
#include "rarozoduz.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t kNameRoom = 96;  // facility, module, severity, code, function, traced names
constexpr size_t kMessageRoom = 1024;
constexpr int kTraceRoom = 64;
constexpr int kPushRoom = 16;

// Copies text (nullptr: empty) into a room of N bytes, cut to fit.
template <size_t N>
void copyText(char (&room)[N], const char *text) {
  size_t length = text ? std::strlen(text) : 0;
  if (length >= N) length = N - 1;
  if (length) std::memcpy(room, text, length);
  room[length] = '\0';
}

struct ErrorState {
  bool set;
  bool hasMessage;
  int traceCount;
  char facility[kNameRoom], module[kNameRoom], severity[kNameRoom], code[kNameRoom], function[kNameRoom];
  char message[kMessageRoom];
  char trace[kTraceRoom][kNameRoom];

  void clear() {
    set = false;
    hasMessage = false;
    traceCount = 0;
  }
};

// Plain static storage: nothing to allocate, nothing destroyed at exit, so
// code running at process exit may still report.
ErrorState gPending;
ErrorState gPushed[kPushRoom];
int gPushedCount = 0;
int gPushesLost = 0;  // PUSHes made while the stack was full

// Copies the parts of an error in use (the trace only up to its count).
void copyState(ErrorState &to, const ErrorState &from) {
  std::memcpy(&to, &from, offsetof(ErrorState, trace));
  std::memcpy(to.trace, from.trace, sizeof from.trace[0] * from.traceCount);
}

void writeError(FILE *stream, bool withTrace) {
  const ErrorState &e = gPending;
  if (!e.set) return;
  if (!stream) stream = stderr;
  fprintf(stream, "%s-%s-%s-%s in %s\n", e.facility, e.module, e.severity, e.code, e.function);
  if (e.hasMessage) fprintf(stream, "  message: %s\n", e.message);
  if (withTrace)
    for (int i = 0; i < e.traceCount; ++i) fprintf(stream, "  trace: %s\n", e.trace[i]);
}

}  // namespace

extern "C" {

void UTL_ERROR_SET(const char *facility, const char *module, const char *severity, const char *code,
                   const char *function) {
  ErrorState &e = gPending;
  e.clear();
  copyText(e.facility, facility);
  copyText(e.module, module);
  copyText(e.severity, severity);
  copyText(e.code, code);
  copyText(e.function, function);
  e.set = true;
}

void UTL_ERROR_SET_MESSAGE(const char *text) {
  ErrorState &e = gPending;
  if (!e.set) return;
  copyText(e.message, text);
  e.hasMessage = true;
}

void UTL_ERROR_ADD_TRACE(const char *function) {
  ErrorState &e = gPending;
  if (!e.set || e.traceCount == kTraceRoom) return;
  copyText(e.trace[e.traceCount++], function);
}

int UTL_ERROR_IS_SET(void) { return gPending.set ? 1 : 0; }

int UTL_ERROR_IS(const char *code) {
  const ErrorState &e = gPending;
  return (e.set && code && std::strcmp(e.code, code) == 0) ? 1 : 0;
}

void UTL_ERROR_CLEAR(void) { gPending.clear(); }

void UTL_ERROR_PRINT(FILE *stream) { writeError(stream, false); }

void UTL_ERROR_DUMP(FILE *stream) { writeError(stream, true); }

void UTL_ERROR_PUSH(void) {
  if (gPushedCount == kPushRoom) {
    // Nothing could be set aside; the pending error stays as it is.
    ++gPushesLost;
    return;
  }
  copyState(gPushed[gPushedCount++], gPending);
  gPending.clear();
}

void UTL_ERROR_POP(void) {
  if (gPushesLost > 0) {
    --gPushesLost;
    return;
  }
  if (gPushedCount == 0) return;  // a POP without its PUSH changes nothing
  copyState(gPending, gPushed[--gPushedCount]);
}

const char *UTL_ERROR_GET_CODE(void) { return gPending.set ? gPending.code : nullptr; }

const char *UTL_ERROR_GET_FUNCTION(void) { return gPending.set ? gPending.function : nullptr; }

const char *UTL_ERROR_GET_MESSAGE(void) {
  const ErrorState &e = gPending;
  return (e.set && e.hasMessage) ? e.message : nullptr;
}

int UTL_ERROR_GET_TRACE_COUNT(void) {
  const ErrorState &e = gPending;
  return e.set ? e.traceCount : 0;
}

const char *UTL_ERROR_GET_TRACE(int index) {
  const ErrorState &e = gPending;
  if (!e.set || index < 0 || index >= e.traceCount) return nullptr;
  return e.trace[index];
}

}  // extern "C"
