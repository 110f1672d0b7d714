// KPX generator: texts of IS= and NOT= query CTs, single-expression texts and bond-type digits.
#include "ct_kpx_internal.h"

#include <stdio.h>
#include <string.h>

// The IS=/NOT= pass over one CT; 1, or 0 for a nullptr CT.
static int dbCtKpxGenSubCt(CtTable *ct);

namespace {

// The text of one query node, made again at every pass so that a changed query shows; a query
// whose text cannot be made is left without one.
void nodeText(CtIsNotNode *node) {
  // A node that has lost its query loses its cached text too. A stale text would otherwise still
  // be written, whereas isNotTerm fails on a missing one.
  if (node->query == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_KPX_GENERATE");
    UTL_ERROR_CLEAR();
    UTL_DMEM_FREE(node->text, __FILE__, __LINE__);
    node->text = nullptr;
    return;
  }
  char *text = DB_CT_KPX_GENERATE(node->query);
  UTL_ERROR_CLEAR();
  // An unchanged text keeps its old block, so pointers to node->text stay valid and the new copy
  // is freed.
  if (text != nullptr && node->text != nullptr && strcmp(text, node->text) == 0) {
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return;
  }
  UTL_DMEM_FREE(node->text, __FILE__, __LINE__);
  node->text = text;
}

int partCb(void *item, void *arg) {
  (void)arg;
  dbCtKpxGenSubCt((CtTable *)item);
  return 1;
}

}  // namespace

static int dbCtKpxGenSubCt(CtTable *ct) {
  if (ct == nullptr) return 0;
  KpxGenState &s = dbCtKpxSt();
  // nodeText enters the generator again, and that run works on this same KpxGenState, so both
  // settings are put back for the outer generation.
  const int mode = s.mode;
  const char *override = s.markushOverride;
  s.markushOverride = nullptr;
  for (int a = 0; a < ct->atomCount; ++a) {
    CtAtom &atom = ct->atoms[a];
    if ((atom.presenceMask & (CtAtomIs | CtAtomNot)) == 0) continue;
    for (int code : {(int)CtAtomIs, (int)CtAtomNot})
      for (int i = 0; i < atom.attrCount; ++i)
        if (atom.attrs[i].code == code)
          for (CtIsNotNode *node = atom.attrs[i].value.isNot; node != nullptr; node = node->next) nodeText(node);
  }
  s.mode = mode;
  s.markushOverride = override;
  return 1;
}

// Goes over the CT itself, then the children of a compound, then the Markush parts. ct must not be
// nullptr, since it is read right after the first pass.
int dbCtKpxGenIsNotTexts(CtTable *ct) {
  dbCtKpxGenSubCt(ct);
  if (ct->kind == CtTypeCompound && ct->children != nullptr)
    for (int i = 0; i < ct->childCount; ++i)
      if (ct->children[i] != nullptr) dbCtKpxGenSubCt(ct->children[i]);
  DB_CT_TRAV_MARK_CT(ct, partCb, nullptr);
  UTL_ERROR_CLEAR();
  // The nested generations shared the one output buffer, so it is started afresh here. This pass
  // therefore has to run before the caller appends its own text.
  dbCtKpxBufferStart();
  return 1;
}

namespace {

// One expression as text: the walk gives output positions for N and I, as in a full text.
char *expressionText(CtTable *ct, int index, bool bond, const char *name) {
  dbCtKpxBufferStart();
  if (ct == nullptr || index < 1 || index > (bond ? ct->bondCount : ct->atomCount)) {
    UTL_ERROR_ADD_TRACE(name);
    return nullptr;
  }
  CtAtom *atom = bond ? nullptr : &ct->atoms[index - 1];
  CtBond *b = bond ? &ct->bonds[index - 1] : nullptr;
  // An atom or bond without attributes gives nullptr with no trace added, unlike the bad index
  // above.
  if ((bond ? b->attrCount : atom->attrCount) == 0) return nullptr;
  if (UTL_ERROR_IS_SET()) {
    UTL_ERROR_PRINT(stderr);
    fprintf(stderr, "ERROR: %s called with error already set.\n", name);
    return nullptr;
  }
  KpxGenState &s = dbCtKpxSt();
  const int id = s.mapCtId;
  if (!dbCtKpxGrowTree(ct)) {
    UTL_ERROR_ADD_TRACE(name);
    return nullptr;
  }
  s.mapCtId = id;
  CtExprNode **expr = bond ? &b->expression : &atom->expression;
  int ok = 1;
  // The normalized tree replaces the one in the CT, so asking for the text changes the CT. A
  // nullptr result with no error pending means that nothing is left to write, and the answer is
  // then nullptr as well.
  if (*expr != nullptr) {
    CtExprNode *normal = DB_CT_EXPR_NORMALIZE(*expr, nullptr, nullptr, 1);
    if (normal == nullptr && UTL_ERROR_IS_SET()) {
      ok = 0;
    } else {
      *expr = normal;
      if (normal != nullptr) ok = dbCtKpxWriteExpr(normal, bond ? 1 : 0, bond ? (void *)b : (void *)atom, nullptr);
    }
  }
  // Runs before ok is tested, so a failed write also gets its stereo values back. The values to
  // restore stand in the walk's events, so this comes before the release.
  dbCtKpxRestoreStereo();
  dbCtKpxReleaseWalk();
  if (!ok) {
    dbCtKpxBufferDiscard();
    UTL_ERROR_ADD_TRACE(name);
    return nullptr;
  }
  return dbCtKpxBufferRelease();
}

}  // namespace

extern "C" {

KPX_API char *DB_CT_KPX_GET_ATOM_EXPR(CtTable *ct, int atom) {
  return expressionText(ct, atom, false, "DB_CT_KPX_GET_ATOM_EXPR");
}

KPX_API char *DB_CT_KPX_GET_BOND_EXPR(CtTable *ct, int bond) {
  return expressionText(ct, bond, true, "DB_CT_KPX_GET_BOND_EXPR");
}

KPX_API int DB_CT_KPX_ATOM_IS_NOT_GEN(CtTable *ct, int atom, int code, char **out) {
  // An atom below 1 asks for a refresh of the query texts of the whole CT, and code and out are
  // not looked at. Other calls join the texts cached by such a pass: queries with texts A and B
  // give A,B' in *out.
  if (atom < 1) return ct == nullptr ? 0 : dbCtKpxGenIsNotTexts(ct);
  if (ct == nullptr || out == nullptr || atom > ct->atomCount || (code != CtAtomIs && code != CtAtomNot)) return 0;
  const CtAtom &a = ct->atoms[atom - 1];
  dbCtKpxBufferStart();
  for (int i = 0; i < a.attrCount; ++i) {
    if (a.attrs[i].code != code) continue;
    int n = 0;
    for (const CtIsNotNode *node = a.attrs[i].value.isNot; node != nullptr; node = node->next, ++n) {
      if (node->text == nullptr) {
        dbCtKpxBufferDiscard();
        return 0;
      }
      if ((n > 0 && !dbCtKpxGenerateCat(",")) || !dbCtKpxGenerateCat(node->text)) {
        dbCtKpxBufferDiscard();
        return 0;
      }
    }
  }
  // The closing quote is written even when the atom has no entry of this code, so *out is then a
  // lone quote.
  if (!dbCtKpxGenerateCat("'")) return 0;
  *out = dbCtKpxBufferRelease();
  return 1;
}

KPX_API int DB_CT_KPX_BOND_TYPE_GEN(CtTable *ct, int bond, char **out) {
  static char text[8];
  if (out != nullptr) *out = nullptr;
  if (ct == nullptr || bond < 1 || bond > ct->bondCount) return -1;
  const CtBond &b = ct->bonds[bond - 1];
  if (b.attrCount == 0) return 0;
  int nots = 0;
  // A negation anywhere in the expression counts, and the first type term is then answered alone:
  // type 2 gives the text !2' and the result 0.
  if (b.expression != nullptr) DB_CT_EXPR_COUNT(b.expression, nullptr, nullptr, &nots);
  int terms = 0, first = 0;
  for (int i = 0; i < b.attrCount; ++i) {
    if (b.attrs[i].code != CtBondTypeTerm) continue;
    const int type = b.attrs[i].value.i;
    if (nots > 0) {
      snprintf(text, sizeof text, "!%d'", type);
      if (out != nullptr) *out = text;
      return 0;
    }
    if (terms == 0) first = type;
    // Types 1 and 2 build the text "12". A type outside 0 to 9 becomes "?", which keeps one
    // character per term.
    if (terms < 7) {  // more digits than the text holds are left out
      text[terms] = type >= 0 && type <= 9 ? (char)('0' + type) : '?';
      text[terms + 1] = '\0';
    }
    ++terms;
  }
  if (terms == 0) return 0;
  // A single term comes back as the result with *out left nullptr. With several terms the result
  // is 0 and *out points at the static text, which the next call overwrites.
  if (terms == 1) return first;
  if (out != nullptr) *out = text;
  return 0;
}

}  // extern "C"
