#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include "platform/process.h"
#include "tests/platform/temp_folder.h"

namespace {

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A user of our own: home and XDG folders inside a temporary folder.
struct temp_user {
  temp_folder dir;
  env_override home{"HOME", dir.path.c_str()};
  env_override config{"XDG_CONFIG_HOME", (dir.path + "/config").c_str()};
  env_override data{"XDG_DATA_HOME", (dir.path + "/data").c_str()};
  env_override data_dirs{"XDG_DATA_DIRS", (dir.path + "/none").c_str()};
  env_override config_dirs{"XDG_CONFIG_DIRS", (dir.path + "/none").c_str()};
  env_override desktop{"XDG_CURRENT_DESKTOP", nullptr};
  env_override session{"DESKTOP_SESSION", nullptr};
};

std::string xdg_mime_default(const std::string& mime) {
  std::vector<std::string> args = {"xdg-mime", "query", "default", mime};
  std::string out;
  process_run_capture("xdg-mime", args, true, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TEST(DesktopEntry, ExecArgumentQuotingAndEscapes) {
  const struct {
    std::string path, expect;
    // clang-format off
  } cases[] = {
      {"/opt/kerova/kerova", "\"/opt/kerova/kerova\""},
      {"/opt/my games/kerova", "\"/opt/my games/kerova\""},
      {"/a\"b", "\"/a\\\\\"b\""},          // \" then the string escape of the backslash
      {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},        // a literal backslash is four
      {"/100%/k", "\"/100%%/k\""},
      {"/caf\xc3\xa9/k", "\"/caf\xc3\xa9/k\""},
      {"/bad\nline", ""},
      {"/bad\x01", ""},
      {"/latin1\xe9", ""},
      {"/over\xc0\xaf", ""},
      {"", ""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.expect) << c.path;
}

TEST(DesktopEntry, MimeappsMergeKeepsOtherLines) {
  const std::string m = "x-scheme-handler/kerova", d = "kerova.desktop";
  const struct {
    std::string in, out;
    // clang-format off
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/kerova=kerova.desktop\n"},
      {"[Added Associations]\ntext/plain=ed.desktop;\n",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/kerova=kerova.desktop\n"},
      {"[Default Applications]\ntext/html=web.desktop\n\n[Added Associations]\na/b=c;\n",
       "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/kerova=kerova.desktop\n\n"
       "[Added Associations]\na/b=c;\n"},
      {"[Default Applications]\nx-scheme-handler/kerova=old.desktop\ntext/html=web.desktop\n"
       "x-scheme-handler/kerova = older.desktop\n",
       "[Default Applications]\nx-scheme-handler/kerova=kerova.desktop\ntext/html=web.desktop\n"},
      {"# note\n[Default Applications]\nx-scheme-handler/kerovax=y.desktop",
       "# note\n[Default Applications]\nx-scheme-handler/kerovax=y.desktop\n"
       "x-scheme-handler/kerova=kerova.desktop\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(mimeapps_with_default(c.in, m, d), c.out) << c.in;
}

TEST(DesktopEntry, XdgMimeFindsTheHandler) {
  temp_user user;
  ASSERT_EQ(mkdir((user.dir / "config").c_str(), 0700), 0);
  {
    std::ofstream(user.dir / "config/mimeapps.list")
        << "[Default Applications]\ntext/html=web.desktop\n";
  }
  EXPECT_EQ(register_scheme_handler("kerova", "kerova.desktop", "Kerova", "/opt/my games/kerova"),
            0);
  EXPECT_EQ(xdg_mime_default("x-scheme-handler/kerova"), "kerova.desktop");
  std::string entry = slurp(user.dir / "data/applications/kerova.desktop");
  EXPECT_NE(entry.find("\nExec=\"/opt/my games/kerova\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/kerova;\n"), std::string::npos);
  EXPECT_EQ(
      slurp(user.dir / "config/mimeapps.list"),
      "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/kerova=kerova.desktop\n");
  // Written again at the next start: the same file, no second line.
  EXPECT_EQ(register_scheme_handler("kerova", "kerova.desktop", "Kerova", "/opt/my games/kerova"),
            0);
  EXPECT_EQ(
      slurp(user.dir / "config/mimeapps.list"),
      "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/kerova=kerova.desktop\n");
}

// GLib's launcher reads the desktop entry as the format says, so it tells
// whether the quoting of an awkward folder name survives.
TEST(DesktopEntry, GioLaunchesTheProgramWithTheLink) {
  temp_user user;
  // (A % in the path is written %% as the format says, but GLib checks the
  // program with the unexpanded text, so it is left out here.)
  std::string folder = user.dir / "my \"world\" $HOME `x` \\ 100";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string fifo = user.dir / "args";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string program = folder + "/kerova";
  {
    std::ofstream p(program);
    p << "#!/usr/bin/env python3\nimport sys\nopen(" << '"' << fifo << '"'
      << ", 'w').write('|'.join(sys.argv[1:]))\n";
  }
  chmod(program.c_str(), 0755);
  ASSERT_EQ(register_scheme_handler("kerova", "kerova.desktop", "Kerova", program), 0);
  // Opened for reading and writing so that the open never waits and the writer never waits for us.
  int fd = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::vector<std::string> args = {"gio", "open", "kerova://world.example/x?y=1 2"};
  std::string out;
  ASSERT_EQ(process_run_capture("gio", args, true, out), 0) << out;
  // The launched program runs on its own; its one line arrives through the pipe.
  std::string got;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 30000) == 1) {  // a safety net, not a measure
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(got, "kerova://world.example/x?y=1 2");
}

TEST(DesktopEntry, UnwritablePathIsRefused) {
  temp_user user;
  EXPECT_LT(register_scheme_handler("kerova", "kerova.desktop", "Kerova", "/bad\npath"), 0);
  EXPECT_EQ(xdg_mime_default("x-scheme-handler/kerova"), "");
}
