/* The atom mapping of a reaction written in KPX (reactants -> products).
 *
 *   kpx_rxnmap text
 *
 * Maps the reaction with full spreading of the map from its centre and
 * prints it back as KPX, where each mapped atom carries its map number
 * ("#n" in its bracket) on both sides. */
#include <stdio.h>

#include "example_input.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kpx_rxnmap text\n");
    return 2;
  }
  CtTable *reaction = exampleRead(argv[1], 0);
  if (reaction == NULL) return 1;
  const char *notice = NULL; /* a constant of the library, not freed */
  /* mapSpreadDepth: how many unchanged bonds deep the numbers spread from
   * the reaction centre (0: the centre atoms only); 99 reaches every atom. */
  if (!RXN_UTL_MAP(reaction, 99, &notice)) {
    printf("not mapped: %s\n", notice != NULL ? notice : "");
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(reaction);
    return 1;
  }
  char *text = DB_CT_KPX_GENERATE(reaction);
  printf("%s\n", text != NULL ? text : "?");
  if (notice != NULL) printf("notice: %s\n", notice);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(reaction);
  return 0;
}
