// KPX3D distance and angle constraint statements (DISTANCE, ANGLE) and the
// spatial constraint statements (SPATIAL_POINT ... SPATIAL_CAP).
#include "pd_kpx3d_internal.h"

namespace {

// Reads the distance, angle and spatial constraint statements of a KPX3D text, each from its "["
// to its "]", into new records of the query. Both entry functions create the record first, then
// loop over keyed items in whatever order they come and store each value through the query's
// attribute setter as soon as it is read; items left out are looked for after the loop. Cursor,
// last token, item list and message are shared through one parser state. The int functions return
// 0 when a library call failed and 1 otherwise, so after a 1 the message decides whether the text
// was accepted or refused.
const char kDefinition[] = "constraint definition";

// "=" and a number at least minimum; a refused value is marked at its start.
bool readValue(double minimum, double *value, const char *noEquals, const char *refused) {
  // False means that the message is already set, so callers return 1 at once instead of reporting
  // a library failure.
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return !kpx3dSyntax(noEquals);
  const char *start = s.cursor;
  // The minimum itself is accepted: with 0.0 a value of 0 passes, with 1e-7 a tolerance of 0 does
  // not. Putting the cursor back makes the message point at the number and not behind it.
  if (!kpx3dNumber(value) || *value < minimum) {
    s.cursor = start;
    return !kpx3dSyntax(refused);
  }
  return true;
}

// Atom id of the default structure, which becomes the record's structure
// (record and attribute of the setter's kind).
int takeDefaultAtom(int id, int (*set)(PdPharmacophore *, int, int, ...), int record, int attribute,
                    const char *function) {
  Kpx3dParserState &s = kpx3dState();
  if (s.defaultCt < 0) return kpx3dSyntax("Atom Id used as a feature, but KPX not defined");
  // The structure goes into the record before the id is compared with its atom count. The setter
  // is passed in because constraints and spatial constraints are different record kinds with their
  // own attribute numbers.
  if (!set(s.query, record, attribute, s.defaultCt)) return kpx3dFail(function);
  // Ids count from 1, so with 6 atoms id 6 is accepted and 7 is refused.
  if (id > DB_CT_CT_GET_ATOM_COUNT(s.query->structures.records[s.defaultCt]))
    return kpx3dSyntax("Atom Id used as a feature exceeds atom count in KPX");
  return 1;
}

int parseConstraintFeats(int constraint) {
  static const char kFunction[] = "dbPdParseConstraintFeats";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the FEATURES keyword");
  // The list is shared parser state and may still hold the items of an earlier statement.
  s.items.clear();
  do {
    int id = 0;
    Kpx3dCount digits = kpx3dCount(&id);
    PdItemRef item;
    // An id of 0 fails this test although digits were read, and so ends in the refusal below
    // instead of being looked up as a name. A name is tried only when there are no digits at the
    // cursor.
    if (digits == kKpx3dCountRead && id > 0) {
      if (!takeDefaultAtom(id, DB_PD_SET_CONSTRAINT_ATTR, constraint, PdConAttrCtIndex, kFunction)) return 0;
      // takeDefaultAtom also returns 1 when it refuses the atom, so the message has to be tested
      // before the item is used.
      if (s.message != nullptr) return 1;
      item = {PdRefAtom, id};
    } else if (digits != kKpx3dNoDigits) {
      return kpx3dSyntax("Expected a feature name or atom Id");
    } else {
      int got = dbPdGetIdentifier();
      if (got < 0) return kpx3dFail(kFunction);
      if (got == 0) return kpx3dSyntax("Expected a feature name or atom Id");
      // Features are referenced by index, so a feature must already be in the query when a
      // constraint names it.
      int feature = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
      if (feature < 0) return kpx3dSyntax("Referenced Feature is not defined");
      item = {PdRefFeature, feature};
    }
    if (!kpx3dAppend(s.items, item, kFunction)) return kpx3dFail(kFunction);
  } while (kpx3dListGoesOn());
  if (DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrItems, s.items.data(), static_cast<int>(s.items.size())))
    return 1;
  // The setter decides whether the items fit the constraint and raises this error when they do
  // not. That is a mistake in the text, not a library failure, so the pending error is cleared and
  // turned into a message; any other error is passed on as a failure.
  if (!UTL_ERROR_IS("Bad Defining Features")) return kpx3dFail(kFunction);
  UTL_ERROR_CLEAR();
  return kpx3dSyntax("Invalid features for defining this constraint");
}

}  // namespace

// Reads one distance or angle statement; statement.type selects which of the two value keys is
// known. FEATURES, the value and the tolerance are required, NAME is optional. The message is
// reset first because it is later the only sign that an item was refused.
int dbPdParseConstraint(const Kpx3dStatement &statement) {
  static const char kFunction[] = "dbPdParseConstraint";
  Kpx3dParserState &s = kpx3dState();
  const char *label = statement.label;
  bool isAngle = statement.type == PdConstraintAngle;
  s.message = nullptr;
  if (!kpx3dTakeQueryKind(2)) return 1;
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", kDefinition);
  ++s.cursor;
  int constraint = -1;
  // The record must exist before the items are read, since each setter call addresses it by this
  // index. A refused statement returns without removing it here.
  if (!DB_PD_CREATE_CONSTRAINT(s.query, statement.type, &constraint)) return kpx3dFail(kFunction);
  bool haveName = false, haveValue = false, haveTolerance = false, haveFeatures = false;
  static const char kValueEquals[] = "Expected an \"=\" after the DISTANCE/ANGLE keyword";
  static const char kValueRefused[] = "Expected a positive number for a DISTANCE/ANGLE specification";
  while (*s.cursor != ']' && *s.cursor != '\0') {
    int done = 1;
    double value = 0.0;
    if (kpx3dKey("NAME")) {
      if (haveName) return kpx3dSyntaxf("Name is specified twice in %s Constraint definition", label);
      haveName = true;
      done = dbPdParseName(kKpx3dNameConstraint, constraint);
    } else if ((isAngle ? kpx3dKey("ANGLE") : kpx3dKey("DISTANCE"))) {
      if (haveValue)
        return kpx3dSyntaxf(isAngle ? "Angle is specified twice in %s Constraint definition"
                                    : "Distance is specified twice in %s Constraint definition",
                            label);
      haveValue = true;
      // A negative angle is refused here, while the spatial statements below turn it into its
      // positive equivalent.
      if (!readValue(0.0, &value, kValueEquals, kValueRefused)) return 1;
      done = DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrValue, value);
    } else if (kpx3dKey("DEVIATION") || kpx3dKey("TOLERANCE")) {
      // DEVIATION and TOLERANCE are two spellings of one item and share this flag, so giving both
      // counts as a repetition.
      if (haveTolerance) return kpx3dSyntaxf("Tolerance is specified twice in %s Constraint definition", label);
      haveTolerance = true;
      if (!readValue(1e-7, &value, "Expected an \"=\" after the TOLERANCE keyword",
                     "Expected a positive number for a TOLERANCE= specification"))
        return 1;
      done = DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrTolerance, value);
    } else if (kpx3dKey("FEATURES")) {
      if (haveFeatures) return kpx3dSyntaxf("Features is specified twice in %s Constraint definition", label);
      haveFeatures = true;
      done = parseConstraintFeats(constraint);
    } else {
      return kpx3dSyntaxf("Expected %s Constraint keyword", label);
    }
    if (!done) return kpx3dFail(kFunction);
    // The item parsers return 1 for refused text too, so done alone does not show that the item
    // was taken.
    if (s.message != nullptr || !kpx3dItemEnded(kDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of %s Constraint definition", label);
  // Reached only at "]". The checks run in a fixed order and the first missing item is the one
  // reported: an empty "[]" gives the FEATURES message.
  if (!haveFeatures) return kpx3dSyntaxf("Features not specified for %s Constraint", label);
  if (!haveValue)
    return kpx3dSyntax(isAngle ? "Angle not defined for an Angle Constraint"
                               : "Distance not defined for a Distance Constraint");
  if (!haveTolerance) return kpx3dSyntaxf("Tolerance not defined for %s Constraint", label);
  ++s.cursor;
  return 1;
}

namespace {

// Bits of the statement's mask, so they can be combined: 34 takes both a radius and a vector. The
// two kTakes bits permit the key and also make it required; kDefaultAngle stores an angle of 0
// when none was given.
enum SpatialMask { kTakesRadius = 2, kTakesVector = 32, kDefaultAngle = 256 };

// "=" and an angle, raised by 360 while below 0.
bool readAngle(double *angle, const char *noEquals) {
  if (!kpx3dEquals()) return !kpx3dSyntax(noEquals);
  // With the step below, -90 becomes 270 and -450 becomes 270 after two rounds. Angles of 360 and
  // more are kept as written.
  if (!kpx3dNumber(angle)) return !kpx3dSyntax("Expected an angle");
  while (*angle < 0) *angle += 360.0;
  return true;
}

// Unlike a distance or angle constraint, a spatial constraint has exactly one item, so it is
// stored directly and the shared item list is not used.
int parseSpatialFeature(int spatial, int type) {
  static const char kFunction[] = "dbPdParseSpatialFeature";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the FEATURE keyword");
  int id = 0;
  Kpx3dCount digits = kpx3dCount(&id);
  PdItemRef item;
  if (digits == kKpx3dCountRead && id > 0) {
    if (!takeDefaultAtom(id, DB_PD_SET_SPATIAL_ATTR, spatial, PdSpAttrCtIndex, kFunction)) return 0;
    if (s.message != nullptr) return 1;
    item = {PdRefAtom, id};
  } else {
    // Digits that gave no usable id, such as 0, count as no name and are refused without reading
    // further.
    int got = digits == kKpx3dNoDigits ? dbPdGetIdentifier() : 0;
    if (got < 0) return kpx3dFail(kFunction);
    if (got == 0) return kpx3dSyntax("Expected a feature name or atom Id");
    int feature = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
    if (feature < 0) return kpx3dSyntax("Referenced Feature is not defined");
    int featureClass = s.query->features.records[feature].featureClass;
    // The geometry of the constraint must fit the class of the feature. Types not named in these
    // three tests take a feature of any class, and an atom id is not tested for class at all.
    if ((type == PdSpatialPoint || type == PdSpatialTorus) && featureClass != PdClassPoint)
      return kpx3dSyntax("Only point-class features can be used with this constraint");
    if (type == PdSpatialLine && featureClass != PdClassLine)
      return kpx3dSyntax("Only line class features can be used with a SPATIAL_LINE Constraint");
    if (type == PdSpatialPlane && featureClass != PdClassPlane)
      return kpx3dSyntax("Only plane-class features can be used with a SPATIAL_PLANE Constraint");
    item = {PdRefFeature, feature};
  }
  if (!DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrItem, &item)) return kpx3dFail(kFunction);
  return 1;
}

}  // namespace

// Reads one spatial constraint statement. The type and the mask together decide which keys are
// known, which are required and which get a default, so a new spatial type needs both to agree
// with the tests below.
int dbPdParseSpatial(const Kpx3dStatement &statement) {
  static const char kFunction[] = "dbPdParseSpatial";
  static const char kSpatialDefinition[] = "Spatial Constraint definition";
  Kpx3dParserState &s = kpx3dState();
  const char *label = statement.label;
  int type = statement.type, mask = statement.mask;
  bool isLine = type == PdSpatialLine, isCap = type == PdSpatialCap;
  s.message = nullptr;
  if (!kpx3dTakeQueryKind(2)) return 1;
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", kSpatialDefinition);
  ++s.cursor;
  int spatial = -1;
  if (!DB_PD_CREATE_SPATIAL_CONSTRAINT(s.query, type, &spatial)) return kpx3dFail(kFunction);
  bool name = false, point = false, vector = false, tolerance = false, angle = false, twist = false, connection = false,
       feature = false, radius = false;
  // Returns false with the message set when the key was seen before; the callers then return 1.
  auto firstTime = [&](bool &seen, const char *key) {
    if (seen) return !kpx3dSyntaxf("%s is specified twice in a %s Constraint definition", key, label);
    seen = true;
    return true;
  };
  while (*s.cursor != ']' && *s.cursor != '\0') {
    int done = 1;
    double triple[3], value = 0.0;
    if (kpx3dKey("NAME")) {
      if (name) return kpx3dSyntaxf("Name is specified twice in a %s Constraint definition", label);
      name = true;
      done = dbPdParseName(kKpx3dNameSpatial, spatial);
    } else if (kpx3dKey("POINT")) {
      if (!firstTime(point, "POINT")) return 1;
      if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the POINT keyword");
      if (!dbPdParseCoordinate(triple)) return 1;
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrPoint, triple);
    } else if ((mask & kTakesVector) && kpx3dKey("VECTOR")) {
      if (!firstTime(vector, "VECTOR")) return 1;
      if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the VECTOR keyword");
      if (!dbPdParseCoordinate(triple)) return 1;
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrVector, triple);
    } else if (kpx3dKey("TOLERANCE")) {
      if (!firstTime(tolerance, "TOLERANCE")) return 1;
      if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the TOLERANCE keyword");
      const char *start = s.cursor;
      // Here 1e-7 itself is refused, while the distance and angle statements accept it.
      if (!kpx3dNumber(&value) || value <= 1e-7) {
        s.cursor = start;
        return kpx3dSyntax("Expected a positive tolerance");
      }
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrTolerance, value);
    } else if ((isLine && kpx3dKey("ANGLE")) || (isCap && kpx3dKey("BEND"))) {
      if (!firstTime(angle, isLine ? "ANGLE" : "BEND")) return 1;
      if (!readAngle(&value, "Expected an \"=\" after the ANGLE or BEND keyword")) return 1;
      // ANGLE of a line and BEND of a cap are stored in the same attribute.
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrAngle, value);
    } else if (isCap && kpx3dKey("TWIST")) {
      if (!firstTime(twist, "TWIST")) return 1;
      if (!readAngle(&value, "Expected an \"=\" after the TWIST keyword")) return 1;
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrTwist, value);
    } else if (isCap && kpx3dKey("CONNECTION_POINT")) {
      if (!firstTime(connection, "CONNECTION_POINT")) return 1;
      if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the CONNECTION_POINT keyword");
      if (!dbPdParseCoordinate(triple)) return 1;
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrConnectionPoint, triple);
    } else if (kpx3dKey("FEATURE")) {
      if (!firstTime(feature, "FEATURE")) return 1;
      done = parseSpatialFeature(spatial, type);
    } else if ((mask & kTakesRadius) && kpx3dKey("RADIUS")) {
      if (!firstTime(radius, "RADIUS")) return 1;
      if (!readValue(0.0, &value, "Expected an \"=\" after the RADIUS keyword", "Expected a non-negative radius"))
        return 1;
      done = DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrRadius, value);
    } else {
      return kpx3dSyntaxf("Expected a %s Constraint keyword", label);
    }
    if (!done) return kpx3dFail(kFunction);
    if (s.message != nullptr || !kpx3dItemEnded(kSpatialDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of a %s Constraint definition", label);
  // Defaults are stored before the required items are checked. For a cap, TWIST gets its 0 by type
  // and not by a mask bit.
  if ((mask & kDefaultAngle) && !angle && !DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrAngle, 0.0))
    return kpx3dFail(kFunction);
  if (isCap && !twist && !DB_PD_SET_SPATIAL_ATTR(s.query, spatial, PdSpAttrTwist, 0.0)) return kpx3dFail(kFunction);
  // From here on the first missing item is reported. NAME is the one item without a check or a
  // default that every type may leave out.
  if ((mask & kTakesVector) && !vector) return kpx3dSyntaxf("VECTOR not defined for a %s Constraint", label);
  if (isCap && !connection) return kpx3dSyntaxf("CONNECTION_POINT not defined for a %s Constraint", label);
  if (!point) return kpx3dSyntaxf("POINT not defined for a %s Constraint", label);
  if (!tolerance) return kpx3dSyntaxf("TOLERANCE not defined for a %s Constraint", label);
  if (!feature) return kpx3dSyntaxf("FEATURE not defined for a %s Constraint", label);
  if ((mask & kTakesRadius) && !radius) return kpx3dSyntaxf("RADIUS not defined for a %s Constraint", label);
  ++s.cursor;
  return 1;
}
