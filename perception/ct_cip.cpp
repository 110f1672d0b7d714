/* CIP priority context: the reusable root of the ranking digraph. */
#include "kpxchem/perception.h"

#include "rarozoduz.h"

namespace {

// Frees what a node owns below it (children and ranked arrays).
void deleteChildren(CipNode *node) {
  for (int i = 0; i < node->childCount; ++i) deleteChildren(&node->children[i]);
  UTL_DMEM_FREE(node->children, __FILE__, __LINE__);
  UTL_DMEM_FREE(node->ranked, __FILE__, __LINE__);
  node->children = NULL;
  node->ranked = NULL;
  node->childCount = 0;
  node->childCapacity = 0;
}

}  // namespace

extern "C" {

// First version: the context itself; the ranking that fills it comes with
// the CIP module.
KPX_API CipContext *DB_CT_CHIRAL_CIP_SETUP(void) {
  CipContext *ctx = (CipContext *)UTL_DMEM_CALLOC(1, sizeof(CipContext), __FILE__, __LINE__);
  if (ctx != NULL) {
    ctx->root = (CipNode *)UTL_DMEM_CALLOC(1, sizeof(CipNode), __FILE__, __LINE__);
    if (ctx->root != NULL) {
      ctx->root->atom = -1;
      ctx->root->atomicDenominator = 1;
      return ctx;
    }
    UTL_DMEM_FREE(ctx, __FILE__, __LINE__);
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CHIRAL_CIP_SETUP");
  return NULL;
}

KPX_API int DB_CT_CHIRAL_CIP_FREE(CipContext *ctx) {
  if (ctx == NULL) {
    UTL_ERROR_ADD_TRACE("DB_CT_CIP_FREE");
    return -1;
  }
  if (ctx->root != NULL) deleteChildren(ctx->root);
  UTL_DMEM_FREE(ctx->root, __FILE__, __LINE__);
  UTL_DMEM_FREE(ctx->bondOrders, __FILE__, __LINE__);
  UTL_DMEM_FREE(ctx, __FILE__, __LINE__);
  return 1;
}

}  // extern "C"
