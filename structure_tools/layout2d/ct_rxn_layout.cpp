// Reaction layout: parts side by side, the one-CT form with arrow and plus positions, flat
// coordinate arrays, and the product core. It sits with the 2D layout, which it drives for the
// parts without coordinates.
//
// Failures follow the other DB_CT_RXN_* calls: "<code> in <function>" is formatted into an
// error text of the module, lent to the caller's text pointer until the next failure, and a
// callee's pending error gets the failing call's trace.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "rarozoduz.h"
#include "rarozoduz_cxx.h"
#include "kpxchem/core.h"
#include "kpxchem/core/ct_rxn.h"
#include "kpxchem/notation.h"
#include "kpxchem/structure_tools.h"

namespace {

// Treats a reaction as one list of parts, reactants first and products after them, split at
// reactantCount. The layout calls measure each part's box and shift parts along x; the one-CT call
// reads the same boxes to find where arrow and plus signs go. The flat-array calls agree on the
// size by counting coordinates part by part before they copy. The product core is built by
// dropping the Rx groups of a product and bonding one new Y atom per reactant to the places they
// held. Calls that take a reaction begin with the common check, and they share this error text and
// the two spacing settings below.
char errorText[256];

// Formats "<code> in <function>" into the error text, stores its address in
// *errText (when given), adds function to the trace when an error is pending.
void rxnFail(const char *code, const char *function, char **errText) {
  snprintf(errorText, sizeof errorText, "%s in %s", code, function);
  if (errText != nullptr) *errText = errorText;
  if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE(function);
}

// The three common tests of the reaction calls ("REACTION_CT_IS_NULL",
// "IS_NOT_REACTION_CT", "WRONG_COMPOUND_NUMBER"); on success *errText is set to NULL.
bool rxnCheck(const CtTable *rxn, const char *function, char **errText) {
  if (rxn == nullptr) {
    rxnFail("REACTION_CT_IS_NULL", function, errText);
    return false;
  }
  if (!DB_CT_RXN_IS_REACTION_CT(rxn)) {
    rxnFail("IS_NOT_REACTION_CT", function, errText);
    return false;
  }
  // Later code takes childCount - reactantCount as the number of products and indexes the parts by
  // it, so a negative result has to be refused here.
  if (rxn->reactantCount > rxn->childCount) {
    rxnFail("WRONG_COMPOUND_NUMBER", function, errText);
    return false;
  }
  if (errText != nullptr) *errText = nullptr;
  return true;
}

double gapSetting = 1.0;
// When not zero, the gap in front of the first product is added twice, which leaves room for the
// arrow.
int doubleSpaceSetting = 1;

const char kGetCoords[] = "GetRxnCoords";
const int kMaxReactants = 50;

struct Box {
  bool has = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// A missing part, or one without extents, gives a box with has false. Callers skip such parts, so
// they take up no width.
Box boxOf(CtTable *part) {
  Box box;
  if (part != nullptr) box.has = DB_CT_2D_COORD_EXTENTS(part, &box.minX, &box.minY, &box.maxX, &box.maxY) != 0;
  return box;
}

// Touching counts as overlapping: a box that ends at x = 2 and one that starts at x = 2 overlap if
// their y ranges meet.
bool overlap(const Box &a, const Box &b) {
  return a.minX <= b.maxX && a.minY <= b.maxY && b.minX <= a.maxX && b.minY <= a.maxY;
}

// Deletes the part's 2D sets and gives it generated ones; false when the
// part takes no further part (no atoms, or generation failed). *memory is
// set when an allocation failed.
bool regenerate(CtTable *part, bool *memory) {
  // The lookup is repeated after each deletion instead of stepping through ids. The old sets are
  // gone before the new one is made, so a part whose layout fails ends up without 2D coordinates.
  for (int id = DB_CT_CT_ATTR_EXISTS(part, CtCtCoord2d); id > 0; id = DB_CT_CT_ATTR_EXISTS(part, CtCtCoord2d))
    DB_CT_DELETE_CT_ATTR(part, id);
  if (part->atomCount <= 0) return false;
  double *points = (double *)UTL_DMEM_CALLOC((size_t)part->atomCount * 3, sizeof(double), __FILE__, __LINE__);
  if (points == nullptr) {
    *memory = true;
    return false;
  }
  if (!DB_CT_2D_COORD_GEN(part, points) || !DB_CT_SET_CT_ATTR(part, CtCtCoord2d, points, part->atomCount)) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(points, __FILE__, __LINE__);
    UTL_ERROR_POP();
    if (UTL_ERROR_IS("OUT_OF_MEMORY")) *memory = true;
    else UTL_ERROR_CLEAR();  // a part whose layout fails is only left out
    return false;
  }
  return true;
}

// Puts the left edge at x0 and the vertical middle at 0. A box from (2,1) to (5,3) with x0 = 4
// moves by dx = 2 and dy = -2. The part must have a 2D set, since the id is used as an index
// without a test; callers make sure through box.has.
void movePart(CtTable *part, const Box &box, double x0) {
  int id = DB_CT_CT_ATTR_EXISTS(part, CtCtCoord2d);
  CtAttribute &attr = part->ctAttrs[id - 1];
  double dx = x0 - box.minX, dy = -(box.minY + box.maxY) / 2;
  for (int i = 0; i < attr.value.i; ++i) {
    attr.secondValue.points[3 * i] += dx;
    attr.secondValue.points[3 * i + 1] += dy;
  }
}

// Missing parts add nothing. A count that fails makes the whole total 0, which callers treat the
// same as a reaction without coordinates.
int coordTotal(CtTable *rxn) {
  int total = 0;
  for (int i = 0; i < rxn->childCount; ++i) {
    CtTable *part = rxn->children[i];
    if (part == nullptr) continue;
    int count = 0;
    if (!DB_CT_UTL_ATOM_COORD_COUNTER(part, &count)) return 0;
    total += count;
  }
  return total;
}

int collectCoords(CtTable *rxn, int type, double **out, char **errText, bool extract) {
  if (!rxnCheck(rxn, kGetCoords, errText)) return 0;
  if (type != CtCtCoord3d && type != CtCtCoord2d) {
    rxnFail("WRONG_COORD_TYPE_VALUE", kGetCoords, errText);
    return 0;
  }
  int total = coordTotal(rxn);
  // Without an output pointer the call only reports how many points there are, so a caller can ask
  // for the size first.
  if (out == nullptr) return total;
  *out = nullptr;
  if (total == 0) {
    rxnFail("WRONG_COORD_NUMBER", kGetCoords, errText);
    return 0;
  }
  double *points = (double *)UTL_DMEM_ALLOC(sizeof(double) * 3 * (size_t)total, __FILE__, __LINE__);
  if (points == nullptr) {
    rxnFail("MEMORY_ALLOCATION_FAILED", kGetCoords, errText);
    return 0;
  }
  int used = 0;
  bool ok = true;
  for (int i = 0; ok && i < rxn->childCount; ++i) {
    CtTable *part = rxn->children[i];
    if (part == nullptr || part->atomCount == 0) continue;
    int id = DB_CT_CT_ATTR_EXISTS(part, type);
    if (id <= 0) {
      ok = false;
      break;
    }
    const double *from = nullptr;
    double *ordered = nullptr;
    int count = 0;
    // For 3D the points are read straight from the attribute and stay its property. For 2D the
    // call below hands out a separate array, which is freed at the end of the round along with its
    // text.
    if (type == CtCtCoord3d) {
      from = part->ctAttrs[id - 1].secondValue.points;
      count = from == nullptr ? 0 : part->ctAttrs[id - 1].value.i;
    } else {
      char *text = nullptr;
      if (!DB_CT_GET_KPX_COORD_CNT(part, &text, &ordered, &count)) {
        ok = false;
        break;
      }
      UTL_DMEM_FREE(text, __FILE__, __LINE__);
      from = ordered;
    }
    // Keeps the copy inside the array when a part has more points than were counted. With total
    // 10, used 8 and count 4, two points are copied and used becomes 12, so the comparison after
    // the loop fails.
    int room = total - used < count ? total - used : count;  // a surplus is reported below
    if (room > 0) memcpy(points + 3 * used, from, sizeof(double) * 3 * (size_t)room);
    used += count;
    UTL_DMEM_FREE(ordered, __FILE__, __LINE__);
    // Must follow the copy, because for 3D from points into the attribute that is emptied here.
    if (extract) DB_CT_MOD_CT_ATTR_BY_ID(part, type, id, (double *)nullptr, 0);
  }
  if (ok && used != total) {
    fprintf(stderr, "%s: WRONG # OF COORD: calculated - %d, real - %d\n", kGetCoords, total, used);
    ok = false;
  }
  if (!ok) {
    UTL_ERROR_PUSH();
    UTL_DMEM_FREE(points, __FILE__, __LINE__);
    UTL_ERROR_POP();
    if (UTL_ERROR_IS_SET()) UTL_ERROR_ADD_TRACE(kGetCoords);
    return 0;
  }
  *out = points;
  return total;
}

// One attachment of an Rx group of a reactant to the product.
struct RxnCoreAttachment {
  int group;
  int reactant;     // 1-based part position
  int productAtom;  // 1-based, 0: the group is not in the product
  int productBond;  // 1-based
  int direction;    // 1: the Rx atom is the bond's first atom
  int groupCount;   // this reactant's groups found in the product
  int position;     // 1-based position of the Rx atom in its reactant
};

// Deletes the core's copy on every way out but success.
struct CopyGuard {
  CtTable *ct;
  // The pending error is set aside during the deletion, so the failure that led here is still the
  // one reported.
  ~CopyGuard() {
    if (ct == nullptr) return;
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(ct);
    UTL_ERROR_POP();
  }
};

int coreFail(const char *code, char **errText) {
  rxnFail(code, "DB_CT_RXN_GET_PRODUCT_CORE", errText);
  return 0;
}

// Builds the core CT of product (steps after the tests); returns the failure
// code, or nullptr with *core set.
const char *buildCore(CtTable *product, std::vector<RxnCoreAttachment> &records, CtTable **core) {
  std::vector<int> keep;
  for (int a = 0; a < product->atomCount; ++a) {
    const CtAtom &atom = product->atoms[a];
    if (atom.atomClass != CtAtomRxGroup) {
      // Positions are 1-based here, while a counts from 0.
      keep.push_back(a + 1);
      continue;
    }
    auto hit = std::find_if(records.begin(), records.end(),
                            [&](const RxnCoreAttachment &r) { return r.group == atom.classValue.number; });
    // The Rx atom is dropped from the core in either case. Without a matching record or a
    // neighbour there is just nothing to attach in its place.
    if (hit == records.end() || atom.neighbourCount == 0) continue;
    const CtNeighbour &nb = atom.neighbours[0];
    hit->productAtom = nb.neighbour + 1;
    hit->productBond = (int)(nb.bond - product->bonds) + 1;
    // If the neighbour is the second atom of the bond, the Rx atom is the first. The Y atom later
    // takes the same end.
    hit->direction = nb.bond->atom2 == nb.neighbour ? 1 : 0;
    // The count is raised in all records of the reactant, so each carries the total. Two groups of
    // reactant 2 found in the product leave 2 in both of its records.
    for (RxnCoreAttachment &r : records)
      if (r.reactant == hit->reactant) r.groupCount++;
  }
  int *map = nullptr;
  CtTable *copy = DB_CT_UTL_COPY_CT(product, (int)keep.size(), keep.data(), &map, 0);
  if (copy == nullptr) return "FAILED_COPY_CT";
  CopyGuard guard{copy};  // also when a work list cannot grow
  // Entry i is the 0-based product position of atom i of the copy. If atoms 0, 2 and 3 were kept,
  // productAtom 3 is looked up as 2, found at index 1 and gives attachment position 2. The list is
  // made before Y atoms are added, so it covers only atoms taken from the product.
  std::vector<int> fromOld(copy->atomCount);
  for (int i = 0; i < copy->atomCount; ++i) fromOld[i] = map[i];
  // Groups found in the product come first, so the loop below can stop at the first record without
  // a product atom. Sorting by reactant keeps its records together, which is what gives one Y atom
  // per reactant; position then fixes the order of its bonds.
  std::stable_sort(records.begin(), records.end(), [](const RxnCoreAttachment &a, const RxnCoreAttachment &b) {
    if ((a.productAtom == 0) != (b.productAtom == 0)) return b.productAtom == 0;
    if (a.reactant != b.reactant) return a.reactant < b.reactant;
    return a.position < b.position;
  });
  int previous = -1, yAtom = 0;
  for (const RxnCoreAttachment &r : records) {
    if (r.productAtom == 0) break;
    const char *code = nullptr;
    // A new reactant starts a new Y atom, named Y_02 for reactant 2. Further records of that
    // reactant reuse yAtom.
    if (r.reactant != previous) {
      char name[32];
      snprintf(name, sizeof name, "Y_%02d", r.reactant);
      yAtom = DB_CT_CREATE_MARKUSH(copy, name, nullptr);
      if (yAtom == 0) code = "FAILED_TO_CREATE_MARKUSH";
      // With several attachments the Y atom gets an explicit bond order 1, 2, and so on, matching
      // the order in which the bonds are created below.
      if (code == nullptr && r.groupCount > 1) {
        std::vector<int> orders(r.groupCount);
        for (int k = 0; k < r.groupCount; ++k) orders[k] = k + 1;
        // The empty code marks a failure without a text; the caller then adds only a trace.
        if (!DB_CT_SET_ANY_ATOM_ATTR(copy, yAtom, CtAtomBondOrder, r.groupCount, orders.data())) code = "";
      }
      previous = r.reactant;
    }
    int attach = 0;
    if (code == nullptr) {
      auto at = std::find(fromOld.begin(), fromOld.end(), r.productAtom - 1);
      if (at == fromOld.end()) code = "FAILED_TO_FIND_ATTACHMENT_POINT";
      else attach = (int)(at - fromOld.begin()) + 1;
    }
    int bond = 0;
    if (code == nullptr) {
      // Keeps the direction of the product's bond, whose attributes are copied onto the new one
      // next.
      bond = r.direction == 1 ? DB_CT_CREATE_BOND(copy, yAtom, attach) : DB_CT_CREATE_BOND(copy, attach, yAtom);
      if (bond == 0) code = "FAILED_TO_CREATE_BOND";
    }
    if (code == nullptr && !DB_CT_UTL_COPY_BOND_ATTRS(product, r.productBond, copy, bond))
      code = "FAILED_TO_COPY_BOND_ATTRIBUTES";
    if (code != nullptr) return code;
  }
  guard.ct = nullptr;
  *core = copy;
  return nullptr;
}

}  // namespace

extern "C" {

KPX_API double DB_CT_RXN_SET_H_ADJUST(double gap) {
  double previous = gapSetting;
  gapSetting = gap;
  return previous;
}

KPX_API int DB_CT_RXN_SET_DOUBLE_SPACE(int flag) {
  int previous = doubleSpaceSetting;
  doubleSpaceSetting = flag;
  return previous;
}

KPX_API int DB_CT_RXN_FIX_2D_COORDS(CtTable *rxn, int mode, char **errText) {
  const char *function = "DB_CT_RXN_FIX_2D_COORDS";
  if (!rxnCheck(rxn, function, errText)) return 0;
  int n = rxn->childCount, r = rxn->reactantCount;
  if (n == 0) return 1;
  bool regenerate_ = mode == 0;
  for (int i = 0; i < n; ++i)
    if (rxn->children[i] == nullptr || DB_CT_CT_ATTR_EXISTS(rxn->children[i], CtCtCoord2d) == 0) regenerate_ = true;
  // Mode 0 lays out all parts anew, and so does a missing part or one without 2D coordinates,
  // whatever the mode. Otherwise mode 3 moves the parts without a test, mode 2 moves them only if
  // two boxes overlap, and other modes leave them alone.
  if (!regenerate_ && mode != 2 && mode != 3) return 1;
  std::vector<char> placed;
  std::vector<Box> boxes;
  bool made = utlGuardAllocElse(
      function,
      [&] {
        placed.assign((size_t)n, 1);
        boxes.resize((size_t)n);
        return true;
      },
      [&] {
        rxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
        return false;
      });
  if (!made) return 0;
  if (regenerate_) {
    for (int i = 0; i < n; ++i) {
      CtTable *part = rxn->children[i];
      bool memory = false;
      // A part that is missing or cannot be laid out is marked 0, gets no box and is passed over
      // when the others are placed.
      placed[i] = part != nullptr && regenerate(part, &memory);
      if (memory) {
        rxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
        return 0;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (placed[i]) boxes[i] = boxOf(rxn->children[i]);
  bool move = regenerate_ || mode == 3;
  for (int i = 1; !move && mode == 2 && i < n; ++i)
    for (int j = 0; !move && j < i; ++j)
      if (boxes[i].has && boxes[j].has && overlap(boxes[i], boxes[j])) move = true;
  if (!move) return 1;
  // Example with gap 1, double space on, two reactants of width 2 and 3, and a product: the parts
  // start at 0, 3 and 8. The last start is 3 + 3 + 1, plus one more gap for the arrow.
  double x = r == 0 ? gapSetting : 0.0;
  for (int i = 0; i < n; ++i) {
    if (!boxes[i].has) continue;
    if (i == r && doubleSpaceSetting) x += gapSetting;
    movePart(rxn->children[i], boxes[i], x);
    x += (boxes[i].maxX - boxes[i].minX) + gapSetting;
  }
  return 1;
}

KPX_API int DB_CT_RXN_CREATE_ONE_CT(CtTable *rxn, CtTable **out, double *positions, char **errText) {
  const char *function = "DB_CT_RXN_CREATE_ONE_CT";
  if (out != nullptr) *out = nullptr;
  if (!rxnCheck(rxn, function, errText)) return 0;
  int n = rxn->childCount, r = rxn->reactantCount;
  if (n == 0 || out == nullptr) return 0;
  CtTable *merged = DB_CT_UTL_MERGE_CTS(n, rxn->children);
  if (merged == nullptr) {
    rxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
    return 0;
  }
  bool ok = true;
  static const int kCopied[] = {CtCtName, CtCtRegId, CtCtRxnId};
  for (int type : kCopied) {
    char *text = nullptr;
    if (DB_CT_GET_CT_ATTR(rxn, type, &text) && text != nullptr && text[0] != '\0' &&
        !DB_CT_SET_CT_ATTR(merged, type, text))
      ok = false;
  }
  double m = 0;
  int plus = 0;
  // Writes m, the right edge of the latest part with a box, to the caller's array or as a text
  // attribute of the merged CT. In the array the arrow has slot 0 and the plus signs follow from
  // 1; childCount entries are enough.
  auto place = [&](bool arrow) {
    if (positions != nullptr) {
      positions[arrow ? 0 : ++plus] = m;
      return true;
    }
    char value[64];
    snprintf(value, sizeof value, "%8.4f", m);
    return DB_CT_SET_CT_ATTR(merged, CtCtUserValue, value, arrow ? "ARROW" : "PLUS") != 0;
  };
  for (int i = 0; ok && i < n; ++i) {
    // Comes before the box of this part is read, so m is still the right edge of the reactants.
    // With two reactants and one product, a plus goes after the first part and the arrow after the
    // second. Without products the arrow is placed after the last reactant further down.
    if (i == r && !place(true)) ok = false;
    Box box = boxOf(rxn->children[i]);
    if (!ok || !box.has) continue;
    m = box.maxX;
    bool last = i == n - 1, lastReactant = i == r - 1;
    if (!last && !lastReactant) ok = place(false);
    else if (last && lastReactant) ok = place(true);
  }
  if (!ok) {
    UTL_ERROR_PUSH();
    DB_CT_DELETE_CT(merged);
    UTL_ERROR_POP();
    rxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
    return 0;
  }
  *out = merged;
  return 1;
}

KPX_API int DB_CT_RXN_GET_ALL_COORD(CtTable *rxn, int type, double **points, char **errText) {
  return collectCoords(rxn, type, points, errText, false);
}

KPX_API int DB_CT_RXN_EXTRACT_ALL_COORD(CtTable *rxn, int type, double **points, char **errText) {
  return collectCoords(rxn, type, points, errText, true);
}

// Each part's first attribute of the type is replaced, so readers (which take
// the first) see the new points.
KPX_API int DB_CT_RXN_SET_ALL_COORD(CtTable *rxn, int type, const double *points, int count, char **errText) {
  const char *function = "DB_CT_RXN_SET_ALL_COORD";
  if (!rxnCheck(rxn, function, errText)) return 0;
  if (type != CtCtCoord3d && type != CtCtCoord2d) {
    rxnFail("WRONG_COORD_TYPE_VALUE", function, errText);
    return 0;
  }
  // The count must match the total exactly, because the array is dealt out to the parts in order
  // and carries no marks between them.
  if (count <= 0 || count != coordTotal(rxn) || points == nullptr) {
    rxnFail("WRONG_COORD_NUMBER", function, errText);
    return 0;
  }
  int next = 0;
  for (int i = 0; i < rxn->childCount; ++i) {
    CtTable *part = rxn->children[i];
    int k = 0;
    if (part == nullptr || part->atomCount == 0 || !DB_CT_UTL_ATOM_COORD_COUNTER(part, &k) || k <= 0) continue;
    double *copy = (double *)UTL_DMEM_ALLOC(sizeof(double) * 3 * (size_t)k, __FILE__, __LINE__);
    if (copy == nullptr) {
      rxnFail("MEMORY_ALLOCATION_FAILED", function, errText);
      return 0;
    }
    memcpy(copy, points + 3 * next, sizeof(double) * 3 * (size_t)k);
    next += k;
    int id = DB_CT_CT_ATTR_EXISTS(part, type);
    int done = id > 0 ? DB_CT_MOD_CT_ATTR_BY_ID(part, type, id, copy, k) : DB_CT_SET_CT_ATTR(part, type, copy, k);
    if (!done) {
      UTL_ERROR_PUSH();
      UTL_DMEM_FREE(copy, __FILE__, __LINE__);
      UTL_ERROR_POP();
      rxnFail("FAILED_SET_COORD", function, errText);
      return 0;
    }
  }
  return 1;
}

KPX_API int DB_CT_RXN_GET_PRODUCT_CORE(CtTable *rxn, int i, char **text, char **errText) {
  const char *function = "DB_CT_RXN_GET_PRODUCT_CORE";
  if (text != nullptr) *text = nullptr;
  if (!rxnCheck(rxn, function, errText)) return 0;
  int r = rxn->reactantCount;
  // The index counts products from 0: with two reactants, i = 0 is the part at index 2.
  if (i < 0 || i >= rxn->childCount - r) return coreFail("WRONG_COMPOUND_NUMBER", errText);
  CtTable *product = rxn->children[r + i];
  if (product == nullptr) return coreFail("REACTION_COMPOUND_IS_NULL", errText);
  if (r == 0) return coreFail("NO_REACTANTS_IN_REACTION", errText);
  if (r > kMaxReactants) return coreFail("TOO_MANY_REACTANTS_IN_REACTION", errText);
  CtTable *core = nullptr;
  const char *code = nullptr;
  // Two results are kept apart: the lambda returns refusals found before the build, while code
  // holds the outcome of buildCore, which may be the empty text handled below.
  const char *refusal = utlGuardAlloc(function, "MEMORY_ALLOCATION_FAILED", [&]() -> const char * {
    std::vector<RxnCoreAttachment> records;
    for (int p = 0; p < r; ++p) {
      CtTable *reactant = rxn->children[p];
      for (int a = 0; reactant != nullptr && a < reactant->atomCount; ++a) {
        const CtAtom &atom = reactant->atoms[a];
        if (atom.atomClass != CtAtomRxGroup) continue;
        // The number alone links a product's Rx atom to its reactant, so it may occur only once
        // over all reactants.
        for (const RxnCoreAttachment &seen : records)
          if (seen.group == atom.classValue.number) return "DUPLICATED_RX_NUMBER";
        records.push_back({atom.classValue.number, p + 1, 0, 0, 0, 0, a + 1});
      }
    }
    if (records.empty()) return "NO_RX_GROUPS_IN_REACTION";
    code = buildCore(product, records, &core);
    return nullptr;
  });
  if (refusal != nullptr) return coreFail(refusal, errText);
  if (code != nullptr) {
    if (code[0] == '\0') {  // the neighbour order of a Y atom: no text of its own
      UTL_ERROR_ADD_TRACE(function);
      return 0;
    }
    return coreFail(code, errText);
  }
  char *kpx = DB_CT_KPX_GENERATE_STRIPPED(core);
  // The text has been generated by now, so the core can go; an error from a failed generation is
  // set aside during the deletion.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(core);
  UTL_ERROR_POP();
  if (kpx == nullptr) {
    UTL_ERROR_ADD_TRACE(function);
    return 0;
  }
  // The text passes to the caller, or is freed when only the result code was wanted.
  if (text != nullptr) *text = kpx;
  else UTL_DMEM_FREE(kpx, __FILE__, __LINE__);
  return 1;
}

}  // extern "C"
