// Whole-structure properties over a shared molecule set, molecules per
// second: MLOGP (its patterns compiled outside the timing), the rotatable-bond
// finder with every atom of a one-fragment molecule chosen, the molecular
// weight, the formula with its weight, and stripping the hydrogens of the
// molecules with their hydrogens filled in as atoms (best of three rounds).
//
//   bench_props [set.kpx]   (default: the shared wehi10k set)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"

// Runs the measurements one after another over the same loaded tables in `cts`, which stay alive
// until the end. `failed`, `start` and `seconds` are reused between sections, so each section has
// to print its figures before the next one resets them.
int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/wehi10k.kpx";
  std::vector<CtTable *> cts = readStructuresOrSay(path);
  if (cts.empty()) return 1;
  std::printf("%zu molecules from %s\n", cts.size(), path.c_str());

  CtTable *warm = DB_IMPORT_KPX("CCCCCC");  // reaches every MLOGP pattern
  DB_CT_GET_MLOGP(warm);
  DB_CT_DELETE_CT(warm);
  auto start = std::chrono::steady_clock::now();
  long failed = 0;
  double sum = 0.0;
  for (CtTable *ct : cts) {
    // The value itself carries no failure mark, so the error state decides whether it enters the
    // sum. Clearing that state after each molecule keeps one failure from being counted again for
    // the next.
    double value = DB_CT_GET_MLOGP(ct);
    if (UTL_ERROR_IS_SET()) ++failed;
    else sum += value;
    UTL_ERROR_CLEAR();
  }
  double seconds = secondsSince(start);
  // The mean is taken over the successes only; if every molecule failed, 0.0 is printed instead of
  // dividing by zero.
  std::printf("MLOGP                      %10.0f molecules/s (mean %.3f, %ld failed)\n",
              seconds > 0 ? cts.size() / seconds : 0.0, cts.size() > (size_t)failed ? sum / (cts.size() - failed) : 0.0,
              failed);

  std::vector<CtTable *> single;
  for (CtTable *ct : cts) {
    int frags = 0;
    // Filtering happens before the clock starts, so the rate below is per molecule in `single`,
    // not per molecule read.
    if (ct->atomCount > 0 && DB_CT_GET_CT_ATTR(ct, CtCtNumFrags, &frags) && frags == 1) single.push_back(ct);
    UTL_ERROR_CLEAR();
  }
  start = std::chrono::steady_clock::now();
  long bonds = 0;
  failed = 0;
  std::vector<int> chosen;
  for (CtTable *ct : single) {
    chosen.clear();
    // Atom numbers start at 1: a three-atom molecule gives 1, 2, 3.
    for (int a = 1; a <= ct->atomCount; ++a) chosen.push_back(a);
    int nBonds = 0, *found = nullptr, nAtoms = 0, *atoms = nullptr, anchor = 0;
    if (DB_CT_ROT_BONDS_CSEARCH(ct, ct->atomCount, chosen.data(), &nBonds, &found, &nAtoms, &atoms, &anchor)) {
      // On success both arrays are this loop's to free, and the frees fall inside the timed span.
      bonds += nBonds;
      UTL_DMEM_FREE(found, __FILE__, __LINE__);
      UTL_DMEM_FREE(atoms, __FILE__, __LINE__);
    } else {
      ++failed;
    }
    UTL_ERROR_CLEAR();
  }
  seconds = secondsSince(start);
  std::printf("rotatable-bond finder      %10.0f molecules/s (%zu one-fragment molecules, %ld bonds, %ld failed)\n",
              seconds > 0 ? single.size() / seconds : 0.0, single.size(), bonds, failed);

  // Keeps the shortest of the rounds, the first one seeding `best`. The rate divides by
  // `cts.size()`, so `round` must go through all of `cts` once: 10,000 molecules in 2.0, 1.6 and
  // 1.8 s give 10,000 / 1.6 = 6,250 per second.
  auto bestOfThree = [&](auto &&round) {
    double best = 0.0;
    for (int r = 0; r < 3; ++r) {
      auto begin = std::chrono::steady_clock::now();
      round();
      double s = secondsSince(begin);
      if (r == 0 || s < best) best = s;
    }
    return best > 0 ? cts.size() / best : 0.0;
  };
  // Adds up over all three rounds, so it is not the weight of one set; only its sign is used, for
  // the exit status.
  double weightSum = 0.0;
  double weightRate = bestOfThree([&] {
    for (CtTable *ct : cts) weightSum += DB_CT_GET_MOL_WEIGHT(ct);
  });
  std::printf("molecular weight           %10.0f molecules/s\n", weightRate);
  failed = 0;
  double formulaRate = bestOfThree([&] {
    for (CtTable *ct : cts) {
      char *text = nullptr;
      double weight = 0.0;
      // A failed formula skips the weight call, so a molecule adds at most one failure per round.
      if (!DB_CT_CHEM_FORMULA(ct, &text) || !DB_CT_CHEM_WEIGHT(ct, &weight)) ++failed;
      UTL_ERROR_CLEAR();
    }
  });
  std::printf("formula + weight           %10.0f molecules/s (%ld failed)\n", formulaRate, failed);

  // Stripping renumbers its source, so each round strips copies filled anew
  // (the copies made outside the timing).
  std::vector<CtTable *> filled;
  for (CtTable *ct : cts) {
    CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
    // Only copies that were filled go on; `filled.size()` is therefore the base of the stripping
    // rate.
    if (copy != nullptr && DB_CT_UTL_FILL_VALENCES(copy)) filled.push_back(copy);
    else DB_CT_DELETE_CT(copy);
    UTL_ERROR_CLEAR();
  }
  double best = 0.0;
  long strippedAtoms = 0;
  for (int r = 0; r < 3; ++r) {
    std::vector<CtTable *> sources;
    for (CtTable *ct : filled) sources.push_back(DB_CT_UTL_DUP_CT(ct, 0));
    std::vector<CtTable *> stripped(sources.size(), nullptr);
    auto begin = std::chrono::steady_clock::now();
    for (size_t m = 0; m < sources.size(); ++m) {
      int *map = nullptr;
      // A null source leaves a null result in its slot, so `stripped[m]` always belongs to
      // `sources[m]`.
      stripped[m] = sources[m] != nullptr ? DB_CT_UTL_GET_STRIPPED_HYDROGEN(sources[m], 0, &map, 0) : nullptr;
      UTL_ERROR_CLEAR();
    }
    double s = secondsSince(begin);
    if (r == 0 || s < best) best = s;
    // Restarted each round, so the printed count covers the last round alone. Counting and
    // deleting come after `s` is taken and stay out of the timing.
    strippedAtoms = 0;
    for (size_t m = 0; m < sources.size(); ++m) {
      if (stripped[m] != nullptr) strippedAtoms += stripped[m]->atomCount;
      DB_CT_DELETE_CT(stripped[m]);
      DB_CT_DELETE_CT(sources[m]);
    }
  }
  std::printf("hydrogen stripping         %10.0f molecules/s (%zu molecules, %ld atoms kept)\n",
              best > 0 ? filled.size() / best : 0.0, filled.size(), strippedAtoms);
  for (CtTable *ct : filled) DB_CT_DELETE_CT(ct);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return weightSum > 0.0 ? 0 : 1;
}
