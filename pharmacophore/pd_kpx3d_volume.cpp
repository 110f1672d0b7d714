// KPX3D statements of volume constraints (EXCLUSION, CONTAINING, SURFACE),
// directives (PARTIAL_MATCH, DEPENDENCY) and query defaults (DEFAULTS).
#include <stdio.h>

#include "pd_kpx3d_internal.h"

namespace {

// Ends a list item: a "," before the next one, or the end of the item.
bool listItemEnded() {
  // A comma is consumed here, and the loops of COORDS and INCLUDE or IGNORE then test for the item
  // end, so a trailing comma as in "C,N,;" is accepted. The do-while lists, such as RADIUS, need
  // another value after each comma.
  if (kpx3dListGoesOn() || kpx3dAtItemEnd()) return true;
  return !kpx3dSyntax("Expected a \",\", \"]\", or \";\"");
}

// A value read but refused is marked at its start.
int refuseValue(const char *start, const char *message) {
  // The number reader has already moved past a value such as "-3"; setting the cursor back makes
  // it point at the minus again.
  kpx3dState().cursor = start;
  return kpx3dSyntax(message);
}

// ---- Volume constraint items ------------------------------------------------------
int parseVolumeCoords(int volume, int *count) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the COORDS keyword");
  // The points are gathered as one flat run of x, y, z values and handed over in one call.
  // "(0,0,0),(1.5,0,0)" stores six numbers and gives a count of 2. The count goes back to
  // dbPdParseVolume, which compares it with the number of radii.
  s.coordinates.clear();
  while (!kpx3dAtItemEnd()) {
    double point[3];
    if (!dbPdParseCoordinate(point)) return 1;
    for (double x : point)
      if (!kpx3dAppend(s.coordinates, x, "dbPdParseVolumeCoords")) return kpx3dFail("dbPdParseVolumeCoords");
    if (!listItemEnded()) return 1;
  }
  *count = static_cast<int>(s.coordinates.size() / 3);
  if (*count == 0) return kpx3dSyntax("Volume Constraints require at least one coordinate");
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrCoordinates, s.coordinates.data(), *count))
    return kpx3dFail("dbPdParseVolumeCoords");
  return 1;
}

// Zero is a legal radius, and at least one value is needed because the loop body runs before the
// first comma test. The number of radii is not compared with the coordinates here, since COORDS
// may come later in the statement.
int parseVolumeRadius(int volume, int *count) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the RADIUS keyword");
  s.numbers.clear();
  do {
    double radius;
    const char *start = s.cursor;
    if (!kpx3dNumber(&radius) || radius < 0) return refuseValue(start, "Expected a non-negative radius");
    if (!kpx3dAppend(s.numbers, radius, "dbPdParseVolumeRadius")) return kpx3dFail("dbPdParseVolumeRadius");
  } while (kpx3dListGoesOn());
  *count = static_cast<int>(s.numbers.size());
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrRadii, s.numbers.data(), *count))
    return kpx3dFail("dbPdParseVolumeRadius");
  return 1;
}

int parseVolumeIncludeIgnore(int volume, int attribute) {
  static const char kFunction[] = "dbPdParseVolumeIncludeIgnore";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the INCLUDE or IGNORE keyword");
  s.elements.clear();
  while (!kpx3dAtItemEnd()) {
    int got = dbPdGetIdentifier();
    if (got < 0) return kpx3dFail(kFunction);
    if (got == 0) return kpx3dSyntax("Expected an atomic symbol");
    // dbPdGetIdentifier returns upper case, while element symbols have a small second letter: "CL"
    // becomes "Cl" before the lookup, and "N" is left alone.
    if (s.token.size() > 1 && s.token[1] >= 'A' && s.token[1] <= 'Z')
      s.token[1] = static_cast<char>(s.token[1] - 'A' + 'a');
    int element = DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(s.token.c_str());
    if (element <= 0) return kpx3dSyntax("Expected an atomic symbol");
    if (!kpx3dAppend(s.elements, element, kFunction)) return kpx3dFail(kFunction);
    if (!listItemEnded()) return 1;
  }
  if (s.elements.empty()) return kpx3dSyntax("Expected at least one atomic symbol");
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, attribute, s.elements.data(), static_cast<int>(s.elements.size())))
    return kpx3dFail(kFunction);
  return 1;
}

// Every character up to ";" or "]", double quotes dropped, case kept.
int parseSurfFile(int volume) {
  static const char kFunction[] = "dbPdParseSurfFile";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the SURFFILE keyword");
  const bool read = utlGuardAlloc(kFunction, false, [&] {
    s.string.clear();
    // Read here and not with dbPdGetString, which would raise an unquoted name to upper case and
    // so miss the file where names are case-sensitive. Quotes do not protect a ";" or "]": both
    // still end the name.
    for (; !kpx3dAtItemEnd(); ++s.cursor)
      if (*s.cursor != '"') s.string += *s.cursor;
    return true;
  });
  if (!read) return kpx3dFail(kFunction);
  if (s.string.empty()) return kpx3dSyntax("Illegal surf file name");
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrSurfaceFile, s.string.c_str())) return kpx3dFail(kFunction);
  return 1;
}

int parseVolumeRatio(int volume) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the RATIO keyword");
  double ratio;
  const char *start = s.cursor;
  if (!kpx3dNumber(&ratio) || ratio < 0) return refuseValue(start, "Expected a non-negative ratio");
  // The setter takes its value through variable arguments, so the ratio has to be passed as a
  // double and the sample count as an int; the compiler does not convert them to the type the
  // attribute needs.
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrRatio, ratio)) return kpx3dFail("dbPdParseVolumeRatio");
  return 1;
}

int parseVolumeCount(int volume) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the SAMPLECOUNT keyword");
  int count = 0;
  const char *start = s.cursor;
  if (kpx3dCount(&count) != kKpx3dCountRead || count == 0)
    return refuseValue(start, "Expected a positive integer count");
  if (!DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrSampleCount, count)) return kpx3dFail("dbPdParseVolumeCount");
  return 1;
}

// ---- Directive items ----------------------------------------------------------------
int parseDirFeatures(int directive, int *count) {
  static const char kFunction[] = "dbPdParseDirFeatures";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the FEATURES keyword");
  s.elements.clear();
  do {
    int feature;
    // kpx3dReadFeatureName has already added the trace under this function's name, so the 0 is
    // passed on without kpx3dFail.
    if (!kpx3dReadFeatureName(&feature, kFunction)) return 0;
    if (feature < 0) return 1;
    if (!kpx3dAppend(s.elements, feature, kFunction)) return kpx3dFail(kFunction);
  } while (kpx3dListGoesOn());
  *count = static_cast<int>(s.elements.size());
  if (!DB_PD_SET_DIRECTIVE_ATTR(s.query, directive, PdDirAttrItems, s.elements.data(), *count))
    return kpx3dFail(kFunction);
  return 1;
}

// MIN and MAX: digits (none reads 0) beyond the int range refused.
int parseDirBound(int directive, int attribute, int *value, const char *key, const char *tooLarge,
                  const char *function) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntaxf("Expected an \"=\" after the %s keyword", key);
  *value = 0;
  const char *start = s.cursor;
  // Missing digits are not refused here: the value stays 0. "MIN=-1" thus stores 0, and the
  // statement loop then stops at the "-" because no item end follows.
  if (kpx3dCount(value) == kKpx3dCountTooLarge) return refuseValue(start, tooLarge);
  if (!DB_PD_SET_DIRECTIVE_ATTR(s.query, directive, attribute, *value)) return kpx3dFail(function);
  return 1;
}

int parseDirFeature(int directive, int attribute, const char *key, const char *function) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntaxf("Expected an \"=\" after the %s keyword", key);
  int feature;
  if (!kpx3dReadFeatureName(&feature, function)) return 0;
  if (feature < 0) return 1;
  if (!DB_PD_SET_DIRECTIVE_ATTR(s.query, directive, attribute, feature)) return kpx3dFail(function);
  return 1;
}

int parseBinBounds() {
  static const char kFunction[] = "dbPdParseBinBounds";
  Kpx3dParserState &s = kpx3dState();
  // Bin bounds belong to query kind 1, volume constraints and directives to kind 2, so a text that
  // holds both is refused at whichever comes second.
  if (!kpx3dTakeQueryKind(1)) return 1;
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the BINBOUNDS keyword");
  s.numbers.clear();
  do {
    double bound;
    const char *start = s.cursor;
    if (!kpx3dNumber(&bound) || bound <= 1e-7) return refuseValue(start, "Expected a positive number as a BINBOUND");
    if (!kpx3dAppend(s.numbers, bound, kFunction)) return kpx3dFail(kFunction);
  } while (kpx3dListGoesOn());
  // The list end is checked before the attribute is set, so a malformed list stores nothing. The
  // end of the text is refused here as well, though kpx3dItemEnded would let it pass.
  if (*s.cursor != ';' && *s.cursor != ']') return kpx3dSyntax("Expected a \",\", \";\", or a \"]\"");
  if (!DB_PD_SET_PHARMACOPHORE_ATTR(s.query, PdQueryAttrBinBounds, s.numbers.data(),
                                    static_cast<int>(s.numbers.size())))
    return kpx3dFail(kFunction);
  return 1;
}

}  // namespace

// Reads the bracketed items of one constraint in free order, and checks what they must hold
// together only once the "]" is reached. Returns 0 for a failure and 1 otherwise; on 1 the caller
// still has to look at s.message. That message has to be null on entry, since the loop takes any
// message as a sign that the last item was refused.
int dbPdParseVolume(const Kpx3dStatement &statement) {
  static const char kFunction[] = "dbPdParseVolume";
  static const char kDefinition[] = "Volume Constraint definition";
  Kpx3dParserState &s = kpx3dState();
  const char *label = statement.label;
  const int type = statement.type;
  if (!kpx3dTakeQueryKind(2)) return 1;
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", kDefinition);
  ++s.cursor;
  int volume = -1;
  // Created before the items are read because each setter needs its index; the constraint
  // therefore already exists in the query when a later item is refused.
  if (!DB_PD_CREATE_VOLUME_CONSTRAINT(s.query, type, &volume)) return kpx3dFail(kFunction);
  bool haveName = false, haveSurfFile = false, haveCoords = false, haveRadius = false, haveRatio = false,
       haveCount = false, haveInclude = false, haveIgnore = false;
  int coordinateCount = 0, radiusCount = 0;
  const bool surface = type == PdVolumeSurface;
  while (*s.cursor != '\0' && *s.cursor != ']') {
    int done;
    if (kpx3dKey("NAME")) {
      if (haveName) return kpx3dSyntaxf("Name is specified twice in %s Constraint definition", label);
      haveName = true;
      done = dbPdParseName(kKpx3dNameVolume, volume);
    } else if (surface && kpx3dKey("SURFFILE")) {
      // The type is tested before the key, so for other constraints SURFFILE is not consumed and
      // ends in the unknown keyword message. COORDS and RADIUS are matched for every type and
      // refused for a surface with a message of their own.
      if (haveSurfFile) return kpx3dSyntaxf("SURFFILE is specified twice in %s Constraint definition", label);
      haveSurfFile = true;
      done = parseSurfFile(volume);
    } else if (kpx3dKey("COORDS")) {
      if (surface) return kpx3dSyntaxf("COORDS is not allowed in %s Constraint definition", label);
      if (haveCoords) return kpx3dSyntaxf("COORDS is specified twice in %s Constraint definition", label);
      haveCoords = true;
      done = parseVolumeCoords(volume, &coordinateCount);
    } else if (kpx3dKey("RADIUS")) {
      if (surface) return kpx3dSyntaxf("RADIUS is not allowed in %s Constraint definition", label);
      if (haveRadius) return kpx3dSyntaxf("RADIUS is specified twice in %s Constraint definition", label);
      haveRadius = true;
      done = parseVolumeRadius(volume, &radiusCount);
    } else if (kpx3dKey("RATIO")) {
      if (haveRatio) return kpx3dSyntaxf("RATIO is specified twice in %s Constraint definition", label);
      haveRatio = true;
      done = parseVolumeRatio(volume);
    } else if (type == PdVolumeContaining && kpx3dKey("SAMPLECOUNT")) {
      if (haveCount) return kpx3dSyntaxf("SAMPLECOUNT is specified twice in %s Constraint definition", label);
      haveCount = true;
      done = parseVolumeCount(volume);
    } else if (kpx3dKey("INCLUDE") || kpx3dKey("IGNORE")) {
      // The "||" keeps no record of which key matched, but kpx3dKey stores its length: INCLUDE has
      // 7 letters, IGNORE 6.
      bool include = s.keywordLength == 7;
      const char *key = include ? "INCLUDE" : "IGNORE";
      if (surface) return kpx3dSyntaxf("%s is not allowed in %s Constraint definition", key, label);
      if (include ? haveInclude : haveIgnore)
        return kpx3dSyntaxf("%s is specified twice in %s Constraint definition", key, label);
      if (include ? haveIgnore : haveInclude)
        return kpx3dSyntaxf("INCLUDE and IGNORE are both specified in %s Constraint definition", label);
      (include ? haveInclude : haveIgnore) = true;
      done = parseVolumeIncludeIgnore(volume, include ? PdVolAttrIncludeList : PdVolAttrIgnoreList);
    } else {
      return kpx3dSyntaxf("Expected %s Constraint keyword", label);
    }
    if (!done) return kpx3dFail(kFunction);
    // An item parser returns 1 for success and for a syntax error alike, so the message decides.
    // It is tested first because kpx3dItemEnded could otherwise overwrite it with a less exact
    // one.
    if (s.message != nullptr || !kpx3dItemEnded(kDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of %s Constraint definition", label);
  if (surface) {
    if (!haveSurfFile) return kpx3dSyntaxf("SURFFILE not defined for %s Constraint", label);
  } else {
    if (!haveCoords) return kpx3dSyntaxf("COORDS not defined for %s Constraint", label);
    if (type == PdVolumeContaining && !haveRadius) return kpx3dSyntaxf("RADIUS not defined for %s Constraint", label);
    // One radius is accepted for any number of points, otherwise the counts must match: with three
    // coordinates, one or three radii pass and two are refused. Both counts are known only now, as
    // the items may come in either order.
    if (haveRadius && radiusCount != 1 && radiusCount != coordinateCount)
      return kpx3dSyntax("Number of Radii must be 0 or 1, or must match the number of Coords");
    // A containing volume without SAMPLECOUNT gets 12; the other types are given no sample count.
    if (type == PdVolumeContaining && !haveCount && !DB_PD_SET_VOLUME_ATTR(s.query, volume, PdVolAttrSampleCount, 12))
      return kpx3dFail(kFunction);
  }
  ++s.cursor;
  return 1;
}

// Works by the same scheme as dbPdParseVolume. A partial match takes FEATURES, MIN and MAX; any
// other type takes INDEPENDENT and DEPENDENT, both required. Keys of the wrong type are not tried
// and end in the keyword message.
int dbPdParseDirective(const Kpx3dStatement &statement) {
  static const char kFunction[] = "dbPdParseDirective";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dTakeQueryKind(2)) return 1;
  char label[64];
  snprintf(label, sizeof label, "%s Directive", statement.label);
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", label);
  ++s.cursor;
  int directive = -1;
  if (!DB_PD_CREATE_DIRECTIVE(s.query, statement.type, &directive)) return kpx3dFail(kFunction);
  const bool partial = statement.type == PdDirectivePartialMatch;
  bool haveFeatures = false, haveMin = false, haveMax = false, haveIndependent = false, haveDependent = false;
  int itemCount = 0, minimum = 0, maximum = 0;
  while (*s.cursor != '\0' && *s.cursor != ']') {
    int done;
    if (partial && kpx3dKey("FEATURES")) {
      if (haveFeatures) return kpx3dSyntaxf("FEATURES is specified twice in a %s", label);
      haveFeatures = true;
      done = parseDirFeatures(directive, &itemCount);
    } else if (partial && kpx3dKey("MIN")) {
      if (haveMin) return kpx3dSyntaxf("MIN is specified twice in a %s", label);
      haveMin = true;
      done = parseDirBound(directive, PdDirAttrMinimum, &minimum, "MIN", "Expected a positive or zero integer count",
                           "dbPdParseDirMin");
    } else if (partial && kpx3dKey("MAX")) {
      if (haveMax) return kpx3dSyntaxf("MAX is specified twice in a %s", label);
      haveMax = true;
      done = parseDirBound(directive, PdDirAttrMaximum, &maximum, "MAX", "Expected a positive integer count",
                           "dbPdParseDirMax");
    } else if (!partial && kpx3dKey("INDEPENDENT")) {
      if (haveIndependent) return kpx3dSyntaxf("INDEPENDENT is specified twice in a %s", label);
      haveIndependent = true;
      done = parseDirFeature(directive, PdDirAttrIndependent, "INDEPENDENT", "dbPdParseDirIndependent");
    } else if (!partial && kpx3dKey("DEPENDENT")) {
      if (haveDependent) return kpx3dSyntaxf("DEPENDENT is specified twice in a %s", label);
      haveDependent = true;
      done = parseDirFeature(directive, PdDirAttrDependent, "DEPENDENT", "dbPdParseDirIndependent");
    } else {
      return kpx3dSyntaxf("Expected a %s keyword", label);
    }
    if (!done) return kpx3dFail(kFunction);
    if (s.message != nullptr || !kpx3dItemEnded(label)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of a %s definition", label);
  if (!partial) {
    if (!haveIndependent) return kpx3dSyntaxf("INDEPENDENT not defined for a %s", label);
    if (!haveDependent) return kpx3dSyntaxf("DEPENDENT not defined for a %s", label);
  } else {
    // Without MIN at least one feature must match: "FEATURES=A,B,C" alone gives a minimum of 1 and
    // a maximum of 3.
    if (!haveMin) {
      if (!haveFeatures)
        return kpx3dSyntaxf("Either MIN or FEATURES must be supplied for a %s Directive", statement.label);
      minimum = 1;
    }
    // The maximum may not exceed the number of listed features. "FEATURES=A,B,C;MAX=5" is lowered
    // to 3 with a note on stderr, not refused; an absent MAX takes the same value silently.
    if (!haveMax || maximum > itemCount) {
      if (haveMax)
        fprintf(stderr, "MAX (%d) greater than number of features (%d) in a %s Directive.\nSetting MAX to %d\n",
                maximum, itemCount, statement.label, itemCount);
      maximum = itemCount;
    }
    // Compared after the defaults and the lowering, so MIN=4 with three features is refused even
    // if MAX=5 was given.
    if (minimum > maximum)
      return kpx3dSyntaxf("MIN (%d) greater than MAX (%d) in a %s Directive", minimum, maximum, statement.label);
    // parseDirBound stored the values as written; they are stored again because a default or the
    // lowering may have changed them.
    if (!DB_PD_SET_DIRECTIVE_ATTR(s.query, directive, PdDirAttrMinimum, minimum) ||
        !DB_PD_SET_DIRECTIVE_ATTR(s.query, directive, PdDirAttrMaximum, maximum))
      return kpx3dFail(kFunction);
    // When the minimum equals the number of listed features none may be missing, so no partial
    // match is left to allow and the directive is cleared. This also happens for a single feature
    // without MIN, where both are 1.
    if (minimum == itemCount) DB_PD_CLEAR_DIRECTIVE(s.query, directive);
  }
  ++s.cursor;
  return 1;
}

int dbPdParseDefaults(const Kpx3dStatement &) {
  static const char kFunction[] = "dbPdParseDefaults";
  static const char kDefinition[] = "defaults definition";
  Kpx3dParserState &s = kpx3dState();
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", kDefinition);
  ++s.cursor;
  bool haveKpx = false, haveBinBounds = false;
  while (*s.cursor != '\0' && *s.cursor != ']') {
    int done;
    if (kpx3dKey("KPX")) {
      if (haveKpx) return kpx3dSyntax("KPX is specified twice in the defaults definition");
      // -1 means no default structure yet. The have flags cover one statement only, whereas
      // s.defaultCt outlasts it and also catches a KPX given in an earlier DEFAULTS line.
      if (s.defaultCt != -1) return kpx3dSyntax("KPX was defined in a previous DEFAULTS line");
      haveKpx = true;
      done = dbPdParseFeatureKpx(-1, &s.defaultCt, nullptr);
    } else if (kpx3dKey("BINBOUNDS")) {
      if (haveBinBounds) return kpx3dSyntax("BINBOUNDS is specified twice in the defaults definition");
      haveBinBounds = true;
      // A DEFAULTS statement takes no query kind in this function; parseBinBounds does so for
      // BINBOUNDS.
      done = parseBinBounds();
    } else {
      return kpx3dSyntax("Expected a Defaults section keyword");
    }
    if (!done) return kpx3dFail(kFunction);
    if (s.message != nullptr || !kpx3dItemEnded(kDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of the defaults definition");
  ++s.cursor;
  return 1;
}
