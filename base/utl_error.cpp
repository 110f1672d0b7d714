// The process's pending error and the stack of errors set aside by PUSH.
#include "rarozoduz.h"

#include <new>
#include <string>
#include <vector>

namespace {

struct ErrorState {
  bool set = false;
  std::string facility, module, severity, code, function, message;
  bool hasMessage = false;
  std::vector<std::string> trace;

  void clear() {
    set = false;
    hasMessage = false;
    facility.clear();
    module.clear();
    severity.clear();
    code.clear();
    function.clear();
    message.clear();
    trace.clear();
  }
};

// Never destroyed, so that code running at process exit may still report.
ErrorState &pending() {
  static ErrorState &state = *new ErrorState;
  return state;
}

std::vector<ErrorState> &pushed() {
  static std::vector<ErrorState> &stack = *new std::vector<ErrorState>;
  return stack;
}

const char *orEmpty(const char *text) { return text ? text : ""; }

void writeError(FILE *stream, bool withTrace) {
  const ErrorState &e = pending();
  if (!e.set) return;
  if (!stream) stream = stderr;
  fprintf(stream, "%s-%s-%s-%s in %s\n", e.facility.c_str(), e.module.c_str(), e.severity.c_str(), e.code.c_str(),
          e.function.c_str());
  if (e.hasMessage) fprintf(stream, "  message: %s\n", e.message.c_str());
  if (withTrace)
    for (const std::string &name : e.trace) fprintf(stream, "  trace: %s\n", name.c_str());
}

}  // namespace

extern "C" {

void UTL_ERROR_SET(const char *facility, const char *module, const char *severity, const char *code,
                   const char *function) {
  ErrorState &e = pending();
  e.clear();
  try {
    e.facility = orEmpty(facility);
    e.module = orEmpty(module);
    e.severity = orEmpty(severity);
    e.code = orEmpty(code);
    e.function = orEmpty(function);
  } catch (const std::bad_alloc &) {
    // Keep whatever fitted: an error stays pending even when its texts could not be copied.
  }
  e.set = true;
}

void UTL_ERROR_SET_MESSAGE(const char *text) {
  ErrorState &e = pending();
  if (!e.set) return;
  try {
    e.message = orEmpty(text);
    e.hasMessage = true;
  } catch (const std::bad_alloc &) {
    e.hasMessage = false;
  }
}

void UTL_ERROR_ADD_TRACE(const char *function) {
  ErrorState &e = pending();
  if (!e.set) return;
  try {
    e.trace.emplace_back(orEmpty(function));
  } catch (const std::bad_alloc &) {}
}

int UTL_ERROR_IS_SET(void) { return pending().set ? 1 : 0; }

int UTL_ERROR_IS(const char *code) {
  const ErrorState &e = pending();
  return (e.set && code && e.code == code) ? 1 : 0;
}

void UTL_ERROR_CLEAR(void) { pending().clear(); }

void UTL_ERROR_PRINT(FILE *stream) { writeError(stream, false); }

void UTL_ERROR_DUMP(FILE *stream) { writeError(stream, true); }

void UTL_ERROR_PUSH(void) {
  try {
    pushed().push_back(std::move(pending()));
  } catch (const std::bad_alloc &) {
    // Nothing could be set aside; the pending error stays as it is.
    return;
  }
  pending().clear();
}

void UTL_ERROR_POP(void) {
  std::vector<ErrorState> &stack = pushed();
  if (stack.empty()) return;  // a POP without its PUSH changes nothing
  pending() = std::move(stack.back());
  stack.pop_back();
}

const char *UTL_ERROR_GET_CODE(void) { return pending().set ? pending().code.c_str() : nullptr; }

const char *UTL_ERROR_GET_FUNCTION(void) { return pending().set ? pending().function.c_str() : nullptr; }

const char *UTL_ERROR_GET_MESSAGE(void) {
  const ErrorState &e = pending();
  return (e.set && e.hasMessage) ? e.message.c_str() : nullptr;
}

int UTL_ERROR_GET_TRACE_COUNT(void) {
  const ErrorState &e = pending();
  return e.set ? static_cast<int>(e.trace.size()) : 0;
}

const char *UTL_ERROR_GET_TRACE(int index) {
  const ErrorState &e = pending();
  if (!e.set || index < 0 || static_cast<size_t>(index) >= e.trace.size()) return nullptr;
  return e.trace[index].c_str();
}

}  // extern "C"
