// The process-wide table of lookup grids and the point lists of their cells.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "srch3_geometry_internal.h"

extern "C" {
Srch3Grid dbSrch3GridBuffer[kSrch3GridCount];
Srch3Grid *dbSrch3Grid = dbSrch3GridBuffer;
Srch3Grid *dbSrch3GridPtr = nullptr;
double dbSrch3CellsPerAngstrom = 0.0;
int dbSrch3GridX = 0;
int dbSrch3GridY = 0;
int dbSrch3GridZ = 0;
double dbSrch3GridTemp = 0.0;
}

namespace {

// Grids created so far; the next grid takes this index while it is below
// the table size, after that a record whose grid was freed.
int gGridCount = 0;

// A freed grid keeps its index but has null cells, so it fails this test until
// DB_SRCH3_IP_TABLE_CREATE reuses the record.
bool live(int grid) {
  return grid >= 0 && grid < gGridCount && dbSrch3GridBuffer[grid].cells != nullptr;
}

// The list pointer sits in the spare entry after the last plane, at index nx. The grid must be
// live, since cells is dereferenced unchecked. Returning a reference lets callers install or
// replace the pointer in place.
Srch3GridLists *&listsOf(int grid) {
  Srch3Grid &g = dbSrch3GridBuffer[grid];
  return reinterpret_cast<Srch3GridLists *&>(g.cells[g.nx]);
}

int badArgument(const char *function) {
  UTL_ERROR_SET("SRCH3", "GRID", "ERROR", "INVALID_ARGUMENT", function);
  UTL_ERROR_ADD_TRACE(function);
  return -1;
}

// The small addition gives an exact fit one more cell: a span of 10 at spacing 2 yields 6, not 5.
// Spans below one cell still get 1, and a million cells or more on an axis gives -1.
int cellCount(double low, double high, double spacing) {
  double cells = std::ceil((high - low) / spacing + 1e-7);
  return cells >= 1.0 && cells < 1.0e6 ? static_cast<int>(cells) : (cells < 1.0 ? 1 : -1);
}

}  // namespace

extern "C" {

int DB_SRCH3_IP_TABLE_CREATE(const double lower[3], const double upper[3], int cellSize, double spacing,
                             double margin) {
  const char *fn = "DB_SRCH3_IP_TABLE_CREATE";
  // Writing the spacing test as a negated comparison also rejects NaN.
  if (lower == nullptr || upper == nullptr || cellSize <= 0 || !(spacing > 0.0) || !std::isfinite(margin))
    return badArgument(fn);
  int k = gGridCount;
  // Freed records are looked for only once every index has been handed out; the first one with
  // null cells is taken.
  if (k >= kSrch3GridCount) {
    for (k = 0; k < kSrch3GridCount && dbSrch3GridBuffer[k].cells != nullptr; ++k) {
    }
    if (k == kSrch3GridCount) {
      UTL_ERROR_SET("SRCH3", "GRID", "ERROR", "GRID_TABLE_FULL", fn);
      return -1;
    }
  }
  Srch3Grid &g = dbSrch3GridBuffer[k];
  double origin[3];
  int n[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (!std::isfinite(lower[axis]) || !std::isfinite(upper[axis])) return badArgument(fn);
    origin[axis] = lower[axis] - margin;
    n[axis] = cellCount(origin[axis], upper[axis] + margin, spacing);
  }
  size_t planes = static_cast<size_t>(n[0]), rows = planes * static_cast<size_t>(n[1]);
  // The sign tests come first because a -1 from cellCount has already become a huge size_t in
  // rows. The divisions keep the products from overflowing while the block is held to 2^31 bytes,
  // for example 536870912 cells of 4 bytes.
  bool sane = n[0] > 0 && n[1] > 0 && n[2] > 0 && rows <= SIZE_MAX / static_cast<size_t>(n[2]) &&
              rows * static_cast<size_t>(n[2]) <= (static_cast<size_t>(1) << 31) / static_cast<size_t>(cellSize);
  // One plane pointer more than planes: it holds the cells' point lists.
  char ***planeArray = sane ? static_cast<char ***>(UTL_DMEM_CALLOC(planes + 1, sizeof(char **), __FILE__, __LINE__))
                            : nullptr;
  char **rowArray = planeArray ? static_cast<char **>(UTL_DMEM_CALLOC(rows, sizeof(char *), __FILE__, __LINE__))
                               : nullptr;
  char *block = rowArray ? static_cast<char *>(UTL_DMEM_CALLOC(rows * static_cast<size_t>(n[2]),
                                                               static_cast<size_t>(cellSize), __FILE__, __LINE__))
                         : nullptr;
  // A null block stands for a refused size or any of the three failed allocations, since each step
  // runs only if the one before succeeded.
  if (block == nullptr) {
    SRCH3_FREE(rowArray);
    SRCH3_FREE(planeArray);
    g.cells = nullptr;
    std::fprintf(stderr, "couldn't allocate %d by %d by %d grid\n", n[0], n[1], n[2]);
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("SRCH3", "GRID", "ERROR", "OUT_OF_MEMORY", fn);
    return -1;
  }
  // Cells are contiguous with z running fastest. In a 2 by 3 by 4 grid of 8-byte cells,
  // cells[1][2] is row 5 and starts at byte 160.
  for (size_t i = 0; i < planes; ++i) planeArray[i] = rowArray + i * static_cast<size_t>(n[1]);
  for (size_t r = 0; r < rows; ++r) rowArray[r] = block + r * static_cast<size_t>(n[2]) * static_cast<size_t>(cellSize);
  g.cellsPerAngstrom = 1.0 / spacing;
  // The stored origin lies one spacing below the padded lower corner, so that corner maps to 1.0
  // in cell units, not 0.
  g.originX = origin[0] - spacing;
  g.originY = origin[1] - spacing;
  g.originZ = origin[2] - spacing;
  g.nx = n[0];
  g.ny = n[1];
  g.nz = n[2];
  g.cells = planeArray;
  if (k == gGridCount) ++gGridCount;
  return k;
}

int DB_SRCH3_FREE_GRID(int grid) {
  if (!live(grid)) {
    UTL_ERROR_SET("SRCH3", "GRID", "ERROR", "INVALID_GRID", "DB_SRCH3_FREE_GRID");
    UTL_ERROR_ADD_TRACE("DB_SRCH3_FREE_GRID");
    return 0;
  }
  Srch3Grid &g = dbSrch3GridBuffer[grid];
  // Innermost block first, because each level is reached through the next. The list pointer goes
  // with the plane array, so srch3GridRelease deals with the lists beforehand.
  SRCH3_FREE(g.cells[0][0]);
  SRCH3_FREE(g.cells[0]);
  SRCH3_FREE(g.cells);
  g.cells = nullptr;
  return 1;
}

}  // extern "C"

namespace {
Srch3GridLists *ensureLists(int grid) {
  Srch3GridLists *&lists = listsOf(grid);
  if (lists == nullptr && (lists = SRCH3_ALLOC(1, Srch3GridLists)) != nullptr) lists->owner = grid;
  return lists;
}
}  // namespace

int srch3GridStoreList(int grid, const int *list, int count) {
  if (!live(grid) || count <= 0) return 0;
  Srch3GridLists *lists = ensureLists(grid);
  if (lists == nullptr) return 0;
  if (lists->count > INT32_MAX - count - 1) return 0;
  if (lists->count + count > lists->capacity) {
    int capacity = lists->capacity + (lists->capacity > count ? lists->capacity : count) + 64;
    int *grown = static_cast<int *>(
        UTL_DMEM_REALLOC(lists->entries, sizeof(int) * static_cast<size_t>(capacity), __FILE__, __LINE__));
    if (grown == nullptr) return 0;
    lists->entries = grown;
    lists->capacity = capacity;
  }
  int offset = lists->count;
  std::memcpy(lists->entries + offset, list, sizeof(int) * static_cast<size_t>(count));
  // The negated last entry marks the end of a list, so no length is stored. Lists {4, 9, 2} and
  // {7} become 4, 9, -2, -7.
  lists->entries[offset + count - 1] = -lists->entries[offset + count - 1];
  lists->count += count;
  // Positions are returned one-based, which leaves 0 free to mean that nothing was stored.
  return offset + 1;
}

int srch3GridShareStore(int grid, int owner) {
  if (!live(grid) || !live(owner)) return 0;
  Srch3GridLists *lists = ensureLists(owner);
  // The record's owner field is unchanged, so releasing the borrowing grid leaves the lists alone.
  listsOf(grid) = lists;
  return lists != nullptr;
}

// A grid sharing another's lists must be released before that one.
void srch3GridRelease(int grid) {
  if (!live(grid)) return;
  Srch3GridLists *lists = listsOf(grid);
  // This reads the shared record itself, which is why a borrower cannot outlive the owner's
  // release.
  if (lists != nullptr && lists->owner == grid) {
    SRCH3_FREE(lists->entries);
    SRCH3_FREE(lists);
  }
  DB_SRCH3_FREE_GRID(grid);
}
