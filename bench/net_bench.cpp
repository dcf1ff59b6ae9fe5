// The transport beside its peers, in one run:
//  - job records: encode (deflate, output-feedback cipher, tag) and decode,
//    beside the same work done by zlib and OpenSSL (deflate level 6,
//    AES-128-OFB, SHA-256 and two AES blocks for the tag);
//  - the job cipher alone beside OpenSSL's AES-128-OFB;
//  - jobs of 1 KB and 1 MB between two transports, beside plain TCP and
//    ENet's reliable channel on the same link, as throughput and as the
//    round-trip time of an echoed job. The links: loopback ("veth:0") and a
//    veth pair between two namespaces of the run's own with addresses
//    outside the private ranges ("veth:1", needs root).
// Loopback and private peers never raise the throughput level (2 MB/s by
// design): the loopback "level:18" rows set the top level by hand, the
// "level:11" row is what such a peer gets; on the veth link the level
// climbs by itself during a warm-up ("level" counter: where it stood).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "interleaved_rounds.h"
#include "core/trace.h"
#include "net/channel_stream.h"
#include "net/connections.h"
#include "net/jobs.h"
#include "net/jobs_record.h"
#include "net/transport.h"

namespace {

// A step the measurement relies on: a failure ends the run rather than
// timing calls that did nothing.
void bench_must(int64_t rc) {
  if (rc < 0) std::abort();
}

using bytes = std::vector<uint8_t>;

// A job that deflates about as well as world events do: text-like runs
// with numbers in between.
bytes make_job(size_t size, bool random_bytes) {
  bytes job(size);
  std::mt19937 r{uint32_t(size)};
  static const char words[] = "object area domain mesh texture position rotation member ";
  for (size_t i = 0; i < size; ++i)
    job[i] = random_bytes ? uint8_t(r())
                          : (r() % 5 == 0 ? uint8_t('0' + r() % 10)
                                          : uint8_t(words[i % (sizeof words - 1)]));
  const uint32_t type = 6000200;
  memcpy(job.data(), &type, 4);
  return job;
}

const uint8_t cipher_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t tag_key[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// SHA-256 of nonce and body by OpenSSL.
void openssl_sha256(const uint8_t nonce[16], const uint8_t* body, size_t n, uint8_t digest[32]) {
  static EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, nonce, 16);
  EVP_DigestUpdate(md, body, n);
  unsigned k = 0;
  EVP_DigestFinal_ex(md, digest, &k);
}

// ---- Records --------------------------------------------------------------

void BM_record_encode_ours(benchmark::State& state) {
  const bytes job = make_job(size_t(state.range(0)), state.range(1) != 0);
  bytes record;
  for (auto _ : state) {
    record.clear();
    encode_job_record(job, 6, 0x80000001u, 0, true, job_key(cipher_key), job_key(tag_key), record);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
  state.counters["size"] = double(record.size()) / double(job.size());
}

// The same steps by zlib and OpenSSL.
void peer_encode(const bytes& job, bytes& record, EVP_CIPHER_CTX* ctx) {
  uLongf n = compressBound(uLong(job.size()));
  record.resize(4 + 1 + n + 8);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(job.data());
  z.avail_in = uInt(job.size());
  z.next_out = record.data() + 5;
  z.avail_out = uInt(n);
  deflate(&z, Z_FINISH);
  uint32_t body = uint32_t(z.total_out) + 1;
  deflateEnd(&z);
  record[4] = 1;
  memcpy(record.data(), &body, 4);
  uint8_t nonce[16] = {};
  memcpy(nonce, &body, 4);
  int k = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, cipher_key, nonce);
  EVP_EncryptUpdate(ctx, record.data() + 4, &k, record.data() + 4, int(body));
  uint8_t digest[32];
  openssl_sha256(nonce, record.data() + 4, body, digest);
  uint8_t x[16];
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, tag_key, nullptr);
  EVP_EncryptUpdate(ctx, x, &k, digest, 16);
  for (int i = 0; i < 16; ++i) x[i] ^= digest[16 + i];
  EVP_EncryptUpdate(ctx, x, &k, x, 16);
  memcpy(record.data() + 4 + body, x, 8);
  record.resize(4 + body + 8);
}

void BM_record_encode_zlib_openssl(benchmark::State& state) {
  const bytes job = make_job(size_t(state.range(0)), state.range(1) != 0);
  bytes record;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    peer_encode(job, record, ctx);
    benchmark::DoNotOptimize(record.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
  state.counters["size"] = double(record.size()) / double(job.size());
}

void BM_record_decode_ours(benchmark::State& state) {
  const bytes job = make_job(size_t(state.range(0)), state.range(1) != 0);
  bytes record, out;
  encode_job_record(job, 6, 0x80000001u, 0, true, job_key(cipher_key), job_key(tag_key), record);
  for (auto _ : state) {
    if (decode_job_record(record, 6, 0x80000001u, 0, true, CHANNEL_MAX_JOB_SIZE[6],
                          job_key(cipher_key), job_key(tag_key), out) != 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
}

void BM_record_decode_zlib_openssl(benchmark::State& state) {
  const bytes job = make_job(size_t(state.range(0)), state.range(1) != 0);
  bytes record, body, out(job.size() + 64);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  peer_encode(job, record, ctx);
  for (auto _ : state) {
    uint32_t b;
    memcpy(&b, record.data(), 4);
    uint8_t nonce[16] = {};
    memcpy(nonce, &b, 4);
    uint8_t digest[32], x[16];
    openssl_sha256(nonce, record.data() + 4, b, digest);
    int k = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, tag_key, nullptr);
    EVP_EncryptUpdate(ctx, x, &k, digest, 16);
    for (int i = 0; i < 16; ++i) x[i] ^= digest[16 + i];
    EVP_EncryptUpdate(ctx, x, &k, x, 16);
    benchmark::DoNotOptimize(memcmp(x, record.data() + 4 + b, 8));
    body.resize(b);
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, cipher_key, nonce);
    EVP_EncryptUpdate(ctx, body.data(), &k, record.data() + 4, int(b));
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = body.data() + 1;
    z.avail_in = b - 1;
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.size()));
}

void record_args(benchmark::internal::Benchmark* b) {
  for (int64_t size : {1024, 1 << 20})
    for (int64_t random : {0, 1}) b->Args({size, random});
  b->ArgNames({"bytes", "random"});
}

BENCHMARK(BM_record_encode_ours)->Apply(record_args);
BENCHMARK(BM_record_encode_zlib_openssl)->Apply(record_args);
BENCHMARK(BM_record_decode_ours)->Apply(record_args);
BENCHMARK(BM_record_decode_zlib_openssl)->Apply(record_args);

void BM_job_cipher_ours(benchmark::State& state) {
  bytes body(size_t(state.range(0)), 7);
  uint8_t nonce[16] = {1};
  for (auto _ : state) {
    job_body_cipher(job_key(cipher_key), nonce, body);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_job_cipher_openssl_ofb(benchmark::State& state) {
  bytes body(size_t(state.range(0)), 7);
  uint8_t nonce[16] = {1};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int k = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ofb(), nullptr, cipher_key, nonce);
    EVP_EncryptUpdate(ctx, body.data(), &k, body.data(), int(body.size()));
    benchmark::DoNotOptimize(body.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_job_cipher_ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_job_cipher_openssl_ofb)->Arg(1024)->Arg(1 << 20);

// ---- The links: loopback, or a veth pair between two namespaces -----------
//
// The veth pair carries addresses outside the private ranges, so the
// transport's throughput level rises as it would on the internet. Sockets
// belong to the namespace of the thread that makes them: each side is
// opened by a thread that has joined its namespace. Needs root.

int run_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct veth_link {
  std::string a, b;
  int fd_a = -1, fd_b = -1;
  bool ready = false;
  veth_link() {
    if (geteuid() != 0) return;
    const std::string tag = std::to_string(getpid());
    a = "kbench-a-" + tag;
    b = "kbench-b-" + tag;
    const std::string va = "kba" + tag, vb = "kbb" + tag;
    if (run_command({"ip", "netns", "add", a}) != 0 ||
        run_command({"ip", "netns", "add", b}) != 0 ||
        run_command({"ip", "link", "add", va, "type", "veth", "peer", "name", vb}) != 0)
      return;
    run_command({"ip", "link", "set", va, "netns", a});
    run_command({"ip", "link", "set", vb, "netns", b});
    run_command({"ip", "-n", a, "addr", "add", "198.51.100.1/24", "dev", va});
    run_command({"ip", "-n", b, "addr", "add", "198.51.100.2/24", "dev", vb});
    for (const auto& [ns, dev] : {std::pair{a, va}, std::pair{b, vb}}) {
      run_command({"ip", "-n", ns, "link", "set", dev, "up"});
      run_command({"ip", "-n", ns, "link", "set", "lo", "up"});
    }
    fd_a = open(("/run/netns/" + a).c_str(), O_RDONLY | O_CLOEXEC);
    fd_b = open(("/run/netns/" + b).c_str(), O_RDONLY | O_CLOEXEC);
    ready = fd_a >= 0 && fd_b >= 0;
    dev_a = va;
    dev_b = vb;
  }
  // Drops per_mille of the datagrams that reach either end (an nftables
  // rule on both ingresses), 0 none. While dropping, each datagram leaves
  // the device alone (gso_max_segs 1): with segmentation offload a rule
  // would drop a whole batch of frames at once.
  // false when the rule could not be set (no nft).
  bool set_loss(int per_mille) {
    if (!ready) return false;
    if (per_mille == loss) return true;
    for (const auto& [ns, dev] : {std::pair{a, dev_a}, std::pair{b, dev_b}}) {
      if (loss != 0)
        run_command({"ip", "netns", "exec", ns, "nft", "delete", "table", "netdev", "kbench"});
      run_command({"ip", "-n", ns, "link", "set", "dev", dev, "gso_max_segs",
                   per_mille > 0 ? "1" : "65535"});
      if (per_mille == 0) continue;
      char path[] = "/tmp/kerova-net-bench-nft-XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0) return false;
      const std::string rules = "table netdev kbench {\n chain in {\n  type filter hook ingress device \"" +
                                dev + "\" priority 0; policy accept;\n  numgen random mod 1000 < " +
                                std::to_string(per_mille) + " drop\n }\n}\n";
      const bool written = write(fd, rules.data(), rules.size()) == ssize_t(rules.size());
      close(fd);
      const int r = written ? run_command({"ip", "netns", "exec", ns, "nft", "-f", path}) : -1;
      unlink(path);
      if (r != 0) return false;
    }
    loss = per_mille;
    return true;
  }
  std::string dev_a, dev_b;
  int loss = 0;
  ~veth_link() {
    if (fd_a >= 0) close(fd_a);
    if (fd_b >= 0) close(fd_b);
    if (!a.empty()) run_command({"ip", "netns", "del", a});
    if (!b.empty()) run_command({"ip", "netns", "del", b});
  }
};

veth_link& the_veth() {
  static veth_link link;
  return link;
}

// Runs f on a thread inside the namespace (fd -1: this one).
template <typename F>
void in_namespace(int fd, F f) {
  std::thread([&] {
    if (fd >= 0 && setns(fd, CLONE_NEWNET) != 0) abort();
    f();
  }).join();
}

// Client side and server side of a link, and the server's address.
struct link_sides {
  int client_ns = -1, server_ns = -1;
  uint32_t server_ip = INADDR_LOOPBACK;  // host order
  bool usable = true;
  // loss_per_mille: datagrams dropped on the veth link (0: none).
  explicit link_sides(bool veth, int loss_per_mille = 0) {
    if (!veth) return;
    veth_link& v = the_veth();
    usable = v.set_loss(loss_per_mille);
    client_ns = v.fd_a;
    server_ns = v.fd_b;
    server_ip = (198u << 24) | (51u << 16) | (100u << 8) | 2u;
  }
};

// ---- Two transports --------------------------------------------------------

struct transport_pair {
  std::string folder;
  net_transport server, client;
  uint32_t session = 0;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable arrived;
  uint64_t jobs = 0;
  bool echo = false;
  // level 0: the transport's own (a veth link raises it, loopback never).
  transport_pair(uint32_t level, const link_sides& link) {
    if (const char* trace = getenv("NET_BENCH_TRACE"))
      trace_open(trace, 1u << 30, false, true, true);
    char pattern[] = "/tmp/kerova-net-bench-XXXXXX";
    folder = mkdtemp(pattern);
    int r1 = -1, r2 = -1;
    in_namespace(link.server_ns,
                 [&] { r1 = open_transport(server, 0, false, UDP_IPV4_ONLY, folder.c_str()); });
    in_namespace(link.client_ns,
                 [&] { r2 = open_transport(client, 0, true, UDP_IPV4_ONLY, folder.c_str()); });
    if (r1 != 0 || r2 != 0) abort();
    if (level != 0) server.throughput_level = client.throughput_level = level;
    bench_must(start_net_thread(server));
    bench_must(start_net_thread(client));
    const uint32_t ip = link.server_ip;
    session = uint32_t(open_connection(
        client, make_ipv4_address(uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8),
                                  uint8_t(ip), server.endpoint.port4)));
    reader = std::thread([this] {
      while (!stop) {
        int32_t s;
        std::vector<uint8_t> job;
        if (get_job(server, 6, s, job, 50) != GET_JOB_JOB) continue;
        if (echo) put_job(server, 6, uint32_t(s), job);
        std::lock_guard<std::mutex> g(lock);
        ++jobs;
        arrived.notify_all();
      }
    });
  }
  ~transport_pair() {
    stop = true;
    reader.join();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // Puts a job, waiting for queue room through the ready-to-send notice.
  void put(const bytes& job) {
    for (;;) {
      bool room;
      {
        checked_lock g(client.channels[6].put_lock);
        room = outgoing_room(client.connections[session].channels[6], 6) >=
               job.size() + JOB_RECORD_MAX_EXTRA;
      }
      if (room) break;
      signal_ready_to_send(client, 6, session);
      int32_t s;
      std::vector<uint8_t> other;
      (void)get_job(client, 6, s, other, 1000);
    }
    put_job(client, 6, session, job);
  }
  void wait_for(uint64_t count) {
    std::unique_lock<std::mutex> g(lock);
    arrived.wait(g, [&] { return jobs >= count; });
  }
};

void BM_transport_throughput(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(2) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  transport_pair pair(uint32_t(state.range(1)), link);
  const bytes job = make_job(size, true);
  const int batch = size >= (1 << 20) ? 4 : 256;
  uint64_t sent = 0;
  if (state.range(1) == 0) {
    // The level climbs one step a second while the link is kept busy:
    // with jobs that go out stored, so that the compressor does not set
    // the pace of the warm-up.
    const auto start = std::chrono::steady_clock::now();
    const bytes big = make_job(1 << 20, true);
    while (pair.client.throughput_level < 18 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(12)) {
      for (int i = 0; i < 8; ++i) pair.put(big);
      sent += 8;
      pair.wait_for(sent);
    }
  }
  const uint64_t warm = sent;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) pair.put(job);
    sent += uint64_t(batch);
    pair.wait_for(sent);
  }
  state.SetBytesProcessed(int64_t((sent - warm) * size));
  state.SetItemsProcessed(int64_t(sent - warm));
  state.counters["level"] = pair.client.throughput_level;
  state.counters["window"] = pair.client.connections[pair.session].window;
  state.counters["srtt"] = pair.client.connections[pair.session].srtt;
}

void BM_transport_round_trip(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  transport_pair pair(18, link);
  pair.echo = true;
  const bytes job = make_job(size, true);
  for (auto _ : state) {
    pair.put(job);
    for (;;) {
      int32_t s;
      std::vector<uint8_t> back;
      if (get_job(pair.client, 6, s, back, 5000) == GET_JOB_JOB) break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

BENCHMARK(BM_transport_throughput)
    ->Args({1024, 18, 0})
    ->Args({1 << 20, 18, 0})
    ->Args({1 << 20, 11, 0})
    ->Args({1024, 0, 1})
    ->Args({1 << 20, 0, 1})
    ->ArgNames({"bytes", "level", "veth"})
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_transport_round_trip)
    ->Args({1024, 0})
    ->Args({1 << 20, 0})
    ->Args({1024, 1})
    ->Args({1 << 20, 1})
    ->ArgNames({"bytes", "veth"})
    ->UseRealTime();

// ---- Plain TCP on the same links -------------------------------------------

void link_args(benchmark::internal::Benchmark* b) {
  for (int64_t veth : {0, 1})
    for (int64_t size : {1024, 1 << 20}) b->Args({size, veth});
  b->ArgNames({"bytes", "veth"});
}

struct tcp_pair {
  int listener = -1, a = -1, b = -1;
  std::thread reader;
  std::atomic<uint64_t> jobs{0};
  bool echo = false;
  size_t size;
  tcp_pair(size_t job_size, bool echo_back, const link_sides& link)
      : echo(echo_back), size(job_size) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(link.server_ip);
    in_namespace(link.server_ns, [&] {
      listener = socket(AF_INET, SOCK_STREAM, 0);
      bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      socklen_t n = sizeof addr;
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &n);
      listen(listener, 1);
    });
    in_namespace(link.client_ns, [&] {
      a = socket(AF_INET, SOCK_STREAM, 0);
      connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    });
    b = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader = std::thread([this] {
      bytes message(size);
      for (;;) {
        if (!read_all(b, message.data(), size)) return;
        if (echo && !write_all(b, message.data(), size)) return;
        ++jobs;
      }
    });
  }
  static bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  static bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  ~tcp_pair() {
    shutdown(a, SHUT_RDWR);
    shutdown(b, SHUT_RDWR);
    reader.join();
    close(a);
    close(b);
    close(listener);
  }
};

void BM_tcp_throughput(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  tcp_pair pair(size, false, link);
  const bytes job = make_job(size, true);
  const int batch = size >= (1 << 20) ? 4 : 256;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) tcp_pair::write_all(pair.a, job.data(), size);
    sent += uint64_t(batch);
    while (pair.jobs.load() < sent) std::this_thread::yield();
  }
  state.SetBytesProcessed(int64_t(sent * size));
  state.SetItemsProcessed(int64_t(sent));
}

void BM_tcp_round_trip(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  tcp_pair pair(size, true, link);
  bytes job = make_job(size, true);
  for (auto _ : state) {
    tcp_pair::write_all(pair.a, job.data(), size);
    tcp_pair::read_all(pair.a, job.data(), size);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

BENCHMARK(BM_tcp_throughput)->Apply(link_args)->UseRealTime()->MinTime(2);
BENCHMARK(BM_tcp_round_trip)->Apply(link_args)->UseRealTime();

// ---- ENet's reliable channel on the same links -----------------------------

struct enet_pair {
  ENetHost* server = nullptr;
  ENetHost* client = nullptr;
  ENetPeer* peer = nullptr;  // the client's view of the server
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> jobs{0};
  bool echo = false;
  std::thread server_thread;
  enet_pair(bool echo_back, const link_sides& link) : echo(echo_back) {
    static bool started = enet_initialize() == 0;
    (void)started;
    ENetAddress address{};
    address.host = htonl(link.server_ip);
    address.port = 0;
    ENetAddress bound{};
    in_namespace(link.server_ns, [&] {
      server = enet_host_create(&address, 4, 1, 0, 0);
      enet_socket_get_address(server->socket, &bound);
    });
    in_namespace(link.client_ns, [&] { client = enet_host_create(nullptr, 1, 1, 0, 0); });
    ENetAddress to{};
    to.host = htonl(link.server_ip);
    to.port = bound.port;
    peer = enet_host_connect(client, &to, 1, 0);
    server_thread = std::thread([this] {
      ENetEvent e;
      while (!stop) {
        while (enet_host_service(server, &e, 1) > 0) {
          if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            if (echo) {
              ENetPacket* back = enet_packet_create(e.packet->data, e.packet->dataLength,
                                                    ENET_PACKET_FLAG_RELIABLE);
              enet_peer_send(e.peer, 0, back);
            }
            enet_packet_destroy(e.packet);
            ++jobs;
          }
        }
      }
    });
    ENetEvent e;
    while (enet_host_service(client, &e, 100) >= 0 && e.type != ENET_EVENT_TYPE_CONNECT) {
    }
  }
  ~enet_pair() {
    stop = true;
    server_thread.join();
    enet_host_destroy(client);
    enet_host_destroy(server);
  }
  // Services the client until count jobs have reached the server, or
  // (echo) one packet came back.
  bool service_client(uint64_t count, bool want_echo) {
    ENetEvent e;
    for (;;) {
      if (!want_echo && jobs.load() >= count) return true;
      if (enet_host_service(client, &e, 1) > 0 && e.type == ENET_EVENT_TYPE_RECEIVE) {
        enet_packet_destroy(e.packet);
        if (want_echo) return true;
      }
    }
  }
};

void BM_enet_throughput(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  enet_pair pair(false, link);
  const bytes job = make_job(size, true);
  const int batch = size >= (1 << 20) ? 4 : 256;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i)
      enet_peer_send(pair.peer, 0, enet_packet_create(job.data(), size, ENET_PACKET_FLAG_RELIABLE));
    sent += uint64_t(batch);
    pair.service_client(sent, false);
  }
  state.SetBytesProcessed(int64_t(sent * size));
  state.SetItemsProcessed(int64_t(sent));
}

void BM_enet_round_trip(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0);
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  enet_pair pair(true, link);
  const bytes job = make_job(size, true);
  for (auto _ : state) {
    enet_peer_send(pair.peer, 0, enet_packet_create(job.data(), size, ENET_PACKET_FLAG_RELIABLE));
    pair.service_client(0, true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size) * 2);
}

BENCHMARK(BM_enet_throughput)->Apply(link_args)->UseRealTime()->MinTime(2);
BENCHMARK(BM_enet_round_trip)->Apply(link_args)->UseRealTime();

// ---- Round trips interleaved with ENet's and TCP's ------------------------
//
// One round is a run of echoed jobs on each side, the side that goes first
// alternating (interleaved_rounds.h); the "ms" counters are per round trip.

int pair_trips(size_t size) { return size >= (1 << 20) ? 4 : size >= 65536 ? 20 : 400; }

// How our two transports sent: frames, frames sent again (a hole mended, a
// probe) and time-outs that went back to una, per thousand data frames.
void add_loss_counters(benchmark::State& state, const transport_pair& ours) {
  const double frames =
      double(ours.client.data_frames_sent.load() + ours.server.data_frames_sent.load());
  if (frames == 0) return;
  state.counters["again_pm"] =
      1000 * double(ours.client.frames_sent_again.load() + ours.server.frames_sent_again.load()) /
      frames;
  state.counters["time_outs_pm"] = 1000 *
                                   double(ours.client.retransmit_time_outs.load() +
                                          ours.server.retransmit_time_outs.load()) /
                                   frames;
}

// Ours beside the peer that make_peer(link, size) opens; trip(peer, job)
// runs one of its echoed round trips.
template <class MakePeer, class Trip>
void pair_round_trips(benchmark::State& state, MakePeer make_peer, Trip trip) {
  const size_t size = size_t(state.range(0));
  const link_sides link(state.range(1) != 0, int(state.range(2)));
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  transport_pair ours(18, link);
  ours.echo = true;
  auto peer = make_peer(link, size);
  const bytes job = make_job(size, true);
  const int trips = pair_trips(size);
  auto timed = [&](auto one) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < trips; ++i) one();
    return seconds_since(start) / trips;
  };
  run_interleaved(
      state,
      [&] {
        return timed([&] {
          ours.put(job);
          int32_t s;
          std::vector<uint8_t> back;
          while (get_job(ours.client, 6, s, back, 5000) != GET_JOB_JOB) {
          }
        });
      },
      [&] { return timed([&] { trip(*peer, job); }); });
  add_loss_counters(state, ours);
}

void BM_pair_round_trip_enet(benchmark::State& state) {
  pair_round_trips(
      state,
      [](const link_sides& link, size_t) { return std::make_unique<enet_pair>(true, link); },
      [](enet_pair& peer, const bytes& job) {
        enet_peer_send(peer.peer, 0,
                       enet_packet_create(job.data(), job.size(), ENET_PACKET_FLAG_RELIABLE));
        peer.service_client(0, true);
      });
}

void BM_pair_round_trip_tcp(benchmark::State& state) {
  bytes back;
  pair_round_trips(
      state,
      [](const link_sides& link, size_t size) {
        return std::make_unique<tcp_pair>(size, true, link);
      },
      [&](tcp_pair& peer, const bytes& job) {
        back.resize(job.size());
        tcp_pair::write_all(peer.a, job.data(), job.size());
        tcp_pair::read_all(peer.a, back.data(), back.size());
      });
}

// loss: datagrams dropped per thousand on the veth link.
void pair_args(benchmark::internal::Benchmark* b) {
  for (int64_t loss : {0, 10, 50})
    for (int64_t size : {1024, 65536, 1 << 20}) b->Args({size, 1, loss});
  b->ArgNames({"bytes", "veth", "loss"});
  b->Iterations(pair_rounds())->UseRealTime()->Unit(benchmark::kMillisecond);
}

void pair_args_no_loss(benchmark::internal::Benchmark* b) {
  for (int64_t size : {1024, 65536, 1 << 20}) b->Args({size, 1, 0});
  b->ArgNames({"bytes", "veth", "loss"});
  b->Iterations(pair_rounds())->UseRealTime()->Unit(benchmark::kMillisecond);
}

// ENet's round trips under loss are left out: a 1 MB one at 5 % takes
// seconds, and the goal under loss is set by TCP's.
BENCHMARK(BM_pair_round_trip_enet)->Apply(pair_args_no_loss);
BENCHMARK(BM_pair_round_trip_tcp)->Apply(pair_args);

// ---- Bulk transfer interleaved with ENet's and TCP's ----------------------
//
// One round sends 4 jobs of 1 MB one way and waits until the last has
// arrived. Our transport finds its own throughput level: a warm-up keeps
// the link busy until it stands at the top (or 20 s have passed; "level"
// tells where it stood). "ours_MBps" and "peer_MBps" come from the median
// rounds.

constexpr int bulk_jobs = 4;

template <class MakePeer, class Round>
void pair_bulk(benchmark::State& state, MakePeer make_peer, Round peer_round) {
  const link_sides link(true, int(state.range(0)));
  if (!link.usable) return state.SkipWithError("no veth link (needs root, ip and nft)");
  transport_pair ours(0, link);
  const bytes job = make_job(1 << 20, true);
  uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (ours.client.throughput_level < 18 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    for (int i = 0; i < 8; ++i) ours.put(job);
    sent += 8;
    ours.wait_for(sent);
  }
  auto peer = make_peer(link);
  run_interleaved(
      state,
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < bulk_jobs; ++i) ours.put(job);
        sent += bulk_jobs;
        ours.wait_for(sent);
        return seconds_since(t0);
      },
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        peer_round(*peer, job);
        return seconds_since(t0);
      });
  const double mb = bulk_jobs * double(job.size()) / 1e6;
  state.counters["ours_MBps"] = mb / (state.counters["ours_ms"] / 1e3);
  state.counters["peer_MBps"] = mb / (state.counters["peer_ms"] / 1e3);
  state.counters["level"] = ours.client.throughput_level;
  state.counters["window"] = ours.client.connections[ours.session].window;
  state.counters["srtt"] = ours.client.connections[ours.session].srtt;
  state.counters["rtt_floor_us"] = ours.client.connections[ours.session].rtt_floor_us;
  add_loss_counters(state, ours);
}

void BM_pair_bulk_enet(benchmark::State& state) {
  uint64_t sent = 0;
  pair_bulk(
      state, [](const link_sides& link) { return std::make_unique<enet_pair>(false, link); },
      [&](enet_pair& peer, const bytes& job) {
        for (int i = 0; i < bulk_jobs; ++i)
          enet_peer_send(peer.peer, 0,
                         enet_packet_create(job.data(), job.size(), ENET_PACKET_FLAG_RELIABLE));
        sent += bulk_jobs;
        peer.service_client(sent, false);
      });
}

void BM_pair_bulk_tcp(benchmark::State& state) {
  uint64_t sent = 0;
  pair_bulk(
      state,
      [](const link_sides& link) { return std::make_unique<tcp_pair>(size_t(1) << 20, false, link); },
      [&](tcp_pair& peer, const bytes& job) {
        for (int i = 0; i < bulk_jobs; ++i) tcp_pair::write_all(peer.a, job.data(), job.size());
        sent += bulk_jobs;
        while (peer.jobs.load() < sent) std::this_thread::yield();
      });
}

void bulk_args(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(10)->Arg(50)->ArgNames({"loss"});
  b->Iterations(pair_rounds())->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_pair_bulk_enet)->Apply(bulk_args);
BENCHMARK(BM_pair_bulk_tcp)->Apply(bulk_args);

}  // namespace
