// MDL output support: hydrogen order and selection, chirality under atom parity, attachments.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kpxchem.h"
#include "test_ct_kpx_util.h"

namespace {

using kpxgen::build;
using kpxgen::gen;

// Checks the helpers behind MDL output on small structures: moving hydrogens, copying with
// selected hydrogens, correcting a centre's parity and refusing bad attachment arguments.
// Structures come from build or the KPX reader, the call under test changes or copies them, and
// symbols or gen turns the result into text to compare. Each test deletes its own structures,
// because the fixture compares the tracked heap at the end.
class MdlTest : public kpxgen::KpxGenTest {};

std::string symbols(CtTable *ct) {
  std::string out;
  for (int a = 1; a <= DB_CT_CT_GET_ATOM_COUNT(ct); ++a)
    out += DB_CT_UTL_ATOMIC_SYMBOL(ct->atoms[a - 1].classValue.number);
  return out;
}

TEST_F(MdlTest, HydrogensMoveBehindTheOtherAtoms) {
  CtTable *ct = build({"H", "C", "H"}, {{1, 2, 1}, {2, 3, 1}});
  EXPECT_EQ(DB_CT_REORDER_HATOMS(ct), 1);
  EXPECT_EQ(symbols(ct), "CHH");
  DB_CT_DELETE_CT(ct);
}

TEST_F(MdlTest, CopyKeepsTheHydrogensThatMatter) {
  struct Case {
    const char *kpx;
    int flags;
    const char *kept;
  } cases[] = {
      {"CH3OH", 0, "CO"}, {"CH3OH", 2, "COH"}, {"PH(CH3)CH3", 0, "PCC"}, {"PH(CH3)(CH3)=O", 0, "PCCOH"},
      {"HH", 0, "HH"},
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.kpx);
    ASSERT_NE(ct, nullptr) << c.kpx;
    int *map = nullptr;
    // Flag 2 also keeps the hydroxyl hydrogen: CH3OH copies to "CO" with 0 and to "COH" with 2.
    // The call fills map with 0-based source indices, and the caller frees it.
    CtTable *copy = DB_CT_MDL_COPY_CT(ct, c.flags, &map);
    ASSERT_NE(copy, nullptr) << c.kpx;
    EXPECT_EQ(symbols(copy), c.kept) << c.kpx << " flags " << c.flags;
    for (int a = 0; a < DB_CT_CT_GET_ATOM_COUNT(copy); ++a)
      EXPECT_EQ(copy->atoms[a].classValue.number, ct->atoms[map[a]].classValue.number) << c.kpx;
    UTL_DMEM_FREE(map, __FILE__, __LINE__);
    DB_CT_DELETE_CT(copy);
    DB_CT_DELETE_CT(ct);
  }
}

TEST_F(MdlTest, HydrogenBeforeCentreSwapsItsParityAndIsLogged) {
  char path[] = "/tmp/kpx_parity_logXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(path) << "earlier\t2\n"; }
  setenv("KQ_SD_ATOM_PARITY_INVERTED_LOGFILE", path, 1);
  CtTable *ct = DB_IMPORT_KPX("HC[s=N](F)(Cl)Br<regid=R7>");
  ASSERT_NE(ct, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DB_CT_MDL_CHECK_ATOM_PARITY(ct), 1);
  testing::internal::GetCapturedStderr();
  int value = 0;
  // The hydrogen is atom 1 and the centre atom 2; the N read from the text must now be I.
  EXPECT_EQ(DB_CT_GET_ANY_ATOM_ATTR(ct, 2, CtAtomChirality, &value), 1);
  EXPECT_EQ(value, CtChiralityI);
  std::stringstream log;
  log << std::ifstream(path).rdbuf();
  EXPECT_EQ(log.str(), "earlier\t2\nR7\t1\n");  // appended, flushed at once
  unsetenv("KQ_SD_ATOM_PARITY_INVERTED_LOGFILE");
  unlink(path);
  DB_CT_DELETE_CT(ct);
}

TEST_F(MdlTest, AttachmentFixRefusesAtomZero) {
  CtTable *ct = DB_IMPORT_KPX("CC");
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(DB_CT_MDL_FIX_ATTACHMENT_ATOMS(ct, 0, 1), -1);
  EXPECT_EQ(DB_CT_MDL_FIX_ATTACHMENT_ATOMS(ct, 1, 3), -2);
  // Both refusals must leave the structure unchanged, so it still writes as "CC".
  EXPECT_EQ(gen(ct), "CC");
  DB_CT_DELETE_CT(ct);
}

}  // namespace
