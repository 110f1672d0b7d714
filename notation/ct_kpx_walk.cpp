// KPX generator: the output buffer, the depth-first walk and the components of compound CTs.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <string.h>

#include "kpxchem/perception.h"

static int dbCtKpxGenRxnComponent(CtTable *component);

extern "C" {
// Points into the hType array of the current walk: dbCtKpxGrowTree sets it, dbCtKpxReleaseWalk
// nulls it. It must not be held across either call.
KPX_API int *h_type_flag = nullptr;
}

// One state for the whole process, built on the first call. The buffer, the walk and the mode
// switches all live in it, so two generations cannot run side by side.
KpxGenState &dbCtKpxSt() {
  static UtlLifelong<KpxGenState> state;
  return state.object;
}

// ---- Output buffer -------------------------------------------------------------------------

int dbCtKpxGenerateCatN(const char *text, size_t n) {
  // An empty append succeeds without allocating, so the buffer text may still be null after a
  // successful call.
  if (text == nullptr || n == 0) return 1;
  KpxGenOutputBuffer &out = dbCtKpxSt().out;
  size_t length = out.length + n;
  // The test is >= because the closing zero needs a byte too: 128 characters do not fit a capacity
  // of 128 and move it to 256.
  if (length >= out.capacity) {
    size_t capacity = out.capacity;
    // Doubling needs a start above zero or the loop would not end. A first append of 300 bytes
    // goes 128, 256, 512.
    if (capacity == 0) capacity = 128;
    while (length >= capacity) capacity *= 2;
    char *block = out.text == nullptr ? (char *)UTL_DMEM_CALLOC(capacity, 1, __FILE__, __LINE__)
                                      : (char *)UTL_DMEM_REALLOC(out.text, capacity, __FILE__, __LINE__);
    // Failed growth drops the whole text, not only the new piece: the old block is freed and the
    // buffer is empty again. A caller must give up here, since going on would start a text without
    // its beginning.
    if (block == nullptr) {
      UTL_ERROR_PUSH();
      UTL_DMEM_FREE(out.text, __FILE__, __LINE__);
      UTL_ERROR_POP();
      out.text = nullptr;
      out.length = out.capacity = 0;
      UTL_ERROR_ADD_TRACE("dbCtKpxGenerateCat");
      return 0;
    }
    out.text = block;
    out.capacity = capacity;
  }
  // The source must not lie inside this buffer, because the growth above may have moved the block.
  memcpy(out.text + out.length, text, n);
  out.text[length] = '\0';
  out.length = length;
  return 1;
}

int dbCtKpxGenerateCat(const char *text) { return text == nullptr ? 1 : dbCtKpxGenerateCatN(text, strlen(text)); }

int dbCtKpxGenerateInt(int value) {
  // Written by hand: numbers are frequent in the text, and the formatted
  // print costs more than all the rest of a short number's writing.
  char digits[16];
  char *end = digits + sizeof digits, *p = end;
  // Negating as unsigned keeps the lowest int in range: -2147483648 gives the magnitude
  // 2147483648, which an int cannot hold.
  unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
  // Digits are filled from the end backwards. The body runs once before the test, so 0 is written
  // as "0".
  do {
    *--p = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  if (!dbCtKpxGenerateCatN(p, (size_t)(end - p))) {
    UTL_ERROR_ADD_TRACE("dbCtKpxGenerateInt");
    return 0;
  }
  return 1;
}

// Forgets the block without freeing it. That is right for a buffer whose text has been handed
// over; a text still owned here has to go through dbCtKpxBufferDiscard.
void dbCtKpxBufferStart() {
  KpxGenOutputBuffer &out = dbCtKpxSt().out;
  out.text = nullptr;
  out.length = out.capacity = 0;
}

void dbCtKpxBufferDiscard() {
  KpxGenOutputBuffer &out = dbCtKpxSt().out;
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(out.text, __FILE__, __LINE__);
  UTL_ERROR_POP();
  dbCtKpxBufferStart();
}

// Only shortens: a length at or past the end is ignored. The capacity stays for later appends.
void dbCtKpxBufferTruncate(size_t length) {
  KpxGenOutputBuffer &out = dbCtKpxSt().out;
  if (out.text == nullptr || length >= out.length) return;
  out.length = length;
  out.text[length] = '\0';
}

// Appends the text first, which makes room and sets the closing zero, then shifts the tail over
// it. "XY" at 2 in "abcd": "abcdXY", then "cd" moves to 4 giving "abcdcd", then "abXYcd". The
// position must not exceed the length before the call.
int dbCtKpxBufferInsert(size_t position, const char *text) {
  const size_t n = strlen(text);
  if (!dbCtKpxGenerateCatN(text, n)) return 0;
  KpxGenOutputBuffer &out = dbCtKpxSt().out;
  // out.length already includes the n new bytes, so they are subtracted to get the size of the old
  // tail.
  memmove(out.text + position + n, out.text + position, out.length - n - position);
  memcpy(out.text + position, text, n);
  return 1;
}

// The caller takes over the block; the next append starts a new one. The result is null when
// nothing was written.
char *dbCtKpxBufferRelease() {
  char *text = dbCtKpxSt().out.text;
  dbCtKpxBufferStart();
  return text;
}

// Positions count from 0. The bound is the atom count of the last walk, not the array size,
// because the array only grows and may hold entries of a larger earlier CT.
int dbCtKpxOutputPosition(int atom) {
  const KpxGenState &s = dbCtKpxSt();
  return atom >= 0 && atom < s.walkAtomCount ? s.atomToPos[(size_t)atom] : -1;
}

// ---- The walk ------------------------------------------------------------------------------

void dbCtKpxReleaseWalk() {
  KpxGenState &s = dbCtKpxSt();
  s.events.clear();
  s.hType.clear();
  s.foldedH.clear();
  s.treeChildren.clear();
  s.branchCounter.clear();
  s.closureTarget.clear();
  s.bondEvent.clear();
  s.current = nullptr;
  h_type_flag = nullptr;
}

namespace {

int firstStereoValue(const CtBond *bond) {
  if ((bond->presenceMask & CtBondStereo) == 0) return 0;
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == CtBondStereo) return bond->attrs[i].value.i;
  return 0;
}

// Changes the same entry that firstStereoValue reads, and adds none when the bond has no stereo
// entry.
void setFirstStereoValue(CtBond *bond, int value) {
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == CtBondStereo) {
      bond->attrs[i].value.i = value;
      return;
    }
}

// Decides whether a hydrogen can be written as part of its neighbour. Anything the shorthand would
// lose, such as a map number or a reaction centre on the bond, forces it to be an atom. In H2 each
// neighbour is itself hydrogen, so both are written and neither disappears.
bool foldable(const CtTable *ct, const CtAtom &h) {
  if (h.atomClass != CtAtomElement || h.classValue.number != 1) return false;
  if (h.expression != nullptr || h.mapNumber != 0 || h.neighbourCount != 1) return false;
  const CtNeighbour &nb = h.neighbours[0];
  if (nb.bond == nullptr || DB_CT_BONDP_ATTR_EXISTS(nb.bond, CtBondReactionCenter)) return false;
  // Shorthand reads back as a plain single bond: any other bond must be written.
  if (nb.bond->simpleType != CtBondMaskSingle) return false;
  const CtAtom &other = ct->atoms[nb.neighbour];
  return other.atomClass == CtAtomElement && other.classValue.number != 1;
}

// The depth-first step, run with an explicit stack so that long chains cannot exhaust the
// machine stack; the events come out as the recursive form would make them.
void growFrom(CtTable *ct, int root, std::vector<char> &visited, std::vector<char> &bondUsed) {
  KpxGenState &s = dbCtKpxSt();
  struct Frame {
    int atom;
    int next;
  };
  // Being static, the stack allows one growFrom at a time; clearing it also drops what an
  // interrupted walk may have left.
  static std::vector<Frame> stack;  // kept between walks: repeated walks allocate nothing
  stack.clear();
  // Closures are recorded on entry, before any child, so they follow their atom directly in the
  // text. In a ring 0-1-2, entering 2 finds 0 visited over an unused bond: the events are fragment
  // 0, tree 1, tree 2, closure to 0.
  auto enter = [&](int x) {
    const CtAtom &atom = ct->atoms[x];
    const bool stereoParent = atom.neighbourCount == 2 || atom.neighbourCount == 3;
    for (int n = 0; n < atom.neighbourCount; ++n) {
      const CtNeighbour &nb = atom.neighbours[n];
      const size_t b = (size_t)(nb.bond - ct->bonds);
      // The bond the walk came in by is already marked used, which keeps an atom from closing a
      // ring back to its own parent.
      if (!visited[(size_t)nb.neighbour] || s.hType[(size_t)nb.neighbour] == KpxHFolded || bondUsed[b]) continue;
      s.events.push_back({KpxEventClosure, nb.neighbour, 0, x, stereoParent ? firstStereoValue(nb.bond) : 0, nb.bond});
      bondUsed[b] = 1;
    }
    stack.push_back({x, 0});
  };
  enter(root);
  while (!stack.empty()) {
    Frame &f = stack.back();
    const CtAtom &atom = ct->atoms[f.atom];
    if (f.next >= atom.neighbourCount) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the child is entered, so the frame resumes with the following
    // neighbour once the child's subtree is done.
    const CtNeighbour &nb = atom.neighbours[f.next++];
    if (visited[(size_t)nb.neighbour]) continue;
    const bool stereoParent = atom.neighbourCount == 2 || atom.neighbourCount == 3;
    s.events.push_back({KpxEventTree, nb.neighbour, 0, f.atom, stereoParent ? firstStereoValue(nb.bond) : 0, nb.bond});
    // Both marks must be set before enter, which would otherwise record the bond just taken as a
    // ring closure.
    visited[(size_t)nb.neighbour] = 1;
    bondUsed[(size_t)(nb.bond - ct->bonds)] = 1;
    enter(nb.neighbour);  // may move the stack: f is not used after this
  }
}

// Turns N and I of double bonds to the written orientation, noting what to put back.
void orientStereo(CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  for (KpxGenTreeEvent &e : s.events) {
    if (e.stereo == 0 || e.kind == KpxEventFragment) continue;
    int pairA[2], pairB[2];
    // A bond whose end atoms cannot be found keeps its value, and the walk goes on.
    if (!DB_CT_UTL_GET_STEREO_ATOMS(ct, e.parent, e.atom, pairA, pairB)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    // Attachment points of a Markush part (ids from the atom count on) keep their ids, which
    // sort after every position.
    for (int i = 0; i < 2; ++i) {
      if (pairA[i] >= 0 && pairA[i] < ct->atomCount) pairA[i] = dbCtKpxOutputPosition(pairA[i]);
      if (pairB[i] >= 0 && pairB[i] < ct->atomCount) pairB[i] = dbCtKpxOutputPosition(pairB[i]);
    }
    if (!DB_CT_UTL_IS_STEREO_INVERTED(pairA, pairB)) continue;
    e.restore = e.stereo;
    int turned = e.stereo == CtBondStereoI ? CtBondStereoN : e.stereo == CtBondStereoN ? CtBondStereoI : e.stereo;
    setFirstStereoValue(e.bond, turned);
  }
}

}  // namespace

int dbCtKpxGrowTree(CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  dbCtKpxReleaseWalk();
  const size_t n = (size_t)ct->atomCount;
  bool grown = utlGuardAllocElse(
      "dbCtKpxGrowTree",
      [&] {
        size_t neighbourSum = 0;
        for (size_t a = 0; a < n; ++a) neighbourSum += ct->atoms[a].neighbourCount;
        // One fragment or tree event per walked atom and at most one closure per bond: a six-ring
        // reserves 12 and uses 7.
        s.events.reserve(n + neighbourSum / 2);
        s.hType.assign(n, KpxHNone);
        s.foldedH.assign(n, 0);
        std::vector<char> &visited = s.visited, &bondUsed = s.bondUsed;
        visited.assign(n, 0);
        bondUsed.assign((size_t)ct->bondCount, 0);
        h_type_flag = s.hType.data();

        // Hydrogens are settled before the walk starts. Folded ones count as visited with their
        // bond used, so the walk passes them by and they survive only as a count on their
        // neighbour.
        for (size_t a = 0; a < n; ++a) {
          const CtAtom &atom = ct->atoms[a];
          if (atom.atomClass != CtAtomElement || atom.classValue.number != 1) continue;
          if (!foldable(ct, atom)) {
            s.hType[a] = KpxHAtom;
            continue;
          }
          const CtNeighbour &nb = atom.neighbours[0];
          visited[a] = 1;
          s.hType[a] = KpxHFolded;
          s.foldedH[(size_t)nb.neighbour]++;
          bondUsed[(size_t)(nb.bond - ct->bonds)] = 1;
        }
        // Each atom still unvisited starts a new fragment, so every fragment is rooted at its
        // lowest unfolded atom index.
        for (size_t a = 0; a < n; ++a) {
          if (visited[a]) continue;
          s.events.push_back({KpxEventFragment, (int)a, 0, -1, 0, nullptr});
          visited[a] = 1;
          growFrom(ct, (int)a, visited, bondUsed);
        }

        if (s.atomToPos.size() < n) {
          s.atomToPos.resize(n);
          s.posToAtom.resize(n);
          s.posToSerial.resize(n);
        }
        std::fill(s.atomToPos.begin(), s.atomToPos.begin() + (long)n, -1);
        s.walkAtomCount = (int)n;
        return true;
      },
      [&] {
        dbCtKpxReleaseWalk();
        UTL_ERROR_ADD_TRACE("dbCtKpxGrowTree");
        return false;
      });
  if (!grown) return 0;

  // Positions follow the text, with folded hydrogens right after their atom. For methanol with C
  // 0, O 1, hydrogens 2 to 4 on C and 5 on O, C gets 0, its hydrogens 1 to 3, O 4 and the last
  // hydrogen 5.
  int next = 0;
  auto number = [&](int atom) {
    s.atomToPos[(size_t)atom] = next;
    // posToAtom holds atom numbers from 1, while atomToPos is indexed from 0.
    s.posToAtom[(size_t)next] = atom + 1;
    s.posToSerial[(size_t)next] = ct->atoms[atom].serial;
    ++next;
  };
  for (const KpxGenTreeEvent &e : s.events) {
    // A closure names an atom that an earlier event has already numbered.
    if (s.atomToPos[(size_t)e.atom] >= 0) continue;
    number(e.atom);
    const CtAtom &atom = ct->atoms[e.atom];
    for (int k = 0; k < atom.neighbourCount; ++k) {
      int h = atom.neighbours[k].neighbour;
      if (s.hType[(size_t)h] == KpxHFolded && s.atomToPos[(size_t)h] < 0) number(h);
    }
  }
  orientStereo(ct);
  return 1;
}

// Must run before the events are cleared, since they hold the only record of the original values.
// Zeroing restore makes a second call harmless.
void dbCtKpxRestoreStereo() {
  for (KpxGenTreeEvent &e : dbCtKpxSt().events)
    if (e.restore != 0) {
      setFirstStereoValue(e.bond, e.restore);
      e.restore = 0;
    }
}

namespace {

int writeEvents(CtTable *ct, const KpxWalkEmitter &emitter) {
  KpxGenState &s = dbCtKpxSt();
  for (size_t i = 0; i < s.events.size(); ++i) {
    const KpxGenTreeEvent &e = s.events[i];
    // Lets the emitter's callbacks reach the event through the state; kpxBond, for one, does not
    // pass it on.
    s.current = &e;
    switch (e.kind) {
      case KpxEventFragment:
        if (i > 0 && !emitter.text(".", 1)) return 0;
        if (!emitter.atom(e.atom, ct)) return 0;
        break;
      // All children but the last are put in parentheses. With three children the first writes
      // "(", the second ")(" and the last ")", giving A(B)(C)D. This works because a child's whole
      // subtree is written before its next sibling.
      case KpxEventTree: {
        int &counter = s.branchCounter[(size_t)e.parent];
        if (counter != 0 && !emitter.text(")", 1)) return 0;
        ++counter;
        if (counter < s.treeChildren[(size_t)e.parent] && !emitter.text("(", 1)) return 0;
        if (!emitter.bond(e, ct) || !emitter.atom(e.atom, ct)) return 0;
        break;
      }
      default:
        if (!emitter.bond(e, ct) || !emitter.closure(e)) return 0;
        break;
    }
  }
  return 1;
}

}  // namespace

// Needs the events of dbCtKpxGrowTree for this same CT, as atoms and bonds are looked up by index.
int dbCtKpxWriteEvents(CtTable *ct, const KpxWalkEmitter &emitter) {
  KpxGenState &s = dbCtKpxSt();
  bool sized = utlGuardAlloc(emitter.name, false, [&] {
    // The scratch arrays keep their capacity from call to call.
    const size_t n = (size_t)ct->atomCount;
    s.treeChildren.assign(n, 0);
    s.branchCounter.assign(n, 0);
    s.closureTarget.assign(n, 0);
    s.bondEvent.assign((size_t)ct->bondCount, -1);
    return true;
  });
  if (!sized) return 0;
  // A full pass before writing: the first child must know whether siblings follow, and a closure's
  // target is written before the closure is reached. Bonds without an event, such as those of
  // folded hydrogens, keep -1.
  for (size_t i = 0; i < s.events.size(); ++i) {
    const KpxGenTreeEvent &e = s.events[i];
    if (e.kind == KpxEventTree) s.treeChildren[(size_t)e.parent]++;
    if (e.kind == KpxEventClosure) s.closureTarget[(size_t)e.atom] = 1;
    if (e.bond != nullptr) s.bondEvent[(size_t)(e.bond - ct->bonds)] = (int)i;
  }
  const int ok = writeEvents(ct, emitter);
  s.current = nullptr;
  return ok;
}

// The stereo values are put back on failure as well, so the caller's CT does not stay turned. If
// growing fails, no bond has been turned yet.
int dbCtKpxWriteWalk(CtTable *ct, const KpxWalkEmitter &emitter) {
  const int ok = dbCtKpxGrowTree(ct) && dbCtKpxWriteEvents(ct, emitter);
  dbCtKpxRestoreStereo();
  return ok;
}

// References count from 1: an atom at position 0 is written "@1".
int dbCtKpxGenClosureRef(const KpxGenTreeEvent &e) {
  return dbCtKpxGenerateCat("@") && dbCtKpxGenerateInt(dbCtKpxOutputPosition(e.atom) + 1);
}

namespace {

int kpxBond(const KpxGenTreeEvent &, CtTable *ct) { return dbCtKpxGenerateBond(ct); }

const KpxWalkEmitter kpxEmitter = {"dbCtKpxGenerateCt", dbCtKpxGenerateCatN, dbCtKpxGenerateAtom, kpxBond,
                                   dbCtKpxGenClosureRef};

bool isCompound(const CtTable *ct) { return ct->children != nullptr && ct->kind == CtTypeCompound; }

}  // namespace

int dbCtKpxGenerateCt(CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  // Set again at every level, so while a component is written this is the component's id and not
  // its parent's.
  s.mapCtId = ct->id;
  if (isCompound(ct)) {
    // A negative reactantCount marks a compound that is not a reaction; zero is a reaction with
    // products only.
    const bool reaction = ct->reactantCount >= 0;
    if (reaction) {
      if (s.mode == KpxGenFull && !dbCtKpxGenerateCtAttrs(ct, KpxAttrSelection{KpxAttrCompoundOnly, ~0u, 0, 0, 1, 0}))
        goto fail;
    } else {
      if (!dbCtKpxGenerateCat("<") ||
          !dbCtKpxGenerateCtAttrs(ct, KpxAttrSelection{KpxAttrCompoundOnly, ~0u, 0, 0, 0, 0}) ||
          !dbCtKpxGenerateCat(">"))
        goto fail;
    }
    for (int i = 0; i < ct->childCount; ++i)
      if (ct->children[i] != nullptr && !dbCtKpxGenRxnComponent(ct->children[i])) goto fail;
    return 1;
  }
  // The leading attribute block of a single CT or component. It is left out for reaction
  // components in the reduced modes.
  if (s.compoundSwitch && !(s.isReaction && s.mode != KpxGenFull) &&
      !dbCtKpxGenerateCtAttrs(ct, KpxAttrSelection{KpxAttrCompoundOnly, ~0u, 0, 0, 1, 0}))
    goto fail;
  if (ct->atomCount == 0) {
    // A reaction without parts is read from "->" alone and written as it.
    const bool emptyReaction = !s.isReaction && ct->reactantCount >= 0 && ct->childCount == 0;
    if (emptyReaction && !dbCtKpxGenerateCat("->")) goto fail;
    return 1;
  }
  if (!dbCtKpxWriteWalk(ct, kpxEmitter)) goto fail;
  if (!dbCtKpxResetNameSpace()) goto fail;
  return 1;
fail:
  dbCtKpxSt().current = nullptr;
  UTL_ERROR_ADD_TRACE("dbCtKpxGenerateCt");
  return 0;
}

static int dbCtKpxGenRxnComponent(CtTable *component) {
  KpxGenState &s = dbCtKpxSt();
  // Without reactants no component can trigger the arrow below, so it is written before the first
  // one.
  if (s.isReaction && s.reactantCount == 0 && s.componentCounter == 0 && !dbCtKpxGenerateCat("->")) return 0;
  if (!dbCtKpxGenerateCt(component)) return 0;
  if (s.isReaction) {
    s.componentCounter++;
    const int reduced = s.mode != KpxGenFull;
    // The reader marks a component's reaction and registry ids compound; unless the compound
    // switch wrote them in a leading block already, they belong here or they would be lost.
    const int kinds = s.compoundSwitch ? KpxAttrPlainOnly : KpxAttrAll;
    if (!dbCtKpxGenerateCtAttrs(component, KpxAttrSelection{kinds, ~0u, reduced, reduced, 1, 0})) return 0;
    // The separator depends on how many components are done. Two reactants of three components
    // give "+" after the first, "->" after the second and nothing after the third: A+B->C.
    if (s.componentCounter == s.reactantCount) return dbCtKpxGenerateCat("->");
    if (s.componentCounter < s.childCount) return dbCtKpxGenerateCat("+");
    return 1;
  }
  return dbCtKpxGenerateCat("<") &&
         dbCtKpxGenerateCtAttrs(component, KpxAttrSelection{KpxAttrPlainOnly, ~0u, 0, 0, 0, 0}) &&
         dbCtKpxGenerateCat(">");
}
