// Canonical ranking: ring flags, initial ranks of atoms and bonds from
// their own properties, refinement of both into the coarsest stable
// partition, and the normal order of query expressions and attribute lists.
#include "ct_uniq_internal.h"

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
  if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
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
    case CtAtomF:
    case CtAtomMustBeInRing:
    case CtAtomSpin: return cmpInt(a->value.i, b->value.i);
    case CtAtomFormalCharge:
    case CtAtomIsotope:
    case CtAtomHac:
    case CtAtomHtc:
    case CtAtomNtc: c = cmpInt(a->second.i, b->second.i); return c != 0 ? c : cmpInt(a->value.i, b->value.i);
    case CtAtomUserFlag:
      c = cmpText(a->second.text, b->second.text);
      return c != 0 ? c : cmpInt(a->value.i, b->value.i);
    case CtAtomUserValue:
      c = cmpText(a->second.text, b->second.text);
      return c != 0 ? c : cmpText(a->value.text, b->value.text);
    default: return 0;  // chirality values and query-only kinds do not enter the ranks
  }
}

bool isSilent(unsigned long long silent, int entry) { return entry < 64 && (silent >> entry & 1ULL) != 0; }

// Entries that enter the rank: all but the silent chirality entries.
int rankedAttrCount(const CtAtom *atom, unsigned long long silent) {
  return atom->attrCount - __builtin_popcountll(silent);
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
    // One name in two namespaces names two definitions.
    c = cmpText(a->classValue.name, b->classValue.name);
    if (c == 0) c = cmpText(a->markushNamespace, b->markushNamespace);
    return c != 0 ? c : cmpInt(a->declaredOrderCount, b->declaredOrderCount);
  }
  bool aDeclared = a->declaredOrderCount != 0, bDeclared = b->declaredOrderCount != 0;
  if (aDeclared != bDeclared) return aDeclared ? -1 : 1;
  if ((c = cmpInt(a->neighbourCount, b->neighbourCount)) != 0) return c;
  unsigned long long silentA = run.silentChirality[(size_t)ia], silentB = run.silentChirality[(size_t)ib];
  if ((c = cmpInt(rankedAttrCount(a, silentA), rankedAttrCount(b, silentB))) != 0) return c;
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
  for (int i = 0, j = 0;; ++i, ++j) {
    while (i < a->attrCount && isSilent(silentA, i)) ++i;
    while (j < b->attrCount && isSilent(silentB, j)) ++j;
    if (i >= a->attrCount || j >= b->attrCount) break;
    if ((c = compareAtomAttrPair(&a->attrs[i], &b->attrs[j])) != 0) return c;
  }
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
      default: break;
    }
  }
  return 0;
}

// A key of plain numbers packed into one word, most significant field
// first; ok turns false when a value does not fit its field.
struct PackedKey {
  unsigned long long bits = 0;
  bool ok = true;
  void put(long long value, int width, long long offset = 0) {
    value += offset;
    if (value < 0 || value >= (1LL << width)) ok = false;
    bits = (bits << width) | ((unsigned long long)value & ((1ULL << width) - 1));
  }
};

struct KeyedItem {
  unsigned long long key;
  int item;
  bool exact;  // the key tells everything the comparison would
};

// Dense ranks from 1 in ascending order of a comparison that orders
// consistently, led by keys that sort as the comparison does as far as they
// go: items are sorted by key, and only a run of equal keys that holds an
// item whose key does not tell everything is ordered by the comparison.
template <class Cmp>
void keyedRanks(std::vector<KeyedItem> &items, Cmp cmp, std::vector<int> &rank) {
  int count = (int)items.size();
  std::sort(items.begin(), items.end(), [](const KeyedItem &a, const KeyedItem &b) { return a.key < b.key; });
  rank.assign((size_t)count, 0);
  int next = 0;
  for (int i = 0; i < count;) {
    int end = i + 1;
    bool allExact = items[(size_t)i].exact;
    while (end < count && items[(size_t)end].key == items[(size_t)i].key) {
      allExact = allExact && items[(size_t)end].exact;
      ++end;
    }
    if (!allExact && end - i > 1) {
      std::sort(items.begin() + i, items.begin() + end,
                [&](const KeyedItem &a, const KeyedItem &b) { return cmp(a.item, b.item) < 0; });
      for (int j = i; j < end; ++j) {
        if (j == i || cmp(items[(size_t)j - 1].item, items[(size_t)j].item) != 0) ++next;
        rank[(size_t)items[(size_t)j].item] = next;
      }
    } else {
      ++next;
      for (int j = i; j < end; ++j) rank[(size_t)items[(size_t)j].item] = next;
    }
    i = end;
  }
}

// Repeated minimum search: each scan gives the smallest remaining item the
// next rank and marks the items equal to it. Ranks are dense from 1. Kept
// for comparisons that are not a consistent order (near-equal fractional
// charges, which the comparison also makes equal), where which pairs meet
// decides the ranks.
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
    case CtAtomF:
    case CtAtomMustBeInRing:
    case CtAtomSpin:
    case CtAtomChirality: return cmpInt(a->value.i, b->value.i);
    case CtAtomFormalCharge:
    case CtAtomIsotope:
    case CtAtomHac:
    case CtAtomHtc:
    case CtAtomNtc: return byOperator(a, b, false);
    case CtAtomFractionalCharge:
      c = cmpInt(a->third.i, b->third.i);
      return c != 0 ? c : cmpSign(a->value.d - b->value.d);
    case CtAtomMolWeight: {
      c = cmpInt(a->value.i, b->value.i);
      if (c != 0) return c;
      if (a->value.i) return cmpSign(a->third.d - b->third.d);
      const CtRange *x = a->third.range, *y = b->third.range;
      if (x == nullptr || y == nullptr) return 0;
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
    case CtBondMustBeInRing: return cmpInt(a->value.i, b->value.i);
    case CtBondStereo:
    case CtBondTypeTerm: return byOperator(a, b, false);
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
int normaliseQuery(Rec *rec, int (*compare)(const void *, const void *), DeleteFn deleteAttr, const char *trace) {
  if (rec->expression == nullptr) return 1;
  CtExprNode *root = rec->expression;
  if (rec->attrCount == 1 && root->count == 1 && (root->op == CtExprAnd || root->op == CtExprOr) &&
      root->children[0].kind == CtExprLeaf && root->children[0].value.leaf == 1) {
    // A single entry under AND or OR is already in normal form; only the
    // cached flag is set, as the full path would set it.
    root->simple = root->op == CtExprAnd ? 1 : 0;
    return 1;
  }
  auto normalise = [&] {
    CtExprNode *expr = DB_CT_EXPR_NORMALIZE(rec->expression, nullptr, nullptr, 1);
    if (expr == nullptr) {
      if (UTL_ERROR_IS_SET()) {
        UTL_ERROR_ADD_TRACE(trace);
        return 0;
      }
      rec->expression = nullptr;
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
      if (flat == nullptr) {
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
    return 1;
  };
  return utlGuardAllocElse(
      trace, normalise,
      [&] {
        UTL_ERROR_ADD_TRACE(trace);
        return 0;
      },
      kCtUniqAlloc);
}

int compareNeighbourByBondRank(const void *pa, const void *pb) {
  const CtNeighbour *a = (const CtNeighbour *)pa, *b = (const CtNeighbour *)pb;
  int ra = a->bond != nullptr ? a->bond->extendedConnectivity : 0;
  int rb = b->bond != nullptr ? b->bond->extendedConnectivity : 0;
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

namespace {

// The refinement, kept incremental: a class (cell) is visited only when a
// member is next to an item that changed cells in the previous pass, and
// only those members' keys are computed (the other members still share one
// key). A cell's label is its first position + 1 among all items ordered by
// rank; labels compare as the dense ranks do, and a part of a cell that
// keeps its members keeps its record, so untouched items cost nothing.
// Passes, keys and the stop rule are those of a full pass over every class.
//
// The items are kept in one array ordered by cell, each cell a contiguous
// run [first, first + size) at the positions its label stands for. Within a
// run the touched members of a pass are gathered at the front, so that the
// rest are found without a scan. The order of members inside a cell carries
// no meaning.
struct Partition {
  std::vector<int> elems, pos;            // position -> item, item -> position
  std::vector<int> cellOf;                // item -> cell
  std::vector<int> first, size, touched;  // cell -> first position, members, touched members
  std::vector<int> count;                 // scratch of init

  void init(int n, const std::vector<int> &rank) {
    // Ranks are dense from 1; anything else still groups equal ranks.
    int top = 0;
    bool dense = true;
    for (int i = 0; i < n; ++i) {
      int r = rank[(size_t)i];
      if (r < 1 || r > n) dense = false;
      else top = std::max(top, r);
    }
    elems.resize((size_t)n);
    pos.resize((size_t)n);
    cellOf.resize((size_t)n);
    first.clear();
    size.clear();
    touched.clear();
    first.reserve((size_t)n);
    size.reserve((size_t)n);
    touched.reserve((size_t)n);
    if (dense) {
      count.assign((size_t)top + 2, 0);
      for (int i = 0; i < n; ++i) ++count[(size_t)rank[(size_t)i] + 1];
      for (int r = 1; r <= top + 1; ++r) count[(size_t)r] += count[(size_t)r - 1];
      for (int i = 0; i < n; ++i) elems[(size_t)count[(size_t)rank[(size_t)i]]++] = i;
    } else {
      for (int i = 0; i < n; ++i) elems[(size_t)i] = i;
      std::stable_sort(elems.begin(), elems.end(), [&](int a, int b) { return rank[(size_t)a] < rank[(size_t)b]; });
    }
    for (int i = 0; i < n; ++i) {
      int item = elems[(size_t)i];
      if (i == 0 || rank[(size_t)item] != rank[(size_t)elems[(size_t)i - 1]]) {
        first.push_back(i);
        size.push_back(0);
        touched.push_back(0);
      }
      int c = (int)first.size() - 1;
      cellOf[(size_t)item] = c;
      pos[(size_t)item] = i;
      ++size[(size_t)c];
    }
  }

  int label(int item) const { return first[(size_t)cellOf[(size_t)item]] + 1; }

  void place(int item, int at) {
    int from = pos[(size_t)item];
    if (from == at) return;
    int other = elems[(size_t)at];
    elems[(size_t)from] = other;
    pos[(size_t)other] = from;
    elems[(size_t)at] = item;
    pos[(size_t)item] = at;
  }

  // Dense ranks from 1 in the order of the cells.
  void dense(std::vector<int> &rank) const {
    rank.resize(elems.size());
    int d = 0;
    for (size_t i = 0; i < elems.size(); ++i) {
      int c = cellOf[(size_t)elems[i]];
      if (first[(size_t)c] == (int)i) ++d;
      rank[(size_t)elems[i]] = d;
    }
  }
};

// Keys of one pass: per item a list of `lanes` labels (zero-padded), packed
// high lane first into `words` 64-bit words of `perWord` lanes each, so that
// comparing the words in turn compares the lists in order.
struct KeyShape {
  int lanes, perWord, words, bits;
  KeyShape(int laneCount, int largest) {
    lanes = std::max(laneCount, 1);
    perWord = largest < 0xFFFF ? 4 : 2;
    bits = 64 / perWord;
    words = (lanes + perWord - 1) / perWord;
  }
  // Packs labels[0 .. count) into out[0 .. words).
  void pack(const int *labels, int count, unsigned long long *out) const {
    if (words == 1 && perWord == 4) {  // the common shape, with fixed shifts
      unsigned long long w = 0;
      for (int k = 0; k < count; ++k) w |= (unsigned long long)(unsigned int)labels[k] << (16 * (3 - k));
      *out = w;
      return;
    }
    if (words == 1) {
      unsigned long long w = 0;
      for (int k = 0; k < count; ++k) w |= (unsigned long long)(unsigned int)labels[k] << (bits * (perWord - 1 - k));
      *out = w;
      return;
    }
    pack(labels, count, out, words);
  }
  // The same into `width` words, which must hold count labels.
  void pack(const int *labels, int count, unsigned long long *out, int width) const {
    for (int w = 0; w < width; ++w) out[w] = 0;
    for (int k = 0; k < count; ++k)
      out[k / perWord] |= (unsigned long long)(unsigned int)labels[k] << (bits * (perWord - 1 - k % perWord));
  }
};

struct RefineBlock {
  size_t first, last;  // range in order
  int weight;          // members
  bool holdsRest;      // holds the untouched members
};

struct RefineScratch {
  std::vector<unsigned long long> keys;
  std::vector<int> cells;
  std::vector<int> items;  // touched members of the cell in hand, then the representative
  std::vector<int> order;
  std::vector<RefineBlock> blocks;
};

// One pass over the cells holding touched items; moved receives the items
// that changed cells. keyOf(item, out, words) writes the item's packed key
// of `words` words; wordsOf(item) is the least that holds it, and a cell's
// keys are as wide as its widest member's (at most wordCount), so that one
// atom of many neighbours does not widen every other atom's key. Returns
// the number of classes added.
template <int kWords, class KeyFn, class WordsFn>
int refineTouched(Partition &part, const std::vector<int> &touchedItems, int wordCount, KeyFn keyOf, WordsFn wordsOf,
                  std::vector<int> &moved, RefineScratch &s) {
  moved.clear();
  int added = 0;
  std::vector<int> &cells = s.cells;
  cells.clear();
  // Gather the touched members at the front of their cells.
  for (int item : touchedItems) {
    int c = part.cellOf[(size_t)item];
    int size = part.size[(size_t)c];
    if (size < 2) continue;
    int front = part.first[(size_t)c] + part.touched[(size_t)c];
    if (part.pos[(size_t)item] < front) continue;  // already gathered
    if (part.touched[(size_t)c] == 0) cells.push_back(c);
    part.place(item, front);
    ++part.touched[(size_t)c];
  }
  std::vector<unsigned long long> &keys = s.keys;
  std::vector<int> &items = s.items, &order = s.order;
  std::vector<RefineBlock> &blocks = s.blocks;
  for (int c : cells) {
    int start = part.first[(size_t)c], size = part.size[(size_t)c], t = part.touched[(size_t)c];
    part.touched[(size_t)c] = 0;
    int untouched = size - t;
    // Keys of the touched members, then of one untouched member (last).
    items.assign(part.elems.begin() + start, part.elems.begin() + start + t);
    size_t count = (size_t)t;
    if (untouched > 0) {
      items.push_back(part.elems[(size_t)(start + t)]);
      ++count;
    }
    int words = kWords;  // fixed at one word in the common case
    if (kWords == 0) {
      words = 1;
      for (size_t i = 0; i < count; ++i) words = std::max(words, wordsOf(items[i]));
      words = std::min(words, wordCount);
    }
    keys.resize(count * (size_t)words);
    for (size_t i = 0; i < count; ++i) keyOf(items[i], keys.data() + i * (size_t)words, words);
    auto cmpKey = [&](int x, int y) -> int {
      const unsigned long long *kx = keys.data() + (size_t)x * (size_t)words;
      const unsigned long long *ky = keys.data() + (size_t)y * (size_t)words;
      for (int k = 0; k < words; ++k)
        if (kx[k] != ky[k]) return kx[k] < ky[k] ? -1 : 1;
      return 0;
    };
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = (int)i;
    // Members with equal keys share a block whatever their order, so any
    // sort serves.
    if (count <= 16) {
      for (size_t i = 1; i < count; ++i) {
        int v = order[i];
        size_t j = i;
        for (; j > 0 && cmpKey(order[j - 1], v) > 0; --j) order[j] = order[j - 1];
        order[j] = v;
      }
    } else {
      std::sort(order.begin(), order.end(), [&](int x, int y) { return cmpKey(x, y) < 0; });
    }
    // Sub-cells in key order; the untouched members weigh in the block of
    // the representative.
    blocks.clear();
    for (size_t i = 0; i < count; ++i) {
      if (i == 0 || cmpKey(order[i], order[i - 1]) != 0) blocks.push_back({i, i, 0, false});
      RefineBlock &b = blocks.back();
      b.last = i;
      if ((size_t)order[i] < (size_t)t) {
        ++b.weight;
      } else {
        b.weight += untouched;
        b.holdsRest = true;
      }
    }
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
    int position = start;
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (b == keep) {
        part.first[(size_t)c] = position;
        part.size[(size_t)c] = blocks[b].weight;
      } else {
        int target = (int)part.first.size();
        part.first.push_back(position);
        part.size.push_back(blocks[b].weight);
        part.touched.push_back(0);
        int at = position;
        // Each moved member goes to its place; whatever stood there takes
        // the member's old place, which no placed member holds.
        for (size_t i = blocks[b].first; i <= blocks[b].last; ++i) {
          int item = items[(size_t)order[i]];
          part.place(item, at++);
          part.cellOf[(size_t)item] = target;
          moved.push_back(item);
        }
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
  std::vector<int> rank, touched, moved, labels;
  // Of the initial ranks.
  std::vector<int> rarity, none;
  std::vector<KeyedItem> items;
};

// Out of line, so that the thread-local address is looked up once per run.
__attribute__((noinline)) ExtConnWork &extConnWork() {
  static thread_local ExtConnWork work;
  return work;
}

}  // namespace

int CtGetInitExtConnValues(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount, m = ct->bondCount;
  ExtConnWork &work = extConnWork();
  auto initialRanks = [&] {
    std::vector<int> &rarity = work.rarity, &rank = work.rank;
    std::vector<KeyedItem> &items = work.items;
    rarity.resize((size_t)n);
    items.resize((size_t)n);
    bool keyed = true;  // no fractional charge, every key fits
    for (int i = 0; i < n; ++i) {
      CtAtom *atom = &ct->atoms[i];
      rarity[(size_t)i] = DB_CT_UTL_GET_RARITY(atom, 1);
      for (int k = 0; k < atom->attrCount; ++k)
        if (atom->attrs[k].code == CtAtomFractionalCharge) keyed = false;
      // The leading fields of CtUniqAtomCompare, in its order.
      PackedKey key;
      key.put(rarity[(size_t)i], 12, 2048);
      key.put(atom->atomClass, 6);
      bool exact = false;
      if (isNumberedGroup(atom->atomClass)) {
        key.put(atom->classValue.number, 20, 1 << 19);
      } else if (atom->atomClass != CtAtomMarkushRef) {
        key.put(atom->declaredOrderCount != 0 ? 0 : 1, 1);
        key.put(atom->neighbourCount, 8);
        key.put(rankedAttrCount(atom, run.silentChirality[(size_t)i]), 8);
        key.put(atom->declaredOrderCount, 8);
        key.put(run.atomInRing[(size_t)i], 1);
        key.put(atom->cover, 8);
        key.put(atom->nonCovering, 8);
        exact = atom->attrCount == 0 && atom->declaredOrderCount == 0;
      }
      keyed = keyed && key.ok;
      items[(size_t)i] = {key.bits, i, exact};
    }
    if (keyed) {
      keyedRanks(
          items,
          [&](int a, int b) {
            if (rarity[(size_t)a] != rarity[(size_t)b]) return rarity[(size_t)a] < rarity[(size_t)b] ? -1 : 1;
            return CtUniqAtomCompare(run, a, b);
          },
          rank);
    } else {
      scanRanks(
          n, rarity, [&](int a, int b) { return CtUniqAtomCompare(run, a, b); }, rank);
    }
    for (int i = 0; i < n; ++i) ct->atoms[i].extendedConnectivity = rank[(size_t)i];
    items.resize((size_t)m);
    keyed = true;
    for (int i = 0; i < m; ++i) {
      const CtBond *bond = &ct->bonds[i];
      // The leading fields of CtUniqBondCompare: counts, ring, then the type
      // or the first entry as far as it is numbers.
      PackedKey key;
      key.put(bond->attrCount, 8);
      key.put(run.bondInRing[(size_t)i], 1);
      bool exact = false;
      if (bond->attrCount == 0) {
        key.put(bond->simpleType, 16);
        key.put(0, 32);
        exact = true;
      } else {
        const CtBondAttr *x = &bond->attrs[0];
        key.put(x->code, 16);
        bool numbers = true;
        long long second = 0, value = 0;
        switch (x->code) {
          case CtBondTypeTerm:
            second = x->second.i;
            value = x->value.i;
            break;
          case CtBondMustBeInRing: second = x->value.i; break;
          case CtBondUserType:
            second = x->second.i;
            numbers = false;
            break;
          case CtBondUserFlag:
          case CtBondUserValue: numbers = false; break;
          default: break;
        }
        key.put(second, 16, 1 << 15);
        key.put(value, 16, 1 << 15);
        exact = numbers && bond->attrCount == 1;
      }
      keyed = keyed && key.ok;
      items[(size_t)i] = {key.bits, i, exact};
    }
    auto bondCmp = [&](int a, int b) { return CtUniqBondCompare(run, a, b); };
    std::vector<int> &none = work.none;
    if (keyed) {
      keyedRanks(items, bondCmp, rank);
    } else {
      none.assign((size_t)m, 0);
      scanRanks(m, none, bondCmp, rank);
    }
    for (int i = 0; i < m; ++i) ct->bonds[i].extendedConnectivity = rank[(size_t)i];
    return 1;
  };
  return utlGuardAllocElse(
      "CtGetInitExtConnValues", initialRanks,
      [] {
        UTL_ERROR_ADD_TRACE("CtGetInitExtConnValues");
        return 0;
      },
      kCtUniqAlloc);
}

int CtGetExtConn(CtUniqRun &run) {
  CtTable *ct = run.ct;
  int n = ct->atomCount, m = ct->bondCount;
  ExtConnWork &work = extConnWork();
  CtUniqDropLargeBuffers<ExtConnWork> release{work, n > 4096 || m > 4096};
  auto refineRanks = [&] {
    std::vector<int> &rank = work.rank;
    rank.resize((size_t)n);
    int degree = 0;
    for (int i = 0; i < n; ++i) {
      rank[(size_t)i] = ct->atoms[i].extendedConnectivity;
      degree = std::max(degree, (int)ct->atoms[i].neighbourCount);
    }
    // Labels are positions + 1: at most n for atoms, m for bonds.
    const KeyShape bondShape(2, n), atomShape(degree, m);
    Partition &atoms = work.atoms, &bonds = work.bonds;
    atoms.init(n, rank);
    rank.resize((size_t)m);
    for (int i = 0; i < m; ++i) rank[(size_t)i] = ct->bonds[i].extendedConnectivity;
    bonds.init(m, rank);
    auto validAtom = [n](int a) { return a >= 0 && a < n; };
    auto bondKey = [&](int b, unsigned long long *out, int) {
      const CtBond *bond = &ct->bonds[b];
      int x = validAtom(bond->atom1) ? atoms.label(bond->atom1) : 0;
      int y = validAtom(bond->atom2) ? atoms.label(bond->atom2) : 0;
      int labels[2] = {std::min(x, y), std::max(x, y)};
      bondShape.pack(labels, 2, out);
    };
    std::vector<int> &labels = work.labels;
    labels.resize((size_t)std::max(degree, 1));
    auto atomWords = [&](int a) { return (ct->atoms[a].neighbourCount + atomShape.perWord - 1) / atomShape.perWord; };
    auto bondWords = [](int) { return 1; };
    auto atomKey = [&](int a, unsigned long long *out, int words) {
      const CtAtom *atom = &ct->atoms[a];
      int count = atom->neighbourCount;
      int *l = labels.data();
      for (int k = 0; k < count; ++k) {
        const CtBond *bond = atom->neighbours[k].bond;
        int v = bond != nullptr ? bonds.label((int)(bond - ct->bonds)) : 0;
        // Descending, by insertion.
        int j = k;
        for (; j > 0 && l[j - 1] < v; --j) l[j] = l[j - 1];
        l[j] = v;
      }
      if (words == atomShape.words) atomShape.pack(l, count, out);
      else atomShape.pack(l, count, out, words);
    };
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
    auto refineBonds = [&]() {
      return bondShape.words == 1
                 ? refineTouched<1>(bonds, touched, 1, bondKey, bondWords, moved, scratch)
                 : refineTouched<0>(bonds, touched, bondShape.words, bondKey, bondWords, moved, scratch);
    };
    auto refineAtoms = [&]() {
      return atomShape.words == 1
                 ? refineTouched<1>(atoms, touched, 1, atomKey, atomWords, moved, scratch)
                 : refineTouched<0>(atoms, touched, atomShape.words, atomKey, atomWords, moved, scratch);
    };
    for (;;) {
      int added = refineBonds();
      if (added == 0 && !(first && m > 0)) break;
      touched.clear();
      if (first) {
        for (int i = 0; i < n; ++i) touched.push_back(i);
      } else {
        for (int b : moved) {
          if (validAtom(ct->bonds[b].atom1)) touched.push_back(ct->bonds[b].atom1);
          if (validAtom(ct->bonds[b].atom2)) touched.push_back(ct->bonds[b].atom2);
        }
      }
      added = refineAtoms();
      if (added == 0 && !first) break;
      first = false;
      touched.clear();
      for (int a : moved) {
        const CtAtom *atom = &ct->atoms[a];
        for (int k = 0; k < atom->neighbourCount; ++k)
          if (atom->neighbours[k].bond != nullptr) touched.push_back((int)(atom->neighbours[k].bond - ct->bonds));
      }
    }
    atoms.dense(rank);
    for (int i = 0; i < n; ++i) ct->atoms[i].extendedConnectivity = rank[(size_t)i];
    bonds.dense(rank);
    for (int i = 0; i < m; ++i) ct->bonds[i].extendedConnectivity = rank[(size_t)i];
    return 1;
  };
  return utlGuardAllocElse(
      "CtGetExtConn", refineRanks,
      [] {
        UTL_ERROR_ADD_TRACE("CtGetExtConn");
        return 0;
      },
      kCtUniqAlloc);
}

int CtUniqAtomAttrs(CtAtom *atom) {
  return normaliseQuery<CtAtom, AtomAttrSlot>(atom, CtUniqCompareAtomAttrs, DB_CT_ATOMP_DELETE_ATTR, "CtUniqAtomAttrs");
}

int CtUniqBondAttrs(CtBond *bond) {
  return normaliseQuery<CtBond, BondAttrSlot>(bond, CtUniqCompareBondAttrs, DB_CT_BONDP_DELETE_ATTR, "CtUniqBondAttrs");
}

void ctUniqSortNeighbours(CtAtom *atom) {
  int count = atom->neighbourCount;
  if (count < 2) return;
  CtNeighbour *list = atom->neighbours;
  if (count > 16) {
    // Stable, as the typed insertion sort below.
    std::stable_sort(list, list + count,
                     [](const CtNeighbour &a, const CtNeighbour &b) { return compareNeighbourByBondRank(&a, &b) < 0; });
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
