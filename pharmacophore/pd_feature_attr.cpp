// Feature attributes: the variadic setter and getter, the one-field getters,
// the type keyword, lookup by name and the partial match covering a feature.
#include <stdarg.h>
#include <stdio.h>

#include <initializer_list>

#include "pd_internal.h"

namespace {

// Highest attribute number accepted. Both variadic entry points test the number against it before
// va_start, because the type of the next argument is known only from the attribute. An attribute
// numbered above it would be refused until this constant moves too.
constexpr int kLastFeatureAttr = PdFeatAttrColour;
constexpr int kUnusedFeatureAttr = 10;  // numbered, but neither settable nor gettable

// A linear scan over plain ints, so it serves feature types here and attribute numbers in
// DB_PD_SET_FEATURE_ATTR alike. An empty list gives false.
bool isOneOf(int type, std::initializer_list<int> types) {
  for (int t : types)
    if (t == type) return true;
  return false;
}

// Feature types (or classes) an attribute is restricted to; true for the rest.
bool takesDistance(const PdFeature &f) {
  return isOneOf(f.type, {PdFeatureExtension, PdFeatureTetrahedral, PdFeatureNormal});
}
bool takesAngle(const PdFeature &f) { return f.type == PdFeatureExtension; }
bool takesDihedral(const PdFeature &f) { return isOneOf(f.type, {PdFeatureExtension, PdFeatureNormal}); }
bool takesPassThrough(const PdFeature &f) { return f.type == PdFeatureNormal; }

// Whether the feature's type takes the attribute; set: the setter's column.
bool typeTakes(const PdFeature &f, int attribute, bool set) {
  // The geometry cases also demand a geometry block, and this is the only place that checks for
  // one. setFeature, getFeature, geometryField and the through-point getter dereference f.geometry
  // without a test of their own, so each caller must ask here first.
  switch (attribute) {
    // Reading the class is open to every feature type, but only an OR feature may have it set.
    case PdFeatAttrClass: return !set || f.type == PdFeatureOr;
    case PdFeatAttrDistance: return takesDistance(f) && f.geometry != nullptr;
    case PdFeatAttrAngle: return takesAngle(f) && f.geometry != nullptr;
    case PdFeatAttrDihedral: return takesDihedral(f) && f.geometry != nullptr;
    case PdFeatAttrPassThrough: return takesPassThrough(f) && f.geometry != nullptr;
    // The one case that looks at the class rather than the type: a screen definition can be stored
    // on point and OR classes only, while reading it is unrestricted.
    case PdFeatAttrScreenDef: return !set || f.featureClass == PdClassPoint || f.featureClass == PdClassOr;
    default: return true;
  }
}

// The second double of the geometry block: dihedral or handedness.
double &dihedralOf(PdFeature &f) {
  // Returns a reference so that the setter can assign through it and the getters can read through
  // it. The type alone picks the member, so f must have passed typeTakes for the dihedral
  // attribute, which also guarantees the geometry block.
  return f.type == PdFeatureNormal ? f.geometry->normal.handedness : f.geometry->extension.dihedral;
}

// Returns 1 when stored, 0 when storage could not be obtained and -1 when the value or attribute
// is refused; the caller turns -1 into a raised error. The list comes by pointer, so the va_arg
// here advances the caller's own list, and afterwards the caller may only end it. The variadic
// types must match exactly: passing 2 instead of 2.0 for a distance is undefined behaviour.
int setFeature(PdFeature &f, int attribute, va_list *args) {
  switch (attribute) {
    case PdFeatAttrMacroRef: f.macroRef = va_arg(*args, int); return 1;
    case PdFeatAttrClass: f.featureClass = va_arg(*args, int); return 1;
    case PdFeatAttrName:
    case PdFeatAttrScreenDef:
    case PdFeatAttrComment:
    case PdFeatAttrColour: {
      // The four text attributes differ only in the field they land in, so one pdStoreText call
      // serves them all and its failure becomes 0.
      char **field = attribute == PdFeatAttrName        ? &f.name
                     : attribute == PdFeatAttrScreenDef ? &f.screenDef
                     : attribute == PdFeatAttrComment   ? &f.comment
                                                        : &f.colour;
      return pdStoreText(field, va_arg(*args, const char *)) ? 1 : 0;
    }
    case PdFeatAttrCtIndex: f.ctIndex = va_arg(*args, int); return 1;
    case PdFeatAttrItems: {
      // The pointer must be fetched before the count, since that is the order in which callers
      // pass them, as in (attribute, items, 2).
      const PdItemRef *items = va_arg(*args, const PdItemRef *);
      int count = va_arg(*args, int);
      // Refused before the reserve and before the cast to size_t below, where -1 would turn into a
      // huge byte count. The old list is still intact at this point.
      if (count < 0) return -1;
      // pdReserve takes a void pointer by address, so the typed field goes through a local and is
      // written back only on success. The count follows the copy, so a failed reserve leaves
      // f.itemCount as it was.
      void *array = f.items;
      if (!pdReserve(&array, &f.itemCapacity, count, sizeof(PdItemRef))) return 0;
      f.items = static_cast<PdItemRef *>(array);
      // With a count of 0 the items argument is not read, so the list can be emptied without a
      // valid array.
      if (count > 0) memcpy(f.items, items, sizeof(PdItemRef) * static_cast<size_t>(count));
      f.itemCount = count;
      return 1;
    }
    // Extension, tetrahedral and normal features all store their distance through the extension
    // member, as do both getters, so the three layouts must keep it in the same place.
    case PdFeatAttrDistance: f.geometry->extension.distance = va_arg(*args, double); return 1;
    case PdFeatAttrAngle: f.geometry->extension.angle = va_arg(*args, double); return 1;
    case PdFeatAttrDihedral: dihedralOf(f) = va_arg(*args, double); return 1;
    // The argument is a pointer, but the item reference behind it is copied into the geometry
    // block, so the caller's copy need not outlive the call.
    case PdFeatAttrPassThrough: f.geometry->normal.passThrough = *va_arg(*args, const PdItemRef *); return 1;
    case PdFeatAttrTargetPoint:
      memcpy(f.targetPoint, va_arg(*args, const double *), sizeof f.targetPoint);
      f.hasTarget = 1;
      return 1;
    case PdFeatAttrTargetVector: {
      const double *vector = va_arg(*args, const double *);
      // The vector is allocated on first use and overwritten in place afterwards. When the
      // allocation fails, hasTarget keeps its earlier value, because it is set only after the
      // copy.
      if (f.targetVector == nullptr) {
        f.targetVector = static_cast<double *>(PD_ALLOC(3 * sizeof(double)));
        if (f.targetVector == nullptr) return 0;
      }
      memcpy(f.targetVector, vector, 3 * sizeof(double));
      f.hasTarget = 1;
      return 1;
    }
    case PdFeatAttrConnection: f.connection = va_arg(*args, int); return 1;
    case PdFeatAttrRank: f.rank = va_arg(*args, int); return 1;
    case PdFeatAttrGrouped: f.grouped = va_arg(*args, int); return 1;
    case PdFeatAttrSegmentSize: f.segmentSize = va_arg(*args, int); return 1;
    case PdFeatAttrTervaWeight: f.tervaWeight = va_arg(*args, double); return 1;
    default: return -1;
  }
}

// The output type follows the attribute: int *, double *, char ** or PdItemRef **. Pointers handed
// out refer to the feature's own storage, so the caller must not free them, and setting the same
// attribute later may replace what they point to.
void getFeature(PdFeature &f, int attribute, va_list *args) {
  switch (attribute) {
    case PdFeatAttrMacroRef: *va_arg(*args, int *) = f.macroRef; return;
    case PdFeatAttrClass: *va_arg(*args, int *) = f.featureClass; return;
    case PdFeatAttrType: *va_arg(*args, int *) = f.type; return;
    case PdFeatAttrName: *va_arg(*args, char **) = f.name; return;
    case PdFeatAttrCtIndex: *va_arg(*args, int *) = f.ctIndex; return;
    case PdFeatAttrItemCount: *va_arg(*args, int *) = f.itemCount; return;
    case PdFeatAttrItems: *va_arg(*args, PdItemRef **) = f.items; return;
    case PdFeatAttrDistance: *va_arg(*args, double *) = f.geometry->extension.distance; return;
    case PdFeatAttrAngle: *va_arg(*args, double *) = f.geometry->extension.angle; return;
    case PdFeatAttrDihedral: *va_arg(*args, double *) = dihedralOf(f); return;
    case PdFeatAttrPassThrough: *va_arg(*args, PdItemRef **) = &f.geometry->normal.passThrough; return;
    case PdFeatAttrHasTarget: *va_arg(*args, int *) = f.hasTarget; return;
    // Copies the point whether or not a target was set; PdFeatAttrHasTarget tells the two apart.
    case PdFeatAttrTargetPoint: memcpy(va_arg(*args, double *), f.targetPoint, sizeof f.targetPoint); return;
    case PdFeatAttrTargetVector: {
      double *out = va_arg(*args, double *);
      // Without a stored vector the output is left untouched. hasTarget does not prove there is
      // one, as setting only the target point raises that flag too, so callers should initialise
      // the output beforehand.
      if (f.targetVector != nullptr) memcpy(out, f.targetVector, 3 * sizeof(double));
      return;
    }
    case PdFeatAttrScreenDef: *va_arg(*args, char **) = f.screenDef; return;
    case PdFeatAttrConnection: *va_arg(*args, int *) = f.connection; return;
    case PdFeatAttrComment: *va_arg(*args, char **) = f.comment; return;
    case PdFeatAttrRank: *va_arg(*args, int *) = f.rank; return;
    case PdFeatAttrGrouped: *va_arg(*args, int *) = f.grouped; return;
    case PdFeatAttrSegmentSize: *va_arg(*args, int *) = f.segmentSize; return;
    case PdFeatAttrTervaWeight: *va_arg(*args, double *) = f.tervaWeight; return;
    case PdFeatAttrColour: *va_arg(*args, char **) = f.colour; return;
    default: return;
  }
}

// The feature a one-field getter reads, or nullptr with the error raised
// under the getter's name.
PdFeature *featureFor(PdPharmacophore *query, int index, const char *function) {
  PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, index);
  if (f == nullptr) pdRaise(kPdInvalidId, function);
  return f;
}

// A one-field getter: the field, or failure with the error raised.
template <class T, class Read>
T oneField(PdPharmacophore *query, int index, const char *function, T failure, Read read) {
  PdFeature *f = featureFor(query, index, function);
  // read runs only on a feature that was found, so the lambdas need no null check. T also types
  // the failure value: the pointer getters spell it out because a bare nullptr would deduce
  // std::nullptr_t.
  return f == nullptr ? failure : read(*f);
}

// A geometry getter: also "Incompatible Feature attribute" for other types.
double geometryField(PdPharmacophore *query, int index, const char *function, double failure, int attribute) {
  PdFeature *f = featureFor(query, index, function);
  if (f == nullptr) return failure;
  // Covers both a type without this attribute and a feature whose geometry block is absent; either
  // gives the failure value and the same error.
  if (!typeTakes(*f, attribute, false)) {
    pdRaise("Incompatible Feature attribute", function);
    return failure;
  }
  switch (attribute) {
    case PdFeatAttrDistance: return f->geometry->extension.distance;
    case PdFeatAttrAngle: return f->geometry->extension.angle;
    default: return dihedralOf(*f);
  }
}

}  // namespace

extern "C" {

// The checks run from general to specific: the feature, the attribute number, the fit with the
// feature's type, then for names the uniqueness. Nothing is written to the feature until all have
// passed.
KPX_API int DB_PD_SET_FEATURE_ATTR(PdPharmacophore *query, int feature, int attribute, ...) {
  static const char *const kFunction = "DB_PD_SET_FEATURE_ATTR";
  PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, feature);
  if (f == nullptr) {
    pdRaise(kPdInvalidId, kFunction);
    return 0;
  }
  // Type, item count and the target flag can be read but not set here. The count changes through
  // PdFeatAttrItems, and the flag through the target point or vector.
  if (attribute < 0 || attribute > kLastFeatureAttr ||
      isOneOf(attribute, {PdFeatAttrType, PdFeatAttrItemCount, kUnusedFeatureAttr, PdFeatAttrHasTarget})) {
    pdRaise("Unknown Feature type", kFunction);
    return 0;
  }
  if (!typeTakes(*f, attribute, true)) {
    pdRaise("Incompatible attribute", kFunction);
    return 0;
  }
  va_list args;
  va_start(args, attribute);
  if (attribute == PdFeatAttrName) {
    // A refused name leaves the old one in place.
    va_list peek;
    // The name is read from a copy of the list, because reading it from args would consume it and
    // setFeature still has to fetch it. The feature's own index goes to pdNameTaken along with the
    // name.
    va_copy(peek, args);
    const char *name = va_arg(peek, const char *);
    va_end(peek);
    if (pdNameTaken(query->features, feature, name)) {
      va_end(args);
      pdRaise("Feature name used twice", kFunction);
      return 0;
    }
  }
  int done = setFeature(*f, attribute, &args);
  va_end(args);
  if (done < 0) {
    pdRaise("Incompatible attribute", kFunction);  // a negative item count
    return 0;
  }
  // A result of 0 means a storage step failed, so only a trace entry is added, whereas a refusal
  // raises its own error above.
  if (done == 0) UTL_ERROR_ADD_TRACE(kFunction);
  return done;
}

KPX_API int DB_PD_GET_FEATURE_ATTR(PdPharmacophore *query, int feature, int attribute, ...) {
  static const char *const kFunction = "DB_PD_GET_FEATURE_ATTR";
  PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, feature);
  if (f == nullptr) {
    pdRaise(kPdInvalidId, kFunction);
    return 0;
  }
  // Unlike the setter, this lets type, item count and target flag through; only the unused number
  // and values outside the range are refused.
  if (attribute < 0 || attribute > kLastFeatureAttr || attribute == kUnusedFeatureAttr) {
    pdRaise("Invalid attribute type", kFunction);
    return 0;
  }
  if (!typeTakes(*f, attribute, false)) {
    pdRaise("Incompatible Feature attribute", kFunction);
    return 0;
  }
  va_list args;
  va_start(args, attribute);
  getFeature(*f, attribute, &args);
  va_end(args);
  return 1;
}

KPX_API char *DB_PD_GET_FEATURE_NAME(PdPharmacophore *query, int feature) {
  return oneField<char *>(query, feature, "DB_PD_GET_FEATURE_NAME", nullptr, [](PdFeature &f) { return f.name; });
}

// Fails with -999, as does DB_PD_GET_FEATURE_CT_ID, while the other int getters use -1 or 0.
KPX_API int DB_PD_GET_FEATURE_MACRO_ID(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_MACRO_ID", -999, [](PdFeature &f) { return f.macroRef; });
}

KPX_API int DB_PD_GET_FEATURE_CONNECTION(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_CONNECTION", -1, [](PdFeature &f) { return f.connection; });
}

KPX_API int DB_PD_GET_FEATURE_CLASS(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_CLASS", -1, [](PdFeature &f) { return f.featureClass; });
}

KPX_API int DB_PD_GET_FEATURE_TYPE(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_TYPE", -1, [](PdFeature &f) { return f.type; });
}

KPX_API char *DB_PD_GET_FEATURE_SCREEN_DEF(PdPharmacophore *query, int feature) {
  return oneField<char *>(query, feature, "DB_PD_GET_FEATURE_SCREEN_DEF", nullptr,
                          [](PdFeature &f) { return f.screenDef; });
}

KPX_API int DB_PD_GET_FEATURE_CT_ID(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_CT_ID", -999, [](PdFeature &f) { return f.ctIndex; });
}

KPX_API int DB_PD_GET_FEATURE_FEAT_COUNT(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_FEAT_COUNT", -1, [](PdFeature &f) { return f.itemCount; });
}

KPX_API PdItemRef *DB_PD_GET_FEATURE_FEATS(PdPharmacophore *query, int feature) {
  return oneField<PdItemRef *>(query, feature, "DB_PD_GET_FEATURE_FEATS", nullptr,
                               [](PdFeature &f) { return f.items; });
}

// A result of 0 means either no target or an invalid feature; only the raised error distinguishes
// them.
KPX_API int DB_PD_GET_FEATURE_HAS_TARGET(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_HAS_TARGET", 0, [](PdFeature &f) { return f.hasTarget; });
}

// Fails with -1.0, whereas the angle and dihedral getters return -999.0, since -1 can be a real
// angle.
KPX_API double DB_PD_GET_FEATURE_DISTANCE(PdPharmacophore *query, int feature) {
  return geometryField(query, feature, "DB_PD_GET_FEATURE_DISTANCE", -1.0, PdFeatAttrDistance);
}

KPX_API double DB_PD_GET_FEATURE_ANGLE(PdPharmacophore *query, int feature) {
  return geometryField(query, feature, "DB_PD_GET_FEATURE_ANGLE", -999.0, PdFeatAttrAngle);
}

KPX_API double DB_PD_GET_FEATURE_DIHEDRAL(PdPharmacophore *query, int feature) {
  return geometryField(query, feature, "DB_PD_GET_FEATURE_DIHEDRAL", -999.0, PdFeatAttrDihedral);
}

KPX_API int DB_PD_GET_FEATURE_RANK(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_RANK", -1, [](PdFeature &f) { return f.rank; });
}

KPX_API char *DB_PD_GET_FEATURE_COMMENT(PdPharmacophore *query, int feature) {
  return oneField<char *>(query, feature, "DB_PD_GET_FEATURE_COMMENT", nullptr, [](PdFeature &f) { return f.comment; });
}

KPX_API int DB_PD_GET_FEATURE_GROUPED(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_GROUPED", 0, [](PdFeature &f) { return f.grouped; });
}

KPX_API double DB_PD_GET_FEATURE_TERVA_WEIGHT(PdPharmacophore *query, int feature) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_TERVA_WEIGHT", -999.0, [](PdFeature &f) { return f.tervaWeight; });
}

KPX_API char *DB_PD_GET_FEATURE_COLOR(PdPharmacophore *query, int feature) {
  return oneField<char *>(query, feature, "DB_PD_GET_FEATURE_COLOR", nullptr, [](PdFeature &f) { return f.colour; });
}

KPX_API int DB_PD_GET_FEATURE_TARGET_POINT(PdPharmacophore *query, int feature, double *out) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_TARGET_POINT", 0, [out](PdFeature &f) {
    memcpy(out, f.targetPoint, sizeof f.targetPoint);
    return 1;
  });
}

// Returns 1 for any feature found, even when it has no vector and out was not written, so the
// result alone does not show that out holds data.
KPX_API int DB_PD_GET_FEATURE_TARGET_VECTOR(PdPharmacophore *query, int feature, double *out) {
  return oneField(query, feature, "DB_PD_GET_FEATURE_TARGET_VECTOR", 0, [out](PdFeature &f) {
    if (f.targetVector != nullptr) memcpy(out, f.targetVector, 3 * sizeof(double));
    return 1;
  });
}

KPX_API PdItemRef *DB_PD_GET_FEATURE_THROUGH_POINT(PdPharmacophore *query, int feature) {
  static const char *const kFunction = "DB_PD_GET_FEATURE_THROUGH_POINT";
  PdFeature *f = featureFor(query, feature, kFunction);
  if (f == nullptr) return nullptr;
  if (!typeTakes(*f, PdFeatAttrPassThrough, false)) {
    pdRaise("Incompatible Feature attribute", kFunction);
    return nullptr;
  }
  // Points into the feature's geometry block rather than to a copy, so writing through it changes
  // the feature, and the caller must not free it.
  return &f->geometry->normal.passThrough;
}

// The keyword is chosen from the type, not from featureClass. The result is a string literal and
// not null in any case: an invalid feature gives "ERROR" with the error raised, while a type
// without a keyword gives "UNKNOWN" with only a line on stderr.
KPX_API const char *DB_PD_GET_FEAT_CLASS_NAME(PdPharmacophore *query, int feature) {
  PdFeature *f = featureFor(query, feature, "DB_PD_GET_FEATURE_TYPE");
  if (f == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_PD_GET_FEAT_CLASS_NAME");
    return "ERROR";
  }
  switch (f->type) {
    case PdFeatureCentroid: return "CENTROID";
    case PdFeatureExtension: return "EXTENSION";
    case PdFeatureTetrahedral: return "TETRAHEDRAL";
    case PdFeatureNormal: return "NORMAL";
    case PdFeatureLine: return "LINE";
    case PdFeaturePlane: return "PLANE";
    case PdFeatureFragment: return "FRAGMENT";
    default: fprintf(stderr, "ERROR: Unknown feature type %d\n", f->type); return "UNKNOWN";
  }
}

// Ignores case and returns the lowest matching index. Not finding a name is an ordinary result, so
// -1 comes back without an error raised, also for a null query or name.
KPX_API int DB_PD_FIND_FEATURE(PdPharmacophore *query, const char *name) {
  if (query == nullptr || name == nullptr) return -1;
  const PdFeatureArray &features = query->features;
  for (int i = 0; i < features.count; ++i)
    if (pdInUse(features.records[i]) && features.records[i].name != nullptr &&
        UTL_STR_CMP_NOCASE(features.records[i].name, name) == 0)
      return i;
  return -1;
}

KPX_API int DB_PD_FEATURE_IN_PARTIAL(PdPharmacophore *query, int feature) {
  if (query == nullptr) return -1;
  const PdDirectiveArray &directives = query->directives;
  for (int i = 0; i < directives.count; ++i) {
    const PdDirective &d = directives.records[i];
    if (d.type != PdDirectivePartialMatch) continue;
    // A partial match that lists no items covers every feature, so it ends the search at once.
    // With a partial match on {3, 5} at index 1 and an empty one at index 2, feature 5 gives 1 and
    // feature 4 gives 2; were the empty one first, both would get its index.
    if (d.itemCount == 0) return i;
    for (int k = 0; k < d.itemCount; ++k)
      if (d.items[k] == feature) return i;
  }
  return -1;
}

}  // extern "C"
