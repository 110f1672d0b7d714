// The sections of dump_perception (scripts/compare-perception.sh): each
// prints "## kind" and then, for every structure it covers, "== n" (the
// structure's 1-based line) and that structure's lines. Every structure is
// read afresh from its text for each section.
#ifndef KPX_BENCH_DUMP_SECTIONS_H
#define KPX_BENCH_DUMP_SECTIONS_H

#include <stdio.h>

#include <string>
#include <vector>

#include "kpxchem.h"

// "step FAIL code <trace>..." for the pending error, which is then cleared.
void printError(const char *step);

// Doubles exactly, as %a.
void printPoint(const double *point);

// The structure's first 3D coordinate set, or NULL.
const double *coordinates3d(CtTable *ct);

// Prints "## kind", then "== n" and body(ct) for each structure that reads
// (with only3d, each that also has 3D coordinates), the first limit of them
// when limit is above 0; structures that do not read are left out (the first
// section gives their error).
template <class Body>
void dumpSection(const char *kind, const std::vector<std::string> &texts, bool only3d, int limit, Body body) {
  printf("## %s\n", kind);
  int covered = 0;
  for (size_t line = 0; line < texts.size() && (limit <= 0 || covered < limit); ++line) {
    CtTable *ct = DB_IMPORT_KPX(texts[line].c_str());
    if (ct == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    if (!only3d || coordinates3d(ct) != nullptr) {
      ++covered;
      printf("== %zu\n", line + 1);
      body(ct);
    }
    DB_CT_DELETE_CT(ct);
  }
  fflush(stdout);
}

// Holograms, 2D screens, atom pairs (topological, and 3D for structures
// with 3D coordinates). False when a definition is refused (said on stderr).
bool dumpScreens(const std::vector<std::string> &texts, const std::vector<std::string> &patterns,
                 const std::string &atomPairsPath);

// 3D search hits of structures with 3D coordinates. False when a query is
// refused (said on stderr).
bool dumpSearch3d(const std::vector<std::string> &texts);

#endif
