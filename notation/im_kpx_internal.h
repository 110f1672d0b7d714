// Private state and readers of the KPX reader, shared by notation/im_kpx*.cpp.
//
// Data model. A text is read from a working copy in the module record: blanks outside double
// quotes are dropped first (the fast modes and the one-item reader read the copy as it is; the
// one-item reader copies, and sizes its CT for, only the stretch its item can take), and
// the cursor marks how far reading has come and, on a failure, the error position. A first pass
// looks for a reaction arrow (not in the fast modes) and for several CTs; named Markush
// definitions are made by a pre-pass over the whole text, so references may stand before their
// definitions. Each CT being filled (a component, a Markush part, an IS=/NOT= query) has a
// KpxComponentContext: its base is the atom count the CT had before, atoms are the core's 1-based
// numbers, and ring-closure tags are kept by 0-based position within the context and as tag to
// owner. Expression leaves are 1-based attribute entries. Nesting of branches, sub-expressions,
// queries and definitions is bounded by KPX_MAX_DEPTH.
//
// Ownership. Everything read is built through the core's calls, on the tracked heap. A new CT goes
// to the caller; a component is made a child of the result as soon as it exists, so a failure
// frees it with the result. A failed DB_IMPORT_KPX_CT cuts the caller's CT back to what it held
// (atoms, bonds, children, attributes and definitions, kind, anchor, reactant count). Inner
// readers release what they hold before an exception passes on. The working copies and messages
// are standard strings in the module record, reused from call to call; the message and marked text
// handed to a caller are lent until the next failure.
//
// Module state. The library serves one thread at a time, so the reader has one KpxParserState for
// the process, made at first use and kept: the settings (fast mode, undefined Markush references
// allowed, on by default, default cover), the per-call state that dbImResetCall clears, the cache
// of element symbols and the message buffers. The first call loads the standard Markush
// definitions, which are themselves read by this reader, before it copies the caller's text.
//
// Failures. A syntax error records a message (dbImFail, dbImFailf) and returns 0 through the
// readers with the cursor left at the fault; an error the core raised on the way is cleared, and
// the entry point hands message and marked text (the text with "****Error****" at the cursor) to
// the caller, or prints the text, the marked text and the message on the standard error stream. A
// core failure keeps the core's error pending: each reader adds its trace (dbImTrace, only while
// no message is set) and the entry point answers nullptr. std::bad_alloc reaches the entry point,
// which drops any message and turns it into the allocation failure (the tracked heap's
// OUT_OF_MEMORY). A CT is never handed back with an error of the call pending: one raised on the
// way is printed and cleared (an error pending at entry is left as it was).
#ifndef KPXCHEM_NOTATION_IM_KPX_INTERNAL_H
#define KPXCHEM_NOTATION_IM_KPX_INTERNAL_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"

// Nesting of branches, sub-expressions and IS=/NOT= queries is bounded so that
// no text can exhaust the stack.
enum { KPX_MAX_DEPTH = 200, KPX_MAX_REL_GROUPS = 100 };
// Branches are read without recursion; their bound only refuses absurd texts early, far above
// what real structures reach.
enum { KPX_MAX_BRANCH_DEPTH = 50000 };

// Ints by index from 0, zero until set, grown on demand. The first kLocal
// live inside the object, so that most texts need no allocation for them.
template <size_t kLocal>
class KpxIntTable {
 public:
  int get(size_t i) const { return i >= size_ ? 0 : size_ <= kLocal ? local_[i] : heap_[i]; }
  void set(size_t i, int value) {
    if (i >= size_) grow(i + 1);
    (size_ <= kLocal ? local_ : heap_.data())[i] = value;
  }

 private:
  void grow(size_t n) {
    if (n <= kLocal) {
      for (size_t k = size_; k < n; ++k) local_[k] = 0;
    } else {
      if (size_ <= kLocal) heap_.assign(local_, local_ + size_);
      heap_.resize(n, 0);
    }
    size_ = n;
  }
  int local_[kLocal];
  std::vector<int> heap_;
  size_t size_ = 0;
};

// Tag -> the atom that carries it (0: none). Tags are numbered from 1 in
// text order, so a flat table holds nearly all; the rare large ones go to a
// map.
class KpxTagOwners {
 public:
  int find(int tag) const {
    if (flat(tag)) return flat_.get((size_t)tag);
    auto it = large_.find(tag);
    return it == large_.end() ? 0 : it->second;
  }
  void set(int tag, int atom) {
    if (flat(tag)) flat_.set((size_t)tag, atom);
    else large_[tag] = atom;
  }
  void erase(int tag) {
    if (flat(tag)) flat_.set((size_t)tag, 0);
    else large_.erase(tag);
  }

 private:
  static bool flat(int tag) { return tag >= 0 && tag < 1024; }
  KpxIntTable<16> flat_;
  std::unordered_map<int, int> large_;
};

// One CT being filled: a component, a Markush part, an IS=/NOT= query.
struct KpxComponentContext {
  CtTable *ct;
  int base;              // atoms the CT held before this context
  int atomCount;         // atoms created in this context
  KpxIntTable<64> tags;  // by atom of the context, 0 = no tag
  KpxTagOwners tagOwner;
};

// A term of an expression: a leaf (1-based attribute entry), a node, or
// nothing stored.
struct KpxTerm {
  enum { None = -1, Leaf = CtExprLeaf, Node = CtExprSubNode };
  int kind;
  int leaf;
  CtExprNode *node;
  int negationUsed;  // a flag term stored the negation as value 0
};

struct KpxParserState {
  int firstCall;
  int firstCallImbd;
  int fastMode;        // 0 normal, 1 or 2 fast
  int allowUndefined;  // 1: undefined Markush references accepted
  int defaultCover;    // non-zero: cover of every atom created

  std::string work;       // working copy of the caller's text
  std::string blankFree;  // the copy without blanks (normal mode)
  const char *text;       // start of the text parsed
  const char *cur;        // cursor; marks the error position on failure

  CtTable *result;
  int atomOffset;
  int compAtomsBefore;
  int compAtomsAfter;
  int compAtomsAdded;
  int reaction;
  int productSide;
  int reactantCount;
  int predefining;
  int imbd;  // reading one item of a longer text
  int depth;
  std::vector<int> branchAtoms;  // atoms the open branches of the chains being read start from

  std::string nameSpace;  // current namespace
  int hasNameSpace;

  int relGroups[KPX_MAX_REL_GROUPS];
  int relGroupCount;

  // Atomic numbers of the names "A".."Zz" (capital, then none or a small
  // letter), filled at first use; kSymbolUnknown: not looked up yet.
  enum { kSymbolUnknown = 255 };
  unsigned char elementOfSymbol[26 * 27];

  const char *message;  // message of the failing reader, nullptr when none
  char msgBuf[256];
  char opMsgBuf[96];
  std::string lastMessage;  // texts handed to the caller
  std::string lastMarked;
};

// The module record, created at first use and kept for the process. The
// pointer starts as zero, so loading the library runs no initialiser.
extern KpxParserState *gDbImState;
KpxParserState &dbImCreateState();
inline KpxParserState &dbImSt() { return gDbImState != nullptr ? *gDbImState : dbImCreateState(); }

// ---- Failure helpers: record the message, return 0 -----------------------
int dbImFail(const char *message);
int dbImFailf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A core failure: add the reader's trace, return 0.
int dbImTrace(const char *reader);

// ---- Lexical helpers (im_kpx_term.cpp) ------------------------------------
inline bool dbImIsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool dbImIsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool dbImIsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool dbImIsLetter(char c) { return dbImIsUpper(c) || dbImIsLower(c); }
// The end of the hydrogen shorthand at h ("H" and an optional count, 1 when absent or 0, cut
// above 65535), or nullptr when the "H" starts an atom name instead. The writer asks it too.
inline const char *dbImHShortHandEnd(const char *h, long *count) {
  const char *p = h + 1;
  *count = 0;
  while (dbImIsDigit(*p)) {
    if (*count <= 65535) *count = *count * 10 + (*p - '0');
    ++p;
  }
  if (*count == 0) {
    *count = 1;
    p = h + 1;
  }
  return *p == '[' || *p == '_' || dbImIsLower(*p) ? nullptr : p;
}
// The first item of an atom bracket at p would be read as a static item: a tag or map number, or
// an identifier "V", "N" or "C" (any case, "!" allowed before it), as dbImMarkushFixedAttr takes
// them. The writer asks it before an expression that no ":" separates from the bracket's start.
inline bool dbImStaticItemStarts(const char *p) {
  if ((dbImIsDigit(p[0]) && p[0] != '0') || (p[0] == '#' && dbImIsDigit(p[1]))) return true;
  if (p[0] == '!') ++p;
  const char c = dbImIsLower(p[0]) ? (char)(p[0] - 'a' + 'A') : p[0];
  const char after = p[1];
  const bool identifierGoesOn =
      dbImIsLetter(after) || dbImIsDigit(after) || after == '_' || after == '.' || after == '-';
  return (c == 'V' || c == 'N' || c == 'C') && !identifierGoesOn;
}
// An atom can start here: an upper-case letter, "{{" or a namespace switch.
inline bool dbImAtomStarts(const char *p) { return dbImIsUpper(p[0]) || (p[0] == '{' && (p[1] == '{' || p[1] == '@')); }
// Reads an identifier (letter or "_", then letters, digits, "_", ".", "-"),
// upper-cased; 0 when none starts at the cursor (cursor unchanged).
int dbImIdentifier(std::string &out);
// A quoted string as written, or an unquoted run upper-cased; 0 with a
// message when the quote is not closed; empty out when nothing is there.
int dbImString(std::string &out);
// Skips a quoted string at p; returns the character after it, or nullptr when it
// reaches the end of the text.
const char *dbImSkipQuoted(const char *p);
// Unsigned decimal run at the cursor; 0 when there are no digits. Values are
// clamped to INT_MAX.
int dbImUnsigned(int *value);
// A floating-point number at the cursor: sign, digits, ".", digits, exponent
// "E"/"e" with an optional "-"; 0 when there are no digits (cursor unchanged).
int dbImReadDouble(double *value);

// ---- Chains, atoms and bonds (im_kpx_chain.cpp) ---------------------------
int dbImAtom(KpxComponentContext *ctx);
int dbImChain(KpxComponentContext *ctx, int previous);
// Stores tag at the atom's context position, clearing an earlier equal tag.
void dbImSetTag(KpxComponentContext *ctx, int atom, int tag);
CtTable *dbImNewCt(const char *p);
void dbImDropNameSpace();
// Namespace name after "{@": quoted (quotes kept, no backslash rule) or up to
// ":" or "}". Returns the character after it, nullptr when a quote is not closed.
const char *dbImReadNameSpaceName(const char *p, std::string &name);
// Makes name the current namespace; an empty name drops it.
void dbImSetNameSpace(const std::string &name);
// Atom name at the cursor: class, value (atomic number, group number, generic
// subtype) and the text. Inside a namespace only Any and Hev keep their own
// class; every other name is a Markush reference.
int dbImReadAtomName(bool inNameSpace, int *cls, int *value, std::string_view &name);

// ---- Terms and expressions (im_kpx_term.cpp) -------------------------------
typedef int (*KpxTermReader)(KpxComponentContext *ctx, int index, int negated, KpxTerm *term, int *typeSeen);
int dbImElemAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen);
int dbImRXAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen);
int dbImMarkushAttrItem(KpxComponentContext *ctx, int atom, int negated, KpxTerm *term, int *typeSeen);
int dbImBondAttrItem(KpxComponentContext *ctx, int bond, int negated, KpxTerm *term, int *typeSeen);
// 1 with *node, 2 when no term stored anything, 0 on failure.
int dbImExpression(CtExprNode **node, KpxTermReader reader, KpxComponentContext *ctx, int index, int *typeSeen);
// Fast modes: a ";" list of terms, stored without an expression.
int dbImTermList(KpxTermReader reader, KpxComponentContext *ctx, int index, int *typeSeen);
// "=" and the query list of an IS or NOT term (code CtAtomIs or CtAtomNot).
int dbImReadIsNot(KpxComponentContext *ctx, int atom, int code, const std::string &keyword, int negated, KpxTerm *term,
                  const char *reader);
// Static bracket items; storeOrder keeps "v=" lists (Markush-like atoms).
int dbImMarkushFixedAttr(KpxComponentContext *ctx, int atom, int storeOrder);

// ---- Entry points and passes (im_kpx.cpp) ----------------------------------
// Clears the per-call state (cursor, counters, namespace, message).
void dbImResetCall();
// Blanks outside double quotes dropped.
void dbImRemoveBlanks(const std::string &in, std::string &out);

// ---- Blocks (im_kpx_block.cpp) ----------------------------------------------
int dbImPredefineMarkush();
// One or several adjacent curly blocks at the cursor; *inlineAtom receives the
// atom of an in-line macro.
int dbImMarkush(KpxComponentContext *ctx, int *inlineAtom);
// One "<...>" block after its "<", up to and including ">".
int dbImCtAttrs(CtTable *ct, int compound);

#endif
