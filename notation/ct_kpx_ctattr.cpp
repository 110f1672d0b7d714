// KPX generator: the CT attribute block.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <string.h>

#include "kpxchem/perception.h"

namespace {

// Kind and type must both pass. The type values serve as bits, so a type is taken when it shares a
// bit with sel.mask, and an empty mask selects nothing.
bool selected(const CtAttribute &a, const KpxAttrSelection &sel) {
  if (sel.kinds == KpxAttrCompoundOnly && !a.compound) return false;
  if (sel.kinds == KpxAttrPlainOnly && a.compound) return false;
  if (((unsigned int)a.type & sel.mask) == 0) return false;
  return true;
}

// An operator code other than these three gives empty text, so such an entry runs straight from
// its keyword into its value.
const char *operatorText(int op) {
  return op == CtAttrKpxList ? ":=" : op == CtAttrKpxPriv ? "^=" : op == CtAttrKpxEqual ? "=" : "";
}

// The start of an entry: its keyword, or the name given (the attribute's own), and its operator.
int entryStart(const CtAttrTypeInfo &info, const char *name) {
  // The table's keyword wins; name counts only for types that have none, which is why callers that
  // pass nullptr rely on info.keyword being set.
  return dbCtKpxGenerateCat(info.keyword != nullptr ? info.keyword : name) &&
         dbCtKpxGenerateCat(operatorText(info.kpxOp));
}

// Output number (1-based) of a 1-based atom of the CT last walked, 0 when it has none.
int outputNumber(const CtTable *ct, int atom) {
  // The range test comes before the lookup because the position is taken for atom - 1. Output
  // numbers start at 1, which leaves 0 free to mean "no number", and callers test for it.
  if (atom < 1 || atom > ct->atomCount) return 0;
  const int pos = dbCtKpxOutputPosition(atom - 1);
  return pos < 0 ? 0 : pos + 1;
}

// 1-based atom at output position k of the CT (its stored order when it is not the one walked).
int atomAtPosition(const CtTable *ct, int k) {
  const KpxGenState &s = dbCtKpxSt();
  // The position map belongs to the last walk, so it is used only when both the id and the atom
  // count match this CT. posToAtom holds 1-based atoms, hence no + 1 here, while the fallback adds
  // it.
  if (s.mapCtId == ct->id && s.walkAtomCount == ct->atomCount && k < (int)s.posToAtom.size())
    return s.posToAtom[(size_t)k];
  return k + 1;
}

double cut(double v, int precision) {
  if (v > -0.0001 && v < 0.0001) v = 0;
  if (precision == 2)
    v = v > 0 ? (double)(long long)((v + 0.00499) * 100) * 0.01 : (double)(long long)((v - 0.00499) * 100) * 0.01;
  return v;
}

// Writes one point per atom in output order, so the reader can match the points to atoms by
// position alone. The points take three doubles per atom even for 2D, hence the stride of 3.
int coordinates(CtTable *ct, const CtAttribute &a, const CtAttrTypeInfo &info, int dims, int precision) {
  if (!entryStart(info, nullptr)) return 0;
  const int n = a.value.i < ct->atomCount ? a.value.i : ct->atomCount;
  for (int k = 0; k < n; ++k) {
    double *p = a.secondValue.points + 3 * (size_t)(atomAtPosition(ct, k) - 1);
    // The cut values are stored back into the attribute, so generating text also changes the
    // table's coordinates. 3D passes 0 as precision and so gets only the snap to zero.
    for (int d = 0; d < dims; ++d) p[d] = cut(p[d], dims == 2 ? precision : 0);
    char text[400];
    if (dims == 2) snprintf(text, sizeof text, "(%.*f,%.*f)%s", precision, p[0], precision, p[1], k + 1 < n ? "," : "");
    else
      snprintf(text, sizeof text, "(%.*f,%.*f,%.*f)%s", precision, p[0], precision, p[1], precision, p[2],
               k + 1 < n ? "," : "");
    if (!dbCtKpxGenerateCat(text)) return 0;
  }
  return 1;
}

// Writes "atom.valence" pairs under one keyword, the atoms as output numbers. Output atom 3 with
// valence 4 and output atom 5 with valence 0 give "3.4,5".
int valenceMap(CtTable *ct, const CtAttribute &a, const CtAttrTypeInfo &info) {
  for (int i = 0; i < a.value.i; ++i) {
    const CtValenceMapEntry &e = a.secondValue.valenceMap[i];
    const int k = outputNumber(ct, e.atom);
    // An atom without an output number arrives here as 0 and fails the entry instead of being left
    // out.
    if (k < 1 || k > ct->atomCount) {
      fprintf(stderr, "Valence atomID <%d> is out of range", k);
      UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "VALENCE-OUT-OF-RANGE", "dbCtKpxGenCtAttrs");
      return 0;
    }
    // The keyword waits until the first atom has passed the range test, so an empty map writes
    // nothing and still succeeds.
    if (i == 0 && !entryStart(info, nullptr)) return 0;
    char text[40];
    int used = snprintf(text, sizeof text, i == 0 ? "%d" : ",%d", k);
    if (e.valence != 0) snprintf(text + used, sizeof text - (size_t)used, ".%d", e.valence);
    if (!dbCtKpxGenerateCat(text)) return 0;
  }
  return 1;
}

// Writes value lists and ranges as one quoted, comma-separated text: the values 1 and 3 followed
// by a range from 5 with an open end give "1,3,5-*". A null list succeeds without writing, and
// nodes of another kind or without payload are passed over.
int occurs(const CtAttribute &a, const CtAttrTypeInfo &info) {
  if (a.value.occurs == nullptr) return 1;
  if (!entryStart(info, nullptr) || !dbCtKpxGenerateCat("\"")) return 0;
  // Shared by all nodes, so the commas also join the last item of one node to the first of the
  // next.
  bool first = true;
  for (const CtOccursNode *n = a.value.occurs; n != nullptr; n = n->next) {
    char text[40];
    if (n->kind == CtOccursValueList && n->payload != nullptr) {
      const CtOccursValues *v = (const CtOccursValues *)n->payload;
      for (int i = 0; i < v->count; ++i, first = false) {
        snprintf(text, sizeof text, "%s%d", first ? "" : ",", v->values[i]);
        if (!dbCtKpxGenerateCat(text)) return 0;
      }
    } else if (n->kind == CtOccursBounds && n->payload != nullptr) {
      const CtOccursBoundsRec *b = (const CtOccursBoundsRec *)n->payload;
      if (b->high == CT_OCCURS_OPEN_HIGH) snprintf(text, sizeof text, "%s%d-*", first ? "" : ",", b->low);
      else snprintf(text, sizeof text, "%s%d-%d", first ? "" : ",", b->low, b->high);
      if (!dbCtKpxGenerateCat(text)) return 0;
      first = false;
    }
  }
  return dbCtKpxGenerateCat("\"");
}

// Translates stored atom numbers to output numbers and keeps the list's own order. One atom
// without an output number fails the whole list, since dropping it would change the meaning of the
// entry.
int atomItems(const CtTable *ct, const int *items, int count) {
  for (int i = 0; i < count; ++i) {
    const int k = outputNumber(ct, items[i]);
    if (k == 0) return 0;
    if ((i > 0 && !dbCtKpxGenerateCat(",")) || !dbCtKpxGenerateInt(k)) return 0;
  }
  return 1;
}

// Writes name, operator, an optional "key:" and then the items. How the items look depends first
// on the form of the type and then on the kind of the list.
int listEntry(const CtTable *ct, const CtAttribute &a, const CtAttrTypeInfo &info) {
  const CtAttrList *list = a.value.list;
  if (list == nullptr) return 0;
  if (!entryStart(info, list->name)) return 0;
  if (list->key != nullptr) {
    // A key that names an atom is written as its output number (DATIVE_BOND too: the reader takes it so).
    if (info.keyRule != CtAttrKeyText) {
      char *end = nullptr;
      // The whole key has to be a number within the atom range: an empty key or one like "12a"
      // leaves k at 0 and fails the entry. The range is tested on the long, before the cast to
      // int.
      const long atom = strtol(list->key, &end, 10);
      const int k =
          end != list->key && *end == '\0' && atom > 0 && atom <= ct->atomCount ? outputNumber(ct, (int)atom) : 0;
      if (k == 0 || !dbCtKpxGenerateInt(k)) return 0;
    } else if (!dbCtKpxGenQuotedValue(list->key)) {
      return 0;
    }
    if (!dbCtKpxGenerateCat(":")) return 0;
  }
  if (info.form == CtAttrFormSetList) {
    // Without a chain the head holds the only set, and that is written in parentheses whatever its
    // size.
    if (list->next == nullptr)
      return dbCtKpxGenerateCat("(") && atomItems(ct, list->items, list->count) && dbCtKpxGenerateCat(")");
    // With a chain the sets are the lists behind the head, and the head's own items are not
    // written. Only sets of two or more need parentheses: {1,2} and {3} give "(1,2),3".
    for (const CtAttrList *set = list->next; set != nullptr; set = set->next) {
      const bool paren = set->count > 1;
      if ((set != list->next && !dbCtKpxGenerateCat(",")) || (paren && !dbCtKpxGenerateCat("(")) ||
          !atomItems(ct, set->items, set->count) || (paren && !dbCtKpxGenerateCat(")")))
        return 0;
    }
    return 1;
  }
  switch (list->itemKind) {
    case CtAttrListAtoms:
      // The letter "A" is written for user lists only; other atom lists begin directly with the
      // numbers.
      return (a.type != CtCtUserList || dbCtKpxGenerateCat("A")) && atomItems(ct, list->items, list->count);
    case CtAttrListBonds:
    case CtAttrListParts:
    case CtAttrListFrags: {
      if (!dbCtKpxGenerateCat(list->itemKind == CtAttrListBonds ? "B" : list->itemKind == CtAttrListParts ? "S" : "F"))
        return 0;
      // Bond, part and fragment numbers go out as stored, unlike atoms, which are renumbered.
      // Bonds 2 and 5 give "B2,5".
      for (int i = 0; i < list->count; ++i)
        if ((i > 0 && !dbCtKpxGenerateCat(",")) || !dbCtKpxGenerateInt(list->items[i])) return 0;
      return 1;
    }
    default: return 0;
  }
}

// All wedge bonds at once; *reuse tells the block that nothing was written.
int allWedges(CtTable *ct, int *reuse) {
  *reuse = 0;
  std::vector<CtWedgeRecord> records;
  bool sized = utlGuardAlloc("dbCtKpxGenerateAllWedgeBonds", false, [&] {
    // The attribute count is also the capacity handed to the call that fills the records.
    records.resize((size_t)ct->ctAttrCount);
    return true;
  });
  if (!sized) return 0;
  const int n = DB_CT_UTL_GET_WEDGE_BONDS(ct, records.data(), ct->ctAttrCount, 0);
  // A negative result is treated like an empty one: the error is cleared and the block goes on
  // without wedges.
  if (n <= 0) {
    UTL_ERROR_CLEAR();
    *reuse = 1;
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const CtWedgeRecord &r = records[(size_t)i];
    const int k1 = outputNumber(ct, r.first), k2 = outputNumber(ct, r.second);
    const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(r.type);
    if (k1 == 0 || k2 == 0 || info == nullptr) return 0;
    // Each wedge is a full entry with its own keyword, parted by the same ";" the block uses
    // between attributes.
    if ((i > 0 && !dbCtKpxGenerateCat(";")) || !entryStart(*info, nullptr) || !dbCtKpxGenerateInt(k1) ||
        !dbCtKpxGenerateCat(",") || !dbCtKpxGenerateInt(k2))
      return 0;
  }
  return 1;
}

// Returns 0 so that it can stand behind "||" and add its trace only when the writer before it
// failed.
int entryFail(const char *name) {
  UTL_ERROR_ADD_TRACE(name);
  return 0;
}

}  // namespace

// Works in two steps per attribute: the first switch drops those with nothing to write, before any
// separator is out, and the second writes the rest. The atom numbers come from the last walk, so
// the CT has to be walked before this is called.
int dbCtKpxGenerateCtAttrs(CtTable *ct, const KpxAttrSelection &sel) {
  KpxGenState &s = dbCtKpxSt();
  const int precision = sel.precision2d > 0 ? sel.precision2d : 3;
  bool opened = false, reuse = false, wedgesDone = false;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    CtAttribute &a = ct->ctAttrs[i];
    if (!selected(a, sel)) continue;
    const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(a.type);
    // A type missing from the table gets the form None, passes the first switch and fails the
    // whole block in the second.
    const int form = info != nullptr ? info->form : CtAttrFormNone;
    switch (form) {
      case CtAttrFormPoints:
        if (sel.stripped || sel.noCoords || a.value.i <= 0 || a.secondValue.points == nullptr) continue;
        break;
      case CtAttrFormText:
        if (sel.stripped || a.value.text == nullptr) continue;
        break;
      case CtAttrFormNamedText:
        // Private data is written in every mode.
        if (a.type != CtCtPrivData && (sel.stripped || a.value.text == nullptr || a.value.text[0] == '\0')) continue;
        break;
      case CtAttrFormFlag:
        if (sel.stripped) continue;
        break;
      case CtAttrFormPairList:
        // The first wedge attribute met writes all of them, so the later ones are skipped here.
        if (wedgesDone) continue;
        wedgesDone = true;
        break;
      default: break;
    }
    if (!opened) {
      if (sel.ownBrackets && !dbCtKpxGenerateCat("<")) return entryFail("dbCtKpxGenCtAttrs");
      opened = true;
    } else if (!reuse && !dbCtKpxGenerateCat(";")) {
      return entryFail("dbCtKpxGenCtAttrs");
    }
    reuse = false;
    int ok = 1;
    switch (form) {
      case CtAttrFormText: ok = entryStart(*info, nullptr) && dbCtKpxGenQuoted(a.value.text); break;
      case CtAttrFormFlag:
        // A flag with value 0 is still written, with "!" before its text.
        ok = (a.value.i != 0 || dbCtKpxGenerateCat("!")) && dbCtKpxGenerateCat(a.secondValue.text);
        break;
      case CtAttrFormNamedText:
        if (a.type == CtCtPrivData) {
          ok = entryStart(*info, a.secondValue.text) && dbCtKpxGenQuoted(a.value.text);
          break;
        }
        // 3D hit ids are kept as the value they hold: no conversion to output numbers is made here.
        ok = ((a.flags & 1) == 0 || dbCtKpxGenerateCat("!")) && entryStart(*info, a.secondValue.text) &&
             dbCtKpxGenQuotedValue(a.value.text);
        break;
      case CtAttrFormPoints:
        ok = a.type == CtCtCoord2d ? coordinates(ct, a, *info, 2, precision)
                                   : coordinates(ct, a, *info, 3, s.coord3dPrecision);
        break;
      case CtAttrFormValenceMap: ok = valenceMap(ct, a, *info); break;
      case CtAttrFormOccurs: ok = occurs(a, *info) || entryFail("dbCtKpxGenOccurs"); break;
      case CtAttrFormList:
      case CtAttrFormSetList: ok = listEntry(ct, a, *info) || entryFail("dbCtKpxGenCtAttrEntry"); break;
      case CtAttrFormPairList: {
        int again = 0;
        ok = allWedges(ct, &again) || entryFail("dbCtKpxGenerateAllWedgeBonds");
        reuse = again != 0;
        break;
      }
      default:
        fprintf(stderr, "Unknown attribute type in dbCtKpxGenCtAttrs");
        UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "UNKNOWN_ATTRIBUTE", "dbCtKpxGenCtAttrs");
        ok = 0;
        break;
    }
    if (!ok) return entryFail("dbCtKpxGenCtAttrs");
  }
  if (opened && sel.ownBrackets && !dbCtKpxGenerateCat(">")) return entryFail("dbCtKpxGenCtAttrs");
  return 1;
}
