// CT attributes: the attribute array of a CT with its list, valence-map and
// occurrence records, the generic set, modify, get and lookup calls and the
// pseudo codes that read and write fields of the CT record.
#include "ct_internal.h"
#include "ct_attr_internal.h"
#include "ct_markush_internal.h"

#include <stdarg.h>
#include <string.h>

#include <new>
#include <vector>

namespace {

// Keeps the attributes of a CT in one growing array of typed records and provides the variadic
// calls that add, replace, find and read them. The form in a type's dbCtAttrType row decides which
// arguments are pulled from the va_list and which value members are used, so the set, modify, read
// and release code must agree for each form. Ids are array positions plus one, and ctAttrMask
// collects the stored types so that a lookup can reject an absent one without a scan. Negative
// types are pseudo codes with their own branches. Texts and valence maps are copied, while
// coordinates, list buffers and occurrence chains are adopted from the caller.
const char kSetFn[] = "DB_CT_SET_CT_ATTR";

// Module buffers lent by the valence-map read; valid until the next one.
std::vector<int> gValenceAtoms;
// Both vectors are shared by all CTs and are not shrunk here, so a lent array can be longer than
// the map it carries. Readers must go by the returned count.
std::vector<int> gValenceIndices;

// Copy of a text that may be nullptr; false only when a copy was needed and failed.
bool copyText(const char *text, char **copy) {
  *copy = nullptr;
  if (text == nullptr) return true;
  *copy = DB_CT_STRDUP(text);
  // A nullptr source has already returned true above, so nullptr at this point means that the
  // duplication failed.
  return *copy != nullptr;
}

// Walks every namespace and its definitions on each call; no count is cached that would have to be
// kept in step.
int countMarkushDefs(const CtTable *ct) {
  int count = 0;
  for (const MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (const MarkushDef *def = ns->first; def != nullptr; def = def->next) ++count;
  return count;
}

// Returns a 1-based id, or 0 when there is no such attribute. The countdown moves on matches only:
// with n = 2 and matches at indexes 1 and 4, n drops to 1 and then to 0, and the result is 5. An n
// below 1 acts like 1, so callers that want to refuse it must test it first.
int findNth(const CtTable *ct, int type, int n) {
  if ((ct->ctAttrMask & (unsigned int)type) == 0) return 0;
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == type && --n <= 0) return i + 1;
  return 0;
}

// The n-th user flag or value of that name (case ignored).
int findNthNamed(const CtTable *ct, int type, const char *name, int n) {
  // An empty name finds nothing, so a flag or value stored without a name has to be read by its
  // id.
  if (name == nullptr || name[0] == '\0' || (ct->ctAttrMask & (unsigned int)type) == 0) return 0;
  // The type is compared before the text because secondValue holds a different kind of pointer for
  // other forms, such as a coordinate array.
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == type && UTL_STR_CMP_NOCASE(ct->ctAttrs[i].secondValue.text, name) == 0 && --n <= 0)
      return i + 1;
  return 0;
}

// A valence map from the caller's arrays, checked first. Returns the entry
// array (count in *n), nullptr when refused or out of memory (*refused tells).
CtValenceMapEntry *buildValenceMap(CtTable *ct, va_list *args, int *n, bool *refused) {
  *n = va_arg(*args, int);
  // Set and modify both take their arguments through here, so the order count, atoms, valences,
  // message is the same for the two calls.
  int *atoms = va_arg(*args, int *);
  int *valences = va_arg(*args, int *);
  char **message = va_arg(*args, char **);
  char *reported = nullptr;
  *refused = false;
  // Cleared before the check, so that the caller does not read a stale text after a success.
  if (message != nullptr) *message = nullptr;
  int invalid = DB_CT_MARK_CHECK_VALENCE(ct, *n, atoms, valences, &reported);
  if (message != nullptr) *message = reported;
  // One of three signs is enough to refuse: a nonzero check result, a message, or a count below 1.
  // An empty map therefore cannot be stored.
  if (invalid || reported != nullptr || *n <= 0) {
    *refused = true;
    return nullptr;
  }
  CtValenceMapEntry *entries = (CtValenceMapEntry *)DB_CT_CALLOC((size_t)*n, sizeof(CtValenceMapEntry));
  if (entries == nullptr) return nullptr;
  for (int i = 0; i < *n; ++i) {
    // Values are narrowed to 16 bits in an array of our own, so the caller keeps its two int
    // arrays and may release them afterwards.
    entries[i].atom = (unsigned short)atoms[i];
    entries[i].valence = (unsigned short)valences[i];
  }
  return entries;
}

// For a CT with 12 atoms the accepted counts are 12 and 0, where 0 stands for no coordinates.
bool coordCountOk(const CtTable *ct, int count) {
  if (count == 0 || count == ct->atomCount) return true;
  fputs("ERROR: Wrong number of coordinates DB_CT_SET_CT_ATTR\n", stderr);
  return false;
}

// Both ends are included: with three children, 0 to 3 are accepted.
bool reactantCountOk(const CtTable *ct, int value) {
  if (value >= 0 && value <= ct->childCount) return true;
  fprintf(stderr, "ERROR: Wrong number of reactants(%d). # Parts=%d\n", value, ct->childCount);
  return false;
}

void notSettable(int type) { fprintf(stderr, "ERROR: Type %d not settable with DB_CT_SET_CT_ATTR\n", type); }

// Pseudo codes written by DB_CT_SET_CT_ATTR; 1, attrId + 1 for -12, or 0.
int setPseudo(CtTable *ct, int type, va_list *args) {
  switch (type) {
    case CtCtParent: ct->parent = va_arg(*args, CtTable *); return 1;
    case CtCtType: {
      int value = va_arg(*args, int);
      // The range test relies on the kind codes being consecutive from CtTypeCompound to
      // CtTypeMarkushPart. A new kind outside that span needs a change here and in modCtAttrV.
      if (value < CtTypeCompound || value > CtTypeMarkushPart) return 0;
      ct->kind = value;
      return 1;
    }
    case CtCtNumReactants: {
      int value = va_arg(*args, int);
      if (!reactantCountOk(ct, value)) return 0;
      ct->reactantCount = value;
      return 1;
    }
    case CtCtId: ct->id = va_arg(*args, int); return 1;
    case CtCtSlashBondNode: {
      int id = va_arg(*args, int);
      int count = va_arg(*args, int);
      int *items = va_arg(*args, int *);
      // The node is appended behind an existing list record, so the id must belong to a SLASH_BOND
      // attribute that has one. The id range is tested first because it guards the array access.
      if (id < 1 || id > ct->ctAttrCount || ct->ctAttrs[id - 1].type != CtCtSlashBond ||
          ct->ctAttrs[id - 1].value.list == nullptr)
        return 0;
      CtAttrList *node = (CtAttrList *)DB_CT_CALLOC(1, sizeof(CtAttrList));
      if (node == nullptr) return 0;
      node->itemKind = CtAttrListAtoms;
      node->count = count;
      // The array is adopted, not copied. dbCtFreeAttrList later releases it with DB_CT_FREE, so
      // the caller must not free it after a success.
      node->items = items;
      CtAttrList *tail = ct->ctAttrs[id - 1].value.list;
      while (tail->next != nullptr) tail = tail->next;
      tail->next = node;
      // The result is one more than the attribute id: adding a node to attribute 3 returns 4.
      // Subtract one before using it as an id.
      return id + 1;
    }
    default: notSettable(type); return 0;
  }
}

// Builds the record on the stack and changes the array only once all arguments are accepted and
// there is room. A failure thus leaves the count, the mask and the existing ids as they were. The
// result is the new id, 0 on failure, or -1 for a valence map that was refused.
int setCtAttrV(CtTable *ct, int type, va_list *args) {
  if (ct == nullptr) return 0;
  if (type < 0) return setPseudo(ct, type, args);
  const DbCtAttrType &row = dbCtAttrType(type);
  if (!row.generic) {
    notSettable(type);
    return 0;
  }
  CtAttribute attr;
  // Forms fill different members, so the rest must start at zero: releasing the record later also
  // frees its offset pointer.
  memset(&attr, 0, sizeof attr);
  attr.type = type;
  switch (row.form) {
    case CtAttrFormFlag: {
      attr.value.i = va_arg(*args, int);
      if (!copyText(va_arg(*args, const char *), &attr.secondValue.text)) return 0;
      break;
    }
    case CtAttrFormNamedText: {
      const char *value = va_arg(*args, const char *);
      const char *name = va_arg(*args, const char *);
      if (!copyText(value, &attr.value.text)) return 0;
      // The first copy is not yet in the array, so nothing else would release it if the second one
      // fails.
      if (!copyText(name, &attr.secondValue.text)) {
        DB_CT_FREE(attr.value.text);
        return 0;
      }
      break;
    }
    case CtAttrFormText:
      if (!copyText(va_arg(*args, const char *), &attr.value.text)) return 0;
      break;
    case CtAttrFormPoints: {
      double *points = va_arg(*args, double *);
      int count = va_arg(*args, int);
      // Tested before the pointer is taken over, so a refused array stays with the caller.
      if (!coordCountOk(ct, count)) return 0;
      attr.value.i = count;
      attr.secondValue.points = points;
      break;
    }
    case CtAttrFormValenceMap: {
      bool refused = false;
      int n = 0;
      attr.secondValue.valenceMap = buildValenceMap(ct, args, &n, &refused);
      if (refused) return -1;  // reported through the caller's message: no trace
      if (attr.secondValue.valenceMap == nullptr) return 0;
      attr.value.i = n;
      break;
    }
    case CtAttrFormOccurs: attr.value.occurs = va_arg(*args, CtOccursNode *); break;
    default: {
      CtAttrList *list = (CtAttrList *)DB_CT_CALLOC(1, sizeof(CtAttrList));
      if (list == nullptr) return 0;
      // The arguments must be pulled in this order: item kind, name, key, count, items. The three
      // pointers are stored as given and belong to the attribute once the call succeeds.
      list->itemKind = va_arg(*args, int);
      list->type = type;
      list->name = va_arg(*args, char *);
      list->key = va_arg(*args, char *);
      list->count = va_arg(*args, int);
      list->items = va_arg(*args, int *);
      attr.value.list = list;
      break;
    }
  }
  // Grow after the values are taken, so a failure adopts nothing.
  if (!dbCtCheckCtAttrAlloc(ct)) {
    // What is undone depends on who owns it. For a list only the record was allocated here,
    // coordinates and occurrence chains still belong to the caller, and the remaining forms hold
    // copies that can be released completely.
    if (dbCtAttrIsList(type)) {
      DB_CT_FREE(attr.value.list);  // the caller keeps the buffers it passed
    } else if (row.form != CtAttrFormPoints && row.form != CtAttrFormOccurs) {
      dbCtFreeCtAttrValues(&attr);
    }
    return 0;
  }
  // The struct copy moves ownership of its pointers into the array. The count after the increment
  // is also the new id, so the first attribute gets 1.
  ct->ctAttrs[ct->ctAttrCount++] = attr;
  ct->ctAttrMask |= (unsigned int)type;
  return ct->ctAttrCount;
}

// Replaces the values of an attribute in place, so its id and compound flag stay. New values are
// copied and checked before old ones are released, which keeps the attribute intact on failure.
// Lists and occurrence chains have no branch and are refused, and fewer pseudo codes are accepted
// than in setPseudo.
int modCtAttrV(CtTable *ct, int type, int id, va_list *args) {
  if (ct == nullptr) return 0;
  if (type < 0) {
    switch (type) {
      case CtCtParent: ct->parent = va_arg(*args, CtTable *); return 1;
      case CtCtType: {
        int value = va_arg(*args, int);
        if (value < CtTypeCompound || value > CtTypeMarkushPart) {
          fprintf(stderr, "ERROR: CtType %d is undefined.\n", value);
          return 0;
        }
        ct->kind = value;
        return 1;
      }
      case CtCtNumReactants: {
        int value = va_arg(*args, int);
        // CtTypeCompound is the kind for which readPseudo returns the stored count; for other
        // kinds it reports -1.
        if (ct->kind != CtTypeCompound) {
          fputs("ERROR: Reactants number can be set only for reactions.\n", stderr);
          return 0;
        }
        if (!reactantCountOk(ct, value)) return 0;
        ct->reactantCount = value;
        return 1;
      }
      default: notSettable(type); return 0;
    }
  }
  if (id < 1 || id > ct->ctAttrCount) {
    fprintf(stderr, "ERROR: Id %d is not a valid attribute ID.\n", id);
    return 0;
  }
  CtAttribute *attr = &ct->ctAttrs[id - 1];
  // The type fixes which value members are in use. Without this test a text could be written over
  // a list pointer, for example.
  if (attr->type != type) {
    fprintf(stderr, "ERROR: Type %d does not match type of attribute %d.\n", type, id);
    return 0;
  }
  const DbCtAttrType &row = dbCtAttrType(type);
  // A type that is not generic is mapped to CtAttrFormNone and so ends in the refusal of the
  // default branch.
  switch (row.generic ? row.form : CtAttrFormNone) {
    case CtAttrFormNamedText: {
      const char *value = va_arg(*args, const char *);
      const char *name = va_arg(*args, const char *);
      char *valueCopy = nullptr, *nameCopy = nullptr;
      if (!copyText(value, &valueCopy)) return 0;
      if (!copyText(name, &nameCopy)) {
        DB_CT_FREE(valueCopy);
        return 0;
      }
      DB_CT_FREE(attr->value.text);
      DB_CT_FREE(attr->secondValue.text);
      attr->value.text = valueCopy;
      attr->secondValue.text = nameCopy;
      return id;
    }
    case CtAttrFormFlag: {
      int value = va_arg(*args, int);
      char *nameCopy = nullptr;
      if (!copyText(va_arg(*args, const char *), &nameCopy)) return 0;
      // The copy was made before this release, so a caller may pass back the very name it got from
      // a getter.
      DB_CT_FREE(attr->secondValue.text);
      attr->value.i = value;
      attr->secondValue.text = nameCopy;
      return id;
    }
    case CtAttrFormText: {
      char *copy = nullptr;
      if (!copyText(va_arg(*args, const char *), &copy)) return 0;
      // A name may be cleared; registry and reaction ids may not.
      if (copy == nullptr && type != CtCtName) return 0;
      DB_CT_FREE(attr->value.text);
      attr->value.text = copy;
      return id;
    }
    case CtAttrFormPoints: {
      double *points = va_arg(*args, double *);
      int count = va_arg(*args, int);
      if (!coordCountOk(ct, count)) return 0;
      // The replaced array belongs to the attribute: release it.
      if (attr->secondValue.points != points) DB_CT_FREE(attr->secondValue.points);
      attr->value.i = count;
      attr->secondValue.points = points;
      return id;
    }
    case CtAttrFormValenceMap: {
      bool refused = false;
      int n = 0;
      CtValenceMapEntry *entries = buildValenceMap(ct, args, &n, &refused);
      if (refused) return -1;
      if (entries == nullptr) return 0;
      // Reached only with a complete new map; a refusal or failed allocation has returned above
      // with the old map still in place.
      DB_CT_FREE(attr->secondValue.valenceMap);
      attr->secondValue.valenceMap = entries;
      attr->value.i = n;
      return id;
    }
    default: notSettable(type); return 0;
  }
}

// Set nodes of a SLASH_BOND list: the n-th behind the list record, the
// record itself for n = 1 when it has none.
int readSlashNode(CtTable *ct, va_list *args) {
  int id = va_arg(*args, int);
  int n = va_arg(*args, int);
  int *count = va_arg(*args, int *);
  int **items = va_arg(*args, int **);
  if (id < 1 || id > ct->ctAttrCount || ct->ctAttrs[id - 1].type != CtCtSlashBond || n < 1) return 0;
  CtAttrList *list = ct->ctAttrs[id - 1].value.list;
  if (list == nullptr) return 0;
  CtAttrList *node = list->next;
  // With two nodes behind the record, n = 1 and n = 2 give those nodes and n = 3 gives 0. With
  // none behind it, n = 1 gives the record's own items and n = 2 gives 0.
  if (node == nullptr && n == 1) {
    node = list;
  } else {
    for (int i = 1; node != nullptr && i < n; ++i) node = node->next;
  }
  if (node == nullptr) return 0;
  if (count != nullptr) *count = node->count;
  if (items != nullptr) *items = node->items;
  return 1;
}

// The parent and the slash nodes come first because their output arguments have other types. The
// remaining codes share a single int pointer, which is why it can be pulled before the switch.
int readPseudo(CtTable *ct, int code, va_list *args) {
  if (code == CtCtParent) {
    CtTable **out = va_arg(*args, CtTable **);
    if (out != nullptr) *out = ct->parent;
    return 1;
  }
  if (code == CtCtSlashBondNode) return readSlashNode(ct, args);
  int *out = va_arg(*args, int *);
  int value = 0;
  switch (code) {
    case CtCtNumAttrs: value = ct->ctAttrCount; break;
    case CtCtNormState: value = ct->normState; break;
    case CtCtNumAtoms: value = ct->atomCount; break;
    case CtCtNumBonds: value = ct->bondCount; break;
    case CtCtNumMarkushDefs: value = countMarkushDefs(ct); break;
    case CtCtType: value = ct->kind; break;
    // A CT that is not a compound counts as one part, whatever childCount holds.
    case CtCtNumParts: value = ct->kind == CtTypeCompound ? ct->childCount : 1; break;
    case CtCtNumReactants: value = ct->kind == CtTypeCompound ? ct->reactantCount : -1; break;
    case CtCtId: value = ct->id; break;
    case CtCtNumRings:
    case CtCtNumFrags:
    case CtCtSmallestRing:
    case CtCtStructureHash:
    case CtCtNumAromRings:
      // These values come from a helper that can fail. In that case the caller's output is left
      // untouched.
      if (!dbCtReadComputedCtAttr(ct, code, &value)) return 0;
      break;
    default: return 0;
  }
  if (out != nullptr) *out = value;
  return 1;
}

// Keeps at least three elements, so data() points to real storage even for an empty map. The
// vectors grow only when too short: a map of 2 after one of 10 needs no allocation.
bool growValenceBuffers(size_t n) {
  return utlTryAlloc([&] {
    size_t size = n < 3 ? 3 : n;
    if (gValenceAtoms.size() < size) gValenceAtoms.resize(size);
    if (gValenceIndices.size() < size) gValenceIndices.resize(size);
  });
}

// Reads one stored attribute record into the caller's outputs.
int readStored(const CtAttribute *attr, va_list *args) {
  // Pointers handed out here still belong to the attribute and go stale when it is modified or
  // removed. An output may be nullptr, but the argument itself must be passed, because each one is
  // pulled from the va_list in turn.
  const DbCtAttrType &row = dbCtAttrType(attr->type);
  switch (row.generic ? row.form : CtAttrFormNone) {
    case CtAttrFormFlag: {
      int *value = va_arg(*args, int *);
      char **name = va_arg(*args, char **);
      if (value != nullptr) *value = attr->value.i;
      if (name != nullptr) *name = attr->secondValue.text;
      return 1;
    }
    case CtAttrFormNamedText: {
      char **value = va_arg(*args, char **);
      char **name = va_arg(*args, char **);
      if (value != nullptr) *value = attr->value.text;
      if (name != nullptr) *name = attr->secondValue.text;
      return 1;
    }
    case CtAttrFormText: {
      char **text = va_arg(*args, char **);
      if (text != nullptr) *text = attr->value.text;
      return 1;
    }
    case CtAttrFormPoints: {
      double **points = va_arg(*args, double **);
      int *count = va_arg(*args, int *);
      if (points != nullptr) *points = attr->secondValue.points;
      if (count != nullptr) *count = attr->value.i;
      return 1;
    }
    case CtAttrFormOccurs: {
      CtOccursNode **first = va_arg(*args, CtOccursNode **);
      if (first != nullptr) *first = attr->value.occurs;
      return 1;
    }
    case CtAttrFormValenceMap: {
      int *count = va_arg(*args, int *);
      int **atoms = va_arg(*args, int **);
      int **valences = va_arg(*args, int **);
      int n = attr->value.i > 0 ? attr->value.i : 0;
      if (!growValenceBuffers((size_t)n)) {
        utlAllocFailed("getCtAttribute", kDbCtAttrAlloc);
        UTL_ERROR_ADD_TRACE("getCtAttribute");
        return 0;
      }
      for (int i = 0; i < n; ++i) {
        // The stored 16-bit entries are spread into two int arrays, the shape in which the setter
        // takes them.
        gValenceAtoms[(size_t)i] = attr->secondValue.valenceMap[i].atom;
        gValenceIndices[(size_t)i] = attr->secondValue.valenceMap[i].valence;
      }
      if (count != nullptr) *count = n;
      if (atoms != nullptr) *atoms = gValenceAtoms.data();
      if (valences != nullptr) *valences = gValenceIndices.data();
      return 1;
    }
    default: {
      // Types that are not generic land here as well, so the list test must come before value.list
      // is read.
      if (!dbCtAttrIsList(attr->type)) return 0;
      int *itemKind = va_arg(*args, int *);
      char **name = va_arg(*args, char **);
      char **key = va_arg(*args, char **);
      int *count = va_arg(*args, int *);
      int **items = va_arg(*args, int **);
      const CtAttrList *list = attr->value.list;
      if (list == nullptr) return 0;
      if (itemKind != nullptr) *itemKind = list->itemKind;
      if (name != nullptr) *name = list->name;
      if (key != nullptr) *key = list->key;
      if (count != nullptr) *count = list->count;
      if (items != nullptr) *items = list->items;
      return 1;
    }
  }
}

}  // namespace

// The reader behind the getters: a negative idOrCode reads type as a pseudo
// code, else attribute idOrCode (1-based), which must have that type.
static int getCtAttribute(CtTable *ct, int idOrCode, int type, va_list *args) {
  if (ct == nullptr) return 0;
  if (idOrCode < 0) return readPseudo(ct, type, args);
  // Negative values have gone to the pseudo codes, so the lower test catches zero.
  if (idOrCode < 1 || idOrCode > ct->ctAttrCount) return 0;
  const CtAttribute *attr = &ct->ctAttrs[idOrCode - 1];
  if (attr->type != type) return 0;
  return readStored(attr, args) ? idOrCode : 0;
}

// ---- Internals shared with deletion ------------------------------------------

void dbCtFreeAttrList(CtAttrList *list) {
  // The next pointer is saved before the node is freed. Name, key and items go with each node, so
  // no two nodes may share one of these buffers.
  while (list != nullptr) {
    CtAttrList *next = list->next;
    DB_CT_FREE(list->name);
    DB_CT_FREE(list->key);
    DB_CT_FREE(list->items);
    DB_CT_FREE(list);
    list = next;
  }
}

void dbCtFreeOccursChain(CtOccursNode *node) {
  while (node != nullptr) {
    CtOccursNode *next = node->next;
    // A value list has a second allocation inside its payload, which must go before the payload. A
    // bounds payload holds its two numbers directly.
    if (node->kind == CtOccursValueList && node->payload != nullptr)
      DB_CT_FREE(((CtOccursValues *)node->payload)->values);
    DB_CT_FREE(node->payload);
    DB_CT_FREE(node);
    node = next;
  }
}

void dbCtFreeCtAttrValues(CtAttribute *attr) {
  if (attr == nullptr) return;
  // Only the form is looked at, not the generic flag, so records that the set call would refuse
  // are released too.
  switch (dbCtAttrType(attr->type).form) {
    case CtAttrFormNamedText:
      DB_CT_FREE(attr->value.text);
      DB_CT_FREE(attr->secondValue.text);
      break;
    case CtAttrFormFlag: DB_CT_FREE(attr->secondValue.text); break;
    case CtAttrFormText: DB_CT_FREE(attr->value.text); break;
    case CtAttrFormPoints:
    case CtAttrFormValenceMap: DB_CT_FREE(attr->secondValue.ptr); break;
    case CtAttrFormOccurs: dbCtFreeOccursChain(attr->value.occurs); break;
    case CtAttrFormList:
    case CtAttrFormPairList:
    case CtAttrFormSetList: dbCtFreeAttrList(attr->value.list); break;
    default: break;
  }
  DB_CT_FREE(attr->offset);  // the offset record an image carried with it
  // The record may stay in the array for a moment, so it must not keep pointers to freed memory.
  attr->offset = nullptr;
  attr->value.ptr = nullptr;
  attr->secondValue.ptr = nullptr;
}

// Returns 1 when there is room for one more record. The capacity grows by four, so a full array of
// 8 becomes 12. The array may move, which makes pointers to its records obtained earlier invalid.
int dbCtCheckCtAttrAlloc(CtTable *ct) {
  if (ct->ctAttrCount < ct->ctAttrCapacity && ct->ctAttrs != nullptr) return 1;
  CtAttribute *grown = (CtAttribute *)DB_CT_RECALLOC(ct->ctAttrs, sizeof(CtAttribute) * (size_t)ct->ctAttrCapacity,
                                                     sizeof(CtAttribute) * 4);
  if (grown == nullptr) {
    UTL_ERROR_ADD_TRACE("dbCtCheckCtAttrAlloc");
    return 0;
  }
  ct->ctAttrs = grown;
  ct->ctAttrCapacity += 4;
  return 1;
}

// Built from scratch because another attribute of the same type may remain, so the bit of a
// removed one cannot simply be cleared.
void dbCtRebuildCtAttrMask(CtTable *ct) {
  unsigned int mask = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) mask |= (unsigned int)ct->ctAttrs[i].type;
  ct->ctAttrMask = mask;
}

// The index is 0-based and must be valid; it is not tested here. Removing index 1 of 5 moves three
// records down, so former ids 3 to 5 become 2 to 4 and ids kept by callers go stale.
void dbCtRemoveCtAttr(CtTable *ct, int index) {
  dbCtFreeCtAttrValues(&ct->ctAttrs[index]);
  memmove(&ct->ctAttrs[index], &ct->ctAttrs[index + 1], sizeof(CtAttribute) * (size_t)(ct->ctAttrCount - index - 1));
  --ct->ctAttrCount;
  // After the move the last slot still holds a duplicate of the record before it, including its
  // owned pointers. Zeroing it leaves one owner.
  memset(&ct->ctAttrs[ct->ctAttrCount], 0, sizeof(CtAttribute));
  dbCtRebuildCtAttrMask(ct);
}

extern "C" {

KPX_API int DB_CT_SET_CT_ATTR(CtTable *ct, int type, ...) {
  va_list args;
  va_start(args, type);
  int result = setCtAttrV(ct, type, &args);
  va_end(args);
  // A refused valence map has been reported through the caller's message, so it becomes 0 without
  // an error trace.
  if (result < 0) return 0;
  if (result == 0) UTL_ERROR_ADD_TRACE(kSetFn);
  return result;
}

KPX_API int DB_CT_MOD_CT_ATTR_BY_ID(CtTable *ct, int type, int id, ...) {
  va_list args;
  va_start(args, id);
  int result = modCtAttrV(ct, type, id, &args);
  va_end(args);
  if (result < 0) return 0;
  if (result == 0) UTL_ERROR_ADD_TRACE(kSetFn);
  return result;
}

KPX_API int DB_CT_GET_CT_ATTR(CtTable *ct, int type, ...) {
  if (ct == nullptr) return 0;
  va_list args;
  va_start(args, type);
  int result = 0;
  // User flags and values are looked up by name. The arguments are the output and then the name,
  // unlike the read by id, where the name is an output too.
  if (type == CtCtUserFlag || type == CtCtUserValue) {
    void *value = va_arg(args, void *);
    const char *name = va_arg(args, const char *);
    int id = findNthNamed(ct, type, name, 1);
    // The id is returned even without an output pointer, so the call can also serve as a test for
    // the name.
    if (id != 0 && value != nullptr) {
      if (type == CtCtUserFlag) *(int *)value = ct->ctAttrs[id - 1].value.i;
      else *(char **)value = ct->ctAttrs[id - 1].value.text;
    }
    result = id;
  } else if (type < 0) {
    result = getCtAttribute(ct, -1, type, &args);
  } else {
    int id = findNth(ct, type, 1);
    result = id != 0 ? getCtAttribute(ct, id, type, &args) : 0;
  }
  va_end(args);
  return result;
}

KPX_API int DB_CT_GET_CT_ATTR_BY_ID(CtTable *ct, int id, int type, ...) {
  va_list args;
  va_start(args, type);
  int result = getCtAttribute(ct, id, type, &args);
  va_end(args);
  return result;
}

KPX_API int DB_CT_GET_NTH_CT_ATTR(CtTable *ct, int type, int n, ...) {
  if (ct == nullptr) return 0;
  va_list args;
  va_start(args, n);
  int result = 0;
  if (type == CtCtUserFlag || type == CtCtUserValue) {
    void *value = va_arg(args, void *);
    const char *name = va_arg(args, const char *);
    // The test on n is needed because the finders treat anything below 1 as 1.
    int id = n >= 1 ? findNthNamed(ct, type, name, n) : 0;
    if (id != 0 && value != nullptr) {
      if (type == CtCtUserFlag) *(int *)value = ct->ctAttrs[id - 1].value.i;
      else *(char **)value = ct->ctAttrs[id - 1].value.text;
    }
    result = id;
  } else if (type < 0) {
    // A pseudo code has one value per CT, so there is no second one to read.
    result = n == 1 ? getCtAttribute(ct, -1, type, &args) : 0;
  } else {
    int id = n >= 1 ? findNth(ct, type, n) : 0;
    result = id != 0 ? getCtAttribute(ct, id, type, &args) : 0;
  }
  va_end(args);
  return result;
}

KPX_API int DB_CT_GET_CT_NATTR_ID(CtTable *ct, int type, int n) {
  if (ct == nullptr || type < 1) return 0;
  // Here a small n is accepted on purpose: 0 and negative numbers ask for the first attribute.
  return findNth(ct, type, n < 2 ? 1 : n);
}

KPX_API int DB_CT_CT_ATTR_EXISTS(CtTable *ct, int type) {
  // Pseudo codes are not stored as attributes. The code itself comes back as a nonzero answer,
  // before the CT is even looked at.
  if (type < 0) return type;
  if (ct == nullptr || type == 0) return 0;
  return findNth(ct, type, 1);
}

KPX_API int DB_CT_SET_COMPOUND_ATTR(CtTable *ct, int id) {
  if (ct == nullptr || id < 1 || id > ct->ctAttrCount) return 0;
  CtAttribute *attr = &ct->ctAttrs[id - 1];
  // Types bound to atoms cannot describe the compound as a whole, so they are refused and their
  // flag stays as it is.
  if (dbCtAttrType(attr->type).atomBound) {
    fputs("Attribute type not allowed as compound attribute.\n", stderr);
    UTL_ERROR_ADD_TRACE("DB_CT_SET_COMPOUND_ATTR");
    return 0;
  }
  attr->compound = 1;
  return 1;
}

KPX_API int DB_CT_IS_COMPOUND_ATTR(CtTable *ct, int id) {
  // A bad id gives 0 as well, so the result does not tell it apart from an attribute that is not
  // marked.
  if (ct == nullptr || id < 1 || id > ct->ctAttrCount) return 0;
  return ct->ctAttrs[id - 1].compound;
}

// A given prev wins over head. Its old next pointer is overwritten, so prev should be the tail of
// the chain.
static void linkOccursNode(CtOccursNode *node, CtOccursNode **head, CtOccursNode *prev) {
  if (prev != nullptr) prev->next = node;
  else if (head != nullptr) *head = node;
}

KPX_API CtOccursNode *DB_CT_ATTR_RANGE_ALLOC(int n, const int *values, CtOccursNode **head, CtOccursNode *prev) {
  if (n < 0 || (n > 0 && values == nullptr)) return nullptr;
  CtOccursNode *node = (CtOccursNode *)DB_CT_CALLOC(1, sizeof(CtOccursNode));
  CtOccursValues *payload = (CtOccursValues *)DB_CT_CALLOC(1, sizeof(CtOccursValues));
  int *copy = n > 0 ? (int *)DB_CT_ALLOC(sizeof(int) * (size_t)n) : nullptr;
  // The three allocations are checked together, and the node is linked only after that, so the
  // chain does not change on failure. With n = 0 no value array is needed and its nullptr is not
  // an error.
  if (node == nullptr || payload == nullptr || (n > 0 && copy == nullptr)) {
    DB_CT_FREE(node);
    DB_CT_FREE(payload);
    DB_CT_FREE(copy);
    return nullptr;
  }
  if (n > 0) memcpy(copy, values, sizeof(int) * (size_t)n);
  payload->count = n;
  payload->values = copy;
  node->kind = CtOccursValueList;
  node->payload = payload;
  linkOccursNode(node, head, prev);
  return node;
}

// Reads exactly two numbers, low and then high, and stores them as given. The node has the same
// layout as a value list node and differs by its kind, which dbCtFreeOccursChain relies on.
KPX_API CtOccursNode *DB_CT_ATTR_BOUNDS_ALLOC(const int *bounds, CtOccursNode **head, CtOccursNode *prev) {
  if (bounds == nullptr) return nullptr;
  CtOccursNode *node = (CtOccursNode *)DB_CT_CALLOC(1, sizeof(CtOccursNode));
  CtOccursBoundsRec *payload = (CtOccursBoundsRec *)DB_CT_CALLOC(1, sizeof(CtOccursBoundsRec));
  if (node == nullptr || payload == nullptr) {
    DB_CT_FREE(node);
    DB_CT_FREE(payload);
    return nullptr;
  }
  payload->low = bounds[0];
  payload->high = bounds[1];
  node->kind = CtOccursBounds;
  node->payload = payload;
  linkOccursNode(node, head, prev);
  return node;
}

}  // extern "C"
