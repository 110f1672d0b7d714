/* 3D vectors and geometry of the base library (points of three doubles,
 * angles in degrees).
 *
 * A line or a plane is six doubles: a point, then the direction (line) or
 * the normal (plane). Torsions follow the usual chemical sign: looking from
 * the second point towards the third, a positive torsion turns the first
 * point clockwise onto the fourth.
 *
 * Failures that the calls report by a 0 result (or NULL) leave an error
 * ("UTL", "GEOM", "ERROR", code, function) pending, the codes being
 * "NULL_ARGUMENT", "INVALID_ARGUMENT", "DEGENERATE_GEOMETRY" and
 * "NO_CONVERGENCE". The KQ_3DGEOM calls that return a measured value set no
 * error: they return -1.0 when the value is undefined (a zero vector,
 * coincident points, a NULL argument). */
#ifndef RAROZODUZ_GEOM_H
#define RAROZODUZ_GEOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Vectors of three doubles ----------------------------------------------
 * The output may be one of the inputs. A vector counts as zero when its
 * length is at most 1e-6 (its length is taken as 0 when its square is at most
 * 1e-12); normalising a zero vector gives (0, 0, 0). */
RZD_API void KQ_3DVEC_DIFF(const double *a, const double *b, double *out); /* a - b */
RZD_API void KQ_3DVEC_SUM(const double *a, const double *b, double *out);  /* a + b */
RZD_API void KQ_3DVEC_MULT(const double *a, double factor, double *out);   /* a * factor */
RZD_API double KQ_3DVEC_DOT(const double *a, const double *b);
RZD_API double KQ_3DVEC_LEN(const double *a);
/* Normalises v in place; returns its old length (0 for a zero vector). */
RZD_API double KQ_3DVEC_NORM(double *v);
/* Unit vector from a to b; returns the distance, 0 when the points coincide. */
RZD_API double KQ_3DVEC_2POINT_NORM(const double *a, const double *b, double *out);
RZD_API void KQ_3DVEC_CROSS(const double *a, const double *b, double *out); /* a x b */
/* a x b into out (out may be NULL); returns its length. */
RZD_API double KQ_3DVEC_CROSS_LEN(const double *a, const double *b, double *out);
/* a x b normalised into out; returns the product's length, 0 when it vanishes
 * (out is then (0, 0, 0)). */
RZD_API double KQ_3DVEC_CROSS_NORM(const double *a, const double *b, double *out);

/* ---- Points, lines and planes -------------------------------------------- */
/* Mean of n points (3n doubles). 1, or 0 for n < 1. */
RZD_API int KQ_3DGEOM_CENTROID(int n, const double *points, double *point);
/* Weighted mean of n points. 1, or 0 for n < 1 or a total weight of 0. */
RZD_API int KQ_3DGEOM_CENTER_OF_MASS(int n, const double *points, const double *weights, double *point);
/* Least-squares plane of n >= 3 points: the centroid, then the unit normal,
 * turned to follow the right-hand rule of the points' order. rms (may be NULL)
 * receives the root-mean-square distance of the points from the plane.
 * 0 when the points do not span a plane. */
RZD_API int KQ_3DGEOM_BEST_PLANE(int n, const double *points, double *plane, double *rms);
/* Line through the first two of points (6 doubles): point = the first point,
 * direction = unit vector towards the second. 0 when they coincide. */
RZD_API int KQ_3DGEOM_2POINT_LINE(const double *points, double *point, double *direction);
/* From points p1, p2, p3 (9 doubles): the point at distance from p3 that makes
 * the angle p2-p3-point and the torsion p1-p2-p3-point. 0 when p2 and p3
 * coincide, or when p1, p2, p3 are colinear and the angle is neither 0 nor 180. */
RZD_API int KQ_3DGEOM_EXTENSION_PT(const double *points, double distance, double angle, double torsion, double *point);
/* From a centre and its three neighbours (12 doubles, centre first): the point
 * at distance from the centre opposite the neighbours (along minus the sum of
 * the unit vectors to them). NULL on success, else the reason:
 * "Points are colinear" (no plane through the neighbours, or a neighbour on the
 * centre), "Points are coplanar" (the centre lies within a tenth of its mean
 * neighbour distance of the neighbours' plane), "Missing points" (NULL). */
RZD_API const char *KQ_3DGEOM_TETRAHEDRAL_PT(const double *points, double distance, double *point);
/* count points (3 count doubles) spread evenly over the sphere of radius
 * around centre, on a golden-angle spiral from the north pole downwards.
 * Returns count, 0 on bad arguments. */
RZD_API int KQ_3DGEOM_GEN_SPHERE(int count, const double *centre, double radius, double *points);

/* ---- Distances and angles (measured values; -1.0 when undefined) -------- */
RZD_API double KQ_3DGEOM_DIST_PT_PL(const double *point, const double *plane);
RZD_API double KQ_3DGEOM_DIST_PT_LN(const double *point, const double *line);
RZD_API double KQ_3DGEOM_DIST_2LN(const double *line1, const double *line2);
/* Angle of two vectors, 0 to 180. */
RZD_API double KQ_3DGEOM_ANGLE_2VEC(const double *a, const double *b);
/* Angle of two undirected lines given by their directions, 0 to 90. */
RZD_API double KQ_3DGEOM_ANGLE_2LINES(const double *a, const double *b);
/* Angle between a line and a plane (six doubles each), 0 to 90. */
RZD_API double KQ_3DGEOM_ANGLE_LN_PL(const double *line, const double *plane);
/* Angle a-vertex-b, 0 to 180; the vertex comes first. */
RZD_API double KQ_3DGEOM_ANGLE_3PT(const double *vertex, const double *a, const double *b);
/* Torsion p1-p2-p3-p4 folded into [0, 360); -1.0 when undefined. */
RZD_API double KQ_3DGEOM_DIHEDRAL(const double *p1, const double *p2, const double *p3, const double *p4);

/* ---- Circles and spherical caps ------------------------------------------
 * Smallest distance from point to the circle of radius around centre in the
 * plane normal to normal; with the radius negated, the largest. A zero normal
 * gives the distance to the sphere of that radius. */
RZD_API double KQ_3DGEOM_DIST_PT_CIRCLE(const double *point, const double *centre, const double *normal, double radius);

/* A cap is the part of the sphere around the connection point A through the
 * point P swept by two turns of P: a twist about the axis (A, unit vector) by
 * any angle from -twist to +twist, then a bend towards the axis, in the plane
 * of the axis and the twisted point, by any angle from 0 to bend (degrees,
 * neither negative). When P lies on the axis the cap is P alone.
 * The object is freed with UTL_DMEM_FREE. */
typedef struct Kq3dCap {
  int flag;              /* 1: twist 0 and bend at most 360, the cap is one arc */
  double centre[3];      /* A, the connection point */
  double axis[3];        /* unit vector */
  double start[3];       /* P twisted by +twist (P itself when flag is 1) */
  double twistCentre[3]; /* foot of P on the axis */
  double arcCos;         /* cosine of half the bend */
  double point[3];       /* P */
  double bend;           /* degrees */
  double twist;          /* degrees */
} Kq3dCap;

/* Makes the cap object and stores it in *cap; 1, or 0 (a NULL argument, a
 * zero vector, a negative or non-finite bend or twist, no memory) leaving *cap
 * unchanged. */
RZD_API int KQ_3DGEOM_CAP(const double *point, const double *connection, const double *vector, double bend,
                          double twist, void **cap);
RZD_API double KQ_3DGEOM_DIST_PT_CAP(const double *point, const void *cap);
RZD_API double KQ_3DGEOM_MAX_DIST_PT_CAP(const double *point, const void *cap);
/* Smallest and largest distance between count points and the shape; 1, or 0
 * (bad arguments, count < 1) with both results set to 0. */
RZD_API int KQ_3DGEOM_DIST_GRID_CAP(const double *points, int count, const void *cap, double *min, double *max);
RZD_API int KQ_3DGEOM_DIST_GRID_CIRCLE(const double *points, int count, const double *centre, const double *normal,
                                       double radius, double *min, double *max);

/* ---- Torsions, rigid turns and the symmetric eigensystem ----------------- */
/* Torsion p1-p2-p3-p4 in (-180, 180]; 0.0 with an error pending when it is
 * undefined (three colinear points). */
RZD_API double UTL_GEOM_TAU(const double *p1, const double *p2, const double *p3, const double *p4);

/* A transform: UTL_GEOM_TRANSFORM_SIZE doubles, the 3x3 rotation row by row,
 * then a translation added after the rotation. */
enum { UTL_GEOM_TRANSFORM_SIZE = 12 };
/* The rotation that lays p1->p2 along +x and p3->p4 in the xy plane with
 * y >= 0 (translation 0). 0 when p1->p2 is zero (identity written) or p3->p4
 * is parallel to it (a rotation laying p1->p2 along +x written). */
RZD_API int UTL_GEOM_ALIGN(const double *p1, const double *p2, const double *p3, const double *p4, double *transform);
/* The turn by angle degrees about the axis from p1 to p2, right-handed, so that
 * turning the points beyond p2 by +t raises by t every torsion w-p1-p2-z whose
 * z is turned (translation 0). 0 when p1 and p2 coincide (identity written). */
RZD_API int UTL_GEOM_MFORM(const double *p1, const double *p2, double angle, double *transform);
/* point = origin + rotation (point - origin) + translation, in place. */
RZD_API void UTL_GEOM_ROTATE(const double *origin, const double *transform, double *point);
/* Eigenvalues and eigenvectors of the symmetric order x order matrix (row by
 * row; the upper triangle is read, the matrix is not changed) by Jacobi
 * rotations. values: ascending; vectors (order x order, row by row): column j
 * is the unit eigenvector of values[j], its component of largest magnitude
 * (the first of equal ones) positive. work: order x order doubles of scratch, or NULL.
 * 1, or 0 on bad arguments (order 1 to 4096), non-finite entries or no
 * convergence. */
RZD_API int UTL_GEOM_SYMM_EIGENSYS(const double *matrix, int order, double *values, double *vectors, double *work);

#ifdef __cplusplus
}
#endif

#endif
