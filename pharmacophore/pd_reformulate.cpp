// Query reformulation: one structure per connected piece of the first
// structure, atom items turned into centroid features, unused pieces given
// fragment features. The old query is only read.
#include <stdio.h>

#include <new>
#include <vector>

#include "pd_internal.h"
#include "rarozoduz_cxx.h"
#include "rarozoduz_geom.h"

namespace {

// Builds a new query from an old one, splitting the first structure into its connected pieces and
// translating each reference to the new numbering. The entry point labels the atoms and hands the
// labels to one worker object, which first joins pieces that share a feature, then copies
// structures, features, constraints and the remaining records. Its index maps tie these steps
// together, so their order matters: features go before constraints, which may append centroids,
// and fragments come after both, for pieces still unused. A failing step throws its name to the
// entry point, which destroys the partial query and returns null.
constexpr const char *kFunction = "DB_PD_REFORMULATE_QUERY";

// A centroid made for an atom item during the current call.
struct AutoCentroid {
  // The structure index and the atom number are those of the new query, with the atom counted from
  // 1 inside its piece; together they are the key for finding the centroid again.
  int structure;
  int atom;
  int feature;
};

// Kept for the process so that its storage is reused; emptied by each call.
UtlLifelong<std::vector<AutoCentroid>> gCentroids;

// A failed step: its name traced (over whatever error is pending).
struct StepFailed {
  const char *step;
};

// Unwinds to DB_PD_REFORMULATE_QUERY, which traces the step and destroys the partial query.
// Whatever the caller has allocated must already hang on that query or be released on the way.
[[noreturn]] void fail(const char *step) { throw StepFailed{step}; }

// An owned duplicate of count elements (nullptr for none); throws on no memory.
template <class T>
T *duplicate(const T *source, int count, const char *step) {
  // Callers must accept null as a valid result for an empty source, and so set their counts to 0
  // when they get it.
  if (source == nullptr || count <= 0) return nullptr;
  size_t bytes = sizeof(T) * static_cast<size_t>(count);
  void *copy = PD_ALLOC(bytes);
  if (copy == nullptr) fail(step);
  memcpy(copy, source, bytes);
  return static_cast<T *>(copy);
}

char *duplicateText(const char *text, const char *step) {
  // An absent text stays absent; only a failed copy of a present one is an error.
  if (text == nullptr) return nullptr;
  char *copy = PD_SAVE(text);
  if (copy == nullptr) fail(step);
  return copy;
}

// Per-parameter texts duplicated at their positions into arrays of exactly
// count entries (the record's capacity is set as soon as both exist).
void duplicateParams(char **names, char **values, int count, char ***newNames, char ***newValues, int *capacity,
                     int *newCount, const char *step) {
  if (count <= 0) return;
  *newNames = static_cast<char **>(PD_CALLOC(static_cast<size_t>(count), sizeof(char *)));
  if (*newNames == nullptr) fail(step);
  *newValues = static_cast<char **>(PD_CALLOC(static_cast<size_t>(count), sizeof(char *)));
  if (*newValues == nullptr) fail(step);
  *capacity = *newCount = count;
  // The arrays are already stored in the record and start zeroed, so a failure halfway leaves null
  // in the places not yet reached.
  for (int i = 0; i < count; ++i) {
    (*newNames)[i] = duplicateText(names != nullptr ? names[i] : nullptr, step);
    (*newValues)[i] = duplicateText(values != nullptr ? values[i] : nullptr, step);
  }
}

// Only nonzero values are written, so for a zero the copy keeps what it already has. Both atom
// numbers count from 1.
void copyCoverAttrs(CtTable *source, int sourceAtom, CtTable *copy, int copyAtom) {
  for (int code : {CtAtomCovered, CtAtomNonCovering}) {
    int value = 0;
    if (!DB_CT_GET_ANY_ATOM_ATTR(source, sourceAtom, code, &value)) fail(kFunction);
    if (value != 0 && !DB_CT_SET_ANY_ATOM_ATTR(copy, copyAtom, code, value)) fail(kFunction);
  }
}

// Takes charge of ct even on failure, when it deletes the structure itself. Callers therefore call
// it outside their own cleanup blocks, or the structure would be deleted twice.
void addStructure(PdPharmacophore *query, CtTable *ct, int *index) {
  if (!DB_PD_CREATE_CT(query, ct, index)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    fail(kFunction);
  }
}

// A negative or too large index gives -1, the same value the maps hold for a slot without a
// counterpart.
int mapped(const std::vector<int> &map, int index) {
  return index >= 0 && index < static_cast<int>(map.size()) ? map[static_cast<size_t>(index)] : -1;
}

class Reformulation {
 public:
  Reformulation(PdPharmacophore *old, PdPharmacophore *made, DbPdRenameFn rename)
      : old_(old), new_(made), rename_(rename), first_(old->structures.records[0]) {}

  // labels: the piece of every 1-based atom (DB_CT_UTL_FIND_FRAGS).
  void run(const int *labels) {
    atomCount_ = first_->atomCount;
    // One entry more than there are atoms, so that atom numbers from 1 index directly and entry 0
    // is unused.
    structureOf_.assign(labels, labels + atomCount_ + 1);
    newNumber_.assign(static_cast<size_t>(atomCount_) + 1, 0);
    // Must precede copyPieces, which replaces the labels in structureOf_ by structure indexes.
    joinPiecesOfFeatures();
    copyPieces();
    copyOtherStructures();
    // Records are copied in index order, without the free slots.
    featureMap_ = pdRenumberedSlots(old_->features, 0);
    // Needed before copyFeatures, although the macro references themselves are created later:
    // copied features store the translated index at once. This holds because copyMacroRefs also
    // walks the used slots in index order.
    macroRefMap_ = pdRenumberedSlots(old_->macroRefs, 0);
    spatialMap_ = pdRenumberedSlots(old_->spatialConstraints, 0);
    copyFeatures();
    copyConstraints();
    copySpatialConstraints();
    copyVolumes();
    copyMacros();
    copyMacroRefs();
    copyDirectives();
    // Waits until the constraints are done, since a centroid made for one of them also marks its
    // piece as used.
    createFragments();
    // Reads the new spatial constraints and their features, so both must be complete by now.
    copyGroupsAndBonds();
    copyConnectivity();
  }

 private:
  // Atom numbers start at 1, so 0 is rejected. Passing this test makes the id a valid index into
  // structureOf_ and newNumber_.
  bool isAtomOfFirst(const PdItemRef &item) const {
    return item.kind == PdRefAtom && item.id >= 1 && item.id <= atomCount_;
  }

  void relabel(int from, int to) {
    for (int a = 1; a <= atomCount_; ++a)
      if (structureOf_[static_cast<size_t>(a)] == from) structureOf_[static_cast<size_t>(a)] = to;
  }

  // A feature belongs to one structure, so pieces that its atoms span are merged into one label.
  // With atoms 2 and 7 labelled 1 and 3, each atom labelled 3 becomes 1, and the two pieces are
  // later copied as a single structure.
  void joinPiecesOfFeatures() {
    const PdFeatureArray &features = old_->features;
    for (int f = 0; f < features.count; ++f) {
      const PdFeature &feature = features.records[f];
      if (!pdInUse(feature) || feature.ctIndex != 0) continue;
      // 0 means that no atom item has been met yet; the first one supplies the label that the
      // others are changed to.
      int label = 0;
      for (int i = 0; i < feature.itemCount; ++i) {
        if (!isAtomOfFirst(feature.items[i])) continue;
        int other = structureOf_[static_cast<size_t>(feature.items[i].id)];
        if (label == 0) label = other;
        else if (other != label) relabel(other, label);
      }
    }
  }

  // Each distinct label, in order of its first atom, becomes one structure.
  void copyPieces() {
    // With labels 1, 1, 2, 1, 2 for atoms 1 to 5, the pieces are atoms 1, 2, 4 and atoms 3, 5.
    std::vector<int> labels;
    for (int a = 1; a <= atomCount_; ++a) {
      int label = structureOf_[static_cast<size_t>(a)];
      bool seen = false;
      for (int l : labels) seen = seen || l == label;
      if (!seen) labels.push_back(label);
    }
    std::vector<int> atoms, sources;
    for (int label : labels) {
      atoms.clear();
      for (int a = 1; a <= atomCount_; ++a)
        if (structureOf_[static_cast<size_t>(a)] == label) atoms.push_back(a);
      int *atomMap = nullptr;
      CtTable *piece = DB_CT_UTL_COPY_CT(first_, static_cast<int>(atoms.size()), atoms.data(), &atomMap,
                                         rename_ != nullptr ? DB_CT_UTL_COPY_NO_MARKUSH : DB_CT_UTL_COPY_NAMED_ATTRS);
      if (piece == nullptr) fail(kFunction);
      int index = -1;
      try {
        // The copy's map is a module array: keep it before anything else copies.
        sources.assign(atomMap, atomMap + atoms.size());
        // The map lists source atoms from 0 by position in the copy, hence the added 1 on both
        // sides. For a piece of atoms 1, 2, 4 in that order, old atom 4 gets number 3.
        for (size_t i = 0; i < sources.size(); ++i)
          newNumber_[static_cast<size_t>(sources[i]) + 1] = static_cast<int>(i) + 1;
        if (rename_ != nullptr) renameMarkushAtoms(piece);
        for (size_t i = 0; i < sources.size(); ++i)
          copyCoverAttrs(first_, sources[i] + 1, piece, static_cast<int>(i) + 1);
      } catch (...) {
        // The piece does not belong to the new query yet, so it is deleted here. The push and pop
        // keep the pending error apart from anything the deletion raises.
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(piece);
        UTL_ERROR_POP();
        throw;
      }
      addStructure(new_, piece, &index);
      // From here on these atoms hold their structure's index in the new query instead of a label.
      for (int a : atoms) structureOf_[static_cast<size_t>(a)] = index;
      // Pieces are added before the other structures, so a position in pieceUsed_ doubles as a
      // structure index.
      pieceUsed_.push_back(false);
    }
  }

  void renameMarkushAtoms(CtTable *piece) {
    for (int a = 1; a <= piece->atomCount; ++a) {
      char *name = DB_CT_GET_ANY_ATOM_NAME(piece, a);
      if (name == nullptr) {
        // A null name has two meanings: with an error pending the lookup failed, without one the
        // atom simply has no name.
        if (UTL_ERROR_IS_SET()) fail(kFunction);
        continue;
      }
      UTL_ERROR_PUSH();  // not finding a definition is no failure
      // Definitions are looked up in the first structure of the old query, because with a rename
      // callback the piece was copied without them.
      bool isDefinition = DB_CT_GET_MARKUSH_BY_NAME(first_, nullptr, name) != nullptr;
      UTL_ERROR_POP();
      if (isDefinition) rename_(piece, name);
      PD_FREE(name);
    }
  }

  void copyOtherStructures() {
    const PdCtArray &cts = old_->structures;
    newStructure_.assign(static_cast<size_t>(cts.count), -1);
    // Starts at 1 because structure 0 was split into pieces. Its entry in newStructure_ stays -1,
    // as it has no single successor.
    for (int i = 1; i < cts.count; ++i) {
      int *atomMap = nullptr;
      CtTable *copy = DB_CT_UTL_COPY_CT(cts.records[i], 0, nullptr, &atomMap, DB_CT_UTL_COPY_NAMED_ATTRS);
      if (copy == nullptr) fail(kFunction);
      try {
        // The whole structure is copied, so the same atom number is used on both sides.
        for (int a = 1; a <= copy->atomCount; ++a) copyCoverAttrs(cts.records[i], a, copy, a);
      } catch (...) {
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(copy);
        UTL_ERROR_POP();
        throw;
      }
      addStructure(new_, copy, &newStructure_[static_cast<size_t>(i)]);
    }
  }

  // Creating a feature may move the feature array, so references into it must be fetched after
  // this call, not kept across it.
  int createFeature(int type) {
    int index = -1;
    if (!DB_PD_CREATE_FEATURE(new_, type, &index)) fail("DB_PD_CREATE_FEATURE");
    return index;
  }

  // Every field of an old feature into its new record (which holds only what
  // its constructor made: the geometry block of its type).
  void copyFeatureAttrs(const PdFeature &from, PdFeature &to) {
    static const char *const kStep = "CopyAllFeatureAttrs";
    // The block made for the new record is saved before the assignment overwrites its pointer; the
    // old contents are then copied into it by value.
    PdFeatureGeometry *geometry = to.geometry;
    to = from;
    // The assignment has just copied pointers that the old query owns. They are cleared before the
    // first duplication, because a failure there would otherwise destroy the new query while it
    // still pointed at the old one's memory.
    to.name = to.screenDef = to.comment = to.colour = nullptr;
    to.items = nullptr;
    to.itemCount = to.itemCapacity = 0;
    to.targetVector = nullptr;
    to.sharedCt = nullptr;
    to.geometry = geometry;
    to.direction = 0;
    // A negative value is kept as it is; otherwise the old slot becomes the slot that the macro
    // reference will get in copyMacroRefs.
    to.macroRef = from.macroRef < 0 ? from.macroRef : mapped(macroRefMap_, from.macroRef);
    if (geometry != nullptr && from.geometry != nullptr) *geometry = *from.geometry;
    to.name = duplicateText(from.name, kStep);
    to.screenDef = duplicateText(from.screenDef, kStep);
    to.comment = duplicateText(from.comment, kStep);
    to.colour = duplicateText(from.colour, kStep);
    to.targetVector = duplicate(from.targetVector, 3, kStep);
    to.items = duplicate(from.items, from.itemCount, kStep);
    to.itemCount = to.itemCapacity = to.items != nullptr ? from.itemCount : 0;
    if (from.sharedCt != nullptr) {
      // This structure is shared rather than copied, and the new record counts as one more holder.
      to.sharedCt = from.sharedCt;
      ++to.sharedCt->refCount;
    }
  }

  void copyFeatures() {
    const PdFeatureArray &features = old_->features;
    for (int f = 0; f < features.count; ++f) {
      const PdFeature &from = features.records[f];
      if (!pdInUse(from)) continue;
      int index = createFeature(from.type);
      PdFeature &to = new_->features.records[index];
      copyFeatureAttrs(from, to);
      if (from.ctIndex > 0) to.ctIndex = mapped(newStructure_, from.ctIndex);
      // What follows concerns features of the split first structure.
      if (from.ctIndex != 0) continue;
      bool placed = false;
      for (int i = 0; i < to.itemCount; ++i) {
        PdItemRef &item = to.items[i];
        if (item.kind != PdRefAtom) continue;
        if (!isAtomOfFirst(item)) {
          pdRaise(kPdInvalidId, "CopyAllFeatureAttrs");
          fail(kFunction);
        }
        // The first atom decides the structure for the whole feature. That suffices because
        // joinPiecesOfFeatures has put its atoms into one piece.
        if (!placed) {
          to.ctIndex = structureOf_[static_cast<size_t>(item.id)];
          pieceUsed_[static_cast<size_t>(to.ctIndex)] = true;
          placed = true;
        }
        // Done after the structure lookup, which still needs the old atom number.
        item.id = newNumber_[static_cast<size_t>(item.id)];
      }
      if (placed && to.type == PdFeatureNormal && to.geometry != nullptr) {
        // The pass-through atom lies in the geometry block, outside the item list, and needs its
        // own renumbering.
        PdItemRef &through = to.geometry->normal.passThrough;
        if (isAtomOfFirst(through)) through.id = newNumber_[static_cast<size_t>(through.id)];
      }
    }
    // Feature items are translated here, exactly once; a second pass would map new indexes as if
    // they were old ones. No automatic centroid exists yet at this point.
    for (int f = 0; f < new_->features.count; ++f) {
      PdFeature &feature = new_->features.records[f];
      for (int i = 0; i < feature.itemCount; ++i)
        if (feature.items[i].kind != PdRefAtom) feature.items[i].id = mapped(featureMap_, feature.items[i].id);
    }
  }

  // An item of a new constraint or spatial constraint after the new
  // numbering; an atom of the first structure becomes a centroid feature.
  void updateFeatureRef(PdItemRef &item) {
    static const char *const kStep = "UpdateFeatureRef";
    if (item.kind != PdRefAtom) {
      item.id = mapped(featureMap_, item.id);
      return;
    }
    if (!isAtomOfFirst(item)) {
      pdRaise(kPdInvalidId, kStep);
      fail(kFunction);
    }
    const int atom = item.id;
    const int structure = structureOf_[static_cast<size_t>(atom)];
    const int number = newNumber_[static_cast<size_t>(atom)];
    // An atom used by several constraints gets one centroid: the first use creates it and later
    // ones find it here.
    for (const AutoCentroid &c : gCentroids.object)
      if (c.structure == structure && c.atom == number && c.feature >= 0) {
        item = {PdRefFeature, c.feature};
        return;
      }
    // A centroid from the old query can serve instead if, among other conditions, it holds just
    // this atom and has no macro reference. The comparison uses the old atom number, and the map
    // then gives the index of its copy.
    const PdFeatureArray &features = old_->features;
    for (int f = 0; f < features.count; ++f) {
      const PdFeature &old = features.records[f];
      if (old.type == PdFeatureCentroid && old.itemCount == 1 && old.items[0].kind == PdRefAtom &&
          old.items[0].id == atom && old.ctIndex == structure && old.macroRef < 0 && mapped(featureMap_, f) >= 0) {
        item = {PdRefFeature, mapped(featureMap_, f)};
        return;
      }
    }
    char name[32];
    // The name carries the atom number of the old query, while the item stores the number inside
    // the piece. Old atom 12 gives AutoCent_12 even if it is atom 3 of its piece.
    snprintf(name, sizeof name, "AutoCent_%d", atom);
    int index = createFeature(PdFeatureCentroid);
    PdFeature &centroid = new_->features.records[index];
    const PdItemRef atomItem = {PdRefAtom, number};
    centroid.name = duplicateText(name, kStep);
    centroid.items = duplicate(&atomItem, 1, kStep);
    centroid.itemCount = centroid.itemCapacity = 1;
    centroid.ctIndex = structure;
    double *xyz = nullptr;
    UTL_ERROR_PUSH();  // a structure without coordinates may raise one
    // Coordinates are read from the old structure by the old number. If there are none, the
    // centroid is kept without a target point.
    bool hasCoordinates = DB_CT_GET_ATOM_3DCOORD(first_, atom, &xyz) && xyz != nullptr;
    UTL_ERROR_POP();
    if (hasCoordinates) {
      memcpy(centroid.targetPoint, xyz, sizeof centroid.targetPoint);
      centroid.hasTarget = 1;
    }
    // Keeps createFragments from adding a fragment for this piece.
    pieceUsed_[static_cast<size_t>(structure)] = true;
    gCentroids.object.push_back({structure, number, index});
    item = {PdRefFeature, index};
  }

  void copyConstraints() {
    const PdConstraintArray &constraints = old_->constraints;
    for (int c = 0; c < constraints.count; ++c) {
      const PdConstraint &from = constraints.records[c];
      if (!pdInUse(from)) continue;
      int index = -1;
      if (!DB_PD_CREATE_CONSTRAINT(new_, from.type, &index)) fail("DB_PD_CREATE_CONSTRAINT");
      PdConstraint &to = new_->constraints.records[index];
      to = from;
      // The copied pointer belongs to the old query and must be gone before the duplication, which
      // can fail.
      to.name = nullptr;
      to.name = duplicateText(from.name, "CopyAllConstraintAttrs");
      if (from.ctIndex > 0) continue;
      // The items become features that may lie in different pieces, so the constraint is no longer
      // tied to one structure.
      to.ctIndex = -1;
      // The number of meaningful items depends on the constraint type; the rest of the array is
      // left untouched.
      int items = DB_PD_GET_SUPPORT_FEATURE_COUNT(from.type);
      for (int i = 0; i < items; ++i) updateFeatureRef(new_->constraints.records[index].items[i]);
    }
  }

  void copySpatialConstraints() {
    static const char *const kStep = "CopyAllSpatialConstraintAttrs";
    const PdSpatialArray &spatial = old_->spatialConstraints;
    for (int s = 0; s < spatial.count; ++s) {
      const PdSpatialConstraint &from = spatial.records[s];
      if (!pdInUse(from)) continue;
      int index = -1;
      if (!DB_PD_CREATE_SPATIAL_CONSTRAINT(new_, from.type, &index)) fail("DB_PD_CREATE_SPATIAL_CONSTRAINT");
      PdSpatialConstraint &to = new_->spatialConstraints.records[index];
      to = from;
      to.name = nullptr;
      // Both owned pointers are cleared before either is duplicated, so a failure leaves nothing
      // shared with the old query.
      to.capObject = nullptr;
      to.name = duplicateText(from.name, kStep);
      to.capObject = duplicate(static_cast<const Kq3dCap *>(from.capObject), 1, kStep);
      PdItemRef item = from.item;
      updateFeatureRef(item);  // may grow the feature array, not this one
      new_->spatialConstraints.records[index].item = item;
      new_->spatialConstraints.records[index].ctIndex = -1;
    }
  }

  void copyVolumes() {
    static const char *const kStep = "CopyAllVolumeAttrs";
    const PdVolumeArray &volumes = old_->volumeConstraints;
    for (int v = 0; v < volumes.count; ++v) {
      const PdVolumeConstraint &from = volumes.records[v];
      if (!pdInUse(from)) continue;
      int index = -1;
      if (!DB_PD_CREATE_VOLUME_CONSTRAINT(new_, from.type, &index)) fail("DB_PD_CREATE_VOLUME_CONSTRAINT");
      PdVolumeConstraint &to = new_->volumeConstraints.records[index];
      to = from;
      // Owned pointers and their counts are reset together, so that a failure in a later
      // duplication leaves a consistent record. The atom cache and the default points are not
      // carried over and stay empty.
      to.name = to.surfaceFile = nullptr;
      to.coordinates = to.radii = nullptr;
      to.elements = nullptr;
      to.coordinateCount = to.coordinateCapacity = to.radiusCount = to.radiusCapacity = 0;
      to.elementCount = to.elementCapacity = 0;
      to.atomCacheCapacity = 0;
      to.atomCache = to.defaultPoints = nullptr;
      to.name = duplicateText(from.name, kStep);
      to.surfaceFile = duplicateText(from.surfaceFile, kStep);
      // The count is in points and the array holds three values for each: 10 points make 30
      // values.
      to.coordinates = duplicate(from.coordinates, 3 * from.coordinateCount, kStep);
      to.coordinateCount = to.coordinateCapacity = to.coordinates != nullptr ? from.coordinateCount : 0;
      to.radii = duplicate(from.radii, from.radiusCount, kStep);
      to.radiusCount = to.radiusCapacity = to.radii != nullptr ? from.radiusCount : 0;
      to.elements = duplicate(from.elements, from.elementCount, kStep);
      to.elementCount = to.elementCapacity = to.elements != nullptr ? from.elementCount : 0;
    }
  }

  void copyMacros() {
    static const char *const kStep = "CopyAllMacroAttrs";
    const PdMacroArray &macros = old_->macros;
    for (int m = 0; m < macros.count; ++m) {
      const PdMacro &from = macros.records[m];
      if (!pdInUse(from)) continue;
      int index = -1;
      // The name goes in at creation; the body and the parameters follow as separate copies.
      if (!DB_PD_CREATE_MACRO(new_, from.name, &index)) fail("DB_PD_CREATE_MACRO");
      PdMacro &to = new_->macros.records[index];
      to.body = duplicateText(from.body, kStep);
      duplicateParams(from.paramNames, from.paramDefaults, from.paramCount, &to.paramNames, &to.paramDefaults,
                      &to.paramCapacity, &to.paramCount, kStep);
    }
  }

  void copyMacroRefs() {
    const PdMacroRefArray &refs = old_->macroRefs;
    // Used slots are taken in index order, as in macroRefMap_. Another order here would make the
    // features already copied point at the wrong references.
    for (int r = 0; r < refs.count; ++r) {
      const PdMacroRef &from = refs.records[r];
      if (!pdInUse(from)) continue;
      int index = -1;
      if (!DB_PD_CREATE_MACRO_REF(new_, from.macroName, &index)) fail("DB_PD_CREATE_MACRO_REF");
      PdMacroRef &to = new_->macroRefs.records[index];
      duplicateParams(from.paramNames, from.paramValues, from.paramCount, &to.paramNames, &to.paramValues,
                      &to.paramCapacity, &to.paramCount, "CopyAllMacroRefAttrs");
    }
  }

  void copyDirectives() {
    const PdDirectiveArray &directives = old_->directives;
    for (int d = 0; d < directives.count; ++d) {
      const PdDirective &from = directives.records[d];
      if (!pdInUse(from)) continue;
      int index = -1;
      if (!DB_PD_CREATE_DIRECTIVE(new_, from.type, &index)) fail("DB_PD_CREATE_DIRECTIVE");
      PdDirective &to = new_->directives.records[index];
      to.minimum = from.minimum;
      to.maximum = from.maximum;
      to.items = duplicate(from.items, from.itemCount, "CopyAllDirectiveAttrs");
      // The count follows the pointer, so an empty item list gives 0 for both count and capacity.
      to.itemCount = to.itemCapacity = to.items != nullptr ? from.itemCount : 0;
    }
  }

  void createFragments() {
    static const char *const kStep = "CreateFragment";
    for (size_t s = 0; s < pieceUsed_.size(); ++s) {
      // A piece that a feature or a centroid refers to is already represented in the new query.
      if (pieceUsed_[s]) continue;
      const int structure = static_cast<int>(s);
      char name[32];
      snprintf(name, sizeof name, "AutoFrag%d", structure);
      int index = createFeature(PdFeatureFragment);
      PdFeature &fragment = new_->features.records[index];
      fragment.name = duplicateText(name, kStep);
      fragment.ctIndex = structure;
      const int atoms = new_->structures.records[structure]->atomCount;
      // A structure without atoms still gets its named fragment, with no items.
      if (atoms <= 0) continue;
      fragment.items = static_cast<PdItemRef *>(PD_ALLOC(sizeof(PdItemRef) * static_cast<size_t>(atoms)));
      if (fragment.items == nullptr) fail(kStep);
      fragment.itemCount = fragment.itemCapacity = atoms;
      // The fragment covers the whole piece, using its own atom numbers from 1 up.
      for (int a = 0; a < atoms; ++a) fragment.items[a] = {PdRefAtom, a + 1};
    }
  }

  // The members' feature and macro reference, read again from the new
  // spatial constraints.
  void fillMembers(int count, const int *oldSpatial, int **spatial, int **features, int **macroRefs, const char *step) {
    // Without members the three output arrays stay null, as the zeroed allocation of the record
    // left them.
    if (count <= 0 || oldSpatial == nullptr) return;
    *spatial = duplicate(oldSpatial, count, step);
    *features = duplicate(oldSpatial, count, step);
    *macroRefs = duplicate(oldSpatial, count, step);
    for (int i = 0; i < count; ++i) {
      // The duplicates above only supply arrays of the right length; each entry is overwritten in
      // this loop. With slot 2 free in the old query, old member 4 becomes 3.
      int s = (*spatial)[i] = mapped(spatialMap_, oldSpatial[i]);
      const PdSpatialConstraint *c = pdRecordAt(new_, &PdPharmacophore::spatialConstraints, s);
      // The feature comes from the new constraint because an atom item has meanwhile become a
      // centroid. A member that leads to no feature gets -1 in both arrays.
      const PdFeature *f = c != nullptr && c->item.kind == PdRefFeature
                               ? pdRecordAt(new_, &PdPharmacophore::features, c->item.id)
                               : nullptr;
      (*features)[i] = f != nullptr ? c->item.id : -1;
      (*macroRefs)[i] = f != nullptr ? f->macroRef : -1;
    }
  }

  void copyGroupsAndBonds() {
    for (const PdSpatialGroup *from = old_->spatialGroups; from != nullptr; from = from->next) {
      PdSpatialGroup *to = static_cast<PdSpatialGroup *>(PD_CALLOC(1, sizeof(PdSpatialGroup)));
      if (to == nullptr) fail(kFunction);
      // Linked in before it is filled, so that the new query already holds the record if a later
      // step fails. Adding at the head makes the new list run in the reverse order of the old one.
      to->next = new_->spatialGroups;
      new_->spatialGroups = to;
      to->memberCount = from->memberCount;
      to->maxNthev = from->maxNthev;
      to->minNthev = from->minNthev;
      to->maxDepth = from->maxDepth;
      to->minDepth = from->minDepth;
      to->name = duplicateText(from->name, kFunction);
      fillMembers(from->memberCount, from->spatialIndexes, &to->spatialIndexes, &to->featureIndexes, &to->macroRefs,
                  kFunction);
    }
    for (const PdSpatialBond *from = old_->spatialBonds; from != nullptr; from = from->next) {
      PdSpatialBond *to = static_cast<PdSpatialBond *>(PD_CALLOC(1, sizeof(PdSpatialBond)));
      if (to == nullptr) fail(kFunction);
      // Same scheme as for the groups: link first, then fill, with the list order reversed.
      to->next = new_->spatialBonds;
      new_->spatialBonds = to;
      to->maxBonds = from->maxBonds;
      to->minBonds = from->minBonds;
      to->memberCount = from->memberCount;
      fillMembers(from->memberCount, from->spatialIndexes, &to->spatialIndexes, &to->featureIndexes, &to->macroRefs,
                  kFunction);
    }
  }

  void copyConnectivity() {
    if (old_->connectivityPattern == nullptr) return;
    UTL_ERROR_PUSH();  // a pattern that cannot be copied is left out
    new_->connectivityPattern = DB_CT_UTL_DUP_CT(old_->connectivityPattern, DB_CT_UTL_COPY_NAMED_ATTRS);
    UTL_ERROR_POP();
  }

  PdPharmacophore *old_;
  PdPharmacophore *new_;
  DbPdRenameFn rename_;
  CtTable *first_;
  int atomCount_ = 0;
  std::vector<int> structureOf_;  // per atom of the first structure: its label, then its new structure
  std::vector<int> newNumber_;    // per atom of the first structure: its number in its piece
  // Per old structure its index in the new query; -1 for the first, which was split.
  std::vector<int> newStructure_;
  // Old slot to new slot, with -1 for a free one; used for features, macro references and spatial
  // constraints.
  std::vector<int> featureMap_, macroRefMap_, spatialMap_;
  // Per piece, whether a feature or centroid refers to it; the others receive a fragment.
  std::vector<bool> pieceUsed_;
};

// The copy routines' IS/NOT cover is 2 during the call, then back as found.
struct CoverDuringCall {
  // Initialised before the constructor body runs, so it holds the earlier setting and not the 2.
  int found = DB_CT_UTL_GET_IS_NOT_DEFAULT_COVER();
  CoverDuringCall() { DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(2); }
  ~CoverDuringCall() { DB_CT_UTL_SET_IS_NOT_DEFAULT_COVER(found); }
};

}  // namespace

extern "C" {

KPX_API PdPharmacophore *DB_PD_REFORMULATE_QUERY(PdPharmacophore *query, DbPdRenameFn rename) {
  // The first structure is the one to be split, so a query without it has no result, and no error
  // is added.
  if (query == nullptr || query->structures.count < 1 || query->structures.records == nullptr ||
      query->structures.records[0] == nullptr)
    return nullptr;
  CtTable *first = query->structures.records[0];
  int pieces = 0;
  int *labels = nullptr;
  if (!DB_CT_UTL_FIND_FRAGS(first, 0, nullptr, 0, nullptr, &pieces, &labels)) {
    UTL_ERROR_ADD_TRACE(kFunction);
    return nullptr;
  }
  // The search succeeded but gave nothing to split. The label array belongs to this function and
  // is released on each way out.
  if (pieces <= 0 || labels == nullptr) {
    PD_FREE(labels);
    return nullptr;
  }
  // Set before the first structure copy; its destructor restores the old setting on each return
  // below.
  CoverDuringCall cover;
  PdPharmacophore *made = DB_PD_CREATE_PHARMACOPHORE();
  if (made == nullptr) {
    PD_FREE(labels);
    UTL_ERROR_ADD_TRACE(kFunction);
    return nullptr;
  }
  const char *failedStep = nullptr;
  try {
    // Entries from an earlier call name features of another query and must not be found by this
    // one.
    gCentroids.object.clear();
    Reformulation(query, made, rename).run(labels);
  } catch (const StepFailed &failure) {
    failedStep = failure.step;
  } catch (const std::bad_alloc &) {
    // Kept by hand: the same try takes a failed step, which no guard passes on.
    utlAllocFailed(kFunction);
    failedStep = kFunction;
  }
  PD_FREE(labels);
  if (failedStep == nullptr) return made;
  // The inner step is traced first, then the function; a step that failed under the function's own
  // name is not traced twice.
  if (strcmp(failedStep, kFunction) != 0) UTL_ERROR_ADD_TRACE(failedStep);
  UTL_ERROR_ADD_TRACE(kFunction);
  // The error to report is already pending, so anything raised while destroying the partial query
  // is kept apart from it.
  UTL_ERROR_PUSH();
  DB_PD_DESTROY_PHARMACOPHORE(made);
  UTL_ERROR_POP();
  return nullptr;
}

}  // extern "C"
