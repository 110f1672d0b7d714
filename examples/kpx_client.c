/* Example client: reads a file of KPX texts, one per line, and reports each
 * structure. Written in plain C to show the interface as a C program sees it.
 *
 *   kpx_client [file]      (standard input when no file or "-" is given)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpxchem.h"

static void reportStructure(int lineNumber, const char *text) {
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
  DB_CT_DELETE_CT(ct);
}

int main(int argc, char **argv) {
  int fromStdin = argc < 2 || strcmp(argv[1], "-") == 0;
  FILE *input = fromStdin ? stdin : fopen(argv[1], "r");
  if (input == NULL) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  char *line = NULL;
  int lineNumber = 0;
  while (UTL_SCAN_GETS(input, "\\", NULL, &line) >= 0) {
    ++lineNumber;
    if (line[0] != '\0') reportStructure(lineNumber, line);
  }
  if (!fromStdin) fclose(input);
  return 0;
}
