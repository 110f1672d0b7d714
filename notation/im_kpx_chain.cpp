// KPX reader: atom names, atoms with their brackets, the hydrogen shorthand,
// chains, branches, bonds and ring closures.
#include <string.h>

#include "im_kpx_internal.h"

namespace {

enum { BondSingle = 0x1, BondDouble = 0x2, BondTriple = 0x4, BondAromatic = 0x8, BondAnyFlag = 0x10, BondNone = 0x20 };

bool isGroupClass(int cls) {
  return cls == CtAtomRGroup || cls == CtAtomXGroup || cls == CtAtomRxGroup || cls == CtAtomAttachment;
}
bool isElementLike(int cls) { return cls == CtAtomElement || cls == CtAtomGeneric; }

// Reads an atom name: class, value (atomic number, group number, generic
// subtype) and the name text; *isInline for "{{".
int dbImGetAtomName(int *cls, int *value, std::string_view &name, int *isInline) {
  KpxParserState &s = dbImSt();
  *isInline = 0;
  *value = 0;
  if (s.cur[0] == '{' && s.cur[1] == '{') {
    *isInline = 1;
    *cls = CtAtomMarkushRef;
    return 1;
  }
  if (s.cur[0] == '{' && s.cur[1] == '@') {
    std::string ns;
    const char *p = dbImReadNameSpaceName(s.cur + 2, ns);
    if (p == nullptr) {
      s.cur += strlen(s.cur);
      return dbImFail("Non-terminated quoted string detected");
    }
    if (*p != '}') {
      s.cur = p;
      return dbImFail("Expected a name space switch.");
    }
    dbImSetNameSpace(ns);
    s.cur = p + 1;
    // The writer switches the namespace before an in-line macro atom too ("#{@}{{C}}").
    if (s.cur[0] == '{' && s.cur[1] == '{') {
      *isInline = 1;
      *cls = CtAtomMarkushRef;
      return 1;
    }
  }
  return dbImReadAtomName(s.hasNameSpace != 0, cls, value, name);
}

int setDefaultCover(CtTable *ct, int atom, int cover) {
  // R, X and Rx groups carry no cover state.
  int cls = DB_CT_GET_ATOM_CLASS(ct, atom);
  if (cls == CtAtomRGroup || cls == CtAtomXGroup || cls == CtAtomRxGroup) return 1;
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomCovered, cover)) return 0;
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomNonCovering, 1)) return 0;
  return 1;
}

inline int applyDefaultCover(CtTable *ct, int atom) {
  int cover = dbImSt().defaultCover;
  return cover == 0 || setDefaultCover(ct, atom, cover);
}

void countAtoms(KpxComponentContext *ctx, int n) { ctx->atomCount += n; }

// Hydrogen shorthand after an element or generic atom: "H" and an optional
// positive count.
int dbImHShortHand(KpxComponentContext *ctx, int atom) {
  KpxParserState &s = dbImSt();
  const char *h = s.cur;
  long count = 0;
  const char *p = dbImHShortHandEnd(h, &count);
  if (p == nullptr) return 1;  // "H" starts the next atom
  // The neighbour count of an atom is 16-bit.
  if (count > 65535 - (long)ctx->ct->atoms[atom - 1].neighbourCount) {
    s.cur = h;
    return dbImFail("Invalid Hydrogen shorthand.");
  }
  s.cur = p;
  CtTable *ct = ctx->ct;
  int grown =
      s.fastMode ? DB_CT_GROW_ATOM_BOND_FAST(ct, atom, (int)count) : DB_CT_GROW_ATOM_BOND_MEM(ct, atom, (int)count);
  if (!grown) return dbImTrace("dbImHShortHand");
  for (long i = 0; i < count; ++i) {
    int hydrogen = DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 1);
    if (hydrogen == 0) return dbImTrace("dbImHShortHand");
    int bond = s.fastMode ? DB_CT_CREATE_HBOND(ct, hydrogen, atom) : DB_CT_CREATE_XBOND(ct, hydrogen, atom, 1);
    if (bond == 0 || !applyDefaultCover(ct, hydrogen)) return dbImTrace("dbImHShortHand");
  }
  countAtoms(ctx, (int)count);
  return 1;
}

// Skips to the "]" that closes the bracket being read (quotes and nested
// brackets as units); the cursor stays on it, or at the end of the text.
void skipBracketBody() {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  int depth = 0;
  while (*p) {
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) {
        p += strlen(p);
        break;
      }
      p = q;
      continue;
    }
    if (*p == '[') ++depth;
    if (*p == ']') {
      if (depth == 0) break;
      --depth;
    }
    ++p;
  }
  s.cur = p;
}

int setAtomExpression(CtTable *ct, int atom, CtExprNode *node) {
  if (!DB_CT_SET_ANY_ATOM_ATTR(ct, atom, CtAtomExpression, node)) {
    DB_CT_EXPR_DELETE(node);
    return 0;
  }
  return 1;
}

// The expression part of a bracket for the atom's class.
int readAtomExpression(KpxComponentContext *ctx, int atom, KpxTermReader reader, int fullInFast) {
  KpxParserState &s = dbImSt();
  if (*s.cur == ']' || *s.cur == '\0') return 1;
  if (s.fastMode && !fullInFast) return dbImTermList(reader, ctx, atom, nullptr);
  CtExprNode *node = nullptr;
  int r = dbImExpression(&node, reader, ctx, atom, nullptr);
  if (r == 0) return 0;
  if (r == 1 && !setAtomExpression(ctx->ct, atom, node)) return dbImTrace("dbImAtom");
  return 1;
}

int readAtomBracket(KpxComponentContext *ctx, int atom, int cls) {
  KpxParserState &s = dbImSt();
  ++s.cur;  // "["
  if (isElementLike(cls)) {
    if (!dbImMarkushFixedAttr(ctx, atom, 0)) return 0;
    if (*s.cur == ':') ++s.cur;
    if (s.fastMode == 2) skipBracketBody();
    else if (!readAtomExpression(ctx, atom, dbImElemAttrItem, 0)) return 0;
  } else if (isGroupClass(cls)) {
    const char *start = s.cur;
    int tag = 0;
    if (dbImUnsigned(&tag)) {
      if (tag > 0) dbImSetTag(ctx, atom, tag);
      else s.cur = start;
    }
    if (*s.cur == ':') ++s.cur;
    if (!readAtomExpression(ctx, atom, dbImRXAttrItem, 1)) return 0;
  } else {
    if (!dbImMarkushFixedAttr(ctx, atom, 1)) return 0;
    if (*s.cur == ':') ++s.cur;
    if (!readAtomExpression(ctx, atom, dbImMarkushAttrItem, 0)) return 0;
  }
  if (*s.cur != ']') return dbImFail("Expected one of:  ]&|!;");
  ++s.cur;
  return 1;
}

// Type values reachable from node through AND nodes only; two different ones
// are a bond that must have two types at once.
bool andedTypes(CtTable *ct, int bond, const CtExprNode *node, int *seen) {
  if (node == nullptr) return false;
  for (int i = 0; i < node->count; ++i) {
    const CtExprChild &child = node->children[i];
    if (child.kind == CtExprSubNode) {
      if (child.value.node == nullptr) continue;
      if (node->op == CtExprAnd && child.value.node->op == CtExprAnd) {
        if (andedTypes(ct, bond, child.value.node, seen)) return true;
      } else {
        int inner = 0;
        if (andedTypes(ct, bond, child.value.node, &inner)) return true;
      }
    } else if (node->op == CtExprAnd) {
      const CtBond &b = ct->bonds[bond - 1];
      int leaf = child.value.leaf;
      if (leaf < 1 || leaf > b.attrCount || b.attrs[leaf - 1].code != CtBondTypeTerm) continue;
      int type = b.attrs[leaf - 1].value.i;
      if (*seen != 0 && *seen != type) return true;
      *seen = type;
    }
  }
  return false;
}

// Gives a bond read in normal mode its expression: the bracket's terms and
// one type leaf per bond symbol.
int setBondExpression(CtTable *ct, int bond, int flags, int count, CtExprNode *bracket, int typeSeen) {
  CtExprNode *top = nullptr;
  if ((flags & BondAnyFlag) || typeSeen) {
    top = bracket;
  } else {
    if (bracket != nullptr && bracket->op == CtExprAnd) {
      top = bracket;
    } else if (bracket != nullptr) {
      CtExprChild child;
      child.kind = CtExprSubNode;
      child.value.node = bracket;
      top = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &child, 1);
      if (top == nullptr) {
        DB_CT_EXPR_DELETE(bracket);
        return dbImTrace("dbImChain");
      }
    } else {
      top = DB_CT_EXPR_ARRAY_ADD(count > 1 ? CtExprOr : CtExprAnd, nullptr, 0);
      if (top == nullptr) return dbImTrace("dbImChain");
    }
    static const int order[4][2] = {{BondSingle, CtBondSingle},
                                    {BondDouble, CtBondDouble},
                                    {BondAromatic, CtBondAromatic},
                                    {BondTriple, CtBondTriple}};
    int typed = flags & (BondSingle | BondDouble | BondAromatic | BondTriple);
    if (typed == 0) typed = BondSingle;
    for (int i = 0; i < 4; ++i) {
      if (!(typed & order[i][0])) continue;
      CtExprChild leaf;
      leaf.kind = CtExprLeaf;
      leaf.value.leaf = DB_CT_SET_BOND_TYPE(ct, bond, order[i][1]);
      if (leaf.value.leaf == 0 || CT_EXPR_ARRAY_ADD_CHILDREN(top, &leaf, 1) != 0) {
        DB_CT_EXPR_DELETE(top);
        return dbImTrace("dbImChain");
      }
    }
  }
  // A plain bond (symbols only) on a fresh record: store the expression as
  // DB_CT_SET_BOND_ATTR would, without its argument list; one AND or OR over
  // type leaves can hold no two ANDed types.
  bool plain = bracket == nullptr && !(flags & BondAnyFlag) && !typeSeen;
  CtBond *record = &ct->bonds[bond - 1];
  if (plain && record->expression == nullptr && !UTL_ERROR_IS_SET()) {
    record->expression = top;
    DB_CT_CALC_SIMPLE_TYPE(ct, bond);
    if (!UTL_ERROR_IS_SET()) {
      dbCtNoteChange(ct);
      return 1;
    }
    return dbImTrace("dbImChain");
  }
  int ok = DB_CT_SET_BOND_ATTR(ct, bond, CtBondExpression, top);
  if (!ok && ct->bonds[bond - 1].expression != top) DB_CT_EXPR_DELETE(top);
  if (!ok || UTL_ERROR_IS_SET()) {
    if (UTL_ERROR_IS("ANDED_BONDS")) {
      UTL_ERROR_CLEAR();
      return dbImFail("Invalid bond expression, ANDed bonds.");
    }
    return dbImTrace("dbImChain");
  }
  int seen = 0;
  if (top != nullptr && andedTypes(ct, bond, top, &seen)) return dbImFail("Invalid bond expression, ANDed bonds.");
  return 1;
}

int fastBondMask(int flags) {
  if (flags & BondSingle) return CtBondMaskSingle;
  if (flags & BondDouble) return CtBondMaskDouble;
  if (flags & BondAromatic) return CtBondMaskAromatic;
  if (flags & BondTriple) return CtBondMaskTriple;
  return CtBondMaskSingle;
}

// Reads the run of bond symbols at the cursor.
int readBondSymbols(int *flagsOut, int *countOut) {
  KpxParserState &s = dbImSt();
  int flags = 0;
  int count = 0;
  for (;;) {
    char c = *s.cur;
    int flag;
    switch (c) {
      case '-': flag = BondSingle; break;
      case '=': flag = BondDouble; break;
      case '#': flag = BondTriple; break;
      case ':': flag = BondAromatic; break;
      case '~': flag = BondAnyFlag; break;
      case '.': flag = BondNone; break;
      default: flag = 0; break;
    }
    if (flag == 0) break;
    if (!s.fastMode && s.reaction && c == '-' && s.cur[1] == '>') break;
    if (count > 0) {
      if (flags & (BondAnyFlag | BondNone))
        return dbImFail("Bond choice shorthand cannot contain No-bond (.) or Any-bond (~)");
      if (flag == BondNone) return dbImFail("No-bond character (.) is not allowed in a bond choice list");
      if (flag == BondAnyFlag) return dbImFail("Any-bond character (~) is not allowed in a bond choice list");
      if (flags & flag) {
        switch (flag) {
          case BondSingle: return dbImFail("Single-bond character (-) is found twice in a bond choice list");
          case BondDouble: return dbImFail("Double-bond character (=) is found twice in a bond choice list");
          case BondAromatic: return dbImFail("Aromatic-bond character (:) is found twice in a bond choice list");
          default: return dbImFail("Triple-bond character (#) is found twice in bond choice list");
        }
      }
    }
    flags |= flag;
    ++count;
    ++s.cur;
  }
  *flagsOut = flags;
  *countOut = count;
  return 1;
}

// A bond symbol, a ring closure, a block or an atom can follow in a chain.
bool bondOrAtomStarts(char c) {
  switch (c) {
    case '-':
    case '=':
    case '#':
    case ':':
    case '~':
    case '.':
    case '@':
    case '{': return true;
    default: return dbImIsUpper(c);
  }
}

// Atom tagged n among the context's atoms other than current; 0 when none.
int findTag(KpxComponentContext *ctx, int n, int current) {
  int owner = ctx->tagOwner.find(n);
  return owner == current ? 0 : owner;
}

// Atomic number of the element symbol start[0, length), 0 for none. Names of
// the symbol's shape (capital, optional small letter) are looked up once and
// kept in the module record.
int elementNumber(const char *start, size_t length) {
  char symbol[8];
  if (length >= sizeof symbol) return 0;  // symbols have one or two letters
  unsigned char *known = nullptr;
  if (dbImIsUpper(start[0]) && (length == 1 || (length == 2 && dbImIsLower(start[1])))) {
    known = &dbImSt().elementOfSymbol[(start[0] - 'A') * 27 + (length == 2 ? start[1] - 'a' + 1 : 0)];
    if (*known != KpxParserState::kSymbolUnknown) return *known;
  }
  memcpy(symbol, start, length);
  symbol[length] = '\0';
  int z = DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(symbol);
  if (known != nullptr && z >= 0 && z < KpxParserState::kSymbolUnknown) *known = (unsigned char)z;
  return z;
}

int assignBond(CtTable *ct, int bond, int a1, int a2) {
  if (dbImSt().fastMode) return DB_CT_SET_BOND_ATTR_BOND_ATOMS(ct, bond, a1, a2);
  return DB_CT_ASSIGN_BOND_ATOMS(ct, bond, a1, a2);
}

// One bond (symbols, bracket, type) and what it leads to.
int readBondAndTarget(KpxComponentContext *ctx, int *current) {
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  int flags = 0;
  int count = 0;
  if (!readBondSymbols(&flags, &count)) return 0;
  int noBond = (flags & BondNone) != 0;
  int bond = 0;
  if (!noBond) {
    bond = DB_CT_INIT_BOND(ct);
    if (bond == 0) return dbImTrace("dbImChain");
  }
  CtExprNode *bracket = nullptr;
  int typeSeen = 0;
  if (*s.cur == '[' && count > 0) {
    if (noBond) return dbImFail("Bond attributes are not allowed after a No-bond specifier (.)");
    if (count > 1) return dbImFail("Bond attributes are not allowed after a bond-list shorthand");
    ++s.cur;
    if (s.fastMode == 2) {
      skipBracketBody();
    } else if (s.fastMode == 1) {
      if (*s.cur != ']' && !dbImTermList(dbImBondAttrItem, ctx, bond, &typeSeen)) return 0;
    } else if (*s.cur != ']') {
      int r = dbImExpression(&bracket, dbImBondAttrItem, ctx, bond, &typeSeen);
      if (r == 0) return 0;
    }
    if (*s.cur != ']') {
      DB_CT_EXPR_DELETE(bracket);
      return dbImFail("Bond expressions must end with ']'");
    }
    ++s.cur;
  }
  if (!noBond) {
    if (s.fastMode == 0) {
      if (!setBondExpression(ct, bond, flags, count, bracket, typeSeen)) return 0;
    } else if (s.fastMode == 1 && !(flags & BondAnyFlag) && !typeSeen) {
      DB_CT_SET_BOND_ATTR_BOND_TYPE(ct, bond, (unsigned int)fastBondMask(flags));
    }
  }
  if (*s.cur == '@') {
    ++s.cur;
    int n = 0;
    if (!dbImUnsigned(&n) || n == 0) return dbImFail("Expected a positive integer as an atom ID");
    int target = findTag(ctx, n, *current);
    // Two atoms share at most one bond: a closure onto an atom the current
    // one is already bonded to (C[1]C@1, C[1]CC@1@1) is refused like one
    // onto the current atom itself. A Markush reference or group may bond one
    // atom through several of its attachment points (product cores do).
    if (target == 0 || (bond && DB_CT_UTL_GET_BONDID(ct, *current, target) != 0 &&
                        isElementLike(DB_CT_GET_ATOM_CLASS(ct, *current)) &&
                        isElementLike(DB_CT_GET_ATOM_CLASS(ct, target)))) {
      --s.cur;
      return dbImFail("Ring Closure references a non-existent atom identifier");
    }
    if (bond && !assignBond(ct, bond, *current, target)) return dbImTrace("dbImChain");
    return 1;
  }
  if (dbImAtomStarts(s.cur)) {
    int atom = dbImAtom(ctx);
    if (atom == 0) return 0;
    if (bond && !assignBond(ct, bond, *current, atom)) return dbImTrace("dbImChain");
    *current = atom;
    return 1;
  }
  return dbImFail("Expected an atom designation after a valid bond specification");
}

}  // namespace

const char *dbImReadNameSpaceName(const char *p, std::string &name) {
  const char *start = p;
  if (*p == '"' || *p == '\'') {
    const char *close = strchr(p + 1, *p);
    if (close == nullptr) return nullptr;
    p = close + 1;
  } else {
    while (*p && *p != ':' && *p != '}') ++p;
  }
  name.assign(start, (size_t)(p - start));
  return p;
}

void dbImSetNameSpace(const std::string &name) {
  if (name.empty()) {
    dbImDropNameSpace();
  } else {
    dbImSt().nameSpace = name;
    dbImSt().hasNameSpace = 1;
  }
}

int dbImReadAtomName(bool inNameSpace, int *cls, int *value, std::string_view &name) {
  KpxParserState &s = dbImSt();
  *value = 0;
  const char *p = s.cur;
  if (!dbImIsUpper(*p)) return dbImFail("Atom names must start with a capital letter");
  if (!inNameSpace) {
    // Element symbols of one or two letters, the common case, first; the
    // group letters, Rx, Ev, Lp and names that go on take the general way.
    size_t length = dbImIsLower(p[1]) ? 2 : 1;
    char after = p[length];
    bool ends = !(after == '_' || dbImIsLower(after) || dbImIsDigit(after));
    bool special = length == 1
                       ? (*p == 'A' || *p == 'R' || *p == 'X')
                       : ((p[0] == 'R' && p[1] == 'x') || (p[0] == 'E' && p[1] == 'v') || (p[0] == 'L' && p[1] == 'p'));
    if (ends && !special) {
      int z = elementNumber(p, length);
      if (z != 0) {
        name = std::string_view(p, length);
        s.cur = p + length;
        *cls = CtAtomElement;
        *value = z;
        return 1;
      }
    }
  }
  const char *start = p;
  int group = (*p == 'A' || *p == 'R' || *p == 'X');
  int rx = 0;
  ++p;
  if (start[0] == 'R' && *p == 'x') {
    rx = 1;
    ++p;
  }
  long number = 0;
  int digits = 0;
  // A one-letter element symbol other than H ends before a digit: «C1» is
  // carbon followed by a stray digit, while «H2» and «Cl2» stay names.
  if (!group && !inNameSpace && p == start + 1 && dbImIsDigit(*p) && *start != 'H') {
    int z = elementNumber(start, 1);
    if (z != 0) {
      name = std::string_view(start, 1);
      s.cur = p;
      *cls = CtAtomElement;
      *value = z;
      return 1;
    }
  }
  for (;;) {
    char c = *p;
    if (c == '_' || dbImIsLower(c)) {
      group = 0;
      ++p;
    } else if (dbImIsDigit(c)) {
      if (number < 100000000) number = number * 10 + (c - '0');
      digits = 1;
      ++p;
    } else {
      break;
    }
  }
  name = std::string_view(start, (size_t)(p - start));
  if (group && !inNameSpace) {
    if (digits && number == 0) {
      s.cur = p - 1;
      return dbImFail("R-group numbers must be positive integers");
    }
    s.cur = p;
    *value = (int)number;
    if (rx) *cls = CtAtomRxGroup;
    else if (start[0] == 'R') *cls = CtAtomRGroup;
    else if (start[0] == 'X') *cls = CtAtomXGroup;
    else *cls = CtAtomAttachment;
    return 1;
  }
  s.cur = p;
  size_t length = (size_t)(p - start);
  if (length == 3 && (memcmp(start, "Any", 3) == 0 || memcmp(start, "Hev", 3) == 0)) {
    *cls = CtAtomGeneric;
    *value = start[0] == 'A' ? CtGenericAny : CtGenericHev;
    return 1;
  }
  if (!inNameSpace) {
    if (length == 2 && start[0] == 'E' && start[1] == 'v') {
      *cls = CtAtomExtendedValence;
      return 1;
    }
    if (length == 2 && start[0] == 'L' && start[1] == 'p') {
      *cls = CtAtomLonePair;
      return 1;
    }
    int z = elementNumber(start, length);
    if (z != 0) {
      *cls = CtAtomElement;
      *value = z;
      return 1;
    }
  }
  *cls = CtAtomMarkushRef;
  return 1;
}

void dbImDropNameSpace() {
  dbImSt().nameSpace.clear();
  dbImSt().hasNameSpace = 0;
}

void dbImSetTag(KpxComponentContext *ctx, int atom, int tag) {
  int position = atom - ctx->base - 1;
  if (position < 0 || position >= ctx->atomCount) return;
  // The latest atom given a tag owns it.
  int owner = ctx->tagOwner.find(tag);
  if (owner != 0) ctx->tags.set((size_t)(owner - ctx->base - 1), 0);
  int previous = ctx->tags.get((size_t)position);
  if (previous != 0 && previous != tag) ctx->tagOwner.erase(previous);
  ctx->tags.set((size_t)position, tag);
  ctx->tagOwner.set(tag, atom);
}

int dbImAtom(KpxComponentContext *ctx) {
  KpxParserState &s = dbImSt();
  CtTable *ct = ctx->ct;
  int cls = 0;
  int value = 0;
  int isInline = 0;
  std::string_view name;
  if (!dbImGetAtomName(&cls, &value, name, &isInline)) {
    if (s.message == nullptr) UTL_ERROR_ADD_TRACE("dbImGetAtomName");
    return dbImTrace("dbImAtom");
  }
  int atom = 0;
  switch (cls) {
    case CtAtomElement: atom = DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, value); break;
    case CtAtomRGroup: atom = DB_CT_CREATE_R_GROUP(ct, value); break;
    case CtAtomXGroup: atom = DB_CT_CREATE_X_GROUP(ct, value); break;
    case CtAtomRxGroup: atom = DB_CT_CREATE_RX_GROUP(ct, value); break;
    case CtAtomAttachment: atom = DB_CT_CREATE_ATTACHMENT(ct, value); break;
    case CtAtomGeneric: atom = value == CtGenericHev ? DB_CT_CREATE_HEV(ct) : DB_CT_CREATE_ANY(ct); break;
    case CtAtomLonePair: atom = DB_CT_CREATE_LONE_PAIR(ct); break;
    case CtAtomExtendedValence: atom = DB_CT_CREATE_EXTENDED_VALENCE(ct); break;
    default:
      if (isInline) {
        std::string saved = s.nameSpace;
        int hadNameSpace = s.hasNameSpace;
        dbImDropNameSpace();
        int ok = dbImMarkush(ctx, &atom);
        s.nameSpace = saved;
        s.hasNameSpace = hadNameSpace;
        if (!ok) return dbImTrace("dbImAtom");
      } else {
        if (name.size() > 1 && name[0] == 'H' && name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
          s.cur -= name.size();
          return dbImFail("Invalid Hydrogen shorthand.");
        }
        std::string text(name);
        atom = DB_CT_CREATE_MARKUSH(ct, text.c_str(), s.hasNameSpace ? s.nameSpace.c_str() : nullptr);
      }
      break;
  }
  if (atom == 0) return dbImTrace("dbImAtom");
  countAtoms(ctx, 1);
  if (*s.cur == '*') {
    if (DB_CT_GET_ANCHOR(ct) != 0) return dbImFail("Only one anchor atom allowed.");
    if (cls != CtAtomElement && cls != CtAtomMarkushRef && cls != CtAtomGeneric)
      return dbImFail("Anchor not allowed on this node type.");
    DB_CT_SET_ANCHOR(ct, atom);
    ++s.cur;
  }
  if (!applyDefaultCover(ct, atom)) return dbImTrace("dbImAtom");
  if (*s.cur == '[' && !readAtomBracket(ctx, atom, cls)) return dbImTrace("dbImAtom");
  if (isElementLike(cls) && *s.cur == 'H' && !dbImHShortHand(ctx, atom)) return dbImTrace("dbImAtom");
  return atom;
}

int dbImChain(KpxComponentContext *ctx, int previous) {
  KpxParserState &s = dbImSt();
  // Open branches are a stack of the atoms they start from, not recursion: the writer nests a
  // branch per atom of some canonical walks, and a reader limit below that loses the text. The
  // stack is shared with the chains of queries and parts read inside this one, above base.
  std::vector<int> &open = s.branchAtoms;
  const size_t base = open.size();
  auto finish = [&](int ok) {
    open.resize(base);
    return ok;
  };
  int current = previous;
  for (;;) {
    const char *p = s.cur;
    char c = *p;
    if (c == '(') {
      if (open.size() - base >= KPX_MAX_BRANCH_DEPTH)
        return finish(dbImFail("Branches, sub-expressions or IS/NOT queries nested too deeply"));
      open.push_back(current);
      ++s.cur;
      continue;
    }
    if (c == '{' && p[1] != '{') {
      if (!dbImMarkush(ctx, nullptr)) return finish(dbImTrace("dbImChain"));
      continue;
    }
    const bool arrow = !s.fastMode && s.reaction && c == '-' && p[1] == '>';
    if (c == '\0' || arrow || !bondOrAtomStarts(c)) {
      if (open.size() == base) return finish(1);
      if (c != ')') return finish(dbImFail("Close-parenthesis ')' was expected"));
      ++s.cur;
      current = open.back();
      open.pop_back();
      continue;
    }
    if (!readBondAndTarget(ctx, &current)) return finish(dbImTrace("dbImChain"));
  }
}

namespace {

// What a character outside brackets does to the estimate; Rest: the general
// rules decide. "]" outside brackets changes nothing.
enum : unsigned char { EstSkip, EstAtom, EstHydrogen, EstClosure, EstRest };
struct EstimateClasses {
  unsigned char outside[256];
  bool insideSkip[256];  // inside brackets only quotes and brackets count
  constexpr EstimateClasses() : outside(), insideSkip() {
    for (int c = 'A'; c <= 'Z'; ++c) outside[c] = EstAtom;
    outside['H'] = EstHydrogen;
    outside['@'] = EstClosure;
    for (const char *p = "[\"'-+,|<{}"; *p; ++p) outside[(unsigned char)*p] = EstRest;
    outside[0] = EstRest;
    for (int c = 1; c < 256; ++c) insideSkip[c] = c != '[' && c != ']' && c != '"' && c != '\'';
  }
};
constexpr EstimateClasses kEstimateClasses;

}  // namespace

// Capacity hint of a new CT for the text from p on.
static void dbImEstimate(const char *p, int *atoms, int *bonds) {
  const char *start = p;
  long nAtoms = 0;
  long closures = 0;
  for (;; ++p) {
    // The common characters are counted without a branch on each: texts mix
    // them too evenly for branches to be predicted.
    for (;;) {
      int k = kEstimateClasses.outside[(unsigned char)*p];
      if (k == EstRest) break;
      bool digit = dbImIsDigit(p[1]);
      // p[2] is read only when p[1] is no terminator.
      if ((k == EstHydrogen) & digit & dbImIsDigit(p[1 + (p[1] != '\0')])) break;  // H10 and longer
      nAtoms += (k == EstAtom) + (k == EstHydrogen) * (digit ? p[1] - '0' : 1);
      closures += k == EstClosure;
      ++p;
    }
    char c = *p;
    if (c == '\0') break;
    if (c == '[') {
      // Nothing inside brackets counts: on to the matching "]", quotes as
      // units.
      int square = 1;
      for (++p;; ++p) {
        while (kEstimateClasses.insideSkip[(unsigned char)*p]) ++p;
        if (*p == '[') {
          ++square;
        } else if (*p == ']') {
          if (--square == 0) break;
        } else if (*p == '"' || *p == '\'') {
          const char *q = dbImSkipQuoted(p);
          if (q == nullptr) break;
          p = q - 1;
        } else {
          break;  // the end of the text
        }
      }
      if (*p != ']') break;
      continue;
    }
    if (c == '"' || c == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) break;
      p = q - 1;
      continue;
    }
    if (c == '-') {
      if (p[1] == '>') break;
      continue;
    }
    if (c == '+' || c == ',' || c == '|') break;
    if (c == '<') {
      if (p != start) break;
      const char *q = strchr(p, '>');
      if (q == nullptr) break;
      p = q;
      continue;
    }
    if (c == '{') {
      if (p[1] != '{' && p[1] != '@') break;
      // In-line macros and namespace switches: their letters are no atoms of
      // this CT.
      int depth = 0;
      for (; *p; ++p) {
        if (*p == '{') ++depth;
        else if (*p == '}' && --depth == 0) break;
      }
      if (*p == '\0') break;
      continue;
    }
    if (c == '}') break;
    // "H" and two or more digits
    long n = 0;
    while (dbImIsDigit(p[1])) {
      if (n < 100000) n = n * 10 + (p[1] - '0');
      ++p;
    }
    nAtoms += n;
  }
  if (nAtoms > 100000) nAtoms = 100000;
  if (closures > 100000) closures = 100000;
  *atoms = (int)nAtoms;
  *bonds = nAtoms > 1 ? (int)(nAtoms - 1 + closures) : 0;
}

CtTable *dbImNewCt(const char *p) {
  int atoms = 0;
  int bonds = 0;
  if (dbImSt().fastMode) {
    size_t length = strlen(p) + 20;
    atoms = length < 1000 ? (int)length : 1000;
    bonds = atoms - 1;
  } else {
    dbImEstimate(p, &atoms, &bonds);
  }
  return DB_CT_CREATE_CT(atoms, bonds);
}
