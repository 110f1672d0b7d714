// Generalised common-substructure queries: the query builder of the
// clustering, skeleton copies that stand in for Markush molecules during a
// search, and the rebuild of a result against the molecules it matched,
// whose atoms become the elements, generic atoms or element lists they met
// and whose bonds become the class of bond types and ring states they met.
#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "ct_mcs_internal.h"
#include "kpxchem/notation.h"
#include "rarozoduz_cxx.h"

namespace {

// Bonds 1-15 any ring state, 16-30 in a ring, 31-45 not in a ring; within a
// block bond k allows the types of k = 8 single + 4 double + 2 triple + 1
// aromatic.
const char kBondClassText[] =
    "C:C#C#:C=C=:C=#C=#:C-C-:C-#C-#:C-=C-=:C-=#C~C.C:[R]C#[R]C~[R;type=#|type=:]C=[R]C~[R;type==|type=:]C~[R;type=="
    "|type=#]C~[R;type==|type=#|type=:]C-[R]C~[R;type=-|type=:]C~[R;type=-|type=#]C~[R;type=-|type=#|type=:]C~[R;"
    "type=-|type==]C~[R;type=-|type==|type=:]C~[R;type=-|type==|type=#]C~[R]C.C:[!R]C#[!R]C~[!R;type=#|type=:]C=[!"
    "R]C~[!R;type==|type=:]C~[!R;type==|type=#]C~[!R;type==|type=#|type=:]C-[!R]C~[!R;type=-|type=:]C~[!R;type=-|"
    "type=#]C~[!R;type=-|type=#|type=:]C~[!R;type=-|type==]C~[!R;type=-|type==|type=:]C~[!R;type=-|type==|type=#]"
    "C~[!R]C";

// Upper bound of the weight table and of every loop over it. Index 0 stays unused, since add turns
// away numbers outside 1 to 109.
const int kMaxElement = 109;

// What one result atom met over all molecules: the summed weight per element, how many different
// elements had one, and flags for generic atoms. The fields only grow, so the order of the
// molecules affects nothing but first, which makeAtom reads only when distinct is 1.
struct AtomStats {
  int distinct = 0;
  int first = 0;
  bool any = false, hev = false, het = false;
  int weight[kMaxElement + 1] = {};
  // Weights of zero or less are refused, so weight[z] == 0 reliably means the element is new. For
  // example add(6, 2), add(7, 1), add(6, 3) leaves weight[6] = 5, weight[7] = 1, distinct = 2 and
  // first = 6.
  void add(int z, int w) {
    if (z < 1 || z > kMaxElement || w <= 0) return;
    if (first == 0) first = z;
    if (weight[z] == 0) ++distinct;
    weight[z] += w;
  }
};

// The types and ring states one result bond met. Flags are set and never cleared; ring and chain
// may both be true, which bondClass reads as no ring condition.
struct BondStats {
  bool ring = false, chain = false;
  bool single = false, dbl = false, triple = false, aromatic = false;
  void addMask(unsigned int mask) {
    single |= (mask & CtBondMaskSingle) != 0;
    dbl |= (mask & CtBondMaskDouble) != 0;
    triple |= (mask & CtBondMaskTriple) != 0;
    aromatic |= (mask & CtBondMaskAromatic) != 0;
  }
};

// The ring-query entry of a bond: 1 ring, -1 not ring, 0 none.
int ringQuery(const CtBond &bond) {
  // The first ring entry decides; later ones are not looked at.
  for (int k = 0; k < bond.attrCount; ++k)
    if (bond.attrs[k].code == CtBondMustBeInRing) return bond.attrs[k].value.i != 0 ? 1 : -1;
  return 0;
}

// Two or more terms mean the bond allows alternative types, which is what dbCtMcsSkeletonCopies
// tests for.
int typeTerms(const CtBond &bond) {
  int n = 0;
  for (int k = 0; k < bond.attrCount; ++k) n += bond.attrs[k].code == CtBondTypeTerm;
  return n;
}

// Bonds that ask for a ring bond carry the ring flag, as a search expects.
void flagRingQueries(CtTable *ct) {
  // Only sets flags. A bond that asks not to be in a ring, or asks nothing, keeps the flag it had.
  for (int b = 0; b < ct->bondCount; ++b)
    if (ringQuery(ct->bonds[b]) == 1) ct->bonds[b].presenceMask |= CtBondInRing;
}

// Ring perception on ct and on a fresh copy of it: bonds that are ring bonds
// in both need no ring query.
void dropRingQueriesInBoth(CtTable *ct) {
  // Ring perception runs on ct itself here, unlike in dbCtMcsDropImpliedRingQueries. If the copy
  // or either perception fails, every query stays. Bond numbers in calls start at 1, array indexes
  // at 0, hence b + 1.
  CtTable *dup = DB_CT_UTL_DUP_CT(ct, 1);
  if (dup != nullptr && DB_CT_UTL_FIND_RINGS(ct) && DB_CT_UTL_FIND_RINGS(dup)) {
    for (int b = 0; b < ct->bondCount && b < dup->bondCount; ++b)
      if ((ct->bonds[b].presenceMask & CtBondInRing) && (dup->bonds[b].presenceMask & CtBondInRing) &&
          DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[b], CtBondMustBeInRing))
        DB_CT_UTL_SUB_BOND_ATTR(ct, b + 1, CtBondMustBeInRing);
  }
  DB_CT_DELETE_CT(dup);
  UTL_ERROR_CLEAR();
}

// The definition may hang on the atom itself or be found in ct by its name; either is enough.
bool isMarkushWithDef(CtTable *ct, const CtAtom &atom) {
  return atom.atomClass == CtAtomMarkushRef && atom.classValue.name != nullptr &&
         (atom.markushDef != nullptr || DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, atom.classValue.name) != nullptr);
}

// Reads an element-list name ("C3_n1") into the statistics.
void addElementList(AtomStats &s, const char *name) {
  // "C3_n1" is read as C with weight 3, the underscore is skipped, and n becomes N with weight 1.
  // A symbol without digits has weight 0, so add drops it.
  for (const char *p = name; *p != '\0';) {
    if (!isalpha((unsigned char)*p)) {
      ++p;
      continue;
    }
    std::string symbol;
    while (isalpha((unsigned char)*p)) symbol += *p++;
    symbol[0] = (char)toupper((unsigned char)symbol[0]);
    int weight = 0;
    while (isdigit((unsigned char)*p)) weight = weight * 10 + (*p++ - '0');
    s.add(DB_CT_ATOMIC_NUMBER_FROM_SYMBOL(symbol.c_str()), weight);
  }
}

// memberWeight counts for plain elements only; an element list brings the weights written in its
// name. Generic atoms set a flag and have no weight.
void addAtom(AtomStats &s, const CtAtom &atom, int memberWeight) {
  switch (atom.atomClass) {
    case CtAtomElement: s.add(atom.classValue.number, memberWeight); break;
    case CtAtomGeneric: (atom.classValue.number == CtGenericAny ? s.any : s.hev) = true; break;
    case CtAtomMarkushRef:
      if (atom.classValue.name == nullptr) break;
      // Must be tested before the list reader, which would take the three letters for an element
      // symbol.
      if (strcmp(atom.classValue.name, "Het") == 0) s.het = true;
      else addElementList(s, atom.classValue.name);
      break;
    default: break;
  }
}

// A nonzero simpleType settles the types alone; the type terms are read only when it is 0.
void addBond(BondStats &s, const CtBond &bond, int ringMode) {
  if (bond.simpleType != 0) {
    s.addMask(bond.simpleType);
  } else {
    for (int k = 0; k < bond.attrCount; ++k) {
      if (bond.attrs[k].code != CtBondTypeTerm) continue;
      int type = bond.attrs[k].value.i;
      // Types 1 to 4 become bits, for example type 3 gives 1 << 2 = 4. Other values except
      // CtBondAny add nothing.
      s.addMask(type == CtBondAny ? (unsigned int)CtBondMaskAny : type >= 1 && type <= 4 ? 1u << (type - 1) : 0u);
    }
  }
  // Query and ring flag both count, so a bond whose query disagrees with its flag sets ring and
  // chain together.
  if (!ringMode) return;
  int query = ringQuery(bond);
  if (query == 1) s.ring = true;
  if (query == -1) s.chain = true;
  ((bond.presenceMask & CtBondInRing) ? s.ring : s.chain) = true;
}

// Gives the bond number in the template text. Single and aromatic make 8 + 1 = 9; met only in
// rings that is 24, only outside rings 39, and in both 9 again. With no type seen the result is 0,
// which is no template bond.
int bondClass(const BondStats &s, int ringMode) {
  int k = (s.single ? 8 : 0) + (s.dbl ? 4 : 0) + (s.triple ? 2 : 0) + (s.aromatic ? 1 : 0);
  if (ringMode && k > 0) {
    if (s.ring && !s.chain) k += 15;
    if (s.chain && !s.ring) k += 30;
  }
  return k;
}

// The element-list name of the weights, with its definition made in ct when
// it is missing; "" when no element has a weight. Throws std::bad_alloc.
std::string elementListName(CtTable *ct, const int *weight) {
  std::vector<int> elements;
  for (int z = 1; z <= kMaxElement; ++z)
    if (weight[z] > 0 && DB_CT_UTL_ATOMIC_SYMBOL(z) != nullptr) elements.push_back(z);
  if (elements.empty()) return std::string();
  // Heaviest element first; the stable sort keeps equal weights in order of atomic number, so the
  // same weights give the same name each time.
  std::stable_sort(elements.begin(), elements.end(), [&](int a, int b) { return weight[a] > weight[b]; });
  std::string name, text = "Any[is=";
  for (size_t i = 0; i < elements.size(); ++i) {
    std::string symbol = DB_CT_UTL_ATOMIC_SYMBOL(elements[i]);
    text += (i > 0 ? "," : "") + symbol;
    // Symbols after the first begin in lower case. Carbon 3 and nitrogen 1 give the name "C3_n1"
    // and the text "Any[is=C,N]"; addElementList reads such a name back.
    if (i > 0) {
      name += "_";
      symbol[0] = (char)tolower((unsigned char)symbol[0]);
    }
    name += symbol + std::to_string(weight[elements[i]]);
  }
  text += "]";
  // A definition already in ct under this name is reused, so atoms with equal weights share one.
  if (DB_CT_GET_MARKUSH_BY_NAME(ct, nullptr, name.c_str()) != nullptr) return name;
  CtTable *part = DB_IMPORT_KPX(text.c_str());
  MarkushNamespace *ns = part != nullptr ? DB_CT_CREATE_NAMESPACE(ct, nullptr) : nullptr;
  MarkushDef *def = ns != nullptr ? DB_CT_CREATE_MARKUSH_DEF(ns, ct, name.c_str()) : nullptr;
  // The part is deleted here only when no definition took it; on success it must be left alone.
  if (def == nullptr || !DB_CT_CREATE_MARKUSH_PART(def, part)) {
    DB_CT_DELETE_CT(part);
    return std::string();
  }
  return name;
}

// The atom the statistics call for; 0 on failure.
int makeAtom(CtTable *ct, const AtomStats &s) {
  // The order of the tests decides when several kinds were met: Het, then Any, then the heavy
  // generic atom, then elements. An atom without any statistics has distinct 0, gets an empty list
  // name and so becomes Any.
  if (s.het) return DB_CT_CREATE_MARKUSH(ct, "Het", nullptr);
  if (s.any) return DB_CT_CREATE_ANY(ct);
  if (s.hev) return DB_CT_CREATE_HEV(ct);
  if (s.distinct == 1) return DB_CT_CREATE_ELEM_ATOM_BY_NUM(ct, s.first);
  std::string name = elementListName(ct, s.weight);
  UTL_ERROR_CLEAR();  // no list: an Any atom
  return name.empty() ? DB_CT_CREATE_ANY(ct) : DB_CT_CREATE_MARKUSH(ct, name.c_str(), nullptr);
}

// Collects the statistics of every molecule that contains the result.
void collect(DbSrch2Pattern *pattern, CtTable *result, int count, CtTable **searched, CtTable **callers, int ringMode,
             std::vector<AtomStats> &atoms, std::vector<BondStats> &bonds) {
  // A molecule that fails ring perception, is smaller than the result or has no hit is passed over
  // and adds nothing; the others still count.
  for (int j = 0; j < count; ++j) {
    CtTable *mol = searched[j], *caller = callers != nullptr ? callers[j] : mol;
    if (!DB_CT_UTL_FIND_RINGS(mol)) {
      UTL_ERROR_CLEAR();
      continue;
    }
    // A cheap test before the search. It needs the ring counts of both sides, so rings of the
    // result must have been perceived by the caller.
    if (result->atomCount > mol->atomCount || result->bondCount > mol->bondCount || result->ringCount > mol->ringCount)
      continue;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(pattern, mol, 0);
    if (hits == nullptr || DB_SRCH2_GET_HIT_COUNT(hits) < 1) {
      DB_SRCH2_FREE_HITS(hits);
      UTL_ERROR_CLEAR();
      continue;
    }
    int weight = dbCtMcsMemberWeight(caller);
    bool copied = caller != mol;
    for (int b = 1; b <= result->bondCount; ++b) {
      int mapped = DB_SRCH2_GET_BOND_MAPPING(b, hits, 0);
      // Bonds are read from the caller's molecule, because a skeleton copy may have turned a bond
      // with several types into a single bond.
      CtTable *from = copied ? caller : mol;
      if (mapped >= 1 && mapped <= from->bondCount) addBond(bonds[(size_t)b - 1], from->bonds[mapped - 1], ringMode);
    }
    for (int a = 1; a <= result->atomCount; ++a) {
      int mapped = DB_SRCH2_GET_ATOM_MAPPING(a, hits, 0, 0);
      if (mapped < 1 || mapped > mol->atomCount) continue;
      const CtAtom *atom = &mol->atoms[mapped - 1];
      // A skeleton shows a Markush atom only as a heavy generic atom. Its atoms stand in the same
      // order as the caller's, so the same index finds the reference with its definition.
      if (caller->markushNamespaces != nullptr && mapped <= caller->atomCount &&
          isMarkushWithDef(caller, caller->atoms[mapped - 1]))
        atom = &caller->atoms[mapped - 1];
      addAtom(atoms[(size_t)a - 1], *atom, weight);
    }
    DB_SRCH2_FREE_HITS(hits);
    UTL_ERROR_CLEAR();
  }
}

}  // namespace

// Parsed on first use and kept for later calls, so callers must not delete it. After a failed
// parse the pointer is still null and the next call tries again.
static CtTable *dbCtMcsBondClassTemplates() {
  static CtTable *parsed = nullptr;
  if (parsed == nullptr) parsed = DB_IMPORT_KPX(kBondClassText);
  return parsed;
}

void dbCtMcsDropImpliedRingQueries(CtTable *ct) {
  // Rings are perceived on the copy only, so the ring flags of ct are left as they were.
  CtTable *dup = DB_CT_UTL_DUP_CT(ct, 1);
  if (dup != nullptr && DB_CT_UTL_FIND_RINGS(dup)) {
    for (int b = 0; b < ct->bondCount && b < dup->bondCount; ++b)
      if ((dup->bonds[b].presenceMask & CtBondInRing) && DB_CT_BONDP_ATTR_EXISTS(&ct->bonds[b], CtBondMustBeInRing))
        DB_CT_UTL_SUB_BOND_ATTR(ct, b + 1, CtBondMustBeInRing);
  }
  DB_CT_DELETE_CT(dup);
  UTL_ERROR_CLEAR();
}

// Returns a new table that the caller owns, or null when no copy could be made. The source is
// changed too: it loses implied ring queries and gains ring flags.
CtTable *dbCtMcsBuildQuery(CtTable *source, const McsSearchContext *ctx) {
  if (ctx->ringMode) dropRingQueriesInBoth(source);
  flagRingQueries(source);
  CtTable *copy = utlTryAllocElse(
      [&] {
        // A 1 for every atom selects the whole source for the partial copy.
        std::vector<int> all((size_t)source->atomCount + 1, 1);
        return dbCtMcsPartialCopy(source, all.data(), ctx);
      },
      []() -> CtTable * { return nullptr; });
  if (copy == nullptr) {
    UTL_ERROR_CLEAR();
    return nullptr;
  }
  if (ctx->ringMode) dropRingQueriesInBoth(copy);
  char *text = DB_CT_KPX_GENERATE(copy);
  // The query goes through its own notation and back. If writing or reading fails, the direct copy
  // is used instead.
  CtTable *reread = text != nullptr ? DB_IMPORT_KPX(text) : nullptr;
  UTL_DMEM_FREE(text, __FILE__, __LINE__);
  if (reread != nullptr) {
    DB_CT_DELETE_CT(copy);
    copy = reread;
  }
  DB_SRCH2_INIT_STRUCTURE(copy, 0);
  // A reread table is a new one, so the ring flags have to be set on it again.
  flagRingQueries(copy);
  UTL_ERROR_CLEAR();
  copy->id = source->id;
  return copy;
}

// The caller must delete only those entries where copies[i] differs from mols[i]; the rest are the
// input molecules themselves. Returns the number of real copies.
int dbCtMcsSkeletonCopies(CtTable **mols, int count, CtTable **copies, int bondMode, int ringMode) {
  for (int i = 0; i < count; ++i) copies[i] = mols[i];
  bool markush = false;
  for (int i = 0; i < count && !markush; ++i) markush = mols[i]->markushNamespaces != nullptr;
  if (!markush) return 0;
  int copied = 0;
  for (int i = 0; i < count; ++i) {
    CtTable *mol = mols[i];
    if (mol->markushNamespaces == nullptr) continue;
    CtTable *copy = DB_CT_CREATE_CT(mol->atomCount, mol->bondCount);
    if (copy == nullptr) {
      UTL_ERROR_CLEAR();  // searched as it is
      continue;
    }
    copy->id = mol->id;
    bool ok = true;
    for (int a = 0; a < mol->atomCount && ok; ++a) {
      const CtAtom &atom = mol->atoms[a];
      // Elements and Any atoms stay what they are; everything else, Markush references included,
      // becomes a heavy generic atom. One atom is made per source atom, in order, so indexes agree
      // between the two tables.
      int made = atom.atomClass == CtAtomElement ? DB_CT_CREATE_ELEM_ATOM_BY_NUM(copy, atom.classValue.number)
                 : atom.atomClass == CtAtomGeneric && atom.classValue.number == CtGenericAny ? DB_CT_CREATE_ANY(copy)
                                                                                             : DB_CT_CREATE_HEV(copy);
      ok = made != 0;
    }
    // A half-made skeleton is thrown away, and copies[i] still points to the molecule itself.
    if (!ok) {
      DB_CT_DELETE_CT(copy);
      UTL_ERROR_CLEAR();
      continue;
    }
    for (int b = 0; b < mol->bondCount; ++b) {
      const CtBond &bond = mol->bonds[b];
      int made = DB_CT_CREATE_BOND(copy, bond.atom1 + 1, bond.atom2 + 1);
      if (made == 0) {
        UTL_ERROR_CLEAR();
        continue;
      }
      if (bondMode != 0 && typeTerms(bond) >= 2) {
        int ring = 0;
        if (ringMode) {
          // An explicit query wins, including -1 for not in a ring. Without one, a perceived ring
          // bond gives 1 and any other bond 0, which is no condition.
          ring = ringQuery(bond);
          if (ring == 0) ring = (bond.presenceMask & CtBondInRing) ? 1 : 0;
        }
        DB_CT_UTL_REPLACE_BOND(copy, made, CtBondSingle, ring);
      } else {
        DB_CT_UTL_COPY_BOND_ATTRS(mol, b + 1, copy, made);
      }
      UTL_ERROR_CLEAR();
    }
    DB_SRCH2_INIT_STRUCTURE(copy, 0);
    UTL_ERROR_CLEAR();
    flagRingQueries(copy);
    copies[i] = copy;
    ++copied;
  }
  return copied;
}

// Returns 1 when results[0] was replaced and 0 when it was left alone. searched and callers run in
// parallel; callers may be null, and then the searched molecules serve for both.
int dbCtMcsRebuildResult(int count, CtTable **searched, CtTable **results, int ringMode, CtTable **callers) {
  CtTable *tmpl = dbCtMcsBondClassTemplates();
  CtTable *result = results[0];
  DbSrch2SrchCtrl ctrl = dbCtMcsSearchCtrl();
  DbSrch2Pattern *pattern = nullptr;
  if (tmpl == nullptr || !DB_CT_UTL_FIND_RINGS(result) || !DB_SRCH2_OPEN_PATTERN(result, &ctrl, &pattern)) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  // Declared outside the lambda so that a partly built table can still be deleted when an
  // allocation throws.
  CtTable *made = nullptr;
  bool ok = false;
  if (!utlTryAlloc([&] {
        std::vector<AtomStats> atoms((size_t)result->atomCount);
        std::vector<BondStats> bonds((size_t)result->bondCount);
        collect(pattern, result, count, searched, callers, ringMode, atoms, bonds);
        made = DB_CT_CREATE_CT(result->atomCount, result->bondCount);
        ok = made != nullptr;
        // All atoms come before the bonds and in the result's order, so atom1 + 1 and atom2 + 1
        // name the right atoms in the new table.
        for (int a = 0; a < result->atomCount && ok; ++a) ok = makeAtom(made, atoms[(size_t)a]) != 0;
        for (int b = 0; b < result->bondCount && ok; ++b) {
          const CtBond &bond = result->bonds[b];
          int nb = DB_CT_CREATE_BOND(made, bond.atom1 + 1, bond.atom2 + 1);
          int k = bondClass(bonds[(size_t)b], ringMode);
          // Class 0 means no type was collected; the bond then stays as it was created.
          ok = nb != 0 && (k == 0 || DB_CT_UTL_COPY_BOND_ATTRS(tmpl, k, made, nb));
        }
        ok = ok && DB_CT_UTL_CLASSIFY_MARKUSHES(made);
      }))
    ok = false;
  if (!ok) {  // the result stays as it was
    DB_SRCH2_CLOSE_PATTERN(pattern);
    DB_CT_DELETE_CT(made);
    UTL_ERROR_CLEAR();
    return 0;
  }
  // The pattern was opened on the result, so it is closed before the result is deleted.
  DB_SRCH2_CLOSE_PATTERN(pattern);
  DB_CT_DELETE_CT(result);
  results[0] = made;
  DB_SRCH2_INIT_STRUCTURE(made, 0);
  UTL_ERROR_CLEAR();
  return 1;
}
