// Pharmacophore query records: constructors with slot reuse, the destroyer
// and its record deleters, and constraint-type resolution.
#include "pd_internal.h"

namespace {

// Class weights of the defining items of a constraint.
int itemWeight(const PdPharmacophore *query, const PdItemRef &item) {
  if (item.kind == PdRefAtom) return 1;
  if (item.kind != PdRefFeature) return -1;
  const PdFeatureArray &features = query->features;
  // A free slot is refused just like an id outside the array, so a reference left over from a
  // deleted feature yields -1 instead of a stale class.
  if (item.id < 0 || item.id >= features.count || !pdInUse(features.records[item.id])) return -1;
  // Powers of ten keep the classes apart in the caller's sum. With at most four items no digit can
  // carry, so 110 can only mean one line and one plane.
  switch (features.records[item.id].featureClass) {
    case PdClassPoint: return 1;
    case PdClassLine: return 10;
    case PdClassPlane: return 100;
    default: return 1000;
  }
}

// Types without a case of their own count as points, so extension, tetrahedral and normal features
// weigh 1 in itemWeight, the same as an atom.
int featureClassOf(int type) {
  switch (type) {
    case PdFeatureLine: return PdClassLine;
    case PdFeaturePlane: return PdClassPlane;
    case PdFeatureOr: return PdClassOr;
    default: return PdClassPoint;
  }
}

// Types for which DB_PD_CREATE_FEATURE allocates a separate geometry block. pdFreeFeature releases
// that block with the rest of the record.
bool hasGeometry(int type) {
  return type == PdFeatureExtension || type == PdFeatureTetrahedral || type == PdFeatureNormal;
}

// The constructors' common part. prepared (may be NULL) is an owned part
// made before the slot, freed again when no slot can be had.
template <class Array, class Fill>
int construct(PdPharmacophore *query, Array PdPharmacophore::*array, int *index, const char *function, void *prepared,
              Fill fill) {
  bool reused = false;
  int slot = pdTakeSlot(query->*array, &reused);
  if (slot < 0) {
    // The prepared part is given up on either outcome: freed here, or stored in the record by
    // fill. Callers must not free it after this call.
    PD_FREE(prepared);
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  fill((query->*array).records[slot]);
  // Written on success only, so the caller's variable keeps its old value when construction fails.
  if (index != nullptr) *index = slot;
  return 1;
}

// A constructor needs a query and a key that does not mark a free slot.
bool constructible(const PdPharmacophore *query, bool keyGiven, const char *function) {
  if (query != nullptr && keyGiven) return true;
  pdRaise(kPdInvalidId, function);
  return false;
}

// Frees *block and clears it; false (the block kept) when the free fails.
template <class T>
bool release(T *&block) {
  // Clearing the pointer after a successful free means that a deletion which stopped halfway holds
  // no pointers to blocks already freed.
  if (!PD_FREE(static_cast<void *>(block))) return false;
  block = nullptr;
  return true;
}

// Frees the strings but not the array that holds them, which the caller releases afterwards. The
// walk covers the whole capacity, not just the entries in use, so the unused ones must not hold
// stray pointers.
bool releaseTexts(char **texts, int capacity) {
  if (texts == nullptr) return true;
  for (int i = 0; i < capacity; ++i)
    if (!release(texts[i])) return false;
  return true;
}

bool dropSharedCt(PdSharedCt *&shared) {
  if (shared == nullptr) return true;
  // With two holders the count falls from 2 to 1 and only this feature's pointer is cleared. The
  // holder that brings it to 0 goes on to delete the table and the shared record.
  if (--shared->refCount > 0) {
    shared = nullptr;
    return true;
  }
  if (shared->ct != nullptr) {
    if (!DB_CT_DELETE_CT(shared->ct)) {
      // The reference is put back because this feature still holds the record. A later attempt
      // then reaches zero again and repeats the deletion.
      ++shared->refCount;
      return false;
    }
    // Cleared before the record itself is freed, so that a failure in that last step leaves no
    // pointer to a deleted table.
    shared->ct = nullptr;
  }
  return release(shared);
}

bool deleteConstraint(PdConstraint &c) { return release(c.name); }

bool deleteSpatialConstraint(PdSpatialConstraint &s) { return release(s.name) && release(s.capObject); }

bool deleteVolumeConstraint(PdVolumeConstraint &v) {
  return release(v.name) && release(v.coordinates) && release(v.radii) && release(v.elements) &&
         release(v.surfaceFile) && release(v.atomCache) && release(v.defaultPoints);
}

bool deleteDirective(PdDirective &d) { return release(d.items); }

bool deleteMacro(PdMacro &m) {
  // The strings must go before the arrays that point to them. Once paramNames or paramDefaults is
  // released, its entries can no longer be reached.
  return release(m.name) && releaseTexts(m.paramNames, m.paramCapacity) &&
         releaseTexts(m.paramDefaults, m.paramCapacity) && release(m.paramNames) && release(m.paramDefaults) &&
         release(m.body);
}

bool deleteMacroRef(PdMacroRef &r) {
  return releaseTexts(r.paramNames, r.paramCapacity) && releaseTexts(r.paramValues, r.paramCapacity) &&
         release(r.paramNames) && release(r.paramValues) && release(r.macroName);
}

// Runs a deleter over every slot up to the count, free or not.
template <class Array, class Deleter>
bool deleteAll(Array &a, Deleter deleter, const char *deleterName) {
  // Stops at the first failure and leaves the records array allocated. releaseArrays frees the
  // arrays themselves once all the records have been emptied.
  for (int i = 0; i < a.count; ++i)
    if (!deleter(a.records[i])) {
      UTL_ERROR_ADD_TRACE(deleterName);
      return false;
    }
  return true;
}

// Closes each compiled pattern once, however many slots hold it.
bool closePatterns(PdPharmacophore *query) {
  DbSrch2Pattern **patterns = query->compiledPatterns;
  if (patterns == nullptr) return true;
  // The array holds one entry more than there are structures. The length comes from
  // structures.count, so this must run before deleteStructures sets that count to zero.
  int n = query->structures.count + 1;
  // Clears each later duplicate and keeps the entry with the lowest index. For {A, B, A}, j = 2
  // matches i = 0, which leaves {A, B, null}, and the next loop closes A and B once each.
  for (int j = n - 1; j >= 1; --j)
    for (int i = 0; i < j; ++i)
      if (patterns[i] == patterns[j]) {
        patterns[j] = nullptr;
        break;
      }
  for (int i = 0; i < n; ++i) {
    if (patterns[i] == nullptr) continue;
    if (!DB_SRCH2_CLOSE_PATTERN(patterns[i])) return false;
    patterns[i] = nullptr;
  }
  return release(query->compiledPatterns);
}

bool deleteStructures(PdPharmacophore *query) {
  PdCtArray &cts = query->structures;
  for (int i = 0; i < cts.count; ++i) {
    // Empty slots hold a null pointer and have nothing to delete.
    if (cts.records[i] == nullptr) continue;
    if (!DB_CT_DELETE_CT(cts.records[i])) return false;
    cts.records[i] = nullptr;
  }
  if (!release(cts.records)) return false;
  // Count and capacity are reset together with the freed block, so the array reads as empty rather
  // than as slots without storage.
  cts.count = cts.capacity = 0;
  if (query->prefilterCt != nullptr) {
    if (!DB_CT_DELETE_CT(query->prefilterCt)) return false;
    query->prefilterCt = nullptr;
  }
  return true;
}

bool deleteGroups(PdPharmacophore *query) {
  while (PdSpatialGroup *group = query->spatialGroups) {
    // The head moves on before the node is freed, because next cannot be read afterwards. The
    // group is thus off the list even when freeing it reports a failure.
    query->spatialGroups = group->next;
    if (!pdFreeSpatialGroup(group)) return false;
  }
  return true;
}

bool deleteBonds(PdPharmacophore *query) {
  while (PdSpatialBond *bond = query->spatialBonds) {
    query->spatialBonds = bond->next;
    if (!pdFreeSpatialBond(bond)) return false;
  }
  return true;
}

// Frees only the record blocks, not what the records own, so the deleters must have run first. The
// structures array is absent because deleteStructures frees it.
bool releaseArrays(PdPharmacophore *q) {
  return release(q->features.records) && release(q->constraints.records) && release(q->spatialConstraints.records) &&
         release(q->volumeConstraints.records) && release(q->macroRefs.records) && release(q->macros.records) &&
         release(q->directives.records);
}

}  // namespace

bool pdFreeSpatialGroup(PdSpatialGroup *group) {
  if (group == nullptr) return true;
  bool done = release(group->name) && release(group->spatialIndexes) && release(group->featureIndexes) &&
              release(group->macroRefs);
  // The node is freed even when one of its members could not be. After this call the pointer is
  // dead whatever the result, and false only reports that something failed.
  return PD_FREE(group) && done;
}

bool pdFreeSpatialBond(PdSpatialBond *bond) {
  if (bond == nullptr) return true;
  bool done = release(bond->spatialIndexes) && release(bond->featureIndexes) && release(bond->macroRefs) &&
              release(bond->spareArrays[0]) && release(bond->spareArrays[1]);
  return PD_FREE(bond) && done;
}

void pdRaise(const char *message, const char *function) {
  UTL_ERROR_SET("PD", "SCHEMA", "FATAL", message, function);
  UTL_ERROR_ADD_TRACE(function);
}

bool pdStoreText(char **field, const char *text) {
  char *copy = nullptr;
  // The copy is made before the old text is freed, so text may point into *field itself, and a
  // failed copy leaves the field unchanged. A null text clears the field.
  if (text != nullptr && (copy = PD_SAVE(text)) == nullptr) return false;
  if (!PD_FREE(*field)) {
    // The old text could not be freed and stays in place, so the new copy has no owner and is
    // dropped.
    PD_FREE(copy);
    return false;
  }
  *field = copy;
  return true;
}

bool pdReserve(void **array, int *capacity, int count, size_t size) {
  // Never shrinks: a count within the capacity, zero included, succeeds without touching the
  // array.
  if (count <= *capacity) return true;
  size_t bytes = size * static_cast<size_t>(count);
  // Only a first allocation goes through PD_CALLOC. Elements gained by PD_REALLOC must not be
  // assumed to be zero, so callers have to fill them.
  void *grown = *array == nullptr ? PD_CALLOC(1, bytes) : PD_REALLOC(*array, bytes);
  // The old block and capacity stay valid here, because neither is overwritten until the larger
  // block is in hand.
  if (grown == nullptr) return false;
  *array = grown;
  *capacity = count;
  return true;
}

bool pdFreeFeature(PdFeature *f) {
  if (!release(f->name) || !release(f->items) || !release(f->colour) || !release(f->comment) ||
      !release(f->screenDef) || !release(f->targetVector) || !dropSharedCt(f->sharedCt) || !release(f->geometry))
    return false;
  // Zeroing also resets type to 0, the key that the constructors refuse because it marks a free
  // slot. This happens only after every owned block is gone, since it wipes the pointers.
  memset(static_cast<void *>(f), 0, sizeof(*f));
  // The same non-zero defaults as in DB_PD_CREATE_FEATURE. Zero would be a possible slot number,
  // so -1 stands for no reference.
  f->ctIndex = -1;
  f->macroRef = -1;
  f->tervaWeight = -1.0;
  return true;
}

// Returns the specific type that fits the items, 0 when the items are invalid or do not fit, and
// -1 when currentType is neither an angle nor a distance type. Items are checked first, so a bad
// one gives 0 for any type.
int dbPdResolveConstraintType(const PdPharmacophore *query, int currentType, const PdItemRef *items, int count) {
  // Four is the most that any type takes, and the limit also keeps the decimal digits of the sum
  // from carrying.
  if (count < 0 || count > 4) return 0;
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    int weight = itemWeight(query, items[i]);
    if (weight < 0) return 0;
    sum += weight;
  }
  // Both range tests rely on the order of the enumerators, so a new constraint type must be placed
  // with care. The family has to be known because the sum alone is ambiguous: 20, two lines, is an
  // angle here and a distance below.
  if (currentType >= PdConstraintAngle && currentType <= PdConstraintDihedral) {
    // Three atoms give 1 + 1 + 1 = 3, a three-point angle; a line and a plane give 10 + 100 = 110.
    // An item of weight 1000 matches no case and ends in 0.
    switch (sum) {
      case 4: return PdConstraintDihedral;
      case 3: return PdConstraintAngle3Points;
      case 20: return PdConstraintAngleLineLine;
      case 200: return PdConstraintAnglePlanePlane;
      case 110: return PdConstraintAngleLinePlane;
      default: return 0;
    }
  }
  if (currentType >= PdConstraintDistance && currentType <= PdConstraintDistLineLine) {
    switch (sum) {
      case 2: return PdConstraintDistPointPoint;
      case 101: return PdConstraintDistPointPlane;
      case 11: return PdConstraintDistPointLine;
      case 20: return PdConstraintDistLineLine;
      default: return 0;
    }
  }
  return -1;
}

extern "C" {

KPX_API PdPharmacophore *DB_PD_CREATE_PHARMACOPHORE(void) {
  PdPharmacophore *query = static_cast<PdPharmacophore *>(PD_CALLOC(1, sizeof(PdPharmacophore)));
  if (query == nullptr) UTL_ERROR_ADD_TRACE("DB_PD_CREATE_PHARMACOPHORE");
  return query;
}

KPX_API int DB_PD_CREATE_CT(PdPharmacophore *query, CtTable *structure, int *index) {
  if (!constructible(query, structure != nullptr, "DB_PD_CREATE_CT")) return 0;
  // The query stores the pointer itself and deletes the table when it is destroyed.
  // deleteStructures does not look for duplicates, so one table must not be put in two slots. On
  // failure the table remains the caller's.
  return construct(query, &PdPharmacophore::structures, index, "DB_PD_CREATE_CT", nullptr,
                   [&](CtTable *&slot) { slot = structure; });
}

KPX_API int DB_PD_CREATE_FEATURE(PdPharmacophore *query, int type, int *index) {
  if (!constructible(query, type != 0, "DB_PD_CREATE_FEATURE")) return 0;
  PdFeatureGeometry *geometry = nullptr;
  if (hasGeometry(type)) {
    // Allocated before a slot is taken, so running out of memory here leaves the query unchanged.
    geometry = static_cast<PdFeatureGeometry *>(PD_CALLOC(1, sizeof(PdFeatureGeometry)));
    if (geometry == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_PD_CREATE_FEATURE");
      return 0;
    }
  }
  return construct(query, &PdPharmacophore::features, index, "DB_PD_CREATE_FEATURE", geometry, [&](PdFeature &f) {
    f.type = type;
    f.featureClass = featureClassOf(type);
    f.ctIndex = -1;
    f.macroRef = -1;
    f.tervaWeight = -1.0;
    if (geometry != nullptr) f.geometry = geometry;
  });
}

KPX_API int DB_PD_CREATE_CONSTRAINT(PdPharmacophore *query, int type, int *index) {
  if (!constructible(query, type != 0, "DB_PD_CREATE_CONSTRAINT")) return 0;
  return construct(query, &PdPharmacophore::constraints, index, "DB_PD_CREATE_CONSTRAINT", nullptr,
                   [&](PdConstraint &c) {
                     c.type = type;
                     c.ctIndex = -1;
                     c.derived = 0;
                   });
}

KPX_API int DB_PD_CREATE_SPATIAL_CONSTRAINT(PdPharmacophore *query, int type, int *index) {
  if (!constructible(query, type != 0, "DB_PD_CREATE_SPATIAL_CONSTRAINT")) return 0;
  return construct(query, &PdPharmacophore::spatialConstraints, index, "DB_PD_CREATE_SPATIAL_CONSTRAINT", nullptr,
                   [&](PdSpatialConstraint &s) {
                     s.type = type;
                     s.ctIndex = -1;
                   });
}

KPX_API int DB_PD_CREATE_VOLUME_CONSTRAINT(PdPharmacophore *query, int type, int *index) {
  if (!constructible(query, type != 0, "DB_PD_CREATE_VOLUME_CONSTRAINT")) return 0;
  return construct(query, &PdPharmacophore::volumeConstraints, index, "DB_PD_CREATE_VOLUME_CONSTRAINT", nullptr,
                   [&](PdVolumeConstraint &v) {
                     v.type = type;
                     v.ratio = 1.0;
                   });
}

KPX_API int DB_PD_CREATE_MACRO(PdPharmacophore *query, const char *name, int *index) {
  if (!constructible(query, name != nullptr, "DB_PD_CREATE_MACRO")) return 0;
  char *copy = PD_SAVE(name);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_PD_CREATE_MACRO");
    return 0;
  }
  // The copy is passed twice: as the prepared part, which construct frees if no slot can be had,
  // and through the lambda, which stores it in the record on success.
  return construct(query, &PdPharmacophore::macros, index, "DB_PD_CREATE_MACRO", copy,
                   [&](PdMacro &m) { m.name = copy; });
}

KPX_API int DB_PD_CREATE_MACRO_REF(PdPharmacophore *query, const char *macroName, int *index) {
  if (!constructible(query, macroName != nullptr, "DB_PD_CREATE_MACRO_REF")) return 0;
  char *copy = PD_SAVE(macroName);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_PD_CREATE_MACRO_REF");
    return 0;
  }
  return construct(query, &PdPharmacophore::macroRefs, index, "DB_PD_CREATE_MACRO_REF", copy,
                   [&](PdMacroRef &r) { r.macroName = copy; });
}

KPX_API int DB_PD_CREATE_DIRECTIVE(PdPharmacophore *query, int type, int *index) {
  if (!constructible(query, type != 0, "DB_PD_CREATE_DIRECTIVE")) return 0;
  return construct(query, &PdPharmacophore::directives, index, "DB_PD_CREATE_DIRECTIVE", nullptr,
                   [&](PdDirective &d) { d.type = type; });
}

KPX_API int DB_PD_DESTROY_PHARMACOPHORE(PdPharmacophore *query) {
  if (query == nullptr) return 1;
  // The 3D search's work area may refer to any part of the query.
  if (query->search3dWorkRelease != nullptr && query->search3dWork != nullptr) {
    query->search3dWorkRelease(query->search3dWork);
    query->search3dWork = nullptr;
  }
  // The chain stops at the first failure, and the query is then not freed and 0 is returned.
  // Patterns go before structures because closePatterns needs the structure count.
  bool done = release(query->name) && release(query->binBounds) && closePatterns(query) && deleteStructures(query) &&
              deleteAll(
                  query->features, [](PdFeature &f) { return pdFreeFeature(&f); }, "dbPdDeleteFeature") &&
              deleteAll(query->constraints, deleteConstraint, "dbPdDeleteConstraint") &&
              deleteAll(query->spatialConstraints, deleteSpatialConstraint, "dbPdDeleteSpatialConstraint") &&
              deleteAll(query->volumeConstraints, deleteVolumeConstraint, "dbPdDeleteVolumeConstraint") &&
              deleteAll(query->directives, deleteDirective, "dbPdDeleteDirective") &&
              deleteAll(query->macros, deleteMacro, "dbPdDeleteMacro") &&
              deleteAll(query->macroRefs, deleteMacroRef, "dbPdDeleteMacroRef") && deleteGroups(query);
  // Runs only when everything before it succeeded. The pointer is cleared whatever the deletion
  // returns, so this table cannot turn the result into a failure.
  if (done && query->connectivityPattern != nullptr) {
    UTL_ERROR_PUSH();  // a failure here is ignored
    DB_CT_DELETE_CT(query->connectivityPattern);
    UTL_ERROR_POP();
    query->connectivityPattern = nullptr;
  }
  // The record arrays can go only now, as every deleteAll above walks them. The query itself comes
  // last because all the other steps read it.
  done = done && deleteBonds(query) && releaseArrays(query) && release(query->auxText) && PD_FREE(query);
  if (!done) UTL_ERROR_ADD_TRACE("DB_PD_DESTROY_PHARMACOPHORE");
  return done ? 1 : 0;
}

// The number of items a resolved type needs, in line with dbPdResolveConstraintType: two lines
// make 20, three points make 3. Types not listed here give 0.
KPX_API int DB_PD_GET_SUPPORT_FEATURE_COUNT(int constraintType) {
  switch (constraintType) {
    case PdConstraintDistPointPoint:
    case PdConstraintDistPointPlane:
    case PdConstraintDistPointLine:
    case PdConstraintDistLineLine:
    case PdConstraintAngleLineLine:
    case PdConstraintAnglePlanePlane:
    case PdConstraintAngleLinePlane: return 2;
    case PdConstraintAngle3Points: return 3;
    case PdConstraintDihedral: return 4;
    default: return 0;
  }
}

}  // extern "C"
