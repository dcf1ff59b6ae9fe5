// The web server next to nginx in the same run: wrk (Connection: close,
// loopback, a bounded number of connections and threads) against the style
// sheet, the portal and the statistics page of our server, and against
// nginx serving the same bytes as files. Each case reports the requests per
// second wrk measured; the nginx cases are the peer to hold ours against.
// The interleaved cases alternate the two in one-second slices and report
// the median ratio of each round, for a machine whose speed swings.
// Our replies end with the connection (no Content-Length): after each one
// wrk reconnects twice (once on the message's end, once more on the end of
// the stream), so ours accepts an empty call for every request it serves,
// where nginx's replies cost one connection each. A second nginx server
// sends the same files framed as ours are (no length, no chunks: the end of
// the body is the end of the connection), so that the interleaved cases
// also show ours against nginx giving wrk the same kind of reply.
// Cases are skipped (with a message) when wrk or nginx is not installed.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/resources.h"
#include "db/db.h"
#include "net/tcp.h"
#include "tables/schema_server.h"
#include "web/http.h"
#include "web/slot_watch.h"
#include "web/tcp_service.h"
#include "web/web.h"

extern char** environ;

namespace {

struct web_bench_setup {
  std::string folder;
  uint16_t ours = 0;
  uint16_t nginx = 0;
  uint16_t nginx_same_reply = 0;  // 0 unless its replies carry no length
  pid_t nginx_pid = 0;
  bool have_wrk = false;
  tcp_service* service = nullptr;  // ours
};

uint16_t free_port(uint16_t from) {
  for (uint16_t p = from;; p++) {
    tcp_server probe{};
    if (TCP_create_server(probe, p, TCP_BOTH) != 0) continue;
    TCP_close_server(probe);
    return p;
  }
}

// Runs the program, waits for it, and returns what it wrote to stdout.
std::string run_capture(std::vector<std::string> args) {
  int out[2];
  if (pipe(out) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (r == 0 && (n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  if (r == 0) waitpid(pid, nullptr, 0);
  return text;
}

bool installed(const char* program) {
  return !run_capture({"sh", "-c", std::string("command -v ") + program}).empty();
}

// One page of our server, as a browser gets it (body only).
std::string fetch_body(uint16_t port, const std::string& path) {
  std::string reply = run_capture({"curl", "-s", "--http1.1", "http://127.0.0.1:" + std::to_string(port) + path});
  return reply;
}

web_bench_setup& setup() {
  static web_bench_setup s = [] {
    web_bench_setup w;
    char folder[] = "/tmp/kerova_web_bench_XXXXXX";
    w.folder = mkdtemp(folder);
    if (chdir(w.folder.c_str()) != 0) std::abort();
    if (open_server_database("bench_web.db") != 0) std::abort();
    web_server_hooks hooks;
    hooks.udp_port = 13000;
    set_web_server_hooks(hooks);
    fill_web_server_config();
    w.ours = free_port(uint16_t(30000 + getpid() % 10000));
    // wrk's connections all come from loopback, as a reverse proxy's would:
    // trusted, or the per-address share would hold the load to 32 calls.
    set_web_trusted_addresses_for_tests("127.0.0.1");
    int started = 0;
    w.service = start_tcp_service(w.ours, on_web_connection, WEB_SLOTS, TCP_BOTH,
                                  &web_trace_switch, started);
    if (!w.service) std::abort();
    // The service's threads use the database: they end and are joined before
    // it closes, and both before the static state goes at the exit.
    std::atexit([] {
      stop_tcp_service(setup().service);
      setup().service = nullptr;
      (void)close_server_database();
    });
    w.have_wrk = installed("wrk");
    if (installed("nginx")) {
      // nginx's workers run as another user: the pages lie in a folder of
      // their own that they may read, apart from the database.
      char public_folder[] = "/tmp/kerova_web_bench_www_XXXXXX";
      const std::string www = mkdtemp(public_folder);
      chmod(www.c_str(), 0755);
      mkdir((w.folder + "/logs").c_str(), 0700);
      for (const char* path : {"/kerova3.css", "/default.html", "/statistics.html"}) {
        std::ofstream(www + path, std::ios::binary) << fetch_body(w.ours, path);
        chmod((www + path).c_str(), 0644);
      }
      w.nginx = free_port(uint16_t(w.ours + 1));
      const uint16_t same = free_port(uint16_t(w.nginx + 1));
      bool same_ok = true;
      // The second server: the include filter drops the length and chunks
      // are off, so the connection's end ends each reply.
      std::ofstream(w.folder + "/nginx.conf")
          << "worker_processes 4;\npid " << w.folder << "/nginx.pid;\nerror_log " << w.folder
          << "/logs/error.log;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
          << " keepalive_timeout 0;\n types { text/css css; text/html html; }\n server {\n  listen 127.0.0.1:"
          << w.nginx << ";\n  root " << www << ";\n }\n server {\n  listen 127.0.0.1:" << same
          << ";\n  root " << www << ";\n  ssi on;\n  ssi_types *;\n"
          << "  chunked_transfer_encoding off;\n }\n}\n";
      std::vector<std::string> args = {"nginx", "-p", w.folder, "-c", w.folder + "/nginx.conf", "-g",
                                       "daemon off;"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&w.nginx_pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) w.nginx_pid = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Both must give the very pages ours gives, or their figures mean
      // nothing (an error page is cheaper than a page).
      for (const char* path : {"/kerova3.css", "/default.html", "/statistics.html"}) {
        const std::string ours = fetch_body(w.ours, path);
        if (fetch_body(w.nginx, path) != ours) {
          std::fprintf(stderr, "nginx does not serve %s as ours does: nginx cases skipped\n", path);
          w.nginx = 0;
        }
        if (fetch_body(same, path) != ours) same_ok = false;
      }
      const std::string head = run_capture(
          {"curl", "-s", "-D", "-", "-o", "/dev/null", "--http1.1",
           "http://127.0.0.1:" + std::to_string(same) + "/kerova3.css"});
      if (same_ok && head.rfind("HTTP/1.1 200", 0) == 0 &&
          head.find("Content-Length") == std::string::npos &&
          head.find("Transfer-Encoding") == std::string::npos)
        w.nginx_same_reply = same;
      else
        std::fprintf(stderr, "nginx cannot reply without a length: its cases are left out\n");
      std::atexit([] {
        if (setup().nginx_pid > 0) {
          kill(setup().nginx_pid, SIGTERM);
          waitpid(setup().nginx_pid, nullptr, 0);
        }
      });
    }
    return w;
  }();
  return s;
}

const char* paths[] = {"/kerova3.css", "/default.html", "/statistics.html"};

void run_wrk(benchmark::State& state, bool nginx) {
  web_bench_setup& s = setup();
  uint16_t port = nginx ? s.nginx : s.ours;
  if (!s.have_wrk || port == 0) {
    state.SkipWithError(nginx ? "wrk or nginx is not installed" : "wrk is not installed");
    return;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + paths[state.range(0)];
  std::string connections = std::to_string(state.range(1));
  double rps = 0;
  for (auto _ : state) {
    std::string out = run_capture({"wrk", "-t4", "-c" + connections, "-d2s", "-H", "Connection: close", url});
    const char* at = std::strstr(out.c_str(), "Requests/sec:");
    if (at) rps = std::atof(at + 13);
  }
  state.counters["requests_per_second"] = rps;
  state.SetLabel(paths[state.range(0)]);
}

// One wrk slice: its requests per second (0 when wrk said nothing).
double wrk_slice(uint16_t port, int path, int connections, const char* seconds) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + paths[path];
  std::string out = run_capture({"wrk", "-t4", "-c" + std::to_string(connections),
                                 std::string("-d") + seconds, "-H", "Connection: close", url});
  const char* at = std::strstr(out.c_str(), "Requests/sec:");
  return at ? std::atof(at + 13) : 0;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ours and nginx alternated in short slices (the order swapped each round),
// so that a machine whose speed swings from one second to the next treats
// both alike: the median of the per-round ratios, with its range.
void run_wrk_interleaved(benchmark::State& state) {
  web_bench_setup& s = setup();
  if (!s.have_wrk || s.nginx == 0) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  const int path = int(state.range(0)), connections = int(state.range(1));
  // The servers of a round, in an order that rotates: ours, nginx, and
  // nginx replying as ours does (when it could be set up).
  const uint16_t ports[3] = {s.ours, s.nginx, s.nginx_same_reply};
  const int servers = s.nginx_same_reply != 0 ? 3 : 2;
  std::vector<double> ratios, same_ratios, rps[3];
  for (auto _ : state) {
    for (int round = 0; round < 8; round++) {
      double got[3] = {};
      for (int k = 0; k < servers; k++) {
        const int which = (round + k) % servers;
        got[which] = wrk_slice(ports[which], path, connections, "1s");
      }
      if (got[0] > 0 && got[1] > 0) ratios.push_back(got[0] / got[1]);
      if (got[0] > 0 && got[2] > 0) same_ratios.push_back(got[0] / got[2]);
      for (int k = 0; k < servers; k++)
        if (got[k] > 0) rps[k].push_back(got[k]);
    }
  }
  if (ratios.empty()) {
    state.SkipWithError("wrk gave no figures");
    return;
  }
  state.counters["ours_per_nginx"] = median_of(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ours_rps"] = median_of(rps[0]);
  state.counters["nginx_rps"] = median_of(rps[1]);
  if (!same_ratios.empty()) {
    state.counters["ours_per_nginx_same_reply"] = median_of(same_ratios);
    state.counters["same_reply_min"] = *std::min_element(same_ratios.begin(), same_ratios.end());
    state.counters["same_reply_max"] = *std::max_element(same_ratios.begin(), same_ratios.end());
    state.counters["nginx_same_reply_rps"] = median_of(rps[2]);
  }
  state.SetLabel(paths[path]);
}

// Each case runs ours and then nginx, one right after the other, so that
// both see the same load on a shared machine.
int register_cases() {
  for (int path = 0; path < 3; path++)
    for (int connections : {64, 256, 512})
      for (bool nginx : {false, true}) {
        benchmark::RegisterBenchmark(nginx ? "BM_web_nginx" : "BM_web_kerova", run_wrk, nginx)
            ->Args({path, connections})
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
  for (int path = 0; path < 3; path++)
    for (int connections : {64, 256, 512})
      benchmark::RegisterBenchmark("BM_web_interleaved", run_wrk_interleaved)
          ->Args({path, connections})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  return 0;
}

const int registered = register_cases();

}  // namespace
