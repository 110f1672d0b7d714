/* A 3D pharmacophore search: a KPX3D query over KPX structures with 3D
 * coordinates, printing each hit, the points its named features matched,
 * the distance between the points of every DISTANCE of the query, and the
 * hit's score.
 *
 *   kpx_search3d [-f] [-q query] [file]     (standard input when no file or "-")
 *
 * Without a query it searches a benzene ring, a donor atom and an acceptor
 * atom with distances ring-donor 5.0 +- 1.5, ring-acceptor 5.0 +- 1.5 and
 * donor-acceptor 4.0 +- 1.5 Angstrom (docs/kpx3d.md explains the text). The
 * search is rigid (each structure's stored conformation as it is) unless -f
 * asks for a flexible one, which turns rotatable bonds to meet the query.
 * The shipped sample examples/data/ligands3d.kpx holds six ligands. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_input.h"

static const char kDefaultQuery[] =
    "CENTROID[NAME=RING;KPX=C[1]:C:C:C:C:C:@1]"
    "DONOR_ATOM[NAME=DON]"
    "ACCEPTOR_ATOM[NAME=ACC]"
    "DISTANCE[FEATURES=RING,DON;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[FEATURES=RING,ACC;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[FEATURES=DON,ACC;DISTANCE=4.0;TOLERANCE=1.5]";

/* The feature that matched in a hit, and its point in the structure's own
 * frame (moved 0). A macro reference such as DONOR_ATOM[NAME=DON] makes DON
 * an OR over the macro's forms (DON_HYDROXYL, DON_NH, ...): the member that
 * matched is what DB_SRCH3_GET_MACRO_FEAT_USED names, and its point and
 * atoms are the hit's. 0 when the feature has no point in the hit. */
static int featurePoint(Srch3Handle *search, int hit, int feature, double point[3], int *matched) {
  double *at = NULL;
  int found = 0;
  *matched = DB_PD_GET_FEATURE_TYPE(DB_SRCH3_GET_PD(search), feature) == PdFeatureOr
                 ? DB_SRCH3_GET_MACRO_FEAT_USED(search, hit, feature)
                 : feature;
  if (*matched < 0 || !DB_SRCH3_OUTPUT_FEATURE(search, hit, *matched, 0, &at, NULL, &found) || !found) return 0;
  memcpy(point, at, sizeof(double) * 3);
  return 1;
}

/* One line per feature of the query's distances (each once): its name, the
 * feature that matched, the structure atoms that define it and its point. */
static void printFeatures(Srch3Handle *search, PdPharmacophore *query, int hit, int constraints) {
  int featureCount = 0;
  DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &featureCount);
  char *shown = calloc((size_t)featureCount + 1, 1);
  for (int c = 0; c < constraints; ++c) {
    PdItemRef *items = NULL;
    int type = 0;
    if (!DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrType, &type) ||
        !DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrItems, &items))
      continue;
    int count = DB_PD_GET_SUPPORT_FEATURE_COUNT(type); /* the items the type uses */
    for (int i = 0; i < count; ++i) {
      int feature = items[i].id, matched = -1;
      double point[3];
      if (items[i].kind != PdRefFeature || shown == NULL || shown[feature]) continue;
      shown[feature] = 1;
      if (!featurePoint(search, hit, feature, point, &matched)) {
        printf("    %-6s no point\n", DB_PD_GET_FEATURE_NAME(query, feature));
        continue;
      }
      /* The hit is restored by DB_SRCH3_OUTPUT_FEATURE: the defining atoms
       * are those of the member at its site in this hit. */
      int atomCount = 0, *atoms = NULL;
      DB_SRCH3_GET_FEAT_DEF_ATOMS(search, matched, &atomCount, &atoms);
      printf("    %-6s %-22s atoms", DB_PD_GET_FEATURE_NAME(query, feature),
             matched == feature ? DB_PD_GET_FEAT_CLASS_NAME(query, feature)
                                : matched >= 0 ? DB_PD_GET_FEATURE_NAME(query, matched) : "?");
      for (int a = 0; a < atomCount; ++a) printf(" %d", atoms[a]);
      printf("  at (%.3f, %.3f, %.3f)\n", point[0], point[1], point[2]);
    }
  }
  free(shown);
}

/* One line per DISTANCE between two features: the distance of their
 * matched points, with the query's value and tolerance. */
static void printDistances(Srch3Handle *search, PdPharmacophore *query, int hit, int constraints) {
  for (int c = 0; c < constraints; ++c) {
    PdItemRef *items = NULL;
    int type = 0, matched = 0;
    double value = 0.0, tolerance = 0.0, a[3], b[3];
    if (!DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrType, &type) || type != PdConstraintDistPointPoint ||
        !DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrItems, &items) || items[0].kind != PdRefFeature ||
        items[1].kind != PdRefFeature)
      continue;
    DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrValue, &value);
    DB_PD_GET_CONSTRAINT_ATTR(query, c, PdConAttrTolerance, &tolerance);
    int first = items[0].id, second = items[1].id;
    if (!featurePoint(search, hit, first, a, &matched) || !featurePoint(search, hit, second, b, &matched)) continue;
    double d = sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    printf("    %s-%s %.3f A (query %.2f +- %.2f)\n", DB_PD_GET_FEATURE_NAME(query, first),
           DB_PD_GET_FEATURE_NAME(query, second), d, value, tolerance);
  }
}

int main(int argc, char **argv) {
  int arg = 1, flexible = 0;
  const char *text = kDefaultQuery;
  for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
    if (strcmp(argv[arg], "-f") == 0) {
      flexible = 1;
    } else if (strcmp(argv[arg], "-q") == 0 && arg + 1 < argc) {
      text = argv[++arg];
    } else {
      fprintf(stderr, "usage: kpx_search3d [-f] [-q query] [file]\n");
      return 2;
    }
  }
  PdPharmacophore *query = NULL;
  const char *message = NULL, *marked = NULL;
  /* 1 for every outcome but a library failure: the query tells. */
  if (!DB_PD_KPX3D_PARSE(text, &query, &message, &marked) || query == NULL) {
    if (message != NULL) fprintf(stderr, "query not read: %s\n  %s\n", message, marked != NULL ? marked : "");
    else UTL_ERROR_DUMP(stderr);
    return 1;
  }
  int constraints = 0;
  DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrConstraintCount, &constraints);

  Srch3Options options;
  memset(&options, 0, sizeof options); /* zero-filled: every other word at its default */
  options.score = 1;      /* hits are scored (else DB_SRCH3_GET_DOF gives -2.0) */
  options.alwaysFit = 1;  /* fit every hit, so that a query of distances alone is scored too */
  options.flexible = flexible;
  options.maxConformations = 1; /* the stored conformation */
  Srch3Handle *search = DB_SRCH3_SETUP_QUERY(query, &options); /* borrows query and options */
  if (search == NULL) {
    UTL_ERROR_DUMP(stderr);
    return 1;
  }
  FILE *input = exampleOpen(arg < argc ? argv[arg] : NULL);
  if (input == NULL) return 1;
  int lineNumber = 0, structures = 0, withHits = 0, hits = 0;
  CtTable *bound = NULL; /* the handle borrows the bound structure until the next one is bound */
  const char *line;
  while ((line = exampleNextLine(input, &lineNumber)) != NULL) {
    CtTable *ct = exampleRead(line, lineNumber);
    if (ct == NULL) continue;
    ++structures;
    if (!DB_SRCH3_SETUP_STRUCTURE(ct, search)) {
      printf("%d: not bound\n", lineNumber);
      UTL_ERROR_DUMP(stdout);
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      continue;
    }
    DB_CT_DELETE_CT(bound);
    bound = ct;
    /* No 3D coordinates, no 2D match and no hit are no failures; a failure
     * is printed by the search itself. */
    if (!DB_SRCH3_DO_SEARCH(search)) {
      printf("%d: search failed\n", lineNumber);
      UTL_ERROR_CLEAR();
      continue;
    }
    int count = DB_SRCH3_GET_COUNT(search);
    if (count == 0) continue;
    printf("%d: %d hit%s\n", lineNumber, count, count == 1 ? "" : "s");
    for (int hit = 0; hit < count; ++hit) {
      printf("  hit %d  score %.2f\n", hit + 1, DB_SRCH3_GET_DOF(search, hit, NULL));
      printFeatures(search, query, hit, constraints);
      printDistances(search, query, hit, constraints);
    }
    ++withHits;
    hits += count;
  }
  printf("structures %d, with hits %d, hits %d\n", structures, withHits, hits);
  DB_SRCH3_FREE_SUPPORT(search); /* the handle first: it borrows query, options and structure */
  DB_CT_DELETE_CT(bound);
  DB_PD_DESTROY_PHARMACOPHORE(query);
  if (input != stdin) fclose(input);
  return 0;
}
