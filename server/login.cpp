// The first two steps of the login (version and signature, the public key),
// the challenge, and the checks the response relies on: key signatures,
// privileged tokens and the claimed server address.
#include "server/login.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/settings.h"
#include "core/time.h"
#include "core/trace.h"
#include "db/db.h"
#include "db/transaction_guard.h"
#include "net/address.h"
#include "net/crypto/aes.h"
#include "net/crypto/sha2.h"
#include "net/job_types.h"
#include "net/login_crypto.h"
#include "net/transport.h"
#include "server/db_util.h"
#include "server/job_port.h"
#include "server/positions.h"
#include "server/server_database_link.h"
#include "server/server_state.h"
#include "server/sessions.h"
#include "server/statistics.h"

std::atomic<int32_t> update_supplier_session{-1};

namespace {

// The chat line sent to everybody before this server replaces itself.
constexpr char upgrade_notice[] =
    "KEROVA SERVER IS UPGRADING - YOU WILL BE DISCONNECTED IN 10 SECONDS";
constexpr char upgrade_cancelled_notice[] = "KEROVA SERVER UPGRADE IS CANCELLED";
constexpr size_t CHAT_LINE_FROM_OBJECT_SIZE = 196;

void put_reply(uint8_t channel, int32_t session, std::span<const uint8_t> job) {
  server_put_job(channel, uint32_t(session), job);
}

void send_system_chat_line(std::string_view notice) {
  // u32 type, u32 object id -1, 12-byte position, 32-byte 8-bit sender
  // name, u32 1, then up to 70 characters: colour prefix and text.
  uint8_t job[CHAT_LINE_FROM_OBJECT_SIZE] = {};
  store_u32(job, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  store_u32(job + 4, 0xFFFFFFFFu);
  std::memcpy(job + 20, "SYSTEM", 6);
  store_u32(job + 52, 1);
  uint8_t* text = job + 56;
  store_u16(text, 0x0004);
  store_u16(text + 2, 0x80FF);
  store_u16(text + 4, 0x0080);
  static_assert(sizeof upgrade_notice - 1 + 3 == 70);
  for (size_t i = 0; i < notice.size() && i < 67; i++)
    store_u16(text + 6 + 2 * i, uint16_t(uint8_t(notice[i])));
  for (int32_t s = 0; s < SESSION_COUNT; s++)
    if (session_is_logged_in(s)) server_put_job(3, uint32_t(s), job);
}

// Every logged-in avatar's position goes into its user record before the
// server is replaced, in one transaction.
void save_logged_in_positions() {
  db_transaction transaction;
  transaction.begin_or_stop(server_database, "save_logged_in_positions()");
  for (int32_t s = 0; s < SESSION_COUNT; s++) {
    if (!session_is_logged_in(s)) continue;
    uint8_t user[signature2_table::row_size] = {};
    std::memcpy(user, session_records[s].user_signature, 16);
    int r =
        db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
                  "save_logged_in_positions() : db_retrieve()", db_err_no_record);
    if (r < 0) continue;
    get_session_position(user + signature2_table::last_position, s);
    db_expect(db_update(server_tables[server_row::SIGNATURE2], user, "signature"),
              "save_logged_in_positions() : db_update()");
  }
  transaction.commit_or_stop("save_logged_in_positions()");
}

// The challenge itself leaves under the old keys; everything after it
// under the new ones (put_job seals a job when it is queued).
void install_session_keys(int32_t s, std::span<const uint8_t, LOGIN_SECRET_SIZE> secret) {
  server_port().set_session_keys(uint32_t(s), secret);
}

// A claimed address text that is a name is looked up with a time limit, so
// that a client cannot hold the login thread with a name whose servers never
// answer. The lookup runs on a thread of its own that shares the record with
// the caller, so a lookup that outlives its time-out frees it when it ends.
// (Our own thread rather than the C library's asynchronous resolver, whose
// helper threads are invisible to the thread checker.)
constexpr int NAME_LOOKUP_LIMIT_MS = 2000;

struct name_lookup {
  std::mutex lock;  // guards the fields below
  std::condition_variable finished;
  bool done = false;
  int error = 0;
  std::vector<ip_bytes> found;
};

void look_up_name(const std::shared_ptr<name_lookup>& l, const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* results = nullptr;
  const int r = getaddrinfo(name.c_str(), nullptr, &hints, &results);
  std::vector<ip_bytes> found;
  if (r == 0) {
    for (addrinfo* a = results; a; a = a->ai_next) {
      ip_bytes ip{};
      if (a->ai_family == AF_INET) {
        ip[10] = ip[11] = 0xff;
        std::memcpy(&ip[12], &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
      } else if (a->ai_family == AF_INET6) {
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      found.push_back(ip);
    }
    freeaddrinfo(results);
  }
  std::lock_guard<std::mutex> g(l->lock);
  l->error = r;
  l->found = std::move(found);
  l->done = true;
  l->finished.notify_all();
}

void resolve_within(const std::string& name, std::vector<ip_bytes>& out, int limit_ms) {
  out.clear();
  ip_bytes ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], &v4, 4);
    out.push_back(ip);
    return;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    out.push_back(ip);
    return;
  }
  auto l = std::make_shared<name_lookup>();
  try {
    std::thread(look_up_name, l, name).detach();
  } catch (const std::system_error&) {
    return;  // no thread: the name names nothing
  }
  std::unique_lock<std::mutex> g(l->lock);
  l->finished.wait_for(g, std::chrono::milliseconds(limit_ms), [&] { return l->done; });
  if (l->done && l->error == 0) {
    out = l->found;
  } else {
    trace_printf("warning: login : the server name given by the client did not resolve\n");
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void announce_server_upgrade() {
  send_system_chat_line(upgrade_notice);
  save_logged_in_positions();
}

void announce_server_upgrade_cancelled() { send_system_chat_line(upgrade_cancelled_notice); }

void release_update_supplier(int32_t session) {
  int32_t expected = session;
  update_supplier_session.compare_exchange_strong(expected, -1);
}

uint32_t own_program_file_size() {
  struct stat st {};
  if (stat("/proc/self/exe", &st) != 0) return 0;
  return uint32_t(st.st_size);
}

uint32_t login_day_clock(uint32_t units_per_day) { return get_server_day_clock(units_per_day); }

void compute_key_signature(const uint8_t public_key[260], uint8_t signature[16]) {
  sha256_of_buffer({public_key, 260}, signature);
}

int parse_privileged_values(std::string_view text, uint8_t values[8][16]) {
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ',' || c == ' ' || c == '\t') {
      i++;
      continue;
    }
    if (count == 8 || i + 32 > text.size()) return -1;
    for (int k = 0; k < 16; k++) {
      int hi = hex_value(text[i + 2 * k]), lo = hex_value(text[i + 2 * k + 1]);
      if (hi < 0 || lo < 0) return -1;
      values[count][k] = uint8_t(hi << 4 | lo);
    }
    i += 32;
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') return -1;
    count++;
  }
  return count;
}

void match_privileged_tokens(const uint8_t tokens[128], uint8_t flags[8]) {
  std::memset(flags, 0, 8);
  std::string text;
  read_setting(settings_keys::server_privileged_tokens, text);
  uint8_t values[8][16];
  int count = parse_privileged_values(text, values);
  if (count < 0) {
    trace_printf(
        "error: setting privileged_tokens is malformed: no privileged token is accepted\n");
    return;
  }
  for (int t = 0; t < 8; t++) {
    const uint8_t* token = tokens + 16 * t;
    uint8_t encrypted[16];
    aes_encrypt_block(encrypted, token, {token, 16});
    for (int j = 0; j < count; j++)
      if (std::memcmp(encrypted, values[j], 16) == 0) flags[j] = 1;
  }
}

bool address_text_names_address(const uint8_t text[256], const uint8_t address[16]) {
  size_t n = 0;
  while (n < 256 && text[n]) n++;
  if (n == 0 || n == 256) return false;
  std::string name(reinterpret_cast<const char*>(text), n);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  for (char c : name)
    if (!(std::isalnum(uint8_t(c)) || c == '.' || c == '-' || c == ':' || c == '_' || c == '%'))
      return false;
  std::vector<ip_bytes> found;
  resolve_within(name, found, NAME_LOOKUP_LIMIT_MS);
  for (const ip_bytes& ip : found)
    if (std::memcmp(ip.data(), address, 16) == 0) return true;
  return false;
}

int handle_client_login(std::span<const uint8_t> job, int32_t s, uint8_t ch) {
  client_login_request request;
  if (parse_client_login(job, request) != 0) return -1;
  session_login_thread.assert_held();
  session_record& r = session_at(s);
  if (r.state.load() != SESSION_CONNECTED) return -1;
  // A session forced out by a newer login of its user is closing: it may
  // not start over in the time its last jobs take to leave.
  if (r.end_handled) return -1;
  zero_session_record(r);
  const uint32_t type = request.type;
  const uint16_t version = request.version;
  const bool full_client = type == REQUEST_TYPE_CLIENT_LOGIN;

  if (version > LOGIN_CLIENT_VERSION) {
    if (full_client) {
      int32_t none = -1;
      if (!update_supplier_session.compare_exchange_strong(none, s)) return -1;
      trace_printf(
          "info: session %d : client version %u is newer: this server asks it for its update\n", s,
          unsigned(version));
      // Its update travels over this session: served, though not logged in.
      server_port().session_logged_in(uint32_t(s));
    }
    uint8_t reply[SERVER_UPGRADE_NEEDED_SIZE];
    store_u32(reply, REPLY_TYPE_SERVER_UPGRADE_NEEDED);
    store_u16(reply + 4, LOGIN_CLIENT_VERSION);
    put_reply(ch, s, reply);
    return 0;
  }
  if (version < LOGIN_CLIENT_VERSION) {
    uint8_t reply[CLIENT_UPGRADE_NEEDED_SIZE];
    store_u32(reply, REPLY_TYPE_CLIENT_UPGRADE_NEEDED);
    uint32_t size = 0;
    if (full_client) {
      if (version <= LAST_PLAIN_CHANNEL7_VERSION) server_port().set_channel7_plain(uint32_t(s));
      size = own_program_file_size();
      server_port().session_logged_in(uint32_t(s));  // it downloads the program next
    }
    store_u32(reply + 4, size);
    put_reply(ch, s, reply);
    return 0;
  }
  if (server_upgrade_only.load()) {
    server_port().session_logged_in(uint32_t(s));  // such a server only serves upgrades
    put_reply(ch, s, job);
    return 0;
  }

  std::memcpy(r.user_signature, request.user_signature, 16);
  make_login_secret(std::span<const uint8_t, 16>(r.user_signature, 16),
                    std::span<uint8_t, LOGIN_SECRET_SIZE>(r.key_material, 32));

  uint8_t user[signature2_table::row_size] = {};
  std::memcpy(user, r.user_signature, 16);
  int found =
      db_expect(db_retrieve(server_tables[server_row::SIGNATURE2], user, db_equal, "signature"),
                "handle_client_login() : db_retrieve(SIGNATURE2)", db_err_no_record);
  if (found < 0) {
    uint8_t reply[PUBLIC_KEY_NEEDED_SIZE];
    store_u32(reply, REPLY_TYPE_PUBLIC_KEY_NEEDED);
    put_reply(ch, s, reply);
    r.state = SESSION_PUBLIC_KEY_ASKED;
    return 0;
  }
  std::memcpy(r.public_key, user + signature2_table::public_key, 260);
  return send_login_challenge(user + signature2_table::tokens, s, ch);
}

int handle_public_key(std::span<const uint8_t> job, int32_t s, uint8_t ch) {
  public_key_request request;
  if (parse_public_key_request(job, request) != 0) return -1;
  session_login_thread.assert_held();
  session_record& r = session_at(s);
  if (r.state.load() != SESSION_PUBLIC_KEY_ASKED) return -1;
  uint8_t signature[16];
  compute_key_signature(request.public_key, signature);
  if (std::memcmp(signature, r.user_signature, 16) != 0) return -1;
  std::memcpy(r.public_key, request.public_key, 260);
  r.key_extra = request.extra;
  r.appearance_kind = request.appearance_kind;
  const uint8_t no_tokens[48] = {};
  return send_login_challenge(no_tokens, s, ch);
}

int send_login_challenge(const uint8_t tokens[48], int32_t s, uint8_t ch) {
  session_record& r = session_at(s);
  login_challenge challenge{};
  if (make_login_challenge(
          {r.public_key, 260}, std::span<const uint8_t, LOGIN_SECRET_SIZE>(r.key_material, 32),
          std::span<uint8_t, LOGIN_CHALLENGE_SIZE>(challenge.sealed_secret, 256)) != 0)
    return -1;
  session_login_counters[s] = uint16_t(session_login_counters[s] + 1024);
  challenge.counter = uint16_t(session_login_counters[s] + uint16_t(s));
  std::memcpy(challenge.tokens, tokens, 48);
  challenge.server_time = uint64_t(get_unique_time_stamp());
  uint8_t reply[CHALLENGE_SIZE];
  build_login_challenge(challenge, reply);
  put_reply(ch, s, reply);
  install_session_keys(s, std::span<const uint8_t, LOGIN_SECRET_SIZE>(r.key_material, 32));
  r.state = SESSION_CHALLENGE_SENT;
  return 0;
}
