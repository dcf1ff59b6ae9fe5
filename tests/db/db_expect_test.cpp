// The one error policy: the trace line of a failed call, the answers
// db_expect lets through, and the stop of everything else.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/fatal.h"
#include "db/db_expect.h"
#include "db/transaction_guard.h"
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

// The guard's stops trace what the handlers' own db_expect lines traced.
using GuardStopDeathTest = scratch_folder_test;

struct guard_stop_case {
  const char* step;
  void (*run)();
  const char* line;  // the trace line, without its line feed
};

constexpr int bad_handle = 16 * 256;

const guard_stop_case guard_stop_cases[] = {
    {"begin under a name",
     [] {
       db_transaction t;
       t.begin_or_stop(bad_handle, "treat_request_move_object()");
     },
     "error: treat_request_move_object() : db_begin_transaction() returned -206"},
    {"begin under a whole text",
     [] {
       db_transaction t;
       t.begin_or_stop(bad_handle, traced_as{"periodic_cleanup_cache() : begin"});
     },
     "error: periodic_cleanup_cache() : begin returned -206"},
    {"a name is no format",
     [] {
       db_transaction t;
       t.begin_or_stop(bad_handle, "100% %s");
     },
     "error: 100% %s : db_begin_transaction() returned -206"},
    {"commit under a name",
     [] {
       db_transaction t;
       t.commit_or_stop("cnet6");
     },
     "error: cnet6 : db_end_transaction() returned -209"},
    {"commit under a whole text",
     [] {
       db_transaction t;
       t.commit_or_stop(traced_as{"ensure_texture_parameter()"});
     },
     "error: ensure_texture_parameter() returned -209"},
    {"begin or join",
     [] {
       db_transaction t;
       t.begin_or_join(bad_handle, "leave_world()");
     },
     "error: leave_world() : db_begin_transaction() returned -206"},
    {"give way under a name",
     [] {
       db_transaction t;
       t.give_way_or_stop("treat_request_get_lag_info()");
     },
     "error: treat_request_get_lag_info() : db_end_transaction() returned -209"},
    {"give way under whole texts",
     [] {
       db_transaction t;
       t.give_way_or_stop(traced_as{"load_area_objects_from_cache() : end"},
                          traced_as{"load_area_objects_from_cache() : begin"});
     },
     "error: load_area_objects_from_cache() : end returned -209"},
    {"give way with a step outside",
     [] {
       db_transaction t;
       t.give_way_or_stop("search_domain()", 100, [] { trace_printf("info: never\n"); });
     },
     "error: search_domain() : db_end_transaction() returned -209"},
};

TEST_F(GuardStopDeathTest, TracesTheStepAndItsCodeThenStops) {
  // Forked, so the child's trace lands in this test's file.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const guard_stop_case& c : guard_stop_cases) {
    SCOPED_TRACE(c.step);
    size_t before = trace_text().size();
    EXPECT_DEATH(c.run(), "check failed: ");
    EXPECT_EQ(trace_text().substr(before), std::string(c.line) + "\n");
  }
}

TEST(GuardHookDeathTest, TheFailingCodeIsShownBeforeTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    db_transaction t([](int code) { fprintf(stderr, "before stop %d\n", code); });
    t.begin_or_stop(bad_handle, "upload");
  };
  EXPECT_DEATH(run(), "before stop -206\n(.|\n)*check failed: upload : "
                      "db_begin_transaction\\(\\) returned -206");
}

TEST(FailedCallDeathTest, AStartThatCannotGoOnExitsWith255) {
  EXPECT_EXIT(exit_start_failed(), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(START_FAILED_STATUS, 255);
}

}  // namespace
