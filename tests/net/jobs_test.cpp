// The job queues end to end: put_job and get_job between two transports on
// loopback (and between two processes), every channel both ways, the
// record on the wire against OpenSSL, full queues, ready-to-send, the
// session-end notices with and without the linger, refused records, and
// reliable and lossy channels under loss, duplication and reordering.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "jobs_link_util.h"
#include "net/jobs_record.h"
#include "net/login_crypto.h"
#include "python_peer.h"

namespace {

// Sizes sent on each channel: the edges of its records and its largest job
// (incompressible, so that it travels stored as its largest record).
std::vector<std::pair<uint32_t, bool>> sizes_for(uint32_t ch) {
  std::vector<std::pair<uint32_t, bool>> v = {{4, false}, {9, true}, {300, false}, {300, true}};
  switch (ch) {
    case 0:
    case 1:
      v.push_back({512, false});
      v.push_back({512, true});
      break;
    case 3:
      v.push_back({2048, false});
      break;
    case 5:
      v.push_back({1011, false});  // its record fills the 1024-byte ring exactly
      break;
    case 2:
    case 4:
      v.push_back({1049600, false});
      v.push_back({5000, true});
      break;
    default:
      v.push_back({1500000, false});
      v.push_back({CHANNEL_MAX_JOB_SIZE[ch], true});
  }
  return v;
}

// Puts a job and waits for the same bytes to come back on the channel.
bool echo_one(net_transport& t, uint32_t ch, uint32_t session, const std::vector<uint8_t>& job) {
  if (!put_job_paced(t, ch, session, job)) return false;
  for (;;) {
    int32_t s;
    std::vector<uint8_t> back;
    const int r = get_job(t, ch, s, back, 20000);
    if (r == GET_JOB_JOB) return s == int32_t(session) && back == job;
    if (r != GET_JOB_READY_TO_SEND) return false;
  }
}

bool echo_one_checked(linked_transports& link, uint32_t index) {
  job_collector server(link.s(), 2, 1, true);
  const bool ok = echo_one(link.c(), 2, 0, make_test_job(2, index, 64, true));
  server.join();
  return ok;
}

class JobsLinked : public ::testing::TestWithParam<bool> {};

TEST_P(JobsLinked, EveryChannelEchoedWhole) {
  linked_transports link(GetParam());
  ASSERT_EQ(link.client_session, 0);
  std::vector<std::unique_ptr<job_collector>> servers;
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    servers.push_back(std::make_unique<job_collector>(link.s(), ch, sizes_for(ch).size(), true));
  std::vector<std::thread> writers;
  std::atomic<int> echoed{0};
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    writers.emplace_back([&, ch] {
      uint32_t i = 0;
      for (auto [size, compressible] : sizes_for(ch))
        if (echo_one(link.c(), ch, 0, make_test_job(ch, i++, size, compressible)))
          ++echoed;
        else
          ADD_FAILURE() << "channel " << ch << " job " << i - 1;
    });
  }
  for (std::thread& w : writers) w.join();
  size_t total = 0;
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    servers[ch]->join();
    total += sizes_for(ch).size();
    EXPECT_EQ(servers[ch]->jobs.size(), sizes_for(ch).size()) << ch;
    EXPECT_TRUE(servers[ch]->notices.empty()) << ch;
    EXPECT_EQ(servers[ch]->session, 0);
  }
  EXPECT_EQ(size_t(echoed.load()), total);
  EXPECT_TRUE(link.s().registered[0] && link.c().registered[0]);
}

TEST_P(JobsLinked, RefusedTagEndsTheSession) {
  trace_capture trace;
  linked_transports link(GetParam());
  job_collector first(link.s(), 2, 1);
  put_job(link.c(), 2, 0, make_test_job(2, 0, 100, true));
  first.join();
  ASSERT_EQ(first.jobs.size(), 1u);
  // Only the client installs keys: its next record carries a foreign tag.
  uint8_t secret[32];
  for (int i = 0; i < 32; ++i) secret[i] = uint8_t(i + 1);
  set_session_keys(link.c(), 0, secret);
  job_collector second(link.s(), 2, 1);
  put_job(link.c(), 2, 0, make_test_job(2, 1, 100, true));
  second.join();
  EXPECT_TRUE(second.jobs.empty());
  ASSERT_EQ(second.notices, std::vector<int>{GET_JOB_DISCONNECTING});
  EXPECT_EQ(trace.count("net warning: con 0 channel 2 received job with bad checksum - disconnect"),
            1);
  EXPECT_FALSE(link.s().registered[0]);
}

INSTANTIATE_TEST_SUITE_P(Families, JobsLinked, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// AES-128-OFB by OpenSSL: the first key-stream block is E(iv).
std::vector<uint8_t> openssl_ofb(const uint8_t key[16], const uint8_t iv[16],
                                 const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, key, iv);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(JobsOnTheWire, ChannelZeroInClearOthersUnderTheJobKey) {
  test_transport tt;
  raw_peer peer(false);
  const int s = open_connection(*tt.t, peer.address());
  ASSERT_GE(s, 0);
  uint8_t secret[32];
  for (int i = 0; i < 32; ++i) secret[i] = uint8_t(0xa0 ^ (i * 5));
  set_session_keys(*tt.t, uint32_t(s), secret);
  set_channel7_plain(*tt.t, uint32_t(s));
  struct sent {
    uint32_t ch;
    std::vector<uint8_t> job;
    bool clear;
  };
  const std::vector<sent> jobs = {{0, make_test_job(0, 0, 200, false), true},
                                  {1, make_test_job(1, 1, 200, false), false},
                                  {2, make_test_job(2, 2, 120, false), false},
                                  {2, make_test_job(2, 3, 100, false), false},
                                  {7, make_test_job(7, 4, 90, false), true}};
  for (const sent& j : jobs) put_job(*tt.t, j.ch, uint32_t(s), j.job);
  tt.pump(2);
  std::vector<std::vector<uint8_t>> frames = peer.drain();
  for (int i = 0; i < 3 && frames.size() < 4; ++i) {
    tt.pump(1);
    for (auto& f : peer.drain()) frames.push_back(f);
  }
  // Channel 2's two records leave in one frame; before the peer answers at
  // most two frames' worth of bytes fly, so the last frame waits.
  ASSERT_GE(frames.size(), 3u);
  std::map<uint32_t, std::vector<uint8_t>> streams;
  for (const auto& d : frames) {
    plain_frame f = open_frame(d);
    ASSERT_TRUE(f.sum_ok);
    EXPECT_EQ(f.id, tt.slot(uint32_t(s)).connection_id);
    EXPECT_EQ(f.send, streams[f.channel].size());
    streams[f.channel].insert(streams[f.channel].end(), f.payload.begin(), f.payload.end());
  }
  std::map<uint32_t, uint32_t> offsets;
  size_t checked = 0;
  for (const sent& j : jobs) {
    if (!streams.count(j.ch)) continue;
    std::vector<uint8_t>& stream = streams[j.ch];
    const uint32_t at = offsets[j.ch];
    if (stream.size() < at + 4) continue;
    const uint32_t b = load_u32(stream.data() + at);
    ASSERT_EQ(b, j.job.size() + 1);  // random bytes travel stored
    std::vector<uint8_t> body(stream.begin() + at + 4, stream.begin() + at + 4 + b);
    uint8_t nonce[16];
    store_u32(nonce, b);
    store_u32(nonce + 4, tt.slot(uint32_t(s)).connection_id);
    store_u32(nonce + 8, at);
    store_u32(nonce + 12, j.ch);
    if (!j.clear) body = openssl_ofb(secret, nonce, body);
    ASSERT_EQ(body[0], 0) << j.ch;
    EXPECT_TRUE(std::equal(j.job.begin(), j.job.end(), body.begin() + 1)) << j.ch;
    // The tag: SHA-256 of nonce and the body as it travelled, chained AES
    // under the tag key.
    std::vector<uint8_t> hashed(nonce, nonce + 16);
    hashed.insert(hashed.end(), stream.begin() + at + 4, stream.begin() + at + 4 + b);
    uint8_t digest[32], x[16];
    SHA256(hashed.data(), hashed.size(), digest);
    openssl_aes_block(secret + 16, digest, x, true);
    for (int k = 0; k < 16; ++k) x[k] ^= digest[16 + k];
    openssl_aes_block(secret + 16, x, x, true);
    EXPECT_TRUE(std::equal(x, x + 8, stream.begin() + at + 4 + b)) << j.ch;
    offsets[j.ch] = at + b + 12;
    ++checked;
  }
  EXPECT_GE(checked, 4u);
}

TEST(JobQueues, FullOutgoingQueueClosesTheConnection) {
  trace_capture trace;
  test_transport tt;
  raw_peer peer(false);  // never answers
  const int s = open_connection(*tt.t, peer.address());
  ASSERT_GE(s, 0);
  int put = 0;
  while (tt.t->registered[s] && put < 200)
    put_job(*tt.t, 3, uint32_t(s), make_test_job(3, uint32_t(put++), 2048, false));
  // 127 records of 2061 bytes fit the 262,144-byte ring, the 128th does not.
  EXPECT_EQ(put, 128);
  EXPECT_FALSE(tt.t->registered[s]);
  EXPECT_EQ(trace.count("net warning: put_job failed because outgoing queue of channel 3 is full"),
            1);
  // Later jobs of the closed session are dropped without a word.
  put_job(*tt.t, 3, uint32_t(s), make_test_job(3, 0, 10, true));
  EXPECT_EQ(trace.count("net warning: put_job failed because outgoing queue of channel 3 is full"),
            1);
}

TEST(JobQueues, TimeOutZeroScansOnce) {
  test_transport tt;
  int32_t s = 77;
  std::vector<uint8_t> job = {1, 2, 3};
  EXPECT_EQ(get_job(*tt.t, 4, s, job, 0), GET_JOB_TIME_OUT);
  EXPECT_EQ(s, -1);
  EXPECT_TRUE(job.empty());
  ASSERT_GE(open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 9)), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get_job(*tt.t, 4, s, job, 30), GET_JOB_TIME_OUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
}

TEST(JobQueuesDeathTest, ProgrammingErrorsStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_transport tt;
  const int s = open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 9));
  ASSERT_GE(s, 0);
  std::vector<uint8_t> empty;
  EXPECT_DEATH(put_job(*tt.t, 2, uint32_t(s), empty), "");
  EXPECT_DEATH(put_job(*tt.t, 3, uint32_t(s), make_test_job(3, 0, 2049, true)), "");
  EXPECT_DEATH(put_job(*tt.t, 0, uint32_t(s), make_test_job(0, 0, 513, true)), "");
  EXPECT_DEATH(signal_ready_to_send(*tt.t, 1, uint32_t(s)), "");
}

// While a channel's output is held, its jobs wait; the last release lets
// everything queued meanwhile leave together, on every connection.
TEST(JobQueues, HeldOutputLeavesTogetherOnTheLastRelease) {
  test_transport tt;
  raw_peer p1(false), p2(false);
  const int a = open_connection(*tt.t, p1.address());
  const int b = open_connection(*tt.t, p2.address());
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  hold_channel_output(*tt.t, 6);
  hold_channel_output(*tt.t, 6);
  put_job(*tt.t, 6, 0, make_test_job(6, 0, 100, true));
  put_job(*tt.t, 6, 1, make_test_job(6, 1, 100, true));
  put_job(*tt.t, 4, 0, make_test_job(4, 2, 100, true));  // another channel is not held
  EXPECT_EQ(tt.slot(0).channels[6].ready_end.load(), 0u);
  EXPECT_NE(tt.slot(0).channels[6].write_offset.load(), 0u);
  EXPECT_EQ(tt.slot(0).channels[4].ready_end.load(), tt.slot(0).channels[4].write_offset.load());
  run_net_cycle(*tt.t);
  EXPECT_EQ(tt.slot(0).channels[6].next_send.load(), 0u);
  release_channel_output(*tt.t, 6);
  EXPECT_EQ(tt.slot(0).channels[6].ready_end.load(), 0u);  // still held once
  release_channel_output(*tt.t, 6);
  EXPECT_EQ(tt.slot(0).channels[6].ready_end.load(), tt.slot(0).channels[6].write_offset.load());
  EXPECT_EQ(tt.slot(1).channels[6].ready_end.load(), tt.slot(1).channels[6].write_offset.load());
  run_net_cycle(*tt.t);
  EXPECT_EQ(tt.slot(0).channels[6].next_send.load(), tt.slot(0).channels[6].write_offset.load());
  EXPECT_EQ(tt.slot(1).channels[6].next_send.load(), tt.slot(1).channels[6].write_offset.load());
  EXPECT_DEATH(release_channel_output(*tt.t, 6), "");
}

// Runs cycles of every transport until done() or about five seconds.
template <typename F>
bool pump_until(std::initializer_list<test_transport*> all, F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    usleep(1000);
    for (test_transport* t : all) run_net_cycle(*t->t);
  }
  return done();
}

TEST(JobQueues, ReadyToSendAfterAcknowledgementsWhileOthersFlow) {
  test_transport a, b, other;
  for (test_transport* t : {&a, &b, &other}) t->t->throughput_level = 18;
  const int ab = open_connection(*a.t, b.address(false));
  const int oa = open_connection(*other.t, a.address(false));
  ASSERT_EQ(ab, 0);
  ASSERT_EQ(oa, 0);
  // Fill a's channel 3 towards b until a largest record no longer fits.
  int put = 0;
  while (outgoing_room(a.slot(0).channels[3], 3) >= CHANNEL_MAX_JOB_SIZE[3] + JOB_RECORD_MAX_EXTRA)
    put_job(*a.t, 3, 0, make_test_job(3, uint32_t(put++), 1800, false));
  ASSERT_TRUE(a.t->registered[0]);
  signal_ready_to_send(*a.t, 3, 0);
  int32_t s;
  std::vector<uint8_t> job;
  EXPECT_EQ(get_job(*a.t, 3, s, job, 0), GET_JOB_TIME_OUT);
  // Another session's job reaches a meanwhile.
  const std::vector<uint8_t> hello = make_test_job(3, 999, 50, true);
  put_job(*other.t, 3, 0, hello);
  int r = GET_JOB_TIME_OUT;
  ASSERT_TRUE(pump_until({&a, &other},
                         [&] { return (r = get_job(*a.t, 3, s, job, 0)) != GET_JOB_TIME_OUT; }));
  EXPECT_EQ(r, GET_JOB_JOB);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(job, hello);
  // b takes its jobs; its acknowledgements make room, and a hears of it.
  int taken = 0;
  ASSERT_TRUE(pump_until({&a, &b}, [&] {
    int32_t bs;
    std::vector<uint8_t> bj;
    while (get_job(*b.t, 3, bs, bj, 0) == GET_JOB_JOB) ++taken;
    return (r = get_job(*a.t, 3, s, job, 0)) != GET_JOB_TIME_OUT;
  }));
  EXPECT_EQ(r, GET_JOB_READY_TO_SEND);
  EXPECT_EQ(s, 0);
  EXPECT_GE(outgoing_room(a.slot(0).channels[3], 3),
            CHANNEL_MAX_JOB_SIZE[3] + JOB_RECORD_MAX_EXTRA);
  EXPECT_GT(taken, 0);
  // The notice is given once.
  EXPECT_EQ(get_job(*a.t, 3, s, job, 0), GET_JOB_TIME_OUT);
}

// Records as the peer of slot s would write them on channel ch at offset.
std::vector<uint8_t> peer_record(test_transport& tt, uint32_t s, uint32_t ch, uint32_t offset,
                                 const std::vector<uint8_t>& job) {
  std::vector<uint8_t> record;
  const uint8_t zero[16] = {};
  encode_job_record(job, ch, tt.slot(s).connection_id ^ 0x80000000u, offset,
                    CHANNEL_ENCRYPTED[ch] != 0, job_key(zero), job_key(zero), record);
  return record;
}

void feed(test_transport& tt, uint32_t s, uint32_t ch, uint32_t offset,
          const std::vector<uint8_t>& payload) {
  store_incoming_frame(*tt.t, s, frame_header{0, offset, 0, uint8_t(ch), 0}, payload);
}

TEST(JobQueues, LossyGapsOfAnySizeAreSkippedForgedOnesRefused) {
  trace_capture trace;
  test_transport tt;
  ASSERT_EQ(open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 9)), 0);
  const std::vector<uint8_t> a = make_test_job(1, 0, 100, false),
                             b = make_test_job(1, 1, 200, false);
  const std::vector<uint8_t> ra = peer_record(tt, 0, 1, 0, a);
  feed(tt, 0, 1, 0, ra);
  // Frames worth 3 KB are lost: more than half of channel 1's 4 KB ring.
  const uint32_t at = uint32_t(ra.size()) + 3000;
  feed(tt, 0, 1, at, peer_record(tt, 0, 1, at, b));
  int32_t s;
  std::vector<uint8_t> job;
  ASSERT_EQ(get_job(*tt.t, 1, s, job, 0), GET_JOB_JOB);
  EXPECT_EQ(job, a);
  ASSERT_EQ(get_job(*tt.t, 1, s, job, 0), GET_JOB_JOB);
  EXPECT_EQ(job, b);
  EXPECT_EQ(trace.count(
                "net warning: con 0 : channel 1 : get_job() skips gap frame in cache (3000 bytes)"),
            1);
  EXPECT_TRUE(tt.t->registered[0]);
  // A record from the peer that claims to be a gap reaching past the
  // received bytes ends the session; on a reliable channel any negative
  // length does.
  const uint32_t end = tt.slot(0).channels[1].received_offset;
  std::vector<uint8_t> forged(16, 0);
  store_u32(forged.data(), uint32_t(-100000));
  feed(tt, 0, 1, end, forged);
  EXPECT_EQ(get_job(*tt.t, 1, s, job, 0), GET_JOB_DISCONNECTING);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(
      trace.count(
          "net warning: con 0 channel 1 reception queue is full - gap is too large - disconnect"),
      1);
  EXPECT_FALSE(tt.t->registered[0]);
  ASSERT_EQ(open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 10)), 1);
  feed(tt, 1, 3, 0, forged);
  while (get_job(*tt.t, 3, s, job, 0) != GET_JOB_TIME_OUT) EXPECT_TRUE(job.empty());
  EXPECT_EQ(trace.count("net warning: con 1 channel 3 reception bad job size - disconnect"), 1);
  EXPECT_FALSE(tt.t->registered[1]);
}

// Every channel's reader in turn, with time-out 0: the notices it gives.
std::vector<int> poll_channels(net_transport& t) {
  std::vector<int> out;
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch) {
    int32_t s;
    std::vector<uint8_t> job;
    out.push_back(get_job(t, ch, s, job, 0));
  }
  return out;
}

TEST(JobQueues, NoticesWithTheLingerOnEveryChannel) {
  manual_clock_scope clock(2000000);
  test_transport tt;
  const int s = open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 9));
  ASSERT_EQ(s, 0);
  disconnect_session(*tt.t, 0, false);
  const std::vector<int> twos(8, GET_JOB_DISCONNECTING), none(8, GET_JOB_TIME_OUT);
  EXPECT_EQ(poll_channels(*tt.t), twos);
  EXPECT_EQ(poll_channels(*tt.t), none);  // all back: the last one lingers
  manual_clock_advance_ms(29999);
  EXPECT_EQ(poll_channels(*tt.t), none);
  manual_clock_advance_ms(1);
  // The lingering channel (the last to come back) closes first, then the rest.
  std::vector<int> first(8, GET_JOB_TIME_OUT), second(8, GET_JOB_CLOSED);
  first[7] = GET_JOB_CLOSED;
  second[7] = GET_JOB_TIME_OUT;
  EXPECT_EQ(poll_channels(*tt.t), first);
  EXPECT_EQ(poll_channels(*tt.t), second);
  EXPECT_FALSE(tt.slot(0).free_request);
  EXPECT_EQ(poll_channels(*tt.t), none);  // each channel is done
  EXPECT_TRUE(tt.slot(0).free_request);
  run_net_cycle(*tt.t);
  EXPECT_FALSE(tt.slot(0).in_use);
  EXPECT_EQ(tt.t->high_water.load(), 0u);
  EXPECT_EQ(open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, 9)), 0);
}

// The server's eight channel threads each see notice 2 then notice 3 once,
// and the slot is freed and taken again.
TEST(JobQueues, ImmediateEndReachesEightChannelThreads) {
  linked_transports link(false);
  job_collector first(link.s(), 6, 1);
  put_job(link.c(), 6, 0, make_test_job(6, 0, 64, true));
  first.join();
  ASSERT_EQ(first.session, 0);
  std::vector<std::vector<int>> seen(CHANNEL_COUNT);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    threads.emplace_back([&, ch] {
      ++started;
      for (;;) {
        int32_t s;
        std::vector<uint8_t> job;
        const int r = get_job(link.s(), ch, s, job, 300);
        if (r == GET_JOB_TIME_OUT) {
          if (!seen[ch].empty() && seen[ch].back() == GET_JOB_CLOSED) return;
          continue;
        }
        EXPECT_EQ(s, 0);
        seen[ch].push_back(r);
      }
    });
  while (started < int(CHANNEL_COUNT)) usleep(1000);
  disconnect_session(link.s(), 0, true);
  for (std::thread& t : threads) t.join();
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    EXPECT_EQ(seen[ch], (std::vector<int>{GET_JOB_DISCONNECTING, GET_JOB_CLOSED})) << ch;
  for (int i = 0; i < 200 && link.s().connections[0].in_use; ++i) usleep(5000);
  EXPECT_FALSE(link.s().connections[0].in_use);
  // The client's next frames are refused: its connection is gone here.
}

// Random datagrams and sealed frames with random fields, from many ports,
// while a session works: the process stays up, the table stays bounded by
// the per-address limit, and the working session goes on.
TEST(JobsUnderAttack, RandomDatagramsLeaveOtherSessionsWorking) {
  linked_transports link(false);
  ASSERT_TRUE(echo_one_checked(link, 0));
  // The server's readers echo session 0's jobs; the sessions the noise
  // opens end with notices, which they pass over.
  std::atomic<bool> stop{false};
  std::vector<std::thread> echo;
  for (uint32_t ch : {2u, 6u})
    echo.emplace_back([&, ch] {
      while (!stop) {
        int32_t s;
        std::vector<uint8_t> job;
        if (get_job(link.s(), ch, s, job, 20) == GET_JOB_JOB && s == 0)
          put_job(link.s(), ch, 0, job);
      }
    });
  std::mt19937 random(99);
  std::vector<std::unique_ptr<raw_peer>> attackers;
  for (int i = 0; i < 8; ++i) attackers.push_back(std::make_unique<raw_peer>(false));
  const uint16_t port = link.server.port(false);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) {
      const raw_peer& from = *attackers[random() % attackers.size()];
      std::vector<uint8_t> payload(random() % 600);
      for (uint8_t& b : payload) b = uint8_t(random());
      if (random() % 2) {
        from.send_to(port, payload);  // raw bytes: short or failing the check
      } else {
        const bool opening = random() % 2;
        from.send_to(port,
                     seal_frame(opening ? uint32_t(random()) | 0x80000000u : uint32_t(random()),
                                opening ? 0 : uint32_t(random()), opening ? 0 : uint32_t(random()),
                                uint8_t(random() % 10), payload));
      }
    }
    const uint32_t ch = round % 2 ? 6 : 2;
    EXPECT_TRUE(echo_one(link.c(), ch, 0,
                         make_test_job(ch, uint32_t(round), 100 + round * 997, round % 3 == 0)))
        << round;
  }
  // One address holds at most 25 connections, whatever it sends.
  EXPECT_LE(link.s().high_water.load(), 25u);
  EXPECT_GT(link.s().high_water.load(), 1u);  // the noise did open connections
  EXPECT_TRUE(link.s().registered[0]);
  EXPECT_TRUE(link.c().registered[0]);
  stop = true;
  for (std::thread& e : echo) e.join();
}

class JobsUnderLoss : public ::testing::TestWithParam<double> {};

// Every reliable channel carries its jobs once, in order, intact; the lossy
// channels lose whole records only.
TEST_P(JobsUnderLoss, ReliableChannelsDeliverLossyLoseWholeRecords) {
  const double loss = GetParam();
  trace_capture trace;
  test_transport server;
  server.t->throughput_level = 18;
  ASSERT_EQ(start_net_thread(*server.t), 0);
  lossy_relay relay(server.port(false), loss, 0.03, 0.05);
  const net_address via = relay.address();
  test_transport client;
  client.t->throughput_level = 18;
  ASSERT_EQ(start_net_thread(*client.t), 0);
  const int session = open_connection(*client.t, via);
  ASSERT_EQ(session, 0);
  // Go-back-N without fast retransmission pays a time-out per loss, so the
  // bounded form carries a few frames per channel; scripts/soak sets more.
  const char* scale = getenv("KEROVA_NET_LOSS_VOLUME");
  const uint32_t volume = scale ? uint32_t(atol(scale)) : loss > 0.1 ? 3000 : 8000;
  std::vector<std::vector<std::vector<uint8_t>>> sent(CHANNEL_COUNT);
  std::mt19937 random(7);
  for (uint32_t ch = 2; ch < CHANNEL_COUNT; ++ch) {
    uint32_t bytes = 0;
    for (uint32_t i = 0; bytes < volume; ++i) {
      uint32_t size = std::min<uint32_t>(CHANNEL_MAX_JOB_SIZE[ch], 8 + random() % 6000);
      if (ch == 5) {  // a ring of one record: each job waits for the last one's acknowledgement
        size = 8 + random() % 1000;
        if (i == 4) break;
      }
      sent[ch].push_back(make_test_job(ch, i, size, i % 3 == 0, 11));
      bytes += size;
    }
  }
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < 40; ++i)
      sent[ch].push_back(make_test_job(ch, i, 8 + random() % 500, false, 11));
  // The lossy readers run until every lossy record has been sent and a later
  // reliable job has come through behind them; the reliable ones until they
  // have every job (or nothing came for minutes).
  std::atomic<bool> lossy_done{false};
  std::vector<std::unique_ptr<job_collector>> readers;
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    readers.push_back(std::make_unique<job_collector>(*server.t, ch, sent[ch].size(), false,
                                                      CHANNEL_LOSSY[ch] ? 50 : 120000,
                                                      CHANNEL_LOSSY[ch] ? &lossy_done : nullptr));
  // However the test leaves, the lossy readers are told to stop first.
  struct raise_on_exit {
    std::atomic<bool>& flag;
    ~raise_on_exit() { flag = true; }
  } stop_lossy{lossy_done};
  std::vector<std::thread> writers;
  for (uint32_t ch = 0; ch < CHANNEL_COUNT; ++ch)
    writers.emplace_back([&, ch] {
      for (const auto& job : sent[ch]) {
        if (CHANNEL_LOSSY[ch]) {
          // One record per frame or so: the next waits until the sender has
          // taken the last. A lossy writer skips what its queue cannot take,
          // as movement does.
          if (!wait_until([&] { return channel_all_sent(*client.t, 0, ch); })) {
            ADD_FAILURE() << "channel " << ch << " never sent its queue";
            return;
          }
          bool room;
          {
            checked_lock g(client.t->channels[ch].put_lock);
            room = outgoing_room(client.t->connections[0].channels[ch], int(ch)) >= 600;
          }
          if (room) put_job(*client.t, ch, 0, job);
        } else if (!put_job_paced(*client.t, ch, 0, job, 120000)) {
          ADD_FAILURE() << "channel " << ch;
          return;
        }
      }
    });
  for (std::thread& w : writers) w.join();
  for (uint32_t ch = 2; ch < CHANNEL_COUNT; ++ch) {
    readers[ch]->join();
    ASSERT_EQ(readers[ch]->jobs.size(), sent[ch].size()) << "channel " << ch;
    for (size_t i = 0; i < sent[ch].size(); ++i)
      ASSERT_EQ(sha256_of(readers[ch]->jobs[i]), sha256_of(sent[ch][i])) << ch << " " << i;
  }
  EXPECT_TRUE(wait_until(
      [&] { return channel_all_sent(*client.t, 0, 0) && channel_all_sent(*client.t, 0, 1); }));
  const std::vector<uint8_t> marker = make_test_job(2, 99999, 40, false, 11);
  put_job(*client.t, 2, 0, marker);
  {
    int32_t s = -1;
    std::vector<uint8_t> job;
    ASSERT_EQ(get_job(*server.t, 2, s, job, 120000), GET_JOB_JOB);
    EXPECT_EQ(job, marker);
  }
  lossy_done = true;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    readers[ch]->join();
    const auto& got = readers[ch]->jobs;
    EXPECT_GT(got.size(), 0u);
    int64_t last = -1;
    for (const auto& job : got) {
      ASSERT_GE(job.size(), 8u);
      const uint32_t index = load_u32(job.data() + 4);
      ASSERT_LT(index, sent[ch].size());
      EXPECT_GT(int64_t(index), last);
      last = index;
      EXPECT_EQ(job, sent[ch][index]);
    }
  }
  EXPECT_TRUE(server.t->registered[0]);
  EXPECT_GT(relay.dropped.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, JobsUnderLoss, ::testing::Values(0.05, 0.20),
                         [](const auto& info) { return info.param > 0.1 ? "Loss20" : "Loss5"; });

// The peer process of the next test: echoes every job it takes.
TEST(JobsProcessPeer, Echo) {
  const char* port_file = getenv("KEROVA_NET_ECHO_PORT_FILE");
  if (!port_file) GTEST_SKIP() << "runs only as the peer process";
  test_transport tt;
  tt.t->throughput_level = 18;
  ASSERT_EQ(start_net_thread(*tt.t), 0);
  {
    std::ofstream out(std::string(port_file) + ".tmp");
    out << tt.port(false);
  }
  rename((std::string(port_file) + ".tmp").c_str(), port_file);
  std::vector<std::unique_ptr<job_collector>> echo;
  for (uint32_t ch : {2u, 6u})
    echo.push_back(std::make_unique<job_collector>(*tt.t, ch, 20, true, 10000));
  for (auto& e : echo) e->join();
  // The process ends once the peer has acknowledged the last echoes.
  const int32_t session = echo[0]->session;
  ASSERT_GE(session, 0);
  EXPECT_TRUE(wait_until([&] {
    if (!tt.t->registered[uint32_t(session)]) return true;
    for (uint32_t ch : {2u, 6u}) {
      const channel_state& cs = tt.t->connections[uint32_t(session)].channels[ch];
      if (cs.una.load() != cs.write_offset.load()) return false;
    }
    return true;
  }));
}

TEST(JobsProcesses, EchoBetweenTwoProcesses) {
  net_temp_folder dir;
  const std::string port_file = dir / "port";
  const std::string self = "/proc/self/exe";
  std::string env_text = "KEROVA_NET_ECHO_PORT_FILE=" + port_file;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(env_text.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=JobsProcessPeer.Echo";
  char* argv[] = {const_cast<char*>("test_net"), filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
  uint16_t port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::ifstream in(port_file);
    unsigned p = 0;
    if (in >> p)
      port = uint16_t(p);
    else
      usleep(10000);
  }
  ASSERT_NE(port, 0);
  test_transport tt;
  tt.t->throughput_level = 18;
  ASSERT_EQ(start_net_thread(*tt.t), 0);
  const int s = open_connection(*tt.t, make_ipv4_address(127, 0, 0, 1, port));
  ASSERT_EQ(s, 0);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_TRUE(echo_one(*tt.t, 2, 0, make_test_job(2, i, 10 + i * 997, i % 2 == 0)));
    EXPECT_TRUE(echo_one(*tt.t, 6, 0, make_test_job(6, i, 100 + i * 23456, i % 2 == 1)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
