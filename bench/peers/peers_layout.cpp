// 11. 2D layout, with the drawing quality of each side's coordinates.
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <GraphMol/Depictor/RDDepictor.h>

#include "peers.h"

namespace peers {

namespace {

// Drawing quality of 2D coordinates, from the coordinates and the bonds
// alone; the same measure for every toolkit.
struct LayoutQuality {
  // Sums over the molecules added. The two bond counts are of bonds, while crowded and crossing
  // count molecules: one with ten crossings adds 1.
  long molecules = 0, bonds = 0, bondsNearMedian = 0, crowded = 0, crossing = 0;
};

// The sign tells on which side of the line from o to a the point b lies, and zero means on the
// line. For o (0,0), a (1,0) and b (0,1) it is 1, the left side.
double cross(const double *o, const double *a, const double *b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// xy: two numbers an atom; bonds: atom index pairs.
void addLayout(LayoutQuality &quality, const std::vector<double> &xy, const std::vector<std::pair<int, int>> &bonds) {
  size_t atoms = xy.size() / 2;
  // Counted before the return, so a molecule without bonds is in the total but adds to no other
  // count; it has no median length to measure by.
  ++quality.molecules;
  if (bonds.empty()) return;
  std::vector<double> lengths;
  for (auto [a, b] : bonds) lengths.push_back(std::hypot(xy[2 * a] - xy[2 * b], xy[2 * a + 1] - xy[2 * b + 1]));
  std::vector<double> sorted = lengths;
  // nth_element puts only the middle value in its place, which is enough here. For an even count
  // it is the upper of the two middle ones: 1, 1.5, 2 and 3 give 2.
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  double median = sorted[sorted.size() / 2];
  quality.bonds += (long)bonds.size();
  // The tolerance is a share of the molecule's own median, so the scale a toolkit draws in does
  // not matter. With a median of 1.5, lengths of about 1.35 to 1.65 count.
  for (double length : lengths) quality.bondsNearMedian += std::fabs(length - median) <= 0.1 * median;

  // A table of atoms by atoms, filled both ways round, so the pair loop can ask about a bond in
  // one step. Its memory grows with the square of the atom count.
  std::vector<char> bonded(atoms * atoms, 0);
  for (auto [a, b] : bonds) bonded[a * atoms + b] = bonded[b * atoms + a] = 1;
  bool crowded = false;
  // One pair of unbonded atoms closer than 0.4 of the median is enough, 0.6 for a median of 1.5,
  // and both loops then stop.
  for (size_t a = 0; a < atoms && !crowded; ++a)
    for (size_t b = a + 1; b < atoms && !crowded; ++b)
      crowded =
          !bonded[a * atoms + b] && std::hypot(xy[2 * a] - xy[2 * b], xy[2 * a + 1] - xy[2 * b + 1]) < 0.4 * median;
  quality.crowded += crowded;

  bool crossing = false;
  for (size_t i = 0; i < bonds.size() && !crossing; ++i)
    for (size_t j = i + 1; j < bonds.size() && !crossing; ++j) {
      auto [a, b] = bonds[i];
      auto [c, d] = bonds[j];
      // Bonds with a common atom meet there by nature and are not tested.
      if (a == c || a == d || b == c || b == d) continue;
      const double *p = &xy[2 * a], *q = &xy[2 * b], *r = &xy[2 * c], *s = &xy[2 * d];
      // Two bonds cross when the ends of each lie on opposite sides of the other. For (0,0)-(2,2)
      // and (0,2)-(2,0) the products are 4 times -4 and -4 times 4, both negative. An end lying
      // exactly on the other bond gives zero and does not count.
      crossing = cross(p, q, r) * cross(p, q, s) < 0 && cross(r, s, p) * cross(r, s, q) < 0;
    }
  quality.crossing += crossing;
}

// One molecule's drawing: two numbers an atom, and the bonds.
struct Drawing {
  // Atom a has its x at 2a and its y at 2a + 1; the bonds use the same atom numbers.
  std::vector<double> xy;
  std::vector<std::pair<int, int>> bonds;
  std::vector<char> hydrogen;  // per atom
};

// Both measures of a drawing: over all atoms, and with the hydrogens and
// their bonds left out (the drawing as usually shown).
void addDrawing(LayoutQuality &all, LayoutQuality &heavy, const Drawing &drawing) {
  addLayout(all, drawing.xy, drawing.bonds);
  // Maps old atom numbers to those of the drawing without hydrogens, with -1 for atoms left out.
  // Hydrogen flags 0, 1, 0 give 0, -1, 1.
  std::vector<int> index(drawing.hydrogen.size(), -1);
  std::vector<double> xy;
  for (size_t a = 0; a < drawing.hydrogen.size(); ++a)
    if (!drawing.hydrogen[a]) {
      // The new number is taken before the coordinates are appended, while half the size of xy is
      // still the count of atoms kept so far.
      index[a] = (int)xy.size() / 2;
      xy.insert(xy.end(), {drawing.xy[2 * a], drawing.xy[2 * a + 1]});
    }
  std::vector<std::pair<int, int>> bonds;
  for (auto [a, b] : drawing.bonds)
    if (index[a] >= 0 && index[b] >= 0) bonds.emplace_back(index[a], index[b]);
  // The reduced drawing gets a median of its own, so bonds to hydrogen do not affect its measures.
  addLayout(heavy, xy, bonds);
}

// The counts travel through the pipe as doubles. The order has to match qualityFrom, and a change
// in their number also moves the offsets and the total of 13 in layoutRow.
std::vector<double> qualityNumbers(const LayoutQuality &quality) {
  return {(double)quality.molecules, (double)quality.bonds, (double)quality.bondsNearMedian, (double)quality.crowded,
          (double)quality.crossing};
}

// Expects five numbers from the given place on, in the order written by qualityNumbers.
LayoutQuality qualityFrom(const double *numbers) {
  LayoutQuality quality;
  quality.molecules = (long)numbers[0];
  quality.bonds = (long)numbers[1];
  quality.bondsNearMedian = (long)numbers[2];
  quality.crowded = (long)numbers[3];
  quality.crossing = (long)numbers[4];
  return quality;
}

double nearMedianShare(const LayoutQuality &quality) {
  // Without any bonds the share is 0, which avoids a division by zero.
  return quality.bonds > 0 ? (double)quality.bondsNearMedian / quality.bonds : 0;
}

// All three measures have to hold, and equal values pass. The shares are compared unrounded, so
// two sides that print the same percentage can still differ here.
bool noWorse(const LayoutQuality &ours, const LayoutQuality &theirs) {
  return nearMedianShare(ours) >= nearMedianShare(theirs) && ours.crowded <= theirs.crowded &&
         ours.crossing <= theirs.crossing;
}

std::string qualityText(const char *side, const LayoutQuality &quality) {
  char buffer[200];
  snprintf(buffer, sizeof buffer, "%s %.1f %% of bonds within 10 %% of the median, %ld crowded, %ld crossing", side,
           100.0 * nearMedianShare(quality), quality.crowded, quality.crossing);
  return buffer;
}

}  // namespace

// The layout of the molecules with hydrogens as atoms, or without them (the
// usual drawing: kpxchem's stripped forms, outside the timer, against
// RDKit's molecules as read from SMILES).
Row layoutRow(const Toolkits &set, bool hydrogenFree) {
  size_t n = set.kpx.size();
  // The child's numbers: seconds, failed, refused, then the quality counts.
  KpxStep kpx = forkedStep(
      [&] {
        int refused = 0, failed = 0;
        std::vector<CtTable *> cts = readKpxSet(set.kpx, false, refused);
        // The loop takes each pointer by reference, so the stripped table replaces its source in
        // place and the indices stay those of the set. The source is deleted once its stripped
        // form has been made, and a failed stripping leaves null and counts as refused.
        for (CtTable *&ct : cts) {
          if (!hydrogenFree || ct == nullptr) continue;
          int *map = nullptr;
          CtTable *bare = DB_CT_UTL_GET_STRIPPED_HYDROGEN(ct, 0, &map, 0);
          if (bare == nullptr) UTL_ERROR_CLEAR();
          refused += bare == nullptr;
          DB_CT_DELETE_CT(ct);
          ct = bare;
        }
        // The buffers are made before the timer starts. Atom a has its x at 3a and its y at 3a +
        // 1, and null tables keep an empty buffer, which failuresOver does not reach.
        std::vector<std::vector<double>> points(n);
        for (size_t m = 0; m < n; ++m)
          if (cts[m] != nullptr) points[m].assign(3 * (size_t)cts[m]->atomCount + 3, 0.0);
        // Entries for null tables stay 0, so the quality loop skips them before it looks into the
        // table.
        std::vector<char> laidOut(n, 0);
        double seconds = bestSeconds([&] {
          failed = failuresOver(cts, [&](size_t m) {
            laidOut[m] = DB_CT_2D_COORD_GEN(cts[m], points[m].data()) != 0;
            return laidOut[m] != 0;
          });
        });
        LayoutQuality all, heavy;
        for (size_t m = 0; m < n; ++m) {
          if (!laidOut[m]) continue;
          const CtTable *ct = cts[m];
          Drawing drawing;
          for (int a = 0; a < ct->atomCount; ++a) {
            drawing.xy.insert(drawing.xy.end(), {points[m][3 * a], points[m][3 * a + 1]});
            // The class is tested first, so the number is compared only for atoms that are
            // elements.
            drawing.hydrogen.push_back(ct->atoms[a].atomClass == CtAtomElement && ct->atoms[a].classValue.number == 1);
          }
          for (int b = 0; b < ct->bondCount; ++b) drawing.bonds.emplace_back(ct->bonds[b].atom1, ct->bonds[b].atom2);
          addDrawing(all, heavy, drawing);
        }
        std::vector<double> out{seconds, (double)failed, (double)refused};
        // After the three leading numbers come five for all atoms, from index 3, and five without
        // hydrogens, from index 8, which makes the 13 demanded below.
        for (const LayoutQuality *quality : {&all, &heavy})
          for (double number : qualityNumbers(*quality)) out.push_back(number);
        return out;
      },
      13);

  // Owns the molecules that rdMols only points to, so it has to live until the quality has been
  // measured. It stays empty when the set's own molecules are used.
  std::vector<std::unique_ptr<RDKit::RWMol>> bare;
  if (hydrogenFree) bare = rdkitAsRead(set);
  std::vector<RDKit::ROMol *> rdMols;
  if (hydrogenFree)
    for (const auto &mol : bare) rdMols.push_back(mol.get());
  else
    for (const auto &mol : set.rdkit) rdMols.push_back(mol.get());
  double rd = bestSeconds([&] {
    // The coordinates are stored in the molecule itself, replacing those of the round before. With
    // hydrogens as atoms these are the set's molecules, so they keep the layout after this row
    // although the set is passed as const.
    for (RDKit::ROMol *mol : rdMols) RDDepict::compute2DCoords(*mol);
  });
  LayoutQuality rdAll, rdHeavy;
  for (const RDKit::ROMol *mol : rdMols) {
    // The conformer exists only after compute2DCoords has run, so this loop has to follow the
    // timing.
    const RDKit::Conformer &conformer = mol->getConformer();
    Drawing drawing;
    for (unsigned a = 0; a < mol->getNumAtoms(); ++a) {
      const RDGeom::Point3D &point = conformer.getAtomPos(a);
      drawing.xy.insert(drawing.xy.end(), {point.x, point.y});
      drawing.hydrogen.push_back(mol->getAtomWithIdx(a)->getAtomicNum() == 1);
    }
    for (const RDKit::Bond *bond : mol->bonds())
      drawing.bonds.emplace_back((int)bond->getBeginAtomIdx(), (int)bond->getEndAtomIdx());
    addDrawing(rdAll, rdHeavy, drawing);
  }

  Row row{hydrogenFree ? "11. 2D layout, without hydrogens" : "11. 2D layout, hydrogens as atoms",
          "mol/s",
          -1,
          rate(n, rd),
          kNotRun,
          true,
          1,
          "RDKit",
          rate(n, rd),
          ""};
  takeRate(row, kpx, n);
  row.note += (row.note.empty() ? "" : "; ") +
              std::string(hydrogenFree ? "DB_CT_2D_COORD_GEN of the DB_CT_UTL_GET_STRIPPED_HYDROGEN forms (flags 0, "
                                         "mode 0) against RDDepict::compute2DCoords of the molecules as read"
                                       : "DB_CT_2D_COORD_GEN against RDDepict::compute2DCoords, hydrogens as atoms on "
                                         "both sides");
  if (kpx.done) {
    // Reading at fixed offsets relies on done, which means that at least 13 numbers arrived.
    LayoutQuality all = qualityFrom(&kpx.numbers[3]), heavy = qualityFrom(&kpx.numbers[8]);
    row.note += "; of " + std::to_string(n) + " molecules, all atoms: " + qualityText("kpxchem", all) + "; " +
                qualityText("RDKit", rdAll) + "; without hydrogens: " + qualityText("kpxchem", heavy) + "; " +
                qualityText("RDKit", rdHeavy) + "; quality no worse than RDKit's: all atoms " +
                (noWorse(all, rdAll) ? "yes" : "**no**") + ", without hydrogens " +
                (noWorse(heavy, rdHeavy) ? "yes" : "**no**");
    noteFailures(row, kpx[1], kpx[2]);
  }
  return row;
}

}  // namespace peers
