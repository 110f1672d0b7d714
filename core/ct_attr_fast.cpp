// Atom attributes by entry index, the notation reader's fast setters, per-atom
// 3D coordinates and the comparisons of query values.
#include "ct_internal.h"

#include <math.h>
#include <string.h>

#include "kpxchem/core/ct_attr.h"

namespace {

// Reads atom attributes by position, appends new ones without searching for duplicates, maintains
// per-atom 3D coordinates and evaluates comparison operators. The three BY_ID getters share
// readById and differ in the Reader they pass, which decides the codes retrievable gives out.
// Setters run in two steps: appendEntry prepares the slot just past the counted entries, the
// setter fills it, and commit makes it count. Coordinates live in one CT attribute, found through
// coordAttr and changed through modCoords, so the add and modify calls share one set of bounds
// rules.
enum Reader { ReaderAtomp, ReaderAny, ReaderElem };

template <typename T>
void put(T *out, T value) {
  // A null output skips the store only. The caller has already taken the argument with va_arg, so
  // later arguments keep their places.
  if (out != nullptr) *out = value;
}

// ReaderAtomp gets every code listed here. ReaderAny loses the last group, and ReaderElem also
// loses CtAtomF, CtAtomIs and CtAtomNot. A new code must be added here as well as in readById, or
// it is refused by the default.
bool retrievable(Reader reader, int code) {
  switch (code) {
    case CtAtomMustBeInRing:
    case CtAtomIsotope:
    case CtAtomSpin:
    case CtAtomMustBeMapped:
    case CtAtomChiralCenter:
    case CtAtomFormalCharge:
    case CtAtomFractionalCharge:
    case CtAtomUserFlag:
    case CtAtomUserValue:
    case CtAtomChirality: return true;
    case CtAtomF:
    case CtAtomIs:
    case CtAtomNot: return reader != ReaderElem;
    case CtAtomRbc:
    case CtAtomTbo:
    case CtAtomTac:
    case CtAtomHc:
    case CtAtomSrc:
    case CtAtomHac: return reader == ReaderAtomp;
    default: return false;
  }
}

// 1, or 0 after the line naming caller.
int readById(const CtAtom *atom, int id, int *type, va_list *ap, Reader reader, const char *caller, int atomNumber) {
  // Ids are 1-based positions, so an atom with 3 entries accepts 1 to 3. Every failure return
  // leaves *type as the caller set it.
  if (id < 1 || id > atom->attrCount) {
    if (reader == ReaderAtomp) fprintf(stderr, "ERROR: Atom does not have attribute %d in %s\n", id, caller);
    else fprintf(stderr, "ERROR: Atom %d does not have attribute %d in %s\n", atomNumber, id, caller);
    return 0;
  }
  const CtAtomAttr *entry = &atom->attrs[id - 1];
  if (!retrievable(reader, entry->code)) {
    fprintf(stderr, "ERROR: Type %d not retrievable with %s\n", entry->code, caller);
    return 0;
  }
  // The stored code decides how many variadic arguments are read and their types. The caller must
  // therefore pass pointers that fit the entry it will meet, since nothing here can check them.
  switch (entry->code) {
    case CtAtomChirality:
      put(va_arg(*ap, int *), entry->value.i);
      // *type is an input here, so it needs a value before the call. Only CtAtomChiralityFull
      // makes the reader take the two further pointers; with another value one argument is read.
      if (*type == CtAtomChiralityFull) {
        put(va_arg(*ap, int *), (int)entry->third.chiral.modifier);
        put(va_arg(*ap, int *), (int)entry->third.chiral.group);
      }
      break;
    case CtAtomFormalCharge:
    case CtAtomRbc:
    case CtAtomTbo:
    case CtAtomTac:
    case CtAtomHc:
    case CtAtomSrc:
    case CtAtomHac:
      put(va_arg(*ap, int *), entry->value.i);
      put(va_arg(*ap, int *), entry->second.i);
      break;
    case CtAtomFractionalCharge:
      put(va_arg(*ap, double *), entry->value.d);
      put(va_arg(*ap, int *), entry->third.i);
      break;
    case CtAtomUserFlag:
      put(va_arg(*ap, int *), entry->value.i);
      put(va_arg(*ap, char **), entry->second.text);
      break;
    case CtAtomUserValue:
      put(va_arg(*ap, char **), entry->value.text);
      put(va_arg(*ap, char **), entry->second.text);
      break;
    case CtAtomIs:
    case CtAtomNot: {
      int *count = va_arg(*ap, int *);
      CtTable ***array = va_arg(*ap, CtTable ***);
      int n = 0;
      for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) ++n;
      // At least one element is requested, so an empty chain still yields an array and a null
      // result can only mean failure.
      CtTable **queries = (CtTable **)DB_CT_CALLOC((size_t)(n > 0 ? n : 1), sizeof(CtTable *));
      if (queries == nullptr) {
        UTL_ERROR_ADD_TRACE("GetIsNot");
        return 0;
      }
      int i = 0;
      for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) queries[i++] = node->query;
      put(count, n);
      // The new array passes to the caller, while the queries in it are still those of the atom's
      // nodes. Without an output for it, the array is released at once and only the count is
      // delivered.
      if (array != nullptr) *array = queries;
      else DB_CT_FREE(queries);
      break;
    }
    default: put(va_arg(*ap, int *), entry->value.i); break;
  }
  *type = entry->code;
  return 1;
}

// Appends one entry to atom n with the code; nullptr (nothing appended) on failure.
CtAtomAttr *appendEntry(CtTable *ct, int n, int code, bool singleAtomOnly) {
  if (ct == nullptr || n < 1 || n > ct->atomCount) return nullptr;  // unchecked access otherwise
  CtAtom *atom = &ct->atoms[n - 1];
  // Callers that pass false skip this test: isotope, fractional charge, user value and user flag.
  if (singleAtomOnly && !DB_CT_ALLOW_ATOM_ATTR(atom)) return nullptr;
  if (!dbCtCheckAtomAttrAlloc(atom)) return nullptr;
  CtAtomAttr *entry = &atom->attrs[atom->attrCount];
  // The slot may hold remains of an earlier attempt that was not committed. Clearing it also gives
  // defined values to the fields a setter leaves alone.
  memset(entry, 0, sizeof(*entry));
  entry->code = code;
  return entry;
}

// Call only after appendEntry succeeded for the same atom, because n is not checked again. The new
// count is also the 1-based id of the entry: with 2 entries before, the result is 3, which the
// BY_ID getters accept.
int commit(CtTable *ct, int n, int code) {
  CtAtom *atom = &ct->atoms[n - 1];
  atom->attrCount++;
  atom->presenceMask |= (unsigned int)code;
  return atom->attrCount;
}

// Sets *id to the attribute's 1-based position and returns the record itself. The pointer refers
// into ct->ctAttrs, so it should not be kept across a call that adds or removes CT attributes.
CtAttribute *coordAttr(CtTable *ct, int *id) {
  *id = DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d);
  if (*id < 1 || *id > ct->ctAttrCount) return nullptr;
  return &ct->ctAttrs[*id - 1];
}

// Grows the coordinate array of attr to `triples` triples (added part zeroed).
bool growCoords(CtAttribute *attr, int triples) {
  int stored = attr->value.i > 0 ? attr->value.i : 0;
  if (triples <= stored) return true;
  // The third argument of the reallocation is the number of bytes added, not the new total. Going
  // from 2 to 3 triples passes 48 old bytes and 24 added ones, with doubles of 8 bytes.
  size_t oldBytes = attr->secondValue.points == nullptr ? 0 : sizeof(double) * 3 * (size_t)stored;
  double *points =
      (double *)DB_CT_RECALLOC(attr->secondValue.points, oldBytes, sizeof(double) * 3 * (size_t)triples - oldBytes);
  // The record is changed only after the allocation succeeded, so a failure leaves the old count
  // and pointer together.
  if (points == nullptr) return false;
  attr->secondValue.points = points;
  attr->value.i = triples;
  return true;
}

// Here n = 0 means all atoms, with xyz holding three doubles for each; otherwise xyz is one triple
// for atom n. Success returns the attribute id, not 1.
int modCoords(CtTable *ct, CtAttribute *attr, int id, int n, const double *xyz) {
  if (xyz == nullptr) return 0;
  int stored = attr->value.i > 0 ? attr->value.i : 0;
  if (n == 0) {
    if (!growCoords(attr, ct->atomCount)) return 0;
    // The caller's array may be the stored one (obtained from the getter).
    if (attr->secondValue.points != xyz)
      memmove(attr->secondValue.points, xyz, sizeof(double) * 3 * (size_t)ct->atomCount);
    return id;
  }
  // One past the stored triples extends the array by one; further is refused.
  if (n > stored + 1) return 0;
  // With 4 triples stored, n = 5 grows the array and writes doubles 12 to 14, while n = 6 was
  // refused above. This keeps the stored triples without gaps.
  if (n == stored + 1 && !growCoords(attr, n)) return 0;
  double *point = attr->secondValue.points + 3 * (n - 1);
  if (point != xyz) memmove(point, xyz, sizeof(double) * 3);
  return id;
}

}  // namespace

extern "C" {

// Takes the atom directly, so its messages carry no atom number. A null atom or type prints
// nothing and leaves only the trace, and an early refusal adds no trace either.
KPX_API int DB_CT_GET_ATOMP_ATTR_BY_ID(CtAtom *atom, int id, int *type, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  if (atom != nullptr && type != nullptr) {
    va_list ap;
    va_start(ap, type);
    result = readById(atom, id, type, &ap, ReaderAtomp, "DB_CT_GET_ATOMP_ATTR_BY_ID", 0);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_ATTR_BY_ID");
  return result;
}

KPX_API int DB_CT_GET_ANY_ATOM_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  // The range is tested before the variadic list is started, so a bad atom number consumes no
  // arguments.
  if (ct == nullptr || n < 1 || n > ct->atomCount) {
    dbCtReportNotDefined("Atom", n, "DB_CT_GET_ANY_ATOM_ATTR_BY_ID");
  } else if (type != nullptr) {
    va_list ap;
    va_start(ap, type);
    result = readById(&ct->atoms[n - 1], id, type, &ap, ReaderAny, "DB_CT_GET_ANY_ATOM_ATTR_BY_ID", n);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ANY_ATOM_ATTR_BY_ID");
  return result;
}

KPX_API int DB_CT_GET_ELEM_ATOM_ATTR_BY_ID(CtTable *ct, int n, int id, int *type, ...) {
  if (dbCtRefuseWithError()) return 0;
  int result = 0;
  if (ct == nullptr || n < 1 || n > ct->atomCount) {
    dbCtReportNotDefined("Atom", n, "DB_CT_GET_ELEM_ATOM_ATTR_BY_ID");
  } else if (ct->atoms[n - 1].atomClass != CtAtomElement) {
    fprintf(stderr, "ERROR: Atom %d not of class CtAtomElement in DB_CT_GET_ELEM_ATOM_ATTR_BY_ID\n", n);
  } else if (type != nullptr) {
    va_list ap;
    va_start(ap, type);
    result = readById(&ct->atoms[n - 1], id, type, &ap, ReaderElem, "DB_CT_GET_ELEM_ATOM_ATTR_BY_ID", n);
    va_end(ap);
  }
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ELEM_ATOM_ATTR_BY_ID");
  return result;
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_FORMAL_CHARGE(CtTable *ct, int n, int charge) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomFormalCharge, true);
  if (entry == nullptr) return 0;
  entry->value.i = charge;
  // The reader returns this operator as the second output, so a plain charge reads back as an
  // equality condition.
  entry->second.i = QueryCompareEq;
  return commit(ct, n, CtAtomFormalCharge);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_RADICAL(CtTable *ct, int n, int spin) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomSpin, true);
  if (entry == nullptr) return 0;
  entry->value.i = spin;
  return commit(ct, n, CtAtomSpin);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_CHIRALITY(CtTable *ct, int n, int value, int modifier, int group) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomChirality, true);
  if (entry == nullptr) return 0;
  entry->value.i = value;
  // Both numbers are kept as unsigned short. With 16 bits, 65537 would be stored as 1 and -1 as
  // 65535, so callers should stay within 0 to 65535.
  entry->third.chiral.modifier = (unsigned short)modifier;
  entry->third.chiral.group = (unsigned short)group;
  return commit(ct, n, CtAtomChirality);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_ISOTOPE(CtTable *ct, int n, int mass) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomIsotope, false);
  if (entry == nullptr) return 0;
  entry->value.i = mass;
  return commit(ct, n, CtAtomIsotope);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_DOUBLE_CHARGE(CtTable *ct, int n, double charge) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomFractionalCharge, false);
  if (entry == nullptr) return 0;
  entry->value.d = charge;
  // For this code the operator sits in the third field, where readById looks for it, unlike the
  // formal charge, which uses the second.
  entry->third.i = QueryCompareEq;
  return commit(ct, n, CtAtomFractionalCharge);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_USER_VALUE(CtTable *ct, int n, const char *value, const char *name) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomUserValue, false);
  if (entry == nullptr) return 0;
  char *valueCopy = value != nullptr ? DB_CT_STRDUP(value) : nullptr;
  char *nameCopy = name != nullptr ? DB_CT_STRDUP(name) : nullptr;
  // A null value or name is legal and stored as null. Only a null copy of a non-null source is a
  // failure, hence the paired tests.
  if ((value != nullptr && valueCopy == nullptr) || (name != nullptr && nameCopy == nullptr)) {
    DB_CT_FREE(valueCopy);
    DB_CT_FREE(nameCopy);
    // The slot was never committed, so the count and mask need no undoing; only its code is reset.
    entry->code = 0;
    return 0;
  }
  entry->value.text = valueCopy;
  entry->second.text = nameCopy;
  return commit(ct, n, CtAtomUserValue);
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR_USER_BOOLEAN(CtTable *ct, int n, int value, const char *name) {
  CtAtomAttr *entry = appendEntry(ct, n, CtAtomUserFlag, false);
  if (entry == nullptr) return 0;
  // The name is copied before the entry is filled and committed, so a failed copy leaves the
  // atom's attribute count unchanged.
  char *nameCopy = name != nullptr ? DB_CT_STRDUP(name) : nullptr;
  if (name != nullptr && nameCopy == nullptr) {
    entry->code = 0;
    return 0;
  }
  entry->value.i = value;
  entry->second.text = nameCopy;
  return commit(ct, n, CtAtomUserFlag);
}

// Lends a pointer into the stored array, so writing through it changes the CT. The bound is the
// number of stored triples, not the atom count, and n = 0 is refused here. Atom 2 starts at double
// 3.
KPX_API int DB_CT_GET_ATOM_3DCOORD(CtTable *ct, int n, double **xyz) {
  if (xyz != nullptr) *xyz = nullptr;
  if (ct == nullptr || xyz == nullptr) return 0;
  int id;
  CtAttribute *attr = coordAttr(ct, &id);
  if (attr == nullptr || attr->secondValue.points == nullptr || n < 1 || n > attr->value.i) return 0;
  *xyz = attr->secondValue.points + 3 * (n - 1);
  return 1;
}

// Changes existing coordinates only: without the attribute it returns 0, where
// DB_CT_ADD_ATOM_3DCOORD would create it.
KPX_API int DB_CT_MOD_ATOM_3DCOORD(CtTable *ct, int n, const double *xyz) {
  if (ct == nullptr || n < 0 || n > ct->atomCount) return 0;
  int id;
  CtAttribute *attr = coordAttr(ct, &id);
  if (attr == nullptr) return 0;
  return modCoords(ct, attr, id, n, xyz);
}

KPX_API int DB_CT_ADD_ATOM_3DCOORD(CtTable *ct, int n, const double *xyz) {
  if (ct == nullptr || n < 0 || n > ct->atomCount || xyz == nullptr) return 0;
  int id;
  CtAttribute *attr = coordAttr(ct, &id);
  if (attr != nullptr) return modCoords(ct, attr, id, n, xyz);
  if (ct->atomCount < 1) return 0;
  // When a single atom is given, the zeroed array leaves every other atom at 0, 0, 0, and the
  // attribute covers all atoms from the start.
  double *points = (double *)DB_CT_CALLOC((size_t)ct->atomCount * 3, sizeof(double));
  if (points == nullptr) return 0;
  if (n == 0) memcpy(points, xyz, sizeof(double) * 3 * (size_t)ct->atomCount);
  else memcpy(points + 3 * (n - 1), xyz, sizeof(double) * 3);
  int result = DB_CT_SET_CT_ATTR(ct, CtCtCoord3d, points, ct->atomCount);
  // The setter adopts the array only when it succeeds, so after a 0 it is still ours to release.
  if (result == 0) DB_CT_FREE(points);
  return result;
}

// Evaluates a op b with the operator in the middle, so order matters: 3, QueryCompareGt, 2 gives
// 1. An unknown operator gives 0, the same as a false comparison.
KPX_API int DB_CT_UTL_COMPARE_INTS(int a, int op, int b) {
  switch (op) {
    case QueryCompareEq: return a == b;
    case QueryCompareGt: return a > b;
    case QueryCompareLt: return a < b;
    case QueryCompareNe: return a != b;
    case QueryCompareGe: return a >= b;
    case QueryCompareLe: return a <= b;
    default: return 0;
  }
}

// Only the equality case has a tolerance; the other operators compare exactly. For example,
// 1.00005 counts as equal to 1.0 and is also greater than it.
KPX_API int DB_CT_UTL_COMPARE_DOUBLES(double a, int op, double b) {
  switch (op) {
    case QueryCompareEq: return fabs(a - b) <= 0.0001;  // signed values: -0.5 is not 0.5
    case QueryCompareGt: return a > b;
    case QueryCompareLt: return a < b;
    case QueryCompareNe: return a != b;
    case QueryCompareGe: return a >= b;
    case QueryCompareLe: return a <= b;
    default: return 0;
  }
}

}  // extern "C"
