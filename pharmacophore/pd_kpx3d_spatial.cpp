// KPX3D statements that relate spatial constraints through the structure
// searched: SPATIAL_BOND (bond counts between members), SPATIAL_GROUP (named
// groups with neighbour and depth limits) and SPATIAL_CONNECTIVITY (the KPX
// pattern of how the groups lie).
#include <stdio.h>
#include <stdlib.h>

#include "kpxchem/notation.h"
#include "pd_kpx3d_internal.h"

namespace {

// The bond and group statements report a missing ";" under this label.
const char kItemDefinition[] = "Spatial Constraint definition";

// kValueRefused means a message is already set, and kValueFailed that the error is already traced,
// so callers just return 1 or 0. kValueEmptyQuoted stands for KEY="", which sets no message of its
// own.
enum StringValue { kValueRead, kValueEmptyQuoted, kValueRefused, kValueFailed };

// "=" and a text value into the string buffer, after the key just read.
StringValue readStringValue() {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) {
    kpx3dSyntax("Expected an \"=\" after the keyword");
    return kValueRefused;
  }
  // Noted before the read, because dbPdGetString moves the cursor past the quote and an empty
  // result alone would not show that quotes were there.
  bool quoted = *s.cursor == '"';
  int got = dbPdGetString();
  if (got < 0) {
    UTL_ERROR_ADD_TRACE("dbPdGetString");
    kpx3dFail("utl_dbPdParsePattern");
    return kValueFailed;
  }
  if (got == 0) {
    kpx3dSyntax("Expected an identifier");
    return kValueRefused;
  }
  return quoted && s.string.empty() ? kValueEmptyQuoted : kValueRead;
}

// Copies out of the shared token or string buffer, which the next item's read reuses. False means
// the allocation failed.
bool keepText(std::string *kept, const std::string &text, const char *function) {
  return utlGuardAlloc(function, false, [&] {
    *kept = text;
    return true;
  });
}

// The first spatial constraint holding a feature whose name is the length
// characters at name, compared exactly; -1 none.
int spatialNamed(const PdPharmacophore *query, const char *name, size_t length) {
  const PdSpatialArray &spatial = query->spatialConstraints;
  for (int i = 0; i < spatial.count; ++i) {
    const PdSpatialConstraint &c = spatial.records[i];
    // The name is a slice of a longer list and is not terminated at its end, so the lengths are
    // compared first; otherwise AB would match the start of ABC.
    if (pdInUse(c) && c.item.kind == PdRefFeature && c.name != nullptr && strlen(c.name) == length &&
        strncmp(c.name, name, length) == 0)
      return i;
  }
  return -1;
}

// The two overloads let the linkMembers template pick the right release function from the record's
// type.
bool freeMembers(PdSpatialBond *bond) { return pdFreeSpatialBond(bond); }
bool freeMembers(PdSpatialGroup *group) { return pdFreeSpatialGroup(group); }

// Fills the members of record (a PdSpatialBond or PdSpatialGroup not yet
// linked, NULL when it could not be made) from the names of list, cut at
// every ",", and links it at head. A name that no spatial constraint holding
// a feature has is a message and frees the record; so does a failure.
template <class Record>
int linkMembers(Record *record, const std::string &list, Record **head, const char *function) {
  Kpx3dParserState &s = kpx3dState();
  // One more than the number of commas: A,B,C gives 3. An empty entry counts too, so A,,B also
  // gives 3 and its middle name is looked up with length 0.
  size_t count = 1;
  for (char c : list) count += c == ',';
  if (record != nullptr) {
    record->spatialIndexes = static_cast<int *>(PD_CALLOC(count, sizeof(int)));
    record->featureIndexes = static_cast<int *>(PD_CALLOC(count, sizeof(int)));
    record->macroRefs = static_cast<int *>(PD_CALLOC(count, sizeof(int)));
  }
  // A null record is accepted here so that callers can pass on the result of their own allocation
  // untested, and running out of memory has a single path.
  if (record == nullptr || record->spatialIndexes == nullptr || record->featureIndexes == nullptr ||
      record->macroRefs == nullptr) {
    if (record != nullptr) {
      UTL_ERROR_PUSH();
      freeMembers(record);
      UTL_ERROR_POP();
    }
    return kpx3dFail(function);
  }
  size_t start = 0;
  for (size_t m = 0; m < count; ++m) {
    // For AB,C the first pass takes 0 to 2 and the second 3 to 4, the list's size. With a trailing
    // comma the last start equals the size, which find accepts, and the entry is empty.
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    int spatial = spatialNamed(s.query, list.c_str() + start, end - start);
    if (spatial < 0) {
      kpx3dSyntaxf("spatial group %.*s not found", static_cast<int>(end - start), list.c_str() + start);
      // Faulty text returns 1, like success, so callers must test s.message before they go on.
      return freeMembers(record) ? 1 : kpx3dFail(function);
    }
    int feature = s.query->spatialConstraints.records[spatial].item.id;
    const PdFeature *f = pdRecordAt(s.query, &PdPharmacophore::features, feature);
    record->spatialIndexes[m] = spatial;
    record->featureIndexes[m] = feature;
    // -1 stands for a feature id with no record behind it.
    record->macroRefs[m] = f != nullptr ? f->macroRef : -1;
    start = end + 1;
  }
  record->memberCount = static_cast<int>(count);
  // Linked only once every member is resolved, so the query never holds a partly filled record.
  // Adding at the head leaves the list in reverse order of the statements.
  record->next = *head;
  *head = record;
  return 1;
}

}  // namespace

// Reads, for example, SPATIAL_BOND[MAX_BONDS=3;FEATURES="A,B"] with the items in whatever order.
// The features must be named by spatial constraints that come earlier in the text, because names
// are looked up in the query as built so far. On faulty text the cursor stays where reading
// stopped, which is where the dispatcher puts the mark.
int dbPdParseSpatialBond(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseSpatialBond";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  if (*s.cursor != '[') return kpx3dSyntax("Expected a \"[\" at the beginning of a Spatial Bond definition");
  ++s.cursor;
  // -1 means not given, so 0 remains usable as a bound. A bound given twice takes the later value,
  // whereas a second FEATURES is refused.
  int maxBonds = -1, minBonds = -1;
  bool haveFeatures = false;
  std::string features;
  while (*s.cursor != ']' && *s.cursor != '\0') {
    int *bound = nullptr;
    if (kpx3dKey("MAX_BONDS")) {
      bound = &maxBonds;
    } else if (kpx3dKey("MIN_BONDS")) {
      bound = &minBonds;
    } else if (kpx3dKey("FEATURES")) {
      if (haveFeatures) return kpx3dSyntax("features are specified twice in a spatial bond Constraint definition");
      haveFeatures = true;
    } else {
      return kpx3dSyntax("Expected a Constraint keyword");
    }
    StringValue value = readStringValue();
    if (value == kValueFailed) return 0;
    if (value != kValueRead) return 1;  // an empty quoted value ends the statement where it stands
    if (bound != nullptr) *bound = atoi(s.string.c_str());
    else if (!keepText(&features, s.string, kFunction)) return kpx3dFail(kFunction);
    if (!kpx3dItemEnded(kItemDefinition)) return 1;
  }
  // The loop ends at either the closing bracket or the end of the text; only the bracket completes
  // the statement.
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a spatial bond Constraint definition");
  // A record is made only when there are features and at least one bound that is not negative.
  // Otherwise the statement is accepted and adds nothing to the query.
  if (haveFeatures && (minBonds >= 0 || maxBonds >= 0)) {
    PdSpatialBond *bond = static_cast<PdSpatialBond *>(PD_CALLOC(1, sizeof(PdSpatialBond)));
    if (bond != nullptr) {
      bond->maxBonds = maxBonds;
      bond->minBonds = minBonds;
    }
    if (!linkMembers(bond, features, &s.query->spatialBonds, "dbPdAddSpatialBond")) return kpx3dFail(kFunction);
    // Returns with the cursor still on the closing bracket, so an unknown feature name is marked
    // at the end of the statement.
    if (s.message != nullptr) return 1;
  }
  ++s.cursor;
  return 1;
}

// Reads, for example, SPATIAL_GROUP[NAME=g;GROUP="A,B";MAX_DEPTH=4]. NAME and GROUP are required,
// while the four limits are optional and stay at -1 when not given. As the items may come in a
// free order, the required ones are checked only after the closing bracket is reached.
int dbPdParseSpatialGroup(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseSpatialGroup";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  if (*s.cursor != '[') return kpx3dSyntax("Expected a \"[\" at the beginning of a Spatial Group definition");
  ++s.cursor;
  // The order of these entries is fixed by the code further down, which copies them to the record
  // by index, 0 to 3.
  struct Count {
    const char *key;
    int value;
  } counts[] = {{"MAX_NTHEV", -1}, {"MIN_NTHEV", -1}, {"MAX_DEPTH", -1}, {"MIN_DEPTH", -1}};
  bool haveName = false, haveGroup = false;
  std::string name, group;
  // Messages name the group; before its NAME is read there is none to name.
  auto label = [&] { return haveName ? name.c_str() : "(unnamed)"; };
  while (*s.cursor != ']' && *s.cursor != '\0') {
    bool isGroup = false;
    Count *count = nullptr;
    if (kpx3dKey("NAME")) {
      if (haveName) return kpx3dSyntaxf("Name is specified twice in a %s Constraint definition", label());
      if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the NAME keyword");
      // The name is an identifier and not a text value, so it skips readStringValue and is taken
      // from the token buffer.
      int got = dbPdGetIdentifier();
      if (got < 0) return kpx3dFail(kFunction);
      if (got == 0) return kpx3dSyntax("Expected an identifier as name");
      if (!keepText(&name, s.token, kFunction)) return kpx3dFail(kFunction);
      haveName = true;
    } else if (kpx3dKey("GROUP")) {
      if (haveGroup) return kpx3dSyntaxf("GROUP is specified twice in a %s Constraint definition", label());
      // haveGroup lasts for the whole statement and catches a second GROUP; isGroup holds for this
      // item only and sends its value to the group text below.
      haveGroup = isGroup = true;
    } else {
      // After a match no further key is tried, because kpx3dKey has then already moved the cursor
      // past the keyword.
      for (Count &c : counts)
        if (count == nullptr && kpx3dKey(c.key)) count = &c;
      if (count == nullptr) return kpx3dSyntaxf("Expected a %s Constraint keyword", label());
    }
    if (isGroup || count != nullptr) {
      StringValue value = readStringValue();
      if (value == kValueFailed) return 0;
      if (value != kValueRead) return 1;  // as in SPATIAL_BOND
      if (count != nullptr) count->value = atoi(s.string.c_str());
      else if (!keepText(&group, s.string, kFunction)) return kpx3dFail(kFunction);
    }
    if (!kpx3dItemEnded(kItemDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of a %s Constraint definition", label());
  if (!haveName) return kpx3dSyntax("NAME not defined for a spatial group");
  if (!haveGroup) return kpx3dSyntaxf("GROUP not defined for spatial group %s ", name.c_str());
  PdSpatialGroup *record = static_cast<PdSpatialGroup *>(PD_CALLOC(1, sizeof(PdSpatialGroup)));
  if (record != nullptr) {
    record->maxNthev = counts[0].value;
    record->minNthev = counts[1].value;
    record->maxDepth = counts[2].value;
    record->minDepth = counts[3].value;
    // The record needs its own copy, since name is a local string. If the copy fails, the record
    // holds nothing else yet, so freeing it alone is enough, and the null pointer lets linkMembers
    // report the failure.
    record->name = PD_SAVE(name.c_str());
    if (record->name == nullptr) {
      UTL_ERROR_PUSH();
      PD_FREE(record);
      UTL_ERROR_POP();
      record = nullptr;
    }
  }
  if (!linkMembers(record, group, &s.query->spatialGroups, "dbPdAddSpatialGroup")) return kpx3dFail(kFunction);
  if (s.message != nullptr) return 1;
  ++s.cursor;
  return 1;
}

// Reads one PATTERN item and turns it into a structure table kept by the query. The pattern is
// imported before anything stored is touched, so a faulty second statement leaves the earlier
// pattern in place.
int dbPdParseSpatialConnectivity(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseSpatialConnectivity";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  if (*s.cursor != '[') return kpx3dSyntax("Expected a \"[\" at the beginning of a Spatial Connectivity definition");
  ++s.cursor;
  bool havePattern = false;
  std::string pattern;
  while (*s.cursor != ']' && *s.cursor != '\0') {
    if (!kpx3dKey("PATTERN")) return kpx3dSyntax("Expected keyword pattern");
    if (havePattern) return kpx3dSyntax("Pattern is specified twice ");
    havePattern = true;
    StringValue value = readStringValue();
    if (value == kValueFailed) return 0;
    if (value != kValueRead) return 1;
    if (!keepText(&pattern, s.string, kFunction)) return kpx3dFail(kFunction);
    if (!kpx3dItemEnded("Spatial Connectivity definition")) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a spatial connectivity definition");
  if (!havePattern) return kpx3dSyntax("pattern not defined for spatial connectivity");
  char *kpxMessage = nullptr;
  CtTable *ct = DB_IMPORT_KPX_WERR(pattern.c_str(), &kpxMessage, nullptr);
  if (ct == nullptr) {
    // A null table has two causes. An error on the stack without a message is a failure of the
    // import itself; everything else counts as a faulty pattern and becomes a syntax message, with
    // at most 200 characters of the importer's text.
    if (kpxMessage == nullptr && UTL_ERROR_IS_SET()) return kpx3dFail(kFunction);
    return kpx3dSyntaxf("spatial connectivity pattern error: %.200s", kpxMessage != nullptr ? kpxMessage : "");
  }
  // A second statement replaces the pattern; the first would otherwise be lost.
  if (s.query->connectivityPattern != nullptr && !DB_CT_DELETE_CT(s.query->connectivityPattern)) {
    // The new table is not yet owned by the query and would leak, so it is deleted here, with the
    // first error kept for the report.
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    return kpx3dFail(kFunction);
  }
  // From here on the query owns the table.
  s.query->connectivityPattern = ct;
  ++s.cursor;
  return 1;
}
