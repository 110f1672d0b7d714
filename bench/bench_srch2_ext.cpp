// Extended search over the WEHI set: the ten benchmark patterns as
// substructure (type 0) queries, and every molecule as an exact-structure
// (type 2) query against itself. Reports structures searched per second.
//
// Usage: bench_srch2_ext [patterns.kpx [molecules.kpx]]
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_sets.h"

// Runs two measurements over one list of parsed molecules. Each pattern is opened once and
// searched through the whole list, with only the searching timed. Then every molecule is opened as
// a query, searched in itself and closed again, with all three steps timed, so the two rates are
// not directly comparable.
int main(int argc, char **argv) {
  std::string patternPath = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR "/patterns.kpx";
  std::string moleculePath = argc > 2 ? argv[2] : KPX_SHARED_DATA_DIR "/wehi10k.kpx";
  std::vector<std::string> patternTexts = readLines(patternPath);
  std::vector<std::string> moleculeTexts = readLines(moleculePath);
  if (patternTexts.empty() || moleculeTexts.empty()) {
    fprintf(stderr, "cannot read %s or %s\n", patternPath.c_str(), moleculePath.c_str());
    return 1;
  }
  // Done ahead of the timed parts, and a failure is cleared so that its error does not linger into
  // later calls.
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  std::vector<CtTable *> molecules;
  for (const std::string &text : moleculeTexts) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    molecules.push_back(ct);
  }

  printf("molecules %zu, patterns %zu\n", molecules.size(), patternTexts.size());
  printf("%-4s %-36s %10s %14s\n", "line", "pattern", "hits", "mol/s");
  for (size_t p = 0; p < patternTexts.size(); ++p) {
    CtTable *query = DB_IMPORT_KPX(patternTexts[p].c_str());
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.compareCharges = 1;
    DbSrch2ExtPattern *handle = nullptr;
    // The query is passed as an array of one structure, hence its address and the count 1; the
    // first 0 after the controls is the search type, substructure.
    if (query == nullptr || !DB_SRCH2_EXT_OPEN_PATTERN(&query, 1, &ctrl, 0, 0, nullptr, &handle)) {
      fprintf(stderr, "pattern refused: %s\n", patternTexts[p].c_str());
      return 1;
    }
    long hits = 0;
    auto start = std::chrono::steady_clock::now();
    // Only a return of exactly 1 counts as a hit; any other result is taken as no hit and does not
    // stop the run.
    for (CtTable *molecule : molecules)
      if (DB_SRCH2_EXT_SEARCH_PATTERN(handle, molecule) == 1) ++hits;
    double seconds = secondsSince(start);
    printf("%-4zu %-36s %10ld %14.0f\n", p + 1, patternTexts[p].c_str(), hits, (double)molecules.size() / seconds);
    DB_SRCH2_EXT_CLOSE_PATTERN(handle);
    DB_CT_DELETE_CT(query);
  }

  long found = 0;
  auto start = std::chrono::steady_clock::now();
  for (CtTable *molecule : molecules) {
    DbSrch2SrchCtrl ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.compareCharges = 1;
    // Isotopes are compared here but not in the pattern searches above.
    ctrl.compareIsotopes = 1;
    DbSrch2ExtPattern *handle = nullptr;
    // A molecule refused as a query is skipped, yet it still counts in the total and the rate, so
    // found can fall short of the total for this reason too.
    if (!DB_SRCH2_EXT_OPEN_PATTERN(&molecule, 1, &ctrl, 2, 0, nullptr, &handle)) continue;
    if (DB_SRCH2_EXT_SEARCH_PATTERN(handle, molecule) == 1) ++found;
    DB_SRCH2_EXT_CLOSE_PATTERN(handle);
  }
  double seconds = secondsSince(start);
  printf("self-search (type 2, open included): %ld of %zu found, %.0f per second\n", found, molecules.size(),
         (double)molecules.size() / seconds);

  for (CtTable *molecule : molecules) DB_CT_DELETE_CT(molecule);
  return 0;
}
