// Report level and Log, structure names and texts, inner distances, the hit
// dump, the dihedral and planarity tests, random draws and debug files.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include "kpxchem/notation.h"
#include "tprof_internal.h"
#include "rarozoduz_cxx.h"

namespace {

// Messages of a level up to this one are printed, so at 0 only level 0 messages appear.
int gReportLevel = 0;

// The profiles' own generator, of the C runtime's classic form (largest value
// 32767, unseeded as if seeded with 1). It is kept apart from the base
// library's generator, which other modules reseed, and from the host's rand().
unsigned long gRandState = 1;

}  // namespace

int tprofRand15() {
  // Starting from state 1 the new state is 1103527590, and dividing by 65536 gives 16838. Only
  // bits 16 to 30 are used, so the sequence is the same whether unsigned long has 32 or 64 bits.
  gRandState = gRandState * 1103515245UL + 12345UL;
  return (int)((gRandState / 65536UL) % 32768UL);
}

void tprofSeed(unsigned int seed) { gRandState = seed; }

// Gives three doubles per atom, and callers write through the pointer to move atoms. A coordinate
// set shorter than the atom count is refused, so any valid atom index can be read. A null result
// may leave an error pending, which the callers clear.
double *tprofCoords(CtTable *ct) {
  double *points = nullptr;
  int count = 0;
  if (ct == nullptr || DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord3d) == 0) return nullptr;
  if (DB_CT_GET_CT_ATTR(ct, CtCtCoord3d, &points, &count) == 0 || count < ct->atomCount) return nullptr;
  return points;
}

void tprofDropError() {
  if (!UTL_ERROR_IS_SET()) return;
  UTL_ERROR_PRINT(stderr);
  UTL_ERROR_CLEAR();
}

FILE *tprofCreateDebugFile(const char *name) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the link's target is not
  // truncated. O_CLOEXEC keeps the descriptor out of programs started later.
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    // errno is saved first because close and Log can both overwrite it.
    int reason = errno;
    if (fd >= 0) close(fd);
    Log(0, "Could not open %s file for writing: %s\n", name, strerror(reason));
  }
  return file;
}

extern "C" {

KPX_API int SetReportLevel(int level) {
  gReportLevel = level;
  return level;
}

KPX_API int GetReportLevel(void) { return gReportLevel; }

// Returns the result of flushing stderr, whether or not the message was printed.
KPX_API int Log(int level, const char *format, ...) {
  if (level <= gReportLevel && format != nullptr) {
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
  }
  return fflush(stderr);
}

// A null result means either that no further record was read or that the record could not be
// parsed. Only the log tells the two apart: level 2 for the first, level 0 for the second.
KPX_API CtTable *ReadStructure(FILE *stream) {
  char *line = nullptr;
  if (stream == nullptr || UTL_SCAN_GETS(stream, "\\", "#", &line) < 1) {
    Log(2, "Done reading a file.\n");
    return nullptr;
  }
  CtTable *ct = DB_IMPORT_KPX(line);
  if (ct == nullptr) Log(0, "Could not parse KPX:\n%s\n", line);
  return ct;
}

// The registry id wins over the name, and the fixed "NoName" stands in when neither has text. The
// result is never null, so it can go straight into a %s.
KPX_API const char *getCtName(CtTable *ct) {
  if (ct == nullptr) return "NoName";
  for (int type : {(int)CtCtRegId, (int)CtCtName}) {
    char *text = nullptr;
    if (DB_CT_CT_ATTR_EXISTS(ct, type) != 0 && DB_CT_GET_CT_ATTR(ct, type, &text) != 0 && text != nullptr)
      return text;
  }
  return "NoName";
}

KPX_API int setCtName(CtTable *ct, const char *name) {
  if (ct == nullptr || name == nullptr) return 0;
  int result = 0;
  // Both attributes are written because getCtName reads the registry id first; setting just the
  // name could leave the old id showing.
  for (int type : {(int)CtCtRegId, (int)CtCtName}) {
    if (DB_CT_CT_ATTR_EXISTS(ct, type) != 0)
      result = DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, type, name);
    else
      result = DB_CT_SET_CT_ATTR(ct, type, name);
  }
  return result;
}

KPX_API int setCtAttr(CtTable *ct, const char *name, const char *value) {
  if (ct == nullptr || name == nullptr || value == nullptr) return 0;
  char *old = nullptr;
  // The lookup decides between changing and adding. A failed lookup can leave an error pending,
  // which is cleared before the attribute is added.
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &old, name) != 0) return DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, CtCtUserValue, value, name);
  UTL_ERROR_CLEAR();
  return DB_CT_SET_CT_ATTR(ct, CtCtUserValue, value, name);
}

KPX_API const char *getCtTorsions(CtTable *ct) {
  if (ct == nullptr || DB_CT_CT_ATTR_EXISTS(ct, CtCtUserValue) == 0) return nullptr;
  char *text = nullptr;
  if (DB_CT_GET_CT_ATTR(ct, CtCtUserValue, &text, "Torsions") == 0) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  return text;
}

// Writes n * (n - 1) / 2 distances, so out must have that much room. For four atoms the order is
// 0-1, 0-2, 0-3, 1-2, 1-3, 2-3. All indices are checked before the first write, so a bad one
// leaves out untouched.
KPX_API void ComputeInnerSpaceVector(CtTable *ct, const int *atoms, double *out, int n) {
  const double *xyz = tprofCoords(ct);
  if (xyz == nullptr) {
    Log(0, "No 3D coordinates for %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return;
  }
  if (atoms == nullptr || out == nullptr) return;
  for (int i = 0; i < n; ++i)
    if (atoms[i] < 0 || atoms[i] >= ct->atomCount) {
      Log(0, "Atom index %d out of range for %s\n", atoms[i], getCtName(ct));
      return;
    }
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double *p = xyz + 3 * (size_t)atoms[i], *q = xyz + 3 * (size_t)atoms[j];
      double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      out[k++] = sqrt(dx * dx + dy * dy + dz * dz);
    }
}

KPX_API UtlVector *CreateInnerSpaceVector(CtTable *ct, const int *atoms, int n) {
  // The product is formed in 64 bits because it outgrows an int: 70000 atoms would need 2449965000
  // pairs, which is refused like a failed allocation. Fewer than two atoms give an empty vector.
  const long long pairs = n > 1 ? (long long)n * (n - 1) / 2 : 0;
  UtlVector *vector = pairs <= INT_MAX ? UtlVectorAlloc((int)pairs, UTL_VECTOR_DOUBLES) : nullptr;
  if (vector == nullptr) {
    Log(0, "No memory for the inner distances of %s\n", getCtName(ct));
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  if (pairs > 0) ComputeInnerSpaceVector(ct, atoms, static_cast<double *>(vector->elements), n);
  return vector;
}

KPX_API int dumpHits(DbSrch2Hits *hits) {
  if (hits == nullptr) return Log(0, "Invalid Hit Structure:\n");
  int count = DB_SRCH2_GET_HIT_COUNT(hits);
  int atoms = DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits), bonds = DB_SRCH2_GET_PATTERN_BOND_COUNT(hits);
  Log(3, "Dump of Hits:\n");
  Log(3, "  Hit count: %d\n", count);
  for (int h = 0; h < count; ++h) {
    Log(3, "    Hit %d\n", h);
    // Pattern atoms and bonds are numbered from 1, while hits and the mappings within a hit are
    // numbered from 0.
    for (int p = 1; p <= atoms; ++p) {
      Log(3, "      Patom%d->Satom", p);
      int mapped = DB_SRCH2_GET_ATOM_MAPPING_COUNT(p, hits, h);
      for (int m = 0; m < mapped; ++m) Log(3, m > 0 ? ",%d" : "%d", DB_SRCH2_GET_ATOM_MAPPING(p, hits, h, m));
      Log(3, "\n");
    }
    for (int q = 1; q <= bonds; ++q) {
      int bond = DB_SRCH2_GET_BOND_MAPPING(q, hits, h);
      if (bond > 0)
        Log(3, "      Pbond%d->Sbond%d\n", q, bond);
      else
        Log(3, "      Pbond%d->NULL_BOND\n", q);
    }
  }
  return Log(3, "%s", "");
}

KPX_API double TPROF_GetDihedral(const double *p1, const double *p2, const double *p3, const double *p4) {
  if (p1 == nullptr || p2 == nullptr || p3 == nullptr || p4 == nullptr) return 0.0;
  double b1[3], b2[3], b3[3], u[3], w[3], uw[3];
  KQ_3DVEC_DIFF(p2, p1, b1);
  KQ_3DVEC_DIFF(p3, p2, b2);
  KQ_3DVEC_DIFF(p4, p3, b3);
  KQ_3DVEC_CROSS(b1, b2, u);
  KQ_3DVEC_CROSS(b2, b3, w);
  double lu = sqrt(KQ_3DVEC_DOT(u, u)), lw = sqrt(KQ_3DVEC_DOT(w, w));
  // Three atoms in a line, or two at the same place, span no plane, and the angle is then given as
  // 0. Written as a negated comparison, the test also catches NaN coordinates.
  if (!(lu * lw > 0.0001)) return 0.0;
  KQ_3DVEC_CROSS(u, w, uw);
  double lb2 = sqrt(KQ_3DVEC_DOT(b2, b2));
  // Dividing by the lengths turns the first argument into the sine and the second into the cosine
  // of the angle. Using both keeps the sign, which an arc cosine would lose; the result lies
  // between minus pi and pi.
  return atan2(KQ_3DVEC_DOT(b2, uw) / (lu * lw * lb2), KQ_3DVEC_DOT(u, w) / (lu * lw));
}

KPX_API int TPROF_FormPlane(const double *p1, const double *p2, const double *p3, const double *p4) {
  double points[12], out[3];
  const double *in[4] = {p1, p2, p3, p4};
  for (int i = 0; i < 4; ++i) {
    // A missing point is answered as planar.
    if (in[i] == nullptr) return 1;
    memcpy(points + 3 * i, in[i], 3 * sizeof(double));
  }
  // The geometry routine's message is taken as the sign of a plane, so an error it raises is part
  // of the answer and is cleared. An error that was already pending belongs to the caller and is
  // kept.
  bool pending = UTL_ERROR_IS_SET();
  const char *message = KQ_3DGEOM_TETRAHEDRAL_PT(points, 0.0, out);
  if (!pending) UTL_ERROR_CLEAR();
  return message != nullptr ? 1 : 0;
}

}  // extern "C"
