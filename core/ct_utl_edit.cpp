// Editing single attributes of atoms, bonds and CTs in place while keeping
// each query expression in step with its attribute list; bond lookup by its
// atoms, uncovering and labelling atoms.
#include "ct_utl_internal.h"

#include <stdarg.h>
#include <string.h>

#include "ct_attr_internal.h"
#include "kpxchem/core/ct_delete.h"

namespace {

const char kAddAtom[] = "DB_CT_UTL_ADD_ANY_ATOM_ATTR";
const char kAddBond[] = "DB_CT_UTL_ADD_BOND_ATTR";
const char kSubAtom[] = "DB_CT_UTL_SUB_ANY_ATOM_ATTR";
const char kSubBond[] = "DB_CT_UTL_SUB_BOND_ATTR";
const char kSubBondAtr[] = "DB_CT_UTL_SUB_BOND_ATR";
const char kModAtom[] = "DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR";
const char kModBond[] = "DB_CT_UTL_MOD_SIMPLE_BOND_ATTR";
const char kModCt[] = "DB_CT_UTL_MOD_SIMPLE_CT_ATTR";

// Gate for the ADD call, checked before any variadic argument is read. The negative codes accepted
// here get an entry without an expression leaf.
bool addableAtomType(int type) {
  switch (type) {
    case -8:
    case -9:
    case -13:
    case -19:
    case 1:
    case 2:
    case 4:
    case 8:
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x80:
    case 0x100:
    case 0x200:
    case 0x201:
    case 0x400:
    case 0x2000:
    case 0x10000:
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x200000:
    case 0x400000:
    case 0x800000: return true;
    default: return false;
  }
}

bool addableBondType(int type) {
  switch (type) {
    case 1:
    case 2:
    case 0x20:
    case 0x1000:
    case 0x2000:
    case 0x4000:
    case 0x8000: return true;
    default: return false;
  }
}

// The new entry becomes a required leaf: an AND root takes it as one more
// child; any other root is put under a new AND node with it, so that adding
// an attribute never turns it into an alternative (OR) or corrupts a NOT.
bool addLeaf(CtExprNode **expression, int leaf) {
  // A leaf holds the 1-based position of its entry in the attribute list, so list and expression
  // must change together.
  CtExprChild child;
  child.kind = CtExprLeaf;
  child.value.leaf = leaf;
  CtExprNode *root = *expression;
  if (root == nullptr) {
    root = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &child, 1);
    if (root == nullptr) return false;
    root->simple = 1;
    *expression = root;
    return true;
  }
  // The child call reports success as 0, hence the comparison.
  if (root->op == CtExprAnd) return CT_EXPR_ARRAY_ADD_CHILDREN(root, &child, 1) == 0;
  CtExprChild children[2];
  children[0].kind = CtExprSubNode;
  children[0].value.node = root;
  children[1] = child;
  // With an OR root over leaves 1 and 2 and new leaf 3, the result is AND(OR(1, 2), 3).
  // *expression is replaced only after the wrapper exists, so a failure leaves the old tree in
  // place.
  CtExprNode *wrapper = DB_CT_EXPR_ARRAY_ADD(CtExprAnd, children, 2);
  if (wrapper == nullptr) return false;
  wrapper->simple = 0;
  *expression = wrapper;
  return true;
}

// Leaf p removed, leaves above p moved down by one (n entries before removal).
// Renumbered in ascending runs through a fixed buffer, so removal cannot fail
// halfway: a run never maps onto a value a later run still has to move.
CtExprNode *dropLeaf(CtExprNode *expression, int p, int n) {
  // Leaf p must go before the renumbering: otherwise leaf p + 1, moved down to p, could not be
  // told from it. The result may be null, which the loop below tests.
  expression = DB_CT_EXPR_DELETE_CHILD(expression, p);
  enum { kRun = 64 };
  int oldValues[kRun], newValues[kRun];
  // For p = 1 and n = 100 the first run maps 2..65 to 1..64 and the second maps 66..100 to 65..99.
  // The second run starts on 65, which the first has just vacated.
  for (int v = p + 1; expression != nullptr && v <= n;) {
    int k = 0;
    for (; k < kRun && v <= n; ++k, ++v) {
      oldValues[k] = v;
      newValues[k] = v - 1;
    }
    DB_CT_EXPR_REORDER(expression, k, oldValues, newValues);
  }
  return expression;
}

int raiseNoAttributes(const char *function) {
  dbCtRaise("UTL", "NO_ATTRIBUTES", function);
  UTL_ERROR_ADD_TRACE(function);
  return 0;
}

// The single entry of a code (for user flags and values, of that name) that
// the MOD_SIMPLE calls change; nullptr with the error raised when there is none
// or more than one.
template <typename Attr>
Attr *simpleEntry(Attr *attrs, int count, int type, bool named, const char *name, const char *function) {
  Attr *entry = nullptr;
  int matches = 0;
  for (int i = 0; i < count; ++i) {
    Attr *candidate = &attrs[i];
    if (candidate->code != type) continue;
    // Names are compared with case. A named lookup with a null name matches nothing and so ends in
    // the "no attributes" error.
    if (named && (name == nullptr || candidate->second.text == nullptr || strcmp(candidate->second.text, name) != 0))
      continue;
    // Counting goes on after the first hit, since a second one makes the attribute non-simple and
    // the call must then change nothing.
    if (++matches == 1) entry = candidate;
  }
  if (matches > 1) {
    fprintf(stderr, "ERROR: Type %d is non-simple in %s \n", type, function);
    UTL_ERROR_ADD_TRACE(function);
    return nullptr;
  }
  if (matches == 0) raiseNoAttributes(function);
  return entry;
}

// *ok tells the two null results apart: true for a null text, false for a failed copy.
char *copyOrNull(const char *text, bool *ok) {
  *ok = true;
  if (text == nullptr) return nullptr;
  char *copy = DB_CT_STRDUP(text);
  *ok = copy != nullptr;
  return copy;
}

// A copy of text (nullptr stays nullptr) in place of the string in *slot; false
// with the trace added and *slot untouched when the copy fails.
bool replaceText(char **slot, const char *text, const char *function) {
  bool ok = true;
  // Copying before the old string is freed also lets text point at the very string held in *slot.
  char *copy = copyOrNull(text, &ok);
  if (!ok) {
    UTL_ERROR_ADD_TRACE(function);
    return false;
  }
  DB_CT_FREE(*slot);
  *slot = copy;
  return true;
}

// The SUB calls remove exactly one entry: none, or more than one unless the
// caller takes the first, is refused with the call's message.
bool oneMatch(const char *noun, int index, int type, int matches, bool takeFirst, const char *function,
              const char *missingEnd) {
  // missingEnd is the line ending of this message alone; the callers differ in whether a space
  // precedes the newline.
  if (matches == 0) {
    fprintf(stderr, "ERROR: %s %d does not contain attr type %d in %s%s", noun, index, type, function, missingEnd);
    UTL_ERROR_ADD_TRACE(function);
    return false;
  }
  if (matches > 1 && !takeFirst) {
    fprintf(stderr, "ERROR: Attribute type %d not simple in %s\n", type, function);
    UTL_ERROR_ADD_TRACE(function);
    return false;
  }
  return true;
}

// Entry p and its leaf removed from an atom or a bond; the last entry takes
// the expression and the list with it.
template <typename Record>
void removeEntry(Record *record, int p, int (*deleteAttr)(Record *, int)) {
  // The count is taken before deleteAttr lowers it, because dropLeaf needs the old one. Removing
  // entry 2 of 4 passes n = 4, so leaves 3 and 4 become 2 and 3.
  int n = record->attrCount;
  deleteAttr(record, p);
  // Without entries no leaf number is valid, so the whole tree goes. The capacity drops to 0 with
  // the list, so that it never describes a freed array.
  if (record->attrCount == 0) {
    DB_CT_EXPR_DELETE(record->expression);
    record->expression = nullptr;
    DB_CT_FREE(record->attrs);
    record->attrs = nullptr;
    record->attrCapacity = 0;
  } else {
    record->expression = dropLeaf(record->expression, p, n);
  }
}

// Bond removal shared by SUB_BOND_ATTR and SUB_BOND_ATR.
void removeBondEntry(CtBond *bond, int p) {
  removeEntry(bond, p, DB_CT_BONDP_DELETE_ATTR);
  // The type mask follows the terms that are left.
  bond->simpleType = dbCtBondMaskFromTerms(bond);
}

}  // namespace

// Removers and modifiers refuse while an error is pending: print it and the
// line "ERROR: %s called with error set.\n". 1 when refused.
static int dbCtUtlRefuse(const char *function) {
  if (!UTL_ERROR_IS_SET()) return 0;
  UTL_ERROR_PRINT(stderr);
  fprintf(stderr, "ERROR: %s called with error set.\n", function);
  return 1;
}

// Takes the 1-based entry position and checks neither it nor a pending error. It does not note the
// change on the CT either; the SUB call does that itself after calling it.
void dbCtUtlRemoveAtomEntry(CtAtom *atom, int p) { removeEntry(atom, p, DB_CT_ATOMP_DELETE_ATTR); }

// As for atoms, p is 1-based and unchecked, and the caller notes the change. The bond's type mask
// is recomputed here as well.
void dbCtUtlRemoveBondEntry(CtBond *bond, int p) { removeBondEntry(bond, p); }

extern "C" {

// Returns the 1-based position of the new entry, or 0 on failure. The entry is stored first
// because its position is the value of the leaf; if the leaf cannot be added, the entry is taken
// out again, leaving list and expression in step.
KPX_API int DB_CT_UTL_ADD_ANY_ATOM_ATTR_E(CtTable *ct, int atom, int type, va_list args) {
  if (!dbCtAtomArgOk(ct, atom, kAddAtom)) return 0;
  if (!addableAtomType(type)) {
    fprintf(stderr, "ERROR: Type %d not settable with DB_CT_UTL_ADD_ANY_ATOM_ATTR\n", type);
    UTL_ERROR_ADD_TRACE(kAddAtom);
    return 0;
  }
  int index = DB_CT_SET_ANY_ATOM_ATTR_E(ct, atom, type, args);
  if (index == 0) {
    UTL_ERROR_ADD_TRACE(kAddAtom);
    return 0;
  }
  CtAtom *record = &ct->atoms[atom - 1];
  // Codes below 0 skip the leaf, so the expression is untouched for them.
  if (type >= 0 && !addLeaf(&record->expression, index)) {
    UTL_ERROR_PUSH();
    DB_CT_ATOMP_DELETE_ATTR(record, index);  // no entry without its leaf
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kAddAtom);
    return 0;
  }
  dbCtNoteChange(ct);
  return index;
}

KPX_API int DB_CT_UTL_ADD_ANY_ATOM_ATTR(CtTable *ct, int atom, int type, ...) {
  va_list ap;
  va_start(ap, type);
  // C varargs cannot be handed on as they are, so the work sits in the va_list form and this call
  // only wraps it.
  int result = DB_CT_UTL_ADD_ANY_ATOM_ATTR_E(ct, atom, type, ap);
  va_end(ap);
  return result;
}

// Three steps in fixed order: the entry, its leaf, then the type mask, which depends on both. A
// failed leaf removes the entry again. Returns the 1-based entry position or 0.
KPX_API int DB_CT_UTL_ADD_BOND_ATTR(CtTable *ct, int bond, int type, ...) {
  if (!dbCtBondArgOk(ct, bond, kAddBond)) return 0;
  if (!addableBondType(type)) {
    fprintf(stderr, "ERROR: Type %d not settable with DB_CT_UTL_ADD_BOND_ATTR\n", type);
    UTL_ERROR_ADD_TRACE(kAddBond);
    return 0;
  }
  va_list ap;
  va_start(ap, type);
  int index = DB_CT_SET_BOND_ATTR_E(ct, bond, type, ap);
  va_end(ap);
  if (index == 0) {
    UTL_ERROR_ADD_TRACE(kAddBond);
    return 0;
  }
  CtBond *record = &ct->bonds[bond - 1];
  // addLeaf works on a local pointer, and the bond gets the new root only once the leaf is in.
  CtExprNode *expression = record->expression;
  if (!addLeaf(&expression, index)) {
    UTL_ERROR_PUSH();
    DB_CT_BONDP_DELETE_ATTR(record, index);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kAddBond);
    return 0;
  }
  record->expression = expression;
  // Setting the same expression through the attribute call looks redundant but is what brings the
  // mask up to date with the new leaf.
  if (!DB_CT_SET_BONDP_ATTR(record, CtBondExpression, expression)) {  // recomputes the type mask
    UTL_ERROR_ADD_TRACE(kAddBond);
    return 0;
  }
  dbCtNoteChange(ct);
  return index;
}

KPX_API int DB_CT_UTL_SUB_ANY_ATOM_ATTR(CtTable *ct, int atom, int type, ...) {
  if (dbCtUtlRefuse(kSubAtom)) return 0;
  const char *name = nullptr;
  // Only these two types read a further argument, so callers must pass a name, possibly null, for
  // them. A null name matches entries of any name, and then more than one entry of the type is
  // refused.
  if (type == CtAtomUserFlag || type == CtAtomUserValue) {
    va_list ap;
    va_start(ap, type);
    name = va_arg(ap, const char *);
    va_end(ap);
  }
  if (!dbCtAtomArgOk(ct, atom, kSubAtom)) return 0;
  CtAtom *record = &ct->atoms[atom - 1];
  // Full chirality is looked up under the plain chirality code, so both types remove the same
  // entry.
  int stored = type == CtAtomChiralityFull ? CtAtomChirality : type;
  int found = 0, matches = 0;
  // An atom without an expression counts as having no match, and the call is refused even if its
  // list holds entries.
  if (record->expression != nullptr) {
    for (int i = 0; i < record->attrCount; ++i) {
      const CtAtomAttr *entry = &record->attrs[i];
      if (entry->code != stored) continue;
      if (name != nullptr && (stored == CtAtomUserFlag || stored == CtAtomUserValue) &&
          (entry->second.text == nullptr || strcmp(entry->second.text, name) != 0))
        continue;
      // found is 1-based, as the removal expects.
      if (++matches == 1) found = i + 1;
    }
  }
  if (!oneMatch("Atom", atom, type, matches, false, kSubAtom, "\n")) return 0;
  dbCtUtlRemoveAtomEntry(record, found);
  dbCtNoteChange(ct);
  return 1;
}

// Matches by type alone: two user flags with different names count as two matches and are refused.
// SUB_BOND_ATR can pick one by name, or take the first.
KPX_API int DB_CT_UTL_SUB_BOND_ATTR(CtTable *ct, int bond, int type) {
  if (dbCtUtlRefuse(kSubBond)) return 0;
  if (!dbCtBondArgOk(ct, bond, kSubBond)) return 0;
  CtBond *record = &ct->bonds[bond - 1];
  int found = 0, matches = 0;
  if (record->expression != nullptr)
    for (int i = 0; i < record->attrCount; ++i)
      if (record->attrs[i].code == type && ++matches == 1) found = i + 1;
  if (!oneMatch("Bond", bond, type, matches, false, kSubBond, "\n")) return 0;
  removeBondEntry(record, found);
  dbCtNoteChange(ct);
  return 1;
}

KPX_API int DB_CT_UTL_SUB_BOND_ATR(CtTable *ct, int bond, int type, const char *name, int first) {
  if (dbCtUtlRefuse(kSubBondAtr)) return 0;
  bool named = type == CtBondUserFlag || type == CtBondUserValue;
  // A user flag or value without a name is turned down silently, with neither message nor trace.
  if (named && (name == nullptr || name[0] == '\0')) return 0;
  if (!dbCtBondArgOk(ct, bond, kSubBondAtr, " \n")) return 0;
  CtBond *record = &ct->bonds[bond - 1];
  int found = 0, matches = 0;
  if (record->expression != nullptr) {
    for (int i = 0; i < record->attrCount; ++i) {
      const CtBondAttr *entry = &record->attrs[i];
      if (entry->code != type) continue;
      // Bond names are compared here without regard to case, whereas the atom removal compares
      // them exactly.
      if (named && UTL_STR_CMP_NOCASE(entry->second.text, name) != 0) continue;
      if (++matches == 1) found = i + 1;
    }
  }
  // With first set, several matches are accepted and the earliest in the list is removed; no match
  // is still an error.
  if (!oneMatch("Bond", bond, type, matches, first != 0, kSubBondAtr, " \n")) return 0;
  removeBondEntry(record, found);
  dbCtNoteChange(ct);
  return 1;
}

KPX_API int DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(CtTable *ct, int atom, int type, ...) {
  if (dbCtUtlRefuse(kModAtom)) return 0;
  if (!dbCtAtomArgOk(ct, atom, kModAtom)) return 0;
  CtAtom *record = &ct->atoms[atom - 1];
  unsigned int c = record->atomClass;
  bool allowed;
  // The class rule is worked out here but reported only after the entry lookup, so an atom lacking
  // the attribute gets that error first. Unknown types stop here, before any variadic argument is
  // read.
  switch (type) {
    case CtAtomChirality:
    case CtAtomValue: allowed = c == CtAtomElement; break;
    case CtAtomCovered: allowed = c != CtAtomRGroup && c != CtAtomXGroup && c != CtAtomRxGroup; break;
    case CtAtomNonCovering:
    case CtAtomUserValue:
    case CtAtomUserFlag: allowed = true; break;
    case CtAtomFractionalCharge:
    case CtAtomFormalCharge:
    case CtAtomF:
    case CtAtomSpin: allowed = c == CtAtomElement || c == CtAtomMarkushRef || c == CtAtomGeneric; break;
    case CtAtomIsotope: allowed = c == CtAtomElement || c == CtAtomMarkushRef; break;
    case CtAtomMustBeInRing:
      allowed = c == CtAtomElement || c == CtAtomMarkushRef || c == CtAtomGeneric || c == CtAtomRxGroup;
      break;
    default:
      fprintf(stderr, "ERROR: Type %d not settable with %s \n", type, kModAtom);
      UTL_ERROR_ADD_TRACE(kModAtom);
      return 0;
  }
  va_list ap;
  va_start(ap, type);
  // Values first (types 1 and 2 name the entry they change).
  int value = 0, op = 0;
  double fraction = 0.0;
  const char *text = nullptr, *name = nullptr;
  // The caller's argument types and order must fit these reads exactly. Charges take the value and
  // then the operator, user values and flags take the value and then the name, and other types
  // take a single int.
  switch (type) {
    case CtAtomFractionalCharge:
      fraction = va_arg(ap, double);
      op = va_arg(ap, int);
      break;
    case CtAtomFormalCharge:
      value = va_arg(ap, int);
      op = va_arg(ap, int);
      break;
    case CtAtomUserValue:
      text = va_arg(ap, const char *);
      name = va_arg(ap, const char *);
      break;
    case CtAtomUserFlag:
      value = va_arg(ap, int);
      name = va_arg(ap, const char *);
      break;
    default: value = va_arg(ap, int); break;
  }
  va_end(ap);
  CtAtomAttr *entry = nullptr;
  // Codes above 0 must have exactly one entry in the list. For the rest entry stays null, so a
  // case that handles them may write only to the atom record itself.
  if (type > 0) {
    entry = simpleEntry(record->attrs, record->attrCount, type, type == CtAtomUserFlag || type == CtAtomUserValue, name,
                        kModAtom);
    if (entry == nullptr) return 0;
  }
  if (!allowed) {
    fprintf(stderr, "ERROR: Atom class %d cannot have type %d attr in %s\n", (int)c, type, kModAtom);
    UTL_ERROR_ADD_TRACE(kModAtom);
    return 0;
  }
  // Values change in place: no entry is added, removed or moved, so the leaf numbers stay valid
  // and the expression needs no update.
  switch (type) {
    case CtAtomCovered: record->cover = (unsigned char)value; break;
    case CtAtomNonCovering: record->nonCovering = (unsigned char)value; break;
    case CtAtomValue:
      // Readers index the element table with the atomic number.
      if (DB_CT_UTL_ATOMIC_SYMBOL(value) == nullptr) {
        fprintf(stderr, "ERROR: Atomic number %d has no element in %s\n", value, kModAtom);
        UTL_ERROR_ADD_TRACE(kModAtom);
        return 0;
      }
      record->classValue.number = value;
      break;
    // The operator of a fractional charge is kept in third, that of a formal charge in second;
    // code reading both must keep them apart.
    case CtAtomFractionalCharge:
      entry->value.d = fraction;
      entry->third.i = op;
      break;
    case CtAtomFormalCharge:
      entry->value.i = value;
      entry->second.i = op;
      break;
    case CtAtomUserValue:
      // An empty text is stored as null, so both clear the value while the entry and its name
      // remain.
      if (!replaceText(&entry->value.text, text != nullptr && text[0] != '\0' ? text : nullptr, kModAtom)) return 0;
      break;
    default: entry->value.i = value; break;
  }
  dbCtNoteChange(ct);
  return 1;
}

KPX_API int DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(CtTable *ct, int bond, int type, ...) {
  if (dbCtUtlRefuse(kModBond)) return 0;
  if (!dbCtBondArgOk(ct, bond, kModBond, " \n")) return 0;
  // The type is checked first because it decides how the variadic arguments are read.
  switch (type) {
    case CtBondTypeTerm:
    case CtBondUserType:
    case CtBondUserValue:
    case CtBondUserFlag:
    case CtBondStereo:
    case CtBondMustBeInRing:
    case CtBondReactionCenter: break;
    default:
      fprintf(stderr, "ERROR: Type %d not settable with %s \n", type, kModBond);
      UTL_ERROR_ADD_TRACE(kModBond);
      return 0;
  }
  va_list ap;
  va_start(ap, type);
  int value = 0;
  const char *text = nullptr, *name = nullptr;
  // A user value passes text and name, a user type only text, a user flag an int and a name, and
  // the remaining types one int.
  if (type == CtBondUserValue || type == CtBondUserType) text = va_arg(ap, const char *);
  else value = va_arg(ap, int);
  if (type == CtBondUserValue || type == CtBondUserFlag) name = va_arg(ap, const char *);
  va_end(ap);
  CtBond *record = &ct->bonds[bond - 1];
  CtBondAttr *entry = simpleEntry(record->attrs, record->attrCount, type,
                                  type == CtBondUserFlag || type == CtBondUserValue, name, kModBond);
  if (entry == nullptr) return 0;
  switch (type) {
    case CtBondTypeTerm:
      // Tested before the entry is written, so a refused type leaves the bond as it was.
      if (value == CtBondAny || value == CtBondNotSimple) {
        fprintf(stderr,
                value == CtBondAny ? "ERROR: Bond type 'Any' not changable with %s \n"
                                   : "ERROR: Bond type 'None' not changable with %s \n",
                kModBond);
        UTL_ERROR_ADD_TRACE(kModBond);
        return 0;
      }
      entry->value.i = value;
      // The recalculation must follow the write to see the new term. A mask of 0 is left at 0.
      if (record->simpleType != 0) DB_CT_CALC_SIMPLE_TYPE(ct, bond);
      break;
    case CtBondUserType:
    case CtBondUserValue:
      if (!replaceText(&entry->value.text, text, kModBond)) return 0;
      break;
    default: entry->value.i = value; break;
  }
  dbCtNoteChange(ct);
  return 1;
}

// Changes the one matching CT attribute and never adds one. Refusals after the pending-error check
// only print a message, or nothing for a null CT or a user flag; a trace is added only when
// copying a string fails.
KPX_API int DB_CT_UTL_MOD_SIMPLE_CT_ATTR(CtTable *ct, int type, ...) {
  if (dbCtUtlRefuse(kModCt)) return 0;
  if (ct == nullptr || type == CtCtUserFlag) return 0;
  switch (type) {
    case CtCtName:
    case CtCtRegId:
    case CtCtRxnId:
    case CtCtUserValue:
    case CtCtCoord2d:
    case CtCtCoord3d:
    case CtCtValenceMap: break;
    default: fprintf(stderr, "ERROR: Type %d not settable with DB_CT_UTL_MOD_SIMPLE_CT_ATTR\n", type); return 0;
  }
  va_list ap;
  va_start(ap, type);
  const char *text = nullptr, *name = nullptr;
  double *points = nullptr;
  int count = 0;
  const int *atoms = nullptr, *values = nullptr;
  switch (type) {
    case CtCtUserValue:
      text = va_arg(ap, const char *);
      name = va_arg(ap, const char *);
      break;
    case CtCtCoord2d:
    // Coordinates come as array then count, the valence map as count then its two arrays.
    case CtCtCoord3d:
      points = va_arg(ap, double *);
      count = va_arg(ap, int);
      break;
    case CtCtValenceMap:
      count = va_arg(ap, int);
      atoms = va_arg(ap, const int *);
      values = va_arg(ap, const int *);
      break;
    default: text = va_arg(ap, const char *); break;
  }
  va_end(ap);
  CtAttribute *attr = nullptr;
  int matches = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    CtAttribute *candidate = &ct->ctAttrs[i];
    if (candidate->type != type) continue;
    // User values are picked by name without regard to case; other types go by type alone, so two
    // of them are refused as non-simple.
    if (type == CtCtUserValue && UTL_STR_CMP_NOCASE(candidate->secondValue.text, name) != 0) continue;
    if (++matches == 1) attr = candidate;
  }
  if (matches == 0) {
    fprintf(stderr, "ERROR: Type %d is not found in DB_CT_UTL_MOD_SIMPLE_CT_ATTR\n", type);
    return 0;
  }
  if (matches > 1) {
    fprintf(stderr, "ERROR: Type %d is non-simple in DB_CT_UTL_MOD_SIMPLE_CT_ATTR\n", type);
    return 0;
  }
  bool ok = true;
  switch (type) {
    case CtCtUserValue: {
      // Both copies are made before either old string is freed, so a failure leaves the attribute
      // whole. If the first copy fails the second is not tried, and freeing valueCopy is enough in
      // either case.
      char *valueCopy = copyOrNull(text, &ok);
      char *nameCopy = ok ? copyOrNull(name, &ok) : nullptr;
      if (!ok) {
        DB_CT_FREE(valueCopy);
        UTL_ERROR_ADD_TRACE(kModCt);
        return 0;
      }
      DB_CT_FREE(attr->value.text);
      DB_CT_FREE(attr->secondValue.text);
      attr->value.text = valueCopy;
      // The stored name takes the caller's spelling: a lookup with "abc" that finds "ABC" leaves
      // "abc".
      attr->secondValue.text = nameCopy;
      break;
    }
    case CtCtCoord2d:
    case CtCtCoord3d:
      // Readers take one point per atom: any other count would be read past its end.
      if (count != 0 && count != ct->atomCount) {
        fputs("ERROR: Wrong number of coordinates DB_CT_UTL_MOD_SIMPLE_CT_ATTR\n", stderr);
        return 0;
      }
      // The attribute keeps the caller's array itself, not a copy, and a later call frees it with
      // DB_CT_FREE. The array must therefore come from the matching allocator and outlive the
      // call. Passing the array already held skips the free and updates only the count.
      if (attr->secondValue.points != points) DB_CT_FREE(attr->secondValue.points);
      attr->secondValue.points = points;
      attr->value.i = count;
      break;
    case CtCtValenceMap: {
      // The map cannot grow or shrink. With 3 entries held, passing 5 pairs writes the first 3,
      // and passing 2 leaves the third as it was. If either array is null nothing is written, yet
      // the call returns 1.
      int n = count < attr->value.i ? count : attr->value.i;
      for (int i = 0; i < n && atoms != nullptr && values != nullptr; ++i) {
        attr->secondValue.valenceMap[i].atom = (unsigned short)atoms[i];
        attr->secondValue.valenceMap[i].valence = (unsigned short)values[i];
      }
      break;
    }
    default:
      if (!replaceText(&attr->value.text, text, kModCt)) return 0;
      break;
  }
  return 1;
}

// Handles the two coordinate types only, and returns 1 for them even when the CT holds none.
KPX_API int DB_CT_UTL_DELETE_CT_ATTR(CtTable *ct, int type) {
  if (ct == nullptr || (type != CtCtCoord2d && type != CtCtCoord3d)) return 0;
  int id = DB_CT_CT_ATTR_EXISTS(ct, type);
  // The lookup gives a 1-based id with 0 for none, while the removal takes a 0-based index.
  if (id > 0) dbCtRemoveCtAttr(ct, id - 1);
  return 1;
}

KPX_API int DB_CT_UTL_GET_BONDID(CtTable *ct, int atom1, int atom2) {
  // A null CT counts as having no atoms, so any id is then out of range and ct is never
  // dereferenced.
  int n = ct != nullptr ? ct->atomCount : 0;
  if (atom1 < 1 || atom1 > n || atom2 < 1 || atom2 > n) {
    fprintf(stderr, "Atom id %d out of range in DB_CT_UTL_GET_BONDID.\n", atom1 < 1 || atom1 > n ? atom1 : atom2);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_GET_BONDID");
    return 0;
  }
  const CtAtom *atom = &ct->atoms[atom1 - 1];
  // Atom and bond ids are 1-based, neighbour entries 0-based. For atoms 3 and 5 this searches
  // atoms[2] for neighbour 4; a bond pointer to bonds[6] gives id 7.
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].neighbour == atom2 - 1 && atom->neighbours[k].bond != nullptr)
      return (int)(atom->neighbours[k].bond - ct->bonds) + 1;
  // 0 without a trace means the atoms are valid but not bonded; bad ids also return 0 but add one.
  return 0;
}

KPX_API int DB_CT_UTL_UNCOVER_ATOMS(CtTable *ct) {
  // A null CT ends the loop at once and still counts as success.
  for (int i = 0; ct != nullptr && i < ct->atomCount; ++i) ct->atoms[i].cover = CtCoverN;
  return 1;
}

KPX_API int DB_CT_UTL_LABEL(CtTable *ct) {
  // Each atom gets its own 1-based id as isotope value. If one addition fails, the atoms before it
  // keep their labels.
  for (int i = 1; ct != nullptr && i <= ct->atomCount; ++i) {
    if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, i, CtAtomIsotope, i)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_LABEL");
      return 0;
    }
  }
  return 1;
}

}  // extern "C"
