#include "test_client.h"

#include "net/login_jobs.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/os_services.h"
#include "core/settings.h"
#include "db/block_hook.h"
#include "db/db.h"
#include "db/db_file.h"
#include "net/connections.h"
#include "tests/platform/run_program.h"
#include "net/crypto/rsa.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/login_jobs.h"
#include "net/jobs.h"
#include "net/login_crypto.h"
#include "net/transport.h"
#include "server/db_util.h"
#include "server/server_database_link.h"
#include "tables/area_quotas_table.h"
#include "tables/members2_table.h"

extern char** environ;

namespace {

std::mutex key_lock;
std::map<int, std::unique_ptr<test_user_key>> keys;

std::string read_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A server port in 14000..15999, different for each call of this process.
uint16_t free_port() {
  static std::atomic<uint32_t> next{0};
  return reserve_test_port(14000, 2000, 0, next);
}

}  // namespace

uint16_t reserve_test_port(uint16_t lowest, uint16_t count, uint16_t avoid,
                           std::atomic<uint32_t>& next) {
  for (uint32_t attempt = 0; attempt < count; attempt++) {
    uint16_t p = uint16_t(lowest + (uint32_t(getpid()) * 37 + next++ * 11) % count);
    if (p == avoid) continue;
    const int lock = claim_test_port(p);
    if (lock < 0) continue;
    bool ok = true;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      const int fd = bind_dual_stack(type, p);
      ok = ok && fd >= 0;
      if (fd >= 0) close(fd);
    }
    if (ok) return p;  // the lock stays held until this process ends
    close(lock);
  }
  return 0;
}

const test_user_key& test_key(int index) {
  {
    std::lock_guard<std::mutex> g(key_lock);
    auto it = keys.find(index);
    if (it != keys.end()) return *it->second;
  }
  // Made outside the lock, so that threads can make keys side by side; the
  // first one stored wins.
  auto made = std::make_unique<test_user_key>();
  rsa_public_key pub;
  rsa_private_key priv;
  if (make_rsa_key_pair(1024, pub, priv) != 0) std::abort();
  store_rsa_public_key(pub, made->public_key);
  store_rsa_private_key(pub, priv, made->private_key);
  uint8_t digest[32];
  sha256_context c;
  sha256_init(c);
  sha256_update(c, {made->public_key, 260});
  sha256_final(c, digest);
  std::memcpy(made->signature, digest, 16);
  std::lock_guard<std::mutex> g(key_lock);
  auto& slot = keys[index];
  if (!slot) slot = std::move(made);
  return *slot;
}

std::vector<uint8_t> make_client_login(uint16_t version, const uint8_t signature[16],
                                       bool variant_32bit) {
  client_login_request r{};
  r.type = variant_32bit ? REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION : REQUEST_TYPE_CLIENT_LOGIN;
  r.version = version;
  std::memcpy(r.user_signature, signature, 16);
  std::vector<uint8_t> job(CLIENT_LOGIN_SIZE, 0);
  build_client_login(r, std::span<uint8_t, CLIENT_LOGIN_SIZE>(job.data(), CLIENT_LOGIN_SIZE));
  return job;
}

std::vector<uint8_t> make_public_key_request(const test_user_key& key, uint32_t extra,
                                             uint8_t appearance_kind) {
  public_key_request r{};
  std::memcpy(r.public_key, key.public_key, 260);
  r.extra = extra;
  r.appearance_kind = appearance_kind;
  std::vector<uint8_t> job(PUBLIC_KEY_REQUEST_SIZE, 0);
  build_public_key_request(
      r, std::span<uint8_t, PUBLIC_KEY_REQUEST_SIZE>(job.data(), PUBLIC_KEY_REQUEST_SIZE));
  return job;
}

std::vector<uint8_t> make_login_response(const login_answer& a) {
  std::vector<uint8_t> job(592, 0);
  uint8_t* j = job.data();
  store_u32(j, REQUEST_TYPE_RESPONSE);
  for (size_t i = 0; i < a.wanted_name.size() && i < 24; i++)
    store_u16(j + 4 + 2 * i, a.wanted_name[i]);
  std::memcpy(j + 52, a.link_path.data(), std::min<size_t>(a.link_path.size(), 16));
  std::memcpy(j + 68, a.new_token, 16);
  j[84] = a.token_number;
  j[85] = a.record_byte;
  j[86] = a.sandbox;
  j[87] = a.over_21;
  store_u32(j + 88, a.experience);
  std::memcpy(j + 92, a.address_text.data(), std::min<size_t>(a.address_text.size(), 255));
  store_u16(j + 348, a.address_port);
  std::memcpy(j + 350, a.server_address.ip, 16);
  store_u16(j + 366, a.server_address.port);
  std::memcpy(j + 368, a.machine_identifier, 16);
  store_u32(j + 384, a.voice_setting);
  std::memcpy(j + 388, a.privileged_tokens, 128);
  std::memcpy(j + 524, a.computer.data(), std::min<size_t>(a.computer.size(), 16));
  std::memcpy(j + 540, a.account.data(), std::min<size_t>(a.account.size(), 16));
  std::memcpy(j + 556, a.home_servers, 32);
  j[588] = a.client_kind;
  store_u16(j + 590, a.minor_version);
  return job;
}

test_client::test_client(bool start_now) : transport_(std::make_unique<net_transport>()) {
  // The transport's cache file lives in memory where the machine has a
  // memory file system: on a disk that other work keeps busy, a fault on a
  // page of the mapped file under writeback held the test's thread for
  // seconds (a crowd's replies then timed the disk, not the server).
  char in_memory[] = "/dev/shm/kerova-test-client-XXXXXX";
  char pattern[] = "/tmp/kerova-test-client-XXXXXX";
  if (mkdtemp(in_memory))
    folder_ = in_memory;
  else if (mkdtemp(pattern))
    folder_ = pattern;
  if (open_transport(*transport_, 0, false, UDP_IPV4_ONLY, folder_.c_str()) != 0) std::abort();
  transport_->throughput_level = 18;  // loopback: no pacing to wait for
  if (start_now) start_net_thread();
}

void test_client::start_net_thread() {
  if (::start_net_thread(*transport_) != 0) std::abort();
}

test_client::~test_client() {
  transport_.reset();
  if (!folder_.empty()) {
    std::string cmd = "rm -rf '" + folder_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

bool test_client::connect(uint16_t port) {
  session_ = open_connection(*transport_, make_ipv4_address(127, 0, 0, 1, port));
  wake_net_thread(transport_->endpoint);
  return session_ >= 0;
}

void test_client::send(uint8_t channel, std::span<const uint8_t> job) {
  put_job(*transport_, channel, uint32_t(session_), job);
}

std::vector<uint8_t> test_client::receive(uint8_t channel, int time_out_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       until - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return {};
    int32_t s = -1;
    std::vector<uint8_t> job;
    int r = get_job(*transport_, channel, s, job, left);
    if (r == GET_JOB_TIME_OUT) return {};
    if (s != session_) continue;
    if (r == GET_JOB_DISCONNECTING || r == GET_JOB_CLOSED) {
      ended_ = true;
      return {};
    }
    if (r == GET_JOB_JOB) return job;
  }
}

std::vector<uint8_t> test_client::receive_type(uint8_t channel, uint32_t type, int time_out_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       until - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0 || ended_) return {};
    std::vector<uint8_t> job = receive(channel, left);
    if (job.empty()) return {};
    if (job.size() >= 4 && load_u32(job.data()) == type) return job;
  }
}

bool test_client::wait_ended(int time_out_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  while (!ended_ && std::chrono::steady_clock::now() < until) {
    for (uint8_t ch : {uint8_t(2), uint8_t(0), uint8_t(6), uint8_t(7)}) {
      receive(ch, 50);
      if (ended_) break;
    }
  }
  return ended_;
}

bool test_client::leave(const server_world& w) {
  if (session_ < 0) return false;
  const std::string end = " : close connection\r\n";
  size_t before = w.count_in_trace(end);
  // u32 type, u8 leave code, the 16-byte position block.
  std::vector<uint8_t> job(21, 0);
  store_u32(job.data(), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  std::memcpy(job.data() + 5, position_, 16);
  send(0, job);
  for (int i = 0; i < 500; i++) {
    if (w.count_in_trace(end) > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int test_client::server_session(const server_world& w) const {
  const std::string from =
      " incoming connection from (127.0.0.1:" + std::to_string(transport_->endpoint.port4) + ")";
  std::string t = w.trace();
  size_t at = t.rfind(from);
  if (at == std::string::npos) return -1;
  size_t line = t.rfind("session=", at);
  if (line == std::string::npos) return -1;
  return std::atoi(t.c_str() + line + 8);
}

bool test_client::confirm_ended(const server_world& w, int time_out_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  // The server's line about the connection may not be written yet.
  int s = server_session(w);
  while (s < 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s = server_session(w);
  }
  if (s < 0) return false;
  // A disconnected slot, or one already closed and freed.
  const std::string mark =
      "ignore incoming frame from disconnected session " + std::to_string(s) + " channel 2";
  const std::string gone = "from 127.0.0.1:" + std::to_string(transport_->endpoint.port4);
  auto count = [&] {
    return w.count_in_trace(mark) + w.count_in_trace("connection " + gone) +
           w.count_in_trace("frame " + gone);
  };
  size_t before = count();
  std::vector<uint8_t> probe = make_client_login(305, std::array<uint8_t, 16>{}.data());
  send(2, probe);
  for (int round = 1; std::chrono::steady_clock::now() < until; round++) {
    // Only an answer to the probe shows a live session; events it was sent
    // before its end (its neighbours' appearance, say) are passed over.
    std::vector<uint8_t> j = receive(2, 100);
    if (j.size() >= 4 && load_u32(j.data()) >= REPLY_TYPE_CLIENT_UPGRADE_NEEDED &&
        load_u32(j.data()) <= REPLY_TYPE_PROCEED)
      return false;
    if (ended_ || count() > before) return true;
    // A probe the server took before it dropped the session leaves no
    // trace; the next one does.
    if (round % 5 == 0) send(2, probe);
  }
  return false;
}

bool test_client::accept_challenge(const test_user_key& key, std::span<const uint8_t> challenge) {
  login_challenge parsed;
  if (parse_login_challenge(challenge, parsed) != 0) return false;
  uint8_t secret[LOGIN_SECRET_SIZE];
  if (recover_login_secret(
          {key.private_key, 1796},
          std::span<const uint8_t, LOGIN_CHALLENGE_SIZE>(parsed.sealed_secret, 256),
          std::span<uint8_t, LOGIN_SECRET_SIZE>(secret, 32)) != 0)
    return false;
  set_session_keys(*transport_, uint32_t(session_),
                   std::span<const uint8_t, LOGIN_SECRET_SIZE>(secret, 32));
  return true;
}

bool test_client::log_in(const test_user_key& key, const login_answer& answer,
                         std::vector<uint8_t>* challenge_out, std::vector<uint8_t>* proceed_out,
                         uint8_t appearance_kind, int proceed_wait_ms) {
  send(2, make_client_login(305, key.signature));
  std::vector<uint8_t> reply = receive(2);
  if (reply.size() == 4 && load_u32(reply.data()) == REPLY_TYPE_PUBLIC_KEY_NEEDED) {
    send(2, make_public_key_request(key, 0x01020304, appearance_kind));
    reply = receive(2);
  }
  if (challenge_out) *challenge_out = reply;
  if (reply.size() != 318 || load_u32(reply.data()) != REPLY_TYPE_CHALLENGE) return false;
  if (!accept_challenge(key, reply)) return false;
  send(2, make_login_response(answer));
  std::vector<uint8_t> proceed = receive_type(2, REPLY_TYPE_PROCEED, proceed_wait_ms);
  if (proceed_out) *proceed_out = proceed;
  if (proceed.size() != 604) return false;
  std::memcpy(position_, proceed.data() + 108, 16);
  return true;
}

server_world::server_world() {
  program = here.path + "/kerova_server";
  if (symlink((std::string(KEROVA_BINARY_DIR) + "/kerova").c_str(), program.c_str()) != 0)
    std::abort();
  port = free_port();
}

server_world::~server_world() {
  kill_now();
  close_database();
}

void server_world::write_settings(const std::string& extra_settings) {
  std::ofstream(here.path + "/kerova_server.ini")
      << "[listen]\nport=" << port << "\n[settings]\ntrace=y\n"
      << extra_settings;
}

bool server_world::start() {
  if (!file_exists(here.path + "/kerova_server.ini")) write_settings();
  // The trace file keeps the lines of earlier starts: this start is up when
  // one more "starting channel threads" line has come.
  const std::string up = "info: starting channel threads ..\r\n";
  const size_t before = count_in_trace(up);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (error_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  for (int i = 0; i < 60 * 50; i++) {
    if (count_in_trace(up) > before) return true;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return count_in_trace(up) > before;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void server_world::kill_now() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

bool server_world::stop_with(int signal_number, int seconds) {
  if (pid <= 0) return false;
  kill(pid, signal_number);
  for (int i = 0; i < seconds * 100; i++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

size_t server_world::count_in_trace(const std::string& text) const {
  std::string t = trace();
  size_t n = 0;
  for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) n++;
  return n;
}

std::string server_world::trace() const { return read_text(here.path + "/kerova_server.tra"); }

bool server_world::wait_for_trace(const std::string& text, int seconds) const {
  for (int i = 0; i < seconds * 50; i++) {
    if (trace().find(text) != std::string::npos) return true;
    if (pid > 0) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return trace().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool server_world::open_database() {
  install_block_scrambler();
  return open_server_database((here.path + "/" + server_database_file_name).c_str()) == 0;
}

void server_world::close_database() {
  if (server_database < 0) return;
  (void)close_server_database();
  set_db_block_hook(nullptr);
}

bool server_world::add_building_area(uint8_t ax, uint8_t az, uint32_t domain,
                                     const uint8_t owner[16]) {
  if (!open_database()) return false;
  uint8_t area[area_quotas_table::row_size] = {};
  area[area_quotas_table::x.offset] = ax;
  area[area_quotas_table::y.offset] = az;
  store_u32(area + area_quotas_table::domain_id.offset, domain);
  area[area_quotas_table::state.offset] = 1;
  const int t = server_tables[server_row::AREA_QUOTAS];
  uint8_t old[area_quotas_table::row_size];
  std::memcpy(old, area, sizeof old);
  bool stored = db_retrieve(t, old, db_equal, "area") == 0 ? db_update(t, area, "area") == 0
                                                            : db_insert(t, area) == 0;
  uint8_t member[members2_table::row_size] = {};
  store_u32(member + members2_table::domain_id.offset, domain);
  std::memcpy(member + members2_table::signature.offset, owner, 16);
  member[members2_table::rank.offset] = 2;
  stored = stored && db_insert(server_tables[server_row::MEMBERS2], member) == 0;
  close_database();
  return stored;
}

std::u16string to_u16(const std::string& s) {
  std::u16string out;
  for (char c : s) out.push_back(char16_t(uint8_t(c)));
  return out;
}

std::vector<std::u16string> stored_event_log_lines() {
  std::vector<std::u16string> out;
  std::vector<uint8_t> r(500, 0);
  int rc = db_retrieve(server_tables[server_row::LLG], r, db_first, "PRIMARY");
  while (rc >= 0) {
    std::u16string text;
    uint32_t n = load_u32(r.data() + 16);
    for (uint32_t i = 0; i < n && i < 236; i++) text += char16_t(load_u16(r.data() + 20 + 2 * i));
    out.push_back(text.size() > 8 ? text.substr(8) : text);
    rc = db_retrieve(server_tables[server_row::LLG], r, db_greater, "PRIMARY");
  }
  return out;
}
