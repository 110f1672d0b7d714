// Whole-structure properties for property filters: the molecular weight with
// the parts of the Markush definitions, the MLOGP estimate (Moriguchi's 13
// parameters, the pattern-based ones found by 2D search) and hydrogen-bond
// donor and acceptor counts.
#include "kpxchem/perception/ct_properties.h"

#include <math.h>
#include <stdio.h>

#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"

namespace {

const char kMlogpFn[] = "DB_CT_GET_MLOGP";

bool hasMarkushRef(const CtTable *ct) {
  for (int i = 0; i < ct->atomCount; ++i)
    if (ct->atoms[i].atomClass == CtAtomMarkushRef) return true;
  return false;
}

int atomicNumber(const CtAtom &atom) { return atom.atomClass == CtAtomElement ? atom.classValue.number : 0; }

// ---- Weight -------------------------------------------------------------------

struct WeightVisit {
  int visited;
  double sum;
};

// One pass over the atoms (the weight is bound by reading them); *markush
// is raised by a Markush reference atom when asked for.
double elementWeight(const CtTable *ct, bool *markush = nullptr) {
  double sum = 0.0;
  bool reference = false;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass == CtAtomElement) sum += dbCtAtomicWeight(atom);
    else if (atom->atomClass == CtAtomMarkushRef) reference = true;
  }
  if (markush != nullptr) *markush = reference;
  return sum;
}

int dbCtMolWeightMarkushPart(void *item, void *arg) {
  WeightVisit *visit = (WeightVisit *)arg;
  visit->visited = 1;
  visit->sum += elementWeight((const CtTable *)item);
  return 1;
}

// ---- Donors and acceptors ---------------------------------------------------------

struct DonorVisit {
  int visited;
  int donors;
  int acceptors;
};

void countDonorsAcceptors(const CtTable *ct, DonorVisit *visit) {
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    int z = atomicNumber(atom);
    if (z != 7 && z != 8) continue;
    ++visit->acceptors;
    for (int k = 0; k < atom.neighbourCount; ++k)
      if (atomicNumber(ct->atoms[atom.neighbours[k].neighbour]) == 1) {
        ++visit->donors;
        break;
      }
  }
}

int dbCtDonorAcceptorMarkushPart(void *item, void *arg) {
  DonorVisit *visit = (DonorVisit *)arg;
  visit->visited = 1;
  countDonorsAcceptors((const CtTable *)item, visit);
  return 1;
}

// ---- MLOGP --------------------------------------------------------------------------

// The patterns in the order they are searched; the index names them.
enum MlogpPattern {
  kPol,
  kPrxHeteroPair,
  kPrxThroughOne,
  kPrxDoubleBonded,
  kPrxAromatic,
  kPrxAmide,
  kPrxSulfonamide,
  kNcsIsothiocyanate,
  kNcsThiocyanate,
  kQnAmmonium,
  kQnNOxide,
  kQnAromaticNOxide,
  kQnGuanidine,
  kAmpAminoAcid,
  kAmpAnthranilic,
  kAmpPyridineOrtho,
  kAmpPyridinePara,
  kBlm,
  kHbFirst,
  kHbLast = kHbFirst + 4,
  kAlk,
  kRngFirst,
  kRngLast = kRngFirst + 2,
  kMlogpPatternCount
};

const char *const kMlogpTexts[kMlogpPatternCount] = {
    "Any[NOT=C(:Any)(:Any)~C*H=C,C(:Any)(:Any)~C*(=C)C,C(:Any)(:Any)~C*(C)(C),C(:Any)(:Any)~C*HC:Any,"
    "C(:Any)(:Any)~C*:Any,C(:Any)(:Any)~N*:Any,C(:Any)(:Any)~C*H,H]~C(:Any)(:Any)",
    "Group1~Group1{Group1:N|O}",
    "Group2Group1Group2{Group1:C|S|P}{Group2:N|O}",
    "Group2Group1=Group2{Group2:O|N}{Group1:C|S|P}",
    "Group2:Group1-Group2{Group2:O|N}{Group1:C|S|P}",
    "C(=O)N",
    "S(=O)(=O)N",
    "Any-N=C=S",
    "Any-S=C#N",
    "N(Z)(Z)(Z)Z{Z:C[NOT=C*=O,C*:Hev]}",
    "N(Z)(Z)(Z)=O{Z:C[NOT=C*=O]}",
    "N(:Z)(:Z)=O{Z:C[NOT=C*=O]}",
    "NC=NC(=N)N",
    "NH2CH(R)C(=O)OH",
    "NH2C(:C):Z(C(=O)OH){Z:C<v=1,1>|C:C<v=2,2>}",
    "N(:C):Z(C(=O)OH){Z:C<v=1,1>|C:C<v=2,2>}",
    "N[1]:C:C:C(:C:C:@1)C(=O)OH",
    "C[1]C(NC@1)=O",
    "OHC(:Any):C-C(=O)Any",
    "OHC(:Any):CNH",
    "NHC(:Any):C-C(=O)OH",
    "N(=O)(=O)C(:Any):C-NH",
    "Any[1]:Any:C(:C(:Any:Any:@1):N:Any)Any[!r;IS=NH,OH]",
    "Hev[NOT=C]",
    "Z~[r]Z{Z:Hev[NOT=C[1]:C:C:C:C:C:@1,C[1]:C:C:C:C:C:@1~Hev~Hev~Hev~Hev~@1,Hev[8]~Hev~C[4]:C:C:C:C:C:@4~Hev~"
    "Hev~@8,Hev[7]~C[4]:C:C:C:C:C:@4~Hev~Hev~Hev~@7]}",
    "Hev[1]~Hev~Hev~Hev~Hev~@1",
    "Hev[1]~Hev~Hev~Hev~Hev~Hev~Hev~@1",
};

// Compiled on first use and kept for the process with their CTs.
struct MlogpPatterns {
  CtTable *cts[kMlogpPatternCount];
  DbSrch2Pattern *patterns[kMlogpPatternCount];
};
MlogpPatterns gMlogp;

// Steps named by the trace "DB_CT_GET_MLOGP (%d)".
enum { kStepAtomClass = 1, kStepOpenPattern = 2, kStepSearch = 3 };

// The failure of one MLOGP step: an error left pending for the caller (one
// of its own when the failing call raised none) and the step's trace.
double mlogpFail(int step, const char *code) {
  if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "MLOGP", "ERROR", code, kMlogpFn);
  char trace[40];
  snprintf(trace, sizeof trace, "%s (%d)", kMlogpFn, step);
  UTL_ERROR_ADD_TRACE(trace);
  return -1.0;
}

// POL counts at most 4 hits; BLM, HB, ALK and RNG only need to know of one.
DbSrch2SrchCtrl mlogpControl(int index) {
  DbSrch2SrchCtrl ctrl = DbSrch2SrchCtrl{};
  ctrl.hitMode = DbSrch2HitsUniqueAtoms;
  ctrl.compareCharges = 1;
  ctrl.compareIsotopes = 1;
  ctrl.stereoMode = 1;
  ctrl.markushExpansion = 2;
  ctrl.maxHits = index == kPol ? 4 : index >= kBlm ? 1 : 0;
  return ctrl;
}

DbSrch2Pattern *mlogpOpenPattern(int index) {
  if (gMlogp.patterns[index] != nullptr) return gMlogp.patterns[index];
  CtTable *ct = DB_IMPORT_KPX(kMlogpTexts[index]);
  if (ct == nullptr) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "MLOGP", "ERROR", "INVALID_PATTERN", "MLOGPOpenPattern");
    UTL_ERROR_ADD_TRACE("MLOGPOpenPattern");
    return nullptr;
  }
  DbSrch2SrchCtrl ctrl = mlogpControl(index);
  DbSrch2Pattern *pattern = nullptr;
  if (!DB_SRCH2_OPEN_PATTERN(ct, &ctrl, &pattern) || pattern == nullptr) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "MLOGP", "ERROR", "INVALID_PATTERN", "MLOGPOpenPattern");
    UTL_ERROR_ADD_TRACE("MLOGPOpenPattern");
    return nullptr;
  }
  gMlogp.cts[index] = ct;
  gMlogp.patterns[index] = pattern;
  return pattern;
}

// The hits of one pattern in the prepared structure, or nullptr with the
// step that failed in *step.
DbSrch2Hits *mlogpSearch(CtTable *ct, int index, int *step) {
  DbSrch2Pattern *pattern = mlogpOpenPattern(index);
  if (pattern == nullptr) {
    *step = kStepOpenPattern;
    return nullptr;
  }
  DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, ct, 1);
  if (hits == nullptr) *step = kStepSearch;
  return hits;
}

// Hit count of one pattern; -1 on failure (*step says which).
int mlogpHits(CtTable *ct, int index, int *step) {
  DbSrch2Hits *hits = mlogpSearch(ct, index, step);
  if (hits == nullptr) return -1;
  int count = DB_SRCH2_GET_HIT_COUNT(hits);
  DB_SRCH2_FREE_HITS(hits);
  return count;
}

bool hasDoubleBond(const CtAtom &atom) {
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (atom.neighbours[k].bond->simpleType == CtBondMaskDouble) return true;
  return false;
}

// PRX through one atom: 2 per hit whose first atom is a nitrogen carrying a
// double bond, else 1; -1 on failure.
int throughOneProximity(CtTable *ct, int *step) {
  DbSrch2Hits *hits = mlogpSearch(ct, kPrxThroughOne, step);
  if (hits == nullptr) return -1;
  int sum = 0, count = DB_SRCH2_GET_HIT_COUNT(hits);
  for (int h = 0; h < count; ++h) {
    int atom = DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0);
    bool doubleNitrogen = atom > 0 && atomicNumber(ct->atoms[atom - 1]) == 7 && hasDoubleBond(ct->atoms[atom - 1]);
    sum += doubleNitrogen ? 2 : 1;
  }
  DB_SRCH2_FREE_HITS(hits);
  return sum;
}

struct Census {
  int count[54];  // per atomic number 1..53
  int nitroDouble, nitroMixed;
};

// Element counts and nitro groups; false for an atom class MLOGP cannot take.
bool takeCensus(const CtTable *ct, Census *census) {
  *census = Census{};
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i];
    switch (atom.atomClass) {
      case CtAtomElement: break;
      case CtAtomLonePair:
      case CtAtomAttachment:
      case CtAtomExtendedValence: continue;
      default: return false;
    }
    int z = atom.classValue.number;
    if (z >= 1 && z <= 53) ++census->count[z];
    if (z != 7) continue;
    int oxygens = 0, doubles = 0;
    for (int k = 0; k < atom.neighbourCount && oxygens < 2; ++k) {
      if (atomicNumber(ct->atoms[atom.neighbours[k].neighbour]) != 8) continue;
      ++oxygens;
      if (atom.neighbours[k].bond->simpleType == CtBondMaskDouble) ++doubles;
    }
    if (oxygens == 2) ++(doubles == 2 ? census->nitroDouble : census->nitroMixed);
  }
  return true;
}

// Unsaturation: double and triple bonds 1, aromatic bonds 0.5, truncated,
// less what the nitro groups contribute; never below 0, where the power of
// the equation would have no value.
int unsaturation(const CtTable *ct, const Census &census) {
  double sum = 0.0;
  for (int b = 0; b < ct->bondCount; ++b) {
    unsigned int type = ct->bonds[b].simpleType;
    if (type == CtBondMaskDouble || type == CtBondMaskTriple) sum += 1.0;
    else if (type == CtBondMaskAromatic) sum += 0.5;
  }
  int ub = (int)sum - 2 * census.nitroDouble - census.nitroMixed;
  return ub < 0 ? 0 : ub;
}

}  // namespace

extern "C" {

KPX_API double DB_CT_GET_MOL_WEIGHT(CtTable *ct) {
  if (ct == nullptr) return 0.0;
  // The weight never fails: an error left pending by the caller is shown
  // once, as the core's entry points show it, and the weight still counts.
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fputs("ERROR: DB_CT function called with error already set.\n", stderr);
  }
  bool markush = false;
  WeightVisit visit = {0, elementWeight(ct, &markush)};
  if (markush) DB_CT_TRAV_ATOM_MARK_CT(ct, dbCtMolWeightMarkushPart, &visit);
  return visit.sum;
}

KPX_API int DB_CT_GET_DONOR_ACCEPTOR_COUNTS(CtTable *ct, int *donors, int *acceptors) {
  if (donors != nullptr) *donors = 0;
  if (acceptors != nullptr) *acceptors = 0;
  if (ct == nullptr) return 1;
  DonorVisit visit = {0, 0, 0};
  countDonorsAcceptors(ct, &visit);
  if (hasMarkushRef(ct)) DB_CT_TRAV_ATOM_MARK_CT(ct, dbCtDonorAcceptorMarkushPart, &visit);
  if (donors != nullptr) *donors = visit.donors;
  if (acceptors != nullptr) *acceptors = visit.acceptors;
  return 1;
}

KPX_API double DB_CT_GET_MLOGP(CtTable *ct) {
  if (ct == nullptr) return mlogpFail(kStepAtomClass, "INVALID_CT");
  DB_SRCH2_INIT_STRUCTURE(ct, 1);
  Census census;
  if (!takeCensus(ct, &census)) return mlogpFail(kStepAtomClass, "INVALID_ATYPE");
  const int *n = census.count;
  double cx = n[6] + 0.5 * n[9] + n[17] + 1.5 * n[35] + 2.0 * n[53];
  double no = n[7] + n[8];
  int ub = unsaturation(ct, census);
  double no2 = census.nitroDouble + census.nitroMixed;

  int step = 0;
  int hits[kMlogpPatternCount] = {0};
  // Every pattern up to BLM is always searched.
  for (int i = kPol; i <= kBlm; ++i) {
    hits[i] = i == kPrxThroughOne ? throughOneProximity(ct, &step) : mlogpHits(ct, i, &step);
    if (hits[i] < 0) return mlogpFail(step, "SEARCH_FAILED");
  }
  double prx = 2.0 * hits[kPrxHeteroPair] + hits[kPrxThroughOne] + 2.0 * hits[kPrxDoubleBonded] +
               2.0 * hits[kPrxAromatic] - hits[kPrxAmide] - 2.0 * hits[kPrxSulfonamide];
  double ncs = hits[kNcsIsothiocyanate] + 0.5 * hits[kNcsThiocyanate];
  double qn = hits[kQnAmmonium] + 0.5 * hits[kQnNOxide] + 0.5 * hits[kQnAromaticNOxide] + hits[kQnGuanidine];
  double amp = hits[kAmpAminoAcid] + 0.5 * (hits[kAmpAnthranilic] + hits[kAmpPyridineOrtho] + hits[kAmpPyridinePara]);
  double blm = hits[kBlm];

  // The conditional parameters stop at the first pattern that decides them.
  double hb = 0.0;
  for (int i = kHbFirst; i <= kHbLast && hb == 0.0; ++i) {
    int count = mlogpHits(ct, i, &step);
    if (count < 0) return mlogpFail(step, "SEARCH_FAILED");
    if (count > 0) hb = 1.0;
  }
  double alk = 0.0;
  if (ub <= 1) {
    int count = mlogpHits(ct, kAlk, &step);
    if (count < 0) return mlogpFail(step, "SEARCH_FAILED");
    alk = count == 0 ? 1.0 : 0.0;
  }
  double rng = 0.0;
  for (int i = kRngFirst; i <= kRngLast && rng == 0.0; ++i) {
    int count = mlogpHits(ct, i, &step);
    if (count < 0) return mlogpFail(step, "SEARCH_FAILED");
    rng = count;
  }

  return -1.041 + 1.244 * pow(cx, 0.6) - 1.017 * pow(no, 0.9) + 0.406 * prx - 0.145 * pow((double)ub, 0.8) +
         0.511 * hb + 0.268 * hits[kPol] - 2.215 * amp + 0.912 * alk - 0.392 * rng - 3.684 * qn + 0.474 * no2 +
         1.582 * ncs + 0.773 * blm;
}

}  // extern "C"
