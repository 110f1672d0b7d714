// 2D search into combinatorial structures by Markush expansion: a site met
// as a candidate is replaced, choice by choice, by the choice's atoms in a
// working product, the running search resumes there from the same level,
// and its hits come back to the structure with the site atom standing for
// the choice's atoms.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <vector>

#include "ckpx_internal.h"
#include "kpxchem/search2d.h"
#include "rarozoduz_cxx.h"

namespace {

// A structure search that meets a Markush site runs through SRCH2_EXPAND_STRUCT_MARKUSH, which
// builds one product without the site and then loops over the choices. Per choice the order is
// fixed: merge the atoms and bonds, translate the outer search state into product numbering,
// resume the search or check the finished product, bring new hits back, and cut the product down
// again. Srch2ExplosionMap carries both numberings and the product's own hit set through these
// steps. The search cache counts the open sites and records the current choice of a site, so
// nested expansions depend on both being set before the search resumes and reset afterwards.
const char kFn[] = "SRCH2_EXPAND_STRUCT_MARKUSH";

// ---- Most atoms and bonds of a choice ---------------------------------------

struct MostOfChoice {
  int atoms;
  int bonds;
};

// A reference whose definition a choice brings in whole: its size counts.
MarkushDef *sizedReference(CtAtom *atom) {
  MarkushDef *def = ckpxAtomDef(atom);
  return def != nullptr && (def->markushClass == MarkushClassMacro || def->markushClass == MarkushClassList) ? def
                                                                                                             : nullptr;
}

// Recursive upper bound over the parts of def. The two maxima are taken separately and may come
// from different parts. A part of 3 atoms, one of them a macro whose largest choice has 5, counts
// 2 + 5 = 7 atoms.
MostOfChoice mostOf(MarkushDef *def, std::vector<MarkushDef *> &path) {
  MostOfChoice most = {0, 0};
  // The path holds the definitions now being measured, from the outermost inwards, so meeting one
  // again means it contains itself.
  for (MarkushDef *d : path)
    if (d == def) return most;  // a cycle adds nothing
  path.push_back(def);
  for (int p = 0; p < def->partCount; ++p) {
    CtTable *part = def->parts != nullptr ? def->parts[p] : nullptr;
    if (part == nullptr) continue;
    int atoms = 0, bonds = 0;
    for (int a = 0; a < part->atomCount; ++a) {
      MarkushDef *inner = sizedReference(&part->atoms[a]);
      int size = inner != nullptr ? mostOf(inner, path).atoms : 1;
      atoms += size > 1 ? size : 1;  // the pool holds at least the part's own atoms
    }
    // A reference's inner bonds are added once per bond that touches it, so a reference with two
    // bonds counts them twice. That overestimates, which is harmless for sizing a pool.
    for (int b = 0; b < part->bondCount; ++b) {
      const CtBond &bond = part->bonds[b];
      bonds += 1;
      for (int end : {bond.atom1, bond.atom2}) {
        MarkushDef *inner = end >= 0 ? sizedReference(&part->atoms[end]) : nullptr;
        if (inner != nullptr) bonds += mostOf(inner, path).bonds;
      }
    }
    if (atoms > most.atoms) most.atoms = atoms;
    if (bonds > most.bonds) most.bonds = bonds;
  }
  // Leaving the path here lets a sibling atom that references the same definition be measured
  // again in full; just real nesting is cut off.
  path.pop_back();
  return most;
}

// The last result at depth 0, reused while the definition and the id of its
// first part match.
struct MostMemo {
  MarkushDef *def = nullptr;
  // Guards against a definition that was freed and another allocated at the same address: the
  // pointer alone would then match. 0 stands for a missing first part.
  int firstPartId = 0;
  MostOfChoice most = {0, 0};
};
UtlLifelong<MostMemo> gMostMemo;

// The memo is written after the measurement is complete, so an allocation exception in mostOf
// leaves the previous entry intact. The caller has to catch that exception.
MostOfChoice mostOfChoice(MarkushDef *def) {
  MostMemo &memo = gMostMemo.object;
  int firstId = def->partCount > 0 && def->parts != nullptr && def->parts[0] != nullptr ? def->parts[0]->id : 0;
  if (memo.def == def && memo.firstPartId == firstId) return memo.most;
  std::vector<MarkushDef *> path;
  MostOfChoice most = mostOf(def, path);
  memo.def = def;
  memo.firstPartId = firstId;
  memo.most = most;
  return most;
}

// ---- Progress -------------------------------------------------------------

struct Progress {
  // Clock time from which the next line may be printed; 0 means the reporting has not been
  // started.
  time_t next = 0;
  // Seconds between lines: 30 normally, 3600 for a quiet search until its first line, then 300.
  int interval = 0;
  int calls = 0;
};
Progress gProgress;

// The cache must not be null, while ctrl may be. The settings in ctrl are read just when the timer
// starts or is reset, so a change of verbosity in between has no effect until then.
void reportProgress(CkpxSearchCache *cache, const DbSrch2SrchCtrl *ctrl, bool reset) {
  Progress &p = gProgress;
  if (p.next == 0 || reset) {
    const DbSrch2CkpxStatus *status = ctrl != nullptr ? ctrl->ckpxStatus : nullptr;
    // A missing status record counts as verbose. Just an explicit verbosity of 0 delays the first
    // line by an hour.
    p.interval = status != nullptr && status->verbose == 0 ? 3600 : 30;
    p.next = time(nullptr) + p.interval;
    p.calls = 0;
  }
  if (++p.calls < 100) return;
  p.calls = 0;  // the clock is read once every 100 calls
  time_t now = time(nullptr);
  if (now < p.next) return;
  // The value 3600 doubles as the mark that a quiet search has printed nothing yet. Its first
  // report is preceded by the product totals, and lowering the interval to 300 keeps them from
  // being printed again.
  if (p.interval == 3600) {
    fprintf(stderr, "searching ckpx with %d products ( %d - %d ).\n", cache->productCount - cache->excludedCount,
            cache->productCount, cache->excludedCount);
    p.interval = 300;
  }
  fprintf(stderr, "ckpx search: %d of %d hit (%d partials evaluated) (%d pass1 hits).\n", cache->hits, cache->searched,
          cache->partialsEvaluated, cache->pass1Hits);
  p.next = now + p.interval;
}

// Cover marks of a product saved while it is checked as a whole.
UtlLifelong<std::vector<int>> gSavedMarks;

// ---- Hit sets -------------------------------------------------------------

// A hit's atom maps are one block, the map array followed by the lists it
// points into, as the 2D search records them and DB_SRCH2_FREE_HITS frees
// them.
void freeHitMaps(DbSrch2AtomMap *maps, int *bonds) {
  CKPX_FREE(maps);
  CKPX_FREE(bonds);
}

// Appends one hit (its arrays adopted) to a hit set; false when memory runs
// out (the arrays are then still the caller's).
bool appendHit(DbSrch2Hits *hits, DbSrch2AtomMap *maps, int *bonds) {
  // Also entered with room to spare when a hit brings bonds and the set has no bond array yet; the
  // capacity then stays as it is. Otherwise the set grows by one slot, for example from 4 to 5.
  if (hits->hitCount >= hits->capacity || (bonds != nullptr && hits->bondMaps == nullptr)) {
    int old = hits->capacity, n = hits->hitCount + 1 > old ? hits->hitCount + 1 : old;
    DbSrch2AtomMap **grownMaps = (DbSrch2AtomMap **)CKPX_REALLOC(hits->atomMaps, sizeof(DbSrch2AtomMap *) * (size_t)n);
    if (grownMaps == nullptr) return false;
    // Stored at once, because the old pointer is invalid after a successful realloc. If the bond
    // array then fails to grow, capacity is still the old value and the set remains consistent.
    hits->atomMaps = grownMaps;
    bool hadBonds = hits->bondMaps != nullptr;
    int **grownBonds = (int **)CKPX_REALLOC(hits->bondMaps, sizeof(int *) * (size_t)n);
    if (grownBonds == nullptr) return false;
    // Slots that realloc added hold garbage. With an existing array those from the old capacity on
    // are cleared; a newly made array is cleared from 0, so earlier hits read as having no bonds.
    for (int i = hadBonds ? old : 0; i < n; ++i) grownBonds[i] = nullptr;
    hits->bondMaps = grownBonds;
    hits->capacity = n;
  }
  hits->atomMaps[hits->hitCount] = maps;
  if (hits->bondMaps != nullptr) hits->bondMaps[hits->hitCount] = bonds;
  hits->hitCount++;
  return true;
}

// A translated copy of one hit: atoms through atomOf (-1 drops an atom),
// bonds through bondOf (-1 when out of range).
template <typename AtomOf, typename BondOf>
bool translateHit(const DbSrch2Hits *from, int h, AtomOf atomOf, BondOf bondOf, DbSrch2AtomMap **mapsOut,
                  int **bondsOut) {
  // The hit's map array must exist, as its counts are read without a test. On failure nothing is
  // handed out and the output pointers stay untouched.
  int atomCount = from->patternAtomCount, bondCount = from->patternBondCount;
  size_t total = 0;
  for (int p = 0; p < atomCount; ++p) total += (size_t)from->atomMaps[h][p].count;
  size_t size = sizeof(DbSrch2AtomMap) * (size_t)atomCount + sizeof(int) * total;
  // At least one byte is requested, so a null result means failure even for a pattern without
  // atoms.
  DbSrch2AtomMap *maps = (DbSrch2AtomMap *)CKPX_ALLOC(size > 0 ? size : 1);
  int *bonds = maps != nullptr && bondCount > 0 ? (int *)CKPX_ALLOC(sizeof(int) * (size_t)bondCount) : nullptr;
  if (maps == nullptr || (bondCount > 0 && bonds == nullptr)) {
    freeHitMaps(maps, bonds);
    return false;
  }
  int *pool = (int *)(maps + atomCount);
  for (int p = 0; p < atomCount; ++p) {
    const DbSrch2AtomMap &src = from->atomMaps[h][p];
    maps[p].atoms = pool;
    maps[p].count = 0;
    for (int k = 0; k < src.count; ++k) {
      int atom = atomOf(src.atoms[k]);
      if (atom >= 0) maps[p].atoms[maps[p].count++] = atom;
    }
    // The step is the source count, not the number of atoms kept, so lists cannot overlap. With
    // source counts 2 and 3 the second list starts at int 2 even if an atom of the first was
    // dropped.
    pool += src.count;
  }
  for (int b = 0; b < bondCount; ++b)
    bonds[b] = from->bondMaps != nullptr && from->bondMaps[h] != nullptr ? bondOf(from->bondMaps[h][b]) : -1;
  *mapsOut = maps;
  *bondsOut = bonds;
  return true;
}

// Drops the hits of a set from first on.
void dropHitsFrom(DbSrch2Hits *hits, int first) {
  // The slots are set to null as well as freed, so a later append can reuse them and no stale
  // pointer stays behind the new count.
  for (int h = first; h < hits->hitCount; ++h) {
    freeHitMaps(hits->atomMaps[h], hits->bondMaps != nullptr ? hits->bondMaps[h] : nullptr);
    hits->atomMaps[h] = nullptr;
    if (hits->bondMaps != nullptr) hits->bondMaps[h] = nullptr;
  }
  if (hits->hitCount > first) hits->hitCount = first;
}

// ---- The call's working records -------------------------------------------

// What one call holds: the map, the product, and the choice's restore point.
struct Expansion {
  Srch2ExplosionMap *map = nullptr;
  CtTable *product = nullptr;
  // Sizes of the product before a choice is merged, taken once by copyStructure and used again
  // after each choice.
  int atoms0 = 0, bonds0 = 0, markush0 = 0, attrs0 = 0;
  // Index in the product's hit set of the first hit found in a choice; the hits below it were
  // carried over from the structure and survive a restore.
  int firstNew = 0;
};

// Also used on an expansion that was opened halfway. The parent is borrowed from the status
// record, so the link is cut before the product is deleted.
void release(Expansion &x) {
  if (x.product != nullptr) x.product->parent = nullptr;
  SRCH2_FREE_EXPLOSION_MAP(x.map);
  DB_CT_DELETE_CT(x.product);
  x.map = nullptr;
  x.product = nullptr;
}

// One int is allocated even for a count of 0, so null can be read as a failure by the callers.
int *intArray(int count, int fill) {
  int *array = (int *)CKPX_ALLOC(sizeof(int) * (size_t)(count > 0 ? count : 1));
  if (array != nullptr)
    for (int i = 0; i < count; ++i) array[i] = fill;
  return array;
}

// A new product atom copying atom a (0-based) of from with what the search
// reads besides its attributes: the cover marks and, for a Markush reference,
// its definition link and declared neighbour-order count. 1-based, 0 on
// failure.
int copySearchAtom(CtTable *product, CtTable *from, int a) {
  int n = ckpxCopyAtomInto(product, from, a + 1);
  if (n == 0) return 0;
  const CtAtom &src = from->atoms[a];
  CtAtom &dst = product->atoms[n - 1];
  dst.extendedConnectivity = src.extendedConnectivity;
  dst.cover = src.cover;
  dst.nonCovering = src.nonCovering;
  if (src.atomClass == CtAtomMarkushRef) {
    // The definition is shared with the source table, not copied, so the structure and its choices
    // must outlive the product.
    dst.markushDef = src.markushDef;
    dst.markushDefSerial = src.markushDefSerial;
    dst.declaredOrderCount = src.declaredOrderCount;
  }
  return n;
}

// Markush-reference atoms of the product keep the declared neighbour orders
// they had in the structure (cutting the product back drops the entries of
// the choice's bonds and with them declared orders).
void keepMarkushOrders(Expansion &x, CtTable *structure) {
  // Works after the structure's atoms and bonds have their product numbers. An entry is matched by
  // its bond rather than by position, because the neighbour lists of the product lack the site's
  // bonds and may be in another sequence.
  Srch2ExplosionMap *map = x.map;
  CtTable *product = x.product;
  for (int i = 0; i < structure->atomCount; ++i) {
    const CtAtom &src = structure->atoms[i];
    // The site has no product atom, so its map entry is -1 and must not be used as an index in the
    // line below.
    if (i == map->site || src.atomClass != CtAtomMarkushRef) continue;
    CtAtom &dst = product->atoms[map->atomToProduct[i]];
    dst.declaredOrderCount = src.declaredOrderCount;
    for (int k = 0; k < src.neighbourCount; ++k) {
      int b = (int)(src.neighbours[k].bond - structure->bonds);
      // This is -1 for a bond at the site while no choice is merged; such an entry has no
      // counterpart to set.
      int pb = map->bondToProduct[b];
      for (int j = 0; pb >= 0 && j < dst.neighbourCount; ++j)
        if (dst.neighbours[j].bond == &product->bonds[pb]) dst.neighbours[j].order = src.neighbours[k].order;
    }
  }
}

// The product: every structure atom but the site, every bond not at the
// site (dbSrch2CopyStructCt).
bool copyStructure(Expansion &x, CtTable *structure) {
  // Leaving out the site moves the later atoms down by one. With 5 atoms and the site at 2, atoms
  // 0, 1, 3 and 4 become 0 to 3 and the site keeps -1. These numbers hold for all choices, since
  // choice atoms are added behind them.
  Srch2ExplosionMap *map = x.map;
  CtTable *product = x.product = DB_CT_CREATE_CT(structure->atomCount, structure->bondCount);
  if (product == nullptr) return false;
  for (int i = 0; i < structure->atomCount; ++i) {
    if (i == map->site) continue;
    int n = copySearchAtom(product, structure, i);
    if (n == 0) return false;
    map->atomToProduct[i] = n - 1;
  }
  for (int b = 0; b < structure->bondCount; ++b) {
    const CtBond &bond = structure->bonds[b];
    if (bond.atom1 < 0 || bond.atom2 < 0 || bond.atom1 == map->site || bond.atom2 == map->site) continue;
    if (!ckpxCopyBondInto(product, map->atomToProduct[bond.atom1], map->atomToProduct[bond.atom2], structure, b + 1))
      return false;
    map->bondToProduct[b] = product->bondCount - 1;
  }
  keepMarkushOrders(x, structure);
  // The restore point has to be taken after the last structure bond is in, or a restore would cut
  // into the structure's own part.
  x.atoms0 = product->atomCount;
  x.bonds0 = product->bondCount;
  x.markush0 = product->markushDefCounter;
  x.attrs0 = product->ctAttrCount;
  map->productBondsBase = product->bondCount;
  return true;
}

bool bonded(const CtTable *ct, int a, int b) {
  const CtAtom &atom = ct->atoms[a];
  for (int k = 0; k < atom.neighbourCount; ++k)
    if (atom.neighbours[k].neighbour == b) return true;
  return false;
}

// Changes the entry on the side of this one atom; the atom at the other end of the bond keeps its
// own order for it.
void setOrder(CtTable *ct, int atom, int bond, int order) {
  CtAtom &a = ct->atoms[atom];
  for (int k = 0; k < a.neighbourCount; ++k)
    if (a.neighbours[k].bond == &ct->bonds[bond]) a.neighbours[k].order = order;
}

// The choice atom (0-based) that takes the site's neighbour entry i, or -1.
int attachmentOf(CtTable *choice, const CtAtom &siteAtom, int i) {
  // Both ways of choosing wrap around, so a site with more bonds than the choice has attachment
  // points reuses them from the start. A result of -1 means that no bond is made.
  const CtNeighbour &entry = siteAtom.neighbours[i];
  bool declared = siteAtom.declaredOrderCount > 0;
  int mapCount = 0, *mapAtoms = nullptr, *valences = nullptr;
  if (DB_CT_CT_ATTR_EXISTS(choice, CtCtValenceMap) &&
      DB_CT_GET_CT_ATTR(choice, CtCtValenceMap, &mapCount, &mapAtoms, &valences) && mapCount > 0 &&
      mapAtoms != nullptr) {
    // Declared orders count from 1 and undeclared ones from 0. The double modulo keeps a negative
    // value in range: with 2 map entries a declared order of 3 gives index 0, and an order of 0
    // gives -1 and then index 1.
    int k = entry.order - (declared ? 1 : 0);
    k = ((k % mapCount) + mapCount) % mapCount;
    // The valence map stores atom numbers from 1, the callers count from 0.
    int atom = mapAtoms[k] - 1;
    return atom >= 0 && atom < choice->atomCount ? atom : -1;
  }
  // A choice without atoms takes no bond.
  if (choice->atomCount == 0) return -1;
  // Without a valence map the choice's atoms serve in their own sequence, by declared order or
  // else by the position of the entry. Entry 4 of an undeclared site lands on atom 1 of a 3-atom
  // choice.
  int k = declared ? entry.order - 1 : i;
  return ((k % choice->atomCount) + choice->atomCount) % choice->atomCount;
}

// Merges choice c into the product (dbSrch2MergeMarkush).
bool mergeChoice(Expansion &x, CtTable *structure, CtTable *choice) {
  // Expects the product at its restore point and empty pools, as copyStructure or restoreProduct
  // leaves them. On false the product may be partly merged, and the caller gives up the expansion.
  Srch2ExplosionMap *map = x.map;
  CtTable *product = x.product;
  // Allocated for the first choice and kept for the later ones, since the sizes already cover the
  // largest choice.
  if (map->poolAtoms == nullptr) {
    map->poolAtoms = intArray(map->poolAtomsSize, -1);
    map->poolBonds = intArray(map->poolBondsSize, -1);
    if (map->poolAtoms == nullptr || map->poolBonds == nullptr) return false;
  }
  if (choice->atomCount > map->poolAtomsSize) return false;  // the sizing guarantees room
  // Choice atom a becomes product atom base + a, which the bonds below rely on; no other atom may
  // be created in between.
  int base = product->atomCount;
  for (int a = 0; a < choice->atomCount; ++a) {
    int n = copySearchAtom(product, choice, a);
    if (n == 0) return false;
    map->poolAtoms[map->poolAtomsUsed++] = n - 1;
  }
  for (int b = 0; b < choice->bondCount; ++b) {
    const CtBond &bond = choice->bonds[b];
    if (bond.atom1 < 0 || bond.atom2 < 0) continue;
    if (!ckpxCopyBondInto(product, base + bond.atom1, base + bond.atom2, choice, b + 1)) return false;
    int pb = product->bondCount - 1;
    if (map->poolBondsUsed < map->poolBondsSize) map->poolBonds[map->poolBondsUsed++] = pb;
    // The order of a bond at a nested Markush reference decides where it attaches when that
    // reference is expanded in turn, so it is copied from the choice's own entry.
    for (int end : {bond.atom1, bond.atom2}) {
      const CtAtom &src = choice->atoms[end];
      if (src.atomClass != CtAtomMarkushRef) continue;
      for (int k = 0; k < src.neighbourCount; ++k)
        if (src.neighbours[k].bond == &bond) setOrder(product, base + end, pb, src.neighbours[k].order);
    }
  }
  const CtAtom &siteAtom = structure->atoms[map->site];
  for (int i = 0; i < siteAtom.neighbourCount; ++i) {
    int neighbour = siteAtom.neighbours[i].neighbour;
    int b = (int)(siteAtom.neighbours[i].bond - structure->bonds);
    int target = attachmentOf(choice, siteAtom, i);
    // An attachment of -1 is also a normal answer, so a failed read of the valence map shows just
    // in the error state.
    if (UTL_ERROR_IS_SET()) return false;
    if (target < 0 || neighbour == map->site) continue;
    int from = map->atomToProduct[neighbour], to = base + target;
    // Wrapping can send two site entries to the same pair of atoms. The pair gets one bond, and
    // the second structure bond stays at -1 in bondToProduct.
    if (from < 0 || bonded(product, from, to)) continue;
    if (!ckpxCopyBondInto(product, from, to, structure, b + 1)) return false;
    int pb = product->bondCount - 1;
    map->bondToProduct[b] = pb;
    const CtAtom &end = structure->atoms[neighbour];
    if (end.atomClass == CtAtomMarkushRef)
      for (int k = 0; k < end.neighbourCount; ++k)
        if (end.neighbours[k].bond == siteAtom.neighbours[i].bond) setOrder(product, from, pb, end.neighbours[k].order);
  }
  // The inverted maps (dbSrch2GenInvertedMap).
  for (int p = 0; p < map->atomSlots; ++p) map->productToAtom[p] = 0;
  // With 5 structure atoms, the site at 2 and a choice of 3 atoms, product atoms 0 to 3 lead back
  // to 0, 1, 3 and 4, and product atoms 4 to 6 all lead back to 2.
  for (int i = 0; i < structure->atomCount; ++i)
    if (map->atomToProduct[i] >= 0) map->productToAtom[map->atomToProduct[i]] = i;
  for (int k = 0; k < map->poolAtomsUsed; ++k) map->productToAtom[map->poolAtoms[k]] = map->site;
  // Bonds inside the choice keep this -1, as the structure has no bond that corresponds to them.
  for (int p = 0; p < map->bondSlots; ++p) map->productToBond[p] = -1;
  for (int b = 0; b < structure->bondCount; ++b)
    if (map->bondToProduct[b] >= 0 && map->bondToProduct[b] < map->bondSlots)
      map->productToBond[map->bondToProduct[b]] = b;
  return true;
}

// Cuts the product back to its restore point after a choice.
bool restoreProduct(Expansion &x, CtTable *structure) {
  // Must run after the hits are translated back: it empties the pools and deletes the hits of the
  // choice.
  Srch2ExplosionMap *map = x.map;
  if (!DB_CT_UTL_RESTORE_CT(x.product, x.atoms0, x.bonds0, x.markush0, x.attrs0)) return false;
  const CtAtom &siteAtom = structure->atoms[map->site];
  // The bonds at the site are gone from the product. Their numbers have to be cleared before
  // keepMarkushOrders, which would otherwise look up bonds that no longer exist.
  for (int i = 0; i < siteAtom.neighbourCount; ++i)
    map->bondToProduct[(int)(siteAtom.neighbours[i].bond - structure->bonds)] = -1;
  keepMarkushOrders(x, structure);
  dropHitsFrom(map->hits, x.firstNew);
  map->poolAtomsUsed = map->poolBondsUsed = 0;
  return true;
}

// ---- Search state in product numbering --------------------------------------

// The fields of the state the level may change besides its mapping (Rx
// tracking, range flag, relative groups) follow the running search.
void shareStateFields(DbSrch2SearchState *to, const DbSrch2SearchState *from) {
  // The mapping owns arrays, and a plain struct assignment would make both states point to the
  // same ones. Setting it aside and putting it back leaves each side with its own. The function
  // serves both directions, before and after the resumed level.
  DbSrch2Mapping mapping = to->mapping;
  *to = *from;
  to->mapping = mapping;
}

// Replaces list with the translated atoms of src (site dropped).
bool translateList(DbSrch2AtomMap *list, const DbSrch2AtomMap &src, const int *atomToProduct) {
  // The new list has room for all source atoms even when the site is left out. On failure the list
  // is empty but valid, so it can still be freed.
  CKPX_FREE(list->atoms);
  list->atoms = nullptr;
  list->count = 0;
  if (src.count == 0) return true;
  list->atoms = (int *)CKPX_ALLOC(sizeof(int) * (size_t)src.count);
  if (list->atoms == nullptr) return false;
  for (int k = 0; k < src.count; ++k) {
    int a = atomToProduct[src.atoms[k]];
    if (a >= 0) list->atoms[list->count++] = a;
  }
  return true;
}

// The running search's state into the product (dbSrch2SetSupport).
bool setSupport(Srch2ExplosionMap *map, const DbSrch2SearchState *outer, int structureAtoms) {
  // Has to follow mergeChoice, because the bonds at the site get their product numbers there and
  // the bond map is translated with them.
  DbSrch2Mapping &inner = map->state.mapping;
  const DbSrch2Mapping &from = outer->mapping;
  shareStateFields(&map->state, outer);
  // All slots are cleared first, so the atoms of the choice start as unused whatever the previous
  // choice left there.
  memset(inner.used, 0, sizeof(int) * (size_t)map->atomSlots);
  memset(inner.absorbed, 0, sizeof(int) * (size_t)map->atomSlots);
  for (int i = 0; i < structureAtoms; ++i) {
    int p = map->atomToProduct[i];
    if (p < 0) continue;
    inner.used[p] = from.used[i];
    inner.absorbed[p] = from.absorbed[i];
  }
  int entries = inner.entryCount < from.entryCount ? inner.entryCount : from.entryCount;
  for (int e = 0; e < entries; ++e)
    if (!translateList(&inner.atomMaps[e], from.atomMaps[e], map->atomToProduct) ||
        !translateList(&inner.choiceAtoms[e], from.choiceAtoms[e], map->atomToProduct))
      return false;
  for (int b = 0; b < inner.bondCount && b < from.bondCount; ++b) {
    int s = from.bondMap[b];
    inner.bondMap[b] = s >= 0 && s < map->structureBonds ? map->bondToProduct[s] : -1;
  }
  return true;
}

// The pool is searched first, so each atom of the merged choice answers with the site. That is how
// several product atoms collapse into one structure atom.
int structureAtomOf(const Srch2ExplosionMap *map, int p) {
  if (p < 0 || p >= map->atomSlots) return -1;
  for (int k = 0; k < map->poolAtomsUsed; ++k)
    if (map->poolAtoms[k] == p) return map->site;
  return map->productToAtom[p];
}

int structureBondOf(const Srch2ExplosionMap *map, int b) {
  return b >= 0 && b < map->bondSlots ? map->productToBond[b] : -1;
}

// The state back into the running search's numbering (dbSrch2ExpRemapSupport).
bool remapSupport(Srch2ExplosionMap *map, DbSrch2SearchState *outer, int structureAtoms) {
  // The outer lists that already have atoms are left alone, so just marks, empty lists and bonds
  // are taken over.
  const DbSrch2Mapping &inner = map->state.mapping;
  DbSrch2Mapping &to = outer->mapping;
  // The bound takes in the first atom of a merged choice: with 5 atoms and the site at 2, product
  // atoms 0 to 3 are the other atoms and 4 is that first one, whose marks become the site's.
  for (int p = 0; p < structureAtoms && p < map->atomSlots; ++p) {
    int s = structureAtomOf(map, p);
    if (s < 0 || s >= structureAtoms) continue;
    to.used[s] = inner.used[p];
    to.absorbed[s] = inner.absorbed[p];
  }
  // The level leaves the lists as it found them: only a list the resumed
  // search filled while the outer one is empty can be longer.
  int entries = inner.entryCount < to.entryCount ? inner.entryCount : to.entryCount;
  for (int e = 0; e < entries; ++e) {
    if (to.atomMaps[e].count != 0 || inner.atomMaps[e].count == 0) continue;
    int *atoms = (int *)CKPX_ALLOC(sizeof(int) * (size_t)inner.atomMaps[e].count);
    if (atoms == nullptr) return false;
    int n = 0;
    // Nothing is merged here: product atoms 1, 4 and 5 of the 5-atom example become 1, 2, 2, with
    // the site listed once per choice atom.
    for (int k = 0; k < inner.atomMaps[e].count; ++k) atoms[n++] = structureAtomOf(map, inner.atomMaps[e].atoms[k]);
    to.atomMaps[e].atoms = atoms;
    to.atomMaps[e].count = n;
  }
  for (int b = 0; b < to.bondCount && b < inner.bondCount; ++b) to.bondMap[b] = structureBondOf(map, inner.bondMap[b]);
  return true;
}

// Brings the product's new hits back to the structure (dbSrch2GetExpHits).
bool getExpHits(Expansion &x, DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits) {
  // Translates copies; the originals stay in the product's set until restoreProduct drops them.
  // Needs the pools and inverted maps of the choice that is still merged.
  Srch2ExplosionMap *map = x.map;
  for (int h = x.firstNew; h < map->hits->hitCount; ++h) {
    DbSrch2AtomMap *maps = nullptr;
    int *bonds = nullptr;
    if (!translateHit(
            map->hits, h, [map](int p) { return structureAtomOf(map, p); },
            [map](int b) { return structureBondOf(map, b); }, &maps, &bonds))
      return false;
    // Hits that differ just in which atoms of the choice they use become equal once those atoms
    // turn into the site, so duplicates are to be expected here.
    int duplicate = 0;
    if (!SRCH2_SRCH_IS_DUPLICATE(ctrl, hits, maps, hits->patternAtomCount, bonds, hits->patternBondCount, 0, 0,
                                 &duplicate)) {
      freeHitMaps(maps, bonds);
      return false;
    }
    // A hit above the maximum is dropped without an error; the caller sees the full set and stops
    // the loop.
    if (duplicate || (ctrl->maxHits != 0 && hits->hitCount >= ctrl->maxHits)) {
      freeHitMaps(maps, bonds);
      continue;
    }
    if (!appendHit(hits, maps, bonds)) {
      freeHitMaps(maps, bonds);
      utlAllocFailed("dbSrch2GetExpHits");
      return false;
    }
  }
  return true;
}

// The structure's hits that do not touch the site, into the product's set
// (dbSrch2ExpSetHits).
bool carryHits(Expansion &x, const DbSrch2Hits *hits) {
  // Runs once, before the first choice. The carried hits stay valid for all choices because the
  // structure's atoms keep their product numbers.
  Srch2ExplosionMap *map = x.map;
  for (int h = 0; h < hits->hitCount; ++h) {
    bool touches = false;
    for (int p = 0; p < hits->patternAtomCount && !touches; ++p)
      for (int k = 0; hits->atomMaps[h] != nullptr && k < hits->atomMaps[h][p].count; ++k)
        touches = touches || hits->atomMaps[h][p].atoms[k] == map->site;
    // A hit on the site cannot be expressed in the product, where the site has no atom.
    if (touches || hits->atomMaps[h] == nullptr) continue;
    DbSrch2AtomMap *maps = nullptr;
    int *bonds = nullptr;
    if (!translateHit(
            hits, h, [map](int s) { return map->atomToProduct[s]; },
            [map](int b) { return b >= 0 && b < map->structureBonds ? map->bondToProduct[b] : -1; }, &maps, &bonds))
      return false;
    if (!appendHit(map->hits, maps, bonds)) {
      freeHitMaps(maps, bonds);
      utlAllocFailed("dbSrch2ExpSetHits");
      return false;
    }
  }
  x.firstNew = map->hits->hitCount;
  return true;
}

// The map, the product, the embedded mapping and the hit set (step 5).
bool openExpansion(Expansion &x, int site, CtTable *structure, MarkushDef *def, CtTable *patternCt) {
  // Zeroed memory lets release work on the map whichever later step fails.
  Srch2ExplosionMap *map = x.map = (Srch2ExplosionMap *)CKPX_CALLOC(1, sizeof(Srch2ExplosionMap));
  if (map == nullptr) return false;
  map->site = site;
  MostOfChoice most;
  // Measuring grows vectors, which can throw; the guard turns that into a false result.
  bool measured = utlGuardAlloc("dbSrch2MarkushSize", false, [&] {
    most = mostOfChoice(def);
    return true;
  });
  if (!measured) return false;
  map->poolAtomsSize = most.atoms;
  map->poolBondsSize = most.bonds;
  map->structureBonds = structure->bondCount;
  // Room for the largest choice on top of the structure. With 5 atoms, 4 bonds, 2 neighbours at
  // the site and a largest choice of 7 atoms and 6 bonds, this gives 12 atom slots and 4 + 6 + 2 =
  // 12 bond slots.
  map->atomSlots = structure->atomCount + most.atoms;
  map->bondSlots = structure->bondCount + most.bonds + structure->atoms[site].neighbourCount;
  map->atomToProduct = intArray(structure->atomCount, -1);
  map->bondToProduct = intArray(structure->bondCount, -1);
  map->productToAtom = intArray(map->atomSlots, 0);
  map->productToBond = intArray(map->bondSlots, -1);
  if (map->atomToProduct == nullptr || map->bondToProduct == nullptr || map->productToAtom == nullptr ||
      map->productToBond == nullptr)
    return false;
  if (!copyStructure(x, structure)) {
    UTL_ERROR_ADD_TRACE("dbSrch2CopyStructCt");
    return false;
  }
  // The mapping is sized by the slots rather than by the structure, because setSupport clears that
  // many entries and the resumed search marks choice atoms too.
  if (!SRCH2_AllocMapping(&map->state.mapping, map->atomSlots, patternCt)) return false;
  map->hits = DB_SRCH2_ALLOC_HITS(patternCt->atomCount, patternCt->bondCount);
  return map->hits != nullptr;
}

// Checks a complete product as a whole with the status record's pattern
// (step 8.7); false on a failure.
bool checkCompleteProduct(Expansion &x, CkpxSearchCache *cache, DbSrch2SrchCtrl *ctrl, DbSrch2Hits *hits) {
  // Runs a separate search from the start instead of resuming the running one, so the outer
  // mapping plays no part in the result.
  CtTable *product = x.product;
  DbSrch2CkpxStatus *status = cache->status;
  cache->searched++;
  std::vector<int> &saved = gSavedMarks.object;
  bool sized = utlGuardAlloc("dbSrch2CheckProduct", false, [&] {
    // The buffer is shared between calls and never shrinks here; the 32 spare entries avoid a
    // resize for each slightly larger product.
    if (saved.size() < (size_t)product->atomCount + 32) saved.resize((size_t)product->atomCount + 32);
    return true;
  });
  if (!sized) return false;
  for (int a = 0; a < product->atomCount; ++a) {
    // The field is lent to the pattern search as a cover flag, 1 for CtCoverY and 0 otherwise, and
    // gets its saved value back afterwards, whether or not the search succeeded.
    saved[(size_t)a] = product->atoms[a].extendedConnectivity;
    product->atoms[a].extendedConnectivity = product->atoms[a].cover == CtCoverY ? 1 : 0;
  }
  product->parent = status->productParent;
  DbSrch2Hits *found = DB_SRCH2_SEARCH_PATTERN(status->productPattern, product, 0);
  bool ok = found != nullptr;
  if (ok && found->hitCount > 0) {
    if (ctrl->hitCallback != nullptr) {
      ctrl->hitCallback(product, ctrl->callbackData, found->hitCount, found);
    } else {
      cache->hits++;
      ok = appendHit(hits, nullptr, nullptr);
      if (!ok) utlAllocFailed("dbSrch2CheckProduct");
    }
  }
  // Freeing the hits must not disturb an error left by the search, so the error state is set aside
  // meanwhile.
  UTL_ERROR_PUSH();
  DB_SRCH2_FREE_HITS(found);
  UTL_ERROR_POP();
  product->parent = nullptr;
  for (int a = 0; a < product->atomCount; ++a) product->atoms[a].extendedConnectivity = saved[(size_t)a];
  // The combination is recorded with or without a hit, but not after a failure, since it then has
  // not been fully checked.
  return ok && DB_CT_CKPX_ADD_EXCL(cache) != 0;
}

// Completed means the loop ran through all choices, stopped that the search is to end early
// without an error, failed that the caller must return 0.
enum LoopEnd { kCompleted, kStopped, kFailed };

// The choices of the site in turn (step 8).
LoopEnd expandChoices(Expansion &x, MarkushDef *def, CkpxSiteEntry *entry, DbSrch2TreeNode **cursor, CtTable *structure,
                      DbSrch2SrchCtrl *ctrl, int *level, int nodeCount, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                      CtTable *patternCt, DbSrch2SearchState *state, int *handled) {
  Srch2ExplosionMap *map = x.map;
  CkpxSearchCache *cache = state->ckpxCache;
  int site = map->site;
  // Set along with the next mentioned choice: nonzero means that this choice is excluded without
  // looking at the other sites.
  int alone = 0;
  int nextMentioned = DB_CT_CKPX_FIRST_EXCL(entry, &alone);
  // The start atom may be moved onto a choice atom for the resumed search, so the structure's own
  // value is kept to be put back.
  int rootAtom = ctrl->startAtom;
  for (int c = 1; c <= def->partCount; ++c) {
    // Comes before the skip test, which is given just the cache and so has to find the current
    // choice recorded there.
    DB_CT_CKPX_RECORD(entry, c);
    bool skipped = false;
    // The exclusions name choices in ascending order as this loop uses them, so a choice that none
    // of them names costs no lookup.
    if (c == nextMentioned) {
      skipped = alone != 0 || DB_CT_CKPX_SKIP_CHOICE(cache) == 1;
      // Advanced before the loop moves on; otherwise no later mentioned choice would be tested.
      nextMentioned = DB_CT_CKPX_NEXT_EXCL(entry, c, &alone);
    }
    if (skipped) {
      if (cache != nullptr) reportProgress(cache, ctrl, false);
      continue;
    }
    CtTable *choice = def->parts != nullptr ? def->parts[c - 1] : nullptr;
    if (choice == nullptr) continue;
    if (cache != nullptr) cache->searched++;
    if (!mergeChoice(x, structure, choice)) {
      UTL_ERROR_ADD_TRACE("dbSrch2MergeMarkush");
      return kFailed;
    }
    if (!setSupport(map, state, structure->atomCount)) {
      UTL_ERROR_ADD_TRACE("dbSrch2SetSupport");
      return kFailed;
    }
    // The search's start atom is counted from 1. If it was the site, which the product lacks, the
    // first atom of the choice takes its place.
    if (rootAtom == site + 1 && map->poolAtomsUsed > 0) ctrl->startAtom = map->poolAtoms[0] + 1;
    bool checked = false;
    if (cache != nullptr) {
      // The value 1 means not known to be complete. The atoms are counted when a hit callback is
      // set, and just a count of 0 leads to the check of the whole product.
      int remaining = 1;
      if (ctrl->hitCallback != nullptr) {
        int macros = 0, others = 0;
        DB_CT_CHOM_GET_ATOM_COUNTS(x.product, &macros, &others, nullptr, nullptr);
        remaining = macros + others;
      }
      cache->partialsEvaluated++;
      // Complete also requires that all sites of the cache are expanded at this moment, this one
      // included, as the caller has already counted it.
      if (remaining == 0 && cache->sitesExpanded == cache->siteCount && entry != nullptr && cache->status != nullptr &&
          cache->status->productPattern != nullptr) {
        *handled = 1;
        checked = true;
        if (!checkCompleteProduct(x, cache, ctrl, hits)) return kFailed;
        if (ctrl->maxHits != 0 && cache->hits >= ctrl->maxHits) {
          ctrl->startAtom = rootAtom;
          return kStopped;
        }
      }
    }
    LoopEnd end = kCompleted;
    // A choice without atoms brings nothing the running search has not met.
    if (!checked && map->poolAtomsUsed > 0) {
      if (ctrl->ckpxStatus != nullptr) x.product->parent = ctrl->ckpxStatus->productParent;
      // Merging can close new rings and add atoms of other classes, so both have to be worked out
      // again before the search reads them.
      if (!DB_CT_UTL_CLASSIFY_SIMPLE(x.product) || !DB_CT_UTL_FIND_RINGS(x.product)) return kFailed;
      // The pool atoms are the sole candidates offered at this level, so the resumed search has to
      // go through the choice. Hits go to the product's set, as their numbers mean nothing in the
      // structure yet.
      int ok = SRCH2_SEARCH_LEVEL(cursor, x.product, level, nodeCount, ctrl, map->hits, unwind, unwindLevel, patternCt,
                                  &map->state, map->poolAtoms, map->poolAtomsUsed);
      // Done before the result is tested, so the state's other fields come back even when the
      // level failed.
      shareStateFields(state, &map->state);
      x.product->parent = nullptr;
      if (!ok) return kFailed;
      if (!getExpHits(x, ctrl, hits)) {
        UTL_ERROR_ADD_TRACE("dbSrch2GetExpHits");
        return kFailed;
      }
      if (cache != nullptr && ctrl->maxHits != 0 && cache->hits >= ctrl->maxHits) *unwind = 1;
      // An unwind aimed at a level further out ends this loop. Once the target level is reached
      // the request is used up and cleared, and the next choice is tried.
      if (*unwind) {
        if (*level > unwindLevel) end = kStopped;
        else *unwind = 0;
      }
      if (SRCH2_SEARCH_INTERRUPTED() != 0) end = kStopped;
      // The structure's hit set holds no more than the maximum.
      if (ctrl->maxHits != 0 && hits->hitCount >= ctrl->maxHits) end = kStopped;
    }
    ctrl->startAtom = rootAtom;
    if (cache != nullptr) reportProgress(cache, ctrl, false);
    // Also done when the loop is about to stop, and after getExpHits, which still needs the
    // choice's atoms and hits.
    if (!restoreProduct(x, structure)) return kFailed;
    if (end != kCompleted) return end;
  }
  return kCompleted;
}

}  // namespace

extern "C" {

// Returns 0 just for errors; an early stop also returns 1 and shows in unwind or in the number of
// hits. The handled flag is set when a complete product was checked as a whole.
KPX_API int SRCH2_EXPAND_STRUCT_MARKUSH(DbSrch2TreeNode **cursor, int site, CtTable *structure, DbSrch2SrchCtrl *ctrl,
                                        int *level, int nodeCount, DbSrch2Hits *hits, int *unwind, int unwindLevel,
                                        int patternAtom, CtTable *patternCt, DbSrch2SearchState *state, int *handled) {
  (void)patternAtom;
  // Cleared ahead of the argument test, so it needs its own null check.
  if (handled != nullptr) *handled = 0;
  if (cursor == nullptr || structure == nullptr || site < 0 || site >= structure->atomCount || ctrl == nullptr ||
      level == nullptr || hits == nullptr || unwind == nullptr || patternCt == nullptr || state == nullptr ||
      handled == nullptr) {
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  CtAtom *siteAtom = &structure->atoms[site];
  MarkushDef *def = ckpxAtomDef(siteAtom);
  // An atom without a definition has nothing to expand, which is no error.
  if (def == nullptr) return 1;
  CkpxSearchCache *cache = state->ckpxCache;
  if (cache != nullptr && ctrl->maxHits != 0 && cache->hits >= ctrl->maxHits) {
    *unwind = 1;
    return 1;
  }
  CkpxSiteEntry *entry = nullptr;
  // The entry stays null without a cache or a site name, and the later steps then skip the
  // counting of expanded sites.
  if (cache != nullptr && siteAtom->classValue.name != nullptr)
    DB_CT_CKPX_CACHE_INFO(cache, siteAtom->classValue.name, &entry, nullptr);
  // The last site, every choice named by an exclusion: when every complete
  // combination is recorded already, the partial one is recorded instead.
  if (entry != nullptr && cache->sitesExpanded + 1 == cache->siteCount && entry->mentionedCount == entry->count) {
    bool allRecorded = true;
    for (int c = 1; c <= entry->count && allRecorded; ++c) {
      DB_CT_CKPX_RECORD(entry, c);
      allRecorded = DB_CT_CKPX_IS_DUP(cache) == 1;
    }
    // Choice 0 means none chosen. It undoes the trial records of the loop and also makes the
    // addition below store the combination without this site.
    DB_CT_CKPX_RECORD(entry, 0);
    if (allRecorded) {
      if (!DB_CT_CKPX_ADD_EXCL(cache)) {
        UTL_ERROR_ADD_TRACE(kFn);
        return 0;
      }
      return 1;
    }
  }
  Expansion x;
  if (!openExpansion(x, site, structure, def, patternCt) || !carryHits(x, hits)) {
    UTL_ERROR_PUSH();
    release(x);
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  // Raised before the search resumes, because sites met inside a choice compare this counter with
  // the number of sites to tell whether they are the last.
  if (entry != nullptr) cache->sitesExpanded++;
  LoopEnd end = expandChoices(x, def, entry, cursor, structure, ctrl, level, nodeCount, hits, unwind, unwindLevel,
                              patternCt, state, handled);
  // Lowered on each outcome, so an outer expansion of another site finds the count it had set.
  if (entry != nullptr) cache->sitesExpanded--;
  DB_CT_CKPX_RECORD(entry, 0);
  bool ok = end != kFailed;
  // With all choices of the last site done, the combination of the other sites is finished and is
  // recorded as a whole. After an early stop it is not, since choices remain.
  if (end == kCompleted && entry != nullptr && cache->sitesExpanded + 1 == cache->siteCount)
    ok = DB_CT_CKPX_ADD_EXCL(cache) != 0;
  if (end == kFailed) UTL_ERROR_PUSH();
  // Runs after a failure too, with the first error set aside so that it stays the one reported.
  if (!remapSupport(x.map, state, structure->atomCount)) UTL_ERROR_ADD_TRACE("dbSrch2ExpRemapSupport");
  if (end == kFailed) UTL_ERROR_POP();
  // A failed translation back is traced; the result stands.
  if (ok && UTL_ERROR_IS_SET() && end != kFailed) UTL_ERROR_CLEAR();
  if (!ok) UTL_ERROR_PUSH();
  release(x);
  if (!ok) {
    UTL_ERROR_POP();
    UTL_ERROR_ADD_TRACE(kFn);
    return 0;
  }
  return 1;
}

// Accepts a map that was filled just in part. The product is not reachable from the map, so its
// owner has to delete it separately.
KPX_API void SRCH2_FREE_EXPLOSION_MAP(Srch2ExplosionMap *map) {
  if (map == nullptr) return;
  CKPX_FREE(map->poolAtoms);
  CKPX_FREE(map->poolBonds);
  CKPX_FREE(map->atomToProduct);
  CKPX_FREE(map->productToAtom);
  CKPX_FREE(map->bondToProduct);
  CKPX_FREE(map->productToBond);
  DB_SRCH2_FREE_HITS(map->hits);
  SRCH2_FreeMapping(&map->state.mapping);
  CKPX_FREE(map);
}

// Returns -1 without a cache and 0 otherwise, whether or not a line was printed. A reset restarts
// the interval, and this call then counts as the first of the next 100.
KPX_API int SRCH2_EXPMARK_PRINT_STATUS(CkpxSearchCache *cache, DbSrch2SrchCtrl *ctrl, int reset) {
  if (cache == nullptr) return -1;
  reportProgress(cache, ctrl, reset != 0);
  return 0;
}

}  // extern "C"
