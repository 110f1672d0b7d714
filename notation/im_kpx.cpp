// KPX reader: entry points, the passes over a text (blank removal, reaction
// and several-CT detection, components) and error reporting.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "im_kpx_internal.h"

KpxParserState *gDbImState = nullptr;

// Built in storage of its own, not on the heap: the first parse of a process
// must not fail, let alone throw, for want of memory.
KpxParserState &dbImCreateState() {
  alignas(KpxParserState) static unsigned char storage[sizeof(KpxParserState)];
  gDbImState = new (storage) KpxParserState();
  gDbImState->allowUndefined = 1;
  memset(gDbImState->elementOfSymbol, KpxParserState::kSymbolUnknown, sizeof gDbImState->elementOfSymbol);
  return *gDbImState;
}

int dbImFail(const char *message) {
  dbImSt().message = message;
  return 0;
}

int dbImFailf(const char *format, ...) {
  KpxParserState &s = dbImSt();
  va_list args;
  va_start(args, format);
  utlFormatMessage(s.message, s.msgBuf, format, args);
  va_end(args);
  return 0;
}

int dbImTrace(const char *reader) {
  if (dbImSt().message == nullptr) UTL_ERROR_ADD_TRACE(reader);
  return 0;
}

namespace {

// What a caller's CT looked like before the call, to cut it back.
struct CallerCt {
  int atoms;
  int bonds;
  int markushCounter;
  int attrs;
  int children;
  int kind;
  int anchor;
  int reactants;
};

void saveCallerCt(CtTable *ct, CallerCt *saved) {
  saved->atoms = ct->atomCount;
  saved->bonds = ct->bondCount;
  saved->markushCounter = ct->markushDefCounter;
  saved->attrs = ct->ctAttrCount;
  saved->children = ct->childCount;
  saved->kind = ct->kind;
  saved->anchor = DB_CT_GET_ANCHOR(ct);
  saved->reactants = ct->reactantCount;
}

void restoreCallerCt(CtTable *ct, const CallerCt &saved) {
  UTL_ERROR_PUSH();
  for (int i = saved.children; i < ct->childCount; ++i) DB_CT_DELETE_CT(ct->children[i]);
  if (ct->childCount > saved.children) ct->childCount = saved.children;
  DB_CT_UTL_RESTORE_CT(ct, saved.atoms, saved.bonds, saved.markushCounter, saved.attrs);
  DB_CT_SET_CT_ATTR(ct, CtCtType, saved.kind);
  DB_CT_SET_ANCHOR(ct, saved.anchor);
  ct->reactantCount = saved.reactants;
  UTL_ERROR_POP();
}

}  // namespace

void dbImRemoveBlanks(const std::string &in, std::string &out) {
  out.clear();
  out.reserve(in.size() + 130);
  // Written through a pointer: the output is never longer than the input.
  out.resize(in.size());
  char *w = &out[0];
  size_t k = 0;
  bool quoted = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (quoted) {
      w[k++] = c;
      if (c == '\\' && i + 1 < in.size() && in[i + 1] == '"') w[k++] = in[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    w[k++] = c;
  }
  out.resize(k);
}

namespace {

// 1 when "->" stands outside quotes, 0 when not, -1 for an open quote.
int findReaction() {
  KpxParserState &s = dbImSt();
  for (const char *p = strpbrk(s.text, "\"'-"); p != nullptr; p = strpbrk(p, "\"'-")) {
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) {
        s.cur = p + strlen(p);
        return dbImFail("Non-terminated quoted string detected") - 1;
      }
      p = q;
      continue;
    }
    if (p[1] == '>') return 1;
    ++p;
  }
  return 0;
}

// For a text starting with "<": the number of CTs it holds, 0 for one.
int countCts(const char *text) {
  int blocks = 0;
  int square = 0;
  int curly = 0;
  const char *afterLast = nullptr;
  for (const char *p = text + 1; *p;) {
    char c = *p;
    if (c == '"' || c == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) break;
      p = q;
      continue;
    }
    if (c == '[') ++square;
    else if (c == ']' && square > 0) --square;
    else if (c == '{') ++curly;
    else if (c == '}' && curly > 0) --curly;
    else if (c == '<' && square == 0 && curly == 0) {
      const char *q = p + 1;
      while (*q && *q != '>') {
        if (*q == '"' || *q == '\'') {
          const char *r = dbImSkipQuoted(q);
          if (r == nullptr) {
            q += strlen(q);
            break;
          }
          q = r;
        } else {
          ++q;
        }
      }
      if (*q != '>') break;
      ++blocks;
      afterLast = q + 1;
      p = q + 1;
      continue;
    }
    ++p;
  }
  if (blocks == 0) return 0;
  if (afterLast != nullptr && *afterLast) ++blocks;
  return blocks;
}

bool arrowAt(const char *p) { return p[0] == '-' && p[1] == '>'; }

// Markush references without a definition in ct and its children; *name
// receives the first one's name.
int countUndefined(CtTable *ct, const char **name) {
  int count = 0;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    if (atom.atomClass == CtAtomMarkushRef && atom.classValue.name != nullptr && atom.markushDef == nullptr) {
      if (*name == nullptr) *name = atom.classValue.name;
      ++count;
    }
  }
  for (int i = 0; i < ct->childCount; ++i) count += countUndefined(ct->children[i], name);
  return count;
}

// Binds the result's references and its definitions' parts; undefined ones
// fail the parse unless they are allowed.
int connectMarkush(CtTable *ct, int allowUndefined) {
  char *first = nullptr;
  int undefined = DB_CT_CONNECT_REFERENCES(ct, ct, nullptr, &first);
  if (undefined > 0 && !allowUndefined)
    return dbImFailf("kpx has %d undefined markushes.  ( markush:%s )\n", undefined, first != nullptr ? first : "");
  char *message = nullptr;
  if (DB_CT_CONNECT_DEFS(ct, &message) != 0 && !allowUndefined)
    return dbImFailf("%s", message != nullptr ? message : "");
  return 1;
}

int checkUndefined(CtTable *ct) {
  const char *name = nullptr;
  int count = countUndefined(ct, &name);
  if (count > 0) return dbImFailf("kpx has %d undefined markushes.  ( markush:%s )\n", count, name);
  return 1;
}

}  // namespace

void dbImResetCall() {
  KpxParserState &s = dbImSt();
  s.message = nullptr;
  s.atomOffset = 0;
  s.compAtomsBefore = s.compAtomsAfter = s.compAtomsAdded = 0;
  s.reaction = s.productSide = s.reactantCount = 0;
  s.predefining = 0;
  s.imbd = 0;
  s.depth = 0;
  s.branchAtoms.clear();
  s.relGroupCount = 0;
  dbImDropNameSpace();
}

namespace {

// The components of a text, after the result CT exists.
int readComponents(int single) {
  KpxParserState &s = dbImSt();
  if (!dbImPredefineMarkush()) return 0;
  if (*s.cur == '<') {
    ++s.cur;
    if (!dbImCtAttrs(s.result, 1)) return 0;
  }
  if (s.reaction && arrowAt(s.cur)) {
    s.productSide = 1;
    s.cur += 2;
  }
  // In a reaction "+" starts a component also at the end of the text: the writer ends a
  // reaction whose last part is empty with it.
  bool componentDue = false;
  while (*s.cur || componentDue) {
    componentDue = false;
    const char *start = s.cur;
    dbImDropNameSpace();
    CtTable *comp = s.result;
    if (!single) {
      comp = dbImNewCt(s.cur);
      if (comp == nullptr) return dbImTrace("dbImKpx");
      // Owned by the result from the start, so a failure frees it with it.
      if (!DB_CT_ADD_CHILD(s.result, comp)) {
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(comp);
        UTL_ERROR_POP();
        UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "DB_CT_ADD_CHILD");
        return dbImTrace("dbImKpx");
      }
    }
    KpxComponentContext ctx;
    ctx.ct = comp;
    ctx.base = comp->atomCount;
    ctx.atomCount = 0;
    while (*s.cur == '{' && s.cur[1] != '{') {
      if (!dbImMarkush(&ctx, nullptr)) return dbImTrace("dbImKpx");
    }
    s.compAtomsBefore = comp->atomCount;
    // A lower-case letter is read as an atom too, for its message.
    if (dbImIsLetter(*s.cur) || (s.cur[0] == '{' && s.cur[1] == '{')) {
      int atom = dbImAtom(&ctx);
      if (atom == 0 || !dbImChain(&ctx, atom)) return dbImTrace("dbImKpx");
    }
    s.compAtomsAfter = comp->atomCount;
    s.compAtomsAdded = s.compAtomsAfter - s.compAtomsBefore;
    if (s.reaction) {
      if (!s.productSide) ++s.reactantCount;
      if (*s.cur == '<') {
        ++s.cur;
        if (!dbImCtAttrs(comp, 0)) return 0;
      }
      if (*s.cur == '+') {
        ++s.cur;
        componentDue = true;
        continue;
      }
      if (arrowAt(s.cur) && !s.productSide) {  // a second arrow is extra text
        s.productSide = 1;
        s.cur += 2;
        continue;
      }
      break;
    }
    if (*s.cur == '<') {
      ++s.cur;
      if (!dbImCtAttrs(comp, 0)) return 0;
    }
    if (single || s.cur == start) break;
  }
  while (*s.cur == '\r' || *s.cur == '\n') ++s.cur;
  if (*s.cur) return dbImFail("Extra characters following a valid KPX");
  return 1;
}

// Common reader behind DB_IMPORT_KPX and its FAST, WERR, VALID and CT twins.
// Returns the result CT, or nullptr with s.message set (syntax error) or an
// error pending.
CtTable *dbImReadText(CtTable *ct, const char *text, char **message, char **markedText) {
  KpxParserState &s = dbImSt();
  if (message) *message = nullptr;
  if (markedText) *markedText = nullptr;
  if (!s.firstCall) {
    // Before the text is copied: the load parses texts with this reader. A
    // failed load is reported by the loader; the parse goes on with what the
    // global definitions hold, as every later parse does.
    s.firstCall = 1;
    DB_CT_UTL_INIT_MARKUSH_DEFS();
  }
  dbImResetCall();
  int pendingAtEntry = UTL_ERROR_IS_SET();
  int callerCompound = 0;
  CallerCt saved = {};
  if (ct != nullptr) {
    int kind = CtTypeStructure;
    DB_CT_GET_CT_ATTR(ct, CtCtType, &kind);
    callerCompound = kind == CtTypeCompound;
    saveCallerCt(ct, &saved);
  }
  s.result = ct;
  int ok = 0;
  ok = utlGuardAllocElse(
      "dbImKpx",
      [&] {
        s.work.assign(text != nullptr ? text : "");
        // Most texts hold no blank: then the copy is read as it is.
        if (s.fastMode || strpbrk(s.work.c_str(), " \t\n\r") == nullptr) {
          s.text = s.work.c_str();
        } else {
          dbImRemoveBlanks(s.work, s.blankFree);
          s.text = s.blankFree.c_str();
        }
        s.cur = s.text;
        ok = 1;
        if (!s.fastMode) {
          int r = findReaction();
          if (r < 0) ok = 0;
          else s.reaction = r;
        }
        int several = 0;
        if (ok && s.text[0] == '<') several = countCts(s.text);
        int single = !s.reaction && several == 0 && !callerCompound;
        if (ok && ct == nullptr) {
          s.result = single ? dbImNewCt(s.text) : DB_CT_CREATE_CT(0, 0);
          if (s.result == nullptr) ok = dbImTrace("dbImKpx");
        }
        if (ok && ct != nullptr && !callerCompound) s.atomOffset = ct->atomCount;
        if (ok) ok = readComponents(single);
        if (ok) ok = connectMarkush(s.result, s.allowUndefined);
        if (ok && !DB_CT_UTL_CLASSIFY_MARKUSHES(s.result)) {
          if (UTL_ERROR_IS("INFINITE MARKUSH")) {
            UTL_ERROR_CLEAR();
            ok = dbImFail("An infinite markush reference has been found.");
          } else {
            ok = dbImTrace("dbImKpx");
          }
        }
        if (ok && s.reaction && !DB_CT_SET_CT_ATTR(s.result, CtCtNumReactants, s.reactantCount))
          ok = dbImTrace("dbImKpx");
        return ok;
      },
      [&] {
        s.message = nullptr;
        return 0;
      });
  if (ok) {
    // A CT is never handed back with an error of this call pending.
    if (!pendingAtEntry && UTL_ERROR_IS_SET()) {
      UTL_ERROR_DUMP(stderr);
      UTL_ERROR_CLEAR();
    }
    return s.result;
  }
  if (ct == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(s.result);
    UTL_ERROR_POP();
  } else {
    restoreCallerCt(ct, saved);
  }
  s.result = nullptr;
  if (s.message == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_IMPORT_KPX_CT");
    return nullptr;
  }
  UTL_ERROR_CLEAR();
  bool kept = utlTryAlloc([&] {
    s.lastMessage = s.message;
    size_t at = (size_t)(s.cur - s.text);
    size_t length = strlen(s.text);
    if (at > length) at = length;
    s.lastMarked.assign(s.text, at);
    s.lastMarked += "****Error****";
    s.lastMarked.append(s.text + at);
  });
  if (!kept) {
    s.lastMessage.clear();
    s.lastMarked.clear();
  }
  if (message) *message = &s.lastMessage[0];
  if (markedText) *markedText = &s.lastMarked[0];
  return nullptr;
}

// DB_IMPORT_KPX and DB_IMPORT_KPX_FAST: the reader with its report on the
// standard error stream.
CtTable *dbImReadAndReport(const char *text, int mode) {
  KpxParserState &s = dbImSt();
  int callerMode = s.fastMode;
  s.fastMode = mode;
  char *message = nullptr;
  char *marked = nullptr;
  CtTable *ct = dbImReadText(nullptr, text, &message, &marked);
  if (ct != nullptr) DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct);
  if (ct == nullptr && message != nullptr) fprintf(stderr, "\n%s\n%s\n%s\n", s.text, marked, message);
  s.fastMode = callerMode;
  return ct;
}

// Characters behind an item's bound that are copied with it: the readers
// look at the character that ends the item, and one after it at most.
constexpr size_t kItemLookahead = 2;

// Where the item at the front of an embedded text ends at the latest: the
// first character, outside square brackets, curly blocks, quotes and open
// branches, that no part of an item (Markush blocks, a chain, one "<...>"
// block) can go on with. The end of the text when a bracket, block or quote
// is not closed.
const char *itemBound(const char *p) {
  const char *const start = p;
  long branches = 0;
  auto toEnd = [start] { return start + strlen(start); };
  for (;;) {
    const char c = *p;
    if (c == '"' || c == '\'') {
      p = dbImSkipQuoted(p);
      if (p == nullptr) return toEnd();
      continue;
    }
    if (c == '[' || c == '{' || c == '<') {
      // To the matching close, quotes as units; an attribute block does not nest.
      const char open = c, close = c == '[' ? ']' : c == '{' ? '}' : '>';
      long depth = 0;
      for (;;) {
        const char d = *p;
        if (d == '\0') return toEnd();
        if (d == '"' || d == '\'') {
          p = dbImSkipQuoted(p);
          if (p == nullptr) return toEnd();
          continue;
        }
        ++p;
        if (d == open && (open != '<' || depth == 0)) {
          ++depth;
        } else if (d == close && --depth == 0) {
          break;
        }
      }
      continue;
    }
    switch (c) {
      case '(': ++branches; break;
      case ')':
        if (branches == 0) return p;
        --branches;
        break;
      case ']':
      case '}':
      case '>':
      case ';':
      case ',':
      case '+':
      case '|': return p;
      default:
        if ((unsigned char)c <= ' ') return p;  // the end of the text too
        break;
    }
    ++p;
  }
}

}  // namespace

extern "C" {

KPX_API CtTable *DB_IMPORT_KPX(const char *text) { return dbImReadAndReport(text, 0); }

KPX_API CtTable *DB_IMPORT_KPX_FAST(const char *text, int mode) {
  CtTable *ct = dbImReadAndReport(text, mode == 1 || mode == 2 ? mode : 0);
  dbImSt().fastMode = 0;
  return ct;
}

KPX_API CtTable *DB_IMPORT_KPX_WERR(const char *text, char **message, char **markedText) {
  KpxParserState &s = dbImSt();
  int callerMode = s.fastMode;
  s.fastMode = 0;
  CtTable *ct = dbImReadText(nullptr, text, message, markedText);
  s.fastMode = callerMode;
  if (ct != nullptr) DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct);
  return ct;
}

KPX_API CtTable *DB_IMPORT_KPX_VALID(const char *text, char **message, char **markedText) {
  KpxParserState &s = dbImSt();
  int callerAllow = s.allowUndefined;
  int callerMode = s.fastMode;
  s.allowUndefined = 0;
  s.fastMode = 0;
  CtTable *ct = dbImReadText(nullptr, text, message, markedText);
  s.allowUndefined = callerAllow;
  s.fastMode = callerMode;
  if (ct != nullptr) DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct);
  return ct;
}

KPX_API CtTable *DB_IMPORT_KPX_CT(CtTable *ct, const char *text, char **message, char **markedText) {
  return dbImReadText(ct, text, message, markedText);
}

KPX_API CtTable *DB_IMPORT_KPX_IMBD(const char *text, char **message, int *used) {
  KpxParserState &s = dbImSt();
  if (message) *message = nullptr;
  if (used) *used = 0;
  if (!s.firstCallImbd) {
    s.firstCallImbd = 1;
    DB_CT_UTL_INIT_MARKUSH_DEFS();  // a failed load is reported by the loader
  }
  int callerMode = s.fastMode;
  s.fastMode = 0;
  dbImResetCall();
  s.imbd = 1;
  CtTable *ct = nullptr;
  int ok = 1;
  ok = utlGuardAllocElse(
      "DB_IMPORT_KPX_IMBD",
      [&] {
        // Only the item's own stretch is copied and sized for: the text behind it
        // may be the rest of a long query with many more items.
        const char *from = text != nullptr ? text : "";
        const size_t bound = (size_t)(itemBound(from) - from);
        s.work.assign(from, bound + strnlen(from + bound, kItemLookahead));
        s.text = s.work.c_str();
        s.cur = s.text;
        const char behind = s.work[bound];
        s.work[bound] = '\0';
        ct = dbImNewCt(s.text);
        s.work[bound] = behind;
        if (ct == nullptr) ok = dbImTrace("DB_IMPORT_KPX_IMBD");
        s.result = ct;
        KpxComponentContext ctx;
        ctx.ct = ct;
        ctx.base = 0;
        ctx.atomCount = 0;
        while (ok && *s.cur == '{' && s.cur[1] != '{') ok = dbImMarkush(&ctx, nullptr);
        if (ok && (dbImIsUpper(*s.cur) || (s.cur[0] == '{' && s.cur[1] == '{'))) {
          int atom = dbImAtom(&ctx);
          ok = atom != 0 && dbImChain(&ctx, atom);
        }
        // Named definitions of the item: the pre-pass over what the chain read,
        // when it ends with a block, then the references connected.
        if (ok && s.cur > s.text && s.cur[-1] == '}') {
          char *end = const_cast<char *>(s.cur);
          char saved = *end;
          *end = '\0';
          const char *after = s.cur;
          s.cur = s.text;
          ok = dbImPredefineMarkush();
          *end = saved;
          if (ok) {
            s.cur = after;
            char *first = nullptr;
            DB_CT_CONNECT_REFERENCES(ct, ct, nullptr, &first);
            DB_CT_CONNECT_DEFS(ct, nullptr);
          }
        }
        if (ok && *s.cur == '<') {
          ++s.cur;
          ok = dbImCtAttrs(ct, 0);
        }
        // Undefined references always fail here.
        if (ok) ok = checkUndefined(ct);
        return ok;
      },
      [&] {
        s.message = nullptr;
        return 0;
      });
  s.fastMode = callerMode;
  s.result = nullptr;
  s.imbd = 0;
  if (ok) {
    if (used) *used = (int)(s.cur - s.text);
    return ct;
  }
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(ct);
  UTL_ERROR_POP();
  if (s.message == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_IMPORT_KPX_IMBD");
    return nullptr;
  }
  if (!utlTryAlloc([&] { s.lastMessage = s.message; })) s.lastMessage.clear();
  if (message) *message = &s.lastMessage[0];
  if (used) *used = (int)(s.cur - s.text);
  return nullptr;
}

KPX_API int DB_IMPORT_KPX_ALLOW_UNDEFINED(int flag) {
  KpxParserState &s = dbImSt();
  int previous = s.allowUndefined;
  s.allowUndefined = flag;
  return previous;
}

KPX_API int DB_IMPORT_KPX_SET_DEFAULT_COVER(int cover) {
  dbImSt().defaultCover = cover;
  return cover;
}

KPX_API int DB_IMPORT_KPX_GET_DEFAULT_COVER(void) { return dbImSt().defaultCover; }

}  // extern "C"
