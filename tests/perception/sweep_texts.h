// The molecules of the out-of-memory sweeps that run over canonical numbering
// and over CIP priorities and stereo conversion: stereo fixtures, a fused
// ring, Markush groups, charges, and a few lines of the shared sets.
#ifndef KPX_TESTS_PERCEPTION_SWEEP_TEXTS_H
#define KPX_TESTS_PERCEPTION_SWEEP_TEXTS_H

#include <string>
#include <vector>

#include "support/shared_data.h"

namespace kpxtest {

inline std::vector<std::string> perceptionSweepTexts() {
  std::vector<std::string> texts = {
      "C[s=R](F)(Cl)Br", "FC=[S=E]CCl", "C[1]:C:C:C[2]:C:C:C:C:C:@2:C:@1", "CC{G1:N}{G2:O}G1", "N[+1](=O)O[-1].Na[+]",
  };
  for (const char *set : {"stereo.kpx", "wehi10k.kpx"})
    for (std::string &line : kpxtest::sharedDataLines(set, 2)) texts.push_back(line);
  return texts;
}

}  // namespace kpxtest

#endif
