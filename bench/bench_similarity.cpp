// Similarity, bit-screen index and diversity selection over wehi10k.kpx:
// - Tanimoto pairs per second through BIT2_SIM_CALCSIM (100 queries x every
//   molecule) on the 608-bit 2D screen and on 1,024-bit hologram prints, with
//   and without the window, beside a plain 64-bit popcount loop over the same
//   prints in the same run;
// - the bit-screen index over the 2D screens: the ten patterns' query screens,
//   queries per second in full and partial storage, storage bytes;
// - the 3D bit-screen index over random 1,024-bit screens of as many
//   molecules (8% of the bits set): queries of three bit strings of four bits
//   each, queries per second in full and partial storage;
// - max-min selection of 100 of the set (hologram prints).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_prints.h"
#include "bench_screen_defs.h"
#include "bench_sets.h"
#include "kpxchem.h"

namespace {

// Wraps every print in a Bit2Fingerprint that points into p without copying, then compares each
// query with all rows, itself included, and returns the sum of the similarities. The sum lets the
// caller check the result against the plain loop. *inWindow is reset on each call and counts the
// pairs whose candidate bit count lies between the context's two limits, both included.
double contextTanimotoSum(const Prints &p, const std::vector<size_t> &queries, double cutoff, long *inWindow) {
  double sum = 0.0;
  std::vector<Bit2Fingerprint> candidates(p.rows());
  for (size_t r = 0; r < p.rows(); ++r)
    candidates[r] = Bit2Fingerprint{const_cast<unsigned char *>(p.row(r)), p.bytes, p.bitCounts[r]};
  *inWindow = 0;
  for (size_t q : queries) {
    // The query is an element of candidates, which is complete by now and must not grow while a
    // context is in use, or the pointer would dangle.
    Bit2SimContext *context = BIT2_SIM_NEWCONTEXT(TANIMOTO, &candidates[q], cutoff, nullptr, nullptr);
    // Tanimoto cannot exceed the smaller bit count divided by the larger. At cut-off 0.7 a query
    // of 70 bits can therefore only be matched by prints of 49 to 100 bits, which is why bit
    // counts alone can rule a pair out.
    int low = BIT2_SIM_GETMIN(context), high = BIT2_SIM_GETMAX(context);
    for (const Bit2Fingerprint &candidate : candidates) {
      sum += BIT2_SIM_CALCSIM(context, &candidate);
      *inWindow += candidate.bitCount >= low && candidate.bitCount <= high;
    }
    BIT2_SIM_DELETECONTEXT(context);
  }
  return sum;
}

// Runs the plain loop, the context without a cut-off and the context with cut-off 0.7 in turn,
// three times over, and keeps the best time of each, so that a disturbance in one pass does not
// decide the figure. The sums and the window count come from the last pass.
void benchSimilarity(const char *name, const Prints &p) {
  std::vector<size_t> queries;
  // Spreads the queries over the set by an integer step: 10,000 rows give step 100 and the queries
  // 0, 100, up to 9,900. The largest index stays below the row count.
  for (size_t q = 0; q < 100 && q < p.rows(); ++q) queries.push_back(q * (p.rows() / 100));
  double pairs = (double)queries.size() * p.rows();
  double best[3] = {1e30, 1e30, 1e30};
  double sums[3] = {0, 0, 0};
  long inWindow = 0;
  for (int pass = 0; pass < 3; ++pass) {
    auto start = std::chrono::steady_clock::now();
    sums[0] = plainTanimotoSum(p, queries);
    best[0] = std::min(best[0], secondsSince(start));
    start = std::chrono::steady_clock::now();
    sums[1] = contextTanimotoSum(p, queries, 0.0, &inWindow);
    best[1] = std::min(best[1], secondsSince(start));
    start = std::chrono::steady_clock::now();
    // This call has to come after the one without a cut-off: both write inWindow, and the
    // percentage printed below belongs to the 0.7 window.
    sums[2] = contextTanimotoSum(p, queries, 0.7, &inWindow);
    best[2] = std::min(best[2], secondsSince(start));
  }
  // best[0] / best[1] is loop time over library time, so 0.50 means that the library runs at half
  // the loop's speed. The sums count as the same when they differ by less than 1e-6 per pair,
  // which leaves room for rounding in the additions.
  printf("%s (%d bits): plain popcount loop %.0f pairs/s; BIT2_SIM_CALCSIM without window %.0f pairs/s (%.2f of the "
         "loop, same sum: %s); with the window of cut-off 0.7 %.0f pairs/s (%.1f%% of pairs in the window)\n",
         name, p.bytes * 8, pairs / best[0], pairs / best[1], best[0] / best[1],
         fabs(sums[0] - sums[1]) < 1e-6 * pairs ? "yes" : "no", pairs / best[2], 100.0 * inWindow / pairs);
}

// Fill function of the index: row r (from 1) of molecule m is bit r of its screen.
struct ScreenTable {
  // Borrowed: the prints must outlive the index, because rows are read from them whenever the
  // index asks for a chunk.
  const Prints *prints;
  // Number of calls of the fill function, the measure of how often the index had to load a chunk.
  long fills = 0;
};
// Turns the table on its side: the prints hold the bits of one molecule together, while the index
// wants one bit position over the molecules first to last, both counted from 1. It only sets bits,
// so the chunk must arrive zeroed. Molecules past the last print are left at 0.
int fillFromScreens(void *data, int row, int first, int last, unsigned int *bits) {
  ScreenTable &t = *static_cast<ScreenTable *>(data);
  ++t.fills;
  const int b = row - 1;
  for (int m = first; m <= last && m <= (int)t.prints->rows(); ++m) {
    unsigned int word;
    // Copying the word out avoids an unaligned read from the byte block. Row 38 gives b = 37, so
    // the word starts at byte 4 and the bit is found at shift 31 - 5 = 26, counting from the
    // word's high end.
    memcpy(&word, t.prints->row((size_t)m - 1) + (size_t)b / 32 * 4, 4);
    if ((word >> (31 - b % 32)) & 1u) {
      // Positions count from the chunk's own start: with first = 4097, molecule 4130 has p = 33
      // and goes to word 1, shift 30.
      int p = m - first;
      bits[p / 32] |= 1u << (31 - p % 32);
    }
  }
  return 1;
}

void benchIndex(const Prints &screens, const std::vector<std::vector<unsigned int>> &queries) {
  const int rows = screens.bytes * 8;
  const int molecules = (int)screens.rows();
  for (int memKB : {0, 256, 64}) {
    // A new table for each memory size, so the fill count starts at 0. It must stay alive until
    // the index is deleted, since the index is given its address.
    ScreenTable table{&screens};
    BitsScreen *index = DB_BITS_CREATE(memKB, rows, molecules, fillFromScreens, &table, 4096);
    if (index == nullptr) return;
    long long storage = (long long)index->slotCapacity * index->chunkBytes;
    // The first round fills the kept rows; the timed rounds run warm.
    long hits = 0;
    for (const auto &q : queries) {
      int *found = nullptr;
      hits += DB_BITS_SEARCH(index, q.data(), 0, 0, 1, &found);
    }
    // Taken between the first round and the timed ones, so that the later difference holds warm
    // fills only; divided by 200 rounds it gives fills per round.
    long firstFills = table.fills;
    const int rounds = 200;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round)
      for (const auto &q : queries) {
        int *found = nullptr;
        DB_BITS_SEARCH(index, q.data(), 0, 0, 1, &found);
      }
    double seconds = secondsSince(start);
    printf("index, memKB %d (%s storage, %lld bytes of slots, %lld for full): %.0f queries/s, %.1f hits per query, "
           "%ld chunk fills in the first round, %.1f per warm round\n",
           memKB, index->fullStorage ? "full" : "partial", storage,
           (long long)index->fullStorageSlots * index->chunkBytes, rounds * queries.size() / seconds,
           (double)hits / queries.size(), firstFills, (double)(table.fills - firstFills) / rounds);
    DB_BITS_DELETE(index, rows);
  }
}

// Needs only the number of molecules: screens and queries are drawn from one generator with a
// fixed seed, so both storage sizes get the same data and a later run of the same build can be
// compared.
void benchIndex3(int molecules) {
  const int rows = 1024;
  std::mt19937 generator(145);
  // On average about 82 of the 1,024 bits are set in a screen.
  std::bernoulli_distribution setBit(0.08);
  Prints screens;
  screens.bytes = rows / 8;
  std::vector<unsigned int> words((size_t)rows / 32);
  for (int m = 0; m < molecules; ++m) {
    for (unsigned int &w : words) {
      w = 0;
      for (int b = 0; b < 32; ++b) w |= setBit(generator) ? 1u << b : 0u;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(words.data());
    screens.block.insert(screens.block.end(), bytes, bytes + screens.bytes);
    screens.bitCounts.push_back(DB_BITS_UTL_COUNT(bytes, screens.bytes));
  }
  // Each string: four neighbouring bits, as the bins a tolerance allows.
  std::vector<std::vector<std::vector<unsigned int>>> queries(100);
  // Both limits are included, so the highest start is 1020 and its fourth bit is 1023, the last
  // one in the screen.
  std::uniform_int_distribution<int> firstBit(0, rows - 4);
  for (auto &query : queries)
    for (int s = 0; s < 3; ++s) {
      std::vector<unsigned int> string((size_t)rows / 32, 0);
      // The start is drawn once, in the loop's first clause. A run may cross a word: start 30 sets
      // the last two bits of word 0 and the first two of word 1, in the bit order that
      // fillFromScreens reads.
      for (int b = firstBit(generator), end = b + 4; b < end; ++b) string[(size_t)b / 32] |= 1u << (31 - b % 32);
      query.push_back(string);
    }
  for (int memKB : {0, 256}) {
    ScreenTable table{&screens};
    Bits3Screen *index = DB_BITS3_CREATE(memKB, rows, molecules, fillFromScreens, &table, 4096);
    if (index == nullptr) return;
    // One pass over all queries. The first call both warms the index and supplies the hit total;
    // the totals of the timed calls are dropped.
    auto run = [&] {
      long hits = 0;
      for (const auto &query : queries) {
        const unsigned int *strings[3] = {query[0].data(), query[1].data(), query[2].data()};
        int *found = nullptr;
        hits += DB_BITS3_SCREEN(index, 3, strings, 0, 0, 1, &found);
      }
      return hits;
    };
    long hits = run();  // fills the kept rows
    const int rounds = 20;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) run();
    double seconds = secondsSince(start);
    printf("3D index, memKB %d (%s storage, %lld bytes of slots), %d molecules x %d bits: 3D index queries "
           "per second %.0f, %.1f hits per query\n",
           memKB, index->fullStorage ? "full" : "partial", (long long)index->slotCapacity * index->chunkBytes,
           molecules, rows, rounds * queries.size() / seconds, (double)hits / queries.size());
    DB_BIT3_DELETE(index, rows);
  }
}

// Offers every row, numbered from 0, as a candidate. The context only receives pointers to the bit
// counts, prints, sets and order array, so all of them have to stay alive and unmoved until the
// selection returns.
void benchSelection(const Prints &p) {
  UtlSet *selected = UTL_SET_CREATE();
  UtlSet *candidates = UTL_SET_CREATE();
  for (size_t r = 0; r < p.rows(); ++r) UTL_SET_INSERT(candidates, (int)r);
  // Sized to numberToSelect below; change the two together.
  std::vector<int> order(100);
  MmdContext c{};
  c.mode = 0;
  c.bytes = p.bytes;
  c.rows = (int)p.rows();
  c.numberToSelect = 100;
  c.maximumBitCount = p.bytes * 8;
  c.bitCounts = p.bitCounts.data();
  c.fingerprints = p.block.data();
  c.selected = selected;
  c.candidates = candidates;
  c.selectionOrder = order.data();
  // A fixed seed just before the call starts the library's random numbers at the same point in
  // each run.
  UTL_MATH_SRAND(141);
  auto start = std::chrono::steady_clock::now();
  int ok = MMD_fp_more(&c, 1.0);
  double seconds = secondsSince(start);
  printf("max-min selection of 100 of %zu (%d-bit prints): %.3f s, %d selected%s\n", p.rows(), p.bytes * 8, seconds,
         c.numberSelected, ok ? "" : " (refused)");
  UTL_SET_DESTROY(selected);
  UTL_SET_DESTROY(candidates);
}

}  // namespace

// Computes both kinds of print for every molecule once, then hands them to the separate
// benchmarks, so the cost of making them is in none of the timings.
int main() {
  const std::string dir = KPX_SHARED_DATA_DIR;
  std::vector<CtTable *> cts = readStructuresOrSay(dir + "/wehi10k.kpx");
  if (cts.empty()) return 1;

  std::vector<std::string> patterns = readLines(dir + "/patterns.kpx");
  std::string text = benchScreenText(patterns);
  Bit2Screen *screen = DB_BIT2_PARSE_2DSCREEN_CHAR(&text[0]);
  if (screen == nullptr) return 1;
  Prints screens, holograms;
  screens.bytes = DB_BIT2_GET_SIZE(screen);
  holograms.bytes = 128;
  std::vector<unsigned int> bins(1024);
  HoloParams hp = benchHologramParams();
  std::vector<unsigned char> bits((size_t)screens.bytes), print(128);
  for (CtTable *ct : cts) {
    int count = 0;
    if (!DB_BIT2_EVALUATE(ct, screen, bits.data(), &count)) UTL_ERROR_CLEAR();
    // A row is added even when the evaluation failed, so row numbers keep matching the positions
    // in cts.
    screens.block.insert(screens.block.end(), bits.begin(), bits.end());
    screens.bitCounts.push_back(DB_BITS_UTL_COUNT(bits.data(), screens.bytes));
    if (!DB_CT_HOLO_GENERATE(ct, bins.data(), &hp)) UTL_ERROR_CLEAR();
    // The loop below only sets bits, so the previous molecule's print has to be wiped first.
    std::fill(print.begin(), print.end(), 0);
    // Reduces bin counts to presence, high bit first: a non-zero bin 10 sets 0x20 in byte 1.
    for (int b = 0; b < 1024; ++b)
      if (bins[(size_t)b]) print[(size_t)b / 8] |= (unsigned char)(0x80u >> (b % 8));
    holograms.block.insert(holograms.block.end(), print.begin(), print.end());
    holograms.bitCounts.push_back(DB_BITS_UTL_COUNT(print.data(), 128));
  }
  printf("%zu molecules; screen %d bits\n", cts.size(), screens.bytes * 8);

  benchSimilarity("2D screen", screens);
  benchSimilarity("hologram print", holograms);

  // The query screens of the ten patterns.
  std::vector<std::vector<unsigned int>> queries;
  for (const std::string &pattern : patterns) {
    CtTable *query = DB_IMPORT_KPX(pattern.c_str());
    if (query == nullptr) {
      UTL_ERROR_CLEAR();
      continue;
    }
    // Held as 32-bit words because the index search takes words: the 76 bytes of a 608-bit screen
    // make 19 of them.
    std::vector<unsigned int> q((size_t)screens.bytes / 4, 0);
    if (!DB_BIT2_EVALUATE_QUERY(query, screen, reinterpret_cast<unsigned char *>(q.data()), nullptr, nullptr))
      UTL_ERROR_CLEAR();
    queries.push_back(q);
    DB_CT_DELETE_CT(query);
  }
  benchIndex(screens, queries);
  benchIndex3((int)cts.size());
  benchSelection(holograms);

  DB_BIT2_DELETE_2DSCREEN(screen);
  for (CtTable *ct : cts) DB_CT_DELETE_CT(ct);
  return 0;
}
