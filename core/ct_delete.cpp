// Releasing CTs and their parts; removing atoms and bonds from a living CT
// with the later serials, bond pointers and atom references kept
// consistent; cutting a CT back to saved counts.
#include "ct_internal.h"
#include "ct_attr_internal.h"
#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"

#include <string.h>

namespace {

// Ring records hold atom indices: once perception is invalid they are
// released, so that no ring outlives its count and leaks.
void resetPerception(CtTable *ct) {
  DB_CT_DELETE_RINGS(ct->ringCount, ct->rings);
  ct->rings = nullptr;
  ct->ringCount = 0;
  ct->ringLevel = 0;
  dbCtNoteChange(ct);
}

// Takes the neighbour entry naming bond out of the atom's list.
void dropNeighbourEntry(CtAtom *atom, const CtBond *bond) {
  for (int i = 0; i < atom->neighbourCount; ++i) {
    if (atom->neighbours[i].bond != bond) continue;
    memmove(&atom->neighbours[i], &atom->neighbours[i + 1],
            sizeof(CtNeighbour) * (size_t)(atom->neighbourCount - i - 1));
    --atom->neighbourCount;
    memset(&atom->neighbours[atom->neighbourCount], 0, sizeof(CtNeighbour));
    if (atom->declaredOrderCount > atom->neighbourCount) atom->declaredOrderCount = atom->neighbourCount;
    return;
  }
}

// Takes the entries naming bonds at or after first out of the atom's list, keeping the order.
void dropNeighbourEntriesFrom(CtAtom *atom, const CtBond *first) {
  int kept = 0;
  for (int i = 0; i < atom->neighbourCount; ++i)
    if (atom->neighbours[i].bond < first) atom->neighbours[kept++] = atom->neighbours[i];
  if (kept == atom->neighbourCount) return;
  memset(&atom->neighbours[kept], 0, sizeof(CtNeighbour) * (size_t)(atom->neighbourCount - kept));
  atom->neighbourCount = (unsigned short)kept;
  if (atom->declaredOrderCount > atom->neighbourCount) atom->declaredOrderCount = atom->neighbourCount;
}

// Removes bond b (0-based) from a living CT; ends at or above keptAtoms are
// atoms already released, whose lists are left alone.
void removeBond(CtTable *ct, int b, int keptAtoms) {
  CtBond *bond = &ct->bonds[b];
  int ends[2] = {bond->atom1, bond->atom2};
  for (int e = 0; e < 2; ++e)
    if (ends[e] >= 0 && ends[e] < keptAtoms && (e == 0 || ends[1] != ends[0]))
      dropNeighbourEntry(&ct->atoms[ends[e]], bond);
  int serial = bond->serial;
  dbCtFreeBondContents(bond);
  memmove(&ct->bonds[b], &ct->bonds[b + 1], sizeof(CtBond) * (size_t)(ct->bondCount - b - 1));
  --ct->bondCount;
  memset(&ct->bonds[ct->bondCount], 0, sizeof(CtBond));
  for (int i = b; i < ct->bondCount; ++i)
    if (ct->bonds[i].serial > serial) --ct->bonds[i].serial;
  --ct->nextBondSerial;
  CtBond *old = &ct->bonds[b];
  for (int a = 0; a < keptAtoms; ++a) {
    CtAtom *atom = &ct->atoms[a];
    for (int i = 0; i < atom->neighbourCount; ++i)
      if (atom->neighbours[i].bond > old) --atom->neighbours[i].bond;
  }
}

// CT attributes that refer to atoms follow the removal of atom a (0-based).
void adjustCtAttrsForAtom(CtTable *ct, int a) {
  int id = a + 1;
  for (int k = 0; k < ct->ctAttrCount;) {
    CtAttribute *attr = &ct->ctAttrs[k];
    if (attr->type == CtCtCoord3d || attr->type == CtCtCoord2d) {
      int points = attr->value.i;
      if (a < points && attr->secondValue.points != nullptr) {
        double *p = attr->secondValue.points;
        memmove(&p[3 * a], &p[3 * (a + 1)], sizeof(double) * 3 * (size_t)(points - a - 1));
        attr->value.i = points - 1;
      }
    } else if (dbCtAttrType(attr->type).followsAtomRemoval && attr->value.list != nullptr &&
               attr->value.list->itemKind == CtAttrListAtoms) {
      // Lists of bonds, parts or fragments do not name atoms.
      CtAttrList *list = attr->value.list;
      bool names = false;
      for (int i = 0; i < list->count; ++i) names = names || list->items[i] == id;
      if (names && (dbCtAttrType(attr->type).form == CtAttrFormPairList || list->count < 2)) {
        dbCtRemoveCtAttr(ct, k);
        continue;
      }
      int kept = 0;
      for (int i = 0; i < list->count; ++i) {
        int item = list->items[i];
        if (item == id) continue;
        list->items[kept++] = item > id ? item - 1 : item;
      }
      list->count = kept;
    }
    ++k;
  }
}

// Removes atom a (0-based), whose bonds are gone, from a living CT.
void removeAtom(CtTable *ct, int a) {
  int serial = ct->atoms[a].serial;
  dbCtFreeAtomContents(&ct->atoms[a]);
  memmove(&ct->atoms[a], &ct->atoms[a + 1], sizeof(CtAtom) * (size_t)(ct->atomCount - a - 1));
  --ct->atomCount;
  memset(&ct->atoms[ct->atomCount], 0, sizeof(CtAtom));
  for (int i = a; i < ct->atomCount; ++i)
    if (ct->atoms[i].serial > serial) --ct->atoms[i].serial;
  --ct->nextAtomSerial;
  adjustCtAttrsForAtom(ct, a);
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    for (int j = 0; j < atom->neighbourCount; ++j)
      if (atom->neighbours[j].neighbour > a) --atom->neighbours[j].neighbour;
  }
  for (int i = 0; i < ct->bondCount; ++i) {
    if (ct->bonds[i].atom1 > a) --ct->bonds[i].atom1;
    if (ct->bonds[i].atom2 > a) --ct->bonds[i].atom2;
  }
}

void removeAtomWithBonds(CtTable *ct, int a) {
  while (ct->atoms[a].neighbourCount > 0)
    removeBond(ct, (int)(ct->atoms[a].neighbours[0].bond - ct->bonds), ct->atomCount);
  // Bonds that name the atom without a neighbour entry (half assigned) go too.
  for (int b = ct->bondCount - 1; b >= 0; --b)
    if (ct->bonds[b].atom1 == a || ct->bonds[b].atom2 == a) removeBond(ct, b, ct->atomCount);
  removeAtom(ct, a);
}

// True when an atom of the CT, or of its children, is bound to a
// definition held in a CT's namespace.
bool bindsToCtDefinitions(CtTable *ct) {
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef) continue;
    MarkushDef *def = dbCtAtomMarkushDef(atom);
    if (def != nullptr && def->nameSpace != nullptr &&
        (def->nameSpace->kind == MarkushNsCtUnnamed || def->nameSpace->kind == MarkushNsCtNamed))
      return true;
  }
  for (int i = 0; i < ct->childCount; ++i)
    if (ct->children[i] != nullptr && ct->children[i]->markushNamespaces == nullptr &&
        bindsToCtDefinitions(ct->children[i]))
      return true;
  return false;
}

bool atomsReferTo(CtTable *ct, const MarkushDef *def) {
  for (int i = 0; i < ct->atomCount; ++i)
    if (ct->atoms[i].atomClass == CtAtomMarkushRef && dbCtAtomMarkushDef(&ct->atoms[i]) == def) return true;
  return false;
}

}  // namespace

extern "C" {

KPX_API int DB_CT_DELETE_CT(CtTable *ct) {
  if (ct == nullptr) return 1;
  // Children are deleted from the array taken off the CT.
  CtTable **children = ct->children;
  int childCount = ct->childCount;
  ct->children = nullptr;
  ct->childCount = 0;
  for (int i = 0; i < childCount; ++i) DB_CT_DELETE_CT(children[i]);
  DB_CT_FREE(children);
  DB_CT_DELETE_ATOMS(ct->atomCount, ct->atoms);
  DB_CT_DELETE_BONDS(ct->bondCount, ct->bonds);
  DB_CT_DELETE_RINGS(ct->ringCount, ct->rings);
  DB_CT_DELETE_NAMESPACES(ct->markushNamespaces);
  for (int i = 0; i < ct->ctAttrCount; ++i) dbCtFreeCtAttrValues(&ct->ctAttrs[i]);
  DB_CT_FREE(ct->ctAttrs);
  DB_CT_FREE(ct);
  return 1;
}

KPX_API int DB_CT_DELETE_ATOMS(int n, CtAtom *atoms) {
  if (atoms == nullptr) return 1;
  // The array goes as a whole: its records need no clearing.
  for (int i = 0; i < n; ++i) dbCtReleaseAtomContents(&atoms[i]);
  DB_CT_FREE(atoms);
  return 1;
}

KPX_API int DB_CT_DELETE_BONDS(int n, CtBond *bonds) {
  if (bonds == nullptr) return 1;
  for (int i = 0; i < n; ++i) dbCtReleaseBondContents(&bonds[i]);
  DB_CT_FREE(bonds);
  return 1;
}

KPX_API int DB_CT_DELETE_RINGS(int n, CtRing *rings) {
  if (rings == nullptr) return 1;
  for (int i = 0; i < n; ++i) DB_CT_FREE(rings[i].atoms);
  DB_CT_FREE(rings);
  return 1;
}

KPX_API int DB_CT_DELETE_ATOM_ATTR(CtAtomAttr *entry) {
  if (entry != nullptr) dbCtFreeAtomAttrValues(entry);
  return 1;
}

KPX_API int DB_CT_DELETE_BOND_ATTR(CtBondAttr *entry) {
  if (entry != nullptr) dbCtFreeBondAttrValues(entry);
  return 1;
}

KPX_API int DB_CT_DELETE_CT_ATTR(CtTable *ct, int id) {
  if (ct == nullptr || id < 1 || id > ct->ctAttrCount) {
    UTL_ERROR_SET("DB_CT", "DELETE", "ERROR", "INVALID_ATTRIBUTE", "DB_CT_DELETE_CT_ATTR");
    UTL_ERROR_ADD_TRACE("DB_CT_DELETE_CT_ATTR");
    return 0;
  }
  dbCtRemoveCtAttr(ct, id - 1);
  return 1;
}

KPX_API void DB_CT_DELETE_MARKUSH(MarkushDef *def, MarkushDef *previous) {
  if (def == nullptr) return;
  if (previous != nullptr) {
    if (previous->next != def) return;
    previous->next = def->next;
  } else if (def->nameSpace != nullptr) {
    // Without a predecessor the definition is looked up in its namespace, so
    // that no list keeps a pointer to it.
    MarkushDef **link = &def->nameSpace->first;
    while (*link != nullptr && *link != def) link = &(*link)->next;
    if (*link == def) *link = def->next;
  }
  if (def->nameSpace != nullptr && def->nameSpace->first == def) def->nameSpace->first = def->next;
  dbCtMarkushFreeDef(def);
}

KPX_API void DB_CT_DELETE_NAMESPACES(MarkushNamespace *first) {
  while (first != nullptr) {
    MarkushNamespace *next = first->next;
    MarkushDef *def = first->first;
    while (def != nullptr) {
      MarkushDef *following = def->next;
      dbCtMarkushFreeDef(def);
      def = following;
    }
    DB_CT_FREE(first->name);
    DB_CT_FREE(first);
    first = next;
  }
}

KPX_API int DB_CT_DELETE_MARKUSH_DEFS(CtTable *ct) {
  if (ct == nullptr) return 1;
  if (bindsToCtDefinitions(ct)) return -1;
  DB_CT_DELETE_NAMESPACES(ct->markushNamespaces);
  ct->markushNamespaces = nullptr;
  return 1;
}

KPX_API int DB_CT_DELETE_ATOM_FROM_CT(CtTable *ct, int a) {
  if (ct == nullptr || a < 1 || a > ct->atomCount) {
    UTL_ERROR_SET("DB_CT", "DELETE", "FATAL", "INVALID-ATOMID", "DB_CT_DELETE_ATOM_FROM_CT");
    dbCtReportNotDefined("Atom", a, "DB_CT_DELETE_ATOM_FROM_CT", ".\n");
    UTL_ERROR_ADD_TRACE("DB_CT_DELETE_ATOM_FROM_CT");
    return 0;
  }
  removeAtomWithBonds(ct, a - 1);
  resetPerception(ct);
  return 1;
}

KPX_API int DB_CT_DELETE_LISTS(CtTable *ct, int nAtoms, const int *atoms, int nBonds, const int *bonds) {
  static const char kFn[] = "DB_CT_DELETE_LISTS";
  if (ct == nullptr) {
    fputs("ERROR: No input ct in DB_CT_DELETE_LISTS\n", stderr);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (atoms == nullptr) nAtoms = 0;
  if (bonds == nullptr) nBonds = 0;
  if (nAtoms <= 0 && nBonds <= 0) return 1;
  int result = 1;
  bool changed = false;
  for (int i = 0; i < nBonds && result; ++i) {
    if (i > 0 && bonds[i] >= bonds[i - 1]) {
      fputs("ERROR: Bonds not sorted in DB_CT_DELETE_LISTS\n", stderr);
      result = 0;
    } else if (bonds[i] < 1 || bonds[i] > ct->bondCount) {
      dbCtReportNotDefined("Bond", bonds[i], kFn);
      result = 0;
    } else {
      removeBond(ct, bonds[i] - 1, ct->atomCount);
      changed = true;
    }
  }
  for (int i = 0; i < nAtoms && result; ++i) {
    if (i > 0 && atoms[i] >= atoms[i - 1]) {
      fputs("ERROR: Atoms not sorted in DB_CT_DELETE_LISTS\n", stderr);
      result = 0;
    } else if (atoms[i] < 1 || atoms[i] > ct->atomCount) {
      dbCtReportNotDefined("Atom", atoms[i], kFn);
      result = 0;
    } else {
      removeAtomWithBonds(ct, atoms[i] - 1);
      changed = true;
    }
  }
  if (changed) resetPerception(ct);
  if (!result) UTL_ERROR_ADD_TRACE(kFn);
  return result;
}

KPX_API int DB_CT_UTL_RESTORE_CT(CtTable *ct, int atomCount, int bondCount, int markushCounter, int attrCount) {
  static const char kFn[] = "DB_CT_UTL_RESTORE_CT";
  if (ct == nullptr) return 0;
  if (atomCount < 0 || atomCount > ct->atomCount) {
    fprintf(stderr, "ERROR: Invalid atom count, %d, supplied to %s.\n", atomCount, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (bondCount < 0 || bondCount > ct->bondCount) {
    fprintf(stderr, "ERROR: Invalid bond count, %d, supplied to %s.\n", bondCount, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  if (attrCount < 0 || attrCount > ct->ctAttrCount) {
    fprintf(stderr, "ERROR: Invalid CT attribute count, %d, supplied to %s.\n", attrCount, kFn);
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // Bonds past the count leave their atoms' lists, each list compacted once (dropping the
  // entries one by one moves a long list once per entry), and are released.
  const CtBond *firstDropped = &ct->bonds[bondCount];
  for (int a = 0; a < atomCount && bondCount < ct->bondCount; ++a)
    dropNeighbourEntriesFrom(&ct->atoms[a], firstDropped);
  for (int b = bondCount; b < ct->bondCount; ++b) dbCtFreeBondContents(&ct->bonds[b]);
  ct->bondCount = bondCount;
  for (int a = atomCount; a < ct->atomCount; ++a) dbCtFreeAtomContents(&ct->atoms[a]);
  ct->atomCount = atomCount;
  // A kept bond that reaches a released atom goes too.
  for (int b = ct->bondCount - 1; b >= 0; --b)
    if (ct->bonds[b].atom1 >= atomCount || ct->bonds[b].atom2 >= atomCount) removeBond(ct, b, atomCount);
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next) {
    MarkushDef *previous = nullptr;
    for (MarkushDef *def = ns->first; def != nullptr;) {
      MarkushDef *next = def->next;
      if (def->sequence > markushCounter && !atomsReferTo(ct, def)) {
        DB_CT_DELETE_MARKUSH(def, previous);
      } else {
        previous = def;
      }
      def = next;
    }
  }
  ct->markushDefCounter = markushCounter;
  resetPerception(ct);
  for (int k = attrCount; k < ct->ctAttrCount; ++k) {
    dbCtFreeCtAttrValues(&ct->ctAttrs[k]);
    memset(&ct->ctAttrs[k], 0, sizeof(CtAttribute));
  }
  ct->ctAttrCount = attrCount;
  for (int k = 0; k < ct->ctAttrCount; ++k) {
    CtAttribute *attr = &ct->ctAttrs[k];
    if ((attr->type == CtCtCoord3d || attr->type == CtCtCoord2d) && attr->value.i > atomCount) {
      attr->value.i = atomCount;
      if (atomCount == 0) {
        DB_CT_FREE(attr->secondValue.points);
        attr->secondValue.points = nullptr;
      }
    }
  }
  dbCtRebuildCtAttrMask(ct);
  return 1;
}

}  // extern "C"
