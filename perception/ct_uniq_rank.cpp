/* Canonical ranking: ring flags, initial ranks of atoms and bonds from
 * their own properties, refinement of both into the coarsest stable
 * partition, and the normal order of query expressions and attribute lists. */
#include "perception/ct_uniq_internal.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"

namespace {

int cmpInt(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

// Byte order; a missing text sorts first.
int cmpText(const char *a, const char *b) {
  if (a == NULL || b == NULL) return a == b ? 0 : a == NULL ? -1 : 1;
  int c = strcmp(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool isNumberedGroup(unsigned int cls) {
  return cls == CtAtomRGroup || cls == CtAtomXGroup || cls == CtAtomAttachment || cls == CtAtomRxGroup;
}

// Order values of an atom's first `count` neighbour entries, ascending, so
// that the stored list order does not enter the rank.
void declaredOrders(const CtAtom *atom, std::vector<int> &out) {
  out.clear();
  int count = std::min<int>(atom->declaredOrderCount, atom->neighbourCount);
  for (int i = 0; i < count; ++i) out.push_back(atom->neighbours[i].order);
  std::sort(out.begin(), out.end());
}

int compareAtomAttrPair(CtAtomAttr *a, CtAtomAttr *b) {
  int c = cmpInt(a->code, b->code);
  if (c != 0) return c;
  switch (a->code) {
    case CtAtomFractionalCharge: {
      c = cmpInt(a->third.i, b->third.i);
      if (c != 0) return c;
      double d = a->value.d - b->value.d;
      if (d <= 1e-6 && d >= -1e-6) {
        // Near-equal charges become identical in the table.
        a->value.d = b->value.d;
        a->third.i = b->third.i;
        return 0;
      }
      return d > 0 ? 1 : -1;
    }
    case CtAtomF: case CtAtomMustBeInRing: case CtAtomSpin:
      return cmpInt(a->value.i, b->value.i);
    case CtAtomFormalCharge: case CtAtomIsotope: case CtAtomHac: case CtAtomHtc: case CtAtomNtc:
      c = cmpInt(a->second.i, b->second.i);
      return c != 0 ? c : cmpInt(a->value.i, b->value.i);
    case CtAtomUserFlag:
      c = cmpText(a->second.text, b->second.text);
      return c != 0 ? c : cmpInt(a->value.i, b->value.i);
    case CtAtomUserValue:
      c = cmpText(a->second.text, b->second.text);
      return c != 0 ? c : cmpText(a->value.text, b->value.text);
    default:
      return 0;  // chirality values and query-only kinds do not enter the ranks
  }
}

// Positive when a ranks above b.
int CtUniqAtomCompare(CtUniqRun &run, int ia, int ib) {
  CtAtom *a = &run.ct->atoms[ia];
  CtAtom *b = &run.ct->atoms[ib];
  int c;
  // Classes can meet at one rarity; their class values are not comparable.
  if (a->atomClass != b->atomClass) return cmpInt((int)a->atomClass, (int)b->atomClass);
  if (isNumberedGroup(a->atomClass)) {
    c = cmpInt(a->classValue.number, b->classValue.number);
    if (c != 0) return c;
  }
  if (a->atomClass == CtAtomMarkushRef) {
    c = cmpText(a->classValue.name, b->classValue.name);
    return c != 0 ? c : cmpInt(a->declaredOrderCount, b->declaredOrderCount);
  }
  bool aDeclared = a->declaredOrderCount != 0, bDeclared = b->declaredOrderCount != 0;
  if (aDeclared != bDeclared) return aDeclared ? -1 : 1;
  if ((c = cmpInt(a->neighbourCount, b->neighbourCount)) != 0) return c;
  if ((c = cmpInt(a->attrCount, b->attrCount)) != 0) return c;
  if ((c = cmpInt(a->declaredOrderCount, b->declaredOrderCount)) != 0) return c;
  if (a->declaredOrderCount != 0) {
    std::vector<int> oa, ob;
    declaredOrders(a, oa);
    declaredOrders(b, ob);
    for (size_t i = 0; i < oa.size() && i < ob.size(); ++i)
      if ((c = cmpInt(oa[i], ob[i])) != 0) return c;
  }
  if ((c = cmpInt(run.atomInRing[(size_t)ia], run.atomInRing[(size_t)ib])) != 0) return c;
  if ((c = cmpInt(a->cover, b->cover)) != 0) return c;
  if ((c = cmpInt(a->nonCovering, b->nonCovering)) != 0) return c;
  for (int i = 0; i < a->attrCount && i < b->attrCount; ++i)
    if ((c = compareAtomAttrPair(&a->attrs[i], &b->attrs[i])) != 0) return c;
  return 0;
}

int CtUniqBondCompare(CtUniqRun &run, int ia, int ib) {
  const CtBond *a = &run.ct->bonds[ia];
  const CtBond *b = &run.ct->bonds[ib];
  int c;
  if ((c = cmpInt(a->attrCount, b->attrCount)) != 0) return c;
  if ((c = cmpInt(run.bondInRing[(size_t)ia], run.bondInRing[(size_t)ib])) != 0) return c;
  if (a->attrCount == 0) return cmpInt((int)a->simpleType, (int)b->simpleType);
  for (int i = 0; i < a->attrCount; ++i) {
    const CtBondAttr *x = &a->attrs[i], *y = &b->attrs[i];
    if ((c = cmpInt(x->code, y->code)) != 0) return c;
    switch (x->code) {
      case CtBondUserFlag:
        if ((c = cmpText(x->second.text, y->second.text)) != 0) return c;
        if ((c = cmpInt(x->value.i, y->value.i)) != 0) return c;
        break;
      case CtBondUserValue:
        if ((c = cmpText(x->second.text, y->second.text)) != 0) return c;
        if ((c = cmpText(x->value.text, y->value.text)) != 0) return c;
        break;
      case CtBondTypeTerm:
        if ((c = cmpInt(x->second.i, y->second.i)) != 0) return c;
        if ((c = cmpInt(x->value.i, y->value.i)) != 0) return c;
        break;
      case CtBondUserType:
        if ((c = cmpInt(x->second.i, y->second.i)) != 0) return c;
        if ((c = cmpText(x->value.text, y->value.text)) != 0) return c;
        break;
      case CtBondMustBeInRing:
        if ((c = cmpInt(x->value.i, y->value.i)) != 0) return c;
        break;
      default:
        break;
    }
  }
  return 0;
}

// Repeated minimum search: each scan gives the smallest remaining item the
// next rank and marks the items equal to it. Ranks are dense from 1.
template <class Cmp>
void scanRanks(int count, const std::vector<int> &rarity, Cmp cmp, std::vector<int> &rank) {
  std::vector<int> mark((size_t)count, -1);
  rank.assign((size_t)count, 0);
  int next = 1;
  for (;;) {
    int min = -1;
    for (int j = 0; j < count; ++j) {
      if (rank[(size_t)j] != 0 || mark[(size_t)j] >= 0) continue;
      if (min < 0) {
        min = j;
        continue;
      }
      if (rarity[(size_t)j] < rarity[(size_t)min]) {
        min = j;
      } else if (rarity[(size_t)j] == rarity[(size_t)min]) {
        int c = cmp(min, j);
        if (c > 0) min = j;
        else if (c == 0) mark[(size_t)j] = min;
      }
    }
    if (min < 0) break;
    rank[(size_t)min] = next++;
  }
  for (int j = 0; j < count; ++j) {
    int r = j;
    while (rank[(size_t)r] == 0 && mark[(size_t)r] >= 0) r = mark[(size_t)r];
    rank[(size_t)j] = rank[(size_t)r];
  }
}

// Old position (1-based) of each entry travels with it through the sort.
template <class Attr>
struct AttrSlot {
  Attr attr;
  int oldPosition;
};

typedef AttrSlot<CtAtomAttr> AtomAttrSlot;
typedef AttrSlot<CtBondAttr> BondAttrSlot;

int cmpSign(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// The value as the last key: text or integer.
template <class Attr>
int thenValue(int c, const Attr *a, const Attr *b, bool textValue) {
  if (c != 0) return c;
  return textValue ? cmpText(a->value.text, b->value.text) : cmpInt(a->value.i, b->value.i);
}

// User flags and values order by their name first.
template <class Attr>
int byName(const Attr *a, const Attr *b, bool textValue) {
  return thenValue(cmpText(a->second.text, b->second.text), a, b, textValue);
}

// Entries with a comparison operator order by it first.
template <class Attr>
int byOperator(const Attr *a, const Attr *b, bool textValue) {
  return thenValue(cmpInt(a->second.i, b->second.i), a, b, textValue);
}

int CtUniqCompareAtomAttrs(const void *pa, const void *pb) {
  const CtAtomAttr *a = &((const AtomAttrSlot *)pa)->attr;
  const CtAtomAttr *b = &((const AtomAttrSlot *)pb)->attr;
  int c = cmpInt(a->code, b->code);
  if (c != 0) return c;
  switch (a->code) {
    case CtAtomUserFlag: return byName(a, b, false);
    case CtAtomUserValue: return byName(a, b, true);
    case CtAtomF: case CtAtomMustBeInRing: case CtAtomSpin: case CtAtomChirality:
      return cmpInt(a->value.i, b->value.i);
    case CtAtomFormalCharge: case CtAtomIsotope: case CtAtomHac: case CtAtomHtc: case CtAtomNtc:
      return byOperator(a, b, false);
    case CtAtomFractionalCharge:
      c = cmpInt(a->third.i, b->third.i);
      return c != 0 ? c : cmpSign(a->value.d - b->value.d);
    case CtAtomMolWeight: {
      c = cmpInt(a->value.i, b->value.i);
      if (c != 0) return c;
      if (a->value.i) return cmpSign(a->third.d - b->third.d);
      const CtRange *x = a->third.range, *y = b->third.range;
      if (x == NULL || y == NULL) return 0;
      if ((c = cmpInt(x->single, y->single)) != 0) return c;
      if ((c = cmpSign(x->low - y->low)) != 0) return c;
      return cmpSign(x->high - y->high);
    }
    default:
      fprintf(stderr, "ERROR: Unknown attribute type in CtUniqCompareAtomAttrs\n");
      UTL_ERROR_ADD_TRACE("CtUniqCompareAtomAttrs");
      return 0;
  }
}

int CtUniqCompareBondAttrs(const void *pa, const void *pb) {
  const CtBondAttr *a = &((const BondAttrSlot *)pa)->attr;
  const CtBondAttr *b = &((const BondAttrSlot *)pb)->attr;
  int c = cmpInt(a->code, b->code);
  if (c != 0) return c;
  switch (a->code) {
    case CtBondUserFlag: return byName(a, b, false);
    case CtBondUserValue: return byName(a, b, true);
    case CtBondMustBeInRing:
      return cmpInt(a->value.i, b->value.i);
    case CtBondStereo: case CtBondTypeTerm: return byOperator(a, b, false);
    case CtBondUserType: return byOperator(a, b, true);
    default:
      fprintf(stderr, "ERROR: Unknown attribute type in CtUniqCompareBondAttrs\n");
      UTL_ERROR_ADD_TRACE("CtUniqCompareBondAttrs");
      return 0;
  }
}

// The shared steps of atom and bond normalisation. Rec is CtAtom or CtBond,
// Slot its attribute slot; deleteAttr removes one 1-based entry.
template <class Rec, class Slot, class DeleteFn>
int normaliseQuery(Rec *rec, int (*compare)(const void *, const void *), DeleteFn deleteAttr,
                   const char *trace) {
  if (rec->expression == NULL) return 1;
  CtExprNode *root = rec->expression;
  if (rec->attrCount == 1 && root->count == 1 && (root->op == CtExprAnd || root->op == CtExprOr) &&
      root->children[0].kind == CtExprLeaf && root->children[0].value.leaf == 1) {
    // A single entry under AND or OR is already in normal form; only the
    // cached flag is set, as the full path would set it.
    root->simple = root->op == CtExprAnd ? 1 : 0;
    return 1;
  }
  try {
    CtExprNode *expr = DB_CT_EXPR_NORMALIZE(rec->expression, NULL, NULL, 1);
    if (expr == NULL) {
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE(trace);
        return 0;
      }
      rec->expression = NULL;
      return 1;
    }
    rec->expression = expr;
    int count = rec->attrCount;
    std::vector<int> positions((size_t)count), found((size_t)count, 0);
    for (int i = 0; i < count; ++i) positions[(size_t)i] = i + 1;
    if (count > 0) DB_CT_EXPR_CHILD_EXISTS(expr, count, positions.data(), found.data());
    for (int i = count - 1; i >= 0; --i) {
      if (found[(size_t)i]) continue;
      if (!deleteAttr(rec, i + 1)) {
        UTL_ERROR_ADD_TRACE(trace);
        return 0;
      }
      positions.erase(positions.begin() + i);
    }
    int nAnd = 0, nOr = 0, nNot = 0;
    DB_CT_EXPR_COUNT(expr, &nAnd, &nOr, &nNot);
    bool pureAnd = nAnd > 0 && nOr == 0 && nNot == 0;
    bool pureOr = nAnd == 0 && nOr > 0 && nNot == 0;
    count = rec->attrCount;
    std::vector<Slot> slots((size_t)count);
    for (int i = 0; i < count; ++i) {
      slots[(size_t)i].attr = rec->attrs[i];
      slots[(size_t)i].oldPosition = positions[(size_t)i];
    }
    if (count > 1) qvo_qsort(slots.data(), (size_t)count, sizeof(Slot), compare);
    std::vector<int> oldValues((size_t)count), newValues((size_t)count);
    for (int i = 0; i < count; ++i) {
      rec->attrs[i] = slots[(size_t)i].attr;
      oldValues[(size_t)i] = slots[(size_t)i].oldPosition;
      newValues[(size_t)i] = i + 1;
    }
    if ((pureAnd || pureOr) && count > 1) {
      std::vector<CtExprChild> leaves((size_t)count);
      for (int i = 0; i < count; ++i) {
        leaves[(size_t)i].kind = CtExprLeaf;
        leaves[(size_t)i].value.leaf = i + 1;
      }
      CtExprNode *flat = DB_CT_EXPR_ARRAY_ADD(pureAnd ? CtExprAnd : CtExprOr, leaves.data(), count);
      if (flat == NULL) {
        // Keep a consistent tree: the old one with its leaves renumbered.
        DB_CT_EXPR_REORDER(expr, count, oldValues.data(), newValues.data());
        UTL_ERROR_ADD_TRACE(trace);
        return 0;
      }
      DB_CT_EXPR_DELETE(expr);
      rec->expression = expr = flat;
    } else if (count > 0) {
      DB_CT_EXPR_REORDER(expr, count, oldValues.data(), newValues.data());
    }
    DB_CT_EXPR_COUNT(expr, &nAnd, &nOr, &nNot);
    expr->simple = (nOr == 0 && nNot == 0) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", trace);
    UTL_ERROR_ADD_TRACE(trace);
    return 0;
  }
  return 1;
}

int compareNeighbourByBondRank(const void *pa, const void *pb) {
  const CtNeighbour *a = (const CtNeighbour *)pa, *b = (const CtNeighbour *)pb;
  int ra = a->bond != NULL ? a->bond->extendedConnectivity : 0;
  int rb = b->bond != NULL ? b->bond->extendedConnectivity : 0;
  return ra > rb ? -1 : ra < rb ? 1 : 0;
}

}  // namespace

int ctUniqRings(CtUniqRun &run) {
  CtTable *ct = run.ct;
  if (!DB_CT_UTL_FIND_RINGS(ct)) return 0;
  run.atomInRing.assign((size_t)ct->atomCount, 0);
  run.bondInRing.assign((size_t)ct->bondCount, 0);
  for (int a = 0; a < ct->atomCount; ++a) run.atomInRing[(size_t)a] = (ct->atoms[a].presenceMask & CtAtomInRing) != 0;
  for (int b = 0; b < ct->bondCount; ++b) run.bondInRing[(size_t)b] = (ct->bonds[b].presenceMask & CtBondInRing) != 0;
  run.ringCount = ct->ringCount;
  return 1;
}

int CtGetInitExtConnValues(CtUniqRun &run) {
  CtTable *ct = run.ct;
  try {
    std::vector<int> rarity((size_t)ct->atomCount), rank;
    for (int i = 0; i < ct->atomCount; ++i) rarity[(size_t)i] = DB_CT_UTL_GET_RARITY(&ct->atoms[i], 1);
    scanRanks(ct->atomCount, rarity, [&](int a, int b) { return CtUniqAtomCompare(run, a, b); }, rank);
    for (int i = 0; i < ct->atomCount; ++i) ct->atoms[i].extendedConnectivity = rank[(size_t)i];
    std::vector<int> none((size_t)ct->bondCount, 0);
    scanRanks(ct->bondCount, none, [&](int a, int b) { return CtUniqBondCompare(run, a, b); }, rank);
    for (int i = 0; i < ct->bondCount; ++i) ct->bonds[i].extendedConnectivity = rank[(size_t)i];
  } catch (const std::bad_alloc &) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", "CtGetInitExtConnValues");
    UTL_ERROR_ADD_TRACE("CtGetInitExtConnValues");
    return 0;
  }
  return 1;
}

// The refinement, kept incremental: a class (cell) is visited only when a
// member is next to an item that changed cells in the previous pass, and
// only those members' keys are computed (the other members still share one
// key). A cell's label is its first position + 1 among all items ordered by
// rank; labels compare as the dense ranks do, and a part of a cell that
// keeps its members keeps its record, so untouched items cost nothing.
// Passes, keys and the stop rule are those of a full pass over every class.
struct Partition {
  std::vector<int> cellOf;                 // item -> cell
  std::vector<int> start, size;            // cell -> first position, members
  // cell -> its items, unordered. Entries past the cell count are spare
  // lists kept from earlier runs, so that their buffers are reused.
  std::vector<std::vector<int>> members;
  std::vector<int> slot;                   // item -> index in its cell's members
  std::vector<int> items;                  // scratch of init

  // A new empty cell at the given first position; its index.
  int addCell(int position, size_t expected) {
    size_t c = start.size();
    start.push_back(position);
    size.push_back(0);
    if (members.size() > c) members[c].clear();
    else members.emplace_back();
    members[c].reserve(expected);
    return (int)c;
  }

  void init(int count, const std::vector<int> &rank) {
    start.clear();
    size.clear();
    items.resize((size_t)count);
    for (int i = 0; i < count; ++i) items[(size_t)i] = i;
    std::stable_sort(items.begin(), items.end(), [&](int a, int b) { return rank[(size_t)a] < rank[(size_t)b]; });
    cellOf.assign((size_t)count, 0);
    slot.assign((size_t)count, 0);
    // At most one cell per item; reserving keeps the splits from regrowing.
    start.reserve((size_t)count);
    size.reserve((size_t)count);
    if (members.size() < (size_t)count) members.reserve((size_t)count);
    for (int i = 0; i < count; ++i) {
      int item = items[(size_t)i];
      if (i == 0 || rank[(size_t)item] != rank[(size_t)items[(size_t)(i - 1)]]) {
        int end = i + 1;
        while (end < count && rank[(size_t)items[(size_t)end]] == rank[(size_t)item]) ++end;
        addCell(i, (size_t)(end - i));
      }
      int c = (int)start.size() - 1;
      cellOf[(size_t)item] = c;
      slot[(size_t)item] = (int)members[(size_t)c].size();
      members[(size_t)c].push_back(item);
      ++size[(size_t)c];
    }
  }

  int label(int item) const { return start[(size_t)cellOf[(size_t)item]] + 1; }

  void move(int item, int to) {
    int from = cellOf[(size_t)item];
    std::vector<int> &m = members[(size_t)from];
    int last = m.back();
    m[(size_t)slot[(size_t)item]] = last;
    slot[(size_t)last] = slot[(size_t)item];
    m.pop_back();
    --size[(size_t)from];
    cellOf[(size_t)item] = to;
    slot[(size_t)item] = (int)members[(size_t)to].size();
    members[(size_t)to].push_back(item);
    ++size[(size_t)to];
  }

  // Dense ranks from 1 in the order of the cells.
  void dense(std::vector<int> &rank) const {
    std::vector<int> order(start.size());
    for (size_t c = 0; c < order.size(); ++c) order[c] = (int)c;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return start[(size_t)a] < start[(size_t)b]; });
    std::vector<int> denseOf(start.size());
    for (size_t i = 0; i < order.size(); ++i) denseOf[(size_t)order[i]] = (int)i + 1;
    rank.resize(cellOf.size());
    for (size_t i = 0; i < cellOf.size(); ++i) rank[i] = denseOf[(size_t)cellOf[i]];
  }
};

// Buffers of the refinement passes, reused from pass to pass.
struct RefineBlock {
  size_t first, last;  // range in order
  int weight;          // members
  bool holdsRest;      // holds the untouched members
};

struct RefineScratch {
  std::vector<int> cells;
  std::vector<std::vector<int>> touchedIn;  // one per entry of cells; spares kept
  std::vector<int> cellIndex;               // cell -> index into touchedIn, -1 none
  std::vector<int> flat;
  std::vector<size_t> keyStart, keyLen, order;
  std::vector<RefineBlock> blocks;
};

// One pass over the cells holding touched items; moved receives the items
// that changed cells. Returns the number of classes added.
template <class KeyFn>
int refineTouched(Partition &part, const std::vector<int> &touched, std::vector<char> &mark, KeyFn keyOf,
                  std::vector<int> &moved, RefineScratch &s) {
  moved.clear();
  int added = 0;
  std::vector<int> &cells = s.cells;
  std::vector<std::vector<int>> &touchedIn = s.touchedIn;
  std::vector<int> &cellIndex = s.cellIndex;
  cells.clear();
  cellIndex.assign(part.start.size(), -1);
  for (int item : touched) {
    if (mark[(size_t)item]) continue;
    int c = part.cellOf[(size_t)item];
    if (part.size[(size_t)c] < 2) continue;
    mark[(size_t)item] = 1;
    if (cellIndex[(size_t)c] < 0) {
      cellIndex[(size_t)c] = (int)cells.size();
      if (touchedIn.size() <= cells.size()) touchedIn.emplace_back();
      else touchedIn[cells.size()].clear();
      cells.push_back(c);
    }
    touchedIn[(size_t)cellIndex[(size_t)c]].push_back(item);
  }
  std::vector<int> &flat = s.flat;
  std::vector<size_t> &keyStart = s.keyStart, &keyLen = s.keyLen, &order = s.order;
  for (size_t ci = 0; ci < cells.size(); ++ci) {
    int c = cells[ci];
    std::vector<int> &items = touchedIn[ci];
    int untouched = part.size[(size_t)c] - (int)items.size();
    int representative = -1;
    if (untouched > 0)
      for (int m : part.members[(size_t)c])
        if (!mark[(size_t)m]) {
          representative = m;
          break;
        }
    // Keys of the touched members, then of one untouched member (last).
    flat.clear();
    keyStart.clear();
    keyLen.clear();
    size_t count = items.size() + (representative >= 0 ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
      keyStart.push_back(flat.size());
      keyOf(i < items.size() ? items[i] : representative, flat);
      keyLen.push_back(flat.size() - keyStart.back());
    }
    auto cmpKey = [&](size_t x, size_t y) -> int {
      size_t m = std::max(keyLen[x], keyLen[y]);
      for (size_t k = 0; k < m; ++k) {
        int vx = k < keyLen[x] ? flat[keyStart[x] + k] : 0;
        int vy = k < keyLen[y] ? flat[keyStart[y] + k] : 0;
        if (vx != vy) return vx < vy ? -1 : 1;
      }
      return 0;
    };
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    if (count <= 16) {
      // Stable insertion sort: the same order as stable_sort, no buffer.
      for (size_t i = 1; i < count; ++i) {
        size_t v = order[i], j = i;
        for (; j > 0 && cmpKey(order[j - 1], v) > 0; --j) order[j] = order[j - 1];
        order[j] = v;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return cmpKey(x, y) < 0; });
    }
    // Sub-cells in key order; the untouched members weigh in the block of
    // the representative.
    std::vector<RefineBlock> &blocks = s.blocks;
    blocks.clear();
    for (size_t i = 0; i < count; ++i) {
      if (i == 0 || cmpKey(order[i], order[i - 1]) != 0) blocks.push_back({i, i, 0, false});
      RefineBlock &b = blocks.back();
      b.last = i;
      if (order[i] < items.size()) {
        ++b.weight;
      } else {
        b.weight += untouched;
        b.holdsRest = true;
      }
    }
    for (int item : items) mark[(size_t)item] = 0;
    if (blocks.size() < 2) continue;
    added += (int)blocks.size() - 1;
    // The block with the untouched members keeps the record (else the
    // largest one), so only touched members ever move.
    size_t keep = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (blocks[b].holdsRest) {
        keep = b;
        break;
      }
      if (blocks[b].weight > blocks[keep].weight) keep = b;
    }
    int position = part.start[(size_t)c];
    for (size_t b = 0; b < blocks.size(); ++b) {
      int target = c;
      if (b != keep) {
        target = part.addCell(position, blocks[b].last - blocks[b].first + 1);
        cellIndex.push_back(-1);
        for (size_t i = blocks[b].first; i <= blocks[b].last; ++i) {
          int item = items[order[i]];
          part.move(item, target);
          moved.push_back(item);
        }
      } else {
        part.start[(size_t)c] = position;
      }
      position += blocks[b].weight;
    }
  }
  return added;
}

// Buffers of the refinement, kept per thread between tables so that a run
// on a small table allocates next to nothing; every field is reset before use.
struct ExtConnWork {
  Partition atoms, bonds;
  RefineScratch scratch;
  std::vector<int> rank, touched, moved;
  std::vector<char> atomMark, bondMark;
};

// Out of line, so that the thread-local address is looked up once per run.
__attribute__((noinline)) ExtConnWork &extConnWork() {
  static thread_local ExtConnWork work;
  return work;
}

int CtGetExtConn(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount, m = ct->bondCount;
  ExtConnWork &work = extConnWork();
  // Large tables do not leave their buffers behind.
  struct Release {
    ExtConnWork &work;
    bool large;
    ~Release() {
      if (large) work = ExtConnWork();
    }
  } release{work, n > 4096 || m > 4096};
  try {
    std::vector<int> &rank = work.rank;
    rank.resize((size_t)n);
    for (int i = 0; i < n; ++i) rank[(size_t)i] = ct->atoms[i].extendedConnectivity;
    Partition &atoms = work.atoms, &bonds = work.bonds;
    atoms.init(n, rank);
    rank.resize((size_t)m);
    for (int i = 0; i < m; ++i) rank[(size_t)i] = ct->bonds[i].extendedConnectivity;
    bonds.init(m, rank);
    auto bondKey = [&](int b, std::vector<int> &out) {
      const CtBond *bond = &ct->bonds[b];
      int x = bond->atom1 >= 0 && bond->atom1 < n ? atoms.label(bond->atom1) : 0;
      int y = bond->atom2 >= 0 && bond->atom2 < n ? atoms.label(bond->atom2) : 0;
      out.push_back(std::min(x, y));
      out.push_back(std::max(x, y));
    };
    auto atomKey = [&](int a, std::vector<int> &out) {
      const CtAtom *atom = &ct->atoms[a];
      size_t first = out.size();
      for (int k = 0; k < atom->neighbourCount; ++k) {
        const CtBond *bond = atom->neighbours[k].bond;
        out.push_back(bond != NULL ? bonds.label((int)(bond - ct->bonds)) : 0);
      }
      // Descending; ints equal in value are interchangeable, so insertion
      // sort gives what std::sort gives.
      for (size_t i = first + 1; i < out.size(); ++i) {
        int v = out[i];
        size_t j = i;
        for (; j > first && out[j - 1] < v; --j) out[j] = out[j - 1];
        out[j] = v;
      }
    };
    std::vector<char> &atomMark = work.atomMark, &bondMark = work.bondMark;
    atomMark.assign((size_t)n, 0);
    bondMark.assign((size_t)m, 0);
    std::vector<int> &touched = work.touched, &moved = work.moved;
    touched.clear();
    moved.clear();
    touched.reserve((size_t)std::max(n, m) * 2);
    moved.reserve((size_t)std::max(n, m));
    RefineScratch &scratch = work.scratch;
    // The first pass of each kind visits every item and always counts as a
    // change (the class count before it is taken as 0).
    touched.resize((size_t)m);
    for (int i = 0; i < m; ++i) touched[(size_t)i] = i;
    bool first = true;
    for (;;) {
      int added = refineTouched(bonds, touched, bondMark, bondKey, moved, scratch);
      if (added == 0 && !(first && m > 0)) break;
      touched.clear();
      if (first) {
        for (int i = 0; i < n; ++i) touched.push_back(i);
      } else {
        for (int b : moved) {
          touched.push_back(ct->bonds[b].atom1);
          touched.push_back(ct->bonds[b].atom2);
        }
      }
      added = refineTouched(atoms, touched, atomMark, atomKey, moved, scratch);
      if (added == 0 && !first) break;
      first = false;
      touched.clear();
      for (int a : moved) {
        const CtAtom *atom = &ct->atoms[a];
        for (int k = 0; k < atom->neighbourCount; ++k)
          if (atom->neighbours[k].bond != NULL) touched.push_back((int)(atom->neighbours[k].bond - ct->bonds));
      }
    }
    atoms.dense(rank);
    for (int i = 0; i < n; ++i) ct->atoms[i].extendedConnectivity = rank[(size_t)i];
    bonds.dense(rank);
    for (int i = 0; i < m; ++i) ct->bonds[i].extendedConnectivity = rank[(size_t)i];
  } catch (const std::bad_alloc &) {
    UTL_ERROR_SET("DB_CT", "UNIQ", "FATAL", "OUT_OF_MEMORY", "CtGetExtConn");
    UTL_ERROR_ADD_TRACE("CtGetExtConn");
    return 0;
  }
  return 1;
}

int CtUniqAtomAttrs(CtAtom *atom) {
  return normaliseQuery<CtAtom, AtomAttrSlot>(atom, CtUniqCompareAtomAttrs, DB_CT_ATOMP_DELETE_ATTR,
                                              "CtUniqAtomAttrs");
}

int CtUniqBondAttrs(CtBond *bond) {
  return normaliseQuery<CtBond, BondAttrSlot>(bond, CtUniqCompareBondAttrs, DB_CT_BONDP_DELETE_ATTR,
                                              "CtUniqBondAttrs");
}

void ctUniqSortNeighbours(CtAtom *atom) {
  int count = atom->neighbourCount;
  if (count < 2) return;
  CtNeighbour *list = atom->neighbours;
  if (count > 16) {
    // Stable, as the typed insertion sort below.
    std::stable_sort(list, list + count, [](const CtNeighbour &a, const CtNeighbour &b) {
      return compareNeighbourByBondRank(&a, &b) < 0;
    });
    return;
  }
  // Stable insertion sort: the order the general stable sort gives, without
  // its scratch allocation.
  for (int i = 1; i < count; ++i) {
    CtNeighbour v = list[i];
    int j = i;
    for (; j > 0 && compareNeighbourByBondRank(&list[j - 1], &v) > 0; --j) list[j] = list[j - 1];
    list[j] = v;
  }
}
