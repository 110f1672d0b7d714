// Fixture of the Markush loading, reference and classification tests: the
// global definitions loaded once, texts parsed without file sources, and
// temporary definition files.
#ifndef KPX_TESTS_CORE_TEST_CT_MARK_UTIL_H
#define KPX_TESTS_CORE_TEST_CT_MARK_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kpxchem.h"
#include "rarozoduz.h"
#include "support/heap_checked_test.h"

class MarkTest : public HeapCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // The global definitions and the reader's state live for the process.
    DB_CT_UTL_INIT_MARKUSH_DEFS();
    DB_CT_DELETE_CT(DB_IMPORT_KPX_CT(nullptr, "CHet{G1:C}", nullptr, nullptr));
    UTL_ERROR_CLEAR();
  }
  void TearDown() override {
    for (CtTable *ct : owned_) DB_CT_DELETE_CT(ct);
    for (const std::string &path : files_) unlink(path.c_str());
    HeapCheckedTest::TearDown();
  }
  // Parsed without loading file sources; deleted after the test.
  CtTable *parse(const std::string &text) {
    char *message = nullptr;
    CtTable *ct = DB_IMPORT_KPX_CT(nullptr, text.c_str(), &message, nullptr);
    EXPECT_NE(ct, nullptr) << text << ": " << (message ? message : "(no message)");
    if (ct != nullptr) owned_.push_back(ct);
    return ct;
  }
  static MarkushDef *def(CtTable *ct, const char *ns, const char *name) {
    return findDef(DB_CT_GET_NAMESPACE(ct, ns), name);
  }
  static MarkushDef *findDef(MarkushNamespace *space, const char *name) {
    for (MarkushDef *d = space != nullptr ? space->first : nullptr; d != nullptr; d = d->next)
      if (d->name != nullptr && std::string(d->name) == name) return d;
    return nullptr;
  }
  // A temporary file holding text, removed after the test.
  std::string file(const std::string &text) {
    char path[] = "/tmp/kpx_mark_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
      close(fd);
    }
    files_.push_back(path);
    return path;
  }
  std::vector<CtTable *> owned_;
  std::vector<std::string> files_;
};

#endif
