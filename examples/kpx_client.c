/* Example client: reads a file of KPX texts, one per line, and reports each
 * structure. Written in plain C to show the interface as a C program sees it.
 *
 *   kpx_client [-w] [-c] [-s] [file]   (standard input when no file or "-" is given)
 *
 * With -w each structure is also written back as KPX in its stored order.
 * With -c it is written as canonical KPX: canonical numbering first, then the
 * writer walks the table in that order.
 * With -s it is written as SMILES with its stereo marks ("@", "@@", "/", "\").
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kpxchem.h"

static void printGenerated(const char *label, char *generated) {
  if (generated != NULL) {
    printf("      %s %s%s\n", label, generated,
           strcmp(label, "canonical") == 0 && DB_CT_UNIQ_TIMEDOUT() ? "  (time limit reached)" : "");
    UTL_DMEM_FREE(generated, __FILE__, __LINE__);
  } else {
    UTL_ERROR_DUMP(stdout);
    UTL_ERROR_CLEAR();
  }
}

static void reportStructure(int lineNumber, const char *text, int written, int canonical, int smiles) {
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
  printf("%4d  atoms %3d  bonds %3d  %s\n", lineNumber, DB_CT_CT_GET_ATOM_COUNT(ct), DB_CT_CT_GET_BOND_COUNT(ct), text);
  if (written) printGenerated("written", DB_CT_KPX_GENERATE(ct));
  if (canonical) printGenerated("canonical", DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : NULL);
  if (smiles) printGenerated("smiles", DB_CT_SMILES_GENERATE(ct, 1));
  DB_CT_DELETE_CT(ct);
}

int main(int argc, char **argv) {
  int written = 0, canonical = 0, smiles = 0;
  int arg = 1;
  for (; arg < argc; ++arg) {
    if (strcmp(argv[arg], "-w") == 0) {
      written = 1;
    } else if (strcmp(argv[arg], "-c") == 0) {
      canonical = 1;
    } else if (strcmp(argv[arg], "-s") == 0) {
      smiles = 1;
    } else {
      break;
    }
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
    if (line[0] != '\0') reportStructure(lineNumber, line, written, canonical, smiles);
  }
  if (!fromStdin) fclose(input);
  return 0;
}
