// KPX reader: entry points that read one bracket or one term into an
// existing atom or bond. The caller's text is read from a copy and never
// written.
#include <stdio.h>
#include <string.h>

#include <new>

#include "im_kpx_internal.h"

namespace {

// Shared set-up of the single-bracket entry points.
void beginFragment(CtTable *ct, const char *text) {
  // The reset comes first because it clears the cursor and counters set below. The text and cursor
  // point into the blank-free buffer, so they hold only until that string is filled again. A null
  // text is read as an empty one.
  KpxParserState &s = dbImSt();
  dbImResetCall();
  s.result = ct;
  s.work.assign(text != nullptr ? text : "");
  dbImRemoveBlanks(s.work, s.blankFree);
  s.text = s.blankFree.c_str();
  s.cur = s.text;
}

// Common exit of a failed call; it answers nullptr so that an entry point can return it directly.
// With a message recorded, the core's pending error is dropped and the caller is lent the copy in
// lastMessage. Without one, the error stays pending and the caller's pointer keeps the nullptr it
// got at entry.
CtExprNode *endFragment(char **message) {
  KpxParserState &s = dbImSt();
  if (s.message != nullptr) {
    UTL_ERROR_CLEAR();
    // If even the copy cannot be allocated, the caller still gets a valid, empty string rather
    // than an exception.
    if (!utlTryAlloc([&] { s.lastMessage = s.message; })) s.lastMessage.clear();
    if (message) *message = &s.lastMessage[0];
  }
  s.result = nullptr;
  return nullptr;
}

// Hands the message of a failed call to the caller; 0.
int failWith(char **message) {
  endFragment(message);
  return 0;
}

// The new entry becomes one more AND term of the atom's expression.
int addAtomLeaf(CtTable *ct, int atom, int index) {
  CtExprChild leaf;
  leaf.kind = CtExprLeaf;
  leaf.value.leaf = index;
  CtExprNode *root = ct->atoms[atom - 1].expression;
  // An existing root is extended in place and stays with the atom. The core call answers 0 for
  // success, hence the comparison that turns it into this function's 1.
  if (root != nullptr) return CT_EXPR_ARRAY_ADD_CHILDREN(root, &leaf, 1) == 0;
  CtExprNode *node = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1);
  if (node == nullptr) return 0;
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomExpression, node)) {
    // A failed setter may or may not have attached the node. The pointer comparison tells which,
    // so a node the atom already holds is not freed here.
    if (ct->atoms[atom - 1].expression != node) DB_CT_EXPR_DELETE(node);
    return 0;
  }
  return 1;
}

// The argument prologue: true when index is a 1-based atom (bond) of ct;
// else the message on stderr, the function added to the trace, and false.
bool inRange(int count, const char *noun, int index, const char *function) {
  if (index >= 1 && index <= count) return true;
  fprintf(stderr, "ERROR: %s %d not defined in %s\n", noun, index, function);
  UTL_ERROR_ADD_TRACE(function);
  return false;
}

// A null table counts as having no atoms, so each index is refused before anything reads the
// table.
bool atomInRange(CtTable *ct, int atom, const char *function) {
  return inRange(ct != nullptr ? ct->atomCount : 0, "Atom", atom, function);
}

bool bondInRange(CtTable *ct, int bond, const char *function) {
  return inRange(ct != nullptr ? ct->bondCount : 0, "Bond", bond, function);
}

// Optionally signed integer at the cursor.
int readSignedHere(int *value) {
  KpxParserState &s = dbImSt();
  const char *start = s.cur;
  int sign = 1;
  // Either sign is consumed here, but only "-" makes the value negative: "-13" gives 13 times -1.
  // The digits are clamped to INT_MAX, so the product cannot overflow.
  if (*s.cur == '+' || *s.cur == '-') sign = *s.cur++ == '-' ? -1 : 1;
  int v = 0;
  if (!dbImUnsigned(&v)) {
    // A sign without digits is given back, which leaves the cursor, and so the error position, in
    // front of it.
    s.cur = start;
    return 0;
  }
  *value = sign * v;
  return 1;
}

// Atom bracket: the class decides the fixed part and the term reader;
// 2 when the bracket holds nothing after the fixed part.
int parseAtomExpr(KpxComponentContext *ctx, int atom, CtExprNode **node) {
  KpxParserState &s = dbImSt();
  int cls = DB_CT_GET_ATOM_CLASS(ctx->ct, atom);
  KpxTermReader reader = dbImMarkushAttrItem;
  int r = 1;
  if (cls == CtAtomElement || cls == CtAtomGeneric) {
    reader = dbImElemAttrItem;
    r = dbImMarkushFixedAttr(ctx, atom, 0);
  } else if (cls == CtAtomRGroup || cls == CtAtomXGroup || cls == CtAtomRxGroup || cls == CtAtomAttachment) {
    reader = dbImRXAttrItem;
    int tag = 0;
    // A leading number is read past and dropped. The result is ignored because the digits are
    // optional.
    dbImUnsigned(&tag);
  } else {
    r = dbImMarkushFixedAttr(ctx, atom, 1);
  }
  if (r && *s.cur == ':') ++s.cur;
  // Both "]" and the end of the text close the bracket, so a caller may pass the content without
  // its closing bracket. The expression reader can itself answer 2 when no term stored anything.
  if (r && *s.cur != ']' && *s.cur != '\0') return dbImExpression(node, reader, ctx, atom, nullptr);
  return r ? 2 : 0;
}

// A bond bracket has no fixed part, so the whole text goes to the expression reader, whose 0, 1 or
// 2 passes through unchanged. What the terms note in typeSeen is not used afterwards.
int parseBondExpr(KpxComponentContext *ctx, int bond, CtExprNode **node) {
  int typeSeen = 0;
  return dbImExpression(node, dbImBondAttrItem, ctx, bond, &typeSeen);
}

// The setters free the expression they replace (the bond's also recomputes
// the mask); a node they did not take is freed here.
int storeAtomExpr(CtTable *ct, int atom, CtExprNode *node) {
  if (DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomExpression, node)) return 1;
  if (ct->atoms[atom - 1].expression != node) DB_CT_EXPR_DELETE(node);
  return 0;
}

// Same ownership rule as for atoms: after a failure, the node is freed only if the bond does not
// already point to it.
int storeBondExpr(CtTable *ct, int bond, CtExprNode *node) {
  if (DB_CT_SET_BOND_ATTR(ct, bond, CtBondExpression, node)) return 1;
  if (ct->bonds[bond - 1].expression != node) DB_CT_EXPR_DELETE(node);
  return 0;
}

// What differs between the atom and the bond expression entry points.
struct ExprTarget {
  // The parse function answers 0 on failure, 1 with a node and 2 for nothing to store. The store
  // function takes over the node, or frees it if it was not attached. The end message is used when
  // text other than "]" follows what was parsed.
  const char *function;
  bool (*inRange)(CtTable *ct, int index, const char *function);
  const char *endMessage;
  int (*parse)(KpxComponentContext *ctx, int index, CtExprNode **node);
  int (*store)(CtTable *ct, int index, CtExprNode *node);
};

// Parses completely before storing, so a syntax error leaves the expression the atom or bond had
// in place. The node returned on success belongs to the table, and the caller must not free it.
CtExprNode *importExpr(const ExprTarget &t, CtTable *ct, int index, const char *text, char **message) {
  if (message) *message = nullptr;
  if (!t.inRange(ct, index, t.function)) return nullptr;
  KpxParserState &s = dbImSt();
  int callerMode = s.fastMode;
  // Expressions are read in normal mode whatever the caller has set. The old mode is put back
  // right after the guarded part, ahead of the returns below, so failures restore it too.
  s.fastMode = 0;
  CtExprNode *node = nullptr;
  int r = utlGuardAllocElse(
      t.function,
      [&] {
        beginFragment(ct, text);
        // A context that holds no atom: a tag in the text has no effect.
        KpxComponentContext ctx;
        ctx.ct = ct;
        ctx.base = ct->atomCount;
        ctx.atomCount = 0;
        int parsed = t.parse(&ctx, index, &node);
        // The parser may stop early without complaint, so the stop position is checked here.
        // Anything after a "]" is not looked at. The failure helper returns 0, which sends this
        // case down the same path as a parse error.
        if (parsed && *s.cur != ']' && *s.cur != '\0') {
          DB_CT_EXPR_DELETE(node);
          node = nullptr;
          parsed = dbImFail(t.endMessage);
        }
        return parsed;
      },
      [&] {
        // Dropping the message makes the exit below keep the allocation error pending instead of
        // clearing it in favour of a stale text.
        s.message = nullptr;
        return 0;
      });
  s.fastMode = callerMode;
  if (r == 0) {
    if (s.message == nullptr) UTL_ERROR_ADD_TRACE(t.function);
    return endFragment(message);
  }
  s.result = nullptr;
  // Nothing to store is not a failure: the caller gets nullptr with no message, and the existing
  // expression stays.
  if (r == 2) return nullptr;
  if (!t.store(ct, index, node)) {
    UTL_ERROR_ADD_TRACE(t.function);
    return nullptr;
  }
  return node;
}

}  // namespace

extern "C" {

KPX_API CtExprNode *DB_IMPORT_EXPR_ATOM_FROM_KPX(CtTable *ct, int atom, const char *text, char **message) {
  static const ExprTarget target = {"DB_IMPORT_EXPR_ATOM_FROM_KPX", atomInRange, "Expected one of:  ]&|!;",
                                    parseAtomExpr, storeAtomExpr};
  return importExpr(target, ct, atom, text, message);
}

KPX_API CtExprNode *DB_IMPORT_EXPR_BOND_FROM_KPX(CtTable *ct, int bond, const char *text, char **message) {
  static const ExprTarget target = {"DB_IMPORT_EXPR_BOND_FROM_KPX", bondInRange, "Bond expressions must end with ']'",
                                    parseBondExpr, storeBondExpr};
  return importExpr(target, ct, bond, text, message);
}

// Reads one IS or NOT term and adds it to the atom's expression. The answer is the 1-based
// attribute entry of the new term, or 0 on failure.
KPX_API int DB_IMPORT_PARSE_IS_NOT(CtTable *ct, const char *text, int atom, char **message) {
  if (message) *message = nullptr;
  if (!atomInRange(ct, atom, "DB_IMPORT_PARSE_IS_NOT")) return 0;
  KpxParserState &s = dbImSt();
  int index = 0;
  bool ran = utlTryAlloc([&] {
    beginFragment(ct, text);
    std::string keyword;
    dbImIdentifier(keyword);
    // The identifier reader upper-cases, so "is" works like "IS". Any other word, or none, gives
    // code 0 and skips the reading below.
    int code = keyword == "IS" ? CtAtomIs : keyword == "NOT" ? CtAtomNot : 0;
    KpxComponentContext ctx;
    ctx.ct = ct;
    ctx.base = ct->atomCount;
    ctx.atomCount = 0;
    KpxTerm term;
    term.kind = KpxTerm::None;
    term.node = nullptr;
    term.negationUsed = 0;
    if (code != 0 && dbImReadIsNot(&ctx, atom, code, keyword, 0, &term, "DB_IMPORT_PARSE_IS_NOT") &&
        addAtomLeaf(ct, atom, term.leaf))
      index = term.leaf;
  });
  if (!ran) s.message = nullptr;
  if (index == 0) {
    // A message left by the reader is kept. A failure without one, such as a core error or failed
    // allocation, gets this general text, and the core's error is then cleared on the way out.
    if (s.message == nullptr) dbImFail("Faild to add expression");
    return failWith(message);
  }
  s.result = nullptr;
  return index;
}

KPX_API int DB_IMPORT_PARSE_ISOTOP(CtTable *ct, const char *text, int atom, char **message) {
  if (message) *message = nullptr;
  if (!atomInRange(ct, atom, "DB_IMPORT_PARSE_ISOTOP")) return 0;
  KpxParserState &s = dbImSt();
  int ok = 0;
  bool ran = utlTryAlloc([&] {
    beginFragment(ct, text);
    int mass = 0;
    // The first two characters are skipped without being compared: "I=13" leaves the cursor at
    // "13". A shorter text puts it at the end, so the integer check below reports the failure.
    s.cur = strlen(s.text) >= 2 ? s.text + 2 : s.text + strlen(s.text);
    if (!readSignedHere(&mass)) {
      dbImFail("Expected an integer after the I= (Isotope) flag");
    } else {
      int index = DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomIsotope, mass);
      // The setter answers the 1-based attribute entry, with 0 for failure, and that entry becomes
      // the leaf of the expression.
      ok = index != 0 && addAtomLeaf(ct, atom, index);
      if (!ok) dbImFail("DB_CT_SET_ELEM_ATOM_ATTR( CtAtomIsotope ) function failed");
    }
  });
  if (!ran) dbImFail("DB_CT_SET_ELEM_ATOM_ATTR( CtAtomIsotope ) function failed");
  if (!ok) return failWith(message);
  s.result = nullptr;
  return 1;
}

KPX_API int DB_IMPORT_PARSE_CHARGE(CtTable *ct, const char *text, int atom, char **message) {
  if (message) *message = nullptr;
  if (!atomInRange(ct, atom, "DB_IMPORT_PARSE_CHARGE")) return 0;
  KpxParserState &s = dbImSt();
  int ok = 0;
  bool ran = utlTryAlloc([&] {
    beginFragment(ct, text);
    size_t length = strlen(s.text);
    // Up to six characters are taken as the keyword, unchecked, and serve only in the messages.
    // For "CHARGE>=-1" the cursor then stands at ">", the operator becomes QueryCompareGe and the
    // charge -1.
    std::string keyword(s.text, length < 6 ? length : 6);
    s.cur = s.text + keyword.size();
    int op = QueryCompareEq;
    int charge = 0;
    char c = *s.cur;
    if (c == '=') {
      ++s.cur;
    } else if (c == '>' || c == '<') {
      ++s.cur;
      op = *s.cur == '=' ? (++s.cur, c == '>' ? QueryCompareGe : QueryCompareLe)
                         : (c == '>' ? QueryCompareGt : QueryCompareLt);
    } else if (c == '!' && s.cur[1] == '=') {
      s.cur += 2;
      op = QueryCompareNe;
    } else {
      // The text is built in the module record because the keyword is local to this lambda, while
      // the message is needed after it ends.
      snprintf(s.opMsgBuf, sizeof s.opMsgBuf,
               c == '!' ? "Expected an '=' after the '!' in the %s expression" : "Expected an '=' after the %s flag",
               keyword.c_str());
      dbImFail(s.opMsgBuf);
      // Marks that a message is already recorded, so the integer is not read.
      op = -1;
    }
    if (op >= 0) {
      if (!readSignedHere(&charge)) {
        dbImFail("Expected an integer after the CHARGE= flag");
      } else {
        int index = DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomFormalCharge, charge, op);
        ok = index != 0 && addAtomLeaf(ct, atom, index);
        if (!ok) dbImFail("DB_CT_SET_ANY_ATOM_ATTR( CtAtomFormalCharge )  function failed");
      }
    }
  });
  if (!ran) dbImFail("DB_CT_SET_ANY_ATOM_ATTR( CtAtomFormalCharge )  function failed");
  if (!ok) return failWith(message);
  s.result = nullptr;
  return 1;
}

KPX_API int DB_IMPORT_PARSE_BOND_TYPE(CtTable *ct, const char *text, int bond, char **message) {
  if (message) *message = nullptr;
  if (!bondInRange(ct, bond, "DB_IMPORT_PARSE_BOND_TYPE")) return 0;
  KpxParserState &s = dbImSt();
  int ok = 0;
  bool ran = utlTryAlloc([&] {
    beginFragment(ct, text);
    // Five leading characters are skipped without being compared; a shorter text gives an empty
    // list, which is refused below.
    const char *p = strlen(s.text) >= 5 ? s.text + 5 : s.text + strlen(s.text);
    int negated = *p == '!';
    if (negated) ++p;
    std::vector<int> types;
    for (; *p; ++p) {
      if (*p < '1' || *p > '4') break;
      types.push_back(*p - '0');
    }
    s.cur = p;
    // The digits must run to the end of the text, so a closing "]" is refused here. A "!" may
    // stand before a single type only: "!3" passes, "!12" does not.
    if (types.empty() || *p != '\0' || (negated && types.size() != 1)) {
      dbImFail("Wrong bond type. Expected: 1234");
    } else {
      std::vector<CtExprChild> leaves(types.size());
      ok = 1;
      for (size_t i = 0; ok && i < types.size(); ++i) {
        leaves[i].kind = CtExprLeaf;
        leaves[i].value.leaf = DB_CT_SET_BOND_TYPE(ct, bond, types[i]);
        ok = leaves[i].value.leaf != 0;
      }
      CtExprNode *node = nullptr;
      if (ok) {
        // "12" becomes an OR of two leaves, and "!3" a NOT over one. A single plain type is still
        // an OR, with one child.
        node = DB_CT_EXPR_ARRAY_ADD(negated ? CtExprNot : CtExprOr, leaves.data(), (int)leaves.size());
        ok = node != nullptr;
      }
      CtExprNode *root = ct->bonds[bond - 1].expression;
      // A negated type narrows what the bond already has: the NOT becomes another child of the
      // existing root. The root is then set again so that the bond's mask is recomputed.
      if (ok && negated && root != nullptr) {
        CtExprChild child;
        child.kind = CtExprSubNode;
        child.value.node = node;
        ok = CT_EXPR_ARRAY_ADD_CHILDREN(root, &child, 1) == 0;
        if (ok) {
          node = nullptr;
          ok = DB_CT_SET_BOND_ATTR(ct, bond, CtBondExpression, root);
        }
      } else if (ok && negated) {
        CtExprChild child;
        child.kind = CtExprSubNode;
        child.value.node = node;
        // The first NOT is wrapped in an AND so that later ones can join it: "!1" followed by "!2"
        // gives an AND over both NOTs.
        CtExprNode *top = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &child, 1);
        ok = top != nullptr;
        if (ok) {
          node = nullptr;
          ok = DB_CT_SET_BOND_ATTR(ct, bond, CtBondExpression, top);
          if (!ok && ct->bonds[bond - 1].expression != top) DB_CT_EXPR_DELETE(top);
        }
      } else if (ok) {
        // A plain list replaces the bond's expression instead of extending it.
        CtExprNode *set = node;
        node = nullptr;
        ok = DB_CT_SET_BOND_ATTR(ct, bond, CtBondExpression, set);
        if (!ok && ct->bonds[bond - 1].expression != set) DB_CT_EXPR_DELETE(set);
      }
      // The variable is set to null wherever the node has been handed on, so this frees only one
      // that found no owner.
      DB_CT_EXPR_DELETE(node);
      if (!ok) {
        // The core's error is examined here, while it is still pending; the failure exit clears
        // it.
        dbImFail(UTL_ERROR_IS("ANDED_BONDS") ? "Invalid bond expression, ANDed bonds."
                                             : "Internal error in ADD_EXPRESSION or SET_BOND_ATTR");
      }
    }
  });
  if (!ran) dbImFail("Internal error in ADD_EXPRESSION or SET_BOND_ATTR");
  if (!ok) return failWith(message);
  s.result = nullptr;
  return 1;
}

}  // extern "C"
