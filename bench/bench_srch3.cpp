// 3D search over the 3D ligand set: query compilations per second (each
// ligand as the query structure, CENTROID features over its first, middle and
// last atoms and a distance constraint between two of them), and structures
// per second through the structure set-up and a property pre-filter
// rejection (one acceptor allowed, one miss rejects); the volume update:
// atom updates per second against 1000 spheres (a shell around the ligands)
// with and without lookup grids and per-atom records, each other
// ligand taking small random steps in the final slot, and the bytes that the
// grids of those 1000 spheres hold; and feature values per second (a
// benzene-ring CENTROID and PLANE at every ring of every ligand): in rigid
// mode served by the per-site cache and recomputed, and during a fit of
// random bond turns with a new reference every 8 turns (values served by the
// fit cache against recomputations); goodness-of-fit calls per second
// during flexible fits of each ligand onto a three-feature query with three
// distances, with the share of constraint updates answered by the memo and
// the fit cache; and the feature-site mapping: structures mapped per second
// for a query with one (partial) reference to each of the seven built-in site
// macros, and the 2D searches made per structure; and whole searches per
// second of a three-point query (ring centroid, donor and acceptor atoms with
// three distances), rigid and flexible over generated conformations, with
// hits, candidates and minimiser iterations per structure and the tracked
// heap's peak between structures.
//
//   bench_srch3 [set.kpx] [rounds]   (default: the shared ligands3d set, 5)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "srch3_fit_internal.h"
#include "srch3_geometry_internal.h"
#include "srch3_sites_internal.h"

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

// 1000 spheres of radius 1.0 on a shell of radius 7 A around the centre of
// the ligands' atoms: a wall like a receptor's around its site.
PdPharmacophore *sphereQuery(const std::vector<CtTable *> &ligands) {
  double centre[3] = {0, 0, 0};
  long atoms = 0;
  for (CtTable *ct : ligands) {
    double *xyz = nullptr;
    int n = 0;
    if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &n) || xyz == nullptr) continue;
    for (int a = 0; a < n; ++a, ++atoms)
      for (int k = 0; k < 3; ++k) centre[k] += xyz[3 * a + k];
  }
  for (double &c : centre) c /= atoms > 0 ? static_cast<double>(atoms) : 1.0;
  std::vector<double> centres(3000);
  KQ_3DGEOM_GEN_SPHERE(1000, centre, 7.0, centres.data());
  UTL_ERROR_CLEAR();
  PdPharmacophore *pd = DB_PD_CREATE_PHARMACOPHORE();
  int index = -1;
  DB_PD_CREATE_VOLUME_CONSTRAINT(pd, PdVolumeExclusion, &index);
  PdVolumeConstraint &v = pd->volumeConstraints.records[index];
  int n = static_cast<int>(centres.size() / 3);
  v.coordinates = static_cast<double *>(UTL_DMEM_CALLOC(centres.size(), sizeof(double), __FILE__, __LINE__));
  for (size_t k = 0; k < centres.size(); ++k) v.coordinates[k] = centres[k];
  v.coordinateCount = v.coordinateCapacity = n;
  v.radii = static_cast<double *>(UTL_DMEM_CALLOC(1, sizeof(double), __FILE__, __LINE__));
  v.radii[0] = 1.0;
  v.radiusCount = v.radiusCapacity = 1;
  return pd;
}

// Atom updates per second of one mode; run in a child process, since the
// per-atom records are switched off for a whole process.
void volumeUpdates(const std::vector<CtTable *> &ligands, bool grids, bool records, int rounds) {
  if (!records) setenv("DYNAMIC_GRID_SIZE", "-1", 1);
  PdPharmacophore *pd = sphereQuery(ligands);
  Srch3Options options{};
  options.grids = grids ? 1 : 0;
  long before = UTL_DMEM_LIVE_BYTES();
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(pd, &options);
  long held = UTL_DMEM_LIVE_BYTES() - before;
  if (h == nullptr) {
    std::printf("volume update: the sphere query did not compile\n");
    return;
  }
  std::mt19937 random(11);
  std::uniform_real_distribution<double> step(-0.03, 0.03);
  long atomUpdates = 0;
  double energy = 0.0;
  auto start = std::chrono::steady_clock::now();
  for (size_t m = 0; m < ligands.size(); ++m) {
    CtTable *ct = ligands[m];
    double *xyz = nullptr;
    int n = 0;
    if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &xyz, &n) || xyz == nullptr || !DB_SRCH3_SETUP_STRUCTURE(ct, h)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    DtSupport *dt = DB_DT_CREATE_SUPPORT(3);
    if (!DB_DT_SET_CT(dt, ct, 0, 0, xyz)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    h->finalSlot = dt;
    double t[3] = {0, 0, 0};
    for (int r = 0; r < 20 * rounds; ++r) {
      for (double &c : t) c += step(random);
      DB_DT_SET_TRANSLATION(dt, t);
      if (!dbSrch3UpdateVols(h)) break;
      energy += h->volumeSlots[0].energy;
      atomUpdates += ct->atomCount;
    }
  }
  double seconds = secondsSince(start);
  std::printf("volume update, %s grids, %s per-atom records: %ld atom updates in %.3f s = %.0f per second "
              "(energy sum %.6g)\n",
              grids ? "with" : "without", records ? "with" : "without", atomUpdates, seconds, atomUpdates / seconds,
              energy);
  if (grids && records) {
    // Cell stores of both grids and their shared point lists.
    size_t bytes = 0;
    for (int grid : {h->volumeSlots[0].primaryGrid, h->volumeSlots[0].secondaryGrid}) {
      if (grid < 0) continue;
      const Srch3Grid &g = dbSrch3GridBuffer[grid];
      size_t rows = static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny);
      bytes += (static_cast<size_t>(g.nx) + 1) * sizeof(char **) + rows * sizeof(char *) +
               rows * static_cast<size_t>(g.nz) * 4;
      const auto *lists = reinterpret_cast<const Srch3GridLists *>(g.cells[g.nx]);
      if (lists != nullptr && lists->owner == grid) bytes += sizeof(*lists) + sizeof(int) * lists->capacity;
    }
    std::printf("grids of %d spheres: %zu bytes (the whole compilation holds %ld tracked bytes)\n",
                pd->volumeConstraints.records[0].coordinateCount, bytes, held);
  }
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(pd);
}

void volumeUpdateRows(const std::vector<CtTable *> &ligands, int rounds) {
  for (bool grids : {true, false})
    for (bool records : {true, false}) {
      std::fflush(stdout);
      pid_t child = fork();
      if (child == 0) {
        volumeUpdates(ligands, grids, records, rounds);
        std::fflush(stdout);
        _exit(0);
      }
      int status = 0;
      if (child > 0) waitpid(child, &status, 0);
    }
}

bool bindCoordinates(Srch3Handle *h) {
  int attributes = 0;
  DB_CT_GET_CT_ATTR(h->structure, CtCtNumAttrs, &attributes);
  for (int id = 1; id <= attributes; ++id) {
    if (DB_CT_GET_CT_ATTR_TYPE(h->structure, id) != CtCtCoord3d) continue;
    double *points = nullptr;
    int count = 0;
    if (!DB_CT_GET_CT_ATTR_BY_ID(h->structure, id, CtCtCoord3d, &points, &count) || points == nullptr) return false;
    h->coordinates = points;
    h->coordinateSetId = id;
    return true;
  }
  return false;
}

struct ValueCounts {
  long calls = 0;
  long computed = 0;
  double seconds = 0.0;
  void print(const char *what) const {
    std::printf("%s: %ld values (%ld computed, %ld from the cache) in %.3f s = %.0f per second\n", what, calls,
                computed, calls - computed, seconds, calls / seconds);
  }
};

// Asks for the values of both features at every ring (hit) once.
void askEveryRing(Srch3Handle *h, int ct, int hits, ValueCounts &counts) {
  for (int hit = 0; hit < hits; ++hit)
    for (int f = 0; f < 2; ++f) {
      h->patternSlots[ct].currentHit = hit;
      h->featureStatus[f].currentCandidate = hit;
      dbSrch3UpdateFeatValue(h, f);
      ++counts.calls;
    }
}

// Asks for every ring's values `repeats` times: cached, or recomputed when
// the cache is cleared before every round.
void rigidValues(Srch3Handle *h, int ct, int hits, int repeats, bool recompute, ValueCounts &counts) {
  long before = srch3ValueComputations();
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeats; ++r) {
    if (recompute) DB_SRCH3_CLEAR_FEAT_STATUS(h);
    askEveryRing(h, ct, hits, counts);
  }
  counts.seconds += secondsSince(start);
  counts.computed += srch3ValueComputations() - before;
}

void fitValues(Srch3Handle *h, int ct, int hits, int turns, unsigned &seed, ValueCounts &counts) {
  DtSupport *dt = DB_SRCH3_SETUP_CONSTR_DT(h);
  int variables = 0;
  if (dt == nullptr || !DB_DT_SET_VDW(dt, 1) || !DB_DT_GET_COUNTS(dt, &variables, nullptr, nullptr, nullptr) ||
      variables == 0) {
    UTL_ERROR_CLEAR();
    return;
  }
  h->fittedSlot = dt;
  h->fitting = 1;
  long before = srch3ValueComputations();
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < turns; ++t) {
    if (t % 8 == 0) {
      DB_DT_SET_REFERENCE(dt);
    } else {
      seed = seed * 1103515245u + 12345u;
      DB_DT_MODIFY_ONE_ROT_BOND(dt, static_cast<int>((seed >> 16) % static_cast<unsigned>(variables)), 0.3);
    }
    askEveryRing(h, ct, hits, counts);
  }
  counts.seconds += secondsSince(start);
  counts.computed += srch3ValueComputations() - before;
  h->fittedSlot = nullptr;
  h->fitting = 0;
}

void featureValues(const std::vector<CtTable *> &ligands, int rounds) {
  PdPharmacophore *pd = DB_PD_CREATE_PHARMACOPHORE();
  int ct = -1;
  DB_PD_CREATE_CT(pd, DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1"), &ct);
  for (int type : {PdFeatureCentroid, PdFeaturePlane}) {
    int f = -1;
    DB_PD_CREATE_FEATURE(pd, type, &f);
    PdFeature &feature = pd->features.records[f];
    feature.ctIndex = ct;
    feature.items = items({{PdRefAtom, 1}, {PdRefAtom, 2}, {PdRefAtom, 3}, {PdRefAtom, 4}, {PdRefAtom, 5},
                           {PdRefAtom, 6}});
    feature.itemCount = feature.itemCapacity = 6;
  }
  Srch3Options options{};
  Srch3Handle *h = DB_SRCH3_SETUP_QUERY(pd, &options);
  ValueCounts cached, recomputed, fitted;
  unsigned seed = 12345u;
  for (CtTable *ligand : ligands) {
    if (h == nullptr || !DB_SRCH3_SETUP_STRUCTURE(ligand, h) || !bindCoordinates(h) ||
        !dbSrch3Do2dSearch(h, ct, 0)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    int hits = DB_SRCH2_GET_HIT_COUNT(h->patternSlots[ct].hits);
    rigidValues(h, ct, hits, 20 * rounds, false, cached);
    rigidValues(h, ct, hits, 20 * rounds, true, recomputed);
    fitValues(h, ct, hits, 20 * rounds, seed, fitted);
  }
  cached.print("rigid values, per-site cache");
  recomputed.print("rigid values, cache cleared each round");
  fitted.print("values during a fit");
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(pd);
}

void siteMapping(const std::vector<CtTable *> &ligands, int rounds) {
  std::string text, names;
  const char *macros[] = {"POSITIVE_N", "NEGATIVE_CENTER", "HYDROPHOBIC", "DONOR_ATOM",
                          "ACCEPTOR_ATOM", "DONOR_SITE", "ACCEPTOR_SITE"};
  for (int t = 0; t < 7; ++t) {
    text += std::string(macros[t]) + "[name=T" + std::to_string(t) + "]";
    names += (t ? ",T" : "T") + std::to_string(t);
  }
  text += "PARTIAL_MATCH[FEATURES=" + names + ";MIN=0]";
  PdPharmacophore *pd = nullptr;
  DB_PD_KPX3D_PARSE(text.c_str(), &pd, nullptr, nullptr);
  Srch3Options options{};
  Srch3Handle *h = pd != nullptr ? DB_SRCH3_SETUP_QUERY(pd, &options) : nullptr;
  if (h == nullptr) {
    std::printf("site mapping: the seven-type query did not compile\n");
    UTL_ERROR_CLEAR();
    DB_PD_DESTROY_PHARMACOPHORE(pd);
    return;
  }
  long mapped = 0, sites = 0;
  long searchesBefore = srch3SiteSearches();
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r)
    for (CtTable *ligand : ligands) {
      if (!DB_SRCH3_SETUP_STRUCTURE(ligand, h) || !bindCoordinates(h) || dbSrch3SetupFeatureMaps(h, 1) < 0) {
        UTL_ERROR_CLEAR();
        continue;
      }
      ++mapped;
      for (const char *name : macros) sites += DB_SRCH3_RETURN_MACRO_HITS(pd, name, nullptr);
    }
  double seconds = secondsSince(start);
  long searches = srch3SiteSearches() - searchesBefore;
  std::printf("site mapping, seven types: %ld structures in %.3f s = %.0f per second; %.1f 2D searches and %.1f "
              "sites per structure\n",
              mapped, seconds, mapped / seconds, mapped ? double(searches) / mapped : 0.0,
              mapped ? double(sites) / mapped : 0.0);
  DB_SRCH3_FREE_SUPPORT(h);
  DB_PD_DESTROY_PHARMACOPHORE(pd);
}

// Whole searches of every ligand for a three-point query (an aromatic-ring
// centroid, a donor and an acceptor atom, three distances), rigid over the
// stored coordinates and flexible over at most 10 generated conformations.
void wholeSearches(const std::vector<CtTable *> &ligands, int rounds) {
  const char *text =
      "CENTROID[NAME=R;KPX=C[1]:C:C:C:C:C:@1]DONOR_ATOM[NAME=D]ACCEPTOR_ATOM[NAME=A]"
      "DISTANCE[NAME=RD;FEATURES=R,D;DISTANCE=5.0;TOLERANCE=1.5]"
      "DISTANCE[NAME=RA;FEATURES=R,A;DISTANCE=5.0;TOLERANCE=1.5]"
      "DISTANCE[NAME=DA;FEATURES=D,A;DISTANCE=4.0;TOLERANCE=1.5]";
  for (int flexible : {0, 1}) {
    PdPharmacophore *pd = nullptr;
    DB_PD_KPX3D_PARSE(text, &pd, nullptr, nullptr);
    Srch3Options options{};
    options.flexible = flexible;
    options.generate = flexible;
    options.maxConformations = flexible ? 10 : 0;
    Srch3Handle *h = pd != nullptr ? DB_SRCH3_SETUP_QUERY(pd, &options) : nullptr;
    if (h == nullptr) {
      std::printf("whole searches: the three-point query did not compile\n");
      UTL_ERROR_CLEAR();
      DB_PD_DESTROY_PHARMACOPHORE(pd);
      return;
    }
    int passes = flexible ? 1 : rounds;
    long searched = 0, failed = 0, matched = 0, hits = 0, candidates = 0, iterations = 0, peak = 0;
    long base = UTL_DMEM_LIVE_BYTES();
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < passes; ++r)
      for (CtTable *ligand : ligands) {
        if (!DB_SRCH3_SETUP_STRUCTURE(ligand, h) || !DB_SRCH3_DO_SEARCH(h)) {
          ++failed;
          UTL_ERROR_CLEAR();
          continue;
        }
        ++searched;
        int count = DB_SRCH3_GET_COUNT(h), tried = 0, spent = 0;
        DB_SRCH3_GET_SEARCH_CNTS(&tried, &spent);
        hits += count;
        matched += count > 0;
        candidates += tried;
        iterations += spent;
        long live = UTL_DMEM_LIVE_BYTES() - base;
        if (live > peak) peak = live;
        DB_SRCH3_FREE_HITS(h, 1);
      }
    double seconds = secondsSince(start);
    std::printf("whole search, three points, %s: %ld structures in %.3f s = %.1f per second (%ld failed); %ld with "
                "hits, %.2f hits, %.1f candidates and %.0f minimiser iterations per structure; tracked heap peak "
                "between structures %.1f KiB above the start\n",
                flexible ? "flexible, at most 10 generated conformations" : "rigid, stored coordinates", searched,
                seconds, searched / seconds, failed, matched, searched ? double(hits) / searched : 0.0,
                searched ? double(candidates) / searched : 0.0, searched ? double(iterations) / searched : 0.0,
                peak / 1024.0);
    DB_SRCH3_FREE_SUPPORT(h);
    DB_PD_DESTROY_PHARMACOPHORE(pd);
  }
}

}  // namespace

long gScoreCalls = 0;
int countedScore(DtSupport *dt, double *sum, int *status, int *count, void *handle) {
  ++gScoreCalls;
  return dbSrch3GoodnessOfFit(dt, sum, status, count, handle);
}

// Flexible fits of every ligand onto its own three-feature query, scored by
// the goodness of fit with constraint terms on.
void goodnessOfFit(const std::vector<CtTable *> &ligands, int rounds) {
  long measured = gSrch3Measurements, cached = gSrch3CachedAnswers, iterations = 0;
  gScoreCalls = 0;
  double seconds = 0.0;
  for (CtTable *ct : ligands) {
    PdPharmacophore *q = queryFrom(ct);
    int features[3] = {0, 1, 2};
    for (int k = 0; k < 2; ++k) {
      int c = -1;
      DB_PD_CREATE_CONSTRAINT(q, PdConstraintDistPointPoint, &c);
      PdConstraint &con = q->constraints.records[c];
      con.items[0] = {PdRefFeature, features[k]};
      con.items[1] = {PdRefFeature, features[k + 1]};
      con.value = 4.0;
      con.tolerance = 0.5;
    }
    Srch3Options options{};
    options.flexible = 1;
    options.iterationDivisor = 1;
    Srch3Handle *h = DB_SRCH3_SETUP_QUERY(q, &options);
    if (h != nullptr && DB_SRCH3_SETUP_STRUCTURE(ct, h) && bindCoordinates(h) && dbSrch3Do2dSearch(h, 0, 1) &&
        DB_SRCH2_GET_HIT_COUNT(h->patternSlots[0].hits) > 0) {
      h->patternSlots[0].currentHit = 0;
      for (int f : features) h->featureStatus[f].currentCandidate = 0;
      gSrch3CurrentNode = h->nodeCount;
      gSrch3FitConstraints = 1;
      gSrch3FitStage = 1;
      auto start = std::chrono::steady_clock::now();
      for (int r = 0; r < rounds; ++r) {
        DtSupport *dt = srch3BindFittingSlot(h, 3, h->coordinates, 1);
        if (dt == nullptr) break;
        DB_DT_SET_MODE(dt, 1, 1);
        h->finalSlot = h->fittedSlot = dt;
        h->fitting = 1;
        int status = 0, done = 0;
        DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.0, 100, 0, countedScore, h, &done);
        iterations += done;
        h->fitting = 0;
        h->finalSlot = h->fittedSlot = nullptr;
      }
      seconds += secondsSince(start);
    }
    UTL_ERROR_CLEAR();
    DB_SRCH3_FREE_SUPPORT(h);
    DB_PD_DESTROY_PHARMACOPHORE(q);
  }
  long fresh = gSrch3Measurements - measured, reused = gSrch3CachedAnswers - cached;
  std::printf("goodness of fit, three features and three distances: %ld calls (%ld iterations) in %.3f s = %.0f per "
              "second; constraint updates: %ld measured, %ld from the memo and fit cache (%.1f%%)\n",
              gScoreCalls, iterations, seconds, gScoreCalls / seconds, fresh, reused,
              fresh + reused > 0 ? 100.0 * reused / (fresh + reused) : 0.0);
}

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
  volumeUpdateRows(ligands, rounds);
  featureValues(ligands, rounds);
  goodnessOfFit(ligands, rounds);
  siteMapping(ligands, rounds);
  wholeSearches(ligands, rounds);
  for (PdPharmacophore *q : queries) DB_PD_DESTROY_PHARMACOPHORE(q);
  for (CtTable *ct : ligands) DB_CT_DELETE_CT(ct);
  return 0;
}
