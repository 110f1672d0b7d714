// Functional groups: a process-wide table of named KPX patterns, each parsed
// and searched anew at every query, and the result list of the last search
// of all groups.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "srch2_internal.h"

namespace {

// Keeps named substructure patterns as text and counts how often they occur in a structure. Groups
// enter through the file reader or the single add, and a name that differs from a stored one only
// in case replaces that group's text. A query for one group reports its hits directly; a query for
// all groups collects those with hits in a second table, which is then read by index. Both tables
// are process globals, and the pointers handed to callers lead into them, so they last only until
// the entry is replaced or freed.
struct CtChemFGroup {
  char *name;
  char *kpx;
};

struct CtChemFGroupResult {
  char *name;
  char *kpx;
  // Above zero in a stored result, since a group without hits is not appended.
  int hitCount;
};

const int kGroupStep = 30, kResultStep = 10;

CtChemFGroup *gGroups = nullptr;
int gGroupCount = 0, gGroupCapacity = 0;
CtChemFGroupResult *gResults = nullptr;
int gResultCount = 0, gResultCapacity = 0;

// The pointer leads into the table itself, so it goes stale once addGroup enlarges the table or
// the groups are freed.
CtChemFGroup *findGroup(const char *name) {
  for (int i = 0; i < gGroupCount; ++i)
    if (UTL_STR_CMP_NOCASE(gGroups[i].name, name) == 0) return &gGroups[i];
  return nullptr;
}

// Grows a table of records by step entries when it is full.
template <typename Entry>
bool makeRoom(Entry **entries, int count, int *capacity, int step) {
  if (count < *capacity) return true;
  // Old size and added size are passed separately: the first group asks for 0 old bytes and 30 new
  // records. On failure the old table stays in place.
  Entry *grown = (Entry *)UTL_DMEM_RECALLOC(*entries, sizeof(Entry) * (size_t)*capacity, sizeof(Entry) * (size_t)step,
                                            __FILE__, __LINE__);
  if (grown == nullptr) return false;
  *entries = grown;
  *capacity += step;
  return true;
}

// The new text is copied before the lookup, so when memory runs out an existing group keeps its
// old text.
int addGroup(const char *name, const char *kpx) {
  char *text = UTL_DSTR_SAVE(kpx, __FILE__, __LINE__);
  if (text == nullptr) return 0;
  CtChemFGroup *group = findGroup(name);
  if (group != nullptr) {
    UTL_DMEM_FREE(group->kpx, __FILE__, __LINE__);
    group->kpx = text;
    return 1;
  }
  char *copy = UTL_DSTR_SAVE(name, __FILE__, __LINE__);
  // The record is written only once both copies and the room for it are secured, so a failure
  // leaves no half-filled entry.
  if (copy == nullptr || !makeRoom(&gGroups, gGroupCount, &gGroupCapacity, kGroupStep)) {
    UTL_DMEM_FREE(copy, __FILE__, __LINE__);
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return 0;
  }
  gGroups[gGroupCount++] = {copy, text};
  return 1;
}

// The hits of one group's text in the structure: 1 and *hits, or 0.
int searchGroup(const char *kpx, CtTable *structure, int *hits) {
  CtTable *pattern = DB_IMPORT_KPX(kpx);
  if (pattern == nullptr) return 0;
  DbSrch2SrchCtrl ctrl = dbSrch2DistinctAtomSetsCtrl();
  DbSrch2Hits *found = DB_SRCH2_SEARCH(pattern, structure, &ctrl);
  DB_CT_DELETE_CT(pattern);
  // A null list counts as a failure here, while a list without hits returns 1 with *hits 0.
  if (found == nullptr) return 0;
  *hits = DB_SRCH2_GET_HIT_COUNT(found);
  DB_SRCH2_FREE_HITS(found);
  return 1;
}

// The result gets its own copies, so it outlives a later replacement or release of the group.
int appendResult(const CtChemFGroup &group, int hits) {
  if (!makeRoom(&gResults, gResultCount, &gResultCapacity, kResultStep)) return 0;
  char *name = UTL_DSTR_SAVE(group.name, __FILE__, __LINE__);
  char *kpx = name != nullptr ? UTL_DSTR_SAVE(group.kpx, __FILE__, __LINE__) : nullptr;
  if (kpx == nullptr) {
    UTL_DMEM_FREE(name, __FILE__, __LINE__);
    return 0;
  }
  gResults[gResultCount++] = {name, kpx, hits};
  return 1;
}

}  // namespace

extern "C" {

// Adds one group per scanned line of the form name:text. Reading stops at the first bad line, and
// the groups added before it stay in the table.
KPX_API int DB_CTCHEM_FGROUP_READ_FILE(const char *path) {
  FILE *file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) {
    fprintf(stderr, "Can't open file %s\n", path != nullptr ? path : "(null)");
    return 0;
  }
  UTL_SCAN_PUSH();
  int ok = 1;
  char *line = nullptr;
  while (ok && UTL_SCAN_GETS(file, "\\", "#", &line) >= 0) {
    // The position is 1-based, 0 meaning no colon. For "acid:CO" it is 5, so line[4] becomes the
    // terminator and the text starts at line + 5.
    int colon = UTL_STR_SUBSTRING(line, ":");
    if (colon == 0) {
      fprintf(stderr, "Missing semicolon in line defining %s\n", line);
      ok = 0;
      break;
    }
    line[colon - 1] = '\0';
    if (!addGroup(line, line + colon)) {
      UTL_ERROR_ADD_TRACE("DB_CTCHEM_FGROUP_READ_FILE");
      ok = 0;
    }
  }
  // The line scanner ends its reading when memory runs out.
  if (ok && UTL_ERROR_IS("OUT_OF_MEMORY")) {
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_FGROUP_READ_FILE");
    ok = 0;
  }
  UTL_SCAN_POP();
  fclose(file);
  return ok;
}

KPX_API int DB_CTCHEM_FGROUP_ADD(const char *name, const char *kpx) {
  if (name == nullptr || kpx == nullptr) return 0;
  if (!addGroup(name, kpx)) {
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_FGROUP_ADD");
    return 0;
  }
  return 1;
}

// An unknown name is no error: it returns 1 with 0 hits and a null text. The text belongs to the
// table, so the caller must not free it.
KPX_API int DB_CTCHEM_FGROUP_FIND_ONE(const char *name, CtTable *structure, int *hitCount, char **text) {
  if (name == nullptr) return 0;
  if (hitCount != nullptr) *hitCount = 0;
  if (text != nullptr) *text = nullptr;
  CtChemFGroup *group = findGroup(name);
  if (group == nullptr || group->kpx == nullptr) return 1;
  int hits = 0;
  if (!searchGroup(group->kpx, structure, &hits)) {
    UTL_ERROR_ADD_TRACE("DB_CTCHEM_FGROUP_FIND_ONE");
    return 0;
  }
  if (hitCount != nullptr) *hitCount = hits;
  if (text != nullptr) *text = group->kpx;
  return 1;
}

KPX_API int DB_CTCHEM_FGROUP_FIND_ALL(const char *kpx) {
  if (gGroupCount == 0) {
    fputs("No funtional groups defined.\n", stderr);
    return 0;
  }
  // Parsed before the old results are freed, so kpx may itself be a text obtained from them, and a
  // text that does not parse leaves them in place.
  CtTable *structure = kpx != nullptr ? DB_IMPORT_KPX(kpx) : nullptr;
  if (structure == nullptr) return 0;
  // The texts of the earlier results go before the list starts again.
  DB_CTCHEM_FGROUP_FREE_RESULT();
  for (int i = 0; i < gGroupCount; ++i) {
    const CtChemFGroup &group = *findGroup(gGroups[i].name);
    if (group.kpx == nullptr) continue;
    int hits = 0;
    // One group that cannot be parsed or searched ends the whole query. The error is cleared, so
    // the caller gets the same 0 as for a structure without hits.
    if (!searchGroup(group.kpx, structure, &hits) || (hits > 0 && !appendResult(group, hits))) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(structure);
      return 0;
    }
  }
  DB_CT_DELETE_CT(structure);
  return gResultCount;
}

// Takes a 0-based index; a return of 0 means it was out of range.
KPX_API int DB_CTCHEM_FGROUP_GET_RESULT(int index, char **name, char **text) {
  if (index < 0 || index >= gResultCount) return 0;
  if (name != nullptr) *name = gResults[index].name;
  if (text != nullptr) *text = gResults[index].kpx;
  return gResults[index].hitCount;
}

KPX_API void DB_CTCHEM_FGROUP_FREE_FGROUP(void) {
  for (int i = 0; i < gGroupCount; ++i) {
    UTL_DMEM_FREE(gGroups[i].name, __FILE__, __LINE__);
    UTL_DMEM_FREE(gGroups[i].kpx, __FILE__, __LINE__);
  }
  UTL_DMEM_FREE(gGroups, __FILE__, __LINE__);
  gGroups = nullptr;
  gGroupCount = gGroupCapacity = 0;
}

// Keeps the array and its capacity for the next search, which overwrites the records from index 0.
KPX_API void DB_CTCHEM_FGROUP_FREE_RESULT(void) {
  for (int i = 0; i < gResultCount; ++i) {
    UTL_DMEM_FREE(gResults[i].name, __FILE__, __LINE__);
    UTL_DMEM_FREE(gResults[i].kpx, __FILE__, __LINE__);
  }
  gResultCount = 0;
}

}  // extern "C"
