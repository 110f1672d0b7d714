// Partial copies as query skeletons and ring- or chain-constrained bond
// replacement from the built-in bond templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_ct_utl_util.h"
#include "kpxchem.h"
#include "support/alloc_countdown.h"

namespace {

// The bond templates live for the process: parsed before the heap is counted.
class PartialCopyTest : public ctutl::HeapTest {
 protected:
  // The replacement on a throwaway two-carbon table is made only for its side effect, so its
  // result is not looked at. The base SetUp must come last: run first, it would charge the
  // template memory to whichever test happens to run first.
  void SetUp() override {
    CtTable *ct = ctutl::build({"C", "C"}, {{1, 2}});
    DB_CT_UTL_REPLACE_BOND(ct, 1, 1, 0);
    DB_CT_DELETE_CT(ct);
    ctutl::HeapTest::SetUp();
  }
};

// The generated text belongs to the caller, so it is copied into the string before it is freed. A
// failed generation shows as "<null>" and can still be streamed into a failure message.
std::string kpx(CtTable *ct) {
  char *text = DB_CT_KPX_GENERATE(ct);
  std::string out = text != nullptr ? text : "<null>";
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  return out;
}

// Yields -1 when the bond has no such term, and clears the error so that it does not stay pending
// for the calls that follow.
int typeTerm(CtTable *ct, int bond) {
  int value = -1;
  if (DB_CT_GET_BOND_ATTR(ct, bond, CtBondTypeTerm, &value) == 0) UTL_ERROR_CLEAR();
  return value;
}

// Three answers are possible: 1 for a bond bound to rings, 0 for one kept out of them, and -1 when
// the constraint is absent, so a missing constraint cannot pass for 0.
int mustBeInRing(CtTable *ct, int bond) {
  int value = -1;
  if (DB_CT_GET_BOND_ATTR(ct, bond, CtBondMustBeInRing, &value) == 0) {
    UTL_ERROR_CLEAR();
    return -1;
  }
  return value;
}

TEST_F(PartialCopyTest, HetAtomsReplaceHeteroatoms) {
  CtTable *pyridine = DB_IMPORT_KPX("N[1]:C:C:C:C:C:@1");
  ASSERT_NE(pyridine, nullptr);
  // One flag per atom, all set, so the whole ring is taken and the copy keeps six atoms and six
  // bonds.
  std::vector<int> all(6, 1);
  CtTable *copy = DB_CT_UTL_COPY_PARTIAL_CT(pyridine, all.data(), nullptr, 2, 0, 0);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->atomCount, 6);
  EXPECT_EQ(copy->atoms[0].atomClass, (unsigned)CtAtomMarkushRef);
  EXPECT_STREQ(copy->atoms[0].classValue.name, "Het");
  EXPECT_EQ(copy->atoms[1].atomClass, (unsigned)CtAtomElement);
  EXPECT_EQ(copy->atoms[1].classValue.number, 6);
  EXPECT_EQ(copy->bondCount, 6);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(pyridine);
}

TEST_F(PartialCopyTest, RingModeRelaxesRingBondsAndKeepsChainBondsOutOfRings) {
  CtTable *toluene = DB_IMPORT_KPX("C[1]:C:C:C:C:C:@1C");
  ASSERT_NE(toluene, nullptr);
  std::vector<int> all((size_t)toluene->atomCount, 1);
  CtTable *copy = DB_CT_UTL_COPY_PARTIAL_CT(toluene, all.data(), nullptr, 0, 2, 1);
  ASSERT_NE(copy, nullptr);
  // Atoms 1 to 6 form the ring and atom 7 hangs on atom 6. The bond lookup gives 0 for atoms that
  // are not joined, hence the check before the id is used.
  int ringBond = 1, chainBond = DB_CT_UTL_GET_BONDID(copy, 6, 7);
  ASSERT_GT(chainBond, 0);
  // The expected type term is read from a parsed any-bond query instead of being written out, so
  // the test follows whatever the reader produces for it.
  CtTable *anyBond = DB_IMPORT_KPX("C~[R]C");
  EXPECT_EQ(typeTerm(copy, ringBond), typeTerm(anyBond, 1)) << kpx(copy);
  DB_CT_DELETE_CT(anyBond);
  EXPECT_EQ(typeTerm(copy, chainBond), CtBondSingle) << kpx(copy);
  EXPECT_EQ(mustBeInRing(copy, ringBond), 1) << kpx(copy);
  EXPECT_EQ(mustBeInRing(copy, chainBond), 0) << kpx(copy);
  DB_CT_DELETE_CT(copy);
  DB_CT_DELETE_CT(toluene);
}

TEST_F(PartialCopyTest, ReplaceBondTakesTheRingOrChainTemplate) {
  CtTable *ct = DB_IMPORT_KPX("C[1]CCCCC@1C");
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(DB_CT_UTL_FIND_RINGS(ct), 1);
  int ringBond = 1, chainBond = DB_CT_UTL_GET_BONDID(ct, 6, 7);
  // Both bonds get the same arguments, so the differing ring constraints below can only come from
  // where each bond sits.
  ASSERT_EQ(DB_CT_UTL_REPLACE_BOND(ct, ringBond, 2, 2), 1);
  ASSERT_EQ(DB_CT_UTL_REPLACE_BOND(ct, chainBond, 2, 2), 1);
  EXPECT_EQ(typeTerm(ct, ringBond), CtBondDouble) << kpx(ct);
  EXPECT_EQ(typeTerm(ct, chainBond), CtBondDouble) << kpx(ct);
  EXPECT_EQ(mustBeInRing(ct, ringBond), 1) << kpx(ct);
  EXPECT_EQ(mustBeInRing(ct, chainBond), 0) << kpx(ct);
  // Bond ids count from 1 but the array from 0, so bond 2 is looked up as bonds[1].
  ASSERT_EQ(DB_CT_UTL_REPLACE_BOND(ct, 2, 9, 0), 1);
  EXPECT_EQ(ct->bonds[1].simpleType, (unsigned)CtBondMaskAny);

  // The message names the attribute copy routine because the replacement passes the bond id on to
  // it, and the id is refused there.
  capture();
  EXPECT_EQ(DB_CT_UTL_REPLACE_BOND(ct, 99, 1, 0), 0);
  EXPECT_EQ(captured(), "ERROR: Bond 99 not defined in DB_CT_UTL_COPY_BOND_ATTRS\n");
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);
}

TEST_F(PartialCopyTest, FailedCopyLeavesNoTableBehind) {
  // A bond without a bond-type term cannot be copied exactly.
  CtTable *ct = ctutl::build({"C", "C"}, {});
  // The bond is put together by hand, atoms only, because no type may be set on it.
  DB_CT_INIT_BOND(ct);
  DB_CT_ASSIGN_BOND_ATOMS(ct, 1, 1, 2);
  std::vector<int> all(2, 1);
  EXPECT_EQ(DB_CT_UTL_COPY_PARTIAL_CT(ct, all.data(), nullptr, 0, 0, 0), nullptr);
  UTL_ERROR_CLEAR();
  DB_CT_DELETE_CT(ct);  // the fixture checks that the copy was freed
}

// The templates are parsed at the first call of the process: the case runs
// in a process of its own in which no call made them yet.
class PartialCopyFirstUseDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child, whereas a plain fork would
  // inherit templates already parsed by earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PartialCopyFirstUseDeathTest, ShortFirstCallLeavesLaterCopiesWorking) {
#ifndef KPX_ALLOC_COUNTDOWN
  GTEST_SKIP() << "needs the allocation countdown";
#else
  // The table is built before the countdown starts, so only the copy meets the shortage. The child
  // can report through its exit code alone: 0 needs a null first copy, then a complete second one
  // with no error pending, which a half-parsed template kept from the first call would prevent.
  EXPECT_EXIT(
      {
        CtTable *ct = DB_CT_CREATE_CT(2, 1);
        DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 6);
        DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, 6);
        DB_CT_CREATE_XBOND(ct, 1, 2, CtBondSingle);
        std::vector<int> all(2, 1);
        UTL_DMEM_COUNTDOWN_SET(1, 1);  // memory stays short through the first call
        bool good = DB_CT_UTL_COPY_PARTIAL_CT(ct, all.data(), nullptr, 0, 0, 0) == nullptr;
        UTL_DMEM_COUNTDOWN_SET(0, 0);
        UTL_ERROR_CLEAR();
        CtTable *copy = DB_CT_UTL_COPY_PARTIAL_CT(ct, all.data(), nullptr, 0, 0, 0);
        good = good && copy != nullptr && copy->bondCount == 1 && !UTL_ERROR_IS_SET();
        exit(good ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
