// CT attribute services: name, registry and reaction ids, 3D coordinates,
// 2D points over Markush parts, private data, user lists, fragment lists,
// the user-attribute name listing and the census of a KPX file.
#include "ct_internal.h"
#include "ct_attr_internal.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <vector>

#include "kpxchem/core/ct_attr_services.h"
#include "kpxchem/core/ct_delete.h"
#include "kpxchem/core/ct_markush.h"
#include "kpxchem/core/ct_rxn.h"
#include "kpxchem/notation.h"

namespace {

// Sets and looks up CT-level attributes, spreads 2D points over a CT and its Markush parts, and
// counts user attribute names across a file. Attributes are appended in one pattern: reserve a
// record, zero it, fill it, then add its type to the mask that firstOfType and the private-data
// getter test first. The name listing borrows texts from the CT and reuses one module buffer, so
// the file census copies each name before it deletes the CT it came from.
const char kNameFn[] = "DB_CT_SET_CT_NAME_OR_REGID";
const char kSet3dFn[] = "DB_CT_SET_CT_3DCOORDS";
const char kGet3dFn[] = "DB_CT_GET_CT_3DCOORDS";
const char kPrivFn[] = "DB_CT_SET_CT_PRIV_DATA_ATTR";

// Module listing of DB_CT_GET_CT_ATTRIBS; grows, never shrinks.
std::vector<char *> gNames;

void raise(const char *code, const char *function) { UTL_ERROR_SET("DB_CT", "ATTR", "ERROR", code, function); }

// Returns a 1-based id, or 0 for none. The mask is trusted before the scan, so an attribute
// appended without setting its mask bit would not be found.
int firstOfType(const CtTable *ct, int type) {
  if ((ct->ctAttrMask & (unsigned int)type) == 0) return 0;
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == type) return i + 1;
  return 0;
}

// Cursor shared by all CTs of one walk. Its points are borrowed, and position counts atoms already
// served, not doubles.
struct CoordRun {
  int n;
  const double *points;
  int position;
};

// One CT's share of the points, stored as its CtCtCoord2d attribute (the
// visitor of the walk over the parts of the Markush definitions).
int dbSetCoordinates(void *item, void *arg) {
  CtTable *ct = (CtTable *)item;
  CoordRun *run = (CoordRun *)arg;
  // Such CTs succeed without using any points, so the cursor stays put for the next one.
  if (ct->atomCount == 0 || isBracketOnly(ct)) return 1;
  // With 10 points, 8 already used and a CT of 3 atoms, 11 exceeds 10 and the walk fails. CTs
  // served earlier keep the coordinates they were given.
  if (run->position + ct->atomCount > run->n) {
    raise("Insufficient coordinates", "dbSetCoordinates");
    UTL_ERROR_ADD_TRACE("dbSetCoordinates");
    return 0;
  }
  size_t doubles = 3 * (size_t)ct->atomCount;
  double *copy = (double *)DB_CT_ALLOC(sizeof(double) * doubles);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("dbSetCoordinates");
    return 0;
  }
  memcpy(copy, run->points + 3 * (size_t)run->position, sizeof(double) * doubles);
  // On success the attribute owns the copy; on failure it remains ours and is released.
  if (!DB_CT_SET_CT_ATTR(ct, CtCtCoord2d, copy, ct->atomCount)) {
    DB_CT_FREE(copy);
    UTL_ERROR_ADD_TRACE("dbSetCoordinates");
    return 0;
  }
  run->position += ct->atomCount;
  return 1;
}

// Names of the CT's user flags and values into the module listing. nullptr
// when it has none, or with *failed set and the allocation failure pending
// when the listing cannot grow.
char **listNames(CtTable *ct, bool *failed) {
  *failed = false;
  // The names are counted first so that the buffer reaches its full size before its pointer is
  // returned.
  size_t count = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == CtCtUserFlag || ct->ctAttrs[i].type == CtCtUserValue) ++count;
  if (count == 0) return nullptr;
  *failed = !utlGuardAlloc(
      "DB_CT_GET_CT_ATTRIBS", false,
      [&] {
        // One slot more than the names is needed for the terminating null. A listing for a CT with
        // fewer names leaves old pointers behind the terminator, which readers must not pass.
        if (gNames.size() < count + 1) gNames.resize(count + 1);
        return true;
      },
      kDbCtAttrAlloc);
  if (*failed) return nullptr;
  size_t k = 0;
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == CtCtUserFlag || ct->ctAttrs[i].type == CtCtUserValue)
      gNames[k++] = ct->ctAttrs[i].secondValue.text;
  gNames[k] = nullptr;
  return gNames.data();
}

// Two parallel arrays: counts[i] belongs to names[i], in order of first appearance. There is no
// destructor, so the arrays either go to the caller or need an explicit release.
struct Census {
  char **names = nullptr;
  int *counts = nullptr;
  int count = 0;
  int capacity = 0;

  void release() {
    for (int i = 0; i < count; ++i) DB_CT_FREE(names[i]);
    DB_CT_FREE(names);
    DB_CT_FREE(counts);
    names = nullptr;
    counts = nullptr;
    count = capacity = 0;
  }

  // False means only that memory ran out; the census then still holds consistent entries that
  // release can free.
  bool add(const char *name) {
    if (name == nullptr) return true;
    for (int i = 0; i < count; ++i)
      if (strcmp(names[i], name) == 0) {
        ++counts[i];
        return true;
      }
    if (count == capacity) {
      size_t old = (size_t)capacity, grown = old + 8;
      char **n = (char **)DB_CT_RECALLOC(names, sizeof(char *) * old, sizeof(char *) * 8);
      if (n == nullptr) return false;
      // Stored at once because the reallocation may have moved the block. If the counts then fail
      // to grow, capacity keeps its old value and release still frees the right pointer.
      names = n;
      int *c = (int *)DB_CT_RECALLOC(counts, sizeof(int) * old, sizeof(int) * 8);
      if (c == nullptr) return false;
      counts = c;
      // Capacity rises only when both arrays have grown, for example from 8 to 16 at the ninth
      // distinct name.
      capacity = (int)grown;
    }
    char *copy = DB_CT_STRDUP(name);
    if (copy == nullptr) return false;
    names[count] = copy;
    counts[count] = 1;
    // Raised last, so release never meets a slot without a name.
    ++count;
    return true;
  }
};

}  // namespace

extern "C" {

KPX_API int DB_CT_SET_CT_NAME_OR_REGID(CtTable *ct, int type, const char *text) {
  if (ct == nullptr) {
    raise("INVALID_CT", kNameFn);
    return 0;
  }
  // The reaction id is accepted only when the CT is a reaction; the other two types are accepted
  // for every CT.
  if (type != CtCtName && type != CtCtRegId && !(type == CtCtRxnId && DB_CT_RXN_IS_REACTION_CT(ct))) {
    raise("INVALID_ATTRIBUTE_TYPE", kNameFn);
    return 0;
  }
  if (text == nullptr || text[0] == '\0') {
    raise("INVALID_NAME", kNameFn);
    return 0;
  }
  // Copying before the old text is freed keeps the old value if memory runs out, and lets text
  // point at the stored value itself.
  char *copy = DB_CT_STRDUP(text);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE(kNameFn);
    return 0;
  }
  int id = firstOfType(ct, type);
  if (id != 0) {
    // An existing attribute is replaced in place, so its id and those of the others do not change.
    DB_CT_FREE(ct->ctAttrs[id - 1].value.text);
    ct->ctAttrs[id - 1].value.text = copy;
    return id;
  }
  if (!dbCtCheckCtAttrAlloc(ct)) {
    DB_CT_FREE(copy);
    UTL_ERROR_ADD_TRACE(kNameFn);
    return 0;
  }
  // The record address is taken after the growth call, since growth may move the array.
  CtAttribute *attr = &ct->ctAttrs[ct->ctAttrCount++];
  memset(attr, 0, sizeof *attr);
  attr->type = type;
  attr->value.text = copy;
  ct->ctAttrMask |= (unsigned int)type;
  return ct->ctAttrCount;
}

// Adopts points without copying, so the array must come from the heap DB_CT_FREE serves. On
// failure it still belongs to the caller. Success returns 1, not the attribute id.
KPX_API int DB_CT_SET_CT_3DCOORDS(CtTable *ct, int n, double *points) {
  if (ct == nullptr) {
    raise("INVALID_CT", kSet3dFn);
    return 0;
  }
  if (n != 0 && n != ct->atomCount) {
    raise("INCONSISTANT_COORD_COUNT", kSet3dFn);
    return 0;
  }
  int id = firstOfType(ct, CtCtCoord3d);
  if (id != 0) {
    CtAttribute *attr = &ct->ctAttrs[id - 1];
    // The attribute owns its array: the one replaced would otherwise be lost.
    if (attr->secondValue.points != points) DB_CT_FREE(attr->secondValue.points);
    // The count is stored as passed. With n = 0 the array is kept but counts as zero triples, so
    // DB_CT_GET_ATOM_3DCOORD finds no atom in it.
    attr->value.i = n;
    attr->secondValue.points = points;
    return 1;
  }
  if (!dbCtCheckCtAttrAlloc(ct)) {
    UTL_ERROR_ADD_TRACE(kSet3dFn);
    return 0;
  }
  CtAttribute *attr = &ct->ctAttrs[ct->ctAttrCount++];
  memset(attr, 0, sizeof *attr);
  attr->type = CtCtCoord3d;
  attr->value.i = n;
  attr->secondValue.points = points;
  ct->ctAttrMask |= (unsigned int)CtCtCoord3d;
  return 1;
}

// Returns -1 for bad arguments, 0 when there are no such coordinates and 1 on success. The array
// is lent, not copied.
KPX_API int DB_CT_GET_CT_3DCOORDS(CtTable *ct, int id, int *n, double **points) {
  if (ct == nullptr || n == nullptr || points == nullptr) {
    raise("INVALID_ARGS", kGet3dFn);
    return -1;
  }
  // *n is read before it is written, so the caller must set it to 0 or to the atom count.
  if ((*n != 0 && *n != ct->atomCount) || id < 0 || id > ct->ctAttrCount) {
    raise("INVALID_ID", kGet3dFn);
    return -1;
  }
  // An id of 0 asks for the first 3D coordinate attribute; any other id must itself be of that
  // type, or the result is 0.
  if (id == 0) id = firstOfType(ct, CtCtCoord3d);
  if (id == 0 || ct->ctAttrs[id - 1].type != CtCtCoord3d) return 0;
  *n = ct->ctAttrs[id - 1].value.i;
  *points = ct->ctAttrs[id - 1].secondValue.points;
  return 1;
}

KPX_API int DB_CT_SET_KPX_COORD2D(CtTable *ct, int n, const double *points) {
  static const char kFn[] = "DB_CT_SET_KPX_COORD";
  if (ct == nullptr || (n > 0 && points == nullptr)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  int total = 0;
  if (!DB_CT_UTL_ATOM_COORD_COUNTER(ct, &total)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // The count may cover the CT with its parts, or the CT's own atoms alone.
  if (n != total && n != ct->atomCount) {
    raise("Insufficient coordinates", kFn);
    return 0;
  }
  // One cursor serves the CT first and then its parts. If the CT has 6 atoms and a part has 4, the
  // part gets points 6 to 9, counted from 0, so points must follow the order of the walk.
  CoordRun run = {n, points, 0};
  if (!dbSetCoordinates(ct, &run) || !DB_CT_TRAV_MARK_CT(ct, dbSetCoordinates, &run)) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

// Adds a record on each successful call, even when the name is already present; the getter then
// finds the earlier one. Null names and values are stored as null.
KPX_API int DB_CT_SET_CT_ATTR_PRIV_DATA(CtTable *ct, const char *name, const char *value) {
  if (ct == nullptr) return 0;
  char *valueCopy = value != nullptr ? DB_CT_STRDUP(value) : nullptr;
  char *nameCopy = name != nullptr ? DB_CT_STRDUP(name) : nullptr;
  // Both copies are checked before room is reserved, so one cleanup covers every failure and the
  // CT gains no attribute.
  if ((value != nullptr && valueCopy == nullptr) || (name != nullptr && nameCopy == nullptr) ||
      !dbCtCheckCtAttrAlloc(ct)) {
    DB_CT_FREE(valueCopy);
    DB_CT_FREE(nameCopy);
    UTL_ERROR_ADD_TRACE(kPrivFn);
    return 0;
  }
  CtAttribute *attr = &ct->ctAttrs[ct->ctAttrCount++];
  memset(attr, 0, sizeof *attr);
  attr->type = CtCtPrivData;
  attr->value.text = valueCopy;
  attr->secondValue.text = nameCopy;
  ct->ctAttrMask |= (unsigned int)CtCtPrivData;
  return ct->ctAttrCount;
}

// Lends the value of the first attribute whose name matches under UTL_STR_CMP_NOCASE. A null value
// pointer turns the call into a test for existence.
KPX_API int DB_CT_GET_CT_ATTR_PRIV_DATA(CtTable *ct, const char *name, char **value) {
  if (ct == nullptr || (ct->ctAttrMask & (unsigned int)CtCtPrivData) == 0) return 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    if (attr->type != CtCtPrivData || UTL_STR_CMP_NOCASE(attr->secondValue.text, name) != 0) continue;
    if (value != nullptr) *value = attr->value.text;
    return 1;
  }
  return 0;
}

KPX_API int DB_CT_GET_CT_ATTR_USER_REORDER(CtTable *ct, const char *name, char **key, int *count, int **items) {
  if (ct == nullptr || (ct->ctAttrMask & (unsigned int)CtCtUserList) == 0) return 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    const CtAttrList *list = attr->value.list;
    // The type is tested first because the value word holds a list only for list types; for others
    // the pointer must not be followed.
    if (attr->type != CtCtUserList || list == nullptr || UTL_STR_CMP_NOCASE(list->name, name) != 0) continue;
    if (key != nullptr) *key = list->key;
    if (count != nullptr) *count = list->count;
    if (items != nullptr) *items = list->items;
    return 1;
  }
  return 0;
}

KPX_API int DB_CT_HAS_FRAG_REORDER(CtTable *ct) {
  if (ct == nullptr) return 0;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute *attr = &ct->ctAttrs[i];
    // The type table decides, so a new attribute type needs a row there and no change here.
    switch (dbCtAttrType(attr->type).fragReorder) {
      case DbCtFragReorderAlways: return 1;
      case DbCtFragReorderFragItems:
        if (attr->value.list != nullptr && attr->value.list->itemKind == CtAttrListFrags) return 1;
        break;
      default: break;
    }
  }
  return 0;
}

// Null means either no names or a failed growth, and only the pending error tells them apart. The
// list is overwritten by the next call, and also by DB_CT_GET_ALL_CT_ATTRIBS; its texts belong to
// the CT.
KPX_API char **DB_CT_GET_CT_ATTRIBS(CtTable *ct) {
  if (ct == nullptr) return nullptr;
  bool failed;
  return listNames(ct, &failed);
}

// Returns the number of distinct names, -1 when memory runs out, -2 when an output is not null on
// entry and -3 when the path is null or cannot be opened. A CT that uses one name twice adds 2 to
// its count.
KPX_API int DB_CT_GET_ALL_CT_ATTRIBS(const char *path, char ***names, int **counts) {
  if (names == nullptr || counts == nullptr || *names != nullptr || *counts != nullptr) {
    fputs("argument not null upon entry into GET_ALL_CT_ATTRIBS\n", stderr);
    return -2;
  }
  if (path == nullptr) {
    fputs("null file name in DB_CT_GET_ATTRIBS_FROM_FILE\n", stderr);
    return -3;
  }
  FILE *file = fopen(path, "r");
  if (file == nullptr) {
    fprintf(stderr, "Failed to open file %s\n", path);
    return -3;
  }
  Census census;
  char *line = nullptr;
  int result = 0;
  while (UTL_SCAN_GETS(file, "\\", "#", &line) != -1) {
    if (line == nullptr || line[0] == '\0') continue;
    CtTable *ct = DB_IMPORT_KPX(line);
    if (ct == nullptr) {
      // A line that fails to convert is reported and skipped. Its error is cleared so that it does
      // not stay pending for the lines that follow.
      UTL_ERROR_CLEAR();
      fputs("Fail to convert kpx into ct:\n", stderr);
      fprintf(stderr, "%s\n", line);
      continue;
    }
    bool failed;
    char **listed = listNames(ct, &failed);
    bool ok = !failed;
    for (int i = 0; listed != nullptr && listed[i] != nullptr && ok; ++i) ok = census.add(listed[i]);
    // The listed names point into this CT, so it may go only after the census has copied them.
    DB_CT_DELETE_CT(ct);
    if (!ok) {
      fputs("Out of memory\n", stderr);
      census.release();
      result = -1;
      break;
    }
  }
  fclose(file);
  if (result < 0) return result;
  *names = census.names;
  *counts = census.counts;
  // The caller now owns both arrays and each name. There is no terminator, so this count is the
  // only length, and with no names both outputs are null.
  return census.count;
}

}  // extern "C"
