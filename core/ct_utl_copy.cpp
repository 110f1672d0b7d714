/* Copies of connection tables: whole and subset copies, atoms, atom and bond
 * attribute lists, Markush definitions and CT attributes.
 *
 * The whole copy is the workhorse of the other subsystems: it fills the new
 * arrays directly (one allocation per array) instead of going through the
 * variadic setters once per attribute. */
#include "core/ct_utl_internal.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <unordered_set>
#include <vector>

#include "core/ct_attr_internal.h"
#include "core/ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"

namespace {

const int kMaxCopyDepth = 8;

// Nesting depth of DB_CT_UTL_COPY_CT and one selection array per depth. They
// live as long as the process and are lent to callers, so they are not on
// the tracked heap.
int gCopyDepth = -1;
std::vector<int> gSelection[kMaxCopyDepth];

int gIsNotDefaultCover = 0;

char *copyText(const char *text, bool *ok) {
  if (text == NULL) return NULL;
  char *copy = DB_CT_STRDUP(text);
  if (copy == NULL) *ok = false;
  return copy;
}

// ---- atom attribute entries ---------------------------------------------------

void freeIsNotChain(CtIsNotNode *node) {
  while (node != NULL) {
    CtIsNotNode *next = node->next;
    DB_CT_DELETE_CT(node->query);
    DB_CT_FREE(node->text);
    DB_CT_FREE(node);
    node = next;
  }
}

// Node by node; the query CTs are duplicated with flags 0.
CtIsNotNode *copyIsNotChain(const CtIsNotNode *src, bool *ok) {
  CtIsNotNode *first = NULL, *last = NULL;
  int cover = gIsNotDefaultCover;
  for (; src != NULL; src = src->next) {
    CtIsNotNode *node = (CtIsNotNode *)DB_CT_CALLOC(1, sizeof(CtIsNotNode));
    if (node == NULL) goto fail;
    if (last == NULL)
      first = node;
    else
      last->next = node;
    last = node;
    if (src->query != NULL) {
      node->query = DB_CT_UTL_DUP_CT(src->query, 0);
      if (node->query == NULL) goto fail;
      if (cover != 0)
        for (int i = 0; i < node->query->atomCount; ++i) node->query->atoms[i].cover = (unsigned char)cover;
    }
    // A missing cached text stays missing: the KPX writer makes and caches it
    // when it writes the node (it is not part of the core).
    node->text = copyText(src->text, ok);
    if (!*ok) goto fail;
  }
  return first;
fail:
  *ok = false;
  freeIsNotChain(first);
  UTL_ERROR_ADD_TRACE("dbCtUtlCopyNotIs");
  return NULL;
}

// dst receives a copy of src; on failure dst owns what was copied so far.
bool copyAtomEntry(const CtAtomAttr *src, CtAtomAttr *dst) {
  *dst = *src;
  bool ok = true;
  switch (src->code) {
    case CtAtomUserFlag:
      dst->second.text = copyText(src->second.text, &ok);
      break;
    case CtAtomUserValue:
      dst->second.text = NULL;
      dst->value.text = copyText(src->value.text, &ok);
      if (ok) dst->second.text = copyText(src->second.text, &ok);
      break;
    case CtAtomIs:
    case CtAtomNot:
      dst->value.isNot = copyIsNotChain(src->value.isNot, &ok);
      break;
    case CtAtomMolWeight:
      // Each entry owns its range.
      if (src->value.i == 0 && src->third.range != NULL) {
        dst->third.range = dbCtRangeCopy(src->third.range);
        ok = dst->third.range != NULL;
      }
      break;
    default:
      break;
  }
  return ok;
}

bool copyBondEntry(const CtBondAttr *src, CtBondAttr *dst) {
  *dst = *src;
  bool ok = true;
  switch (src->code) {
    case CtBondUserFlag:
      dst->second.text = copyText(src->second.text, &ok);
      break;
    case CtBondUserValue:
      dst->second.text = NULL;
      dst->value.text = copyText(src->value.text, &ok);
      if (ok) dst->second.text = copyText(src->second.text, &ok);
      break;
    case CtBondUserType:
      dst->value.text = copyText(src->value.text, &ok);
      break;
    default:
      break;
  }
  return ok;
}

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
    for (int bit = 0; bit < 4; ++bit)
      if (mask & (1u << bit)) values[n++] = bit + 1;
  }
  if (n == 0) return true;
  CtBondAttr *attrs = (CtBondAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtBondAttr));
  CtExprChild leaves[4];
  for (int i = 0; attrs != NULL && i < n; ++i) {
    attrs[i].code = CtBondTypeTerm;
    attrs[i].value.i = values[i];
    leaves[i].kind = CtExprLeaf;
    leaves[i].value.leaf = i + 1;
  }
  CtExprNode *expression = attrs != NULL ? DB_CT_EXPR_ARRAY_ADD(n == 1 ? CtExprAnd : CtExprOr, leaves, n) : NULL;
  if (expression == NULL) {
    DB_CT_FREE(attrs);
    return false;
  }
  dst->attrs = attrs;
  dst->attrCount = (unsigned char)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  dst->simpleType = dbCtBondMaskFromTerms(dst);
  return true;
}

// ---- CT attributes ---------------------------------------------------------------------

struct Selection {
  bool identity;
  std::vector<int> atomOf;     // 0-based source atom -> 0-based new atom, -1
  const int *bondMap;          // 0-based source bond -> 0-based new bond, -1
  int bondCount;
};

// New 1-based number of a 1-based member, 0 when not selected.
int mapMember(const Selection &sel, int kind, int member) {
  if (sel.identity) return member;
  if (kind == CtAttrListAtoms) {
    if (member < 1 || member > (int)sel.atomOf.size()) return 0;
    return sel.atomOf[(size_t)member - 1] + 1;
  }
  if (kind == CtAttrListBonds) {
    if (sel.bondMap == NULL) return member;
    if (member < 1 || member > sel.bondCount) return 0;
    return sel.bondMap[member - 1] + 1;
  }
  return member;  // parts and fragments are not renumbered by an atom selection
}

bool keyNamesAtom(int type) {
  return type == CtCtSlashBond || type == CtCtDativeBond || type == CtCtDCharge;
}

enum ListRule { ListAny, ListAll };

// Copies a list with its chain. The first member list keeps its selected
// members (ListAny) or requires all of them (ListAll); chained lists keep
// their length with unselected slots 0. *drop tells that the rule removed it.
CtAttrList *copyList(const CtAttrList *src, const Selection &sel, ListRule rule, bool *drop, bool *ok) {
  *drop = false;
  CtAttrList *first = NULL, **link = &first;
  for (const CtAttrList *node = src; node != NULL; node = node->next) {
    bool head = node == src;
    CtAttrList *copy = (CtAttrList *)DB_CT_CALLOC(1, sizeof(CtAttrList));
    if (copy == NULL) goto fail;
    *link = copy;
    link = &copy->next;
    copy->itemKind = node->itemKind;
    copy->type = node->type;
    copy->name = copyText(node->name, ok);
    if (!*ok) goto fail;
    copy->key = copyText(node->key, ok);
    if (!*ok) goto fail;
    if (head && !sel.identity && keyNamesAtom(node->type) && node->key != NULL) {
      char *end = NULL;
      long atom = strtol(node->key, &end, 10);
      if (end != node->key && *end == '\0') {
        int mapped = mapMember(sel, CtAttrListAtoms, (int)atom);
        if (mapped == 0) {
          *drop = true;
          break;
        }
        char buffer[16];
        snprintf(buffer, sizeof buffer, "%d", mapped);
        DB_CT_FREE(copy->key);
        copy->key = copyText(buffer, ok);
        if (!*ok) goto fail;
      }
    }
    int count = node->count > 0 && node->items != NULL ? node->count : 0;
    if (count > 0) {
      copy->items = (int *)DB_CT_CALLOC((size_t)count, sizeof(int));
      if (copy->items == NULL) goto fail;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      int mapped = mapMember(sel, node->itemKind, node->items[i]);
      if (sel.identity) {
        copy->items[kept++] = node->items[i];  // a whole copy keeps every slot as it is
      } else if (!head) {
        copy->items[i] = mapped;
      } else if (mapped != 0) {
        copy->items[kept++] = mapped;
      } else if (rule == ListAll) {
        *drop = true;
        break;
      }
    }
    if (*drop) break;
    copy->count = head || sel.identity ? kept : count;
    if (head && rule == ListAny && kept == 0 && !sel.identity) {
      *drop = true;
      break;
    }
  }
  if (*drop) {
    dbCtFreeAttrList(first);
    return NULL;
  }
  return first;
fail:
  *ok = false;
  dbCtFreeAttrList(first);
  return NULL;
}

CtOccursNode *copyOccurs(const CtOccursNode *src, bool *ok) {
  CtOccursNode *first = NULL, **link = &first;
  for (; src != NULL; src = src->next) {
    CtOccursNode *node = (CtOccursNode *)DB_CT_CALLOC(1, sizeof(CtOccursNode));
    if (node == NULL) goto fail;
    *link = node;
    link = &node->next;
    node->kind = src->kind;
    if (src->kind == CtOccursValueList && src->payload != NULL) {
      const CtOccursValues *values = (const CtOccursValues *)src->payload;
      CtOccursValues *copy = (CtOccursValues *)DB_CT_CALLOC(1, sizeof(CtOccursValues));
      if (copy == NULL) goto fail;
      node->payload = copy;
      if (values->count > 0 && values->values != NULL) {
        copy->values = (int *)DB_CT_ALLOC(sizeof(int) * (size_t)values->count);
        if (copy->values == NULL) goto fail;
        memcpy(copy->values, values->values, sizeof(int) * (size_t)values->count);
        copy->count = values->count;
      }
    } else if (src->kind == CtOccursBounds && src->payload != NULL) {
      CtOccursBoundsRec *copy = (CtOccursBoundsRec *)DB_CT_ALLOC(sizeof(CtOccursBoundsRec));
      if (copy == NULL) goto fail;
      *copy = *(const CtOccursBoundsRec *)src->payload;
      node->payload = copy;
    }
  }
  return first;
fail:
  *ok = false;
  dbCtFreeOccursChain(first);
  return NULL;
}

bool isAllMembersList(int type) {
  switch (type) {
    case CtCtPolyTotal: case CtCtWedgeUp: case CtCtWedgeDown: case CtCtWedgeEither:
    case CtCtSlashBond: case CtCtDativeBond: case CtCtDCharge:
      return true;
    default:
      return false;
  }
}

int attrFail(int place) {
  char trace[48];
  snprintf(trace, sizeof trace, "dbCtUtlCopyCtAttrs (%d)", place);
  UTL_ERROR_ADD_TRACE(trace);
  return 0;
}

// ---- Markush definitions -------------------------------------------------------------

MarkushDef *copyMarkushDef(CtTable *srcCt, MarkushDef *def, CtTable *dstCt, bool *refused) {
  *refused = false;
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(dstCt, def->nameSpace != NULL ? def->nameSpace->name : NULL);
  if (ns == NULL) return NULL;
  MarkushDef *copy = DB_CT_CREATE_MARKUSH_DEF(ns, dstCt, def->name);
  if (copy == NULL) {
    *refused = !UTL_ERROR_IS_SET();
    return NULL;
  }
  copy->markushClass = def->markushClass;
  copy->actsAsSingleAtom = def->actsAsSingleAtom;
  if (def->partCount > 0 && def->parts != NULL) {
    copy->parts = (CtTable **)DB_CT_CALLOC((size_t)def->partCount, sizeof(CtTable *));
    if (copy->parts == NULL) goto fail;
    copy->partCount = def->partCount;
    for (int i = 0; i < def->partCount; ++i) {
      CtTable *part = def->parts[i];
      if (part == NULL) continue;
      copy->parts[i] = DB_CT_UTL_DUP_CT(part, 2);
      if (copy->parts[i] == NULL) goto fail;
      copy->parts[i]->kind = CtTypeMarkushPart;
      if (part->parent != NULL && part->parent == srcCt) copy->parts[i]->parent = dstCt;
    }
  }
  return copy;
fail:
  UTL_ERROR_PUSH();
  DB_CT_DELETE_MARKUSH(copy, NULL);
  UTL_ERROR_POP();
  return NULL;
}

void collectInlineRefs(CtTable *ct, std::unordered_set<const MarkushDef *> &refs) {
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass == CtAtomMarkushRef && atom->classValue.name == NULL) {
      MarkushDef *def = dbCtAtomMarkushDef(atom);
      if (def != NULL) refs.insert(def);
    }
  }
}

int copyDefsOf(CtTable *src, CtTable *dst, std::unordered_set<const MarkushDef *> &inlineRefs) {
  collectInlineRefs(src, inlineRefs);
  for (MarkushNamespace *ns = src->markushNamespaces; ns != NULL; ns = ns->next) {
    for (MarkushDef *def = ns->first; def != NULL; def = def->next) {
      // In-line definitions of atoms come with the atom copy.
      if (def->name == NULL && inlineRefs.count(def) != 0) continue;
      bool refused = false;
      if (copyMarkushDef(src, def, dst, &refused) == NULL && !refused) return 0;
    }
  }
  if (src->kind == CtTypeCompound)
    for (int i = 0; i < src->childCount; ++i)
      if (src->children[i] != NULL && !copyDefsOf(src->children[i], dst, inlineRefs)) return 0;
  return 1;
}

// ---- atoms -------------------------------------------------------------------------------

bool validAtom(CtTable *ct, int n) { return ct != NULL && n >= 1 && n <= ct->atomCount; }

bool serialUsedElsewhere(const CtTable *ct, const CtAtom *self) {
  for (int i = 0; i < ct->atomCount; ++i)
    if (&ct->atoms[i] != self && ct->atoms[i].serial == self->serial) return true;
  return false;
}

// Range checks, release of the destination's contents, the copy.
int copyAtomChecked(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom, int flags, bool keepSerial) {
  if (!validAtom(srcCt, srcAtom) || !validAtom(dstCt, dstAtom)) {
    fprintf(stderr, "ERROR: Atom %d not defined in DB_CT_UTL_COPY_ATOM\n", validAtom(srcCt, srcAtom) ? dstAtom : srcAtom);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
    return 0;
  }
  if (srcCt == dstCt && srcAtom == dstAtom) return 1;
  CtAtom *dst = &dstCt->atoms[dstAtom - 1];
  dbCtFreeAtomContents(dst);  // what the destination held is released, not dropped
  if (!dbCtUtlCopyAtomRecord(srcCt, &srcCt->atoms[srcAtom - 1], dstCt, dst, flags)) {
    UTL_ERROR_PUSH();
    dbCtFreeAtomContents(dst);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
    return 0;
  }
  // Serials stay unique within the destination.
  if (!keepSerial && serialUsedElsewhere(dstCt, dst)) dst->serial = dstCt->nextAtomSerial++;
  if (dst->serial >= dstCt->nextAtomSerial) dstCt->nextAtomSerial = dst->serial + 1;
  dstCt->ringLevel = 0;
  return 1;
}

// Declared neighbour orders of src carried to dst, matched by neighbour.
void copyDeclaredOrders(const CtAtom *src, CtAtom *dst, const Selection &sel) {
  if (src->declaredOrderCount == 0) return;
  int set = 0;
  std::vector<bool> taken(dst->neighbourCount, false);
  for (int p = 0; p < src->neighbourCount; ++p) {
    int mapped = mapMember(sel, CtAttrListAtoms, src->neighbours[p].neighbour + 1) - 1;
    if (mapped < 0) continue;
    for (int k = 0; k < dst->neighbourCount; ++k) {
      if (taken[(size_t)k] || dst->neighbours[k].neighbour != mapped) continue;
      taken[(size_t)k] = true;
      int order = src->neighbours[p].order;
      dst->neighbours[k].order = sel.identity || order != 0 ? order : p + 1;
      ++set;
      break;
    }
  }
  dst->declaredOrderCount = (unsigned short)(sel.identity ? src->declaredOrderCount : set);
}

CtTable *dupFail(CtTable *copy) {
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
  return NULL;
}

CtTable *copyCtFail(CtTable *copy, int place) {
  if (copy != NULL) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
  }
  char trace[40];
  snprintf(trace, sizeof trace, "DB_CT_UTL_COPY_CT (%d)", place);
  UTL_ERROR_ADD_TRACE(trace);
  return NULL;
}

int compareInts(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

/* ---- Internals shared with the other ct_utl modules ------------------------------ */

int dbCtUtlIsNotDefaultCover(void) { return gIsNotDefaultCover; }

int dbCtUtlCopyDeclaredOrders(const CtAtom *src, CtAtom *dst, int offset) {
  Selection shifted;
  shifted.identity = true;
  shifted.bondMap = NULL;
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
void dbCtUtlSetIsNotDefaultCover(int cover) { gIsNotDefaultCover = cover; }

int dbCtUtlCopyAtomAttrList(const CtAtom *src, CtAtom *dst) {
  int n = src->attrCount;
  if (n == 0) return 1;
  CtAtomAttr *attrs = (CtAtomAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtAtomAttr));
  if (attrs == NULL) return 0;
  CtExprNode *expression = NULL;
  unsigned int mask = 0;
  for (int i = 0; i < n; ++i) {
    if (!copyAtomEntry(&src->attrs[i], &attrs[i])) {
      UTL_ERROR_PUSH();
      for (int k = 0; k <= i; ++k) dbCtFreeAtomAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      UTL_ERROR_POP();
      return 0;
    }
    mask |= (unsigned int)attrs[i].code;
  }
  if (src->expression != NULL) {
    expression = DB_CT_EXPR_COPY(src->expression);
    if (expression == NULL) {
      UTL_ERROR_PUSH();
      for (int k = 0; k < n; ++k) dbCtFreeAtomAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      UTL_ERROR_POP();
      return 0;
    }
  }
  for (int i = 0; i < dst->attrCount; ++i) dbCtFreeAtomAttrValues(&dst->attrs[i]);
  DB_CT_FREE(dst->attrs);
  DB_CT_EXPR_DELETE(dst->expression);
  dst->attrs = attrs;
  dst->attrCount = (unsigned short)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  dst->presenceMask = mask;  // the ring bit belongs to perception of the destination
  return 1;
}

int dbCtUtlCopyBondAttrList(const CtBond *src, CtBond *dst) {
  int n = src->attrCount;
  if (n == 0) return 1;
  CtBondAttr *attrs = (CtBondAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtBondAttr));
  if (attrs == NULL) return 0;
  unsigned int mask = src->presenceMask & CtBondInRing;
  for (int i = 0; i < n; ++i) {
    if (!copyBondEntry(&src->attrs[i], &attrs[i])) {
      for (int k = 0; k <= i; ++k) dbCtFreeBondAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      return 0;
    }
    mask |= (unsigned int)attrs[i].code;
  }
  CtExprNode *expression = NULL;
  if (src->expression != NULL) {
    expression = DB_CT_EXPR_COPY(src->expression);
    if (expression == NULL) {
      for (int k = 0; k < n; ++k) dbCtFreeBondAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      return 0;
    }
  }
  for (int i = 0; i < dst->attrCount; ++i) dbCtFreeBondAttrValues(&dst->attrs[i]);
  DB_CT_FREE(dst->attrs);
  DB_CT_EXPR_DELETE(dst->expression);
  dst->attrs = attrs;
  dst->attrCount = (unsigned char)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  dst->simpleType = src->simpleType;
  dst->presenceMask = mask;
  return 1;
}

int dbCtUtlCopyAtomRecord(CtTable *src, CtAtom *srcAtom, CtTable *dst, CtAtom *dstAtom, int flags) {
  (void)src;
  dstAtom->atomClass = srcAtom->atomClass;
  dstAtom->serial = srcAtom->serial;
  dstAtom->mapNumber = srcAtom->mapNumber;
  switch (srcAtom->atomClass) {
    case CtAtomLonePair:
    case CtAtomExtendedValence:
      break;
    case CtAtomMarkushRef: {
      MarkushDef *def = dbCtAtomMarkushDef(srcAtom);
      if (srcAtom->classValue.name != NULL) {
        dstAtom->classValue.name = DB_CT_STRDUP(srcAtom->classValue.name);
        if (dstAtom->classValue.name == NULL) return 0;
        // Definitions held by a CT are found again in the copy.
        if (def != NULL && def->nameSpace != NULL &&
            (def->nameSpace->kind == MarkushNsFreeUnnamed || def->nameSpace->kind == MarkushNsFreeNamed))
          dbCtAtomBindMarkush(dstAtom, def);
      } else if (def != NULL) {
        bool refused = false;
        MarkushDef *copy = copyMarkushDef(src, def, dst, &refused);
        if (copy == NULL) {
          UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
          return 0;
        }
        dbCtAtomBindMarkush(dstAtom, copy);
      }
      break;
    }
    default:
      dstAtom->classValue.number = srcAtom->classValue.number;
      break;
  }
  if ((flags & (DB_CT_UTL_COPY_NO_ATOM_ATTRS | DB_CT_UTL_COPY_PLAIN)) == 0 &&
      !dbCtUtlCopyAtomAttrList(srcAtom, dstAtom)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM_ATTRS");
    return 0;
  }
  return 1;
}

int dbCtUtlBuildNeighbours(CtTable *ct) {
  std::vector<int> degree;
  try {
    degree.assign((size_t)ct->atomCount, 0);
  } catch (const std::bad_alloc &) {
    dbCtRaise("UTL", "OUT_OF_MEMORY", "dbCtUtlBuildNeighbours");
    return 0;
  }
  for (int b = 0; b < ct->bondCount; ++b) {
    const CtBond *bond = &ct->bonds[b];
    if (bond->atom1 < 0 || bond->atom2 < 0 || bond->atom1 >= ct->atomCount || bond->atom2 >= ct->atomCount) continue;
    degree[(size_t)bond->atom1]++;
    degree[(size_t)bond->atom2]++;
  }
  for (int i = 0; i < ct->atomCount; ++i) {
    if (degree[(size_t)i] == 0) continue;
    if (degree[(size_t)i] > 0xFFFF) {
      dbCtRaise("UTL", "TOO_MANY_BONDS", "dbCtUtlBuildNeighbours");
      return 0;
    }
    CtAtom *atom = &ct->atoms[i];
    atom->neighbours = (CtNeighbour *)DB_CT_CALLOC((size_t)degree[(size_t)i], sizeof(CtNeighbour));
    if (atom->neighbours == NULL) return 0;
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
      entry->order = atom->neighbourCount;
      atom->neighbourCount++;
    }
  }
  return 1;
}

void dbCtUtlRaiseAtomSerial(CtTable *dst) {
  for (int i = 0; i < dst->atomCount; ++i)
    if (dst->atoms[i].serial >= dst->nextAtomSerial) dst->nextAtomSerial = dst->atoms[i].serial + 1;
}

int dbCtUtlCopyCtAttrs(CtTable *src, CtTable *dst, int n, const int *selection, const int *bondMap, int flags) {
  for (int i = 0; i < dst->ctAttrCount; ++i) dbCtFreeCtAttrValues(&dst->ctAttrs[i]);
  DB_CT_FREE(dst->ctAttrs);
  dst->ctAttrs = NULL;
  dst->ctAttrCount = dst->ctAttrCapacity = 0;
  dst->ctAttrMask = 0;
  if (src->ctAttrCount == 0) return 1;
  Selection sel;
  sel.identity = selection == NULL;
  sel.bondMap = bondMap;
  sel.bondCount = src->bondCount;
  if (sel.identity) n = src->atomCount;
  try {
    if (!sel.identity) {
      sel.atomOf.assign((size_t)src->atomCount, -1);
      for (int i = 0; i < n; ++i)
        if (selection[i] >= 0 && selection[i] < src->atomCount) sel.atomOf[(size_t)selection[i]] = i;
    }
  } catch (const std::bad_alloc &) {
    dbCtRaise("UTL", "OUT_OF_MEMORY", "dbCtUtlCopyCtAttrs");
    return attrFail(1);
  }
  dst->ctAttrs = (CtAttribute *)DB_CT_CALLOC((size_t)src->ctAttrCount, sizeof(CtAttribute));
  if (dst->ctAttrs == NULL) return attrFail(2);
  dst->ctAttrCapacity = src->ctAttrCount;
  bool named = (flags & DB_CT_UTL_COPY_NAMED_ATTRS) != 0;
  bool lists = (flags & DB_CT_UTL_COPY_NO_ATOM_LISTS) == 0;
  for (int a = 0; a < src->ctAttrCount; ++a) {
    const CtAttribute *in = &src->ctAttrs[a];
    CtAttribute out;
    memset(&out, 0, sizeof out);
    out.type = in->type;
    out.flags = in->flags;
    bool keep = false, ok = true, drop = false;
    switch (in->type) {
      case CtCtCoord3d:
      case CtCtCoord2d: {
        if (in->secondValue.points == NULL || n <= 0) break;
        int rows = in->value.i > 0 ? in->value.i : src->atomCount;
        double *points = (double *)DB_CT_CALLOC((size_t)n * 3, sizeof(double));
        if (points == NULL) return attrFail(3);
        for (int i = 0; i < n; ++i) {
          int from = sel.identity ? i : selection[i];
          if (from >= 0 && from < rows) memcpy(points + 3 * i, in->secondValue.points + 3 * from, 3 * sizeof(double));
        }
        out.value.i = n;
        out.secondValue.points = points;
        keep = true;
        break;
      }
      case CtCtUserValue:
      case CtCtPrivData:
        if (!named) break;
        out.value.text = copyText(in->value.text, &ok);
        if (ok) out.secondValue.text = copyText(in->secondValue.text, &ok);
        keep = true;
        break;
      case CtCtUserFlag:
        if (!named) break;
        out.value.i = in->value.i;
        out.secondValue.text = copyText(in->secondValue.text, &ok);
        keep = true;
        break;
      case CtCtName:
      case CtCtRegId:
      case CtCtRxnId:
        if (!named || in->value.text == NULL || in->value.text[0] == '\0') break;
        out.value.text = copyText(in->value.text, &ok);
        keep = true;
        break;
      case CtCtUserList:
      case CtCtPolyTotal:
      case CtCtWedgeUp:
      case CtCtWedgeDown:
      case CtCtWedgeEither:
      case CtCtSlashBond:
      case CtCtDativeBond:
      case CtCtDCharge:
        if (!lists || n <= 0 || in->value.list == NULL) break;
        out.value.list = copyList(in->value.list, sel, isAllMembersList(in->type) ? ListAll : ListAny, &drop, &ok);
        keep = !drop;
        break;
      case CtCtValenceMap: {
        int count = in->value.i;
        const CtValenceMapEntry *entries = in->secondValue.valenceMap;
        if (count <= 0 || entries == NULL) break;
        CtValenceMapEntry *copy = (CtValenceMapEntry *)DB_CT_CALLOC((size_t)count, sizeof(CtValenceMapEntry));
        if (copy == NULL) return attrFail(4);
        int kept = 0;
        for (int i = 0; i < count; ++i) {
          int mapped = mapMember(sel, CtAttrListAtoms, entries[i].atom);
          if (mapped == 0) continue;
          copy[kept].atom = (unsigned short)mapped;
          copy[kept].valence = entries[i].valence;
          ++kept;
        }
        if (kept == 0) {
          DB_CT_FREE(copy);
          break;
        }
        out.value.i = kept;
        out.secondValue.valenceMap = copy;
        keep = true;
        break;
      }
      case CtCtRangeOccurrence:
        out.value.occurs = copyOccurs(in->value.occurs, &ok);
        keep = true;
        break;
      default:
        if (in->type == 0 && in->value.ptr == NULL && in->secondValue.ptr == NULL) {
          keep = true;
          break;
        }
        dbCtRaise("UTL", "INVALID-ATTRIBUTE-TYPE", "dbCtUtlCopyCtAttrs");
        fprintf(stderr, "ERROR: Type %#x not handled in dbCtUtlCopyCtAttrs.\n", (unsigned int)in->type);
        return attrFail(5);
    }
    if (!ok) {
      dbCtFreeCtAttrValues(&out);
      return attrFail(6);
    }
    if (!keep) continue;
    out.compound = in->compound;
    if (in->offset != NULL) {
      out.offset = DB_CT_ALLOC(16);
      if (out.offset == NULL) {
        dbCtFreeCtAttrValues(&out);
        return attrFail(7);
      }
      memcpy(out.offset, in->offset, 16);
    }
    dst->ctAttrs[dst->ctAttrCount++] = out;
    dst->ctAttrMask |= (unsigned int)out.type;
  }
  return 1;
}

int dbCtUtlCopyMarkushDefs(CtTable *src, CtTable *dst) {
  try {
    std::unordered_set<const MarkushDef *> inlineRefs;
    return copyDefsOf(src, dst, inlineRefs);
  } catch (const std::bad_alloc &) {
    dbCtRaise("UTL", "OUT_OF_MEMORY", "dbCtUtlCopyMarkushDefs");
    return 0;
  }
}

// The copied references are bound first through their source definitions'
// namespaces, which dst may not hold for DB_CT_CONNECT_DEFS to find; then the
// classification every user of the definitions runs.
int dbCtUtlConnectAndClassify(CtTable *src, CtTable *dst, const int *srcOf) {
  for (int i = 0; i < dst->atomCount; ++i) {
    CtAtom *atom = &dst->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef || atom->classValue.name == NULL) continue;
    if (dbCtAtomMarkushDef(atom) != NULL) continue;
    int from = srcOf != NULL ? srcOf[i] : i;
    const char *nsName = NULL;
    if (src != NULL && from >= 0 && from < src->atomCount) {
      MarkushDef *def = dbCtAtomMarkushDef(&src->atoms[from]);
      if (def != NULL && def->nameSpace != NULL) nsName = def->nameSpace->name;
    }
    DB_CT_CONNECT_MARKUSH(atom, nsName, dst);
  }
  return DB_CT_UTL_CLASSIFY_MARKUSHES(dst);
}

extern "C" {

KPX_API CtTable *DB_CT_UTL_DUP_CT(CtTable *ct, int flags) {
  if (ct == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
    return NULL;
  }
  bool noMarkush = (flags & DB_CT_UTL_COPY_NO_MARKUSH) != 0;
  flags &= ~DB_CT_UTL_COPY_NO_MARKUSH;
  CtTable *copy = DB_CT_CREATE_CT(ct->atomCount, ct->bondCount);
  if (copy == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_DUP_CT");
    return NULL;
  }
  // Every container keeps its children: a mixture as well as a reaction.
  if (ct->kind == CtTypeCompound) {
    copy->kind = CtTypeCompound;
    copy->reactantCount = ct->reactantCount;
    for (int i = 0; i < ct->childCount; ++i) {
      if (ct->children[i] == NULL) continue;
      CtTable *child = DB_CT_UTL_DUP_CT(ct->children[i], flags);
      if (child == NULL) return dupFail(copy);
      if (DB_CT_ADD_CHILD(copy, child) == 0) {
        DB_CT_DELETE_CT(child);
        if (!UTL_ERROR_IS_SET()) dbCtRaise("UTL", "OUT_OF_MEMORY", "DB_CT_UTL_DUP_CT");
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
  if (ct->nextAtomSerial > copy->nextAtomSerial) copy->nextAtomSerial = ct->nextAtomSerial;
  dbCtUtlRaiseAtomSerial(copy);
  copy->bondCount = ct->bondCount;
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *in = &ct->bonds[b];
    CtBond *out = &copy->bonds[b];
    out->atom1 = in->atom1;
    out->atom2 = in->atom2;
    out->serial = b + 1;
    if (flags == DB_CT_UTL_COPY_NO_ATOM_ATTRS) {
      if (!typeOnlyBond(in, out)) return dupFail(copy);
    } else {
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
  Selection identity;
  identity.identity = true;
  identity.bondMap = NULL;
  identity.bondCount = ct->bondCount;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *in = &ct->atoms[i];
    CtAtom *out = &copy->atoms[i];
    // Cover states are part of the atom; only the type-only copy drops them.
    if (flags != DB_CT_UTL_COPY_NO_ATOM_ATTRS) {
      out->cover = in->cover;
      out->nonCovering = in->nonCovering;
    }
    try {
      copyDeclaredOrders(in, out, identity);
    } catch (const std::bad_alloc &) {
      dbCtRaise("UTL", "OUT_OF_MEMORY", "DB_CT_UTL_DUP_CT");
      return dupFail(copy);
    }
  }
  if (!noMarkush && !dbCtUtlCopyMarkushDefs(ct, copy)) return dupFail(copy);
  if (!dbCtUtlCopyCtAttrs(ct, copy, ct->atomCount, NULL, NULL, flags)) return dupFail(copy);
  copy->anchor = ct->anchor;
  dbCtUtlConnectAndClassify(ct, copy, NULL);  // a failure stays pending; the copy is complete
  return copy;
}

KPX_API CtTable *DB_CT_UTL_COPY_CT(CtTable *ct, int count, const int *atoms, int **atomMap, int flags) {
  if (ct == NULL || count < 0 || (count != 0 && atoms == NULL) || atomMap == NULL) {
    fputs("Invalid input to DB_CT_UTL_COPY_CT.\n", stderr);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
    return NULL;
  }
  // The list is read before anything changes: an atom out of range or named
  // twice would make a copy with unchecked or repeated atoms.
  for (int i = 0; i < count; ++i) {
    if (atoms[i] < 1 || atoms[i] > ct->atomCount) {
      fprintf(stderr, "ERROR: Atom %d not defined in DB_CT_UTL_COPY_CT\n", atoms[i]);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
      return NULL;
    }
  }
  if (++gCopyDepth >= kMaxCopyDepth) {
    fputs("Recursive connection tables in DB_CT_UTL_COPY_CT.\n", stderr);
    --gCopyDepth;
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
    return NULL;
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
  try {
    if (selection.capacity() < 16) selection.reserve(16);
    selection.resize((size_t)n);
    for (int i = 0; i < n; ++i) selection[(size_t)i] = whole ? i + 1 : atoms[i];
    if (n > 0) qvo_qsort(selection.data(), (size_t)n, sizeof(int), compareInts);
    newOf.assign((size_t)ct->atomCount, -1);
    bondMap.assign((size_t)ct->bondCount, -1);
  } catch (const std::bad_alloc &) {
    dbCtRaise("UTL", "OUT_OF_MEMORY", "DB_CT_UTL_COPY_CT");
    return copyCtFail(NULL, 1);
  }
  for (int i = 0; i < n; ++i) {
    int source = selection[(size_t)i] - 1;
    if (newOf[(size_t)source] >= 0) {
      fputs("Invalid input to DB_CT_UTL_COPY_CT.\n", stderr);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_CT");
      return NULL;
    }
    newOf[(size_t)source] = i;
  }
  CtTable *copy = DB_CT_CREATE_CT(n, whole ? ct->bondCount : n);
  if (copy == NULL) return copyCtFail(NULL, 2);
  copy->atomCount = n;
  for (int i = 0; i < n; ++i) {
    int source = selection[(size_t)i] - 1;
    if (!dbCtUtlCopyAtomRecord(ct, &ct->atoms[source], copy, &copy->atoms[i], flags)) {
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
      return copyCtFail(copy, 3);
    }
    if (ct->anchor == source + 1) copy->anchor = i + 1;
  }
  dbCtUtlRaiseAtomSerial(copy);
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *in = &ct->bonds[b];
    if (in->atom1 < 0 || in->atom2 < 0 || in->atom1 >= ct->atomCount || in->atom2 >= ct->atomCount) continue;
    int a1 = newOf[(size_t)in->atom1], a2 = newOf[(size_t)in->atom2];
    if (a1 < 0 || a2 < 0) continue;
    if (!dbCtCheckBondAlloc(copy)) {
      if (!UTL_ERROR_IS_SET()) dbCtRaise("UTL", "OUT_OF_MEMORY", "DB_CT_UTL_COPY_CT");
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
        out->expression = term != 0 ? DB_CT_EXPR_ARRAY_ADD(CtExprAnd, &leaf, 1) : NULL;
        if (out->expression == NULL) return copyCtFail(copy, 6);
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
  Selection sel;
  sel.identity = false;
  sel.bondMap = NULL;
  sel.bondCount = 0;
  try {
    sel.atomOf = newOf;
    for (int i = 0; i < n; ++i) {
      const CtAtom *in = &ct->atoms[selection[(size_t)i] - 1];
      if (in->atomClass == CtAtomMarkushRef) copyDeclaredOrders(in, &copy->atoms[i], sel);
    }
  } catch (const std::bad_alloc &) {
    dbCtRaise("UTL", "OUT_OF_MEMORY", "DB_CT_UTL_COPY_CT");
    return copyCtFail(copy, 9);
  }
  if (!noMarkush && !dbCtUtlCopyMarkushDefs(ct, copy)) return copyCtFail(copy, 10);
  for (int i = 0; i < n; ++i) selection[(size_t)i] -= 1;
  *atomMap = n > 0 ? selection.data() : NULL;
  if (!dbCtUtlCopyCtAttrs(ct, copy, n, selection.data(), bondMap.data(), flags))
    return copyCtFail(copy, 11);
  dbCtUtlConnectAndClassify(ct, copy, selection.data());
  return copy;
}

KPX_API int DB_CT_UTL_COPY_ATOM(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom, int flags) {
  return copyAtomChecked(srcCt, srcAtom, dstCt, dstAtom, flags, false);
}

KPX_API int DB_CT_UTL_COPY_ATOM_ATTRS(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom) {
  if (!validAtom(srcCt, srcAtom) || !validAtom(dstCt, dstAtom)) {
    fprintf(stderr, "ERROR: Atom %d not defined in DB_CT_UTL_COPY_ATOM_ATTRS\n",
            validAtom(srcCt, srcAtom) ? dstAtom : srcAtom);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM_ATTRS");
    return 0;
  }
  CtAtom *src = &srcCt->atoms[srcAtom - 1];
  CtAtom *dst = &dstCt->atoms[dstAtom - 1];
  if (src == dst || src->attrCount == 0) return 1;
  if (!dbCtUtlCopyAtomAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM_ATTRS");
    return 0;
  }
  dstCt->ringLevel = 0;
  return 1;
}

KPX_API int DB_CT_UTL_COPY_BOND_ATTRS(CtTable *srcCt, int srcBond, CtTable *dstCt, int dstBond) {
  bool srcOk = srcCt != NULL && srcBond >= 1 && srcBond <= srcCt->bondCount;
  if (!srcOk || dstCt == NULL || dstBond < 1 || dstBond > dstCt->bondCount) {
    fprintf(stderr, "ERROR: Bond %d not defined in DB_CT_UTL_COPY_BOND_ATTRS\n", srcOk ? dstBond : srcBond);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BOND_ATTRS");
    return 0;
  }
  CtBond *src = &srcCt->bonds[srcBond - 1];
  CtBond *dst = &dstCt->bonds[dstBond - 1];
  if (src == dst) return 1;
  dst->simpleType = src->simpleType;
  if (src->attrCount == 0) return 1;
  if (!dbCtUtlCopyBondAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BOND_ATTRS");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_COPY_BONDP_ATTRS(CtBond *src, CtBond *dst) {
  if (src == NULL || dst == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    return 0;
  }
  if (src == dst || src->attrCount == 0) return 1;
  if (!dbCtUtlCopyBondAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    return 0;
  }
  return 1;
}

KPX_API MarkushDef *DB_CT_UTL_COPY_MARKUSH_DEF(CtTable *srcCt, MarkushDef *def, CtTable *dstCt) {
  if (srcCt == NULL || def == NULL || dstCt == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
    return NULL;
  }
  bool refused = false;
  MarkushDef *copy = copyMarkushDef(srcCt, def, dstCt, &refused);
  if (copy == NULL && !refused) UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
  return copy;
}

KPX_API CtTable *DB_CT_UTL_ATTR_CT(CtTable *ct) {
  if (ct == NULL) return NULL;
  CtTable *copy = DB_CT_CREATE_CT(0, 0);
  if (copy == NULL) return NULL;
  int none = 0;
  if (!dbCtUtlCopyCtAttrs(ct, copy, 0, &none, NULL, DB_CT_UTL_COPY_NAMED_ATTRS)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return NULL;
  }
  return copy;
}

KPX_API int DB_CT_UTL_COPY_USER_ATTR_CT(CtTable *src, CtTable *dst) {
  if (src == NULL || dst == NULL) return 0;
  int count = 0;
  for (int i = 0; i < src->ctAttrCount; ++i) {
    const CtAttribute *attr = &src->ctAttrs[i];
    if (attr->type != CtCtUserValue) continue;
    ++count;
    bool present = false;
    for (int k = 0; k < dst->ctAttrCount && !present; ++k)
      present = dst->ctAttrs[k].type == CtCtUserValue &&
                UTL_STR_CMP_NOCASE(dst->ctAttrs[k].secondValue.text, attr->secondValue.text) == 0;
    if (!present) DB_CT_SET_CT_ATTR(dst, CtCtUserValue, attr->value.text, attr->secondValue.text);
  }
  return count;
}

KPX_API int DB_CT_UTL_MOVE_ATOM(CtTable *ct, int from, int to) {
  if (validAtom(ct, from) && from == to) return 1;
  // A move keeps the serial: the atom it came from is about to go.
  if (!copyAtomChecked(ct, from, ct, to, 0, true)) {
    fprintf(stderr, "ERROR: Atom %d not copied to %d atom\n", from, to);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MOVE_ATOM");
    return 0;
  }
  CtAtom *src = &ct->atoms[from - 1];
  CtAtom *dst = &ct->atoms[to - 1];
  dst->neighbours = src->neighbours;
  dst->neighbourCount = src->neighbourCount;
  dst->neighbourCapacity = src->neighbourCapacity;
  dst->declaredOrderCount = src->declaredOrderCount;
  dst->smallestRing = src->smallestRing;
  src->neighbours = NULL;
  src->neighbourCount = 0;
  src->neighbourCapacity = 0;
  for (int k = 0; k < dst->neighbourCount; ++k) {
    CtNeighbour *entry = &dst->neighbours[k];
    if (entry->neighbour < 0 || entry->neighbour >= ct->atomCount) {
      fprintf(stderr, "ERROR: Atom %d not found\n", entry->neighbour);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_MOVE_ATOM");
      return 0;
    }
    CtAtom *other = &ct->atoms[entry->neighbour];
    for (int j = 0; j < other->neighbourCount; ++j)
      if (other->neighbours[j].neighbour == from - 1 && other->neighbours[j].bond == entry->bond)
        other->neighbours[j].neighbour = to - 1;
    if (entry->bond != NULL) {
      if (entry->bond->atom1 == from - 1) entry->bond->atom1 = to - 1;
      if (entry->bond->atom2 == from - 1) entry->bond->atom2 = to - 1;
    }
  }
  return 1;
}

}  // extern "C"
