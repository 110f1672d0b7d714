// Size ladders of generated structures for the benchmarks and the
// canonical-numbering tests: fullerene cages, diamond chunks, cubane and
// adamantane chains, graphene flakes, alkanes, peptides and dendrimers,
// built from their construction as plain graphs (hydrogens as atoms where
// the molecule has them) and turned into tables through the core's calls.
#ifndef KPX_BENCH_SIZE_LADDERS_H
#define KPX_BENCH_SIZE_LADDERS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kpxchem.h"

namespace kpxgen {

struct Graph {
  std::vector<std::string> elements;
  std::vector<std::array<int, 3>> bonds;  // 0-based atoms, CtBondType

  int add(const char *element) {
    elements.push_back(element);
    return (int)elements.size() - 1;
  }
  void addHydrogens(int atom, int count) {
    for (int k = 0; k < count; ++k) bond(atom, add("H"));
  }
  void bond(int a, int b, int type = 1) { bonds.push_back({a, b, type}); }
  int size() const { return (int)elements.size(); }
  std::vector<int> degrees() const {
    std::vector<int> d(elements.size(), 0);
    for (const auto &b : bonds) ++d[(size_t)b[0]], ++d[(size_t)b[1]];
    return d;
  }
};

// Hydrogens on every carbon below the given number of neighbours.
inline void fillCarbonHydrogens(Graph &g, int carbonDegree) {
  std::vector<int> degree = g.degrees();
  int atoms = g.size();
  for (int a = 0; a < atoms; ++a)
    if (g.elements[(size_t)a] == "C") g.addHydrogens(a, carbonDegree - degree[(size_t)a]);
}

// The atoms in the given order (order[i] is the new index of atom i).
inline CtTable *toTable(const Graph &g, const std::vector<int> &order = {}) {
  int n = g.size();
  std::vector<int> position((size_t)n);
  for (int i = 0; i < n; ++i) position[(size_t)i] = order.empty() ? i : order[(size_t)i];
  std::vector<int> atomAt((size_t)n);
  for (int i = 0; i < n; ++i) atomAt[(size_t)position[(size_t)i]] = i;
  CtTable *ct = DB_CT_CREATE_CT(n, (int)g.bonds.size());
  if (ct == nullptr) return nullptr;
  for (int p = 0; p < n; ++p) DB_CT_CREATE_ELEM_ATOM(ct, g.elements[(size_t)atomAt[(size_t)p]].c_str());
  for (const auto &b : g.bonds) DB_CT_CREATE_XBOND(ct, position[(size_t)b[0]] + 1, position[(size_t)b[1]] + 1, b[2]);
  return ct;
}

// Icosahedral fullerene of 60 k^2 atoms (C60, C240, C540, C960 for k = 1..4):
// the truncation of the icosahedron whose faces are each cut into k^2
// triangles. Each atom stands for one end of an edge of that triangulation;
// it is bonded to the other end's atom and to the atoms of the two edges that
// share a triangle and this end with it. In the Kekule form the bonds between
// the two ends of an edge are the double bonds: they take every atom once.
inline Graph fullereneOf(int k, bool kekule) {
  const double phi = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> v;
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1}) {
      v.push_back({0, s1 * 1.0, s2 * phi});
      v.push_back({s1 * 1.0, s2 * phi, 0});
      v.push_back({s2 * phi, 0, s1 * 1.0});
    }
  auto adjacent = [&](int a, int b) {
    double d = 0;
    for (int c = 0; c < 3; ++c) d += (v[(size_t)a][c] - v[(size_t)b][c]) * (v[(size_t)a][c] - v[(size_t)b][c]);
    return std::fabs(d - 4) < 1e-6;
  };
  // Points of the subdivision by their corner weights, so that faces that
  // share an edge share its points.
  std::map<std::vector<std::pair<int, int>>, int> pointId;
  auto point = [&](const int corner[3], const int weight[3]) {
    std::vector<std::pair<int, int>> key;
    for (int c = 0; c < 3; ++c)
      if (weight[c] > 0) key.push_back({corner[c], weight[c]});
    std::sort(key.begin(), key.end());
    return pointId.emplace(key, (int)pointId.size()).first->second;
  };
  std::vector<std::array<int, 3>> triangles;
  for (int a = 0; a < 12; ++a)
    for (int b = a + 1; b < 12; ++b)
      for (int c = b + 1; c < 12; ++c) {
        if (!adjacent(a, b) || !adjacent(b, c) || !adjacent(a, c)) continue;
        int corner[3] = {a, b, c};
        auto at = [&](int i, int j) {
          int w[3] = {k - i - j, i, j};
          return point(corner, w);
        };
        for (int i = 0; i < k; ++i)
          for (int j = 0; i + j < k; ++j) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
            if (i + j + 2 <= k) triangles.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
          }
      }
  Graph g;
  std::map<std::pair<int, int>, int> end;  // (point, other point) -> atom
  auto atomOf = [&](int p, int q) {
    auto it = end.find({p, q});
    if (it != end.end()) return it->second;
    int atom = g.add("C");
    end[{p, q}] = atom;
    return atom;
  };
  std::set<std::pair<int, int>> done;
  auto link = [&](int x, int y, int kekuleType) {
    if (done.insert({std::min(x, y), std::max(x, y)}).second) g.bond(x, y, kekule ? kekuleType : 4);
  };
  for (const auto &t : triangles)
    for (int e = 0; e < 3; ++e) {
      int p = t[(size_t)e], q = t[(size_t)(e + 1) % 3], r = t[(size_t)(e + 2) % 3];
      link(atomOf(p, q), atomOf(q, p), 2);
      link(atomOf(p, q), atomOf(p, r), 1);
    }
  return g;
}

inline Graph fullerene(int k) { return fullereneOf(k, false); }
inline Graph fullereneKekule(int k) { return fullereneOf(k, true); }

// Carbons of the diamond lattice within the given distance of one atom
// (units of a quarter cell), each with at least two carbon neighbours, and
// hydrogens on the rest of their bonds.
inline Graph diamondChunk(double radius) {
  int r = (int)radius + 1;
  std::map<std::array<int, 3>, int> id;
  Graph g;
  std::vector<std::array<int, 3>> sites;
  for (int x = -r; x <= r; ++x)
    for (int y = -r; y <= r; ++y)
      for (int z = -r; z <= r; ++z) {
        bool even = x % 2 == 0 && y % 2 == 0 && z % 2 == 0;
        bool odd = (x & 1) && (y & 1) && (z & 1);
        int sum = ((x + y + z) % 4 + 4) % 4;
        if (!((even && sum == 0) || (odd && sum == 3))) continue;
        if (x * x + y * y + z * z > radius * radius) continue;
        sites.push_back({x, y, z});
      }
  auto neighbours = [&](const std::array<int, 3> &s, const std::set<std::array<int, 3>> &in) {
    std::vector<std::array<int, 3>> out;
    int sign = (s[0] & 1) ? -1 : 1;
    static const int d[4][3] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    for (const auto &dd : d) {
      std::array<int, 3> t = {s[0] + sign * dd[0], s[1] + sign * dd[1], s[2] + sign * dd[2]};
      if (in.count(t)) out.push_back(t);
    }
    return out;
  };
  std::set<std::array<int, 3>> in(sites.begin(), sites.end());
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = in.begin(); it != in.end();) {
      if (neighbours(*it, in).size() < 2) {
        it = in.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
  for (const auto &s : in) id[s] = g.add("C");
  for (const auto &s : in)
    for (const auto &t : neighbours(s, in))
      if (id[s] < id[t]) g.bond(id[s], id[t]);
  fillCarbonHydrogens(g, 4);
  return g;
}

// Copies of one cage, each bonded from the previous copy's exit atom to its
// own entry atom, hydrogens elsewhere. addCage adds one copy's carbons and
// bonds and returns {entry, exit}.
template <typename AddCage>
Graph linkedCages(int units, AddCage addCage) {
  Graph g;
  int previous = -1;
  for (int u = 0; u < units; ++u) {
    std::pair<int, int> ends = addCage(g);
    if (previous >= 0) g.bond(previous, ends.first);
    previous = ends.second;
  }
  fillCarbonHydrogens(g, 4);
  return g;
}

// Cubanes linked 1,4 (across the cube's body diagonal).
inline Graph cubaneChain(int units) {
  return linkedCages(units, [](Graph &g) {
    int corner[8];
    for (int c = 0; c < 8; ++c) corner[c] = g.add("C");
    for (int a = 0; a < 8; ++a)
      for (int bit = 1; bit < 8; bit <<= 1)
        if (!(a & bit)) g.bond(corner[a], corner[a | bit]);
    return std::make_pair(corner[0], corner[7]);
  });
}

// Adamantanes linked bridgehead to bridgehead.
inline Graph adamantaneChain(int units) {
  return linkedCages(units, [](Graph &g) {
    int head[4];
    for (int h = 0; h < 4; ++h) head[h] = g.add("C");
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) {
        int m = g.add("C");
        g.bond(head[a], m);
        g.bond(m, head[b]);
      }
    return std::make_pair(head[0], head[1]);
  });
}

// Hexagonal flake of aromatic rings, `rings` rings from the centre to the
// edge (benzene, coronene, circumcoronene ...), hydrogens on the rim.
inline Graph grapheneFlake(int rings) {
  // Honeycomb vertices are the points (a, b) of a triangular lattice with
  // a - b not divisible by 3; ring centres are the others.
  static const int around[6][2] = {{1, 0}, {0, 1}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}};
  std::map<std::pair<int, int>, int> id;
  Graph g;
  auto vertex = [&](int a, int b) {
    auto it = id.find({a, b});
    if (it != id.end()) return it->second;
    int atom = g.add("C");
    id[{a, b}] = atom;
    return atom;
  };
  std::set<std::pair<int, int>> done;
  for (int i = -(rings - 1); i <= rings - 1; ++i)
    for (int j = -(rings - 1); j <= rings - 1; ++j) {
      if (std::abs(i + j) > rings - 1) continue;
      int ca = i + 2 * j, cb = i - j;  // centre i (1, 1) + j (2, -1)
      int ring[6];
      for (int c = 0; c < 6; ++c) ring[c] = vertex(ca + around[c][0], cb + around[c][1]);
      for (int c = 0; c < 6; ++c) {
        int x = ring[c], y = ring[(c + 1) % 6];
        if (done.insert({std::min(x, y), std::max(x, y)}).second) g.bond(x, y, 4);
      }
    }
  fillCarbonHydrogens(g, 3);
  return g;
}

// The Kekule form of a graph whose aromatic bonds join two classes of atoms
// (every honeycomb bond joins the two sublattices): a perfect matching of
// those bonds, found by augmenting paths, becomes the double bonds and the
// other aromatic bonds single. False, with g unchanged, when there is none.
inline bool kekuliseBipartite(Graph &g) {
  int n = g.size();
  std::vector<std::vector<std::pair<int, int>>> aromatic((size_t)n);  // (neighbour, bond)
  for (size_t b = 0; b < g.bonds.size(); ++b)
    if (g.bonds[b][2] == 4) {
      aromatic[(size_t)g.bonds[b][0]].push_back({g.bonds[b][1], (int)b});
      aromatic[(size_t)g.bonds[b][1]].push_back({g.bonds[b][0], (int)b});
    }
  std::vector<int> side((size_t)n, -1);
  for (int start = 0; start < n; ++start) {
    if (side[(size_t)start] >= 0 || aromatic[(size_t)start].empty()) continue;
    side[(size_t)start] = 0;
    std::vector<int> queue{start};
    for (size_t at = 0; at < queue.size(); ++at)
      for (const auto &e : aromatic[(size_t)queue[at]]) {
        int a = queue[at], x = e.first;
        if (side[(size_t)x] < 0) {
          side[(size_t)x] = 1 - side[(size_t)a];
          queue.push_back(x);
        } else if (side[(size_t)x] == side[(size_t)a]) {
          return false;
        }
      }
  }
  std::vector<int> partner((size_t)n, -1), seen((size_t)n, -1);
  // Kuhn's augmenting path from a free atom of side 0.
  std::function<bool(int, int)> augment = [&](int a, int round) {
    for (const auto &e : aromatic[(size_t)a]) {
      int x = e.first;
      if (seen[(size_t)x] == round) continue;
      seen[(size_t)x] = round;
      if (partner[(size_t)x] < 0 || augment(partner[(size_t)x], round)) {
        partner[(size_t)x] = a;
        partner[(size_t)a] = x;
        return true;
      }
    }
    return false;
  };
  for (int a = 0; a < n; ++a)  // greedy start keeps the paths short
    if (side[(size_t)a] == 0)
      for (const auto &e : aromatic[(size_t)a])
        if (partner[(size_t)a] < 0 && partner[(size_t)e.first] < 0)
          partner[(size_t)a] = e.first, partner[(size_t)e.first] = a;
  for (int a = 0; a < n; ++a)
    if (side[(size_t)a] == 0 && partner[(size_t)a] < 0 && !augment(a, a)) return false;
  for (int a = 0; a < n; ++a)
    if (!aromatic[(size_t)a].empty() && partner[(size_t)a] < 0) return false;
  for (int a = 0; a < n; ++a)
    for (const auto &e : aromatic[(size_t)a]) g.bonds[(size_t)e.second][2] = partner[(size_t)a] == e.first ? 2 : 1;
  return true;
}

inline Graph grapheneFlakeKekule(int rings) {
  Graph g = grapheneFlake(rings);
  kekuliseBipartite(g);
  return g;
}

// A chain of para-linked benzene rings (poly-para-phenylene), hydrogens on
// the free ring atoms; aromatic bonds, or each ring's bonds double and
// single in turn for the Kekule form (the same atoms and bonds in order).
inline Graph polyPhenyleneOf(int rings, bool kekule) {
  Graph g;
  int previous = -1;
  for (int r = 0; r < rings; ++r) {
    int ring[6];
    for (int c = 0; c < 6; ++c) ring[c] = g.add("C");
    for (int c = 0; c < 6; ++c) g.bond(ring[c], ring[(c + 1) % 6], kekule ? (c % 2 == 0 ? 2 : 1) : 4);
    if (previous >= 0) g.bond(previous, ring[0]);
    previous = ring[3];
  }
  fillCarbonHydrogens(g, 3);
  return g;
}
inline Graph polyPhenylene(int rings) { return polyPhenyleneOf(rings, false); }
inline Graph polyPhenyleneKekule(int rings) { return polyPhenyleneOf(rings, true); }

inline Graph alkane(int carbons) {
  Graph g;
  for (int c = 0; c < carbons; ++c) {
    g.add("C");
    if (c > 0) g.bond(c - 1, c);
  }
  fillCarbonHydrogens(g, 4);
  return g;
}

// A chain of alanine, glycine and serine residues in turn, with hydrogens.
inline Graph peptide(int residues) {
  Graph g;
  int previousCarbonyl = -1;
  for (int r = 0; r < residues; ++r) {
    int n = g.add("N"), ca = g.add("C"), c = g.add("C"), o = g.add("O");
    g.bond(n, ca);
    g.bond(ca, c);
    g.bond(c, o, 2);
    g.addHydrogens(n, previousCarbonyl < 0 ? 2 : 1);
    if (previousCarbonyl >= 0) g.bond(previousCarbonyl, n);
    switch (r % 3) {
      case 0: {  // alanine
        int cb = g.add("C");
        g.bond(ca, cb);
        g.addHydrogens(cb, 3);
        g.addHydrogens(ca, 1);
        break;
      }
      case 1:  // glycine
        g.addHydrogens(ca, 2);
        break;
      default: {  // serine
        int cb = g.add("C"), og = g.add("O");
        g.bond(ca, cb);
        g.bond(cb, og);
        g.addHydrogens(cb, 2);
        g.addHydrogens(og, 1);
        g.addHydrogens(ca, 1);
      }
    }
    previousCarbonyl = c;
  }
  int oh = g.add("O");
  g.bond(previousCarbonyl, oh);
  g.addHydrogens(oh, 1);
  return g;
}

// Poly(amidoamine) dendrimer of the given generation on an ethylenediamine
// core: every amine nitrogen short of the last generation carries two
// CH2CH2C(=O)NHCH2CH2N branches, the outermost end in NH2 (84, 228, 516,
// 1092, 2244, 4548, 9156 atoms for generations 0 to 6).
inline Graph pamamDendrimer(int generation) {
  Graph g;
  auto methylene = [&](int from) {
    int c = g.add("C");
    g.bond(from, c);
    g.addHydrogens(c, 2);
    return c;
  };
  std::vector<int> ends;
  int n1 = g.add("N"), n2 = g.add("N");
  g.bond(methylene(methylene(n1)), n2);
  ends = {n1, n2};
  for (int level = 0; level <= generation; ++level) {
    std::vector<int> next;
    for (int n : ends)
      for (int arm = 0; arm < 2; ++arm) {
        int carbonyl = g.add("C");
        g.bond(methylene(methylene(n)), carbonyl);
        g.bond(carbonyl, g.add("O"), 2);
        int amide = g.add("N");
        g.bond(carbonyl, amide);
        g.addHydrogens(amide, 1);
        int amine = g.add("N");
        g.bond(methylene(methylene(amide)), amine);
        next.push_back(amine);
      }
    ends.swap(next);
  }
  for (int n : ends) g.addHydrogens(n, 2);
  return g;
}

// Least-squares slope of log time against log atoms: the growth exponent of
// a ladder's timings (atoms, seconds).
inline double growthExponent(const std::vector<std::pair<int, double>> &points) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int k = 0;
  for (const auto &p : points) {
    double x = std::log((double)p.first), y = std::log(std::max(p.second, 1e-7));
    sx += x, sy += y, sxx += x * x, sxy += x * y, ++k;
  }
  return k < 2 ? 0 : (k * sxy - sx * sy) / (k * sxx - sx * sx);
}

}  // namespace kpxgen

#endif
