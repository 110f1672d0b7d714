/* Properties of each structure of a KPX file: formula, weight, MLOGP,
 * hydrogen-bond donors and acceptors, and the canonical KPX text.
 *
 *   kpx_properties [file]     (standard input when no file or "-")
 *
 * KPX holds only the hydrogens it writes, so a skeleton such as CCO has the
 * formula C2O; the shipped sample writes its hydrogens. The formula leaves
 * out the net charge. */
#include <stdio.h>
#include <stdlib.h>

#include "example_input.h"

int main(int argc, char **argv) {
  FILE *input = exampleOpen(argc > 1 ? argv[1] : NULL);
  if (input == NULL) return 1;
  printf("line\tformula\tweight\tmlogp\tdonors\tacceptors\tcanonical\n");
  int lineNumber = 0;
  const char *text;
  while ((text = exampleNextLine(input, &lineNumber)) != NULL) {
    CtTable *ct = exampleRead(text, lineNumber);
    if (ct == NULL) continue;
    char *formula = NULL; /* the library's buffer */
    double weight = DB_CT_GET_MOL_WEIGHT(ct);
    int donors = 0, acceptors = 0;
    DB_CT_GET_DONOR_ACCEPTOR_COUNTS(ct, &donors, &acceptors);
    /* MLOGP prepares the table for searching: after the formula and counts. */
    int haveFormula = DB_CT_CHEM_FORMULA(ct, &formula);
    printf("%d\t%s\t%.3f\t", lineNumber, haveFormula ? formula : "?", weight);
    double mlogp = DB_CT_GET_MLOGP(ct);
    if (UTL_ERROR_IS_SET()) {  /* -1.0 is also a value: the pending error tells */
      printf("?");
      UTL_ERROR_CLEAR();
    } else {
      printf("%.2f", mlogp);
    }
    char *canonical = DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : NULL;
    printf("\t%d\t%d\t%s\n", donors, acceptors, canonical != NULL ? canonical : "?");
    UTL_DMEM_FREE(canonical, __FILE__, __LINE__);
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(ct);
  }
  if (input != stdin) fclose(input);
  return 0;
}
