// Bond attributes: the variadic setter and getter by bond record and by CT
// and bond index, readers by entry index, removal of an entry and the
// notation reader's fast setters.
#include "ct_internal.h"

#include <string.h>

namespace {

// Bond attributes live in two places: fields of the record itself (atoms, simple type mask,
// expression) and an entry array whose codes are mirrored in presenceMask. setBondpAttr and
// getBondpAttr do the work on one record, taking their arguments from a va_list. The exported
// calls wrap them, by record or by table and 1-based bond number, and add an error trace on
// failure. Entries are addressed by 1-based index, and the presence test returns the index that
// the by-index readers accept. Code that appends an entry must set its presence bit too, or
// lookups by code will miss it.
const char *const kGetterName = "DB_CT_GET_BONP_ATTR";

// A null name matches only another null, so an unnamed entry is distinct from one named with an
// empty string.
bool sameName(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Codes kept as array entries. Both setter and getter handle the codes backed by record fields
// before they ask this.
bool storedCode(int code) {
  switch (code) {
    case CtBondUserFlag:
    case CtBondUserValue:
    case CtBondMustBeInRing:
    case CtBondStereo:
    case CtBondTypeTerm:
    case CtBondUserType:
    case CtBondReactionCenter: return true;
    default: return false;
  }
}

void notSettable(int code) { fprintf(stderr, "ERROR: Type %d not settable with DB_CT_SET_BONDP_ATTR_E\n", code); }

// The bond takes over the expression. Passing the pointer it already holds skips the delete, which
// would otherwise leave the bond with a freed tree. The mask is derived from the bond, so the new
// pointer must be in place first. On 0 the new expression is already attached.
int setExpression(CtBond *bond, CtExprNode *expression) {
  if (bond->expression != expression) DB_CT_EXPR_DELETE(bond->expression);
  bond->expression = expression;
  bond->simpleType = dbCtBondMaskFromTerms(bond);
  return UTL_ERROR_IS_SET() ? 0 : 1;
}

// Success is any nonzero result: 1 for record fields, or the new entry count for stored codes,
// which is also the new entry's 1-based index. Stored codes are appended, without replacing an
// earlier entry of the same code.
int setBondpAttr(CtBond *bond, int code, va_list *ap) {
  if (bond == nullptr) return 0;
  switch (code) {
    case CtBondExpression: return setExpression(bond, va_arg(*ap, CtExprNode *));
    case CtBondAtoms: {
      const int *atoms = va_arg(*ap, const int *);
      if (atoms == nullptr) return 0;
      // Callers number atoms from 1 and the record from 0: {3, 7} is stored as 2 and 6.
      bond->atom1 = atoms[0] - 1;
      bond->atom2 = atoms[1] - 1;
      return 1;
    }
    case CtBondSimpleType: bond->simpleType = (unsigned int)va_arg(*ap, int); return 1;
    default: break;
  }
  if (!storedCode(code)) {
    notSettable(code);
    return 0;
  }
  const char *text = nullptr, *name = nullptr;
  int value = 0;
  // The value comes first in the argument list and the name second. Reading them in another order
  // or with the wrong type would misread the list.
  if (code == CtBondUserValue || code == CtBondUserType) text = va_arg(*ap, const char *);
  else value = va_arg(*ap, int);
  if (code == CtBondUserFlag || code == CtBondUserValue) name = va_arg(*ap, const char *);
  if (code == CtBondTypeTerm && value == CtBondAny) {
    fputs("ERROR: Bond type 'Any' not settable with DB_CT_SET_BONDP_ATTR_E\n", stderr);
    return 0;
  }
  if (code == CtBondTypeTerm && value == CtBondNotSimple) {
    fputs("ERROR: Bond type 'None' not settable with DB_CT_SET_BONDP_ATTR_E\n", stderr);
    return 0;
  }
  // Room is secured and both strings are copied before the entry is touched, so a failure here
  // leaves attrCount and presenceMask as they were.
  if (!dbCtCheckBondAttrAlloc(bond)) return 0;
  char *textCopy = text != nullptr ? DB_CT_STRDUP(text) : nullptr;
  char *nameCopy = name != nullptr ? DB_CT_STRDUP(name) : nullptr;
  if ((text != nullptr && textCopy == nullptr) || (name != nullptr && nameCopy == nullptr)) {
    DB_CT_FREE(textCopy);
    DB_CT_FREE(nameCopy);
    return 0;
  }
  CtBondAttr *entry = &bond->attrs[bond->attrCount];
  // Zeroing first leaves no stale content in the slot for fields this code does not fill.
  memset(entry, 0, sizeof(*entry));
  entry->code = code;
  if (code == CtBondUserValue || code == CtBondUserType) entry->value.text = textCopy;
  else entry->value.i = value;
  entry->second.text = nameCopy;
  bond->attrCount++;
  // The code itself serves as the mask bit, which lets readers test for it without a scan.
  bond->presenceMask |= (unsigned int)code;
  return bond->attrCount;
}

int getFail(const char *code) {
  dbCtRaise("SCHEMA", code, kGetterName);
  return 0;
}

template <typename T>
void put(T *out, T value) {
  // A null output is skipped, but its argument has already been consumed, so callers must still
  // pass a null pointer in that position.
  if (out != nullptr) *out = value;
}

// Reads one attribute; 1, or 0 with the error raised (no trace).
int getBondpAttr(CtBond *bond, int code, va_list *ap) {
  switch (code) {
    case CtBondExpression: put(va_arg(*ap, CtExprNode **), bond->expression); return 1;
    case CtBondAtoms: {
      int *out = va_arg(*ap, int *);
      if (out != nullptr) {
        out[0] = bond->atom1 + 1;
        out[1] = bond->atom2 + 1;
      }
      return 1;
    }
    case CtBondAttrCount: put(va_arg(*ap, int *), (int)bond->attrCount); return 1;
    // Yields the masked bit, so test for nonzero rather than for 1.
    case CtBondRingFlag: put(va_arg(*ap, int *), (int)(bond->presenceMask & CtBondInRing)); return 1;
    case CtBondExprSimple:
      // A bond without an expression counts as simple.
      put(va_arg(*ap, int *), bond->expression == nullptr ? 1 : bond->expression->simple);
      return 1;
    default: break;
  }
  if (!storedCode(code)) {
    fprintf(stderr, "ERROR: Type %d not retrievable with %s \n", code, kGetterName);
    return getFail("INVALID_ATTRIBUTE");
  }
  // Inner loops of the searches land here: the mask answers most misses.
  // Type terms alone may be stored without their bit.
  if (code != CtBondTypeTerm && (bond->presenceMask & (unsigned int)code) == 0) return getFail("NO_ATTRIBUTES");
  void *out = va_arg(*ap, void *);
  const char *name = nullptr;
  if (code == CtBondUserFlag || code == CtBondUserValue) name = va_arg(*ap, const char *);
  int found = -1;
  // The scan continues past a match to detect duplicates. With user flags named A and B, asking
  // for B succeeds; with two named B it fails as NON_SIMPLE.
  for (int i = 0; i < bond->attrCount; ++i) {
    const CtBondAttr *entry = &bond->attrs[i];
    if (entry->code != code) continue;
    if ((code == CtBondUserFlag || code == CtBondUserValue) && !sameName(entry->second.text, name)) continue;
    if (found >= 0) return getFail("NON_SIMPLE");
    found = i;
  }
  // Without a stored type term, the answer is translated from the simple type mask, so this code
  // does not fail for lack of an entry.
  if (found < 0) {
    if (code != CtBondTypeTerm) return getFail("NO_ATTRIBUTES");
    put((int *)out, DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType));
    return 1;
  }
  const CtBondAttr *entry = &bond->attrs[found];
  // Text is handed out as the stored pointer, not a copy, so it stays the bond's.
  if (code == CtBondUserValue || code == CtBondUserType) put((char **)out, entry->value.text);
  else put((int *)out, entry->value.i);
  return 1;
}

// Reader by entry index; message names the call. 1, or 0 after a message.
int getBondpAttrById(const CtBond *bond, int id, int *type, va_list *ap, const char *caller, int bondNumber) {
  if (id < 1 || id > bond->attrCount) {
    if (bondNumber > 0) fprintf(stderr, "ERROR: Bond %d does not have attribute %d in %s\n", bondNumber, id, caller);
    else
      fprintf(stderr, "ERROR: Bond between %d and %d does not have attribute %d in %s\n", bond->atom1, bond->atom2, id,
              caller);
    return 0;
  }
  const CtBondAttr *entry = &bond->attrs[id - 1];
  // The entry's code decides how many outputs are consumed: user flags and user values take two,
  // value then name, the others one. The caller's arguments must fit the entry found.
  switch (entry->code) {
    case CtBondMustBeInRing:
    case CtBondStereo:
    case CtBondTypeTerm:
    case CtBondReactionCenter: put(va_arg(*ap, int *), entry->value.i); break;
    case CtBondUserType: put(va_arg(*ap, char **), entry->value.text); break;
    case CtBondUserFlag:
      put(va_arg(*ap, int *), entry->value.i);
      put(va_arg(*ap, char **), entry->second.text);
      break;
    case CtBondUserValue:
      put(va_arg(*ap, char **), entry->value.text);
      put(va_arg(*ap, char **), entry->second.text);
      break;
    default: fprintf(stderr, "ERROR: Type %d not retrievable with %s\n", entry->code, caller); return 0;
  }
  *type = entry->code;
  return 1;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_SET_BONDP_ATTR_E(CtBond *bond, int code, va_list args) {
  va_list ap;
  // A va_list parameter may have decayed to a pointer, so its address is not reliably a va_list
  // pointer. The local copy gives the helper a proper one to advance.
  va_copy(ap, args);
  int result = setBondpAttr(bond, code, &ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_BONDP_ATTR_E");
  return result;
}

KPX_API int DB_CT_SET_BONDP_ATTR(CtBond *bond, int code, ...) {
  // This check is made only in the variadic form; the va_list form goes straight to the setter.
  if (dbCtRefuseWithError()) return 0;
  va_list ap;
  va_start(ap, code);
  int result = DB_CT_SET_BONDP_ATTR_E(bond, code, ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_BONDP_ATTR");
  return result;
}

KPX_API int DB_CT_GET_BONDP_ATTR(CtBond *bond, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  if (bond != nullptr) {
    va_list ap;
    va_start(ap, code);
    result = getBondpAttr(bond, code, &ap);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE(kGetterName);
  return result;
}

KPX_API int DB_CT_BONDP_ATTR_EXISTS(const CtBond *bond, int code) {
  // Negative codes are reported as present before the bond is looked at, so even a null bond gives
  // 1.
  if (code < 0) return 1;
  if (bond == nullptr) return 0;
  // Type terms alone may be stored without their bit.
  if (code != CtBondTypeTerm && (bond->presenceMask & (unsigned int)code) == 0) return 0;
  // Returns the first matching entry's 1-based index, ignoring names: with a stereo entry followed
  // by a user flag, the flag gives 2.
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == code) return i + 1;
  return 0;
}

KPX_API int DB_CT_GET_BONDP_ATTR_BY_ID(CtBond *bond, int id, int *type, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  if (bond != nullptr && type != nullptr) {
    va_list ap;
    va_start(ap, type);
    // Bond number 0 makes the helper's message identify the bond by its atoms.
    result = getBondpAttrById(bond, id, type, &ap, "DB_CT_GET_BONDP_ATTR_BY_ID", 0);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_BONDP_ATTR_BY_ID");
  return result;
}

KPX_API int DB_CT_BONDP_DELETE_ATTR(CtBond *bond, int id) {
  // CtBondInRing is a presence bit with no entry behind it, since the setter stores none under
  // that code.
  return dbCtDeleteRecordAttr(bond, id, dbCtFreeBondAttrValues, CtBondInRing, "Bond", "DB_CT_BONDP_DELETE_ATTR");
}

KPX_API int DB_CT_SET_BOND_ATTR_E(CtTable *ct, int n, int code, va_list args) {
  if (!dbCtBondArgOk(ct, n, "DB_CT_SET_BOND_ATTR_E")) return 0;
  int result = DB_CT_SET_BONDP_ATTR_E(&ct->bonds[n - 1], code, args);
  if (result == 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_SET_BOND_ATTR_E");
    return 0;
  }
  // Reached only after a successful set.
  dbCtNoteChange(ct);
  return result;
}

KPX_API int DB_CT_SET_BOND_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  va_list ap;
  va_start(ap, code);
  int result = DB_CT_SET_BOND_ATTR_E(ct, n, code, ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_BOND_ATTR");
  return result;
}

KPX_API int DB_CT_GET_BOND_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  if (!dbCtBondArgOk(ct, n, "DB_CT_GET_BOND_ATTR")) return 0;
  CtBond *bond = &ct->bonds[n - 1];
  int result = 0;
  va_list ap;
  va_start(ap, code);
  // Unlike the by-record getter, this consults the simple type mask first and the stored terms
  // only if the mask translates to CtBondNotSimple. Then no term leaves that value, one term
  // replaces it, and two or more fail.
  if (code == CtBondTypeTerm) {
    int *out = va_arg(ap, int *);
    int type = DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
    put(out, type);
    result = 1;
    if (type == CtBondNotSimple) {
      int terms = 0;
      for (int i = 0; i < bond->attrCount; ++i) {
        if (bond->attrs[i].code != CtBondTypeTerm) continue;
        // The output receives the first term even when a later one turns the result into
        // NON_SIMPLE.
        if (++terms == 1) put(out, bond->attrs[i].value.i);
      }
      if (terms > 1) result = getFail("NON_SIMPLE");
    }
  } else if (code == CtBondStereo || code == CtBondUserType || code == CtBondReactionCenter || code == CtBondUserFlag ||
             code == CtBondUserValue || code == CtBondMustBeInRing ||
             (code <= CtBondExpression && code >= CtBondExprSimple)) {
    result = getBondpAttr(bond, code, &ap);
  } else {
    fprintf(stderr, "ERROR: Type %d not retrievable with DB_CT_GET_BOND_ATTR\n", code);
  }
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_BOND_ATTR");
  return result;
}

KPX_API int DB_CT_BOND_ATTR_EXISTS(CtTable *ct, int n, int code) {
  if (code < 0) return 1;
  if (!dbCtBondArgOk(ct, n, "DB_CT_BOND_ATTR_EXISTS")) return 0;
  return DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[n - 1], code);
}

KPX_API int DB_CT_GET_BOND_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  if (ct == nullptr || n < 1 || n > ct->bondCount) {
    dbCtReportNotDefined("Bond", n, "DB_CT_GET_BOND_ATTR_BY_ID");
  } else if (type != nullptr) {
    va_list ap;
    va_start(ap, type);
    // Passing n lets the message name the bond by number.
    result = getBondpAttrById(&ct->bonds[n - 1], id, type, &ap, "DB_CT_GET_BOND_ATTR_BY_ID", n);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_BOND_ATTR_BY_ID");
  return result;
}

KPX_API void DB_CT_SET_BOND_ATTR_BOND_TYPE(CtTable *ct, int n, unsigned int mask) {
  if (ct == nullptr || n < 1 || n > ct->bondCount) return;  // unchecked access otherwise
  // The mask is stored as given, and stored type term entries are left alone.
  ct->bonds[n - 1].simpleType = mask;
}

// Appends directly, without the argument decoding of the general setter. Each call adds an entry,
// so two calls on one bond make the getter by code answer NON_SIMPLE. Returns the new entry's
// 1-based index, or 0.
KPX_API int DB_CT_SET_BOND_ATTR_BOND_STEREO(CtTable *ct, int n, int value) {
  if (ct == nullptr || n < 1 || n > ct->bondCount) return 0;
  CtBond *bond = &ct->bonds[n - 1];
  if (!dbCtCheckBondAttrAlloc(bond)) return 0;
  CtBondAttr *entry = &bond->attrs[bond->attrCount];
  memset(entry, 0, sizeof(*entry));
  entry->code = CtBondStereo;
  entry->value.i = value;
  bond->attrCount++;
  bond->presenceMask |= CtBondStereo;
  return bond->attrCount;
}

}  // extern "C"
