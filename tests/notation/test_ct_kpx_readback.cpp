// Shortest texts of faults found by fuzzing: what the writer writes reads back as the same
// structure.
#include <gtest/gtest.h>

#include "test_ct_kpx_util.h"

namespace {

using kpxgen::regen;

class KpxReadBack : public kpxgen::KpxGenTest {};

// Each text is written as `written`, which reads back and is written the same again.
TEST_F(KpxReadBack, WrittenTextReadsBackToTheSameText) {
  struct Case {
    const char *text;
    const char *written;
  };
  const Case cases[] = {
      // a reference named like hydrogen shorthand keeps its bond symbol behind an element
      {"C-H0a", "C-H0a"}, {"C-H0_", "C-H0_"}, {"C(C)-H0a", "C(C)H0a"}, {"C-Hal", "CHal"}, {"C-H2a", "CH2a"},
  };
  for (const Case &c : cases) {
    const std::string written = regen(c.text);
    EXPECT_EQ(written, c.written) << c.text;
    EXPECT_EQ(regen(written), written) << c.text;
  }
}

}  // namespace
