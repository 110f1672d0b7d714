// Atoms: constructors per class, names, class changes, valences through
// perception, attribute-type queries, scratch records and release of what an
// atom owns.
#include "ct_internal.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/perception.h"

// Makes room for one more atom record (zero-filled growth). 1, or 0 with the
// traces added.
static int dbCtCheckAtomAlloc(CtTable *ct);

namespace {

// Capacities run 10, 20, 40 and so on: dbCtCheckAtomAlloc starts here and doubles, so adding atoms
// one at a time seldom reallocates.
const int kFirstAtomCapacity = 10;
const int kMaxElement = 109;

// Appends one atom record of the given class; 0 with traces on failure.
int appendAtom(CtTable *ct, unsigned int atomClass, int number, const char *caller) {
  // A null ct takes the call as well: dbCtCheckAtomAlloc answers 0 for it, so nothing below
  // dereferences null. Growth can move the array, so a CtAtom pointer taken before an append must
  // not be used after it.
  if ((ct == nullptr || ct->atomCount >= ct->atomCapacity) && !dbCtCheckAtomAlloc(ct)) {
    UTL_ERROR_ADD_TRACE(caller);
    return 0;
  }
  // Only class, serial and number are set here. Attributes, neighbours and expression count as
  // empty because slots past atomCount are expected to be zero, so code that shortens the array
  // must leave the dropped slots cleared.
  CtAtom *atom = &ct->atoms[ct->atomCount];
  atom->atomClass = atomClass;
  atom->serial = ct->nextAtomSerial++;
  atom->classValue.number = number;
  ct->atomCount++;
  ct->ringLevel = 0;
  // The new count is also the 1-based number of the new atom, which leaves 0 free to mean failure.
  // The record itself sits at that number minus one.
  return ct->atomCount;
}

// One capital or underscore, then lower-case letters, digits or underscores: "Cl", "R12" and "_a1"
// pass, "CO" stops at its second capital. The empty string fails too, since its terminator is
// neither a capital nor an underscore.
bool validIdentifier(const char *text) {
  if (text == nullptr || !(isupper((unsigned char)text[0]) || text[0] == '_')) return false;
  for (const char *p = text + 1; *p; ++p) {
    // The ctype functions are undefined for negative values, which a plain char above 127 may
    // give.
    unsigned char c = (unsigned char)*p;
    if (!(islower(c) || isdigit(c) || c == '_')) return false;
  }
  return true;
}

// "" or digits only; the number they give (0 for none).
bool digitsOnly(const char *text, int *number) {
  long value = 0;
  for (const char *p = text; *p; ++p) {
    // Leaves before *number is written, so a failed attempt keeps the caller's value.
    // DB_CT_MOD_ATOM_TYPE depends on this when it tries several forms with one variable.
    if (!isdigit((unsigned char)*p)) return false;
    if (value < INT_MAX) value = value * 10 + (*p - '0');
  }
  *number = value > INT_MAX ? INT_MAX : (int)value;
  return true;
}

// Has to run while atomClass still holds the old class, because the class decides whether
// classValue carries an owned name or a plain number. Atoms of other classes are left alone.
void releaseMarkushName(CtAtom *atom) {
  if (atom->atomClass == CtAtomMarkushRef) {
    DB_CT_FREE(atom->classValue.name);
    atom->classValue.name = nullptr;
    // The definition is only referred to here: the link is dropped and the definition is not
    // freed, unlike the two strings.
    atom->markushDef = nullptr;
    atom->markushDefSerial = 0;
    DB_CT_FREE(atom->markushNamespace);
    atom->markushNamespace = nullptr;
  }
}

// The code of the 1-based entry id of an atom or bond record; 0 after the
// message and the trace when the record has no such entry.
template <class Record>
int entryCode(const Record *record, int id, const char *what, const char *function) {
  // Ids count from 1: id 1 reads attrs[0], and id 3 on a record with two entries is refused.
  if (id < 1 || id > record->attrCount) {
    dbCtReportNotDefined(what, id, function);
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  return record->attrs[id - 1].code;
}

// A null code adds only the trace; it is used when copying the name fails, where no schema message
// is raised. The constant 0 lets callers report and return in one statement.
int modFail(const char *code) {
  if (code != nullptr) dbCtRaise("SCHEMA", code, "DB_CT_MOD_ATOM_TYPE");
  UTL_ERROR_ADD_TRACE("DB_CT_MOD_ATOM_TYPE");
  return 0;
}

}  // namespace

static int dbCtCheckAtomAlloc(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtCheckAtomAlloc");
    return 0;
  }
  if (ct->atomCount < ct->atomCapacity) return 1;
  // Tested before doubling, since signed overflow is undefined. A capacity of 1073741823 still
  // doubles to 2147483646, which fits an int; one more would not.
  if (ct->atomCapacity > INT_MAX / 2) {  // the capacity would overflow
    dbCtRaise("SCHEMA", "TOO_MANY_ATOMS", "dbCtCheckAtomAlloc");
    UTL_ERROR_ADD_TRACE("dbCtCheckAtomAlloc");
    return 0;
  }
  // A table without an array, or with a capacity below 1, starts at the first capacity; doubling 0
  // would stay at 0.
  int capacity = ct->atoms == nullptr || ct->atomCapacity < 1 ? kFirstAtomCapacity : ct->atomCapacity * 2;
  size_t oldBytes = ct->atoms == nullptr ? 0 : sizeof(CtAtom) * (size_t)ct->atomCapacity;
  // The last argument is the number of bytes to add, not the new total: going from 10 to 20 atoms
  // passes the size of 10 records twice. appendAtom relies on the added part being zero.
  CtAtom *atoms = (CtAtom *)DB_CT_RECALLOC(ct->atoms, oldBytes, sizeof(CtAtom) * (size_t)capacity - oldBytes);
  // ct->atoms and ct->atomCapacity are assigned only after success, so at this point the table
  // still describes its old array.
  if (atoms == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtCheckAtomAlloc");
    return 0;
  }
  ct->atoms = atoms;
  ct->atomCapacity = capacity;
  return 1;
}

// Frees what an entry points to, not the entry, which is an element of the atom's attrs array. The
// code decides which of the three value slots hold owned pointers, so it must still be the code
// the values were stored under.
void dbCtFreeAtomAttrValues(CtAtomAttr *entry) {
  if (entry == nullptr) return;
  switch (entry->code) {
    case CtAtomUserFlag: DB_CT_FREE(entry->second.text); break;
    case CtAtomUserValue:
      DB_CT_FREE(entry->value.text);
      DB_CT_FREE(entry->second.text);
      break;
    case CtAtomIs:
    case CtAtomNot: dbCtFreeIsNotChain(entry->value.isNot); break;
    // The third slot is treated as an owned range only when value.i is 0; with any other value it
    // is not freed.
    case CtAtomMolWeight:
      // Each entry owns its own range (copies get a copy).
      if (entry->value.i == 0) DB_CT_RANGE_DELETE_RANGE(entry->third.range);
      break;
    default: break;
  }
  // Cleared for every code, so the entry keeps no stale pointer. The code itself stays as it was.
  entry->value.ptr = nullptr;
  entry->second.ptr = nullptr;
  entry->third.ptr = nullptr;
}

// Frees the blocks but leaves the pointers and counts standing, so the record must be overwritten
// or discarded afterwards; dbCtFreeAtomContents is the variant that also clears it. The neighbour
// array goes, but the bonds it points to do not. The atom must not be null.
void dbCtReleaseAtomContents(CtAtom *atom) {
  // Only these entries own blocks; the rest need no call.
  for (int i = 0; i < atom->attrCount; ++i) {
    // This list mirrors the owning cases of the switch in dbCtFreeAtomAttrValues. A new attribute
    // code that owns memory has to be added in both places, or its blocks leak when the atom is
    // released.
    unsigned int code = atom->attrs[i].code;
    if (code == CtAtomUserFlag || code == CtAtomUserValue || code == CtAtomIs || code == CtAtomNot ||
        code == CtAtomMolWeight)
      dbCtFreeAtomAttrValues(&atom->attrs[i]);
  }
  // Most atoms own few of these: skip the calls for the empty ones.
  if (atom->attrs != nullptr) DB_CT_FREE(atom->attrs);
  if (atom->neighbours != nullptr) DB_CT_FREE(atom->neighbours);
  if (atom->expression != nullptr) DB_CT_EXPR_DELETE(atom->expression);
  // Guarded by the class, because for other classes classValue holds a number that must not be
  // passed on as a pointer.
  if (atom->atomClass == CtAtomMarkushRef) DB_CT_FREE(atom->classValue.name);
  if (atom->markushNamespace != nullptr) DB_CT_FREE(atom->markushNamespace);
}

void dbCtFreeAtomContents(CtAtom *atom) {
  if (atom == nullptr) return;
  dbCtReleaseAtomContents(atom);
  // An all-zero record matches a freshly grown slot, so it can be filled again or released a
  // second time without freeing anything twice.
  memset(atom, 0, sizeof(*atom));
}

// Gives a free valence that is at least -100. The value starts there, so a query that writes
// nothing yields -100, and a result of -130 is raised to -100. The value is stored even when the
// returned status is 0.
int dbCtAtomFreeValence(CtTable *ct, CtAtom *atom, int *freeValence) {
  int value = -100;
  int result = DB_CT_VALID_GET_ATOMP_VALENCE(ct, atom, nullptr, nullptr, &value);
  if (value < -100) value = -100;
  if (freeValence != nullptr) *freeValence = value;
  return result;
}

// Each node owns its query table and its text. The successor is read first, because the node is
// gone by the time the loop moves on. A null chain does nothing.
void dbCtFreeIsNotChain(CtIsNotNode *node) {
  while (node != nullptr) {
    CtIsNotNode *next = node->next;
    DB_CT_DELETE_CT(node->query);
    DB_CT_FREE(node->text);
    DB_CT_FREE(node);
    node = next;
  }
}

extern "C" {

KPX_API int DB_CT_CREATE_ELEM_ATOM(CtTable *ct, const char *symbol) {
  // 0 can stand for "unknown symbol" because no element has that atomic number. The test comes
  // before the table is touched, so a refused symbol adds no atom.
  int z = dbCtElementNumber(symbol);
  if (z == 0) {
    fprintf(stderr, "ERROR: Element name %s has no atomic number in DB_CT_CREATE_ELEM_ATOM\n",
            symbol == nullptr ? "(null)" : symbol);
    dbCtRaise("SCHEMA", "NOT_AN_ELEMENT", "DB_CT_CREATE_ELEM_ATOM");
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_ELEM_ATOM");
    return 0;
  }
  return appendAtom(ct, CtAtomElement, z, "DB_CT_CREATE_ELEM_ATOM");
}

KPX_API int DB_CT_CREATE_ELEM_ATOM_BY_NUM(CtTable *ct, int z) {
  // Later readers index the element table with z: refuse what it lacks.
  if (z < 1 || z > kMaxElement) {
    fprintf(stderr, "ERROR: Atomic number %d has no element in DB_CT_CREATE_ELEM_ATOM_BY_NUM\n", z);
    dbCtRaise("SCHEMA", "NOT_AN_ELEMENT", "DB_CT_CREATE_ELEM_ATOM_BY_NUM");
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_ELEM_ATOM_BY_NUM");
    return 0;
  }
  return appendAtom(ct, CtAtomElement, z, "DB_CT_CREATE_ELEM_ATOM_BY_NUM");
}

// Any and Hev share one class and differ only in the number, which is what DB_CT_GET_ATOMP_NAME
// reads to tell them apart.
KPX_API int DB_CT_CREATE_ANY(CtTable *ct) { return appendAtom(ct, CtAtomGeneric, CtGenericAny, "DB_CT_CREATE_ANY"); }

KPX_API int DB_CT_CREATE_HEV(CtTable *ct) { return appendAtom(ct, CtAtomGeneric, CtGenericHev, "DB_CT_CREATE_HEV"); }

// Here the class says everything, so the number stays 0. No neighbour is required yet, whereas
// DB_CT_MOD_ATOM_TYPE demands exactly one when it turns an existing atom into this class.
KPX_API int DB_CT_CREATE_LONE_PAIR(CtTable *ct) { return appendAtom(ct, CtAtomLonePair, 0, "DB_CT_CREATE_LONE_PAIR"); }

KPX_API int DB_CT_CREATE_EXTENDED_VALENCE(CtTable *ct) {
  return appendAtom(ct, CtAtomExtendedValence, 0, "DB_CT_CREATE_EXTENDED_VALENCE");
}

// n is stored as given. A value below 1 makes an unnumbered group, which DB_CT_GET_ATOMP_NAME
// writes as plain "R"; the X, attachment and Rx constructors work the same way.
KPX_API int DB_CT_CREATE_R_GROUP(CtTable *ct, int n) { return appendAtom(ct, CtAtomRGroup, n, "DB_CT_CREATE_R_GROUP"); }

KPX_API int DB_CT_CREATE_X_GROUP(CtTable *ct, int n) { return appendAtom(ct, CtAtomXGroup, n, "DB_CT_CREATE_X_GROUP"); }

KPX_API int DB_CT_CREATE_ATTACHMENT(CtTable *ct, int n) {
  return appendAtom(ct, CtAtomAttachment, n, "DB_CT_CREATE_ATTACHMENT");
}

KPX_API int DB_CT_CREATE_RX_GROUP(CtTable *ct, int n) {
  return appendAtom(ct, CtAtomRxGroup, n, "DB_CT_CREATE_RX_GROUP");
}

// Both strings are copied before the atom is appended, so running out of memory while copying
// leaves the table without a half-made atom. A null name is accepted, and then the namespace is
// not stored either.
KPX_API int DB_CT_CREATE_MARKUSH(CtTable *ct, const char *name, const char *namespaceName) {
  char *copy = nullptr;
  // The namespace is kept with the atom: a reference that no definition resolves names it only so.
  char *space = nullptr;
  if (name != nullptr) {
    copy = DB_CT_STRDUP(name);
    if (copy != nullptr && namespaceName != nullptr && namespaceName[0] != '\0') {
      space = DB_CT_STRDUP(namespaceName);
      if (space == nullptr) {
        DB_CT_FREE(copy);
        copy = nullptr;
      }
    }
    // One test covers both failures: when the namespace copy fails, the name copy has already been
    // freed and set to null.
    if (copy == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_CT_CREATE_MARKUSH");
      return 0;
    }
  }
  int n = appendAtom(ct, CtAtomMarkushRef, 0, "DB_CT_CREATE_MARKUSH");
  if (n == 0) {
    // Until they are stored in an atom the copies belong to this function, so a failed append has
    // to free them here.
    DB_CT_FREE(copy);
    DB_CT_FREE(space);
    return 0;
  }
  CtAtom *atom = &ct->atoms[n - 1];
  atom->classValue.name = copy;
  atom->markushNamespace = space;
  DB_CT_CONNECT_MARKUSH(atom, namespaceName, ct);  // an unresolved reference is allowed
  return n;
}

KPX_API int DB_CT_CREATE_INLINE_MARKUSH(CtTable *ct, MarkushDef *def) {
  int n = appendAtom(ct, CtAtomMarkushRef, 0, "DB_CT_CREATE_INLINE_MARKUSH");
  if (n == 0) return 0;
  // With a null name DB_CT_GET_ATOMP_NAME yields an empty string instead of null.
  ct->atoms[n - 1].classValue.name = nullptr;
  if (def != nullptr) dbCtAtomBindMarkush(&ct->atoms[n - 1], def);
  return n;
}

// Returns a new string that the caller must free. Null means a null atom, an element number
// without a symbol, an unknown class or a failed copy; only the last adds a trace. R group 3 gives
// "R3" and R group 0 gives "R".
KPX_API char *DB_CT_GET_ATOMP_NAME(const CtAtom *atom) {
  if (atom == nullptr) return nullptr;
  char buffer[32];
  const char *prefix = nullptr;
  const char *text = buffer;
  // Meaningful only for classes that store a number; the Markush case ignores it and reads the
  // name.
  int number = atom->classValue.number;
  switch (atom->atomClass) {
    case CtAtomElement:
      text = DB_CT_UTL_ATOMIC_SYMBOL(number);
      if (text == nullptr) return nullptr;
      break;
    case CtAtomRGroup: prefix = "R"; break;
    case CtAtomXGroup: prefix = "X"; break;
    case CtAtomAttachment: prefix = "A"; break;
    case CtAtomRxGroup: prefix = "Rx"; break;
    case CtAtomMarkushRef: text = atom->classValue.name != nullptr ? atom->classValue.name : ""; break;
    case CtAtomGeneric: text = number == CtGenericHev ? "Hev" : "Any"; break;
    case CtAtomLonePair: text = "Lp"; break;
    case CtAtomExtendedValence: text = "Ev"; break;
    default: return nullptr;
  }
  // For the numbered groups text still points at the empty buffer, so it has to be filled before
  // the copy below.
  if (prefix != nullptr) {
    if (number >= 1) snprintf(buffer, sizeof(buffer), "%s%d", prefix, number);
    else snprintf(buffer, sizeof(buffer), "%s", prefix);
  }
  char *name = DB_CT_STRDUP(text);
  if (name == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_NAME");
  return name;
}

KPX_API char *DB_CT_GET_ANY_ATOM_NAME(CtTable *ct, int n) {
  if (dbCtRefuseWithError()) return nullptr;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ANY_ATOM_NAME")) return nullptr;
  char *name = DB_CT_GET_ATOMP_NAME(&ct->atoms[n - 1]);
  if (name == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_GET_ANY_ATOM_NAME");
  return name;
}

KPX_API int DB_CT_GET_ATOM_CLASS(CtTable *ct, int n) {
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ATOM_CLASS")) return 0;
  return (int)ct->atoms[n - 1].atomClass;
}

KPX_API int DB_CT_MOD_ATOM_TYPE(CtTable *ct, int n, const char *identifier) {
  if (ct == nullptr || n < 1 || n > ct->atomCount) return modFail("ATOM_NOT_DEFINED");
  if (!validIdentifier(identifier)) {
    fprintf(stderr, "Error: \"%s\" is not a valid atom identifier.", identifier == nullptr ? "" : identifier);
    return modFail("INVALID_ATOM_IDENTIFIER");
  }
  CtAtom *atom = &ct->atoms[n - 1];
  unsigned int newClass;
  int number = 0;
  char *name = nullptr;
  // Element symbols win over every other reading, so "Rb" becomes rubidium and is not tried as a
  // group or a Markush name.
  int z = dbCtElementNumber(identifier);
  if (z != 0) {
    newClass = CtAtomElement;
    number = z;
  } else if (identifier[0] == 'R' && identifier[1] == 'x' && digitsOnly(identifier + 2, &number)) {
    newClass = CtAtomRxGroup;
  } else if ((identifier[0] == 'R' || identifier[0] == 'X' || identifier[0] == 'A') &&
             digitsOnly(identifier + 1, &number)) {
    // digitsOnly accepts an empty rest, so "R" becomes R group 0 and "X12" X group 12. "Any" also
    // starts with A, but fails at its second letter and goes on to the next test.
    newClass = identifier[0] == 'R' ? CtAtomRGroup : identifier[0] == 'X' ? CtAtomXGroup : CtAtomAttachment;
  } else if (strcmp(identifier, "Any") == 0 || strcmp(identifier, "Hev") == 0) {
    newClass = CtAtomGeneric;
    number = identifier[0] == 'H' ? CtGenericHev : CtGenericAny;
  } else if (strcmp(identifier, "Lp") == 0 || strcmp(identifier, "Ev") == 0) {
    newClass = identifier[0] == 'L' ? CtAtomLonePair : CtAtomExtendedValence;
  } else {
    // Whatever matches no other form becomes a reference with the text as its name. Unlike
    // DB_CT_CREATE_MARKUSH, no definition is looked up here.
    newClass = CtAtomMarkushRef;
  }
  // R, Rx and attachment atoms may have one neighbour at most; X groups are exempt. All refusals
  // come before the first change, so a rejected call leaves the atom as it was.
  if ((newClass == CtAtomRGroup || newClass == CtAtomRxGroup || newClass == CtAtomAttachment) &&
      atom->neighbourCount > 1)
    return modFail("INVALID_ATOM");
  if ((newClass == CtAtomLonePair || newClass == CtAtomExtendedValence) && atom->neighbourCount != 1)
    return modFail("INVALID_ATOM");
  if (newClass == CtAtomMarkushRef) {
    // Copied before the old name is released: the identifier may be that very name, and a failed
    // copy must leave the atom intact.
    name = DB_CT_STRDUP(identifier);
    if (name == nullptr) return modFail(nullptr);
  }
  releaseMarkushName(atom);
  atom->atomClass = newClass;
  if (newClass == CtAtomMarkushRef) atom->classValue.name = name;
  else atom->classValue.number = number;
  return 1;
}

// Looks at no neighbour count, and returns the group number instead of 1.
KPX_API int DB_CT_REPLACE_WITH_X_GROUP(CtTable *ct, int n, int number) {
  if (ct == nullptr || n < 1 || n > ct->atomCount) return 0;  // unchecked access otherwise
  CtAtom *atom = &ct->atoms[n - 1];
  releaseMarkushName(atom);
  atom->atomClass = CtAtomXGroup;
  atom->classValue.number = number;
  return number;
}

KPX_API int DB_CT_GET_ATOMP_FREE_VALENCES(CtTable *ct, CtAtom *atom, int *freeValence) {
  if (atom == nullptr) return 0;
  return dbCtAtomFreeValence(ct, atom, freeValence);
}

// The caller's pointers go straight to the valence query, so the free valence is not raised to
// -100 as it is in DB_CT_GET_ATOMP_FREE_VALENCES.
KPX_API int DB_CT_GET_ATOMP_VALINFO(CtTable *ct, CtAtom *atom, int *bondOrderSum, int *charge, int *freeValence) {
  if (atom == nullptr || !DB_CT_VALID_GET_ATOMP_VALENCE(ct, atom, bondOrderSum, charge, freeValence)) {
    UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_VALINFO");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_GET_ATOM_ATTR_TYPE(CtTable *ct, int n, int id) {
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ATOM_ATTR_TYPE")) return 0;
  return entryCode(&ct->atoms[n - 1], id, "Atom attribute", "DB_CT_GET_ATOM_ATTR_TYPE");
}

KPX_API int DB_CT_GET_ANY_ATOM_ATTR_TYPE(CtTable *ct, int n, int id) {
  if (dbCtRefuseWithError()) return 0;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ANY_ATOM_ATTR_TYPE")) return 0;
  const CtAtom *atom = &ct->atoms[n - 1];
  if (id < 1 || id > atom->attrCount) {
    // Writes its own message so that the atom number appears beside the attribute id.
    fprintf(stderr, "ERROR: Atom %d does not have attribute %d in %s\n", n, id, "DB_CT_GET_ANY_ATOM_ATTR_TYPE");
    UTL_ERROR_ADD_TRACE("DB_CT_GET_ANY_ATOM_ATTR_TYPE");
    return 0;
  }
  return atom->attrs[id - 1].code;
}

KPX_API int DB_CT_GET_BOND_ATTR_TYPE(CtTable *ct, int n, int id) {
  if (!dbCtBondArgOk(ct, n, "DB_CT_GET_BOND_ATTR_TYPE")) return 0;
  return entryCode(&ct->bonds[n - 1], id, "Bond attribute", "DB_CT_GET_BOND_ATTR_TYPE");
}

KPX_API int DB_CT_GET_CT_ATTR_TYPE(CtTable *ct, int id) {
  if (ct == nullptr || id < 1 || id > ct->ctAttrCount) {
    dbCtReportNotDefined("Ct Attribute", id, "DB_CT_GET_CT_ATTR_TYPE");
    UTL_ERROR_ADD_TRACE("DB_CT_GET_CT_ATTR_TYPE");
    return 0;
  }
  return ct->ctAttrs[id - 1].type;
}

// The record is zeroed, belongs to no table and has serial 0; the caller owns it.
// dbCtFreeAtomContents releases what it later comes to hold, but not the record itself.
KPX_API CtAtom *DB_CT_UTL_ALLOC_FLOATING_ATOM(void) {
  CtAtom *atom = (CtAtom *)DB_CT_CALLOC(1, sizeof(CtAtom));
  if (atom == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_ALLOC_FLOATING_ATOM");
  return atom;
}

// Zeroed ends read as the first atom, because atom1 and atom2 are 0-based, so both need setting
// before use.
KPX_API CtBond *DB_CT_UTL_ALLOC_FLOATING_BOND(void) {
  CtBond *bond = (CtBond *)DB_CT_CALLOC(1, sizeof(CtBond));
  if (bond == nullptr) UTL_ERROR_ADD_TRACE("DB_CT_UTL_ALLOC_FLOATING_BOND");
  return bond;
}

}  // extern "C"
