// KPX3D macros: the DEFINE:: statement, macro references and their
// expansion, with the ranking step that orders and filters the members of
// an OR feature that ends an expansion.
#include <stdio.h>
#include <stdlib.h>

#include "kpxchem/notation.h"
#include "pd_kpx3d_internal.h"

namespace {

const char kEndDefine[] = "end_define";
const char kNotFound[] = "Macro definition not found";
const char kEndedInsideIf[] = "Macro definition ended inside ::if: construct";
// A macro that refers to itself, directly or through others, stops here.
const int kMostNestedExpansions = 32;
// Bodies that each name the next macro twice double the work per level: the
// expansions under one outermost reference are counted and stop here.
const int kMostExpansions = 10000;

bool startsNoCase(const char *text, const char *prefix) {
  return UTL_STR_NCMP_NOCASE(text, prefix, strlen(prefix)) == 0;
}

// Index of the named parameter among count names, case ignored; -1 none.
int findName(char *const *names, int count, const char *name) {
  for (int i = 0; i < count; ++i)
    if (names[i] != nullptr && UTL_STR_CMP_NOCASE(names[i], name) == 0) return i;
  return -1;
}

// The first macro in use of query with this name, case ignored.
PdMacro *findMacroIn(PdPharmacophore *query, const char *name) {
  if (query == nullptr) return nullptr;
  for (int i = 0; i < query->macros.count; ++i) {
    PdMacro &m = query->macros.records[i];
    if (pdInUse(m) && UTL_STR_CMP_NOCASE(m.name, name) == 0) return &m;
  }
  return nullptr;
}

// The global macros after the query's own: the first file, then the
// Korvane file while its switch is on.
PdMacro *findGlobalMacro(const char *name) {
  Kpx3dParserState &s = kpx3dState();
  PdMacro *m = findMacroIn(s.globalMacros, name);
  if (m == nullptr && s.korvane) m = findMacroIn(s.globalKorvaneMacros, name);
  return m;
}

}  // namespace

int dbPdParseMacro(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseMacro";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  if (s.cursor[0] != ':' || s.cursor[1] != ':')
    return kpx3dSyntax("Expected a double colon \"::\" after the DEFINE keyword");
  s.cursor += 2;
  int got = dbPdGetIdentifier();
  if (got < 0) return kpx3dFail(kFunction);
  if (got == 0) return kpx3dSyntax("Expected a macro name");
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", "macro definition");
  ++s.cursor;
  int macro = -1;
  if (!DB_PD_CREATE_MACRO(s.query, s.token.c_str(), &macro)) return kpx3dFail(kFunction);
  std::string name;
  while (*s.cursor != ']' && *s.cursor != '\0') {
    const char *start = s.cursor;
    got = dbPdGetIdentifier();
    if (got < 0) return kpx3dFail(kFunction);
    if (got == 0) return kpx3dSyntax("Expected a macro parameter name");
    const bool copied = utlGuardAlloc(kFunction, false, [&] {
      name = s.token;
      return true;
    });
    if (!copied) return kpx3dFail(kFunction);
    const char *defaultValue = nullptr;
    if (*s.cursor == ':') {
      ++s.cursor;
      got = dbPdGetString();
      if (got < 0) return kpx3dFail("dbPdGetString");
      if (got == 0) return kpx3dSyntax("Expected a default for a macro parameter");
      defaultValue = s.string.c_str();
    } else if (!kpx3dAtItemEnd()) {
      return kpx3dSyntax("Expected a \";\", a \":\", or a \"]\" in a macro parameter list");
    }
    if (!DB_PD_SET_MACRO_ATTR(s.query, macro, PdMacroAttrParams, name.c_str(), defaultValue)) {
      if (!UTL_ERROR_IS("Macro Param Already Exists")) return kpx3dFail(kFunction);
      UTL_ERROR_CLEAR();
      s.cursor = start;
      return kpx3dSyntax("Macro parameter name encountered twice");
    }
    if (!kpx3dItemEnded("macro parameter list")) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a macro parameter list");
  ++s.cursor;
  // The first end_define ends the body, also one inside a quoted value:
  // that body would hold an open quote, so it is refused there.
  const char *end = s.cursor;
  bool quoted = false;
  for (; *end != '\0' && !startsNoCase(end, kEndDefine); ++end)
    if (*end == '"' && (!quoted || end[-1] != '\\')) quoted = !quoted;
  if (*end == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a macro definition");
  if (quoted) {
    s.cursor = end;
    return kpx3dSyntax("end_define found inside a quoted value of a macro definition");
  }
  std::string body;
  const bool copied = utlGuardAlloc(kFunction, false, [&] {
    body.assign(s.cursor, end);
    return true;
  });
  if (!copied) return kpx3dFail(kFunction);
  if (!DB_PD_SET_MACRO_ATTR(s.query, macro, PdMacroAttrBody, body.c_str())) return kpx3dFail(kFunction);
  s.cursor = end + strlen(kEndDefine);
  return 1;
}

int dbPdParseMacroRef(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseMacroRef";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  PdMacro *macro = findMacroIn(s.query, s.token.c_str());
  if (macro == nullptr) macro = findGlobalMacro(s.token.c_str());
  if (macro == nullptr) return kpx3dSyntax(kNotFound);
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", "MacroRef definition");
  ++s.cursor;
  int ref = -1;
  if (!DB_PD_CREATE_MACRO_REF(s.query, s.token.c_str(), &ref)) return kpx3dFail(kFunction);
  std::string name;
  while (*s.cursor != ']' && *s.cursor != '\0') {
    int got = dbPdGetIdentifier();
    if (got < 0) return kpx3dFail(kFunction);
    if (got == 0) return kpx3dSyntax("Expected a macro parameter name");
    if (findName(macro->paramNames, macro->paramCount, s.token.c_str()) < 0)
      return kpx3dSyntax("Invalid Parameter name for this macro");
    const bool copied = utlGuardAlloc(kFunction, false, [&] {
      name = s.token;
      return true;
    });
    if (!copied) return kpx3dFail(kFunction);
    if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after a macro reference parameter name");
    got = dbPdGetString();
    if (got < 0) return kpx3dFail("dbPdGetString");
    if (got == 0) return kpx3dSyntax("Expected a value for a macro parameter");
    if (!DB_PD_SET_MACRO_REF_ATTR(s.query, ref, PdMacroRefAttrParams, name.c_str(), s.string.c_str()))
      return kpx3dFail(kFunction);
    if (!kpx3dItemEnded("MacroRef definition")) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a Macro Reference");
  ++s.cursor;
  const char *after = s.cursor;
  int savedRef = s.macroRefId;
  const char *message = nullptr, *marked = nullptr;
  int ok = DB_PD_EXPAND_MACRO_REF(s.query, ref, &message, &marked);
  s.cursor = after;
  s.macroRefId = savedRef;
  if (!ok) return kpx3dFail(kFunction);
  s.message = message;  // the expansion's marked text stays for the dispatcher
  return 1;
}

namespace {

// What one expansion works with. The reference and the macro are read only
// while the body is expanded: parsing the expansion may move their arrays.
// Helpers return 0 on a library failure; the entry point adds its trace.
struct Expansion {
  PdPharmacophore *query;
  int refIndex;
  const PdMacroRef *ref;
  const PdMacro *macro;
  std::string macroName;
  std::string expanded;
  std::string stripped;
};

// Sets the message and marks the macro body at at; 1, 0 when memory runs out.
int bodyFault(const PdMacro &macro, const char *at, const char *message) {
  if (!kpx3dMarkText(macro.body, at)) return 0;
  return kpx3dSyntax(message);
}

// The value reference r gives parameter name: true and *value (NULL when
// given without one) when it gives it.
bool givenValue(const PdMacroRef &r, const char *name, const char **value) {
  int at = findName(r.paramNames, r.paramCount, name);
  if (at < 0) return false;
  *value = r.paramValues[at];
  return true;
}

// The body with its placeholders and conditionals resolved.
int expandBody(Expansion &e) {
  static const char kIf[] = "::if:", kIfNot[] = "::ifnot:", kEndIf[] = "::endif::";
  Kpx3dParserState &s = kpx3dState();
  const PdMacro &m = *e.macro;
  const char *body = m.body != nullptr ? m.body : "";
  const char *bodyEnd = body + strlen(body);
  int depth = 0;
  const char *at = body;
  while (*at != '\0') {
    bool ifNot = startsNoCase(at, kIfNot);
    if (ifNot || startsNoCase(at, kIf)) {
      s.cursor = at + (ifNot ? strlen(kIfNot) : strlen(kIf));
      int got = dbPdGetIdentifier();
      if (got < 0) return 0;
      if (got == 0 || findName(m.paramNames, m.paramCount, s.token.c_str()) < 0)
        return bodyFault(m, s.cursor, "Error in macro definition - invalid parameter name after ::if: or ::ifnot:");
      if (s.cursor[0] != ':' || s.cursor[1] != ':')
        return bodyFault(m, s.cursor, "Expected \"::\" after ::if:param_name::");
      const char *value = nullptr;
      bool holds = givenValue(*e.ref, s.token.c_str(), &value) != ifNot;
      at = s.cursor + 2;
      ++depth;
      if (holds) continue;
      // Skip the block with the conditionals nested in it.
      for (int open = 1; open > 0;) {
        if (*at == '\0') return bodyFault(m, bodyEnd, kEndedInsideIf);
        if (startsNoCase(at, kIfNot)) {
          ++open;
          at += strlen(kIfNot);
        } else if (startsNoCase(at, kIf)) {
          ++open;
          at += strlen(kIf);
        } else if (startsNoCase(at, kEndIf)) {
          --open;
          at += strlen(kEndIf);
        } else {
          ++at;
        }
      }
      --depth;
      continue;
    }
    if (startsNoCase(at, kEndIf)) {
      if (depth == 0) return bodyFault(m, at, "Error in macro definition - ::endif:: without ::if: or ::ifnot:");
      --depth;
      at += strlen(kEndIf);
      continue;
    }
    // -1: the text goes on; 0 or 1: the expansion ends with that value.
    const int ended = utlGuardAlloc("DB_PD_EXPAND_MACRO_REF", 0, [&] {
      if (at[0] == ':' && at[1] == ':') {
        s.cursor = at + 2;
        int got = dbPdGetIdentifier();
        if (got < 0) return 0;
        int param = got == 0 ? -1 : findName(m.paramNames, m.paramCount, s.token.c_str());
        if (param < 0)
          return bodyFault(m, s.cursor, "Error in macro definition - expected \"IF:\" or a parameter name");
        if (s.cursor[0] != ':' || s.cursor[1] != ':')
          return bodyFault(m, s.cursor, "Error in Macro Definition: Expected \"::\" after ::param_name");
        const char *value = nullptr;
        if (!givenValue(*e.ref, s.token.c_str(), &value)) value = m.paramDefaults[param];
        if (value != nullptr) e.expanded += value;
        at = s.cursor + 2;
        return -1;
      }
      e.expanded += *at++;
      return -1;
    });
    if (ended >= 0) return ended;
  }
  if (depth != 0) return bodyFault(m, bodyEnd, kEndedInsideIf);
  return 1;
}

struct RankTriple {
  int position;      // among the features the expansion made before the OR
  int rankedBefore;  // features before it with a rank above 0
  int rank;
};

// By rank, then by position.
int dbPdCompareIntPair(const void *a, const void *b) {
  const RankTriple &x = *static_cast<const RankTriple *>(a);
  const RankTriple &y = *static_cast<const RankTriple *>(b);
  if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
  if (x.position != y.position) return x.position < y.position ? -1 : 1;
  return 0;
}

// Moves the records of an array from start on down over its free slots:
// newIndex is pdRenumberedSlots(a, start), old the records before the move.
template <class Array, class Record>
void closeUp(Array &a, int start, const std::vector<int> &newIndex, const std::vector<Record> &old) {
  pdMoveSlots(a, newIndex, old);
  int count = start;
  for (int i = start; i < a.count; ++i) count += newIndex[static_cast<size_t>(i)] >= 0 ? 1 : 0;
  a.count = count;
}

// Every feature and structure index the query holds follows its record
// after a close-up; an index of a removed record becomes -1 (a connection
// 0, its "none").
void followClosedUp(PdPharmacophore *q, const std::vector<int> &features, const std::vector<int> &structures) {
  auto item = [&](PdItemRef &ref) {
    if (ref.kind == PdRefFeature) pdFollow(features, &ref.id);
  };
  for (int i = 0; i < q->features.count; ++i) {
    PdFeature &f = q->features.records[i];
    if (!pdInUse(f)) continue;
    pdFollow(structures, &f.ctIndex);
    for (int k = 0; k < f.itemCount; ++k) item(f.items[k]);
    if (f.connection > 0) {
      pdFollow(features, &f.connection);
      if (f.connection < 0) f.connection = 0;
    }
    if (f.type == PdFeatureNormal && f.geometry != nullptr) item(f.geometry->normal.passThrough);
  }
  for (int i = 0; i < q->constraints.count; ++i) {
    PdConstraint &c = q->constraints.records[i];
    if (!pdInUse(c)) continue;
    pdFollow(structures, &c.ctIndex);
    for (PdItemRef &ref : c.items) item(ref);
  }
  for (int i = 0; i < q->spatialConstraints.count; ++i) {
    PdSpatialConstraint &c = q->spatialConstraints.records[i];
    if (!pdInUse(c)) continue;
    pdFollow(structures, &c.ctIndex);
    item(c.item);
  }
  for (int i = 0; i < q->directives.count; ++i) {
    PdDirective &d = q->directives.records[i];
    for (int k = 0; pdInUse(d) && k < d.itemCount; ++k) pdFollow(features, &d.items[k]);
  }
  for (PdSpatialGroup *g = q->spatialGroups; g != nullptr; g = g->next)
    for (int k = 0; k < g->memberCount && g->featureIndexes != nullptr; ++k) pdFollow(features, &g->featureIndexes[k]);
  for (PdSpatialBond *b = q->spatialBonds; b != nullptr; b = b->next)
    for (int k = 0; k < b->memberCount && b->featureIndexes != nullptr; ++k) pdFollow(features, &b->featureIndexes[k]);
  Kpx3dParserState &s = kpx3dState();
  if (s.query == q) pdFollow(structures, &s.defaultCt);
}

// The ranking of the OR feature that ends an expansion which made the
// features from start on and the structures from ctStart on.
int rankMembers(Expansion &e, int start, int ctStart) {
  static const char kFunction[] = "DB_PD_EXPAND_MACRO_REF";
  PdPharmacophore *q = e.query;
  int last = q->features.count - 1;
  int before = last - start;
  std::vector<char> used;
  std::vector<RankTriple> triples;
  std::vector<int> movedFeatures, movedStructures;
  std::vector<PdItemRef> items;
  auto rank = [&] {
    used.assign(static_cast<size_t>(before), 0);
    const PdFeature &orFeature = q->features.records[last];
    for (int i = 0; i < orFeature.itemCount; ++i) {
      const PdItemRef &item = orFeature.items[i];
      if (item.kind == PdRefFeature && item.id >= start && item.id < last) used[item.id - start] = 1;
    }
    int unused = start;
    while (unused < last && (used[unused - start] || !pdInUse(q->features.records[unused]))) ++unused;
    if (unused < last) {
      const char *name = q->features.records[unused].name != nullptr ? q->features.records[unused].name : "";
      std::string item = std::string("=") + name + ";";
      size_t found = e.stripped.find(item);
      const char *text = e.stripped.c_str();
      const char *at = found == std::string::npos ? text + e.stripped.size() : text + found + item.size() - 1;
      if (!kpx3dMarkText(text, at)) return 0;
      return kpx3dSyntaxf("Feature %s not used in macro %s\n", name, e.macroName.c_str());
    }
    int ranked = 0;
    for (int i = 0; i < before; ++i) {
      const PdFeature &f = q->features.records[start + i];
      if (!pdInUse(f)) continue;
      triples.push_back({i, ranked, f.rank});
      if (f.rank > 0) ++ranked;
    }
    qsort(triples.data(), triples.size(), sizeof(RankTriple), dbPdCompareIntPair);
    for (const RankTriple &t : triples) {
      if (t.rank >= 1) continue;
      int index = start + t.position;
      if (!pdInUse(q->features.records[index])) continue;
      int ct = q->features.records[index].ctIndex;
      int done = 0;
      if (!dbPdDeleteFeature(q, index, &done)) return 0;
      // Only a structure of the expansion that no other feature uses goes with it.
      bool shared = ct < ctStart;
      for (int i = 0; i < q->features.count && !shared; ++i)
        shared = pdInUse(q->features.records[i]) && q->features.records[i].ctIndex == ct;
      if (!shared && !DB_PD_RESET_CT(q, ct, 1, &done)) return 0;
    }
    movedFeatures = pdRenumberedSlots(q->features, start);
    movedStructures = pdRenumberedSlots(q->structures, ctStart);
    auto oldFeatures = pdSlotsCopy(q->features);
    auto oldStructures = pdSlotsCopy(q->structures);
    items.reserve(triples.size());
    // Nothing from here on allocates: the records move all or not at all.
    closeUp(q->features, start, movedFeatures, oldFeatures);
    closeUp(q->structures, ctStart, movedStructures, oldStructures);
    followClosedUp(q, movedFeatures, movedStructures);
    for (const RankTriple &t : triples) {
      int index = t.rank >= 1 ? movedFeatures[static_cast<size_t>(start + t.position)] : -1;
      if (index >= 0) items.push_back({PdRefFeature, index});
    }
    int orIndex = q->features.count - 1;
    return DB_PD_SET_FEATURE_ATTR(q, orIndex, PdFeatAttrItems, items.data(), static_cast<int>(items.size()));
  };
  return utlGuardAlloc(kFunction, 0, rank);
}

// The expanded body parsed into the query, then the ranking: 1 also with a
// message.
int parseExpansion(Expansion &e) {
  Kpx3dParserState &s = kpx3dState();
  if (!dbPdStripWhite(e.expanded.c_str(), &e.stripped)) return 0;
  std::string().swap(e.expanded);
  if (e.stripped.empty()) return 1;
  bool ranking = s.query == e.query;
  int start = e.query->features.count, ctStart = e.query->structures.count;
  s.macroRefId = e.refIndex;
  s.query = e.query;
  int cover = DB_IMPORT_KPX_GET_DEFAULT_COVER();
  DB_IMPORT_KPX_SET_DEFAULT_COVER(2);
  ++s.macroDepth;
  int ok = dbPdKpx3dParse(e.stripped.c_str());
  --s.macroDepth;
  DB_IMPORT_KPX_SET_DEFAULT_COVER(cover);
  if (!ok || s.message != nullptr) return ok;
  PdFeatureArray &features = e.query->features;
  if (!ranking || features.count - start < 2 || features.records[features.count - 1].type != PdFeatureOr) return 1;
  return rankMembers(e, start, ctStart);
}

}  // namespace

extern "C" {

KPX_API int DB_PD_EXPAND_MACRO_REF(PdPharmacophore *query, int macroRef, const char **messageOut,
                                   const char **markedOut) {
  static const char kFunction[] = "DB_PD_EXPAND_MACRO_REF";
  Kpx3dParserState &s = kpx3dState();
  const char *unused = nullptr;
  const char **message = messageOut != nullptr ? messageOut : &unused;
  const char **marked = markedOut != nullptr ? markedOut : &unused;
  *message = nullptr;
  *marked = nullptr;
  const PdMacroRef *ref = pdRecordAt(query, &PdPharmacophore::macroRefs, macroRef);
  if (ref == nullptr) {
    pdRaise(kPdInvalidId, kFunction);
    return 0;
  }
  const PdMacro *macro = findMacroIn(query, ref->macroName);
  const char *fileMessage = nullptr, *fileMarked = nullptr;
  if (UTL_ERROR_IS_SET()) {
    dbPdGetGlobalDefs(&fileMessage, &fileMarked);  // prints the pending error
    return 0;
  }
  if (!dbPdGetGlobalDefs(&fileMessage, &fileMarked)) return kpx3dFail(kFunction);
  if (macro == nullptr) macro = findGlobalMacro(ref->macroName);
  if (macro == nullptr) {
    *message = kNotFound;
    return 1;
  }
  // The parser's state this call changes, put back on every path. Outside a
  // parse of this query the query has no DEFAULTS structure and no options.
  PdPharmacophore *savedQuery = s.query;
  int savedRef = s.macroRefId, savedDefaultCt = s.defaultCt, savedQueryKind = s.queryKind;
  const char *savedCursor = s.cursor;
  if (savedQuery != query) {
    s.defaultCt = -1;
    s.queryKind = 0;
  }
  s.message = nullptr;
  s.hasMarkedText = false;
  int result = 1;
  if (s.macroDepth == 0) s.macroExpansions = 0;
  if (s.macroDepth >= kMostNestedExpansions) {
    kpx3dSyntax("Macro references nested more than 32 levels");
  } else if (++s.macroExpansions > kMostExpansions) {
    kpx3dSyntax("Macro references expanded more than 10000 times");
  } else {
    Expansion e{query, macroRef, ref, macro, std::string(), std::string(), std::string()};
    bool bodyExpanded = false;
    result = utlGuardAlloc(kFunction, 0, [&] {
      e.macroName = macro->name;
      int expanded = expandBody(e);
      bodyExpanded = expanded && s.message == nullptr;
      if (bodyExpanded) expanded = parseExpansion(e);
      return expanded;
    });
    if (!result) UTL_ERROR_ADD_TRACE(kFunction);
    // A fault of the body itself leaves its marking to the parser's state only.
    if (result && bodyExpanded && s.message != nullptr && s.hasMarkedText) *marked = s.markedText.c_str();
  }
  if (result && s.message != nullptr) *message = s.message;
  s.query = savedQuery;
  s.macroRefId = savedRef;
  s.cursor = savedCursor;
  if (savedQuery != query) {
    s.defaultCt = savedDefaultCt;
    s.queryKind = savedQueryKind;
  }
  return result;
}

}  // extern "C"
