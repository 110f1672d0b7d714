// KPX generator: Markush definition blocks and in-line Markush texts.
#include "ct_kpx_internal.h"

#include <string.h>

#include <map>
#include <string>

namespace {

int blockFail() {
  UTL_ERROR_ADD_TRACE("dbCtKpxGenAMarkushDetail");
  return 0;
}

int writePart(CtTable *part) {
  KpxGenState &s = dbCtKpxSt();
  // A user value named FILE on an empty part stays a value: it is written in the part's block.
  if (!dbCtKpxGenerateCt(part)) return 0;
  if (s.mode != KpxGenNoAttr && s.mode != KpxGenNoAttrNoMapping) {
    KpxAttrSelection sel = {KpxAttrAll, ~0u, 0, s.partNoCoords, 1, 2};
    if (!dbCtKpxGenerateCtAttrs(part, sel)) return 0;
  }
  if (s.coordAcc != nullptr && part->atomCount > 0 && !dbCtExtractCoord(part, s.coordAcc)) return 0;
  return 1;
}

// The block of one definition; named: the named pass (unnamed definitions write nothing).
int block(MarkushDef *def, bool named) {
  KpxGenState &s = dbCtKpxSt();
  if (named && def->name == nullptr) return 1;
  s.nameSpace = nullptr;
  s.nameSpaceSet = 0;
  const bool inLine = def->name == nullptr;
  if (!dbCtKpxGenerateCat(inLine ? "{{" : "{")) return blockFail();
  if (def->nameSpace != nullptr && def->nameSpace->name != nullptr &&
      (!dbCtKpxGenerateCat("@") || !dbCtKpxGenerateCat(def->nameSpace->name) || !dbCtKpxGenerateCat(":")))
    return blockFail();
  if (!inLine && (!dbCtKpxGenerateCat(def->name) || !dbCtKpxGenerateCat(":"))) return blockFail();
  if (def->sourceText != nullptr) {
    if (def->sourceKind == MarkushSourceFile || def->sourceKind == MarkushSourceTable) {
      if (!dbCtKpxGenerateCat(def->sourceKind == MarkushSourceFile ? "@FILE=\"" : "@TABLE=\"") ||
          !dbCtKpxGenerateCat(def->sourceText) || !dbCtKpxGenerateCat("\""))
        return blockFail();
    }
  } else {
    for (int p = 0; p < def->partCount; ++p) {
      if (p > 0 && !dbCtKpxGenerateCat("|")) return blockFail();
      CtTable *part = def->parts[p];
      const size_t before = s.out.length;
      const int ok = part == nullptr || writePart(part);
      dbCtKpxReleaseWalk();
      if (!ok) return blockFail();
      // The reader refuses an empty part after a separator («{G:C|}»): a part that writes nothing
      // (one that held only a nested definition) gets an empty attribute block.
      if (p > 0 && s.out.length == before && !dbCtKpxGenerateCat("<>")) return blockFail();
    }
  }
  if (!dbCtKpxGenerateCat(inLine ? "}}" : "}")) return blockFail();
  return 1;
}

// Mode each cached in-line text was made in, by definition serial: a text is made again in that
// mode each time, and replaced when the definition's parts have changed since.
std::map<unsigned int, int> &inlineModes() {
  static UtlLifelong<std::map<unsigned int, int>> modes;
  return modes.object;
}

int inlineCb(void *item, void *arg) {
  int *changed = (int *)arg;
  MarkushDef *def = (MarkushDef *)item;
  if (def == nullptr || def->name != nullptr) return 1;
  KpxGenState &s = dbCtKpxSt();
  const int mode = s.mode;
  auto known = inlineModes().find(def->serial);
  if (def->inlineText != nullptr && known != inlineModes().end()) s.mode = known->second;
  dbCtKpxBufferStart();
  const int ok = block(def, false);
  s.mode = mode;
  if (!ok) {
    UTL_ERROR_ADD_TRACE("dbCtKpxGenInLine");
    dbCtKpxBufferDiscard();
    UTL_ERROR_CLEAR();
    return 1;
  }
  char *text = dbCtKpxBufferRelease();
  if (def->inlineText != nullptr && text != nullptr && strcmp(def->inlineText, text) == 0) {
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return 1;
  }
  UTL_DMEM_FREE(def->inlineText, __FILE__, __LINE__);
  def->inlineText = text;
  utlTryAlloc([&] { inlineModes()[def->serial] = known != inlineModes().end() ? known->second : mode; });
  ++*changed;
  return 1;
}

int namedCb(void *item, void *arg) {
  (void)arg;
  return block((MarkushDef *)item, true);
}

}  // namespace

int dbCtKpxGenInlineMarkushTexts(CtTable *ct) {
  // A text that holds another in-line text is made again once that one has changed.
  for (int round = 0; round < 8; ++round) {
    int changed = 0;
    DB_CT_TRAV_MARK(ct, inlineCb, &changed);
    if (changed == 0) break;
  }
  dbCtKpxReleaseWalk();
  UTL_ERROR_CLEAR();
  return 1;
}

int dbCtKpxGenMarkushesDetail(CtTable *ct) {
  const int ok = DB_CT_TRAV_MARK(ct, namedCb, nullptr);
  dbCtKpxReleaseWalk();
  if (!ok && !UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "MARKUSH_PASS", "dbCtKpxGenMarkushesDetail");
  return ok;
}

int dbCtKpxGenMarkushBlock(CtTable *ct, MarkushDef *def) {
  (void)ct;
  return block(def, false);
}

// The writer's copy of the core's BRACKET_ONLY test: user-flag names compare without case.
int dbCtKpxBracketOnly(const CtTable *ct) {
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute &a = ct->ctAttrs[i];
    if (a.type == CtCtUserFlag && a.secondValue.text != nullptr &&
        UTL_STR_CMP_NOCASE(a.secondValue.text, "BRACKET_ONLY") == 0)
      return 1;
  }
  return 0;
}

int dbCtExtractCoord(CtTable *ct, KpxGenCoordAcc *acc) {
  if (dbCtKpxBracketOnly(ct) || ct->atomCount == 0) return 1;
  double *points = nullptr;
  int count = 0;
  if (DB_CT_GET_CT_ATTR(ct, CtCtCoord2d, &points, &count) == 0 || points == nullptr) {
    if (!UTL_ERROR_IS_SET()) UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NO_ATTRIBUTES", "dbCtExtractCoord");
    UTL_ERROR_ADD_TRACE("dbCtExtractCoord");
    return 0;
  }
  if (count != ct->atomCount || acc->points == nullptr || acc->used + count > acc->capacity) {
    UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "Insufficient coordinates", "dbCtExtractCoord");
    return 0;
  }
  for (int i = 0; i < ct->atomCount; ++i) {
    const int pos = dbCtKpxOutputPosition(i);
    if (pos < 0) continue;
    double *to = acc->points + 3 * (size_t)(acc->used + pos);
    to[0] = points[3 * i];
    to[1] = points[3 * i + 1];
    to[2] = 0;
  }
  acc->used += ct->atomCount;
  return 1;
}
