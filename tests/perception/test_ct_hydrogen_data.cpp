// Valences, hydrogens, the valence check and modelling types over the shared
// molecule sets with the shipped tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "support/heap_checked_test.h"
#include "support/shared_data.h"

namespace {

class HydrogenData : public HeapCheckedTest {
 protected:
  void SetUp() override {
    DB_CT_DELETE_CT(DB_IMPORT_KPX("C"));
    ASSERT_EQ(DB_CT_ATOMTYPE_MAP_INIT(UTL_TABLES_FILESPEC("KorvaneAtomMaps")), 1);
    HeapCheckedTest::SetUp();
  }
};

std::vector<int> heavyHydrogenCounts(CtTable *ct) {
  std::vector<int> counts;
  for (int a = 1; a <= ct->atomCount; ++a)
    if (!(ct->atoms[a - 1].atomClass == CtAtomElement && ct->atoms[a - 1].classValue.number == 1))
      counts.push_back(DB_CT_UTL_GET_NUMBER_HYDROGENS(ct, a, 1));
  return counts;
}

// The lines where stripping every hydrogen and filling does not give each
// heavy atom back its count.
std::vector<std::string> refillExceptions(const char *set) {
  std::vector<std::string> exceptions;
  for (const std::string &line : kpxtest::sharedDataLines(set)) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    std::vector<int> before = heavyHydrogenCounts(ct);
    CtTable *stripped = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 0, nullptr, 2);
    bool same = stripped != nullptr && DB_CT_UTL_FILL_VALENCES(stripped) && heavyHydrogenCounts(stripped) == before;
    if (!same) exceptions.push_back(line);
    UTL_ERROR_CLEAR();
    DB_CT_DELETE_CT(stripped);
    DB_CT_DELETE_CT(ct);
  }
  return exceptions;
}

TEST_F(HydrogenData, SharedSetsAreFilledAndRefillTheirHydrogens) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k-kekule.kpx");
  for (const char *set : {"wehi10k.kpx", "wehi10k-kekule.kpx"}) {
    int unfilled = 0;
    for (const std::string &line : kpxtest::sharedDataLines(set)) {
      CtTable *ct = DB_IMPORT_KPX(line.c_str());
      int *free = nullptr, filled = 0;
      if (ct == nullptr || !DB_CT_UTL_VALENCES_ARE_FILLED(ct, &free, &filled) || !filled) {
        if (++unfilled <= 5) ADD_FAILURE() << set << " not filled: " << line;
      }
      DB_CT_DELETE_CT(ct);
    }
    EXPECT_EQ(unfilled, 0) << set;
  }
  std::vector<std::string> exceptions = refillExceptions("wehi10k-kekule.kpx");
  for (size_t i = 0; i < exceptions.size() && i < 5; ++i) ADD_FAILURE() << "refill differs: " << exceptions[i];
  EXPECT_TRUE(exceptions.empty());
}

bool isElement(const CtAtom *atom, int z) { return atom->atomClass == CtAtomElement && atom->classValue.number == z; }

// The two forms whose hydrogens the valence rules cannot give back once
// they are stripped: an aromatic N-H (the rule that exempts an aromatic
// nitrogen from the extra bond counts its neighbours, the hydrogen among
// them), and an O-H or S-H on a nitrogen that carries two oxygens or sulfurs
// (read as an N-oxide, which takes one bond less); and a structure whose
// written hydrogens already leave an atom with open or too many valences
// (aromatic oxonium and sulfonium ions, a P-H on four-bonded phosphorus).
bool knownRefillException(const std::string &line) {
  CtTable *ct = DB_IMPORT_KPX(line.c_str());
  int *free = nullptr, filled = 0;
  bool known = !DB_CT_UTL_VALENCES_ARE_FILLED(ct, &free, &filled) || !filled;
  for (int a = 0; a < ct->atomCount && !known; ++a) known = free[a + 1] != 0 && free[a + 1] != -100;
  for (int a = 0; a < ct->atomCount && !known; ++a) {
    const CtAtom *atom = &ct->atoms[a];
    int aromatic = 0, hydrogens = 0, chalcogens = 0;
    for (int i = 0; i < atom->neighbourCount; ++i) {
      const CtAtom *other = &ct->atoms[atom->neighbours[i].neighbour];
      aromatic += atom->neighbours[i].bond->simpleType == CtBondMaskAromatic;
      hydrogens += isElement(other, 1);
      chalcogens += isElement(other, 8) || isElement(other, 16);
    }
    known = isElement(atom, 7) && ((aromatic > 0 && hydrogens > 0) || chalcogens == 2);
  }
  DB_CT_DELETE_CT(ct);
  return known;
}

TEST_F(HydrogenData, Nci5kRefillExceptionsAreTheKnownForms) {
  KPX_SKIP_WITHOUT_SHARED_DATA("nci5k.kpx");
  std::vector<std::string> exceptions = refillExceptions("nci5k.kpx");
  int unknown = 0;
  for (const std::string &line : exceptions)
    if (!knownRefillException(line) && ++unknown <= 5) ADD_FAILURE() << "refill differs: " << line;
  EXPECT_EQ(unknown, 0);
  RecordProperty("nci5k_refill_exceptions", (int)exceptions.size());
}

TEST_F(HydrogenData, EveryKekuleAtomPassesTheShippedValences) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k-kekule.kpx");
  int failures = 0;
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k-kekule.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    for (int a = 0; a < ct->atomCount; ++a) {
      const char *message = nullptr;
      if (!DB_CT_VALIDATE_ATOM(ct, &ct->atoms[a], &message, nullptr) && ++failures <= 5)
        ADD_FAILURE() << message << " in " << line;
    }
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(HydrogenData, ShippedTypesLeaveNoAtomUntyped) {
  KPX_SKIP_WITHOUT_SHARED_DATA("wehi10k.kpx");
  int untypedLines = 0;
  for (const std::string &line : kpxtest::sharedDataLines("wehi10k.kpx")) {
    CtTable *ct = DB_IMPORT_KPX(line.c_str());
    if (ct == nullptr) continue;
    const char **names = nullptr;
    int untyped = -1;
    int *olds = DB_ALL_CT_TO_KRV_ATOM_TYPES(ct, &names, &untyped);
    if ((olds == nullptr || untyped != 0) && ++untypedLines <= 5) ADD_FAILURE() << "untyped atoms in " << line;
    UTL_DMEM_FREE(olds, __FILE__, __LINE__);
    UTL_DMEM_FREE(names, __FILE__, __LINE__);
    DB_CT_DELETE_CT(ct);
  }
  EXPECT_EQ(untypedLines, 0);
}

}  // namespace
