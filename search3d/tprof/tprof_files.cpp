// Torsion-type table: definition and profile files, the sampling tables made
// from the histograms, the profile writer and the release.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <new>

#include "kpxchem/combinatorial.h"
#include "kpxchem/notation.h"
#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// The one torsion-type table of the process, with its search settings, bin count and version. The
// functions here all work on it, and other code reaches it through tprofModule.
UtlLifelong<TprofModule> gModule;

// Set when a step of parsing the types ran out of memory: the load then
// fails instead of going on with a type missing.
bool gShortage = false;

// The shortage has to be noted before the error is dropped, as nothing is left to test afterwards.
// The flag is only ever raised here; parseTorsionTypes lowers it at the start of a load.
void dropNotingShortage() {
  if (UTL_ERROR_IS("OUT_OF_MEMORY")) gShortage = true;
  tprofDropError();
}

// Compares without regard to case, so "#@nbins" is accepted for "#@NBINS".
bool startsWith(const std::string &line, const char *tag) {
  size_t n = strlen(tag);
  return line.size() >= n && UTL_STR_NCMP_NOCASE(line.c_str(), tag, n) == 0;
}

// The physical lines of a file, line ends kept, any length.
bool readPhysicalLines(FILE *file, std::vector<std::string> &lines) {
  std::string line;
  // The character is kept as an int so that EOF stays distinct from a byte of value 255. A last
  // line without a line end is still added below.
  for (int ch; (ch = fgetc(file)) != EOF;) {
    line.push_back((char)ch);
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return !ferror(file);
}

// A named user value of the pattern read as a decimal integer.
bool userInt(CtTable *ct, const char *name, int *value) {
  char *text = nullptr;
  // A missing value returns false and leaves *value alone, so callers keep their defaults.
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &text, name) == 0 || text == nullptr) {
    UTL_ERROR_CLEAR();
    return false;
  }
  // Text that is no number reads as 0. The limit of one billion either way is applied before the
  // value is narrowed to int.
  long v = strtol(text, nullptr, 10);
  *value = v > 1000000000L ? 1000000000 : v < -1000000000L ? -1000000000 : (int)v;
  return true;
}

// "3,x,7": numbers up to each ',' in turn; numbers outside the pattern are
// reported and dropped.
void userAtomList(CtTable *ct, const char *name, const std::string &definition, int *list, int *count) {
  char *text = nullptr;
  *count = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &text, name) == 0 || text == nullptr) {
    UTL_ERROR_CLEAR();
    return;
  }
  // An empty entry counts as a wrong one: "3,,7" keeps 3 and 7 and reports the gap, while a comma
  // at the very end adds nothing. Repeated numbers are kept.
  for (const char *p = text; *p != '\0';) {
    long v = strtol(p, nullptr, 10);
    if (v < 1 || v > ct->atomCount) {
      Log(0, "Wrong %s Atom Id:\t%d\n%s\n", name, v < -1000000000L || v > 1000000000L ? -1 : (int)v,
          definition.c_str());
    } else if (*count < ct->atomCount) {
      // The count stops at the number of atoms, which fits the arrays parseType allocates with one
      // entry more.
      list[(*count)++] = (int)v;
    }
    const char *comma = strchr(p, ',');
    p = comma != nullptr ? comma + 1 : p + strlen(p);
  }
}

// Releases all that a type owns, the compiled search before the pattern it was opened from. The
// type is zeroed afterwards, so no stale pointer or count is left in it.
void freeType(TprofProfile *type) {
  if (type->compiled != nullptr) DB_SRCH2_CLOSE_PATTERN(type->compiled);
  DB_CT_DELETE_CT(type->pattern);
  for (void *block : {(void *)type->name, (void *)type->planar, (void *)type->tetra, (void *)type->nonPlanar,
                      (void *)type->nonTetra, (void *)type->bondProfiles})
    UTL_DMEM_FREE(block, __FILE__, __LINE__);
  memset(type, 0, sizeof(*type));
}

// One definition into *type; false when it is skipped (nothing kept).
bool parseType(const std::string &definition, int position, TprofProfile *type) {
  TprofModule &m = gModule.object;
  // Zeroed first, so that freeType can be called from every later exit, however little has been
  // filled in.
  memset(type, 0, sizeof(*type));
  CtTable *pattern = DB_IMPORT_KPX(definition.c_str());
  if (pattern == nullptr) {
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) gShortage = true;
    Log(0, "\nCould not parse type: %s\n", definition.c_str());
    dropNotingShortage();
    Log(0, "It will be ignored\n\n");
    return false;
  }
  type->pattern = pattern;
  // The extra entry keeps the size above zero even for a pattern without atoms.
  size_t room = (size_t)pattern->atomCount + 1;
  type->planar = static_cast<int *>(UTL_DMEM_CALLOC(room, sizeof(int), __FILE__, __LINE__));
  type->tetra = static_cast<int *>(UTL_DMEM_CALLOC(room, sizeof(int), __FILE__, __LINE__));
  type->nonPlanar = static_cast<int *>(UTL_DMEM_CALLOC(room, sizeof(int), __FILE__, __LINE__));
  type->nonTetra = static_cast<int *>(UTL_DMEM_CALLOC(room, sizeof(int), __FILE__, __LINE__));
  if (!type->planar || !type->tetra || !type->nonPlanar || !type->nonTetra) {
    dropNotingShortage();
    Log(0, "No memory for type: %s\n", definition.c_str());
    freeType(type);
    return false;
  }
  int value = 0;
  if (userInt(pattern, "Id", &value)) {
    type->id = value;
    // An Id below 1 is replaced by the number of types accepted so far plus one: the third
    // accepted type with Id 0 becomes 3. A type without an Id keeps 0.
    if (value < 1) {
      Log(0, "Wrong Id:\t%d\n%s\n", value, definition.c_str());
      type->id = position + 1;
    }
  }
  if (userInt(pattern, "Ring", &value)) type->ring = value;
  userAtomList(pattern, "Tetra", definition, type->tetra, &type->tetraCount);
  userAtomList(pattern, "NonTetra", definition, type->nonTetra, &type->nonTetraCount);
  userAtomList(pattern, "Planar", definition, type->planar, &type->planarCount);
  userAtomList(pattern, "NonPlanar", definition, type->nonPlanar, &type->nonPlanarCount);
  // Any positive value becomes 1, while zero and negative values are kept as given.
  if (userInt(pattern, "TryFlip", &value)) type->flip = value > 0 ? 1 : value;
  // Types are later sorted with the smallest priority first, so one without a priority goes behind
  // those numbered below 999.
  type->priority = 999;
  if (userInt(pattern, "Priority", &value))
    type->priority = value;
  else
    Log(1, "Fragment misses priority, 999 is assigned:\n%s\n", definition.c_str());
  if (userInt(pattern, "Cover", &value)) type->cover = value;

  char *name = nullptr;
  if (DB_CT_GET_CT_ATTR(pattern, CtCtName, &name) == 0 || name == nullptr) {
    dropNotingShortage();
    Log(0, "Could not use type with no name: %s\n", definition.c_str());
    freeType(type);
    return false;
  }
  // The type holds its own copy of the name, released by freeType; the pattern may be replaced by
  // its expanded form further down.
  type->name = UTL_DSTR_SAVE(name, __FILE__, __LINE__);
  if (type->name == nullptr) {
    dropNotingShortage();
    freeType(type);
    return false;
  }
  // A failed classification alone does not reject the type. Only a shortage does, including one
  // noted in an earlier step.
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(type->pattern)) dropNotingShortage();
  if (gShortage) {
    freeType(type);
    return false;
  }
  CtTable *expanded = DB_CT_CKPX_EXPLODE_MACROS(type->pattern);
  // A new table replaces the old one, which is deleted. If the same table came back there is
  // nothing to swap, and deleting it would destroy the pattern in use.
  if (expanded != nullptr && expanded != type->pattern) {
    dropNotingShortage();
    DB_CT_DELETE_CT(type->pattern);
    type->pattern = expanded;
  }
  if (!DB_SRCH2_INIT_STRUCTURE(type->pattern, m.ctrl.stereoMode)) {
    dropNotingShortage();
    Log(0, "Fragment initialization failed: %s\n", type->name);
    freeType(type);
    return false;
  }
  // The search settings are shared by all types, so this type's own value has to be set right
  // before its pattern is opened.
  m.ctrl.markCovered = type->cover;
  if (!DB_SRCH2_OPEN_PATTERN(type->pattern, &m.ctrl, &type->compiled)) {
    dropNotingShortage();
    Log(0, "Fragment search pattern failed: %s\n", type->name);
    // Cleared so that freeType does not try to close a search that failed to open.
    type->compiled = nullptr;
    freeType(type);
    return false;
  }
  std::vector<int> torsions;
  if (!utlTryAlloc([&] { tprofFindTorsions(type->pattern, torsions); })) {
    gShortage = true;
    freeType(type);
    return false;
  }
  // The torsions come as one flat list with four atoms each: 8 entries make 2 torsions, the second
  // taken from entries 4 to 7.
  int count = (int)(torsions.size() / 4);
  if (count > 0) {
    type->bondProfiles =
        static_cast<TprofBondProfile *>(UTL_DMEM_CALLOC((size_t)count, sizeof(TprofBondProfile), __FILE__, __LINE__));
    if (type->bondProfiles == nullptr) {
      dropNotingShortage();
      freeType(type);
      return false;
    }
    for (int k = 0; k < count; ++k) {
      TprofBondProfile *p = &type->bondProfiles[k];
      p->typeId = type->id;
      p->torsionNumber = k + 1;
      p->a = torsions[4 * k];
      p->b = torsions[4 * k + 1];
      p->c = torsions[4 * k + 2];
      p->d = torsions[4 * k + 3];
    }
  }
  // Set last, once the profiles exist. A type without torsions is still accepted, with a count of
  // 0 and no profiles.
  type->torsionCount = count;
  return true;
}

// Compares instead of subtracting, so that priorities far apart cannot overflow.
int comparePriority(const void *a, const void *b) {
  int pa = static_cast<const TprofProfile *>(a)->priority, pb = static_cast<const TprofProfile *>(b)->priority;
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// Builds the type table from the definitions. A definition that cannot be used is skipped and the
// rest go on, but a memory shortage gives up the whole load and frees what was accepted.
bool parseTorsionTypes(const std::vector<std::string> &definitions) {
  TprofModule &m = gModule.object;
  UTL_ERROR_CLEAR();
  gShortage = false;
  std::vector<TprofProfile> accepted;
  accepted.reserve(definitions.size());  // no push_back below can throw
  for (const std::string &definition : definitions) {
    TprofProfile type;
    if (parseType(definition, (int)accepted.size(), &type)) accepted.push_back(type);
    if (gShortage) break;
  }
  if (gShortage) {
    for (TprofProfile &type : accepted) freeType(&type);
    Log(0, "No memory for the torsion types\n");
    return false;
  }
  Log(3, "Total Frags %d\n\n", (int)accepted.size());
  if (!accepted.empty()) {
    m.types = static_cast<TprofProfile *>(
        UTL_DMEM_CALLOC(accepted.size(), sizeof(TprofProfile), __FILE__, __LINE__));
    if (m.types == nullptr) {
      tprofDropError();
      for (TprofProfile &type : accepted) freeType(&type);
      Log(0, "No memory for the torsion types\n");
      return false;
    }
    // The bytes are copied, and with them the ownership of every block: from here on the table
    // releases them, and the accepted list must not.
    memcpy(m.types, accepted.data(), accepted.size() * sizeof(TprofProfile));
  }
  m.typeCount = (int)accepted.size();
  // Sorting moves the types, so pointers to them may be taken only after this. Their bond profiles
  // are separate blocks and stay where they are.
  qvo_qsort(m.types, (size_t)m.typeCount, sizeof(TprofProfile), comparePriority);
  return true;
}

// The upper limit also keeps later arithmetic within int: two counts of 100000000 add up to
// 200000000 when mirrored bins are averaged.
int clampCount(long v) { return v < 0 ? 0 : v > 100000000L ? 100000000 : (int)v; }

// Reads one row of counts separated by tabs. A row that ends early leaves the remaining bins at
// the zero they were allocated with. The bin count must already fit the fixed array.
void readCounts(const std::string &line, TprofBondProfile *profile, int nbins) {
  const char *p = line.c_str();
  for (int b = 0; b < nbins; ++b) {
    profile->bins[b].count = clampCount(strtol(p, nullptr, 10));
    const char *tab = strchr(p, '\t');
    if (tab == nullptr) break;
    p = tab + 1;
  }
}

void readProfileCounts(const std::vector<std::string> &lines) {
  TprofModule &m = gModule.object;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != '#') continue;
    if (startsWith(lines[i], "#@Profile") && lines[i].size() > 10) {
      // Skips the nine characters of the tag and one separator.
      const char *p = lines[i].c_str() + 10;
      char *end = nullptr;
      long id = strtol(p, &end, 10);
      long count = strtol(end, nullptr, 10);
      TprofProfile *type = nullptr;
      for (int t = 0; t < m.typeCount && type == nullptr; ++t)
        if (m.types[t].id == id) type = &m.types[t];
      // A block with more torsions than its type is read over and not kept.
      if (type != nullptr && count > type->torsionCount) {
        Log(0, "Profile %ld lists %ld torsions, its type has %d: block skipped\n", id, count, type->torsionCount);
        type = nullptr;
      }
      for (long k = 0; k < count && i + 1 < lines.size(); ++k) {
        // Each torsion takes five lines, as writeProfiles lays them out: heading, bin numbers,
        // counts, angles, energies. Three lines on from the block's first line are the counts of
        // torsion 1, and two more reach its energies, from where the next torsion is again three
        // lines to its counts.
        i += 3;
        if (i < lines.size() && type != nullptr) readCounts(lines[i], &type->bondProfiles[k], m.nbins);
        i += 2;
      }
      if (i >= lines.size()) break;
    }
    // Takes effect from this line on, so it has to stand before the profiles it applies to.
    // tprofLoadFile has already checked its range.
    if (startsWith(lines[i], "#@NBINS")) m.nbins = atoi(lines[i].c_str() + std::min<size_t>(8, lines[i].size()));
  }
}

// Writes two tables with a row per bin and a column per torsion: how many filled sampling entries
// hold the bin, and the bin's count after smoothing. Side by side they show how well the draws
// follow the histogram. Either file may be missing.
void writeSamplingTables() {
  TprofModule &m = gModule.object;
  FILE *random = tprofCreateDebugFile("random_torsions.tsv");
  FILE *counts = tprofCreateDebugFile("torsion_counts.tsv");
  for (FILE *f : {random, counts}) {
    if (f == nullptr) continue;
    fprintf(f, "Bins\t");
    for (int t = 0; t < m.typeCount; ++t)
      for (int k = 0; k < m.types[t].torsionCount; ++k) fprintf(f, "%s(%d)\t", m.types[t].name, k + 1);
    fprintf(f, "\n");
  }
  for (int b = 0; b < m.nbins; ++b) {
    for (FILE *f : {random, counts})
      if (f != nullptr) fprintf(f, "%6.1f\t", (b + 1) * 360.0 / m.nbins);
    for (int t = 0; t < m.typeCount; ++t)
      for (int k = 0; k < m.types[t].torsionCount; ++k) {
        const TprofBondProfile *p = &m.types[t].bondProfiles[k];
        int drawn = 0;
        // Adds 1 for each filled entry that holds this bin.
        for (int e = 0; e < p->fillCount; ++e) drawn += p->sampling[e] == b;
        if (random != nullptr) fprintf(random, "%d\t", drawn);
        if (counts != nullptr) fprintf(counts, "%d\t", p->bins[b].count);
      }
    for (FILE *f : {random, counts})
      if (f != nullptr) fprintf(f, "\n");
  }
  for (FILE *f : {random, counts})
    if (f != nullptr && fclose(f) != 0) Log(0, "Could not write the torsion debug tables\n");
}

// The tab-separated values of one histogram line, no tab after the last.
void writeRow(FILE *out, int nbins, const TprofBondProfile *p, int what) {
  for (int b = 0; b < nbins; ++b) {
    if (b > 0) fputc('\t', out);
    // Cases 0 and 1 depend only on the bin number, which is why writeProfiles may pass a null
    // profile for them. With 36 bins, the first bin is labelled 10.0, the upper end of its range.
    switch (what) {
      case 0: fprintf(out, "%6d", b + 1); break;
      case 1: fprintf(out, "%6.1f", (b + 1) * 360.0 / nbins); break;
      case 2: fprintf(out, "%6d", p->bins[b].count); break;
      case 3:
        // A bin without counts has no average, so a dash stands in its place.
        if (p->bins[b].count == 0) fputs("     -", out);
        else fprintf(out, "%6.1f", p->angle[b] * kRadToDeg);
        break;
      default:
        if (p->bins[b].count == 0) fputs("     -", out);
        else fprintf(out, "%6.4f", p->energy[b]);
        break;
    }
  }
  fputc('\n', out);
}

// Writes the table in the form that modes 1 and 2 of tprofLoadFile read back.
void writeProfiles(FILE *out) {
  TprofModule &m = gModule.object;
  // The version line may still carry its line end, which is cut so that the save time follows on
  // the same line. ctime supplies the closing line break.
  std::string version = m.version.substr(0, m.version.find_first_of("\r\n"));
  time_t now = time(nullptr);
  fprintf(out, "%s\tSaved: %s", version.c_str(), ctime(&now));
  fprintf(out, "## Bins, Counts, Average Angle, and Average Energy. Excel can handle only 256 columns, so row headers "
               "are out\n");
  writeRow(out, m.nbins, nullptr, 0);
  writeRow(out, m.nbins, nullptr, 1);
  for (int t = 0; t < m.typeCount; ++t) {
    const TprofProfile *type = &m.types[t];
    char *kpx = DB_CT_KPX_GENERATE(type->pattern);
    // Without a pattern the line still gets its two numbers, but the loader will not take it as a
    // definition.
    if (kpx == nullptr) tprofDropError();
    fprintf(out, "#@Profile %d %d %s\n", type->id, type->torsionCount, kpx != nullptr ? kpx : "");
    UTL_DMEM_FREE(kpx, __FILE__, __LINE__);
    if (type->torsionCount == 0) Log(1, "\tWARNING: %s didn't match at all\n", type->name);
    long all = 0;
    for (int k = 0; k < type->torsionCount; ++k) {
      const TprofBondProfile *p = &type->bondProfiles[k];
      fprintf(out, "#@Torsion %d:\t %d %d %d %d\n", k + 1, p->a, p->b, p->c, p->d);
      // These four rows and the heading make up the five lines per torsion that readProfileCounts
      // steps over; a change to one side needs the same change to the other.
      for (int what : {0, 2, 3, 4}) writeRow(out, m.nbins, p, what);
      long sum = 0;
      for (int b = 0; b < m.nbins; ++b) sum += p->bins[b].count;
      if (sum > 0) Log(3, "\t%s bond %d total count\t%ld\n", type->name, k + 1, sum);
      all += sum;
    }
    if (all == 0) Log(1, "\tWARNING: %s didn't match at all\n", type->name);
  }
}

}  // namespace

TprofModule &tprofModule() { return gModule.object; }

// Searches in priority order, so of several types with the same id the first one is found; null
// means that none has it.
const TprofProfile *tprofTypeWithId(int id) {
  TprofModule &m = gModule.object;
  for (int t = 0; t < m.typeCount; ++t)
    if (m.types[t].id == id) return &m.types[t];
  return nullptr;
}

// Turns a histogram into a table of bins to draw from: it smooths the counts, makes them
// symmetric, and fills the entries according to the result. The smoothed counts replace the ones
// read, so a second run on the same profile would smooth again.
static void tprofBuildSampling(TprofBondProfile *profile) {
  const int n = gModule.object.nbins;
  // A copy of the counts as read, since the smoothing below overwrites the bins while their
  // neighbours still need the old values.
  int c[TPROF_MAX_BINS];
  for (int b = 0; b < n; ++b) c[b] = profile->bins[b].count;
  // Angles run in a circle, so the neighbour before bin 0 is bin n - 1.
  auto at = [n](int b) { return ((b % n) + n) % n; };
  int lowest = 0, highest = 0;
  for (int b = 0; b < n; ++b) {
    // The weights add up to 4.2, so a flat histogram stays as it is. A lone count of 10 becomes 2
    // in its own bin (10 / 4.2), 2 in the adjacent ones (9 / 4.2) and 1 in the next (7 / 4.2).
    double smooth =
        (0.7 * c[at(b - 2)] + 0.9 * c[at(b - 1)] + c[b] + 0.9 * c[at(b + 1)] + 0.7 * c[at(b + 2)]) / 4.2;
    int value = (int)floor(smooth);
    // A count too small to survive the rounding is kept: a lone 1 would give 0.24 and vanish.
    if (value == 0 && c[b] != 0) value = c[b];
    profile->bins[b].count = value;
    if (value < profile->bins[lowest].count) lowest = b;
    if (value > profile->bins[highest].count) highest = b;
  }
  TprofBin *bins = profile->bins;
  if (n >= 2)
    for (int i = 0; i < n / 2; ++i) {
      // Averages each bin with its mirror image: 5 and 2 both become 3. If the mean rounds to 0
      // each keeps its own count, so 1 and 0 stay 1 and 0.
      int u = bins[i].count, w = bins[n - 1 - i].count, mean = (u + w) / 2;
      bins[n - 1 - i].count = mean == 0 && w != 0 ? w : mean;
      bins[i].count = mean == 0 && u != 0 ? u : mean;
    }
  // Local maxima: the first differing bins on each side and the next beyond them.
  auto differing = [&](int start, int step, int value) {
    // Walks around the circle once and returns the start itself when every bin has the same count,
    // so a flat histogram also comes to an end.
    for (int b = at(start + step); b != start; b = at(b + step))
      if (bins[b].count != value) return b;
    return start;
  };
  int maxima = 0, P = lowest, Q = highest;
  for (int b = 0; b < n; ++b) {
    int x = bins[b].count;
    int r1 = differing(b, 1, x), l1 = differing(b, -1, x);
    int vr1 = bins[r1].count, vl1 = bins[l1].count;
    int vr2 = bins[differing(r1, 1, vr1)].count, vl2 = bins[differing(l1, -1, vl1)].count;
    if (x > bins[P].count && x > vl1) P = b;
    if (x < bins[Q].count && x < vl1) Q = b;
    if (x > vr2 && x > vl2 && x >= bins[P].count) {
      ++maxima;
      std::swap(P, Q);
    }
  }
  // The count of maxima is kept for reporting; the sampling table below does not depend on it.
  profile->maximaCount = maxima;
  long sums[TPROF_MAX_BINS];
  long total = 0;
  // Running sums: counts 2, 0, 3 give 2, 2, 5.
  for (int b = 0; b < n; ++b) sums[b] = total += bins[b].count;
  int fill = 0;
  memset(profile->sampling, 0, sizeof(profile->sampling));
  if (total >= TPROF_MAX_BINS) {
    while (fill < TPROF_MAX_BINS) {
      // Picks a point in the total and takes the first bin whose running sum reaches it, so bins
      // are drawn in proportion to their counts. With sums 200, 200 and 500, a value of 150 gives
      // bin 0 and 350 gives bin 2.
      double u = tprofRand15() / 32767.0 * (double)total;
      int b = 0;
      while (b < n - 1 && u > (double)sums[b]) ++b;
      profile->sampling[fill++] = b;
    }
  } else if (total > 0) {
    // With too few counts for a full table, the bins in use are entered in turn, each once per
    // pass, and the surplus is cut off. Counts 2, 0, 3 give 0, 2, 0, 2, 0, 2, cut to five entries
    // and sorted to 0, 0, 0, 2, 2.
    while (fill < total)
      for (int b = 0; b < n && fill < TPROF_MAX_BINS; ++b)
        if (bins[b].count != 0) profile->sampling[fill++] = b;
    if (fill > total) fill = (int)total;
  }
  profile->fillCount = fill;
  // Only the filled entries are sorted, so they lead the table and draws
  // take them alone (tprofDrawEntry); the rest hold bin 0.
  std::sort(profile->sampling, profile->sampling + fill);
}

// Returns a random position in the sampling table. A partly filled table is drawn from its filled
// entries alone: with 100 of them, 16384 gives 50 and 32767 gives 99. A full or empty one uses the
// divisor, or scales over the whole table when it is 0.
int tprofDrawEntry(const TprofBondProfile *profile, int divisor) {
  int r = tprofRand15();
  if (profile->fillCount > 0 && profile->fillCount < TPROF_MAX_BINS) return (int)((long)r * profile->fillCount / 32768);
  int k = divisor > 0 ? r / divisor : r * TPROF_MAX_BINS / 32767;
  // The largest random number can land one past the end, as 32767 * TPROF_MAX_BINS / 32767 does,
  // and is moved back to the last entry.
  return k >= TPROF_MAX_BINS ? TPROF_MAX_BINS - 1 : k;
}

// Loads the type table, from a definition file in mode 0 or from a profile file with counts in
// modes 1 and 2. The steps depend on each other: the types are parsed and sorted, the counts are
// then matched to them by id, and the sampling tables are built last.
int tprofLoadFile(const char *path, int mode) {
  TprofModule &m = gModule.object;
  // A loaded table is kept whatever path and mode are passed; another file needs TPROF_COMPLETE
  // first.
  if (m.loaded) return 1;
  if (getenv("KQ_QVX") == nullptr) {
    Log(0, "KQ_QVX is not defined.\n");
    return 0;
  }
  const char *name = path != nullptr ? path : "";
  // The name is tried as a path first, then in the tables directory.
  FILE *file = name[0] != '\0' ? fopen(name, "r") : nullptr;
  std::string tablesName;
  if (file == nullptr) {
    const char *spec = UTL_TABLES_FILESPEC(name);
    UTL_ERROR_CLEAR();
    tablesName = spec != nullptr ? spec : "(no tables directory)";
    if (spec != nullptr) file = fopen(spec, "r");
  }
  if (file == nullptr) {
    Log(0, "Couldn't open definition neither file: %s or %s\n", name, tablesName.c_str());
    return 0;
  }
  // The settings must be complete before the types are parsed, because each pattern is opened with
  // them.
  m.ctrl = DbSrch2SrchCtrl{};
  m.ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  m.ctrl.compareCharges = 1;
  m.ctrl.genericMatching = 1;
  bool ok = true;
  bool read = utlTryAlloc([&] {
    std::vector<std::string> definitions;
    std::vector<std::string> lines;
    if (mode == 0) {
      char *line = nullptr;
      UTL_SCAN_PUSH();
      while (UTL_SCAN_GETS(file, "\\", nullptr, &line) >= 0) {
        std::string text = line;
        // Lines starting with '#' are comments here, apart from the version line, and blank lines
        // are skipped.
        if (!text.empty() && text[0] == '#') {
          if (startsWith(text, "#@Version")) m.version = text;
        } else if (text.find_first_not_of(" \t\r") != std::string::npos) {
          definitions.push_back(text);
        }
      }
      UTL_SCAN_POP();
    } else if (mode == 1 || mode == 2) {
      // All lines are kept, since the file is gone through twice: once for the definitions and,
      // after the types exist, once for their counts.
      ok = readPhysicalLines(file, lines);
      for (const std::string &line : lines) {
        if (line.empty() || line[0] != '#') continue;
        if (startsWith(line, "#@NBINS")) {
          long bins = strtol(line.c_str() + std::min<size_t>(8, line.size()), nullptr, 10);
          // Checked before any count is read, because the bins are stored in arrays of
          // TPROF_MAX_BINS entries. The number itself is taken over later, in readProfileCounts.
          if (bins < 1 || bins > TPROF_MAX_BINS) {
            Log(0, "Wrong number of bins (1 to %d) in %s:\t%s", TPROF_MAX_BINS, name, line.c_str());
            ok = false;
          }
        } else if (startsWith(line, "#@Profile") && line.size() > 10) {
          // The third of "%d %d %s": two numbers, then the pattern.
          const char *start = line.c_str() + 10;
          char *end = nullptr;
          strtol(start, &end, 10);
          bool numbers = end != start;
          start = end;
          strtol(start, &end, 10);
          numbers = numbers && end != start;
          while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
          // The pattern ends at the first white space. A line without both numbers or without a
          // pattern is passed over.
          size_t length = strcspn(end, " \t\r\n");
          if (numbers && length > 0) definitions.emplace_back(end, length);
        } else if (startsWith(line, "#@Version")) {
          m.version = line;
        }
      }
    }
    if (ok) ok = parseTorsionTypes(definitions);
    if (ok && (mode == 1 || mode == 2)) {
      readProfileCounts(lines);
      for (int t = 0; t < m.typeCount; ++t)
        for (int k = 0; k < m.types[t].torsionCount; ++k) {
          TprofBondProfile *p = &m.types[t].bondProfiles[k];
          // Needs the final counts and bin number, and draws random numbers, so the seed must be
          // set before the load.
          tprofBuildSampling(p);
          if (p->fillCount == TPROF_MAX_BINS) {
            Log(3, "%s\twith %d local minima\t", m.types[t].name, p->maximaCount);
            Log(3, "has all %d required random values.\n", TPROF_MAX_BINS);
          } else if (p->fillCount > 0) {
            Log(1, "%s\twith %d local minima\t", m.types[t].name, p->maximaCount);
            Log(1, "has only %d random values.\n", p->fillCount);
          } else {
            Log(1, "%s has no values.\n", m.types[t].name);
          }
        }
      // Written at level 3 exactly, not above it.
      if (GetReportLevel() == 3) writeSamplingTables();
    }
  });
  if (!read) {
    Log(0, "No memory to read %s\n", name);
    ok = false;
  }
  fclose(file);
  // Frees whatever was built before the failure and restores the starting state, so the load can
  // be tried again.
  if (!ok) {
    TPROF_COMPLETE();
    return 0;
  }
  m.loaded = true;
  return 1;
}

extern "C" {

KPX_API int TPROF_INIT(const char *path, int mode) { return tprofLoadFile(path, mode); }

KPX_API int TPROF_INIT_TRAIN(const char *path) { return tprofLoadFile(path, 0); }

KPX_API int TPROF_INIT_PROFILE(const char *path, unsigned int seed, double scale) {
  // Seeded before the load, as building the sampling tables already draws numbers: the same seed
  // and file then give the same tables. If a table is loaded already, it stays, but the new seed
  // and scale still apply.
  tprofSeed(seed);
  gModule.object.clashScale = scale;
  return tprofLoadFile(path, 1);
}

KPX_API int TPROF_INIT_CONF(const char *path, int flag, unsigned int seed, double scale) {
  tprofSeed(seed);
  gModule.object.clashScale = scale;
  gModule.object.confFlag = flag;
  // A null or empty path selects the default profile.
  return tprofLoadFile(path != nullptr && path[0] != '\0' ? path : kTprofDefaultProfile, 2);
}

// Writes the profiles to the file, or to standard output for a null path, which is flushed but
// left open.
KPX_API void TPROF_SAVE(const char *path) {
  FILE *out = stdout;
  if (path != nullptr) {
    out = fopen(path, "w");
    if (out == nullptr) {
      Log(0, "Could not open %s for writing\n", path);
      return;
    }
  }
  if (!utlTryAlloc([&] { writeProfiles(out); })) Log(0, "No memory to write the torsion profiles\n");
  if (path != nullptr) {
    // A full disk may show up only when the buffer is written out at the close.
    if (fclose(out) != 0) Log(0, "Could not write %s\n", path);
    Log(3, "%d records were written to the %s\n", gModule.object.typeCount, path);
  } else {
    fflush(out);
  }
}

// The module is unloaded again: the next load reads its file from the state
// a first load starts from (an empty table that stayed "loaded" would make
// every later preparation find no rotatable bond, without a message).
KPX_API void TPROF_COMPLETE(void) {
  TprofModule &m = gModule.object;
  tprofForget();  // the prepared structure's torsion hits point into the table
  for (int t = 0; t < m.typeCount; ++t) freeType(&m.types[t]);
  UTL_DMEM_FREE(m.types, __FILE__, __LINE__);
  m.types = nullptr;
  m.typeCount = 0;
  m.loaded = false;
  m.version = "Unknown";
  // The bin count in force for a file that has no "#@NBINS" line.
  m.nbins = TPROF_MAX_BINS;
}

}  // extern "C"
