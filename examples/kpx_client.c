/* Example client: reads a file of KPX texts, one per line, and reports each
 * structure. Written in plain C to show the interface as a C program sees it.
 *
 *   kpx_client [-c] [file]   (standard input when no file or "-" is given)
 *
 * With -c each structure is also written as canonical KPX: canonical
 * numbering first, then the writer walks the table in that order.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpxchem.h"

static void reportStructure(int lineNumber, const char *text, int canonical) {
  char *message = NULL;
  char *markedText = NULL;
  CtTable *ct = DB_IMPORT_KPX_WERR(text, &message, &markedText);
  if (ct == NULL) {
    if (message != NULL) {
      printf("%4d  syntax error: %s\n      %s\n", lineNumber, message, markedText ? markedText : "");
    } else {
      printf("%4d  not read:\n", lineNumber);
      UTL_ERROR_DUMP(stdout);
      UTL_ERROR_CLEAR();
    }
    return;
  }
  printf("%4d  atoms %3d  bonds %3d  %s\n", lineNumber, DB_CT_CT_GET_ATOM_COUNT(ct),
         DB_CT_CT_GET_BOND_COUNT(ct), text);
  if (canonical) {
    char *canonicalText = DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : NULL;
    if (canonicalText != NULL) {
      printf("      canonical %s%s\n", canonicalText, DB_CT_UNIQ_TIMEDOUT() ? "  (time limit reached)" : "");
      UTL_DMEM_FREE(canonicalText, __FILE__, __LINE__);
    } else {
      UTL_ERROR_DUMP(stdout);
      UTL_ERROR_CLEAR();
    }
  }
  DB_CT_DELETE_CT(ct);
}

int main(int argc, char **argv) {
  int canonical = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "-c") == 0) {
    canonical = 1;
    ++arg;
  }
  int fromStdin = arg >= argc || strcmp(argv[arg], "-") == 0;
  FILE *input = fromStdin ? stdin : fopen(argv[arg], "r");
  if (input == NULL) {
    fprintf(stderr, "cannot open %s\n", argv[arg]);
    return 1;
  }
  char *line = NULL;
  int lineNumber = 0;
  while (UTL_SCAN_GETS(input, "\\", NULL, &line) >= 0) {
    ++lineNumber;
    if (line[0] != '\0') reportStructure(lineNumber, line, canonical);
  }
  if (!fromStdin) fclose(input);
  return 0;
}
