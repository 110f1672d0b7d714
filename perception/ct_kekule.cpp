// Kekule forms: rules, each a pattern with up to three bond changes, turn
// aromatic bonds into single or double bonds one hit at a time. Rules that
// only make bonds single (OneTime) run once on an unchanged snapshot; the
// built-in Internal rules and the Ring rules then repeat until they stop;
// where no rule decides, a control point guesses with a Control rule, and a
// guess that leaves an atom with a wrong valence is undone (only the guesses
// of the wrong atom's group). The last resort gives a two-connected
// five-ring nitrogen two single bonds and starts again from a copy saved at
// the first guess.
//
// A map owns its rules, probes, work arrays, control points, saved copy and
// the 2D search's engine run on the work table (begun when the work table is
// prepared, told of every bond the rules change, ended with the work table);
// patterns and CTs are on the tracked heap, the rest in standard containers.
// The default map is module state, made at first use and never freed.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "search2d/srch2_engine.h"
#include "rarozoduz_cxx.h"

namespace {

enum RuleKind { KindInternal = 0, KindRing = 1, KindOneTime = 2, KindControl = 3 };
enum ElementBit { BitN = 1, BitP = 2, BitS = 4 };
const int kConditionFlag = 8;
// Beyond this many revived bonds a full search is cheaper.
const int kMostRevivals = 4;
// Roots before the no-hit bound left untried by a search that stopped at
// its first hit; beyond this many the bound is lowered to that hit's root.
const int kMostPending = 16;

// The most bonds of a condition or probe hit kept for its next search.
const int kMostKeptBonds = 4;

// The first hit of a condition pattern or probe in the work table, kept as
// its bonds and the change count when it was found: a pattern whose tests
// read nothing the run changes but its own bonds' types (see
// testsOnlyOwnBonds) still has that hit while none of those bonds changed,
// so its next search would find a hit too. epoch 0 when nothing is kept.
struct KeptHit {
  unsigned int epoch = 0;
  unsigned int serial = 0;
  int bondCount = 0;
  int bonds[kMostKeptBonds] = {};  // 0-based
};

// The most bonds of the pattern atom a rule's screen tests.
const int kMostScreenBonds = 6;

// The distinct sets of pattern bonds a screen can need (one per nonempty
// subset of kMostScreenBonds bonds).
const int kMostScreenNeeds = (1 << kMostScreenBonds) - 1;

// One pattern atom every hit must map somewhere: its element (0 for any atom)
// and, per pattern bond of it, the bond's simple type mask and whether it
// lies on a cycle of the pattern. atom -1: no screen. The same test on an
// atom's bond kind counts (see bondKind): per set of pattern bonds, the kinds
// that can take one of them (a nibble mask) and how many the set needs.
struct AtomScreen {
  int atom = -1;
  int element = 0;
  int bondCount = 0;
  unsigned int masks[kMostScreenBonds] = {};
  bool onCycle[kMostScreenBonds] = {};
  int needCount = 0;
  unsigned long long needKinds[kMostScreenNeeds] = {};
  int need[kMostScreenNeeds] = {};
};

// A structure bond's kind for the screen's counts: its simple type (none,
// any, or one of the four single types) and whether it lies on a cycle, or
// kOtherBondKind for a type the counts do not tell apart.
const int kOtherBondKind = 12;
const unsigned int kKindTypes[6] = {0, CtBondMaskAny, CtBondMaskSingle, CtBondMaskDouble, CtBondMaskTriple,
                                    CtBondMaskAromatic};
int bondKind(unsigned int simpleType, bool onCycle) {
  for (int t = 0; t < 6; ++t)
    if (kKindTypes[t] == simpleType) return (onCycle ? 6 : 0) + t;
  return kOtherBondKind;
}
unsigned long long kindUnit(int kind) { return 1ull << (4 * kind); }
// The sum of the nibbles of x: exact while the sum stays under 16.
int nibbleSum(unsigned long long x) { return (int)((x * 0x1111111111111111ull) >> 60); }

struct Revival {
  int bond;  // 0-based
  int reach;
};

struct KekuleRule {
  std::string first;
  std::string second;  // empty for built-in rules
  CtTable *firstCt = nullptr;
  CtTable *secondCt = nullptr;
  DbSrch2Pattern *compiled = nullptr;
  int changeCount = 0;
  int changedBonds[3] = {0, 0, 0};  // 1-based bonds of the first pattern
  int newTypes[3] = {0, 0, 0};      // CtBondType codes
  int conditionFlag = 0;
  std::string condition;
  CtTable *conditionCt = nullptr;
  DbSrch2Pattern *conditionCompiled = nullptr;
  bool conditionKeepable = false;
  KeptHit conditionKept;
  int elementFlags = 0;
  int mark = 0;
  int savedElementFlags = 0;
  int controlPointFlag = 0;
  bool builtIn = false;
  // A search of the work table found no hit rooted before atom noHitBefore
  // (0-based; the atom count when it found none, 0 when nothing is known)
  // but at the pending roots (increasing, all before noHitBefore); since
  // then only the bonds in revivals (0-based) changed in a way that can give
  // the pattern a hit. revivedBy holds the bond masks that, taking
  // an aromatic bond's place, can (every bit where more than the bond types
  // could). A hit through a revived bond has its root within reach[mask]
  // bonds of either end; -1 where the pattern gives no such bound.
  int noHitBefore = 0;
  AtomScreen screen;
  // What the screen last found in the work table of epoch screenEpoch, at
  // change count screenSerial: an atom that fits, or none (-1), and the
  // atoms before screenScannedTo (screenFit aside) that do not.
  unsigned int screenEpoch = 0;
  unsigned int screenSerial = 0;
  int screenFit = -1;
  int screenScannedTo = 0;
  unsigned int revivedBy = ~0u;
  int reach[3] = {-1, -1, -1};  // by the new mask: single, double
  // Fixed, so that noting a change never allocates while hits are held.
  Revival revivals[kMostRevivals];
  int revivalCount = 0;
  int pending[kMostPending];
  int pendingCount = 0;
};

struct KekuleProbe {
  int flag = 0;
  const char *text = nullptr;
  CtTable *ct = nullptr;
  DbSrch2Pattern *compiled = nullptr;
  bool keepable = false;
  KeptHit kept;
};

struct KekuleControlPoint {
  int number;
  int group;
  int bondCount;
  int firstBond;  // 1-based, 0 none
  int secondBond;
  int type;
};

}  // namespace

struct KekuleMap {
  std::vector<KekuleRule> lists[4];  // Internal, Ring, OneTime, Control
  KekuleProbe probes[3];
  int loaded = 0;
  // Run state.
  int remaining = 0;
  int newStructure = 0;
  int touched = 0;
  std::vector<int> atomCp, atomGroup, bondCp;
  int mask = 0, maskAtStart = 0;
  std::vector<KekuleControlPoint> stack;  // oldest first
  int current = -1;                       // index into stack, -1 none
  DbSrch2SrchCtrl allHits = {};
  DbSrch2SrchCtrl oneHit = {};
  CtTable *saved = nullptr;
  DbSrch2Engine *engine = nullptr;
  // Per bond of the work table, the change count when it last changed;
  // changes counts every bond change since the work table was prepared, the
  // epoch every preparation (kept hits of an earlier one are stale).
  std::vector<unsigned int> bondChangedAt;
  unsigned int changes = 0;
  unsigned int epoch = 0;
  // Per one-time rule, its hits searched ahead in the unchanged work table
  // (sized with the rules, so that holding them never allocates).
  std::vector<DbSrch2Hits *> aheadHits;
  // Per bond of the work table, whether it lies on a cycle (found at the
  // first screen of epoch cycleEpoch); the bonds changed, in order, while
  // there is room reserved (else shorter than changes).
  std::vector<char> onCycle;
  unsigned int cycleEpoch = 0;
  // Per atom of the work table, a nibble per bond kind counting its bonds of
  // that kind; kept with onCycle and brought up to date at every change.
  std::vector<unsigned long long> atomKinds;
  std::vector<int> cycleScratch, changeLog;
  // Scratch of the searches near revived bonds.
  std::vector<int> nearBudget, nearReached, nearFrontier, nearNext, nearRoots;
};

namespace {

struct BuiltIn {
  RuleKind kind;
  const char *first;
  int changes[2][2];
  const char *condition;
  int elements;
  int controlPoint;
};

const BuiltIn kBuiltIns[] = {
    {KindInternal, "Any:C[r;f;+0](Any)Any", {{1, 2}, {0, 0}}, nullptr, 0, 0},
    {KindInternal, "Any:N[r;f;+0]Any", {{1, 2}, {0, 0}}, "Any:N[f;+0]-:Any", BitN, 1},
    {KindInternal, "Any:P[r;f;+0]Any", {{1, 2}, {0, 0}}, "Any:P[f;+0]-:Any", BitP, 1},
    {KindInternal, "Any:N[r;f;+0](Any)(Any)", {{1, 1}, {0, 0}}, "Any:N[f;+0](-:Any)-:Any", BitN, 0},
    {KindInternal, "Any:N[r;f;+](Any)(Any)", {{1, 2}, {0, 0}}, "Any:N[f;+1](-:Any)-:Any", BitN, 0},
    {KindInternal, "Any:Any=[r]Any", {{1, 1}, {0, 0}}, nullptr, 0, 0},
    {KindControl, "Any[1](:Any):Any~Any~Any~Any~Any@1", {{1, 1}, {2, 2}}, nullptr, 0, 0},
    {KindControl, "Any:Any(-Any):Any", {{1, 2}, {3, 1}}, nullptr, 0, 0},
    {KindControl, "Any:Any", {{1, 2}, {0, 0}}, nullptr, 0, 0},
};

KekuleMap *defaultMap = nullptr;

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

void releaseCompiled(KekuleRule &rule) {
  DB_SRCH2_CLOSE_PATTERN(rule.compiled);
  DB_SRCH2_CLOSE_PATTERN(rule.conditionCompiled);
  DB_CT_DELETE_CT(rule.firstCt);
  DB_CT_DELETE_CT(rule.secondCt);
  DB_CT_DELETE_CT(rule.conditionCt);
  rule.compiled = rule.conditionCompiled = nullptr;
  rule.firstCt = rule.secondCt = rule.conditionCt = nullptr;
}

void releaseProbes(KekuleMap *map) {
  for (KekuleProbe &probe : map->probes) {
    DB_SRCH2_CLOSE_PATTERN(probe.compiled);
    DB_CT_DELETE_CT(probe.ct);
    probe.compiled = nullptr;
    probe.ct = nullptr;
  }
}

// Drops a map's file rules and the compiled forms of its built-in rules.
void releaseRules(KekuleMap *map, bool keepBuiltIns) {
  for (std::vector<KekuleRule> &list : map->lists) {
    for (KekuleRule &rule : list) releaseCompiled(rule);
    if (!keepBuiltIns) list.clear();
  }
  map->lists[KindRing].clear();
  map->lists[KindOneTime].clear();
}

int aromaticCount(CtTable *ct) {
  if (ct == nullptr) return 0;
  int n = 0;
  for (int b = 0; b < ct->bondCount; ++b) {
    const unsigned int mask = ct->bonds[b].simpleType;
    if (mask == CtBondMaskAromatic) ++n;
    else if (mask != CtBondMaskSingle && mask != CtBondMaskDouble && mask != CtBondMaskTriple &&
             mask != CtBondMaskAny) {
      int terms = 0;
      unsigned int m = 0;
      if (DB_CT_GET_BOND_TYPE(ct, b + 1, &terms, &m) == CtBondAromatic) ++n;
    }
  }
  return n;
}

struct BondTerms {
  const CtBond *bond;
  int type;  // CtBondType
  int inRing;
};

int bondTermHolds(int leaf, void *arg) {
  const BondTerms *terms = (const BondTerms *)arg;
  if (leaf < 1 || leaf > terms->bond->attrCount) return 0;
  const CtBondAttr &attr = terms->bond->attrs[leaf - 1];
  if (attr.code == CtBondTypeTerm) return attr.value.i == terms->type;
  return (attr.value.i != 0) == (terms->inRing != 0);
}

// The single and double masks that a structure bond may take and then match
// this pattern bond where its aromatic form did not. A bond of a simple mask
// is decided by the mask alone; a bond of type and ring terms is tried with
// either ring answer. Every bit for any other bond.
unsigned int bondRevivedBy(const CtBond &bond) {
  const unsigned int every = ~0u;
  if (bond.simpleType != 0) return (bond.simpleType & CtBondMaskAromatic) != 0 ? 0 : bond.simpleType;
  if (bond.attrCount == 0 || (bond.presenceMask & CtBondStereo) != 0) return every;
  for (int i = 0; i < bond.attrCount; ++i)
    if (bond.attrs[i].code != CtBondTypeTerm && bond.attrs[i].code != CtBondMustBeInRing) return every;
  unsigned int masks = 0;
  const int types[2][2] = {{CtBondSingle, CtBondMaskSingle}, {CtBondDouble, CtBondMaskDouble}};
  for (const auto &type : types)
    for (int inRing : {0, 1}) {
      BondTerms terms = {&bond, type[0], inRing};
      const int holds = bond.expression == nullptr
                            ? bondTermHolds(1, &terms)
                            : DB_CT_EXPR_EVAL(bond.expression, bondTermHolds, &terms, nullptr, nullptr);
      if (holds != 0) masks |= (unsigned int)type[1];
    }
  return masks;
}

// The bond masks that, replacing an aromatic bond of a structure, could give
// the compiled pattern a hit it did not have. This holds only while nothing
// but the types of the pattern's own bonds reads bond types: atoms of element
// or generic class testing charge, ring membership or degree; any other
// pattern gets every bit.
bool atomsReadNoBondTypes(const CtTable *pattern) {
  for (int a = 0; a < pattern->atomCount; ++a) {
    const CtAtom &atom = pattern->atoms[a];
    if (atom.atomClass != CtAtomElement && atom.atomClass != CtAtomGeneric) return false;
    for (int i = 0; i < atom.attrCount; ++i) {
      const int code = atom.attrs[i].code;
      if (code != CtAtomFormalCharge && code != CtAtomMustBeInRing && code != CtAtomF) return false;
    }
  }
  return true;
}

unsigned int revivingMasks(const CtTable *pattern) {
  const unsigned int every = ~0u;
  if (!atomsReadNoBondTypes(pattern)) return every;
  unsigned int masks = 0;
  for (int b = 0; b < pattern->bondCount; ++b) masks |= bondRevivedBy(pattern->bonds[b]);
  return masks;
}

// A pattern whose atoms read no bond types (as for revivingMasks) and whose
// bonds test only their own type and ring membership: a mapping of it stays
// a mapping while the bonds it maps keep their types, as the run changes
// nothing else of the work table.
bool testsOnlyOwnBonds(const CtTable *pattern) {
  if (pattern->bondCount < 1 || pattern->bondCount > kMostKeptBonds || !atomsReadNoBondTypes(pattern)) return false;
  for (int b = 0; b < pattern->bondCount; ++b) {
    const CtBond &bond = pattern->bonds[b];
    if (bond.simpleType != 0) continue;
    if (bond.attrCount == 0 || (bond.presenceMask & CtBondStereo) != 0) return false;
    for (int i = 0; i < bond.attrCount; ++i)
      if (bond.attrs[i].code != CtBondTypeTerm && bond.attrs[i].code != CtBondMustBeInRing) return false;
  }
  return true;
}

// Per bond, whether it lies on a cycle (is no bridge): a depth-first walk
// whose tree bond to a child is a bridge when nothing below the child reaches
// above it. Iterative, as structures may be large.
void markCycleBonds(const CtTable *ct, std::vector<char> &onCycle, std::vector<int> &scratch) {
  const size_t n = (size_t)ct->atomCount;
  onCycle.assign((size_t)ct->bondCount, 1);
  scratch.assign(5 * n, 0);
  int *order = scratch.data(), *low = order + n, *next = low + n, *via = next + n, *stack = via + n;
  std::fill(order, order + n, -1);
  int seen = 0, top = 0;
  for (int start = 0; start < (int)n; ++start) {
    if (order[start] >= 0) continue;
    order[start] = low[start] = seen++;
    via[start] = -1;
    stack[top++] = start;
    while (top > 0) {
      const int u = stack[top - 1];
      const CtAtom &atom = ct->atoms[u];
      if (next[u] < atom.neighbourCount) {
        const CtNeighbour &nb = atom.neighbours[next[u]++];
        const int w = nb.neighbour, bond = (int)(nb.bond - ct->bonds);
        if (bond == via[u]) continue;
        if (order[w] < 0) {
          order[w] = low[w] = seen++;
          via[w] = bond;
          stack[top++] = w;
        } else {
          low[u] = std::min(low[u], order[w]);
        }
        continue;
      }
      if (--top == 0) continue;
      const int parent = stack[top - 1];
      low[parent] = std::min(low[parent], low[u]);
      if (low[u] > order[parent]) onCycle[(size_t)via[u]] = 0;
    }
  }
}

// Whether pattern bond k of the screen can map to a structure bond of simple
// type s: not where the 2D search's quick type test refuses it (both simple
// and no type in common, or an "any" structure bond for a pattern bond that
// is not "any"), or a pattern bond on a cycle meets a bridge.
bool screenBondFits(const AtomScreen &screen, int k, unsigned int s, bool onCycle) {
  if (screen.onCycle[k] && !onCycle) return false;
  const unsigned int p = screen.masks[k];
  if (s == CtBondMaskAny) return p == CtBondMaskAny || p == 0;
  return (s & p) != 0 || s == 0 || p == 0;
}

// The screen's needs on bond kind counts. By Hall's theorem the pattern
// atom's bonds map to distinct bonds of an atom exactly when every set of
// them has at least as many bonds of the atom that can take one of its
// bonds; a set is left out where another needs as many or more of fewer kinds.
void screenNeeds(AtomScreen &screen) {
  unsigned long long takes[kMostScreenBonds] = {};
  for (int k = 0; k < screen.bondCount; ++k)
    for (int kind = 0; kind < kOtherBondKind; ++kind)
      if (screenBondFits(screen, k, kKindTypes[kind % 6], kind >= 6)) takes[k] |= 0xFull << (4 * kind);
  screen.needCount = 0;
  for (unsigned int set = 1; set < (1u << screen.bondCount); ++set) {
    unsigned long long kinds = 0;
    int count = 0;
    for (int k = 0; k < screen.bondCount; ++k)
      if ((set >> k) & 1u) kinds |= takes[k], ++count;
    bool kept = false;
    for (int i = 0; i < screen.needCount && !kept; ++i)
      if (screen.needKinds[i] == kinds) screen.need[i] = std::max(screen.need[i], count), kept = true;
    if (!kept) screen.needKinds[screen.needCount] = kinds, screen.need[screen.needCount++] = count;
  }
  int kept = 0;
  for (int i = 0; i < screen.needCount; ++i) {
    bool implied = false;
    for (int j = 0; j < screen.needCount && !implied; ++j)
      implied = j != i && (screen.needKinds[j] & ~screen.needKinds[i]) == 0 && screen.need[j] >= screen.need[i] &&
                (screen.needKinds[j] != screen.needKinds[i] || j < i);
    if (!implied) screen.needKinds[kept] = screen.needKinds[i], screen.need[kept++] = screen.need[i];
  }
  screen.needCount = kept;
}

// The pattern atom whose image is likely rarest: a hetero element, then one
// with more bonds of restricted type or on cycles. Only for patterns of
// element and generic atoms, each mapped to one structure atom, whose every
// bond maps to a bond between the images (so a pattern cycle maps onto a
// cycle). A chain pattern is screened only by an element atom: where a
// generic atom fits nowhere, the search's own root screen already finds
// nothing cheaply, so screening it costs more than it saves.
AtomScreen atomScreen(const CtTable *pattern) {
  AtomScreen screen;
  for (int a = 0; a < pattern->atomCount; ++a)
    if (pattern->atoms[a].atomClass != CtAtomElement && pattern->atoms[a].atomClass != CtAtomGeneric) return screen;
  std::vector<char> onCycle;
  std::vector<int> scratch;
  markCycleBonds(pattern, onCycle, scratch);
  const bool chain = std::find(onCycle.begin(), onCycle.end(), 1) == onCycle.end();
  int best = 0;
  for (int a = 0; a < pattern->atomCount; ++a) {
    const CtAtom &atom = pattern->atoms[a];
    if (atom.neighbourCount > kMostScreenBonds) continue;
    int score = 0;
    if (atom.atomClass == CtAtomElement) score += atom.classValue.number == 6 ? 1 : 8;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const CtBond &bond = *atom.neighbours[k].bond;
      score += (bond.simpleType != 0 && bond.simpleType != CtBondMaskAny ? 2 : 0) +
               onCycle[(size_t)(atom.neighbours[k].bond - pattern->bonds)];
    }
    if (score <= best) continue;
    best = score;
    screen.atom = a;
    screen.element = atom.atomClass == CtAtomElement ? atom.classValue.number : 0;
    screen.bondCount = atom.neighbourCount;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      screen.masks[k] = atom.neighbours[k].bond->simpleType;
      screen.onCycle[k] = onCycle[(size_t)(atom.neighbours[k].bond - pattern->bonds)] != 0;
    }
  }
  if (chain && screen.element == 0) screen.atom = -1;
  if (screen.atom >= 0) screenNeeds(screen);
  return screen;
}

// For each of the single and double masks that revive the rule, the
// farthest a revived bond can lie from the root of the compiled pattern's
// search tree: the pattern bond it takes has an end that many bonds from the
// root. Only for a connected pattern whose tree has one root.
void rootReach(KekuleRule &rule) {
  rule.reach[1] = rule.reach[2] = -1;
  const DbSrch2Pattern *compiled = rule.compiled;
  const CtTable *pattern = rule.firstCt;
  if (rule.revivedBy == ~0u || compiled->nodeCount < 1 || compiled->tree[0].kind != DbSrch2NodeRoot) return;
  for (int n = 1; n < compiled->nodeCount; ++n)
    if (compiled->tree[n].kind == DbSrch2NodeRoot) return;
  std::vector<int> distance((size_t)pattern->atomCount, -1);
  std::vector<int> queue(1, compiled->tree[0].atom);
  distance[(size_t)queue[0]] = 0;
  for (size_t at = 0; at < queue.size(); ++at) {
    const CtAtom &atom = pattern->atoms[queue[at]];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const int next = atom.neighbours[k].neighbour;
      if (distance[(size_t)next] >= 0) continue;
      distance[(size_t)next] = distance[(size_t)queue[at]] + 1;
      queue.push_back(next);
    }
  }
  if ((int)queue.size() != pattern->atomCount) return;
  for (int b = 0; b < pattern->bondCount; ++b) {
    const CtBond &bond = pattern->bonds[b];
    const int nearer = std::min(distance[(size_t)bond.atom1], distance[(size_t)bond.atom2]);
    const unsigned int revivedBy = bondRevivedBy(bond);
    for (int mask : {CtBondMaskSingle, CtBondMaskDouble})
      if ((revivedBy & (unsigned int)mask) != 0) rule.reach[mask] = std::max(rule.reach[mask], nearer);
  }
}

// Parses and compiles one rule; a file rule is appended to its list.
bool dbCtKekuleInitElement(KekuleMap *map, KekuleRule &rule, bool isFileRule) {
  auto fail = [] {
    UTL_ERROR_ADD_TRACE("dbCtKekuleInitElement");
    return false;
  };
  rule.firstCt = DB_IMPORT_KPX(rule.first.c_str());
  if (rule.firstCt == nullptr) return fail();
  rule.mark = 0;
  DbSrch2SrchCtrl *ctrl = &map->oneHit;
  if (isFileRule) {
    rule.secondCt = DB_IMPORT_KPX(rule.second.c_str());
    if (rule.secondCt == nullptr) return fail();
    if (rule.firstCt->atomCount != rule.secondCt->atomCount) {
      fprintf(stderr, "The number of atoms are different in the two KPXs:\n%s\n%s\n", rule.first.c_str(),
              rule.second.c_str());
      return fail();
    }
    if (rule.firstCt->bondCount != rule.secondCt->bondCount) {
      fprintf(stderr, "The number of bonds are different in the two KPXs:\n%s\n%s\n", rule.first.c_str(),
              rule.second.c_str());
      return fail();
    }
    rule.changeCount = 0;
    bool allSingle = true;
    for (int b = 1; b <= rule.firstCt->bondCount && rule.changeCount < 3; ++b) {
      int terms = 0, secondTerms = 0;
      unsigned int m = 0;
      if (DB_CT_GET_BOND_TYPE(rule.firstCt, b, &terms, &m) != CtBondAromatic || terms != 1) continue;
      const int type = DB_CT_GET_BOND_TYPE(rule.secondCt, b, &secondTerms, &m);
      if (type == CtBondAromatic || secondTerms != 1) continue;
      rule.changedBonds[rule.changeCount] = b;
      rule.newTypes[rule.changeCount++] = type;
      allSingle = allSingle && type == CtBondSingle;
    }
    const bool oneTime = rule.changeCount == rule.firstCt->bondCount && allSingle;
    if (oneTime) ctrl = &map->allHits;
  }
  if (!DB_SRCH2_OPEN_PATTERN(rule.firstCt, ctrl, &rule.compiled)) return fail();
  rule.revivedBy = revivingMasks(rule.firstCt);
  rootReach(rule);
  rule.screen = atomScreen(rule.firstCt);
  rule.noHitBefore = 0;
  if (!rule.condition.empty()) {
    rule.conditionCt = DB_IMPORT_KPX(rule.condition.c_str());
    if (rule.conditionCt == nullptr || !DB_SRCH2_OPEN_PATTERN(rule.conditionCt, &map->oneHit, &rule.conditionCompiled))
      return fail();
    rule.conditionKeepable = testsOnlyOwnBonds(rule.conditionCt);
  }
  if (isFileRule) map->lists[ctrl == &map->allHits ? KindOneTime : KindRing].push_back(rule);
  return true;
}

int dbCtKekuleReadOneRecord(char *line, void *arg) {
  KekuleMap *map = (KekuleMap *)arg;
  if (line[0] == '\0' || isBlankChar(line[0])) return 1;
  KekuleRule rule;  // outside the guard: a throw after compiling still releases it
  return utlGuardAllocElse(
      "dbCtKekuleReadOneRecord",
      [&] {
        std::vector<std::string> tokens;
        for (const char *at = line; *at != '\0';) {
          while (isBlankChar(*at)) ++at;
          const char *start = at;
          while (*at != '\0' && !isBlankChar(*at)) ++at;
          if (at > start) tokens.emplace_back(start, (size_t)(at - start));
        }
        if (tokens.size() < 2) {
          fprintf(stderr, "Kekule rule missing Second KPX.\nLine: %s\n", line);
          UTL_ERROR_SET("DB_CT", "KEKULE", "ERROR", "SECOND_KPX_NOT_FOUND", "dbCtKekuleReadOneRecord");
          return 0;
        }
        rule.first = tokens[0];
        rule.second = tokens[1];
        auto elementOf = [](char c) { return c == 'N' ? BitN : c == 'P' ? BitP : c == 'S' ? BitS : 0; };
        if (tokens.size() > 2) {
          if (tokens[2].size() == 1 && elementOf(tokens[2][0]) != 0) rule.elementFlags = elementOf(tokens[2][0]);
          else {
            rule.condition = tokens[2];
            rule.conditionFlag = kConditionFlag;
            if (tokens.size() > 3) rule.elementFlags = elementOf(tokens[3][0]);
          }
        }
        if (!dbCtKekuleInitElement(map, rule, true)) {
          UTL_ERROR_PUSH();
          releaseCompiled(rule);
          UTL_ERROR_POP();
          UTL_ERROR_ADD_TRACE("dbCtKekuleReadOneRecord");
          return 0;
        }
        return 1;
      },
      [&] {
        releaseCompiled(rule);
        return 0;
      });
}

bool dbCtKekuleVerifyTable(const std::vector<KekuleRule> &list) {
  for (const KekuleRule &rule : list) {
    if (dbCtSameBonding(rule.firstCt, rule.secondCt)) continue;
    fprintf(stderr, "The bonding pattern is not consistent between the  KPXs on row:\n%s -> %s\n", rule.first.c_str(),
            rule.second.c_str());
    UTL_ERROR_SET("DB_CT", "KEKULE", "ERROR", "INCONSISTENT_BONDING", "dbCtKekuleVerifyTable");
    UTL_ERROR_ADD_TRACE("dbCtKekuleVerifyTable");
    return false;
  }
  return true;
}

int initFails() {
  UTL_ERROR_ADD_TRACE("DB_CT_KEKULE_INIT_MAP");
  return 0;
}

int loadMap(KekuleMap *map, const char *fileName) {
  map->loaded = 0;
  // A load replaces what an earlier one read, so rules are never doubled.
  releaseRules(map, true);
  releaseProbes(map);
  std::string path;
  if (fileName != nullptr && fileName[0] != '\0') path = fileName;
  else {
    const char *found = UTL_TABLES_FILESPEC("kekule.defs");
    if (found == nullptr) return initFails();
    path = found;
  }
  if (DB_CT_LOAD_DEF_FILE(path.c_str(), map, 1, dbCtKekuleReadOneRecord) <= 0) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "KEKULE", "ERROR", "LOAD_FAILED", "dbCtKekuleReadTable");
    UTL_ERROR_ADD_TRACE("dbCtKekuleReadTable");
    return initFails();
  }
  for (int kind : {KindInternal, KindControl})
    for (KekuleRule &rule : map->lists[kind])
      if (!dbCtKekuleInitElement(map, rule, false)) return initFails();
  if (!dbCtKekuleVerifyTable(map->lists[KindRing]) || !dbCtKekuleVerifyTable(map->lists[KindOneTime]))
    return initFails();
  for (KekuleProbe &probe : map->probes) {
    probe.ct = DB_IMPORT_KPX(probe.text);
    if (probe.ct == nullptr) return initFails();
    if (!DB_SRCH2_OPEN_PATTERN(probe.ct, &map->oneHit, &probe.compiled)) {
      UTL_ERROR_PUSH();
      DB_CT_DELETE_CT(probe.ct);
      probe.ct = nullptr;
      UTL_ERROR_POP();
      return initFails();
    }
    probe.keepable = testsOnlyOwnBonds(probe.ct);
  }
  map->aheadHits.assign(map->lists[KindOneTime].size(), nullptr);
  map->probes[0].flag = BitN;
  map->probes[1].flag = BitP;
  map->probes[2].flag = BitS;
  DB_CT_DELETE_CT(map->saved);
  map->saved = nullptr;
  map->loaded = 1;
  return 1;
}

// ---- The run ------------------------------------------------------------------

struct Run {
  KekuleMap *map;
  CtTable *caller;  // C
  CtTable *work;    // W
  bool workIsCopy;
  // While the one-time rules run: the work table as it was before their
  // first change, copied only when a rule is about to change it (until then
  // the work table itself is that form) and the later rules could not all be
  // searched ahead; nullptr at other times.
  CtTable **snapshot;
  // The later one-time rules' hits are in the map's aheadHits.
  bool searchedAhead = false;
};

bool prepare(CtTable *ct) { return DB_SRCH2_INIT_STRUCTURE(ct, 0) != 0; }

// The work table prepared and the engine run begun on it; hits kept from an
// earlier work table are stale.
bool prepareWork(Run &run) {
  KekuleMap *map = run.map;
  map->bondChangedAt.assign((size_t)run.work->bondCount, 0);
  map->changeLog.clear();
  map->changeLog.reserve(8 * (size_t)run.work->bondCount + 64);
  map->changes = 0;
  if (++map->epoch == 0) ++map->epoch;
  return prepare(run.work) && dbSrch2EngineBegin(map->engine, run.work) != 0;
}

DbSrch2Hits *search(const Run &run, DbSrch2Pattern *pattern, CtTable *structure) {
  return dbSrch2EngineSearch(run.map->engine, pattern, structure);
}

bool keptHitHolds(const KekuleMap *map, const KeptHit &kept) {
  if (kept.epoch != map->epoch) return false;
  for (int i = 0; i < kept.bondCount; ++i)
    if (map->bondChangedAt[(size_t)kept.bonds[i]] > kept.serial) return false;
  return true;
}

// Whether a condition pattern or probe has a hit: 1, 0 none, -1 when the
// search failed (its error cleared). A kept hit answers for the search while
// it holds; only a clean search of the work table is kept or answered for,
// as one made with an error pending may miss a hit.
int hasHit(const Run &run, DbSrch2Pattern *pattern, bool keepable, KeptHit &kept, CtTable *structure) {
  const KekuleMap *map = run.map;
  const bool keeping = keepable && structure == run.work && !UTL_ERROR_IS_SET();
  if (keeping && keptHitHolds(map, kept)) return 1;
  kept.epoch = 0;
  DbSrch2Hits *hits = search(run, pattern, structure);
  if (hits == nullptr) {
    UTL_ERROR_CLEAR();
    return -1;
  }
  const int found = hits->hitCount > 0 ? 1 : 0;
  if (keeping && found && !hits->interrupted && hits->patternBondCount <= kMostKeptBonds && hits->bondMaps != nullptr &&
      hits->bondMaps[0] != nullptr) {
    kept.bondCount = hits->patternBondCount;
    bool mapped = true;
    for (int b = 0; b < kept.bondCount; ++b) {
      kept.bonds[b] = hits->bondMaps[0][b];
      mapped = mapped && kept.bonds[b] >= 0 && kept.bonds[b] < run.work->bondCount;
    }
    if (mapped) {
      kept.epoch = map->epoch;
      kept.serial = map->changes;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  return found;
}

// 1 when the probe has a hit, is missing or cannot be searched.
bool hitOrUnknown(const Run &run, KekuleProbe &probe, CtTable *structure) {
  if (probe.compiled == nullptr) return true;
  return hasHit(run, probe.compiled, probe.keepable, probe.kept, structure) != 0;
}

int newestNumber(const KekuleMap *map) { return map->stack.empty() ? 0 : map->stack.back().number; }

void forgetNoHit(KekuleRule &rule) {
  rule.noHitBefore = 0;
  rule.revivalCount = 0;
  rule.pendingCount = 0;
}

void forgetNoHits(KekuleMap *map) {
  for (int kind : {KindInternal, KindRing, KindControl})
    for (KekuleRule &rule : map->lists[kind]) forgetNoHit(rule);
}

// Bond (0-based) of the work table changed from mask before to mask after:
// the rules it may have given a hit note it, or search in full again.
void noteBondChange(KekuleMap *map, int bond, unsigned int before, unsigned int after) {
  const bool narrowed = before == CtBondMaskAromatic && (after == CtBondMaskSingle || after == CtBondMaskDouble);
  if (!narrowed) return forgetNoHits(map);
  for (int kind : {KindInternal, KindRing, KindControl})
    for (KekuleRule &rule : map->lists[kind]) {
      if (rule.noHitBefore == 0 || (rule.revivedBy & after) == 0) continue;
      if (rule.reach[after] < 0 || rule.revivalCount == kMostRevivals) forgetNoHit(rule);
      else rule.revivals[rule.revivalCount++] = {bond, rule.reach[after]};
    }
}

// Moves a changed bond's ends from the count of its kind before to the one
// it has now.
void recountBondKinds(Run &run, int bond, unsigned int before) {
  KekuleMap *map = run.map;
  const CtBond &changed = run.work->bonds[bond];
  const bool onCycle = map->onCycle[(size_t)bond] != 0;
  const unsigned long long was = kindUnit(bondKind(before, onCycle)), now = kindUnit(bondKind(changed.simpleType, onCycle));
  for (int end : {changed.atom1, changed.atom2}) map->atomKinds[(size_t)end] += now - was;
}

bool setBond(Run &run, int bond, int type) {
  const unsigned int before = run.work->bonds[bond - 1].simpleType;
  run.map->bondChangedAt[(size_t)(bond - 1)] = ++run.map->changes;
  std::vector<int> &log = run.map->changeLog;
  if (log.size() + 1 == run.map->changes && log.size() < log.capacity()) log.push_back(bond - 1);
  const bool set = DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(run.work, bond, CtBondTypeTerm, type) != 0;
  dbSrch2EngineBondChanged(run.map->engine, bond - 1);
  noteBondChange(run.map, bond - 1, before, set ? run.work->bonds[bond - 1].simpleType : 0);
  if (run.map->cycleEpoch == run.map->epoch) recountBondKinds(run, bond - 1, before);
  if (!set) return false;
  return !run.workIsCopy || DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(run.caller, bond, CtBondTypeTerm, type);
}

// The first two-connected ring nitrogen of a five-ring with two aromatic
// bonds, 0-based; -1 when none.
int fiveRingNitrogen(const CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (atom.atomClass != CtAtomElement || atom.classValue.number != 7 || atom.neighbourCount != 2 ||
        atom.smallestRing != 5)
      continue;
    if (atom.neighbours[0].bond->simpleType == CtBondMaskAromatic &&
        atom.neighbours[1].bond->simpleType == CtBondMaskAromatic)
      return a;
  }
  return -1;
}

bool openControlPoint(Run &run) {
  KekuleMap *map = run.map;
  KekuleControlPoint point = {};
  point.number = map->stack.empty() ? 1 : newestNumber(map) + 1;
  point.group = point.number;
  if (map->stack.empty()) {
    map->bondCp.assign((size_t)run.work->bondCount, 0);
    std::fill(map->atomGroup.begin(), map->atomGroup.end(), 0);
    DB_CT_DELETE_CT(map->saved);
    map->saved = nullptr;
    if (fiveRingNitrogen(run.work) >= 0) {
      map->saved = DB_CT_UTL_DUP_CT(run.work, 0);
      if (map->saved == nullptr) return false;
    }
  }
  map->stack.push_back(point);
  map->current = (int)map->stack.size() - 1;
  return true;
}

void mergeAtom(KekuleMap *map, int atom) {
  KekuleControlPoint &cp = map->stack[(size_t)map->current];
  const int group = map->atomGroup[(size_t)atom];
  if (group > 0 && group != cp.group) {
    const int larger = group > cp.group ? group : cp.group, smaller = group > cp.group ? cp.group : group;
    for (int &g : map->atomGroup)
      if (g == larger) g = smaller;
    cp.group = smaller;
  } else {
    map->atomGroup[(size_t)atom] = cp.group;
  }
}

int elementBitOf(const CtAtom &atom) {
  if (atom.atomClass != CtAtomElement) return 0;
  switch (atom.classValue.number) {
    case 7: return BitN;
    case 15: return BitP;
    case 16: return BitS;
    default: return 0;
  }
}

// The search of a rule that had no hit rooted before noHitBefore but at its
// pending roots, where since then only its revived bonds can have given it
// one: every hit now rooted there has its root pending or near one of them. The full search tries roots by
// increasing atom number and gives the first hit of the first root that has
// one, so a search limited to those roots and the atoms from noHitBefore on
// gives the same hit. The
// engine passes over an element root of another element or of fewer
// neighbours without trying it; so are they here. false on failure.
bool searchNearRevivals(const Run &run, KekuleRule &rule, CtTable *structure, DbSrch2Hits **hits) {
  *hits = nullptr;
  // Breadth first from the ends of each revived bond; budget holds the most
  // bonds still to go seen at each atom, -1 unseen (reset after use).
  KekuleMap *map = run.map;
  std::vector<int> &budget = map->nearBudget, &reached = map->nearReached, &frontier = map->nearFrontier,
                   &next = map->nearNext, &roots = map->nearRoots;
  // Room reserved first: nothing below allocates once budget is written to.
  const size_t most = 2 * (size_t)structure->bondCount + 2;
  if (budget.size() < (size_t)structure->atomCount) budget.assign((size_t)structure->atomCount, -1);
  reached.clear();
  reached.reserve((size_t)structure->atomCount);
  frontier.reserve(most);
  next.reserve(most);
  roots.reserve((size_t)structure->atomCount);
  for (int r = 0; r < rule.revivalCount; ++r) {
    const Revival &revival = rule.revivals[r];
    const CtBond &changed = structure->bonds[revival.bond];
    frontier.assign({changed.atom1, changed.atom2});
    for (int left = revival.reach; !frontier.empty(); --left) {
      next.clear();
      for (int atom : frontier) {
        if (budget[(size_t)atom] >= left) continue;
        if (budget[(size_t)atom] < 0) reached.push_back(atom);
        budget[(size_t)atom] = left;
        if (left == 0) continue;
        const CtAtom &record = structure->atoms[atom];
        for (int k = 0; k < record.neighbourCount; ++k) next.push_back(record.neighbours[k].neighbour);
      }
      frontier.swap(next);
    }
  }
  for (int atom : reached) budget[(size_t)atom] = -1;
  const CtAtom &root = rule.firstCt->atoms[rule.compiled->tree[0].atom];
  roots.clear();
  for (int atom : reached) {
    if (atom >= rule.noHitBefore) continue;
    const CtAtom &record = structure->atoms[atom];
    if (root.atomClass == CtAtomElement && record.atomClass == CtAtomElement &&
        (record.classValue.number != root.classValue.number || record.neighbourCount < root.neighbourCount))
      continue;
    roots.push_back(atom);
  }
  roots.insert(roots.end(), rule.pending, rule.pending + rule.pendingCount);
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  *hits = dbSrch2EngineSearchRoots(map->engine, rule.compiled, structure, roots.data(), (int)roots.size(),
                                   rule.noHitBefore);
  return *hits != nullptr;
}

// The atom the first hit maps the root of the search tree to: no hit is
// rooted before it. 0 (nothing known) where the tree has more than one root
// or the root maps to other than one atom.
int firstHitRoot(const KekuleRule &rule, const DbSrch2Hits *hits) {
  if (rule.reach[CtBondMaskSingle] < 0 && rule.reach[CtBondMaskDouble] < 0) return 0;
  if (hits->atomMaps == nullptr || hits->atomMaps[0] == nullptr) return 0;
  const DbSrch2AtomMap &root = hits->atomMaps[0][rule.compiled->tree[0].atom];
  return root.count == 1 ? root.atoms[0] : 0;
}

// What a search that stopped at its first hit, rooted at root, leaves known:
// the roots it tried before root had none, those after it are untried. A
// search limited to the listed roots below bound (and every root from bound
// on) leaves the listed ones from root on pending.
void noteFirstHit(KekuleRule &rule, int root, int bound, const std::vector<int> &listed) {
  rule.noHitBefore = root;
  if (root >= bound) return;
  const auto from = std::lower_bound(listed.begin(), listed.end(), root);
  if (listed.end() - from > kMostPending) return;
  for (auto at = from; at != listed.end(); ++at) rule.pending[rule.pendingCount++] = *at;
  rule.noHitBefore = bound;
}

void dropAheadHits(KekuleMap *map) {
  UTL_ERROR_PUSH();
  for (DbSrch2Hits *&hits : map->aheadHits) {
    DB_SRCH2_FREE_HITS(hits);
    hits = nullptr;
  }
  UTL_ERROR_POP();
}

// Before the first change of the one-time rules: the unmarked ones after
// index searched in the work table as it still is, which is what the
// snapshot would hold, so that no snapshot is needed. Only clean searches,
// all or none: false (nothing kept, no error left) when one fails.
bool searchAhead(Run &run, size_t index) {
  KekuleMap *map = run.map;
  const std::vector<KekuleRule> &list = map->lists[KindOneTime];
  if (UTL_ERROR_IS_SET() || map->aheadHits.size() != list.size()) return false;
  for (size_t r = index + 1; r < list.size(); ++r) {
    if (list[r].mark != 0) continue;
    map->aheadHits[r] = search(run, list[r].compiled, run.work);
    if (map->aheadHits[r] == nullptr) {
      UTL_ERROR_CLEAR();
      dropAheadHits(map);
      return false;
    }
  }
  run.searchedAhead = true;
  return true;
}

// Pattern bonds from k on of the screen given distinct bonds of atom (used: a
// bit per neighbour already given one).
bool screenBondsFit(const AtomScreen &screen, int k, const CtTable *ct, const CtAtom &atom,
                    const std::vector<char> &onCycle, unsigned int used) {
  if (k == screen.bondCount) return true;
  for (int j = 0; j < atom.neighbourCount; ++j) {
    if ((used >> j) & 1u) continue;
    const CtBond &bond = *atom.neighbours[j].bond;
    if (screenBondFits(screen, k, bond.simpleType, onCycle[(size_t)(&bond - ct->bonds)] != 0) &&
        screenBondsFit(screen, k + 1, ct, atom, onCycle, used | (1u << j)))
      return true;
  }
  return false;
}

// Whether atom a can be the image of the rule's screened atom (where no atom
// can, its search finds no hit): an atom of its element (or one of no
// element), whose distinct bonds take the pattern atom's bonds, each passing
// the search's quick type test, and those on a pattern cycle on a cycle too.
// Inline: the screen walks call it for every atom, and most fail at once.
inline bool screenAtomFits(const Run &run, const AtomScreen &screen, int a) {
  const CtAtom &atom = run.work->atoms[a];
  if (atom.neighbourCount < screen.bondCount) return false;
  if (atom.neighbourCount > 32) return true;
  if (screen.element != 0 && atom.atomClass == CtAtomElement && atom.classValue.number != screen.element) return false;
  const unsigned long long kinds = run.map->atomKinds[(size_t)a];
  if (atom.neighbourCount > 15 || (kinds >> (4 * kOtherBondKind)) != 0)
    return screenBondsFit(screen, 0, run.work, atom, run.map->onCycle, 0);
  for (int i = 0; i < screen.needCount; ++i)
    if (nibbleSum(kinds & screen.needKinds[i]) < screen.need[i]) return false;
  return true;
}

// Each atom's bond kind counts, from the bonds' types and cycle marks.
void countBondKinds(const CtTable *ct, const std::vector<char> &onCycle, std::vector<unsigned long long> &atomKinds) {
  atomKinds.assign((size_t)ct->atomCount, 0);
  for (int b = 0; b < ct->bondCount; ++b) {
    const unsigned long long unit = kindUnit(bondKind(ct->bonds[b].simpleType, onCycle[(size_t)b] != 0));
    atomKinds[(size_t)ct->bonds[b].atom1] += unit;
    atomKinds[(size_t)ct->bonds[b].atom2] += unit;
  }
}
// An atom fits or not by its element, which stays, and its bonds: what the
// last screen found holds for every atom none of whose bonds has changed
// since. The rule keeps an atom that fitted then (screenFit, or -1) and how
// far the atoms were looked at (screenScannedTo: those before it, screenFit
// aside, did not fit). So a screen looks again only at the ends of the bonds
// changed since (while the change log is complete), and walks on from where
// the last walk stopped only when none of them fits.
bool mayHaveHit(const Run &run, KekuleRule &rule) {
  const AtomScreen &screen = rule.screen;
  if (screen.atom < 0) return true;
  KekuleMap *map = run.map;
  const CtTable *ct = run.work;
  if (map->cycleEpoch != map->epoch) {
    markCycleBonds(ct, map->onCycle, map->cycleScratch);
    countBondKinds(ct, map->onCycle, map->atomKinds);
    map->cycleEpoch = map->epoch;
  }
  if (rule.screenEpoch != map->epoch || map->changeLog.size() != map->changes) {
    rule.screenFit = -1;
    rule.screenScannedTo = 0;
  } else {
    if (rule.screenFit >= 0) {
      const CtAtom &atom = ct->atoms[rule.screenFit];
      bool unchanged = true;
      for (int k = 0; k < atom.neighbourCount && unchanged; ++k)
        unchanged = map->bondChangedAt[(size_t)(atom.neighbours[k].bond - ct->bonds)] <= rule.screenSerial;
      if (unchanged) return true;
      rule.screenFit = -1;  // an end of a changed bond, looked at below
    }
    for (size_t i = rule.screenSerial; i < map->changeLog.size(); ++i) {
      const CtBond &bond = ct->bonds[map->changeLog[i]];
      for (int end : {bond.atom1, bond.atom2}) {
        if (end == rule.screenFit || !screenAtomFits(run, screen, end)) continue;
        if (rule.screenFit < 0) rule.screenFit = end;
        else rule.screenScannedTo = std::min(rule.screenScannedTo, end);
      }
    }
  }
  rule.screenEpoch = map->epoch;
  rule.screenSerial = map->changes;
  if (rule.screenFit >= 0) return true;
  for (int a = rule.screenScannedTo; a < ct->atomCount; ++a)
    if (screenAtomFits(run, screen, a)) {
      rule.screenFit = a;
      rule.screenScannedTo = a + 1;
      return true;
    }
  rule.screenScannedTo = ct->atomCount;
  return false;
}

// The number of used hits, or -1 on failure. index: the rule's place in its
// list.
int dbCtKekuleImplementRule(Run &run, KekuleRule &rule, RuleKind kind, CtTable *structure, size_t index) {
  KekuleMap *map = run.map;
  auto fail = [](DbSrch2Hits *hits) {
    fprintf(stderr, "Faild during SRCH2_BOND_MAPPING in dbCtKekuleImplementRule function\n");
    UTL_ERROR_PUSH();
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("dbCtKekuleImplementRule");
    return -1;
  };
  // A search with an error pending may fail where a clean one would not, so
  // only a clean search is narrowed.
  const bool inWork = structure == run.work && kind != KindOneTime;
  DbSrch2Hits *hits = nullptr;
  const bool cleanBefore = !UTL_ERROR_IS_SET();
  const int bound = rule.noHitBefore;
  bool limited = false;
  if (inWork && cleanBefore && !mayHaveHit(run, rule)) {
    forgetNoHit(rule);
    rule.noHitBefore = structure->atomCount;
    return 0;
  }
  if (inWork && bound > 0 && cleanBefore) {
    if (rule.revivalCount == 0 && rule.pendingCount == 0 && bound >= structure->atomCount) return 0;
    if (!searchNearRevivals(run, rule, structure, &hits)) return fail(nullptr);
    limited = true;
  } else if (kind == KindOneTime && run.searchedAhead) {
    hits = map->aheadHits[index];
    map->aheadHits[index] = nullptr;
  } else {
    hits = search(run, rule.compiled, structure);
  }
  if (hits == nullptr) return fail(nullptr);
  forgetNoHit(rule);
  // A search made with an error pending may miss a hit a clean one finds.
  if (inWork && cleanBefore && !hits->interrupted) {
    if (hits->hitCount == 0) rule.noHitBefore = structure->atomCount;
    else noteFirstHit(rule, firstHitRoot(rule, hits), limited ? bound : 0, map->nearRoots);
  }
  const int used = kind == KindOneTime ? hits->hitCount : (hits->hitCount > 0 ? 1 : 0);
  if (used > 0 && run.snapshot != nullptr && *run.snapshot == nullptr && !run.searchedAhead &&
      !searchAhead(run, index)) {
    *run.snapshot = DB_CT_UTL_DUP_CT(run.work, 0);
    if (*run.snapshot == nullptr || !prepare(*run.snapshot)) {
      UTL_ERROR_PUSH();
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_POP();
      return -1;
    }
  }
  int cp = map->current >= 0 ? map->stack[(size_t)map->current].number : 0;
  for (int h = 0; h < used; ++h) {
    bool decision = kind == KindControl;
    for (int c = 0; c < rule.changeCount; ++c) {
      const int bond = hits->bondMaps[h][rule.changedBonds[c] - 1];
      if (bond < 0 || !setBond(run, bond + 1, rule.newTypes[c])) return fail(hits);
      if (rule.controlPointFlag && map->stack.empty()) {
        if (!openControlPoint(run)) return fail(hits);
        cp = newestNumber(map);
        decision = true;
      }
      const int value = cp == 0 ? -1 : cp;
      const CtBond &record = run.work->bonds[bond];
      const int ends[2] = {record.atom1, record.atom2};
      for (int end : ends) map->atomCp[(size_t)end] = value;
      if (cp >= 1) {
        KekuleControlPoint &point = map->stack[(size_t)map->current];
        ++point.bondCount;
        map->bondCp[(size_t)bond] = cp;
        for (int end : ends) mergeAtom(map, end);
        if (decision && c == 0) {
          point.type = rule.newTypes[c];
          point.firstBond = bond + 1;
        }
        if (decision && c == 1) point.secondBond = bond + 1;
      }
      for (int end : ends) map->touched |= elementBitOf(run.work->atoms[end]);
      --map->remaining;
    }
  }
  DB_SRCH2_FREE_HITS(hits);
  return used;
}

void clearMarks(KekuleMap *map, bool oneTimeToo) {
  for (int kind : {KindInternal, KindRing, KindOneTime}) {
    if (kind == KindOneTime && !oneTimeToo) continue;
    for (KekuleRule &rule : map->lists[kind]) rule.mark = 0;
  }
}

// 1 when a rule applied, 0 when none, -1 on failure.
int applyList(Run &run, RuleKind kind, CtTable *structure) {
  KekuleMap *map = run.map;
  std::vector<KekuleRule> &list = map->lists[kind];
  if (map->newStructure) {
    map->mask = 0;
    for (KekuleProbe &probe : map->probes)
      if (hitOrUnknown(run, probe, structure)) map->mask |= probe.flag;
    map->maskAtStart = map->mask;
    clearMarks(map, true);
    map->stack.clear();
    map->current = -1;
    map->atomCp.assign((size_t)structure->atomCount, 0);
    map->atomGroup.assign((size_t)structure->atomCount, 0);
    map->newStructure = 0;
  } else {
    const int retry = map->touched | (list.empty() ? 0 : list[0].savedElementFlags);
    for (KekuleProbe &probe : map->probes) {
      if (!(map->mask & probe.flag) || !(retry & probe.flag)) continue;
      map->mask &= ~probe.flag;
      if (hitOrUnknown(run, probe, structure)) map->mask |= probe.flag;
    }
  }
  map->touched = 0;
  if (list.empty()) return 0;
  list[0].savedElementFlags = 0;
  const int mark = newestNumber(map) + 1;
  for (KekuleRule &rule : list) {
    if (rule.mark != 0) continue;
    if ((rule.elementFlags & map->mask) != rule.elementFlags) rule.mark = mark;
    else if (rule.conditionCompiled != nullptr &&
             hasHit(run, rule.conditionCompiled, rule.conditionKeepable, rule.conditionKept, structure) == 0)
      rule.mark = mark;
  }
  bool applied = false;
  for (size_t r = 0; r < list.size() && map->remaining > 0;) {
    KekuleRule &rule = list[r];
    if (rule.mark != 0) {
      ++r;
      continue;
    }
    CtTable *target = run.snapshot != nullptr && *run.snapshot != nullptr ? *run.snapshot : structure;
    const int used = dbCtKekuleImplementRule(run, rule, kind, target, r);
    if (used < 0) {
      if (kind == KindOneTime) dropAheadHits(map);
      return -1;
    }
    if (used == 0) {
      ++r;
      continue;
    }
    applied = true;
    if (kind == KindInternal) {
      r = 0;
    } else if (kind == KindOneTime) {
      if (map->remaining <= 0) map->remaining = aromaticCount(run.caller);
      ++r;
    } else {
      list[0].savedElementFlags = map->touched;
      return 1;
    }
  }
  list[0].savedElementFlags = map->touched;
  // Every hit was found in the snapshot, so a later hit may change a bond an
  // earlier one changed and count it again: the count is taken afresh. Hits
  // searched ahead for rules not reached are dropped.
  if (kind == KindOneTime) {
    map->remaining = aromaticCount(run.caller);
    dropAheadHits(map);
  }
  return applied ? 1 : 0;
}

bool dbCtKekuleRemoveControlPoint(Run &run, int a, int g) {
  KekuleMap *map = run.map;
  if (!map->stack.empty()) {
    int start = -1;
    if (a > 0) {
      for (int i = (int)map->stack.size() - 1; i >= 0 && start < 0; --i)
        if (map->stack[(size_t)i].group == g && map->stack[(size_t)i].number >= a) start = i;
    } else {
      start = (int)map->stack.size() - 1;
      a = map->stack.back().number;
    }
    for (int at = start; at >= 0;) {
      const KekuleControlPoint point = map->stack[(size_t)at];
      if (point.number < a) break;
      map->stack.erase(map->stack.begin() + at);
      const bool target = point.number == a;
      for (int b = 0; b < run.work->bondCount; ++b) {
        if (map->bondCp[(size_t)b] != point.number) continue;
        if (target && (b + 1 == point.firstBond || b + 1 == point.secondBond)) continue;
        map->bondCp[(size_t)b] = 0;
        map->atomCp[(size_t)run.work->bonds[b].atom1] = 0;
        map->atomCp[(size_t)run.work->bonds[b].atom2] = 0;
        if (!setBond(run, b + 1, CtBondAromatic)) {
          fprintf(stderr, "Faild during DB_CT_UTL_MOD_SIMPLE_BOND_ATTR  dbCtKekuleRemoveControlPoint function\n");
          UTL_ERROR_ADD_TRACE("dbCtKekuleRemoveControlPoint");
          return false;
        }
        ++map->remaining;
      }
      map->current = -1;
      for (int i = at - 1; i >= 0 && map->current < 0; --i)
        if (map->stack[(size_t)i].group == point.group) map->current = i;
      if (target) {
        const int n = map->current >= 0 ? map->stack[(size_t)map->current].number : -1;
        const int decided[2][2] = {{point.secondBond, point.type}, {point.firstBond, point.type == 2 ? 1 : 2}};
        for (const auto &d : decided) {
          if (d[0] == 0) continue;
          if (!setBond(run, d[0], d[1])) {
            fprintf(stderr, "Faild during DB_CT_UTL_MOD_SIMPLE_BOND_ATTR  dbCtKekuleRemoveControlPoint function\n");
            UTL_ERROR_ADD_TRACE("dbCtKekuleRemoveControlPoint");
            return false;
          }
          map->bondCp[(size_t)(d[0] - 1)] = n;
          map->atomCp[(size_t)run.work->bonds[d[0] - 1].atom1] = n;
          map->atomCp[(size_t)run.work->bonds[d[0] - 1].atom2] = n;
          if (map->current >= 0) ++map->stack[(size_t)map->current].bondCount;
        }
        break;
      }
      at = map->current;
    }
  }
  map->mask = map->maskAtStart;
  const int limit = newestNumber(map) + 1;
  for (int kind : {KindInternal, KindRing})
    for (KekuleRule &rule : map->lists[kind])
      if (rule.mark >= limit) rule.mark = 0;
  return true;
}

void dropWork(Run &run) {
  dbSrch2EngineEnd(run.map->engine);
  if (run.workIsCopy) DB_CT_DELETE_CT(run.work);
  run.work = nullptr;
}

int runFails(Run &run) {
  UTL_ERROR_PUSH();
  dropWork(run);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("DB_CT_KEKULE");
  return 0;
}

const char *nameOf(CtTable *ct) {
  for (int type : {CtCtRegId, CtCtName})
    for (int i = 0; i < ct->ctAttrCount; ++i)
      if (ct->ctAttrs[i].type == type && ct->ctAttrs[i].value.text != nullptr) return ct->ctAttrs[i].value.text;
  return "UNKNOWN regid";
}

// 1 when the fallback runs on, 0 to go to the result, -1 on failure.
int fallback(Run &run) {
  KekuleMap *map = run.map;
  map->stack.clear();
  map->current = -1;
  map->mask = map->maskAtStart;
  clearMarks(map, false);
  dropWork(run);
  run.work = map->saved;
  map->saved = nullptr;
  run.workIsCopy = true;
  forgetNoHits(map);
  if (!prepareWork(run)) return -1;
  const int nitrogen = fiveRingNitrogen(run.work);
  if (nitrogen < 0) return 0;
  const CtAtom &atom = run.work->atoms[nitrogen];
  const int bonds[2] = {(int)(atom.neighbours[0].bond - run.work->bonds),
                        (int)(atom.neighbours[1].bond - run.work->bonds)};
  for (int b : bonds)
    if (!setBond(run, b + 1, CtBondSingle)) {
      UTL_ERROR_CLEAR();
      return 0;
    }
  map->remaining = aromaticCount(run.work);
  return 1;
}

int kekuleSteps(Run &run, CtTable *&snapshot);

int kekuleRun(KekuleMap *map, CtTable *ct) {
  if (!map->loaded && !DB_CT_KEKULE_INIT_MAP(map, nullptr, nullptr)) {
    UTL_ERROR_ADD_TRACE("DB_CT_KEKULE");
    return 0;
  }
  map->remaining = 0;
  if (ct == nullptr) return 1;
  map->remaining = aromaticCount(ct);
  if (map->remaining == 0) return 1;
  Run run = {map, ct, ct, false, nullptr};
  CtTable *snapshot = nullptr;
  return utlGuardAllocElse(
      "DB_CT_KEKULE", [&] { return kekuleSteps(run, snapshot); },
      [&] {
        UTL_ERROR_PUSH();
        DB_CT_DELETE_CT(snapshot);
        UTL_ERROR_POP();
        dropAheadHits(map);
        return runFails(run);
      });
}

// Steps 4 onwards of a run on a table with aromatic bonds; snapshot is the
// caller's so that a throw can release it.
int kekuleSteps(Run &run, CtTable *&snapshot) {
  KekuleMap *map = run.map;
  CtTable *ct = run.caller;
  int *freeValences = nullptr, allFilled = 0;
  if (!DB_CT_UTL_VALENCES_ARE_FILLED(ct, &freeValences, &allFilled)) return runFails(run);
  if (!allFilled) {
    int *atomMap = nullptr;
    run.work = DB_CT_UTL_COPY_CT(ct, 0, nullptr, &atomMap, 0);
    if (run.work == nullptr) return runFails(run);
    run.workIsCopy = true;
    if (!DB_CT_UTL_FILL_VALENCES(run.work)) return runFails(run);
  }
  if (!prepareWork(run)) return runFails(run);
  forgetNoHits(map);
  map->newStructure = 1;
  run.snapshot = &snapshot;
  const int once = applyList(run, KindOneTime, run.work);
  run.snapshot = nullptr;
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(snapshot);
  snapshot = nullptr;
  UTL_ERROR_POP();
  if (once < 0) return runFails(run);
  int undoSteps = 0, a = 0;
  for (;;) {
    while (map->remaining > 0) {
      if (applyList(run, KindInternal, run.work) < 0) return runFails(run);
      const int ring = applyList(run, KindRing, run.work);
      if (ring < 0) return runFails(run);
      if (ring == 0) break;
    }
    if (aromaticCount(run.work) > 0) {
      if (!openControlPoint(run)) {
        utlAllocFailed("DB_CT_KEKULE");
        return runFails(run);
      }
      const int control = applyList(run, KindControl, run.work);
      if (control < 0) return runFails(run);
      if (control > 0) continue;
      if (!dbCtKekuleRemoveControlPoint(run, 0, 0)) return runFails(run);
    }
    int g = 0;
    if (aromaticCount(run.work) > 0 && map->current >= 0) {
      a = 0;
    } else {
      a = 0;
      for (int atom = 0; atom < run.work->atomCount && a == 0; ++atom) {
        if (map->atomCp[(size_t)atom] == 0) continue;
        int freeValence = 0;
        if (DB_CT_VALIDATE_ATOM(run.work, &run.work->atoms[atom], nullptr, &freeValence) == 0 && freeValence <= 0) {
          a = map->atomCp[(size_t)atom];
          g = map->atomGroup[(size_t)atom];
        }
      }
      UTL_ERROR_CLEAR();
      if (a <= 0) {
        if (a < 0 && map->saved != nullptr) {
          const int fell = fallback(run);
          if (fell < 0) return runFails(run);
          if (fell > 0) continue;
        }
        break;
      }
    }
    ++undoSteps;
    if (!dbCtKekuleRemoveControlPoint(run, a, g)) return runFails(run);
    if (undoSteps > 10) break;
  }
  const char *code = nullptr, *message = nullptr;
  if (aromaticCount(run.work) > 0) {
    code = "AROMATIC BONDS NOT PROCESSED";
    message = "Not all bonds converted to kekule form";
  } else if (a != 0) {
    code = "INVALID_OUTPUT_VALENCES";
    message = "No valid valences form can be found";
  }
  if (code != nullptr) {
    UTL_ERROR_SET("DB_CT", "KEKULE", "ERROR", code, "DB_CT_KEKULE");
    UTL_ERROR_SET_MESSAGE(message);
    fprintf(stderr, "%s in DB_CT_KEKULE for %s.\n", message, nameOf(ct));
    return runFails(run);
  }
  dropWork(run);
  return 1;
}

}  // namespace

extern "C" {

KPX_API KekuleMap *DB_CT_KEKULE_NEWMAP(void) {
  KekuleMap *map = nullptr;
  return utlGuardAllocElse(
      "DB_CT_KEKULE_NEWMAP",
      [&] {
        map = new KekuleMap;
        map->allHits.compareCharges = 1;
        map->allHits.genericMatching = 1;
        map->allHits.markushExpansion = 2;
        map->oneHit = map->allHits;
        map->oneHit.maxHits = 1;
        const char *probes[3] = {"N:Any", "P:Any", "S:Any"};
        for (int p = 0; p < 3; ++p) {
          map->probes[p] = KekuleProbe();
          map->probes[p].text = probes[p];
        }
        for (const BuiltIn &b : kBuiltIns) {
          KekuleRule rule;
          rule.first = b.first;
          rule.builtIn = true;
          for (const auto &change : b.changes)
            if (change[0] != 0) {
              rule.changedBonds[rule.changeCount] = change[0];
              rule.newTypes[rule.changeCount++] = change[1];
            }
          if (b.condition != nullptr) {
            rule.condition = b.condition;
            rule.conditionFlag = kConditionFlag;
          }
          rule.elementFlags = b.elements;
          rule.controlPointFlag = b.controlPoint;
          map->lists[b.kind].push_back(rule);
        }
        map->engine = dbSrch2EngineNew();
        if (map->engine != nullptr) return map;
        delete map;
        UTL_ERROR_ADD_TRACE("DB_CT_KEKULE_NEWMAP");
        return (KekuleMap *)nullptr;
      },
      [&]() -> KekuleMap * {
        delete map;
        return nullptr;
      });
}

KPX_API int DB_CT_KEKULE_DELMAP(KekuleMap *map) {
  if (map == nullptr) return 0;
  releaseRules(map, false);
  releaseProbes(map);
  DB_CT_DELETE_CT(map->saved);
  dbSrch2EngineFree(map->engine);
  if (map == defaultMap) defaultMap = nullptr;
  delete map;
  return 1;
}

KPX_API int DB_CT_KEKULE_INIT_MAP(KekuleMap *map, const char *fileName, DbSrch2SrchCtrl *) {
  if (map == nullptr) return 0;
  return utlGuardAlloc("DB_CT_KEKULE_INIT_MAP", 0, [&] { return loadMap(map, fileName); });
}

KPX_API int DB_CT_KEKULE_INIT(const char *fileName, DbSrch2SrchCtrl *ctrl) {
  if (defaultMap == nullptr) defaultMap = DB_CT_KEKULE_NEWMAP();
  if (defaultMap == nullptr) return 0;
  return DB_CT_KEKULE_INIT_MAP(defaultMap, fileName, ctrl);
}

KPX_API int DB_CT_KEKULE_MAP(KekuleMap *map, CtTable *ct) {
  if (map == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_KEKULE");
    return 0;
  }
  return utlGuardAlloc("DB_CT_KEKULE", 0, [&] { return kekuleRun(map, ct); });
}

KPX_API int DB_CT_KEKULE(CtTable *ct) {
  if (defaultMap == nullptr) defaultMap = DB_CT_KEKULE_NEWMAP();
  if (defaultMap == nullptr) return 0;
  return DB_CT_KEKULE_MAP(defaultMap, ct);
}

}  // extern "C"
