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
//
// wrk's own cost for replies that end with the connection (the second
// connection it opens and drops leaves a TIME_WAIT on its side, and its
// port search grows with them) holds it at 400 % of the processors near
// 15k calls a second, whatever the server. The loader cases use a client
// of our own instead (this binary run again as a child process): each of
// its connections sends one request, reads to the end of the stream and
// closes, the same for both servers; besides the calls a second they give
// each server's processor time per call (ours: the process's own rusage,
// the loader being another process; nginx: its workers' scheduler times).
// The forum cases serve a domain seeded here: a discussion of 30 messages
// and a search over its panel.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/little_endian.h"
#include "core/resources.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "tables/domain5_table.h"
#include "tables/groupuser2_table.h"
#include "tables/members2_table.h"
#include "net/tcp.h"
#include "tables/schema_server.h"
#include "web/forum.h"
#include "web/http.h"
#include "web/parameters.h"
#include "web/slot_watch.h"
#include "web/tcp_service.h"
#include "web/visitor.h"
#include "web/web.h"

extern char** environ;

namespace {

// ---- The loader: one request per connection, read to the end, closed ----

struct loader_figures {
  uint64_t replies = 0;  // whole replies of the expected size
  uint64_t errors = 0;   // refused, broken, or of another size
};

// One thread's connections, each connect -> request -> read to the end ->
// close -> connect again, until the deadline.
void loader_thread(uint16_t port, const std::string& request, uint64_t expected, int connections,
                   std::chrono::steady_clock::time_point end, loader_figures& out) {
  struct call {
    int fd = -1;
    size_t sent = 0;
    uint64_t received = 0;
  };
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<call> calls(static_cast<size_t>(connections));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto open_call = [&](size_t i) {
    call& c = calls[i];
    c = call{};
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
      out.errors++;
      close(c.fd);
      c.fd = -1;
      return;
    }
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    e.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
  };
  auto end_call = [&](size_t i, bool whole) {
    call& c = calls[i];
    if (whole)
      out.replies++;
    else
      out.errors++;
    close(c.fd);
    c.fd = -1;
  };
  for (size_t i = 0; i < calls.size(); i++) open_call(i);
  std::vector<epoll_event> events(calls.size());
  std::vector<char> buffer(1 << 16);
  while (std::chrono::steady_clock::now() < end) {
    for (size_t i = 0; i < calls.size(); i++)
      if (calls[i].fd < 0) open_call(i);
    int n = epoll_wait(ep, events.data(), int(events.size()), 100);
    for (int k = 0; k < n; k++) {
      const size_t i = events[k].data.u64;
      call& c = calls[i];
      if (c.fd < 0) continue;
      if (c.sent < request.size()) {
        ssize_t w = send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += size_t(w);
        if (w < 0 && errno != EAGAIN) {
          end_call(i, false);
          continue;
        }
        if (c.sent == request.size()) {
          epoll_event e{};
          e.events = EPOLLIN | EPOLLRDHUP;
          e.data.u64 = i;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &e);
        }
      }
      for (;;) {
        ssize_t r = recv(c.fd, buffer.data(), buffer.size(), 0);
        if (r > 0) {
          c.received += uint64_t(r);
          continue;
        }
        if (r == 0) end_call(i, c.received == expected);
        else if (errno != EAGAIN) end_call(i, false);
        break;
      }
    }
  }
  for (call& c : calls)
    if (c.fd >= 0) close(c.fd);
  close(ep);
}

// The child's side: KEROVA_WEB_LOADER="port threads connections millis
// expected path" in the environment; the figures go to stdout.
[[noreturn]] void run_loader(const char* loader_args) {
  unsigned port = 0, threads = 0, connections = 0, millis = 0;
  unsigned long long expected = 0;
  char path[1024] = {};
  if (std::sscanf(loader_args, "%u %u %u %u %llu %1023s", &port, &threads, &connections, &millis, &expected,
                  path) != 6 ||
      threads == 0)
    _exit(2);
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  std::vector<loader_figures> figures(threads);
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; t++) {
    const int share = int(connections / threads + (t < connections % threads ? 1 : 0));
    running.emplace_back(loader_thread, uint16_t(port), std::cref(request), uint64_t(expected),
                         share, end, std::ref(figures[t]));
  }
  for (auto& t : running) t.join();
  loader_figures total;
  for (auto& f : figures) {
    total.replies += f.replies;
    total.errors += f.errors;
  }
  std::printf("replies %llu errors %llu\n", (unsigned long long)total.replies,
              (unsigned long long)total.errors);
  std::fflush(stdout);
  _exit(0);
}

// Runs before the benchmark library's main: in the child the loader runs
// and the process ends there.
const bool loader_child = [] {
  if (const char* loader_args = std::getenv("KEROVA_WEB_LOADER")) run_loader(loader_args);
  return false;
}();


// ---- The forum of the bench's domain ----

constexpr uint32_t FORUM_DOMAIN = 5;
constexpr uint32_t SEED_HANDLER = 511;  // a slot the service's first calls do not take

// A multipart form of the fields, as the POST router would hand it over.
struct seed_form {
  std::string file;
  http_request request;
  web_server_config config;
  explicit seed_form(const std::vector<std::pair<std::string, std::string>>& fields) {
    static int n = 0;
    file = "seed_form_" + std::to_string(n++) + ".post";
    std::string body;
    for (const auto& [name, value] : fields)
      body += "--SEEDSEPARATOR\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
              (name == "text" ? "; filename=\"blob\"" : "") + "\r\n\r\n" + value + "\r\n";
    body += "--SEEDSEPARATOR--\r\n";
    std::ofstream(file, std::ios::binary) << body;
    config.spool_folder = ".";
    request.kind = HTTP_MULTIPART;
    request.temp_file_name = file;
    request.config = &config;
    if (setup_part_list(file, config, request.parts) != 0) std::abort();
  }
  ~seed_form() { unlink(file.c_str()); }
};

// The domain, its owner (a member of rank 6), one open panel and a
// discussion of 30 messages whose texts the search finds.
void seed_forum() {
  namespace g2 = groupuser2_table;
  namespace row = web_user_row;
  db_transaction t;
  if (t.begin(server_database) != 0) std::abort();
  uint8_t d[domain5_table::row_size] = {};
  domain5_table::set_domain_id(d, FORUM_DOMAIN);
  d[domain5_table::settings + 6] = 6;  // the forum is open to everyone on the Internet
  const std::u16string name = u"Forest";
  for (size_t i = 0; i < name.size(); i++) store_u16(d + domain5_table::name.offset + 2 * i, name[i]);
  if (db_insert(server_tables[server_row::DOMAIN5], {d, sizeof d}) != 0) std::abort();
  uint8_t u[g2::row_size] = {};
  g2::set_user(u, 1);
  std::memset(u + g2::cookie.offset, 0x11, 16);
  std::memcpy(u + g2::expire.offset, "20991231", 8);
  u[row::logged_in] = 1;
  u[row::has_avatar] = 1;
  u[row::adult_ok] = 1;
  store_u32(u + row::language, 1);
  uint8_t signature[16];
  std::memset(signature, 'S', 16);
  std::memcpy(u + row::signature, signature, 16);
  const std::u16string owner = u"Owner";
  for (size_t i = 0; i < owner.size(); i++) store_u16(u + row::display_name + 2 * i, owner[i]);
  store_u32(u + row::trust_level, 10);
  if (db_insert(server_tables[server_row::GROUPUSER2], {u, sizeof u}) != 0) std::abort();
  uint8_t m[members2_table::row_size] = {};
  store_u32(m, FORUM_DOMAIN);
  std::memcpy(m + members2_table::signature.offset, signature, 16);
  m[members2_table::rank.offset] = 6;
  if (db_insert(server_tables[server_row::MEMBERS2], {m, sizeof m}) != 0) std::abort();

  clear_web_visitor(SEED_HANDLER);
  web_visitor& v = visitor_of(SEED_HANDLER);
  v.group_user = 1;
  v.language = 1;
  v.logged_in = 1;
  std::memcpy(v.signature, signature, 16);
  v.trust_level = 10;
  v.adult_ok = 1;
  v.has_avatar = 1;
  for (size_t i = 0; i < owner.size(); i++) v.display_name[i] = owner[i];
  std::memset(v.cookie, 0x11, 16);
  v.address[10] = v.address[11] = 0xFF;
  v.address[12] = 127;
  v.address[15] = 1;
  {
    seed_form f({{"name", "Talk"}, {"view", "6"}, {"post", "1"}});
    add_panel(SEED_HANDLER, FORUM_DOMAIN, f.request);
  }
  for (int i = 1; i <= 30; i++) {
    std::string text = "<p>Message " + std::to_string(i) +
                       ": the forest path past the old mill is open again, and the <b>bridge</b> over "
                       "the river holds. Bring boots, the ground is soft after the rain; we meet at "
                       "the mill at ten and walk to the lake by noon.</p>";
    seed_form f({{"subject", i == 1 ? "Walks in the forest" : ""}, {"bkcol", "#ffffff"}, {"text", text}});
    std::string reply;
    post_message(SEED_HANDLER, FORUM_DOMAIN, 1, i == 1 ? 0 : 1, f.request, reply);
    if (reply.empty()) std::abort();
  }
  if (t.commit() != 0) std::abort();
  clear_web_visitor(SEED_HANDLER);
}

struct web_bench_setup {
  std::string folder;
  uint16_t ours = 0;
  uint16_t nginx = 0;
  uint16_t nginx_same_reply = 0;  // 0 unless its replies carry no length
  pid_t nginx_pid = 0;
  bool have_wrk = false;
  tcp_service* service = nullptr;  // ours
};

// The pages: the style sheet (a static file), the portal, the statistics
// page, the discussion of 30 messages and a search of the forum. nginx
// serves each path's copy as a file of the path before the query.
const char* paths[] = {"/kerova3.css", "/default.html", "/statistics.html",
                       "/domain5/messages.html?a=4&p=1&d=1&m1=1&m2=30",
                       "/domain5/search.html?s=bridge+mill"};
constexpr int path_count = int(std::size(paths));
const char* page_kinds[] = {"static", "portal", "statistics", "forum_page", "forum_search"};

std::string file_of(const char* path) {
  std::string p = path;
  return p.substr(0, p.find('?'));
}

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

// One whole reply, header and body, as the loader reads it.
std::string fetch_reply(uint16_t port, const std::string& path) {
  return run_capture({"curl", "-s", "-i", "--raw", "--http1.1", "-H", "Connection: close",
                      "http://127.0.0.1:" + std::to_string(port) + path});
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
    seed_forum();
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
      mkdir((www + "/domain5").c_str(), 0755);
      for (const char* path : paths) {
        const std::string body = fetch_body(w.ours, path);
        std::ofstream(www + file_of(path), std::ios::binary) << body;
        chmod((www + file_of(path)).c_str(), 0644);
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
      for (const char* path : paths) {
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

// ---- Loader slices ----

double median_of(std::vector<double> v);

struct slice_figures {
  double rps = 0;
  double cpu_us_per_request = 0;
  uint64_t errors = 0;
};

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// nginx's processor time so far: its master's and its workers' scheduler
// times (nanoseconds, summed over their threads).
double nginx_cpu_seconds(pid_t master) {
  double total = 0;
  std::vector<pid_t> pids = {master};
  std::ifstream children("/proc/" + std::to_string(master) + "/task/" + std::to_string(master) +
                         "/children");
  for (pid_t c; children >> c;) pids.push_back(c);
  for (pid_t p : pids) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  return total;
}

// Runs the loader against the port for the slice; the server's processor
// time is ours (this process) or nginx's.
slice_figures loader_slice(uint16_t port, const char* path, uint64_t expected, int threads,
                           int connections, int millis, bool is_nginx) {
  const std::string loader_args = std::to_string(port) + " " + std::to_string(threads) + " " +
                           std::to_string(connections) + " " + std::to_string(millis) + " " +
                           std::to_string(expected) + " " + path;
  setenv("KEROVA_WEB_LOADER", loader_args.c_str(), 1);
  const double cpu0 = is_nginx ? nginx_cpu_seconds(setup().nginx_pid) : process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const std::string out = run_capture({"/proc/self/exe"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu1 = is_nginx ? nginx_cpu_seconds(setup().nginx_pid) : process_cpu_seconds();
  unsetenv("KEROVA_WEB_LOADER");
  unsigned long long replies = 0, errors = 0;
  slice_figures f;
  if (std::sscanf(out.c_str(), "replies %llu errors %llu", &replies, &errors) != 2 || replies == 0)
    return f;
  f.rps = double(replies) / (double(millis) / 1000.0);
  f.cpu_us_per_request = (cpu1 - cpu0) * 1e6 / double(replies);
  f.errors = errors;
  (void)seconds;
  return f;
}

// The size of a whole reply of the server to the path (the loader counts
// only replies of this size).
uint64_t reply_size(uint16_t port, const char* path) { return fetch_reply(port, path).size(); }

// Ours, nginx (with its length and its close) and nginx replying as ours
// does, in rounds whose order rotates; per server the median calls a second
// and processor time per call, and the medians of the per-round ratios.
void run_loader_interleaved(benchmark::State& state) {
  web_bench_setup& s = setup();
  if (s.nginx == 0) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  const int path = int(state.range(0)), connections = int(state.range(1));
  const uint16_t ports[3] = {s.ours, s.nginx, s.nginx_same_reply};
  const int servers = s.nginx_same_reply != 0 ? 3 : 2;
  uint64_t expected[3] = {};
  for (int k = 0; k < servers; k++) expected[k] = reply_size(ports[k], paths[path]);
  std::vector<double> rps[3], cpu[3], rps_ratio, cpu_ratio, same_rps_ratio, same_cpu_ratio;
  uint64_t errors[3] = {};
  for (auto _ : state) {
    for (int round = 0; round < 8; round++) {
      slice_figures got[3];
      for (int k = 0; k < servers; k++) {
        const int which = (round + k) % servers;
        got[which] = loader_slice(ports[which], paths[path], expected[which], 4, connections, 1000,
                                  which != 0);
        errors[which] += got[which].errors;
      }
      for (int k = 0; k < servers; k++)
        if (got[k].rps > 0) {
          rps[k].push_back(got[k].rps);
          cpu[k].push_back(got[k].cpu_us_per_request);
        }
      if (got[0].rps > 0 && got[1].rps > 0) {
        rps_ratio.push_back(got[0].rps / got[1].rps);
        cpu_ratio.push_back(got[0].cpu_us_per_request / got[1].cpu_us_per_request);
      }
      if (got[0].rps > 0 && got[2].rps > 0) {
        same_rps_ratio.push_back(got[0].rps / got[2].rps);
        same_cpu_ratio.push_back(got[0].cpu_us_per_request / got[2].cpu_us_per_request);
      }
    }
  }
  if (rps_ratio.empty()) {
    state.SkipWithError("the loader gave no figures");
    return;
  }
  state.counters["ours_rps"] = median_of(rps[0]);
  state.counters["nginx_rps"] = median_of(rps[1]);
  state.counters["ours_cpu_us"] = median_of(cpu[0]);
  state.counters["nginx_cpu_us"] = median_of(cpu[1]);
  state.counters["rps_ours_per_nginx"] = median_of(rps_ratio);
  state.counters["cpu_ours_per_nginx"] = median_of(cpu_ratio);
  if (!same_rps_ratio.empty()) {
    state.counters["rps_ours_per_same_reply"] = median_of(same_rps_ratio);
    state.counters["cpu_ours_per_same_reply"] = median_of(same_cpu_ratio);
  }
  state.counters["ours_errors"] = double(errors[0]);
  state.counters["nginx_errors"] = double(errors[1] + errors[2]);
  state.SetLabel(std::string(page_kinds[path]) + " " + paths[path]);
}

// Ours alone with 1..N loader connections (each served by a thread of its
// own): the calls a second as the busy web threads grow.
void run_loader_threads(benchmark::State& state) {
  web_bench_setup& s = setup();
  const int path = int(state.range(0)), connections = int(state.range(1));
  const uint64_t expected = reply_size(s.ours, paths[path]);
  std::vector<double> rps, cpu;
  uint64_t errors = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; round++) {
      slice_figures f = loader_slice(s.ours, paths[path], expected, std::min(connections, 8),
                                     connections, 1000, false);
      errors += f.errors;
      if (f.rps > 0) {
        rps.push_back(f.rps);
        cpu.push_back(f.cpu_us_per_request);
      }
    }
  }
  state.counters["ours_rps"] = median_of(rps);
  state.counters["ours_cpu_us"] = median_of(cpu);
  state.counters["ours_errors"] = double(errors);
  state.SetLabel(std::string(page_kinds[path]) + " connections " + std::to_string(connections));
}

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
  for (int path = 0; path < path_count; path++)
    benchmark::RegisterBenchmark("BM_web_loader", run_loader_interleaved)
        ->Args({path, 64})
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  for (int path : {1, 3, 4})
    for (int connections : {1, 2, 4, 8, 16, 32, 64})
      benchmark::RegisterBenchmark("BM_web_loader_threads", run_loader_threads)
          ->Args({path, connections})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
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
