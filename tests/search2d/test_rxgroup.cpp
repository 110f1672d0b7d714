// R/X-group combination queries: the pieces each R and X atom stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpxchem.h"
#include "srch2_test_support.h"
#include "support/shared_data.h"

namespace {

using RxGroupTest = Srch2Test;

TEST_F(RxGroupTest, APatternWithoutRAndXGroupsGivesNoQuery) {
  CtTable *pattern = DB_IMPORT_KPX("CCO");
  // Both counts start at -1, so the zeros below show that the call writes them even when it
  // returns no query. The clear error state shows that null here is a normal answer and no
  // failure.
  int nR = -1, nX = -1;
  EXPECT_EQ(DB_CTCHEM_RX_OPEN_Q(pattern, &nR, &nX), nullptr);
  EXPECT_EQ(nR, 0);
  EXPECT_EQ(nX, 0);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  DB_CT_DELETE_CT(pattern);
}

TEST_F(RxGroupTest, EachHitGivesThePieceEachGroupStandsFor) {
  CtTable *pattern = DB_IMPORT_KPX("C[1]:CH:CH:CH:CH:C:@1R1");
  int nR = 0, nX = 0;
  RxGroupQuery *query = DB_CTCHEM_RX_OPEN_Q(pattern, &nR, &nX);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(nR, 1);
  EXPECT_EQ(nX, 0);
  char **rNames = nullptr, **xNames = nullptr;
  EXPECT_EQ(DB_CTCHEM_RX_GET_NAMES(query, &rNames, &xNames), 0);
  EXPECT_STREQ(rNames[0], "R1");
  EXPECT_EQ(xNames, nullptr);

  CtTable *anisole = DB_IMPORT_KPX("C[1]:CH:CH:CH:CH:C:@1OCH3");
  // The search returns 1 for success and gives the number of combinations through its last
  // argument. Ethane below also returns 1, with 0 combinations, so the return value alone does not
  // tell of a match.
  int combinations = -1;
  ASSERT_EQ(DB_CTCHEM_RX_SEARCH(pattern, anisole, query, &combinations), 1);
  ASSERT_EQ(combinations, 1);
  char **rTexts = nullptr, **xTexts = nullptr;
  ASSERT_EQ(DB_CTCHEM_RX_GET_KPXS(0, query, &rTexts, &xTexts), 1);
  EXPECT_STREQ(rTexts[0], "OCH3");
  capture();
  // Combination indexes start at 0, so with one combination index 1 is already out of range. The
  // call then returns 0 and leaves a message.
  EXPECT_EQ(DB_CTCHEM_RX_GET_KPXS(1, query, &rTexts, &xTexts), 0);
  EXPECT_FALSE(captured().empty());

  CtTable *ethane = DB_IMPORT_KPX("CH3CH3");
  ASSERT_EQ(DB_CTCHEM_RX_SEARCH(pattern, ethane, query, &combinations), 1);
  EXPECT_EQ(combinations, 0);
  EXPECT_EQ(DB_CTCHEM_RX_CLOSE_Q(query), 1);
  DB_CT_DELETE_CT(ethane);
  DB_CT_DELETE_CT(anisole);
  DB_CT_DELETE_CT(pattern);
}

TEST_F(RxGroupTest, CombinationsOfASeriesHoldEveryAtomOutsideTheCore) {
  KPX_SKIP_WITHOUT_SHARED_DATA("chembl1017.kpx");
  CtTable *pattern = DB_IMPORT_KPX("R1NHS(=O)(=O)R2");
  const int coreAtoms = 5;  // N, H, S, O, O
  RxGroupQuery *query = DB_CTCHEM_RX_OPEN_Q(pattern, nullptr, nullptr);
  ASSERT_NE(query, nullptr);
  int searched = 0, withHits = 0;
  for (const std::string &line : kpxtest::sharedDataLines("chembl1017.kpx")) {
    CtTable *molecule = DB_IMPORT_KPX(line.c_str());
    ASSERT_NE(molecule, nullptr);
    int atoms = DB_CT_CT_GET_ATOM_COUNT(molecule), combinations = 0;
    ASSERT_EQ(DB_CTCHEM_RX_SEARCH(pattern, molecule, query, &combinations), 1) << line;
    ++searched;
    if (combinations > 0) ++withHits;
    for (int c = 0; c < combinations; ++c) {
      char **rTexts = nullptr, **xTexts = nullptr;
      ASSERT_EQ(DB_CTCHEM_RX_GET_KPXS(c, query, &rTexts, &xTexts), 1);
      int pieceAtoms = 0;
      for (int r = 0; r < query->rCount; ++r) {
        CtTable *piece = DB_IMPORT_KPX(rTexts[r]);
        ASSERT_NE(piece, nullptr) << rTexts[r];
        pieceAtoms += DB_CT_CT_GET_ATOM_COUNT(piece);
        DB_CT_DELETE_CT(piece);
      }
      // Hydrogens count as atoms here. In CH3NHS(=O)(=O)CH3 both pieces are CH3 with 4 atoms each,
      // and 4 + 4 + 5 gives the 13 atoms of the molecule.
      EXPECT_EQ(pieceAtoms + coreAtoms, atoms) << line << " combination " << c;
    }
    DB_CT_DELETE_CT(molecule);
  }
  // Molecules without a combination skip the inner loop and check nothing, so more than half must
  // have one. With no lines read this fails too, as 0 > 0 is false.
  EXPECT_GT(withHits, searched / 2);
  DB_CTCHEM_RX_CLOSE_Q(query);
  DB_CT_DELETE_CT(pattern);
}

}  // namespace
