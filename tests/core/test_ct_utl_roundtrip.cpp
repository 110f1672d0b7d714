// Real molecules: a duplicate renumbered by a random permutation and back is
// the original again, atom by atom (attributes, bonds, parity values).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kpxchem/notation.h"
#include "support/shared_data.h"
#include "test_ct_utl_util.h"

namespace {

// Differences travel as text: an empty string means equal, and anything else names what differs,
// so a failure can be read without a debugger.
class UtlRoundTrip : public ctutl::HeapTest {};

// A null text equals only another null, never an empty string.
bool sameText(const char *a, const char *b) { return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0; }

// Compares what the atom itself holds. Neighbours are left to ctDiff, since they can only be
// compared with both tables at hand.
std::string atomDiff(const CtAtom &a, const CtAtom &b) {
  std::ostringstream why;
  if (a.atomClass != b.atomClass) why << "class ";
  if (a.atomClass == CtAtomMarkushRef ? !sameText(a.classValue.name, b.classValue.name)
                                      : a.classValue.number != b.classValue.number)
    why << "value ";
  if (a.serial != b.serial) why << "serial ";
  if (a.mapNumber != b.mapNumber || a.cover != b.cover || a.nonCovering != b.nonCovering) why << "fields ";
  // Returns early because the loop below walks both attribute arrays with the count of the first
  // atom.
  if (a.attrCount != b.attrCount || a.presenceMask != b.presenceMask) {
    why << "attribute count ";
    return why.str();
  }
  for (int i = 0; i < a.attrCount; ++i) {
    const CtAtomAttr &x = a.attrs[i], &y = b.attrs[i];
    // The attribute code decides which members carry meaning, so only those are compared. Is, not
    // and molecular weight attributes are matched by code alone.
    bool same = x.code == y.code;
    if (same && (x.code == CtAtomUserValue || x.code == CtAtomUserFlag)) {
      same = sameText(x.second.text, y.second.text) &&
             (x.code == CtAtomUserFlag ? x.value.i == y.value.i : sameText(x.value.text, y.value.text));
    } else if (same && x.code == CtAtomFractionalCharge) {
      same = x.value.d == y.value.d && x.third.i == y.third.i;
    } else if (same && x.code == CtAtomChirality) {
      same = x.value.i == y.value.i && x.third.chiral.modifier == y.third.chiral.modifier &&
             x.third.chiral.group == y.third.chiral.group;
    } else if (same && x.code != CtAtomIs && x.code != CtAtomNot && x.code != CtAtomMolWeight) {
      same = x.value.i == y.value.i && x.second.i == y.second.i;
    }
    if (!same) why << "attribute " << i + 1 << " ";
  }
  // The first test catches an expression present on one side only, so the comparison is called
  // with two real ones; it gives nonzero when they are equal.
  if ((a.expression == nullptr) != (b.expression == nullptr) ||
      (a.expression != nullptr && !DB_CT_EXPR_COMPARE(a.expression, b.expression)))
    why << "expression ";
  return why.str();
}

// Bond pointers of two tables never match, so each is turned into its index in its own bond array.
// Sorting makes the order in which neighbours are listed irrelevant.
std::vector<std::pair<int, int>> neighbourSet(const CtTable *ct, const CtAtom &atom) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; k < atom.neighbourCount; ++k)
    out.push_back({atom.neighbours[k].neighbour, (int)(atom.neighbours[k].bond - ct->bonds)});
  std::sort(out.begin(), out.end());
  return out;
}

std::string ctDiff(const CtTable *a, const CtTable *b) {
  std::ostringstream why;
  // Unequal counts end the comparison at once, since the loops index both tables by the counts of
  // the first.
  if (a->atomCount != b->atomCount || a->bondCount != b->bondCount) return "counts";
  for (int i = 0; i < a->atomCount; ++i) {
    std::string d = atomDiff(a->atoms[i], b->atoms[i]);
    if (neighbourSet(a, a->atoms[i]) != neighbourSet(b, b->atoms[i])) d += "neighbours ";
    if (!d.empty()) why << "atom " << i + 1 << ": " << d << "; ";
  }
  for (int i = 0; i < a->bondCount; ++i) {
    const CtBond &x = a->bonds[i], &y = b->bonds[i];
    // Type terms made by the bond-type setter carry no presence bit, while a
    // copy's mask is the OR of the codes it holds: that bit is not compared.
    const unsigned int typeBit = CtBondTypeTerm;
    // Setting the type bit on both sides takes it out of the comparison. The attribute counts are
    // checked here, before the loop reads both arrays.
    bool same = x.atom1 == y.atom1 && x.atom2 == y.atom2 && x.attrCount == y.attrCount &&
                x.simpleType == y.simpleType && (x.presenceMask | typeBit) == (y.presenceMask | typeBit);
    // Stops at the first difference. User types, values and flags are compared by code only, not
    // by content.
    for (int k = 0; same && k < x.attrCount; ++k)
      same =
          x.attrs[k].code == y.attrs[k].code &&
          (x.attrs[k].code == CtBondUserType || x.attrs[k].code == CtBondUserValue || x.attrs[k].code == CtBondUserFlag
               ? true
               : x.attrs[k].value.i == y.attrs[k].value.i);
    if (same && ((x.expression == nullptr) != (y.expression == nullptr) ||
                 (x.expression != nullptr && !DB_CT_EXPR_COMPARE(x.expression, y.expression))))
      same = false;
    if (!same) why << "bond " << i + 1 << "; ";
  }
  return why.str();
}

// Sums over all lines read. The turned count shows whether the shuffles exercised the parity code
// at all, and the different count ends the run early.
struct Totals {
  int read = 0;
  int unread = 0;
  int parities = 0;
  int turned = 0;
  int different = 0;
};

// A fatal check leaves only this function, so the caller goes on with the next line.
void roundTrip(const std::string &line, Totals &totals) {
  CtTable *ct = DB_IMPORT_KPX(line.c_str());
  // A text that the reader refuses is counted and not treated as a failure.
  if (ct == nullptr) {
    ++totals.unread;
    UTL_ERROR_CLEAR();
    return;
  }
  ++totals.read;
  // The data holds absolute values only: parity values N are added on every
  // free centre and double bond, so that the renumbering has to turn them.
  for (int i = 1; i <= ct->atomCount; ++i) {
    const CtAtom &atom = ct->atoms[i - 1];
    // Only three or four neighbours qualify: a centre with six loses its parity when renumbered
    // and could not come back unchanged.
    if (atom.atomClass == CtAtomElement && atom.neighbourCount >= 3 && atom.neighbourCount <= 4 &&
        !DB_CT_ATOMP_ATTR_EXISTS(&atom, CtAtomChirality)) {
      ASSERT_GT(DB_CT_UTL_ADD_ANY_ATOM_ATTR(ct, i, CtAtomChirality, CtChiralityN), 0);
    }
  }
  for (int b = 1; b <= ct->bondCount; ++b) {
    if (ct->bonds[b - 1].simpleType == CtBondMaskDouble && !DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[b - 1], CtBondStereo)) {
      ASSERT_GT(DB_CT_UTL_ADD_BOND_ATTR(ct, b, CtBondStereo, CtBondStereoN), 0);
    }
  }
  CtTable *copy = DB_CT_UTL_DUP_CT(ct, 2);
  ASSERT_NE(copy, nullptr) << line;
  // The duplicate is compared before any renumbering, so a fault in copying is not mistaken for
  // one in renumbering.
  std::string d = ctDiff(ct, copy);
  EXPECT_EQ(d, "") << "duplicate of " << line;
  int n = copy->atomCount;
  std::vector<int> order((size_t)n), back((size_t)n);
  for (int i = 0; i < n; ++i) order[(size_t)i] = i;
  // Shuffles from the end, exchanging each place with a random one at or below it, so the result
  // is always a permutation.
  for (int i = n - 1; i > 0; --i) std::swap(order[(size_t)i], order[(size_t)(UTL_MATH_IRAND() % (i + 1))]);
  // Inverts the order: {2, 0, 1} gives {1, 2, 0}, and atom 0 goes to 2 and back to 0.
  for (int i = 0; i < n; ++i) back[(size_t)order[(size_t)i]] = i;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < ct->atoms[i].attrCount; ++k)
      if (ct->atoms[i].attrs[k].code == CtAtomChirality) ++totals.parities;
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(copy, order.data()), 1) << line;
  // Counted between the two renumberings, as the way back turns these values to N again.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < copy->atoms[i].attrCount; ++k)
      if (copy->atoms[i].attrs[k].code == CtAtomChirality && copy->atoms[i].attrs[k].value.i == CtChiralityI)
        ++totals.turned;
  ASSERT_EQ(DB_CT_UTL_RENUMBER_CT(copy, back.data()), 1) << line;
  d = ctDiff(ct, copy);
  if (!d.empty()) {
    ++totals.different;
    ADD_FAILURE() << "renumbered and back: " << line << "\n  " << d;
  }
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(ct);
}

TEST_F(UtlRoundTrip, RenumberedDuplicatesOfRealMoleculesComeBackUnchanged) {
  // A fixed seed gives the same permutations in each run, so a failure can be repeated.
  UTL_MATH_SRAND(20261227);
  Totals totals;
  bool anyFile = false;
  for (const char *name : {"nci5k.kpx", "stereo.kpx"}) {
    if (!kpxtest::sharedDataPresent(name)) continue;
    anyFile = true;
    ::testing::internal::CaptureStderr();  // the reader reports texts it cannot read
    for (const std::string &line : kpxtest::sharedDataLines(name)) {
      // Five differing molecules are enough to show a fault; after that the remaining lines, also
      // those of the next file, are passed over.
      if (totals.different >= 5) break;
      roundTrip(line, totals);
    }
    ::testing::internal::GetCapturedStderr();
  }
  // Missing data skips the test, but data from which nothing can be read fails it. One of the two
  // files is enough.
  if (!anyFile) GTEST_SKIP() << kpxtest::sharedDataMissing("nci5k.kpx and stereo.kpx");
  ASSERT_GT(totals.read, 0) << "the KPX reader read no molecule (" << totals.unread << " refused)";
  RecordProperty("molecules", totals.read);
  RecordProperty("unread", totals.unread);
  RecordProperty("parities", totals.parities);
  RecordProperty("turned", totals.turned);
  // Without a single turned parity the round trip would prove nothing about stereo values.
  EXPECT_GT(totals.turned, 0);
  EXPECT_EQ(totals.different, 0);
}

}  // namespace
