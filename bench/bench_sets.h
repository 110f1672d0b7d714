// Reading the shared molecule sets for the benchmarks, and their timing.
#ifndef KPX_BENCH_SETS_H
#define KPX_BENCH_SETS_H

#include <stdio.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"

// Seconds of wall time since start.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident size of this process so far, in kilobytes.
inline long peakResidentKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The non-empty lines of a file, one KPX text each.
inline std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The structures of a file, read with DB_IMPORT_KPX; texts that do not read are skipped.
inline std::vector<CtTable *> readStructures(const std::string &path) {
  std::vector<CtTable *> cts;
  for (const std::string &text : readLines(path)) {
    CtTable *ct = DB_IMPORT_KPX(text.c_str());
    if (ct != nullptr) {
      cts.push_back(ct);
    } else {
      UTL_ERROR_CLEAR();
    }
  }
  return cts;
}

// readStructures, saying on stderr when the file gave none (the benchmark then has nothing to time).
inline std::vector<CtTable *> readStructuresOrSay(const std::string &path) {
  std::vector<CtTable *> cts = readStructures(path);
  if (cts.empty()) fprintf(stderr, "no molecules read from %s\n", path.c_str());
  return cts;
}

#endif
