// Atom attributes: the variadic setter and getter by atom record and by CT
// and atom index, existence tests, removal of an entry and the class rules.
#include "ct_internal.h"

#include <string.h>

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rings.h"

namespace {

// Stores, reads, tests and removes the attributes of single atoms. A setter passes its va_list to
// setAtompAttr, which picks a class rule for the code, makes room and fills the next free entry;
// the getters share dbCtGetAtompAttr, which needs exactly one matching entry. Each atom's
// presenceMask must cover the codes of its entries, because lookups trust it before scanning.
// Negative codes go to fields of the atom record or to values worked out from it. Calls that take
// a CT and a 1-based atom number check the atom first and, after a successful set, note the change
// on the CT.
const char *const kSetterName = "DB_CT_SET_ATOMP_ATTR_E";
const int kMaxAtomAttrs = 0xFFFF;  // 16-bit entry count

// Names the atom classes a code may be set on, as decided by classAccepts. RuleE asks
// DB_CT_ALLOW_ATOM_ATTR, RuleERx also admits the three classes of isRxClass, RuleEClass7 admits
// just CtAtomRxGroup in addition, and RuleRxOnly admits those three classes alone.
enum Rule { RuleEvery, RuleE, RuleERx, RuleEClass7, RuleRxOnly, RuleNotSettable };

// A new attribute code has to be listed here, otherwise it falls to the default and the setter
// refuses it.
Rule setterRule(int code) {
  switch (code) {
    case CtAtomUserFlag:
    case CtAtomUserValue:
    case CtAtomF:
    case CtAtomFormalCharge:
    case CtAtomFractionalCharge:
    case CtAtomIsotope:
    case CtAtomTac:
    case CtAtomNtc: return RuleEvery;
    case CtAtomIs:
    case CtAtomNot:
    case CtAtomHac: return RuleERx;
    case CtAtomMustBeInRing: return RuleEClass7;
    case CtAtomChirality:
    case CtAtomSpin:
    case CtAtomRbc:
    case CtAtomTbo:
    case CtAtomHc:
    case CtAtomSrc:
    case CtAtomMustBeMapped:
    case CtAtomChiralCenter: return RuleE;
    case CtAtomMolWeight:
    case CtAtomHtc: return RuleRxOnly;
    default: return RuleNotSettable;
  }
}

bool isRxClass(unsigned int c) { return c == CtAtomRGroup || c == CtAtomXGroup || c == CtAtomRxGroup; }

// Two missing names are equal, but a missing name differs from an empty one. Case matters here,
// unlike in the lookup of CT attributes by name.
bool sameName(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Codes listed here carry a second int beside the value. Setter and getter both consult this list
// to decide whether to pull a further argument, so changing it alters the argument list of both
// calls.
bool valueOpCode(int code) {
  switch (code) {
    case CtAtomFormalCharge:
    case CtAtomRbc:
    case CtAtomTbo:
    case CtAtomTac:
    case CtAtomHc:
    case CtAtomSrc:
    case CtAtomHac:
    case CtAtomHtc:
    case CtAtomNtc: return true;
    default: return false;
  }
}

void notSettable(int code) { fprintf(stderr, "ERROR: Type %d not settable with %s\n", code, kSetterName); }

void nodeTypeRefusal(const CtAtom *atom, int code) {
  fprintf(stderr, "%s%d %s%d in %s\n", "ERROR: Node type:", (int)atom->atomClass,
          "cannot have single atom attribute:", code, kSetterName);
}

// ---- IS= / NOT= qualifier check ------------------------------------------

const char *const kNoAnchor = "No anchor specified and could not auto select.";
const char *const kBadMarkushAnchor = "Invalid or missing markush definition for anchor.";
const char *const kBadAnchor = "Invalid anchor atom specified.";

// The definition of a reference after classification when it is not yet classified.
MarkushDef *classifiedDef(CtAtom *atom) {
  // Classification runs on first need, when markushClass is still 0. It has to happen before a
  // caller reads actsAsSingleAtom or the class.
  MarkushDef *def = dbCtAtomMarkushDef(atom);
  if (def != nullptr && def->markushClass == 0) DB_CT_UTL_CLASSIFY_A_MARKUSH(def);
  return def;
}

// Auto selection: 1 match, 0 no match, -1 stop with *message.
int anchorMatches(CtAtom *qualified, CtAtom *candidate, const char **message) {
  // The rule depends on the class of the qualified atom. A return of -1 ends the search at once
  // instead of trying the next candidate, so the order of the atoms in the query can decide the
  // outcome.
  switch (qualified->atomClass) {
    case CtAtomGeneric:
      if (candidate->atomClass == CtAtomElement || candidate->atomClass == CtAtomGeneric) return 1;
      if (candidate->atomClass == CtAtomMarkushRef) {
        MarkushDef *def = classifiedDef(candidate);
        if (def == nullptr || def->actsAsSingleAtom || def->markushClass == 2) return 1;
        *message = kBadMarkushAnchor;
        return -1;
      }
      return 0;
    case CtAtomElement:
      // Elements must agree in atomic number: a qualified atom of number 7 skips a 6 and takes the
      // first 7.
      return candidate->atomClass == CtAtomElement && candidate->classValue.number == qualified->classValue.number;
    case CtAtomMarkushRef: {
      // References match when they lead to the same definition object; equal content in two
      // definitions is not enough.
      MarkushDef *def = dbCtAtomMarkushDef(qualified);
      return candidate->atomClass == CtAtomMarkushRef && def != nullptr && dbCtAtomMarkushDef(candidate) == def;
    }
    default: return 0;
  }
}

// Judges an anchor that the caller chose. Returns nullptr when it fits, else one of the constant
// messages, which need no release.
const char *checkGivenAnchor(CtAtom *qualified, CtAtom *anchor) {
  unsigned int qc = qualified->atomClass, ac = anchor->atomClass;
  if (qc == CtAtomGeneric) {
    if (ac == CtAtomElement || ac == CtAtomGeneric) return nullptr;
    if (ac == CtAtomMarkushRef) {
      MarkushDef *def = classifiedDef(anchor);
      return def == nullptr || def->actsAsSingleAtom ? nullptr : kBadMarkushAnchor;
    }
    return kBadAnchor;  // R, X, Rx, attachment, lone pair, extended valence
  }
  if (qc != ac) {
    // The one mix of different classes that is accepted for a qualified atom that is not generic:
    // a Markush reference with an element or generic anchor.
    if ((ac == CtAtomElement || ac == CtAtomGeneric) && qc == CtAtomMarkushRef) return nullptr;
    return kBadAnchor;
  }
  if (qc == CtAtomElement) return anchor->classValue.number == qualified->classValue.number ? nullptr : kBadAnchor;
  if (qc == CtAtomMarkushRef) {
    MarkushDef *def = dbCtAtomMarkushDef(qualified);
    return def != nullptr && dbCtAtomMarkushDef(anchor) == def ? nullptr : kBadMarkushAnchor;
  }
  return kBadAnchor;
}

const char *checkQualifier(CtAtom *atom, int n, CtTable **queries) {
  if (isRxClass(atom->atomClass)) {
    // For these classes the queries are used without an anchor, so one set by the caller is
    // cleared.
    for (int i = 0; i < n; ++i) queries[i]->anchor = 0;
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    CtTable *query = queries[i];
    // Anchors are 1-based and 0 means not chosen. In a query of five atoms, 1 to 5 are taken as
    // given, 0 starts the automatic choice, and -1 or 6 is refused.
    if (query->anchor < 0 || query->anchor > query->atomCount) return kBadAnchor;
    if (query->anchor == 0) {
      int chosen = 0;
      // Stops at the first match, so the lowest-numbered fitting atom becomes the anchor.
      for (int k = 0; k < query->atomCount && chosen == 0; ++k) {
        const char *message = nullptr;
        int match = anchorMatches(atom, &query->atoms[k], &message);
        if (match < 0) return message;
        if (match > 0) chosen = k + 1;
      }
      if (chosen == 0) return kNoAnchor;
      // The choice is written into the caller's query CT, so the anchor is still there after this
      // call.
      query->anchor = chosen;
    } else {
      const char *message = checkGivenAnchor(atom, &query->atoms[query->anchor - 1]);
      if (message != nullptr) return message;
    }
  }
  return nullptr;
}

// Releases the chain and each node's text. The flag tells whether the query CTs go too; it must be
// false while they still belong to the caller.
void freeIsNotNodes(CtIsNotNode *node, bool withQueries) {
  while (node != nullptr) {
    CtIsNotNode *next = node->next;
    if (withQueries) DB_CT_DELETE_CT(node->query);
    DB_CT_FREE(node->text);
    DB_CT_FREE(node);
    node = next;
  }
}

// 1 stored, 0 failed (message through the caller's pointer or an allocation error).
int storeIsNot(CtAtom *atom, CtAtomAttr *entry, va_list *ap) {
  int n = va_arg(*ap, int);
  CtTable **queries = va_arg(*ap, CtTable **);
  char **message = va_arg(*ap, char **);
  if (n < 1 || queries == nullptr) {
    // The messages are constants with the const cast away to fit the caller's pointer type. The
    // caller must neither change nor free them.
    if (message != nullptr) *message = (char *)kNoAnchor;
    return 0;
  }
  // All pointers are tested before the qualifier check, since that check reads the anchor of each
  // query.
  for (int i = 0; i < n; ++i) {
    if (queries[i] == nullptr) {
      if (message != nullptr) *message = (char *)kNoAnchor;
      return 0;
    }
  }
  const char *problem = checkQualifier(atom, n, queries);
  if (problem != nullptr) {
    if (message != nullptr) *message = (char *)problem;
    return 0;
  }
  CtIsNotNode *first = nullptr, *last = nullptr;
  for (int i = 0; i < n; ++i) {
    CtIsNotNode *node = (CtIsNotNode *)DB_CT_CALLOC(1, sizeof(CtIsNotNode));
    if (node == nullptr) {
      freeIsNotNodes(first, false);  // the query CTs stay with the caller
      return 0;
    }
    // The CT is linked, not copied. Once the entry is stored the caller should treat the query as
    // part of the atom.
    node->query = queries[i];
    if (last == nullptr) first = node;
    else last->next = node;
    last = node;
  }
  // Attached only when the whole chain is built, so the entry does not get a partial list.
  entry->value.isNot = first;
  return 1;
}

int isNotCount(const CtAtomAttr *entry) {
  int n = 0;
  for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) ++n;
  return n;
}

// ---- setter ----------------------------------------------------------------

int setPseudo(CtAtom *atom, int code, va_list *ap) {
  switch (code) {
    case CtAtomExpression: {
      CtExprNode *expression = va_arg(*ap, CtExprNode *);
      // The old expression is released unless the same pointer comes in again, which would
      // otherwise delete the one being set.
      if (atom->expression != expression) DB_CT_EXPR_DELETE(atom->expression);
      atom->expression = expression;
      return 1;
    }
    case CtAtomBondOrder: {
      int count = va_arg(*ap, int);
      const int *orders = va_arg(*ap, const int *);
      // The count goes into a 16-bit field, so larger values are refused. A null array is fine
      // only with a count of 0.
      if (count < 0 || count > kMaxAtomAttrs || (count > 0 && orders == nullptr)) {
        notSettable(code);
        return 0;
      }
      // The neighbour array must have room before the loop writes the orders. With 2 neighbours
      // and 4 orders, two more places are requested.
      if (count > 0 && !DB_CT_GROW_BOND_MEM(atom, count - atom->neighbourCount)) return 0;
      atom->declaredOrderCount = (unsigned short)count;
      for (int i = 0; i < count; ++i) atom->neighbours[i].order = orders[i];
      return 1;
    }
    case CtAtomCovered: {
      int value = va_arg(*ap, int);
      // Covering is refused for these classes here, and getPseudo refuses to read it for them as
      // well.
      if (isRxClass(atom->atomClass)) {
        fprintf(stderr, "Covered class:%d \n", (int)atom->atomClass);
        nodeTypeRefusal(atom, code);
        return 0;
      }
      atom->cover = (unsigned char)value;
      return 1;
    }
    case CtAtomNonCovering: atom->nonCovering = (unsigned char)va_arg(*ap, int); return 1;
    case CtAtomValue: {
      int value = va_arg(*ap, int);
      switch (atom->atomClass) {
        case CtAtomElement:
          // Readers index the element table with the atomic number.
          if (DB_CT_UTL_ATOMIC_SYMBOL(value) == nullptr) {
            fprintf(stderr, "ERROR: Atomic number %d has no element in %s\n", value, kSetterName);
            return 0;
          }
          atom->classValue.number = value;
          return 1;
        case CtAtomRGroup:
        case CtAtomXGroup:
        case CtAtomAttachment:
        case CtAtomRxGroup:
          // A value below 1 is ignored but still counts as success, so the old number stays.
          if (value >= 1) atom->classValue.number = value;
          return 1;
        default: notSettable(code); return 0;
      }
    }
    case CtAtomMapNumber: {
      int value = va_arg(*ap, int);
      if (!DB_CT_ALLOW_ATOM_ATTR(atom)) {
        nodeTypeRefusal(atom, code);
        return 0;
      }
      // Stored in 16 bits, so only values from 0 to 65535 survive unchanged.
      atom->mapNumber = (unsigned short)value;
      return 1;
    }
    default: notSettable(code); return 0;
  }
}

// DB_CT_ALLOW_ATOM_ATTR may classify a Markush definition on the way, so a test that looks like a
// plain query can update the definition.
bool classAccepts(CtAtom *atom, Rule rule) {
  unsigned int c = atom->atomClass;
  switch (rule) {
    case RuleEvery: return true;
    case RuleE: return DB_CT_ALLOW_ATOM_ATTR(atom) != 0;
    case RuleERx: return isRxClass(c) || DB_CT_ALLOW_ATOM_ATTR(atom) != 0;
    case RuleEClass7: return c == CtAtomRxGroup || DB_CT_ALLOW_ATOM_ATTR(atom) != 0;
    case RuleRxOnly: return isRxClass(c);
    default: return false;
  }
}

// Returns the 1-based position of the new entry, or 0. The entry counts only after the last step,
// so a failure on the way leaves the visible attributes unchanged. Setting a code twice adds a
// second entry instead of replacing the first.
int setAtompAttr(CtAtom *atom, int code, va_list *ap) {
  if (atom == nullptr) return 0;
  if (code < 0) return setPseudo(atom, code, ap);
  // The full form is another way to pass chirality: both codes share one stored code, so either
  // getter finds the entry.
  int stored = code == CtAtomChiralityFull ? CtAtomChirality : code;
  Rule rule = setterRule(stored);
  if (rule == RuleNotSettable) {
    notSettable(code);
    return 0;
  }
  if (!dbCtCheckAtomAttrAlloc(atom)) return 0;
  if (!classAccepts(atom, rule)) {
    if (rule == RuleRxOnly) notSettable(code);
    else if (stored == CtAtomIs || stored == CtAtomNot)
      fprintf(stderr, "%s%d %s in %s\n", "ERROR: Node type:", (int)atom->atomClass,
              "cannot have IS= or NOT= attribute:", kSetterName);
    else nodeTypeRefusal(atom, stored);
    return 0;
  }
  // This is the slot just past the last counted entry, which the allocation check has made
  // available. It is zeroed because a failed attempt may have left data in it.
  CtAtomAttr *entry = &atom->attrs[atom->attrCount];
  memset(entry, 0, sizeof(*entry));
  entry->code = stored;
  if (code == CtAtomUserFlag || code == CtAtomUserValue) {
    // Exactly one of these two lines pulls an argument, since a value is a text and a flag an int.
    // The name follows in both cases.
    const char *value = code == CtAtomUserValue ? va_arg(*ap, const char *) : nullptr;
    int flag = code == CtAtomUserFlag ? va_arg(*ap, int) : 0;
    const char *name = va_arg(*ap, const char *);
    char *nameCopy = name != nullptr ? DB_CT_STRDUP(name) : nullptr;
    char *valueCopy = value != nullptr ? DB_CT_STRDUP(value) : nullptr;
    // Either copy may have failed alone, so both are released; nothing has been put in the entry
    // yet.
    if ((name != nullptr && nameCopy == nullptr) || (value != nullptr && valueCopy == nullptr)) {
      DB_CT_FREE(nameCopy);
      DB_CT_FREE(valueCopy);
      return 0;
    }
    if (code == CtAtomUserFlag) entry->value.i = flag;
    else entry->value.text = valueCopy;
    entry->second.text = nameCopy;
  } else if (code == CtAtomIs || code == CtAtomNot) {
    if (!storeIsNot(atom, entry, ap)) return 0;
  } else if (code == CtAtomChiralityFull) {
    entry->value.i = va_arg(*ap, int);
    entry->third.chiral.modifier = (unsigned short)va_arg(*ap, int);
    entry->third.chiral.group = (unsigned short)va_arg(*ap, int);
  } else if (code == CtAtomFractionalCharge) {
    entry->value.d = va_arg(*ap, double);
    entry->third.i = va_arg(*ap, int);
  } else if (code == CtAtomMolWeight) {
    const CtRange *range = va_arg(*ap, const CtRange *);
    // Returning here is harmless to the atom, because attrCount has not been raised and the slot
    // stays unused.
    if (range == nullptr) return 0;
    double value;
    // value.i tells the two layouts apart. A range that is a single number sets it to 1 and keeps
    // the number in third.d; any other range leaves it 0 and keeps an owned copy in third.range.
    if (DB_CT_RANGE_RANGE_IS_VALUE(range, &value)) {
      entry->value.i = 1;
      entry->third.d = value;
    } else {
      entry->third.range = dbCtRangeCopy(range);
      if (entry->third.range == nullptr) return 0;
    }
  } else if (valueOpCode(code)) {
    entry->value.i = va_arg(*ap, int);
    entry->second.i = va_arg(*ap, int);
  } else {
    entry->value.i = va_arg(*ap, int);
  }
  // Count and mask change together at the very end. An entry whose bit is missing from the mask
  // would not be found by the lookups.
  atom->attrCount++;
  atom->presenceMask |= (unsigned int)stored;
  return atom->attrCount;
}

// ---- getter ----------------------------------------------------------------

int getFail(const char *code) {
  // Raises the error and returns 0, so a getter can fail with a single return statement.
  dbCtRaise("SCHEMA", code, "dbCtGetAtompAttrI");
  UTL_ERROR_ADD_TRACE("dbCtGetAtompAttrI");
  return 0;
}

template <typename T>
void put(T *out, T value) {
  // Lets a caller pass nullptr for an output it does not want; the argument must still be there.
  if (out != nullptr) *out = value;
}

// New caller-owned array of the query CTs of an IS= or NOT= entry.
int putIsNot(const CtAtomAttr *entry, int *count, CtTable ***array) {
  int n = isNotCount(entry);
  // Asks for at least one element, so that nullptr means a failed allocation and not an empty
  // list.
  CtTable **queries = (CtTable **)DB_CT_CALLOC((size_t)(n > 0 ? n : 1), sizeof(CtTable *));
  if (queries == nullptr) {
    UTL_ERROR_ADD_TRACE("GetIsNot");
    return 0;
  }
  int i = 0;
  for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) queries[i++] = node->query;
  put(count, n);
  // The array passes to the caller, but the query CTs in it still belong to the entry. Without an
  // output the array is released here.
  if (array != nullptr) *array = queries;
  else DB_CT_FREE(queries);
  return 1;
}

int getPseudo(CtTable *ct, CtAtom *atom, int code, va_list *ap, int ctLevel) {
  switch (code) {
    case CtAtomExpression: put(va_arg(*ap, CtExprNode **), atom->expression); return 1;
    case CtAtomAttrCount: put(va_arg(*ap, int *), (int)atom->attrCount); return 1;
    case CtAtomBondCount: put(va_arg(*ap, int *), (int)atom->neighbourCount); return 1;
    case CtAtomBonds: {
      // Bond numbers are worked out from the base of the bond array, so reading by atom record,
      // where ct is nullptr, fails.
      if (ct == nullptr || ct->bonds == nullptr) return getFail("NO_ATTRIBUTES");
      int *out = va_arg(*ap, int *);
      // The bond pointer's distance from that base, plus one, is the number: a pointer to the
      // third bond gives 3. The caller's array needs one place for each neighbour.
      for (int i = 0; out != nullptr && i < atom->neighbourCount; ++i)
        out[i] = (int)(atom->neighbours[i].bond - ct->bonds) + 1;
      return 1;
    }
    case CtAtomNeighbours: {
      int *out = va_arg(*ap, int *);
      // Neighbours are stored 0-based and reported 1-based.
      for (int i = 0; out != nullptr && i < atom->neighbourCount; ++i) out[i] = atom->neighbours[i].neighbour + 1;
      return 1;
    }
    case CtAtomBondOrder: {
      int *out = va_arg(*ap, int *);
      // When no orders were declared, the stored numbers are reported one higher, so a stored 0
      // reads as 1. Declared orders are returned exactly as they were set.
      int extra = atom->declaredOrderCount == 0 ? 1 : 0;
      for (int i = 0; out != nullptr && i < atom->neighbourCount; ++i) out[i] = atom->neighbours[i].order + extra;
      return 1;
    }
    case CtAtomName: {
      char **out = va_arg(*ap, char **);
      char *name = DB_CT_GET_ATOMP_NAME(atom);
      if (name == nullptr) return getFail("NO_ATTRIBUTES");
      if (out != nullptr) *out = name;
      else DB_CT_FREE(name);
      return 1;
    }
    case CtAtomCovered:
      if (isRxClass(atom->atomClass)) return getFail("NO_ATTRIBUTES");
      put(va_arg(*ap, int *), (int)atom->cover);
      return 1;
    case CtAtomNonCovering: put(va_arg(*ap, int *), (int)atom->nonCovering); return 1;
    case CtAtomRingFlag: put(va_arg(*ap, int *), (int)(atom->presenceMask & CtAtomInRing)); return 1;
    case CtAtomFreeValence: {
      int *out = va_arg(*ap, int *);
      fputs(
          "DB_CT_GET_ATOMP_ATTR(atom_pt, CtAtomFreeValence, &valence) is depricated. Use "
          "DB_CT_GET_ATOMP_FREE_VALENCES(ct atomPtr, &val)\n",
          stderr);
      int value;
      if (!dbCtAtomFreeValence(ct, atom, &value)) return 0;
      put(out, value);
      return 1;
    }
    case CtAtomDefaultValence: {
      const char *symbol =
          atom->atomClass == CtAtomElement ? DB_CT_UTL_ATOMIC_SYMBOL(atom->classValue.number) : nullptr;
      // The symbol test comes before the table access, because the atomic number minus one is the
      // index and an unknown number has no row.
      if (symbol == nullptr) return getFail("NO_ATTRIBUTES");
      put(va_arg(*ap, int *), (int)DB_CT_UTL_GET_ELEMENT_ARRAY()[atom->classValue.number - 1].defaultValence);
      return 1;
    }
    case CtAtomValue:
      switch (atom->atomClass) {
        case CtAtomElement:
        case CtAtomGeneric: break;
        case CtAtomRGroup:
        case CtAtomXGroup:
        case CtAtomAttachment:
        case CtAtomRxGroup:
          // For these classes a number below 1 means that none was given, so it is an error and
          // not a value.
          if (atom->classValue.number < 1) return getFail("NO_ATTRIBUTES");
          break;
        default: return getFail("NO_ATTRIBUTES");
      }
      put(va_arg(*ap, int *), atom->classValue.number);
      return 1;
    case CtAtomExprSimple:
      // An atom without an expression counts as simple.
      put(va_arg(*ap, int *), atom->expression == nullptr ? 1 : atom->expression->simple);
      return 1;
    case CtAtomAtomicWeight: put(va_arg(*ap, double *), dbCtAtomicWeight(atom)); return 1;
    case CtAtomMarkushClass: {
      if (atom->atomClass != CtAtomMarkushRef) return getFail("NO_ATTRIBUTES");
      MarkushDef *def = dbCtAtomMarkushDef(atom);
      // A reference without a definition reads as class 0, the same value as a definition that is
      // not classified. No classification is started here.
      put(va_arg(*ap, int *), def == nullptr ? 0 : def->markushClass);
      return 1;
    }
    case CtAtomRingBondCount: {
      // Counts the neighbours whose bond carries the ring flag at this moment; no ring search is
      // started.
      int n = 0;
      for (int i = 0; i < atom->neighbourCount; ++i)
        if (atom->neighbours[i].bond->presenceMask & CtBondInRing) ++n;
      put(va_arg(*ap, int *), n);
      return 1;
    }
    case CtAtomSmallestRing:
      // Rings are searched only when the CT is known and has no ring data yet. At level 2 a failed
      // search is passed over and the stored value is returned.
      if (ctLevel != 0 && ct != nullptr && ct->ringLevel == 0 && !DB_CT_UTL_FIND_RINGS(ct)) {
        if (ctLevel == 1) return 0;  // by any class: a failed perception fails the read
      }
      put(va_arg(*ap, int *), atom->smallestRing);
      return 1;
    case CtAtomMapNumber: put(va_arg(*ap, int *), (int)atom->mapNumber); return 1;
    default: return getFail("NO_ATTRIBUTES");
  }
}

// Codes answered with false can be set but are not readable through the shared getter, which
// reports them as missing.
bool readableByClass(const CtAtom *atom, int code) {
  unsigned int c = atom->atomClass;
  switch (code) {
    case CtAtomChirality:
    case CtAtomChiralCenter: return c == CtAtomElement || c == CtAtomGeneric;
    case CtAtomMustBeInRing:
      return c == CtAtomElement || c == CtAtomGeneric || c == CtAtomMarkushRef || c == CtAtomRxGroup;
    case CtAtomMolWeight:
    case CtAtomHtc:
    case CtAtomNtc: return false;
    default: return true;
  }
}

}  // namespace

// The getter body shared by the atom-attribute entry points; ap points at the
// arguments after the code. ctLevel: 0 by record, 1 by CT (any class), 2 by CT
// (element atoms). 0 on failure with the error raised.
static int dbCtGetAtompAttr(CtTable *ct, CtAtom *atom, int code, va_list *ap, int ctLevel) {
  // Pseudo codes leave first: they are negative and must not be used as mask bits.
  if (code < 0) return getPseudo(ct, atom, code, ap, ctLevel);
  int stored = code == CtAtomChiralityFull ? CtAtomChirality : code;
  // Inner loops of the searches land here: the mask answers most misses.
  if ((atom->presenceMask & (unsigned int)stored) == 0) return getFail("NO_ATTRIBUTES");
  // The first output is pulled untyped, because its type depends on the code. For user flags and
  // values the name is the next argument and must be pulled before the search.
  void *firstOut = va_arg(*ap, void *);
  void *secondOut = nullptr;
  const char *name = nullptr;
  if (code == CtAtomUserFlag || code == CtAtomUserValue) name = va_arg(*ap, const char *);
  int found = -1;
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code != stored) continue;
    if ((code == CtAtomUserFlag || code == CtAtomUserValue) && !sameName(entry->second.text, name)) continue;
    // Two matching entries make the value ambiguous, so the read fails. Two user flags with
    // different names are no problem, since the name was compared above.
    if (found >= 0) return getFail("NON_SIMPLE");
    found = i;
  }
  // The class is tested after the search, so an entry that is stored but not readable gives the
  // same error as an absent one.
  if (found < 0 || !readableByClass(atom, stored)) return getFail("NO_ATTRIBUTES");
  const CtAtomAttr *entry = &atom->attrs[found];
  switch (code) {
    case CtAtomUserValue: put((char **)firstOut, entry->value.text); break;
    case CtAtomIs:
    case CtAtomNot:
      secondOut = va_arg(*ap, void *);
      if (!putIsNot(entry, (int *)firstOut, (CtTable ***)secondOut)) return 0;
      break;
    case CtAtomFractionalCharge:
      put((double *)firstOut, entry->value.d);
      put(va_arg(*ap, int *), entry->third.i);
      break;
    case CtAtomChiralityFull:
      put((int *)firstOut, entry->value.i);
      put(va_arg(*ap, int *), (int)entry->third.chiral.modifier);
      put(va_arg(*ap, int *), (int)entry->third.chiral.group);
      break;
    default:
      put((int *)firstOut, entry->value.i);
      // The second output is pulled only for codes that have one, matching what the setter stored.
      if (valueOpCode(code)) put(va_arg(*ap, int *), entry->second.i);
      break;
  }
  return found + 1;
}

int dbCtCheckAtomAttrAlloc(CtAtom *atom) {
  // The limit comes from the 16-bit entry count: 65535 entries at most.
  return dbCtCheckRecordAttrAlloc(atom, kMaxAtomAttrs, "Atom", "dbCtCheckAtomAttrAlloc");
}

extern "C" {

KPX_API int DB_CT_SET_ATOMP_ATTR_E(CtAtom *atom, int code, va_list args) {
  va_list ap;
  // Works on a copy, so the caller's va_list is not advanced and remains the caller's to end.
  va_copy(ap, args);
  int result = setAtompAttr(atom, code, &ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_ATOMP_ATTR_E");
  return result;
}

KPX_API int DB_CT_SET_ATOMP_ATTR(CtAtom *atom, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  va_list ap;
  va_start(ap, code);
  int result = DB_CT_SET_ATOMP_ATTR_E(atom, code, ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_ATOMP_ATTR");
  return result;
}

KPX_API int DB_CT_GET_ATOMP_ATTR(CtAtom *atom, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  if (atom == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_ATTR");
    return 0;
  }
  va_list ap;
  va_start(ap, code);
  // Reading by record has no CT, so level 0 is passed. Values that need the bond array fail, and
  // the smallest ring is returned as stored.
  int result = dbCtGetAtompAttr(nullptr, atom, code, &ap, 0);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_ATTR");
  return result;
}

KPX_API int DB_CT_ATOMP_ATTR_EXISTS(const CtAtom *atom, int code) {
  if (atom == nullptr) return 0;
  // A negative code is returned as it is, which counts as true without looking at the atom.
  if (code < 0) return code;
  int stored = code == CtAtomChiralityFull ? CtAtomChirality : code;
  if ((atom->presenceMask & (unsigned int)stored) == 0) return 0;
  for (int i = 0; i < atom->attrCount; ++i)
    if (atom->attrs[i].code == stored) return i + 1;
  return 0;
}

KPX_API CtAtomAttr *DB_CT_GET_ATOM_ATTR_P(CtAtom *atom, int code, int nth, int *index) {
  if (atom == nullptr || index == nullptr || code < 0) return nullptr;
  int stored = code == CtAtomChiralityFull ? CtAtomChirality : code;
  if ((atom->presenceMask & (unsigned int)stored) == 0) return nullptr;
  // An nth below 1 asks for the first entry. With nth = 2 and matches at indexes 0 and 3, the
  // pointer is to index 3 and *index becomes 4.
  if (nth < 1) nth = 1;
  for (int i = 0; i < atom->attrCount; ++i) {
    if (atom->attrs[i].code == stored && --nth == 0) {
      *index = i + 1;
      // Points into the atom's own array, so it should not be kept across calls that add or delete
      // attributes.
      return &atom->attrs[i];
    }
  }
  return nullptr;
}

KPX_API int DB_CT_ATOMP_DELETE_ATTR(CtAtom *atom, int id) {
  // Entries behind the deleted one are found by position, so ids should be looked up again after a
  // deletion. CtAtomInRing is passed separately because the setter stores no entry for that mask
  // bit.
  return dbCtDeleteRecordAttr(atom, id, dbCtFreeAtomAttrValues, CtAtomInRing, "Atom", "DB_CT_ATOMP_DELETE_ATTR");
}

KPX_API int DB_CT_ALLOW_ATOM_ATTR(CtAtom *atom) {
  if (atom == nullptr) return 0;
  if (atom->atomClass == CtAtomElement || atom->atomClass == CtAtomGeneric) return 1;
  if (atom->atomClass != CtAtomMarkushRef) return 0;
  // A Markush reference qualifies only if its definition acts as a single atom, which is known
  // only after classification.
  MarkushDef *def = classifiedDef(atom);
  return def != nullptr && def->actsAsSingleAtom ? 1 : 0;
}

KPX_API int DB_CT_GET_ATOMP_ATOMIC_WEIGHT(CtAtom *atom, double *weight) {
  if (dbCtRefuseWithError() || atom == nullptr) goto fail;
  if (atom->presenceMask & CtAtomIsotope) {
    int isotopes = 0;
    for (int i = 0; i < atom->attrCount; ++i)
      if (atom->attrs[i].code == CtAtomIsotope) ++isotopes;
    // With two isotope entries there is no single weight to return, so the call fails before the
    // weight is worked out.
    if (isotopes > 1) {
      getFail("NON_SIMPLE");
      goto fail;
    }
  }
  if (weight != nullptr) *weight = dbCtAtomicWeight(atom);
  return 1;
fail:
  // Both names are traced, so the error reads as if the weight had been requested through the
  // attribute getter.
  UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_ATTR");
  UTL_ERROR_ADD_TRACE("DB_CT_GET_ATOMP_ATOMIC_WEIGHT");
  return 0;
}

KPX_API int DB_CT_SET_ANY_ATOM_ATTR_E(CtTable *ct, int n, int code, va_list args) {
  if (!dbCtAtomArgOk(ct, n, "DB_CT_SET_ANY_ATOM_ATTR_E")) return 0;
  int result = DB_CT_SET_ATOMP_ATTR_E(&ct->atoms[n - 1], code, args);
  if (result == 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_SET_ANY_ATOM_ATTR_E");
    return 0;
  }
  // Noted only after a successful set, so a refused attribute does not mark the CT as changed.
  // Setting by atom record has no CT and leaves this step to its caller.
  dbCtNoteChange(ct);
  return result;
}

KPX_API int DB_CT_SET_ANY_ATOM_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  va_list ap;
  va_start(ap, code);
  int result = DB_CT_SET_ANY_ATOM_ATTR_E(ct, n, code, ap);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_SET_ANY_ATOM_ATTR");
  return result;
}

KPX_API int DB_CT_SET_ELEM_ATOM_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_SET_ELEM_ATOM_ATTR")) return 0;
  CtAtom *atom = &ct->atoms[n - 1];
  unsigned int c = atom->atomClass;
  // Generic atoms and CtAtomRxGroup are accepted besides elements, so this test is wider than the
  // one in DB_CT_GET_ELEM_ATOM_ATTR. The rule for the code is still applied afterwards.
  if (c != CtAtomElement && c != CtAtomGeneric && c != CtAtomRxGroup) {
    fprintf(stderr, "ERROR: Atom %d not of class CtAtomElement in DB_CT_SET_ELEM_ATOM_ATTR\n", n);
    UTL_ERROR_ADD_TRACE("DB_CT_SET_ELEM_ATOM_ATTR");
    return 0;
  }
  va_list ap;
  va_start(ap, code);
  int result = DB_CT_SET_ATOMP_ATTR_E(atom, code, ap);
  va_end(ap);
  if (result == 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_SET_ELEM_ATOM_ATTR");
    return 0;
  }
  dbCtNoteChange(ct);
  return result;
}

KPX_API int DB_CT_GET_ANY_ATOM_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ANY_ATOM_ATTR")) return 0;
  va_list ap;
  va_start(ap, code);
  // Level 1 makes a failed ring search fail the read of the smallest ring.
  int result = dbCtGetAtompAttr(ct, &ct->atoms[n - 1], code, &ap, 1);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ANY_ATOM_ATTR");
  return result;
}

KPX_API int DB_CT_GET_ELEM_ATOM_ATTR(CtTable *ct, int n, int code, ...) {
  if (dbCtRefuseWithError()) return 0;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_GET_ELEM_ATOM_ATTR")) return 0;
  // Only element atoms pass, so an attribute set on a generic atom must be read with
  // DB_CT_GET_ANY_ATOM_ATTR.
  if (ct->atoms[n - 1].atomClass != CtAtomElement) {
    fprintf(stderr, "ERROR: Atom %d not of class CtAtomElement in DB_CT_GET_ELEM_ATOM_ATTR\n", n);
    UTL_ERROR_ADD_TRACE("DB_CT_GET_ELEM_ATOM_ATTR");
    return 0;
  }
  va_list ap;
  va_start(ap, code);
  int result = dbCtGetAtompAttr(ct, &ct->atoms[n - 1], code, &ap, 2);
  va_end(ap);
  if (result == 0) UTL_ERROR_ADD_TRACE("DB_CT_GET_ELEM_ATOM_ATTR");
  return result;
}

KPX_API int DB_CT_ANY_ATOM_ATTR_EXISTS(CtTable *ct, int n, int code) {
  // Answers before the atom number is checked, so a pseudo code gives 1 even for an atom that does
  // not exist.
  if (code < 0) return 1;
  if (!dbCtAtomArgOk(ct, n, "DB_CT_ANY_ATOM_ATTR_EXISTS")) return 0;
  return DB_CT_ATOMP_ATTR_EXISTS(&ct->atoms[n - 1], code);
}

KPX_API int DB_CT_ELEM_ATOM_ATTR_EXISTS(CtTable *ct, int n, int code, const char *name) {
  if (!dbCtAtomArgOk(ct, n, "DB_CT_ELEM_ATOM_ATTR_EXISTS")) return 0;
  const CtAtom *atom = &ct->atoms[n - 1];
  if (atom->atomClass != CtAtomElement) return 0;
  // Here the atom and its class have been checked first, so a pseudo code exists only on a valid
  // element atom.
  if (code < 0) return 1;
  int stored = code == CtAtomChiralityFull ? CtAtomChirality : code;
  if ((atom->presenceMask & (unsigned int)stored) == 0) return 0;
  for (int i = 0; i < atom->attrCount; ++i) {
    const CtAtomAttr *entry = &atom->attrs[i];
    if (entry->code != stored) continue;
    // A nullptr name accepts any flag or value of the code. In the getter, by contrast, nullptr
    // matches only entries stored without a name.
    if ((code == CtAtomUserFlag || code == CtAtomUserValue) && name != nullptr && !sameName(entry->second.text, name))
      continue;
    return 1;
  }
  return 0;
}

}  // extern "C"
