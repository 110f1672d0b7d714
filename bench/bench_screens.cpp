// Holograms (sizes 1-7, 1,024 bins) and 2D screens over wehi10k.kpx:
// molecules per second and the process's peak resident size after each run.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench_screen_defs.h"
#include "bench_sets.h"
#include "kpxchem.h"

// Times the two kinds of fingerprint one after the other over the same parsed molecules, reusing
// one output buffer per kind. A molecule that fails is counted and its error cleared, so the run
// goes on. Peak memory is a high-water mark of the whole process, so the screen's figure also
// covers the hologram run before it.
int main() {
  const std::string dir = KPX_SHARED_DATA_DIR;
  std::vector<CtTable *> cts = readStructuresOrSay(dir + "/wehi10k.kpx");
  if (cts.empty()) return 1;
  printf("%zu molecules read, peak %ld kB\n", cts.size(), peakResidentKb());

  // One element per bin: the size must match the length of 1024 that benchHologramParams sets.
  std::vector<unsigned int> hologram(1024);
  HoloParams p = benchHologramParams();
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (CtTable *ct : cts)
    if (!DB_CT_HOLO_GENERATE(ct, hologram.data(), &p)) {
      ++failed;
      UTL_ERROR_CLEAR();
    }
  double seconds = secondsSince(start);
  printf("hologram 1-7 / 1024 bins: %.2f s, %.0f molecules/s, %d failed, peak %ld kB\n", seconds,
         cts.size() / seconds, failed, peakResidentKb());

  std::string text = benchScreenText(readLines(dir + "/patterns.kpx"));
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  if (screen == nullptr) return 1;
  std::vector<unsigned char> bits((size_t)DB_BIT2_GET_SIZE(screen));
  start = std::chrono::steady_clock::now();
  long setTotal = 0;
  failed = 0;
  for (CtTable *ct : cts) {
    int count = 0;
    if (!DB_BIT2_EVALUATE(ct, screen, bits.data(), &count)) {
      ++failed;
      UTL_ERROR_CLEAR();
    }
    setTotal += count;
  }
  seconds = secondsSince(start);
  // The BY_LENGTH line is one of the screen's entries, hence count - 1 for the patterns. The
  // average divides by all molecules, failed ones included.
  printf("screen (BY_LENGTH 1-512 1-6 + %d patterns): %.2f s, %.0f molecules/s, %.1f bits set on average, %d failed, "
         "peak %ld kB\n",
         screen->count - 1, seconds, cts.size() / seconds, (double)setTotal / cts.size(), failed, peakResidentKb());
  DB_BIT2_DELETE_2DSCREEN(screen);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}
