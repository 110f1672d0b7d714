// Bonds: creation, assignment of their atoms with the neighbour lists, the
// bond-type terms and the simple-type mask.
#include "ct_internal.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

namespace {

// Builds the bond records of a CT and keeps the bond array, the neighbour lists of the end atoms,
// and the type terms with their mask in step. A bond grows in stages: a blank record at the end of
// the array, then its atoms, which puts one entry in each end's list, then optionally a type term,
// an expression over it and the mask. Public ids count from 1, but the atom indices stored in
// bonds and neighbour entries count from 0. Neighbour entries point into the bond array, so they
// must be re-pointed when it moves.
const int kFirstBondCapacity = 14;
const int kMaxNeighbours = 0xFFFF;  // 16-bit neighbour count and capacity

// The class is tested first because classValue holds other things for other classes, such as a
// name for a Markush reference.
bool isHydrogen(const CtAtom *atom) { return atom->atomClass == CtAtomElement && atom->classValue.number == 1; }

// Sets the neighbour capacity to exactly capacity entries (never below the count).
int resizeNeighbours(CtAtom *atom, int capacity) {
  if (capacity > kMaxNeighbours) {
    dbCtRaise("SCHEMA", "TOO_MANY_BONDS", "DB_CT_GROW_BOND_MEM");
    UTL_ERROR_ADD_TRACE("DB_CT_GROW_BOND_MEM");
    return 0;
  }
  // DB_CT_RECALLOC takes the old size and the extra bytes, not the new size: going from 2 to 3
  // entries passes the size of 2 and of 1. Without a list the old size is 0, whatever the capacity
  // field says.
  size_t oldBytes = atom->neighbours == nullptr ? 0 : sizeof(CtNeighbour) * atom->neighbourCapacity;
  size_t newBytes = sizeof(CtNeighbour) * (size_t)capacity;
  CtNeighbour *list = (CtNeighbour *)DB_CT_RECALLOC(atom->neighbours, oldBytes, newBytes - oldBytes);
  if (list == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_GROW_BOND_MEM");
    return 0;
  }
  // List and capacity change together and only after success, so a failed resize leaves both
  // fields as they were.
  atom->neighbours = list;
  atom->neighbourCapacity = (unsigned short)capacity;
  return 1;
}

// The capacity after a full list of this capacity: one entry more for the usual few
// neighbours, then half as much again, so that an atom with thousands of bonds (hydrogen
// shorthand on a hydrogen) is not copied once per bond.
int grownNeighbourCapacity(int capacity) {
  // Starting at 2 the capacities run 3, 4 and so on to 8, then 12, 18, 27.
  if (capacity < 8) return capacity + 1;
  if (capacity >= kMaxNeighbours) return capacity + 1;  // refused by the resize
  // The cut to the limit lets the list use the whole 16-bit range: 50000 would become 75000 and
  // gets 65535 instead.
  return capacity + capacity / 2 > kMaxNeighbours ? kMaxNeighbours : capacity + capacity / 2;
}

// Room for one more neighbour: first list 1 entry (hydrogen) or 2, then grown.
int roomForOneNeighbour(CtAtom *atom) {
  if (atom->neighbours == nullptr || atom->neighbourCapacity == 0)
    return resizeNeighbours(atom, isHydrogen(atom) ? 1 : 2);
  if (atom->neighbourCount < atom->neighbourCapacity) return 1;
  return resizeNeighbours(atom, grownNeighbourCapacity(atom->neighbourCapacity));
}

// Room as the notation reader's fast assignment makes it.
int roomForOneNeighbourFast(CtAtom *atom) {
  // An atom still without neighbours asks for four free entries at once, one with neighbours for a
  // single one.
  int step = atom->neighbourCount == 0 ? 4 : 1;
  if (atom->neighbours == nullptr || atom->neighbourCapacity == 0)
    return resizeNeighbours(atom, isHydrogen(atom) ? 1 : atom->neighbourCount > 0 ? 2 : 4);
  if (atom->neighbourCapacity >= atom->neighbourCount + step) return 1;
  if (step == 1) return resizeNeighbours(atom, grownNeighbourCapacity(atom->neighbourCapacity));
  // Reached only with no neighbours yet: an empty list of capacity 2 becomes 6.
  return resizeNeighbours(atom, atom->neighbourCapacity + step);
}

// The caller must have made room first, as there is no bound check here.
void appendNeighbour(CtAtom *atom, CtBond *bond, int other) {
  CtNeighbour *entry = &atom->neighbours[atom->neighbourCount];
  entry->bond = bond;
  entry->neighbour = other;
  // Without a declared ordering the order is the entry's position, 0 for the first. With one, the
  // order value already in the slot is left alone.
  if (atom->declaredOrderCount == 0) entry->order = atom->neighbourCount;
  atom->neighbourCount++;
}

int growBondMem(CtAtom *atom, int n) {
  if (atom->neighbours == nullptr || atom->neighbourCapacity == 0) {
    // Hydrogen starts with one entry whatever n is, so success does not promise n free entries
    // there. The assignments make their own room before they append.
    int first = isHydrogen(atom) ? 1 : n >= 3 ? n : 2;
    return resizeNeighbours(atom, first);
  }
  if (atom->neighbourCapacity - atom->neighbourCount >= n) return 1;
  // n is added to the capacity, not to the count: capacity 4 with 3 used and n = 2 gives 6, so
  // three entries are free.
  return resizeNeighbours(atom, atom->neighbourCapacity + (n < 1 ? 1 : n));
}

// Each of the four plain types has its own bit, so masks of several terms can be joined with OR.
// The value 3 gives 1 << 2 = 4. A value outside the range gives 0, which adds nothing to a union.
int termMask(int value) {
  if (value == CtBondAny) return CtBondMaskAny;
  if (value >= CtBondSingle && value <= CtBondAromatic) return 1 << (value - 1);
  return 0;
}

bool expressionHasNot(const CtExprNode *node) {
  // The common case, one AND or OR over leaves, needs no walk.
  if (node->op == CtExprAnd || node->op == CtExprOr) {
    bool leavesOnly = true;
    for (int i = 0; i < node->count && leavesOnly; ++i) leavesOnly = node->children[i].kind != CtExprSubNode;
    if (leavesOnly) return false;
  }
  int nAnd, nOr, nNot;
  // A NOT at the top or anywhere below counts, so nested nodes need the full count.
  DB_CT_EXPR_COUNT(node, &nAnd, &nOr, &nNot);
  return nNot > 0;
}

int assignFail(void) {
  UTL_ERROR_ADD_TRACE("DB_CT_ASSIGN_BOND_ATOMS");
  return 0;
}

// The validated assignment: every check comes before the first change.
int assignBondAtoms(CtTable *ct, int b, int a1, int a2) {
  if (!dbCtBondArgOk(ct, b, "DB_CT_ASSIGN_BOND_ATOMS")) return 0;
  if (a1 < 1 || a2 < 1 || a1 > ct->atomCount || a2 > ct->atomCount) {
    fprintf(stderr, "\n%s: ERROR: Bad bond id for atom %d or %d\n", "DB_CT_ASSIGN_BOND_ATOMS", a1, a2);
    return assignFail();
  }
  if (a1 == a2) {
    dbCtRaise("SCHEMA", "ATOM_BONDED_TO_ITSELF", "DB_CT_ASSIGN_BOND_ATOMS");
    fprintf(stderr, "ERROR: atom %d has bond to itself.\n", a1);
    return assignFail();
  }
  CtAtom *atom1 = &ct->atoms[a1 - 1];
  CtAtom *atom2 = &ct->atoms[a2 - 1];
  for (CtAtom *atom : {atom1, atom2}) {
    unsigned int c = atom->atomClass;
    // These three classes take a single bond, so one existing neighbour is enough to refuse
    // another.
    if (atom->neighbourCount > 0 && (c == CtAtomRGroup || c == CtAtomAttachment || c == CtAtomRxGroup)) {
      dbCtRaise("SCHEMA", "TOO_MANY_BONDS_TO_RGROUP", "DB_CT_ASSIGN_BOND_ATOMS");
      return assignFail();
    }
  }
  for (CtAtom *atom : {atom1, atom2}) {
    // A declared order count is an upper limit on neighbours: with 3 declared and 3 present, 4 > 3
    // fails. Zero means that no ordering was declared.
    if (atom->declaredOrderCount != 0 && atom->neighbourCount + 1 > atom->declaredOrderCount) {
      dbCtRaise("SCHEMA", "BOND_COUNT_EXCEEDS_BOND_ORDER_COUNT", "DB_CT_ASSIGN_BOND_ATOMS");
      fprintf(stderr, "ERROR: Bond ordering inconsistent creating bond %d in DB_CT_ASSIGN_BOND_ATOM\n", b);
      return assignFail();
    }
  }
  // Both lists get their room before the bond or either list is written. If the second fails, the
  // first atom merely keeps a spare entry and no half-made bond appears.
  if (!roomForOneNeighbour(atom1) || !roomForOneNeighbour(atom2)) return assignFail();
  CtBond *bond = &ct->bonds[b - 1];
  bond->atom1 = a1 - 1;
  bond->atom2 = a2 - 1;
  // Both ends get the same bond pointer, each with the index of the opposite atom.
  appendNeighbour(atom1, bond, a2 - 1);
  appendNeighbour(atom2, bond, a1 - 1);
  // The new bond may close a ring, so earlier ring perception no longer holds.
  ct->ringLevel = 0;
  return 1;
}

// Checks only the table and the id ranges. Self bonds, the one-bond classes and declared orderings
// are for the caller to rule out, and a bad id returns 0 without raising an error.
int fastAssign(CtTable *ct, int b, int a1, int a2) {
  if (ct == nullptr || b < 1 || b > ct->bondCount || a1 < 1 || a2 < 1 || a1 > ct->atomCount || a2 > ct->atomCount)
    return 0;
  CtBond *bond = &ct->bonds[b - 1];
  CtAtom *atom1 = &ct->atoms[a1 - 1];
  CtAtom *atom2 = &ct->atoms[a2 - 1];
  if (!roomForOneNeighbourFast(atom1) || !roomForOneNeighbourFast(atom2)) return 0;
  bond->atom1 = a1 - 1;
  bond->atom2 = a2 - 1;
  appendNeighbour(atom1, bond, a2 - 1);
  appendNeighbour(atom2, bond, a1 - 1);
  ct->ringLevel = 0;
  return 1;
}

// Appends a term and never replaces one. The result is the term's 1-based id, which an expression
// leaf refers to. Neither the expression nor simpleType is touched, so the caller must bring them
// up to date.
int setBondpType(CtBond *bond, int type) {
  if (bond == nullptr) return 0;
  // These two are answers of DB_CT_GET_BONDP_TYPE, for no terms and for several, and so cannot be
  // stored as one term.
  if (type == CtBondAny || type == CtBondNotSimple) {
    dbCtRaise("SCHEMA", "BONDTYPE-NOTSETTABLE", "DB_CT_SET_BONDP_TYPE");
    return 0;
  }
  // The usual case with a free slot skips the allocator. At 255 entries the 8-bit count is full,
  // and the allocator gets that limit to decide on.
  bool room = bond->attrCount < bond->attrCapacity && bond->attrCount < 255;
  if (!room && !dbCtCheckBondAttrAlloc(bond)) {
    UTL_ERROR_ADD_TRACE("DB_CT_SET_BONDP_TYPE");
    return 0;
  }
  CtBondAttr *entry = &bond->attrs[bond->attrCount];
  memset(entry, 0, sizeof(*entry));
  entry->code = CtBondTypeTerm;
  entry->value.i = type;
  bond->attrCount++;
  return bond->attrCount;
}

// A new bond record at the end, atoms unassigned; 0 on failure.
int initBond(CtTable *ct) {
  // A null CT goes straight to dbCtCheckBondAlloc, which returns 0 for it, so the counts are never
  // read through a null pointer.
  if ((ct == nullptr || ct->bondCount >= ct->bondCapacity) && !dbCtCheckBondAlloc(ct)) {
    UTL_ERROR_ADD_TRACE("DB_CT_INIT_BOND");
    return 0;
  }
  CtBond *bond = &ct->bonds[ct->bondCount];
  // Index 0 is a real atom, so -1 marks an end as unassigned.
  bond->atom1 = -1;
  bond->atom2 = -1;
  bond->serial = ct->nextBondSerial++;
  // The raised count doubles as the new id: with 3 bonds present, the record at index 3 becomes
  // bond 4.
  return ++ct->bondCount;
}

// If the assignment fails, the record made by initBond stays counted with both ends at -1, so
// bondCount can be one higher although 0 is returned.
int createBond(CtTable *ct, int a1, int a2) {
  int b = initBond(ct);
  if (b == 0 || !assignBondAtoms(ct, b, a1, a2)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_BOND");
    return 0;
  }
  return b;
}

}  // namespace

// Re-points every neighbour entry of the CT from a bond array that started at
// oldBase to ct->bonds (same record index).
static void dbCtRebaseNeighbours(CtTable *ct, const CtBond *oldBase) {
  // The old block may be gone by now, so its address serves only as a number. An entry three
  // records past the old start gets index 3 and then points at ct->bonds + 3.
  uintptr_t oldStart = (uintptr_t)oldBase;
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    for (int k = 0; k < atom->neighbourCount; ++k) {
      size_t index = ((uintptr_t)atom->neighbours[k].bond - oldStart) / sizeof(CtBond);
      atom->neighbours[k].bond = ct->bonds + index;
    }
  }
}

int dbCtCheckBondAlloc(CtTable *ct) {
  if (ct == nullptr) return 0;
  if (ct->bondCount < ct->bondCapacity) return 1;
  if (ct->bondCapacity > INT_MAX / 2) {  // the capacity would overflow
    dbCtRaise("SCHEMA", "TOO_MANY_BONDS", "DB_CT_INIT_BOND");
    return 0;
  }
  // Capacities run 14, 28, 56. Doubling keeps the number of moves, each with a pass over all
  // neighbour entries, small.
  int capacity = ct->bonds == nullptr || ct->bondCapacity < 1 ? kFirstBondCapacity : ct->bondCapacity * 2;
  CtBond *oldBase = ct->bonds;
  size_t oldBytes = oldBase == nullptr ? 0 : sizeof(CtBond) * (size_t)ct->bondCapacity;
  CtBond *bonds = (CtBond *)DB_CT_RECALLOC(ct->bonds, oldBytes, sizeof(CtBond) * (size_t)capacity - oldBytes);
  if (bonds == nullptr) return 0;
  ct->bonds = bonds;
  ct->bondCapacity = capacity;
  // Only the neighbour entries are repaired. Any other CtBond pointer held across the creation of
  // a bond is stale once the array has moved.
  if (oldBase != nullptr && bonds != oldBase) dbCtRebaseNeighbours(ct, oldBase);
  return 1;
}

int dbCtCheckBondAttrAlloc(CtBond *bond) {
  return dbCtCheckRecordAttrAlloc(bond, 255, "Bond", "dbCtCheckBondAttrAlloc");  // the entry count is 8-bit
}

void dbCtFreeBondAttrValues(CtBondAttr *entry) {
  if (entry == nullptr) return;
  switch (entry->code) {
    // A flag keeps a number in value and only its name in second, so value must not be freed here.
    // A user value owns both texts.
    case CtBondUserFlag: DB_CT_FREE(entry->second.text); break;
    case CtBondUserValue:
      DB_CT_FREE(entry->value.text);
      DB_CT_FREE(entry->second.text);
      break;
    case CtBondUserType: DB_CT_FREE(entry->value.text); break;
    default: break;
  }
  entry->value.ptr = nullptr;
  entry->second.ptr = nullptr;
}

// Leaves stale pointers in the record, so it suits arrays that are freed as a whole. A slot that
// lives on needs dbCtFreeBondContents. Neighbour entries naming the bond are not removed by
// either.
void dbCtReleaseBondContents(CtBond *bond) {
  // Only user entries own blocks; the rest (type terms above all) need no call.
  for (int i = 0; i < bond->attrCount; ++i) {
    unsigned int code = bond->attrs[i].code;
    if (code == CtBondUserFlag || code == CtBondUserValue || code == CtBondUserType)
      dbCtFreeBondAttrValues(&bond->attrs[i]);
  }
  if (bond->attrs != nullptr) DB_CT_FREE(bond->attrs);
  if (bond->expression != nullptr) DB_CT_EXPR_DELETE(bond->expression);
}

void dbCtFreeBondContents(CtBond *bond) {
  if (bond == nullptr) return;
  dbCtReleaseBondContents(bond);
  // Clearing sets both ends to 0, not to the -1 of an unassigned bond, so the slot must leave the
  // count or be set up again.
  memset(bond, 0, sizeof(*bond));
}

unsigned int dbCtBondMaskFromTerms(const CtBond *bond) {
  // No expression means no restriction, even if terms are present.
  if (bond->expression == nullptr) return CtBondMaskAny;
  unsigned int mask = 0;
  for (int i = 0; i < bond->attrCount; ++i) {
    // Any other kind of attribute makes the bond not simple, which a mask of 0 stands for.
    if (bond->attrs[i].code != CtBondTypeTerm) return 0;
    mask |= (unsigned int)termMask(bond->attrs[i].value.i);
  }
  // One negated term has an exact complement within the four bits: not double is ~2 & 15 = 13.
  // With several terms the union does not show which one the NOT covers, so the result is 0.
  if (expressionHasNot(bond->expression)) mask = bond->attrCount == 1 ? (~mask & 15u) : 0;
  return mask;
}

extern "C" {

KPX_API int DB_CT_INIT_BOND(CtTable *ct) { return initBond(ct); }

KPX_API int DB_CT_CREATE_BOND(CtTable *ct, int a1, int a2) { return createBond(ct, a1, a2); }

// Runs the validated creation, then adds term, expression and mask in that order. A failure after
// createBond returns 0 while the bond stays in the CT with its atoms assigned.
KPX_API int DB_CT_CREATE_XBOND(CtTable *ct, int a1, int a2, int type) {
  if (dbCtRefuseWithError()) return 0;
  int b = createBond(ct, a1, a2);
  if (b == 0) {
    UTL_ERROR_ADD_TRACE("DB_CREATE_XBOND");
    return 0;
  }
  // No term is stored for this type. With a zero mask and no terms DB_CT_GET_BONDP_TYPE still
  // answers CtBondAny.
  if (type == CtBondAny) return b;
  CtBond *bond = &ct->bonds[b - 1];
  int term = setBondpType(bond, type);
  if (term == 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_SET_BOND_TYPE");
    UTL_ERROR_ADD_TRACE("DB_CREATE_XBOND");
    return 0;
  }
  CtExprChild leaf;
  leaf.kind = CtExprLeaf;
  leaf.value.leaf = term;
  CtExprNode *expression = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1);
  // Noted before the null test, because the term is already in the bond even if the expression
  // failed.
  dbCtNoteChange(ct);
  if (expression == nullptr) {
    // A bond without its type is no bond of that type: fail as for type 5
    // (the record stays, as after any failed creation).
    UTL_ERROR_ADD_TRACE("DB_CREATE_XBOND");
    return 0;
  }
  if (bond->expression != nullptr) DB_CT_EXPR_DELETE(bond->expression);
  bond->expression = expression;
  // One type term under an AND: its own mask, as the general rule gives it.
  bond->simpleType = bond->attrCount == 1 ? (unsigned int)termMask(type) : dbCtBondMaskFromTerms(bond);
  return b;
}

// Uses the fast assignment and sets the mask alone, with no term or expression.
// DB_CT_GET_BONDP_TYPE answers from that mask, but DB_CT_CALC_SIMPLE_TYPE would replace it with
// CtBondMaskAny, as there is no expression.
KPX_API int DB_CT_CREATE_HBOND(CtTable *ct, int a1, int a2) {
  if (dbCtRefuseWithError()) return 0;
  int b = initBond(ct);
  if (b == 0 || !fastAssign(ct, b, a1, a2)) {
    fprintf(stderr, "ERROR in DB_CT_CREATE_HBOND(ct,%d,%d)\n", a1, a2);
    return 0;
  }
  ct->bonds[b - 1].simpleType = CtBondMaskSingle;
  return b;
}

// Meant for a bond whose ends are still unassigned: entries from an earlier assignment are not
// taken out of the lists.
KPX_API int DB_CT_ASSIGN_BOND_ATOMS(CtTable *ct, int bond, int a1, int a2) {
  if (dbCtRefuseWithError()) return 0;
  return assignBondAtoms(ct, bond, a1, a2);
}

KPX_API int DB_CT_SET_BOND_ATTR_BOND_ATOMS(CtTable *ct, int bond, int a1, int a2) {
  if (dbCtRefuseWithError()) return 0;
  if (!fastAssign(ct, bond, a1, a2)) {
    fprintf(stderr, "ERROR in DB_CT_SET_BOND_ATTR_BOND_ATOMS(ct,%d,%d,%d)\n", bond, a1, a2);
    return 0;
  }
  return 1;
}

// n is the number of further neighbours expected, not the total.
KPX_API int DB_CT_GROW_BOND_MEM(CtAtom *atom, int n) {
  if (atom == nullptr) return 0;
  return growBondMem(atom, n);
}

KPX_API int DB_CT_GROW_ATOM_BOND_MEM(CtTable *ct, int a, int n) {
  if (ct == nullptr || a < 1 || a > ct->atomCount) return 0;
  return growBondMem(&ct->atoms[a - 1], n);
}

KPX_API int DB_CT_GROW_ATOM_BOND_FAST(CtTable *ct, int a, int n) {
  if (ct == nullptr || a < 1 || a > ct->atomCount) return 0;
  CtAtom *atom = &ct->atoms[a - 1];
  // An atom without neighbours is prepared for at least four: n = 2 becomes 4, while n = 6 stays.
  if (atom->neighbourCount == 0 && n < 5) n = 4;
  if ((atom->neighbours == nullptr || atom->neighbourCapacity == 0) && !isHydrogen(atom))
    return resizeNeighbours(atom, n < 2 ? 2 : n);
  return growBondMem(atom, n);
}

KPX_API int DB_CT_SIMPLE_BOND_TYPE(int type) {
  if (type < CtBondAny || type > CtBondAromatic) return 0;
  return termMask(type);
}

// Only masks of one type and the any mask have a type of their own. A union such as single with
// double, 1 | 2 = 3, is not simple.
KPX_API int DB_CT_TRANSLATE_SIMPLE_BOND(unsigned int mask) {
  switch (mask) {
    case CtBondMaskAny: return CtBondAny;
    case CtBondMaskSingle: return CtBondSingle;
    case CtBondMaskDouble: return CtBondDouble;
    case CtBondMaskTriple: return CtBondTriple;
    case CtBondMaskAromatic: return CtBondAromatic;
    default: return CtBondNotSimple;
  }
}

KPX_API int DB_CT_SET_BONDP_TYPE(CtBond *bond, int type) { return setBondpType(bond, type); }

// After adding terms, the caller links the returned id into the expression and runs
// DB_CT_CALC_SIMPLE_TYPE. Until then the mask describes the earlier state.
KPX_API int DB_CT_SET_BOND_TYPE(CtTable *ct, int n, int type) {
  if (ct == nullptr || n < 1 || n > ct->bondCount) {
    dbCtRaise("SCHEMA", "BOND_NOT_DEFINED", "DB_CT_SET_BOND_TYPE");
    UTL_ERROR_ADD_TRACE("DB_CT_SET_BOND_TYPE");
    return 0;
  }
  int term = setBondpType(&ct->bonds[n - 1], type);
  if (term == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_BOND_TYPE");
  return term;
}

// Answers from the mask when it names a single type or any, and falls back to counting the type
// terms otherwise. -1 means no bond.
KPX_API int DB_CT_GET_BONDP_TYPE(CtBond *bond, int *count, unsigned int *mask) {
  if (bond == nullptr) return -1;
  int code = DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
  if (code != CtBondNotSimple) {
    if (count != nullptr) *count = code == CtBondAny ? 0 : 1;
    if (mask != nullptr) *mask = bond->simpleType;
    return code;
  }
  int terms = 0, value = 0;
  unsigned int termsMask = 0;
  for (int i = 0; i < bond->attrCount; ++i) {
    if (bond->attrs[i].code != CtBondTypeTerm) continue;
    ++terms;
    value = bond->attrs[i].value.i;
    termsMask |= (unsigned int)termMask(value);
  }
  if (count != nullptr) *count = terms;
  if (mask != nullptr) *mask = termsMask;
  // A single and a double term give count 2, mask 3 and CtBondNotSimple. The expression is not
  // consulted on this path.
  if (terms == 1) return value;
  return terms > 1 ? CtBondNotSimple : CtBondAny;
}

KPX_API int DB_CT_GET_BOND_TYPE(CtTable *ct, int n, int *count, unsigned int *mask) {
  if (ct == nullptr || n < 1 || n > ct->bondCount || ct->bonds == nullptr || count == nullptr) return -1;
  return DB_CT_GET_BONDP_TYPE(&ct->bonds[n - 1], count, mask);
}

KPX_API unsigned int DB_CT_GET_BOND_SIMPLETYPE(CtTable *ct, int n) {
  if (ct == nullptr || n < 1 || n > ct->bondCount) {
    UTL_ERROR_ADD_TRACE("DB_CT_GET_SIMPLEBOND_TYPE");
    // 0 is also the mask of a bond that is not simple, so the result alone does not tell failure.
    return 0;
  }
  return ct->bonds[n - 1].simpleType;
}

KPX_API unsigned int DB_CT_CALC_SIMPLE_TYPE(CtTable *ct, int n) {
  if (ct == nullptr || n < 1 || n > ct->bondCount) return 0;
  CtBond *bond = &ct->bonds[n - 1];
  bond->simpleType = dbCtBondMaskFromTerms(bond);
  // A mask of 0 is a valid result, so failure is read from the error state instead.
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CALC_SIMPLE_TYPE");
  return bond->simpleType;
}

// Returns the flag bit itself, as last set; no ring search is started. A null bond gives -1, which
// a plain truth test would take for a ring.
KPX_API int DB_CT_BONDP_IN_RING(const CtBond *bond) {
  if (bond == nullptr) return -1;
  return (int)(bond->presenceMask & CtBondInRing);
}

KPX_API int DB_CT_BOND_IN_RING(CtTable *ct, int n) {
  if (ct == nullptr || ct->bonds == nullptr || n < 1 || n > ct->bondCount) return -1;
  return (int)(ct->bonds[n - 1].presenceMask & CtBondInRing);
}

}  // extern "C"
