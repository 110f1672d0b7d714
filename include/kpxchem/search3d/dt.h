/* Flexible fitting: six fitting slots (DtSupport), each binding one structure
 * as a tree of rigid frames joined by rotatable bonds, with features (points
 * on the structure), distance constraints, the current conformation (one
 * angle per rotatable bond plus a rigid-body rotation and translation) and
 * the penalty terms' records.
 *
 * Slots are numbered 0 to 5 and live as long as the process; the structure
 * is borrowed and must outlive its use. Atoms, features and constraints are
 * numbered from 1 in the calls, nodes, torsions and variables from 0. Angles
 * are in radians, except the amide tolerance given to its setter (degrees).
 * Failures leave one error pending and return the call's failure value. */
#ifndef KPXCHEM_SEARCH3D_DT_H
#define KPXCHEM_SEARCH3D_DT_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rotation types of a node (of the bond from its parent). */
enum { DtRigid = 0, DtRotatable = 1, DtRotatableAmide = 2 };

/* Constraint kinds. */
enum { DtDistanceRange = 0, DtDistanceMaximise = 1, DtDistanceContact = 2 };

/* Term kinds. */
enum { DtTermConstraint = 0, DtTermRingClosure = 1, DtTermVdwPair = 2, DtTermAmide = 3 };

/* One atom of the structure, one ghost copy of a ring-closing atom or one
 * multi-atom feature. */
typedef struct DtNode {
  int stamp;  /* change stamp of the world coordinates; -1 for fragment roots */
  int parent; /* -1 for a root */
  int bond;   /* 0-based structure bond from the parent's atom; -1 for a root */
  int rotationType;
  double world[3];
  double local[3];         /* in the frame of the carrying torsion */
  int torsion;             /* carrying frame; -1 none */
  unsigned int *torsionSet; /* owned; one bit per torsion index */
  int ringPartner;         /* ghost <-> real node of one atom; -1 none */
  int ringRigid;
  int featureAtomCount;
  int *featureAtoms; /* owned, 1-based atoms */
} DtNode;

/* A frame; record 0 is the rigid-body frame of every fragment root. */
typedef struct DtTorsion {
  int index;
  int node;
  int parentNode;
  double angle; /* radians, added to the input geometry */
  int parentTorsion;
  int active;
  int stamp;
  double origin[3];
  double rotation[9]; /* rows; row 0 the bond axis */
  double localOrigin[3];
  double localRows[9];
  int depth;
  int modified;
} DtTorsion;

typedef struct DtFeature {
  int node;
  int set;
} DtFeature;

typedef struct DtDistanceConstraint {
  int kind;
  int featureA; /* 0-based */
  int featureB;
  double target;
  double tolerance;
  double distance;
  double penalty;
  double direction[3];
  double positionB[3];
  int satisfied;
  int insideBand;
} DtDistanceConstraint;

typedef struct DtRingClosure {
  int nodeA; /* a ghost node */
  int nodeB; /* the real node of the same atom */
  int parentA;
  int parentB;
  int reserved1;
  int reserved2;
  double distance;
  double penalty;
  double direction[3];
  double positionB[3];
  int insideBand;
  int satisfied;
} DtRingClosure;

typedef struct DtAmide {
  int torsion;
  double referenceAngle; /* radians, measured on the input */
  double currentAngle;
  double penalty;
  int satisfied;
  int insideBand;
} DtAmide;

typedef struct DtVdwPair {
  int nodeA;
  int nodeB;
  double contact;
  double distance;
  double direction[3];
  double positionB[3];
  int clear;
} DtVdwPair;

typedef struct DtNodeVdw {
  int pairCount;
  double sweepRadius;
  double lookupSecond;
  double radius;
} DtNodeVdw;

typedef struct DtTerm {
  int kind;
  int index;
  int dependencyCapacity;
  signed char *dependency; /* owned, one entry per variable */
} DtTerm;

typedef struct DtSupport DtSupport;

/* Scoring callback of the minimiser in numerical-derivative mode: the score
 * is *sum / *count; *status 0 satisfied, 1 not yet, 2 stop, 3 acceptable but
 * improve; 0 is a failure. */
typedef int (*DbDtScoreFn)(DtSupport *dt, double *sum, int *status, int *count, void *arg);

struct DtSupport {
  CtTable *structure; /* borrowed; NULL while no structure is bound */
  int changeStamp;
  int nodeCount;
  int treeNodeCount;
  int featureBase;
  int evaluationStamp;
  int constraintCount;
  int featureCount;
  int vdwPairCount;
  int vdwOn;
  int vdwRequest;
  double vdwConstant;
  double vdwScale;
  int amideOn;
  int amideCount;
  double amideTolerance; /* radians */
  double amideFactor;
  int ringClosureCount;
  double ringTolerance;
  double ringFactor;
  int ringClosureBondCount;
  int prepared;
  int variableCount;
  int termCount;
  int constantTermCount;
  int torsionCount;
  int atomCount;
  int numericalDerivatives;
  double rotation[9];
  double translation[3];
  int rotationCounter;
  int translationCounter;
  int varyTorsions;
  int varyRigidBody;
  double centreOfRotation[3];
  double sweepCorner[3];
  int referenceStamp;
  double referenceRotation[9];
  double referenceTranslation[3];
  int referenceRotationCounter;
  int referenceTranslationCounter;
  /* Arrays: a capacity and an owned pointer each. */
  int referenceNodeCapacity;
  DtNode *referenceNodes;
  int referenceTorsionCapacity;
  DtTorsion *referenceTorsions;
  int nodeCapacity;
  DtNode *nodes;
  int constraintCapacity;
  DtDistanceConstraint *constraints;
  int featureCapacity;
  DtFeature *features;
  int vdwPairCapacity;
  DtVdwPair *vdwPairs;
  int vdwValueCapacity;
  double *vdwValues;
  int nodeVdwCapacity;
  DtNodeVdw *nodeVdw;
  int *pairIndex; /* tree node count squared */
  int amideCapacity;
  DtAmide *amides;
  int ringClosureCapacity;
  DtRingClosure *ringClosures;
  int ringClosureBondCapacity;
  int *ringClosureBonds;
  int variableTorsionCapacity;
  int *variableTorsions;
  int termCapacity;
  DtTerm *terms;
  int constantTermCapacity;
  DtTerm *constantTerms;
  int torsionCapacity;
  DtTorsion *torsions;
  int atomToNodeCapacity;
  int *atomToNode;
  int *importantAtoms; /* per tree node (feature base entries), or NULL */
};

/* ---- Slots, features and constraints ------------------------------------ */
KPX_API DtSupport *DB_DT_CREATE_SUPPORT(int slot);
KPX_API int DB_DT_ADD_FEATURE(DtSupport *dt);
KPX_API void DB_DT_DELETE_LAST_FEATURE(DtSupport *dt);
/* The feature's node; -1 when the atoms share no rigid frame (no error); -2 on failure. */
KPX_API int DB_DT_SET_POINT_FEATURE(DtSupport *dt, int feature, const double point[3], int n, const int *atoms);
KPX_API int DB_DT_RESET_FEATURES(DtSupport *dt);
KPX_API void DB_DT_REMOVE_QUERY(DtSupport *dt);
KPX_API int DB_DT_ADD_DISTANCE_CONSTRAINT(DtSupport *dt, int kind, int featureA, int featureB, double target,
                                          double tolerance);
KPX_API int DB_DT_MODIFY_DISTANCE_CONSTRAINT(DtSupport *dt, int n, int kind, int featureA, int featureB, double target,
                                             double tolerance);
KPX_API int DB_DT_SET_DIST_CONSTRAINT(DtSupport *dt, int n, double target, double tolerance);
KPX_API int DB_DT_SET_IMPORTANT_ATOMS(DtSupport *dt, const int *flags);
/* Whether binding accepts a rotatable bond whose two atoms coincide (default
 * 1); returns the previous value. */
KPX_API int DB_DT_SET_COINCIDENT_FLAG(int flag);

/* ---- Binding: the torsion tree -------------------------------------------
 * coords: three doubles per atom in atom order; one that is not finite
 * (NaN, infinity) is refused as an invalid argument. A failed binding leaves
 * the slot unbound. With vdw on (here or by DB_DT_SET_VDW) the prepared terms
 * cost one byte per van der Waals pair and minimisation variable, pairs
 * growing with the square of the atom count: about 289 MB at 1,000 atoms and
 * 1.9 GB at 2,000. */
KPX_API int DB_DT_SET_CT(DtSupport *dt, CtTable *ct, int vdw, int flexibleRings, const double *coords);

/* ---- Conformations ----------------------------------------------------------- */
KPX_API int DB_DT_GET_NODE_COORD(DtSupport *dt, int node, double out[3]);
KPX_API int DB_DT_RESET_CONF(DtSupport *dt);
KPX_API int DB_DT_NUDGE_CONF(DtSupport *dt);
KPX_API int DB_DT_RAND_CONF(DtSupport *dt);
/* Van der Waals terms on or off; on costs pairs x variables bytes once the
 * terms are prepared (see DB_DT_SET_CT). */
KPX_API int DB_DT_SET_VDW(DtSupport *dt, int on);

/* ---- Settings ------------------------------------------------------------------ */
KPX_API void DB_DT_SET_AMIDE(DtSupport *dt, int on);
KPX_API void DB_DT_SET_AMIDE_TOLERANCE(DtSupport *dt, double degrees);
KPX_API void DB_DT_SET_AMIDE_FACTOR(DtSupport *dt, double factor);
KPX_API void DB_DT_SET_VDW_SCALE(DtSupport *dt, double scale);
KPX_API void DB_DT_SET_VDW_CONSTANT(DtSupport *dt, double constant);
KPX_API void DB_DT_SET_RING_TOLERANCE(DtSupport *dt, double tolerance);
KPX_API void DB_DT_SET_RING_FACTOR(DtSupport *dt, double factor);
KPX_API void DB_DT_SET_NUMERICAL_DERIVATIVES(DtSupport *dt, int on);
KPX_API void DB_DT_SET_MODE(DtSupport *dt, int torsions, int rigidBody);
KPX_API void DB_DT_GET_MODE(DtSupport *dt, int *torsions, int *rigidBody);
/* 1 unless KQ_AMIDE_TOLERANCE is set and reads as the number 0 (read once). */
KPX_API int DB_DT_ALLOW_AMIDE_ROT(void);

/* ---- Counts and variable torsions (the terms are prepared first) ----------- */
KPX_API int DB_DT_GET_COUNTS(DtSupport *dt, int *variables, int *terms, int *constantTerms, int *numerical);
KPX_API int DB_DT_GET_ROT_BOND_VALS(DtSupport *dt, double *angles);
KPX_API int DB_DT_GET_ROT_BONDS_INFO(DtSupport *dt, int (*atoms)[4]);
KPX_API int DB_DT_SET_ROT_BONDS(DtSupport *dt, int n, const double *angles);
KPX_API int DB_DT_MODIFY_ROT_BONDS(DtSupport *dt, const double *deltas);
KPX_API int DB_DT_MODIFY_ONE_ROT_BOND(DtSupport *dt, int variable, double delta);
KPX_API int DB_DT_GET_CALC_INDEX(DtSupport *dt, int *stamp, int *referenceStamp);

/* ---- Reference conformation and copies --------------------------------------- */
KPX_API int DB_DT_SET_REFERENCE(DtSupport *dt);
KPX_API int DB_DT_RESET_TO_REFERENCE(DtSupport *dt);
KPX_API int DB_DT_HAVE_ATOMS_MOVED(DtSupport *dt, int n, const int *atoms);
/* 0 without an error when the two slots have different torsion counts. */
KPX_API int DB_DT_COPY_CONF(const DtSupport *from, DtSupport *to);

/* ---- Rigid-body state: p' = R (p - c) + c + t ----------------------------------- */
KPX_API void DB_DT_SET_TRANSLATION(DtSupport *dt, const double t[3]);
KPX_API void DB_DT_GET_TRANSLATION(DtSupport *dt, double t[3]);
KPX_API void DB_DT_SET_ROTATION(DtSupport *dt, const double R[9]);
KPX_API void DB_DT_GET_ROTATION(DtSupport *dt, double R[9]);
KPX_API void DB_DT_SET_ROTTRANS(DtSupport *dt, const double R[9], const double c[3], const double t[3]);
KPX_API void DB_DT_GET_ROTTRANS(DtSupport *dt, double R[9], double c[3], double t[3]);
KPX_API void DB_DT_SET_CENTER_OF_ROTATION(DtSupport *dt, const double c[3]);
/* axis 'X'/'x', 'Y'/'y' or 'Z'/'z'; angle in radians. */
KPX_API int DB_DT_MODIFY_ROTATION(DtSupport *dt, int axis, double angle);
KPX_API int DB_DT_MODIFY_TRANSLATION(DtSupport *dt, int axis, double d);
KPX_API void DB_DT_MOVE_POINT(DtSupport *dt, const double p[3], double out[3], int inverse);
KPX_API void DB_DT_MOVE_VECTOR(DtSupport *dt, const double v[3], double out[3], int inverse);

/* ---- Atom coordinates in the current conformation ------------------------------
 * moved: apply the rigid-body motion (as far as it has been set). The
 * coordinates of DB_DT_GET_ATOM_COORDS are a module buffer that the next
 * call overwrites. A position that is not finite (bound coordinates far
 * beyond any molecule) fails these calls and DB_DT_GET_NODE_COORD as an
 * invalid argument. */
KPX_API int DB_DT_GET_ATOM_COORD(DtSupport *dt, int atom, double out[3], int moved);
KPX_API int DB_DT_GET_ATOM_COORDS(DtSupport *dt, int n, const int *atoms, double **out, int moved);

/* ---- Penalty terms (prepared first, evaluated once per change stamp) -------
 * Terms and variables are numbered from 0 below the counts of
 * DB_DT_GET_COUNTS; an index out of range fails the call. A variable at or
 * above the variable count gives derivative 0. */
KPX_API int DB_DT_GET_FUNCTION_VALUE(DtSupport *dt, int term, int constant, double *value, double *measure,
                                     int *satisfied);
KPX_API int DB_DT_GET_DERIVATIVES(DtSupport *dt, int term, int variable, double *derivative, int *inside);
KPX_API int DB_DT_GET_CONSTRAINT_VALUE(DtSupport *dt, int n, double *distance);
KPX_API int DB_DT_GET_VDW_RING_CONTRIB(DtSupport *dt, double *sum, int *allSatisfied, int *count);

/* ---- Steepest descent ------------------------------------------------------------
 * status: 0 satisfied (or accepted by fn), 1 not satisfied, 2 stopped. stop
 * (optional) may be set by another thread. fn and arg score the conformation
 * in numerical-derivative mode. The environment (OLVANA_MAX_STEPCOUNT,
 * OLVANA_MAX_RESETCOUNT, OLVANA_FLEX_ADJUST, OLVANA_FLEX_MODE) is read once
 * per process. An adjust factor f other than 1 makes the iteration limit
 * max(20, (int)(limit * f)) and the convergence tolerance tolerance / f. */
KPX_API int DB_DT_MINIMIZE_STEEPEST(DtSupport *dt, int *status, int *stop, double tolerance, int maxIterations,
                                    int reserved, DbDtScoreFn fn, void *arg, int *iterations);

/* ---- Conformation searches (status as the minimiser leaves it) -------------------- */
KPX_API int DB_DT_CHECK_CONF(DtSupport *dt, int first, double scale, int *status, double tolerance);
KPX_API int DB_DT_GOOD_CONF(DtSupport *dt, int first, double scale, int *status, double tolerance);
KPX_API int DB_DT_GENERATE_CONF(DtSupport *dt, int first, int scaled, double scale, int *status, double tolerance,
                                int tries, int scaledTries, int *stop);

#ifdef __cplusplus
}
#endif

#endif
