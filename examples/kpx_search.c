/* Substructure search: how many times a pattern occurs in each structure of
 * a KPX file, counting hits with distinct structure atoms (the count a
 * chemist expects: benzene holds one phenyl ring, not twelve mappings).
 *
 *   kpx_search pattern [file]     (standard input when no file or "-")
 *
 * Prints one line per structure with at least one hit, then the totals. */
#include <stdio.h>
#include <string.h>

#include "example_input.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kpx_search pattern [file]\n");
    return 2;
  }
  CtTable *patternCt = exampleRead(argv[1], 0);
  if (patternCt == NULL) return 1;
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof ctrl); /* zero-filled: every other word at its default */
  /* Hit mode 0 would count every mapping (a symmetric pattern many times over);
   * mode 4 keeps one hit per distinct set of structure atoms. */
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = 1;
  DbSrch2Pattern *pattern = NULL;
  if (!DB_SRCH2_OPEN_PATTERN(patternCt, &ctrl, &pattern)) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  FILE *input = exampleOpen(argc > 2 ? argv[2] : NULL);
  if (input == NULL) return 1;
  int lineNumber = 0, structures = 0, withHits = 0;
  long totalHits = 0;
  const char *text;
  while ((text = exampleNextLine(input, &lineNumber)) != NULL) {
    CtTable *ct = exampleRead(text, lineNumber);
    if (ct == NULL) continue;
    ++structures;
    /* Prepared once here (0: the structure's own form), so the search is told so. */
    DbSrch2Hits *hits = DB_SRCH2_INIT_STRUCTURE(ct, 0) ? DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1) : NULL;
    if (hits == NULL) {
      printf("%d: search failed\n", lineNumber);
      UTL_ERROR_CLEAR();
    } else if (DB_SRCH2_GET_HIT_COUNT(hits) > 0) {
      printf("%d\t%d\n", lineNumber, DB_SRCH2_GET_HIT_COUNT(hits));
      ++withHits;
      totalHits += DB_SRCH2_GET_HIT_COUNT(hits);
    }
    DB_SRCH2_FREE_HITS(hits);
    DB_CT_DELETE_CT(ct);
  }
  printf("structures %d, with hits %d, hits %ld\n", structures, withHits, totalHits);
  DB_SRCH2_CLOSE_PATTERN(pattern);
  DB_CT_DELETE_CT(patternCt);
  if (input != stdin) fclose(input);
  return 0;
}
