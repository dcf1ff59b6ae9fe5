// The one error policy: the trace line of a failed call, the answers
// db_expect lets through, and the stop of everything else.
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "db/db_expect.h"
#include "schema_test_util.h"

namespace {

using FailedCall = scratch_folder_test;

TEST_F(FailedCall, TraceLineIsTheSystemsOwnText) {
  EXPECT_EQ(trace_failed_call(-238, "load_areas() : db_retrieve()"), -238);
  EXPECT_EQ(trace_failed_call(-227, "db_open_table(%s)", "SN"), -227);
  // A what text is formatted only through its arguments: a '%' in a name passed as one stays.
  EXPECT_EQ(trace_failed_call(-1, "%s", "100% full"), -1);
  EXPECT_EQ(trace_text(),
            "error: load_areas() : db_retrieve() returned -238\n"
            "error: db_open_table(SN) returned -227\n"
            "error: 100% full returned -1\n");
}

TEST_F(FailedCall, DbExpectLetsResultsAndAcceptedCodesThrough) {
  struct row {
    int result, accepted, accepted2;
  } rows[] = {{0, 0, 0}, {7, 0, 0}, {-238, -238, 0}, {-231, -238, -231}};
  for (const row& r : rows) EXPECT_EQ(db_expect(r.result, "x", r.accepted, r.accepted2), r.result);
  EXPECT_TRUE(db_found(0, "x"));
  EXPECT_FALSE(db_found(db_err_no_record, "x"));
  EXPECT_EQ(trace_text(), "") << "nothing traced for an answer";
}

TEST(FailedCallDeathTest, AnythingElseStopsWithTheCallAndItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(db_expect(-250, "end_session() : db_update(SIGNATURE2)"),
               "check failed: end_session\\(\\) : db_update\\(SIGNATURE2\\) returned -250");
  EXPECT_DEATH(db_expect(-231, "x", db_err_no_record), "check failed: x returned -231");
  EXPECT_DEATH(db_found(-206, "y"), "check failed: y returned -206");
  EXPECT_DEATH(fatal_failed_call(-2, "open_server_database()"),
               "open_server_database\\(\\) returned -2");
  EXPECT_DEATH(fatal_check(false, "an invariant"), "check failed: an invariant");
}

TEST(FailedCallDeathTest, AStartThatCannotGoOnExitsWith255) {
  EXPECT_EXIT(exit_start_failed(), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(START_FAILED_STATUS, 255);
}

}  // namespace
