// The one reader of the shared molecule sets (one text a line, in the
// directory KPX_SHARED_DATA_DIR that the build gives every test program).
// The sets live outside the tree, so a test that needs one skips when it is
// absent and the project still builds and tests without them.
#ifndef KPX_TESTS_SUPPORT_SHARED_DATA_H
#define KPX_TESTS_SUPPORT_SHARED_DATA_H

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kpxtest {

inline std::string sharedDataPath(const std::string &name) { return std::string(KPX_SHARED_DATA_DIR) + "/" + name; }

inline bool sharedDataPresent(const std::string &name) { return std::ifstream(sharedDataPath(name)).good(); }

// The skip message for a set, or a group of sets, that is not there.
inline std::string sharedDataMissing(const std::string &what) { return what + " not found in " + KPX_SHARED_DATA_DIR; }

// The non-empty lines of a text file without their line ends, at most
// `most` of them; none when the file cannot be read.
inline std::vector<std::string> readLines(const std::string &path, size_t most = std::numeric_limits<size_t>::max()) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; lines.size() < most && std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// The lines of a shared set as readLines gives them; none when it is absent.
inline std::vector<std::string> sharedDataLines(const std::string &name,
                                                size_t most = std::numeric_limits<size_t>::max()) {
  return readLines(sharedDataPath(name), most);
}

}  // namespace kpxtest

// Skips the running test when the named set is absent. In a helper that a
// test calls it returns from the helper only; the test is reported skipped.
#define KPX_SKIP_WITHOUT_SHARED_DATA(name)                                                       \
  do {                                                                                           \
    if (!::kpxtest::sharedDataPresent(name)) GTEST_SKIP() << ::kpxtest::sharedDataMissing(name); \
  } while (0)

#endif
