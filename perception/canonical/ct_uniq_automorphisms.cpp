// Automorphisms in the code search: the symmetry test that matches two candidates by an
// automorphism fixing the numbered atoms, the automorphisms kept as generators (the symmetry
// test's matches and the complete paths that draw level with the best), the orbit test that
// passes over a candidate mirrored by one tried before it, and the classes of atoms joined by
// the kept automorphisms at a component start.
#include <limits.h>

#include <algorithm>

#include "ct_uniq_search_internal.h"

// Whether a rank-preserving automorphism of the table fixes every
// numbered atom and takes x to y. The unnumbered atoms are matched from x
// and y outwards, an atom preferably to itself; an image not yet matched
// itself is matched back to its own preimage, else to another atom left
// without a preimage. An atom matched to itself is not followed further:
// the atoms beyond it stay where they are unless the match takes them.
// The match is then checked in full, so false may also mean that the
// greedy match missed.
bool CtUniqSearch::symmetric(int x, int y) {
  if (++stamp == 0) {
    std::fill(imageStamp.begin(), imageStamp.end(), 0);
    std::fill(takenStamp.begin(), takenStamp.end(), 0);
    stamp = 1;
  }
  const int *rank = adj.atomRank.data(), *degree = adj.degree.data();
  auto fixed = [&](int a) { return a == n || map[a] >= 0; };
  auto matched = [&](int a) { return imageStamp[a] == stamp; };
  auto imageOf = [&](int a) { return fixed(a) ? a : matched(a) ? image[a] : -1; };
  auto taken = [&](int b) { return fixed(b) || takenStamp[b] == stamp; };
  auto alike = [&](int a, int b) { return rank[a] == rank[b] && degree[a] == degree[b]; };
  auto assign = [&](int a, int b) {
    image[a] = b;
    imageStamp[a] = stamp;
    takenStamp[b] = stamp;
    domain.push_back(a);
  };
  if (!alike(x, y)) return false;
  domain.clear();
  assign(x, y);
  size_t q = 0, open = 0;  // open: first domain entry whose image may still need matching
  for (;;) {
    for (; q < domain.size(); ++q) {
      int u = domain[q], v = image[u];
      if (u == v) continue;
      int vFirst = adj.start[(size_t)v], vLast = adj.start[(size_t)v + 1];
      for (int j = adj.start[(size_t)u]; j < adj.start[(size_t)u + 1]; ++j) {
        int w = adj.atom[(size_t)j];
        if (imageOf(w) >= 0) continue;
        int pick = -1;
        for (int i = vFirst; i < vLast; ++i) {
          int z = adj.atom[(size_t)i];
          if (adj.rank[(size_t)i] != adj.rank[(size_t)j] || taken(z) || !alike(z, w)) continue;
          if (z == w) {
            pick = z;
            break;
          }
          if (pick < 0) pick = z;
        }
        if (pick < 0) return false;
        assign(w, pick);
      }
    }
    // Close the cycles: an image that has no image yet.
    for (; open < domain.size() && matched(image[domain[open]]); ++open) {}
    if (open == domain.size()) break;
    int u = domain[open], v = image[u];
    int pick = -1;
    if (!taken(u) && alike(v, u)) {
      pick = u;
    } else {
      for (int z : domain)
        if (!taken(z) && alike(v, z)) {
          pick = z;
          break;
        }
    }
    if (pick < 0) return false;
    assign(v, pick);
  }
  spend((long)domain.size());
  auto imageOrSelf = [&](int a) { return fixed(a) || !matched(a) ? a : image[a]; };
  if (!preservesEdges(domain, imageOrSelf)) return false;
  keepSymmetry();
  return true;
}

// Every neighbour entry of a mapped atom has its image at the image, each
// entry there answering one entry here (the atoms outside the domain stay
// where they are; mapped atoms have equal degrees).
template <class ImageOf>
bool CtUniqSearch::preservesEdges(const std::vector<int> &atoms, ImageOf imageOf) const {
  for (int u : atoms) {
    int v = imageOf(u);
    int uFirst = adj.start[(size_t)u], degree = adj.start[(size_t)u + 1] - uFirst;
    int vFirst = adj.start[(size_t)v];
    if (adj.anyDeclared && !keepsDeclaredOrders(u, v, imageOf)) return false;
    if (degree > 32) return false;  // beyond the mask below; never in practice
    unsigned int used = 0;
    for (int j = uFirst; j < uFirst + degree; ++j) {
      int w = imageOf(adj.atom[(size_t)j]), r = adj.rank[(size_t)j];
      int i = 0;
      for (; i < degree; ++i)
        if (!(used >> i & 1u) && adj.atom[(size_t)(vFirst + i)] == w && adj.rank[(size_t)(vFirst + i)] == r) break;
      if (i == degree) return false;
      used |= 1u << i;
    }
  }
  return true;
}

// Where atoms declare neighbour orders, a map is an automorphism of the
// whole code only when it keeps them, and it must keep the declared
// atoms' lists entry for entry: the terminal-atom shortcut takes the first
// of a declared atom's interchangeable-looking terminal neighbours, so a
// subtree mirrors another only when their lists run alike. u maps to v;
// a declared neighbour of u must then move as well.
template <class ImageOf>
bool CtUniqSearch::keepsDeclaredOrders(int u, int v, ImageOf imageOf) const {
  int uFirst = adj.start[(size_t)u], vFirst = adj.start[(size_t)v];
  int degree = adj.start[(size_t)u + 1] - uFirst;
  bool declared = run.ct->atoms[u].declaredOrderCount != 0;
  if (declared != (run.ct->atoms[v].declaredOrderCount != 0)) return false;
  for (int j = 0; j < degree; ++j) {
    int w = adj.atom[(size_t)(uFirst + j)];
    if (declared && (imageOf(w) != adj.atom[(size_t)(vFirst + j)] ||
                     adj.rank[(size_t)(uFirst + j)] != adj.rank[(size_t)(vFirst + j)] ||
                     adj.label[(size_t)(uFirst + j)] != adj.label[(size_t)(vFirst + j)]))
      return false;
    // A declared neighbour that stays where it is keeps its list only if
    // its neighbours stay too.
    if (u != v && w != n && imageOf(w) == w && run.ct->atoms[w].declaredOrderCount != 0) return false;
  }
  return true;
}

// ---- Automorphisms as generators ----------------------------------------
//
// Every automorphism the search meets is kept: the symmetry test's
// matches and the complete paths that draw level with the best. Before a
// candidate is numbered, its orbit under the kept automorphisms that fix
// every numbered atom is followed; when it holds a candidate tried
// earlier at this level, the candidate is passed over. Such an
// automorphism g fixes the numbered atoms and the from-atom, so it maps
// the subtree of the tried candidate x onto that of g(x), path for path
// with equal codes (ranks, edges and the from-atom rule are all kept by
// g). The tried subtree was searched first, so every leaf of the skipped
// one has an equal leaf before it: the greatest code, and the first path
// to reach it, which the search returns, are those of the full search.
// The same holds for a tried candidate that was itself passed over or cut
// off as worse. Only in tables without stereo or declared-order codes,
// which an automorphism of the graph need not keep.

void CtUniqSearch::addAutomorphism(const std::vector<int> &atoms, const int *imageOf) {
  if (autos.start.empty()) {
    autos.start.push_back(0);
    autos.byAtom.assign((size_t)n, -1);
  }
  int g = autos.count();
  for (int a : atoms) {
    int b = imageOf[a];
    if (b == a) continue;
    autos.moved.push_back(a);
    autos.image.push_back(b);
    autos.moves.push_back({g, b, autos.byAtom[(size_t)a]});
    autos.byAtom[(size_t)a] = (int)autos.moves.size() - 1;
    if (classes) joinClasses(a, b);
  }
  if ((int)autos.moved.size() == autos.start.back()) return;  // the identity
  autos.start.push_back((int)autos.moved.size());
  autos.fixStamp.resize((size_t)g + 1, 0);
  autos.fixes.resize((size_t)g + 1, 0);
  autos.fixStamp[(size_t)g] = 0;
}

// ---- Classes of atoms at a component start ------------------------------
//
// Every kept automorphism g joins each atom a to g(a). Restricted to a's
// component, g is an isomorphism onto g(a)'s that keeps every code, and
// such isomorphisms compose; so two atoms of one class are related by one
// that moves only their two components (or maps one component onto
// itself). At a component start every component is numbered whole or not
// at all, so where both are unnumbered that map fixes every numbered atom:
// a candidate in the class of one tried there mirrors it, as in
// inTriedOrbit, even when no kept generator alone fixes the numbered
// atoms. When the class of the candidate explored first holds every
// unnumbered atom of its rank, the rest of that rank is passed over at
// once; many identical components no longer cost a scan of the others at
// every start.

bool CtUniqSearch::severalComponents() {
  if (n == 0) return false;
  std::vector<int> &stamp = buf.chainStamp, &queue = buf.chainQueue;
  if (stamp.size() < (size_t)n) stamp.assign((size_t)n, 0);
  if (++buf.chainSerial == 0) {
    std::fill(stamp.begin(), stamp.end(), 0);
    buf.chainSerial = 1;
  }
  queue.assign(1, 0);
  stamp[0] = buf.chainSerial;
  for (size_t q = 0; q < queue.size(); ++q)
    for (int j = adj.start[(size_t)queue[q]]; j < adj.start[(size_t)queue[q] + 1]; ++j) {
      int w = adj.atom[(size_t)j];
      if (w == n || stamp[(size_t)w] == buf.chainSerial) continue;
      stamp[(size_t)w] = buf.chainSerial;
      queue.push_back(w);
    }
  return (int)queue.size() < n;
}

void CtUniqSearch::resetClassCounts() {
  buf.classFree.assign((size_t)n, 0);
  for (int a = 0; a < n; ++a) buf.classFree[(size_t)classOf(a)] += map[a] < 0;
  buf.blockFree.assign(buf.blockEnd.size(), 0);
  for (int a = 0; a < n; ++a) buf.blockFree[(size_t)buf.blockOf[(size_t)a]] += map[a] < 0;
}

void CtUniqSearch::joinClasses(int a, int b) {
  a = classOf(a), b = classOf(b);
  if (a == b) return;
  if (buf.classSize[(size_t)a] < buf.classSize[(size_t)b]) std::swap(a, b);
  buf.classParent[(size_t)b] = a;
  buf.classSize[(size_t)a] += buf.classSize[(size_t)b];
  buf.classFree[(size_t)a] += buf.classFree[(size_t)b];
}

// A complete path whose codes equal the best's: the map from the best
// order to this one, checked edge by edge, from the first position where
// they differ.
void CtUniqSearch::keepLeafAutomorphism(int pos) {
  std::vector<int> &perm = buf.permutation;
  if (perm.size() != (size_t)n) {
    perm.resize((size_t)n);
    for (int a = 0; a < n; ++a) perm[(size_t)a] = a;
  }
  domain.clear();
  for (int q = pos; q < n; ++q) {
    int a = run.bestOrder[(size_t)q], b = order[q];
    perm[(size_t)a] = b;
    if (a != b) domain.push_back(a);
  }
  spend((long)(n - pos));
  bool alike = true;
  for (int a : domain) {
    int b = perm[(size_t)a];
    if (adj.atomRank[(size_t)a] != adj.atomRank[(size_t)b] || adj.degree[(size_t)a] != adj.degree[(size_t)b])
      alike = false;
  }
  const int *p = perm.data();
  if (alike && preservesEdges(domain, [&](int a) { return a == n ? n : p[a]; })) addAutomorphism(domain, p);
  for (int a : domain) perm[(size_t)a] = a;
}

bool CtUniqSearch::fixesNumbered(int g, const CtUniqFrame &fr) {
  if (autos.fixStamp[(size_t)g] == fr.serial) return autos.fixes[(size_t)g] != 0;
  bool fixes = true;
  int e = autos.start[(size_t)g];
  for (; e < autos.start[(size_t)g + 1] && fixes; ++e) fixes = map[autos.moved[(size_t)e]] < 0;
  spend(e - autos.start[(size_t)g]);
  autos.fixStamp[(size_t)g] = fr.serial;
  autos.fixes[(size_t)g] = fixes;
  return fixes;
}

// Whether candidate i of the level lies in the orbit of one tried before
// it, under the kept automorphisms that fix the numbered atoms.
bool CtUniqSearch::inTriedOrbit(const CtUniqFrame &fr, int i) {
  if (autos.count() == 0) return false;
  std::vector<int> &orbit = buf.orbit, &seen = buf.orbitStamp;
  if (seen.size() < (size_t)n) seen.resize((size_t)n, 0);
  if (++buf.orbitSerial == 0) {
    std::fill(seen.begin(), seen.end(), 0);
    buf.orbitSerial = 1;
  }
  int serial = buf.orbitSerial;
  // Positions in the level's list, made once per level: an orbit can hold every candidate of a
  // hydrogen star, and a scan of the list per orbit atom made that search cubic.
  if (fr.from >= 0 && positionsOfLevel != fr.serial) indexCandidates(fr);
  auto tried = [&](int y) {
    if (fr.from < 0) return buf.startPosition[(size_t)y] < i;
    return buf.candidatePosition[(size_t)y] < i;
  };
  int c = fr.candidates[i];
  orbit.clear();
  orbit.push_back(c);
  seen[(size_t)c] = serial;
  long work = 0;
  for (size_t q = 0; q < orbit.size(); ++q) {
    for (int e = autos.byAtom[(size_t)orbit[q]]; e >= 0; e = autos.moves[(size_t)e].next, ++work) {
      const CtUniqAutomorphisms::Move &m = autos.moves[(size_t)e];
      if (seen[(size_t)m.image] == serial || !fixesNumbered(m.generator, fr)) continue;
      if (tried(m.image)) {
        spend(work);
        return true;
      }
      seen[(size_t)m.image] = serial;
      orbit.push_back(m.image);
    }
  }
  spend(work);
  return false;
}

void CtUniqSearch::indexCandidates(const CtUniqFrame &fr) {
  std::vector<int> &position = buf.candidatePosition, &atoms = buf.positionedAtoms;
  for (int a : atoms) position[(size_t)a] = INT_MAX;
  atoms.clear();
  if (position.size() < (size_t)n + 1) position.resize((size_t)n + 1, INT_MAX);
  for (int j = 0; j < fr.count; ++j) {
    int c = fr.candidates[j];
    if (position[(size_t)c] != INT_MAX) continue;  // the first place counts
    position[(size_t)c] = j;
    atoms.push_back(c);
  }
  positionsOfLevel = fr.serial;
}
