// KPX3D distance and angle constraint statements (DISTANCE, ANGLE).
#include "pd_kpx3d_internal.h"

namespace {

const char kDefinition[] = "constraint definition";

// "=" and a number at least minimum; a refused value is marked at its start.
bool readValue(double minimum, double *value, const char *noEquals, const char *refused) {
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return !kpx3dSyntax(noEquals);
  const char *start = s.cursor;
  if (!kpx3dNumber(value) || *value < minimum) {
    s.cursor = start;
    return !kpx3dSyntax(refused);
  }
  return true;
}

int parseConstraintFeats(int constraint) {
  static const char kFunction[] = "dbPdParseConstraintFeats";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the FEATURES keyword");
  s.items.clear();
  do {
    int id = 0;
    Kpx3dCount digits = kpx3dCount(&id);
    PdItemRef item;
    if (digits == kKpx3dCountRead && id > 0) {
      if (s.defaultCt < 0) return kpx3dSyntax("Atom Id used as a feature, but KPX not defined");
      if (!DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrCtIndex, s.defaultCt)) return kpx3dFail(kFunction);
      if (id > DB_CT_CT_GET_ATOM_COUNT(s.query->structures.records[s.defaultCt]))
        return kpx3dSyntax("Atom Id used as a feature exceeds atom count in KPX");
      item = {PdRefAtom, id};
    } else if (digits != kKpx3dNoDigits) {
      return kpx3dSyntax("Expected a feature name or atom Id");
    } else {
      int got = dbPdGetIdentifier();
      if (got < 0) return kpx3dFail(kFunction);
      if (got == 0) return kpx3dSyntax("Expected a feature name or atom Id");
      int feature = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
      if (feature < 0) return kpx3dSyntax("Referenced Feature is not defined");
      item = {PdRefFeature, feature};
    }
    if (!kpx3dAppend(s.items, item, kFunction)) return kpx3dFail(kFunction);
  } while (kpx3dListGoesOn());
  if (DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrItems, s.items.data(), static_cast<int>(s.items.size())))
    return 1;
  if (!UTL_ERROR_IS("Bad Defining Features")) return kpx3dFail(kFunction);
  UTL_ERROR_CLEAR();
  return kpx3dSyntax("Invalid features for defining this constraint");
}

}  // namespace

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
      if (!readValue(0.0, &value, kValueEquals, kValueRefused)) return 1;
      done = DB_PD_SET_CONSTRAINT_ATTR(s.query, constraint, PdConAttrValue, value);
    } else if (kpx3dKey("DEVIATION") || kpx3dKey("TOLERANCE")) {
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
    if (s.message != nullptr || !kpx3dItemEnded(kDefinition)) return 1;
  }
  if (*s.cursor == '\0') return kpx3dSyntaxf("KPX/3D ended in the middle of %s Constraint definition", label);
  if (!haveFeatures) return kpx3dSyntaxf("Features not specified for %s Constraint", label);
  if (!haveValue)
    return kpx3dSyntax(isAngle ? "Angle not defined for an Angle Constraint"
                               : "Distance not defined for a Distance Constraint");
  if (!haveTolerance) return kpx3dSyntaxf("Tolerance not defined for %s Constraint", label);
  ++s.cursor;
  return 1;
}
