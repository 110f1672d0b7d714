/* A V2000 molfile of one KPX structure, with hydrogens and 2D coordinates.
 *
 *   kpx_molfile text [name]     (the molfile goes to standard output)
 *
 * The library has no molfile writer: it gives what one needs, and this
 * program writes the file. Steps: fill the open valences with hydrogens,
 * copy the table in molfile order (DB_CT_MDL_COPY_CT with every hydrogen
 * kept, hydrogens after the other atoms), lay it out in 2D, and print the
 * atom and bond blocks. Charges go both in the atom block and in "M  CHG"
 * lines, as V2000 readers expect; aromatic bonds are written as type 4. */
#include <stdio.h>

#include "example_input.h"

static int chargeOf(CtTable *ct, int atom) {
  int charge = 0, op = 0;
  if (!DB_CT_GET_ANY_ATOM_ATTR(ct, atom, CtAtomFormalCharge, &charge, &op)) {
    UTL_ERROR_CLEAR(); /* no charge term */
    return 0;
  }
  return charge;
}

static int mdlBondType(CtTable *ct, int bond) {
  unsigned int mask = DB_CT_GET_BOND_SIMPLETYPE(ct, bond);
  if (mask == CtBondMaskDouble) return 2;
  if (mask == CtBondMaskTriple) return 3;
  if (mask == CtBondMaskAromatic) return 4;
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kpx_molfile text [name]\n");
    return 2;
  }
  CtTable *ct = exampleRead(argv[1], 0);
  if (ct == NULL) return 1;
  int *map = NULL; /* the source atom of each copy atom; the caller frees it */
  CtTable *copy = DB_CT_UTL_FILL_VALENCES(ct) ? DB_CT_MDL_COPY_CT(ct, 4, &map) : NULL;
  int atoms = copy != NULL ? DB_CT_CT_GET_ATOM_COUNT(copy) : 0;
  double *points = copy != NULL ? (double *)UTL_DMEM_CALLOC((size_t)(atoms > 0 ? atoms : 1), 3 * sizeof(double),
                                                            __FILE__, __LINE__)
                                : NULL;
  if (points == NULL || !DB_CT_2D_COORD_GEN(copy, points)) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  int bonds = DB_CT_CT_GET_BOND_COUNT(copy);
  printf("%s\n  kpxchem 2D\n\n", argc > 2 ? argv[2] : "");
  printf("%3d%3d  0  0  0  0  0  0  0  0999 V2000\n", atoms, bonds);
  int charged = 0;
  for (int a = 1; a <= atoms; ++a) {
    int z = 0;
    DB_CT_GET_ANY_ATOM_ATTR(copy, a, CtAtomValue, &z);
    int charge = chargeOf(copy, a);
    int code = charge >= -3 && charge <= 3 && charge != 0 ? 4 - charge : 0; /* +3 1 ... -3 7 */
    charged += charge != 0;
    printf("%10.4f%10.4f%10.4f %-3s 0%3d  0  0  0  0  0  0  0  0  0  0\n", points[3 * (a - 1)],
           points[3 * (a - 1) + 1], 0.0, DB_CT_UTL_ATOMIC_SYMBOL(z), code);
  }
  for (int b = 1; b <= bonds; ++b)
    printf("%3d%3d%3d  0\n", copy->bonds[b - 1].atom1 + 1, copy->bonds[b - 1].atom2 + 1, mdlBondType(copy, b));
  for (int a = 1; a <= atoms && charged > 0; ++a)
    if (chargeOf(copy, a) != 0) printf("M  CHG  1 %3d %3d\n", a, chargeOf(copy, a));
  printf("M  END\n");
  UTL_DMEM_FREE(points, __FILE__, __LINE__);
  UTL_DMEM_FREE(map, __FILE__, __LINE__);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
  return 0;
}
