// Attributes of constraints, spatial and volume constraints, macros, macro
// references, directives and the query; directive clearing, macro-reference
// counts and spatial-bond paths.
#include <stdarg.h>
#include <stdio.h>

#include "pd_internal.h"

namespace {

// A worker's answer: nullptr done, kPending failed with the error already
// pending (no memory, a refused free), else the message to raise.
const char *const kPending = "";

// Turns the outcome of a storing helper into a worker's answer. The helpers leave their own error
// pending, so a failure becomes kPending and not a message. The set and get workers below answer
// in this form, and finish converts it into the 1 or 0 of the exported call.
const char *stored(bool done) { return done ? nullptr : kPending; }

// kPending is recognised by address, not by content, so a worker has to return that very constant.
// A pending error only gains a trace entry; any other refusal is raised here as a new error.
int finish(const char *refusal, const char *function) {
  if (refusal == nullptr) return 1;
  if (refusal == kPending) UTL_ERROR_ADD_TRACE(function);
  else pdRaise(refusal, function);
  return 0;
}

// Runs worker on the record in use at index, or raises invalidId.
template <class Array, class Worker>
int onRecord(PdPharmacophore *query, Array PdPharmacophore::*array, int index, const char *function,
             const char *invalidId, Worker worker) {
  auto *record = pdRecordAt(query, array, index);
  if (record == nullptr) {
    pdRaise(invalidId, function);
    return 0;
  }
  return finish(worker(*record), function);
}

// Names are unique per record kind; a refused name leaves the old one.
template <class Array>
const char *storeName(const Array &a, int self, char **field, const char *name) {
  if (pdNameTaken(a, self, name)) return "Constraint name used twice";
  return stored(pdStoreText(field, name));
}

// Copies count values into an owned array grown to fit; false with the
// error pending when it cannot grow (the old values kept).
template <class T>
bool storeArray(T **array, int *capacity, int *countField, const T *values, int count, int width = 1) {
  // pdReserve works on a void pointer, so the typed pointer goes in through block and is written
  // back only after success.
  void *block = *array;
  if (!pdReserve(&block, capacity, count, sizeof(T) * static_cast<size_t>(width))) return false;
  *array = static_cast<T *>(block);
  // count is in elements of width values: 4 points with width 3 copy 12 doubles, and the count
  // field becomes 4. With count 0 nothing is copied, so values may then be null.
  if (count > 0) memcpy(*array, values, sizeof(T) * static_cast<size_t>(count) * static_cast<size_t>(width));
  *countField = count;
  return true;
}

// ---- Constraints ------------------------------------------------------------------
const char *setConstraint(PdPharmacophore *query, int self, PdConstraint &c, int attribute, va_list *args) {
  // va_arg must name the type that was really passed: a caller has to hand over a value or
  // tolerance as a double, because an int literal in its place would be misread. Attributes with
  // two arguments are read in the order written here.
  switch (attribute) {
    case PdConAttrName: return storeName(query->constraints, self, &c.name, va_arg(*args, const char *));
    case PdConAttrItems: {
      const PdItemRef *items = va_arg(*args, const PdItemRef *);
      int count = va_arg(*args, int);
      // Resolved before anything is stored, so bad items leave the record.
      int type = dbPdResolveConstraintType(query, c.type, items, count);
      // The type is never set directly but follows from the present type and the items: 0 is
      // refused as bad items, a negative answer as a type that cannot be set.
      if (type == 0) return "Bad Defining Features";
      if (type < 0) return "Constraint type not settable";
      // Cleared first so that a shorter list leaves no references of the former one behind.
      memset(c.items, 0, sizeof c.items);
      if (count > 0) memcpy(c.items, items, sizeof(PdItemRef) * static_cast<size_t>(count));
      c.type = type;
      return nullptr;
    }
    case PdConAttrValue: c.value = va_arg(*args, double); return nullptr;
    case PdConAttrTolerance: c.tolerance = va_arg(*args, double); return nullptr;
    case PdConAttrCtIndex: c.ctIndex = va_arg(*args, int); return nullptr;
    case PdConAttrDerived: c.derived = va_arg(*args, int); return nullptr;
    default: return "Constraint type not settable";
  }
}

// Writes through the output pointer that follows attribute. Name and items are handed out as
// pointers to the record's own data, not as copies, so a later set of the same attribute may
// change or replace what they point to.
const char *getConstraint(PdConstraint &c, int attribute, va_list *args) {
  switch (attribute) {
    case PdConAttrType: *va_arg(*args, int *) = c.type; return nullptr;
    case PdConAttrName: *va_arg(*args, char **) = c.name; return nullptr;
    case PdConAttrItems: *va_arg(*args, PdItemRef **) = c.items; return nullptr;
    case PdConAttrValue: *va_arg(*args, double *) = c.value; return nullptr;
    case PdConAttrTolerance: *va_arg(*args, double *) = c.tolerance; return nullptr;
    case PdConAttrCtIndex: *va_arg(*args, int *) = c.ctIndex; return nullptr;
    default: return "Invalid attribute type";
  }
}

// ---- Spatial constraints ------------------------------------------------------------
// Whether a spatial type takes the attribute (numbers outside the table: true).
bool spatialTakes(int type, int attribute) {
  // One rule for setter and getter: radius belongs to a torus; connection point, bend, twist and
  // cap object to a cap; angle to a line or a cap. Numbers without a case pass, which is why both
  // callers also check the range.
  switch (attribute) {
    case PdSpAttrRadius: return type == PdSpatialTorus;
    case PdSpAttrVector: return type != PdSpatialPoint;
    case PdSpAttrConnectionPoint:
    case PdSpAttrBend:
    case PdSpAttrTwist:
    case PdSpAttrCapObject: return type == PdSpatialCap;
    case PdSpAttrAngle: return type == PdSpatialLine || type == PdSpatialCap;
    case PdSpAttrCtIndex: return type == PdSpatialPoint || type == PdSpatialTorus;
    default: return true;
  }
}

void copyPoint(double *to, const double *from) { memcpy(to, from, 3 * sizeof(double)); }

const char *setSpatial(PdPharmacophore *query, int self, PdSpatialConstraint &s, int attribute, va_list *args) {
  static const char *const kRefused = "Spatial Attribute Type not settable";
  // The lower bound shuts out PdSpAttrType, so the type cannot be changed through this call. The
  // range test must precede the switch, whose default case would take an unknown number for the
  // cap object.
  if (attribute <= PdSpAttrType || attribute > PdSpAttrCapObject || !spatialTakes(s.type, attribute)) return kRefused;
  switch (attribute) {
    case PdSpAttrName: return storeName(query->spatialConstraints, self, &s.name, va_arg(*args, const char *));
    case PdSpAttrRadius: s.radius = va_arg(*args, double); return nullptr;
    case PdSpAttrPoint: copyPoint(s.point, va_arg(*args, const double *)); return nullptr;
    case PdSpAttrVector: copyPoint(s.vector, va_arg(*args, const double *)); return nullptr;
    case PdSpAttrConnectionPoint: copyPoint(s.connectionPoint, va_arg(*args, const double *)); return nullptr;
    case PdSpAttrItem: s.item = *va_arg(*args, const PdItemRef *); return nullptr;
    case PdSpAttrAngle:
    // Angle and bend share one field: on a cap, setting the angle to 30 and then the bend to 45
    // makes both read 45.
    case PdSpAttrBend: s.angle = va_arg(*args, double); return nullptr;
    case PdSpAttrTwist: s.twist = va_arg(*args, double); return nullptr;
    case PdSpAttrTolerance: s.tolerance = va_arg(*args, double); return nullptr;
    case PdSpAttrCtIndex: s.ctIndex = va_arg(*args, int); return nullptr;
    default: {  // the cap object: the record owns it, so a replaced one is freed
      void *cap = va_arg(*args, void *);
      // Passing the object already held is not a replacement and frees nothing. If the old one
      // cannot be freed, the record keeps it and the new object stays with the caller.
      if (cap != s.capObject && !PD_FREE(s.capObject)) return kPending;
      s.capObject = cap;
      return nullptr;
    }
  }
}

const char *getSpatial(PdSpatialConstraint &s, int attribute, va_list *args) {
  if (attribute < PdSpAttrType || attribute > PdSpAttrCapObject) return "Invalid attribute type";
  // A known attribute on the wrong type has two messages: angle, bend and twist answer as if the
  // number were unknown, the rest name the mismatch.
  if (!spatialTakes(s.type, attribute))
    return attribute == PdSpAttrAngle || attribute == PdSpAttrBend || attribute == PdSpAttrTwist
               ? "Invalid attribute type"
               : "Incompatible attribute";
  switch (attribute) {
    case PdSpAttrType: *va_arg(*args, int *) = s.type; break;
    case PdSpAttrName: *va_arg(*args, char **) = s.name; break;
    case PdSpAttrRadius: *va_arg(*args, double *) = s.radius; break;
    // Points, vectors and the item come back as addresses inside the record; writing through them
    // changes the constraint itself.
    case PdSpAttrPoint: *va_arg(*args, double **) = s.point; break;
    case PdSpAttrVector: *va_arg(*args, double **) = s.vector; break;
    case PdSpAttrConnectionPoint: *va_arg(*args, double **) = s.connectionPoint; break;
    case PdSpAttrItem: *va_arg(*args, PdItemRef **) = &s.item; break;
    case PdSpAttrAngle:
    case PdSpAttrBend: *va_arg(*args, double *) = s.angle; break;
    case PdSpAttrTwist: *va_arg(*args, double *) = s.twist; break;
    case PdSpAttrTolerance: *va_arg(*args, double *) = s.tolerance; break;
    case PdSpAttrCtIndex: *va_arg(*args, int *) = s.ctIndex; break;
    default: *va_arg(*args, void **) = s.capObject; break;
  }
  return nullptr;
}

// ---- Volume constraints ---------------------------------------------------------------
const char *setVolume(PdPharmacophore *query, int self, PdVolumeConstraint &v, int attribute, va_list *args) {
  static const char *const kRefused = "Volume Attribute Type not settable";
  switch (attribute) {
    case PdVolAttrName: return storeName(query->volumeConstraints, self, &v.name, va_arg(*args, const char *));
    case PdVolAttrCoordinates:
    case PdVolAttrRadii:
    case PdVolAttrIncludeList:
    case PdVolAttrIgnoreList: {
      // All four list attributes take a pointer and then a count. For coordinates the count is in
      // points of three doubles, not in doubles.
      const void *values = va_arg(*args, const void *);
      int count = va_arg(*args, int);
      if (count < 0) return kRefused;
      if (attribute == PdVolAttrCoordinates)
        return stored(storeArray(&v.coordinates, &v.coordinateCapacity, &v.coordinateCount,
                                 static_cast<const double *>(values), count, 3));
      if (attribute == PdVolAttrRadii)
        return stored(
            storeArray(&v.radii, &v.radiusCapacity, &v.radiusCount, static_cast<const double *>(values), count));
      // Include and ignore lists share one array, so storing either replaces the other. The flag
      // changes only after the copy has succeeded, so a failed store leaves flag and list matched.
      if (!storeArray(&v.elements, &v.elementCapacity, &v.elementCount, static_cast<const int *>(values), count))
        return kPending;
      v.includeFlag = attribute == PdVolAttrIncludeList ? 1 : 0;
      return nullptr;
    }
    case PdVolAttrRatio: v.ratio = va_arg(*args, double); return nullptr;
    case PdVolAttrSampleCount: v.sampleCount = va_arg(*args, int); return nullptr;
    case PdVolAttrSurfaceFile: return stored(pdStoreText(&v.surfaceFile, va_arg(*args, const char *)));
    default: return kRefused;
  }
}

const char *getVolume(PdVolumeConstraint &v, int attribute, va_list *args) {
  switch (attribute) {
    case PdVolAttrType: *va_arg(*args, int *) = v.type; return nullptr;
    case PdVolAttrName: *va_arg(*args, char **) = v.name; return nullptr;
    case PdVolAttrCoordinateCount: *va_arg(*args, int *) = v.coordinateCount; return nullptr;
    case PdVolAttrCoordinates: *va_arg(*args, double **) = v.coordinates; return nullptr;
    case PdVolAttrRadiusCount: *va_arg(*args, int *) = v.radiusCount; return nullptr;
    case PdVolAttrRadii: *va_arg(*args, double **) = v.radii; return nullptr;
    case PdVolAttrElementCount:
    case PdVolAttrListCount: *va_arg(*args, int *) = v.includeFlag ? v.elementCount : 0; return nullptr;
    case PdVolAttrIncludeList:
    case PdVolAttrIgnoreList: *va_arg(*args, int **) = v.elements; return nullptr;
    case PdVolAttrRatio: *va_arg(*args, double *) = v.ratio; return nullptr;
    case PdVolAttrSampleCount:
      // setVolume takes a sample count for any volume type; reading it is limited to
      // PdVolumeContaining.
      if (v.type != PdVolumeContaining) return "Incompatible attribute";
      *va_arg(*args, int *) = v.sampleCount;
      return nullptr;
    case PdVolAttrSurfaceFile: *va_arg(*args, char **) = v.surfaceFile; return nullptr;
    default: return "Invalid attribute type";
  }
}

// ---- Macro and macro-reference parameters ------------------------------------------------
int findParam(char **names, int count, const char *name) {
  // Names compare without regard to case, so Dist and DIST are one parameter. Callers have to
  // refuse a null name first.
  for (int i = 0; i < count; ++i)
    if (names[i] != nullptr && UTL_STR_CMP_NOCASE(names[i], name) == 0) return i;
  return -1;
}

// Grows one parameter array by kPdGrowth zeroed entries.
bool growTexts(char ***texts, int capacity) {
  size_t size = sizeof(char *) * static_cast<size_t>(capacity);
  size_t added = sizeof(char *) * static_cast<size_t>(kPdGrowth);
  // size comes from the capacity that both parameter arrays share. The first call finds no array
  // and allocates one; later calls extend it, and a failed call leaves the caller's pointer as it
  // was.
  void *grown = *texts == nullptr ? PD_CALLOC(1, size + added) : PD_RECALLOC(*texts, size, added);
  if (grown == nullptr) return false;
  *texts = static_cast<char **>(grown);
  return true;
}

// Appends a parameter (name and value copied; value may be NULL).
bool appendParam(char ***names, char ***values, int *count, int *capacity, const char *name, const char *value) {
  // The copies are made before the arrays grow, so a failure is undone by freeing two texts; the
  // count and capacity words are still untouched then.
  char *nameCopy = PD_SAVE(name);
  char *valueCopy = value != nullptr ? PD_SAVE(value) : nullptr;
  if (nameCopy == nullptr || (value != nullptr && valueCopy == nullptr)) {
    PD_FREE(nameCopy);
    PD_FREE(valueCopy);
    return false;
  }
  if (*count == *capacity) {
    // Either array may have grown when the other cannot: the capacity word
    // stays at what both hold.
    if (!growTexts(names, *capacity) || !growTexts(values, *capacity)) {
      PD_FREE(nameCopy);
      PD_FREE(valueCopy);
      return false;
    }
    *capacity += kPdGrowth;
  }
  (*names)[*count] = nameCopy;
  (*values)[*count] = valueCopy;
  ++*count;
  return true;
}

const char *setMacro(PdMacro &m, int attribute, va_list *args) {
  static const char *const kRefused = "Macro attribute Type not settable";
  switch (attribute) {
    case PdMacroAttrParams: {
      const char *name = va_arg(*args, const char *);
      const char *defaultValue = va_arg(*args, const char *);
      if (name == nullptr) return kRefused;
      // A macro refuses a parameter name it already has, where setMacroRef replaces the value
      // under that name.
      if (findParam(m.paramNames, m.paramCount, name) >= 0) return "Macro Param Already Exists";
      return stored(appendParam(&m.paramNames, &m.paramDefaults, &m.paramCount, &m.paramCapacity, name, defaultValue));
    }
    case PdMacroAttrBody: return stored(pdStoreText(&m.body, va_arg(*args, const char *)));
    default: return kRefused;
  }
}

// Parameter names and defaults are parallel arrays: entry i of one belongs to entry i of the
// other, and a default may be null. Only the first paramCount entries are filled.
const char *getMacro(PdMacro &m, int attribute, va_list *args) {
  switch (attribute) {
    case PdMacroAttrName: *va_arg(*args, char **) = m.name; return nullptr;
    case PdMacroAttrParamCount: *va_arg(*args, int *) = m.paramCount; return nullptr;
    case PdMacroAttrParams: *va_arg(*args, char ***) = m.paramNames; return nullptr;
    case PdMacroAttrDefaults: *va_arg(*args, char ***) = m.paramDefaults; return nullptr;
    case PdMacroAttrBody: *va_arg(*args, char **) = m.body; return nullptr;
    default: return "Invalid attribute type";
  }
}

const char *setMacroRef(PdMacroRef &r, int attribute, va_list *args) {
  static const char *const kRefused = "MacroRef Attribute Type not settable";
  if (attribute != PdMacroRefAttrParams) return kRefused;
  const char *name = va_arg(*args, const char *);
  const char *value = va_arg(*args, const char *);
  if (name == nullptr) return kRefused;
  int existing = findParam(r.paramNames, r.paramCount, name);
  // A second set under the same name, in whatever case, rewrites the value only; the spelling
  // given first stays.
  if (existing >= 0) return stored(pdStoreText(&r.paramValues[existing], value));
  return stored(appendParam(&r.paramNames, &r.paramValues, &r.paramCount, &r.paramCapacity, name, value));
}

const char *getMacroRef(PdMacroRef &r, int attribute, va_list *args) {
  switch (attribute) {
    case PdMacroRefAttrName: *va_arg(*args, char **) = r.macroName; return nullptr;
    case PdMacroRefAttrParamCount: *va_arg(*args, int *) = r.paramCount; return nullptr;
    case PdMacroRefAttrParams: *va_arg(*args, char ***) = r.paramNames; return nullptr;
    case PdMacroRefAttrValues: *va_arg(*args, char ***) = r.paramValues; return nullptr;
    default: return "Invalid attribute type";
  }
}

// ---- Directives ---------------------------------------------------------------------------
// The directive type an attribute belongs to; 0 for numbers outside the table.
int directiveTypeOf(int attribute) {
  // Relies on the enum order: the numbers from PdDirAttrItemCount to PdDirAttrMaximum are taken as
  // one block.
  if (attribute >= PdDirAttrItemCount && attribute <= PdDirAttrMaximum) return PdDirectivePartialMatch;
  if (attribute == PdDirAttrDependent || attribute == PdDirAttrIndependent) return PdDirectiveDependency;
  return 0;
}

const char *setDirective(PdDirective &d, int attribute, va_list *args) {
  static const char *const kRefused = "Directive attribute Type not settable";
  // The item count follows from the items and cannot be set alone. Comparing with d.type keeps
  // partial-match attributes off dependencies and the other way round.
  if (attribute == PdDirAttrItemCount || directiveTypeOf(attribute) != d.type) return kRefused;
  switch (attribute) {
    case PdDirAttrItems: {
      const int *items = va_arg(*args, const int *);
      int count = va_arg(*args, int);
      if (count < 0) return kRefused;
      return stored(storeArray(&d.items, &d.itemCapacity, &d.itemCount, items, count));
    }
    case PdDirAttrMinimum: d.minimum = va_arg(*args, int); return nullptr;
    case PdDirAttrMaximum: d.maximum = va_arg(*args, int); return nullptr;
    default: {  // a dependency: independent feature first, dependent second
      int value = va_arg(*args, int);
      void *items = d.items;
      if (d.itemCapacity < 2) {
        size_t size = sizeof(int) * static_cast<size_t>(d.itemCapacity);
        // Makes room for exactly two items. With 4-byte ints, a capacity of 1 gives a size of 4
        // and an addition of 8 - 4 = 4 bytes; with no array yet, two zeroed ints are allocated.
        items = items == nullptr ? PD_CALLOC(2, sizeof(int)) : PD_RECALLOC(items, size, 2 * sizeof(int) - size);
        if (items == nullptr) return kPending;
        d.items = static_cast<int *>(items);
        d.itemCapacity = 2;
      }
      // Either half may be set first; the count becomes 2 with the first one.
      d.items[attribute == PdDirAttrIndependent ? 0 : 1] = value;
      d.itemCount = 2;
      return nullptr;
    }
  }
}

const char *getDirective(PdDirective &d, int attribute, va_list *args) {
  // An attribute outside the table maps to 0, which matches no directive with a nonzero type.
  if (directiveTypeOf(attribute) != d.type) return "Invalid attribute type";
  switch (attribute) {
    case PdDirAttrItemCount: *va_arg(*args, int *) = d.itemCount; break;
    case PdDirAttrItems: *va_arg(*args, int **) = d.items; break;
    case PdDirAttrMinimum: *va_arg(*args, int *) = d.minimum; break;
    case PdDirAttrMaximum: *va_arg(*args, int *) = d.maximum; break;
    default: {
      // An item count below 2 leaves the addressed item unset: 0.
      int slot = attribute == PdDirAttrIndependent ? 0 : 1;
      *va_arg(*args, int *) = slot < d.itemCount ? d.items[slot] : 0;
      break;
    }
  }
  return nullptr;
}

// ---- The query -------------------------------------------------------------------------------
const char *setQuery(PdPharmacophore *q, int attribute, va_list *args) {
  switch (attribute) {
    case PdQueryAttrName: return stored(pdStoreText(&q->name, va_arg(*args, const char *)));
    case PdQueryAttrAuxText: return stored(pdStoreText(&q->auxText, va_arg(*args, const char *)));
    case PdQueryAttrBinBounds: {
      const double *values = va_arg(*args, const double *);
      int count = va_arg(*args, int);
      if (count < 0) return "Bad Attr Type";
      // One word is both count and capacity: a smaller count keeps the array.
      int capacity = q->binBoundCount;
      // The local capacity is thrown away afterwards; on success storeArray has written the new
      // count to the query.
      return stored(storeArray(&q->binBounds, &capacity, &q->binBoundCount, values, count));
    }
    default: return "Bad Attr Type";
  }
}

const char *getQuery(PdPharmacophore *q, int attribute, va_list *args) {
  // The record counts are counts of slots, not of live records: DB_PD_CLEAR_DIRECTIVE empties a
  // slot without lowering the count, so a caller walking the indexes must expect empty ones.
  switch (attribute) {
    case PdQueryAttrName: *va_arg(*args, char **) = q->name; break;
    case PdQueryAttrFeatureCount: *va_arg(*args, int *) = q->features.count; break;
    case PdQueryAttrConstraintCount: *va_arg(*args, int *) = q->constraints.count; break;
    case PdQueryAttrSpatialCount: *va_arg(*args, int *) = q->spatialConstraints.count; break;
    case PdQueryAttrVolumeCount: *va_arg(*args, int *) = q->volumeConstraints.count; break;
    case PdQueryAttrMacroCount: *va_arg(*args, int *) = q->macros.count; break;
    case PdQueryAttrMacroRefCount: *va_arg(*args, int *) = q->macroRefs.count; break;
    case PdQueryAttrDirectiveCount: *va_arg(*args, int *) = q->directives.count; break;
    case PdQueryAttrStructureCount: *va_arg(*args, int *) = q->structures.count; break;
    // The query's own structure array is handed out, not a copy.
    case PdQueryAttrStructures: *va_arg(*args, CtTable ***) = q->structures.records; break;
    case PdQueryAttrBinBounds:
      *va_arg(*args, double **) = q->binBounds;
      *va_arg(*args, int *) = q->binBoundCount;
      break;
    case PdQueryAttrAuxText: *va_arg(*args, char **) = q->auxText; break;
    default: return "Invalid attribute type";
  }
  return nullptr;
}

// The spatial constraint in use whose item is the feature; -1 none.
int spatialHolding(const PdPharmacophore *query, int feature) {
  const PdSpatialArray &spatial = query->spatialConstraints;
  for (int i = 0; i < spatial.count; ++i) {
    const PdSpatialConstraint &s = spatial.records[i];
    // Empty slots are passed over, and the kind is checked because an item of another kind may
    // carry the same id. If two constraints hold the feature, the one with the lower index wins.
    if (pdInUse(s) && s.item.kind == PdRefFeature && s.item.id == feature) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

// The record calls: one variadic pair per kind, over the workers above.
#define PD_RECORD_CALL(function, array, invalidId, call)                                                               \
  va_list args;                                                                                                        \
  va_start(args, attribute);                                                                                           \
  int done = onRecord(query, &PdPharmacophore::array, index, function, invalidId, [&](auto &record) { return call; }); \
  va_end(args);                                                                                                        \
  return done

// PD_RECORD_CALL is the whole body, its return included. It expects parameters called query, index
// and attribute, with attribute last before the dots as va_start needs it; the worker expression
// may use the names record and args. args goes by address, so the worker advances this function's
// own list, and va_end follows whatever the worker answered.
KPX_API int DB_PD_SET_CONSTRAINT_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_SET_CONSTRAINT_ATTR", constraints, kPdInvalidId,
                 setConstraint(query, index, record, attribute, &args));
}

// Output pointers follow attribute and are written only when the call returns 1; after a refusal
// they keep their former contents.
KPX_API int DB_PD_GET_CONSTRAINT_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_CONSTRAINT_ATTR", constraints, kPdInvalidId, getConstraint(record, attribute, &args));
}

KPX_API int DB_PD_SET_SPATIAL_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  // Errors carry this longer name and the invalid-id text for setters, so they read differently
  // from those of the getter.
  PD_RECORD_CALL("DB_PD_SET_SPATIAL_CONSTRAINT_ATTR", spatialConstraints, kPdInvalidIdSetter,
                 setSpatial(query, index, record, attribute, &args));
}

KPX_API int DB_PD_GET_SPATIAL_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_SPATIAL_ATTR", spatialConstraints, kPdInvalidId, getSpatial(record, attribute, &args));
}

KPX_API int DB_PD_SET_VOLUME_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_SET_VOLUME_CONSTRAINT_ATTR", volumeConstraints, kPdInvalidIdSetter,
                 setVolume(query, index, record, attribute, &args));
}

KPX_API int DB_PD_GET_VOLUME_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_VOLUME_ATTR", volumeConstraints, kPdInvalidId, getVolume(record, attribute, &args));
}

// For a parameter the variable arguments are its name and then its default, which may be null.
KPX_API int DB_PD_SET_MACRO_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_SET_MACRO_ATTR", macros, kPdInvalidId, setMacro(record, attribute, &args));
}

KPX_API int DB_PD_GET_MACRO_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_MACRO_ATTR", macros, kPdInvalidId, getMacro(record, attribute, &args));
}

KPX_API int DB_PD_SET_MACRO_REF_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_SET_MACRO_REF_ATTR", macroRefs, kPdInvalidId, setMacroRef(record, attribute, &args));
}

KPX_API int DB_PD_GET_MACRO_REF_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_MACRO_REF_ATTR", macroRefs, kPdInvalidId, getMacroRef(record, attribute, &args));
}

// The items of a partial match come as pointer and count, the two ends of a dependency as one int
// per call.
KPX_API int DB_PD_SET_DIRECTIVE_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_SET_DIRECTIVE_ATTR", directives, kPdInvalidId, setDirective(record, attribute, &args));
}

KPX_API int DB_PD_GET_DIRECTIVE_ATTR(PdPharmacophore *query, int index, int attribute, ...) {
  PD_RECORD_CALL("DB_PD_GET_DIRECTIVE_ATTR", directives, kPdInvalidId, getDirective(record, attribute, &args));
}

#undef PD_RECORD_CALL

KPX_API int DB_PD_SET_PHARMACOPHORE_ATTR(PdPharmacophore *query, int attribute, ...) {
  static const char *const kFunction = "DB_PD_SET_PHARMACOPHORE_ATTR";
  // The query is not a slot in an array, so onRecord does not apply and the null test stands here.
  if (query == nullptr) return finish(kPdInvalidId, kFunction);
  va_list args;
  va_start(args, attribute);
  const char *refusal = setQuery(query, attribute, &args);
  va_end(args);
  return finish(refusal, kFunction);
}

// Each attribute takes one output pointer except PdQueryAttrBinBounds, which takes two: the array
// and then its count.
KPX_API int DB_PD_GET_PHARMACOPHORE_ATTR(PdPharmacophore *query, int attribute, ...) {
  static const char *const kFunction = "DB_PD_GET_PHARMACOPHORE_ATTR";
  if (query == nullptr) return finish(kPdInvalidId, kFunction);
  va_list args;
  va_start(args, attribute);
  const char *refusal = getQuery(query, attribute, &args);
  va_end(args);
  return finish(refusal, kFunction);
}

// Counts references in use only, comparing names without regard to case; null arguments give 0.
KPX_API int DB_PD_GET_MACRO_REF_NAME_COUNT(PdPharmacophore *query, const char *macroName) {
  if (query == nullptr || macroName == nullptr) return 0;
  int uses = 0;
  for (int i = 0; i < query->macroRefs.count; ++i) {
    const PdMacroRef &r = query->macroRefs.records[i];
    if (pdInUse(r) && UTL_STR_CMP_NOCASE(r.macroName, macroName) == 0) ++uses;
  }
  return uses;
}

// Empties the slot without moving the others, so the remaining directives keep their indexes, and
// notes in hasFreeSlot that a slot is open. Returns 0 when no directive is in use at index.
KPX_API int DB_PD_CLEAR_DIRECTIVE(PdPharmacophore *query, int index) {
  PdDirective *d = pdRecordAt(query, &PdPharmacophore::directives, index);
  if (d == nullptr) return 0;
  // The item array stays for the slot's next directive, which starts empty.
  d->type = 0;
  d->itemCount = 0;
  d->minimum = 0;
  d->maximum = 0;
  query->directives.hasFreeSlot = 1;
  return 1;
}

// Adds a path of n features to the query. The answer is 0 on success, -1 for bad arguments or lack
// of memory, otherwise the 1-based position of the first feature that no spatial constraint holds:
// for features {3, 7} with only 3 held, it is 2. The bond limits are stored as given, without
// being compared.
KPX_API int DB_PD_SET_BOND_PATH(PdPharmacophore *query, const int *features, int n, int minBonds, int maxBonds) {
  static const char *const kFunction = "DB_PD_SET_BOND_PATH";
  if (query == nullptr || n < 0 || (n > 0 && features == nullptr)) return -1;
  PdSpatialBond *bond = static_cast<PdSpatialBond *>(PD_CALLOC(1, sizeof(PdSpatialBond)));
  if (bond != nullptr) {
    bond->spatialIndexes = static_cast<int *>(PD_CALLOC(static_cast<size_t>(n), sizeof(int)));
    bond->featureIndexes = static_cast<int *>(PD_CALLOC(static_cast<size_t>(n), sizeof(int)));
    bond->macroRefs = static_cast<int *>(PD_CALLOC(static_cast<size_t>(n), sizeof(int)));
  }
  if (bond == nullptr || bond->spatialIndexes == nullptr || bond->featureIndexes == nullptr ||
      bond->macroRefs == nullptr) {
    // bond may be null or lack some of its arrays here, so pdFreeSpatialBond has to accept both.
    // The allocation error is set aside during the free and traced afterwards.
    UTL_ERROR_PUSH();
    pdFreeSpatialBond(bond);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kFunction);
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    int spatial = spatialHolding(query, features[i]);
    if (spatial < 0) {
      fprintf(stderr, "macro ref: %d not found. \n", features[i]);
      // The path is not yet in the query's list, so freeing it is enough to undo the call.
      pdFreeSpatialBond(bond);
      return i + 1;
    }
    const PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, features[i]);
    bond->spatialIndexes[i] = spatial;
    bond->featureIndexes[i] = features[i];
    bond->macroRefs[i] = f != nullptr ? f->macroRef : -1;
  }
  bond->memberCount = n;
  bond->minBonds = minBonds;
  bond->maxBonds = maxBonds;
  // Linked at the head, and only when complete, so the newest path is number 0 for
  // DB_PD_GET_BOND_PATH.
  bond->next = query->spatialBonds;
  query->spatialBonds = bond;
  return 0;
}

// Reads path k, counted from the newest. spatialIndexes and featureNames need room for two
// entries, as at most the first two members are reported however long the path is. Returns -1 for
// bad arguments, 1 when the list ends before path k and 0 on success.
KPX_API int DB_PD_GET_BOND_PATH(PdPharmacophore *query, int k, int *spatialIndexes, char **featureNames, int *minBonds,
                                int *maxBonds) {
  if (query == nullptr || k < 0 || spatialIndexes == nullptr || featureNames == nullptr || minBonds == nullptr ||
      maxBonds == nullptr)
    return -1;
  const PdSpatialBond *bond = query->spatialBonds;
  for (int i = 0; i < k && bond != nullptr; ++i) bond = bond->next;
  if (bond == nullptr) return 1;
  for (int m = 0; m < 2; ++m) {
    // A path of one member leaves the second entry at -1 and null.
    spatialIndexes[m] = -1;
    featureNames[m] = nullptr;
    if (m >= bond->memberCount) continue;
    spatialIndexes[m] = bond->spatialIndexes[m];
    // The name is looked up now rather than kept with the path, so it follows a renamed feature;
    // the pointer is to the feature's own text, not a copy.
    const PdFeature *f = pdRecordAt(query, &PdPharmacophore::features, bond->featureIndexes[m]);
    if (f != nullptr) featureNames[m] = f->name;
  }
  *minBonds = bond->minBonds;
  *maxBonds = bond->maxBonds;
  return 0;
}

}  // extern "C"
