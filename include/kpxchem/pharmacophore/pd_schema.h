/* Pharmacophore query records: the query (PdPharmacophore), its record kinds,
 * the item reference and the code sets, the constructors and the destroyer.
 *
 * Records of one kind live in one array of the query (count, capacity,
 * records, free-slot flag) that grows by 5 records; a record is addressed by
 * its 0-based index, which stays valid for the life of the query. A slot is
 * free when its key word is 0 (the type, the name of macros and macro
 * references, the element of the structure array); constructors reuse the
 * first free slot. Texts held by records are owned copies. Atom items are
 * 1-based atom numbers of a structure, feature items 0-based feature indexes.
 *
 * The 3D search and the screens read the fields directly; the fields they
 * add for themselves come after the fields of each record (the 3D search's
 * work area, the feature's direction flag, the volume caches). */
#ifndef KPXCHEM_PHARMACOPHORE_PD_SCHEMA_H
#define KPXCHEM_PHARMACOPHORE_PD_SCHEMA_H

#include "kpxchem/export.h"
#include "kpxchem/core/ct_schema.h"
#include "kpxchem/search2d/srch2_pattern.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Code sets ----------------------------------------------------------- */
typedef enum PdRefKind { PdRefAtom = 1, PdRefFeature = 2 } PdRefKind;

typedef enum PdFeatureType {
  PdFeatureCentroid = 1,
  PdFeatureExtension = 2,
  PdFeatureTetrahedral = 3,
  PdFeatureNormal = 4,
  PdFeatureLine = 5,
  PdFeaturePlane = 6,
  PdFeatureCenterOfMass = 7,
  PdFeatureOr = 8,
  PdFeatureFragment = 9
} PdFeatureType;

typedef enum PdFeatureClass { PdClassPoint = 0, PdClassLine = 1, PdClassPlane = 2, PdClassOr = 3 } PdFeatureClass;

typedef enum PdConstraintType {
  PdConstraintDistance = 1, /* not yet resolved */
  PdConstraintDistPointPoint = 2,
  PdConstraintDistPointPlane = 3,
  PdConstraintDistPointLine = 4,
  PdConstraintDistLineLine = 5,
  PdConstraintAngle = 6, /* not yet resolved */
  PdConstraintAngleLineLine = 7,
  PdConstraintAnglePlanePlane = 8,
  PdConstraintAngleLinePlane = 9,
  PdConstraintAngle3Points = 10,
  PdConstraintDihedral = 11
} PdConstraintType;

typedef enum PdSpatialType {
  PdSpatialPoint = 1,
  PdSpatialLine = 2,
  PdSpatialPlane = 3,
  PdSpatialTorus = 4,
  PdSpatialCap = 5
} PdSpatialType;

typedef enum PdVolumeType { PdVolumeExclusion = 1, PdVolumeContaining = 2, PdVolumeSurface = 3 } PdVolumeType;

typedef enum PdDirectiveType { PdDirectivePartialMatch = 1, PdDirectiveDependency = 2 } PdDirectiveType;

/* ---- Records ------------------------------------------------------------- */
/* An atom (kind 1, 1-based atom of the owning record's structure) or a
 * feature (kind 2, 0-based feature index). */
typedef struct PdItemRef {
  int kind;
  int id;
} PdItemRef;

/* A structure shared by reference count between features (and between a
 * query and its reformulated copy); the last reference deletes it. */
typedef struct PdSharedCt {
  int refCount;
  CtTable *ct;
} PdSharedCt;

/* The type-specific numbers of a feature: EXTENSION, TETRAHEDRAL and NORMAL
 * only; the distance comes first in each. Handedness above 0 is right. */
typedef struct PdExtensionGeometry {
  double distance;
  double dihedral;
  double angle;
} PdExtensionGeometry;
typedef struct PdTetrahedralGeometry {
  double distance;
} PdTetrahedralGeometry;
typedef struct PdNormalGeometry {
  double distance;
  double handedness;
  PdItemRef passThrough;
} PdNormalGeometry;
typedef union PdFeatureGeometry {
  PdExtensionGeometry extension;
  PdTetrahedralGeometry tetrahedral;
  PdNormalGeometry normal;
} PdFeatureGeometry;

typedef struct PdFeature {
  int type;         /* PdFeatureType; 0 marks a free slot */
  int featureClass; /* PdFeatureClass; only an OR feature's may change */
  char *name;       /* unique among the features, case ignored */
  int ctIndex;      /* structure of the atom items; -1 none */
  int itemCount;
  int itemCapacity;
  PdItemRef *items;
  int macroRef; /* macro reference that made the feature; -1 none */
  int hasTarget;
  double targetPoint[3];
  double *targetVector; /* 3 doubles, NULL when not set */
  char *screenDef;      /* point and OR features */
  int connection;       /* index of the OR feature named by CONNECTION; 0 none */
  int rank;
  int grouped;
  char *comment;
  int segmentSize;
  double tervaWeight; /* -1.0 when not set */
  char *colour;
  PdSharedCt *sharedCt;
  PdFeatureGeometry *geometry; /* EXTENSION, TETRAHEDRAL and NORMAL; else NULL */
  /* Set by the 3D search (copied from an OR feature to its members). */
  int direction;
} PdFeature;

typedef struct PdConstraint {
  char *name; /* unique among the constraints, case ignored */
  int type;   /* PdConstraintType; 0 marks a free slot */
  int ctIndex;
  PdItemRef items[4]; /* DB_PD_GET_SUPPORT_FEATURE_COUNT(type) of them used */
  double value;       /* distance or angle in degrees */
  double tolerance;
  int derived; /* 1: derived from spatial constraints by the expansion */
} PdConstraint;

typedef struct PdSpatialConstraint {
  char *name; /* unique among the spatial constraints, case ignored */
  int type;   /* PdSpatialType; 0 marks a free slot */
  int ctIndex;
  double point[3];
  double vector[3];
  PdItemRef item;
  double angle; /* ANGLE of a line, BEND of a cap */
  double twist;
  double connectionPoint[3];
  double tolerance;
  double radius;
  void *capObject; /* owned tracked block (KQ_3DGEOM_CAP) of a cap */
} PdSpatialConstraint;

typedef struct PdVolumeConstraint {
  char *name; /* unique among the volume constraints, case ignored */
  int type;   /* PdVolumeType; 0 marks a free slot */
  int coordinateCount;
  int coordinateCapacity;
  double *coordinates; /* 3 doubles per point */
  char *surfaceFile;
  int radiusCount;
  int radiusCapacity;
  double *radii;
  double ratio;    /* 1.0 at creation */
  int includeFlag; /* 1: elements is an INCLUDE list, 0: an IGNORE list */
  int elementCount;
  int elementCapacity;
  int *elements; /* atomic numbers */
  int sampleCount;
  /* Kept by the 3D search for itself; freed with the record. */
  int atomCacheCapacity;
  void *atomCache;
  void *defaultPoints;
} PdVolumeConstraint;

typedef struct PdMacro {
  char *name; /* NULL marks a free slot */
  int paramCount;
  int paramCapacity; /* grows by 5 */
  char **paramNames;
  char **paramDefaults; /* NULL entry: no default */
  char *body;
} PdMacro;

typedef struct PdMacroRef {
  char *macroName; /* NULL marks a free slot */
  int paramCount;
  int paramCapacity; /* grows by 5 */
  char **paramNames;
  char **paramValues; /* NULL entry: given without a value */
} PdMacroRef;

/* A partial match lists its features (an empty list covers every feature);
 * a dependency holds the independent feature, then the dependent one. */
typedef struct PdDirective {
  int type; /* PdDirectiveType; 0 marks a free slot */
  int minimum;
  int maximum;
  int itemCount;
  int itemCapacity;
  int *items;
} PdDirective;

/* Per member: the spatial constraint, the feature it holds and that
 * feature's macro reference. Counts not given are -1. */
typedef struct PdSpatialGroup {
  char *name;
  int memberCount;
  int maxNthev;
  int minNthev;
  int maxDepth;
  int minDepth;
  int *spatialIndexes;
  int *featureIndexes;
  int *macroRefs;
  struct PdSpatialGroup *next;
} PdSpatialGroup;

typedef struct PdSpatialBond {
  int maxBonds; /* -1 when not given */
  int minBonds; /* -1 when not given */
  int memberCount;
  int *spatialIndexes;
  int *featureIndexes;
  int *macroRefs;
  void *spareArrays[2]; /* owned, freed when present; nothing here fills them */
  struct PdSpatialBond *next;
} PdSpatialBond;

/* One growable record array of the query. */
typedef struct PdCtArray {
  int count;
  int capacity;
  CtTable **records; /* NULL element: free slot */
  int hasFreeSlot;
} PdCtArray;
typedef struct PdFeatureArray {
  int count;
  int capacity;
  PdFeature *records;
  int hasFreeSlot;
} PdFeatureArray;
typedef struct PdConstraintArray {
  int count;
  int capacity;
  PdConstraint *records;
  int hasFreeSlot;
} PdConstraintArray;
typedef struct PdSpatialArray {
  int count;
  int capacity;
  PdSpatialConstraint *records;
  int hasFreeSlot;
} PdSpatialArray;
typedef struct PdVolumeArray {
  int count;
  int capacity;
  PdVolumeConstraint *records;
  int hasFreeSlot;
} PdVolumeArray;
typedef struct PdMacroRefArray {
  int count;
  int capacity;
  PdMacroRef *records;
  int hasFreeSlot;
} PdMacroRefArray;
typedef struct PdMacroArray {
  int count;
  int capacity;
  PdMacro *records;
  int hasFreeSlot;
} PdMacroArray;
typedef struct PdDirectiveArray {
  int count;
  int capacity;
  PdDirective *records;
  int hasFreeSlot;
} PdDirectiveArray;

typedef struct PdPharmacophore PdPharmacophore;

/* Releases the 3D search's work area of a query; called by the destroyer. */
typedef void (*PdSearch3dWorkRelease)(void *work);

struct PdPharmacophore {
  char *name;
  char *auxText; /* kept for the client; nothing in the library reads it */
  PdCtArray structures;
  CtTable *prefilterCt; /* 2D query made by the 3D search */
  PdFeatureArray features;
  PdConstraintArray constraints;
  PdSpatialArray spatialConstraints;
  PdVolumeArray volumeConstraints;
  PdMacroRefArray macroRefs;
  PdMacroArray macros;
  PdDirectiveArray directives;
  int binBoundCount;
  double *binBounds;
  int expanded;                  /* 1 once the spatial constraints were expanded */
  int noTargetGeometry;          /* working flag of the 3D search */
  PdSpatialGroup *spatialGroups; /* newest first */
  PdSpatialBond *spatialBonds;   /* newest first */
  CtTable *connectivityPattern;
  int lastStructureId; /* the 3D search's alone */
  /* Made by the 3D search: structure count + 1 entries (the last for the
   * prefilter structure); one pattern may fill several slots. */
  DbSrch2Pattern **compiledPatterns;
  /* The 3D search's work area and its release, both set by the 3D search. */
  void *search3dWork;
  PdSearch3dWorkRelease search3dWorkRelease;
};

/* ---- Constructors and destroyer -------------------------------------------
 * Each constructor reuses the first free slot of its array or appends one,
 * writes its named fields, stores the 0-based index in *index (index may be
 * NULL) and returns 1; 0 when memory runs out (the query keeps its records
 * and capacities), and 0 with "Invalid invariant id" for a NULL query or a
 * key that would mark the record free (type 0, a NULL name or structure). */
KPX_API PdPharmacophore *DB_PD_CREATE_PHARMACOPHORE(void);
/* The query owns structure once the call succeeds. */
KPX_API int DB_PD_CREATE_CT(PdPharmacophore *query, CtTable *structure, int *index);
KPX_API int DB_PD_CREATE_FEATURE(PdPharmacophore *query, int type, int *index);
KPX_API int DB_PD_CREATE_CONSTRAINT(PdPharmacophore *query, int type, int *index);
KPX_API int DB_PD_CREATE_SPATIAL_CONSTRAINT(PdPharmacophore *query, int type, int *index);
KPX_API int DB_PD_CREATE_VOLUME_CONSTRAINT(PdPharmacophore *query, int type, int *index);
KPX_API int DB_PD_CREATE_MACRO(PdPharmacophore *query, const char *name, int *index);
KPX_API int DB_PD_CREATE_MACRO_REF(PdPharmacophore *query, const char *macroName, int *index);
KPX_API int DB_PD_CREATE_DIRECTIVE(PdPharmacophore *query, int type, int *index);

/* Frees the query and everything it owns; NULL is accepted. 0 when a free
 * fails (what was not yet freed stays allocated). */
KPX_API int DB_PD_DESTROY_PHARMACOPHORE(PdPharmacophore *query);

/* Defining items a constraint type uses: 2, 3 (type 10), 4 (type 11) or 0. */
KPX_API int DB_PD_GET_SUPPORT_FEATURE_COUNT(int constraintType);

#ifdef __cplusplus
}
#endif

#endif
