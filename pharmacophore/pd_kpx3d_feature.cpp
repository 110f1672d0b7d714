// KPX3D feature statements (CENTROID ... FRAGMENT) and their items; the
// embedded KPX structure also serves DEFAULTS.
#include <stdio.h>

#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "pd_kpx3d_internal.h"

// Reads feature statements into new feature records of the query, item by item between "[" and
// "]". dbPdParseFeature creates the record and loops over parseItem, which picks the reader for a
// key and stores the value at once; completeFeature then adds defaults and checks what depends on
// several items. dbPdParseFeatureKpx reads an embedded structure and also works without a feature,
// given -1. The readers share the parser state's cursor, token, string and item list. A return of
// 0 is a library failure; after a 1 the message tells whether the text was refused.
int dbPdParseFeatureKpx(int feature, int *structure, PdSharedCt **shared) {
  static const char kFunction[] = "dbPdParseFeatureKpx";
  Kpx3dParserState &s = kpx3dState();
  *structure = -1;
  if (!kpx3dEquals())
    return kpx3dSyntax(shared != nullptr ? "Expected an \"=\" after the SEGMENT_EXCLUDE_KPX keyword"
                                         : "Expected an \"=\" after the KPX keyword");
  // The reader has two ways to fail: with a message about the text, which becomes a syntax
  // message, or without one, which is treated as a library failure.
  char *kpxMessage = nullptr;
  int used = 0;
  // The KPX reader decides where the item ends.
  CtTable *ct = DB_IMPORT_KPX_IMBD(s.cursor, &kpxMessage, &used);
  if (ct == nullptr) {
    if (kpxMessage == nullptr) {
      s.cursor += used;
      // The reader may refuse an atom term on the standard error stream alone.
      if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("PD", "KPX3D", "FATAL", "KPX_NOT_READ", kFunction);
      return kpx3dFail(kFunction);
    }
    // The cursor stays on the KPX text, which is what the marking shows.
    fprintf(stderr, "kpx3d macros syntax error: %*.*s  \n%80.80s\n%s\n", used, used, s.cursor,
            s.keywordEnd != nullptr ? s.keywordEnd : "", kpxMessage);
    return kpx3dSyntaxf("%s", kpxMessage);
  }
  // The reader reports how many characters it took, and the next item starts behind them.
  s.cursor += used;
  if (shared != nullptr) {
    // An excluded structure is not put into the query's structure array. It gets a counted holder,
    // so that members of the OR feature can share it later (completeFeature).
    PdSharedCt *holder = static_cast<PdSharedCt *>(PD_CALLOC(1, sizeof(PdSharedCt)));
    if (holder == nullptr) {
      // Deleting the structure may touch the error state; push and pop keep the allocation error
      // as the one reported.
      UTL_ERROR_PUSH();
      DB_CT_DELETE_CT(ct);
      UTL_ERROR_POP();
      return kpx3dFail(kFunction);
    }
    // The count of 1 stands for the OR feature itself. The value 0 stored in *structure afterwards
    // only says that something was read; it is not an index into the structure array.
    holder->refCount = 1;
    holder->ct = ct;
    s.query->features.records[feature].sharedCt = holder;
    *shared = holder;
    *structure = 0;
    return 1;
  }
  if (!DB_CT_NORM_AROM(ct)) UTL_ERROR_CLEAR();  // the structure is kept as written
  int index = -1;
  // On success the query owns the structure. On failure it still belongs to this function and has
  // to be deleted here.
  if (!DB_PD_CREATE_CT(s.query, ct, &index)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    return kpx3dFail(kFunction);
  }
  // With feature -1 there is no record to link, and the caller gets the index through *structure
  // alone. If the link fails, the structure stays in the query, which owns it by now.
  if (feature != -1 && !DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrCtIndex, index)) return kpx3dFail(kFunction);
  *structure = index;
  return 1;
}

namespace {

const char kDefinition[] = "feature definition";

// Bits of the statement's mask. kTakesKpx opens KPX, KPXREF and ATOMS; kNeedsDistance permits
// DISTANCE and also requires it; kNoDerivedList stops completeFeature from listing the atoms of
// the structure when no items were given.
enum FeatureMask { kTakesKpx = 1, kTakesTarget = 4, kTakesScreen = 8, kNeedsDistance = 16, kNoDerivedList = 64 };

// The index is not checked. The reference points into the growable record array, so it must not be
// kept across the creation of another feature, which may move the array.
PdFeature &featureAt(int index) { return kpx3dState().query->features.records[index]; }

// The setter takes a different argument type for each attribute, so whole numbers go through this
// function and real ones through setNumber. Using the wrong one would hand over a value of the
// wrong type.
bool set(int feature, int attribute, int value) {
  return DB_PD_SET_FEATURE_ATTR(kpx3dState().query, feature, attribute, value) != 0;
}
bool setNumber(int feature, int attribute, double value) {
  return DB_PD_SET_FEATURE_ATTR(kpx3dState().query, feature, attribute, value) != 0;
}

// Item features of an OR, by index.
template <class Visit>
void forEachMember(int orFeature, Visit visit) {
  // Before the FEATURES item is stored the list is empty and nothing is visited. Atom items are
  // skipped. The visitor cannot stop the loop, so visitors keep their own flag for a failure or a
  // match.
  PdFeature &f = featureAt(orFeature);
  for (int i = 0; i < f.itemCount; ++i)
    if (f.items[i].kind == PdRefFeature) visit(f.items[i].id);
}

// An atom id (digits above 0) or the name of a feature in use other than
// self: 1 with item->kind set, 1 with the message, 0 on a library failure.
// atomsRefused, when given, refuses atom ids.
int readAtomOrFeature(int self, PdItemRef *item, const char *atomsRefused, const char *function) {
  Kpx3dParserState &s = kpx3dState();
  item->kind = 0;
  int id = 0;
  Kpx3dCount digits = kpx3dCount(&id);
  // Digits at the cursor always mean an atom id, so a feature whose name starts with a digit
  // cannot be referenced here.
  if (digits != kKpx3dNoDigits) {
    if (atomsRefused != nullptr) return kpx3dSyntax(atomsRefused);
    if (digits != kKpx3dCountRead || id == 0) return kpx3dSyntax("Expected a feature name or atom Id");
    *item = {PdRefAtom, id};
    return 1;
  }
  int got = dbPdGetIdentifier();
  if (got < 0) return kpx3dFail(function);
  if (got == 0) return kpx3dSyntax("Expected a feature name or atom Id");
  int named = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
  // The feature being read is already in the query and may already have its name, so the lookup
  // can find it. Refusing it keeps a feature from being built on itself.
  if (named < 0 || named == self) return kpx3dSyntax("Referenced Feature is not defined");
  *item = {PdRefFeature, named};
  return 1;
}

// Reads the list behind FEATURES or ATOMS; both keys accept ids and names mixed, except in an OR
// feature, which takes names only. *count stays 0 unless the list was stored, and the caller takes
// 0 as a refusal.
int parseFeats(int feature, int *count, int *atomCount) {
  static const char kFunction[] = "dbPdParseFeatureFeats";
  Kpx3dParserState &s = kpx3dState();
  *count = 0;
  *atomCount = 0;
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the FEATURES/ATOMS keyword");
  bool isOr = featureAt(feature).type == PdFeatureOr;
  s.items.clear();
  for (bool first = true;; first = false) {
    bool grouped = false;
    // The first item has no separator before it. In an OR feature "+" may stand in place of the
    // comma and marks the item after it: in "A+B,C" B is grouped, A and C are not.
    if (!first) {
      if (*s.cursor == '+' && isOr) grouped = true;
      else if (*s.cursor != ',') break;
      ++s.cursor;
    }
    PdItemRef item;
    if (!readAtomOrFeature(feature, &item, isOr ? "OR Features cannot be based on atom Id references" : nullptr,
                           kFunction))
      return 0;
    // A kind still 0 means that the item was refused and the message is set.
    if (item.kind == 0) return 1;
    if (item.kind == PdRefAtom) {
      ++*atomCount;
    } else {
      int named = item.id;
      int namedClass = featureAt(named).featureClass;
      if (isOr) {
        // This must be a reference. The first member gives the OR feature its class through the
        // setter, and the comparison below has to see that new class; a copy would still hold
        // PdClassOr and refuse the first member.
        int &orClass = featureAt(feature).featureClass;
        if (orClass == PdClassOr && !set(feature, PdFeatAttrClass, namedClass)) return kpx3dFail(kFunction);
        // The members of an OR feature stand in for each other, so all must have the class the
        // first one set.
        if (namedClass != orClass) return kpx3dSyntax("Mixed class features used in OR Feature definition");
      } else if (namedClass != PdClassPoint) {
        return kpx3dSyntax("Only point-class features can be used to define other features");
      }
      // The flag goes on the named feature's own record, before the list of this feature is
      // stored.
      if (grouped && !set(named, PdFeatAttrGrouped, 1)) return kpx3dFail(kFunction);
    }
    if (!kpx3dAppend(s.items, item, kFunction)) return kpx3dFail(kFunction);
  }
  // The list is stored in one call after the last item was read, so a refused list leaves the
  // record without items.
  if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrItems, s.items.data(), static_cast<int>(s.items.size())))
    return kpx3dFail(kFunction);
  *count = static_cast<int>(s.items.size());
  return 1;
}

// *vector: a second triple was given.
int parseTarget(int feature, bool *accepted, bool *vector) {
  static const char kFunction[] = "dbPdParseFeatureTarget";
  Kpx3dParserState &s = kpx3dState();
  *accepted = false;
  *vector = false;
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the TARGET keyword");
  double point[3], direction[3];
  if (!dbPdParseCoordinate(point)) return 1;
  // The point is stored before it is known whether a second triple follows; a target refused below
  // therefore leaves its values in the record.
  if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrTargetPoint, point)) return kpx3dFail(kFunction);
  if (*s.cursor == ',') {
    ++s.cursor;
    if (!dbPdParseCoordinate(direction)) return 1;
    if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrTargetVector, direction)) return kpx3dFail(kFunction);
    *vector = true;
  }
  // One triple is a point target, two triples a line or plane target. An OR feature without
  // members yet has none of these three classes and passes with either form; parseItem compares
  // again when FEATURES follows.
  int featureClass = featureAt(feature).featureClass;
  if (featureClass == PdClassPoint && *vector)
    return kpx3dSyntax("Expected a point target value, but found a line or plane target");
  if ((featureClass == PdClassLine || featureClass == PdClassPlane) && !*vector)
    return kpx3dSyntax("Expected a line or plane target value, but found a point target");
  *accepted = true;
  return 1;
}

// Gives this feature the structure of another one by copying its index, so both refer to the same
// entry of the structure array.
int parseKpxref(int feature, bool *accepted) {
  static const char kFunction[] = "dbPdParseFeatureKpxref";
  Kpx3dParserState &s = kpx3dState();
  *accepted = false;
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the KPXREF keyword");
  int got = dbPdGetIdentifier();
  if (got < 0) return kpx3dFail(kFunction);
  if (got == 0) return kpx3dSyntax("Expected a feature name");
  int named = DB_PD_FIND_FEATURE(s.query, s.token.c_str());
  if (named < 0) return kpx3dSyntax("Invalid feature name in KPXREF");
  int ct = DB_PD_GET_FEATURE_CT_ID(s.query, named);
  // -999 reports a library failure, while -1 means that the named feature has no structure.
  if (ct == -999) return kpx3dFail(kFunction);
  if (!set(feature, PdFeatAttrCtIndex, ct)) return kpx3dFail(kFunction);
  *accepted = ct != -1;  // a feature without structure ends the statement
  return 1;
}

int parseConnection(int feature) {
  static const char kFunction[] = "dbPdParseFeatureConnection";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the CONNECTION keyword");
  int named;
  if (!kpx3dReadFeatureName(&named, kFunction)) return 0;
  // A negative index with a return of 1 means that the name was refused and the message is set.
  if (named < 0) return 1;
  if (featureAt(named).type != PdFeatureOr) return kpx3dSyntax("invalid feature for connection");
  if (!set(feature, PdFeatAttrConnection, named)) return kpx3dFail(kFunction);
  (void)s;
  return 1;
}

// Reads RULES, which ranks the members of an OR feature by their place in the list, or
// SEGMENT_RULES, which marks the listed members. Both look members up by name below the OR
// feature's own name, so NAME and FEATURES must come earlier in the statement.
int parseRules(int feature, bool segment) {
  static const char kFunction[] = "dbPdParseFeatureRules";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the RULES or SEGMENT_RULES keyword");
  int attribute = segment ? PdFeatAttrSegmentSize : PdFeatAttrRank;
  bool ok = true;
  // Every member starts at 0, so a member that the list leaves out keeps 0. For RULES this
  // replaces the rank of 1 that each feature gets when it is created.
  forEachMember(feature, [&](int member) { ok = ok && set(member, attribute, 0); });
  if (!ok) return kpx3dFail(kFunction);
  int position = 0;
  do {
    int got = dbPdGetIdentifier();
    if (got < 0) return kpx3dFail(kFunction);
    if (got == 0) return kpx3dSyntax("Expected a feature name");
    ++position;
    std::string wanted;
    // Building the string may run out of memory; the guard turns that into a false result, so no
    // exception leaves the parser.
    const bool named = utlGuardAlloc(kFunction, false, [&] {
      // Members are listed by the last part of their name: in an OR feature named "A" the item "b"
      // stands for the member "A_b".
      wanted = std::string(featureAt(feature).name != nullptr ? featureAt(feature).name : "") + "_" + s.token;
      return true;
    });
    if (!named) return kpx3dFail(kFunction);
    int found = -1;
    forEachMember(feature, [&](int member) {
      const char *name = featureAt(member).name;
      // Case is ignored, and the first match in item order is kept.
      if (found < 0 && pdInUse(featureAt(member)) && name != nullptr && UTL_STR_CMP_NOCASE(name, wanted.c_str()) == 0)
        found = member;
    });
    if (found < 0) return kpx3dSyntaxf("Referenced feature %s is not defined\n", s.token.c_str());
    // With OR feature "A" and RULES=b,c the member "A_b" gets rank 1 and "A_c" rank 2. With
    // SEGMENT_RULES both get 1, a mark that completeFeature replaces by the real segment size when
    // an excluded structure was given.
    if (!set(found, attribute, segment ? 1 : position)) return kpx3dFail(kFunction);
  } while (kpx3dListGoesOn());
  return 1;
}

int parseSegmentSize(int feature) {
  static const char kFunction[] = "dbPdParseFeatureSegmentSize";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the SEGMENT_SIZE keyword");
  int size = 0;
  // A missing number, one that could not be read as a count and 0 are all refused, because a
  // segment size of 0 on a member means "not selected".
  if (kpx3dCount(&size) != kKpx3dCountRead || size == 0) return kpx3dSyntax("Expected a positive integer count");
  if (!set(feature, PdFeatAttrSegmentSize, size)) return kpx3dFail(kFunction);
  (void)s;
  return 1;
}

// DISTANCE, ANGLE, DIHEDRAL and TERVA_WEIGHT: a number after "=".
int parseNumberItem(int feature, int attribute, const char *key, bool nonNegative, const char *function) {
  double value;
  if (!kpx3dEquals()) return kpx3dSyntaxf("Expected an \"=\" after the %s keyword", key);
  const char *start = kpx3dState().cursor;
  // nonNegative refuses values below 0 but accepts 0 itself, although the message speaks of a
  // positive number.
  if (!kpx3dNumber(&value) || (nonNegative && value < 0)) {
    kpx3dState().cursor = start;  // a refused value is marked at its start
    return kpx3dSyntaxf(nonNegative ? "Expected a positive number for a %s= specification"
                                    : "Expected a number for a %s= specification",
                        key);
  }
  if (!setNumber(feature, attribute, value)) return kpx3dFail(function);
  return 1;
}

int parseHandedness(int feature) {
  static const char kFunction[] = "dbPdParseNormalHanded";
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the HANDEDNESS keyword");
  // Handedness has no field of its own. It is kept as the sign of the dihedral, 90 or -90, so
  // DIHEDRAL and HANDEDNESS must not be known to the same feature type.
  double handedness;
  if (kpx3dKey("RIGHT")) handedness = 90.0;
  else if (kpx3dKey("LEFT")) handedness = -90.0;
  else return kpx3dSyntax("HANDEDNESS= must be followed by RIGHT or LEFT");
  if (!setNumber(feature, PdFeatAttrDihedral, handedness)) return kpx3dFail(kFunction);
  return 1;
}

int parsePassThrough(int feature) {
  static const char kFunction[] = "dbPdParseNormalPassThrough";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the PASS_THROUGH keyword");
  PdItemRef item;
  if (!readAtomOrFeature(feature, &item, nullptr, kFunction)) return 0;
  if (item.kind == 0) return 1;
  // An atom is a point by itself; a feature has to be of point class, since a line or plane gives
  // no single place to pass through.
  if (item.kind == PdRefFeature && featureAt(item.id).featureClass != PdClassPoint)
    return kpx3dSyntax("Feature for normal to pass-thru must be a point");
  if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrPassThrough, &item)) return kpx3dFail(kFunction);
  return 1;
}

int parseComment(int feature) {
  static const char kFunction[] = "dbPdParseFeatureComment";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the COMMENT keyword");
  int got = dbPdGetString();
  if (got < 0) return kpx3dFail(kFunction);
  if (got == 0) return kpx3dSyntax("Expected a quoted string for a comment");
  if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrComment, s.string.c_str())) return kpx3dFail(kFunction);
  return 1;
}

int parseColor(int feature) {
  static const char kFunction[] = "dbPdParseFeatureColor";
  Kpx3dParserState &s = kpx3dState();
  if (!kpx3dEquals()) return kpx3dSyntax("Expected an \"=\" after the COLOR keyword");
  int got = dbPdGetString();
  if (got < 0) return kpx3dFail(kFunction);
  if (got == 0) return 1;  // no colour
  if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrColour, s.string.c_str())) return kpx3dFail(kFunction);
  // The first colour read also becomes the query's auxiliary text. A text that is already there is
  // kept, so later colours change only their own feature.
  const char *aux = s.query->auxText;
  if ((aux == nullptr || *aux == '\0') && !DB_PD_SET_PHARMACOPHORE_ATTR(s.query, PdQueryAttrAuxText, s.string.c_str()))
    return kpx3dFail(kFunction);
  return 1;
}

// Compares the atom ids in the list with the feature's structure. This waits until the statement
// is complete because KPX or KPXREF may come after ATOMS.
int checkAtomIds(int feature) {
  Kpx3dParserState &s = kpx3dState();
  PdFeature &f = featureAt(feature);
  int atoms = -1;
  for (int i = 0; i < f.itemCount; ++i) {
    if (f.items[i].kind != PdRefAtom) continue;
    if (f.ctIndex < 0) return kpx3dSyntax("Atom Id used as a feature, but KPX not defined");
    // The atoms are counted once, at the first atom item; -1 means not counted yet.
    if (atoms < 0) atoms = DB_CT_CT_GET_ATOM_COUNT(s.query->structures.records[f.ctIndex]);
    if (f.items[i].id > atoms) return kpx3dSyntax("Atom Id used as a feature exceeds atom count in KPX");
  }
  return 1;
}

// Which items the statement has given so far. The flags refuse repeated keys, and completeFeature
// reads them to find missing items. targetVector differs: it records that TARGET had a second
// triple.
struct SeenItems {
  bool name = false, kpx = false, kpxref = false, target = false, targetVector = false, connection = false,
       rules = false, segmentSize = false, segmentRules = false, segmentExclude = false, screen = false, feats = false,
       distance = false, angle = false, dihedral = false, passThrough = false, handedness = false, comment = false,
       tervaWeight = false, color = false;
};

// A key seen before in this statement ends it with repeated.
bool firstTime(bool &seen, const char *repeated) {
  // The false result makes parseItem return 1 with *accepted still false, which ends the
  // statement.
  if (seen) return !kpx3dSyntax(repeated);
  seen = true;
  return true;
}

bool firstTimef(bool &seen, const char *format, const char *label) {
  if (seen) return !kpx3dSyntaxf(format, label);
  seen = true;
  return true;
}

// Reads one item at the cursor; *accepted false ends the statement.
int parseItem(const Kpx3dStatement &st, int feature, SeenItems &seen, bool *accepted) {
  static const char kFunction[] = "dbPdParseFeature";
  Kpx3dParserState &s = kpx3dState();
  const char *label = st.label;
  int type = st.type;
  bool isOr = type == PdFeatureOr;
  *accepted = false;
  int ok = 1;
  if (kpx3dKey("NAME")) {
    if (!firstTime(seen.name, "Name is specified twice in a feature definition")) return 1;
    ok = dbPdParseName(kKpx3dNameFeature, feature);
  } else if ((st.mask & kTakesKpx) && kpx3dKey("KPXREF")) {
    // Either item sets the feature's structure index, so the second would silently replace the
    // first; both orders are refused.
    if (seen.kpx) return kpx3dSyntax("KpxRef and Kpx cannot both be specified in a feature definition");
    if (!firstTime(seen.kpxref, "KpxRef is specified twice in a feature definition")) return 1;
    bool taken = false;
    // taken stays false for a refused item and for a named feature without structure. Both end the
    // statement here.
    if (!parseKpxref(feature, &taken)) return kpx3dFail(kFunction);
    if (!taken) return 1;
  } else if ((st.mask & kTakesKpx) && kpx3dKey("KPX")) {
    if (seen.kpxref) return kpx3dSyntax("KpxRef and Kpx cannot both be specified in a feature definition");
    if (!firstTime(seen.kpx, "Kpx is specified twice in a feature definition")) return 1;
    int structure;
    ok = dbPdParseFeatureKpx(feature, &structure, nullptr);
  } else if ((st.mask & kTakesTarget) && kpx3dKey("TARGET")) {
    if (!firstTime(seen.target, "Target is specified twice in a feature definition")) return 1;
    bool taken = false, vector = false;
    if (!parseTarget(feature, &taken, &vector)) return kpx3dFail(kFunction);
    if (!taken) return 1;
    seen.targetVector = vector;
    // The target form must fit the class set by the members: a point class wants one triple, other
    // classes want two. Comparing the two truth values for equality finds the mismatch, for
    // example point class (true) with a vector (true). If TARGET comes first, the FEATURES branch
    // makes the same test.
    if (isOr && seen.feats) {
      int featureClass = featureAt(feature).featureClass;
      if ((featureClass == PdClassPoint) == vector)
        return kpx3dSyntax("Feature types and target types do not agree in an OR feature definition");
    }
  } else if (isOr && kpx3dKey("CONNECTION")) {
    if (!firstTime(seen.connection, "Connection is specified twice in an OR feature definition")) return 1;
    ok = parseConnection(feature);
  } else if (isOr && kpx3dKey("RULES")) {
    if (!firstTime(seen.rules, "Rules is specified twice in an OR feature definition")) return 1;
    ok = parseRules(feature, false);
  } else if (isOr && kpx3dKey("SEGMENT_SIZE")) {
    if (!firstTime(seen.segmentSize, "Segment size is specified twice in an OR feature definition")) return 1;
    ok = parseSegmentSize(feature);
  } else if (isOr && kpx3dKey("SEGMENT_RULES")) {
    if (!firstTime(seen.segmentRules, "Segment rules is specified twice in an OR feature definition")) return 1;
    ok = parseRules(feature, true);
  } else if (isOr && kpx3dKey("SEGMENT_EXCLUDE_KPX")) {
    if (!firstTime(seen.segmentExclude, "Segment exclude kpx is specified twice in an OR feature definition")) return 1;
    int structure;
    // A non-null third argument selects the counted holder instead of an entry in the structure
    // array. The holder is already linked to the feature on return, so the local pointer is not
    // needed further.
    PdSharedCt *shared = nullptr;
    ok = dbPdParseFeatureKpx(feature, &structure, &shared);
  } else if ((st.mask & kTakesScreen) && kpx3dKey("SCREEN")) {
    if (!firstTime(seen.screen, "Screen Definition is specified twice in a feature definition")) return 1;
    // An OR feature takes its class from its members, so its SCREEN item passes this test only
    // after a FEATURES item with point members.
    if (featureAt(feature).featureClass != PdClassPoint)
      return kpx3dSyntax("Only point type features can be marked for screening.");
    ok = dbPdParseName(kKpx3dNameScreen, feature);
  } else if (((st.mask & kTakesKpx) && kpx3dKey("ATOMS")) || kpx3dKey("FEATURES")) {
    if (!firstTime(seen.feats, "Features/atoms is specified twice in a feature definition")) return 1;
    int count = 0, atomCount = 0;
    if (!parseFeats(feature, &count, &atomCount)) return kpx3dFail(kFunction);
    if (count == 0) return 1;
    // How many items an explicit list must have, both bounds included; 1 << 30 stands for no upper
    // limit. Types without a row accept any list of at least one item.
    struct CountRule {
      int type;
      int low, high;
      const char *message;
    };
    static const CountRule kRules[] = {
        {PdFeatureLine, 2, 2, "Line features require exactly 2 features/atoms"},
        {PdFeaturePlane, 3, 1 << 30, "Plane features require at least 3 features/atoms"},
        {PdFeatureExtension, 3, 3, "Extension features require exactly 3 features/atoms"},
        {PdFeatureTetrahedral, 4, 4, "Tetrahedral features require exactly 4 features/atoms"},
        {PdFeatureNormal, 3, 1 << 30, "Normal points require at least 3 features/atoms"},
    };
    for (const CountRule &rule : kRules)
      if (rule.type == type && (count < rule.low || count > rule.high)) return kpx3dSyntax(rule.message);
    // TARGET was read while the OR feature had no class yet, so parseTarget could not compare
    // them. One triple followed by members of line class gives false == false and is refused.
    if (isOr && seen.target) {
      int featureClass = featureAt(feature).featureClass;
      if ((featureClass == PdClassPoint) == seen.targetVector)
        return kpx3dSyntax("Feature types and target types do not agree");
    }
  } else if ((st.mask & kNeedsDistance) && kpx3dKey("DISTANCE")) {
    if (!firstTimef(seen.distance, "Distance is specified twice in %s definition", label)) return 1;
    ok = parseNumberItem(feature, PdFeatAttrDistance, "DISTANCE", true, "dbPdParseFeatureDistance");
  } else if (type == PdFeatureExtension && kpx3dKey("ANGLE")) {
    if (!firstTimef(seen.angle, "Angle is specified twice in %s definition", label)) return 1;
    ok = parseNumberItem(feature, PdFeatAttrAngle, "ANGLE", false, "dbPdParseExtensionAngle");
  } else if (type == PdFeatureExtension && kpx3dKey("DIHEDRAL")) {
    if (!firstTimef(seen.dihedral, "Dihedral is specified twice in %s definition", label)) return 1;
    ok = parseNumberItem(feature, PdFeatAttrDihedral, "DIHEDRAL", false, "dbPdParseExtensionDihedral");
  } else if (type == PdFeatureNormal && kpx3dKey("PASS_THROUGH")) {
    if (!firstTimef(seen.passThrough, "Pass_through is specified twice in %s definition", label)) return 1;
    ok = parsePassThrough(feature);
  } else if (type == PdFeatureNormal && kpx3dKey("HANDEDNESS")) {
    if (!firstTimef(seen.handedness, "HANDEDNESS is specified twice in %s definition", label)) return 1;
    ok = parseHandedness(feature);
  } else if (kpx3dKey("COMMENT")) {
    if (!firstTimef(seen.comment, "COMMENT is specified twice in %s definition", label)) return 1;
    ok = parseComment(feature);
  } else if (kpx3dKey("TERVA_WEIGHT")) {
    if (!firstTimef(seen.tervaWeight, "TERVA_WEIGHT is specified twice in %s definition", label)) return 1;
    ok = parseNumberItem(feature, PdFeatAttrTervaWeight, "TERVA_WEIGHT", false, "dbPdParseFeatureTervaWeight");
  } else if (kpx3dKey("COLOR")) {
    if (!firstTimef(seen.color, "COLOR is specified twice in %s definition", label)) return 1;
    ok = parseColor(feature);
  } else {
    return kpx3dSyntaxf("Expected %s Feature keyword", label);
  }
  // ok is 1 for refused text as well, so *accepted is taken from the message: it becomes true only
  // when the item was read and stored.
  if (!ok) return kpx3dFail(kFunction);
  *accepted = s.message == nullptr;
  return 1;
}

// The rules that complete a feature at its closing "]".
int completeFeature(const Kpx3dStatement &st, int feature, const SeenItems &seen, bool atomIds) {
  static const char kFunction[] = "dbPdParseFeature";
  Kpx3dParserState &s = kpx3dState();
  int type = st.type;
  // The loop in dbPdParseFeature ends at "]" or at the end of the text, and this tells the two
  // apart before any rule is applied.
  if (*s.cursor == '\0') return kpx3dSyntax("KPX/3D ended in the middle of a feature definition");
  if (!seen.name) return kpx3dSyntax("Name not specified for a feature");
  if ((st.mask & kNeedsDistance) && !seen.distance)
    return kpx3dSyntaxf("Distance not specified for %s feature", st.label);
  bool ownStructure = seen.kpx || seen.kpxref;
  // A structure is needed when atom ids are used or when there is no list to define the feature.
  // Without one of its own the feature takes the default structure; a list of feature names alone
  // needs none.
  if ((atomIds || !seen.feats) && !ownStructure) {
    if (s.defaultCt < 0)
      return atomIds ? kpx3dSyntax("KPX required if atoms are used to define the feature")
                     : kpx3dSyntaxf("Either features or KPX required for %s feature", st.label);
    if (!set(feature, PdFeatAttrCtIndex, s.defaultCt)) return kpx3dFail(kFunction);
  }
  // Without a list the feature is defined by all atoms of its structure: one with 6 atoms gives
  // the ids 1 to 6. The structure index must be settled by now, hence the step above.
  if (!seen.feats && !(st.mask & kNoDerivedList)) {
    int ct = featureAt(feature).ctIndex;
    int atoms = ct >= 0 ? DB_CT_CT_GET_ATOM_COUNT(s.query->structures.records[ct]) : 0;
    // The table in parseItem checks only written lists, so the minimum of 3 is applied to the
    // derived list here.
    if ((type == PdFeaturePlane || type == PdFeatureNormal) && atoms < 3)
      return kpx3dSyntaxf("The KPX referenced by %s Feature must contain at least 3 atoms", st.label);
    s.items.clear();
    for (int atom = 1; atom <= atoms; ++atom)
      if (!kpx3dAppend(s.items, PdItemRef{PdRefAtom, atom}, kFunction)) return kpx3dFail(kFunction);
    if (!DB_PD_SET_FEATURE_ATTR(s.query, feature, PdFeatAttrItems, s.items.data(), atoms)) return kpx3dFail(kFunction);
    // The derived list holds atom ids, so the checks below have to run for it too.
    atomIds = atoms > 0;
  }
  if (atomIds) {
    if (type == PdFeatureOr) return kpx3dSyntax("Atom Ids are not allowed in an OR Feature definition");
    if (!checkAtomIds(feature)) return kpx3dFail(kFunction);
    if (s.message != nullptr) return 1;
  }
  if (type == PdFeatureExtension) {
    // The fields get a defined value when the text gives none: a straight extension of 180 degrees
    // with dihedral 0. A normal without HANDEDNESS gets 90, the same as RIGHT.
    if (!seen.angle && !setNumber(feature, PdFeatAttrAngle, 180.0)) return kpx3dFail(kFunction);
    if (!seen.dihedral && !setNumber(feature, PdFeatAttrDihedral, 0.0)) return kpx3dFail(kFunction);
  }
  if (type == PdFeatureNormal && !seen.handedness && !setNumber(feature, PdFeatAttrDihedral, 90.0))
    return kpx3dFail(kFunction);
  if (type == PdFeatureOr) {
    // SEGMENT_SIZE and SEGMENT_RULES are accepted only together, and SEGMENT_EXCLUDE_KPX only with
    // both.
    if (!seen.segmentSize) {
      if (seen.segmentRules) return kpx3dSyntax("SEGMENT_RULES specified without SEGMENT_SIZE in an OR feature");
      if (seen.segmentExclude)
        return kpx3dSyntax("SEGMENT_EXCLUDE_KPX specified without SEGMENT_SIZE in an OR feature");
    } else if (!seen.segmentRules) {
      return kpx3dSyntax("SEGMENT_SIZE specified without SEGMENT_RULES in an OR feature");
    } else if (seen.segmentExclude) {
      bool ok = true;
      // Members marked by SEGMENT_RULES get the OR feature's segment size in place of the mark and
      // share its excluded structure. Those with 0 were not listed and stay as they are.
      forEachMember(feature, [&](int member) {
        PdFeature &m = featureAt(member);
        if (!ok || m.segmentSize == 0) return;
        PdFeature &orFeature = featureAt(feature);
        ok = set(member, PdFeatAttrSegmentSize, orFeature.segmentSize);
        // A member that occurs twice in the list already has the holder at its second visit;
        // without this test it would be counted twice and never freed.
        if (ok && m.sharedCt != orFeature.sharedCt) {
          PdSharedCt *old = m.sharedCt;
          m.sharedCt = orFeature.sharedCt;
          ++m.sharedCt->refCount;
          // A holder the member had before loses one reference, and the last one to go deletes the
          // structure and the holder. After two marked members without earlier holders the new
          // count is 3: the OR feature and both members.
          if (old != nullptr && --old->refCount == 0) {
            ok = DB_CT_DELETE_CT(old->ct) != 0;
            PD_FREE(old);
          }
        }
      });
      if (!ok) return kpx3dFail(kFunction);
    }
  }
  ++s.cursor;  // the "]"
  return 1;
}

}  // namespace

// Reads one feature statement. Unlike the constraint readers it does not set the query kind, and
// it leaves every check that involves several items to completeFeature.
int dbPdParseFeature(const Kpx3dStatement &statement) {
  static const char kFunction[] = "dbPdParseFeature";
  Kpx3dParserState &s = kpx3dState();
  s.message = nullptr;
  if (*s.cursor != '[') return kpx3dSyntaxf("Expected a \"[\" at the beginning of a %s", kDefinition);
  ++s.cursor;
  int feature = -1;
  if (!DB_PD_CREATE_FEATURE(s.query, statement.type, &feature)) return kpx3dFail(kFunction);
  // -1 means that no macro reference is being read. Otherwise the feature remembers the one it
  // came from.
  if (s.macroRefId != -1 && !set(feature, PdFeatAttrMacroRef, s.macroRefId)) return kpx3dFail(kFunction);
  // Rank 1 is the starting value for every feature; a later OR feature with RULES replaces it in
  // its members.
  if (!set(feature, PdFeatAttrRank, 1)) return kpx3dFail(kFunction);
  SeenItems seen;
  while (*s.cursor != ']' && *s.cursor != '\0') {
    bool accepted = false;
    if (!parseItem(statement, feature, seen, &accepted)) return kpx3dFail(kFunction);
    // The statement has already been refused or ended by the item, so completeFeature must not run
    // on the partial record.
    if (!accepted) return 1;
    if (!kpx3dItemEnded(kDefinition)) return 1;
  }
  bool atomIds = false;
  PdFeature &f = featureAt(feature);
  // Looks at the stored list and not at the keys, because FEATURES may hold atom ids and ATOMS may
  // hold names.
  for (int i = 0; i < f.itemCount; ++i) atomIds = atomIds || f.items[i].kind == PdRefAtom;
  if (!completeFeature(statement, feature, seen, atomIds)) return kpx3dFail(kFunction);
  return 1;
}
