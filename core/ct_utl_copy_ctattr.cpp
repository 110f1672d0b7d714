// Copies of CT attributes onto a whole copy or a copy of selected atoms:
// lists of atoms and bonds renumbered, coordinates, valence maps and
// occurrence ranges.
#include "ct_utl_internal.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "ct_attr_internal.h"
#include "kpxchem/core/ct_delete.h"

namespace {

// Rebuilds the CT attributes of a destination from those of a source, with a way of copying for
// each form of value. dbCtUtlCopyCtAttrs empties the destination, builds the atom map of the
// selection once and uses it to renumber lists and valence maps, which may drop an attribute.
// copyList applies one of these two rules to the first list of a chain. An attribute is put
// together in a local record and appended only when complete, so a failure leaves no partial entry
// behind. Selections are 0-based, while list members, keys and valence entries are 1-based.
enum ListRule { ListAny, ListAll };

// Copies a list with its chain. The first member list keeps its selected
// members (ListAny) or requires all of them (ListAll); chained lists keep
// their length with unselected slots 0. *drop tells that the rule removed it.
CtAttrList *copyList(const CtAttrList *src, const DbCtUtlSelection &sel, ListRule rule, bool *drop, bool *ok) {
  *drop = false;
  // link addresses the pointer that takes the next node. Each node is linked before its texts and
  // items are copied, so both early exits free it through first.
  CtAttrList *first = nullptr, **link = &first;
  for (const CtAttrList *node = src; node != nullptr; node = node->next) {
    bool head = node == src;
    CtAttrList *copy = (CtAttrList *)DB_CT_CALLOC(1, sizeof(CtAttrList));
    if (copy == nullptr) goto fail;
    *link = copy;
    link = &copy->next;
    copy->itemKind = node->itemKind;
    copy->type = node->type;
    copy->name = dbCtUtlCopyText(node->name, ok);
    if (!*ok) goto fail;
    copy->key = dbCtUtlCopyText(node->key, ok);
    if (!*ok) goto fail;
    // In a subset the key of the first list may be an atom number: with atoms 2, 3 and 5 selected,
    // "5" becomes "3", and "4" drops the attribute. A key that is not a number to its end stays as
    // it is.
    if (head && !sel.identity && dbCtAttrType(node->type).keyRule != CtAttrKeyText && node->key != nullptr) {
      char *end = nullptr;
      long atom = strtol(node->key, &end, 10);
      if (end != node->key && *end == '\0') {
        int mapped = dbCtUtlMapMember(sel, CtAttrListAtoms, (int)atom);
        if (mapped == 0) {
          *drop = true;
          break;
        }
        // Room for a 32-bit int with sign and terminator, 12 characters at most.
        char buffer[16];
        snprintf(buffer, sizeof buffer, "%d", mapped);
        DB_CT_FREE(copy->key);
        copy->key = dbCtUtlCopyText(buffer, ok);
        if (!*ok) goto fail;
      }
    }
    int count = node->count > 0 && node->items != nullptr ? node->count : 0;
    if (count > 0) {
      copy->items = (int *)DB_CT_CALLOC((size_t)count, sizeof(int));
      if (copy->items == nullptr) goto fail;
    }
    int kept = 0;
    // With atoms 2, 3 and 5 selected, the items {2, 4, 5} become {1, 3} in a first list under
    // ListAny and drop the attribute under ListAll; in a chained list they become {1, 0, 3}.
    for (int i = 0; i < count; ++i) {
      int mapped = dbCtUtlMapMember(sel, node->itemKind, node->items[i]);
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
    // A first list that was empty in the source is dropped from a subset here as well.
    if (head && rule == ListAny && kept == 0 && !sel.identity) {
      *drop = true;
      break;
    }
  }
  // A drop is no failure: *ok stays true, so a caller has to look at *drop to understand the null
  // result.
  if (*drop) {
    dbCtFreeAttrList(first);
    return nullptr;
  }
  return first;
fail:
  *ok = false;
  dbCtFreeAttrList(first);
  return nullptr;
}

CtOccursNode *copyOccurs(const CtOccursNode *src, bool *ok) {
  CtOccursNode *first = nullptr, **link = &first;
  for (; src != nullptr; src = src->next) {
    CtOccursNode *node = (CtOccursNode *)DB_CT_CALLOC(1, sizeof(CtOccursNode));
    if (node == nullptr) goto fail;
    *link = node;
    link = &node->next;
    node->kind = src->kind;
    // The kind decides how the payload is read; a node of another kind, or without a payload, is
    // copied with a null payload.
    if (src->kind == CtOccursValueList && src->payload != nullptr) {
      const CtOccursValues *values = (const CtOccursValues *)src->payload;
      CtOccursValues *copy = (CtOccursValues *)DB_CT_CALLOC(1, sizeof(CtOccursValues));
      if (copy == nullptr) goto fail;
      // Attached before its values are allocated, so that a failure below frees it with the chain.
      node->payload = copy;
      if (values->count > 0 && values->values != nullptr) {
        copy->values = (int *)DB_CT_ALLOC(sizeof(int) * (size_t)values->count);
        if (copy->values == nullptr) goto fail;
        memcpy(copy->values, values->values, sizeof(int) * (size_t)values->count);
        // Set last, so the record does not claim values before it has them.
        copy->count = values->count;
      }
    } else if (src->kind == CtOccursBounds && src->payload != nullptr) {
      CtOccursBoundsRec *copy = (CtOccursBoundsRec *)DB_CT_ALLOC(sizeof(CtOccursBoundsRec));
      if (copy == nullptr) goto fail;
      *copy = *(const CtOccursBoundsRec *)src->payload;
      node->payload = copy;
    }
  }
  return first;
fail:
  *ok = false;
  dbCtFreeOccursChain(first);
  return nullptr;
}

// place tells the exits apart in the trace, such as 3 for coordinates and 5 for a type without a
// rule.
int attrFail(int place) {
  char trace[48];
  snprintf(trace, sizeof trace, "dbCtUtlCopyCtAttrs (%d)", place);
  UTL_ERROR_ADD_TRACE(trace);
  return 0;
}

}  // namespace

// Replaces rather than merges: the attributes of dst go first, even if src has none, so src and
// dst must be different CTs. A null selection means a whole copy and n is then taken from src;
// otherwise selection[i] is the source index of new atom i.
int dbCtUtlCopyCtAttrs(CtTable *src, CtTable *dst, int n, const int *selection, const int *bondMap, int flags) {
  for (int i = 0; i < dst->ctAttrCount; ++i) dbCtFreeCtAttrValues(&dst->ctAttrs[i]);
  DB_CT_FREE(dst->ctAttrs);
  dst->ctAttrs = nullptr;
  dst->ctAttrCount = dst->ctAttrCapacity = 0;
  dst->ctAttrMask = 0;
  if (src->ctAttrCount == 0) return 1;
  DbCtUtlSelection sel;
  sel.identity = selection == nullptr;
  sel.bondMap = bondMap;
  sel.bondCount = src->bondCount;
  if (sel.identity) n = src->atomCount;
  bool mapped = utlGuardAlloc(
      "dbCtUtlCopyCtAttrs", false,
      [&] {
        if (!sel.identity) {
          // The inverse of the selection: indices 1, 2 and 4 out of six atoms give {-1, 0, 1, -1,
          // 2, -1}.
          sel.atomOf.assign((size_t)src->atomCount, -1);
          for (int i = 0; i < n; ++i)
            if (selection[i] >= 0 && selection[i] < src->atomCount) sel.atomOf[(size_t)selection[i]] = i;
        }
        return true;
      },
      kDbCtUtlAlloc);
  if (!mapped) return attrFail(1);
  dst->ctAttrs = (CtAttribute *)DB_CT_CALLOC((size_t)src->ctAttrCount, sizeof(CtAttribute));
  if (dst->ctAttrs == nullptr) return attrFail(2);
  dst->ctAttrCapacity = src->ctAttrCount;
  bool named = (flags & DB_CT_UTL_COPY_NAMED_ATTRS) != 0;
  bool lists = (flags & DB_CT_UTL_COPY_NO_ATOM_LISTS) == 0;
  for (int a = 0; a < src->ctAttrCount; ++a) {
    const CtAttribute *in = &src->ctAttrs[a];
    CtAttribute out;
    // Zeroed so that dbCtFreeCtAttrValues can take the record at any stage of filling.
    memset(&out, 0, sizeof out);
    out.type = in->type;
    out.flags = in->flags;
    bool keep = false, ok = true, drop = false;
    const DbCtAttrType &row = dbCtAttrType(in->type);
    switch (row.form) {
      case CtAttrFormPoints: {
        if (in->secondValue.points == nullptr || n <= 0) break;
        // value.i is the number of stored points; 0 or less stands for one per source atom.
        int rows = in->value.i > 0 ? in->value.i : src->atomCount;
        double *points = (double *)DB_CT_CALLOC((size_t)n * 3, sizeof(double));
        if (points == nullptr) return attrFail(3);
        for (int i = 0; i < n; ++i) {
          int from = sel.identity ? i : selection[i];
          // Three doubles per atom: new index 2 from source index 4 moves doubles 12 to 14 to
          // places 6 to 8. An atom without a stored point keeps the zeros of the allocation.
          if (from >= 0 && from < rows) memcpy(points + 3 * i, in->secondValue.points + 3 * from, 3 * sizeof(double));
        }
        out.value.i = n;
        out.secondValue.points = points;
        keep = true;
        break;
      }
      case CtAttrFormNamedText:
        if (!named) break;
        out.value.text = dbCtUtlCopyText(in->value.text, &ok);
        if (ok) out.secondValue.text = dbCtUtlCopyText(in->secondValue.text, &ok);
        // Set even if a text failed to copy, because ok is tested before keep.
        keep = true;
        break;
      case CtAttrFormFlag:
        if (!named) break;
        out.value.i = in->value.i;
        out.secondValue.text = dbCtUtlCopyText(in->secondValue.text, &ok);
        keep = true;
        break;
      case CtAttrFormText:
        // An empty text is left out even when named attributes are asked for.
        if (!named || in->value.text == nullptr || in->value.text[0] == '\0') break;
        out.value.text = dbCtUtlCopyText(in->value.text, &ok);
        keep = true;
        break;
      case CtAttrFormList:
      case CtAttrFormPairList:
      case CtAttrFormSetList:
        if (!lists || n <= 0 || in->value.list == nullptr) break;
        // An attribute bound to its atoms survives only with the whole first list selected; others
        // shrink to the members that are left.
        out.value.list = copyList(in->value.list, sel, row.atomBound ? ListAll : ListAny, &drop, &ok);
        keep = !drop;
        break;
      case CtAttrFormValenceMap: {
        int count = in->value.i;
        const CtValenceMapEntry *entries = in->secondValue.valenceMap;
        if (count <= 0 || entries == nullptr) break;
        CtValenceMapEntry *copy = (CtValenceMapEntry *)DB_CT_CALLOC((size_t)count, sizeof(CtValenceMapEntry));
        if (copy == nullptr) return attrFail(4);
        int kept = 0;
        for (int i = 0; i < count; ++i) {
          int mapped = dbCtUtlMapMember(sel, CtAttrListAtoms, entries[i].atom);
          if (mapped == 0) continue;
          copy[kept].atom = (unsigned short)mapped;
          copy[kept].valence = entries[i].valence;
          ++kept;
        }
        // No entry is left, so the attribute is dropped; keep is still false.
        if (kept == 0) {
          DB_CT_FREE(copy);
          break;
        }
        out.value.i = kept;
        out.secondValue.valenceMap = copy;
        keep = true;
        break;
      }
      case CtAttrFormOccurs:
        // Copied whatever the flags and the selection say.
        out.value.occurs = copyOccurs(in->value.occurs, &ok);
        keep = true;
        break;
      default:
        // A blank entry of type 0 is kept; another type without a rule fails the whole copy
        // instead of being lost unnoticed.
        if (in->type == 0 && in->value.ptr == nullptr && in->secondValue.ptr == nullptr) {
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
    if (in->offset != nullptr) {
      // The copy gets a 16-byte block of its own, so that each attribute can free its offset.
      out.offset = DB_CT_ALLOC(16);
      if (out.offset == nullptr) {
        dbCtFreeCtAttrValues(&out);
        return attrFail(7);
      }
      memcpy(out.offset, in->offset, 16);
    }
    // From here dst owns the values of out.
    dst->ctAttrs[dst->ctAttrCount++] = out;
    dst->ctAttrMask |= (unsigned int)out.type;
  }
  return 1;
}

extern "C" {

KPX_API CtTable *DB_CT_UTL_ATTR_CT(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  CtTable *copy = DB_CT_CREATE_CT(0, 0);
  if (copy == nullptr) return nullptr;
  // A non-null selection with n = 0 means no atoms rather than a whole copy, so coordinates, lists
  // and valence maps fall away. The value itself is not read.
  int none = 0;
  if (!dbCtUtlCopyCtAttrs(ct, copy, 0, &none, nullptr, DB_CT_UTL_COPY_NAMED_ATTRS)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return nullptr;
  }
  return copy;
}

// Returns the number of user values in src, not of those added: with three in src and one present
// in dst, two are set and the result is 3. A value already present keeps its text in dst.
KPX_API int DB_CT_UTL_COPY_USER_ATTR_CT(CtTable *src, CtTable *dst) {
  if (src == nullptr || dst == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < src->ctAttrCount; ++i) {
    const CtAttribute *attr = &src->ctAttrs[i];
    if (attr->type != CtCtUserValue) continue;
    ++count;
    bool present = false;
    // Reads the count of dst anew for each source attribute, so values added in earlier rounds are
    // compared too.
    for (int k = 0; k < dst->ctAttrCount && !present; ++k)
      present = dst->ctAttrs[k].type == CtCtUserValue &&
                UTL_STR_CMP_NOCASE(dst->ctAttrs[k].secondValue.text, attr->secondValue.text) == 0;
    if (!present) DB_CT_SET_CT_ATTR(dst, CtCtUserValue, attr->value.text, attr->secondValue.text);
  }
  return count;
}

}  // extern "C"
