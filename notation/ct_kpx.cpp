// KPX generator: entry points, the common driver and the settings.
#include "ct_kpx_internal.h"

#include <stdio.h>

#include "kpxchem/perception.h"

namespace {

// Picks the attribute block drive writes after the Markush pass. TopAll and TopStripped select
// with a full mask, TopMask narrows the selection to the caller's mask, and TopNone skips the
// block entirely.
enum TopBlock { TopAll, TopMask, TopStripped, TopNone };

// One entry point's settings for drive. mask is read only when top is TopMask, and a non-null acc
// turns on the coordinate steps.
struct DriveRequest {
  int mode;
  TopBlock top;
  unsigned int mask;
  const char *trace;
  KpxGenCoordAcc *acc;  // DB_CT_GET_KPX_COORD: points in output order, no coordinates in the text
};

bool isReaction(const CtTable *ct) {
  return ct->children != nullptr && DB_CT_RXN_IS_REACTION_CT(ct);
}

// The order maps of the CT itself survive the Markush pass, whose part walks build their own.
struct SavedMaps {
  std::vector<int> atomToPos, posToAtom, posToSerial;
  int id;
  int atomCount;
};

// Shared failure exit. It drops the partial text and resets the fields that are meant to last for
// one call, so the next call does not inherit them. It returns 0 so that callers can write "return
// fail(...)".
int fail(const char *trace) {
  KpxGenState &s = dbCtKpxSt();
  dbCtKpxReleaseWalk();
  dbCtKpxBufferDiscard();
  s.markushOverride = nullptr;
  s.coordAcc = nullptr;
  s.partNoCoords = 0;
  UTL_ERROR_ADD_TRACE(trace);
  return 0;
}

// Clears the flag for a part that has atoms but no BRACKET_ONLY flag and not one point per atom
// (the core's coordinate check, which this copy must agree with).
int bracketOrCoordCb(void *item, void *arg) {
  CtTable *part = (CtTable *)item;
  int *flag = (int *)arg;
  // Returning 1 keeps the traversal going. The flag is only ever cleared here, so one part without
  // a full set of points decides the result for all parts.
  if (part == nullptr || part->atomCount == 0 || dbCtKpxBracketOnly(part)) return 1;
  double *points = nullptr;
  int count = 0;
  if (DB_CT_GET_CT_ATTR(part, CtCtCoord2d, &points, &count) == 0 || points == nullptr || count != part->atomCount)
    *flag = 0;
  // Lacking coordinates is an answer here, not a failure, so an error left by the lookup must not
  // stay pending.
  UTL_ERROR_CLEAR();
  return 1;
}

// Steps common to every entry point; *text receives the text (nullptr when nothing was written).
int drive(CtTable *ct, const DriveRequest &req, char **text) {
  // The passes run in a fixed order over one shared state: in-line Markush texts, query texts, the
  // CT itself, the Markush details, then the attribute block. Each of the first three starts the
  // buffer anew; the later ones add to the text of the CT.
  KpxGenState &s = dbCtKpxSt();
  *text = nullptr;
  s.mode = req.mode;
  if (ct == nullptr) {
    s.markushOverride = nullptr;
    UTL_ERROR_ADD_TRACE(req.trace);
    return 0;
  }
  dbCtKpxBufferStart();
  dbCtKpxGenInlineMarkushTexts(ct);  // a missing in-line text is no failure
  dbCtKpxBufferStart();
  {
    // Query texts are written in full whatever the entry point asked for.
    const int mode = s.mode;
    s.mode = KpxGenFull;
    const int ok = dbCtKpxGenIsNotTexts(ct);
    // Restored before the result is tested, so a failed pass also leaves the requested mode in
    // place.
    s.mode = mode;
    if (!ok) return fail(req.trace);
  }
  dbCtKpxBufferStart();
  s.nameSpace = nullptr;
  s.nameSpaceSet = 0;
  s.childCount = ct->childCount;
  s.reactantCount = ct->reactantCount;
  s.isReaction = isReaction(ct);
  s.componentCounter = 0;

  // The tests below look at the pending error, so anything left by the earlier passes has to go
  // first.
  UTL_ERROR_CLEAR();
  if (!DB_CT_UTL_CHIRAL_CONVERT_ALL(ct, s.chiralityStyle, s.stereoStyle)) {
    // These two errors only cost the stereochemistry: a warning is printed and generation goes on.
    // Any other conversion error ends the call.
    if (!UTL_ERROR_IS("INVALID_CHIRALITY_SPECIFICATION") && !UTL_ERROR_IS("INVALID_STEREO_SPECIFICATION"))
      return fail(req.trace);
    fprintf(stderr, "WARNING:DB_CT_KPX_GENERATE ignoring invalid stereochemistry specification.\n");
    UTL_ERROR_CLEAR();
  }
  if (!dbCtKpxGenerateCt(ct)) return fail(req.trace);
  int partPoints = 0;
  if (req.acc != nullptr) {
    if (!dbCtExtractCoord(ct, req.acc)) return fail(req.trace);
    // Starts as true and is cleared by the callback, so a CT with no parts to object counts as
    // having all its points.
    partPoints = 1;
    if (!DB_CT_TRAV_MARK_CT(ct, bracketOrCoordCb, &partPoints)) {
      // A traversal can stop without naming a reason; a general error is set so that the caller
      // still finds one.
      if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "TRAVERSAL", "dbCtBracketOrCoordCb");
      return fail(req.trace);
    }
    // All or nothing: if a single part lacks points, the Markush pass gets no accumulator at all.
    // partNoCoords is set in both cases.
    s.coordAcc = partPoints ? req.acc : nullptr;
    s.partNoCoords = 1;
  }

  {
    SavedMaps saved;
    // Copying the three vectors allocates and may throw, so it runs under the guard, and a false
    // result becomes an ordinary failure.
    bool kept = utlGuardAlloc("dbCtKpxGenMarkushesDetail", false, [&] {
      saved = SavedMaps{s.atomToPos, s.posToAtom, s.posToSerial, s.mapCtId, s.walkAtomCount};
      return true;
    });
    if (!kept) return fail(req.trace);
    // The result is only tested after the maps are back, so the state describes ct again on both
    // paths. Swapping needs no allocation and so cannot fail at this point.
    const int ok = dbCtKpxGenMarkushesDetail(ct);
    s.coordAcc = nullptr;
    s.partNoCoords = 0;
    s.atomToPos.swap(saved.atomToPos);
    s.posToAtom.swap(saved.posToAtom);
    s.posToSerial.swap(saved.posToSerial);
    s.mapCtId = saved.id;
    s.walkAtomCount = saved.atomCount;
    if (!ok) {
      UTL_ERROR_ADD_TRACE("dbCtKpxGenMarkushesDetail");
      return fail(req.trace);
    }
  }

  if (req.top != TopNone) {
    // A compound CT (or one whose compound attributes went in a leading block) ends with the rest.
    const bool plainOnly = ct->kind == CtTypeCompound || s.compoundSwitch;
    // The mask is all ones unless the caller gave one. The fourth value is also true when points
    // are collected, because the coordinates then leave through the accumulator instead of the
    // text.
    KpxAttrSelection sel = {plainOnly ? KpxAttrPlainOnly : KpxAttrAll,
                            req.top == TopMask ? req.mask : ~0u,
                            req.top == TopStripped,
                            req.top == TopStripped || req.acc != nullptr,
                            1,
                            3};
    if (!dbCtKpxGenerateCtAttrs(ct, sel)) return fail(req.trace);
  }
  dbCtKpxReleaseWalk();
  s.markushOverride = nullptr;
  *text = dbCtKpxBufferRelease();
  return 1;
}

// The pointer refers to storage inside the shared state. Callers must not free it and should copy
// what they need before the next generation changes the map.
int *orderMap() {
  KpxGenState &s = dbCtKpxSt();
  return s.posToAtom.empty() ? nullptr : s.posToAtom.data();
}

}  // namespace

extern "C" {

// The result of drive can be ignored because drive sets text to nullptr before anything can fail.
KPX_API char *DB_CT_KPX_GENERATE(CtTable *ct) {
  char *text;
  drive(ct, {KpxGenFull, TopAll, 0, "DB_CT_KPX_GENERATE", nullptr}, &text);
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_WITH_ATTR(CtTable *ct, unsigned int mask) {
  char *text;
  drive(ct, {KpxGenFull, TopMask, mask, "DB_CT_KPX_GENERATE", nullptr}, &text);
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_W_ORDER(CtTable *ct, int **order) {
  if (order != nullptr) *order = nullptr;
  char *text;
  if (!drive(ct, {KpxGenFull, TopAll, 0, "DB_CT_KPX_GENERATE", nullptr}, &text)) return nullptr;
  // drive can succeed with no text written; this variant reports that as a failure and leaves
  // *order null.
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_KPX_GENERATE_W_ORDER");
    return nullptr;
  }
  if (order != nullptr) *order = orderMap();
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_STRIPPED(CtTable *ct) {
  char *text;
  drive(ct, {KpxGenStripped, TopStripped, 0, "DB_CT_KPX_GENERATE_STRIPPED", nullptr}, &text);
  return text;
}

KPX_API char *DB_CT_KPX_GEN_STRIP_W_ORDER(CtTable *ct, int **order) {
  if (order != nullptr) *order = nullptr;
  char *text;
  if (!drive(ct, {KpxGenStripped, TopStripped, 0, "DB_CT_KPX_GENERATE_STRIPPED", nullptr}, &text)) return nullptr;
  if (text == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_KPX_GEN_STRIP_W_ORDER");
    return nullptr;
  }
  if (order != nullptr) *order = orderMap();
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_POLYMER_FOR_CRC(CtTable *ct) {
  // Must be set before drive, which uses it during generation and resets it on success and failure
  // alike, so it holds for this call only.
  dbCtKpxSt().markushOverride = "M";
  char *text;
  drive(ct, {KpxGenStripped, TopNone, 0, "DB_CT_KPX_GENERATE_STRIPPED", nullptr}, &text);
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_NOATTR(CtTable *ct, int **order) {
  KpxGenState &s = dbCtKpxSt();
  // drive overwrites the shared mode, so the earlier value is kept here and put back once the text
  // is made.
  const int remembered = s.mode;
  if (order != nullptr) *order = nullptr;
  char *text;
  if (!drive(ct, {KpxGenNoAttr, TopNone, 0, "DB_CT_KPX_GENERATE", nullptr}, &text)) return nullptr;
  s.mode = remembered;
  if (order != nullptr) *order = orderMap();
  return text;
}

KPX_API char *DB_CT_KPX_GENERATE_NOATTR_NOMAPPING(CtTable *ct) {
  KpxGenState &s = dbCtKpxSt();
  const int remembered = s.mode;
  char *text;
  if (!drive(ct, {KpxGenNoAttrNoMapping, TopNone, 0, "DB_CT_KPX_GENERATE", nullptr}, &text)) return nullptr;
  s.mode = remembered;
  return text;
}

// Writes the block of a single Markush definition without going through drive, so the mode in
// force is the one already held in the shared state. An error pending on entry is printed and the
// call refused.
KPX_API char *DB_CT_KPX_GENERATE_MARKUSH_KPX(CtTable *ct, const char *nameSpace, const char *name) {
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: %s called with error already set.\n", "DB_CT_KPX_GENERATE_MARKUSH_KPX");
    return nullptr;
  }
  MarkushDef *def = DB_CT_GET_MARKUSH_BY_NAME(ct, nameSpace, name);
  // An unknown name yields an allocated empty string, which callers can tell apart from the
  // nullptr of a failure.
  if (def == nullptr) return UTL_DSTR_SAVE("", __FILE__, __LINE__);
  dbCtKpxBufferStart();
  dbCtKpxSt().nameSpace = nullptr;
  dbCtKpxSt().nameSpaceSet = 0;
  if (!dbCtKpxGenMarkushBlock(ct, def)) {
    dbCtKpxReleaseWalk();
    dbCtKpxBufferDiscard();
    UTL_ERROR_ADD_TRACE("DB_CT_KPX_GENERATE_MARKUSH_KPX");
    return nullptr;
  }
  dbCtKpxReleaseWalk();
  return dbCtKpxBufferRelease();
}

// The maps belong to the CT whose id was recorded last, so another CT gets 0 instead of a map that
// does not fit it. The array stays owned by the shared state.
KPX_API int DB_CT_KPX_INVERTED(CtTable *ct, int **out) {
  KpxGenState &s = dbCtKpxSt();
  if (ct == nullptr || out == nullptr || ct->id != s.mapCtId || s.atomToPos.empty()) return 0;
  *out = s.atomToPos.data();
  return 1;
}

KPX_API int DB_CT_KPX_REFINDEXES(CtTable *ct, int **out) {
  KpxGenState &s = dbCtKpxSt();
  if (ct == nullptr || out == nullptr || ct->id != s.mapCtId || s.posToSerial.empty()) return 0;
  *out = s.posToSerial.data();
  return 1;
}

// text and coords are required, count is optional. On success the caller takes over both the text
// and the points; with no atoms the points stay null and the count is 0.
KPX_API int DB_CT_GET_KPX_COORD_CNT(CtTable *ct, char **text, double **coords, int *count) {
  if (coords != nullptr) *coords = nullptr;
  if (count != nullptr) *count = 0;
  if (text == nullptr || coords == nullptr) return 0;
  KpxGenCoordAcc acc = {0, 0, nullptr};
  int atoms = 0;
  UTL_ERROR_CLEAR();  // before the points are allocated: their failure must stay pending
  if (ct != nullptr && DB_CT_UTL_ATOM_COUNTER(ct, &atoms) && atoms > 0) {
    // Three doubles per atom: 5 atoms give room for 15 values, while capacity counts points and is
    // set to 5.
    acc.points = (double *)UTL_DMEM_CALLOC((size_t)atoms * 3, sizeof(double), __FILE__, __LINE__);
    if (acc.points == nullptr) {
      UTL_ERROR_ADD_TRACE("DB_CT_GET_KPX_COORD");
      return 0;
    }
    acc.capacity = atoms;
  }
  char *out = nullptr;
  if (!drive(ct, {KpxGenFull, TopAll, 0, "DB_CT_KPX_GENERATE", &acc}, &out)) {
    // The error from drive is set aside while the points are freed, so that freeing cannot disturb
    // what the caller will read.
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(acc.points, __FILE__, __LINE__);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE("DB_CT_GET_KPX_COORD");
    return 0;
  }
  *text = out;
  *coords = acc.points;
  if (count != nullptr) *count = acc.used;
  return 1;
}

KPX_API int DB_CT_GET_KPX_COORD(CtTable *ct, char **text, double **coords) {
  return DB_CT_GET_KPX_COORD_CNT(ct, text, coords, nullptr);
}

KPX_API int DB_CT_KPX_SET_CHIRALITY_TYPE(int a, int b) {
  dbCtKpxSt().chiralityStyle = a;
  dbCtKpxSt().stereoStyle = b;
  return a;
}

// Returns the previous precision, so a caller can restore it later; the other setters return the
// value passed in. Values end up within 1 to 6: 0 gives 3, 4 stays 4 and 9 becomes 6.
KPX_API int DB_CT_KPX_COORD3D_PREC(int n) {
  KpxGenState &s = dbCtKpxSt();
  const int previous = s.coord3dPrecision;
  s.coord3dPrecision = n <= 0 ? 3 : n > 6 ? 6 : n;
  return previous;
}

KPX_API int DB_CT_KPX_SET_DEFAULT_COVER(int cover, int nonCovering) {
  dbCtKpxSt().defaultCover = cover;
  dbCtKpxSt().defaultNonCovering = nonCovering;
  return cover;
}

// The switch stays on across calls. While it is nonzero, drive limits the closing attribute block
// to the plain attributes for every kind of CT, as it does for a compound.
KPX_API int DB_CT_KPX_GEN_COMPOUND(int on) {
  dbCtKpxSt().compoundSwitch = on;
  return on;
}

}  // extern "C"
