// The connection-table record: creation, identity, child CTs, traversal,
// anchor and counts.
#include "ct_internal.h"

#include <string.h>

#include "kpxchem/core/ct_rxn.h"

namespace {
// Builds CT records and offers the basic calls on them: ids, child CTs, a walk over them, and
// counts. DB_CT_CREATE_CT makes an empty structure, and DB_CT_ADD_CHILD turns a container into a
// compound and links parent and child both ways. Ids come from two process-wide counters, upwards
// from 1 at creation and downwards from -1 for a record met later without one. Atom and bond
// counts add up the children only for reactions.
int gNextCtId = 1;
int gNextNegativeCtId = -1;
}  // namespace

// Guard for entry points: returns 1 when an earlier error is still pending, so that the caller
// backs out instead of working on top of it.
int dbCtRefuseWithError(void) {
  if (!UTL_ERROR_IS_SET()) return 0;
  UTL_ERROR_PRINT(stderr);
  fputs("ERROR: DB_CT function called with error already set.\n", stderr);
  return 1;
}

void dbCtRaise(const char *module, const char *code, const char *function) {
  UTL_ERROR_SET("DB_CT", module, "ERROR", code, function);
}

void dbCtReportNotDefined(const char *what, int n, const char *function, const char *end) {
  fprintf(stderr, "ERROR: %s %d not defined in %s%s", what, n, function, end);
}

// With three atoms, 1 to 3 pass and 0 and 4 are reported. A null CT is reported the same way, as
// an atom that is not defined.
bool dbCtAtomArgOk(const CtTable *ct, int n, const char *function, const char *end) {
  if (ct != nullptr && n >= 1 && n <= ct->atomCount) return true;
  dbCtReportNotDefined("Atom", n, function, end);
  UTL_ERROR_ADD_TRACE(function);
  return false;
}

bool dbCtBondArgOk(const CtTable *ct, int n, const char *function, const char *end) {
  if (ct != nullptr && n >= 1 && n <= ct->bondCount) return true;
  dbCtReportNotDefined("Bond", n, function, end);
  UTL_ERROR_ADD_TRACE(function);
  return false;
}

extern "C" {

KPX_API CtTable *DB_CT_CREATE_CT(int atomHint, int bondHint) {
  if (dbCtRefuseWithError()) return nullptr;
  if (atomHint < 0) atomHint = 0;
  if (bondHint < 0) bondHint = 0;
  // The record is zeroed, so at fail an array not yet allocated is null rather than a stray
  // pointer.
  CtTable *ct = (CtTable *)DB_CT_CALLOC(1, sizeof(CtTable));
  if (ct == nullptr) goto fail;
  if (atomHint > 0) {
    ct->atoms = (CtAtom *)DB_CT_CALLOC((size_t)atomHint, sizeof(CtAtom));
    if (ct->atoms == nullptr) goto fail;
    ct->atomCapacity = atomHint;
  }
  if (bondHint > 0) {
    ct->bonds = (CtBond *)DB_CT_CALLOC((size_t)bondHint, sizeof(CtBond));
    if (ct->bonds == nullptr) goto fail;
    ct->bondCapacity = bondHint;
  }
  ct->kind = CtTypeStructure;
  // The id is taken after the last allocation, so a failed call uses none up.
  ct->id = gNextCtId++;
  ct->nextAtomSerial = 1;
  ct->nextBondSerial = 1;
  ct->reactantCount = -1;
  return ct;
fail:
  if (ct != nullptr) {
    DB_CT_FREE(ct->atoms);
    DB_CT_FREE(ct->bonds);
    DB_CT_FREE(ct);
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CREATE_CT");
  return nullptr;
}

// An id of 0 means none was given yet. It is assigned on the first request and stored, so later
// calls return the same number.
KPX_API int DB_CT_GET_CTID(CtTable *ct) {
  if (ct == nullptr) return 0;
  if (ct->id == 0) ct->id = gNextNegativeCtId--;
  return ct->id;
}

// Returns the new number of children, or 0 on failure. The container is changed only after the
// reallocation succeeded. reactantCount is not touched, so a reaction gets the new child on its
// product side.
KPX_API int DB_CT_ADD_CHILD(CtTable *container, CtTable *child) {
  if (container == nullptr || child == nullptr) return 0;
  CtTable **children =
      (CtTable **)DB_CT_REALLOC(container->children, sizeof(CtTable *) * (size_t)(container->childCount + 1));
  if (children == nullptr) return 0;
  container->kind = CtTypeCompound;
  container->children = children;
  children[container->childCount++] = child;
  child->parent = container;
  return container->childCount;
}

// Visits ct itself if asked and then its direct children; going deeper is left to fn. A 0 from fn
// ends the walk and becomes the result.
KPX_API int DB_CT_TRAV_CTS(CtTable *ct, DbCtTravFn fn, void *arg, int visitSelf) {
  if (ct == nullptr) return 0;
  if (visitSelf && fn(ct, arg) == 0) return 0;
  if (ct->kind != CtTypeCompound || ct->children == nullptr || ct->childCount <= 0) return 1;
  for (int i = 0; i < ct->childCount; ++i) {
    if (fn(ct->children[i], arg) == 0) return 0;
  }
  return 1;
}

KPX_API int DB_CT_TRAV_PASSTHROUGH(void *item, void *fn1) { return ((DbCtTravFn1)fn1)(item); }

KPX_API int DB_CT_IS_EMPTY(CtTable *ct) {
  if (ct == nullptr) return 0;
  return ct->atomCount == 0 && ct->childCount == 0;
}

KPX_API int DB_CT_GET_ANCHOR(CtTable *ct) { return ct == nullptr ? 0 : ct->anchor; }

KPX_API int DB_CT_SET_ANCHOR(CtTable *ct, int atom) {
  if (ct == nullptr || atom < 0) return 0;
  ct->anchor = atom;
  return 1;
}

}  // extern "C"

namespace {
// A reaction of two parts with 3 and 4 atoms gives 7. Any other CT, a multi-component compound
// included, answers with its own atomCount and leaves its children out.
int countAtoms(const CtTable *ct) {
  if (!DB_CT_RXN_IS_REACTION_CT(ct)) return ct->atomCount;
  int sum = 0;
  for (int i = 0; i < ct->childCount; ++i)
    if (ct->children[i] != nullptr) sum += countAtoms(ct->children[i]);
  return sum;
}

int countBonds(const CtTable *ct) {
  if (!DB_CT_RXN_IS_REACTION_CT(ct)) return ct->bondCount;
  int sum = 0;
  for (int i = 0; i < ct->childCount; ++i)
    if (ct->children[i] != nullptr) sum += countBonds(ct->children[i]);
  return sum;
}
}  // namespace

extern "C" {

KPX_API int DB_CT_CT_GET_ATOM_COUNT(CtTable *ct) { return ct == nullptr ? -1 : countAtoms(ct); }

KPX_API int DB_CT_CT_GET_BOND_COUNT(CtTable *ct) { return ct == nullptr ? -1 : countBonds(ct); }

KPX_API int DB_CT_CT_GET_HEAVY_ATOM_COUNT(CtTable *ct) {
  if (ct == nullptr) return -1;
  int heavy = 0;
  for (int i = 0; i < ct->atomCount; ++i) heavy += dbCtCountsHeavy(&ct->atoms[i]);
  return heavy;
}

// Passes only element atoms, and expressions on atoms or bonds that hold neither OR nor NOT; pure
// AND expressions are fine. The children are not looked at.
KPX_API int DB_CT_UTL_IS_STRUCTURE(CtTable *ct) {
  if (ct == nullptr) return 0;
  int nAnd, nOr, nNot;
  for (int i = 0; i < ct->atomCount; ++i) {
    const CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass != CtAtomElement) return 0;
    if (atom->expression != nullptr) {
      DB_CT_EXPR_COUNT(atom->expression, &nAnd, &nOr, &nNot);
      if (nOr + nNot > 0) return 0;
    }
  }
  for (int i = 0; i < ct->bondCount; ++i) {
    if (ct->bonds[i].expression != nullptr) {
      DB_CT_EXPR_COUNT(ct->bonds[i].expression, &nAnd, &nOr, &nNot);
      if (nOr + nNot > 0) return 0;
    }
  }
  return 1;
}

}  // extern "C"
