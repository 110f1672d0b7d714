// FKPX fragment notation: R-group decomposition of a structure around a core.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "ct_stereo_entries.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"

namespace {

// These literals have static storage. fail() stores the pointer in the state and hands it out
// through message, so a caller keeps the text without freeing it.
const char *const kNoMemory = "Error allocating memory for FKPX\n";
const char *const kBadFragment = "error creating internal ct representation for FKPX\n";
const char *const kBadStructure = "error creating internal ct representation for KPX\n";
const char *const kBadCore = "error creating internal ct representation for QUERY\n";
const char *const kBadList = "Error parsing list of connections\n";
const char *const kBadConnection = "Error in specifying R group connections\n";
const char *const kNotFound = "FKPX not found in KPX\n";
const char *const kNoRgroups = "NO numbered Rgroups in query. ";
const char *const kUsage = "usage: kpx_to_fkpx(KPX FKPX)\n";
const char *const kGroupCount = "Incorrect number of R or X groups on input FKPX\n";

// State shared across calls. DB_CT_GENERATE_FKPX_QRY sets the two switches just before
// dbCtFkpxGenerate and resets them right after, while generate() and writeAssignment() read them.
// A second run must not start while one is active.
struct FkpxState {
  const char *lastMessage = nullptr;
  // Counts the hits the search found, taken before those whose cut bonds do not fit the labels are
  // dropped.
  int lastHitCount = 0;
  bool keepFirstMapping = false;
  // Makes writeAssignment() write only the components that hold an attachment atom.
  bool keepAttachedOnly = false;
  std::vector<int> firstMapping;  // 1-based structure atom per core atom
};

// Making the state needs no memory, so fail() can still use it while a std::bad_alloc is being
// handled.
FkpxState &fkpxSt() {
  static UtlLifelong<FkpxState> state;
  return state.object;
}

// One item of the connection list: "R1=3,2" gives label 1, core atom 3 and bond code 2.
struct Connection {
  int label;
  int coreAtom;  // 1-based
  // On the same scale as bondCodeOf(), 1 to 5 once the list is accepted; 1 when the item names no
  // bond.
  int bondCode;
};

int countChar(const std::string &text, char c) { return (int)std::count(text.begin(), text.end(), c); }

// 0 parsed, 1 syntax error, 2 a number out of range.
int parseConnections(const char *list, int coreAtomCount, std::vector<Connection> &out) {
  // NULL becomes an empty text, which the first pass of the loop refuses as a syntax error: a list
  // needs at least one item.
  std::string text = list == nullptr ? "" : list;
  int equals = countChar(text, '='), separators = countChar(text, ';');
  int labels = 0, ids = 0, bonds = 0;
  size_t start = 0;
  // The separator count fixes the number of items, so a trailing ';' is an error: in "R1=2;" the
  // second item would start at 5, which is the text's length.
  for (int item = 0; item <= separators; ++item) {
    if (start >= text.size()) {
      fprintf(stderr, "start > len %d %d \n", (int)start, (int)text.size());
      return 1;
    }
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    size_t eq = part.find('=');
    if (eq == std::string::npos) {
      fprintf(stderr, "zero ids rcount = %d  patt%s\n", item, part.c_str());
      return 1;
    }
    Connection c;
    // The item's first character is skipped whatever it is: for "R12=3" eq is 3 and the two
    // characters from position 1 give 12. With nothing before the '=' the piece is empty, atoi
    // gives 0 and the item is refused.
    c.label = atoi(part.substr(1, eq > 0 ? eq - 1 : 0).c_str());
    if (c.label == 0) {
      fprintf(stderr, "zero label rcount=%d patt:%s \n", item, part.c_str());
      return 1;
    }
    ++labels;
    std::string rest = part.substr(eq + 1);
    size_t comma = rest.find(',');
    // Without a comma, find gives npos and substr takes the whole rest.
    c.coreAtom = atoi(rest.substr(0, comma).c_str());
    if (c.coreAtom == 0) {
      fprintf(stderr, "rid zero Rcount=%d  patt: %s \n", item, part.c_str());
      return 1;
    }
    ++ids;
    c.bondCode = 1;
    if (comma != std::string::npos) {
      // An explicit 0, or text that is no number, is a syntax error; only a missing comma selects
      // the default of 1.
      c.bondCode = atoi(rest.substr(comma + 1).c_str());
      if (c.bondCode == 0) {
        fprintf(stderr, "Zero rbond rcount = %d  patt: %s \n", item, part.c_str());
        return 1;
      }
    }
    ++bonds;
    out.push_back(c);
  }
  // The loop has already found an '=' in each item, so a difference here means an item with more
  // than one, such as "R1=2=3" (2 against 1).
  if (equals != separators + 1) {
    fprintf(stderr, "label count not equal to idCount  labels: %d  ids:%d\n", separators + 1, equals);
    return 1;
  }
  if (labels != ids || ids != bonds) {
    fprintf(stderr, "counts mismatch, must all be the same,  labels: %d  ids:%d  bonds:%d \n", labels, ids, bonds);
    return 1;
  }
  // Zeros were refused above as syntax errors. What is left for this test are negative numbers,
  // atoms beyond the core and bond codes above 5: "R1=5" on a core of 4 atoms returns 2.
  for (const Connection &c : out)
    if (c.coreAtom < 1 || c.coreAtom > coreAtomCount || c.bondCode < 1 || c.bondCode > 5) return 2;
  return 0;
}

// Puts a bond's simple type on the scale of the connection list. An any-bond gives 0, which no
// parsed connection can hold, so in writeAssignment() such a cut bond matches no label. Types not
// listed count as single.
int bondCodeOf(const CtBond *bond) {
  switch (bond->simpleType) {
    case CtBondMaskSingle: return 1;
    case CtBondMaskDouble: return 2;
    case CtBondMaskTriple: return 3;
    case CtBondMaskAromatic: return 4;
    case 16: return 5;
    case CtBondMaskAny: return 0;
    default: return 1;
  }
}

// Returns a pointer into the bond's own attributes, so the caller can change the value in place;
// NULL when the bond has no stereo entry.
CtBondAttr *firstBondStereo(CtBond &bond) {
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code == CtBondStereo) return &bond.attrs[i];
  return nullptr;
}

// Exchanges the two configurations and leaves other values alone.
int swapNI(int value) {
  if (value == CtChiralityN) return CtChiralityI;
  if (value == CtChiralityI) return CtChiralityN;
  return value;
}

// sourceAtoms: 0-based structure atom per fragment atom (attachments stand for
// the core atom that carries their label). false when a neighbour has no
// counterpart in the structure.
bool fixChirality(CtTable *fragment, CtTable *structure, const std::vector<int> &sourceAtoms, int copiedCount) {
  // Stops at copiedCount, because the atoms after it are the added group atoms, which serve here
  // only as neighbours.
  for (int a = 0; a < copiedCount; ++a) {
    CtAtom &source = structure->atoms[sourceAtoms[a]];
    // Both the structure's atom and its copy must still carry an entry; without either there is
    // nothing to compare or correct.
    if (firstChirality(source) == nullptr) continue;
    CtAtomAttr *entry = firstChirality(fragment->atoms[a]);
    if (entry == nullptr) continue;
    CtAtom &atom = fragment->atoms[a];
    // For each neighbour of the copy, in its order, its position in the structure atom's neighbour
    // list. If the structure lists 10, 11, 12, 13 and the copy's neighbours stand for 11, 10, 12,
    // 13, the values are 1, 0, 2, 3. Places without a neighbour stay -1.
    int values[4] = {-1, -1, -1, -1};
    for (int n = 0; n < atom.neighbourCount && n < 4; ++n) {
      int mapped = sourceAtoms[atom.neighbours[n].neighbour];
      int position = -1;
      for (int s = 0; s < source.neighbourCount; ++s)
        if (source.neighbours[s].neighbour == mapped) position = s;
      // The chirality cannot be carried over without the position, so both callers turn this into
      // a failure of the whole run.
      if (position < 0) return false;
      values[n] = position;
    }
    if (DB_CT_UTL_IS_CHIRAL_INVERTED(values) == 1) entry->value.i = swapNI(entry->value.i);
  }
  return true;
}

// The flag selects what is looked for: true a hydrogen atom (element number 1), false an R-group
// or attachment atom.
bool hasNeighbourOfClass(CtTable *ct, int atom, bool hydrogen) {
  CtAtom &a = ct->atoms[atom];
  for (int n = 0; n < a.neighbourCount; ++n) {
    CtAtom &other = ct->atoms[a.neighbours[n].neighbour];
    if (hydrogen) {
      if (other.atomClass == CtAtomElement && other.classValue.number == 1) return true;
    } else if (other.atomClass == CtAtomRGroup || other.atomClass == CtAtomAttachment) {
      return true;
    }
  }
  return false;
}

// Owns one text of the tracked heap and frees it on every way out of the scope. Setting text to
// nullptr hands the ownership on; copying is forbidden because two owners would free the same
// block.
struct HeapText {
  char *text = nullptr;
  HeapText() = default;
  HeapText(const HeapText &) = delete;
  HeapText &operator=(const HeapText &) = delete;
  ~HeapText() {
    if (text != nullptr) UTL_DMEM_FREE(text, __FILE__, __LINE__);
  }
};

// Owns what a run has made so far, so that an early return or a std::bad_alloc releases it.
// Whoever takes something out must clear its place here, or it is freed twice.
struct RunResources {
  // In the order of dbCtFkpxKeyCompare, which the binary search in writeAssignment() depends on.
  std::vector<char *> keys;  // sorted
  std::vector<char *> texts;
  DbSrch2Hits *hits = nullptr;
  // Set only while one fragment is being worked on, nullptr in between.
  CtTable *fragment = nullptr;
  ~RunResources() {
    for (char *k : keys) UTL_DMEM_FREE(k, __FILE__, __LINE__);
    for (char *t : texts) UTL_DMEM_FREE(t, __FILE__, __LINE__);
    if (hits != nullptr) DB_SRCH2_FREE_HITS(hits);
    if (fragment != nullptr) DB_CT_DELETE_CT(fragment);
  }
};

// The core (or query) searched in the structure as both directions of the
// notation search it: charges and isotopes compared, the non-isomeric
// stereo form, the interrupt trapped.
DbSrch2Hits *searchIn(CtTable *structure, CtTable *pattern, int hitMode) {
  DbSrch2SrchCtrl ctrl;
  // Options not set below stay zero.
  memset(&ctrl, 0, sizeof ctrl);
  // generate() asks for symmetry-checked hits, ctToFkpx() for hits with unique atoms.
  ctrl.hitMode = hitMode;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.trapInterrupt = 1;
  return DB_SRCH2_SEARCH(pattern, structure, &ctrl);
}

// Returns 0 so that a caller can leave with "return fail(...)". The pointer is kept, not the
// characters, so text must outlive the call; message may be NULL.
int fail(const char *text, const char **message) {
  fkpxSt().lastMessage = text;
  if (message != nullptr) *message = text;
  return 0;
}

// Steps like an odometer whose digits are permutations, the last one fastest. From {0,1}{2,3} it
// goes to {0,1}{3,2}, {1,0}{2,3}, {1,0}{3,2} and then returns false: 2! x 2! = 4 assignments.
// Every digit has to start in ascending order, or some orderings are missed.
bool nextPermutationDigits(std::vector<std::vector<int>> &orders) {
  for (int d = (int)orders.size() - 1; d >= 0; --d) {
    if (std::next_permutation(orders[d].begin(), orders[d].end())) return true;
    // next_permutation has wrapped this digit to its first ordering
  }
  return false;
}

// Outcome of one assignment: 1 written or dropped, 0 rejected, -1 failure.
int writeAssignment(CtTable *structure, CtTable *fragment, const std::vector<int> &copied,
                    const std::vector<int> &labelledCore, const std::vector<int> &coreStructureAtom,
                    const std::vector<std::vector<int>> &neighbours, const std::vector<std::vector<int>> &codes,
                    const std::vector<std::vector<int>> &orders, const std::vector<Connection> &connections,
                    RunResources &run, const char **failure) {
  int copiedCount = (int)copied.size();
  // Runs parallel to the fragment's atoms and grows with each attachment added below; both stereo
  // corrections look atoms up through it.
  std::vector<int> sourceAtoms(copied);
  for (size_t d = 0; d < labelledCore.size(); ++d) {
    const std::vector<int> &order = orders[d];
    // Cut bond j of this core atom receives the connection order[j]. generate() has checked that
    // both lists are equally long.
    for (size_t j = 0; j < neighbours[d].size(); ++j) {
      const Connection &c = connections[order[j]];
      // The fragment may already carry attachments when an assignment is rejected, which is why
      // the caller discards it and copies the structure anew for the next one.
      if (codes[d][j] != c.bondCode) return 0;
      int attachment = DB_CT_CREATE_ATTACHMENT(fragment, c.label);
      // neighbours holds 0-based indices, the creation call takes 1-based atoms.
      if (attachment == 0 || DB_CT_CREATE_XBOND(fragment, neighbours[d][j] + 1, attachment, c.bondCode) == 0) {
        *failure = kBadFragment;
        return -1;
      }
      sourceAtoms.push_back(coreStructureAtom[labelledCore[d]]);
    }
  }
  // Both stereo corrections must precede the renumbering, after which sourceAtoms no longer
  // matches the atom order.
  if (!fixChirality(fragment, structure, sourceAtoms, copiedCount)) {
    *failure = kBadFragment;
    return -1;
  }
  dbCtFkpxFixBondStereo(fragment, structure, sourceAtoms.data());
  int total = fragment->atomCount, attachments = total - copiedCount;
  // Moves the attachments in front of the copied atoms: with 3 copied atoms and 2 attachments the
  // array is 2, 3, 4, 0, 1.
  std::vector<int> newOrder(total);
  for (int i = 0; i < copiedCount; ++i) newOrder[i] = attachments + i;
  for (int j = 0; j < attachments; ++j) newOrder[copiedCount + j] = j;
  if (DB_CT_UTL_RENUMBER_CT(fragment, newOrder.data()) == 0 || UTL_ERROR_IS_SET()) {
    *failure = kBadFragment;
    return -1;
  }
  // The canonical order is made on a duplicate and serves only the key that detects repeats; the
  // text is written from the fragment in its own order.
  CtTable *canonical = DB_CT_UTL_DUP_CT(fragment, 0);
  if (canonical == nullptr || UTL_ERROR_IS_SET()) {
    DB_CT_DELETE_CT(canonical);
    *failure = kBadFragment;
    return -1;
  }
  HeapText key;
  // On failure key.text stays nullptr, so the duplicate is deleted first and one test below covers
  // both steps.
  if (DB_CT_UNIQ(canonical) != 0 && !UTL_ERROR_IS_SET()) key.text = DB_CT_KPX_GENERATE_NOATTR(canonical, nullptr);
  DB_CT_DELETE_CT(canonical);
  if (key.text == nullptr || UTL_ERROR_IS_SET()) {
    *failure = kBadFragment;
    return -1;
  }
  auto at = std::lower_bound(run.keys.begin(), run.keys.end(), key.text,
                             [](const char *a, const char *b) { return dbCtFkpxKeyCompare(a, b) < 0; });
  // Exchanging equivalent labels or neighbours can give the same fragment again. It counts as
  // done, no text is added, and the HeapText frees the key.
  if (at != run.keys.end() && dbCtFkpxKeyCompare(*at, key.text) == 0) return 1;
  // The key is released from its HeapText only after the insertion: if insert throws, the HeapText
  // still frees it.
  run.keys.insert(at, key.text);
  key.text = nullptr;
  run.texts.reserve(run.texts.size() + 1);  // before the reduced copy exists: a throw cannot lose it
  // Only a newly made table is deleted here, since the fragment belongs to the caller. The key was
  // made from the whole fragment, so components left out at this point still took part in the
  // comparison.
  CtTable *written = fragment;
  if (fkpxSt().keepAttachedOnly) written = dbCtFkpxKeepAttachedComponents(fragment);
  char *text = DB_CT_KPX_GENERATE(written);
  if (written != fragment) DB_CT_DELETE_CT(written);
  if (text == nullptr || UTL_ERROR_IS_SET()) {
    if (text != nullptr) UTL_DMEM_FREE(text, __FILE__, __LINE__);
    *failure = kBadFragment;
    return -1;
  }
  run.texts.push_back(text);
  return 1;
}

// Cuts each match of the core out of the structure and writes what remains, with the labels placed
// on the cut bonds in every order that fits. Returns 1 with an array the caller owns, possibly
// with a count of 0, or 0 with a message.
int generate(CtTable *structure, CtTable *core, const char *connectionList, char ***texts, int *count,
             const char **message) {
  // A pending error counts as failure even when the call itself reports success; the checks
  // further down follow the same rule.
  if (DB_CT_UTL_CLASSIFY_MARKUSHES(structure) == 0 || UTL_ERROR_IS_SET()) return fail(kBadStructure, message);
  if (DB_CT_UTL_CLASSIFY_MARKUSHES(core) == 0 || UTL_ERROR_IS_SET()) return fail(kBadCore, message);
  int coreCount = core->atomCount, structureCount = structure->atomCount;
  std::vector<Connection> connections;
  int parsed = parseConnections(connectionList, coreCount, connections);
  if (parsed == 1) return fail(kBadList, message);
  if (parsed == 2) return fail(kBadConnection, message);

  // Labels per core atom, in list order; the labelled core atoms in core order.
  std::vector<std::vector<int>> byCore(coreCount);
  // Stores indices into connections, not labels. They come out ascending, as
  // nextPermutationDigits() needs for its first ordering.
  for (size_t i = 0; i < connections.size(); ++i) byCore[connections[i].coreAtom - 1].push_back((int)i);
  std::vector<int> labelledCore;
  for (int a = 0; a < coreCount; ++a)
    if (!byCore[a].empty()) labelledCore.push_back(a);

  RunResources run;
  run.hits = searchIn(structure, core, DbSrch2HitsSymmetryChecked);
  if (UTL_ERROR_IS_SET()) return fail(kBadStructure, message);
  int hitCount = DB_SRCH2_GET_HIT_COUNT(run.hits);
  // The loops below index the atom maps by core atom, so the pattern's atom count must equal
  // coreCount.
  if (hitCount <= 0 || DB_SRCH2_GET_PATTERN_ATOM_COUNT(run.hits) != coreCount) return fail(kNotFound, message);
  fkpxSt().lastHitCount = hitCount;

  for (int hit = 0; hit < hitCount; ++hit) {
    std::vector<char> matched(structureCount, 0);
    std::vector<int> coreStructureAtom(coreCount, -1);
    for (int a = 0; a < coreCount; ++a) {
      DbSrch2AtomMap &map = run.hits->atomMaps[hit][a];
      // A core atom may stand for several structure atoms. All of them leave the fragment, but
      // only the first represents the core atom when cut bonds are looked up.
      for (int m = 0; m < map.count; ++m) matched[map.atoms[m]] = 1;
      if (map.count > 0) coreStructureAtom[a] = map.atoms[0];
    }
    // Recorded before the hit is tested for fit, so the mapping can belong to a hit that yields no
    // text. A core atom without a match is recorded as 0.
    if (hit == 0 && fkpxSt().keepFirstMapping) {
      fkpxSt().firstMapping.clear();
      for (int a = 0; a < coreCount; ++a) fkpxSt().firstMapping.push_back(coreStructureAtom[a] + 1);
    }
    // The same atoms, 1-based in wanted for the copy call and 0-based in copied; fragmentIndex is
    // the inverse. With 5 atoms of which 1 and 2 (0-based) are matched, wanted is 1, 4, 5, copied
    // is 0, 3, 4 and fragmentIndex is 0, -1, -1, 1, 2.
    std::vector<int> wanted, copied;
    for (int s = 0; s < structureCount; ++s)
      if (!matched[s]) wanted.push_back(s + 1);
    // A fragment needs at least one atom to carry a label.
    if (wanted.empty()) continue;
    std::vector<int> fragmentIndex(structureCount, -1);
    for (size_t i = 0; i < wanted.size(); ++i) fragmentIndex[wanted[i] - 1] = (int)i;
    copied.resize(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) copied[i] = wanted[i] - 1;

    // Parallel lists per labelled core atom: the fragment atom at the far end of each cut bond and
    // that bond's code.
    std::vector<std::vector<int>> neighbours(labelledCore.size()), codes(labelledCore.size());
    bool fits = true;
    for (size_t d = 0; d < labelledCore.size() && fits; ++d) {
      int s = coreStructureAtom[labelledCore[d]];
      if (s < 0) {
        fits = false;
        break;
      }
      CtAtom &atom = structure->atoms[s];
      for (int n = 0; n < atom.neighbourCount; ++n) {
        int other = atom.neighbours[n].neighbour;
        // A neighbour inside the core is not a cut bond.
        if (fragmentIndex[other] < 0) continue;
        neighbours[d].push_back(fragmentIndex[other]);
        codes[d].push_back(bondCodeOf(atom.neighbours[n].bond));
      }
      // A labelled atom needs exactly as many cut bonds as labels; two labels on an atom with one
      // cut bond drop the hit. Cut bonds at core atoms without a label are not counted and get no
      // attachment.
      if (neighbours[d].size() != byCore[labelledCore[d]].size()) fits = false;
    }
    // A hit that does not fit is no error, it only adds no text.
    if (!fits) continue;

    std::vector<std::vector<int>> orders(labelledCore.size());
    for (size_t d = 0; d < labelledCore.size(); ++d) orders[d] = byCore[labelledCore[d]];  // ascending: first
    int *copyMap = nullptr;
    // Runs once per combination of orderings: for "R1=2;R2=2;R3=5" that is 2! x 1! = 2 passes,
    // each on a fresh copy because writeAssignment() changes the fragment.
    do {
      run.fragment = DB_CT_UTL_COPY_CT(structure, (int)wanted.size(), wanted.data(), &copyMap, 0);
      if (run.fragment == nullptr) return fail(kBadFragment, message);
      dbCtFkpxDropCoords(run.fragment);
      if (UTL_ERROR_IS_SET()) return fail(kBadFragment, message);
      const char *failure = nullptr;
      int outcome = writeAssignment(structure, run.fragment, copied, labelledCore, coreStructureAtom, neighbours, codes,
                                    orders, connections, run, &failure);
      DB_CT_DELETE_CT(run.fragment);
      // Without the reset, the destructor of run would delete the fragment a second time.
      run.fragment = nullptr;
      if (outcome < 0) return fail(failure, message);
    } while (nextPermutationDigits(orders));
  }

  int n = (int)run.texts.size();
  // One element is allocated even for no texts, so success always hands out an array.
  char **array = (char **)UTL_DMEM_CALLOC(n > 0 ? n : 1, sizeof(char *), __FILE__, __LINE__);
  if (array == nullptr) return fail(kNoMemory, message);
  for (int i = 0; i < n; ++i) array[i] = run.texts[i];
  // The texts now belong to the array; left in run, they would be freed on return.
  run.texts.clear();
  *texts = array;
  *count = n;
  return 1;
}

// The structure's core matched by one hit of the query, with an attachment
// atom or an X-group where the query's groups sit: 1 written, -1 failure.
int coreOfHit(CtTable *structure, CtTable *query, const DbSrch2AtomMap *maps, const std::vector<int> &coreAtoms,
              const std::vector<int> &rGroups, const std::vector<int> &xGroups, RunResources &run,
              const char **failure) {
  *failure = kBadFragment;
  // Marks the structure atoms taken by the query's groups, so that a hydrogen standing for a group
  // is not copied along with the core.
  std::vector<char> onGroup(structure->atomCount, 0);
  for (const std::vector<int> *groups : {&rGroups, &xGroups})
    for (int g : *groups)
      for (int m = 0; m < maps[g].count; ++m) onGroup[maps[g].atoms[m]] = 1;
  // A hydrogen on a core atom that no group of the query takes goes with its
  // atom: it is no cut bond, and a query need not name every hydrogen.
  std::vector<int> wanted;
  for (int q : coreAtoms)
    for (int m = 0; m < maps[q].count; ++m) {
      const CtAtom &atom = structure->atoms[maps[q].atoms[m]];
      wanted.push_back(maps[q].atoms[m] + 1);
      for (int n = 0; n < atom.neighbourCount; ++n) {
        const CtAtom &other = structure->atoms[atom.neighbours[n].neighbour];
        if (other.atomClass == CtAtomElement && other.classValue.number == 1 && !onGroup[atom.neighbours[n].neighbour])
          wanted.push_back(atom.neighbours[n].neighbour + 1);
      }
    }
  // A hydrogen can be both matched by the query and added as a neighbour. unique drops only
  // adjacent repeats, hence the sort.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return -1;  // a query of groups alone: a count of 0 would copy every atom
  int *copyMap = nullptr;
  run.fragment = DB_CT_UTL_COPY_CT(structure, (int)wanted.size(), wanted.data(), &copyMap, 0);
  if (run.fragment == nullptr || UTL_ERROR_IS_SET()) return -1;
  CtTable *core = run.fragment;
  dbCtFkpxDropCoords(core);
  // Taken before group atoms are added, since it separates the copied atoms from them.
  const int copiedCount = core->atomCount;
  std::vector<int> sourceAtoms(copyMap, copyMap + copiedCount);  // 0-based structure atom per atom of core
  std::vector<int> fragmentIndex(structure->atomCount, -1);
  for (int i = 0; i < copiedCount; ++i) fragmentIndex[sourceAtoms[i]] = i;
  for (int a = 0; a < copiedCount; ++a) {
    const int s = sourceAtoms[a];
    const CtAtom &source = structure->atoms[s];
    // The number of cut bonds at this atom: 4 neighbours in the structure and 3 in the copy give
    // 1. Groups added for earlier atoms are bonded to those atoms and do not disturb the count.
    const int lost = source.neighbourCount - core->atoms[a].neighbourCount;
    if (lost <= 0) continue;
    int lostNeighbour = -1;  // what a group atom stands for in the chirality check
    // The first one is enough, because an atom that lost more loses its chirality entry below.
    for (int n = 0; n < source.neighbourCount && lostNeighbour < 0; ++n)
      if (fragmentIndex[source.neighbours[n].neighbour] < 0) lostNeighbour = source.neighbours[n].neighbour;
    // The query's R-group and attachment atoms, then its X-groups, whose first
    // neighbour maps onto this atom: one group each, at most one per cut bond.
    int added = 0;
    for (const std::vector<int> *groups : {&rGroups, &xGroups})
      for (int g : *groups) {
        const CtAtom &group = query->atoms[g];
        if (added == lost || group.neighbourCount == 0) continue;
        const DbSrch2AtomMap &on = maps[group.neighbours[0].neighbour];
        // Only the first structure atom the group's neighbour maps onto is compared.
        if (on.count == 0 || on.atoms[0] != s) continue;
        // The number the group's name carries after its first character.
        const int number = group.classValue.number > 0 ? group.classValue.number : 0;
        // R-groups and attachments of the query become attachment atoms, X-groups stay X-groups.
        // The new bond takes its code from the query's bond, not from the structure's.
        const int atom =
            groups == &rGroups ? DB_CT_CREATE_ATTACHMENT(core, number) : DB_CT_CREATE_X_GROUP(core, number);
        if (atom == 0 || DB_CT_CREATE_XBOND(core, a + 1, atom, bondCodeOf(group.neighbours[0].bond)) == 0 ||
            UTL_ERROR_IS_SET())
          return -1;
        // Keeps sourceAtoms parallel to the atoms of core, as fixChirality() expects.
        sourceAtoms.push_back(lostNeighbour);
        ++added;
      }
    // A cut bond at an atom where the query places no group ends the whole call, not just this
    // hit.
    if (added == 0) {
      *failure = kGroupCount;
      return -1;
    }
    // A centre that lost two or more neighbours keeps no configuration.
    if (lost > 1 && firstChirality(core->atoms[a]) != nullptr &&
        (DB_CT_UTL_SUB_ANY_ATOM_ATTR(core, a + 1, CtAtomChirality) == 0 || UTL_ERROR_IS_SET()))
      return -1;
  }
  // Has to wait for the group atoms, which fill the places of the lost neighbours.
  if (!fixChirality(core, structure, sourceAtoms, copiedCount)) return -1;
  // With the room reserved, push_back below cannot throw and lose the new text.
  run.texts.reserve(run.texts.size() + 1);
  char *text = DB_CT_KPX_GENERATE(core);
  DB_CT_DELETE_CT(core);
  run.fragment = nullptr;
  if (text == nullptr || UTL_ERROR_IS_SET()) {
    if (text != nullptr) UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return -1;
  }
  run.texts.push_back(text);
  return 1;
}

// Writes one text per hit, in hit order and without removing repeats, unlike generate(). The first
// hit that fails makes the call fail, and run frees the texts made before it.
int ctToFkpx(CtTable *structure, CtTable *query, char ***texts, int *count, const char **message) {
  if (DB_CT_UTL_CLASSIFY_MARKUSHES(structure) == 0 || UTL_ERROR_IS_SET() || DB_CT_UTL_CLASSIFY_MARKUSHES(query) == 0 ||
      UTL_ERROR_IS_SET())
    return fail(kUsage, message);
  RunResources run;
  run.hits = searchIn(structure, query, DbSrch2HitsUniqueAtoms);
  if (UTL_ERROR_IS_SET()) return fail(kBadStructure, message);
  const int hitCount = DB_SRCH2_GET_HIT_COUNT(run.hits);
  if (hitCount <= 0) return fail(kNotFound, message);
  std::vector<int> xGroups, rGroups, coreAtoms;
  // Splits the query by atom class; the index lists are the same for every hit.
  for (int q = 0; q < query->atomCount; ++q) {
    const unsigned int kind = query->atoms[q].atomClass;
    if (kind == CtAtomXGroup) xGroups.push_back(q);
    else if (kind == CtAtomRGroup || kind == CtAtomAttachment) rGroups.push_back(q);
    else coreAtoms.push_back(q);
  }
  for (int hit = 0; hit < hitCount; ++hit) {
    const char *failure = nullptr;
    if (coreOfHit(structure, query, run.hits->atomMaps[hit], coreAtoms, rGroups, xGroups, run, &failure) < 0)
      return fail(failure, message);
  }
  char **array = (char **)UTL_DMEM_CALLOC(hitCount, sizeof(char *), __FILE__, __LINE__);
  if (array == nullptr) return fail(kNoMemory, message);
  // run.texts has exactly hitCount entries here, as coreOfHit() either adds one or fails.
  for (int i = 0; i < hitCount; ++i) array[i] = run.texts[i];
  run.texts.clear();
  *texts = array;
  *count = hitCount;
  return 1;
}

}  // namespace

extern "C" {

// Serves both the sort order and the equality test of the keys, reduced to -1, 0 or 1. The order
// is bytewise and does not depend on the locale.
KPX_API int dbCtFkpxKeyCompare(const char *a, const char *b) {
  int order = strcmp(a, b);  // strcmp compares the bytes as unsigned char
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

KPX_API void dbCtFkpxDropCoords(CtTable *ct) {
  // Errors raised by the two deletions are discarded, but when one was already pending on entry
  // the error state is left for the caller's check.
  int pending = UTL_ERROR_IS_SET();
  DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtCoord3d);
  DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtCoord2d);
  if (!pending) UTL_ERROR_CLEAR();
}

KPX_API void dbCtFkpxFixBondStereo(CtTable *fragment, CtTable *structure, const int *sourceAtoms) {
  for (int b = 0; b < fragment->bondCount; ++b) {
    CtBond &bond = fragment->bonds[b];
    CtBondAttr *entry = firstBondStereo(bond);
    if (entry == nullptr) continue;
    // An attachment stands for the core atom it replaces, so for a bond to an attachment the
    // lookup below finds the original cut bond.
    int s1 = sourceAtoms[bond.atom1], s2 = sourceAtoms[bond.atom2];
    CtAtom &a1 = structure->atoms[s1];
    CtBondAttr *source = nullptr;
    for (int n = 0; n < a1.neighbourCount; ++n)
      if (a1.neighbours[n].neighbour == s2) source = firstBondStereo(*a1.neighbours[n].bond);
    // Without a counterpart in the structure, or with a value other than these two, the copied
    // entry stays as it is.
    if (source == nullptr || (source->value.i != CtBondStereoN && source->value.i != CtBondStereoI)) continue;
    bool flip = false;
    // The value is reversed when an end of the bond carries both a hydrogen and a group atom.
    for (int end : {bond.atom1, bond.atom2})
      if (hasNeighbourOfClass(fragment, end, true) && hasNeighbourOfClass(fragment, end, false)) flip = true;
    // Computed from the structure's value, not from the one the copy holds.
    if (flip) entry->value.i = source->value.i == CtBondStereoN ? CtBondStereoI : CtBondStereoN;
  }
}

// A new CT of the components that hold an attachment, or the fragment itself.
KPX_API CtTable *dbCtFkpxKeepAttachedComponents(CtTable *fragment) {
  int count = 0;
  CtTable **parts = nullptr;
  // A failed split is no failure of the run: the error is cleared and the whole fragment is
  // returned.
  bool split = DB_CT_UTL_SPLIT_CT(fragment, &count, &parts, nullptr, nullptr) != 0 && !UTL_ERROR_IS_SET();
  if (!split) UTL_ERROR_CLEAR();
  CtTable *result = fragment;
  if (split && count > 1) {
    // The components to keep are moved to the front of the split's own array:
    // nothing is allocated here, so nothing can throw past the parts.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      bool attached = false;
      for (int a = 0; a < parts[i]->atomCount; ++a)
        if (parts[i]->atoms[a].atomClass == CtAtomAttachment) attached = true;
      // Swapping keeps every part in the array, so the clean-up loop deletes each one once. With
      // attachments in the second and third of A, B, C the order becomes B, C, A and kept is 2.
      if (attached) std::swap(parts[kept++], parts[i]);
    }
    // When no component holds an attachment, the fragment is returned unchanged.
    if (kept > 0) {
      CtTable *merged = DB_CT_UTL_MERGE_CTS(kept, parts);
      if (merged != nullptr && !UTL_ERROR_IS_SET()) {
        result = merged;
      } else {
        // A failed merge also falls back to the whole fragment.
        DB_CT_DELETE_CT(merged);
        UTL_ERROR_CLEAR();
      }
    }
  }
  if (parts != nullptr) {
    for (int i = 0; i < count; ++i) DB_CT_DELETE_CT(parts[i]);
    UTL_DMEM_FREE(parts, __FILE__, __LINE__);
  }
  return result;
}

// The boundary for std::bad_alloc: the containers and run are released while it unwinds, and the
// caller gets 0 with the no-memory text. No error stays pending after a 0, so message is the only
// explanation. texts and count must not be NULL.
KPX_API int dbCtFkpxGenerate(CtTable *structure, CtTable *core, const char *connections, char ***texts, int *count,
                             const char **message) {
  *texts = nullptr;
  *count = 0;
  int result = utlTryAllocElse([&] { return generate(structure, core, connections, texts, count, message); },
                               [&] { return fail(kNoMemory, message); });
  if (result == 0) UTL_ERROR_CLEAR();
  return result;
}

KPX_API int DB_CT_GENERATE_FKPX(CtTable *structure, CtTable *core, const char *connections, char ***texts, int *count,
                                const char **message) {
  return dbCtFkpxGenerate(structure, core, connections, texts, count, message);
}

// Turns the numbered Rx-groups of the query into a connection list, copies the query without them
// as the core, and runs dbCtFkpxGenerate on the two. The caller owns the texts, their array and
// the mapping. Failures found before that run leave their error pending, while those inside it are
// cleared.
KPX_API int DB_CT_GENERATE_FKPX_QRY(CtTable *structure, CtTable *query, char ***texts, int *count, int *hitCount,
                                    int **mapping, int *mappingCount, const char **message) {
  *texts = nullptr;
  *count = 0;
  // Stays -1 when the call fails before the search is attempted.
  if (hitCount != nullptr) *hitCount = -1;
  if (mapping != nullptr) *mapping = nullptr;
  if (mappingCount != nullptr) *mappingCount = 0;
  std::vector<int> rx, coreAtoms, coreNumber;
  std::string list;
  bool listed = utlGuardAlloc("DB_CT_GENERATE_FKPX_QRY", false, [&] {
    coreNumber.assign(query->atomCount, 0);
    for (int a = 0; a < query->atomCount; ++a) {
      CtAtom &atom = query->atoms[a];
      // Only a group with a number of at least 1 and a neighbour becomes a label; other Rx-groups
      // stay in the core and are searched as part of it.
      if (atom.atomClass == CtAtomRxGroup && atom.classValue.number >= 1 && atom.neighbourCount > 0) rx.push_back(a);
      else coreAtoms.push_back(a + 1);
    }
    // Positions in the core after the groups are taken out: if atom 2 of 4 is a group, coreNumber
    // is 1, 0, 2, 3. A group bonded to another such group therefore gets 0, which
    // parseConnections() refuses.
    for (size_t i = 0; i < coreAtoms.size(); ++i) coreNumber[coreAtoms[i] - 1] = (int)i + 1;
    for (size_t i = 0; i < rx.size(); ++i) {
      CtAtom &atom = query->atoms[rx[i]];
      // Three numbers of at most 11 characters with "R", "=", "," and the terminator need 37
      // bytes.
      char item[64];
      int code = 1;
      CtBond *bond = atom.neighbours[0].bond;
      if ((bond->presenceMask & CtBondTypeTerm) != 0)
        for (int k = 0; k < bond->attrCount; ++k)
          if (bond->attrs[k].code == CtBondTypeTerm) {
            code = bond->attrs[k].value.i;
            break;
          }
      int neighbour = coreNumber[atom.neighbours[0].neighbour];
      // Code 1 is what the parser assumes, so it is left out: "R1=3", but "R1=3,2" for code 2.
      if (code != 1) snprintf(item, sizeof item, "R%d=%d,%d", atom.classValue.number, neighbour, code);
      else snprintf(item, sizeof item, "R%d=%d", atom.classValue.number, neighbour);
      if (i > 0) list += ';';
      list += item;
    }
    return true;
  });
  if (!listed) return fail(kNoMemory, message);
  if (rx.empty()) {
    UTL_ERROR_SET("DB_CT", "FKPX", "ERROR", "NO-RGROUPS", "DB_CT_GENERATE_FKPX_QRY");
    UTL_ERROR_ADD_TRACE("DB_CT_GENERATE_FKPX_QRY");
    return fail(kNoRgroups, message);
  }
  int *copyMap = nullptr;
  CtTable *core = DB_CT_UTL_COPY_CT(query, (int)coreAtoms.size(), coreAtoms.data(), &copyMap, 0);
  if (core == nullptr || UTL_ERROR_IS_SET()) {
    DB_CT_DELETE_CT(core);
    // Makes sure an error is pending before the trace entry, which would otherwise be ignored.
    if (!UTL_ERROR_IS_SET()) utlAllocFailed("DB_CT_GENERATE_FKPX_QRY");
    UTL_ERROR_ADD_TRACE("DB_CT_GENERATE_FKPX_QRY");
    return fail(kNoMemory, message);
  }
  FkpxState &st = fkpxSt();
  // The switches are reset after the call in any outcome, because dbCtFkpxGenerate lets no
  // std::bad_alloc through.
  st.keepFirstMapping = true;
  st.keepAttachedOnly = true;
  st.firstMapping.clear();
  st.lastHitCount = 0;
  int result = dbCtFkpxGenerate(structure, core, list.c_str(), texts, count, message);
  st.keepFirstMapping = false;
  st.keepAttachedOnly = false;
  // Read before the core is deleted; it sizes the mapping below.
  int coreCount = core->atomCount;
  DB_CT_DELETE_CT(core);
  // Reported as 0 when no text was written, even if the search had hits.
  if (hitCount != nullptr) *hitCount = (result == 1 && *count > 0) ? st.lastHitCount : 0;
  if (mapping != nullptr && result == 1 && !st.firstMapping.empty()) {
    int *copy = (int *)UTL_DMEM_CALLOC(coreCount, sizeof(int), __FILE__, __LINE__);
    if (copy == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_CT_GENERATE_FKPX_QRY");
      // The result is withdrawn as a whole: texts without the requested mapping are not handed
      // out.
      for (int i = 0; i < *count; ++i) UTL_DMEM_FREE((*texts)[i], __FILE__, __LINE__);
      UTL_DMEM_FREE(*texts, __FILE__, __LINE__);
      *texts = nullptr;
      *count = 0;
      if (hitCount != nullptr) *hitCount = 0;
      return fail(kNoMemory, message);
    }
    for (int i = 0; i < coreCount; ++i) copy[i] = st.firstMapping[i];
    *mapping = copy;
    if (mappingCount != nullptr) *mappingCount = coreCount;
  }
  st.firstMapping.clear();
  return result;
}

// Has the same contract as dbCtFkpxGenerate: 1 with an array of texts the caller owns, or 0 with a
// message and no pending error.
KPX_API int DB_CT_CT_TO_FKPX(CtTable *structure, CtTable *query, char ***texts, int *count, const char **message) {
  *texts = nullptr;
  *count = 0;
  int result = utlTryAllocElse([&] { return ctToFkpx(structure, query, texts, count, message); },
                               [&] { return fail(kNoMemory, message); });
  if (result == 0) UTL_ERROR_CLEAR();
  return result;
}

}  // extern "C"
