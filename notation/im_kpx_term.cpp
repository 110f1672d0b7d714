// KPX reader: lexical helpers, bracket expressions, the four term readers,
// static bracket items and IS=/NOT= query lists.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "im_kpx_internal.h"

// ---- Lexical helpers ------------------------------------------------------

int dbImIdentifier(std::string &out) {
  // Returns 0 with the cursor unmoved when the text does not start with a letter or underscore, so
  // a caller can try something else. Later characters may also be digits, "." or "-", which makes
  // "a-1.b" the single name "A-1.B". Keyword comparisons elsewhere rely on the upper-casing done
  // here.
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  out.clear();
  if (!dbImIsLetter(*p) && *p != '_') return 0;
  while (dbImIsLetter(*p) || dbImIsDigit(*p) || *p == '_' || *p == '.' || *p == '-') {
    char c = *p++;
    out += dbImIsLower(c) ? (char)(c - 'a' + 'A') : c;
  }
  s.cur = p;
  return 1;
}

// Expects p on the opening quote and returns the position just after the matching one, or nullptr
// if the text ends first. The other kind of quote is ordinary text inside, and a backslash counts
// only directly before the quote character in use.
const char *dbImSkipQuoted(const char *p) {
  char quote = *p++;
  while (*p) {
    if (*p == '\\' && p[1] == quote) {
      p += 2;
      continue;
    }
    if (*p == quote) return p + 1;
    ++p;
  }
  return nullptr;
}

// Reads a quoted string or a bare word. The bare form is upper-cased, the quoted form keeps its
// case and any backslashes. A bare word may be empty and still return 1, so callers that need text
// must test for it themselves.
int dbImString(std::string &out) {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  out.clear();
  if (*p == '"' || *p == '\'') {
    const char *end = dbImSkipQuoted(p);
    if (end == nullptr) {
      // Moving to the end of the text puts the error position where the closing quote was still
      // missing.
      s.cur = p + strlen(p);
      return dbImFail("Non-terminated quoted string detected");
    }
    // end is one past the closing quote, so two characters are quotes: for "AB" in quotes end - p
    // is 4 and 2 characters are copied.
    out.assign(p + 1, (size_t)(end - p - 2));
    s.cur = end;
    return 1;
  }
  while (dbImIsLetter(*p) || dbImIsDigit(*p) || *p == '_' || *p == '.' || *p == '-') {
    char c = *p++;
    out += dbImIsLower(c) ? (char)(c - 'a' + 'A') : c;
  }
  s.cur = p;
  return 1;
}

// Returns 0 without touching value or cursor when no digit is there, which lets callers keep a
// preset default. No sign is accepted; readSigned adds that.
int dbImUnsigned(int *value) {
  KpxParserState &s = dbImSt();
  if (!dbImIsDigit(*s.cur)) return 0;
  long v = 0;
  while (dbImIsDigit(*s.cur)) {
    v = v * 10 + (*s.cur - '0');
    // With a long wider than int, an oversized number is pinned at INT_MAX while its remaining
    // digits are still consumed, so the cursor ends after the whole number.
    if (v > INT_MAX) v = INT_MAX;
    ++s.cur;
  }
  *value = (int)v;
  return 1;
}

// Collects the number into text and converts it at the end. The shared cursor moves only on
// success, because the scan runs on the local p.
int dbImReadDouble(double *value) {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  std::string text;
  if (*p == '+' || *p == '-') text += *p++;
  int digits = 0;
  while (dbImIsDigit(*p)) {
    text += *p++;
    digits = 1;
  }
  if (*p == '.') {
    text += *p++;
    while (dbImIsDigit(*p)) {
      text += *p++;
      digits = 1;
    }
  }
  // A sign or a point alone is no number, while ".5" and "5." both are, since one digit on either
  // side is enough.
  if (!digits) return 0;
  // The exponent is taken only if a digit, or "-" and a digit, follows the E. "1E-3" gives 0.001,
  // but "3E" gives 3 and leaves the cursor on the E.
  if ((*p == 'E' || *p == 'e') && (dbImIsDigit(p[1]) || (p[1] == '-' && dbImIsDigit(p[2])))) {
    text += 'e';
    ++p;
    if (*p == '-') text += *p++;
    while (dbImIsDigit(*p)) text += *p++;
  }
  *value = strtod(text.c_str(), nullptr);
  s.cur = p;
  return 1;
}

namespace {

// Optionally signed integer; 0 when no digits follow (cursor unchanged).
int readSigned(int *value) {
  KpxParserState &s = dbImSt();
  const char *start = s.cur;
  int sign = 1;
  if (*s.cur == '+' || *s.cur == '-') {
    if (*s.cur == '-') sign = -1;
    ++s.cur;
  }
  int v = 0;
  if (!dbImUnsigned(&v)) {
    // Puts back a sign that had no digits after it, so the caller sees the text as it was.
    s.cur = start;
    return 0;
  }
  *value = sign * v;
  return 1;
}

// Integer or the letter F (-9999).
int readSignedOrF(int *value) {
  KpxParserState &s = dbImSt();
  if (*s.cur == 'F' || *s.cur == 'f') {
    ++s.cur;
    *value = -9999;
    return 1;
  }
  return readSigned(value);
}

// Comparison operator of numeric terms.
int readOperator(const std::string &keyword, int *op) {
  // On failure the message is formatted into a buffer of the parser state, not a local one,
  // because s.message keeps pointing at it after the return. The keyword is passed in just for
  // that text.
  KpxParserState &s = dbImSt();
  char c = *s.cur;
  if (c == '=') {
    *op = QueryCompareEq;
    ++s.cur;
    return 1;
  }
  if (c == '>' || c == '<') {
    ++s.cur;
    if (*s.cur == '=') {
      ++s.cur;
      *op = c == '>' ? QueryCompareGe : QueryCompareLe;
    } else {
      *op = c == '>' ? QueryCompareGt : QueryCompareLt;
    }
    return 1;
  }
  if (c == '!') {
    ++s.cur;
    if (*s.cur != '=') {
      snprintf(s.opMsgBuf, sizeof s.opMsgBuf, "Expected an '=' after the '!' in the %s expression", keyword.c_str());
      s.message = s.opMsgBuf;
      return 0;
    }
    ++s.cur;
    *op = QueryCompareNe;
    return 1;
  }
  snprintf(s.opMsgBuf, sizeof s.opMsgBuf, "Expected an '=' after the %s flag", keyword.c_str());
  s.message = s.opMsgBuf;
  return 0;
}

int expectEquals(const char *message) {
  KpxParserState &s = dbImSt();
  if (*s.cur != '=') return dbImFail(message);
  ++s.cur;
  return 1;
}

// A stored entry becomes a leaf; 0 from the setter is a core failure.
int leafOf(KpxTerm *term, int index, const char *reader) {
  if (index == 0) return dbImTrace(reader);
  term->kind = KpxTerm::Leaf;
  term->leaf = index;
  return 1;
}

// Only a Node is released here; a Leaf is an index to an entry already stored in the table.
// Setting the kind to None makes a second call on the same term harmless.
void freeTerm(KpxTerm &term) {
  if (term.kind == KpxTerm::Node) DB_CT_EXPR_DELETE(term.node);
  term.kind = KpxTerm::None;
  term.node = nullptr;
}

// Copies the reference without changing who owns it. The term stays the owner until a join
// succeeds, which is why the error paths still free it after a failed DB_CT_EXPR_ARRAY_ADD.
CtExprChild childOf(const KpxTerm &term) {
  CtExprChild child;
  child.kind = term.kind;
  if (term.kind == KpxTerm::Node) child.value.node = term.node;
  else child.value.leaf = term.leaf;
  return child;
}

// Value of a user attribute after "=": a string, not empty.
int readUserValue(std::string &value) {
  if (!dbImString(value)) return 0;
  // Tells an explicit empty value from a missing one. After NAME="" the character before the
  // cursor is a quote and the empty string is accepted; after a bare NAME= it is the "=" and the
  // reader fails.
  if (value.empty() && dbImSt().cur[-1] != '"' && dbImSt().cur[-1] != '\'')
    return dbImFail("Expected a value for the user-defined attribute");
  return 1;
}

// Markush-atom user values: a double-quoted string without escapes, an
// unquoted run of letters, digits, "_" and "." (upper-cased), or a signed
// number.
int dbImValueString(std::string &value) {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  value.clear();
  if (*p == '"') {
    // The first double quote ends the value, unlike dbImSkipQuoted, which steps over an escaped
    // one.
    const char *close = strchr(p + 1, '"');
    if (close == nullptr) {
      s.cur = p + strlen(p);
      return dbImFail("Non-terminated quoted string detected");
    }
    value.assign(p + 1, (size_t)(close - p - 1));
    s.cur = close + 1;
    return 1;
  }
  if (*p == '+' || *p == '-') {
    value += *p++;
    int dots = 0;
    // Takes at most one point, so "-1.5.2" yields "-1.5" and leaves ".2" to the caller. Unsigned
    // numbers go through the branch below instead.
    while (dbImIsDigit(*p) || (*p == '.' && dots == 0)) {
      if (*p == '.') ++dots;
      value += *p++;
    }
  } else {
    while (dbImIsLetter(*p) || dbImIsDigit(*p) || *p == '_' || *p == '.') {
      char c = *p++;
      value += dbImIsLower(c) ? (char)(c - 'a' + 'A') : c;
    }
  }
  s.cur = p;
  if (value.empty() || value == "+" || value == "-") return dbImFail("Expected a string");
  return 1;
}

// Parses the value letter, an optional modifier and an optional group number, all read first as
// one upper-cased word. For example "R*12" gives the value for R, modifier 1 and group 12.
int readChirality(KpxComponentContext *ctx, int atom, KpxTerm *term) {
  KpxParserState &s = dbImSt();
  if (!expectEquals("Expected an '=' after the chirality atom flag")) return 0;
  std::string v;
  // Scanned by hand because dbImIdentifier would stop at "*" and refuses a word that begins with
  // it.
  while (dbImIsLetter(*s.cur) || dbImIsDigit(*s.cur) || *s.cur == '_' || *s.cur == '.' || *s.cur == '-' ||
         *s.cur == '*') {
    char c = *s.cur++;
    v += dbImIsLower(c) ? (char)(c - 'a' + 'A') : c;
  }
  if (v.empty()) return dbImFail("A stereo attribute was expected: one of [RSDLNIU]");
  // The position in this string is the stored value, so its order has to match the CtChirality
  // constants: A is 0, R is 1, S is 2, up to U at 7.
  static const char letters[] = "ARSDLNIU";
  int value = 0;
  int modifier = 0;
  int group = 0;
  // A modifier without a letter stands for unknown chirality: "*" gives U with modifier 1 and "M"
  // gives U with modifier 2.
  if (v[0] == '*' || v[0] == 'M') {
    value = CtChiralityU;
    modifier = v[0] == '*' ? 1 : 2;
  } else {
    const char *at = strchr(letters, v[0]);
    if (at == nullptr) return dbImFail("Invalid elem chirality value - must be one of [RSDLNIUA]");
    value = (int)(at - letters);
    if (v.size() > 1) {
      switch (v[1]) {
        case 'E': modifier = 0; break;
        case '*':
        case 'R': modifier = 1; break;
        case 'M': modifier = 2; break;
        default: return dbImFail("Invalid elem stereo modifier value - must be one of [ER*M]");
      }
      if (v.size() > 2) {
        long number = 0;
        for (size_t i = 2; i < v.size(); ++i) {
          if (!dbImIsDigit(v[i])) return dbImFail("Invalid stereo group number - must be positive integer.");
          // Stops adding digits once the number has six of them, which prevents overflow on long
          // input. Such a number is already above 65535, so the range check below still refuses
          // it.
          if (number < 100000) number = number * 10 + (v[i] - '0');
        }
        if (number == 0 || number > 65535) return dbImFail("Invalid stereo group number - must be positive integer.");
        group = (int)number;
      }
    }
  }
  if (group > 0) {
    // The list of distinct groups belongs to the parser state, so the limit applies across atoms.
    // A group seen before takes no new slot.
    int known = 0;
    for (int i = 0; i < s.relGroupCount; ++i) known |= s.relGroups[i] == group;
    if (!known) {
      if (s.relGroupCount >= KPX_MAX_REL_GROUPS)
        return dbImFail("Number of different relative groups exceeded max possible number (100).");
      s.relGroups[s.relGroupCount++] = group;
    }
    // A group has no use with modifier 0 or with U, so it is dropped with a warning on stderr and
    // parsing goes on; the attribute itself is still stored, with group 0.
    if (modifier == 0) {
      fputs("*** WARNING: Group number is specified for explicit chiral center.", stderr);
      group = 0;
    } else if (value == CtChiralityU) {
      fputs("*** WARNING: Group number is specified for Unknown chirality.", stderr);
      group = 0;
    }
  }
  // The term keeps kind None, which dbImExpression treats as absent: it drops the term together
  // with its operator.
  if (value == CtChiralityA) return 1;  // stores nothing
  return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(ctx->ct, atom, value, modifier, group), "dbImElemAttrItem");
}

// Selects how readNumericTerm parses the number: signed integer, signed integer or F, unsigned
// integer with a default, or floating point.
enum NumKind { NumSigned, NumSignedOrF, NumUnsignedAbs, NumDouble };

// The atom term readers that take a numeric keyword.
enum { InElem = 1, InRX = 2, InMarkush = 4 };

// A keyword that takes an operator and a number.
struct NumericKeyword {
  const char *keyword;
  int code;
  NumKind kind;
  // Reported when the number is missing or refused. It is empty for NumUnsignedAbs, a kind that
  // has no failing case.
  const char *message;
  // When set, a negative number is an error, except that the -9999 of the letter F still passes
  // for NumSignedOrF.
  int refuseNegative;
  int anyClass;  // stored through the any-class setter by every reader
  // Bit mask of InElem, InRX and InMarkush. A keyword is unknown to a reader whose bit is not set.
  int readers;
};

// Adding a row makes a keyword known to the readers in its mask, which then no longer treat that
// name as a user attribute.
const NumericKeyword kNumericKeywords[] = {
    {"CHARGE", CtAtomFormalCharge, NumSigned, "Expected an integer after the CHARGE= flag", 0, 0,
     InElem | InRX | InMarkush},
    {"FCHARGE", CtAtomFractionalCharge, NumDouble, "Expected a floating-point number after the FCHARGE= flag", 0, 0,
     InElem | InRX | InMarkush},
    {"RBC", CtAtomRbc, NumSignedOrF, "Expected an integer or an 'F' after the RBC= flag", 0, 0, InElem | InMarkush},
    {"TAC", CtAtomTac, NumSignedOrF, "Expected an integer or 'F' after the TAC= flag", 0, 0, InElem | InRX | InMarkush},
    {"HAC", CtAtomHac, NumSignedOrF, "Expected an integer or 'F' after the HAC= flag", 0, 0, InElem | InRX | InMarkush},
    {"HC", CtAtomHc, NumSignedOrF, "Expected a non-negative integer or 'F' after the HC= flag", 1, 0, InElem},
    {"TBO", CtAtomTbo, NumSignedOrF, "Expected an integer or 'F' after the TBO= flag", 0, 0, InElem},
    {"SRC", CtAtomSrc, NumSigned, "Expected a positive integer after the SRC= flag", 1, 0, InElem},
    {"NTC", CtAtomNtc, NumUnsignedAbs, "", 0, 1, InElem | InRX},
    {"HTC", CtAtomHtc, NumUnsignedAbs, "", 0, 1, InRX},
};

// The numeric keyword of that name the reader takes, or nullptr.
const NumericKeyword *numericKeyword(const std::string &keyword, int reader) {
  // The reader mask is part of the match. TBO, for instance, is found for InElem but not for InRX,
  // so on an R/X atom it ends up in readUserAttr as a user-defined name.
  for (const NumericKeyword &n : kNumericKeywords)
    if ((n.readers & reader) && keyword == n.keyword) return &n;
  return nullptr;
}

// keyword, operator and number of a value + op term; the element reader
// stores through the element setter.
int readNumericTerm(CtTable *ct, int atom, const std::string &keyword, const NumericKeyword &n, int reader,
                    KpxTerm *term, const char *readerName) {
  const int code = n.code;
  const char *message = n.message;
  // The element setter is used only when the element reader calls and the row does not ask for the
  // any-class setter. NTC therefore goes through the any-class setter even on an element.
  const int anyClass = n.anyClass || reader != InElem;
  int op = 0;
  if (!readOperator(keyword, &op)) return 0;
  if (n.kind == NumDouble) {
    double d = 0;
    if (!dbImReadDouble(&d)) return dbImFail(message);
    int index =
        anyClass ? DB_CT_SET_ANY_ATOM_ATTR(ct, atom, code, d, op) : DB_CT_SET_ELEM_ATOM_ATTR(ct, atom, code, d, op);
    return leafOf(term, index, readerName);
  }
  int v = 0;
  if (n.kind == NumUnsignedAbs) {
    // A missing number counts as 1: v becomes -1 and abs turns it into 1. "NTC=" and "NTC=1" thus
    // store the same value.
    if (!dbImUnsigned(&v)) v = -1;
    v = abs(v);
  } else if (n.kind == NumSignedOrF) {
    if (!readSignedOrF(&v)) return dbImFail(message);
    // F arrives as -9999 and must get past the sign check, so "HC=F" is accepted while "HC=-1" is
    // refused.
    if (n.refuseNegative && v < 0 && v != -9999) return dbImFail(message);
  } else {
    if (!readSigned(&v)) return dbImFail(message);
    if (n.refuseNegative && v < 0) return dbImFail(message);
  }
  int index =
      anyClass ? DB_CT_SET_ANY_ATOM_ATTR(ct, atom, code, v, op) : DB_CT_SET_ELEM_ATOM_ATTR(ct, atom, code, v, op);
  return leafOf(term, index, readerName);
}

// Expects the cursor on "+" or "-", since anything but "+" is taken as minus. A sign without
// digits means one: "+" stores 1, "-2" stores -2. The any-class setter needs an operator, which is
// equality here.
int readCharge(CtTable *ct, int atom, int anyClass, KpxTerm *term, const char *reader) {
  KpxParserState &s = dbImSt();
  int sign = *s.cur == '+' ? 1 : -1;
  ++s.cur;
  int n = 1;
  if (dbImIsDigit(*s.cur)) dbImUnsigned(&n);
  int index = anyClass ? DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomFormalCharge, sign * n, (int)QueryCompareEq)
                       : DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(ct, atom, sign * n);
  return leafOf(term, index, reader);
}

int readFlag(CtTable *ct, int atom, int code, int negated, int anyClass, KpxTerm *term, const char *reader) {
  // Tells readTerm that the negation is already in the stored value, 0 instead of 1. Without this
  // mark "!R" would also be wrapped in a Not node and be negated twice.
  term->negationUsed = 1;
  int value = negated ? 0 : 1;
  int index =
      anyClass ? DB_CT_SET_ANY_ATOM_ATTR(ct, atom, code, value) : DB_CT_SET_ELEM_ATOM_ATTR(ct, atom, code, value);
  return leafOf(term, index, reader);
}

// A name that is no keyword: user value after "=", else user flag.
int readUserAttr(CtTable *ct, int atom, const std::string &name, int negated, int markushValue, KpxTerm *term,
                 const char *reader) {
  KpxParserState &s = dbImSt();
  if (*s.cur == '=') {
    ++s.cur;
    std::string value;
    // Markush atoms use the narrower value syntax of dbImValueString. Negation before a value is
    // not handled here: negationUsed stays 0, so readTerm wraps the leaf in a Not node.
    if (markushValue ? !dbImValueString(value) : !readUserValue(value)) return 0;
    return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(ct, atom, value.c_str(), name.c_str()), reader);
  }
  term->negationUsed = 1;
  return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_USER_BOOLEAN(ct, atom, negated ? 0 : 1, name.c_str()), reader);
}

void resetTerm(KpxTerm *term) {
  term->kind = KpxTerm::None;
  term->leaf = 0;
  term->node = nullptr;
  term->negationUsed = 0;
}

// Reads one operand: any number of "!", then a parenthesised expression or a single item from the
// reader. A success with kind None means that the item stored nothing and takes no part in the
// expression.
int readTerm(KpxTermReader reader, KpxComponentContext *ctx, int index, KpxTerm *term, int *typeSeen) {
  KpxParserState &s = dbImSt();
  resetTerm(term);
  int negated = 0;
  while (*s.cur == '!') {
    // Each "!" toggles the flag, so "!!R" reads the same as "R".
    negated ^= 1;
    ++s.cur;
  }
  if (*s.cur == '(') {
    // Parentheses and IS/NOT queries share this depth counter, so mixed nesting is bounded as well
    // and recursion cannot grow with the input.
    if (s.depth >= KPX_MAX_DEPTH) return dbImFail("Branches, sub-expressions or IS/NOT queries nested too deeply");
    ++s.cur;
    ++s.depth;
    CtExprNode *node = nullptr;
    int r = dbImExpression(&node, reader, ctx, index, typeSeen);
    --s.depth;
    if (r == 0) return 0;
    if (*s.cur != ')') {
      // The finished inner expression is owned here by now and has to go before the error is
      // returned. When dbImExpression itself fails it has already freed its terms.
      DB_CT_EXPR_DELETE(node);
      return dbImFail("Expected a ')' ");
    }
    ++s.cur;
    // A group whose items all stored nothing leaves the term at None, and a "!" before it then has
    // no effect.
    if (r == 2) return 1;
    term->kind = KpxTerm::Node;
    term->node = node;
  } else if (!reader(ctx, index, negated, term, typeSeen)) {
    return 0;
  }
  // Covers what the reader did not negate itself: value terms and groups. "!(R&F)" becomes a Not
  // over the And node, while "!R" was settled by readFlag.
  if (negated && term->kind != KpxTerm::None && !term->negationUsed) {
    CtExprChild child = childOf(*term);
    CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(CtExprNot, &child, 1);
    if (node == nullptr) {
      freeTerm(*term);
      return dbImTrace("dbImExpression");
    }
    term->kind = KpxTerm::Node;
    term->node = node;
  }
  return 1;
}

}  // namespace

// "IS=" or "NOT=" and a list of queries, each its own CT.
int dbImReadIsNot(KpxComponentContext *ctx, int atom, int code, const std::string &keyword, int negated, KpxTerm *term,
                  const char *reader) {
  // Parses a comma-separated list of structures into tables of their own and stores them on the
  // atom as one attribute. Once the setter succeeds they are no longer freed here; on failure
  // every one of them is deleted, also when it was the setter that refused.
  KpxParserState &s = dbImSt();
  if (negated) return dbImFail("Negation cannot occur before IS/NOT.");
  if (*s.cur != '=') return dbImFailf("Expected an '=' after %s", keyword.c_str());
  ++s.cur;
  if (s.depth >= KPX_MAX_DEPTH) return dbImFail("Branches, sub-expressions or IS/NOT queries nested too deeply");
  // Each list starts without a name space, and the surrounding one returns after it, so what a
  // query sets does not leak into the text that follows.
  std::string savedNameSpace = s.nameSpace;
  int hadNameSpace = s.hasNameSpace;
  dbImDropNameSpace();
  ++s.depth;
  std::vector<CtTable *> queries;
  int ok = 1;
  try {
    for (;;) {
      // A single "{" opens a Markush definition, which is refused, while "{{" is allowed as the
      // start of a query.
      if (*s.cur == '{' && s.cur[1] != '{') {
        ok = dbImFail("Markush definition not allowed in IS/NOT qualifier.");
        break;
      }
      if (!dbImIsUpper(*s.cur) && !(s.cur[0] == '{' && s.cur[1] == '{')) {
        ok = dbImFail("Expected an kpx following IS/NOT");
        break;
      }
      queries.push_back(nullptr);  // room first, so that a made query is always held
      CtTable *query = dbImNewCt(s.cur);
      if (query == nullptr) {
        // Removes the empty slot made above, so the clean-up loops meet only real tables.
        queries.pop_back();
        ok = dbImTrace(reader);
        break;
      }
      queries.back() = query;
      // A context of its own sends the atoms to the query's table instead of ctx->ct. The shared
      // cursor in s carries on through the nested parse.
      KpxComponentContext qctx;
      qctx.ct = query;
      qctx.base = 0;
      qctx.atomCount = 0;
      int first = dbImAtom(&qctx);
      if (first == 0 || !dbImChain(&qctx, first)) {
        ok = dbImTrace(reader);
        break;
      }
      // Links the query to the result under construction, before its own attributes are read.
      if (!DB_CT_SET_CT_ATTR(query, CtCtParent, s.result)) {
        ok = dbImTrace(reader);
        break;
      }
      if (*s.cur == '<') {
        ++s.cur;
        if (!dbImCtAttrs(query, 0)) {
          ok = dbImTrace(reader);
          break;
        }
      }
      // Markush references of the query are bound when their atoms are made;
      // connecting them against the result's definitions comes with the
      // Markush definition blocks.
      if (*s.cur != ',') break;
      ++s.cur;
    }
  } catch (const std::bad_alloc &) {
    // Kept by hand: the shortage passes on to the entry point, which reports it;
    // the queries made so far go here.
    UTL_ERROR_PUSH();
    for (CtTable *query : queries) DB_CT_DELETE_CT(query);
    UTL_ERROR_POP();
    --s.depth;
    throw;
  }
  --s.depth;
  s.nameSpace = savedNameSpace;
  s.hasNameSpace = hadNameSpace;
  int index = 0;
  if (ok) {
    // The setter can refuse the queries with a text of its own. That case is turned into a parser
    // message, kept in the state's buffer so that it outlives this call; a failure without text is
    // traced as a core error.
    char *message = nullptr;
    index = DB_CT_SET_ANY_ATOM_ATTR(ctx->ct, atom, code, (int)queries.size(), queries.data(), &message);
    if (index == 0 && message != nullptr) {
      UTL_ERROR_CLEAR();
      snprintf(s.msgBuf, sizeof s.msgBuf, "%s", message);
      ok = dbImFail(s.msgBuf);
    } else if (index == 0) {
      ok = dbImTrace(reader);
    }
  }
  if (!ok) {
    // With a parser message set, the message carries the failure and the core error stack is
    // emptied. Otherwise the core errors are the report, and the push and pop keep the deletions
    // from disturbing them.
    if (s.message != nullptr) UTL_ERROR_CLEAR();
    UTL_ERROR_PUSH();
    for (CtTable *query : queries) DB_CT_DELETE_CT(query);
    UTL_ERROR_POP();
    return 0;
  }
  return leafOf(term, index, reader);
}

// ---- Expressions ------------------------------------------------------------

int dbImExpression(CtExprNode **result, KpxTermReader reader, KpxComponentContext *ctx, int index, int *typeSeen) {
  // Returns 1 with a node in result that the caller owns, 2 with a null result when no term stored
  // anything, and 0 on failure with all terms freed.
  KpxParserState &s = dbImSt();
  *result = nullptr;
  // While terms is not empty, ops holds one entry less: ops[i] stands between terms[i] and terms[i
  // + 1]. The joining passes below index by this rule.
  std::vector<KpxTerm> terms;
  std::vector<char> ops;
  KpxTerm term;
  int ok = readTerm(reader, ctx, index, &term, typeSeen);
  // The terms read are owned here until they are joined: a failed push frees
  // them (the one just read included) and the entry point reports it.
  try {
    if (ok && term.kind != KpxTerm::None) terms.push_back(term);
    while (ok && (*s.cur == '&' || *s.cur == '|' || *s.cur == ';')) {
      char op = *s.cur++;
      ok = readTerm(reader, ctx, index, &term, typeSeen);
      // A failure ends the loop through its condition. An empty term disappears with the operator
      // before it: in "R&S=A;F" on an element the terms are R and F, joined by ";".
      if (!ok || term.kind == KpxTerm::None) continue;
      // If nothing has been kept so far, the operator has no left operand and is dropped, which
      // keeps the two lists in step.
      if (!terms.empty()) ops.push_back(op);
      terms.push_back(term);
    }
  } catch (const std::bad_alloc &) {
    // Kept by hand: the terms go here and the shortage passes on to the entry point.
    if (term.kind == KpxTerm::Node && (terms.empty() || terms.back().node != term.node)) freeTerm(term);
    for (KpxTerm &t : terms) freeTerm(t);
    throw;
  }
  if (ok && terms.empty()) return 2;
  // Listed from tightest to loosest. "&" and ";" both mean And but bind differently: "A&B|C" is (A
  // and B) or C, whereas "A;B|C" is A and (B or C).
  static const struct {
    char symbol;
    int op;
  } levels[3] = {{'&', CtExprAnd}, {'|', CtExprOr}, {';', CtExprAnd}};
  // One left-to-right pass per level, so runs nest to the left.
  for (int level = 0; ok && level < 3; ++level) {
    std::vector<KpxTerm> joined;
    std::vector<char> rest;
    try {
      joined.reserve(terms.size());  // the pushes below then cannot fail
      rest.reserve(ops.size());
    } catch (const std::bad_alloc &) {
      // Kept by hand: the terms go here and the shortage passes on to the entry point.
      for (KpxTerm &t : terms) freeTerm(t);
      throw;
    }
    joined.push_back(terms[0]);
    size_t i = 0;
    for (; i < ops.size(); ++i) {
      // An operator of another level is kept for a later pass, and its right operand becomes the
      // new left operand candidate.
      if (ops[i] != levels[level].symbol) {
        rest.push_back(ops[i]);
        joined.push_back(terms[i + 1]);
        continue;
      }
      // The last joined term is the left operand and is replaced by the new node, which then holds
      // both children. "A&B&C" becomes And(And(A, B), C).
      CtExprChild pair[2] = {childOf(joined.back()), childOf(terms[i + 1])};
      CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(levels[level].op, pair, 2);
      if (node == nullptr) {
        ok = dbImTrace("dbImExpression");
        break;
      }
      joined.back().kind = KpxTerm::Node;
      joined.back().node = node;
    }
    if (!ok) {
      // Terms not yet joined stay to be freed with the joined ones.
      for (size_t j = i + 1; j < terms.size(); ++j) joined.push_back(terms[j]);
    }
    // Also done after a failure, so that the clean-up at the end finds every remaining term in
    // terms, each exactly once.
    terms.swap(joined);
    ops.swap(rest);
  }
  // Every operator has been used by now, so one term is left. A lone leaf is wrapped in an And
  // with one child because callers expect a node, as for "(R)".
  if (ok && terms[0].kind == KpxTerm::Leaf) {
    CtExprChild child = childOf(terms[0]);
    CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &child, 1);
    if (node == nullptr) ok = dbImTrace("dbImExpression");
    else {
      terms[0].kind = KpxTerm::Node;
      terms[0].node = node;
    }
  }
  if (!ok) {
    for (KpxTerm &t : terms) freeTerm(t);
    // The trace is added for core failures only; with a parser message set, that message is the
    // report.
    if (s.message == nullptr) UTL_ERROR_ADD_TRACE("dbImExpression");
    return 0;
  }
  *result = terms[0].node;
  return 1;
}

// Reads items separated by ";" without operators, parentheses or negation. The terms are thrown
// away because the reader's setter has already stored the attribute in the table. After a ";"
// another item is required, and the reader fails if there is none.
int dbImTermList(KpxTermReader reader, KpxComponentContext *ctx, int index, int *typeSeen) {
  KpxParserState &s = dbImSt();
  for (;;) {
    KpxTerm term;
    resetTerm(&term);
    if (!reader(ctx, index, 0, &term, typeSeen)) return 0;
    if (*s.cur != ';') return 1;
    ++s.cur;
  }
}

// ---- Term readers ------------------------------------------------------------

int dbImElemAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen) {
  static const char *const R = "dbImElemAttrItem";
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  char c = *s.cur;
  if (c == '+' || c == '-') return readCharge(ct, atom, 0, term, R);
  // Shorthand for a doublet radical. It is tested before the identifier, which cannot begin with
  // "*".
  if (c == '*') {
    ++s.cur;
    return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_RADICAL(ct, atom, CtSpinDoublet), R);
  }
  std::string kw;
  if (!dbImIdentifier(kw)) return dbImFail("A elemental atom  attribute was expected");
  // In the fast modes only charge signs, "*", I, S and SPIN keep their special meaning. Other
  // names, such as R or CHARGE, fall through to readUserAttr and are stored as user attributes.
  int full = s.fastMode == 0;
  if (full && (kw == "C" || kw == "N")) return dbImFail("Covering attribute is a fixed attribute");
  if (kw == "I") {
    if (!expectEquals("Expected an '=' after the Isotope (I) flag")) return 0;
    int mass = 0;
    if (!dbImUnsigned(&mass)) return dbImFail("Expected a non-negative integer after the I= (Isotope) flag");
    return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(ct, atom, mass), R);
  }
  if (kw == "S") return readChirality(ctx, atom, term);
  if (kw == "SPIN") {
    if (!expectEquals("Expected an '=' after the spin atom flag")) return 0;
    std::string v;
    dbImIdentifier(v);
    // Only the first letter counts, so "D" and "DOUBLET" are the same; a missing value is refused
    // like a wrong one.
    const char *at = v.empty() ? nullptr : strchr("NSDT", v[0]);
    if (at == nullptr) return dbImFail("Invalid elem spin value - must be one of [NSDT]");
    return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR_RADICAL(ct, atom, (int)(at - "NSDT")), R);
  }
  if (full) {
    if (kw == "R") return readFlag(ct, atom, CtAtomMustBeInRing, negated, 0, term, R);
    if (kw == "F") return readFlag(ct, atom, CtAtomF, negated, 0, term, R);
    if (kw == "M") return readFlag(ct, atom, CtAtomMustBeMapped, negated, 0, term, R);
    if (kw == "IS") return dbImReadIsNot(ctx, atom, CtAtomIs, kw, negated, term, R);
    if (kw == "NOT") return dbImReadIsNot(ctx, atom, CtAtomNot, kw, negated, term, R);
    if (kw == "CC") {
      if (!expectEquals("Expected an '=' after the chiral center atom flag")) return 0;
      std::string v;
      dbImIdentifier(v);
      // As with SPIN, the first letter alone decides and an empty value is an error.
      const char *at = v.empty() ? nullptr : strchr("IRXM", v[0]);
      if (at == nullptr) return dbImFail("Invalid chiral center value - must be one of [IRXM]");
      return leafOf(term, DB_CT_SET_ELEM_ATOM_ATTR(ct, atom, CtAtomChiralCenter, (int)(at - "IRXM") + 1), R);
    }
    if (const NumericKeyword *n = numericKeyword(kw, InElem)) return readNumericTerm(ct, atom, kw, *n, InElem, term, R);
  }
  (void)typeSeen;
  return readUserAttr(ct, atom, kw, negated, 0, term, R);
}

int dbImRXAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen) {
  static const char *const R = "dbImRXAttrItem";
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  char c = *s.cur;
  if (c == '+' || c == '-') return readCharge(ct, atom, 1, term, R);
  std::string kw;
  if (!dbImIdentifier(kw)) return dbImFail("An R/X Group attribute was expected");
  // Unlike the element reader, this one pays no regard to fastMode, and its attributes go through
  // the any-class setter, apart from the user-defined ones.
  if (const NumericKeyword *n = numericKeyword(kw, InRX)) return readNumericTerm(ct, atom, kw, *n, InRX, term, R);
  if (kw == "F") return readFlag(ct, atom, CtAtomF, negated, 1, term, R);
  // R is the ring flag only for atoms of class CtAtomRxGroup. On other atoms handled here it falls
  // through and becomes a user attribute.
  if (kw == "R" && DB_CT_GET_ATOM_CLASS(ct, atom) == CtAtomRxGroup)
    return readFlag(ct, atom, CtAtomMustBeInRing, negated, 1, term, R);
  if (kw == "IS") return dbImReadIsNot(ctx, atom, CtAtomIs, kw, negated, term, R);
  if (kw == "NOT") return dbImReadIsNot(ctx, atom, CtAtomNot, kw, negated, term, R);
  if (kw == "MW") {
    if (*s.cur != '=') return dbImFailf("Expected an '=' after %s", kw.c_str());
    ++s.cur;
    CtRange *range = nullptr;
    if (!DB_CT_RANGE_PARSE(s.cur, &range)) {
      // A malformed range is the input's fault and becomes a parser message; any other error is
      // passed on as a core failure.
      if (UTL_ERROR_IS("INVALID-RANGE")) {
        UTL_ERROR_CLEAR();
        return dbImFail("Expected MW range specification.");
      }
      return dbImTrace(R);
    }
    int index = DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomMolWeight, range);
    // The range is released before the index is checked, so a refused attribute does not leak it.
    // The loop after it then moves the cursor over the range text, for example "100-200".
    DB_CT_RANGE_DELETE_RANGE(range);
    while (dbImIsDigit(*s.cur) || *s.cur == '*' || *s.cur == '-' || *s.cur == '.') ++s.cur;
    return leafOf(term, index, R);
  }
  (void)typeSeen;
  return readUserAttr(ct, atom, kw, negated, 0, term, R);
}

int dbImMarkushAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen) {
  static const char *const R = "dbImMarkushAttrItem";
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  char c = *s.cur;
  if (c == '+' || c == '-') return readCharge(ct, atom, 1, term, R);
  std::string kw;
  if (!dbImIdentifier(kw)) return dbImFail("A markush atom attribute was expected");
  // These names are refused outright, since otherwise they would pass as user attributes at the
  // end of this reader.
  if (kw == "C" || kw == "N") return dbImFail("Covering attribute is a fixed attribute");
  if (kw == "S") return dbImFail("Illegal chiral attribute on markush atom");
  if (kw == "I") return dbImFail("Illegal isotope attribute on markush atom");
  if (kw == "R") return readFlag(ct, atom, CtAtomMustBeInRing, negated, 1, term, R);
  if (kw == "F") return readFlag(ct, atom, CtAtomF, negated, 1, term, R);
  if (kw == "IS") return dbImReadIsNot(ctx, atom, CtAtomIs, kw, negated, term, R);
  if (kw == "NOT") return dbImReadIsNot(ctx, atom, CtAtomNot, kw, negated, term, R);
  if (const NumericKeyword *n = numericKeyword(kw, InMarkush))
    return readNumericTerm(ct, atom, kw, *n, InMarkush, term, R);
  (void)typeSeen;
  return readUserAttr(ct, atom, kw, negated, 1, term, R);
}

int dbImBondAttrItem(KpxComponentContext *ctx, int bond, int negated, KpxTerm *term, int *typeSeen) {
  static const char *const R = "dbImBondAttrItem";
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  std::string kw;
  if (!dbImIdentifier(kw)) return dbImFail("A bond attribute was expected");
  if (kw == "S") {
    if (!expectEquals("Expected an '=' after the stereo bond flag")) return 0;
    std::string v;
    // Read by hand because "*" is not part of an identifier. "U*" and a lone "*" are the same
    // value, and an empty word is refused.
    while (dbImIsLetter(*s.cur) || *s.cur == '*') {
      char c = *s.cur++;
      v += dbImIsLower(c) ? (char)(c - 'a' + 'A') : c;
    }
    int value = 0;
    if (v.size() == 1 && strchr("CTEZNIU", v[0]) != nullptr) value = (int)(strchr("CTEZNIU", v[0]) - "CTEZNIU") + 1;
    else if (v == "U*" || v == "*") value = CtBondStereoUStar;
    else return dbImFail("Invalid bond stereo value - must be one of [CTEZNIU*]");
    return leafOf(term, DB_CT_SET_BOND_ATTR_BOND_STEREO(ct, bond, value), R);
  }
  if (kw == "R") {
    term->negationUsed = 1;
    return leafOf(term, DB_CT_SET_BOND_ATTR(ct, bond, CtBondMustBeInRing, negated ? 0 : 1), R);
  }
  if (kw == "TYPE") {
    if (!expectEquals("Expected an '='  after the bond type flag")) return 0;
    int type = 0;
    // One symbol or digit is enough for the built-in types, so "TYPE=2" and "TYPE==" both mean
    // double. Anything else leaves type at 0 and is read as a word.
    switch (*s.cur) {
      case '-':
      case '1': type = CtBondSingle; break;
      case '=':
      case '2': type = CtBondDouble; break;
      case '#':
      case '3': type = CtBondTriple; break;
      case ':': type = CtBondAromatic; break;
      default: break;
    }
    if (type != 0) {
      ++s.cur;
    } else {
      type = 0;
      std::string v;
      if (!dbImString(v)) return 0;
      if (v.empty()) return dbImFail("Expected a bond type specificiation");
      // Unquoted words arrive upper-cased, so single matches in any case. A quoted "single" keeps
      // its lower case, matches nothing here and is stored as a user type.
      if (v == "SINGLE") type = CtBondSingle;
      else if (v == "DOUBLE") type = CtBondDouble;
      else if (v == "TRIPLE") type = CtBondTriple;
      else if (v == "AROMATIC") type = CtBondAromatic;
      else if (v == "ANY") return dbImFail("Illegal use of 'Any' bond type");
      if (type == 0) {
        // Reports to the caller that the bond text named a type, for user types as well as
        // built-in ones. Callers that do not need this pass a null pointer.
        if (typeSeen) *typeSeen = 1;
        return leafOf(term, DB_CT_SET_BOND_ATTR(ct, bond, CtBondUserType, v.c_str()), R);
      }
    }
    if (typeSeen) *typeSeen = 1;
    return leafOf(term, DB_CT_SET_BOND_TYPE(ct, bond, type), R);
  }
  if (kw == "RC") {
    if (!expectEquals("Expected an '=' after the reaction center flag")) return 0;
    std::string v;
    if (!dbImString(v)) return 0;
    int value;
    // The comparison is with upper case: an unquoted c works, a quoted "c" does not.
    if (v == "C") value = CtBondRCTypeChanged;
    else if (v == "X") value = CtBondRCCreatedBroken;
    else if (v == "N") value = CtBondRCIsNotCenter;
    else return dbImFail("Ilegal reaction center value - must be one of C,N or X");
    return leafOf(term, DB_CT_SET_BOND_ATTR(ct, bond, CtBondReactionCenter, value), R);
  }
  if (*s.cur == '=') {
    ++s.cur;
    std::string value;
    if (!readUserValue(value)) return 0;
    return leafOf(term, DB_CT_SET_BOND_ATTR(ct, bond, CtBondUserValue, value.c_str(), kw.c_str()), R);
  }
  term->negationUsed = 1;
  return leafOf(term, DB_CT_SET_BOND_ATTR(ct, bond, CtBondUserFlag, negated ? 0 : 1, kw.c_str()), R);
}

// ---- Static bracket items ------------------------------------------------------

int dbImMarkushFixedAttr(KpxComponentContext *ctx, int atom, int storeOrder) {
  // Reads the leading static items: tag, "#" and map number, V=, N and C=. If the first item is
  // none of these, it returns 1 with the cursor back at the start, so the caller can read the same
  // text in another way.
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  int haveTag = 0;
  int haveOrder = 0;
  int haveNonCovering = 0;
  int haveCover = 0;
  // In this mode V, N and C are not static items: the cursor goes back to the name and the call
  // succeeds, even after earlier items. Tags and map numbers are still read.
  int elementFast = s.fastMode && !storeOrder;
  for (int item = 0;; ++item) {
    const char *start = s.cur;
    if (dbImIsDigit(*s.cur)) {
      int tag = 0;
      dbImUnsigned(&tag);
      // Zero is not a valid tag. As the first item it is left unread for the caller; after a ";"
      // it is an error, because a static item was required there.
      if (tag == 0) {
        s.cur = start;
        if (item == 0) return 1;
        return dbImFail("Expected a static atom attribute");
      }
      if (haveTag) {
        s.cur = start;
        return dbImFail("Atom tag was specified twice");
      }
      haveTag = 1;
      dbImSetTag(ctx, atom, tag);
    } else if (*s.cur == '#' && dbImIsDigit(s.cur[1])) {
      ++s.cur;
      int map = 0;
      dbImUnsigned(&map);
      if (map == 0) {
        s.cur = start;
        if (item == 0) return 1;
        return dbImFail("Expected a static atom attribute");
      }
      if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomMapNumber, map)) return dbImTrace("dbImMarkushFixedAttr");
    } else {
      int negated = 0;
      if (*s.cur == '!') {
        negated = 1;
        ++s.cur;
      }
      std::string kw;
      if (!dbImIdentifier(kw)) {
        s.cur = start;
        if (item == 0) return 1;
        return dbImFail("Expected a static atom attribute");
      }
      if (elementFast || (kw != "V" && kw != "N" && kw != "C")) {
        // The name, and a "!" before it, are put back, so that another reader can take the item
        // whole.
        s.cur = start;
        if (item == 0 || elementFast) return 1;
        return dbImFail("Static Markush attribute expected");
      }
      if (kw == "V") {
        if (negated) return dbImFail("Negation operator (!) cannot occur before a bonding order attribute");
        if (haveOrder) return dbImFail("Bonding Order attribute (v=) specified twice");
        haveOrder = 1;
        if (!expectEquals("Expected an equal sign after a bonding order (v=) specifier")) return 0;
        // The list keeps its written order: "V=2,1,3" gives 2, 1, 3. Zero and missing entries are
        // refused.
        std::vector<int> orders;
        for (;;) {
          int v = 0;
          if (!dbImUnsigned(&v) || v == 0) return dbImFail("Expected a positive integer in a bond ordering list");
          orders.push_back(v);
          if (*s.cur != ',') break;
          ++s.cur;
        }
        // Without storeOrder the list is checked for syntax but not stored.
        if (storeOrder && !DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomBondOrder, (int)orders.size(), orders.data()))
          return dbImTrace("dbImMarkushFixedAttr");
      } else if (kw == "N") {
        if (haveNonCovering) return dbImFail("Noncovering attribute (N) specified twice");
        haveNonCovering = 1;
        // "!N" is stored as an explicit 0, which differs from leaving the attribute out.
        if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomNonCovering, negated ? 0 : 1))
          return dbImTrace("dbImMarkushFixedAttr");
      } else {
        if (negated) return dbImFail("Negation operator (!) cannot occur before a covered atom attribute");
        if (haveCover) return dbImFail("Covered attribute (c=[NYO]) specified twice");
        haveCover = 1;
        if (!expectEquals("Expected an equal sign after a covered attribute")) return 0;
        int cover;
        switch (*s.cur) {
          case 'Y':
          case 'y': cover = CtCoverY; break;
          case 'N':
          case 'n': cover = CtCoverN; break;
          case 'O':
          case 'o': cover = CtCoverO; break;
          default: return dbImFail("Expected one of [Y,N,O] after a covered atom attribute");
        }
        ++s.cur;
        if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomCovered, cover)) return dbImTrace("dbImMarkushFixedAttr");
      }
    }
    // In fast mode 2 with storeOrder set, whatever remains of the item is skipped up to the next
    // ";", ":" or "]", so extra text after a valid item is tolerated instead of reported below.
    if (s.fastMode == 2 && !elementFast) {
      while (*s.cur && *s.cur != ';' && *s.cur != ':' && *s.cur != ']') ++s.cur;
    }
    // At the end of the text the bracket reader reports the open bracket.
    if (*s.cur == ':' || *s.cur == ']' || *s.cur == '\0') return 1;
    if (*s.cur != ';') return dbImFail("Expected one of :]; after a static atom attribute");
    ++s.cur;
  }
}
