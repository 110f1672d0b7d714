/* Hydrogens: filling open valences with hydrogen (or another filler) atoms
 * and placing them in the CT's coordinate sets, stripping hydrogens, open
 * valences, hydrogen counts and lone pairs. */
#ifndef KPXCHEM_PERCEPTION_CT_HYDROGEN_H
#define KPXCHEM_PERCEPTION_CT_HYDROGEN_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Filling -------------------------------------------------------------
 * Every open valence of every atom gets a filler atom, appended after the
 * existing atoms and bonded to its atom, then placed in every coordinate set.
 * Filler: "Any" an Any atom, "X" X groups numbered 1, 2, ... in the order
 * added, "X<n>" X groups numbered n, any other text an element symbol.
 * 1 on success (also when nothing was added), 0 on failure. */
KPX_API int DB_CT_UTL_FILL_VALENCES(CtTable *ct);
KPX_API int DB_CT_UTL_FILL_VALENCES_WITH_TYPE(CtTable *ct, const char *filler);
/* The same with each new bond of the given CtBondType. */
KPX_API int DB_CT_UTL_FILL_VALENCES_WITH_TYPE_SPECIAL(CtTable *ct, const char *filler, int bondType);
/* Places the atoms from the 0-based index firstNew on (each bonded to its
 * carrier) in every coordinate set: in 3D by the modelling type of the
 * carrier, in 2D around the drawing. 1, or 0 on failure. */
KPX_API int fix_added_hydrogen_coordinates(CtTable *ct, int firstNew);
/* 2D placement of the new neighbours (index firstNew and above) of the
 * 0-based centre atom; coordinates: three doubles per atom. 1, or 0 when
 * memory runs short. */
KPX_API int CalculateHCoords(CtTable *ct, int centre, int firstNew, double *coordinates);

/* ---- Stripping and counting ---------------------------------------------------
 * Stripping flags: the copy flags 1, 2, 4, 8 of DB_CT_UTL_COPY_CT, and
 * 16 isotope, 32 charge, 64 neighbour chirality, 128 neighbour bond stereo
 * no longer keep a hydrogen. Modes: 0 keeps hydrogens on elements without a
 * default valence, 1 does not, 2 removes every hydrogen. */
enum {
  DB_CT_UTL_STRIP_ISOTOPES_TOO = 16,
  DB_CT_UTL_STRIP_CHARGED_TOO = 32,
  DB_CT_UTL_STRIP_ON_CHIRAL_TOO = 64,
  DB_CT_UTL_STRIP_ON_STEREO_TOO = 128
};
/* A new CT without the selected hydrogens (empty when nothing is kept), or
 * NULL. The source may be renumbered in place (kept atoms first). *map
 * receives a module array: the 0-based source atom of each copy atom, valid
 * until the next copy; NULL for an empty copy. */
KPX_API CtTable *DB_CT_UTL_GET_STRIPPED_HYDROGEN(CtTable *ct, int flags, int **map, int mode);
/* *freeValences: module array, entry i the free valences of atom i (1-based);
 * *allFilled 1 when no atom has an open valence. 1, or 0 on failure. */
KPX_API int DB_CT_UTL_VALENCES_ARE_FILLED(CtTable *ct, int **freeValences, int *allFilled);
/* Mode 0: the neighbour count; mode 2 on an atom with chirality: 0; else the
 * neighbours that are hydrogens with one neighbour. -1 for an atom out of
 * range. */
KPX_API int DB_CT_UTL_GET_NUMBER_HYDROGENS(CtTable *ct, int atom, int mode);
/* ct itself when it has no lone pair (*map the identity), else a new CT
 * without them (*map its 0-based source atoms); NULL on failure. Maps are
 * module arrays valid until the next call. */
KPX_API CtTable *DB_CT_UTL_REMOVE_LONE_PAIRS(CtTable *ct, int **map);

/* ---- Modelling semantics ---------------------------------------------------
 * Kekule bonds, then the aromaticity rules of "mol2_arom.defs" and the
 * standardisation rules of "mol2_standard.defs", in place. 1, or 0 with the
 * error pending when the rules cannot be loaded (tried again at the next
 * call) or a step fails (the steps before it stay applied). */
KPX_API int DB_CT_UTL_USE_KORVANE_SEMANTICS(CtTable *ct);

#ifdef __cplusplus
}
#endif

#endif
