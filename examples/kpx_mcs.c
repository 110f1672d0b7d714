/* The maximum common substructure of two molecules.
 *
 *   kpx_mcs text1 text2 [seconds]
 *
 * Prints the common substructure as a KPX query, its atom and bond counts,
 * and whether the time limit ended the search. Both molecules must be one
 * connected fragment each. */
#include <stdio.h>
#include <stdlib.h>

#include "example_input.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: kpx_mcs text1 text2 [seconds]\n");
    return 2;
  }
  CtTable *mols[2] = {exampleRead(argv[1], 1), exampleRead(argv[2], 2)};
  if (mols[0] == NULL || mols[1] == NULL) return 1;
  int resultCount = 0, hitCount = 0, examined = 0;
  CtTable **results = NULL;
  int timeouts = MCS_GET_NUM_TIMEOUTS(NULL);
  int ok = DB_CT_MCS(2, mols, 1 /* maxResults */, 0 /* keepHydrogens: heavy atoms only */,
                     0 /* atomMode: elements compared */, 0 /* bondMode: bond types compared */,
                     0 /* ringMode: ring and chain bonds may match */,
                     0 /* minHits: found in every molecule (a positive value skips this search) */,
                     1 /* minAtoms */, 0 /* clusterMode */, argc > 3 ? atoi(argv[3]) : 10 /* CPU seconds */,
                     0 /* level */, &resultCount, &results, NULL, &hitCount, &examined, 2 /* prepare both */);
  if (!ok) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  if (resultCount == 0) {
    printf("no common substructure\n");
  } else {
    char *text = DB_CT_KPX_GENERATE(results[0]);
    printf("%s\natoms %d bonds %d\n", text != NULL ? text : "?", DB_CT_CT_GET_ATOM_COUNT(results[0]),
           DB_CT_CT_GET_BOND_COUNT(results[0]));
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
  }
  printf("time limit %s\n", MCS_GET_NUM_TIMEOUTS(NULL) > timeouts ? "reached" : "not reached");
  for (int i = 0; i < resultCount; ++i) DB_CT_DELETE_CT(results[i]);
  UTL_DMEM_FREE(results, __FILE__, __LINE__);
  DB_CT_DELETE_CT(mols[0]);
  DB_CT_DELETE_CT(mols[1]);
  return 0;
}
