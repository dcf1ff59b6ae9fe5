// A headless client for the server tests: its own transport on loopback,
// an RSA key pair, and the jobs of the login exchange built byte by byte,
// so that the tests can run the real exchange against a real kerova_server
// process and also send it whatever malformed jobs they like.
//
// The server process itself: a world folder of its own with the program
// linked in as "kerova_server", its settings file, start and kill.
#pragma once

#include <atomic>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/address.h"
#include "server_test_util.h"

struct net_transport;

// An RSA key pair of 1024 bits as the client stores it, with the user
// signature of its public key. Made once per process and index.
struct test_user_key {
  uint8_t public_key[260];
  uint8_t private_key[1796];
  uint8_t signature[16];
};
const test_user_key& test_key(int index);

// A port in lowest..lowest+count-1 (not avoid) free for UDP and TCP and
// claimed against every other test process for the life of this one; 0 when
// none is left. next walks this process's choices.
uint16_t reserve_test_port(uint16_t lowest, uint16_t count, uint16_t avoid,
                           std::atomic<uint32_t>& next);

// What a client says in REQUEST_TYPE_RESPONSE.
struct login_answer {
  std::u16string wanted_name = u"Tester";
  std::string link_path = "/";
  uint8_t new_token[16] = {};
  uint8_t token_number = 255;
  uint8_t record_byte = 0;
  uint8_t sandbox = 0;
  uint8_t over_21 = 0;
  uint32_t experience = 0;
  std::string address_text = "127.0.0.1";
  uint16_t address_port = 0;
  net_address server_address{};
  uint8_t machine_identifier[16] = {};
  uint32_t voice_setting = 0;
  uint8_t privileged_tokens[8][16] = {};
  std::string computer = "testbox";
  std::string account = "tester";
  uint8_t home_servers[32] = {};
  uint8_t client_kind = 1;
  uint16_t minor_version = 76;
};

std::vector<uint8_t> make_client_login(uint16_t version, const uint8_t signature[16],
                                       bool variant_32bit = false);
std::vector<uint8_t> make_public_key_request(const test_user_key& key, uint32_t extra,
                                             uint8_t appearance_kind);
std::vector<uint8_t> make_login_response(const login_answer& a);

class test_client {
 public:
  // start_now false: the network thread starts with start_net_thread(),
  // after the caller has changed the endpoint (no thread looks at it yet).
  explicit test_client(bool start_now = true);
  ~test_client();
  void start_net_thread();
  test_client(const test_client&) = delete;
  test_client& operator=(const test_client&) = delete;

  // Opens the connection to the server on loopback (IPv4); false on failure.
  bool connect(uint16_t port);
  int32_t session() const { return session_; }

  void send(uint8_t channel, std::span<const uint8_t> job);
  // The next job of the channel (empty after time_out_ms); ended becomes
  // true once the server has ended the session.
  std::vector<uint8_t> receive(uint8_t channel, int time_out_ms = 15000);
  // Jobs of other types on the channel are skipped.
  std::vector<uint8_t> receive_type(uint8_t channel, uint32_t type, int time_out_ms = 15000);
  // Waits until the server ends the session; true when it did.
  bool wait_ended(int time_out_ms = 15000);
  bool ended() const { return ended_; }
  // Ends the session as a client does, by REQUEST_TYPE_CLIENT_DISCONNECTS_NOW
  // on channel 0 with the avatar where it arrived; returns once the server's trace shows one more
  // session end than before (false when none came).
  bool leave(const struct server_world& w);
  // The server drops a session without telling the peer. A probe on
  // channel 2 shows it: the server's trace reports the probe's frame as one
  // from a disconnected session, and no job comes back. true when so.
  bool confirm_ended(const struct server_world& w, int time_out_ms = 15000);
  // The session number the server gave this connection (from its trace), or -1.
  int server_session(const struct server_world& w) const;

  // Installs the job keys carried by a challenge under the key's private
  // half; false when the challenge does not decrypt.
  bool accept_challenge(const test_user_key& key, std::span<const uint8_t> challenge);

  // The whole exchange: login, the public key when asked, the challenge and
  // the response. The replies land in the out parameters (empty when they
  // did not come); true when REPLY_TYPE_PROCEED arrived.
  bool log_in(const test_user_key& key, const login_answer& answer,
              std::vector<uint8_t>* challenge = nullptr, std::vector<uint8_t>* proceed = nullptr,
              uint8_t appearance_kind = 2, int proceed_wait_ms = 15000);

  net_transport& transport() { return *transport_; }

 private:
  std::string folder_;
  std::unique_ptr<net_transport> transport_;
  int32_t session_ = -1;
  bool ended_ = false;
  uint8_t position_[16] = {};  // where REPLY_TYPE_PROCEED placed the avatar
};

// A kerova_server in a folder of its own. The folder becomes the current
// directory for the life of the object (the tests read its files).
struct server_world {
  private_folder here;
  std::string program;
  uint16_t port = 0;
  pid_t pid = -1;
  int status = -1;  // of the last end seen by stop_with or start
  // When set, the program's standard error goes to this file (appended).
  std::string error_file;

  // Picks a free port for the settings.
  server_world();
  ~server_world();
  // kerova_server.ini with the port, the trace on, and the extra lines of section "settings".
  void write_settings(const std::string& extra_settings = "");
  // Starts the program and waits until its channel threads run; false when it did not come up.
  bool start();
  // Ends the process at once.
  void kill_now();
  // Sends the signal and waits up to seconds for the end: true when it
  // ended (its wait status in status).
  bool stop_with(int signal_number, int seconds = 30);
  std::string trace() const;
  bool wait_for_trace(const std::string& text, int seconds = 20) const;
  size_t count_in_trace(const std::string& text) const;

  // The server database while the server is not running (the block
  // scrambler installed); close_database before the next start.
  bool open_database();
  void close_database();
  // While the server is stopped: area (ax, az) is land of the domain with
  // the owner a member of rank 2 there, so the owner may build on it.
  bool add_building_area(uint8_t ax, uint8_t az, uint32_t domain, const uint8_t owner[16]);
};

// The event-log lines stored in LLG, without their "[hh:mm] " prefix.
std::vector<std::u16string> stored_event_log_lines();
std::u16string to_u16(const std::string& s);
