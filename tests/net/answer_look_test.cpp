// The looks for a peer's answer: echoed jobs between two linked transports
// all come back whole while their network threads look after each send,
// and once the peer falls silent (the relay between them stops) nothing
// goes on looking for its answer.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>

#include "jobs_link_util.h"

namespace {

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TEST(AnswerLooks, EchoedJobsComeBackAndTransportsAtRestUseNoProcessor) {
  test_transport server{UDP_BOTH, false}, client{UDP_BOTH, true};
  server.t->throughput_level = client.t->throughput_level = 18;
  ASSERT_EQ(start_net_thread(*server.t), 0);
  ASSERT_EQ(start_net_thread(*client.t), 0);
  lossy_relay relay(server.port(false), 0, 0, 0);
  const int session = open_connection(*client.t, relay.address());
  ASSERT_GE(session, 0);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    while (!stop.load()) {
      int32_t s;
      std::vector<uint8_t> job;
      if (get_job(*server.t, 6, s, job, 50) == GET_JOB_JOB) put_job(*server.t, 6, uint32_t(s), job);
    }
  });
  constexpr uint32_t trips = 300;
  uint32_t back = 0;
  for (uint32_t i = 0; i < trips; ++i) {
    const std::vector<uint8_t> job = make_test_job(6, i, i % 2 ? 1024 : 40, false);
    put_job(*client.t, 6, uint32_t(session), job);
    int32_t s;
    std::vector<uint8_t> answer;
    if (get_job(*client.t, 6, s, answer, 30000) != GET_JOB_JOB) break;
    if (answer != job) break;
    ++back;
  }
  EXPECT_EQ(back, trips);
  stop = true;
  echo.join();
  // The peer falls silent with a job of ours unanswered: the client resends
  // it now and then, and looks a moment after each send at most. A look
  // that went on without an answer would spin through most of this window.
  relay.stop = true;
  put_job(*client.t, 6, uint32_t(session), make_test_job(6, trips, 1024, false));
  const auto rest_start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double cpu = process_cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - rest_start).count();
  EXPECT_LT(cpu, 0.25 * wall) << "processor time " << cpu << " s in " << wall << " s at rest";
}

}  // namespace
