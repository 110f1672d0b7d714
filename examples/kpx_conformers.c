/* Random conformers of one ligand from the shipped torsion profile: the
 * torsions each conformer changed, and the bond lengths it kept.
 *
 *   kpx_conformers [-n count] [-s seed] [file]     (standard input when no file or "-")
 *
 * Reads the first structure of the file (it needs 3D coordinates, as the
 * lines of examples/data/ligands3d.kpx have), loads the default profile
 * "TPDefaultProfile.def" (working directory first, then the tables
 * directory) and makes count conformers (3 by default), each the least
 * clashing of three random draws. Every conformer rewrites the structure's
 * first 3D coordinate set in place, so each starts from the one before. For
 * each it prints the torsions that moved by more than a degree (one per
 * rotatable bond, in degrees), the van der Waals bump total before and after
 * (squared Angstrom; lower clashes less) and the largest change of any bond
 * length, which a turn about bonds leaves at rounding level. */
#define _POSIX_C_SOURCE 200112L /* setenv */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_input.h"

/* The first 3D coordinate set: three doubles per atom, in Angstrom for
 * the shipped sample, lent by the table. */
static double *coordinates(CtTable *ct) {
  double *points = NULL;
  int count = 0;
  if (DB_CT_GET_CT_3DCOORDS(ct, 0, &count, &points) != 1) {
    UTL_ERROR_CLEAR();
    return NULL;
  }
  return points;
}

static double distance(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

/* The torsion angle a-b-c-d (1-based atoms) in degrees, from -180 to 180. */
static double torsion(const double *xyz, const int *t) {
  return TPROF_GetDihedral(xyz + 3 * (t[0] - 1), xyz + 3 * (t[1] - 1), xyz + 3 * (t[2] - 1), xyz + 3 * (t[3] - 1)) *
         180.0 / 3.14159265358979323846;
}

int main(int argc, char **argv) {
  int arg = 1, wanted = 3;
  unsigned seed = 12345;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (strcmp(argv[arg], "-n") == 0) wanted = atoi(argv[arg + 1]);
    else if (strcmp(argv[arg], "-s") == 0) seed = (unsigned)strtoul(argv[arg + 1], NULL, 10);
    else break;
  }
  if (wanted < 1 || (arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0')) {
    fprintf(stderr, "usage: kpx_conformers [-n count] [-s seed] [file]\n");
    return 2;
  }
  FILE *input = exampleOpen(arg < argc ? argv[arg] : NULL);
  if (input == NULL) return 1;
  int lineNumber = 0;
  const char *text = exampleNextLine(input, &lineNumber);
  CtTable *ct = text != NULL ? exampleRead(text, lineNumber) : NULL;
  if (input != stdin) fclose(input);
  if (ct == NULL || coordinates(ct) == NULL) {
    fprintf(stderr, "kpx_conformers: no structure with 3D coordinates\n");
    return 1;
  }
  /* The profile loader refuses to work unless KQ_QVX is defined (its value
   * is never read); messages go through Log, at report level 0 errors only. */
  if (getenv("KQ_QVX") == NULL) setenv("KQ_QVX", "1", 1);
  SetReportLevel(0);
  /* NULL: the default profile; the seed makes the draws repeatable; 0.85 the
   * clash scale of the bump test (van der Waals radii times 0.85). */
  if (!TPROF_INIT_CONF(NULL, 0, seed, 0.85)) {
    fprintf(stderr, "kpx_conformers: the torsion profile was not loaded\n");
    return 1;
  }
  /* Mode 2: each rotatable bond tied to its profile, the conformer tree built. */
  int rotatable = TPROF_CT_Initialize(ct, 2);
  printf("atoms %d, rotatable bonds %d\n", DB_CT_CT_GET_ATOM_COUNT(ct), rotatable);

  int torsionCount = 0, *torsions = NULL; /* four 1-based atoms per torsion; the caller frees them */
  DB_CT_TORSION_FIND_ALL_TORSIONS(ct, &torsionCount, &torsions);
  int atoms = DB_CT_CT_GET_ATOM_COUNT(ct), bonds = DB_CT_CT_GET_BOND_COUNT(ct);
  double *before = malloc(sizeof(double) * 3 * (size_t)(atoms > 0 ? atoms : 1));
  if (before == NULL) return 1;
  for (int n = 1; n <= wanted; ++n) {
    double *xyz = coordinates(ct);
    memcpy(before, xyz, sizeof(double) * 3 * (size_t)atoms);
    double bumpsBefore = TPROF_CT_EvaluateBumps(ct);
    /* Three draws, the least clashing kept; ct is the prepared structure. */
    if (!TPROF_CT_PickRandomConformer(ct, 3)) {
      printf("conformer %d: not made\n", n);
      continue;
    }
    xyz = coordinates(ct); /* the same set, rewritten in place */
    printf("conformer %d: bumps %.3f -> %.3f\n", n, bumpsBefore, TPROF_CT_EvaluateBumps(ct));
    int lastBond[2] = {0, 0};
    for (int t = 0; t < torsionCount; ++t) {
      const int *atomsOf = torsions + 4 * t;
      if (atomsOf[1] == lastBond[0] && atomsOf[2] == lastBond[1]) continue; /* one torsion per bond */
      lastBond[0] = atomsOf[1];
      lastBond[1] = atomsOf[2];
      double from = torsion(before, atomsOf), to = torsion(xyz, atomsOf);
      double turn = fmod(to - from + 540.0, 360.0) - 180.0;
      if (fabs(turn) > 1.0)
        printf("  torsion %d-%d-%d-%d %8.2f -> %8.2f\n", atomsOf[0], atomsOf[1], atomsOf[2], atomsOf[3], from, to);
    }
    double largest = 0.0;
    for (int b = 1; b <= bonds; ++b) {
      int ends[2] = {0, 0}; /* 1-based */
      DB_CT_GET_BOND_ATTR(ct, b, CtBondAtoms, ends);
      double change = fabs(distance(xyz + 3 * (ends[0] - 1), xyz + 3 * (ends[1] - 1)) -
                           distance(before + 3 * (ends[0] - 1), before + 3 * (ends[1] - 1)));
      if (change > largest) largest = change;
    }
    printf("  bond lengths kept: largest change %.6f A over %d bonds\n", largest, bonds);
  }
  free(before);
  UTL_DMEM_FREE(torsions, __FILE__, __LINE__);
  TPROF_CT_Clean();
  TPROF_COMPLETE();
  DB_CT_DELETE_CT(ct);
  return 0;
}
