/* Each structure of a KPX file written as SMILES with its stereo marks.
 *
 *   kpx_smiles [file]     (standard input when no file or "-")
 *
 * The library writes SMILES but reads none: this is the way out of KPX. The
 * hydrogens KPX writes become the implicit hydrogens of the SMILES. */
#include <stdio.h>

#include "example_input.h"

int main(int argc, char **argv) {
  FILE *input = exampleOpen(argc > 1 ? argv[1] : NULL);
  if (input == NULL) return 1;
  int lineNumber = 0;
  const char *text;
  while ((text = exampleNextLine(input, &lineNumber)) != NULL) {
    CtTable *ct = exampleRead(text, lineNumber);
    if (ct == NULL) continue;
    char *smiles = DB_CT_SMILES_GENERATE(ct, 1); /* 1: "@", "@@", "/" and "\" marks */
    if (smiles != NULL) {
      printf("%s\n", smiles);
      UTL_DMEM_FREE(smiles, __FILE__, __LINE__);
    } else {
      printf("%d: no SMILES\n", lineNumber);
      UTL_ERROR_CLEAR();
    }
    DB_CT_DELETE_CT(ct);
  }
  if (input != stdin) fclose(input);
  return 0;
}
