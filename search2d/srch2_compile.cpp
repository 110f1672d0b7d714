// Pattern compilation and release: structural checks, preparation of the
// pattern CT, the search tree, duplicate groups, range references and the
// part trees of Markush definitions.
#include "srch2_internal.h"

#include <string.h>

#include <map>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Occurrence condition of kind 4: no restriction.
const int kOccursAny = 4;

// Keyed by definition and serial: a definition released and another made at
// the same address never share data.
typedef std::pair<MarkushDef *, unsigned int> DefKey;

// The table is allocated once and not deleted, so it can still be used by patterns closed while
// the program's static objects are being destroyed.
std::map<DefKey, DbSrch2DefData> &defTable() {
  static std::map<DefKey, DbSrch2DefData> *table = new std::map<DefKey, DbSrch2DefData>();
  return *table;
}

// What each open pattern registered, so closing releases exactly its share
// without reading definitions that may have been released meanwhile.
struct Registration {
  // The pointer serves as half of the key and is not followed on release. The two flags tell which
  // count this entry holds a share of.
  MarkushDef *def;
  unsigned int serial;
  bool partTrees;
  bool range;
};

// Per open pattern: its registrations and the facts its searches start from
// (the pattern record itself has no room for them).
struct PatternRecord {
  std::vector<Registration> defs;
  DbSrch2PatternFacts facts;
};

// Entries of an unordered_map keep their address when others are added, which lets openPattern
// hold a reference to its record and gLastFacts point into one.
std::unordered_map<const DbSrch2Pattern *, PatternRecord> &registrations() {
  static UtlLifelong<std::unordered_map<const DbSrch2Pattern *, PatternRecord>> table;
  return table.object;
}

// The pointer returned stays valid while other definitions are added, but not after trimKey has
// erased this entry.
DbSrch2DefData *dataByKey(const DefKey &key) {
  auto it = defTable().find(key);
  return it != defTable().end() ? &it->second : nullptr;
}

// Drops the entry only when nothing is left in it: no part trees, no range table and no noted
// named group.
void trimKey(const DefKey &key) {
  auto it = defTable().find(key);
  if (it == defTable().end()) return;
  const DbSrch2DefData &d = it->second;
  if (d.partTrees == nullptr && d.rangeTable == nullptr && !d.namedGroupNoted) defTable().erase(it);
}

void freePartTrees(DbSrch2DefData *data) {
  for (int i = 0; i < data->partTreeCount; ++i) {
    // Parts for which no tree was wanted have a null record. Records come from zeroed memory, so
    // an unfilled tree slot is null.
    DbSrch2PartTree *record = data->partTrees[i];
    if (record == nullptr) continue;
    SRCH2_FREE(record->trees[0]);
    SRCH2_FREE(record->trees[1]);
    SRCH2_FREE(record);
  }
  SRCH2_FREE(data->partTrees);
  data->partTrees = nullptr;
  data->partTreeCount = 0;
  data->partTreeRefs = 0;
}

void freeRangeTable(DbSrch2DefData *data) {
  // Only the array goes. The occurrence conditions its entries point to were obtained from the
  // parts and are not freed here. The reference count sits in entry 0 and disappears with the
  // array.
  SRCH2_FREE(data->rangeTable);
  data->rangeTable = nullptr;
  data->rangeCount = 0;
}

bool isGroupClass(unsigned int c) { return c == CtAtomRGroup || c == CtAtomXGroup || c == CtAtomRxGroup; }

int checkFail(void) {
  UTL_ERROR_ADD_TRACE("CheckPatternCt");
  return 0;
}

// Each query behind an IS or NOT attribute needs an anchor atom inside it. If that anchor is a
// Markush reference, the definition must exist and must act as a single atom or be a macro.
int checkQualifiers(CtAtom *atom) {
  for (int k = 0; k < atom->attrCount; ++k) {
    const CtAtomAttr *entry = &atom->attrs[k];
    if (entry->code != CtAtomIs && entry->code != CtAtomNot) continue;
    const char *label = entry->code == CtAtomIs ? "IS=" : "NOT=";
    for (const CtIsNotNode *node = entry->value.isNot; node != nullptr; node = node->next) {
      int anchor = DB_CT_GET_ANCHOR(node->query);
      if (anchor < 1 || node->query == nullptr || anchor > node->query->atomCount) {
        fprintf(stderr, "No anchor atom found for %s attribute.\n", label);
        return checkFail();
      }
      // Anchors count from 1 and the atom array from 0, so anchor 1 is atoms[0].
      CtAtom *a = &node->query->atoms[anchor - 1];
      if (a->atomClass != CtAtomMarkushRef) continue;
      MarkushDef *def = dbSrch2AtomDef(a);
      if (def == nullptr) {
        fprintf(stderr, "%s anchor atom is an undefined markush.\n", label);
        return checkFail();
      }
      if (!def->actsAsSingleAtom && def->markushClass != MarkushClassMacro) {
        fprintf(stderr, "%s anchor atom is an invalid markush type.\n", label);
        return checkFail();
      }
    }
  }
  return 1;
}

int CheckPatternCt(CtTable *ct) {
  if (ct == nullptr) {
    UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "MISSING_PATTERN", "CheckPatternCt");
    return checkFail();
  }
  int polymer = DB_CT_UTL_IS_POLYMER(ct) != 0;
  // Classes and file definitions have to be in place before the loop, which looks up definitions
  // and judges them by their class.
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct) || !DB_CT_UTL_LOAD_MARKUSH_FILE_DEFS(ct)) return checkFail();
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom *atom = &ct->atoms[a];
    unsigned int c = atom->atomClass;
    // X groups are not in this list, so they may have several bonds.
    if ((c == CtAtomRGroup || c == CtAtomAttachment || c == CtAtomRxGroup) && atom->neighbourCount > 1) {
      fprintf(stderr, "Only one bond is allowed to an %s",
              c == CtAtomRGroup       ? "R-group"
              : c == CtAtomAttachment ? "Attachment-Atom"
                                      : "Rx-group");
      return checkFail();
    }
    if (isGroupClass(c)) {
      for (int k = 0; k < atom->neighbourCount; ++k) {
        if (isGroupClass(ct->atoms[atom->neighbours[k].neighbour].atomClass)) {
          fprintf(stderr, "R,X or Rx Groups may not be bonded to other R,X or Rx groups");
          return checkFail();
        }
      }
      // For group atoms the bond tests are the whole check; the definition and qualifier tests
      // below do not apply to them.
      continue;
    }
    // Inside a polymer, a Markush atom without a definition is accepted.
    if (c == CtAtomMarkushRef && dbSrch2AtomDef(atom) == nullptr && !gDbSrch2InPolymer && !polymer) {
      UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "UNDEFINED_MARKUSH", "CheckPatternCt");
      return checkFail();
    }
    // The helper has already added the trace for its failure, so it is not added again.
    if (!checkQualifiers(atom)) return 0;
  }
  return 1;
}

int appendRangeRef(DbSrch2RangeRefs *list, MarkushDef *def) {
  if (list->count >= list->capacity) {
    // Grows in steps of 16, so a full list of 8 becomes 24. If the reallocation fails, the old
    // array stays in the list and is released with the pattern.
    int capacity = list->capacity + 16;
    MarkushDef **defs = (MarkushDef **)SRCH2_REALLOC(list->defs, sizeof(MarkushDef *) * (size_t)capacity);
    if (defs == nullptr) return 0;
    list->defs = defs;
    list->capacity = capacity;
  }
  list->defs[list->count++] = def;
  return 1;
}

// Gives the pattern a share in the range table of def, building the table on first use and
// descending into definitions used inside the parts. Returns 1 also when there is nothing to do,
// and 0 only on failure.
int setRangeRef(MarkushDef *def, DbSrch2RangeRefs *list, std::vector<Registration> &reg, int depth) {
  // The depth limit ends the descent through very deeply nested definitions.
  if (def == nullptr || def->partCount <= 0 || def->parts == nullptr || depth > 64) return 1;
  // Room for the registration first: a reference counted below is always registered.
  reg.reserve(reg.size() + 1);
  DbSrch2DefData *existing = dbSrch2DefData(def, 0);
  if (existing != nullptr && existing->rangeTable != nullptr) {
    // The table already exists, so a further share is counted and registered. This also ends the
    // recursion when definitions refer to each other in a circle, because the table is set before
    // the descent.
    existing->rangeTable[0].refCount++;
    reg.push_back({def, def->serial, false, true});
    return 1;
  }
  bool any = false;
  for (int i = 0; i < def->partCount && !any; ++i)
    if (def->parts[i] != nullptr && DB_CT_CT_ATTR_EXISTS(def->parts[i], CtCtRangeOccurrence)) any = true;
  // A definition in which no part has a range occurrence gets no table.
  if (!any) return 1;
  DbSrch2DefData *data = dbSrch2DefData(def, 1);
  if (data == nullptr || !appendRangeRef(list, def)) goto fail;
  data->rangeTable = (DbSrch2RangeEntry *)SRCH2_CALLOC((size_t)def->partCount, sizeof(DbSrch2RangeEntry));
  if (data->rangeTable == nullptr) goto fail;
  data->rangeCount = def->partCount;
  // Registered before the parts are read, so if a later step fails, dbSrch2FreePattern still finds
  // the table and frees it.
  reg.push_back({def, def->serial, false, true});
  {
    std::vector<char> restricted((size_t)def->partCount, 0);
    for (int i = 0; i < def->partCount; ++i) {
      CtTable *part = def->parts[i];
      CtOccursNode *first = nullptr;
      if (part != nullptr && DB_CT_CT_ATTR_EXISTS(part, CtCtRangeOccurrence))
        DB_CT_GET_CT_ATTR(part, CtCtRangeOccurrence, &first);
      data->rangeTable[i].condition = first;
      // Only the first node's kind decides. A part without a condition and one of kind 4 both
      // count as unrestricted.
      restricted[(size_t)i] = first != nullptr && first->kind != kOccursAny;
      for (int a = 0; part != nullptr && a < part->atomCount; ++a) {
        MarkushDef *inner = dbSrch2AtomDef(&part->atoms[a]);
        // A direct reference of the definition to itself is skipped.
        if (inner != nullptr && inner != def && !setRangeRef(inner, list, reg, depth + 1)) goto fail;
        // The recursion may have added entries: look the data up again.
        data = dbSrch2DefData(def, 0);
      }
    }
    // Restricted parts first, each group in its order; the definition's
    // part array follows its range table.
    std::vector<CtTable *> parts;
    std::vector<DbSrch2RangeEntry> entries;
    // For parts P0 to P3 with P1 and P3 restricted, the first pass collects P1, P3 and the second
    // P0, P2, giving P1, P3, P0, P2. Parts and entries are collected together, so index i means
    // the same part in both arrays.
    for (int pass = 1; pass >= 0; --pass)
      for (int i = 0; i < def->partCount; ++i)
        if (restricted[(size_t)i] == pass) {
          parts.push_back(def->parts[i]);
          entries.push_back(data->rangeTable[i]);
        }
    for (int i = 0; i < def->partCount; ++i) {
      // This changes the shared definition itself. openPattern does it for all atoms before
      // growing part trees, because those records are stored by position in def->parts.
      def->parts[i] = parts[(size_t)i];
      data->rangeTable[i] = entries[(size_t)i];
    }
  }
  // The count is kept in entry 0 and entries move during the reordering, so this share is added
  // only afterwards.
  data->rangeTable[0].refCount++;
  return 1;
fail:
  UTL_ERROR_ADD_TRACE("dbSrch2SetRangeRef");
  return 0;
}

// Gives the pattern a share in the part trees of def. The first pattern to ask grows them; later
// ones only raise the count.
int growPartTrees(MarkushDef *def, std::vector<Registration> &reg) {
  if (def == nullptr || def->parts == nullptr || def->partCount <= 0) return 1;
  reg.reserve(reg.size() + 1);  // as in setRangeRef
  DbSrch2DefData *data = dbSrch2DefData(def, 1);
  if (data == nullptr) return 0;
  if (data->partTrees != nullptr) {
    data->partTreeRefs++;
    reg.push_back({def, def->serial, true, false});
    return 1;
  }
  data->partTrees = (DbSrch2PartTree **)SRCH2_CALLOC((size_t)def->partCount, sizeof(DbSrch2PartTree *));
  if (data->partTrees == nullptr) return 0;
  data->partTreeCount = def->partCount;
  // The share is counted and registered before any tree is grown, so a failure halfway is cleaned
  // up by dbSrch2FreePattern with the trees made so far.
  data->partTreeRefs = 1;
  reg.push_back({def, def->serial, true, false});
  for (int i = 0; i < def->partCount; ++i) {
    CtTable *part = def->parts[i];
    // A missing part, or a macro part of at most one atom, gets no record, and its slot stays
    // null.
    if (part == nullptr || (def->markushClass == MarkushClassMacro && part->atomCount <= 1)) continue;
    DbSrch2PartTree *record = (DbSrch2PartTree *)SRCH2_CALLOC(1, sizeof(DbSrch2PartTree));
    if (record == nullptr) return 0;
    // Stored before growing, so the record can be reached for release if the growth fails.
    data->partTrees[i] = record;
    DbSrch2SrchCtrl ctrl;
    // The trees are grown with a neutral control record in which only the root atom is set, so
    // they do not depend on the options of the pattern that happens to build them.
    memset(&ctrl, 0, sizeof(ctrl));
    int entries = 0;
    int *atoms = nullptr, *valences = nullptr;
    bool hasMap = DB_CT_CT_ATTR_EXISTS(part, CtCtValenceMap) != 0;
    if (hasMap) DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &entries, &atoms, &valences);
    if (hasMap) {
      // With no entries or more than two, the record stays but has no variant.
      if (entries < 1 || entries > 2) continue;
      // The core's buffers are reused by the next read: keep the atoms.
      int attach[2] = {atoms[0], entries > 1 ? atoms[1] : 0};
      for (int e = 0; e < entries; ++e) {
        record->attachAtoms[e] = attach[e];
        // One tree is grown per distinct attachment atom. Atoms 3 and 7 give two variants, rooted
        // at 3 and 7; atoms 3 and 3 give one, though both attachments are still recorded.
        if (e > 0 && attach[e] == attach[e - 1]) continue;
        ctrl.rootAtom = attach[e];
        int v = record->variantCount;
        if (!dbSrch2GrowSearchTree(part, &record->trees[v], &record->nodeCount, &record->leadingNonCovering[v], nullptr,
                                   &ctrl))
          return 0;
        // Counted only after the tree has been grown, so variantCount covers finished trees alone.
        record->variantCount++;
      }
    } else if (part->atomCount > 0) {
      // Without a valence map, atom 1 serves as both attachment and root. A part without atoms
      // keeps a variant count of 0.
      record->attachAtoms[0] = 1;
      ctrl.rootAtom = 1;
      if (!dbSrch2GrowSearchTree(part, &record->trees[0], &record->nodeCount, &record->leadingNonCovering[0], nullptr,
                                 &ctrl))
        return 0;
      record->variantCount = 1;
    }
  }
  return 1;
}

// Fills the pattern's own copy of the duplicate groups. It reads pattern->patternCt, so
// openPattern has to set that first.
int copyDupGroups(const DbSrch2SrchCtrl *caller, DbSrch2Pattern *pattern) {
  DbSrch2SrchCtrl *copy = &pattern->ctrl;
  int atoms = pattern->patternCt->atomCount;
  if (caller->dupGroupCount == 0) {
    if (atoms == 0) {
      UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_COUNT", "DB_SRCH2_ADD_SPECIFIC_DUP");
      UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
      return 0;
    }
    // A caller that names no group gets a single one covering the whole pattern: three atoms give
    // 1, 2, 3, as atom numbers count from 1.
    std::vector<int> all((size_t)atoms);
    for (int i = 0; i < atoms; ++i) all[(size_t)i] = i + 1;
    return DB_SRCH2_ADD_SPECIFIC_DUP(copy, atoms, all.data());
  }
  for (int g = 0; g < caller->dupGroupCount && caller->dupGroups != nullptr; ++g) {
    const DbSrch2DupGroup &group = caller->dupGroups[g];
    // An atom beyond the pattern would index past the hit's maps.
    for (int i = 0; i < group.count && group.atoms != nullptr; ++i) {
      if (group.atoms[i] > atoms) {
        UTL_ERROR_SET("SRCH2", "SEARCH", "ERROR", "INVALID_ATOM_ID", "DB_SRCH2_ADD_SPECIFIC_DUP");
        UTL_ERROR_ADD_TRACE("DB_SRCH2_ADD_SPECIFIC_DUP");
        return 0;
      }
    }
    if (!DB_SRCH2_ADD_SPECIFIC_DUP(copy, group.count, group.atoms)) return 0;
  }
  return 1;
}

// Builds everything a search needs in the pattern record. On failure it simply returns 0 and
// leaves the partial work in place; DB_SRCH2_OPEN_PATTERN then releases it through
// dbSrch2FreePattern.
int openPattern(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern *pattern) {
  DbSrch2SearchState *state = &pattern->state;
  state->polymerKinds = 0;
  state->rxTrackCount = 0;
  state->rxTracks = nullptr;
  // The order matters: the table is checked first, then normalized and its rings found, and the
  // search tree is grown from the result.
  if (!CheckPatternCt(patternCt)) return 0;
  if (!DB_CT_UTL_NORMALIZE_STR(patternCt) || !DB_CT_UTL_FIND_RINGS(patternCt)) return 0;
  if (ctrl->stereoMode != 0 && !(ctrl->stereoMode == 3 && ctrl->compareChirality == 0)) {
    // Two kinds of faulty stereo specification are tolerated: the error is cleared and opening
    // goes on. Any other error ends it.
    if (!dbSrch2MakeNiFormat(patternCt)) {
      if (UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") || UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION"))
        UTL_ERROR_CLEAR();
      else return 0;
    }
  }
  state->patternRelGroups = (DbSrch2RelGroup *)SRCH2_CALLOC(DB_SRCH2_MAX_REL_GROUPS, sizeof(DbSrch2RelGroup));
  if (state->patternRelGroups == nullptr) return 0;
  // Structure groups are needed only in mode 4, the only mode in which dbSrch2SearchCheckStereo
  // compares groups. In other modes the pointer stays null.
  if (ctrl->stereoMode == 4) {
    state->structRelGroups = (DbSrch2RelGroup *)SRCH2_CALLOC(DB_SRCH2_MAX_REL_GROUPS, sizeof(DbSrch2RelGroup));
    if (state->structRelGroups == nullptr) return 0;
  }
  if (!dbSrch2GrowSearchTree(patternCt, &pattern->tree, &pattern->nodeCount, &pattern->leadingNonCovering, state, ctrl))
    return 0;
  pattern->patternCt = patternCt;
  pattern->ctrl = *ctrl;
  // The plain copy above also took over the caller's group array. Clearing these fields keeps
  // closing the pattern from freeing memory that belongs to the caller.
  pattern->ctrl.dupGroupCount = 0;
  pattern->ctrl.dupGroupCapacity = 0;
  pattern->ctrl.dupGroups = nullptr;
  // Groups are copied only for unique-group hits, and a negative count asks for none at all.
  if (ctrl->hitMode == DbSrch2HitsUniqueGroups && ctrl->dupGroupCount >= 0 && !copyDupGroups(ctrl, pattern)) return 0;

  PatternRecord &record = registrations()[pattern];
  std::vector<Registration> &reg = record.defs;
  dbSrch2ComputePatternFacts(patternCt, &record.facts);
  dbSrch2EngineNoteRoot(pattern, &record.facts);
  int capacity = patternCt->atomCount > 8 ? patternCt->atomCount : 8;
  DbSrch2RangeRefs *list = (DbSrch2RangeRefs *)SRCH2_CALLOC(1, sizeof(DbSrch2RangeRefs));
  if (list == nullptr) return 0;
  list->defs = (MarkushDef **)SRCH2_CALLOC((size_t)capacity, sizeof(MarkushDef *));
  if (list->defs == nullptr) {
    // The list is not yet attached to the state, so dbSrch2FreePattern could not find it and it
    // has to be freed here.
    SRCH2_FREE(list);
    return 0;
  }
  list->capacity = capacity;
  // Attached before it is filled, so that a failure in the loop below leaves it to the normal
  // release.
  state->rangeRefs = list;
  for (int a = 0; a < patternCt->atomCount; ++a) {
    MarkushDef *def = dbSrch2AtomDef(&patternCt->atoms[a]);
    if (def != nullptr && !setRangeRef(def, list, reg, 0)) return 0;
  }
  if (list->count > 0) {
    MarkushDef **shrunk = (MarkushDef **)SRCH2_REALLOC(list->defs, sizeof(MarkushDef *) * (size_t)list->count);
    // If shrinking fails, the larger array is simply kept.
    if (shrunk != nullptr) {
      list->defs = shrunk;
      list->capacity = list->count;
    }
    state->rangeRefFlag = 1;
  } else {
    SRCH2_FREE(list->defs);
    SRCH2_FREE(list);
    state->rangeRefs = nullptr;
    state->rangeRefFlag = 0;
  }
  for (int a = 0; a < patternCt->atomCount; ++a) {
    MarkushDef *def = dbSrch2AtomDef(&patternCt->atoms[a]);
    if (def == nullptr) continue;
    // Several atoms may use one definition, but the pattern takes a single share in its part
    // trees. If atoms 2 and 5 share a definition, only atom 2 registers it.
    bool seen = false;
    for (const Registration &r : reg)
      if (r.partTrees && r.def == def && r.serial == def->serial) seen = true;
    if (!seen && !growPartTrees(def, reg)) return 0;
  }
  if (ctrl->stereoMode == 4 && state->patternRelGroupCount > 0) {
    // One row per pattern group, each of the full width that dbSrch2CheckRelGroups and
    // dbSrch2ResetRelGroups step by. The zeroed cells mean that nothing is paired yet.
    state->pairingMatrix = (unsigned char *)SRCH2_CALLOC((size_t)state->patternRelGroupCount, DB_SRCH2_MAX_REL_GROUPS);
    if (state->pairingMatrix == nullptr) return 0;
  }
  return 1;
}

}  // namespace

// While non-zero, CheckPatternCt accepts Markush atoms without a definition.
int gDbSrch2InPolymer = 0;
static int gDbSrch2FreeingPolymer = 0;

// With create 0 this is a pure lookup that may return null. Otherwise a missing entry is added
// with all fields zero, meaning no tables and no shares.
DbSrch2DefData *dbSrch2DefData(MarkushDef *def, int create) {
  if (def == nullptr) return nullptr;
  DefKey key(def, def->serial);
  DbSrch2DefData *data = dataByKey(key);
  if (data != nullptr || !create) return data;
  return utlGuardAlloc(
      "dbSrch2DefData", nullptr,
      [&] {
        DbSrch2DefData &fresh = defTable()[key];
        memset(&fresh, 0, sizeof(fresh));
        return &fresh;
      },
      kSrch2Alloc);
}

// The last pattern looked up: a run of searches mostly uses one pattern.
static const DbSrch2Pattern *gLastPattern = nullptr;
// Meaningful only while gLastPattern is not null; releasing a pattern clears that pointer alone.
static const DbSrch2PatternFacts *gLastFacts = nullptr;

// Returns null for a pattern that has no record, and such a miss is not remembered. The result
// points into the record and is valid until the pattern is released.
const DbSrch2PatternFacts *dbSrch2PatternFactsOf(const DbSrch2Pattern *pattern) {
  if (pattern == gLastPattern && pattern != nullptr) return gLastFacts;
  auto it = registrations().find(pattern);
  if (it == registrations().end()) return nullptr;
  gLastPattern = pattern;
  gLastFacts = &it->second.facts;
  return gLastFacts;
}

int OpenPattern(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern *pattern) {
  int ok = utlGuardAlloc(
      "OpenPattern", 0,
      [&] {
        // No control record reads as one with every word 0.
        DbSrch2SrchCtrl zero;
        memset(&zero, 0, sizeof(zero));
        // The local record may end with this call because openPattern copies the control record
        // into the pattern.
        return (int)openPattern(patternCt, ctrl != nullptr ? ctrl : &zero, pattern);
      },
      kSrch2Alloc);
  if (!ok) UTL_ERROR_ADD_TRACE("OpenPattern");
  return ok;
}

// Releases what the pattern holds but not the pattern record itself, which stays with the caller.
// It also copes with a pattern whose opening stopped halfway, since the record starts out zeroed.
int dbSrch2FreePattern(DbSrch2Pattern *pattern) {
  if (pattern == nullptr) return 1;
  DbSrch2SearchState *state = &pattern->state;
  // A polymer pattern holds only its support; its variant patterns are
  // released with the flag set.
  if (state->polySupport != nullptr) {
    // The former value is put back afterwards, so a nested release does not clear the flag for the
    // outer one.
    int wasFreeing = gDbSrch2FreeingPolymer;
    gDbSrch2FreeingPolymer = 1;
    DB_SRCH2_POLY_SUPPORT_FREE(state->polySupport);
    gDbSrch2FreeingPolymer = wasFreeing;
    state->polySupport = nullptr;
    state->polymerKinds = 0;
    return 1;
  }
  // Part-tree and range tables are shared by every pattern that refers to a
  // definition: each pattern drops its own share, the last one frees them.
  auto it = registrations().find(pattern);
  if (it != registrations().end()) {
    for (const Registration &r : it->second.defs) {
      // The key uses the serial stored at registration; reading it from the definition would touch
      // memory that may be gone.
      DefKey key(r.def, r.serial);
      DbSrch2DefData *data = dataByKey(key);
      if (data == nullptr) continue;
      if (r.partTrees && data->partTrees != nullptr && --data->partTreeRefs <= 0) freePartTrees(data);
      if (r.range && data->rangeTable != nullptr && --data->rangeTable[0].refCount <= 0) freeRangeTable(data);
      // Comes last in the round because it may erase the entry that data points to.
      trimKey(key);
    }
    // The cached facts lie inside the record about to be erased. A new pattern allocated at the
    // same address would otherwise be given them.
    if (gLastPattern == pattern) gLastPattern = nullptr;
    registrations().erase(it);
  }
  SRCH2_FREE(pattern->tree);
  pattern->tree = nullptr;
  pattern->nodeCount = 0;
  if (state->rangeRefs != nullptr) {
    SRCH2_FREE(state->rangeRefs->defs);
    SRCH2_FREE(state->rangeRefs);
    state->rangeRefs = nullptr;
  }
  state->rangeRefFlag = 0;
  SRCH2_FREE(state->chiralDefs);
  SRCH2_FREE(state->stereoDefs);
  SRCH2_FREE(state->patternRelGroups);
  SRCH2_FREE(state->structRelGroups);
  SRCH2_FREE(state->pairingMatrix);
  // Cleared pointers and counts let the record be released a second time without freeing these
  // arrays twice.
  state->chiralDefs = nullptr;
  state->stereoDefs = nullptr;
  state->patternRelGroups = nullptr;
  state->structRelGroups = nullptr;
  state->pairingMatrix = nullptr;
  state->chiralDefCount = state->stereoDefCount = 0;
  state->patternRelGroupCount = state->structRelGroupCount = 0;
  // A failure here only leaves a trace; the release continues and still returns 1.
  if (!dbSrch2FreeRxTracking(state)) UTL_ERROR_ADD_TRACE("dbSrch2FreeRxTracking");
  SRCH2_FreeMapping(&state->mapping);
  DB_SRCH2_FREE_SPECIFIC_DUPS(&pattern->ctrl);
  return 1;
}

extern "C" {

KPX_API int DB_SRCH2_OPEN_PATTERN(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern **out) {
  DbSrch2Pattern *pattern = (DbSrch2Pattern *)SRCH2_CALLOC(1, sizeof(DbSrch2Pattern));
  if (pattern == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_OPEN_PATTERN");
    return 0;
  }
  if (!OpenPattern(patternCt, ctrl, pattern)) {
    // The error is set aside during the release and brought back afterwards, so the caller sees
    // why opening failed.
    UTL_ERROR_PUSH();
    dbSrch2FreePattern(pattern);
    UTL_ERROR_POP();
    SRCH2_FREE(pattern);
    UTL_ERROR_ADD_TRACE("DB_SRCH2_OPEN_PATTERN");
    return 0;
  }
  // Without a place for the result, the pattern is released again at once. The call then only
  // tells whether the pattern can be opened.
  if (out != nullptr) *out = pattern;
  else {
    dbSrch2FreePattern(pattern);
    SRCH2_FREE(pattern);
  }
  return 1;
}

// Closing null counts as success. Otherwise the contents go before the record, since releasing
// them reads it.
KPX_API int DB_SRCH2_CLOSE_PATTERN(DbSrch2Pattern *pattern) {
  if (pattern == nullptr) return 1;
  dbSrch2FreePattern(pattern);
  SRCH2_FREE(pattern);
  return 1;
}

}  // extern "C"
