// 3D screen definitions: the bin file, the triplet index and its lookups
// (design in bit3_internal.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "bit3_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Also serves as the function name for the allocation guard, the bit-count failure report and the
// trace of the init call.
const char kInit[] = "DB_BIT3_INIT";
const char kDefaultFile[] = "BinBounds.def";
const char kCountKeyword[] = "conformation_count";
const int kDefaultConformations = 100;
// Shown as the upper end of the last bin, which has no bound above it. Binning never compares
// against it, so a longer distance still falls in that bin.
const double kLastBinEnd = 9999.0;

// Accepts a pair definition as well as a triplet one; calls that need the triplet tables go
// through dbBit3HaveIndex instead.
bool haveDefinition(const char *function) {
  if (bit3State().kind != Bit3State::kNone) return true;
  dbBit3Raise("NOT_INITIALIZED", function);
  return false;
}

bool haveBitmap(const uint32_t *bitmap, const char *function) {
  if (bitmap != nullptr) return true;
  dbBit3Raise("INVALID_BITMAP", function);
  return false;
}

// Releases the current definition whole; false when a query failed to go
// (the rest is released all the same).
bool releaseDefinition() {
  Bit3State &s = bit3State();
  bool ok = true;
  // Cleared before anything is freed, so the state never claims a definition whose parts are
  // already gone.
  s.kind = Bit3State::kNone;
  if (s.header != nullptr && !DB_PD_DESTROY_PHARMACOPHORE(s.header)) ok = false;
  s.header = nullptr;
  for (Bit3FeatureType &t : s.types)
    if (t.query != nullptr && !DB_PD_DESTROY_PHARMACOPHORE(t.query)) ok = false;
  for (char *text : s.texts) UTL_DMEM_FREE(text, __FILE__, __LINE__);
  s.types.clear();
  s.texts.clear();
  s.bounds.clear();
  s.squares.clear();
  for (int t = 0; t < Bit3TableCount; ++t) {
    s.tables[t].clear();
    s.lists[t].clear();
  }
  s.slices.clear();
  s.maps.clear();
  s.binCount = s.bitCount = s.wordCount = s.bitsSet = 0;
  // The bin file may omit its count line, so the default has to be restored here or the value of
  // the previous file would carry over.
  s.conformationCount = kDefaultConformations;
  s.recentSlice = s.recentMap = -1;
  return ok;
}

// Lines of any length, without their terminator ("\n" or "\r\n").
class BinFileReader {
 public:
  explicit BinFileReader(FILE *file) : file_(file) {}
  ~BinFileReader() { fclose(file_); }
  BinFileReader(const BinFileReader &) = delete;
  BinFileReader &operator=(const BinFileReader &) = delete;

  // false at the end of the file with nothing read.
  bool next(std::string &line) {
    line.clear();
    // Kept as an int, because EOF must stay distinct from a character with the value 255. An empty
    // line returns true with empty text, and a last line without a newline is still delivered.
    int c = getc(file_);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = getc(file_)) line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  // Looks one character ahead without consuming it. Only one character is pushed back, which is as
  // much as ungetc guarantees.
  int peek() {
    int c = getc(file_);
    if (c != EOF) ungetc(c, file_);
    return c;
  }

 private:
  FILE *file_;
};

// Only the first character counts: ".end" closes a block, while a dot after a space does not.
bool closesBlock(const std::string &line) { return !line.empty() && line[0] == '.'; }

// A "conformation_count = N" line: true when it is one (a line without "="
// or without a number is one that sets nothing).
bool countLine(const std::string &line, int *count) {
  // The keyword is matched as a prefix without regard to case, after leading blanks.
  const char *c = line.c_str();
  while (*c == ' ' || *c == '\t') ++c;
  if (UTL_STR_NCMP_NOCASE(c, kCountKeyword, sizeof kCountKeyword - 1) != 0) return false;
  c += sizeof kCountKeyword - 1;
  while (*c == ' ' || *c == '\t') ++c;
  if (*c != '=') return true;
  ++c;
  char *end = nullptr;
  long value = strtol(c, &end, 10);
  // Zero, negative and too large values leave *count as it was, and text after the digits is
  // ignored: "= 50 x" sets 50, "= 0" sets nothing.
  if (end != c && value > 0 && value <= std::numeric_limits<int>::max()) *count = static_cast<int>(value);
  return true;
}

// Parses a KPX3D text; a text the parser refuses is reported on the
// standard error stream. false on failure.
bool parseQuery(const std::string &text, PdPharmacophore **query) {
  const char *message = nullptr, *rest = nullptr;
  *query = nullptr;
  // There are two ways to fail: the call itself fails, or it succeeds but yields no query. Only
  // the second prints the parser's message and the rest of the text.
  if (!DB_PD_KPX3D_PARSE(text.c_str(), query, &message, &rest)) return false;
  if (*query != nullptr) return true;
  if (message != nullptr) fprintf(stderr, "%s\n", message);
  if (rest != nullptr) fprintf(stderr, "%s\n", rest);
  return false;
}

// The first feature with a screen definition, else the first in use.
bool screenFeatureOf(PdPharmacophore *query, int *screenFeature) {
  int count = 0;
  if (!DB_PD_GET_PHARMACOPHORE_ATTR(query, PdQueryAttrFeatureCount, &count)) return false;
  *screenFeature = -1;
  for (int f = 0; f < count; ++f) {
    if (query->features.records[f].type == 0) continue;  // a free slot
    if (*screenFeature < 0) *screenFeature = f;
    if (DB_PD_GET_FEATURE_SCREEN_DEF(query, f) != nullptr) {
      *screenFeature = f;
      break;
    }
  }
  // With no feature in use the answer is 0, so a caller never receives -1.
  if (*screenFeature < 0) *screenFeature = 0;
  return true;
}

bool addType(const std::string &text) {
  Bit3State &s = bit3State();
  // The entry is added before parsing so that releaseDefinition finds the query even if a later
  // step fails. The reference below stays valid because nothing else is added to the types in this
  // function.
  s.types.push_back(Bit3FeatureType{});
  Bit3FeatureType &type = s.types.back();
  if (!parseQuery(text, &type.query)) return false;
  // The slot is made first, so if the vector cannot grow no saved text is left without an owner.
  s.texts.push_back(nullptr);
  s.texts.back() = UTL_DSTR_SAVE(text.c_str(), __FILE__, __LINE__);
  if (s.texts.back() == nullptr) return false;
  return screenFeatureOf(type.query, &type.screenFeature);
}

// Header and bounds. *defined false: the file ends before the header's "."
// line, which defines nothing.
bool readHeader(BinFileReader &file, bool *defined) {
  Bit3State &s = bit3State();
  *defined = false;
  std::string line, text;
  // Empty lines and "#" lines are dropped only ahead of the header. Once its first line is read,
  // such a line becomes part of the text.
  do {
    if (!file.next(line)) return true;
  } while (line.empty() || line[0] == '#');
  while (!closesBlock(line)) {
    text += line;
    if (!file.next(line)) return true;
  }
  *defined = true;
  if (!parseQuery(text, &s.header)) return false;
  double *bounds = nullptr;
  int count = 0;
  if (!DB_PD_GET_PHARMACOPHORE_ATTR(s.header, PdQueryAttrBinBounds, &bounds, &count)) return false;
  // The bounds are copied into the state, so lookups do not depend on the array held by the header
  // query.
  s.bounds.assign(bounds, bounds + count);
  for (double b : s.bounds) s.squares.push_back(b * b);
  // m bounds cut the distances into m + 1 bins: bounds 2, 4 and 8 give four bins, with bin 3
  // starting at 8.
  s.binCount = count + 1;
  return true;
}

// The body: feature-type blocks and the conformation count.
bool readBody(BinFileReader &file) {
  Bit3State &s = bit3State();
  std::string line, block;
  while (file.next(line)) {
    // A line directly followed by a "." line is a complete one-line block. This is tested before
    // the count keyword, so such a line is taken as a type whatever it says.
    if (file.peek() == '.') {
      file.next(block);  // the closing line
      if (!addType(line)) return false;
      continue;
    }
    // Recognised only between blocks; inside a longer block the same words are appended to the
    // query text. If several count lines set a value, the last one wins.
    if (countLine(line, &s.conformationCount)) continue;
    block = line;
    bool closed = false;
    while (!closed && file.next(line)) {
      closed = closesBlock(line);
      if (!closed) block += line;
    }
    // Types finished before this point are kept and the read still succeeds.
    if (!closed) break;  // the end of the file interrupts the block: no type
    if (!addType(block)) return false;
  }
  return true;
}

// True when no triangle fits the three bins: the longest side's lower bound reaches the sum of the
// other two upper bounds. With bounds 2, 4 and 8, bins (0, 0, 2) mean two sides under 2 and one of
// at least 4, so the cell is impossible.
bool impossible(const Bit3State &s, int i, int j, int k) {
  int sorted[3] = {i, j, k};
  std::sort(sorted, sorted + 3);
  const int x = sorted[0], y = sorted[1], z = sorted[2];
  // The first test also guards the indexes. With z above y + 1, both x and y lie below the last
  // bin and therefore have an upper bound to read.
  return z > y + 1 && s.bounds[z - 1] >= s.bounds[x] + s.bounds[y];
}

void traceStep(int step) {
  char name[48];
  snprintf(name, sizeof name, "dbBitCreateIndex (%d)", step);
  UTL_ERROR_ADD_TRACE(name);
}

// Numbers the bin triples of all four tables in one pass. It relies on the lexicographic loop
// order: the cell that a permuted triple copies from is smaller and so already filled. With two
// bins and nothing impossible, the tables get 4, 6, 6 and 8 offsets.
void fillTables(Bit3State &s) {
  const int B = s.binCount;
  int next[Bit3TableCount] = {0, 0, 0, 0};
  // Offsets are handed out in step with the list entries, so offset o has its bins at 3 * o in the
  // list. DB_BIT3_WHICH_TRIPLET depends on this.
  auto give = [&](int table, size_t cell, int i, int j, int k) {
    s.tables[table][cell] = next[table]++;
    s.lists[table].insert(s.lists[table].end(), {i, j, k});
  };
  auto at = [B](int i, int j, int k) { return (static_cast<size_t>(i) * B + j) * B + k; };
  for (int i = 0; i < B; ++i)
    for (int j = 0; j < B; ++j)
      for (int k = 0; k < B; ++k) {
        const size_t cell = at(i, j, k);
        if (i <= j && j <= k) {
          if (impossible(s, i, j, k)) {
            for (int t = 0; t < Bit3TableCount; ++t) s.tables[t][cell] = -1;
            continue;
          }
          give(Bit3AllEqual, cell, i, j, k);
        } else {
          int sorted[3] = {i, j, k};
          std::sort(sorted, sorted + 3);
          // Any order of the three sides shares the sorted triple's offset, and a negative one
          // marks this order as impossible in the other tables too.
          s.tables[Bit3AllEqual][cell] = s.tables[Bit3AllEqual][at(sorted[0], sorted[1], sorted[2])];
          if (s.tables[Bit3AllEqual][cell] < 0) {
            for (int t = 0; t < Bit3TableCount; ++t) s.tables[t][cell] = -1;
            continue;
          }
        }
        // When the first two types are equal, swapping them exchanges the last two sides, so (i,
        // j, k) and (i, k, j) must share an offset.
        if (j <= k) give(Bit3FirstPair, cell, i, j, k);
        else s.tables[Bit3FirstPair][cell] = s.tables[Bit3FirstPair][at(i, k, j)];
        // When the last two types are equal, swapping them exchanges the first two sides, so (i,
        // j, k) and (j, i, k) share an offset.
        if (i <= j) give(Bit3LastPair, cell, i, j, k);
        else s.tables[Bit3LastPair][cell] = s.tables[Bit3LastPair][at(j, i, k)];
        give(Bit3Distinct, cell, i, j, k);
      }
}

// The rank of the sorted type triple among the slices.
int sliceIndexOf(int n, int s0, int s1, int s2) {
  int index = 0;
  for (int first = 0; first < s0; ++first) index += (n - first) * (n - first + 1) / 2;
  for (int second = s0; second < s1; ++second) index += n - second;
  return index + s2 - s1;
}

// positions[i] tells which given side, 0 for a-b, 1 for a-c and 2 for b-c, becomes side i of the
// slice. For types (1, 0, 2) the sorted order is b, a, c, so the sides are taken as 0, 2, 1. Ties
// are settled so that equal types keep their given order.
Bit3TripleMap mapOf(int n, int a, int b, int c) {
  struct Order {
    int p0, p1, p2, reorder;
  };
  Order o;
  if (a <= b && b <= c) o = {0, 1, 2, 0};
  else if (b < a && a <= c) o = {0, 2, 1, 1};
  else if (a <= c && c < b) o = {1, 0, 2, 1};
  else if (c < a && a <= b) o = {1, 2, 0, 1};
  else if (b <= c && c < a) o = {2, 0, 1, 1};
  else o = {2, 1, 0, 1};
  int sorted[3] = {a, b, c};
  std::sort(sorted, sorted + 3);
  return Bit3TripleMap{{o.p0, o.p1, o.p2}, o.reorder, sliceIndexOf(n, sorted[0], sorted[1], sorted[2])};
}

// Tables, slices and maps; false with the failing step traced.
bool createIndex() {
  Bit3State &s = bit3State();
  const long long B = s.binCount, n = static_cast<long long>(s.types.size());
  const long long limit = std::numeric_limits<int32_t>::max() / 4;
  // Updated ahead of each stage so that the failure handler can trace the one that was running.
  int step = 264;
  bool made = utlGuardAllocElse(
      "dbBit3AllocIndex",
      [&] {
        // Checked before allocating. The limit also keeps three list entries per cell, and every
        // map index, within 32 bits.
        if (B * B * B > limit || n * n * n > limit) throw std::bad_alloc();
        for (int t = 0; t < Bit3TableCount; ++t) s.tables[t].assign(static_cast<size_t>(B * B * B), -1);
        step = 277;
        for (int t = 0; t < Bit3TableCount; ++t) s.lists[t].reserve(static_cast<size_t>(3 * B * B * B));
        fillTables(s);
        step = 395;
        s.maps.resize(static_cast<size_t>(n * n * n));
        step = 402;
        // This is the exact number of sorted triples, 10 for three types. With the maps already
        // sized, the loop after the guard allocates nothing.
        s.slices.reserve(static_cast<size_t>(n * (n + 1) * (n + 2) / 6));
        return true;
      },
      [&] {
        traceStep(step);
        return false;
      });
  if (!made) return false;
  long long running = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c) {
        // Sorted triples come up in lexicographic order here, the same order that sliceIndexOf
        // computes and DB_BIT3_WHICH_TRIPLET walks. Changing one means changing all three.
        if (a <= b && b <= c) {
          int table = a == b && b == c ? Bit3AllEqual : a == b ? Bit3FirstPair : b == c ? Bit3LastPair : Bit3Distinct;
          long long width = static_cast<long long>(s.lists[table].size() / 3);
          // The running total is held in 64 bits and tested before it is narrowed, so slice ends
          // and the bit count fit an int.
          if (running + width > limit) {
            utlAllocFailed("dbBit3AllocIndex");
            traceStep(402);
            return false;
          }
          s.slices.push_back(Bit3Slice{static_cast<int>(running), static_cast<int>(running + width), table, 0});
          running += width;
        }
        s.maps[static_cast<size_t>((a * n + b) * n + c)] = mapOf(static_cast<int>(n), a, b, c);
      }
  s.bitCount = static_cast<int>(running);
  return true;
}

// Rounds up to whole 32-bit words: 32 bits need one word and 33 need two. Zero bits give zero
// words, as -1 shifted right stays -1.
int wordsFor(long long bits) { return static_cast<int>(((bits - 1) >> 5) + 1); }

// Opens the bin file: the path as given, else its name in the tables
// directory. NULL when neither opens.
FILE *openBinFile(const char *path) {
  FILE *file = fopen(path, "r");
  if (file != nullptr) return file;
  const char *spec = UTL_TABLES_FILESPEC(path);
  if (spec == nullptr) return nullptr;
  file = fopen(spec, "r");
  if (file == nullptr) fprintf(stderr, "couldn't open %s\n", path);
  return file;
}

// Expects an empty state, which DB_BIT3_INIT provides by releasing first. The kind is set only
// once everything else has succeeded, so an early return leaves it at kNone and tells the caller
// to clean up.
int initialise(int triplets, const char *path, int *conformationCount, int seed) {
  Bit3State &s = bit3State();
  FILE *opened = openBinFile(path != nullptr ? path : kDefaultFile);
  if (opened == nullptr) return 0;
  {
    BinFileReader file(opened);
    bool defined = false;
    if (!readHeader(file, &defined) || !defined || !readBody(file)) return 0;
  }
  UTL_MATH_SRAND(static_cast<unsigned int>(seed));
  const long long n = static_cast<long long>(s.types.size());
  if (!triplets) {
    // One bit per unordered pair of types and bin: 10 bins and 4 types give 10 * 4 * 5 / 2 = 100
    // bits. This form builds no tables and leaves *conformationCount untouched.
    long long bits = s.binCount * n * (n + 1) / 2;
    if (bits > std::numeric_limits<int32_t>::max() / 4) {
      utlAllocFailed(kInit);
      return 0;
    }
    s.bitCount = static_cast<int>(bits);
    s.wordCount = wordsFor(bits);
    s.kind = Bit3State::kPairs;
    return s.bitCount;
  }
  if (!createIndex()) return 0;
  s.wordCount = wordsFor(s.bitCount);
  s.kind = Bit3State::kTriplets;
  if (conformationCount != nullptr) *conformationCount = s.conformationCount;
  return s.bitCount;
}

void countSetBits(const uint32_t *bitmap, int first, int end, int *count) {
  int set = 0;
  for (int t = first; t < end; ++t) set += (bitmap[t >> 5] >> (t & 31)) & 1u;
  *count = set;
}

// Resolves three type arguments (indexes or texts) into indexes. A value too
// small to be an address (an index past the types, say) names no type.
bool resolveTypes(intptr_t a, intptr_t b, intptr_t c, int types[3]) {
  constexpr intptr_t kLowestAddress = 65536;  // the system maps nothing below
  const intptr_t n = static_cast<intptr_t>(bit3State().types.size());
  const intptr_t given[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // The first argument decides how all three are read: below n they are all indexes, otherwise
    // all are texts. An index followed by a text therefore names no type.
    if (a < n) types[i] = given[i] >= 0 && given[i] < n ? static_cast<int>(given[i]) : -1;
    else if (given[i] < kLowestAddress) types[i] = -1;
    else types[i] = dbBit3FindType(reinterpret_cast<const char *>(given[i]));
    if (types[i] < 0) return false;
  }
  return true;
}

// Returns 1 or 0 for the bit and -1 for an impossible triangle. The map index is used unchecked,
// so callers must have validated it.
int sliceBitSet(const uint32_t *bitmap, int mapIndex, const double sides[3], const char *function) {
  Bit3State &s = bit3State();
  const Bit3TripleMap &map = s.maps[static_cast<size_t>(mapIndex)];
  const Bit3Slice &slice = s.slices[static_cast<size_t>(map.slice)];
  s.recentMap = mapIndex;
  s.recentSlice = map.slice;
  double y[3];
  int bins[3];
  // Fills y and bins even when the offset is negative, and the messages below rely on that. They
  // show the sides in the slice's order, which may differ from the caller's.
  const int offset = dbBit3MapOffset(map, sides, y, bins);
  const int B = s.binCount;
  if (offset < 0) {
    fprintf(stderr, "impossible distances:%19.16f %19.16f %19.16f\n", y[0], y[1], y[2]);
    for (int i = 0; i < 3; ++i) {
      double low = bins[i] == 0 ? 0.0 : s.bounds[bins[i] - 1];
      double high = bins[i] == B - 1 ? kLastBinEnd : s.bounds[bins[i]];
      fprintf(stderr, "%f is in the bin from %f to %f\n", y[i], low, high);
    }
    UTL_ERROR_ADD_TRACE(function);
    return -1;
  }
  const int bit = slice.first + offset;
  return (bitmap[bit >> 5] >> (bit & 31)) & 1u;
}

}  // namespace

Bit3State &bit3State() {
  static UtlLifelong<Bit3State> state;
  return state.object;
}

// A value equal to a bound belongs to the bin above it: with bounds 2 and 4, 2.0 is in bin 1 and
// 4.0 in bin 2. A NaN compares false throughout and ends up in the last bin.
int dbBit3Bin(const std::vector<double> &bounds, double value) {
  const int m = static_cast<int>(bounds.size());
  for (int i = 0; i < m; ++i)
    if (value < bounds[i]) return i;
  return m;
}

void dbBit3Raise(const char *code, const char *function) {
  UTL_ERROR_SET("DB_BITS", "BIT3", "ERROR", code, function);
}

// A pair definition fails here with its own code, because it has no slices, maps or tables to look
// in.
bool dbBit3HaveIndex(const char *function) {
  int kind = bit3State().kind;
  if (kind == Bit3State::kTriplets) return true;
  dbBit3Raise(kind == Bit3State::kNone ? "NOT_INITIALIZED" : "NO_TRIPLET_INDEX", function);
  return false;
}

// The bins must lie in 0 to B - 1 and follow the slice's side order; nothing is checked here.
int dbBit3TableEntry(const Bit3Slice &slice, const int bins[3]) {
  const Bit3State &s = bit3State();
  const size_t B = static_cast<size_t>(s.binCount);
  return s.tables[slice.table][(bins[0] * B + bins[1]) * B + bins[2]];
}

int dbBit3MapOffset(const Bit3TripleMap &map, const double sides[3], double ordered[3], int bins[3]) {
  const Bit3State &s = bit3State();
  for (int i = 0; i < 3; ++i) ordered[i] = map.reorder ? sides[map.positions[i]] : sides[i];
  for (int i = 0; i < 3; ++i) bins[i] = dbBit3Bin(s.bounds, ordered[i]);
  return dbBit3TableEntry(s.slices[static_cast<size_t>(map.slice)], bins);
}

// The given text may be just a beginning of a type's text. If several types share that beginning,
// the lowest number wins.
int dbBit3FindType(const char *text) {
  if (text == nullptr || *text == '\0') return -1;
  const Bit3State &s = bit3State();
  const size_t length = strlen(text);
  for (size_t t = 0; t < s.texts.size(); ++t)
    if (UTL_STR_NCMP_NOCASE(s.texts[t], text, length) == 0) return static_cast<int>(t);
  return -1;
}

extern "C" {

KPX_API int DB_BIT3_INIT(int triplets, const char *path, int *conformationCount, int seed) {
  int bits = 0;
  bool released = false;
  bits = utlGuardAlloc(kInit, 0, [&] {
    // The old definition goes before the new file is even opened, so a failed call leaves none,
    // and pointers handed out earlier for bounds or type texts must no longer be used.
    released = releaseDefinition();
    return released ? (int)initialise(triplets, path, conformationCount, seed) : 0;
  });
  // Zero bits alone do not mean failure, since a file without types defines zero bits
  // successfully. Only a kind still at kNone shows that the set-up stopped early.
  if (bits == 0 && bit3State().kind == Bit3State::kNone) {
    UTL_ERROR_PUSH();
    releaseDefinition();
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kInit);
  }
  return bits;
}

KPX_API int DB_BIT3_GET_NUM_BYTES(void) {
  if (!haveDefinition("DB_BIT3_GET_NUM_BYTES")) return 0;
  return 4 * bit3State().wordCount;
}

KPX_API uint32_t *DB_BIT3_ALLOC_BITMAP(int reset) {
  static const char kFunction[] = "DB_BIT3_ALLOC_BITMAP";
  if (!haveDefinition(kFunction)) return nullptr;
  Bit3State &s = bit3State();
  uint32_t *bitmap =
      static_cast<uint32_t *>(UTL_DMEM_CALLOC(std::max(s.wordCount, 1), sizeof(uint32_t), __FILE__, __LINE__));
  if (bitmap == nullptr) {
    UTL_ERROR_ADD_TRACE(kFunction);
    return nullptr;
  }
  s.bitsSet = 0;
  // The reset argument governs only the fill counts of the slices; bitsSet goes back to 0 either
  // way.
  if (reset)
    for (Bit3Slice &slice : s.slices) slice.fillCount = 0;
  return bitmap;
}

// Finds the slice holding the bit, then reads its bins from the inverse list. Each output may be
// null; low and high need room for three values, in the order a-b, a-c, b-c of the sorted types.
KPX_API int DB_BIT3_WHICH_TRIPLET(int bit, const char **typeA, const char **typeB, const char **typeC, double *low,
                                  double *high) {
  static const char kFunction[] = "DB_BIT3_WHICH_TRIPLET";
  if (!dbBit3HaveIndex(kFunction)) return 0;
  const Bit3State &s = bit3State();
  if (bit < 0 || bit >= s.bitCount) {
    dbBit3Raise("INVALID_BIT", kFunction);
    return 0;
  }
  const int n = static_cast<int>(s.types.size());
  int index = 0;
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b)
      for (int c = b; c < n; ++c, ++index) {
        const Bit3Slice &slice = s.slices[static_cast<size_t>(index)];
        // Slices follow each other without gaps, so the first one ending beyond the bit contains
        // it. If the first two slices cover 0 to 3 and 4 to 9, bit 5 is offset 1 of the second.
        if (slice.end <= bit) continue;
        if (typeA != nullptr) *typeA = s.texts[a];
        if (typeB != nullptr) *typeB = s.texts[b];
        if (typeC != nullptr) *typeC = s.texts[c];
        const int32_t *bins = &s.lists[slice.table][static_cast<size_t>(bit - slice.first) * 3];
        for (int i = 0; i < 3; ++i) {
          if (low != nullptr) low[i] = bins[i] == 0 ? 0.0 : s.bounds[bins[i] - 1];
          if (high != nullptr) high[i] = bins[i] == s.binCount - 1 ? kLastBinEnd : s.bounds[bins[i]];
        }
        return 1;
      }
  return 0;  // not reached: the bit lies in some slice
}

// Returns the map index of the types in the order given, which DB_BIT3_IS_SLICE_BIT_SET accepts to
// skip the type lookup on repeated queries. It is valid only for the current definition.
KPX_API int DB_BIT3_GET_SLICE(const uint32_t *bitmap, intptr_t typeA, intptr_t typeB, intptr_t typeC, int *width,
                              int *setCount) {
  static const char kFunction[] = "DB_BIT3_GET_SLICE";
  if (!dbBit3HaveIndex(kFunction) || !haveBitmap(bitmap, kFunction)) return -1;
  int types[3];
  if (!resolveTypes(typeA, typeB, typeC, types)) {
    dbBit3Raise("UNKNOWN_TYPE", kFunction);
    return -1;
  }
  Bit3State &s = bit3State();
  const int n = static_cast<int>(s.types.size());
  // With three types, (2, 0, 1) becomes (2 * 3 + 0) * 3 + 1 = 19.
  const int mapIndex = (types[0] * n + types[1]) * n + types[2];
  const Bit3Slice &slice = s.slices[static_cast<size_t>(s.maps[static_cast<size_t>(mapIndex)].slice)];
  s.recentMap = mapIndex;
  s.recentSlice = s.maps[static_cast<size_t>(mapIndex)].slice;
  if (width != nullptr) *width = slice.end - slice.first;
  // Counts by scanning the bitmap passed in, not from the slice's fill count, so it works for any
  // bitmap of this definition.
  if (setCount != nullptr) countSetBits(bitmap, slice.first, slice.end, setCount);
  return mapIndex;
}

KPX_API int DB_BIT3_IS_SLICE_BIT_SET(const uint32_t *bitmap, int tripleMap, double sideAB, double sideAC,
                                     double sideBC) {
  static const char kFunction[] = "DB_BIT3_IS_SLICE_BIT_SET";
  if (!dbBit3HaveIndex(kFunction) || !haveBitmap(bitmap, kFunction)) return -1;
  if (tripleMap < 0 || static_cast<size_t>(tripleMap) >= bit3State().maps.size()) {
    dbBit3Raise("INVALID_TRIPLE_MAP", kFunction);
    return -1;
  }
  // The sides follow the type order that produced the map index; the map itself puts them into the
  // slice's order.
  const double sides[3] = {sideAB, sideAC, sideBC};
  return sliceBitSet(bitmap, tripleMap, sides, kFunction);
}

KPX_API int DB_BIT3_IS_BIT_SET(const uint32_t *bitmap, intptr_t typeA, intptr_t typeB, intptr_t typeC, double sideAB,
                               double sideAC, double sideBC) {
  static const char kFunction[] = "DB_BIT3_IS_BIT_SET";
  if (!dbBit3HaveIndex(kFunction) || !haveBitmap(bitmap, kFunction)) return -1;
  int types[3];
  if (!resolveTypes(typeA, typeB, typeC, types)) {
    // Both entry points report an unknown type under the same function name; here a trace entry
    // with this function's own name follows.
    dbBit3Raise("UNKNOWN_TYPE", "DB_BIT3_GET_SLICE");
    UTL_ERROR_ADD_TRACE(kFunction);
    return -1;
  }
  const int n = static_cast<int>(bit3State().types.size());
  const double sides[3] = {sideAB, sideAC, sideBC};
  return sliceBitSet(bitmap, (types[0] * n + types[1]) * n + types[2], sides, kFunction);
}

// Returns the number of bins, which is one more than the number of values at *bounds. The array
// belongs to the module and lasts until the next DB_BIT3_INIT.
KPX_API int DB_BIT3_GET_BIN_BOUNDS(const double **bounds) {
  if (!haveDefinition("DB_BIT3_GET_BIN_BOUNDS")) return 0;
  const Bit3State &s = bit3State();
  if (bounds != nullptr) *bounds = s.bounds.data();
  return s.binCount;
}

// The texts are in type order, so a position in the array is also the index that the lookup calls
// accept. The module keeps ownership of the array and the strings.
KPX_API int DB_BIT3_GET_KPXS(const char *const **texts) {
  if (!haveDefinition("DB_BIT3_GET_KPXS")) return 0;
  const Bit3State &s = bit3State();
  if (texts != nullptr) *texts = s.texts.data();
  return static_cast<int>(s.types.size());
}

}  // extern "C"
