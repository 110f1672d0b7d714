// Normal form: fill valences, standardise, normalise aromaticity, perceive
// stereo, validate and number canonically, each step when its option asks;
// the reactants and the products of a reaction are then each put in one
// order. The first failing step ends the call with its code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "rarozoduz.h"

namespace {

// Brings one table, or the parts of a reaction, into normal form and sorts reaction parts by their
// content. Both entry points meet in dbCtToNormalForm, which picks the steps and runs them through
// normalizeOne. Later steps work on what earlier ones left in the table, so the order in
// normalizeSteps matters. The comparator behind partOrder serves the sort of the normal form and
// also the reordering call, which sorts a labelled copy and reports where the parts went.
const char kTrace[] = "DB_CT_TO_NORMAL_FORM";
// Label put on the parts of a copied reaction before sorting and read back in sortedPositions to
// learn where a part came from.
const char kPartNumber[] = "ORIGINAL_PARTNO";

struct Steps {
  bool fill, standardise, aromaticity, canonical;
};

// Without byWords the option words for these four steps are ignored and all four run. With it,
// asking for aromaticity also switches standardisation on: standardise 0 with aromaticity 1 runs
// both.
Steps stepsOf(const CtNormalFormOptions &o, bool byWords) {
  if (!byWords) return {true, true, true, true};
  return {o.fillValences == 1, o.standardise == 1 || o.aromaticity == 1, o.aromaticity == 1, o.canonicalNumbering == 1};
}

int failed(int code) {
  UTL_ERROR_ADD_TRACE(kTrace);
  return code;
}

// Stops at the first failing step and leaves the changes of earlier steps in the table. Ring
// marking, chirality and validation follow their options even when steps has everything switched
// on.
int normalizeSteps(CtTable *ct, CtNormalFormOptions &o, const Steps &steps) {
  if (steps.fill && !DB_CT_UTL_FILL_VALENCES(ct)) return failed(DbCtNormalFormFillFailed);
  if (steps.standardise && !DB_CT_STANDARD(ct, nullptr)) return failed(DbCtNormalFormStandardFailed);
  if (steps.aromaticity && !DB_CT_NORM_AROM(ct)) return failed(DbCtNormalFormAromFailed);
  if (o.ringOption != 0 && !DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(ct, o.ringOption + 1))
    return failed(DbCtNormalFormStereoFailed);
  if ((o.carbonChirality == 1 || o.heteroChirality == 1) &&
      !DB_CT_UTL_CHIRAL_PERCEIVE(ct, o.carbonChirality, o.heteroChirality))
    return failed(DbCtNormalFormChiralFailed);
  if (o.validate == 1) {
    int code = 0, index = 0;
    const char *message = nullptr;
    DB_CT_VALID(ct, &code, &index, &message);
    // Code and index are written whether or not the table is valid; the message is filled just for
    // a nonzero code. With validate off, all three keep what the caller had in them.
    o.validityCode = code;
    o.validityIndex = index;
    if (code != 0) {
      snprintf(o.message, sizeof o.message, "%s", message != nullptr ? message : "Unknown");
      return failed(DbCtNormalFormInvalid);
    }
  }
  // A run stopped by its time limit leaves the table not canonical: that is
  // no canonical numbering.
  if (steps.canonical && (!DB_CT_UNIQ(ct) || ct->normState < CtNormCanonical)) {
    // An error already pending explains more than this general one, so it is kept and just
    // receives the trace.
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "NORMAL_FORM", "ERROR", "NOT_CANONICAL", kTrace);
    return failed(DbCtNormalFormUniqFailed);
  }
  return DbCtNormalFormOk;
}

int normalizeOne(CtTable *ct, CtNormalFormOptions &o, const Steps &steps) {
  const int code = normalizeSteps(ct, o, steps);
  // Runs after success and failure alike, so CIP data of one table is not carried into the next
  // part of a reaction.
  DB_CT_UTL_FREE_CIP();
  return code;
}

void sortParts(CtTable **parts, int count) {
  if (count >= 2) qvo_qsort(parts, (size_t)count, sizeof(CtTable *), CtNormalFormPartCompare);
}

// The flag full matters just for a plain table. Parts of a reaction follow the option words in
// either case, so null options, replaced here by a zeroed set, switch their steps off.
int dbCtToNormalForm(CtTable *ct, CtNormalFormOptions *options, bool full) {
  if (ct == nullptr) return DbCtNormalFormNullTable;
  CtNormalFormOptions none = {};
  CtNormalFormOptions &o = options != nullptr ? *options : none;
  if (!DB_CT_RXN_IS_REACTION_CT(ct)) return normalizeOne(ct, o, stepsOf(o, full));
  for (int i = 0; i < ct->childCount; ++i) {
    if (ct->children[i] == nullptr) return DbCtNormalFormNullTable;
    const int code = normalizeOne(ct->children[i], o, stepsOf(o, true));
    // Parts before the failing one stay normalised and nothing is sorted; the options then hold
    // the results of the part that failed.
    if (code != DbCtNormalFormOk) return code;
  }
  if (o.sortParts == 1) {
    // Reactants come first in children, products after them. The count is capped: 5 reactants
    // claimed with 3 children gives 3, and the product range is then empty.
    const int reactants = ct->reactantCount < ct->childCount ? ct->reactantCount : ct->childCount;
    sortParts(ct->children, reactants);
    sortParts(ct->children + reactants, ct->childCount - reactants);
  }
  return DbCtNormalFormOk;
}

// Orders (greater first): -1 when a comes first, 1 when b does.
template <typename T>
int greaterFirst(T a, T b) {
  return a > b ? -1 : a < b ? 1 : 0;
}

// Text that is greater by strcmp comes first and a null pointer comes last, so "b" precedes "a"
// and "a" precedes null.
int textFirst(const char *a, const char *b) {
  if (a == b) return 0;
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  const int c = strcmp(a, b);
  return c > 0 ? -1 : c < 0 ? 1 : 0;
}

int atomAttrOrder(const CtAtomAttr &a, const CtAtomAttr &b) {
  // Equal codes are needed before values are compared, because the code decides which member of
  // value is meaningful.
  if (int c = greaterFirst(a.code, b.code)) return c;
  switch (a.code) {
    case CtAtomUserValue: return textFirst(a.value.text, b.value.text);
    case CtAtomFractionalCharge: return greaterFirst(a.value.d, b.value.d);
    case CtAtomIs:
    case CtAtomNot: return 0;  // sub-query lists: no value word to compare
    default: return greaterFirst(a.value.i, b.value.i);
  }
}

int bondAttrOrder(const CtBondAttr &a, const CtBondAttr &b) {
  if (int c = greaterFirst(a.code, b.code)) return c;
  if (a.code == CtBondUserValue || a.code == CtBondUserType) return textFirst(a.value.text, b.value.text);
  return greaterFirst(a.value.i, b.value.i);
}

// Adds the attributes of the table, its atoms and its bonds: 1 on the table, 2 and 3 on two atoms
// and 1 on a bond give 7.
long attrTotal(const CtTable *ct) {
  long n = ct->ctAttrCount;
  for (int a = 0; a < ct->atomCount; ++a) n += ct->atoms[a].attrCount;
  for (int b = 0; b < ct->bondCount; ++b) n += ct->bonds[b].attrCount;
  return n;
}

// Cheap totals are compared first, then atoms and bonds by position. Since position decides, parts
// should be numbered canonically before their order can be independent of the input numbering.
int partOrder(const CtTable *a, const CtTable *b) {
  if (int c = greaterFirst(a->atomCount, b->atomCount)) return c;
  if (int c = greaterFirst(a->bondCount, b->bondCount)) return c;
  if (int c = greaterFirst(a->childCount, b->childCount)) return c;
  if (int c = greaterFirst(attrTotal(a), attrTotal(b))) return c;
  // Equal atom counts were established above, so one index serves both tables; the same holds for
  // the bond loop, and equal attrCount does it for the attribute loops.
  for (int i = 0; i < a->atomCount; ++i) {
    const CtAtom &x = a->atoms[i], &y = b->atoms[i];
    if (int c = greaterFirst(x.atomClass, y.atomClass)) return c;
    // Reference names compare by their text, so the order does not depend on
    // where the names were allocated.
    const int value = x.atomClass == CtAtomMarkushRef ? textFirst(x.classValue.name, y.classValue.name)
                                                      : greaterFirst(x.classValue.number, y.classValue.number);
    if (value) return value;
    if (int c = greaterFirst(x.attrCount, y.attrCount)) return c;
    if (int c = greaterFirst(x.presenceMask, y.presenceMask)) return c;
    for (int k = 0; k < x.attrCount; ++k)
      if (int c = atomAttrOrder(x.attrs[k], y.attrs[k])) return c;
  }
  for (int i = 0; i < a->bondCount; ++i) {
    const CtBond &x = a->bonds[i], &y = b->bonds[i];
    if (int c = greaterFirst(x.attrCount, y.attrCount)) return c;
    if (int c = greaterFirst(x.presenceMask, y.presenceMask)) return c;
    for (int k = 0; k < x.attrCount; ++k)
      if (int c = bondAttrOrder(x.attrs[k], y.attrs[k])) return c;
  }
  return 0;
}

// The new 1-based positions of count parts (original numbers less offset).
int *sortedPositions(CtTable **parts, int count, int offset) {
  int *order = (int *)UTL_DMEM_CALLOC((size_t)count, sizeof(int), __FILE__, __LINE__);
  if (order == nullptr) return nullptr;
  sortParts(parts, count);
  for (int k = 0; k < count; ++k) {
    char *text = nullptr;
    // A part without the label yields 0, which the range test below refuses.
    const int original = DB_CT_GET_CT_ATTR(parts[k], CtCtUserValue, &text, kPartNumber) ? atoi(text) : 0;
    if (original - offset < 1 || original - offset > count) {
      UTL_DMEM_FREE(order, __FILE__, __LINE__);
      return nullptr;
    }
    // Indexed by the old place, holding the new one. With offset 2 and count 3, the part labelled
    // 5 that sorts first gives order[5 - 2 - 1] = order[2] = 1.
    order[original - offset - 1] = k + 1;
  }
  return order;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_TO_NORMAL_FORM(CtTable *ct, CtNormalFormOptions *options) {
  return dbCtToNormalForm(ct, options, false);
}

KPX_API int DB_CT_TO_NORMAL_FORM_FULL(CtTable *ct, CtNormalFormOptions *options) {
  return dbCtToNormalForm(ct, options, true);
}

KPX_API int CtNormalFormPartCompare(const void *a, const void *b) {
  // The sort hands over pointers to array elements, and these are themselves table pointers, hence
  // the extra dereference.
  return partOrder(*(CtTable *const *)a, *(CtTable *const *)b);
}

// Reports the order that sorting would give and leaves the children of rxn in place. Parts are
// compared as they stand, with no normalisation here. A side is reported when both its pointers
// are given and it has parts; its array then belongs to the caller.
KPX_API int DB_CT_NORMAL_FORM_RXN_REORDERING(CtTable *rxn, int **reactantOrder, int *reactantCount, int **productOrder,
                                             int *productCount) {
  if (reactantOrder) *reactantOrder = nullptr;
  if (reactantCount) *reactantCount = 0;
  if (productOrder) *productOrder = nullptr;
  if (productCount) *productCount = 0;
  if (!DB_CT_RXN_IS_REACTION_CT(rxn)) return 0;
  CtTable *copy = DB_CT_RXN_COPY_CT(rxn, 2);
  int *reactants = nullptr, *products = nullptr;
  bool ok = copy != nullptr;
  const int parts = ok ? copy->childCount : 0;
  const int r = ok ? (copy->reactantCount < parts ? copy->reactantCount : parts) : 0;
  // Labels run through reactants and products together, starting at 1, which is why the products
  // are later read with offset r.
  for (int i = 0; ok && i < parts; ++i) {
    char number[16];
    snprintf(number, sizeof number, "%d", i + 1);
    ok = copy->children[i] != nullptr && DB_CT_SET_CT_ATTR(copy->children[i], CtCtUserValue, number, kPartNumber);
  }
  if (ok && reactantOrder && reactantCount && r > 0) {
    reactants = sortedPositions(copy->children, r, 0);
    ok = reactants != nullptr;
  }
  if (ok && productOrder && productCount && parts - r > 0) {
    products = sortedPositions(copy->children + r, parts - r, r);
    ok = products != nullptr;
  }
  // Keeps an error from the steps above intact while the copy is deleted.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  if (!ok) {
    UTL_DMEM_FREE(reactants, __FILE__, __LINE__);
    UTL_DMEM_FREE(products, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE("DB_CT_NORMAL_FORM_RXN_REORDERING");
    return 0;
  }
  // Outputs are filled once both sides have succeeded, so a failure on the products never leaves
  // the caller with a reactant array.
  if (reactants) {
    *reactantOrder = reactants;
    *reactantCount = r;
  }
  if (products) {
    *productOrder = products;
    *productCount = parts - r;
  }
  return 1;
}

}  // extern "C"
