// KPX reader: curly Markush blocks (named definitions with their parts or
// file and table sources, namespace switches, in-line macros) and angle CT
// attribute blocks. Named definitions are created by a pre-pass over the
// whole text, so references may stand before their definitions; the chain
// readers step over them afterwards.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "im_kpx_internal.h"
#include "kpxchem/perception/ct_wedge.h"

namespace {

const char kNsFollow[] = "Name space name must be followed by one of ':}' . ";

// A quote from p on that is not closed: the error stands at the end of the
// text. Returns 0.
int failUnclosedQuote(const char *p) {
  dbImSt().cur = p + strlen(p);
  return dbImFail("Non-terminated quoted string detected");
}

// The "}" that closes the block opening at p (nested braces counted, quoted
// strings as units); nullptr when there is none.
const char *matchingBrace(const char *p) {
  int depth = 0;
  if (p[0] == '{' && p[1] == '@') {
    // A namespace name runs to ":" or "}" and may hold a "{" of its own, which opens nothing.
    std::string name;
    const char *q = dbImReadNameSpaceName(p + 2, name);
    if (q == nullptr) return nullptr;
    depth = 1;
    p = q;
  }
  while (*p) {
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) return nullptr;
      p = q;
      continue;
    }
    if (*p == '{') ++depth;
    else if (*p == '}' && --depth == 0) return p;
    ++p;
  }
  return nullptr;
}

// Releases an occurrence chain that no attribute took.
void freeOccurs(CtOccursNode *node) {
  while (node != nullptr) {
    CtOccursNode *next = node->next;
    if (node->kind == CtOccursValueList && node->payload != nullptr)
      UTL_DMEM_FREE(((CtOccursValues *)node->payload)->values, __FILE__, __LINE__);
    UTL_DMEM_FREE(node->payload, __FILE__, __LINE__);
    UTL_DMEM_FREE(node, __FILE__, __LINE__);
    node = next;
  }
}

int markCompound(CtTable *ct, int id, int compound) {
  if (id == 0) return 0;
  if (compound && !DB_CT_SET_COMPOUND_ATTR(ct, id)) return 0;
  return 1;
}

// ---- Markush blocks ------------------------------------------------------------

// A definition name read as an atom name: false when it is no Markush
// reference name (element, Any, Hev, Lp, Ev, R, Rx, X or attachment group);
// with a namespace every name is one.
int readDefName(std::string &name, bool inNameSpace, bool *isReference) {
  int cls = 0, value = 0;
  std::string_view text;
  if (!dbImReadAtomName(inNameSpace, &cls, &value, text)) return 0;
  name.assign(text.data(), text.size());
  *isReference = inNameSpace || cls == CtAtomMarkushRef;
  return 1;
}

// A regular file that can be opened for reading; opened without blocking so
// that a pipe or device named in a text cannot stall the reader.
bool readableFile(const char *name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return ok;
}

// "@FILE=" and "@TABLE=" bodies, the cursor on "@". The file name goes
// through the base library's expansion, which expands only a leading "~/"
// (no shell, no environment variables).
int readSource(MarkushDef *def, bool *isSource) {
  KpxParserState &s = dbImSt();
  *isSource = false;
  ++s.cur;
  std::string word;
  if (!dbImIdentifier(word)) return dbImFail("Expected an identifier after the Markush @ directive");
  if (word == "FILE") {
    if (*s.cur != '=') return dbImFail("Expected a '=' after the Markush @FILE directive");
    ++s.cur;
    std::string name;
    if (*s.cur == '"' || *s.cur == '\'') {
      if (!dbImString(name)) return 0;
    } else {
      const char *p = s.cur;
      while (*p && *p != ';' && *p != '>' && *p != '}') ++p;
      name.assign(s.cur, (size_t)(p - s.cur));
      s.cur = p;
    }
    if (name.empty()) return dbImFail("Expected a filename after @FILE= directive");
    const char *expanded = UTL_FILE_FEXPAND(name.c_str());
    if (expanded != nullptr) name = expanded;
    if (!readableFile(name.c_str())) return dbImFailf("File %s is not readable.", name.c_str());
    if (!DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrFile, name.c_str())) return dbImTrace("dbImMarkush");
    *isSource = true;
    return 1;
  }
  if (word == "TABLE") {
    if (*s.cur != '=') return dbImFail("Expected a '=' after the Markush @TABLE directive");
    ++s.cur;
    std::string text;
    if (!dbImString(text)) return 0;
    if (text.empty()) return dbImFail("Expected a SELECT Statement after @TABLE= directive");
    if (!DB_CT_SET_MARKUSH_DEF_ATTR(def, MarkushAttrTable, text.c_str())) return dbImTrace("dbImMarkush");
    *isSource = true;
    return 1;
  }
  return 1;  // another word is stepped over; the parts follow it
}

// One part of a definition: leading definition blocks, a chain, an optional
// attribute block. The part is appended to def; on failure it is deleted.
int readPart(MarkushDef *def) {
  KpxParserState &s = dbImSt();
  dbImDropNameSpace();
  CtTable *part = dbImNewCt(s.cur);
  if (part == nullptr) {
    UTL_ERROR_ADD_TRACE("dbImMarkushDefItem");
    return dbImTrace("dbImKpx");
  }
  KpxComponentContext ctx;
  ctx.ct = part;
  ctx.base = 0;
  ctx.atomCount = 0;
  int ok = 1;
  while (ok && *s.cur == '{' && s.cur[1] != '{') ok = dbImMarkush(&ctx, nullptr);
  if (ok && (dbImIsUpper(*s.cur) || (s.cur[0] == '{' && s.cur[1] == '{'))) {
    int atom = dbImAtom(&ctx);
    ok = atom != 0 && dbImChain(&ctx, atom);
  }
  if (ok && !DB_CT_SET_CT_ATTR(part, CtCtParent, s.result)) ok = 0;
  if (ok && *s.cur == '<') {
    int before = s.compAtomsBefore;
    s.compAtomsBefore = 0;
    ++s.cur;
    ok = dbImCtAttrs(part, 0);
    s.compAtomsBefore = before;
  }
  if (ok && DB_CT_CREATE_MARKUSH_PART(def, part) == 0) ok = 0;
  if (!ok) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(part);
    UTL_ERROR_POP();
    if (s.message == nullptr) UTL_ERROR_ADD_TRACE("dbImMarkushDefItem");
    return dbImTrace("dbImKpx");
  }
  return 1;
}

// The parts of a body up to the "}" that ends them.
int readParts(MarkushDef *def) {
  KpxParserState &s = dbImSt();
  if (*s.cur == '}') return 1;  // «{G1:}»: no parts
  std::string savedNameSpace = s.nameSpace;
  int hadNameSpace = s.hasNameSpace;
  int ok = 1;
  for (;;) {
    if (!readPart(def)) {
      ok = 0;
      break;
    }
    char c = *s.cur;
    if (c != ',' && c != '|' && c != '}') {
      ok = dbImFail("Expected one of ,|}");
      break;
    }
    char before = s.cur > s.text ? s.cur[-1] : '\0';
    if (before == ',' || before == '|') {
      // The part just read was empty and followed a separator.
      ok = dbImFail(before == ',' ? "Unexpected ',' character." : "Unexpected '|' character.");
      break;
    }
    if (c == '}') break;
    ++s.cur;
  }
  s.nameSpace = savedNameSpace;
  s.hasNameSpace = hadNameSpace;
  return ok;
}

// One block at the cursor ("{"). *again is set when a further adjacent
// block may be read; *switched after a namespace switch.
int readBlock(KpxComponentContext *ctx, int *inlineAtom, bool *again, bool *switched) {
  KpxParserState &s = dbImSt();
  *again = false;
  *switched = false;
  dbImDropNameSpace();
  bool isInline = s.cur[1] == '{';
  std::string nsName;
  bool hasNs = false;
  const char *blockStart = s.cur;
  if (isInline) {
    if (s.cur[2] == '@') return dbImFail("In-line Markushes do not accept nameSpace name.");
    s.cur += 2;
  } else {
    if (s.cur[1] == '@') {
      const char *p = dbImReadNameSpaceName(s.cur + 2, nsName);
      if (p == nullptr) return failUnclosedQuote(s.cur);
      if (*p == '}') {
        dbImSetNameSpace(nsName);
        s.cur = p + 1;
        *switched = true;
        return 1;
      }
      if (*p != ':') {
        s.cur = p;
        return dbImFail(kNsFollow);
      }
      hasNs = !nsName.empty();
      s.cur = p + 1;
    } else {
      ++s.cur;
    }
    if (!s.predefining) {
      // Created by the pre-pass: step over it.
      const char *end = matchingBrace(blockStart);
      if (end == nullptr) {
        s.cur = blockStart;
        return dbImFail("Markush definitions must be terminated with '}'");
      }
      s.cur = end + 1;
      *again = true;
      return 1;
    }
  }
  std::string name;
  if (!isInline) {
    bool isReference = true;
    if (!readDefName(name, hasNs, &isReference)) return 0;
    if (!isReference) {
      --s.cur;
      return dbImFail("Markush/Macro name conflicts with an element, Any, Lone Pair, or an R- or X-group");
    }
    if (*s.cur != ':') return dbImFail("Expected a ':' after the Markush/Macro atom name");
    ++s.cur;
  }
  MarkushNamespace *ns = DB_CT_CREATE_NAMESPACE(s.result, hasNs ? nsName.c_str() : nullptr);
  if (ns == nullptr) return dbImTrace("dbImMarkush");
  MarkushDef *def = DB_CT_CREATE_MARKUSH_DEF(ns, s.result, isInline ? nullptr : name.c_str());
  if (def == nullptr) {
    // The namespace already holds this name: two definitions of one name in
    // one text are refused, with an error to say so.
    if (!UTL_ERROR_IS_SET()) {
      UTL_ERROR_SET("DB_CT", "KPX", "ERROR", "DUPLICATE_MARKUSH_NAME", "dbImMarkush");
      UTL_ERROR_SET_MESSAGE(name.c_str());
    }
    return dbImTrace("dbImMarkush");
  }
  bool isSource = false;
  if (!isInline && *s.cur == '@' && !readSource(def, &isSource)) return 0;
  if (!isSource) {
    if (s.depth >= KPX_MAX_DEPTH) return dbImFail("Markush definitions nested too deeply");
    ++s.depth;
    int ok = readParts(def);
    --s.depth;
    if (!ok) return 0;
  }
  if (*s.cur != '}' || (isInline && s.cur[1] != '}'))
    return dbImFail("Expected a '}' after the Markush/Macro definition");
  s.cur += isInline ? 2 : 1;
  if (isInline) {
    int atom = DB_CT_CREATE_INLINE_MARKUSH(ctx->ct, def);
    if (atom == 0) return dbImTrace("dbImMarkush");
    if (inlineAtom != nullptr) *inlineAtom = atom;
    return 1;
  }
  *again = true;
  return 1;
}

// ---- CT attribute block ------------------------------------------------------------

// Atoms of ct that the current block's ids count from: the component's
// atoms before it for the result CT and its children, none for a Markush
// part or IS=/NOT= query (a CT of its own).
int blockBase(CtTable *ct) {
  KpxParserState &s = dbImSt();
  if (ct == s.result) return s.compAtomsBefore;
  for (int c = 0; s.result != nullptr && c < s.result->childCount; ++c)
    if (s.result->children[c] == ct) return s.compAtomsBefore;
  return 0;
}

// The type an item name (upper-cased) stands for under the operator op
// (CtAttrKpxOp): a stored type whose keyword the reader knows, else the
// type written under its own name with that operator (user list, private
// data, user value or user flag).
int dbImCtAttrKeyword(const std::string &name, int op) {
  int ownName = CtCtUserFlag;
  for (int bit = 0; bit < 31; ++bit) {
    const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(1 << bit);
    if (info == nullptr) continue;
    if (info->keyword == nullptr) {
      if (info->kpxOp == op) ownName = info->type;
    } else if (info->keywordRead && UTL_STR_CMP_NOCASE(name.c_str(), info->keyword) == 0) {
      return info->type;
    }
  }
  return ownName;
}

// Checks and steps over the operator the code needs.
int dbImCtAttrOperator(int code, int op) {
  KpxParserState &s = dbImSt();
  const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(code);
  switch (info != nullptr ? info->kpxOp : CtAttrKpxEqual) {
    case CtAttrKpxBare: return 1;
    case CtAttrKpxPriv:
      if (op != CtAttrKpxPriv) return dbImFail("Expected '^=' ");
      s.cur += 2;
      return 1;
    case CtAttrKpxList:
      if (op == CtAttrKpxList) s.cur += 2;
      else if (op == CtAttrKpxEqual) s.cur += 1;
      else return dbImFail("Expected ':='");
      return 1;
    default:
      if (op != CtAttrKpxEqual) return dbImFail("Expected an '=' ");
      ++s.cur;
      return 1;
  }
}

// The coordinate sets of atoms base+1 .. total into points (three doubles
// an atom); 0 with the reader's message.
int readCoordinateSets(double *points, int base, int total, int perSet) {
  KpxParserState &s = dbImSt();
  int ok = 1;
  if (total == base && *s.cur != ';' && *s.cur != '>')
    ok = dbImFail("Too many coordinate sets found - exceeds atom count");
  for (int atom = base; ok && atom < total; ++atom) {
    if (atom > base) {
      if (*s.cur != ',') {
        ok = dbImFail("Fewer Coordinate sets found than atoms");
        break;
      }
      ++s.cur;
    }
    bool paren = *s.cur == '(';
    if (paren) ++s.cur;
    for (int k = 0; k < perSet; ++k) {
      if (k > 0) {
        if (*s.cur != ',') {
          ok = dbImFail("Expected a comma (,)");
          break;
        }
        ++s.cur;
      }
      if (!dbImReadDouble(&points[(size_t)atom * 3 + (size_t)k])) {
        ok = dbImFail("Expected a coordinate");
        break;
      }
    }
    if (ok && paren) {
      if (*s.cur != ')') ok = dbImFail("Expected a closing parenthesis ')' ");
      else ++s.cur;
    }
  }
  if (ok && total > base && *s.cur == ',') ok = dbImFail("Too many coordinate sets found - exceeds atom count");
  return ok;
}

int dbImCoordinates(CtTable *ct, int code) {
  int perSet = code == CtCtCoord3d ? 3 : 2;
  int total = ct->atomCount;
  int base = blockBase(ct);
  if (base > total) base = total;
  CtAttribute *existing = nullptr;
  for (int i = 0; i < ct->ctAttrCount && existing == nullptr; ++i)
    if (ct->ctAttrs[i].type == code) existing = &ct->ctAttrs[i];
  double *points = (double *)UTL_DMEM_CALLOC(total > 0 ? (size_t)total * 3 : 1, sizeof(double), __FILE__, __LINE__);
  if (points == nullptr) return dbImTrace("dbImCoordinates");
  if (existing != nullptr && existing->secondValue.points != nullptr) {
    int old = existing->value.i < total ? existing->value.i : total;
    memcpy(points, existing->secondValue.points, sizeof(double) * 3 * (size_t)(old > 0 ? old : 0));
  }
  int ok = 1;
  // The numbers are read through strings: points must not leak when one
  // cannot be made (the reader's boundary turns the throw into its error).
  try {
    ok = readCoordinateSets(points, base, total, perSet);
  } catch (const std::bad_alloc &) {
    // Kept by hand: points go here and the shortage passes on to the entry point.
    UTL_DMEM_FREE(points, __FILE__, __LINE__);
    throw;
  }
  if (ok) {
    int stored = existing != nullptr ? DB_CT_UTL_MOD_SIMPLE_CT_ATTR(ct, code, points, total)
                                     : DB_CT_SET_CT_ATTR(ct, code, points, total);
    if (stored) return 1;
    ok = dbImTrace("dbImCoordinates");
  }
  UTL_DMEM_FREE(points, __FILE__, __LINE__);
  return ok;
}

int dbImOccurs(CtTable *ct) {
  KpxParserState &s = dbImSt();
  const int kRun = 256;  // a longer run of single values continues in a new node
  int run[kRun];
  int runCount = 0;
  int values = 0;
  CtOccursNode *head = nullptr, *last = nullptr;
  bool failed = false;
  auto flush = [&]() {
    if (runCount == 0) return true;
    CtOccursNode *node = DB_CT_ATTR_RANGE_ALLOC(runCount, run, &head, last);
    runCount = 0;
    if (node == nullptr) return false;
    last = node;
    return true;
  };
  if (*s.cur == '"') ++s.cur;
  for (;;) {
    int n = 0;
    if (!dbImUnsigned(&n)) break;
    ++values;
    if (*s.cur == '-') {
      ++s.cur;
      int bounds[2] = {n, CT_OCCURS_OPEN_HIGH};
      if (*s.cur == '*') {
        ++s.cur;
      } else if (!dbImUnsigned(&bounds[1]) || bounds[1] == 0) {
        failed = true;
        break;
      }
      if (!flush()) {
        freeOccurs(head);
        return dbImFail("Memory Allocation failed");
      }
      CtOccursNode *node = DB_CT_ATTR_BOUNDS_ALLOC(bounds, &head, last);
      if (node == nullptr) {
        freeOccurs(head);
        return dbImFail("Memory Allocation failed");
      }
      last = node;
    } else {
      if (runCount == kRun && !flush()) {
        freeOccurs(head);
        return dbImFail("Memory Allocation failed");
      }
      run[runCount++] = n;
    }
    if (*s.cur != ',') break;
    ++s.cur;
  }
  if (!failed && *s.cur == '"') ++s.cur;
  if (failed || (*s.cur != ';' && *s.cur != '>')) {
    freeOccurs(head);
    return dbImFail(values == 0 && !failed ? "No Occurrences found" : "Expected  digit or one of: ;>,");
  }
  if (values == 0) return dbImFail("No Occurrences found");
  if (!flush()) {
    freeOccurs(head);
    return dbImFail("Memory Allocation failed");
  }
  if (!DB_CT_SET_CT_ATTR(ct, CtCtRangeOccurrence, head)) {
    freeOccurs(head);
    return dbImTrace("dbImOccurs");
  }
  return 1;
}

// A positive integer; a 0 is not read as one (cursor unchanged).
bool readPositive(int *value) {
  KpxParserState &s = dbImSt();
  const char *start = s.cur;
  int v = 0;
  if (!dbImUnsigned(&v) || v == 0) {
    s.cur = start;
    return false;
  }
  *value = v;
  return true;
}

int dbImVAttr(CtTable *ct) {
  KpxParserState &s = dbImSt();
  std::vector<int> atoms, values;
  for (;;) {
    int n = 0, m = 0;
    if (!readPositive(&n)) break;
    if (*s.cur == '.') {
      ++s.cur;
      readPositive(&m);
    }
    atoms.push_back(n);
    values.push_back(m);
    if (*s.cur != ',') break;
    ++s.cur;
  }
  if (*s.cur != ';' && *s.cur != '>') return dbImFail("Expected one of: ;>,");
  char *message = nullptr;
  if (!DB_CT_SET_CT_ATTR(ct, CtCtValenceMap, (int)atoms.size(), atoms.data(), values.data(), &message)) {
    if (message != nullptr) {
      snprintf(s.msgBuf, sizeof s.msgBuf, "%s", message);
      return dbImFail(s.msgBuf);
    }
    return dbImTrace("dbImVAttr");
  }
  return 1;
}

int kindOfLetter(char c) {
  switch (c) {
    case 'A':
    case 'a': return CtAttrListAtoms;
    case 'B':
    case 'b': return CtAttrListBonds;
    case 'S':
    case 's': return CtAttrListParts;
    case 'F':
    case 'f': return CtAttrListFrags;
    default: return -1;
  }
}

int dbImReorderAttr(CtTable *ct, int code, const std::string &listName) {
  KpxParserState &s = dbImSt();
  const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(code);
  const int form = info != nullptr ? info->form : CtAttrFormNone;
  const bool wedge = form == CtAttrFormPairList;
  int kind = CtAttrListAtoms;
  std::string data;
  bool hasData = false;
  const char *tokenStart = s.cur;
  if (*s.cur == '"' || *s.cur == '\'') {
    if (!dbImString(data)) return 0;
  } else {
    const char *p = s.cur;
    while (*p && *p != ':' && *p != ',' && *p != ';' && *p != '>') ++p;
    data.assign(s.cur, (size_t)(p - s.cur));
    s.cur = p;
  }
  if (*s.cur == ':') {
    hasData = true;
    ++s.cur;
    if (dbImIsLetter(*s.cur)) {
      kind = kindOfLetter(*s.cur);
      if (kind < 0) return dbImFail("Invalid re-attribute type expected A,B,S, or F.");
      ++s.cur;
    }
  } else if (*s.cur == ',' || *s.cur == ';' || *s.cur == '>') {
    // The token holds the first id, perhaps after a kind letter.
    s.cur = tokenStart;
    if (dbImIsLetter(*s.cur)) {
      kind = kindOfLetter(*s.cur);
      if (kind < 0) return dbImFail("Invalid re-attribute type expected A,B,S, or F.");
      ++s.cur;
    }
  } else {
    return dbImFail("Expected re-orderable attribute syntax.");
  }
  if (form != CtAttrFormList && form != CtAttrFormPairList && form != CtAttrFormSetList)
    return dbImFail("Internal parsing error of re-orderable attributes.");
  if (info->atomBound && kind != CtAttrListAtoms)
    return dbImFail("Internal re-orderable attribute must be ATOM re-orderable.");
  int base = blockBase(ct);
  std::vector<int> ids;
  std::vector<std::vector<int>> sets;
  bool inSet = false, pairMode = false, expectId = true;
  for (;;) {
    char c = *s.cur;
    if (c == '(' && form == CtAttrFormSetList) {
      if (inSet) return dbImFail("Nested sets not allowed.");
      inSet = true;
      sets.emplace_back();
      ++s.cur;
      continue;
    }
    if (c == ')' && inSet) {
      inSet = false;
      expectId = false;
      ++s.cur;
      continue;
    }
    if (c == ',') {
      expectId = true;
      ++s.cur;
      continue;
    }
    if (c == ':' && wedge && ((!pairMode && ids.size() == 2) || (pairMode && ids.size() % 2 == 0))) {
      pairMode = true;
      expectId = true;
      ++s.cur;
      continue;
    }
    if (!dbImIsDigit(c) && !expectId) break;
    int id = 0;
    dbImUnsigned(&id);
    id = id > INT_MAX - base ? INT_MAX : id + base;
    ids.push_back(id);
    if (inSet) sets.back().push_back(id);
    expectId = false;
  }
  bool selfData = info->keyRule == CtAttrKeyAtom;
  int dataAtom = 0;
  if (selfData) {
    dataAtom = atoi(hasData ? data.c_str() : "0");
    dataAtom = dataAtom > 0 && dataAtom <= INT_MAX - base ? dataAtom + base : 0;
    if (dataAtom < 1 || dataAtom > ct->atomCount)
      return dbImFail("Re-orderable variable data must be a valid atom id.");
  }
  int limit = ct->atomCount;
  if (kind == CtAttrListBonds) limit = ct->bondCount;
  if (kind == CtAttrListParts) DB_CT_GET_CT_ATTR(ct, CtCtNumParts, &limit);
  if (kind == CtAttrListFrags) DB_CT_GET_CT_ATTR(ct, CtCtNumFrags, &limit);
  for (int id : ids) {
    if (id < 1 || id > limit) return dbImFail("Re-orderable attribute references invalid id.");
    if (selfData && id == dataAtom) return dbImFail("Slash and Dative bonds cannot reference bond to themselves.");
  }
  if (wedge) {
    DB_CT_UTL_CHECK_WEDGE_BOND_IDS_AND_SET(ct, code, ids.data(), (int)ids.size(), pairMode ? 1 : 0);
    return 1;
  }
  int *items = (int *)UTL_DMEM_CALLOC(ids.empty() ? 1 : ids.size(), sizeof(int), __FILE__, __LINE__);
  char *key = hasData ? UTL_DSTR_SAVE(data.c_str(), __FILE__, __LINE__) : nullptr;
  char *nameCopy = code == CtCtUserList ? UTL_DSTR_SAVE(listName.c_str(), __FILE__, __LINE__) : nullptr;
  int id = 0;
  if (items != nullptr && (!hasData || key != nullptr) && (code != CtCtUserList || nameCopy != nullptr)) {
    for (size_t i = 0; i < ids.size(); ++i) items[i] = ids[i];
    id = DB_CT_SET_CT_ATTR(ct, code, kind, nameCopy, key, (int)ids.size(), items);
  }
  if (id == 0) {
    UTL_DMEM_FREE(items, __FILE__, __LINE__);
    UTL_DMEM_FREE(key, __FILE__, __LINE__);
    UTL_DMEM_FREE(nameCopy, __FILE__, __LINE__);
    return dbImTrace("dbImReorderAttr");
  }
  for (const std::vector<int> &set : sets) {
    int *setItems = (int *)UTL_DMEM_CALLOC(set.empty() ? 1 : set.size(), sizeof(int), __FILE__, __LINE__);
    if (setItems == nullptr) return dbImTrace("dbImReorderAttr");
    for (size_t i = 0; i < set.size(); ++i) setItems[i] = set[i];
    if (!DB_CT_SET_CT_ATTR(ct, CtCtSlashBondNode, id, (int)set.size(), setItems)) {
      UTL_DMEM_FREE(setItems, __FILE__, __LINE__);
      return dbImTrace("dbImReorderAttr");
    }
  }
  return 1;
}

// Text of a user value named FILE: quoted, or up to ";" or ">". It stays a
// value: nothing is opened or expanded.
int readFileValue(std::string &value) {
  KpxParserState &s = dbImSt();
  if (*s.cur == '"' || *s.cur == '\'') return dbImString(value);
  const char *p = s.cur;
  while (*p && *p != ';' && *p != '>') ++p;
  value.assign(s.cur, (size_t)(p - s.cur));
  s.cur = p;
  return 1;
}

// Fast modes: only a user value named QMV is kept.
int fastCtAttrs(CtTable *ct, int compound) {
  KpxParserState &s = dbImSt();
  const char *p = s.cur;
  while (*p && *p != '>') {
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) return failUnclosedQuote(p);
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

// One item after its name: operator, value, storage.
int readCtAttrItem(CtTable *ct, int compound, const std::string &name) {
  KpxParserState &s = dbImSt();
  int op = CtAttrKpxBare;
  if (s.cur[0] == ':' && s.cur[1] == '=') op = CtAttrKpxList;
  else if (s.cur[0] == '^' && s.cur[1] == '=') op = CtAttrKpxPriv;
  else if (s.cur[0] == '=') op = CtAttrKpxEqual;
  int code = dbImCtAttrKeyword(name, op);
  if (!dbImCtAttrOperator(code, op)) return 0;
  std::string value;
  int id = 0;
  switch (code) {
    case CtCtRegId: {
      CtTable *target = (s.reaction || s.predefining) ? ct : s.result;
      if (!dbImString(value)) return dbImTrace("dbImString");
      if (DB_CT_CT_ATTR_EXISTS(target, CtCtRegId)) return dbImFail("Registration Id (Regid=) specified twice");
      if (value.empty()) return dbImFail("Expected a registration identifier");
      id = DB_CT_SET_CT_ATTR(target, CtCtRegId, value.c_str());
      if (!markCompound(target, id, !s.predefining)) return dbImTrace("dbImCtAttrs");
      return 1;
    }
    case CtCtRxnId:
      if (!dbImString(value)) return dbImTrace("dbImString");
      if (!s.reaction) return dbImFail("Reaction Id (rxnid=) allowed only for reactions");
      if (DB_CT_CT_ATTR_EXISTS(ct, CtCtRxnId)) return dbImFail("Reaction Id (rxnid=) specified twice");
      if (value.empty()) return dbImFail("Expected a reaction identifier");
      id = DB_CT_SET_CT_ATTR(ct, CtCtRxnId, value.c_str());
      if (!markCompound(ct, id, 1)) return dbImTrace("dbImCtAttrs");
      return 1;
    case CtCtName:
      if (!dbImString(value)) return dbImTrace("dbImString");
      if (value.empty()) return dbImFail("Expected a name for the compound");
      id = DB_CT_SET_CT_ATTR(ct, CtCtName, value.c_str());
      break;
    case CtCtUserFlag: id = DB_CT_SET_CT_ATTR(ct, CtCtUserFlag, 1, name.c_str()); break;
    case CtCtUserValue:
      if (name == "FILE" ? !readFileValue(value) : !dbImString(value)) return dbImTrace("dbImString");
      id = DB_CT_SET_CT_ATTR(ct, CtCtUserValue, value.c_str(), name.c_str());
      break;
    case CtCtPrivData:
      if (!dbImString(value)) return dbImTrace("dbImString");
      if (value.empty()) return dbImFail("Expected a value for the Private data attribute");
      id = DB_CT_SET_CT_ATTR_PRIV_DATA(ct, name.c_str(), value.c_str());
      break;
    case CtCtCoord2d:
    case CtCtCoord3d:
      if (compound) return dbImFail("Coordinates not allowed as compound attr.");
      return dbImCoordinates(ct, code);
    case CtCtRangeOccurrence: return dbImOccurs(ct);
    case CtCtValenceMap: return dbImVAttr(ct);
    default: {
      // Codes that are never stored have a keyword only to be refused.
      const CtAttrTypeInfo *info = DB_CT_CT_ATTR_TYPE_INFO(code);
      if (info == nullptr || info->form == CtAttrFormNone) return dbImFail("Unsupported ct attribute type.");
      return dbImReorderAttr(ct, code, name);
    }
  }
  if (!markCompound(ct, id, compound)) return dbImTrace("dbImCtAttrs");
  return 1;
}

}  // namespace

// ---- Entry points of this module -------------------------------------------------------

int dbImPredefineMarkush() {
  KpxParserState &s = dbImSt();
  const char *start = s.cur;
  KpxComponentContext ctx;
  ctx.ct = s.result;
  ctx.base = 0;
  ctx.atomCount = 0;
  const char *p = s.cur;
  while (*p) {
    p = strpbrk(p, "{\"'");
    if (p == nullptr) break;
    if (*p == '"' || *p == '\'') {
      const char *q = dbImSkipQuoted(p);
      if (q == nullptr) return failUnclosedQuote(p);
      p = q;
      continue;
    }
    if (p[1] == '{') {
      p += 2;  // in-line macros are read where they stand
      continue;
    }
    if (p[1] == '@') {
      std::string name;
      const char *q = dbImReadNameSpaceName(p + 2, name);
      if (q == nullptr) return failUnclosedQuote(p);
      if (*q == '}') {
        dbImSetNameSpace(name);
        p = q + 1;
        continue;
      }
      if (*q != ':') {
        s.cur = q;
        return dbImFail(kNsFollow);
      }
    }
    const char *end = matchingBrace(p);
    if (end == nullptr) {
      s.cur = p;
      return dbImFail("Markush definitions must be terminated with '}'");
    }
    // The block alone is read: the text is cut after it for the moment.
    char *cut = const_cast<char *>(end + 1);
    char saved = *cut;
    *cut = '\0';
    s.predefining = 1;
    s.cur = p;
    int ok = dbImMarkush(&ctx, nullptr);
    s.predefining = 0;
    *cut = saved;
    if (!ok) return 0;
    p = end + 1;
  }
  dbImDropNameSpace();
  s.cur = start;
  return 1;
}

int dbImMarkush(KpxComponentContext *ctx, int *inlineAtom) {
  KpxParserState &s = dbImSt();
  if (inlineAtom != nullptr) *inlineAtom = 0;
  bool inlineRequested = s.cur[0] == '{' && s.cur[1] == '{';
  int ok = 1;
  bool switched = false;
  while (*s.cur == '{') {
    bool again = false;
    ok = readBlock(ctx, inlineAtom, &again, &switched);
    if (!ok || switched || inlineRequested || !again) break;
    if (s.cur[0] == '{' && s.cur[1] == '{') break;  // an in-line macro is an atom of the chain
  }
  if (!switched) dbImDropNameSpace();
  if (!ok) return dbImTrace("dbImMarkush");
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
    if (!readCtAttrItem(ct, compound, name)) return 0;
  }
}
