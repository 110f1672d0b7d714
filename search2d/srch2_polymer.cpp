// Polymer search: variant CTs per S-group (frame shifts of repeat units with
// a head and a tail), the support record of a pattern or structure, and the
// assignment of pattern entries to distinct structure entries.
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "srch2_internal.h"

namespace {

// S-group types that get frame-shifted variants: always, or only when the
// part also has a CONNECT value.
const char *const kShiftedTypes[] = {"SRU", "MON", "COP", "ANY"};
const char *const kShiftedWhenConnected[] = {"CRO", "MOD", "GRA", "COM", "MIX", "FOR", "GEN"};
// Limits the climb in orderSgroups, which goes up one nesting level per pass.
const int kMaxParentPasses = 100;

// The user value of that name, or nullptr (a missing value is no error here).
const char *userValue(CtTable *ct, const char *name) {
  // The whole error state is cleared when the value is missing, so an error that must survive
  // should not be pending at the call.
  char *value = nullptr;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &value, name)) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  return value;
}

// Type names are matched with their case. "SRU" is enough by itself, "MOD" needs a CONNECT value
// too, and a part without SGP gets no shifts.
bool allowsShifts(CtTable *ct) {
  const char *type = userValue(ct, "SGP");
  if (type == nullptr) return false;
  for (const char *t : kShiftedTypes)
    if (strcmp(type, t) == 0) return true;
  for (const char *t : kShiftedWhenConnected)
    if (strcmp(type, t) == 0) return userValue(ct, "CONNECT") != nullptr;
  return false;
}

// A copy without Markush definitions and without any atom's link to one.
CtTable *plainCopy(CtTable *ct) {
  // The links are cut because the copied atoms would otherwise still point at definitions that the
  // copy does not have.
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 6);
  if (copy != nullptr)
    for (int a = 0; a < copy->atomCount; ++a) copy->atoms[a].markushDef = nullptr;
  return copy;
}

// Breadth-first levels from a 0-based atom: the atom 1, its neighbours 2 ...; 0 unreached.
std::vector<int> levelsFrom(const CtTable *ct, int from) {
  // A chain 0-1-2-3 searched from atom 0 gives levels 1, 2, 3, 4. Counting starts at 1 so that 0
  // can mark an atom not yet reached, which also keeps an atom from entering the queue twice. The
  // start must be a valid index.
  std::vector<int> level((size_t)ct->atomCount, 0), queue;
  queue.reserve((size_t)ct->atomCount);
  level[(size_t)from] = 1;
  queue.push_back(from);
  for (size_t i = 0; i < queue.size(); ++i) {
    const CtAtom &atom = ct->atoms[queue[i]];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int next = atom.neighbours[k].neighbour;
      if (level[(size_t)next] == 0) {
        level[(size_t)next] = level[(size_t)queue[i]] + 1;
        queue.push_back(next);
      }
    }
  }
  return level;
}

// The entry is found by its bond pointer, so the bond has to come from the same CT as the atom. If
// it isn't there, nothing changes.
void dropNeighbour(CtAtom *atom, const CtBond *bond) {
  for (int k = 0; k < atom->neighbourCount; ++k) {
    if (atom->neighbours[k].bond != bond) continue;
    // Closes the gap: dropping entry 0 of 3 moves two entries down. The ranges overlap, hence
    // memmove.
    memmove(&atom->neighbours[k], &atom->neighbours[k + 1],
            sizeof(CtNeighbour) * (size_t)(atom->neighbourCount - k - 1));
    --atom->neighbourCount;
    // Kept in step with the neighbour count, but a count of 0, meaning no declared order, stays 0.
    if (atom->declaredOrderCount > 0) --atom->declaredOrderCount;
    return;
  }
}

bool addNeighbour(CtAtom *atom, CtBond *bond, int other) {
  // Room is made before the reference to the new entry is taken, since growing may move the array.
  if (!DB_CT_GROW_BOND_MEM(atom, 1)) return false;
  CtNeighbour &entry = atom->neighbours[atom->neighbourCount++];
  entry.bond = bond;
  entry.neighbour = other;
  // The count has already been raised, so the order is 1-based: the third neighbour gets order 3.
  entry.order = atom->neighbourCount;
  if (atom->declaredOrderCount > 0) ++atom->declaredOrderCount;
  return true;
}

bool isElementWithNeighbours(const CtAtom &atom) { return atom.atomClass == CtAtomElement && atom.neighbourCount > 0; }

// dbSrch2PolyShiftFrame: moves the head's bond from its neighbour N to the
// tail; the new head is N, the new tail the old head. 1-based head and tail.
// nullptr without an error when the frame cannot shift.
CtTable *dbSrch2PolyShiftFrame(CtTable *ct, int *head, int *tail) {
  // The test of CtAtomInRing below relies on ring data. A failure here is cleared, because the
  // caller reads nullptr with an error set as a real failure and would drop the variants made so
  // far.
  if (!DB_CT_UTL_FIND_RINGS(ct)) UTL_ERROR_CLEAR();
  int h = *head - 1, t = *tail - 1;
  const CtAtom &headAtom = ct->atoms[h];
  // A ring atom cannot be moved to the other end by cutting one bond, since the ring's other bonds
  // would still hold it.
  if (!isElementWithNeighbours(headAtom) || (headAtom.presenceMask & CtAtomInRing)) return nullptr;
  int next = headAtom.neighbours[0].neighbour;
  if (headAtom.neighbourCount > 1) {
    // With several neighbours, the one nearest the tail is taken, so the cut falls on the path
    // between head and tail and side groups stay on the old head. For neighbour levels 4, 2, 2 the
    // second is chosen: the comparison is strict, so a tie keeps the earlier one. Level 0 means
    // the tail cannot be reached and loses to a reached neighbour.
    std::vector<int> fromTail = levelsFrom(ct, t);
    for (int k = 1; k < headAtom.neighbourCount; ++k) {
      int candidate = headAtom.neighbours[k].neighbour;
      int d = fromTail[(size_t)candidate], best = fromTail[(size_t)next];
      if (d != 0 && (best == 0 || d < best)) next = candidate;
    }
  }
  if (!isElementWithNeighbours(ct->atoms[next])) return nullptr;
  // The input CT keeps its bonds; *head and *tail are written at the end, so they still fit the
  // input when this returns nullptr.
  CtTable *copy = plainCopy(ct);
  if (copy == nullptr) return nullptr;
  CtAtom *copyHead = &copy->atoms[h];
  CtBond *bond = nullptr;
  // The bond is looked up again in the copy, since the pointers in ct's neighbour lists belong to
  // ct.
  for (int k = 0; k < copyHead->neighbourCount; ++k)
    if (copyHead->neighbours[k].neighbour == next) bond = copyHead->neighbours[k].bond;
  // For a chain 1-2-3-4 with head 1 and tail 4, bond 1-2 is taken out and put back as 4-1. The
  // result reads 2-3-4-1, with head 2 and tail 1. The same bond record is reused, so the bond
  // count does not change.
  dropNeighbour(copyHead, bond);
  dropNeighbour(&copy->atoms[next], bond);
  if (!addNeighbour(&copy->atoms[t], bond, h) || !addNeighbour(copyHead, bond, t)) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(copy);
    UTL_ERROR_POP();
    return nullptr;
  }
  // One end of the record was the head and stays; the end that was the neighbour becomes the old
  // tail. The neighbour lists have already been changed, and both views of the bond must agree.
  if (bond->atom1 == next) bond->atom1 = t;
  else bond->atom2 = t;
  dbCtNoteChange(copy);
  // Ring data taken over with the copy was worked out for the old bonds, so the level is reset.
  copy->ringLevel = 0;
  *head = next + 1;
  *tail = h + 1;
  return copy;
}

void deleteVariants(std::vector<CtTable *> &variants) {
  for (CtTable *v : variants) DB_CT_DELETE_CT(v);
  // Emptying the list makes a second call harmless and leaves no pointers to deleted CTs.
  variants.clear();
}

// dbSrch2PolyReadSgroups: the plain variant, then with compile set the frame
// shifts. false (variants released) when memory runs out.
bool readSgroups(CtTable *ct, int compile, std::vector<CtTable *> &variants) {
  CtTable *plain = plainCopy(ct);
  if (plain == nullptr) return false;
  // The unshifted copy comes first, and firstVariantCt relies on that position. There is already
  // room for it, so the push cannot throw.
  variants.push_back(plain);
  int count = 0, *atoms = nullptr, *valences = nullptr;
  // Structures are read with compile 0 and so get just the plain variant; the frame shifts are
  // made on the pattern side.
  if (!compile || !allowsShifts(ct)) return true;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtValenceMap, &count, &atoms, &valences)) {
    UTL_ERROR_CLEAR();
    return true;
  }
  // A shift needs exactly one head and one tail. The count is tested first, so atoms[1] is not
  // read from a shorter map.
  if (count != 2 || atoms[0] < 1 || atoms[0] > ct->atomCount || atoms[1] < 1 || atoms[1] > ct->atomCount) return true;
  int firstHead = atoms[0], firstTail = atoms[1];
  // This is the number of atoms on the shortest path from head to tail, both included. For a chain
  // of four it is 4, which allows the plain form and three shifts, one for each place where the
  // repeat unit can begin. Values up to 2 cover an unreachable tail (0), one atom being both (1)
  // and neighbours (2), and add no shifts.
  int levels = levelsFrom(ct, firstHead - 1)[(size_t)(firstTail - 1)];
  if (levels <= 2) return true;
  variants.reserve((size_t)levels);  // so that keeping a shift cannot throw
  // The second direction starts again from the original CT with head and tail exchanged. It is
  // used when the first stopped early, for instance at a ring atom. The limit counts the variants
  // of both directions together.
  for (int direction = 0; direction < 2 && (int)variants.size() < levels; ++direction) {
    int head = direction == 0 ? firstHead : firstTail, tail = direction == 0 ? firstTail : firstHead;
    CtTable *from = ct;
    while ((int)variants.size() < levels) {
      // Works from the previous shift, with head and tail already moved on by the last call. The
      // CTs it starts from stay owned by variants or by the caller.
      CtTable *shifted = dbSrch2PolyShiftFrame(from, &head, &tail);
      if (shifted == nullptr) {
        // nullptr without an error just ends this direction; with an error the whole reading
        // fails.
        if (UTL_ERROR_IS_SET()) {
          deleteVariants(variants);
          return false;
        }
        break;
      }
      variants.push_back(shifted);
      from = shifted;
    }
    if (direction == 1) break;  // a failure in the second direction ends the list
  }
  return true;
}

// Wraps readSgroups so that an exception from a vector also ends in false with an empty list. The
// list is held by reference, so the handler can release the copies made before the throw.
bool dbSrch2PolyReadSgroups(CtTable *ct, int compile, std::vector<CtTable *> &variants) {
  return utlGuardAllocElse(
      "dbSrch2PolyReadSgroups",
      [&] {
        // Reserved before the first copy exists, so that storing that copy cannot throw and leave
        // it without an owner.
        variants.reserve(4);
        return (bool)readSgroups(ct, compile, variants);
      },
      [&] {
        deleteVariants(variants);
        return false;
      },
      kSrch2Alloc);
}

// A null CT has no atoms and gives false, which lets callers pass the result of firstVariantCt
// unchecked.
bool hasAtomClass(const CtTable *ct, unsigned int atomClass) {
  for (int a = 0; ct != nullptr && a < ct->atomCount; ++a)
    if (ct->atoms[a].atomClass == atomClass) return true;
  return false;
}

bool refersTo(const CtTable *ct, const char *name) {
  for (int a = 0; ct != nullptr && a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (atom.atomClass == CtAtomMarkushRef && atom.classValue.name != nullptr &&
        strcmp(atom.classValue.name, name) == 0)
      return true;
  }
  return false;
}

CtTable *firstVariantCt(const DbSrch2PolySgroup &entry) {
  // Can be nullptr even when there are variants, because fillEntry drops the CT of a lone
  // attachment atom.
  return entry.variantCount > 0 ? entry.variants[0].ct : nullptr;
}

// dbSrch2PolyOrderSgroups: the leaves (no Markush reference, some element
// atom) and, pass by pass from them, the entry whose first variant refers to
// each by name.
bool orderSgroups(DbSrch2PolySupport *support) {
  // The last entry is the whole CT, put there by buildPolySupport. It is left out here and so
  // becomes neither a leaf nor a parent.
  int sgroups = support->entryCount - 1;
  std::vector<int> pass;
  for (int i = 0; i < support->entryCount; ++i) support->entries[i].parent = -1;
  for (int i = 0; i < sgroups; ++i) {
    CtTable *ct = firstVariantCt(support->entries[i]);
    // An entry without a CT fails the element test and is no leaf.
    if (!hasAtomClass(ct, CtAtomMarkushRef) && hasAtomClass(ct, CtAtomElement)) pass.push_back(i);
  }
  // Having no leaves is no failure; leaves stays null and leafCount 0.
  if (pass.empty()) return true;
  support->leaves = (int *)SRCH2_CALLOC(pass.size(), sizeof(int));
  if (support->leaves == nullptr) return false;
  support->leafCount = (int)pass.size();
  memcpy(support->leaves, pass.data(), sizeof(int) * pass.size());
  for (int round = 0; round < kMaxParentPasses && !pass.empty(); ++round) {
    std::vector<int> found;
    // If entry 1 refers to entry 0 and entry 2 refers to entry 1, the first pass gives entry 0 the
    // parent 1 and the second gives entry 1 the parent 2.
    for (int i : pass) {
      DbSrch2PolySgroup &entry = support->entries[i];
      // An entry reached through several children can be queued more than once; its parent is set
      // the first time. The same test ends the climb when references form a circle.
      if (entry.name == nullptr || entry.parent != -1) continue;
      for (int j = 0; j < sgroups; ++j) {
        // Among several entries that refer to the name, the one with the lowest index becomes the
        // parent. A reference to itself does not count.
        if (j != i && refersTo(firstVariantCt(support->entries[j]), entry.name)) {
          entry.parent = j;
          found.push_back(j);
          break;
        }
      }
    }
    pass.swap(found);
  }
  return true;
}

bool dbSrch2PolyOrderSgroups(DbSrch2PolySupport *support) {
  return utlGuardAlloc(
      "dbSrch2PolyOrderSgroups", false, [&] { return (bool)orderSgroups(support); }, kSrch2Alloc);
}

// Makes the variants of one entry; compiled (pattern side) or prepared.
bool fillEntry(DbSrch2PolySgroup *entry, CtTable *ct, DbSrch2SrchCtrl *ctrl, int compile, bool firstOnly) {
  std::vector<CtTable *> variants;
  if (!dbSrch2PolyReadSgroups(ct, compile, variants)) return false;
  entry->variants = (DbSrch2PolyVariant *)SRCH2_CALLOC(variants.size(), sizeof(DbSrch2PolyVariant));
  if (entry->variants == nullptr) {
    // The CTs still belong to the local list here. Once they are stored in the entry, a later
    // failure leaves them for DB_SRCH2_POLY_SUPPORT_FREE.
    deleteVariants(variants);
    return false;
  }
  entry->variantCount = (int)variants.size();
  for (size_t v = 0; v < variants.size(); ++v) entry->variants[v].ct = variants[v];
  for (int v = 0; v < entry->variantCount; ++v) {
    DbSrch2PolyVariant &variant = entry->variants[v];
    // A part that is nothing but an attachment point is kept as a variant without a CT.
    // variantMatches lets it match just a structure entry whose first variant is also empty.
    if (variant.ct->atomCount == 1 && variant.ct->atoms[0].atomClass == CtAtomAttachment) {
      DB_CT_DELETE_CT(variant.ct);
      variant.ct = nullptr;
      continue;
    }
    // Used for the entry of the whole CT, where the shifted forms keep their CT but get no
    // compiled pattern.
    if (firstOnly && v > 0) continue;
    if (compile) {
      if (!DB_SRCH2_OPEN_PATTERN(variant.ct, ctrl, &variant.pattern)) return false;
    } else if (!DB_SRCH2_INIT_STRUCTURE(variant.ct, ctrl != nullptr && ctrl->stereoMode != 0)) {
      // A structure that could not be prepared stays in the entry, and the error is dropped so
      // that it does not stop the build.
      UTL_ERROR_CLEAR();
    }
  }
  return true;
}

DbSrch2PolySupport *buildPolySupport(CtTable *ct, DbSrch2SrchCtrl *ctrl, int compile) {
  int count = 0;
  char **names = nullptr, **labels = nullptr;
  CtTable **parts = nullptr;
  // A CT that is not a polymer keeps count 0 and ends up with a single entry for itself.
  if (DB_CT_MARK_IS_POLYMER(ct) != 0) {
    names = DB_CT_MARK_GET_NAMES(ct, &count, &labels, &parts);
    if (names == nullptr && UTL_ERROR_IS_SET()) return nullptr;
  }
  int wasBuilding = gDbSrch2InPolymer;
  // While this is set, DB_SRCH2_POLYMER_OPEN_PATTERN refuses to open a pattern, so compiling the
  // variants cannot start another polymer build. The earlier value is put back below, which lets
  // builds nest.
  gDbSrch2InPolymer = 1;
  DbSrch2PolySupport *support = (DbSrch2PolySupport *)SRCH2_CALLOC(1, sizeof(DbSrch2PolySupport));
  bool ok = support != nullptr;
  if (ok) {
    // One entry more than there are S-groups: the last one holds the whole CT.
    support->entries = (DbSrch2PolySgroup *)SRCH2_CALLOC((size_t)count + 1, sizeof(DbSrch2PolySgroup));
    ok = support->entries != nullptr;
  }
  if (ok) {
    // Set once the array exists, since DB_SRCH2_POLY_SUPPORT_FREE walks the entries by this count.
    support->entryCount = count + 1;
    for (int i = 0; i < support->entryCount; ++i) support->entries[i].parent = -1;
  }
  for (int i = 0; ok && i < count; ++i) {
    DbSrch2PolySgroup &entry = support->entries[i];
    entry.name = names[i];
    entry.label = labels != nullptr ? labels[i] : nullptr;
    // A missing part leaves variantCount at 0, and such an entry pairs just with another one
    // without variants.
    if (parts != nullptr && parts[i] != nullptr) ok = fillEntry(&entry, parts[i], ctrl, compile, false);
  }
  if (ok) ok = fillEntry(&support->entries[count], ct, ctrl, compile, true);
  // Has to come after the entries are filled, because parents are found by reading the first
  // variants.
  if (ok) ok = dbSrch2PolyOrderSgroups(support);
  // These release the arrays alone; the entries go on using the name and label strings they
  // pointed to.
  SRCH2_FREE(names);
  SRCH2_FREE(labels);
  SRCH2_FREE(parts);
  gDbSrch2InPolymer = wasBuilding;
  if (!ok) {
    UTL_ERROR_PUSH();
    DB_SRCH2_POLY_SUPPORT_FREE(support);
    UTL_ERROR_POP();
    return nullptr;
  }
  return support;
}

// A user value shortened by its last two ':'-separated fields when it has
// at least two separators (a trailing ':' not counted).
std::string shortenedValue(const char *value) {
  std::string text = value != nullptr ? value : "";
  size_t end = text.size();
  // A closing ':' is kept out of the count: "a:b:c:" has two separators and becomes "a", while
  // "a:b:" has one and is returned whole.
  if (end > 0 && text[end - 1] == ':') --end;
  size_t separators = 0;
  for (size_t i = 0; i < end; ++i)
    if (text[i] == ':') ++separators;
  if (separators < 2) return text;
  size_t cut = end;
  // For "a:b:c:d" the cut moves to the last ':' and then to the one before it, leaving "a:b". Two
  // separators are known to exist, so both searches succeed.
  for (int fields = 0; fields < 2; ++fields) cut = text.rfind(':', cut - 1);
  return text.substr(0, cut);
}

struct UserValue {
  // Borrowed from the CT's attribute, so the record must not outlive the CT; the value is a copy.
  const char *name;
  std::string value;
};

std::vector<UserValue> comparedValues(const CtTable *ct) {
  std::vector<UserValue> values;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute &a = ct->ctAttrs[i];
    if (a.type != CtCtUserValue) continue;
    const char *name = a.secondValue.text;
    // BRK and CSTATE, in upper or lower case, do not take part in the comparison and do not count
    // towards its size.
    if (UTL_STR_CMP_NOCASE(name, "BRK") == 0 || UTL_STR_CMP_NOCASE(name, "CSTATE") == 0) continue;
    values.push_back({name, shortenedValue(a.value.text)});
  }
  return values;
}

// dbSrch2PolyCompareAttrs: each compared user value of the pattern finds an
// unused one of the structure with the same name and shortened value.
bool dbSrch2PolyCompareAttrs(const CtTable *pattern, const CtTable *structure) {
  std::vector<UserValue> want = comparedValues(pattern), have = comparedValues(structure);
  // Equal sizes mean that nothing is left over on the structure side once each pattern value has
  // found a partner.
  if (want.size() != have.size()) return false;
  std::vector<bool> used(have.size(), false);
  for (const UserValue &w : want) {
    bool found = false;
    for (size_t k = 0; k < have.size() && !found; ++k) {
      if (used[k] || UTL_STR_CMP_NOCASE(w.name, have[k].name) != 0 || w.value != have[k].value) continue;
      // Taking the first free partner is enough: entries that match the same value are
      // interchangeable, so an early choice cannot block a later one.
      used[k] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// One pattern variant against a structure entry's first variant.
bool variantMatches(const DbSrch2PolySupport *options, const DbSrch2PolyVariant &variant, CtTable *target) {
  // Also covers a variant left uncompiled by fillEntry; without a pattern it can match just an
  // empty target.
  if (variant.pattern == nullptr || variant.ct == nullptr) return target == nullptr;
  if (target == nullptr) return false;
  if (options->attributeComparison && !dbSrch2PolyCompareAttrs(variant.ct, target)) return false;
  // Containment is what the search below tests; equal atom and bond counts turn that into a match
  // of the whole unit.
  if (options->exactMatch && (variant.ct->atomCount != target->atomCount || variant.ct->bondCount != target->bondCount))
    return false;
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(variant.pattern, target, 0);
  // A failed search counts as no hit, and its error is cleared so that the other variants can
  // still be tried.
  if (hits == nullptr) UTL_ERROR_CLEAR();
  int found = hits != nullptr ? DB_SRCH2_GET_HIT_COUNT(hits) : 0;
  DB_SRCH2_FREE_HITS(hits);
  if (found > 0) return true;
  if (!options->markushTolerance) return false;
  auto definite = [](const CtTable *ct) {
    return hasAtomClass(ct, CtAtomElement) && !hasAtomClass(ct, CtAtomMarkushRef);
  };
  // Under tolerance two units that did not match still pair up if neither is definite, that is,
  // each has a Markush reference or lacks element atoms.
  return !definite(variant.ct) && !definite(target);
}

// Kuhn's augmenting paths: every assignment is searched, so no structure
// entry is left out that a complete assignment needs.
bool augment(const DbSrch2PolySupport *structure, int patternEntry, std::vector<int> &owner, std::vector<bool> &seen) {
  // Suppose pattern entry 0 holds structure entry 0, and pattern entry 1 fits nothing else. The
  // recursive call then tries to move entry 0 to another structure entry it matches, and if that
  // works, entry 1 takes the freed place. The seen marks keep one attempt from visiting a
  // structure entry twice, which also ends the recursion.
  for (int j = 0; j < structure->entryCount; ++j) {
    if (seen[(size_t)j] || !structure->entries[j].matchFlags[patternEntry]) continue;
    seen[(size_t)j] = true;
    if (owner[(size_t)j] < 0 || augment(structure, owner[(size_t)j], owner, seen)) {
      owner[(size_t)j] = patternEntry;
      return true;
    }
  }
  return false;
}

int matchEntries(const DbSrch2PolySupport *options, DbSrch2PolySupport *structure);

// 1 match, 0 none, -1 error.
int polySearch(DbSrch2Pattern *pattern, CtTable *structureCt, int flags) {
  DbSrch2PolySupport *options = pattern->state.polySupport;
  // The options are stored in the pattern's own support, where matchEntries and variantMatches
  // read them, so they carry over to later searches with that pattern. Exact matching overrides
  // tolerance when both flags are given.
  if (flags & DbSrch2PolyMarkushTolerant) options->markushTolerance = 1;
  if (flags & DbSrch2PolyExact) {
    options->exactMatch = 1;
    options->markushTolerance = 0;
  }
  if (flags & DbSrch2PolyAttributes) options->attributeComparison = 1;

  // Built anew for each search and released below, whatever the result.
  DbSrch2PolySupport *structure = DB_SRCH2_BUILD_POLY_SUPPORT(structureCt, &pattern->ctrl, 0);
  if (structure == nullptr) return -1;
  int result = utlGuardAlloc(
      "DB_SRCH2_POLY_SEARCH", -1, [&] { return (int)matchEntries(options, structure); }, kSrch2Alloc);
  // The release is bracketed so that an error from the matching is still there for the caller.
  UTL_ERROR_PUSH();
  DB_SRCH2_POLY_SUPPORT_FREE(structure);
  UTL_ERROR_POP();
  return result;
}

// Match flags of every pair of entries, then the assignment: 1, 0 or -1.
int matchEntries(const DbSrch2PolySupport *options, DbSrch2PolySupport *structure) {
  int result = 1;
  // The structure may have more entries than the pattern, and the surplus stays unassigned; exact
  // matching demands equal numbers.
  if (structure->entryCount < options->entryCount ||
      (options->exactMatch && structure->entryCount != options->entryCount))
    result = 0;
  for (int j = 0; result == 1 && j < structure->entryCount; ++j) {
    DbSrch2PolySgroup &entry = structure->entries[j];
    // Flags sit on the structure entry and are indexed by pattern entry. They start as zeros, so
    // just the matches need writing.
    entry.matchFlags = (int *)SRCH2_CALLOC((size_t)options->entryCount, sizeof(int));
    if (entry.matchFlags == nullptr) result = -1;
    entry.patternEntryCount = options->entryCount;
  }
  for (int i = 0; result == 1 && i < options->entryCount; ++i) {
    const DbSrch2PolySgroup &want = options->entries[i];
    bool any = false;
    for (int j = 0; j < structure->entryCount; ++j) {
      DbSrch2PolySgroup &have = structure->entries[j];
      bool match = false;
      if (want.variantCount == 0) {
        match = have.variantCount == 0;
      } else if (have.variantCount > 0) {
        // One fitting pattern variant is enough. Since the pattern side holds the frame shifts,
        // the structure's first variant alone is compared.
        for (int v = 0; v < want.variantCount && !match; ++v)
          match = variantMatches(options, want.variants[v], firstVariantCt(have));
      }
      if (match) {
        have.matchFlags[i] = 1;
        any = true;
      }
    }
    // A pattern entry without a partner rules out a complete assignment, so the remaining pairs
    // are skipped.
    if (!any) result = 0;
  }
  if (result == 1) {
    // The flags allow several pattern entries to match one structure entry; the assignment makes
    // sure each gets its own. The value -1 marks a free structure entry, and the seen marks start
    // afresh for each pattern entry.
    std::vector<int> owner((size_t)structure->entryCount, -1);
    for (int i = 0; result == 1 && i < options->entryCount; ++i) {
      std::vector<bool> seen((size_t)structure->entryCount, false);
      if (!augment(structure, i, owner, seen)) result = 0;
    }
  }
  return result;
}

}  // namespace

extern "C" {

// Returns the earlier value so that a caller can put it back afterwards.
KPX_API int DB_SRCH2_IN_POLYMER(int flag) {
  int previous = gDbSrch2InPolymer;
  gDbSrch2InPolymer = flag;
  return previous;
}

KPX_API DbSrch2PolySupport *DB_SRCH2_BUILD_POLY_SUPPORT(CtTable *ct, DbSrch2SrchCtrl *ctrl, int compile) {
  DbSrch2PolySupport *support = nullptr;
  if (ct != nullptr) {
    support = utlGuardAllocElse(
        "DB_SRCH2_BUILD_POLY_SUPPORT", [&] { return buildPolySupport(ct, ctrl, compile); },
        []() -> DbSrch2PolySupport * {
          // An exception leaves buildPolySupport before it reaches its own line that restores the
          // flag. If it stayed set, later polymer patterns would be refused.
          gDbSrch2InPolymer = 0;
          return nullptr;
        },
        kSrch2Alloc);
  }
  if (support == nullptr) UTL_ERROR_ADD_TRACE("DB_SRCH2_BUILD_POLY_SUPPORT");
  return support;
}

// Also takes a half-built support: a missing entry array and variants without pattern or CT are
// expected. Names and labels are not released here.
KPX_API int DB_SRCH2_POLY_SUPPORT_FREE(DbSrch2PolySupport *support) {
  if (support == nullptr) return 0;
  for (int i = 0; support->entries != nullptr && i < support->entryCount; ++i) {
    DbSrch2PolySgroup &entry = support->entries[i];
    for (int v = 0; v < entry.variantCount; ++v) {
      // The pattern is closed before its CT is deleted, as a pattern can hold a pointer to its CT.
      DB_SRCH2_CLOSE_PATTERN(entry.variants[v].pattern);
      DB_CT_DELETE_CT(entry.variants[v].ct);
    }
    SRCH2_FREE(entry.variants);
    SRCH2_FREE(entry.matchFlags);
  }
  SRCH2_FREE(support->entries);
  SRCH2_FREE(support->leaves);
  SRCH2_FREE(support);
  return 1;
}

// Gives the caller copies of the non-empty variant CTs, to be freed together with the array.
// Returns 1 with a null array when there are none, and 0 when copying fails.
KPX_API int DB_SRCH2_POLY_GET_POLY_CTS(DbSrch2PolySupport *support, int *count, CtTable ***cts) {
  if (count != nullptr) *count = 0;
  if (cts != nullptr) *cts = nullptr;
  int total = 0;
  for (int i = 0; support != nullptr && i < support->entryCount; ++i)
    for (int v = 0; v < support->entries[i].variantCount; ++v) {
      const CtTable *ct = support->entries[i].variants[v].ct;
      if (ct != nullptr && ct->atomCount > 0) ++total;
    }
  if (total == 0) return 1;
  CtTable **copies = (CtTable **)SRCH2_CALLOC((size_t)total, sizeof(CtTable *));
  // Counts finished copies, so the cleanup deletes exactly those.
  int made = 0;
  bool ok = copies != nullptr;
  for (int i = 0; ok && i < support->entryCount; ++i)
    for (int v = 0; ok && v < support->entries[i].variantCount; ++v) {
      CtTable *ct = support->entries[i].variants[v].ct;
      if (ct == nullptr || ct->atomCount == 0) continue;
      if ((copies[made] = DB_CT_UTL_DUP_CT(ct, 0)) == nullptr) ok = false;
      else ++made;
    }
  if (!ok) {
    UTL_ERROR_PUSH();
    for (int k = 0; k < made; ++k) DB_CT_DELETE_CT(copies[k]);
    SRCH2_FREE(copies);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_SRCH2_POLY_GET_POLY_CTS");
    return 0;
  }
  if (count != nullptr) *count = total;
  if (cts != nullptr) *cts = copies;
  else {
    // Without a place for the array the call just delivers the count, and the copies are released
    // again.
    for (int k = 0; k < made; ++k) DB_CT_DELETE_CT(copies[k]);
    SRCH2_FREE(copies);
  }
  return 1;
}

KPX_API int DB_SRCH2_POLYMER_OPEN_PATTERN(CtTable *patternCt, DbSrch2SrchCtrl *ctrl, DbSrch2Pattern **out) {
  if (out != nullptr) *out = nullptr;
  DbSrch2Pattern *pattern = nullptr;
  // While a polymer build is running this stays nullptr, and the call fails as it does for a null
  // CT.
  if (!gDbSrch2InPolymer && patternCt != nullptr) pattern = (DbSrch2Pattern *)SRCH2_CALLOC(1, sizeof(DbSrch2Pattern));
  if (pattern == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_SRCH2_POLYMER_OPEN_PATTERN");
    return 0;
  }
  DbSrch2SrchCtrl zero;
  memset(&zero, 0, sizeof(zero));
  if (ctrl == nullptr) ctrl = &zero;
  pattern->state.polymerKinds = DB_CT_UTL_IS_POLYMER(patternCt);
  pattern->patternCt = patternCt;
  pattern->ctrl = *ctrl;
  // The group list belongs to the caller's control. The copy starts without one, so the two do not
  // share the array.
  pattern->ctrl.dupGroupCount = 0;
  pattern->ctrl.dupGroupCapacity = 0;
  pattern->ctrl.dupGroups = nullptr;
  pattern->ctrl.markushExpansion = 2;
  pattern->ctrl.markushByName = 0;
  // Changed in the pattern's copy; the caller's control keeps its hit mode.
  if (pattern->ctrl.hitMode == DbSrch2HitsUniqueGroups) pattern->ctrl.hitMode = DbSrch2HitsSymmetryChecked;
  // The variants are compiled with the caller's control. The adjusted copy is used later, when
  // polySearch prepares a structure.
  pattern->state.polySupport = DB_SRCH2_BUILD_POLY_SUPPORT(patternCt, ctrl, 1);
  if (pattern->state.polySupport == nullptr) {
    // Nothing but the bare record exists at this point, so a plain free is enough.
    SRCH2_FREE(pattern);
    UTL_ERROR_ADD_TRACE("OpenPolymerPattern");
    UTL_ERROR_ADD_TRACE("DB_SRCH2_POLYMER_OPEN_PATTERN");
    return 0;
  }
  // Without an output pointer the pattern is closed at once, and the call tells just whether the
  // pattern can be opened.
  if (out != nullptr) *out = pattern;
  else DB_SRCH2_CLOSE_PATTERN(pattern);
  return 1;
}

KPX_API int DB_SRCH2_PATTERN_IS_POLYMER(DbSrch2Pattern *pattern) {
  return pattern != nullptr ? pattern->state.polymerKinds : 0;
}

// Returns 1 for a match, 0 for none and -1 for failure, which includes a pattern without polymer
// support.
KPX_API int DB_SRCH2_POLY_SEARCH(DbSrch2Pattern *pattern, CtTable *structure, int flags) {
  if (pattern == nullptr || structure == nullptr || pattern->state.polySupport == nullptr) return -1;
  int result = utlGuardAlloc(
      "DB_SRCH2_POLY_SEARCH", -1, [&] { return (int)polySearch(pattern, structure, flags); }, kSrch2Alloc);
  if (result < 0) UTL_ERROR_ADD_TRACE("DB_SRCH2_POLY_SEARCH");
  return result;
}

}  // extern "C"
