// Helpers shared by the base-library tests.
#ifndef BASE_TEST_UTIL_H
#define BASE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rarozoduz.h"

// Fails the test when the tracked heap holds more or fewer blocks at the end
// than at the start, and leaves no error pending for the next test.
class HeapCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UTL_ERROR_CLEAR();
    startBlocks_ = UTL_DMEM_LIVE_BLOCKS();
  }
  void TearDown() override {
    EXPECT_EQ(UTL_DMEM_LIVE_BLOCKS(), startBlocks_);
    UTL_ERROR_CLEAR();
  }

 private:
  long startBlocks_ = 0;
};

// Everything written to a temporary stream by write(stream).
template <typename Writer>
std::string captureStream(Writer write) {
  FILE *stream = std::tmpfile();
  if (!stream) return "<no tmpfile>";
  write(stream);
  std::string text;
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

// A temporary stream holding text, positioned at its start.
inline FILE *streamOf(const std::string &text) {
  FILE *stream = std::tmpfile();
  if (!stream) return nullptr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::rewind(stream);
  return stream;
}

#endif
