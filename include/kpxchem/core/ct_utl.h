/* Structure utilities: copies of CTs, atoms and attribute lists; fragments,
 * splitting, merging and parts; renumbering, notation order and reset;
 * attribute editing that keeps query expressions in step; parity tests, 3D
 * handedness and atom values.
 *
 * Atoms and bonds are numbered from 1 in every call. Arrays handed back are
 * owned by the caller (UTL_DMEM_FREE) unless said otherwise. */
#ifndef KPXCHEM_CORE_CT_UTL_H
#define KPXCHEM_CORE_CT_UTL_H

#include <stdarg.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Copies ------------------------------------------------------------------
 * Copy flags (bits unless "exactly"): 1 atoms without attributes (exactly 1:
 * bonds with their type only), 2 named CT attributes copied, 4 Markush
 * definitions not copied, 8 atoms without attributes (exactly 8 in COPY_CT:
 * plain bonds), 0x100 atom-list CT attributes dropped. */
enum {
  DB_CT_UTL_COPY_NO_ATOM_ATTRS = 0x1,
  DB_CT_UTL_COPY_NAMED_ATTRS = 0x2,
  DB_CT_UTL_COPY_NO_MARKUSH = 0x4,
  DB_CT_UTL_COPY_PLAIN = 0x8,
  DB_CT_UTL_COPY_NO_ATOM_LISTS = 0x100
};

KPX_API CtTable *DB_CT_UTL_DUP_CT(CtTable *ct, int flags);
/* count 0 copies every atom; atoms holds count 1-based numbers (any order;
 * the copy keeps them ascending). *atomMap receives a module array: entry i
 * is the 0-based source atom of copy atom i + 1, valid until the next copy at
 * the same nesting depth. */
KPX_API CtTable *DB_CT_UTL_COPY_CT(CtTable *ct, int count, const int *atoms, int **atomMap, int flags);
KPX_API int DB_CT_UTL_COPY_ATOM(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom, int flags);
KPX_API int DB_CT_UTL_COPY_ATOM_ATTRS(CtTable *srcCt, int srcAtom, CtTable *dstCt, int dstAtom);
KPX_API int DB_CT_UTL_COPY_BOND_ATTRS(CtTable *srcCt, int srcBond, CtTable *dstCt, int dstBond);
KPX_API int DB_CT_UTL_COPY_BONDP_ATTRS(CtBond *src, CtBond *dst);
KPX_API MarkushDef *DB_CT_UTL_COPY_MARKUSH_DEF(CtTable *srcCt, MarkushDef *def, CtTable *dstCt);
KPX_API CtTable *DB_CT_UTL_ATTR_CT(CtTable *ct);
KPX_API int DB_CT_UTL_COPY_USER_ATTR_CT(CtTable *src, CtTable *dst);
KPX_API int DB_CT_UTL_MOVE_ATOM(CtTable *ct, int from, int to);

/* ---- Fragments, split, merge, parts --------------------------------------------
 * Fragment arrays: atom count + 1 entries, entry 0 is -1, entry i the fragment
 * (from 1) of atom i, -2 for an ignored atom. ignoreAtoms are 0-based atom
 * indices, ignoreBonds 1-based bond numbers. */
KPX_API int DB_CT_UTL_FIND_FRAGS(CtTable *ct, int nIgnoreAtoms, const int *ignoreAtoms, int nIgnoreBonds,
                                 const int *ignoreBonds, int *count, int **fragments);
KPX_API int DB_CT_UTL_COUNT_FRAGS(CtTable *ct, int nIgnoreAtoms, const int *ignoreAtoms, int nIgnoreBonds,
                                  const int *ignoreBonds, int *count);
KPX_API int DB_CT_UTL_ATOMS_COUNT_FRAGS(CtTable *ct, int n, const int *atoms, int *count);
KPX_API int DB_CT_UTL_GET_FRAG_ATOMS(CtTable *ct, int *count, int **atoms);
/* fragments and newNumbers are optional. */
KPX_API int DB_CT_UTL_SPLIT_CT(CtTable *ct, int *count, CtTable ***cts, int **fragments, int **newNumbers);
KPX_API int DB_CT_UTL_SPLIT_LARGEST(CtTable *ct, CtTable **largest);
KPX_API CtTable *DB_CT_UTL_MERGE_CTS(int n, CtTable **cts);
KPX_API int DB_CT_UTL_IDENTIFY_PARTS(CtTable *ct, int **parts);
KPX_API int DB_CT_UTL_REDIRECT_BOND(CtTable *ct, int bond, int from, int to);
KPX_API int DB_CT_UTL_BUILD_CONNECTED_ATOMS_LIST(CtTable *ct, int atom, int n, int *list);
KPX_API int DB_CT_UTL_CHECK_CONNECTED_ATOMS_LIST(CtTable *ct, int atom, int n, const int *list, int chirality);

/* ---- Renumbering, notation order, reset -------------------------------------------
 * newOrder[i] is the 0-based new index of the atom with 0-based index i; it
 * must be a permutation (checked before anything changes). */
KPX_API int DB_CT_UTL_RENUMBER_CT(CtTable *ct, const int *newOrder);
KPX_API int DB_CT_UTL_KPX_ORDER_ATOMS(CtTable *ct);
KPX_API int DB_CT_UTL_RESET_CT(CtTable *ct);

/* ---- Attribute editing --------------------------------------------------------------
 * ADD keeps the query expression in step (the new entry becomes a leaf);
 * SUB removes one entry and renumbers the leaves; MOD changes the value of
 * the one entry of a type. SUB_ANY_ATOM_ATTR takes a name (or NULL) after
 * types 1 and 2. */
KPX_API int DB_CT_UTL_ADD_ANY_ATOM_ATTR(CtTable *ct, int atom, int type, ...);
KPX_API int DB_CT_UTL_ADD_ANY_ATOM_ATTR_E(CtTable *ct, int atom, int type, va_list args);
KPX_API int DB_CT_UTL_ADD_BOND_ATTR(CtTable *ct, int bond, int type, ...);
KPX_API int DB_CT_UTL_SUB_ANY_ATOM_ATTR(CtTable *ct, int atom, int type, ...);
KPX_API int DB_CT_UTL_SUB_BOND_ATTR(CtTable *ct, int bond, int type);
KPX_API int DB_CT_UTL_SUB_BOND_ATR(CtTable *ct, int bond, int type, const char *name, int first);
KPX_API int DB_CT_UTL_MOD_SIMPLE_ATOM_ATTR(CtTable *ct, int atom, int type, ...);
KPX_API int DB_CT_UTL_MOD_SIMPLE_BOND_ATTR(CtTable *ct, int bond, int type, ...);
KPX_API int DB_CT_UTL_MOD_SIMPLE_CT_ATTR(CtTable *ct, int type, ...);
KPX_API int DB_CT_UTL_DELETE_CT_ATTR(CtTable *ct, int type);
KPX_API int DB_CT_UTL_GET_BONDID(CtTable *ct, int atom1, int atom2);
KPX_API int DB_CT_UTL_UNCOVER_ATOMS(CtTable *ct);
KPX_API int DB_CT_UTL_LABEL(CtTable *ct);

/* ---- Parity, handedness, atom values ------------------------------------------------ */
/* values: four neighbour numbers (negative: missing); 1 odd, 0 even. */
KPX_API int DB_CT_UTL_IS_CHIRAL_INVERTED(const int *values);
/* a, b: pairs before and after a change (-1: missing second). */
KPX_API int DB_CT_UTL_IS_STEREO_INVERTED(const int *a, const int *b);
/* coords: three doubles per atom; atoms: four 0-based indices. *sense 1 or
 * 2; result 1, or 0 when the four atoms are (nearly) coplanar. */
KPX_API int DB_CT_UTL_COMPUTE_CHIRALITY(const double *coords, const int *atoms, double tolerance, int *sense);
KPX_API int DB_CT_UTL_COMPUTE_CW_CHIRALITY(const double *coords, const int *atoms, int *sense);
KPX_API int DB_CT_UTL_GET_RARITY(CtAtom *atom, int markushDetail);
KPX_API int DB_CT_UTL_GET_ISOTOPE(CtTable *ct, int atom, int *isotope);
KPX_API int DB_CT_UTL_ISOTOPIC_MASS(CtTable *ct);
KPX_API int DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(CtAtom *atom);
KPX_API int DB_CT_UTL_VALIDATE_AMINO_BONDS(CtTable *ct, const int *atoms, int n);
/* Sets the 2D length of bonds to added hydrogens (0.6 until set) and returns
 * the previous one; a negative length leaves the setting as it is. */
KPX_API double DB_CT_UTL_SET_LENGTH_2DHBOND(double length);

/* ---- Rotatable bonds and segmentation ------------------------------------------
 * FIND: the rotatable bonds of a one-fragment CT and the atoms considered
 * (new arrays of the caller). The COUNT calls drop coupled and symmetric
 * rotors by their two sets of rules. SEGMENT_CT cuts bonds in place until no
 * segment reaches minSize; the atoms matched by pattern (optional) stay whole. */
KPX_API int DB_CT_UTL_FIND_ROTATABLE_BONDS(CtTable *ct, int *nBonds, int **bonds, int *nAtoms, int **atoms);
KPX_API int DB_CT_UTL_COUNT_ROTATABLE_BONDS(CtTable *ct, int *count);
KPX_API int DB_CT_UTL_COUNT_CS_ROTATABLE_BONDS(CtTable *ct, int *count);
KPX_API int DB_CT_UTL_SEGMENT_CT(CtTable *ct, int minSize, CtTable *pattern);

/* ---- Partial copies and bond templates ------------------------------------------
 * COPY_PARTIAL_CT: the atoms with a non-zero atomSelect entry and the bonds
 * between them (bondSelect, one entry per bond, or NULL for all) as a query
 * skeleton: atomMode 1 generic atoms, 2 N, O, P, S as "Het"; relaxMask 1
 * chain, 2 ring bonds become any; ringMode asks for ring-constrained bonds.
 * REPLACE_BOND: type 1-4 single, double, triple, aromatic, else any;
 * ringMode 1 in a ring, -1 not in a ring, 2 as the bond is now, else plain. */
KPX_API CtTable *DB_CT_UTL_COPY_PARTIAL_CT(CtTable *ct, const int *atomSelect, const int *bondSelect, int atomMode,
                                           int relaxMask, int ringMode);
KPX_API int DB_CT_UTL_REPLACE_BOND(CtTable *ct, int bond, int type, int ringMode);

/* ---- Comparison, matching and validity -----------------------------------
 * COMPARE_ATOMS: -1 for a NULL CT or other atom counts, 0 the same, else the
 * first differing atom. COMPARE_CT_ORDER: 0 the same stored order, else 1.
 * hits (optional) map a's atoms and bonds to b's through hit 0. */
struct DbSrch2Hits;
struct DbSrch2SrchCtrl;
KPX_API int DB_CT_UTL_COMPARE_ATOMS(CtTable *a, CtTable *b);
KPX_API int DB_CT_UTL_COMPARE_CT_ORDER(CtTable *a, CtTable *b);
KPX_API int DB_CT_UTL_COMPARE_CT_PATTERNS(CtTable *ct, CtTable *pattern, struct DbSrch2SrchCtrl *control);
KPX_API int DB_CT_UTL_MATCH_BOND_STEREO(CtTable *a, CtTable *b, struct DbSrch2Hits *hits);
KPX_API int DB_CT_UTL_MATCH_ATOM_ATTRS(CtTable *a, CtTable *b, struct DbSrch2Hits *hits, int keepCharges,
                                       int keepIsotopes, int keepChirality);
/* 1 valid, 0 not, -1 on an error; *message: the reasons, in a module buffer
 * valid until the next call. */
KPX_API int DB_CT_UTL_CT_IS_VALID(CtTable *ct, const char **message);
/* The "<" opening the trailing CT-attribute block of a KPX text, or NULL. */
KPX_API char *DB_CT_UTL_GET_CT_ATTRIBUTES(char *text);
/* Sort comparator of two ints, ascending. */
KPX_API int DB_CT_UTL_COMPARE_INT(const void *a, const void *b);
/* Changes nothing and answers 1; MFQUERYwrap is the same call. */
KPX_API int DB_CT_UTL_CORE_ATOMS(CtTable *ct, int *atoms);
KPX_API int MFQUERYwrap(void);

/* ---- Attribute listings and small checks -----------------------------------
 * The names of the user flags and values of an atom or bond, then NULL, in a
 * module array valid until the next call of the same function; NULL when
 * there are none. */
KPX_API char **DB_CT_GET_ATOM_ATTRIBS(CtTable *ct, int atom);
KPX_API char **DB_CT_GET_BOND_ATTRIBS(CtTable *ct, int bond);
/* Aromatic bonds not flanked by other aromatic bonds at both ends become single. */
KPX_API void DB_CT_SGROUP_UTL_CLEAN_AROMATIC_BONDS(CtTable *ct);

/* ---- Atom scoring, CT comparison and hydrogen deletion -----------------------
 * SCORE_ATOMS: the atom whose removal splits the heavy-atom skeleton into the
 * largest parts (1-based), 0 for none; (*scores)[i], when given, receives the
 * scores above the threshold. FIX_MDL_ORDER: order[i] the 0-based atom of b
 * for atom i of a; 0, -1 a NULL argument, -2 other counts, -3 no match.
 * DELETE_HYDROGENS modes: 0 every singly bonded hydrogen, 1 those on carbon,
 * 2 those without the atom value "IMPORTANT"; with hydrogenText the carriers
 * record them in their "IS" value; atoms (count entries) are renumbered. */
KPX_API int DB_CT_SCORE_ATOMS(CtTable *ct, int **scores);
KPX_API int DB_CT_MISC_COMPARE_CTS(CtTable *a, CtTable *b);
KPX_API int DB_CT_COMPARE_CHIRALITY(CtTable *a, CtTable *b);
KPX_API int DB_CT_COMPARE_BONDS(CtTable *a, CtTable *b);
KPX_API int DB_CT_FIX_MDL_ORDER(CtTable *a, CtTable *b, void *required, int *order);
KPX_API int CT_MISC_DELETE_HYDROGENS(CtTable **ct, int mode, const char *hydrogenText, int *atoms, int *count);
KPX_API int CT_MISC_ADD_IS_ATTR(CtTable *ct, int atom, const char *text);

/* ---- Van der Waals radii and fragment separation in 3D ---------------------
 * Radii come from the tables file "VdwRadii.defs", read once per process on
 * the first lookup (0.0 for elements it does not name). second, when given,
 * receives the file's second value. */
KPX_API double DB_CT_UTL_GET_VDW_RADIUS(int atomicNumber, double *second);
KPX_API double DB_CT_UTL_ATOM_VDW_RADIUS(CtTable *ct, int atom, double *second);
/* Moves the fragments (contiguous runs of atoms) into a row along x, each
 * touching the next, around fragment k, which stays. 1, or 0. */
KPX_API int DB_CT_UTL_SEPARATE_3DCOORDS(CtTable *ct, int k);

#ifdef __cplusplus
}
#endif

#endif
