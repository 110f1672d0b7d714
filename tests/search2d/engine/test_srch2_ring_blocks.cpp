// The ring-block screen the rule engines put ahead of ring-system searches.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kpxchem/notation.h"
#include "srch2_engine.h"

// Ring blocks join the bonds on cycles, bridges apart: fused and spiro rings
// are one block each, two rings on a chain two, a chain none; branch bonds
// join two atoms on three or more ring bonds of the block.
TEST(RingBlocks, CountAtomsBondsAndBranchBonds) {
  struct Case {
    const char *text;
    std::vector<std::array<int, 3>> blocks;  // atoms, bonds, branch bonds
  };
  const Case cases[] = {
      {"CCCC", {}},
      {"C[1]CCCCC@1C", {{6, 6, 0}}},
      {"C[1]CCC[2]C(C@1)CCCC@2", {{10, 11, 1}}},
      {"C[1]CCC[2](CCCC@2)C@1", {{9, 10, 0}}},
      {"C[1]CCCCC@1C[2]CCCCC@2", {{6, 6, 0}, {6, 6, 0}}},
      {"C[1]CC[2]CC@1C@2", {{6, 7, 0}}},
  };
  for (const Case &c : cases) {
    CtTable *ct = DB_IMPORT_KPX(c.text);
    ASSERT_NE(ct, nullptr) << c.text;
    std::vector<int> work;
    std::vector<DbSrch2RingBlock> blocks;
    int count = dbSrch2EngineRingBlocks(ct, work, blocks);
    std::vector<std::array<int, 3>> got;
    for (int k = 0; k < count; ++k) {
      const DbSrch2RingBlock &b = blocks[(size_t)k];
      got.push_back({b.atoms, b.bonds, b.branchBonds});
    }
    EXPECT_EQ(got, c.blocks) << c.text;
    DB_CT_DELETE_CT(ct);
  }
}

// A block holds a query's block with more cycles and at least its atoms and
// bonds, or with as many cycles only when it is the query's block exactly.
TEST(RingBlocks, HoldOnlyWhatCanMapIntoThem) {
  struct Case {
    DbSrch2RingBlock query;
    bool held;
  };
  const DbSrch2RingBlock naphthalene[] = {{10, 11, 1}};
  const Case cases[] = {
      {{6, 6, 0}, true},     // one ring of it
      {{10, 11, 1}, true},   // itself
      {{10, 11, 0}, false},  // a bridged bicycle of as many atoms
      {{9, 10, 1}, false},   // indane: as many cycles, fewer atoms
      {{9, 11, 2}, false},   // three cycles
      {{12, 13, 1}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dbSrch2EngineRingBlockHolds(naphthalene, 1, c.query) != 0, c.held)
        << c.query.atoms << " atoms, " << c.query.bonds << " bonds, " << c.query.branchBonds << " branch bonds";
}
