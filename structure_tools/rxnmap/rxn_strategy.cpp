// The replication test that re-classifies a reaction whose one product is a
// whole multiple of its one reactant.
#include "rarozoduz.h"
#include "rxn_internal.h"

namespace {

// Heavy element records neither Mapped nor LeavingAtom, per CT of a list.
int countedAtoms(const RxnUtlSigList *list, int ct) {
  if (list->ctSigs == nullptr || ct >= list->ctCount || list->ctSigs[ct] == nullptr) return 0;
  int count = 0;
  const RxnUtlCtSigs *part = list->ctSigs[ct];
  for (int i = 0; i < part->count; ++i) {
    const RxnUtlAtomSig *r = part->records[i];
    count += rxnIsHeavyElement(r->atom) && r->atomClass != Mapped && r->atomClass != LeavingAtom;
  }
  return count;
}

int countedSum(const RxnUtlSigList *list) {
  int sum = 0;
  for (int ct = 0; ct < list->ctCount; ++ct) sum += countedAtoms(list, ct);
  return sum;
}

}  // namespace

int rxnReplicatedProducts(const RxnUtlSigList *reactantSigs, const RxnUtlSigList *productSigs, RxnUtlCtRole *roles,
                          const RxnUtlElementCount *difference, const RxnUtlElementCount *reactantCounts,
                          int *symmetric) {
  *symmetric = 0;
  int reactantSum = countedSum(reactantSigs), productSum = countedSum(productSigs);
  if (reactantSigs->ctCount == 1 && productSigs->ctCount == 1 && productSum > reactantSum) {
    bool newElement = false;
    for (int z = 1; z <= RxnUtlMaxCountedElement && !newElement; ++z)
      newElement = difference->entries[z] > 0 && reactantCounts->entries[z] == 0;
    if (!newElement && reactantSum > 0 && productSum % reactantSum == 0) {
      roles[0].replicationCount = productSum / reactantSum;
      *symmetric = 1;
    }
  }
  for (int i = 0; i < reactantSigs->ctCount; ++i)
    if (roles[i].replicationCount != 0)
      rxnLogf(RxnUtlLogLevel2, "Reactant %d replicated %d times in Product\n", i, roles[i].replicationCount);
  return 1;
}
