// The hologram, 2D screen and atom-pair definitions that the benchmarks
// time and scripts/compare-perception.sh dumps, made in one place so that
// both use the same ones.
#ifndef KPX_BENCH_SCREEN_DEFS_H
#define KPX_BENCH_SCREEN_DEFS_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kpxchem.h"

// Molecular holograms of fragments of 1 to 7 atoms in 1,024 bins, with atom
// and bond types.
inline HoloParams benchHologramParams() {
  HoloParams p{};
  p.length = 1024;
  p.minSize = 1;
  p.maxSize = 7;
  p.atomTypes = 1;
  p.bondTypes = 1;
  p.clear = 1;
  p.prune = 1;
  return p;
}

// The 2D screen: hologram bits of fragments of 1 to 6 atoms in 1-512, then
// eight count-coded bits for each pattern from 513 on.
inline std::string benchScreenText(const std::vector<std::string> &patterns) {
  std::string text = "BY_LENGTH 1-512 1-6\n";
  int first = 513;
  for (const std::string &pattern : patterns) {
    text += "BY_KPX " + std::to_string(first) + "-" + std::to_string(first + 7) + " KPX = " + pattern + " ALL\n";
    first += 8;
  }
  return text;
}

// The atom-pair definition file with 3D distances in place of bond counts:
// its own DISTANCE line is dropped, since the last one read holds. NULL as
// BITS_AP_CREATE_DEF.
inline BitsApDef *createSpaceAtomPairDef(const std::string &path) {
  std::string text = "#@DISTANCE space\n";
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 10, "#@DISTANCE") != 0) text += line + "\n";
  char spacePath[] = "/tmp/atom_pairs_3dXXXXXX";
  const int fd = mkstemp(spacePath);
  if (fd < 0) return nullptr;
  close(fd);
  std::ofstream(spacePath) << text;
  BitsApDef *def = BITS_AP_CREATE_DEF(spacePath);
  unlink(spacePath);
  return def;
}

#endif
