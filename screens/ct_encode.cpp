// Donor and acceptor encoding of a structure for holograms: in a copy, every
// atom that a donor or acceptor pattern of the global KPX3D macro file
// finds becomes a Markush reference whose definition offers the element and
// the pseudo-atoms Don and Acc.
#include <errno.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/screens.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

const char kMacrosFile[] = "kpx3d_macros.def";
const char kMarkerDefinitions[] =
    "{Zdao:Don|Acc|O}{Zdan:Don|Acc|N}{Zdas:Don|Acc|S}          {Zacco:Acc|O}{Zaccn:Acc|N}{Zaccs:Acc|S}          "
    "{Zdono:Don|O}{Zdonn:Don|N}{Zdons:Don|S}";

struct EncodeEntry {
  std::string text;
  int atom = 0;  // pattern atom from 1
  CtTable *ct = nullptr;
  DbSrch2Pattern *pattern = nullptr;
};

enum class EncodeStatus { NotInitialised, Ready, Unavailable };

// Built by the first call and kept for the process; a failed set-up is not
// tried again.
struct EncodeState {
  EncodeStatus status = EncodeStatus::NotInitialised;
  std::vector<EncodeEntry> donors, acceptors;
  DbSrch2SrchCtrl ctrl{};
  CtTable *markers = nullptr;
};

EncodeState &encodeState() {
  static UtlLifelong<EncodeState> state;
  return state.object;
}

// A logical line with its white space removed outside double quotes.
std::string squeezed(const char *line) {
  std::string out;
  bool quoted = false;
  for (const char *p = line; *p != '\0'; ++p) {
    if (*p == '"') quoted = !quoted;
    if (quoted || !isspace((unsigned char)*p)) out += *p;
  }
  return out;
}

bool startsWith(const std::string &line, const char *prefix) { return line.compare(0, strlen(prefix), prefix) == 0; }

// The macro file of the tables directory, else the working directory's: a
// file in the working directory must not redefine the shipped patterns.
FILE *openMacros() {
  const char *spec = UTL_TABLES_FILESPEC(kMacrosFile);
  std::string path = spec != nullptr ? spec : "";
  FILE *file = spec != nullptr ? fopen(path.c_str(), "r") : nullptr;
  if (file != nullptr) return file;
  const int tablesErrno = errno;
  file = fopen(kMacrosFile, "r");
  if (file != nullptr) {
    UTL_ERROR_CLEAR();  // no tables directory, but the working directory has the file
    return file;
  }
  if (spec != nullptr) {
    errno = tablesErrno;
    perror(path.c_str());
  }
  UTL_ERROR_CLEAR();
  return nullptr;
}

// dbCtEncodeReadMacros: the centroid patterns of the donor and acceptor
// blocks.
bool readMacros(EncodeState &s) {
  UTL_ERROR_CLEAR();
  FILE *file = openMacros();
  if (file == nullptr) return false;
  std::vector<std::string> lines;
  UTL_SCAN_PUSH();
  char *line = nullptr;
  while (UTL_SCAN_GETS(file, "\\", "#", &line) >= 0) lines.push_back(squeezed(line));
  UTL_SCAN_POP();
  fclose(file);
  std::vector<EncodeEntry> *block = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (block == nullptr) {
      if (startsWith(l, "define::Donor_Atom")) block = &s.donors;
      if (startsWith(l, "define::Acceptor_Atom")) block = &s.acceptors;
      continue;
    }
    if (startsWith(l, "end_define")) {
      block = nullptr;
      continue;
    }
    if (!startsWith(l, "centroid")) continue;
    const std::string kpx = i + 1 < lines.size() ? lines[i + 1] : "";
    const std::string features = i + 2 < lines.size() ? lines[i + 2] : "";
    i += 2;
    if (!startsWith(kpx, "kpx=") || !startsWith(features, "features=")) continue;
    EncodeEntry entry;
    entry.text = kpx.substr(4);
    if (!entry.text.empty() && entry.text.back() == ';') entry.text.pop_back();
    entry.atom = atoi(features.c_str() + 9);
    if (entry.text.empty() || entry.atom == 0) continue;
    block->push_back(entry);
  }
  return true;
}

void compile(EncodeState &s, std::vector<EncodeEntry> &entries) {
  for (EncodeEntry &e : entries) {
    e.ct = DB_IMPORT_KPX(e.text.c_str());
    if (e.ct == nullptr || !DB_SRCH2_OPEN_PATTERN(e.ct, &s.ctrl, &e.pattern)) e.pattern = nullptr;
    UTL_ERROR_CLEAR();  // an entry without a pattern finds nothing
  }
}

void initialise(EncodeState &s) {
  s.status = EncodeStatus::Ready;
  if (!DB_CT_UTL_INIT_MARKUSH_DEFS()) UTL_ERROR_CLEAR();
  s.ctrl = DbSrch2SrchCtrl{};
  s.ctrl.hitMode = DbSrch2HitsAllToo;
  s.ctrl.compareCharges = 1;
  s.ctrl.compareIsotopes = 1;
  s.ctrl.stereoMode = 1;
  s.ctrl.markushExpansion = 2;
  if (!readMacros(s)) s.status = EncodeStatus::Unavailable;
  compile(s, s.donors);
  compile(s, s.acceptors);
  char *message = nullptr, *marked = nullptr;
  s.markers = DB_IMPORT_KPX_WERR(kMarkerDefinitions, &message, &marked);
  if (s.markers == nullptr) {
    fprintf(stderr, "Failed to read in encoded definitions.\n");
    fprintf(stderr, "%s\n%s\n%s\n", kMarkerDefinitions, message != nullptr ? message : "",
            marked != nullptr ? marked : "");
    UTL_ERROR_CLEAR();
    s.status = EncodeStatus::Unavailable;
    return;
  }
  if (!DB_CT_MARKUSH_PROMOTE_DEFS(s.markers)) UTL_ERROR_CLEAR();
}

// The marker name of a pattern atom: prefix and the atom's name with its
// first letter in lower case ("Zdon" and O: "Zdono").
std::string markerName(const char *prefix, const EncodeEntry &e) {
  std::string name = prefix;
  if (e.atom > e.ct->atomCount) return name;
  char *atomName = DB_CT_GET_ATOMP_NAME(&e.ct->atoms[e.atom - 1]);
  if (atomName != nullptr) {
    std::string text = atomName;
    UTL_DMEM_FREE(atomName, __FILE__, __LINE__);
    if (!text.empty()) text[0] = (char)tolower((unsigned char)text[0]);
    name += text;
  }
  return name;
}

bool isReference(const CtTable *ct, int atom) { return ct->atoms[atom].atomClass == CtAtomMarkushRef; }

// Marks the atoms the entries find; false when the structure cannot be
// searched or memory runs out.
bool mark(std::vector<EncodeEntry> &entries, bool donor, CtTable *structure, CtTable *copy) {
  for (EncodeEntry &e : entries) {
    if (e.pattern == nullptr) continue;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(e.pattern, structure, 0);
    if (hits == nullptr) return false;
    const std::string name = markerName(donor ? "Zdon" : "Zacc", e);
    bool ok = true;
    for (int h = 0; ok && h < DB_SRCH2_GET_HIT_COUNT(hits); ++h) {
      const int a = DB_SRCH2_GET_ATOM_MAPPING(e.atom, hits, h, 0) - 1;
      if (a < 0 || a >= copy->atomCount || isReference(structure, a)) continue;
      if (!isReference(copy, a)) {
        ok = DB_CT_ALTER_ATOM_TO_MARKUSH(copy, a + 1, name.c_str()) != 0;
        continue;
      }
      const char *current = copy->atoms[a].classValue.name;
      if (donor || current == nullptr || strncmp(current, "Zdon", 4) != 0 || strlen(current) < 5) continue;
      const std::string both = std::string("Zda") + current[4];
      ok = DB_CT_ALTER_ATOM_TO_MARKUSH(copy, a + 1, both.c_str()) != 0;
    }
    DB_SRCH2_FREE_HITS(hits);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" {

KPX_API CtTable *DB_CT_ENCODE_DA(CtTable *ct) {
  static const char kFn[] = "DB_CT_ENCODE_DA";
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "HOLO", "ERROR", "INVALID_CT", kFn);
    return nullptr;
  }
  EncodeState &s = encodeState();
  bool ready = utlGuardAllocElse(
      kFn,
      [&] {
        if (s.status == EncodeStatus::NotInitialised) initialise(s);
        return true;
      },
      [&] {
        s.status = EncodeStatus::Unavailable;
        return false;
      });
  if (!ready) return nullptr;
  if (s.status == EncodeStatus::Unavailable) return ct;
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 0);
  bool ok = copy != nullptr;
  ok = utlGuardAlloc(kFn, false,
                     [&] { return ok && mark(s.donors, true, ct, copy) && mark(s.acceptors, false, ct, copy); });
  // Binds the markers by name; a marker without a definition stays unbound,
  // which is no failure.
  if (ok) {
    char *unbound = nullptr;
    DB_CT_CONNECT_REFERENCES(copy, copy, nullptr, &unbound);
    if (!DB_CT_UTL_CLASSIFY_MARKUSHES(copy) && !UTL_ERROR_IS("OUT_OF_MEMORY")) UTL_ERROR_CLEAR();
    ok = !UTL_ERROR_IS("OUT_OF_MEMORY");
  }
  if (ok) return copy;
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(copy);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE(kFn);
  return nullptr;
}

}  // extern "C"
