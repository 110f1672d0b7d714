// Copies of Markush definitions: one definition with its parts, every
// definition a CT holds, and the binding and classification of the copied
// reference atoms.
#include "ct_utl_internal.h"

#include <new>
#include <unordered_set>

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"

// The copy hangs off a namespace of the same name in dstCt; a definition without a namespace
// passes a null name. A null result means one of two things: with *refused true, dstCt would not
// take the definition and no error is set; with *refused false, the copy failed.
MarkushDef *dbCtUtlCopyMarkushDef(CtTable *srcCt, MarkushDef *def, CtTable *dstCt, bool *refused) {
  *refused = false;
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(dstCt, def->nameSpace != nullptr ? def->nameSpace->name : nullptr);
  if (ns == nullptr) return nullptr;
  MarkushDef *copy = DB_CT_CREATE_MARKUSH_DEF(ns, dstCt, def->name);
  if (copy == nullptr) {
    *refused = !UTL_ERROR_IS_SET();
    return nullptr;
  }
  copy->markushClass = def->markushClass;
  copy->actsAsSingleAtom = def->actsAsSingleAtom;
  if (def->partCount > 0 && def->parts != nullptr) {
    copy->parts = (CtTable **)DB_CT_CALLOC((size_t)def->partCount, sizeof(CtTable *));
    if (copy->parts == nullptr) goto fail;
    // The count is set only once the zeroed array exists, so a failure at part i leaves a count
    // that matches the array and null slots from i on.
    copy->partCount = def->partCount;
    for (int i = 0; i < def->partCount; ++i) {
      CtTable *part = def->parts[i];
      // A null part keeps its null slot, so part indices stay the same in the copy.
      if (part == nullptr) continue;
      copy->parts[i] = DB_CT_UTL_DUP_CT(part, 2);
      if (copy->parts[i] == nullptr) goto fail;
      copy->parts[i]->kind = CtTypeMarkushPart;
      // Only a parent link to srcCt is turned to dstCt; a part with another parent keeps what the
      // duplication gave it.
      if (part->parent != nullptr && part->parent == srcCt) copy->parts[i]->parent = dstCt;
    }
  }
  return copy;
fail:
  // Deleting the half-built copy runs between push and pop, so the caller still sees the error of
  // the step that failed.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_MARKUSH(copy, nullptr);
  UTL_ERROR_POP();
  return nullptr;
}

namespace {

void collectInlineRefs(CtTable *ct, std::unordered_set<const MarkushDef *> &refs) {
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass == CtAtomMarkushRef && atom->classValue.name == nullptr) {
      MarkushDef *def = dbCtAtomMarkushDef(atom);
      if (def != nullptr) refs.insert(def);
    }
  }
}

// A refused definition is passed over and the walk goes on; a real failure ends it with 0, and
// definitions copied so far stay in dst.
int copyDefsOf(CtTable *src, CtTable *dst, std::unordered_set<const MarkushDef *> &inlineRefs) {
  collectInlineRefs(src, inlineRefs);
  for (MarkushNamespace *ns = src->markushNamespaces; ns != nullptr; ns = ns->next) {
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      // In-line definitions of atoms come with the atom copy.
      if (def->name == nullptr && inlineRefs.count(def) != 0) continue;
      bool refused = false;
      if (dbCtUtlCopyMarkushDef(src, def, dst, &refused) == nullptr && !refused) return 0;
    }
  }
  // Definitions of nested children all land in the same dst, with one set of in-line references
  // shared down the recursion.
  if (src->kind == CtTypeCompound)
    for (int i = 0; i < src->childCount; ++i)
      if (src->children[i] != nullptr && !copyDefsOf(src->children[i], dst, inlineRefs)) return 0;
  return 1;
}

}  // namespace

int dbCtUtlCopyMarkushDefs(CtTable *src, CtTable *dst) {
  return utlGuardAlloc(
      "dbCtUtlCopyMarkushDefs", 0,
      [&] {
        std::unordered_set<const MarkushDef *> inlineRefs;
        return copyDefsOf(src, dst, inlineRefs);
      },
      kDbCtUtlAlloc);
}

// The copied references are bound first through their source definitions'
// namespaces, which dst may not hold for DB_CT_CONNECT_DEFS to find; then the
// classification every user of the definitions runs.
int dbCtUtlConnectAndClassify(CtTable *src, CtTable *dst, const int *srcOf) {
  for (int i = 0; i < dst->atomCount; ++i) {
    CtAtom *atom = &dst->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef || atom->classValue.name == nullptr) continue;
    if (dbCtAtomMarkushDef(atom) != nullptr) continue;
    // srcOf gives the 0-based source atom of each copied atom: with srcOf[2] = 5, dst atom 2 takes
    // its namespace from src->atoms[5]. Without a map the indices are equal. An index outside src
    // leaves nsName null.
    int from = srcOf != nullptr ? srcOf[i] : i;
    const char *nsName = nullptr;
    if (src != nullptr && from >= 0 && from < src->atomCount) {
      MarkushDef *def = dbCtAtomMarkushDef(&src->atoms[from]);
      if (def != nullptr && def->nameSpace != nullptr) nsName = def->nameSpace->name;
    }
    DB_CT_CONNECT_MARKUSH(atom, nsName, dst);
  }
  return DB_CT_UTL_CLASSIFY_MARKUSHES(dst);
}

extern "C" {

KPX_API MarkushDef *DB_CT_UTL_COPY_MARKUSH_DEF(CtTable *srcCt, MarkushDef *def, CtTable *dstCt) {
  if (srcCt == nullptr || def == nullptr || dstCt == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
    return nullptr;
  }
  bool refused = false;
  MarkushDef *copy = dbCtUtlCopyMarkushDef(srcCt, def, dstCt, &refused);
  // A refusal returns nullptr without a trace, unlike null arguments or a failed copy.
  if (copy == nullptr && !refused) UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
  return copy;
}

}  // extern "C"
