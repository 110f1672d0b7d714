/*
 * Checks that ORVI2_WRITEF sends its formatted text to an installed sink, and to standard output
 * when there is none.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvi2.h"

namespace {
void collect(const char *text, void *user) { static_cast<std::string *>(user)->append(text); }
}  // namespace

TEST(Orvi2, WritefFormatsIntoTheInstalledSink) {
  std::string seen;
  ORVI2_SET_SINK(collect, &seen);
  EXPECT_EQ(ORVI2_WRITEF("Class %s hit %d", "donor", 3), 17);
  ORVI2_WRITEF("\n");
  // The sink holds a pointer to the local string, so it must be removed before the test returns.
  ORVI2_SET_SINK(nullptr, nullptr);
  EXPECT_EQ(seen, "Class donor hit 3\n");
}

TEST(Orvi2, WritefGoesToStandardOutputWithoutSink) {
  testing::internal::CaptureStdout();
  ORVI2_WRITEF("%d selected\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 selected\n");
}
