// Reaction CTs: creation, parts, letters of reaction values, reaction-centre masks, atom maps.
#include "ct_rxn_internal.h"
#include "ct_utl_internal.h"

#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/core/ct_rxn.h"
#include "kpxchem/perception.h"

namespace {

// Keeps a reaction as a compound CT whose child array is split in two by reactantCount, reactants
// first and products after. The exported calls on the parts pass dbCtRxnCheck and then work
// through getList, getOne, setOne or addPart, which turn a side and a 0-based index into a slot of
// that array. Failures are written into the one shared text below, so a text handed out lasts
// until the next failure overwrites it. Turning values into letters and reading a bond's mask need
// no reaction record but use the same text. Stripping walks the parts in place.
char errorText[256];

// Formats "<code> in <function>" into the error text, stores its address in
// *errText (when given), adds function to the trace when an error is pending.
void dbCtRxnFail(const char *code, const char *function, char **errText);

// The three common tests ("REACTION_CT_IS_NULL", "IS_NOT_REACTION_CT",
// "WRONG_COMPOUND_NUMBER"); on success *errText is set to NULL.
bool dbCtRxnCheck(const CtTable *rxn, const char *function, char **errText);

int partCount(const CtTable *rxn) { return rxn->childCount; }

// One side of the reaction as a stretch of rxn->children. With five children and reactantCount 2
// the reactants are {0, 2} and the products {2, 3}, so product 0 is children[2].
struct PartRange {
  int first;
  int count;
};

PartRange reactantRange(const CtTable *rxn) { return {0, rxn->reactantCount}; }
PartRange productRange(const CtTable *rxn) { return {rxn->reactantCount, rxn->childCount - rxn->reactantCount}; }

// Returns the number of parts on one side, or -1 on failure. With a null list it only counts;
// otherwise *list receives a new array of pointers, a copy, so that it stays valid when the child
// array grows and moves. The array is the caller's to free, the parts in it are not.
int getList(CtTable *rxn, CtTable ***list, char **errText, bool products, const char *function) {
  if (!dbCtRxnCheck(rxn, function, errText)) return -1;
  if (list == nullptr) return products ? productRange(rxn).count : reactantRange(rxn).count;
  *list = nullptr;
  PartRange range = products ? productRange(rxn) : reactantRange(rxn);
  // An empty side leaves *list null and skips the allocation, since a null result for zero bytes
  // would read as a memory failure.
  if (range.count == 0) return 0;
  CtTable **parts = (CtTable **)DB_CT_ALLOC(sizeof(CtTable *) * (size_t)range.count);
  if (parts == nullptr) {
    dbCtRxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
    return -1;
  }
  memcpy(parts, rxn->children + range.first, sizeof(CtTable *) * (size_t)range.count);
  *list = parts;
  return range.count;
}

// Does not check rxn itself: the callers run dbCtRxnCheck first, because they read its counts to
// supply first and count. The index is relative to the side, so first 2 and i 1 give children[3].
CtTable *getOne(CtTable *rxn, int i, char **errText, int first, int count, const char *function) {
  if (i < 0 || i >= count) {
    dbCtRxnFail("WRONG_COMPOUND_NUMBER", function, errText);
    return nullptr;
  }
  return rxn->children[first + i];
}

// Replaces an existing part and returns 1, or 0 on failure. The old part is deleted and the
// reaction takes over the new one; the counts do not change, so the slot must exist already. All
// checks come before the deletion, so a refused call leaves the reaction and the new part as they
// were.
int setOne(CtTable *rxn, int i, CtTable *part, char **errText, bool product, const char *function) {
  if (!dbCtRxnCheck(rxn, function, errText)) return 0;
  PartRange range = product ? productRange(rxn) : reactantRange(rxn);
  if (i < 0 || i >= range.count) {
    dbCtRxnFail("WRONG_COMPOUND_NUMBER", function, errText);
    return 0;
  }
  if (part == nullptr) {
    dbCtRxnFail("REACTION_COMPOUND_IS_NULL", function, errText);
    return 0;
  }
  CtTable **slot = &rxn->children[range.first + i];
  if (*slot == part) return 1;  // deleting it would leave the reaction holding a freed part
  DB_CT_DELETE_CT(*slot);
  *slot = part;
  part->parent = rxn;
  return 1;
}

// Appends the part through DB_CT_ADD_CHILD, which also sets its parent. A product is then in place
// at the end; a reactant still has to move to the boundary between the two sides.
int addPart(CtTable *rxn, CtTable *part, char **errText, bool reactant, const char *function) {
  if (!dbCtRxnCheck(rxn, function, errText)) return 0;
  if (part == nullptr) {
    dbCtRxnFail("REACTION_COMPOUND_IS_NULL", function, errText);
    return 0;
  }
  if (DB_CT_ADD_CHILD(rxn, part) == 0) {
    dbCtRxnFail("FAILED_TO_ADD_CHILD", function, errText);
    return 0;
  }
  if (reactant) {
    // With r = 1, children A, P, Q become A, P, Q, B after the append. Shifting Q and P one place
    // to the right and storing B at index 1 gives A, B, P, Q. The loop runs downwards so that a
    // pointer is copied before its slot is overwritten.
    int r = rxn->reactantCount;
    for (int at = rxn->childCount - 1; at > r; --at) rxn->children[at] = rxn->children[at - 1];
    rxn->children[r] = part;
    rxn->reactantCount = r + 1;
  }
  return 1;
}

int conditions(CtTable *rxn, const char *name, char **errText, const char *function) {
  if (!dbCtRxnCheck(rxn, function, errText)) return -1;
  if (name == nullptr || name[0] == '\0') {
    dbCtRxnFail("CONDITION_NAME_IS_EMPTY", function, errText);
    return -1;
  }
  return 0;
}

struct Letter {
  int value;
  const char *text;
};

const Letter kRcLetters[] = {{CtBondRCIsNotCenter, "n"}, {CtBondRCCreatedBroken, "x"}, {CtBondRCTypeChanged, "c"}};
const Letter kCcLetters[] = {
    {CtChiralityChangeI, "i"}, {CtChiralityChangeR, "r"}, {CtChiralityChangeX, "x"}, {CtChiralityChangeM, "m"}};

// For an unknown value, quiet chooses between null and a text made of the number. That text lies
// in errorText and is overwritten by the next failure, unlike the letters, which are constants.
template <size_t N>
const char *letterOf(const Letter (&letters)[N], int value, int quiet) {
  for (const Letter &letter : letters)
    if (letter.value == value) return letter.text;
  if (quiet) return nullptr;
  snprintf(errorText, sizeof errorText, "%d <Unknown value>", value);
  return errorText;
}

// Clears the atom maps and reaction-centre entries of one part.
// Each reaction-centre entry goes with its expression leaf, so no leaf is left
// pointing past the bond's entries.
void stripPart(CtTable *part) {
  if (part == nullptr) return;
  for (int a = 0; a < part->atomCount; ++a) part->atoms[a].mapNumber = 0;
  for (int b = 0; b < part->bondCount; ++b) {
    CtBond *bond = &part->bonds[b];
    // Ids are 1-based, so entry id sits at attrs[id - 1]. Going from the last entry down means a
    // removal can only move entries that have been looked at already, so none is skipped.
    for (int id = bond->attrCount; id >= 1; --id)
      if (bond->attrs[id - 1].code == CtBondReactionCenter) dbCtUtlRemoveBondEntry(bond, id);
  }
}

void dbCtRxnFail(const char *code, const char *function, char **errText) {
  snprintf(errorText, sizeof errorText, "%s in %s", code, function);
  if (errText != nullptr) *errText = errorText;
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE(function);
}

bool dbCtRxnCheck(const CtTable *rxn, const char *function, char **errText) {
  if (rxn == nullptr) {
    dbCtRxnFail("REACTION_CT_IS_NULL", function, errText);
    return false;
  }
  if (!DB_CT_RXN_IS_REACTION_CT(rxn)) {
    dbCtRxnFail("IS_NOT_REACTION_CT", function, errText);
    return false;
  }
  // Keeps the product range from going negative: reactantCount 3 over two children would give -1
  // products. The kind test has to come first, since the count means nothing for other CTs.
  if (rxn->reactantCount > partCount(rxn)) {
    dbCtRxnFail("WRONG_COMPOUND_NUMBER", function, errText);
    return false;
  }
  if (errText != nullptr) *errText = nullptr;
  return true;
}

}  // namespace

extern "C" {

// A reaction starts as an empty CT with two fields changed. DB_CT_CREATE_CT leaves reactantCount
// at -1, so the 0 set here is what lets dbCtRxnCheck accept the record before it has parts.
KPX_API CtTable *DB_CT_RXN_CREATE_CT(void) {
  CtTable *ct = DB_CT_CREATE_CT(0, 0);
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_RXN_CREATE_CT");
    return nullptr;
  }
  ct->kind = CtTypeCompound;
  ct->reactantCount = 0;
  return ct;
}

KPX_API int DB_CT_RXN_IS_REACTION_CT(const CtTable *ct) {
  return ct != nullptr && ct->kind == CtTypeCompound && ct->reactantCount >= 0;
}

KPX_API int DB_CT_RXN_GET_REACTANTS_COUNT(CtTable *rxn, char **errText) {
  if (!dbCtRxnCheck(rxn, "DB_CT_RXN_GET_REACTANTS_COUNT", errText)) return -1;
  return rxn->reactantCount;
}

KPX_API int DB_CT_RXN_GET_PRODUCTS_COUNT(CtTable *rxn, char **errText) {
  if (!dbCtRxnCheck(rxn, "DB_CT_RXN_GET_PRODUCTS_COUNT", errText)) return -1;
  return productRange(rxn).count;
}

// Returns 0 on failure where the two side counts return -1, so only errText tells a refused CT
// from a reaction without parts.
KPX_API int DB_CT_RXN_GET_PARTS_COUNT(CtTable *rxn, char **errText) {
  if (!dbCtRxnCheck(rxn, "DB_CT_RXN_GET_PARTS_COUNT", errText)) return 0;
  return partCount(rxn);
}

KPX_API int DB_CT_RXN_GET_REACTANTS(CtTable *rxn, CtTable ***list, char **errText) {
  return getList(rxn, list, errText, false, "DB_CT_RXN_GET_REACTANTS");
}

KPX_API int DB_CT_RXN_GET_PRODUCTS(CtTable *rxn, CtTable ***list, char **errText) {
  return getList(rxn, list, errText, true, "DB_CT_RXN_GET_PRODUCTS");
}

KPX_API CtTable *DB_CT_RXN_GET_REACTANT(CtTable *rxn, int i, char **errText) {
  const char *function = "DB_CT_RXN_GET_REACTANT";
  if (!dbCtRxnCheck(rxn, function, errText)) return nullptr;
  return getOne(rxn, i, errText, 0, rxn->reactantCount, function);
}

// The index counts from the first product. In a reaction with two reactants, product 0 is the same
// CT as part 2 of DB_CT_RXN_GET_PART.
KPX_API CtTable *DB_CT_RXN_GET_PRODUCT(CtTable *rxn, int i, char **errText) {
  const char *function = "DB_CT_RXN_GET_PRODUCT";
  if (!dbCtRxnCheck(rxn, function, errText)) return nullptr;
  PartRange range = productRange(rxn);
  return getOne(rxn, i, errText, range.first, range.count, function);
}

KPX_API CtTable *DB_CT_RXN_GET_PART(CtTable *rxn, int i, char **errText) {
  const char *function = "DB_CT_RXN_GET_PART";
  if (!dbCtRxnCheck(rxn, function, errText)) return nullptr;
  return getOne(rxn, i, errText, 0, rxn->childCount, function);
}

KPX_API int DB_CT_RXN_SET_REACTANT(CtTable *rxn, int i, CtTable *part, char **errText) {
  return setOne(rxn, i, part, errText, false, "DB_CT_RXN_SET_REACTANT");
}

KPX_API int DB_CT_RXN_SET_PRODUCT(CtTable *rxn, int i, CtTable *part, char **errText) {
  return setOne(rxn, i, part, errText, true, "DB_CT_RXN_SET_PRODUCT");
}

// The products move up by one child slot, so their numbers in DB_CT_RXN_GET_PART change while
// those in DB_CT_RXN_GET_PRODUCT stay.
KPX_API int DB_CT_RXN_ADD_REACTANT(CtTable *rxn, CtTable *part, char **errText) {
  return addPart(rxn, part, errText, true, "DB_CT_RXN_ADD_REACTANT");
}

KPX_API int DB_CT_RXN_ADD_PRODUCT(CtTable *rxn, CtTable *part, char **errText) {
  return addPart(rxn, part, errText, false, "DB_CT_RXN_ADD_PRODUCT");
}

KPX_API int DB_CT_RXN_GET_CONDITIONS_COUNT(CtTable *rxn, const char *name, char **errText) {
  return conditions(rxn, name, errText, "DB_CT_RXN_GET_CONDITIONS_COUNT");
}

KPX_API int DB_CT_RXN_GET_CONDITIONS(CtTable *rxn, const char *name, void **list, char **errText) {
  if (list != nullptr) *list = nullptr;
  return conditions(rxn, name, errText, "DB_CT_RXN_GET_CONDITIONS");
}

KPX_API CtTable *DB_CT_RXN_COPY_CT(CtTable *rxn, int flags) { return DB_CT_UTL_DUP_CT(rxn, flags); }

// The parts are walked in place, so stripping needs no memory and cannot fail.
KPX_API int DB_CT_RXN_STRIP_ATOMMAP(CtTable *rxn) {
  // Anything that is not a consistent reaction is left alone and still answered with 1, so the
  // result does not tell whether something was stripped.
  if (!DB_CT_RXN_IS_REACTION_CT(rxn) || rxn->reactantCount > rxn->childCount) return 1;
  for (int i = 0; i < rxn->childCount; ++i) stripPart(rxn->children[i]);
  return 1;
}

KPX_API const char *DB_CT_RXN_GET_RC_STR_VALUE(int value, int quiet) { return letterOf(kRcLetters, value, quiet); }

KPX_API const char *DB_CT_RXN_GET_CC_STR_VALUE(int value, int quiet) { return letterOf(kCcLetters, value, quiet); }

// Accepts a text of exactly one upper-case letter. The value is stored before the length is looked
// at, so for CX *value holds the value of C although the result is 0; callers have to go by the
// result.
KPX_API int DB_CT_RXN_GET_REACTION_CENTER_VALUE(const char *text, int *value) {
  if (text == nullptr) return 0;
  int found;
  switch (text[0]) {
    case 'C': found = CtBondRCTypeChanged; break;
    case 'N': found = CtBondRCIsNotCenter; break;
    case 'X': found = CtBondRCCreatedBroken; break;
    default: return 0;
  }
  if (value != nullptr) *value = found;
  return text[1] == '\0' ? 1 : 0;
}

// Has the converter combine the bond's reaction-centre entries and expression operators into bits,
// using the five rows of kTable. The bond number is 1-based. Both outputs may be null and are
// reset first, so a failure leaves the mask at 0. The -1 in the first row has all bits set once it
// is taken as unsigned.
KPX_API int DB_CT_RXN_GET_BOND_RC_ATTR(CtTable *ct, int bond, unsigned int *mask, char **errText) {
  // (operator, value, bit): plain n is every bit, NOT n 1, x 4, c 8, NOT c 2.
  static const int kTable[] = {CtExprAnd, CtBondRCIsNotCenter,   -1, CtExprNot, CtBondRCIsNotCenter, 1,
                               CtExprAnd, CtBondRCCreatedBroken, 4,  CtExprAnd, CtBondRCTypeChanged, 8,
                               CtExprNot, CtBondRCTypeChanged,   2};
  unsigned int bits = 0;
  if (mask != nullptr) *mask = 0;
  if (errText != nullptr) *errText = nullptr;
  if (ct == nullptr || bond < 1 || bond > ct->bondCount ||
      !DB_CT_UTL_EXPR_CONVERT(ct, 1, bond, CtBondReactionCenter, kTable, 5, &bits)) {
    snprintf(errorText, sizeof errorText, "DB_CT_RXN_GET_BOND_RC_ATTR: Failed retrive RC attributes for %d bond.",
             bond);
    if (errText != nullptr) *errText = errorText;
    return 0;
  }
  if (mask != nullptr) *mask = bits;
  return 1;
}

}  // extern "C"
