// Surface files: the writer, the reader with its byte-order guess and the
// conversion of SURFACE constraints into EXCLUSION spheres.
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pd_internal.h"

namespace {

// Counts at or below this read as written in the host's order.
constexpr int kMaxExtraCount = 500000;
// Four 4-byte integers and two 8-byte doubles, 32 bytes in all, stand before the arrays.
constexpr long long kHeaderBytes = 4 * 4 + 2 * 8;

// Adds the number of the failing step to the trace, for example "DB_PD_LOAD_SURF_FILE (25)", so
// each return value in the loader and writer should stay distinct.
void traceStep(const char *function, int step) {
  char text[64];
  snprintf(text, sizeof text, "%s (%d)", function, step);
  UTL_ERROR_ADD_TRACE(text);
}

// Closes the file on every way out.
struct FileCloser {
  FILE *file = nullptr;
  ~FileCloser() {
    if (file != nullptr) fclose(file);
  }
};

// The file for reading when it is a regular one (opened without blocking,
// so that a pipe or device cannot stall the reader), its size in *size.
FILE *openRegularFile(const char *path, long long *size) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  FILE *file = nullptr;
  // The check uses the open descriptor rather than the path, so it describes the very file that
  // will be read.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open, so it is switched off before the stream
    // takes over the descriptor.
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) file = fdopen(fd, "rb");
  }
  if (file == nullptr) {
    // No stream owns the descriptor at this point, so it has to be closed by hand.
    close(fd);
    return nullptr;
  }
  *size = static_cast<long long>(info.st_size);
  return file;
}

bool writeAll(FILE *file, const void *data, size_t size, size_t count) {
  // A count of zero succeeds without touching data, which lets saveSurface accept null pointers
  // for empty arrays.
  return count == 0 || fwrite(data, size, count, file) == count;
}

// Reads count elements of size bytes into data, each reversed when swap.
bool readAll(FILE *file, void *data, size_t size, size_t count, bool swap) {
  if (count > 0 && fread(data, size, count, file) != count) return false;
  if (swap)
    for (size_t i = 0; i < count; ++i) {
      unsigned char *element = static_cast<unsigned char *>(data) + i * size;
      UTL_SWAP_BYTES(element, element, size);
    }
  return true;
}

// One array of the file: allocated with exactly count elements, handed to
// *out at once (it stays the caller's whatever follows) and read. 0, or the
// failing step: allocStep, or allocStep + 1 when the read falls short.
template <class T>
int readArray(FILE *file, T **out, size_t elementSize, size_t count, bool swap, int allocStep) {
  void *block = PD_ALLOC(elementSize * count);
  if (block == nullptr) return allocStep;
  *out = static_cast<T *>(block);
  // The file is read in 4-byte words, which are also the unit of byte swapping, so elementSize
  // must be a multiple of 4.
  return readAll(file, block, 4, elementSize / 4 * count, swap) ? 0 : allocStep + 1;
}

int loadSurface(const char *path, int *n, float **points, float **vectors, int *m, void **extraPoints,
                void **extraValues, int *s, int **selected, double *firstParameter, double *secondParameter) {
  if (path == nullptr || n == nullptr || points == nullptr || vectors == nullptr || s == nullptr || selected == nullptr)
    return 5;
  long long fileSize = 0;
  FileCloser closer;
  closer.file = openRegularFile(path, &fileSize);
  FILE *file = closer.file;
  if (file == nullptr) return 10;
  int32_t header[4];
  if (!readAll(file, header, 4, 4, false)) return 20;
  // The header is first read as it stands. A negative field or a last count above the limit means
  // the other byte order: a count of 3 would read as 50331648. All later reads follow this
  // decision.
  bool swap = !(header[0] >= 0 && header[1] >= 0 && header[2] >= 0 && header[3] >= 0 && header[3] <= kMaxExtraCount);
  if (swap)
    for (int32_t &field : header) UTL_SWAP_BYTES(&field, &field, 4);
  // A point takes 24 bytes (two float triples), a selected index 4 and an extra entry 16. With 100
  // points, 20 selected and no extras the file needs 32 + 2400 + 80 = 2512 bytes. The sum is done
  // in long long so that large counts cannot overflow an int.
  int pointCount = header[1], selectedCount = header[2], extraCount = header[3];
  // The counts come from outside: the file must hold what they announce.
  if (pointCount < 0 || selectedCount < 0 || extraCount < 0 ||
      kHeaderBytes + 24LL * pointCount + 4LL * selectedCount + 16LL * extraCount > fileSize)
    return 25;
  double parameters[2];
  if (!readAll(file, parameters, 8, 2, swap)) return 30;
  if (firstParameter != nullptr) *firstParameter = parameters[0];
  if (secondParameter != nullptr) *secondParameter = parameters[1];
  *n = pointCount;
  *s = selectedCount;
  if (m != nullptr) *m = extraCount;
  const size_t points3 = 3 * static_cast<size_t>(pointCount);
  // Arrays already handed out are not freed when a later step fails. Callers should therefore
  // start with null pointers and free them on failure too, as LoadedSurface does.
  if (int step = readArray(file, points, sizeof(float), points3, swap, 40)) return step;
  if (int step = readArray(file, vectors, sizeof(float), points3, swap, 50)) return step;
  if (int step = readArray(file, selected, sizeof(int32_t), static_cast<size_t>(selectedCount), swap, 60)) return step;
  // Every index is checked against the point count, because convertSurface uses them as subscripts
  // without a check of its own.
  for (int i = 0; i < selectedCount; ++i)
    if ((*selected)[i] < 0 || (*selected)[i] >= pointCount) return 62;
  // The extras come last in the file, so a caller that does not want them can stop here without
  // skipping any data. The values are read only if the extra points are wanted as well.
  if (m == nullptr || extraPoints == nullptr) return 0;
  if (int step = readArray(file, extraPoints, 4, 3 * static_cast<size_t>(extraCount), swap, 70)) return step;
  if (extraValues == nullptr) return 0;
  return readArray(file, extraValues, 4, static_cast<size_t>(extraCount), swap, 80);
}

int saveSurface(const char *path, int n, const float *points, const float *vectors, int m, const void *extraPoints,
                const void *extraValues, int s, const int *selected, double firstParameter, double secondParameter) {
  if (path == nullptr || n < 0 || s < 0 || m < 0 || (n > 0 && (points == nullptr || vectors == nullptr)) ||
      (s > 0 && selected == nullptr) || (m > 0 && (extraPoints == nullptr || extraValues == nullptr)))
    return 5;
  FileCloser closer;
  closer.file = fopen(path, "wb");
  FILE *file = closer.file;
  if (file == nullptr) return 10;
  // Everything is written in the host's byte order, and the reader works out from these fields
  // whether to swap.
  const int32_t header[4] = {1, n, s, m};
  if (!writeAll(file, header, 4, 4)) return 20;
  const double parameters[2] = {firstParameter, secondParameter};
  if (!writeAll(file, parameters, 8, 2)) return 30;
  const size_t points3 = 3 * static_cast<size_t>(n);
  if (!writeAll(file, points, sizeof(float), points3)) return 40;
  if (!writeAll(file, vectors, sizeof(float), points3)) return 50;
  if (!writeAll(file, selected, sizeof(int32_t), static_cast<size_t>(s))) return 60;
  if (!writeAll(file, extraPoints, 4, 3 * static_cast<size_t>(m))) return 70;
  if (!writeAll(file, extraValues, 4, static_cast<size_t>(m))) return 80;
  // Disarms the closer so that the file is not closed twice. The explicit fclose is needed because
  // buffered data may be written only then, and its failure must be reported as step 90.
  closer.file = nullptr;
  return fclose(file) == 0 ? 0 : 90;
}

// The loaded arrays of one conversion, freed on every way out.
struct LoadedSurface {
  int n = 0, s = 0;
  float *points = nullptr;
  float *vectors = nullptr;
  int *selected = nullptr;
  ~LoadedSurface() {
    PD_FREE(points);
    PD_FREE(vectors);
    PD_FREE(selected);
  }
};

int convertSurface(PdVolumeConstraint &v) {
  if (v.surfaceFile == nullptr) return 10;
  LoadedSurface surface;
  // Null for the extra arguments makes the loader stop after the selected indexes.
  if (!DB_PD_LOAD_SURF_FILE(v.surfaceFile, &surface.n, &surface.points, &surface.vectors, nullptr, nullptr, nullptr,
                            &surface.s, &surface.selected, nullptr, nullptr))
    return 20;
  void *coordinates = v.coordinates;
  void *radii = v.radii;
  bool grown = pdReserve(&coordinates, &v.coordinateCapacity, surface.s, 3 * sizeof(double));
  // Stored back at once, before the radii are tried: the block may have moved, and the old pointer
  // must not survive if the second reservation fails. Capacities count spheres, so one coordinate
  // element is three doubles.
  v.coordinates = static_cast<double *>(coordinates);
  grown = grown && pdReserve(&radii, &v.radiusCapacity, surface.s, sizeof(double));
  v.radii = static_cast<double *>(radii);
  if (!grown) return 30;
  for (int i = 0; i < surface.s; ++i) {
    const int k = surface.selected[i];
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      // The sphere's centre is the point moved along its vector, and the radius is the vector's
      // length, so the surface point lies on the sphere. Point (1, 0, 0) with vector (0, 3, 4)
      // gives centre (1, 3, 4) and radius 5.
      const double vector = surface.vectors[3 * k + axis];
      v.coordinates[3 * i + axis] = static_cast<double>(surface.points[3 * k + axis]) + vector;
      squared += vector * vector;
    }
    // Vectors no longer than about 1e-6 give a radius of exactly zero.
    v.radii[i] = squared <= 1e-12 ? 0.0 : sqrt(squared);
  }
  v.coordinateCount = v.radiusCount = surface.s;
  // The type changes only after all spheres are in place. A failure before this leaves a SURFACE
  // constraint that still has its file name.
  v.type = PdVolumeExclusion;
  PD_FREE(v.surfaceFile);
  v.surfaceFile = nullptr;
  return 0;
}

}  // namespace

extern "C" {

KPX_API int DB_PD_SAVE_SURF_FILE(const char *path, int n, const float *points, const float *vectors, int m,
                                 const void *extraPoints, const void *extraValues, int s, const int *selected,
                                 double firstParameter, double secondParameter) {
  int step =
      saveSurface(path, n, points, vectors, m, extraPoints, extraValues, s, selected, firstParameter, secondParameter);
  if (step == 0) return 1;
  traceStep("DB_PD_SAVE_SURF_FILE", step);
  return 0;
}

KPX_API int DB_PD_LOAD_SURF_FILE(const char *path, int *n, float **points, float **vectors, int *m, void **extraPoints,
                                 void **extraValues, int *s, int **selected, double *firstParameter,
                                 double *secondParameter) {
  int step =
      loadSurface(path, n, points, vectors, m, extraPoints, extraValues, s, selected, firstParameter, secondParameter);
  if (step == 0) return 1;
  traceStep("DB_PD_LOAD_SURF_FILE", step);
  return 0;
}

KPX_API int DB_PD_CONVERT_SURF(PdPharmacophore *query) {
  // No query means nothing to convert, which counts as success.
  if (query == nullptr) return 1;
  PdVolumeArray &volumes = query->volumeConstraints;
  for (int i = 0; i < volumes.count; ++i) {
    if (volumes.records[i].type != PdVolumeSurface) continue;
    // The first failure ends the run, but constraints converted before it stay converted. A
    // repeated call skips them because their type is no longer SURFACE.
    if (int step = convertSurface(volumes.records[i])) {
      traceStep("DB_PD_CONVERT_SURF", step);
      return 0;
    }
  }
  return 1;
}

}  // extern "C"
