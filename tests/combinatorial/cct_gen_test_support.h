// Fixture of the library-generation tests: the combinatorial fixture with a
// fresh folder for member and reagent files, removed with its files at the
// end, and the generator's kept state released.
#ifndef KPX_TESTS_COMBINATORIAL_CCT_GEN_TEST_SUPPORT_H
#define KPX_TESTS_COMBINATORIAL_CCT_GEN_TEST_SUPPORT_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ckpx_test_support.h"

class CctGenTest : public CkpxTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kpx-cctgen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    CkpxTest::SetUp();
  }
  void TearDown() override {
    DB_CT_CCT_GEN_KEEP_STATE(0);
    CkpxTest::TearDown();
    for (const std::string &name : files()) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // Writes a file in the folder; its path.
  std::string write(const std::string &name, const std::string &content) {
    const std::string path = dir_ + "/" + name;
    FILE *file = fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
      fputs(content.c_str(), file);
      fclose(file);
    }
    return path;
  }
  // The names of the folder's files, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *entry = readdir(d))
        if (entry->d_name[0] != '.') out.push_back(entry->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // A text from the library, freed.
  static std::string take(char *text) {
    std::string out = text != nullptr ? text : "(null)";
    UTL_DMEM_FREE(text, __FILE__, __LINE__);
    return out;
  }
  static std::string code() { return UTL_ERROR_GET_CODE() != nullptr ? UTL_ERROR_GET_CODE() : ""; }
  static std::string message() { return UTL_ERROR_GET_MESSAGE() != nullptr ? UTL_ERROR_GET_MESSAGE() : ""; }

  std::string dir_;
};

#endif
