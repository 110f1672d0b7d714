// KPX generator: atom and bond texts of the walk's events.
#include "ct_kpx_internal.h"
#include "im_kpx_internal.h"

#include <string.h>

#include <algorithm>

namespace {

int atomFail() {
  UTL_ERROR_ADD_TRACE("dbCtKpxGenerateAtom");
  return 0;
}

int bondFail() {
  UTL_ERROR_ADD_TRACE("dbCtKpxGenerateBond");
  return 0;
}

int writeGroup(const char *letter, int number) {
  if (!dbCtKpxGenerateCat(letter)) return 0;
  return number == 0 ? 1 : dbCtKpxGenerateInt(number);
}

bool sameName(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

int writeMarkushRef(CtAtom &atom, CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  if (s.markushOverride != nullptr) return dbCtKpxGenerateCat(s.markushOverride);
  // A link may have outlived its definition (DB_CT_MARKUSH_FREE_DEFS): the core's binding call
  // drops such a link and binds the name anew, so the link is never followed raw.
  if (atom.markushDef != nullptr) DB_CT_CONNECT_MARKUSH(&atom, atom.markushNamespace, ct);
  const MarkushDef *def = atom.markushDef;
  // A reference that no definition resolves keeps the namespace it was made in.
  const bool known = def != nullptr ? def->nameSpace != nullptr : atom.classValue.name != nullptr;
  if (known) {
    const char *name = def != nullptr ? def->nameSpace->name : atom.markushNamespace;
    if ((name != nullptr && (!s.nameSpaceSet || !sameName(name, s.nameSpace))) || (name == nullptr && s.nameSpaceSet)) {
      if (!dbCtKpxGenerateCat("{@") || !dbCtKpxGenerateCat(name) || !dbCtKpxGenerateCat("}")) return 0;
      s.nameSpace = name;
      s.nameSpaceSet = name != nullptr;
    }
  }
  if (atom.classValue.name != nullptr) return dbCtKpxGenerateCat(atom.classValue.name);
  if (def == nullptr) return 0;  // neither a name nor a definition: no text can stand for it
  return dbCtKpxGenerateCat(def->inlineText);
}

int writeSymbol(CtAtom &atom, CtTable *ct) {
  switch (atom.atomClass) {
    case CtAtomElement: {
      const char *symbol = DB_CT_UTL_ATOMIC_SYMBOL(atom.classValue.number);
      if (symbol == nullptr) return 0;
      return dbCtKpxGenerateCat(symbol);
    }
    case CtAtomRGroup: return writeGroup("R", atom.classValue.number);
    case CtAtomXGroup: return writeGroup("X", atom.classValue.number);
    case CtAtomRxGroup: return writeGroup("Rx", atom.classValue.number);
    case CtAtomAttachment: return writeGroup("A", atom.classValue.number);
    case CtAtomLonePair: return dbCtKpxGenerateCat("Lp");
    case CtAtomExtendedValence: return dbCtKpxGenerateCat("Ev");
    case CtAtomGeneric: return dbCtKpxGenerateCat(atom.classValue.number == CtGenericHev ? "Hev" : "Any");
    case CtAtomMarkushRef: return writeMarkushRef(atom, ct);
    default: return 0;
  }
}

// The declared neighbour orders of a Markush reference in written sequence; empty when they read
// 1, 2, ..., n and need not be written. The reader gives the orders to the atom's bonds in the
// order it makes them, which is the order of the walk's events: the bond from the parent, the
// closures written at this atom in neighbour-list order, then the bonds met later. Keying each
// neighbour by the event of its bond keeps parallel bonds and closures apart, which keys by
// neighbour atom or by declared order do not.
std::vector<int> attachmentOrder(const CtAtom &atom, const CtTable *ct) {
  const KpxGenState &s = dbCtKpxSt();
  struct Entry {
    long key;
    int order;
  };
  std::vector<Entry> entries;
  for (int n = 0; n < atom.neighbourCount; ++n) {
    const CtNeighbour &nb = atom.neighbours[n];
    const size_t b = nb.bond != nullptr ? (size_t)(nb.bond - ct->bonds) : s.bondEvent.size();
    const long event = b < s.bondEvent.size() ? s.bondEvent[b] : -1;
    // a bond no event writes (none does at a Markush reference) goes last, in list order
    entries.push_back({event >= 0 ? event : (long)s.events.size() + n, nb.order});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
  std::vector<int> orders;
  bool inSequence = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    orders.push_back(entries[i].order);
    if (entries[i].order != (int)i + 1) inSequence = false;
  }
  if (inSequence) orders.clear();
  return orders;
}

// Normalises the owner's expression in place; 0 on failure (tree unchanged).
int normalise(CtExprNode **expression) {
  if (*expression == nullptr) return 1;
  CtExprNode *normal = DB_CT_EXPR_NORMALIZE(*expression, nullptr, nullptr, 1);
  if (normal == nullptr && UTL_ERROR_IS_SET()) return 0;
  *expression = normal;
  return 1;
}

}  // namespace

int dbCtKpxResetNameSpace() {
  KpxGenState &s = dbCtKpxSt();
  if (!s.nameSpaceSet) return 1;
  s.nameSpace = nullptr;
  s.nameSpaceSet = 0;
  return dbCtKpxGenerateCat("{@}");
}

int dbCtKpxGenerateAtom(int index, CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  CtAtom &atom = ct->atoms[index];
  if (atom.atomClass != CtAtomMarkushRef && !dbCtKpxResetNameSpace()) return atomFail();
  const size_t start = s.out.length;
  // Right behind its parent's text (the bond wrote nothing) the name must not start with what
  // the reader takes for the parent's hydrogen shorthand.
  const bool adjoins = s.current != nullptr && s.current->kind == KpxEventTree &&
                       s.current->parent == s.shorthandAtom && start == s.shorthandEnd;
  if (!writeSymbol(atom, ct)) return atomFail();

  std::vector<int> orders;
  bool listed = utlGuardAlloc("dbCtKpxGenerateAtom", false, [&] {
    // Lone pairs and extended valences carry declared orders as Markush references do; the
    // reader keeps them on all three, so all three write them.
    const bool ordered = atom.atomClass == CtAtomMarkushRef || atom.atomClass == CtAtomLonePair ||
                         atom.atomClass == CtAtomExtendedValence;
    if (ordered && atom.declaredOrderCount != 0) orders = attachmentOrder(atom, ct);
    return true;
  });
  if (!listed) return atomFail();
  if (ct->anchor == index + 1 && !dbCtKpxGenerateCat("*")) return atomFail();

  const bool tag = !s.closureTarget.empty() && s.closureTarget[(size_t)index];
  const bool map = atom.mapNumber != 0 && s.mode != KpxGenNoAttrNoMapping;
  const bool cover = atom.cover != s.defaultCover;
  const bool flag = atom.nonCovering != s.defaultNonCovering;
  if (tag || map || cover || flag || !orders.empty() || atom.expression != nullptr) {
    const size_t open = s.out.length;
    if (!dbCtKpxGenerateCat("[")) return atomFail();
    int items = 0;
    auto separate = [&]() { return items++ == 0 || dbCtKpxGenerateCat(";"); };
    if (tag && !(separate() && dbCtKpxGenerateInt(dbCtKpxOutputPosition(index) + 1))) return atomFail();
    if (map && !(separate() && dbCtKpxGenerateCat("#") && dbCtKpxGenerateInt(atom.mapNumber))) return atomFail();
    if (cover) {
      const char *text = atom.cover == CtCoverN ? "C=N" : atom.cover == CtCoverY ? "C=Y" : "C=O";
      if (!(separate() && dbCtKpxGenerateCat(text))) return atomFail();
    }
    if (flag && !(separate() && dbCtKpxGenerateCat(atom.nonCovering ? "N" : "!N"))) return atomFail();
    if (!orders.empty()) {
      if (!(separate() && dbCtKpxGenerateCat("V="))) return atomFail();
      for (size_t i = 0; i < orders.size(); ++i)
        if ((i > 0 && !dbCtKpxGenerateCat(",")) || !dbCtKpxGenerateInt(orders[i])) return atomFail();
    }
    if (atom.expression != nullptr) {
      const bool groupLike = atom.atomClass == CtAtomRGroup || atom.atomClass == CtAtomXGroup ||
                             atom.atomClass == CtAtomRxGroup || atom.atomClass == CtAtomAttachment;
      if (!normalise(&atom.expression)) return atomFail();
      const size_t beforeColon = s.out.length;
      if (items > 0 && !dbCtKpxGenerateCat(":")) return atomFail();
      s.currentAtom = index;
      int wrote = 0;
      if (atom.expression != nullptr && !dbCtKpxWriteExpr(atom.expression, 0, &atom, &wrote)) return atomFail();
      // Terms that write nothing leave no ":" and no empty bracket, which the reader refuses.
      if (!wrote) dbCtKpxBufferTruncate(beforeColon);
      // A first term that reads as a static item (a user flag "V") is kept apart by a ":"; the
      // brackets of groups and attachments take a tag number alone before their terms.
      else if (items == 0 && !groupLike && dbImStaticItemStarts(s.out.text + beforeColon) &&
               !dbCtKpxBufferInsert(beforeColon, ":"))
        return atomFail();
    }
    if (s.out.length == open + 1) dbCtKpxBufferTruncate(open);
    else if (!dbCtKpxGenerateCat("]")) return atomFail();
  }
  const int folded = s.foldedH.empty() ? 0 : s.foldedH[(size_t)index];
  if (folded > 0 && !dbCtKpxGenerateCat("H")) return atomFail();
  if (folded > 1 && !dbCtKpxGenerateInt(folded)) return atomFail();
  long count = 0;
  if (adjoins && atom.atomClass == CtAtomMarkushRef && s.out.text[start] == 'H' &&
      dbImHShortHandEnd(s.out.text + start, &count) != nullptr && !dbCtKpxBufferInsert(start, "-"))
    return atomFail();
  const bool elementLike = atom.atomClass == CtAtomElement || atom.atomClass == CtAtomGeneric;
  s.shorthandAtom = elementLike ? index : -1;
  s.shorthandEnd = s.out.length;
  return 1;
}

static int dbCtKpxBondHasTypeAttr(const CtBond *bond, const CtExprNode *node) {
  if (node == nullptr) return 0;
  for (int i = 0; i < node->count; ++i) {
    const CtExprChild &child = node->children[i];
    if (child.kind == CtExprSubNode) {
      if (dbCtKpxBondHasTypeAttr(bond, child.value.node)) return 1;
    } else if (child.kind == CtExprLeaf && child.value.leaf >= 1 && child.value.leaf <= bond->attrCount) {
      int code = bond->attrs[child.value.leaf - 1].code;
      if (code == CtBondTypeTerm || code == CtBondUserType) return 1;
    }
  }
  return 0;
}

namespace {

int leafCode(const CtBond *bond, const CtExprChild &child) {
  if (child.kind != CtExprLeaf || child.value.leaf < 1 || child.value.leaf > bond->attrCount) return 0;
  return bond->attrs[child.value.leaf - 1].code;
}

int leafValue(const CtBond *bond, const CtExprChild &child) { return bond->attrs[child.value.leaf - 1].value.i; }

// "~" and the whole expression in brackets.
int writeAnyWithExpr(CtBond *bond) {
  const size_t start = dbCtKpxSt().out.length;
  if (!dbCtKpxGenerateCat("~[")) return 0;
  int wrote = 0;
  if (!dbCtKpxWriteExpr(bond->expression, 1, bond, &wrote)) return 0;
  if (!wrote) {
    dbCtKpxBufferTruncate(start + 1);
    return 1;
  }
  return dbCtKpxGenerateCat("]");
}

}  // namespace

int dbCtKpxGenerateBond(CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  const KpxGenTreeEvent *e = s.current;
  CtBond *bond = e->bond;
  const bool toHAtom = e->kind == KpxEventTree && !s.hType.empty() && s.hType[(size_t)e->atom] == KpxHAtom;
  const unsigned int mask = bond->simpleType;
  const int code = DB_CT_TRANSLATE_SIMPLE_BOND(mask);
  (void)ct;

  if (mask != 0 && code != CtBondNotSimple) {
    if (mask == CtBondMaskSingle) return !toHAtom || dbCtKpxGenerateCat("-") ? 1 : bondFail();
    return dbCtKpxGenerateCat(dbCtKpxBondSymbol(code)) ? 1 : bondFail();
  }
  if (bond->expression == nullptr)
    return dbCtKpxGenerateCat(code == CtBondNotSimple ? "~" : dbCtKpxBondSymbol(code)) ? 1 : bondFail();

  if (!normalise(&bond->expression)) return bondFail();
  const CtExprNode *top = bond->expression;
  if (top == nullptr) return dbCtKpxGenerateCat("~") ? 1 : bondFail();

  if (top->op == CtExprOr) {
    bool allTypes = top->count > 0;
    for (int i = 0; i < top->count && allTypes; ++i) allTypes = leafCode(bond, top->children[i]) == CtBondTypeTerm;
    if (allTypes) {
      for (int i = 0; i < top->count; ++i)
        if (!dbCtKpxGenerateCat(dbCtKpxBondSymbol(leafValue(bond, top->children[i])))) return bondFail();
      return 1;
    }
  } else if (top->op == CtExprAnd && top->count > 0) {
    int type = -1;
    bool split = true;
    bool sorted = utlGuardAlloc("dbCtKpxGenerateBond", false, [&] {
      s.scratchChildren.clear();
      for (int i = 0; i < top->count && split; ++i) {
        const CtExprChild &child = top->children[i];
        if (child.kind == CtExprLeaf) {
          int c = leafCode(bond, child);
          if (c == CtBondTypeTerm) {
            if (type >= 0) split = false;
            else type = leafValue(bond, child);
          } else if (c == CtBondUserType) {
            split = false;
          } else {
            s.scratchChildren.push_back(child);
          }
        } else if (child.kind == CtExprSubNode) {
          if (dbCtKpxBondHasTypeAttr(bond, child.value.node)) split = false;
          else s.scratchChildren.push_back(child);
        }
      }
      return true;
    });
    if (!sorted) return bondFail();
    if (split && type >= 0) {
      CtExprNode &scratch = s.scratch;
      scratch.op = CtExprAnd;
      scratch.count = (int)s.scratchChildren.size();
      scratch.capacity = scratch.count;
      scratch.children = s.scratchChildren.data();
      if (type == CtBondSingle && scratch.count == 0 && !toHAtom) return 1;
      if (!dbCtKpxGenerateCat(dbCtKpxBondSymbol(type))) return bondFail();
      if (scratch.count == 0) return 1;
      const size_t open = s.out.length;
      int wrote = 0;
      if (!dbCtKpxGenerateCat("[") || !dbCtKpxWriteExpr(&scratch, 1, bond, &wrote)) return bondFail();
      if (!wrote) {
        dbCtKpxBufferTruncate(open);
        return 1;
      }
      return dbCtKpxGenerateCat("]") ? 1 : bondFail();
    }
  }
  return writeAnyWithExpr(bond) ? 1 : bondFail();
}
