/* KPX reader: curly Markush blocks and angle CT attribute blocks.
 *
 * This version reads namespace switches and the plain items of attribute
 * blocks (name, registry and reaction ids, user flags and values); Markush
 * definitions, in-line macros and the list, coordinate, occurrence and
 * private-data items are refused until their readers exist. */
#include <string.h>
#include <strings.h>

#include "notation/im_kpx_internal.h"

namespace {

/* A block this version cannot read: a core-style failure, never a success. */
int refuseBlock(const char *what) {
  UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "NOT_IMPLEMENTED", "dbImMarkush");
  UTL_ERROR_SET_MESSAGE(what);
  return dbImTrace("dbImMarkush");
}

const char *readNameSpaceName(const char *p, std::string &name) {
  const char *start = p;
  if (*p == '"' || *p == '\'') {
    const char *close = strchr(p + 1, *p);
    if (close == NULL) return NULL;
    p = close + 1;
  } else {
    while (*p && *p != ':' && *p != '}') ++p;
  }
  name.assign(start, (size_t)(p - start));
  return p;
}

int markCompound(CtTable *ct, int id, int compound) {
  if (id == 0) return 0;
  if (compound && !DB_CT_SET_COMPOUND_ATTR(ct, id)) return 0;
  return 1;
}

/* Text of a user value named FILE: quoted, or up to ";" or ">". */
int readFileValue(std::string &value) {
  KpxParserState &s = dbImSt();
  if (*s.cur == '"' || *s.cur == '\'') return dbImString(value);
  const char *p = s.cur;
  while (*p && *p != ';' && *p != '>') ++p;
  value.assign(s.cur, (size_t)(p - s.cur));
  s.cur = p;
  return 1;
}

/* Fast modes: only a user value named QMV is kept. */
int fastCtAttrs(CtTable *ct, int compound) {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  while (*p && *p != '>') {
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == NULL) {
        s.cur = p + strlen(p);
        return dbImFail("Non-terminated quoted string detected");
      }
      p = q;
      continue;
    }
    if (strncasecmp(p, "QMV=", 4) == 0) {
      s.cur = p + 4;
      std::string value;
      if (!dbImString(value)) return 0;
      int id = DB_CT_SET_CT_ATTR(ct, CtCtUserValue, value.c_str(), "QMV");
      if (!markCompound(ct, id, compound)) return dbImTrace("dbImCtAttrs");
      p = s.cur;
      continue;
    }
    ++p;
  }
  s.cur = p;
  if (*p != '>') return dbImFail("Expected a close-angle bracket (>)");
  ++s.cur;
  return 1;
}

}  // namespace

int dbImPredefineMarkush() {
  /* Definitions are refused where they stand (dbImMarkush), so there is
   * nothing to create ahead of the chains yet. */
  return 1;
}

int dbImMarkush(KpxComponentContext *ctx, int *inlineAtom) {
  KpxParserState &s = dbImSt();
  (void)ctx;
  if (inlineAtom != NULL) *inlineAtom = 0;
  while (*s.cur == '{') {
    dbImDropNameSpace();
    if (s.cur[1] == '{') {
      if (s.cur[2] == '@') return dbImFail("In-line Markushes do not accept nameSpace name.");
      return refuseBlock("In-line Markush definitions are not read yet");
    }
    if (s.cur[1] == '@') {
      std::string name;
      const char *p = readNameSpaceName(s.cur + 2, name);
      if (p == NULL) {
        s.cur += strlen(s.cur);
        return dbImFail("Non-terminated quoted string detected");
      }
      if (*p == '}') {
        if (!name.empty()) {
          s.nameSpace = name;
          s.hasNameSpace = 1;
        }
        s.cur = p + 1;
        return 1;
      }
      if (*p != ':') {
        s.cur = p;
        return dbImFail("Name space name must be followed by one of ':}' . ");
      }
    }
    return refuseBlock("Markush definitions are not read yet");
  }
  return 1;
}

int dbImCtAttrs(CtTable *ct, int compound) {
  KpxParserState &s = dbImSt();
  if (s.fastMode) return fastCtAttrs(ct, compound);
  for (int item = 0;; ++item) {
    if (item > 0 && *s.cur != ';' && *s.cur != '>') {
      if (*s.cur == '\0') return dbImFail("Expected a close-angle bracket (>)");
      return dbImFail("Expected one of: ;> after a connection table attribute");
    }
    while (*s.cur == ';') ++s.cur;
    if (*s.cur == '>') {
      ++s.cur;
      return 1;
    }
    if (*s.cur == '\0') return dbImFail("Expected a close-angle bracket (>)");
    std::string name;
    if (!dbImIdentifier(name)) return dbImFail("Expected a Connection Table attribute");
    int listOp = s.cur[0] == ':' && s.cur[1] == '=';
    int privOp = s.cur[0] == '^' && s.cur[1] == '=';
    if (name == "NAME" || name == "REGID" || name == "RXNID") {
      if (*s.cur != '=') return dbImFail("Expected an '=' ");
      ++s.cur;
      std::string value;
      if (!dbImString(value)) return 0;
      int id = 0;
      if (name == "NAME") {
        if (value.empty()) return dbImFail("Expected a name for the compound");
        id = DB_CT_SET_CT_ATTR(ct, CtCtName, value.c_str());
        if (!markCompound(ct, id, compound)) return dbImTrace("dbImCtAttrs");
      } else if (name == "REGID") {
        CtTable *target = (s.reaction || s.predefining) ? ct : s.result;
        if (DB_CT_CT_ATTR_EXISTS(target, CtCtRegId)) return dbImFail("Registration Id (Regid=) specified twice");
        if (value.empty()) return dbImFail("Expected a registration identifier");
        id = DB_CT_SET_CT_ATTR(target, CtCtRegId, value.c_str());
        if (!markCompound(target, id, !s.predefining)) return dbImTrace("dbImCtAttrs");
      } else {
        if (!s.reaction) return dbImFail("Reaction Id (rxnid=) allowed only for reactions");
        if (DB_CT_CT_ATTR_EXISTS(ct, CtCtRxnId)) return dbImFail("Reaction Id (rxnid=) specified twice");
        if (value.empty()) return dbImFail("Expected a reaction identifier");
        id = DB_CT_SET_CT_ATTR(ct, CtCtRxnId, value.c_str());
        if (!markCompound(ct, id, 1)) return dbImTrace("dbImCtAttrs");
      }
      continue;
    }
    if (name == "COORD2D" || name == "COORD3D") {
      if (*s.cur != '=') return dbImFail("Expected an '=' ");
      if (compound) return dbImFail("Coordinates not allowed as compound attr.");
      return dbImFail("Unsupported ct attribute type.");
    }
    if (name == "OCCURS" || name == "V" || name == "REPEAT_TOTAL" || name == "OFFSET2D") {
      if (*s.cur != '=') return dbImFail("Expected an '=' ");
      return dbImFail("Unsupported ct attribute type.");
    }
    if (name == "WEDGE_UP" || name == "WEDGE_DOWN" || name == "WEDGE_EITHER" || name == "SLASH_BOND" ||
        name == "DATIVE_BOND" || name == "DCHARGE") {
      if (*s.cur != '=' && !listOp) return dbImFail("Expected ':='");
      return dbImFail("Unsupported ct attribute type.");
    }
    /* User lists and private data come with the list readers. */
    if (listOp || privOp) return dbImFail("Unsupported ct attribute type.");
    int id;
    if (*s.cur == '=') {
      ++s.cur;
      std::string value;
      if (name == "FILE" ? !readFileValue(value) : !dbImString(value)) return 0;
      id = DB_CT_SET_CT_ATTR(ct, CtCtUserValue, value.c_str(), name.c_str());
    } else {
      id = DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 1, name.c_str());
    }
    if (!markCompound(ct, id, compound)) return dbImTrace("dbImCtAttrs");
  }
}
