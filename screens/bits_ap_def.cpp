// Atom-pair definitions: the definition file, its classes, pairs, bins and
// types, the process default, setters and getters (design in
// bits_ap_internal.h).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "bits_ap_internal.h"
#include "kpxchem/combinatorial.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

extern "C" {
// Turns a definition text file into a BitsApDef and manages the process default one.
// BITS_AP_CREATE_DEF parks the new definition in this block, and the loader hands lines to
// definitionLine, which sets switches at once and saves bin, feature and type lines in the block's
// three lists. The lists are then turned into bins, classes, types and pairs, in an order that
// matters because later steps look up what earlier ones stored. The block is process-wide, so only
// one reading can be under way at a time.
KPX_API void *BitsCallbackBlk[4];
}

namespace {

const char kCreate[] = "BITS_AP_CREATE_DEF";
const char kOthers[] = "Others (implicit)";

// One saved line of the reading; the lists are newest first.
struct BitsApLine {
  // A copy owned by the line; freeLines releases it with the line.
  char *text;
  BitsApLine *next;
};
// Indexes into BitsCallbackBlk. The three lists come first so that the cleanup loop in
// BITS_AP_CREATE_DEF can run from kTypeLines to kBinLines without touching the definition.
enum { kTypeLines = 0, kFeatureLines = 1, kBinLines = 2, kDefinition = 3 };

void freeLines(BitsApLine *line) {
  while (line != nullptr) {
    BitsApLine *next = line->next;
    UTL_DMEM_FREE(line->text, __FILE__, __LINE__);
    UTL_DMEM_FREE(line, __FILE__, __LINE__);
    line = next;
  }
}

// Links the line in only once its text is copied, so a failure (0) leaves the list as it was.
int saveLine(int list, const char *text) {
  BitsApLine *line = (BitsApLine *)UTL_DMEM_CALLOC(1, sizeof(BitsApLine), __FILE__, __LINE__);
  if (line == nullptr) return 0;
  line->text = UTL_DSTR_SAVE(text, __FILE__, __LINE__);
  if (line->text == nullptr) {
    UTL_DMEM_FREE(line, __FILE__, __LINE__);
    return 0;
  }
  line->next = (BitsApLine *)BitsCallbackBlk[list];
  BitsCallbackBlk[list] = line;
  return 1;
}

// Compares only the keyword's length and ignores case, so a longer word that begins with the
// keyword matches too.
bool startsWith(const char *line, const char *keyword) {
  return UTL_STR_NCMP_NOCASE(line, keyword, strlen(keyword)) == 0;
}

// The result is 0 or 1, so a switch line without the word turns off a switch that is on by
// default.
int contains(const char *rest, const char *word) { return UTL_STR_SUBSTRING_NOCASE(rest, word) != 0 ? 1 : 0; }

// The debug switch takes the whole words yes, on and 1 only, so that "none"
// or "nonsense" leave it off.
bool asksForDebug(const char *rest) {
  std::string word;
  // The terminator is handled as a separator before the loop ends, so a word at the very end of
  // the line is still tested.
  for (const char *p = rest;; ++p) {
    if (*p != '\0' && isalnum((unsigned char)*p)) {
      word += (char)tolower((unsigned char)*p);
      continue;
    }
    if (word == "yes" || word == "on" || word == "1") return true;
    word.clear();
    if (*p == '\0') return false;
  }
}

// Returns 1 for a line that was used or skipped and -1 when a line could not be saved. The
// definition comes from the block, as the second argument is not used.
int definitionLine(char *line, void *) {
  BitsApDef *def = (BitsApDef *)BitsCallbackBlk[kDefinition];
  struct Switch {
    const char *keyword;
    int *target;
    const char *word;
  };
  const Switch switches[] = {{"#@INCLUDE_ALL_FRAGMENTS", &def->allFragments, "yes"},
                             {"#@COVER_FRAGMENT_ATOMS", &def->coverFragmentAtoms, "yes"},
                             {"#@INCLUDE_OTHERS", &def->includeOthers, "yes"},
                             {"#@PATH", &def->pathAll, "all"},
                             {"#@DISTANCE", &def->bondDistance, "bond"},
                             {"#@NORMALIZE_HEAVY", &def->normalizeHeavy, "yes"}};
  if (startsWith(line, "#@BIN")) return saveLine(kBinLines, line + 5) ? 1 : -1;
  for (const Switch &s : switches)
    if (startsWith(line, s.keyword)) {
      *s.target = contains(line + strlen(s.keyword), s.word);
      return 1;
    }
  if (startsWith(line, "#@FEATURE")) {
    const char *rest = line + 9;
    // The test keeps a bare keyword from stepping past its terminator.
    if (*rest != '\0') ++rest;  // one separator character
    return saveLine(kFeatureLines, rest) ? 1 : -1;
  }
  if (startsWith(line, "#@DEBUG")) {
    if (asksForDebug(line + 7)) bitsApDebug() = 1;
    return 1;
  }
  // Must follow the keyword tests, since the keywords begin with # as well; what is left here is a
  // comment.
  if (line[0] == '#') return 1;
  bool blank = true;
  for (const char *p = line; *p != '\0'; ++p) blank = blank && isspace((unsigned char)*p);
  if (blank) return 1;  // no type on an empty line
  return saveLine(kTypeLines, line) ? 1 : -1;
}

// The lines of a list in file order.
std::vector<const char *> fileOrder(int list) {
  // The vector holds pointers into the saved lines, so it must not be used after
  // BITS_AP_CREATE_DEF has freed the lists.
  std::vector<const char *> lines;
  for (BitsApLine *l = (BitsApLine *)BitsCallbackBlk[list]; l != nullptr; l = l->next) lines.push_back(l->text);
  return std::vector<const char *>(lines.rbegin(), lines.rend());
}
// Newest line first. This order decides the class numbers, the pair numbers and the order of the
// types array, so changing it moves the bits of a fingerprint.
std::vector<const char *> lastFirst(int list) {
  std::vector<const char *> lines;
  for (BitsApLine *l = (BitsApLine *)BitsCallbackBlk[list]; l != nullptr; l = l->next) lines.push_back(l->text);
  return lines;
}

int readBins(BitsApDef *def) {
  const std::vector<const char *> lines = fileOrder(kBinLines);
  const bool debug = bitsApDebug() != 0;
  if (debug) printf("Begin Parsing Bins Definitions\n");
  def->bins = (BitsApBin *)UTL_DMEM_CALLOC(lines.size() + 1, sizeof(BitsApBin), __FILE__, __LINE__);
  if (def->bins == nullptr) return 0;
  // Starting values that the first bin is meant to replace; without a bin line they stay as they
  // are.
  def->minDistance = 32000.0;
  def->maxDistance = 0.0;
  int open = -1;
  for (const char *text : lines) {
    float lower = 0, upper = 0;
    // The tab in the format matches any white space. "1 3" reads two numbers and gives a closed
    // bin, "7" reads one and gives an open-ended bin.
    const int read = sscanf(text, "%f\t%f", &lower, &upper);
    if (read < 1) continue;  // a bin line without a number holds no bin
    BitsApBin &bin = def->bins[def->binCount];
    bin.lower = lower;
    // An open-ended bin takes its lower bound as upper for now, so that maxDistance covers it.
    bin.upper = read == 2 ? upper : lower;
    if (read == 1) {
      if (debug) printf("Open ended ");
      def->openEnded = 1;
      open = def->binCount;
    }
    if (bin.lower < def->minDistance) def->minDistance = bin.lower;
    if (bin.upper > def->maxDistance) def->maxDistance = bin.upper;
    ++def->binCount;
  }
  // The largest distance is known only after all lines. With "1 3", "5" and "3 8" it is 8, so the
  // open bin becomes 5 to 8.
  if (open >= 0) def->bins[open].upper = def->maxDistance;
  if (debug) {
    printf("Total Bins %d\tMinDistance %f\tMaxDistance %f\n\n", def->binCount, def->minDistance, def->maxDistance);
    for (int b = 0; b < def->binCount; ++b) {
      if (b == open)
        printf("Bin %d:\t%f\t and up\n", b + 1, def->bins[b].lower);
      else
        printf("Bin %d:\t%f\t %f\n", b + 1, def->bins[b].lower, def->bins[b].upper);
    }
  }
  return 1;
}

// The first and optional second name of a feature line, split at white space.
void featureNames(const char *text, std::string *first, std::string *second) {
  first->clear();
  second->clear();
  const char *p = text;
  // Both names advance the same pointer. "C.ar N.* x" gives "C.ar" and "N.*", the third word is
  // ignored, and a missing name stays empty.
  for (std::string *name : {first, second}) {
    while (*p != '\0' && isspace((unsigned char)*p)) ++p;
    while (*p != '\0' && !isspace((unsigned char)*p)) *name += *p++;
  }
}

// Returns the index, which is also the class number, or -1. Case is ignored, as in the duplicate
// test of readClasses.
int findClass(const BitsApDef *def, const char *name) {
  for (int c = 0; c < def->classCount; ++c)
    if (UTL_STR_CMP_NOCASE(def->classes[c].name, name) == 0) return c;
  return -1;
}

// room is the capacity of the class's pair list. A pair is stored once, so a class can be first in
// at most as many pairs as there are classes.
int addClass(BitsApDef *def, const char *name, int room) {
  BitsApClass &c = def->classes[def->classCount];
  c.name = UTL_DSTR_SAVE(name, __FILE__, __LINE__);
  c.pairs = (int *)UTL_DMEM_CALLOC((size_t)room, sizeof(int), __FILE__, __LINE__);
  if (c.name == nullptr || c.pairs == nullptr) {
    UTL_DMEM_FREE(c.name, __FILE__, __LINE__);
    UTL_DMEM_FREE(c.pairs, __FILE__, __LINE__);
    // classCount has not moved, so BITS_AP_DEF_FREE will not visit this slot; whatever was
    // allocated has to be released here.
    c = BitsApClass{};
    return 0;
  }
  c.number = def->classCount++;
  return 1;
}

int readClasses(BitsApDef *def) {
  const std::vector<const char *> lines = lastFirst(kFeatureLines);
  std::vector<std::string> names;
  // Goes in first to become class 0, which checkClasses and readPairs rely on.
  if (def->includeOthers) names.push_back(kOthers);
  for (const char *text : lines) {
    std::string first, second;
    featureNames(text, &first, &second);
    for (const std::string *name : {&first, &second}) {
      // A name that begins with "*" is a wildcard for readPairs and makes no class.
      if (name->empty() || (*name)[0] == '*') continue;
      bool known = false;
      for (const std::string &n : names) known = known || UTL_STR_CMP_NOCASE(n.c_str(), name->c_str()) == 0;
      if (!known) names.push_back(*name);
    }
  }
  const int n = (int)names.size();
  def->classes = (BitsApClass *)UTL_DMEM_CALLOC((size_t)n + 1, sizeof(BitsApClass), __FILE__, __LINE__);
  if (def->classes == nullptr) return 0;
  for (const std::string &name : names)
    if (!addClass(def, name.c_str(), n + 1)) return 0;
  if (bitsApDebug()) {
    printf("Begin Parsing Pairs Definitions\n");
    for (int c = 0; c < def->classCount; ++c) printf("Class: id %d:\t name %s\n", c, def->classes[c].name);
  }
  return 1;
}

void addPair(BitsApDef *def, int a, int other) {
  // A pair counts as the same in either order, so repeated or mirrored feature lines add nothing.
  for (int p = 0; p < def->pairCount; ++p) {
    const BitsApPair &pair = def->pairs[p];
    if ((pair.first == a && pair.second == other) || (pair.first == other && pair.second == a)) return;
  }
  // When just one of the two is a fragment class, it ends up second. With class 2 a fragment and
  // class 4 not, both (2, 4) and (4, 2) are stored as 4, 2.
  const int first = def->classes[a].fragment ? other : a;
  const int second = first == a ? other : a;
  def->pairs[def->pairCount] = BitsApPair{first, second};
  BitsApClass &c = def->classes[first];
  // The pair is listed under its first class only.
  c.pairs[c.pairCount++] = def->pairCount++;
}

int readPairs(BitsApDef *def) {
  const int n = def->classCount;
  // Room for every unordered pair including a class with itself: 3 classes give 3 x 4 / 2 = 6, and
  // one more keeps the request above zero.
  def->pairs = (BitsApPair *)UTL_DMEM_CALLOC((size_t)(n * (n + 1) / 2 + 1), sizeof(BitsApPair), __FILE__, __LINE__);
  if (def->pairs == nullptr) return 0;
  const int firstClass = def->includeOthers ? 1 : 0;
  for (const char *text : lastFirst(kFeatureLines)) {
    std::string first, second;
    featureNames(text, &first, &second);
    const int a = first.empty() || first[0] == '*' ? -1 : findClass(def, first.c_str());
    if (a < 0) continue;  // the first name must name a class
    if (!second.empty() && second[0] != '*') {
      // The lookup succeeds because readClasses made a class of every such second name.
      addPair(def, a, findClass(def, second.c_str()));
      continue;
    }
    // A missing or "*" second name pairs the class with all classes. The named ones come first and
    // class 0 last, which fixes the pair numbers.
    for (int c = firstClass; c < n; ++c) addPair(def, a, c);
    if (def->includeOthers) addPair(def, a, 0);
  }
  // Needs no feature line of its own.
  if (def->includeOthers) addPair(def, 0, 0);
  return 1;
}

// The class of a type name: the class of that name, else the class of the
// name with everything after its last "." replaced by "*" (C.ar: C.*).
int typeClass(const BitsApDef *def, const char *name) {
  int c = findClass(def, name);
  if (c >= 0) return c;
  // Only the last part is replaced, and only once: "N.pl.3" tries "N.pl.*" but not "N.*".
  const char *dot = strrchr(name, '.');
  if (dot == nullptr) return -1;
  std::string wild(name, (size_t)(dot - name) + 1);
  wild += '*';
  return findClass(def, wild.c_str());
}

bool shortage() { return UTL_ERROR_IS("OUT_OF_MEMORY") != 0; }

// Prints and clears what a step left pending; a shortage stays pending and
// ends the reading.
void dropError() {
  if (!UTL_ERROR_IS_SET() || shortage()) return;
  UTL_ERROR_PRINT(stderr);
  UTL_ERROR_CLEAR();
}

bool isFragmentType(CtTable *ct) {
  char *value = nullptr;
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, "type") == 0 || value == nullptr) {
    // A type without this attribute is an ordinary type, so the failed lookup must not leave an
    // error behind.
    UTL_ERROR_CLEAR();
    return false;
  }
  return UTL_STR_CMP_NOCASE(value, "FRAGMENT") == 0;
}

// One type line into def->types[def->typeCount]; a line that gives no type
// is reported and skipped. 0 only when memory runs out.
int readType(BitsApDef *def, const char *text) {
  CtTable *ct = DB_IMPORT_KPX(text);
  if (ct == nullptr && shortage()) return 0;
  if (ct == nullptr) {
    fprintf(stderr, "\nCould not parse type: %s\n", text);
    dropError();
    fprintf(stderr, "It will be ignored\n\n");
    return 1;
  }
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) dropError();
  // After a shortage the expansion is skipped and the table kept, so that the check below can free
  // it.
  CtTable *expanded = shortage() ? ct : DB_CT_CKPX_EXPLODE_MACROS(ct);
  // The old table is deleted only when the expansion gave a different one; otherwise the table
  // still in use would be lost.
  if (expanded != ct) {
    DB_CT_DELETE_CT(ct);
    ct = expanded;
  }
  char *name = nullptr;
  if (shortage()) {
    DB_CT_DELETE_CT(ct);
    return 0;
  }
  if (DB_CT_GET_CT_ATTR(ct, CtCtName, &name) == 0 || name == nullptr) {
    UTL_ERROR_CLEAR();
    fprintf(stderr, "Could not use type with no name: %s\n", text);
    DB_CT_DELETE_CT(ct);
    return 1;
  }
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
    if (shortage()) {
      DB_CT_DELETE_CT(ct);
      return 0;
    }
    dropError();
    fprintf(stderr, "Type initialization failed: %s\n", name);
    DB_CT_DELETE_CT(ct);
    return 1;
  }
  BitsApType &type = def->types[def->typeCount];
  // The definition keeps its own copy of the name, released by BITS_AP_DEF_FREE.
  type.name = UTL_DSTR_SAVE(name, __FILE__, __LINE__);
  if (type.name == nullptr) {
    DB_CT_DELETE_CT(ct);
    return 0;
  }
  type.pattern = ct;
  type.fragment = isFragmentType(ct) ? 1 : 0;
  if (shortage()) return 0;
  // May be -1; checkClasses reports such a type and keeps it in the array.
  type.classNumber = typeClass(def, type.name);
  // From here BITS_AP_DEF_FREE reaches the type, so the returns below must not delete the table
  // themselves.
  ++def->typeCount;
  DbSrch2SrchCtrl ctrl{};
  ctrl.hitMode = type.fragment ? DbSrch2HitsUniqueAtoms : DbSrch2HitsAll;
  ctrl.compareCharges = 1;
  ctrl.markushExpansion = 2;
  ctrl.markCovered = type.fragment ? def->coverFragmentAtoms : 0;
  if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &type.compiled)) {
    // The type stays in the array without a compiled pattern and still counts as a type of its
    // class in checkClasses.
    type.compiled = nullptr;
    if (shortage()) return 0;
    dropError();
  }
  return 1;
}

int readTypes(BitsApDef *def) {
  const std::vector<const char *> lines = lastFirst(kTypeLines);
  // Sized by lines, not types: skipped lines leave zeroed slots at the end, beyond typeCount.
  def->types = (BitsApType *)UTL_DMEM_CALLOC(lines.size() + 1, sizeof(BitsApType), __FILE__, __LINE__);
  if (def->types == nullptr) return 0;
  if (bitsApDebug()) printf("Begin Parsing Types Definitions\n");
  for (const char *text : lines)
    if (!readType(def, text)) return 0;
  if (bitsApDebug()) {
    for (int t = 0; t < def->typeCount; ++t) printf("Id %d:\tname: %s\t\n", t, def->types[t].name);
    printf("Total types %d\n\n", def->typeCount);
  }
  return 1;
}

// Every class must have a type; a class is a fragment class when its first
// type is a fragment type. Types of no class are reported.
int checkClasses(BitsApDef *def, const char *path) {
  // Class 0 of the include-others switch is implicit and needs no type, so it is passed over and
  // its fragment flag stays 0.
  for (int c = def->includeOthers ? 1 : 0; c < def->classCount; ++c) {
    const BitsApType *first = nullptr;
    // The array holds the last type line first, so the type found here is the class's last one in
    // the file.
    for (int t = 0; t < def->typeCount && first == nullptr; ++t)
      if (def->types[t].classNumber == c) first = &def->types[t];
    if (first == nullptr) {
      fprintf(stderr, "\n\n\t\tBig Problem!!!\n");
      fprintf(stderr, "\t\tClass: %s has no associated type defined.\n", def->classes[c].name);
      fprintf(stderr, "\t\tPlease, check the definition file %s.\n\n\n", path);
      return 0;
    }
    def->classes[c].fragment = first->fragment;
  }
  for (int t = 0; t < def->typeCount; ++t) {
    if (def->types[t].classNumber >= 0) continue;
    fprintf(stderr, "Type: %s has no associated pairs defined.\n", def->types[t].name);
    fprintf(stderr, "Atoms classified as \"%s atoms\" will be ignored.\n\n\n", def->types[t].name);
  }
  return 1;
}

// bits_ap_def reading, step by step; 0 with nothing pending for a definition
// that does not hold, 0 with "OUT_OF_MEMORY" pending when memory runs out.
int readDefinition(BitsApDef *def, const char *path) {
  if (DB_CT_LOAD_DEF_FILE(path, nullptr, 0, definitionLine) <= 0) return 0;
  // Types look up their class by name, so the classes must exist before readTypes runs.
  if (!readBins(def) || !readClasses(def) || !readTypes(def)) return 0;
  if (!checkClasses(def, path)) return 0;
  // Must follow checkClasses, which sets the fragment flags that addPair uses to order a pair.
  if (!readPairs(def)) return 0;
  def->description = UTL_STR_BUFF_CREATE(4096);
  def->line = UTL_STR_BUFF_CREATE(1024);
  def->bits = def->pairCount * def->binCount;
  def->counts = (int *)UTL_DMEM_CALLOC((size_t)def->bits + 1, sizeof(int), __FILE__, __LINE__);
  if (def->description == nullptr || def->line == nullptr || def->counts == nullptr) return 0;
  // Bytes, rounded up: 6 pairs and 5 bins make 30 bits, and (30 + 7) / 8 = 4.
  def->width = (def->bits + 7) / 8;
  if (bitsApDebug()) {
    printf("\n\nTotal pairs %d\n\n", def->pairCount);
    for (int p = 0; p < def->pairCount; ++p)
      printf("Pair %3d: %10s vs. %10s\n", p + 1, def->classes[def->pairs[p].first].name,
             def->classes[def->pairs[p].second].name);
  }
  return 1;
}

}  // namespace

// Returns a reference so that BITS_AP_INIT and BITS_AP_COMPLETE can assign the default through it.
BitsApDef *&bitsApDefault() {
  static BitsApDef *def = nullptr;
  return def;
}

extern "C" {

KPX_API BitsApDef *BITS_AP_CREATE_DEF(const char *path) {
  // Only the presence of the variable is tested here; its value is not used.
  if (getenv("KQ_QVX") == nullptr) {
    fprintf(stderr, "KQ_QVX is not defined.\n");
    return nullptr;
  }
  if (path == nullptr) {
    fprintf(stderr, "Error: No definition file provided.\n");
    return nullptr;
  }
  BitsApDef *def = (BitsApDef *)UTL_DMEM_CALLOC(1, sizeof(BitsApDef), __FILE__, __LINE__);
  if (def == nullptr) {
    UTL_ERROR_ADD_TRACE(kCreate);
    return nullptr;
  }
  def->kind = BitsApKindAtomPair;
  // Defaults for a file that does not mention these switches; definitionLine overwrites them, and
  // the other switches start at 0.
  def->allFragments = 1;
  def->includeOthers = 1;
  def->bondDistance = 1;
  for (void *&word : BitsCallbackBlk) word = nullptr;
  BitsCallbackBlk[kDefinition] = def;
  // The steps use std::string and std::vector, which throw when memory runs out, while this
  // function has a C interface; hence the guard around the whole reading.
  int ok = utlGuardAlloc(kCreate, 0, [&] { return (int)readDefinition(def, path); });
  // A shortage or the loader's failure (a file that cannot be opened) stays
  // pending; what the steps reported was printed and cleared there.
  const bool pending = !ok && UTL_ERROR_IS_SET();
  // Sets the pending error aside during the cleanup, so that the calls below cannot disturb it;
  // the pop brings it back for the caller.
  UTL_ERROR_PUSH();
  for (int list = kTypeLines; list <= kBinLines; ++list) {
    freeLines((BitsApLine *)BitsCallbackBlk[list]);
    BitsCallbackBlk[list] = nullptr;
  }
  BitsCallbackBlk[kDefinition] = nullptr;
  if (!ok) BITS_AP_DEF_FREE(def);
  UTL_ERROR_POP();
  if (ok) return def;
  // A definition that does not hold gives NULL with no error pending, and then there is nothing to
  // add a trace to.
  if (pending) UTL_ERROR_ADD_TRACE(kCreate);
  return nullptr;
}

KPX_API void BITS_AP_DEF_FREE(BitsApDef *def) {
  if (def == nullptr) return;
  // Also releases a half-read definition: the arrays start zeroed and the counts cover only
  // entries already filled in.
  for (int t = 0; t < def->typeCount; ++t) {
    BitsApType &type = def->types[t];
    // The compiled pattern was opened on the type's table, so it is closed before the table is
    // deleted.
    if (type.compiled != nullptr) DB_SRCH2_CLOSE_PATTERN(type.compiled);
    DB_CT_DELETE_CT(type.pattern);
    UTL_DMEM_FREE(type.name, __FILE__, __LINE__);
  }
  for (int c = 0; c < def->classCount; ++c) {
    UTL_DMEM_FREE(def->classes[c].name, __FILE__, __LINE__);
    UTL_DMEM_FREE(def->classes[c].pairs, __FILE__, __LINE__);
  }
  UTL_DMEM_FREE(def->types, __FILE__, __LINE__);
  UTL_DMEM_FREE(def->classes, __FILE__, __LINE__);
  UTL_DMEM_FREE(def->pairs, __FILE__, __LINE__);
  UTL_DMEM_FREE(def->bins, __FILE__, __LINE__);
  UTL_DMEM_FREE(def->counts, __FILE__, __LINE__);
  if (def->description != nullptr) UTL_STR_BUFF_DESTROY(def->description);
  if (def->line != nullptr) UTL_STR_BUFF_DESTROY(def->line);
  UTL_DMEM_FREE(def, __FILE__, __LINE__);
}

KPX_API int BITS_AP_INIT(const char *path) {
  // The old default goes first, so a failed reading leaves no default at all. The 0 returned then
  // is the same as for a definition without bits.
  BITS_AP_COMPLETE();
  bitsApDefault() = BITS_AP_CREATE_DEF(path);
  return bitsApDefault() != nullptr ? bitsApDefault()->bits : 0;
}

KPX_API void BITS_AP_COMPLETE(void) {
  BITS_AP_DEF_FREE(bitsApDefault());
  // Clearing the pointer makes a second call harmless.
  bitsApDefault() = nullptr;
}

KPX_API int BITS_AP_SET_MIXTURES_DEF(BitsApDef *def, int flag) {
  if (def == nullptr) return 0;
  // Works one way only: a flag of 0 leaves allFragments as the definition file set it.
  if (flag != 0) def->allFragments = 0;
  return 1;
}
KPX_API int BITS_AP_SET_MIXTURES(int flag) { return BITS_AP_SET_MIXTURES_DEF(bitsApDefault(), flag); }

KPX_API int BITS_AP_SET_VALENCE_DEF(BitsApDef *def, int value) {
  if (def == nullptr) return 0;
  def->fillValences = value;
  return 1;
}
KPX_API int BITS_AP_SET_VALENCE(int value) { return BITS_AP_SET_VALENCE_DEF(bitsApDefault(), value); }

// Bond distances need no coordinates; a #@DISTANCE line without "bond" clears the switch and makes
// this 1.
KPX_API int BITS_AP_NEEDS_3D_DEF(BitsApDef *def) { return def != nullptr && def->bondDistance == 0 ? 1 : 0; }
KPX_API int BITS_AP_NEEDS_3D(void) { return BITS_AP_NEEDS_3D_DEF(bitsApDefault()); }
KPX_API int BITS_AP_IS_ATOM_PAIR(BitsApDef *def) { return def != nullptr && def->kind == BitsApKindAtomPair ? 1 : 0; }
KPX_API int BITS_AP_GET_WIDTH(BitsApDef *def) { return def != nullptr ? def->width : 0; }
KPX_API int BITS_AP_GET_NBITS(BitsApDef *def) { return def != nullptr ? def->bits : 0; }

KPX_API int BITS_AP_GET_NORMALIZE_DEF(BitsApDef *def, int *out) {
  // A 0 can mean a missing definition or a switch that is off. Without a definition *out is left
  // untouched.
  if (def == nullptr) return 0;
  if (out != nullptr) *out = def->normalizeHeavy;
  return def->normalizeHeavy;
}
KPX_API int BITS_AP_GET_NORMALIZE(int *out) { return BITS_AP_GET_NORMALIZE_DEF(bitsApDefault(), out); }

}  // extern "C"
