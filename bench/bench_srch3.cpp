// 3D search over the 3D ligand set: query compilations per second (each
// ligand as the query structure, CENTROID features over its first, middle and
// last atoms and a distance constraint between two of them), and structures
// per second through the structure set-up and a property pre-filter
// rejection (one acceptor allowed, one miss rejects).
//
//   bench_srch3 [set.kpx] [rounds]   (default: the shared ligands3d set, 5)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

PdItemRef *items(std::initializer_list<PdItemRef> list) {
  PdItemRef *out = static_cast<PdItemRef *>(UTL_DMEM_CALLOC(list.size(), sizeof(PdItemRef), __FILE__, __LINE__));
  int i = 0;
  for (const PdItemRef &item : list) out[i++] = item;
  return out;
}

PdPharmacophore *queryFrom(CtTable *ligand) {
  PdPharmacophore *pd = DB_PD_CREATE_PHARMACOPHORE();
  int ct = -1;
  DB_PD_CREATE_CT(pd, DB_CT_UTL_DUP_CT(ligand, DB_CT_UTL_COPY_NAMED_ATTRS), &ct);
  int n = ligand->atomCount;
  int features[3];
  int atoms[3] = {1, n / 2 + 1, n};
  for (int k = 0; k < 3; ++k) {
    DB_PD_CREATE_FEATURE(pd, PdFeatureCentroid, &features[k]);
    PdFeature &f = pd->features.records[features[k]];
    f.ctIndex = ct;
    f.items = items({{PdRefAtom, atoms[k]}});
    f.itemCount = f.itemCapacity = 1;
  }
  int c = -1;
  DB_PD_CREATE_CONSTRAINT(pd, PdConstraintDistPointPoint, &c);
  PdConstraint &con = pd->constraints.records[c];
  con.items[0] = {PdRefFeature, features[0]};
  con.items[1] = {PdRefFeature, features[2]};
  con.value = 5.0;
  con.tolerance = 1.0;
  return pd;
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/ligands3d.kpx";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<CtTable *> ligands = readStructuresOrSay(path);
  if (ligands.empty()) return 1;
  std::vector<PdPharmacophore *> queries;
  for (CtTable *ct : ligands) queries.push_back(queryFrom(ct));

  Srch3Options options{};
  auto start = std::chrono::steady_clock::now();
  long compiled = 0;
  for (int r = 0; r < rounds; ++r)
    for (PdPharmacophore *q : queries) {
      Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q, &options);
      if (h != nullptr) ++compiled;
      DB_SRCH3_FREE_SUPPORT(h);
    }
  double compileSeconds = secondsSince(start);

  PdPharmacophore *empty = DB_PD_CREATE_PHARMACOPHORE();
  Srch3Options filter{};
  filter.maxAcceptors = 1;
  filter.missesThatReject = 1;
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(empty, &filter);
  long searched = 0, rejected = 0;
  start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (CtTable *ct : ligands) {
      if (!DB_SRCH3_SETUP_STRUCTURE(ct, h)) continue;
      int before = UTL_ERROR_IS_SET();
      if (DB_SRCH3_DO_SEARCH(h) == 1 && !before) ++rejected;
      UTL_ERROR_CLEAR();
      ++searched;
    }
  double filterSeconds = secondsSince(start);
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(empty);

  std::printf("ligands: %zu, rounds: %d\n", ligands.size(), rounds);
  std::printf("compilations: %ld in %.3f s = %.0f per second\n", compiled, compileSeconds,
              compiled / compileSeconds);
  std::printf("set-up + pre-filter: %ld structures (%ld rejected) in %.3f s = %.0f per second\n", searched, rejected,
              filterSeconds, searched / filterSeconds);
  for (PdPharmacophore *q : queries) DB_PD_DESTROY_PHARMACOPHORE(q);
  for (CtTable *ct : ligands) DB_CT_DELETE_CT(ct);
  return 0;
}
