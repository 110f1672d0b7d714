// Layout templates (the "coord2D.defs" file and client templates) and the
// settings of the layout: post-processing cut-off, exempted element.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ct_2d_internal.h"
#include "kpxchem/notation.h"
#include "kpxchem/structure_tools.h"
#include "rarozoduz_cxx.h"

namespace {

// Keeps the layout templates as one linked chain, client templates first and file templates behind
// them, together with two layout settings. The file is read on first demand; each usable record is
// turned into a drawing of two numbers per atom and a compiled search pattern. File templates live
// in an array that can move when it grows, so the chain has to be relinked whenever that array is
// emptied or refilled. Client templates are allocated singly, survive a reload of the file, and
// are told from file templates by address.
struct TemplateList {
  Coord2dTemplate *fileTemplates = nullptr;  // array, grown by 30
  int fileCount = 0;
  int fileCapacity = 0;
  Coord2dTemplate *users = nullptr;  // newest first; the last one links to the file templates
  bool loaded = false;
  int ppCutoff = -1;
  int dontShorten = 0;
};

UtlLifelong<TemplateList> gList;

void releaseTemplate(Coord2dTemplate &t) {
  DB_SRCH2_CLOSE_PATTERN(t.pattern);
  DB_CT_DELETE_CT(t.ct);
  UTL_DMEM_FREE(t.drawing, __FILE__, __LINE__);
  t = Coord2dTemplate{};
}

// Tests against the capacity, not the count, so that a link into the array is still recognised
// after loadFile has set the count to 0. Without this relink would run past the last client
// template.
bool inFileArray(const Coord2dTemplate *t) {
  const TemplateList &l = gList.object;
  return t != nullptr && t >= l.fileTemplates && t < l.fileTemplates + l.fileCapacity;
}

Coord2dTemplate *fileHead() { return gList.object.fileCount > 0 ? gList.object.fileTemplates : nullptr; }

// Chains the file templates in file order behind the user templates.
void relink() {
  TemplateList &l = gList.object;
  for (int i = 0; i < l.fileCount; ++i)
    l.fileTemplates[i].next = i + 1 < l.fileCount ? &l.fileTemplates[i + 1] : nullptr;
  // Only the last client template is changed: it is the one whose link is empty or leads into the
  // array.
  for (Coord2dTemplate *u = l.users; u != nullptr; u = u->next)
    if (u->next == nullptr || inFileArray(u->next)) {
      u->next = fileHead();
      break;
    }
}

bool isUser(const Coord2dTemplate *t) {
  for (Coord2dTemplate *u = gList.object.users; u != nullptr && !inFileArray(u); u = u->next)
    if (u == t) return true;
  return false;
}

int recordFail(const char *format, const char *line) {
  if (format != nullptr) fprintf(stderr, format, line);
  // A bad record is skipped so that the records after it still load.
  UTL_ERROR_CLEAR();
  return 1;
}

// Called once per record of the file. Returning 0 stops the load and is kept for failed
// allocations; a record that cannot be used is skipped with 1.
int readRecord(char *line, void *) {
  TemplateList &l = gList.object;
  if (l.fileCount == l.fileCapacity) {
    void *grown = UTL_DMEM_RECALLOC(l.fileTemplates, sizeof(Coord2dTemplate) * l.fileCapacity,
                                    sizeof(Coord2dTemplate) * 30, __FILE__, __LINE__);
    if (grown == nullptr) {
      UTL_ERROR_ADD_TRACE("dbCtCoordReadTableElem");
      return 0;
    }
    l.fileTemplates = (Coord2dTemplate *)grown;
    l.fileCapacity += 30;
  }
  CtTable *ct = DB_IMPORT_KPX(line);
  if (ct == nullptr) {
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) {
      UTL_ERROR_ADD_TRACE("dbCtCoordReadTableElem");
      return 0;
    }
    return recordFail(nullptr, line);
  }
  int counted = 0;
  for (int a = 0; a < ct->atomCount; ++a)
    if (ct->atoms[a].cover == CtCoverN && !ct->atoms[a].nonCovering) ++counted;
  double *points = nullptr;
  int count = 0;
  if (DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d) <= 0) {
    DB_CT_DELETE_CT(ct);
    return recordFail("Coordinates not found in line: %s\n", line);
  }
  if (!DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count) || points == nullptr || count != ct->atomCount) {
    DB_CT_DELETE_CT(ct);
    return recordFail("Invalid Coordinate string found in line: %s\n", line);
  }
  // Only x and y of each x, y, z triple are kept. The two extra doubles keep the request above
  // zero for a CT without atoms.
  double *drawing = (double *)UTL_DMEM_CALLOC((size_t)(2 * count + 2), sizeof(double), __FILE__, __LINE__);
  if (drawing == nullptr) {
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_ADD_TRACE("dbCtCoordReadTableElem");
    return 0;
  }
  for (int a = 0; a < count; ++a) {
    drawing[2 * a] = points[3 * a];
    drawing[2 * a + 1] = points[3 * a + 1];
  }
  DB_CT_UTL_DELETE_CT_ATTR(ct, CtCtCoord2d);
  Coord2dTemplate t{ct, drawing, counted, nullptr, nullptr, 0};
  // Compiled now, so that layouts after the load allocate nothing for it.
  if (dbCt2dTemplatePattern(&t) == nullptr) {
    // The cleanup is bracketed so that the error of the failed compile is still there for the test
    // below.
    UTL_ERROR_PUSH();
    releaseTemplate(t);
    UTL_ERROR_POP();
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) {
      UTL_ERROR_ADD_TRACE("dbCtCoordReadTableElem");
      return 0;
    }
    return recordFail(nullptr, line);
  }
  l.fileTemplates[l.fileCount++] = t;
  return 1;
}

int loadFile(const char *path) {
  TemplateList &l = gList.object;
  for (int i = 0; i < l.fileCount; ++i) releaseTemplate(l.fileTemplates[i]);
  l.fileCount = 0;
  l.loaded = false;
  // Cuts the client chain off from the old array before reading starts. Growing the array may move
  // it, and a link to the old address would then no longer be recognised by inFileArray.
  relink();
  // Succeeds without file templates and leaves loaded false, so the next request for templates
  // comes through here again.
  if (DB_CT_LOAD_DEF_SOURCE_IS_ORACLE()) return 1;
  const char *file = path != nullptr && path[0] != '\0' ? path : UTL_TABLES_FILESPEC("coord2D.defs");
  if (file == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_2D_COORD_INIT");
    return 0;
  }
  char *copy = (char *)UTL_DMEM_ALLOC(strlen(file) + 1, __FILE__, __LINE__);
  if (copy == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_2D_COORD_INIT");
    return 0;
  }
  strcpy(copy, file);
  int read = DB_CT_LOAD_DEF_FILE(copy, nullptr, 1, readRecord);
  // A result of 0 alone is not a failure; an error must be pending too. Records read before a
  // failure are released, so a half-read file never stays in the chain.
  if (read == 0 && UTL_ERROR_IS_SET()) {
    if (UTL_ERROR_IS("OPEN_FAILED")) fprintf(stderr, "Failed to open file %s dbCtCoordReadTable\n", copy);
    UTL_DMEM_FREE(copy, __FILE__, __LINE__);
    UTL_ERROR_ADD_TRACE("dbCtCoordReadTable");
    UTL_ERROR_ADD_TRACE("DB_CT_2D_COORD_INIT");
    for (int i = 0; i < l.fileCount; ++i) releaseTemplate(l.fileTemplates[i]);
    l.fileCount = 0;
    relink();
    return 0;
  }
  UTL_DMEM_FREE(copy, __FILE__, __LINE__);
  relink();
  l.loaded = true;
  return 1;
}

}  // namespace

// The flag is needed because a null result can also mean that the load worked and there are no
// templates.
Coord2dTemplate *dbCt2dTemplates(bool *failed) {
  TemplateList &l = gList.object;
  *failed = false;
  if (!l.loaded && !loadFile(nullptr)) {
    *failed = true;
    return nullptr;
  }
  return l.users != nullptr ? l.users : fileHead();
}

DbSrch2SrchCtrl dbCt2dSearchCtrl(int hitMode, bool covering) {
  DbSrch2SrchCtrl ctrl;
  memset(&ctrl, 0, sizeof(ctrl));
  ctrl.hitMode = hitMode;
  ctrl.stereoMode = 1;  // the non-isomeric form
  ctrl.markCovered = covering ? 1 : 0;
  ctrl.maxHits = covering ? 1 : 0;
  ctrl.genericMatching = 1;
  ctrl.markushExpansion = 2;
  return ctrl;
}

DbSrch2Pattern *dbCt2dTemplatePattern(Coord2dTemplate *t) {
  if (t->pattern != nullptr) return t->pattern;
  DbSrch2SrchCtrl ctrl = dbCt2dSearchCtrl(DbSrch2HitsSymmetryChecked, true);
  // A failed compile leaves the pattern null, so a later call tries again instead of returning a
  // broken one.
  if (!DB_SRCH2_OPEN_PATTERN(t->ct, &ctrl, &t->pattern)) {
    t->pattern = nullptr;
    return nullptr;
  }
  return t->pattern;
}

int dbCt2dPpCutoff() {
  TemplateList &l = gList.object;
  // Here -1 means not read yet. The environment variable is then taken, or 300 without it; text
  // that is not a number becomes 0 through atoi. Setting the cut-off to -1 makes the next call
  // read the variable again.
  if (l.ppCutoff == -1) {
    const char *value = getenv("OLVANA_PP_COUNT");
    l.ppCutoff = value != nullptr ? atoi(value) : 300;
  }
  return l.ppCutoff;
}

int dbCt2dDontShorten() { return gList.object.dontShorten; }

extern "C" {

KPX_API int DB_CT_2D_COORD_INIT(const char *path) { return loadFile(path); }

// On success the template takes over ct, and removing the template deletes it. On failure ct stays
// with the caller. The returned handle is the address of the template.
KPX_API void *DB_CT_2D_ADD_USER_CT(CtTable *ct) {
  TemplateList &l = gList.object;
  double *points = nullptr;
  int count = 0;
  if (ct == nullptr || DB_CT_CT_ATTR_EXISTS(ct, CtCtCoord2d) <= 0 ||
      !DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count) || points == nullptr || count <= 0) {
    UTL_ERROR_SET("DB_CT", "2D", "FATAL", "NO-2D-COORDINATES-IN-CT", "DB_CT_2D_ADD_USER_CT");
    UTL_ERROR_ADD_TRACE("DB_CT_2D_ADD_USER_CT");
    return nullptr;
  }
  if (!l.loaded && !loadFile(nullptr)) {
    UTL_ERROR_ADD_TRACE("DB_CT_2D_ADD_USER_CT");
    return nullptr;
  }
  Coord2dTemplate *t = (Coord2dTemplate *)UTL_DMEM_CALLOC(1, sizeof(Coord2dTemplate), __FILE__, __LINE__);
  double *drawing = (double *)UTL_DMEM_CALLOC((size_t)(2 * count + 2), sizeof(double), __FILE__, __LINE__);
  if (t == nullptr || drawing == nullptr) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(t, __FILE__, __LINE__);
    UTL_DMEM_FREE(drawing, __FILE__, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_2D_ADD_USER_CT");
    return nullptr;
  }
  double mx = 0, my = 0;
  for (int a = 0; a < count; ++a) {
    mx += points[3 * a];
    my += points[3 * a + 1];
  }
  // The drawing is shifted so that its mean lies at the origin: x values 0, 1 and 2 become -1, 0
  // and 1. The count was tested above, so this does not divide by zero.
  mx /= count;
  my /= count;
  for (int a = 0; a < count; ++a) {
    drawing[2 * a] = points[3 * a] - mx;
    drawing[2 * a + 1] = points[3 * a + 1] - my;
  }
  *t = Coord2dTemplate{ct, drawing, 0, nullptr, nullptr, 0};
  if (dbCt2dTemplatePattern(t) == nullptr) {
    UTL_ERROR_PUSH();
    DB_SRCH2_CLOSE_PATTERN(t->pattern);
    UTL_DMEM_FREE(t, __FILE__, __LINE__);
    UTL_DMEM_FREE(drawing, __FILE__, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_2D_ADD_USER_CT");
    return nullptr;
  }
  t->next = l.users != nullptr ? l.users : fileHead();
  l.users = t;
  return t;
}

KPX_API void DB_CT_2D_REMOVE_USER_CT(void *handle) {
  TemplateList &l = gList.object;
  // The handle is looked up by address before it is used, so one that is not in the client list is
  // ignored.
  if (handle == nullptr || l.users == nullptr || !isUser((Coord2dTemplate *)handle)) return;
  Coord2dTemplate *t = (Coord2dTemplate *)handle;
  if (l.users == t) {
    // When the last client template goes, the head becomes null instead of leading into the file
    // array. A non-null head must mean that client templates exist.
    l.users = t->next == nullptr || inFileArray(t->next) ? nullptr : t->next;
  } else {
    for (Coord2dTemplate *u = l.users; u != nullptr && !inFileArray(u); u = u->next)
      if (u->next == t) {
        u->next = t->next;
        break;
      }
  }
  releaseTemplate(*t);
  UTL_DMEM_FREE(t, __FILE__, __LINE__);
}

KPX_API int DB_CT_2D_SET_PP_COUNT(int n) {
  // Gives back the raw setting, which is -1 while the default has not been read yet. Passing that
  // value back restores the unread state.
  int old = gList.object.ppCutoff;
  gList.object.ppCutoff = n;
  return old;
}

// Zero or less clears the exemption. Unlike the cut-off call, this one returns its argument and
// not the previous setting.
KPX_API int DB_CT_2D_COORD_DONT_SHORTEN(int z) {
  gList.object.dontShorten = z > 0 ? z : 0;
  return z;
}

}  // extern "C"
