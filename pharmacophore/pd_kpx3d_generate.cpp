// The whole-query KPX3D generator: DB_PD_KPX3D_GENERATE and _NAMED.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "kpxchem/notation.h"
#include "pd_kpx3d_gen_internal.h"

namespace {

// Turns a whole query into KPX3D text by running a fixed sequence of writers over its records,
// from macro definitions to directives. Before anything is written, one pass settles the single
// structure that constraints share and another sorts the features so that names are defined before
// use. A Work object carries these results, with the structure marks and atom orders, from writer
// to writer; constraints can name atoms only because an earlier step filled the orders. A writer
// that returns false ends the run, and the partial text is freed. The named variant runs the same
// code but leaves out unnamed constraints, spatial constraints and volumes.
const char kGenerate[] = "DB_PD_KPX3D_GENERATE";

// Steps told apart in the trace "DB_PD_KPX3D_GENERATE (n)".
enum Step {
  // The values appear in traces, so a failure while writing volumes reads "DB_PD_KPX3D_GENERATE
  // (11)". Inserting a step renumbers those after it.
  kStepStart = 1,
  kStepDefaultStructure,
  kStepFeatureOrder,
  kStepMacros,
  kStepDefaults,
  kStepBinBounds,
  kStepMacroRefs,
  kStepFeatures,
  kStepConstraints,
  kStepSpatial,
  kStepVolumes,
  kStepSpatialBonds,
  kStepSpatialGroups,
  kStepConnectivity,
  kStepDirectives
};

// Scratch state of one generate call. Marks and orders are both indexed by structure and sized
// once at the start; slot hands out addresses inside orders, so that vector must not be resized
// while writers run.
struct Work {
  PdPharmacophore *query = nullptr;
  std::vector<int> marks;     // per structure
  std::vector<int *> orders;  // per structure, tracked copies
  std::vector<int> featureOrder;
  int *noStructureOrder = nullptr;  // the slot of a query without structures

  // Also runs after a failure, when the error is already pending, hence the push and pop around
  // the frees. Entries of structures that were never written are still nullptr.
  ~Work() {
    UTL_ERROR_PUSH();
    for (int *order : orders) PD_FREE(order);
    PD_FREE(noStructureOrder);
    UTL_ERROR_POP();
  }
  int structureCount() const { return static_cast<int>(marks.size()); }
  // The order of the structure a record's atom items use; a record without
  // structure uses structure 0's.
  int **slot(int ct) {
    // An index out of range falls back like -1: with two structures, slot(1) is the second order,
    // while slot(-1) and slot(5) are both the first.
    if (ct >= 0 && ct < structureCount()) return &orders[ct];
    return structureCount() > 0 ? &orders[0] : &noStructureOrder;
  }
  // Only -1 is mapped to structure 0. Another bad index is passed on as it is, unlike in slot, so
  // the atom lookup is made with that index and not with structure 0.
  int structureOf(int ct) const { return ct == -1 ? (structureCount() > 0 ? 0 : -1) : ct; }
};

// Filters constraints, spatial constraints and volumes. An empty name counts as no name when the
// all-records switch is off.
bool wanted(const char *name) { return kpx3dGenState().allRecords || (name != nullptr && *name != '\0'); }

// The closing semicolon belongs to the name, so the next key can follow directly whether or not a
// name was written.
bool writeName(const char *name) { return name == nullptr || dbPdKpx3dGenerateCatAll({"name=", name, ";"}); }

// Takes structure and order from the same ct, since a position is meaningful only in the order of
// its own structure.
bool writeItem(Work &w, const PdItemRef &item, int ct) {
  return dbPdKpx3dGenerateFeatureRef(item, w.structureOf(ct), *w.slot(ct)) != 0;
}

// Constraints and spatial constraints must share one structure.
bool findDefaultStructure(Work &w, int *defaultCt) {
  *defaultCt = -1;
  // The first index other than -1 becomes the default and later ones must match it: -1, 2, 2 gives
  // 2, whereas -1, 2, 0 fails. If no record names a structure, the default stays -1.
  auto use = [&](int ct) {
    if (ct == -1) return true;
    if (*defaultCt == -1) *defaultCt = ct;
    return ct == *defaultCt;
  };
  const PdPharmacophore &q = *w.query;
  for (int i = 0; i < q.constraints.count; ++i)
    if (pdInUse(q.constraints.records[i]) && !use(q.constraints.records[i].ctIndex)) return false;
  for (int i = 0; i < q.spatialConstraints.count; ++i)
    if (pdInUse(q.spatialConstraints.records[i]) && !use(q.spatialConstraints.records[i].ctIndex)) return false;
  return true;
}

// Each feature after the features it names (items, and the OR
// feature of its connection and a pass-through point, which the parser also
// wants defined first); false when some feature can never be placed.
bool orderFeatures(Work &w) {
  const PdFeatureArray &features = w.query->features;
  std::vector<int> position(static_cast<size_t>(features.count), -1);
  // A feature that is out of range or not in use is never placed, so one that depends on it fails
  // in the same way as a cycle.
  auto placed = [&](int id) { return id >= 0 && id < features.count && position[id] >= 0; };
  auto ready = [&](const PdFeature &f) {
    for (int k = 0; k < f.itemCount; ++k)
      if (f.items[k].kind == PdRefFeature && !placed(f.items[k].id)) return false;
    // A connection of 0 means there is none, so it is not looked up.
    if (f.connection != 0 && !placed(f.connection)) return false;
    if (f.type == PdFeatureNormal && f.geometry != nullptr && f.geometry->normal.passThrough.kind == PdRefFeature &&
        !placed(f.geometry->normal.passThrough.id))
      return false;
    return true;
  };
  int inUse = 0;
  // Unused records are not counted; the loop below would otherwise wait for features that can
  // never be placed.
  for (int i = 0; i < features.count; ++i) inUse += pdInUse(features.records[i]) ? 1 : 0;
  while (static_cast<int>(w.featureOrder.size()) < inUse) {
    int next = -1;
    // Each scan restarts at index 0 and takes the lowest feature that is ready, so independent
    // features keep their record order. If feature 0 names feature 2 and feature 1 names nothing,
    // the result is 1, 2, 0.
    for (int i = 0; i < features.count && next < 0; ++i)
      if (pdInUse(features.records[i]) && position[i] < 0 && ready(features.records[i])) next = i;
    if (next < 0) return false;
    position[next] = static_cast<int>(w.featureOrder.size());
    w.featureOrder.push_back(next);
  }
  return true;
}

// A macro M with parameters A and B, where B defaults to 5, gives "define::M[A;B:5]", then the
// body on its own lines, then "end_define". A null body leaves an empty line.
bool writeMacros(const PdPharmacophore &q) {
  for (int i = 0; i < q.macros.count; ++i) {
    const PdMacro &m = q.macros.records[i];
    if (!pdInUse(m)) continue;
    if (!dbPdKpx3dGenerateCatAll({"define::", m.name, "["})) return false;
    for (int p = 0; p < m.paramCount; ++p) {
      if ((p > 0 && !dbPdKpx3dGenerateCat(";")) || !dbPdKpx3dGenerateCat(m.paramNames[p])) return false;
      // No default and an empty default differ: the first writes just the parameter name, the
      // second adds a colon and a pair of quotes.
      const char *byDefault = m.paramDefaults != nullptr ? m.paramDefaults[p] : nullptr;
      if (byDefault != nullptr && (!dbPdKpx3dGenerateCat(":") || !dbPdKpx3dGenerateString(byDefault))) return false;
    }
    if (!dbPdKpx3dGenerateCatAll({"]", "\n", m.body != nullptr ? m.body : "", "\nend_define\n"})) return false;
  }
  return true;
}

// The DEFAULTS statement with the structure whose text it holds: defaultCt,
// or structure 0 when macros made every feature and some structure is named
// by none; nothing without such a structure.
bool writeDefaultStructure(Work &w, int defaultCt) {
  const PdPharmacophore &q = *w.query;
  int ct = defaultCt;
  if (ct == -1 && w.structureCount() > 0) {
    bool allFromMacros = true;
    std::vector<bool> named(static_cast<size_t>(w.structureCount()), false);
    int distinct = 0;
    for (int i = 0; i < q.features.count; ++i) {
      const PdFeature &f = q.features.records[i];
      if (pdInUse(f) && f.macroRef == -1) allFromMacros = false;
      // The named flags make sure a structure used by several features is counted once; distinct
      // is compared with the number of structures below.
      if (pdInUse(f) && f.ctIndex >= 0 && f.ctIndex < w.structureCount() && !named[f.ctIndex]) {
        named[f.ctIndex] = true;
        ++distinct;
      }
    }
    // With two structures and only macro-made features that all use structure 1, distinct is 1 and
    // structure 0 is written. Its mark can stay unwritten, because writeFeatures skips macro-made
    // features and never consults it. A query without features in use also gets here with
    // allFromMacros still true.
    if (allFromMacros && distinct < w.structureCount()) ct = 0;
  }
  CtTable *const *structure = pdRecordAt(w.query, &PdPharmacophore::structures, ct);
  // Having no structure or no atoms is a success that writes nothing, so the statement is never
  // opened without content.
  if (structure == nullptr || DB_CT_CT_GET_ATOM_COUNT(*structure) == 0) return true;
  // Besides the text, this fills the structure's order, which later steps need to write atom
  // items.
  return dbPdKpx3dGenerateCat("defaults[kpx=") && kpx3dGenWriteStructure(*structure, &w.orders[ct]) &&
         dbPdKpx3dGenerateCat("]\n");
}

// Bounds 2 and 5.5 give "defaults[binbounds=2.000,5.500]" at precision 3.
bool writeBinBounds(const PdPharmacophore &q) {
  if (q.binBoundCount == 0) return true;
  for (int i = 0; i < q.binBoundCount; ++i)
    if (!dbPdKpx3dGenerateCat(i == 0 ? "defaults[binbounds=" : ",") || !dbPdKpx3dGenerateDbl(q.binBounds[i]))
      return false;
  return dbPdKpx3dGenerateCat("]\n");
}

// References name macros, so this must run after writeMacros. A macro M with A set to 5 and B
// without a value gives M[A=5;B=""].
bool writeMacroRefs(const PdPharmacophore &q) {
  for (int i = 0; i < q.macroRefs.count; ++i) {
    const PdMacroRef &r = q.macroRefs.records[i];
    if (!pdInUse(r)) continue;
    if (!dbPdKpx3dGenerateCatAll({r.macroName, "["})) return false;
    for (int p = 0; p < r.paramCount; ++p) {
      // A parameter given without a value is written with an empty one.
      const char *value = r.paramValues != nullptr && r.paramValues[p] != nullptr ? r.paramValues[p] : "";
      if (!dbPdKpx3dGenerateCatAll({p > 0 ? ";" : "", r.paramNames[p], "="}) || !dbPdKpx3dGenerateString(value))
        return false;
    }
    if (!dbPdKpx3dGenerateCat("]\n")) return false;
  }
  return true;
}

bool writeFeatures(Work &w) {
  for (int index : w.featureOrder) {
    const PdFeature &f = w.query->features.records[index];
    if (f.macroRef != -1) continue;  // its macro reference stands for it
    bool known = f.ctIndex >= 0 && f.ctIndex < w.structureCount();
    // The mark is read before the feature is written, so the first user of a structure still sees
    // it as unwritten. A feature with an unknown structure always passes the unwritten mark.
    int mark = known ? w.marks[f.ctIndex] : kKpx3dStructureUnwritten;
    if (!dbPdKpx3dGenerateFeature(f, mark, w.slot(f.ctIndex), 1)) return false;
    // Set only after success, and only over the unwritten mark, so the default structure keeps its
    // own. If features 4 and 6 share a structure, 4 sees -1 and 6 then sees 4.
    if (known && mark == kKpx3dStructureUnwritten) w.marks[f.ctIndex] = index;
  }
  return true;
}

bool writeConstraints(Work &w) {
  const PdConstraintArray &a = w.query->constraints;
  for (int i = 0; i < a.count; ++i) {
    const PdConstraint &c = a.records[i];
    if (!pdInUse(c) || !wanted(c.name)) continue;
    // Both range tests rely on the order of the enum values: a type added inside a range is
    // written with that range's keyword, and one outside both is skipped without an error.
    bool distance = c.type >= PdConstraintDistPointPoint && c.type <= PdConstraintDistLineLine;
    bool angle = c.type >= PdConstraintAngleLineLine && c.type <= PdConstraintDihedral;
    if (!distance && !angle) continue;
    if (!dbPdKpx3dGenerateCat(distance ? "distance[" : "angle[") || !writeName(c.name)) return false;
    // The number of items follows from the constraint type. Two point features A and B give
    // "distance[name=D;features=A,B;distance=3.000;tolerance=0.500]".
    int items = DB_PD_GET_SUPPORT_FEATURE_COUNT(c.type);
    for (int k = 0; k < items; ++k)
      if (!dbPdKpx3dGenerateCat(k == 0 ? "features=" : ",") || !writeItem(w, c.items[k], c.ctIndex)) return false;
    if (!dbPdKpx3dGenerateCat(distance ? ";distance=" : ";angle=") || !dbPdKpx3dGenerateDbl(c.value) ||
        !dbPdKpx3dGenerateCat(";tolerance=") || !dbPdKpx3dGenerateDbl(c.tolerance) || !dbPdKpx3dGenerateCat("]\n"))
      return false;
  }
  return true;
}

bool writeSpatial(Work &w) {
  // Indexed by the type value, so the entries must stay in enum order. The range check below keeps
  // the null first entry from being used.
  static const char *const kKeywords[] = {nullptr,          "spatial_point[", "spatial_line[",
                                          "spatial_plane[", "torus[",         "spatial_cap["};
  const PdSpatialArray &a = w.query->spatialConstraints;
  for (int i = 0; i < a.count; ++i) {
    const PdSpatialConstraint &s = a.records[i];
    if (!pdInUse(s) || !wanted(s.name)) continue;
    // Unlike an unknown constraint type, which is skipped, an unknown type here fails the whole
    // run.
    if (s.type < PdSpatialPoint || s.type > PdSpatialCap) {
      fprintf(stderr, "unknown spatial constraint type %u\n", static_cast<unsigned>(s.type));
      kpx3dGenRaise("Unknown spatial constraint type", "dbPdKpx3dGenerateSpatial");
      return false;
    }
    if (!dbPdKpx3dGenerateCat(kKeywords[s.type]) || !writeName(s.name) || !dbPdKpx3dGenerateCat("feature=") ||
        !writeItem(w, s.item, s.ctIndex) || !dbPdKpx3dGenerateCat(";point=") || !dbPdKpx3dGenerateVector(s.point))
      return false;
    if (s.type != PdSpatialPoint) {
      if (!dbPdKpx3dGenerateCat(";vector=") || !dbPdKpx3dGenerateVector(s.vector)) return false;
      bool ok = true;
      // The angle field serves two types: a line writes it as angle, a cap as bend.
      if (s.type == PdSpatialLine) ok = dbPdKpx3dGenerateCat(";angle=") && dbPdKpx3dGenerateDbl(s.angle);
      if (s.type == PdSpatialTorus) ok = dbPdKpx3dGenerateCat(";radius=") && dbPdKpx3dGenerateDbl(s.radius);
      if (s.type == PdSpatialCap)
        ok = dbPdKpx3dGenerateCat(";connection_point=") && dbPdKpx3dGenerateVector(s.connectionPoint) &&
             dbPdKpx3dGenerateCat(";bend=") && dbPdKpx3dGenerateDbl(s.angle) && dbPdKpx3dGenerateCat(";twist=") &&
             dbPdKpx3dGenerateDbl(s.twist);
      if (!ok) return false;
    }
    if (!dbPdKpx3dGenerateCat(";tolerance=") || !dbPdKpx3dGenerateDbl(s.tolerance) || !dbPdKpx3dGenerateCat("]\n"))
      return false;
  }
  return true;
}

// The key goes out with the first value, so an empty list leaves out the key as well. Keys bring
// their own leading semicolon.
bool writeNumbers(const char *key, const double *values, int count) {
  for (int k = 0; k < count; ++k)
    if (!dbPdKpx3dGenerateCat(k == 0 ? key : ",") || !dbPdKpx3dGenerateDbl(values[k])) return false;
  return true;
}

bool writeVolumes(const PdPharmacophore &q) {
  static const char *const kKeywords[] = {nullptr, "exclusion[", "containing[", "surface["};
  for (int i = 0; i < q.volumeConstraints.count; ++i) {
    const PdVolumeConstraint &v = q.volumeConstraints.records[i];
    // Types outside the range are skipped here, which also keeps the keyword lookup below within
    // its table.
    if (!pdInUse(v) || !wanted(v.name) || v.type < PdVolumeExclusion || v.type > PdVolumeSurface) continue;
    if (!dbPdKpx3dGenerateCat(kKeywords[v.type]) || !writeName(v.name)) return false;
    if (v.type == PdVolumeSurface) {
      if (v.surfaceFile != nullptr) {
        // The parser ends a path at ";" or "]" even inside double quotes.
        if (strpbrk(v.surfaceFile, ";]") != nullptr) {
          return dbPdKpx3dGenerateRefuseText(v.surfaceFile, "dbPdKpx3dGenerateVolume");
        }
        if (!dbPdKpx3dGenerateCat("surffile=") || !dbPdKpx3dGenerateQuoted(v.surfaceFile)) return false;
      }
    } else {
      // Coordinates lie flat as x, y, z triples, so point 1 starts at value 3. Radii have a count
      // of their own and are written as one list after the points.
      for (int k = 0; k < v.coordinateCount; ++k)
        if (!dbPdKpx3dGenerateCat(k == 0 ? "coords=" : ",") || !dbPdKpx3dGenerateVector(v.coordinates + 3 * k))
          return false;
      if (!writeNumbers(";radius=", v.radii, v.radiusCount)) return false;
    }
    // A ratio within 1e-7 of 1 is left out, so 1.0 writes nothing and 1.5 writes ";ratio=1.500".
    if (fabs(v.ratio - 1.0) > 1e-7 && !writeNumbers(";ratio=", &v.ratio, 1)) return false;
    for (int k = 0; k < v.elementCount; ++k) {
      const char *symbol = DB_CT_UTL_ATOMIC_SYMBOL(v.elements[k]);
      if (symbol == nullptr) {
        kpx3dGenRaise("Element without symbol", "dbPdKpx3dGenerateVolume");
        return false;
      }
      // One flag decides whether the whole element list is included or ignored; the key goes
      // before the first symbol and commas before the rest.
      if (!dbPdKpx3dGenerateCatAll({k > 0 ? "," : v.includeFlag ? ";include=" : ";ignore=", symbol})) return false;
    }
    if (v.type == PdVolumeContaining && v.sampleCount != 0 && v.sampleCount != 12 &&
        (!dbPdKpx3dGenerateCat(";sampleCount=") || !dbPdKpx3dGenerateInt(v.sampleCount)))
      return false;
    if (!dbPdKpx3dGenerateCat("]\n")) return false;
  }
  return true;
}

// Whether the members of a bond or group are spatial constraints; an index
// out of range is reported, and the statement is left out.
bool membersInRange(const PdPharmacophore &q, const char *what, int count, const int *spatial) {
  // A false result is no failure: no error is raised and callers move on to the next statement. It
  // must run before writeMembers, which indexes the records without a check of its own.
  for (int k = 0; k < count; ++k)
    if (spatial[k] < 0 || spatial[k] >= q.spatialConstraints.count) {
      fprintf(stderr, "Internal PD error: %s points to spatial feature out of range %d max: %d\n", what, spatial[k],
              q.spatialConstraints.count - 1);
      return false;
    }
  return true;
}

// The names of the member spatial constraints after key.
bool writeMembers(const PdPharmacophore &q, const char *key, int count, const int *spatial) {
  for (int k = 0; k < count; ++k) {
    const PdSpatialConstraint &s = q.spatialConstraints.records[spatial[k]];
    // A valid index can still lead to an unused or unnamed record. Members are linked by name
    // alone, so this raises instead of writing a statement with a gap.
    if (!pdInUse(s) || s.name == nullptr) {
      kpx3dGenRaise("Spatial constraint without name", "dbPdKpx3dGenerateMembers");
      return false;
    }
    if (!dbPdKpx3dGenerateCatAll({k == 0 ? key : ",", s.name})) return false;
  }
  return true;
}

// Only -1 stands for no limit. A limit of 0 is written.
bool writeCount(const char *key, int value) {
  return value == -1 || (dbPdKpx3dGenerateCat(key) && dbPdKpx3dGenerateInt(value));
}

// Newest first, as the list holds them; the parser reads them back reversed.
bool writeSpatialBonds(const PdPharmacophore &q) {
  for (const PdSpatialBond *b = q.spatialBonds; b != nullptr; b = b->next) {
    // A bond with neither limit would constrain nothing, so it is left out. This test comes first,
    // so such a bond is not checked for bad members either.
    if (b->minBonds == -1 && b->maxBonds == -1) continue;
    if (!membersInRange(q, "spatial bond", b->memberCount, b->spatialIndexes)) continue;
    if (!writeMembers(q, "spatial_bond[features=", b->memberCount, b->spatialIndexes) ||
        !writeCount(";min_bonds=", b->minBonds) || !writeCount(";max_bonds=", b->maxBonds) ||
        !dbPdKpx3dGenerateCat("]"))
      return false;
  }
  return true;
}

// Oldest first, so that the parser, which links each group at the head,
// rebuilds the list in its order.
bool writeSpatialGroups(const PdPharmacophore &q) {
  std::vector<const PdSpatialGroup *> groups;
  // Collects pointers into the query's own list, so reversing the vector leaves the list
  // untouched. A list A, B, C is written C, B, A, and linking each at the head gives A, B, C
  // again.
  for (const PdSpatialGroup *g = q.spatialGroups; g != nullptr; g = g->next) groups.push_back(g);
  std::reverse(groups.begin(), groups.end());
  for (const PdSpatialGroup *g : groups) {
    // Tested before the member range, so a group without a name ends the run even if bad members
    // would have caused it to be left out.
    if (g->name == nullptr) {
      kpx3dGenRaise("Spatial group without name", "dbPdKpx3dGenerateGroups");
      return false;
    }
    if (!membersInRange(q, "spatial group", g->memberCount, g->spatialIndexes)) continue;
    if (!dbPdKpx3dGenerateCatAll({"spatial_group[name=", g->name}) ||
        !writeMembers(q, ";group=", g->memberCount, g->spatialIndexes) || !writeCount(";max_nthev=", g->maxNthev) ||
        !writeCount(";min_nthev=", g->minNthev) || !writeCount(";max_depth=", g->maxDepth) ||
        !writeCount(";min_depth=", g->minDepth) || !dbPdKpx3dGenerateCat("]\n"))
      return false;
  }
  return true;
}

bool writeConnectivity(const PdPharmacophore &q) {
  if (q.connectivityPattern == nullptr) return true;
  char *kpx = DB_CT_KPX_GENERATE(q.connectivityPattern);
  if (kpx == nullptr) return !UTL_ERROR_IS_SET();  // an empty pattern writes nothing
  // The pattern goes through the string appender because it may hold brackets or lower-case
  // letters, which need quotes.
  bool ok = dbPdKpx3dGenerateCat("spatial_connectivity[pattern=") && dbPdKpx3dGenerateString(kpx) &&
            dbPdKpx3dGenerateCat("]\n");
  // The pattern text is owned here and freed whether or not the append worked; push and pop keep
  // an append error pending across the free.
  UTL_ERROR_PUSH();
  PD_FREE(kpx);
  UTL_ERROR_POP();
  return ok;
}

// Feature items are resolved by name alone, so neither a structure nor an order is needed.
bool writeFeatureName(int feature) { return dbPdKpx3dGenerateFeatureRef({PdRefFeature, feature}, -1, nullptr) != 0; }

bool writeDirectives(const PdPharmacophore &q) {
  for (int i = 0; i < q.directives.count; ++i) {
    const PdDirective &d = q.directives.records[i];
    if (d.type == PdDirectivePartialMatch) {
      // Stays empty until a limit has been written, so the first key inside the brackets gets no
      // leading semicolon.
      const char *separator = "";
      if (!dbPdKpx3dGenerateCat("partial_match[")) return false;
      // A minimum of 1 is left out only if items follow. Three items with minimum 1 and maximum 2
      // give "partial_match[max=2;features=A,B,C]"; with minimum 2 and maximum 3 they give
      // "partial_match[min=2;features=A,B,C]", since a maximum equal to the item count is dropped.
      if (!(d.itemCount > 0 && d.minimum == 1)) {
        if (!dbPdKpx3dGenerateCat("min=") || !dbPdKpx3dGenerateInt(d.minimum)) return false;
        separator = ";";
      }
      if (d.maximum != 0 && d.maximum != d.itemCount) {
        if (!dbPdKpx3dGenerateCatAll({separator, "max="}) || !dbPdKpx3dGenerateInt(d.maximum)) return false;
        separator = ";";
      }
      for (int k = 0; k < d.itemCount; ++k)
        if (!dbPdKpx3dGenerateCatAll({k == 0 ? separator : ",", k == 0 ? "features=" : ""}) ||
            !writeFeatureName(d.items[k]))
          return false;
      if (!dbPdKpx3dGenerateCat("]\n")) return false;
    } else if (d.type == PdDirectiveDependency) {
      // A missing item is passed on as index -1, so the items array is not read beyond its count.
      if (!dbPdKpx3dGenerateCat("dependency[independent=") || !writeFeatureName(d.itemCount > 0 ? d.items[0] : -1) ||
          !dbPdKpx3dGenerateCat(";dependent=") || !writeFeatureName(d.itemCount > 1 ? d.items[1] : -1) ||
          !dbPdKpx3dGenerateCat("]\n"))
        return false;
    }
  }
  return true;
}

char *generate(PdPharmacophore *query) {
  // Checked before the buffer is touched, so an error from earlier work is left as it was and
  // cannot be mistaken for a failure of this run.
  if (UTL_ERROR_IS_SET()) {
    kpx3dGenRefusePending(kGenerate);
    return nullptr;
  }
  int step = kStepStart;
  // Captures step by reference, so the trace names the step running at the time of the failure. It
  // serves ordinary failures and the allocation guard alike.
  auto failed = [&step]() -> char * {
    kpx3dGenDiscard();
    char trace[64];
    snprintf(trace, sizeof trace, "%s (%d)", kGenerate, step);
    UTL_ERROR_ADD_TRACE(trace);
    return nullptr;
  };
  if (!kpx3dGenStart(query)) return failed();
  // A null query is walked as this empty one, so the writers need no null tests. It is declared
  // before the Work object that points to it and so outlives it.
  PdPharmacophore empty = {};
  Work w;
  w.query = query != nullptr ? query : &empty;
  // The work lists are scratch containers: running out of memory for them
  // ends the step that grows them.
  auto write = [&]() -> char * {
    w.marks.assign(static_cast<size_t>(w.query->structures.count), kKpx3dStructureUnwritten);
    w.orders.assign(static_cast<size_t>(w.query->structures.count), nullptr);
    w.featureOrder.reserve(static_cast<size_t>(w.query->features.count));
    step = kStepDefaultStructure;
    int defaultCt = -1;
    if (!findDefaultStructure(w, &defaultCt)) {
      UTL_ERROR_SET("PD", "KPX3D", "ERROR", "Too many default KPXs", kGenerate);
      return failed();
    }
    // Must be set before writeFeatures reads the marks, so that features on this structure are
    // written as using the default.
    if (defaultCt >= 0 && defaultCt < w.structureCount()) w.marks[defaultCt] = kKpx3dStructureDefault;
    step = kStepFeatureOrder;
    if (!orderFeatures(w)) {
      UTL_ERROR_SET("PD", "KPX3D", "ERROR", "Cyclic Feature dependencies", kGenerate);
      return failed();
    }
    const PdPharmacophore &q = *w.query;
    // Each comma expression sets the step before its writer runs. The order matters: macros
    // precede their references, the default structure and features fill the atom orders that
    // constraints use, and spatial constraints precede the bonds and groups that name them.
    bool ok = (step = kStepMacros, writeMacros(q)) && (step = kStepDefaults, writeDefaultStructure(w, defaultCt)) &&
              (step = kStepBinBounds, writeBinBounds(q)) && (step = kStepMacroRefs, writeMacroRefs(q)) &&
              (step = kStepFeatures, writeFeatures(w)) && (step = kStepConstraints, writeConstraints(w)) &&
              (step = kStepSpatial, writeSpatial(w)) && (step = kStepVolumes, writeVolumes(q)) &&
              (step = kStepSpatialBonds, writeSpatialBonds(q)) && (step = kStepSpatialGroups, writeSpatialGroups(q)) &&
              (step = kStepConnectivity, writeConnectivity(q)) && (step = kStepDirectives, writeDirectives(q));
    if (!ok) return failed();
    return kpx3dGenTake();
  };
  // An allocation failure inside the work lists ends in failed, so the partial text is freed on
  // that path too.
  return utlGuardAllocElse(kGenerate, write, failed);
}

}  // namespace

extern "C" KPX_API char *DB_PD_KPX3D_GENERATE(PdPharmacophore *query) { return generate(query); }

extern "C" KPX_API char *DB_PD_KPX3D_GENERATE_NAMED(PdPharmacophore *query) {
  // The switch is process-wide, so it must return to 1 whatever the outcome; generate reports
  // failure through a null text, and the line after the call then restores it.
  kpx3dGenState().allRecords = 0;
  char *text = generate(query);
  kpx3dGenState().allRecords = 1;
  return text;
}
