// Flexible fitting over the 3D ligand set (each molecule with its own
// coordinates, hydrogens included): bindings per second (van der Waals pair
// list built), random conformations with a full coordinate read per second
// (every torsion a variable), and the tracked heap that a bound slot holds.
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
