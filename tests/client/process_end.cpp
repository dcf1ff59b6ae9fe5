// The client's channel threads wait on the process's transport for the life
// of the process, as in the program, which ends by _Exit once its databases
// are closed. A test process that started them ends the same way, after
// GoogleTest has written its results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
