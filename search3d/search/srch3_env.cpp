// Environment settings of the 3D search.
#include <cstdio>
#include <cstdlib>

#include "srch3_internal.h"

namespace {
int integerSetting(const char *name) {
  const char *text = std::getenv(name);
  return text == nullptr ? 0 : std::atoi(text);
}
// Only presence counts: a variable set to an empty text or to 0 still switches its option on.
bool present(const char *name) { return std::getenv(name) != nullptr; }
}  // namespace

Srch3Environment srch3ReadEnvironment() {
  Srch3Environment env{};
  int factor = integerSetting("OLVANA_TARGET_FACTOR");
  // An unset variable, a text without a leading number and an explicit 0 all read as 0 and give
  // the default of 16.
  env.targetFactor = factor == 0 ? 16 : factor;
  if (factor != 0) std::printf("#target scale factor is %d\n", factor);
  int iterations = integerSetting("OLVANA_MAX_ITER");
  // With 120 both limits become 120; with 50, or exactly 100, only the check limit follows the
  // setting and the final limit is 200.
  if (iterations == 0) {
    env.checkIterations = env.finalIterations = 150;
  } else if (iterations > 100) {
    env.checkIterations = env.finalIterations = iterations;
  } else {
    env.checkIterations = iterations;
    env.finalIterations = 200;
  }
  env.vdwPass = present("OLVANA_VDW");
  env.noIntermediate = present("OLVANA_NO_INTERMEDIATE");
  env.fastPartials = present("OLVANA_FAST_PARTIALS");
  return env;
}
