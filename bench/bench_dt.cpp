// Flexible fitting over the 3D ligand set (each molecule with its own
// coordinates, hydrogens included): bindings per second (van der Waals pair
// list built), random conformations with a full coordinate read per second
// (every torsion a variable), term evaluations, minimiser iterations and
// generated conformations with van der Waals terms on, and the tracked heap
// that a bound slot holds.
//
//   bench_dt [set.kpx]   (default: the shared ligands3d set)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

namespace {

struct Ligand {
  CtTable *ct;
  std::vector<double> xyz;
};

std::vector<Ligand> readLigands(const std::string &path) {
  std::vector<Ligand> ligands;
  for (CtTable *ct : readStructuresOrSay(path)) {
    double *points = nullptr;
    int count = 0;
    if (DB_CT_GET_CT_ATTR(ct, 16, &points, &count) && points != nullptr && count == ct->atomCount) {
      ligands.push_back({ct, std::vector<double>(points, points + 3 * count)});
    } else {
      DB_CT_DELETE_CT(ct);
    }
    UTL_ERROR_CLEAR();
  }
  return ligands;
}

// Binds the ligand with van der Waals terms and a range constraint of 4.0
// (tolerance 0.5) between its first and last heavy atoms; torsions vary.
bool fitSlot(DtSupport *dt, const Ligand &l) {
  const CtTable *ct = l.ct;
  auto heavy = [&](int a) { return !(ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1); };
  DB_DT_REMOVE_QUERY(dt);
  if (!DB_DT_SET_CT(dt, l.ct, 1, 0, l.xyz.data())) return false;
  int first = 0, last = ct->atomCount - 1;
  while (first < last && !heavy(first)) ++first;
  while (last > first && !heavy(last)) --last;
  int atoms[2] = {first + 1, last + 1};
  DB_DT_ADD_FEATURE(dt);
  DB_DT_ADD_FEATURE(dt);
  DB_DT_SET_POINT_FEATURE(dt, 1, &l.xyz[3 * (size_t)first], 1, &atoms[0]);
  DB_DT_SET_POINT_FEATURE(dt, 2, &l.xyz[3 * (size_t)last], 1, &atoms[1]);
  DB_DT_SET_MODE(dt, 1, 0);
  return DB_DT_ADD_DISTANCE_CONSTRAINT(dt, DtDistanceRange, 1, 2, 4.0, 0.5) &&
         DB_DT_GET_COUNTS(dt, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/ligands3d.kpx";
  std::vector<Ligand> ligands = readLigands(path);
  if (ligands.empty()) return 1;
  long atoms = 0;
  for (const Ligand &l : ligands) atoms += l.ct->atomCount;
  std::printf("%zu molecules with 3D coordinates from %s (%.1f atoms on average)\n", ligands.size(), path.c_str(),
              (double)atoms / ligands.size());

  // The module patterns are made by the first binding, outside the timing.
  DtSupport *warm = DB_DT_CREATE_SUPPORT(5);
  DB_DT_SET_CT(warm, ligands[0].ct, 0, 0, ligands[0].xyz.data());
  DB_DT_CREATE_SUPPORT(5);

  DtSupport *dt = DB_DT_CREATE_SUPPORT(0);
  for (int flexible = 0; flexible <= 1; ++flexible) {
    const int rounds = 10;
    long failed = 0, torsions = 0, pairs = 0;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
      for (const Ligand &l : ligands) {
        if (!DB_DT_SET_CT(dt, l.ct, 1, flexible, l.xyz.data())) ++failed;
        torsions += dt->torsionCount - 1;
        pairs += dt->vdwPairCount;
        UTL_ERROR_CLEAR();
      }
    }
    double seconds = secondsSince(start);
    long bindings = rounds * (long)ligands.size();
    std::printf("binding, %s rings      %10.0f bindings/s (%.1f torsions, %.0f pairs each; %ld failed)\n",
                flexible ? "flexible" : "rigid   ", seconds > 0 ? bindings / seconds : 0.0,
                (double)torsions / bindings, (double)pairs / bindings, failed);
  }

  // Random conformations: angles drawn and every atom read with the rigid-body motion.
  UTL_MATH_SRAND(1);
  const int confs = 200;
  long made = 0, failed = 0;
  double seconds = 0.0, checksum = 0.0;
  for (const Ligand &l : ligands) {
    DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 1);
    if (!DB_DT_SET_CT(dt, l.ct, 0, 0, l.xyz.data()) || !DB_DT_GET_COUNTS(dt, nullptr, nullptr, nullptr, nullptr)) {
      ++failed;
      UTL_ERROR_CLEAR();
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < confs; ++c) {
      double *xyz = nullptr;
      if (!DB_DT_RAND_CONF(dt) || !DB_DT_GET_ATOM_COORDS(dt, 0, nullptr, &xyz, 1)) {
        ++failed;
        UTL_ERROR_CLEAR();
        continue;
      }
      checksum += xyz[3 * (l.ct->atomCount - 1)];
      ++made;
    }
    seconds += secondsSince(start);
  }
  std::printf("random conformation + read %10.0f conformations/s (%ld made, %ld failed, checksum %.3f)\n",
              seconds > 0 ? made / seconds : 0.0, made, failed, checksum);
  DB_DT_SET_NUMERICAL_DERIVATIVES(dt, 0);

  // Fitting: van der Waals and amide terms on, a range constraint between the
  // first and last heavy atoms. Term evaluations (one angle change and one
  // read), minimiser iterations (from random conformations) and conformations
  // made by the generator as the 3D search calls it.
  UTL_MATH_SRAND(3);
  long evaluations = 0, terms = 0, iterations = 0, runs = 0, generated = 0, satisfied = 0, tries = 0;
  double evalSeconds = 0.0, minSeconds = 0.0, genSeconds = 0.0;
  for (const Ligand &l : ligands) {
    DB_DT_SET_AMIDE(dt, 1);
    if (!fitSlot(dt, l)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    int variables = 0, termCount = 0;
    DB_DT_GET_COUNTS(dt, &variables, &termCount, nullptr, nullptr);
    double value;
    int flag;
    auto start = std::chrono::steady_clock::now();
    for (int e = 0; e < 200 && variables > 0; ++e) {
      DB_DT_MODIFY_ONE_ROT_BOND(dt, e % variables, 0.01);
      DB_DT_GET_FUNCTION_VALUE(dt, 0, 0, &value, nullptr, &flag);
      ++evaluations;
      terms += termCount;
    }
    evalSeconds += secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < 3; ++r) {
      int status, count = 0;
      DB_DT_RAND_CONF(dt);
      DB_DT_MINIMIZE_STEEPEST(dt, &status, nullptr, 0.001, 150, 0, nullptr, nullptr, &count);
      iterations += count;
      ++runs;
    }
    minSeconds += secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < 2; ++r) {
      int status = 1;
      if (DB_DT_GENERATE_CONF(dt, 1, 1, 0.8, &status, 0.001, 10, 2, nullptr)) ++generated;
      satisfied += status == 0;
      ++tries;
    }
    genSeconds += secondsSince(start);
    UTL_ERROR_CLEAR();
  }
  std::printf("term evaluation            %10.0f evaluations/s (%.0f terms each)\n",
              evalSeconds > 0 ? evaluations / evalSeconds : 0.0, evaluations ? (double)terms / evaluations : 0.0);
  std::printf("steepest descent           %10.0f iterations/s (%.1f iterations per run, %ld runs)\n",
              minSeconds > 0 ? iterations / minSeconds : 0.0, runs ? (double)iterations / runs : 0.0, runs);
  std::printf("conformation generator     %10.1f calls/s, %.1f satisfied conformations/s (%ld calls, %ld ok, %ld "
              "satisfied)\n",
              genSeconds > 0 ? tries / genSeconds : 0.0, genSeconds > 0 ? satisfied / genSeconds : 0.0, tries,
              generated, satisfied);
  DB_DT_SET_AMIDE(dt, 0);

  // Tracked heap held by a slot: one bound to a median ligand only, and one
  // bound in turn to every ligand (its buffers at the largest size seen).
  std::vector<const Ligand *> bySize;
  for (const Ligand &l : ligands) bySize.push_back(&l);
  std::sort(bySize.begin(), bySize.end(),
            [](const Ligand *a, const Ligand *b) { return a->ct->atomCount < b->ct->atomCount; });
  const Ligand &median = *bySize[bySize.size() / 2];
  long before = UTL_DMEM_LIVE_BYTES();
  DtSupport *fresh = DB_DT_CREATE_SUPPORT(1);
  DB_DT_SET_CT(fresh, median.ct, 1, 0, median.xyz.data());
  long medianBytes = UTL_DMEM_LIVE_BYTES() - before;
  before = UTL_DMEM_LIVE_BYTES();
  DtSupport *busy = DB_DT_CREATE_SUPPORT(3);
  for (const Ligand &l : ligands) DB_DT_SET_CT(busy, l.ct, 1, 1, l.xyz.data());
  DB_DT_SET_CT(busy, bySize.back()->ct, 1, 1, bySize.back()->xyz.data());
  long largestBytes = UTL_DMEM_LIVE_BYTES() - before;
  std::printf("tracked heap per bound slot  %ld bytes (median ligand, %d atoms, %d pairs); %ld bytes after the whole "
              "set (largest, %d atoms, %d pairs, flexible rings)\n",
              medianBytes, median.ct->atomCount, fresh->vdwPairCount, largestBytes, bySize.back()->ct->atomCount,
              busy->vdwPairCount);
  UTL_ERROR_CLEAR();
  for (const Ligand &l : ligands) DB_CT_DELETE_CT(l.ct);
  return 0;
}
