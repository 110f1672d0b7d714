// 2D substructure search: the ten benchmark patterns over the WEHI set, each
// search stopping at its first hit (has-match). Reports molecule-pattern
// searches per second and the molecules with a hit per pattern.
//
// Usage: bench_srch2 [patterns.kpx [molecules.kpx [rounds]]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_sets.h"

// Opens all patterns, then parses and prepares all molecules, and only then starts the search
// clock, so the rates cover searching alone. A refused pattern or a failed search ends the run,
// since its table line would mean nothing, while a molecule that cannot be read or prepared is
// just left out.
int main(int argc, char **argv) {
  std::string patternPath = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR "/patterns.kpx";
  std::string moleculePath = argc > 2 ? argv[2] : KPX_SHARED_DATA_DIR "/wehi10k.kpx";
  int rounds = argc > 3 ? atoi(argv[3]) : 3;
  // atoi gives 0 for text that is not a number; at least one round keeps the rates meaningful.
  if (rounds < 1) rounds = 1;
  std::vector<std::string> patternTexts = readLines(patternPath);
  std::vector<std::string> moleculeTexts = readLines(moleculePath);
  if (patternTexts.empty() || moleculeTexts.empty()) {
    fprintf(stderr, "cannot read %s or %s\n", patternPath.c_str(), moleculePath.c_str());
    return 1;
  }

  // The standard Markush definitions load once per process; a failed load
  // is reported once and must not cost the first pattern.
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();

  std::vector<CtTable *> patternCts;
  std::vector<DbSrch2Pattern *> patterns;
  for (const std::string &text : patternTexts) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    DbSrch2SrchCtrl ctrl;
    // Options not set below stay at zero.
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.maxHits = 1;
    ctrl.compareCharges = 1;
    DbSrch2Pattern *pattern = nullptr;
    if (ct == nullptr || !DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern)) {
      fprintf(stderr, "pattern refused: %s\n", text.c_str());
      UTL_ERROR_DUMP(stderr);
      return 1;
    }
    // The structure is kept beside its pattern and is deleted only after the pattern has been
    // closed.
    patternCts.push_back(ct);
    patterns.push_back(pattern);
  }

  auto parseStart = std::chrono::steady_clock::now();
  std::vector<CtTable *> molecules;
  for (const std::string &text : moleculeTexts) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    // Preparing here puts this cost into the reading time instead of the first search of each
    // molecule.
    if (ct == nullptr || !DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(ct);
      continue;
    }
    molecules.push_back(ct);
  }
  double parseSeconds = secondsSince(parseStart);

  size_t n = patterns.size();
  std::vector<long> hitMolecules(n, 0);
  std::vector<double> patternSeconds(n, 0.0);
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (size_t p = 0; p < n; ++p) {
      auto patternStart = std::chrono::steady_clock::now();
      long hits = 0;
      for (CtTable *molecule : molecules) {
        DbSrch2Hits *result = DB_SRCH2_SEARCH_PATTERN(patterns[p], molecule, 1);
        if (result == nullptr) {
          UTL_ERROR_DUMP(stderr);
          return 1;
        }
        if (DB_SRCH2_GET_HIT_COUNT(result) > 0) ++hits;
        DB_SRCH2_FREE_HITS(result);
      }
      patternSeconds[p] += secondsSince(patternStart);
      // Assigned, not added: hits are those of one round, whereas patternSeconds grows over all
      // rounds. That is why the rate below multiplies by rounds: 10,000 molecules in 3 rounds are
      // 30,000 searches.
      hitMolecules[p] = hits;
    }
  }
  double seconds = secondsSince(start);
  // Multiplied as doubles, so a large set with many rounds cannot overflow an integer.
  double searches = (double)molecules.size() * (double)n * rounds;

  printf("molecules %zu (read and prepared in %.2f s), patterns %zu, rounds %d\n", molecules.size(), parseSeconds, n,
         rounds);
  printf("%-4s %-36s %10s %14s\n", "line", "pattern", "hits", "mol/s");
  for (size_t p = 0; p < n; ++p)
    printf("%-4zu %-36s %10ld %14.0f\n", p + 1, patternTexts[p].c_str(), hitMolecules[p],
           (double)molecules.size() * rounds / patternSeconds[p]);
  printf("total %.0f molecule-pattern searches in %.2f s: %.0f per second\n", searches, seconds, searches / seconds);

  for (CtTable *molecule : molecules) DB_CT_DELETE_CT(molecule);
  for (DbSrch2Pattern *pattern : patterns) DB_SRCH2_CLOSE_PATTERN(pattern);
  for (CtTable *ct : patternCts) DB_CT_DELETE_CT(ct);
  return 0;
}
