// The self-update against real server processes: a client of a newer
// version uploads a signed program; the server tells its users, writes the
// new version beside itself and ends; the new version waits for it, copies
// itself over the program's name and starts that copy, which removes the
// new-version file and serves the port again. A tampered upload then is
// refused and the server runs on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "server/executable_requests.h"
#include "test_client.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> read_all(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The processes running a program file of the folder.
std::vector<pid_t> processes_in(const std::string& folder) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    char target[4096];
    ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), target,
                         sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::string(target).rfind(folder + "/", 0) == 0) out.push_back(pid);
  }
  closedir(d);
  return out;
}

struct leftover_killer {
  std::string folder;
  ~leftover_killer() {
    for (pid_t p : processes_in(folder)) kill(p, SIGKILL);
  }
};

// Uploads the file in 1 MB pieces; the last acknowledgement, or -1.
int64_t upload(test_client& c, const std::vector<uint8_t>& file) {
  int64_t acknowledged = -1;
  for (size_t at = 0; at < file.size(); at += 1048576) {
    const size_t n = std::min<size_t>(1048576, file.size() - at);
    std::vector<uint8_t> piece(16 + n);
    store_u32(piece.data(), REQUEST_TYPE_PUT_CLIENT_EXECUTABLE);
    store_u32(piece.data() + 4, uint32_t(at));
    store_u32(piece.data() + 8, uint32_t(file.size()));
    store_u32(piece.data() + 12, uint32_t(n));
    std::memcpy(piece.data() + 16, file.data() + at, n);
    c.send(7, piece);
    auto ack = c.receive_type(7, REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 20000);
    if (ack.size() != 8) return -1;
    acknowledged = load_u32(ack.data() + 4);
  }
  return acknowledged;
}

TEST(UpgradeProcess, ASignedNewerProgramReplacesTheRunningServer) {
  server_world w;
  leftover_killer killer{w.here.path};
  ASSERT_TRUE(w.start()) << w.trace();
  const std::string up = "info: starting channel threads ..\r\n";

  // The newer program: ours with bytes appended, signed again with the
  // build's key.
  std::vector<uint8_t> newer = read_all(KEROVA_BINARY_DIR "/kerova");
  ASSERT_GT(newer.size(), 1048576u);
  // The address sanitizer's program is larger than any upload may be; the
  // release and thread-sanitizer builds run this test.
  if (newer.size() + 1000 > EXECUTABLE_UPLOAD_MAX)
    GTEST_SKIP() << "this build's program has " << newer.size() << " bytes";
  const std::string newer_name = w.here.path + "/newer-program";
  {
    std::ofstream out(newer_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(newer.data()), std::streamsize(newer.size()));
    out << "a newer build of the program";
  }
  const std::string sign = std::string(KEROVA_BINARY_DIR "/tools/kerova_sign/kerova_sign sign ") +
                           KEROVA_BINARY_DIR "/signing/development_signing_key.bin " + newer_name;
  ASSERT_EQ(std::system(sign.c_str()), 0);
  newer = read_all(newer_name);

  test_client user;
  ASSERT_TRUE(user.connect(w.port));
  login_answer a;
  a.wanted_name = u"Stays";
  ASSERT_TRUE(user.log_in(test_key(2), a));

  test_client supplier;
  ASSERT_TRUE(supplier.connect(w.port));
  supplier.send(2, make_client_login(306, test_key(4).signature));
  std::vector<uint8_t> asked = supplier.receive_type(2, REPLY_TYPE_SERVER_UPGRADE_NEEDED);
  ASSERT_EQ(asked.size(), 6u) << w.trace();
  const size_t starts = w.count_in_trace(up);
  EXPECT_EQ(upload(supplier, newer), int64_t(newer.size()));

  // The users are told, then the old process ends by itself.
  std::vector<uint8_t> line = user.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  ASSERT_EQ(line.size(), 196u);
  std::string text;
  for (int i = 0; i < 67; i++) text += char(load_u16(line.data() + 62 + 2 * i));
  EXPECT_EQ(text, "KEROVA SERVER IS UPGRADING - YOU WILL BE DISCONNECTED IN 10 SECONDS");
  int status = -1;
  ASSERT_EQ(waitpid(w.pid, &status, 0), w.pid);
  w.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The copy of the new version comes up on the port, the program's name
  // holds the new bytes and the new-version file is gone.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (w.count_in_trace(up) == starts && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_GT(w.count_in_trace(up), starts) << w.trace();
  until = std::chrono::steady_clock::now() + 30s;
  while (std::filesystem::exists(w.program + ".NEW-VERSION.EXE") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(w.program + ".NEW-VERSION.EXE"));
  EXPECT_FALSE(std::filesystem::is_symlink(w.program));
  EXPECT_TRUE(read_all(w.program) == newer);
  test_client after;
  ASSERT_TRUE(after.connect(w.port));
  login_answer b;
  b.wanted_name = u"After";
  EXPECT_TRUE(after.log_in(test_key(5), b)) << w.trace();
  EXPECT_EQ(processes_in(w.here.path).size(), 1u);

  // A tampered program is refused after its last piece: the session ends,
  // nobody is told and the server runs on.
  test_client second;
  ASSERT_TRUE(second.connect(w.port));
  second.send(2, make_client_login(306, test_key(3).signature));
  ASSERT_EQ(second.receive_type(2, REPLY_TYPE_SERVER_UPGRADE_NEEDED).size(), 6u);
  auto tampered = newer;
  tampered[tampered.size() / 3] ^= 0x10;
  EXPECT_EQ(upload(second, tampered), int64_t(tampered.size()));
  EXPECT_TRUE(w.wait_for_trace("error: executable_authentication_successful() failed - abort "
                               "upgrade"));
  EXPECT_TRUE(second.confirm_ended(w));
  EXPECT_TRUE(after.receive_type(3, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT, 500).empty());
  EXPECT_FALSE(std::filesystem::exists(w.program + ".NEW-VERSION.EXE"));
  EXPECT_TRUE(read_all(w.program) == newer);
  EXPECT_EQ(processes_in(w.here.path).size(), 1u);
}

}  // namespace
