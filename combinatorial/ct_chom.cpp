// Markush choice access: sites, their choices, product counts, the choice a
// product was built from and its attributes, and the removal of definitions
// that nothing references.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "ckpx_internal.h"
#include "rarozoduz_cxx.h"

// Gives the definition behind a Markush site, or nullptr for a null atom, another atom class or a
// site without one. The pointer is read again after the connect call, so callers should use this
// result rather than read atom->markushDef themselves.
MarkushDef *ckpxAtomDef(CtAtom *atom) {
  if (atom == nullptr || atom->atomClass != CtAtomMarkushRef || atom->markushDef == nullptr) return nullptr;
  DB_CT_CONNECT_MARKUSH(atom, nullptr, nullptr);
  return atom->markushDef;
}

// Macros count as expandable here but are left out by countsInProducts, so a macro can be listed
// by name without multiplying the product count.
bool ckpxExpandableClass(int markushClass) {
  return markushClass == MarkushClassMacro || markushClass == MarkushClassSimpleChoice ||
         markushClass == MarkushClassList;
}

// Names match without regard to case and the first match wins. *id is the 1-based attribute
// position, or 0 when nothing matched, and the returned text still belongs to the table.
const char *ckpxUserValue(CtTable *ct, const char *name, int *id) {
  if (id != nullptr) *id = 0;
  if (ct == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < ct->ctAttrCount; ++i) {
    const CtAttribute &attr = ct->ctAttrs[i];
    if (attr.type != CtCtUserValue || attr.secondValue.text == nullptr) continue;
    if (strcasecmp(attr.secondValue.text, name) != 0) continue;
    if (id != nullptr) *id = i + 1;
    return attr.value.text;
  }
  return nullptr;
}

namespace {

// The first attribute of a stored type, or nullptr; *id its 1-based id.
const CtAttribute *firstAttr(CtTable *ct, int type, int *id) {
  // Unlike ckpxUserValue, this leaves *id untouched when nothing is found, so callers that read it
  // must set it beforehand.
  for (int i = 0; i < ct->ctAttrCount; ++i)
    if (ct->ctAttrs[i].type == type) {
      if (id != nullptr) *id = i + 1;
      return &ct->ctAttrs[i];
    }
  return nullptr;
}

// The first site of that name that has a definition.
CtAtom *siteByName(CtTable *ct, const char *name) {
  // The comparison is case-sensitive, and a site of the right name without a definition is passed
  // over in favour of a later one that has it.
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass != CtAtomMarkushRef || atom->classValue.name == nullptr) continue;
    if (ckpxAtomDef(atom) != nullptr && strcmp(atom->classValue.name, name) == 0) return atom;
  }
  return nullptr;
}

bool countsInProducts(int markushClass) {
  return markushClass == MarkushClassList || markushClass == MarkushClassSimpleChoice;
}

// Product counts saturate here: every count above INT_MAX reads as this
// value, which keeps products and sums of counts within long long.
const long long kMoreProductsThanCounted = (long long)INT_MAX + 1;

// Both factors of a product are at most 2^31, so the result is at most 2^62 and fits a long long
// before it is cut back. This holds only if each multiplication and addition is saturated at once.
long long saturated(long long count) { return std::min(count, kMoreProductsThanCounted); }

// Products of a definition: per part 1, or the product of its own sites'
// counts. A definition met again on the path counts 1 (a cycle adds nothing).
long long definitionProducts(MarkushDef *def, std::vector<MarkushDef *> &path);

// Sites multiply, and a table without counted sites gives 1. Two sites with 3 and 4 plain choices
// give 12; if one of the 3 choices holds a site with 5 choices, the first site counts 5+1+1=7 and
// the total is 28. A definition without parts makes the product 0.
long long ctProducts(CtTable *ct, std::vector<MarkushDef *> &path) {
  long long product = 1;
  for (int i = 0; i < ct->atomCount; ++i) {
    MarkushDef *def = ckpxAtomDef(&ct->atoms[i]);
    if (def == nullptr || !countsInProducts(def->markushClass)) continue;
    product = saturated(product * definitionProducts(def, path));
  }
  return product;
}

// path holds just the definitions being expanded at this moment. Each is popped on the way out, so
// a definition used at two separate sites counts in full at both, and only one nested in itself is
// cut short.
long long definitionProducts(MarkushDef *def, std::vector<MarkushDef *> &path) {
  for (MarkushDef *d : path)
    if (d == def) return 1;
  path.push_back(def);
  long long sum = 0;
  for (int p = 0; p < def->partCount; ++p)
    if (def->parts != nullptr && def->parts[p] != nullptr) sum = saturated(sum + ctProducts(def->parts[p], path));
  path.pop_back();
  return sum;
}

// The choice a path of choice numbers ("2.3") selects, starting at def.
CtTable *walkPath(MarkushDef *def, const char *path) {
  const char *at = path;
  while (def != nullptr) {
    int number = atoi(at);
    const char *dot = strchr(at, '.');
    if (number < 1 || number > def->partCount || def->parts == nullptr) return nullptr;
    CtTable *part = def->parts[number - 1];
    if (dot == nullptr) return part;
    at = dot + 1;
    MarkushDef *inner = nullptr;
    // Only the first atom with a definition is followed, so one number in the path stands for one
    // nesting level and not for one site.
    for (int i = 0; part != nullptr && i < part->atomCount && inner == nullptr; ++i)
      inner = ckpxAtomDef(&part->atoms[i]);
    def = inner;
  }
  return nullptr;
}

// The choice of the product's record for the site, or nullptr.
CtTable *productChoice(CtTable *ckpx, CtTable *product, const char *name) {
  // The product carries a user attribute named after the site, whose value is the path of choice
  // numbers; the site itself is looked up in ckpx. The result is the definition's own part and not
  // a copy, so it must not be freed by the caller.
  if (ckpx == nullptr || product == nullptr || name == nullptr) return nullptr;
  const char *record = ckpxUserValue(product, name, nullptr);
  if (record == nullptr) return nullptr;
  CtAtom *site = siteByName(ckpx, name);
  return site != nullptr ? walkPath(ckpxAtomDef(site), record) : nullptr;
}

// names owns the strings, and pointers refers into them. Adding or clearing names can leave an
// earlier view dangling.
struct NameTable {
  std::vector<std::string> names;
  std::vector<char *> pointers;  // NULL-terminated view of names
  void clear() {
    names.clear();
    pointers.clear();
  }
  bool holds(const char *name) const {
    for (const std::string &n : names)
      if (n == name) return true;
    return false;
  }
  // Call this after the last name is added: growing the vector may move the strings, and the
  // pointers are taken from their present buffers.
  char **view() {
    pointers.clear();
    for (std::string &n : names) pointers.push_back(&n[0]);
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

// The returned name lists live in these shared tables and last until the next call of the same
// function. Having one table for each function keeps a call of one from destroying the other's
// result.
UtlLifelong<NameTable> gAttrNames;
UtlLifelong<NameTable> gExpAttrNames;
// Holds the "0" or "1" handed out for a flag attribute; the next flag lookup overwrites it.
char gFlagText[4];

// Collects the attribute names of a definition's parts and of the parts of
// their sites, depth first.
void collectAttrs(MarkushDef *def, NameTable &table, bool &regId, bool &name, std::vector<MarkushDef *> &path) {
  // The path check stops a definition that contains itself. One reached by several routes is
  // walked again, but the two flags and holds() keep its names from being listed twice.
  for (MarkushDef *d : path)
    if (d == def) return;
  path.push_back(def);
  for (int p = 0; p < def->partCount; ++p) {
    CtTable *part = def->parts != nullptr ? def->parts[p] : nullptr;
    if (part == nullptr) continue;
    if (!regId && firstAttr(part, CtCtRegId, nullptr) != nullptr) {
      table.names.push_back("RegId");
      regId = true;
    }
    if (!name && firstAttr(part, CtCtName, nullptr) != nullptr) {
      table.names.push_back("Name");
      name = true;
    }
    // The names are copied into the table before the recursion below calls this function for other
    // parts, so the list need not outlast that.
    char **user = DB_CT_GET_CT_ATTRIBS(part);
    for (int k = 0; user != nullptr && user[k] != nullptr; ++k)
      if (!table.holds(user[k])) table.names.push_back(user[k]);
    for (int i = 0; i < part->atomCount; ++i) {
      MarkushDef *inner = ckpxAtomDef(&part->atoms[i]);
      if (inner != nullptr) collectAttrs(inner, table, regId, name, path);
    }
  }
  path.pop_back();
}

// Only zero against non-zero matters in the end: a definition whose count stays 0 is deleted.
struct DefCount {
  MarkushDef *def;
  int references;
};

// Definitions outside the table's own two namespace kinds are neither counted nor descended into.
bool inCtNamespace(const MarkushDef *def) {
  return def->nameSpace != nullptr &&
         (def->nameSpace->kind == MarkushNsCtUnnamed || def->nameSpace->kind == MarkushNsCtNamed);
}

// Counts the references of the sites of ct, and of the sites inside their
// definitions' parts.
void countReferences(CtTable *ct, std::vector<DefCount> &table, std::vector<MarkushDef *> &path) {
  // Walks only what can be reached from the atoms of ct. A definition referenced solely from
  // inside another unreferenced one therefore stays at 0 and is removed along with it.
  for (int i = 0; i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    MarkushDef *def = ckpxAtomDef(atom);
    if (def == nullptr || atom->classValue.name == nullptr || !inCtNamespace(def)) continue;
    bool named = def->nameSpace->kind == MarkushNsCtNamed;
    // Entries are matched by namespace kind and name rather than by pointer, and the first match
    // takes the count.
    for (DefCount &entry : table) {
      bool entryNamed = entry.def->nameSpace->kind == MarkushNsCtNamed;
      if (entryNamed == named && strcmp(entry.def->name, atom->classValue.name) == 0) {
        entry.references++;
        break;
      }
    }
    // The cycle check follows the counting, so a site that refers back to an enclosing definition
    // still counts as a reference but is not descended into again.
    bool seen = false;
    for (MarkushDef *d : path) seen = seen || d == def;
    if (seen) continue;
    path.push_back(def);
    for (int p = 0; p < def->partCount; ++p)
      if (def->parts != nullptr && def->parts[p] != nullptr) countReferences(def->parts[p], table, path);
    path.pop_back();
  }
}

}  // namespace

extern "C" {

// A null table gives four zeros, and each output may be null. Sites whose definition is still
// undetermined appear in neither reference count.
KPX_API int DB_CT_CHOM_GET_ATOM_COUNTS(CtTable *ct, int *macroRefs, int *otherRefs, int *rGroups, int *xGroups) {
  int counts[4] = {0, 0, 0, 0};
  for (int i = 0; ct != nullptr && i < ct->atomCount; ++i) {
    CtAtom *atom = &ct->atoms[i];
    if (atom->atomClass == CtAtomRGroup) counts[2]++;
    else if (atom->atomClass == CtAtomXGroup) counts[3]++;
    MarkushDef *def = ckpxAtomDef(atom);
    if (def == nullptr || def->markushClass == MarkushClassUndetermined) continue;
    counts[def->markushClass == MarkushClassMacro ? 0 : 1]++;
  }
  int *outputs[4] = {macroRefs, otherRefs, rGroups, xGroups};
  for (int k = 0; k < 4; ++k)
    if (outputs[k] != nullptr) *outputs[k] = counts[k];
  return 1;
}

KPX_API char **DB_CT_CHOM_GET_MARK_NAMES(CtTable *ct) {
  if (ct == nullptr || ct->atomCount == 0) return nullptr;
  int count = 0;
  // The first pass only counts; the second allocates and fills. Both must apply the same filter,
  // or the array would be overrun or cut short.
  for (int pass = 0; pass < 2; ++pass) {
    char **names = nullptr;
    if (pass == 1) {
      if (count == 0) return nullptr;
      // One extra zeroed slot gives the terminating NULL. The entries point at the names held by
      // the atoms, so the array is new but its strings are not, and a name used at several sites
      // is repeated.
      names = (char **)CKPX_CALLOC((size_t)count + 1, sizeof(char *));
      if (names == nullptr) {
        UTL_ERROR_ADD_TRACE("DB_CT_CHOM_GET_MARK_NAMES");
        return nullptr;
      }
    }
    int n = 0;
    for (int i = 0; i < ct->atomCount; ++i) {
      MarkushDef *def = ckpxAtomDef(&ct->atoms[i]);
      if (def == nullptr || !ckpxExpandableClass(def->markushClass)) continue;
      if (names != nullptr) names[n] = ct->atoms[i].classValue.name;
      n++;
    }
    if (names != nullptr) return names;
    count = n;
  }
  return nullptr;
}

KPX_API int DB_CT_CHOM_GET_COMB_PERMUTATIONS(CtTable *ct) {
  if (ct == nullptr) return 0;
  return utlGuardAlloc("DB_CT_CHOM_GET_COMB_PERMUTATIONS", 0, [&] {
    std::vector<MarkushDef *> path;
    const long long products = ctProducts(ct, path);
    if (products <= INT_MAX) return (int)products;
    // A count, not a failure: the caller gets the largest one it can hold.
    fprintf(stderr, "WARNING:DB_CT_CHOM_GET_COMB_PERMUTATIONS more than %d products, returning %d.\n", INT_MAX,
            INT_MAX);
    return INT_MAX;
  });
}

// Hands out the definition's own part array, whose entries may be null, and returns its length.
// With a null table or name, *parts is left untouched; with an unknown name it becomes nullptr.
KPX_API int DB_CT_CHOM_GET_RAW_CTS(CtTable *ct, const char *name, CtTable ***parts) {
  if (ct == nullptr || name == nullptr) return 0;
  CtAtom *site = siteByName(ct, name);
  MarkushDef *def = site != nullptr ? ckpxAtomDef(site) : nullptr;
  if (parts != nullptr) *parts = def != nullptr ? def->parts : nullptr;
  return def != nullptr ? def->partCount : 0;
}

KPX_API char **DB_CT_CHOM_GET_ATTRS(CtTable *ct, const char *name) {
  NameTable &table = gAttrNames.object;
  // Clearing comes before the argument checks, so even a call that returns nullptr ends the life
  // of the previous result.
  table.clear();
  if (ct == nullptr || name == nullptr) return nullptr;
  CtAtom *site = siteByName(ct, name);
  MarkushDef *def = site != nullptr ? ckpxAtomDef(site) : nullptr;
  if (def == nullptr || def->partCount == 0) return nullptr;
  return utlGuardAllocElse(
      "DB_CT_CHOM_GET_ATTRS",
      [&] {
        bool regId = false, hasName = false;
        std::vector<MarkushDef *> path;
        collectAttrs(def, table, regId, hasName, path);
        return table.names.empty() ? nullptr : table.view();
      },
      [&] {
        // Names gathered before the failure are dropped, so no half-filled list is kept.
        table.clear();
        return nullptr;
      });
}

KPX_API CtTable *DB_CT_CHOM_GET_EXP_CT(CtTable *ckpx, CtTable *product, const char *name) {
  return productChoice(ckpx, product, name);
}

// Lists the attributes of the chosen part alone, without descending into its sites as
// DB_CT_CHOM_GET_ATTRS does. The spelling also differs, "regId" and "name" here, which
// DB_CT_CHOM_GET_EXP_ATTR accepts because it ignores case.
KPX_API char **DB_CT_CHOM_GET_EXPATTRS(CtTable *ckpx, CtTable *product, const char *name) {
  NameTable &table = gExpAttrNames.object;
  table.clear();
  CtTable *choice = productChoice(ckpx, product, name);
  if (choice == nullptr) return nullptr;
  bool regId = firstAttr(choice, CtCtRegId, nullptr) != nullptr;
  bool hasName = firstAttr(choice, CtCtName, nullptr) != nullptr;
  char **user = DB_CT_GET_CT_ATTRIBS(choice);
  // With nothing to put in front, the list from DB_CT_GET_CT_ATTRIBS is returned directly, so its
  // lifetime is then that function's matter and not the shared table's.
  if (!regId && !hasName) return user;
  return utlGuardAllocElse(
      "DB_CT_CHOM_GET_EXPATTRS",
      [&] {
        if (regId) table.names.push_back("regId");
        if (hasName) table.names.push_back("name");
        for (int k = 0; user != nullptr && user[k] != nullptr; ++k) table.names.push_back(user[k]);
        return table.view();
      },
      [&] {
        table.clear();
        return nullptr;
      });
}

// Returns the 1-based id of the attribute found, or 0 with *value null. User values are tried
// before user flags, and the choice's name comes last if nameFallback asks for it.
KPX_API int DB_CT_CHOM_GET_EXP_ATTR(CtTable *ckpx, CtTable *product, const char *name, const char *attribute,
                                    int nameFallback, char **value) {
  if (value != nullptr) *value = nullptr;
  if (value == nullptr || attribute == nullptr) return 0;
  CtTable *choice = productChoice(ckpx, product, name);
  if (choice == nullptr) return 0;
  int id = 0;
  const CtAttribute *attr = nullptr;
  if (strcasecmp(attribute, "REGID") == 0) attr = firstAttr(choice, CtCtRegId, &id);
  else if (strcasecmp(attribute, "NAME") == 0) attr = firstAttr(choice, CtCtName, &id);
  if (attr != nullptr) {
    *value = attr->value.text;
    return id;
  }
  // The two built-in names never reach the user attributes, so a user attribute called "Name"
  // cannot stand in for a missing built-in one.
  if (strcasecmp(attribute, "REGID") != 0 && strcasecmp(attribute, "NAME") != 0) {
    const char *text = ckpxUserValue(choice, attribute, &id);
    if (text != nullptr) {
      *value = const_cast<char *>(text);
      return id;
    }
    for (int i = 0; i < choice->ctAttrCount; ++i) {
      const CtAttribute &flag = choice->ctAttrs[i];
      if (flag.type != CtCtUserFlag || flag.secondValue.text == nullptr) continue;
      if (strcasecmp(flag.secondValue.text, attribute) != 0) continue;
      // Any non-zero flag is written as "1", so one digit and the terminator always fit the
      // buffer.
      snprintf(gFlagText, sizeof(gFlagText), "%1.1d", flag.value.i != 0 ? 1 : 0);
      *value = gFlagText;
      return i + 1;
    }
  }
  // The id returned here is that of the name attribute, not of the one asked for.
  if (nameFallback != 0 && (attr = firstAttr(choice, CtCtName, &id)) != nullptr) {
    *value = attr->value.text;
    return id;
  }
  return 0;
}

KPX_API int DB_CT_CHOM_REMOVE_MARKUSHES(CtTable *ct) {
  int defs = 0;
  if (ct == nullptr || !DB_CT_GET_CT_ATTR(ct, CtCtNumMarkushDefs, &defs)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHOM_REMOVE_MARKUSHES");
    return 0;
  }
  if (defs == 0) return 1;
  return utlGuardAlloc("DB_CT_CHOM_REMOVE_MARKUSHES", 0, [&] {
    std::vector<DefCount> table;
    table.reserve((size_t)defs);
    // Only named definitions enter the table, because countReferences compares entry names with
    // strcmp. Unnamed ones are therefore never deleted here.
    for (MarkushNamespace *ns = ct->markushNamespaces; ns != nullptr; ns = ns->next)
      for (MarkushDef *def = ns->first; def != nullptr; def = def->next)
        if (def->name != nullptr) table.push_back({def, 0});
    std::vector<MarkushDef *> path;
    // All counting must finish before the first deletion, since the walk goes through the parts of
    // the definitions that may be deleted.
    countReferences(ct, table, path);
    for (const DefCount &entry : table) {
      if (entry.references > 0) continue;
      // The predecessor is searched afresh for each deletion because earlier deletions may have
      // changed the list. It stays nullptr when the definition is the first of its namespace.
      MarkushDef *previous = nullptr;
      for (MarkushDef *d = entry.def->nameSpace->first; d != nullptr && d != entry.def; d = d->next) previous = d;
      DB_CT_DELETE_MARKUSH(entry.def, previous);
    }
    return 1;
  });
}

KPX_API int DB_CT_CHOM_FIND_REFERNCED_MARKUSH(CtTable *ct, MarkushDef **def) {
  if (ct == nullptr || ct->markushDefCounter != 0) return 0;
  if (def != nullptr) *def = nullptr;
  return 1;
}

}  // extern "C"
