/*
 * These tests drive the library's single pending error through its life: it is set, extended with
 * traces and a message, queried, printed, stacked and cleared. Raising an error with a helper and
 * then reading it back through the query calls and as captured text checks both views of the same
 * state. The order of calls matters, because traces and messages attach to an error that is
 * already pending, and a new error discards what the old one had gathered.
 */
#include "base_test_util.h"

#include "rarozoduz_cxx.h"

namespace {

using ErrorState = HeapCheckedTest;

// Leaves one error pending with two traces, numbered from 0 in the order they are added: the
// raising function first, then its caller.
void raiseElementError() {
  UTL_ERROR_SET("DB_CT", "SCHEMA", "ERROR", "NOT_AN_ELEMENT", "DB_CT_CREATE_ELEM_ATOM");
  UTL_ERROR_ADD_TRACE("DB_CT_CREATE_ELEM_ATOM");
  UTL_ERROR_ADD_TRACE("DB_IMPORT_KPX");
}

TEST_F(ErrorState, ErrorWithTracesIsFoundPrintedAndCleared) {
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  raiseElementError();
  EXPECT_TRUE(UTL_ERROR_IS_SET());
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
  EXPECT_FALSE(UTL_ERROR_IS("NO_ATTRIBUTES"));
  // A null code matches nothing, even while an error is pending.
  EXPECT_FALSE(UTL_ERROR_IS(nullptr));
  ASSERT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 2);
  EXPECT_STREQ(UTL_ERROR_GET_TRACE(1), "DB_IMPORT_KPX");
  // With two traces the valid indices are 0 and 1, so index 2 yields null instead of text.
  EXPECT_EQ(UTL_ERROR_GET_TRACE(2), nullptr);

  EXPECT_EQ(captureStream([](FILE *f) { UTL_ERROR_DUMP(f); }),
            "DB_CT-SCHEMA-ERROR-NOT_AN_ELEMENT in DB_CT_CREATE_ELEM_ATOM\n"
            "  trace: DB_CT_CREATE_ELEM_ATOM\n"
            "  trace: DB_IMPORT_KPX\n");
  // The message joins the pending error without touching its code. The print shows the header and
  // message but leaves out the two traces that the dump listed.
  UTL_ERROR_SET_MESSAGE("element Xx");
  EXPECT_EQ(captureStream([](FILE *f) { UTL_ERROR_PRINT(f); }),
            "DB_CT-SCHEMA-ERROR-NOT_AN_ELEMENT in DB_CT_CREATE_ELEM_ATOM\n"
            "  message: element Xx\n");
  EXPECT_TRUE(UTL_ERROR_IS_SET()) << "printing leaves the error pending";

  UTL_ERROR_CLEAR();
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  EXPECT_FALSE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
  EXPECT_EQ(UTL_ERROR_GET_CODE(), nullptr);
  EXPECT_EQ(captureStream([](FILE *f) { UTL_ERROR_DUMP(f); }), "");
}

TEST_F(ErrorState, PushPopAroundSecondErrorKeepsTheFirst) {
  raiseElementError();
  // The push saves the whole error and leaves a clean state, so clean-up code can raise and test
  // errors of its own. Each pop brings back the most recently saved state.
  UTL_ERROR_PUSH();
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  UTL_ERROR_SET("UTL", "DMEM", "ERROR", "OUT_OF_MEMORY", "UTL_DMEM_ALLOC");
  UTL_ERROR_PUSH();  // nested clean-up with nothing pending
  UTL_ERROR_POP();
  EXPECT_TRUE(UTL_ERROR_IS("OUT_OF_MEMORY")) << "inner pop restores the second error";
  UTL_ERROR_POP();
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
  EXPECT_STREQ(UTL_ERROR_GET_FUNCTION(), "DB_CT_CREATE_ELEM_ATOM");
  EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 2);
  UTL_ERROR_POP();  // unbalanced: changes nothing
  EXPECT_TRUE(UTL_ERROR_IS("NOT_AN_ELEMENT"));
}

TEST_F(ErrorState, NewErrorReplacesOldAndTraceAloneIsNoError) {
  // With nothing pending, both the trace and the message are dropped, so neither can surface later
  // on an unrelated error.
  UTL_ERROR_ADD_TRACE("dbCtAtomGrow");
  UTL_ERROR_SET_MESSAGE("ignored");
  EXPECT_FALSE(UTL_ERROR_IS_SET());
  raiseElementError();
  UTL_ERROR_SET_MESSAGE("first");
  // Setting an error starts afresh: the two traces and the message of the first error are gone,
  // not carried over.
  UTL_ERROR_SET("DB_CT", "LOAD_DEF_FILE", "ERROR", "OPEN_FAILED", "DB_CT_LOAD_DEF_FILE");
  EXPECT_TRUE(UTL_ERROR_IS("OPEN_FAILED"));
  EXPECT_EQ(UTL_ERROR_GET_TRACE_COUNT(), 0);
  EXPECT_EQ(UTL_ERROR_GET_MESSAGE(), nullptr);
}

// The bad_alloc boundary reports the tracked heap's failure, or the module's
// own, with the caller's name and no trace of its own.
TEST_F(ErrorState, AllocationFailureAtTheBoundaryNamesTheCaller) {
  utlAllocFailed("dbCtKpxGenerateAtom");
  EXPECT_EQ(captureStream([](FILE *f) { UTL_ERROR_DUMP(f); }), "UTL-DMEM-ERROR-OUT_OF_MEMORY in dbCtKpxGenerateAtom\n");
  // No clear stands between the two calls, so this also shows that the second failure replaces the
  // first.
  utlAllocFailed("CtGetExtConn", UtlAllocSource{"DB_CT", "UNIQ", "FATAL"});
  EXPECT_EQ(captureStream([](FILE *f) { UTL_ERROR_DUMP(f); }), "DB_CT-UNIQ-FATAL-OUT_OF_MEMORY in CtGetExtConn\n");
}

}  // namespace
