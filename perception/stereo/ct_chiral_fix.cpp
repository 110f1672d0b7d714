// Chirality values that the CIP ranking shows to be meaningless are removed (ranking again the
// centres whose order rested on them), unmarked stereocentres get U, relative stereo groups are
// numbered, and the stereo stored in a CT is compared with the stereo its 2D drawing implies.
#include <new>
#include <set>
#include <vector>

#include "kpxchem/core/ct_attr.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_rings.h"
#include "kpxchem/core/ct_utl.h"
#include "kpxchem/notation/ct_meso.h"
#include "kpxchem/perception/ct_chiral.h"
#include "kpxchem/perception/ct_stereo.h"
#include "ct_stereo_internal.h"
#include "ct_wedge_internal.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Ranks stereocentres with the CIP context and repairs their stored values, either in the caller's
// CT or in a duplicate used for checking. Fixing sorts each element atom into values to remove,
// centres to rank again and values to count; removal and re-ranking alternate until nothing more
// falls out, and only then are relative groups numbered. The check strips the duplicate's stereo,
// rebuilds it from the wedges if there are any, runs the same fixing on it and compares it with
// the input. Wedges and centres sit in tables outside both classes, so they must be collected
// before they are read.
const char kFix[] = "DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS";
const char kCorrect[] = "DB_CT_CHIRAL_IS_CORRECT";
const char kMesoFlag[] = "MESO";

// Bit 1 selects carbon, 2 nitrogen, 4 phosphorus and 8 sulfur, so elements 5 has unmarked carbon
// and phosphorus atoms tested. With 0 only atoms that already carry a chirality value are tested.
bool selectedElement(const CtAtom &atom, int elements) {
  switch (atom.classValue.number) {
    case 6: return (elements & 1) != 0;
    case 7: return (elements & 2) != 0;
    case 15: return (elements & 4) != 0;
    case 16: return (elements & 8) != 0;
    default: return false;
  }
}

// Fewer neighbours than any stereocentre has (two are enough only on P and S). The ranking alone
// would tell the two neighbours of a CH2 apart, as it does not see implicit hydrogens.
bool tooFewNeighbours(const CtAtom &atom) {
  // Reading the number as an element relies on run, which passes only CtAtomElement atoms to
  // classify. A sulfur with two neighbours goes on to the ranking, a carbon with two does not.
  const int z = atom.classValue.number;
  return atom.neighbourCount < 2 || (atom.neighbourCount == 2 && z != 15 && z != 16);
}

// A centre waiting for removal or for another ranking. plain records that its modifier was 0 when
// listed, which decides in later passes whether the value is removed or only set to U.
struct Listed {
  int atom;  // 1-based
  bool plain;
};

// One fixing call: its lists, statistics and ranking context.
class ChiralityFix {
 public:
  ChiralityFix(CtTable *ct, int mode, int elements, DbCtChiralWedgeFn callback)
      : ct_(ct), mode_(mode), elements_(elements), callback_(callback) {}
  ~ChiralityFix() {
    if (ctx_ != nullptr) DB_CT_CHIRAL_CIP_FREE(ctx_);
  }

  // 1 or 0 as the call returns, -1 on failure (error pending).
  int run(int *groups) {
    // The wedge table must be filled before classify, which reports wedges from it. Without a
    // callback reportWedges returns at once and the table is not needed.
    if (callback_ != nullptr && dbCtChiralCollectWedges(ct_) < 0) return -1;
    if (!DB_CT_UTL_FIND_RINGS(ct_)) return -1;
    for (int atom = 1; atom <= ct_->atomCount; ++atom)
      if (ct_->atoms[atom - 1].atomClass == CtAtomElement && !classify(atom)) return -1;
    if (!removalPasses()) return -1;
    // Evaluated after the removal passes because they can lower absolute_. Three absolute values
    // and no relative one give 1; a single relative value turns that into 0, and so does having no
    // defined absolute value.
    const int result = absolute_ > 0 && relative_ == 0 ? 1 : 0;
    if (groups == nullptr) return result;
    // Numbering is needed when relative values differ in kind or group, when absolute and relative
    // values occur together, or when at least two relative centres are U. One relative U on its
    // own leaves the groups untouched.
    if (!mixed_ && !(absolute_ > 0 && relative_ > 0) && relativeU_ < 2) return result;
    *groups = 1;
    numberGroups(1);
    numberGroups(2);
    return result;
  }

 private:
  // Set up at the first atom that needs ranking, so a CT without such atoms never creates a
  // context. The destructor frees it.
  bool context() {
    if (ctx_ == nullptr) ctx_ = DB_CT_CHIRAL_CIP_SETUP();
    return ctx_ != nullptr;
  }

  void reportWedges(int atom) {
    if (callback_ == nullptr) return;
    for (int i = 0; i < dbCtChiralWedgeCount(); ++i) {
      const DbCtWedgeEntry &w = *dbCtChiralWedgeAt(i);
      if (w.narrow == atom) callback_(w.bond, w.type, w.narrow, w.wide);
    }
  }

  // Decides what happens to one atom from its ranking result r: 0 and 1 mean no centre, 2 a
  // centre, and 4 a centre that may have to be ranked again after removals. False means failure
  // and ends the run.
  bool classify(int atom) {
    CtAtomAttr *entry = dbCtChiralEntry(ct_, atom - 1);
    const bool tested = entry != nullptr || selectedElement(ct_->atoms[atom - 1], elements_);
    int r = 0;
    if (tested && tooFewNeighbours(ct_->atoms[atom - 1])) {
      r = 1;
    } else if (tested) {
      if (!context()) return false;
      r = DB_CT_CHIRAL_IS_CHIRAL(ct_, atom, entry == nullptr || callback_ != nullptr ? 3 : 2, ctx_);
      if (r < 0) return false;
    }
    return utlGuardAlloc(kFix, false, [&] {
      if (r == 0 || r == 1) {
        // Untested atoms arrive here with r still 0; having no entry they queue nothing, but their
        // wedges are reported. With mode 0 a value on such an atom stays in place and is left out
        // of the counts.
        if (entry != nullptr && mode_ != 0) removal_.push_back({atom, entry->third.chiral.modifier == 0});
        reportWedges(atom);
        return true;
      }
      // With a callback these centres are left as they are: not counted, not given U and not
      // listed for another ranking.
      if (r == 4 && callback_ != nullptr) return true;
      if (r != 2 && r != 4) return true;
      if (entry != nullptr) {
        count(*entry);
      } else {
        if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct_, atom, CtAtomChiralityFull, CtChiralityU, 0, 0)) return false;
        entry = dbCtChiralEntry(ct_, atom - 1);
      }
      // A relative U is not listed, because a later pass could only set it to U again.
      if (r == 4 && (entry->value.i != CtChiralityU || entry->third.chiral.modifier == 0))
        pseudo_.push_back({atom, entry->third.chiral.modifier == 0});
      return true;
    });
  }

  // Feeds the decision in run. Group numbers are compared with the previous relative centre, so
  // groups 1 and then 2 set mixed_, while modifier 1 sets it at once. An absolute U is counted
  // nowhere.
  void count(const CtAtomAttr &entry) {
    const int modifier = entry.third.chiral.modifier, group = entry.third.chiral.group;
    if (modifier != 0) {
      ++relative_;
      if (entry.value.i == CtChiralityU) ++relativeU_;
      if (modifier == 1 || (lastGroup_ >= 0 && group != lastGroup_)) mixed_ = true;
      lastGroup_ = group;
    } else if (entry.value.i != CtChiralityU) {
      ++absolute_;
    }
  }

  // Pass 0 removes the values classify rejected. Each pass then ranks the pseudo_ centres again,
  // and those no longer giving 4 become the removals of the next pass. Centres only ever leave
  // pseudo_, so the loop ends; if classify queued nothing, no centre is ranked again.
  bool removalPasses() {
    for (int pass = 0; !removal_.empty(); ++pass) {
      for (const Listed &l : removal_) {
        CtAtomAttr *entry = dbCtChiralEntry(ct_, l.atom - 1);
        if (entry == nullptr) continue;
        if (pass == 0 || l.plain) {
          // A re-ranked centre counted as absolute no longer carries a value.
          if (pass > 0 && entry->value.i != CtChiralityU) --absolute_;
          if (!dbCtUtlRemoveChirality(ct_, l.atom - 1)) return false;
        } else {
          // A relative centre keeps its entry with modifier and group and loses only its
          // configuration, so relative_ stays valid.
          entry->value.i = CtChiralityU;
          dbCtNoteChange(ct_);
        }
        reportWedges(l.atom);
      }
      // Must be emptied before the ranking below, which fills the same list for the next pass.
      removal_.clear();
      std::vector<Listed> kept;
      const bool sorted = utlGuardAlloc(kFix, false, [&] {
        for (const Listed &l : pseudo_) {
          // ctx_ is set here, since an atom enters pseudo_ only after classify has ranked it.
          const int r = DB_CT_CHIRAL_IS_CHIRAL(ct_, l.atom, 2, ctx_);
          if (r < 0) return false;
          (r == 4 ? kept : removal_).push_back(l);
        }
        return true;
      });
      if (!sorted) return false;
      pseudo_.swap(kept);
    }
    return true;
  }

  // The value a relative U centre gets from its own wedges: N unless they give N or I.
  int valueFromWedges(int atom) {
    const double *coords = dbCtChiralCoords2d(ct_);
    // The wedge table holds this CT's wedges only when a callback asked for them.
    if (coords == nullptr || callback_ == nullptr) return CtChiralityN;
    // The arrays hold four neighbours, and the loop stops once they are full.
    int others[4], kinds[4], n = 0;
    for (int i = 0; i < dbCtChiralWedgeCount() && n < 4; ++i) {
      const DbCtWedgeEntry &w = *dbCtChiralWedgeAt(i);
      if (w.narrow != atom) continue;
      others[n] = w.wide;
      kinds[n++] = w.type == CtCtWedgeUp ? kWedgeKindUp : kWedgeKindDown;
    }
    if (n == 0) return CtChiralityN;
    int value = CtChiralityU;
    if (DB_CT_CHIRAL_COMPUTE_CHIRALITY(ct_, others, kinds, n, atom, coords, 0, &value) != 1) {
      // N is an acceptable answer here, so an error from the computation must not stay pending
      // while the fixing goes on.
      if (UTL_ERROR_IS_SET()) UTL_ERROR_CLEAR();
      return CtChiralityN;
    }
    return value == CtChiralityU ? CtChiralityN : value;
  }

  // Relative values of one modifier without a group share one new group; each relative U gets a
  // group of its own and a value from its wedges.
  void numberGroups(int modifier) {
    // New numbers start above the largest one this modifier uses. With groups 3, 0 and 0 on
    // defined centres and two U centres, the zeros both become 4 and the U centres 5 and 6,
    // replacing any group those had.
    int largest = 0;
    for (int a = 0; a < ct_->atomCount; ++a) {
      const CtAtomAttr *entry = ct_->atoms[a].atomClass == CtAtomElement ? dbCtChiralEntry(ct_, a) : nullptr;
      if (entry != nullptr && entry->third.chiral.modifier == modifier && entry->third.chiral.group > largest)
        largest = entry->third.chiral.group;
    }
    int next = largest + 1;
    bool shared = false;
    for (int a = 0; a < ct_->atomCount; ++a) {
      CtAtomAttr *entry = ct_->atoms[a].atomClass == CtAtomElement ? dbCtChiralEntry(ct_, a) : nullptr;
      if (entry == nullptr || entry->third.chiral.modifier != modifier || entry->value.i == CtChiralityU ||
          entry->third.chiral.group != 0)
        continue;
      entry->third.chiral.group = (unsigned short)next;
      shared = true;
    }
    if (shared) ++next;
    for (int a = 0; a < ct_->atomCount; ++a) {
      CtAtomAttr *entry = ct_->atoms[a].atomClass == CtAtomElement ? dbCtChiralEntry(ct_, a) : nullptr;
      if (entry == nullptr || entry->third.chiral.modifier != modifier || entry->value.i != CtChiralityU) continue;
      const int value = valueFromWedges(a + 1);
      entry = dbCtChiralEntry(ct_, a);
      entry->third.chiral.group = (unsigned short)next++;
      entry->value.i = value;
    }
    dbCtNoteChange(ct_);
  }

  CtTable *ct_;
  int mode_, elements_;
  DbCtChiralWedgeFn callback_;
  CipContext *ctx_ = nullptr;
  std::vector<Listed> removal_, pseudo_;
  int absolute_ = 0, relative_ = 0, relativeU_ = 0, lastGroup_ = -1;
  bool mixed_ = false;
};

// The fixing call; a failure leaves its error pending for the caller to clear or pass on.
int fixChirality(CtTable *ct, int mode, int elements, DbCtChiralWedgeFn callback, int *groups) {
  if (groups != nullptr) *groups = 0;
  if (ct == nullptr) {
    UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", kFix);
    return -1;
  }
  const int result = utlGuardAlloc(kFix, -1, [&] {
    ChiralityFix fix(ct, mode, elements, callback);
    return fix.run(groups);
  });
  if (result < 0) UTL_ERROR_ADD_TRACE(kFix);
  return result;
}

// Used by the public fixing calls, which return -1 with no error pending. The correctness check
// calls fixChirality directly so that it can pass the error on.
int fixChiralityClearing(CtTable *ct, int mode, int elements, DbCtChiralWedgeFn callback, int *groups) {
  const int result = fixChirality(ct, mode, elements, callback, groups);
  if (result < 0) UTL_ERROR_CLEAR();
  return result;
}

// Removes the chirality values of the copy (with keepU only the plain U ones, recording every
// atom with a value) and, with bondCheck, the defined stereo values of double bonds between
// non-terminal atoms. Atoms and bonds are recorded 0-based. 1 something removed, 0 nothing, -1 on
// failure (error pending for an atom, cleared for a bond).
int dbCtChiralStripForCheck(CtTable *ct, bool keepU, bool bondCheck, std::vector<int> &atoms, std::vector<int> &bonds) {
  bool removed = false;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtomAttr *entry = dbCtChiralEntry(ct, a);
    if (entry == nullptr) continue;
    // Recorded before the keepU test, so that compare also visits atoms whose value stays.
    atoms.push_back(a);
    if (keepU && (entry->value.i != CtChiralityU || entry->third.chiral.modifier != 0)) continue;
    // Repeats because an atom may hold more than one chirality entry.
    while (dbCtChiralEntry(ct, a) != nullptr)
      if (!dbCtUtlRemoveChirality(ct, a)) return -1;
    removed = true;
  }
  for (int b = 0; bondCheck && b < ct->bondCount; ++b) {
    CtBond &bond = ct->bonds[b];
    int type = 0;
    const int read = dbCtUtlBondTypeTerm(&bond, &type);
    if (read < 0) {
      UTL_ERROR_CLEAR();
      return -1;
    }
    if (read == 0 || type != CtBondDouble || bond.atom1 < 0 || bond.atom2 < 0) continue;
    if (ct->atoms[bond.atom1].neighbourCount < 2 || ct->atoms[bond.atom2].neighbourCount < 2) continue;
    // The id is 1-based, hence the id - 1 below; zero or less means there is no stereo to strip.
    const int id = DB_CT_BONDP_ATTR_EXISTS(&bond, CtBondStereo);
    if (id <= 0) continue;
    const int value = bond.attrs[id - 1].value.i;
    if (value == CtBondStereoU || value == CtBondStereoUStar) continue;
    if (!dbCtUtlRemoveStereo(ct, b)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    bonds.push_back(b);
    removed = true;
  }
  return removed ? 1 : 0;
}

// The correctness check on its copy; the result of DB_CT_CHIRAL_IS_CORRECT, -1 on failure.
class CorrectnessCheck {
 public:
  CorrectnessCheck(CtTable *ct, int bondCheck, int elements) : ct_(ct), bondCheck_(bondCheck), elements_(elements) {}
  // Deletes the copy unless release has handed it over.
  ~CorrectnessCheck() {
    if (ctx_ != nullptr) DB_CT_CHIRAL_CIP_FREE(ctx_);
    DB_CT_DELETE_CT(copy_);
  }
  CtTable *release() {
    CtTable *copy = copy_;
    copy_ = nullptr;
    return copy;
  }

  int run() {
    const double *coords = dbCtChiralCoords2d(ct_);
    if (coords == nullptr) return 0;
    copy_ = DB_CT_UTL_DUP_CT(ct_, 0);
    if (copy_ == nullptr) return -1;
    int meso = 0;
    const int mesoId = DB_CT_GET_CT_ATTR(copy_, CtCtUserFlag, &meso, kMesoFlag);
    if (mesoId > 0 && !DB_CT_DELETE_CT_ATTR(copy_, mesoId)) return -1;
    // A flag that cannot be read counts as not set. The error has to go, because compare takes any
    // pending error after the meso test as a failure.
    if (mesoId <= 0 && UTL_ERROR_IS_SET()) UTL_ERROR_CLEAR();
    const int wedges = dbCtChiralCollectWedges(copy_);
    if (wedges < 0) return -1;
    // All values are stripped only when there are wedges to rebuild them from; without wedges the
    // defined and relative ones stay. If nothing was stripped there is nothing to compare, and the
    // result is 0.
    const int stripped = dbCtChiralStripForCheck(copy_, wedges == 0, bondCheck_ > 0, atoms_, bonds_);
    if (stripped <= 0) return stripped;
    if (wedges > 0 && !valuesFromWedges(coords)) return -1;
    // Mode 2 lets the fixing remove rebuilt values on atoms that are no centres. No callback is
    // passed, so wedges are neither collected again nor reported.
    if (fixChirality(copy_, 2, elements_, nullptr, nullptr) < 0) return -1;
    if (bondCheck_ > 0 && !DB_CT_UTL_STEREO_PERCEIVE_MARK_RING(copy_, bondCheck_ + 1)) return -1;
    return compare(meso);
  }

 private:
  bool recorded(int atom) const {
    for (int a : atoms_)
      if (a == atom) return true;
    return false;
  }

  // Each wedged centre of the copy gets the value its wedges give it.
  bool valuesFromWedges(const double *coords) {
    // The centre table outlives a call, so entries from earlier use must go before this copy's
    // wedges are added.
    dbCtChiralClearCentres();
    for (int i = 0; i < dbCtChiralWedgeCount(); ++i) {
      const DbCtWedgeEntry &w = *dbCtChiralWedgeAt(i);
      if (!dbCtChiralAddCentreEntry(w.narrow, w.wide, dbCtWedgeKind(w.type, false), -1)) return false;
    }
    if ((ctx_ = DB_CT_CHIRAL_CIP_SETUP()) == nullptr) return false;
    for (int k = 0; k < dbCtChiralCentreCount(); ++k) {
      const DbCtCentreEntry centre = *dbCtChiralCentreAt(k);
      if (copy_->atoms[centre.atom - 1].atomClass != CtAtomElement) continue;
      const int chiral = DB_CT_CHIRAL_IS_CHIRAL(copy_, centre.atom, 1, ctx_);
      if (chiral < 0) return false;
      if (chiral == 0) continue;
      int value = 0;
      const int r = DB_CT_CHIRAL_COMPUTE_CHIRALITY(copy_, centre.others, centre.kinds, centre.count, centre.atom,
                                                   coords, 0, &value);
      if (r < 0) return false;
      if (r == 0) continue;
      if (!DB_CT_UTL_ADD_ANY_ATOM_ATTR(copy_, centre.atom, CtAtomChirality, value)) return false;
      // A centre without a stored value is added to the list, otherwise compare would miss the new
      // value.
      if (!recorded(centre.atom - 1)) atoms_.push_back(centre.atom - 1);
    }
    return true;
  }

  // Returns 0 for agreement, 1 for a chirality difference, 2 for bond stereo, 3 for the meso flag
  // and 4 for a new centre whose modifier cannot be chosen. It also writes the stored modifiers
  // and groups into the copy, which the caller receives when the result is positive.
  int compare(int storedMeso) {
    int result = 0;
    std::set<int> modifiers;
    std::vector<int> aside;
    for (int a : atoms_) {
      const CtAtom &in = ct_->atoms[a];
      if (in.attrCount != copy_->atoms[a].attrCount && result == 0) result = 1;
      const CtAtomAttr *old = dbCtChiralEntry(ct_, a);
      CtAtomAttr *now = dbCtChiralEntry(copy_, a);
      if (old != nullptr) {
        const int modifier = old->third.chiral.modifier;
        // Absolute values go into the set as 4, so {4} means that all stored values seen are
        // absolute and {2} that all have modifier 2.
        modifiers.insert(modifier == 0 ? 4 : modifier);
        if (now == nullptr) continue;
        int converted = now->value.i;
        const int same = dbCtChiralSameValue(copy_, a + 1, old->value.i, now->value.i, ctx_, &converted);
        if (same < 0) return -1;
        if (same == 0 && result == 0) result = 1;
        now = dbCtChiralEntry(copy_, a);
        // The copy takes the value as converted by the comparison, together with the stored
        // modifier and group.
        now->value.i = converted;
        now->third.chiral = old->third.chiral;
      } else if (now != nullptr) {
        if (result == 0) result = 1;
        // A new centre follows the stored ones if they agree: with {2} it gets modifier 2, with
        // {4} it stays absolute, and both give 1. With {2, 4} or {1} no choice is possible and the
        // result is 4.
        if (modifiers == std::set<int>{2}) now->third.chiral.modifier = 2;
        else if (modifiers.empty() || modifiers == std::set<int>{4}) aside.push_back(a);
        else result = 4;
      }
    }
    for (int a : aside) {
      if (modifiers == std::set<int>{2}) dbCtChiralEntry(copy_, a)->third.chiral.modifier = 2;
      else if (modifiers != std::set<int>{4}) return 4;
    }
    // A chirality difference is returned before bonds and meso are looked at, so 2 and 3 imply
    // that the chirality agreed.
    if (result != 0) return result;
    for (int b : bonds_)
      if (ct_->bonds[b].attrCount != copy_->bonds[b].attrCount) return 2;
    const int meso = DB_CT_MESO_IS_MESO(copy_);
    if (UTL_ERROR_IS_SET()) return -1;
    if (meso != (storedMeso != 0 ? 1 : 0)) return 3;
    DB_CT_DELETE_CT(copy_);
    copy_ = nullptr;
    return 0;
  }

  CtTable *ct_;
  int bondCheck_, elements_;
  CtTable *copy_ = nullptr;
  CipContext *ctx_ = nullptr;
  std::vector<int> atoms_, bonds_;
};

}  // namespace

extern "C" {

KPX_API int DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS(CtTable *ct, int mode, int elements,
                                                       DbCtChiralWedgeFn callback) {
  return fixChiralityClearing(ct, mode, elements, callback, nullptr);
}

KPX_API int DB_CT_CHIRAL_FIX_CHIRALITY_AND_WEDGE_BONDS_V3000(CtTable *ct, int mode, int elements,
                                                             DbCtChiralWedgeFn callback, int *groups) {
  return fixChiralityClearing(ct, mode, elements, callback, groups);
}

// A positive result hands the corrected copy to the caller, who then owns it. With 0 or -1
// *corrected is null. Unlike the fixing calls, a failure here leaves its error pending with a
// trace.
KPX_API int DB_CT_CHIRAL_IS_CORRECT(CtTable *ct, CtTable **corrected, int bondCheck, int elements) {
  if (corrected != nullptr) *corrected = nullptr;
  if (ct == nullptr || corrected == nullptr) {
    UTL_ERROR_SET("DB_CT", "CHIRAL", "ERROR", "INVALID_ARGUMENT", kCorrect);
    UTL_ERROR_ADD_TRACE(kCorrect);
    return -1;
  }
  CtTable *copy = nullptr;
  const int result = utlGuardAlloc(kCorrect, -1, [&] {
    CorrectnessCheck check(ct, bondCheck, elements);
    const int checked = check.run();
    // The copy has to be taken out before check goes out of scope, as its destructor would delete
    // it.
    if (checked > 0) copy = check.release();
    return checked;
  });
  if (result < 0) {
    UTL_ERROR_ADD_TRACE(kCorrect);
    return -1;
  }
  *corrected = copy;
  return result;
}

}  // extern "C"
