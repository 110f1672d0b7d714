// KPX text split into lines of at most 78 characters with "\" continuation marks.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <string.h>

namespace {

const int kMaxLine = 78;
// Holds the longest line, 78 characters, with its "\" and the terminating zero.
char g_line[96];
int g_block = 0;  // inside a "{Y" block: each alternative starts a line

// A callback gets g_line itself, which the next line overwrites, so it must copy what it keeps.
// Without a callback, arg is the FILE to print to.
int output(const char *line, DbCtKpxLineFn fn, void *arg) {
  (void)line;
  if (fn != nullptr) return fn(g_line, arg);
  return fprintf((FILE *)arg, "%s\n", line);
}

int dbCtKpxSplitLines(const char *text, DbCtKpxLineFn fn, void *arg) {
  const size_t length = strlen(text);
  if (length == 0) return 0;
  g_block = 0;
  size_t start = 0;
  int result = 0;
  for (;;) {
    int candidate = -1, forced = -1;  // cut offsets: the line holds text[start, start + cut)
    int cutAt = -1;
    bool last = false;
    for (int k = 0;; ++k) {
      const size_t i = start + (size_t)k;
      // Tested before the length limit, so a rest of exactly 78 characters still counts as the
      // last line.
      if (i >= length) {
        last = true;
        break;
      }
      if (k >= kMaxLine) break;
      const char c = text[i], next = text[i + 1];
      if (c == '}') {
        g_block = 0;
      } else if (next != '#' && strchr(")&;|]<{", c) != nullptr) {
        candidate = k + 1;
      } else if (c == '>' && k > 0 && text[i - 1] == '-') {
        candidate = k + 1;
      }
      if (c == '{' && next == 'Y') {
        g_block = 1;
        // The cut falls before "{Y", so the next line starts with it. There k is 0 and no cut is
        // forced again, which would otherwise take no characters and never advance.
        if (k > 0) forced = k;
      } else if (g_block && c == '|' && next != '#') {
        forced = k + 1;
      }
      if (forced > 0) break;
    }
    if (last && forced < 0) {
      // The rest fits: the last line, without a mark.
      memcpy(g_line, text + start, length - start);
      g_line[length - start] = '\0';
      return output(g_line, fn, arg);
    }
    // A forced cut wins, then the last candidate if it fills at least 50 characters, else the full
    // 78. A last candidate of 41 thus gives 78, and one of 60 gives 60.
    if (forced > 0) cutAt = forced;
    else cutAt = candidate >= 50 ? candidate : kMaxLine;
    while (cutAt > 1 && text[start + (size_t)cutAt] == '#') --cutAt;
    // The cut has been moved back so that the next line does not begin with "#", but at least one
    // character is taken.
    memcpy(g_line, text + start, (size_t)cutAt);
    g_line[cutAt] = '\\';
    g_line[cutAt + 1] = '\0';
    result = output(g_line, fn, arg);
    if (result == -1) return -1;
    start += (size_t)cutAt;
    if (start >= length) return result;
  }
}

}  // namespace

extern "C" {

KPX_API int DB_CT_KPX_SPLIT(const char *text, DbCtKpxLineFn fn, void *arg) {
  if (text == nullptr) return -1;
  if (fn == nullptr && arg == nullptr) return -1;
  return dbCtKpxSplitLines(text, fn, arg);
}

KPX_API int DB_CT_KPX_WRITE(FILE *stream, const char *text) {
  if (stream == nullptr || text == nullptr || text[0] == '\0') return -1;
  return dbCtKpxSplitLines(text, nullptr, stream);
}

KPX_API int DB_CT_WRITE(FILE *stream, CtTable *ct) {
  if (stream == nullptr || ct == nullptr) return -1;
  char *text = DB_CT_KPX_GENERATE(ct);
  if (text == nullptr) return -1;
  // Empty text answers -1 here, where the splitter itself would answer 0.
  const int result = text[0] == '\0' ? -1 : dbCtKpxSplitLines(text, nullptr, stream);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return result;
}

}  // extern "C"
