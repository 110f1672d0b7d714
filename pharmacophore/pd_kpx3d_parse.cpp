// The KPX3D parser's driver: the entry points, the global macro files, blank
// stripping, the statement dispatcher and the marking of the failing place.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "pd_kpx3d_internal.h"

namespace {

// Turns KPX3D text into a pharmacophore. White space outside quotes is stripped first, then a loop
// reads one keyword at a time and hands it to a statement parser, which moves the shared cursor on
// and fills the shared query. The global macro files run through the same parser before a query's
// own text, so parsing nests once. Outcomes use two channels: a return of 0 is a failure reported
// through the error stack, while 1 with a message is faulty text, shown with the failing place
// marked. Everything lives in the one state from kpx3dState(), so the order of resets and loads
// matters.
const char kMacrosFile[] = "kpx3d_macros.def";
const char kKorvaneMacrosFile[] = "kpx3d_Korvane_macros.def";
const char kUnknownError[] = "Unknown Error- report to Quarvel Inc Support";
const char kNoText[] = "No KPX/3D found";
const char kExpectedStatement[] = "Expected a macro, macro reference, feature, constraint, or directive";

// The matching row itself is passed to its parser, which is how one function serves several
// statements: CENTROID and PLANE both reach dbPdParseFeature and differ only in the row's values.
// A keyword that is missing here is not an error at this point but is taken as a macro reference.
const Kpx3dStatement kStatements[] = {
    {"ANGLE", dbPdParseConstraint, PdConstraintAngle, "an Angle", 0},
    {"CENTER_OF_MASS", dbPdParseFeature, PdFeatureCenterOfMass, "a Center_of_mass", 13},
    {"CENTROID", dbPdParseFeature, PdFeatureCentroid, "a Centroid", 13},
    {"CONTAINING", dbPdParseVolume, PdVolumeContaining, "a Containing", 0},
    {"DISTANCE", dbPdParseConstraint, PdConstraintDistance, "a Distance", 0},
    {"DEFAULTS", dbPdParseDefaults, 0, nullptr, 0},
    {"DEFINE", dbPdParseMacro, 0, nullptr, 0},
    {"DEPENDENCY", dbPdParseDirective, PdDirectiveDependency, "Dependency", 0},
    {"EXCLUSION", dbPdParseVolume, PdVolumeExclusion, "an Exclusion", 0},
    {"EXTENSION", dbPdParseFeature, PdFeatureExtension, "an Extension", 93},
    {"FRAGMENT", dbPdParseFeature, PdFeatureFragment, "a Fragment", 1},
    {"LINE", dbPdParseFeature, PdFeatureLine, "a Line", 69},
    {"NORMAL", dbPdParseFeature, PdFeatureNormal, "a Normal", 29},
    {"OR", dbPdParseFeature, PdFeatureOr, "an Or", 76},
    {"PARTIAL_MATCH", dbPdParseDirective, PdDirectivePartialMatch, "Partial_Match", 0},
    {"PLANE", dbPdParseFeature, PdFeaturePlane, "a Plane", 5},
    {"SPATIAL_BOND", dbPdParseSpatialBond, 0, nullptr, 0},
    {"SPATIAL_CAP", dbPdParseSpatial, PdSpatialCap, "Spatial_cap", 288},
    {"SPATIAL_CONNECTIVITY", dbPdParseSpatialConnectivity, 0, nullptr, 0},
    {"SPATIAL_GROUP", dbPdParseSpatialGroup, 0, nullptr, 0},
    {"SPATIAL_LINE", dbPdParseSpatial, PdSpatialLine, "Spatial_line", 288},
    {"SPATIAL_PLANE", dbPdParseSpatial, PdSpatialPlane, "Spatial_plane", 32},
    {"SPATIAL_POINT", dbPdParseSpatial, PdSpatialPoint, "Spatial_Point", 0},
    {"SURFACE", dbPdParseVolume, PdVolumeSurface, "a Surface", 0},
    {"TETRAHEDRAL", dbPdParseFeature, PdFeatureTetrahedral, "a Tetrahedral", 85},
    {"TORUS", dbPdParseSpatial, PdSpatialTorus, "Torus", 34},
};
// Any other identifier names a macro.
const Kpx3dStatement kMacroReference = {nullptr, dbPdParseMacroRef, 0, nullptr, 0};

// Compares whole words exactly, so the order of rows does not matter and SPATIAL_LINE cannot be
// taken for LINE. The fallback row has a null keyword and must stay out of the table, since
// comparing a std::string with a null pointer is undefined.
const Kpx3dStatement &findStatement(const std::string &keyword) {
  for (const Kpx3dStatement &statement : kStatements)
    if (keyword == statement.keyword) return statement;
  return kMacroReference;
}

}  // namespace

// The pointer at must lie within text, because the two form the range that is copied. With text
// LINE[x] and at on the x, the result is LINE[****Error****x]. The flag is lowered first and
// raised only after the copy succeeds, so a failed allocation never presents a half-built text as
// valid.
int kpx3dMarkText(const char *text, const char *at) {
  Kpx3dParserState &s = kpx3dState();
  s.hasMarkedText = false;
  const bool copied = utlGuardAlloc("dbPdGetErrorKpx3d", false, [&] {
    s.markedText.assign(text, at);
    s.markedText += "****Error****";
    s.markedText += at;
    return true;
  });
  if (!copied) return kpx3dFail("dbPdGetErrorKpx3d");
  s.hasMarkedText = true;
  return 1;
}

namespace {

// The text marked at the cursor; a marking made by a nested expansion stays.
int dbPdGetErrorKpx3d(const char *text) {
  Kpx3dParserState &s = kpx3dState();
  if (s.hasMarkedText && !s.markedText.empty()) return 1;
  return kpx3dMarkText(text, s.cursor);
}

}  // namespace

// Returns 1 for faulty text as well as for success, so a caller must look at s.message afterwards;
// 0 is a failure. The text must already be stripped, as nothing here skips blanks between
// statements. The shared cursor is set and not restored.
int dbPdKpx3dParse(const char *text) {
  Kpx3dParserState &s = kpx3dState();
  s.cursor = text;
  s.keywordEnd = nullptr;
  if (*text == '\0') return 1;
  for (;;) {
    char c = *s.cursor;
    // A letter is required before the identifier is read, so below only a negative result needs
    // handling. The explicit ranges keep the test independent of the locale, unlike isalpha.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      kpx3dSyntax(kExpectedStatement);
    } else {
      int got = dbPdGetIdentifier();
      if (got < 0) return kpx3dFail("dbPdKpx3dParse");
      s.keywordEnd = s.cursor;
      const Kpx3dStatement &statement = findStatement(s.token);
      if (!statement.parse(statement)) return kpx3dFail("dbPdKpx3dParse");
    }
    // Tested before the end of text, so a statement that runs out of input is still reported and
    // marked instead of passing as complete.
    if (s.message != nullptr) return dbPdGetErrorKpx3d(text) ? 1 : kpx3dFail("dbPdKpx3dParse");
    if (*s.cursor == '\0') return 1;
  }
}

// Appends to *stripped without clearing it, so callers pass an empty string. Quotes are kept for
// the later string reader: LINE [ NAME = "a b" ] becomes LINE[NAME="a b"]. There is no escape
// character; every quote toggles the state, and after an unclosed one all remaining blanks are
// kept.
bool dbPdStripWhite(const char *text, std::string *stripped) {
  auto strip = [&] {
    stripped->reserve(strlen(text) + 2);
    bool quoted = false;
    for (const char *c = text; *c != '\0'; ++c) {
      if (*c == '"') quoted = !quoted;
      else if (!quoted && isspace(static_cast<unsigned char>(*c))) continue;
      *stripped += *c;
    }
    return true;
  };
  return utlGuardAllocElse("dbPdStripWhite", strip, [] {
    UTL_ERROR_ADD_TRACE("dbPdStripWhite");
    return false;
  });
}

namespace {

// Swapping with an empty temporary gives the memory back, which clear() need not do. The marked
// text is left alone because the caller's marked pointer refers to it after the return.
void releaseScratch() {
  Kpx3dParserState &s = kpx3dState();
  std::vector<PdItemRef>().swap(s.items);
  std::vector<int>().swap(s.elements);
  std::vector<double>().swap(s.coordinates);
  std::vector<double>().swap(s.numbers);
}

// The push and pop keep an error raised by the destroy from replacing the one already being
// reported.
void destroyQuietly(PdPharmacophore *query) {
  UTL_ERROR_PUSH();
  DB_PD_DESTROY_PHARMACOPHORE(query);
  UTL_ERROR_POP();
}

// An error left over from earlier would be mistaken for one of this call, so the entry points
// print it and refuse to run.
bool errorPending(const char *function) {
  if (!UTL_ERROR_IS_SET()) return false;
  UTL_ERROR_PRINT(stderr);
  fprintf(stderr, "ERROR: %s called with error already set.\n", function);
  return true;
}

// Declared ahead because the calls form a circle: this parser loads the global macros, and loading
// a macro file calls this parser.
int dbPdKpx3dParseText(const char *text, PdPharmacophore **query, const char **message, const char **marked);

// Callback for the file loader; arg is the std::string that collects the text. The guard turns a
// failed allocation into 0, so no exception passes through the loader.
int collectLine(char *line, void *arg) {
  return utlGuardAlloc("dbPdGlobalDefsReadOneRecord", 0, [&] {
    *static_cast<std::string *>(arg) += line;
    return 1;
  });
}

// Reads and parses one macro file into *slot; its syntax message comes back
// through message and marked. The tables directory's file comes first: a
// file in the working directory must not redefine every query's macros.
int loadMacroFile(const char *name, PdPharmacophore **slot, const char **message, const char **marked) {
  static const char kFunction[] = "dbPdGetGlobalDefs";
  std::string path, text;
  auto read = [&] {
    const char *spec = UTL_TABLES_FILESPEC(name);
    FILE *probe = nullptr;
    if (spec != nullptr) {
      path = spec;
      // Opened only to learn whether the file can be read. The stream is closed again below and
      // the loader gets the path.
      probe = fopen(path.c_str(), "r");
    }
    if (probe == nullptr) {
      // Saved because the second fopen may overwrite errno, while perror should explain why the
      // tables directory's file could not be opened.
      int tablesErrno = errno;
      probe = fopen(name, "r");
      if (probe == nullptr) {
        if (spec == nullptr) return kpx3dFail(kFunction);
        errno = tablesErrno;
        perror(path.c_str());
        UTL_ERROR_SET("PD", "KPX3D", "FATAL", "OPEN_FAILED", kFunction);
        UTL_ERROR_SET_MESSAGE(path.c_str());
        return kpx3dFail(kFunction);
      }
      // An error still set here would make errorPending refuse the parse of this file.
      UTL_ERROR_CLEAR();  // no tables directory, but the working directory has the file
      path = name;
    }
    fclose(probe);
    if (DB_CT_LOAD_DEF_FILE(path.c_str(), &text, 1, collectLine) <= 0) return kpx3dFail(kFunction);
    return 1;
  };
  if (!utlGuardAllocElse(kFunction, read, [] { return kpx3dFail(kFunction); })) return 0;
  // A file of comments only holds no macros; it is no faulty text.
  bool empty = true;
  for (char c : text) empty = empty && isspace(static_cast<unsigned char>(c));
  if (empty) return 1;
  if (!dbPdKpx3dParseText(text.c_str(), slot, message, marked)) {
    *slot = nullptr;
    return kpx3dFail(kFunction);
  }
  return 1;
}

}  // namespace

// The loaded flags are raised before loading. This ends the recursion, since the file's own parse
// calls back here, and it also means a file is tried only once. A faulty file returns 1 with
// *message set. *marked is written only when a file is parsed, so callers initialise it.
int dbPdGetGlobalDefs(const char **message, const char **marked) {
  Kpx3dParserState &s = kpx3dState();
  *message = nullptr;
  if (errorPending("dbPdGetGlobalDefs")) return kpx3dFail("dbPdGetGlobalDefs");
  if (!s.macrosLoaded) {
    s.macrosLoaded = 1;
    int korvane = s.korvane;
    s.korvane = 0;  // the first file's own parse must not load the second
    int ok = loadMacroFile(kMacrosFile, &s.globalMacros, message, marked);
    s.korvane = korvane;
    if (!ok) return 0;
  }
  // Checked on every call, so switching the option on after the first file was loaded still brings
  // in the second one at the next parse.
  if (*message == nullptr && s.korvane && !s.korvaneMacrosLoaded) {
    s.korvaneMacrosLoaded = 1;
    if (!loadMacroFile(kKorvaneMacrosFile, &s.globalKorvaneMacros, message, marked)) return 0;
  }
  return 1;
}

namespace {

// Each output pointer may be null. On success *message is null and the caller owns *query; on
// faulty text *query is null and *message tells why; on a failure after the resets *message stays
// at the unknown error. *marked points into the shared state and must be used before the next
// parse.
int dbPdKpx3dParseText(const char *text, PdPharmacophore **queryOut, const char **messageOut, const char **markedOut) {
  static const char kFunction[] = "DB_PD_KPX3D_PARSE";
  Kpx3dParserState &s = kpx3dState();
  if (errorPending(kFunction)) return 0;
  PdPharmacophore *unused = nullptr;
  const char *unusedText = nullptr;
  PdPharmacophore **query = queryOut != nullptr ? queryOut : &unused;
  const char **message = messageOut != nullptr ? messageOut : &unusedText;
  const char **marked = markedOut != nullptr ? markedOut : &unusedText;
  s.queryKind = 0;
  *query = nullptr;
  s.query = nullptr;
  *message = kUnknownError;
  s.message = nullptr;
  s.hasMarkedText = false;
  *marked = nullptr;

  const char *failure = nullptr;
  PdPharmacophore *q = nullptr;
  std::string stripped;
  int result = 1;
  if (text == nullptr) {
    failure = kNoText;
  } else {
    const char *fileMessage = nullptr, *fileMarked = nullptr;
    // Must precede the setting of s.query, since parsing a macro file resets the same state and
    // leaves s.query null. When that file is faulty, its marking is still in the state and is what
    // *marked shows.
    if (!dbPdGetGlobalDefs(&fileMessage, &fileMarked)) return kpx3dFail(kFunction);
    if (fileMessage != nullptr) {
      failure = fileMessage;
    } else if ((q = DB_PD_CREATE_PHARMACOPHORE()) == nullptr) {
      return kpx3dFail(kFunction);
    } else if (!dbPdStripWhite(text, &stripped)) {
      result = kpx3dFail(kFunction);
    } else if (stripped.empty()) {
      failure = kNoText;
    } else {
      s.query = q;
      s.defaultCt = -1;
      s.macroRefId = -1;
      int ok = 0;
      const char *checkMessage = nullptr;
      if (!dbPdKpx3dParse(stripped.c_str())) {
        result = kpx3dFail(kFunction);
      } else if (s.message != nullptr) {
        failure = s.message;
      } else if (!DB_PD_CHECK(q, &ok, &checkMessage)) {
        result = kpx3dFail(kFunction);
      } else if (!ok) {
        failure = checkMessage;
      } else {
        *query = q;
        *message = nullptr;
        // Ownership has passed to the caller; clearing q keeps the cleanup below from destroying
        // the result.
        q = nullptr;
      }
    }
  }
  if (q != nullptr) destroyQuietly(q);
  s.query = nullptr;
  if (result && failure != nullptr) {
    *message = failure;
    *marked = s.hasMarkedText ? s.markedText.c_str() : "";
  }
  releaseScratch();
  if (queryOut == nullptr && *query != nullptr) destroyQuietly(*query);  // nowhere to hand it
  return result;
}

}  // namespace

KPX_API int DB_PD_KPX3D_PARSE(const char *text, PdPharmacophore **query, const char **message, const char **marked) {
  return dbPdKpx3dParseText(text, query, message, marked);
}

KPX_API int DB_PD_KPX3D_PARSE_KORVANE(int on) { return kpx3dState().korvane = on; }

// The list is built once and kept in the state, so the caller must not free it. It covers only the
// first macro file, not the Korvane one. *names is left untouched when there are no names.
KPX_API int DB_PD_GET_GLOBAL_DEF_NAMES(int *count, char ***names, const char **message, const char **marked) {
  static const char kFunction[] = "DB_PD_GET_GLOBAL_DEF_NAMES";
  Kpx3dParserState &s = kpx3dState();
  if (errorPending(kFunction)) return 0;
  const char *fileMessage = nullptr, *fileMarked = nullptr;
  if (!dbPdGetGlobalDefs(&fileMessage, &fileMarked)) return kpx3dFail(kFunction);
  if (message != nullptr) *message = fileMessage;
  if (marked != nullptr) *marked = fileMarked;
  int none = 0;
  if (count == nullptr) count = &none;
  *count = 0;
  const PdPharmacophore *macros = s.globalMacros;
  if (macros == nullptr) return 1;
  // A negative count means the list is not built yet. It stays negative if building fails, so the
  // next call tries again.
  if (s.globalNameCount < 0) {
    const bool listed = utlGuardAllocElse(
        kFunction,
        [&] {
          for (int i = 0; i < macros->macros.count; ++i)
            if (pdInUse(macros->macros.records[i])) s.globalNames.emplace_back(macros->macros.records[i].name);
          // A separate pass, because a growing vector moves its strings and would leave earlier
          // character pointers dangling.
          for (std::string &name : s.globalNames) s.globalNamePointers.push_back(&name[0]);
          return true;
        },
        [&] {
          s.globalNames.clear();
          s.globalNamePointers.clear();
          return false;
        });
    if (!listed) return kpx3dFail(kFunction);
    s.globalNameCount = static_cast<int>(s.globalNames.size());
  }
  *count = s.globalNameCount;
  if (s.globalNameCount > 0 && names != nullptr) *names = s.globalNamePointers.data();
  return 1;
}
