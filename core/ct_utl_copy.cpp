// Copies of connection tables: whole and subset copies. The atom records and
// their attribute lists, the CT attributes and the Markush definitions are
// copied by ct_utl_copy_atoms.cpp, ct_utl_copy_ctattr.cpp and
// ct_utl_copy_markush.cpp.
//
// The whole copy is the workhorse of the other subsystems: it fills the new
// arrays directly (one allocation per array) instead of going through the
// variadic setters once per attribute.
#include "ct_utl_internal.h"

#include <algorithm>
#include <new>
#include <vector>

#include "kpxchem/core/ct_delete.h"

namespace {

// Two entry points build a new CT from an existing one. DB_CT_UTL_DUP_CT keeps atoms and bonds at
// their indices and recurses into the children of a compound; DB_CT_UTL_COPY_CT sorts a list of
// atom numbers and keeps the bonds that have both ends in it. Both work in one order: atom
// records, bonds, neighbour lists rebuilt from the bonds, declared orders, Markush definitions, CT
// attributes, classification. Declared orders are matched against the new neighbour lists, so
// those have to exist first. The subset copy also keeps a nesting counter and lends its selection
// buffer to the caller as the atom map.
const int kMaxCopyDepth = 8;

// Nesting depth of DB_CT_UTL_COPY_CT and one selection array per depth. They
// live as long as the process and are lent to callers, so they are not on
// the tracked heap.
int gCopyDepth = -1;
// The next call at the same depth reuses the vector, so a map handed out earlier is overwritten or
// moved; a caller that needs it longer has to copy it.
std::vector<int> gSelection[kMaxCopyDepth];

// ---- bonds of the whole copy with flags exactly 1 ----------------------------------

// The bond's type as terms: 1 to 4 one term under AND, several terms under
// one OR node, any type a plain bond.
bool typeOnlyBond(CtBond *src, CtBond *dst) {
  int count = 0;
  unsigned int mask = 0;
  int type = DB_CT_GET_BONDP_TYPE(src, &count, &mask);
  int values[4], n = 0;
  if (type >= CtBondSingle && type <= CtBondAromatic) {
    values[n++] = type;
  } else if (type == CtBondNotSimple) {
    // Bit k stands for type k + 1: mask 5 (bits 0 and 2) gives the values 1 and 3, hence n = 2 and
    // an OR node with two leaves.
    for (int bit = 0; bit < 4; ++bit)
      if (mask & (1u << bit)) values[n++] = bit + 1;
  }
  // Without a term dst stays as it was created, and that counts as success.
  if (n == 0) return true;
  CtBondAttr *attrs = (CtBondAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtBondAttr));
  CtExprChild leaves[4];
  for (int i = 0; attrs != nullptr && i < n; ++i) {
    attrs[i].code = CtBondTypeTerm;
    attrs[i].value.i = values[i];
    leaves[i].kind = CtExprLeaf;
    // A leaf names its term by 1-based position: leaf 1 is attrs[0].
    leaves[i].value.leaf = i + 1;
  }
  CtExprNode *expression = attrs != nullptr ? DB_CT_EXPR_ARRAY_ADD(n == 1 ? CtExprAnd : CtExprOr, leaves, n) : nullptr;
  if (expression == nullptr) {
    // attrs is not linked to dst yet, so it is released here and dst stays unchanged.
    DB_CT_FREE(attrs);
    return false;
  }
  dst->attrs = attrs;
  dst->attrCount = (unsigned char)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  // The mask is worked out from dst itself, so the terms have to be stored in it before this call.
  dst->simpleType = dbCtBondMaskFromTerms(dst);
  return true;
}

// Declared neighbour orders of src carried to dst, matched by neighbour.
void copyDeclaredOrders(const CtAtom *src, CtAtom *dst, const DbCtUtlSelection &sel) {
  // Without declared orders the positions set by dbCtUtlBuildNeighbours stand.
  if (src->declaredOrderCount == 0) return;
  int set = 0;
  // Marks the entries of dst already matched, so that two bonds to the same neighbour find two
  // different entries.
  std::vector<bool> taken(dst->neighbourCount, false);
  for (int p = 0; p < src->neighbourCount; ++p) {
    // The map takes and gives 1-based numbers, with 0 for an unselected atom; less 1 that becomes
    // -1 and the neighbour is skipped.
    int mapped = dbCtUtlMapMember(sel, CtAttrListAtoms, src->neighbours[p].neighbour + 1) - 1;
    if (mapped < 0) continue;
    for (int k = 0; k < dst->neighbourCount; ++k) {
      if (taken[(size_t)k] || dst->neighbours[k].neighbour != mapped) continue;
      taken[(size_t)k] = true;
      int order = src->neighbours[p].order;
      // In a subset copy an order of 0 is replaced by the 1-based source position: p = 2 with
      // order 0 becomes 3. A whole copy keeps the 0.
      dst->neighbours[k].order = sel.identity || order != 0 ? order : p + 1;
      ++set;
      break;
    }
  }
  dst->declaredOrderCount = (unsigned short)(sel.identity ? src->declaredOrderCount : set);
}

// The push and pop keep the pending error apart from the deletion of the half-built copy. Returns
// nullptr so that a caller can return the call itself.
CtTable *dupFail(CtTable *copy) {
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
  return nullptr;
}

// place tells the failing exits apart in the trace: "DB_CT_UTL_COPY_CT (4)" is the one for bond
// storage. copy is nullptr at places 1 and 2, where no table exists yet.
CtTable *copyCtFail(CtTable *copy, int place) {
  if (copy != nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
  }
  char trace[40];
  snprintf(trace, sizeof trace, "DB_CT_UTL_COPY_CT (%d)", place);
  UTL_ERROR_ADD_TRACE(trace);
  return nullptr;
}

// Compares instead of subtracting, since a difference of two ints can overflow.
int compareInts(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

// ---- Internals shared with the other ct_utl modules ------------------------------

int dbCtUtlCopyDeclaredOrders(const CtAtom *src, CtAtom *dst, int offset) {
  // offset is added to a neighbour index of src to find its partner in dst: with offset 10,
  // neighbour 2 matches 12. The neighbour list of dst must be built already.
  DbCtUtlSelection shifted;
  shifted.identity = true;
  shifted.bondMap = nullptr;
  shifted.bondCount = 0;
  if (offset == 0) {
    copyDeclaredOrders(src, dst, shifted);
    return 1;
  }
  if (src->declaredOrderCount == 0) return 1;
  // Neighbours are shifted by the offset: match them directly.
  std::vector<bool> taken(dst->neighbourCount, false);
  for (int p = 0; p < src->neighbourCount; ++p) {
    int mapped = src->neighbours[p].neighbour + offset;
    for (int k = 0; k < dst->neighbourCount; ++k) {
      if (taken[(size_t)k] || dst->neighbours[k].neighbour != mapped) continue;
      taken[(size_t)k] = true;
      dst->neighbours[k].order = src->neighbours[p].order;
      break;
    }
  }
  dst->declaredOrderCount = src->declaredOrderCount;
  return 1;
}

// Two passes over the bonds: the first counts the entries per atom so that each list is allocated
// once at its exact size, the second fills them in bond order. The atoms must not have lists yet,
// as new arrays are assigned and entries are appended at neighbourCount. After a 0 the lists made
// so far stay with ct.
int dbCtUtlBuildNeighbours(CtTable *ct) {
  std::vector<int> degree;
  bool counted = utlGuardAlloc(
      "dbCtUtlBuildNeighbours", false,
      [&] {
        degree.assign((size_t)ct->atomCount, 0);
        return true;
      },
      kDbCtUtlAlloc);
  if (!counted) return 0;
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    // Both passes need this same test; a bond counted in one and not the other would no longer
    // match the array sizes.
    if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= ct->atomCount || bond->atom2 >= ct->atomCount) continue;
    degree[(size_t)bond->atom1]++;
    degree[(size_t)bond->atom2]++;
  }
  for (int i = 0; i < ct->atomCount; ++i) {
    if (degree[(size_t)i] == 0) continue;
    // Count and capacity of a neighbour list are stored in 16 bits.
    if (degree[(size_t)i] > 0xFFFF) {
      dbCtRaise("UTL", "TOO_MANY_BONDS", "dbCtUtlBuildNeighbours");
      return 0;
    }
    CtAtom *atom = &ct->atoms[i];
    atom->neighbours = (CtNeighbour *)DB_CT_CALLOC((size_t)degree[(size_t)i], sizeof(CtNeighbour));
    if (atom->neighbours == nullptr) return 0;
    atom->neighbourCapacity = (unsigned short)degree[(size_t)i];
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *bond = &ct->bonds[b];
    if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= ct->atomCount || bond->atom2 >= ct->atomCount) continue;
    for (int end = 0; end < 2; ++end) {
      CtAtom *atom = &ct->atoms[end == 0 ? bond->atom1 : bond->atom2];
      CtNeighbour *entry = &atom->neighbours[atom->neighbourCount];
      entry->bond = bond;
      entry->neighbour = end == 0 ? bond->atom2 : bond->atom1;
      // The order starts as the 0-based position in the list, until copyDeclaredOrders overwrites
      // it.
      entry->order = atom->neighbourCount;
      atom->neighbourCount++;
    }
  }
  return 1;
}

// Only raises the counter: serials 3, 9 and 4 with a counter of 5 give 10, so the next serial
// handed out is unused.
void dbCtUtlRaiseAtomSerial(CtTable *dst) {
  for (int i = 0; i < dst->atomCount; ++i)
    if (dst->atoms[i].serial >= dst->nextAtomSerial) dst->nextAtomSerial = dst->atoms[i].serial + 1;
}

extern "C" {

KPX_API CtTable *DB_CT_UTL_DUP_CT(CtTable *ct, int flags) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
    return nullptr;
  }
  bool noMarkush = (flags & DB_CT_UTL_COPY_NO_MARKUSH) != 0;
  // The bit is taken out because later tests compare flags as a whole; left in, the type-only copy
  // would not be recognised.
  flags &= ~DB_CT_UTL_COPY_NO_MARKUSH;
  CtTable *copy = DB_CT_CREATE_CT(ct->atomCount, ct->bondCount);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
    return nullptr;
  }
  // Every container keeps its children: a mixture as well as a reaction.
  if (ct->kind == CtTypeCompound) {
    copy->kind = CtTypeCompound;
    copy->reactantCount = ct->reactantCount;
    for (int i = 0; i < ct->childCount; ++i) {
      if (ct->children[i] == nullptr) continue;
      CtTable *child = DB_CT_UTL_DUP_CT(ct->children[i], flags);
      if (child == nullptr) return dupFail(copy);
      if (DB_CT_ADD_CHILD(copy, child) == 0) {
        // Until DB_CT_ADD_CHILD succeeds the child does not belong to copy and has to be deleted
        // by itself.
        DB_CT_DELETE_CT(child);
        if (!UTL_ERROR_IS_SET()) utlAllocFailed("DB_CT_UTL_DUP_CT", kDbCtUtlAlloc);
        return dupFail(copy);
      }
    }
  }
  copy->atomCount = ct->atomCount;
  for (int i = 0; i < ct->atomCount; ++i)
    if (!dbCtUtlCopyAtomRecord(ct, &ct->atoms[i], copy, &copy->atoms[i], flags)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
      return dupFail(copy);
    }
  // The source's counter may be ahead of its highest serial; the call after it covers serials
  // above the counter.
  if (ct->nextAtomSerial > copy->nextAtomSerial) copy->nextAtomSerial = ct->nextAtomSerial;
  dbCtUtlRaiseAtomSerial(copy);
  copy->bondCount = ct->bondCount;
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *in = &ct->bonds[b];
    CtBond *out = &copy->bonds[b];
    out->atom1 = in->atom1;
    out->atom2 = in->atom2;
    // Bonds are numbered afresh from 1, whatever their serials were; with 12 bonds nextBondSerial
    // becomes 13 below.
    out->serial = b + 1;
    if (flags == DB_CT_UTL_COPY_NO_ATOM_ATTRS) {
      if (!typeOnlyBond(in, out)) return dupFail(copy);
    } else {
      // Set here because dbCtUtlCopyBondAttrList returns early, without touching them, for a bond
      // that has no attributes.
      out->simpleType = in->simpleType;
      out->presenceMask = in->presenceMask & CtBondInRing;
      if (!dbCtUtlCopyBondAttrList(in, out)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
        return dupFail(copy);
      }
    }
  }
  copy->nextBondSerial = ct->bondCount + 1;
  if (!dbCtUtlBuildNeighbours(copy)) return dupFail(copy);
  DbCtUtlSelection identity;
  identity.identity = true;
  identity.bondMap = nullptr;
  identity.bondCount = ct->bondCount;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *in = &ct->atoms[i];
    CtAtom *out = &copy->atoms[i];
    // Cover states are part of the atom; only the type-only copy drops them.
    if (flags != DB_CT_UTL_COPY_NO_ATOM_ATTRS) {
      out->cover = in->cover;
      out->nonCovering = in->nonCovering;
    }
    // copyDeclaredOrders allocates a vector; the guard turns a failed allocation into false, so no
    // exception leaves this C function.
    bool copied = utlGuardAlloc(
        "DB_CT_UTL_DUP_CT", false,
        [&] {
          copyDeclaredOrders(in, out, identity);
          return true;
        },
        kDbCtUtlAlloc);
    if (!copied) return dupFail(copy);
  }
  if (!noMarkush && !dbCtUtlCopyMarkushDefs(ct, copy)) return dupFail(copy);
  if (!dbCtUtlCopyCtAttrs(ct, copy, ct->atomCount, nullptr, nullptr, flags)) return dupFail(copy);
  copy->anchor = ct->anchor;
  dbCtUtlConnectAndClassify(ct, copy, nullptr);  // a failure stays pending; the copy is complete
  return copy;
}

// A count of 0 selects the whole CT. atoms holds 1-based numbers in any order, while *atomMap
// receives the 0-based source index of each new atom: atoms {5, 2, 3} give the map {1, 2, 4}. The
// map belongs to this module and must not be freed.
KPX_API CtTable *DB_CT_UTL_COPY_CT(CtTable *ct, int count, const int *atoms, int **atomMap, int flags) {
  if (ct == nullptr || count < 0 || (count != 0 && atoms == nullptr) || atomMap == nullptr) {
    fputs("Invalid input to DB_CT_UTL_COPY_CT.\n", stderr);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
    return nullptr;
  }
  // The list is read before anything changes: an atom out of range or named
  // twice would make a copy with unchecked or repeated atoms.
  for (int i = 0; i < count; ++i) {
    if (!dbCtAtomArgOk(ct, atoms[i], "DB_CT_UTL_COPY_CT")) return nullptr;
  }
  if (++gCopyDepth >= kMaxCopyDepth) {
    fputs("Recursive connection tables in DB_CT_UTL_COPY_CT.\n", stderr);
    // The guard below does not exist yet, so a refused call takes back its own increment.
    --gCopyDepth;
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
    return nullptr;
  }
  struct DepthGuard {
    ~DepthGuard() { --gCopyDepth; }
  } depthGuard;
  bool noMarkush = (flags & DB_CT_UTL_COPY_NO_MARKUSH) != 0;
  flags &= ~DB_CT_UTL_COPY_NO_MARKUSH;
  bool whole = count == 0;
  int n = whole ? ct->atomCount : count;
  std::vector<int> &selection = gSelection[gCopyDepth];
  std::vector<int> newOf, bondMap;
  bool selected = utlGuardAlloc(
      "DB_CT_UTL_COPY_CT", false,
      [&] {
        // Gives even an empty selection some storage: dbCtUtlCopyCtAttrs takes a null selection
        // for a whole copy.
        if (selection.capacity() < 16) selection.reserve(16);
        selection.resize((size_t)n);
        for (int i = 0; i < n; ++i) selection[(size_t)i] = whole ? i + 1 : atoms[i];
        // Callers mostly pass ascending lists already: sort only when needed.
        if (!std::is_sorted(selection.begin(), selection.end()))
          qvo_qsort(selection.data(), (size_t)n, sizeof(int), compareInts);
        // Source index to new index, with -1 for what is left out; bondMap does the same for
        // bonds.
        newOf.assign((size_t)ct->atomCount, -1);
        bondMap.assign((size_t)ct->bondCount, -1);
        return true;
      },
      kDbCtUtlAlloc);
  if (!selected) return copyCtFail(nullptr, 1);
  for (int i = 0; i < n; ++i) {
    int source = selection[(size_t)i] - 1;
    // A second mention of an atom finds its slot filled: with {4, 4}, newOf[3] is already 0.
    if (newOf[(size_t)source] >= 0) {
      fputs("Invalid input to DB_CT_UTL_COPY_CT.\n", stderr);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
      return nullptr;
    }
    newOf[(size_t)source] = i;
  }
  CtTable *copy = DB_CT_CREATE_CT(n, whole ? ct->bondCount : n);
  if (copy == nullptr) return copyCtFail(nullptr, 2);
  copy->atomCount = n;
  for (int i = 0; i < n; ++i) {
    int source = selection[(size_t)i] - 1;
    if (!dbCtUtlCopyAtomRecord(ct, &ct->atoms[source], copy, &copy->atoms[i], flags)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
      return copyCtFail(copy, 3);
    }
    if (ct->anchor == source + 1) copy->anchor = i + 1;
  }
  // Unlike DB_CT_UTL_DUP_CT, only the serials of the copied atoms count here, not the source's
  // counter.
  dbCtUtlRaiseAtomSerial(copy);
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *in = &ct->bonds[b];
    if (in->atom1 < 0 || in->atom2 < 0 || in->atom1 >= ct->atomCount || in->atom2 >= ct->atomCount) continue;
    int a1 = newOf[(size_t)in->atom1], a2 = newOf[(size_t)in->atom2];
    // With atoms 2, 3 and 5 selected, a bond 2-3 joins the new indices 0 and 1, and a bond 3-4 is
    // left out.
    if (a1 < 0 || a2 < 0) continue;
    // Room is made before out is set, as out points into the bond array.
    if (!dbCtCheckBondAlloc(copy)) {
      if (!UTL_ERROR_IS_SET()) utlAllocFailed("DB_CT_UTL_COPY_CT", kDbCtUtlAlloc);
      return copyCtFail(copy, 4);
    }
    CtBond *out = &copy->bonds[copy->bondCount];
    out->atom1 = a1;
    out->atom2 = a2;
    out->serial = copy->nextBondSerial++;
    bondMap[(size_t)b] = copy->bondCount++;
    if (flags == DB_CT_UTL_COPY_NO_ATOM_ATTRS) {
      int type = 0;
      if (!DB_CT_GET_BOND_ATTR(ct, b + 1, CtBondTypeTerm, &type)) return copyCtFail(copy, 5);
      if (type != CtBondAny) {
        int term = DB_CT_SET_BONDP_TYPE(out, type);
        CtExprChild leaf;
        leaf.kind = CtExprLeaf;
        leaf.value.leaf = term;
        // A term of 0 means that the setter failed; it leaves the expression null and so shares
        // the exit below.
        out->expression = term != 0 ? DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1) : nullptr;
        if (out->expression == nullptr) return copyCtFail(copy, 6);
        out->simpleType = dbCtBondMaskFromTerms(out);
      }
    } else if (flags != DB_CT_UTL_COPY_PLAIN) {
      out->simpleType = in->simpleType;
      out->presenceMask = in->presenceMask & CtBondInRing;
      if (!dbCtUtlCopyBondAttrList(in, out)) {
        UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
        return copyCtFail(copy, 7);
      }
    }
  }
  if (!dbCtUtlBuildNeighbours(copy)) return copyCtFail(copy, 8);
  DbCtUtlSelection sel;
  sel.identity = false;
  sel.bondMap = nullptr;
  sel.bondCount = 0;
  bool ordered = utlGuardAlloc(
      "DB_CT_UTL_COPY_CT", false,
      [&] {
        sel.atomOf = std::move(newOf);  // newOf is not read again
        for (int i = 0; i < n; ++i) {
          const CtAtom *in = &ct->atoms[selection[(size_t)i] - 1];
          // Only Markush references carry their declared orders into a subset; other atoms keep
          // the order of their bonds.
          if (in->atomClass == CtAtomMarkushRef) copyDeclaredOrders(in, &copy->atoms[i], sel);
        }
        return true;
      },
      kDbCtUtlAlloc);
  if (!ordered) return copyCtFail(copy, 9);
  if (!noMarkush && !dbCtUtlCopyMarkushDefs(ct, copy)) return copyCtFail(copy, 10);
  // From here on the selection is 0-based, as the caller and the two calls below expect; the loops
  // above that subtract 1 have to stay before this.
  for (int i = 0; i < n; ++i) selection[(size_t)i] -= 1;
  *atomMap = n > 0 ? selection.data() : nullptr;
  if (!dbCtUtlCopyCtAttrs(ct, copy, n, selection.data(), bondMap.data(), flags)) return copyCtFail(copy, 11);
  dbCtUtlConnectAndClassify(ct, copy, selection.data());
  return copy;
}

}  // extern "C"
