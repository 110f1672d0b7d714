// SMILES writer. The walk is its own (hydrogen folding and child order differ from KPX), so it
// fills the KPX generator's event list itself and lets the shared event loop write it, with the
// ring closures written with their atoms. Per-atom arrays and the closure table are module state.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "kpxchem/perception.h"

namespace {

// Writes a CT as SMILES text and, in the other direction, turns direction marks per bond into
// stereo entries. A depth-first walk first records tree events and ring closures. An optional pass
// then gives the bonds "/" and "\" marks, and the shared event loop finally calls back here for
// each atom and bond. The text can only start once the walk is complete, because an atom that
// opens a ring needs a closure that is found later, at the other end. All passes share one
// module-wide state object, which is refilled for each CT.
enum { SmilesNoStereo = 0, SmilesMarks = 1, SmilesCip = 2 };
enum { HNone = 0, HAtom = 1, HFolded = 2 };
enum { MarkNone = 0, MarkBackslash = 1, MarkSlash = 2 };

struct SmilesClosure {
  int opening;  // written earlier
  int closing;
  CtBond *bond;
};

struct SmilesState {
  // Decides which stereo reaches the text: none, direction marks with "@" signs, or the labels in
  // curly braces.
  int mode = SmilesNoStereo;
  std::vector<char> visited;
  std::vector<int> hState;
  std::vector<int> foldedH;
  // Position in the walk, -1 until reached. It tells which end of a ring bond comes first in the
  // text.
  std::vector<int> outPos;
  std::vector<char> aromatic;
  std::vector<char> closureFlag;
  // Index i also fixes the number in the text: the first 99 entries are written as i + 1, so
  // entries must not be reordered after the walk.
  std::vector<SmilesClosure> closures;
  std::vector<size_t> written;  // closures of the atom being written, in text order
  // Past the 99 numbers SMILES has, a closure takes the number of one of the
  // first 99 that has closed already (those are never written again).
  std::vector<int> closureNumber;  // per closure from the 100th on, 0 until opened
  std::vector<char> numberFree;    // per number 1..99: its first closure closed, no later one open
  int nextPos = 0;
  // direction marks per bond, and the spare slot of a missing neighbour at the end
  std::vector<int> marks;
  // Marks with the same group id depend on each other and may only be flipped together. 0 means
  // the bond has no mark yet.
  std::vector<int> groups;
};

// One object serves all calls and outlives them, so a run must reset whatever an earlier molecule
// left in it.
SmilesState &smilesSt() {
  static UtlLifelong<SmilesState> state;
  return state.object;
}

// The codes are bits of the presence mask, which spares the scan when the attribute is absent.
// With several entries the last one wins. Absent reads as 0, just like a stored 0.
int lastAtomValue(const CtAtom &atom, int code) {
  if ((atom.presenceMask & (unsigned int)code) == 0) return 0;
  for (int i = atom.attrCount - 1; i >= 0; --i)
    if (atom.attrs[i].code == code) return atom.attrs[i].value.i;
  return 0;
}

int lastBondValue(const CtBond *bond, int code) {
  if ((bond->presenceMask & (unsigned int)code) == 0) return 0;
  for (int i = bond->attrCount - 1; i >= 0; --i)
    if (bond->attrs[i].code == code) return bond->attrs[i].value.i;
  return 0;
}

// Unlike lastBondValue this takes the first entry, and returns it by pointer so that a caller can
// overwrite the value in place.
CtBondAttr *firstBondEntry(CtBond *bond, int code) {
  if ((bond->presenceMask & (unsigned int)code) == 0) return nullptr;
  for (int i = 0; i < bond->attrCount; ++i)
    if (bond->attrs[i].code == code) return &bond->attrs[i];
  return nullptr;
}

// Type terms of simple bonds live in the simple type mask; stored entries are the others.
int bondTypeTerm(const CtBond *bond) {
  for (int i = bond->attrCount - 1; i >= 0; --i)
    if (bond->attrs[i].code == CtBondTypeTerm) return bond->attrs[i].value.i;
  return DB_CT_TRANSLATE_SIMPLE_BOND(bond->simpleType);
}

bool isElement(const CtAtom &atom, int z) { return atom.atomClass == CtAtomElement && atom.classValue.number == z; }

bool isParityCentre(const CtAtom &atom) {
  const int value = lastAtomValue(atom, CtAtomChirality);
  return value == CtChiralityN || value == CtChiralityI;
}

int dbCtSmilesGenerateCat(const char *text) {
  if (dbCtKpxGenerateCat(text)) return 1;
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateCat");
  return 0;
}

int smilesText(const char *text, size_t n) {
  if (dbCtKpxGenerateCatN(text, n)) return 1;
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateCat");
  return 0;
}

int dbCtSmilesGenerateInt(int value) {
  if (dbCtKpxGenerateInt(value)) return 1;
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateInt");
  return 0;
}

// ---- Walk ------------------------------------------------------------------------------------

void dbCtSmilesGrowTreeChildren(CtTable *ct, int x, int parent) {
  SmilesState &m = smilesSt();
  KpxGenState &s = dbCtKpxSt();
  const CtAtom &atom = ct->atoms[x];
  // Runs before any child is walked, so a visited neighbour other than the parent is an earlier
  // atom and the bond to it closes a ring. As the earlier end had not seen this atom when it was
  // scanned, the bond is recorded once, from its later end.
  for (int k = 0; k < atom.neighbourCount; ++k) {
    const CtNeighbour &nb = atom.neighbours[k];
    const size_t y = (size_t)nb.neighbour;
    if (!m.visited[y] || m.hState[y] == HFolded || m.outPos[y] >= m.outPos[(size_t)x] || nb.neighbour == parent)
      continue;
    m.closures.push_back({nb.neighbour, x, nb.bond});
    m.closureFlag[y] = m.closureFlag[(size_t)x] = 1;
  }
  for (int k = 0; k < atom.neighbourCount; ++k) {
    const size_t y = (size_t)atom.neighbours[k].neighbour;
    if (m.hState[y] == HFolded && m.outPos[y] < 0) m.outPos[y] = m.nextPos++;
  }
  const bool chiral = isParityCentre(atom);
  // The neighbours are scanned afresh for each child, because the recursive call may have reached
  // another neighbour of this atom through a ring.
  for (;;) {
    int chosen = -1;
    for (int k = 0; k < atom.neighbourCount; ++k) {
      const CtNeighbour &nb = atom.neighbours[k];
      if (m.visited[(size_t)nb.neighbour]) continue;
      // An ordinary atom takes its first unvisited neighbour unless that bond has type term 1 and
      // a later one is higher: with terms 1, 2, 1 the second neighbour is walked first. A parity
      // centre keeps plain neighbour order.
      if (chosen < 0 || bondTypeTerm(nb.bond) > bondTypeTerm(atom.neighbours[chosen].bond)) chosen = k;
      if (chiral || bondTypeTerm(atom.neighbours[chosen].bond) != 1) break;
    }
    if (chosen < 0) return;
    const CtNeighbour &nb = atom.neighbours[chosen];
    s.events.push_back({KpxEventTree, nb.neighbour, 0, x, 0, nb.bond});
    m.visited[(size_t)nb.neighbour] = 1;
    m.outPos[(size_t)nb.neighbour] = m.nextPos++;
    dbCtSmilesGrowTreeChildren(ct, nb.neighbour, x);
  }
}

// Resets the per-atom arrays, finds aromatic atoms, folds hydrogens and only then walks. Folding
// must come first, since the walk tells folded hydrogens from ring partners by their state. If
// memory runs out, the partial walk is released and 0 is returned.
int dbCtSmilesGrowTree(CtTable *ct) {
  SmilesState &m = smilesSt();
  KpxGenState &s = dbCtKpxSt();
  dbCtKpxReleaseWalk();
  const size_t n = (size_t)ct->atomCount;
  return utlGuardAllocElse(
      "dbCtSmilesGrowTree",
      [&] {
        s.events.reserve(n + (size_t)ct->bondCount + 1);
        m.visited.assign(n, 0);
        m.hState.assign(n, HNone);
        m.foldedH.assign(n, 0);
        m.outPos.assign(n, -1);
        m.aromatic.assign(n, 0);
        m.closureFlag.assign(n, 0);
        m.closures.clear();
        m.numberFree.assign(100, 0);
        m.closureNumber.clear();
        m.nextPos = 0;
        for (int b = 0; b < ct->bondCount; ++b) {
          const CtBond &bond = ct->bonds[b];
          // An atom counts as aromatic as soon as one of its bonds is. Bonds with a negative atom
          // index are passed over, as the index is used on the arrays below.
          if (bond.atom1 < 0 || bond.atom2 < 0 || bondTypeTerm(&bond) != CtBondAromatic) continue;
          m.aromatic[(size_t)bond.atom1] = m.aromatic[(size_t)bond.atom2] = 1;
        }
        for (size_t a = 0; a < n; ++a) {
          const CtAtom &atom = ct->atoms[a];
          if (!isElement(atom, 1)) continue;
          m.hState[a] = HAtom;
          if (atom.neighbourCount != 1 || bondTypeTerm(atom.neighbours[0].bond) != CtBondSingle) continue;
          // A charged or isotopic hydrogen has to remain an atom of its own, because a hydrogen
          // count in its neighbour's brackets could not express the charge or the mass.
          if (lastAtomValue(atom, CtAtomFormalCharge) != 0 || lastAtomValue(atom, CtAtomIsotope) != 0) continue;
          const int other = atom.neighbours[0].neighbour;
          // In a hydrogen molecule only one atom may fold, or nothing would be left to write. With
          // atoms 0 and 1, atom 0 stays and atom 1 folds into it, which gives "[HH]".
          if (isElement(ct->atoms[other], 1) && (int)a < other) continue;
          m.hState[a] = HFolded;
          // Marked as visited, a folded hydrogen gets no event. It appears only through foldedH of
          // its neighbour.
          m.visited[a] = 1;
          m.foldedH[(size_t)other]++;
        }
        for (size_t a = 0; a < n; ++a) {
          // Whatever an earlier walk did not reach belongs to another fragment, which starts at
          // its lowest-numbered atom that is not folded.
          if (m.visited[a]) continue;
          s.events.push_back({KpxEventFragment, (int)a, 0, -1, 0, nullptr});
          m.visited[a] = 1;
          m.outPos[a] = m.nextPos++;
          dbCtSmilesGrowTreeChildren(ct, (int)a, -1);
        }
        return 1;
      },
      [&] {
        dbCtKpxReleaseWalk();
        UTL_ERROR_ADD_TRACE("dbCtSmilesGrowTree");
        return 0;
      });
}

// ---- Direction marks -------------------------------------------------------------------------

// The two neighbours of an end other than its partner, with their mark slots; a missing second
// one is the atom count and the spare slot.
void otherNeighbours(const CtTable *ct, int end, int partner, int atoms[2], int slots[2]) {
  // The atom count is higher than any real atom number, so a missing neighbour sorts last in the
  // comparisons made by the callers.
  atoms[0] = atoms[1] = ct->atomCount;
  slots[0] = slots[1] = ct->bondCount;
  int found = 0;
  const CtAtom &atom = ct->atoms[end];
  for (int k = 0; k < atom.neighbourCount && found < 2; ++k) {
    if (atom.neighbours[k].neighbour == partner) continue;
    atoms[found] = atom.neighbours[k].neighbour;
    slots[found] = (int)(atom.neighbours[k].bond - ct->bonds);
    ++found;
  }
}

// An end needs one or two neighbours besides its partner. None would leave no bond to carry a
// mark, and otherNeighbours has room for just two.
bool stereoEndOk(const CtAtom &atom) { return atom.neighbourCount == 2 || atom.neighbourCount == 3; }

// Gives the bonds beside each stereo bond a mark, stored as read from the lower to the higher atom
// number. Only the relation between marks matters, so a whole group can be flipped without
// changing its meaning. That is how neighbouring stereo bonds that share a single bond are brought
// into agreement.
int dbCtSmilesStereoIsomeric(CtTable *ct) {
  SmilesState &m = smilesSt();
  bool cleared = utlGuardAlloc("dbCtSmilesStereoIsomeric", false, [&] {
    m.marks.assign((size_t)ct->bondCount + 1, MarkNone);
    m.groups.assign((size_t)ct->bondCount + 1, 0);
    return true;
  });
  if (!cleared) {
    UTL_ERROR_ADD_TRACE("dbCtSmilesStereoIsomeric");
    return 0;
  }
  const int spare = ct->bondCount;
  int seen = 0;
  bool conflict = false;
  for (int b = 0; b < ct->bondCount; ++b) {
    CtBond *bond = &ct->bonds[b];
    const CtBondAttr *entry = firstBondEntry(bond, CtBondStereo);
    if (entry == nullptr) continue;
    const int A = bond->atom1, B = bond->atom2;
    if (A < 0 || B < 0 || !stereoEndOk(ct->atoms[A]) || !stereoEndOk(ct->atoms[B])) {
      fprintf(stderr, "Incorrect stereo definition on bond %d in dbCtSmilesStereoIsomeric\n", b + 1);
      UTL_ERROR_SET("DB_CT", "SMILES", "ERROR", "INVALID_STEREO_SPECIFICATION", "dbCtSmilesStereoIsomeric");
      return 0;
    }
    ++seen;
    int a[2], aSlot[2], bb[2], bSlot[2];
    otherNeighbours(ct, A, B, a, aSlot);
    otherNeighbours(ct, B, A, bb, bSlot);
    const int v = entry->value.i == CtBondStereoN ? 1 : 0;
    auto mark = [](int count) { return (count & 1) ? MarkBackslash : MarkSlash; };
    int slot[4] = {aSlot[0], aSlot[1], bSlot[0], bSlot[1]};
    int proposal[4] = {mark((a[0] > a[1]) + (A < a[0])), mark((A < a[1]) + (a[0] < a[1])),
                       mark((B < bb[0]) + v + (bb[1] < bb[0])), mark((bb[1] > B) + v + (bb[1] > bb[0]))};
    int group = 0;
    auto flip = [](int value) {
      return value == MarkSlash ? MarkBackslash : value == MarkBackslash ? MarkSlash : value;
    };
    auto regroup = [&](int from, int to, bool flipMarks) {
      for (int k = 0; k < spare; ++k)
        if (m.groups[(size_t)k] == from) {
          m.groups[(size_t)k] = to;
          if (flipMarks) m.marks[(size_t)k] = flip(m.marks[(size_t)k]);
        }
    };
    for (int j = 0; j < 4; ++j) {
      // The spare slot stands for no bond: a mark there ties nothing together.
      if (slot[j] == spare) continue;
      const int stored = m.marks[(size_t)slot[j]];
      const int owner = m.groups[(size_t)slot[j]];
      if (stored == MarkNone) continue;
      if (stored != proposal[j]) {
        // The clashing mark belongs to the group this bond is already tied to, so a flip would
        // move both sides and cure nothing. The stored mark is kept and this proposal dropped.
        if (group != 0 && owner == group) {
          proposal[j] = MarkNone;
          conflict = true;
          continue;
        }
        // Flipping all four proposals keeps their relation and makes this one match. Marks of the
        // group joined earlier matched the old proposals, so they have to flip along with them.
        for (int &p : proposal) p = flip(p);
        if (group != 0) regroup(group, owner, true);
        group = owner;
      } else if (owner != group) {
        if (group != 0) {
          // Both groups already agree with the proposals, so they merge under the lower id without
          // a flip.
          const int low = std::min(owner, group);
          regroup(std::max(owner, group), low, false);
          group = low;
        } else {
          group = owner;
        }
      }
    }
    // No neighbouring bond had a mark, so a new group starts. The counter goes up with each stereo
    // bond and begins at 1, which keeps ids unique and 0 free.
    if (group == 0) group = seen;
    for (int j = 0; j < 4; ++j) {
      if (slot[j] == spare || proposal[j] == MarkNone) continue;
      m.marks[(size_t)slot[j]] = proposal[j];
      m.groups[(size_t)slot[j]] = group;
    }
  }
  if (conflict) fprintf(stderr, "WARNING: Inconsistent stereo definition in dbCtSmilesStereoIsomeric\n");
  return 1;
}

// ---- Atoms and bonds -------------------------------------------------------------------------

// The bond's direction mark as written from atom from, or nullptr.
const char *directionMark(CtTable *ct, CtBond *bond, int from) {
  const SmilesState &m = smilesSt();
  if (m.mode != SmilesMarks || m.marks.empty()) return nullptr;
  int mark = m.marks[(size_t)(bond - ct->bonds)];
  if (mark == MarkNone) return nullptr;
  const int to = bond->atom1 == from ? bond->atom2 : bond->atom1;
  // Marks are stored for the direction from lower to higher atom number. A slash on bond 2-5 is
  // written "/" coming from atom 2 and "\" coming from atom 5.
  if (from > to) mark = mark == MarkSlash ? MarkBackslash : MarkSlash;
  return mark == MarkSlash ? "/" : "\\";
}

int dbCtSmilesGenerateBond(CtTable *ct, CtBond *bond, int from) {
  SmilesState &m = smilesSt();
  const int type = bondTypeTerm(bond);
  const char *text = nullptr;
  switch (type) {
    case CtBondAny: text = "~"; break;
    case CtBondSingle:
      text = directionMark(ct, bond, from);
      // Without a symbol, a bond between two aromatic atoms would be read as aromatic, so the link
      // in biphenyl needs its dash: c1ccccc1-c2ccccc2. A direction mark already says single and
      // takes precedence.
      if (text == nullptr && m.aromatic[(size_t)bond->atom1] && m.aromatic[(size_t)bond->atom2]) text = "-";
      break;
    // A ring atom's E/Z reads only from a mark on one of its ring bonds when
    // its other neighbours are all aromatic.
    case CtBondAromatic: text = directionMark(ct, bond, from); break;
    case CtBondDouble:
      if (m.mode == SmilesCip) {
        // Indexed directly by the stored stereo value, so the labels must stay in the order of the
        // C, T, E and Z constants.
        static const char *const labels[] = {"", "{C}", "{T}", "{E}", "{Z}"};
        const int value = lastBondValue(bond, CtBondStereo);
        if (value >= CtBondStereoC && value <= CtBondStereoZ && !dbCtSmilesGenerateCat(labels[value])) goto fail;
      }
      text = "=";
      break;
    case CtBondTriple: text = "#"; break;
    default: break;
  }
  if (dbCtSmilesGenerateCat(text)) return 1;
fail:
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateBond");
  return 0;
}

// Elements that may stand without brackets. Hydrogen is included, and needsBrackets handles the
// hydrogen molecule separately. Any other element, boron among them, is bracketed.
bool organicSubset(const CtAtom &atom) {
  if (atom.atomClass != CtAtomElement) return false;
  switch (atom.classValue.number) {
    case 6:
    case 1:
    case 8:
    case 7:
    case 16:
    case 15:
    case 9:
    case 17:
    case 35:
    case 53: return true;
    default: return false;
  }
}

bool hasHydrogenNeighbour(const CtTable *ct, const CtAtom &atom) {
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (isElement(ct->atoms[atom.neighbours[k].neighbour], 1)) return true;
  return false;
}

// A bare organic atom reads with hydrogens up to the smallest normal valence at or above its
// written bonds; an atom whose valence is not that one must be bracketed to say what it is.
bool bareValenceReadsBack(CtTable *ct, CtAtom &atom, int foldedH) {
  int sum = 0;
  // When the valence cannot be determined, the error is cleared and the atom counts as readable,
  // so the missing information does not stop the writer.
  if (!DB_CT_GET_ATOMP_VALINFO(ct, &atom, &sum, nullptr, nullptr) || sum < 0) {
    UTL_ERROR_CLEAR();
    return true;
  }
  static const int carbon[] = {4, 0}, nitrogen[] = {3, 5, 0}, oxygen[] = {2, 0}, phosphorus[] = {3, 5, 0},
                   sulphur[] = {2, 4, 6, 0}, halogen[] = {1, 0};
  const int *normal = halogen;
  switch (atom.classValue.number) {
    case 6: normal = carbon; break;
    case 7: normal = nitrogen; break;
    case 8: normal = oxygen; break;
    case 15: normal = phosphorus; break;
    case 16: normal = sulphur; break;
    default: break;
  }
  // Folded hydrogens do not show in a bare symbol, so a reader sees only the other bonds. For a
  // nitrogen with a sum of 4 and none folded, the next normal valence is 5. As 5 is not 4, it
  // needs brackets.
  const int written = sum - foldedH;
  for (const int *v = normal; *v != 0; ++v)
    if (*v >= written) return *v == sum;
  return false;
}

bool needsBrackets(CtTable *ct, int x) {
  const SmilesState &m = smilesSt();
  CtAtom &atom = ct->atoms[x];
  if (lastAtomValue(atom, CtAtomIsotope) != 0 || lastAtomValue(atom, CtAtomFormalCharge) != 0) return true;
  if (m.mode == SmilesMarks && isParityCentre(atom)) return true;
  if (!organicSubset(atom)) return true;
  int free = 0;
  DB_CT_GET_ATOMP_FREE_VALENCES(ct, &atom, &free);
  // A bare symbol would be filled up with hydrogens the atom does not have.
  if (free > 0) return true;
  if (free < 0)
    return hasHydrogenNeighbour(ct, atom) ||
           (!m.aromatic[(size_t)x] && !bareValenceReadsBack(ct, atom, m.foldedH[(size_t)x]));
  if (!m.aromatic[(size_t)x]) return isElement(atom, 1) && hasHydrogenNeighbour(ct, atom);
  switch (atom.classValue.number) {
    // A bare aromatic nitrogen is read without a hydrogen, so the pyrrole type has to be written
    // as [nH].
    case 7: return atom.neighbourCount > 2 && hasHydrogenNeighbour(ct, atom);
    case 15:
    case 16: return atom.neighbourCount >= 3;
    // A two-letter symbol with its first letter in lower case is no longer a valid bare atom, so
    // it goes into brackets.
    default: return DB_CT_UTL_ATOMIC_SYMBOL(atom.classValue.number)[1] != '\0';
  }
}

// "@@" for N and "@" for I when the written neighbour order (the atom before, the bracket
// hydrogens or the missing fourth in their place, the closure partners as their digits stand,
// then branches and chain) is an even permutation of ascending atom numbers; else swapped.
const char *chiralityMark(CtTable *ct, int x, const std::vector<size_t> &written) {
  const SmilesState &m = smilesSt();
  const KpxGenState &s = dbCtKpxSt();
  const CtAtom &atom = ct->atoms[x];
  int order[4];
  int count = 0;
  auto add = [&](int y) {
    if (count < 4) order[count++] = y;
  };
  // The event being written supplies the preceding atom. The first atom of a fragment has a
  // fragment event and no such neighbour.
  const KpxGenTreeEvent *e = s.current;
  if (e != nullptr && e->kind == KpxEventTree) add(e->parent);
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (m.hState[(size_t)atom.neighbours[k].neighbour] == HFolded) add(atom.neighbours[k].neighbour);
  if (atom.neighbourCount == 3) add(ct->atomCount);
  for (size_t i : written) add(m.closures[i].opening == x ? m.closures[i].closing : m.closures[i].opening);
  // Later events also include atoms deeper in the branches, so only those with x as parent count
  // as its neighbours.
  for (const KpxGenTreeEvent *next = e + 1; next < s.events.data() + s.events.size(); ++next)
    if (next->kind == KpxEventTree && next->parent == x) add(next->atom);
  const bool odd = count == 4 && DB_CT_UTL_IS_CHIRAL_INVERTED(order);
  const bool n = lastAtomValue(atom, CtAtomChirality) == CtChiralityN;
  return n != odd ? "@@" : "@";
}

// The number closure i is written with at atom x; 0 with an error pending
// when all 99 numbers are open at once.
int closureNumberAt(size_t i, int x) {
  SmilesState &m = smilesSt();
  const SmilesClosure &c = m.closures[i];
  // The first 99 closures keep their own number and release it when they close. Only from then on
  // may a later closure take it.
  if (i < 99) {
    if (c.closing == x) m.numberFree[i + 1] = 1;
    return (int)i + 1;
  }
  size_t later = i - 99;
  if (c.opening == x) {
    // The lowest released number is taken. The hundredth closure has index 99 and slot 0 here; if
    // only number 3 is free, slot 0 stores 3, and the closing end reads it back from there.
    int number = 1;
    while (number <= 99 && !m.numberFree[(size_t)number]) ++number;
    if (number > 99) {
      UTL_ERROR_SET("DB_CT", "SMILES", "ERROR", "TOO_MANY_RING_CLOSURES", "dbCtSmilesGenerateAtom");
      return 0;
    }
    bool grown = utlGuardAlloc("dbCtSmilesGenerateAtom", false, [&] {
      if (m.closureNumber.size() < m.closures.size() - 99) m.closureNumber.resize(m.closures.size() - 99, 0);
      return true;
    });
    if (!grown) return 0;
    m.numberFree[(size_t)number] = 0;
    m.closureNumber[later] = number;
    return number;
  }
  // The opening atom is written earlier in the text, so the slot has been filled by now. The
  // number becomes available again for closures opened at later atoms.
  m.numberFree[(size_t)m.closureNumber[later]] = 1;
  return m.closureNumber[later];
}

// Writes the atom and then its ring closures. The closure list is built first because the
// chirality sign, which precedes the digits, depends on their order. Both must use the same list.
int dbCtSmilesGenerateAtom(int x, CtTable *ct) {
  SmilesState &m = smilesSt();
  CtAtom &atom = ct->atoms[x];
  const int isotope = lastAtomValue(atom, CtAtomIsotope);
  const int charge = lastAtomValue(atom, CtAtomFormalCharge);
  const int chirality = lastAtomValue(atom, CtAtomChirality);
  const bool brackets = needsBrackets(ct, x);
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialisation and
  // the code at the end frees it.
  char *name = nullptr;
  char symbol[8];
  std::vector<size_t> &written = m.written;
  bool listed = utlGuardAlloc("dbCtSmilesGenerateAtom", false, [&] {
    // Opened from the highest number down, then closed from the highest down.
    written.clear();
    // Openings come before closings, so a number released at this atom cannot be taken by a
    // closure opened at the same atom, where the two uses of the digit would be confused.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = m.closures.size(); i-- > 0;)
        if ((pass == 0 ? m.closures[i].opening : m.closures[i].closing) == x) written.push_back(i);
    return true;
  });
  if (!listed) {
    UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateAtom");
    return 0;
  }
  if (atom.atomClass == CtAtomElement) {
    snprintf(symbol, sizeof symbol, "%s", DB_CT_UTL_ATOMIC_SYMBOL(atom.classValue.number));
  } else {
    name = DB_CT_GET_ATOMP_NAME(&atom);
    if (name == nullptr) goto fail;
  }
  // Aromatic atoms are written in lower case. The change is made in the local copy or the fetched
  // name, not in the element table.
  if (m.aromatic[(size_t)x]) {
    char *first = name != nullptr ? name : symbol;
    if (first[0] >= 'A' && first[0] <= 'Z') first[0] = (char)(first[0] - 'A' + 'a');
  }
  if (brackets && !dbCtSmilesGenerateCat("[")) goto fail;
  if (isotope != 0 && !dbCtSmilesGenerateInt(isotope)) goto fail;
  if (m.mode == SmilesCip && chirality == CtChiralityR && !dbCtSmilesGenerateCat("{R}")) goto fail;
  if (m.mode == SmilesCip && chirality == CtChiralityS && !dbCtSmilesGenerateCat("{S}")) goto fail;
  if (!dbCtSmilesGenerateCat(name != nullptr ? name : symbol)) goto fail;
  if (brackets) {
    // needsBrackets forces brackets for a parity centre in this mode, so the sign has its place. A
    // centre with other than three or four neighbours is bracketed but gets no sign.
    if (m.mode == SmilesMarks && isParityCentre(atom) && (atom.neighbourCount == 3 || atom.neighbourCount == 4) &&
        !dbCtSmilesGenerateCat(chiralityMark(ct, x, written)))
      goto fail;
    // A count or charge of one is written without its number: nitrogen with four folded hydrogens
    // and charge 1 becomes [NH4+], while a charge of -2 ends in "-2".
    const int h = m.foldedH[(size_t)x];
    if (h > 0 && !dbCtSmilesGenerateCat("H")) goto fail;
    if (h > 1 && !dbCtSmilesGenerateInt(h)) goto fail;
    if (charge != 0 && !dbCtSmilesGenerateCat(charge > 0 ? "+" : "-")) goto fail;
    if ((charge > 1 || charge < -1) && !dbCtSmilesGenerateInt(charge > 0 ? charge : -charge)) goto fail;
    if (!dbCtSmilesGenerateCat("]")) goto fail;
  }
  for (size_t i : written) {
    const SmilesClosure &c = m.closures[i];
    if (!dbCtSmilesGenerateBond(ct, c.bond, x)) goto fail;
    // The direction mark belongs to the first end written.
    if (c.opening == x && !m.marks.empty()) m.marks[(size_t)(c.bond - ct->bonds)] = MarkNone;
    const int number = closureNumberAt(i, x);
    if (number == 0) goto fail;
    // Two-digit numbers need the percent sign, as "12" would be read as closures 1 and 2. Number
    // 12 is written "%12".
    if (number >= 10 && !dbCtSmilesGenerateCat("%")) goto fail;
    if (!dbCtSmilesGenerateInt(number)) goto fail;
  }
  UTL_DMEM_FREE(name, __FILE__, __LINE__);
  return 1;
fail:
  // The pending error is set aside while the name is freed, so that the trace below is added to
  // the original error.
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(name, __FILE__, __LINE__);
  UTL_ERROR_POP();
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateAtom");
  return 0;
}

int smilesBond(const KpxGenTreeEvent &e, CtTable *ct) { return dbCtSmilesGenerateBond(ct, e.bond, e.parent); }

// Satisfies the event loop's closure callback. The walk adds no closure events, because the digits
// are written together with their atoms.
int smilesNoClosure(const KpxGenTreeEvent &) { return 1; }

const KpxWalkEmitter smilesEmitter = {"dbCtSmilesGenerateCt", smilesText, dbCtSmilesGenerateAtom, smilesBond,
                                      smilesNoClosure};

int dbCtSmilesGenerateCt(CtTable *ct) {
  SmilesState &m = smilesSt();
  // Must come before writing. The atom writer clears marks by bond index whenever the list is not
  // empty, and a list left from a smaller molecule would be too short. In the other modes it stays
  // empty.
  m.marks.clear();
  int ok = dbCtSmilesGrowTree(ct);
  if (ok && m.mode == SmilesMarks) ok = dbCtSmilesStereoIsomeric(ct);
  if (ok) ok = dbCtKpxWriteEvents(ct, smilesEmitter);
  dbCtKpxReleaseWalk();
  if (ok) return 1;
  UTL_ERROR_ADD_TRACE("dbCtSmilesGenerateCt");
  return 0;
}

// The registration id is preferred over the name. A null result means the SMILES is written
// without a trailing text.
const char *idText(CtTable *ct) {
  for (int type : {(int)CtCtRegId, (int)CtCtName}) {
    char *text = nullptr;
    if (DB_CT_CT_ATTR_EXISTS(ct, type) && DB_CT_GET_CT_ATTR(ct, type, &text) && text != nullptr) return text;
  }
  return nullptr;
}

}  // namespace

extern "C" {

KPX_API char *DB_CT_SMILES_GENERATE(CtTable *ct, int stereoMode) {
  SmilesState &m = smilesSt();
  dbCtKpxBufferStart();
  if (ct == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_SMILES_GENERATE");
    return nullptr;
  }
  // Any unknown mode value is treated as no stereo.
  m.mode = stereoMode == SmilesMarks || stereoMode == SmilesCip ? stereoMode : SmilesNoStereo;
  const char *id = nullptr;
  if (!DB_CT_UTL_NORMALIZE_STR(ct)) goto fail;
  if (m.mode == SmilesCip) {
    if (!DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, 1, 1)) {
      // Invalid stereo does not stop the text in this mode: it is reported and cleared, and
      // writing continues. Other errors still fail the call.
      if (!UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") && !UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION")) goto fail;
      fprintf(stderr, "WARNING:DB_CT_SMILES_GENERATE ignoring invalid stereochemistry specification.\n");
      UTL_ERROR_CLEAR();
    }
  } else if (!DB_CT_UTL_MAKE_NI_FORMAT(ct)) {
    goto fail;
  }
  // A CT without atoms skips the walk and yields an empty SMILES, followed by a blank and the id
  // if there is one.
  if (ct->atomCount > 0 && !dbCtSmilesGenerateCt(ct)) goto fail;
  id = idText(ct);
  if (id != nullptr && (!dbCtSmilesGenerateCat(" ") || !dbCtSmilesGenerateCat(id))) goto fail;
  return dbCtKpxBufferRelease();
fail:
  dbCtKpxBufferDiscard();
  UTL_ERROR_ADD_TRACE("DB_CT_SMILES_GENERATE");
  return nullptr;
}

// Expects marks[1] to marks[bondCount], with element 0 ignored, each for the direction from lower
// to higher atom number. Returns 0 if a mark could not be used, though stereo entries set up to
// then stay on the CT.
KPX_API int DB_CT_SMILES_ADD_STEREO_TO_CT(CtTable *ct, const int *marks) {
  if (ct == nullptr || marks == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_SMILES_ADD_STEREO_TO_CT");
    return 0;
  }
  // Room for the unused element 0, one slot per bond and the spare slot at the end. The copy is
  // needed because used marks are struck off while the caller's array is const.
  int *left = (int *)UTL_DMEM_CALLOC((size_t)ct->bondCount + 2, sizeof(int), __FILE__, __LINE__);
  if (left == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_SMILES_ADD_STEREO_TO_CT");
    return 0;
  }
  // Slot b + 1 for the 0-based bond b; the last slot stands for a missing neighbour.
  memcpy(left + 1, marks + 1, (size_t)ct->bondCount * sizeof(int));
  const int spare = ct->bondCount + 1;
  int ok = 1;
  for (int b = 0; b < ct->bondCount && ok; ++b) {
    CtBond *bond = &ct->bonds[b];
    const int A = bond->atom1, B = bond->atom2;
    if (bondTypeTerm(bond) != CtBondDouble || A < 0 || B < 0) continue;
    if (!stereoEndOk(ct->atoms[A]) || !stereoEndOk(ct->atoms[B])) continue;
    int a[2], aSlot[2], bb[2], bSlot[2];
    otherNeighbours(ct, A, B, a, aSlot);
    otherNeighbours(ct, B, A, bb, bSlot);
    int slot[4] = {aSlot[0] + 1, aSlot[1] + 1, bSlot[0] + 1, bSlot[1] + 1};
    int mk[4];
    for (int j = 0; j < 4; ++j) {
      if (slot[j] > ct->bondCount) slot[j] = spare;
      mk[j] = slot[j] == spare ? 0 : left[slot[j]];
    }
    // Stereo is a relation between the two ends, so at least one mark is needed on each side.
    if ((mk[0] == 0 && mk[1] == 0) || (mk[2] == 0 && mk[3] == 0)) continue;
    // An end between its neighbours' numbers carries equal marks, else different ones.
    auto endOk = [](int end, const int n[2], int m1, int m2) {
      if (m1 == 0 || m2 == 0) return true;
      const bool between = (n[0] < end && end < n[1]) || (n[1] < end && end < n[0]);
      return between ? m1 == m2 : m1 != m2;
    };
    if (!endOk(A, a, mk[0], mk[1]) || !endOk(B, bb, mk[2], mk[3])) continue;
    const int count = (a[0] > A) + (a[0] > a[1]) + (mk[0] == MarkSlash || mk[1] == MarkBackslash) + (bb[0] > B) +
                      (bb[0] > bb[1]) + (mk[2] == MarkSlash || mk[3] == MarkBackslash);
    const int value = (count & 1) ? CtBondStereoN : CtBondStereoI;
    for (int j = 0; j < 4; ++j) left[slot[j]] = 0;
    CtBondAttr *entry = firstBondEntry(bond, CtBondStereo);
    // An existing first entry is overwritten, which is the one dbCtSmilesStereoIsomeric reads.
    // Adding a new entry takes the bond number counted from 1, hence b + 1.
    if (entry != nullptr) entry->value.i = value;
    else if (!DB_CT_UTL_ADD_BOND_ATTR(ct, b + 1, CtBondStereo, value)) ok = 0;
  }
  if (ok) {
    bool unused = false;
    for (int b = 1; b <= ct->bondCount; ++b)
      if (left[b] != 0) {
        if (!unused) fprintf(stderr, "Stereo values for bonds ");
        unused = true;
        fprintf(stderr, " %d, ", b);
      }
    if (unused) {
      fprintf(stderr, "unused in DB_CT_SMILES_ADD_STEREO_TO_CT\n");
      ok = 0;
    }
  }
  UTL_ERROR_PUSH();
  UTL_DMEM_FREE(left, __FILE__, __LINE__);
  UTL_ERROR_POP();
  if (!ok) UTL_ERROR_ADD_TRACE("DB_CT_SMILES_ADD_STEREO_TO_CT");
  return ok;
}

KPX_API int DB_CT_SMILES_GET_ATOM_VALENS(int z) {
  // Valid atomic numbers run from 1 to 109, and -100 signals anything outside. The element array
  // starts at 0, so carbon with z = 6 is read from entry 5.
  if (z < 1 || z > 109) return -100;
  return DB_CT_UTL_GET_ELEMENT_ARRAY()[z - 1].defaultValence;
}

}  // extern "C"
