// The formula of every molecule of the shared sets against the formula
// counted from its SMILES twin.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

// Counts the atoms of a SMILES text: bracket atoms bring their hydrogens,
// organic-subset atoms the implicit hydrogens of their lowest fitting valence
// (an aromatic atom counts its aromatic bonds once and one more for the ring).
class SmilesFormulaCounter {
 public:
  explicit SmilesFormulaCounter(const std::string &smiles) : s_(smiles) {}

  std::string formula() {
    parse();
    // Runs after the whole text is read, because a ring closure or a branch can still raise the
    // bond sum of an earlier atom. Bracket atoms are skipped, as their hydrogens were counted
    // while reading.
    for (Atom &a : atoms_)
      if (!a.bracket) counts_["H"] += implicitHydrogens(a);
    std::string text;
    auto put = [&](const std::string &symbol) {
      int n = counts_[symbol];
      if (n > 0) text += symbol + (n > 1 ? std::to_string(n) : "");
    };
    put("C");
    put("H");
    // The map is sorted, so the remaining symbols come out in byte order, Br before Cl. D and T
    // are held back for the end.
    for (auto &entry : counts_)
      if (entry.first != "C" && entry.first != "H" && entry.first != "D" && entry.first != "T") put(entry.first);
    put("D");
    put("T");
    return text;
  }

 private:
  struct Atom {
    std::string symbol;
    bool aromatic, bracket;
    int bondSum = 0;
  };

  static int implicitHydrogens(const Atom &a) {
    static const std::map<std::string, std::vector<int>> valences = {
        {"B", {3}},       {"C", {4}}, {"N", {3, 5}}, {"O", {2}},  {"P", {3, 5}},
        {"S", {2, 4, 6}}, {"F", {1}}, {"Cl", {1}},   {"Br", {1}}, {"I", {1}}};
    const std::vector<int> &allowed = valences.at(a.symbol);
    // An aromatic CH in benzene has bond sum 2, so 4 - 2 - 1 leaves one hydrogen. A pyridine-type
    // n gives 3 - 2 - 1 = 0, and a furan-type o would go below zero, so it is held at 0.
    if (a.aromatic) return allowed[0] > a.bondSum + 1 ? allowed[0] - a.bondSum - 1 : 0;
    // The valences are listed in ascending order, so the first that fits is the lowest: S with
    // bond sum 3 takes 4 and gets one hydrogen. A sum above the last entry gets none.
    for (int v : allowed)
      if (v >= a.bondSum) return v - a.bondSum;
    return 0;
  }

  void addAtom(const std::string &symbol, bool aromatic, bool bracket) {
    atoms_.push_back({symbol, aromatic, bracket});
    int atom = (int)atoms_.size() - 1;
    if (previous_ >= 0) bond(previous_, atom, pendingOrder_);
    previous_ = atom;
    pendingOrder_ = 1;
  }
  void bond(int a, int b, int order) {
    atoms_[a].bondSum += order;
    atoms_[b].bondSum += order;
  }
  void ringClosure(int number) {
    auto it = rings_.find(number);
    if (it == rings_.end()) {
      rings_[number] = {previous_, pendingOrder_};
    } else {
      // The bond order may be written at either end of the ring bond. In C=1CCCCC1 the opening
      // digit stored 2 and the closing one brings 1, so 2 is used.
      bond(it->second.first, previous_, pendingOrder_ > 1 ? pendingOrder_ : it->second.second);
      // Frees the number, so that a later ring can use it again, as in C1CC1C1CC1.
      rings_.erase(it);
    }
    pendingOrder_ = 1;
  }
  // Expects i at the opening bracket and leaves it just past the closing one. Whatever follows the
  // hydrogen count, such as a charge, is not read.
  void bracketAtom(size_t &i) {
    size_t end = s_.find(']', i);
    std::string inner = s_.substr(i + 1, end - i - 1);
    i = end + 1;
    size_t k = 0;
    int isotope = 0;
    while (k < inner.size() && isdigit((unsigned char)inner[k])) isotope = isotope * 10 + (inner[k++] - '0');
    std::string symbol(1, inner[k++]);
    bool aromatic = islower((unsigned char)symbol[0]);
    if (aromatic) {
      // Only se, as and te take a second lower-case letter; in [nH] the symbol ends after the n.
      if (k < inner.size() && (symbol == "s" || symbol == "a" || symbol == "t") && islower((unsigned char)inner[k]))
        symbol += inner[k++];
      symbol[0] = (char)toupper((unsigned char)symbol[0]);
    } else if (k < inner.size() && islower((unsigned char)inner[k])) {
      symbol += inner[k++];
    }
    if (symbol == "H" && isotope == 2) symbol = "D";
    if (symbol == "H" && isotope == 3) symbol = "T";
    counts_[symbol]++;
    while (k < inner.size() && inner[k] == '@') ++k;
    if (k < inner.size() && inner[k] == 'H') {
      ++k;
      // A bare H means one hydrogen, and a single digit after it replaces that: [NH3+] adds 3.
      int h = 1;
      if (k < inner.size() && isdigit((unsigned char)inner[k])) h = inner[k++] - '0';
      counts_["H"] += h;
    }
    addAtom(symbol, aromatic, true);
  }
  void parse() {
    std::vector<int> branches;
    for (size_t i = 0; i < s_.size();) {
      char c = s_[i];
      if (c == '[') {
        bracketAtom(i);
      } else if (c == '(') {
        // Remembers the atom before the branch. In CC(=O)O the closing parenthesis makes the
        // second carbon current again, so the last O bonds to it.
        branches.push_back(previous_);
        ++i;
      } else if (c == ')') {
        previous_ = branches.back();
        branches.pop_back();
        ++i;
      } else if (c == '.') {
        // With no previous atom, the next one starts a new fragment without a bond.
        previous_ = -1;
        ++i;
      } else if (c == '=' || c == '#' || c == '$') {
        // The order waits for the next atom or ring digit, which uses it and sets it back to 1.
        pendingOrder_ = c == '=' ? 2 : c == '#' ? 3 : 4;
        ++i;
      } else if (c == '-' || c == ':' || c == '/' || c == '\\') {
        ++i;
      } else if (isdigit((unsigned char)c)) {
        ringClosure(c - '0');
        ++i;
      } else if (c == '%') {
        ringClosure(std::stoi(s_.substr(i + 1, 2)));
        i += 3;
      } else {
        std::string symbol(1, c);
        if ((c == 'C' && i + 1 < s_.size() && s_[i + 1] == 'l') || (c == 'B' && i + 1 < s_.size() && s_[i + 1] == 'r'))
          symbol += s_[++i];
        ++i;
        bool aromatic = islower((unsigned char)symbol[0]);
        if (aromatic) symbol[0] = (char)toupper((unsigned char)symbol[0]);
        counts_[symbol]++;
        addAtom(symbol, aromatic, false);
      }
    }
  }

  std::string s_;
  std::vector<Atom> atoms_;
  std::map<std::string, int> counts_;
  std::map<int, std::pair<int, int>> rings_;
  int previous_ = -1, pendingOrder_ = 1;
};

class CtChemRealData : public HeapCheckedTest {
 protected:
  void SetUp() override {
    CtTable *warm = DB_IMPORT_KPX("C");  // the global Markush definitions live for the process
    DB_CT_DELETE_CT(warm);
    HeapCheckedTest::SetUp();
  }
};

TEST_F(CtChemRealData, FormulaOfEveryMoleculeEqualsTheOneOfItsSmilesTwin) {
  for (const char *set : {"wehi10k", "nci5k"}) {
    std::string kpxName = std::string(set) + ".kpx", smiName = std::string(set) + ".smi";
    KPX_SKIP_WITHOUT_SHARED_DATA(kpxName);
    KPX_SKIP_WITHOUT_SHARED_DATA(smiName);
    std::vector<std::string> kpx = kpxtest::sharedDataLines(kpxName), smi = kpxtest::sharedDataLines(smiName);
    // Molecules are paired by line position, so the two files must have equally many lines.
    ASSERT_EQ(kpx.size(), smi.size()) << set;
    int mismatches = 0;
    for (size_t i = 0; i < kpx.size() && mismatches < 5; ++i) {
      CtTable *ct = DB_IMPORT_KPX(kpx[i].c_str());
      ASSERT_NE(ct, nullptr) << set << " line " << i + 1;
      char *formula = nullptr;
      ASSERT_EQ(DB_CT_CHEM_FORMULA(ct, &formula), 1) << set << " line " << i + 1;
      // Keeps the text before the first tab, or the whole line if it has none.
      std::string smiles = smi[i].substr(0, smi[i].find('\t'));
      std::string expected = SmilesFormulaCounter(smiles).formula();
      if (expected != formula) ++mismatches;
      EXPECT_EQ(formula, expected) << set << " line " << i + 1 << ": " << smiles;
      DB_CT_DELETE_CT(ct);
    }
  }
}

}  // namespace
