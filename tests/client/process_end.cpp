// The client's channel threads wait on the process's transport for the life
// of the process, as in the program, which ends by _Exit once its databases
// are closed. A test process that started them ends the same way, after
// GoogleTest has written its results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The early end skips the sanitizer's report at exit, so a race stops the
// test at once instead.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "halt_on_error=1"; }
#endif

namespace {

class end_like_the_client : public ::testing::Environment {
 public:
  void TearDown() override {
    std::fflush(nullptr);
    std::_Exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
  }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new end_like_the_client);

}  // namespace
