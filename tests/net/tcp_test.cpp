#include "net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_internal.h"
#include "net/udp_socket.h"
#include "net_test_util.h"

extern char** environ;

namespace {

// A peer program run beside the test; its standard output is collected.
struct child_process {
  pid_t pid = -1;
  int out_fd = -1;
  child_process(std::vector<std::string> argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    out_fd = pipe_fds[0];
  }
  // Waits for the end: its output and exit status.
  std::string finish(int* status = nullptr) {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out_fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    int st = -1;
    if (pid > 0) waitpid(pid, &st, 0);
    pid = -1;
    if (status) *status = st;
    return out;
  }
  // One line of its output (up to the line feed).
  std::string read_line() {
    std::string line;
    char c;
    while (read(out_fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  ~child_process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out_fd >= 0) close(out_fd);
  }
};

child_process python(const std::string& code, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {"python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return child_process(argv);
}

// A port no one listens on right now (both families).
uint16_t free_port() {
  for (;;) {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    uint16_t port = ntohs(a.sin6_port);
    if (port != 0) return port;
  }
}

const char* connect_and_send = R"(
import socket, sys
family = socket.AF_INET6 if ':' in sys.argv[1] else socket.AF_INET
s = socket.socket(family, socket.SOCK_STREAM)
s.connect((sys.argv[1], int(sys.argv[2])))
data = bytes((i * 7 + 3) & 255 for i in range(int(sys.argv[3])))
s.sendall(data)
s.shutdown(socket.SHUT_WR)
print('sent', len(data), flush=True)
try:
    s.recv(1)
except OSError:
    pass
s.close()
)";

// ::1 or ::ffff:127.0.0.1.
ip_bytes loopback_of(bool v6) {
  ip_bytes a{};
  if (v6) {
    a[15] = 1;
  } else {
    a[10] = a[11] = 0xff;
    a[12] = 127;
    a[15] = 1;
  }
  return a;
}

// Waits for a call on the server (up to 10 s) and accepts it, with an
// event of its own or without one.
int accept_one(tcp_server& server, tcp_connection& connection, bool with_event = true) {
  for (int i = 0; i < 100; i++) {
    int rc = with_event ? TCP_incoming_call(server, connection)
                        : TCP_incoming_call_without_event(server, connection);
    if (rc != TCP_NOTHING_PENDING) return rc;
    TCP_wait_server(server, 1);
  }
  return TCP_NOTHING_PENDING;
}

// Receives until the peer closes: the bytes, and the largest single gain.
std::vector<uint8_t> receive_all(tcp_connection& c, uint32_t* largest_step = nullptr,
                                 int* end_code = nullptr) {
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t count = 0, largest = 0;
  for (int idle = 0; idle < 200;) {
    uint32_t before = count;
    int rc = TCP_receive(c, buffer, count);
    largest = std::max(largest, count - before);
    if (rc < 0) {
      if (end_code) *end_code = rc;
      break;
    }
    if (count == before) {
      if (TCP_wait_event(c, 1) != 0) idle++;
    }
  }
  buffer.resize(count);
  if (largest_step) *largest_step = largest;
  return buffer;
}

// Keep-alive probes after 5 minutes, every 5 s; no delay for small pieces.
void expect_stream_options(const tcp_connection& c) {
  int on = 0, idle = 0, interval = 0;
  socklen_t n = sizeof on;
  getsockopt(int(c.socket), SOL_SOCKET, SO_KEEPALIVE, &on, &n);
  getsockopt(int(c.socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
  getsockopt(int(c.socket), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 300);
  EXPECT_EQ(interval, 5);
  // Replies leave at once, not after the peer acknowledged the piece before.
  int no_delay = 0;
  getsockopt(int(c.socket), IPPROTO_TCP, TCP_NODELAY, &no_delay, &n);
  EXPECT_EQ(no_delay, 1);
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + 3);
  return v;
}

TEST(TcpServer, PortZeroAndPortInUse) {
  tcp_server server;
  memset(&server, 0x55, sizeof server);
  EXPECT_EQ(TCP_create_server(server, 0, TCP_BOTH), TCP_PORT_ZERO);
  EXPECT_EQ(server.socket6 | server.socket4 | server.event, 0);
  uint16_t port = free_port();
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  EXPECT_GT(server.socket6, 2);
  EXPECT_GT(server.socket4, 2);
  for (int mode : {TCP_BOTH, TCP_IPV4_ONLY, TCP_IPV6_ONLY}) {
    tcp_server second;
    EXPECT_EQ(TCP_create_server(second, port, mode), TCP_ADDRESS_IN_USE) << mode;
    EXPECT_EQ(second.socket6 | second.socket4 | second.event, 0);
  }
  tcp_connection c;
  EXPECT_EQ(TCP_incoming_call(server, c), TCP_NOTHING_PENDING);
  EXPECT_EQ(TCP_wait_server(server, 0), -1);
  TCP_close_server(server);
  EXPECT_EQ(server.socket6 | server.socket4 | server.event, 0);
  // The port is free again at once.
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  TCP_close_server(server);
}

// Both families reach the listeners; each call carries its family, the
// positions start in their halves, and every byte arrives in pieces of at
// most 5840 bytes until the peer's close.
TEST(TcpServer, DualStackCallsFromPython) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto peer = python(connect_and_send, {host, std::to_string(port), "100000"});
    tcp_connection c;
    ASSERT_EQ(accept_one(server, c), 0) << host;
    EXPECT_EQ(c.ipv6, host[0] == ':' ? 1 : 0);
    EXPECT_EQ(c.sent_position, 0u);
    EXPECT_EQ(c.received_position, 0x80000000u);
    EXPECT_EQ(c.encrypted, 0);
    expect_stream_options(c);
    // The call's buffers are the listener's large ones, which it inherits.
    int listener = host[0] == ':' ? server.socket6 : server.socket4;
    for (int option : {SO_SNDBUF, SO_RCVBUF}) {
      int mine = 0, listened = 0;
      socklen_t n = sizeof mine;
      getsockopt(int(c.socket), SOL_SOCKET, option, &mine, &n);
      getsockopt(listener, SOL_SOCKET, option, &listened, &n);
      EXPECT_GE(listened, 1 << 20) << option;
      EXPECT_EQ(mine, listened) << option;
    }
    EXPECT_EQ(peer.read_line(), "sent 100000");
    uint32_t largest = 0;
    int end = 0;
    // The peer half-closes after sending: its close ends the receiving.
    auto got = receive_all(c, &largest, &end);
    EXPECT_EQ(got, pattern(100000));
    EXPECT_LE(largest, TCP_RECEIVE_PIECE);
    EXPECT_EQ(end, TCP_CONNECTION_LOST);
    EXPECT_EQ(c.received_position, 0x80000000u + 100000u);
    TCP_close_connection(c);
    EXPECT_EQ(c.socket | c.event | c.wake, 0);
    peer.finish();
  }
  TCP_close_server(server);
}

TEST(TcpServer, Ipv4OnlyServer) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_IPV4_ONLY), 0);
  EXPECT_EQ(server.socket6, 0);
  const char* refused = R"(
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
try:
    s.connect(('::1', int(sys.argv[1])))
    print('connected')
except ConnectionRefusedError:
    print('refused')
)";
  auto v6 = python(refused, {std::to_string(port)});
  EXPECT_EQ(v6.finish(), "refused\n");
  auto peer = python(connect_and_send, {"127.0.0.1", std::to_string(port), "10"});
  tcp_connection c;
  ASSERT_EQ(accept_one(server, c), 0);
  EXPECT_EQ(c.ipv6, 0);
  TCP_close_connection(c);
  TCP_close_server(server);
}

TEST(TcpServer, Ipv6OnlyServer) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_IPV6_ONLY), 0);
  EXPECT_EQ(server.socket4, 0);
  // Not even as a mapped address: the IPv6 listener is IPv6 only.
  int v4 = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_NE(connect(v4, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(v4);
  auto peer = python(connect_and_send, {"::1", std::to_string(port), "10"});
  tcp_connection c;
  ASSERT_EQ(accept_one(server, c), 0);
  EXPECT_EQ(c.ipv6, 1);
  TCP_close_connection(c);
  TCP_close_server(server);
}

// The server's TCP service and its UDP endpoint use one port number.
TEST(TcpServer, SharesItsPortNumberWithUdp) {
  for (int attempt = 0; attempt < 20; attempt++) {
    uint16_t port = free_port();
    udp_endpoint endpoint;
    if (udp_open_sockets(endpoint, port, UDP_BOTH) != 0) continue;  // taken for UDP meanwhile
    tcp_server server;
    ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
    EXPECT_NE(server.socket6, 0);
    EXPECT_NE(server.socket4, 0);
    auto peer = python(connect_and_send, {"127.0.0.1", std::to_string(port), "10"});
    tcp_connection c;
    EXPECT_EQ(accept_one(server, c), 0);
    TCP_close_connection(c);
    TCP_close_server(server);
    return;
  }
  FAIL() << "no port free for both";
}

// socket(AF_INET6, ...) fails from here on, as on a machine without IPv6.
bool refuse_ipv6_sockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{uint16_t(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without IPv6 the server listens on IPv4 alone and its calls carry a clear
// IPv6 flag. Run in a child process, which alone loses IPv6.
TEST(TcpServer, MachineWithoutIpv6) {
  uint16_t port = free_port();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuse_ipv6_sockets()) _exit(10);
    if (socket(AF_INET6, SOCK_STREAM, 0) >= 0 || errno != EAFNOSUPPORT) _exit(11);
    tcp_server server;
    if (TCP_create_server(server, port, TCP_BOTH) != 0) _exit(12);
    if (server.socket6 != 0 || server.socket4 == 0) _exit(13);
    // Asked for IPv6 alone there is nothing to listen on.
    tcp_server v6;
    if (TCP_create_server(v6, port, TCP_IPV6_ONLY) != -EAFNOSUPPORT) _exit(14);
    if (v6.socket6 | v6.socket4 | v6.event) _exit(15);
    tcp_connection out, in;
    ip_bytes self = loopback_of(false);
    if (CS_connect_address(out, self.data(), port, 5) != 0) _exit(16);
    if (accept_one(server, in) != 0 || in.ipv6 != 0) _exit(17);
    ip_bytes self6 = loopback_of(true);
    tcp_connection none;
    if (CS_connect_address(none, self6.data(), port, 5) != -EAFNOSUPPORT) _exit(18);
    CS_close(out);
    TCP_close_connection(in);
    TCP_close_server(server);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TcpConnection, FullBufferLeavesTheSocketAlone) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  auto peer = python(connect_and_send, {"127.0.0.1", std::to_string(port), "3000"});
  tcp_connection c;
  ASSERT_EQ(accept_one(server, c), 0);
  EXPECT_EQ(peer.read_line(), "sent 3000");
  std::vector<uint8_t> small(1000);
  uint32_t count = 0;
  while (count < small.size()) {
    ASSERT_EQ(TCP_receive(c, small, count), 0);
    if (count < small.size()) TCP_wait_event(c, 1);
  }
  EXPECT_EQ(TCP_receive(c, small, count), TCP_BUFFER_FULL);
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(c.received_position, 0x80000000u + 1000u);
  // The rest is still there for a buffer with room: the event was posted again.
  EXPECT_EQ(TCP_wait_event(c, 0), 0);
  std::vector<uint8_t> rest(5000);
  uint32_t more = 0;
  for (int i = 0; i < 50 && more < 2000; i++) {
    ASSERT_EQ(TCP_receive(c, rest, more), 0);
    if (more < 2000) TCP_wait_event(c, 1);
  }
  EXPECT_EQ(more, 2000u);
  EXPECT_EQ(memcmp(rest.data(), pattern(3000).data() + 1000, 2000), 0);
  TCP_close_connection(c);
  TCP_close_server(server);
}

// A listening python server that stores what it gets and answers its length.
const char* collecting_server = R"(
import socket, sys
family = socket.AF_INET6 if sys.argv[1] == '6' else socket.AF_INET
s = socket.socket(family, socket.SOCK_STREAM)
s.bind(('::1' if sys.argv[1] == '6' else '127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
mode = sys.argv[2]
if mode == 'reset':
    import struct
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    c.recv(10)
    c.close()
    import time; time.sleep(3)
elif mode == 'stall':
    import time; time.sleep(8)
elif mode == 'count':
    # Tells how much arrived before we close: nothing may be held back.
    c.settimeout(5)
    want, got = int(sys.argv[3]), 0
    try:
        while got < want:
            b = c.recv(65536)
            if not b: break
            got += len(b)
    except socket.timeout:
        pass
    print('got', got, flush=True)
    c.recv(1)
else:
    data = b''
    while True:
        b = c.recv(65536)
        if not b: break
        data += b
    sys.stdout.buffer.write(data)
)";

TEST(TcpClient, ConnectWriteAndPositions) {
  for (const char* family : {"4", "6"}) {
    auto peer = python(collecting_server, {family, "collect"});
    uint16_t port = uint16_t(std::stoi(peer.read_line()));
    tcp_connection c;
    ip_bytes address = loopback_of(family[0] == '6');
    ASSERT_EQ(CS_connect_address(c, address.data(), port, 5), 0);
    EXPECT_EQ(c.ipv6, family[0] == '6' ? 1 : 0);
    EXPECT_EQ(c.sent_position, 0x80000000u);
    EXPECT_EQ(c.received_position, 0u);
    expect_stream_options(c);
    auto data = pattern(20000);
    EXPECT_EQ(TCP_wait_event(c, 0), 0);  // writable from the start
    EXPECT_EQ(TCP_wait_event(c, 0), -1);
    EXPECT_EQ(CS_write(c, data, 5), 0);
    EXPECT_EQ(TCP_wait_event(c, 0), 0);  // what was sent set the event
    EXPECT_EQ(CS_write(c, std::span<const uint8_t>(), 5), 0);
    EXPECT_EQ(c.sent_position, 0x80000000u + 20000u);
    CS_close(c);
    std::string out = peer.finish();
    EXPECT_EQ(out, std::string(data.begin(), data.end()));
  }
}

// Every block leaves whole while the connection stays open, its last piece
// included: write after write, and a piece at a time.
TEST(TcpClient, BlocksArriveWithoutClosing) {
  for (size_t size : {size_t(1), size_t(5840), size_t(5841), size_t(100000)}) {
    auto peer = python(collecting_server, {"4", "count", std::to_string(2 * size)});
    uint16_t port = uint16_t(std::stoi(peer.read_line()));
    tcp_connection c;
    ASSERT_EQ(CS_connect(c, "127.0.0.1", port, 5), 0);
    auto data = pattern(size);
    ASSERT_EQ(CS_write(c, data, 5), 0);
    uint32_t sent = 0;
    while (sent < size) {
      ASSERT_EQ(TCP_send_some(c, data, sent), 0);
      if (sent < size) TCP_wait_event(c, 1);
    }
    EXPECT_EQ(peer.read_line(), "got " + std::to_string(2 * size)) << size;
    CS_close(c);
  }
}

TEST(TcpClient, SendSomeTakesAtMostOnePiece) {
  auto peer = python(collecting_server, {"4", "collect"});
  uint16_t port = uint16_t(std::stoi(peer.read_line()));
  tcp_connection c;
  ASSERT_EQ(CS_connect(c, "127.0.0.1", port, 5), 0);
  auto data = pattern(20000);
  uint32_t sent = 0;
  EXPECT_EQ(TCP_send_some(c, data, sent), 0);
  EXPECT_EQ(sent, TCP_RECEIVE_PIECE);
  EXPECT_EQ(TCP_wait_event(c, 0), 0);  // progress sets the event
  while (sent < data.size()) ASSERT_EQ(TCP_send_some(c, data, sent), 0);
  EXPECT_EQ(TCP_send_some(c, data, sent), TCP_BUFFER_FULL);
  CS_close(c);
  EXPECT_EQ(peer.finish().size(), 20000u);
}

TEST(TcpClient, EncryptedWriteContinuesItsKeyStream) {
  auto peer = python(collecting_server, {"4", "collect"});
  uint16_t port = uint16_t(std::stoi(peer.read_line()));
  tcp_connection c;
  ASSERT_EQ(CS_connect(c, "localhost", port, 5), 0);
  c.encrypted = 1;
  for (int i = 0; i < 16; i++) c.stream_key[i] = uint8_t(0xA0 + i);
  auto data = pattern(5000);
  ASSERT_EQ(CS_write(c, std::span(data).first(1234), 5), 0);
  ASSERT_EQ(CS_write(c, std::span(data).subspan(1234), 5), 0);
  uint8_t key[16];
  memcpy(key, c.stream_key, 16);
  CS_close(c);
  std::string out = peer.finish();
  ASSERT_EQ(out.size(), data.size());
  // Key stream by OpenSSL: AES of the block number of each stream position.
  for (size_t i = 0; i < data.size(); i++) {
    uint32_t position = 0x80000000u + uint32_t(i);
    uint8_t counter[16] = {}, stream[16];
    store_u32(counter, position / 16);
    openssl_aes_block(key, counter, stream, true);
    ASSERT_EQ(uint8_t(out[i]) ^ stream[position % 16], data[i]) << i;
  }
}

TEST(TcpClient, BrokenAndStalledPeers) {
  trace_capture trace;
  {
    auto peer = python(collecting_server, {"4", "reset"});
    uint16_t port = uint16_t(std::stoi(peer.read_line()));
    tcp_connection c;
    ASSERT_EQ(CS_connect(c, "127.0.0.1", port, 5), 0);
    auto data = pattern(64 << 20);
    EXPECT_EQ(CS_write(c, data, 20), -1);
    CS_close(c);
  }
  {
    auto peer = python(collecting_server, {"4", "stall"});
    uint16_t port = uint16_t(std::stoi(peer.read_line()));
    tcp_connection c;
    ASSERT_EQ(CS_connect(c, "127.0.0.1", port, 5), 0);
    auto data = pattern(64 << 20);
    EXPECT_EQ(CS_write(c, data, 1), -1);
    EXPECT_LT(c.sent_position - 0x80000000u, uint32_t(64 << 20));
    CS_close(c);
  }
  auto lines = trace.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error: CS_write() cancelled by broken connection");
  EXPECT_EQ(lines[1], "error: CS_write() cancelled after waiting 1 secs");
}

TEST(TcpClient, FailuresAndTheirTraceLine) {
  trace_capture trace;
  tcp_connection c;
  memset(&c, 0x33, sizeof c);
  EXPECT_EQ(CS_connect(c, "127.0.0.1", 0, 2), TCP_PORT_ZERO);
  EXPECT_EQ(c.socket | c.event | c.wake, 0);
  EXPECT_EQ(CS_connect(c, "name-that-does-not-exist.invalid", 80, 2), TCP_NOT_CONNECTED);
  // Nobody listens: the refusal, in both families.
  uint16_t port = free_port();
  EXPECT_EQ(CS_connect(c, "127.0.0.1", port, 2), TCP_HOST_UNREACHABLE);
  EXPECT_EQ(c.socket | c.event | c.wake, 0);
  uint8_t v6_loopback[16] = {};
  v6_loopback[15] = 1;
  EXPECT_EQ(CS_connect_address(c, v6_loopback, port, 2), TCP_HOST_UNREACHABLE);
  EXPECT_EQ(CS_connect_address(c, v6_loopback, 0, 2), TCP_PORT_ZERO);
  // Addresses the system will not connect to at all: a link-local one
  // without its interface, a multicast group.
  struct {
    std::vector<uint8_t> address;
    int code;
  } refused_at_once[] = {
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, TCP_ADDRESS_UNUSABLE},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 224, 0, 0, 1}, TCP_HOST_UNREACHABLE},
  };
  for (auto& row : refused_at_once) {
    EXPECT_EQ(CS_connect_address(c, row.address.data(), 80, 2), row.code);
    EXPECT_EQ(c.socket | c.event | c.wake, 0);
  }
  auto lines = trace.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "error -20001 in CS_connect()");
  EXPECT_EQ(lines[1], "error -20009 in CS_connect()");
  EXPECT_EQ(lines[2], "error -20015 in CS_connect()");
}

// A loopback listener that never accepts, its queue full, so that further
// SYNs go unanswered. port 0: any.
struct unanswered_listener {
  int fd = -1;
  uint16_t port = 0;
  std::vector<tcp_connection> fillers = std::vector<tcp_connection>(5);
  unanswered_listener(bool v6, uint16_t wanted_port) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int on = 1;
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons(wanted_port);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4.sin_port = htons(wanted_port);
    sockaddr* a = v6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a4);
    socklen_t n = v6 ? sizeof a6 : sizeof a4;
    if (bind(fd, a, n) != 0 || listen(fd, 0) != 0) return;
    getsockname(fd, a, &n);
    port = ntohs(v6 ? a6.sin6_port : a4.sin_port);
    // Fill the queue until an attempt goes unanswered.
    ip_bytes self = loopback_of(v6);
    for (auto& f : fillers)
      if (CS_connect_address(f, self.data(), port, 1) == TCP_NOT_CONNECTED) break;
  }
  ~unanswered_listener() {
    for (auto& f : fillers) CS_close(f);
    close(fd);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The attempt ends at its time-out.
TEST(TcpClient, UnansweredAttemptTimesOut) {
  unanswered_listener quiet(false, 0);
  ASSERT_NE(quiet.port, 0);
  tcp_connection c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CS_connect(c, "127.0.0.1", quiet.port, 1), TCP_NOT_CONNECTED);
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_EQ(c.socket | c.event | c.wake, 0);
}

// A name whose IPv6 address does not answer and whose IPv4 address does:
// the first costs at most its time-out, the second connects.
TEST(TcpClient, SecondAddressAnswers) {
  unanswered_listener quiet(true, 0);
  ASSERT_NE(quiet.port, 0);
  auto peer = python(R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(('127.0.0.1', int(sys.argv[1])))
s.listen(1)
print('ready', flush=True)
c, _ = s.accept()
print(c.recv(100).decode(), flush=True)
)",
                     {std::to_string(quiet.port)});
  ASSERT_EQ(peer.read_line(), "ready");
  std::vector<ip_bytes> addresses = {loopback_of(true), loopback_of(false)};
  tcp_connection c;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(tcp_connect_first(c, addresses, quiet.port, 1), 0);
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_EQ(c.ipv6, 0);
  const std::string hello = "hello";
  EXPECT_EQ(CS_write(c, std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), 5),
            0);
  EXPECT_EQ(peer.read_line(), "hello");
  CS_close(c);
  // No address: nothing to try.
  std::vector<ip_bytes> none;
  EXPECT_EQ(tcp_connect_first(c, none, quiet.port, 2), TCP_NOT_CONNECTED);
}

// curl as the peer: an HTTP request in, a reply out through CS_write.
TEST(TcpServer, ServesCurl) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  for (const char* url_host : {"127.0.0.1", "[::1]"}) {
    child_process curl({"curl", "-s", "-g", "--max-time", "10",
                        std::string("http://") + url_host + ":" + std::to_string(port) + "/page"});
    tcp_connection c;
    ASSERT_EQ(accept_one(server, c), 0);
    std::vector<uint8_t> buffer(8192);
    uint32_t count = 0;
    for (int i = 0; i < 100; i++) {
      ASSERT_EQ(TCP_receive(c, buffer, count), 0);
      if (std::string(buffer.begin(), buffer.begin() + count).find("\r\n\r\n") != std::string::npos)
        break;
      TCP_wait_event(c, 1);
    }
    std::string request(buffer.begin(), buffer.begin() + count);
    EXPECT_TRUE(request.starts_with("GET /page HTTP/1.1\r\n")) << request;
    std::string body(20000, 'k');
    std::string reply =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    EXPECT_EQ(
        CS_write(c, std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), 6), 0);
    EXPECT_EQ(c.sent_position, uint32_t(reply.size()));
    TCP_close_connection(c);
    EXPECT_EQ(curl.finish(), body);
  }
  TCP_close_server(server);
  // We closed first, so those connections linger on our port: a restarted
  // server still listens there.
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  TCP_close_server(server);
}

TEST(TcpConnection, MoveAndWake) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  const char* send_one_and_stay = R"(
import socket, sys
s = socket.create_connection(('::1', int(sys.argv[1])))
s.sendall(b'x')
s.recv(1)
)";
  auto peer = python(send_one_and_stay, {std::to_string(port)});
  tcp_connection accepted;
  ASSERT_EQ(accept_one(server, accepted), 0);
  tcp_connection before = accepted;
  std::vector<tcp_handler_entry> table(3);
  memset(table.data(), 0, table.size() * sizeof(tcp_handler_entry));
  // Nobody holds a connection yet: the wake looks again until one appears.
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    TCP_move_connection(accepted, table[1].connection);
  });
  TCP_wake_connections(table);
  mover.join();
  EXPECT_EQ(memcmp(&table[1].connection, &before, sizeof before), 0);
  tcp_connection empty{};
  EXPECT_EQ(memcmp(&accepted, &empty, sizeof empty), 0);
  EXPECT_EQ(TCP_wait_event(table[1].connection, 0), 0);
  // The event was reset by the wait; with the peer's byte read, nothing is left.
  std::vector<uint8_t> b(10);
  uint32_t count = 0;
  for (int i = 0; i < 50 && count == 0; i++) {
    TCP_receive(table[1].connection, b, count);
    if (count == 0) TCP_wait_event(table[1].connection, 1);
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(TCP_wait_event(table[1].connection, 0), -1);
  TCP_wake_connections(table);
  EXPECT_EQ(TCP_wait_event(table[1].connection, 0), 0);
  TCP_close_connection(table[1].connection);
  TCP_close_server(server);
}

// One event lent to calls one after another, as a service thread does:
// each call's socket joins the set and leaves it with the close, and the
// set and its wake-up stay open for the next call.
TEST(TcpConnection, LentEventServesCallsOneAfterAnother) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  int32_t event = 0, wake = 0;
  ASSERT_EQ(TCP_make_event(event, wake), 0);
  const char* ask = R"(
import socket, sys
s = socket.create_connection((sys.argv[2], int(sys.argv[1])))
s.sendall(b'ping ' + sys.argv[3].encode())
reply = b''
while True:
    piece = s.recv(65536)
    if not piece:
        break
    reply += piece
print(reply.decode())
)";
  for (int call = 0; call < 3; call++) {
    auto peer = python(ask, {std::to_string(port), call == 1 ? "::1" : "127.0.0.1",
                             std::to_string(call)});
    tcp_connection c{};
    ASSERT_EQ(accept_one(server, c, false), 0);
    EXPECT_EQ(c.event, 0);
    EXPECT_EQ(c.wake, 0);
    EXPECT_EQ(c.ipv6, call == 1 ? 1 : 0);
    EXPECT_EQ(c.received_position, 0x80000000u);
    expect_stream_options(c);
    // The socket of the call before was taken out of the set by its close:
    // the new one (most likely under the same number) joins it.
    ASSERT_EQ(TCP_lend_event(c, event, wake), 0);
    EXPECT_EQ(TCP_lend_event(c, event, wake), -EINVAL);
    std::vector<uint8_t> buffer(100);
    uint32_t count = 0;
    std::string want = "ping " + std::to_string(call);
    for (int i = 0; i < 50 && count < want.size(); i++) {
      ASSERT_EQ(TCP_receive(c, buffer, count), 0);
      if (count < want.size()) TCP_wait_event(c, 1);
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), want);
    std::string reply(30000, char('a' + call));
    EXPECT_EQ(CS_write(c, std::span(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), 6),
              0);
    // The progress is marked for the next wait; the wake-up was not set.
    EXPECT_EQ(c.more_waiting, 1);
    uint64_t value = 0;
    EXPECT_EQ(read(wake, &value, sizeof value), -1);
    EXPECT_EQ(TCP_wait_event(c, 0), 0);
    TCP_close_connection(c);
    EXPECT_EQ(peer.finish(), reply + "\n");
    // The set and its wake-up are still open, and a wake-up still wakes it.
    EXPECT_GE(fcntl(event, F_GETFD), 0);
    EXPECT_GE(fcntl(wake, F_GETFD), 0);
    tcp_connection holder{};
    holder.event = event;
    holder.wake = wake;
    TCP_wake(holder);
    EXPECT_EQ(TCP_wait_event(holder, 1), 0);
    EXPECT_EQ(TCP_wait_event(holder, 0), -1);
  }
  TCP_close_event(event, wake);
  EXPECT_EQ(event, 0);
  EXPECT_EQ(wake, 0);
  TCP_close_server(server);
}

// A lent event takes the socket in at the first wait: a call that never
// sleeps leaves the set alone, and a short receive with the peer's close
// behind it does not leave the next wait asleep, whether the socket joined
// the set before the bytes came or not.
TEST(TcpConnection, LentEventTakesTheSocketAtTheFirstWait) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  int32_t event = 0, wake = 0;
  ASSERT_EQ(TCP_make_event(event, wake), 0);
  // Waits for a cue byte, sends its word and closes.
  const char* talk = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
s.recv(1)
s.sendall(sys.argv[2].encode())
s.close()
print('closed', flush=True)
)";
  for (bool wait_first : {false, true}) {
    std::string word = wait_first ? "late" : "hello";
    auto peer = python(talk, {std::to_string(port), word});
    tcp_connection c{};
    ASSERT_EQ(accept_one(server, c, false), 0);
    ASSERT_EQ(TCP_lend_event(c, event, wake), 0);
    EXPECT_EQ(c.event_lent, TCP_EVENT_LENT_SOCKET_OUTSIDE);
    if (wait_first) {
      // Nothing has come: the wait takes the socket in, which reports it
      // writable at once.
      EXPECT_EQ(TCP_wait_event(c, 5), 0);
      EXPECT_EQ(c.event_lent, TCP_EVENT_LENT);
    }
    // The cue goes out by hand, so that no send marks the event.
    ASSERT_EQ(send(int(c.socket), "g", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(peer.read_line(), "closed");
    std::vector<uint8_t> buffer(100);
    uint32_t count = 0;
    int end = 0;
    for (int i = 0; i < 50 && end == 0; i++) {
      end = TCP_receive(c, buffer, count);
      if (end == 0) EXPECT_EQ(TCP_wait_event(c, 5), 0) << wait_first;
    }
    EXPECT_EQ(end, TCP_CONNECTION_LOST);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), word);
    // The close stood behind the bytes: the wait saw it without sleeping
    // and without the set.
    EXPECT_EQ(c.event_lent, wait_first ? TCP_EVENT_LENT : TCP_EVENT_LENT_SOCKET_OUTSIDE);
    TCP_close_connection(c);
    (void)peer.finish();
  }
  TCP_close_event(event, wake);
  TCP_close_server(server);
}

// A receive that finds nothing has looked at the socket already: the wait
// after it goes to sleep without looking again, and still wakes for bytes
// that come later and for the peer's close.
TEST(TcpConnection, AnEmptyReceiveIsTheLookBeforeSleeping) {
  uint16_t port = free_port();
  tcp_server server;
  ASSERT_EQ(TCP_create_server(server, port, TCP_BOTH), 0);
  const char* talk = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
s.sendall(b'ab')
s.recv(1)
s.sendall(b'cd')
s.recv(1)
s.close()
print('closed', flush=True)
)";
  auto peer = python(talk, {std::to_string(port)});
  tcp_connection c{};
  ASSERT_EQ(accept_one(server, c), 0);
  std::vector<uint8_t> buffer(100);
  uint32_t count = 0;
  for (int i = 0; i < 50 && count < 2; i++) {
    ASSERT_EQ(TCP_receive(c, buffer, count), 0);
    if (count < 2) EXPECT_EQ(TCP_wait_event(c, 5), 0);
  }
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(c.more_waiting, TCP_LOOK_BEFORE_SLEEPING);  // a short receive
  ASSERT_EQ(TCP_receive(c, buffer, count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(c.more_waiting, 0);
  ASSERT_EQ(send(int(c.socket), "g", 1, MSG_NOSIGNAL), 1);
  int end = 0;
  for (int i = 0; i < 50 && count < 4 && end == 0; i++) {
    EXPECT_EQ(TCP_wait_event(c, 5), 0);
    end = TCP_receive(c, buffer, count);
  }
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), "abcd");
  ASSERT_EQ(send(int(c.socket), "g", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(peer.read_line(), "closed");
  for (int i = 0; i < 50 && end == 0; i++) {
    end = TCP_receive(c, buffer, count);
    if (end == 0) EXPECT_EQ(TCP_wait_event(c, 5), 0);
  }
  EXPECT_EQ(end, TCP_CONNECTION_LOST);
  TCP_close_connection(c);
  (void)peer.finish();
  TCP_close_server(server);
}

TEST(TcpConnection, FreeBuffers) {
  std::unique_ptr<tcp_buffer_list> none;
  CS_free_buffers(none);
  auto list = std::make_unique<tcp_buffer_list>();
  list->push_back(std::vector<uint8_t>(100));
  CS_free_buffers(list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
