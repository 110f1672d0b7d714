// The reaction mapping driver: splits the reaction, groups identical
// products, classifies, applies the ring balance, compares the atom
// signatures of both sides, refines the unmatched atoms, takes over the
// user's maps, finds the leaving group and classes every unmatched atom.
#include <stdlib.h>

#include "kpxchem/core.h"
#include "kpxchem/search2d.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "rxn_internal.h"

namespace {

const char *const kNeedBothSides = "rxnMap: reaction must have both reactant(s) and product(s) for atom mapping.";
const char *const kNoCentre = "No reaction center detected.";

void freeGroup(RxnUtlProductGroup &group) {
  for (int d = 0; d < group.duplicateCount; ++d)
    if (group.hitSets != nullptr) DB_SRCH2_FREE_HITS(group.hitSets[d]);
  RXN_FREE(group.duplicates);
  RXN_FREE(group.hitSets);
  group = RxnUtlProductGroup{};
}

void freeGroups(RxnUtlProductGroup *groups, int count) {
  for (int g = 0; g < count; ++g) freeGroup(groups[g]);
  RXN_FREE(groups);
}

// Step 1: the parts; false when either side is empty.
bool splitReaction(RxnMapState &s) {
  char *text = nullptr;
  s.nR = DB_CT_RXN_GET_REACTANTS(s.reaction, &s.reactants, &text);
  s.nP = DB_CT_RXN_GET_PRODUCTS(s.reaction, &s.products, &text);
  rxnClearError();
  if (s.nR < 1 || s.nP < 1) {
    s.errorText = kNeedBothSides;
    return false;
  }
  return true;
}

// Step 2: sumRA, the main product (a later one of equal size does not
// replace it) and maxPA.
void measureSides(RxnMapState &s) {
  for (int i = 0; i < s.nR; ++i) s.sumRA += s.reactants[i]->atomCount;
  s.mainProduct = 0;
  s.maxPA = s.products[0]->atomCount;
  for (int i = 1; i < s.nP; ++i) {
    if (s.products[i]->atomCount > s.maxPA) {
      s.mainProduct = i;
      s.maxPA = s.products[i]->atomCount;
    }
  }
}

// Step 3, rxnIC: groups of identical products. false ends the call; a
// shortage of the step's own arrays leaves it without groups.
bool groupIdenticalProducts(RxnMapState &s) {
  if (s.nP < 2) return true;
  int nP = s.nP;
  int *marked = (int *)RXN_CALLOC(nP, sizeof(int));
  int *prepared = (int *)RXN_CALLOC(nP, sizeof(int));
  RxnUtlProductGroup *groups = (RxnUtlProductGroup *)RXN_CALLOC(nP, sizeof *groups);
  int count = 0;
  bool ok = true, haveGroups = marked != nullptr && prepared != nullptr && groups != nullptr;
  DbSrch2SrchCtrl ctrl = {};
  ctrl.hitMode = 1;
  ctrl.compareIsotopes = 1;
  ctrl.maxHits = 1;
  ctrl.markushExpansion = 2;
  for (int i = 0; haveGroups && i < nP - 1; ++i) {
    if (marked[i]) continue;
    DbSrch2Pattern *pattern = nullptr;
    if (!DB_SRCH2_OPEN_PATTERN(s.products[i], &ctrl, &pattern)) {
      rxnClearError();
      s.errorText = "Pattern Open Failed";
      ok = false;
      break;
    }
    RxnUtlProductGroup group = {i, 0, 0, nullptr, nullptr};
    group.duplicates = (int *)RXN_CALLOC(nP, sizeof(int));
    if (group.duplicates == nullptr) {
      DB_SRCH2_CLOSE_PATTERN(pattern);
      haveGroups = false;
      break;
    }
    group.hitSets = (DbSrch2Hits **)RXN_CALLOC(nP, sizeof(DbSrch2Hits *));
    if (group.hitSets == nullptr) {
      DB_SRCH2_CLOSE_PATTERN(pattern);
      freeGroup(group);
      s.errorText = "rxnIC: Memory Allocation error";
      ok = false;
      break;
    }
    for (int j = i + 1; j < nP; ++j) {
      if (marked[j] || s.products[j]->atomCount != s.products[i]->atomCount) continue;
      DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, s.products[j], prepared[j]);
      rxnClearError();
      prepared[j] = 1;
      if (hits != nullptr && DB_SRCH2_GET_HIT_COUNT(hits) > 0) {
        marked[i] = marked[j] = 1;
        group.duplicates[group.duplicateCount] = j;
        group.hitSets[group.duplicateCount++] = hits;
      } else {
        DB_SRCH2_FREE_HITS(hits);
      }
    }
    DB_SRCH2_CLOSE_PATTERN(pattern);
    if (group.duplicateCount > 0) {
      group.hasDuplicates = 1;
    } else {
      freeGroup(group);
      group.productIndex = i;
      marked[i] = 1;
    }
    groups[count++] = group;
  }
  if (ok && haveGroups) {
    for (int i = 1; i < nP; ++i)
      if (!marked[i]) groups[count++] = RxnUtlProductGroup{i, 0, 0, nullptr, nullptr};
    RxnUtlProductGroup *shrunk =
        (RxnUtlProductGroup *)UTL_DMEM_REALLOC(groups, (count > 0 ? count : 1) * sizeof *groups, __FILE__, __LINE__);
    if (shrunk == nullptr) {
      rxnClearError();
      haveGroups = false;
    } else {
      groups = shrunk;
    }
  }
  if (ok && haveGroups) {
    s.groups = groups;
    s.groupCount = count;
  } else if (groups != nullptr) {
    freeGroups(groups, count);
  }
  RXN_FREE(marked);
  RXN_FREE(prepared);
  return ok;
}

// An atom whose smallest ring has six members and which has an aromatic bond.
bool hasAromaticSixRingAtom(CtTable *ct) {
  for (int a = 0; a < ct->atomCount; ++a) {
    const CtAtom &atom = ct->atoms[a];
    if (atom.smallestRing != 6) continue;
    for (int n = 0; n < atom.neighbourCount; ++n)
      if (atom.neighbours[n].bond->simpleType == CtBondMaskAromatic) return true;
  }
  return false;
}

bool perceiveRings(CtTable *ct) {
  if (ct->ringLevel != 0) return true;
  if (DB_CT_UTL_FIND_RINGS(ct)) return true;
  rxnClearError();
  return false;
}

// Step 5: the ring verdict and the class it corrects.
void ringStep(RxnMapState &s) {
  CtTable *product = s.products[s.mainProduct];
  bool perceived = true;
  for (int i = 0; i < s.nR; ++i) perceived = perceiveRings(s.reactants[i]) && perceived;
  perceived = perceiveRings(product) && perceived;
  if (!perceived) {
    s.errorText = "UTL_FIND_RINGS error\n";
    s.ringVerdict = RxnRingNoChange;
    return;
  }
  int rR = 0;
  for (int i = 0; i < s.nR; ++i) rR += s.reactants[i]->ringCount;
  int rP = product->ringCount;
  int d = abs(s.maxPA - s.sumRA);
  if (rP > rR) {
    bool aromaticGrowth =
        (s.reactionClass == RxnAddingGroup || s.reactionClass == RxnMerg) && d >= 6 && hasAromaticSixRingAtom(product);
    s.ringVerdict = aromaticGrowth ? RxnRingNoChange : RxnRingForms;
  } else if (rP == rR) {
    s.ringVerdict = RxnRingNoChange;
  } else if (s.reactionClass == RxnLeavingGroup && d >= 6 && hasAromaticSixRingAtom(s.reactants[0])) {
    s.ringVerdict = rP >= rR - 1 ? RxnRingNoChange : RxnRingLost;
  } else {
    s.ringVerdict = RxnRingLost;
  }
  if (s.ringVerdict == RxnRingForms) {
    rxnLog(RxnUtlLogLevel1, "Reaction re-classified: RxnRingForming\n");
    s.reactionClass = RxnRingForming;
  } else if (s.ringVerdict == RxnRingLost) {
    rxnLog(RxnUtlLogLevel1, "Reaction is losing or breaking ring(s)\n");
  }
}

// Step 6: the transform's bond lists and their bonds without partner; a list
// that cannot be built counts as empty.
void transformBonds(RxnMapState &s) {
  if (!GenBondSigList(s.reactants[0], &s.reactantBonds)) rxnClearError();
  if (!GenBondSigList(s.products[0], &s.productBonds)) rxnClearError();
  if (!rxnBondSigDiff(s.reactantBonds, s.productBonds, &s.changedReactantBonds, &s.changedProductBonds))
    rxnClearError();
}

// Step 7: signatures of both sides and the atoms without partner. false ends
// the call with the running result.
bool compareSignatures(RxnMapState &s) {
  s.reactantSigs.ctCount = s.nR;
  if (!RXN_UTL_GEN_ATOM_SIGNATURES(s.reactants, s.nR, s.sumRA, &s.reactantSigs, &s.errorText)) {
    s.errorText = "Reactant Atom Signature Generation Failed.";
    s.runningResult = 0;
    return false;
  }
  s.productSigs.ctCount = 1;
  if (!RXN_UTL_GEN_ATOM_SIGNATURES(s.products, 1, s.products[0]->atomCount, &s.productSigs, &s.errorText)) {
    s.errorText = "Product Atom Signature Generation Failed.";
    s.runningResult = 0;
    return false;
  }
  s.runningResult = RXN_UTL_MIN_UED(&s.reactantSigs, &s.productSigs, &s.unmatchedReactants, &s.unmatchedProducts);
  if (s.runningResult == 0) return false;
  if (s.unmatchedReactants == nullptr && s.unmatchedProducts == nullptr) {
    s.errorText = kNoCentre;
    return false;
  }
  if (rxnLogOn()) {
    if (s.unmatchedReactants != nullptr)
      rxnLogf(RxnUtlLogLevel1, "  unMapped React atoms: %d\n", s.unmatchedReactants->recordCount);
    if (s.unmatchedProducts != nullptr)
      rxnLogf(RxnUtlLogLevel1, "  unMapped Product atoms: %d\n", s.unmatchedProducts->recordCount);
  }
  return true;
}

void freeUnmatched(RxnUtlSigList *list) {
  if (list == nullptr) return;
  RXN_UTL_FREE_ATOM_SIG(list);
  RXN_FREE(list);
}

bool anyLeavingGroupType(const RxnMapState &s) {
  for (int i = 0; i < s.nR; ++i)
    if (s.roles[i].type == LeavingGroup) return true;
  return false;
}

// Step 8: the unmatched lists by class; *leavingDue when the leaving-group
// step follows. false ends the call.
bool refineUnmatched(RxnMapState &s, bool *leavingDue) {
  bool refineReactants = false;
  switch (s.reactionClass) {
    case RxnReplaceAtoms:
    case RxnLeavingGroup: refineReactants = true; break;
    case RxnAddingGroup: {
      // The product list holds the first product's records, so it is the CT
      // they are checked against.
      RxnUtlCtRole adding = {AddingGroup, 0, 0};
      return rxnVL(s.products, 1, s.unmatchedProducts, &s.productSigs, &adding) != 0;
    }
    case RxnMerg:
      VerifyUnMapped(s.reactants, &s.reactantSigs, s.unmatchedReactants, s.roles);
      refineReactants = anyLeavingGroupType(s);
      break;
    case RxnRingForming: refineReactants = anyLeavingGroupType(s); break;
    default: break;
  }
  if (!refineReactants) return true;
  *leavingDue = true;
  return rxnVL(s.reactants, s.nR, s.unmatchedReactants, &s.reactantSigs, s.roles) != 0;
}

// Step 9: the user's atom maps and bond centres. false ends the call.
bool takeOverUserMaps(RxnMapState &s) {
  int highest = 0;
  s.runningResult = RxnUtl_CheckAtomMap(s.reactants, s.nR, &highest, &s.userBondCentres, &s.userAtomMaps);
  if (s.runningResult == 0) return false;  // out of memory: the user's maps would be lost
  s.nextMapNumber = highest + 1;
  s.startMapNumber = s.nextMapNumber;
  rxnLog(RxnUtlLogLevel2, "Initial reaction atom assignment unMapped\n");
  if (s.unmatchedReactants != nullptr && s.unmatchedReactants->recordCount > 0) rxnLogAtomTable(s.unmatchedReactants);
  bool userMarks = s.userAtomMaps.count > 0 || s.userBondCentres.count > 0;
  if (s.unmatchedReactants != nullptr && userMarks) {
    s.runningResult = rxnAM(s.reactants, &s.reactantSigs, s.unmatchedReactants, &s.userAtomMaps, &s.userBondCentres,
                            &s.difference, s.roles, &s.errorText);
    return s.runningResult != 0;
  }
  if (s.changedReactantBonds != nullptr && s.changedReactantBonds->count > 0 && s.userBondCentres.count > 0) {
    s.runningResult = rxnABM(s.reactantBonds, s.changedReactantBonds, &s.userBondCentres, &s.errorText);
    return s.runningResult != 0;
  }
  return true;
}

// Step 10: the leaving-side groups, their correction and the formula
// balance. false ends the call.
bool leavingGroupStep(RxnMapState &s) {
  if (s.unmatchedReactants == nullptr || s.unmatchedReactants->recordCount == 0) return true;
  int found = rxnMakeGroups(s.reactants, s.unmatchedReactants, &s.leavingGroups, &s.difference, 2);
  if (found < 0) return false;
  if (found == 0) {
    s.errorText = "No atoms found in expected leaving group";
    rxnLog(RxnUtlLogLevel1, "No atoms found in expected leaving group\n");
    s.runningResult = 2;
    return true;
  }
  s.runningResult =
      rxnCA(s.reactants, s.nR, &s.reactantSigs, s.unmatchedReactants, &s.leavingGroups, &s.difference, 2, &s.errorText);
  if (s.runningResult <= 0 || s.leavingGroups == nullptr) return false;
  s.secondResult = rxnCB(s.reactants, s.nR, s.leavingGroups, &s.difference, s.unmatchedReactants, &s.reactantSigs,
                         s.roles, s.ringVerdict, &s.errorText);
  return s.secondResult != 0;
}

int finishMapping(RxnMapState &s, const char **errorText);

bool anyUserMarks(const RxnMapState &s) { return s.userAtomMaps.count > 0 || s.userBondCentres.count > 0; }

bool hasRecords(const RxnUtlSigList *list) { return list != nullptr && list->recordCount > 0; }

int searchCentre(RxnMapState &s) {
  return rxnSC(s.reactants, s.nR, s.products, s.nP, s.unmatchedReactants, &s.difference, s.roles, &s.nextMapNumber,
               s.mapSpreadDepth, &s.userBondCentres, &s.userAtomMaps, s.ringVerdict, &s.errorText);
}

// Step 13: the strategy of the class. false ends the call at once.
bool runStrategy(RxnMapState &s) {
  switch (s.reactionClass) {
    case RxnReplaceAtoms:
    case RxnLeavingGroup:
      if (hasRecords(s.unmatchedReactants)) s.runningResult = searchCentre(s);
      return true;
    case RxnAddingGroup: {
      if (!hasRecords(s.unmatchedProducts)) {
        s.errorText = "Reaction Class 'AddingGroup' does not aggree with detected product rxn centers";
        s.runningResult = 0;
        return true;
      }
      int found = rxnMakeGroups(s.products, s.unmatchedProducts, &s.addingGroups, &s.difference, 1);
      if (found < 0) {
        s.runningResult = 0;
        return false;
      }
      if (found > 0)
        s.runningResult =
            rxnSC(s.products, s.nP, s.reactants, s.nR, s.unmatchedProducts, &s.difference, s.roles, &s.nextMapNumber,
                  s.mapSpreadDepth, &s.userBondCentres, &s.userAtomMaps, s.ringVerdict, &s.errorText);
      return true;
    }
    case RxnMerg:
      if (hasRecords(s.unmatchedReactants) || anyUserMarks(s)) {
        s.runningResult = searchCentre(s);
      } else {
        s.errorText = "RxnMerg: Reaction Center not detected";
        s.runningResult = 0;
      }
      return true;
    case RxnRingForming:
      if (hasRecords(s.unmatchedReactants))
        s.runningResult = rxnMRF(s.reactants, s.nR, s.products, s.nP, s.unmatchedReactants, s.roles, &s.nextMapNumber,
                                 s.mapSpreadDepth, &s.userAtomMaps, &s.userBondCentres, &s.errorText);
      return true;
    case RxnTransform:
      s.runningResult = rxnMT(s.reactants, s.products, s.nP, s.changedReactantBonds, &s.nextMapNumber, s.mapSpreadDepth,
                              &s.errorText);
      return true;
    case RxnSymmetricProduct:
      s.runningResult = rxnMS(s.reactants, s.nR, s.products, s.nP, s.unmatchedReactants, &s.difference, s.roles,
                              &s.nextMapNumber, s.mapSpreadDepth, &s.errorText);
      return true;
    default: return true;
  }
}

// Step 14: after a failed strategy, the user's maps alone start a second
// search. false ends the call at once.
bool secondAttempt(RxnMapState &s) {
  if (s.runningResult != 0 || s.unmatchedReactants == nullptr || !anyUserMarks(s) || s.reactionClass == RxnAddingGroup)
    return true;
  rxnLog(RxnUtlLogLevel2, "Making 2nd attempt to apply user mapping.\n");
  RXN_UTL_FREE_ATOM_SIG(s.unmatchedReactants);
  s.nextMapNumber = s.startMapNumber;
  rxnReapplyUserMaps(s.reactants, s.nR, s.products, s.startMapNumber, &s.userAtomMaps);
  s.runningResult = rxnAM(s.reactants, &s.reactantSigs, s.unmatchedReactants, &s.userAtomMaps, &s.userBondCentres,
                          &s.difference, s.roles, &s.errorText);
  if (s.runningResult == 0) return false;
  int changes = 0;
  for (int i = 0; i < s.userAtomMaps.count; ++i)
    changes += i == 0 || s.userAtomMaps.maps[i].ctIndex != s.userAtomMaps.maps[i - 1].ctIndex;
  s.unmatchedReactants->ctCount = changes;
  rxnLog(RxnUtlLogLevel2, "Re-applied user mapping.\n");
  rxnLogAtomTable(s.unmatchedReactants);
  s.runningResult = searchCentre(s);
  return true;
}

// Copies the map numbers and reaction centres of a product onto an identical
// one through the hit of the one in the other.
int rxnTransferMapping(CtTable *source, CtTable *target, DbSrch2Hits *hits) {
  for (int a = 1; a <= source->atomCount; ++a) {
    int value = 0;
    if (!DB_CT_GET_ELEM_ATOM_ATTR(source, a, CtAtomMapNumber, &value)) {
      rxnClearError();
      continue;
    }
    if (value == 0) continue;
    int partner = DB_SRCH2_GET_ATOM_MAPPING(a, hits, 0, 0);
    if (partner == 0 || !DB_CT_SET_ANY_ATOM_ATTR(target, partner, CtAtomMapNumber, value)) rxnClearError();
  }
  for (int b = 1; b <= source->bondCount; ++b) {
    int value = 0;
    if (!DB_CT_BONDP_ATTR_EXISTS(&source->bonds[b - 1], CtBondReactionCenter)) continue;
    if (!DB_CT_GET_BOND_ATTR(source, b, CtBondReactionCenter, &value)) rxnClearError();
    if (value == 0) continue;
    int partner = DB_SRCH2_GET_BOND_MAPPING(b, hits, 0);
    rxnClearError();
    // A bond the search already marked keeps its one entry: a second one
    // would make the value unreadable.
    if (partner == 0 || DB_CT_BONDP_ATTR_EXISTS(&target->bonds[partner - 1], CtBondReactionCenter)) continue;
    if (!DB_CT_UTL_ADD_BOND_ATTR(target, partner, CtBondReactionCenter, value)) {
      rxnClearError();
      return 0;
    }
  }
  return 1;
}

// Step 15: each product's result onto the products identical to it.
void transferToIdenticalProducts(RxnMapState &s) {
  if (s.nP < 2) return;
  for (int g = 0; g < s.groupCount; ++g) {
    RxnUtlProductGroup &group = s.groups[g];
    if (!group.hasDuplicates) continue;
    for (int d = 0; d < group.duplicateCount; ++d) {
      rxnTransferMapping(s.products[group.productIndex], s.products[group.duplicates[d]], group.hitSets[d]);
      DB_SRCH2_FREE_HITS(group.hitSets[d]);
      group.hitSets[d] = nullptr;
    }
  }
}

// Steps 11 to 15: every unmatched reactant atom's class, the replication
// test, the final table, the strategy, the second attempt and the
// identical products.
int finishAfterClasses(RxnMapState &s, const char **errorText) {
  if (s.unmatchedReactants != nullptr) {
    rxnAssignAtomClasses(s.reactants, s.unmatchedReactants, &s.difference, s.reactionClass, s.roles, s.leavingGroups);
    rxnReplicatedProducts(&s.reactantSigs, &s.productSigs, s.roles, &s.difference, &s.reactantCounts,
                          &s.symmetricProduct);
    if (s.symmetricProduct) {
      rxnLog(RxnUtlLogLevel1, "Reaction re-classified: RxnSymmetricProduct\n");
      s.reactionClass = RxnSymmetricProduct;
    }
  }
  rxnLog(RxnUtlLogLevel2, "Final reaction atom assignment.\n");
  rxnLogAtomTable(s.unmatchedReactants);
  if (!runStrategy(s) || !secondAttempt(s)) {
    s.runningResult = 0;
    return finishMapping(s, errorText);
  }
  transferToIdenticalProducts(s);
  return finishMapping(s, errorText);
}

// Step 16: frees the working state and hands out the text and the result.
int finishMapping(RxnMapState &s, const char **errorText) {
  freeUnmatched(s.unmatchedReactants);
  freeUnmatched(s.unmatchedProducts);
  RXN_UTL_FREE_ATOM_SIG(&s.reactantSigs);
  RXN_UTL_FREE_ATOM_SIG(&s.productSigs);
  rxnFreeBondSigList(s.reactantBonds);
  rxnFreeBondSigList(s.productBonds);
  rxnFreeBondSigList(s.changedReactantBonds);
  rxnFreeBondSigList(s.changedProductBonds);
  RXN_FREE(s.userAtomMaps.maps);
  RXN_FREE(s.userBondCentres.centres);
  freeGroups(s.groups, s.groupCount);
  rxnFreeCentreGroups(s.leavingGroups);
  rxnFreeCentreGroups(s.addingGroups);
  RXN_FREE(s.roles);
  RXN_FREE(s.reactants);
  RXN_FREE(s.products);
  rxnClearError();
  if (s.errorText != nullptr && errorText != nullptr) *errorText = s.errorText;
  if (s.runningResult == 0) return 0;
  return s.runningResult > s.secondResult ? s.runningResult : s.secondResult;
}

int mapCopy(CtTable *reaction, int mapSpreadDepth, const char **errorText) {
  RxnMapState s = {};
  s.reaction = reaction;
  s.mapSpreadDepth = mapSpreadDepth;
  s.secondResult = 1;
  s.runningResult = 0;
  if (!splitReaction(s)) return finishMapping(s, errorText);
  measureSides(s);
  if (!groupIdenticalProducts(s)) return finishMapping(s, errorText);
  s.reactionClass = rxnClassifyReaction(s.reactants, s.nR, &s.products[s.mainProduct], 1, &s.productCounts,
                                        &s.reactantCounts, &s.difference, &s.roles);
  if (s.reactionClass == RxnNotClassified) {
    s.errorText = "Unable to classify reaction.";
    return finishMapping(s, errorText);
  }
  ringStep(s);
  if (s.reactionClass == RxnTransform) {
    transformBonds(s);
    if (!takeOverUserMaps(s)) {
      s.runningResult = 0;
      return finishMapping(s, errorText);
    }
    return finishAfterClasses(s, errorText);
  }
  if (!compareSignatures(s)) return finishMapping(s, errorText);
  if (s.nP > 1 && s.groupCount > 1 &&
      !rxnAI(s.groupCount, s.groups, &s.reactantSigs, &s.unmatchedReactants, s.products, &s.errorText)) {
    s.runningResult = 0;
    return finishMapping(s, errorText);
  }
  bool leavingDue = false;
  if (!refineUnmatched(s, &leavingDue) || !takeOverUserMaps(s) || (leavingDue && !leavingGroupStep(s))) {
    s.runningResult = 0;
    return finishMapping(s, errorText);
  }
  return finishAfterClasses(s, errorText);
}

// The map numbers and reaction centres of the mapped copy's parts written
// into the caller's parts (same atoms and bonds, in the same order), all or
// nothing: the centres new to a bond, the one write that needs memory, go
// first and are taken back when one of them fails; changed values and map
// numbers follow. false when the caller's parts stayed as they were.
bool writeBack(CtTable *copy, CtTable *reaction) {
  int parts = copy->childCount < reaction->childCount ? copy->childCount : reaction->childCount;
  int bonds = 0;
  for (int p = 0; p < parts; ++p) bonds += copy->children[p]->bondCount;
  struct Added {
    int part, bond;
  };
  Added *added = (Added *)RXN_CALLOC(bonds > 0 ? bonds : 1, sizeof(Added));
  if (added == nullptr) return false;
  int addedCount = 0;
  bool ok = true;
  for (int p = 0; ok && p < parts; ++p) {
    CtTable *from = copy->children[p], *to = reaction->children[p];
    for (int b = 1; ok && b <= from->bondCount && b <= to->bondCount; ++b) {
      int value = 0;
      if (!rxnCentreValue(from, b - 1, &value) || DB_CT_BONDP_ATTR_EXISTS(&to->bonds[b - 1], CtBondReactionCenter))
        continue;
      if (DB_CT_UTL_ADD_BOND_ATTR(to, b, CtBondReactionCenter, value)) {
        added[addedCount++] = {p, b};
        continue;
      }
      rxnClearError();
      // A failed add may leave its entry behind.
      if (DB_CT_BONDP_ATTR_EXISTS(&to->bonds[b - 1], CtBondReactionCenter)) added[addedCount++] = {p, b};
      ok = false;
    }
  }
  if (!ok) {
    for (int i = 0; i < addedCount; ++i)
      if (!DB_CT_UTL_SUB_BOND_ATTR(reaction->children[added[i].part], added[i].bond, CtBondReactionCenter))
        rxnClearError();
    RXN_FREE(added);
    return false;
  }
  RXN_FREE(added);
  for (int p = 0; p < parts; ++p) {
    CtTable *from = copy->children[p], *to = reaction->children[p];
    for (int a = 0; a < from->atomCount && a < to->atomCount; ++a)
      if (from->atoms[a].mapNumber != to->atoms[a].mapNumber &&
          !DB_CT_SET_ANY_ATOM_ATTR(to, a + 1, CtAtomMapNumber, (int)from->atoms[a].mapNumber))
        rxnClearError();
    for (int b = 1; b <= from->bondCount && b <= to->bondCount; ++b) {
      int value = 0, old = 0;
      if (!rxnCentreValue(from, b - 1, &value) || !rxnCentreValue(to, b - 1, &old) || old == value) continue;
      if (!DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(to, b, CtBondReactionCenter, value)) rxnClearError();
    }
  }
  return true;
}

// Maps a working copy, so that a failed call leaves the caller's reaction
// as it was; the result goes into the caller's parts only on success. A
// call that ran short of memory anywhere fails with the shortage pending.
int rxnMap(CtTable *reaction, int mapSpreadDepth, const char **errorText) {
  rxnWatchShortage();
  if (reaction == nullptr) return mapCopy(reaction, mapSpreadDepth, errorText);
  CtTable *copy = DB_CT_UTL_DUP_CT(reaction, DB_CT_UTL_COPY_NAMED_ATTRS);
  int result = 0;
  if (copy == nullptr) {
    rxnClearError();
  } else {
    result = mapCopy(copy, mapSpreadDepth, errorText);
    if (result != 0 && (rxnRanShort() || !writeBack(copy, reaction))) result = 0;
    DB_CT_DELETE_CT(copy);
    rxnClearError();
  }
  if (copy == nullptr || rxnRanShort()) {
    if (errorText != nullptr) *errorText = "rxnMap: Memory Allocation error";
    if (rxnRanShort()) utlAllocFailed("RXN_UTL_MAP");
    return 0;
  }
  return result;
}

}  // namespace

extern "C" {

KPX_API int RXN_UTL_MAP(CtTable *reaction, int mapSpreadDepth, const char **errorText) {
  return rxnMap(reaction, mapSpreadDepth, errorText);
}

KPX_API int RXN_UTL_MAP_LOG(CtTable *reaction, int mapSpreadDepth, RxnUtlLogFn logFn, void *logContext, int logLevel,
                            const char **errorText) {
  RXN_UTL_ENABLE_LOG(logFn, logContext, logLevel);
  int result = rxnMap(reaction, mapSpreadDepth, errorText);
  RXN_UTL_DISABLE_LOG();
  return result;
}

}  // extern "C"
