// KPX generator: operators and parentheses of query expressions.
//
// An operator, a "!" or a "(" is held back until a term behind it writes something: a term that
// stores nothing the reader can give back (an empty user value, spin 0, reaction centre 0) then
// drops out together with the operator before it, as the reader drops such terms, and no text
// like "C[+1;]" or "()" is made.
#include "ct_kpx_internal.h"

namespace {

bool needsParens(int op, int depth) {
  switch (op) {
    case CtExprNot: return true;
    case CtExprOr: return depth >= 2;
    case CtExprAnd: return depth >= 3;
    default: return false;
  }
}

const char *operatorText(int op, int depth) {
  switch (op) {
    case CtExprOr: return "|";
    case CtExprAnd: return depth == 0 ? ";" : "&";
    default: return "";
  }
}

struct LeafContext {
  int bondExpr;
};

LeafContext g_leaf = {0};

void leafCallback(int leaf, int depth, void *owner) {
  KpxGenState &s = dbCtKpxSt();
  if (s.failed) return;
  const size_t start = s.out.length;
  if (!dbCtKpxGenerateCatN(s.pending.data(), s.pending.size())) {
    s.failed = 1;
    return;
  }
  const size_t termStart = s.out.length;
  int ok = g_leaf.bondExpr ? dbCtKpxExprFBondArg(leaf, depth, (CtBond *)owner)
                           : dbCtKpxExprFAtomArg(leaf, depth, (CtAtom *)owner);
  if (!ok) {
    s.failed = 1;
    return;
  }
  if (s.out.length == termStart) {
    dbCtKpxBufferTruncate(start);  // nothing written: the held-back text stays held back
    return;
  }
  s.pending.clear();
  for (KpxGenState::ExprMark &m : s.marks) {
    m.before = m.after = 0;
    m.content = 1;
  }
}

}  // namespace

static void dbCtKpxExprFParen(int ch, int depth, int op, void *owner) {
  (void)depth;
  (void)owner;
  KpxGenState &s = dbCtKpxSt();
  if (s.failed) return;
  if (ch == '(') {
    KpxGenState::ExprMark m;
    m.before = s.pending.size();
    if (needsParens(op, depth)) s.pending += '(';
    m.after = s.pending.size();
    m.content = 0;
    s.marks.push_back(m);
    return;
  }
  if (s.marks.empty()) return;
  KpxGenState::ExprMark m = s.marks.back();
  s.marks.pop_back();
  if (!m.content) {
    s.pending.resize(m.before);
    return;
  }
  s.pending.resize(m.after);
  if (needsParens(op, depth) && !dbCtKpxGenerateCat(")")) {
    UTL_ERROR_ADD_TRACE("dbCtKpxExprFParen");
    s.failed = 1;
  }
}

static void dbCtKpxExprFOperator(int op, int depth, int childCount, int childIndex, void *owner) {
  (void)childCount;
  (void)owner;
  KpxGenState &s = dbCtKpxSt();
  if (s.failed || s.marks.empty()) return;
  const KpxGenState::ExprMark &m = s.marks.back();
  s.pending.resize(m.after);
  if (op == CtExprNot) s.pending += '!';
  else if (childIndex > 0 && m.content) s.pending += operatorText(op, depth);
}

int dbCtKpxWriteExpr(const CtExprNode *node, int bondExpr, void *owner, int *wrote) {
  KpxGenState &s = dbCtKpxSt();
  s.failed = 0;
  s.pending.clear();
  s.marks.clear();
  g_leaf.bondExpr = bondExpr;
  const size_t start = s.out.length;
  DB_CT_EXPR_INFIX(node, dbCtKpxExprFOperator, leafCallback, dbCtKpxExprFParen, owner);
  s.pending.clear();
  s.marks.clear();
  if (wrote != nullptr) *wrote = s.out.length > start;
  if (s.failed) {
    s.failed = 0;
    return 0;
  }
  return 1;
}
