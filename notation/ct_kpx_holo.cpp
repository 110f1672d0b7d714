// The compact fragment text from which holograms are hashed: symbols, folded hydrogens, bond
// orders, branches, ring closures and components only. Every character decides a hologram bit.
#include "ct_kpx_internal.h"

#include <stdio.h>

namespace {

// Group numbers are left out, so X groups 1 and 2 hash alike. Classes not listed here, attachments
// and lone pairs among them, fail the whole text.
int dbCtKpxHoloGenAtom(int atom, CtTable *ct) {
  const KpxGenState &s = dbCtKpxSt();
  const CtAtom &a = ct->atoms[atom];
  const char *text = nullptr;
  switch (a.atomClass) {
    case CtAtomElement: text = DB_CT_UTL_ATOMIC_SYMBOL(a.classValue.number); break;
    case CtAtomXGroup: text = "X"; break;
    case CtAtomRxGroup: text = "Rx"; break;
    case CtAtomMarkushRef: text = a.classValue.name; break;
    default:
      fprintf(stderr, "Atom %d has unknown class to dbCtKpxHoloGenAtom", atom + 1);
      UTL_ERROR_ADD_TRACE("dbCtKpxHoloGenAtom");
      return 0;
  }
  if (!dbCtKpxGenerateCat(text)) goto fail;
  // closureTarget and foldedH are indexed without a test for empty, so the walk must have filled
  // them. A closure target at position 2 with two folded hydrogens gives "C[3]H2".
  if (s.closureTarget[(size_t)atom] &&
      (!dbCtKpxGenerateCat("[") || !dbCtKpxGenerateInt(dbCtKpxOutputPosition(atom) + 1) || !dbCtKpxGenerateCat("]")))
    goto fail;
  if (s.foldedH[(size_t)atom] > 0) {
    if (!dbCtKpxGenerateCat("H")) goto fail;
    if (s.foldedH[(size_t)atom] > 1 && !dbCtKpxGenerateInt(s.foldedH[(size_t)atom])) goto fail;
  }
  return 1;
fail:
  UTL_ERROR_ADD_TRACE("dbCtKpxHoloGenAtom");
  return 0;
}

// Single bonds write nothing. Only the four plain masks have a symbol; a combined mask or 0 fails,
// as this text has no place for query bonds.
int dbCtKpxHoloGenBond(const CtBond *bond) {
  const char *symbol;
  switch (bond->simpleType) {
    case CtBondMaskSingle: return 1;
    case CtBondMaskDouble: symbol = "="; break;
    case CtBondMaskTriple: symbol = "#"; break;
    case CtBondMaskAromatic: symbol = ":"; break;
    default:
      fprintf(stderr, "Called with simple bond type of:%d\n", (int)bond->simpleType);
      UTL_ERROR_ADD_TRACE("dbCtKpxHoloGenBond");
      return 0;
  }
  if (dbCtKpxGenerateCat(symbol)) return 1;
  UTL_ERROR_ADD_TRACE("dbCtKpxHoloGenBond");
  return 0;
}

// Fits the bond writer to the emitter's signature; the event is needed only for its bond.
int holoBond(const KpxGenTreeEvent &e, CtTable *) { return dbCtKpxHoloGenBond(e.bond); }

// The walk is shared, and this table replaces its atom and bond writers with the compact ones.
const KpxWalkEmitter holoEmitter = {"DB_CT_KPX_GENERATE_HOLO", dbCtKpxGenerateCatN, dbCtKpxHoloGenAtom, holoBond,
                                    dbCtKpxGenClosureRef};

}  // namespace

extern "C" {

// Returns null for a null or empty CT without setting an error, and also when an error is already
// pending.
KPX_API char *DB_CT_KPX_GENERATE_HOLO(CtTable *ct) {
  if (ct == nullptr || ct->atomCount == 0) return nullptr;
  dbCtKpxBufferStart();
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: DB_CT_KPX_GENERATE_HOLO called with error set.\n");
    return nullptr;
  }
  const int ok = dbCtKpxWriteWalk(ct, holoEmitter);
  // The walk is released before ok is tested, so success and failure both pass through it; on
  // failure the partial text is then discarded.
  dbCtKpxReleaseWalk();
  if (!ok) {
    dbCtKpxBufferDiscard();
    UTL_ERROR_ADD_TRACE("DB_CT_KPX_GENERATE_HOLO");
    return nullptr;
  }
  return dbCtKpxBufferRelease();
}

}  // extern "C"
