// The XR connection string and the combinatorial CT built from member
// files: each group's placeholders become one Markush reference whose
// definition holds the members of the group's file, nested members built
// the same way from files of their own.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cct_gen_internal.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_stereo.h"
#include "rarozoduz_cxx.h"

// The message is attached after the error it belongs to has been set; an empty one is left out.
void cctRaise(const char *severity, const char *code, const char *function, const std::string &message) {
  UTL_ERROR_SET("DB_CT_CCT", "GENERATE", severity, code, function);
  if (!message.empty()) UTL_ERROR_SET_MESSAGE(message.c_str());
}

// The first XrGroup listing the 0-based atom, or nullptr.
static XrGroup *cctGroupOf(std::vector<XrGroup> &groups, int atom) {
  for (XrGroup &g : groups)
    if (std::find(g.placeholders.begin(), g.placeholders.end(), atom) != g.placeholders.end()) return &g;
  return nullptr;
}

// Takes a 1-based source atom and returns the 1-based new atom, or 0 on failure. Building a
// library lets attachment atoms through, while building one product does not.
int cctCopyAtom(CtTable *product, CtTable *from, int src, bool allowAttachment, const char *function) {
  const int cls = (int)from->atoms[src - 1].atomClass;
  const bool copied = cls == CtAtomElement || cls == CtAtomRGroup || cls == CtAtomXGroup || cls == CtAtomMarkushRef ||
                      cls == CtAtomGeneric || cls == CtAtomLonePair || cls == CtAtomExtendedValence ||
                      (cls == CtAtomAttachment && allowAttachment);
  if (!copied) {
    cctRaise("ERROR", "UNKNOWN-ATOM-CLASS", function);
    return 0;
  }
  const int n = ckpxCopyAtomInto(product, from, src);
  if (n == 0) return 0;
  // A Markush reference is of no use without its definition, so that is copied as well, here with
  // 0-based indexes. If this fails the atom is already in product, and the callers discard the
  // whole CT.
  if (cls == CtAtomMarkushRef && !ckpxCopyMarkushDef(product, from, src - 1, n - 1)) return 0;
  return n;
}

namespace {

const int kMaxRIndex = 65535;  // neighbour entries of an atom are counted in 16 bits

bool xrFail(const char *code, const std::string &message) {
  cctRaise("FATAL", code, "ParseXRString", message);
  UTL_ERROR_ADD_TRACE("ParseXRString");
  return false;
}

bool notANumber(const std::string &text) { return xrFail("PARSE_FAILED", "EXPECTED A NUMBER, FOUND \"" + text + "\""); }

// A decimal number with optional white space around it; large values
// saturate at INT_MAX.
bool readNumber(const std::string &text, int *value) {
  // *value is written on success alone. A sign is refused because the first character after the
  // white space must be a digit.
  size_t i = 0;
  while (i < text.size() && isspace((unsigned char)text[i])) ++i;
  if (i == text.size() || !isdigit((unsigned char)text[i])) return false;
  // Clamping after each digit keeps n within INT_MAX, so the next multiplication fits a long long:
  // "99999999999" ends as 2147483647, which the atom range check then refuses.
  long long n = 0;
  for (; i < text.size() && isdigit((unsigned char)text[i]); ++i)
    n = std::min<long long>(n * 10 + (text[i] - '0'), INT_MAX);
  while (i < text.size() && isspace((unsigned char)text[i])) ++i;
  if (i != text.size()) return false;
  *value = (int)n;
  return true;
}

bool atomInRange(int atom, CtTable *core) { return atom >= 1 && atom <= core->atomCount; }

// Adds one entry to groups. "3,X1R2=5" says that atom 3 is a placeholder of group X1 whose R2 is
// atom 5: placeholders gets 2 (0-based), rAtom[1] becomes 5, rBond[1] the index of the bond
// between them, and maxR at least 2. A failure may leave the group partly updated, so callers give
// up the whole list.
bool parseEntry(const std::string &entry, CtTable *core, std::vector<XrGroup> *groups) {
  const size_t comma = entry.find(',');
  // Text without a comma is passed over, which lets a trailing ";" or an empty string through.
  if (comma == std::string::npos) return true;
  const std::string atomText = entry.substr(0, comma);
  int placeholder = 0;
  if (!readNumber(atomText, &placeholder)) return notANumber(atomText);
  if (!atomInRange(placeholder, core)) return xrFail("INVALID-ATOM-ID", "INVALID ATOM ID IN XR STRING");
  // The group name: "X" and digits, white space skipped.
  size_t i = comma + 1;
  while (i < entry.size() && isspace((unsigned char)entry[i])) ++i;
  std::string name;
  if (i < entry.size() && entry[i] == 'X') {
    name = "X";
    // White space between digits is dropped, so "X 1 2" names the group X12.
    for (++i; i < entry.size(); ++i) {
      if (isdigit((unsigned char)entry[i])) name += entry[i];
      else if (!isspace((unsigned char)entry[i])) break;
    }
  }
  // An "X" without digits is refused too.
  if (name.size() < 2)
    return xrFail("PARSE_FAILED", "EXPECTED A GROUP NAME, FOUND \"" + entry.substr(comma + 1) + "\"");
  // The R index defaults to 1, so "R=5" means the same as "R1=5".
  int k = 1, joined = 0;
  const CtAtom &atom = core->atoms[placeholder - 1];
  if (i < entry.size() && entry[i] == 'R') {
    const std::string rest = entry.substr(i + 1);
    // Without "=" the whole rest is the index and joined stays 0. No neighbour matches that, so
    // the entry ends in INVALID-BOND.
    const size_t equals = rest.find('=');
    const std::string kText = rest.substr(0, equals);
    if (equals != std::string::npos) {
      const std::string bText = rest.substr(equals + 1);
      if (!readNumber(bText, &joined)) return notANumber(bText);
      if (!atomInRange(joined, core)) return xrFail("INVALID-ATOM-ID", "INVALID ATOM ID IN XR STRING");
    }
    if (kText.find_first_not_of(" \t") != std::string::npos && !readNumber(kText, &k)) return notANumber(kText);
    // The bound also limits how far rAtom and rBond are grown below.
    if (k < 1 || k > kMaxRIndex) return xrFail("INVALID-ATOM-ID", "INVALID R INDEX IN XR STRING");
  } else {
    // The short form "3,X1" names no partner, so it works just for an atom with exactly one
    // neighbour, which is then taken.
    if (atom.neighbourCount != 1) return xrFail("NO-R-ATOM-SPECIFIED", "MULTI_VALENT_ATOM_MISSING_R_ATOM");
    joined = atom.neighbours[0].neighbour + 1;
  }
  // Entries with the same name are gathered in one group. The pointer is taken after emplace_back
  // because growing the vector may move the groups.
  XrGroup *group = nullptr;
  for (XrGroup &g : *groups)
    if (g.name == name) group = &g;
  if (group == nullptr) {
    groups->emplace_back();
    group = &groups->back();
    group->name = name;
    readNumber(name.substr(1), &group->number);
  }
  // An atom joined through several R indexes has several entries but is listed once.
  if (std::find(group->placeholders.begin(), group->placeholders.end(), placeholder - 1) == group->placeholders.end())
    group->placeholders.push_back(placeholder - 1);
  if ((int)group->rAtom.size() < k) {
    // Indexes not given yet hold 0 and -1, and orderAttachments skips the -1. A later entry with
    // the same index replaces the earlier one.
    group->rAtom.resize((size_t)k, 0);
    group->rBond.resize((size_t)k, -1);
  }
  group->rAtom[(size_t)k - 1] = joined;
  group->maxR = std::max(group->maxR, k);
  for (int n = 0; n < atom.neighbourCount; ++n)
    if (atom.neighbours[n].neighbour == joined - 1) {
      // The distance from the start of the bond array is the 0-based bond index. It stays valid as
      // long as the source CT's bonds are not changed.
      group->rBond[(size_t)k - 1] = (int)(atom.neighbours[n].bond - core->bonds);
      return true;
    }
  char message[96];
  snprintf(message, sizeof message, "ATOMID %d NOT CONNECTED TO ATOMID %d", placeholder, joined);
  return xrFail("INVALID-BOND", message);
}

// ---- The member-file builder ------------------------------------------------

struct Level {
  // Prefix of the member files at this level; group X1 is read from baseName + ".X1".
  std::string baseName;
  // Stays open between calls of nextMember, which hands out one member at a time.
  FILE *memberFile = nullptr;
  std::string fileName;
  bool memberSeen = false;   // a member of the open file was delivered
  std::vector<int> atomMap;  // per source atom: 1-based new atom, 0 none yet
  std::vector<int> bondMap;  // per source bond: 1-based new bond, 0 none yet
  std::vector<XrGroup> groups;
  // Borrowed from the caller; newCt is likewise borrowed from the holder in buildLevelOf.
  CtTable *source = nullptr;
  CtTable *newCt = nullptr;
  // Covers an exit by exception. On a normal return buildLevel has closed the file already, which
  // also takes its name off the run's stack.
  ~Level() {
    if (memberFile != nullptr) fclose(memberFile);
  }
};

// State shared by the nested levels of one generation, whereas Level belongs to a single
// buildLevel call.
struct Run {
  std::string topBase;
  // nextMember refuses to open a name that is listed here, which is how a file that leads back to
  // itself is caught.
  std::vector<std::string> nameStack;  // the member files open now
  std::string markushName;             // "#@MARKUSH_NAME" of the file being read
  // Created once, on the top CT, so definitions from nested levels share one set of names.
  MarkushNamespace *nameSpace = nullptr;
  // The first CT built that has atoms; it outlives the nested ones during the run.
  CtTable *top = nullptr;
  std::vector<MarkushDef *> *made = nullptr;
};

// Declared ahead because addMember calls it for nested members, which makes the builder recursive.
CtTable *buildLevel(Run &run, const std::string &name, CtTable *s, std::vector<int> *attach);

bool fail(const char *trace) {
  UTL_ERROR_ADD_TRACE(trace);
  return false;
}

// The XR string of a CT: its user value "XR", else "XRLIST".
const char *xrStringOf(CtTable *ct) {
  const char *xr = ckpxUserValue(ct, "XR", nullptr);
  return xr != nullptr ? xr : ckpxUserValue(ct, "XRLIST", nullptr);
}

void closeMemberFile(Run &run, Level &level) {
  fclose(level.memberFile);
  level.memberFile = nullptr;
  // Once its name is off the stack, another level may open the same file again without being taken
  // for recursion.
  if (!run.nameStack.empty() && run.nameStack.back() == level.fileName) run.nameStack.pop_back();
}

// "#@MARKUSH_NAME name": letters, digits and "_", first upper case.
void readMarkushName(Run &run, const std::string &line) {
  size_t i = strlen("#@MARKUSH_NAME");
  while (i < line.size() && isspace((unsigned char)line[i])) ++i;
  // A line without a usable name leaves the current one unchanged.
  if (i == line.size() || !(isalpha((unsigned char)line[i]) || line[i] == '_')) return;
  std::string name;
  // Reading stops at the first other character: "GROUP_a1-x" gives "Group_a1".
  for (; i < line.size() && (isalnum((unsigned char)line[i]) || line[i] == '_'); ++i)
    name += (char)(name.empty() ? toupper((unsigned char)line[i]) : tolower((unsigned char)line[i]));
  run.markushName = name;
}

// The next member of the group's file at this level into *member (NULL at
// the end of the file); false on failure.
bool nextMember(Run &run, Level &level, const std::string &group, CtTable **member) {
  *member = nullptr;
  const std::string file = level.baseName + "." + group;
  // The first call for a group opens its file, and later calls go on from where the last one
  // stopped.
  if (level.memberFile == nullptr || level.fileName != file) {
    // The name is on the stack when this level or an enclosing one is still reading the file, so
    // opening it again would nest without end.
    if (std::find(run.nameStack.begin(), run.nameStack.end(), file) != run.nameStack.end()) {
      cctRaise("FATAL", "INFINITE-RECURSION", "GetNextCt");
      return fail("GetNextCt");
    }
    run.nameStack.push_back(file);
    level.fileName = file;
    level.memberSeen = false;
    // Keeps a name declared in another file from being used for this one.
    run.markushName.clear();
    level.memberFile = fopen(file.c_str(), "r");
    if (level.memberFile == nullptr) {
      perror(file.c_str());
      // The name was pushed before the open, so it is taken back when the open fails.
      run.nameStack.pop_back();
      cctRaise("WARNING", "ERROR-OPENING-FILE", "GetNextCt");
      return fail("GetNextCt");
    }
  }
  // Counts bad lines within this call, so five are tolerated before each member and the sixth ends
  // the run.
  int invalid = 0;
  for (;;) {
    char *read = nullptr;
    UTL_SCAN_PUSH();
    const int length = UTL_SCAN_GETS(level.memberFile, "\\", nullptr, &read);
    const std::string line = length >= 0 && read != nullptr ? read : "";
    UTL_SCAN_POP();
    // The file is closed at its end as well as after a read failure; with no error set, *member
    // stays null and the result is true.
    if (length < 0) {
      closeMemberFile(run, level);
      return UTL_ERROR_IS_SET() ? fail("GetNextCt") : true;
    }
    if (line.compare(0, 14, "#@MARKUSH_NAME") == 0) {
      // A name line after the first member has no effect.
      if (!level.memberSeen) readMarkushName(run, line);
      continue;
    }
    if (!line.empty() && line[0] == '#') continue;
    // The first word is the structure and what follows the white space is its XR string, so "CC
    // 2,X3" is the structure CC with "2,X3" as connection.
    size_t end = 0;
    while (end < line.size() && !isspace((unsigned char)line[end])) ++end;
    size_t rest = end;
    while (rest < line.size() && isspace((unsigned char)line[rest])) ++rest;
    CkpxCtHolder ct(DB_IMPORT_KPX(line.substr(0, end).c_str()));
    if (ct == nullptr) {
      // Memory running out is no fault of the line: the run fails.
      if (UTL_ERROR_IS("OUT_OF_MEMORY")) return fail("GetNextCt");
      if (UTL_ERROR_IS_SET()) {
        fprintf(stderr, "Ignoring invalid KPX in file, %s.\n", file.c_str());
        UTL_ERROR_CLEAR();
      }
      if (++invalid == 6) {
        cctRaise("FATAL", "INFINITE-RECURSION", "GetNextCt");
        return fail("GetNextCt");
      }
      continue;
    }
    // fixStereo judges parities by position in the neighbour list, so element atoms get theirs in
    // atom index order.
    for (int a = 0; a < ct->atomCount; ++a) {
      CtAtom &atom = ct->atoms[a];
      if (atom.atomClass == CtAtomElement)
        std::stable_sort(atom.neighbours, atom.neighbours + atom.neighbourCount,
                         [](const CtNeighbour &x, const CtNeighbour &y) { return x.neighbour < y.neighbour; });
    }
    // Stored on the member so that addMember finds it and builds a nested level.
    if (rest < line.size() && DB_CT_SET_CT_ATTR(ct.get(), CtCtUserValue, line.c_str() + rest, "XR") == 0)
      return fail("GetNextCt");
    level.memberSeen = true;
    *member = ct.release();
    return true;
  }
}

// Recorded while the R atoms are still in the member; addMember later drops those atoms and
// translates neighbour to the new numbering.
struct Attachment {
  int neighbour;  // 0-based, -1 none
  int atom;       // 0-based R or attachment atom
  int number;     // its R number
};

// An R or attachment atom without a positive number does not count and stays in the member as an
// ordinary atom.
bool isAttachmentPoint(const CtAtom &atom) {
  return (atom.atomClass == CtAtomRGroup || atom.atomClass == CtAtomAttachment) && atom.classValue.number >= 1;
}

// Gives 0 for other atoms, which cannot match a record because record numbers start at 1.
int rNumberOf(CtTable *ct, int atom) {
  return isAttachmentPoint(ct->atoms[atom]) ? ct->atoms[atom].classValue.number : 0;
}

int swappedParity(int value) { return value == CtChiralityN ? CtChiralityI : CtChiralityN; }

// True when r stands at an odd position of the first four of list.
bool oddPosition(const std::vector<int> &list, int r) {
  // Positions count from 0: in {0, 2, 0, 1} both 2 and 1 stand at odd positions. Entries past the
  // fourth are not looked at.
  for (size_t i = 0; i < list.size() && i < 4; ++i)
    if (list[i] == r) return i % 2 == 1;
  return false;
}

// N/I parities are given relative to the neighbour order, in which the R
// atom's place is taken by the core atom: an R atom at an odd position
// turns the parity over.
void fixStereo(CtTable *m, const std::vector<Attachment> &records) {
  // Must run while the R atoms are still in m, since their places in the neighbour lists decide
  // the result. An atom carrying several R atoms is handled once, for the lowest number, as the
  // records come sorted.
  std::set<int> handled;
  std::vector<int> earlier;
  for (const Attachment &rec : records) {
    const int at = rec.neighbour;
    if (at < 0 || !handled.insert(at).second) continue;
    CtAtom &atom = m->atoms[at];
    for (int k = 0; k < atom.attrCount; ++k) {
      CtAtomAttr &attr = atom.attrs[k];
      if (attr.code != CtAtomChirality || (attr.value.i != CtChiralityN && attr.value.i != CtChiralityI)) continue;
      std::vector<int> list;
      // Neighbours C, R1, C, C give {0, 1, 0, 0}: R1 is at position 1, so N becomes I. With R1
      // first the parity would stay.
      for (int n = 0; n < atom.neighbourCount; ++n) list.push_back(rNumberOf(m, atom.neighbours[n].neighbour));
      if (oddPosition(list, rec.number)) attr.value.i = swappedParity(attr.value.i);
      break;
    }
    for (int n = 0; n < atom.neighbourCount; ++n) {
      CtBond *bond = atom.neighbours[n].bond;
      CtBondAttr *stereo = nullptr;
      for (int k = 0; k < bond->attrCount && stereo == nullptr; ++k)
        if (bond->attrs[k].code == CtBondStereo &&
            (bond->attrs[k].value.i == CtBondStereoN || bond->attrs[k].value.i == CtBondStereoI))
          stereo = &bond->attrs[k];
      if (stereo == nullptr) continue;
      const int partner = atom.neighbours[n].neighbour;
      // The partner was handled through its own R atom, when this bond was already considered;
      // going on could turn it over twice.
      if (std::find(earlier.begin(), earlier.end(), partner) != earlier.end()) break;
      std::vector<int> list;
      // The atom's own other neighbours come first and the partner's follow. With C and R1 on this
      // side the list starts {0, 1}, so the bond's parity is swapped.
      for (int j = 0; j < atom.neighbourCount; ++j)
        if (atom.neighbours[j].neighbour != partner) list.push_back(rNumberOf(m, atom.neighbours[j].neighbour));
      const CtAtom &other = m->atoms[partner];
      for (int j = 0; j < other.neighbourCount; ++j)
        if (other.neighbours[j].neighbour != at) list.push_back(rNumberOf(m, other.neighbours[j].neighbour));
      if (oddPosition(list, rec.number))
        stereo->value.i = stereo->value.i == CtBondStereoN ? CtBondStereoI : CtBondStereoN;
      break;
    }
    earlier.push_back(at);
  }
}

// The folder of the member file that names a CORE_NAME, joined with it; a
// name with a separator or ".." is refused, so a member cannot reach
// outside that folder.
bool coreNameBase(const Level &level, const std::string &coreName, std::string *base) {
  // The test covers ".." anywhere in the name, so "a..b" is refused as well.
  if (coreName.find_first_of("/\\") != std::string::npos || coreName.find("..") != std::string::npos) {
    cctRaise("FATAL", "INVALID-CORE-NAME", "BuildCombMarkush", "CORE_NAME MUST NAME A FILE BESIDE ITS MEMBER FILE");
    return false;
  }
  // A member of "/tmp/lib.X1" with the CORE_NAME "inner" gives "/tmp/inner", whose groups are then
  // read from "/tmp/inner.X1" and so on.
  const size_t slash = level.fileName.rfind('/');
  *base = (slash == std::string::npos ? std::string() : level.fileName.substr(0, slash + 1)) + coreName;
  return true;
}

// A name declared in the file wins; otherwise group 1 becomes "Y_01", the form the CKPX text uses
// for its reagent lists.
std::string definitionName(const Run &run, const XrGroup &g) {
  if (!run.markushName.empty()) return run.markushName;
  char name[32];
  snprintf(name, sizeof name, "Y_%02d", g.number);
  return name;
}

// Appends part to def as it is (its CT type kept).
bool addPart(MarkushDef *def, CtTable *part) {
  // Saved and put back so that making it a part does not alter the CT's kind.
  const int kind = part->kind;
  if (!DB_CT_CREATE_MARKUSH_PART(def, part)) return false;
  part->kind = kind;
  return true;
}

// One member made into a part of def; false on failure (member deleted).
bool addMember(Run &run, Level &level, MarkushDef *def, CkpxCtHolder m, std::map<int, int> *valenceCounts, bool first) {
  // Both texts are copied out because m is replaced below, and its attributes go with it.
  const char *xrText = xrStringOf(m.get());
  const std::string xr = xrText != nullptr ? xrText : "";
  const char *coreNameText = ckpxUserValue(m.get(), "CORE_NAME", nullptr);
  const std::string coreName = coreNameText != nullptr ? coreNameText : "";
  std::vector<Attachment> records;
  std::vector<int> keep;
  for (int a = 0; a < m->atomCount; ++a) {
    const CtAtom &atom = m->atoms[a];
    if (isAttachmentPoint(atom))
      records.push_back({atom.neighbourCount > 0 ? atom.neighbours[0].neighbour : -1, a, atom.classValue.number});
    else keep.push_back(a + 1);
  }
  // Members are counted by their number of attachment points. If the first has one and a later one
  // has two, that later one is printed; the next with two is not. This is a notice, and the member
  // is still added.
  int &seen = (*valenceCounts)[(int)records.size()];
  if (seen++ == 0 && !first) {
    fprintf(stderr, "### Ambiguous Valences detected\n");
    std::string text = ckpxTakeText(DB_CT_KPX_GENERATE(m.get()));
    // A failure to write the notice must not fail the run.
    UTL_ERROR_CLEAR();
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
  }
  // After sorting, attach[0] belongs to the lowest R number, attach[1] to the next, and so on into
  // the valence map.
  std::stable_sort(records.begin(), records.end(),
                   [](const Attachment &x, const Attachment &y) { return x.number < y.number; });
  // Has to come before the copy, which leaves the R atoms out.
  fixStereo(m.get(), records);
  std::vector<int> attach;
  if (!records.empty()) {
    int *map = nullptr;
    CkpxCtHolder copy(
        keep.empty() ? DB_CT_CREATE_CT(0, 0)
                     : DB_CT_UTL_COPY_CT(m.get(), (int)keep.size(), keep.data(), &map, DB_CT_UTL_COPY_NAMED_ATTRS));
    if (copy == nullptr) return false;
    for (const Attachment &rec : records) {
      int number = 0;
      // map gives the source atom of each copied atom. For C, R1, O the kept atoms map to {0, 2};
      // R1 sits on atom 0, so attach gets 1. A neighbour that is missing or was itself dropped
      // leaves 0.
      for (int i = 0; i < copy->atomCount && map != nullptr; ++i)
        if (map[i] == rec.neighbour) number = i + 1;
      attach.push_back(number);
    }
    m = std::move(copy);
  }
  if (!xr.empty()) {
    std::string base;
    if (!coreName.empty() && !coreNameBase(level, coreName, &base)) return false;
    // Builds the member as a combinatorial CT of its own and renumbers attach to match it. An
    // empty base makes the nested level read files beside the top core's name.
    CtTable *nested = buildLevel(run, base, m.get(), &attach);
    if (nested == nullptr) return false;
    m.reset(nested);
  }
  if (!records.empty()) {
    std::vector<int> valences(attach.size(), 0);
    char *message = nullptr;
    if (DB_CT_SET_CT_ATTR(m.get(), CtCtValenceMap, (int)attach.size(), attach.data(), valences.data(), &message) == 0)
      return false;
  }
  if (!addPart(def, m.get())) return false;
  // Released after def has taken the part; on the failure path above, the holder still deletes it.
  m.release();
  return true;
}

// Reads the group's file to its end and returns the definition, or null on failure. A file without
// members also gives null, which makeAtom treats as a failure.
MarkushDef *buildCombMarkush(Run &run, Level &level, XrGroup &g) {
  MarkushDef *def = nullptr;
  std::map<int, int> valenceCounts;
  for (bool first = true;; first = false) {
    CtTable *raw = nullptr;
    if (!nextMember(run, level, g.name, &raw)) break;
    CkpxCtHolder member(raw);
    if (member == nullptr) return def;
    if (def == nullptr) {
      // Decided at the first member, before addMember can open nested files that overwrite the
      // run's current name.
      const std::string name = definitionName(run, g);
      def = DB_CT_CREATE_MARKUSH_DEF(run.nameSpace, run.top, name.c_str());
      if (def == nullptr) {
        if (!UTL_ERROR_IS_SET())
          cctRaise("ERROR", "DUPLICATE-MARKUSH-NAME", "BuildCombMarkush", "A DEFINITION NAMED " + name + " EXISTS");
        break;
      }
      // Noted at once so that the caller can find the definition later and drop it.
      run.made->push_back(def);
    }
    if (!addMember(run, level, def, std::move(member), &valenceCounts, first)) break;
  }
  UTL_ERROR_ADD_TRACE("BuildCombMarkush");
  return nullptr;
}

// Fills atomMap for source atom a. The placeholders of one group all map to the same Markush atom,
// so the map is many to one.
bool makeAtom(Run &run, Level &level, int a) {
  XrGroup *g = cctGroupOf(level.groups, a);
  if (g == nullptr) {
    const int n = cctCopyAtom(level.newCt, level.source, a + 1, true, "ProcessCoreAtoms");
    if (n == 0) return false;
    level.atomMap[(size_t)a] = n;
    return true;
  }
  // The first placeholder reached reads the member file and creates the atom; the others reuse it.
  if (g->markushAtom == 0) {
    MarkushDef *def = buildCombMarkush(run, level, *g);
    const int n = def != nullptr ? DB_CT_CREATE_MARKUSH(level.newCt, def->name, nullptr) : 0;
    if (n == 0) return fail("ProcessVariableAtom");
    CtAtom &atom = level.newCt->atoms[n - 1];
    // Links the definition directly when creating the reference by name did not.
    if (atom.markushDef == nullptr) {
      atom.markushDef = def;
      atom.markushDefSerial = def->serial;
    }
    g->markushAtom = n;
  }
  level.atomMap[(size_t)a] = g->markushAtom;
  return true;
}

// Makes the atoms reached from start depth first, neighbours in list order.
bool processAtoms(Run &run, Level &level, int start) {
  if (level.atomMap[(size_t)start] != 0) return true;
  if (!makeAtom(run, level, start)) return fail("ProcessCoreAtoms");
  // Holds an atom and the position of its next neighbour. Using a stack of its own keeps long
  // chains from deepening the call stack.
  std::vector<std::pair<int, int>> stack{{start, 0}};
  while (!stack.empty()) {
    const int a = stack.back().first;
    const CtAtom &atom = level.source->atoms[a];
    if (stack.back().second >= atom.neighbourCount) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before the push below, which may move the stack's entries. If atom
    // 0 has neighbours 1 and 2, and atom 1 leads to 3, the atoms are made in the order 0, 1, 3, 2.
    const int next = atom.neighbours[stack.back().second++].neighbour;
    if (level.atomMap[(size_t)next] != 0) continue;
    if (!makeAtom(run, level, next)) return fail("ProcessCoreAtoms");
    stack.push_back({next, 0});
  }
  return true;
}

// Numbers the Markush atoms' neighbours by the group's R indexes.
void orderAttachments(Level &level) {
  // Runs after the bonds are copied, because it finds a neighbour's R index by comparing bonds
  // through bondMap.
  CtTable *ct = level.newCt;
  for (int n = 0; n < ct->atomCount; ++n) {
    CtAtom &atom = ct->atoms[n];
    // With fewer than two neighbours there is nothing to order, and an atom that already has a
    // declared order keeps it.
    if (atom.atomClass != CtAtomMarkushRef || atom.declaredOrderCount != 0 || atom.neighbourCount < 2) continue;
    const XrGroup *group = nullptr;
    for (const XrGroup &g : level.groups)
      if (g.markushAtom == n + 1) group = &g;
    if (group == nullptr) continue;
    int set = 0;
    for (int k = 0; k < atom.neighbourCount; ++k)
      for (int m = 0; m < group->maxR; ++m) {
        // From R index to source bond to new bond; an index the XR string did not give holds -1
        // and matches nothing.
        const int source = group->rBond[(size_t)m];
        const int made = source >= 0 ? level.bondMap[(size_t)source] : 0;
        if (made != 0 && atom.neighbours[k].bond == &ct->bonds[made - 1]) {
          atom.neighbours[k].order = m + 1;
          set++;
          break;
        }
      }
    atom.declaredOrderCount = (unsigned short)set;
    // If the bond to R2 was made before the one to R1, the orders read 2, 1 and the sort puts R1
    // first.
    std::stable_sort(atom.neighbours, atom.neighbours + atom.neighbourCount,
                     [](const CtNeighbour &x, const CtNeighbour &y) { return x.order < y.order; });
  }
}

// Builds the new CT in a fixed order: groups, atoms, bonds, then attachment numbers and neighbour
// order, since each step reads the maps filled before it. The caller owns the result.
CtTable *buildLevelOf(Run &run, Level &level, const std::string &name, CtTable *s, std::vector<int> *attach) {
  const char *xr = xrStringOf(s);
  if (xr == nullptr) {
    cctRaise("FATAL", "NO_XR_STRING", "GenerateCombinatorialCt");
    return nullptr;
  }
  level.source = s;
  if (!cctParseXrString(xr, s, &level.groups)) return nullptr;
  CkpxCtHolder newCt(DB_CT_CREATE_CT(s->atomCount, s->bondCount));
  if (newCt == nullptr) return nullptr;
  level.newCt = newCt.get();
  // Returned before the top CT is chosen, so an empty source never becomes the owner of the
  // namespace.
  if (s->atomCount == 0) return newCt.release();
  if (run.top == nullptr) {
    run.top = newCt.get();
    run.nameSpace = DB_CT_CREATE_NAMESPACE(newCt.get(), nullptr);
    if (run.nameSpace == nullptr) return nullptr;
  }
  level.atomMap.assign((size_t)s->atomCount, 0);
  level.bondMap.assign((size_t)s->bondCount, 0);
  level.baseName = name.empty() ? run.topBase : name;
  // Starting from each atom in turn reaches separate fragments too; atoms already made return at
  // once.
  for (int a = 0; a < s->atomCount; ++a)
    if (!processAtoms(run, level, a)) return nullptr;
  for (int b = 0; b < s->bondCount; ++b) {
    const CtBond &bond = s->bonds[b];
    if (level.bondMap[(size_t)b] != 0) continue;
    // When two placeholders share Markush atom 3, the bonds of both end at atom 3, which gives it
    // its several neighbours.
    const int a1 = level.atomMap[(size_t)bond.atom1], a2 = level.atomMap[(size_t)bond.atom2];
    if (!ckpxCopyBondInto(newCt.get(), a1 - 1, a2 - 1, s, b + 1)) {
      UTL_ERROR_ADD_TRACE("ProcessCoreBonds");
      return nullptr;
    }
    // The new bond is the last one, so the count is its 1-based number.
    level.bondMap[(size_t)b] = newCt->bondCount;
  }
  // Translates the caller's 1-based attachment atoms to the new CT. One that sat on a placeholder
  // moves to the Markush atom, and 0 stays 0.
  for (int &atom : *attach) atom = atom >= 1 && atom <= s->atomCount ? level.atomMap[(size_t)atom - 1] : 0;
  orderAttachments(level);
  return newCt.release();
}

CtTable *buildLevel(Run &run, const std::string &name, CtTable *s, std::vector<int> *attach) {
  Level level;
  CtTable *ct = buildLevelOf(run, level, name, s, attach);
  // Done here rather than left to the destructor, so that the file's name leaves the stack after a
  // failure as well.
  if (level.memberFile != nullptr) closeMemberFile(run, level);
  if (ct == nullptr) UTL_ERROR_ADD_TRACE("GenerateCombinatorialCt");
  return ct;
}

}  // namespace

// Splits at ";" and appends to groups; "3,X1;7,X2R2=5;" has a last empty entry that is passed
// over. xr must not be null. On failure, groups may hold the entries read before the bad one.
bool cctParseXrString(const char *xr, CtTable *core, std::vector<XrGroup> *groups) {
  std::string copy = xr;
  size_t start = 0;
  for (;;) {
    const size_t end = copy.find(';', start);
    if (!parseEntry(copy.substr(start, end - start), core, groups)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Returns a CT the caller owns. The core stays the caller's, though the conversions below work on
// it directly. A null core returns null without raising an error.
CtTable *cctGenerateCct(const char *coreName, CtTable *core, const char *ctName, std::vector<MarkushDef *> *made) {
  if (coreName == nullptr) {
    cctRaise("FATAL", "NO-CORE-NAME", "DB_CT_CCT_GENERATE_CCT");
    UTL_ERROR_ADD_TRACE("DB_CT_CCT_GENERATE_CCT");
    return nullptr;
  }
  if (core == nullptr) return nullptr;
  // Neither conversion is required to succeed. Clearing the error matters, because nextMember
  // takes an error found at the end of a file for a read failure.
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(core)) UTL_ERROR_CLEAR();
  if (!DB_CT_UTL_CHIRAL_CONVERT_ALL(core, 0, 2)) UTL_ERROR_CLEAR();
  std::vector<MarkushDef *> local;
  Run run;
  run.topBase = coreName;
  // Without a list from the caller the definitions are still recorded, in one that ends with this
  // call.
  run.made = made != nullptr ? made : &local;
  std::vector<int> none;
  CkpxCtHolder ct(buildLevel(run, coreName, core, &none));
  // A result that cannot be named is discarded like a failed build.
  if (ct != nullptr && ctName != nullptr && ctName[0] != '\0' && DB_CT_SET_CT_ATTR(ct.get(), CtCtName, ctName) == 0)
    ct.reset();
  if (ct == nullptr) {
    // The definitions went with the discarded CT, so their pointers must not reach the caller.
    run.made->clear();
    UTL_ERROR_ADD_TRACE("DB_CT_CCT_GENERATE_CCT");
  }
  return ct.release();
}

extern "C" {

// The generated definitions stay in the returned CT, and no list of them is handed out.
KPX_API CtTable *DB_CT_CCT_GENERATE_CCT(const char *coreName, CtTable *core, const char *ctName) {
  return utlGuardAlloc("DB_CT_CCT_GENERATE_CCT", nullptr,
                       [&] { return cctGenerateCct(coreName, core, ctName, nullptr); });
}

}  // extern "C"
