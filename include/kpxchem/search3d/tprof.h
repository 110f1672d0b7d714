/* Torsion profiles: histograms of torsion angles per kind of rotatable bond,
 * learnt from 3D structures and drawn from to make random conformers; the
 * torsion, rotation and bump routines they stand on, and topological atom
 * scores with the reorderings built on them.
 *
 * A torsion type is a small KPX pattern with the four atoms of each of its
 * torsions; every torsion carries a histogram of NBINS bins (360 by default)
 * over 0 to 2 pi. Types come from a definition file (before training) or a
 * profile file (written by TPROF_SAVE, read before making conformers); the
 * default profile is "TPDefaultProfile.def". Files are looked up in the
 * working directory first, then in the tables directory, and only while the
 * environment variable KQ_QVX is defined.
 *
 * One structure at a time is "prepared" (TPROF_CT_Initialize): its torsions
 * are given to the first matching type in priority order and, in mode 2, its
 * rigid fragments are linked into a conformer tree along the rotatable bonds.
 * The module reports only through Log (report level 0 errors, 1 warnings,
 * 2 progress, 3 traces and debug files) and its return values. Atoms are
 * 1-based in torsion lists and 0-based in atom lists. Angles are radians in
 * the histograms and the dihedral, degrees in turns and rotatable bonds. */
#ifndef KPXCHEM_SEARCH3D_TPROF_H
#define KPXCHEM_SEARCH3D_TPROF_H

#include <stdio.h>

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_hits.h"
#include "kpxchem/search2d/srch2_pattern.h"
#include "rarozoduz.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { TPROF_MAX_BINS = 360 };

/* One bin of a histogram; only count is used. */
typedef struct TprofBin {
  int unused1;
  int count;
  int unused2;
} TprofBin;

/* One torsion of a type with its histogram and sampling table. */
typedef struct TprofBondProfile {
  int typeId;
  int torsionNumber; /* 1-based within the type */
  int a, b, c, d;    /* 1-based pattern atoms, b-c the bond */
  TprofBin bins[TPROF_MAX_BINS];
  float energy[TPROF_MAX_BINS];  /* mean energy of each bin's observations */
  double angle[TPROF_MAX_BINS];  /* mean angle, radians */
  int sampling[TPROF_MAX_BINS];  /* bin numbers, ascending */
  int fillCount;                 /* entries filled from data */
  int maximaCount;
} TprofBondProfile;

/* One torsion type. */
typedef struct TprofProfile {
  int id;
  char *name;
  int priority; /* 999 when the definition gives none */
  int cover;
  int ring; /* non-zero: assigns no rotatable bond */
  CtTable *pattern;
  DbSrch2Pattern *compiled;
  int planarCount;
  int *planar; /* 1-based pattern atoms */
  int tetraCount;
  int *tetra;
  int nonPlanarCount;
  int *nonPlanar;
  int nonTetraCount;
  int *nonTetra;
  int flip; /* 1: one reversed retry; 0: none; below 0: no geometry checks */
  int torsionCount;
  TprofBondProfile *bondProfiles;
} TprofProfile;

/* A torsion of the prepared structure and the type torsion it was given to. */
typedef struct TprofTorsionHit {
  int t0, t1, t2, t3; /* 1-based, t1-t2 the bond */
  TprofBondProfile *profile;
} TprofTorsionHit;

typedef struct TprofRotBond {
  int bond; /* 0-based */
  int level;
  int branch;
  int t0, t1, t2, t3;  /* 1-based */
  double angle;        /* current torsion, degrees */
  int axis[2];         /* 0-based; the first lies in the parent node */
  TprofBondProfile *profile;
} TprofRotBond;

typedef struct TprofNode {
  int *atoms; /* 0-based, ascending */
  int atomCount;
  int weight; /* sum of the atoms' topological scores */
  int level;  /* 0 for the root */
  int branch; /* 0 for the root */
  int childCount;
  int *children;
  TprofRotBond *parentBond; /* NULL for the root */
  TprofRotBond **childBonds;
} TprofNode;

typedef struct TprofBranch {
  int nodeCount;     /* the branch's nodes and the root */
  TprofNode **nodes; /* the root first, then by ascending level */
  double bestAngle;  /* degrees */
  double internalBump;
  int weight; /* without the root */
  int number; /* 1-based */
} TprofBranch;

/* The conformer tree of the prepared structure. */
typedef struct TprofConformerTree {
  CtTable *structure;
  double clashScale;
  double *radius;
  double *secondRadius;
  double *bumps; /* node count x node count; pair i < j at row j, column i */
  int rotBondCount;
  int *rotBondBonds;
  int *bondAssignment;
  TprofRotBond *rotBonds;
  int nodeCount;
  TprofNode *nodes;
  int root;
  int branchCount;
  TprofBranch *branches;
  int *branchEnds; /* branch count + 1 entries, 0-based atoms */
} TprofConformerTree;

/* ---- Report level, structures, texts, geometry ---------------------------- */
KPX_API int SetReportLevel(int level);
KPX_API int GetReportLevel(void);
/* Writes to the standard error stream when level <= the report level; flushes
 * it in every case and returns the flush result. */
KPX_API int Log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* The next structure of a KPX stream; NULL at its end or for a bad line. */
KPX_API CtTable *ReadStructure(FILE *stream);
/* Registry id, else name, else "NoName"; owned by ct. */
KPX_API const char *getCtName(CtTable *ct);
KPX_API int setCtName(CtTable *ct, const char *name);
KPX_API int setCtAttr(CtTable *ct, const char *name, const char *value);
KPX_API const char *getCtTorsions(CtTable *ct);
/* Distances of every pair of the n listed atoms (0-based), (0,1), (0,2) ... */
KPX_API UtlVector *CreateInnerSpaceVector(CtTable *ct, const int *atoms, int n);
KPX_API void ComputeInnerSpaceVector(CtTable *ct, const int *atoms, double *out, int n);
KPX_API int dumpHits(DbSrch2Hits *hits);
/* Signed torsion of four points, radians; 0.0 when undefined. */
KPX_API double TPROF_GetDihedral(const double *p1, const double *p2, const double *p3, const double *p4);
/* 1 when an atom p1 and its three neighbours are colinear or coplanar. */
KPX_API int TPROF_FormPlane(const double *p1, const double *p2, const double *p3, const double *p4);

/* ---- Torsion rotation and bumps --------------------------------------------- */
KPX_API int DB_CT_TORSION_ROTATE_ATOMS(CtTable *ct, int first, int second, double angle, int count, const int *atoms);
KPX_API double DB_CT_TORSION_FIND_VDW_BUMPS(CtTable *ct, int count1, const int *atoms1, int count2, const int *atoms2,
                                            const double *radius, const double *second, double scale);
/* *torsions: new array of four 1-based atoms per torsion (UTL_DMEM_FREE). */
KPX_API int DB_CT_TORSION_FIND_ALL_TORSIONS(CtTable *ct, int *count, int **torsions);

/* ---- Profile files ---------------------------------------------------------------
 * mode 0 a definition file, 1 and 2 a profile file. 1, or 0 (with the
 * reason through Log, no error pending: "KQ_QVX is not defined." among
 * them); 1 at once while loaded, and after TPROF_COMPLETE a load reads its
 * file again. A NULL or empty path for TPROF_INIT_CONF is
 * "TPDefaultProfile.def". seed seeds the draws, scale is the clash scale of
 * the bump tests (below); both take effect even when already loaded. */
KPX_API int TPROF_INIT(const char *path, int mode);
KPX_API int TPROF_INIT_TRAIN(const char *path);
KPX_API int TPROF_INIT_PROFILE(const char *path, unsigned int seed, double scale);
KPX_API int TPROF_INIT_CONF(const char *path, int flag, unsigned int seed, double scale);
/* To path, or to the standard output for NULL. */
KPX_API void TPROF_SAVE(const char *path);
/* Releases the table and unloads the module: the next load reads its file
 * again as a first load does, and so does the on-demand load of the default
 * profile by TPROF_CT_Initialize (mode 2), seeded and scaled as in a fresh
 * process. */
KPX_API void TPROF_COMPLETE(void);

/* ---- Training and prepared structures ---------------------------------------
 * mode 0 train, 1 record, 2 conformer tree. 0 on failure; in mode 2 the
 * rotatable-bond count, else 1; 1 at once for the structure already
 * prepared, in every mode. */
KPX_API int TPROF_CT_Initialize(CtTable *ct, int mode);
KPX_API void TPROF_CT_Clean(void);

/* ---- Random conformers ------------------------------------------------------------
 * All three rewrite the structure's first 3D coordinate set in place (every
 * rotatable bond turned to an angle drawn from its profile, bond lengths and
 * angles kept), so each conformer starts from the one before; copy the
 * coordinates first to keep them. They need a profile loaded (TPROF_INIT_CONF
 * or TPROF_INIT_PROFILE; mode-2 preparation loads "TPDefaultProfile.def"
 * with seed 12345 and clash scale 0.85 when none is), and with it KQ_QVX
 * defined. They report through Log only and leave no error pending.
 *
 * TPROF_CT_PickRandomConformer: the call to use. Prepares ct in mode 2 when
 * it is not the prepared structure, makes `trials` conformers and leaves
 * the least clashing (the earlier on ties; fewer than 2 trials: one). 1, or
 * 0 when ct has no 3D coordinates or cannot be prepared.
 * TPROF_GET_RANDOM_CONFORMATION: TPROF_CT_PickRandomConformer(ct, 1).
 * TPROF_CT_GenerateRandomConformer: one conformer of the already prepared
 * structure (TPROF_CT_Initialize(ct, 2) first); 1, or 0 without 3D
 * coordinates or without a conformer tree.
 * The seed of TPROF_INIT_CONF and TPROF_INIT_PROFILE makes the draws
 * repeatable (they use the standard runtime's generator); their scale is the
 * clash scale: two atoms bump when closer than the sum of their van der Waals
 * radii times it. TPROF_CT_EvaluateBumps gives the prepared structure's bump
 * total in squared Angstrom (the sum over bumping atom pairs of the squared
 * scaled radius sum minus the squared distance; 0 with fewer than two rigid
 * fragments); lower clashes less. */
KPX_API int TPROF_CT_PickRandomConformer(CtTable *ct, int trials);
KPX_API int TPROF_GET_RANDOM_CONFORMATION(CtTable *ct);
KPX_API int TPROF_CT_GenerateRandomConformer(CtTable *ct);
KPX_API double TPROF_CT_EvaluateBumps(CtTable *ct);
KPX_API double computeMultiNodeBumps(CtTable *ct, TprofNode **list1, int count1, TprofNode **list2, int count2);
KPX_API int TPROF_CT_GetBounds(int **ends);
KPX_API int branch_compare(const void *a, const void *b);
KPX_API double TPROF_CT_GetRandomTorsion(CtTable *ct, int a, int b, int c, int d);
/* *values: module array, overwritten by the next call. */
KPX_API int TPROF_CT_GetAllTorsions(CtTable *ct, int a, int b, int c, int d, double **values);

/* ---- Topological scores and reordering ---------------------------------------- */
KPX_API int DB_CT_TOPO_SET_ADD_ATOM_ATTR(int value);
KPX_API int DB_CT_TOPO_SCORE_ATOMS(CtTable *ct, int **scores);
KPX_API int DB_CT_TOPO_REORDER_CT(CtTable *ct, int mode);
KPX_API int DB_CT_TOPO_ESTIMATE_CT_SHAPE(CtTable *ct);
KPX_API int TPROF_CT_ReorderCt(CtTable *ct, int mode);

#ifdef __cplusplus
}
#endif

#endif
