// Chemical formula, weight and percent composition: atoms counted by row of
// the formula table (elements, D, T, R, X, Bead), Markush references through
// the parts of their definitions.
#include <stdio.h>
#include <string.h>

#include "kpxchem/core.h"
#include "kpxchem/perception.h"
#include "rarozoduz.h"

namespace {

// One row of the formula and weight table.
struct ElementWeightTable {
  char symbol[8];
  double weight;
  int userSet;  // 1 once DB_CT_CHEM_SET_ATOMIC_WEIGHT stored the weight
};

const int kElementRows = 109;

// The rows, filled from the core's element table at first use (the weights of
// element rows are read only once a user has set them).
ElementWeightTable gWeightTable[CT_CHEM_ROW_COUNT];
bool gWeightTableReady = false;

ElementWeightTable *weightTable() {
  if (!gWeightTableReady) {
    const ElementProperty *elements = DB_CT_UTL_GET_ELEMENT_ARRAY();
    for (int z = 1; z <= kElementRows; ++z) {
      snprintf(gWeightTable[z].symbol, sizeof(gWeightTable[z].symbol), "%s", elements[z - 1].symbol);
      gWeightTable[z].weight = elements[z - 1].atomicWeight;
    }
    const struct {
      int row;
      const char *symbol;
      double weight;
    } pseudo[] = {{CT_CHEM_ROW_D, "D", 2.014},
                  {CT_CHEM_ROW_T, "T", 3.016},
                  {CT_CHEM_ROW_R, "R", 0.0},
                  {CT_CHEM_ROW_X, "X", 0.0},
                  {CT_CHEM_ROW_BEAD, "Bead", 0.0}};
    for (const auto &p : pseudo) {
      snprintf(gWeightTable[p.row].symbol, sizeof(gWeightTable[p.row].symbol), "%s", p.symbol);
      gWeightTable[p.row].weight = p.weight;
    }
    gWeightTableReady = true;
  }
  return gWeightTable;
}

// The working record of one call.
struct ChemElementCounts {
  int visited;  // the Markush parts are being visited: no second visit from inside
  int count[CT_CHEM_ROW_COUNT];
  float weight[CT_CHEM_ROW_COUNT];
  int distinct;
  double totalWeight;
};

const int kRowH = 1, kRowC = 6;

// The atomic number of element atom n, read from the record; with an error
// pending the checked read refuses, as it does for every element atom.
bool readAtomicNumber(CtTable *ct, int n, int *z) {
  if (UTL_ERROR_IS_SET()) return DB_CT_GET_ELEM_ATOM_ATTR(ct, n, CtAtomValue, z) != 0;
  *z = ct->atoms[n - 1].classValue.number;
  return true;
}

// The row of an element atom: D and T for hydrogen isotopes 2 and 3. An
// isotope that cannot be read is forgotten and the atom counts as H.
int elementRow(CtTable *ct, int n, int z) {
  if (z != kRowH || !(ct->atoms[n - 1].presenceMask & CtAtomIsotope) ||
      !DB_CT_ANY_ATOM_ATTR_EXISTS(ct, n, CtAtomIsotope))
    return z;
  int mass = 0;
  if (!DB_CT_GET_ELEM_ATOM_ATTR(ct, n, CtAtomIsotope, &mass)) {
    UTL_ERROR_CLEAR();
    return z;
  }
  return mass == 2 ? CT_CHEM_ROW_D : mass == 3 ? CT_CHEM_ROW_T : z;
}

void countRow(ChemElementCounts *counts, int row) {
  if (counts->count[row]++ == 0) ++counts->distinct;
}

int markushClassOf(CtTable *ct, int n) {
  int markushClass = 0;
  if (!DB_CT_GET_MARKUSH_DEF_ATTR_BYREF(ct, n, MarkushAttrClass, &markushClass, 1)) {
    UTL_ERROR_CLEAR();
    return -1;
  }
  return markushClass;
}

// Counts the atoms of one CT (children of a compound CT too); *marked is
// raised by a Markush reference whose parts must be counted.
int countAtoms(CtTable *ct, ChemElementCounts *counts, int *marked) {
  for (int n = 1; n <= ct->atomCount; ++n) {
    const CtAtom *atom = &ct->atoms[n - 1];
    switch (atom->atomClass) {
      case CtAtomElement: {
        int z = 0;
        if (!readAtomicNumber(ct, n, &z)) return 0;
        if (z >= 1 && z <= kElementRows) countRow(counts, elementRow(ct, n, z));
        break;
      }
      case CtAtomRGroup:
      case CtAtomRxGroup: countRow(counts, CT_CHEM_ROW_R); break;
      case CtAtomXGroup: countRow(counts, CT_CHEM_ROW_X); break;
      case CtAtomMarkushRef: {
        const char *name = atom->classValue.name != nullptr ? atom->classValue.name : "";
        if (markushClassOf(ct, n) != MarkushClassOpaque) *marked = 1;
        else if (strcmp(name, "Bead") == 0) countRow(counts, CT_CHEM_ROW_BEAD);
        else if (strcmp(name, "R__") == 0) countRow(counts, CT_CHEM_ROW_R);
        else if (strcmp(name, "X_") == 0 || strcmp(name, "X__") == 0) countRow(counts, CT_CHEM_ROW_X);
        else *marked = 1;
        break;
      }
      default: break;  // Any, Hev, lone pairs, attachments, extended valences
    }
  }
  if (ct->kind == CtTypeCompound)
    for (int c = 0; c < ct->childCount; ++c)
      if (ct->children[c] != nullptr && !countAtoms(ct->children[c], counts, marked)) return 0;
  return 1;
}

struct PartVisit {
  ChemElementCounts *counts;
  int ok;
};

int countPartCb(void *item, void *arg) {
  PartVisit *visit = (PartVisit *)arg;
  int marked = 0;
  if (!countAtoms((CtTable *)item, visit->counts, &marked)) {
    visit->ok = 0;
    return 0;
  }
  return 1;
}

// dbCtChemCountElements: the walk of the Markush parts goes into nested
// definitions by itself, so a part is counted alone.
int dbCtChemCountElements(CtTable *ct, ChemElementCounts *counts) {
  memset(counts, 0, sizeof(*counts));
  int marked = 0;
  if (!countAtoms(ct, counts, &marked)) return 0;
  if (marked && !counts->visited) {
    counts->visited = 1;
    PartVisit visit = {counts, 1};
    // The walk fails also when it runs out of memory.
    if (!DB_CT_TRAV_ATOM_MARK_CT(ct, countPartCb, &visit) || !visit.ok) return 0;
  }
  return 1;
}

// Weighs the element atoms of one CT (children too); *marked as in counting.
int weighAtoms(CtTable *ct, ChemElementCounts *counts, int *marked) {
  const ElementWeightTable *table = weightTable();
  for (int n = 1; n <= ct->atomCount; ++n) {
    CtAtom *atom = &ct->atoms[n - 1];
    if (atom->atomClass == CtAtomMarkushRef && markushClassOf(ct, n) != MarkushClassOpaque) *marked = 1;
    if (atom->atomClass != CtAtomElement) continue;
    int z = 0;
    if (!readAtomicNumber(ct, n, &z)) return 0;
    if (z < 1 || z > kElementRows) continue;
    int row = elementRow(ct, n, z);
    double weight = table[z].userSet ? table[row].weight : dbCtAtomicWeight(atom);
    counts->weight[row] += (float)weight;
    counts->totalWeight += weight;
  }
  if (ct->kind == CtTypeCompound)
    for (int c = 0; c < ct->childCount; ++c)
      if (ct->children[c] != nullptr && !weighAtoms(ct->children[c], counts, marked)) return 0;
  return 1;
}

int dbCtChemWeightCb(void *item, void *arg) {
  PartVisit *visit = (PartVisit *)arg;
  int marked = 0;
  if (!weighAtoms((CtTable *)item, visit->counts, &marked)) {
    visit->ok = 0;
    return 0;
  }
  return 1;
}

int weigh(CtTable *ct, ChemElementCounts *counts) {
  int marked = 0;
  if (!weighAtoms(ct, counts, &marked)) return 0;
  if (marked) {
    PartVisit visit = {counts, 1};
    if (!DB_CT_TRAV_ATOM_MARK_CT(ct, dbCtChemWeightCb, &visit) || !visit.ok) return 0;
  }
  return 1;
}

bool isTrailingRow(int row) { return row == kRowC || row == kRowH || row >= CT_CHEM_ROW_D; }

// The rows in text order: C, H, the others by symbol, then D, T, R, X, Bead.
template <typename Fn>
void forEachRowInTextOrder(const ChemElementCounts &counts, Fn fn) {
  if (counts.count[kRowC] > 0) fn(kRowC);
  if (counts.count[kRowH] > 0) fn(kRowH);
  for (short row : alphabetize_element_mapping)
    if (!isTrailingRow(row) && counts.count[row] > 0) fn(row);
  for (int row = CT_CHEM_ROW_D; row <= CT_CHEM_ROW_BEAD; ++row)
    if (counts.count[row] > 0) fn(row);
}

// Appends to a module text without running past its end.
void appendText(char *buffer, size_t size, size_t *used, int written) {
  if (written > 0) *used = *used + (size_t)written < size ? *used + (size_t)written : size - 1;
}

// Every row holds at most a four-letter symbol and a count.
char gFormula[CT_CHEM_ROW_COUNT * 16];
char *gComposition = nullptr;
const size_t kCompositionSize = CT_CHEM_ROW_COUNT * 16;

}  // namespace

extern "C" {

KPX_API extern const short alphabetize_element_mapping[CT_CHEM_ROW_COUNT - 1] = {
    89, 47, 13, 95, 18,  33,  85, 79,  5,  56,  4,   114, 107, 83,  97,  35, 6,   20, 48, 58, 98,  17, 96,
    27, 24, 55, 29, 110, 105, 66, 68,  99, 63,  9,   26,  100, 87,  31,  64, 32,  1,  2,  72, 80,  67, 108,
    53, 49, 77, 19, 36,  57,  3,  103, 71, 101, 12,  25,  42,  109, 7,   11, 41,  60, 10, 28, 102, 93, 8,
    76, 15, 91, 82, 46,  61,  84, 59,  78, 94,  112, 88,  37,  75,  104, 45, 86,  44, 16, 51, 21,  34, 106,
    14, 62, 50, 38, 111, 73,  65, 43,  52, 90,  22,  81,  69,  92,  23,  74, 113, 54, 39, 70, 30,  40};

KPX_API int DB_CT_CHEM_FORMULA(CtTable *ct, char **formula) {
  if (ct == nullptr || !DB_CT_UTL_CLASSIFY_MARKUSHES(ct)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHEM_FORMULA");
    return 0;
  }
  ChemElementCounts counts;
  if (!dbCtChemCountElements(ct, &counts)) return 0;
  const ElementWeightTable *table = weightTable();
  // Written by hand rather than by snprintf: a row's item (a symbol of at most
  // four letters and a count of up to ten digits) always fits its 16 bytes.
  char *end = gFormula;
  forEachRowInTextOrder(counts, [&](int row) {
    for (const char *c = table[row].symbol; *c != '\0'; ++c) *end++ = *c;
    int n = counts.count[row];
    if (n > 1) {
      char digits[12];
      int k = 0;
      for (; n > 0; n /= 10) digits[k++] = (char)('0' + n % 10);
      while (k > 0) *end++ = digits[--k];
    }
  });
  *end = '\0';
  if (formula != nullptr) *formula = gFormula;
  return 1;
}

KPX_API int DB_CT_CHEM_MF_REORDER(CtTable *ct) {
  if (ct == nullptr) return 0;
  ChemElementCounts counts;
  if (!dbCtChemCountElements(ct, &counts)) return 0;
  const ElementWeightTable *table = weightTable();
  const char *previous = nullptr;
  for (int row = 0; row < CT_CHEM_ROW_BEAD; ++row) {
    if (row == kRowC || row == kRowH || counts.count[row] == 0) continue;
    if (previous != nullptr && strcmp(previous, table[row].symbol) > 0) return 1;
    previous = table[row].symbol;
  }
  return 0;
}

KPX_API int DB_CT_CHEM_WEIGHT(CtTable *ct, double *weight) {
  ChemElementCounts counts;
  memset(&counts, 0, sizeof(counts));
  if (ct == nullptr || !weigh(ct, &counts)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHEM_WEIGHT");
    return 0;
  }
  if (weight != nullptr) *weight = counts.totalWeight;
  return 1;
}

KPX_API int DB_CT_CHEM_COMPOSITION(CtTable *ct, char **text) {
  UTL_DMEM_FREE(gComposition, __FILE__, __LINE__);
  gComposition = nullptr;
  ChemElementCounts counts;
  if (ct == nullptr || !dbCtChemCountElements(ct, &counts)) return 0;
  gComposition = (char *)UTL_DMEM_CALLOC(1, kCompositionSize, __FILE__, __LINE__);
  if (gComposition == nullptr) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHEM_COMPOSITION");
    return 0;
  }
  if (!weigh(ct, &counts)) {
    UTL_ERROR_ADD_TRACE("DB_CT_CHEM_COMPOSITION");
    return 0;
  }
  if (counts.totalWeight != 0.0) {
    const ElementWeightTable *table = weightTable();
    size_t used = 0;
    forEachRowInTextOrder(counts, [&](int row) {
      appendText(gComposition, kCompositionSize, &used,
                 snprintf(gComposition + used, kCompositionSize - used, "%s %.2lf%% ", table[row].symbol,
                          100.0 * counts.weight[row] / counts.totalWeight));
    });
    if (used > 0) gComposition[used - 1] = '\0';
  }
  if (text != nullptr) *text = gComposition;
  return 1;
}

KPX_API int DB_CT_CHEM_SET_ATOMIC_WEIGHT(int row, double weight) {
  if (row < 1 || row >= CT_CHEM_ROW_COUNT) return 0;
  ElementWeightTable *table = weightTable();
  table[row].weight = weight;
  table[row].userSet = 1;
  return 1;
}

}  // extern "C"
