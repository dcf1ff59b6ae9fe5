// The client's login against servers played by the test on a transport of
// its own: malformed replies are traced and end the connection without
// harm, and a server-ordered teleport leaves the first server with the
// departure job and logs in to a second one on another port.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "client/channels/client_channels.h"
#include "client/app/client_states.h"
#include "client/app/connect_window.h"
#include "client/app/client_settings.h"
#include "client/cache/inventory_items.h"
#include "client/session/appearance.h"
#include "client/session/key_pair.h"
#include "client/session/login_follow_ups.h"
#include "client/ui/basic_info_cache.h"
#include "db/transaction_guard.h"
#include "tables/client_db.h"
#include "client/session/login_exchange.h"
#include "client/app/main_event.h"
#include "client/session/server_connection.h"
#include "client/session/teleport.h"
#include "core/little_endian.h"
#include "core/process_role.h"
#include "db/db.h"
#include "net/connections.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/jobs.h"
#include "net/login_crypto.h"
#include "net/login_jobs.h"
#include "net/transport.h"
#include "tables/cache_server_table.h"
#include "tables/schema_client.h"
#include "tests/client/started_client_test.h"

namespace {

using namespace std::chrono_literals;

struct fake_server {
  std::string folder;
  std::unique_ptr<net_transport> t = std::make_unique<net_transport>();
  int32_t session = -1;
  bool ended = false;

  fake_server() {
    char pattern[] = "/tmp/kerova-fake-server-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    EXPECT_EQ(open_transport(*t, 0, false, UDP_IPV4_ONLY, folder.c_str()), 0);
    t->throughput_level = 18;
    EXPECT_EQ(start_net_thread(*t), 0);
  }
  ~fake_server() {
    t.reset();
    std::filesystem::remove_all(folder);
  }
  uint16_t port() const { return t->endpoint.port4; }
  // The next job of the channel (empty after the time or at the end).
  std::vector<uint8_t> receive(uint8_t ch, int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      int32_t s = -1;
      std::vector<uint8_t> job;
      int r = get_job(*t, ch, s, job, 100);
      if (r == GET_JOB_JOB) {
        session = s;
        return job;
      }
      if (r == GET_JOB_DISCONNECTING || r == GET_JOB_CLOSED) {
        ended = true;
        return {};
      }
    }
    return {};
  }
  void send(uint8_t ch, std::span<const uint8_t> job) {
    put_job(*t, ch, uint32_t(session), job);
    wake_net_thread(t->endpoint);
  }
  // Waits for the end of the client's session, reading every channel.
  bool wait_ended(int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ended && std::chrono::steady_clock::now() < until)
      for (uint8_t ch : {uint8_t(2), uint8_t(0), uint8_t(4)}) receive(ch, 30);
    return ended;
  }
  // The challenge for the client's key; the session keys installed here too.
  void send_challenge(const uint8_t tokens[48] = nullptr) {
    std::array<uint8_t, key_record_data_size> keys{};
    ASSERT_EQ(read_key_record(keys), 0);
    std::array<uint8_t, LOGIN_SECRET_SIZE> secret{};
    make_login_secret(std::span<const uint8_t, 16>(keys.data() + key_record_signature_at, 16),
                      secret);
    login_challenge c{};
    ASSERT_EQ(make_login_challenge(std::span<const uint8_t>(keys.data(), 260), secret,
                                   std::span<uint8_t, 256>(c.sealed_secret)),
              0);
    c.counter = 77;
    if (tokens) std::memcpy(c.tokens, tokens, 48);
    std::array<uint8_t, CHALLENGE_SIZE> job{};
    build_login_challenge(c, job);
    send(2, job);
    set_session_keys(*t, uint32_t(session), secret);
  }
  std::vector<uint8_t> proceed() const {
    std::vector<uint8_t> p(PROCEED_SIZE, 0);
    store_u32(p.data(), REPLY_TYPE_PROCEED);
    store_u32(p.data() + proceed_at::start_position, (3u << 24) | (500u * 256));
    std::memcpy(p.data() + proceed_at::pid, "PID-TEST", 8);
    return p;
  }
};

class login_fake_server_test : public started_client_test {
 protected:
  uint8_t saved_role = 0;
  void before_start() override {
    static int rc = init_net(0, true);
    ASSERT_EQ(rc, 0);
    start_client_channel_threads();
    reset_client_states_for_tests();
    reset_main_event_for_tests();
    reset_server_connection();
    saved_role = process_role;
    process_role = PROCESS_ROLE_CHAT_CLIENT;
    set_leave_wait_ms(200);
  }
  void SetUp() override {
    started_client_test::SetUp();
    ASSERT_EQ(store_profile_name(u"Anna"), 0);
    ASSERT_EQ(generate_key_pair([] { return true; }), 0);
    client_state = STATE_CHOOSE_SERVER;
  }
  void TearDown() override {
    int32_t s = server_connection.connection_id;
    if (s >= 0) disconnect_session(uint32_t(s), true);
    // The channel threads may still be in a handler of this test's session.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (is_session_registered(uint32_t(std::max(s, 0))) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    reset_server_connection();
    process_role = saved_role;
    set_leave_wait_ms(1000);
    std::memset(client_start_state.pending_link, 0, sizeof client_start_state.pending_link);
    client_start_state.connect_at_once = 0;
    started_client_test::TearDown();
  }
  std::string trace_text() const {
    std::ifstream in("test.tra", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The client has ended its session with the server (a UDP peer learns of
  // it only by its own time-out, so the test looks at the client's side).
  bool wait_client_closed(int32_t session, int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (is_session_registered(uint32_t(session)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return !is_session_registered(uint32_t(session));
  }
  bool wait_state(uint32_t state, int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The main thread's part: the codes posted to the Connect window.
    while (client_state != state && std::chrono::steady_clock::now() < until) {
      run_posted_connect_window_codes();
      std::this_thread::sleep_for(5ms);
    }
    return client_state == state;
  }
  bool wait_trace(const std::string& text, int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (trace_text().find(text) == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return trace_text().find(text) != std::string::npos;
  }
  void connect_to(const fake_server& f) {
    connect_link_field = "kerova://127.0.0.1:" + std::to_string(f.port());
    ASSERT_EQ(connect_to_server_url(), 0);
    EXPECT_EQ(client_state.load(), uint32_t(STATE_CONNECTING));
  }
  std::vector<std::vector<uint8_t>> server_rows() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> row(cache_server_table::row_size, 0);
    int rc = db_retrieve(cache_tables[cache_row::SERVER], row, db_first, "server_id");
    while (rc == 0) {
      out.push_back(row);
      rc = db_retrieve(cache_tables[cache_row::SERVER], row, db_greater, "server_id");
    }
    return out;
  }
};

TEST_F(login_fake_server_test, malformed_challenge_and_proceed_are_traced_and_disconnect) {
  struct row {
    const char* what;
    std::vector<uint8_t> reply;  // sent after a good challenge when after_challenge
    bool after_challenge;
    const char* trace;
  };
  std::vector<uint8_t> short_challenge(CHALLENGE_SIZE - 1, 0);
  store_u32(short_challenge.data(), REPLY_TYPE_CHALLENGE);
  std::vector<uint8_t> long_proceed(PROCEED_SIZE + 3, 0);
  store_u32(long_proceed.data(), REPLY_TYPE_PROCEED);
  std::vector<uint8_t> stray(3, 0xEE);
  std::vector<uint8_t> upgrade_late(8, 0);
  store_u32(upgrade_late.data(), REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  std::vector<row> rows = {
      {"short challenge", short_challenge, false, "of 317 bytes instead of 318 - disconnect"},
      {"three bytes", stray, false, "received illegal job type 0 - disconnect"},
      {"long proceed", long_proceed, true, "of 607 bytes instead of 604 - disconnect"},
  };
  for (const row& r : rows) {
    fake_server f;
    client_state = STATE_CHOOSE_SERVER;
    connect_to(f);
    std::vector<uint8_t> login = f.receive(2);
    ASSERT_EQ(login.size(), CLIENT_LOGIN_SIZE) << r.what;
    if (r.after_challenge) {
      f.send_challenge();
      std::vector<uint8_t> response = f.receive(2);
      ASSERT_EQ(response.size(), LOGIN_RESPONSE_SIZE) << r.what;
    }
    int32_t session = server_connection.connection_id;
    f.send(2, r.reply);
    EXPECT_TRUE(wait_client_closed(session)) << r.what;
    EXPECT_TRUE(wait_trace(r.trace)) << r.what << "\n" << trace_text();
    // The connect window reports the dead server and the state is 9 again.
    EXPECT_TRUE(wait_state(STATE_CHOOSE_SERVER)) << r.what << " " << client_state.load();
  }
  size_t dead = 0;
  for (const auto& m : port.messages) dead += m.text == " This server seems to be dead.";
  EXPECT_EQ(dead, rows.size());
}

TEST_F(login_fake_server_test, upgrade_reply_out_of_state_disconnects) {
  fake_server f;
  connect_to(f);
  ASSERT_EQ(f.receive(2).size(), CLIENT_LOGIN_SIZE);
  f.send_challenge();
  ASSERT_EQ(f.receive(2).size(), LOGIN_RESPONSE_SIZE);
  f.send(2, f.proceed());
  ASSERT_TRUE(wait_state(IN_WORLD));
  std::vector<uint8_t> upgrade(8, 0);
  store_u32(upgrade.data(), REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  store_u32(upgrade.data() + 4, 1000);
  int32_t session = server_connection.connection_id;
  f.send(2, upgrade);
  EXPECT_TRUE(wait_client_closed(session));
  EXPECT_TRUE(wait_state(STATE_CONNECTION_LOST));
}

// The look after PROCEED: the override of the ANIMATIONS row, all six skin
// layers (forced), nothing for a shape or attachments that are not worn, and
// REQUEST_TYPE_ALL_CLOTHES_SENT once the four parts went; the own basic info
// is in both caches.
TEST_F(login_fake_server_test, an_accepted_login_sends_the_own_look_once) {
  uint8_t sign[16];
  for (int i = 0; i < 16; ++i) sign[i] = uint8_t(0x40 + i);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    for (uint16_t key : {uint16_t(4), uint16_t(768)}) {
      std::vector<uint8_t> row(350, 0);
      store_u16(row.data(), key);
      if (key == 4) std::memcpy(row.data() + 2, sign, 16);  // slot 3; slot 8 stays empty
      ASSERT_EQ(db_insert(inventory_tables[inventory_row::ANIMATIONS], row), 0);
    }
    ASSERT_EQ(t.commit(), 0);
  }
  send_appearance_at_login = start_appearance_at_login;
  fake_server f;
  connect_to(f);
  ASSERT_EQ(f.receive(2).size(), CLIENT_LOGIN_SIZE);
  f.send_challenge();
  ASSERT_EQ(f.receive(2).size(), LOGIN_RESPONSE_SIZE);
  std::vector<uint8_t> proceed = f.proceed();
  proceed[proceed_at::basic_info] = 'A';
  f.send(2, proceed);
  ASSERT_TRUE(wait_state(IN_WORLD));
  std::vector<uint32_t> overrides, layers;
  int shapes = 0, clothes_sent = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       clothes_sent == 0 && std::chrono::steady_clock::now() < until;) {
    std::vector<uint8_t> job = f.receive(6, 200);
    if (job.size() < 4) continue;
    switch (load_u32(job.data())) {
      case REQUEST_TYPE_SET_ANIMATION_OVERRIDE:
        ASSERT_EQ(job.size(), 24u);
        EXPECT_EQ(std::memcmp(job.data() + 8, sign, 16), 0);
        overrides.push_back(load_u32(job.data() + 4));
        break;
      case REQUEST_TYPE_SET_SKIN:
        ASSERT_EQ(job.size(), 24u);
        layers.push_back(load_u32(job.data() + 4));
        break;
      case REQUEST_TYPE_SET_SHAPE:
        ++shapes;
        break;
      case REQUEST_TYPE_ALL_CLOTHES_SENT:
        ++clothes_sent;
        break;
    }
  }
  EXPECT_EQ(clothes_sent, 1);
  EXPECT_EQ(overrides, (std::vector<uint32_t>{3}));
  std::sort(layers.begin(), layers.end());
  EXPECT_EQ(layers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(shapes, 0);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (appearance_threads_alive() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(appearance_threads_alive(), 0u);
  send_appearance_at_login = nullptr;
  std::optional<avatar_info_entry> mine = find_avatar_info(server_connection.own_avatar_id);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->info[0], 'A');
  EXPECT_TRUE(find_user_info(server_connection.user_signature).has_value());
}

// A profile photo the server does not have goes up before the profile,
// read from the inventory's containers.
TEST_F(login_fake_server_test, the_profile_photo_goes_before_the_profile) {
  std::vector<uint8_t> photo(20000);
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = uint8_t(i * 13);
  uint8_t sign[16];
  sha256_of_buffer(photo, sign);
  {
    db_transaction t;
    ASSERT_EQ(t.begin(inventory_database), 0);
    ASSERT_TRUE(store_inventory_container(11, sign, photo));
    ASSERT_EQ(t.commit(), 0);
  }
  std::array<uint8_t, user_profile_size> profile{};
  ASSERT_EQ(read_user_profile(profile), 0);
  std::memcpy(profile.data() + 598, sign, 16);
  ASSERT_EQ(write_user_profile(profile), 0);
  fake_server f;
  connect_to(f);
  ASSERT_EQ(f.receive(2).size(), CLIENT_LOGIN_SIZE);
  f.send_challenge();
  ASSERT_EQ(f.receive(2).size(), LOGIN_RESPONSE_SIZE);
  f.send(2, f.proceed());
  ASSERT_TRUE(wait_state(IN_WORLD));
  std::vector<uint8_t> first = f.receive(4), second = f.receive(4);
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(load_u32(first.data()), REQUEST_TYPE_PUT_PHOTO4);
  EXPECT_EQ(std::memcmp(first.data() + 4, sign, 16), 0);
  EXPECT_TRUE(std::equal(first.begin() + 20, first.end(), photo.begin(), photo.end()));
  ASSERT_EQ(second.size(), 581u);
  EXPECT_EQ(load_u32(second.data()), REQUEST_TYPE_PUT_PROFILE_INFO);
  EXPECT_EQ(std::memcmp(second.data() + 554, sign, 16), 0);
}

std::vector<uint8_t> installed_program;
std::atomic<int> installs{0};
int keep_installed(std::span<const uint8_t> program) {
  installed_program.assign(program.begin(), program.end());
  installs++;
  return 0;
}

// Serves the file in pieces of at most 1 MB as the client asks for them;
// false when a request names another offset than the bytes sent so far.
bool serve_download(fake_server& f, const std::vector<uint8_t>& file) {
  std::vector<uint8_t> upgrade(8, 0);
  store_u32(upgrade.data(), REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
  store_u32(upgrade.data() + 4, uint32_t(file.size()));
  f.send(2, upgrade);
  for (size_t sent = 0; sent < file.size();) {
    std::vector<uint8_t> ask = f.receive(7);
    if (ask.size() != 8 || load_u32(ask.data()) != REQUEST_TYPE_GET_CLIENT_EXECUTABLE2 ||
        load_u32(ask.data() + 4) != sent)
      return false;
    const size_t n = std::min<size_t>(file.size() - sent, 1048576);
    std::vector<uint8_t> piece(1048584, 0);
    store_u32(piece.data(), REPLY_TYPE_GET_CLIENT_EXECUTABLE2);
    store_u32(piece.data() + 4, uint32_t(n));
    std::memcpy(piece.data() + 8, file.data() + sent, n);
    f.send(7, piece);
    sent += n;
  }
  return true;
}

TEST_F(login_fake_server_test, a_downloaded_program_is_installed_only_when_its_signature_holds) {
  std::ifstream in(KEROVA_BINARY_DIR "/kerova", std::ios::binary);
  std::vector<uint8_t> program((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  ASSERT_GT(program.size(), 2u * 1048576);  // three pieces or more
  set_downloaded_program_installer_for_tests(keep_installed);
  installs = 0;
  {
    fake_server f;
    connect_to(f);
    ASSERT_EQ(f.receive(2).size(), CLIENT_LOGIN_SIZE);
    ASSERT_TRUE(serve_download(f, program));
    auto until = std::chrono::steady_clock::now() + 15s;
    while (installs == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(installs.load(), 1);
    EXPECT_TRUE(installed_program == program);
    EXPECT_EQ(get_upgrade_progress().last_percent, 100u);
  }

  // One byte changed: the download ends the connection and installs nothing.
  program[program.size() / 2] ^= 1;
  {
    fake_server f;
    connect_to(f);
    ASSERT_EQ(f.receive(2).size(), CLIENT_LOGIN_SIZE);
    int32_t session = server_connection.connection_id;
    ASSERT_TRUE(serve_download(f, program));
    EXPECT_TRUE(wait_client_closed(session));
  }
  EXPECT_EQ(installs.load(), 1);
  set_downloaded_program_installer_for_tests(nullptr);
}

TEST_F(login_fake_server_test, teleport_leaves_politely_and_logs_in_to_the_second_server) {
  fake_server first, second;
  connect_to(first);
  ASSERT_EQ(first.receive(2).size(), CLIENT_LOGIN_SIZE);
  first.send_challenge();
  std::vector<uint8_t> response = first.receive(2);
  ASSERT_EQ(response.size(), LOGIN_RESPONSE_SIZE);
  EXPECT_EQ(response[response_at::token_number], 255);
  EXPECT_EQ(response[response_at::client_kind], 2);
  EXPECT_EQ(load_u16(response.data() + response_at::address_port), first.port());
  first.send(2, first.proceed());
  ASSERT_TRUE(wait_state(IN_WORLD));
  EXPECT_EQ(server_connection.own_avatar_id, 77);
  step_client_state();
  ASSERT_EQ(client_state.load(), uint32_t(STATE_RUNNING));
  auto rows = server_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(load_u32(rows[0].data()), 1u);
  EXPECT_EQ(std::memcmp(rows[0].data() + 4, response.data() + response_at::new_token, 16), 0);

  std::string target = "kerova://127.0.0.1:" + std::to_string(second.port()) + "/domain5";
  std::vector<uint8_t> teleport(260, 0);
  store_u32(teleport.data(), EVENT_TYPE_TELEPORT_TO_KEROVA);
  std::memcpy(teleport.data() + 4, target.data(), target.size());
  int32_t first_session = server_connection.connection_id;
  first.send(4, teleport);
  std::vector<uint8_t> leave = first.receive(0);
  ASSERT_EQ(leave.size(), CLIENT_DISCONNECTS_NOW_SIZE);
  EXPECT_EQ(load_u32(leave.data()), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  EXPECT_EQ(leave[4], LEAVE_FOR_OTHER_LINK);
  EXPECT_EQ(load_u32(leave.data() + 5), (3u << 24) | (500u * 256));
  EXPECT_TRUE(wait_client_closed(first_session));
  ASSERT_TRUE(wait_state(STATE_CONNECTION_LOST));
  // The chat client's timer walks back to the Connect window, which connects at once.
  for (int i = 0; i < 10 && client_state != STATE_CONNECTING; ++i) step_client_state();
  ASSERT_EQ(client_state.load(), uint32_t(STATE_CONNECTING));
  EXPECT_EQ(server_connection.started_automatically, 1);
  ASSERT_EQ(second.receive(2).size(), CLIENT_LOGIN_SIZE);
  // The second server holds a token this client never gave it.
  uint8_t tokens[48] = {};
  std::memset(tokens, 0x5A, 16);
  second.send_challenge(tokens);
  response = second.receive(2);
  ASSERT_EQ(response.size(), LOGIN_RESPONSE_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.data() + response_at::link_path)),
            "/domain5");
  second.send(2, second.proceed());
  ASSERT_TRUE(wait_state(IN_WORLD));
  rows = server_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(load_u32(rows[1].data()), 2u);
  // Reached by itself: the link is kept without its path.
  std::vector<uint8_t> u(1024, 0);
  client_link_checksum("kerova://127.0.0.1:" + std::to_string(second.port()) + "/", u.data());
  EXPECT_EQ(db_retrieve(inventory_tables[inventory_row::CLIENT_URL2], u, db_equal, "checksum"), 0);
}

}  // namespace
