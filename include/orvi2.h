/* orvi2: the host's message output. Text goes to standard output unless the
 * host installs a sink. */
#ifndef ORVI2_H
#define ORVI2_H

#include <stdarg.h>

#if defined(ORVI2_BUILDING)
#define ORVI2_API __attribute__((visibility("default")))
#else
#define ORVI2_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives each formatted text; user is the pointer given with the sink. */
typedef void (*Orvi2SinkFn)(const char *text, void *user);

/* Formats like printf and hands the text to the sink; returns its length. */
ORVI2_API int ORVI2_WRITEF(const char *format, ...) __attribute__((format(printf, 1, 2)));
ORVI2_API int ORVI2_VWRITEF(const char *format, va_list args);
/* NULL restores standard output. */
ORVI2_API void ORVI2_SET_SINK(Orvi2SinkFn sink, void *user);

#ifdef __cplusplus
}
#endif

#endif
