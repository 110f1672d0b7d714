// The 3D search sections of dump_perception: KPX3D queries searched over the
// structures with 3D coordinates, one handle per query as a search loop
// keeps it, scored (rigid hits of queries without spatial constraints score
// 0 by design; the flexible search, fitted fully, gives real scores). Per
// structure the hit count, then per hit in hit order:
//   hit k score       DB_SRCH3_GET_DOF
//   hit-atoms         the matched features and atoms (DB_SRCH3_GET_HIT_3D)
//   feature f         each feature's point and direction, as found and moved
//                     by the hit's fit (DB_SRCH3_OUTPUT_FEATURE); "-" without
//   coords            the fitted coordinates (DB_SRCH3_OUTPUT_COORDS)
#include <stdio.h>

#include <string>
#include <vector>

#include "dump_sections.h"

namespace {

struct Query3d {
  const char *name;
  std::string text;
  bool flexible;
  int limit;  // structures searched; 0 all
};

// A donor and an acceptor 2 to 10 A apart; the same with two exclusion
// spheres, which reject the poses that reach into them; an aromatic-ring
// centroid with a donor and an acceptor at three distances, rigid and
// flexible (fitted fully, so that flexible hits are scored).
const char kDonorAcceptor[] =
    "DONOR_ATOM[NAME=DON] ACCEPTOR_ATOM[NAME=ACC] DISTANCE[FEATURES=DON,ACC;DISTANCE=6.0;TOLERANCE=4.0]";
const char kThreePoints[] =
    "CENTROID[NAME=R;KPX=C[1]:C:C:C:C:C:@1]DONOR_ATOM[NAME=D]ACCEPTOR_ATOM[NAME=A]"
    "DISTANCE[NAME=RD;FEATURES=R,D;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=RA;FEATURES=R,A;DISTANCE=5.0;TOLERANCE=1.5]"
    "DISTANCE[NAME=DA;FEATURES=D,A;DISTANCE=4.0;TOLERANCE=1.5]";

void printFeature(Srch3Handle *h, int hit, int feature, int moved) {
  double *point = nullptr, *direction = nullptr;
  int found = 0;
  if (!DB_SRCH3_OUTPUT_FEATURE(h, hit, feature, moved, &point, &direction, &found)) {
    printError("feature");
    return;
  }
  if (!found) {
    printf(" -");
    return;
  }
  printPoint(point);
  if (direction != nullptr) {
    printf(" dir");
    printPoint(direction);
  }
}

void printHit(Srch3Handle *h, int hit, int atomCount) {
  printf("hit %d score %a\n", hit, DB_SRCH3_GET_DOF(h, hit, nullptr));
  int count = 0;
  Hit3dItem *items = nullptr;
  if (DB_SRCH3_GET_HIT_3D(h, hit, &count, &items)) printf("hit-atoms %s\n", DB_CT_HIT_3D_STRING(count, items));
  else printError("hit-atoms");
  PdPharmacophore *query = DB_SRCH3_GET_PD(h);
  for (int f = 0; f < query->features.count; ++f) {
    if (query->features.records[f].type == 0) continue;
    printf("feature %d", f);
    printFeature(h, hit, f, 0);
    printf(" moved");
    printFeature(h, hit, f, 1);
    printf("\n");
  }
  double *fitted = nullptr;
  if (!DB_SRCH3_OUTPUT_COORDS(h, hit, &fitted)) {
    printError("coords");
    return;
  }
  printf("coords");
  for (int a = 0; a < atomCount; ++a) printPoint(fitted + 3 * a);
  printf("\n");
}

bool dumpQuery(const Query3d &q, const std::vector<std::string> &texts) {
  PdPharmacophore *pd = nullptr;
  const char *message = nullptr;
  if (!DB_PD_KPX3D_PARSE(q.text.c_str(), &pd, &message, nullptr) || pd == nullptr) {
    fprintf(stderr, "query %s refused: %s\n", q.name, message != nullptr ? message : "");
    UTL_ERROR_DUMP(stderr);
    return false;
  }
  Srch3Options options{};
  options.score = 1;
  options.flexible = q.flexible;
  options.alwaysFit = q.flexible;
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(pd, &options);
  if (h == nullptr) {
    fprintf(stderr, "query %s does not compile\n", q.name);
    UTL_ERROR_DUMP(stderr);
    DB_PD_DESTROY_PHARMACOPHORE(pd);
    return false;
  }
  std::string kind = std::string("search3d ") + q.name;
  dumpSection(kind.c_str(), texts, true, q.limit, [&](CtTable *ct) {
    if (!DB_SRCH3_SETUP_STRUCTURE(ct, h) || !DB_SRCH3_DO_SEARCH(h)) {
      printError("search3d");
      return;
    }
    const int hits = DB_SRCH3_GET_COUNT(h);
    printf("hits %d\n", hits);
    for (int hit = 0; hit < hits; ++hit) printHit(h, hit, ct->atomCount);
    DB_SRCH3_FREE_HITS(h, 1);
  });
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(pd);
  return true;
}

}  // namespace

bool dumpSearch3d(const std::vector<std::string> &texts) {
  const std::vector<Query3d> queries = {
      {"donor-acceptor", kDonorAcceptor, false, 0},
      {"donor-acceptor-excluded", std::string(kDonorAcceptor) + "EXCLUSION[COORDS=(3,0,0),(-3,0,0);RADIUS=1.5]", false,
       0},
      {"three-points", kThreePoints, false, 0},
      {"three-points-flexible", kThreePoints, true, 30},
  };
  for (const Query3d &q : queries)
    if (!dumpQuery(q, texts)) return false;
  return true;
}
