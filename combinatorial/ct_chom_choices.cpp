// Choice lists: every choice of every site as a CT with R atoms at its
// attachment points, and one text per choice of one site, made by
// enumerating a small work CT that holds the site alone.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ckpx_internal.h"
#include "kpxchem/notation.h"
#include "rarozoduz_cxx.h"

namespace {

// Only records the error under the caller's function name. Each caller still has to return its own
// failure value afterwards.
void missingAttachments(const char *function) {
  UTL_ERROR_SET("DB_CT", "CHOM", "ERROR", "MISSING_ATTACHMENTS", function);
}

// The part's valence-map atoms; false when a map is announced but cannot be
// read. *count 0 without a map.
bool valenceMap(CtTable *part, int *count, int **atoms) {
  *count = 0;
  *atoms = nullptr;
  // The mask is tested first, so a part without a map is a success with a count of 0 and stays
  // distinct from a map that fails to read.
  if ((part->ctAttrMask & CtCtValenceMap) == 0) return true;
  int *valences = nullptr;
  return DB_CT_GET_CT_ATTR(part, CtCtValenceMap, count, atoms, &valences) != 0;
}

// "X%d_%d" for a List whose name holds a digit, "%s_%d" otherwise; a
// Macro keeps its definition's name.
std::string choiceName(const MarkushDef *def, int j) {
  const char *name = def->name != nullptr ? def->name : "";
  // A Macro returns before any suffix is added, so j has no effect on its name.
  if (def->markushClass == MarkushClassMacro) return name;
  char buffer[256];
  const char *digit = name;
  while (*digit != '\0' && !isdigit((unsigned char)*digit)) ++digit;
  // For a List, atoi starts at the first digit found: "R12" with j = 3 gives "X12_3", while "Core"
  // with j = 3 gives "Core_3". Other classes take the second form even when their name holds
  // digits.
  if (def->markushClass == MarkushClassList && *digit != '\0')
    snprintf(buffer, sizeof buffer, "X%d_%d", atoi(digit), j);
  else snprintf(buffer, sizeof buffer, "%.200s_%d", name, j);
  return buffer;
}

// A copy of part with an R atom bonded at each of the site's attachment
// points; nullptr on failure.
CtTable *choiceWithAttachments(CtTable *ct, CtAtom *site, CtTable *part, const char *function) {
  int mapCount = 0, *mapAtoms = nullptr;
  if (!valenceMap(part, &mapCount, &mapAtoms)) {
    missingAttachments(function);
    return nullptr;
  }
  // Without a map this is null and 0, which gives an empty vector. The loop below takes that as
  // the sign to spread the neighbours over the part's atoms instead.
  std::vector<int> map(mapAtoms, mapAtoms + mapCount);
  int *atomMap = nullptr;
  // The holder keeps the copy through the early returns below; release() at the end hands it to
  // the caller.
  CkpxCtHolder held(DB_CT_UTL_COPY_CT(part, 0, nullptr, &atomMap, 0));
  CtTable *copy = held.get();
  if (copy == nullptr) return nullptr;
  for (int k = 0; k < site->neighbourCount; ++k) {
    bool declared = site->declaredOrderCount > 0;
    // Declared orders count from 1, so order 1 reads map entry 0. Without declared orders the
    // neighbour's position in the list is used.
    int index = declared ? site->neighbours[k].order - 1 : k;
    int attach = 0;
    // Without a map the attachment wraps around the part: index 4 in a part of 3 atoms gives 4 % 3
    // + 1 = atom 2. The remainder needs a part with at least one atom, which markushCts ensures by
    // skipping empty parts.
    if (!map.empty()) {
      // A site with more neighbours than the map has entries has no
      // attachment for the rest.
      if (index < 0 || index >= (int)map.size()) {
        missingAttachments(function);
        return nullptr;
      }
      attach = map[(size_t)index];
    } else {
      // Counted over the part's own atoms: the R atoms added are no choices.
      attach = (index < 0 ? 0 : index % part->atomCount) + 1;
    }
    int r = DB_CT_CREATE_R_GROUP(copy, declared ? site->neighbours[k].order : 1);
    int bond = r != 0 ? DB_CT_CREATE_BOND(copy, attach, r) : 0;
    // Bond numbers count from 1, so the pointer's distance from the start of the bond array needs
    // one added: the bond at offset 4 is number 5. The number lets the new bond take over the
    // attributes of the site's bond.
    int siteBond = (int)(site->neighbours[k].bond - ct->bonds) + 1;
    if (bond == 0 || !DB_CT_UTL_COPY_BOND_ATTRS(ct, siteBond, copy, bond)) return nullptr;
  }
  return held.release();
}

// Walks the sites in explosion order, not atom order, and collects one copy per usable part.
// Counts and copies stay in local holders until nothing can fail any more, so a failure hands no
// partial arrays to the caller.
bool markushCts(CtTable *ct, int *siteCount, int **choiceCounts, CtTable ***choiceCts) {
  int sites = 0;
  for (int i = 0; i < ct->atomCount; ++i) sites += ct->atoms[i].atomClass == CtAtomMarkushRef;
  *siteCount = sites;
  // Without sites the two array pointers are left unwritten, so a caller must look at the site
  // count before using them.
  if (sites == 0) return true;
  int listed = 0, *list = nullptr;
  if (!DB_CT_CCT_ORDER_EXPLOSION(ct, &listed, &list, 0, 0)) return false;
  std::vector<int> order(list, list + listed);
  std::unique_ptr<int, void (*)(int *)> counts((int *)CKPX_CALLOC((size_t)sites, sizeof(int)),
                                               [](int *block) { UTL_DMEM_FREE(block, __FILE__, __LINE__); });
  if (counts == nullptr) return false;
  std::vector<CkpxCtHolder> made;
  int entry = 0;
  for (int atom : order) {
    CtAtom *site = &ct->atoms[atom - 1];
    MarkushDef *def = ckpxAtomDef(site);
    // A site without a definition does not advance entry, so the counts of the other sites move up
    // and the unused entries at the end stay 0.
    if (def == nullptr) continue;
    // Orders have to exist before the copies are made, because choiceWithAttachments numbers the R
    // atoms and picks the map entries by them.
    if (site->declaredOrderCount == 0 && !DB_CT_UTL_MARKUSH_FORCE_BND_ORDR(site)) return false;
    counts.get()[entry] = def->partCount;
    for (int j = 1; j <= def->partCount; ++j) {
      CtTable *part = def->parts != nullptr ? def->parts[j - 1] : nullptr;
      if (part == nullptr || part->atomCount == 0) {
        // The count follows the copies made, not the parts: 4 parts with one empty give 3. The
        // caller can then split the flat array of copies by adding up the counts.
        counts.get()[entry]--;
        continue;
      }
      CkpxCtHolder copy(choiceWithAttachments(ct, site, part, "DB_CT_CHOM_GET_MARKUSH_CTS"));
      if (copy == nullptr) return false;
      made.push_back(std::move(copy));
      // The name uses j, the part's position in the definition, so skipped parts leave gaps: if
      // part 2 is empty, the names end in _1 and _3.
      if (DB_CT_SET_CT_ATTR(made.back().get(), CtCtName, choiceName(def, j).c_str()) == 0) return false;
    }
    entry++;
  }
  CtTable **array = nullptr;
  if (!made.empty()) {
    array = (CtTable **)CKPX_CALLOC(made.size(), sizeof(CtTable *));
    if (array == nullptr) return false;
  }
  // The last allocation is done, so ownership can pass to the plain array. Releasing earlier would
  // leak the copies on failure.
  for (size_t i = 0; i < made.size(); ++i) array[i] = made[i].release();
  *choiceCounts = counts.release();
  *choiceCts = array;
  return true;
}

// The pointers in view lead into the strings of texts, so changing texts makes view stale until it
// is rebuilt.
struct ChoiceTexts {
  std::vector<std::string> texts;
  std::vector<char *> view;
};

// Holds the list handed to callers. The next call of DB_CT_CHOM_GET_CHOICES clears it, so a caller
// must copy what it wants to keep.
UtlLifelong<ChoiceTexts> gChoices;

// What appendChoice needs beyond the product, passed through the explosion's untyped data pointer.
// It borrows the work CT and the site name, which must outlive the explosion.
struct ChoiceRun {
  CtTable *work;
  const char *site;
  std::string kind;  // upper case, "" for NULL
  int textFallback;
};

// Turns one product into one text and appends it to gChoices. Returns 1 once the text is stored
// and -1 when no text could be generated.
int appendChoice(void *data, CtTable *product) {
  ChoiceRun *run = static_cast<ChoiceRun *>(data);
  std::string text;
  if (run->kind.empty() || run->kind == "INDEX") {
    int counter = product->markushDefCounter;
    // The counter is zero only while the text is generated and is put back before the null test,
    // so the product keeps its value on failure too.
    product->markushDefCounter = 0;
    char *made = DB_CT_KPX_GENERATE(product);
    product->markushDefCounter = counter;
    if (made == nullptr) return -1;
    text = ckpxTakeText(made);
  } else if (run->kind == "KPX") {
    char *made = DB_CT_KPX_GENERATE_NOATTR(product, nullptr);
    if (made == nullptr) return -1;
    text = ckpxTakeText(made);
  } else {
    char *value = nullptr;
    DB_CT_CHOM_GET_EXP_ATTR(run->work, product, run->site, run->kind.c_str(), 1, &value);
    // With neither a value nor the fallback the text stays empty but is still appended, so the
    // list keeps one entry per product handled.
    if (value != nullptr) {
      text = value;
    } else if (run->textFallback != 0) {
      char *made = DB_CT_KPX_GENERATE_NOATTR(product, nullptr);
      if (made == nullptr) return -1;
      text = ckpxTakeText(made);
    }
  }
  gChoices.object.texts.push_back(text);
  return 1;
}

// The largest number of attachments in the valence maps of the parts of
// the definitions of that name; -1 when a map cannot be read.
int attachmentsOf(CtTable *ct, const char *name) {
  int most = 0;
  for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; def != nullptr; def = def->next) {
      if (def->name == nullptr || strcmp(def->name, name) != 0) continue;
      for (int p = 0; p < def->partCount; ++p) {
        CtTable *part = def->parts != nullptr ? def->parts[p] : nullptr;
        int count = 0, *atoms = nullptr;
        if (part == nullptr) continue;
        if (!valenceMap(part, &count, &atoms)) return -1;
        // A map that is announced but empty still counts as one attachment.
        if ((part->ctAttrMask & CtCtValenceMap) != 0 && count < 1) count = 1;
        if (count > most) most = count;
      }
    }
  return most;
}

// Builds a work CT with copies of the definitions and a single site of the given name, then
// explodes it so that appendChoice fills the shared list. The ok flag runs through the steps, so
// after a failure the later ones are skipped and the work CT is still freed below.
char **choices(CtTable *ct, const char *name, const char *kind, int textFallback, int withAttachments) {
  ChoiceTexts &result = gChoices.object;
  int defs = 0;
  if (!DB_CT_GET_CT_ATTR(ct, CtCtNumMarkushDefs, &defs)) return nullptr;
  CkpxCtHolder held(DB_CT_CREATE_CT(6, 6));
  CtTable *work = held.get();
  if (work == nullptr) return nullptr;
  bool ok = true;
  for (MarkushNamespace *ns = ct->markushNamespaces; ok && ns != nullptr; ns = ns->next)
    for (MarkushDef *def = ns->first; ok && def != nullptr; def = def->next)
      ok = DB_CT_UTL_COPY_MARKUSH_DEF(ct, def, work) != nullptr;
  int k = 0;
  if (ok && withAttachments != 0) {
    k = attachmentsOf(ct, name);
    if (k < 0) {
      missingAttachments("DB_CT_CHOM_GET_CHOICES");
      ok = false;
    }
  }
  int site = ok ? DB_CT_CREATE_MARKUSH(work, name, nullptr) : 0;
  ok = site != 0;
  // Gives the site R atoms numbered 1 to k, so k = 2 bonds R groups 1 and 2 to it. With k = 0 the
  // site stays without neighbours.
  for (int r = 1; ok && r <= k; ++r) {
    int atom = DB_CT_CREATE_R_GROUP(work, r);
    ok = atom != 0 && DB_CT_CREATE_XBOND(work, site, atom, CtBondSingle) != 0;
  }
  if (ok) {
    DB_CT_CONNECT_DEFS(work, nullptr);
    UTL_ERROR_CLEAR();
  }
  ChoiceRun run = {work, name, "", textFallback};
  for (const char *p = kind; p != nullptr && *p != '\0'; ++p) run.kind += (char)toupper((unsigned char)*p);
  int count = 0;
  ok = ok && DB_CT_CCT_EXPLODE_CCT(work, 0, nullptr, &count, 0, 1, nullptr, nullptr, nullptr, appendChoice, &run);
  // The error state is set aside while the work CT is freed, so that the cleanup cannot disturb an
  // error the explosion left.
  UTL_ERROR_PUSH();
  held.reset();
  UTL_ERROR_POP();
  if (!ok) {
    result.texts.clear();
    return nullptr;
  }
  result.view.clear();
  // Pointers are taken only once the list is complete: a growing vector moves its strings, and
  // short strings keep their characters inside the object itself.
  for (std::string &text : result.texts) result.view.push_back(&text[0]);
  // The null entry ends the list for the caller. It also means that a run with no products returns
  // a list with no texts, not a null pointer.
  result.view.push_back(nullptr);
  return result.view.data();
}

}  // namespace

// Takes ownership of text: the holder frees it even if building the string throws. Null gives an
// empty string.
std::string ckpxTakeText(char *text) {
  std::unique_ptr<char, void (*)(char *)> held(text, [](char *t) { UTL_DMEM_FREE(t, __FILE__, __LINE__); });
  return text != nullptr ? std::string(text) : std::string();
}

extern "C" {

KPX_API int DB_CT_CHOM_GET_MARKUSH_CTS(CtTable *ct, int *siteCount, int **choiceCounts, CtTable ***choiceCts) {
  if (ct == nullptr || siteCount == nullptr || choiceCounts == nullptr || choiceCts == nullptr) return 0;
  // Three results are told apart: 1 for success, 0 for a failure inside markushCts and -1 for a
  // memory shortage. Only the 0 case gets a trace added here.
  int made = utlGuardAlloc("DB_CT_CHOM_GET_MARKUSH_CTS", -1,
                           [&] { return markushCts(ct, siteCount, choiceCounts, choiceCts) ? 1 : 0; });
  if (made == 1) return 1;
  if (made < 0) return 0;  // the shortage carries the trace already
  UTL_ERROR_ADD_TRACE("DB_CT_CHOM_GET_MARKUSH_CTS");
  return 0;
}

KPX_API char **DB_CT_CHOM_GET_CHOICES(CtTable *ct, const char *name, const char *kind, int textFallback,
                                      int withAttachments) {
  if (ct == nullptr || name == nullptr) return nullptr;
  ChoiceTexts &result = gChoices.object;
  // The old list is dropped before any work starts, so pointers from an earlier call end here even
  // if this call fails.
  result.texts.clear();
  result.view.clear();
  bool shortage = false;
  char **out = utlGuardAllocElse(
      "DB_CT_CHOM_GET_CHOICES", [&] { return choices(ct, name, kind, textFallback, withAttachments); },
      [&]() -> char ** {
        result.texts.clear();
        result.view.clear();
        shortage = true;
        return nullptr;
      });
  // The flag separates a shortage from an ordinary failure, since both give null and only the
  // latter gets a trace here.
  if (out != nullptr || shortage) return out;
  UTL_ERROR_ADD_TRACE("DB_CT_CHOM_GET_CHOICES");
  return nullptr;
}

}  // extern "C"
