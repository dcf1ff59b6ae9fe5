// Process entry: the command-line splitter, the role by file name, and the
// built program itself started under other names and with its bytes changed.
#include "app/entry.h"

#include <elf.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../platform/run_program.h"

namespace {

std::vector<std::string> split(std::string_view line) {
  argument_vector v;
  split_command_line(line, v);
  return std::vector<std::string>(v.arguments.begin(), v.arguments.end());
}

using strings = std::vector<std::string>;

TEST(CommandLine, SplitterCases) {
  struct split_case {
    std::string line;
    strings expected;
  };
  // clang-format off
  const split_case cases[] = {
      {"prog a  \"b c\" d", {"prog", "a", "b c", "d"}},
      {"say\"\"hi", {"say\"hi"}},
      {"\"x\"\"y\"", {"xy"}},
      {"\"\"", {"\""}},
      {"\"a b", {"a b"}},
      {"\"a b ", {"a b"}},
      {"\"a b \t\r\n", {"a b"}},
      {"", {}},
      {"   \t ", {}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"a\tb\nc\x01" "d", {"a", "b", "c", "d"}},
      {"back\\slash \"c:\\dir\\\" x", {"back\\slash", "c:\\dir\\", "x"}},
      {"\xe9t\xe9 \xa0x", {"\xe9t\xe9", "\xa0x"}},  // codes above 127 are ordinary
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" \"\"", {"\"", "\""}},
      {"x \"\"\"\"", {"x", "\"\""}},  // two literal pairs
      {"\"a\"\"\"b", {"ab"}},
      {"\"", {""}},
  };
  // clang-format on
  for (const split_case& c : cases) EXPECT_EQ(split(c.line), c.expected) << c.line;
}

TEST(CommandLine, ArgumentsPointIntoOnePrivateCopy) {
  argument_vector v;
  std::string line = "one \"two three\" four";
  split_command_line(line, v);
  line.assign(line.size(), 'x');  // the caller's text is not referred to
  ASSERT_EQ(v.arguments.size(), 3u);
  EXPECT_EQ(v.arguments[1], "two three");
  for (std::string_view a : v.arguments) {
    EXPECT_GE(a.data(), v.text.data());
    EXPECT_LE(a.data() + a.size(), v.text.data() + v.text.size());
  }
  const char* argv[] = {"/usr/bin/kerova", "", "kerova://host/x", nullptr};
  copy_arguments(3, argv, v);
  ASSERT_EQ(v.arguments.size(), 3u);
  EXPECT_EQ(v.arguments[0], "/usr/bin/kerova");
  EXPECT_EQ(v.arguments[1], "");
  EXPECT_EQ(v.arguments[2], "kerova://host/x");
}

TEST(Entry, RoleFromProgramPath) {
  struct role_case {
    const char* path;
    uint8_t role;
  };
  // clang-format off
  const role_case cases[] = {
      {"C:\\Games\\KEROVA_SERVER.EXE", PROCESS_ROLE_SERVER},
      {"C:\\Games\\my-Server.exe", PROCESS_ROLE_SERVER},
      {"C:\\Games\\chatserver.exe", PROCESS_ROLE_SERVER},
      {"C:\\Games\\kerova-chat.exe", PROCESS_ROLE_CHAT_CLIENT},
      {"C:\\chat\\kerova.exe", PROCESS_ROLE_CLIENT},
      {"C:\\server\\kerova.exe", PROCESS_ROLE_CLIENT},
      {"/opt/kerova/kerova-server", PROCESS_ROLE_SERVER},
      {"/opt/kerova/kerova-chat", PROCESS_ROLE_CHAT_CLIENT},
      {"/srv/server/chat/kerova", PROCESS_ROLE_CLIENT},
      {"/home/u/kerova", PROCESS_ROLE_CLIENT},
      {"kerova-CHAT", PROCESS_ROLE_CHAT_CLIENT},
      {"SeRvEr", PROCESS_ROLE_SERVER},
      {"/serve/r", PROCESS_ROLE_CLIENT},
      {"", PROCESS_ROLE_CLIENT},
  };
  // clang-format on
  for (const role_case& c : cases) EXPECT_EQ(role_from_program_path(c.path), c.role) << c.path;
}

// --- the built program -------------------------------------------------

struct run_result {
  int status;
  std::string err;
};

run_result run(const std::string& path, const std::string& argv0) {
  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t pid = spawn_program(path, argv0, pipe_fds[1]);
  close(pipe_fds[1]);
  EXPECT_GT(pid, 0) << path;
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) err.append(buf, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status), err};
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void write_program(const std::string& path, const std::vector<char>& bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  chmod(path.c_str(), 0755);
}

class BuiltProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program = std::string(KEROVA_BINARY_DIR) + "/kerova";
    bytes = read_file(program);
    ASSERT_GT(bytes.size(), 264u) << "the program is built before its tests";
    char pattern[] = "/tmp/kerova-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    // The client role registers its link scheme and writes its databases:
    // into this folder, never the user's own XDG folders or the build folder.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + folder + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string program, folder;
  std::vector<char> bytes;
};

constexpr const char* CHECKSUM_TITLE = "Checksum Error";
constexpr const char* CHECKSUM_TEXT = "This exe is corrupt, please download again";

TEST_F(BuiltProgram, OwnFileVerifies) {
  EXPECT_TRUE(verify_executable_file(program.c_str()));
  EXPECT_FALSE(verify_executable_file((folder + "/missing").c_str()));
  // Started through a link in the scratch folder, whose folder the client
  // then works in; the bytes checked are still the built program's.
  std::string link = folder + "/kerova";
  ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
  run_result r = run(link, link);
  EXPECT_EQ(r.err.find(CHECKSUM_TITLE), std::string::npos) << r.err;
  // The client role: its first start asks for the user's name, and without
  // one it ends, neither as a success nor as a refused program.
  EXPECT_NE(r.err.find("user name: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no valid user name given"), std::string::npos) << r.err;
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 255);
}

TEST_F(BuiltProgram, RoleByFileNameThroughCopiesAndLinks) {
  ASSERT_EQ(mkdir((folder + "/server").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder + "/chat").c_str(), 0755), 0);
  write_program(folder + "/kerova-server", bytes);
  ASSERT_EQ(symlink(program.c_str(), (folder + "/KEROVA_SERVER").c_str()), 0);
  ASSERT_EQ(symlink(program.c_str(), (folder + "/kerova-chat").c_str()), 0);
  write_program(folder + "/chatserver", bytes);
  ASSERT_EQ(symlink(program.c_str(), (folder + "/server/kerova").c_str()), 0);
  ASSERT_EQ(symlink(program.c_str(), (folder + "/chat/kerova").c_str()), 0);
  struct name_case {
    const char* name;
    const char* says;
  };
  // The server role shows itself by its trace banner; with its port taken
  // it stops at once with the status 255.
  uint16_t port = 0;
  // A port the server accepts (13000..15999), held so that the server stops
  // at its transport.
  int held = hold_server_port(port, uint16_t(15000 + getpid() % 900));
  ASSERT_GE(held, 0);
  {
    std::ofstream ini(folder + "/kerova_server.ini", std::ios::binary);
    ini << "[listen]\nport=" << port << "\n[settings]\ntrace=y\n";
  }
  for (const char* name : {"/kerova-server", "/KEROVA_SERVER", "/chatserver"}) {
    std::string path = folder + name;
    run_result r = run(path, path);
    EXPECT_EQ(r.status, 255) << name << ": " << r.err;
    EXPECT_EQ(r.err.find(CHECKSUM_TITLE), std::string::npos) << name;
    EXPECT_EQ(r.err.find("client role"), std::string::npos) << name;
    std::vector<char> trace = read_file(folder + "/kerova_server.tra");
    std::string text(trace.begin(), trace.end());
    EXPECT_NE(text.find("kerova_server version 305.76"), std::string::npos) << name;
    unlink((folder + "/kerova_server.tra").c_str());
  }
  close(held);
  const name_case cases[] = {
      {"/kerova-chat", "user name: "},
      {"/server/kerova", "user name: "},
      {"/chat/kerova", "user name: "},
  };
  for (const name_case& c : cases) {
    std::string path = folder + c.name;
    run_result r = run(path, path);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find(CHECKSUM_TITLE), std::string::npos) << c.name;
  }
  // A relative argv[0] started from another folder still names the link.
  run_result r = run(folder + "/kerova-chat", "./kerova-chat-not-here/../kerova-chat");
  EXPECT_NE(r.err.find("user name: "), std::string::npos) << r.err;
}

// Offsets inside sections the loader never maps (symbols, debug data,
// comments), where a changed byte cannot stop the program before its check.
std::vector<size_t> unmapped_offsets(const std::vector<char>& file) {
  std::vector<size_t> at;
  Elf64_Ehdr eh;
  if (file.size() < sizeof eh) return at;
  std::memcpy(&eh, file.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    size_t off = size_t(eh.e_shoff) + size_t(i) * eh.e_shentsize;
    if (off + sizeof sh > file.size()) break;
    std::memcpy(&sh, file.data() + off, sizeof sh);
    if ((sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NOBITS || sh.sh_size == 0) continue;
    at.push_back(size_t(sh.sh_offset + sh.sh_size / 2));
  }
  return at;
}

TEST_F(BuiltProgram, ChangedFileRefusesToStart) {
  std::mt19937_64 rng(2);
  struct change {
    const char* what;
    std::vector<char> file;
  };
  std::vector<change> changes;
  std::vector<size_t> flips = unmapped_offsets(bytes);
  ASSERT_GE(flips.size(), 2u);
  flips.push_back(bytes.size() - 265);  // just before the block
  for (size_t at : flips) {
    auto f = bytes;
    f[at] ^= 0x20;
    changes.push_back({"one byte flipped", f});
  }
  auto longer = bytes;
  longer.push_back(0);
  changes.push_back({"one byte appended", longer});
  auto unsigned_file = bytes;
  unsigned_file.resize(bytes.size() - 264);  // the block removed
  changes.push_back({"signature block removed", unsigned_file});
  auto forged = bytes;
  for (size_t i = forged.size() - 256; i < forged.size(); ++i) forged[i] = char(rng());
  changes.push_back({"other signature bytes", forged});

  for (const change& c : changes) {
    std::string path = folder + "/kerova-server";
    write_program(path, c.file);
    run_result r = run(path, path);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_NE(r.err.find(CHECKSUM_TITLE), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(CHECKSUM_TEXT), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("not built yet"), std::string::npos) << "no role starts: " << c.what;
  }
}

}  // namespace
