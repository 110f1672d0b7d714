// Atom-pair computations: classification, topological and geometric
// measuring, the fragment driver, fingerprints, bit information and the
// per-atom calls (design in bits_ap_internal.h).
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bits_ap_internal.h"
#include "kpxchem/core.h"
#include "kpxchem/notation.h"
#include "kpxchem/perception.h"
#include "kpxchem/search2d.h"
#include "orvi2.h"
#include "rarozoduz.h"
#include "rarozoduz_cxx.h"

namespace {

// Measures distances between classes of atoms and fragments and turns them into fingerprints,
// counts, normalised counts and per-atom counts. A computation clears the counts held in the
// definition, classifies the atoms and fragment hits of the structure or of its pieces, bins each
// distance under its class pair, and converts the counts to the output asked for. Because the
// counts sit in the BitsApDef and the per-atom state in a module global, a later call overwrites
// earlier results and calls sharing them must not overlap. Per-atom calls need a successful START
// first and an END afterwards.
const char kGeometric[] = "ComputeGeometricAtomPairsCt";
const char kTopological[] = "ComputeBondsAtomPairsCt";

int gDebug = 0;
int gVisual = 0;
// Set by the first multi-fragment notice and not cleared here. It also silences the message about
// valences that could not be filled.
int gNoticeGiven = 0;

// The hits of one fragment type in a structure: per hit the structure atoms
// (from 0) of the pattern's atoms, and in geometric mode their centroid.
struct BitsApGroup {
  // Position of the type counted from 0 in file order, not its index in def->types, which runs the
  // other way.
  int typeIndex = 0;
  int atomsPerHit = 0;
  std::vector<std::vector<int>> hits;
  std::vector<std::array<double, 3>> centroids;
};

// One structure being measured: its atom classes, the groups of each class
// (newest first) and the distance rows made so far.
struct BitsApMeasure {
  CtTable *ct = nullptr;
  // Class number per atom, -1 for a discarded atom. The measuring loops also write -1 for a moment
  // to hide the atom they are working on.
  std::vector<int> classes;
  std::vector<std::vector<BitsApGroup>> groups;
  std::vector<std::vector<int>> rows;
  std::vector<char> rowMade;
  // One x, y, z triple per atom; stays null in topological mode, where point() must not be called.
  const double *points = nullptr;  // 3D coordinates, geometric mode

  // Fills the path lengths from one atom on first use and keeps them, so only atoms that take part
  // in a pair cost a search. Entries start at -1, which callers read as unreachable. The reference
  // stays good while other rows are made, because the outer vector is sized once in classify.
  const std::vector<int> &row(int atom) {
    if (!rowMade[(size_t)atom]) {
      rows[(size_t)atom].assign((size_t)ct->atomCount, -1);
      DB_CT_PATH_COUNT_LENGTH(ct, atom, rows[(size_t)atom].data());
      rowMade[(size_t)atom] = 1;
    }
    return rows[(size_t)atom];
  }
  double euclid(const double *a, const double *b) const {
    return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  }
  const double *point(int atom) const { return points + 3 * (size_t)atom; }
};

BitsApMeasure *gAtomState = nullptr;  // the per-atom state, START to END

// Adds one distance of pair p to every bin that holds it.
void binDistance(BitsApDef *def, int p, double d) {
  if (d < def->minDistance) return;
  // An open-ended definition counts far distances at the maximum: with a maximum of 7, a distance
  // of 12 is binned as 7. Otherwise it keeps its value and counts only if a bin reaches that far.
  if (def->openEnded && d > def->maxDistance) d = def->maxDistance;
  for (int b = 0; b < def->binCount; ++b)
    if (d >= def->bins[b].lower && d <= def->bins[b].upper) ++def->counts[p * def->binCount + b];
}

bool shortage() { return UTL_ERROR_IS("OUT_OF_MEMORY") != 0; }

// Prints and clears a search's error; a shortage stays pending and fails
// the computation.
void printDropped() {
  if (!UTL_ERROR_IS_SET() || shortage()) return;
  UTL_ERROR_PRINT(stderr);
  UTL_ERROR_CLEAR();
}

void debugClasses(BitsApDef *def, BitsApMeasure &m) {
  printf("Typing a molecule.\n");
  printf("All defined types not used in pairs definitions\n");
  printf("will be discarded. I.e. Hydrogens are ignored by default.\n");
  printf("\nIndividual atoms:\n");
  for (int a = 0; a < m.ct->atomCount; ++a) {
    const int c = m.classes[(size_t)a];
    if (c >= 0)
      printf("Atom %d\tClass Id %d\t%s\n", a + 1, c, def->classes[c].name);
    else
      printf("Atom %d\tClass Id %d\t(Discarded)\n", a + 1, c);
  }
  printf("\nGroups:\n");
  for (int c = 0; c < def->classCount; ++c) {
    if (m.groups[(size_t)c].empty()) continue;
    printf("Group type: %s\t%d type(s)\n", def->classes[c].name, (int)m.groups[(size_t)c].size());
    for (const BitsApGroup &g : m.groups[(size_t)c])
      for (size_t h = 0; h < g.hits.size(); ++h) {
        printf("Type %d Hit %d:\t", g.typeIndex + 1, (int)h + 1);
        for (int a : g.hits[h]) printf("%3d ", a + 1);
        printf("\n");
      }
  }
  printf("\n\n");
}

// Classes of the structure's atoms and the hits of its fragment types;
// false when a type search fails (its error printed and cleared).
bool classify(BitsApDef *def, BitsApMeasure &m, CtTable *ct) {
  m.ct = ct;
  const size_t atoms = (size_t)ct->atomCount;
  // Untyped atoms are "Others (implicit)" when that class exists, else
  // discarded: without include-others class 0 is the first class read.
  constexpr int kUntyped = -2;
  m.classes.assign(atoms, kUntyped);
  m.groups.assign((size_t)def->classCount, {});
  m.rows.assign(atoms, {});
  m.rowMade.assign(atoms, 0);
  if (!DB_SRCH2_INIT_STRUCTURE(ct, 0)) {
    printDropped();
    return false;
  }
  // The types array holds the file's types in reverse, so walking it from the end gives file
  // order. The order matters because the first atom type to match an atom keeps it.
  for (int t = def->typeCount - 1; t >= 0; --t) {  // file order
    const BitsApType &type = def->types[t];
    if (type.compiled == nullptr) return false;
    // A fragment type with a negative class has no group list to go into, so it is not searched.
    // Atom types with a negative class are still searched, see below.
    if (type.fragment && type.classNumber < 0) continue;
    DbSrch2Hits *hits = DB_SRCH2_SEARCH_PATTERN(type.compiled, ct, 1);
    if (hits == nullptr) {
      printDropped();
      return false;
    }
    const int count = DB_SRCH2_GET_HIT_COUNT(hits);
    if (!type.fragment) {
      for (int h = 0; h < count; ++h) {
        // Mappings count atoms from 1 and the vectors from 0. The range check on the next line
        // drops a mapping of 0, which becomes -1.
        const int a = DB_SRCH2_GET_ATOM_MAPPING(1, hits, h, 0) - 1;
        // Only an atom still at kUntyped is claimed. A type numbered -1 claims it too, and since
        // -1 differs from kUntyped, neither a later type nor the implicit class can bring that
        // atom back.
        if (a >= 0 && (size_t)a < atoms && m.classes[(size_t)a] == kUntyped) m.classes[(size_t)a] = type.classNumber;
      }
    } else if (count > 0) {
      BitsApGroup group;
      // Turns the reversed index back into file order: with 5 types, t = 4 gives 0 and t = 0 gives
      // 4.
      group.typeIndex = def->typeCount - 1 - t;
      group.atomsPerHit = DB_SRCH2_GET_PATTERN_ATOM_COUNT(hits);
      for (int h = 0; h < count; ++h) {
        std::vector<int> hit;
        // Pattern atoms without a valid mapping are left out, so a hit can hold fewer atoms than
        // atomsPerHit.
        for (int pa = 1; pa <= group.atomsPerHit; ++pa) {
          const int a = DB_SRCH2_GET_ATOM_MAPPING(pa, hits, h, 0) - 1;
          if (a >= 0 && (size_t)a < atoms) hit.push_back(a);
        }
        group.hits.push_back(std::move(hit));
      }
      std::vector<BitsApGroup> &list = m.groups[(size_t)type.classNumber];
      // Putting the group in front makes the last type read come first, which sets the hit numbers
      // in the visual output and the order of the description lines.
      list.insert(list.begin(), std::move(group));
    }
    DB_SRCH2_FREE_HITS(hits);
  }
  // Runs after all types had their chance. Class 0 is the implicit class only when includeOthers
  // is set; otherwise leftover atoms become -1 and match no pair.
  for (int &c : m.classes)
    if (c == kUntyped) c = def->includeOthers ? 0 : -1;
  if (gDebug) debugClasses(def, m);
  return true;
}

// The smallest distance from atom i to a hit's atoms; the scan stops below
// the minimum distance and then counts at the minimum cut to a whole number.
// Atoms the path does not reach (another fragment) are no distance.
bool atomToHit(BitsApDef *def, BitsApMeasure &m, int i, const std::vector<int> &hit, double *out) {
  const std::vector<int> &row = m.row(i);
  int best = -1;
  for (int a : hit) {
    const int d = row[(size_t)a];
    if (d < 0) continue;
    if (best < 0 || d < best) best = d;
    // The distance handed back is the truncated minimum, not the one found. With a minimum of 3
    // and a path of 1 the hit counts at 3; with a minimum of 2.5 it becomes 2, which binDistance
    // then rejects.
    if (best < def->minDistance) {
      *out = (double)(int)def->minDistance;
      return true;
    }
  }
  if (best < 0) return false;
  *out = best;
  return true;
}

// The element number is consulted only for atoms whose class is an element, as classValue has that
// meaning only there.
bool isHydrogen(const CtTable *ct, int atom) {
  const CtAtom &a = ct->atoms[atom];
  return a.atomClass == CtAtomElement && a.classValue.number == 1;
}

// Writes the class name and the hit's atoms, such as "X=3:4". Atom numbers here start from 0,
// unlike the debug listings, which add 1.
void describeHit(UtlStrBuff *buffer, const char *className, const std::vector<int> &hit) {
  UTL_STR_BUFF_ADDF(buffer, "%s=", className);
  for (size_t k = 0; k < hit.size(); ++k) UTL_STR_BUFF_ADDF(buffer, k > 0 ? ":%d" : "%d", hit[k]);
}

// Works in two stages. Atoms of the plain classes are measured first against atoms and fragment
// hits of the partner class; pairs that start at a fragment class follow, either atom by atom over
// all covered atoms (pathAll) or hit by hit at the shortest path.
void measureTopological(BitsApDef *def, BitsApMeasure &m) {
  const int atoms = m.ct->atomCount;
  for (int c = def->classCount - 1; c >= 0; --c) {
    const BitsApClass &cls = def->classes[c];
    if (cls.fragment) continue;
    if (gDebug) printf("Class %s\t%d\n", cls.name, c);
    if (cls.pairCount == 0) continue;  // no distance rows for atoms in no pair
    for (int i = 0; i < atoms; ++i) {
      if (m.classes[(size_t)i] != c) continue;
      const std::vector<int> &row = m.row(i);
      // Hides the atom from its own class so that a pair of a class with itself does not match the
      // atom to itself. The class is put back after the atom's pairs are done, so two atoms of
      // such a class meet from both ends and add 2 to the count, not 1.
      m.classes[(size_t)i] = -1;
      for (int k = 0; k < cls.pairCount; ++k) {
        const int p = cls.pairs[k], s = def->pairs[p].second;
        for (int j = 0; j < atoms; ++j)
          if (m.classes[(size_t)j] == s && row[(size_t)j] >= 0) binDistance(def, p, row[(size_t)j]);
        // Hits of a fragment class are not in m.classes, so they are measured apart from the
        // atoms. Each hit adds one distance, that of its nearest atom.
        for (const BitsApGroup &g : m.groups[(size_t)s])
          for (const std::vector<int> &hit : g.hits) {
            double d;
            if (atomToHit(def, m, i, hit, &d)) binDistance(def, p, d);
          }
      }
      m.classes[(size_t)i] = c;
    }
  }
  if (def->pathAll) {
    std::vector<std::vector<int>> covered((size_t)def->classCount);
    for (int c = 0; c < def->classCount; ++c) {
      if (!def->classes[c].fragment) continue;
      // Overlapping hits share atoms; the set keeps each atom once per class so it is not measured
      // again for every hit it lies in. Hydrogens in a hit are kept here.
      std::set<int> unique;
      for (const BitsApGroup &g : m.groups[(size_t)c])
        for (const std::vector<int> &hit : g.hits) unique.insert(hit.begin(), hit.end());
      covered[(size_t)c].assign(unique.begin(), unique.end());
      if (gDebug) {
        printf("Class %s\t%d has unique ids:\n", def->classes[c].name, c);
        for (int a : covered[(size_t)c]) printf("%d\t", a + 1);
        printf("\n");
      }
    }
    for (int p = 0; p < def->pairCount; ++p) {
      const int c = def->pairs[p].first, s = def->pairs[p].second;
      if (!def->classes[c].fragment || !def->classes[s].fragment) continue;
      if (gDebug) printf("Class %s\tvs\t%s\n", def->classes[c].name, def->classes[s].name);
      // Two atoms can meet in both orders when the classes are the same or overlap. The key is the
      // ordered pair, so 4,9 and 9,4 count once, unlike the atom classes above. The set is new for
      // each pair p, so different pairs do not block one another.
      std::set<std::pair<int, int>> seen;
      for (int a : covered[(size_t)c])
        for (int b : covered[(size_t)s]) {
          if (a == b || !seen.insert(std::minmax(a, b)).second) continue;
          const int d = m.row(a)[(size_t)b];
          if (d >= 0) binDistance(def, p, d);
        }
    }
    // The atom-by-atom measuring replaces the hit-by-hit stage below, so no description lines are
    // written in this mode.
    return;
  }
  for (int c = def->classCount - 1; c >= 0; --c) {
    const BitsApClass &cls = def->classes[c];
    if (!cls.fragment) continue;
    if (gDebug) {
      size_t hits = 0;
      for (const BitsApGroup &g : m.groups[(size_t)c]) hits += g.hits.size();
      printf("Found %d group hits\n", (int)hits);
    }
    int hitNumber = 0;
    for (const BitsApGroup &g : m.groups[(size_t)c])
      for (const std::vector<int> &hit : g.hits) {
        ++hitNumber;
        for (int k = 0; k < cls.pairCount; ++k) {
          const int p = cls.pairs[k], s = def->pairs[p].second;
          int otherNumber = 0;
          for (const BitsApGroup &g2 : m.groups[(size_t)s])
            for (const std::vector<int> &other : g2.hits) {
              ++otherNumber;
              // Compares addresses, so only the very same hit is skipped. Another hit on the same
              // atoms is still measured, and two hits of one class paired with itself are met in
              // both directions.
              if (&other == &hit) continue;
              int best = -1;
              bool below = false;
              for (size_t ai = 0; ai < hit.size() && !below; ++ai) {
                const int a = hit[ai];
                // Hydrogens of the first hit are no starting points, while those of the other hit
                // remain possible ends. A first hit made of hydrogens alone leaves best at -1 and
                // counts nothing.
                if (isHydrogen(m.ct, a)) continue;
                const std::vector<int> &row = m.row(a);
                for (int b : other) {
                  const int d = row[(size_t)b];
                  if (d >= 0 && (best < 0 || d < best)) best = d;
                  // One path under the minimum settles the whole pair of hits: the scan ends and
                  // nothing is binned. This differs from atomToHit, which counts such a hit at the
                  // minimum.
                  if (best >= 0 && best < def->minDistance) {
                    below = true;
                    break;
                  }
                }
              }
              if (best < 0) continue;
              if (gVisual) {
                ORVI2_WRITEF("Class %s hit %d\t vs\t%s hit %d\t= %d", cls.name, hitNumber, def->classes[s].name,
                             otherNumber, best);
                ORVI2_WRITEF(below ? " Below minimum. No bits set." : "");
                ORVI2_WRITEF("\n");
              }
              if (below) continue;
              binDistance(def, p, best);
              // Distances beyond the maximum are described only for an open-ended definition. The
              // text then shows the real path length although the count went in at the maximum.
              if (def->detailed && (def->openEnded || best <= def->maxDistance)) {
                describeHit(def->description, cls.name, hit);
                UTL_STR_BUFF_ADDF(def->description, "-%d-", best);
                describeHit(def->description, def->classes[s].name, other);
                UTL_STR_BUFF_ADD(def->description, "\n");
              }
            }
        }
      }
  }
}

// Works like the topological version but on straight-line distances, with a fragment hit standing
// as the single point at its centroid. All centroids are made first because a class can be
// measured against any other. Neither pathAll nor the detailed description plays a part here.
void measureGeometric(BitsApDef *def, BitsApMeasure &m) {
  const int atoms = m.ct->atomCount;
  for (std::vector<BitsApGroup> &list : m.groups)
    for (BitsApGroup &g : list) {
      // Keeps centroids in step with hits, one entry for each in the same order.
      g.centroids.clear();
      for (const std::vector<int> &hit : g.hits) {
        std::array<double, 3> c{0, 0, 0};
        for (int a : hit)
          for (int k = 0; k < 3; ++k) c[(size_t)k] += m.point(a)[k];
        // The centroid is the plain mean of the atom positions, without weights. The test on the
        // hit avoids dividing by zero.
        for (int k = 0; k < 3 && !hit.empty(); ++k) c[(size_t)k] /= (double)hit.size();
        g.centroids.push_back(c);
      }
    }
  auto bin = [def](int p, double d) {
    if (d >= def->minDistance) binDistance(def, p, d);
  };
  for (int c = def->classCount - 1; c >= 0; --c) {
    const BitsApClass &cls = def->classes[c];
    if (gVisual) ORVI2_WRITEF("Class %s\t%d\n", cls.name, c);
    if (cls.fragment) {
      for (const BitsApGroup &g : m.groups[(size_t)c])
        for (const std::array<double, 3> &centre : g.centroids)
          for (int k = 0; k < cls.pairCount; ++k) {
            const int p = cls.pairs[k], s = def->pairs[p].second;
            // A centroid is skipped only against itself, by address; two different hits centred on
            // one point still give a distance of 0. Within one class each two hits are met from
            // both sides and count twice.
            for (const BitsApGroup &g2 : m.groups[(size_t)s])
              for (const std::array<double, 3> &other : g2.centroids)
                if (&other != &centre) bin(p, m.euclid(centre.data(), other.data()));
          }
      continue;
    }
    for (int i = 0; i < atoms; ++i) {
      if (m.classes[(size_t)i] != c) continue;
      // Hidden and restored as in the topological version, so the atom is not paired with itself
      // at distance 0.
      m.classes[(size_t)i] = -1;
      for (int k = 0; k < cls.pairCount; ++k) {
        const int p = cls.pairs[k], s = def->pairs[p].second;
        for (int j = 0; j < atoms; ++j) {
          if (m.classes[(size_t)j] != s) continue;
          const double d = m.euclid(m.point(i), m.point(j));
          if (gVisual) ORVI2_WRITEF("Computed distance %f\n", d);
          bin(p, d);
        }
        for (const BitsApGroup &g : m.groups[(size_t)s])
          for (const std::array<double, 3> &centre : g.centroids) bin(p, m.euclid(m.point(i), centre.data()));
      }
      m.classes[(size_t)i] = c;
    }
  }
}

// The table shows def->counts as they stand, so with several fragments measured in one run each
// printout includes the fragments before it.
void printVisual(BitsApDef *def, BitsApMeasure &m) {
  if (gDebug) {
    std::set<int> present(m.classes.begin(), m.classes.end());
    for (int c = 0; c < def->classCount; ++c)
      if (!m.groups[(size_t)c].empty()) present.insert(c);
    // -1 marks discarded atoms and must not be reported as a class.
    present.erase(-1);
    printf("\n\nFound %d classes in this molecule.\n", (int)present.size());
    printf("Distances\n");
    for (int b = 0; b < def->binCount; ++b) printf("%2d: %2f %2f\n", b + 1, def->bins[b].lower, def->bins[b].upper);
  } else {
    printf("\n\n");
  }
  printf("Bins      ");
  for (int b = 0; b < def->binCount; ++b) printf("%2d ", b + 1);
  printf("\n----------------------------------------\n");
  for (int p = 0; p < def->pairCount; ++p) {
    printf("Pair %3d: ", p + 1);
    for (int b = 0; b < def->binCount; ++b) printf("%2d ", def->counts[p * def->binCount + b]);
    printf("\t%s vs %s\n", def->classes[def->pairs[p].first].name, def->classes[def->pairs[p].second].name);
  }
}

// Measures one CT and adds its distances to the counts.
bool measure(BitsApDef *def, CtTable *ct) {
  if (def->bondDistance) {
    if (ct == nullptr) {
      fprintf(stderr, "%s: Error: No Connection Table provided.\n", kTopological);
      return false;
    }
    // The working state lives for one measurement, so distance rows are made afresh for every
    // piece.
    BitsApMeasure m;
    if (!classify(def, m, ct)) {
      fprintf(stderr, "Error: Cannot Classify Atoms.\n");
      return false;
    }
    measureTopological(def, m);
    if (gVisual) printVisual(def, m);
    return true;
  }
  if (ct == nullptr) {
    fprintf(stderr, "Error: No Connection Table provided.\n");
    UTL_ERROR_SET("BITS", "AP", "ERROR", "INVALID_CT", kGeometric);
    return false;
  }
  int n = 0;
  double *points = nullptr;
  // A table without atoms needs no coordinates; points stays null and no loop reads it. For other
  // tables any answer but 1 means there are no usable coordinates.
  if (ct->atomCount > 0 && DB_CT_GET_CT_3DCOORDS(ct, 0, &n, &points) != 1) {
    // Drops the error of the lookup so that the one set below is what the caller finds.
    UTL_ERROR_CLEAR();
    fprintf(stderr, "%s: %s\n", kGeometric, "Fatal Error: No 3D coordinates.");
    UTL_ERROR_SET("BITS", "AP", "ERROR", "NO_3D_COORDINATES", kGeometric);
    return false;
  }
  BitsApMeasure m;
  m.points = points;
  if (!classify(def, m, ct)) {
    fprintf(stderr, "%s: Error: Cannot Classify Atoms.\n", kGeometric);
    // An out-of-memory error has to stay pending under its own code, since callers test shortage()
    // to decide what to report. It gets only a trace, while other failures are replaced by
    // CLASSIFICATION_FAILED.
    if (shortage())
      UTL_ERROR_ADD_TRACE(kGeometric);
    else
      UTL_ERROR_SET("BITS", "AP", "ERROR", "CLASSIFICATION_FAILED", kGeometric);
    return false;
  }
  measureGeometric(def, m);
  if (gVisual) printVisual(def, m);
  return true;
}

void clearCounts(BitsApDef *def) {
  // Relies on counts having one entry for each bit. The detailed flag is dropped as well, so a
  // caller wanting descriptions sets it after this call.
  memset(def->counts, 0, sizeof(int) * (size_t)def->bits);
  def->detailed = 0;
}

// The fragment driver: hydrogens filled on a copy when asked, then every
// fragment measured (or only the largest); *heavy gets the heavy atoms.
bool measureFragments(BitsApDef *def, CtTable *ct, int *heavy) {
  // No table to split: measure reports the missing table in the wording of the current mode.
  if (ct == nullptr) return measure(def, ct);
  CtTable *filled = nullptr;
  if (def->fillValences) {
    // Works on a copy because filling adds to the table, and the caller's structure must stay as
    // it was.
    filled = DB_CT_UTL_DUP_CT(ct, 0);
    if (filled == nullptr || !DB_CT_UTL_FILL_VALENCES(filled)) {
      // Only a shortage of memory fails the computation here. Any other failure is cleared and the
      // structure is measured unfilled.
      if (shortage()) {
        DB_CT_DELETE_CT(filled);
        return false;
      }
      UTL_ERROR_CLEAR();
      DB_CT_DELETE_CT(filled);
      filled = nullptr;
      if (!gNoticeGiven) fprintf(stderr, "\nINFO: Failed to fill valences.\n");
    }
  }
  CtTable *source = filled != nullptr ? filled : ct;
  int count = 0;
  CtTable **pieces = nullptr;
  bool ok = DB_CT_UTL_SPLIT_CT(source, &count, &pieces, nullptr, nullptr) != 0;
  if (ok && count > 1 && !gNoticeGiven) {
    fprintf(stderr, "\nINFO: Found structure with multiple fragments.\n");
    fprintf(stderr, def->allFragments ? "INFO: Combining fingerprints from multiple fragments\n"
                                      : "\nINFO: Using only largest fragment for fingerprint\n");
    fprintf(stderr, "INFO: All analogous messages will be suppressed.\n\n");
    gNoticeGiven = 1;
  }
  // The comparison is strict, so among equal sizes the first wins: sizes 10, 12, 12 pick index 1.
  // With no pieces neither loop runs and pieces is not read.
  int largest = 0;
  for (int f = 1; f < count; ++f)
    if (pieces[f]->atomCount > pieces[largest]->atomCount) largest = f;
  for (int f = 0; ok && f < count; ++f)
    if (def->allFragments || f == largest) ok = measure(def, pieces[f]);
  // Saves the pending error across the cleanup, so that the deletes cannot disturb what the caller
  // has to see.
  UTL_ERROR_PUSH();
  for (int f = 0; f < count; ++f) DB_CT_DELETE_CT(pieces[f]);
  UTL_DMEM_FREE(pieces, __FILE__, __LINE__);
  DB_CT_DELETE_CT(filled);
  UTL_ERROR_POP();
  // Heavy atoms are counted on the caller's whole table, even if only the largest fragment was
  // measured. Normalised counts are then divided by the atoms of all fragments.
  if (ok && heavy != nullptr) {
    *heavy = DB_CT_CT_GET_HEAVY_ATOM_COUNT(ct);
    if (gDebug) printf("Molecule has\t%d\theavy atoms\n", *heavy);
  }
  return ok;
}

bool haveDefinition(BitsApDef *def) {
  if (def != nullptr) return true;
  fprintf(stderr, "Error: No atom-pair definition provided.\n");
  return false;
}

void writeFingerprint(BitsApDef *def, unsigned int *fingerprint, bool ok) {
  // Without a definition the length is unknown, so the caller's buffer is left untouched.
  if (fingerprint == nullptr || def == nullptr) return;
  // The buffer must hold this many words: 100 bits need (100 + 31) / 32 = 4. On failure all of
  // them are filled with ones, the mark of an invalid fingerprint.
  const int words = (def->bits + 31) / 32;
  for (int w = 0; w < words; ++w) fingerprint[w] = ok ? 0u : 0xFFFFFFFFu;
  if (!ok) return;
  for (int i = 0; i < def->bits; ++i) {
    if (def->counts[i] == 0) continue;
    // Bits run from the high end of each word: entry 0 sets bit 31 of word 0, and entry 33 sets
    // bit 30 of word 1. A count of any size sets the bit once.
    fingerprint[i / 32] |= 1u << (31 - i % 32);
    if (gDebug)
      printf("n=%4d  count=%2d\tint=%2d bit=%d\tbyte=%3d\n", i, def->counts[i], i / 32, 31 - i % 32,
             (int)fingerprint[i / 32]);
  }
}

// Counts divided by the heavy atoms; a structure without heavy atoms has
// no normalised counts.
bool normalize(BitsApDef *def, int heavy, double *normalized) {
  if (heavy <= 0) {
    fprintf(stderr, "Error: No heavy atoms to normalize by.\n");
    return false;
  }
  // The division is done in double, so 3 counts over 12 heavy atoms give 0.25. A null output still
  // passes through the heavy atom check above.
  if (normalized != nullptr)
    for (int i = 0; i < def->bits; ++i) normalized[i] = (double)def->counts[i] / heavy;
  return true;
}

// Decides what the untyped out pointer means: words for Fingerprint, ints for Detailed, doubles
// for Normalized. General takes doubles if the definition has normalizeHeavy and ints if not, so
// callers must size the buffer by the definition.
enum class Output { Fingerprint, Detailed, Normalized, General };

// The one worker of the whole-structure computations. whole: the CT forms
// of the detailed, normalised and general calls measure the CT unsplit.
int compute(const char *call, BitsApDef *def, CtTable *ct, Output kind, bool whole, void *out, char **description) {
  if (!haveDefinition(def)) {
    if (kind == Output::Fingerprint) writeFingerprint(def, (unsigned int *)out, false);
    return 0;
  }
  // Must come before the detailed flag is set below, because it resets that flag.
  clearCounts(def);
  int heavy = 0;
  bool ok = utlGuardAlloc(def->bondDistance ? kTopological : kGeometric, false, [&] {
    bool measured;
    if (kind == Output::Detailed) {
      UTL_STR_BUFF_CLEAR(def->description);
      // Only the hit-by-hit stage of the topological mode writes descriptions, so the flag stays
      // off for geometric and pathAll definitions and the text remains empty.
      def->detailed = def->bondDistance && !def->pathAll ? 1 : 0;
    }
    if (whole) {
      measured = measure(def, ct);
      if (measured) heavy = DB_CT_CT_GET_HEAVY_ATOM_COUNT(ct);
    } else {
      measured = measureFragments(def, ct, &heavy);
    }
    return measured;
  });
  // Switched off again so that a later measurement with this definition does not go on writing to
  // the description.
  def->detailed = 0;
  if (!ok && shortage()) UTL_ERROR_ADD_TRACE(call);
  const bool normalized = kind == Output::Normalized || (kind == Output::General && def->normalizeHeavy);
  // Runs only after a good measurement. No heavy atoms turns the result into a failure and leaves
  // out unwritten.
  if (ok && normalized) ok = normalize(def, heavy, (double *)out);
  // A failed run still writes the fingerprint, as all ones; the other kinds leave the caller's
  // buffer alone.
  switch (kind) {
    case Output::Fingerprint:
      writeFingerprint(def, (unsigned int *)out, ok);
      break;
    case Output::Detailed:
      if (ok && description != nullptr) *description = (char *)UTL_STR_BUFF_GET(def->description);
      [[fallthrough]];
    case Output::General:
      // Skipped when doubles were already written to out, as the integer counts would overwrite
      // them.
      if (ok && !normalized && out != nullptr) memcpy(out, def->counts, sizeof(int) * (size_t)def->bits);
      break;
    case Output::Normalized:
      break;
  }
  return ok ? 1 : 0;
}

int computeKpx(const char *call, BitsApDef *def, const char *kpx, Output kind, void *out, char **description) {
  if (kpx == nullptr) {
    fprintf(stderr, "Error: Syntax error in kpx: %s\n", "(null)");
    if (kind == Output::Fingerprint) writeFingerprint(def, (unsigned int *)out, false);
    return 0;
  }
  // Lets compute report the missing definition before any parsing is done.
  if (!haveDefinition(def)) return compute(call, def, nullptr, kind, false, out, description);
  CtTable *ct = DB_IMPORT_KPX(kpx);
  // A shortage is told apart from bad input: it stays pending with a trace, while a parse failure
  // is printed, cleared and reported as a syntax error.
  if (ct == nullptr && shortage()) {
    UTL_ERROR_ADD_TRACE(call);
    if (kind == Output::Fingerprint) writeFingerprint(def, (unsigned int *)out, false);
    return 0;
  }
  if (ct == nullptr) {
    printDropped();
    fprintf(stderr, "Error: Syntax error in kpx: %s\n", kpx);
    if (kind == Output::Fingerprint) writeFingerprint(def, (unsigned int *)out, false);
    return 0;
  }
  // Text input goes through the fragment driver for every kind of output, while the CT calls other
  // than the fingerprint ones measure the table unsplit. The two can differ for structures with
  // several fragments or with fillValences on.
  const int ok = compute(call, def, ct, kind, false, out, description);
  if (!ok && !shortage()) {
    // Names the structure by registration id, else by name, else by an empty string. This has to
    // happen while the table still exists.
    char *id = nullptr;
    if ((DB_CT_GET_CT_ATTR(ct, CtCtRegId, &id) == 0 || id == nullptr) &&
        (DB_CT_GET_CT_ATTR(ct, CtCtName, &id) == 0 || id == nullptr))
      id = (char *)"";
    fprintf(stderr, "Computation failed for:\t%s\n", id);
  }
  // The error of a failed computation must outlive the deletion of the table.
  UTL_ERROR_PUSH();
  DB_CT_DELETE_CT(ct);
  UTL_ERROR_POP();
  return ok;
}

// The pair and bin (from 0) of a bit number from 1; false out of range.
bool bitPlace(BitsApDef *def, int bit, int *pair, int *bin) {
  if (def == nullptr || bit < 1 || bit > def->bits) {
    fprintf(stderr, "Error: Index %d is out of range.\n", bit);
    fprintf(stderr, "Bit index should be between: ");
    fprintf(stderr, "1 (one) and %d.\n", def != nullptr ? def->bits : 0);
    return false;
  }
  *pair = (bit - 1) / def->binCount;
  *bin = bit - 1 - *pair * def->binCount;
  return true;
}

// The text handed out lives here until the next call of the same function overwrites it. The short
// form has a buffer of its own, so one text of each kind can be held at a time.
std::string &infoBuffer() {
  static UtlLifelong<std::string> buffer;
  return buffer.object;
}
std::string &shortInfoBuffer() {
  static UtlLifelong<std::string> buffer;
  return buffer.object;
}

const char *formatInto(std::string &buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *formatInto(std::string &buffer, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf only measures and uses up args, so the real formatting needs a second
  // copy. That copy has to be ended on both the good and the failed path.
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  bool sized = utlGuardAllocElse(
      "BITS_AP_GET_BIT_INFO",
      [&] {
        // One byte more than the text for the terminator. A formatting error gives a negative
        // length, which is taken as 0.
        buffer.assign((size_t)(n > 0 ? n : 0) + 1, '\0');
        return true;
      },
      [&] {
        va_end(again);
        return false;
      });
  if (!sized) return nullptr;
  vsnprintf(&buffer[0], buffer.size(), format, again);
  va_end(again);
  return buffer.c_str();
}

}  // namespace

// Hands out the flag itself, so callers can change it. A change made this way does not touch
// gVisual, unlike BITS_AP_SET_DEBUG.
int &bitsApDebug() { return gDebug; }

extern "C" {

KPX_API int BITS_AP_CT_COMPUTE_FP_DEF(BitsApDef *def, CtTable *ct, unsigned int *fingerprint) {
  return compute(__func__, def, ct, Output::Fingerprint, false, fingerprint, nullptr);
}
KPX_API int BITS_AP_CT_COMPUTE_FP(CtTable *ct, unsigned int *fingerprint) {
  return BITS_AP_CT_COMPUTE_FP_DEF(bitsApDefault(), ct, fingerprint);
}
KPX_API int BITS_AP_CT_COMPUTE_DETAILED_DEF(BitsApDef *def, CtTable *ct, int *counts, char **description) {
  return compute(__func__, def, ct, Output::Detailed, true, counts, description);
}
KPX_API int BITS_AP_CT_COMPUTE_DETAILED(CtTable *ct, int *counts, char **description) {
  return BITS_AP_CT_COMPUTE_DETAILED_DEF(bitsApDefault(), ct, counts, description);
}
KPX_API int BITS_AP_CT_COMPUTE_NORMALIZED_DEF(BitsApDef *def, CtTable *ct, double *normalized) {
  return compute(__func__, def, ct, Output::Normalized, true, normalized, nullptr);
}
KPX_API int BITS_AP_CT_COMPUTE_NORMALIZED(CtTable *ct, double *normalized) {
  return BITS_AP_CT_COMPUTE_NORMALIZED_DEF(bitsApDefault(), ct, normalized);
}
KPX_API int BITS_AP_CT_COMPUTE_DEF(BitsApDef *def, CtTable *ct, void *output) {
  return compute(__func__, def, ct, Output::General, true, output, nullptr);
}
KPX_API int BITS_AP_CT_COMPUTE(CtTable *ct, void *output) { return BITS_AP_CT_COMPUTE_DEF(bitsApDefault(), ct, output); }

KPX_API int BITS_AP_KPX_COMPUTE_FP_DEF(BitsApDef *def, const char *kpx, unsigned int *fingerprint) {
  return computeKpx(__func__, def, kpx, Output::Fingerprint, fingerprint, nullptr);
}
KPX_API int BITS_AP_KPX_COMPUTE_FP(const char *kpx, unsigned int *fingerprint) {
  return BITS_AP_KPX_COMPUTE_FP_DEF(bitsApDefault(), kpx, fingerprint);
}
KPX_API int BITS_AP_KPX_COMPUTE_DETAILED_DEF(BitsApDef *def, const char *kpx, int *counts, char **description) {
  return computeKpx(__func__, def, kpx, Output::Detailed, counts, description);
}
KPX_API int BITS_AP_KPX_COMPUTE_DETAILED(const char *kpx, int *counts, char **description) {
  return BITS_AP_KPX_COMPUTE_DETAILED_DEF(bitsApDefault(), kpx, counts, description);
}
KPX_API int BITS_AP_KPX_COMPUT_NORMALIZED_DEF(BitsApDef *def, const char *kpx, double *normalized) {
  return computeKpx(__func__, def, kpx, Output::Normalized, normalized, nullptr);
}
KPX_API int BITS_AP_KPX_COMPUTE_NORMALIZED(const char *kpx, double *normalized) {
  return BITS_AP_KPX_COMPUT_NORMALIZED_DEF(bitsApDefault(), kpx, normalized);
}
KPX_API int BITS_AP_KPX_COMPUTE_DEF(BitsApDef *def, const char *kpx, void *output) {
  return computeKpx(__func__, def, kpx, Output::General, output, nullptr);
}
KPX_API int BITS_AP_KPX_COMPUTE(const char *kpx, void *output) {
  return BITS_AP_KPX_COMPUTE_DEF(bitsApDefault(), kpx, output);
}

KPX_API void BITS_AP_DISPLAY_BIT_INFO_DEF(BitsApDef *def, int bit) {
  int pair = 0, bin = 0;
  if (!bitPlace(def, bit, &pair, &bin)) return;
  printf("Definition calls for:\n");
  printf("%d Pairs and %d Bins for each pair\n", def->pairCount, def->binCount);
  printf("%d bits total\n", def->bits);
  printf("Bits and Pairs ordering starts from 1 (one).\n\n");
  printf("Bit number %d is set by:\n", bit);
  printf("Pair %3d: %10s vs. %10s\n", pair + 1, def->classes[def->pairs[pair].first].name,
         def->classes[def->pairs[pair].second].name);
  printf("Distance from %f to %f\n\n", def->bins[bin].lower, def->bins[bin].upper);
}
KPX_API void BITS_AP_DISPLAY_BIT_INFO(int bit) { BITS_AP_DISPLAY_BIT_INFO_DEF(bitsApDefault(), bit); }

KPX_API const char *BITS_AP_GET_BIT_INFO_DEF(BitsApDef *def, int bit) {
  int pair = 0, bin = 0;
  if (!bitPlace(def, bit, &pair, &bin)) return nullptr;
  return formatInto(infoBuffer(), "%s - %f:%f - %s", def->classes[def->pairs[pair].first].name,
                    def->bins[bin].lower, def->bins[bin].upper, def->classes[def->pairs[pair].second].name);
}
KPX_API const char *BITS_AP_GET_BIT_INFO(int bit) { return BITS_AP_GET_BIT_INFO_DEF(bitsApDefault(), bit); }

KPX_API const char *BITS_AP_GET_BIT_INFO_SHORT_DEF(BitsApDef *def, int bit) {
  int pair = 0, bin = 0;
  if (!bitPlace(def, bit, &pair, &bin)) return nullptr;
  // The second class of the pair comes first and the bin counts from 1: a pair of X and Y in bin 3
  // gives "YX4".
  return formatInto(shortInfoBuffer(), "%s%s%d", def->classes[def->pairs[pair].second].name,
                    def->classes[def->pairs[pair].first].name, bin + 1);
}

KPX_API int BITS_AP_ATOM_COMPUTE_START_DEF(BitsApDef *def, CtTable *ct) {
  // Drops the state of an earlier START even if this call then fails. Only one structure can be
  // open at a time in the process.
  BITS_AP_ATOM_COMPUTE_END(def);
  if (ct == nullptr) {
    fprintf(stderr, "Error: No Connection Table provided.\n");
    return 0;
  }
  if (!haveDefinition(def)) return 0;
  bool classified = utlGuardAlloc("BITS_AP_ATOM_COMPUTE_START_DEF", false, [&] {
    // Stored in the global before classifying, so that the END below frees it when classification
    // fails. The state keeps a pointer to ct, which the caller must keep alive until END.
    gAtomState = new BitsApMeasure;
    return (bool)classify(def, *gAtomState, ct);
  });
  if (classified) return 1;
  fprintf(stderr, "Error: Cannot Classify Atoms.\n");
  BITS_AP_ATOM_COMPUTE_END(def);
  return 0;
}
KPX_API int BITS_AP_ATOM_COMPUTE_START(CtTable *ct) { return BITS_AP_ATOM_COMPUTE_START_DEF(bitsApDefault(), ct); }

KPX_API int BITS_AP_ATOM_COMPUTE_DEF(BitsApDef *def, int *counts, int atom) {
  if (!haveDefinition(def)) return 0;
  // Atoms count from 0 here. The definition must be the one given to START, since the stored
  // classes and groups are indexed by its class numbers.
  if (gAtomState == nullptr || atom < 0 || atom >= gAtomState->ct->atomCount) {
    fprintf(stderr, "Error: Index %d is out of range.\n", atom);
    return 0;
  }
  BitsApMeasure &m = *gAtomState;
  clearCounts(def);
  bool binned = utlGuardAlloc("BITS_AP_ATOM_COMPUTE_DEF", false, [&] {
    // A discarded atom has class -1: the loop over pairs does not run and the call succeeds with
    // all counts at zero.
    const int k = m.classes[(size_t)atom];
    // Path lengths are used here whatever bondDistance says; START does not load coordinates.
    const std::vector<int> &row = m.row(atom);
    for (int p = 0; k >= 0 && p < def->pairCount; ++p) {
      const int a = def->pairs[p].first, b = def->pairs[p].second;
      if (k != a && k != b) continue;
      // The atom may stand at either end of the pair, so the partner is the opposite class. For a
      // class paired with itself both ends are equal and the choice makes no difference.
      const int partner = k == b ? a : b;
      for (int j = 0; j < m.ct->atomCount; ++j)
        if (j != atom && m.classes[(size_t)j] == partner && row[(size_t)j] >= 0) binDistance(def, p, row[(size_t)j]);
      for (const BitsApGroup &g : m.groups[(size_t)partner])
        for (const std::vector<int> &hit : g.hits) {
          double d;
          if (atomToHit(def, m, atom, hit, &d)) binDistance(def, p, d);
        }
    }
    return true;
  });
  if (!binned) return 0;
  if (counts != nullptr) memcpy(counts, def->counts, sizeof(int) * (size_t)def->bits);
  return 1;
}
KPX_API int BITS_AP_ATOM_COMPUTE(int *counts, int atom) {
  return BITS_AP_ATOM_COMPUTE_DEF(bitsApDefault(), counts, atom);
}

// Ignores its argument, since the state belongs to the module and not to a definition. Repeating
// the call is harmless because the pointer is reset to null.
KPX_API void BITS_AP_ATOM_COMPUTE_END(BitsApDef *) {
  delete gAtomState;
  gAtomState = nullptr;
}
KPX_API void BITS_AP_ATOM_COMPUTE_FINISH(void) { BITS_AP_ATOM_COMPUTE_END(bitsApDefault()); }

KPX_API int BITS_AP_SET_VISUAL(int value) {
  gVisual = value;
  return value;
}
KPX_API int BITS_AP_SET_DEBUG(int value) {
  gDebug = value;
  // Turning debugging on also turns on the visual output, but turning it off leaves that running
  // until BITS_AP_SET_VISUAL(0).
  if (value != 0) gVisual = value;
  return value;
}

}  // extern "C"
