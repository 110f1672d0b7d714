/* A program built against an installed kpxchem: where its tables are, and
 * ethanol read, filled with hydrogens and written canonically. */
#include <stdio.h>

#include "kpxchem.h"

int main(void) {
  const char *tables = UTL_TABLES_DIR();
  printf("tables %s\n", tables ? tables : "none");
  UTL_ERROR_CLEAR();
  CtTable *ct = DB_IMPORT_KPX("CCO");
  if (ct == NULL || !DB_CT_UTL_FILL_VALENCES(ct)) return 1;
  printf("atoms %d\n", DB_CT_CT_GET_ATOM_COUNT(ct));
  char *text = DB_CT_UNIQ(ct) ? DB_CT_KPX_GENERATE(ct) : NULL;
  printf("canonical %s\n", text ? text : "none");
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(ct);
  return 0;
}
