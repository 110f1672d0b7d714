// Copies of atoms: atom records with their attribute lists, bond attribute
// lists and the move of an atom within its CT.
#include "ct_utl_internal.h"

#include "ct_markush_internal.h"
#include "kpxchem/core/ct_delete.h"

namespace {

// Copies atom and bond records one at a time, for the CT copies and for callers that overwrite an
// atom in place. dbCtUtlCopyAtomRecord fills the part that depends on the atom class and, unless
// the flags leave attributes out, has the attribute list built complete before the old one is
// released. Texts, IS/NOT chains and ranges are duplicated, so that each record owns its values.
// copyAtomChecked adds range checks, the release of the destination and the upkeep of serials, and
// DB_CT_UTL_MOVE_ATOM hands over the neighbour list on top of that. The cover default is module
// state, read whenever an IS/NOT chain is copied.
int gIsNotDefaultCover = 0;

// ---- atom attribute entries ---------------------------------------------------

// Node by node; the query CTs are duplicated with flags 0.
CtIsNotNode *copyIsNotChain(const CtIsNotNode *src, bool *ok) {
  CtIsNotNode *first = nullptr, *last = nullptr;
  // Read once per chain. 0 leaves the cover states as DB_CT_UTL_DUP_CT copied them; another value
  // is written to each atom of the copied queries.
  int cover = gIsNotDefaultCover;
  for (; src != nullptr; src = src->next) {
    CtIsNotNode *node = (CtIsNotNode *)DB_CT_CALLOC(1, sizeof(CtIsNotNode));
    if (node == nullptr) goto fail;
    if (last == nullptr) first = node;
    else last->next = node;
    // The node is linked before its contents are copied, so the failure path reaches it through
    // first.
    last = node;
    if (src->query != nullptr) {
      node->query = DB_CT_UTL_DUP_CT(src->query, 0);
      if (node->query == nullptr) goto fail;
      if (cover != 0)
        for (int i = 0; i < node->query->atomCount; ++i) node->query->atoms[i].cover = (unsigned char)cover;
    }
    // A missing cached text stays missing: the KPX writer makes and caches it
    // when it writes the node (it is not part of the core).
    node->text = dbCtUtlCopyText(src->text, ok);
    if (!*ok) goto fail;
  }
  return first;
fail:
  *ok = false;
  dbCtFreeIsNotChain(first);
  UTL_ERROR_ADD_TRACE("dbCtUtlCopyNotIs");
  return nullptr;
}

// dst receives a copy of src; on failure dst owns what was copied so far.
bool copyAtomEntry(const CtAtomAttr *src, CtAtomAttr *dst) {
  *dst = *src;
  // The struct assignment also copied the source's pointers; the cases below replace them by
  // copies, so that no two entries own the same memory.
  bool ok = true;
  switch (src->code) {
    case CtAtomUserFlag: dst->second.text = dbCtUtlCopyText(src->second.text, &ok); break;
    case CtAtomUserValue:
      // Cleared first: if the next copy fails, the caller frees this entry and must not reach the
      // source's text through it.
      dst->second.text = nullptr;
      dst->value.text = dbCtUtlCopyText(src->value.text, &ok);
      if (ok) dst->second.text = dbCtUtlCopyText(src->second.text, &ok);
      break;
    case CtAtomIs:
    case CtAtomNot: dst->value.isNot = copyIsNotChain(src->value.isNot, &ok); break;
    case CtAtomMolWeight:
      // Each entry owns its range.
      if (src->value.i == 0 && src->third.range != nullptr) {
        // The result replaces the source's pointer even when it is null, so a cleanup of dst does
        // not touch the source's range.
        dst->third.range = dbCtRangeCopy(src->third.range);
        ok = dst->third.range != nullptr;
      }
      break;
    default: break;
  }
  return ok;
}

// Same contract as copyAtomEntry: after false, dst holds nothing of the source's texts and the
// caller frees its values.
bool copyBondEntry(const CtBondAttr *src, CtBondAttr *dst) {
  *dst = *src;
  bool ok = true;
  switch (src->code) {
    case CtBondUserFlag: dst->second.text = dbCtUtlCopyText(src->second.text, &ok); break;
    case CtBondUserValue:
      dst->second.text = nullptr;
      dst->value.text = dbCtUtlCopyText(src->value.text, &ok);
      if (ok) dst->second.text = dbCtUtlCopyText(src->second.text, &ok);
      break;
    case CtBondUserType: dst->value.text = dbCtUtlCopyText(src->value.text, &ok); break;
    default: break;
  }
  return ok;
}

// ---- atoms -------------------------------------------------------------------------------

bool validAtom(CtTable *ct, int n) { return ct != nullptr && n >= 1 && n <= ct->atomCount; }

// Scans the whole CT for each atom copied; the CT copies avoid this by calling
// dbCtUtlCopyAtomRecord directly.
bool serialUsedElsewhere(const CtTable *ct, const CtAtom *self) {
  for (int i = 0; i < ct->atomCount; ++i)
    if (&ct->atoms[i] != self && ct->atoms[i].serial == self->serial) return true;
  return false;
}

// Range checks, release of the destination's contents, the copy.
int copyAtomChecked(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom, int flags, bool keepSerial) {
  if (!dbCtAtomArgOk(srcCt, srcAtom, "DB_CT_UTL_COPY_ATOM") || !dbCtAtomArgOk(dstCt, dstAtom, "DB_CT_UTL_COPY_ATOM"))
    return 0;
  // Has to come before the release below, which would free the source along with the destination.
  if (srcCt == dstCt && srcAtom == dstAtom) return 1;
  CtAtom *dst = &dstCt->atoms[dstAtom - 1];
  dbCtFreeAtomContents(dst);  // what the destination held is released, not dropped
  if (!dbCtUtlCopyAtomRecord(srcCt, &srcCt->atoms[srcAtom - 1], dstCt, dst, flags)) {
    // Leaves the destination emptied: its former contents were released above and are not
    // restored.
    UTL_ERROR_PUSH();
    dbCtFreeAtomContents(dst);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM");
    return 0;
  }
  // Serials stay unique within the destination.
  if (!keepSerial && serialUsedElsewhere(dstCt, dst)) dst->serial = dstCt->nextAtomSerial++;
  // Covers a serial brought along from another CT that lies above the counter.
  if (dst->serial >= dstCt->nextAtomSerial) dstCt->nextAtomSerial = dst->serial + 1;
  dstCt->ringLevel = 0;
  return 1;
}

}  // namespace

// ---- Internals shared with the other ct_utl modules ------------------------------

int dbCtUtlIsNotDefaultCover(void) { return gIsNotDefaultCover; }
// The setting holds for the whole process until it is set again, so a caller that changes it for
// one copy has to put the old value back.
void dbCtUtlSetIsNotDefaultCover(int cover) { gIsNotDefaultCover = cover; }

// A null text gives nullptr without counting as a failure, so the result alone does not tell. *ok
// is only lowered here: callers set it to true first.
char *dbCtUtlCopyText(const char *text, bool *ok) {
  if (text == nullptr) return nullptr;
  char *copy = DB_CT_STRDUP(text);
  if (copy == nullptr) *ok = false;
  return copy;
}

// Replaces dst's attribute list and expression by copies of src's; a source
// without attributes leaves dst alone. 1, or 0 with dst unchanged.
static int dbCtUtlCopyAtomAttrList(const CtAtom *src, CtAtom *dst) {
  int n = src->attrCount;
  if (n == 0) return 1;
  // All that can fail is done on the new list and expression; dst is touched only after both are
  // complete.
  CtAtomAttr *attrs = (CtAtomAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtAtomAttr));
  if (attrs == nullptr) return 0;
  CtExprNode *expression = nullptr;
  unsigned int mask = 0;
  for (int i = 0; i < n; ++i) {
    if (!copyAtomEntry(&src->attrs[i], &attrs[i])) {
      UTL_ERROR_PUSH();
      // Runs up to and including i, since entry i may be copied in part; the zeroed entries after
      // it hold nothing.
      for (int k = 0; k <= i; ++k) dbCtFreeAtomAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      UTL_ERROR_POP();
      return 0;
    }
    // Attribute codes serve as bits, so the mask tells which kinds are present.
    mask |= (unsigned int)attrs[i].code;
  }
  if (src->expression != nullptr) {
    expression = DB_CT_EXPR_COPY(src->expression);
    if (expression == nullptr) {
      UTL_ERROR_PUSH();
      for (int k = 0; k < n; ++k) dbCtFreeAtomAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      UTL_ERROR_POP();
      return 0;
    }
  }
  for (int i = 0; i < dst->attrCount; ++i) dbCtFreeAtomAttrValues(&dst->attrs[i]);
  DB_CT_FREE(dst->attrs);
  DB_CT_EXPR_DELETE(dst->expression);
  dst->attrs = attrs;
  dst->attrCount = (unsigned short)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  dst->presenceMask = mask;  // the ring bit belongs to perception of the destination
  return 1;
}

// Replaces the list and expression of dst, or returns 0 with dst unchanged. A source without
// attributes changes nothing, not even the simple type or the ring bit, so callers that need those
// set them themselves.
int dbCtUtlCopyBondAttrList(const CtBond *src, CtBond *dst) {
  int n = src->attrCount;
  if (n == 0) return 1;
  CtBondAttr *attrs = (CtBondAttr *)DB_CT_CALLOC((size_t)n, sizeof(CtBondAttr));
  if (attrs == nullptr) return 0;
  // Unlike the atom version, this one carries the ring bit over from the source.
  unsigned int mask = src->presenceMask & CtBondInRing;
  for (int i = 0; i < n; ++i) {
    if (!copyBondEntry(&src->attrs[i], &attrs[i])) {
      for (int k = 0; k <= i; ++k) dbCtFreeBondAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      return 0;
    }
    mask |= (unsigned int)attrs[i].code;
  }
  CtExprNode *expression = nullptr;
  if (src->expression != nullptr) {
    expression = DB_CT_EXPR_COPY(src->expression);
    if (expression == nullptr) {
      for (int k = 0; k < n; ++k) dbCtFreeBondAttrValues(&attrs[k]);
      DB_CT_FREE(attrs);
      return 0;
    }
  }
  for (int i = 0; i < dst->attrCount; ++i) dbCtFreeBondAttrValues(&dst->attrs[i]);
  DB_CT_FREE(dst->attrs);
  DB_CT_EXPR_DELETE(dst->expression);
  dst->attrs = attrs;
  dst->attrCount = (unsigned char)n;
  dst->attrCapacity = (unsigned short)n;
  dst->expression = expression;
  dst->simpleType = src->simpleType;
  dst->presenceMask = mask;
  return 1;
}

// Expects a new or emptied dstAtom, since texts are assigned without freeing earlier ones.
// Neighbours, declared orders and cover states are left to the caller. After a 0 dstAtom keeps
// what it received so far, and the caller releases it.
int dbCtUtlCopyAtomRecord(CtTable *src, CtAtom *srcAtom, CtTable *dst, CtAtom *dstAtom, int flags) {
  (void)src;
  dstAtom->atomClass = srcAtom->atomClass;
  dstAtom->serial = srcAtom->serial;
  dstAtom->mapNumber = srcAtom->mapNumber;
  switch (srcAtom->atomClass) {
    case CtAtomLonePair:
    case CtAtomExtendedValence: break;
    case CtAtomMarkushRef: {
      MarkushDef *def = dbCtAtomMarkushDef(srcAtom);
      // A reference with a name takes the name along and is bound to the source's own definition
      // only if that lies in one of the two free namespaces. A reference without a name has just
      // its binding, so its definition is copied into dst and bound.
      if (srcAtom->classValue.name != nullptr) {
        dstAtom->classValue.name = DB_CT_STRDUP(srcAtom->classValue.name);
        if (dstAtom->classValue.name == nullptr) return 0;
        if (srcAtom->markushNamespace != nullptr) {
          dstAtom->markushNamespace = DB_CT_STRDUP(srcAtom->markushNamespace);
          if (dstAtom->markushNamespace == nullptr) return 0;
        }
        // Definitions held by a CT are found again in the copy.
        if (def != nullptr && def->nameSpace != nullptr &&
            (def->nameSpace->kind == MarkushNsFreeUnnamed || def->nameSpace->kind == MarkushNsFreeNamed))
          dbCtAtomBindMarkush(dstAtom, def);
      } else if (def != nullptr) {
        bool refused = false;
        MarkushDef *copy = dbCtUtlCopyMarkushDef(src, def, dst, &refused);
        if (copy == nullptr) {
          UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_MARKUSH_DEF");
          return 0;
        }
        dbCtAtomBindMarkush(dstAtom, copy);
      }
      break;
    }
    default: dstAtom->classValue.number = srcAtom->classValue.number; break;
  }
  // Either flag leaves the attributes out; class, serial, map number and class value are copied in
  // any case.
  if ((flags & (DB_CT_UTL_COPY_NO_ATOM_ATTRS | DB_CT_UTL_COPY_PLAIN)) == 0 &&
      !dbCtUtlCopyAtomAttrList(srcAtom, dstAtom)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM_ATTRS");
    return 0;
  }
  return 1;
}

extern "C" {

// Atom numbers are 1-based. The serial changes if another atom of the destination has it already.
// Neighbour entries are not copied.
KPX_API int DB_CT_UTL_COPY_ATOM(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom, int flags) {
  return copyAtomChecked(srcCt, srcAtom, dstCt, dstAtom, flags, false);
}

// Class, serial, map number and neighbours of the destination stay. A source without attributes is
// a success that leaves the destination's own attributes in place.
KPX_API int DB_CT_UTL_COPY_ATOM_ATTRS(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom) {
  if (!dbCtAtomArgOk(srcCt, srcAtom, "DB_CT_UTL_COPY_ATOM_ATTRS") ||
      !dbCtAtomArgOk(dstCt, dstAtom, "DB_CT_UTL_COPY_ATOM_ATTRS"))
    return 0;
  CtAtom *src = &srcCt->atoms[srcAtom - 1];
  CtAtom *dst = &dstCt->atoms[dstAtom - 1];
  if (src == dst || src->attrCount == 0) return 1;
  if (!dbCtUtlCopyAtomAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_ATOM_ATTRS");
    return 0;
  }
  dstCt->ringLevel = 0;
  return 1;
}

KPX_API int DB_CT_UTL_COPY_BOND_ATTRS(CtTable *srcCt, int srcBond, CtTable *dstCt, int dstBond) {
  if (!dbCtBondArgOk(srcCt, srcBond, "DB_CT_UTL_COPY_BOND_ATTRS") ||
      !dbCtBondArgOk(dstCt, dstBond, "DB_CT_UTL_COPY_BOND_ATTRS"))
    return 0;
  CtBond *src = &srcCt->bonds[srcBond - 1];
  CtBond *dst = &dstCt->bonds[dstBond - 1];
  if (src == dst) return 1;
  // Set ahead of the early return, so that the simple type is copied even when the source has no
  // attributes.
  dst->simpleType = src->simpleType;
  if (src->attrCount == 0) return 1;
  if (!dbCtUtlCopyBondAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BOND_ATTRS");
    return 0;
  }
  return 1;
}

// Works on bond records without their CT. A source without attributes changes nothing, whereas
// DB_CT_UTL_COPY_BOND_ATTRS still copies the simple type.
KPX_API int DB_CT_UTL_COPY_BONDP_ATTRS(CtBond *src, CtBond *dst) {
  if (src == nullptr || dst == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    return 0;
  }
  if (src == dst || src->attrCount == 0) return 1;
  if (!dbCtUtlCopyBondAttrList(src, dst)) {
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_COPY_BONDP_ATTRS");
    return 0;
  }
  return 1;
}

KPX_API int DB_CT_UTL_MOVE_ATOM(CtTable *ct, int from, int to) {
  // The range is tested too, so that an invalid atom moved onto itself still reaches the checks in
  // copyAtomChecked and fails there.
  if (validAtom(ct, from) && from == to) return 1;
  // A move keeps the serial: the atom it came from is about to go.
  if (!copyAtomChecked(ct, from, ct, to, 0, true)) {
    fprintf(stderr, "ERROR: Atom %d not copied to %d atom\n", from, to);
    UTL_ERROR_ADD_TRACE("DB_CT_UTL_MOVE_ATOM");
    return 0;
  }
  CtAtom *src = &ct->atoms[from - 1];
  CtAtom *dst = &ct->atoms[to - 1];
  // The array changes hands by pointer, after the copy because copyAtomChecked first releases what
  // the destination held.
  dst->neighbours = src->neighbours;
  dst->neighbourCount = src->neighbourCount;
  dst->neighbourCapacity = src->neighbourCapacity;
  dst->declaredOrderCount = src->declaredOrderCount;
  dst->smallestRing = src->smallestRing;
  // Cleared so that two atoms do not own the same array.
  src->neighbours = nullptr;
  src->neighbourCount = 0;
  src->neighbourCapacity = 0;
  // The neighbours and bonds still name the old place. Moving atom 7 to 4 rewrites index 6 to 3 in
  // the neighbours' lists and in the bond ends.
  for (int k = 0; k < dst->neighbourCount; ++k) {
    CtNeighbour *entry = &dst->neighbours[k];
    if (entry->neighbour < 0 || entry->neighbour >= ct->atomCount) {
      fprintf(stderr, "ERROR: Atom %d not found\n", entry->neighbour);
      UTL_ERROR_ADD_TRACE("DB_CT_UTL_MOVE_ATOM");
      return 0;
    }
    CtAtom *other = &ct->atoms[entry->neighbour];
    // The bond has to match as well as the index: where two bonds join the same atoms, each pass
    // changes just the entry of its own bond.
    for (int j = 0; j < other->neighbourCount; ++j)
      if (other->neighbours[j].neighbour == from - 1 && other->neighbours[j].bond == entry->bond)
        other->neighbours[j].neighbour = to - 1;
    if (entry->bond != nullptr) {
      if (entry->bond->atom1 == from - 1) entry->bond->atom1 = to - 1;
      if (entry->bond->atom2 == from - 1) entry->bond->atom2 = to - 1;
    }
  }
  return 1;
}

}  // extern "C"
