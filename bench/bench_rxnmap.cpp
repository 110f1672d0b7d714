// Reaction mappings per second (best of three) over the reactions that
// make the sulfonamides of a shared set from their sulfonyl chloride and
// amine, mapped end to end with full spreading.
//
//   bench_rxnmap [file.kpx]     (default: the shared chembl1017 set)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "structure_tools/rxnmap/sulfonamide_reactions.h"

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : std::string(KPX_SHARED_DATA_DIR) + "/chembl1017.kpx";
  std::vector<std::string> lines;
  {
    FILE *in = std::fopen(path.c_str(), "r");
    if (in == nullptr) {
      std::printf("cannot read %s\n", path.c_str());
      return 1;
    }
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
      std::string line(buffer);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    std::fclose(in);
  }
  SulfonamideCutter cutter("S(=O)(=O)N");
  std::vector<CtTable *> reactions;
  for (const std::string &line : lines)
    if (CtTable *rxn = cutter.reaction(line.c_str())) reactions.push_back(rxn);
  std::printf("%zu sulfonamide reactions from %s\n", reactions.size(), path.c_str());
  double best = 0;
  long mapped = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<CtTable *> copies;
    for (CtTable *rxn : reactions) copies.push_back(DB_CT_UTL_DUP_CT(rxn, DB_CT_UTL_COPY_NAMED_ATTRS));
    mapped = 0;
    auto start = std::chrono::steady_clock::now();
    for (CtTable *rxn : copies) {
      const char *text = nullptr;
      mapped += RXN_UTL_MAP(rxn, 99, &text) != 0;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0 && copies.size() / seconds > best) best = copies.size() / seconds;
    for (CtTable *rxn : copies) DB_CT_DELETE_CT(rxn);
  }
  std::printf("reaction mappings          %10.0f reactions/s\n", best);
  std::printf("mapped %ld\n", mapped);
  for (CtTable *rxn : reactions) DB_CT_DELETE_CT(rxn);
  return 0;
}
