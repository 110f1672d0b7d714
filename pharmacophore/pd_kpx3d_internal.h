// The KPX3D parser's shared state and readers.
//
// Text. DB_PD_KPX3D_PARSE strips every blank outside double quotes from its
// text; the dispatcher, the markings and the messages see only that stripped
// copy, which lives on the parse's own stack frame (a macro file's parse,
// nested inside the first parse of the process, has its own).
//
// Statements. The dispatcher reads a keyword and looks it up in a table of
// statements (keyword, parser, record type, label for messages, item mask);
// every statement parser reads from the cursor up to and past its closing
// "]". Keys of items are case-insensitive prefixes tested in each parser's
// order, so a longer key comes before a key that is its prefix.
//
// Result convention of every parser and reader below: 0 only with a library
// error pending (no memory, a refused setter), after adding its own name to
// the trace; a problem of the text sets `message` and returns 1, and the
// dispatcher then marks the cursor and stops. Readers that may find nothing
// say so without a message; their caller words it.
//
// Module state: one Kpx3dParserState for the process, because the statement
// parsers share it and a macro file's parse runs inside a parse. The token,
// string, message and marked-text buffers, the global macro queries and their
// name list are kept for the process, all but the two queries off the
// tracked heap; the scratch lists are emptied at the end of every parse.
#ifndef KPXCHEM_PHARMACOPHORE_PD_KPX3D_INTERNAL_H
#define KPXCHEM_PHARMACOPHORE_PD_KPX3D_INTERNAL_H

#include <string>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"

inline constexpr int kKpx3dMessageSize = 512;

struct Kpx3dParserState {
  PdPharmacophore *query = nullptr;  // the query being filled
  const char *cursor = nullptr;      // in the stripped text
  const char *keywordEnd = nullptr;  // just behind the last statement keyword
  int keywordLength = 0;             // of the item key last matched
  const char *message = nullptr;     // NULL while the text is acceptable
  bool hasMarkedText = false;        // markedText holds the last marking
  std::string markedText;
  char messageBuffer[kKpx3dMessageSize] = {};
  char nameMessageBuffer[kKpx3dMessageSize] = {};  // duplicate and missing names
  std::string token;                               // last identifier, upper-cased
  std::string string;                              // last text value (a surface file path)
  int queryKind = 0;                               // 0 none yet, 1 screen-definition options, 2 3D-query options
  int macroRefId = -1;                             // macro reference being expanded, -1 none
  int defaultCt = -1;                              // structure of DEFAULTS[KPX=...], -1 none
  int macroDepth = 0;                              // macro expansions running, one inside the other
  int macroExpansions = 0;                         // under the outermost reference running
  // Lists of the statement being read.
  std::vector<PdItemRef> items;
  std::vector<int> elements;
  std::vector<double> coordinates;  // 3 per point
  std::vector<double> numbers;
  int korvane = 0;
  int macrosLoaded = 0;
  int korvaneMacrosLoaded = 0;
  PdPharmacophore *globalMacros = nullptr;
  PdPharmacophore *globalKorvaneMacros = nullptr;
  int globalNameCount = -1;  // -1 until the name list is built
  std::vector<std::string> globalNames;
  std::vector<char *> globalNamePointers;
};

Kpx3dParserState &kpx3dState();

// One statement of the dispatcher's table.
struct Kpx3dStatement {
  const char *keyword;
  int (*parse)(const Kpx3dStatement &statement);
  int type;           // record type the statement creates
  const char *label;  // fills "%s" of its messages
  int mask;           // items a feature or spatial statement takes
};

// ---- Messages and failures -------------------------------------------------------
// Sets the message (a literal, or formatted into the message buffer); 1.
int kpx3dSyntax(const char *message);
int kpx3dSyntaxf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Adds function to the trace of the pending error; 0.
int kpx3dFail(const char *function);

// ---- Readers (each advances the cursor over what it read) --------------------------
// The item key at the cursor, case ignored; records its length.
bool kpx3dKey(const char *key);
// An "=" at the cursor.
bool kpx3dEquals();
// True at ";", "]" or the end of the text.
bool kpx3dAtItemEnd();
// A letter followed by letters, digits, "'", "$" and "_", upper-cased into the
// token buffer: 1, 0 when the cursor is on no letter, -1 when memory runs out.
int dbPdGetIdentifier();
enum Kpx3dCount { kKpx3dNoDigits, kKpx3dCountRead, kKpx3dCountTooLarge };
// A run of decimal digits as a non-negative int.
Kpx3dCount kpx3dCount(int *value);
// An optional "-", digits, an optional "." with digits; at least one digit.
bool kpx3dNumber(double *value);
// An optional "(", three numbers separated by ",", the ")" when "(" was given;
// false with the message set.
bool dbPdParseCoordinate(double point[3]);

// After an item: ";" (stepped over), "]" or the end of the text; else the
// message naming definition.
bool kpx3dItemEnded(const char *definition);
// Constraints, volumes and directives are 3D-query options (kind 2),
// BINBOUNDS a screen-definition option (kind 1); one text takes one kind.
bool kpx3dTakeQueryKind(int kind);
// A "," at the cursor, stepped over.
bool kpx3dListGoesOn();
// An identifier naming a feature in use: its index, -1 after a message.
int kpx3dReadFeatureName(int *feature, const char *function);
// A text value into the string buffer: up to the closing double quote as
// written, or up to ";" or "]" upper-cased. 1 read, 0 an empty unquoted
// value, -1 when memory runs out.
int dbPdGetString();

enum Kpx3dNameKind {
  kKpx3dNameScreen = 0,
  kKpx3dNameFeature = 1,
  kKpx3dNameConstraint = 2,
  kKpx3dNameVolume = 3,
  kKpx3dNameSpatial = 4
};
// "=" and an identifier after a NAME (or SCREEN) key, stored on record index
// of the kind; a name the record kind already has is a message.
int dbPdParseName(int kind, int index);

// ---- Driver ------------------------------------------------------------------------
// Runs the statements of text one after the other; 1 also after a message.
int dbPdKpx3dParse(const char *text);
// Copies text without the blanks outside double quotes; false with the
// allocation failure pending.
bool dbPdStripWhite(const char *text, std::string *stripped);
// Loads each macro file once per process (the flag is set first, so a
// missing or faulty file is reported once). *message is set when a file has
// a syntax error.
int dbPdGetGlobalDefs(const char **message, const char **marked);
// Marks text at at: the text before it, "****Error****", the rest, into
// the marked text. 0 when memory runs out.
int kpx3dMarkText(const char *text, const char *at);

// ---- Statement parsers --------------------------------------------------------------
int dbPdParseVolume(const Kpx3dStatement &statement);
int dbPdParseDirective(const Kpx3dStatement &statement);
int dbPdParseDefaults(const Kpx3dStatement &statement);
int dbPdParseFeature(const Kpx3dStatement &statement);
int dbPdParseConstraint(const Kpx3dStatement &statement);
int dbPdParseSpatial(const Kpx3dStatement &statement);
int dbPdParseSpatialBond(const Kpx3dStatement &statement);
int dbPdParseSpatialGroup(const Kpx3dStatement &statement);
int dbPdParseSpatialConnectivity(const Kpx3dStatement &statement);
// DEFINE:: and a macro reference (the token names the macro); the
// reference expands the macro at once.
int dbPdParseMacro(const Kpx3dStatement &statement);
int dbPdParseMacroRef(const Kpx3dStatement &statement);
// The KPX item after its key: a new structure of the query, its index in
// *structure (the CT index of feature unless feature is -1); -1 after a
// message. With shared given (SEGMENT_EXCLUDE_KPX) the structure is not
// added to the query but held by a new PdSharedCt of feature, *structure 0.
int dbPdParseFeatureKpx(int feature, int *structure, PdSharedCt **shared);

// Adds value to a scratch list; false with the allocation failure of
// function pending.
template <class T>
bool kpx3dAppend(std::vector<T> &list, const T &value, const char *function) {
  return utlGuardAlloc(function, false, [&] {
    list.push_back(value);
    return true;
  });
}

#endif
