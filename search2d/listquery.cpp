// List queries: a file of KPX queries, normalised and compiled once, searched
// in their current order until the first hit, which moves the hitting query
// towards the front.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"

namespace {

const int kListStep = 40;

// One record for every list pattern, rewritten at each load; each pattern
// keeps its own copy from compilation.
DbSrch2SrchCtrl gListCtrl;

void setListCtrl() {
  memset(&gListCtrl, 0, sizeof(gListCtrl));
  gListCtrl.hitMode = DbSrch2HitsSymmetryChecked;
  gListCtrl.compareCharges = 1;
  gListCtrl.compareIsotopes = 1;
  gListCtrl.stereoMode = 1;
  gListCtrl.maxHits = 1;
}

bool outOfMemory() { return UTL_ERROR_IS("OUT_OF_MEMORY"); }

// Releases the queries, patterns and arrays; the path stays.
void releaseQueries(Srch2ListQuery *list) {
  UTL_ERROR_PUSH();
  for (int i = 0; i < list->queryCount; ++i) {
    DB_SRCH2_CLOSE_PATTERN(list->patterns[i]);
    DB_CT_DELETE_CT(list->queries[i]);
  }
  UTL_DMEM_FREE(list->queries, __FILE__, __LINE__);
  UTL_DMEM_FREE(list->patterns, __FILE__, __LINE__);
  UTL_DMEM_FREE(list->hitCounts, __FILE__, __LINE__);
  UTL_ERROR_POP();
  list->queries = nullptr;
  list->patterns = nullptr;
  list->hitCounts = nullptr;
  list->queryCount = 0;
}

// Grows one array by a step of zeroed entries.
template <typename Entry>
bool growArray(Entry **entries, int count) {
  Entry *grown = (Entry *)UTL_DMEM_RECALLOC(*entries, sizeof(Entry) * (size_t)count, sizeof(Entry) * kListStep,
                                            __FILE__, __LINE__);
  if (grown == nullptr) return false;
  *entries = grown;
  return true;
}

// The arrays are full when the count reaches a multiple of the step.
bool makeRoom(Srch2ListQuery *list) {
  int count = list->queryCount;
  if (count % kListStep != 0) return true;
  return growArray(&list->queries, count) && growArray(&list->patterns, count) && growArray(&list->hitCounts, count);
}

// Reads one query line into the list. False only when memory ran out (the
// error pending); a line that does not parse or compile is skipped.
bool addQuery(Srch2ListQuery *list, const char *line) {
  CtTable *query = DB_IMPORT_KPX(line);
  if (query == nullptr) {
    if (outOfMemory()) return false;
    UTL_ERROR_CLEAR();
    return true;
  }
  // A query that cannot be normalised or standardised is searched as read,
  // unless memory ran out on the way and left it half changed.
  if ((!DB_CT_NORM_AROM(query) || !DB_CT_STANDARD(query, nullptr)) && !outOfMemory()) UTL_ERROR_CLEAR();
  DbSrch2Pattern *pattern = nullptr;
  if (!outOfMemory() && !DB_SRCH2_OPEN_PATTERN(query, &gListCtrl, &pattern) && !outOfMemory()) {
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(query);
    return true;
  }
  if (outOfMemory() || !makeRoom(list)) {
    UTL_ERROR_PUSH();
    DB_SRCH2_CLOSE_PATTERN(pattern);
    DB_CT_DELETE_CT(query);
    UTL_ERROR_POP();
    return false;
  }
  int i = list->queryCount++;
  list->queries[i] = query;
  list->patterns[i] = pattern;
  list->hitCounts[i] = 0;
  return true;
}

void exchange(Srch2ListQuery *list, int a, int b) {
  CtTable *query = list->queries[a];
  list->queries[a] = list->queries[b];
  list->queries[b] = query;
  DbSrch2Pattern *pattern = list->patterns[a];
  list->patterns[a] = list->patterns[b];
  list->patterns[b] = pattern;
  int hits = list->hitCounts[a];
  list->hitCounts[a] = list->hitCounts[b];
  list->hitCounts[b] = hits;
}

// Counts the hit of query k and moves it forward: a first hit to the next
// promoted place (while two places are left behind it), a later hit two
// places, each time only past a query with fewer hits.
void learnHit(Srch2ListQuery *list, int k) {
  const int n = list->queryCount, before = list->hitCounts[k];
  int target = -1;
  if (k == 0) {
    if (before == 0) ++list->promotedCount;
  } else if (before == 0) {
    if (list->promotedCount < n - 2) target = list->promotedCount;
    ++list->promotedCount;
  } else {
    target = k > 2 ? k - 2 : 0;
  }
  list->hitCounts[k] = before + 1;
  if (target >= 0 && list->hitCounts[target] < list->hitCounts[k]) exchange(list, target, k);
}

}  // namespace

extern "C" {

KPX_API int SRCH2_LISTQUERY_LOAD(Srch2ListQuery *list, int listKind) {
  if (list == nullptr) return 0;
  list->listKind = listKind;
  list->queryCount = list->promotedCount = 0;
  list->queries = nullptr;
  list->patterns = nullptr;
  list->hitCounts = nullptr;
  FILE *file = list->path != nullptr ? fopen(list->path, "r") : nullptr;
  if (file == nullptr) {
    fprintf(stderr, "Failure opening kpx list:%s\n", list->path != nullptr ? list->path : "(null)");
    return 0;
  }
  setListCtrl();
  UTL_SCAN_PUSH();
  bool ok = true;
  char *line = nullptr;
  while (ok && UTL_SCAN_GETS(file, "\\", "#", &line) >= 0) ok = addQuery(list, line);
  // The line scanner ends its reading when memory runs out.
  if (ok && outOfMemory()) ok = false;
  UTL_SCAN_POP();
  fclose(file);
  if (!ok) {
    // A list that lost queries to a shortage would pass what it never tested.
    releaseQueries(list);
    UTL_ERROR_ADD_TRACE("SRCH2_LISTQUERY_LOAD");
    return 0;
  }
  return list->queryCount;
}

KPX_API int SRCH2_LISTQUERY_SEARCH(Srch2ListQuery *list, CtTable *structure) {
  if (list == nullptr) return -1;
  const int miss = list->listKind ? 0 : 1;
  for (int k = 0; k < list->queryCount; ++k) {
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(list->patterns[k], structure, k > 0);
    if (hits == nullptr) {
      // An untested query gives no verdict, least of all a "Not" list's pass.
      UTL_ERROR_ADD_TRACE("SRCH2_LISTQUERY_SEARCH");
      return -1;
    }
    const int found = DB_SRCH2_GET_HIT_COUNT(hits);
    DB_SRCH2_FREE_HITS(hits);
    if (found > 0) {
      learnHit(list, k);
      return list->listKind;
    }
  }
  return miss;
}

KPX_API int SRCH2_LISTQUERY_FREE(Srch2ListQuery *list, int verbose) {
  if (list == nullptr) return 0;
  if (verbose) {
    fprintf(stderr, "\n\n%s list: kpx and hitcnts\n", list->listKind ? "Is" : "Not");
    int total = 0;
    UTL_ERROR_PUSH();
    for (int i = 0; i < list->queryCount; ++i) {
      char *text = DB_CT_KPX_GENERATE(list->queries[i]);
      fprintf(stderr, "%s %d\n", text != nullptr ? text : "", list->hitCounts[i]);
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
      total += list->hitCounts[i];
    }
    UTL_ERROR_POP();
    releaseQueries(list);
    fprintf(stderr, "total list hits:%d\n", total);
  } else {
    releaseQueries(list);
  }
  UTL_DMEM_FREE(list->path, __FILE__, __LINE__);
  list->path = nullptr;
  return 1;
}

}  // extern "C"
