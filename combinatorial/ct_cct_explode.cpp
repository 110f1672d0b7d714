// Product enumeration: one working product serves the whole enumeration.
// The structure's invariant atoms are copied into it once; for each site and
// choice the product is cut back to the state before the site and the
// choice's atoms are appended where the site stood. Every product atom keeps
// its source path (entry in the structure, then in each nested part), so the
// chirality fix-up and renumbering of a delivered product cost its own size.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "ckpx_internal.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception/ct_arom.h"
#include "kpxchem/search2d.h"
#include "rarozoduz_cxx.h"

// Withdraws the cache from the enumeration when it is the one lent.
static void ckpxWithdrawLentCache(CkpxSearchCache *cache);

namespace {

// One source CT being expanded: the structure, or the chosen part of a site.
struct Context {
  // Null marks the structure's own context. isSite applies the list of chosen sites only there,
  // and connectUp climbs this chain until it reaches it.
  Context *parent = nullptr;
  CtTable *source = nullptr;
  std::vector<int> start;                          // 0-based source atoms where attachments go
  // A site atom keeps -1 for the whole run, because its part stands for it. The resolve functions
  // then go on to children to find the product atom that takes its bonds.
  std::vector<int> product;                        // per source atom: 0-based product atom, -1 none
  std::vector<std::unique_ptr<Context>> children;  // per source atom: the expanded site's part
  std::vector<int> path;                           // source path of this context's atoms
};

// One listed site of the structure. Sites nested in its parts have no record of their own: their
// agenda items carry the index of this one, so choices and counter are shared by all nesting
// levels below it.
struct Record {
  int atom = 0;  // 0-based structure atom
  std::string name;
  std::vector<int> choices;  // choice taken at each nesting level
  // Runs on through nested levels. If part 1 holds a site with three plain parts and part 2 is
  // plain, the values are 1, 2, 3 and then 4. Choices refused by a restriction still count, while
  // those skipped through the cache or for an empty part do not.
  int counter = 0;           // choices without sites of their own taken so far
  int mode = 1;              // 1 all, 2 restricted, 0 fixed
  std::vector<int> allowed;
  CkpxSiteEntry *cacheSite = nullptr;
};

struct Restriction {
  std::string name;
  int atom = -1;
  std::vector<int> allowed;
};

// A site still to be expanded. ctx is a bare pointer to a context owned by the root or by a
// parent's children, so an item must leave the agenda before its context is freed.
struct Pending {
  Context *ctx;
  int atom;  // 0-based site atom in ctx->source
  int record;
  int depth;  // 1 for a listed site
};

// State of the one enumeration that can run at a time. Most of it is set again by each run, but
// the lent cache, the aromatic flag and orderList carry over between calls of the public
// functions.
struct ExplodeState {
  CkpxSearchCache *cache = nullptr;
  std::vector<int> savedChoices;
  bool savedValid = false;
  int aromatic = 0;
  std::string nameTemplate;
  bool hasTemplate = false;
  int serialWidth = 1, serialOffset = 0;
  CtTable *queryCt = nullptr;
  DbSrch2Pattern *pattern = nullptr;
  DbSrch2SrchCtrl control;
  std::vector<int> orderList;
  CtTable *structure = nullptr;
  CtTable *product = nullptr;
  std::vector<Record> records;
  std::vector<Restriction> restrictions;
  // Indexed by 0-based structure atom; 0 means the atom is not to be expanded. A Markush reference
  // with 0 is copied into the product as it stands, together with its definition.
  std::vector<int> siteKind;
  std::vector<Pending> agenda;
  std::vector<std::vector<int>> paths;  // per working product atom
  std::unique_ptr<Context> root;
  bool excludeMacros = false, recordChoices = false, stop = false;
  DbCtCctExplodeFn callback = nullptr;
  void *callbackData = nullptr;
  int tried = 0, delivered = 0;
  // Result of the terminal test on the error stream, -1 until first needed. It is asked once and
  // kept for later runs.
  int terminal = -1;
  std::string name;
  std::vector<int> newOrder;
};

UtlLifelong<ExplodeState> gExplode;

ExplodeState &st() { return gExplode.object; }

// The enumeration's site rule.
bool isSiteAtom(CtAtom *atom, bool excludeMacros) {
  MarkushDef *def = ckpxAtomDef(atom);
  if (def == nullptr) return false;
  if (def->markushClass == MarkushClassList || def->markushClass == MarkushClassSimpleChoice) return true;
  // A macro reference that carries any atom attribute is not a site, so it stays in the product as
  // a reference and its attributes are not lost.
  return def->markushClass == MarkushClassMacro && !excludeMacros && atom->attrCount == 0;
}

// The list of chosen sites covers atoms of the structure only. Inside a part every atom that
// passes the site rule is expanded.
bool isSite(const Context *ctx, int atom) {
  ExplodeState &s = st();
  if (ctx->parent == nullptr && s.siteKind[(size_t)atom] == 0) return false;
  return isSiteAtom(&ctx->source->atoms[atom], s.excludeMacros);
}

// Without declared orders the position in the neighbour list counts, starting at 1. A declared
// order is returned unchecked, and connectSite refuses values below 1.
int neighbourOrder(const CtAtom *atom, int k) {
  return atom->declaredOrderCount > 0 ? atom->neighbours[k].order : k + 1;
}

int neighbourIndex(const CtAtom *atom, const CtBond *bond) {
  // Compares bond addresses, so the bond has to belong to the same CT as the atom. A copy of the
  // bond in another CT is not found.
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].bond == bond) return k;
  return -1;
}

bool bonded(const CtTable *ct, int a, int b) {
  const CtAtom *atom = &ct->atoms[a];
  for (int k = 0; k < atom->neighbourCount; ++k)
    if (atom->neighbours[k].neighbour == b) return true;
  return false;
}

// Product atom that attaches at the given neighbour order inside an expanded
// site's part (followed down through nested parts), -1 while unresolved.
int resolveDown(const Context *ctx, int order) {
  // Orders beyond the number of start atoms wrap round: with two start atoms, order 3 gives (3 -
  // 1) % 2 = 0, the first one again. When that start atom is itself a site, the same order is
  // followed into its part, and -1 comes back if that part is not in place yet.
  if (ctx->start.empty() || order < 1) return -1;
  int s = ctx->start[(size_t)((order - 1) % (int)ctx->start.size())];
  if (ctx->product[(size_t)s] >= 0) return ctx->product[(size_t)s];
  const Context *child = ctx->children[(size_t)s].get();
  return child != nullptr ? resolveDown(child, order) : -1;
}

// Product atom that stands for source atom `atom` on the end of `bond`.
int resolveEnd(const Context *ctx, int atom, const CtBond *bond) {
  if (ctx->product[(size_t)atom] >= 0) return ctx->product[(size_t)atom];
  const Context *child = ctx->children[(size_t)atom].get();
  if (child == nullptr) return -1;
  const CtAtom *a = &ctx->source->atoms[atom];
  int k = neighbourIndex(a, bond);
  return k < 0 ? -1 : resolveDown(child, neighbourOrder(a, k));
}

// Gives the product neighbour entry of each Markush-reference end of a new
// bond the order of the source bond.
void carryOrders(CtTable *product, int productBond, CtTable *source, int sourceBond, int productAtoms[2],
                 int sourceAtoms[2]) {
  // A source atom of -1 marks an end that is an expanded site; its product atom comes from inside
  // the part and has no order to inherit. The count is copied with the order because
  // neighbourOrder ignores orders while declaredOrderCount is 0.
  for (int e = 0; e < 2; ++e) {
    if (sourceAtoms[e] < 0) continue;
    const CtAtom *from = &source->atoms[sourceAtoms[e]];
    CtAtom *to = &product->atoms[productAtoms[e]];
    if (from->atomClass != CtAtomMarkushRef || from->declaredOrderCount == 0) continue;
    int k = neighbourIndex(from, &source->bonds[sourceBond]);
    int m = neighbourIndex(to, &product->bonds[productBond]);
    if (k < 0 || m < 0) continue;
    to->neighbours[m].order = from->neighbours[k].order;
    to->declaredOrderCount = from->declaredOrderCount;
  }
}

bool makeBond(int a, int b, CtTable *source, int sourceBond, int sourceA, int sourceB) {
  CtTable *product = st().product;
  // An existing bond counts as success. connectUp tries the bonds of enclosing sites again at each
  // nested expansion, and this test keeps those repeats from doubling a bond.
  if (a == b || bonded(product, a, b)) return true;
  if (!ckpxCopyBondInto(product, a, b, source, sourceBond + 1)) return false;
  int productAtoms[2] = {a, b}, sourceAtoms[2] = {sourceA, sourceB};
  // Relies on the new bond being the last of the product, which holds only directly after the
  // copy.
  carryOrders(product, product->bondCount - 1, source, sourceBond, productAtoms, sourceAtoms);
  return true;
}

// Bonds the expanded site `atom` of ctx to each neighbour that is resolved.
bool connectSite(Context *ctx, int atom) {
  const CtAtom *site = &ctx->source->atoms[atom];
  const Context *child = ctx->children[(size_t)atom].get();
  if (child == nullptr) return true;
  for (int k = 0; k < site->neighbourCount; ++k) {
    int order = neighbourOrder(site, k);
    if (order < 1) {
      UTL_ERROR_SET("DB_CT", "EXPCCT", "ERROR", "INVALID-ATTACHMENT-VALENCE", "ConnectMarkush");
      return false;
    }
    const CtBond *bond = site->neighbours[k].bond;
    int a = resolveDown(child, order);
    int b = resolveEnd(ctx, site->neighbours[k].neighbour, bond);
    // For two sites bonded to each other, the one expanded first finds no atom at the far end and
    // leaves the bond out. When the second is expanded both ends resolve and the bond is made
    // then.
    if (a < 0 || b < 0) continue;  // left until the other end is expanded
    int sourceBond = (int)(bond - ctx->source->bonds);
    // The site's own end is given as -1, since the site has no atom in the product. The
    // neighbour's index is passed so that its order is carried over if it is a Markush reference.
    if (!makeBond(a, b, ctx->source, sourceBond, -1, site->neighbours[k].neighbour)) {
      UTL_ERROR_ADD_TRACE("ConnectMarkush");
      return false;
    }
  }
  return true;
}

bool copyMarkushDef(CtTable *source, int atom, int productAtom) {
  if (ckpxCopyMarkushDef(st().product, source, atom, productAtom)) return true;
  UTL_ERROR_ADD_TRACE("CopyMarkushDef");
  return false;
}

// Copies the context's atoms (start atoms first) and the bonds among them;
// the sites met are appended to *nested in atom order.
bool copyContext(Context *ctx, std::vector<int> *nested) {
  ExplodeState &s = st();
  CtTable *source = ctx->source;
  size_t n = (size_t)source->atomCount;
  ctx->product.assign(n, -1);
  ctx->children.clear();
  ctx->children.resize(n);
  // Start atoms are put in front and then all atoms follow, start atoms included; the test on
  // product drops the second mention. With start {3} and five atoms the order is 3, 0, 1, 2, 4.
  std::vector<int> order(ctx->start);
  for (int i = 0; i < source->atomCount; ++i) order.push_back(i);
  for (int i : order) {
    if (ctx->product[(size_t)i] >= 0) continue;
    if (isSite(ctx, i)) continue;
    int cls = (int)source->atoms[i].atomClass;
    if (cls == CtAtomLonePair || cls == CtAtomRxGroup || cls == CtAtomExtendedValence) {
      fprintf(stderr, "FATAL unsupported atom type:%d CopyFirstAtom\n", cls);
      UTL_ERROR_ADD_TRACE("CopyFirstAtom");
      return false;
    }
    int made = ckpxCopyAtomInto(s.product, source, i + 1);
    if (made == 0) {
      UTL_ERROR_ADD_TRACE("CopyFirstAtom");
      return false;
    }
    ctx->product[(size_t)i] = made - 1;
    s.paths.resize((size_t)s.product->atomCount);
    // The path is stored under the working product's number, so it has to be set as each atom is
    // made. For atom 2 of a part that stands at structure atom 4 it reads {4, 2}.
    s.paths[(size_t)made - 1] = ctx->path;
    s.paths[(size_t)made - 1].push_back(i);
    // A reference that stays unexpanded needs its definition in the product's own namespace,
    // otherwise the copied atom would have nothing to refer to.
    if (cls == CtAtomMarkushRef && !copyMarkushDef(source, i, made - 1)) return false;
  }
  for (int i = 0; i < source->atomCount; ++i)
    if (ctx->product[(size_t)i] < 0 && isSite(ctx, i)) nested->push_back(i);
  // Only bonds with both ends copied are made here. A bond that touches a site waits for
  // connectSite, which runs once the site's part is in the product.
  for (int b = 0; b < source->bondCount; ++b) {
    const CtBond *bond = &source->bonds[b];
    if (bond->atom1 < 0 || bond->atom2 < 0) continue;
    int a = ctx->product[(size_t)bond->atom1], c = ctx->product[(size_t)bond->atom2];
    if (a < 0 || c < 0) continue;
    if (!makeBond(a, c, source, b, bond->atom1, bond->atom2)) {
      UTL_ERROR_ADD_TRACE("CopyCctAtomsToCt");
      return false;
    }
  }
  return true;
}

// Start atoms of a part: the first atoms of its valence map, else all.
bool partStart(CtTable *part, std::vector<int> *start) {
  start->clear();
  // Map entries outside the part are dropped, so the start list can end up empty although the call
  // succeeds. expandSite passes over such a choice.
  if ((part->ctAttrMask & CtCtValenceMap) != 0) {
    int count = 0, *atoms = nullptr, *valences = nullptr;
    if (!DB_CT_GET_CT_ATTR(part, CtCtValenceMap, &count, &atoms, &valences)) return false;
    for (int i = 0; i < count; ++i)
      if (atoms[i] >= 1 && atoms[i] <= part->atomCount) start->push_back(atoms[i] - 1);
    return true;
  }
  for (int i = 0; i < part->atomCount; ++i) start->push_back(i);
  return true;
}

bool partHasSites(CtTable *part) {
  for (int i = 0; i < part->atomCount; ++i)
    if (isSiteAtom(&part->atoms[i], st().excludeMacros)) return true;
  return false;
}

// The site's Markush name read from its third character on; 0 for a name
// too short to have one.
int siteNumber(const std::string &name) { return name.size() > 2 ? atoi(name.c_str() + 2) : 0; }

// Pads with zeros to serialWidth. The template "&S{010}" gives width 3 and offset 9, so product 1
// is written as 010 and product 2 as 011.
void appendSerial(std::string &out, int serial) {
  ExplodeState &s = st();
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.*d", s.serialWidth, s.serialOffset + serial);
  out += buffer;
}

// Finds a listed site by the number in its name and gives its running count, not the part number.
// -1, for a site that is unlisted or held fixed, becomes "NA" in the name.
int recordChoice(int siteNo) {
  for (const Record &r : st().records)
    if (siteNumber(r.name) == siteNo) return r.counter;
  return -1;
}

// The product's name, or false for no name.
bool productName(CtTable *ckpx, CtTable *product, int serial, std::string &out) {
  ExplodeState &s = st();
  out.clear();
  // Without a template the name is the serial followed by the count of each record: product 1 with
  // counts 2 and 3 is named "Str_S1_2_3".
  if (!s.hasTemplate) {
    out = "Str_S";
    appendSerial(out, serial);
    out += "_";
    for (size_t i = 0; i < s.records.size(); ++i) {
      if (i > 0) out += "_";
      out += std::to_string(s.records[i].counter);
    }
    return true;
  }
  // An empty template means that the products get no name. This differs from a null template,
  // which selects the default name above.
  if (s.nameTemplate.empty()) return false;
  const std::string &t = s.nameTemplate;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '&' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    size_t j = i + 1;
    int number = 0;
    while (j < t.size() && isdigit((unsigned char)t[j])) number = number * 10 + (t[j++] - '0');
    char code = j < t.size() ? t[j] : '\0';
    char upper = (char)toupper((unsigned char)code);
    // The serial code takes no digits, so "&3S" is not a serial and is copied out as text. Small
    // letters work like capitals for all the codes.
    if ((upper == 'S') && j == i + 1) {
      appendSerial(out, serial);
    } else if (upper == 'N' || upper == 'R' || upper == 'I') {
      char *value = nullptr;
      // "&3N" and "&3R" ask for an attribute of site "Y_03" and fall back to the site's count when
      // there is no value. "&3I" goes straight to the count.
      if (upper != 'I') {
        char site[32];
        snprintf(site, sizeof site, "Y_%02d", number);
        DB_CT_CHOM_GET_EXP_ATTR(ckpx, product, site, upper == 'N' ? "name" : "regId", 0, &value);
      }
      if (value != nullptr) {
        out += value;
      } else {
        int choice = recordChoice(number);
        out += choice < 0 ? std::string("NA") : std::to_string(choice);
      }
    } else {
      out += "&" + std::to_string(number);
      if (code != '\0') out += code;
    }
    // The loop's own step then moves past the code letter. If the template ends in digits there is
    // no letter, and i is left on the last digit instead.
    i = code != '\0' ? j : j - 1;
  }
  return true;
}

// The neighbours' source paths sorted: an odd permutation of their product
// numbers swaps N and I.
void fixChirality(CtTable *dup) {
  ExplodeState &s = st();
  int structureAtoms = s.structure->atomCount;
  for (int a = 0; a < dup->atomCount; ++a) {
    CtAtom *atom = &dup->atoms[a];
    // Must run before the product is renumbered, because paths is indexed by the working product's
    // atom numbers. Atoms with other neighbour counts keep their mark.
    if (atom->neighbourCount < 3 || atom->neighbourCount > 4) continue;
    CtAtomAttr *chiral = nullptr;
    for (int k = 0; k < atom->attrCount; ++k)
      if (atom->attrs[k].code == CtAtomChirality) chiral = &atom->attrs[k];
    if (chiral == nullptr || (chiral->value.i != CtChiralityN && chiral->value.i != CtChiralityI)) continue;
    const std::vector<int> &own = s.paths[(size_t)a];
    std::vector<int> neighbours;
    for (int k = 0; k < atom->neighbourCount; ++k) neighbours.push_back(atom->neighbours[k].neighbour);
    std::sort(neighbours.begin(), neighbours.end());
    std::vector<std::pair<std::vector<int>, int>> keyed;
    for (int nb : neighbours) {
      std::vector<int> path = s.paths[(size_t)nb];
      // A neighbour inside the same expanded site is ranked behind all structure atoms. With 10
      // structure atoms and a centre inside the site at atom 4, neighbour {4, 2} sorts as {14, 2},
      // after a neighbour {7} outside the site.
      if (path.size() > 1 && !own.empty() && path[0] == own[0]) path[0] += structureAtoms;
      keyed.push_back({path, nb});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const std::pair<std::vector<int>, int> &x, const std::pair<std::vector<int>, int> &y) {
                       size_t n = std::min(x.first.size(), y.first.size());
                       for (size_t i = 0; i < n; ++i)
                         if (x.first[i] != y.first[i]) return x.first[i] < y.first[i];
                       return false;
                     });
    for (size_t i = 1; i < keyed.size(); ++i) {
      const auto &x = keyed[i - 1].first, &y = keyed[i].first;
      size_t n = std::min(x.size(), y.size());
      if (std::equal(x.begin(), x.begin() + (long)n, y.begin()))
        fprintf(stderr, "Duplicate ChiralChecks depth:%d %d \n", (int)x.size(), (int)y.size());
    }
    // Unused slots stay -1 for a centre with three neighbours. If neighbours 2, 5 and 9 come out
    // in path order as 5, 2, 9, that is one swap, an odd permutation, and the mark changes.
    int values[4] = {-1, -1, -1, -1};
    for (size_t i = 0; i < keyed.size(); ++i) values[i] = keyed[i].second;
    if (DB_CT_UTL_IS_CHIRAL_INVERTED(values) == 1)
      chiral->value.i = chiral->value.i == CtChiralityN ? CtChiralityI : CtChiralityN;
  }
}

// New numbers in source order: depth first from each start atom over the
// source's bonds (ascending neighbours), expanded sites continuing inside.
void numberContext(const Context *ctx, int &next);

void numberAtom(const Context *ctx, int atom, int &next) {
  ExplodeState &s = st();
  int p = ctx->product[(size_t)atom];
  if (p < 0) {
    const Context *child = ctx->children[(size_t)atom].get();
    // A site reached from several neighbours enters its part more than once. The later visits find
    // the atoms numbered and change nothing.
    if (child != nullptr) numberContext(child, next);
    return;
  }
  // Ends the recursion at rings and on the way back along a bond, so each product atom takes
  // exactly one number.
  if (s.newOrder[(size_t)p] >= 0) return;
  s.newOrder[(size_t)p] = next++;
  const CtAtom *a = &ctx->source->atoms[atom];
  std::vector<int> neighbours;
  for (int k = 0; k < a->neighbourCount; ++k) neighbours.push_back(a->neighbours[k].neighbour);
  std::sort(neighbours.begin(), neighbours.end());
  for (int nb : neighbours) numberAtom(ctx, nb, next);
}

void numberContext(const Context *ctx, int &next) {
  // Start atoms come first so that a part is numbered from its attachment points. The second loop
  // picks up fragments that no bond connects to them.
  for (int atom : ctx->start) numberAtom(ctx, atom, next);
  for (int atom = 0; atom < ctx->source->atomCount; ++atom) numberAtom(ctx, atom, next);
}

bool renumber(CtTable *dup) {
  ExplodeState &s = st();
  s.newOrder.assign((size_t)dup->atomCount, -1);
  int next = 0;
  numberContext(s.root.get(), next);
  for (int v : s.newOrder)
    if (v < 0 || v >= dup->atomCount) return true;  // an atom outside the contexts: keep the order
  return DB_CT_UTL_RENUMBER_CT(dup, s.newOrder.data()) != 0;
}

bool setUserValue(CtTable *ct, const char *name, const char *value) {
  // An existing value of the name is replaced, so a product holds one value per name even when the
  // structure or an earlier step has already set it.
  int id = 0;
  ckpxUserValue(ct, name, &id);
  if (id > 0) return DB_CT_MOD_CT_ATTR_BY_ID(ct, CtCtUserValue, id, value, name) != 0;
  return DB_CT_SET_CT_ATTR(ct, CtCtUserValue, value, name) != 0;
}

bool deliver() {
  ExplodeState &s = st();
  if (s.stop || s.callback == nullptr) return true;
  // Naming, chirality and renumbering work on a copy. The working product has to keep its atom
  // order, because paths, the contexts and the later cut back to earlier counts all depend on it.
  // The copy is deleted on return, so the callback must not keep the pointer.
  CkpxCtHolder dup(DB_CT_UTL_DUP_CT(s.product, 0));
  bool ok = dup != nullptr;
  // Choices are joined from the outer level inwards: part 2 of the site and then part 1 of the
  // site nested in it give "2.1".
  for (size_t i = 0; ok && s.recordChoices && i < s.records.size(); ++i) {
    std::string value;
    for (int c : s.records[i].choices) value += (value.empty() ? "" : ".") + std::to_string(c);
    if (value.empty()) value = "0";
    ok = setUserValue(dup.get(), s.records[i].name.c_str(), value.c_str());
  }
  // The serial is the number delivered so far plus one, so products that the query rejects leave
  // no gaps in the numbering.
  if (ok && productName(s.structure, dup.get(), s.delivered + 1, s.name))
    ok = DB_CT_SET_CT_ATTR(dup.get(), CtCtName, s.name.c_str()) != 0;
  if (ok) {
    // Chirality comes first, since it reads the paths by the old atom numbers, which the
    // renumbering makes useless for this copy.
    fixChirality(dup.get());
    ok = renumber(dup.get());
    if (!ok) UTL_ERROR_ADD_TRACE("FixupChirality");
  }
  // Comes before the query search, so that with the flag set the product is matched in the same
  // normalised form as the query.
  if (ok && s.aromatic && !DB_CT_NORM_AROM(dup.get())) ok = false;
  if (ok && s.pattern != nullptr) {
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(s.pattern, dup.get(), 0);
    // No hit list at all counts as -1 and fails the run, while an empty one only drops this
    // product.
    int count = hits != nullptr ? DB_SRCH2_GET_HIT_COUNT(hits) : -1;
    DB_SRCH2_FREE_HITS(hits);
    ok = count >= 0;
    s.tried++;
    if (s.terminal < 0) s.terminal = isatty(fileno(stderr)) ? 1 : 0;
    if (s.terminal == 1 && s.tried % 100 == 0)
      fprintf(stderr, "%d of %d exploded kpxs matched\r", s.delivered, s.tried);
    if (ok && count == 0) return true;
  }
  if (ok) {
    // A negative answer fails the run, 0 ends it after this product and a positive one goes on. A
    // product answered with 0 is still counted as delivered.
    int answer = s.callback(s.callbackData, dup.get());
    if (answer < 0) ok = false;
    if (answer == 0) s.stop = true;
    if (ok) {
      s.delivered++;
      ok = DB_CT_CKPX_ADD_EXCL(s.cache) != 0;
    }
  }
  dup.reset();
  if (!ok) UTL_ERROR_ADD_TRACE("ProcessMarkushAtoms");
  return ok;
}

bool expandNext(size_t index);

// Makes the product connections of an expanded site and of the sites that
// enclose it, which may attach through it.
bool connectUp(Context *ctx, int atom) {
  // An outer site may attach through a start atom that is itself a site. Its bond can be made only
  // when the nested part is in place, so each expansion tries all enclosing levels again.
  for (Context *c = ctx; c != nullptr; c = c->parent) {
    if (!connectSite(c, atom)) return false;
    if (c->parent == nullptr) break;
    const std::vector<std::unique_ptr<Context>> &siblings = c->parent->children;
    atom = -1;
    // A context does not store which atom it stands for, so its position among the parent's
    // children is looked up. The child therefore has to be stored there before this is called.
    for (size_t k = 0; k < siblings.size() && atom < 0; ++k)
      if (siblings[k].get() == c) atom = (int)k;
    if (atom < 0) break;
  }
  return true;
}

// Restrictions are compared with the running count, not with the part number. With nested sites,
// "=4" means the fourth plain choice met, which may lie in the second part.
bool allowedChoice(const Record &r) {
  if (r.mode != 2) return true;
  return std::find(r.allowed.begin(), r.allowed.end(), r.counter) != r.allowed.end();
}

bool expandSite(size_t index) {
  ExplodeState &s = st();
  // Taken as a copy, because the inserts further down can move the agenda's storage and would
  // leave a reference dangling.
  Pending item = s.agenda[index];
  Context *ctx = item.ctx;
  CtAtom *siteAtom = &ctx->source->atoms[item.atom];
  MarkushDef *def = ckpxAtomDef(siteAtom);
  Record &record = s.records[(size_t)item.record];
  // Only the listed site starts the count afresh, once for each combination of the sites before
  // it. Nested levels continue the count of their record.
  if (item.depth == 1) {
    record.counter = 0;
    record.choices.clear();
  }
  CtTable *product = s.product;
  // These counts describe the product before this site. Every choice is cut back to them, so
  // nothing added by an earlier choice or by deeper sites remains.
  int atoms = product->atomCount, bonds = product->bondCount;
  int markushCounter = product->markushDefCounter, attrs = product->ctAttrCount;
  CkpxSiteEntry *entry = item.depth == 1 ? record.cacheSite : nullptr;
  int alone = 0;
  // The next choice that an exclusion mentions. Without a cache entry it stays -1, which no choice
  // number equals, so the exclusion test is never entered.
  int mentioned = entry != nullptr ? DB_CT_CKPX_FIRST_EXCL(entry, &alone) : -1;
  bool ok = true;
  for (int c = 1; ok && !s.stop && def != nullptr && c <= def->partCount; ++c) {
    CtTable *part = def->parts != nullptr ? def->parts[c - 1] : nullptr;
    if (entry != nullptr) {
      // The choice is recorded before DB_CT_CKPX_SKIP_CHOICE is asked, because that call gets only
      // the cache and not the choice in question.
      DB_CT_CKPX_RECORD(entry, c);
      if (c == mentioned) {
        bool skip = alone != 0 || DB_CT_CKPX_SKIP_CHOICE(s.cache) == 1;
        // Moves on to the next mentioned choice before the loop continues. Otherwise mentioned
        // would stay at a choice already passed and later exclusions would go unnoticed.
        mentioned = DB_CT_CKPX_NEXT_EXCL(entry, c, &alone);
        if (skip) continue;
      }
    }
    if (part == nullptr || part->atomCount == 0) continue;
    auto child = std::unique_ptr<Context>(new Context);
    child->parent = ctx;
    child->source = part;
    child->path = ctx->path;
    child->path.push_back(item.atom);
    if (!partStart(part, &child->start)) {
      ok = false;
      break;
    }
    if (child->start.empty()) continue;  // nothing to attach the site's bonds to
    bool nested = partHasSites(part);
    // A part with sites of its own is not counted or tested here. Its nested sites do both for the
    // plain parts they take.
    if (!nested) {
      record.counter++;
      if (!allowedChoice(record)) continue;
    }
    // Shortening also removes levels left over from a deeper earlier choice: after {1, 3}, taking
    // part 2 at depth 1 leaves {2}.
    record.choices.resize((size_t)item.depth);
    record.choices[(size_t)item.depth - 1] = c;
    if (!DB_CT_UTL_RESTORE_CT(product, atoms, bonds, markushCounter, attrs)) {
      ok = false;
      break;
    }
    s.paths.resize((size_t)product->atomCount);
    Context *made = child.get();
    // Stored before the copy and the bonding, which look the part up through children. The bare
    // pointer made stays valid, since the move changes only the owner.
    ctx->children[(size_t)item.atom] = std::move(child);
    std::vector<int> inner;
    ok = copyContext(made, &inner);
    if (ok && siteAtom->classValue.name != nullptr) {
      char *value = nullptr;
      DB_CT_GET_CT_ATTR(part, CtCtRegId, &value);
      if (value == nullptr) DB_CT_GET_CT_ATTR(part, CtCtName, &value);
      // Reading an absent attribute may leave an error pending. The step cannot be reached with an
      // earlier failure, so clearing loses nothing that matters.
      UTL_ERROR_CLEAR();
      std::string key = std::string(siteAtom->classValue.name) + "_NAME";
      ok = setUserValue(product, key.c_str(), value != nullptr ? value : "NoName");
    }
    ok = ok && connectUp(ctx, item.atom);
    if (ok) {
      std::vector<Pending> added;
      // Nested sites go directly behind the current item. With agenda A, B and two sites in A's
      // part it becomes A, n1, n2, B, so A is complete before B starts. The same number of items
      // is erased afterwards, before their context is freed.
      for (int a : inner) added.push_back({made, a, item.record, item.depth + 1});
      s.agenda.insert(s.agenda.begin() + (long)index + 1, added.begin(), added.end());
      ok = expandNext(index + 1);
      s.agenda.erase(s.agenda.begin() + (long)index + 1, s.agenda.begin() + (long)(index + 1 + added.size()));
    }
    ctx->children[(size_t)item.atom].reset();
  }
  // Sets the site back to unset, so that the cache does not take the last choice into the next
  // combination of the earlier sites.
  if (entry != nullptr) DB_CT_CKPX_RECORD(entry, 0);
  ctx->children[(size_t)item.atom].reset();
  // After a failure the product is not cut back, as explodeTheCct discards it whole.
  if (ok) ok = DB_CT_UTL_RESTORE_CT(product, atoms, bonds, markushCounter, attrs) != 0;
  s.paths.resize((size_t)product->atomCount);
  if (!ok) UTL_ERROR_ADD_TRACE("ExplodeMarkush");
  return ok;
}

bool expandNext(size_t index) {
  ExplodeState &s = st();
  if (s.stop) return true;
  // With every agenda item expanded the product is complete. Since sites are nested in agenda
  // order, the last listed site changes fastest.
  if (index >= s.agenda.size()) return deliver();
  return expandSite(index);
}

// Frees the working product and the contexts; the first error survives.
void releaseWorkingProduct() {
  ExplodeState &s = st();
  // Sets the pending error aside while the product is deleted, so a failure in the clean-up cannot
  // replace the one that ended the run.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(s.product);
  UTL_ERROR_POP();
  s.product = nullptr;
  s.root.reset();
  s.agenda.clear();
}

bool explodeTheCct(CtTable *ct) {
  ExplodeState &s = st();
  s.structure = ct;
  s.product = DB_CT_CREATE_CT(ct->atomCount, ct->bondCount);
  if (s.product == nullptr) {
    UTL_ERROR_ADD_TRACE("ExplodeTheCCT");
    return false;
  }
  s.paths.clear();
  s.root.reset(new Context);
  s.root->source = ct;
  for (int i = 0; i < ct->atomCount; ++i) {
    // Every structure atom is a start atom, in order, so the invariant atoms keep their relative
    // order in the product.
    s.root->start.push_back(i);
    ct->atoms[i].cover = 0;
  }
  s.siteKind.assign((size_t)ct->atomCount, 0);
  s.agenda.clear();
  for (size_t r = 0; r < s.records.size(); ++r) {
    int atom = s.records[r].atom;
    s.siteKind[(size_t)atom] = s.records[r].mode == 2 ? 2 : 1;
    s.agenda.push_back({s.root.get(), atom, (int)r, 1});
  }
  // The sites found here are not used: the agenda was already filled from the records, in the
  // caller's order.
  std::vector<int> nested;
  bool ok = copyContext(s.root.get(), &nested);
  if (!ok) UTL_ERROR_ADD_TRACE("CopyInvariantAtoms");
  ok = ok && expandNext(0);
  releaseWorkingProduct();
  if (!ok) UTL_ERROR_ADD_TRACE("ExplodeTheCCT");
  return ok;
}

// Rewrites &S{digits} into &S with the serial width and offset.
void setTemplate(const char *text) {
  ExplodeState &s = st();
  s.serialWidth = 1;
  s.serialOffset = 0;
  s.hasTemplate = text != nullptr;
  s.nameTemplate.clear();
  if (text == nullptr) return;
  for (const char *p = text; *p != '\0'; ++p) {
    if (p[0] == '&' && (p[1] == 'S' || p[1] == 's') && p[2] == '{') {
      const char *q = p + 3;
      while (isdigit((unsigned char)*q)) ++q;
      // Needs at least one digit and the closing brace; otherwise the text is kept as written.
      // "&S{005}" gives width 3 and offset 4, as serials start at 1, and the first product is
      // numbered 005.
      if (*q == '}' && q > p + 3) {
        s.serialWidth = (int)(q - (p + 3));
        s.serialOffset = atoi(p + 3) - 1;
        s.nameTemplate += "&S";
        p = q;
        continue;
      }
    }
    s.nameTemplate += *p;
  }
}

void parseRestrictions(const char *text) {
  ExplodeState &s = st();
  s.restrictions.clear();
  if (text == nullptr || strcasecmp(text, "default") == 0) return;
  int equals = 0, semis = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    equals += *p == '=';
    semis += *p == ';';
  }
  // More equal signs than entries means the text is malformed, and then no restriction at all is
  // applied. "Y_01=1,3;Y_02=2" has two signs and one semicolon and passes.
  if (equals <= 0 || equals > semis + 1) return;
  const char *p = text;
  for (int e = 0; e < equals && *p != '\0'; ++e) {
    while (*p != '\0' && !isalnum((unsigned char)*p)) ++p;
    Restriction r;
    while (*p != '\0' && *p != '=' && !isspace((unsigned char)*p)) r.name += *p++;
    while (*p != '\0' && *p != '=') ++p;
    if (*p == '=') ++p;
    while (*p != '\0' && *p != ';') {
      // Anything but a digit separates numbers. "1-3" therefore allows the choices 1 and 3, not
      // the range between them.
      if (isdigit((unsigned char)*p)) {
        r.allowed.push_back(atoi(p));
        while (isdigit((unsigned char)*p)) ++p;
      } else {
        ++p;
      }
    }
    if (*p == ';') ++p;
    s.restrictions.push_back(r);
  }
}

// A single 0, as in "Y_02=0", holds the site fixed: it is not expanded, and the products keep its
// reference.
bool isFixed(const Restriction &r) { return r.allowed.size() == 1 && r.allowed[0] == 0; }

void closeQuery() {
  ExplodeState &s = st();
  if (s.pattern != nullptr) DB_SRCH2_CLOSE_PATTERN(s.pattern);
  s.pattern = nullptr;
  // Nothing reads the query after the call; it is not kept.
  DB_CT_DELETE_CT(s.queryCt);
  s.queryCt = nullptr;
}

void initQuery(const char *text) {
  ExplodeState &s = st();
  // A query that is missing or cannot be used leaves pattern null, and the run then delivers all
  // products unfiltered. The failure is only printed and its error cleared.
  if (text == nullptr || strcasecmp(text, "default") == 0) return;
  s.queryCt = DB_IMPORT_KPX(text);
  if (s.queryCt == nullptr) {
    fprintf(stderr, "Failed parsing 2d query for explosion. %s\n", text);
    UTL_ERROR_ADD_TRACE("InitQuery");
    UTL_ERROR_CLEAR();
    return;
  }
  // A query that cannot be normalised is compiled as written.
  if (!DB_CT_NORM_AROM(s.queryCt)) UTL_ERROR_CLEAR();
  memset(&s.control, 0, sizeof s.control);
  s.control.hitMode = 1;
  s.control.compareCharges = 1;
  s.control.compareIsotopes = 1;
  s.control.stereoMode = 1;
  // One hit is enough, because deliver only distinguishes between no match and some match.
  s.control.maxHits = 1;
  if (!DB_SRCH2_OPEN_PATTERN(s.queryCt, &s.control, &s.pattern)) {
    fprintf(stderr, "Failed creating search pattern for query %s\n", text);
    UTL_ERROR_ADD_TRACE("InitQuery");
    UTL_ERROR_CLEAR();
    s.pattern = nullptr;
    DB_CT_DELETE_CT(s.queryCt);
    s.queryCt = nullptr;
  }
}

void siteList(CtTable *ct, bool excludeMacros, std::vector<int> &out) {
  out.clear();
  for (int i = 0; i < ct->atomCount; ++i)
    if (isSiteAtom(&ct->atoms[i], excludeMacros)) out.push_back(i + 1);
}

int runExplode(CtTable *ct, int siteCount, int *sites, int *productCount, int excludeMacros, int recordChoices,
               const char *nameTemplate, const char *restriction, const char *query, DbCtCctExplodeFn callback,
               void *callbackData) {
  ExplodeState &s = st();
  setTemplate(nameTemplate);
  s.excludeMacros = excludeMacros != 0;
  std::vector<int> all;
  // A count of 0 asks for all sites in atom order. A structure without sites returns 0 here, with
  // no error raised by this step.
  if (siteCount == 0) {
    if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) {
      UTL_ERROR_ADD_TRACE("DB_CT_CCT_ORDER_EXPLOSION");
      return 0;
    }
    siteList(ct, s.excludeMacros, all);
    if (all.empty()) return 0;
    sites = all.data();
    siteCount = (int)all.size();
  }
  parseRestrictions(restriction);
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) {
    UTL_ERROR_ADD_TRACE("BuildEnumList");
    return 0;
  }
  s.records.clear();
  for (int i = 0; i < siteCount; ++i) {
    int atom = sites[i] - 1;
    // Numbers out of range and atoms that are not sites are dropped from the list without an
    // error.
    if (atom < 0 || atom >= ct->atomCount || !isSiteAtom(&ct->atoms[atom], s.excludeMacros)) continue;
    Record r;
    r.atom = atom;
    const char *name = ct->atoms[atom].classValue.name;
    r.name = name != nullptr ? name : "";
    for (Restriction &entry : s.restrictions) {
      if (name == nullptr || entry.name != name) continue;
      entry.atom = atom;
      r.allowed = entry.allowed;
      r.mode = isFixed(entry) ? 0 : 2;
    }
    s.records.push_back(r);
  }
  initQuery(query);
  // A fixed site stays an unexpanded reference: it leaves the lists.
  int kept = 0;
  // Works in place, so a list passed in by the caller is itself rewritten, with the remaining
  // sites moved up.
  for (int i = 0; i < siteCount; ++i) {
    bool fixed = false;
    for (const Restriction &entry : s.restrictions) fixed = fixed || (isFixed(entry) && entry.atom == sites[i] - 1);
    if (!fixed) sites[kept++] = sites[i];
  }
  siteCount = kept;
  // Once its record is gone the fixed site gets kind 0 in siteKind, and copyContext treats it as
  // an ordinary reference.
  s.records.erase(std::remove_if(s.records.begin(), s.records.end(), [](const Record &r) { return r.mode == 0; }),
                  s.records.end());
  s.callback = callback;
  s.callbackData = callbackData;
  s.recordChoices = recordChoices != 0;
  s.tried = s.delivered = 0;
  s.stop = false;
  // The link to the cache goes by site name and is looked up for each run. Without a cache it is
  // null, and expandSite then tests no exclusions.
  for (Record &r : s.records) {
    int index = -1;
    r.cacheSite = nullptr;
    if (s.cache != nullptr) DB_CT_CKPX_CACHE_INFO(s.cache, r.name.c_str(), &r.cacheSite, &index);
  }
  bool ok = DB_CT_UTL_CLASSIFY_MARKUSHES(ct) != 0;
  ok = ok && explodeTheCct(ct);
  *productCount = s.delivered;
  closeQuery();
  return ok ? 1 : 0;
}

// The sort passes no context to its comparison, so the structure is taken from the shared state
// and has to be set there before sorting. The values compared are 1-based atom numbers.
int compareNames(const void *x, const void *y) {
  CtTable *ct = st().structure;
  const char *a = ct->atoms[*(const int *)x - 1].classValue.name;
  const char *b = ct->atoms[*(const int *)y - 1].classValue.name;
  return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

int compareNamesDescending(const void *x, const void *y) { return compareNames(y, x); }

}  // namespace

extern "C" {

KPX_API int DB_CT_CCT_EXPLODE_CCT(CtTable *ct, int siteCount, int *sites, int *productCount, int excludeMacros,
                                  int recordChoices, const char *nameTemplate, const char *restriction,
                                  const char *query, DbCtCctExplodeFn callback, void *callbackData) {
  int ignored = 0;
  if (productCount == nullptr) productCount = &ignored;
  if (ct == nullptr || ct->atomCount == 0) {
    *productCount = 0;
    return 1;
  }
  // Refuses to start with an error pending, since later steps could not tell it from one of their
  // own.
  if (UTL_ERROR_IS_SET()) {
    fprintf(stderr, "%s called with error set.\n", "DB_CT_CCT_EXPLODE_CCT");
    UTL_ERROR_ADD_TRACE("DB_CT_CCT_EXPLODE_CCT");
    return 0;
  }
  *productCount = 0;
  if (siteCount > 0 && sites == nullptr) return 0;
  try {
    if (runExplode(ct, siteCount, sites, productCount, excludeMacros, recordChoices, nameTemplate, restriction, query,
                   callback, callbackData) == 1)
      return 1;
  } catch (const std::bad_alloc &) {
    // Kept by hand: closing the query may raise an error of its own, which
    // the shortage set after it replaces; the guard's clean-up runs after.
    releaseWorkingProduct();
    closeQuery();
    utlAllocFailed("DB_CT_CCT_EXPLODE_CCT");
    return 0;
  }
  UTL_ERROR_ADD_TRACE("DB_CT_CCT_EXPLODE_CCT");
  return 0;
}

// The list handed out belongs to the shared state: the caller does not free it, and the next call
// overwrites it. An order of -1 keeps atom order, 0 sorts names upwards and any other value
// downwards. Names compare as text, so "Y_10" comes before "Y_2".
KPX_API int DB_CT_CCT_ORDER_EXPLOSION(CtTable *ct, int *siteCount, int **sites, int order, int excludeMacros) {
  ExplodeState &s = st();
  if (ct == nullptr || siteCount == nullptr || sites == nullptr) return 0;
  if (!DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CCT_ORDER_EXPLOSION");
    return 0;
  }
  bool listed = utlGuardAlloc("DB_CT_CCT_ORDER_EXPLOSION", false, [&] {
    siteList(ct, excludeMacros != 0, s.orderList);
    return true;
  });
  if (!listed) return 0;
  if (order != -1 && !s.orderList.empty()) {
    s.structure = ct;
    qvo_qsort(s.orderList.data(), s.orderList.size(), sizeof(int), order == 0 ? compareNames : compareNamesDescending);
  }
  *siteCount = (int)s.orderList.size();
  *sites = s.orderList.data();
  return 1;
}

KPX_API int DB_CT_CCT_EXPLODE_AROM(int flag) {
  int previous = st().aromatic;
  st().aromatic = flag;
  return previous;
}

KPX_API void DB_CT_CCT_SET_SRCH2_CDEF(CkpxSearchCache *cache) {
  ExplodeState &s = st();
  s.cache = cache;
  s.savedValid = false;
  s.savedChoices.clear();
  // A cache without a status record turns aromatic normalisation on; one with a record, or no
  // cache, turns it off. This overrides a flag set earlier through DB_CT_CCT_EXPLODE_AROM.
  s.aromatic = cache == nullptr ? 0 : cache->status == nullptr ? 1 : 0;
  if (cache == nullptr) return;
  bool saved = utlTryAlloc([&] {
    for (int i = 0; i < cache->siteCount; ++i) s.savedChoices.push_back(cache->sites[i].current);
    // Set only after all choices are stored. If memory runs out the snapshot stays invalid, and
    // the later restore leaves the cache's choices alone.
    s.savedValid = true;
  });
  if (!saved) s.savedChoices.clear();
}

KPX_API void DB_CT_CCT_RESTORE_CDEF(void) {
  ExplodeState &s = st();
  s.aromatic = 0;
  // A snapshot serves once. The cache itself stays lent to the enumeration after the restore.
  if (s.cache == nullptr || !s.savedValid) return;
  for (int i = 0; i < s.cache->siteCount && (size_t)i < s.savedChoices.size(); ++i)
    s.cache->sites[i].current = s.savedChoices[(size_t)i];
  s.savedChoices.clear();
  s.savedValid = false;
}

// The held product-list cache and its status record.
static CkpxSearchCache *gProductListCache = nullptr;
static DbSrch2CkpxStatus *gProductListStatus = nullptr;

KPX_API void DB_CT_DESTROY_EXCL_FROM_PROD(void) {
  if (gProductListCache == nullptr) return;
  // Has to come before the cache is freed, otherwise the enumeration would keep a pointer to
  // released memory. The status record goes last, as the cache borrows it.
  ckpxWithdrawLentCache(gProductListCache);
  DB_CT_CKPX_CLEAR_CACHE(gProductListCache);
  CKPX_FREE(gProductListCache);
  CKPX_FREE(gProductListStatus);
  gProductListCache = nullptr;
  gProductListStatus = nullptr;
}

// Returns 0 on success, -1 for unusable arguments and -2 when a step fails. A positive result is
// the 1-based number of the first product with a value outside 0 to the site's maximum. The
// products are stored row by row, siteCount values each.
KPX_API int DB_CT_CREATE_EXCL_FROM_PROD(CtTable *ct, int *products, int productCount, int *maxima, int siteCount) {
  if (ct == nullptr || products == nullptr || maxima == nullptr || productCount < 1 || siteCount < 1) return -1;
  DB_CT_DESTROY_EXCL_FROM_PROD();
  std::string text;
  int refused = utlGuardAlloc("DB_CT_CREATE_EXCL_FROM_PROD", -2, [&] {
    char item[32];
    for (int p = 0; p < productCount; ++p)
      for (int i = 0; i < siteCount; ++i) {
        int value = products[(size_t)p * (size_t)siteCount + (size_t)i];
        if (value < 0 || value > maxima[i]) return p + 1;
        const char *open = p == 0 ? "(" : ",(";
        // Products {1, 2, 3, 0} with two sites become "(1,2),(3,0)".
        snprintf(item, sizeof item, "%s%d%s", i == 0 ? open : ",", value, i == siteCount - 1 ? ")" : "");
        text += item;
      }
    return 0;
  });
  if (refused != 0) return refused;
  // The list is attached to the structure before the cache is created, because the cache takes its
  // exclusions from the structure's attributes.
  if (DB_CT_SET_CT_ATTR(ct, CtCtUserValue, text.c_str(), "PRODUCT_LIST") == 0) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_EXCL_FROM_PROD");
    return -2;
  }
  DbSrch2CkpxStatus *status = (DbSrch2CkpxStatus *)CKPX_CALLOC(1, sizeof(DbSrch2CkpxStatus));
  if (status == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CREATE_EXCL_FROM_PROD");
    return -2;
  }
  status->verbose = 1;
  CkpxSearchCache *cache = DB_CT_CKPX_INIT_CACHE(ct, status, nullptr);
  if (cache == nullptr) {
    CKPX_FREE(status);
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE("DB_CT_CREATE_EXCL_FROM_PROD");
    return -2;
  }
  gProductListCache = cache;
  gProductListStatus = status;
  DB_CT_CCT_SET_SRCH2_CDEF(cache);
  return 0;
}

}  // extern "C"

// Withdraws a cache about to be freed from the enumeration.
static void ckpxWithdrawLentCache(CkpxSearchCache *cache) {
  ExplodeState &s = st();
  // Another cache may have been lent in the meantime; that one and its snapshot are left
  // untouched.
  if (s.cache != cache) return;
  s.cache = nullptr;
  s.savedChoices.clear();
  s.savedValid = false;
}
