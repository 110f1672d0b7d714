// Library generation from reagent files: amines (NH2 written NH(R1)) and
// acids (C(=O)OH written C(=O)R1) from the WEHI set, joined to a benzene
// core with two placeholders. Reports the time to generate the CKPX text
// and the time to read it back and enumerate its products.
//
// Usage: bench_ckpx_gen [molecules.kpx [amines [acids [rounds]]]]
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_sets.h"
#include "support/ckpx_library.h"

namespace {

std::string writeRecords(const std::string &path, const std::vector<std::string> &records) {
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return "";
  for (const std::string &record : records) fprintf(file, "%s\n", record.c_str());
  fclose(file);
  return path;
}

int countProduct(void *data, CtTable *) {
  ++*static_cast<long *>(data);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string moleculePath = argc > 1 ? argv[1] : KPX_SHARED_DATA_DIR "/wehi10k.kpx";
  size_t amineCount = argc > 2 ? (size_t)atoi(argv[2]) : 100;
  size_t acidCount = argc > 3 ? (size_t)atoi(argv[3]) : 100;
  int rounds = argc > 4 ? atoi(argv[4]) : 5;
  if (rounds < 1) rounds = 1;
  std::vector<std::string> molecules = readLines(moleculePath);
  std::vector<std::string> amines = kpxtest::reagentRecords(molecules, "NH2", "NH(R1)", amineCount);
  std::vector<std::string> acids = kpxtest::reagentRecords(molecules, "C(=O)OH", "C(=O)R1", acidCount);
  if (amines.empty() || acids.empty()) {
    fprintf(stderr, "no reagents found in %s\n", moleculePath.c_str());
    return 1;
  }
  char folder[] = "/tmp/kpx-bench-gen-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string amineFile = writeRecords(std::string(folder) + "/amines", amines);
  const std::string acidFile = writeRecords(std::string(folder) + "/acids", acids);
  const char *files[2] = {amineFile.c_str(), acidFile.c_str()};
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  // The progress lines go to the standard error stream; keep them out of the report.
  FILE *quiet = freopen("/dev/null", "w", stderr);
  char *text = nullptr;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    text =
        DB_CT_CCT_GEN_CKPX("BrC[1]:CH:CH:C(:CH:CH:@1)Cl", "1,X1;12,X2", 2, files, nullptr, 0, 0, nullptr, nullptr, 0);
  }
  double generation = secondsSince(start) / rounds;
  unlink(amineFile.c_str());
  unlink(acidFile.c_str());
  rmdir(folder);
  if (quiet == nullptr || text == nullptr) {
    printf("generation failed\n");
    return 1;
  }
  start = std::chrono::steady_clock::now();
  CtTable *library = DB_IMPORT_KPX(text);
  int products = 0;
  long counted = 0;
  int ok = library != nullptr && DB_CT_UTL_CLASSIFY_MARKUSHES(library) &&
           DB_CT_CCT_EXPLODE_CCT(library, 0, nullptr, &products, 0, 0, "", nullptr, nullptr, countProduct, &counted);
  double enumeration = secondsSince(start);
  printf("reagents: %zu amines x %zu acids, CKPX text %zu bytes\n", amines.size(), acids.size(), strlen(text));
  printf("generation: %.4f s a library (%d rounds), %.0f reagents per second\n", generation, rounds,
         generation > 0 ? (amines.size() + acids.size()) / generation : 0.0);
  printf("read back and enumeration: %.3f s, %d products, %.0f products per second\n", enumeration, products,
         enumeration > 0 ? products / enumeration : 0.0);
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  DB_CT_DELETE_CT(library);
  return ok ? 0 : 1;
}
