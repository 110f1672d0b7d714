/* Attribute calls of pharmacophore queries: the variadic setter and getter
 * of every record kind and of the query, keyed by an attribute number, the
 * one-field feature getters, lookups on features, directives and macro
 * references, and spatial-bond paths.
 *
 * Setters take the value(s) after the attribute number, getters output
 * pointers; texts and arrays are copied in and handed out borrowed. Every
 * call answers 1, or 0 with ("PD", "SCHEMA", "FATAL", message, function)
 * pending: "Invalid invariant id" for a record index out of range, a free
 * slot or a NULL query ("Invalid Invariant Id" in the spatial and volume
 * setters). A refused call leaves the record as it was. The one-field
 * getters answer their own failure value instead. */
#ifndef KPXCHEM_PHARMACOPHORE_PD_ATTR_H
#define KPXCHEM_PHARMACOPHORE_PD_ATTR_H

#include "kpxchem/export.h"
#include "kpxchem/pharmacophore/pd_schema.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Attribute numbers ------------------------------------------------------ */
enum PdFeatureAttr {
  PdFeatAttrMacroRef = 0,
  PdFeatAttrClass = 1, /* set: OR features only */
  PdFeatAttrType = 2,  /* not settable */
  PdFeatAttrName = 3,
  PdFeatAttrCtIndex = 4,
  PdFeatAttrItemCount = 5,    /* not settable */
  PdFeatAttrItems = 6,        /* PdItemRef *items, int count */
  PdFeatAttrDistance = 7,     /* EXTENSION, TETRAHEDRAL, NORMAL */
  PdFeatAttrAngle = 8,        /* EXTENSION */
  PdFeatAttrDihedral = 9,     /* EXTENSION; the handedness of a NORMAL */
  PdFeatAttrPassThrough = 11, /* NORMAL */
  PdFeatAttrHasTarget = 12,   /* not settable */
  PdFeatAttrTargetPoint = 13,
  PdFeatAttrTargetVector = 14,
  PdFeatAttrScreenDef = 15, /* set: point and OR features */
  PdFeatAttrConnection = 16,
  PdFeatAttrComment = 17,
  PdFeatAttrRank = 18,
  PdFeatAttrGrouped = 19,
  PdFeatAttrSegmentSize = 20,
  PdFeatAttrTervaWeight = 21,
  PdFeatAttrColour = 22
};

enum PdConstraintAttr {
  PdConAttrType = 0, /* not settable */
  PdConAttrName = 1,
  PdConAttrItems = 2, /* PdItemRef *items, int count (at most 4); resolves the type */
  PdConAttrValue = 3,
  PdConAttrTolerance = 4,
  PdConAttrCtIndex = 5,
  PdConAttrDerived = 6 /* not gettable */
};

enum PdSpatialAttr {
  PdSpAttrType = 0,
  PdSpAttrName = 1,
  PdSpAttrRadius = 2, /* TORUS */
  PdSpAttrPoint = 3,
  PdSpAttrVector = 4,          /* all but SPATIAL_POINT */
  PdSpAttrConnectionPoint = 5, /* SPATIAL_CAP */
  PdSpAttrItem = 6,
  PdSpAttrAngle = 7, /* SPATIAL_LINE; the bend of a SPATIAL_CAP */
  PdSpAttrBend = 8,  /* SPATIAL_CAP, the same field as 7 */
  PdSpAttrTwist = 9, /* SPATIAL_CAP */
  PdSpAttrTolerance = 10,
  PdSpAttrCtIndex = 11,  /* SPATIAL_POINT, TORUS */
  PdSpAttrCapObject = 12 /* SPATIAL_CAP */
};

enum PdVolumeAttr {
  PdVolAttrType = 0,
  PdVolAttrName = 1,
  PdVolAttrCoordinateCount = 2,
  PdVolAttrCoordinates = 3, /* double *points (3 each), int count */
  PdVolAttrRadiusCount = 4,
  PdVolAttrRadii = 5,        /* double *radii, int count */
  PdVolAttrElementCount = 6, /* the count of an INCLUDE list, else 0 */
  PdVolAttrIncludeList = 7,  /* int *elements, int count */
  PdVolAttrListCount = 8,    /* read as 6 */
  PdVolAttrIgnoreList = 9,   /* int *elements, int count; read as 7 */
  PdVolAttrRatio = 10,
  PdVolAttrSampleCount = 11, /* read: CONTAINING only */
  PdVolAttrSurfaceFile = 13
};

enum PdMacroAttr {
  PdMacroAttrName = 0,
  PdMacroAttrParamCount = 1,
  PdMacroAttrParams = 2, /* set: adds one (const char *name, const char *default or NULL) */
  PdMacroAttrDefaults = 3,
  PdMacroAttrBody = 4
};

enum PdMacroRefAttr {
  PdMacroRefAttrName = 0,
  PdMacroRefAttrParamCount = 1,
  PdMacroRefAttrParams = 2, /* set: (const char *name, const char *value or NULL) */
  PdMacroRefAttrValues = 3
};

enum PdDirectiveAttr {
  PdDirAttrItemCount = 0,  /* PARTIAL_MATCH */
  PdDirAttrItems = 1,      /* PARTIAL_MATCH: int *features, int count */
  PdDirAttrMinimum = 2,    /* PARTIAL_MATCH */
  PdDirAttrMaximum = 3,    /* PARTIAL_MATCH */
  PdDirAttrDependent = 4,  /* DEPENDENCY: the second item */
  PdDirAttrIndependent = 5 /* DEPENDENCY: the first item */
};

enum PdQueryAttr {
  PdQueryAttrName = 0,
  PdQueryAttrFeatureCount = 1, /* counts include freed slots */
  PdQueryAttrConstraintCount = 2,
  PdQueryAttrSpatialCount = 3,
  PdQueryAttrVolumeCount = 4,
  PdQueryAttrMacroCount = 5,
  PdQueryAttrMacroRefCount = 6,
  PdQueryAttrDirectiveCount = 7,
  PdQueryAttrStructureCount = 8,
  PdQueryAttrStructures = 9,
  PdQueryAttrBinBounds = 10, /* set: double *, int count; get: double **, int * */
  PdQueryAttrAuxText = 11
};

/* ---- Features ---------------------------------------------------------------- */
KPX_API int DB_PD_SET_FEATURE_ATTR(PdPharmacophore *query, int feature, int attribute, ...);
KPX_API int DB_PD_GET_FEATURE_ATTR(PdPharmacophore *query, int feature, int attribute, ...);

/* One field each; failure values in brackets. */
KPX_API char *DB_PD_GET_FEATURE_NAME(PdPharmacophore *query, int feature);          /* NULL */
KPX_API int DB_PD_GET_FEATURE_MACRO_ID(PdPharmacophore *query, int feature);        /* -999 */
KPX_API int DB_PD_GET_FEATURE_CONNECTION(PdPharmacophore *query, int feature);      /* -1; 0: none */
KPX_API int DB_PD_GET_FEATURE_CLASS(PdPharmacophore *query, int feature);           /* -1 */
KPX_API int DB_PD_GET_FEATURE_TYPE(PdPharmacophore *query, int feature);            /* -1 */
KPX_API char *DB_PD_GET_FEATURE_SCREEN_DEF(PdPharmacophore *query, int feature);    /* NULL */
KPX_API int DB_PD_GET_FEATURE_CT_ID(PdPharmacophore *query, int feature);           /* -999 */
KPX_API int DB_PD_GET_FEATURE_FEAT_COUNT(PdPharmacophore *query, int feature);      /* -1 */
KPX_API PdItemRef *DB_PD_GET_FEATURE_FEATS(PdPharmacophore *query, int feature);    /* NULL */
KPX_API int DB_PD_GET_FEATURE_HAS_TARGET(PdPharmacophore *query, int feature);      /* 0 */
KPX_API double DB_PD_GET_FEATURE_DISTANCE(PdPharmacophore *query, int feature);     /* -1.0 */
KPX_API double DB_PD_GET_FEATURE_ANGLE(PdPharmacophore *query, int feature);        /* -999.0 */
KPX_API double DB_PD_GET_FEATURE_DIHEDRAL(PdPharmacophore *query, int feature);     /* -999.0 */
KPX_API int DB_PD_GET_FEATURE_RANK(PdPharmacophore *query, int feature);            /* -1 */
KPX_API char *DB_PD_GET_FEATURE_COMMENT(PdPharmacophore *query, int feature);       /* NULL */
KPX_API int DB_PD_GET_FEATURE_GROUPED(PdPharmacophore *query, int feature);         /* 0 */
KPX_API double DB_PD_GET_FEATURE_TERVA_WEIGHT(PdPharmacophore *query, int feature); /* -999.0 */
KPX_API char *DB_PD_GET_FEATURE_COLOR(PdPharmacophore *query, int feature);         /* NULL */
/* 1 after copying the 3 values; the vector call leaves out untouched when the
 * feature has no vector. 0 on failure. */
KPX_API int DB_PD_GET_FEATURE_TARGET_POINT(PdPharmacophore *query, int feature, double *out);
KPX_API int DB_PD_GET_FEATURE_TARGET_VECTOR(PdPharmacophore *query, int feature, double *out);
/* The pass-through item of a NORMAL feature; NULL on failure. */
KPX_API PdItemRef *DB_PD_GET_FEATURE_THROUGH_POINT(PdPharmacophore *query, int feature);

/* The keyword of the feature's type; "UNKNOWN" (with a line on the standard
 * error stream) for types without one, "ERROR" for a bad index. */
KPX_API const char *DB_PD_GET_FEAT_CLASS_NAME(PdPharmacophore *query, int feature);
/* The first feature in use named so, case ignored; -1 none. */
KPX_API int DB_PD_FIND_FEATURE(PdPharmacophore *query, const char *name);
/* The first PARTIAL_MATCH directive covering the feature; -1 none. */
KPX_API int DB_PD_FEATURE_IN_PARTIAL(PdPharmacophore *query, int feature);

/* ---- Constraints, spatial and volume constraints, macros, directives ------ */
KPX_API int DB_PD_SET_CONSTRAINT_ATTR(PdPharmacophore *query, int constraint, int attribute, ...);
KPX_API int DB_PD_GET_CONSTRAINT_ATTR(PdPharmacophore *query, int constraint, int attribute, ...);
KPX_API int DB_PD_SET_SPATIAL_ATTR(PdPharmacophore *query, int spatial, int attribute, ...);
KPX_API int DB_PD_GET_SPATIAL_ATTR(PdPharmacophore *query, int spatial, int attribute, ...);
KPX_API int DB_PD_SET_VOLUME_ATTR(PdPharmacophore *query, int volume, int attribute, ...);
KPX_API int DB_PD_GET_VOLUME_ATTR(PdPharmacophore *query, int volume, int attribute, ...);
KPX_API int DB_PD_SET_MACRO_ATTR(PdPharmacophore *query, int macro, int attribute, ...);
KPX_API int DB_PD_GET_MACRO_ATTR(PdPharmacophore *query, int macro, int attribute, ...);
KPX_API int DB_PD_SET_MACRO_REF_ATTR(PdPharmacophore *query, int macroRef, int attribute, ...);
KPX_API int DB_PD_GET_MACRO_REF_ATTR(PdPharmacophore *query, int macroRef, int attribute, ...);
KPX_API int DB_PD_SET_DIRECTIVE_ATTR(PdPharmacophore *query, int directive, int attribute, ...);
KPX_API int DB_PD_GET_DIRECTIVE_ATTR(PdPharmacophore *query, int directive, int attribute, ...);
KPX_API int DB_PD_SET_PHARMACOPHORE_ATTR(PdPharmacophore *query, int attribute, ...);
KPX_API int DB_PD_GET_PHARMACOPHORE_ATTR(PdPharmacophore *query, int attribute, ...);

/* Macro references calling macroName, case ignored; 0 none. No error. */
KPX_API int DB_PD_GET_MACRO_REF_NAME_COUNT(PdPharmacophore *query, const char *macroName);
/* Frees the directive's slot: 1, or 0 (no error) for an index out of range
 * or a free slot. */
KPX_API int DB_PD_CLEAR_DIRECTIVE(PdPharmacophore *query, int directive);

/* ---- Spatial-bond paths ---------------------------------------------------------
 * SET links a bond of n members (the spatial constraint holding each feature)
 * at the head of the list and answers 0; the 1-based position of the first
 * feature no spatial constraint holds (nothing linked); -1 for a NULL query,
 * a negative n or no memory.
 * GET reads the k-th bond (0 the newest): the spatial constraints of its
 * first two members and their features' names (-1 and NULL for a missing
 * member), its minimum and maximum; 0, 1 when there are fewer than k + 1
 * bonds, -1 for a NULL query or output, or a negative k. */
KPX_API int DB_PD_SET_BOND_PATH(PdPharmacophore *query, const int *features, int n, int minBonds, int maxBonds);
KPX_API int DB_PD_GET_BOND_PATH(PdPharmacophore *query, int k, int *spatialIndexes, char **featureNames, int *minBonds,
                                int *maxBonds);

#ifdef __cplusplus
}
#endif

#endif
