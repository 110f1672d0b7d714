// The tautomer search: the structure is the query itself (identity test) or
// has the query's skeleton with hydrogens moved between atoms of the query's
// tautomeric systems, each move along a path whose bond orders changed. The
// partner search walks with an explicit stack and counts distinct partner
// atoms, so a partner reached by both paths of a ring counts once.
#include <new>
#include <set>
#include <vector>

#include "srch2_tautomer_internal.h"

namespace {

enum { kMarkExamined = 4 };

void tautomerError(const char *code) { UTL_ERROR_SET("DB_SRCH2", "TAUTOMER", "FATAL", code, "DB_SRCH2_TAUT_SEARCH"); }

// The isotope entry's mass, else the nominal mass of an element atom (0 otherwise).
int massOf(const CtAtom *atom) {
  const CtAtomAttr *isotope = dbCtFirstAtomAttr(atom, CtAtomIsotope);
  return isotope != nullptr ? isotope->value.i : dbCtNominalMass(atom);
}

int chargeOf(const CtAtom *atom) {
  const CtAtomAttr *charge = dbCtFirstAtomAttr(atom, CtAtomFormalCharge);
  return charge != nullptr ? charge->value.i : 0;
}

// Isotopes and charges of one side's attributes checked on the other.
bool attributesAgree(const CtAtom *from, const CtAtom *to, const DbSrch2SrchCtrl &ctrl) {
  for (int i = 0; i < from->attrCount; ++i) {
    const CtAtomAttr &attr = from->attrs[i];
    if (attr.code == CtAtomIsotope && ctrl.compareIsotopes && attr.value.i != massOf(to)) return false;
    if (attr.code == CtAtomFormalCharge && ctrl.compareCharges && attr.value.i != chargeOf(to)) return false;
  }
  return true;
}

bool compatible(const CtAtom *q, const CtAtom *a, const DbSrch2SrchCtrl &ctrl) {
  if (q->attrCount != a->attrCount) {
    if (q->attrCount == 0 && a->attrCount == 1 && a->attrs[0].code == CtAtomChirality) return true;
    if (a->attrCount == 0 && q->attrCount == 1 && q->attrs[0].code == CtAtomChirality) return true;
  }
  return attributesAgree(q, a, ctrl) && attributesAgree(a, q, ctrl);
}

int bondKindMark(unsigned int mask) {
  if (mask == CtBondMaskSingle) return 1;
  if (mask == CtBondMaskDouble) return 2;
  return 3;
}

struct Search {
  DbSrch2TautHandle *handle;
  CtTable *structure;
  DbSrch2Hits *hits;
  int hit;
  std::vector<int> visited;            // per skeleton atom
  std::vector<unsigned char> marks;    // per skeleton atom, committed
  std::vector<unsigned char> pending;  // marks of the partner search under way

  CtAtom *queryAtom(int s) { return &handle->query->atoms[handle->skeletonToQuery[s]]; }
  // 0-based structure atom of skeleton atom s, -1 with the error raised.
  int structureAtom(int s) {
    int a = DB_SRCH2_GET_ATOM_MAPPING(s + 1, hits, hit, 0);
    if (a < 1 || a > structure->atomCount) {
      tautomerError("tAtm ATOM_MAP_ERROR");
      return -1;
    }
    return a - 1;
  }
};

struct PartnerFrame {
  int atom;  // 0-based skeleton atom
  int depth;
  unsigned int pq, ps;
  int next;
  int count;
  int firstMark;  // mark of the path's first bond
};

// Distinct partner atoms of skeleton atom start; path atoms and partners get
// pending marks. -1 on a mapping error.
int findPartners(Search &search, int start, int hq0, const CtAtom *startRecord) {
  CtTable *skeleton = search.handle->skeleton;
  CtTable *query = search.handle->query;
  const DbSrch2SrchCtrl &ctrl = search.handle->ctrl;
  std::set<int> partners;
  std::vector<PartnerFrame> stack;
  stack.push_back({start, 0, 0, 0, 0, 0, 0});
  search.visited[(size_t)start] = 1;
  int finished = 0;
  bool returning = false;
  while (!stack.empty()) {
    PartnerFrame &frame = stack.back();
    if (returning) {
      if (finished != 0) frame.count += 1;
      returning = false;
    }
    const CtAtom *c = &skeleton->atoms[frame.atom];
    if (frame.next >= c->neighbourCount) {
      search.visited[(size_t)frame.atom] = 0;  // other paths may pass through it
      if (frame.count != 0 && search.pending[(size_t)frame.atom] == 0)
        search.pending[(size_t)frame.atom] = (unsigned char)(frame.depth == 0 ? kMarkExamined : frame.firstMark);
      finished = frame.count;
      stack.pop_back();
      returning = true;
      continue;
    }
    const CtNeighbour &nb = c->neighbours[frame.next++];
    int n = nb.neighbour;
    const CtAtom *na = &skeleton->atoms[n];
    if (search.visited[(size_t)n] || na->atomClass != CtAtomElement) continue;
    int qc = search.handle->skeletonToQuery[frame.atom];
    int qn = search.handle->skeletonToQuery[n];
    int qBond = DB_CT_UTL_GET_BONDID(query, qc + 1, qn + 1);
    unsigned int qType = qBond > 0 ? query->bonds[qBond - 1].simpleType : 0;
    int skeletonBond = (int)(nb.bond - skeleton->bonds) + 1;
    int sBond = DB_SRCH2_GET_BOND_MAPPING(skeletonBond, search.hits, search.hit);
    unsigned int sType =
        sBond > 0 && sBond <= search.structure->bondCount ? search.structure->bonds[sBond - 1].simpleType : 0;
    if (qType == CtBondMaskTriple || sType == CtBondMaskTriple) continue;
    if (frame.depth == 0 && !(qType == CtBondMaskAromatic || sType != qType)) continue;
    if (frame.depth >= 1 && ((frame.pq == CtBondMaskSingle && qType == CtBondMaskSingle) ||
                             (frame.ps == CtBondMaskSingle && sType == CtBondMaskSingle)))
      continue;
    int firstMark = frame.depth == 0 ? bondKindMark(qType) : frame.firstMark;
    int z = na->classValue.number;
    if (frame.depth >= 1 && dbSrch2TautIsEndElement(z)) {
      int a = search.structureAtom(n);
      if (a < 0) return -1;
      const CtAtom *qAtom = &query->atoms[qn];
      const CtAtom *sAtom = &search.structure->atoms[a];
      if (compatible(qAtom, sAtom, ctrl)) {
        int hq = dbSrch2TautHydrogenCount(query, qAtom);
        int hs = dbSrch2TautHydrogenCount(search.structure, sAtom);
        bool partner = (hq - hs == 1 || hs - hq == 1) && (hq0 != 0 || hq > 0);
        // A terminal N or O of the start atom's element at depth 1 (the other
        // oxygen of a carboxylic acid, say) is accepted when its charge and
        // isotope equal the start atom's, absent on both counting as equal.
        if (partner && frame.depth == 1 && startRecord != nullptr && z == startRecord->classValue.number &&
            (z == 7 || z == 8) && dbSrch2TautIsTerminal(query, qAtom) && qAtom->smallestRing == 0)
          partner = chargeOf(qAtom) == chargeOf(startRecord) && massOf(qAtom) == massOf(startRecord);
        if (partner) {
          partners.insert(n);
          if (search.pending[(size_t)n] == 0) search.pending[(size_t)n] = (unsigned char)firstMark;
          frame.count += 1;
        }
      }
    }
    if (dbSrch2TautIsPathElement(z)) {
      search.visited[(size_t)n] = 1;
      stack.push_back({n, frame.depth + 1, qType, sType, 0, 0, firstMark});
    }
  }
  return (int)partners.size();
}

// 1 when hit h of the skeleton search is a tautomer of the query, 0 not, -1
// on a mapping error.
int testHit(Search &search) {
  DbSrch2TautHandle *handle = search.handle;
  CtTable *skeleton = handle->skeleton;
  std::fill(search.marks.begin(), search.marks.end(), 0);
  int shifts = 0;
  for (int i = 0; i < handle->tautAtomCount; ++i) {
    int s = handle->tautSkeletonAtoms[i] - 1;
    int q = s >= 0 && s < skeleton->atomCount ? handle->skeletonToQuery1[s + 1] : 0;
    if (q == 0) {
      tautomerError("qAtm ATOM_MAP_ERROR");
      return -1;
    }
    int a = search.structureAtom(s);
    if (a < 0) return -1;
    CtAtom *qa = &handle->query->atoms[q - 1];
    CtAtom *sa = &search.structure->atoms[a];
    if (!compatible(qa, sa, handle->ctrl)) return 0;
    if (!dbSrch2TautIsDonorCapable(handle->query, qa)) continue;
    int hq = dbSrch2TautHydrogenCount(handle->query, qa);
    int hs = dbSrch2TautHydrogenCount(search.structure, sa);
    if (hq - hs != 1 && hs - hq != 1) continue;
    std::fill(search.visited.begin(), search.visited.end(), 0);
    std::fill(search.pending.begin(), search.pending.end(), 0);
    const CtAtom *startRecord = qa->smallestRing == 0 && dbSrch2TautIsTerminal(handle->query, qa) ? qa : nullptr;
    int partners = findPartners(search, s, hq, startRecord);
    if (partners < 0) return -1;
    if (partners != 1) continue;  // the marks of a failed search are dropped
    ++shifts;
    for (size_t k = 0; k < search.marks.size(); ++k)
      if (search.pending[k] != 0) search.marks[k] |= search.pending[k];
    search.marks[(size_t)s] |= kMarkExamined;
  }
  if (shifts == 0) return 0;
  for (int s = 0; s < skeleton->atomCount; ++s) {
    if (search.marks[(size_t)s] != 0) continue;
    int a = search.structureAtom(s);
    if (a < 0) return -1;
    if (dbSrch2TautHydrogenCount(handle->query, search.queryAtom(s)) !=
        dbSrch2TautHydrogenCount(search.structure, &search.structure->atoms[a]))
      return 0;
  }
  return 1;
}

int heavyAtomCount(CtTable *ct) {
  int count = 0;
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (!(atom.atomClass == CtAtomElement && atom.classValue.number == 1)) ++count;
  }
  return count;
}

int tautomerSearch(DbSrch2TautHandle *handle, CtTable *structure, int prepared, DbSrch2Hits **held) {
  if (handle == nullptr || handle->queryPattern == nullptr) {
    tautomerError("INVALID_HANDLE");
    return -1;
  }
  if (structure == nullptr) return 0;
  CtTable *query = handle->query;
  CtTable *skeleton = handle->skeleton;
  if (structure->atomCount != query->atomCount || structure->bondCount != query->bondCount) return 0;
  int heavyAtoms = heavyAtomCount(structure);
  int heavyBonds = heavyAtoms == 0 ? 0 : structure->bondCount - (structure->atomCount - heavyAtoms);
  if (heavyAtoms != skeleton->atomCount || heavyBonds != skeleton->bondCount) return 0;
  Search search{handle, structure, nullptr, 0, {}, {}, {}};
  search.visited.assign((size_t)query->atomCount + 1, 0);
  *held = DB_SRCH2_SEARCH_PATTERN(handle->queryPattern, structure, prepared);
  if (*held == nullptr && UTL_ERROR_IS_SET()) return -1;
  if (DB_SRCH2_GET_HIT_COUNT(*held) > 0)
    return DB_SRCH2_MATCH_HITS(&handle->ctrl, query, structure, *held, nullptr, 1, 1, 0);
  DB_SRCH2_FREE_HITS(*held);
  *held = nullptr;
  if (handle->skeletonPattern == nullptr) return 0;
  *held = DB_SRCH2_SEARCH_PATTERN(handle->skeletonPattern, structure, 1);
  if (*held == nullptr) return UTL_ERROR_IS_SET() ? -1 : 0;
  search.hits = *held;
  if (skeleton->atomCount > handle->tautAtomCount) {
    for (int i = 0; i < handle->tautAtomCount; ++i) search.visited[(size_t)handle->tautSkeletonAtoms[i] - 1] = 1;
    if (!DB_SRCH2_MATCH_HITS(&handle->ctrl, skeleton, structure, *held, search.visited.data(), 1, 0, 1)) return 0;
  }
  search.marks.assign((size_t)skeleton->atomCount + 1, 0);
  search.pending.assign((size_t)skeleton->atomCount + 1, 0);
  int hitCount = DB_SRCH2_GET_HIT_COUNT(*held);
  for (int h = 0; h < hitCount; ++h) {
    search.hit = h;
    int result = testHit(search);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

extern "C" {

KPX_API int DB_SRCH2_TAUT_SEARCH_PATTERN(DbSrch2TautHandle *handle, CtTable *structure, int prepared) {
  DbSrch2Hits *hits = nullptr;
  int result;
  result = utlGuardAlloc(
      "DB_SRCH2_TAUT_SEARCH", -1, [&] { return (int)tautomerSearch(handle, structure, prepared, &hits); }, kSrch2Alloc);
  UTL_ERROR_PUSH();
  DB_SRCH2_FREE_HITS(hits);
  UTL_ERROR_POP();
  if (result < 0) UTL_ERROR_ADD_TRACE("DB_SRCH2_TAUT_SEARCH");
  return result;
}

KPX_API int DB_SRCH2_TAUT_SEARCH(DbSrch2TautHandle *handle, CtTable *structure) {
  return DB_SRCH2_TAUT_SEARCH_PATTERN(handle, structure, 0);
}

}  // extern "C"
