// Two processes in network namespaces of the test's own, joined by a veth
// pair with addresses outside the private ranges; nftables in each
// namespace drops a share of the incoming datagrams and duplicates some of
// the outgoing ones. The client sends jobs on every channel; the server
// checks that each reliable channel's jobs arrive once, in order, with
// their SHA-256 intact, and that the lossy channels lose whole records
// only. Needs root and the ip and nft tools, else it is skipped. Each
// reliable channel carries 200,000 bytes of jobs, channel 5 (a ring of one
// record) too; the soak script raises that to 16 MB (KEROVA_NETNS_VOLUME
// bytes per channel), and the client prints each channel's time, the
// throughput and how many frames went again.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "jobs_link_util.h"

namespace {

constexpr uint16_t server_port = 13000;
const char* const server_text = "198.51.100.2";

// The jobs of channel ch for a run of volume bytes per reliable channel.
std::vector<std::vector<uint8_t>> namespace_jobs(uint32_t ch, uint32_t volume) {
  std::vector<std::vector<uint8_t>> jobs;
  std::mt19937 random(1000 + ch);
  if (CHANNEL_LOSSY[ch]) {
    for (uint32_t i = 0; i < 200; ++i)
      jobs.push_back(make_test_job(ch, i, 8 + random() % 500, false, 5));
    return jobs;
  }
  uint32_t bytes = 0;
  for (uint32_t i = 0; bytes < volume; ++i) {
    uint32_t size = 8 + random() % (ch == 5 ? 1000 : 20000);
    if (ch == 6 && i % 10 == 9) size = 200000;  // now and then a large one
    size = std::min<uint32_t>(size, CHANNEL_MAX_JOB_SIZE[ch]);
    jobs.push_back(make_test_job(ch, i, size, i % 3 == 0, 5));
    bytes += size;
  }
  return jobs;
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_nft(const std::string& ns, const std::string& rules) {
  const std::string file = "/tmp/kerova-nft-" + std::to_string(getpid()) + "-" + ns;
  FILE* f = fopen(file.c_str(), "w");
  if (!f) return -1;
  fputs(rules.c_str(), f);
  fclose(f);
  const int r = run({"ip", "netns", "exec", ns, "nft", "-f", file});
  unlink(file.c_str());
  return r;
}

struct namespaces {
  std::string a, b;
  bool ready = false;
  explicit namespaces(int loss_percent) {
    const std::string tag = std::to_string(getpid());
    a = "kerova-a-" + tag;
    b = "kerova-b-" + tag;
    const std::string va = "kva" + tag, vb = "kvb" + tag;
    if (run({"ip", "netns", "add", a}) != 0 || run({"ip", "netns", "add", b}) != 0) return;
    if (run({"ip", "link", "add", va, "type", "veth", "peer", "name", vb}) != 0) return;
    run({"ip", "link", "set", va, "netns", a});
    run({"ip", "link", "set", vb, "netns", b});
    run({"ip", "-n", a, "addr", "add", "198.51.100.1/24", "dev", va});
    run({"ip", "-n", b, "addr", "add", "198.51.100.2/24", "dev", vb});
    for (const auto& [ns, dev] : {std::pair{a, va}, std::pair{b, vb}}) {
      run({"ip", "-n", ns, "link", "set", dev, "up"});
      run({"ip", "-n", ns, "link", "set", "lo", "up"});
      const std::string rules =
          "table netdev kerova {\n"
          "  chain in { type filter hook ingress device " +
          dev +
          " priority 0;\n"
          "    meta l4proto udp numgen random mod 100 < " +
          std::to_string(loss_percent) +
          " drop\n  }\n"
          "  chain out { type filter hook egress device " +
          dev +
          " priority 0;\n"
          "    meta l4proto udp numgen random mod 100 < 2 dup to " +
          dev +
          "\n  }\n"
          "}\n";
      if (run_nft(ns, rules) != 0) return;
    }
    ready = true;
  }
  ~namespaces() {
    run({"ip", "netns", "del", a});
    run({"ip", "netns", "del", b});
  }
};

uint32_t env_number(const char* name, uint32_t fallback) {
  const char* v = getenv(name);
  return v ? uint32_t(strtoul(v, nullptr, 10)) : fallback;
}

// The two roles, run by the test below inside the namespaces.
TEST(JobsNamespacePeer, Server) {
  if (!getenv("KEROVA_NETNS_SERVER")) GTEST_SKIP() << "runs only inside the test's namespace";
  const uint32_t volume = env_number("KEROVA_NETNS_VOLUME", 0);
  trace_capture trace;
  net_temp_folder dir;
  net_transport t;
  ASSERT_EQ(open_transport(t, server_port, false, UDP_IPV4_ONLY, dir.path.c_str()), 0);
  ASSERT_EQ(start_net_thread(t), 0);
  std::vector<std::unique_ptr<job_collector>> readers;
  std::vector<std::vector<std::vector<uint8_t>>> expected(CHANNEL_COUNT);
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ++ch) {
    expected[ch] = namespace_jobs(ch, volume);
    // A channel waits while the lower ones go first: on a slow lossy link
    // that is minutes, and only a link standing still is a failure.
    readers.push_back(std::make_unique<job_collector>(t, ch, expected[ch].size(), false,
                                                      CHANNEL_LOSSY[ch] ? 5000 : 120000, nullptr,
                                                      !CHANNEL_LOSSY[ch]));
  }
  // The client gives a silent peer only 3.5 s, so it starts when this side listens.
  if (const char* ready = getenv("KEROVA_NETNS_READY")) fclose(fopen(ready, "w"));
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ++ch) {
    readers[ch]->join();
    const auto& got = readers[ch]->jobs;
    if (!CHANNEL_LOSSY[ch]) {
      if (got.size() != expected[ch].size())
        for (const std::string& l : trace.lines())
          if (l.find("retransmitting") == std::string::npos &&
              l.find("gap frame") == std::string::npos)
            printf("trace: %s\n", l.c_str());
      ASSERT_EQ(got.size(), expected[ch].size()) << "channel " << ch;
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(sha256_of(got[i]), sha256_of(expected[ch][i]))
            << "channel " << ch << " job " << i;
    } else {
      int64_t last = -1;
      for (const auto& job : got) {
        const uint32_t index = load_u32(job.data() + 4);
        ASSERT_LT(index, expected[ch].size());
        ASSERT_GT(int64_t(index), last);
        ASSERT_EQ(job, expected[ch][index]);
        last = index;
      }
      printf("channel %u: %zu of %zu lossy jobs\n", ch, got.size(), expected[ch].size());
      const channel_state& cs = t.connections[0].channels[ch];
      printf("  R=%u Q=%u nre=%u una=%u next=%u write=%u\n", cs.received_offset.load(),
             cs.read_offset.load(), cs.next_record_end.load(), cs.una.load(), cs.next_send.load(),
             cs.write_offset.load());
    }
  }
  printf("throughput level %u\n", t.throughput_level);
  // Go on answering until the client has heard every acknowledgement.
  const char* stop = getenv("KEROVA_NETNS_STOP");
  for (int i = 0; stop && i < 6000 && access(stop, F_OK) != 0; ++i) usleep(50000);
}

TEST(JobsNamespacePeer, Client) {
  if (!getenv("KEROVA_NETNS_CLIENT")) GTEST_SKIP() << "runs only inside the test's namespace";
  const uint32_t volume = env_number("KEROVA_NETNS_VOLUME", 0);
  net_temp_folder dir;
  net_transport t;
  ASSERT_EQ(open_transport(t, 0, true, UDP_IPV4_ONLY, dir.path.c_str()), 0);
  ASSERT_EQ(start_net_thread(t), 0);
  const int s = open_connection(t, make_ipv4_address(198, 51, 100, 2, server_port));
  ASSERT_EQ(s, 0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> writers;
  uint64_t total = 0;
  uint64_t bytes[CHANNEL_COUNT] = {};
  double drained_at[CHANNEL_COUNT] = {};
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ++ch) {
    for (const auto& j : namespace_jobs(ch, volume)) bytes[ch] += j.size();
    total += bytes[ch];
    writers.emplace_back([&t, ch, volume, start, &drained_at] {
      for (const auto& job : namespace_jobs(ch, volume)) {
        if (CHANNEL_LOSSY[ch]) {
          // The next record waits until the sender has taken the last one.
          if (!wait_until([&] { return channel_all_sent(t, 0, ch); })) {
            ADD_FAILURE() << "channel " << ch << " never sent its queue";
            return;
          }
          bool room;
          {
            checked_lock g(t.channels[ch].put_lock);
            room = outgoing_room(t.connections[0].channels[ch], int(ch)) >= 600;
          }
          if (room) put_job(t, ch, 0, job);
        } else if (!put_job_paced(t, ch, 0, job, 120000)) {
          // Where the stream stood tells a stall from a slow link.
          const channel_state& cs = t.connections[0].channels[ch];
          ADD_FAILURE() << "channel " << ch << ": no room, the link stood still for 120 s; una="
                        << cs.una.load() << " next=" << cs.next_send.load()
                        << " write=" << cs.write_offset.load()
                        << " window=" << t.connections[0].window
                        << " srtt=" << t.connections[0].srtt;
          return;
        }
      }
      // The channel's figures: when the peer had acknowledged all of it.
      const channel_state& cs = t.connections[0].channels[ch];
      while (!CHANNEL_LOSSY[ch] && t.registered[0] && cs.una.load() != cs.write_offset.load())
        usleep(10000);
      drained_at[ch] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (std::thread& w : writers) w.join();
  // Done when the peer has acknowledged everything (or the session ended).
  for (;;) {
    bool drained = true;
    for (const channel_state& cs : t.connections[0].channels)
      if (!CHANNEL_LOSSY[&cs - t.connections[0].channels] &&
          cs.una.load() != cs.write_offset.load())
        drained = false;
    if (drained || !t.registered[0]) break;
    usleep(10000);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(t.registered[0]);
  for (int ch = 0; ch < 2; ++ch) {
    const channel_state& cs = t.connections[0].channels[ch];
    printf("client ch%d una=%u next=%u ready=%u write=%u R=%u\n", ch, cs.una.load(),
           cs.next_send.load(), cs.ready_end.load(), cs.write_offset.load(),
           cs.received_offset.load());
  }
  for (uint32_t ch = 0; ch < uint32_t(CHANNEL_COUNT); ++ch)
    if (!CHANNEL_LOSSY[ch])
      printf("channel %u: %.1f MB acknowledged after %.1f s\n", ch, double(bytes[ch]) / 1e6,
             drained_at[ch]);
  const uint64_t frames = t.data_frames_sent.load(), again = t.frames_sent_again.load();
  printf("%.1f MB of jobs in %.1f s: %.1f KB/s, level %u; %llu data frames, %llu of them the "
         "frame at una again (%.1f %%)\n",
         double(total) / 1e6, seconds, double(total) / 1e3 / seconds, t.throughput_level,
         static_cast<unsigned long long>(frames), static_cast<unsigned long long>(again),
         frames ? 100.0 * double(again) / double(frames) : 0.0);
  printf("%llu time-outs went back to una\n",
         static_cast<unsigned long long>(t.retransmit_time_outs.load()));
}

class JobsAcrossNamespaces : public ::testing::TestWithParam<int> {};

TEST_P(JobsAcrossNamespaces, EveryJobOnceInOrderIntact) {
  if (geteuid() != 0 || run({"ip", "-V"}) != 0 || run({"nft", "--version"}) != 0)
    GTEST_SKIP() << "needs root, ip and nft";
  const int loss = GetParam();
  namespaces ns(loss);
  if (!ns.ready) GTEST_SKIP() << "network namespaces are not available here";
  const uint32_t volume = env_number("KEROVA_NETNS_VOLUME", 200000);
  const std::string volume_env = "KEROVA_NETNS_VOLUME=" + std::to_string(volume);
  net_temp_folder dir;
  const std::string stop_file = dir / "stop";
  const std::string stop_env = "KEROVA_NETNS_STOP=" + stop_file;
  const std::string ready_file = dir / "ready";
  const std::string ready_env = "KEROVA_NETNS_READY=" + ready_file;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto spawn_role = [&](const std::string& ns_name, const char* role_env, const char* filter) {
    std::vector<std::string> args = {"ip",       "netns",  "exec",    ns_name, "env", role_env,
                                     volume_env, stop_env, ready_env, self,    filter};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ);
    return pid;
  };
  const pid_t server =
      spawn_role(ns.b, "KEROVA_NETNS_SERVER=1", "--gtest_filter=JobsNamespacePeer.Server");
  for (int i = 0; i < 3000 && access(ready_file.c_str(), F_OK) != 0; ++i) usleep(10000);
  const pid_t client =
      spawn_role(ns.a, "KEROVA_NETNS_CLIENT=1", "--gtest_filter=JobsNamespacePeer.Client");
  ASSERT_GT(server, 0);
  ASSERT_GT(client, 0);
  int client_status = 0, server_status = 0;
  EXPECT_EQ(waitpid(client, &client_status, 0), client);
  fclose(fopen(stop_file.c_str(), "w"));
  ASSERT_EQ(waitpid(server, &server_status, 0), server);
  EXPECT_TRUE(WIFEXITED(client_status) && WEXITSTATUS(client_status) == 0);
  EXPECT_TRUE(WIFEXITED(server_status) && WEXITSTATUS(server_status) == 0);
}

INSTANTIATE_TEST_SUITE_P(Loss, JobsAcrossNamespaces, ::testing::Values(5, 20),
                         [](const auto& info) { return "Percent" + std::to_string(info.param); });

}  // namespace
