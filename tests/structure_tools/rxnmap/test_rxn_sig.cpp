// Atom and bond signatures and the two comparisons of the sides.
#include <gtest/gtest.h>

#include <vector>

#include "rxn_test_support.h"

namespace {

using RxnSigTest = RxnMapTest;

TEST_F(RxnSigTest, MethaneWithExplicitHydrogensGivesOneRecord) {
  CtTable *ct = parse("CH4");
  ASSERT_EQ(ct->atomCount, 5);
  // The array has room for all atoms although fewer records may be written: the four hydrogens get
  // none of their own and appear only as neighbour words of the carbon.
  std::vector<RxnUtlAtomSig> records(ct->atomCount);
  ASSERT_EQ(RXN_UTL_ATOM_SIGNATURE(ct, records.data(), 3), 1);
  const RxnUtlAtomSig &r = records[0];
  EXPECT_EQ(r.signature, 7664);
  EXPECT_EQ(r.atomicNumber, 6);
  EXPECT_EQ(r.index, 0);
  // The last argument of the call is stored as the record's CT index, while the group starts at
  // -2, before any grouping has run.
  EXPECT_EQ(r.ctIndex, 3);
  EXPECT_EQ(r.group, -2);
  ASSERT_EQ(r.wordCount, 4);
  // A word is the bond weight shifted left by 16, plus the larger atomic number times 32512, plus
  // the smaller one. For C-H that is 65536 + 6 * 32512 + 1 = 260609, four times over.
  for (int w = 0; w < 4; ++w) EXPECT_EQ(r.neighbourWords[w], 260609);
}

TEST_F(RxnSigTest, CarbonylCarbonSumsItsBondWeights) {
  CtTable *ct = parse("CC(=O)C");
  std::vector<RxnUtlAtomSig> records(ct->atomCount);
  ASSERT_EQ(GenAtomSignature(ct, records.data(), 0), 4);
  EXPECT_EQ(records[1].signature, 6978);
  // Neighbour words largest first: the C=O word, then the two C-C words.
  EXPECT_EQ(records[1].neighbourWords[0], (4 << 16) + 8 * 32512 + 6);
  // A double bond weighs 4 and a single bond 1, so C=O gives 262144 + 260096 + 6 = 522246 and
  // sorts ahead of C-C with 65536 + 195072 + 6 = 260614.
  EXPECT_EQ(records[1].neighbourWords[1], (1 << 16) + 6 * 32512 + 6);
  EXPECT_EQ(records[1].neighbourWords[2], (1 << 16) + 6 * 32512 + 6);
}

TEST_F(RxnSigTest, ListsHoldRecordsBySignatureAndByCt) {
  SigList sigs({parse("CO"), parse("C=C")});
  ASSERT_EQ(sigs.result, 1);
  EXPECT_EQ(sigs.list.ctCount, 2);
  EXPECT_EQ(sigs.list.recordCount, 4);
  ASSERT_NE(sigs.list.ctSigs, nullptr);
  EXPECT_EQ(sigs.list.ctSigs[0]->count, 2);
  EXPECT_EQ(sigs.list.ctSigs[1]->count, 2);
  EXPECT_EQ(sigs.list.ctSigs[1]->records[0]->ctIndex, 1);
  // The sorted array runs over the records of all CTs by falling signature, and equal values may
  // stand side by side; ctSigs gives the same atoms CT by CT.
  for (int i = 1; i < sigs.list.recordCount; ++i)
    EXPECT_GE(sigs.list.sorted[i - 1]->signature, sigs.list.sorted[i]->signature);
}

TEST_F(RxnSigTest, MinimumSetsApartTheSurplusMaximumTheWholeValue) {
  SigList reactants({parse("C"), parse("C"), parse("C")});
  SigList products({parse("C"), parse("C")});
  ASSERT_EQ(reactants.result, 1);
  ASSERT_EQ(products.result, 1);
  RxnUtlSigList *onlyR = nullptr, *onlyP = nullptr;
  // The minimum comparison pairs equal signatures one to one: three against two leaves 3 - 2 = 1
  // on the reactant side and none on the product side, which is reported as null and not as an
  // empty list.
  ASSERT_EQ(RXN_UTL_MIN_UED(&reactants.list, &products.list, &onlyR, &onlyP), 1);
  ASSERT_NE(onlyR, nullptr);
  EXPECT_EQ(onlyR->recordCount, 1);
  // This counts the CTs that have an atom in the list, here one of the three compared.
  EXPECT_EQ(onlyR->ctCount, 1);
  // An unmatched list has no record array of its own; its records are reached through sorted.
  EXPECT_EQ(onlyR->records, nullptr);
  EXPECT_EQ(onlyP, nullptr);
  freeUnmatched(onlyR);

  // The maximum comparison does not pair atoms off. Once the counts of a signature differ, all its
  // records are set apart on both sides, here 3 and 2.
  ASSERT_EQ(RXN_UTL_MAX_UED(&reactants.list, &products.list, &onlyR, &onlyP), 1);
  ASSERT_NE(onlyR, nullptr);
  ASSERT_NE(onlyP, nullptr);
  EXPECT_EQ(onlyR->recordCount, 3);
  EXPECT_EQ(onlyR->ctCount, 3);
  EXPECT_EQ(onlyP->recordCount, 2);
  // CT order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(onlyR->sorted[i]->ctIndex, i);
  freeUnmatched(onlyR);
  freeUnmatched(onlyP);
}

TEST_F(RxnSigTest, IdenticalSidesHaveNoUnmatchedAtoms) {
  SigList reactants({parse("CCO"), parse("C=O")});
  SigList same({parse("OCC"), parse("O=C")});
  for (auto compare : {RXN_UTL_MIN_UED, RXN_UTL_MAX_UED}) {
    // Non-null start values show that both comparisons set their outputs to null when the sides
    // agree, even with the atoms written in another order.
    RxnUtlSigList *onlyR = (RxnUtlSigList *)1, *onlyP = (RxnUtlSigList *)1;
    EXPECT_EQ(compare(&reactants.list, &same.list, &onlyR, &onlyP), 1);
    EXPECT_EQ(onlyR, nullptr);
    EXPECT_EQ(onlyP, nullptr);
  }
}

TEST_F(RxnSigTest, CtWithoutHeavyElementAtomsFailsTheList) {
  CtTable *hydrogens = parse("H-H");
  std::vector<RxnUtlAtomSig> records(2);
  EXPECT_EQ(RXN_UTL_ATOM_SIGNATURE(hydrogens, records.data(), 0), 0);
  // R groups yield no record either, so a CT made only of them fails like one made only of
  // hydrogens.
  EXPECT_EQ(RXN_UTL_ATOM_SIGNATURE(parse("R1R2"), records.data(), 0), 0);
  CtTable *cts[] = {parse("CC"), hydrogens};
  RxnUtlSigList list = {};
  list.ctCount = 2;
  const char *text = "kept";
  EXPECT_EQ(RXN_UTL_GEN_ATOM_SIGNATURES(cts, 2, 4, &list, &text), 0);
  EXPECT_STREQ(text, "kept");
  // The first CT is fine and the second fails, which empties the whole list again: the count goes
  // back to 0 and no partial records remain. The caller's text stays as it was and no library
  // error is raised.
  EXPECT_EQ(list.ctCount, 0);
  EXPECT_EQ(list.records, nullptr);
  EXPECT_EQ(list.sorted, nullptr);
  EXPECT_FALSE(UTL_ERROR_IS_SET());
}

TEST_F(RxnSigTest, AtomTotalBelowTheAtomCountsIsRefused) {
  CtTable *cts[] = {parse("CCO"), parse("CC")};
  RxnUtlSigList list = {};
  list.ctCount = 2;
  const char *text = "kept";
  // The CTs have 3 + 2 = 5 atoms, so a total of 4 is refused before the list is touched: ctCount
  // is still 2, unlike after a failure midway.
  EXPECT_EQ(RXN_UTL_GEN_ATOM_SIGNATURES(cts, 2, 4, &list, &text), 0);
  EXPECT_EQ(list.records, nullptr);
  EXPECT_EQ(list.ctCount, 2);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(RXN_UTL_GEN_ATOM_SIGNATURES(cts, 2, 5, &list, &text), 1);
  // Success sets the text to null, whereas both refusals leave it alone.
  EXPECT_EQ(text, nullptr);
  RXN_UTL_FREE_ATOM_SIG(&list);
}

TEST_F(RxnSigTest, QueryBondFailsAndIsLogged) {
  CtTable *ct = parse("CC~C");
  std::vector<RxnUtlAtomSig> records(ct->atomCount);
  EXPECT_EQ(GenAtomSignature(ct, records.data(), 2), 0);  // no callback: nothing to see
  // One enabling covers both calls below. The logged bond number counts from 0, so the query bond,
  // second in the string, is bond 1.
  RXN_UTL_ENABLE_LOG(collect, &lines_, 1);
  EXPECT_EQ(GenAtomSignature(ct, records.data(), 2), 0);
  RxnUtlBondSigList *bonds = (RxnUtlBondSigList *)1;
  EXPECT_EQ(GenBondSigList(ct, &bonds), 0);
  EXPECT_EQ(bonds, nullptr);
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"GenAtomSignature: Bond type can not be reduced to simple type. ct 2 bond 1\n",
                                      "GenBondSigList: Bond not reduceable to simple bond, bond index 1\n"}));
}

TEST_F(RxnSigTest, BondListsSkipHydrogenEndsAndDiffer) {
  RxnUtlBondSigList *bonds = nullptr;
  ASSERT_EQ(GenBondSigList(parse("CH4"), &bonds), 1);
  ASSERT_NE(bonds, nullptr);
  // A CT whose bonds all end in hydrogen still gives a list, with a count of 0, which has to be
  // freed.
  EXPECT_EQ(bonds->count, 0);
  freeBondList(bonds);

  RxnUtlBondSigList *a = nullptr, *b = nullptr;
  ASSERT_EQ(GenBondSigList(parse("C=CC(H)O"), &a), 1);
  ASSERT_EQ(GenBondSigList(parse("CC(H)C=O"), &b), 1);
  ASSERT_EQ(a->count, 3);
  EXPECT_EQ(a->entries[0].signature, (4 << 16) + 6 * 32512 + 6);  // the double bond first
  // The double bond is the first one written, yet its index is 1: indexes in this list count from
  // 1, unlike the bond number in the log lines.
  EXPECT_EQ(a->entries[0].index, 1);
  RxnUtlBondSigList *onlyA = nullptr, *onlyB = nullptr;
  // One C-C pairs off. The first list keeps C=C and C-O, the second its other C-C and the C=O,
  // largest signature first.
  ASSERT_EQ(rxnBondSigDiff(a, b, &onlyA, &onlyB), 1);
  ASSERT_NE(onlyA, nullptr);
  ASSERT_NE(onlyB, nullptr);
  // C=C and C-O against C-C and C=O.
  EXPECT_EQ(onlyA->count, 2);
  EXPECT_EQ(onlyB->count, 2);
  EXPECT_EQ(onlyB->entries[0].signature, (4 << 16) + 8 * 32512 + 6);
  freeBondList(onlyA);
  freeBondList(onlyB);
  ASSERT_EQ(rxnBondSigDiff(a, a, &onlyA, &onlyB), 1);
  EXPECT_EQ(onlyA, nullptr);
  EXPECT_EQ(onlyB, nullptr);
  freeBondList(a);
  freeBondList(b);
}

// An atom of seven neighbours keeps the same six words whatever the order
// of its neighbours: here the carbon comes first, then last.
TEST_F(RxnSigTest, SevenNeighbourAtomDoesNotDependOnNeighbourOrder) {
  CtTable *first = parse("CS(H)(H)(H)(H)(H)H"), *last = parse("S(H)(H)(H)(H)(H)(H)C");
  std::vector<RxnUtlAtomSig> a(8), b(8);
  // Eight atoms give two records, for carbon and sulphur, in atom order; the sulphur is therefore
  // a[1] in the first table and b[0] in the second.
  ASSERT_EQ(GenAtomSignature(first, a.data(), 0), 2);
  ASSERT_EQ(GenAtomSignature(last, b.data(), 0), 2);
  const RxnUtlAtomSig &sA = a[1], &sB = b[0];
  ASSERT_EQ(sA.atomicNumber, 16);
  ASSERT_EQ(sB.atomicNumber, 16);
  // Six words must stand for seven neighbours. The S-C word, 585734, outranks the S-H word,
  // 585729, so the word left out has to be one of the equal S-H words; keeping the first six
  // neighbours as written would lose the carbon in the second table.
  EXPECT_EQ(sA.wordCount, 6);
  EXPECT_EQ(sA.neighbourWords[0], 65536 + 16 * 32512 + 6);  // the carbon word is kept
  EXPECT_EQ(std::vector<int>(sA.neighbourWords, sA.neighbourWords + 6),
            std::vector<int>(sB.neighbourWords, sB.neighbourWords + 6));
}

}  // namespace
