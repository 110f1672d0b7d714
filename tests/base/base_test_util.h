// Helpers shared by the base-library tests.
#ifndef BASE_TEST_UTIL_H
#define BASE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rarozoduz.h"
#include "support/heap_checked_test.h"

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
