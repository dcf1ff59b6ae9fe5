// Channel 0 against the real server process: two logged-in test clients
// see each other's moves (with the resend of an unacknowledged position and
// the acknowledgement of their own moves) and hear each other through the
// voice relay (Opus packets that libopus decodes); a crowd of clients moves
// while the server keeps serving. KEROVA_LOAD_CLIENTS, KEROVA_LOAD_SECONDS,
// KEROVA_LOAD_MOVES, KEROVA_LOAD_SCRIPTS and KEROVA_LOAD_ASKERS make the
// crowd larger and longer (scripts/soak).
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/checksums.h"
#include "net/connections.h"
#include "net/jobs.h"
#include "net/job_types.h"
#include "db/db.h"
#include "server/db_util.h"
#include "client_source.h"
#include "script_fixture.h"
#include "test_client.h"

namespace {

using namespace std::chrono_literals;

login_answer answer_for(int k, const std::u16string& name) {
  login_answer a;
  a.wanted_name = name;
  for (int i = 0; i < 16; i++) a.new_token[i] = uint8_t(0x40 + k * 7 + i);
  a.machine_identifier[0] = uint8_t(k);
  a.machine_identifier[1] = uint8_t(k >> 8);
  a.machine_identifier[2] = 0xC0;
  a.voice_setting = 100;
  return a;
}

std::vector<uint8_t> move_job(const uint8_t base[16], int32_t dx_mm, uint16_t heading) {
  std::vector<uint8_t> j(52, 0);
  store_u32(j.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  std::memcpy(j.data() + 4, base, 16);
  store_u32(j.data() + 4, load_u32(base) + uint32_t(dx_mm * 256));
  store_u16(j.data() + 16, heading);
  std::memcpy(j.data() + 40, j.data() + 4, 12);
  return j;
}

struct logged_in {
  std::unique_ptr<test_client> c;
  uint16_t login_number = 0;
  uint8_t arrival[16] = {};
};

bool log_in_client(logged_in& l, const server_world& w, int k, const std::u16string& name,
                   uint8_t source = 1) {
  // The socket is changed before the client's network thread looks at it.
  l.c = std::make_unique<test_client>(source == 1);
  if (source != 1) {
    if (!bind_test_client_source(*l.c, source)) return false;
    l.c->start_net_thread();
  }
  if (!l.c->connect(w.port)) return false;
  std::vector<uint8_t> challenge, proceed;
  login_answer a = answer_for(k, name);
  a.address_text = "127.0.0." + std::to_string(source);
  if (!l.c->log_in(test_key(k), a, &challenge, &proceed)) return false;
  if (challenge.size() < 262 || proceed.size() < 124) return false;
  l.login_number = load_u16(challenge.data() + 260);
  std::memcpy(l.arrival, proceed.data() + 108, 16);
  return true;
}

// The entry about one avatar in the next EVENT_TYPE_AVATAR_MOVED jobs.
std::vector<uint8_t> next_entry_about(test_client& c, uint16_t login_number, int time_out_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
  while (std::chrono::steady_clock::now() < until) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       until - std::chrono::steady_clock::now())
                       .count());
    std::vector<uint8_t> j = c.receive_type(0, EVENT_TYPE_AVATAR_MOVED, std::max(left, 1));
    if (j.empty()) return {};
    EXPECT_EQ((j.size() - 4) % 38, 0u);
    EXPECT_LE(j.size(), 498u);
    for (size_t at = 4; at + 38 <= j.size(); at += 38)
      if (load_u16(j.data() + at) == login_number)
        return {j.begin() + std::ptrdiff_t(at), j.begin() + std::ptrdiff_t(at + 38)};
  }
  return {};
}

std::vector<uint8_t> ack_of(const std::vector<uint8_t>& entry) {
  std::vector<uint8_t> a(10);
  store_u32(a.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
  std::memcpy(a.data() + 4, entry.data(), 2);
  uint32_t c = 1;
  adler32_update(c, entry);
  store_u32(a.data() + 6, c);
  return a;
}

TEST(Channel0Process, TwoClientsSeeEachOthersMovesAndHearEachOther) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  logged_in ann, bob;
  ASSERT_TRUE(log_in_client(ann, w, 0, u"Ann")) << w.trace();
  ASSERT_TRUE(log_in_client(bob, w, 1, u"Bob")) << w.trace();

  // Placed side by side: each is told where the other is.
  std::vector<uint8_t> first = next_entry_about(*bob.c, ann.login_number, 5000);
  ASSERT_EQ(first.size(), 38u);
  EXPECT_EQ(std::memcmp(first.data() + 2, ann.arrival, 12), 0);
  bob.c->send(0, ack_of(first));

  // Ann walks 3 m: Bob sees the new position block, as Ann sent it.
  std::vector<uint8_t> walk = move_job(ann.arrival, 3000, 0x4000);
  ann.c->send(0, walk);
  std::vector<uint8_t> seen;
  for (int tries = 0; tries < 5 && seen.empty(); tries++) {
    std::vector<uint8_t> e = next_entry_about(*bob.c, ann.login_number, 3000);
    if (!e.empty() && std::memcmp(e.data() + 2, walk.data() + 4, 36) == 0) seen = e;
  }
  ASSERT_EQ(seen.size(), 38u) << "the move did not reach the other client";
  // Not acknowledged: the same entry comes again about three seconds later.
  auto sent_at = std::chrono::steady_clock::now();
  std::vector<uint8_t> again = next_entry_about(*bob.c, ann.login_number, 6000);
  ASSERT_EQ(again, seen);
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, 2500ms);
  // Acknowledged: no more.
  bob.c->send(0, ack_of(again));
  EXPECT_TRUE(next_entry_about(*bob.c, ann.login_number, 4000).empty());
  // Ann's own move was acknowledged with the checksum of its 48 bytes.
  std::vector<uint8_t> own = ann.c->receive_type(0, EVENT_TYPE_MY_AVATAR_MOVE_ACK, 3000);
  ASSERT_EQ(own.size(), 8u);
  uint32_t c = 1;
  adler32_update(c, std::span<const uint8_t>(walk.data() + 4, 48));
  EXPECT_EQ(load_u32(own.data() + 4), c);

  // Voice: Ann speaks a tone in 40 ms Opus packets; Bob gets the relay.
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_NE(enc, nullptr);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
  // A packet that claims more than 100 bytes is ignored; the session stays.
  std::vector<uint8_t> bad(16 + 120, 0);
  store_u32(bad.data(), REQUEST_TYPE_VOICE_DATA);
  store_u32(bad.data() + 12, 120);
  ann.c->send(0, bad);
  double phase = 0;
  for (uint32_t n = 0; n < 40; n++) {
    int16_t pcm[320];
    for (int i = 0; i < 320; i++, phase += 2 * M_PI * 440 / 8000)
      pcm[i] = int16_t(10000 * std::sin(phase));
    uint8_t packet[100];
    int len = opus_encode(enc, pcm, 320, packet, 100);
    ASSERT_GT(len, 0);
    std::vector<uint8_t> v(16 + size_t(len));
    store_u32(v.data(), REQUEST_TYPE_VOICE_DATA);
    store_u32(v.data() + 4, n);
    v[8] = 1;
    store_u32(v.data() + 12, uint32_t(len));
    std::memcpy(v.data() + 16, packet, size_t(len));
    ann.c->send(0, v);
    std::this_thread::sleep_for(40ms);
  }
  opus_encoder_destroy(enc);
  OpusDecoder* dec = opus_decoder_create(8000, 1, &err);
  double energy = 0;
  size_t samples = 0, packets = 0, details = 0;
  bool named = false;
  for (;;) {
    std::vector<uint8_t> j = bob.c->receive(0, 1500);
    if (j.empty()) break;
    uint32_t type = load_u32(j.data());
    if (type == EVENT_TYPE_VOICE_DATA) {
      uint32_t n = load_u32(j.data() + 8);
      ASSERT_LE(n, 100u);
      ASSERT_EQ(j.size(), 12 + n);
      int16_t out[960];
      int got = opus_decode(dec, j.data() + 12, opus_int32(n), out, 960, 0);
      ASSERT_EQ(got, 320);
      for (int i = 0; i < got; i++) energy += double(out[i]) * out[i];
      samples += size_t(got);
      packets++;
    } else if (type == EVENT_TYPE_VOICE_DATA_DETAIL) {
      details++;
      for (uint32_t i = 0; i < load_u32(j.data() + 4); i++)
        named |= load_u16(j.data() + 8 + 4 * i) == ann.login_number;
    }
  }
  opus_decoder_destroy(dec);
  EXPECT_GE(packets, 20u);
  EXPECT_GE(details, packets);
  EXPECT_TRUE(named);
  ASSERT_GT(samples, 0u);
  EXPECT_GT(std::sqrt(energy / double(samples)), 1500.0) << "the relayed voice is not the tone";
  EXPECT_FALSE(ann.c->ended());

  // Ann leaves: Bob is told on channel 3.
  EXPECT_TRUE(ann.c->leave(w));
  std::vector<uint8_t> gone = bob.c->receive_type(3, EVENT_TYPE_AVATAR_DISCONNECTED, 5000);
  ASSERT_EQ(gone.size(), 6u);
  EXPECT_EQ(load_u16(gone.data() + 4), ann.login_number);
  EXPECT_FALSE(bob.c->ended());
}

std::vector<uint8_t> script_lock_job(uint32_t op, uint32_t object, uint32_t item) {
  std::vector<uint8_t> j(16, 0);
  store_u32(j.data(), REQUEST_TYPE_SCRIPT_LOCK);
  store_u32(j.data() + 4, op);
  store_u32(j.data() + 8, object);
  store_u32(j.data() + 12, item);
  return j;
}

// A client that goes away: the script item it kept locked is free again for
// the one who looks at it, both others see its avatar leave, and the event
// log keeps its arrival and its leaving.
TEST(Channel0Process, ALeavingClientsAvatarAndLockLeaveTheWorld) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  logged_in ann, bob, cara;
  ASSERT_TRUE(log_in_client(ann, w, 0, u"Ann")) << w.trace();
  ASSERT_TRUE(log_in_client(bob, w, 1, u"Bob")) << w.trace();
  ASSERT_TRUE(log_in_client(cara, w, 2, u"Cara")) << w.trace();
  // Each sees the others first.
  ASSERT_FALSE(next_entry_about(*bob.c, ann.login_number, 5000).empty());
  ASSERT_FALSE(next_entry_about(*cara.c, ann.login_number, 5000).empty());

  bob.c->send(6, script_lock_job(0, 100, 1));   // Bob shows item 1 of object 100
  cara.c->send(6, script_lock_job(0, 100, 2));  // Cara another item
  ann.c->send(6, script_lock_job(2, 100, 1));   // Ann edits Bob's item
  std::vector<uint8_t> locked = bob.c->receive_type(6, EVENT_TYPE_SCRIPT_LOCK, 5000);
  ASSERT_EQ(locked.size(), 13u);
  EXPECT_EQ(locked[12], 1);

  EXPECT_TRUE(ann.c->leave(w));
  std::vector<uint8_t> freed = bob.c->receive_type(6, EVENT_TYPE_SCRIPT_LOCK, 5000);
  ASSERT_EQ(freed.size(), 13u);
  EXPECT_EQ(load_u32(freed.data() + 4), 100u);
  EXPECT_EQ(load_u32(freed.data() + 8), 1u);
  EXPECT_EQ(freed[12], 0);
  for (test_client* c : {bob.c.get(), cara.c.get()}) {
    std::vector<uint8_t> gone = c->receive_type(3, EVENT_TYPE_AVATAR_DISCONNECTED, 5000);
    ASSERT_EQ(gone.size(), 6u);
    EXPECT_EQ(load_u16(gone.data() + 4), ann.login_number);
  }
  // Cara looked at another item: she hears nothing of the lock.
  EXPECT_TRUE(cara.c->receive_type(6, EVENT_TYPE_SCRIPT_LOCK, 500).empty());
  EXPECT_FALSE(bob.c->ended());

  // The event log: Ann's end went by on channel 2 before a later job of Bob's.
  std::vector<uint8_t> pay(12, 0);
  store_u32(pay.data(), REQUEST_TYPE_PAY_RENT);  // for no domain: nothing changes
  bob.c->send(2, pay);
  ASSERT_TRUE(w.wait_for_trace("end     REQUEST_TYPE_PAY_RENT")) << w.trace();
  w.kill_now();
  ASSERT_TRUE(w.open_database());
  std::vector<std::u16string> lines = stored_event_log_lines();
  w.close_database();
  auto has = [&](const std::u16string& text) {
    for (const std::u16string& l : lines)
      if (l.find(text) != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(u"Ann ENTERS"));
  EXPECT_TRUE(has(u"Ann LEAVES")) << "a client that said goodbye";
  EXPECT_FALSE(has(u"Ann LEAVES (DISCONNECTED)"));
}

TEST(Channel0Process, MalformedJobsEndOnlyTheirSession) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  logged_in ann, bob;
  ASSERT_TRUE(log_in_client(ann, w, 0, u"Ann")) << w.trace();
  ASSERT_TRUE(log_in_client(bob, w, 1, u"Bob")) << w.trace();
  // Random voice bodies with a fitting length are ignored, not fatal.
  std::vector<uint8_t> noise(16 + 80);
  store_u32(noise.data(), REQUEST_TYPE_VOICE_DATA);
  store_u32(noise.data() + 12, 80);
  for (size_t i = 16; i < noise.size(); i++) noise[i] = uint8_t(i * 131 + 7);
  ann.c->send(0, noise);
  struct bad {
    std::vector<uint8_t> job;
    bool logged_in;
  };
  std::vector<bad> cases;
  std::vector<uint8_t> short_move(51, 0);
  store_u32(short_move.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  cases.push_back({short_move, true});
  std::vector<uint8_t> long_bye(22, 0);
  store_u32(long_bye.data(), REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
  cases.push_back({long_bye, true});
  std::vector<uint8_t> unknown(8, 0);
  store_u32(unknown.data(), 1234);
  cases.push_back({unknown, true});
  cases.push_back({move_job(ann.arrival, 0, 0), false});  // before the login ends
  std::vector<uint8_t> voice_first(40, 0);
  store_u32(voice_first.data(), REQUEST_TYPE_VOICE_DATA);
  store_u32(voice_first.data() + 12, 24);
  cases.push_back({voice_first, false});
  int k = 10;
  for (const bad& b : cases) {
    logged_in x;
    if (b.logged_in) {
      ASSERT_TRUE(log_in_client(x, w, k, u"Eve" + std::u16string(1, char16_t(u'A' + k)))) << k;
    } else {
      // Half way through the login: the server has asked for the key.
      x.c = std::make_unique<test_client>();
      ASSERT_TRUE(x.c->connect(w.port));
      x.c->send(2, make_client_login(305, test_key(k).signature));
      ASSERT_FALSE(x.c->receive(2, 5000).empty()) << k;
    }
    k++;
    x.c->send(0, b.job);
    EXPECT_TRUE(x.c->confirm_ended(w)) << "case " << k;
  }
  // The others are still served: Ann's step reaches Bob.
  std::vector<uint8_t> walk = move_job(ann.arrival, 2500, 7);
  ann.c->send(0, walk);
  bool reached = false;
  for (int tries = 0; tries < 10 && !reached; tries++) {
    std::vector<uint8_t> e = next_entry_about(*bob.c, ann.login_number, 2000);
    reached = !e.empty() && std::memcmp(e.data() + 2, walk.data() + 4, 36) == 0;
  }
  EXPECT_TRUE(reached);
  EXPECT_FALSE(ann.c->ended());
  EXPECT_FALSE(bob.c->ended());
}

int env_or(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// User plus system CPU of a process in seconds.
double process_cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; i++) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in kilobytes.
long process_rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The server's tick lengths (KEROVA_TICK_LENGTHS): length -> count.
std::vector<std::pair<unsigned, unsigned>> read_tick_lengths(const std::string& name) {
  std::vector<std::pair<unsigned, unsigned>> out;
  std::ifstream f(name);
  unsigned length = 0, count = 0;
  while (f >> length >> count) out.push_back({length, count});
  return out;
}

unsigned tick_percentile(const std::vector<std::pair<unsigned, unsigned>>& counts, double p) {
  uint64_t total = 0;
  for (auto& c : counts) total += c.second;
  uint64_t want = uint64_t(std::ceil(p * double(total))), seen = 0;
  for (auto& c : counts) {
    seen += c.second;
    if (seen >= want) return c.first;
  }
  return counts.empty() ? 0 : counts.back().first;
}

double percentile_ms(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = size_t(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// The scripts of the load, a quarter of each kind: a loop every half second,
// two timers, a chat line a second, a turn of its object a second.
std::string load_script(int k, uint32_t object) {
  switch (k % 4) {
    case 0:
      return "int n; event server_restart() { start_timer(1, 0.5); }\n"
             "event timer(int nr) { int i, s; s = 0; for (i = 0; i < 20000; i++) { s = s + i % 7; }"
             " n = s; start_timer(1, 0.5); }\n";
    case 1:
      return "int n; event server_restart() { start_timer(1, 0.1); start_timer(2, 0.3); }\n"
             "event timer(int nr) { n++; if (nr == 1) start_timer(1, 0.1); else start_timer(2, 0.3); }\n";
    case 2:
      return "int n; event server_restart() { start_timer(1, 1.0); }\n"
             "event timer(int nr) { n++; say(\"busy here\"); start_timer(1, 1.0); }\n";
    default:
      return "vector v; event server_restart() { start_timer(1, 1.0); }\n"
             "event timer(int nr) { v.z = v.z + 10.0; begin_move(); move_job(); set_object_rotation(" +
             std::to_string(object) + ", v); end_move(); start_timer(1, 1.0); }\n";
  }
}

// A request with a reply of its own on each channel that has them: the
// area's information (2), an avatar's basic information (4), the world's
// colours (6) and the lag information of an empty area (7).
struct reply_probe {
  uint8_t channel;
  uint32_t reply_type;
};
constexpr reply_probe reply_probes[] = {{2, EVENT_TYPE_GET_AREA_INFO},
                                        {4, REPLY_TYPE_AVATAR_BASIC_INFO},
                                        {6, EVENT_TYPE_GET_KEROVA_COLORS},
                                        {7, EVENT_TYPE_GET_LAG_INFO}};
constexpr size_t PROBES = std::size(reply_probes);

std::vector<uint8_t> probe_request(size_t i, uint16_t other_login_number) {
  std::vector<uint8_t> j;
  switch (i) {
    case 0:
      j.assign(6, 0);
      store_u32(j.data(), REQUEST_TYPE_GET_AREA_INFO);
      break;
    case 1:
      j.assign(6, 0);
      store_u32(j.data(), REQUEST_TYPE_GET_AVATAR_BASIC_INFO);
      store_u16(j.data() + 4, other_login_number);
      break;
    case 2:
      j.assign(4, 0);
      store_u32(j.data(), REQUEST_TYPE_GET_KEROVA_COLORS);
      break;
    default:
      // An area away from the scripts: a short reply, as for the others.
      j.assign(7, 0);
      store_u32(j.data(), REQUEST_TYPE_GET_LAG_INFO);
      j[4] = 9;
      j[5] = 9;
      break;
  }
  return j;
}

struct crowd_load {
  int clients, seconds, moves_per_second, scripts, askers;
};

// The crowd logs in (20 to an address), then every client walks at the
// given pace and acknowledges what it sees while the scripts run and the
// first askers send one request a second on each of channels 2, 4, 6 and 7.
// Printed: the tick lengths, the server's CPU per session-second, its memory
// at the start and end of the moves and each channel's reply times; the
// test holds it to serving, never to a time.
void run_crowd_load(const crowd_load& plan) {
  const int clients = plan.clients;
  server_world w;
  const std::string tick_file = w.here.path + "/tick_lengths.txt";
  setenv("KEROVA_TICK_LENGTHS", tick_file.c_str(), 1);
  if (plan.scripts > 0) {
    ASSERT_TRUE(w.open_database());
    ASSERT_GE(db_begin_transaction(server_database), 0);
    for (int k = 0; k < plan.scripts; k++) {
      script_item_spec spec;
      spec.object_id = 100 + uint32_t(k);
      spec.source = load_script(k, spec.object_id);
      spec.owner[1] = uint8_t(k);
      spec.owner[2] = uint8_t(k >> 8);
      spec.area_x = 0;
      spec.area_y = 0;
      // Around the arrival point, where the crowd stands.
      uint8_t at[12];
      store_u32(at, 8388608 + uint32_t(k % 20) * 4000);
      store_u32(at + 4, 8388608 + uint32_t(k / 20) * 4000);
      store_u32(at + 8, 2097152);
      ASSERT_TRUE(install_script_item_at(spec, at)) << k;
    }
    ASSERT_GE(db_end_transaction(server_database), 0);
    w.close_database();
  }
  ASSERT_TRUE(w.start()) << w.trace();
  unsetenv("KEROVA_TICK_LENGTHS");
  // The clients' keys are made beforehand, on several threads: the logins
  // then time the server's side.
  {
    std::vector<std::thread> makers;
    const int threads = 8;
    for (int t = 0; t < threads; t++)
      makers.emplace_back([t, clients] {
        for (int k = t; k < clients; k += threads) (void)test_key(100 + k);
      });
    for (std::thread& m : makers) m.join();
  }
  std::vector<logged_in> crowd(static_cast<size_t>(clients));
  auto login_start = std::chrono::steady_clock::now();
  for (int k = 0; k < clients; k++) {
    std::u16string n = u"Walker";
    for (int d = 1000; d >= 1; d /= 10) n += char16_t(u'0' + (k / d) % 10);
    ASSERT_TRUE(log_in_client(crowd[size_t(k)], w, 100 + k, n, uint8_t(2 + k / 20)))
        << "client " << k;
  }
  double login_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - login_start).count();
  const long rss_start = process_rss_kb(w.pid);
  std::vector<std::pair<unsigned, unsigned>> ticks_before = read_tick_lengths(tick_file);

  const int askers = std::min(plan.askers, clients);
  using clock = std::chrono::steady_clock;
  // Per asker and channel: when the requests still unanswered left. A
  // channel's replies come in the order of its requests.
  std::vector<std::array<std::deque<clock::time_point>, PROBES>> asked(static_cast<size_t>(askers));
  std::vector<std::array<clock::time_point, PROBES>> next_ask(static_cast<size_t>(askers));
  std::array<std::vector<double>, PROBES> reply_ms;
  std::array<size_t, PROBES> unanswered{};
  std::array<uint64_t, PROBES> channel_bytes{};  // all that came to the askers

  uint64_t moves = 0, entries = 0, bytes = 0;
  // Reads what came to a client on channel 0 and acknowledges the positions.
  auto take_positions = [&](logged_in& l) {
    for (;;) {
      int32_t s = -1;
      std::vector<uint8_t> j;
      int r = get_job(l.c->transport(), 0, s, j, 0);
      if (r != GET_JOB_JOB) break;
      bytes += j.size();
      if (load_u32(j.data()) != EVENT_TYPE_AVATAR_MOVED) continue;
      std::vector<uint8_t> ack(4);
      store_u32(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
      for (size_t at = 4; at + 38 <= j.size(); at += 38) {
        ack.resize(ack.size() + 6);
        std::memcpy(ack.data() + ack.size() - 6, j.data() + at, 2);
        uint32_t c = 1;
        adler32_update(c, std::span<const uint8_t>(j.data() + at, 38));
        store_u32(ack.data() + ack.size() - 4, c);
        entries++;
      }
      l.c->send(0, ack);
    }
  };
  // The other channels' jobs (chat, events, lists) are taken and dropped, as
  // a client's channel threads take them. Left unread, the server's frames
  // of the scripts' chat went again time-out after time-out (1,500 a second),
  // each time-out cut the session's window, and the lower channels fill the
  // window first: the askers' replies on 4, 6 and 7 waited seconds behind.
  // probes: the asker's own channels are read below, with their timing.
  uint64_t other_bytes = 0;
  auto take_the_rest = [&](logged_in& l, bool probes) {
    for (uint8_t ch = 1; ch < CHANNEL_COUNT; ch++) {
      bool probed = false;
      for (const reply_probe& r : reply_probes) probed = probed || r.channel == ch;
      if (probes && probed) continue;
      for (;;) {
        int32_t s = -1;
        std::vector<uint8_t> j;
        if (get_job(l.c->transport(), ch, s, j, 0) != GET_JOB_JOB) break;
        other_bytes += j.size();
      }
    }
  };
  // What piled up during the logins is taken before the clock starts.
  for (logged_in& l : crowd) {
    take_positions(l);
    take_the_rest(l, false);
  }
  other_bytes = 0;
  moves = entries = bytes = 0;

  double cpu_before = process_cpu_seconds(w.pid);
  auto start = clock::now();
  auto end = start + std::chrono::seconds(plan.seconds);
  for (int a = 0; a < askers; a++)
    for (size_t i = 0; i < PROBES; i++)
      next_ask[size_t(a)][i] = start + std::chrono::milliseconds((a * 1000 / askers + int(i) * 250) % 1000);
  int step = 0;
  auto next_move = start;
  std::vector<double> pass_ms;  // the test's own passes: a floor under the reply times
  // Memory once the first moves have filled the pair schedules to their
  // bound (every pair of the crowd), and the moves made by then.
  long rss_settled = 0;
  uint64_t moves_settled = 0;
  const auto settled_at = start + std::chrono::seconds(std::min(10, plan.seconds / 3));
  while (clock::now() < end) {
    const auto pass_start = clock::now();
    if (rss_settled == 0 && pass_start >= settled_at) {
      rss_settled = process_rss_kb(w.pid);
      moves_settled = moves;
    }
    if (clock::now() >= next_move) {
      for (int k = 0; k < clients; k++) {
        // Each walker paces a 20 m line, 1 m a step, around its arrival.
        int pace = (step + k) % 40;
        int32_t dx = (pace < 20 ? pace : 40 - pace) * 1000 + (k % 32) * 500;
        crowd[size_t(k)].c->send(0, move_job(crowd[size_t(k)].arrival, dx, uint16_t(step * 97)));
        moves++;
      }
      step++;
      next_move += std::chrono::milliseconds(1000 / std::max(plan.moves_per_second, 1));
    }
    auto now = clock::now();
    for (int a = 0; a < askers; a++) {
      for (size_t i = 0; i < PROBES; i++) {
        if (now < next_ask[size_t(a)][i]) continue;
        uint16_t other = crowd[size_t((a + 1) % clients)].login_number;
        crowd[size_t(a)].c->send(reply_probes[i].channel, probe_request(i, other));
        asked[size_t(a)][i].push_back(now);
        next_ask[size_t(a)][i] += std::chrono::seconds(1);
      }
    }
    // Everyone reads what came and acknowledges the positions.
    for (size_t k = 0; k < crowd.size(); k++) {
      logged_in& l = crowd[k];
      take_positions(l);
      take_the_rest(l, k < size_t(askers));
      if (k >= size_t(askers)) continue;
      for (size_t i = 0; i < PROBES; i++) {
        for (;;) {
          int32_t s = -1;
          std::vector<uint8_t> j;
          if (get_job(l.c->transport(), reply_probes[i].channel, s, j, 0) != GET_JOB_JOB) break;
          channel_bytes[i] += j.size();
          if (j.size() < 4 || load_u32(j.data()) != reply_probes[i].reply_type) continue;
          std::deque<clock::time_point>& q = asked[k][i];
          if (q.empty()) continue;
          reply_ms[i].push_back(std::chrono::duration<double, std::milli>(clock::now() - q.front()).count());
          q.pop_front();
        }
      }
    }
    pass_ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - pass_start).count());
    std::this_thread::sleep_for(2ms);
  }
  double wall = std::chrono::duration<double>(clock::now() - start).count();
  double cpu = process_cpu_seconds(w.pid) - cpu_before;
  const long rss_end = process_rss_kb(w.pid);
  if (rss_settled == 0) {  // a pass so slow (sanitizer builds) that it never came
    rss_settled = rss_end;
    moves_settled = moves;
  }
  for (auto& per_channel : asked)
    for (size_t i = 0; i < PROBES; i++) unanswered[i] += per_channel[i].size();
  for (size_t k = 0; k < crowd.size(); k++) EXPECT_FALSE(crowd[k].c->ended()) << k;
  EXPECT_GT(entries, 0u);
  for (size_t i = 0; i < PROBES && askers > 0; i++)
    EXPECT_FALSE(reply_ms[i].empty()) << "no replies on channel " << int(reply_probes[i].channel);
  // Still serving: a walker's last step is acknowledged to it...
  std::vector<uint8_t> final_step = move_job(crowd[0].arrival, -9000, 3);
  crowd[0].c->send(0, final_step);
  uint32_t final_sum = 1;
  adler32_update(final_sum, std::span<const uint8_t>(final_step.data() + 4, 48));
  bool acknowledged = false;
  auto ack_until = clock::now() + 30s;
  while (!acknowledged && clock::now() < ack_until) {
    std::vector<uint8_t> a = crowd[0].c->receive_type(0, EVENT_TYPE_MY_AVATAR_MOVE_ACK, 2000);
    acknowledged = a.size() == 8 && load_u32(a.data() + 4) == final_sum;
  }
  EXPECT_TRUE(acknowledged);
  // ...and, while the crowd is small enough for the distribution to keep up
  // (it sends about 1 KB of positions per 16 ms, whatever the crowd), it
  // reaches another client. A thousand avatars in one place make a
  // million pairs: the backlog then takes minutes to go round.
  if (clients >= 2 && clients <= 50) {
    std::vector<uint8_t> last = move_job(crowd[0].arrival, -7000, 1);
    crowd[0].c->send(0, last);
    bool reached = false;
    for (int tries = 0; tries < 60 && !reached; tries++) {
      std::vector<uint8_t> e = next_entry_about(*crowd[1].c, crowd[0].login_number, 1000);
      reached = !e.empty() && std::memcmp(e.data() + 2, last.data() + 4, 36) == 0;
      if (!e.empty()) crowd[1].c->send(0, ack_of(e));
    }
    EXPECT_TRUE(reached);
  }
  // The tick lengths of the whole run, and of the moves alone (the file is
  // rewritten about once a second: wait for one written after the moves).
  auto file_time = [&] {
    struct stat st {};
    return stat(tick_file.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
  };
  const time_t moves_ended = time(nullptr);
  for (int i = 0; i < 100 && file_time() <= moves_ended; i++) std::this_thread::sleep_for(50ms);
  std::vector<std::pair<unsigned, unsigned>> ticks = read_tick_lengths(tick_file);
  std::map<unsigned, long> during;
  for (auto& c : ticks) during[c.first] += c.second;
  for (auto& c : ticks_before) during[c.first] -= c.second;
  std::vector<std::pair<unsigned, unsigned>> moves_ticks;
  for (auto& [length, count] : during)
    if (count > 0) moves_ticks.push_back({length, unsigned(count)});
  std::string trace = w.trace();
  std::string summary;
  unsigned worst_tick = 0;
  for (size_t at = trace.find("info: world tick : "); at != std::string::npos;
       at = trace.find("info: world tick : ", at + 1)) {
    summary = trace.substr(at, trace.find('\n', at) - at);
    size_t l = summary.find("longest ");
    if (l != std::string::npos) worst_tick = std::max(worst_tick, unsigned(std::stoul(summary.substr(l + 8))));
  }
  if (!ticks.empty()) worst_tick = std::max(worst_tick, ticks.back().first);
  std::printf("load: worst tick of the run %u ms\n", worst_tick);
  std::printf("load: ticks of the whole run: p50 %u ms, p99 %u ms, worst %u ms; of the moves: p50 %u ms, p99 %u ms, worst %u ms\n",
              tick_percentile(ticks, 0.5), tick_percentile(ticks, 0.99),
              ticks.empty() ? 0 : ticks.back().first, tick_percentile(moves_ticks, 0.5),
              tick_percentile(moves_ticks, 0.99), moves_ticks.empty() ? 0 : moves_ticks.back().first);
  std::printf(
      "load: %d clients logged in in %.1f s, %d scripts; %llu moves in %.1f s, %llu position entries received; "
      "%.0f bytes of channel-0 jobs per client per second; "
      "server CPU %.2f s = %.3f ms per session per second; RSS %ld kB at the start of the moves, %ld kB "
      "%.0f s in, %ld kB at the end (%+.1f bytes per move from then on)%s%s\n",
      clients, login_s, plan.scripts, static_cast<unsigned long long>(moves), wall,
      static_cast<unsigned long long>(entries), double(bytes) / wall / clients, cpu,
      1000.0 * cpu / wall / clients, rss_start, rss_settled,
      std::chrono::duration<double>(settled_at - start).count(), rss_end,
      moves > moves_settled ? 1024.0 * double(rss_end - rss_settled) / double(moves - moves_settled) : 0.0,
      summary.empty() ? "" : "; last ", summary.c_str());
  std::printf("load: the test's passes over the crowd: p50 %.1f ms, p95 %.1f ms, worst %.1f ms; "
              "%.0f bytes of the other channels' jobs per client per second taken and dropped\n",
              percentile_ms(pass_ms, 0.5), percentile_ms(pass_ms, 0.95), percentile_ms(pass_ms, 1.0),
              double(other_bytes) / wall / clients);
  for (size_t i = 0; i < PROBES && askers > 0; i++)
    std::printf("load: channel %d replies to %d askers: %zu, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, worst %.1f ms, %zu unanswered at the end; %.0f bytes per asker per second on the channel\n",
                int(reply_probes[i].channel), askers, reply_ms[i].size(), percentile_ms(reply_ms[i], 0.5),
                percentile_ms(reply_ms[i], 0.95), percentile_ms(reply_ms[i], 0.99),
                percentile_ms(reply_ms[i], 1.0), unanswered[i], double(channel_bytes[i]) / wall / askers);
  ::testing::Test::RecordProperty("server_cpu_ms_per_session_second", int(1000000.0 * cpu / wall / clients));
}

TEST(Channel0Process, ACrowdMovesAndTheServerKeepsServing) {
  run_crowd_load({env_or("KEROVA_LOAD_CLIENTS", 12), env_or("KEROVA_LOAD_SECONDS", 3),
                  env_or("KEROVA_LOAD_MOVES", 2), env_or("KEROVA_LOAD_SCRIPTS", 0),
                  env_or("KEROVA_LOAD_ASKERS", 0)});
}

// The crowd's form for every test run: 200 walkers at one point, every one
// asking on each reply channel once a second, and 40 scripts (the full
// 200 keep a sanitizer build busy for minutes); the figures printed.
TEST(Channel0Process, TwoHundredWalkersScriptsAndAskersAreServed) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer makes the server about ten times slower: a crowd
  // of 200 then outruns it and the run only shows that.
  run_crowd_load({50, env_or("KEROVA_CROWD_SECONDS", 10), 2, 10, 50});
#else
  run_crowd_load({200, env_or("KEROVA_CROWD_SECONDS", 10), 2, 40, 200});
#endif
}

}  // namespace

namespace {

// Speech made by espeak-ng, turned by sox into 16-bit mono PCM at 8 kHz.
std::vector<int16_t> make_speech() {
  std::string cmd =
      "espeak-ng -s 150 -w speech.wav 'the quick brown fox jumps over the lazy dog near the river "
      "bank' && "
      "sox speech.wav -r 8000 -c 1 -b 16 -e signed-integer -t raw speech.raw";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f("speech.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// A speaking client: the speech in 40 ms packets, encoded by stock libopus
// as the microphone encoder is set (8 kbit/s, voice-over-IP).
struct voice_sender {
  OpusEncoder* enc = nullptr;
  uint32_t sequence = 0;
  voice_sender() {
    int err = 0;
    enc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(8192));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  }
  ~voice_sender() { opus_encoder_destroy(enc); }
  std::vector<uint8_t> job(const int16_t frame[320]) {
    uint8_t packet[100];
    int len = opus_encode(enc, frame, 320, packet, 100);
    std::vector<uint8_t> v(16 + size_t(std::max(len, 0)));
    store_u32(v.data(), REQUEST_TYPE_VOICE_DATA);
    store_u32(v.data() + 4, sequence);
    v[8] = sequence == 0;
    sequence++;
    store_u32(v.data() + 12, uint32_t(std::max(len, 0)));
    if (len > 0) std::memcpy(v.data() + 16, packet, size_t(len));
    return v;
  }
};

// The listener's side: every relayed packet decoded by stock libopus, the
// energy counted per phase, and the speakers named in the details.
struct voice_hearer {
  OpusDecoder* dec = nullptr;
  double energy = 0;
  size_t samples = 0;
  std::set<uint16_t> named;
  voice_hearer() {
    int err = 0;
    dec = opus_decoder_create(8000, 1, &err);
  }
  ~voice_hearer() { opus_decoder_destroy(dec); }
  void start_phase() {
    energy = 0;
    samples = 0;
    named.clear();
  }
  double rms() const { return samples ? std::sqrt(energy / double(samples)) : 0; }
  // Takes channel-0 jobs until a detail naming all of want has come (each
  // mix step sends its audio before its detail); false at the deadline.
  bool hear(test_client& c, std::set<uint16_t> want, int time_out_ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
    while (!want.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      std::vector<uint8_t> j = c.receive(0, int(left));
      if (j.size() < 8) return false;
      uint32_t type = load_u32(j.data());
      if (type == EVENT_TYPE_VOICE_DATA) {
        uint32_t n = load_u32(j.data() + 8);
        EXPECT_LE(n, 100u);
        EXPECT_EQ(j.size(), 12 + n);
        int16_t out[960];
        int got = opus_decode(dec, j.data() + 12, opus_int32(n), out, 960, 0);
        EXPECT_EQ(got, 320);
        for (int i = 0; i < got; i++) energy += double(out[i]) * out[i];
        samples += size_t(std::max(got, 0));
      } else if (type == EVENT_TYPE_VOICE_DATA_DETAIL) {
        uint32_t count = load_u32(j.data() + 4);
        EXPECT_EQ(j.size(), 8 + 4 * size_t(count));
        for (uint32_t i = 0; i < count && 12 + 4 * i <= j.size(); i++) {
          uint16_t id = load_u16(j.data() + 8 + 4 * i);
          named.insert(id);
          want.erase(id);
        }
      }
    }
    return true;
  }
};

// The level a stock decoder gives for the speaker's own packets, scaled by
// a gain as the mix does (the oracle of the relayed level).
double scaled_rms(const std::vector<int16_t>& speech, size_t frames, int32_t gain) {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(8192));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
  OpusDecoder* d = opus_decoder_create(8000, 1, &err);
  double sum = 0;
  for (size_t k = 0; k < frames; k++) {
    uint8_t p[100];
    int len = opus_encode(e, speech.data() + 320 * (k % (speech.size() / 320)), 320, p, 100);
    int16_t out[320];
    int n = opus_decode(d, p, len, out, 320, 0);
    for (int i = 0; i < n; i++) {
      double s = double((int32_t(out[i]) * gain) >> 16);
      sum += s * s;
    }
  }
  opus_encoder_destroy(e);
  opus_decoder_destroy(d);
  return std::sqrt(sum / double(frames * 320));
}

}  // namespace

// Two speakers, one listener on a real server: speech from espeak-ng, each
// packet sent once the listener has heard the one before (the relay's own
// 40 ms step sets the pace); the relayed level follows the gain
// trunc((50 - d) x 1310.72) / 65536 of the distance.
TEST(Channel0Process, ThreeClientsHearSpeechMixedByDistance) {
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  std::vector<int16_t> speech = make_speech();
  ASSERT_GE(speech.size(), 320u * 48) << "espeak-ng and sox make the speech (scripts/deps)";
  logged_in ann, bob, cal;
  ASSERT_TRUE(log_in_client(ann, w, 10, u"Ann")) << w.trace();
  ASSERT_TRUE(log_in_client(bob, w, 11, u"Bob")) << w.trace();
  ASSERT_TRUE(log_in_client(cal, w, 12, u"Cal")) << w.trace();

  // Ann walks to 10 m from Cal (who stays where all arrived); the relay
  // measures from the position Cal is told about.
  auto walk = [&](logged_in& who, int32_t dx_mm) {
    std::vector<uint8_t> m = move_job(who.arrival, dx_mm, 0);
    who.c->send(0, m);
    for (int tries = 0; tries < 10; tries++) {
      std::vector<uint8_t> e = next_entry_about(*cal.c, who.login_number, 3000);
      if (!e.empty() && std::memcmp(e.data() + 2, m.data() + 4, 12) == 0) {
        cal.c->send(0, ack_of(e));
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(walk(ann, 10000));

  const size_t frames = 48;  // three refreshes: every phase starts with one
  voice_sender ann_voice, bob_voice;
  voice_hearer cal_ear;
  auto speak = [&](bool a, bool b) {
    cal_ear.start_phase();
    for (size_t k = 0; k < frames; k++) {
      const int16_t* f = speech.data() + 320 * (k % (speech.size() / 320));
      std::set<uint16_t> want;
      if (a) ann.c->send(0, ann_voice.job(f)), want.insert(ann.login_number);
      if (b) bob.c->send(0, bob_voice.job(f)), want.insert(bob.login_number);
      if (!cal_ear.hear(*cal.c, want)) return false;
    }
    return true;
  };
  ASSERT_TRUE(speak(true, false)) << w.trace();
  double at10 = cal_ear.rms();
  EXPECT_EQ(cal_ear.named, std::set<uint16_t>{ann.login_number});

  ASSERT_TRUE(walk(ann, 30000));
  ASSERT_TRUE(speak(true, false)) << w.trace();
  double at30 = cal_ear.rms();

  // Gains 52428 and 26214: the level halves, and each phase matches the
  // speaker's own packets scaled by its gain.
  std::printf("relayed speech RMS: 10 m %.0f (oracle %.0f), 30 m %.0f (oracle %.0f), ratio %.3f\n",
              at10, scaled_rms(speech, frames, 52428), at30, scaled_rms(speech, frames, 26214),
              at10 / at30);
  ASSERT_GT(at30, 100.0);
  EXPECT_NEAR(at10 / at30, 52428.0 / 26214.0, 0.35);
  EXPECT_NEAR(at10 / scaled_rms(speech, frames, 52428), 1.0, 0.3);
  EXPECT_NEAR(at30 / scaled_rms(speech, frames, 26214), 1.0, 0.3);

  // Bob joins at 10 m on the other side: both are mixed into Cal's one
  // stream and both are named.
  ASSERT_TRUE(walk(bob, -10000));
  ASSERT_TRUE(speak(true, true)) << w.trace();
  EXPECT_EQ(cal_ear.named, (std::set<uint16_t>{ann.login_number, bob.login_number}));
  EXPECT_GT(cal_ear.rms(), at10);
  EXPECT_FALSE(ann.c->ended());
  EXPECT_FALSE(bob.c->ended());
  EXPECT_FALSE(cal.c->ended());
}

namespace {

// Every AVATAR_MOVED job that came to the crowd, acknowledged at once; the
// first arrival of an entry about the mover with the wanted block is noted.
struct crowd_reader {
  std::vector<logged_in>& crowd;
  uint16_t mover = 0;
  std::vector<uint8_t> wanted;  // 36 bytes; empty: note nothing
  std::vector<std::chrono::steady_clock::time_point> seen;
  size_t jobs = 0;
  explicit crowd_reader(std::vector<logged_in>& c) : crowd(c), seen(c.size()) {}
  // One pass over every client; the number of jobs taken.
  size_t pass() {
    size_t taken = 0;
    for (size_t k = 0; k < crowd.size(); k++) {
      for (;;) {
        int32_t s = -1;
        std::vector<uint8_t> j;
        if (get_job(crowd[k].c->transport(), 0, s, j, 0) != GET_JOB_JOB) break;
        if (load_u32(j.data()) != EVENT_TYPE_AVATAR_MOVED) continue;
        taken++;
        EXPECT_EQ((j.size() - 4) % 38, 0u);
        EXPECT_LE(j.size(), 498u);
        std::vector<uint8_t> ack(4);
        store_u32(ack.data(), REQUEST_TYPE_AVATAR_MOVE_ACK);
        for (size_t at = 4; at + 38 <= j.size(); at += 38) {
          if (!wanted.empty() && load_u16(j.data() + at) == mover &&
              std::memcmp(j.data() + at + 2, wanted.data(), 36) == 0 &&
              seen[k] == std::chrono::steady_clock::time_point{})
            seen[k] = std::chrono::steady_clock::now();
          ack.resize(ack.size() + 6);
          std::memcpy(ack.data() + ack.size() - 6, j.data() + at, 2);
          uint32_t c = 1;
          adler32_update(c, std::span<const uint8_t>(j.data() + at, 38));
          store_u32(ack.data() + ack.size() - 4, c);
        }
        crowd[k].c->send(0, ack);
      }
    }
    jobs += taken;
    return taken;
  }
};

}  // namespace

// Walkers spread on a line from one mover: a step of the mover reaches
// every other client, each no sooner than its distance in 1024-mm steps
// (in milliseconds) and the nearest before the farthest. KEROVA_DELAY_CLIENTS
// sets the crowd (200 runs in well under a minute on an idle machine).
TEST(Channel0Process, EachWalkerSeesAStepAfterItsDistanceInSteps) {
  const int clients = std::max(env_or("KEROVA_DELAY_CLIENTS", 10), 3);
  server_world w;
  ASSERT_TRUE(w.start()) << w.trace();
  std::vector<logged_in> crowd(static_cast<size_t>(clients));
  auto begin = std::chrono::steady_clock::now();
  for (int k = 0; k < clients; k++) {
    std::u16string n = u"Pacer";
    for (int d = 1000; d >= 1; d /= 10) n += char16_t(u'0' + (k / d) % 10);
    ASSERT_TRUE(log_in_client(crowd[size_t(k)], w, 300 + k, n, uint8_t(2 + k / 20)))
        << "client " << k;
  }
  // Client k > 0 walks to 20 m + k x 500/(clients - 1) m from the mover
  // (client 0 stays where it arrived): every one a jump, so all pair
  // distances are current at once.
  const uint8_t* base = crowd[0].arrival;
  std::vector<int32_t> offset_mm(size_t(clients), 0);
  for (int k = 1; k < clients; k++) {
    offset_mm[size_t(k)] = 20000 + int32_t(int64_t(k) * 500000 / (clients - 1));
    crowd[size_t(k)].c->send(0, move_job(base, offset_mm[size_t(k)], 0));
  }
  // The backlog of the placements goes round (about 1 KB per 16 ms).
  crowd_reader reader(crowd);
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quiet_since < 1500ms) {
    if (reader.pass() > 0) quiet_since = std::chrono::steady_clock::now();
    ASSERT_LT(std::chrono::steady_clock::now() - begin, 170s) << "the backlog never drained";
    std::this_thread::sleep_for(1ms);
  }
  // The mover's 1 m step: no jump, so the refresh queue has it and the
  // delays come from the distances of the pair.
  std::vector<uint8_t> step = move_job(base, 1000, 0x2000);
  reader.mover = crowd[0].login_number;
  reader.wanted.assign(step.begin() + 4, step.begin() + 40);
  auto sent = std::chrono::steady_clock::now();
  crowd[0].c->send(0, step);
  while (std::chrono::steady_clock::now() - sent < 8s) {
    reader.pass();
    bool all = true;
    for (int k = 1; k < clients; k++)
      all &= reader.seen[size_t(k)] != std::chrono::steady_clock::time_point{};
    if (all) break;
    std::this_thread::sleep_for(1ms);
  }
  int earliest_miss = 0;
  for (int k = 1; k < clients; k++) {
    auto at = reader.seen[size_t(k)];
    ASSERT_NE(at, std::chrono::steady_clock::time_point{}) << "client " << k << " never saw the step";
    double ms = std::chrono::duration<double, std::milli>(at - sent).count();
    // 1 + the distance >> 10: the pair's delay in milliseconds.
    uint32_t steps = 1 + uint32_t((offset_mm[size_t(k)] - 1000) >> 10);
    EXPECT_GE(ms, double(steps) - 20.0) << "client " << k << " at " << steps << " steps";
    if (ms < double(steps) - 20.0) earliest_miss++;
    if (k == 1 || k == clients - 1)
      std::printf("client %d at %u steps saw the step after %.0f ms\n", k, steps, ms);
  }
  EXPECT_EQ(earliest_miss, 0);
  EXPECT_LT(reader.seen[1], reader.seen[size_t(clients - 1)]);
  std::printf("%d walkers: %zu jobs of positions, %.1f s in all\n", clients, reader.jobs,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  for (auto& l : crowd) EXPECT_FALSE(l.c->ended());
}
