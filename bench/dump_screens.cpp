// The fingerprint sections of dump_perception, made as bench_screens and
// bench_atom_pairs make them (bench_screen_defs.h):
//   hologram        the nonzero bins (from 0) as bin:count
//   screen          the set-bit count, then the set bits (from 1)
//   atom-pairs      the set bits (from 0) with bench/atom_pairs.def
//   atom-pairs-3d   the same with 3D distances, structures with 3D coordinates only
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bench_screen_defs.h"
#include "dump_sections.h"

namespace {

// The set bits of 32-bit host-order words, most significant bit first,
// numbered from first.
void printSetBits(const char *step, const uint32_t *words, int bitCount, int first) {
  printf("%s", step);
  for (int bit = 0; bit < bitCount; ++bit)
    if (words[bit / 32] & (UINT32_C(1) << (31 - bit % 32))) printf(" %d", bit + first);
  printf("\n");
}

void dumpHolograms(const std::vector<std::string> &texts) {
  HoloParams params = benchHologramParams();
  std::vector<unsigned int> bins((size_t)params.length);
  dumpSection("hologram", texts, false, 0, [&](CtTable *ct) {
    HoloParams p = params;
    if (!DB_CT_HOLO_GENERATE(ct, bins.data(), &p)) {
      printError("hologram");
      return;
    }
    printf("hologram");
    for (size_t b = 0; b < bins.size(); ++b)
      if (bins[b] != 0) printf(" %zu:%u", b, bins[b]);
    printf("\n");
  });
}

bool dumpScreen(const std::vector<std::string> &texts, const std::vector<std::string> &patterns) {
  std::string text = benchScreenText(patterns);
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  if (screen == nullptr) {
    fprintf(stderr, "screen refused:\n%s", text.c_str());
    return false;
  }
  const int width = DB_BIT2_GET_WIDTH(screen);
  std::vector<uint32_t> words((size_t)width / 32);
  dumpSection("screen", texts, false, 0, [&](CtTable *ct) {
    int count = 0;
    if (!DB_BIT2_EVALUATE(ct, screen, reinterpret_cast<unsigned char *>(words.data()), &count)) {
      printError("screen");
      return;
    }
    printf("screen %d:", count);
    printSetBits("", words.data(), width, 1);
  });
  DB_BIT2_DELETE_2DSCREEN(screen);
  return true;
}

void dumpAtomPairs(const char *kind, BitsApDef *def, const std::vector<std::string> &texts, bool only3d) {
  const int bitCount = BITS_AP_GET_NBITS(def);
  std::vector<uint32_t> words((size_t)(bitCount + 31) / 32);
  dumpSection(kind, texts, only3d, 0, [&](CtTable *ct) {
    if (BITS_AP_CT_COMPUTE_FP_DEF(def, ct, words.data())) printSetBits(kind, words.data(), bitCount, 0);
    else printError(kind);
  });
}

}  // namespace

bool dumpScreens(const std::vector<std::string> &texts, const std::vector<std::string> &patterns,
                 const std::string &atomPairsPath) {
  dumpHolograms(texts);
  if (!dumpScreen(texts, patterns)) return false;
  BitsApDef *topological = BITS_AP_CREATE_DEF(atomPairsPath.c_str());
  BitsApDef *space = createSpaceAtomPairDef(atomPairsPath);
  const bool made = topological != nullptr && space != nullptr;
  if (made) {
    dumpAtomPairs("atom-pairs", topological, texts, false);
    dumpAtomPairs("atom-pairs-3d", space, texts, true);
  } else {
    fprintf(stderr, "atom-pair definition refused: %s\n", atomPairsPath.c_str());
  }
  BITS_AP_DEF_FREE(topological);
  BITS_AP_DEF_FREE(space);
  return made;
}
