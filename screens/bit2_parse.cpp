// Parser of the screen-definition language: recursive descent over one line,
// each completed statement defined at once on the screen being built; and
// the two readers (stream and text).
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "bit2_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

// The screen the parser adds definitions to (not owned).
static void dbBit2ParseSetScreen(Bit2Screen *screen);

namespace {

Bit2Screen *gScreen = nullptr;  // the screen being built (not owned)

enum ParseResult { kAccepted = 0, kSyntaxError = 1, kOutOfMemory = 2 };

// One token of lookahead, read only when needed: the pattern state must be
// selected before the token after "KPX =" is scanned.
struct Parser {
  int token = -2;  // -2: none read
  int peek() {
    if (token == -2) token = BIT2_PARSElex();
    return token;
  }
  void take() { token = -2; }
  bool accept(int code) {
    if (peek() != code) return false;
    take();
    return true;
  }
};

struct Failure {
  int result;
};

[[noreturn]] void syntaxError(Parser &p) {
  if (p.peek() != kBit2LexFailure) DB_BIT2_SYNTAX_ERROR("syntax error");
  else ++BIT2_PARSEnerrs;
  throw Failure{kSyntaxError};
}

int number(Parser &p) {
  if (p.peek() != Bit2TokNumber) syntaxError(p);
  const int value = BIT2_PARSElval;
  p.take();
  return value;
}

void range(Parser &p, int &first, int &last) {
  first = last = number(p);
  if (p.accept('-')) last = number(p);
}

// A shortage ends the parse with the error pending; any other failure of a
// step was printed by it and is no syntax error.
void checkShortage() {
  if (UTL_ERROR_IS_SET() && UTL_ERROR_IS("OUT_OF_MEMORY")) throw Failure{kOutOfMemory};
  UTL_ERROR_CLEAR();
}

void defined(int id) {
  if (id == 0) checkShortage();
}

void byLength(Parser &p) {
  int first, last, minimum, maximum;
  range(p, first, last);
  range(p, minimum, maximum);
  int flags = Bit2AtomTypes | Bit2BondTypes;
  for (;;) {
    switch (p.peek()) {
      case Bit2TokAtomTypes: flags |= Bit2AtomTypes; break;
      case Bit2TokNoAtomTypes: flags &= ~Bit2AtomTypes; break;
      case Bit2TokBondTypes: flags |= Bit2BondTypes; break;
      case Bit2TokNoBondTypes: flags &= ~Bit2BondTypes; break;
      case Bit2TokHydrogens: flags |= Bit2Hydrogens; break;
      case Bit2TokEssentialHydrogens:  // the flags word has no value for essential hydrogens
      case Bit2TokNoHydrogens: flags &= ~Bit2Hydrogens; break;
      case Bit2TokConnectionPoints: flags |= Bit2ConnectionPoints; break;
      case Bit2TokNoConnectionPoints: flags &= ~Bit2ConnectionPoints; break;
      default: defined(DB_BIT2_DEFINE_FPRINT(gScreen, Bit2ByLength, first, last, minimum, maximum, &flags)); return;
    }
    p.take();
  }
}

void byKpx(Parser &p) {
  int first, last;
  range(p, first, last);
  if (!p.accept(Bit2TokKpx)) syntaxError(p);
  if (p.peek() != '=') syntaxError(p);
  p.take();
  DB_BIT2_SET_LEX_STATE(1);
  if (p.peek() != Bit2TokPattern) syntaxError(p);
  DB_BIT2_SET_LEX_STATE(0);
  CtTable *pattern = nullptr;
  if (BIT2_PARSEleng > 0) {
    pattern = DB_IMPORT_KPX(BIT2_PARSEtext);
    if (pattern == nullptr || !DB_CT_NORM_AROM(pattern)) {
      UTL_ERROR_PUSH();
      if (pattern != nullptr) DB_CT_DELETE_CT(pattern);
      UTL_ERROR_POP();
      pattern = nullptr;
      checkShortage();
      DB_BIT2_SYNTAX_ERROR("Invalid KPX");
    }
  }
  p.take();
  int control = 4;
  switch (p.peek()) {
    case Bit2TokAll: control = 0; break;
    case Bit2TokNoTrivialRedundancy: control = 1; break;
    case Bit2TokMutuallyExclusive: control = 2; break;
    case Bit2TokNoDuplicates: control = 4; break;
    default: control = -1; break;
  }
  if (control >= 0) p.take();
  else control = 4;
  if (pattern == nullptr) return;  // the statement defines nothing
  const int id = DB_BIT2_DEFINE_FPRINT(gScreen, Bit2ByKpx, first, last, pattern, control);
  if (id == 0) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(pattern);
    UTL_ERROR_POP();
  }
  defined(id);
}

void byMacro(Parser &p) {
  int first, last;
  range(p, first, last);
  if (p.peek() != Bit2TokName) syntaxError(p);
  std::string name = BIT2_PARSEtext;
  p.take();
  defined(DB_BIT2_DEFINE_FPRINT(gScreen, Bit2ByMacro, first, last, name.c_str()));
}

void indexedBits(Parser &p) {
  bool any = false;
  for (;;) {
    if (p.accept('*')) {
    } else if (p.peek() == Bit2TokNumber) {
      p.take();
      if (p.accept('-') && !p.accept('*')) number(p);
    } else {
      break;
    }
    any = true;
  }
  if (!any) syntaxError(p);
}

void statement(Parser &p) {
  const int keyword = p.peek();
  p.take();
  switch (keyword) {
    case Bit2TokIndexedBits: indexedBits(p); break;
    case Bit2TokByLength: byLength(p); break;
    case Bit2TokByKpx: byKpx(p); break;
    case Bit2TokByMacro: byMacro(p); break;
    default: p.token = keyword; syntaxError(p);
  }
}

// Parses the logical lines of a definition into screen; returns the result
// of the last line, or -1 when there was none.
int parseLines(Bit2Screen *screen, const std::vector<std::string> &lines) {
  int last = -1;
  dbBit2ParseSetScreen(screen);
  for (const std::string &line : lines) {
    if (!DB_BIT2_INIT_LEX(line.c_str())) {
      last = kOutOfMemory;
      break;
    }
    last = BIT2_PARSEparse();
  }
  dbBit2ParseSetScreen(nullptr);
  return last;
}

// The readers' common frame: a new screen, the logical lines that
// readLines collects parsed into it, and nothing kept from a failed parse.
// The stream reader also counts syntax errors afresh and refuses a
// definition that has any.
template <typename ReadLines>
Bit2Screen *parseScreen(bool refuseSyntaxErrors, ReadLines readLines) {
  static const char kFn[] = "DB_BIT2_PARSE_2DSCREEN";
  Bit2Screen *screen = DB_BIT2_CREATE_2DSCREEN();
  if (screen == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return nullptr;
  }
  if (refuseSyntaxErrors) BIT2_PARSEnerrs = 0;
  int last = -1;
  last = utlGuardAllocElse(
      kFn,
      [&] {
        std::vector<std::string> lines;
        readLines(lines);
        return parseLines(screen, lines);
      },
      [] {
        dbBit2ParseSetScreen(nullptr);
        return kOutOfMemory;
      });
  const bool valid = !refuseSyntaxErrors || DB_BIT2_VALID_2D_SCREEN();
  if (last == kAccepted && valid) return screen;
  DB_BIT2_DELETE_2DSCREEN(screen);  // a failed parse keeps nothing
  if (last == kOutOfMemory) UTL_ERROR_ADD_TRACE(kFn);
  return nullptr;
}

}  // namespace

static void dbBit2ParseSetScreen(Bit2Screen *screen) { gScreen = screen; }

extern "C" {

KPX_API int BIT2_PARSEparse(void) {
  Parser p;
  try {
    return utlGuardAllocElse(
        "BIT2_PARSEparse",
        [&] {
          do {
            statement(p);
          } while (p.peek() != 0);
          return kAccepted;
        },
        [] {
          DB_BIT2_SET_LEX_STATE(0);
          DB_BIT2_SYNTAX_ERROR("memory exhausted");
          return kOutOfMemory;
        });
  } catch (const Failure &failure) {
    DB_BIT2_SET_LEX_STATE(0);
    return failure.result;
  }
}

KPX_API void DB_BIT2_INIT_BITS_PARSER(void) { BIT2_PARSEnerrs = 0; }

KPX_API int DB_BIT2_VALID_2D_SCREEN(void) {
  const int errors = BIT2_PARSEnerrs;
  if (errors != 0) fprintf(stderr, "Number of syntax errors: %d \n", errors);
  BIT2_PARSEnerrs = 0;
  return errors == 0;
}

KPX_API Bit2Screen *DB_BIT2_PARSE_2DSCREEN(FILE *stream) {
  return parseScreen(true, [stream](std::vector<std::string> &lines) {
    char *line = nullptr;
    if (stream != nullptr)
      while (UTL_SCAN_LINE(stream, "\\", "#", &line) >= 0)
        if (line[strspn(line, " \t\r\n")] != '\0') lines.emplace_back(line);  // blank lines hold no statement
  });
}

KPX_API Bit2Screen *DB_BIT2_PARSE_2DSCREEN_CHAR(char *text) {
  return parseScreen(false, [text](std::vector<std::string> &lines) {
    // Works on a copy: the caller's text stays as it was.
    std::string whole = text != nullptr ? text : "";
    whole = whole.substr(0, whole.find('\x1a'));
    for (size_t from = 0; from <= whole.size();) {
      size_t end = whole.find('\n', from);
      if (end == std::string::npos) end = whole.size();
      std::string line = whole.substr(from, end - from);
      if (end < whole.size() && !line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() >= 2 && line[0] != '#') lines.push_back(std::move(line));
      from = end + 1;
    }
  });
}

}  // extern "C"
